// The preview parameters derived from mode files loaded by the settings
// model's loader, and the placement of document sizes as the image area.
#include "core_fixture.h"
#include "mode_file.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using coretest::CoreTest;
using coretest::ModeFile;

// Shared base for the tests below. A test edits the keys in file_, calls Load() to turn them into
// a model in context_, presets preview fields to recognisable values and then calls the method
// under test. file_ keeps its keys between loads, so a case in a loop inherits whatever an earlier
// case set and must overwrite each key that matters to it.
class PreviewParamsTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // A flatbed set with the image tab at 200 by 300 dpi.
    file_.Set("ImageTAB", "Enable", "1");
    // Feeder 0 is the flatbed. The four feeders are offered here so that a test can pick another
    // one by rewriting Current alone.
    file_.Set("Adf", "Enable", "1").Set("Adf", "Available", "0,1,2,3").Set("Adf", "Current", "0");
    file_.Set("Direction", "Enable", "1").Set("Direction", "Available", "0").Set("Direction", "Current", "0");
    // The two resolutions differ on purpose, so a mix-up of the axes changes the result: 600
    // pixels are 3 inches across but 2 inches down.
    file_.Set("XresolutionIMG", "Enable", "1").Set("XresolutionIMG", "Current", "200");
    file_.Set("YresolutionIMG", "Enable", "1").Set("YresolutionIMG", "Current", "300");
    for (const char* r : {"XresolutionIMG", "YresolutionIMG"})
      for (const char* k : {"MaxBinaryContact", "MaxBinarySADF", "MaxBinaryDADF"}) file_.Set(r, k, "1200");
  }
  void TearDown() override {
    // d_ is still null when a test loaded nothing. The preview texts belong to context_ and not to
    // the model, so they are released by a separate call, and both releases come before the base
    // class tears down.
    if (d_) d_->FreeSettingsModel();
    ReleasePreviewTexts(context_->preview);
    CoreTest::TearDown();
  }
  // Writes the mode file, loads the model and sets the device's extents.
  TDialog2& Load() {
    // The model sits in context_, shared by the dialogs of one test, so the earlier one has to be
    // freed before the next load fills the same place.
    if (d_) d_->FreeSettingsModel();
    // The counter gives each load a file name of its own (mode0.ini, mode1.ini and so on), so a
    // case does not read or rewrite the file of the case before.
    d_ = &Dialog(Profile("mode" + std::to_string(loads_++) + ".ini", file_.Text()));
    // An EXPECT and not an ASSERT, because the fatal form needs a function returning void. After a
    // failed load the test therefore goes on and may report further failures that follow from this
    // one.
    EXPECT_TRUE(d_->LoadSettingsModel());
    context_->limits.stepX = context_->limits.stepY = 1;
    // 216 and 356 are the device width and length in millimetres. The placement tests compute
    // their expected positions from them, so changing them here changes those tables too.
    context_->limits.active = AreaExtents{0, 216, 356, 0, 10000, 10000};
    return *d_;
  }
  // A list of the given values with the same current value.
  void List(const std::string& section, const std::string& values, const std::string& current, bool enable = true) {
    // Current is written as one of the values in Available, not as a position. The loaded model
    // holds the position instead, which is why Item() below can index with it.
    file_.Set(section, "Enable", enable ? "1" : "0").Set(section, "Available", values).Set(section, "Current", current);
  }
  void Area(const std::string& section, const std::string& value, int unit, bool enable = true) {
    // The number in Current means nothing without CurrentUnits: the same value is read as inches,
    // millimetres or pixels according to that code.
    file_.Set(section, "Enable", enable ? "1" : "0").Set(section, "Current", value);
    file_.Set(section, "CurrentUnits", std::to_string(unit));
  }
  // Keeps a released text apart from an empty one: a null pointer gives "<null>", an empty string
  // gives "". Several tests depend on that difference.
  static std::string Text(const PreviewText& t) { return t ? *t : "<null>"; }
  PreviewParams& P() { return context_->preview; }
  SettingsModel& M() { return context_->model; }

  ModeFile file_;
  // The dialog of the latest Load(). It is made by the base fixture and is not deleted here; only
  // its model is freed.
  TDialog2* d_ = nullptr;
  int loads_ = 0;
};

// ---- Orientation -------------------------------------------------------------

TEST_F(PreviewParamsTest, DirectionValuesSetTheOrientation) {
  // A single character is the direction itself. In a longer value the feeder picks the digit:
  // position 1 for the flatbed, 2 for feeders 1 and 2, 3 for feeder 3. So "12" on the flatbed
  // reads the 2 and gives kTurn270. A missing position or a non-digit falls back to direction 0,
  // while 4 and 8 have no orientation and leave the field alone.
  struct Case {
    const char* value;
    int feeder;
    int expected;  // from an orientation of 4 before
  } cases[] = {
      {"0", 0, kTurn0},       {"1", 0, kTurn90},     {"2", 0, kTurn270},   {"3", 0, kTurn180},
      {"4", 0, kTurn180},  // keeps
      {"5", 0, kTurn90},      {"6", 0, kTurn270},    {"7", 0, kTurn0},     {"8", 0, kTurn180},
      {"", 0, kTurn0},         // an empty value reads as 0
      {"0123", 0, kTurn90},    // position 1 on the flatbed
      {"0123", 1, kTurn270},   // position 2 on feeders 1 and 2
      {"0123", 2, kTurn270},
      {"0123", 3, kTurn180},   // the fourth character with feeder 3
      {"0129", 3, kTurn0},     // not a direction digit
      {"01", 3, kTurn0},       // too short for position 3: direction 0
      {"x2", 1, kTurn0},       // too short for position 2
      {"12", 0, kTurn270},
  };
  for (const Case& c : cases) {
    List("Direction", c.value[0] ? c.value : "", c.value);
    file_.Set("Adf", "Current", std::to_string(c.feeder));
    Load();
    // Set after loading and before the call, so that the directions without an orientation show up
    // as an unchanged kTurn180.
    P().orientation = kTurn180;
    d_->SetPreviewParams(0);
    EXPECT_EQ(P().orientation, c.expected) << "'" << c.value << "' feeder " << c.feeder;
  }
  // A feeder value with no digit position gives direction 0.
  EXPECT_EQ(DirectionOfValue("3210", 4), 0);
  // The first three digits are not zero, so a fallback to the flatbed's position 1 would return 2
  // here and fail the check.
  EXPECT_EQ(DirectionOfValue("3210", -1), 0);
  EXPECT_EQ(DirectionOfValue(nullptr, 0), 0);
  // Directions without an orientation.
  for (int d : {4, 8, -1, 100}) EXPECT_EQ(OrientationOfDirection(d), 0) << d;
}

TEST_F(PreviewParamsTest, AvailableOrientationsAreLeftToTheMainDialog) {
  Load();
  P().availableOrientations = kTurn0 | kTurn90;
  // Code 5 is the widest request used in these tests: it reads both the curve and the pattern even
  // when they are disabled, and the endorser colours. Even so the mask has to stay as it was.
  d_->SetPreviewParams(5);
  EXPECT_EQ(P().availableOrientations, kTurn0 | kTurn90);
}

// ---- The image part ------------------------------------------------------------

TEST_F(PreviewParamsTest, ImageFieldsInInchesAndFlags) {
  // Each field is converted by its own unit and axis: 25.4 mm is 1 inch, 150 pixels at 300 dpi are
  // 0.5 inch (at 200 dpi they would be 0.75), and 8.50 inches pass unchanged. The 5 mm length is
  // about 0.2 inch and is lifted to 0.40.
  Area("XoffsetIMG", "25.4", kMillimetre);
  Area("YoffsetIMG", "150", kPixels);  // 300 dpi vertically
  Area("WidthIMG", "8.50", kInch);
  Area("LengthIMG", "5", kMillimetre);  // raised to the smallest size
  file_.Set("BrightnessIMG", "Enable", "1").Set("BrightnessIMG", "Current", "-20");
  file_.Set("BrightnessIMG", "LogMinimum", "-100").Set("BrightnessIMG", "LogMaximum", "100");
  // Disabled but with a value: the number 30 must still arrive in the preview, with the enabled
  // flag reported separately as 0. InverseIMG below checks the same for a switch.
  file_.Set("ContrastIMG", "Enable", "0").Set("ContrastIMG", "Current", "30");
  file_.Set("ContrastIMG", "LogMaximum", "100");
  file_.Set("ThresholdIMG", "Enable", "1").Set("ThresholdIMG", "Current", "128");
  file_.Set("ThresholdIMG", "LogMaximum", "255");
  // The value 7 stands at position 2 of the list, so the expected 7 proves that the preview takes
  // the value and not the position.
  List("ImageCompositionIMG", "0,2,7", "7");
  file_.Set("AutoBinarizationIMG", "Enable", "1").Set("AutoBinarizationIMG", "Current", "1");
  file_.Set("InverseIMG", "Enable", "0").Set("InverseIMG", "Current", "1");
  file_.Set("BinaryFilterGroup", "Enable", "1");
  Load();
  d_->SetPreviewParams(0);
  const PreviewParams& p = P();
  EXPECT_FLOAT_EQ(p.frameX, 1.0f);
  EXPECT_FLOAT_EQ(p.frameY, 0.5f);
  EXPECT_FLOAT_EQ(p.frameWidth, 8.5f);
  EXPECT_FLOAT_EQ(p.frameLength, 0.40f);  // the smallest length in inches
  EXPECT_EQ(p.frameXAvailable, 1);
  EXPECT_EQ(p.frameLengthAvailable, 1);
  EXPECT_EQ(p.brightness, -20);
  EXPECT_EQ(p.brightnessEnabled, 1);
  EXPECT_EQ(p.contrast, 30);
  EXPECT_EQ(p.contrastEnabled, 0);
  EXPECT_EQ(p.threshold, 128);
  EXPECT_EQ(p.thresholdEnabled, 1);
  EXPECT_EQ(p.composition, 7);
  EXPECT_EQ(p.compositionEnabled, 1);
  EXPECT_EQ(p.autoBinarizationOn, 1);
  EXPECT_EQ(p.autoBinarizationEnabled, 1);
  EXPECT_EQ(p.inverseOn, 1);
  EXPECT_EQ(p.inverseEnabled, 0);
  EXPECT_EQ(p.binaryFilterEnabled, 1);
}

TEST_F(PreviewParamsTest, WithoutTheImageTabTheImageFieldsStayWhileSectionsAndEndorsersRefresh) {
  file_.Set("ImageTAB", "Enable", "0");
  Area("XoffsetIMG", "25.4", kMillimetre);
  file_.Set("SectionTAB", "Enable", "1");
  List("SectionNumberSEC", "0", "0");
  file_.Set("SectionEnableSEC0", "Enable", "1").Set("SectionEnableSEC0", "Current", "1");
  file_.Set("EndorserTAB", "Enable", "1");
  List("EndorserNumberEND", "0,1", "1");
  Load();
  PreviewParams& p = P();
  // Values the mode file does not contain. The image fields must still hold them afterwards, since
  // a disabled image tab skips that whole part.
  p.frameX = 7.5f;
  p.brightness = 99;
  p.composition = 5;
  p.filterKind = kFilterBolding;
  p.gammaText = std::make_unique<std::string>("kept curve");
  // Records 3 and 4 are not in the numbering lists of this file. Marking them on beforehand shows
  // that records left over from an earlier call are reset to absent.
  p.sections[3].state = kRecordOn;
  p.endorsers[4].state = kRecordOn;
  d_->SetPreviewParams(5);
  EXPECT_EQ(p.frameX, 7.5f);
  EXPECT_EQ(p.brightness, 99);
  EXPECT_EQ(p.composition, 5);
  EXPECT_EQ(p.filterKind, kFilterBolding);
  EXPECT_EQ(Text(p.gammaText), "kept curve");
  EXPECT_EQ(p.sections[0].state, kRecordOn);
  EXPECT_EQ(p.sections[3].state, kRecordAbsent);
  // Endorsers 0 and 1 are listed but have no enable key in the file, so they count as existing and
  // switched off, not as absent.
  EXPECT_EQ(p.endorsers[0].state, kRecordOff);
  EXPECT_EQ(p.endorsers[1].state, kRecordOff);
  EXPECT_EQ(p.endorsers[4].state, kRecordAbsent);
  EXPECT_EQ(p.currentEndorser, 1);
}

TEST_F(PreviewParamsTest, CurveAndPatternTextsByEnableAndCode) {
  // The current number selects the key by a suffix of at least two digits: 3 leads to CurveData03
  // and 12 to PatternData12.
  file_.Set("GammaIMG", "Available", "1,3").Set("GammaIMG", "Current", "3");
  file_.Set("GammaIMG", "CurveData03", "0,64,128,255");
  file_.Set("DitherPattern", "Available", "2,12").Set("DitherPattern", "Current", "12");
  file_.Set("DitherPattern", "PatternData12", "4,4,1,9,3,11");
  // An enabled setting is read whatever the code. A disabled one is read only on request: code 2
  // asks for the curve, 3 for the pattern, 5 for both. The two differ when they are not read: the
  // curve text is released and shows as "<null>", whereas the pattern text stays "earlier".
  struct Case {
    bool gammaEnabled, ditherEnabled;
    int code;
    const char *gamma, *pattern;  // pattern: what stays of "earlier" when not read
  } cases[] = {
      {false, false, 0, "<null>", "earlier"},
      {false, false, 1, "<null>", "earlier"},
      {false, false, 2, "0,64,128,255", "earlier"},
      {false, false, 3, "<null>", "4,4,1,9,3,11"},
      {false, false, 4, "<null>", "earlier"},
      {false, false, 5, "0,64,128,255", "4,4,1,9,3,11"},
      {false, false, 6, "<null>", "earlier"},
      {true, true, 0, "0,64,128,255", "4,4,1,9,3,11"},
      {true, false, 7, "0,64,128,255", "earlier"},
  };
  for (const Case& c : cases) {
    file_.Set("GammaIMG", "Enable", c.gammaEnabled ? "1" : "0");
    file_.Set("DitherPattern", "Enable", c.ditherEnabled ? "1" : "0");
    Load();
    P().gammaText = std::make_unique<std::string>("earlier");
    P().patternText = std::make_unique<std::string>("earlier");
    // No list number is -1, so a number that was not read can be told from one that was. The
    // numbers follow their texts: they change only in the cases where the text is read.
    P().gammaNumber = P().patternNumber = -1;
    d_->SetPreviewParams(c.code);
    SCOPED_TRACE(testing::Message() << "gamma " << c.gammaEnabled << " dither " << c.ditherEnabled << " code "
                                    << c.code);
    EXPECT_EQ(Text(P().gammaText), c.gamma);
    EXPECT_EQ(Text(P().patternText), c.pattern);
    EXPECT_EQ(P().gammaEnabled, c.gammaEnabled);
    EXPECT_EQ(P().ditherEnabled, c.ditherEnabled);
    EXPECT_EQ(P().gammaNumber, std::string(c.gamma) == "<null>" ? -1 : 3);
    EXPECT_EQ(P().patternNumber, std::string(c.pattern) == "earlier" ? -1 : 12);
  }
}

TEST_F(PreviewParamsTest, MissingCurveKeysGiveEmptyTexts) {
  // Number 7 is selected, but no CurveData07 key exists. The text is still created, empty, so a
  // null pointer keeps its meaning of "not read".
  List("GammaIMG", "7", "7");
  List("DitherPattern", "1", "1");
  Load();
  d_->SetPreviewParams(0);
  EXPECT_EQ(Text(P().gammaText), "");
  EXPECT_EQ(Text(P().patternText), "");
}

TEST_F(PreviewParamsTest, LongCurveTextsAreCutOnACharacterBoundary) {
  std::string curve = "ab";
  // The two leading letters put the first byte of every two-byte character at an even offset. A
  // cut at 4,095 bytes would keep the byte at offset 4,094 without its partner, so the whole
  // character goes and 4,094 bytes remain.
  for (int i = 0; i < 2100; ++i) curve += "\xC3\xA9";  // 4,202 bytes
  List("GammaIMG", "1", "1");
  file_.Set("GammaIMG", "CurveData01", curve);
  Load();
  d_->SetPreviewParams(0);
  ASSERT_TRUE(P().gammaText);
  EXPECT_EQ(P().gammaText->size(), 4094u) << "4,095 would split the last character";
  EXPECT_EQ(*P().gammaText, curve.substr(0, 4094));
}

TEST_F(PreviewParamsTest, FilterKindTheLastThatAppliesWins) {
  struct Case {
    // The checks run in the order smoothing, edge extraction, bolding, and a later hit replaces an
    // earlier one. With 1, 1, -1 bolding drops out and edge extraction is left as the last hit.
    int smoothing, edge, bolding;  // -1 not enabled, else the current value
    int expected;
  } cases[] = {
      {0, 0, 0, kFilterNone},
      {1, 0, 0, kFilterSmoothing},
      {1, 1, 0, kFilterEdgeExtraction},
      {0, 1, 1, kFilterBolding},  // edge extraction with bolding: bolding
      {1, 1, 1, kFilterBolding},
      {1, 1, -1, kFilterEdgeExtraction},
      {1, -1, -1, kFilterSmoothing},
      {-1, -1, -1, kFilterNone},
  };
  for (const Case& c : cases) {
    auto flag = [&](const char* name, int v) {
      // For -1 the current value is written as 1 with Enable at 0, so such a filter is switched on
      // in the file and only the enable flag can keep it out.
      file_.Set(name, "Enable", v < 0 ? "0" : "1").Set(name, "Current", v > 0 || v < 0 ? "1" : "0");
    };
    flag("Smoothing", c.smoothing);
    flag("EdgeExtraction", c.edge);
    flag("Bolding", c.bolding);
    Load();
    // 99 is none of the expected kinds, so the rows expecting kFilterNone prove that the field is
    // really written and not just left alone.
    P().filterKind = 99;
    d_->SetPreviewParams(0);
    EXPECT_EQ(P().filterKind, c.expected) << c.smoothing << c.edge << c.bolding;
  }
}

// ---- Sections --------------------------------------------------------------------

TEST_F(PreviewParamsTest, SectionsThatExistAndTheirFields) {
  file_.Set("SectionTAB", "Enable", "1");
  List("SectionNumberSEC", "0,1", "1");
  // The pattern text is looked up in the common DitherPattern section. The section record supplies
  // only the number, here the 4 from DitherSEC0, which leads to PatternData04.
  file_.Set("DitherPattern", "PatternData04", "section pattern");
  // Section 0: switched on, millimetres, dither 4, bolding and speckle removal.
  file_.Set("SectionEnableSEC0", "Enable", "1").Set("SectionEnableSEC0", "Current", "1");
  // 50.8 mm make 2 inches, and the length of 600 pixels makes 2 inches at the vertical 300 dpi, so
  // the image tab's resolutions serve the sections as well.
  Area("XoffsetSEC0", "50.8", kMillimetre);
  Area("YoffsetSEC0", "0", kMillimetre);
  Area("WidthSEC0", "0", kMillimetre);  // a width by its direction only: no smallest size
  Area("LengthSEC0", "600", kPixels);
  file_.Set("ThresholdSEC0", "Enable", "1").Set("ThresholdSEC0", "Current", "90");
  file_.Set("ThresholdSEC0", "LogMaximum", "255");
  List("ImageCompositionSEC0", "0,2", "2");
  List("DitherSEC0", "3,4", "4");
  file_.Set("InverseSEC0", "Enable", "1").Set("InverseSEC0", "Current", "1");
  file_.Set("BoldingSEC0", "Enable", "1").Set("BoldingSEC0", "Current", "1");
  // Bolding is on too, yet the expected kind is kFilterRemoveSpeckle: in a section, speckle
  // removal is ranked after bolding and wins.
  file_.Set("RemoveSpeckleSEC0", "Enable", "1").Set("RemoveSpeckleSEC0", "Current", "1");
  // Section 1: off, dither disabled, smoothing on but not enabled.
  file_.Set("SectionEnableSEC1", "Enable", "1").Set("SectionEnableSEC1", "Current", "0");
  // Disabled, but its number 3 is still taken over. Only the pattern text depends on the enable
  // flag, which the "earlier" text set after loading makes visible.
  List("DitherSEC1", "3", "3", false);
  file_.Set("SmoothingSEC1", "Enable", "0").Set("SmoothingSEC1", "Current", "1");
  Load();
  P().sections[1].patternText = std::make_unique<std::string>("earlier");
  d_->SetPreviewParams(0);
  const PreviewParams& p = P();
  EXPECT_EQ(p.currentSection, 1);
  const PreviewSection& s = p.sections[0];
  EXPECT_EQ(s.state, kRecordOn);
  EXPECT_FLOAT_EQ(s.x, 2.0f);
  EXPECT_FLOAT_EQ(s.y, 0.0f);
  EXPECT_FLOAT_EQ(s.width, 0.0f);
  EXPECT_FLOAT_EQ(s.length, 2.0f);
  EXPECT_EQ(s.xAvailable, 1);
  EXPECT_EQ(s.threshold, 90);
  EXPECT_EQ(s.thresholdEnabled, 1);
  EXPECT_EQ(s.composition, 2);
  EXPECT_EQ(s.compositionEnabled, 1);
  EXPECT_EQ(s.patternNumber, 4);
  EXPECT_EQ(s.ditherEnabled, 1);
  EXPECT_EQ(Text(s.patternText), "section pattern");
  EXPECT_EQ(s.inverseOn, 1);
  EXPECT_EQ(s.inverseEnabled, 1);
  EXPECT_EQ(s.filterKind, kFilterRemoveSpeckle);
  EXPECT_EQ(s.binaryFilterEnabled, 1);
  const PreviewSection& t = p.sections[1];
  EXPECT_EQ(t.state, kRecordOff);
  EXPECT_EQ(t.ditherEnabled, 0);
  EXPECT_EQ(t.patternNumber, 3);
  EXPECT_EQ(Text(t.patternText), "earlier") << "a disabled dither keeps its text";
  EXPECT_EQ(t.filterKind, kFilterNone);
  EXPECT_EQ(t.xAvailable, 0);
  for (int i = 2; i < kPreviewRecords; ++i) EXPECT_EQ(p.sections[i].state, kRecordAbsent) << i;
}

TEST_F(PreviewParamsTest, SectionsNeedTheTabAndTheEnabledList) {
  // Variant 0 turns the tab off and leaves the list on, variant 1 does the reverse. Either one
  // alone is enough to make the records absent, and in both cases currentSection keeps its old
  // value.
  for (int variant = 0; variant < 2; ++variant) {
    file_.Set("SectionTAB", "Enable", variant == 0 ? "0" : "1");
    List("SectionNumberSEC", "0", "0", variant == 0);
    Load();
    P().sections[0].state = kRecordOn;
    P().currentSection = 3;
    d_->SetPreviewParams(0);
    EXPECT_EQ(P().sections[0].state, kRecordAbsent) << variant;
    EXPECT_EQ(P().currentSection, 3) << variant;
  }
}

// Numbering lists that claim more records than the model has: the loops stop
// at the fifth record.
TEST_F(PreviewParamsTest, NumberingListsNeverReachPastTheFiveRecords) {
  file_.Set("SectionTAB", "Enable", "1").Set("EndorserTAB", "Enable", "1");
  List("SectionNumberSEC", "0,1,2,3,4", "0");
  List("EndorserNumberEND", "0,1,2,3,4", "0");
  for (int i = 0; i < 5; ++i) {
    const std::string n = std::to_string(i);
    file_.Set("SectionEnableSEC" + n, "Enable", "1").Set("SectionEnableSEC" + n, "Current", "1");
    file_.Set("EndorserEnableEND" + n, "Enable", "1").Set("EndorserEnableEND" + n, "Current", "1");
  }
  Load();
  // Eight items where the loader keeps five.
  std::vector<ListItem> many(8);
  for (int i = 0; i < 8; ++i) std::snprintf(many[i].value, sizeof many[i].value, "%d", i);
  // These copies keep the loader's item pointers. They have to be put back before many goes out of
  // scope and before TearDown() frees the model, which would otherwise work on memory owned by the
  // vector.
  const ListSetting sections = M().SectionNumberSEC, endorsers = M().EndorserNumberEND;
  for (ListSetting* l : {&M().SectionNumberSEC, &M().EndorserNumberEND}) {
    l->items = many.data();
    l->count = 8;
  }
  // Indexes 5 to 7 of the borrowed list name records that do not exist. The call has to stop at
  // the fifth record and still switch on all five real ones.
  d_->SetPreviewParams(5);
  M().SectionNumberSEC = sections;
  M().EndorserNumberEND = endorsers;
  for (int i = 0; i < kPreviewRecords; ++i) {
    EXPECT_EQ(P().sections[i].state, kRecordOn) << i;
    EXPECT_EQ(P().endorsers[i].state, kRecordOn) << i;
  }
}

// ---- Endorsers -------------------------------------------------------------------

class PreviewEndorsers : public PreviewParamsTest {
 protected:
  // Prepares one endorser with every text source filled in, so a test only has to write the
  // Current of SettingStatusEND0 to choose among date, string, count-up and count-down.
  void SetUp() override {
    PreviewParamsTest::SetUp();
    file_.Set("EndorserTAB", "Enable", "1");
    List("EndorserNumberEND", "0", "0");
    file_.Set("EndorserEnableEND0", "Enable", "1").Set("EndorserEnableEND0", "Current", "1");
    Area("XoffsetEND0", "25.4", kMillimetre);
    Area("YoffsetEND0", "600", kPixels);
    file_.Set("SettingStatusEND0", "Enable", "1").Set("SettingStatusEND0", "Available", "0,1,2,3");
    // The current value 2 selects Format2, which is why the date case expects "DD.MM.YYYY" and not
    // the first format.
    List("SettingDateEND0", "1,2", "2");
    file_.Set("SettingDateEND0", "Format1", "YY/MM/DD").Set("SettingDateEND0", "Format2", "DD.MM.YYYY");
    // The quotes belong to the file format and are dropped on reading, so the imprint text is PAID
    // without them.
    file_.Set("SettingStringEND0", "String", "\"PAID\"");
    file_.Set("SettingCountUpEND0", "CountUpOffset", "15").Set("SettingCountUpEND0", "CountUpStep", "2");
    file_.Set("SettingCountDownEND0", "CountDownOffset", "-3");
    file_.Set("FontEND0", "Enable", "1").Set("FontEND0", "AvailableColor", "0,2").Set("FontEND0", "CurrentColor", "2");
    file_.Set("FontEND0", "FontType", "Arial").Set("FontEND0", "FontSize", "12");
    file_.Set("FontEND0", "ItemPalette02", "10,200,30");
    fonts_ = {{"Arial"}};
    context_->listFonts = ListFonts;
  }
  // Answers the font enumeration from fonts_ so that the result does not depend on the fonts
  // installed. Like the platform's function it stops and returns 0 as soon as the callback returns
  // 0.
  static int WINAPI ListFonts(HDC, LPCSTR, FONTENUMPROCA proc, LPARAM data) {
    for (const std::string& f : fonts_) {
      LOGFONTA font{};
      // The structure was zeroed and one byte less than its size is copied, so even a name that is
      // too long ends with a terminator.
      std::strncpy(font.lfFaceName, f.c_str(), LF_FACESIZE - 1);
      TEXTMETRICA metrics{};
      if (!proc(&font, &metrics, TRUETYPE_FONTTYPE, data)) return 0;
    }
    return 1;
  }
  // Static because ListFonts is a plain callback without an object. The contents outlive a test,
  // so SetUp() assigns the list anew each time.
  static inline std::vector<std::string> fonts_;
};

TEST_F(PreviewEndorsers, TextAndKindByStatus) {
  struct Case {
    const char* status;
    int kind;  // from 9 before
    const char* text;
  } cases[] = {
      {"0", kImprintDate, "DD.MM.YYYY"},
      {"1", kImprintString, "PAID"},
      {"2", kImprintCounter, "15"},  // count-up 15
      {"3", kImprintCounter, "-3"},
      {"4", 9, ""},  // an empty text, the kind unchanged
  };
  for (const Case& c : cases) {
    file_.Set("SettingStatusEND0", "Current", c.status);
    Load();
    // 9 is not a kind the table expects to be set. It survives only for status 4, which empties
    // the text but leaves the kind untouched.
    P().endorsers[0].kind = 9;
    d_->SetPreviewParams(0);
    const PreviewEndorser& e = P().endorsers[0];
    EXPECT_EQ(e.kind, c.kind) << c.status;
    EXPECT_EQ(Text(e.text), c.text) << c.status;
    EXPECT_EQ(e.textEnabled, 1);
  }
}

TEST_F(PreviewEndorsers, PositionFontAndAvailability) {
  file_.Set("SettingStatusEND0", "Enable", "0").Set("SettingStatusEND0", "Current", "1");
  Load();
  // An old text has to disappear even though the setting is disabled. The position and the font
  // have their own enable flags and are read all the same.
  P().endorsers[0].text = std::make_unique<std::string>("earlier");
  d_->SetPreviewParams(0);
  const PreviewEndorser& e = P().endorsers[0];
  EXPECT_EQ(e.state, kRecordOn);
  EXPECT_FLOAT_EQ(e.x, 1.0f);
  EXPECT_FLOAT_EQ(e.y, 2.0f);
  EXPECT_EQ(e.xAvailable, 1);
  EXPECT_EQ(e.yAvailable, 1);
  EXPECT_EQ(e.textEnabled, 0);
  EXPECT_FALSE(e.text) << "the text is released and not made again";
  EXPECT_EQ(e.fontEnabled, 1);
  EXPECT_EQ(Text(e.fontFace), "Arial");
  EXPECT_EQ(e.fontSize, 12);
}

TEST_F(PreviewEndorsers, ColoursOnlyWithCodesFourAndFive) {
  for (int code = 0; code <= 7; ++code) {
    Load();
    PreviewEndorser& e = P().endorsers[0];
    // The palette holds 10, 200 and 30, so a 1 in any colour field afterwards means that the
    // palette was not read for this code.
    e.red = e.green = e.blue = 1;
    d_->SetPreviewParams(code);
    const bool read = code == 4 || code == 5;
    EXPECT_EQ(e.red, read ? 10 : 1) << code;
    EXPECT_EQ(e.green, read ? 200 : 1) << code;
    EXPECT_EQ(e.blue, read ? 30 : 1) << code;
  }
}

TEST_F(PreviewEndorsers, DamagedOrMissingPalettes) {
  // Each number is brought into the range 0 to 255: 300 becomes 255, -5 becomes 0, and a field
  // that is no number or is missing gives 0. As empty fields are skipped, "1,,2" puts the 2 into
  // green and leaves blue at 0.
  struct Case {
    const char* palette;  // null: the key is missing
    int red, green, blue;
  } cases[] = {
      {nullptr, 0, 0, 0},
      {"", 0, 0, 0},
      {"300,-5,x", 255, 0, 0},
      {"1,,2", 1, 2, 0},  // empty fields are skipped
      {"7", 7, 0, 0},
  };
  for (const Case& c : cases) {
    if (c.palette)
      file_.Set("FontEND0", "ItemPalette02", c.palette);
    else
      file_.Set("FontEND0", "ItemPalette02x", "unused").Set("FontEND0", "ItemPalette02", "");
    Load();
    if (!c.palette) {
      // Point the colour at a number no key carries.
      M().endorsers[0].FontEND.items[1].value[0] = '9';
    }
    d_->SetPreviewParams(4);
    const PreviewEndorser& e = P().endorsers[0];
    EXPECT_EQ(e.red, c.red) << (c.palette ? c.palette : "missing");
    EXPECT_EQ(e.green, c.green);
    EXPECT_EQ(e.blue, c.blue);
  }
}

TEST_F(PreviewEndorsers, DisabledFontReleasesTheFace) {
  file_.Set("FontEND0", "Enable", "0");
  Load();
  P().endorsers[0].fontFace = std::make_unique<std::string>("earlier");
  P().endorsers[0].red = 5;
  // Code 5 would normally read the colours, but the disabled font comes first: red stays 5 while
  // the face name is released.
  d_->SetPreviewParams(5);
  EXPECT_FALSE(P().endorsers[0].fontFace);
  EXPECT_EQ(P().endorsers[0].red, 5);
  EXPECT_EQ(P().endorsers[0].fontEnabled, 0);
}

// ---- Placement of a document size ------------------------------------------------

class Placement : public PreviewParamsTest {
 protected:
  void SetUp() override {
    PreviewParamsTest::SetUp();
    // The base values decide the horizontal alignment per feeder: base 0 leaves x alone, 2
    // centres, and 1 and 11 both move the size to the far edge.
    file_.Set("Adf", "Base00", "0").Set("Adf", "Base01", "1").Set("Adf", "Base02", "2").Set("Adf", "Base03", "11");
    file_.Set("DocumentSize", "Enable", "1").Set("DocumentSize", "Available", "0,5,90,91,150");
    // Data holds x, y, width and length in the unit named by the matching Unit key, where 0 is
    // inches, 1 millimetres and 2 pixels. The four ones of size 90 are there to be replaced by the
    // device extents.
    file_.Set("DocumentSize", "Unit00", "1").Set("DocumentSize", "Data00", "3,4,100,120");
    file_.Set("DocumentSize", "Unit05", "1").Set("DocumentSize", "Data05", "0,0,148,210");
    file_.Set("DocumentSize", "Unit90", "0").Set("DocumentSize", "Data90", "1,1,1,1");
    file_.Set("DocumentSize", "Unit150", "1").Set("DocumentSize", "Data150", "12,5,148,210");
    List("UnitIMG", "0,1,2", "1");
    for (const char* s : {"XoffsetIMG", "YoffsetIMG", "WidthIMG", "LengthIMG"}) Area(s, "1", kInch);
  }
  // Changes file_ only, so it must be called before Load() to have an effect.
  void Size(const char* size, int feeder, int unitIndex = 1) {
    file_.Set("DocumentSize", "Current", size);
    file_.Set("Adf", "Current", std::to_string(feeder));
    file_.Set("UnitIMG", "Current", std::to_string(unitIndex));
  }
  // "value/working/unit" of the four image-area settings.
  std::string AreaTexts() {
    // value is the text in the unit the page shows, working is the number in the unit of the
    // document size, and unit is that size's code. In "1.34/34/1" the same 34 mm appear as 1.34
    // inches.
    std::string out;
    for (const AreaSetting* a : {&M().XoffsetIMG, &M().YoffsetIMG, &M().WidthIMG, &M().LengthIMG}) {
      if (!out.empty()) out += " ";
      out += std::string(a->value) + "/" + a->working + "/" + std::to_string(a->unit);
    }
    return out;
  }
  // Indexes without a check, so it must not be used while the list is empty.
  const ListItem& Item() { return M().DocumentSize.items[M().DocumentSize.current]; }
};

TEST_F(Placement, DocumentSizesBecomeTheImageArea) {
  // With a width of 216 and a size of 148, centring gives (216 - 148) / 2 = 34 and the far edge
  // 216 - 148 = 68. In inches 34 mm round to 1.34. In pixels they are 34 / 25.4 * 200 = 267.7, and
  // the expected 267 shows that whole pixels are cut, not rounded.
  struct Case {
    const char* what;
    const char* size;
    int feeder;  // bases 0, 1, 2, 11 for feeders 0 to 3
    int unitIndex;
    const char* expected;
  } cases[] = {
      {"device size on the flatbed", "90", 0, 1, "0/0/1 0/0/1 216/216/1 356/356/1"},
      {"device size centred stays whole", "91", 2, 1, "0/0/1 0/0/1 216/216/1 356/356/1"},
      {"centred", "5", 2, 1, "34/34/1 0/0/1 148/148/1 210/210/1"},
      {"far edge, base 1", "5", 1, 1, "68/68/1 0/0/1 148/148/1 210/210/1"},
      {"far edge, base 11", "5", 3, 1, "68/68/1 0/0/1 148/148/1 210/210/1"},
      {"base 0 keeps the item's x", "5", 0, 1, "0/0/1 0/0/1 148/148/1 210/210/1"},
      {"a named size is not aligned", "150", 2, 1, "12/12/1 5/5/1 148/148/1 210/210/1"},
      {"the user-defined size is not aligned", "0", 2, 1, "3/3/1 4/4/1 100/100/1 120/120/1"},
      // Shown in inches with two decimals, in pixels whole (200 by 300 dpi).
      {"value texts in inches", "5", 2, 0, "1.34/34/1 0.00/0/1 5.83/148/1 8.27/210/1"},
      {"value texts in pixels", "5", 2, 2, "267/34/1 0/0/1 1165/148/1 2480/210/1"},
  };
  for (const Case& c : cases) {
    Size(c.size, c.feeder, c.unitIndex);
    Load();
    d_->PlaceDocumentArea();
    EXPECT_EQ(AreaTexts(), c.expected) << c.what;
  }
}

// The user-defined size keeps its numbers in single precision; placed in
// its own unit it gives the area it was saved with (4.24 inch used to come
// back as 4.23, its float being 4.2399997...), in each unit the page shows.
TEST_F(Placement, TheUserDefinedSizeComesBackAsItWasSaved) {
  // The working number has to equal the saved one whatever unit is shown. 4.24 inches are 107.7 mm
  // and show as 108, and at 200 dpi they are 848 pixels. A plain cut of the slightly smaller float
  // would give 847, so the conversion has to absorb that error before it drops the fraction.
  struct Case {
    const char* unit;  // Unit00
    const char* data;  // Data00, as the main dialog saves it
    int unitIndex;     // the unit the image page shows
    const char* expected;
  } cases[] = {
      {"0", "0.290000,1.150000,4.240000,6.080000", 0, "0.29/0.29/0 1.15/1.15/0 4.24/4.24/0 6.08/6.08/0"},
      {"0", "0.290000,1.150000,4.240000,6.080000", 1, "7/0.29/0 29/1.15/0 108/4.24/0 154/6.08/0"},
      {"0", "0.290000,1.150000,4.240000,6.080000", 2, "58/0.29/0 345/1.15/0 848/4.24/0 1824/6.08/0"},
      {"0", "8.030000,13.610000,0.400000,0.400000", 0, "8.03/8.03/0 13.61/13.61/0 0.40/0.40/0 0.40/0.40/0"},
      {"1", "0.000000,0.000000,108.000000,154.000000", 1, "0/0/1 0/0/1 108/108/1 154/154/1"},
      {"1", "0.000000,0.000000,108.000000,154.000000", 0, "0.00/0/1 0.00/0/1 4.25/108/1 6.06/154/1"},
      {"2", "58.000000,87.000000,848.000000,1216.000000", 2, "58/58/2 87/87/2 848/848/2 1216/1216/2"},
      {"2", "58.000000,87.000000,848.000000,1216.000000", 0, "0.29/58/2 0.29/87/2 4.24/848/2 4.05/1216/2"},
  };
  for (const Case& c : cases) {
    file_.Set("DocumentSize", "Unit00", c.unit).Set("DocumentSize", "Data00", c.data);
    // Feeder 2 has the centring base, so the unchanged x values also confirm that a user-defined
    // size is not aligned.
    Size("0", 2, c.unitIndex);
    Load();
    d_->PlaceDocumentArea();
    EXPECT_EQ(AreaTexts(), c.expected) << c.data << " shown in unit " << c.unitIndex;
  }
}

TEST_F(Placement, DeviceSizesTakeTheWholeDeviceArea) {
  Size("90", 0);
  Load();
  d_->PlaceDocumentArea();
  // The file gave this size unit 0 and four ones. Placement overwrites the unit together with the
  // numbers, because the device extents are in millimetres.
  EXPECT_EQ(Item().number, kMillimetre);
  EXPECT_EQ(Item().data[0], 0.0f);
  EXPECT_EQ(Item().data[1], 0.0f);
  EXPECT_EQ(Item().data[2], 216.0f);
  EXPECT_EQ(Item().data[3], 356.0f);
}

TEST_F(Placement, WithoutTheImageTabOnlyTheItemChanges) {
  file_.Set("ImageTAB", "Enable", "0");
  Size("90", 2);
  Load();
  // Taken after loading, since the comparison is with the area as the loader left it and not with
  // the text in the file.
  const std::string before = AreaTexts();
  d_->PlaceDocumentArea();
  EXPECT_EQ(AreaTexts(), before);
  EXPECT_EQ(Item().data[2], 216.0f);
}

TEST_F(Placement, AWiderSizeAtTheFarEdgeStartsAtZero) {
  // 216 - 300 would put the start at -84, which is raised to 0. The width stays 300 and is not
  // trimmed to the device.
  file_.Set("DocumentSize", "Data05", "0,0,300,210");
  Size("5", 1);
  Load();
  d_->PlaceDocumentArea();
  EXPECT_EQ(AreaTexts(), "0/0/1 0/0/1 300/300/1 210/210/1");
}

TEST_F(Placement, AnUnknownItemUnitCountsAsMillimetres) {
  // No unit has the code 7. The area is placed with the figures for millimetres and is also stored
  // with unit 1, so the unknown code is not passed on.
  file_.Set("DocumentSize", "Unit05", "7");
  Size("5", 2);
  Load();
  d_->PlaceDocumentArea();
  EXPECT_EQ(AreaTexts(), "34/34/1 0/0/1 148/148/1 210/210/1");
}

TEST_F(Placement, AfterADetectedPage) {
  // The Keep variant differs from the plain placement in three ways. Sizes 90 and 91 take the
  // preview frame into the list item and leave the area alone, far-edge bases do not shift x, and
  // a named size is centred from its own x: 12 + 34 = 46, where the plain call leaves 12.
  struct Case {
    const char* what;
    const char* size;
    int feeder;
    const char* expected;  // null: the area stays as loaded
  } cases[] = {
      {"device size takes the frame and writes nothing", "90", 2, nullptr},
      {"detected size 91 likewise", "91", 0, nullptr},
      {"the user-defined size writes nothing", "0", 2, nullptr},
      {"centred", "5", 2, "34/34/1 0/0/1 148/148/1 210/210/1"},
      {"no far-edge alignment", "5", 1, "0/0/1 0/0/1 148/148/1 210/210/1"},
      {"a named size is centred too", "150", 2, "46/46/1 5/5/1 148/148/1 210/210/1"},
  };
  for (const Case& c : cases) {
    Size(c.size, c.feeder);
    Load();
    // Plays the part of the detected page, in inches. It is set after Load() so that these numbers
    // are the ones the call finds. They are exact in binary, which allows the plain equality
    // checks below.
    P().frameX = 0.5f;
    P().frameY = 0.25f;
    P().frameWidth = 8.5f;
    P().frameLength = 11.0f;
    const std::string before = AreaTexts();
    d_->PlaceDocumentAreaKeep();
    EXPECT_EQ(AreaTexts(), c.expected ? c.expected : before) << c.what;
    const int s = CurrentValue(M().DocumentSize);
    if (s == 90 || s == 91) {
      // The unit must change along with the numbers: the frame is in inches while the device
      // extents used by the plain placement are in millimetres.
      EXPECT_EQ(Item().number, kInch) << c.what;
      EXPECT_EQ(Item().data[0], 0.5f);
      EXPECT_EQ(Item().data[1], 0.25f);
      EXPECT_EQ(Item().data[2], 8.5f);
      EXPECT_EQ(Item().data[3], 11.0f);
    }
  }
}

TEST_F(Placement, AnEmptyDocumentSizeListChangesNothing) {
  Size("5", 2);
  Load();
  // Keeps the loader's list, pointer included, so that it can be put back at the end and
  // TearDown() frees the real items.
  ListSetting kept = M().DocumentSize;
  M().DocumentSize.count = 0;
  // With a null pointer, reading the current item before checking the count would crash, so both
  // placement calls have to look at the count first.
  M().DocumentSize.items = nullptr;
  const std::string before = AreaTexts();
  d_->PlaceDocumentArea();
  d_->PlaceDocumentAreaKeep();
  EXPECT_EQ(AreaTexts(), before);
  M().DocumentSize = kept;
}

}  // namespace
