// End to end: the real bridge ("qor_ui.dll") with the bridge's fake data
// source starts the real settings program (offscreen); the bridge's progress
// notices drive the program's progress dialog, and a press of its cancel
// button reaches the data source as one twCancelScan.

#include <gtest/gtest.h>

#include "fake_ds.h"

#include <bridge/ui_api.h>
#include <protocol/ui_protocol.h>

#include <win32.h>
#include <win32/testing.h>

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

class BridgeEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    w32test::UseTemporaryRoot();
    w32test::SetSetting("language", "0x0409");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);  // the program's display
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    kesto_ = std::string(windows) + "/twain_32/kesto_v2";
    fs::remove(kesto_ + "/ktwsrc32.ds");
    fs::copy_file(FAKE_DS, kesto_ + "/ktwsrc32.ds");
    ds_ = LoadLibraryA((kesto_ + "/ktwsrc32.ds").c_str());
    ASSERT_NE(ds_, nullptr) << w32::LastLoadError();
    fake_ = reinterpret_cast<FakeDsFn>(GetProcAddress(ds_, "fakeDs"))();
    bridge_ = LoadLibraryA((kesto_ + "/ui/qor_ui.dll").c_str());
    ASSERT_NE(bridge_, nullptr) << w32::LastLoadError();
    open_ = reinterpret_cast<LPFN_uifOpen>(GetProcAddress(bridge_, "uifOpen"));
    close_ = reinterpret_cast<LPFN_uifClose>(GetProcAddress(bridge_, "uifClose"));
    show_ = reinterpret_cast<LPFN_uifShowProgressDialog>(GetProcAddress(bridge_, "uifShowProgressDialog"));
    set_ = reinterpret_cast<LPFN_uifSetProgress>(GetProcAddress(bridge_, "uifSetProgress"));
    end_ = reinterpret_cast<LPFN_uifCloseProgressDialog>(GetProcAddress(bridge_, "uifCloseProgressDialog"));
    ASSERT_TRUE(open_ && close_ && show_ && set_ && end_);
  }
  void TearDown() override {
    if (bridge_) {
      w32::HostLockHold hold;
      FreeLibrary(bridge_);
    }
    if (ds_) FreeLibrary(ds_);
    w32test::WaitForLaunchedPrograms();
    w32test::ResetSettings();
  }
  int Calls(const std::string& name) {
    std::lock_guard lock(fake_->mutex);
    int n = 0;
    for (const auto& c : fake_->calls) n += c.rfind(name, 0) == 0;
    return n;
  }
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
  LPFN_uifOpen open_ = nullptr;
  LPFN_uifClose close_ = nullptr;
  LPFN_uifShowProgressDialog show_ = nullptr;
  LPFN_uifSetProgress set_ = nullptr;
  LPFN_uifCloseProgressDialog end_ = nullptr;
};

TEST_F(BridgeEnd, TheBridgesNoticesDriveTheProgressDialogAndItsCancelReachesTheDataSource) {
  SC_SCANNER_RECORD record{};
  std::strcpy(record.szVendor, "KESTO");
  std::strcpy(record.szProduct, "KSD-3300");
  ASSERT_NE(open_(nullptr, "/w/Profile/root.ini", &record), nullptr);
  HWND progress = show_(nullptr, 3);
  ASSERT_NE(progress, nullptr) << "the program's progress dialog";
  EXPECT_TRUE(IsWindow(progress));
  EXPECT_EQ(show_(nullptr, 3), nullptr) << "one open already";
  EXPECT_EQ(set_(453, 1), 0);
  // A press of the cancel button (the dialog's IDCANCEL command), twice.
  ASSERT_TRUE(PostMessageA(progress, WM_COMMAND, IDCANCEL, 0));
  ASSERT_TRUE(ServeUntilCalls("twCancelScan", 1));
  ASSERT_TRUE(PostMessageA(progress, WM_COMMAND, IDCANCEL, 0));
  EXPECT_EQ(set_(1000, 1), 0);  // a round trip: the second press was taken before it
  EXPECT_EQ(Calls("twCancelScan"), 1);
  EXPECT_EQ(end_(), 0);
  EXPECT_EQ(close_(), 0);
}

}  // namespace
