// The key caption table over the installed language resource libraries,
// loaded as the settings program loads them (by the system's language, from
// the "ui" folder of the Windows directory): lookups, the table's bound, cuts
// to the callers' buffers; the range suffix and the choice of the library.
#include "core_fixture.h"

#include "settings/language.h"

#include "win32/library.h"
#include "win32/system.h"
#include "win32/text.h"

#include <cstring>
#include <string>

namespace {

using coretest::CoreTest;

// A test puts a library in context_->resources before it calls BuildCaptionTable, because the rows
// take their texts from there. The fixture holds those handles until the test ends.
class KeyCaptions : public CoreTest {
 protected:
  void TearDown() override {
    // Library adds one entry for each successful load, so a library loaded several times in one
    // test is freed as many times and its reference count balances.
    for (HMODULE m : loaded_) FreeLibrary(m);
    CoreTest::TearDown();
  }
  // The library of a language, by its path in the Windows directory.
  HMODULE Library(const std::string& name) {
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    const std::string path = std::string(windows) + "\\twain_32\\kesto_v2\\ui\\" + name;
    HMODULE m = LoadLibraryA(path.c_str());
    // A failed load is a non-fatal failure: the null goes back to the caller but not into loaded_,
    // so TearDown has no null handle to free.
    EXPECT_NE(m, nullptr) << path << ": " << w32::LastLoadError();
    if (m) loaded_.push_back(m);
    return m;
  }
  // Reads a string straight from the library, around the caption table, so that the expected texts
  // do not come from the code under test.
  static std::string String(HMODULE m, UINT id) {
    char text[256];
    LoadStringA(m, id, text, sizeof text);
    return text;
  }
  std::vector<HMODULE> loaded_;
};

// A Windows language number keeps the primary language in its low ten bits, and that part decides:
// 0x0807 and 0xFC07 both reduce to 0x07, German. Zero, and a primary language with no library here
// such as 0x19, fall back to English.
TEST_F(KeyCaptions, EachLanguageChoosesItsLibrary) {
  struct Case {
    unsigned language;
    const char* library;
  } cases[] = {
      {0x0409, "QOR_ENG.dll"}, {0x0407, "QOR_GER.dll"}, {0x0807, "QOR_GER.dll"}, {0x040A, "QOR_SPA.dll"},
      {0x0C0A, "QOR_SPA.dll"}, {0x040C, "QOR_FRA.dll"}, {0x0410, "QOR_ITA.dll"}, {0x0411, "QOR_JPN.dll"},
      {0x0413, "QOR_DUT.dll"}, {0x0416, "QOR_POR.dll"}, {0x0816, "QOR_POR.dll"}, {0x0019, "QOR_ENG.dll"},
      {0x0000, "QOR_ENG.dll"}, {0xFC07, "QOR_GER.dll"},
  };
  std::string english, englishSecond;
  for (const Case& c : cases) {
    const std::string name = LanguageLibraryName("QOR_", c.language);
    EXPECT_EQ(name, c.library) << std::hex << c.language;
    // Skipping the four characters of "QOR_" leaves the tail, "GER.dll" for 0x0407, so the same
    // choice is checked under a second prefix.
    EXPECT_EQ(LanguageLibraryName("ERR_", c.language), std::string("ERR_") + (c.library + 4));
    context_->resources = Library(name);
    TDialog2& d = Dialog(root_ + "/mode.ini");
    d.BuildCaptionTable();
    char caption[256] = "x", second[256] = "y";
    ASSERT_TRUE(d.FindKeyCaption(caption, "XoffsetIMG", sizeof caption, second, sizeof second)) << name;
    // XoffsetIMG is row 9 of the key list, hence 5872 + 9 = 5881 for the caption and 5972 + 9 =
    // 5981 for the second text.
    EXPECT_EQ(std::string(caption), String(context_->resources, 5881)) << name;
    EXPECT_EQ(std::string(second), String(context_->resources, 5981)) << name;
    EXPECT_STRNE(caption, "");
    EXPECT_STREQ(second, "");  // an area's unit follows its value
    // Kept from the first case. The German cases compare against it, so 0x0409 has to stay ahead
    // of them.
    if (c.language == 0x0409) english = caption;
    if (std::strcmp(c.library, "QOR_GER.dll") == 0) {
      EXPECT_NE(english, caption) << "German reads the English text";
    }
  }
}

TEST_F(KeyCaptions, EveryRowHasTheStringsOfItsIds) {
  context_->resources = Library("QOR_ENG.dll");
  TDialog2& d = Dialog(root_ + "/mode.ini");
  d.BuildCaptionTable();
  ASSERT_EQ(d.captions.count, 90);
  for (int i = 0; i < kCaptionRows; ++i) {
    const KeyCaption& row = d.captions.rows[i];
    EXPECT_EQ(row.key, kCaptionKeys[i]);
    // The last row, 89, takes strings 5961 and 6061, so the captions end before the second texts
    // begin at 5972.
    EXPECT_EQ(row.caption, String(context_->resources, 5872 + static_cast<UINT>(i))) << row.key;
    EXPECT_EQ(row.second, String(context_->resources, 5972 + static_cast<UINT>(i))) << row.key;
  }
  EXPECT_STREQ(kCaptionKeys[0], "Mode");
  EXPECT_STREQ(kCaptionKeys[9], "XoffsetIMG");
  EXPECT_STREQ(kCaptionKeys[66], "TITEL_2");
  EXPECT_STREQ(kCaptionKeys[89], "FontEND");
  char caption[256], second[256];
  ASSERT_TRUE(d.FindKeyCaption(caption, "SkewCorrection", sizeof caption, second, sizeof second));
  char on[256], off[256], none[256];
  // The second text of this setting is a list: fields 0 and 1 carry a word each, and field 2, past
  // the end, comes back empty.
  TDialog2::GetListField(second, on, sizeof on, 0);
  TDialog2::GetListField(second, off, sizeof off, 1);
  TDialog2::GetListField(second, none, sizeof none, 2);
  EXPECT_STRNE(on, "");
  EXPECT_STRNE(off, "");
  EXPECT_STREQ(none, "");
}

TEST_F(KeyCaptions, AMissAnswersFailedAndLeavesTheSecondBuffer) {
  context_->resources = Library("QOR_ENG.dll");
  TDialog2& d = Dialog(root_ + "/mode.ini");
  d.BuildCaptionTable();
  for (const char* key : {"xoffsetimg", "XoffsetIMG ", "", "XoffsetSEC2", "String"}) {
    char caption[256] = "before", second[256] = "untouched";
    EXPECT_FALSE(d.FindKeyCaption(caption, key, sizeof caption, second, sizeof second)) << key;
    EXPECT_STREQ(caption, "-failed!-");
    EXPECT_STREQ(second, "untouched");
  }
  // "-failed!-" itself is cut to a small buffer.
  char caption[5] = "", second[4] = "abc";
  EXPECT_FALSE(d.FindKeyCaption(caption, "none", sizeof caption, second, sizeof second));
  EXPECT_STREQ(caption, "-fai");
  // Null buffers of size zero are accepted, and the miss is still answered.
  EXPECT_FALSE(d.FindKeyCaption(nullptr, nullptr, 0, nullptr, 0));
}

TEST_F(KeyCaptions, TheTableStopsAt256RowsAndFindsTheFirstRowOfAKey) {
  context_->resources = Library("QOR_GER.dll");
  TDialog2& d = Dialog(root_ + "/mode.ini");
  // Each build appends its 90 rows to those present: 90, 180, then 256 where 270 would be, so the
  // last 14 are dropped.
  for (int build = 0; build < 3; ++build) d.BuildCaptionTable();
  EXPECT_EQ(d.captions.count, 256);
  EXPECT_FALSE(AddKeyCaption(d, "Extra", 5881, 5981));
  EXPECT_EQ(d.captions.count, 256);
  // Rows 180.. repeat the list up to row 75 of it; every key finds its first
  // row, with that row's texts.
  EXPECT_EQ(d.captions.rows[255].key, kCaptionKeys[75]);
  // Row 99 is the second copy of list row 9. Its caption is altered so that a lookup landing there
  // would show in the loop below.
  d.captions.rows[90 + 9].caption = "second copy";
  for (int i = 0; i < kCaptionRows; ++i) {
    char caption[256], second[256];
    ASSERT_TRUE(d.FindKeyCaption(caption, kCaptionKeys[i], sizeof caption, second, sizeof second)) << i;
    EXPECT_EQ(caption, String(context_->resources, 5872 + static_cast<UINT>(i)));
    EXPECT_EQ(second, String(context_->resources, 5972 + static_cast<UINT>(i)));
  }
  // A later row is never consulted once the first one matched.
  d.captions.rows[9].key = "moved";
  char caption[256], second[256];
  // With row 9 renamed, row 99 is the first that still carries the key.
  ASSERT_TRUE(d.FindKeyCaption(caption, "XoffsetIMG", sizeof caption, second, sizeof second));
  EXPECT_STREQ(caption, "second copy");
  EXPECT_TRUE(d.FindKeyCaption(caption, "moved", sizeof caption, second, sizeof second));
}

TEST_F(KeyCaptions, TextsLongerThanTheBufferAreCutOnACharacter) {
  context_->resources = Library("QOR_JPN.dll");
  TDialog2& d = Dialog(root_ + "/mode.ini");
  d.BuildCaptionTable();
  const std::string full = String(context_->resources, 5881);
  ASSERT_GT(full.size(), 5u);
  // Cut to size - 1 bytes, then back to the last whole character.
  for (std::size_t size = 1; size <= full.size() + 1; ++size) {
    // The filler exposes a missing terminator: the text would then read back at its full size and
    // fail the check that it is shorter.
    std::string caption(size, '\x7F');
    char second[2] = "?";
    ASSERT_TRUE(d.FindKeyCaption(caption.data(), "XoffsetIMG", size, second, sizeof second));
    const std::string got = caption.c_str();
    EXPECT_LT(got.size(), size);
    EXPECT_EQ(full.compare(0, got.size(), got), 0);
    EXPECT_EQ(w32::Utf8FitLength(full, got.size()), got.size()) << "cut inside a character at " << size;
    // With three-byte characters, a buffer of 5 has room for 4 bytes and gives up 1, while a
    // buffer of 6 has room for 5 and gives up 2.
    EXPECT_LE(size - 1 - got.size(), 2u);
    EXPECT_STREQ(second, "");
  }
  // An ASCII caption cut to exactly size - 1 characters.
  context_->resources = Library("QOR_ENG.dll");
  // The rows built above hold the Japanese texts, so the English ones need another dialog and
  // another build.
  TDialog2& e = Dialog(root_ + "/mode.ini");
  e.BuildCaptionTable();
  const std::string english = String(context_->resources, 5886);  // XresolutionIMG
  char caption[4], second[3];
  ASSERT_TRUE(e.FindKeyCaption(caption, "XresolutionIMG", sizeof caption, second, sizeof second));
  EXPECT_EQ(std::string(caption), english.substr(0, 3));
  EXPECT_EQ(std::string(second), String(context_->resources, 5986).substr(0, 2));
}

TEST_F(KeyCaptions, NoLibraryGivesEmptyTexts) {
  TDialog2& d = Dialog(root_ + "/mode.ini");
  d.BuildCaptionTable();  // the program's own module holds no strings
  char caption[256], second[256] = "x";
  // True says that the key has a row, not that the row has a text.
  ASSERT_TRUE(d.FindKeyCaption(caption, "Adf", sizeof caption, second, sizeof second));
  EXPECT_STREQ(caption, "");
  EXPECT_STREQ(second, "");
}

TEST_F(KeyCaptions, TheRangeSuffixComesFromTheLibrary) {
  // Copied, because LoadRangeSuffix writes into the same context field.
  const std::string standIn = context_->rangeSuffix;
  LoadRangeSuffix(*context_);  // no library: the stand-in stays
  EXPECT_EQ(context_->rangeSuffix, standIn);
  for (const char* name : {"QOR_ENG.dll", "QOR_FRA.dll", "QOR_JPN.dll"}) {
    context_->resources = Library(name);
    LoadRangeSuffix(*context_);
    EXPECT_EQ(std::string(context_->rangeSuffix), String(context_->resources, 5112)) << name;
    EXPECT_STRNE(context_->rangeSuffix, "");
  }
  EXPECT_NE(std::string(context_->rangeSuffix), standIn);
}

}  // namespace
