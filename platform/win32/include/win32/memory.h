// Movable global memory.
//
// A handle is a non-zero 32-bit id that carries a slot index and a generation,
// so a stale or doubled free is reported as invalid instead of releasing a
// newer block that reuses the slot. Fixed blocks are ids as well; their lock
// count stays 0, as on the original platform. Every function is thread-safe.
#pragma once

#include "win32/types.h"

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_NOCOMPACT = 0x0010;
constexpr UINT GMEM_NODISCARD = 0x0020;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GMEM_MODIFY = 0x0080;
constexpr UINT GMEM_DISCARDABLE = 0x0100;
constexpr UINT GMEM_NOT_BANKED = 0x1000;
constexpr UINT GMEM_SHARE = 0x2000;
constexpr UINT GMEM_DDESHARE = 0x2000;
constexpr UINT GMEM_LOCKCOUNT = 0x00FF;
constexpr UINT GMEM_DISCARDED = 0x4000;
constexpr UINT GMEM_INVALID_HANDLE = 0x8000;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

extern "C" {
// Returns 0 with ERROR_NOT_ENOUGH_MEMORY when the block cannot be had.
W32_EXPORT HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
// Returns the block's address and counts the lock (movable blocks only);
// null for an invalid handle or a block of 0 bytes.
W32_EXPORT LPVOID WINAPI GlobalLock(HGLOBAL mem);
// Non-zero while still locked; 0 with last error 0 when the count reaches 0;
// 0 with ERROR_NOT_LOCKED for a block that was not locked. Fixed blocks: 1.
W32_EXPORT BOOL WINAPI GlobalUnlock(HGLOBAL mem);
// Returns 0 on success, the handle itself with ERROR_INVALID_HANDLE otherwise.
W32_EXPORT HGLOBAL WINAPI GlobalFree(HGLOBAL mem);
// Resizes (GMEM_ZEROINIT zero-fills the growth) or, with GMEM_MODIFY, changes
// the block's kind. A locked block is resized only where GMEM_MOVEABLE allows
// it to move. Returns the handle (unchanged: ids never move) or 0.
W32_EXPORT HGLOBAL WINAPI GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags);
// The exact size asked for; 0 for an invalid handle.
W32_EXPORT SIZE_T WINAPI GlobalSize(HGLOBAL mem);
// Lock count in the low byte, GMEM_DISCARDED, GMEM_DDESHARE; GMEM_INVALID_HANDLE
// for an invalid handle.
W32_EXPORT UINT WINAPI GlobalFlags(HGLOBAL mem);
// The handle of the block that begins at the given address, or 0.
W32_EXPORT HGLOBAL WINAPI GlobalHandle(LPCVOID address);
}
