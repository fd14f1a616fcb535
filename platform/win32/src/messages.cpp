// Thread message queues, the window table and messages between processes.
//
// Everything here is guarded by the platform's one wait lock (clock.h), so a
// send waits through the platform clock like every other bounded wait.

#include "messages.h"

#include "clock.h"
#include "endpoints.h"
#include "layout.h"

#include "win32/error.h"
#include "win32/files.h"
#include "win32/system.h"
#include "win32/testing.h"
#include "win32/text.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace w32::detail;

constexpr std::uintptr_t kDesktopWindow = 0x00010010;

// Notices that reach the owner of a window of another thread or process, which
// applies them itself when it dispatches them.
constexpr UINT kNoticeShow = 0x0381;
constexpr UINT kNoticeFocus = 0x0382;

// The queue of the serviced windows: served under the host lock, by a thread
// that pumps while it holds it or by the I/O thread. Its key is no thread id.
constexpr DWORD kServiced = 0xFFFFFFFFu;

struct Reply {
  bool done = false;
  LRESULT result = 0;
  std::uint32_t status = wire_ok;
  DWORD thread = 0;
  const Connection* via = nullptr;  // the connection the answer must come on
};

// A send waiting for its window's thread.
struct Sent {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  std::shared_ptr<Reply> local;  // a sender of this process
  ConnectionRef remote;          // or one of another process
  std::uint64_t token = 0;
};

struct Queue {
  std::deque<MSG> posted;
  std::deque<Sent> sent;
  bool quit = false;
  int quitCode = 0;
  int event = -1;  // readable while a message waits
  bool signalled = false;
  // A connection to another process ended: the descriptor is readable once,
  // until the thread's next PeekMessage, so a loop that polls it looks again
  // at the windows of the process that went away.
  bool peerEnded = false;
};

struct Window {
  DWORD thread;
  WNDPROC procedure;
  HWND owner = nullptr;
  HWND parent = nullptr;
  bool visible = false;
  bool topmost = false;
  bool destroyed = false;
  int show = 0;
  WPARAM sized = SIZE_RESTORED;  // restored, minimised or maximised
  LONG x = 0, y = 0, cx = 0, cy = 0;
  DWORD allowed = 0;  // the one other process that may post or send; 0: any of the user's
  bool serviced = false;
};

// The queue a window's messages go to.
DWORD queue_key(const Window& w) { return w.serviced ? kServiced : w.thread; }
using WindowRef = std::shared_ptr<Window>;

struct State {
  std::map<DWORD, std::shared_ptr<Queue>> queues;
  std::map<std::uintptr_t, WindowRef> windows;
  std::map<std::uint64_t, std::shared_ptr<Reply>> pending;  // requests to other processes
  std::uint64_t next_token = 1;
  HWND focus = nullptr;
  // The host lock: recursive, one owner thread at a time.
  DWORD host_owner = 0;
  int host_depth = 0;
  // The I/O thread: runs while serviced windows exist.
  int serviced_windows = 0;
  bool io_running = false;
  std::thread* io = nullptr;  // the last one started; joined by the next start
};

State& state() {
  static State* s = new State;  // outlives every thread's exit
  return *s;
}

std::mutex& lock_of() { return sync_mutex(); }

std::uintptr_t id_of(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }
HWND window_of(std::uintptr_t id) { return reinterpret_cast<HWND>(id); }
const HWND kThreadMessagesOnly = window_of(static_cast<std::uintptr_t>(-1));

enum class Where { none, desktop, here, elsewhere };

// Where a window id leads: the upper half of an id is its process number.
Where where_is(HWND window) {
  std::uintptr_t id = id_of(window);
  if (id == kDesktopWindow) return Where::desktop;
  if (id == 0 || id > 0xFFFFFFFFu || (id >> 16) < 2) return Where::none;
  return owns_number(static_cast<std::uint16_t>(id >> 16)) ? Where::here : Where::elsewhere;
}

void update_signal_locked(Queue& q) {
  bool waiting = !q.posted.empty() || !q.sent.empty() || q.quit || q.peerEnded;
  if (waiting && !q.signalled && q.event >= 0) {
    eventfd_write(q.event, 1);
    q.signalled = true;
  } else if (!waiting && q.signalled) {
    eventfd_t v;
    eventfd_read(q.event, &v);
    q.signalled = false;
  }
  sync_cv().notify_all();
}

void answer(const Sent& s, LRESULT result, std::uint32_t status);

// Removes the thread's queue (and its windows) when the thread ends; sends
// still waiting for it answer 0.
struct QueueOwner {
  DWORD thread = 0;
  ~QueueOwner() {
    if (!thread) return;
    std::deque<Sent> orphans;
    {
      State& s = state();
      std::lock_guard lock(lock_of());
      auto it = s.queues.find(thread);
      if (it != s.queues.end()) {
        orphans.swap(it->second->sent);
        if (it->second->event >= 0) ::close(it->second->event);
        s.queues.erase(it);
      }
      for (auto w = s.windows.begin(); w != s.windows.end();) {
        if (w->second->thread == thread && !w->second->serviced) {
          w->second->destroyed = true;
          w = s.windows.erase(w);
        } else {
          ++w;
        }
      }
    }
    for (const Sent& sent : orphans) answer(sent, 0, wire_no_window);
  }
};

// The calling thread's queue, made on first use (lock held).
Queue& own_queue_locked() {
  thread_local QueueOwner owner;
  State& s = state();
  DWORD self = GetCurrentThreadId();
  auto& q = s.queues[self];
  if (!q) {
    q = std::make_shared<Queue>();
    q->event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    owner.thread = self;
  }
  return *q;
}

WindowRef find_locked(HWND window) {
  auto it = state().windows.find(id_of(window));
  return it == state().windows.end() ? nullptr : it->second;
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

bool is_filter_window_locked(HWND window) {
  return id_of(window) == kDesktopWindow || find_locked(window) != nullptr;
}

// Takes (or, without remove, copies) the first posted message that passes the
// filters, else the quit mark; false when there is neither.
bool take_locked(Queue& q, MSG* out, HWND filter, UINT first, UINT last, bool remove) {
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!passes(*it, filter, first, last)) continue;
    *out = *it;
    if (remove) {
      q.posted.erase(it);
      update_signal_locked(q);
    }
    return true;
  }
  if (!q.quit) return false;
  *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, static_cast<DWORD>(now_locked()), {0, 0}};
  if (remove) {
    q.quit = false;
    update_signal_locked(q);
  }
  return true;
}

// Holds the library of a window procedure while it runs, so the procedure may
// free its own library and still return into mapped code.
class LibraryHold {
 public:
  explicit LibraryHold(const void* code) {
    Dl_info info{};
    if (code && ::dladdr(code, &info) && info.dli_fname) dl_ = ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  }
  LibraryHold(LibraryHold&& other) noexcept : dl_(other.dl_) { other.dl_ = nullptr; }
  ~LibraryHold() {
    if (dl_) ::dlclose(dl_);
  }
  LibraryHold(const LibraryHold&) = delete;
  LibraryHold& operator=(const LibraryHold&) = delete;

 private:
  void* dl_ = nullptr;
};

// Calls the procedure of a window (no lock held); the reference keeps the
// window's record alive even when the procedure destroys the window.
LRESULT call_procedure(const WindowRef& w, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC procedure = w ? w->procedure : nullptr;
  if (!procedure) return 0;
  LibraryHold hold(reinterpret_cast<const void*>(procedure));
  return procedure(window, message, wParam, lParam);
}

// The sends the calling thread is serving, innermost last (for ReplyMessage).
struct Serving {
  const Sent* sent;
  bool replied = false;
};
thread_local std::vector<Serving*> t_serving;

void answer(const Sent& s, LRESULT result, std::uint32_t status) {
  if (s.local) {
    std::lock_guard lock(lock_of());
    s.local->result = result;
    s.local->status = status;
    s.local->done = true;
    sync_cv().notify_all();
  } else if (s.remote) {
    WireRecord r = make_record(WireKind::reply);
    r.token = s.token;
    r.result = result;
    r.status = status;
    write_record(*s.remote, r);
  }
}

// Serves the oldest send waiting for the thread (lock held on entry and exit,
// released around the call).
void serve_sent_locked(std::unique_lock<std::mutex>& lock, Queue& q) {
  Sent s = std::move(q.sent.front());
  q.sent.pop_front();
  update_signal_locked(q);
  WindowRef w = find_locked(s.hwnd);
  lock.unlock();
  Serving frame{&s};
  t_serving.push_back(&frame);
  LRESULT result = 0;
  std::uint32_t status = wire_no_window;
  if (w && !w->destroyed) {
    result = call_procedure(w, s.hwnd, s.message, s.wParam, s.lParam);
    status = wire_ok;
  }
  t_serving.pop_back();
  if (!frame.replied) answer(s, result, status);
  lock.lock();
}

void serve_all_sent_locked(std::unique_lock<std::mutex>& lock, Queue& q) {
  while (!q.sent.empty()) serve_sent_locked(lock, q);
}

// The host lock. Lock held by the caller.
bool holds_host_locked() {
  const State& s = state();
  return s.host_depth > 0 && s.host_owner == GetCurrentThreadId();
}

int g_host_waiters = 0;  // threads waiting for the host lock (test hook)

void enter_host_locked(std::unique_lock<std::mutex>& lock) {
  State& s = state();
  const DWORD self = GetCurrentThreadId();
  if (s.host_depth > 0 && s.host_owner != self) {
    ++g_host_waiters;
    sync_cv().notify_all();
    while (s.host_depth > 0 && s.host_owner != self) sync_cv().wait(lock);
    --g_host_waiters;
  }
  s.host_owner = self;
  ++s.host_depth;
}

// Work queued under the host lock, run by its thread after the outermost
// hold ends; the library of the function stays loaded until it returns.
struct Work {
  void (*function)(void*);
  void* context;
  LibraryHold hold;
};
thread_local std::deque<Work> t_work;

// Releases one hold of the calling thread; the outermost release runs the
// thread's queued work, in order, with no lock of ours held.
bool leave_host() {
  {
    std::lock_guard lock(lock_of());
    State& s = state();
    if (s.host_depth == 0 || s.host_owner != GetCurrentThreadId()) return false;
    if (--s.host_depth > 0) return true;
    s.host_owner = 0;
    sync_cv().notify_all();
  }
  while (!t_work.empty()) {
    Work work = std::move(t_work.front());
    t_work.pop_front();
    work.function(work.context);
  }
  return true;
}

// The serviced queue when the calling thread may serve it (it holds the host
// lock); null otherwise. Lock held.
Queue* serviced_for_caller_locked() {
  if (!holds_host_locked()) return nullptr;
  auto it = state().queues.find(kServiced);
  return it == state().queues.end() ? nullptr : it->second.get();
}

bool serviced_send_waits_locked() {
  Queue* q = serviced_for_caller_locked();
  return q && !q->sent.empty();
}

// Serves one send waiting for the serviced windows when the caller may.
bool serve_serviced_send_locked(std::unique_lock<std::mutex>& lock) {
  Queue* q = serviced_for_caller_locked();
  if (!q || q->sent.empty()) return false;
  serve_sent_locked(lock, *q);
  return true;
}

DWORD error_of(std::uint32_t status) {
  switch (status) {
    case wire_ok: return ERROR_SUCCESS;
    case wire_refused: return ERROR_ACCESS_DENIED;
    default: return ERROR_INVALID_WINDOW_HANDLE;
  }
}

// A request to the process that owns the window, registered for its answer
// and written; null with the last error when no connection could be had.
struct Request {
  ConnectionRef connection;
  std::shared_ptr<Reply> reply;
  std::uint64_t token = 0;
  bool written = false;
  bool kept = false;  // a post kept for a peer that does not answer: nothing to wait for
};

// The token of the question that a peer which let a request pass its bound
// is asked at once: any answer from it (this one, or a late one) shows it
// answers again. Requests count from 1.
constexpr std::uint64_t kLivenessToken = 0;

// A request to the peer timed out: the peer counts as not answering, and is
// asked whether it lives (without waiting), so the mark goes with its first
// answer. A peer whose window thread is busy but whose service thread reads
// answers that at once; a stopped process answers when it runs again.
void mark_unanswered(Connection& c, HWND window) {
  if (c.unanswered.exchange(true)) return;
  c.kept_posts = 0;
  WireRecord r = make_record(WireKind::query);
  r.window = static_cast<std::uint32_t>(id_of(window));
  r.token = kLivenessToken;
  try_write_record(c, r);
}

// A post to a peer that does not answer is written to its endpoint without
// waiting for the acknowledgement, so it arrives when the peer reads again,
// in order with the sender's other posts, as a hung program's queue keeps
// the posts made to it; the socket's buffer holds them. At most kKeptPosts
// are kept in one silence (the peer may never read again): false past
// that, or when the buffer is full. Its acknowledgement carries the
// liveness token, which no request waits for.
constexpr unsigned kKeptPosts = 64;

bool keep_post(Connection& c, WireRecord r) {
  if (c.kept_posts >= kKeptPosts) return false;
  r.token = kLivenessToken;
  if (!try_write_record(c, r)) return false;
  ++c.kept_posts;
  return true;
}

bool start_request(WireKind kind, HWND window, UINT message, WPARAM wParam, LPARAM lParam, Request& out) {
  DWORD error;
  out.connection = connection_to(static_cast<std::uint16_t>(id_of(window) >> 16), error);
  if (!out.connection) {
    SetLastError(error);
    return false;
  }
  WireRecord r = make_record(kind);
  r.window = static_cast<std::uint32_t>(id_of(window));
  r.message = message;
  r.wparam = wParam;
  r.lparam = lParam;
  // A peer that did not answer within the bound is not waited for again
  // until it answers: an answer of its that waits to be read counts.
  if (out.connection->unanswered) {
    pollfd waiting{out.connection->fd, POLLIN, 0};
    if (::poll(&waiting, 1, 0) == 1 && (waiting.revents & POLLIN)) {
      out.connection->unanswered = false;
    } else {
      if (kind == WireKind::post && keep_post(*out.connection, r)) {
        out.kept = true;
        return true;
      }
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
  }
  out.reply = std::make_shared<Reply>();
  out.reply->via = out.connection.get();
  {
    std::lock_guard lock(lock_of());
    own_queue_locked();
    out.token = state().next_token++;
    state().pending[out.token] = out.reply;
  }
  r.token = out.token;
  out.written = write_record(*out.connection, r);
  return true;
}

// A post or a query to another process: the peer's service thread answers at
// once (whatever its windows' threads do), so the wait is bounded in real time.
bool ask_elsewhere(WireKind kind, HWND window, UINT message, WPARAM wParam, LPARAM lParam, Reply& out,
                   pid_t* peer = nullptr) {
  const auto bound = std::chrono::milliseconds(send_timeout_ms());
  Request q;
  if (!start_request(kind, window, message, wParam, lParam, q)) return false;
  if (peer) *peer = q.connection->peer_pid;
  if (q.kept) return true;
  std::unique_lock lock(lock_of());
  if (q.written) sync_cv().wait_for(lock, bound, [&] { return q.reply->done; });
  state().pending.erase(q.token);
  if (!q.reply->done) {
    if (q.written) mark_unanswered(*q.connection, window);
    SetLastError(q.written ? ERROR_TIMEOUT : ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  out = *q.reply;
  if (q.reply->status != wire_ok) {
    SetLastError(error_of(q.reply->status));
    return false;
  }
  return true;
}

BOOL post_to(DWORD thread, HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool make_own) {
  State& s = state();
  std::lock_guard lock(lock_of());
  if (make_own && thread == GetCurrentThreadId()) own_queue_locked();
  auto it = s.queues.find(thread);
  if (it == s.queues.end()) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  it->second->posted.push_back(MSG{window, message, wParam, lParam, static_cast<DWORD>(now_locked()), {0, 0}});
  update_signal_locked(*it->second);
  return TRUE;
}

// Posts to a window of this process or another one.
BOOL post_window(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (where_is(window)) {
    case Where::here: {
      DWORD thread;
      {
        std::lock_guard lock(lock_of());
        WindowRef w = find_locked(window);
        if (!w) {
          SetLastError(ERROR_INVALID_WINDOW_HANDLE);
          return FALSE;
        }
        thread = queue_key(*w);
      }
      return post_to(thread, window, message, wParam, lParam, false);
    }
    case Where::elsewhere: {
      Reply r;
      return ask_elsewhere(WireKind::post, window, message, wParam, lParam, r) ? TRUE : FALSE;
    }
    default:
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
  }
}

// Erases a window of this process from the table (lock held): its posted
// messages go; sends already queued for it answer 0 when their turn comes.
void erase_locked(std::uintptr_t id) {
  State& s = state();
  auto it = s.windows.find(id);
  if (it == s.windows.end()) return;
  it->second->destroyed = true;
  if (it->second->serviced) --s.serviced_windows;  // the I/O thread ends after its call when none is left
  auto q = s.queues.find(queue_key(*it->second));
  if (q != s.queues.end()) {
    auto& posted = q->second->posted;
    for (auto m = posted.begin(); m != posted.end();) m = id_of(m->hwnd) == id ? posted.erase(m) : std::next(m);
    update_signal_locked(*q->second);
  }
  if (id_of(s.focus) == id) s.focus = nullptr;
  s.windows.erase(it);
}

std::mutex& id_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

// A fresh window id: the process number in the upper half, a counter that
// never goes back in the lower; a new number once the counter is used up.
std::uintptr_t allocate_id(DWORD& error) {
  static std::uint16_t number = 0;
  static std::uint32_t next = 1;
  std::lock_guard lock(id_mutex());
  if (!number || next > 0xFFFFu) {
    number = take_process_number(error);
    next = 1;
    if (!number) return 0;
  }
  return (static_cast<std::uintptr_t>(number) << 16) | next++;
}

int apply_show(HWND window, int command);

// The I/O thread: dispatches the serviced windows' messages under the host
// lock while no other thread does, until the last serviced window is gone;
// then it ends after the call it is running has returned. Nothing joins it
// but the next start (or the test hook), never itself, never a destructor.
void io_main() {
  State& s = state();
  std::unique_lock lock(lock_of());
  std::shared_ptr<Queue> q = s.queues[kServiced];
  for (;;) {
    if (s.serviced_windows == 0) break;
    if (q->sent.empty() && q->posted.empty()) {
      sync_cv().wait(lock);
      continue;
    }
    enter_host_locked(lock);  // a thread that holds it may drain the queue meanwhile
    MSG m;
    if (!q->sent.empty()) {
      serve_sent_locked(lock, *q);
    } else if (take_locked(*q, &m, nullptr, 0, 0, true)) {
      lock.unlock();
      DispatchMessageA(&m);
      lock.lock();
    }
    lock.unlock();
    leave_host();  // and the work queued under it
    lock.lock();
  }
  serve_all_sent_locked(lock, *q);  // sends left for windows now gone answer 0
  s.io_running = false;
  sync_cv().notify_all();
}

}  // namespace

namespace w32::detail {

HWND register_window(DWORD thread, WNDPROC procedure) {
  DWORD error = ERROR_SUCCESS;
  std::uintptr_t id = allocate_id(error);
  if (!id) {
    SetLastError(error);
    return nullptr;
  }
  State& s = state();
  std::lock_guard lock(lock_of());
  if (thread == GetCurrentThreadId()) own_queue_locked();
  auto w = std::make_shared<Window>();
  w->thread = thread;
  w->procedure = procedure;
  s.windows[id] = w;
  return window_of(id);
}

bool unregister_window(HWND window) {
  std::lock_guard lock(lock_of());
  if (!find_locked(window)) return false;
  erase_locked(id_of(window));
  return true;
}

void handle_record(const ConnectionRef& from, const WireRecord& r) {
  State& s = state();
  const auto kind = static_cast<WireKind>(r.kind);
  if (kind == WireKind::reply || kind == WireKind::ack) {
    std::lock_guard lock(lock_of());
    if (from->outgoing && r.token == kLivenessToken) return;
    auto it = s.pending.find(r.token);
    if (!from->outgoing || it == s.pending.end() || it->second->via != from.get()) {
      note_dropped_record();  // late (its sender gave up) or not ours
      return;
    }
    it->second->result = static_cast<LRESULT>(r.result);
    it->second->status = r.status;
    it->second->thread = r.thread;
    it->second->done = true;
    sync_cv().notify_all();
    return;
  }
  if (from->outgoing || !owns_number(static_cast<std::uint16_t>(r.window >> 16))) {
    note_dropped_record();  // requests come on our endpoint, to our windows
    return;
  }
  WireRecord a = make_record(kind == WireKind::send ? WireKind::reply : WireKind::ack);
  a.token = r.token;
  a.status = wire_ok;
  {
    std::lock_guard lock(lock_of());
    HWND window = window_of(r.window);
    WindowRef w = find_locked(window);
    auto q = w ? s.queues.find(queue_key(*w)) : s.queues.end();
    if (!w || q == s.queues.end()) {
      a.status = wire_no_window;
    } else if (kind == WireKind::query) {
      a.thread = w->thread;
    } else if (w->allowed && static_cast<DWORD>(from->peer_pid) != w->allowed) {
      note_refused_peer();
      a.status = wire_refused;
    } else if (kind == WireKind::post) {
      q->second->posted.push_back(MSG{window, r.message, static_cast<WPARAM>(r.wparam),
                                      static_cast<LPARAM>(r.lparam), static_cast<DWORD>(now_locked()), {0, 0}});
      update_signal_locked(*q->second);
    } else {
      q->second->sent.push_back(Sent{window, r.message, static_cast<WPARAM>(r.wparam),
                                     static_cast<LPARAM>(r.lparam), nullptr, from, r.token});
      update_signal_locked(*q->second);
      return;  // the reply follows once the owner served it
    }
  }
  write_record(*from, a);
}

void connection_closed(Connection* c) {
  State& s = state();
  std::lock_guard lock(lock_of());
  for (auto& [token, reply] : s.pending) {
    if (reply->via != c || reply->done) continue;
    reply->done = true;
    reply->status = wire_no_window;
    reply->result = 0;
  }
  for (auto& [thread, queue] : s.queues) {
    queue->peerEnded = true;
    update_signal_locked(*queue);
  }
  sync_cv().notify_all();
}

}  // namespace w32::detail

namespace {

// The size state a show command leaves; the others keep the window's.
WPARAM sized_by(int command, WPARAM before) {
  switch (command) {
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE: return SIZE_MINIMIZED;
    case SW_MAXIMIZE: return SIZE_MAXIMIZED;
    case SW_SHOWNORMAL:
    case SW_SHOWNOACTIVATE:
    case SW_RESTORE: return SIZE_RESTORED;
    default: return before;
  }
}

// WM_SHOWWINDOW when the visibility changes, then WM_SIZE when the window is
// minimised, maximised or restored (a minimised window's size is 0 x 0).
int apply_show(HWND window, int command) {
  WindowRef w;
  bool was, now;
  WPARAM sizedBefore, sizedNow;
  LPARAM size;
  {
    std::lock_guard lock(lock_of());
    w = find_locked(window);
    if (!w) return 0;
    was = w->visible;
    now = command != static_cast<int>(SW_HIDE);
    w->visible = now;
    w->show = command;
    sizedBefore = w->sized;
    sizedNow = w->sized = sized_by(command, w->sized);
    size = sizedNow == SIZE_MINIMIZED ? 0 : static_cast<LPARAM>(MAKELONG(static_cast<WORD>(w->cx), static_cast<WORD>(w->cy)));
  }
  if (was != now) call_procedure(w, window, WM_SHOWWINDOW, now ? 1 : 0, 0);
  if (sizedBefore != sizedNow && IsWindow(window)) call_procedure(w, window, WM_SIZE, sizedNow, size);
  return was ? 1 : 0;
}

// The focus moves: WM_KILLFOCUS to the window that loses it when the calling
// thread owns it, then WM_SETFOCUS to the one that gets it, each with the
// other window.
HWND apply_focus(HWND window) {
  HWND before;
  WindowRef lost, got;
  {
    std::lock_guard lock(lock_of());
    before = state().focus;
    got = window ? find_locked(window) : nullptr;
    if (window && !got) return before;
    state().focus = window;
    if (before == window) return before;
    lost = before ? find_locked(before) : nullptr;
    if (lost && (lost->serviced ? !holds_host_locked() : lost->thread != GetCurrentThreadId())) lost = nullptr;
  }
  if (lost && !lost->destroyed) call_procedure(lost, before, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
  if (got && !got->destroyed) call_procedure(got, window, WM_SETFOCUS, reinterpret_cast<WPARAM>(before), 0);
  return before;
}

// Whether the calling thread owns the window of this process; when another
// thread owns it, the notice goes there.
enum class Owner { caller, other_thread, elsewhere, none };

Owner owner_of(HWND window, DWORD* thread = nullptr) {
  Where where = where_is(window);
  if (where == Where::elsewhere) return Owner::elsewhere;
  if (where != Where::here) return Owner::none;
  std::lock_guard lock(lock_of());
  WindowRef w = find_locked(window);
  if (!w) return Owner::none;
  if (thread) *thread = queue_key(*w);
  if (w->serviced) return holds_host_locked() ? Owner::caller : Owner::other_thread;
  return w->thread == GetCurrentThreadId() ? Owner::caller : Owner::other_thread;
}

}  // namespace

extern "C" {

// A thread's id never changes, so it is asked of the kernel once per thread;
// a child made by fork asks again (its thread has an id of its own).
namespace {
thread_local pid_t t_thread_id = 0;
void forget_thread_id() { t_thread_id = 0; }
}  // namespace

DWORD WINAPI GetCurrentThreadId() {
  static const int registered = ::pthread_atfork(nullptr, nullptr, forget_thread_id);
  (void)registered;
  if (t_thread_id == 0) t_thread_id = ::gettid();
  return static_cast<DWORD>(t_thread_id);
}

BOOL WINAPI PeekMessageA(LPMSG msg, HWND window, UINT first, UINT last, UINT remove) {
  std::unique_lock lock(lock_of());
  Queue& q = own_queue_locked();
  if (!msg || (window && window != kThreadMessagesOnly && !is_filter_window_locked(window))) {
    SetLastError(msg ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  serve_all_sent_locked(lock, q);
  while (serve_serviced_send_locked(lock)) serve_all_sent_locked(lock, q);
  if (q.peerEnded) {
    q.peerEnded = false;
    update_signal_locked(q);
  }
  const bool take = (remove & PM_REMOVE) != 0;
  Queue* serviced = serviced_for_caller_locked();
  if (serviced && take_locked(*serviced, msg, window, first, last, take)) return TRUE;
  return take_locked(q, msg, window, first, last, take) ? TRUE : FALSE;
}

BOOL WINAPI GetMessageA(LPMSG msg, HWND window, UINT first, UINT last) {
  std::unique_lock lock(lock_of());
  Queue& q = own_queue_locked();
  if (!msg || (window && window != kThreadMessagesOnly && !is_filter_window_locked(window))) {
    SetLastError(msg ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (q.peerEnded) {
    q.peerEnded = false;
    update_signal_locked(q);
  }
  for (;;) {
    if (!q.sent.empty()) {
      serve_sent_locked(lock, q);
      continue;
    }
    if (serve_serviced_send_locked(lock)) continue;
    Queue* serviced = serviced_for_caller_locked();
    if (serviced && take_locked(*serviced, msg, window, first, last, true)) break;
    if (take_locked(q, msg, window, first, last, true)) break;
    sync_cv().wait(lock);
  }
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WINAPI TranslateMessage(const MSG*) { return FALSE; }

LRESULT WINAPI DispatchMessageA(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  WindowRef w;
  {
    std::lock_guard lock(lock_of());
    w = find_locked(msg->hwnd);
  }
  if (!w || w->destroyed) return 0;
  if (msg->message == kNoticeShow) return apply_show(msg->hwnd, static_cast<int>(msg->wParam));
  if (msg->message == kNoticeFocus) {
    apply_focus(msg->hwnd);
    return 0;
  }
  if (!w->serviced) return call_procedure(w, msg->hwnd, msg->message, msg->wParam, msg->lParam);
  w32::EnterHostLock();  // a serviced window's messages run under the host lock
  LRESULT r = call_procedure(w, msg->hwnd, msg->message, msg->wParam, msg->lParam);
  leave_host();
  return r;
}

void WINAPI PostQuitMessage(int exitCode) {
  std::lock_guard lock(lock_of());
  Queue& q = own_queue_locked();
  q.quit = true;
  q.quitCode = exitCode;
  update_signal_locked(q);
}

BOOL WINAPI PostThreadMessageA(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam) {
  return post_to(thread, nullptr, message, wParam, lParam, true);
}

BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!window) return post_to(GetCurrentThreadId(), nullptr, message, wParam, lParam, true);
  return post_window(window, message, wParam, lParam);
}

LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  State& s = state();
  Where where = where_is(window);
  if (where == Where::here) {
    std::unique_lock lock(lock_of());
    WindowRef w = find_locked(window);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (w->serviced ? holds_host_locked() : w->thread == GetCurrentThreadId()) {
      lock.unlock();
      return call_procedure(w, window, message, wParam, lParam);
    }
    auto target = s.queues.find(queue_key(*w));
    if (target == s.queues.end()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    auto reply = std::make_shared<Reply>();
    target->second->sent.push_back(Sent{window, message, wParam, lParam, reply, nullptr, 0});
    update_signal_locked(*target->second);
    Queue& own = own_queue_locked();
    while (!reply->done) {
      if (!own.sent.empty()) {
        serve_sent_locked(lock, own);
        continue;
      }
      if (serve_serviced_send_locked(lock)) continue;
      wait_on_clock(lock, 0xFFFFFFFFu,
                    [&] { return reply->done || !own.sent.empty() || serviced_send_waits_locked(); });
    }
    if (reply->status != wire_ok) SetLastError(error_of(reply->status));
    return reply->result;
  }
  if (where != Where::elsewhere) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }

  const std::uint64_t bound = send_timeout_ms();
  Request q;
  if (!start_request(WireKind::send, window, message, wParam, lParam, q)) return 0;
  const bool written = q.written;
  const std::shared_ptr<Reply>& reply = q.reply;
  std::unique_lock lock(lock_of());
  Queue& own = own_queue_locked();
  const std::uint64_t deadline = now_locked() + bound;
  bool timed_out = !written;
  while (written && !reply->done) {
    if (!own.sent.empty()) {
      serve_sent_locked(lock, own);  // a nested send, maybe from the very peer we wait for
      continue;
    }
    if (serve_serviced_send_locked(lock)) continue;  // the same for a serviced window
    std::uint64_t now = now_locked();
    if (now >= deadline) {
      timed_out = true;
      break;
    }
    wait_on_clock(lock, static_cast<std::uint32_t>(deadline - now),
                  [&] { return reply->done || !own.sent.empty() || serviced_send_waits_locked(); });
  }
  s.pending.erase(q.token);
  if (!reply->done) {
    if (timed_out && written) mark_unanswered(*q.connection, window);
    SetLastError(timed_out && written ? ERROR_TIMEOUT : ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (reply->status != wire_ok) SetLastError(error_of(reply->status));
  return reply->result;
}

BOOL WINAPI ReplyMessage(LRESULT result) {
  if (t_serving.empty() || t_serving.back()->replied) return FALSE;
  Serving* frame = t_serving.back();
  frame->replied = true;
  answer(*frame->sent, result, wire_ok);
  return TRUE;
}

BOOL WINAPI InSendMessage() { return !t_serving.empty() && !t_serving.back()->replied ? TRUE : FALSE; }

BOOL WINAPI IsDialogMessageA(HWND, LPMSG) { return FALSE; }

BOOL WINAPI IsWindow(HWND window) {
  switch (where_is(window)) {
    case Where::desktop: return TRUE;
    case Where::here: {
      std::lock_guard lock(lock_of());
      return find_locked(window) ? TRUE : FALSE;
    }
    case Where::elsewhere: {
      DWORD keep = GetLastError();
      Reply r;
      bool alive = ask_elsewhere(WireKind::query, window, 0, 0, 0, r);
      // A process that does not answer still lives (its connection is
      // open), and so do its windows: a stopped program's window is not
      // taken for gone.
      if (!alive && GetLastError() == ERROR_TIMEOUT) alive = true;
      SetLastError(keep);
      return alive ? TRUE : FALSE;
    }
    default: return FALSE;
  }
}

DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD process) {
  if (process) *process = 0;
  switch (where_is(window)) {
    case Where::here: {
      std::lock_guard lock(lock_of());
      WindowRef w = find_locked(window);
      if (!w) break;
      if (process) *process = static_cast<DWORD>(::getpid());
      return w->thread;
    }
    case Where::elsewhere: {
      Reply r;
      pid_t peer = 0;
      if (!ask_elsewhere(WireKind::query, window, 0, 0, 0, r, &peer)) return 0;
      if (process) *process = static_cast<DWORD>(peer);
      return r.thread;
    }
    default: break;
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return 0;
}

HWND WINAPI GetActiveWindow() { return nullptr; }

HWND WINAPI GetDesktopWindow() { return window_of(kDesktopWindow); }

HWND WINAPI CreateDialogParamA(HINSTANCE, LPCSTR, HWND owner, DLGPROC procedure, LPARAM init) {
  if (owner && !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HWND window = w32::detail::register_window(GetCurrentThreadId(), procedure);
  if (!window) return nullptr;
  WindowRef w;
  {
    std::lock_guard lock(lock_of());
    w = find_locked(window);
    if (id_of(owner) != kDesktopWindow) w->owner = owner;
  }
  call_procedure(w, window, WM_INITDIALOG, 0, init);
  std::lock_guard lock(lock_of());
  return w->destroyed ? nullptr : window;
}

BOOL WINAPI DestroyWindow(HWND window) {
  Owner owner = owner_of(window);
  if (owner != Owner::caller) {
    SetLastError(owner == Owner::none ? ERROR_INVALID_WINDOW_HANDLE : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  WindowRef w;
  std::vector<HWND> dependants;
  {
    std::lock_guard lock(lock_of());
    w = find_locked(window);
    if (!w || w->destroyed) return TRUE;  // already on its way (inside its WM_DESTROY)
    w->destroyed = true;
    for (auto& [id, other] : state().windows)
      if (!other->destroyed && (other->owner == window || other->parent == window)) dependants.push_back(window_of(id));
  }
  for (HWND d : dependants) DestroyWindow(d);
  call_procedure(w, window, WM_DESTROY, 0, 0);
  std::lock_guard lock(lock_of());
  erase_locked(id_of(window));
  return TRUE;
}

HWND WINAPI SetParent(HWND child, HWND parent) {
  if (owner_of(child) == Owner::none || owner_of(child) == Owner::elsewhere) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (parent && !IsWindow(parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  std::lock_guard lock(lock_of());
  WindowRef w = find_locked(child);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HWND before = w->parent ? w->parent : window_of(kDesktopWindow);
  w->parent = id_of(parent) == kDesktopWindow ? nullptr : parent;
  return before;
}

HWND WINAPI GetParent(HWND window) {
  std::lock_guard lock(lock_of());
  WindowRef w = where_is(window) == Where::here ? find_locked(window) : nullptr;
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return w->parent ? w->parent : w->owner;
}

BOOL WINAPI ShowWindow(HWND window, int command) {
  DWORD thread = 0;
  switch (owner_of(window, &thread)) {
    case Owner::caller: return apply_show(window, command);
    case Owner::other_thread: {
      BOOL was;
      {
        std::lock_guard lock(lock_of());
        WindowRef w = find_locked(window);
        was = w && w->visible;
      }
      post_to(thread, window, kNoticeShow, static_cast<WPARAM>(command), 0, false);
      return was;
    }
    case Owner::elsewhere:
      post_window(window, kNoticeShow, static_cast<WPARAM>(command), 0);
      return FALSE;  // not known here
    default: return FALSE;
  }
}

BOOL WINAPI IsWindowVisible(HWND window) {
  std::lock_guard lock(lock_of());
  WindowRef w = where_is(window) == Where::here ? find_locked(window) : nullptr;
  return w && w->visible ? TRUE : FALSE;
}

HWND WINAPI SetFocus(HWND window) {
  DWORD thread = 0;
  switch (window ? owner_of(window, &thread) : Owner::caller) {
    case Owner::caller: return apply_focus(window);
    case Owner::other_thread: {
      post_to(thread, window, kNoticeFocus, 0, 0, false);
      return GetFocus();
    }
    case Owner::elsewhere: {
      HWND before = GetFocus();
      if (!post_window(window, kNoticeFocus, 0, 0)) return nullptr;
      return before;
    }
    default:
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
  }
}

HWND WINAPI GetFocus() {
  std::lock_guard lock(lock_of());
  return state().focus;
}

BOOL WINAPI SetWindowPos(HWND window, HWND after, int x, int y, int cx, int cy, UINT flags) {
  if (owner_of(window) == Owner::none || owner_of(window) == Owner::elsewhere) {
    SetLastError(owner_of(window) == Owner::none ? ERROR_INVALID_WINDOW_HANDLE : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  {
    std::lock_guard lock(lock_of());
    WindowRef w = find_locked(window);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (!(flags & SWP_NOMOVE)) {
      w->x = x;
      w->y = y;
    }
    if (!(flags & SWP_NOSIZE)) {
      w->cx = cx < 0 ? 0 : cx;
      w->cy = cy < 0 ? 0 : cy;
    }
    if (!(flags & SWP_NOZORDER)) {
      if (after == HWND_TOPMOST) w->topmost = true;
      if (after == HWND_NOTOPMOST) w->topmost = false;
    }
  }
  if (flags & SWP_SHOWWINDOW) ShowWindow(window, static_cast<int>(SW_SHOWNA));
  if (flags & SWP_HIDEWINDOW) ShowWindow(window, static_cast<int>(SW_HIDE));
  return TRUE;
}

BOOL WINAPI MoveWindow(HWND window, int x, int y, int cx, int cy, BOOL) {
  return SetWindowPos(window, nullptr, x, y, cx, cy, SWP_NOZORDER);
}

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
  const int access = (style & OF_READWRITE) ? O_RDWR : (style & OF_WRITE) ? O_WRONLY : O_RDONLY;
  if (DWORD error = w32::detail::check_openable(path, access); error != ERROR_SUCCESS)
    return fail(error);
  SetLastError(ERROR_SUCCESS);
  return 1;
}

}  // extern "C"

namespace w32 {

void EnterHostLock() {
  std::unique_lock lock(lock_of());
  enter_host_locked(lock);
}

BOOL LeaveHostLock() { return leave_host() ? TRUE : FALSE; }

bool HoldsHostLock() {
  std::lock_guard lock(lock_of());
  return holds_host_locked();
}

void QueueHostWork(void (*work)(void*), void* context) {
  if (!work) return;
  if (!HoldsHostLock()) {
    work(context);
    return;
  }
  t_work.push_back(Work{work, context, LibraryHold(reinterpret_cast<const void*>(work))});
}

BOOL ServeWindow(HWND window) {
  State& s = state();
  std::thread* ended = nullptr;
  {
    std::lock_guard lock(lock_of());
    WindowRef w = find_locked(window);
    if (!w || w->destroyed) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (w->serviced) return TRUE;
    auto& serviced = s.queues[kServiced];
    if (!serviced) serviced = std::make_shared<Queue>();
    // What already waits for the window moves with it, in order.
    auto own = s.queues.find(w->thread);
    if (own != s.queues.end()) {
      auto& posted = own->second->posted;
      for (auto m = posted.begin(); m != posted.end();) {
        if (m->hwnd != window) {
          ++m;
          continue;
        }
        serviced->posted.push_back(*m);
        m = posted.erase(m);
      }
      auto& sent = own->second->sent;
      for (auto m = sent.begin(); m != sent.end();) {
        if (m->hwnd != window) {
          ++m;
          continue;
        }
        serviced->sent.push_back(std::move(*m));
        m = sent.erase(m);
      }
      update_signal_locked(*own->second);
    }
    w->serviced = true;
    ++s.serviced_windows;
    update_signal_locked(*serviced);
    if (s.io_running) return TRUE;
    // A new I/O thread, with every signal blocked from its first instruction.
    ended = s.io;
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    s.io = new std::thread(io_main);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    s.io_running = true;
  }
  if (ended) {  // the previous one, ended or about to: it needs none of our locks for that
    ended->join();
    delete ended;
  }
  return TRUE;
}

int QueueDescriptor() {
  std::lock_guard lock(lock_of());
  return own_queue_locked().event;
}

BOOL RestrictWindow(HWND window, DWORD process) {
  std::lock_guard lock(lock_of());
  WindowRef w = where_is(window) == Where::here ? find_locked(window) : nullptr;
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  w->allowed = process;
  return TRUE;
}

}  // namespace w32

namespace w32test {
void AwaitServiceThreadEnd() {
  State& s = state();
  std::thread* ended = nullptr;
  {
    std::unique_lock lock(lock_of());
    sync_cv().wait(lock, [&] { return !s.io_running; });
    ended = s.io;
    s.io = nullptr;
  }
  if (ended) {
    ended->join();
    delete ended;
  }
}

bool ServiceThreadRunning() {
  std::lock_guard lock(lock_of());
  return state().io_running;
}

void AwaitHostLockWaiters(int n) {
  std::unique_lock lock(lock_of());
  sync_cv().wait(lock, [&] { return g_host_waiters >= n; });
}

HWND CreateTestWindow(WNDPROC procedure) { return w32::detail::register_window(GetCurrentThreadId(), procedure); }

BOOL DestroyTestWindow(HWND window) { return w32::detail::unregister_window(window) ? TRUE : FALSE; }

void AwaitSentMessages(std::size_t n) {
  std::unique_lock lock(lock_of());
  Queue& q = own_queue_locked();
  sync_cv().wait(lock, [&] { return q.sent.size() >= n; });
}

WindowPlacement PlacementOf(HWND window) {
  std::lock_guard lock(lock_of());
  WindowRef w = where_is(window) == Where::here ? find_locked(window) : nullptr;
  if (!w) return {};
  return {true, w->x, w->y, w->cx, w->cy, w->visible, w->topmost, w->show};
}

}  // namespace w32test
