// Unlocking and freeing a movable global memory block that the job or its
// sequence holds, however often it was locked.
#pragma once

#include <win32.h>

#include <cstdint>

namespace jobmem {

// Unlocks the block completely: 1 when it was a valid block, 0 for a null or
// invalid handle, 0x8000 when an unlock failed.
inline std::uint32_t UnlockGlobal(HGLOBAL* handle) {
  if (handle == nullptr || *handle == 0) return 0;
  const UINT flags = GlobalFlags(*handle);
  if (flags & GMEM_INVALID_HANDLE) return 0;
  SetLastError(0);
  for (UINT n = flags & GMEM_LOCKCOUNT; n > 0; --n)
    if (!GlobalUnlock(*handle) && GetLastError() != 0) return 0x8000;
  return 1;
}

// Unlocks and frees the block and clears the handle; false when an unlock failed.
inline bool FreeGlobal(HGLOBAL* handle) {
  if (handle == nullptr) return true;
  const std::uint32_t rc = UnlockGlobal(handle);
  if (rc == 1) GlobalFree(*handle);
  *handle = 0;
  return rc != 0x8000;
}

}  // namespace jobmem
