// Inside the platform core: the window table behind the message functions.
// The window layer registers its windows here; the message functions find a
// window's thread and procedure here.
#pragma once

#include "win32/messages.h"

namespace w32::detail {

// A new window owned by the thread (its message queue is made if missing).
HWND register_window(DWORD thread, WNDPROC procedure);
// False for the desktop window and for windows that are not registered.
bool unregister_window(HWND window);

}  // namespace w32::detail
