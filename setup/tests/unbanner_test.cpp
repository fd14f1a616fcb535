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

#include <atomic>
#include <cstdlib>
#include <map>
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
    w32test::UseTemporaryRoot();
    w32test::UseManualClock(kStart, false);
    module_ = LoadLibraryA((std::string(stage) + "/setup/unbanner.so").c_str());
    ASSERT_NE(module_, nullptr) << w32::LastLoadError();
    init_ = reinterpret_cast<UninstInitializeFn>(GetProcAddress(module_, "UninstInitialize"));
    ASSERT_NE(init_, nullptr);
  }
  void TearDown() override {
    if (banner_.joinable()) {
      w32test::AdvanceClock(2000);  // a failed case must not leave the banner waiting
      banner_.join();
    }
    if (module_) FreeLibrary(module_);
    w32test::UseRealClock();
    w32test::ResetSettings();
  }

  // Starts the banner on another thread and waits until it blocks in its
  // wait, with its window shown.
  void StartBanner() {
    banner_ = std::thread([this] {
      answer_ = init_(nullptr, 0, 0);
      returned_ = true;
    });
    w32test::AwaitWaiters(1);
  }
  void FinishBanner() {
    w32test::AdvanceClock(kStart + 2000 - w32test::ClockNow());
    banner_.join();
  }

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
  w32test::AwaitWaiters(1);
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

// No display to show the banner on: the call still takes its two seconds.
TEST_F(UnbannerTest, WithoutADisplayWaitsTwoSecondsOfThePlatformClock) {
  const std::string display = std::getenv("DISPLAY");
  struct Case {
    const char* what;
    const char* display;  // null: unset
  };
  for (const Case& c : {Case{"no DISPLAY", nullptr}, Case{"an empty DISPLAY", ""},
                        Case{"a DISPLAY that names no display", ":not-a-display"}}) {
    SCOPED_TRACE(c.what);
    if (c.display)
      ::setenv("DISPLAY", c.display, 1);
    else
      ::unsetenv("DISPLAY");
    const std::uint64_t before = w32test::ClockNow();
    EXPECT_EQ(init_(nullptr, 0, 0), 0);
    EXPECT_EQ(w32test::ClockNow(), before + 2000);
  }
  ::setenv("DISPLAY", display.c_str(), 1);
  EXPECT_TRUE(TopWindows().empty());
}

}  // namespace
