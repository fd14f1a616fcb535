// Profile creation, history and the capability merge on a temporary Windows
// directory with a small family template set, checked through an independent
// INI reader.
#include <gtest/gtest.h>

#include "family_fixture.h"
#include "ini_reader.h"
#include "windows_root.h"
#include "pfc_control.h"
#include "pfc_paths.h"

#include <win32.h>
#include <win32/files.h>
#include <win32/profile.h>
#include <win32/testing.h>

#include "fs_helpers.h"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <map>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

using family_fixture::mode_template;
using family_fixture::root_template;

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

SCN_INFO scanner(int target, int browse = 0) {
  SCN_INFO s{};
  s.nBrowsID = browse;
  s.nIOType = SCN_IOTYPE_SCSI;
  s.nInterfaceID = target;
  std::strcpy(s.szProductName, "KSD-1100");
  std::strcpy(s.szInsideVenderID, "KESTO");
  std::strcpy(s.szInsideProductName, "KSD-1100");
  return s;
}

class ProfileCreation : public testroot::WindowsRoot {
 protected:
  void SetUp() override {
    WindowsRoot::SetUp();
    family_fixture::Install(lang_);
    spec_.nAdfID = 1;
    spec_.nEndorserUnit = 1;
    spec_.nIpuProcessing = 1 | 2 | 4 | 8;
    spec_.nImageDataProcessing = (1 << 2) | (1 << 5);
    spec_.nAvailableMemSize = 8 << 20;
  }
  void TearDown() override {
    for (HGLOBAL h : blocks_) GlobalFree(h);
    WindowsRoot::TearDown();
  }
  std::string host(const std::string& name) const { return (lang_ / name).string(); }
  testini::Sections ini(const std::string& name) const { return testini::Read(host(name)); }
  HGLOBAL block(std::size_t bytes, unsigned char start) {
    HGLOBAL h = GlobalAlloc(GHND, bytes);
    auto* p = static_cast<unsigned char*>(GlobalLock(h));
    for (std::size_t i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(start + i);
    GlobalUnlock(h);
    blocks_.push_back(h);
    return h;
  }
  std::uint32_t open(CPFCControl& c, const SCN_INFO& s, std::string* path = nullptr) {
    char out[260] = {};
    std::uint32_t rc = c.MakeProfile(&s, &spec_, &gamma_, &dither_, out);
    if (path) *path = out;
    return rc;
  }

  SCN_SPEC spec_{};
  SCN_GAMMA gamma_{};
  SCN_DITHER dither_{};
  std::vector<HGLOBAL> blocks_;
};

TEST_F(ProfileCreation, FirstOpenCreatesTheProfileAndRecordsIt) {
  gamma_.nGammaCount = 2;
  gamma_.GammaData[0] = {0, 8, {}, block(256, 0)};
  gamma_.GammaData[1] = {1, 10, {}, block(1024, 7)};  // a device's 2^g bytes, read as 16-bit words
  dither_.nDitherCount = 2;
  dither_.DitherData[0] = {4, 4, {}, block(16, 1)};
  dither_.DitherData[1] = {4, 4, {}, block(16, 100)};
  SCN_INFO list[3] = {scanner(3, 0), scanner(5, 1), scanner(6, 2)};
  CPFCControl c;
  ASSERT_EQ(c.SetScannerName(3, list), 0x20000u);
  std::string path;
  ASSERT_EQ(open(c, list[1], &path), 0x20000u);
  const std::string win = (root_ / "windows").string();
  EXPECT_EQ(path, win + "\\Twain_32\\kesto_v2\\Profile\\English\\KS1001.ini");
  EXPECT_EQ(c.CurrentModeProfile(), win + "\\Twain_32\\kesto_v2\\Profile\\English\\KS100100.ini");

  auto history = ini("KSD-1100/KS1000.ini");
  EXPECT_EQ(history["HISTORY"]["Enable"], "1");
  EXPECT_EQ(history["HISTORY"]["Current"], "1001");
  EXPECT_EQ(history["HISTORY"]["Available"], "0");
  EXPECT_EQ(history["HISTORY"]["ItemProfileName00"], path);
  EXPECT_EQ(history["HISTORY"]["ItemInterfaceType00"], "0");
  EXPECT_EQ(history["HISTORY"]["ItemInterfaceIDInt00"], "5");
  EXPECT_EQ(history["HISTORY"]["ItemVenderName00"], "KESTO");
  EXPECT_EQ(history["HISTORY"]["ItemProductName00"], "KSD-1100");

  auto root = ini("KS1001.ini");
  EXPECT_EQ(root["Mode"]["ItemFile02"], win + "\\Twain_32\\kesto_v2\\Profile\\English\\KS100102.ini");
  EXPECT_EQ(root["Mode"]["ItemIcon01"], win + "\\Twain_32\\kesto_v2\\ui\\icon1.bmp");

  for (int m = 0; m < 4; ++m) {
    SCOPED_TRACE(m);
    auto f = ini("KS10010" + std::to_string(m) + ".ini");
    EXPECT_EQ(f["ModeIconSAV"]["IconFile01"], win + "\\Twain_32\\kesto_v2\\ui\\icon1.bmp");
    EXPECT_EQ(f["Adf"]["Available"], "0,1,11");
    EXPECT_EQ(f["DoubleSide"]["Available"], "0,2");
    EXPECT_EQ(f["Adf"]["Default"], m >= 2 ? "1" : "0");
    EXPECT_EQ(f["Adf"]["Current"], m >= 2 ? "1" : "0");
    EXPECT_EQ(f["OtherTAB"]["Enable"], "1");
    EXPECT_EQ(f["SectionTAB"]["Enable"], "1");
    EXPECT_EQ(f["DocumentSize"]["Available"], "0,1,2,4,90,91,100");
    EXPECT_EQ(f["EdgeExtraction"]["Enable"], "1");
    EXPECT_EQ(f["EdgeExtractionSEC1"]["Enable"], "1");
    EXPECT_EQ(f["NoiseRemoval"]["Enable"], "0");
    EXPECT_EQ(f["RemoveSpeckleSEC0"]["Enable"], "0");
    EXPECT_EQ(f["RemoveSpeckleSEC0"]["Current"], "0") << "repaired: disabled and on";
    EXPECT_EQ(f["SmoothingSEC1"]["Current"], "0");
    EXPECT_EQ(f["BoldingSEC0"]["Current"], "1") << "bolding is offered";
    EXPECT_EQ(f["RealEndorser"]["CurrentEnd"], "0") << "imprinter disabled: repaired";
    EXPECT_EQ(f["AreaRestrictionIMG"]["FrameMemory"], std::to_string(8 << 20));
    const std::string curve0 = f["GammaIMG"]["CurveData00"];
    EXPECT_EQ(testini::Items(curve0), 257);
    EXPECT_EQ(curve0.substr(0, 12), "256,0,1,2,3,");
    const std::string curve1 = f["GammaIMG"]["CurveData01"];
    EXPECT_EQ(testini::Items(curve1), 1025);
    // 16-bit entries from the 1024-byte block: 512 words, then zeros.
    EXPECT_EQ(curve1.substr(0, 10), "1024,2055,") << "bytes 7 and 8 as one little-endian word";
    EXPECT_EQ(curve1.substr(curve1.size() - 4), ",0,0");
    EXPECT_EQ(testini::Items(f["DitherPattern"]["PatternData01"]), 18);
    EXPECT_EQ(f["DitherPattern"]["PatternData02"].substr(0, 12), "4,4,100,101,");
    EXPECT_EQ(f["ScannerNameSEL"]["Available"], "0,1,2");
    EXPECT_EQ(f["ScannerNameSEL"]["ItemName01"], "KSD-1100(0:5)");
    EXPECT_EQ(f["ScannerNameSEL"].count("ItemName03"), 0u) << "entries of the longer list are gone";
    EXPECT_EQ(f["ScannerNameSEL"]["Current"], "1");
  }
  // The copy of Default into Current made the first mode's values its saved ones.
  EXPECT_EQ(ini("KS100100.ini")["RealEndorser"]["CurrentStr"], "\"B\"");
  // Grey composition in mode 3 forces automatic separation off.
  auto filing = ini("KS100103.ini");
  EXPECT_EQ(filing["AutoSeparation"]["Default"], "1");
  EXPECT_EQ(filing["AutoSeparation"]["Current"], "0");
  EXPECT_EQ(filing["AutoBinarizationIMG"]["Current"], "0");
}

TEST_F(ProfileCreation, SecondOpenOfTheLastUsedScannerWritesNoNewFile) {
  CPFCControl first;
  SCN_INFO s = scanner(5);
  ASSERT_EQ(open(first, s), 0x20000u);
  ASSERT_EQ(first.SetRegistInfo(&s), 0x20000u);
  // The user picks a mode-2 feeder value the merge would otherwise reset.
  ASSERT_TRUE(WritePrivateProfileStringA("Adf", "Current", "11", host("KS100102.ini").c_str()));
  std::string history_before = slurp(host("KSD-1100/KS1000.ini"));

  PfcResetProcessState();
  CPFCControl later;
  SCN_INFO reg{};
  ASSERT_EQ(later.GetRegistInfo(&reg), 0x20000u);
  std::string path;
  ASSERT_EQ(open(later, s, &path), 0x20000u);
  EXPECT_EQ(path, first.CurrentInfo().szProfileName);
  EXPECT_FALSE(fs::exists(lang_ / "KS1002.ini"));
  EXPECT_EQ(slurp(host("KSD-1100/KS1000.ini")), history_before);
  EXPECT_EQ(ini("KS100102.ini")["Adf"]["Current"], "11") << "merge flag 0 keeps the current feeder";
}

TEST_F(ProfileCreation, OtherScannersDeletedProfilesAndForeignPaths) {
  CPFCControl c;
  ASSERT_EQ(open(c, scanner(5)), 0x20000u);
  std::string second;
  ASSERT_EQ(open(c, scanner(6), &second), 0x20000u);
  EXPECT_TRUE(second.ends_with("\\KS1002.ini"));
  auto h = ini("KSD-1100/KS1000.ini")["HISTORY"];
  EXPECT_EQ(h["Available"], "0,1");
  EXPECT_EQ(h["Current"], "1002");
  EXPECT_EQ(h["ItemInterfaceIDInt01"], "6");

  // The first scanner's profile is found in the history again.
  std::string again;
  ASSERT_EQ(open(c, scanner(5), &again), 0x20000u);
  EXPECT_TRUE(again.ends_with("\\KS1001.ini"));

  // Deleted: passed over, a new number, the old entry stays.
  fs::remove(lang_ / "KS1001.ini");
  ASSERT_EQ(open(c, scanner(5), &again), 0x20000u);
  EXPECT_TRUE(again.ends_with("\\KS1003.ini"));
  h = ini("KSD-1100/KS1000.ini")["HISTORY"];
  EXPECT_EQ(h["Available"], "0,1,2");
  EXPECT_TRUE(h["ItemProfileName00"].ends_with("\\KS1001.ini"));

  // An entry that points outside the language folder is never followed.
  std::string outside = (root_ / "elsewhere.ini").string();
  std::ofstream(outside) << "[Mode]\r\nAvailable=0\r\nCurrent=0\r\n";
  ASSERT_TRUE(WritePrivateProfileStringA("HISTORY", "ItemProfileName02", outside.c_str(),
                                         host("KSD-1100/KS1000.ini").c_str()));
  ASSERT_EQ(open(c, scanner(5), &again), 0x20000u);
  EXPECT_TRUE(again.ends_with("\\KS1004.ini"));
}

// Every replacement of a file in the folders, by name: a profile write puts
// the whole new file in place by a rename, a copy or a new file is closed
// after writing. The lock files and temporary names start with a dot.
std::map<std::string, int> Replaced(w32test::FileEvents& events) {
  std::map<std::string, int> seen;
  for (const auto& [path, n] : events.Take())
    if (std::string name = fs::path(path).filename().string(); name[0] != '.') seen[name] += n;
  return seen;
}

// The first open makes the root profile and its mode files and sets
// hundreds of keys in them: each file is put in place once, with every key,
// rather than once a key.
TEST_F(ProfileCreation, FirstOpenPutsEachProfileFileInPlaceOnce) {
  w32test::FileEvents watch({lang_.string(), (lang_ / "KSD-1100").string()}, IN_MOVED_TO | IN_CLOSE_WRITE);
  ASSERT_TRUE(watch.ok());
  CPFCControl c;
  SCN_INFO s = scanner(5);
  ASSERT_EQ(open(c, s), 0x20000u);
  const std::map<std::string, int> seen = Replaced(watch);
  for (const char* name : {"KS1001.ini", "KS100100.ini", "KS100101.ini", "KS100102.ini", "KS100103.ini"}) {
    SCOPED_TRACE(name);
    auto it = seen.find(name);
    ASSERT_NE(it, seen.end()) << "made by the open";
    // The template's copy, then the one write of the keys set in it.
    EXPECT_LE(it->second, 2);
  }
  EXPECT_LE(seen.count("KS1000.ini") ? seen.at("KS1000.ini") : 0, 2) << "the history: made, then written once";
  // The keys are all there, as the open set them one by one before.
  EXPECT_EQ(ini("KSD-1100/KS1000.ini")["HISTORY"]["ItemInterfaceIDInt00"], "5");
  EXPECT_EQ(ini("KS100102.ini")["Adf"]["Current"], "1");
  EXPECT_EQ(ini("KS1001.ini")["Mode"]["ItemFile02"], win("Twain_32\\kesto_v2\\Profile\\English\\KS100102.ini"));

  // Opened again with nothing changed: nothing is put in place.
  PfcResetProcessState();
  CPFCControl later;
  ASSERT_EQ(open(later, s), 0x20000u);
  EXPECT_EQ(Replaced(watch), (std::map<std::string, int>{}));
}

TEST_F(ProfileCreation, HundredthProfileOfAFamilyIsRefused) {
  CPFCControl c;
  ASSERT_EQ(open(c, scanner(1)), 0x20000u);
  ASSERT_TRUE(WritePrivateProfileStringA("HISTORY", "Current", "1099", host("KSD-1100/KS1000.ini").c_str()));
  EXPECT_EQ(open(c, scanner(2)), 0x22606u);
  EXPECT_FALSE(fs::exists(lang_ / "KS1100.ini"));
}

TEST_F(ProfileCreation, ReadOnlyModeFileFailsTheOpenAndStaysUnchanged) {
  CPFCControl c;
  SCN_INFO s = scanner(5);
  ASSERT_EQ(open(c, s), 0x20000u);
  std::string mode = host("KS100101.ini");
  ASSERT_EQ(chmod(mode.c_str(), 0444), 0);
  std::string before = slurp(mode);
  EXPECT_EQ(open(c, s), 0x22612u);
  EXPECT_EQ(slurp(mode), before);
}

TEST_F(ProfileCreation, DamagedProfilesGiveTheirCodes) {
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::uint32_t expected;
  } cases[] = {
      {"unknown product", [] {}, 0},  // filled below
      {"no root template",
       [&] { fs::remove(lang_ / "KSD-1100/KS1000RP.ini"); }, 0x22608},
      {"no mode template",
       [&] { fs::remove(lang_ / "KSD-1100/KS1000OM.ini"); }, 0x22606},
      {"history without Current",
       [&] { std::ofstream(lang_ / "KSD-1100/KS1000.ini") << "[HISTORY]\r\nEnable=1\r\nAvailable=\r\n"; }, 0x2260E},
      {"history without Available",
       [&] { std::ofstream(lang_ / "KSD-1100/KS1000.ini") << "[HISTORY]\r\nEnable=1\r\nCurrent=1000\r\n"; }, 0x2260E},
      {"history entry missing a key",
       [&] {
         std::ofstream(lang_ / "KSD-1100/KS1000.ini")
             << "[HISTORY]\r\nEnable=1\r\nCurrent=1001\r\nAvailable=0\r\nItemProfileName00=x\r\n";
       },
       0x2260E},
      {"root template without a mode list",
       [&] { std::ofstream(lang_ / "KSD-1100/KS1000RP.ini") << "[Mode]\r\nCurrent=0\r\n"; }, 0x20001},
      {"template icon without placeholder",
       [&] {
         std::ofstream(lang_ / "KSD-1100/KS1000RP.ini")
             << "[Mode]\r\nAvailable=0\r\nCurrent=0\r\nItemIcon00=x\r\nItemFile00=C:\\WINDOWS\\\r\n";
       },
       0x20001},
      {"mode file without a composition",
       [&] {
         std::string t = mode_template(0);
         t.replace(t.find("[ImageCompositionIMG]"), std::strlen("[ImageCompositionIMG]"), "[Other]");
         std::ofstream(lang_ / "KSD-1100/KS1000SM.ini", std::ios::binary) << t;
       },
       0x20014},
      {"mode file without the scanner list",
       [&] {
         std::string t = mode_template(2);
         t.replace(t.find("[ScannerNameSEL]"), std::strlen("[ScannerNameSEL]"), "[Other2]");
         std::ofstream(lang_ / "KSD-1100/KS1000OM.ini", std::ios::binary) << t;
       },
       0x20008},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.what);
    TearDown();
    SetUp();
    k.damage();
    CPFCControl c;
    SCN_INFO s = scanner(5);
    if (std::string(k.what) == "unknown product") {
      std::strcpy(s.szInsideProductName, "NOT-LISTED");
      k.expected = 0x22606;
    }
    EXPECT_EQ(open(c, s), k.expected);
  }
}

TEST_F(ProfileCreation, SizeDetectionAndFeederRows) {
  struct Case {
    const char* available;
    int ipu, recognition;
    const char* expected;
  } cases[] = {
      {"0,1,2,100", 8, 0, "0,1,2,90,91,100"}, {"0,1,90,91,100", 0, 0, "0,1,100"}, {"0,1,2", 0, 1, "0,1,2,90,91"},
      {"0,90,91", 8, 0, "0,90,91"},           {"0,100,90", 8, 0, "0,90,91,100,90"}, {"", 8, 0, "90,91"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.available);
    for (const char* suffix : {"SM", "PM", "OM", "FM"}) {
      std::string t = mode_template(0);
      std::size_t at = t.find("Available=0,1,2,4,90,91,100");
      t.replace(at, std::strlen("Available=0,1,2,4,90,91,100"), std::string("Available=") + k.available);
      std::ofstream(lang_ / ("KSD-1100/KS1000" + std::string(suffix) + ".ini"), std::ios::binary) << t;
    }
    fs::remove(lang_ / "KSD-1100/KS1000.ini");
    fs::remove_all(lang_ / "KS1001.ini");
    spec_.nIpuProcessing = k.ipu;
    spec_.bSizeRecognition = k.recognition;
    CPFCControl c;
    ASSERT_EQ(open(c, scanner(5)), 0x20000u);
    auto f = ini("KS100100.ini");
    EXPECT_EQ(f["DocumentSize"]["Available"], k.expected);
  }
  // Current 90 without detection: row 4 repairs it to the first entry.
  EXPECT_EQ(ini("KS100101.ini")["DocumentSize"]["Current"], "90") << "last case still detects";
}

TEST_F(ProfileCreation, FeederKinds) {
  struct Case {
    int adf;
    const char* available;
    const char* duplex;
    const char* feeder;
  } cases[] = {{0, "0", "0", "0"},         {1, "0,1,11", "0,2", "1"}, {2, "0,2,12", "0,1", "2"},
               {4, "0,4,14", "0,1", "4"},  {8, "0,3", "0", "0"},     {17, "0,11", "0,2", "1"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.adf);
    fs::remove(lang_ / "KSD-1100/KS1000.ini");
    spec_.nAdfID = k.adf;
    spec_.nIpuProcessing = 0;
    CPFCControl c;
    ASSERT_EQ(open(c, scanner(5)), 0x20000u);
    auto m0 = ini("KS100100.ini");
    auto m2 = ini("KS100102.ini");
    EXPECT_EQ(m0["Adf"]["Available"], k.available);
    EXPECT_EQ(m0["DoubleSide"]["Available"], k.duplex);
    EXPECT_EQ(m2["Adf"]["Default"], k.feeder);
    EXPECT_EQ(m0["DocumentSize"]["Current"], "4");
    EXPECT_EQ(ini("KS100101.ini")["DocumentSize"]["Current"], "0") << "90 left the list: first entry";
  }
  // An unknown feeder kind empties the lists and the feeder value of modes 2
  // and 3, whose Current then no longer reads as a number: the open fails
  // with the feeder section's code.
  fs::remove(lang_ / "KSD-1100/KS1000.ini");
  spec_.nAdfID = 5;
  CPFCControl c;
  EXPECT_EQ(open(c, scanner(5)), 0x20002u);
  EXPECT_EQ(ini("KS100100.ini")["Adf"]["Available"], "");
}

}  // namespace
