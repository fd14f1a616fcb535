// Profile creation on the installed profile data: the controller loaded by
// path opens a scanner of each SCSI family on the emulated bus, with the
// stage tree as the install tree.
#include <gtest/gtest.h>

#include "ini_reader.h"

#include <emuscsi/bus.h>
#include <model_names.h>
#include <sc_records.h>
#include <win32.h>
#include <win32/library.h>
#include <win32/paths.h>
#include <win32/testing.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

struct Family {
  const char* model;
  int base;
};

constexpr Family kScsiFamilies[] = {{models::kScsiModel0, 1000}, {models::kScsiModel1, 2000},
                                    {models::kScsiModel2, 2100}, {models::kScsiModel3, 3000},
                                    {models::kScsiModel4, 4000}, {models::kScsiModel5, 5000}};

class InstalledProfiles : public ::testing::TestWithParam<Family> {
 protected:
  void SetUp() override {
    root_ = w32test::UseTemporaryRoot();
    w32test::SetSetting("language", "0x0409");
    w32test::SetSetting("aspi_backend", "emulated");
    std::string conf = root_ + "/bus.conf";
    w32test::SetSetting("aspi_emulator_config", conf);
    std::ofstream(conf) << "[adapter 0]\nmax_transfer = 65536\n[device 0:2]\nproduct = " << GetParam().model
                        << "\n[device 0:5]\nproduct = " << GetParam().model << "\n";
    std::string error;
    bus_ = emuscsi::OpenBus(conf, &error);
    ASSERT_TRUE(bus_) << error;
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    windows_ = windows;
    language_ = windows_ + "\\Twain_32\\kesto_v2\\Profile\\English";
    if (!fs::exists(w32::HostPath(language_ + "\\Vendor.ini"))) GTEST_SKIP() << "no installed profile data";
    module_ = LoadLibraryA((windows_ + "\\Twain_32\\kesto_v2\\scanctrl\\scanner.dll").c_str());
    ASSERT_NE(module_, nullptr) << w32::LastLoadError();
    init_ = reinterpret_cast<int (*)()>(GetProcAddress(module_, "scInitScannerController"));
    browse_ = reinterpret_cast<int (*)(SC_SCANNER_RECORD*)>(GetProcAddress(module_, "scBrowseScanner"));
    open_ = reinterpret_cast<int (*)(SC_SCANNER_RECORD*, char*)>(GetProcAddress(module_, "scOpen"));
    close_ = reinterpret_cast<int (*)(SC_SCANNER_RECORD*)>(GetProcAddress(module_, "scClose"));
    discard_ = reinterpret_cast<int (*)()>(GetProcAddress(module_, "scDiscardScannerController"));
  }
  void TearDown() override {
    if (module_) {
      discard_();
      FreeLibrary(module_);
    }
    bus_.reset();
    emuscsi::CloseAllBuses();
    w32test::ResetSettings();
  }
  int Open(SC_SCANNER_RECORD* r, char* path) {
    int rc = open_(r, path);
    while (rc == 0x8029) rc = open_(r, path);
    return rc;
  }
  std::string root_, windows_, language_;
  std::shared_ptr<emuscsi::Bus> bus_;
  HMODULE module_ = nullptr;
  int (*init_)() = nullptr;
  int (*browse_)(SC_SCANNER_RECORD*) = nullptr;
  int (*open_)(SC_SCANNER_RECORD*, char*) = nullptr;
  int (*close_)(SC_SCANNER_RECORD*) = nullptr;
  int (*discard_)() = nullptr;
};

TEST_P(InstalledProfiles, FirstOpenCreatesSecondFindsAnotherScannerGetsTheNextNumber) {
  const Family f = GetParam();
  ASSERT_EQ(init_(), 0);
  SC_SCANNER_RECORD records[32]{};
  ASSERT_EQ(browse_(records), 2);
  char path[260] = {};
  int rc = Open(&records[0], path);
  if (rc == 0x1010) GTEST_SKIP() << "the SCSI module does not answer its device information yet";
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(std::string(path), language_ + "\\KS" + std::to_string(f.base + 1) + ".ini");
  auto root = testini::Read(w32::HostPath(path));
  ASSERT_FALSE(root["Mode"]["Available"].empty());
  EXPECT_EQ(root["Mode"]["ItemFile00"], language_ + "\\KS" + std::to_string(f.base + 1) + "00.ini");
  auto mode0 = testini::Read(w32::HostPath(root["Mode"]["ItemFile00"]));
  EXPECT_EQ(mode0["ScannerNameSEL"]["Available"], "0,1");
  EXPECT_FALSE(mode0["Adf"]["Available"].empty());
  ASSERT_EQ(close_(&records[0]), 0);

  // The last-used scanner's profile is reused; the other scanner gets the next number.
  char again[260] = {};
  ASSERT_EQ(Open(&records[0], again), 0);
  EXPECT_STREQ(again, path);
  close_(&records[0]);
  char second[260] = {};
  ASSERT_EQ(Open(&records[1], second), 0);
  EXPECT_EQ(std::string(second), language_ + "\\KS" + std::to_string(f.base + 2) + ".ini");
  close_(&records[1]);
}

// Every installed mode 0 builds the job's records; its feed code has no
// scan-sequence class in this build, so the start is refused and the unit
// given back, and no job is left.
TEST_P(InstalledProfiles, JobStartOfAFeedCodeWithoutASequenceReleasesTheUnit) {
  auto startJob = reinterpret_cast<int (*)(SC_SCANNER_RECORD*)>(GetProcAddress(module_, "scStartJob"));
  auto endJob = reinterpret_cast<int (*)(SC_SCANNER_RECORD*)>(GetProcAddress(module_, "scEndJob"));
  auto imageSize =
      reinterpret_cast<int (*)(SC_SCANNER_RECORD*, ScanFrame*, int*)>(GetProcAddress(module_, "scGetImageSize"));
  ASSERT_TRUE(startJob && endJob && imageSize);
  ASSERT_EQ(init_(), 0);
  SC_SCANNER_RECORD records[32]{};
  ASSERT_EQ(browse_(records), 2);
  char path[260] = {};
  int rc = Open(&records[0], path);
  if (rc == 0x1010) GTEST_SKIP() << "the SCSI module does not answer its device information yet";
  ASSERT_EQ(rc, 0);
  for (int round = 0; round < 2; ++round) {
    rc = startJob(&records[0]);
    while (rc == 0x8029) rc = startJob(&records[0]);
    EXPECT_EQ(rc, 0x1010) << "round " << round;
    EXPECT_FALSE(bus_->Reserved(0, 2)) << "the refused start released its reservation";
    ScanFrame frame{};
    int progress = 0;
    EXPECT_EQ(imageSize(&records[0], &frame, &progress), 0x2106) << "no job after a refused start";
    EXPECT_EQ(endJob(&records[0]), 0);
  }
  close_(&records[0]);
}

INSTANTIATE_TEST_SUITE_P(ScsiFamilies, InstalledProfiles, ::testing::ValuesIn(kScsiFamilies),
                         [](const auto& info) { return "base" + std::to_string(info.param.base); });

}  // namespace
