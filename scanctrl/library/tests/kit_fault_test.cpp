// The library against test kits put in the real kit's place: the parameter
// sequence it sends, the mapping of kit errors, the stage-by-stage unwinding
// after a failure, and operations missing from the kit. No failure leaves a
// file or an open kit object behind.
#include "library_test_support.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace libtest {
namespace {

class KitTest : public LibraryTest {
 protected:
  std::size_t LiveKitFiles() {
    auto live = reinterpret_cast<std::size_t (*)()>(GetProcAddress(kit, "CdTestLiveFiles"));
    EXPECT_NE(live, nullptr);
    return live ? live() : 0;
  }
  // The log without its lines of pixel data.
  std::vector<std::string> CallsWithoutLines() {
    std::vector<std::string> calls = KitLog();
    calls.erase(std::remove_if(calls.begin(), calls.end(),
                               [](const std::string& s) { return s.rfind("CdWriteImageData", 0) == 0; }),
                calls.end());
    return calls;
  }
};

class FullKit : public KitTest {
  std::string KitVariant() const override { return "full"; }
};

std::string Parm(int number, int value) {
  return "CdSetImageParm " + std::to_string(number) + " " + std::to_string(value);
}

TEST_F(FullKit, CompressionSendsTheParameterSequence) {
  LIB_IMAGE page = MakePage({LIB_COMP_BINARY, 640, 30, 32, 1, 300}, BinaryText());
  ASSERT_EQ(Load(page), kLibOk);
  ASSERT_EQ(lb.lbDoCompress(LIB_COMPRESS_G4), kLibOk);
  std::vector<std::string> log = KitLog();
  std::vector<std::string> want = {"CdOpenImageFile 12 2006", "CdNewImagePage 0", Parm(314, 1095), Parm(315, 1),
                                   Parm(204, 1),  Parm(300, 1),  Parm(200, 1),  Parm(301, 1011),  Parm(201, 1010),
                                   Parm(318, 640), Parm(312, 30), Parm(1006, 300), Parm(1007, 300),
                                   "CdStartCompression"};
  for (int y = 0; y < 30; ++y) want.push_back("CdWriteImageData 0 " + std::to_string(y) + " 0 0 640 1 80");
  want.insert(want.end(), {"CdFinishCompression", "CdCloseImagePage", "CdCloseImageFile"});
  EXPECT_EQ(log, want);
  EXPECT_EQ(LiveKitFiles(), 0u);
  LIB_IMAGE out = Unload();
  FreePage(out);

  // The other codes, and the other polarity's pairing (output first here).
  const int codes[][2] = {{LIB_COMPRESS_G3_1D, 1092}, {LIB_COMPRESS_G3_2D, 1093}, {LIB_COMPRESS_MH, 1094}, {0, 1090}};
  for (const auto& c : codes) {
    page = MakePage({LIB_COMP_BINARY, 640, 30, 32, 0, 300}, BinaryText());
    ASSERT_EQ(Load(page), kLibOk);
    KitReset();
    ASSERT_EQ(lb.lbDoCompress(c[0]), kLibOk);
    std::vector<std::string> calls = CallsWithoutLines();
    ASSERT_GE(calls.size(), 9u);
    EXPECT_EQ(calls[2], Parm(314, c[1]));
    EXPECT_EQ(calls[7], Parm(301, 1010));
    EXPECT_EQ(calls[8], Parm(201, 1011));
    out = Unload();
    FreePage(out);
  }
}

TEST_F(FullKit, TiffSendsTheSequenceWithTheInputPhotometricFirstAndTheGreyPalette) {
  LIB_IMAGE grey = MakePage({LIB_COMP_GREY, 50, 4, 8, 1, 200}, GreyRamp());
  ASSERT_EQ(Load(grey), kLibOk);
  std::string path = WinPath("sequence.tif");
  ASSERT_EQ(lb.lbSaveImageFile(LIB_FILE_TIFF, path.data()), kLibOk);
  EXPECT_EQ(CallsWithoutLines(),
            (std::vector<std::string>{"CdNewImageFile " + std::to_string(path.size() + 1) + " 2008",
                                      "CdNewImagePage 0", Parm(314, 1090), Parm(315, 1), Parm(204, 1), Parm(300, 8),
                                      Parm(200, 8), Parm(318, 50), Parm(312, 4), Parm(1006, 200), Parm(1007, 200),
                                      "CdSetImagePalette 322 256 1170", "CdSetImagePalette 207 256 1170",
                                      "CdStartCompression", "CdFinishCompression", "CdCloseImagePage",
                                      "CdCloseImageFile"}));
  LIB_IMAGE out = Unload();
  FreePage(out);

  LIB_IMAGE binary = MakePage({LIB_COMP_BINARY, 64, 4, 8, 1, 200}, BinaryText());
  ASSERT_EQ(Load(binary), kLibOk);
  KitReset();
  ASSERT_EQ(lb.lbSaveImageFile(LIB_FILE_TIFF, path.data()), kLibOk);
  std::vector<std::string> calls = CallsWithoutLines();
  ASSERT_GE(calls.size(), 9u);
  EXPECT_EQ(calls[7], Parm(201, 1010));
  EXPECT_EQ(calls[8], Parm(301, 1011));
  out = Unload();
  FreePage(out);
}

// One kit failure: where it strikes, the error it answers, what the library
// answers and what it closes afterwards.
struct Failure {
  const char* operation;
  int nth;
  std::int32_t error;
  LIB_STATUS want;
  std::vector<std::string> unwinding;  // calls after the failing one
};

const std::vector<std::string> kFromStage3 = {"CdFinishCompression", "CdCloseImagePage", "CdCloseImageFile"};
const std::vector<std::string> kFromStage2 = {"CdCloseImagePage", "CdCloseImageFile"};
const std::vector<std::string> kFromStage1 = {"CdCloseImageFile"};

std::vector<Failure> CompressionFailures() {
  return {
      {"CdOpenImageFile", 1, 1234, Lib(libstatus::kKitFailed), {}},
      {"CdNewImagePage", 1, 1002, Lib(libstatus::kFileWriteFailed), kFromStage1},
      {"CdSetImageParm", 1, 1010, Lib(libstatus::kNullPath), kFromStage2},
      {"CdSetImageParm", 11, 5000, Lib(libstatus::kKitFailed), kFromStage2},
      {"CdStartCompression", 1, 1003, Lib(libstatus::kKitFailed), kFromStage2},
      {"CdWriteImageData", 1, 1002, Lib(libstatus::kFileWriteFailed), kFromStage3},
      {"CdWriteImageData", 17, 1006, Lib(libstatus::kKitFailed), kFromStage3},
      {"CdFinishCompression", 1, 1010, Lib(libstatus::kNullPath), kFromStage3},
      {"CdCloseImagePage", 1, 1002, Lib(libstatus::kFileWriteFailed), kFromStage2},
      {"CdCloseImageFile", 1, 1002, Lib(libstatus::kFileWriteFailed), kFromStage1},
  };
}

TEST_F(FullKit, CompressionFailuresUnwindByStageAndKeepThePage) {
  for (const Failure& f : CompressionFailures()) {
    SCOPED_TRACE(std::string(f.operation) + " #" + std::to_string(f.nth));
    LIB_IMAGE page = MakePage({LIB_COMP_BINARY, 640, 30, 32, 1, 300}, BinaryText());
    const LIB_IMAGE before = page;
    const std::vector<std::uint8_t> pixels = BlockBytes(page.hImageData);
    ASSERT_EQ(Load(page), kLibOk);
    KitReset();
    KitFail(f.operation, f.nth, f.error);
    EXPECT_EQ(lb.lbDoCompress(LIB_COMPRESS_G4), f.want);
    std::vector<std::string> log = KitLog();
    // Find the failing call: the nth of its operation.
    int seen = 0;
    std::size_t at = log.size();
    for (std::size_t i = 0; i < log.size() && at == log.size(); ++i)
      if (log[i].rfind(f.operation, 0) == 0 && ++seen == f.nth) at = i;
    ASSERT_LT(at, log.size());
    EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(at) + 1, log.end()), f.unwinding);
    EXPECT_EQ(LiveKitFiles(), 0u) << "the kit holds nothing open";
    LIB_IMAGE out = Unload();
    EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
    EXPECT_EQ(BlockBytes(out.hImageData), pixels);
    FreePage(out);
  }
}

TEST_F(FullKit, TiffFailuresUnwindAndLeaveNoFile) {
  std::vector<Failure> failures = {
      {"CdNewImageFile", 1, 1010, Lib(libstatus::kNullPath), {}},
      {"CdNewImageFile", 1, 1002, Lib(libstatus::kFileWriteFailed), {}},
      {"CdNewImagePage", 1, 1234, Lib(libstatus::kKitFailed), kFromStage1},
      {"CdSetImageParm", 5, 1002, Lib(libstatus::kFileWriteFailed), kFromStage2},
      {"CdSetImagePalette", 1, 1001, Lib(libstatus::kKitFailed), kFromStage2},
      {"CdSetImagePalette", 2, 1001, Lib(libstatus::kKitFailed), kFromStage2},
      {"CdStartCompression", 1, 1002, Lib(libstatus::kFileWriteFailed), kFromStage2},
      {"CdWriteImageData", 4, 1002, Lib(libstatus::kFileWriteFailed), kFromStage3},
      {"CdFinishCompression", 1, 1002, Lib(libstatus::kFileWriteFailed), kFromStage3},
      {"CdCloseImagePage", 1, 1234, Lib(libstatus::kKitFailed), kFromStage2},
      {"CdCloseImageFile", 1, 1002, Lib(libstatus::kFileWriteFailed), kFromStage1},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(std::string(f.operation) + " #" + std::to_string(f.nth));
    LIB_IMAGE page = MakePage({LIB_COMP_GREY, 60, 9, 8, 1, 200}, GreyRamp());
    const std::vector<std::uint8_t> pixels = BlockBytes(page.hImageData);
    ASSERT_EQ(Load(page), kLibOk);
    KitReset();
    KitFail(f.operation, f.nth, f.error);
    std::string path = WinPath("failing.tif");
    EXPECT_EQ(lb.lbSaveImageFile(LIB_FILE_TIFF, path.data()), f.want | 0x40000);
    std::vector<std::string> all = KitLog();
    int seen = 0;
    std::size_t at = all.size();
    for (std::size_t i = 0; i < all.size() && at == all.size(); ++i)
      if (all[i].rfind(f.operation, 0) == 0 && ++seen == f.nth) at = i;
    ASSERT_LT(at, all.size());
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(at) + 1, all.end()), f.unwinding);
    EXPECT_FALSE(FileExists(HostOf(path))) << "no file left behind";
    EXPECT_EQ(LiveKitFiles(), 0u);
    LIB_IMAGE out = Unload();
    EXPECT_EQ(BlockBytes(out.hImageData), pixels);
    FreePage(out);
  }
}

// Kits that lack one operation each.
class KitWithout : public KitTest, public ::testing::WithParamInterface<const char*> {
  std::string KitVariant() const override { return GetParam(); }
};

TEST_P(KitWithout, AnOperationMissingAtItsUseAnswersMissingAndLeavesNothing) {
  const std::string missing = GetParam();
  const bool compressionUses = missing != "CdNewImageFile" && missing != "CdSetImagePalette";
  const bool tiffUses = missing != "CdOpenImageFile";

  LIB_IMAGE page = MakePage({LIB_COMP_BINARY, 640, 30, 32, 1, 300}, BinaryText());
  const std::vector<std::uint8_t> pixels = BlockBytes(page.hImageData);
  ASSERT_EQ(Load(page), kLibOk);
  LIB_STATUS w = lb.lbDoCompress(LIB_COMPRESS_G4);
  EXPECT_EQ(w, compressionUses ? Lib(status::kMissing) : kLibOk) << Hex(w);
  if (missing != "CdCloseImageFile") {
    EXPECT_EQ(LiveKitFiles(), 0u);
  }
  LIB_IMAGE out = Unload();
  if (compressionUses) {
    EXPECT_EQ(BlockBytes(out.hImageData), pixels);
  }
  FreePage(out);

  LIB_IMAGE grey = MakePage({LIB_COMP_GREY, 60, 9, 8, 1, 200}, GreyRamp());
  ASSERT_EQ(Load(grey), kLibOk);
  std::string path = WinPath("missing.tif");
  w = lb.lbSaveImageFile(LIB_FILE_TIFF, path.data());
  EXPECT_EQ(w, tiffUses ? Lib(status::kMissing) : kLibOk) << Hex(w);
  EXPECT_EQ(FileExists(HostOf(path)), !tiffUses) << "a failed write leaves no file";
  out = Unload();
  FreePage(out);
}

INSTANTIATE_TEST_SUITE_P(EachOperation, KitWithout,
                         ::testing::Values("CdOpenImageFile", "CdNewImageFile", "CdNewImagePage", "CdSetImageParm",
                                           "CdSetImagePalette", "CdStartCompression", "CdWriteImageData",
                                           "CdFinishCompression", "CdCloseImagePage", "CdCloseImageFile"));

}  // namespace
}  // namespace libtest
