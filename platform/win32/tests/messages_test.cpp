#include <gtest/gtest.h>

#include <win32.h>
#include <win32/testing.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

// Empties the calling thread's queue, quit mark included.
void Drain() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
}

class Messages : public ::testing::Test {
 protected:
  void SetUp() override { Drain(); }
  void TearDown() override { Drain(); }
};

TEST_F(Messages, PostedMessagesComeOutInOrderAndTheQuitMarkLast) {
  const DWORD self = GetCurrentThreadId();
  ASSERT_TRUE(PostThreadMessageA(self, WM_USER + 1, 10, 20));
  ASSERT_TRUE(PostThreadMessageA(self, WM_USER + 2, 11, 21));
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
  const HWND threadOnly = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));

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
  EXPECT_EQ(answers, (std::vector<LRESULT>{0x55, 0, 0}));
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
    ready.set_value(GetCurrentThreadId());
    answer = GetMessageA(&received, nullptr, 0, 0);  // waits for the post
  });
  DWORD id = ready.get_future().get();
  EXPECT_NE(id, GetCurrentThreadId());
  ASSERT_TRUE(PostThreadMessageA(id, WM_USER + 9, 1, 2));
  worker.join();
  EXPECT_EQ(answer, TRUE);
  EXPECT_EQ(received.message, WM_USER + 9u);
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) << "the post went to the worker only";
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageA(id, WM_USER, 0, 0)) << "the queue went with its thread";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

class OpenFileTest : public ::testing::Test {
 protected:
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
  std::string deep = root_ + "/data/" + std::string(150, 'd');
  fs::create_directories(deep);
  std::ofstream(deep + "/f") << "x";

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
    std::memset(&of, 0x5A, sizeof of);
    SetLastError(0xDEAD);
    EXPECT_EQ(OpenFile(c.path.c_str(), &of, c.style), c.answer) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
    EXPECT_EQ(of.nErrCode, c.error) << c.path;
    EXPECT_EQ(of.cBytes, sizeof of);
    if (c.error != ERROR_NOT_SUPPORTED) {
      EXPECT_EQ(std::string(of.szPathName), c.path.substr(0, OFS_MAXPATHNAME - 1)) << "cut to the field";
    }
  }
  EXPECT_EQ(OpenFile(nullptr, nullptr, OF_EXIST), HFILE_ERROR);
  EXPECT_EQ(OpenFile((root_ + "/data/Sub/File.ini").c_str(), nullptr, OF_EXIST), 1) << "no record needed";
}

}  // namespace
