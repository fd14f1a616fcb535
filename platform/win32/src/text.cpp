#include "win32/text.h"

#include "win32/error.h"

#include <cstring>
#include <string>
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

namespace {

// One code point from UTF-8 at text[i..n); advances i. Malformed: U+FFFD, one byte.
char32_t decode_utf8(const unsigned char* text, std::size_t n, std::size_t& i) {
  const unsigned char c = text[i];
  int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
  if (extra < 0 || i + static_cast<std::size_t>(extra) >= n) {
    ++i;
    return 0xFFFD;
  }
  if (extra == 0) {
    ++i;
    return c;
  }
  char32_t cp = c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    const unsigned char t = text[i + static_cast<std::size_t>(k)];
    if ((t & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (t & 0x3F);
  }
  static constexpr char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += static_cast<std::size_t>(extra) + 1;
  return cp;
}

bool known_code_page(UINT code_page) { return code_page == CP_ACP || code_page == CP_UTF8; }

// Hands the converted units to the caller's buffer (or answers the size).
template <class T>
int deliver(const std::basic_string<T>& converted, T* out, int out_units) {
  const int n = static_cast<int>(converted.size());
  if (out_units == 0) return n;
  if (!out || n > out_units) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, converted.data(), converted.size() * sizeof(T));
  return n;
}

}  // namespace

extern "C" {

int WINAPI MultiByteToWideChar(UINT code_page, DWORD, LPCSTR text, int bytes, LPWSTR out, int out_units) {
  if (!known_code_page(code_page) || !text || bytes == 0 || bytes < -1 || out_units < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::size_t n = bytes == -1 ? std::strlen(text) + 1 : static_cast<std::size_t>(bytes);
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  std::u16string converted;
  for (std::size_t i = 0; i < n;) {
    char32_t cp = decode_utf8(p, n, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      converted.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      converted.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      converted.push_back(static_cast<char16_t>(cp));
    }
  }
  return deliver(converted, out, out_units);
}

int WINAPI WideCharToMultiByte(UINT code_page, DWORD, LPCWSTR text, int units, LPSTR out, int out_bytes,
                               LPCSTR default_char, BOOL* used_default) {
  if (used_default) *used_default = FALSE;
  if (!known_code_page(code_page) || !text || units == 0 || units < -1 || out_bytes < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::size_t n = 0;
  if (units == -1) {
    while (text[n]) ++n;
    ++n;
  } else {
    n = static_cast<std::size_t>(units);
  }
  const std::string fallback = default_char ? default_char : "?";
  std::string converted;
  for (std::size_t i = 0; i < n; ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      converted += fallback;
      if (used_default) *used_default = TRUE;
      continue;
    }
    if (cp < 0x80) {
      converted.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      converted.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      converted.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      converted.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      converted.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      converted.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      converted.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      converted.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      converted.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      converted.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return deliver(converted, out, out_bytes);
}

}  // extern "C"
