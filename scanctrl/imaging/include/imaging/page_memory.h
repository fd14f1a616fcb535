// Giving up pixel blocks: every place that lets a page's block go uses these.
#pragma once

#include <win32/memory.h>

namespace imaging {
// Unlocks a movable block down to lock count 0. A null or invalid handle is
// left alone (0); an unlock that reports an error answers 0x8000.
DWORD GlobalUnlockAll(HGLOBAL block);
// Unlocks, frees the block and clears the field; when an unlock reports an
// error nothing is freed, the field keeps the block and the answer is FALSE.
BOOL GlobalUnlockFree(HGLOBAL* block);
}  // namespace imaging
