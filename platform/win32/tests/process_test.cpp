// Command lines and WinExec, with a fixture program that writes down its
// arguments, environment and inherited files.
#include <gtest/gtest.h>

#include <win32.h>
#include <win32/testing.h>

#include "fs_helpers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using w32test::Exists;
using w32test::Slurp;
using V = std::vector<std::string>;

TEST(CommandLine, SplitsByTheOriginalRules) {
  struct Case {
    const char* line;
    V args;
  } cases[] = {
      {"prog a b", {"prog", "a", "b"}},
      {"  prog   a\tb  ", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\x.exe\" a", {"C:\\Program Files\\x.exe", "a"}},
      {"C:\\dir\\prog.exe x", {"C:\\dir\\prog.exe", "x"}},  // the program takes "\" literally
      {"prog \"a b\" c", {"prog", "a b", "c"}},
      {"prog a\\\\b", {"prog", "a\\\\b"}},          // backslashes before no quote
      {"prog a\\\"b", {"prog", "a\"b"}},            // odd: a literal quote
      {"prog a\\\\\"b c\"", {"prog", "a\\b c"}},    // even: half of them, the quote delimits
      {"prog \"\" x", {"prog", "", "x"}},
      {"prog a\"b c\"d", {"prog", "ab cd"}},
      {"/w/ui/qor_ui /w/Profile/Root.ini 1a2b 0 Kesto", {"/w/ui/qor_ui", "/w/Profile/Root.ini", "1a2b", "0", "Kesto"}},
      {"", {}},
      {"   ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(w32::SplitCommandLine(c.line), c.args) << c.line;
}

class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = w32test::UseTemporaryRoot();
    ui_ = root_ + "/windows/twain_32/kesto_v2/ui";
    std::filesystem::create_directories(ui_);
    std::filesystem::copy_file(KFIX_ARGV, ui_ + "/qor_ui");
    w32test::PutFile(root_ + "/windows/twain_32/kesto_v2/type.ini", "[Type]\n");
  }
  void TearDown() override {
    w32test::WaitForLaunchedPrograms();
    w32test::ResetSettings();
  }

  // What the fixture program wrote: its NUL-ended records.
  V Records(const std::string& file) {
    V r;
    std::string all = Slurp(file), cur;
    for (char c : all) {
      if (c) {
        cur += c;
      } else {
        r.push_back(cur);
        cur.clear();
      }
    }
    return r;
  }
  V Arguments(const std::string& file) {
    V a;
    for (const auto& r : Records(file))
      if (r.rfind("KESTO_ROOT=", 0) == 0) break;
      else a.push_back(r);
    return a;
  }

  std::string root_, ui_;
};

TEST_F(Launch, StartsTheBuiltProgramWithItsArguments) {
  const std::string w = root_ + "\\windows\\TWAIN_32\\KESTO_V2\\UI\\";
  const std::string out = root_ + "/out";
  struct Case {
    std::string line;
    V args;  // after argv[0]
  } cases[] = {
      {w + "QOR_UI.EXE " + out + "1 a \"b c\" 1f 0 Kesto", {out + "1", "a", "b c", "1f", "0", "Kesto"}},
      {"\"" + w + "qor_ui.exe\" " + out + "2 x", {out + "2", "x"}},
      {w + "qor_ui " + out + "3", {out + "3"}},  // no extension: a program all the same
      {w + "qor_ui.exe " + out + "4 $(touch " + root_ + "/shell) ; | `x` *", {out + "4", "$(touch", root_ + "/shell)", ";", "|", "`x`", "*"}},
  };
  for (const auto& c : cases) EXPECT_GT(WinExec(c.line.c_str(), SW_SHOWNORMAL), 31u) << c.line;
  // Given one by one, every argument arrives whole, whatever it holds.
  const V vectors[] = {
      {w + "qor_ui.exe", out + "5", "/home/John Smith/my \"root\".ini", "a\\ b\\\"", "", "  "},
      {"\"" + w + "qor_ui.exe\"", out + "6"},  // quotes are part of the name: none such
      {w + "qor_ui.exe " + out + "7"},           // nor is a blank split off
  };
  EXPECT_EQ(w32::LaunchProgramArguments(vectors[0], SW_SHOWNORMAL, nullptr), 33u);
  EXPECT_EQ(w32::LaunchProgramArguments(vectors[1], SW_SHOWNORMAL, nullptr), UINT{ERROR_PATH_NOT_FOUND});
  EXPECT_EQ(w32::LaunchProgramArguments(vectors[2], SW_SHOWNORMAL, nullptr), UINT{ERROR_PATH_NOT_FOUND});
  EXPECT_EQ(w32::LaunchProgramArguments({}, SW_SHOWNORMAL, nullptr), UINT{ERROR_FILE_NOT_FOUND});
  EXPECT_EQ(w32test::WaitForLaunchedPrograms(), (std::vector<int>{0, 0, 0, 0, 0}));
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    V args = Arguments(out + std::to_string(++n));
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args[0], ui_ + "/qor_ui");
    EXPECT_EQ(V(args.begin() + 1, args.end()), c.args);
  }
  V args = Arguments(out + "5");
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args[0], ui_ + "/qor_ui");
  EXPECT_EQ(V(args.begin() + 1, args.end()), V(vectors[0].begin() + 1, vectors[0].end()));
  EXPECT_FALSE(Exists(root_ + "/shell")) << "no shell saw the line";
}

TEST_F(Launch, MissingAndUnfitPrograms) {
  const std::string w = root_ + "\\windows\\twain_32\\kesto_v2\\";
  struct Case {
    std::string line;
    UINT answer;
  } cases[] = {
      {w + "ui\\missing.exe a", ERROR_FILE_NOT_FOUND},
      {w + "nofolder\\qor_ui.exe", ERROR_PATH_NOT_FOUND},
      {w + "type.ini", ERROR_BAD_FORMAT},  // a file, but no program
      {w + "ui", ERROR_BAD_FORMAT},         // a folder
      {"missing-bare.exe", ERROR_FILE_NOT_FOUND},
      {"", ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) EXPECT_EQ(WinExec(c.line.c_str(), SW_SHOW), c.answer) << c.line;
  EXPECT_EQ(WinExec(nullptr, SW_SHOW), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(w32test::WaitForLaunchedPrograms().empty());
}

TEST_F(Launch, UnquotedNamesWithBlanksAndBareNames) {
  const std::string spaced = root_ + "/Program Files/Kesto";
  std::filesystem::create_directories(spaced);
  std::filesystem::copy_file(KFIX_ARGV, spaced + "/setup");
  std::filesystem::create_directories(root_ + "/windows/system32");
  std::filesystem::copy_file(KFIX_ARGV, root_ + "/windows/system32/kfixargv");
  const std::string out = root_ + "/out";
  EXPECT_GT(WinExec((spaced + "/SETUP.exe " + out + "1 z").c_str(), SW_SHOW), 31u);
  EXPECT_GT(WinExec(("KFixArgv.exe " + out + "2").c_str(), SW_SHOW), 31u);  // in the system folder
  EXPECT_EQ(w32test::WaitForLaunchedPrograms(), (std::vector<int>{0, 0}));
  EXPECT_EQ(Arguments(out + "1"), (V{spaced + "/setup", out + "1", "z"}));
  EXPECT_EQ(Arguments(out + "2"), (V{root_ + "/windows/system32/kfixargv", out + "2"}));
}

TEST_F(Launch, TheProgramSeesTheSameSettingsAndNoOpenFiles) {
  // Files, a mapping and a search open in this process stay here.
  const std::string held = root_ + "/held.bin";
  HANDLE f = CreateFileA(held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD n;
  WriteFile(f, "x", 1, &n, nullptr);
  HANDLE m = CreateFileMappingA(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
  HANDLE marker = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 1, "$$tw32$$");
  WIN32_FIND_DATAA d;
  HANDLE s = FindFirstFileA((root_ + "\\*").c_str(), &d);
  std::FILE* c = w32::HostFopen(held, "rb");
  ASSERT_NE(c, nullptr);
  int leaked = ::open(held.c_str(), O_RDONLY);  // the host's own, without close-on-exec
  ASSERT_GE(leaked, 0);

  const std::string out = root_ + "/out";
  EXPECT_GT(WinExec((ui_ + "/qor_ui.exe " + out).c_str(), SW_SHOW), 31u);
  EXPECT_EQ(w32test::WaitForLaunchedPrograms(), std::vector<int>{0});
  V records = Records(out);
  EXPECT_NE(std::find(records.begin(), records.end(), "KESTO_ROOT=" + root_), records.end());
  for (const auto& r : records) {
    if (r.rfind("fd:", 0) != 0) continue;
    EXPECT_EQ(r.find(root_), std::string::npos) << r;
    EXPECT_EQ(r.find("kesto-"), std::string::npos) << r;  // shared memory objects
  }
  ::close(leaked);
  std::fclose(c);
  FindClose(s);
  CloseHandle(marker);
  CloseHandle(m);
  CloseHandle(f);
}

std::atomic<int> g_child_signals{0};
void count_child_signal(int) { ++g_child_signals; }  // a host handler that reaps nothing

// The handle becomes readable at the end. A host handler of SIGCHLD (another
// child's end, or this one's) interrupts the wait: it is waited for again.
bool Ended(const w32::LaunchedProgram& p) {
  pollfd fd{p.handle, POLLIN, 0};
  int r = 0;
  do {
    r = ::poll(&fd, 1, -1);
  } while (r < 0 && errno == EINTR);
  return r == 1;
}

// No zombie of the program is left. A host that ignores SIGCHLD has the
// system reap its children, a moment after the end shows: waiting for the
// child then returns once it is gone, with nothing to reap.
bool Gone(pid_t pid, bool system_reaps) {
  if (system_reaps) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) == -1 && errno == ECHILD && ::kill(pid, 0) == -1;
  }
  return ::kill(pid, 0) == -1;
}

// The host's SIGCHLD disposition changes nothing: the end shows through the
// handle, only our program is reaped, no zombie stays, and another child of
// the host is left for the host.
TEST_F(Launch, TheHandleShowsTheEndWhateverTheHostDoesWithSigchld) {
  enum class Host { defaults, ignores, handles };
  struct sigaction before {};
  ::sigaction(SIGCHLD, nullptr, &before);
  for (Host host : {Host::defaults, Host::ignores, Host::handles}) {
    SCOPED_TRACE(static_cast<int>(host));
    struct sigaction sa {};
    sa.sa_handler = host == Host::ignores ? SIG_IGN : host == Host::handles ? count_child_signal : SIG_DFL;
    ::sigaction(SIGCHLD, &sa, nullptr);
    g_child_signals = 0;

    pid_t other = ::fork();  // the host's own child, ended before ours
    if (other == 0) ::_exit(7);
    ASSERT_GT(other, 0);

    // A program that ends by itself, and one that waits on a pipe until it is
    // terminated through its handle.
    const std::string out = root_ + "/out";
    const std::string fifo = root_ + "/fifo";
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    w32::LaunchedProgram done, held;
    ASSERT_EQ(w32::LaunchProgram((ui_ + "/qor_ui.exe " + out).c_str(), SW_SHOW, &done), 33u);
    ASSERT_EQ(w32::LaunchProgram((ui_ + "/qor_ui.exe " + fifo).c_str(), SW_SHOW, &held), 33u);
    ASSERT_GE(done.handle, 0);
    ASSERT_GT(held.pid, 0);
    EXPECT_TRUE(Ended(done));
    EXPECT_FALSE(w32::ProgramRunning(done));
    EXPECT_TRUE(Gone(done.pid, host == Host::ignores)) << "reaped, no zombie";
    EXPECT_TRUE(w32::ProgramRunning(held));
    EXPECT_TRUE(w32::TerminateProgram(held));
    EXPECT_TRUE(Ended(held));
    EXPECT_FALSE(w32::ProgramRunning(held));
    EXPECT_TRUE(Gone(held.pid, host == Host::ignores)) << "reaped, no zombie";
    EXPECT_TRUE(w32::TerminateProgram(held)) << "an ended program";
    if (host != Host::ignores) {
      int status = 0;  // still there for the host to reap
      EXPECT_EQ(::waitpid(other, &status, 0), other);
      EXPECT_EQ(WEXITSTATUS(status), 7);
    }
    w32::CloseProgram(&done);
    w32::CloseProgram(&held);
    EXPECT_EQ(done.handle, -1);
  }
  ::sigaction(SIGCHLD, &before, nullptr);
}

TEST_F(Launch, AFailedLaunchHandsBackNoHandle) {
  w32::LaunchedProgram p{5, 5};
  EXPECT_EQ(w32::LaunchProgram((ui_ + "\\missing.exe").c_str(), SW_SHOW, &p), UINT{ERROR_FILE_NOT_FOUND});
  EXPECT_EQ(p.handle, -1);
  EXPECT_EQ(p.pid, 0);
  EXPECT_FALSE(w32::ProgramRunning(p));
  EXPECT_FALSE(w32::TerminateProgram(p));
  w32::CloseProgram(&p);
}

}  // namespace
