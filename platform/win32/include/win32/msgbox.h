// Message boxes.
//
// Libraries of the system show message boxes on their error paths. On this
// platform a box never blocks: it is recorded (text, caption, flags) where
// tests can read it, written to standard error, and answered with the button
// the platform's settings choose (by default the box's own default button).
#pragma once

#include "win32/types.h"

#include <functional>

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_RETRYCANCEL = 0x00000005;
constexpr UINT MB_TYPEMASK = 0x0000000F;
constexpr UINT MB_ICONHAND = 0x00000010;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONSTOP = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONASTERISK = 0x00000040;
constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr UINT MB_DEFBUTTON1 = 0x00000000;
constexpr UINT MB_DEFBUTTON2 = 0x00000100;
constexpr UINT MB_DEFBUTTON3 = 0x00000200;
constexpr UINT MB_DEFMASK = 0x00000F00;
constexpr UINT MB_APPLMODAL = 0x00000000;
constexpr UINT MB_SYSTEMMODAL = 0x00001000;
constexpr UINT MB_TASKMODAL = 0x00002000;
constexpr UINT MB_SETFOREGROUND = 0x00010000;
constexpr UINT MB_TOPMOST = 0x00040000;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Help commands (WinHelp).
constexpr UINT HELP_CONTEXT = 0x0001;
constexpr UINT HELP_QUIT = 0x0002;
constexpr UINT HELP_INDEX = 0x0003;
constexpr UINT HELP_CONTENTS = 0x0003;
constexpr UINT HELP_HELPONHELP = 0x0004;
constexpr UINT HELP_SETINDEX = 0x0005;
constexpr UINT HELP_SETCONTENTS = 0x0005;
constexpr UINT HELP_CONTEXTPOPUP = 0x0008;
constexpr UINT HELP_FORCEFILE = 0x0009;
constexpr UINT HELP_KEY = 0x0101;

// Beep types (MessageBeep): the plain beep and the sound of a box kind.
constexpr UINT MB_SIMPLEBEEP = 0xFFFFFFFFu;

extern "C" {
// Help and the beep never reach a help viewer or a sound device of the
// platform: each call is recorded (see win32/testing.h) and then handed to the
// handler the program set, if any. Without a handler both answer TRUE; with
// one, its answer.
W32_EXPORT BOOL WINAPI WinHelpA(HWND owner, LPCSTR helpFile, UINT command, ULONG_PTR data);
W32_EXPORT BOOL WINAPI MessageBeep(UINT type);
W32_EXPORT int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
W32_EXPORT int WINAPI MessageBoxExA(HWND owner, LPCSTR text, LPCSTR caption, UINT type, WORD language);
}

#define WinHelp WinHelpA
#define MessageBox MessageBoxA
#define MessageBoxEx MessageBoxExA

namespace w32 {
// The program's handlers for help and the beep (none by default). Setting an
// empty function removes the handler. The handler runs outside the platform's
// lock, on the caller's thread; it may call WinHelpA or MessageBeep again.
using HelpHandler = std::function<BOOL(HWND owner, const char* helpFile, UINT command, ULONG_PTR data)>;
using BeepHandler = std::function<BOOL(UINT type)>;
W32_EXPORT void SetHelpHandler(HelpHandler handler);
W32_EXPORT void SetBeepHandler(BeepHandler handler);
}  // namespace w32
