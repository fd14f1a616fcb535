// The built data source through the test source manager, as a TWAIN
// application meets it, over the real controller and a scripted device module.
#include <gtest/gtest.h>
#include "netset_off.h"

#include "child_app.h"
#include "fake_fixtures.h"
#include "fake_if_module.h"
#include "family_fixture.h"
#include "ini_reader.h"
#include "twain_app.h"

#include <sc_records.h>
#include <win32.h>
#include <win32/testing.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using dstest::TwainApp;

constexpr const char* kRegistryKey = "Software\\KESTO\\Twain_V2\\ds";

class OpenDs : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kesto-ds-XXXXXX";
    root_ = mkdtemp(tmpl);
    settings_ = {{"root", root_.string()},
                 {"windows_dir", (root_ / "windows").string()},
                 {"registry_dir", (root_ / "registry").string()},
                 {"install_dir", (root_ / "no-install").string()},
                 {"temp_dir", (root_ / "tmp").string()},
                 {"language", "0x0409"},
                 {"version", "winxp"}};
    for (const auto& [key, value] : settings_) w32test::SetSetting(key, value);
    fs::create_directories(root_ / "tmp");
    install_ = root_ / "windows/Twain_32/kesto_v2";
    scanctrl_ = install_ / "scanctrl";
    fs::create_directories(scanctrl_);
    fs::create_directories(install_ / "ui");
    fs::create_symlink(fs::path(std::getenv("KESTO_STAGE")) / "windows/twain_32/kesto_v2/scanctrl/scanner.so",
                       scanctrl_ / "scanner.so");
    family_fixture::Install(install_ / "Profile/English");
    fs::copy_file(fs::path(KESTO_FAKE_MODULES) / "full/fakeif.so", scanctrl_ / "Scsi.so");
    scsi_ = HoldState<FakeModuleState>(scanctrl_ / "Scsi.so", "fakeModuleState");
    ASSERT_NE(scsi_, nullptr);
    scsi_->Reset();
    scsi_->scanners = {Scanner(1), Scanner(2)};
    baseline_ = w32test::GlobalLiveCount();
  }
  void TearDown() override {
    app_.reset();
    EXPECT_EQ(w32test::GlobalLiveCount(), baseline_) << "no global memory left behind";
    for (HMODULE h : held_) FreeLibrary(h);
    held_.clear();
    w32test::ResetSettings();
    fs::remove_all(root_);
  }

  template <class State>
  State* HoldState(const fs::path& file, const char* function) {
    HMODULE h = LoadLibraryA(file.c_str());
    if (!h) return nullptr;
    held_.push_back(h);
    auto fn = reinterpret_cast<State* (*)()>(GetProcAddress(h, function));
    return fn ? fn() : nullptr;
  }
  std::vector<std::string>* InstallBridge() {
    fs::copy_file(fs::path(KESTO_DS_FIXTURES) / "qor_ui.so", install_ / "ui/qor_ui.so");
    return HoldState<std::vector<std::string>>(install_ / "ui/qor_ui.so", "fakeBridgeLog");
  }
  std::vector<std::string>* InstallSub() {
    fs::copy_file(fs::path(KESTO_DS_FIXTURES) / "sub.so", install_ / "ui/sub.so");
    return HoldState<std::vector<std::string>>(install_ / "ui/sub.so", "fakeSubLog");
  }
  static SCN_INFO Scanner(int target, const char* product = "KSD-1100") {
    SCN_INFO s{};
    s.nIOType = SCN_IOTYPE_SCSI;
    s.nInterfaceID = target;
    std::strcpy(s.szVenderID, "KESTO");
    std::strcpy(s.szProductName, product);
    std::strcpy(s.szInsideVenderID, "KESTO");
    std::strcpy(s.szInsideProductName, product);
    std::strcpy(s.szVersionInfo, "1.00");
    return s;
  }
  TwainApp& App(const char* name = "Kesto Test App", const char* manufacturer = "Kesto Test") {
    app_ = std::make_unique<TwainApp>(name, manufacturer);
    EXPECT_TRUE(app_->loaded());
    return *app_;
  }
  std::vector<std::string> ModuleCalls(const std::string& prefix) {
    std::vector<std::string> calls;
    for (const std::string& c : scsi_->log)
      if (c.rfind(prefix, 0) == 0) calls.push_back(c);
    return calls;
  }
  bool ScannerInfo(SC_SCANNER_RECORD* out) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kRegistryKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0, size = sizeof *out;
    LONG r = RegQueryValueExA(key, "ScannerInfo", nullptr, &type, reinterpret_cast<BYTE*>(out), &size);
    RegCloseKey(key);
    return r == ERROR_SUCCESS && type == REG_BINARY && size == sizeof *out;
  }
  void SetScannerInfo(const char* vendor, const char* name) {
    SC_SCANNER_RECORD r{};
    std::strcpy(r.szVendor, vendor);
    std::strcpy(r.szProduct, name);
    HKEY key;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, kRegistryKey, &key), ERROR_SUCCESS);
    RegSetValueExA(key, "ScannerInfo", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&r), sizeof r);
    RegCloseKey(key);
  }
  // The root profile the controller made: the profile file with a [Mode] section.
  fs::path RootProfile() {
    for (const auto& e : fs::recursive_directory_iterator(install_ / "Profile")) {
      if (!e.is_regular_file() || e.path().extension() != ".ini") continue;
      if (e.path().parent_path().filename() == "KSD-1100" &&
          e.path().parent_path().parent_path().filename() == "English")
        continue;  // the templates
      auto ini = testini::Read(e.path().string());
      if (ini.count("Mode") && ini["Mode"].count("ItemFile00")) return e.path();
    }
    return {};
  }
  std::vector<fs::path> ModeFiles(const fs::path& root) {
    auto ini = testini::Read(root.string());
    std::vector<fs::path> files;
    std::string available = ini["Mode"]["Available"];
    std::size_t start = 0;
    while (start <= available.size() && !available.empty()) {
      std::size_t comma = available.find(',', start);
      int n = std::stoi(available.substr(start, comma - start));
      char key[16];
      std::snprintf(key, sizeof key, "ItemFile%02d", n);
      files.push_back(w32::HostPath(ini["Mode"][key]));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return files;
  }
  bool DataSourceLoaded() {
    void* h = dlopen(dstest::DataSourcePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
  }

  fs::path root_, install_, scanctrl_;
  std::vector<std::pair<std::string, std::string>> settings_;
  std::vector<HMODULE> held_;
  FakeModuleState* scsi_ = nullptr;
  std::unique_ptr<TwainApp> app_;
  std::size_t baseline_ = 0;
};

TEST_F(OpenDs, IdentityAsTheSourceManagerReadsIt) {
  std::ofstream(install_ / "type.ini", std::ios::binary) << "[Type]\r\nTWAINSelect=Kesto Scan Station\r\n";
  TwainApp& app = App();
  KestoTestDsmStats before = app.Stats();
  ASSERT_EQ(app.OpenManager(), TWRC_SUCCESS);
  std::vector<TW_IDENTITY> ours;
  for (const TW_IDENTITY& id : app.Sources())
    if (std::strcmp(id.Manufacturer, "KESTO") == 0) ours.push_back(id);
  ASSERT_EQ(ours.size(), 1u);
  const TW_IDENTITY& id = ours[0];
  EXPECT_NE(TW_UINT32{id.Id}, 0u);
  EXPECT_STREQ(id.ProductName, "Kesto Scan Station");
  EXPECT_STREQ(id.Version.Info, "Kesto Scan Station");
  EXPECT_STREQ(id.ProductFamily, "TWAIN Driver");
  EXPECT_EQ(TW_UINT32{id.SupportedGroups}, DG_CONTROL | DG_IMAGE | DF_DS2);
  EXPECT_EQ(id.Version.MajorNum, 2);
  EXPECT_EQ(id.Version.MinorNum, 45);
  EXPECT_TRUE(scsi_->log.empty()) << "loading the source does not touch the controller";
  ASSERT_EQ(app.Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr), TWRC_SUCCESS);
  KestoTestDsmStats after = app.Stats();
  EXPECT_EQ(after.loads - before.loads, after.unloads - before.unloads);
  EXPECT_FALSE(DataSourceLoaded()) << "unloaded for real at the session's end";
}

TEST_F(OpenDs, OpensTheFirstScannerThatOpensAndClosesIt) {
  std::vector<std::string>* sub = InstallSub();
  std::vector<std::string>* bridge = InstallBridge();
  scsi_->answers["ifOpenScanner"] = {0x58029, 0x58029, 0x58029};  // then 0
  TwainApp& app = App();
  KestoTestDsmStats before = app.Stats();
  ASSERT_EQ(app.Open(), TWRC_SUCCESS) << app.Condition();
  EXPECT_EQ(ModuleCalls("ifOpenScanner"), std::vector<std::string>(4, "ifOpenScanner(1)"))
      << "repeated at once while the device reports a reset";
  EXPECT_EQ(*sub, (std::vector<std::string>{"open((nil),0,(null))", "close"})) << "around the search";
  EXPECT_TRUE(bridge->empty()) << "nothing to report";

  // "ScannerInfo": the vendor and the mode file's name of the open scanner.
  SC_SCANNER_RECORD info;
  ASSERT_TRUE(ScannerInfo(&info));
  fs::path root = RootProfile();
  ASSERT_FALSE(root.empty());
  auto mode = testini::Read(ModeFiles(root).at(0).string());
  EXPECT_STREQ(info.szVendor, "KESTO");
  EXPECT_EQ(std::string(info.szProduct), mode["ScannerNameSEL"]["ItemName00"]);
  EXPECT_EQ(mode["ScannerNameSEL"]["Current"], "0");

  TW_IDENTITY again{};
  std::strcpy(again.ProductName, app.source().ProductName);
  EXPECT_EQ(app.Call(&app.source(), DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &again), TWRC_FAILURE);
  EXPECT_EQ(app.Condition(), TWCC_SEQERROR) << "a second open on the open source";

  ASSERT_EQ(app.Close(), TWRC_SUCCESS);
  EXPECT_EQ(ModuleCalls("ifCloseScanner"), (std::vector<std::string>{"ifCloseScanner(1)"}));
  EXPECT_EQ(ModuleCalls("ifDiscardControl").size(), 1u) << "the controller discarded before it is unloaded";
  HKEY last;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kesto\\Twain_V2\\information", 0, KEY_READ, &last), 0)
      << "the controller recorded the last-used scanner";
  RegCloseKey(last);
  KestoTestDsmStats after = app.Stats();
  EXPECT_EQ(after.loads - before.loads, after.unloads - before.unloads);

  ASSERT_EQ(app.Open(), TWRC_SUCCESS) << "the marker was released";
  ASSERT_EQ(app.Close(), TWRC_SUCCESS);
}

TEST_F(OpenDs, TheNextRecordOpensWhenTheFirstFails) {
  scsi_->answers["ifOpenScanner"] = {0x58891};
  TwainApp& app = App();
  ASSERT_EQ(app.Open(), TWRC_SUCCESS);
  EXPECT_EQ(ModuleCalls("ifOpenScanner"), (std::vector<std::string>{"ifOpenScanner(1)", "ifOpenScanner(2)"}));
  SC_SCANNER_RECORD info;
  ASSERT_TRUE(ScannerInfo(&info));
  auto mode = testini::Read(ModeFiles(RootProfile()).at(0).string());
  EXPECT_EQ(mode["ScannerNameSEL"]["Current"], "1") << "the second record is the open scanner";
  EXPECT_EQ(std::string(info.szProduct), mode["ScannerNameSEL"]["ItemName01"]);
  ASSERT_EQ(app.Close(), TWRC_SUCCESS);
  EXPECT_EQ(ModuleCalls("ifCloseScanner"), (std::vector<std::string>{"ifCloseScanner(2)"}));
}

TEST_F(OpenDs, FailuresReportTheCodeAndReleaseEverything) {
  struct Case {
    const char* what;
    std::vector<SCN_INFO> scanners;
    std::deque<std::uint32_t> opens;
    bool module;
    std::string report;
    bool subDialog;
  } cases[] = {
      {"no scanner found", {}, {}, true, "uifError((nil),0x3020)", true},
      {"no scanner opens", {Scanner(1), Scanner(2)}, {0x58891, 0x58892}, true, "uifError((nil),0x8892)", true},
      {"a device stuck in reset",
       {Scanner(1)},
       std::deque<std::uint32_t>(100, 0x58029),
       true,
       "uifError((nil),0x8029)",
       true},
      {"no device module", {Scanner(1)}, {}, false, "uifError((nil),0x1030)", false},
  };
  std::vector<std::string>* bridge = InstallBridge();
  std::vector<std::string>* sub = InstallSub();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.module) fs::rename(scanctrl_ / "Scsi.so", scanctrl_ / "Scsi.off");
    scsi_->Reset();
    scsi_->scanners = c.scanners;
    scsi_->answers["ifOpenScanner"] = c.opens;
    bridge->clear();
    sub->clear();
    TwainApp& app = App();
    EXPECT_EQ(app.Open(), TWRC_FAILURE);
    EXPECT_EQ(app.Condition(), TWCC_OPERATIONERROR);
    EXPECT_EQ(*bridge, (std::vector<std::string>{c.report}));
    EXPECT_EQ(sub->size(), c.subDialog ? 2u : 0u) << "the sub dialog is opened and closed around the search";
    if (c.module) {
      EXPECT_EQ(ModuleCalls("ifDiscardControl").size(), 1u) << "the controller discarded";
    }
    if (!c.module) fs::rename(scanctrl_ / "Scsi.off", scanctrl_ / "Scsi.so");
    scsi_->Reset();
    scsi_->scanners = {Scanner(1)};
    EXPECT_EQ(app.Open(), TWRC_SUCCESS) << "the marker was released";
    EXPECT_EQ(app.Close(), TWRC_SUCCESS);
  }
}

TEST_F(OpenDs, ProfileTroubleFailsWithoutAnErrorText) {
  {
    TwainApp& app = App();
    ASSERT_EQ(app.Open(), TWRC_SUCCESS);
    ASSERT_EQ(app.Close(), TWRC_SUCCESS);
  }
  fs::path root = RootProfile();
  ASSERT_FALSE(root.empty());
  std::string rootText;
  {
    std::ifstream in(root, std::ios::binary);
    rootText.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::ofstream(root_ / "outside.ini", std::ios::binary) << "[Mode]\r\n";
  auto current = testini::Read(root.string())["Mode"]["Current"];
  char key[16];
  std::snprintf(key, sizeof key, "ItemFile%02d", std::stoi(current));
  struct Case {
    const char* what;
    std::string key, value;
  } cases[] = {
      {"no current mode file", key, ""},
      {"a mode file outside the profile folder", key, (root_ / "outside.ini").string()},
      {"the device's mode file 00 missing", "ItemFile00", (install_ / "Profile/English/missing.ini").string()},
  };
  std::vector<std::string>* bridge = InstallBridge();
  std::vector<std::string>* sub = InstallSub();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(root, std::ios::binary | std::ios::trunc) << rootText;
    ASSERT_TRUE(WritePrivateProfileStringA("Mode", c.key.c_str(), c.value.c_str(), root.c_str()));
    bridge->clear();
    sub->clear();
    scsi_->log.clear();
    TwainApp& app = App();
    EXPECT_EQ(app.Open(), TWRC_FAILURE);
    EXPECT_EQ(app.Condition(), TWCC_OPERATIONERROR);
    EXPECT_TRUE(bridge->empty()) << "no error text";
    EXPECT_EQ(*sub, (std::vector<std::string>{"open((nil),0,(null))", "close"}));
    EXPECT_EQ(ModuleCalls("ifOpenScanner").size(), 1u) << "the scanner had opened";
    EXPECT_EQ(ModuleCalls("ifDiscardControl").size(), 1u) << "the controller discarded";
    EXPECT_EQ(ModuleCalls("ifCloseScanner").size(), 0u) << "no scClose: not recorded as the last one used";
  }
  std::ofstream(root, std::ios::binary | std::ios::trunc) << rootText;
  TwainApp& app = App();
  EXPECT_EQ(app.Open(), TWRC_SUCCESS) << "the marker was released";
}

TEST_F(OpenDs, AnotherScannerThanLastTimeIsReported) {
  std::vector<std::string>* bridge = InstallBridge();
  {
    TwainApp& app = App();
    ASSERT_EQ(app.Open(), TWRC_SUCCESS);
    EXPECT_TRUE(bridge->empty()) << "first run: no record to compare with";
    ASSERT_EQ(app.Close(), TWRC_SUCCESS);
  }
  SC_SCANNER_RECORD first;
  ASSERT_TRUE(ScannerInfo(&first));
  {
    TwainApp& app = App();
    ASSERT_EQ(app.Open(), TWRC_SUCCESS);
    EXPECT_TRUE(bridge->empty()) << "the same scanner again";
    ASSERT_EQ(app.Close(), TWRC_SUCCESS);
  }
  SetScannerInfo("KESTO", "Old Scanner");
  TwainApp& app = App();
  ASSERT_EQ(app.Open(), TWRC_SUCCESS);
  EXPECT_EQ(*bridge,
            (std::vector<std::string>{"uifSelectionError((nil),0,Old Scanner," + std::string(first.szProduct) + ")"}));
  SC_SCANNER_RECORD now;
  ASSERT_TRUE(ScannerInfo(&now));
  EXPECT_EQ(std::memcmp(&now, &first, sizeof now), 0) << "the new record is stored";
}

TEST_F(OpenDs, PlatformAdjustmentsAndTheSubDialogsOwner) {
  w32test::SetSetting("version", "win98");
  w32test::SetSetting("language", "0x0809");
  std::vector<std::string>* sub = InstallSub();
  TwainApp& app = App("OCR App", "Caere Corporation Inc.");
  ASSERT_EQ(app.Open(), TWRC_SUCCESS);
  char desktop[32];
  std::snprintf(desktop, sizeof desktop, "open(%p,0,(null))", static_cast<void*>(GetDesktopWindow()));
  EXPECT_EQ(sub->at(0), desktop) << "the desktop window owns it for this application";
  std::vector<fs::path> modes = ModeFiles(RootProfile());
  ASSERT_FALSE(modes.empty());
  for (const fs::path& m : modes) {
    auto ini = testini::Read(m.string());
    EXPECT_EQ(ini["EndorserNumberEND"]["Available"], "0,1,2") << m;
    EXPECT_EQ(ini["DocumentSize"]["Current"], "2") << m;
    EXPECT_EQ(ini["DocumentSize"]["LangFlag"], "1") << m;
  }
  ASSERT_EQ(app.Close(), TWRC_SUCCESS);
}

TEST_F(OpenDs, Win32sHasNoSubDialog) {
  w32test::SetSetting("version", "win32s");
  std::vector<std::string>* sub = InstallSub();
  TwainApp& app = App();
  ASSERT_EQ(app.Open(), TWRC_SUCCESS);
  EXPECT_TRUE(sub->empty());
  ASSERT_EQ(app.Close(), TWRC_SUCCESS);
}

TEST_F(OpenDs, UnloadingAnOpenSourceClosesWhatItLoaded) {
  // As the bridge does: the data source loaded by path, its entry bound by name.
  void* ds = dlopen(dstest::DataSourcePath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(ds, nullptr) << dlerror();
  auto entry = reinterpret_cast<DSENTRYPROC>(dlsym(ds, "DS_Entry"));
  ASSERT_NE(entry, nullptr);
  TW_IDENTITY app{}, self{};
  std::strcpy(app.ProductName, "Direct");
  ASSERT_EQ(entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_GET, &self), TWRC_SUCCESS);
  ASSERT_EQ(entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &self), TWRC_SUCCESS);
  EXPECT_TRUE(ModuleCalls("ifDiscardControl").empty());
  dlclose(ds);
  EXPECT_FALSE(DataSourceLoaded());
  EXPECT_EQ(ModuleCalls("ifDiscardControl").size(), 1u) << "the controller was discarded";
  TwainApp& other = App();
  EXPECT_EQ(other.Open(), TWRC_SUCCESS) << "and the marker released";
}

class SecondProcess : public OpenDs {
 protected:
  std::unique_ptr<dstest::ChildApp> Start() {
    std::vector<std::string> env = {"KESTO_STAGE=" + std::string(std::getenv("KESTO_STAGE"))};
    for (const auto& [key, value] : settings_) {
      std::string name = key;
      for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      env.push_back("KESTO_" + name + "=" + value);
    }
    auto child = std::make_unique<dstest::ChildApp>(std::vector<std::string>{KESTO_TWAPP}, env);
    EXPECT_TRUE(child->started());
    child->WriteLine("fake " + (scanctrl_ / "Scsi.so").string());
    EXPECT_EQ(child->ReadLine(), "ok");
    return child;
  }
};

TEST_F(SecondProcess, OneProcessHoldsTheSourceUntilItCloses) {
  auto first = Start();
  first->WriteLine("open");
  ASSERT_EQ(first->ReadLine(), "0 0") << "the first process opened it";

  TwainApp& app = App();
  EXPECT_EQ(app.Open(), TWRC_FAILURE);
  EXPECT_EQ(app.Condition(), TWCC_MAXCONNECTIONS);
  EXPECT_TRUE(scsi_->log.empty()) << "nothing was loaded for the refused open";

  first->WriteLine("close");
  EXPECT_EQ(first->ReadLine(), "0");
  EXPECT_EQ(app.Open(), TWRC_SUCCESS);

  auto second = Start();
  second->WriteLine("open");
  EXPECT_EQ(second->ReadLine(), "1 4") << "TWRC_FAILURE / TWCC_MAXCONNECTIONS while this process holds it";
  ASSERT_EQ(app.Close(), TWRC_SUCCESS);
  second->WriteLine("open");
  EXPECT_EQ(second->ReadLine(), "0 0");
  // Ending the process with the source open is clean.
  second->WriteLine("exit");
  EXPECT_EQ(second->Wait(), 0);
  EXPECT_EQ(app.Open(), TWRC_SUCCESS) << "a process that ended with the source open let go of it";
  ASSERT_EQ(app.Close(), TWRC_SUCCESS);
  first->CloseInput();
  EXPECT_EQ(first->Wait(), 0);
}

TEST_F(SecondProcess, AProcessThatDiesLetsGo) {
  auto first = Start();
  first->WriteLine("open");
  ASSERT_EQ(first->ReadLine(), "0 0");
  TwainApp& app = App();
  EXPECT_EQ(app.Open(), TWRC_FAILURE);
  EXPECT_EQ(app.Condition(), TWCC_MAXCONNECTIONS);
  first->Kill();
  first->Wait();
  EXPECT_EQ(app.Open(), TWRC_SUCCESS) << "the dead holder's marker is gone";
  ASSERT_EQ(app.Close(), TWRC_SUCCESS);
}

}  // namespace

namespace {

// The real SCSI module over the emulated bus: the data source opens the
// emulated scanner through the controller, as it opens a device.
class DsOnEmulatedScanner : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = w32test::UseTemporaryRoot();
    w32test::SetSetting("language", "0x0409");
    w32test::SetSetting("aspi_backend", "emulated");
    testini::SwitchNetworkDiscoveryOff();
    w32test::SetSetting("aspi_emulator_config", root_ + "/bus.conf");
    char windows[MAX_PATH];
    ASSERT_GT(GetWindowsDirectoryA(windows, sizeof windows), 0u);  // seeds it from the stage tree
    family_fixture::Install(fs::path(w32::HostPath(std::string(windows) + "\\twain_32\\kesto_v2\\Profile\\English")));
  }
  void TearDown() override { w32test::ResetSettings(); }
  void Bus(const std::string& devices) {
    std::ofstream(root_ + "/bus.conf") << "[bus]\nlog = " << root_ << "/scsi.log\n[adapter 0]\n" << devices;
  }
  std::string CommandLog() {
    std::ifstream log(root_ + "/scsi.log");
    return std::string((std::istreambuf_iterator<char>(log)), {});
  }
  std::string root_;
};

TEST_F(DsOnEmulatedScanner, OpensAndClosesTheDevice) {
  Bus("[device 0:1]\nvendor = KESTO\nproduct = KSD-1100\nrevision = 1.00\nsource = adf\npaper = yes\n");
  auto app = std::make_unique<TwainApp>();
  ASSERT_TRUE(app->loaded());
  ASSERT_EQ(app->Open(), TWRC_SUCCESS) << app->Condition();
  EXPECT_NE(CommandLog().find("0:1:0 cdb 12 00 00 00 24 00"), std::string::npos) << "the device was asked who it is";
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kRegistryKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  SC_SCANNER_RECORD info{};
  DWORD type = 0, size = sizeof info;
  EXPECT_EQ(RegQueryValueExA(key, "ScannerInfo", nullptr, &type, reinterpret_cast<BYTE*>(&info), &size), 0);
  RegCloseKey(key);
  EXPECT_EQ(size, sizeof info);
  EXPECT_STRNE(info.szProduct, "") << "the scanner's name from its mode file";
  EXPECT_EQ(app->Close(), TWRC_SUCCESS);
  ASSERT_EQ(app->Open(), TWRC_SUCCESS) << "again after the close";
  EXPECT_EQ(app->Close(), TWRC_SUCCESS);
}

TEST_F(DsOnEmulatedScanner, AnEmptyBusHasNoScanner) {
  Bus("");
  auto app = std::make_unique<TwainApp>();
  EXPECT_EQ(app->Open(), TWRC_FAILURE);
  EXPECT_EQ(app->Condition(), TWCC_OPERATIONERROR);
}

}  // namespace

// Capability negotiation as an application does it: containers in the source
// manager's memory, read back field by field.
class Capabilities : public OpenDs {
 protected:
  void SetUp() override {
    OpenDs::SetUp();
    TwainApp& app = App();
    ASSERT_EQ(app.Open(), TWRC_SUCCESS) << app.Condition();
    ASSERT_EQ(app.Call(nullptr, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &ep_), TWRC_SUCCESS);
    blocks_ = app.Stats().liveBlocks;
  }
  void TearDown() override {
    if (app_) {
      EXPECT_EQ(app_->Stats().liveBlocks, blocks_) << "every container freed";
    }
    OpenDs::TearDown();
  }
  unsigned blocks_ = 0;
  struct Answer {
    TW_UINT16 rc, cc, conType;
    std::vector<unsigned char> bytes;
  };
  // Sends the message; a container answered is copied (size bytes) and freed.
  Answer Send(TW_UINT16 msg, TW_UINT16 id, std::size_t size, TW_UINT16 conType = TWON_DONTCARE16,
              TW_HANDLE container = nullptr) {
    TW_CAPABILITY cap{};
    cap.Cap = id;
    cap.ConType = conType;
    cap.hContainer = container;
    Answer a{};
    a.rc = app_->Call(&app_->source(), DG_CONTROL, DAT_CAPABILITY, msg, &cap);
    a.cc = app_->Condition();
    a.conType = cap.ConType;
    if (container) {
      ep_.DSM_MemFree(container);
    } else if (a.rc == TWRC_SUCCESS && cap.hContainer) {
      auto* p = static_cast<unsigned char*>(ep_.DSM_MemLock(cap.hContainer));
      a.bytes.assign(p, p + size);
      ep_.DSM_MemUnlock(cap.hContainer);
      ep_.DSM_MemFree(cap.hContainer);
    }
    return a;
  }
  TW_HANDLE Container(const std::vector<unsigned char>& bytes) {
    TW_HANDLE h = ep_.DSM_MemAllocate(static_cast<TW_UINT32>(bytes.size()));
    std::memcpy(ep_.DSM_MemLock(h), bytes.data(), bytes.size());
    ep_.DSM_MemUnlock(h);
    return h;
  }
  TW_ENTRYPOINT ep_{};
};

// Little-endian field builders for the expected container bytes.
std::vector<unsigned char> Bytes(std::initializer_list<std::pair<std::uint32_t, int>> fields) {
  std::vector<unsigned char> out;
  for (auto [value, size] : fields)
    for (int i = 0; i < size; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
  return out;
}
std::vector<unsigned char> OneValue(TW_UINT16 type, std::uint32_t v) { return Bytes({{type, 2}, {v, 4}}); }
std::vector<unsigned char> Range(std::uint32_t min, std::uint32_t max, std::uint32_t step, std::uint32_t def,
                                 std::uint32_t cur) {
  return Bytes({{TWTY_FIX32, 2}, {min, 4}, {max, 4}, {step, 4}, {def, 4}, {cur, 4}});
}
std::vector<unsigned char> Enum16(std::uint32_t cur, std::uint32_t def, std::vector<std::uint16_t> items) {
  auto out = Bytes({{TWTY_UINT16, 2}, {static_cast<std::uint32_t>(items.size()), 4}, {cur, 4}, {def, 4}});
  for (auto i : items) out.push_back(static_cast<unsigned char>(i)), out.push_back(static_cast<unsigned char>(i >> 8));
  return out;
}

TEST_F(Capabilities, MessagesAnswerTheLoadedRows) {
  struct Case {
    TW_UINT16 msg, id;
    TW_UINT16 rc, cc, conType;
    std::vector<unsigned char> bytes;
  };
  const std::vector<Case> cases = {
      {MSG_GET, ICAP_XRESOLUTION, TWRC_SUCCESS, TWCC_SUCCESS, TWON_RANGE, Range(100, 800, 1, 400, 400)},
      {MSG_GETCURRENT, ICAP_XRESOLUTION, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE, OneValue(TWTY_FIX32, 400)},
      {MSG_GETDEFAULT, ICAP_YRESOLUTION, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE, OneValue(TWTY_FIX32, 400)},
      {MSG_GET, ICAP_PIXELTYPE, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ENUMERATION, Enum16(0, 0, {TWPT_BW, TWPT_GRAY})},
      // The depths follow the pixel type (line art: 1 bit).
      {MSG_GET, ICAP_BITDEPTH, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ENUMERATION, Enum16(0, 0, {1})},
      {MSG_GET, ICAP_BITDEPTHREDUCTION, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ENUMERATION, Enum16(0, 0, {0, 1, 3})},
      {MSG_GETCURRENT, ICAP_PIXELTYPE, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE, OneValue(TWTY_UINT16, 0)},
      {MSG_GET, ICAP_UNITS, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ENUMERATION, Enum16(0, 0, {0, 1, 5})},
      {MSG_GET, ICAP_XNATIVERESOLUTION, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE, OneValue(TWTY_FIX32, 400)},
      {MSG_GET, CAP_FEEDERENABLED, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE, OneValue(TWTY_BOOL, 0)},
      {MSG_GET, ICAP_BRIGHTNESS, TWRC_SUCCESS, TWCC_SUCCESS, TWON_RANGE, Range(0xFC18, 1000, 10, 0, 0)},
      {MSG_GET, ICAP_THRESHOLD, TWRC_SUCCESS, TWCC_SUCCESS, TWON_RANGE, Range(0, 255, 1, 128, 128)},
      {MSG_GET, ICAP_XFERMECH, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ENUMERATION, Enum16(0, 0, {0, 1, 2})},
      {MSG_GET, ICAP_IMAGEFILEFORMAT, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ENUMERATION, Enum16(0, 0, {TWFF_BMP, TWFF_TIFF})},
      {MSG_GET, ICAP_ORIENTATION, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ENUMERATION, Enum16(0, 0, {0, 1, 2, 3})},
      {MSG_GET, CAP_EXTENDEDCAPS, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ARRAY,
       Bytes({{TWTY_UINT16, 2}, {3, 4}, {0x9181, 2}, {0x9182, 2}, {0x9184, 2}})},
      {MSG_GET, CAP_DUPLEX, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE, OneValue(TWTY_UINT16, TWDX_1PASSDUPLEX)},
      {MSG_GETDEFAULT, ICAP_AUTOBRIGHT, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE, OneValue(TWTY_BOOL, 0)},
      {MSG_GET, 0x9187, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE, OneValue(TWTY_BOOL, 1)},
      {MSG_SET, ICAP_PHYSICALWIDTH, TWRC_FAILURE, TWCC_CAPBADOPERATION, TWON_DONTCARE16, {}},
      {MSG_SET, ICAP_PLANARCHUNKY, TWRC_FAILURE, TWCC_CAPBADOPERATION, TWON_DONTCARE16, {}},
      {MSG_RESET, CAP_SUPPORTEDCAPS, TWRC_FAILURE, TWCC_CAPBADOPERATION, TWON_DONTCARE16, {}},
      {MSG_RESET, ICAP_PHYSICALWIDTH, TWRC_FAILURE, TWCC_CAPBADOPERATION, TWON_DONTCARE16, {}},
      {MSG_GET, 0x83E8, TWRC_FAILURE, TWCC_CAPUNSUPPORTED, TWON_DONTCARE16, {}},
      {MSG_GET, 0x4242, TWRC_FAILURE, TWCC_CAPUNSUPPORTED, TWON_DONTCARE16, {}},
      {MSG_GETCURRENT, 0x4242, TWRC_FAILURE, TWCC_CAPUNSUPPORTED, TWON_DONTCARE16, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "msg " << c.msg << " cap 0x" << std::hex << c.id);
    Answer a = Send(c.msg, c.id, c.bytes.size());
    EXPECT_EQ(a.rc, c.rc);
    EXPECT_EQ(a.cc, c.cc);
    if (c.rc != TWRC_SUCCESS) continue;
    EXPECT_EQ(a.conType, c.conType);
    EXPECT_EQ(a.bytes, c.bytes);
  }
  // The supported capabilities: an array of 16-bit ids, each one answering
  // QUERYSUPPORT.
  Answer head = Send(MSG_GET, CAP_SUPPORTEDCAPS, 6);
  ASSERT_EQ(head.rc, TWRC_SUCCESS);
  EXPECT_EQ(head.conType, TWON_ARRAY);
  std::uint32_t count;
  std::memcpy(&count, head.bytes.data() + 2, 4);
  Answer all = Send(MSG_GET, CAP_SUPPORTEDCAPS, 6 + 2 * count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint16_t id;
    std::memcpy(&id, all.bytes.data() + 6 + 2 * i, 2);
    Answer q = Send(MSG_QUERYSUPPORT, id, 6);
    EXPECT_EQ(q.rc, TWRC_SUCCESS) << std::hex << id;
  }
}

TEST_F(Capabilities, NegotiationKeepsWithinTheDeviceLimits) {
  // A resolution beyond the range is refused and changes nothing.
  Answer a = Send(MSG_SET, ICAP_XRESOLUTION, 0, TWON_ONEVALUE, Container(OneValue(TWTY_FIX32, 1200)));
  EXPECT_EQ(a.rc, TWRC_FAILURE);
  EXPECT_EQ(a.cc, TWCC_BADVALUE);
  EXPECT_EQ(Send(MSG_GETCURRENT, ICAP_XRESOLUTION, 6).bytes, OneValue(TWTY_FIX32, 400));
  EXPECT_EQ(Send(MSG_SET, ICAP_YRESOLUTION, 0, TWON_ONEVALUE, Container(OneValue(TWTY_FIX32, 300))).rc,
            TWRC_SUCCESS);
  EXPECT_EQ(Send(MSG_GETCURRENT, ICAP_YRESOLUTION, 6).bytes, OneValue(TWTY_FIX32, 300));

  // An enumeration narrows the list; RESET brings the loaded list back.
  EXPECT_EQ(Send(MSG_SET, ICAP_BITDEPTHREDUCTION, 0, TWON_ENUMERATION, Container(Enum16(1, 0, {0, 3, 7}))).rc,
            TWRC_CHECKSTATUS) << "7 is dropped";
  EXPECT_EQ(Send(MSG_GET, ICAP_BITDEPTHREDUCTION, 18).bytes, Enum16(1, 0, {0, 3}));
  EXPECT_EQ(Send(MSG_RESET, ICAP_BITDEPTHREDUCTION, 20).bytes, Enum16(0, 0, {0, 1, 3}));
  EXPECT_EQ(Send(MSG_GET, ICAP_BITDEPTHREDUCTION, 20).bytes, Enum16(0, 0, {0, 1, 3}));

  // A one value selects an item of the list; its upper bits do not count.
  EXPECT_EQ(Send(MSG_SET, ICAP_UNITS, 0, TWON_ONEVALUE, Container(OneValue(TWTY_UINT16, 0xABCD0005))).rc,
            TWRC_SUCCESS);
  EXPECT_EQ(Send(MSG_GETCURRENT, ICAP_UNITS, 6).bytes, OneValue(TWTY_UINT16, 5));
  EXPECT_EQ(Send(MSG_GETDEFAULT, ICAP_UNITS, 6).bytes, OneValue(TWTY_UINT16, 0));

  // A range container on a range row: a step that is a multiple, inside the limits.
  EXPECT_EQ(Send(MSG_SET, ICAP_XRESOLUTION, 0, TWON_RANGE, Container(Range(200, 600, 100, 300, 400))).rc,
            TWRC_SUCCESS);
  EXPECT_EQ(Send(MSG_GET, ICAP_XRESOLUTION, 22).bytes, Range(200, 600, 100, 400, 400)) << "the default stays";
  EXPECT_EQ(Send(MSG_RESET, ICAP_XRESOLUTION, 22).bytes, Range(100, 800, 1, 400, 400));
}

TEST_F(Capabilities, BadRequestsGetFailureCodes) {
  struct Case {
    const char* what;
    TW_UINT16 id, conType;
    std::vector<unsigned char> container;
  };
  const std::vector<Case> cases = {
      {"item not in the list", ICAP_UNITS, TWON_ONEVALUE, OneValue(TWTY_UINT16, 2)},
      {"wrong item type", ICAP_UNITS, TWON_ONEVALUE, OneValue(TWTY_INT32, 1)},
      {"string item", CAP_FEEDERENABLED, TWON_ONEVALUE, Bytes({{TWTY_STR32, 2}, {0, 4}})},
      {"array on a list", ICAP_PIXELTYPE, TWON_ARRAY, Bytes({{TWTY_UINT16, 2}, {1, 4}, {0, 2}})},
      {"no item kept", ICAP_PIXELTYPE, TWON_ENUMERATION, Enum16(0, 0, {7, 9})},
      {"current item dropped", ICAP_PIXELTYPE, TWON_ENUMERATION, Enum16(1, 0, {0, 9})},
      {"empty enumeration", ICAP_PIXELTYPE, TWON_ENUMERATION, Enum16(0, 0, {})},
      {"range beyond the limits", ICAP_XRESOLUTION, TWON_RANGE, Range(50, 600, 1, 300, 300)},
      {"step not a multiple", ICAP_XRESOLUTION, TWON_RANGE, Range(100, 800, 0, 400, 400)},
      {"scan frame", 0x83E8, TWON_ONEVALUE, OneValue(TWTY_FIX32, 1)},
      {"unknown container", ICAP_UNITS, 9, OneValue(TWTY_UINT16, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer a = Send(MSG_SET, c.id, 0, c.conType, Container(c.container));
    EXPECT_EQ(a.rc, TWRC_FAILURE);
    EXPECT_EQ(a.cc, c.id == 0x83E8 ? TWCC_CAPUNSUPPORTED : TWCC_BADVALUE);  // the frame row is our own
  }
  EXPECT_EQ(Send(MSG_GET, ICAP_PIXELTYPE, 18).bytes, Enum16(0, 0, {TWPT_BW, TWPT_GRAY})) << "nothing changed";
  EXPECT_EQ(Send(MSG_GET, ICAP_UNITS, 20).bytes, Enum16(0, 0, {0, 1, 5}));
}

TEST_F(Capabilities, SetsAreWrittenToTheCurrentMode) {
  fs::path root = RootProfile();
  ASSERT_FALSE(root.empty());
  fs::path mode = ModeFiles(root).at(0);
  struct Case {
    TW_UINT16 id, conType;
    std::vector<unsigned char> container;
    std::vector<std::tuple<std::string, std::string, std::string>> keys;  // section, key, text
  };
  const std::vector<Case> cases = {
      {ICAP_XRESOLUTION, TWON_ONEVALUE, OneValue(TWTY_FIX32, 300), {{"XresolutionIMG", "Current", "300"}}},
      {ICAP_YRESOLUTION, TWON_ONEVALUE, OneValue(TWTY_FIX32, 150), {{"YresolutionIMG", "Current", "150"}}},
      {ICAP_PIXELTYPE,
       TWON_ONEVALUE,
       OneValue(TWTY_UINT16, TWPT_GRAY),
       {{"ImageCompositionIMG", "Current", "2"}, {"SkewCorrection", "Current", "0"}}},
      {ICAP_PIXELTYPE, TWON_ONEVALUE, OneValue(TWTY_UINT16, TWPT_BW), {{"ImageCompositionIMG", "Current", "0"}}},
      {ICAP_BITDEPTHREDUCTION,
       TWON_ONEVALUE,
       OneValue(TWTY_UINT16, TWBR_DIFFUSION),
       {{"ImageCompositionIMG", "Current", "1"}, {"DitherPattern", "Current", "99"}}},
      {ICAP_BITDEPTHREDUCTION,
       TWON_ONEVALUE,
       OneValue(TWTY_UINT16, TWBR_HALFTONE),
       {{"ImageCompositionIMG", "Current", "1"}, {"DitherPattern", "Current", "1"}}},
      {ICAP_BITDEPTHREDUCTION, TWON_ONEVALUE, OneValue(TWTY_UINT16, TWBR_THRESHOLD),
       {{"ImageCompositionIMG", "Current", "0"}, {"DitherPattern", "Current", "1"}}},
      {ICAP_BRIGHTNESS, TWON_ONEVALUE, OneValue(TWTY_FIX32, 0xFF9C /* -100 */), {{"BrightnessIMG", "Current", "-10"}}},
      {ICAP_CONTRAST, TWON_ONEVALUE, OneValue(TWTY_FIX32, 250), {{"ContrastIMG", "Current", "25"}}},
      {ICAP_THRESHOLD, TWON_ONEVALUE, OneValue(TWTY_FIX32, 0), {{"ThresholdIMG", "Current", "-100"}}},
      {ICAP_THRESHOLD, TWON_ONEVALUE, OneValue(TWTY_FIX32, 200), {{"ThresholdIMG", "Current", "56"}}},
      // The flavour leaves the device's reverse image alone.
      {ICAP_PIXELFLAVOR, TWON_ONEVALUE, OneValue(TWTY_UINT16, TWPF_VANILLA), {{"InverseIMG", "Current", ""}}},
      {ICAP_ORIENTATION, TWON_ONEVALUE, OneValue(TWTY_UINT16, TWOR_ROT180), {{"Direction", "Current", "3"}}},
      {ICAP_ORIENTATION, TWON_ONEVALUE, OneValue(TWTY_UINT16, TWOR_ROT270), {{"Direction", "Current", "2"}}},
      {ICAP_AUTOBRIGHT, TWON_ONEVALUE, OneValue(TWTY_BOOL, 1), {{"WhiteBalance", "Current", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cap 0x" << std::hex << c.id);
    ASSERT_EQ(Send(MSG_SET, c.id, 0, c.conType, Container(c.container)).rc, TWRC_SUCCESS);
    auto ini = testini::Read(mode.string());
    for (const auto& [section, key, text] : c.keys) EXPECT_EQ(ini[section][key], text) << section;
  }
  // Grey took depth 8 along, black and white depth 1.
  EXPECT_EQ(Send(MSG_GETCURRENT, ICAP_BITDEPTH, 6).bytes, OneValue(TWTY_UINT16, 1));
  ASSERT_EQ(Send(MSG_SET, ICAP_PIXELTYPE, 0, TWON_ONEVALUE, Container(OneValue(TWTY_UINT16, TWPT_GRAY))).rc,
            TWRC_SUCCESS);
  EXPECT_EQ(Send(MSG_GETCURRENT, ICAP_BITDEPTH, 6).bytes, OneValue(TWTY_UINT16, 8));
  // A refused value writes nothing.
  EXPECT_EQ(Send(MSG_SET, ICAP_XRESOLUTION, 0, TWON_ONEVALUE, Container(OneValue(TWTY_FIX32, 50))).rc,
            TWRC_FAILURE);
  EXPECT_EQ(testini::Read(mode.string())["XresolutionIMG"]["Current"], "300");
}

TEST_F(Capabilities, TheLoadFollowsTheModeFile) {
  fs::path mode = ModeFiles(RootProfile()).at(0);  // mode 0 is current and mode file 00
  ASSERT_EQ(app_->Close(), TWRC_SUCCESS);
  const std::vector<std::tuple<const char*, const char*, const char*>> keys = {
      {"ImageCompositionIMG", "Available", "2"},     {"ImageCompositionIMG", "Current", "2"},
      {"XresolutionIMG", "MinBinaryContact", "50"},  {"XresolutionIMG", "MaxBinaryContact", "600"},
      {"XresolutionIMG", "StepBinaryContact", "0"},  {"XresolutionIMG", "Default", "300"},
      {"XresolutionIMG", "Current", "200"},          {"AreaRestrictionIMG", "MaxBinaryWidth", "5102,216"},
      {"AreaRestrictionIMG", "MaxBinaryLength", "7016,297"}, {"Adf", "Current", "2"},
      {"DoubleSide", "Current", "0"},                {"WhiteBalance", "Current", "1"}};
  for (const auto& [section, key, text] : keys) WritePrivateProfileStringA(section, key, text, mode.c_str());
  ASSERT_EQ(app_->Open(), TWRC_SUCCESS) << app_->Condition();
  ASSERT_EQ(app_->Call(nullptr, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &ep_), TWRC_SUCCESS);

  EXPECT_EQ(Send(MSG_GET, ICAP_PIXELTYPE, 16).bytes, Enum16(0, 0, {TWPT_GRAY})) << "only gray";
  EXPECT_EQ(Send(MSG_GET, ICAP_BITDEPTH, 16).bytes, Enum16(0, 0, {8}));
  EXPECT_EQ(Send(MSG_GET, ICAP_XRESOLUTION, 22).bytes, Range(50, 600, 1, 300, 200)) << "a zero step keeps 1";
  EXPECT_EQ(Send(MSG_GET, ICAP_XNATIVERESOLUTION, 6).bytes, OneValue(TWTY_FIX32, 300));
  auto ini = testini::Read(mode.string());  // the open may adjust the feeder to the device
  EXPECT_EQ(Send(MSG_GET, CAP_FEEDERENABLED, 6).bytes,
            OneValue(TWTY_BOOL, !ini["Adf"]["Current"].empty() && ini["Adf"]["Current"] != "0"));
  EXPECT_EQ(Send(MSG_GET, ICAP_AUTOBRIGHT, 6).bytes, OneValue(TWTY_BOOL, 1));
  Answer width = Send(MSG_GET, ICAP_PHYSICALWIDTH, 6);
  ASSERT_EQ(width.rc, TWRC_SUCCESS);
  std::int16_t whole;
  std::uint16_t frac;
  std::memcpy(&whole, width.bytes.data() + 2, 2);
  std::memcpy(&frac, width.bytes.data() + 4, 2);
  EXPECT_NEAR(whole + frac / 65536.0, 216 / 25.4, 1e-4);
  // 216 x 297 mm: A4, B5, Letter, A5, B6, A6; not Legal, B4 or A3.
  EXPECT_EQ(Send(MSG_GET, ICAP_SUPPORTEDSIZES, 28).bytes, Enum16(0, 0, {TWSS_NONE, 1, 2, 3, 5, 7, 13}));
  EXPECT_EQ(Send(MSG_SET, ICAP_SUPPORTEDSIZES, 0, TWON_ONEVALUE, Container(OneValue(TWTY_UINT16, 1))).rc,
            TWRC_SUCCESS)
      << "a page size becomes the layout";
  Answer legal = Send(MSG_SET, ICAP_SUPPORTEDSIZES, 0, TWON_ONEVALUE, Container(OneValue(TWTY_UINT16, 8)));
  EXPECT_EQ(legal.rc, TWRC_FAILURE) << "a size of no table row must be in the list";
  EXPECT_EQ(legal.cc, TWCC_BADVALUE);
}

TEST_F(Capabilities, TheFeederFollowsTheProfile) {
  fs::path mode = ModeFiles(RootProfile()).at(0);
  auto adf = [&] { return testini::Read(mode.string())["Adf"]["Current"]; };
  auto set = [&](std::uint32_t on) {
    return Send(MSG_SET, CAP_FEEDERENABLED, 0, TWON_ONEVALUE, Container(OneValue(TWTY_BOOL, on)));
  };
  WritePrivateProfileStringA("Adf", "Available", "0,11,2,3", mode.c_str());
  EXPECT_EQ(set(1).rc, TWRC_SUCCESS);
  EXPECT_EQ(adf(), "2") << "the first feeder from 1 to 9";
  EXPECT_EQ(Send(MSG_GETCURRENT, CAP_FEEDERENABLED, 6).bytes, OneValue(TWTY_BOOL, 1));
  EXPECT_EQ(set(0).rc, TWRC_SUCCESS);
  EXPECT_EQ(adf(), "0");
  EXPECT_EQ(Send(MSG_GETCURRENT, CAP_FEEDERENABLED, 6).bytes, OneValue(TWTY_BOOL, 0));

  EXPECT_EQ(set(1).rc, TWRC_SUCCESS);
  Answer reset = Send(MSG_RESET, CAP_FEEDERENABLED, 6);
  EXPECT_EQ(reset.rc, TWRC_SUCCESS);
  EXPECT_EQ(reset.bytes, OneValue(TWTY_BOOL, 0)) << "a reset switches the feeder off";
  EXPECT_EQ(adf(), "0");

  WritePrivateProfileStringA("Adf", "Available", "0,10", mode.c_str());
  Answer none = set(1);
  EXPECT_EQ(none.rc, TWRC_FAILURE);
  EXPECT_EQ(none.cc, TWCC_BADCAP) << "no feeder to switch on";
  EXPECT_EQ(adf(), "0");
  Answer wrong = Send(MSG_SET, CAP_FEEDERENABLED, 0, TWON_ONEVALUE, Container(OneValue(TWTY_UINT16, 1)));
  EXPECT_EQ(wrong.rc, TWRC_FAILURE);
  EXPECT_EQ(wrong.cc, TWCC_BADVALUE) << "not a BOOL";
}
