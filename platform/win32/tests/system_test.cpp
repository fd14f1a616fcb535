#include <unistd.h>
#include <gtest/gtest.h>

#include <win32.h>
#include <win32/testing.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class PlatformSystem : public ::testing::Test {
 protected:
  void TearDown() override {
    w32test::ResetSettings();
    w32test::UseRealClock();
  }
};

TEST_F(PlatformSystem, VersionKinds) {
  struct Case {
    const char* setting;
    DWORD major, minor, platform;
    bool high_bit;
  } cases[] = {
      {"win32s", 3, 10, VER_PLATFORM_WIN32s, true},        {"win95", 4, 0, VER_PLATFORM_WIN32_WINDOWS, true},
      {"win98", 4, 10, VER_PLATFORM_WIN32_WINDOWS, true},  {"winme", 4, 90, VER_PLATFORM_WIN32_WINDOWS, true},
      {"nt3", 3, 51, VER_PLATFORM_WIN32_NT, false},        {"nt4", 4, 0, VER_PLATFORM_WIN32_NT, false},
      {"win2000", 5, 0, VER_PLATFORM_WIN32_NT, false},     {"winxp", 5, 1, VER_PLATFORM_WIN32_NT, false},
      {"no-such-kind", 5, 1, VER_PLATFORM_WIN32_NT, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    w32test::SetSetting("version", c.setting);
    DWORD v = GetVersion();
    EXPECT_EQ(LOBYTE(v), c.major);
    EXPECT_EQ(HIBYTE(v), c.minor);
    EXPECT_EQ((v & 0x80000000u) != 0, c.high_bit);

    OSVERSIONINFO info{};
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionEx(&info));
    EXPECT_EQ(info.dwMajorVersion, c.major);
    EXPECT_EQ(info.dwMinorVersion, c.minor);
    EXPECT_EQ(info.dwPlatformId, c.platform);
  }
}

TEST_F(PlatformSystem, DefaultVersionIsNt5SoStillImageIsLive) {
  w32test::ResetSettings();
  if (std::getenv("KESTO_VERSION")) GTEST_SKIP() << "version set from the environment";
  OSVERSIONINFO info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionEx(&info));
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(info.dwMajorVersion, 5u);
}

TEST_F(PlatformSystem, VersionExChecksTheSizeField) {
  OSVERSIONINFO info{};
  info.dwOSVersionInfoSize = 20;
  SetLastError(0);
  EXPECT_FALSE(GetVersionEx(&info));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_FALSE(GetVersionEx(nullptr));
}

TEST_F(PlatformSystem, LanguageFromSettingOrLocaleName) {
  struct Case {
    const char* setting;
    LANGID expected;
  } cases[] = {
      {"0x0416", 0x0416}, {"1031", 0x0407},  {"pt_BR.UTF-8", 0x0416}, {"pt_PT", 0x0816}, {"de_CH", 0x0807},
      {"de_DE", 0x0407},  {"fr_CA", 0x0C0C}, {"ja_JP.UTF-8", 0x0411}, {"en_US", 0x0409}, {"zh_CN", 0x0804},
      {"C", 0x0409},      {"xx_YY", 0x0409},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    w32test::SetSetting("language", c.setting);
    EXPECT_EQ(GetSystemDefaultLangID(), c.expected);
  }
}

TEST_F(PlatformSystem, FoldersAnswerLengthOrNeededSize) {
  w32test::SetSetting("windows_dir", "/tmp/kesto-root/windows/");
  w32test::SetSetting("system_dir", "/tmp/kesto-root/windows/system32");
  char buf[MAX_PATH];
  const std::string win = "/tmp/kesto-root/windows";
  EXPECT_EQ(GetWindowsDirectory(buf, sizeof buf), win.size());
  EXPECT_EQ(std::string(buf), win) << "no trailing separator";

  char small[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(GetWindowsDirectory(small, sizeof small), win.size() + 1);
  EXPECT_EQ(small[0], 'x') << "a too-small buffer is left alone";

  EXPECT_EQ(GetSystemDirectory(buf, sizeof buf), std::strlen("/tmp/kesto-root/windows/system32"));
  EXPECT_STREQ(buf, "/tmp/kesto-root/windows/system32");
}

TEST_F(PlatformSystem, FoldersDefaultUnderTheRoot) {
  w32test::SetSetting("root", "/tmp/some-root");
  w32test::SetSetting("windows_dir", "");
  if (std::getenv("KESTO_WINDOWS_DIR") || std::getenv("KESTO_SYSTEM_DIR")) GTEST_SKIP();
  char buf[MAX_PATH];
  GetWindowsDirectory(buf, sizeof buf);
  EXPECT_STREQ(buf, "/tmp/some-root/windows");
  GetSystemDirectory(buf, sizeof buf);
  EXPECT_STREQ(buf, "/tmp/some-root/windows/system32");
}

TEST_F(PlatformSystem, SettingsFileIsReadWhenNothingOverridesIt) {
  char path[] = "/tmp/kesto-conf-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const char text[] = "# platform settings\nmessagebox_answer = no\n  version=win98  \n";
  ASSERT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
  close(fd);
  setenv("KESTO_PLATFORM_CONF", path, 1);
  w32test::ResetSettings();
  if (!std::getenv("KESTO_VERSION")) {
    EXPECT_EQ(w32::GetSetting("version"), "win98");
  }
  w32test::SetSetting("version", "nt4");  // a test override wins over the file
  EXPECT_EQ(w32::GetSetting("version"), "nt4");
  unsetenv("KESTO_PLATFORM_CONF");
  unlink(path);
}

TEST_F(PlatformSystem, ManualClockTicksWrapAt32Bits) {
  w32test::UseManualClock(0xFFFFFFF0ull, false);
  EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
  w32test::AdvanceClock(0x20);
  EXPECT_EQ(GetTickCount(), 0x10u);
  EXPECT_EQ(timeGetTime(), 0x10u);
  // Elapsed time across the wrap, computed the way callers do it.
  EXPECT_EQ(static_cast<DWORD>(GetTickCount() - 0xFFFFFFF0u), 0x20u);
}

TEST_F(PlatformSystem, SleepOnManualClockAdvancesWithoutWaiting) {
  w32test::UseManualClock(1000, false);
  DWORD slept = 0;
  w32test::SetSleepHook([&](DWORD ms) { slept += ms; });
  Sleep(500);
  Sleep(500);
  EXPECT_EQ(GetTickCount(), 2000u);
  EXPECT_EQ(slept, 1000u);
}

TEST_F(PlatformSystem, LocalTimeFollowsTheManualClock) {
  w32test::UseManualClock(0, false);
  SYSTEMTIME at{2026, 12, 0, 31, 23, 59, 59, 500};
  w32test::SetLocalTime(at);
  SYSTEMTIME now{};
  GetLocalTime(&now);
  EXPECT_EQ(now.wYear, 2026);
  EXPECT_EQ(now.wSecond, 59);
  EXPECT_EQ(now.wMilliseconds, 500);
  EXPECT_EQ(now.wDayOfWeek, 4);  // a Thursday
  w32test::AdvanceClock(600);
  GetLocalTime(&now);
  EXPECT_EQ(now.wYear, 2027);
  EXPECT_EQ(now.wMonth, 1);
  EXPECT_EQ(now.wDay, 1);
  EXPECT_EQ(now.wHour, 0);
  EXPECT_EQ(now.wMilliseconds, 100);
}

}  // namespace
