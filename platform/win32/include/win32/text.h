// Text helpers of the platform.
//
// The platform's ANSI code page is UTF-8: wherever text is cut to a fixed
// field, the cut falls on a character boundary so a field never ends in half
// a multi-byte sequence.
#pragma once

#include "win32/types.h"

#include <string_view>

// Wide text is UTF-16.
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;

constexpr UINT CP_ACP = 0;  // the ANSI code page: UTF-8 on this platform
constexpr UINT CP_UTF8 = 65001;

using LCID = DWORD;

extern "C" {
// Code page conversions between the ANSI code page (CP_ACP or CP_UTF8, both
// UTF-8) and UTF-16. A length of -1 converts up to and including the
// terminator. With an output size of 0 they answer the size needed; otherwise
// the units written, or 0 (ERROR_INSUFFICIENT_BUFFER) when the output is too
// small, or 0 (ERROR_INVALID_PARAMETER) for another code page or a null input.
// Malformed input converts to U+FFFD (MultiByteToWideChar) or to the default
// character, "?" unless one is given (WideCharToMultiByte, which then sets
// *used_default).
W32_EXPORT int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int bytes, LPWSTR out,
                                          int out_units);
W32_EXPORT int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR text, int units, LPSTR out,
                                          int out_bytes, LPCSTR default_char, BOOL* used_default);
// Copies at most size - 1 bytes and always terminates (size > 0); never splits
// a UTF-8 sequence. Answers dst.
W32_EXPORT LPSTR WINAPI lstrcpynA(LPSTR dst, LPCSTR src, int size);
W32_EXPORT int WINAPI lstrlenA(LPCSTR text);
W32_EXPORT int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b);

// Locale-free string comparison. The locale argument is accepted and ignored:
// every locale, and the process's C library locale, sorts the same way.
// Collation (fixed, documented):
//   1. primary: byte-wise (ordinal) comparison of the UTF-8 bytes after
//      folding ASCII A-Z to a-z; a proper prefix sorts first;
//   2. tie-break (not with NORM_IGNORECASE): byte-wise comparison of the
//      unfolded bytes, so "A" (0x41) sorts before "a" (0x61).
// Bytes of 0x80 and above are never folded: an accented letter sorts by its
// UTF-8 bytes, after every ASCII letter ("e" < "z" < "\xC3\xA9").
// A length of -1 means a terminated text. Answers CSTR_LESS_THAN,
// CSTR_EQUAL or CSTR_GREATER_THAN; 0 with ERROR_INVALID_PARAMETER for a null
// text or a length below -1.
W32_EXPORT int WINAPI CompareStringA(LCID locale, DWORD flags, LPCSTR a, int a_len, LPCSTR b,
                                     int b_len);
}

#ifndef CSTR_LESS_THAN
#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3
#endif
#ifndef NORM_IGNORECASE
#define NORM_IGNORECASE 0x00000001
#endif
#ifndef SORT_STRINGSORT
#define SORT_STRINGSORT 0x00001000
#endif
#ifndef LOCALE_SYSTEM_DEFAULT
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_USER_DEFAULT 0x0400
#endif

#define lstrcpyn lstrcpynA
#define lstrlen lstrlenA
#define lstrcmpi lstrcmpiA
#define CompareString CompareStringA

namespace w32 {
// The longest prefix of text that fits in at most max_bytes bytes and ends on a
// UTF-8 character boundary.
W32_EXPORT std::size_t Utf8FitLength(std::string_view text, std::size_t max_bytes);
// Copies text into a field of field_size bytes (terminator included), cut on a
// character boundary; the rest of the field is zero-filled. No-op for size 0.
W32_EXPORT void CopyToField(char* field, std::size_t field_size, std::string_view text);
}  // namespace w32
