// Damaged BMP and custom files: truncated files and headers that lie about
// their sizes are refused with the reader's codes, and the library holds no
// image afterwards.
#include "library_test_support.h"

#include <cstring>

namespace libtest {
namespace {

using DamagedFiles = LibraryTest;

void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

struct Damage {
  const char* what;
  std::function<void(std::vector<std::uint8_t>&)> apply;
  LIB_STATUS want;
};

class DamagedFile : public DamagedFiles {
 protected:
  // A good file of the type, written by the library itself from a grey page.
  std::vector<std::uint8_t> GoodFile(int type) {
    LIB_IMAGE page = MakePage({LIB_COMP_GREY, 37, 9, 8, 1, 200}, GreyRamp());
    EXPECT_EQ(Load(page), kLibOk);
    std::string path = WinPath("good");
    EXPECT_EQ(lb.lbSaveImageFile(type, path.data()), kLibOk);
    LIB_IMAGE out = Unload();
    FreePage(out);
    return ReadWholeFile(HostOf(path));
  }

  void ExpectRefused(int type, const std::vector<std::uint8_t>& good, const Damage& d) {
    SCOPED_TRACE(d.what);
    std::vector<std::uint8_t> bytes = good;
    d.apply(bytes);
    std::string path = WinPath("damaged");
    WriteWholeFile(HostOf(path), bytes);
    // A page is held before the read: the reader lets it go either way.
    LIB_IMAGE page = MakePage({LIB_COMP_BINARY, 64, 4, 8, 1, 200}, BinaryText());
    ASSERT_EQ(Load(page), kLibOk);
    EXPECT_EQ(lb.lbLoadFile(path.data(), type), d.want) << Hex(lb.lbLoadFile(path.data(), type));
    LIB_IMAGE out{};
    EXPECT_EQ(lb.lbUnloadImage(&out), Lib(libstatus::kNoImage)) << "no image is held after a failed read";
    EXPECT_EQ(lb.lbChangeFormat(LIB_FORMAT_DIB), Lib(libstatus::kNoImage));
    EXPECT_EQ(ReadWholeFile(HostOf(path)), bytes) << "the file is left as it was";
  }
};

const LIB_STATUS kRead = Lib(libstatus::kReadFailed);

// Keeps the first n bytes.
std::function<void(std::vector<std::uint8_t>&)> Cut(std::size_t n) {
  return [n](std::vector<std::uint8_t>& b) {
    if (n < b.size()) b.erase(b.begin() + static_cast<std::ptrdiff_t>(n), b.end());
  };
}
// Drops the last byte.
void DropLast(std::vector<std::uint8_t>& b) { b.pop_back(); }

TEST_F(DamagedFile, BmpHeadersThatLieAreRefused) {
  const std::vector<std::uint8_t> good = GoodFile(LIB_FILE_BMP);
  ASSERT_EQ(good.size(), 14u + 40u + 1024u + 40u * 9u);
  const Damage cases[] = {
      {"empty", Cut(0), kRead},
      {"file header only", Cut(14), kRead},
      {"half a colour table", Cut(14 + 40 + 500), kRead},
      {"lines cut short", DropLast, kRead},
      {"not BM", [](auto& b) { b[0] = 'X'; }, kRead},
      {"header size 108", [](auto& b) { Put32(b, 14, 108); }, kRead},
      {"width 0", [](auto& b) { Put32(b, 18, 0); }, kRead},
      {"negative width", [](auto& b) { Put32(b, 18, 0xFFFFFFF0u); }, kRead},
      {"top-down height", [](auto& b) { Put32(b, 22, static_cast<std::uint32_t>(-9)); }, kRead},
      {"height far beyond the file", [](auto& b) { Put32(b, 22, 0x7FFFFFFF); }, kRead},
      {"width far beyond the file", [](auto& b) { Put32(b, 18, 0x7FFFFFFF); }, kRead},
      {"2 planes", [](auto& b) { Put16(b, 26, 2); }, kRead},
      {"4 bits", [](auto& b) { Put16(b, 28, 4); }, kRead},
      {"32 bits", [](auto& b) { Put16(b, 28, 32); }, kRead},
      {"0 bits", [](auto& b) { Put16(b, 28, 0); }, kRead},
      {"run-length coded", [](auto& b) { Put32(b, 30, 1); }, kRead},
      {"257 colours", [](auto& b) { Put32(b, 46, 257); }, kRead},
      {"4 billion colours", [](auto& b) { Put32(b, 46, 0xFFFFFFFFu); }, kRead},
      {"colour count not matching the offset", [](auto& b) { Put32(b, 46, 16); }, kRead},
      {"offset past the table", [](auto& b) { Put32(b, 10, 14 + 40 + 1024 + 4); }, kRead},
      {"file size beyond the file", [](auto& b) { Put32(b, 2, 0x7FFFFFFF); }, kRead},
      {"negative resolution", [](auto& b) { Put32(b, 38, 0x80000000u); }, kRead},
  };
  for (const Damage& d : cases) ExpectRefused(LIB_FILE_BMP, good, d);
}

TEST_F(DamagedFile, CustomRecordsThatLieAreRefused) {
  const std::vector<std::uint8_t> good = GoodFile(LIB_FILE_CUSTOM);
  ASSERT_EQ(good.size(), sizeof(LIB_IMAGE) + 37u * 9u);
  auto field = [](std::size_t offset, std::uint32_t v) {
    return [offset, v](std::vector<std::uint8_t>& b) { Put32(b, offset, v); };
  };
  const Damage cases[] = {
      {"empty", Cut(0), kRead},
      {"half a record", Cut(1000), kRead},
      {"record without data", Cut(sizeof(LIB_IMAGE)), kRead},
      {"data cut short", DropLast, kRead},
      {"data size beyond the file", field(2108, 37 * 9 + 1), kRead},
      {"data size 4 GB", field(2108, 0xFFFFFFFFu), kRead},
      {"data size 0", field(2108, 0), kRead},
      {"composition 6", field(0, 6), kRead},
      {"composition -1", field(0, 0xFFFFFFFFu), kRead},
      {"8 bits called binary", field(0, LIB_COMP_BINARY), kRead},
      {"bits per pixel 24 for grey", field(48, 24), kRead},
      {"bits per pixel 0", field(48, 0), kRead},
      {"palette count 257", field(52, 257), kRead},
      {"lines beyond the data", field(20, 10), kRead},
      {"negative lines", field(20, 0xFFFFFFF7u), kRead},
      {"line shorter than its pixels", field(2112, 36), kRead},
      {"huge line", field(2112, 0x7FFFFFFF), kRead},
      {"no pixels", field(16, 0), kRead},
  };
  for (const Damage& d : cases) ExpectRefused(LIB_FILE_CUSTOM, good, d);

  // The good file itself reads.
  std::string path = WinPath("fine");
  WriteWholeFile(HostOf(path), good);
  ASSERT_EQ(lb.lbLoadFile(path.data(), LIB_FILE_CUSTOM), kLibOk);
  LIB_IMAGE out = Unload();
  FreePage(out);
}

TEST_F(DamagedFile, AMissingFileIsAnOpenFailureAndCreatesNothing) {
  std::string path = WinPath("never written.CST");
  for (int type : {LIB_FILE_BMP, LIB_FILE_CUSTOM}) {
    EXPECT_EQ(lb.lbLoadFile(path.data(), type), Lib(libstatus::kOpenFailed)) << type;
    EXPECT_FALSE(FileExists(HostOf(path)));
  }
}

}  // namespace
}  // namespace libtest
