// Job, preview and window-limit parameters from fixture mode files, each
// record checked field by field against the values the settings give.
#include "ini_reader.h"
#include "mode_fixture.h"

#include <functional>
#include <string>

namespace {

using modefix::Ini;

// Level settings: device range, user range, current value.
void level(Ini& f, const std::string& s, int phyMin, int phyMax, int logMin, int logMax, int current) {
  // Assigning the whole section drops any key it had before. Current is given on the user's Log
  // scale and must be converted to the device's Phy scale.
  f[s] = {{"PhyMinimum", std::to_string(phyMin)},
          {"PhyMaximum", std::to_string(phyMax)},
          {"LogMinimum", std::to_string(logMin)},
          {"LogMaximum", std::to_string(logMax)},
          {"Current", std::to_string(current)}};
}
void length(Ini& f, const std::string& s, int unit, const std::string& value) {
  // Unit 0 is inches, 1 millimetres and 2 pixels. The value stays text, so a test can pass
  // fractions or a negative number.
  f[s] = {{"CurrentUnits", std::to_string(unit)}, {"Current", value}};
}

// A mode file holding every setting the parameter building reads; values
// differ from field to field so a value landing in the wrong field shows.
Ini mode_file() {
  Ini f;
  // Sets one key and leaves the rest of the section alone, unlike level() and length(), which
  // replace the section.
  auto cur = [&](const char* s, const char* v) { f[s]["Current"] = v; };
  cur("InitiateScanner", "1");
  cur("WhiteBalance", "1");
  cur("DocumentPositionPAG", "2");
  cur("FrameSettingPAG", "3");
  cur("UpperICH", "11");
  cur("LowerICH", "12");
  cur("CenterLeftERW", "21");
  cur("CenterRightERW", "22");
  cur("UpperERW", "23");
  cur("LeftERW", "24");
  cur("LowerERW", "25");
  cur("RightERW", "26");
  // The text carries its quotes in the file. The large offset and the negative step check that
  // neither a digit nor the sign is lost.
  f["RealEndorser"] = {{"Enable", "1"},         {"CounterFlag", "1"},   {"CurrentStr", "\"ABC\""},
                       {"CounterChar", "#"},    {"CounterPos", "4"},    {"CounterWidth", "6"},
                       {"CounterFill", "0"},    {"CounterOffset", "100000"}, {"CounterStep", "-1"},
                       {"CounterError", "2"},   {"CurrentEnd", "1"},    {"AvailableStr", "0123456789"}};
  cur("DocumentSize", "5");
  cur("XresolutionIMG", "200");
  cur("YresolutionIMG", "300");
  cur("UnitIMG", "0");
  cur("ImageCompositionIMG", "0");
  cur("DitherPattern", "3");
  cur("InverseIMG", "1");
  cur("Mirror", "1");
  cur("GammaIMG", "2");
  cur("Filter", "4");
  cur("EdgeExtraction", "1");
  cur("Bolding", "0");
  cur("Smoothing", "1");
  cur("NoiseRemoval", "2");
  cur("AutoSeparation", "1");
  cur("AutoBinarizationIMG", "1");
  cur("AutoBinarization", "5");
  length(f, "XoffsetIMG", 0, "0.5");  // inches
  length(f, "YoffsetIMG", 1, "10");   // millimetres
  length(f, "WidthIMG", 0, "8.5");
  length(f, "LengthIMG", 1, "297");
  f["AreaRestrictionIMG"] = {{"GrayCalculateMode", "0"},     {"Boundary", "8"},
                             {"FrameMemory", "8388608"},     {"FrameMemoryFrontBin", "1"},
                             {"FrameMemoryFrontGray", "2"},  {"FrameMemoryBackBin", "3"},
                             {"FrameMemoryBackGray", "4"},   {"MaxGrayWidth", "0,216"},
                             {"MaxGrayLength", "0,356"},     {"MaxBinaryWidth", "0,220"},
                             {"MaxBinaryLength", "0,400"},   {"MaxGrayAdfWidth", "0,210"},
                             {"MaxGrayAdfLength", "0,300"},  {"MaxBinaryAdfWidth", "0,215"},
                             {"MaxBinaryAdfLength", "0,500"}};
  level(f, "BrightnessIMG", 1, 255, -127, 127, 0);
  level(f, "ContrastIMG", 0, 100, -50, 50, 25);
  level(f, "ThresholdIMG", 1, 255, -127, 127, 127);
  f["SectionFlag"]["InsideMain"] = "1";
  // Five sections are written below but three are listed, so a build that went by the existing
  // keys and not by the list would show.
  f["SectionNumberSEC"] = {{"Available", "0,1,2"}, {"Current", "0"}};
  for (int n = 0; n < 5; ++n) {
    const std::string d = std::to_string(n);
    f["SectionEnableSEC" + d]["Current"] = "1";
    // The units run 0, 1, 2, 0, 1. The offsets and sizes below carry their own units, which do not
    // depend on this one.
    f["UnitSEC" + d]["Current"] = std::to_string(n % 3);
    // Each of these flags is on in one section at most, so a value taken from the wrong section or
    // the wrong flag shows.
    f["EdgeExtractionSEC" + d]["Current"] = n == 0 ? "1" : "0";
    f["BoldingSEC" + d]["Current"] = n == 1 ? "1" : "0";
    f["SmoothingSEC" + d]["Current"] = n == 2 ? "1" : "0";
    f["RemoveSpeckleSEC" + d]["Current"] = "1";
    f["InverseSEC" + d]["Current"] = n == 1 ? "1" : "0";
    f["ImageCompositionSEC" + d]["Current"] = std::to_string(n);
    f["DitherSEC" + d]["Current"] = std::to_string(10 + n);
    level(f, "ThresholdSEC" + d, 1, 255, -127, 127, 10 * n);
    length(f, "XoffsetSEC" + d, 2, std::to_string(100 + n));      // pixels
    length(f, "YoffsetSEC" + d, 1, std::to_string(10 * (n + 1)));  // millimetres
    length(f, "WidthSEC" + d, 0, std::to_string(1 + n) + ".25");   // inches
    length(f, "LengthSEC" + d, 2, std::to_string(500 + n));
  }
  // The keys for 12 and 02 hold opposite values, so reading the detect or type key of the bare
  // feeder digit would give the wrong result.
  f["Adf"] = {{"Current", "12"}, {"DetectType12", "1"}, {"DFType12", "0"}, {"DetectType02", "0"}, {"DFType02", "1"}};
  cur("DoubleSide", "1");
  f["PageRangePAG"] = {{"Current", "1"}, {"StartPage", "2"}, {"EndPage", "9"}, {"PageNumber", "4"}};
  cur("PageTypePAG", "1");
  cur("BeginingSidePAG", "1");
  cur("Direction", "6");
  cur("SkewCorrection", "1");
  // Endorsers 0 and 2 are listed with a gap between them, which tells the position in the list
  // apart from the endorser's number.
  f["EndorserNumberEND"]["Available"] = "0,2";
  for (int n = 0; n < 5; ++n) {
    const std::string d = std::to_string(n);
    // All five are offered through Enable, but just endorser 0 is switched on through Current.
    f["EndorserEnableEND" + d] = {{"Enable", "1"}, {"Current", n == 0 ? "1" : "0"}};
    f["SettingStatusEND" + d]["Current"] = n == 0 ? "2" : "1";
    f["SettingDateEND" + d] = {{"Current", "1"}, {"InsideFormat0", "yy-MM"}, {"InsideFormat1", "yyyy/MM/dd"}};
    f["SettingStringEND" + d]["String"] = "\"Hello " + d + "\"";
    // Counting up and counting down have different start and step values, so the expected numbers
    // show which pair was read.
    f["SettingCountUpEND" + d] = {{"CountUpOffset", "5"}, {"CountUpStep", "2"}};
    f["SettingCountDownEND" + d] = {{"CountDownOffset", "99"}, {"CountDownStep", "3"}};
    length(f, "XoffsetEND" + d, 0, "1.00");
    length(f, "YoffsetEND" + d, 1, "20");
    // CurrentColor 2 selects ItemPalette02, which is red. The third entry has two numbers on
    // purpose, for the test of a missing blue value.
    f["FontEND" + d] = {{"FontType", "Arial"},       {"FontSize", "12"},           {"CurrentColor", "2"},
                        {"ItemPalette01", "0,0,0"}, {"ItemPalette02", "255,0,0"}, {"ItemPalette03", "0,128"}};
  }
  return f;
}

// The profile manager with the test's access to the device spec the merge
// keeps and to the even-width rule.
struct TestControl : CPFCControl {
  // The accessor returns a const reference to the control's own record. Casting the const away is
  // allowed because the control object itself is not const.
  void KeepSpec(const SCN_SPEC& s) { const_cast<SCN_SPEC&>(KeptSpec()) = s; }
  using CPFCControl::CutEvenPixel;
};

// Prepare() writes and opens a mode, Scan() builds the job from it, and the process and preview
// calls follow such a build. The records below are members and Prepare() does not clear them, so a
// second build in one test writes over the results of the first.
class Params : public modefix::ModeFiles {
 protected:
  // Writes the root and mode 0 (after `edit`) and opens mode 0.
  void Prepare(const std::function<void(Ini&)>& edit = {}) {
    Write(RootPath(), Root(1));
    Ini f = mode_file();
    // The edit comes before the file is written and opened, so opening already sees the changed
    // settings.
    if (edit) edit(f);
    Write(ModePath(0), f);
    Open(c_);
  }
  std::uint32_t Scan() { return c_.MakeScanParam(&scan_, &page_); }

  TestControl c_;
  SCN_PARAM scan_{};
  SCN_PAGE_MOTION page_{};
  LIB_PARAM lib_{};
};

TEST_F(Params, ScanParametersFieldByField) {
  Prepare();
  ASSERT_EQ(Scan(), 0x20000u);
  const SCN_MOTION& m = scan_.Motion;
  EXPECT_EQ(m.bInitiateScanner, 1);
  EXPECT_EQ(m.bWhiteBalance, 1);
  EXPECT_EQ(m.nDocumentPosition, 2);
  EXPECT_EQ(m.nFrameSetting, 3);
  EXPECT_EQ(m.PagePosition.nUpper, 11);
  // The LowerICH setting is carried in nRight.
  EXPECT_EQ(m.PagePosition.nRight, 12);
  EXPECT_EQ(m.PageFrame.nCenterLeft, 21);
  EXPECT_EQ(m.PageFrame.nCenterRight, 22);
  EXPECT_EQ(m.PageFrame.nUpper, 23);
  EXPECT_EQ(m.PageFrame.nLeft, 24);
  EXPECT_EQ(m.PageFrame.nLower, 25);
  EXPECT_EQ(m.PageFrame.nRight, 26);
  // Counts the three characters of ABC, without the quotes in the file and without the terminator.
  EXPECT_EQ(m.Endorser.nDataSize, 3);
  EXPECT_EQ(m.Endorser.bCounter, 1);
  const SCN_MOTION_ENDORSER_DATA& e = m.Endorser.EndorserData;
  EXPECT_STREQ(e.szText, "ABC");
  EXPECT_STREQ(e.szText2, "ABC");
  EXPECT_STREQ(e.szCounterChar, "#");
  EXPECT_EQ(e.nCounterPosition, 4);
  EXPECT_EQ(e.nCounterWidth, 6);
  EXPECT_STREQ(e.szFillChar, "0");
  EXPECT_EQ(e.nCounterOffset, 100000);
  EXPECT_EQ(e.nCounterStep, -1);
  EXPECT_EQ(e.nCounterError, 2);
  EXPECT_EQ(m.nStamp, 1);

  const SCN_WINDOW_IMAGE& w = scan_.Window.Image;
  // The selected document size 5 does not appear here; the dimensions come from the width and
  // length settings.
  EXPECT_EQ(w.nPaperSizeCode, 0);
  EXPECT_EQ(w.nDetectMode, 0) << "entry 5 is no detection entry";
  EXPECT_EQ(w.nXResolution, 200);
  EXPECT_EQ(w.nYResolution, 300);
  EXPECT_EQ(w.nUnitMesure, 0);
  EXPECT_EQ(w.lXOffset, 100) << "0.5 in at 200 dpi";
  // 10 mm is 10 * 300 / 25.4 = 118.1 pixels, and the fraction is dropped. The length gives 3507.9
  // and becomes 3507, so nothing is rounded up.
  EXPECT_EQ(w.lYOffset, 118) << "10 mm at 300 dpi";
  EXPECT_EQ(w.lWidth, 1700) << "8.5 in at 200 dpi";
  EXPECT_EQ(w.lLength, 3507) << "297 mm at 300 dpi";
  // The user value 0 lies 127 steps above the minimum of -127. Both ranges span 254, so the device
  // value is 1 + 127 = 128. In the same way threshold 127 gives 255, and contrast 25 gives 75.
  EXPECT_EQ(w.nBrightness, 128);
  EXPECT_EQ(w.nThreshold, 255);
  EXPECT_EQ(w.nContrast, 75);
  EXPECT_EQ(w.nImageComposition, 0);
  EXPECT_EQ(w.nDither, 3);
  EXPECT_EQ(w.bInvers, 1);
  EXPECT_EQ(w.bOnBitOrder, 0);
  EXPECT_EQ(w.bMirror, 1);
  EXPECT_EQ(w.nGamma, 2);
  EXPECT_EQ(w.nFilter, 4);
  EXPECT_EQ(w.bEdgeExtraction, 1);
  EXPECT_EQ(w.bBolding, 0);
  EXPECT_EQ(w.bSmoothing, 1);
  EXPECT_EQ(w.nNoiseRemoval, 2);
  EXPECT_EQ(w.nAutoSeparation, 1);
  EXPECT_EQ(w.bAutoBinarization, 1);
  EXPECT_EQ(w.nAutoBinarization, 5);
  EXPECT_EQ(scan_.Window.bSectionFlag, 1);

  for (int n = 0; n < 5; ++n) {
    SCOPED_TRACE(n);
    const SCN_WINDOW_SECTION& s = scan_.Window.Section[n];
    // The settings of sections 3 and 4 exist in the file, but the list leaves them out, so their
    // whole entries must be zero bytes.
    if (n > 2) {
      const SCN_WINDOW_SECTION zero{};
      EXPECT_EQ(std::memcmp(&s, &zero, sizeof s), 0) << "not listed: stays zero";
      continue;
    }
    EXPECT_EQ(s.bEnable, 1);
    EXPECT_EQ(s.nUnit, n % 3);
    EXPECT_EQ(s.lXOffset, 100 + n);
    // The length in tenths of a millimetre times 300 dpi over 254, as integers. Section 1 has 20
    // mm, so 200 * 300 / 254 = 236.
    EXPECT_EQ(s.lYOffset, 10 * (n + 1) * 10 * 300 / 254);
    // The width in hundredths of an inch: section 1 has 2.25 in, so 225 * 200 / 100 = 450 pixels.
    EXPECT_EQ(s.lWidth, (125 + 100 * n) * 200 / 100);
    EXPECT_EQ(s.lLength, 500 + n);
    EXPECT_EQ(s.bEdgeExtraction, n == 0);
    EXPECT_EQ(s.bBolding, n == 1);
    EXPECT_EQ(s.bSmoothing, n == 2);
    EXPECT_EQ(s.bRemoveSpeckle, 1);
    EXPECT_EQ(s.bInvers, n == 1);
    // The user value 10 * n moves the device value up from its middle, 128, one for one because
    // both ranges span 254.
    EXPECT_EQ(s.nThreshold, 128 + 10 * n);
    EXPECT_EQ(s.nImageComposition, n);
    EXPECT_EQ(s.nDither, 10 + n);
  }
  EXPECT_EQ(scan_.Window.Spread.nSpread, 0);
  EXPECT_EQ(scan_.Window.Spread.nSide, 0);

  const SCN_ADF_MOTION& a = scan_.AdfMotion;
  EXPECT_EQ(a.bEnable, 0);
  // The key is chosen by the full number 12, while nADFControl below keeps just the feeder digit
  // 2.
  EXPECT_EQ(a.nDFType, 0) << "DFType12";
  EXPECT_EQ(a.nADFControl, 2) << "12 is feeder 2 without pre-feeding";
  EXPECT_EQ(a.nSide, 1);
  EXPECT_EQ(a.nPreFeed, 0);
  EXPECT_EQ(a.nWaitMode, 1);
  EXPECT_EQ(a.nFeedMode, 0);
  EXPECT_EQ(a.nDetectType, 1) << "DetectType12";

  EXPECT_EQ(page_.nPageRange, 1);
  EXPECT_EQ(page_.nStartPage, 2);
  EXPECT_EQ(page_.nEndPage, 9);
  EXPECT_EQ(page_.nPageNumber, 4);
  EXPECT_EQ(page_.nPageType, 1);
  EXPECT_EQ(page_.nBeginningSide, 1);

  // A byte comparison covers the whole record, including fields not checked one by one above.
  EXPECT_EQ(std::memcmp(&c_.KeptScanParam(), &scan_, sizeof scan_), 0) << "the build is kept";
}

TEST_F(Params, WindowSizesAndEvenGreyWidths) {
  struct Case {
    int unit;
    const char* value;
    // 210 mm at 200 dpi is 1653.5, so 1653. It becomes 1652 just when the composition is 2 and the
    // even-width mode is 1; either one alone leaves it odd. 210.9 mm gives 1653 as well, because
    // the fraction of a millimetre is dropped before the conversion. Pixels are taken as they are.
    int composition, grayMode, expected;
  } cases[] = {
      {0, "8.5", 0, 0, 1700}, {1, "210", 0, 0, 1653}, {2, "1000", 0, 0, 1000}, {1, "210", 2, 1, 1652},
      {1, "210", 0, 1, 1653}, {1, "210", 2, 0, 1653}, {0, "8.27", 2, 1, 1654}, {1, "210.9", 0, 0, 1653},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.unit) + " " + k.value + " comp " + std::to_string(k.composition));
    Prepare([&](Ini& f) {
      length(f, "WidthIMG", k.unit, k.value);
      f["ImageCompositionIMG"]["Current"] = std::to_string(k.composition);
      f["AreaRestrictionIMG"]["GrayCalculateMode"] = std::to_string(k.grayMode);
    });
    ASSERT_EQ(Scan(), 0x20000u);
    EXPECT_EQ(scan_.Window.Image.lWidth, k.expected);
  }
}

TEST_F(Params, DetectionEntriesLevelsAndFeeder) {
  // Entries 90 and 91 are the two that switch detection on. An ordinary size and a named area at
  // 100 both give 0.
  for (auto [documentSize, mode] : {std::pair{90, 1}, {91, 2}, {5, 0}, {100, 0}}) {
    const int size = documentSize;  // a lambda may not capture a structured binding before C++20 in every compiler
    Prepare([&](Ini& f) { f["DocumentSize"]["Current"] = std::to_string(size); });
    ASSERT_EQ(Scan(), 0x20000u);
    EXPECT_EQ(scan_.Window.Image.nDetectMode, mode) << size;
    EXPECT_EQ(scan_.Window.Image.nPaperSizeCode, 0);
  }
  // The user's range maps onto the device's range, end to end: its lower end
  // onto the device's lower end also when the user range is not symmetric
  // about 0 (the last rows).
  struct Level {
    // The value is (current - logMin) * (phyMax - phyMin) / (logMax - logMin) + phyMin with the
    // fraction dropped. For 0..255 and -100..100 at 50 this is 150 * 255 / 200 = 191. A device
    // range may run downwards: with 255..0 the user's maximum gives 0.
    int phyMin, phyMax, logMin, logMax, current, expected;
  } levels[] = {{1, 255, -127, 127, 0, 128},  {1, 255, -127, 127, -127, 1}, {1, 255, -127, 127, 127, 255},
                {0, 255, -100, 100, 50, 191}, {0, 255, 0, 255, 0, 0},       {0, 255, 0, 255, 255, 255},
                {255, 0, -10, 10, 10, 0},     {0, 100, -20, 80, 30, 50},    {1, 255, 10, 90, 50, 128},
                {1, 255, 10, 90, 10, 1}};
  for (const auto& l : levels) {
    Prepare([&](Ini& f) { level(f, "BrightnessIMG", l.phyMin, l.phyMax, l.logMin, l.logMax, l.current); });
    ASSERT_EQ(Scan(), 0x20000u);
    EXPECT_EQ(scan_.Window.Image.nBrightness, l.expected) << l.logMin << ".." << l.logMax << " @" << l.current;
  }
  struct Feeder {
    const char* current;
    // A number from 10 up means no pre-feeding and its last digit is the feeder. So "12" and "2"
    // share feeder 2 but use different detect and type keys.
    int control, preFeed, detect, df;
  } feeders[] = {{"12", 2, 0, 1, 0}, {"2", 2, 1, 0, 1}, {"0", 0, 1, 7, 8}};
  for (const auto& k : feeders) {
    Prepare([&](Ini& f) {
      f["Adf"]["Current"] = k.current;
      // The standard mode file has keys for 12 and 02 only. Feeder 0 needs its own pair, or the
      // build would fail on the missing key.
      f["Adf"]["DetectType00"] = "7";
      f["Adf"]["DFType00"] = "8";
    });
    ASSERT_EQ(Scan(), 0x20000u);
    const SCN_ADF_MOTION& a = scan_.AdfMotion;
    EXPECT_EQ(a.nADFControl, k.control) << k.current;
    EXPECT_EQ(a.nPreFeed, k.preFeed) << k.current;
    EXPECT_EQ(a.nDetectType, k.detect) << k.current;
    EXPECT_EQ(a.nDFType, k.df) << k.current;
  }
}

TEST_F(Params, ImprinterTextIsCutToItsField) {
  Prepare([](Ini& f) { f["RealEndorser"]["CurrentStr"] = "\"" + std::string(40, 'T') + "\""; });
  ASSERT_EQ(Scan(), 0x20000u);
  const SCN_MOTION_ENDORSER& e = scan_.Motion.Endorser;
  EXPECT_EQ(std::string(e.EndorserData.szText), std::string(31, 'T'));
  EXPECT_EQ(std::string(e.EndorserData.szText2), std::string(31, 'T'));
  // The size follows the text as cut, not the 40 characters in the file.
  EXPECT_EQ(e.nDataSize, 31);
  EXPECT_STREQ(e.EndorserData.szCounterChar, "#") << "the next field is untouched";
}

TEST_F(Params, SubAreaListsFillTheEntryOfEachNumber) {
  // The section's number picks the entry, not its place in the list: the third number listed is 4
  // and fills entry 4.
  Prepare([](Ini& f) { f["SectionNumberSEC"]["Available"] = "0,2,4"; });
  ASSERT_EQ(Scan(), 0x20000u);
  const SCN_WINDOW_SECTION* s = scan_.Window.Section;
  EXPECT_EQ(s[1].bEnable, 0);
  EXPECT_EQ(s[3].bEnable, 0);
  for (int n : {0, 2, 4}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(s[n].bEnable, 1);
    EXPECT_EQ(s[n].nImageComposition, n) << "attributes of section n";
    EXPECT_EQ(s[n].lXOffset, 100 + n) << "and its rectangle, in one entry";
    EXPECT_EQ(s[n].nThreshold, 128 + 10 * n);
  }
  // An empty list is accepted, while a missing one is an error. scan_ still holds the sections of
  // the build before, so this also shows that a new build clears entries that are no longer
  // listed.
  Prepare([](Ini& f) { f["SectionNumberSEC"]["Available"] = ""; });
  ASSERT_EQ(Scan(), 0x20000u);
  for (const auto& e : scan_.Window.Section) EXPECT_EQ(e.bEnable, 0);
}

TEST_F(Params, ProcessParametersFieldByField) {
  Prepare();
  ASSERT_EQ(Scan(), 0x20000u);
  ASSERT_EQ(c_.MakeProcessParam(&lib_), 0x20000u);
  const LIB_IMAGE& i = lib_.Image;
  EXPECT_EQ(i.nImageComposition, 0);
  EXPECT_EQ(i.bPolarity, 0);
  EXPECT_EQ(i.nXResolution, 200);
  EXPECT_EQ(i.nYResolution, 300);
  // A binary line holds eight pixels in a byte: 1700 / 8 gives 212 whole bytes, which is 1696
  // pixels. The scan record keeps 1700.
  EXPECT_EQ(i.nPixelsPerLine, 1696) << "1700 cut to whole bytes";
  EXPECT_EQ(i.nLines, 3507);
  EXPECT_EQ(i.hImageData, 0u);
  EXPECT_EQ(i.dwCarried[0], 0u);
  EXPECT_EQ(i.dwCarried[1], 0u);
  EXPECT_EQ(i.dwCarried[2], 0u);
  EXPECT_EQ(i.dwCarried[3], 1u);
  EXPECT_EQ(i.nLineBoundary, 8);
  EXPECT_EQ(i.nBitsPerPixel, 1);
  EXPECT_EQ(i.nBytesPerLine, 212);
  // Bytes per line times lines, so it follows the shortened line.
  EXPECT_EQ(i.dwDataSize, 212u * 3507u);
  EXPECT_EQ(i.Palette.dwCount, 0u);

  // Both sides are filled from the same settings. Just the rotation differs, because direction 6
  // turns front and back differently.
  for (const LIB_SIDE_PARAM* side : {&lib_.Front, &lib_.Back}) {
    const bool front = side == &lib_.Front;
    SCOPED_TRACE(front ? "front" : "back");
    const LIB_MOTION& m = side->Motion;
    EXPECT_EQ(m.bColorDepth, 0);
    EXPECT_EQ(m.nColorDepth, 0);
    EXPECT_EQ(m.nRotation, front ? 2 : 1) << "Direction 6";
    EXPECT_EQ(m.bRotate, 1);
    EXPECT_EQ(m.bSkew, 1);
    EXPECT_EQ(m.nSkew, 1);
    EXPECT_EQ(m.bEndorser, 1) << "endorser 0 is on";
    EXPECT_EQ(m.bCompress, 0);
    EXPECT_EQ(m.bDIB, 0);
    EXPECT_EQ(m.bSave, 0);
    EXPECT_EQ(m.nCompression, 0);
    EXPECT_EQ(side->nReserved, 0);

    // Entry 0: endorser 0, a counter counting up, imprinted.
    const LIB_ENDORSER_ENTRY& e0 = side->Endorser[0];
    EXPECT_EQ(e0.bEnable, 1);
    EXPECT_EQ(e0.nKind, 2);
    EXPECT_STREQ(e0.szDateFormat, "yyyy/MM/dd") << "InsideFormat of SettingDate 1";
    EXPECT_STREQ(e0.szString, "Hello 0");
    // Kind 2 takes the counting-up pair 5 and 2, not the counting-down pair 99 and 3.
    EXPECT_EQ(e0.nCounterStart, 5);
    EXPECT_EQ(e0.nCounterStep, 2);
    // The window position repeats the image offsets in pixels, 0.5 in and 10 mm, and the imprint
    // position below comes from the endorser's own offsets.
    EXPECT_EQ(e0.Data.nWindowX, 100);
    EXPECT_EQ(e0.Data.nWindowY, 118);
    EXPECT_EQ(e0.Data.nImprintX, 200) << "1.00 in at 200 dpi";
    EXPECT_EQ(e0.Data.nImprintY, 236) << "20 mm at 300 dpi";
    EXPECT_STREQ(e0.Data.szText, "") << "composed per page";
    EXPECT_STREQ(e0.Font.szFaceName, "Arial");
    EXPECT_EQ(e0.Font.nPoints, 12);
    EXPECT_EQ(e0.Font.red, 255);
    EXPECT_EQ(e0.Font.green, 0);
    EXPECT_EQ(e0.Font.blue, 0);
    // Entry 1: endorser 2, a fixed text, filled but not imprinted.
    const LIB_ENDORSER_ENTRY& e1 = side->Endorser[1];
    EXPECT_EQ(e1.bEnable, 0);
    EXPECT_EQ(e1.nKind, 1);
    EXPECT_STREQ(e1.szString, "Hello 2");
    EXPECT_EQ(e1.nCounterStart, 0) << "no counter for a fixed text";
    EXPECT_EQ(e1.nCounterStep, 0);
    EXPECT_STREQ(e1.Font.szFaceName, "Arial");
    const LIB_ENDORSER_ENTRY zero{};
    for (int k = 2; k < 5; ++k) EXPECT_EQ(std::memcmp(&side->Endorser[k], &zero, sizeof zero), 0) << k;
  }
  EXPECT_EQ(std::memcmp(&lib_.Front.Endorser, &lib_.Back.Endorser, sizeof lib_.Front.Endorser), 0);
  EXPECT_EQ(std::memcmp(&c_.KeptLibParam(), &lib_, sizeof lib_), 0);
}

TEST_F(Params, RotationCodes) {
  struct Case {
    // Directions 5, 6 and 7 give the two sides different turns; 4 and negative values give none.
    // In four-digit directions the feeder's last digit picks one digit: hundreds for feeder 0,
    // tens for 1, 2 and 4, units for 3. So 1123 on feeder 3 gives 3, and 1153 on feeder 4 picks 5,
    // which turns the front by 1 and the back by 2. Feeders 5 and -1 match no digit and give 0.
    int direction, adf, front, back;
  } cases[] = {
      {0, 0, 0, 0},       {3, 0, 3, 3},       {5, 0, 1, 2},       {6, 0, 2, 1},       {7, 0, 0, 3},
      {4, 0, 0, 0},       {1123, 0, 1, 1},    {1123, 1, 2, 2},    {1123, 2, 2, 2},    {1123, 3, 3, 3},
      {1075, 3, 1, 2},    {1075, 0, 0, 0},    {1123, 11, 2, 2},   {1123, 12, 2, 2},   {1153, 4, 1, 2},
      {1153, 14, 1, 2},   {1123, 5, 0, 0},    {1123, -1, 0, 0},   {2356, 0, 3, 3},    {-6, 0, 0, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.direction) + " feeder " + std::to_string(k.adf));
    Prepare([&](Ini& f) {
      f["Direction"]["Current"] = std::to_string(k.direction);
      f["Adf"]["Current"] = std::to_string(k.adf);
      for (const char* key : {"DetectType", "DFType"}) {
        char name[32];
        // Each feeder needs its own detect and type keys, or the scan build fails before any
        // rotation is computed. The format pads to two characters, so feeder 3 gives
        // "DetectType03" and -1 gives "DetectType-1".
        std::snprintf(name, sizeof name, "%s%02d", key, k.adf);
        f["Adf"][name] = "0";
      }
    });
    ASSERT_EQ(Scan(), 0x20000u);
    ASSERT_EQ(c_.MakeProcessParam(&lib_), 0x20000u);
    EXPECT_EQ(lib_.Front.Motion.nRotation, k.front);
    EXPECT_EQ(lib_.Back.Motion.nRotation, k.back);
    EXPECT_EQ(lib_.Front.Motion.bRotate, k.front != 0);
    EXPECT_EQ(lib_.Back.Motion.bRotate, k.back != 0);
  }
}

TEST_F(Params, CompositionsDepthAndLineSizes) {
  struct Case {
    // 210 mm at 200 dpi is 1653 pixels. Binary lines shrink to 206 bytes or 1648 pixels, grey
    // lines keep 1653 bytes, and 24-bit lines take 1653 * 3 = 4959. Compositions 5 and 7 have the
    // same sizes but just 5 sets the colour depth. Composition 6 gets 0 bits and no data size, and
    // the call still succeeds.
    int composition, bits, pixels, bytes, depth;
  // Binary lines and the 1-bit planes of eight-colour lines (3) hold whole
  // bytes, so those pages are cut to 8-pixel units.
  } cases[] = {{0, 1, 1648, 206, 0}, {1, 1, 1648, 206, 0}, {2, 8, 1653, 1653, 0}, {3, 8, 1648, 1648, 0},
               {5, 24, 1653, 4959, 1}, {7, 24, 1653, 4959, 0}, {6, 0, 1653, 0, 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.composition);
    Prepare([&](Ini& f) {
      length(f, "WidthIMG", 1, "210");
      f["ImageCompositionIMG"]["Current"] = std::to_string(k.composition);
      f["SkewCorrection"]["Current"] = "0";
    });
    ASSERT_EQ(Scan(), 0x20000u);
    ASSERT_EQ(c_.MakeProcessParam(&lib_), 0x20000u);
    EXPECT_EQ(lib_.Image.nBitsPerPixel, k.bits);
    EXPECT_EQ(lib_.Image.nPixelsPerLine, k.pixels);
    EXPECT_EQ(lib_.Image.nBytesPerLine, k.bytes);
    // The length is 297 mm at 300 dpi in every case, so 3507 lines.
    EXPECT_EQ(lib_.Image.dwDataSize, static_cast<std::uint32_t>(k.bytes) * 3507u);
    for (const LIB_MOTION* m : {&lib_.Front.Motion, &lib_.Back.Motion}) {
      EXPECT_EQ(m->bColorDepth, k.depth);
      EXPECT_EQ(m->nColorDepth, k.depth);
      EXPECT_EQ(m->bSkew, 0);
      EXPECT_EQ(m->nSkew, 0);
    }
  }
}

TEST_F(Params, EndorserEntries) {
  // Endorser 0 not offered: its entry stays zero and endorser 2 fills entry 1;
  // endorser 2 offered but off leaves the flags off.
  Prepare([](Ini& f) { f["EndorserEnableEND0"]["Enable"] = "0"; });
  ASSERT_EQ(Scan(), 0x20000u);
  ASSERT_EQ(c_.MakeProcessParam(&lib_), 0x20000u);
  const LIB_ENDORSER_ENTRY zero{};
  EXPECT_EQ(std::memcmp(&lib_.Front.Endorser[0], &zero, sizeof zero), 0);
  EXPECT_STREQ(lib_.Front.Endorser[1].szString, "Hello 2");
  // Endorser 2 is filled in but not switched on, and endorser 0 is not offered, so nothing is left
  // to imprint.
  EXPECT_EQ(lib_.Front.Motion.bEndorser, 0);
  EXPECT_EQ(lib_.Back.Motion.bEndorser, 0);

  // Five endorsers, counting down, colours of two numbers, long texts.
  Prepare([](Ini& f) {
    // The reversed order puts endorser 0, the one that is switched on, in the last entry.
    f["EndorserNumberEND"]["Available"] = "4,3,2,1,0";
    for (int n = 0; n < 5; ++n) {
      const std::string d = std::to_string(n);
      // Status 3 counts down, so the start and step must be 99 and 3 and no longer 5 and 2.
      f["SettingStatusEND" + d]["Current"] = "3";
      f["FontEND" + d]["CurrentColor"] = "3";
      // 300 characters are more than the 256 that are read, so the text must arrive cut.
      f["SettingStringEND" + d]["String"] = std::string("\"").append(300, 'S').append("\"");
    }
  });
  ASSERT_EQ(Scan(), 0x20000u);
  ASSERT_EQ(c_.MakeProcessParam(&lib_), 0x20000u);
  for (int k = 0; k < 5; ++k) {
    const LIB_ENDORSER_ENTRY& e = lib_.Back.Endorser[k];
    EXPECT_EQ(e.bEnable, k == 4) << "entry 4 holds endorser 0";
    EXPECT_EQ(e.nCounterStart, 99);
    EXPECT_EQ(e.nCounterStep, 3);
    EXPECT_EQ(e.Font.red, 0);
    EXPECT_EQ(e.Font.green, 128);
    EXPECT_EQ(e.Font.blue, 255) << "a missing third number reads -1";
    EXPECT_EQ(std::strlen(e.szString), 256u) << "at most 256 characters are read";
  }
}

TEST_F(Params, PreviewOfTheWholeArea) {
  // The keys follow the job's feeder and composition; the preview is grey.
  struct Case {
    int adf, composition;
    // The even-width mode matters when the width is odd. 230 mm at 100 dpi is 905 pixels, which
    // stays without the mode and becomes 904 with it; the 850 of 216 mm is even already.
    const char* grayMode;
    // A limit list is read by its second number. "7,230,1" therefore gives the same width as
    // "0,230", and the numbers around it have no effect.
    const char* grayWidth;
    // Feeders 0 and 3 use the flatbed limits and feeder 2 the feeder limits, each in a grey and a
    // binary form. Feeder 2 with a binary job takes 215 by 500 mm, which is 846 by 1968 pixels at
    // 100 dpi.
    int width, length;
  } cases[] = {
      {0, 2, "1", "0,216", 850, 1401}, {0, 2, "0", "0,216", 850, 1401}, {3, 2, "0", "0,216", 850, 1401},
      {0, 0, "0", "0,216", 866, 1574}, {2, 2, "0", "0,216", 826, 1181}, {2, 0, "1", "0,216", 846, 1968},
      {0, 2, "0", "0,230", 905, 1401}, {0, 2, "1", "0,230", 904, 1401}, {0, 2, "1", "7,230,1", 904, 1401},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.adf) + "/" + std::to_string(k.composition));
    Prepare([&](Ini& f) {
      // The key is built with a fixed leading 0, so this table works for one-digit feeders only.
      f["Adf"] = {{"Current", std::to_string(k.adf)}, {"DetectType0" + std::to_string(k.adf), "0"},
                  {"DFType0" + std::to_string(k.adf), "0"}};
      f["ImageCompositionIMG"]["Current"] = std::to_string(k.composition);
      f["AreaRestrictionIMG"]["GrayCalculateMode"] = k.grayMode;
      f["AreaRestrictionIMG"]["MaxGrayWidth"] = k.grayWidth;
      f["DoubleSide"]["Current"] = "4";
    });
    ASSERT_EQ(Scan(), 0x20000u);
    ASSERT_EQ(c_.MakeProcessParam(&lib_), 0x20000u);
    // The preview changes the two records already built, so both have to be filled first. What it
    // does not set keeps the job's value.
    ASSERT_EQ(c_.MakePreviewParam(&scan_, &lib_), 0x20000u);
    const SCN_WINDOW_IMAGE& w = scan_.Window.Image;
    EXPECT_EQ(scan_.Motion.nStamp, 0);
    EXPECT_EQ(w.nXResolution, 100);
    EXPECT_EQ(w.nYResolution, 100);
    EXPECT_EQ(w.lWidth, k.width);
    EXPECT_EQ(w.lLength, k.length);
    // They were computed at 200 and 300 dpi and are not converted to the preview's 100 dpi.
    EXPECT_EQ(w.lXOffset, 100) << "offsets stay as the mode file gave them";
    EXPECT_EQ(w.lYOffset, 118);
    EXPECT_EQ(w.nBrightness, 128);
    // The job's threshold was 255 and its contrast 75, so the middle value shows that the preview
    // replaced the levels.
    EXPECT_EQ(w.nThreshold, 128);
    EXPECT_EQ(w.nContrast, 128);
    EXPECT_EQ(w.nImageComposition, 2);
    EXPECT_EQ(w.bInvers, 0);
    EXPECT_EQ(w.bMirror, 0);
    EXPECT_EQ(w.nGamma, 3);
    EXPECT_EQ(w.nFilter + w.bEdgeExtraction + w.bBolding + w.bSmoothing + w.nNoiseRemoval + w.nAutoSeparation +
                  w.bAutoBinarization + w.nAutoBinarization,
              0);
    EXPECT_EQ(w.nDither, 3) << "not a preview setting";
    EXPECT_EQ(scan_.AdfMotion.nSide, 3) << "4 becomes 3";
    const LIB_IMAGE& i = lib_.Image;
    EXPECT_EQ(i.nImageComposition, 2);
    EXPECT_EQ(i.nBitsPerPixel, 8);
    EXPECT_EQ(i.nXResolution, 100);
    EXPECT_EQ(i.nPixelsPerLine, k.width);
    EXPECT_EQ(i.nLines, k.length);
    // Grey takes one byte per pixel, so a line has as many bytes as pixels.
    EXPECT_EQ(i.nBytesPerLine, k.width);
    EXPECT_EQ(i.dwDataSize, static_cast<std::uint32_t>(k.width * k.length));
    if (k.width == 850) {
      EXPECT_EQ(i.dwDataSize, 1190850u);
    }
    EXPECT_EQ(i.nLineBoundary, 8) << "not changed";
    for (const LIB_SIDE_PARAM* s : {&lib_.Front, &lib_.Back}) {
      const LIB_MOTION& m = s->Motion;
      EXPECT_EQ(m.bColorDepth + m.bRotate + m.bSkew + m.bEndorser + m.bCompress + m.bDIB + m.bSave, 0);
      // Just the switches are turned off. The rotation code and the endorser entries from the job
      // stay in the record, without effect on these flags.
      EXPECT_NE(m.nRotation, 0) << "values stay";
      EXPECT_STREQ(s->Endorser[0].szString, "Hello 0");
    }
    // The preview replaces the kept scan record too, so later calls that rely on it see the
    // preview's window and no longer the job's.
    EXPECT_EQ(std::memcmp(&c_.KeptScanParam(), &scan_, sizeof scan_), 0);
  }
  // Sides other than 3 and 4 become 0.
  Prepare([](Ini& f) { f["Adf"]["Current"] = "12"; });
  ASSERT_EQ(Scan(), 0x20000u);
  ASSERT_EQ(c_.MakePreviewParam(&scan_, &lib_), 0x20000u);
  // The mode file has DoubleSide 1, which the preview does not carry over.
  EXPECT_EQ(scan_.AdfMotion.nSide, 0);
}

TEST_F(Params, WindowLimitsAndFrameMemory) {
  Prepare([](Ini& f) {
    f["ImageCompositionIMG"]["Current"] = "2";
    f["AreaRestrictionIMG"]["GrayCalculateMode"] = "1";
  });
  // The basic resolutions come from the device spec the merge keeps at open.
  SCN_SPEC spec{};
  spec.nBasic_X_Resolution = 400;
  spec.nBasic_Y_Resolution = 600;
  // Prepare() opens the mode, which would replace the spec, so this has to come after it.
  c_.KeepSpec(spec);
  ASSERT_EQ(Scan(), 0x20000u);
  SCN_MAXWINDOW_SIZE max{};
  // The arguments are the feeder and the composition to report on. They choose the limit keys and
  // need not match the job that was built.
  ASSERT_EQ(c_.GetWindowInfo(0, 0, &max), 0x20000u);
  EXPECT_EQ(max.dwXResolution, 200u);
  EXPECT_EQ(max.dwYResolution, 300u);
  EXPECT_EQ(max.dwMaxWidth, 1732u) << "binary flatbed: 220 mm at 200 dpi, even";
  EXPECT_EQ(max.dwMaxLength, 4724u) << "400 mm at 300 dpi";
  EXPECT_EQ(max.dwBasicXResolution, 400u);
  EXPECT_EQ(max.dwBasicYResolution, 600u);
  // The limit in millimetres is converted again at the basic resolution: 220 mm at 400 dpi is
  // 3464.6, so 3464. Doubling the result for 200 dpi gives the same here, but not for 216 mm,
  // where twice 1700 is 3400 and the conversion gives 3401.
  EXPECT_EQ(max.dwBasicMaxWidth, 3464u);
  EXPECT_EQ(max.dwBasicMaxLength, 9448u);
  ASSERT_EQ(c_.GetWindowInfo(0, 2, &max), 0x20000u);
  EXPECT_EQ(max.dwMaxWidth, 1700u) << "216 mm at 200 dpi";
  EXPECT_EQ(max.dwBasicMaxWidth, 3400u) << "3401 made even by the kept grey composition";
  // Any feeder but 0 and 3 seems to use the feeder keys; 7 does. 210 mm gives 1653 pixels, and the
  // even-width rule takes one off.
  ASSERT_EQ(c_.GetWindowInfo(7, 2, &max), 0x20000u);
  EXPECT_EQ(max.dwMaxWidth, 1652u) << "feeder keys: 210 mm, even";
  EXPECT_EQ(max.dwMaxLength, 3543u);

  // Without even widths 216 mm at 400 dpi stays 3401.
  Prepare([](Ini& f) { f["ImageCompositionIMG"]["Current"] = "2"; });
  c_.KeepSpec(spec);
  ASSERT_EQ(Scan(), 0x20000u);
  ASSERT_EQ(c_.GetWindowInfo(0, 2, &max), 0x20000u);
  EXPECT_EQ(max.dwMaxWidth, 1700u);
  EXPECT_EQ(max.dwBasicMaxWidth, 3401u);

  SCN_FRAMEMEMORY_INFO mem{};
  ASSERT_EQ(c_.GetFrameMemoryInfo(&mem), 0x20000u);
  EXPECT_EQ(mem.nFrameMemory, 8388608);
  EXPECT_EQ(mem.nFrontBin, 1);
  EXPECT_EQ(mem.nFrontGray, 2);
  EXPECT_EQ(mem.nBackBin, 3);
  EXPECT_EQ(mem.nBackGray, 4);
}

TEST_F(Params, EvenPixelsOnlyForGrey) {
  Prepare([](Ini& f) { f["AreaRestrictionIMG"]["GrayCalculateMode"] = "1"; });
  TestControl& d = c_;
  struct Case {
    // Evening means clearing the lowest bit: 1653 becomes 1652, 1 becomes 0, and 0 stays. The
    // largest 32-bit value checks that the width is handled as unsigned. Composition 0 leaves an
    // odd width alone.
    std::uint32_t in;
    int composition;
    std::uint32_t out;
  } cases[] = {{1653, 2, 1652}, {1652, 2, 1652}, {1653, 0, 1653}, {1, 2, 0}, {0, 2, 0}, {0xFFFFFFFFu, 2, 0xFFFFFFFEu}};
  for (const auto& k : cases) {
    std::uint32_t v = k.in;
    EXPECT_EQ(d.CutEvenPixel(&v, k.composition), 0);
    EXPECT_EQ(v, k.out) << k.in;
  }
  // This helper answers with plain 0 and 0x1000, not with the 0x20000 and 0x21000 of the public
  // calls.
  EXPECT_EQ(d.CutEvenPixel(nullptr, 2), 0x1000);
}

TEST_F(Params, ImprinterCharactersAndCounter) {
  Prepare();
  unsigned char* block = nullptr;
  ASSERT_EQ(c_.GetHardEndorserAvailable(&block), 0x20000u);
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(reinterpret_cast<char*>(block), "0123456789");
  // The control allocates the block as an array and hands it over, so the caller releases it with
  // delete[].
  delete[] block;
  EXPECT_EQ(c_.GetHardEndorserAvailable(nullptr), 0x21000u);

  ASSERT_EQ(c_.SetHardEndCounterResult(-1), 0x20000u);
  // The counter is written to the mode file at once, as signed decimal text.
  EXPECT_EQ(testini::Read(ModeHost(0))["RealEndorser"]["CounterResult"], "-1");
  ASSERT_EQ(c_.SetHardEndCounterResult(123456), 0x20000u);
  EXPECT_EQ(testini::Read(ModeHost(0))["RealEndorser"]["CounterResult"], "123456");

  ReadOnly(ModePath(0));
  const std::string before = modefix::Slurp(ModeHost(0));
  EXPECT_EQ(c_.SetHardEndCounterResult(7), 0x22612u);
  EXPECT_EQ(modefix::Slurp(ModeHost(0)), before);

  // Without a mode file nothing is created.
  std::filesystem::remove(ModeHost(0));
  EXPECT_EQ(c_.SetHardEndCounterResult(7), 0x22608u);
  EXPECT_FALSE(std::filesystem::exists(ModeHost(0)));
  // A pointer that is not null and is never read through. Finding it null afterwards proves that
  // the failed call sets it, so a caller may not count on its old value.
  block = reinterpret_cast<unsigned char*>(1);
  EXPECT_EQ(c_.GetHardEndorserAvailable(&block), 0x200AAu);
  EXPECT_EQ(block, nullptr);
}

TEST_F(Params, NullRecordsAreRefused) {
  Prepare();
  // The mode is open and intact, so the code can only come from the null pointer.
  EXPECT_EQ(c_.MakeScanParam(nullptr, &page_), 0x21000u);
  EXPECT_EQ(c_.MakeScanParam(&scan_, nullptr), 0x21000u);
  EXPECT_EQ(c_.MakeProcessParam(nullptr), 0x21000u);
  EXPECT_EQ(c_.MakePreviewParam(nullptr, &lib_), 0x21000u);
  EXPECT_EQ(c_.MakePreviewParam(&scan_, nullptr), 0x21000u);
  EXPECT_EQ(c_.GetWindowInfo(0, 0, nullptr), 0x21000u);
  EXPECT_EQ(c_.GetFrameMemoryInfo(nullptr), 0x21000u);
}

// Damaged mode files: every operation answers the code of the section that
// fails and never writes outside its records.
TEST_F(Params, DamagedModeFilesGiveTheirSectionsCodes) {
  enum Op { kScan, kProcess, kPreview, kWindow, kMemory };
  struct Case {
    const char* what;
    // Where the resolution is 2000000000, the offset of 0.5 in still fits 32 bits with 1000000000
    // pixels, but the width of 8.5 in does not. That is why the expected code is the one of the
    // width and not of the offset.
    std::function<void(Ini&)> damage;
    Op op;
    std::uint32_t expected;
  } cases[] = {
      {"no imprinter counter flag", [](Ini& f) { f["RealEndorser"].erase("CounterFlag"); }, kScan, 0x200AA},
      {"no document size", [](Ini& f) { f.erase("DocumentSize"); }, kScan, 0x20004},
      {"offset without unit", [](Ini& f) { f["XoffsetIMG"].erase("CurrentUnits"); }, kScan, 0x2000A},
      {"negative width", [](Ini& f) { length(f, "WidthIMG", 1, "-1"); }, kScan, 0x2000C},
      {"negative inches", [](Ini& f) { length(f, "LengthIMG", 0, "-0.5"); }, kScan, 0x2000D},
      {"width past 32 bits", [](Ini& f) { f["XresolutionIMG"]["Current"] = "2000000000"; }, kScan, 0x2000C},
      {"no even-width mode", [](Ini& f) { f["AreaRestrictionIMG"].erase("GrayCalculateMode"); }, kScan, 0x20009},
      {"equal user range", [](Ini& f) { level(f, "BrightnessIMG", 1, 255, 5, 5, 5); }, kScan, 0x20011},
      {"contrast without device maximum", [](Ini& f) { f["ContrastIMG"].erase("PhyMaximum"); }, kScan, 0x20012},
      {"level past 32 bits", [](Ini& f) { level(f, "ThresholdIMG", 0, 2000000000, 0, 1, 2000000000); }, kScan,
       0x20013},
      {"no section flag", [](Ini& f) { f.erase("SectionFlag"); }, kScan, 0x2260E},
      {"no section list", [](Ini& f) { f.erase("SectionNumberSEC"); }, kScan, 0x20018},
      {"six section numbers", [](Ini& f) { f["SectionNumberSEC"]["Available"] = "0,1,2,3,4,0"; }, kScan, 0x20018},
      {"section number 5", [](Ini& f) { f["SectionNumberSEC"]["Available"] = "0,5"; }, kScan, 0x20018},
      {"section unit missing", [](Ini& f) { f.erase("UnitSEC0"); }, kScan, 0x2001E},
      {"section threshold range empty", [](Ini& f) { level(f, "ThresholdSEC1", 1, 255, 0, 0, 0); }, kScan, 0x2002D},
      {"section offset missing", [](Ini& f) { f["XoffsetSEC1"].erase("Current"); }, kScan, 0x20028},
      {"no detect key of the feeder", [](Ini& f) { f["Adf"].erase("DetectType12"); }, kScan, 0x20002},
      {"no page type", [](Ini& f) { f["PageTypePAG"].erase("Current"); }, kScan, 0x20093},
      {"no boundary", [](Ini& f) { f["AreaRestrictionIMG"].erase("Boundary"); }, kProcess, 0x20009},
      {"no direction", [](Ini& f) { f.erase("Direction"); }, kProcess, 0x20003},
      {"feeder digit without feeder",
       [](Ini& f) {
         // Direction 1123 needs the feeder to pick its digit, so a missing feeder surfaces here
         // with the feeder's code and not with the direction's.
         f["Direction"]["Current"] = "1123";
         f["Adf"].erase("Current");
       },
       kProcess, 0x20002},
      {"no skew correction", [](Ini& f) { f["SkewCorrection"].erase("Current"); }, kProcess, 0x20006},
      {"no endorser list", [](Ini& f) { f.erase("EndorserNumberEND"); }, kProcess, 0x2005F},
      {"six endorser numbers", [](Ini& f) { f["EndorserNumberEND"]["Available"] = "0,1,2,3,4,0"; }, kProcess,
       0x2005F},
      {"endorser number 7", [](Ini& f) { f["EndorserNumberEND"]["Available"] = "7"; }, kProcess, 0x2005F},
      {"no date template", [](Ini& f) { f["SettingDateEND0"].erase("InsideFormat1"); }, kProcess, 0x20065},
      {"no palette entry", [](Ini& f) { f["FontEND2"].erase("ItemPalette02"); }, kProcess, 0x2007D},
      {"imprint offset without unit", [](Ini& f) { f["XoffsetEND0"].erase("CurrentUnits"); }, kProcess, 0x20061},
      {"endorser offer missing", [](Ini& f) { f["EndorserEnableEND2"].erase("Enable"); }, kProcess, 0x20074},
      // The job's window is binary on feeder 2: the preview reads the binary feeder keys.
      {"window list of one number", [](Ini& f) { f["AreaRestrictionIMG"]["MaxBinaryAdfWidth"] = "215"; }, kPreview,
       0x20009},
      {"window length missing", [](Ini& f) { f["AreaRestrictionIMG"].erase("MaxBinaryAdfLength"); }, kPreview,
       0x20009},
      {"negative window", [](Ini& f) { f["AreaRestrictionIMG"]["MaxBinaryAdfWidth"] = "0,-215"; }, kPreview,
       0x20009},
      {"window past 32 bits", [](Ini& f) { f["AreaRestrictionIMG"]["MaxBinaryAdfWidth"] = "0,2000000000"; },
       kPreview, 0x20009},
      {"preview without even-width mode", [](Ini& f) { f["AreaRestrictionIMG"].erase("GrayCalculateMode"); },
       kPreview, 0x20009},
      {"binary list of one number", [](Ini& f) { f["AreaRestrictionIMG"]["MaxBinaryLength"] = "400"; }, kWindow,
       0x20009},
      {"no back grey memory", [](Ini& f) { f["AreaRestrictionIMG"].erase("FrameMemoryBackGray"); }, kMemory,
       0x20009},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    if (k.op == kScan) {
      // For a scan case the damage is in the file before the mode is opened, and opening has to
      // cope with it; the failure is expected from the build.
      Prepare(k.damage);
      EXPECT_EQ(Scan(), k.expected);
      continue;
    }
    // The other operations follow a good scan build; the file is damaged after it.
    Prepare();
    ASSERT_EQ(Scan(), 0x20000u);
    Ini f = mode_file();
    k.damage(f);
    // The file is replaced without opening the mode again. The expected failures show that the
    // operations read it at the time of the call and not from values kept at open.
    Write(ModePath(0), f);
    std::uint32_t rc = 0;
    SCN_MAXWINDOW_SIZE max{};
    SCN_FRAMEMEMORY_INFO mem{};
    switch (k.op) {
      case kProcess: rc = c_.MakeProcessParam(&lib_); break;
      case kPreview: rc = c_.MakePreviewParam(&scan_, &lib_); break;
      // Feeder 0 and composition 0 read the binary flatbed limits, the keys damaged in this case.
      case kWindow: rc = c_.GetWindowInfo(0, 0, &max); break;
      default: rc = c_.GetFrameMemoryInfo(&mem); break;
    }
    EXPECT_EQ(rc, k.expected);
  }
}

TEST_F(Params, FailedBuildsKeepTheLastGoodWindow) {
  Prepare();
  ASSERT_EQ(Scan(), 0x20000u);
  // A copy, because the accessor returns the control's own record, which a later build may
  // replace.
  const SCN_PARAM good = c_.KeptScanParam();
  // A missing page type fails after the device records were filled.
  Ini f = mode_file();
  f["PageTypePAG"].erase("Current");
  // The changed resolution tells the two builds apart: the failed one leaves 400 in the caller's
  // record, while the kept one still has 200.
  f["XresolutionIMG"]["Current"] = "400";
  Write(ModePath(0), f);
  EXPECT_EQ(Scan(), 0x20093u);
  EXPECT_EQ(scan_.Window.Image.nXResolution, 400) << "filled before the failure";
  EXPECT_EQ(scan_.AdfMotion.nADFControl, 2);
  EXPECT_EQ(std::memcmp(&c_.KeptScanParam(), &good, sizeof good), 0) << "the kept copy is the last good build";

  // Without the mode file nothing is read.
  std::filesystem::remove(ModeHost(0));
  // A missing file has its own code in the scan build. The process build answers with the code it
  // also gives for a missing Boundary key.
  EXPECT_EQ(Scan(), 0x22608u);
  EXPECT_EQ(c_.MakeProcessParam(&lib_), 0x20009u);
}

}  // namespace
