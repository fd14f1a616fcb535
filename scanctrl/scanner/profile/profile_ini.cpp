#include "profile_ini.h"

#include <win32.h>
#include <win32/files.h>
#include <win32/profile.h>

#include <climits>
#include <cstring>

int PfcAtoi(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long v = 0;
  while (*p >= '0' && *p <= '9') {
    if (v < 1LL << 40) v = v * 10 + (*p - '0');
    ++p;
  }
  if (negative) v = -v;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

int PfcScaleDecimal(const char* text, int factor) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Mantissa as an integer with `scale` digits after the point; digits past
  // what 18 places can hold only shrink the truncated result toward zero.
  __int128 mantissa = 0;
  int scale = 0;
  int digits = 0;
  bool any = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    any = true;
    if (digits < 24) {
      mantissa = mantissa * 10 + (*p - '0');
      if (mantissa != 0) ++digits;
    } else {
      --scale;  // integer digit beyond precision: keep magnitude
    }
  }
  if (*p == '.') {
    ++p;
    for (; *p >= '0' && *p <= '9'; ++p) {
      any = true;
      if (digits < 24) {
        mantissa = mantissa * 10 + (*p - '0');
        if (mantissa != 0) ++digits;
        ++scale;
      }
    }
  }
  if (!any) return 0;
  if ((*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    bool eneg = false;
    if (*q == '+' || *q == '-') eneg = *q++ == '-';
    if (*q >= '0' && *q <= '9') {
      int e = 0;
      for (; *q >= '0' && *q <= '9'; ++q)
        if (e < 1000) e = e * 10 + (*q - '0');
      scale += eneg ? e : -e;
    }
  }
  __int128 v = mantissa * factor;
  if (v < 0) {
    v = -v;
    negative = !negative;
  }
  // Apply 10^-scale with truncation toward zero; saturate on overflow.
  const __int128 limit = static_cast<__int128>(1) << 100;
  for (; scale > 0 && v != 0; --scale) v /= 10;
  for (; scale < 0 && v != 0; ++scale) {
    if (v > limit) break;
    v *= 10;
  }
  if (scale < 0 && v != 0) v = static_cast<__int128>(INT_MAX) + 1;
  if (negative) v = -v;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

int CProfileIni::GetInt(const char* section, const char* key, int* value, const char* file) const {
  *value = static_cast<int>(GetPrivateProfileIntA(section, key, pfc::kMissingInt, file));
  return *value == pfc::kMissingInt ? pfc::kMissingKey : 0;
}

int CProfileIni::GetDouble(const char* section, const char* key, int* value, int factor, const char* file) const {
  char text[128];
  GetPrivateProfileStringA(section, key, pfc::kMissingText, text, sizeof text, file);
  if (std::strncmp(text, pfc::kMissingText, 7) == 0) {
    *value = 0;
    return pfc::kMissingKey;
  }
  *value = PfcScaleDecimal(text, factor);
  return 0;
}

int CProfileIni::GetString(const char* section, const char* key, char* buffer, int size, const char* file) const {
  if (size <= 0) return pfc::kMissingKey;
  GetPrivateProfileStringA(section, key, pfc::kMissingText, buffer, static_cast<DWORD>(size), file);
  if (std::strncmp(buffer, pfc::kMissingText, 7) == 0) {
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    return pfc::kMissingKey;
  }
  return 0;
}

namespace {

bool IsReadOnly(const char* file) {
  DWORD attributes = GetFileAttributesA(file);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// The answer to a write the platform refused. A write of a key, a deletion
// or a list of edits never succeeds on a read-only file (the platform refuses
// it even when it would change nothing), so only a refused write needs the
// file's attributes to tell a read-only file from another failure.
int RefusedWrite(const char* file) { return IsReadOnly(file) ? pfc::kReadOnly : pfc::kWriteFailed; }

}  // namespace

int CProfileIni::WriteChecked(const char* section, const char* key, const char* value, const char* file) const {
  // The flush succeeds on any file: its answer for a read-only one is asked first.
  if (section == nullptr && IsReadOnly(file)) return pfc::kReadOnly;
  return WritePrivateProfileStringA(section, key, value, file) ? 0 : RefusedWrite(file);
}

int CProfileIni::WriteEdits(const w32::ProfileEdit* edits, std::size_t count, const char* file) const {
  return w32::WriteProfileEdits(file, edits, count) ? 0 : RefusedWrite(file);
}

int CProfileIni::Flush(const char* file) const {
  return WritePrivateProfileStringA(nullptr, nullptr, nullptr, file) ? 0 : pfc::kWriteFailed;
}
