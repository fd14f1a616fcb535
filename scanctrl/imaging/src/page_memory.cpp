#include "imaging/page_memory.h"

#include <win32/error.h>

namespace imaging {

DWORD GlobalUnlockAll(HGLOBAL block) {
  if (block == 0) return 0;
  UINT flags = GlobalFlags(block);
  if (flags == GMEM_INVALID_HANDLE) return 0;
  for (UINT locks = flags & GMEM_LOCKCOUNT; locks > 0; --locks) {
    if (!GlobalUnlock(block) && GetLastError() != NO_ERROR) return 0x8000;
  }
  return 0;
}

BOOL GlobalUnlockFree(HGLOBAL* block) {
  if (!block) return TRUE;
  // A block whose unlock failed stays with its holder, still named by the
  // field, rather than being lost.
  if (GlobalUnlockAll(*block) != 0) return FALSE;
  if (*block != 0) GlobalFree(*block);
  *block = 0;
  return TRUE;
}

}  // namespace imaging
