// The built libraries, loaded as the SCSI module loads them: "wnaspi32.dll"
// by bare name, "aspibr32.dll" by path from the scanctrl folder.

#include <gtest/gtest.h>

#include "aspi/wnaspi32.h"
#include "emuscsi/bus.h"

#include <win32.h>
#include <win32/library.h>
#include <win32/paths.h>
#include <win32/testing.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

class AspiLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    root = w32test::UseTemporaryRoot();
    conf = root + "/bus.conf";
    std::ofstream(conf) << "[adapter 1]\n[device 0:4]\npower_on_reset = no\n";
  }
  void TearDown() override {
    if (module) FreeLibrary(module);
    emuscsi::CloseAllBuses();
    w32test::UseRealClock();
    w32test::ResetSettings();
  }
  template <class F>
  F bind(const char* name) {
    auto f = reinterpret_cast<F>(GetProcAddress(module, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  std::string root, conf;
  HMODULE module = nullptr;
};

TEST_F(AspiLibrary, BackendChosenBySetting) {
  module = LoadLibraryA("wnaspi32.dll");
  ASSERT_NE(module, nullptr) << w32::LastLoadError();
  auto support = bind<PFN_GetASPI32SupportInfo>("GetASPI32SupportInfo");
  struct Case {
    const char* backend;
    std::string config;
    DWORD answer;
  } cases[] = {
      {"emulated", conf, 0x0102},  // two adapters
      {"bogus", conf, static_cast<DWORD>(SS_FAILED_INIT) << 8},
      {"emulated", "", static_cast<DWORD>(SS_FAILED_INIT) << 8},
      {"emulated", root + "/missing.conf", static_cast<DWORD>(SS_FAILED_INIT) << 8},
      {"emulated", conf, 0x0102},  // each support inquiry binds anew
  };
  for (const auto& c : cases) {
    w32test::SetSetting("aspi_backend", c.backend);
    w32test::SetSetting("aspi_emulator_config", c.config);
    EXPECT_EQ(support(), c.answer) << c.backend << " " << c.config;
  }
  // The real driver: this machine has no sg devices unless its sysfs lists some.
  std::error_code ec;
  if (fs::is_empty("/sys/class/scsi_generic", ec) || ec) {
    w32test::SetSetting("aspi_backend", "sg");
    EXPECT_EQ(support(), static_cast<DWORD>(SS_NO_ADAPTERS) << 8);
  }
}

TEST_F(AspiLibrary, BridgePostsPollsAndForgets) {
  w32test::SetSetting("aspi_backend", "emulated");
  w32test::SetSetting("aspi_emulator_config", conf);
  auto bus = emuscsi::OpenBus(w32::HostPath(conf));
  ASSERT_TRUE(bus);
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, sizeof windows);
  module = LoadLibraryA((std::string(windows) + "\\TWAIN_32\\KESTO_V2\\SCANCTRL\\aspibr32.dll").c_str());
  ASSERT_NE(module, nullptr) << w32::LastLoadError();
  auto init = bind<PFN_utASPI16ControlInit>("utASPI16ControlInit");
  auto support = bind<PFN_utASPI16SupportInfo>("utASPI16SupportInfo");
  auto send = bind<PFN_utASPI16SendCommand>("utASPI16SendCommand");
  auto clear = bind<PFN_utASPI16ClearFlags>("utASPI16ClearFlags");
  auto discard = bind<PFN_utASPI16ControlDiscard>("utASPI16ControlDiscard");

  EXPECT_EQ(support(), static_cast<DWORD>(SS_FAILED_INIT) << 8) << "nothing before the init";
  ASSERT_EQ(init(), 0u);
  EXPECT_EQ(support(), 0x0102u);

  SRB_GDEVBlock dev{};
  dev.SRB_Cmd = SC_GET_DEV_TYPE;
  dev.SRB_Target = 4;
  EXPECT_EQ(send(&dev, ASPI16_GET_DEV_TYPE), SS_COMP);
  EXPECT_EQ(dev.SRB_DeviceType, DTYPE_SCANNER);

  auto position = [] {
    SRB_ExecSCSICmd srb{};
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_Target = 4;
    srb.SRB_Flags = SRB_DIR_OUT | SRB_POSTING;
    srb.SRB_SenseLen = SENSE_LEN;
    srb.SRB_CDBLen = 10;
    srb.CDBByte[0] = 0x31;
    srb.CDBByte[1] = 0x01;
    return srb;
  };
  // A posted request that runs until the bridge forgets it.
  bus->InjectFault(0, 4, "31 never");
  SRB_ExecSCSICmd first = position();
  EXPECT_EQ(send(&first, ASPI16_EXEC_POST), SS_PENDING);
  bus->AwaitHeld(1);
  EXPECT_EQ(send(&first, ASPI16_POLL), 1u);
  SRB_ExecSCSICmd other = position();
  EXPECT_EQ(send(&other, ASPI16_EXEC_POST), SS_ERR) << "one posted request at a time";
  EXPECT_EQ(clear(), 0u);
  bus->AwaitNoneHeld();  // aborted
  EXPECT_EQ(AspiStatus(&first), SS_ABORTED);
  EXPECT_EQ(send(&first, ASPI16_POLL), 0u) << "forgotten";

  // One that the device holds until released.
  bus->InjectFault(0, 4, "31 pending");
  SRB_ExecSCSICmd second = position();
  EXPECT_EQ(send(&second, ASPI16_EXEC_POST), SS_PENDING);
  bus->AwaitHeld(1);
  bus->ReleaseHeld();
  bus->AwaitIdle();
  EXPECT_EQ(send(&second, ASPI16_POLL), 2u);
  EXPECT_EQ(AspiStatus(&second), SS_COMP);
  clear();

  // The waiting send gives up after 30000 ms on the platform clock.
  bus->InjectFault(0, 4, "00 never");
  SRB_ExecSCSICmd tur{};
  tur.SRB_Cmd = SC_EXEC_SCSI_CMD;
  tur.SRB_Target = 4;
  tur.SRB_Flags = SRB_DIR_OUT | SRB_EVENT_NOTIFY;
  tur.SRB_CDBLen = 6;
  w32test::UseManualClock(0, /*auto_advance=*/false);
  std::thread caller([&] { EXPECT_EQ(send(&tur, ASPI16_EXEC_WAIT), SS_ABORTED); });
  bus->AwaitHeld(1);
  w32test::AwaitWaiters(1);
  w32test::AdvanceClock(30000);
  caller.join();
  EXPECT_EQ(tur.SRB_PostProc, nullptr) << "the caller's completion field is given back";
  EXPECT_EQ(tur.SRB_Flags, SRB_DIR_OUT | SRB_EVENT_NOTIFY);
  bus->AwaitNoneHeld();

  EXPECT_EQ(send(nullptr, ASPI16_EXEC_WAIT), SS_INVALID_SRB);
  EXPECT_EQ(send(&tur, 99), SS_INVALID_CMD);
  EXPECT_EQ(discard(), 0u);
  EXPECT_EQ(send(&dev, ASPI16_GET_DEV_TYPE), SS_FAILED_INIT) << "nothing after the discard";
}

}  // namespace
