// Settings sets and named scan areas on fixture profiles, every result read
// back through the independent INI reader.
#include "ini_reader.h"
#include "mode_fixture.h"

#include <win32/profile.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using modefix::Ini;
using modefix::Key;
using modefix::Quote;
using modefix::Slurp;
namespace fs = std::filesystem;

// A mode file: a marker that follows the file through renumbering, a few
// settings of the copy table and the document sizes.
Ini mode_file(int id, const std::string& sizes = "0,1,2,90,91") {
  Ini f;
  f["Marker"]["Id"] = std::to_string(id);
  // Current and Default differ, so a copy in either direction shows: selecting a mode has to turn
  // Current into 0, and adding one has to turn Default into 1.
  f["Adf"] = {{"Current", "1"}, {"Default", "0"}};
  // The quotes are part of the stored text, and the reader used by the tests hands them back.
  f["SettingStringEND0"] = {{"String", "\"now\""}, {"DefaultString", "\"saved\""}};
  // Names exist for the five default numbers. A caller that lists more of them, such as 100 to
  // 105, adds their ItemName keys itself.
  f["DocumentSize"] = {{"Available", sizes},        {"Current", "1"},        {"Default", "0"},
                       {"ItemName00", "Letter"},    {"ItemName01", "A4"},    {"ItemName02", "B5"},
                       {"ItemName90", "Auto"},      {"ItemName91", "Auto 2"}};
  return f;
}

// A test writes a root and its mode files, points c_ at them with Open() or Attach() and then
// compares the files. The Path() names go to Write(), the control and the profile calls, the
// Host() names to the reader and the file system. c_ outlives the TearDown() and SetUp() pairs
// inside the case loops, so each case has to point it at the new files again.
class Modes : public modefix::ModeFiles {
 protected:
  // A root profile with `count` modes and their mode files.
  void Setup(int count, int current = 0, int deflt = 0, const std::function<void(Ini&)>& editRoot = {}) {
    // The edit runs before the root is written, so whatever it damages is already in place when
    // the control opens the profile.
    Ini root = Root(count, current, deflt);
    if (editRoot) editRoot(root);
    Write(RootPath(), root);
    // Marker and file number agree at the start. Marker 2 found in file 1 later proves that the
    // whole file moved.
    for (int m = 0; m < count; ++m) Write(ModePath(m), mode_file(m));
  }
  // Names the root without opening a mode, which is enough for the scan area calls: they work on
  // the modes listed there. The path must fit szProfileName together with its terminator.
  void Attach() { std::strcpy(c_.CurrentInfo().szProfileName, RootPath().c_str()); }
  // The file is read anew on each call and returned as a copy, so a result kept in a variable does
  // not follow later changes.
  testini::Sections root() const { return testini::Read(RootHost()); }
  testini::Sections mode(int m) const { return testini::Read(ModeHost(m)); }
  // Every profile file of the language folder with its bytes (the
  // platform's lock files left out).
  std::map<std::string, std::string> Snapshot() const {
    // Keyed by file name, so comparing two snapshots shows a created or removed file as well as
    // changed bytes.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(lang_)) {
      const std::string name = e.path().filename().string();
      if (name[0] != '.') files[name] = Slurp(e.path().string());
    }
    return files;
  }

  CPFCControl c_;
};

TEST_F(Modes, SelectingAModeMakesItsSavedValuesCurrent) {
  Setup(4);
  Open(c_, 0);
  ASSERT_EQ(c_.ChangeModeProfile(2), 0x20000u);
  EXPECT_EQ(c_.CurrentModeProfile(), ModePath(2));
  EXPECT_EQ(root()["Mode"]["Current"], "2");
  auto m2 = mode(2);
  // The file was written with Current 1 and Default 0, so the saved value has replaced the current
  // one.
  EXPECT_EQ(m2["Adf"]["Current"], "0");
  EXPECT_EQ(m2["SettingStringEND0"]["String"], "\"saved\"") << "a user text is written in quotes";
  EXPECT_EQ(mode(1)["Adf"]["Current"], "1") << "other modes are not touched";

  const auto before = Snapshot();
  // The root lists 0 to 3. One number lies past the list, one below zero, and 100 has more digits
  // than keys such as ItemName04 hold.
  for (int missing : {5, -1, 100}) {
    EXPECT_EQ(c_.ChangeModeProfile(missing), 0x22608u) << missing;
    EXPECT_EQ(c_.CurrentModeProfile(), ModePath(2));
  }
  EXPECT_EQ(Snapshot(), before);

  // Mode 1 is listed and its file exists, so this failure comes from the missing Current key. Its
  // code differs from the one for an unlisted mode.
  Ini broken = Root(4);
  broken["Mode"].erase("Current");
  Write(RootPath(), broken);
  EXPECT_EQ(c_.ChangeModeProfile(1), 0x20001u);
}

TEST_F(Modes, AddingSavesTheCurrentSettingsAsANewMode) {
  Setup(4);
  Open(c_, 1);
  // If current and saved values were equal here, the checks on Default below would prove nothing.
  Write(ModePath(1), mode_file(1));  // current values differ from the saved ones again
  // The 0x1E characters mark line ends; a real line feed in a comment is refused. The second
  // escape ends before the "l" because that is no hex digit.
  const std::string comment = "line one\x1E\x1Eline two";
  ASSERT_EQ(c_.AddModeProfile("Fax", "C:\\icons\\fax.bmp", comment.c_str()), 0x20000u);
  EXPECT_EQ(c_.CurrentModeProfile(), ModePath(4));
  auto added = mode(4);
  EXPECT_EQ(added["Marker"]["Id"], "1") << "a copy of the current mode";
  EXPECT_EQ(added["Adf"]["Default"], "1") << "its current values became its saved ones";
  EXPECT_EQ(added["SettingStringEND0"]["DefaultString"], "\"now\"");
  auto r = root()["Mode"];
  EXPECT_EQ(r["ItemName04"], "\"Fax\"");
  EXPECT_EQ(r["ItemDel04"], "1");
  EXPECT_EQ(r["ItemIcon04"], "C:\\icons\\fax.bmp");
  EXPECT_EQ(r["ItemFile04"], ModePath(4));
  EXPECT_EQ(r["ItemComment04"], Quote(comment)) << "the comment's line marks round-trip";
  EXPECT_EQ(r["Current"], "4");
  EXPECT_EQ(r["Available"], "0,1,2,3,4");
  // The profile call strips the outer pair of quotes, so the 18 characters come back exactly as
  // they were passed in.
  char back[64];
  GetPrivateProfileStringA("Mode", "ItemComment04", "", back, sizeof back, RootPath().c_str());
  EXPECT_EQ(std::string(back), comment);

  // Names compare with case: another case is another name.
  EXPECT_EQ(c_.AddModeProfile("Mode 1", "i", "c"), 0x2260Fu);
  ASSERT_EQ(c_.AddModeProfile("mode 1", "i", "c"), 0x20000u);
  // The refused "Mode 1" used up no number, so the next mode is 5.
  EXPECT_EQ(root()["Mode"]["Available"], "0,1,2,3,4,5");
  EXPECT_EQ(mode(5)["Marker"]["Id"], "1") << "copied from mode 4, itself a copy of mode 1";
}

TEST_F(Modes, AddingIsRefusedWithNothingWritten) {
  struct Case {
    const char* what;
    // Runs after an intact profile was opened, so the refusal comes from the add and not from
    // opening. Writing "" keeps the Available key with no value, while a null pointer deletes it,
    // hence the two different codes. With 99 listed, the next number would be 100, which two-digit
    // keys cannot hold.
    std::function<void()> damage;
    const char *name, *comment;
    std::uint32_t expected;
  } cases[] = {
      {"line break in the name", [] {}, "two\r\nlines", "c", 0x20001},
      {"line feed in the comment", [] {}, "Fine", "a\nb", 0x20001},
      {"no number left", [&] { WritePrivateProfileStringA("Mode", "Available", "0,99", RootPath().c_str()); },
       "New", "c", 0x2260A},
      {"empty list", [&] { WritePrivateProfileStringA("Mode", "Available", "", RootPath().c_str()); }, "New", "c",
       0x2260A},
      {"no list", [&] { WritePrivateProfileStringA("Mode", "Available", nullptr, RootPath().c_str()); }, "New", "c",
       0x20001},
      {"a listed mode without name",
       [&] { WritePrivateProfileStringA("Mode", "ItemName02", nullptr, RootPath().c_str()); }, "New", "c", 0x20001},
      {"current mode file gone", [&] { fs::remove(ModeHost(0)); }, "New", "c", 0x22608},
      {"read-only root", [&] { ReadOnly(RootPath()); }, "New", "c", 0x22612},
      {"read-only current mode: its copy cannot be saved", [&] { ReadOnly(ModePath(0)); }, "New", "c", 0x22612},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // GoogleTest calls this pair once per test, so the loop calls it by hand to give each case
    // fresh files.
    TearDown();
    SetUp();
    Setup(4);
    Open(c_, 0);
    k.damage();
    // Taken after the damage, so that only changes made by the add itself can show.
    const auto before = Snapshot();
    EXPECT_EQ(c_.AddModeProfile(k.name, "icon", k.comment), k.expected);
    // This also rules out a leftover file: when the copy of a read-only mode cannot be saved, no
    // file for mode 4 may remain.
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(c_.CurrentModeProfile(), ModePath(0));
  }
}

TEST_F(Modes, AddingAfterAnOutOfOrderListReplacesNoMode) {
  Setup(3);
  // The last number listed is 1 but the highest is 2. Counting on from the last entry would give 2
  // and overwrite that mode's file, so the new mode has to become 3.
  WritePrivateProfileStringA("Mode", "Available", "0,2,1", RootPath().c_str());
  Open(c_, 0);
  ASSERT_EQ(c_.AddModeProfile("New", "icon", "c"), 0x20000u);
  EXPECT_EQ(mode(2)["Marker"]["Id"], "2");
  EXPECT_EQ(mode(3)["Marker"]["Id"], "0");
  // The new number goes to the end and the order of the others is kept.
  EXPECT_EQ(root()["Mode"]["Available"], "0,2,1,3");
}

TEST_F(Modes, Renaming) {
  Setup(4);
  Open(c_, 0);
  const auto files = Snapshot();
  ASSERT_EQ(c_.RenameModeProfile("Mode 2", "Scan A", "C:\\icons\\a.bmp", "for \"A\" jobs"), 0x20000u);
  auto r = root()["Mode"];
  EXPECT_EQ(r["ItemName02"], "\"Scan A\"");
  EXPECT_EQ(r["ItemIcon02"], "C:\\icons\\a.bmp");
  // One pair of quotes is put around the text and the inner quotes are stored as they are. Reading
  // removes just the outer pair, so the inner ones need no escaping.
  EXPECT_EQ(r["ItemComment02"], "\"for \"A\" jobs\"");
  EXPECT_EQ(r["ItemFile02"], ModePath(2)) << "number and file stay";
  EXPECT_EQ(r["Available"], "0,1,2,3");
  char back[64];
  GetPrivateProfileStringA("Mode", "ItemComment02", "", back, sizeof back, RootPath().c_str());
  EXPECT_STREQ(back, "for \"A\" jobs");

  // The search for a taken name has to pass over the mode being renamed, or its icon and comment
  // could not change under an unchanged name.
  ASSERT_EQ(c_.RenameModeProfile("Scan A", "Scan A", "i", "new comment"), 0x20000u) << "its own name";
  EXPECT_EQ(root()["Mode"]["ItemComment02"], "\"new comment\"");

  const auto before = Snapshot();
  EXPECT_EQ(c_.RenameModeProfile("Mode 1", "Scan A", "i", "c"), 0x2260Fu) << "taken";
  EXPECT_EQ(c_.RenameModeProfile("Nope", "X", "i", "c"), 0x2260Fu) << "not listed";
  EXPECT_EQ(c_.RenameModeProfile("Mode 1", "X\r", "i", "c"), 0x20001u);
  EXPECT_EQ(c_.RenameModeProfile("Mode 1", "X", "i", "c\n"), 0x20001u);
  EXPECT_EQ(c_.RenameModeProfile(nullptr, "X", "i", "c"), 0x21000u);
  EXPECT_EQ(Snapshot(), before);
  const auto after = Snapshot();
  for (const auto& [name, bytes] : files) {
    // The successful renames rewrite the root, so it is left out here. at() throws if a file has
    // vanished, which fails the test as well.
    if (name == "KS1001.ini") continue;
    EXPECT_EQ(after.at(name), bytes) << "mode files untouched";
  }
}

// Deleting the first, a middle, the last and the current mode: the later
// files and keys move down, the lists are rewritten.
TEST_F(Modes, DeletingRenumbersTheLaterModes) {
  struct Case {
    // A Current or Default above the deleted number drops by one, one below it stays, and one
    // equal to it becomes 0. Deleting 1 with Current 3 gives 2; deleting 2 with Current 2 and
    // Default 2 gives 0 for both.
    int deleted, current, deflt, expectedCurrent, expectedDefault;
  } cases[] = {
      {0, 2, 0, 1, 0}, {1, 3, 0, 2, 0}, {3, 0, 0, 0, 0}, {1, 1, 0, 0, 0},
      {2, 2, 2, 0, 0}, {1, 0, 3, 0, 2}, {3, 3, 0, 0, 0}, {2, 3, 1, 2, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE("delete " + std::to_string(k.deleted) + ", current " + std::to_string(k.current) + ", default " +
                 std::to_string(k.deflt));
    TearDown();
    SetUp();
    Setup(4, k.current, k.deflt);
    Open(c_, k.current);
    ASSERT_EQ(c_.DelModeProfile(("Mode " + std::to_string(k.deleted)).c_str()), 0x20000u);
    // The survivors in their old order. After deleting mode 1 this is 0, 2, 3, so file 1 must
    // carry marker 2 and file 2 marker 3.
    std::vector<int> ids;
    for (int m = 0; m < 4; ++m)
      if (m != k.deleted) ids.push_back(m);
    auto r = root()["Mode"];
    EXPECT_EQ(r["Available"], "0,1,2");
    EXPECT_EQ(r["Current"], std::to_string(k.expectedCurrent));
    EXPECT_EQ(r["Default"], std::to_string(k.expectedDefault));
    for (int m = 0; m < 3; ++m) {
      SCOPED_TRACE(m);
      const std::string id = std::to_string(ids[static_cast<std::size_t>(m)]);
      EXPECT_EQ(mode(m)["Marker"]["Id"], id) << "the file moved with its mode";
      EXPECT_EQ(r[Key("ItemName", m)], Quote("Mode " + id)) << "names stay quoted when they move";
      EXPECT_EQ(r[Key("ItemComment", m)], Quote("comment " + id));
      EXPECT_EQ(r[Key("ItemIcon", m)], "C:\\icons\\icon" + id + ".bmp");
      // Unlike the name or icon, this value does not travel with the mode. The mode that moves
      // from 2 to 1 must name file 1 from then on.
      EXPECT_EQ(r[Key("ItemFile", m)], ModePath(m));
      EXPECT_EQ(r[Key("ItemDel", m)], "1");
    }
    // Four modes became three, so file 3 and the keys ending in 03 have to go whichever mode was
    // deleted.
    EXPECT_FALSE(fs::exists(ModeHost(3)));
    for (const char* key : {"ItemName03", "ItemDel03", "ItemIcon03", "ItemFile03", "ItemComment03"})
      EXPECT_EQ(r.count(key), 0u) << key;
    // The path held by the control is renumbered too: with mode 3 open, deleting mode 1 leaves it
    // on mode 2.
    EXPECT_EQ(c_.CurrentModeProfile(), ModePath(k.expectedCurrent));
  }
}

TEST_F(Modes, DeletingARootWithoutOptionalKeys) {
  // A root as the templates make it: no comments and no icons.
  Setup(3, 0, 0, [](Ini& r) {
    for (int m = 0; m < 3; ++m) {
      r["Mode"].erase(Key("ItemComment", m));
      // Mode 1 alone keeps an icon. When it moves to 0 and mode 2 moves to 1, an ItemIcon01 left
      // in place would give mode 2 the icon of mode 1.
      if (m != 1) r["Mode"].erase(Key("ItemIcon", m));
    }
  });
  Open(c_, 0);
  ASSERT_EQ(c_.DelModeProfile("Mode 0"), 0x20000u);
  auto r = root()["Mode"];
  EXPECT_EQ(r["ItemName00"], "\"Mode 1\"");
  EXPECT_EQ(r["ItemIcon00"], "C:\\icons\\icon1.bmp");
  EXPECT_EQ(r.count("ItemIcon01"), 0u) << "the absence of mode 2's icon moved with it";
  EXPECT_EQ(r.count("ItemComment00"), 0u);
  EXPECT_EQ(r["Available"], "0,1");
  EXPECT_EQ(mode(1)["Marker"]["Id"], "2");
}

TEST_F(Modes, DeletingIsRefusedWithNothingChanged) {
  // Built on each call, so it uses root_ as the latest SetUp() left it.
  auto victim = [this] { return (root_ / "victim.ini").string(); };
  struct Case {
    const char* what;
    // Edits the root before it is written and opened, whereas the files hook below runs after
    // opening. Either may be empty.
    std::function<void(Ini&)> root;
    std::function<void()> files;
    const char* name;
    std::uint32_t expected;
  } cases[] = {
      {"may not be deleted", [](Ini& r) { r["Mode"]["ItemDel02"] = "0"; }, {}, "Mode 2", 0x22610},
      {"not listed", {}, {}, "Nope", 0x22607},
      {"name with a line break", {}, {}, "Mode\n2", 0x20001},
      {"its file is gone", {}, [&] { fs::remove(ModeHost(2)); }, "Mode 2", 0x22608},
      {"its entry names a file elsewhere", [&](Ini& r) { r["Mode"]["ItemFile02"] = victim(); },
       [&] { std::ofstream(victim()) << "[Keep]\r\nMe=1\r\n"; }, "Mode 2", 0x20001},
      {"its entry names another mode's file", [&](Ini& r) { r["Mode"]["ItemFile02"] = ModePath(3); }, {}, "Mode 2",
       0x20001},
      {"no ItemDel", [](Ini& r) { r["Mode"].erase("ItemDel02"); }, {}, "Mode 2", 0x20001},
      {"no Current", {}, [&] { WritePrivateProfileStringA("Mode", "Current", nullptr, RootPath().c_str()); },
       "Mode 2", 0x20001},
      {"a list that is no run from 0", [](Ini& r) { r["Mode"]["Available"] = "0,1,2,4"; }, {}, "Mode 2", 0x20001},
      {"a later file is gone", {}, [&] { fs::remove(ModeHost(3)); }, "Mode 1", 0x22607},
      {"read-only root", {}, [&] { ReadOnly(RootPath()); }, "Mode 1", 0x22612},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    TearDown();
    SetUp();
    Setup(4, 0, 0, k.root);
    Open(c_, 0);
    // Calling an empty std::function throws, so cases given as {} are skipped. Setup() makes the
    // same test for the root hook.
    if (k.files) k.files();
    const auto before = Snapshot();
    EXPECT_EQ(c_.DelModeProfile(k.name), k.expected);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(c_.CurrentModeProfile(), ModePath(0));
    // Snapshot() lists the language folder, so this file under root_ needs its own check. It must
    // exist in the one case that creates it and in no other.
    EXPECT_EQ(fs::exists(victim()), k.files != nullptr && std::string(k.what).find("elsewhere") != std::string::npos)
        << "a file outside the profiles is never removed";
  }

  // The only mode stays.
  TearDown();
  SetUp();
  Setup(1);
  Open(c_, 0);
  const auto before = Snapshot();
  // The code is the same as for a mode whose ItemDel is 0.
  EXPECT_EQ(c_.DelModeProfile("Mode 0"), 0x22610u);
  EXPECT_EQ(Snapshot(), before);
}

// ---- Named scan areas ----

SCN_PAPER_SIZE area(int unit, SCN_FIX x, SCN_FIX y, SCN_FIX w, SCN_FIX l) {
  SCN_PAPER_SIZE a{};
  a.nASAPCode = 77;  // not used
  a.nUnit = unit;
  // A SCN_FIX pair holds the whole part and the hundredths: {8, 50} is 8.50, and {1, 5} is 1.05,
  // not 1.5.
  a.XOffset = x;
  a.YOffset = y;
  a.Width = w;
  a.Length = l;
  return a;
}

TEST_F(Modes, AddingAnAreaToEveryMode) {
  Setup(3);
  // Mode 1 starts with areas 100 to 105 while the others have none, so the same call must give 106
  // here and 100 there.
  Ini m1 = mode_file(1, "0,1,2,90,91,100,101,102,103,104,105");
  for (int e = 100; e <= 105; ++e) m1["DocumentSize"][Key("ItemName", e)] = Quote("Old " + std::to_string(e));
  Write(ModePath(1), m1);
  Attach();
  SCN_PAPER_SIZE letter = area(0, {0, 0}, {0, 0}, {8, 50}, {11, 0});
  ASSERT_EQ(c_.AddScanArea("My Area", &letter), 0x20000u);
  for (int m : {0, 2}) {
    SCOPED_TRACE(m);
    auto d = mode(m)["DocumentSize"];
    EXPECT_EQ(d["Available"], "0,1,2,90,91,100");
    EXPECT_EQ(d["ItemName100"], "\"My Area\"");
    EXPECT_EQ(d["Unit100"], "0");
    // The order is x, y, width, length. Unit 0 keeps two decimals.
    EXPECT_EQ(d["Data100"], "0.00,0.00,8.50,11.00");
  }
  auto d1 = mode(1)["DocumentSize"];
  EXPECT_EQ(d1["Available"], "0,1,2,90,91,100,101,102,103,104,105,106") << "each file numbers its own areas";
  EXPECT_EQ(d1["ItemName106"], "\"My Area\"");

  // The same numbers in unit 1 lose their fraction without being rounded up: 8.50 is stored as 8.
  SCN_PAPER_SIZE mm = area(1, {0, 0}, {0, 0}, {8, 50}, {11, 0});
  ASSERT_EQ(c_.AddScanArea("Metric", &mm), 0x20000u);
  EXPECT_EQ(mode(0)["DocumentSize"]["Data101"], "0,0,8,11");
  EXPECT_EQ(mode(0)["DocumentSize"]["Unit101"], "1");
  // A fraction of 5 has to be padded to "05"; without the zero, 1.05 would read back as 1.5.
  SCN_PAPER_SIZE small = area(0, {1, 5}, {0, 99}, {2, 0}, {3, 10});
  ASSERT_EQ(c_.AddScanArea("Small", &small), 0x20000u);
  EXPECT_EQ(mode(2)["DocumentSize"]["Data102"], "1.05,0.99,2.00,3.10");
  EXPECT_EQ(mode(2)["DocumentSize"]["Available"], "0,1,2,90,91,100,101,102");
}

TEST_F(Modes, AddingAnAreaIsRefused) {
  SCN_PAPER_SIZE ok = area(0, {0, 0}, {0, 0}, {8, 50}, {11, 0});
  // The 150 hundredths of the y offset do not fit two digits.
  SCN_PAPER_SIZE bad = area(0, {0, 0}, {0, 150}, {8, 50}, {11, 0});
  struct Case {
    const char* what;
    const char* name;
    const SCN_PAPER_SIZE* a;
    std::uint32_t expected;
  } cases[] = {
      {"a device paper size's name", "A4", &ok, 0x2260C},
      {"an empty name", "", &ok, 0x2260C},
      {"a blank name", " \t ", &ok, 0x2260C},
      {"a line break", "My\r\nArea", &ok, 0x20004},
      {"a fraction of three digits", "Bad", &bad, 0x20004},
      {"no area", "X", nullptr, 0x21000},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    TearDown();
    SetUp();
    Setup(3);
    Attach();
    const auto before = Snapshot();
    EXPECT_EQ(c_.AddScanArea(k.name, k.a), k.expected);
    EXPECT_EQ(Snapshot(), before);
  }
  // A listed mode whose file is gone: the modes before it keep the area, the
  // missing file is not created.
  TearDown();
  SetUp();
  Setup(3);
  Attach();
  // The root still lists 0, 1 and 2, so the add reaches this gap after mode 0 has been written.
  // Mode 0 is not rolled back and mode 2 is not reached.
  fs::remove(ModeHost(1));
  EXPECT_EQ(c_.AddScanArea("Late", &ok), 0x20004u);
  EXPECT_EQ(mode(0)["DocumentSize"]["ItemName100"], "\"Late\"");
  EXPECT_FALSE(fs::exists(ModeHost(1)));
  EXPECT_EQ(mode(2)["DocumentSize"].count("ItemName100"), 0u);
  // Without a root list nothing is written.
  WritePrivateProfileStringA("Mode", "Available", nullptr, RootPath().c_str());
  // Taken after the partial add, so the area already in mode 0 does not count as a change.
  const auto before = Snapshot();
  EXPECT_EQ(c_.AddScanArea("Other", &ok), 0x20001u);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(Modes, RenamingAnArea) {
  Setup(2);
  Attach();
  SCN_PAPER_SIZE a = area(1, {0, 0}, {0, 0}, {100, 0}, {150, 0});
  ASSERT_EQ(c_.AddScanArea("My Area", &a), 0x20000u);
  ASSERT_EQ(c_.RenameScanArea("My Area", "Receipt"), 0x20000u);
  for (int m = 0; m < 2; ++m) EXPECT_EQ(mode(m)["DocumentSize"]["ItemName100"], "\"Receipt\"");
  const auto before = Snapshot();
  struct Case {
    // Unlike a mode, an area may not be renamed to its own name. Device paper sizes are refused
    // both as the area to rename and as a name already taken.
    const char *from, *to;
    std::uint32_t expected;
  } cases[] = {{"Receipt", "Receipt", 0x2260C}, {"A4", "Paper", 0x2260C},    {"Receipt", "Letter", 0x2260C},
               {"Nope", "Other", 0x2260C},       {"Receipt", "a\nb", 0x20004}, {nullptr, "x", 0x21000},
               {"Receipt", "", 0x2260C},         {"Receipt", "   ", 0x2260C}};
  for (const auto& k : cases) EXPECT_EQ(c_.RenameScanArea(k.from, k.to), k.expected) << (k.from ? k.from : "null");
  EXPECT_EQ(Snapshot(), before);
  // A mode file that is gone: the rename fails with the document size code.
  fs::remove(ModeHost(1));
  EXPECT_EQ(c_.RenameScanArea("Receipt", "Bill"), 0x20004u);
  EXPECT_FALSE(fs::exists(ModeHost(1)));
}

// A mode file with the areas 100 to 103, named A100 to A103.
Ini area_file(int id, int current, int deflt, const std::string& list = "0,1,100,101,102,103") {
  Ini f = mode_file(id, list);
  auto& d = f["DocumentSize"];
  d["Current"] = std::to_string(current);
  d["Default"] = std::to_string(deflt);
  // All four areas are written even when the list leaves one out, so a test can have keys that are
  // present but not listed.
  for (int e = 100; e <= 103; ++e) {
    const std::string n = std::to_string(e);
    d["ItemName" + n] = Quote("A" + n);
    d["Unit" + n] = "1";
    // The data repeat the area's number, so "102,102,102,102" found under Data101 shows where it
    // came from.
    d["Data" + n] = n + "," + n + "," + n + "," + n;
  }
  return f;
}

TEST_F(Modes, DeletingAnAreaRenumbersTheLaterOnes) {
  struct Case {
    const char* name;
    // Numbers above the deleted area drop by one. A deleted Default becomes 0, and a deleted
    // Current falls back to the Default: removing 101 while it is current with Default 100 gives
    // 100, and removing 100 with Default 1 gives 1.
    int current, deflt;
    const char* available;
    int expectedCurrent, expectedDefault;
    std::vector<int> remaining;  // the old numbers now at 100, 101, 102
  } cases[] = {
      {"A101", 103, 0, "0,1,100,101,102", 102, 0, {100, 102, 103}},
      {"A101", 101, 101, "0,1,100,101,102", 0, 0, {100, 102, 103}},
      {"A101", 101, 100, "0,1,100,101,102", 100, 100, {100, 102, 103}},
      {"A101", 1, 103, "0,1,100,101,102", 1, 102, {100, 102, 103}},
      {"A100", 100, 1, "0,1,100,101,102", 1, 1, {101, 102, 103}},
      {"A103", 103, 0, "0,1,100,101,102", 0, 0, {100, 101, 102}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.name) + " current " + std::to_string(k.current) + " default " +
                 std::to_string(k.deflt));
    TearDown();
    SetUp();
    Setup(3);
    // Replaces the files Setup() wrote, which have no areas.
    for (int m = 0; m < 3; ++m) Write(ModePath(m), area_file(m, k.current, k.deflt));
    Attach();
    ASSERT_EQ(c_.DelScanArea(k.name), 0x20000u);
    for (int m = 0; m < 3; ++m) {
      SCOPED_TRACE(m);
      auto d = mode(m)["DocumentSize"];
      EXPECT_EQ(d["Available"], k.available);
      EXPECT_EQ(d["Current"], std::to_string(k.expectedCurrent));
      EXPECT_EQ(d["Default"], std::to_string(k.expectedDefault));
      for (int i = 0; i < 3; ++i) {
        const std::string now = std::to_string(100 + i);
        const std::string old = std::to_string(k.remaining[static_cast<std::size_t>(i)]);
        EXPECT_EQ(d["ItemName" + now], Quote("A" + old)) << "quoted after the move";
        EXPECT_EQ(d["Unit" + now], "1");
        EXPECT_EQ(d["Data" + now], old + "," + old + "," + old + "," + old);
      }
      // The run has become one shorter, so none of the three keys of its old last number may
      // remain.
      for (const char* key : {"ItemName103", "Unit103", "Data103"}) EXPECT_EQ(d.count(key), 0u) << key;
      EXPECT_EQ(d["ItemName01"], "A4") << "device sizes stay";
    }
  }
}

TEST_F(Modes, DeletingAnArea) {
  // A mode file that is gone is passed over.
  Setup(3);
  for (int m = 0; m < 3; ++m) Write(ModePath(m), area_file(m, 1, 0));
  Attach();
  // Deleting skips a listed mode without a file, while adding and renaming fail with 0x20004 in
  // the same situation.
  fs::remove(ModeHost(1));
  ASSERT_EQ(c_.DelScanArea("A102"), 0x20000u);
  EXPECT_EQ(mode(0)["DocumentSize"]["Available"], "0,1,100,101,102");
  EXPECT_EQ(mode(2)["DocumentSize"]["ItemName102"], "\"A103\"");
  EXPECT_FALSE(fs::exists(ModeHost(1)));

  struct Case {
    const char* what;
    const char* name;
    // Runs after Attach() and before the snapshot. In the list ending 101, 103 the areas after
    // A100 are no unbroken run, so they cannot be moved down by one.
    std::function<void()> damage;
    std::uint32_t expected;
  } cases[] = {
      {"a device paper size", "A4", {}, 0x22611},
      {"not in the first file", "Nope", {}, 0x2260C},
      {"a line break", "A1\r01", {}, 0x20004},
      {"later areas not right after it",
       "A100",
       [&] { Write(ModePath(0), area_file(0, 1, 0, "0,1,100,101,103")); },
       0x20004},
      {"read-only file", "A101", [&] { ReadOnly(ModePath(0)); }, 0x22612},
      {"no Default",
       "A101",
       [&] { WritePrivateProfileStringA("DocumentSize", "Default", nullptr, ModePath(0).c_str()); },
       0x20004},
      {"no root list", "A101", [&] { WritePrivateProfileStringA("Mode", "Available", nullptr, RootPath().c_str()); },
       0x20001},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    TearDown();
    SetUp();
    Setup(3);
    for (int m = 0; m < 3; ++m) Write(ModePath(m), area_file(m, 1, 0));
    Attach();
    if (k.damage) k.damage();
    const auto before = Snapshot();
    EXPECT_EQ(c_.DelScanArea(k.name), k.expected);
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_F(Modes, AreasAddedAfterADeletionContinueTheRun) {
  Setup(1);
  Write(ModePath(0), area_file(0, 1, 0));
  Attach();
  // Areas 101 to 103 move down to 100 to 102, which frees 103 for the area added next.
  ASSERT_EQ(c_.DelScanArea("A100"), 0x20000u);
  SCN_PAPER_SIZE a = area(2, {1, 0}, {2, 0}, {3, 0}, {4, 0});
  ASSERT_EQ(c_.AddScanArea("Pixels", &a), 0x20000u);
  auto d = mode(0)["DocumentSize"];
  EXPECT_EQ(d["Available"], "0,1,100,101,102,103");
  EXPECT_EQ(d["ItemName103"], "\"Pixels\"");
  EXPECT_EQ(d["Data103"], "1,2,3,4");
  EXPECT_EQ(d["Unit103"], "2");
}

}  // namespace
