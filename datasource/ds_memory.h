// Memory handed to the application (containers, native images): the source
// manager's blocks when it gave its entry points, else movable global memory.
#pragma once

#include <twain/twain.h>

// Null when it cannot be had. The first zeroed bytes are zero-filled (all by
// default); the rest is left as it comes, for a caller that writes it whole.
TW_HANDLE dsAllocHandle(TW_UINT32 size, TW_UINT32 zeroed = 0xFFFFFFFFu);
TW_MEMREF dsLockHandle(TW_HANDLE handle);
void dsUnlockHandle(TW_HANDLE handle);
void dsFreeHandle(TW_HANDLE handle);
