// DIB conversion through the real library (lbChangeFormat): header, colour
// table, line order, padding, pixel order, and pages whose record and block
// disagree.
#include "library_test_support.h"

#include <cstring>

namespace libtest {
namespace {

using Dib = LibraryTest;

std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t U16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Every pixel of the DIB against the page it came from.
void ExpectSamePixels(const LIB_IMAGE& page, const std::vector<std::uint8_t>& pageBytes, const LIB_IMAGE& dib,
                      const std::vector<std::uint8_t>& dibBytes, std::uint32_t colours) {
  const std::size_t lines = 40 + 4 * colours;
  LIB_IMAGE dibLines = dib;
  for (int y = 0; y < page.nLines; ++y)
    for (int x = 0; x < page.nPixelsPerLine; ++x) {
      Pixel want = PagePixel(page, pageBytes.data(), x, y);
      Pixel got = PagePixel(dibLines, dibBytes.data() + lines, x, page.nLines - 1 - y);
      if (page.nBitsPerPixel == 24) std::swap(got.v[0], got.v[2]);
      ASSERT_EQ(std::memcmp(want.v, got.v, 3), 0) << "pixel " << x << "," << y;
    }
}

// A page of a composition and the colours its DIB's table holds.
struct PageCase {
  const char* what;
  PageSpec spec;
  Pattern pattern;
  std::uint32_t colours;
};

TEST_F(Dib, HeaderTableAndLinesOfEveryComposition) {
  const PageCase cases[] = {
      {"binary", {LIB_COMP_BINARY, 100, 9, 8, 1, 200}, BinaryText(), 2},
      {"binary 2", {LIB_COMP_BINARY2, 31, 4, 32, 0, 300}, BinaryNoise(3), 2},
      {"grey", {LIB_COMP_GREY, 37, 11, 8, 1, 400}, GreyRamp(), 256},
      {"eight colours", {LIB_COMP_COLOR8, 21, 6, 32, 1, 100}, EightColours(), 8},
      {"eight colours b", {LIB_COMP_COLOR8B, 22, 5, 8, 0, 100}, EightColours(), 8},
      {"colour", {LIB_COMP_COLOR, 25, 7, 8, 1, 254}, ColourField(), 0},
      {"colour with palette", {LIB_COMP_COLOR_PALETTE, 26, 3, 32, 1, 600}, ColourField(), 256},
      // Odd widths whose DIB lines are padded, in both polarities, and pages
      // of one and two lines.
      {"binary, padded, polarity 0", {LIB_COMP_BINARY, 70, 7, 8, 0, 300}, BinaryNoise(5), 2},
      {"grey, padded, polarity 0", {LIB_COMP_GREY, 1001, 9, 8, 0, 200}, GreyRamp(), 256},
      {"grey, padded, polarity 1", {LIB_COMP_GREY, 1003, 8, 8, 1, 200}, GreyRamp(), 256},
      {"colour, padded, polarity 0", {LIB_COMP_COLOR, 27, 5, 8, 0, 150}, ColourField(), 0},
      {"grey, one line", {LIB_COMP_GREY, 13, 1, 8, 1, 100}, GreyRamp(), 256},
      {"binary, two lines", {LIB_COMP_BINARY, 45, 2, 8, 1, 100}, BinaryText(), 2},
      // Pages of blocks of their own mapping.
      {"grey letter at 300 dpi", {LIB_COMP_GREY, 2550, 3300, 8, 1, 300}, GreyRamp(), 256},
      {"binary A4, padded lines", {LIB_COMP_BINARY, 2470, 3508, 8, 0, 300}, BinaryText(), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LIB_IMAGE page = MakePage(c.spec, c.pattern);
    const LIB_IMAGE before = page;
    const std::vector<std::uint8_t> pageBytes = BlockBytes(page.hImageData);
    ASSERT_EQ(Load(page), kLibOk);
    const std::size_t live = w32test::GlobalLiveCount();
    ASSERT_EQ(lb.lbChangeFormat(LIB_FORMAT_DIB), kLibOk);
    EXPECT_EQ(w32test::GlobalLiveCount(), live);
    LIB_IMAGE dib = Unload();
    // A page is never held twice: the DIB is made in the page's own block.
    EXPECT_EQ(dib.hImageData, before.hImageData) << "the page's own block";
    std::vector<std::uint8_t> b = BlockBytes(dib.hImageData);

    const std::uint32_t stride = (c.spec.pixels * before.nBitsPerPixel + 31) / 32 * 4;
    EXPECT_EQ(dib.nBytesPerLine, static_cast<std::int32_t>(stride));
    EXPECT_EQ(dib.nLineBoundary, 32);
    EXPECT_EQ(dib.dwDataSize, 40 + 4 * c.colours + stride * c.spec.lines);
    EXPECT_EQ(b.size(), dib.dwDataSize);
    EXPECT_EQ(std::memcmp(dib.dwCarried, before.dwCarried, sizeof dib.dwCarried), 0);
    EXPECT_EQ(U32(b, 0), 40u);
    EXPECT_EQ(U32(b, 4), static_cast<std::uint32_t>(c.spec.pixels));
    EXPECT_EQ(U32(b, 8), static_cast<std::uint32_t>(c.spec.lines));
    EXPECT_EQ(U16(b, 12), 1);
    EXPECT_EQ(U16(b, 14), before.nBitsPerPixel);
    EXPECT_EQ(U32(b, 16), 0u);
    EXPECT_EQ(U32(b, 20), 0u);
    EXPECT_EQ(U32(b, 24), static_cast<std::uint32_t>(c.spec.dpi * 10000 / 254));
    EXPECT_EQ(U32(b, 28), static_cast<std::uint32_t>(c.spec.dpi * 10000 / 254));
    EXPECT_EQ(U32(b, 32), c.colours);
    EXPECT_EQ(U32(b, 36), c.colours);
    for (std::uint32_t i = 0; i < c.colours; ++i) {
      Pixel colour = PaletteColour(before, i);
      EXPECT_EQ(b[40 + 4 * i], colour.v[2]) << "blue of " << i;
      EXPECT_EQ(b[40 + 4 * i + 1], colour.v[1]) << "green of " << i;
      EXPECT_EQ(b[40 + 4 * i + 2], colour.v[0]) << "red of " << i;
      EXPECT_EQ(b[40 + 4 * i + 3], 0) << i;
    }
    ExpectSamePixels(before, pageBytes, dib, b, c.colours);
    // Pad bytes after each line's data: 0xFF for polarity 1, else 0.
    const std::uint32_t used = std::min<std::uint32_t>(before.nBytesPerLine, stride);
    for (int y = 0; y < c.spec.lines; ++y)
      for (std::uint32_t k = used; k < stride; ++k)
        ASSERT_EQ(b[40 + 4 * c.colours + y * stride + k], c.spec.polarity == 1 ? 0xFF : 0x00) << "line " << y;
    FreePage(dib);
  }
}

// The DIB's block is not cleared when it is taken: its header, its colour
// table (the fourth byte of each entry too) and every line with its padding
// are written whole, whatever the memory held before. Made once after freed
// blocks of its size full of zeros and once after ones full of 0xAB, the DIB
// is the same bytes; pages at and above the size the platform keeps freed
// blocks of for reuse, and a small one.
TEST_F(Dib, EveryByteIsWrittenWhateverTheBlocksMemoryHeld) {
  const PageCase cases[] = {
      {"binary A4, padded lines", {LIB_COMP_BINARY, 2470, 3508, 8, 1, 300}, BinaryText(), 2},
      {"grey with its table", {LIB_COMP_GREY, 1021, 1100, 8, 0, 200}, GreyRamp(), 256},
      {"small colour with palette", {LIB_COMP_COLOR_PALETTE, 26, 3, 32, 1, 600}, ColourField(), 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> made[2];
    const std::uint8_t fills[2] = {0x00, 0xAB};
    for (int run = 0; run < 2; ++run) {
      LIB_IMAGE page = MakePage(c.spec, c.pattern);
      const std::uint32_t stride = (c.spec.pixels * page.nBitsPerPixel + 31) / 32 * 4;
      const std::size_t size = 40 + 4 * c.colours + static_cast<std::size_t>(stride) * c.spec.lines;
      for (int k = 0; k < 4; ++k) {
        HGLOBAL dirty = GlobalAlloc(GMEM_FIXED, size);
        ASSERT_NE(dirty, static_cast<HGLOBAL>(0));
        std::memset(GlobalLock(dirty), fills[run], size);
        GlobalUnlock(dirty);
        GlobalFree(dirty);
      }
      ASSERT_EQ(Load(page), kLibOk);
      ASSERT_EQ(lb.lbChangeFormat(LIB_FORMAT_DIB), kLibOk);
      LIB_IMAGE dib = Unload();
      made[run] = BlockBytes(dib.hImageData);
      ASSERT_EQ(made[run].size(), size);
      FreePage(dib);
    }
    for (std::uint32_t i = 0; i < c.colours; ++i) ASSERT_EQ(made[1][40 + 4 * i + 3], 0) << "entry " << i;
    ASSERT_TRUE(made[0] == made[1]);
  }
}

// Lines laid out so that they cannot become the DIB where they lie (wider
// than the DIB's lines, or far behind the block's start) still give the
// DIB of the page: the same lines, the same padding.
TEST_F(Dib, LinesWiderThanTheDibsOrFarIntoTheBlockGiveThePage) {
  struct Case {
    const char* what;
    PageSpec spec;
    std::uint32_t lead;   // bytes before the lines
    std::uint32_t extra;  // bytes after each line's own
    std::uint32_t colours;
  } cases[] = {
      {"binary far into its block", {LIB_COMP_BINARY, 70, 6, 8, 1, 100}, 100, 0, 2},
      {"grey lines wider than the DIB's", {LIB_COMP_GREY, 37, 5, 8, 0, 100}, 0, 9, 256},
      {"grey a little into its block", {LIB_COMP_GREY, 37, 5, 8, 1, 100}, 16, 0, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LIB_IMAGE page = MakePage(c.spec, c.spec.composition == LIB_COMP_GREY ? GreyRamp() : BinaryText());
    const std::vector<std::uint8_t> lines = BlockBytes(page.hImageData);
    const auto l = static_cast<std::uint32_t>(page.nBytesPerLine);
    const std::uint32_t wide = l + c.extra;
    const std::uint32_t size = c.lead + wide * static_cast<std::uint32_t>(c.spec.lines);
    HGLOBAL laid = GlobalAlloc(GHND, size);
    auto* p = static_cast<std::uint8_t*>(GlobalLock(laid));
    std::memset(p, 0xEE, size);
    for (int y = 0; y < c.spec.lines; ++y) std::memcpy(p + c.lead + y * wide, lines.data() + y * l, l);
    GlobalUnlock(laid);
    GlobalFree(page.hImageData);
    page.hImageData = laid;
    page.nBytesPerLine = static_cast<std::int32_t>(wide);
    page.dwDataSize = size;
    const LIB_IMAGE before = page;
    ASSERT_EQ(Load(page), kLibOk);
    ASSERT_EQ(lb.lbChangeFormat(LIB_FORMAT_DIB), kLibOk);
    LIB_IMAGE dib = Unload();
    std::vector<std::uint8_t> b = BlockBytes(dib.hImageData);
    const std::uint32_t stride = (c.spec.pixels * before.nBitsPerPixel + 31) / 32 * 4;
    const std::uint32_t table = 40 + 4 * c.colours;
    ASSERT_EQ(b.size(), table + stride * c.spec.lines);
    EXPECT_EQ(dib.nBytesPerLine, static_cast<std::int32_t>(stride));
    LIB_IMAGE original = before;
    original.nBytesPerLine = static_cast<std::int32_t>(l);
    original.dwDataSize = l * c.spec.lines;
    ExpectSamePixels(original, lines, dib, b, c.colours);
    const std::uint32_t used = std::min(wide, stride);
    for (int y = 0; y < c.spec.lines; ++y)
      for (std::uint32_t k = used; k < stride; ++k)
        ASSERT_EQ(b[table + y * stride + k], c.spec.polarity == 1 ? 0xFF : 0x00) << "line " << y;
    FreePage(dib);
  }
}

TEST_F(Dib, A200DpiBinaryPageOf100PixelsPadsThreeBytesPerLine) {
  LIB_IMAGE page = MakePage({LIB_COMP_BINARY, 100, 3, 8, 1, 200}, BinaryText());
  ASSERT_EQ(page.nBytesPerLine, 13);
  ASSERT_EQ(Load(page), kLibOk);
  ASSERT_EQ(lb.lbChangeFormat(LIB_FORMAT_DIB), kLibOk);
  LIB_IMAGE dib = Unload();
  std::vector<std::uint8_t> b = BlockBytes(dib.hImageData);
  EXPECT_EQ(dib.nBytesPerLine, 16);
  EXPECT_EQ(U32(b, 24), 7874u);
  for (int y = 0; y < 3; ++y)
    for (int k = 13; k < 16; ++k) EXPECT_EQ(b[48 + y * 16 + k], 0xFF);
  FreePage(dib);
}

TEST_F(Dib, LinesAreTakenFromTheEndOfTheData) {
  // A block longer than its lines: the last lines of the data size are the page.
  LIB_IMAGE page = MakePage({LIB_COMP_GREY, 8, 4, 8, 0, 100}, GreyRamp());
  HGLOBAL bigger = GlobalAlloc(GHND, 8 * 6);
  auto* p = static_cast<std::uint8_t*>(GlobalLock(bigger));
  std::memset(p, 0xEE, 16);
  std::vector<std::uint8_t> lines = BlockBytes(page.hImageData);
  std::memcpy(p + 16, lines.data(), lines.size());
  GlobalUnlock(bigger);
  GlobalFree(page.hImageData);
  page.hImageData = bigger;
  page.dwDataSize = 48;
  const LIB_IMAGE before = page;
  ASSERT_EQ(Load(page), kLibOk);
  ASSERT_EQ(lb.lbChangeFormat(LIB_FORMAT_DIB), kLibOk);
  LIB_IMAGE dib = Unload();
  std::vector<std::uint8_t> b = BlockBytes(dib.hImageData);
  LIB_IMAGE original = before;
  original.dwDataSize = 32;
  ExpectSamePixels(original, std::vector<std::uint8_t>(lines.begin(), lines.end()), dib, b, 256);
  FreePage(dib);
}

TEST_F(Dib, RecordsThatDoNotFitTheirBlockAreRefusedAndKept) {
  struct Case {
    const char* what;
    std::function<void(LIB_IMAGE&)> damage;
  } cases[] = {
      {"line shorter than its pixels", [](LIB_IMAGE& p) { p.nBytesPerLine = 12; }},
      {"data size beyond the block", [](LIB_IMAGE& p) { p.dwDataSize += 1; }},
      {"lines beyond the data size", [](LIB_IMAGE& p) { p.nLines += 1; }},
      {"negative lines", [](LIB_IMAGE& p) { p.nLines = -3; }},
      {"no pixels", [](LIB_IMAGE& p) { p.nPixelsPerLine = 0; }},
      {"huge width", [](LIB_IMAGE& p) { p.nPixelsPerLine = 0x7FFFFFFF; }},
      {"bits per pixel 4", [](LIB_IMAGE& p) { p.nBitsPerPixel = 4; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LIB_IMAGE page = MakePage({LIB_COMP_BINARY, 100, 5, 8, 1, 200}, BinaryText());
    const std::vector<std::uint8_t> bytes = BlockBytes(page.hImageData);
    c.damage(page);
    const LIB_IMAGE before = page;
    ASSERT_EQ(Load(page), kLibOk);
    EXPECT_EQ(lb.lbChangeFormat(LIB_FORMAT_DIB), Lib(libstatus::kNoPixelData));
    EXPECT_EQ(lb.lbDoCompress(LIB_COMPRESS_G4), Lib(libstatus::kNoPixelData));
    std::string path = WinPath("refused.bmp");
    EXPECT_EQ(lb.lbSaveImageFile(LIB_FILE_BMP, path.data()), Lib(libstatus::kNoPixelData));
    EXPECT_EQ(lb.lbSaveImageFile(LIB_FILE_TIFF, path.data()), Lib(libstatus::kNoPixelData));
    EXPECT_FALSE(FileExists(HostOf(path)));
    LIB_IMAGE out = Unload();
    EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << "record kept";
    EXPECT_EQ(BlockBytes(out.hImageData), bytes) << "pixels kept";
    FreePage(out);
  }
}

TEST_F(Dib, APaletteCountBeyondTheRecordUsesTheEntriesThereAre) {
  LIB_IMAGE page = MakePage({LIB_COMP_GREY, 4, 2, 32, 1, 100}, GreyRamp());
  page.Palette.dwCount = 100000;
  ASSERT_EQ(Load(page), kLibOk);
  ASSERT_EQ(lb.lbChangeFormat(LIB_FORMAT_DIB), kLibOk);
  LIB_IMAGE dib = Unload();
  std::vector<std::uint8_t> b = BlockBytes(dib.hImageData);
  EXPECT_EQ(U32(b, 32), 256u);
  EXPECT_EQ(dib.dwDataSize, 40u + 1024u + 8u);
  FreePage(dib);
}

}  // namespace
}  // namespace libtest
