// What the scan tests through the test source manager share: a temporary
// root with the emulated SCSI bus of the family's configuration behind the
// ASPI stand-in, the source opened with scan settings of the test's in its
// current mode file, and feeder stacks whose sheets differ.
#pragma once

#include <gtest/gtest.h>

#include "netset_off.h"
#include "twain_app.h"

#include <emuscsi/bus.h>
#include <emuscsi/page.h>
#include <model_names.h>
#include <win32.h>
#include <win32/paths.h>
#include <win32/testing.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace dstest {

// Sheets for the feeder; each shows its own place in the stack, so no two
// pages are alike.
inline std::vector<emuscsi::Sheet> Sheets(int n) {
  std::vector<emuscsi::Sheet> sheets;
  for (int i = 1; i <= n; ++i) sheets.push_back(*emuscsi::ParseSheet("A4 number " + std::to_string(i)));
  return sheets;
}

class ScanFixture : public ::testing::Test {
 protected:
  void SetUpRoot() {
    root_ = w32test::UseTemporaryRoot();
    testini::SwitchNetworkDiscoveryOff();
    w32test::SetSetting("language", "0x0409");
    w32test::SetSetting("aspi_backend", "emulated");
    conf_ = root_ + "/bus.conf";
    w32test::SetSetting("aspi_emulator_config", conf_);
  }
  // The source manager and the bus go; no job may be left.
  void TearDownBus() {
    app_.reset();
    if (bus_) {
      EXPECT_FALSE(bus_->Reserved(0, target_)) << "no job is left";
    }
    bus_.reset();
    emuscsi::CloseAllBuses();
  }

  // The emulated scanner of the family's configuration, with extra lines.
  void MakeBus(const std::string& extra = "", const char* model = models::kScsiModel0) {
    std::ifstream in(std::filesystem::path(KESTO_DEVICE_CONFIGS) / (std::string(model) + ".conf"));
    std::stringstream device;
    device << in.rdbuf();
    // The family's target id, from its "[device 0:N]" line.
    const std::size_t at = device.str().find("[device 0:");
    target_ = at == std::string::npos ? 1 : std::atoi(device.str().c_str() + at + 10);
    std::ofstream(conf_) << "[adapter 0]\nmax_transfer = 65536\n" << device.str() << "glass = A4\n" << extra;
    std::string error;
    bus_ = emuscsi::OpenBus(conf_, &error);
    ASSERT_TRUE(bus_) << error;
  }

  TW_UINT16 Ds(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    return app_->Call(&app_->source(), dg, dat, msg, data);
  }
  // MSG_SET of a one-value capability.
  TW_UINT16 SetOne(TW_UINT16 capability, TW_UINT16 type, TW_UINT32 value) {
    TW_CAPABILITY cap{capability, TWON_ONEVALUE, entry_.DSM_MemAllocate(sizeof(TW_ONEVALUE))};
    auto* one = static_cast<TW_ONEVALUE*>(entry_.DSM_MemLock(cap.hContainer));
    *one = {type, value};
    entry_.DSM_MemUnlock(cap.hContainer);
    const TW_UINT16 rc = Ds(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap);
    entry_.DSM_MemFree(cap.hContainer);
    return rc;
  }

  // Opens the source for the application of that name, writes the scan
  // settings into its current mode file (a frame in pixels whose width is
  // whole 32-bit words in both compositions) and opens it again, so the
  // capabilities come from those settings; registers the callback.
  void OpenWith(DSMENTRYPROC callback, int adf, int composition, int dpi, const char* name) {
    app_ = std::make_unique<TwainApp>(name);
    ASSERT_TRUE(app_->loaded());
    ASSERT_EQ(app_->Open(), TWRC_SUCCESS) << app_->Condition();
    root_profile_ = FindRootProfile();
    ASSERT_FALSE(root_profile_.empty());
    char key[16], mode[MAX_PATH] = {};
    std::snprintf(key, sizeof key, "ItemFile%02d",
                  GetPrivateProfileIntA("Mode", "Current", 0, root_profile_.c_str()));
    GetPrivateProfileStringA("Mode", key, "", mode, sizeof mode, root_profile_.c_str());
    mode_ = mode;
    ASSERT_FALSE(mode_.empty());
    const std::string res = std::to_string(dpi);
    WritePrivateProfileStringA("Adf", "Current", std::to_string(adf).c_str(), mode);
    WritePrivateProfileStringA("ImageCompositionIMG", "Available", "0,1,2", mode);
    WritePrivateProfileStringA("ImageCompositionIMG", "Current", std::to_string(composition).c_str(), mode);
    WritePrivateProfileStringA("XresolutionIMG", "Current", res.c_str(), mode);
    WritePrivateProfileStringA("YresolutionIMG", "Current", res.c_str(), mode);
    for (auto [section, value] : {std::pair{"XoffsetIMG", "0"}, std::pair{"YoffsetIMG", "0"},
                                  std::pair{"WidthIMG", "800"}, std::pair{"LengthIMG", "1000"}}) {
      WritePrivateProfileStringA(section, "Current", value, mode);
      WritePrivateProfileStringA(section, "CurrentUnits", "2", mode);
    }
    ASSERT_EQ(app_->Close(), TWRC_SUCCESS);
    ASSERT_EQ(app_->Open(), TWRC_SUCCESS) << app_->Condition();
    TW_CALLBACK cb{reinterpret_cast<TW_MEMREF>(callback), 0, 0};
    ASSERT_EQ(Ds(DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &cb), TWRC_SUCCESS);
    ASSERT_EQ(app_->Call(nullptr, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &entry_), TWRC_SUCCESS);
  }
  // The English root profile of the open scanner.
  static std::string FindRootProfile() {
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    std::filesystem::path folder = w32::HostPath(std::string(windows) + "\\Twain_32\\kesto_v2\\Profile\\English");
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      if (!e.is_regular_file() || e.path().extension() != ".ini") continue;
      char item[MAX_PATH] = {};
      GetPrivateProfileStringA("Mode", "ItemFile00", "", item, sizeof item, e.path().c_str());
      if (item[0]) return e.path().string();
    }
    return {};
  }

  std::string root_, conf_, root_profile_, mode_;
  std::shared_ptr<emuscsi::Bus> bus_;
  int target_ = 1;  // the emulated scanner's target id
  std::unique_ptr<TwainApp> app_;
  TW_ENTRYPOINT entry_{};
};

}  // namespace dstest
