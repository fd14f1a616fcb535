// The built data source through the test source manager, as a TWAIN
// application meets it, over the real controller and a scripted device module.
#include <gtest/gtest.h>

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
  KestoTestDsmStats after = app.Stats();
  EXPECT_EQ(after.loads - before.loads, after.unloads - before.unloads);
  EXPECT_FALSE(DataSourceLoaded()) << "unloaded for real after the identity was read";
  EXPECT_TRUE(scsi_->log.empty()) << "loading the source does not touch the controller";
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
