#include "ds_memory.h"

#include "ds_globals.h"

#include <cstdint>
#include <cstring>

namespace {

bool ManagerMemory() {
  return dsEntryPoint.DSM_MemAllocate && dsEntryPoint.DSM_MemFree && dsEntryPoint.DSM_MemLock &&
         dsEntryPoint.DSM_MemUnlock;
}

HGLOBAL AsGlobal(TW_HANDLE handle) { return static_cast<HGLOBAL>(reinterpret_cast<std::uintptr_t>(handle)); }

}  // namespace

TW_HANDLE dsAllocHandle(TW_UINT32 size, TW_UINT32 zeroed) {
  zeroed = zeroed < size ? zeroed : size;
  if (ManagerMemory()) {
    TW_HANDLE handle = dsEntryPoint.DSM_MemAllocate(size);
    if (TW_MEMREF data = handle && zeroed ? dsEntryPoint.DSM_MemLock(handle) : nullptr) {
      std::memset(data, 0, zeroed);
      dsEntryPoint.DSM_MemUnlock(handle);
    }
    return handle;
  }
  HGLOBAL global = GlobalAlloc(zeroed == size ? GHND : GMEM_MOVEABLE, size);
  if (void* data = global && zeroed < size && zeroed ? GlobalLock(global) : nullptr) {
    std::memset(data, 0, zeroed);
    GlobalUnlock(global);
  }
  return reinterpret_cast<TW_HANDLE>(static_cast<std::uintptr_t>(global));
}

TW_MEMREF dsLockHandle(TW_HANDLE handle) {
  if (!handle) return nullptr;
  return ManagerMemory() ? dsEntryPoint.DSM_MemLock(handle) : GlobalLock(AsGlobal(handle));
}

void dsUnlockHandle(TW_HANDLE handle) {
  if (!handle) return;
  if (ManagerMemory()) {
    dsEntryPoint.DSM_MemUnlock(handle);
  } else {
    GlobalUnlock(AsGlobal(handle));
  }
}

void dsFreeHandle(TW_HANDLE handle) {
  if (!handle) return;
  if (ManagerMemory()) {
    dsEntryPoint.DSM_MemFree(handle);
  } else {
    GlobalFree(AsGlobal(handle));
  }
}
