// Text helpers of the platform.
//
// The platform's ANSI code page is UTF-8: wherever text is cut to a fixed
// field, the cut falls on a character boundary so a field never ends in half
// a multi-byte sequence.
#pragma once

#include "win32/types.h"

#include <string_view>

extern "C" {
// Copies at most size - 1 bytes and always terminates (size > 0); never splits
// a UTF-8 sequence. Answers dst.
W32_EXPORT LPSTR WINAPI lstrcpynA(LPSTR dst, LPCSTR src, int size);
W32_EXPORT int WINAPI lstrlenA(LPCSTR text);
W32_EXPORT int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b);
}

#define lstrcpyn lstrcpynA
#define lstrlen lstrlenA
#define lstrcmpi lstrcmpiA

namespace w32 {
// The longest prefix of text that fits in at most max_bytes bytes and ends on a
// UTF-8 character boundary.
W32_EXPORT std::size_t Utf8FitLength(std::string_view text, std::size_t max_bytes);
// Copies text into a field of field_size bytes (terminator included), cut on a
// character boundary; the rest of the field is zero-filled. No-op for size 0.
W32_EXPORT void CopyToField(char* field, std::size_t field_size, std::string_view text);
}  // namespace w32
