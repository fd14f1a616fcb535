// Kernel events on the platform clock.

#include "clock.h"
#include "handles.h"

#include "win32/error.h"
#include "win32/sync.h"

namespace {

using namespace w32::detail;

struct Event : KernelObject {
  bool manual_reset = false;
  bool signalled = false;  // guarded by sync_mutex()
};

}  // namespace

extern "C" {

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR) {
  auto event = std::make_shared<Event>();
  event->manual_reset = manualReset != FALSE;
  event->signalled = initialState != FALSE;
  SetLastError(ERROR_SUCCESS);
  return register_object(std::move(event));
}

BOOL WINAPI SetEvent(HANDLE handle) {
  auto event = lookup_as<Event>(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard lock(sync_mutex());
    event->signalled = true;
  }
  // Woken after the lock is free, so a waiter does not wake only to wait for it.
  sync_cv().notify_all();
  return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE handle) {
  auto event = lookup_as<Event>(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard lock(sync_mutex());
  event->signalled = false;
  return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto event = lookup_as<Event>(handle);  // held for the whole wait, even if closed meanwhile
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  std::unique_lock lock(sync_mutex());
  WaitResult r = wait_on_clock(lock, milliseconds, [&] { return event->signalled; });
  if (r == WaitResult::timed_out) return WAIT_TIMEOUT;
  if (!event->manual_reset) event->signalled = false;
  return WAIT_OBJECT_0;
}

}  // extern "C"
