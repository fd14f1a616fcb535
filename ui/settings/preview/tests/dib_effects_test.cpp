// The image-effect engine: the edge cases of both the engine and the DIB
// functions as one table, the binary filter rule on small pictures, the tone
// table's paths, aborts through a scripted pump, allocation failures and
// damaged blocks.
#include "preview_fixture.h"

#include "preview/dib_effects.h"

#include <model_names.h>

#include "win32/memory.h"
#include "win32/messages.h"
#include "win32/process.h"
#include "win32/testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace ptest;

namespace {

// A grey 8-bit block from rows of text: '#' black (0), '.' white (255), or
// the value of each row vector.
void* Picture(const std::vector<std::string>& rows) {
  // The first row sets the width, so the list must not be empty and no later row may be shorter.
  // Any character other than '#' becomes 255.
  return MakeDib(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), 8,
                 [&](int x, int y) { return rows[y][x] == '#' ? 0u : 255u; });
}

// Turns a block back into the text form that Picture takes, so a result can be compared row by
// row. A value other than 0 and 255 reads as '?', which lets a test see that a grey picture was
// left alone.
std::vector<std::string> Rows(const void* d) {
  std::vector<std::string> out;
  for (int y = 0; y < Height(d); ++y) {
    std::string row;
    for (int x = 0; x < Width(d); ++x) {
      const std::uint32_t v = Pixel(d, x, y);
      row += v == 0 ? '#' : v == 255 ? '.' : '?';
    }
    out.push_back(row);
  }
  return out;
}

// Joins one engine to a counting pump, a list of abort texts, a model name and preview parameters,
// all created anew for each test. The members are public because the edge cases are free functions
// that reach into the fixture from outside.
class EffectsTest : public PreviewTest {
 public:
  void SetUp() override {
    PreviewTest::SetUp();
    e.pump = &pump;
    // Each notice is kept in order, so a test can check both the text and that it came exactly
    // once.
    e.abortNotice = [this](const char* text) { aborts.push_back(text); };
    // The name is read through the fixture at the time of the call, so a test may change model
    // after SetUp and before MakeToneTable.
    e.modelName = [this] { return model; };
    e.params = &params;
  }
  // Brightness and contrast enabled at 0, gamma disabled.
  static void Neutral(PreviewParams& p) {
    // Value 0 with the switch on is the neutral setting; switching both off is not, since the
    // general table then becomes i * 253 / 255 and 255 comes out as 253.
    p.brightness = p.contrast = 0;
    p.brightnessEnabled = p.contrastEnabled = 1;
    p.gammaEnabled = 0;
  }
  PreviewParams params;
  TDIBEffects e;
  // Declared after e because it is built from a reference to it; members are initialised in the
  // order of declaration.
  ScriptedPump pump{e};
  std::vector<std::string> aborts;
  // This default takes the general tone path, where neutral settings give the identity; the
  // special model gives i - 1 instead.
  std::string model = "KSD-1100";
};

// ---- The edge cases, one table ----

struct EdgeCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  // The second argument is the fixture's own engine, already wired to its pump, parameters and
  // model.
  void (*run)(EffectsTest& t, TDIBEffects& e);
};

void ThresholdLevels(EffectsTest&, TDIBEffects& e) {
  struct Case {
    int value, t;
  };
  // The settings run from -100 to 100 and the levels from 1 to 255. Level 0 never appears here, so
  // a pixel of 0 is black even at the lowest setting.
  for (const Case c : {Case{0, 128}, Case{-100, 1}, Case{100, 255}}) {
    EXPECT_EQ(SettingLevel(c.value), c.t);
    // Four pixels around the level: 127, 128, 129, 130 for level 128. At level 255 the last two
    // would be 256 and 257 and are held at 255, so the row is 254, 255, 255, 255.
    void* d = MakeDib(4, 1, 8, [&](int x, int) { return static_cast<std::uint32_t>(std::clamp(c.t - 1 + x, 0, 255)); });
    ASSERT_TRUE(e.effectTHR(d, true, c.value, e.ticket));
    // Pixels t - 1, t, t + 1, t + 2: below t black, from t on white.
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(Pixel(d, x, 0), std::clamp(c.t - 1 + x, 0, 255) < c.t ? 0u : 255u) << c.value << " pixel " << x;
    TDIBfuncs::FreeDib(d);
  }
  void* d = MakeDib(2, 1, 8, [](int x, int) { return x ? 127u : 128u; });
  ASSERT_TRUE(e.effectTHR(d, true, 0, e.ticket));
  EXPECT_EQ(Pixel(d, 0, 0), 255u);
  EXPECT_EQ(Pixel(d, 1, 0), 0u);
  ASSERT_TRUE(e.effectTHR(d, false, 100, e.ticket)) << "disabled: completed, unchanged";
  EXPECT_EQ(Pixel(d, 0, 0), 255u);
  TDIBfuncs::FreeDib(d);
}

void PureRedIsGrey102(EffectsTest& t, TDIBEffects& e) {
  EffectsTest::Neutral(t.params);
  // Pure red must come out as 102, which is 0.4 * 255; the neutral tone settings keep the table
  // from shifting that value. Three pixels a row also make both depths pad their rows: 9 bytes to
  // 12 at 24 bits, 3 to 4 at 8 bits.
  void* red = MakeDib(3, 2, 24, [](int, int) { return 0xFF0000u; });
  void* g = e.effectGray(red);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(Bits(g), 8);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(Pixel(g, x, y), 102u);
  // The grey ramp as colour table.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(static_cast<std::uint8_t*>(g)[40 + 4 * i + 1], i);
  TDIBfuncs::FreeDib(g);
  TDIBfuncs::FreeDib(red);
}

void TwoByTwoDither(EffectsTest&, TDIBEffects& e) {
  void* d = MakeDib(2, 2, 8, [](int, int) { return 100u; });
  // The text holds the pattern's width, its height and then the thresholds row by row. A pixel
  // turns white only above its threshold, so a flat 100 passes 64 at the top left and fails 128,
  // 192 and 255.
  ASSERT_TRUE(e.dither(d, 1, "2,2,64,128,192,255", false, e.ticket));
  EXPECT_EQ(Pixel(d, 0, 0), 255u);
  EXPECT_EQ(Pixel(d, 1, 0), 0u);
  EXPECT_EQ(Pixel(d, 0, 1), 0u);
  EXPECT_EQ(Pixel(d, 1, 1), 0u);
  TDIBfuncs::FreeDib(d);
}

void ThreeByThreeEdgeExtraction(EffectsTest&, TDIBEffects& e) {
  // Black reads as 1 and a result of 1 is written black (docs/architecture.md):
  // a black 3 x 3 square keeps its border and loses its centre; a white one
  // turns black, since no pixel has eight black neighbours.
  void* black = Picture({"###", "###", "###"});
  // What lies outside the picture counts as white: a corner has three black neighbours and a side
  // pixel five, so the border stays black, while the centre has all eight and turns white.
  void* out = e.effectBinFilter(black, true, 1, e.ticket);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Rows(out), (std::vector<std::string>{"###", "#.#", "###"}));
  TDIBfuncs::FreeDib(out);
  void* white = Picture({"...", "...", "..."});
  out = e.effectBinFilter(white, true, 1, e.ticket);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Rows(out), (std::vector<std::string>{"###", "###", "###"}));
  TDIBfuncs::FreeDib(out);
  TDIBfuncs::FreeDib(black);
  TDIBfuncs::FreeDib(white);
}

void Xr880ToneWithoutGamma(EffectsTest& t, TDIBEffects& e) {
  // The suffix shows that the special path is also taken when more text follows the model's name.
  t.model = std::string(models::kXr880) + "(B)";
  EffectsTest::Neutral(t.params);
  e.MakeToneTable();
  EXPECT_EQ(e.toneTable[0], 0);
  // The index is scaled by 255 / 256 and truncated: 1 gives 0.99 and so 0, 128 gives 127.5 and so
  // 127, 255 gives 254. Entry 0 is checked apart because it stays 0 and does not become -1.
  for (int i = 1; i < 256; ++i) ASSERT_EQ(e.toneTable[i], i - 1) << i;
}

void TenColumnsIntoFiveBins(EffectsTest&, TDIBEffects& e) {
  void* src = MakeDib(10, 1, 24, [](int x, int) { return static_cast<std::uint32_t>(10 * (x + 1)); });
  void* dst = e.AllocDib(5, 1, 24);
  ASSERT_TRUE(e.ResizeAverage(dst, src));
  // Columns 0-2, 3-4, 5-6, 7-8 and 9 (blue channel 10, 20, ... 100).
  const std::uint32_t want[] = {20, 45, 65, 85, 100};
  // Each bin is the plain mean of its columns: (10 + 20 + 30) / 3 = 20, (40 + 50) / 2 = 45, and
  // the last bin holds column 9 alone, hence 100. The bins are uneven although 10 divides by 5.
  for (int x = 0; x < 5; ++x) EXPECT_EQ(Pixel(dst, x, 0), want[x]) << x;
  TDIBfuncs::FreeDib(dst);
  TDIBfuncs::FreeDib(src);
}

void LineFromMinusTwoAndFromNothing(EffectsTest&, TDIBEffects& e) {
  void* d = MakeDib(3, 1, 24, [](int x, int) { return static_cast<std::uint32_t>(0x112233 + x); });
  // Columns -2 to 2, both ends included, are five pixels of three bytes. Column 0 is the third of
  // them and so begins at byte 6, with its blue byte 0x33 first.
  BYTE buffer[15] = {};
  ASSERT_TRUE(e.GetLine24(d, 0, -2, 2, buffer));
  EXPECT_EQ(buffer[6], 0x33) << "the first pixel copied at offset 6";
  EXPECT_EQ(buffer[5], 0);
  BYTE white[15] = {};
  // A missing image is reported as false, yet the whole line is still filled with white, so a
  // caller that goes on has defined pixels.
  EXPECT_FALSE(e.GetLine24(nullptr, 0, 0, 4, white));
  for (BYTE b : white) EXPECT_EQ(b, 255);
  TDIBfuncs::FreeDib(d);
}

void PaletteSizes(EffectsTest&, TDIBEffects&) {
  Header h;
  h.bits = 8;
  h.clrUsed = 16;
  std::vector<std::uint8_t> b = HeaderBytes(h);
  void* d = RawBlock(b);
  // The colours the header says are used decide the size, not the 256 that 8 bits allow: 16
  // entries of 4 bytes are 64.
  EXPECT_EQ(TDIBfuncs::GetPaletteSize(d), 64u);
  TDIBfuncs::FreeDib(d);
  h.bits = 16;
  h.clrUsed = 0;
  d = RawBlock(HeaderBytes(h));
  // With no colours declared, a 16-bit block still has 12 bytes between header and pixels, three
  // entries of 4 bytes.
  EXPECT_EQ(TDIBfuncs::GetPaletteSize(d), 12u);
  TDIBfuncs::FreeDib(d);
}

void ViewOf400By200(EffectsTest&, TDIBEffects& e) {
  void* d = e.AllocDib(400, 200, 24);
  // The view keeps the proportions and fits inside the box: the width needs 400 / 100 = 4, the
  // height only 2, so the larger factor rules and 200 becomes 50.
  void* v = e.MakeViewDib(d, nullptr, 100, 100);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(Width(v), 100);
  EXPECT_EQ(Height(v), 50);
  TDIBfuncs::FreeDib(v);
  TDIBfuncs::FreeDib(d);
}

void CopyAreaPastTheRightEdge(EffectsTest&, TDIBEffects& e) {
  void* src = e.AllocDib(10, 10, 8);
  void* dst = e.AllocDib(10, 10, 8);
  // Columns 6 to 10 would be needed and the last one is 9, so the copy is refused and not cut
  // short. Starting at 5 the area ends exactly on the edge, which is allowed.
  EXPECT_FALSE(e.CopyArea(src, dst, 6, 0, 5, 5));
  EXPECT_TRUE(e.CopyArea(src, dst, 5, 0, 5, 5));
  TDIBfuncs::FreeDib(src);
  TDIBfuncs::FreeDib(dst);
}

void LeftColumnSeesNothingWest(EffectsTest&, TDIBEffects& e) {
  // A black column at x = 1 of a 3-wide picture: the bold pass makes x = 0
  // black through E alone, and x = 2 through W alone; nothing wraps.
  void* d = Picture({"...", ".#.", "..."});
  // Bolding looks at the eight neighbours and not at the pixel itself: the lone black dot has no
  // black neighbour and turns white, while the ring around it turns black.
  void* out = e.effectBinFilter(d, true, 2, e.ticket);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Rows(out), (std::vector<std::string>{"###", "#.#", "###"}));
  TDIBfuncs::FreeDib(out);
  TDIBfuncs::FreeDib(d);
}

// Adds the table's parameter to the fixture, so each case runs with its own engine and parameters,
// and nothing set by one case reaches the next.
class EdgeCases : public EffectsTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(EdgeCases, Hold) {
  // A failed ASSERT inside a case leaves only that case's function, so the check of the abort
  // texts below still runs.
  GetParam().run(*this, e);
  EXPECT_TRUE(aborts.empty());
}

// A case runs only when it is listed here; its function alone does nothing. The last argument
// names each test after its case instead of by a number.
INSTANTIATE_TEST_SUITE_P(
    Preview, EdgeCases,
    ::testing::Values(EdgeCase{"ThresholdLevels", ThresholdLevels}, EdgeCase{"PureRedIsGrey102", PureRedIsGrey102},
                      EdgeCase{"TwoByTwoDither", TwoByTwoDither},
                      EdgeCase{"ThreeByThreeEdgeExtraction", ThreeByThreeEdgeExtraction},
                      EdgeCase{"Xr880ToneWithoutGamma", Xr880ToneWithoutGamma},
                      EdgeCase{"TenColumnsIntoFiveBins", TenColumnsIntoFiveBins},
                      EdgeCase{"LineFromMinusTwoAndFromNothing", LineFromMinusTwoAndFromNothing},
                      EdgeCase{"PaletteSizes", PaletteSizes}, EdgeCase{"ViewOf400By200", ViewOf400By200},
                      EdgeCase{"CopyAreaPastTheRightEdge", CopyAreaPastTheRightEdge},
                      EdgeCase{"LeftColumnSeesNothingWest", LeftColumnSeesNothingWest}),
    [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

// ---- The binary filters on a small text ----

TEST_F(EffectsTest, BinaryFiltersOnALetter) {
  const std::vector<std::string> letter = {
      ".......", ".#####.", "...#...", "...#...", "...#...", "..##...", ".......",
  };
  void* d = Picture(letter);
  struct Case {
    int kind;
    std::vector<std::string> want;
  };
  // The kinds are bits: 1 edge extraction, 2 bolding, 4 smoothing. Edge extraction blackens the
  // whole picture because no pixel of this thin letter has eight black neighbours.
  const Case cases[] = {
      // Bolding: black wherever a neighbour is black.
      {2, {"#######", "#######", "#######", "..###..", ".####..", ".####..", ".####.."}},
      // Edge extraction: black wherever a neighbour is white.
      {1, {"#######", "#######", "#######", "#######", "#######", "#######", "#######"}},
      // Smoothing: the one-pixel spur at the foot's left goes, and so does
      // the bar's left end (pattern P's second term: black only to the east);
      // its right end stays (the fourth term wants a black SW or NW).
      {4, {".......", "..####.", "...#...", "...#...", "...#...", "...#...", "......."}},
      {8, {}},
      {0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind);
    void* out = e.effectBinFilter(d, true, c.kind, e.ticket);
    // An empty picture stands for an expected null: 8 has none of the three filter bits and 0 has
    // no bit at all. The caller must then go on with its own image, as no copy is made.
    if (c.want.empty()) {
      EXPECT_EQ(out, nullptr) << "no filter";
      continue;
    }
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Rows(out), c.want);
    TDIBfuncs::FreeDib(out);
  }
  EXPECT_EQ(e.effectBinFilter(d, false, 2, e.ticket), nullptr) << "disabled";
  EXPECT_EQ(Rows(d), letter) << "the input is the caller's";
  TDIBfuncs::FreeDib(d);
}

TEST_F(EffectsTest, SmoothingRunsBeforeTheOtherKinds) {
  void* d = Picture({".....", ".###.", ".###.", ".###.", "....."});
  void* smooth = e.effectBinFilter(d, true, 4, e.ticket);
  // 4 | 2 asks for both passes in one call. The result must match bolding applied by hand to the
  // smoothed block, which fixes the order of the passes.
  void* both = e.effectBinFilter(d, true, 4 | 2, e.ticket);
  void* bold = e.effectBinFilter(smooth, true, 2, e.ticket);
  ASSERT_TRUE(smooth && both && bold);
  EXPECT_EQ(Rows(both), Rows(bold));
  for (void* p : {d, smooth, both, bold}) TDIBfuncs::FreeDib(p);
}

// ---- Tone table ----

TEST_F(EffectsTest, ToneTableGeneralStretch) {
  std::int32_t t[256];
  // The settings are, in order, brightness, contrast, their two switches, the gamma switch, the
  // gamma item and the gamma text. Any model name but the special one leads to this general path.
  BuildToneTable("any", ToneSettings{0, 0, true, true, false, 0, nullptr}, t);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], i);
  BuildToneTable("any", ToneSettings{}, t);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], i * 253 / 255) << "both disabled: 127";
  // A gamma curve: the first number is skipped.
  std::string curve = "99";
  // The text becomes 99,255,254 and so on down to 0: one leading number and 256 entries, so entry
  // i is 255 - i.
  for (int i = 0; i < 256; ++i) {
    curve += ',';
    curve += std::to_string(255 - i);
  }
  BuildToneTable("any", ToneSettings{0, 0, true, true, true, 3, curve.c_str()}, t);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], 255 - i) << i;
  // The same through the preview parameters; a disabled gamma ignores its text.
  Neutral(params);
  params.gammaText = std::make_unique<std::string>(curve);
  params.gammaEnabled = 1;
  // The table is built from the parameters only when asked, so each change to them needs a new
  // call before the table is read.
  e.MakeToneTable();
  for (int i = 0; i < 256; ++i) ASSERT_EQ(e.toneTable[i], 255 - i) << i;
  params.gammaEnabled = 0;
  e.MakeToneTable();
  for (int i = 0; i < 256; ++i) ASSERT_EQ(e.toneTable[i], i) << i;
  // A short curve: the missing entries are the identity.
  BuildToneTable("any", ToneSettings{0, 0, true, true, true, 3, "1,10,,20,30"}, t);
  // The leading 1 is skipped and the empty field between the two commas takes no place, so 20 is
  // entry 1 and not entry 2. From entry 3 on the identity fills the table.
  EXPECT_EQ(t[0], 10);
  EXPECT_EQ(t[1], 20);
  EXPECT_EQ(t[2], 30);
  for (int i = 3; i < 256; ++i) ASSERT_EQ(t[i], i);
  // Empty texts, and a text of the skipped number alone: the identity.
  for (const char* text : {"", ",,,", "7", static_cast<const char*>(nullptr)}) {
    BuildToneTable("any", ToneSettings{0, 0, true, true, true, 3, text}, t);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], i) << (text ? text : "null");
  }
  // Brightness moves the curve; values stay within 0 .. 255.
  BuildToneTable("any", ToneSettings{100, 100, true, true, false, 0, nullptr}, t);
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(t[i] >= 0 && t[i] <= 255);
  // Settings near the limits of 32 bits, and a curve holding the largest and the smallest int: the
  // entries must still land within 0 .. 255.
  BuildToneTable("any", ToneSettings{-2000000000, 2000000000, true, true, true, 0, "0,2147483647,-2147483648"}, t);
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(t[i] >= 0 && t[i] <= 255);
}

TEST_F(EffectsTest, ToneTablePivotOfTheOneModel) {
  std::int32_t t[256];
  // The pivot g by gamma item; with C = B = 128 the table is the curve at j.
  struct Case {
    bool gamma;
    int item;
  };
  for (const Case c : {Case{false, 0}, Case{true, 0}, Case{true, 1}, Case{true, 2}, Case{true, 3}, Case{true, 4},
                       Case{true, 9}}) {
    // At contrast 0 the factor is (128 + 128) / 256 = 1, so the distance from the pivot is
    // unchanged and the pivot cancels out. That is why the gamma items all give the same table.
    BuildToneTable(models::kXr880, ToneSettings{0, 0, true, true, c.gamma, c.item, nullptr}, t);
    for (int i = 1; i < 256; ++i) ASSERT_EQ(t[i], i - 1) << "identity at C = B = 128, any pivot";
  }
  // Contrast 100 (C = 255) doubles the distance from the pivot, roughly.
  for (const Case c : {Case{false, 0}, Case{true, 0}, Case{true, 1}, Case{true, 2}, Case{true, 3}, Case{true, 7}}) {
    // The pivot is 212 for item 1, 189 for items 0 and 2, and 100 for other items or with gamma
    // off.
    const int g = !c.gamma ? 100 : c.item == 1 ? 212 : c.item == 0 || c.item == 2 ? 189 : 100;
    BuildToneTable(models::kXr880, ToneSettings{0, 100, true, true, c.gamma, c.item, nullptr}, t);
    for (int i = 0; i < 256; ++i) {
      const int j = i * 255 / 256;
      // The factor is 383 / 256, about 1.5. For i = 200 and pivot 100: j = 199, 99 * 383 / 256 =
      // 148.1, plus 100 is 248.1, so the entry is 248. For i = 0 the value falls below 0 and is
      // held at 0.
      const double v = std::trunc((j - g) * (255.0 + 128.0) / 256.0 + g);
      ASSERT_EQ(t[i], static_cast<int>(std::clamp(v, 0.0, 255.0))) << "item " << c.item << " i " << i;
    }
  }
  // A short curve on this path reads only its own entries.
  BuildToneTable(models::kXr880, ToneSettings{0, 0, true, true, true, 3, "5,0,255"}, t);
  // The 5 is skipped, which leaves the entries 0 and 255. The index is i * (n - 1) / 256, below 1
  // for i up to 255, so the second entry is never reached.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], 0) << "n = 2: j = trunc(i / 256) = 0";
}

// ---- Dither and error diffusion ----

TEST_F(EffectsTest, DitherPatternsAndTheirFaults) {
  struct Case {
    const char* pattern;
    bool inverse, done;
    std::vector<std::string> want;  // for a flat 100
  };
  // With 3,1,50,100,150 the pattern is three wide and one high, so column 3 starts again at 50. A
  // pixel equal to its threshold is black: 100 against 50, 100, 150, 50 gives white, black, black,
  // white. Inversion swaps the two results.
  const Case cases[] = {
      {"2,2,64,128,192,255", true, true, {"#.#.", "...."}},
      {"3,1,50,100,150", false, true, {".##.", ".##."}},
      {"1,2,200", false, true, {"####", "...."}},  // the missing threshold is 0
      {"0,2,1,2", false, false, {}},
      {"2,0,1,2", false, false, {}},
      {"-1,-1", false, false, {}},
      {"5", false, false, {}},
      {"", false, false, {}},
      {"70000,70000,1", false, false, {}},  // the product overflows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    void* d = MakeDib(4, 2, 8, [](int, int) { return 100u; });
    // A size that is missing, zero, negative or too large is refused before any pixel is written;
    // the flat 100 then still reads as '?'.
    EXPECT_EQ(e.dither(d, 1, c.pattern, c.inverse, e.ticket), c.done);
    if (c.done)
      EXPECT_EQ(Rows(d), c.want);
    else
      EXPECT_EQ(Rows(d), (std::vector<std::string>{"????", "????"})) << "unchanged";
    TDIBfuncs::FreeDib(d);
  }
  void* d = MakeDib(2, 2, 8, [](int, int) { return 100u; });
  EXPECT_FALSE(e.dither(d, 0, "2,2,1,1,1,1", false, e.ticket)) << "flag not 1";
  EXPECT_FALSE(e.dither(d, 1, nullptr, false, e.ticket));
  TDIBfuncs::FreeDib(d);
}

TEST_F(EffectsTest, ErrorDiffusionKeepsTheMeanGrey) {
  for (std::uint32_t grey : {0u, 64u, 128u, 200u, 255u}) {
    void* d = MakeDib(64, 64, 8, [&](int, int) { return grey; });
    ASSERT_TRUE(e.ft(d, e.ticket));
    int white = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const std::uint32_t v = Pixel(d, x, y);
        ASSERT_TRUE(v == 0 || v == 255);
        white += v == 255;
      }
    // The share of white pixels must match the grey: for 64 that is 64 / 255 of 4096, about 1028
    // pixels, give or take 123.
    EXPECT_NEAR(white / 4096.0, grey / 255.0, 0.03) << grey;
    TDIBfuncs::FreeDib(d);
  }
}

// ---- Inversion, sharpening, NewDib, CopyArea ----

TEST_F(EffectsTest, InverseSharpenNewDibAndCopyArea) {
  void* d = MakeDib(3, 1, 8, [](int x, int) { return static_cast<std::uint32_t>(x * 100); });
  // Inversion takes no ticket and returns nothing, unlike the threshold: 0, 100, 200 become 255,
  // 155, 55 in place.
  e.effectInverse(d);
  EXPECT_EQ(Pixel(d, 0, 0), 255u);
  EXPECT_EQ(Pixel(d, 2, 0), 55u);
  TDIBfuncs::FreeDib(d);

  // A flat picture stays flat (the weights are normalised at the edges);
  // a single bright pixel is raised and its neighbours lowered.
  void* flat = MakeDib(5, 4, 24, [](int, int) { return 0x405060u; });
  void* s = e.effectSharpen(flat);
  ASSERT_NE(s, nullptr);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(Pixel(s, x, y), 0x405060u);
  TDIBfuncs::FreeDib(s);
  TDIBfuncs::FreeDib(flat);
  void* dot = MakeDib(5, 3, 24, [](int x, int y) { return x == 2 && y == 1 ? 0x808080u : 0x404040u; });
  s = e.effectSharpen(dot);
  ASSERT_NE(s, nullptr);
  // The centre weighs 22 and its neighbours together 18, so the divisor is 4: (22 * 128 - 18 * 64)
  // / 4 = 416, held at 255 in each channel.
  EXPECT_EQ(Pixel(s, 2, 1), 0xFFFFFFu & (std::min(255, (22 * 128 - 18 * 64) / 4) * 0x010101u));
  // One column from the left edge a neighbour of weight 1 falls outside, so its weight leaves the
  // divisor too, which becomes 5. The sum is 192 and 192 / 5 gives 38, darker than the surrounding
  // 64.
  EXPECT_EQ(Pixel(s, 1, 1) & 255, static_cast<std::uint32_t>(std::clamp((22 * 64 - 2 * 128 - 64 - 2 * 64 - 6 * 64 - 6 * 64) / (22 - 6 - 6 - 2 - 2 - 1), 0, 255)));
  TDIBfuncs::FreeDib(s);
  TDIBfuncs::FreeDib(dot);

  void* n = e.NewDib(5, 3, 8, 100, 100);
  ASSERT_NE(n, nullptr);
  const std::vector<std::uint8_t> b = Bytes(n);
  // 40 bytes of header, 256 colours of 4 bytes, and three rows of 5 pixels padded to 8 bytes,
  // which makes 24.
  EXPECT_EQ(b.size(), 40u + 1024 + 24);
  EXPECT_EQ(b[20], 24) << "biSizeImage";
  for (std::size_t i = 24; i < b.size(); ++i) ASSERT_EQ(b[i], 0) << i;
  TDIBfuncs::FreeDib(n);
  // 65536 + 8 would look like 8 if the depth were cut to the header's 16-bit field, so it must be
  // tested before it is stored.
  for (auto [w, h, bits] : {std::tuple{0, 3, 8}, {3, 0, 8}, {3, 3, 16}, {3, 3, 65536 + 8}})
    EXPECT_EQ(e.NewDib(w, h, bits, 0, 0), nullptr);

  // CopyArea: the rectangle's top row becomes the target's top row.
  void* src = MakeDib(6, 5, 24, [](int x, int y) { return static_cast<std::uint32_t>(y * 16 + x); });
  void* dst = e.AllocDib(3, 2, 24);
  // The area starts at column 2 of row 1, so the target's first pixel is 1 * 16 + 2 = 18.
  ASSERT_TRUE(e.CopyArea(src, dst, 2, 1, 3, 2));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(Pixel(dst, x, y), static_cast<std::uint32_t>((y + 1) * 16 + x + 2));
  void* grey = e.AllocDib(3, 2, 8);
  EXPECT_FALSE(e.CopyArea(src, grey, 0, 0, 3, 2)) << "depths differ";
  EXPECT_FALSE(e.CopyArea(src, dst, 0, 4, 3, 2)) << "past the bottom";
  EXPECT_FALSE(e.CopyArea(src, dst, 0, 0, 4, 2)) << "wider than the target";
  EXPECT_FALSE(e.CopyArea(src, dst, -1, 0, 3, 2));
  for (void* p : {src, dst, grey}) TDIBfuncs::FreeDib(p);
}

// ---- Pump and aborts ----

struct Abortable {
  const char* name;
  const char* text;
  int rowsPerPass;  // pump calls per image row (two passes: 2)
  // The ticket is passed in by value, so the effect keeps the number of its own run while the pump
  // moves the engine's ticket on.
  std::function<bool(TDIBEffects&, void*, std::uint32_t)> run;  // completed?
};

std::vector<Abortable> AbortableEffects() {
  auto filter = [](int kind) {
    return [kind](TDIBEffects& e, void* d, std::uint32_t t) {
      void* out = e.effectBinFilter(d, true, kind, t);
      // After an abort this is null and is still handed to FreeDib; below, only the pointer's
      // value is compared.
      TDIBfuncs::FreeDib(out);
      return out != nullptr;
    };
  };
  return {
      {"threshold", "effectTHR abort", 1, [](TDIBEffects& e, void* d, std::uint32_t t) { return e.effectTHR(d, true, 0, t); }},
      {"smoothing", "effectBinFilter abort(1)", 1, filter(4)},
      {"edge", "effectBinFilter abort(2)", 1, filter(1)},
      {"bold", "effectBinFilter abort(3)", 1, filter(2)},
      {"smoothing then edge", "effectBinFilter abort(1)", 2, filter(5)},
      {"dither", "dither() is abort", 1,
       [](TDIBEffects& e, void* d, std::uint32_t t) { return e.dither(d, 1, "2,2,1,2,3,4", false, t); }},
      {"ft", "ft() is abort", 1, [](TDIBEffects& e, void* d, std::uint32_t t) { return e.ft(d, t); }},
  };
}

TEST_F(EffectsTest, ANewerRunStopsEachAbortableEffectWithItsText) {
  constexpr int kRows = 6;
  for (const Abortable& a : AbortableEffects()) {
    // The newer run begins at the first, third and fifth of six rows, so there is still a row left
    // for the effect to give up in.
    for (int k : {1, 3, kRows - 1}) {
      SCOPED_TRACE(testing::Message() << a.name << ", newer run at row " << k);
      aborts.clear();
      ScriptedPump scripted(e, k);
      // The engine only borrows this local pump, so each round must set its own before it runs an
      // effect.
      e.pump = &scripted;
      void* d = MakeDib(5, kRows, 8, [](int x, int y) { return static_cast<std::uint32_t>(x * 40 + y * 7); });
      const std::size_t live = w32test::GlobalLiveCount();
      EXPECT_FALSE(a.run(e, d, e.ticket));
      EXPECT_EQ(aborts, std::vector<std::string>{a.text});
      EXPECT_EQ(scripted.calls, k) << "stopped at the next pixel";
      // The effect itself must free any block it had made before it stopped; the caller gets
      // nothing to free.
      EXPECT_EQ(w32test::GlobalLiveCount(), live);
      TDIBfuncs::FreeDib(d);
    }
  }
  // The second pass of a two-pass filter stops with its own text.
  aborts.clear();
  // The first pass uses six pump calls, so the eighth falls in the second row of the second pass.
  // Kind 5 is smoothing then edge extraction, hence the text with (2).
  ScriptedPump late(e, kRows + 2);
  e.pump = &late;
  void* d = MakeDib(5, kRows, 8, [](int x, int) { return x ? 0u : 255u; });
  void* out = e.effectBinFilter(d, true, 5, e.ticket);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(aborts, std::vector<std::string>{"effectBinFilter abort(2)"});
  TDIBfuncs::FreeDib(d);
}

TEST_F(EffectsTest, TheProgramsEngineStartsAtRestAndPumpsTheMessageLayer) {
  // One engine is shared by the whole program, so the zeros below hold only while no earlier test
  // in the same process has started a run on it.
  TDIBEffects& engine = PreviewEffects();
  EXPECT_EQ(&engine, &PreviewEffects());
  EXPECT_EQ(engine.ticket, 0u);
  EXPECT_EQ(engine.pumpHold, 0);
  // A message posted to this thread is taken from the queue by a row's pump.
  PostThreadMessageA(GetCurrentThreadId(), WM_USER + 7, 0, 0);
  void* d = MakeDib(2, 1, 8, [](int, int) { return 0u; });
  // The image is one row high, so a single pump call has to take the message out of the queue.
  engine.effectInverse(d);
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) << "the queue was emptied";
  TDIBfuncs::FreeDib(d);
}

TEST_F(EffectsTest, ThePumpRunsOncePerRowAndNeverWhileHeld) {
  constexpr int kRows = 7;
  void* grey = MakeDib(4, kRows, 8, [](int x, int y) { return static_cast<std::uint32_t>(x * 60 + y); });
  void* rgb = MakeDib(4, kRows, 24, [](int x, int y) { return static_cast<std::uint32_t>(x * 0x102030 + y); });
  struct Run {
    const char* name;
    int calls;
    std::function<void()> run;
  };
  // The runs share their images and change the grey one in place; that does no harm, since only
  // the pump calls are counted. Filter 5 makes two passes and so counts 14 for 7 rows.
  const std::vector<Run> runs = {
      {"gray", kRows, [&] { TDIBfuncs::FreeDib(e.effectGray(rgb)); }},
      {"sharpen", kRows, [&] { TDIBfuncs::FreeDib(e.effectSharpen(rgb)); }},
      {"inverse", kRows, [&] { e.effectInverse(grey); }},
      {"threshold", kRows, [&] { EXPECT_TRUE(e.effectTHR(grey, true, 10, e.ticket)); }},
      {"filter 5", 2 * kRows, [&] { TDIBfuncs::FreeDib(e.effectBinFilter(grey, true, 5, e.ticket)); }},
      {"dither", kRows, [&] { EXPECT_TRUE(e.dither(grey, 1, "1,1,128", false, e.ticket)); }},
      {"ft", kRows, [&] { EXPECT_TRUE(e.ft(grey, e.ticket)); }},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.name);
    pump.calls = 0;
    r.run();
    EXPECT_EQ(pump.calls, r.calls);
    pump.calls = 0;
    // Each hold needs its release, or the pump would stay silent for the runs that follow; the
    // count is checked to be 0 at the end.
    e.HoldPump();
    r.run();
    e.ReleasePump();
    EXPECT_EQ(pump.calls, 0) << "held";
  }
  EXPECT_EQ(e.pumpHold, 0);
  EXPECT_TRUE(aborts.empty());
  TDIBfuncs::FreeDib(grey);
  TDIBfuncs::FreeDib(rgb);
}

TEST_F(EffectsTest, EveryFailedAllocationGivesNothingAndLeaksNothing) {
  void* grey = MakeDib(6, 5, 8, [](int x, int y) { return x * y % 2 ? 0u : 255u; });
  void* rgb = MakeDib(6, 5, 24, [](int x, int y) { return static_cast<std::uint32_t>(x * 0x30405 + y); });
  struct Op {
    const char* name;
    std::function<bool()> run;  // something made or done
  };
  const Op ops[] = {
      {"gray", [&] { void* p = e.effectGray(rgb); TDIBfuncs::FreeDib(p); return p != nullptr; }},
      {"sharpen", [&] { void* p = e.effectSharpen(rgb); TDIBfuncs::FreeDib(p); return p != nullptr; }},
      {"filter 5", [&] { void* p = e.effectBinFilter(grey, true, 5, e.ticket); TDIBfuncs::FreeDib(p); return p != nullptr; }},
      {"filter 4", [&] { void* p = e.effectBinFilter(grey, true, 4, e.ticket); TDIBfuncs::FreeDib(p); return p != nullptr; }},
      {"NewDib", [&] { void* p = e.NewDib(3, 3, 1, 0, 0); TDIBfuncs::FreeDib(p); return p != nullptr; }},
      {"ft", [&] {
         void* copy = RawBlock(Bytes(grey));
         const bool done = e.ft(copy, e.ticket);
         // ft works in place, so the copy is compared with its source before it is freed: a failed
         // run must not leave a half-finished picture.
         const bool same = Bytes(copy) == Bytes(grey);
         TDIBfuncs::FreeDib(copy);
         EXPECT_TRUE(done || same) << "a failed ft leaves the image unchanged";
         return done;
       }},
  };
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    // Fails the first allocation, then the second, and so on, until the operation needs fewer than
    // n and succeeds. The limit of 10 ends the loop if it never does.
    for (unsigned n = 1;; ++n) {
      const std::size_t live = w32test::GlobalLiveCount();
      // The ft case makes its own copy first: fail the allocations after it.
      w32test::FailNthGlobalAlloc(std::string(op.name) == "ft" ? n + 1 : n);
      const bool made = op.run();
      // Switches the failure off again, so that an allocation that was not reached does not fail
      // in later code.
      w32test::FailNthGlobalAlloc(0);
      EXPECT_EQ(w32test::GlobalLiveCount(), live) << "allocation " << n;
      if (made) break;
      ASSERT_LT(n, 10u);
    }
  }
  TDIBfuncs::FreeDib(grey);
  TDIBfuncs::FreeDib(rgb);
}

TEST_F(EffectsTest, DamagedBlocksGiveNothing) {
  Header h;
  h.width = 4;
  h.height = 4;
  h.bits = 8;
  // This is the damage: 8 bits allow at most 256 colours.
  h.clrUsed = 300;
  std::vector<std::uint8_t> bytes = HeaderBytes(h);
  // The block is made long enough even for 300 colours of 4 bytes and the 16 pixels, so the
  // refusal has to come from the header's count and not from a short block.
  bytes.resize(bytes.size() + 1024 + 16 + 1200, 0x33);
  void* d = RawBlock(bytes);
  void* rgb = e.AllocDib(4, 4, 24);
  EXPECT_EQ(e.effectGray(d), nullptr);
  EXPECT_FALSE(e.effectTHR(d, true, 0, e.ticket));
  EXPECT_EQ(e.effectBinFilter(d, true, 1, e.ticket), nullptr);
  EXPECT_FALSE(e.dither(d, 1, "1,1,5", false, e.ticket));
  EXPECT_FALSE(e.ft(d, e.ticket));
  e.effectInverse(d);
  EXPECT_EQ(e.effectSharpen(d), nullptr);
  EXPECT_FALSE(e.CopyArea(d, rgb, 0, 0, 1, 1));
  // Wrong depths.
  EXPECT_EQ(e.effectGray(e.AllocDib(0, 0, 8)), nullptr);
  EXPECT_FALSE(e.effectTHR(rgb, true, 0, e.ticket));
  EXPECT_EQ(e.effectSharpen(nullptr), nullptr);
  // Inversion has no result to test, so this comparison is what shows that it, like the other
  // in-place effects, left the damaged block untouched.
  EXPECT_EQ(Bytes(d), bytes);
  TDIBfuncs::FreeDib(d);
  TDIBfuncs::FreeDib(rgb);
}

}  // namespace
