// Thread message queues and the few window functions the system needs so far.
//
// Every thread has a message queue, made the first time the thread calls one
// of the functions below (or another thread posts to it once it exists).
// Posted messages come out first in, first out; PostQuitMessage sets the
// queue's quit mark, which comes out as WM_QUIT once no posted message is
// left, whatever the filters. A window is an id in a process-wide table,
// never an address; the table holds the desktop window from the start, and
// the windows of the system register there with the thread that owns them and
// their window procedure (the cross-process window layer builds on this).
// DispatchMessage calls the procedure of the message's window; thread
// messages (no window) are not dispatched.
//
// Filters of PeekMessage and GetMessage: window 0 takes every message of the
// thread, (HWND)-1 only thread messages, a window only that window's
// messages; a range of 0 to 0 takes every message number, else the numbers
// from the first to the last.
#pragma once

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

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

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
// Window 0 posts a thread message to the calling thread; a window of the
// table posts to its thread; the desktop window and unknown windows:
// FALSE with ERROR_INVALID_WINDOW_HANDLE.
W32_EXPORT BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// No dialogs here yet: FALSE, the message is the caller's.
W32_EXPORT BOOL WINAPI IsDialogMessageA(HWND dialog, LPMSG msg);
W32_EXPORT BOOL WINAPI IsWindow(HWND window);
// The calling thread has no active window: 0.
W32_EXPORT HWND WINAPI GetActiveWindow();
W32_EXPORT HWND WINAPI GetDesktopWindow();

// Only the existence test: OF_EXIST with OF_READ, OF_WRITE or OF_READWRITE
// (share flags accepted) opens the file for that access and closes it again;
// the answer is a non-negative number, the path goes into szPathName (cut to
// the field). Any other style answers HFILE_ERROR with ERROR_NOT_SUPPORTED.
// Failures answer HFILE_ERROR with the error in nErrCode and the last error
// (a folder: ERROR_ACCESS_DENIED). Paths longer than the field work.
W32_EXPORT HFILE WINAPI OpenFile(LPCSTR path, LPOFSTRUCT info, UINT style);
}

namespace w32test {
// A window of the calling thread with the given procedure (may be null), for
// tests of code that posts, peeks and dispatches; DestroyTestWindow removes it
// (FALSE for a window that is not one of these).
W32_EXPORT HWND CreateTestWindow(WNDPROC procedure);
W32_EXPORT BOOL DestroyTestWindow(HWND window);
}  // namespace w32test

#define PeekMessage PeekMessageA
#define GetMessage GetMessageA
#define DispatchMessage DispatchMessageA
#define PostThreadMessage PostThreadMessageA
#define PostMessage PostMessageA
#define IsDialogMessage IsDialogMessageA
