// Thread message queues, windows and window messages, within a process and
// between the processes of one user.
//
// Every thread has a message queue, made the first time the thread calls one
// of the functions below (or another thread posts to it once it exists).
// Posted messages come out first in, first out; PostQuitMessage sets the
// queue's quit mark, which comes out as WM_QUIT once no posted message is
// left, whatever the filters. Sent messages waiting for a thread are served
// (their window procedure called on that thread) by PeekMessage and
// GetMessage before any posted message comes out, and by a SendMessage of
// that thread while it waits for its own answer; posted messages never are.
//
// A window is a non-zero 32-bit id, never an address: the upper half is the
// process number of its owner (unique among the user's live processes of one
// root folder), the lower half counts up and never goes back, so the id of a
// destroyed window never answers as live again. Ids of other processes work
// with IsWindow, PostMessage, SendMessage, ShowWindow, SetFocus and
// GetWindowThreadProcessId; their messages travel over the owner's endpoint
// (docs/architecture.md, "Platform core semantics"). The desktop window is
// 0x00010010. DispatchMessage calls the procedure of the message's window;
// thread messages (no window) are not dispatched, nor is anything for a
// destroyed window. Nothing is drawn: geometry and visibility are kept only.
//
// Filters of PeekMessage and GetMessage: window 0 takes every message of the
// thread, (HWND)-1 only thread messages, a window only that window's
// messages; a range of 0 to 0 takes every message number, else the numbers
// from the first to the last.
#pragma once

#include "win32/process.h"
#include "win32/types.h"

using HFILE = int;
constexpr HFILE HFILE_ERROR = -1;

// pt has the layout of POINT (which the drawing header defines).
struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  struct {
    LONG x;
    LONG y;
  } pt;
};
using LPMSG = MSG*;

using WNDPROC = LRESULT(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);
using INT_PTR = std::intptr_t;
// A dialog procedure; here it is the window's procedure itself, and its answer
// is the answer of a send or a dispatch.
using DLGPROC = INT_PTR(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SYSCOLORCHANGE = 0x0015;
constexpr UINT WM_HELP = 0x0053;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_QUERYNEWPALETTE = 0x030F;
constexpr UINT WM_PALETTECHANGED = 0x0311;
constexpr UINT WM_GETDLGCODE = 0x0087;

// WM_ACTIVATE states (low word of wParam).
constexpr UINT WA_INACTIVE = 0;
constexpr UINT WA_ACTIVE = 1;
constexpr UINT WA_CLICKACTIVE = 2;

// WM_SIZE's wParam.
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;

// SetWindowPos.
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
constexpr UINT SWP_NOOWNERZORDER = 0x0200;
#define HWND_TOP (reinterpret_cast<HWND>(static_cast<std::intptr_t>(0)))
#define HWND_BOTTOM (reinterpret_cast<HWND>(static_cast<std::intptr_t>(1)))
#define HWND_TOPMOST (reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1)))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(static_cast<std::intptr_t>(-2)))

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT PM_NOYIELD = 0x0002;

constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;

// OpenFile.
constexpr UINT OF_READ = 0x0000;
constexpr UINT OF_WRITE = 0x0001;
constexpr UINT OF_READWRITE = 0x0002;
constexpr UINT OF_SHARE_COMPAT = 0x0000;
constexpr UINT OF_SHARE_EXCLUSIVE = 0x0010;
constexpr UINT OF_SHARE_DENY_WRITE = 0x0020;
constexpr UINT OF_SHARE_DENY_READ = 0x0030;
constexpr UINT OF_SHARE_DENY_NONE = 0x0040;
constexpr UINT OF_PARSE = 0x0100;
constexpr UINT OF_DELETE = 0x0200;
constexpr UINT OF_VERIFY = 0x0400;
constexpr UINT OF_CANCEL = 0x0800;
constexpr UINT OF_CREATE = 0x1000;
constexpr UINT OF_PROMPT = 0x2000;
constexpr UINT OF_EXIST = 0x4000;
constexpr UINT OF_REOPEN = 0x8000;
constexpr int OFS_MAXPATHNAME = 128;

struct OFSTRUCT {
  BYTE cBytes;
  BYTE fFixedDisk;
  WORD nErrCode;
  WORD Reserved1;
  WORD Reserved2;
  CHAR szPathName[OFS_MAXPATHNAME];
};
using LPOFSTRUCT = OFSTRUCT*;
static_assert(sizeof(OFSTRUCT) == 136);

extern "C" {
W32_EXPORT DWORD WINAPI GetCurrentThreadId();

// TRUE with the message copied when one passes the filters (PM_REMOVE takes it
// out of the queue); FALSE when none does, or for a window that does not
// exist (ERROR_INVALID_WINDOW_HANDLE).
W32_EXPORT BOOL WINAPI PeekMessageA(LPMSG msg, HWND window, UINT first, UINT last, UINT remove);
// Waits until a message passes the filters and takes it out: 0 for WM_QUIT,
// -1 for a window that does not exist or a null msg, else TRUE.
W32_EXPORT BOOL WINAPI GetMessageA(LPMSG msg, HWND window, UINT first, UINT last);
// No keyboard here, so nothing is ever translated: FALSE.
W32_EXPORT BOOL WINAPI TranslateMessage(const MSG* msg);
// The answer of the window procedure; 0 for thread messages and windows
// without a procedure.
W32_EXPORT LRESULT WINAPI DispatchMessageA(const MSG* msg);
W32_EXPORT void WINAPI PostQuitMessage(int exitCode);
// To a thread that has a message queue (a thread posting to itself gets one);
// else FALSE with ERROR_INVALID_THREAD_ID.
W32_EXPORT BOOL WINAPI PostThreadMessageA(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam);
// No dialogs here yet: FALSE, the message is the caller's.
W32_EXPORT BOOL WINAPI IsDialogMessageA(HWND dialog, LPMSG msg);
// Window 0 posts a thread message to the calling thread; a window of this
// process posts to its thread; a window of another process reaches that
// process's queue, each sender's posts in order: FALSE with
// ERROR_INVALID_WINDOW_HANDLE for an unknown or destroyed window or an ended
// process, with ERROR_ACCESS_DENIED when the window does not take this
// process's messages (w32::RestrictWindow). A process that let a request
// pass its bound counts as not answering until anything comes back from it
// (see SendMessage): a post to it is kept for it and answers TRUE at once,
// without the window check, and arrives in order once it reads again, as a
// hung program's queue keeps its posts; past 64 posts kept in one such
// silence (it may never read again), posts fail at once with ERROR_TIMEOUT
// and never arrive.
W32_EXPORT BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// SendMessage: the window's procedure runs with the message and its answer is
// returned. A window of the calling thread: a direct call. Of another thread:
// queued to it while the caller waits. Of another process: a request and its
// reply over the owner's endpoint, bounded by the setting
// msg_send_timeout_ms on the platform clock (then 0 with ERROR_TIMEOUT).
// While it waits the caller serves the messages sent to its own windows.
// Unknown or destroyed windows and ended processes: 0 at once with
// ERROR_INVALID_WINDOW_HANDLE; refused: 0 with ERROR_ACCESS_DENIED.
// Pointers in wParam and lParam mean nothing in another process.
W32_EXPORT LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Inside the procedure serving a sent message: answers the sender now (the
// procedure's own answer is then ignored). FALSE when the calling thread
// serves no send, or it was answered already.
W32_EXPORT BOOL WINAPI ReplyMessage(LRESULT result);
W32_EXPORT BOOL WINAPI InSendMessage();
// TRUE for the desktop and a live window of this process or another.
W32_EXPORT BOOL WINAPI IsWindow(HWND window);
// The owning thread (and process); 0 for an unknown window.
W32_EXPORT DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD process);
// The calling thread has no active window: 0.
W32_EXPORT HWND WINAPI GetActiveWindow();
W32_EXPORT HWND WINAPI GetDesktopWindow();

// A window of the calling thread with the procedure and owner (0 or the
// desktop: none; else a live window, of any process); the procedure gets
// WM_INITDIALOG (wParam 0, lParam init) before the call returns. The template
// names nothing here: the window has no controls and is hidden until shown.
// 0 when the procedure destroyed the window during WM_INITDIALOG.
W32_EXPORT HWND WINAPI CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC procedure,
                                          LPARAM init);
// Only by the owning thread: the windows it owns and its children first, then
// WM_DESTROY to the window; the id is dead from then on, its posted messages
// are gone, and a window destroyed inside its own procedure is released after
// the procedure returns.
W32_EXPORT BOOL WINAPI DestroyWindow(HWND window);
// For a window of this process; the parent may be a window of another process
// (0 or the desktop: none). Answers the previous parent (the desktop when it
// had none).
W32_EXPORT HWND WINAPI SetParent(HWND child, HWND parent);
// The parent, else the owner; 0 for windows of other processes.
W32_EXPORT HWND WINAPI GetParent(HWND window);
// Windows of this thread change at once (WM_SHOWWINDOW sent when the
// visibility changes, then WM_SIZE with SIZE_MINIMIZED, SIZE_MAXIMIZED or
// SIZE_RESTORED when the command changes that state) and answer whether they
// were visible; for a window of
// another thread or process the command is posted to its owner, which applies
// it when it dispatches it.
W32_EXPORT BOOL WINAPI ShowWindow(HWND window, int command);
W32_EXPORT BOOL WINAPI IsWindowVisible(HWND window);
// The keyboard focus of this process; a window of another thread or process
// gets it by a posted notice as ShowWindow's. When it moves, the window that
// loses it gets WM_KILLFOCUS (if the thread that moves it owns that window),
// then the one that gets it WM_SETFOCUS, each with the other window in
// wParam. Answers the previous focus.
W32_EXPORT HWND WINAPI SetFocus(HWND window);
W32_EXPORT HWND WINAPI GetFocus();
// Windows of this process: the geometry and topmost mark are kept.
W32_EXPORT BOOL WINAPI SetWindowPos(HWND window, HWND after, int x, int y, int cx, int cy, UINT flags);
W32_EXPORT BOOL WINAPI MoveWindow(HWND window, int x, int y, int cx, int cy, BOOL repaint);

// Only the existence test: OF_EXIST with OF_READ, OF_WRITE or OF_READWRITE
// (share flags accepted) opens the file for that access and closes it again;
// the answer is a non-negative number, the path goes into szPathName (cut to
// the field). Any other style answers HFILE_ERROR with ERROR_NOT_SUPPORTED.
// Failures answer HFILE_ERROR with the error in nErrCode and the last error
// (a folder: ERROR_ACCESS_DENIED). Paths longer than the field work.
W32_EXPORT HFILE WINAPI OpenFile(LPCSTR path, LPOFSTRUCT info, UINT style);
}

namespace w32 {
// A descriptor of the calling thread's queue that is readable while a posted
// or sent message (or the quit mark) waits there, so another event loop can
// poll it and then serve the queue with PeekMessage and DispatchMessage. It
// is also readable once after a connection to another process ended (that
// process may have gone), until the thread's next PeekMessage.
W32_EXPORT int QueueDescriptor();
// From now on only the given process (besides this one) may post, send or
// show to the window of this process; 0 lets every process of the user.
// Refused messages are dropped (w32test::RefusedPeerCount).
W32_EXPORT BOOL RestrictWindow(HWND window, DWORD process);

// The host lock: one process-wide recursive lock for the code that runs
// inside a host application on the application's threads (the data source
// takes it around its entry points). LeaveHostLock answers FALSE when the
// caller holds no hold.
W32_EXPORT void EnterHostLock();
W32_EXPORT BOOL LeaveHostLock();
W32_EXPORT bool HoldsHostLock();
class HostLockHold {
 public:
  HostLockHold() { EnterHostLock(); }
  ~HostLockHold() { LeaveHostLock(); }
  HostLockHold(const HostLockHold&) = delete;
  HostLockHold& operator=(const HostLockHold&) = delete;
};

// Makes a window of this process serviced: its messages (posted, and sent
// from other threads or processes, also those already waiting) are
// dispatched under the host lock, each once and in order, by a thread that
// holds the lock and pumps (PeekMessage, GetMessage, or a SendMessage
// waiting for its reply) or else by the platform's I/O thread. The I/O
// thread starts with the first serviced window, blocks every signal, and
// ends after the call it is running once the last serviced window is
// destroyed. A serviced window may be destroyed by any thread that holds the
// host lock; a send to it from a thread of this process that does not hold
// the lock waits for it to be served like a send to another thread.
W32_EXPORT BOOL ServeWindow(HWND window);

// Runs work(context) on the calling thread right after its outermost hold
// of the host lock ends, with no lock of ours held, in the order queued; at
// once when the caller holds no hold. The library holding work stays loaded
// until it returns.
W32_EXPORT void QueueHostWork(void (*work)(void*), void* context);
}  // namespace w32

namespace w32test {
// A window of the calling thread with the given procedure (may be null), for
// tests of code that posts, peeks and dispatches; DestroyTestWindow removes it
// (FALSE for a window that is not one of these).
W32_EXPORT HWND CreateTestWindow(WNDPROC procedure);
W32_EXPORT BOOL DestroyTestWindow(HWND window);
// What is kept of a window of this process (found: false for others).
struct WindowPlacement {
  bool found;
  LONG x, y, cx, cy;
  bool visible;
  bool topmost;
  int show;
};
W32_EXPORT WindowPlacement PlacementOf(HWND window);
// Blocks until at least n sent messages wait for the calling thread.
W32_EXPORT void AwaitSentMessages(std::size_t n);
// Waits until the I/O thread has ended (the last serviced window is gone
// and its call returned) and joins it.
W32_EXPORT void AwaitServiceThreadEnd();
W32_EXPORT bool ServiceThreadRunning();
// Blocks until at least n threads wait for the host lock.
W32_EXPORT void AwaitHostLockWaiters(int n);
}  // namespace w32test

#define PeekMessage PeekMessageA
#define GetMessage GetMessageA
#define DispatchMessage DispatchMessageA
#define PostThreadMessage PostThreadMessageA
#define PostMessage PostMessageA
#define SendMessage SendMessageA
#define CreateDialogParam CreateDialogParamA
#define IsDialogMessage IsDialogMessageA
