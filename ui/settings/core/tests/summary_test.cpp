// The settings summary built from mode files loaded by the model's loader,
// with the captions of the installed English resource library, against
// golden texts written from the summary's tables; the rows behind the lines,
// the item rules' gates and the kept first line.
#include "core_fixture.h"
#include "summary_fixture.h"

#include "settings/item_rules.h"

#include "win32/library.h"
#include "win32/system.h"
#include "win32/text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using coretest::CoreTest;
using coretest::EveryTab;
using coretest::ModeFile;

constexpr int kEdit = 1147;
// A made-up handle: no window is created with it. Together with kEdit it is the key under which
// the fake edit is found.
const HWND kMainWindow = reinterpret_cast<HWND>(0x2000);

// The golden file's lines, as the edit holds them (CR LF after each).
std::string Golden(const std::string& name) {
  std::ifstream in(std::string(KESTO_SUMMARY_GOLDEN) + "/" + name);
  // EXPECT is used because ASSERT cannot leave a function that returns a value. A missing file is
  // recorded as a failure and the text stays empty.
  EXPECT_TRUE(in) << name;
  std::string text, line;
  while (std::getline(in, line)) text += line + "\r\n";
  return text;
}

// Splits at complete CR LF pairs and drops what follows the last one, so a final line without its
// line end would be lost. Empty lines are kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", from)) {
    lines.push_back(text.substr(from, at - from));
    from = at + 2;
  }
  return lines;
}

// Stands in for the font enumeration and reports a single TrueType face, Arial, the font the mode
// file names. That keeps the font rows independent of the fonts installed.
int WINAPI ListArial(HDC, LPCSTR, FONTENUMPROCA proc, LPARAM data) {
  LOGFONTA font{};
  std::strcpy(font.lfFaceName, "Arial");
  TEXTMETRICA metrics{};
  return proc(&font, &metrics, TRUETYPE_FONTTYPE, data) ? 1 : 0;
}

// Load writes a mode file and reads it into the model, Build fills rows_ and the fake edit from
// that model, and the tests compare the two. Load has to come before Build. rows_ survives a new
// Load, which the tests of kept rows and of the kept first line depend on. Row returns a pointer
// into rows_, so what it points to changes with the next Build.
class Summary : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    // The captions come from the resource library under the Windows directory, so without it the
    // fixture stops here with the loader's error and no test body runs.
    const std::string path = std::string(windows) + "\\twain_32\\kesto_v2\\ui\\QOR_ENG.dll";
    library_ = LoadLibraryA(path.c_str());
    ASSERT_NE(library_, nullptr) << path << ": " << w32::LastLoadError();
    context_->resources = library_;
    context_->listFonts = ListArial;
    rows_ = std::make_unique<SummaryTable>();
  }
  // The model is released before the library and the base fixture. Both pointers are checked
  // because TearDown also runs when SetUp failed or a test never loaded a file.
  void TearDown() override {
    if (d_) d_->FreeSettingsModel();
    if (library_) FreeLibrary(library_);
    CoreTest::TearDown();
  }
  TDialog2& Load(const ModeFile& f) {
    // The earlier model is released first, since d_ is about to be replaced. The counter gives
    // each load a file of its own, mode0.ini, mode1.ini and so on.
    if (d_) d_->FreeSettingsModel();
    d_ = &Dialog(Profile("mode" + std::to_string(loads_++) + ".ini", f.Text()));
    d_->window = kMainWindow;
    d_->BuildCaptionTable();
    EXPECT_TRUE(d_->LoadSettingsModel());
    context_->limits.stepX = context_->limits.stepY = 1;
    context_->limits.active = AreaExtents{0, 216, 356, 0, 10000, 10000};
    return *d_;
  }
  // A null set name leaves out the set-name row, and keep is the first visible line to restore, 0
  // for none.
  int Build(const char* setName = "Office scan", int keep = 0) {
    return d_->BuildSettingsSummary(*rows_, setName, kEdit, keep);
  }
  FakeSummaryEdit::Edit& Edit() { return context_->fakeSummaryEdit.at(kMainWindow, kEdit); }
  // Gives the first match, so for a key without a record number, such as FontEND, the row of the
  // first imprint.
  const SummaryRow* Row(const std::string& key) {
    for (const SummaryRow& r : *rows_)
      if (r.key == key) return &r;
    return nullptr;
  }
  // The lines of the page tab (from its heading to the end).
  std::vector<std::string> From(const std::string& first) {
    std::vector<std::string> lines = Lines(Edit().text), out;
    bool on = false;
    for (const std::string& l : lines) {
      if (l == first) on = true;
      if (on) out.push_back(l);
    }
    return out;
  }

  HMODULE library_ = nullptr;
  std::unique_ptr<SummaryTable> rows_;
  TDialog2* d_ = nullptr;
  int loads_ = 0;
};

// Compares the whole text first, then ties rows and lines together: each shown row must start the
// line it points to, and the number of shown rows must equal the number of lines.
TEST_F(Summary, EveryTabMatchesItsGoldenText) {
  Load(EveryTab());
  const int filled = Build();
  EXPECT_EQ(Edit().text, Golden("every_tab.txt"));
  EXPECT_LT(filled, 300);
  // Every shown row stands on the line that shows its caption; the others
  // have none.
  const std::vector<std::string> lines = Lines(Edit().text);
  int shown = 0;
  for (int i = 0; i < filled; ++i) {
    const SummaryRow& r = (*rows_)[i];
    SCOPED_TRACE(r.key + " row " + std::to_string(i));
    EXPECT_NE(r.item, 0);
    if (r.line < 0) continue;
    ++shown;
    ASSERT_LT(r.line, static_cast<int>(lines.size()));
    // A search from position 0 is a starts-with check. The String row has a blank caption and is
    // shown as an indented colon, so it is matched by that text.
    EXPECT_EQ(lines[r.line].rfind(r.key == "String" ? "  :" : r.caption, 0), 0u) << lines[r.line];
  }
  EXPECT_EQ(shown, static_cast<int>(lines.size()));
  for (int i = filled; i < kSummaryRows; ++i) {
    EXPECT_EQ((*rows_)[i].line, -1);
    EXPECT_EQ((*rows_)[i].item, 0);
    EXPECT_TRUE((*rows_)[i].key.empty());
  }
  // Items and keys of the tables.
  struct Expect {
    const char* key;
    int item;
    const char* value;
  } expected[] = {
      {"Mode", 1, "Office scan"},         {"Adf", 2, "Feeder"},
      {"ThresholdIMG", 20, "128"},        {"TITEL_2", 27, ""},
      {"SectionTAB", 38, ""},             {"SectionNumberSEC0", 39, ""},
      {"XoffsetSEC2", 39 + 46 + 11, "20"}, {"RemoveSpeckleSEC4", 39 + 92 + 23, "On"},
      {"EndorserTAB", 156, ""},           {"SettingStatusEND1", 157 + 17 + 5, "Text"},
      {"CountDownStep4", 157 + 68 + 13, "1"}, {"CurrentColor4", 157 + 68 + 17, "Red"},
      {"FontEND", 157 + 14, "Font of the date"}, {"PageRangePAG1", 247, "2"},
      {"BeginningSidePAG", 252, "Right"}, {"DocumentPositionPAG", 253, ""},
      {"FrameSettingPAG", 256, ""},       {"RealEndorser", 265, "ON"},
      {"String", 266, "No. 0001"},
  };
  // Item numbers step by 23 per section from 39 and by 17 per imprint from 157: XoffsetSEC2 is 39
  // + 2 × 23 + 11 = 96 and CountDownStep4 is 157 + 4 × 17 + 13 = 238.
  for (const Expect& e : expected) {
    const SummaryRow* r = Row(e.key);
    ASSERT_NE(r, nullptr) << e.key;
    EXPECT_EQ(r->item, e.item) << e.key;
    EXPECT_EQ(r->value, e.value) << e.key;
  }
  EXPECT_EQ(Row("Mode")->line, -1);
  // The separators: empty, never shown.
  for (int item : {8, 26, 37, 155, 243, 263}) {
    // Separators are told apart by the empty key, as an item number alone can belong to more than
    // one row.
    int found = 0;
    for (const SummaryRow& r : *rows_)
      if (r.item == item && r.key.empty()) {
        ++found;
        EXPECT_EQ(r.line, -1);
        EXPECT_TRUE(r.caption.empty());
      }
    EXPECT_EQ(found, 1) << item;
  }
  // The edit: drawing off around the fill, the caret behind the text.
  const std::vector<std::string>& log = Edit().log;
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[0], "redraw off");
  EXPECT_EQ(log[1], "select all");
  EXPECT_EQ(log[2], "clear");
  // With no line to keep, the scroll goes up by one more than the number of lines, which ends at
  // the top wherever the edit stood.
  EXPECT_EQ(log[log.size() - 2], "scroll " + std::to_string(-(static_cast<int>(lines.size()) + 1)));
  EXPECT_EQ(log.back(), "redraw on");
  EXPECT_EQ(Edit().firstVisible, 0);
}

TEST_F(Summary, WithoutTabsOnlyTheMainItems) {
  ModeFile f = EveryTab();
  for (const char* tab : {"ImageTAB", "SectionTAB", "EndorserTAB", "MekuriTAB", "OtherTAB"}) f.Set(tab, "Enable", "0");
  Load(f);
  EXPECT_EQ(Build(), 8);  // the set name, six items, the separator
  EXPECT_EQ(Edit().text, Golden("no_tab.txt"));
  EXPECT_EQ(Lines(Edit().text)[0], "Paper source : Feeder");
  // Without the list of sets there is no set-name row.
  EXPECT_EQ(Build(nullptr), 7);
  EXPECT_EQ((*rows_)[0].key, "Adf");
  EXPECT_EQ((*rows_)[0].line, 0);
}

TEST_F(Summary, WithoutTheFeederSettingTheEditIsEmptiedAndTheRowsKept) {
  ModeFile f = EveryTab();
  Load(f);
  Build();
  // A copy, because the second Build works on the same table and must leave it as it is.
  const SummaryTable before = *rows_;
  f.Set("Adf", "Enable", "0");
  Load(f);
  Edit().log.clear();
  EXPECT_EQ(Build(), 0);
  EXPECT_EQ(Edit().text, "");
  EXPECT_EQ(Edit().log, (std::vector<std::string>{"redraw off", "select all", "clear", "set text", "redraw on"}));
  for (int i = 0; i < kSummaryRows; ++i) {
    EXPECT_EQ((*rows_)[i].key, before[i].key) << i;
    EXPECT_EQ((*rows_)[i].line, before[i].line) << i;
    EXPECT_EQ((*rows_)[i].item, before[i].item) << i;
  }
}

// The long build comes first, so the table holds old rows beyond those the second build fills.
// These must be blank again, with line −1 and item 0, or a lookup by key would still find them.
TEST_F(Summary, AFullRebuildResetsTheRowsItNoLongerFills) {
  ModeFile f = EveryTab();
  Load(f);
  Build();
  for (const char* tab : {"ImageTAB", "SectionTAB", "EndorserTAB", "MekuriTAB", "OtherTAB"}) f.Set(tab, "Enable", "0");
  Load(f);
  const int filled = Build();
  for (int i = filled; i < kSummaryRows; ++i) {
    const SummaryRow& r = (*rows_)[i];
    EXPECT_TRUE(r.key.empty() && r.caption.empty() && r.value.empty()) << i;
    EXPECT_EQ(r.line, -1) << i;
    EXPECT_EQ(r.item, 0) << i;
  }
}

TEST_F(Summary, SectionsAndImprintsWithTheirSettingsDisabled) {
  ModeFile f = EveryTab();
  // One section and one imprint remain, so the excerpt compares a single record of each.
  f.Set("SectionNumberSEC", "Available", "0");
  f.Set("EndorserNumberEND", "Available", "0");
  for (const char* s : {"SectionEnableSEC0", "UnitSEC0", "XoffsetSEC0", "YoffsetSEC0", "WidthSEC0", "LengthSEC0",
                        "ThresholdSEC0", "ImageCompositionSEC0", "DitherSEC0", "InverseSEC0", "EdgeExtractionSEC0",
                        "BoldingSEC0", "SmoothingSEC0", "RemoveSpeckleSEC0", "EndorserEnableEND0", "XoffsetEND0",
                        "YoffsetEND0", "UnitEND0", "FontEND0"})
    f.Set(s, "Enable", "0");
  f.Set("SettingStatusEND0", "Current", "7");  // no such status: an empty value, all nine lines shown
  Load(f);
  Build();
  const std::vector<std::string> expected = Lines(Golden("disabled_records.txt"));
  std::vector<std::string> lines = From("Sections");
  lines.resize(expected.size());
  EXPECT_EQ(lines, expected);
}

// From the page tab's heading to the page type: golden excerpts.
TEST_F(Summary, ThePageRangeByItsValue) {
  struct Case {
    const char* value;  // null: the page range not enabled
    const char* golden;
  } cases[] = {{"0", "page_range_0.txt"},
               {"1", "page_range_1.txt"},
               {"2", "page_range_2.txt"},
               {"3", "page_range_3.txt"},
               {nullptr, "page_range_off.txt"}};
  for (const Case& c : cases) {
    ModeFile f = EveryTab();
    if (c.value)
      f.Set("PageRangePAG", "Current", c.value);
    else
      f.Set("PageRangePAG", "Enable", "0");
    Load(f);
    Build();
    const std::vector<std::string> expected = Lines(Golden(c.golden));
    std::vector<std::string> lines = From("Pages");
    lines.resize(expected.size());
    EXPECT_EQ(lines, expected) << c.golden;
    // The six rows are filled whatever the value; those not shown have no line.
    int filled = 0;
    for (const SummaryRow& r : *rows_)
      if (r.item >= 245 && r.item <= 250) ++filled;
    EXPECT_EQ(filled, c.value ? 6 : 0) << c.golden;
    if (c.value) {
      // PageRangePAG3 has a line only for value 1, although its row is filled for the other values
      // too.
      EXPECT_EQ(Row("PageRangePAG3")->line >= 0, std::string(c.value) == "1") << c.golden;
    }
  }
}

// Each list ends with the heading that follows, so an extra line before it breaks the comparison.
// Position 1 brings the two position rows; frame value 1 brings the two centre widths and 2 the
// four edges, while 0 brings none.
TEST_F(Summary, DocumentPositionAndFrameErasingByTheirValues) {
  struct Case {
    int position, frame;
    std::vector<std::string> lines;
  } cases[] = {
      {0, 0, {"Document position", "Frame erase widths", "Other"}},
      {1, 1, {"Document position", "Upper position : 10", "Lower position : 20", "Frame erase widths",
              "Centre, left : 5", "Centre, right : 6", "Other"}},
      {2, 2, {"Document position", "Frame erase widths", "Top : 7", "Left : 8", "Bottom : 9", "Right : 10", "Other"}},
  };
  for (const Case& c : cases) {
    ModeFile f = EveryTab();
    f.Set("DocumentPositionPAG", "Current", std::to_string(c.position));
    f.Set("FrameSettingPAG", "Current", std::to_string(c.frame));
    Load(f);
    Build();
    std::vector<std::string> lines = From("Document position");
    lines.resize(c.lines.size());
    EXPECT_EQ(lines, c.lines) << c.position << " " << c.frame;
  }
}

// Off and disabled differ: with CurrentEnd 0 the String row is still filled, with a blank caption
// and no line, while with Enable 0 it is not there at all.
TEST_F(Summary, TheDevicesImprinterOffHasNoTextLine) {
  ModeFile f = EveryTab();
  f.Set("RealEndorser", "CurrentEnd", "0");
  Load(f);
  Build();
  EXPECT_EQ(From("Other"), (std::vector<std::string>{"Other", "Scanner imprinter : OFF"}));
  ASSERT_NE(Row("String"), nullptr);
  EXPECT_EQ(Row("String")->line, -1);
  EXPECT_EQ(Row("String")->caption, " ");
  f.Set("RealEndorser", "Enable", "0");
  Load(f);
  Build();
  EXPECT_EQ(From("Other"), (std::vector<std::string>{"Other"}));
  EXPECT_EQ(Row("String"), nullptr);
}

// The stored X offset is 10 mm, which is 0.3937 inch or 78.7 pixels at 200 dpi, shown as 0.39 and
// 78. The length is 2,480 pixels at 300 dpi, or 209.97 mm, shown as 210.
TEST_F(Summary, AreasInEveryUnitShowNoUnitTextOfTheirOwn) {
  struct Case {
    const char* unit;
    const char* x;
    const char* length;
  } cases[] = {{"0", "X offset : 0.39", "Length : 8.26"},  // 2480 px at 300 dpi, hundredths cut
               {"1", "X offset : 10", "Length : 210"},
               {"2", "X offset : 78", "Length : 2480"}};
  for (const Case& c : cases) {
    ModeFile f = EveryTab();
    f.Set("UnitIMG", "Current", c.unit);
    Load(f);
    Build();
    const std::vector<std::string> lines = Lines(Edit().text);
    EXPECT_EQ(lines[7], c.x) << c.unit;
    EXPECT_EQ(lines[10], c.length) << c.unit;
  }
}

// Each rule bit takes its row (or rows) out of the summary.
TEST_F(Summary, RowsTheItemRulesDisable) {
  struct Case {
    std::uint32_t bit;
    int section;  // -1: an image bit, -2: the page bit
    std::vector<std::string> gone;
  } cases[] = {
      {itembit::DoubleSide, -1, {"Sides : Single-sided"}},
      {itembit::SkewCorrection, -1, {"Skew correction : On"}},
      {itembit::BrightnessIMG, -1, {"Brightness : 10"}},
      {itembit::ThresholdIMG, -1, {"Threshold : 128"}},
      {itembit::GammaIMG, -1, {"Gamma : Soft"}},
      {itembit::AutoBinarizationIMG, -1, {"Automatic threshold : On"}},
      {itembit::Filter, -1, {"Colour dropout : Red"}},
      {itembit::DitherPattern, -1, {"Halftone : Pattern A"}},
      {itembit::WhiteBalance, -1, {"White balance : On"}},
      {itembit::BinaryFilterGroup, -1,
       {"Edge extraction : On", "Bolding : Off", "Smoothing : Off", "Noise removal : Light"}},
      {itembit::Smoothing, -1, {"Smoothing : Off"}},
      {itembit::ThresholdSEC, 2, {"Threshold(2) : 102"}},
      {itembit::DitherSEC, 3, {"Halftone(3) : Pattern B"}},
      {itembit::RemoveSpeckleSEC, 0, {"Speckle removal(0) : On"}},
      {itembit::BeginningSidePAG, -2, {"First page side : Right"}},
  };
  // The file is loaded once and only the masks change, so each rebuild differs from the full text
  // by the effect of one bit.
  Load(EveryTab());
  Build();
  const std::vector<std::string> all = Lines(Edit().text);
  for (const Case& c : cases) {
    context_->rules = RuleMasks{};
    if (c.section == -1) context_->rules.image[1] = c.bit;
    if (c.section == -2) context_->rules.page = c.bit;
    if (c.section >= 0) context_->rules.section[c.section][0] = c.bit;
    Build();
    std::vector<std::string> expected;
    // Lines are removed by their whole text. Section lines carry their number, as in Threshold(2),
    // so taking out the image's Smoothing line leaves those of the sections in the expected text.
    for (const std::string& l : all)
      if (std::find(c.gone.begin(), c.gone.end(), l) == c.gone.end()) expected.push_back(l);
    EXPECT_EQ(Lines(Edit().text), expected) << std::hex << c.bit;
  }
}

// The first visible line to keep: the line of the row before the first row
// with a higher item number than the row at the kept line.
TEST_F(Summary, KeepsTheFirstVisibleLine) {
  ModeFile f = EveryTab();
  Load(f);
  Build();
  const int lines = static_cast<int>(Lines(Edit().text).size());
  const int brightness = Row("BrightnessIMG")->line, contrast = Row("ContrastIMG")->line;
  const int filter = Row("Filter")->line, heading = Row("TITEL_2")->line;
  const int yResolution = Row("YresolutionIMG")->line;
  const int lastEndorser = Row("CurrentColor4")->line;
  // In the heading case the heading and Filter share item 27, the first row with a higher item
  // comes after Filter, and so Filter's line is restored. With brightness gone, the row before the
  // first higher item is the Y resolution. A kept line of 0 or one beyond the text goes to the
  // top.
  struct Case {
    const char* what;
    int keep;
    bool withoutBrightness;
    int scroll;
    bool noSetName = false;
  } cases[] = {
      {"no line kept", 0, false, -(lines + 1)},
      {"the second line", 1, false, 1},
      {"a row's own line", contrast, false, contrast},
      {"the line of a row now gone", brightness, true, yResolution},
      {"the heading sharing its item with the next row", heading, false, filter},
      {"within the last imprint", lastEndorser, false, lastEndorser},
      {"past the last line", lines + 50, false, -(lines + 1)},
      // Without the set-name row the first row is the feeder on line 0.
      {"past the last line, no set name", lines + 50, false, -(lines + 1), true},
  };
  for (const Case& c : cases) {
    // The rows as the kept line saw them, then the set as it is now.
    f.Set("BrightnessIMG", "Enable", "1");
    Load(f);
    const char* name = c.noSetName ? nullptr : "Office scan";
    // This first build matters: the row at the kept line is looked up in the rows as they were
    // before the second one.
    Build(name);
    if (c.withoutBrightness) {
      f.Set("BrightnessIMG", "Enable", "0");
      Load(f);
    }
    Edit().log.clear();
    Build(name, c.keep);
    ASSERT_GE(Edit().log.size(), 2u);
    EXPECT_EQ(Edit().log[Edit().log.size() - 2], "scroll " + std::to_string(c.scroll)) << c.what;
    EXPECT_EQ(Edit().firstVisible, c.scroll < 0 ? 0 : c.scroll) << c.what;
  }
}

TEST_F(Summary, LongTextsAreCutToTheLineWithoutSplittingACharacter) {
  // One single byte, then 2,100 characters of two bytes each, 4,201 bytes in all, so both lines
  // have to be cut.
  std::string imprint = "x";
  for (int i = 0; i < 2100; ++i) imprint += "\xC3\xA9";
  ModeFile f = EveryTab();
  f.Set("SettingStringEND0", "String", imprint);
  f.Set("RealEndorser", "CurrentStr", imprint);
  Load(f);
  Build();
  for (const std::string& key : {std::string("SettingStringEND0"), std::string("String")}) {
    const SummaryRow* r = Row(key);
    ASSERT_NE(r, nullptr);
    const std::string line = Lines(Edit().text)[r->line];
    EXPECT_LE(line.size() + 2, kSummaryLineBytes) << key;
    EXPECT_EQ(w32::Utf8FitLength(line, line.size()), line.size()) << key;
    // Up to two bytes may stay unused, since a two-byte character that does not fit whole is left
    // out.
    EXPECT_GT(line.size() + 2, kSummaryLineBytes - 3) << key;  // cut at the end of the room, not before
  }
  // The lines after them are still lines of their own.
  EXPECT_EQ(From("Pages").front(), "Pages");
  EXPECT_EQ(Lines(Edit().text).back().rfind("  :x", 0), 0u);
}

// The lists claim eight entries, but rows may be made for five records of each kind, so the build
// has to stop there whatever the count says.
TEST_F(Summary, NumberingListsNeverReachPastTheFiveRecords) {
  Load(EveryTab());
  std::vector<ListItem> many(8);
  std::vector<std::string> captions(8, "Section");
  for (int i = 0; i < 8; ++i) {
    std::snprintf(many[i].value, sizeof many[i].value, "%d", i);
    many[i].caption = &captions[i];
  }
  const ListSetting sections = context_->model.SectionNumberSEC, endorsers = context_->model.EndorserNumberEND;
  for (ListSetting* l : {&context_->model.SectionNumberSEC, &context_->model.EndorserNumberEND}) {
    l->items = many.data();
    l->count = 8;
  }
  Build();
  // The loaded lists go back before the test ends: the entries used here are local, and TearDown
  // hands the model to FreeSettingsModel.
  context_->model.SectionNumberSEC = sections;
  context_->model.EndorserNumberEND = endorsers;
  EXPECT_NE(Row("RemoveSpeckleSEC4"), nullptr);
  EXPECT_EQ(Row("SectionNumberSEC5"), nullptr);
  EXPECT_NE(Row("CurrentColor4"), nullptr);
  EXPECT_EQ(Row("EndorserNumberEND5"), nullptr);
}

TEST_F(Summary, AppendSummaryLineWritesAtTheCaret) {
  Load(EveryTab());
  SummaryTable& rows = *rows_;
  rows[3].caption = "Caption";
  rows[3].value = "value";
  context_->fakeSummaryEdit.SetText(kMainWindow, kEdit, "first\r\n");
  // An empty selection at the end of the text stands for a caret there. The row numbers −1 and
  // kSummaryRows below lie just outside the table and must add nothing.
  Edit().selectFrom = Edit().selectTo = Edit().text.size();
  AppendSummaryLine(*d_, 3, rows, kEdit);
  AppendSummaryLine(*d_, -1, rows, kEdit);
  AppendSummaryLine(*d_, kSummaryRows, rows, kEdit);
  EXPECT_EQ(Edit().text, "first\r\nCaption : value\r\n");
}

// ---- Change notices --------------------------------------------------------------------

struct Received {
  HWND window;
  UINT message;
  WPARAM wParam;
  std::string rowKey, valueText;
};
std::vector<Received> g_received;

LRESULT CALLBACK Record(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Received r{window, message, wParam, "", ""};
  // The strings are copied while the message is being handled, since lParam points to data of the
  // sender. It is read as a SettingChange just for this message and when not null.
  if (message == UM_SETTINGCHANGED && lParam) {
    const auto* change = reinterpret_cast<const SettingChange*>(lParam);
    r.rowKey = change->rowKey;
    r.valueText = change->valueText;
  }
  g_received.push_back(r);
  return 1;
}

// Adds two recording windows to the loaded summary: main_ is the context's main dialog and gets
// the plain notices, other_ the ones with an explicit target. The list is emptied after Load, so
// messages from loading do not count.
class Notices : public Summary {
 protected:
  void SetUp() override {
    Summary::SetUp();
    main_ = w32test::CreateTestWindow(Record);
    other_ = w32test::CreateTestWindow(Record);
    context_->mainDialog = main_;
    Load(EveryTab());
    g_received.clear();
  }
  void TearDown() override {
    w32test::DestroyTestWindow(main_);
    w32test::DestroyTestWindow(other_);
    Summary::TearDown();
  }
  HWND main_ = nullptr, other_ = nullptr;
};

// The plain forms join key and number, so XoffsetSEC,2 is sent as XoffsetSEC2, while the forms
// with a target send the key as given. The number form appends the key's second caption, as in 300
// dpi; the flag form splits that caption at a comma into on and off text, so one without a comma
// has just an on text. Code 0 sends the change alone; the other codes add a preview refresh
// carrying the code.
TEST_F(Notices, EachFormSendsTheRowKeyAndText) {
  enum Form { kList, kInt, kFlag, kListTo, kFlagTo };
  struct Case {
    Form form;
    const char* key;
    const char* text;  // the list forms' value text
    int value;
    int code;
    const char* rowKey;
    const char* sent;
  } cases[] = {
      {kList, "XoffsetSEC,2", "1.50", 0, 1, "XoffsetSEC2", "1.50"},
      {kList, "XoffsetSEC,", "3", 0, 1, "XoffsetSEC", "3"},
      {kList, "Adf", "Feeder", 0, 0, "Adf", "Feeder"},
      {kInt, "ThresholdIMG", nullptr, 128, 6, "ThresholdIMG", "128"},  // an empty second caption
      {kInt, "XresolutionIMG", nullptr, 300, 1, "XresolutionIMG", "300 dpi"},
      {kInt, "ThresholdSEC,4", nullptr, -7, 7, "ThresholdSEC4", "-7"},
      {kInt, "NoSuchKey,3", nullptr, 7, 1, "NoSuchKey3", "7"},  // not in the table: the bare number
      {kFlag, "InverseIMG", nullptr, 1, 6, "InverseIMG", "On"},
      {kFlag, "InverseIMG", nullptr, 0, 6, "InverseIMG", "Off"},
      {kFlag, "InverseIMG", nullptr, 2, 6, "InverseIMG", "Off"},  // any value but 1 is off
      {kFlag, "EdgeExtractionSEC,1", nullptr, 1, 7, "EdgeExtractionSEC1", "On"},
      {kFlag, "XresolutionIMG", nullptr, 0, 1, "XresolutionIMG", ""},  // no comma: no off text
      {kFlag, "XresolutionIMG", nullptr, 1, 1, "XresolutionIMG", " dpi"},
      {kFlag, "NoSuchKey", nullptr, 1, 1, "NoSuchKey", ""},
      {kListTo, "XoffsetSEC,2", "1.50", 0, 3, "XoffsetSEC,2", "1.50"},  // the key as given
      {kFlagTo, "SkewCorrection", nullptr, 1, 4, "SkewCorrection", "On"},
  };
  for (const Case& c : cases) {
    g_received.clear();
    HWND to = main_;
    switch (c.form) {
      case kList: d_->NotifyListChanged(c.key, c.text, c.code); break;
      case kInt: d_->NotifyIntChanged(c.key, c.value, c.code); break;
      case kFlag: d_->NotifyFlagChanged(c.key, c.value, c.code, 0); break;
      case kListTo:
        to = other_;
        d_->NotifyListChangedTo(other_, c.key, c.text, c.code);
        break;
      case kFlagTo:
        to = other_;
        d_->NotifyFlagChangedTo(other_, c.key, c.value, c.code, 0);
        break;
    }
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.value));
    // Both sent: handled inside the call, in this order, nothing queued.
    ASSERT_EQ(g_received.size(), c.code ? 2u : 1u);
    EXPECT_EQ(g_received[0].window, to);
    EXPECT_EQ(g_received[0].message, UM_SETTINGCHANGED);
    EXPECT_EQ(g_received[0].wParam, 0u);
    EXPECT_EQ(g_received[0].rowKey, c.rowKey);
    EXPECT_EQ(g_received[0].valueText, c.sent);
    if (c.code) {
      EXPECT_EQ(g_received[1].window, to);
      EXPECT_EQ(g_received[1].message, UM_REFRESHPREVIEW);
      EXPECT_EQ(g_received[1].wParam, static_cast<WPARAM>(c.code));
    }
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << "nothing waits in the queue";
  }
}

// A notice keeps the summary's own row key: the row it names is the row the
// rebuild made.
TEST_F(Notices, RowKeysNameTheSummaryRows) {
  // Build comes first so that the rows exist; the sent keys are then looked up among them and must
  // belong to rows with a line, not just to filled ones.
  Build();
  d_->NotifyListChanged("XoffsetSEC,2", "1.50", 1);
  d_->NotifyFlagChanged("SectionEnableSEC,3", 1, 1);
  d_->NotifyIntChanged("XresolutionIMG", 400, 1);
  for (const Received& r : g_received) {
    if (r.message != UM_SETTINGCHANGED) continue;
    const SummaryRow* row = Row(r.rowKey);
    ASSERT_NE(row, nullptr) << r.rowKey;
    EXPECT_GE(row->line, 0) << r.rowKey;
  }
}

}  // namespace
