// Thread message queues and the window table.

#include "messages.h"

#include "win32/error.h"
#include "win32/files.h"
#include "win32/system.h"
#include "win32/text.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace {

constexpr std::uintptr_t kDesktopWindow = 0x00010010;
constexpr std::uintptr_t kFirstWindow = 0x00020000;

struct Queue {
  std::deque<MSG> posted;
  bool quit = false;
  int quitCode = 0;
  std::condition_variable arrived;
};

struct Window {
  DWORD thread;
  WNDPROC procedure;
};

struct State {
  std::mutex mutex;
  std::map<DWORD, std::shared_ptr<Queue>> queues;
  std::map<std::uintptr_t, Window> windows;
  std::uintptr_t next = kFirstWindow;
};

State& state() {
  static State* s = new State;  // outlives every thread's exit
  return *s;
}

std::uintptr_t id_of(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }
HWND window_of(std::uintptr_t id) { return reinterpret_cast<HWND>(id); }
const HWND kThreadMessagesOnly = window_of(static_cast<std::uintptr_t>(-1));

// Removes the thread's queue (and its windows) when the thread ends.
struct QueueOwner {
  DWORD thread = 0;
  ~QueueOwner() {
    if (!thread) return;
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.queues.erase(thread);
    for (auto it = s.windows.begin(); it != s.windows.end();)
      it = it->second.thread == thread ? s.windows.erase(it) : std::next(it);
  }
};

// The calling thread's queue, made on first use (state().mutex held).
Queue& own_queue_locked() {
  thread_local QueueOwner owner;
  State& s = state();
  DWORD self = GetCurrentThreadId();
  auto& q = s.queues[self];
  if (!q) {
    q = std::make_shared<Queue>();
    owner.thread = self;
  }
  return *q;
}

bool passes(const MSG& m, HWND filter, UINT first, UINT last) {
  if (filter == kThreadMessagesOnly) {
    if (m.hwnd) return false;
  } else if (filter && m.hwnd != filter) {
    return false;
  }
  if ((first || last) && (m.message < first || m.message > last)) return false;
  return true;
}

bool is_window_locked(HWND window) {
  std::uintptr_t id = id_of(window);
  return id == kDesktopWindow || state().windows.count(id) != 0;
}

// Takes (or, without remove, copies) the first message that passes the
// filters, else the quit mark; false when there is neither.
bool take_locked(Queue& q, MSG* out, HWND filter, UINT first, UINT last, bool remove) {
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!passes(*it, filter, first, last)) continue;
    *out = *it;
    if (remove) q.posted.erase(it);
    return true;
  }
  if (!q.quit) return false;
  *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount(), {0, 0}};
  if (remove) q.quit = false;
  return true;
}

BOOL post_to(DWORD thread, HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool make_own) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (make_own && thread == GetCurrentThreadId()) own_queue_locked();
  auto it = s.queues.find(thread);
  if (it == s.queues.end()) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  it->second->posted.push_back(MSG{window, message, wParam, lParam, GetTickCount(), {0, 0}});
  it->second->arrived.notify_all();
  return TRUE;
}

}  // namespace

namespace w32::detail {

HWND register_window(DWORD thread, WNDPROC procedure) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (thread == GetCurrentThreadId()) own_queue_locked();
  std::uintptr_t id = s.next++;
  s.windows[id] = Window{thread, procedure};
  return window_of(id);
}

bool unregister_window(HWND window) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.windows.erase(id_of(window)) != 0;
}

}  // namespace w32::detail

extern "C" {

DWORD WINAPI GetCurrentThreadId() { return static_cast<DWORD>(::gettid()); }

BOOL WINAPI PeekMessageA(LPMSG msg, HWND window, UINT first, UINT last, UINT remove) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  Queue& q = own_queue_locked();
  if (!msg || (window && window != kThreadMessagesOnly && !is_window_locked(window))) {
    SetLastError(msg ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return take_locked(q, msg, window, first, last, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL WINAPI GetMessageA(LPMSG msg, HWND window, UINT first, UINT last) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  Queue& q = own_queue_locked();
  if (!msg || (window && window != kThreadMessagesOnly && !is_window_locked(window))) {
    SetLastError(msg ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return -1;
  }
  q.arrived.wait(lock, [&] { return take_locked(q, msg, window, first, last, true); });
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WINAPI TranslateMessage(const MSG*) { return FALSE; }

LRESULT WINAPI DispatchMessageA(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  WNDPROC procedure = nullptr;
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.windows.find(id_of(msg->hwnd));
    if (it != s.windows.end()) procedure = it->second.procedure;
  }
  return procedure ? procedure(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

void WINAPI PostQuitMessage(int exitCode) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  Queue& q = own_queue_locked();
  q.quit = true;
  q.quitCode = exitCode;
  q.arrived.notify_all();
}

BOOL WINAPI PostThreadMessageA(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam) {
  return post_to(thread, nullptr, message, wParam, lParam, true);
}

BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!window) return post_to(GetCurrentThreadId(), nullptr, message, wParam, lParam, true);
  DWORD thread;
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.windows.find(id_of(window));
    if (it == s.windows.end()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    thread = it->second.thread;
  }
  return post_to(thread, window, message, wParam, lParam, false);
}

BOOL WINAPI IsDialogMessageA(HWND, LPMSG) { return FALSE; }

BOOL WINAPI IsWindow(HWND window) {
  if (!window) return FALSE;
  State& s = state();
  std::lock_guard lock(s.mutex);
  return is_window_locked(window) ? TRUE : FALSE;
}

HWND WINAPI GetActiveWindow() { return nullptr; }

HWND WINAPI GetDesktopWindow() { return window_of(kDesktopWindow); }

HFILE WINAPI OpenFile(LPCSTR path, LPOFSTRUCT info, UINT style) {
  auto fail = [&](DWORD error) {
    if (info) info->nErrCode = static_cast<WORD>(error);
    SetLastError(error);
    return HFILE_ERROR;
  };
  if (info) {
    *info = OFSTRUCT{};
    info->cBytes = sizeof(OFSTRUCT);
    info->fFixedDisk = 1;
  }
  constexpr UINT kAccess = OF_WRITE | OF_READWRITE;
  constexpr UINT kShare = 0x0070;
  if (!(style & OF_EXIST) || (style & ~(OF_EXIST | kAccess | kShare)) || (style & kAccess) == kAccess)
    return fail(ERROR_NOT_SUPPORTED);
  if (!path) return fail(ERROR_INVALID_PARAMETER);
  if (info) w32::CopyToField(info->szPathName, sizeof info->szPathName, path);
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(GetLastError());
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return fail(ERROR_ACCESS_DENIED);
  DWORD access = (style & OF_READWRITE) ? GENERIC_READ | GENERIC_WRITE
                 : (style & OF_WRITE)   ? GENERIC_WRITE
                                        : GENERIC_READ;
  HANDLE file = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(GetLastError());
  CloseHandle(file);
  SetLastError(ERROR_SUCCESS);
  return 1;
}

}  // extern "C"

namespace w32test {

HWND CreateTestWindow(WNDPROC procedure) { return w32::detail::register_window(GetCurrentThreadId(), procedure); }

BOOL DestroyTestWindow(HWND window) { return w32::detail::unregister_window(window) ? TRUE : FALSE; }

}  // namespace w32test
