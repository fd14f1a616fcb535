// System information, folders and clocks.
//
// Everything here answers from the platform's settings (settings.h): the
// system version, the default language and the Windows and system folders.
// Every clock and Sleep go through one clock that tests can replace, so no
// test has to wait for real time to pass.
#pragma once

#include "win32/types.h"

constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
using OSVERSIONINFO = OSVERSIONINFOA;
using LPOSVERSIONINFO = OSVERSIONINFOA*;
static_assert(sizeof(OSVERSIONINFOA) == 148);

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

constexpr WORD LANG_NEUTRAL = 0x00;
constexpr WORD LANG_CHINESE = 0x04;
constexpr WORD LANG_GERMAN = 0x07;
constexpr WORD LANG_ENGLISH = 0x09;
constexpr WORD LANG_SPANISH = 0x0A;
constexpr WORD LANG_FRENCH = 0x0C;
constexpr WORD LANG_ITALIAN = 0x10;
constexpr WORD LANG_JAPANESE = 0x11;
constexpr WORD LANG_KOREAN = 0x12;
constexpr WORD LANG_DUTCH = 0x13;
constexpr WORD LANG_PORTUGUESE = 0x16;
constexpr WORD SUBLANG_DEFAULT = 0x01;

constexpr DWORD INFINITE = 0xFFFFFFFFu;

extern "C" {
// Low byte major, next byte minor; high word the build, with bit 31 set on
// the non-NT platforms (Windows 95/98/Me and Win32s).
W32_EXPORT DWORD WINAPI GetVersion();
// Fails with ERROR_INSUFFICIENT_BUFFER unless dwOSVersionInfoSize is set.
W32_EXPORT BOOL WINAPI GetVersionExA(OSVERSIONINFOA* info);
W32_EXPORT LANGID WINAPI GetSystemDefaultLangID();
W32_EXPORT LANGID WINAPI GetUserDefaultLangID();
// Copy the folder (no trailing separator) and answer its length; when the
// buffer is too small, answer the size needed including the terminator.
W32_EXPORT UINT WINAPI GetWindowsDirectoryA(LPSTR buffer, UINT size);
W32_EXPORT UINT WINAPI GetSystemDirectoryA(LPSTR buffer, UINT size);
// Milliseconds on the platform clock, 32 bits, wrapping.
W32_EXPORT DWORD WINAPI GetTickCount();
W32_EXPORT DWORD WINAPI timeGetTime();
W32_EXPORT void WINAPI Sleep(DWORD milliseconds);
W32_EXPORT void WINAPI GetLocalTime(SYSTEMTIME* out);
}

#define GetVersionEx GetVersionExA
#define GetWindowsDirectory GetWindowsDirectoryA
#define GetSystemDirectory GetSystemDirectoryA

namespace w32 {
// Seconds since 1970 on the platform clock (what the C library's time() gives
// the system's code).
W32_EXPORT std::int64_t UnixTime();
}  // namespace w32
