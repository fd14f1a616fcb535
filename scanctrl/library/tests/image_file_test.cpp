// BMP, TIFF and custom image files written by the real library and read by
// outside readers (netpbm, libtiff and its tools) and by the library itself.
#include "library_test_support.h"

#include <csignal>
#include <cstring>
#include <sys/resource.h>

namespace libtest {
namespace {

using ImageFiles = LibraryTest;

struct PageCase {
  const char* what;
  PageSpec spec;
  Pattern pattern;
  std::uint32_t colours;      // colour table entries of its DIB
  const char* photometric;    // tiffinfo's name of its TIFF's photometric
};

std::vector<PageCase> PageCases() {
  return {
      {"binary", {LIB_COMP_BINARY, 203, 31, 8, 1, 200}, BinaryText(), 2, "min-is-white"},
      {"binary inverted", {LIB_COMP_BINARY2, 64, 10, 32, 0, 300}, BinaryNoise(9), 2, "min-is-black"},
      {"grey", {LIB_COMP_GREY, 45, 17, 8, 1, 200}, GreyRamp(), 256, "min-is-black"},
      {"eight colours", {LIB_COMP_COLOR8, 33, 12, 32, 1, 150}, EightColours(), 8, "palette color"},
      {"colour", {LIB_COMP_COLOR, 29, 13, 8, 1, 100}, ColourField(), 0, "RGB color"},
      {"colour with palette", {LIB_COMP_COLOR_PALETTE, 30, 6, 32, 1, 100}, ColourField(), 256, "RGB color"},
  };
}

void ExpectPixels(const LIB_IMAGE& page, const std::vector<std::uint8_t>& bytes, const RgbImage& img) {
  ASSERT_EQ(img.width, page.nPixelsPerLine);
  ASSERT_EQ(img.height, page.nLines);
  for (int y = 0; y < page.nLines; ++y)
    for (int x = 0; x < page.nPixelsPerLine; ++x) {
      Pixel want = PixelColour(page, PagePixel(page, bytes.data(), x, y));
      Pixel got = img.at(x, y);
      ASSERT_EQ(std::memcmp(want.v, got.v, 3), 0)
          << "pixel " << x << "," << y << ": want " << int(want.v[0]) << "/" << int(want.v[1]) << "/"
          << int(want.v[2]) << " got " << int(got.v[0]) << "/" << int(got.v[1]) << "/" << int(got.v[2]);
    }
}

TEST_F(ImageFiles, BmpFilesOpenInNetpbmWithTheirPixels) {
  for (const PageCase& c : PageCases()) {
    SCOPED_TRACE(c.what);
    LIB_IMAGE page = MakePage(c.spec, c.pattern);
    const LIB_IMAGE before = page;
    const std::vector<std::uint8_t> pixels = BlockBytes(page.hImageData);
    ASSERT_EQ(Load(page), kLibOk);
    std::string path = WinPath(std::string("page ") + c.what + ".BMP");
    ASSERT_EQ(lb.lbSaveImageFile(LIB_FILE_BMP, path.data()), kLibOk);

    std::vector<std::uint8_t> file = ReadWholeFile(HostOf(path));
    const std::uint32_t stride = (c.spec.pixels * before.nBitsPerPixel + 31) / 32 * 4;
    const std::uint32_t offset = 14 + 40 + 4 * c.colours;
    ASSERT_EQ(file.size(), offset + stride * c.spec.lines);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(file[2] | file[3] << 8 | file[4] << 16 | file[5] << 24, static_cast<int>(file.size()));
    EXPECT_EQ(file[10] | file[11] << 8 | file[12] << 16 | file[13] << 24, static_cast<int>(offset));
    ExpectPixels(before, pixels, ReadBmpWithNetpbm(HostOf(path)));

    // The writer leaves the page as the DIB it wrote.
    LIB_IMAGE dib = Unload();
    std::vector<std::uint8_t> block = BlockBytes(dib.hImageData);
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 14, file.end()), block);
    FreePage(dib);
  }
}

TEST_F(ImageFiles, GreyAndEightColourBmpsPlaceTheirLinesBehindTheTable) {
  struct Case {
    PageSpec spec;
    Pattern pattern;
    std::uint32_t offset;
  } cases[] = {{{LIB_COMP_GREY, 8, 2, 8, 1, 200}, GreyRamp(), 1078}, {{LIB_COMP_COLOR8, 8, 2, 8, 1, 200}, EightColours(), 86}};
  for (const auto& c : cases) {
    LIB_IMAGE page = MakePage(c.spec, c.pattern);
    ASSERT_EQ(Load(page), kLibOk);
    std::string path = WinPath("offset.bmp");
    ASSERT_EQ(lb.lbSaveImageFile(LIB_FILE_BMP, path.data()), kLibOk);
    std::vector<std::uint8_t> file = ReadWholeFile(HostOf(path));
    EXPECT_EQ(file[10] | file[11] << 8, static_cast<int>(c.offset));
    LIB_IMAGE out = Unload();
    FreePage(out);
  }
}

TEST_F(ImageFiles, ABmpReadBackIsTheDibWithTheReadersRecord) {
  for (const PageCase& c : PageCases()) {
    SCOPED_TRACE(c.what);
    LIB_IMAGE page = MakePage(c.spec, c.pattern);
    const LIB_IMAGE before = page;
    ASSERT_EQ(Load(page), kLibOk);
    std::string path = WinPath("round.bmp");
    ASSERT_EQ(lb.lbSaveImageFile(LIB_FILE_BMP, path.data()), kLibOk);
    LIB_IMAGE written = Unload();
    const std::vector<std::uint8_t> dib = BlockBytes(written.hImageData);
    FreePage(written);

    ASSERT_EQ(lb.lbLoadFile(path.data(), LIB_FILE_BMP), kLibOk);
    // What the reader holds is a DIB already: converting again changes nothing.
    ASSERT_EQ(lb.lbChangeFormat(LIB_FORMAT_DIB), kLibOk);
    EXPECT_EQ(lb.lbChangeFormat(LIB_FORMAT_CHUNKY), Lib(libstatus::kDibNotChunky));
    LIB_IMAGE read = Unload();
    EXPECT_EQ(BlockBytes(read.hImageData), dib);
    const std::int32_t composition =
        before.nBitsPerPixel == 1 ? LIB_COMP_BINARY : before.nBitsPerPixel == 8 ? LIB_COMP_GREY : LIB_COMP_COLOR;
    EXPECT_EQ(read.nImageComposition, composition);
    EXPECT_EQ(read.bPolarity, 1);
    EXPECT_EQ(read.nPixelsPerLine, c.spec.pixels);
    EXPECT_EQ(read.nLines, c.spec.lines);
    EXPECT_EQ(read.nXResolution, c.spec.dpi * 10000 / 254 * 254 / 10000);
    EXPECT_EQ(read.nBitsPerPixel, before.nBitsPerPixel);
    EXPECT_EQ(read.nLineBoundary, 32);
    EXPECT_EQ(read.nBytesPerLine, (c.spec.pixels * before.nBitsPerPixel + 31) / 32 * 4);
    EXPECT_EQ(read.dwDataSize, dib.size());
    EXPECT_EQ(read.dwCarried[2], 0u);
    EXPECT_EQ(read.dwCarried[3], 1u);
    EXPECT_EQ(read.Palette.dwCount, c.colours);
    for (std::uint32_t i = 0; i < c.colours; ++i) {
      Pixel colour = PaletteColour(before, i);
      EXPECT_EQ(read.Palette.Entry[i].index, i);
      EXPECT_EQ(read.Palette.Entry[i].red, colour.v[0]);
      EXPECT_EQ(read.Palette.Entry[i].green, colour.v[1]);
      EXPECT_EQ(read.Palette.Entry[i].blue, colour.v[2]);
    }
    FreePage(read);
  }
}

TEST_F(ImageFiles, A200DpiPageComesBackAt199) {
  LIB_IMAGE page = MakePage({LIB_COMP_GREY, 10, 3, 8, 1, 200}, GreyRamp());
  ASSERT_EQ(Load(page), kLibOk);
  std::string path = WinPath("dpi.bmp");
  ASSERT_EQ(lb.lbSaveImageFile(LIB_FILE_BMP, path.data()), kLibOk);
  LIB_IMAGE out = Unload();
  FreePage(out);
  ASSERT_EQ(lb.lbLoadFile(path.data(), LIB_FILE_BMP), kLibOk);
  out = Unload();
  EXPECT_EQ(out.nXResolution, 199);
  EXPECT_EQ(out.nYResolution, 199);
  FreePage(out);
}

// Every state of a page comes back as it was, also for pages at most 8
// pixels wide, whose chunky lines are one byte as a coded stream's "lines"
// are.
TEST_F(ImageFiles, CustomFilesKeepEveryFieldAndAnyState) {
  struct Size {
    std::int32_t pixels, lines;
  };
  const Size sizes[] = {{640, 80}, {8, 80}, {5, 300}, {1, 40}, {9, 50}};
  for (const Size& z : sizes)
  for (int state = 0; state < 3; ++state) {  // chunky, DIB, compressed
    SCOPED_TRACE(::testing::Message() << z.pixels << " pixels, " << z.lines << " lines, state " << state);
    LIB_IMAGE page = MakePage({LIB_COMP_BINARY, z.pixels, z.lines, 8, 1, 300}, BinaryText());
    page.dwCarried[1] = 0xCAFEBABE;
    ASSERT_EQ(Load(page), kLibOk);
    if (state == 1) {
      ASSERT_EQ(lb.lbChangeFormat(LIB_FORMAT_DIB), kLibOk);
    }
    if (state == 2) {
      ASSERT_EQ(lb.lbDoCompress(LIB_COMPRESS_G4), kLibOk);
    }
    std::string path = WinPath("ktp00001.CST");
    ASSERT_EQ(lb.lbSaveImageFile(LIB_FILE_CUSTOM, path.data()), kLibOk);
    LIB_IMAGE held = Unload();
    const std::vector<std::uint8_t> data = BlockBytes(held.hImageData, held.dwDataSize);
    std::vector<std::uint8_t> file = ReadWholeFile(HostOf(path));
    ASSERT_EQ(file.size(), sizeof(LIB_IMAGE) + held.dwDataSize);
    EXPECT_EQ(std::memcmp(file.data(), &held, sizeof held), 0) << "the record exactly as held";

    ASSERT_EQ(lb.lbLoadFile(path.data(), LIB_FILE_CUSTOM), kLibOk);
    // The page comes back in the state it was stored in.
    if (state == 0) {
      EXPECT_EQ(lb.lbChangeFormat(LIB_FORMAT_CHUNKY), kLibOk);
    } else if (state == 1) {
      EXPECT_EQ(lb.lbChangeFormat(LIB_FORMAT_CHUNKY), Lib(libstatus::kDibNotChunky));
      EXPECT_EQ(lb.lbDoCompress(LIB_COMPRESS_G4), Lib(libstatus::kDibNotChunky));
    } else {
      EXPECT_EQ(lb.lbDoCompress(LIB_COMPRESS_G4), Lib(libstatus::kAlreadyCompressed));
      EXPECT_EQ(lb.lbChangeFormat(LIB_FORMAT_DIB), Lib(libstatus::kAlreadyCompressed));
    }
    LIB_IMAGE read = Unload();
    EXPECT_EQ(GlobalFlags(read.hImageData) & GMEM_LOCKCOUNT, 0u);
    LIB_IMAGE a = read, b = held;
    a.hImageData = b.hImageData = 0;
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "every field but the data handle";
    EXPECT_EQ(BlockBytes(read.hImageData), data);
    if (state == 2) {
      EXPECT_EQ(read.nBytesPerLine, 1);
    }
    FreePage(read);
    FreePage(held);
  }
}

// A coded stream of a page one byte wide that would be exactly one byte a
// line long (the length of its chunky lines) carries one fill byte more, so
// its custom file still reads back coded.
TEST_F(ImageFiles, AStreamAsLongAsTheLinesStillReadsBackCoded) {
  LIB_IMAGE page = MakePage({LIB_COMP_BINARY, 8, 1, 8, 1, 300}, BinaryNoise(16));
  ASSERT_EQ(Load(page), kLibOk);
  ASSERT_EQ(lb.lbDoCompress(LIB_COMPRESS_MH), kLibOk);
  LIB_IMAGE coded = Unload();
  ASSERT_EQ(coded.dwDataSize, 2u) << "one coded byte and the fill byte";
  const std::vector<std::uint8_t> stream = BlockBytes(coded.hImageData, coded.dwDataSize);
  EXPECT_EQ(stream[1], 0);
  ASSERT_EQ(lb.lbLoadImage(&coded, LIB_FORMAT_CHUNKY, &coded.Palette), kLibOk);
  std::string path = WinPath("tiny.CST");
  ASSERT_EQ(lb.lbSaveImageFile(LIB_FILE_CUSTOM, path.data()), kLibOk);
  FreePage(coded);
  LIB_IMAGE held = Unload();
  FreePage(held);
  ASSERT_EQ(lb.lbLoadFile(path.data(), LIB_FILE_CUSTOM), kLibOk);
  EXPECT_EQ(lb.lbDoCompress(LIB_COMPRESS_G4), Lib(libstatus::kAlreadyCompressed));
  LIB_IMAGE read = Unload();
  EXPECT_EQ(BlockBytes(read.hImageData, read.dwDataSize), stream);
  FreePage(read);
}

TEST_F(ImageFiles, CustomFilesRoundTripEveryComposition) {
  for (const PageCase& c : PageCases()) {
    SCOPED_TRACE(c.what);
    LIB_IMAGE page = MakePage(c.spec, c.pattern);
    const LIB_IMAGE before = page;
    const std::vector<std::uint8_t> pixels = BlockBytes(page.hImageData);
    ASSERT_EQ(Load(page), kLibOk);
    std::string path = WinPath("every.CST");
    ASSERT_EQ(lb.lbSaveImageFile(LIB_FILE_CUSTOM, path.data()), kLibOk);
    LIB_IMAGE held = Unload();
    FreePage(held);
    ASSERT_EQ(lb.lbLoadFile(path.data(), LIB_FILE_CUSTOM), kLibOk);
    // Still chunky: it converts like the page it was.
    ASSERT_EQ(lb.lbChangeFormat(LIB_FORMAT_DIB), kLibOk);
    LIB_IMAGE read = Unload();
    EXPECT_EQ(read.nImageComposition, before.nImageComposition);
    EXPECT_EQ(std::memcmp(&read.Palette, &before.Palette, sizeof read.Palette), 0);
    EXPECT_EQ(std::memcmp(read.dwCarried, before.dwCarried, sizeof read.dwCarried), 0);
    FreePage(read);
    ASSERT_EQ(lb.lbLoadFile(path.data(), LIB_FILE_CUSTOM), kLibOk);
    read = Unload();
    EXPECT_EQ(BlockBytes(read.hImageData), pixels);
    FreePage(read);
  }
}

TEST_F(ImageFiles, TiffFilesReadBackInLibtiffAndItsTools) {
  for (const PageCase& c : PageCases()) {
    SCOPED_TRACE(c.what);
    LIB_IMAGE page = MakePage(c.spec, c.pattern);
    const LIB_IMAGE before = page;
    const std::vector<std::uint8_t> pixels = BlockBytes(page.hImageData);
    ASSERT_EQ(Load(page), kLibOk);
    std::string path = WinPath(std::string("page-") + std::to_string(c.spec.composition) + ".TIF");
    ASSERT_EQ(lb.lbSaveImageFile(LIB_FILE_TIFF, path.data()), kLibOk);
    std::string host = HostOf(path);

    CommandResult info = RunCommand("tiffinfo '" + host + "'");
    ASSERT_EQ(info.exit_code, 0) << info.output;
    EXPECT_EQ(info.output.find("TIFF Directory at offset"), info.output.rfind("TIFF Directory at offset"))
        << "one page";
    EXPECT_NE(info.output.find("Image Width: " + std::to_string(c.spec.pixels) +
                               " Image Length: " + std::to_string(c.spec.lines)),
              std::string::npos)
        << info.output;
    EXPECT_NE(info.output.find("Bits/Sample: " + std::to_string(before.nBitsPerPixel == 1 ? 1 : 8)),
              std::string::npos)
        << info.output;
    EXPECT_NE(info.output.find("Compression Scheme: None"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find(std::string("Photometric Interpretation: ") + c.photometric), std::string::npos)
        << info.output;
    EXPECT_NE(info.output.find("Resolution: " + std::to_string(c.spec.dpi) + ", " + std::to_string(c.spec.dpi) +
                               " pixels/inch"),
              std::string::npos)
        << info.output;
    EXPECT_EQ(info.output.find("Warning"), std::string::npos) << info.output;
    CommandResult dump = RunCommand("tiffdump '" + host + "'");
    EXPECT_EQ(dump.exit_code, 0) << dump.output;
    EXPECT_NE(dump.output.find("StripOffsets"), std::string::npos) << dump.output;
    ExpectPixels(before, pixels, ReadTiffWithLibtiff(host));

    // The page is held as it was: the writer sends its lines and keeps them.
    LIB_IMAGE out = Unload();
    EXPECT_EQ(BlockBytes(out.hImageData), pixels);
    FreePage(out);
  }
}

TEST_F(ImageFiles, TiffNeedsAGreyPaletteForGreyAndChunkyUncodedLines) {
  LIB_IMAGE grey = MakePage({LIB_COMP_GREY, 16, 4, 8, 1, 200}, GreyRamp());
  grey.Palette.dwCount = 8;
  ASSERT_EQ(Load(grey), kLibOk);
  std::string path = WinPath("grey.tif");
  EXPECT_EQ(lb.lbSaveImageFile(LIB_FILE_TIFF, path.data()), Lib(libstatus::kNoGreyPalette));
  EXPECT_FALSE(FileExists(HostOf(path)));
  LIB_IMAGE out = Unload();
  out.Palette.dwCount = 256;
  out.Palette.dwKind = 0;
  ASSERT_EQ(Load(out), kLibOk);
  EXPECT_EQ(lb.lbSaveImageFile(LIB_FILE_TIFF, path.data()), Lib(libstatus::kNoGreyPalette)) << "kind 0";
  EXPECT_FALSE(FileExists(HostOf(path)));
  out = Unload();
  FreePage(out);

  LIB_IMAGE binary = MakePage({LIB_COMP_BINARY, 640, 80, 8, 1, 200}, BinaryText());
  ASSERT_EQ(Load(binary), kLibOk);
  ASSERT_EQ(lb.lbChangeFormat(LIB_FORMAT_DIB), kLibOk);
  EXPECT_EQ(lb.lbSaveImageFile(LIB_FILE_TIFF, path.data()), Lib(libstatus::kDibNotChunky));
  out = Unload();
  FreePage(out);
  binary = MakePage({LIB_COMP_BINARY, 640, 80, 8, 1, 200}, BinaryText());
  ASSERT_EQ(Load(binary), kLibOk);
  ASSERT_EQ(lb.lbDoCompress(LIB_COMPRESS_G3_1D), kLibOk);
  EXPECT_EQ(lb.lbSaveImageFile(LIB_FILE_TIFF, path.data()), Lib(libstatus::kAlreadyCompressed));
  EXPECT_EQ(lb.lbSaveImageFile(LIB_FILE_BMP, path.data()), Lib(libstatus::kAlreadyCompressed));
  LIB_ENDORSER_DATA data{};
  LIB_ENDORSER_FONT font{};
  EXPECT_EQ(lb.lbDoEndorser(&data, &font), Lib(libstatus::kAlreadyCompressed));
  EXPECT_FALSE(FileExists(HostOf(path)));
  LIB_IMAGE coded = Unload();
  FreePage(coded);
}

// Files larger than the process's file size limit fail to write part way.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  rlimit saved_{};
};

TEST_F(ImageFiles, AFailedWriteRemovesItsPartialFileAndKeepsThePage) {
  for (int type : {LIB_FILE_BMP, LIB_FILE_CUSTOM, LIB_FILE_TIFF}) {
    SCOPED_TRACE(type);
    LIB_IMAGE page = MakePage({LIB_COMP_GREY, 200, 200, 8, 1, 200}, GreyRamp());
    const std::vector<std::uint8_t> pixels = BlockBytes(page.hImageData);
    ASSERT_EQ(Load(page), kLibOk);
    std::string path = WinPath("full disk " + std::to_string(type));
    {
      FileSizeLimit limit(20000);
      EXPECT_EQ(lb.lbSaveImageFile(type, path.data()), Lib(libstatus::kFileWriteFailed));
    }
    EXPECT_FALSE(FileExists(HostOf(path)));
    LIB_IMAGE out = Unload();
    if (type != LIB_FILE_BMP) {
      EXPECT_EQ(BlockBytes(out.hImageData), pixels);
    }
    FreePage(out);
  }
  // A folder that does not exist: nothing is created (the BMP writer last:
  // it leaves the page a DIB).
  LIB_IMAGE page = MakePage({}, BinaryText());
  ASSERT_EQ(Load(page), kLibOk);
  for (int type : {LIB_FILE_TIFF, LIB_FILE_CUSTOM, LIB_FILE_BMP}) {
    std::string path = WinPath("no such folder\\page");
    EXPECT_EQ(lb.lbSaveImageFile(type, path.data()), Lib(libstatus::kFileWriteFailed)) << type;
  }
  LIB_IMAGE out = Unload();
  FreePage(out);
}

TEST_F(ImageFiles, ACreateThatTheKitRefusesLeavesAnExistingFileAlone) {
  // A read-only file cannot be replaced; the library must not delete it.
  std::string path = WinPath("keep.tif");
  WriteWholeFile(HostOf(path), {1, 2, 3});
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  LIB_IMAGE page = MakePage({}, BinaryText());
  ASSERT_EQ(Load(page), kLibOk);
  for (int type : {LIB_FILE_TIFF, LIB_FILE_BMP, LIB_FILE_CUSTOM})
    EXPECT_EQ(lb.lbSaveImageFile(type, path.data()), Lib(libstatus::kFileWriteFailed)) << type;
  EXPECT_EQ(ReadWholeFile(HostOf(path)), (std::vector<std::uint8_t>{1, 2, 3}));
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  LIB_IMAGE out = Unload();
  FreePage(out);
}

}  // namespace
}  // namespace libtest
