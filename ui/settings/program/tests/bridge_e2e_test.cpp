// The real bridge "qor_ui.dll" loaded by path starts the real program, which
// is what every root seeded from the stage tree links at the program's place;
// the bridge's fake data source stands in for the data source. The program's
// start-up requests reach the data source through the bridge, its notice
// answers come back, and the close ends and reaps it.

#include <gtest/gtest.h>

#include "bridge_harness.h"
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
    bridgetest::LoadFakeDs(FAKE_DS, kesto_, &ds_, &fake_);
    rootProfile_ = bridgetest::EmptyRootProfile(kesto_);
    bridgetest::LoadBridge(ui_, &bridge_, &uif_);
    std::strcpy(record_.szVendor, "KESTO");
    std::strcpy(record_.szProduct, "KV-S1000");
  }
  void TearDown() override { bridgetest::Unload(bridge_, ds_); }

  std::vector<std::string> Calls() { return bridgetest::Calls(*fake_); }
  // Blocks until the fake data source has seen a call of that name.
  bool WaitForCall(const std::string& name) { return bridgetest::WaitForCalls(*fake_, name); }
  // Opens the program and waits for its start-up requests.
  HWND OpenAndStart() {
    HWND window = uif_.open(W(0x5e0001), rootProfile_.c_str(), &record_);
    if (window && !WaitForCall("twGetScannerInfo")) return nullptr;
    return window;
  }
  std::vector<std::string> Leftovers() { return bridgetest::Leftovers(ui_); }

  std::string root_, kesto_, ui_, rootProfile_;
  HMODULE ds_ = nullptr, bridge_ = nullptr;
  FakeDs* fake_ = nullptr;
  SC_SCANNER_RECORD record_{};
  bridgetest::Uif uif_;
};

// A close at once after the open, while the program's start-up requests
// are still on their way: the program is busy until they are served, and the
// bridge serves them between its close asks, so the program closes by itself
// long before the busy bound ends it.
TEST_F(RealBridge, ACloseDuringTheStartUpRequestsWaitsForThem) {
  w32test::SetSetting("ui_poll_ms", "10");
  w32test::SetSetting("ui_close_busy_timeout_ms", "20000");
  HWND window = uif_.open(W(0x5e0001), rootProfile_.c_str(), &record_);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(uif_.close(), 0);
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
      {"end of scan", [&] { return uif_.endOfScan(); }, 0},
      {"set progress", [&] { return uif_.setProgress(500, 2); }, 0},
      {"open waiting", [&] { return uif_.openWaiting(1, 0); }, 0},
      {"close waiting", [&] { return uif_.closeWaiting(); }, 0},
      {"open waiting, no cancel", [&] { return uif_.openWaiting(0, 5); }, 0},
      {"close waiting again", [&] { return uif_.closeWaiting(); }, 0},
      {"show progress", [&] { return reinterpret_cast<std::intptr_t>(uif_.showProgress(W(0x1234), 0x10005)); }, kAWindow},
      {"close progress", [&] { return uif_.closeProgress(); }, 0},
  };
  for (const auto& r : rows) {
    const std::intptr_t got = r.call();
    if (r.answer == kAWindow) {
      EXPECT_NE(got, 0) << r.name;
    } else {
      EXPECT_EQ(got, r.answer) << r.name;
    }
  }
  EXPECT_EQ(uif_.close(), 0);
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
      ASSERT_NO_FATAL_FAILURE(bridgetest::LoadBridge(ui_, &bridge_, &uif_));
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
      EXPECT_EQ(uif_.close(), 0) << "nothing left to close";
    }
  }
}

}  // namespace
