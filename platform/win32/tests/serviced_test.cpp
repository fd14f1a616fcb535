// Serviced windows: the host lock, the I/O thread, work queued under the lock
// and the close chain of a host application, with no timing anywhere: every
// wait is for a count, a flag or a thread's end.
#include <gtest/gtest.h>

#include <win32.h>
#include <win32/testing.h>

#include "child_process.h"

#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <barrier>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

namespace {

// One root and runtime folder for the whole program: the endpoint a process
// makes for its first window stays in the folder of that moment.
const std::string& Root() {
  static const std::string root = [] {
    std::string r = w32test::UseTemporaryRoot();
    std::filesystem::create_directories(r + "/run");
    return r;
  }();
  return root;
}

constexpr UINT kNumbered = WM_USER + 40;

// What the serviced window's procedure saw.
struct Seen {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<WPARAM> numbers;
  std::vector<DWORD> threads;
  bool unlocked = false;  // a message ran without the host lock

  void Await(std::size_t n) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return numbers.size() >= n; });
  }
  std::size_t Count() {
    std::lock_guard lock(mutex);
    return numbers.size();
  }
};
Seen* g_seen = nullptr;

LRESULT CALLBACK Recorder(HWND, UINT message, WPARAM wParam, LPARAM) {
  if (message != kNumbered) return 0;
  bool locked = w32::HoldsHostLock();
  std::lock_guard lock(g_seen->mutex);
  if (!locked) g_seen->unlocked = true;
  g_seen->numbers.push_back(wParam);
  g_seen->threads.push_back(GetCurrentThreadId());
  g_seen->cv.notify_all();
  return 1;
}

class Serviced : public ::testing::Test {
 protected:
  void SetUp() override {
    Root();
    g_seen = &seen_;
    window_ = w32test::CreateTestWindow(Recorder);
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(w32::ServeWindow(window_));
    EXPECT_TRUE(w32test::ServiceThreadRunning());
  }
  void TearDown() override {
    if (window_) {
      w32::HostLockHold hold;
      EXPECT_TRUE(DestroyWindow(window_));
    }
    w32test::AwaitServiceThreadEnd();
    EXPECT_FALSE(w32test::ServiceThreadRunning());
    g_seen = nullptr;
  }
  std::vector<WPARAM> Numbers(std::size_t n) {
    std::vector<WPARAM> v(n);
    std::iota(v.begin(), v.end(), WPARAM{1});
    return v;
  }
  Seen seen_;
  HWND window_ = nullptr;
};

TEST_F(Serviced, TheIoThreadDispatchesWhileTheOwnerBlocks) {
  const DWORD self = GetCurrentThreadId();
  for (WPARAM i = 1; i <= 50; ++i) ASSERT_TRUE(PostMessageA(window_, kNumbered, i, 0));
  seen_.Await(50);  // the owner thread blocks here and pumps nothing
  EXPECT_EQ(seen_.numbers, Numbers(50));
  EXPECT_FALSE(seen_.unlocked);
  for (DWORD t : seen_.threads) EXPECT_NE(t, self);
  // Its own queue holds nothing for the serviced window.
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Serviced, PostsWaitWhileAnotherThreadHoldsTheLock) {
  {
    w32::HostLockHold hold;
    for (WPARAM i = 1; i <= 3; ++i) ASSERT_TRUE(PostMessageA(window_, kNumbered, i, 0));
    w32test::AwaitHostLockWaiters(1);  // the I/O thread waits for the lock
    EXPECT_EQ(seen_.Count(), 0u);
  }
  seen_.Await(3);
  EXPECT_EQ(seen_.numbers, Numbers(3));
}

// An owner that drains under the lock races the I/O thread: each message is
// dispatched once and in order.
TEST_F(Serviced, TheOwnerDrainingAndTheIoThreadDispatchEachMessageOnceInOrder) {
  constexpr WPARAM kCount = 4000;
  std::thread poster([&] {
    for (WPARAM i = 1; i <= kCount; ++i) PostMessageA(window_, kNumbered, i, 0);
  });
  std::size_t drained = 0;
  while (seen_.Count() < kCount) {
    w32::HostLockHold hold;
    MSG m;
    for (int i = 0; i < 7 && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
      DispatchMessageA(&m);
      ++drained;
    }
  }
  poster.join();
  EXPECT_EQ(seen_.numbers, Numbers(kCount));
  EXPECT_FALSE(seen_.unlocked);
  std::printf("drained by the owner: %zu of %zu\n", drained, static_cast<std::size_t>(kCount));
}

// A send from another thread to the serviced window is served under the lock
// too, also by a holder that pumps.
TEST_F(Serviced, SendsAreServedUnderTheLock) {
  std::thread sender([&] { EXPECT_EQ(SendMessageA(window_, kNumbered, 1, 0), 1); });
  sender.join();  // the I/O thread served it
  {
    w32::HostLockHold hold;
    EXPECT_EQ(SendMessageA(window_, kNumbered, 2, 0), 1) << "a holder calls it directly";
  }
  EXPECT_EQ(seen_.numbers, Numbers(2));
  EXPECT_FALSE(seen_.unlocked);
}

// A procedure the I/O thread runs sends to a window of another thread and has
// its answer while a third thread waits for the host lock.
HWND g_plain = nullptr;
std::atomic<LRESULT> g_answer{0};
std::atomic<bool> g_asking{false};
LRESULT CALLBACK Asker(HWND, UINT message, WPARAM, LPARAM) {
  if (message != WM_USER + 5) return 0;
  g_asking = true;
  g_asking.notify_all();
  w32test::AwaitHostLockWaiters(1);
  g_answer = SendMessageA(g_plain, WM_USER + 6, 0, 0);
  return 0;
}
LRESULT CALLBACK Answerer(HWND, UINT message, WPARAM, LPARAM) { return message == WM_USER + 6 ? 42 : 0; }

TEST(ServicedSends, AReplyNeverWaitsBehindTheHostLock) {
  Root();
  std::atomic<bool> ready{false}, stop{false};
  std::thread plain([&] {
    g_plain = w32test::CreateTestWindow(Answerer);
    ready = true;
    ready.notify_all();
    MSG m;
    while (!stop) {
      if (GetMessageA(&m, nullptr, 0, 0) <= 0) break;
      DispatchMessageA(&m);
    }
    w32test::DestroyTestWindow(g_plain);
  });
  ready.wait(false);
  DWORD plain_thread = GetWindowThreadProcessId(g_plain, nullptr);
  HWND serviced = w32test::CreateTestWindow(Asker);
  ASSERT_TRUE(w32::ServeWindow(serviced));
  ASSERT_TRUE(PostMessageA(serviced, WM_USER + 5, 0, 0));
  std::thread waiter([&] {
    g_asking.wait(false);    // the procedure runs on the I/O thread
    w32::HostLockHold hold;  // waits until the procedure has its answer and returned
    EXPECT_EQ(g_answer.load(), 42);
    EXPECT_TRUE(DestroyWindow(serviced));
  });
  waiter.join();
  stop = true;
  PostThreadMessageA(plain_thread, WM_USER, 0, 0);
  plain.join();
  w32test::AwaitServiceThreadEnd();
  EXPECT_EQ(g_answer.load(), 42);
}

// The same with the I/O thread sending to another process, whose window sends
// back to the serviced window before it answers (the nested send is served by
// the waiting I/O thread), while a third thread waits for the host lock.
HWND g_peer = nullptr;
std::atomic<LRESULT> g_peer_answer{0};
std::atomic<bool> g_peer_asking{false};
LRESULT CALLBACK PeerAsker(HWND self, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_USER + 1) return static_cast<LRESULT>(wParam) + 1;  // the peer's nested send
  if (message != WM_USER + 5) return 0;
  g_peer_asking = true;
  g_peer_asking.notify_all();
  w32test::AwaitHostLockWaiters(1);
  // The peer sends WM_USER + 1 (7, 1) to self and answers that answer + 1000.
  g_peer_answer = SendMessageA(g_peer, WM_USER + 2, reinterpret_cast<WPARAM>(self), 7);
  return 0;
}

TEST(ServicedSends, AnotherProcessAnswersTheIoThreadAndSendsBackMeanwhile) {
  w32test::Child probe({KFIX_PROBE, "windows"}, {"KESTO_ROOT=" + Root(), "KESTO_RUNTIME_DIR=" + Root() + "/run"});
  ASSERT_TRUE(probe.started());
  HWND serviced = w32test::CreateTestWindow(PeerAsker);  // our endpoint exists before the probe looks
  ASSERT_TRUE(w32::ServeWindow(serviced));
  probe.WriteLine("make");
  std::string answer = probe.ReadLine();
  ASSERT_EQ(answer.find("error"), std::string::npos) << answer;
  g_peer = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoul(answer, nullptr, 16)));
  ASSERT_TRUE(PostMessageA(serviced, WM_USER + 5, 0, 0));
  std::thread waiter([&] {
    g_peer_asking.wait(false);
    w32::HostLockHold hold;  // granted once the procedure has its answer
    EXPECT_EQ(g_peer_answer.load(), 1008);
    EXPECT_TRUE(DestroyWindow(serviced));
  });
  waiter.join();
  w32test::AwaitServiceThreadEnd();
  EXPECT_EQ(g_peer_answer.load(), 1008);
  probe.CloseInput();
  EXPECT_EQ(probe.Wait(), 0);
}

// Work queued under the host lock.
struct Ran {
  std::vector<int> order;
  std::vector<DWORD> threads;
  bool locked = false;
  bool other_took_the_lock = false;
};
Ran* g_ran = nullptr;
void Record(void* n) {
  g_ran->order.push_back(static_cast<int>(reinterpret_cast<std::intptr_t>(n)));
  g_ran->threads.push_back(GetCurrentThreadId());
  if (w32::HoldsHostLock()) g_ran->locked = true;
}
void RecordAndLetAnotherThreadIn(void* n) {
  Record(n);
  std::thread other([] {
    w32::HostLockHold hold;
    g_ran->other_took_the_lock = true;
  });
  other.join();
}

TEST(HostWork, RunsAfterTheOutermostReleaseInOrderOnTheSameThread) {
  Ran ran;
  g_ran = &ran;
  const DWORD self = GetCurrentThreadId();
  EXPECT_FALSE(w32::LeaveHostLock()) << "no hold to release";
  w32::EnterHostLock();
  w32::EnterHostLock();
  w32::QueueHostWork(RecordAndLetAnotherThreadIn, reinterpret_cast<void*>(1));
  EXPECT_TRUE(w32::LeaveHostLock());
  EXPECT_TRUE(ran.order.empty()) << "the inner release runs nothing";
  EXPECT_TRUE(w32::HoldsHostLock());
  w32::QueueHostWork(Record, reinterpret_cast<void*>(2));
  w32::QueueHostWork(nullptr, nullptr);
  EXPECT_TRUE(w32::LeaveHostLock());
  EXPECT_EQ(ran.order, (std::vector<int>{1, 2}));
  EXPECT_EQ(ran.threads, (std::vector<DWORD>{self, self}));
  EXPECT_FALSE(ran.locked);
  EXPECT_TRUE(ran.other_took_the_lock);
  EXPECT_FALSE(w32::HoldsHostLock());
  // Without a hold it runs at once.
  w32::QueueHostWork(Record, reinterpret_cast<void*>(3));
  EXPECT_EQ(ran.order, (std::vector<int>{1, 2, 3}));
  g_ran = nullptr;
}

// The last serviced window destroyed and its library freed on the I/O thread,
// inside the procedure or in work it queued, while a third thread loads and
// unloads libraries: no deadlock, the library is unloaded, no thread of ours
// stays, and a new serviced window starts a new I/O thread.
TEST(CloseChain, TheLastServicedWindowGoesOnTheIoThread) {
  Root();
  Dl_info core{};
  ASSERT_TRUE(::dladdr(reinterpret_cast<void*>(&w32::ServeWindow), &core));
  for (UINT close : {WM_USER + 2, WM_USER + 3}) {
    SCOPED_TRACE(close == WM_USER + 2 ? "in the procedure" : "in queued work");
    HMODULE library = LoadLibraryA("KFixWindow.dll");
    ASSERT_NE(library, nullptr);
    auto set_module = reinterpret_cast<void (*)(HMODULE)>(GetProcAddress(library, "fixSetModule"));
    auto procedure = reinterpret_cast<WNDPROC>(GetProcAddress(library, "fixCloseProcedure"));
    ASSERT_TRUE(set_module && procedure);
    set_module(library);
    HWND window = w32test::CreateTestWindow(procedure);
    ASSERT_TRUE(w32::ServeWindow(window));

    std::atomic<bool> stop{false};
    std::barrier start(2);
    std::thread loader([&] {
      start.arrive_and_wait();
      while (!stop) {
        void* h = ::dlopen(core.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
        if (h) ::dlclose(h);
      }
    });
    start.arrive_and_wait();
    ASSERT_TRUE(PostMessageA(window, close, 0, 0));
    w32test::AwaitServiceThreadEnd();
    stop = true;
    loader.join();
    EXPECT_FALSE(w32test::ServiceThreadRunning());
    EXPECT_FALSE(IsWindow(window));

    HMODULE again = LoadLibraryA("KFixWindow.dll");
    ASSERT_NE(again, nullptr);
    auto calls = reinterpret_cast<int (*)()>(GetProcAddress(again, "fixCalls"));
    ASSERT_NE(calls, nullptr);
    EXPECT_EQ(calls(), 0) << "it was unloaded after the call: a fresh copy";
    FreeLibrary(again);
  }
  // A new serviced window, a new I/O thread.
  HWND window = w32test::CreateTestWindow(nullptr);
  ASSERT_TRUE(w32::ServeWindow(window));
  EXPECT_TRUE(w32test::ServiceThreadRunning());
  {
    w32::HostLockHold hold;
    EXPECT_TRUE(DestroyWindow(window));
  }
  w32test::AwaitServiceThreadEnd();
  EXPECT_FALSE(w32test::ServiceThreadRunning());
}

TEST(ServicedWindows, Misuse) {
  Root();
  EXPECT_FALSE(w32::ServeWindow(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(w32::ServeWindow(reinterpret_cast<HWND>(0x12345678)));
  HWND window = w32test::CreateTestWindow(nullptr);
  ASSERT_TRUE(w32::ServeWindow(window));
  EXPECT_TRUE(w32::ServeWindow(window)) << "twice is once";
  EXPECT_FALSE(DestroyWindow(window)) << "only under the host lock";
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  w32::EnterHostLock();
  EXPECT_TRUE(DestroyWindow(window));
  w32::LeaveHostLock();
  w32test::AwaitServiceThreadEnd();
}

}  // namespace
