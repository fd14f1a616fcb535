// The data source's own settings and its walks over the profile files, on
// real files and the real registry files of a temporary root.
#include "ds_caps.h"
#include "ds_settings.h"
#include "ds_unit_fixture.h"
#include "comma_locale.h"
#include "ds_units.h"
#include "ini_reader.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

using dstest::DataSourceUnit;
namespace fs = std::filesystem;

// Builds a small profile tree of real files for the tests. Root and Mode write INI files into one
// folder on the host and answer the Windows paths the data source functions take; Read turns such
// a path back into a host path, so the checks see what reached the file. Much of the state under
// test, such as the root profile, mode file and open scanner, is held by the data source itself
// and not here, so each test sets what it needs first.
class DsSettings : public DataSourceUnit {
 protected:
  void SetUp() override {
    // The base set-up runs first because the folder below is built from install_.
    DataSourceUnit::SetUp();
    profile_ = install_ / "Profile/English/KSD-1100";
    fs::create_directories(profile_);
  }
  // A root profile listing mode files by number; answers its Windows path.
  std::string Root(const std::string& available, int current, const std::vector<std::pair<int, std::string>>& files) {
    // Binary mode keeps the written \r\n as it stands. Truncation lets a test call Root again with
    // another listing, which replaces the earlier one under the same path.
    std::ofstream out(profile_ / "KS1001.ini", std::ios::binary | std::ios::trunc);
    out << "[Mode]\r\nEnable=1\r\nAvailable=" << available << "\r\nCurrent=" << current << "\r\n";
    for (const auto& [number, path] : files) {
      char key[16];
      // Keys carry at least two digits, so number 2 becomes ItemFile02. The number comes from the
      // caller's pair and need not appear in Available, which some tests use.
      std::snprintf(key, sizeof key, "ItemFile%02d", number);
      out << key << "=" << path << "\r\n";
    }
    return Windows("KSD-1100\\KS1001.ini");
  }
  // A mode file with the given text; answers its Windows path.
  std::string Mode(const std::string& name, const std::string& text) {
    // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
    // file closed before the caller gets its path. An existing file of that name is replaced.
    std::ofstream(profile_ / name, std::ios::binary | std::ios::trunc) << text;
    return Windows("KSD-1100\\" + name);
  }
  // The argument is relative to the English folder, so callers name the KSD-1100 subfolder
  // themselves.
  std::string Windows(const std::string& below) {
    return windows_ + "\\Twain_32\\kesto_v2\\Profile\\English\\" + below;
  }
  testini::Sections Read(const std::string& windowsPath) { return testini::Read(w32::HostPath(windowsPath)); }
  fs::path profile_;
};

// Blanks around a number are ignored and empty items dropped, so "1,,2," gives two numbers. An
// item that is no number still counts, as 0, and one too large for an int stops at 2147483647.
TEST_F(DsSettings, ListsSplitAtCommas) {
  struct Case {
    const char* text;
    int capacity;
    std::vector<int> expected;
  } cases[] = {
      {"0,1,2", 8, {0, 1, 2}}, {"", 8, {}},
      {"5", 8, {5}},           {" 3, 4 ", 8, {3, 4}},
      {"1,,2,", 8, {1, 2}},    {"-1,x,7", 8, {-1, 0, 7}},
      {"1,2,3", 2, {1, 2}},    {"99999999999,2", 8, {2147483647, 2}},
  };
  for (const Case& c : cases) {
    std::string file = Mode("list.ini", std::string("[S]\r\nK=") + c.text + "\r\n");
    int out[8];
    // Each untouched int then reads 0x5A5A5A5A, which none of the cases yields as a value, so a
    // write beyond the answered count shows up.
    std::memset(out, 0x5A, sizeof out);
    int n = dsReadList(file.c_str(), "S", "K", out, c.capacity);
    EXPECT_EQ(std::vector<int>(out, out + n), c.expected) << c.text;
    // A full array has no slot left to look at. For "1,2,3" with capacity 2 this checks out[2], so
    // it also proves that the capacity is kept.
    if (n < 8) {
      EXPECT_EQ(out[n], 0x5A5A5A5A) << "nothing written past the count: " << c.text;
    }
  }
  int out[200];
  EXPECT_EQ(dsReadList("missing.ini", "S", "K", out, 200), 0);
  // 200 ones with commas between them make 399 characters. The first 255 hold 128 ones and 127
  // commas, hence the 128 expected below; the array has room for 200, so capacity is not what
  // limits the count.
  std::string many;
  for (int i = 0; i < 200; ++i) many += (i ? ",1" : "1");
  std::string file = Mode("list.ini", "[S]\r\nK=" + many + "\r\n");
  EXPECT_EQ(dsReadList(file.c_str(), "S", "K", out, 200), 128) << "the key is read up to 255 characters";
}

// Letter case and the kind of slash make no difference, but the path must be absolute and name
// something below the Profile folder. Profile2 guards against a bare prefix comparison, and the
// ".." rows against comparing before the path is resolved.
TEST_F(DsSettings, OnlyPathsInsideTheProfileFolderAreUsed) {
  fs::create_directories(install_ / "Profile2");
  // This file exists and is still refused, while the test creates none of the files it expects to
  // be accepted: the answer depends on the path and not on what is on disk.
  std::ofstream(root_ + "/outside.ini") << "[Mode]\r\n";
  struct Case {
    std::string path;
    bool allowed;
  } cases[] = {
      {Windows("KSD-1100\\KS100100.ini"), true},
      {windows_ + "/TWAIN_32/KESTO_V2/profile/English/x.ini", true},
      {windows_ + "\\twain_32\\kesto_v2\\Profile\\", false},
      {windows_ + "\\twain_32\\kesto_v2\\Profile", false},
      {windows_ + "\\twain_32\\kesto_v2\\Profile\\..\\type.ini", false},
      {windows_ + "\\twain_32\\kesto_v2\\Profile\\English\\..\\..\\..\\..\\..\\outside.ini", false},
      {windows_ + "\\twain_32\\kesto_v2\\Profile2\\x.ini", false},
      {root_ + "/outside.ini", false},
      {"Profile\\English\\x.ini", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(dsProfilePathAllowed(c.path.c_str()), c.allowed) << c.path;
  EXPECT_FALSE(dsProfilePathAllowed(nullptr));
}

TEST_F(DsSettings, ModeFilesOfTheRootProfile) {
  std::string m0 = Mode("KS100100.ini", "[A]\r\n"), m2 = Mode("KS100102.ini", "[A]\r\n");
  // Entries 0 and 2 are usable, 5 points outside the profile folder and 7 has an empty path.
  // Current is 2 while the first entry is 0, so the current and the first mode file can be told
  // apart.
  std::string root = Root("0,2,5,7", 2, {{0, m0}, {2, m2}, {5, root_ + "/outside.ini"}, {7, ""}});
  char out[MAX_PATH];
  ASSERT_EQ(dsModeFileOf(root.c_str(), out, sizeof out), 1);
  EXPECT_EQ(std::string(out), m2);
  ASSERT_EQ(dsFirstModeFile(root.c_str(), out, sizeof out), 1);
  EXPECT_EQ(std::string(out), m0);
  // Failure answers 0 and also empties the buffer, so the path left by the call before cannot be
  // mistaken for a result.
  EXPECT_EQ(dsModeFileOf(root.c_str(), out, 8), 0) << "a path that does not fit the buffer";
  EXPECT_STREQ(out, "");

  std::vector<std::string> visited;
  dsForEachModeFile(root.c_str(), [&](const char* f) { visited.push_back(f); });
  EXPECT_EQ(visited, (std::vector<std::string>{m0, m2})) << "outside and empty entries are skipped";

  // Number 5 is current although Available does not list it; its path lies outside the profile
  // folder, and the function answers 0 without falling back to entry 0.
  root = Root("0,2", 5, {{0, m0}, {5, root_ + "/outside.ini"}});
  EXPECT_EQ(dsModeFileOf(root.c_str(), out, sizeof out), 0) << "the current file outside the profile folder";
  // ItemFile00 is present and valid here, which shows that the walk follows the numbers in
  // Available and not the ItemFile keys.
  root = Root("", 0, {{0, m0}});
  visited.clear();
  dsForEachModeFile(root.c_str(), [&](const char* f) { visited.push_back(f); });
  EXPECT_TRUE(visited.empty()) << "an empty Available walks nothing";
}

TEST_F(DsSettings, PlatformAdjustmentsOfEveryModeFile) {
  std::string m0 = Mode("KS100100.ini", "[DocumentSize]\r\nCurrent=4\r\nDefault=4\r\nLangFlag=0\r\n");
  std::string m1 = Mode("KS100101.ini", "[DocumentSize]\r\nCurrent=5\r\nDefault=4\r\nLangFlag=1\r\n");
  dsSetRootProfile(Root("0,1", 0, {{0, m0}, {1, m1}}).c_str());

  // The ids ending in 09 are adjusted except 0x0409 and 0x1009; 0x0807 ends differently and is
  // left alone.
  struct Case {
    const char* language;
    bool applied;
  } languages[] = {{"0x0409", false}, {"0x0809", true},  {"0x0c09", true}, {"0x1009", false},
                   {"0x3409", true},  {"0x0807", false}, {"0x1409", true}};
  for (const Case& c : languages) {
    // The file is written afresh for each language because an applied adjustment sets LangFlag to
    // 1, which would block every later round. The second file starts with that flag set and so
    // must keep its 5 throughout.
    Mode("KS100100.ini", "[DocumentSize]\r\nCurrent=4\r\nDefault=4\r\nLangFlag=0\r\n");
    w32test::SetSetting("language", c.language);
    dsEnglishPaperDefault();
    auto ini = Read(m0);
    EXPECT_EQ(ini["DocumentSize"]["Current"], c.applied ? "2" : "4") << c.language;
    EXPECT_EQ(ini["DocumentSize"]["LangFlag"], c.applied ? "1" : "0") << c.language;
    EXPECT_EQ(Read(m1)["DocumentSize"]["Current"], "5") << "LangFlag 1: not applied again";
  }

  dsEndorserNumbers9x();
  EXPECT_EQ(Read(m0)["EndorserNumberEND"].count("Available"), 0u) << "not on Windows XP";
  // The new version takes effect only through the attach call that follows; without it the
  // endorser call would still act as on Windows XP.
  w32test::SetSetting("version", "win98");
  dsProcessAttach();  // the version is read when the library is loaded
  dsSetRootProfile(Root("0,1", 0, {{0, m0}, {1, m1}}).c_str());
  dsEndorserNumbers9x();
  EXPECT_EQ(Read(m0)["EndorserNumberEND"]["Available"], "0,1,2");
  EXPECT_EQ(Read(m1)["EndorserNumberEND"]["Available"], "0,1,2");

  dsMarkScanEnabled();
  // The second file is checked because the root profile's current one is number 0: the mark has to
  // reach the other listed mode files too.
  EXPECT_EQ(Read(m1)["Scan"]["Enable"], "1");
}

// Narrowing keeps the full list in Available_bak and restoring copies it back. The value -1 there,
// like a missing key, means that nothing is saved.
TEST_F(DsSettings, CompositionsNarrowedAndRestoredWithoutLosingTheList) {
  std::string m0 = Mode("KS100100.ini", "[ImageCompositionIMG]\r\nAvailable=0,1,2,7\r\n");
  // This file begins with the -1 marker, so the first narrowing must replace it with the real list
  // "2,7" instead of taking it for a saved one.
  std::string m1 = Mode("KS100101.ini", "[ImageCompositionIMG]\r\nAvailable=2,7\r\nAvailable_bak=-1\r\n");
  // This file exists but is left out of the root profile below, to show that only listed mode
  // files are changed.
  std::string m2 = Mode("KS100102.ini", "[ImageCompositionIMG]\r\nAvailable=0\r\n");
  dsSetRootProfile(Root("0,1", 0, {{0, m0}, {1, m1}}).c_str());
  dsSetModeFile(m0.c_str());

  dsRestoreCompositions();
  EXPECT_EQ(Read(m0)["ImageCompositionIMG"]["Available"], "0,1,2,7") << "nothing saved: nothing restored";

  const int bw[] = {0, 1};
  dsNarrowCompositions(bw, 2);
  EXPECT_EQ(Read(m0)["ImageCompositionIMG"]["Available"], "0,1");
  EXPECT_EQ(Read(m0)["ImageCompositionIMG"]["Available_bak"], "0,1,2,7");
  EXPECT_EQ(Read(m1)["ImageCompositionIMG"]["Available_bak"], "2,7");
  const int grey[] = {2};
  // By now Available holds the narrowed "0,1". Saving it again would lose the full list for good,
  // so the backup is made only when none is held.
  dsNarrowCompositions(grey, 1);
  EXPECT_EQ(Read(m0)["ImageCompositionIMG"]["Available"], "2");
  EXPECT_EQ(Read(m0)["ImageCompositionIMG"]["Available_bak"], "0,1,2,7") << "a second narrowing keeps the original";

  dsRestoreCompositions();
  for (const auto& [file, list] : {std::pair{m0, "0,1,2,7"}, std::pair{m1, "2,7"}}) {
    EXPECT_EQ(Read(file)["ImageCompositionIMG"]["Available"], list);
    EXPECT_EQ(Read(file)["ImageCompositionIMG"]["Available_bak"], "-1");
  }
  EXPECT_EQ(Read(m2)["ImageCompositionIMG"]["Available"], "0") << "not listed in the root profile";

  // Sixteen sevens and fifteen commas make exactly 31 characters. The rest of the 40 entries are
  // dropped whole, so no number is cut in half.
  std::vector<int> long_list(40, 7);
  dsNarrowCompositions(long_list.data(), 40);
  EXPECT_EQ(Read(m0)["ImageCompositionIMG"]["Available"].size(), 31u) << "at most 31 characters, whole numbers";
}

// The product name is looked up without its part in brackets, which is put back only when a
// display name is found: "KSD-1100(A3)" becomes "Kesto Reader 1100(A3)", while the unlisted
// "KSD-2200(B)" is shown as "KSD-2200". Results are cut to 31 characters.
TEST_F(DsSettings, ScannerInfoBlockUsesTheDisplayNames) {
  std::ofstream(install_ / "type.ini", std::ios::binary)
      << "[ProductID]\r\nKSD-1100=Kesto Reader 1100\r\nKSD-LONG=" << std::string(63, 'p') << "\r\n"
      << "[VendorID]\r\nKESTO=Kesto Corporation\r\n";
  struct Case {
    std::string vendor, product;
    std::string shownVendor, shownProduct;
  } cases[] = {
      {"KESTO", "KSD-1100(A3)", "Kesto Corporation", "Kesto Reader 1100(A3)"},
      {"KESTO", "KSD-1100", "Kesto Corporation", "Kesto Reader 1100"},
      {"OTHER", "KSD-2200(B)", "OTHER", "KSD-2200"},
      {"", "KSD-LONG(x)", "", std::string(31, 'p')},
      {std::string(32, 'v'), std::string(32, 'q'), std::string(31, 'v'), std::string(31, 'q')},
  };
  for (const Case& c : cases) {
    // Clearing the whole record gives the shorter names their terminator, since memcpy copies
    // none. The 32-character names of the last case fill their fields with no terminator, so the
    // function has to stop at the field's end by itself.
    std::memset(&dsOpenScanner, 0, sizeof dsOpenScanner);
    std::memcpy(dsOpenScanner.szVendor, c.vendor.data(), c.vendor.size());  // may fill the field
    std::memcpy(dsOpenScanner.szProduct, c.product.data(), c.product.size());
    // The index and the version get values other than zero and empty, so the checks below show
    // that neither is passed on in the block.
    dsOpenScanner.nBrowseIndex = 7;
    std::strcpy(dsOpenScanner.szVersion, "2.05");
    HGLOBAL block = dsScannerInfoBlock();  // the export's block (it needs an open source)
    ASSERT_NE(block, 0u);
    EXPECT_EQ(GlobalSize(block), 100u);
    auto* info = static_cast<SC_SCANNER_RECORD*>(GlobalLock(block));
    EXPECT_EQ(std::string(info->szVendor), c.shownVendor) << c.vendor;
    EXPECT_EQ(std::string(info->szProduct), c.shownProduct) << c.product;
    EXPECT_EQ(info->nBrowseIndex, 0u) << "the browse index is never written over";
    EXPECT_STREQ(info->szVersion, "");
    // The caller owns the block: it unlocks and frees it in every round.
    GlobalUnlock(block);
    GlobalFree(block);
  }
  // With the first allocation made to fail, the function must answer 0 rather than a handle. The
  // hook is set back to 0 before the test ends.
  w32test::FailNthGlobalAlloc(1);
  EXPECT_EQ(dsScannerInfoBlock(), 0u);
  w32test::FailNthGlobalAlloc(0);
}

TEST_F(DsSettings, ScannerInfoRecordAndRegistry) {
  // Current=2 selects ItemName02, so the name must not come from ItemName00. Its 40 characters
  // exceed the field, which holds 31 and a terminator.
  std::string mode =
      Mode("KS100100.ini",
           "[ScannerNameSEL]\r\nCurrent=2\r\nItemName00=first\r\nItemName02=" + std::string(40, 's') + "\r\n");
  dsSetModeFile(mode.c_str());
  std::strcpy(dsOpenScanner.szVendor, "KESTO");
  std::strcpy(dsOpenScanner.szProduct, "KSD-1100");
  dsOpenScanner.nBrowseIndex = 2;
  SC_SCANNER_RECORD made;
  // The fill makes missing terminators or fields left unwritten visible in the checks that follow.
  std::memset(&made, 0x5A, sizeof made);
  dsMakeScannerInfo(&made);
  EXPECT_STREQ(made.szVendor, "KESTO");
  EXPECT_EQ(std::string(made.szProduct), std::string(31, 's')) << "the mode file's display name, cut to the field";
  EXPECT_EQ(made.nBrowseIndex, 0u);
  EXPECT_STREQ(made.szVersion, "");

  SC_SCANNER_RECORD read{};
  EXPECT_EQ(dsReadScannerInfo(&read), 0) << "first run: no value";
  // The write must come before the registry part below: RegOpenKeyExA opens an existing key but
  // creates none.
  dsWriteScannerInfo(&made);
  ASSERT_EQ(dsReadScannerInfo(&read), 1);
  EXPECT_EQ(std::memcmp(&read, &made, sizeof made), 0);

  // Values that are no record of ours count as missing.
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\KESTO\\Twain_V2\\ds", 0, KEY_ALL_ACCESS, &key), 0);
  // Two damaged values are tried: binary data of 50 bytes, then a string, whose length 5 counts
  // its terminator. Both must read as on the first run, with answer 0.
  BYTE shortValue[50] = {1};
  RegSetValueExA(key, "ScannerInfo", 0, REG_BINARY, shortValue, sizeof shortValue);
  EXPECT_EQ(dsReadScannerInfo(&read), 0);
  RegSetValueExA(key, "ScannerInfo", 0, REG_SZ, reinterpret_cast<const BYTE*>("text"), 5);
  EXPECT_EQ(dsReadScannerInfo(&read), 0);
  RegCloseKey(key);
}

// The counter lives in the mode file's CurrentStr, so every step is a read, an addition and a
// write: 41 becomes 42 in the file. Setting it also raises dsCounterFlag and CurrentEnd; clearing
// drops the flag and writes 0 to both Enable and CurrentStr.
TEST_F(DsSettings, ImprinterCounter) {
  std::string mode = Mode("KS100100.ini", "[RealEndorser]\r\nEnable=1\r\nCurrentStr=\"AB\"\r\nCurrentEnd=0\r\n");
  dsSetModeFile(mode.c_str());
  EXPECT_EQ(dsCounterValue(), 0) << "a text counts as 0";
  dsSetCounter(41);
  EXPECT_TRUE(dsCounterFlag);
  EXPECT_EQ(Read(mode)["RealEndorser"]["CurrentEnd"], "1");
  dsStepCounter();
  EXPECT_EQ(Read(mode)["RealEndorser"]["CurrentStr"], "42");
  EXPECT_EQ(dsCounterValue(), 42);
  dsClearCounter();
  EXPECT_FALSE(dsCounterFlag);
  EXPECT_EQ(Read(mode)["RealEndorser"]["Enable"], "0");
  EXPECT_EQ(Read(mode)["RealEndorser"]["CurrentStr"], "0");
  // This is the largest 32-bit int, so adding one would overflow; the value has to stay where it
  // is.
  dsSetCounter(2147483647);
  dsStepCounter();
  EXPECT_EQ(dsCounterValue(), 2147483647) << "no overflow";
}

TEST_F(DsSettings, LengthsFromTheModeFile) {
  std::string mode =
      Mode("KS100100.ini",
           "[WidthIMG]\r\nCurrent=210\r\nCurrentUnits=1\r\n[XoffsetIMG]\r\nCurrent=1.5\r\nCurrentUnits=0\r\n"
           "[LengthIMG]\r\nCurrent=800\r\nCurrentUnits=2\r\n[YoffsetIMG]\r\nCurrent=2.5\r\nCurrentUnits=9\r\n");
  dsSetModeFile(mode.c_str());
  // CurrentUnits 0 is inches, 1 millimetres and 2 pixels. So 1.5 inches at 400 dpi give 600 pixels
  // or 3.81 cm, 210 mm give 21 cm, and 800 pixels at 400 dpi give 2 inches.
  struct Case {
    const char* section;
    TW_UINT16 unit;
    double resolution, expected;
  } cases[] = {
      {"WidthIMG", TWUN_INCHES, 400, 210 * 0.03937007874015748},
      {"WidthIMG", TWUN_CENTIMETERS, 400, 21.0},
      {"XoffsetIMG", TWUN_PIXELS, 400, 600},
      {"XoffsetIMG", TWUN_CENTIMETERS, 400, 3.81},
      {"LengthIMG", TWUN_INCHES, 400, 2.0},
      {"LengthIMG", TWUN_INCHES, 0, 800},     // no resolution: left as it is
      {"YoffsetIMG", TWUN_INCHES, 400, 2.5},  // units other than 0-2 read as inches
      {"MissingIMG", TWUN_PIXELS, 400, 0},
  };
  for (const Case& c : cases) {
    // Starting from -1 proves that the 0 for the missing section is written by the call.
    double value = -1;
    dsReadProfileLength(&value, c.resolution, c.unit, c.section);
    EXPECT_NEAR(value, c.expected, 1e-9) << c.section << " " << c.unit;
  }
}

// The scan start takes the mode file's current values back into the working
// rows, whatever was negotiated before.
TEST_F(DsSettings, TheScanStartWritesTheModeFileBack) {
  std::string mode = Mode("KS100100.ini",
                          "[ImageCompositionIMG]\r\nAvailable=0,1,2\r\nCurrent=2\r\n"
                          "[XresolutionIMG]\r\nMinBinaryContact=50\r\nMaxBinaryContact=600\r\nCurrent=200\r\n"
                          "[YresolutionIMG]\r\nCurrent=200\r\n[Adf]\r\nCurrent=0\r\n"
                          "[XoffsetIMG]\r\nCurrent=1.00\r\nCurrentUnits=0\r\n[WidthIMG]\r\nCurrent=100\r\nCurrentUnits=2\r\n"
                          "[YoffsetIMG]\r\nCurrent=25.4\r\nCurrentUnits=1\r\n[LengthIMG]\r\nCurrent=2\r\nCurrentUnits=0\r\n");
  dsSetRootProfile(Root("0", 0, {{0, mode}}).c_str());
  dsSetModeFile(mode.c_str());
  // Loading takes in composition 2 and 200 dpi. The edits that follow change only the file, so the
  // later results must come from the write-back.
  ASSERT_EQ(dsLoadCapabilities(), 0);
  EXPECT_EQ(dsCapValue(ICAP_PIXELTYPE, false, false), TWPT_GRAY);
  // Composition 1 with error diffusion, 300 dpi, the feeder.
  WritePrivateProfileStringA("ImageCompositionIMG", "Current", "1", mode.c_str());
  WritePrivateProfileStringA("DitherPattern", "Current", "99", mode.c_str());
  WritePrivateProfileStringA("XresolutionIMG", "Current", "300", mode.c_str());
  // 900 lies above the built-in limit of 800 and differs from the X value, which shows that the
  // two resolutions are taken over separately.
  WritePrivateProfileStringA("YresolutionIMG", "Current", "900", mode.c_str());
  WritePrivateProfileStringA("Adf", "Current", "1", mode.c_str());
  dsScanStartWriteBack(nullptr);
  EXPECT_EQ(dsCapValue(ICAP_PIXELTYPE, false, false), TWPT_BW);
  EXPECT_EQ(dsCapValue(ICAP_BITDEPTH, false, false), 1);
  // The answer 1 means refused: with black and white in force, a depth of 8 is no longer in the
  // list.
  EXPECT_EQ(dsCapSetValue(ICAP_BITDEPTH, 8, 0, false), 1) << "the depth list narrowed to 1";
  EXPECT_EQ(dsCapValue(ICAP_BITDEPTHREDUCTION, false, false), TWBR_DIFFUSION);
  EXPECT_EQ(dsCapValue(ICAP_XRESOLUTION, false, false), 300);
  EXPECT_EQ(dsCapValue(ICAP_XRESOLUTION, true, false), 400) << "the default stays the profile's";
  EXPECT_EQ(dsCapValue(ICAP_YRESOLUTION, false, false), 800) << "clamped into the built-in range";
  EXPECT_EQ(dsCapValue(CAP_FEEDERENABLED, false, false), 1);
  // Right and bottom are offset plus size. The 100 pixels are converted with the new 300 dpi,
  // giving 0.333 inch; the 200 dpi from loading would give 0.5. The top offset of 25.4 mm is 1
  // inch.
  dsFrame f = dsScanFrame(false);  // inches: 1 in, 1 in, 100 px at 300 dpi, 2 in
  EXPECT_NEAR(f.left, 1, 1e-9);
  EXPECT_NEAR(f.top, 1, 1e-9);
  EXPECT_NEAR(f.right, 1 + 100.0 / 300, 1e-9);
  EXPECT_NEAR(f.bottom, 3, 1e-9);
  // Grey: depth 8 only.
  WritePrivateProfileStringA("ImageCompositionIMG", "Current", "2", mode.c_str());
  dsScanStartWriteBack(nullptr);
  EXPECT_EQ(dsCapValue(ICAP_PIXELTYPE, false, false), TWPT_GRAY);
  EXPECT_EQ(dsCapValue(ICAP_BITDEPTH, false, false), 8);
  // The refusal has turned round: after the switch to grey, depth 1 is the one not offered.
  EXPECT_EQ(dsCapSetValue(ICAP_BITDEPTH, 1, 0, false), 1);
}

// Parsing stops at the first character that does not belong to a plain decimal number, so "8.50mm"
// gives 8.5. Infinity, NaN, hexadecimal and overflowing input all give 0.
TEST_F(DsSettings, NumbersDoNotDependOnTheHostsLocale) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {{"1.5", 1.5}, {" -2.25", -2.25}, {"+3", 3}, {"8.50mm", 8.5}, {"", 0}, {"x1", 0},
               {"inf", 0},   {"-Infinity", 0}, {"nan", 0},     {"0x1p4", 0}, {"1e999", 0}};
  // The same checks run twice, first in the locale the test starts with and then under a decimal
  // comma, where the C library's own conversion would read "1.5" as 1.
  auto check = [&] {
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(dsParseDecimal(c.text), c.value) << c.text;
    char out[32];
    dsFormatDecimal(1.5, out, sizeof out);
    EXPECT_STREQ(out, "1.500000");
    // The text "-0.125000" needs ten bytes with its terminator and only five are offered.
    dsFormatDecimal(-0.125, out, 5);
    EXPECT_EQ(std::strlen(out), 0u) << "does not fit: empty, never cut or overrun";
  };
  check();
  // The object must stay in scope while the second check runs. If no such locale is installed the
  // test reports a skip, but the first check has already counted.
  w32test::CommaDecimalLocale comma(root_);
  if (comma.active()) {
    check();
    return;
  }
  GTEST_SKIP() << "no locale with a decimal comma is installed; checked in the C locale only";
}

}  // namespace

// The helpers through which the data source sets negotiated values, on the
// built-in rows (no profile loaded in this process's tables).
TEST(DsCapSetValue, NearestItemsAndClamping) {
  struct Case {
    TW_UINT16 id;
    TW_INT32 value;
    bool nearest;
    int answer;
    TW_INT32 current, def;  // read back after the call
  };
  // The rows depend on their order, as each starts from the values the one before left: the
  // refused 5 reads back 8 only because the first row set it. Answer 0 means set and 1 refused.
  // With nearest, a list takes the next item above and refuses if there is none, while a range
  // clamps, so 1200 becomes 800 and 10 becomes 100. An unknown id reads back as 0.
  const Case cases[] = {
      // The current value only: the default stays the profile's.
      {ICAP_BITDEPTH, 8, false, 0, 8, 1},
      {ICAP_BITDEPTH, 5, false, 1, 8, 1},   // between items: refused, nothing changes
      {ICAP_BITDEPTH, 5, true, 0, 8, 1},    // the next item above
      {ICAP_BITDEPTH, 30, true, 1, 8, 1},   // nothing above
      {ICAP_BITDEPTH, 1, false, 0, 1, 1},
      {ICAP_XRESOLUTION, 300, false, 0, 300, 400},
      {ICAP_XRESOLUTION, 1200, false, 1, 300, 400},
      {ICAP_XRESOLUTION, 1200, true, 0, 800, 400},
      {ICAP_XRESOLUTION, 10, true, 0, 100, 400},
      {ICAP_UNDEFINEDIMAGESIZE, 1, false, 0, 1, 1},
      {0x4242, 1, true, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id << std::dec << " " << c.value);
    EXPECT_EQ(dsCapSetValue(c.id, c.value, 0, c.nearest), c.answer);
    EXPECT_EQ(dsCapValue(c.id, false, false), c.current);
    EXPECT_EQ(dsCapValue(c.id, true, false), c.def);
  }
  // Only the default: the current value stays.
  EXPECT_EQ(dsCapSetValue(ICAP_XRESOLUTION, 200, 1, false), 0);
  EXPECT_EQ(dsCapValue(ICAP_XRESOLUTION, false, false), 100);
  EXPECT_EQ(dsCapValue(ICAP_XRESOLUTION, true, false), 200);
  EXPECT_EQ(dsCapValue(ICAP_XRESOLUTION, true, true), 400) << "the default table is untouched";
}
