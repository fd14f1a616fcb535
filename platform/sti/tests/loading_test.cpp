// What the Still Image stand-in loads: a program that links it (and not the
// emulated service, as this one) has the emulated service in its process
// only once the settings choose it, and then lists its devices.

#include <gtest/gtest.h>

#include <sti/sti.h>
#include <win32/testing.h>

#include <dlfcn.h>

#include <fstream>
#include <string>

namespace {

bool EmulatedServiceLoaded() {
  void* handle = ::dlopen("libkesto_emusti.so", RTLD_NOW | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

DWORD Devices(IStillImage* sti) {
  DWORD count = 0;
  LPVOID buffer = nullptr;
  EXPECT_EQ(sti->GetDeviceList(0, 0, &count, &buffer), S_OK);
  return count;
}

TEST(LibraryLoading, TheEmulatedServiceComesWhenTheSettingsChooseIt) {
  const std::string root = w32test::UseTemporaryRoot();
  std::ofstream(root + "/bus.conf") << "[device 0:1]\nproduct = KSD-1100\n";
  std::ofstream(root + "/sti.conf") << "[service]\nbus = bus.conf\n"
                                       "[device]\nname = first 0001\nvendor = KESTO\ndescription = KSD-1100\n"
                                       "address = 0:1\n";
  IStillImage* sti = nullptr;
  for (const char* none : {"", "none"}) {
    w32test::SetSetting("sti_backend", none);
    ASSERT_EQ(StiCreateInstanceW(nullptr, STI_VERSION, &sti, nullptr), S_OK) << none;
    EXPECT_EQ(Devices(sti), 0u);
    sti->Release();
  }
  EXPECT_FALSE(EmulatedServiceLoaded()) << "a service without devices needs nothing of the emulator";

  w32test::SetSetting("sti_backend", "emulated");
  w32test::SetSetting("sti_emulator_config", root + "/sti.conf");
  ASSERT_EQ(StiCreateInstanceW(nullptr, STI_VERSION, &sti, nullptr), S_OK);
  EXPECT_TRUE(EmulatedServiceLoaded());
  EXPECT_EQ(Devices(sti), 1u);
  sti->Release();
  w32test::ResetSettings();
}

}  // namespace
