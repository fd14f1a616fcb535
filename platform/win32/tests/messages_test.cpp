/*
 * Drives the calling thread's message queue, window procedures, show and focus commands and
 * dialogs, then the existence test of OpenFile. A queue outlives the test that used it, so the
 * Messages fixture empties it on both sides of each test. Procedures are plain functions that can
 * capture nothing, so they record what reaches them in namespace-level logs, which tests clear
 * around their use. Where a send or post must cross threads, a test starts a worker and uses
 * promises, joins or w32test::AwaitWaiters to fix the order of events. OpenFileTest needs no queue
 * and works on files under a temporary root.
 */
#include <gtest/gtest.h>

#include <win32.h>
#include <win32/testing.h>

#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Empties the calling thread's queue, quit mark included.
void Drain() {
  MSG m;
  // A peek does not wait, so the loop ends at the first empty answer. On the way it also serves
  // sends that other threads have waiting.
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
}

// Tests of this fixture share one thread and so one queue: a message or quit mark left behind
// would be the first thing the next test reads.
class Messages : public ::testing::Test {
 protected:
  void SetUp() override { Drain(); }
  // Runs after a failed ASSERT as well, when a test has stopped with messages still queued.
  void TearDown() override { Drain(); }
};

TEST_F(Messages, PostedMessagesComeOutInOrderAndTheQuitMarkLast) {
  const DWORD self = GetCurrentThreadId();
  ASSERT_TRUE(PostThreadMessageA(self, WM_USER + 1, 10, 20));
  ASSERT_TRUE(PostThreadMessageA(self, WM_USER + 2, 11, 21));
  // Posted before the third message on purpose: if the quit mark simply kept its place in the
  // queue, the loop below would end after two messages.
  PostQuitMessage(7);
  ASSERT_TRUE(PostMessageA(nullptr, WM_USER + 3, 12, 22)) << "window 0: a thread message to the caller";

  MSG m{};
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_USER + 1u) << "peeking leaves the message in place";
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_USER + 1u);

  std::vector<UINT> seen;
  BOOL got;
  while ((got = GetMessageA(&m, nullptr, 0, 0)) != 0) {
    // GetMessageA answers -1 on an error, which is also nonzero; without this check the loop would
    // spin on a failing call.
    ASSERT_EQ(got, TRUE);
    EXPECT_EQ(m.hwnd, nullptr);
    seen.push_back(m.message);
  }
  EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 3})) << "the quit mark waits for them";
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 7u);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) << "GetMessage took the quit mark";
}

TEST_F(Messages, FiltersByWindowAndRange) {
  HWND window = w32test::CreateTestWindow(nullptr);
  ASSERT_TRUE(IsWindow(window));
  ASSERT_TRUE(PostMessageA(window, WM_USER + 5, 0, 0));
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 6, 0, 0));
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_TIMER, 0, 0));
  // As a filter, the window value -1 selects the messages posted to the thread, those whose hwnd
  // is null.
  const HWND threadOnly = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));

  // The rows only peek, so each one sees the same three messages. A range of 0 to 0 means no range
  // at all; otherwise both ends are included, as the row with WM_TIMER at both ends shows.
  struct Case {
    HWND filter;
    UINT first, last;
    bool found;
    UINT message;
  } cases[] = {
      {nullptr, 0, 0, true, WM_USER + 5},     // everything: the oldest
      {window, 0, 0, true, WM_USER + 5},      // that window's only
      {threadOnly, 0, 0, true, WM_USER + 6},  // thread messages only
      {nullptr, WM_USER + 6, WM_USER + 9, true, WM_USER + 6},
      {nullptr, WM_TIMER, WM_TIMER, true, WM_TIMER},
      {window, WM_USER + 6, WM_USER + 6, false, 0},
      {nullptr, WM_USER + 7, WM_USER + 9, false, 0},
  };
  for (const Case& c : cases) {
    MSG m{};
    EXPECT_EQ(PeekMessageA(&m, c.filter, c.first, c.last, PM_NOREMOVE), c.found ? TRUE : FALSE)
        << c.first << ".." << c.last;
    if (c.found) {
      EXPECT_EQ(m.message, c.message);
    }
  }
  MSG m{};
  // The oldest message belongs to the window, so this removal has to skip it and leave it in place
  // for the next peek. The WM_TIMER message stays queued until TearDown.
  ASSERT_TRUE(PeekMessageA(&m, threadOnly, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 6u) << "removing from the middle";
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 5u);
  EXPECT_EQ(m.hwnd, window);
  EXPECT_TRUE(w32test::DestroyTestWindow(window));
  EXPECT_FALSE(IsWindow(window));
}

TEST_F(Messages, BadWindowsAndArguments) {
  HWND bogus = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x7777));
  MSG m{};
  SetLastError(0);
  EXPECT_FALSE(PeekMessageA(&m, bogus, 0, 0, PM_REMOVE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  // The answer must be -1 and not 0, because a message loop reads 0 as the quit mark.
  EXPECT_EQ(GetMessageA(&m, bogus, 0, 0), -1);
  EXPECT_EQ(GetMessageA(nullptr, nullptr, 0, 0), -1);
  EXPECT_FALSE(PeekMessageA(nullptr, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PostMessageA(bogus, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PostMessageA(GetDesktopWindow(), WM_USER, 0, 0)) << "nobody takes the desktop's messages";
  EXPECT_EQ(DispatchMessageA(nullptr), 0);

  EXPECT_TRUE(IsWindow(GetDesktopWindow()));
  EXPECT_FALSE(IsWindow(nullptr));
  EXPECT_FALSE(IsWindow(bogus));
  EXPECT_EQ(GetActiveWindow(), nullptr);
  EXPECT_FALSE(IsDialogMessageA(GetDesktopWindow(), &m));
  EXPECT_FALSE(TranslateMessage(&m));
}

std::vector<std::string> g_calls;
// The nonzero answer tells a dispatch that reached this procedure from one that found none to
// call, which gives 0.
LRESULT CALLBACK Recorder(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  g_calls.push_back(std::to_string(message) + ":" + std::to_string(wParam) + ":" + std::to_string(lParam));
  return 0x55;
}

TEST_F(Messages, DispatchCallsTheWindowProcedure) {
  g_calls.clear();
  HWND window = w32test::CreateTestWindow(Recorder);
  HWND silent = w32test::CreateTestWindow(nullptr);
  ASSERT_TRUE(PostMessageA(window, WM_USER + 1, 3, -4));
  ASSERT_TRUE(PostMessageA(silent, WM_USER + 2, 0, 0));
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 3, 0, 0));
  std::vector<LRESULT> answers;
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) answers.push_back(DispatchMessageA(&m));
  // In posting order: Recorder's answer, then 0 for the window without a procedure, then 0 for the
  // thread message, which has no window.
  EXPECT_EQ(answers, (std::vector<LRESULT>{0x55, 0, 0}));
  // WM_USER is 1024, so the one recorded call reads "1025:3:-4"; the negative lParam arrives with
  // its sign.
  EXPECT_EQ(g_calls, (std::vector<std::string>{std::to_string(WM_USER + 1) + ":3:-4"}));
  w32test::DestroyTestWindow(window);
  w32test::DestroyTestWindow(silent);
}

TEST_F(Messages, ThreadsHaveQueuesOfTheirOwn) {
  std::promise<DWORD> ready;
  MSG received{};
  BOOL answer = 0;
  std::thread worker([&] {
    MSG m;
    PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
    // The id is handed over only once the peek has made the queue, so the post from the main
    // thread cannot come too early.
    ready.set_value(GetCurrentThreadId());
    answer = GetMessageA(&received, nullptr, 0, 0);  // waits for the post
  });
  DWORD id = ready.get_future().get();
  EXPECT_NE(id, GetCurrentThreadId());
  ASSERT_TRUE(PostThreadMessageA(id, WM_USER + 9, 1, 2));
  // The join has to precede the checks: the worker writes answer and received without a lock.
  worker.join();
  EXPECT_EQ(answer, TRUE);
  EXPECT_EQ(received.message, WM_USER + 9u);
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) << "the post went to the worker only";
  SetLastError(0);
  // The worker has been joined, so its id no longer names a thread with a queue.
  EXPECT_FALSE(PostThreadMessageA(id, WM_USER, 0, 0)) << "the queue went with its thread";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

// The zero timeout makes this a look at the present state, not a wait. Testing revents keeps a
// descriptor that reports only an error or hang-up from counting as readable.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// A window whose procedure records what it gets and answers wParam + lParam.
struct Log {
  // Logger runs on the thread that owns the window, so two threads may add entries in the same
  // test.
  std::mutex mutex;
  std::vector<UINT> messages;
  // Runs parallel to messages: threads[i] is the thread on which messages[i] was handled. Add and
  // Take change both under the lock to keep them in step.
  std::vector<DWORD> threads;
  void Add(UINT m) {
    std::lock_guard lock(mutex);
    messages.push_back(m);
    threads.push_back(GetCurrentThreadId());
  }
  // Hands over the recorded messages and leaves the log empty, so each call covers just what came
  // since the one before. Tests also call it for the emptying alone.
  std::vector<UINT> Take() {
    std::lock_guard lock(mutex);
    std::vector<UINT> out;
    out.swap(messages);
    threads.clear();
    return out;
  }
};
Log g_log;
HWND g_other = nullptr;  // SendInside sends to it
LRESULT CALLBACK Logger(HWND self, UINT message, WPARAM wParam, LPARAM lParam) {
  // Recorded before anything else is done, so a message comes ahead of those its own handling
  // causes.
  g_log.Add(message);
  // The extra 1 shows that the answer passed through both procedures: with 5 and 6 the inner send
  // gives 11 and the outer one 12. g_other must be set before this message is sent.
  if (message == WM_USER + 20) return SendMessageA(g_other, WM_USER + 21, wParam, lParam) + 1;
  if (message == WM_USER + 30) DestroyWindow(self);
  return static_cast<LRESULT>(wParam) + lParam;
}

TEST_F(Messages, WindowIdsAreNonZero32BitAndPrintWithHex) {
  std::vector<HWND> made;
  for (int i = 0; i < 3; ++i) made.push_back(w32test::CreateTestWindow(nullptr));
  for (HWND w : made) {
    auto id = reinterpret_cast<std::uintptr_t>(w);
    EXPECT_NE(id, 0u);
    EXPECT_LE(id, 0xFFFFFFFFu);
    char text[16];
    // Prints the id and reads it back as a 32-bit number, which gives the same window only if no
    // higher bits were in use. Eight digits and the terminator fit in text.
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(id));
    unsigned back = 0;
    ASSERT_EQ(std::sscanf(text, "%x", &back), 1);
    EXPECT_EQ(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(back)), w);
    EXPECT_NE(w, GetDesktopWindow());
  }
  EXPECT_NE(made[0], made[1]);
  for (HWND w : made) w32test::DestroyTestWindow(w);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(GetDesktopWindow()), 0x00010010u);
}

TEST_F(Messages, ASendFromAnotherThreadIsServedByTheOwnersGetMessageBeforeItsPosts) {
  g_log.Take();
  HWND window = w32test::CreateTestWindow(Logger);
  // Posted before the send starts, so the post is the older of the two and its coming out second
  // is a matter of priority, not age.
  ASSERT_TRUE(PostMessageA(window, WM_USER + 1, 0, 0));
  LRESULT answer = 0;
  DWORD sender = 0;
  std::thread worker([&] {
    sender = GetCurrentThreadId();
    answer = SendMessageA(window, WM_USER + 2, 40, 2);
  });
  w32test::AwaitWaiters(1);  // the send is queued and its sender waits
  MSG m;
  // Logger runs inside this call to answer the send; only then does the call return with the post.
  ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.message, WM_USER + 1u) << "GetMessage served the send, then gave the post";
  worker.join();
  EXPECT_EQ(answer, 42);
  {
    std::lock_guard lock(g_log.mutex);
    ASSERT_EQ(g_log.messages, (std::vector<UINT>{WM_USER + 2}));
    // The index is valid because the ASSERT above has established exactly one entry.
    EXPECT_EQ(g_log.threads[0], GetCurrentThreadId()) << "on the owner's thread, not the sender's";
    EXPECT_NE(sender, GetCurrentThreadId());
  }
  // The owner cannot wait for itself to reach its queue, so Logger runs within the call and gives
  // 1 + 1.
  EXPECT_EQ(SendMessageA(window, WM_USER + 3, 1, 1), 2) << "the owner's own send is a direct call";
  w32test::DestroyTestWindow(window);
  g_log.Take();
}

TEST_F(Messages, SendsToWindowsThatAreNotThereAnswerZeroAtOnce) {
  HWND window = w32test::CreateTestWindow(Logger);
  ASSERT_TRUE(w32test::DestroyTestWindow(window));
  DWORD ended = 0;
  HWND orphan = nullptr;
  // The window belongs to this short-lived thread, and the join makes sure that its owner has
  // ended before anything is sent to it.
  std::thread([&] {
    orphan = w32test::CreateTestWindow(Logger);
    ended = GetCurrentThreadId();
  }).join();
  HWND bogus = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x7777));
  // A null window, an id not in use, a destroyed window, one whose thread has ended and the
  // desktop all have to fail alike. Logger would answer 1 + 1, so a 0 also shows that it did not
  // run.
  for (HWND w : {static_cast<HWND>(nullptr), bogus, window, orphan, GetDesktopWindow()}) {
    SetLastError(0);
    EXPECT_EQ(SendMessageA(w, WM_USER, 1, 1), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  }
  EXPECT_FALSE(IsWindow(orphan)) << "its thread ended";
  EXPECT_NE(ended, 0u);
  g_log.Take();
}

TEST_F(Messages, NestedSendsBetweenTwoThreadsAreServedWhileTheyWait) {
  g_log.Take();
  HWND mine = w32test::CreateTestWindow(Logger);
  std::promise<HWND> made;
  std::promise<void> done;
  std::thread worker([&] {
    // Created on the worker, so sends to it from the main thread must wait for the worker's
    // message loop.
    made.set_value(w32test::CreateTestWindow(Logger));
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
  });
  HWND theirs = made.get_future().get();
  // Set before the send, since Logger reads it on the worker while handling WM_USER + 20.
  g_other = mine;
  // Ours asks theirs, whose procedure asks ours back while we wait.
  EXPECT_EQ(SendMessageA(theirs, WM_USER + 20, 5, 6), 12);
  // The first entry was made on the worker, the second on this thread while it waited inside
  // SendMessageA. A wait that served nothing would leave both threads blocked.
  EXPECT_EQ(g_log.Take(), (std::vector<UINT>{WM_USER + 20, WM_USER + 21}));
  DWORD thread = GetWindowThreadProcessId(theirs, nullptr);
  // Makes the worker's GetMessageA return 0, which ends its loop; without it the join would not
  // return.
  ASSERT_TRUE(PostThreadMessageA(thread, WM_QUIT, 0, 0));
  worker.join();
  w32test::DestroyTestWindow(mine);
}

// Points at a promise on the running test's stack, so it has to be set before a window with
// EarlyReplier gets WM_USER + 4.
std::promise<void>* g_released = nullptr;
LRESULT CALLBACK EarlyReplier(HWND, UINT message, WPARAM, LPARAM) {
  if (message != WM_USER + 4) return 0;
  EXPECT_TRUE(InSendMessage());
  // The sender gets 77; neither the refused second reply nor the procedure's own return value of 5
  // may replace it.
  EXPECT_TRUE(ReplyMessage(77));
  EXPECT_FALSE(ReplyMessage(78)) << "answered already";
  g_released->get_future().wait();  // only the sender, set free, can let us go on
  return 5;
}

TEST_F(Messages, ReplyMessageReleasesTheSenderBeforeTheProcedureReturns) {
  EXPECT_FALSE(ReplyMessage(1)) << "no send being served";
  HWND window = w32test::CreateTestWindow(EarlyReplier);
  std::promise<void> released;
  g_released = &released;
  // Atomic because the main thread's loop reads it while the sender may be writing it.
  std::atomic<LRESULT> answer{0};
  std::thread sender([&] {
    answer = SendMessageA(window, WM_USER + 4, 0, 0);
    released.set_value();
  });
  MSG m;
  // One pass is enough: the peek serves the send and returns only after released is set, and the
  // sender stores its answer before setting it. The condition then reads 77.
  while (answer == 0) {
    w32test::AwaitWaiters(1);
    PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE);
  }
  sender.join();
  EXPECT_EQ(answer, 77);
  w32test::DestroyTestWindow(window);
}

TEST_F(Messages, AWindowDestroyedInsideItsProcedureGetsNothingMore) {
  g_log.Take();
  HWND window = w32test::CreateTestWindow(Logger);
  ASSERT_TRUE(PostMessageA(window, WM_USER + 30, 0, 0));
  // Still queued when the first message destroys the window, so it shows what becomes of posts to
  // a window that has gone.
  ASSERT_TRUE(PostMessageA(window, WM_USER + 31, 0, 0));
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  DispatchMessageA(&m);  // destroys it
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) << "its other posts went with it";
  m.message = WM_USER + 32;
  EXPECT_EQ(DispatchMessageA(&m), 0);
  EXPECT_EQ(SendMessageA(window, WM_USER + 33, 0, 0), 0);
  EXPECT_FALSE(PostMessageA(window, WM_USER + 34, 0, 0));
  // Logger would answer 0 to these parameters too, so the zeros above do not prove that it stayed
  // out; this list does. WM_DESTROY comes second because it is sent from within the handling of
  // WM_USER + 30.
  EXPECT_EQ(g_log.Take(), (std::vector<UINT>{WM_USER + 30, WM_DESTROY}));
}

TEST_F(Messages, TheQueueDescriptorIsReadableWhileAMessageWaits) {
  const int fd = w32::QueueDescriptor();
  ASSERT_GE(fd, 0);
  // Holds only because SetUp drained the queue, as a leftover message would make the descriptor
  // readable.
  EXPECT_FALSE(Readable(fd));
  HWND window = w32test::CreateTestWindow(Logger);
  ASSERT_TRUE(PostMessageA(window, WM_USER + 1, 0, 0));
  EXPECT_TRUE(Readable(fd)) << "a post";
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_TRUE(Readable(fd)) << "peeking leaves it";
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(Readable(fd)) << "taken";
  std::thread sender([&] { SendMessageA(window, WM_USER + 2, 0, 0); });
  // The send has to be queued before the descriptor is tested, or the check would race with the
  // sender.
  w32test::AwaitWaiters(1);
  EXPECT_TRUE(Readable(fd)) << "a send";
  // Serving the send is what empties the queue here, though the peek itself has no message to
  // return.
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) << "served, nothing posted";
  sender.join();
  EXPECT_FALSE(Readable(fd));
  PostQuitMessage(0);
  EXPECT_TRUE(Readable(fd)) << "the quit mark";
  Drain();
  EXPECT_FALSE(Readable(fd));
  w32test::DestroyTestWindow(window);
  g_log.Take();
}

// Every message with its parameters, "message wParam lParam" in hex.
std::vector<std::string> g_sent;
LRESULT CALLBACK CallLogger(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  char line[64];
  // The tests compare these lines as text: WM_SHOWWINDOW with wParam 1 and lParam 0 becomes "18 1
  // 0".
  std::snprintf(line, sizeof line, "%x %lx %lx", message, static_cast<unsigned long>(wParam),
                static_cast<unsigned long>(lParam));
  g_sent.push_back(line);
  return 0;
}

// A show command sends WM_SHOWWINDOW when the visibility changes and WM_SIZE
// when the window is minimised, maximised or restored; a minimise of a shown
// window changes no visibility but still reaches the window.
TEST_F(Messages, ShowCommandsSendTheVisibilityAndTheSizeState) {
  HWND window = w32test::CreateTestWindow(CallLogger);
  // Gives WM_SIZE a known lParam: the height 0x20 in the upper 16 bits and the width 0x30 in the
  // lower give 200030 in hex.
  ASSERT_TRUE(SetWindowPos(window, nullptr, 0, 0, 0x30, 0x20, SWP_NOMOVE | SWP_NOZORDER));
  g_sent.clear();
  // Each row starts from the state the row before left, so their order matters. After the
  // maximise, for example, hiding and SW_SHOWNA change only the visibility, and SW_SHOWNORMAL then
  // reports the size as restored. The wParam of WM_SIZE is 0 for restored, 1 for minimised and 2
  // for maximised.
  struct Row {
    UINT command;
    std::vector<std::string> sent;
  } rows[] = {
      {SW_RESTORE, {"18 1 0"}},
      {SW_MINIMIZE, {"5 1 0"}},
      {SW_SHOWMINNOACTIVE, {}},
      {SW_SHOW, {}},
      {SW_RESTORE, {"5 0 200030"}},
      {SW_MAXIMIZE, {"5 2 200030"}},
      {SW_HIDE, {"18 0 0"}},
      {SW_SHOWNA, {"18 1 0"}},
      {SW_SHOWNORMAL, {"5 0 200030"}},
      {SW_HIDE, {"18 0 0"}},
      {SW_SHOWMINIMIZED, {"18 1 0", "5 1 0"}},
      {SW_FORCEMINIMIZE, {}},
      {SW_SHOWNOACTIVATE, {"5 0 200030"}},
  };
  for (const auto& r : rows) {
    ShowWindow(window, static_cast<int>(r.command));
    EXPECT_EQ(g_sent, r.sent) << "command " << r.command;
    g_sent.clear();
  }
  w32test::DestroyTestWindow(window);
}

// The focus moving between windows of the thread: the loser first, each told
// the other window; no move, no message.
TEST_F(Messages, TheFocusMovingTellsBothWindows) {
  HWND a = w32test::CreateTestWindow(CallLogger);
  HWND b = w32test::CreateTestWindow(CallLogger);
  // Uses the same hex form as CallLogger, so a window's id can be put straight into an expected
  // line.
  auto id = [](HWND w) {
    char text[16];
    std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(w)));
    return std::string(text);
  };
  g_sent.clear();
  // The rows form one sequence: before is the window that the previous row left with the focus,
  // which SetFocus returns.
  struct Row {
    HWND to;
    HWND before;
    std::vector<std::string> sent;
  } rows[] = {
      {a, nullptr, {"7 0 0"}},
      {a, a, {}},
      {b, a, {"8 " + id(b) + " 0", "7 " + id(a) + " 0"}},
      {nullptr, b, {"8 0 0"}},
      {nullptr, nullptr, {}},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(SetFocus(r.to), r.before);
    EXPECT_EQ(g_sent, r.sent) << "to " << id(r.to);
    g_sent.clear();
  }
  // A window that is gone takes no focus and changes nothing.
  w32test::DestroyTestWindow(b);
  EXPECT_EQ(SetFocus(a), nullptr);
  g_sent.clear();
  EXPECT_EQ(SetFocus(b), nullptr);
  // SetFocus answers null both when it fails and when nobody had the focus, so GetFocus has to
  // show that a kept it.
  EXPECT_EQ(GetFocus(), a);
  EXPECT_EQ(g_sent, std::vector<std::string>{});
  w32test::DestroyTestWindow(a);
  EXPECT_EQ(GetFocus(), nullptr);
}

LPARAM g_init = 0;
// An init parameter of -1 tells the dialog to destroy itself while it is still being created; any
// other value is just kept in g_init. Logging and the answer are left to Logger.
LRESULT CALLBACK DialogLogger(HWND self, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) g_init = lParam;
  if (message == WM_INITDIALOG && lParam == -1) DestroyWindow(self);
  return Logger(self, message, wParam, lParam);
}

TEST_F(Messages, DialogsKeepTheirOwnerParentGeometryAndVisibility) {
  g_log.Take();
  HWND owner = w32test::CreateTestWindow(nullptr);
  HWND dialog = CreateDialogParamA(nullptr, "1", owner, DialogLogger, 1234);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(g_init, 1234);
  EXPECT_EQ(GetParent(dialog), owner) << "the owner, while it has no parent";
  // SetParent returns the parent before the change, which is the desktop for a window without one.
  // GetParent above gave the owner for the same state, so the two calls differ here.
  EXPECT_EQ(SetParent(dialog, owner), GetDesktopWindow()) << "it had none";
  EXPECT_EQ(SetParent(dialog, GetDesktopWindow()), owner);
  EXPECT_EQ(SetParent(dialog, reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x7777))), nullptr);

  ASSERT_TRUE(MoveWindow(dialog, -100, -100, 0, 0, TRUE));
  auto p = w32test::PlacementOf(dialog);
  EXPECT_TRUE(p.found);
  EXPECT_EQ(p.x, -100);
  EXPECT_EQ(p.cx, 0);
  // SWP_NOSIZE makes the two zero sizes ignored, just as SWP_NOMOVE below does with the zero
  // position: x is still 10 after that call.
  ASSERT_TRUE(SetWindowPos(dialog, HWND_TOPMOST, 10, 20, 0, 0, SWP_NOSIZE));
  p = w32test::PlacementOf(dialog);
  EXPECT_EQ(p.x, 10);
  EXPECT_EQ(p.y, 20);
  EXPECT_TRUE(p.topmost);
  ASSERT_TRUE(SetWindowPos(dialog, HWND_NOTOPMOST, 0, 0, 30, 40, SWP_NOMOVE));
  p = w32test::PlacementOf(dialog);
  EXPECT_EQ(p.x, 10);
  EXPECT_EQ(p.cy, 40);
  EXPECT_FALSE(p.topmost);

  EXPECT_FALSE(IsWindowVisible(dialog));
  // The result is the visibility before the command, not whether the call succeeded, so the first
  // show of a hidden dialog gives false.
  EXPECT_FALSE(ShowWindow(dialog, static_cast<int>(SW_SHOW)));
  EXPECT_TRUE(ShowWindow(dialog, static_cast<int>(SW_RESTORE))) << "was visible; no second WM_SHOWWINDOW";
  EXPECT_TRUE(IsWindowVisible(dialog));
  EXPECT_EQ(SetFocus(dialog), nullptr);
  EXPECT_EQ(GetFocus(), dialog);
  // The log was emptied before the dialog was created, so this is all that reached its procedure:
  // the parent changes, moves and resizes added nothing.
  EXPECT_EQ(g_log.Take(), (std::vector<UINT>{WM_INITDIALOG, WM_SHOWWINDOW, WM_SETFOCUS}));

  // From another thread the owner applies the command itself when it dispatches it.
  std::thread([&] { ShowWindow(dialog, static_cast<int>(SW_HIDE)); }).join();
  // The other thread has ended by now, so ShowWindow returned there without waiting for the owner
  // to act.
  EXPECT_TRUE(IsWindowVisible(dialog)) << "not yet";
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  EXPECT_FALSE(IsWindowVisible(dialog));
  EXPECT_EQ(g_log.Take(), (std::vector<UINT>{WM_SHOWWINDOW})) << "the notice itself is not the procedure's";

  EXPECT_TRUE(DestroyWindow(owner)) << "takes the dialog it owns along";
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_EQ(GetFocus(), nullptr);
  // The one WM_DESTROY is the dialog's; the owner was created without a procedure and logs
  // nothing.
  EXPECT_EQ(g_log.Take(), (std::vector<UINT>{WM_DESTROY}));
  EXPECT_FALSE(DestroyWindow(dialog));

  EXPECT_EQ(CreateDialogParamA(nullptr, "1", nullptr, DialogLogger, -1), nullptr)
      << "destroyed during WM_INITDIALOG";
  g_log.Take();
}

class OpenFileTest : public ::testing::Test {
 protected:
  // Each test gets its own root before it builds files, and TearDown resets the settings so that
  // later tests do not inherit it.
  void SetUp() override { root_ = w32test::UseTemporaryRoot(); }
  void TearDown() override { w32test::ResetSettings(); }
  std::string root_;
};

TEST_F(OpenFileTest, ExistenceTestsOnly) {
  namespace fs = std::filesystem;
  fs::create_directories(root_ + "/data/Sub");
  std::ofstream(root_ + "/data/Sub/File.ini") << "x";
  std::ofstream(root_ + "/data/locked.ini") << "x";
  ::chmod((root_ + "/data/locked.ini").c_str(), 0444);
  // Together with the root and "/data/" this folder name makes the path longer than szPathName can
  // hold.
  std::string deep = root_ + "/data/" + std::string(150, 'd');
  fs::create_directories(deep);
  std::ofstream(deep + "/f") << "x";

  // The answer is 1 for a file that exists, not an open handle. A missing file in an existing
  // folder, a missing folder and a folder in place of a file each give a different error, and a
  // style without OF_EXIST or with OF_DELETE is refused even for a file that is there.
  struct Case {
    std::string path;
    UINT style;
    HFILE answer;
    DWORD error;
  } cases[] = {
      {root_ + "\\DATA\\sub\\file.INI", OF_EXIST, 1, 0},
      {root_ + "/data/Sub/File.ini", OF_EXIST | OF_READ | OF_SHARE_DENY_NONE, 1, 0},
      {deep + "/f", OF_EXIST, 1, 0},  // longer than the path field
      {root_ + "/data/Sub/missing.ini", OF_EXIST, HFILE_ERROR, ERROR_FILE_NOT_FOUND},
      {root_ + "/nothing/here.ini", OF_EXIST, HFILE_ERROR, ERROR_PATH_NOT_FOUND},
      {root_ + "/data/Sub", OF_EXIST, HFILE_ERROR, ERROR_ACCESS_DENIED},
      {root_ + "/data/locked.ini", OF_EXIST, 1, 0},
      {root_ + "/data/locked.ini", OF_EXIST | OF_WRITE, HFILE_ERROR, ERROR_ACCESS_DENIED},
      {root_ + "/data/Sub/File.ini", OF_READ, HFILE_ERROR, ERROR_NOT_SUPPORTED},
      {root_ + "/data/Sub/File.ini", OF_EXIST | OF_DELETE, HFILE_ERROR, ERROR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    OFSTRUCT of;
    // The filler makes a field that OpenFile did not write stand out, as zeros could pass for a
    // successful nErrCode.
    std::memset(&of, 0x5A, sizeof of);
    // A nonzero start shows that success sets the last error to 0 instead of leaving it alone.
    SetLastError(0xDEAD);
    EXPECT_EQ(OpenFile(c.path.c_str(), &of, c.style), c.answer) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
    EXPECT_EQ(of.nErrCode, c.error) << c.path;
    EXPECT_EQ(of.cBytes, sizeof of);
    if (c.error != ERROR_NOT_SUPPORTED) {
      // The field holds the path as it was passed in, with its own case and backslashes, not the
      // name found on disk. One byte is kept for the terminator.
      EXPECT_EQ(std::string(of.szPathName), c.path.substr(0, OFS_MAXPATHNAME - 1)) << "cut to the field";
    }
  }
  EXPECT_EQ(OpenFile(nullptr, nullptr, OF_EXIST), HFILE_ERROR);
  EXPECT_EQ(OpenFile((root_ + "/data/Sub/File.ini").c_str(), nullptr, OF_EXIST), 1) << "no record needed";
}

}  // namespace
