// The Still Image stand-in through its interfaces: the backends the settings
// choose, the device list and information, device creation, and the device
// lock between the process's device objects on the platform clock, and the
// overlapped raw transfers.

#include <gtest/gtest.h>

#include "emusti/service.h"

#include <sti/sti.h>
#include <win32/paths.h>
#include <win32/sync.h>
#include <win32/testing.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr char kBus[] = "[device 0:1]\nproduct = KSD-1100\n";
constexpr char kService[] =
    "[service]\nbus = bus.conf\n"
    "[device]\nname = first 0001\nvendor = KESTO\ndescription = KSD-1100\naddress = 0:1\n"
    "[device]\nname = camera 0002\ntype = camera\nvendor = KESTO\ndescription = Camera\naddress = 0:1\n";

class StiStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    root = w32test::UseTemporaryRoot();
    std::ofstream(root + "/bus.conf") << kBus;
    std::ofstream(root + "/sti.conf") << kService;
    w32test::SetSetting("sti_backend", "emulated");
    w32test::SetSetting("sti_emulator_config", root + "/sti.conf");
  }
  void TearDown() override {
    if (sti) sti->Release();
    emusti::CloseAllServices();
    emuscsi::CloseAllBuses();
    w32test::UseRealClock();
    w32test::ResetSettings();
  }
  IStiDevice* Create(const char16_t* name, DWORD mode = STI_DEVICE_CREATE_BOTH) {
    IStiDevice* d = nullptr;
    EXPECT_EQ(sti->CreateDevice(name, mode, &d, nullptr), S_OK);
    return d;
  }
  std::string root;
  IStillImage* sti = nullptr;
};

TEST_F(StiStandIn, BackendsByTheSettings) {
  w32test::SetSetting("sti_backend", "");
  ASSERT_EQ(StiCreateInstanceW(nullptr, STI_VERSION, &sti, nullptr), S_OK) << "none by default";
  DWORD count = 9;
  LPVOID buffer = &count;
  EXPECT_EQ(sti->GetDeviceList(0, 0, &count, &buffer), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(buffer, nullptr);
  sti->Release();
  sti = nullptr;
  for (const char* bad : {"unknown", "emulated"}) {
    w32test::SetSetting("sti_backend", bad);
    w32test::SetSetting("sti_emulator_config", root + "/missing.conf");
    EXPECT_TRUE(FAILED(StiCreateInstanceW(nullptr, STI_VERSION, &sti, nullptr))) << bad;
    EXPECT_EQ(sti, nullptr);
  }
  w32test::SetSetting("sti_backend", "emulated");
  w32test::SetSetting("sti_emulator_config", root + "/sti.conf");
  EXPECT_EQ(StiCreateInstanceW(nullptr, 3, &sti, nullptr), E_INVALIDARG) << "a later version";
  EXPECT_EQ(StiCreateInstanceW(nullptr, STI_VERSION, nullptr, nullptr), E_POINTER);
}

TEST_F(StiStandIn, DeviceListInformationAndCreation) {
  ASSERT_EQ(StiCreateInstanceW(nullptr, STI_VERSION, &sti, nullptr), S_OK);
  DWORD count = 0;
  LPVOID buffer = nullptr;
  ASSERT_EQ(sti->GetDeviceList(0, 0, &count, &buffer), S_OK);
  ASSERT_EQ(count, 2u);
  const auto* list = static_cast<const STI_DEVICE_INFORMATIONW*>(buffer);
  EXPECT_EQ(std::u16string(list[0].szDeviceInternalName), u"first 0001");
  EXPECT_EQ(GET_STIDEVICE_TYPE(list[0].DeviceType), StiDeviceTypeScanner);
  EXPECT_EQ(std::u16string(list[0].pszVendorDescription), u"KESTO");
  EXPECT_EQ(std::u16string(list[1].pszDeviceDescription), u"Camera");
  EXPECT_EQ(GET_STIDEVICE_TYPE(list[1].DeviceType), StiDeviceTypeDigitalCamera);
  ASSERT_EQ(sti->GetDeviceList(StiDeviceTypeScanner, 0, &count, &buffer), S_OK);
  EXPECT_EQ(count, 1u) << "by type";

  ASSERT_EQ(sti->GetDeviceInfo(u"camera 0002", &buffer), S_OK);
  EXPECT_EQ(std::u16string(static_cast<const STI_DEVICE_INFORMATIONW*>(buffer)->pszDeviceDescription), u"Camera");
  EXPECT_EQ(sti->GetDeviceInfo(u"nobody", &buffer), STI_E_NO_DEVICE);

  IStiDevice* d = nullptr;
  EXPECT_EQ(sti->CreateDevice(u"nobody", STI_DEVICE_CREATE_BOTH, &d, nullptr), STI_E_NO_DEVICE);
  EXPECT_EQ(sti->CreateDevice(u"first 0001", 0, &d, nullptr), E_INVALIDARG);
  EXPECT_EQ(sti->CreateDevice(u"first 0001", 8, &d, nullptr), E_INVALIDARG);
  EXPECT_EQ(d, nullptr);
  // A device made for its status only moves no data.
  IStiDevice* status_only = Create(u"first 0001", STI_DEVICE_CREATE_STATUS);
  ASSERT_NE(status_only, nullptr);
  BYTE record[24] = {};
  DWORD n = 0;
  EXPECT_EQ(status_only->RawReadData(record, &n, nullptr), E_INVALIDARG);
  STI_ERROR_INFOW error{};
  EXPECT_EQ(status_only->GetLastErrorInfo(&error), S_OK);
  EXPECT_EQ(error.dwGenericError, static_cast<DWORD>(E_INVALIDARG));
  STI_DEVICE_STATUS s{};
  s.dwSize = 20;
  EXPECT_EQ(status_only->GetStatus(&s), E_INVALIDARG) << "the record's size";
  s.dwSize = sizeof s;
  s.StatusMask = STI_DEVSTATUS_ONLINE_STATE;
  EXPECT_EQ(status_only->GetStatus(&s), S_OK);
  EXPECT_EQ(s.dwOnlineState, STI_ONLINESTATE_OPERATIONAL);
  status_only->Release();
}

TEST_F(StiStandIn, TheLockBetweenTwoObjectsOfOneDevice) {
  ASSERT_EQ(StiCreateInstanceW(nullptr, STI_VERSION, &sti, nullptr), S_OK);
  w32test::UseManualClock(1000, /*auto_advance=*/true);
  IStiDevice* a = Create(u"first 0001");
  IStiDevice* b = Create(u"first 0001");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->LockDevice(30000), S_OK);
  EXPECT_EQ(a->LockDevice(30000), S_OK) << "held already";
  EXPECT_EQ(b->LockDevice(2000), STI_E_LOCKED);
  EXPECT_EQ(w32test::ClockNow(), 3000u) << "waited its time-out on the platform clock";
  EXPECT_EQ(b->UnLockDevice(), STI_E_NOT_LOCKED);
  EXPECT_EQ(a->UnLockDevice(), S_OK);
  EXPECT_EQ(b->LockDevice(2000), S_OK);
  b->Release();  // its lock goes with it
  EXPECT_EQ(a->LockDevice(0), S_OK);
  a->Release();
}

// An overlapped transfer runs on in the service: the call answers at once,
// and the event tells when the driver is done, its result and bytes in the
// OVERLAPPED. While one runs that the scanner never answers, another transfer
// of the object is refused; the device reset ends it, and it has completed
// (failed, its event set) when the reset returns.
TEST_F(StiStandIn, OverlappedTransfersAndTheResetThatEndsOne) {
  std::ofstream(root + "/bus.conf") << kBus << "power_on_reset = no\nfault = 1A never\n";
  ASSERT_EQ(StiCreateInstanceW(nullptr, STI_VERSION, &sti, nullptr), S_OK);
  IStiDevice* d = Create(u"first 0001");
  ASSERT_NE(d, nullptr);
  BYTE data[36] = {};
  auto record = [&](BYTE operation, std::uint32_t length) {
    std::array<BYTE, 24> r{};
    r[0] = operation;
    const std::uint64_t address = length ? reinterpret_cast<std::uintptr_t>(data) : 0;
    std::memcpy(&r[8], &address, 8);
    std::memcpy(&r[16], &length, 4);
    return r;
  };
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(ov.hEvent, nullptr);

  auto inquiry = record(0x12, 36);
  DWORD n = 36;
  ASSERT_EQ(d->RawReadData(inquiry.data(), &n, &ov), STI_E_PENDING);
  ASSERT_EQ(WaitForSingleObject(ov.hEvent, 60000), WAIT_OBJECT_0);
  EXPECT_EQ(static_cast<HRESULT>(static_cast<DWORD>(ov.Internal)), S_OK);
  EXPECT_EQ(ov.InternalHigh, 36u) << "the bytes that arrived";

  auto mode_sense = record(0x1A, 12);
  n = 12;
  ASSERT_EQ(d->RawReadData(mode_sense.data(), &n, &ov), STI_E_PENDING);
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_TIMEOUT) << "the scanner holds the command";
  auto test_unit_ready = record(0x00, 0);
  DWORD none = 0;
  EXPECT_EQ(d->RawReadData(test_unit_ready.data(), &none, nullptr), STI_E_BUSY);
  EXPECT_EQ(d->DeviceReset(), S_OK);
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0) << "complete when the reset returns";
  EXPECT_EQ(static_cast<HRESULT>(static_cast<DWORD>(ov.Internal)), STI_E_TRANSFER);
  EXPECT_EQ(d->RawReadData(test_unit_ready.data(), &none, nullptr), S_OK) << "the device answers again";

  // The release ends one as well.
  ASSERT_EQ(d->RawReadData(mode_sense.data(), &n, &ov), STI_E_PENDING);
  d->Release();
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0);
  CloseHandle(ov.hEvent);
}

// A backend that ignores the stop: the reset waits for the transfer one
// device wait on the platform clock, says so and gives it up; the object
// answers busy while it runs on, and the release gives it up too and leaves
// the object to the transfer, which completes into what it was handed once
// the device lets go (the object goes then, not under it).
TEST_F(StiStandIn, ATransferTheBackendKeepsAfterTheStopIsGivenUp) {
  std::ofstream(root + "/bus.conf") << kBus << "power_on_reset = no\nfault = 12 stuck\n";
  w32test::SetSetting("device_wait_ms", "2000");
  ASSERT_EQ(StiCreateInstanceW(nullptr, STI_VERSION, &sti, nullptr), S_OK);
  std::shared_ptr<emusti::Service> service = emusti::OpenService(w32::HostPath(root + "/sti.conf"));
  ASSERT_TRUE(service);
  IStiDevice* d = Create(u"first 0001");
  ASSERT_NE(d, nullptr);
  BYTE data[36] = {};
  std::array<BYTE, 24> inquiry{};
  inquiry[0] = 0x12;
  const std::uint64_t address = reinterpret_cast<std::uintptr_t>(data);
  const std::uint32_t length = sizeof data;
  std::memcpy(&inquiry[8], &address, 8);
  std::memcpy(&inquiry[16], &length, 4);
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(ov.hEvent, nullptr);
  DWORD n = length;
  ASSERT_EQ(d->RawReadData(inquiry.data(), &n, &ov), STI_E_PENDING);
  service->Bus()->AwaitHeld(1);

  w32test::UseManualClock(1000, /*auto_advance=*/true);
  const std::string given_up =
      "[sti] the device (first 0001) did not end its transfer within 2000 ms of the stop; the transfer was given up\n";
  testing::internal::CaptureStderr();
  EXPECT_EQ(d->DeviceReset(), S_OK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), given_up);
  EXPECT_EQ(w32test::ClockNow(), 3000u) << "one device wait on the platform clock";
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_TIMEOUT) << "the transfer runs on";
  std::array<BYTE, 24> test_unit_ready{};
  DWORD none = 0;
  EXPECT_EQ(d->RawReadData(test_unit_ready.data(), &none, nullptr), STI_E_BUSY);

  testing::internal::CaptureStderr();
  d->Release();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), given_up);
  EXPECT_EQ(w32test::ClockNow(), 5000u);

  // The device lets go: the transfer completes into the caller's record and data.
  w32test::UseRealClock();
  EXPECT_EQ(service->Bus()->ReleaseHeld(), 1u);
  ASSERT_EQ(WaitForSingleObject(ov.hEvent, 60000), WAIT_OBJECT_0);
  EXPECT_EQ(static_cast<HRESULT>(static_cast<DWORD>(ov.Internal)), S_OK);
  EXPECT_EQ(ov.InternalHigh, 36u) << "the INQUIRY ran once released";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data) + 16, 8), "KSD-1100");
  service->Bus()->AwaitNoneHeld();
  CloseHandle(ov.hEvent);
}

}  // namespace
