// The setup helpers' exports, as an installer or uninstaller binds them by
// name (C linkage; ELF has no ordinals).
//
//   unbanner.so: UninstInitialize, UninstUnInitialize
//   dirguard.so: BrimelCreateDir
#pragma once

#include "win32/types.h"

extern "C" {
// Shows the uninstall banner for 2,000 ms of the platform's clock and answers
// 0; without a display, waits the same time. The owner window is not used.
W32_EXPORT LONG WINAPI UninstInitialize(HWND owner, DWORD unused1, DWORD unused2);
// Does nothing and answers 0.
W32_EXPORT LONG WINAPI UninstUnInitialize(DWORD unused1, DWORD unused2, DWORD unused3);
// Creates the directory at path (a Windows-style path, taken through the
// platform's path rules) for the scanner users' group: owned by the group of
// the setting "dirguard_group", mode 2770, with an access and a default ACL
// granting the group everything. Answers 1 when it was created, else 0.
W32_EXPORT BOOL WINAPI BrimelCreateDir(LPCSTR path);
}

using UninstInitializeFn = LONG(WINAPI*)(HWND, DWORD, DWORD);
using UninstUnInitializeFn = LONG(WINAPI*)(DWORD, DWORD, DWORD);
using BrimelCreateDirFn = BOOL(WINAPI*)(LPCSTR);
