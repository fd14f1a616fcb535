// The controller loaded by path over the real SCSI module and the emulated
// SCSI scanner, set up as an installation: the stage tree is the install
// tree, a temporary root holds the user's Windows directory.
#include <gtest/gtest.h>
#include "netset_off.h"

#include "family_fixture.h"
#include "ini_reader.h"

#include <emuscsi/bus.h>
#include <emusti/service.h>
#include <sc_records.h>
#include <win32.h>
#include <win32/library.h>
#include <win32/paths.h>
#include <win32/settings.h>
#include <win32/testing.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

constexpr char kBus[] = R"(
[adapter 0]
max_transfer = 65536
[device 0:1]
product = KSD-1100
[device 0:2]
product = KSD-1100
[device 0:3]
type = 3
product = CONTROLLER
)";

class ScannerOnScsi : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string root = w32test::UseTemporaryRoot();
    testini::SwitchNetworkDiscoveryOff();
    w32test::SetSetting("language", "0x0409");
    w32test::SetSetting("aspi_backend", "emulated");
    std::string conf = root + "/bus.conf";
    w32test::SetSetting("aspi_emulator_config", conf);
    std::ofstream(conf) << kBus;
    std::string error;
    bus_ = emuscsi::OpenBus(conf, &error);
    ASSERT_TRUE(bus_) << error;
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    windows_ = windows;
    family_fixture::Install(w32::HostPath(windows_ + "\\Twain_32\\kesto_v2\\Profile\\English"));
    live_ = w32test::GlobalLiveCount();
    module_ = LoadLibraryA((windows_ + "\\Twain_32\\kesto_v2\\scanctrl\\scanner.dll").c_str());
    ASSERT_NE(module_, nullptr) << w32::LastLoadError();
    bind(init_, "scInitScannerController");
    bind(browse_, "scBrowseScanner");
    bind(open_, "scOpen");
    bind(close_, "scClose");
    bind(discard_, "scDiscardScannerController");
    bind(online_, "scDeviceOnLine");
  }
  void TearDown() override {
    if (module_) {
      discard_();
      FreeLibrary(module_);
    }
    bus_.reset();
    emuscsi::CloseAllBuses();
    EXPECT_EQ(w32test::GlobalLiveCount(), live_) << "no global memory left behind";
    w32test::ResetSettings();
  }
  template <class F>
  void bind(F& fn, const char* name) {
    fn = reinterpret_cast<F>(GetProcAddress(module_, name));
    ASSERT_NE(reinterpret_cast<void*>(fn), nullptr) << name;
  }

  std::shared_ptr<emuscsi::Bus> bus_;
  std::string windows_;
  std::size_t live_ = 0;
  HMODULE module_ = nullptr;
  int (*init_)() = nullptr;
  int (*browse_)(SC_SCANNER_RECORD*) = nullptr;
  int (*open_)(SC_SCANNER_RECORD*, char*) = nullptr;
  int (*close_)(SC_SCANNER_RECORD*) = nullptr;
  int (*discard_)() = nullptr;
  int (*online_)(SC_SCANNER_RECORD*) = nullptr;
};

TEST_F(ScannerOnScsi, BrowseOpenCloseAndTheLastUsedScannerFirst) {
  ASSERT_EQ(init_(), 0);
  SC_SCANNER_RECORD records[32]{};
  ASSERT_EQ(browse_(records), 2) << "two scanners; the other device type is not one";
  EXPECT_STREQ(records[0].szProduct, "KSD-1100");
  char path[260] = {};
  int rc = open_(&records[1], path);
  while (rc == 0x8029) rc = open_(&records[1], path);  // the power-on report, as the data source repeats
  if (rc == 0x1010) GTEST_SKIP() << "the device information of the SCSI module comes with its next step";
  ASSERT_EQ(rc, 0);
  EXPECT_TRUE(std::string(path).ends_with("\\KS1001.ini")) << path;
  EXPECT_EQ(online_(&records[1]), 0);
  ASSERT_EQ(close_(&records[1]), 0);
  discard_();

  ASSERT_EQ(init_(), 0);
  SC_SCANNER_RECORD again[32]{};
  ASSERT_EQ(browse_(again), 2);
  char path2[260] = {};
  rc = open_(&again[0], path2);
  while (rc == 0x8029) rc = open_(&again[0], path2);
  ASSERT_EQ(rc, 0);
  EXPECT_STREQ(path2, path) << "the last-used scanner now comes first, with its profile";
  close_(&again[0]);
}

// The device data the controller passes through unchanged, on the emulated
// KSD-1100: maintenance data, tuning data, sensor states and the service
// value read and written through the SCSI module.
TEST_F(ScannerOnScsi, ServiceAndTuningDataPassThrough) {
  int (*get)(SC_SCANNER_RECORD*, int, int, void*) = nullptr;
  int (*set)(SC_SCANNER_RECORD*, int, int, void*) = nullptr;
  bind(get, "scGetScannerData");
  bind(set, "scSetScannerData");
  ASSERT_EQ(init_(), 0);
  SC_SCANNER_RECORD records[32]{};
  ASSERT_EQ(browse_(records), 2);
  char path[260] = {};
  int rc = open_(&records[0], path);
  while (rc == 0x8029) rc = open_(&records[0], path);
  ASSERT_EQ(rc, 0);
  bus_->KeepLogData(true);  // the data sent back is asserted
  emuscsi::Bytes maintenance(48), binarization(24);
  for (int i = 0; i < 48; ++i) maintenance[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x10 + i);
  for (int i = 0; i < 24; ++i) binarization[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x50 + i);
  for (int target : {1, 2}) {
    ASSERT_TRUE(bus_->SetReadData(0, target, 0x85, 0, maintenance));
    ASSERT_TRUE(bus_->SetReadData(0, target, 0x93, 0x81, binarization));
    ASSERT_TRUE(bus_->SetReadData(0, target, 0x94, 0, {0xA5, 0x01}));
  }
  std::uint8_t m[45];
  std::memset(m, 0xEE, sizeof m);
  ASSERT_EQ(get(&records[0], 257, 0, m), 0);
  EXPECT_EQ(m[2], 0x2D);
  EXPECT_EQ(m[6], 0xEE) << "bytes 6 and 7 are not touched";
  EXPECT_EQ(m[8], 0x17) << "a 32-bit counter in host order";
  m[8] = 0x99;
  ASSERT_EQ(set(&records[0], 257, 0, m), 0);
  std::uint8_t again[45];
  std::memset(again, 0xEE, sizeof again);
  ASSERT_EQ(get(&records[0], 257, 0, again), 0);
  EXPECT_EQ(0, std::memcmp(again, m, sizeof m));

  std::uint8_t b[27];
  ASSERT_EQ(get(&records[0], 258, 4, b), 0);
  EXPECT_EQ(b[17], 0x06);
  EXPECT_EQ(b[18], 0x01);
  b[18] = 0x0C;
  bus_->ClearLog();
  ASSERT_EQ(set(&records[0], 258, 4, b), 0);
  const auto log = bus_->Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].cdb[0], 0x2A);
  EXPECT_EQ(log[1].cdb[5], 0x81) << "kind 4 is qualifier 0x81";
  ASSERT_EQ(log[1].data_out.size(), 24u);
  EXPECT_EQ(log[1].data_out[17], 0x6C);

  std::uint32_t sensor[8];
  ASSERT_EQ(get(&records[0], 259, 0, sensor), 0);
  EXPECT_EQ(std::vector<std::uint32_t>(sensor, sensor + 8), (std::vector<std::uint32_t>{1, 0, 1, 0, 0, 1, 0, 1}));
  std::uint32_t service = 0xFFFF;
  ASSERT_EQ(get(&records[0], 260, 0, &service), 0);
  EXPECT_EQ(service, 0u);
  std::uint32_t skew[4];
  EXPECT_EQ(get(&records[0], 516, 0, skew), 0x1010) << "not this family's";
  close_(&records[0]);
}

// With the emulated Still Image service on a bus of its own, the controller
// lists the SCSI scanners and then the service's, each once.
TEST_F(ScannerOnScsi, EachScannerOnceWithTheStillImageServiceBeside) {
  const std::string root = w32::GetSetting("root");
  std::ofstream(root + "/sti-bus.conf") << "[device 0:5]\nproduct = KSD-1100\n";
  std::ofstream(root + "/sti.conf") << "[service]\nbus = sti-bus.conf\n"
                                       "[device]\nname = sti 0009\nvendor = KESTO\ndescription = KSD-1100\n"
                                       "address = 0:5\n";
  w32test::SetSetting("sti_backend", "emulated");
  w32test::SetSetting("sti_emulator_config", root + "/sti.conf");
  ASSERT_EQ(init_(), 0);
  SC_SCANNER_RECORD records[32]{};
  ASSERT_EQ(browse_(records), 3);
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(records[i].szProduct, "KSD-1100") << i;
  // The SCSI scanners first: closing the Still Image service leaves them.
  discard_();
  w32test::SetSetting("sti_backend", "none");
  ASSERT_EQ(init_(), 0);
  SC_SCANNER_RECORD scsi_only[32]{};
  ASSERT_EQ(browse_(scsi_only), 2);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(std::memcmp(&scsi_only[i], &records[i], sizeof records[i]), 0) << i;
  discard_();
  emusti::CloseAllServices();
}

}  // namespace
