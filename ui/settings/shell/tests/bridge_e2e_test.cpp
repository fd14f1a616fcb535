// The real bridge "qor_ui.dll" loaded by path starts the real program, which
// is what every root seeded from the stage tree links at the program's place;
// the bridge's fake data source stands in for the data source. The program's
// start-up requests reach the data source through the bridge, its notice
// answers come back, and the close ends and reaps it.

#include <gtest/gtest.h>

#include "fake_ds.h"

#include <bridge/ui_api.h>
#include <protocol/ui_protocol.h>

#include <win32.h>
#include <win32/testing.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

HWND W(std::uintptr_t id) { return reinterpret_cast<HWND>(id); }

class RealBridge : public ::testing::Test {
 public:
  void SetUp() override {
    root_ = w32test::UseTemporaryRoot();
    w32test::SetSetting("language", "0x0409");
    w32test::SetSetting("ui_poll_ms", "10");
    char windows[MAX_PATH];
    ASSERT_GT(GetWindowsDirectoryA(windows, sizeof windows), 0u);  // seeds the Windows directory
    kesto_ = std::string(windows) + "/twain_32/kesto_v2";
    ui_ = kesto_ + "/ui";
    ASSERT_TRUE(fs::is_symlink(ui_ + "/qor_ui")) << "the staged program, linked by seeding";
    // A regular file in place of what seeding linked there.
    fs::remove(kesto_ + "/ktwsrc32.ds");
    fs::copy_file(FAKE_DS, kesto_ + "/ktwsrc32.ds");
    ds_ = LoadLibraryA((kesto_ + "/ktwsrc32.ds").c_str());
    ASSERT_NE(ds_, nullptr) << w32::LastLoadError();
    fake_ = reinterpret_cast<FakeDsFn>(GetProcAddress(ds_, "fakeDs"))();
    bridge_ = LoadLibraryA((ui_ + "/qor_ui.dll").c_str());
    ASSERT_NE(bridge_, nullptr) << w32::LastLoadError();
    auto get = [&](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(GetProcAddress(bridge_, name));
      ASSERT_NE(slot, nullptr) << name;
    };
    get(open_, "uifOpen");
    get(close_, "uifClose");
    get(showProgress_, "uifShowProgressDialog");
    get(setProgress_, "uifSetProgress");
    get(closeProgress_, "uifCloseProgressDialog");
    get(endOfScan_, "uifEndOfScan");
    get(openWaiting_, "uifOpenWaitingDialog");
    get(closeWaiting_, "uifCloseWaitingDialog");
    std::strcpy(record_.szVendor, "KESTO");
    std::strcpy(record_.szProduct, "KV-S1000");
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

  std::vector<std::string> Calls() {
    std::lock_guard lock(fake_->mutex);
    return fake_->calls;
  }
  // Blocks until the fake data source has seen a call of that name.
  bool WaitForCall(const std::string& name) {
    std::unique_lock lock(fake_->mutex);
    return fake_->changed.wait_for(lock, std::chrono::seconds(60), [&] {
      for (const auto& c : fake_->calls)
        if (c.rfind(name, 0) == 0) return true;
      return false;
    });
  }
  // Opens the program and waits for its start-up requests.
  HWND OpenAndStart() {
    HWND window = open_(W(0x5e0001), "/w/Profile/root.ini", &record_);
    if (window && !WaitForCall("twGetScannerInfo")) return nullptr;
    return window;
  }
  std::vector<std::string> Leftovers() {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(ui_)) {
      std::string name = e.path().filename().string();
      if (name.rfind("ui_", 0) == 0) left.push_back(name);
    }
    return left;
  }

  std::string root_, kesto_, ui_;
  HMODULE ds_ = nullptr, bridge_ = nullptr;
  FakeDs* fake_ = nullptr;
  SC_SCANNER_RECORD record_{};
  LPFN_uifOpen open_ = nullptr;
  LPFN_uifClose close_ = nullptr;
  LPFN_uifShowProgressDialog showProgress_ = nullptr;
  LPFN_uifSetProgress setProgress_ = nullptr;
  LPFN_uifCloseProgressDialog closeProgress_ = nullptr;
  LPFN_uifEndOfScan endOfScan_ = nullptr;
  LPFN_uifOpenWaitingDialog openWaiting_ = nullptr;
  LPFN_uifCloseWaitingDialog closeWaiting_ = nullptr;
};

// A close at once after the open, while the program's start-up requests
// are still on their way: the program is busy until they are served, and the
// bridge serves them between its close asks, so the program closes by itself
// long before the busy bound ends it.
TEST_F(RealBridge, ACloseDuringTheStartUpRequestsWaitsForThem) {
  w32test::SetSetting("ui_poll_ms", "10");
  w32test::SetSetting("ui_close_busy_timeout_ms", "20000");
  HWND window = open_(W(0x5e0001), "/w/Profile/root.ini", &record_);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(close_(), 0);
  EXPECT_EQ(w32test::WaitForLaunchedPrograms(), std::vector<int>{0}) << "closed by itself, not ended at the bound";
  EXPECT_EQ(Calls(), (std::vector<std::string>{"twGetVersion", "twGetScannerInfo"}));
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(RealBridge, StartUpRequestsNoticesAndClose) {
  HWND window = OpenAndStart();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(IsWindow(window));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"twGetVersion", "twGetScannerInfo"}));
  // The program opens its notice dialogs: the waiting dialogs open and close
  // (0), the progress dialog answers with its window (any but 0).
  constexpr std::intptr_t kAWindow = -1;
  struct Row {
    const char* name;
    std::function<std::intptr_t()> call;
    std::intptr_t answer;
  } rows[] = {
      {"end of scan", [&] { return endOfScan_(); }, 0},
      {"set progress", [&] { return setProgress_(500, 2); }, 0},
      {"open waiting", [&] { return openWaiting_(1, 0); }, 0},
      {"close waiting", [&] { return closeWaiting_(); }, 0},
      {"open waiting, no cancel", [&] { return openWaiting_(0, 5); }, 0},
      {"close waiting again", [&] { return closeWaiting_(); }, 0},
      {"show progress", [&] { return reinterpret_cast<std::intptr_t>(showProgress_(W(0x1234), 0x10005)); }, kAWindow},
      {"close progress", [&] { return closeProgress_(); }, 0},
  };
  for (const auto& r : rows) {
    const std::intptr_t got = r.call();
    if (r.answer == kAWindow) {
      EXPECT_NE(got, 0) << r.name;
    } else {
      EXPECT_EQ(got, r.answer) << r.name;
    }
  }
  EXPECT_EQ(close_(), 0);
  EXPECT_EQ(w32test::WaitForLaunchedPrograms(), std::vector<int>{0});
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  EXPECT_EQ(Calls(), (std::vector<std::string>{"twGetVersion", "twGetScannerInfo"})) << "nothing more asked";
}

// The bridge's other ends of the program: its window destroyed, the bridge
// unloaded. Either closes the program, which exits 0 and is reaped.
TEST_F(RealBridge, TheBridgeWindowsEndClosesTheProgram) {
  struct Row {
    const char* name;
    std::function<void(RealBridge&, HWND)> end;
  } rows[] = {
      {"window destroyed",
       [](RealBridge&, HWND window) {
         w32::HostLockHold hold;
         EXPECT_TRUE(DestroyWindow(window));
       }},
      {"bridge unloaded",
       [](RealBridge& t, HWND) {
         {
           w32::HostLockHold hold;
           EXPECT_TRUE(FreeLibrary(t.bridge_));
         }
         t.bridge_ = nullptr;
       }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    if (!bridge_) {
      bridge_ = LoadLibraryA((ui_ + "/qor_ui.dll").c_str());
      ASSERT_NE(bridge_, nullptr) << w32::LastLoadError();
      open_ = reinterpret_cast<LPFN_uifOpen>(GetProcAddress(bridge_, "uifOpen"));
      close_ = reinterpret_cast<LPFN_uifClose>(GetProcAddress(bridge_, "uifClose"));
    }
    {
      std::lock_guard lock(fake_->mutex);
      fake_->calls.clear();
    }
    HWND window = OpenAndStart();
    ASSERT_NE(window, nullptr);
    r.end(*this, window);
    EXPECT_EQ(w32test::WaitForLaunchedPrograms(), std::vector<int>{0});
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    if (bridge_) {
      EXPECT_EQ(close_(), 0) << "nothing left to close";
    }
  }
}

}  // namespace
