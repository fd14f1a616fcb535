// "aspibr32.dll": the Win32s bridge, a thin shim over ASPI for Win32
// ("wnaspi32.dll", loaded by its bare name at utASPI16ControlInit).
//
// utASPI16SendCommand codes: 11 host adapter inquiry and 12 device type
// (passed on); 13 executes and returns when the command is complete, or after
// 30000 ms on the platform clock with the request aborted (SS_ABORTED); 17
// posts a request, 18 answers its state (1 running, 2 complete). One posted
// request at a time; utASPI16ClearFlags forgets it, aborting it while it runs.

#include "aspi/wnaspi32.h"

#include <win32/library.h>
#include <win32/sync.h>
#include <win32/system.h>

#include <atomic>
#include <mutex>

namespace {

struct Bridge {
  std::mutex mutex;
  HMODULE aspi = nullptr;
  PFN_GetASPI32SupportInfo support = nullptr;
  PFN_SendASPI32Command send = nullptr;
  void* posted = nullptr;              // the posted request block
  std::atomic<int> posted_state{0};    // 0 none, 1 running, 2 complete
};

Bridge& bridge() {
  static Bridge b;
  return b;
}

void posted_done(void*) { bridge().posted_state.store(2, std::memory_order_release); }

// Aborts a posted request that still runs and forgets it. Caller holds the mutex.
void clear_locked(Bridge& b) {
  if (b.posted && b.posted_state.load(std::memory_order_acquire) == 1 && b.send) {
    SRB_Abort abort{};
    abort.SRB_Cmd = SC_ABORT_SRB;
    abort.SRB_HaId = static_cast<BYTE*>(b.posted)[2];
    abort.SRB_ToAbort = b.posted;
    b.send(&abort);
  }
  b.posted = nullptr;
  b.posted_state.store(0, std::memory_order_release);
}

void discard_locked(Bridge& b) {
  clear_locked(b);
  if (b.aspi) FreeLibrary(b.aspi);
  b.aspi = nullptr;
  b.support = nullptr;
  b.send = nullptr;
}

DWORD exec_wait(Bridge& b, SRB_ExecSCSICmd* srb) {
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  if (!event) return SS_ERR;
  void* caller_completion = srb->SRB_PostProc;
  const BYTE caller_flags = srb->SRB_Flags;
  srb->SRB_Flags = static_cast<BYTE>((caller_flags & ~SRB_POSTING) | SRB_EVENT_NOTIFY);
  srb->SRB_PostProc = event;
  DWORD result = b.send(srb);
  if (result == SS_PENDING && AspiStatus(srb) == SS_PENDING &&
      WaitForSingleObject(event, 30000) != WAIT_OBJECT_0) {
    SRB_Abort abort{};
    abort.SRB_Cmd = SC_ABORT_SRB;
    abort.SRB_HaId = srb->SRB_HaId;
    abort.SRB_ToAbort = srb;
    if (b.send(&abort) == SS_COMP) std::atomic_ref<BYTE>(srb->SRB_Status).store(SS_ABORTED);
  }
  CloseHandle(event);
  srb->SRB_PostProc = caller_completion;
  srb->SRB_Flags = caller_flags;
  return AspiStatus(srb);
}

__attribute__((destructor)) void unload() {
  Bridge& b = bridge();
  std::lock_guard lock(b.mutex);
  discard_locked(b);
}

}  // namespace

extern "C" {

DWORD utASPI16ControlInit() {
  Bridge& b = bridge();
  std::lock_guard lock(b.mutex);
  if (b.aspi) return 0;
  b.aspi = LoadLibraryA("wnaspi32.dll");
  if (!b.aspi) return SS_FAILED_INIT;
  b.support = reinterpret_cast<PFN_GetASPI32SupportInfo>(GetProcAddress(b.aspi, "GetASPI32SupportInfo"));
  b.send = reinterpret_cast<PFN_SendASPI32Command>(GetProcAddress(b.aspi, "SendASPI32Command"));
  if (!b.support || !b.send) {
    discard_locked(b);
    return SS_FAILED_INIT;
  }
  return 0;
}

DWORD utASPI16SupportInfo() {
  Bridge& b = bridge();
  std::lock_guard lock(b.mutex);
  return b.support ? b.support() : static_cast<DWORD>(SS_FAILED_INIT) << 8;
}

DWORD utASPI16SendCommand(void* srb, int code) {
  Bridge& b = bridge();
  std::unique_lock lock(b.mutex);
  if (!b.send) return SS_FAILED_INIT;
  if (!srb) return SS_INVALID_SRB;
  switch (code) {
    case ASPI16_HA_INQUIRY:
    case ASPI16_GET_DEV_TYPE: return b.send(srb);
    case ASPI16_EXEC_WAIT: {
      auto* exec = static_cast<SRB_ExecSCSICmd*>(srb);
      if (exec->SRB_Cmd != SC_EXEC_SCSI_CMD) return SS_INVALID_SRB;
      return exec_wait(b, exec);
    }
    case ASPI16_EXEC_POST: {
      auto* exec = static_cast<SRB_ExecSCSICmd*>(srb);
      if (exec->SRB_Cmd != SC_EXEC_SCSI_CMD) return SS_INVALID_SRB;
      if (b.posted) return SS_ERR;  // one posted request at a time
      exec->SRB_Flags = static_cast<BYTE>((exec->SRB_Flags & ~SRB_EVENT_NOTIFY) | SRB_POSTING);
      exec->SRB_PostProc = reinterpret_cast<void*>(&posted_done);
      b.posted = srb;
      b.posted_state.store(1, std::memory_order_release);
      DWORD result = b.send(srb);
      if (result == SS_PENDING) return SS_PENDING;
      if (result == SS_COMP) {
        b.posted_state.store(2, std::memory_order_release);
        return SS_COMP;
      }
      b.posted = nullptr;
      b.posted_state.store(0, std::memory_order_release);
      return result;
    }
    case ASPI16_POLL:
      if (!b.posted || b.posted != srb) return 0;
      return static_cast<DWORD>(b.posted_state.load(std::memory_order_acquire));
    default: return SS_INVALID_CMD;
  }
}

DWORD utASPI16ClearFlags() {
  Bridge& b = bridge();
  std::lock_guard lock(b.mutex);
  clear_locked(b);
  return 0;
}

DWORD utASPI16ControlDiscard() {
  Bridge& b = bridge();
  std::lock_guard lock(b.mutex);
  discard_locked(b);
  return 0;
}

}  // extern "C"
