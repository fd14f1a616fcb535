// The main dialog's work without a window, on copies of the installed root
// and mode templates: the list of settings sets, the load of a set, what a
// save writes (read back by the independent INI reader), the area
// restrictions and the data size.

#include "comma_locale.h"
#include "core_fixture.h"
#include "ini_reader.h"
#include "mode_file.h"

#include "settings/main_dialog.h"

#include "win32/msgbox.h"
#include "win32/profile.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using coretest::ModeFile;

// The family whose templates enable every page.
constexpr const char* kFamily = "KSD-1100";
// Start of the template names: with an entry of kModes it gives a mode file, KS1000SM.ini for set
// 0, and with "RP" the root profile, KS1000RP.ini.
constexpr const char* kBase = "KS1000";
// The built-in sets' mode files, by set number.
constexpr const char* kModes[] = {"SM", "PM", "OM", "FM"};

// Takes the place of the system's font enumeration through context_->listFonts. It reports a
// single TrueType face to the callback, so the font lists come out the same whatever fonts the
// machine has.
int WINAPI ArialOnly(HDC, LPCSTR, FONTENUMPROCA proc, LPARAM data) {
  // Zeroed first, because the copy below stops one short of the field and relies on the last byte
  // being a terminator already.
  LOGFONTA font{};
  std::strncpy(font.lfFaceName, "Arial", LF_FACESIZE - 1);
  TEXTMETRICA metrics{};
  // The callback's own result is handed back, as the Windows font enumeration does with the last
  // value its callback returned.
  return proc(&font, &metrics, TRUETYPE_FONTTYPE, data);
}

// The main dialog's core with the window side's hooks counted.
class CountingCore : public MainDialogCore {
 public:
  using MainDialogCore::MainDialogCore;
  // The tests read these as a trace of the control flow: captions rises when a set is loaded, tabs
  // when the tabs are shown, tips once per ReadSetList even if no set is loaded, and commits when
  // a save takes over the page on display.
  int captions = 0, tabs = 0, tips = 0, commits = 0;

 protected:
  void UpdateSetCaption() override { ++captions; }
  void ShowTabs() override { ++tabs; }
  void RefreshComboTips() override { ++tips; }
  void CommitCurrentPage() override { ++commits; }
};

// Binary mode keeps the CR LF pairs, so two results compare byte for byte. A file that cannot be
// opened reads as an empty string.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// section/key -> value of every key that differs between the two readings or
// exists in only one ("<none>" for a key that is gone).
std::map<std::string, std::string> Changes(const testini::Sections& before, const testini::Sections& after) {
  // Two passes are needed. The first walks the later reading and finds new and altered keys; the
  // second walks the earlier one and finds keys that are gone. If [Adf] Current goes from "1" to
  // "0", the result holds "Adf/Current" with "0".
  std::map<std::string, std::string> out;
  for (const auto& [section, keys] : after)
    for (const auto& [key, value] : keys) {
      auto s = before.find(section);
      // The tests run in this order so that at() is reached only when both the section and the key
      // exist; it would throw otherwise.
      if (s == before.end() || !s->second.count(key) || s->second.at(key) != value) out[section + "/" + key] = value;
    }
  for (const auto& [section, keys] : before)
    for (const auto& [key, value] : keys) {
      auto s = after.find(section);
      // Altered values are left out here, since the first pass has already entered them with their
      // later value.
      if (s == after.end() || !s->second.count(key)) out[section + "/" + key] = "<none>";
    }
  return out;
}

std::set<std::string> SectionNames(const testini::Sections& ini) {
  std::set<std::string> out;
  for (const auto& [section, keys] : ini) out.insert(section);
  return out;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  // The length is compared first: with a tail longer than the text, the subtraction would wrap
  // round to a huge position and compare() would throw.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The model's lists hold the position of the chosen item, not its value, so the tests look the
// position up by the value that the file should receive.
int IndexOf(const ListSetting& list, const char* value) {
  for (int i = 0; i < list.count; ++i)
    if (std::strcmp(list.items[i].value, value) == 0) return i;
  ADD_FAILURE() << "no value " << value;
  // After the recorded failure the first position is returned, which lets the calling test run on
  // to its other checks.
  return 0;
}

// Each test makes a core over a root profile or a bare mode file, lets it load, changes the model
// in context_->model and reads back what a save wrote. The files live under root_, so the
// installed templates are not written to.
class MainDialog : public coretest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    context_->listFonts = ArialOnly;
    // Boxes logged by an earlier test would otherwise be counted in this one.
    w32test::ClearMessageBoxLog();
  }

  static std::string Template(const std::string& name) {
    return std::string(KESTO_PROFILE_TREE) + "/English/" + kFamily + "/" + name;
  }
  // Copies of the family's four mode templates and of its root template,
  // whose ItemFile keys name the copies.
  std::string InstallCopies() {
    for (int n = 0; n < 4; ++n) {
      const std::string copy = ModePath(n);
      // Overwriting matters to the tests that install copies several times: each round starts from
      // the template, without the keys that the round before had edited or saved.
      fs::copy_file(Template(std::string(kBase) + kModes[n] + ".ini"), copy, fs::copy_options::overwrite_existing);
      EXPECT_TRUE(fs::exists(copy)) << copy;
    }
    const std::string root = root_ + "/root.ini";
    fs::copy_file(Template(std::string(kBase) + "RP.ini"), root, fs::copy_options::overwrite_existing);
    // The root template's ItemFile00 to ItemFile03 are pointed at the copies. Without this a load
    // would open whatever files the template names, and a save would write into them.
    for (int n = 0; n < 4; ++n)
      WritePrivateProfileStringA("Mode", ("ItemFile0" + std::to_string(n)).c_str(), ModePath(n).c_str(),
                                 root.c_str());
    // With three null arguments Windows flushes its cached copy of the profile, so that readers
    // which open the file directly see the keys just written.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, root.c_str());
    return root;
  }
  std::string ModePath(int n) const { return root_ + "/" + kBase + kModes[n] + ".ini"; }

  // The core over a fresh dialog on the root profile.
  CountingCore& Core(const std::string& rootPath) {
    // The dialog starts with no mode file. Its path is set later, when the core reads the set list
    // or when a test calls SetProfilePath.
    TDialog2& d = Dialog("");
    // Held by pointer, so the references already given to a test stay valid when the vector grows
    // for another core.
    cores_.push_back(std::make_unique<CountingCore>(d, rootPath.c_str()));
    return *cores_.back();
  }
  // Points the dialog at an empty mode file, so that what a save writes is
  // all the file holds afterwards.
  std::string Redirect(CountingCore& core, const std::string& name) {
    // To be called between the load and the save: the model keeps the values of the first file,
    // and the writers then fill the empty one.
    const std::string path = Profile(name, "");
    core.base().SetProfilePath(path.c_str());
    return path;
  }
  void SetKey(const std::string& file, const char* section, const char* key, const char* value) {
    // A fatal assertion leaves just this helper. The calling test is marked as failed but goes on.
    ASSERT_TRUE(WritePrivateProfileStringA(section, key, value, file.c_str()));
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, file.c_str());
  }

  void TearDown() override {
    // The cores are built over the base fixture's dialogs, so they are destroyed before the base
    // is torn down.
    cores_.clear();
    CoreTest::TearDown();
  }

  std::vector<std::unique_ptr<CountingCore>> cores_;
};

// ---- The root profile -------------------------------------------------------

TEST_F(MainDialog, RootProfileListsTheNumberedEntries) {
  struct Case {
    const char* current;  // nullptr: no key
    int index;
  };
  // Current holds an entry's number, while the result is a position in the list. The entries are
  // 00, 03 and 07, so "3" and "03" give 1 and "7" gives 2. A number with no entry, a text that is
  // not a number and a missing key all give 0.
  const Case cases[] = {{"3", 1}, {"03", 1}, {"7", 2}, {"0", 0}, {"5", 0}, {"x", 0}, {nullptr, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current ? c.current : "(none)");
    ModeFile root;
    root.Set("Mode", "Enable", "1")
        .Set("Mode", "ItemName00", "\"Standard\"")
        .Set("Mode", "ItemFile00", "C:\\a\\KS00SM.ini")
        .Set("Mode", "ItemComment00", "\"first\x1E\x1Esecond\"")
        .Set("Mode", "ItemIcon00", "C:\\i\\ModeIcon00.bmp")
        .Set("Mode", "ItemName03", "Three")
        .Set("Mode", "ItemDel03", "1")
        .Set("Mode", "ItemName07", "Seven")
        .Set("Mode", "ItemFile07", "seven.ini")
        .Set("Mode", "ItemName100", "beyond the numbers read")
        .Set("Mode", "SettingList", "a,b")
        .Set("Mode", "DialogMode", "Detail");
    if (c.current) root.Set("Mode", "Current", c.current);
    CountingCore& core = Core(Profile("root.ini", root.Text()));
    SettingsSetList list;
    ASSERT_TRUE(core.ReadRootProfile(list, "Mode", ""));
    EXPECT_EQ(list.listRead, 1);
    // The numbers may have gaps, and the entries close up in the list. ItemName100 is not among
    // them, as an entry's number has two digits.
    ASSERT_EQ(list.count, 3);
    EXPECT_STREQ(list.entries[0].number, "00");
    EXPECT_STREQ(list.entries[1].number, "03");
    EXPECT_STREQ(list.entries[2].number, "07");
    // The quotes around a value in the file are not part of the text that is read.
    EXPECT_EQ(list.entries[0].name, "Standard");
    EXPECT_EQ(list.entries[0].modeFile, "C:\\a\\KS00SM.ini");
    EXPECT_EQ(list.entries[0].comment, "first\x1E\x1Esecond");
    EXPECT_EQ(list.entries[0].iconFile, "C:\\i\\ModeIcon00.bmp");
    EXPECT_EQ(list.entries[0].deletable, 0);
    EXPECT_EQ(list.entries[1].name, "Three");
    // A name is enough to make an entry: set 03 has no file, comment or icon, and these read as
    // empty.
    EXPECT_EQ(list.entries[1].modeFile, "");
    EXPECT_EQ(list.entries[1].comment, "");
    EXPECT_EQ(list.entries[1].iconFile, "");
    EXPECT_EQ(list.entries[1].deletable, 1);
    EXPECT_EQ(list.entries[2].modeFile, "seven.ini");
    EXPECT_STREQ(list.settingList, "a,b");
    EXPECT_EQ(list.detail, 1);
    EXPECT_EQ(list.current, c.index);
    // The box belongs to a missing Enable key, which is present here. No other gap in the root
    // profile shows one.
    EXPECT_TRUE(w32test::MessageBoxLog().empty());
  }
}

TEST_F(MainDialog, RootProfileWithoutEnableShowsTheBoxAndReadsOn) {
  struct Case {
    const char* enable;  // nullptr: no key
    bool box;
    int listRead;
  };
  // A missing key and "0" both leave listRead at 0, but just the missing key shows the box. In all
  // three cases the reading goes on and both entries are listed.
  for (const Case& c : {Case{nullptr, true, 0}, Case{"0", false, 0}, Case{"1", false, 1}}) {
    SCOPED_TRACE(c.enable ? c.enable : "(none)");
    w32test::ClearMessageBoxLog();
    ModeFile root;
    root.Set("Mode", "ItemName02", "Two").Set("Mode", "ItemName05", "Five").Set("Mode", "DialogMode", "Easy");
    if (c.enable) root.Set("Mode", "Enable", c.enable);
    const std::string path = Profile("root.ini", root.Text());
    CountingCore& core = Core(path);
    SettingsSetList list;
    ASSERT_TRUE(core.ReadRootProfile(list, "Mode", ""));
    EXPECT_EQ(list.listRead, c.listRead);
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(list.entries[1].name, "Five");
    EXPECT_EQ(list.detail, 0);
    const auto boxes = w32test::MessageBoxLog();
    // Fatal, because the lines below index the first box and there might be none.
    ASSERT_EQ(boxes.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(boxes[0].caption, "RootProfile Read ERR");
      // The box's text is the path of the root profile, so the user can see which file lacks the
      // key.
      EXPECT_EQ(boxes[0].text, path);
      EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_OK));
    }
  }
}

TEST_F(MainDialog, RootProfileWithoutEntriesIsNotRead) {
  // No entry at all, and entries numbered only beyond 99: a list of no set,
  // never loaded.
  for (const char* name : {"ItemNameXX", "ItemName100"}) {
    SCOPED_TRACE(name);
    CountingCore& core =
        Core(Profile("root.ini", ModeFile().Set("Mode", "Enable", "1").Set("Mode", name, "n").Text()));
    // An empty list is not an error: the call answers true, and callers have to look at listRead
    // or count to learn that there is no set.
    ASSERT_TRUE(core.ReadSetList());
    EXPECT_EQ(core.setList.listRead, 0);
    EXPECT_EQ(core.setList.count, 0);
    // With no entries there is no current one, so a caller has to expect null here.
    EXPECT_EQ(core.setList.Current(), nullptr);
    EXPECT_STREQ(core.base().ProfilePath(), "");
    EXPECT_EQ(core.captions, 0) << "no set loaded";
    EXPECT_EQ(core.tips, 1);
  }
}

TEST_F(MainDialog, RootProfileWithoutMemoryForTheEntries) {
  CountingCore& core =
      Core(Profile("root.ini", ModeFile().Set("Mode", "Enable", "1").Set("Mode", "ItemName00", "a").Text()));
  // Makes the first global allocation after this point fail, which is the one for the list's
  // entries.
  w32test::FailNthGlobalAlloc(1);
  EXPECT_FALSE(core.ReadSetList());
  // Ends the forced failure before anything else allocates.
  w32test::FailNthGlobalAlloc(0);
  EXPECT_EQ(core.setList.entries, nullptr);
  EXPECT_EQ(core.captions, 0);
  // Running out of memory is told by the false result alone. No set's load was started, so this
  // mark stays clear.
  EXPECT_EQ(core.loadFailed, 0);
}

// ---- The list and the load of a set -----------------------------------------

TEST_F(MainDialog, ReadSetListLoadsTheCurrentSet) {
  const std::string root = InstallCopies();
  SetKey(root, "Mode", "Current", "2");
  CountingCore& core = Core(root);
  ASSERT_TRUE(core.ReadSetList());
  EXPECT_EQ(core.setList.listRead, 1);
  EXPECT_EQ(core.setCount, 4);
  // The copies are numbered 00 to 03 without gaps, so number 2 is position 2 as well.
  EXPECT_EQ(core.currentSet, 2);
  EXPECT_EQ(core.firstVisible, 0);
  EXPECT_EQ(std::string(core.base().ProfilePath()), ModePath(2));
  EXPECT_EQ(core.captions, 1);
  EXPECT_EQ(core.tabs, 1);
  EXPECT_EQ(core.tips, 1);
  EXPECT_EQ(core.loadFailed, 0);
  // The model of that file, its tabs and its restrictions.
  const testini::Sections ini = testini::Read(ModePath(2));
  const SettingsModel& m = context_->model;
  EXPECT_EQ(m.Adf.enable, 1);
  EXPECT_STREQ(CurrentItem(m.Adf)->value, ini.at("Adf").at("Current").c_str());
  // The tab strip is compared as a whole, which checks the order of the pages along with their
  // presence.
  const std::vector<int> kinds(core.tabKinds, core.tabKinds + core.tabCount);
  EXPECT_EQ(kinds, (std::vector<int>{kImagePage, kSectionPage, kEndorserPage, kOtherPage}));
  // Each of the four marks is 1 when its page has a tab, so four tabs add up to 4.
  EXPECT_EQ(core.imageTab + core.sectionTab + core.endorserTab + core.otherTab, 4);
  EXPECT_EQ(core.currentTab, 0);
  // The load goes on to read the area restrictions from the same mode file, with no separate call
  // by the test.
  EXPECT_EQ(context_->limits.maxima[kMaxBinaryAdfLength].pixels, 4204);
  EXPECT_EQ(context_->limits.maxima[kMaxBinaryAdfLength].millimetres, 356);
  // Directions 0, 1, 2 and 3 of the list add their orientations.
  EXPECT_EQ(context_->preview.availableOrientations,
            OrientationOfDirection(0) | OrientationOfDirection(1) | OrientationOfDirection(2) |
                OrientationOfDirection(3));

  // A reload releases the list and the model first.
  core.ReleaseSetList();
  EXPECT_EQ(core.setList.entries, nullptr);
  EXPECT_EQ(context_->model.Adf.items, nullptr);
}

TEST_F(MainDialog, TheCurrentSetIsTheLastVisibleWhenItCanBe) {
  struct Case {
    int sets, current, firstVisible;
  };
  // Four sets show at a time, so the first visible one is current - 3, but not below 0: 7 gives 4,
  // 9 gives 6, and 2 and 3 give 0. With three sets there is nothing to scroll.
  for (const Case& c : {Case{10, 7, 4}, Case{10, 2, 0}, Case{10, 3, 0}, Case{10, 9, 6}, Case{3, 2, 0}}) {
    SCOPED_TRACE(std::to_string(c.sets) + " sets, current " + std::to_string(c.current));
    // All the sets share one small mode file, as just the position of the current set matters
    // here.
    const std::string mode = Profile("mode.ini", ModeFile().Set("Adf", "Enable", "0").Text());
    ModeFile root;
    root.Set("Mode", "Enable", "1").Set("Mode", "Current", std::to_string(c.current));
    for (int n = 0; n < c.sets; ++n) {
      // The keys carry two digits, so 7 becomes "07" and the key ItemName07.
      const std::string nn = (n < 10 ? "0" : "") + std::to_string(n);
      root.Set("Mode", "ItemName" + nn, "Set " + nn).Set("Mode", "ItemFile" + nn, mode);
    }
    CountingCore& core = Core(Profile("root.ini", root.Text()));
    ASSERT_TRUE(core.ReadSetList());
    EXPECT_EQ(core.currentSet, c.current);
    EXPECT_EQ(core.firstVisible, c.firstVisible);
  }
}

TEST_F(MainDialog, AModeFileEnablingOnlyTheOtherPageGivesOneTab) {
  const std::string mode = Profile("mode.ini", ModeFile()
                                                   .Set("ImageTAB", "Enable", "0")
                                                   .Set("SectionTAB", "Enable", "0")
                                                   .Set("EndorserTAB", "Enable", "0")
                                                   .Set("OtherTAB", "Enable", "1")
                                                   .Text());
  CountingCore& core = Core("");
  // The path is set by hand and BuildTabs is called alone, which shows that the tabs follow from
  // the mode file without any root profile or set list.
  core.base().SetProfilePath(mode.c_str());
  core.BuildTabs();
  ASSERT_EQ(core.tabCount, 1);
  EXPECT_EQ(core.tabKinds[0], kOtherPage);
  EXPECT_EQ(core.otherTab, 1);
  EXPECT_EQ(core.imageTab + core.sectionTab + core.endorserTab, 0);
  EXPECT_EQ(core.tabs, 1);
}

// ---- What a save writes -----------------------------------------------------

// Loaded and saved unchanged into an empty file: the keys of the settings
// writers, each with the template's value (the image area as the document
// size placed it).
TEST_F(MainDialog, AnUnchangedSaveWritesTheTemplatesValues) {
  const std::string root = InstallCopies();
  CountingCore& core = Core(root);
  ASSERT_TRUE(core.ReadSetList());
  // Redirected after the load, so the values can come from nowhere but the model, and the file
  // shows exactly which keys the writers produce.
  const std::string out = Redirect(core, "written.ini");
  core.SaveCurrentMode();
  const testini::Sections written = testini::Read(out);
  const testini::Sections original = testini::Read(ModePath(0));
  // An empty result would let the loop below pass without checking a single key.
  ASSERT_FALSE(written.empty());
  // The load moves the image area to suit the document size, so these four may rightly differ from
  // the template.
  const std::set<std::string> placed = {"XoffsetIMG/Current", "YoffsetIMG/Current", "WidthIMG/Current",
                                        "LengthIMG/Current"};
  for (const auto& [section, keys] : written)
    for (const auto& [key, value] : keys) {
      SCOPED_TRACE(section + "/" + key);
      if (placed.count(section + "/" + key) || section == "DocumentSize") continue;
      // Fatal, since the at() calls that follow would throw on a key the template does not have.
      ASSERT_TRUE(original.count(section) && original.at(section).count(key));
      EXPECT_EQ(value, original.at(section).at(key));
    }
  // Every writer ran: one key of each.
  for (const char* k : {"Adf/Current", "SkewCorrection/Current", "XresolutionIMG/Current", "LinkIMG/Current",
                        "SectionNumberSEC/Current", "XoffsetSEC3/CurrentUnits", "InverseSEC0/Current",
                        "Filter/Current", "WhiteBalance/Current", "EndorserNumberEND/Current", "FontEND4/FontType",
                        "XoffsetEND2/Delta", "SettingStringEND1/String", "SettingCountDownEND0/CountDownStep",
                        "EndorserEnableEND4/Current", "RealEndorser/CurrentStr", "RealEndorser/CurrentEnd",
                        "DocumentSize/Data00", "DocumentSize/Unit00"}) {
    const std::string s(k);
    // Split at the slash: "XoffsetSEC3/CurrentUnits" becomes section "XoffsetSEC3" and key
    // "CurrentUnits".
    const std::string section = s.substr(0, s.find('/')), key = s.substr(s.find('/') + 1);
    EXPECT_TRUE(written.count(section) && written.at(section).count(key)) << k;
  }
  // Nothing else: no key outside the writers' sections.
  for (const std::string& section : SectionNames(written))
    EXPECT_FALSE(section == "Mode" || section == "ImageTAB" || section == "AreaRestrictionIMG") << section;
}

TEST_F(MainDialog, ASaveWritesTheChangedSettings) {
  const std::string root = InstallCopies();
  CountingCore& core = Core(root);
  ASSERT_TRUE(core.ReadSetList());
  // This first save brings both files into the form the writers give them, the placed image area
  // included. The comparison at the end then shows just the changes made in between.
  core.SaveCurrentMode();
  const testini::Sections before = testini::Read(ModePath(0));
  const testini::Sections rootBefore = testini::Read(root);

  SettingsModel& m = context_->model;
  m.Adf.current = IndexOf(m.Adf, "0");
  m.Direction.current = IndexOf(m.Direction, "5");
  m.DocumentSize.current = IndexOf(m.DocumentSize, "0");
  // The four floats go into one key with six decimals each, so 0.5 and 1.25 become
  // "0.500000,1.250000", and number goes to Unit00.
  m.DocumentSize.items[0].data[0] = 0.5f;
  m.DocumentSize.items[0].data[1] = 1.25f;
  m.DocumentSize.items[0].data[2] = 8.5f;
  m.DocumentSize.items[0].data[3] = 11.0f;
  m.DocumentSize.items[0].number = 1;
  m.DoubleSide.current = IndexOf(m.DoubleSide, "2");
  m.SkewCorrection.current = 1;
  m.InitiateScanner.current = 1;
  m.UnitIMG.current = IndexOf(m.UnitIMG, "1");
  // Offsets and lengths are kept as the text the user typed and are written as they stand here:
  // "1.50" below keeps its last zero.
  std::strcpy(m.XoffsetIMG.working, "12");
  m.XoffsetIMG.unit = 1;
  std::strcpy(m.LengthIMG.working, "280");
  m.LengthIMG.unit = 1;
  // Resolutions and brightness hold the value itself, unlike the lists above, so no position is
  // looked up.
  m.XresolutionIMG.current = 200;
  m.YresolutionIMG.current = 240;
  m.BrightnessIMG.current = 140;
  m.ImageCompositionIMG.current = IndexOf(m.ImageCompositionIMG, "1");
  // Flipped instead of set, so it is a change whatever the template holds. The expected map
  // therefore takes its value from the model.
  m.LinkIMG.current = 1 - m.LinkIMG.current;
  m.Filter.current = IndexOf(m.Filter, "2");
  m.WhiteBalance.current = 1;
  std::strcpy(m.sections[1].XoffsetSEC.working, "1.50");
  m.sections[2].SectionEnableSEC.current = 1;
  EndorserSettings& e = m.endorsers[0];
  *e.imprint = "No. 5";
  e.countUpOffset = 5;
  e.SettingStatusEND.current = 2;
  e.SettingDateEND.current = IndexOf(e.SettingDateEND, "3");
  std::strcpy(e.XoffsetEND.working, "0.75");
  std::strcpy(e.XoffsetEND.delta, "0.25");
  e.EndorserEnableEND.current = 1;
  std::strcpy(m.endorsers[3].fontFace, "Courier");
  *m.RealEndorser.text = "Page #";
  m.RealEndorser.atEnd = 1;
  // This decides just the number written to the root's Current, "03". The mode file is still the
  // one that was loaded, ModePath(0), because the dialog's path has not moved.
  core.currentSet = 3;
  core.layout = kDetailLayout;
  core.SaveCurrentMode();

  // The whole map is compared, so a key that changes without being listed fails the test as surely
  // as a missing one. The imprint texts are written in quotes; the font name is not.
  const std::map<std::string, std::string> expected = {
      {"Adf/Current", "0"},
      {"Direction/Current", "5"},
      {"DocumentSize/Current", "0"},
      {"DocumentSize/Data00", "0.500000,1.250000,8.500000,11.000000"},
      {"DocumentSize/Unit00", "1"},
      {"DoubleSide/Current", "2"},
      {"SkewCorrection/Current", "1"},
      {"InitiateScanner/Current", "1"},
      {"UnitIMG/Current", "1"},
      {"XoffsetIMG/Current", "12"},
      {"XoffsetIMG/CurrentUnits", "1"},
      {"LengthIMG/Current", "280"},
      {"LengthIMG/CurrentUnits", "1"},
      {"XresolutionIMG/Current", "200"},
      {"YresolutionIMG/Current", "240"},
      {"BrightnessIMG/Current", "140"},
      {"ImageCompositionIMG/Current", "1"},
      {"LinkIMG/Current", std::to_string(m.LinkIMG.current)},
      {"Filter/Current", "2"},
      {"WhiteBalance/Current", "1"},
      {"XoffsetSEC1/Current", "1.50"},
      {"SectionEnableSEC2/Current", "1"},
      {"SettingStringEND0/String", "\"No. 5\""},
      {"SettingCountUpEND0/CountUpOffset", "5"},
      {"SettingStatusEND0/Current", "2"},
      {"SettingDateEND0/Current", "3"},
      {"XoffsetEND0/Current", "0.75"},
      {"XoffsetEND0/Delta", "0.25"},
      {"EndorserEnableEND0/Current", "1"},
      {"FontEND3/FontType", "Courier"},
      {"RealEndorser/CurrentStr", "\"Page #\""},
      {"RealEndorser/CurrentEnd", "1"},
  };
  EXPECT_EQ(Changes(before, testini::Read(ModePath(0))), expected);
  // rootBefore was taken after the first save, so these two keys are the work of the second.
  EXPECT_EQ(Changes(rootBefore, testini::Read(root)),
            (std::map<std::string, std::string>{{"Mode/Current", "03"}, {"Mode/DialogMode", "Detail"}}));
  EXPECT_EQ(core.commits, 1) << "the current page commits in the Detail layout";

  // Back in the Easy layout: "Easy", and no page to commit.
  core.layout = kEasyLayout;
  core.SaveCurrentMode();
  EXPECT_EQ(testini::Read(root).at("Mode").at("DialogMode"), "Easy");
  EXPECT_EQ(core.commits, 1);
}

TEST_F(MainDialog, ARootNotReadGetsNoCurrentSet) {
  const std::string root = InstallCopies();
  // With Enable at 0 the entries are still listed, but listRead stays 0 and the current set is not
  // loaded.
  SetKey(root, "Mode", "Enable", "0");
  CountingCore& core = Core(root);
  ASSERT_TRUE(core.ReadSetList());
  EXPECT_EQ(core.captions, 0);
  const std::string before = Bytes(root);
  core.layout = kDetailLayout;
  core.SaveCurrentMode();
  // Compared by bytes: neither Current nor DialogMode is written to a root that was not accepted,
  // although the layout is set.
  EXPECT_EQ(Bytes(root), before);
}

// A reload onto a root that is not read loads no set, and a save then writes
// nothing of the set released before.
TEST_F(MainDialog, AReloadOntoARootNotReadWritesNothingOfTheSetBefore) {
  const std::string root = InstallCopies();
  CountingCore& core = Core(root);
  ASSERT_TRUE(core.ReadSetList());
  ASSERT_EQ(core.tabCount, 4);
  core.ReleaseSetList();
  SetKey(root, "Mode", "Enable", "0");
  // Another set is made current, so that the path checked below can be told from the one of the
  // first load.
  SetKey(root, "Mode", "Current", "1");
  ASSERT_TRUE(core.ReadSetList());
  // The path moves to the newly named file although that set is not loaded. A save at this point
  // would therefore aim at a file whose values the model does not hold.
  EXPECT_EQ(std::string(core.base().ProfilePath()), ModePath(1));
  // The tabs of the released set must be gone too, since the writers go by them.
  EXPECT_EQ(core.tabCount, 0);
  // The tabs were shown once for the first load and once more for the reload, which has to clear
  // them from view.
  EXPECT_EQ(core.tabs, 2);
  const std::string before = Bytes(ModePath(1));
  core.SaveCurrentMode();
  EXPECT_EQ(Bytes(ModePath(1)), before);
}

// What each writer writes depends on its tab and on the setting's enable.
TEST_F(MainDialog, TabsAndEnablesDecideWhatIsWritten) {
  struct Case {
    const char* name;
    std::vector<std::string> disabled;  // sections whose Enable becomes 0
    std::vector<std::string> absent;    // sections not written
    std::vector<std::string> present;   // sections written
  };
  // The endorser case shows the finest rule. With SettingStatusEND0 off, that endorser's string,
  // date, counters and enable are not written either, while its offsets, unit and font still are.
  // Endorser 1 is not affected.
  const std::vector<Case> cases = {
      {"image tab off",
       {"ImageTAB"},
       {"UnitIMG", "XoffsetIMG", "YoffsetIMG", "WidthIMG", "LengthIMG", "XresolutionIMG", "YresolutionIMG",
        "BrightnessIMG", "ContrastIMG", "ThresholdIMG", "ImageCompositionIMG", "GammaIMG", "LinkIMG",
        "AutoBinarizationIMG", "InverseIMG", "Filter", "DitherPattern", "AutoSeparation", "AutoBinarization",
        "NoiseRemoval", "WhiteBalance", "Mirror", "Smoothing", "EdgeExtraction", "Bolding"},
       {"Adf", "Direction", "DocumentSize", "DoubleSide", "SkewCorrection", "InitiateScanner", "SectionNumberSEC",
        "XoffsetSEC0", "EndorserNumberEND", "RealEndorser"}},
      {"status setting off",
       {"SettingStatusEND0"},
       {"SettingStatusEND0", "SettingStringEND0", "SettingDateEND0", "SettingCountUpEND0", "SettingCountDownEND0",
        "EndorserEnableEND0"},
       {"XoffsetEND0", "YoffsetEND0", "UnitEND0", "FontEND0", "SettingStatusEND1", "EndorserEnableEND1"}},
      {"enable setting off", {"EndorserEnableEND2"}, {"EndorserEnableEND2"}, {"SettingStatusEND2"}},
      {"section and other tabs off",
       {"SectionTAB", "OtherTAB"},
       {"SectionNumberSEC", "UnitSEC0", "XoffsetSEC0", "InverseSEC3", "RealEndorser"},
       {"XoffsetIMG", "Filter", "EndorserNumberEND"}},
      {"endorser tab off",
       {"EndorserTAB"},
       {"EndorserNumberEND", "UnitEND0", "FontEND1"},
       {"SectionNumberSEC"}},
      {"main settings off",
       {"Adf", "DocumentSize", "SkewCorrection"},
       {"Adf", "DocumentSize", "SkewCorrection"},
       {"Direction", "DoubleSide", "InitiateScanner"}},
      {"single settings off",
       {"XoffsetIMG", "Mirror", "XoffsetEND1", "RealEndorser"},
       {"XoffsetIMG", "Mirror", "XoffsetEND1", "RealEndorser"},
       {"YoffsetIMG", "Smoothing", "YoffsetEND1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh copies for each case, so the settings switched off by the case before are on again.
    const std::string root = InstallCopies();
    // Switched off in the file before the load, because the enables are read into the model and
    // the tabs from there.
    for (const std::string& section : c.disabled) SetKey(ModePath(0), section.c_str(), "Enable", "0");
    CountingCore& core = Core(root);
    ASSERT_TRUE(core.ReadSetList());
    const std::string out = Redirect(core, "written.ini");
    core.SaveCurrentMode();
    const std::set<std::string> written = SectionNames(testini::Read(out));
    for (const std::string& s : c.absent) EXPECT_FALSE(written.count(s)) << s << " written";
    for (const std::string& s : c.present) EXPECT_TRUE(written.count(s)) << s << " missing";
    // The list of the case names known sections. This scan by suffix also catches an image section
    // that the list does not mention.
    if (std::string(c.name) == "image tab off") {
      for (const std::string& s : written) EXPECT_FALSE(EndsWith(s, "IMG")) << s;
    }
  }
}

// A feeder whose area is placed from the far edge writes the X offsets
// measured from that edge.
TEST_F(MainDialog, FarEdgeOffsets) {
  struct Case {
    int unit;
    int resolution;
    const char* width;
    const char* x;
    const char* imageX;  // expected [XoffsetIMG] Current
    int endUnit;
    const char* endX;
    const char* endorserX;  // expected [XoffsetEND0] Current
  };
  // The image offset becomes feeder width - x - width: 216 - 10 - 100 = 106 mm. It may go
  // negative: 216 - 10 - 210 = -4. The endorser's offset becomes its own offset less the image's
  // x, in the endorser's unit: 50 - 10 = 40. With mixed units x is converted first: 40 - 25.4 =
  // 14.6 mm, written as "14".
  const Case cases[] = {
      {1, 300, "100", "10", "106", 1, "50", "40"},
      {1, 300, "100.5", "10", "105", 1, "10", "0"},
      {1, 300, "210", "10", "-4", 1, "5", "-5"},
      {0, 300, "4", "1", "3.50", 1, "40", "14"},     // 216 mm = 8.5039 in; x' = 25.4 mm
      {0, 300, "4", "1.25", "3.25", 0, "2.5", "1.25"},
      {2, 200, "1000", "100", "600", 2, "700", "600"},  // 216 mm at 200 dpi = 1700 pixels
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.width) + " + " + c.x + " unit " + std::to_string(c.unit));
    const std::string root = InstallCopies();
    // Puts feeder 11, whose area is placed from the far edge, in the template's list; the next
    // line makes it the current one.
    SetKey(ModePath(0), "Adf", "Base11", "11");
    SetKey(ModePath(0), "Adf", "Current", "11");
    CountingCore& core = Core(root);
    ASSERT_TRUE(core.ReadSetList());
    SettingsModel& m = context_->model;
    ASSERT_STREQ(CurrentItem(m.Adf)->value, "11");
    // The expected offsets are worked out from this width, so the test stops here if the feeder
    // has another.
    ASSERT_EQ(context_->limits.active.maximumWidth, 216);
    // The resolution is kept both in the model and in the limits. Both are set, so that they agree
    // when the 216 mm are turned into pixels.
    m.XresolutionIMG.current = context_->limits.resolutionX = c.resolution;
    std::strcpy(m.WidthIMG.working, c.width);
    m.WidthIMG.unit = c.unit;
    std::strcpy(m.XoffsetIMG.working, c.x);
    m.XoffsetIMG.unit = c.unit;
    std::strcpy(m.endorsers[0].XoffsetEND.working, c.endX);
    m.endorsers[0].XoffsetEND.unit = c.endUnit;
    const std::string out = Redirect(core, "written.ini");
    core.SaveCurrentItems();
    const testini::Sections w = testini::Read(out);
    EXPECT_EQ(w.at("XoffsetIMG").at("Current"), c.imageX);
    EXPECT_EQ(w.at("XoffsetIMG").at("CurrentUnits"), std::to_string(c.unit));
    // Just the X offsets are turned round. The width goes out as typed, and so does the endorser's
    // Y offset below.
    EXPECT_EQ(w.at("WidthIMG").at("Current"), c.width);
    EXPECT_EQ(w.at("XoffsetEND0").at("Current"), c.endorserX);
    EXPECT_EQ(w.at("YoffsetEND0").at("Current"), m.endorsers[0].YoffsetEND.working);
  }
}

TEST_F(MainDialog, SavedFilesDoNotDependOnTheLocale) {
  // One complete round of load, change and save under whatever locale is set at the time. It
  // starts from fresh copies, so the two rounds differ in nothing but the locale.
  auto save = [&](const std::string& name) {
    const std::string root = InstallCopies();
    SetKey(ModePath(0), "Adf", "Base11", "11");
    SetKey(ModePath(0), "Adf", "Current", "11");
    CountingCore& core = Core(root);
    EXPECT_TRUE(core.ReadSetList());
    SettingsModel& m = context_->model;
    m.DocumentSize.current = 0;
    // Floats that have to be printed, and below them texts with a decimal point that have to be
    // parsed, since a locale with a comma can upset either.
    m.DocumentSize.items[0].data[0] = 0.25f;
    m.DocumentSize.items[0].data[2] = 8.27f;
    std::strcpy(m.WidthIMG.working, "4.5");
    std::strcpy(m.XoffsetIMG.working, "1.25");
    m.XoffsetIMG.unit = m.WidthIMG.unit = kInch;
    std::strcpy(m.endorsers[1].XoffsetEND.working, "2.75");
    m.endorsers[1].XoffsetEND.unit = kInch;
    const std::string out = Redirect(core, name);
    core.SaveCurrentMode();
    // The model in context_ is shared by both rounds, so it is released before the next load fills
    // it again.
    core.ReleaseSetList();
    return Bytes(out);
  };
  const std::string plain = save("plain.ini");
  ASSERT_NE(plain.find("Data00=0.250000,"), std::string::npos) << plain.substr(0, 400);
  // The image offset comes to this: 216 mm is 8.5039 in, less 1.25 and 4.5 leaves 2.7539, written
  // as "2.75". Such a value has been parsed, calculated with and printed.
  ASSERT_NE(plain.find("\r\nCurrent=2.75\r\n"), std::string::npos);
  // Made after the plain round, and in force until the test ends.
  w32test::CommaDecimalLocale comma(root_);
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma could be made";
  EXPECT_EQ(save("comma.ini"), plain);
}

// ---- The area restrictions --------------------------------------------------

// The Max keys of [AreaRestrictionIMG], in AreaMaximumKey's order.
const char* const kMaxKeys[kAreaMaximumKeys] = {"MaxBinaryWidth", "MaxBinaryLength", "MaxBinaryAdfWidth",
                                                "MaxBinaryAdfLength", "MaxGrayWidth", "MaxGrayLength",
                                                "MaxGrayAdfWidth", "MaxGrayAdfLength"};

TEST_F(MainDialog, AreaRestrictionsKeepEveryMaximum) {
  struct Case {
    const char* value;  // nullptr: no key
    int pixels, millimetres;
  };
  // A value is pixels, then millimetres. A missing second number reads as 0, empty fields are
  // passed over, so "7,,9" gives 7 and 9, blanks do not count, and a third number is ignored.
  const Case cases[] = {{"5100,216", 5100, 216}, {"5100", 5100, 0}, {nullptr, 0, 0},
                        {"", 0, 0},              {"7,,9", 7, 9},    {" 12 , 34 ,56", 12, 34}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(none)");
    ModeFile f;
    f.Set("AreaRestrictionIMG", "FrameMemory", "4000000")
        .Set("AreaRestrictionIMG", "Xstep", "2")
        .Set("AreaRestrictionIMG", "Ystep", "3")
        .Set("AreaRestrictionIMG", "FrameDPI", "400");
    // Every other maximum gets numbers of its own, 1000 + k and 100 + k, so that a key read into
    // the wrong place would show.
    for (int k = 0; k < kAreaMaximumKeys; ++k)
      if (k != kMaxBinaryWidth)
        f.Set("AreaRestrictionIMG", kMaxKeys[k], std::to_string(1000 + k) + "," + std::to_string(100 + k));
    if (c.value) f.Set("AreaRestrictionIMG", "MaxBinaryWidth", c.value);
    CountingCore& core = Core("");
    core.base().SetProfilePath(Profile("mode.ini", f.Text()).c_str());
    SettingsModel& m = context_->model;
    // Every active limit is opened to the span 50 to 1200, so that the resolutions 300 and 600 set
    // below fall inside it.
    for (ResolutionSetting* r : {&m.XresolutionIMG, &m.YresolutionIMG})
      for (ResolutionLimit& t : r->active) t = {50, 1200, 1};
    m.XresolutionIMG.current = 300;
    m.YresolutionIMG.current = 600;
    core.ReadAreaRestriction();
    const AreaLimits& l = context_->limits;
    EXPECT_EQ(l.maxima[kMaxBinaryWidth].pixels, c.pixels);
    EXPECT_EQ(l.maxima[kMaxBinaryWidth].millimetres, c.millimetres);
    // Starts at 1, because kMaxBinaryWidth is entry 0 and was checked above against the case.
    for (int k = 1; k < kAreaMaximumKeys; ++k) {
      EXPECT_EQ(l.maxima[k].pixels, 1000 + k);
      EXPECT_EQ(l.maxima[k].millimetres, 100 + k);
    }
    EXPECT_EQ(l.resolutionX, 300);
    // The written resolution starts out equal to the current one. It is what pixel texts are later
    // scaled from, so at this point there is nothing to scale.
    EXPECT_EQ(l.writtenX, 300);
    EXPECT_EQ(l.resolutionY, 600);
    EXPECT_EQ(l.writtenY, 600);
    EXPECT_EQ(l.frameMemory, 4000000u);
    EXPECT_EQ(l.stepX, 2);
    EXPECT_EQ(l.stepY, 3);
    EXPECT_EQ(l.frameResolution, 400u);
  }
}

// The extents by feeder (flatbed or feeder pairs) and composition (grey or
// the binary extents for every other composition).
TEST_F(MainDialog, AreaLimitsFollowFeederAndComposition) {
  struct Case {
    const char* adf;
    const char* composition;
    int width, length, widthPixels, lengthPixels;  // of the active extents
  };
  // The last digit tells which key was taken: feeder 0 with composition 2 uses the grey flatbed
  // keys 4 and 5, hence 104 and 105, while feeder 3 uses the grey feeder keys 6 and 7. Composition
  // 5 takes the binary keys 0 and 1, just as 0 does.
  const Case cases[] = {
      {"0", "0", 100, 101, 1000, 1001}, {"0", "2", 104, 105, 1004, 1005}, {"0", "5", 100, 101, 1000, 1001},
      {"1", "0", 102, 103, 1002, 1003}, {"3", "2", 106, 107, 1006, 1007}, {"1", "6", 102, 103, 1002, 1003},
  };
  ModeFile f;
  for (int k = 0; k < kAreaMaximumKeys; ++k)
    f.Set("AreaRestrictionIMG", kMaxKeys[k], std::to_string(1000 + k) + "," + std::to_string(100 + k));
  f.Set("Adf", "Enable", "1").Set("Adf", "Available", "0,1,3");
  f.Set("ImageCompositionIMG", "Enable", "1").Set("ImageCompositionIMG", "Available", "0,2,5,6");
  CountingCore& core = Core("");
  core.base().SetProfilePath(Profile("mode.ini", f.Text()).c_str());
  // Needed before the loop, since the positions of the feeders and compositions are looked up in
  // the lists this call fills.
  ASSERT_TRUE(core.base().LoadSettingsModel());
  SettingsModel& m = context_->model;
  core.ReadAreaRestriction();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("adf ") + c.adf + " composition " + c.composition);
    m.Adf.current = IndexOf(m.Adf, c.adf);
    m.ImageCompositionIMG.current = IndexOf(m.ImageCompositionIMG, c.composition);
    // The maxima were read once above. Each call just chooses among them for the feeder and
    // composition now current.
    core.SelectAreaLimits();
    const AreaLimits& l = context_->limits;
    EXPECT_EQ(l.active.maximumWidth, c.width);
    EXPECT_EQ(l.active.maximumLength, c.length);
    EXPECT_EQ(l.active.maximumWidthPixels, c.widthPixels);
    EXPECT_EQ(l.active.maximumLengthPixels, c.lengthPixels);
    EXPECT_EQ(l.active.minimumX, 0);
    EXPECT_EQ(l.active.minimumY, 0);
    const bool flatbed = std::string(c.adf) == "0";
    // Both sets of extents follow the feeder whatever the composition is, so the binary ones are
    // right even while the grey ones are active.
    EXPECT_EQ(l.binary.maximumWidth, flatbed ? 100 : 102);
    EXPECT_EQ(l.grey.maximumLengthPixels, flatbed ? 1005 : 1007);
  }
}

// ---- The data size ----------------------------------------------------------

TEST(DataSize, TextByDocumentSizeAreaAndComposition) {
  struct Case {
    int documentSize, width, length, composition;
    const char* text;
  };
  // Compositions 0 and 1 take one bit a pixel, 2 and 5 one byte, 6 and 7 three: 3,000,000 >> 10 =
  // 2929. Others count nothing and show the least value, 1 KB. Sizes 90 and 91 give no figure,
  // while 89 still does. For 40000 x 40000 in colour, 4,800,000,000 - 4,294,967,296 leaves
  // 505,032,704 bytes, which is 493196 KB.
  const Case cases[] = {
      {90, 1000, 1000, 0, "? KB"},
      {91, 1000, 1000, 6, "? KB"},
      {0, 1000, 1000, 0, "122 KB"},  // (1000 >> 3) × 1000 >> 10
      {1, 1000, 1000, 1, "122 KB"},
      {0, 10, 10, 0, "1 KB"},
      {0, 7, 1000, 0, "1 KB"},  // the width shifted before the product
      {0, 1000, 1000, 2, "976 KB"},
      {0, 1000, 1000, 5, "976 KB"},
      {0, 1000, 1000, 6, "2929 KB"},
      {0, 1000, 1000, 7, "2929 KB"},
      {0, 1000, 1000, 8, "1 KB"},
      {0, 1000, 1000, -1, "1 KB"},
      {0, 0, 0, 6, "1 KB"},
      {0, 40000, 40000, 6, "493196 KB"},  // 4.8e9 bytes wrap in 32 bits
      {89, 2480, 3508, 2, "8495 KB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DataSizeText(c.documentSize, c.width, c.length, c.composition), c.text)
        << c.documentSize << " " << c.width << "x" << c.length << " composition " << c.composition;
  }
}

TEST_F(MainDialog, DataSizeOfTheImageArea) {
  CountingCore& core = Core("");
  SettingsModel& m = context_->model;
  AreaLimits& l = context_->limits;
  // The area's inches and millimetres are turned into pixels at this resolution. The steps of 1
  // and the wide maxima below keep rounding and limits out of the result.
  l.resolutionX = l.resolutionY = 200;
  l.stepX = l.stepY = 1;
  l.active.maximumWidth = l.active.maximumLength = 400;
  l.active.maximumWidthPixels = l.active.maximumLengthPixels = 100000;
  std::strcpy(m.WidthIMG.working, "5");
  m.WidthIMG.unit = kInch;
  std::strcpy(m.LengthIMG.working, "254");
  m.LengthIMG.unit = kMillimetre;
  DataSizeInputs in = core.AreaDataSize(false);
  // 5 in at 200 dpi is 1000 pixels, and 254 mm is 10 in, hence 2000. At one bit a pixel that makes
  // 125 x 2000 = 250000 bytes, or 244 KB.
  EXPECT_EQ(in.width, 1000);
  EXPECT_EQ(in.length, 2000);
  EXPECT_EQ(in.composition, 0);
  EXPECT_EQ(core.DataSizeTextOf(in), "244 KB");

  // Pixel texts written at 100 dpi, now at 200: the recalculation scales
  // them; the model keeps its texts.
  std::strcpy(m.WidthIMG.working, "500");
  m.WidthIMG.unit = kPixels;
  // The width was written at 100 dpi and the current resolution is 200, so a recalculation doubles
  // 500 to 1000. For the length the two are equal and it stays at 2000.
  l.writtenX = 100;
  m.XresolutionIMG.current = 200;
  l.writtenY = 200;
  m.YresolutionIMG.current = 200;
  // Without the recalculation the pixel text is taken as it stands, whatever resolution it was
  // written at.
  EXPECT_EQ(core.AreaDataSize(false).width, 500);
  EXPECT_EQ(core.AreaDataSize(true).width, 1000);
  EXPECT_EQ(core.AreaDataSize(true).length, 2000);
  EXPECT_STREQ(m.WidthIMG.working, "500");
}

}  // namespace
