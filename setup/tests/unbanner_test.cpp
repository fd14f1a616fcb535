// The uninstall banner, loaded by path into this process (so the banner and
// the test share the platform's manual clock), each case under a private X
// server (tools/xvfb-exec). The window is measured with xwininfo and
// captured with xwd; netpbm reads the capture and the banner's picture file.
#include "child_process.h"
#include "x_tools.h"
#include "setup/exports.h"

#include "win32/library.h"
#include "win32/testing.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint64_t kStart = 50'000;

// A binary PPM (P6, maxval 255), as ppmtoppm writes it.
struct Picture {
  int width = 0;
  int height = 0;
  std::string rgb;
};

Picture ReadPpm(const std::string& bytes) {
  Picture p;
  std::istringstream in(bytes);
  std::string magic;
  int maxval = 0;
  in >> magic >> p.width >> p.height >> maxval;
  in.get();  // the one whitespace before the samples
  if (magic != "P6" || maxval != 255 || !in) return {};
  p.rgb = bytes.substr(static_cast<std::size_t>(in.tellg()));
  if (p.rgb.size() != static_cast<std::size_t>(p.width) * p.height * 3) return {};
  return p;
}

using xtools::Pipeline;

// "Name: value" lines of xwininfo.
std::map<std::string, std::string> WindowInfo(const std::string& which) {
  return xtools::InfoLines(Pipeline("exec xwininfo $1", {which}));
}

// The ids of the root window's children.
std::vector<std::string> TopWindows() {
  std::vector<std::string> ids;
  std::istringstream in(Pipeline("exec xwininfo -root -children"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    if (words >> first && first.rfind("0x", 0) == 0) ids.push_back(first);
  }
  return ids;
}

class UnbannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under tools/xvfb-exec";
    const char* stage = std::getenv("KESTO_STAGE");
    ASSERT_NE(stage, nullptr);
    root_ = w32test::UseTemporaryRoot();
    w32test::UseManualClock(kStart, false);
    module_ = LoadLibraryA((std::string(stage) + "/setup/unbanner.so").c_str());
    ASSERT_NE(module_, nullptr) << w32::LastLoadError();
    init_ = reinterpret_cast<UninstInitializeFn>(GetProcAddress(module_, "UninstInitialize"));
    ASSERT_NE(init_, nullptr);
  }
  void TearDown() override {
    if (banner_.joinable()) {
      w32test::AdvanceClock(2250);  // a failed case must not leave the banner waiting
      banner_.join();
    }
    if (module_) FreeLibrary(module_);
    w32test::UseRealClock();
    w32test::ResetSettings();
  }

  // Starts the banner on another thread and waits until it blocks in its
  // wait, with its window shown: the call and the banner's own thread wait on
  // the platform clock (just the call, when the display holds the banner up).
  void StartBanner(int waiters = 2) {
    banner_ = std::thread([this] {
      answer_ = init_(nullptr, 0, 0);
      returned_ = true;
    });
    w32test::AwaitWaiters(waiters);
  }
  void FinishBanner() {
    w32test::AdvanceClock(kStart + 2000 - w32test::ClockNow());
    banner_.join();
  }

  std::string root_;
  HMODULE module_ = nullptr;
  UninstInitializeFn init_ = nullptr;
  std::thread banner_;
  std::atomic<bool> returned_{false};
  std::atomic<LONG> answer_{-1};
};

TEST_F(UnbannerTest, ShowsThePictureInAnOverrideRedirectWindowCentredOnTheScreen) {
  StartBanner();
  std::vector<std::string> windows = TopWindows();
  ASSERT_EQ(windows.size(), 1u);
  std::map<std::string, std::string> root = WindowInfo("-root");
  std::map<std::string, std::string> w = WindowInfo("-id " + windows[0]);
  EXPECT_EQ(w["Map State"], "IsViewable");
  EXPECT_EQ(w["Override Redirect State"], "yes");
  EXPECT_EQ(w["Width"], "468");
  EXPECT_EQ(w["Height"], "230");
  EXPECT_EQ(w["Absolute upper-left X"], std::to_string((std::stoi(root["Width"]) - 468) / 2));
  EXPECT_EQ(w["Absolute upper-left Y"], std::to_string((std::stoi(root["Height"]) - 230) / 2));

  Picture shown = ReadPpm(Pipeline("xwd -silent -id $1 | xwdtopnm 2>/dev/null | ppmtoppm", {windows[0]}));
  Picture expected = ReadPpm(Pipeline("bmptopnm $1 2>/dev/null | ppmtoppm", {KESTO_BANNER_BMP}));
  ASSERT_EQ(expected.width, 468);
  ASSERT_EQ(expected.height, 230);
  ASSERT_EQ(shown.width, expected.width);
  ASSERT_EQ(shown.height, expected.height);
  std::size_t differing = 0;
  std::optional<std::size_t> first;
  for (std::size_t i = 0; i < expected.rgb.size(); i += 3)
    if (shown.rgb.compare(i, 3, expected.rgb, i, 3) != 0) {
      ++differing;
      if (!first) first = i / 3;
    }
  EXPECT_EQ(differing, 0u) << "first at x " << (first ? *first % 468 : 0) << ", y " << (first ? *first / 468 : 0);

  FinishBanner();
  EXPECT_EQ(answer_, 0);
}

TEST_F(UnbannerTest, ReturnsAfterTwoSecondsOfThePlatformClockWithTheWindowGone) {
  StartBanner();
  w32test::AdvanceClock(1999);
  w32test::AwaitWaiters(2);
  EXPECT_FALSE(returned_);
  EXPECT_EQ(TopWindows().size(), 1u) << "still shown at 1,999 ms";
  EXPECT_FALSE(returned_);

  w32test::AdvanceClock(1);
  banner_.join();
  EXPECT_TRUE(returned_);
  EXPECT_EQ(answer_, 0);
  EXPECT_EQ(w32test::ClockNow(), kStart + 2000);
  EXPECT_TRUE(TopWindows().empty()) << "the banner's window is destroyed";
}

// A private X server of the test's own (beside the one the case runs under),
// so it can be killed while the banner shows: Xvfb picks its display number
// (-displayfd) and takes only clients with its cookie (-auth; the same file,
// one entry for any display, is the clients' XAUTHORITY).
class OwnServer {
 public:
  explicit OwnServer(const std::string& folder) : auth_(folder + "/server.auth") {
    std::string cookie(16, '\0');
    std::FILE* random = std::fopen("/dev/urandom", "rb");
    if (!random || std::fread(cookie.data(), 1, cookie.size(), random) != cookie.size()) ADD_FAILURE();
    if (random) std::fclose(random);
    auto field = [](const std::string& v) {
      return std::string{static_cast<char>(v.size() >> 8), static_cast<char>(v.size() & 0xFF)} + v;
    };
    const std::string entry = std::string("\xFF\xFF", 2) + field("") + field("") + field("MIT-MAGIC-COOKIE-1") +
                              field(cookie);  // family "any display"
    std::FILE* f = std::fopen(auth_.c_str(), "wb");
    if (!f || std::fwrite(entry.data(), 1, entry.size(), f) != entry.size()) ADD_FAILURE() << auth_;
    if (f) std::fclose(f);
    server_ = std::make_unique<w32test::Child>(std::vector<std::string>{
        "/bin/sh", "-c", "exec Xvfb -displayfd 1 -screen 0 640x480x24 -nolisten tcp -noreset -auth \"$1\" 2>/dev/null",
        "sh", auth_});
    const std::string number = server_->ReadLine();
    if (number.empty()) ADD_FAILURE() << "Xvfb did not start";
    display_ = ":" + number;
  }
  const std::string& display() const { return display_; }
  const std::string& auth() const { return auth_; }
  void Kill() {
    server_->Kill();
    server_->Wait();
  }

 private:
  std::string auth_;
  std::string display_;
  std::unique_ptr<w32test::Child> server_;
};

// A loopback TCP port (of the display number DISPLAY "127.0.0.1:N" names,
// port 6000 + N) that refuses connections (bound, not listening) or takes
// them into its backlog and never answers (listening, never accepting).
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0 || (listening && ::listen(fd_, 4) != 0))
      ADD_FAILURE() << "loopback socket: " << std::strerror(errno);
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackPort() { ::close(fd_); }  // a waiting connection is reset
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;
  std::string display() const { return "127.0.0.1:" + std::to_string(port_ - 6000); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The process's Xlib I/O-error handler, as a host that uses Xlib itself
// would set it: it must not be called for the banner's connection, and it
// must be in place again after the banner.
std::atomic<int> host_io_errors{0};
int HostIOError(Display*) {
  ++host_io_errors;
  return 0;
}
using SetIOErrorHandlerFn = XIOErrorHandler (*)(XIOErrorHandler);
SetIOErrorHandlerFn XlibSetIOErrorHandler() {
  void* lib = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  return lib ? reinterpret_cast<SetIOErrorHandlerFn>(::dlsym(lib, "XSetIOErrorHandler")) : nullptr;
}

// Whatever the display does, the call answers 0 after its two seconds and
// the process lives on: with no display it waits exactly 2,000 ms of the
// platform clock; a display that holds the connection costs at most 250 ms
// more; a server that dies under the banner ends neither the call nor the
// process (Xlib's default I/O-error handling would exit).
TEST_F(UnbannerTest, AnswersAfterItsTimeWhateverTheDisplayDoes) {
  const std::string display = std::getenv("DISPLAY");
  // The case's own server's cookie (tools/xvfb-exec), put back after each case.
  const char* ownAuth = std::getenv("XAUTHORITY");
  const std::string authority = ownAuth ? ownAuth : "";
  auto restoreAuthority = [&] {
    if (authority.empty())
      ::unsetenv("XAUTHORITY");
    else
      ::setenv("XAUTHORITY", authority.c_str(), 1);
  };
  const std::string folder = root_;
  SetIOErrorHandlerFn setIOErrorHandler = XlibSetIOErrorHandler();
  ASSERT_NE(setIOErrorHandler, nullptr);
  enum class Run {
    kRefused,  // nothing to show on: the call only waits
    kHeld,     // the connection never answers: the call gives up on it
    kShown,    // the banner shows, and the server is killed under it
  };
  struct Case {
    const char* what;
    std::function<std::optional<std::string>()> display;  // nullopt: DISPLAY unset
    Run run;
    std::uint64_t takes;
  };
  std::unique_ptr<LoopbackPort> port;
  std::unique_ptr<OwnServer> server;
  const std::vector<Case> cases = {
      {"no DISPLAY", [] { return std::nullopt; }, Run::kRefused, 2000},
      {"an empty DISPLAY", [] { return std::string(); }, Run::kRefused, 2000},
      {"a garbage name", [] { return std::string(":not-a-display"); }, Run::kRefused, 2000},
      {"another garbage name", [] { return std::string("::\x7f:99.x"); }, Run::kRefused, 2000},
      {"no server at the address",
       [&] {
         port = std::make_unique<LoopbackPort>(false);
         return port->display();
       },
       Run::kRefused, 2000},
      {"a socket that takes the connection and never answers",
       [&] {
         port = std::make_unique<LoopbackPort>(true);
         return port->display();
       },
       Run::kHeld, 2250},
      {"a server killed while the banner shows",
       [&] {
         server = std::make_unique<OwnServer>(folder);
         ::setenv("XAUTHORITY", server->auth().c_str(), 1);
         return server->display();
       },
       Run::kShown, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<std::string> name = c.display();
    if (HasFatalFailure()) return;
    if (name)
      ::setenv("DISPLAY", name->c_str(), 1);
    else
      ::unsetenv("DISPLAY");
    host_io_errors = 0;
    setIOErrorHandler(HostIOError);
    const std::uint64_t before = w32test::ClockNow();
    returned_ = false;
    if (c.run == Run::kRefused) {
      EXPECT_EQ(init_(nullptr, 0, 0), 0);
    } else {
      StartBanner(c.run == Run::kShown ? 2 : 1);
      if (c.run == Run::kShown) {
        ASSERT_EQ(TopWindows().size(), 1u) << "the banner shows on the test's own server";
        server->Kill();
      }
      EXPECT_FALSE(returned_);
      if (c.run == Run::kShown) {
        // The banner's thread sees the lost server in its own time and then
        // waits again for the rest of its time, reckoned from the clock: the
        // clock moves on only while both the call and the banner wait, so no
        // step falls between the banner reading the clock and its new wait.
        for (std::uint64_t step = 0; step < c.takes; ++step) {
          w32test::AwaitWaiters(2);
          w32test::AdvanceClock(1);
        }
      } else {
        w32test::AdvanceClock(c.takes);
      }
      banner_.join();
      EXPECT_EQ(answer_, 0);
    }
    EXPECT_EQ(w32test::ClockNow(), before + c.takes);
    EXPECT_EQ(host_io_errors, 0);
    EXPECT_EQ(setIOErrorHandler(nullptr), &HostIOError) << "the host's handler is back";
    port.reset();
    server.reset();
    restoreAuthority();
  }
  ::setenv("DISPLAY", display.c_str(), 1);
  EXPECT_TRUE(TopWindows().empty());
}

}  // namespace
