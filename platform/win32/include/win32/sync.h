// Kernel events and handle closing.
#pragma once

#include "win32/types.h"

constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
constexpr DWORD WAIT_ABANDONED = 0x00000080;
constexpr DWORD WAIT_TIMEOUT = 0x00000102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

extern "C" {
// Unnamed events only; a name is accepted and ignored within the process.
W32_EXPORT HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                                      LPCSTR name);
W32_EXPORT BOOL WINAPI SetEvent(HANDLE event);
W32_EXPORT BOOL WINAPI ResetEvent(HANDLE event);
// Waits on the platform clock; an auto-reset event is reset by a successful wait.
W32_EXPORT DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds);
W32_EXPORT BOOL WINAPI CloseHandle(HANDLE object);
}

#define CreateEvent CreateEventA
