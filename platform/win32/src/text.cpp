#include "win32/text.h"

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

}  // extern "C"
