// The profile manager's tables, accessor, registration store and copies,
// on real files in a temporary Windows directory.
#include <gtest/gtest.h>

#include "pfc_control.h"
#include "pfc_family.h"
#include "pfc_paths.h"
#include "ini_reader.h"
#include "windows_root.h"

#include <model_names.h>
#include <win32.h>
#include <win32/files.h>
#include <win32/profile.h>
#include <win32/testing.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// Forwards to members of the profile manager with arguments and results unchanged, so the tests
// can check internal answers directly. It stands at global scope on purpose of linkage: inside the
// unnamed namespace below it would be a type local to this file, which no declaration in a header
// could name.
struct CPFCControlTestPeer {
  static int GetProfileError(const CPFCControl& c, const char* s, int code) { return c.GetProfileError(s, code); }
  static int GetSeparatString(const CPFCControl& c, const char* l, int n) { return c.GetSeparatString(l, n); }
  static int CheckFileExist(const CPFCControl& c, const char* p) { return c.CheckFileExist(p); }
  static int DelKeyData(CPFCControl& c, const char* s, const char* k, const char* f) { return c.DelKeyData(s, k, f); }
  static int AddSerialNumber(CPFCControl& c, PFC_SORT_INFO* r, PFC_BROWSE_INFO* l, int n) {
    return c.AddSerialNumber(r, l, n);
  }
};

namespace {

using Peer = CPFCControlTestPeer;

// Reads in binary mode so that "\r\n" survives and contents compare byte for byte. A file that
// cannot be opened gives an empty string, not a failure, so callers compare against text they
// know.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

using Profiles = testroot::WindowsRoot;

// Checks the table against sampled names rather than a full copy. The samples sit mostly where a
// run of codes starts or ends, so a row added or dropped in between shifts a later sample or
// changes the row count.
TEST(ItemTables, ErrorTableFollowsItsRule) {
  struct Row {
    const char* item;
    int code;
  } telling[] = {
      {"Mode", 1},          {"Adf", 2},           {"Direction", 3},       {"DocumentSize", 4},
      {"DoubleSide", 5},    {"SkewCorrection", 6}, {"InitiateScanner", 7}, {"ScannerNameSEL", 8},
      {"AreaRestrictionIMG", 9}, {"GammaIMG", 0x15}, {"AutoBinarizationIMG", 0x16}, {"InverseIMG", 0x17},
      {"SectionNumberSEC", 0x18}, {"SectionEnableSEC0", 0x19}, {"BoldingSEC2", 0x40}, {"RemoveSpeckleSEC4", 0x5E},
      {"EndorserNumberEND", 0x5F}, {"EndorserEnableEND0", 0x60}, {"FontEND4", 0x91}, {"PageRangePAG", 0x92},
      {"FrameSettingPAG", 0x96}, {"RealEndorser", 0xAA}, {"Filter", 0x97}, {"DitherPattern", 0x98},
      {"AutoSeparation", 0x99}, {"AutoBinarization", 0x9A}, {"WhiteBalance", 0x9C}, {"Mirror", 0x9D},
      {"NoiseRemoval", 0xA1}, {"UpperICH", 0xA2}, {"LowerICH", 0xA3}, {"CenterLeftERW", 0xA4}, {"RightERW", 0xA9},
  };
  // Keyed by item name, so two rows that resolve to one name would collapse into one entry and
  // show up in the size check below.
  std::map<std::string, int> table;
  // Starting at -1 lets id 0 pass the first comparison; the strict "greater than" then rules out
  // both disorder and duplicate ids.
  int previous_id = -1;
  for (const auto& row : PFC_ITEM_ERROR_TABLE) {
    EXPECT_GT(row.nItemID, previous_id) << "rows stand in item-id order";
    previous_id = row.nItemID;
    // The code 0x9B is left out of the run: AutoBinarization has 0x9A and WhiteBalance follows
    // with 0x9C.
    EXPECT_NE(row.nErrorCode, 0x9B);
    table[PFC_ITEM_NAMES[row.nItemID]] = row.nErrorCode;
  }
  // The size has to be checked before the loop below, because operator[] inserts an entry with
  // code 0 for a name the table lacks and would change the count.
  EXPECT_EQ(table.size(), 169u);
  for (const auto& t : telling) EXPECT_EQ(table[t.item], t.code) << t.item;
  // Uses count and not operator[], so asking for the absent name does not create it. This absence
  // is why SectionToCode expects the general code 0x260E for OtherTAB.
  EXPECT_EQ(table.count("OtherTAB"), 0u);
  EXPECT_EQ(std::string(PFC_ITEM_NAMES[214]), "PictureRGT");
  EXPECT_EQ(PfcItemId("BeginingSidePAG"), 179);
}

// Splits the default table into rows whose two key names are both empty and rows that name at
// least one key. 148 and 42 make 190 rows, so a row that moves from one kind to the other fails
// both counts even when the total stays the same.
TEST(ItemTables, DefaultTableRows) {
  int pairs = 0, named = 0;
  for (const auto& row : PFC_DEFAULT_TABLE) {
    ASSERT_GE(row.nItemID, 0);
    EXPECT_EQ(row.nReserved, 0);
    (*row.pszCurrentKey == '\0' && *row.pszDefaultKey == '\0') ? ++pairs : ++named;
  }
  EXPECT_EQ(pairs, 148);
  EXPECT_EQ(named, 42);
  // The first and last rows pin the ends of the table, which the counts alone would not notice
  // being reordered.
  EXPECT_STREQ(PFC_ITEM_NAMES[PFC_DEFAULT_TABLE.front().nItemID], "Adf");
  EXPECT_STREQ(PFC_ITEM_NAMES[PFC_DEFAULT_TABLE.back().nItemID], "RegistRGT");
}

TEST(ItemTables, FamilyTable) {
  // Listed in table order, which is not ascending: 2100 comes after 5000. The loop indexes this
  // array up to PFC_FAMILY_COUNT, so a new family needs its base added here as well.
  const int bases[] = {1000, 2000, 3000, 4000, 5000, 2100, 6000, 7000};
  int differing = 0;
  for (int i = 0; i < PFC_FAMILY_COUNT; ++i) {
    const PFC_FAMILY& f = PFC_FAMILY_TABLE[static_cast<std::size_t>(i)];
    EXPECT_EQ(f.nBase, bases[i]);
    EXPECT_TRUE(models::ValidName(f.szModelName)) << f.szModelName;
    if (std::string(f.szModelName) != f.szTemplateFolder) ++differing;
    // The offset 37 stands for a scanner number inside a family. 2037 must find base 2000 while
    // 2137 must find 2100, so the lookup cannot go by thousands alone. Comparing addresses also
    // shows that the lookup returns the table's own row, not a copy.
    EXPECT_EQ(PfcFamilyOfNumber(f.nBase + 37), &f);
    EXPECT_EQ(PfcFamilyOfModel(f.szModelName), &f);
  }
  EXPECT_EQ(differing, 1);
  // 999 lies just below the lowest base, 1000, so no family may claim it.
  EXPECT_EQ(PfcFamilyOfNumber(999), nullptr);
  EXPECT_EQ(PfcFamilyOfModel("ksd-1100"), nullptr) << "model names compare with case";
}

// A failed read (0x2604) or write (0x2605) becomes the item's own code when the section is in the
// error table, as BoldingSEC2 gives 0x40, and 0x260E when it is not. The read-only answer 0x2612
// passes through for either kind of section. Section names compare with case here: "adf" gets
// 0x260E where "Adf" would get 2.
TEST(ProfileErrors, SectionToCode) {
  CPFCControl c;
  struct Case {
    const char* section;
    int code, expected;
  } cases[] = {
      {"Mode", 0x2604, 1},          {"HISTORY", 0x2604, 0x260E}, {"OtherTAB", 0x2605, 0x260E},
      {"Adf", 0x2612, 0x2612},      {"HISTORY", 0x2612, 0x2612}, {"BoldingSEC2", 0x2605, 0x40},
      {"DetailIMG", 0x2604, 0x260E}, {"adf", 0x2604, 0x260E},    {"RealEndorser", 0x2604, 0xAA},
  };
  for (const auto& k : cases) EXPECT_EQ(Peer::GetProfileError(c, k.section, k.code), k.expected) << k.section;
}

// The position counts from 1 and skips empty fields, so ",,3" has 3 as its first number and
// "1,,2," has 2 as its second. Position 999 answers the last number, 11 for "0,1,11". A position
// past the end, or a list without numbers, answers -1. A field is read up to its first non-digit:
// "12a" gives 12 and "x9" gives 0.
TEST(ProfileLists, SeparatedNumbers) {
  CPFCControl c;
  struct Case {
    const char* list;
    int n, expected;
  } cases[] = {
      {"0,1,11", 2, 1}, {"0,1,11", 4, -1}, {"0,1,11", 999, 11}, {"", 999, -1}, {",,3", 1, 3},
      {"5", 1, 5},      {" -7,x9,12a", 1, -7}, {" -7,x9,12a", 2, 0}, {" -7,x9,12a", 3, 12}, {"1,,2,", 2, 2},
      {"1,,2,", 3, -1}, {",", 999, -1},
  };
  for (const auto& k : cases) EXPECT_EQ(Peer::GetSeparatString(c, k.list, k.n), k.expected) << k.list << " @" << k.n;
}

TEST_F(Profiles, Names) {
  // No language has been set by this test yet, so these names show the English folder; the
  // settings further down change the folder for later calls.
  std::string lang = PfcLanguageFolder();
  EXPECT_EQ(lang, win("Twain_32\\kesto_v2\\Profile\\English"));
  std::string root = PfcRootProfileName(1001);
  EXPECT_EQ(root, lang + "\\KS1001.ini");
  // The mode number is appended to the root profile's name as two digits: 1001 with mode 3 gives
  // KS100103.ini.
  EXPECT_EQ(PfcModeFileName(root, 0), lang + "\\KS100100.ini");
  EXPECT_EQ(PfcModeFileName(root, 3), lang + "\\KS100103.ini");
  EXPECT_EQ(PfcRootTemplateName("F", 1000), lang + "\\F\\KS1000RP.ini");
  EXPECT_EQ(PfcModeTemplateName("F", 1000, 0), lang + "\\F\\KS1000SM.ini");
  EXPECT_EQ(PfcModeTemplateName("F", 1000, 3), lang + "\\F\\KS1000FM.ini");
  // Modes 0 and 3 have a template of their own; for mode 4 the answer is an empty name, which
  // callers have to test for before using it as a path.
  EXPECT_EQ(PfcModeTemplateName("F", 1000, 4), "");
  EXPECT_EQ(PfcHistoryFileName("F", 1000), lang + "\\F\\KS1000.ini");
  EXPECT_EQ(PfcRegistIni(), win("Twain_32\\kesto_v2\\Profile\\v2regist.ini"));
  w32test::SetSetting("language", "0x0412");  // Korean: not a folder of its own
  EXPECT_EQ(PfcVendorIni(), lang + "\\Vendor.ini");
  // The folder name is cut to eight letters, "Portugue". The call follows the setting at once, so
  // the language is not fixed at the first call.
  w32test::SetSetting("language", "0x0416");
  EXPECT_EQ(PfcVendorIni(), win("Twain_32\\kesto_v2\\Profile\\Portugue\\Vendor.ini"));
}

// The tests' own INI reader reads a file as the platform's profile functions
// do: names without case, the first section and key of a name, "=" only,
// ";" comments; and it leaves nothing beside the file it read.
TEST_F(Profiles, TheTestsReaderReadsAsTheProfileFunctions) {
  const std::string file = win("Twain_32\\kesto_v2\\Profile\\English\\Rules\\rules.ini");
  const fs::path host = w32::HostPath(file);
  fs::create_directories(host.parent_path());
  // Each odd line sets one trap: a key repeated in other case, names holding "#" or ":", spaces
  // around name and value, a commented key, a line without "=", a value containing "=", and a
  // second section that differs from the first by case alone.
  std::ofstream(host, std::ios::binary) << "; a comment\r\n"
                                           "[Mode]\r\nCurrent=1\r\ncurrent=2\r\n#Hash=3\r\nA:B=4\r\n"
                                           "  Spaced  =  five  \r\n;Commented=6\r\nNoEquals\r\nEq=a=b\r\n"
                                           "[mode]\r\nLater=7\r\n[Other]\r\nKey=8\r\n";
  const testini::Sections f = testini::Read(host.string());
  struct Case {
    const char *section, *key;
  } cases[] = {{"Mode", "Current"}, {"MODE", "CURRENT"}, {"Mode", "#Hash"}, {"Mode", "A:B"},   {"Mode", "A"},
               {"Mode", "Spaced"},  {"Mode", ";Commented"}, {"Mode", "Commented"}, {"Mode", "NoEquals"},
               {"Mode", "Eq"},      {"Mode", "Later"},   {"other", "key"}, {"Missing", "Key"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + " " + c.key);
    // The platform call and the tests' reader get the same question, and both start from "(none)",
    // so a missing key stays distinct from a key with an empty value. "Later" stands in the second
    // [mode] section and has to be missing for both.
    char value[64] = {};
    GetPrivateProfileStringA(c.section, c.key, "(none)", value, sizeof value, file.c_str());
    // The lookup key keeps the case of the table above, so the reader's maps themselves have to
    // find "MODE" and "other" without regard to case.
    const auto section = f.find(c.section);
    std::string mine = "(none)";
    if (section != f.end()) {
      const auto key = section->second.find(c.key);
      if (key != section->second.end()) mine = key->second;
    }
    EXPECT_EQ(mine, value);
  }
  EXPECT_EQ(f.at("mode").at("current"), "1") << "the first of two keys";
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(host.parent_path())) beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"rules.ini"}) << "nothing written beside the file";
}

// Covers what the accessor returns and what it leaves in the output for present, missing and
// marked values. The output is written on failure too, so a caller must go by the return code and
// cannot expect an earlier value to survive.
TEST_F(Profiles, AccessorReads) {
  std::string file = win("Twain_32\\kesto_v2\\Profile\\English\\read.ini");
  std::ofstream(w32::HostPath(file), std::ios::binary)
      << "[S]\r\nInt=42\r\nNeg=-17\r\nMissingMark=-999999\r\nText=\"hello\"\r\nNoData=NO-DATA\r\n"
         "NoData2=NO-DATA-2\r\nEmpty=\r\nD1=12.5\r\nD2=0.129\r\nD3=-0.5\r\nD4=8.27\r\nD5=0.29\r\nD6=abc\r\n"
         "D7=  3.999  \r\nD8=1e2\r\n";
  CProfileIni ini;
  struct IntCase {
    const char* key;
    int rc, value;
  } ints[] = {{"Int", 0, 42}, {"Neg", 0, -17}, {"MissingMark", 0x2604, -999999}, {"Absent", 0x2604, -999999}};
  // -999999 is the accessor's own mark for "not there". A file that really holds this number
  // therefore reads as missing, with the same 0x2604 as an absent key.
  for (const auto& k : ints) {
    int v = 0;
    EXPECT_EQ(ini.GetInt("S", k.key, &v, file.c_str()), k.rc) << k.key;
    EXPECT_EQ(v, k.value) << k.key;
  }
  struct DoubleCase {
    const char* key;
    // The value is multiplied by the factor and cut toward zero: 0.129 by 100 gives 12, and 3.999
    // by 10 gives 39. 0.29 by 100 must give 29 although the binary product lies just under it, so
    // a plain cast of that product would fail here. Text that is no number, "abc", reads as 0 with
    // success; NO-DATA and absent keys give 0 with 0x2604.
    int factor, rc, value;
  } doubles[] = {{"D1", 100, 0, 1250}, {"D2", 100, 0, 12},  {"D3", 100, 0, -50}, {"D4", 100, 0, 827},
                 {"D5", 100, 0, 29},   {"D6", 100, 0, 0},   {"D7", 10, 0, 39},   {"D8", 1, 0, 100},
                 {"NoData", 100, 0x2604, 0}, {"Absent", 100, 0x2604, 0}, {"Int", 1000, 0, 42000}};
  for (const auto& k : doubles) {
    // Starts from a value no case expects, so a read that leaves the output alone is caught.
    int v = 12345;
    EXPECT_EQ(ini.GetDouble("S", k.key, &v, k.factor, file.c_str()), k.rc) << k.key;
    EXPECT_EQ(v, k.value) << k.key;
  }
  struct TextCase {
    const char* key;
    // The size includes the terminator: size 4 leaves "hel" of "hello". Surrounding quotes are
    // removed, an empty value is a success, and both NO-DATA spellings count as missing.
    int size, rc;
    const char* value;
  } texts[] = {{"Text", 32, 0, "hello"},   {"Text", 4, 0, "hel"},      {"NoData", 32, 0x2604, ""},
               {"NoData2", 32, 0x2604, ""}, {"Absent", 32, 0x2604, ""}, {"Empty", 32, 0, ""}};
  for (const auto& k : texts) {
    char buf[32];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(ini.GetString("S", k.key, buf, k.size, file.c_str()), k.rc) << k.key;
    EXPECT_STREQ(buf, k.value) << k.key;
    // The buffer was filled with 'x', so this proves the clearing reaches all the bytes the caller
    // declared and not just the first one.
    if (k.rc) {
      for (int i = 0; i < k.size; ++i) EXPECT_EQ(buf[i], 0) << "missing text zeroes the whole buffer";
    }
  }
}

// A batch holds the accessor's writes: they are read back at once, as the
// same reads after the written file would answer, and the file is written
// once, when the batch commits.
TEST_F(Profiles, ABatchReadsBackWhatItHoldsAndWritesEachFileOnce) {
  const std::string file = win("Twain_32\\kesto_v2\\Profile\\English\\held.ini");
  const std::string other = win("Twain_32\\kesto_v2\\Profile\\English\\locked.ini");
  const std::string host = w32::HostPath(file);
  std::ofstream(host, std::ios::binary) << "[S]\r\nKept=7\r\nGone=1\r\n[T]\r\nX=1\r\n";
  std::ofstream(w32::HostPath(other), std::ios::binary) << "[S]\r\nA=1\r\n";
  // The second file is made read-only before the batch opens, to show that the refusal comes at
  // the write itself and does not wait for the commit.
  ASSERT_EQ(chmod(w32::HostPath(other).c_str(), 0444), 0);
  const std::string before = slurp(host);
  CProfileIni ini;
  // Written in turn; each read is made in the batch and again after it.
  struct Write {
    const char* section;
    const char* key;
    // A null value removes the key and a null key removes the whole section, so T loses X before Y
    // brings the section back. Int is written twice and the later value has to win. The names with
    // spaces around them must be matched in the batch just as they are in the file.
    const char* value;
  } writes[] = {{"S", "Int", " -12x "}, {"S", "Text", "'quoted' "}, {"S", "Gone", nullptr}, {"S", "Int", "4294967297"},
                {"T", nullptr, nullptr}, {"T", "Y", "2"},         {" S ", " Empty ", ""},  {"S", "Long", "abcdefgh"}};
  // Turns the answers of all three readers into text, so one comparison covers return codes and
  // values. It runs once while the batch holds the writes and once after the commit, and the two
  // lists have to be equal.
  auto reads = [&] {
    std::vector<std::string> got;
    for (const char* key : {"Int", "Text", "Gone", "Kept", "Empty", "Long", "Absent"}) {
      int v = 0;
      const int rc = ini.GetInt("s", key, &v, file.c_str());
      // Six bytes hold five characters, so "abcdefgh" also checks that held text is cut to the
      // buffer in the same way as text from the file.
      char text[6];
      const int trc = ini.GetString("S", key, text, sizeof text, file.c_str());
      int d = 0;
      const int drc = ini.GetDouble("S", key, &d, 10, file.c_str());
      got.push_back(std::string(key) + " " + std::to_string(rc) + ":" + std::to_string(v) + " " +
                    std::to_string(trc) + ":" + text + " " + std::to_string(drc) + ":" + std::to_string(d));
    }
    for (const char* key : {"X", "Y"}) {
      int v = 0;
      got.push_back(std::string(key) + " " + std::to_string(ini.GetInt("T", key, &v, file.c_str())) + ":" +
                    std::to_string(v));
    }
    return got;
  };
  std::vector<std::string> held;
  {
    // The accessor is never handed the batch: its writes are held simply because a batch object is
    // alive. The inner scope ends the batch before the reads are repeated.
    CProfileIni::Batch batch;
    for (const Write& w : writes) ASSERT_EQ(ini.WriteChecked(w.section, w.key, w.value, file.c_str()), 0) << w.key;
    // What the platform refuses is refused at once, and nothing of it is held.
    EXPECT_EQ(ini.WriteChecked("S", "Bad=Key", "1", file.c_str()), 0x2605);
    EXPECT_EQ(ini.WriteChecked("S", "Int", "line\nbreak", file.c_str()), 0x2605);
    EXPECT_EQ(ini.WriteChecked("S", "A", "2", other.c_str()), 0x2612);
    const w32::ProfileEdit edits[] = {{"S", "Edit", "5"}};
    // Edits passed as an array join the same batch as the single writes, so the disk still shows
    // the old bytes two lines below.
    ASSERT_EQ(ini.WriteEdits(edits, 1, file.c_str()), 0);
    held = reads();
    EXPECT_EQ(slurp(host), before) << "nothing written before the commit";
    // Passed to the commit to show that a successful one does not touch it.
    std::string section = "untouched";
    EXPECT_EQ(batch.Commit(&section), 0);
    EXPECT_EQ(section, "untouched");
  }
  // This second call reads the committed file, since the batch is gone by now.
  EXPECT_EQ(held, reads());
  int v = 0;
  EXPECT_EQ(ini.GetInt("S", "Edit", &v, file.c_str()), 0);
  EXPECT_EQ(v, 5);
  // 4294967297 is 2^32 + 1. As an integer it wraps to 1, as text it is cut to "42949", and as a
  // double times 10 it is held at the largest int, 2147483647.
  EXPECT_EQ(held[0], "Int 0:1 0:42949 0:2147483647") << "read as the written file reads";
  EXPECT_EQ(slurp(w32::HostPath(other)), "[S]\r\nA=1\r\n");

  // Writes of what the file holds already leave it alone (not replaced).
  struct stat was {};
  // The inode number identifies the file itself. Replacing the file by a new one under the same
  // name would normally change it even if the bytes were equal, so it shows more than comparing
  // contents.
  ASSERT_EQ(stat(host.c_str(), &was), 0);
  const std::string written = slurp(host);
  {
    CProfileIni::Batch batch;
    EXPECT_EQ(ini.WriteChecked("S", "Kept", "7", file.c_str()), 0);
    EXPECT_EQ(ini.WriteChecked("S", "Edit", "5", file.c_str()), 0);
    EXPECT_EQ(ini.WriteChecked("T", "Y", "2", file.c_str()), 0);
    EXPECT_EQ(batch.Commit(), 0);
  }
  struct stat now {};
  ASSERT_EQ(stat(host.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, was.st_ino);
  EXPECT_EQ(slurp(host), written);
}

// Follows one key through creation, refusal and deletion. The order matters: the file must exist
// before it is made read-only, and it must be writable again before the refusals with 0x2605 can
// be told from 0x2612.
TEST_F(Profiles, WriteCheckedCreatesAndRefusesReadOnly) {
  std::string file = win("Twain_32\\kesto_v2\\Profile\\English\\new.ini");
  CProfileIni ini;
  ASSERT_EQ(ini.WriteChecked("Sec", "Key", "1", file.c_str()), 0);
  ASSERT_EQ(ini.Flush(file.c_str()), 0);
  int v = 0;
  EXPECT_EQ(ini.GetInt("Sec", "Key", &v, file.c_str()), 0);
  EXPECT_EQ(v, 1);

  std::string host = w32::HostPath(file);
  ASSERT_EQ(chmod(host.c_str(), 0444), 0);
  std::string before = slurp(host);
  // Every kind of write is refused as read-only, also one that would leave
  // the file as it is (the value already there, a key that is not there, no
  // edit at all) and one the platform checks no further (the flush).
  EXPECT_EQ(ini.WriteChecked("Sec", "Key", "2", file.c_str()), 0x2612);
  EXPECT_EQ(ini.WriteChecked("Sec", "Key", "1", file.c_str()), 0x2612);
  EXPECT_EQ(ini.WriteChecked("Sec", "Key", nullptr, file.c_str()), 0x2612);
  EXPECT_EQ(ini.WriteChecked("Sec", "Absent", nullptr, file.c_str()), 0x2612);
  EXPECT_EQ(ini.WriteChecked(nullptr, nullptr, nullptr, file.c_str()), 0x2612);
  const w32::ProfileEdit same[] = {{"Sec", "Key", "1"}};
  // The first edit matches the file and the second would add a key; the whole set is refused, so
  // neither may reach the disk.
  const w32::ProfileEdit changed[] = {{"Sec", "Key", "1"}, {"Sec", "Other", "3"}};
  EXPECT_EQ(ini.WriteEdits(same, 1, file.c_str()), 0x2612);
  EXPECT_EQ(ini.WriteEdits(changed, 2, file.c_str()), 0x2612);
  EXPECT_EQ(ini.WriteEdits(nullptr, 0, file.c_str()), 0x2612);
  EXPECT_EQ(slurp(host), before);

  CPFCControl c;
  // Adf has the item code 2, yet the deletion answers 0x2612: the read-only code is not translated
  // into an item's code.
  EXPECT_EQ(Peer::DelKeyData(c, "Adf", "Key", file.c_str()), 0x2612);
  chmod(host.c_str(), 0644);
  // A write refused for another reason is no read-only refusal.
  EXPECT_EQ(ini.WriteChecked("Sec", "Key", "two\nlines", file.c_str()), 0x2605);
  const w32::ProfileEdit bad[] = {{"Sec", "Key", "two\nlines"}};
  EXPECT_EQ(ini.WriteEdits(bad, 1, file.c_str()), 0x2605);
  EXPECT_EQ(slurp(host), before);
  EXPECT_EQ(Peer::DelKeyData(c, "Sec", "Key", file.c_str()), 0);
  // Reading the key back gives the missing code, which shows that the deletion removed the key and
  // did not merely empty it.
  EXPECT_EQ(ini.GetInt("Sec", "Key", &v, file.c_str()), 0x2604);
  EXPECT_EQ(Peer::CheckFileExist(c, file.c_str()), 0);
  EXPECT_EQ(Peer::CheckFileExist(c, (file + "x").c_str()), 0x2608);
}

// The plain product name "X" differs from the inside name "KSD-1100" so that a test can tell which
// one was used: display names are built from the first, the registration stores the second. All
// other fields are zero.
SCN_INFO scsi_scanner(int adapter, int target) {
  SCN_INFO s{};
  s.nIOType = SCN_IOTYPE_SCSI;
  s.nAdapterID = adapter;
  s.nInterfaceID = target;
  std::strcpy(s.szProductName, "X");
  std::strcpy(s.szInsideVenderID, "KESTO");
  std::strcpy(s.szInsideProductName, "KSD-1100");
  return s;
}

// The parameter is the platform version setting. It selects the kind of registration store, so the
// same test bodies run over both.
class Registration : public Profiles, public ::testing::WithParamInterface<const char*> {};

TEST_P(Registration, RoundTripOnBothBranches) {
  w32test::SetSetting("version", GetParam());
  // The store belongs to the process state and chooses its branch there, so the reset has to
  // follow the change of version.
  PfcResetProcessState();
  const bool win32s = std::string(GetParam()) == "win32s";
  EXPECT_EQ(PfcProcessState().regist.Win32s(), win32s);

  CPFCControl c;
  SCN_INFO out{};
  EXPECT_EQ(c.GetRegistInfo(&out), 0x22601u) << "nothing registered yet";

  SCN_INFO s = scsi_scanner(0, 5);
  std::memset(s.szInterfaceId, 'I', sizeof s.szInterfaceId);  // a full field, no terminator
  // The profile path is taken from the manager's current info and not from the scanner record, so
  // it has to be set before registering.
  std::strcpy(c.CurrentInfo().szProfileName, "C:\\profile\\KS1001.ini");
  ASSERT_EQ(c.SetRegistInfo(&s), 0x20000u);

  if (win32s) {
    // The store decided at its creation that the file was absent.
    EXPECT_EQ(c.GetRegistInfo(&out), 0x22601u);
    PfcResetProcessState();  // a later process
  }
  // A fresh manager has nothing in memory from the first one, so what it answers must have come
  // through the store.
  CPFCControl later;
  ASSERT_EQ(later.GetRegistInfo(&out), 0x20000u);
  EXPECT_EQ(out.nIOType, 0);
  EXPECT_EQ(out.nInterfaceID, 5);
  EXPECT_EQ(std::string(out.szInterfaceId), std::string(127, 'I')) << "always terminated";
  // The inside vendor and product names come back in the plain fields: the scanner registered with
  // product name "X" reads as "KSD-1100".
  EXPECT_STREQ(out.szVenderID, "KESTO");
  EXPECT_STREQ(out.szProductName, "KSD-1100");
  EXPECT_STREQ(later.RegisteredInfo().szProfileName, "C:\\profile\\KS1001.ini");
  EXPECT_STREQ(later.RegisteredInfo().szProductName, "KSD-1100");

  // A network address that is negative as a signed number keeps its bits.
  SCN_INFO net{};
  net.nIOType = SCN_IOTYPE_NETWORK;
  // The top bit of 0xC0A80009 is set, so the field holds a negative int32. Storing and parsing it
  // as text must not clamp or reject it, and the comparison is made unsigned to check the bits.
  net.nInterfaceID = static_cast<std::int32_t>(0xC0A80009u);
  ASSERT_EQ(later.SetRegistInfo(&net), 0x20000u);
  ASSERT_EQ(later.GetRegistInfo(&out), 0x20000u);
  EXPECT_EQ(static_cast<std::uint32_t>(out.nInterfaceID), 0xC0A80009u);
}

TEST_P(Registration, PartialRecordAnswersReadFailure) {
  w32test::SetSetting("version", GetParam());
  PfcResetProcessState();
  // This reference belongs to the process state and is not used after the reset below, which
  // renews that state.
  const CRegistStore& store = PfcProcessState().regist;
  ASSERT_EQ(store.Write("Software\\Kesto\\Twain_V2\\information", "InterfaceType", "2", 1), 0);
  // The two writes spell the vendor part of the path in different case, and both values are found
  // in one record, so the path has to match without case.
  ASSERT_EQ(store.Write("Software\\KESTO\\Twain_V2\\information", "InterfaceIntegerID", "9", 1), 0);
  PfcResetProcessState();
  CPFCControl c;
  SCN_INFO out{};
  // 0x22602 says that a record was found but is incomplete, as against 0x22601 for no record at
  // all. The output is not rolled back, so on this code it may be half filled.
  EXPECT_EQ(c.GetRegistInfo(&out), 0x22602u);
  EXPECT_EQ(out.nIOType, 2) << "values before the missing one stay filled";
  EXPECT_EQ(out.nInterfaceID, 9);
}

INSTANTIATE_TEST_SUITE_P(Branches, Registration, ::testing::Values("winxp", "win32s"));

TEST(DisplayNames, FormsAndLimits) {
  CPFCControl c;
  SCN_INFO list[3]{};
  list[0] = scsi_scanner(1, 4);
  list[0].nBrowsID = 7;
  list[1].nIOType = SCN_IOTYPE_STI;
  std::strcpy(list[1].szProductName, "S");
  list[1].nInterfaceID = 12;
  list[2].nIOType = SCN_IOTYPE_NETWORK;
  std::strcpy(list[2].szProductName, "Y");
  std::strcpy(list[2].szInterfaceId, "192.168.0.9");
  ASSERT_EQ(c.SetScannerName(3, list), 0x20000u);
  EXPECT_EQ(c.GetBrowseCount(), 3);
  EXPECT_STREQ(c.GetBrowseInfo(0).szDisplayName, "X(1:4)");
  EXPECT_EQ(c.GetBrowseInfo(0).nBrowsID, 7u);
  EXPECT_STREQ(c.GetBrowseInfo(1).szDisplayName, "S(12)");
  EXPECT_STREQ(c.GetBrowseInfo(2).szDisplayName, "Y(192.168.0.9)");

  SCN_INFO many[33]{};
  for (auto& s : many) s = scsi_scanner(0, 1);
  // An overlong list is refused before anything is stored, so the count and names of the previous
  // call stay valid.
  EXPECT_EQ(c.SetScannerName(33, many), 0x2260Du);
  EXPECT_EQ(c.GetBrowseCount(), 3) << "the previous list stays";
  EXPECT_STREQ(c.GetBrowseInfo(2).szDisplayName, "Y(192.168.0.9)");

  SCN_INFO odd[2]{};
  odd[0] = scsi_scanner(0, 2);
  // 9 is an unknown type. Unlike the overlong list, this failure comes while the names are built:
  // the entry before it is already replaced and its own name is left empty.
  odd[1].nIOType = 9;
  EXPECT_EQ(c.SetScannerName(2, odd), 0x2260Bu);
  EXPECT_STREQ(c.GetBrowseInfo(0).szDisplayName, "X(0:2)");
  EXPECT_STREQ(c.GetBrowseInfo(1).szDisplayName, "");

  // A product name filling its whole field (no terminator) is read within the field.
  SCN_INFO full = scsi_scanner(0, 3);
  std::memset(full.szProductName, 'P', sizeof full.szProductName);
  ASSERT_EQ(c.SetScannerName(1, &full), 0x20000u);
  // The field is 32 bytes long; reading past it would put bytes of the next field between the P's
  // and the bracket.
  EXPECT_EQ(std::string(c.GetBrowseInfo(0).szDisplayName), std::string(32, 'P') + "(0:3)");
}

// Numbers are given in the order of the sort rows, not of the list. The first row points to entry
// 1, which becomes "(1)", and the second to entry 0, which becomes "(2)".
TEST(DisplayNames, SerialNumbers) {
  CPFCControl c;
  PFC_BROWSE_INFO list[3]{};
  std::strcpy(list[0].szDisplayName, "A(0:1)");
  std::strcpy(list[1].szDisplayName, "A(0:2)");
  // Fills 27 characters and relies on the zeroed array for the terminator.
  std::memset(list[2].szDisplayName, 'L', 27);
  PFC_SORT_INFO rows[3] = {{1, 0}, {0, 0}, {2, 0}};
  EXPECT_EQ(Peer::AddSerialNumber(c, rows, list, 3), 0);
  EXPECT_STREQ(list[1].szDisplayName, "A(0:2)(1)");
  EXPECT_STREQ(list[0].szDisplayName, "A(0:1)(2)");
  EXPECT_EQ(std::string(list[2].szDisplayName), std::string(27, 'L')) << "27 characters or more: unchanged";
}

// The section name is the vendor padded with "_" to 8 characters followed by the product padded to
// 16: "ABC" and "XY1" give a key of 24. Longer names are joined as they are. Without a matching
// section or file the answer is an empty string.
TEST_F(Profiles, InsideIdLookup) {
  std::ofstream(w32::HostPath(PfcVendorIni()), std::ios::binary)
      << "[ABC_____XY1_____________]\r\nInsideID=ABC_____XY1_____________\r\n"
         "[KESTO___KSD-1100________]\r\nInsideID=KESTO___KSD-1100________\r\n"
         "[LONGVENDORLONGPRODUCTNAME17]\r\nInsideID=X\r\n";
  CPFCControl c;
  EXPECT_EQ(c.GetInsideID("ABC", "XY1"), "ABC_____XY1_____________");
  EXPECT_EQ(c.GetInsideID("KESTO", "KSD-1100"), "KESTO___KSD-1100________");
  EXPECT_EQ(c.GetInsideID("LONGVENDOR", "LONGPRODUCTNAME17"), "X") << "long names get no padding";
  EXPECT_EQ(c.GetInsideID("NONE", "NONE"), "");
  w32test::SetSetting("language", "0x0407");  // no German folder: no file
  EXPECT_EQ(c.GetInsideID("ABC", "XY1"), "");
}

// The copy table over a mode file, checked by an independent INI reader.
TEST_F(Profiles, CurrentDefaultRoundTrip) {
  std::string file = win("Twain_32\\kesto_v2\\Profile\\English\\KS100100.ini");
  // The sections use different key pairs on purpose: Current/Default, String/DefaultString,
  // CurrentStr/DefaultStr, CurrentEnd/DefaultEnd and CurrentColor/DefaultColor. Direction has no
  // Current, to exercise a missing source.
  std::ofstream(w32::HostPath(file), std::ios::binary)
      << "[Adf]\r\nCurrent=1\r\nDefault=0\r\n[SettingStringEND2]\r\nString=\"a b, c\"\r\nDefaultString=\"old\"\r\n"
         "[RealEndorser]\r\nCurrentStr=\"IMPRINT 01\"\r\nCurrentEnd=1\r\n[FontEND0]\r\nCurrentColor=3\r\n"
         "[Direction]\r\nDefault=2\r\n";
  CPFCControl c;
  ASSERT_EQ(c.SetCurrent2Default(file.c_str()), 0);
  CProfileIni ini;
  char buf[64];
  ini.GetString("Adf", "Default", buf, sizeof buf, file.c_str());
  EXPECT_STREQ(buf, "1");
  ini.GetString("SettingStringEND2", "DefaultString", buf, sizeof buf, file.c_str());
  EXPECT_STREQ(buf, "a b, c");
  ini.GetString("Direction", "Default", buf, sizeof buf, file.c_str());
  EXPECT_STREQ(buf, "2") << "a missing source key is skipped";

  // The accessor strips quotes, so the raw bytes are needed to see that a copied string keeps
  // them. Without quotes in the file, leading or trailing spaces could be lost on a later read.
  std::string raw = slurp(w32::HostPath(file));
  EXPECT_NE(raw.find("DefaultString=\"a b, c\"\r\n"), std::string::npos) << raw;
  EXPECT_NE(raw.find("DefaultStr=\"IMPRINT 01\"\r\n"), std::string::npos) << raw;
  EXPECT_NE(raw.find("DefaultEnd=1\r\n"), std::string::npos) << raw;
  EXPECT_NE(raw.find("DefaultColor=3\r\n"), std::string::npos) << raw;

  // Makes Current differ from Default again; otherwise the copy back would have nothing to show.
  // Afterwards Adf reads 1, not 5, and Direction gains the Current key it lacked.
  ASSERT_EQ(ini.WriteChecked("Adf", "Current", "5", file.c_str()), 0);
  ASSERT_EQ(c.SetDefault2Current(file.c_str()), 0);
  ini.GetString("Adf", "Current", buf, sizeof buf, file.c_str());
  EXPECT_STREQ(buf, "1");
  ini.GetString("Direction", "Current", buf, sizeof buf, file.c_str());
  EXPECT_STREQ(buf, "2");
  raw = slurp(w32::HostPath(file));
  EXPECT_NE(raw.find("String=\"a b, c\"\r\n"), std::string::npos);

  EXPECT_EQ(c.CopyKey2Key("Adf", "Current", "Saved", file.c_str()), 0);
  // The single copy does not skip a missing source as the table copies do: the failed read is
  // translated through the error table, where Adf has code 2.
  EXPECT_EQ(c.CopyKey2Key("Adf", "Nothing", "Saved", file.c_str()), 2) << "a failing read gives the item code";

  // An independent reader sees the same keys and values.
  const char* script =
      "import configparser,sys\n"
      "p=configparser.ConfigParser(interpolation=None,strict=False)\n"
      "p.optionxform=str\n"
      "p.read(sys.argv[1],encoding='utf-8')\n"
      "print(p['Adf']['Current'],p['Adf']['Default'],p['Adf']['Saved'],p['SettingStringEND2']['String'],"
      "p['RealEndorser']['DefaultStr'],p['Direction']['Current'],sep='|')\n";
  fs::path py = root_ / "read.py";
  std::ofstream(py) << script;
  std::string cmd = "python3 " + py.string() + " '" + w32::HostPath(file) + "' > " + (root_ / "out.txt").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "python3 is needed for the independent reader";
  // This reader keeps the quotes as part of the value, so they appear in the expected line. The
  // third field is the Saved key made by the single copy above.
  EXPECT_EQ(slurp(root_ / "out.txt"), "1|1|1|\"a b, c\"|\"IMPRINT 01\"|2\n");

  // A read-only mode file: nothing written, the answer 0x2612.
  std::string host = w32::HostPath(file);
  std::string before = slurp(host);
  chmod(host.c_str(), 0444);
  // Current and Default agree by now, so the copy would change nothing, and it is refused all the
  // same.
  EXPECT_EQ(c.SetCurrent2Default(file.c_str()), 0x2612);
  EXPECT_EQ(slurp(host), before);
}

}  // namespace
