// Windows and messages between processes: this test and the w32probe fixture,
// which owns windows and answers commands over its pipes while it serves its
// message queue. Every wait is on a pipe, the queue or the platform clock.
#include <gtest/gtest.h>

#include <win32.h>
#include <win32/testing.h>

#include "child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One root and runtime folder for the whole program: the endpoint a process
// makes for its first window stays in the folder of that moment.
const std::string& Root() {
  static const std::string root = [] {
    std::string r = w32test::UseTemporaryRoot();
    fs::create_directories(r + "/run");
    return r;
  }();
  return root;
}

std::string Hex(HWND window) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(window)));
  return text;
}

HWND FromHex(const std::string& text) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoul(text, nullptr, 16)));
}

// The endpoint file of the process that owns the window (in our folder).
std::string EndpointOf(HWND window) {
  char name[8];
  std::snprintf(name, sizeof name, "/%04x", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(window) >> 16));
  return w32test::EndpointFolder() + name;
}

std::vector<std::string> g_got;  // what the test's windows received: "message:wParam"
LRESULT CALLBACK TestProcedure(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  g_got.push_back(std::to_string(message) + ":" + std::to_string(wParam));
  return static_cast<LRESULT>(wParam) + lParam;
}

void ServeQueue() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
}

class Probe {
 public:
  explicit Probe(std::vector<std::string> env = {})
      : child_({KFIX_PROBE, "windows"}, WithDefaults(std::move(env))) {}
  bool started() const { return child_.started(); }
  int pid() const { return child_.pid(); }

  // One command and its answer; this test serves its own queue meanwhile, so
  // the probe may send to the test's windows while it works on the command.
  std::string Ask(const std::string& command, bool serve = true) {
    child_.WriteLine(command);
    if (!serve) return child_.ReadLine();
    for (;;) {
      pollfd p[2] = {{child_.output(), POLLIN, 0}, {w32::QueueDescriptor(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (p[1].revents & POLLIN) ServeQueue();
      if (p[0].revents & (POLLIN | POLLHUP)) return child_.ReadLine();
    }
  }
  HWND Make() {
    std::string answer = Ask("make");
    EXPECT_EQ(answer.find("error"), std::string::npos) << answer;
    return answer.find("error") == std::string::npos ? FromHex(answer) : nullptr;
  }
  void Kill() {
    child_.Kill();
    child_.Wait();
  }
  int End() {
    child_.CloseInput();
    return child_.Wait();
  }

 private:
  static std::vector<std::string> WithDefaults(std::vector<std::string> env) {
    bool runtime = false;
    for (const std::string& e : env) runtime = runtime || e.rfind("KESTO_RUNTIME_DIR=", 0) == 0;
    env.push_back("KESTO_ROOT=" + Root());
    if (!runtime) env.push_back("KESTO_RUNTIME_DIR=" + Root() + "/run");
    return env;
  }
  w32test::Child child_;
};

class CrossProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    Root();
    w32test::SetSetting("runtime_dir", Root() + "/run");
    g_got.clear();
    mine_ = w32test::CreateTestWindow(TestProcedure);
    ASSERT_NE(mine_, nullptr) << GetLastError();
  }
  void TearDown() override {
    w32test::DestroyTestWindow(mine_);
    w32test::UseRealClock();
    w32test::SetSetting("msg_send_timeout_ms", "");
  }
  HWND mine_ = nullptr;
};

std::string Send(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return "send " + Hex(w) + " " + std::to_string(m) + " " + std::to_string(wp) + " " + std::to_string(lp);
}
std::string Post(HWND w, UINT m, WPARAM first, unsigned count) {
  return "post " + Hex(w) + " " + std::to_string(m) + " " + std::to_string(first) + " " + std::to_string(count);
}

// "m:first m:first+1 ..." for the log comparisons.
std::string Sequence(UINT m, unsigned first, unsigned count) {
  std::string s;
  for (unsigned i = 0; i < count; ++i) {
    if (i) s += ' ';
    s += std::to_string(m);
    s += ':';
    s += std::to_string(first + i);
  }
  return s;
}

std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& e : v) {
    if (!s.empty()) s += ' ';
    s += e;
  }
  return s;
}

TEST_F(CrossProcess, SendsAndPostsGoBothWaysInOrder) {
  Probe probe;
  ASSERT_TRUE(probe.started());
  HWND theirs = probe.Make();
  ASSERT_NE(theirs, nullptr);

  EXPECT_EQ(SendMessageA(theirs, WM_USER + 1, 40, 2), 42);
  EXPECT_EQ(probe.Ask(Send(mine_, WM_USER + 1, 5, 6)), "11 0");
  EXPECT_EQ(Joined(g_got), std::to_string(WM_USER + 1) + ":5");
  g_got.clear();

  for (unsigned i = 0; i < 200; ++i) ASSERT_TRUE(PostMessageA(theirs, WM_USER + 7, i, 0));
  EXPECT_EQ(probe.Ask("log"), std::to_string(WM_USER + 1) + ":40 " + Sequence(WM_USER + 7, 0, 200));

  EXPECT_EQ(probe.Ask(Post(mine_, WM_USER + 8, 1000, 200)), "1 0");
  ServeQueue();
  EXPECT_EQ(Joined(g_got), Sequence(WM_USER + 8, 1000, 200)) << "every post acknowledged is in the queue, in order";
  EXPECT_EQ(probe.End(), 0);
}

TEST_F(CrossProcess, ANestedSendIsServedWhileItsSenderWaits) {
  Probe probe;
  HWND theirs = probe.Make();
  // The probe's procedure sends back to our window while we wait for it.
  EXPECT_EQ(SendMessageA(theirs, WM_USER + 2, reinterpret_cast<WPARAM>(mine_), 7), 1008);
  EXPECT_EQ(Joined(g_got), std::to_string(WM_USER + 1) + ":7");
  // And the other way round: the probe waits for us while we send to it.
  EXPECT_EQ(probe.Ask(Send(mine_, WM_USER + 1, 1, 2)), "3 0");
}

TEST_F(CrossProcess, DestroyedWindowsAndEndedProcessesAnswerAtOnce) {
  Probe probe;
  HWND theirs = probe.Make();
  EXPECT_TRUE(IsWindow(theirs));
  DWORD process = 0;
  EXPECT_NE(GetWindowThreadProcessId(theirs, &process), 0u);
  EXPECT_EQ(process, static_cast<DWORD>(probe.pid()));
  EXPECT_EQ(probe.Ask("owner " + Hex(mine_)), std::to_string(::getpid()));

  ASSERT_EQ(probe.Ask("destroy " + Hex(theirs)), "1");
  EXPECT_FALSE(IsWindow(theirs));
  SetLastError(0);
  EXPECT_EQ(SendMessageA(theirs, WM_USER + 1, 1, 1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PostMessageA(theirs, WM_USER + 1, 1, 1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

  HWND second = probe.Make();
  ASSERT_TRUE(IsWindow(second));
  probe.Kill();  // no chance to remove its endpoint
  const std::string endpoint = EndpointOf(second);
  ASSERT_TRUE(fs::exists(fs::symlink_status(endpoint))) << endpoint;
  EXPECT_FALSE(IsWindow(second)) << "its process ended";
  SetLastError(0);
  EXPECT_EQ(SendMessageA(second, WM_USER + 1, 1, 1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PostMessageA(second, WM_USER + 1, 1, 1));
  EXPECT_FALSE(fs::exists(fs::symlink_status(endpoint))) << "the stale endpoint " << endpoint << " was removed";
}

// A loop that sleeps on the queue's descriptor learns that a peer ended: the
// descriptor is readable once, though no message waits, and the next
// PeekMessage takes the mark.
TEST_F(CrossProcess, TheEndOfAPeerWakesTheQueueOnce) {
  Probe probe;
  HWND theirs = probe.Make();
  ASSERT_TRUE(PostMessageA(theirs, WM_USER + 1, 1, 0));  // our connection to it
  ServeQueue();
  pollfd quiet{w32::QueueDescriptor(), POLLIN, 0};
  ASSERT_EQ(::poll(&quiet, 1, 0), 0) << "nothing waits yet";
  probe.Kill();
  pollfd woken{w32::QueueDescriptor(), POLLIN, 0};
  ASSERT_EQ(::poll(&woken, 1, -1), 1);
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) << "a wake, not a message";
  EXPECT_FALSE(IsWindow(theirs));
  pollfd after{w32::QueueDescriptor(), POLLIN, 0};
  EXPECT_EQ(::poll(&after, 1, 0), 0) << "the mark is taken";
}

// WM_USER + 1 with 2 and 2 to a probe's window until it answers (the sum),
// at most 5 s: a peer that let a request pass its bound is refused at once
// until its answer has come.
LRESULT SendUntilAnswered(HWND theirs, LRESULT sum) {
  LRESULT answer = 0;
  for (int i = 0; i < 500 && answer != sum; ++i) {
    answer = SendMessageA(theirs, WM_USER + 1, 2, 2);
    if (answer != sum) {
      pollfd none{-1, 0, 0};
      ::poll(&none, 1, 10);
    }
  }
  return answer;
}

TEST_F(CrossProcess, ASendToAPeerThatNeverAnswersEndsWithTheBound) {
  Probe probe;
  HWND theirs = probe.Make();
  ASSERT_EQ(probe.Ask("block"), "blocked");
  w32test::SetSetting("msg_send_timeout_ms", "5000");
  w32test::UseManualClock(1000, false);
  LRESULT answer = -1;
  DWORD error = 0;
  std::thread sender([&] {
    answer = SendMessageA(theirs, WM_USER + 1, 1, 1);
    error = GetLastError();
  });
  w32test::AwaitWaiters(1);
  w32test::AdvanceClock(4999);
  w32test::AdvanceClock(1);
  sender.join();
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(error, ERROR_TIMEOUT);
  EXPECT_EQ(w32test::ClockNow(), 6000u);
  EXPECT_EQ(probe.Ask("unblock"), "served");  // its late answer is dropped
  // Refused at once until its answers are read, then served again.
  EXPECT_EQ(SendUntilAnswered(theirs, 4), 4) << "the connection still serves";
}

// A stopped process (SIGSTOP) answers nothing, not even from its service
// thread: the first look at its window waits the bound, and from then on its
// window still counts as a window while sends and queries to it fail at once
// with ERROR_TIMEOUT, until it runs again and answers. Posts to it are kept
// for it, at once: the first 64 arrive, in order, once it runs again; those
// past them fail with ERROR_TIMEOUT and never come.
TEST_F(CrossProcess, AStoppedPeerCostsOneBoundUntilItAnswersAgain) {
  Probe probe;
  HWND theirs = probe.Make();
  ASSERT_NE(theirs, nullptr);
  constexpr int kBoundMs = 500;
  w32test::SetSetting("msg_send_timeout_ms", std::to_string(kBoundMs));
  ASSERT_EQ(::kill(probe.pid(), SIGSTOP), 0);
  // Stopped once the kernel tells its parent so: every thread of it stopped.
  siginfo_t info{};
  int waited = 0;
  do {
    waited = ::waitid(P_PID, static_cast<id_t>(probe.pid()), &info, WSTOPPED);
  } while (waited < 0 && errno == EINTR);
  ASSERT_EQ(waited, 0) << std::strerror(errno);
  ASSERT_EQ(info.si_code, CLD_STOPPED);
  EXPECT_TRUE(IsWindow(theirs)) << "its process lives; it does not answer";
  // Each call below fails or keeps its post at once; one that waited for
  // the process would have waited a whole bound.
  const auto after = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(IsWindow(theirs));
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(SendMessageA(theirs, WM_USER + 1, 1, 1), 0);
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    EXPECT_TRUE(PostMessageA(theirs, WM_USER + 7, static_cast<WPARAM>(i), 0)) << "kept for it";
  }
  for (int i = 20; i < 100; ++i) {
    SCOPED_TRACE(i);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(PostMessageA(theirs, WM_USER + 7, static_cast<WPARAM>(i), 0), i < 64 ? TRUE : FALSE);
    if (i >= 64) {
      EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - after, std::chrono::milliseconds(kBoundMs))
      << "a look, send or post after the first waited for the stopped process";
  ASSERT_EQ(::kill(probe.pid(), SIGCONT), 0);
  // Its answer to the question the platform asked comes once it runs.
  EXPECT_EQ(SendUntilAnswered(theirs, 4), 4) << "answered again once it runs";
  // The posts kept came before that send on the same connection: they wait
  // in its queue.
  ASSERT_EQ(probe.Ask("unblock"), "served");
  const std::string log = probe.Ask("log");
  std::istringstream entries(log);
  std::vector<std::string> posts;
  for (std::string e; entries >> e;)
    if (e.rfind(std::to_string(WM_USER + 7) + ":", 0) == 0) posts.push_back(e);
  std::istringstream expected(Sequence(WM_USER + 7, 0, 64));
  EXPECT_EQ(posts, (std::vector<std::string>{std::istream_iterator<std::string>(expected), {}}))
      << "the posts kept came once it ran, in order, and no others: " << log;
  EXPECT_EQ(log.find(std::to_string(WM_USER + 1) + ":1"), std::string::npos)
      << "a send refused at once came later: " << log;
}

TEST_F(CrossProcess, AReplyDoesNotWaitBehindQueuedPosts) {
  Probe probe;
  HWND theirs = probe.Make();
  ASSERT_EQ(probe.Ask("block"), "blocked");
  for (unsigned i = 0; i < 2000; ++i) ASSERT_TRUE(PostMessageA(theirs, WM_USER + 7, i, 0));
  LRESULT answer = 0;
  std::thread sender([&] { answer = SendMessageA(theirs, WM_USER + 1, 30, 3); });
  ASSERT_EQ(probe.Ask("awaitsend"), "waiting");
  ASSERT_EQ(probe.Ask("unblock"), "served");
  sender.join();
  EXPECT_EQ(answer, 33);
  EXPECT_EQ(probe.Ask("log"), std::to_string(WM_USER + 1) + ":30 " + Sequence(WM_USER + 7, 0, 2000))
      << "the send was served before every post";
}

TEST_F(CrossProcess, QuitAndFiltersOverPostsFromAnotherProcess) {
  HWND other = w32test::CreateTestWindow(TestProcedure);
  Probe probe;
  const HWND threadOnly = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));
  // Not serving our queue while the probe posts: the posts stay queued.
  ASSERT_EQ(probe.Ask(Post(mine_, WM_USER + 5, 1, 1), false), "1 0");
  ASSERT_EQ(probe.Ask(Post(other, WM_USER + 6, 2, 1), false), "1 0");
  ASSERT_EQ(probe.Ask(Post(mine_, WM_TIMER, 3, 1), false), "1 0");
  ASSERT_EQ(probe.Ask(Post(other, WM_QUIT, 4, 1), false), "1 0");
  struct Case {
    HWND filter;
    UINT first, last;
    bool found;
    UINT message;
    WPARAM wParam;
  } cases[] = {
      {nullptr, 0, 0, true, WM_USER + 5, 1},
      {other, 0, 0, true, WM_USER + 6, 2},
      {threadOnly, 0, 0, false, 0, 0},  // posts of other processes always name a window
      {nullptr, WM_TIMER, WM_TIMER, true, WM_TIMER, 3},
      {mine_, WM_USER + 6, WM_USER + 6, false, 0, 0},
      {nullptr, WM_QUIT, WM_QUIT, true, WM_QUIT, 4},
      {nullptr, WM_USER + 7, WM_USER + 9, false, 0, 0},
  };
  for (const Case& c : cases) {
    MSG m{};
    EXPECT_EQ(PeekMessageA(&m, c.filter, c.first, c.last, PM_NOREMOVE), c.found ? TRUE : FALSE) << c.first;
    if (c.found) {
      EXPECT_EQ(m.message, c.message);
      EXPECT_EQ(m.wParam, c.wParam);
    }
  }
  std::vector<UINT> seen;
  MSG m;
  BOOL got;
  while ((got = GetMessageA(&m, nullptr, 0, 0)) > 0) seen.push_back(m.message);
  EXPECT_EQ(got, FALSE) << "a posted WM_QUIT ends the loop";
  EXPECT_EQ(m.hwnd, other);
  EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 5, WM_USER + 6, WM_TIMER}));
  w32test::DestroyTestWindow(other);
}

TEST_F(CrossProcess, IdsAreUniqueAcrossProcessesAndStaleOnesStayDead) {
  Probe a, b;
  std::vector<HWND> ids = {mine_, a.Make(), a.Make(), b.Make(), b.Make()};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ASSERT_NE(ids[i], nullptr);
    EXPECT_EQ(FromHex(Hex(ids[i])), ids[i]);
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(ids[i], ids[j]);
  }
  auto process_of = [](HWND w) { return reinterpret_cast<std::uintptr_t>(w) >> 16; };
  EXPECT_EQ(process_of(ids[1]), process_of(ids[2]));
  EXPECT_NE(process_of(ids[1]), process_of(ids[3]));
  EXPECT_NE(process_of(ids[0]), process_of(ids[1]));
  EXPECT_EQ(b.Ask("iswindow " + Hex(ids[1])), "1") << "one probe sees the other's window";

  ASSERT_EQ(a.Ask("destroy " + Hex(ids[2])), "1");
  EXPECT_EQ(a.Ask("churn " + Hex(ids[2]) + " 70000"), "0") << "never handed out again";
  EXPECT_FALSE(IsWindow(ids[2]));
  EXPECT_EQ(b.Ask("iswindow " + Hex(ids[2])), "0");
  EXPECT_TRUE(IsWindow(ids[1]));
  HWND after = a.Make();
  EXPECT_NE(process_of(after), process_of(ids[1])) << "past 65535 windows a process takes a new number";
  EXPECT_TRUE(IsWindow(after));
}

TEST_F(CrossProcess, RestrictedWindowsRefuseEveryOtherProcess) {
  Probe child, stranger;
  // Ours takes messages only from our child.
  ASSERT_TRUE(w32::RestrictWindow(mine_, static_cast<DWORD>(child.pid())));
  unsigned refused = w32test::RefusedPeerCount();
  EXPECT_EQ(stranger.Ask(Post(mine_, WM_USER + 1, 1, 1)), "0 5");
  EXPECT_EQ(stranger.Ask(Send(mine_, WM_USER + 1, 1, 1)), "0 5");
  EXPECT_EQ(w32test::RefusedPeerCount(), refused + 2);
  EXPECT_EQ(child.Ask(Post(mine_, WM_USER + 1, 2, 1)), "1 0");
  EXPECT_EQ(child.Ask(Send(mine_, WM_USER + 1, 3, 1)), "4 0");
  ServeQueue();
  EXPECT_EQ(Joined(g_got), std::to_string(WM_USER + 1) + ":2 " + std::to_string(WM_USER + 1) + ":3")
      << "only the child's";

  // The child's takes messages only from its parent, this test.
  HWND theirs = child.Make();
  ASSERT_EQ(child.Ask("restrict " + Hex(theirs) + " parent"), "1");
  EXPECT_EQ(stranger.Ask(Post(theirs, WM_USER + 1, 1, 1)), "0 5");
  EXPECT_EQ(stranger.Ask(Send(theirs, WM_USER + 1, 1, 1)), "0 5");
  EXPECT_EQ(stranger.Ask("iswindow " + Hex(theirs)), "1") << "asking whether it lives is no message";
  EXPECT_EQ(child.Ask("refused"), "2");
  EXPECT_EQ(SendMessageA(theirs, WM_USER + 1, 5, 5), 10);
  EXPECT_TRUE(PostMessageA(theirs, WM_USER + 9, 0, 0));
  EXPECT_EQ(child.Ask("log"), std::to_string(WM_USER + 1) + ":5 " + std::to_string(WM_USER + 9) + ":0");
}

TEST_F(CrossProcess, ShowAndFocusReachAnotherProcessAsNotices) {
  Probe probe;
  HWND theirs = probe.Make();
  EXPECT_FALSE(ShowWindow(theirs, static_cast<int>(SW_SHOW)));
  EXPECT_EQ(SetFocus(theirs), nullptr);
  EXPECT_EQ(probe.Ask("log"), std::to_string(WM_SHOWWINDOW) + ":1 " + std::to_string(WM_SETFOCUS) + ":0")
      << "applied by the owner: WM_SHOWWINDOW, then WM_SETFOCUS";
  // A minimise of the shown window reaches it as its size state.
  EXPECT_TRUE(ShowWindow(theirs, static_cast<int>(SW_MINIMIZE)) == FALSE);
  EXPECT_EQ(probe.Ask("log"), std::to_string(WM_SIZE) + ":" + std::to_string(SIZE_MINIMIZED));
  EXPECT_EQ(SetParent(mine_, theirs), GetDesktopWindow()) << "a parent in another process";
  EXPECT_EQ(GetParent(mine_), theirs);
  EXPECT_FALSE(SetWindowPos(theirs, nullptr, 0, 0, 1, 1, SWP_NOZORDER));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// The runtime folder must be a folder of ours alone; a probe pointed at a bad
// one makes no window.
TEST_F(CrossProcess, ARuntimeFolderOfTheWrongKindIsRefused) {
  const std::string key = fs::path(w32test::EndpointFolder()).filename().string();
  ASSERT_EQ(key.rfind("kesto-", 0), 0u) << w32test::EndpointFolder();
  struct Case {
    const char* name;
    void (*make)(const std::string& base, const std::string& folder);
  } cases[] = {
      {"open to others", [](const std::string&, const std::string& folder) {
         fs::create_directories(folder);
         ::chmod(folder.c_str(), 0755);
       }},
      {"a link", [](const std::string& base, const std::string& folder) {
         fs::create_directories(base + "/real");
         ::chmod((base + "/real").c_str(), 0700);
         fs::create_directory_symlink(base + "/real", folder);
       }},
      {"a file", [](const std::string&, const std::string& folder) { std::fclose(std::fopen(folder.c_str(), "w")); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string base = Root() + "/bad" + std::to_string(n++);
    fs::create_directories(base);
    c.make(base, base + "/" + key);
    Probe probe({"KESTO_RUNTIME_DIR=" + base});
    EXPECT_EQ(probe.Ask("make"), "error 5");
  }
  // Another owner: only root can make one.
  std::string base = Root() + "/bad-owner";
  fs::create_directories(base + "/" + key);
  ::chmod((base + "/" + key).c_str(), 0700);
  if (::chown((base + "/" + key).c_str(), 65534, 65534) != 0) {
    GTEST_SKIP() << "no other owner can be given here (not root, or no other uid in this namespace)";
  }
  Probe probe({"KESTO_RUNTIME_DIR=" + base});
  EXPECT_EQ(probe.Ask("make"), "error 5");
}

// Endpoints whose paths would not fit a socket address go into a folder
// under /tmp with a name no one can foresee, recorded in the runtime folder;
// the folder goes once its last process has ended. A folder planted at the
// name a predictable fallback would take (open to others, or another user's)
// blocks nothing.
TEST_F(CrossProcess, AnEndpointPathTooLongForASocketFallsBackToAFolderOfItsOwnUnderTmp) {
  std::string base = Root() + "/" + std::string(100, 'l');
  fs::create_directories(base);
  fs::permissions(base, fs::perms::owner_all);  // a runtime folder is the user's alone
  // The name kesto-<uid>-<hash> of the runtime folder, as another user
  // would plant it under /tmp.
  const std::string key = fs::path(w32test::EndpointFolder()).filename().string();
  const std::string planted = "/tmp/" + key;
  std::error_code ec;
  fs::remove_all(planted, ec);
  ASSERT_EQ(::mkdir(planted.c_str(), 0777), 0);
  ::chmod(planted.c_str(), 0777);
  if (::geteuid() == 0) (void)!::chown(planted.c_str(), 65534, 65534);
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } cleanup{planted};

  std::string folder;
  {
    Probe a({"KESTO_RUNTIME_DIR=" + base}), b({"KESTO_RUNTIME_DIR=" + base});
    HWND theirs = a.Make();
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(b.Ask("iswindow " + Hex(theirs)), "1");
    EXPECT_EQ(b.Ask(Send(theirs, WM_USER + 1, 2, 3)), "5 0");
    ASSERT_NE(b.Make(), nullptr);
    const std::string record = base + "/" + key + "/short-folder";
    std::ifstream(record) >> folder;
    ASSERT_EQ(folder.rfind("/tmp/kesto-", 0), 0u) << folder;
    EXPECT_NE(folder, planted);
    struct stat st;
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(a.End(), 0);
    EXPECT_TRUE(fs::exists(folder)) << "the other process still listens there";
    EXPECT_EQ(b.End(), 0);
    EXPECT_FALSE(fs::exists(folder)) << "removed with the last endpoint";
    EXPECT_FALSE(fs::exists(record));
  }
  EXPECT_TRUE(fs::is_empty(planted)) << "the planted folder was not used";
}

// A process of another user reaches our endpoint only through a link that
// root made; its connection is refused (root only: otherwise skipped).
TEST_F(CrossProcess, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  // A folder the other user can reach (our root folder is ours alone).
  std::string open = (fs::temp_directory_path() / "kesto-peer-XXXXXX").string();
  ASSERT_NE(::mkdtemp(open.data()), nullptr);
  ::chmod(open.c_str(), 0755);
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } cleanup{open};
  ASSERT_EQ(::link(EndpointOf(mine_).c_str(), (open + "/ep").c_str()), 0);
  ::chmod((open + "/ep").c_str(), 0777);  // connecting needs write access to the socket
  unsigned refused = w32test::RefusedPeerCount();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(77);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/ep", open.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
    char c;
    ::_exit(::recv(fd, &c, 1, 0) == 0 ? 0 : 4);  // closed on us
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no other uid in this namespace";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(w32test::RefusedPeerCount(), refused + 1) << "its connection was refused";

  // The other way: a listener of another user, made to look like the
  // endpoint of a process number, is refused by the one who connects.
  ::chmod(open.c_str(), 0777);
  sockaddr_un listen_at{};
  listen_at.sun_family = AF_UNIX;
  std::snprintf(listen_at.sun_path, sizeof listen_at.sun_path, "%s/listener", open.c_str());
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(77);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&listen_at), sizeof listen_at) != 0 || ::listen(fd, 4) != 0) ::_exit(3);
    ::fchmod(fd, 0777);
    char c = 'r';
    if (::write(ready[1], &c, 1) != 1) ::_exit(4);
    while (::read(hold[0], &c, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::chmod(listen_at.sun_path, 0777);
  HWND fake = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0xfffe0001u));
  ASSERT_EQ(::link(listen_at.sun_path, EndpointOf(fake).c_str()), 0);
  refused = w32test::RefusedPeerCount();
  EXPECT_FALSE(IsWindow(fake));
  EXPECT_EQ(SendMessageA(fake, WM_USER + 1, 1, 1), 0);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(w32test::RefusedPeerCount(), refused + 2);
  ::unlink(EndpointOf(fake).c_str());
  ::close(hold[1]);
  ::close(ready[0]);
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Datagrams as another process of the user could send them: only whole,
// well-formed records addressed to our windows get anywhere.
TEST_F(CrossProcess, MalformedAndMisaddressedRecordsAreDropped) {
  struct Record {
    std::uint32_t mark = 0x314D574Bu;
    std::uint16_t version = 1;
    std::uint16_t kind = 1;  // a post
    std::uint32_t window = 0;
    std::uint32_t message = WM_USER + 3;
    std::uint64_t wparam = 7;
    std::int64_t lparam = 0;
    std::uint64_t token = 1;
    std::int64_t result = 0;
    std::uint32_t status = 0;
    std::uint32_t thread = 0;
  };
  static_assert(sizeof(Record) == 56);
  const auto ours = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(mine_));
  Record good;
  good.window = ours;
  struct Case {
    const char* name;
    Record record;
    std::size_t size;
    bool outgoing;
  } cases[] = {
      {"short", good, 55, false},
      {"long", good, 57, false},
      {"empty", good, 0, false},
      {"another mark", [&] { Record r = good; r.mark ^= 1; return r; }(), 56, false},
      {"another version", [&] { Record r = good; r.version = 2; return r; }(), 56, false},
      {"unknown kind", [&] { Record r = good; r.kind = 9; return r; }(), 56, false},
      {"kind 0", [&] { Record r = good; r.kind = 0; return r; }(), 56, false},
      {"another process's window", [&] { Record r = good; r.window = ours + 0x10000u; return r; }(), 56, false},
      {"a request on our own connection", good, 56, true},
      {"an answer nobody waits for", [&] { Record r = good; r.kind = 4; r.token = 999999; return r; }(), 56, true},
      {"an answer on a connection we did not make", [&] { Record r = good; r.kind = 5; return r; }(), 56, false},
  };
  std::vector<unsigned char> bytes(64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned dropped = w32test::DroppedRecordCount();
    std::memcpy(bytes.data(), &c.record, sizeof c.record);
    w32test::FeedDatagram(bytes.data(), c.size, c.outgoing);
    EXPECT_EQ(w32test::DroppedRecordCount(), dropped + 1);
    MSG m;
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) << "nothing reached the queue";
  }
  unsigned dropped = w32test::DroppedRecordCount();
  w32test::FeedDatagram(&good, sizeof good, false);
  EXPECT_EQ(w32test::DroppedRecordCount(), dropped);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) << "the well-formed one arrives";
  EXPECT_EQ(m.hwnd, mine_);
  EXPECT_EQ(m.message, WM_USER + 3u);
  EXPECT_EQ(m.wParam, 7u);
}

TEST(WindowProcedures, AProcedureThatFreesItsOwnLibraryReturnsSafely) {
  HMODULE library = LoadLibraryA("KFixWindow.dll");
  ASSERT_NE(library, nullptr);
  auto set_module = reinterpret_cast<void (*)(HMODULE)>(GetProcAddress(library, "fixSetModule"));
  auto procedure = reinterpret_cast<WNDPROC>(GetProcAddress(library, "fixProcedure"));
  ASSERT_TRUE(set_module && procedure);
  set_module(library);
  HWND window = w32test::CreateTestWindow(procedure);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(SendMessageA(window, WM_USER + 1, 0, 0), 9);  // frees the library inside
  w32test::DestroyTestWindow(window);
  HMODULE again = LoadLibraryA("KFixWindow.dll");
  ASSERT_NE(again, nullptr);
  auto calls = reinterpret_cast<int (*)()>(GetProcAddress(again, "fixCalls"));
  ASSERT_NE(calls, nullptr);
  EXPECT_EQ(calls(), 0) << "it was unloaded once the procedure returned: a fresh copy";
  FreeLibrary(again);
}

}  // namespace
