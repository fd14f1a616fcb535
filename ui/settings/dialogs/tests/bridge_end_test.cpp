// End to end: the real bridge ("qor_ui.dll") with the bridge's fake data
// source starts the real settings program (offscreen); the bridge's progress
// notices drive the program's progress dialog, and a press of its cancel
// button reaches the data source as one twCancelScan.

#include <gtest/gtest.h>

#include "bridge_harness.h"
#include "fake_ds.h"

#include <bridge/ui_api.h>
#include <protocol/ui_protocol.h>

#include <win32.h>
#include <win32/testing.h>

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class BridgeEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    w32test::UseTemporaryRoot();
    w32test::SetSetting("language", "0x0409");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);  // the program's display
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    kesto_ = std::string(windows) + "/twain_32/kesto_v2";
    bridgetest::LoadFakeDs(FAKE_DS, kesto_, &ds_, &fake_);
    bridgetest::LoadBridge(kesto_ + "/ui", &bridge_, &uif_);
  }
  void TearDown() override { bridgetest::Unload(bridge_, ds_); }
  int Calls(const std::string& name) { return bridgetest::CountCalls(*fake_, name); }
  // Serves this thread's queue (the bridge window's) until the data source
  // saw that many calls, or the bound passed.
  bool ServeUntilCalls(const std::string& name, int count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Calls(name) < count && std::chrono::steady_clock::now() < until) {
      pollfd p{w32::QueueDescriptor(), POLLIN, 0};
      ::poll(&p, 1, 20);
      MSG m;
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    }
    return Calls(name) >= count;
  }

  std::string kesto_;
  HMODULE ds_ = nullptr, bridge_ = nullptr;
  FakeDs* fake_ = nullptr;
  bridgetest::Uif uif_;
};

TEST_F(BridgeEnd, TheBridgesNoticesDriveTheProgressDialogAndItsCancelReachesTheDataSource) {
  SC_SCANNER_RECORD record{};
  std::strcpy(record.szVendor, "KESTO");
  std::strcpy(record.szProduct, "KSD-3300");
  ASSERT_NE(uif_.open(nullptr, bridgetest::EmptyRootProfile(kesto_).c_str(), &record), nullptr);
  HWND progress = uif_.showProgress(nullptr, 3);
  ASSERT_NE(progress, nullptr) << "the program's progress dialog";
  EXPECT_TRUE(IsWindow(progress));
  EXPECT_EQ(uif_.showProgress(nullptr, 3), nullptr) << "one open already";
  EXPECT_EQ(uif_.setProgress(453, 1), 0);
  // A press of the cancel button (the dialog's IDCANCEL command), twice.
  ASSERT_TRUE(PostMessageA(progress, WM_COMMAND, IDCANCEL, 0));
  ASSERT_TRUE(ServeUntilCalls("twCancelScan", 1));
  ASSERT_TRUE(PostMessageA(progress, WM_COMMAND, IDCANCEL, 0));
  EXPECT_EQ(uif_.setProgress(1000, 1), 0);  // a round trip: the second press was taken before it
  EXPECT_EQ(Calls("twCancelScan"), 1);
  EXPECT_EQ(uif_.closeProgress(), 0);
  EXPECT_EQ(uif_.close(), 0);
}

}  // namespace
