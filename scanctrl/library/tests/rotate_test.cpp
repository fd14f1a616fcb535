// Rotation and skew correction through the real library: binary pages through
// the clean-up kit in the system folder, grey and colour pages through the
// plane rotation routine; the pixel maps of the three codes, four quarter
// turns back to the original, the steps' refusals, and deskew of binary pages
// measured on their rule lines.
#include "library_test_support.h"

#include "test_pages.h"

#include <cmath>
#include <cstring>

namespace libtest {
namespace {

using Rotation = LibraryTest;

std::int32_t BitsFor(std::int32_t composition) {
  switch (composition) {
    case LIB_COMP_BINARY:
    case LIB_COMP_BINARY2: return 1;
    case LIB_COMP_COLOR_PALETTE:
    case LIB_COMP_COLOR: return 24;
    default: return 8;
  }
}

// Bytes of a line of `width` pixels padded to the boundary.
std::int32_t LineBytes(std::int32_t width, std::int32_t bits, std::int32_t boundary) {
  return static_cast<std::int32_t>((static_cast<std::int64_t>(width) * bits + boundary - 1) / boundary * (boundary / 8));
}

// Pixels without symmetry, so that every turn and every slip shows.
Pattern Scramble(std::int32_t composition) {
  return [composition](int x, int y) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 0x9E3779B1u ^ static_cast<std::uint32_t>(y + 17) * 0x85EBCA77u;
    h ^= h >> 13;
    h *= 0xC2B2AE3Du;
    h ^= h >> 16;
    Pixel p{{static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h >> 16)}};
    if (BitsFor(composition) == 1) p.v[0] &= 1;
    if (composition == LIB_COMP_COLOR8 || composition == LIB_COMP_COLOR8B) p.v[0] %= 8;
    return p;
  };
}

bool SamePixel(const Pixel& a, const Pixel& b) { return std::memcmp(a.v, b.v, sizeof a.v) == 0; }

// Where source pixel (i, j) of a w-by-h page lands after a turn: the maps of
// the clean-up kit and of the plane rotation routine alike.
void Landing(std::int32_t code, int i, int j, int w, int h, int* x, int* y) {
  switch (code) {
    case LIB_ROTATE_CW90: *x = h - 1 - j, *y = i; break;    // dst(row i, col W-1-j), W = h
    case LIB_ROTATE_CCW90: *x = j, *y = w - 1 - i; break;   // dst(row H-1-i, col j), H = w
    default: *x = w - 1 - i, *y = h - 1 - j; break;         // dst(row H-1-j, col W-1-i)
  }
}

// Every line's bytes past its last pixel are 0 (binary pages: the bits too).
void ExpectZeroPadding(const LIB_IMAGE& page, const std::vector<std::uint8_t>& bytes) {
  const std::int64_t used_bits = static_cast<std::int64_t>(page.nPixelsPerLine) * page.nBitsPerPixel;
  for (int y = 0; y < page.nLines; ++y) {
    const std::uint8_t* line = &bytes[static_cast<std::size_t>(y) * page.nBytesPerLine];
    for (std::int64_t bit = used_bits; bit < 8LL * page.nBytesPerLine; ++bit)
      ASSERT_EQ((line[bit / 8] >> (7 - bit % 8)) & 1, 0) << "line " << y << " bit " << bit;
  }
}

struct PageKind {
  const char* what;
  std::int32_t composition, boundary, polarity;
};

const PageKind kKinds[] = {
    {"binary, 8-bit lines, paper as 1", LIB_COMP_BINARY, 8, 1},
    {"binary, 32-bit lines, ink as 1", LIB_COMP_BINARY2, 32, 0},
    {"grey, 8-bit lines", LIB_COMP_GREY, 8, 1},
    {"grey, 32-bit lines", LIB_COMP_GREY, 32, 1},
    {"eight colours", LIB_COMP_COLOR8, 8, 1},
    {"eight colours, 32-bit lines", LIB_COMP_COLOR8B, 32, 1},
    {"colour with palette", LIB_COMP_COLOR_PALETTE, 8, 1},
    {"colour, 32-bit lines", LIB_COMP_COLOR, 32, 1},
    {"colour, 8-bit lines", LIB_COMP_COLOR, 8, 0},
};

TEST_F(Rotation, EachCodeFollowsItsPixelMapOnEveryKindOfPage) {
  constexpr int w = 37, h = 23;
  for (const PageKind& kind : kKinds) {
    for (std::int32_t code : {LIB_ROTATE_CW90, LIB_ROTATE_CCW90, LIB_ROTATE_180}) {
      SCOPED_TRACE(::testing::Message() << kind.what << ", code " << code);
      LIB_IMAGE page = MakePage({kind.composition, w, h, kind.boundary, kind.polarity, 300}, Scramble(kind.composition));
      page.nXResolution = 200;  // the two directions apart
      const LIB_IMAGE before = page;
      const std::vector<std::uint8_t> source = BlockBytes(page.hImageData);
      ASSERT_EQ(Load(page), kLibOk);
      ASSERT_EQ(lb.lbDoRotate(code), kLibOk);
      LIB_IMAGE out = Unload();
      ASSERT_NE(out.hImageData, 0u);
      EXPECT_EQ(GlobalFlags(out.hImageData) & GMEM_LOCKCOUNT, 0u) << "handed back unlocked";

      const bool quarter = code != LIB_ROTATE_180;
      const int W = quarter ? h : w, H = quarter ? w : h;
      const std::int32_t bits = BitsFor(kind.composition);
      ASSERT_EQ(out.nPixelsPerLine, W);
      ASSERT_EQ(out.nLines, H);
      ASSERT_EQ(out.nBytesPerLine, LineBytes(W, bits, kind.boundary));
      ASSERT_EQ(out.dwDataSize, static_cast<std::uint32_t>(out.nBytesPerLine) * static_cast<std::uint32_t>(H));
      ASSERT_GE(GlobalSize(out.hImageData), out.dwDataSize);
      // A quarter turn swaps the resolutions with the directions.
      EXPECT_EQ(out.nXResolution, quarter ? 300 : 200);
      EXPECT_EQ(out.nYResolution, quarter ? 200 : 300);
      // Only the geometry, the resolutions and the block change.
      LIB_IMAGE rest = out;
      rest.nXResolution = before.nXResolution;
      rest.nYResolution = before.nYResolution;
      rest.hImageData = before.hImageData;
      rest.nPixelsPerLine = before.nPixelsPerLine;
      rest.nLines = before.nLines;
      rest.nBytesPerLine = before.nBytesPerLine;
      rest.dwDataSize = before.dwDataSize;
      EXPECT_EQ(std::memcmp(&rest, &before, sizeof rest), 0);

      const std::vector<std::uint8_t> turned = BlockBytes(out.hImageData);
      for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
          int x, y;
          Landing(code, i, j, w, h, &x, &y);
          ASSERT_TRUE(SamePixel(PagePixel(out, turned.data(), x, y), PagePixel(before, source.data(), i, j)))
              << "source " << i << "," << j << " -> " << x << "," << y;
        }
      ExpectZeroPadding(out, turned);
      FreePage(out);
    }
  }
}

TEST_F(Rotation, TurnsThatAddUpToNothingGiveTheOriginal) {
  const std::vector<std::vector<std::int32_t>> sequences = {
      {LIB_ROTATE_CW90, LIB_ROTATE_CW90, LIB_ROTATE_CW90, LIB_ROTATE_CW90},
      {LIB_ROTATE_CCW90, LIB_ROTATE_CCW90, LIB_ROTATE_CCW90, LIB_ROTATE_CCW90},
      {LIB_ROTATE_180, LIB_ROTATE_180},
      {LIB_ROTATE_CW90, LIB_ROTATE_CCW90},
      {LIB_ROTATE_CW90, LIB_ROTATE_180, LIB_ROTATE_CW90},
  };
  for (const PageKind& kind : kKinds) {
    for (const auto& turns : sequences) {
      SCOPED_TRACE(::testing::Message() << kind.what << ", " << turns.size() << " turns starting with " << turns[0]);
      LIB_IMAGE page = MakePage({kind.composition, 130, 71, kind.boundary, kind.polarity, 200}, Scramble(kind.composition));
      const LIB_IMAGE before = page;
      const std::vector<std::uint8_t> source = BlockBytes(page.hImageData);
      ASSERT_EQ(Load(page), kLibOk);
      for (std::int32_t code : turns) ASSERT_EQ(lb.lbDoRotate(code), kLibOk);
      LIB_IMAGE out = Unload();
      EXPECT_EQ(out.nPixelsPerLine, before.nPixelsPerLine);
      EXPECT_EQ(out.nLines, before.nLines);
      EXPECT_EQ(out.nBytesPerLine, before.nBytesPerLine);
      EXPECT_EQ(out.dwDataSize, before.dwDataSize);
      const std::vector<std::uint8_t> back = BlockBytes(out.hImageData);
      for (int y = 0; y < before.nLines; ++y)
        for (int x = 0; x < before.nPixelsPerLine; ++x)
          ASSERT_TRUE(SamePixel(PagePixel(out, back.data(), x, y), PagePixel(before, source.data(), x, y)))
              << x << "," << y;
      FreePage(out);
    }
  }
}

TEST_F(Rotation, AGreyPageOfFivePixelsTurnsIntoLinesOfFourBytes) {
  LIB_IMAGE page = MakePage({LIB_COMP_GREY, 5, 3, 32, 1, 300}, [](int x, int y) {
    return Pixel{{static_cast<std::uint8_t>(10 * y + x + 1), 0, 0}};
  });
  ASSERT_EQ(Load(page), kLibOk);
  ASSERT_EQ(lb.lbDoRotate(LIB_ROTATE_CW90), kLibOk);
  LIB_IMAGE out = Unload();
  EXPECT_EQ(out.nPixelsPerLine, 3);
  EXPECT_EQ(out.nLines, 5);
  EXPECT_EQ(out.nBytesPerLine, 4);
  EXPECT_EQ(out.dwDataSize, 20u);
  // Line i holds source column i read bottom line first; the fourth byte is 0.
  const std::vector<std::uint8_t> want = {21, 11, 1,  0, 22, 12, 2, 0, 23, 13, 3, 0,
                                          24, 14, 4,  0, 25, 15, 5, 0};
  EXPECT_EQ(BlockBytes(out.hImageData, 20), want);
  FreePage(out);
}

TEST_F(Rotation, PagesThatCannotBeTurnedAreRefusedAndKept) {
  struct Case {
    const char* what;
    PageSpec spec;
    void (*spoil)(LIB_IMAGE&);     // the record handed over
    void (*prepare)(LibraryApi&);  // the held page's state before the turn
    bool no_memory;                // the next block asked for fails
    std::int32_t code;
    LIB_STATUS rotate, skew;
  } cases[] = {
      {"no memory for the turned grey page", {LIB_COMP_GREY, 40, 30, 8, 1, 200}, nullptr, nullptr, true,
       LIB_ROTATE_CW90, Lib(status::kNoMemory), Lib(libstatus::kCompositionNotAllowed)},
      {"a grey record naming more lines than its block", {LIB_COMP_GREY, 40, 30, 8, 1, 200},
       [](LIB_IMAGE& p) { p.nLines = 31; }, nullptr, false, LIB_ROTATE_180, Lib(libstatus::kPlaneRotationFailed),
       Lib(libstatus::kCompositionNotAllowed)},
      {"a binary page wider than the kit's 16 bits", {LIB_COMP_BINARY, 40000, 3, 8, 1, 200}, nullptr, nullptr, false,
       LIB_ROTATE_CW90, Lib(libstatus::kCleanUpFailed), Lib(libstatus::kCleanUpFailed)},
      {"a grey DIB", {LIB_COMP_GREY, 40, 30, 8, 1, 200}, nullptr,
       [](LibraryApi& api) { EXPECT_EQ(api.lbChangeFormat(LIB_FORMAT_DIB), kLibOk); }, false, LIB_ROTATE_CW90,
       Lib(libstatus::kDibNotChunky), Lib(libstatus::kCompositionNotAllowed)},
      {"a binary DIB", {LIB_COMP_BINARY, 64, 30, 8, 1, 200}, nullptr,
       [](LibraryApi& api) { EXPECT_EQ(api.lbChangeFormat(LIB_FORMAT_DIB), kLibOk); }, false, LIB_ROTATE_180,
       Lib(libstatus::kDibNotChunky), Lib(libstatus::kDibNotChunky)},
      {"a compressed page", {LIB_COMP_BINARY, 640, 30, 8, 1, 200}, nullptr,
       [](LibraryApi& api) { EXPECT_EQ(api.lbDoCompress(LIB_COMPRESS_G4), kLibOk); }, false, LIB_ROTATE_CW90,
       Lib(libstatus::kAlreadyCompressed), Lib(libstatus::kAlreadyCompressed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The same page twice: once given back at once, once after the refused steps.
    auto held = [&](bool turn) {
      LIB_IMAGE page = MakePage(c.spec, c.spec.composition == LIB_COMP_GREY ? GreyRamp() : BinaryText());
      if (c.spoil) c.spoil(page);
      EXPECT_EQ(Load(page), kLibOk);
      if (c.prepare) c.prepare(lb);
      if (turn) {
        if (c.no_memory) w32test::FailNthGlobalAlloc(1);
        EXPECT_EQ(lb.lbDoRotate(c.code), c.rotate);
        w32test::FailNthGlobalAlloc(0);
        EXPECT_EQ(lb.lbDoSkew(), c.skew);
      }
      LIB_IMAGE out = Unload();
      std::vector<std::uint8_t> bytes = BlockBytes(out.hImageData);
      bytes.insert(bytes.end(), reinterpret_cast<const std::uint8_t*>(&out.nPixelsPerLine),
                   reinterpret_cast<const std::uint8_t*>(&out.nLines + 1));
      FreePage(out);
      return bytes;
    };
    const std::vector<std::uint8_t> kept = held(false);
    EXPECT_EQ(held(true), kept) << "the page is as it was";
  }
}

// A binary page of rule lines four pixels thick, every 200 lines, with rows of
// word-like strokes between them, turned by `degrees` about its centre.
constexpr int kRulesWidth = 1600, kRulesHeight = 1000, kFirstRule = 100, kRuleGap = 200, kRuleThickness = 4;

bool RulesInk(int x, int y) {
  if (x < 100 || x >= kRulesWidth - 100 || y < 0 || y >= kRulesHeight) return false;
  const int from_rule = (y - kFirstRule) % kRuleGap;
  if (y >= kFirstRule && from_rule < kRuleThickness) return true;
  // Words: strokes 22 lines high in two rows between the rules, with gaps.
  if (y < kFirstRule || !((from_rule >= 70 && from_rule < 92) || (from_rule >= 120 && from_rule < 142))) return false;
  const int word = x / 90, letter = x % 90;
  return letter < 70 && (letter % 12) < 8 && (word * 7 + y / 50) % 5 != 0;
}

LIB_IMAGE SkewedRules(double degrees, std::int32_t polarity, std::int32_t boundary) {
  const double a = degrees * 3.14159265358979323846 / 180, c = std::cos(a), s = std::sin(a);
  const double cx = kRulesWidth / 2.0, cy = kRulesHeight / 2.0;
  return MakePage({LIB_COMP_BINARY, kRulesWidth, kRulesHeight, boundary, polarity, 300}, [=](int x, int y) {
    const double dx = x - cx, dy = y - cy;
    const bool ink = RulesInk(static_cast<int>(std::lround(cx + dx * c + dy * s)),
                              static_cast<int>(std::lround(cy - dx * s + dy * c)));
    // Polarity 1 pages carry paper as 1 bits.
    return Pixel{{static_cast<std::uint8_t>(ink == (polarity == 0) ? 1 : 0), 0, 0}};
  });
}

// The centre line of the rule printed at `rule`, over eight columns from x:
// the mean of the ink rows within 40 lines of where it was printed.
double RuleCentre(const LIB_IMAGE& page, const std::vector<std::uint8_t>& bytes, int x, int rule) {
  const std::uint8_t ink = page.bPolarity == 0 ? 1 : 0;
  double sum = 0;
  int count = 0;
  for (int col = x; col < x + 8; ++col)
    for (int y = std::max(0, rule - 40); y < std::min(page.nLines, rule + 44); ++y)
      if (PagePixel(page, bytes.data(), col, y).v[0] == ink) sum += y, ++count;
  return count ? sum / count : -1000;
}

// The largest difference, over the rules, between a rule's centre near the
// left and near the right end of the page.
double WorstTilt(const LIB_IMAGE& page) {
  const std::vector<std::uint8_t> bytes = BlockBytes(page.hImageData);
  double worst = 0;
  for (int rule = kFirstRule + kRuleGap; rule + kRuleGap < kRulesHeight; rule += kRuleGap)
    worst = std::max(worst, std::fabs(RuleCentre(page, bytes, 300, rule) - RuleCentre(page, bytes, 1300, rule)));
  return worst;
}

TEST_F(Rotation, DeskewLevelsTheRulesOfBinaryPagesAndKeepsTheirGeometry) {
  struct Case {
    double degrees;
    std::int32_t polarity, boundary;
  } cases[] = {{2.0, 1, 8}, {-3.0, 0, 32}, {1.5, 0, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.degrees << " degrees, polarity " << c.polarity);
    LIB_IMAGE page = SkewedRules(c.degrees, c.polarity, c.boundary);
    const LIB_IMAGE before = page;
    // 1000 pixels between the two measuring columns: tan(angle) x 1000 lines of tilt.
    EXPECT_NEAR(WorstTilt(page), std::fabs(std::tan(c.degrees * 3.14159265358979323846 / 180)) * 1000, 3.0);
    ASSERT_EQ(Load(page), kLibOk);
    ASSERT_EQ(lb.lbDoSkew(), kLibOk);
    LIB_IMAGE out = Unload();
    EXPECT_EQ(out.nPixelsPerLine, before.nPixelsPerLine);
    EXPECT_EQ(out.nLines, before.nLines);
    EXPECT_EQ(out.nBytesPerLine, before.nBytesPerLine);
    EXPECT_EQ(out.dwDataSize, before.dwDataSize);
    EXPECT_LT(WorstTilt(out), 3.0) << "the rules are level";
    // The corner the turn brings in is paper.
    const std::vector<std::uint8_t> bytes = BlockBytes(out.hImageData);
    EXPECT_EQ(PagePixel(out, bytes.data(), 0, 0).v[0], c.polarity == 0 ? 0 : 1);
    FreePage(out);
  }
}

TEST_F(Rotation, AStraightPageComesThroughDeskewUnchanged) {
  LIB_IMAGE page = SkewedRules(0.0, 1, 32);
  const std::vector<std::uint8_t> bytes = BlockBytes(page.hImageData);
  ASSERT_EQ(Load(page), kLibOk);
  ASSERT_EQ(lb.lbDoSkew(), kLibOk);
  LIB_IMAGE out = Unload();
  EXPECT_EQ(BlockBytes(out.hImageData), bytes);
  FreePage(out);
}

TEST_F(Rotation, ATurnedPageIsDeskewedInItsNewShape) {
  // The skewed rules page, turned a quarter counter-clockwise by the test;
  // the library turns it back and levels it while the kit holds it.
  LIB_IMAGE wide = SkewedRules(2.5, 1, 8);
  const std::vector<std::uint8_t> wide_bytes = BlockBytes(wide.hImageData);
  LIB_IMAGE page = MakePage({LIB_COMP_BINARY, kRulesHeight, kRulesWidth, 8, 1, 300}, [&](int x, int y) {
    // Pixel (x, y) of the counter-clockwise turn is pixel (W-1-y, x) of the wide page.
    return PagePixel(wide, wide_bytes.data(), kRulesWidth - 1 - y, x);
  });
  FreePage(wide);
  ASSERT_EQ(Load(page), kLibOk);
  ASSERT_EQ(lb.lbDoRotate(LIB_ROTATE_CW90), kLibOk);
  ASSERT_EQ(lb.lbDoSkew(), kLibOk);
  LIB_IMAGE out = Unload();
  ASSERT_EQ(out.nPixelsPerLine, kRulesWidth);
  ASSERT_EQ(out.nLines, kRulesHeight);
  EXPECT_LT(WorstTilt(out), 3.0);
  EXPECT_FALSE(testpages::WritePng(out, "library_turned_and_deskewed_page").empty());
  FreePage(out);
}

}  // namespace
}  // namespace libtest
