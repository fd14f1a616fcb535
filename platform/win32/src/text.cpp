#include "win32/text.h"

#include "win32/error.h"

#include <cstring>
#include <strings.h>

namespace w32 {

std::size_t Utf8FitLength(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text.size();
  std::size_t n = max_bytes;
  // Step back over continuation bytes (10xxxxxx) to the lead byte of the
  // character that would be cut, and cut before it.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

void CopyToField(char* field, std::size_t field_size, std::string_view text) {
  if (field == nullptr || field_size == 0) return;
  std::size_t n = Utf8FitLength(text, field_size - 1);
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, field_size - n);
}

}  // namespace w32

extern "C" {

LPSTR WINAPI lstrcpynA(LPSTR dst, LPCSTR src, int size) {
  if (dst == nullptr || size <= 0) return dst;
  if (src == nullptr) src = "";
  // Measure only as far as the field reaches.
  std::size_t limit = static_cast<std::size_t>(size - 1);
  std::size_t len = strnlen(src, limit + 1);
  std::size_t n = w32::Utf8FitLength(std::string_view(src, len), limit);
  std::memmove(dst, src, n);
  dst[n] = '\0';
  return dst;
}

int WINAPI lstrlenA(LPCSTR text) { return text ? static_cast<int>(std::strlen(text)) : 0; }

int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b) {
  if (!a) a = "";
  if (!b) b = "";
  int r = strcasecmp(a, b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

namespace {
unsigned char FoldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

int CompareBytes(const unsigned char* a, std::size_t an, const unsigned char* b, std::size_t bn,
                 bool fold) {
  std::size_t n = an < bn ? an : bn;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = fold ? FoldAscii(a[i]) : a[i];
    unsigned char y = fold ? FoldAscii(b[i]) : b[i];
    if (x != y) return x < y ? -1 : 1;
  }
  return an == bn ? 0 : (an < bn ? -1 : 1);
}
}  // namespace

int WINAPI CompareStringA(LCID /*locale*/, DWORD flags, LPCSTR a, int a_len, LPCSTR b, int b_len) {
  if (a == nullptr || b == nullptr || a_len < -1 || b_len < -1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::size_t an = a_len == -1 ? std::strlen(a) : static_cast<std::size_t>(a_len);
  std::size_t bn = b_len == -1 ? std::strlen(b) : static_cast<std::size_t>(b_len);
  auto* ua = reinterpret_cast<const unsigned char*>(a);
  auto* ub = reinterpret_cast<const unsigned char*>(b);
  int r = CompareBytes(ua, an, ub, bn, true);
  if (r == 0 && (flags & NORM_IGNORECASE) == 0) r = CompareBytes(ua, an, ub, bn, false);
  return r < 0 ? CSTR_LESS_THAN : (r > 0 ? CSTR_GREATER_THAN : CSTR_EQUAL);
}

}  // extern "C"
