// Memory handed to the application (containers, native images): the source
// manager's blocks when it gave its entry points, else movable global memory.
#pragma once

#include <twain/twain.h>

TW_HANDLE dsAllocHandle(TW_UINT32 size);  // zero-filled; null when it cannot be had
TW_MEMREF dsLockHandle(TW_HANDLE handle);
void dsUnlockHandle(TW_HANDLE handle);
void dsFreeHandle(TW_HANDLE handle);
