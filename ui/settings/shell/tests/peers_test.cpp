// Which processes reach the program's windows: this process and the bridge
// window's, nobody else. A message such as WM_HELP carries a pointer that the
// receiving dialog reads, so a stranger's post must never reach a dialog.
// The strangers are the platform's probe fixture, a second process that owns
// windows and posts on command.
#include "shell_fixture.h"

#include "child_process.h"
#include "window_layer.h"

#include <win32/testing.h>

#include <poll.h>

#include <QWidget>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace shelltest {
namespace {

std::string Hex(HWND window) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(window)));
  return text;
}

// A probe process in this test's root; while it works on a command the
// program's queue is served as the program serves it.
class Probe {
 public:
  explicit Probe(const std::string& root)
      : child_({KFIX_PROBE, "windows"}, {"KESTO_ROOT=" + root, "KESTO_RUNTIME_DIR=" + root + "/run"}) {}
  std::string Ask(const std::string& command) {
    child_.WriteLine(command);
    for (;;) {
      pollfd p[2] = {{child_.output(), POLLIN, 0}, {w32::QueueDescriptor(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (p[1].revents & POLLIN) pump::Drain();
      if (p[0].revents & (POLLIN | POLLHUP)) return child_.ReadLine();
    }
  }
  std::string PostTo(HWND window, WPARAM first) {
    return Ask("post " + Hex(window) + " " + std::to_string(WM_USER + 1) + " " + std::to_string(first) + " 1");
  }
  HWND Make() {
    const std::string answer = Ask("make");
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoul(answer, nullptr, 16)));
  }

 private:
  w32test::Child child_;
};

// A window of the program that records the WM_USER + 1 posts it gets.
class Recorder : public WindowHost {
 public:
  Recorder() : WindowHost(&widget_) {}
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM, bool& handled) override {
    handled = message == WM_USER + 1;
    if (handled) got.push_back(static_cast<int>(wParam));
    return 0;
  }
  std::vector<int> got;

 private:
  QWidget widget_;
};

constexpr const char* kDenied = "0 5";  // FALSE, ERROR_ACCESS_DENIED
constexpr const char* kPosted = "1 0";

TEST_F(ShellTest, OnlyThisProcessAndTheBridgesReachTheProgramsWindows) {
  Probe stranger(root_), bridge(root_);
  // The fixture's bridge window is this process's: nobody else gets through.
  Recorder before;
  unsigned refused = w32test::RefusedPeerCount();
  EXPECT_EQ(stranger.PostTo(before.hwnd(), 1), kDenied);
  EXPECT_EQ(w32test::RefusedPeerCount(), refused + 1);

  // A bridge window in another process: its process reaches the windows made
  // before the watch and after it; the stranger still reaches none.
  const HWND remote = bridge.Make();
  ASSERT_NE(remote, nullptr);
  pump::WatchBridge(remote);
  Recorder after;
  EXPECT_EQ(bridge.PostTo(before.hwnd(), 2), kPosted);
  EXPECT_EQ(bridge.PostTo(after.hwnd(), 3), kPosted);
  EXPECT_EQ(stranger.PostTo(before.hwnd(), 4), kDenied);
  EXPECT_EQ(stranger.PostTo(after.hwnd(), 5), kDenied);
  EXPECT_EQ(bridge.Ask("pid").empty(), false);  // the posts have reached this process
  pump::Drain();
  EXPECT_EQ(before.got, std::vector<int>{2});
  EXPECT_EQ(after.got, std::vector<int>{3});
  EXPECT_EQ(w32test::RefusedPeerCount(), refused + 3);
  // Back to the fixture's bridge before the probes end, so their end is not
  // taken for the bridge's.
  pump::WatchBridge(bridge_);
}

}  // namespace
}  // namespace shelltest
