#include "profile_ini.h"

#include <win32.h>
#include <win32/files.h>
#include <win32/profile.h>
#include <win32/text.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <string_view>
#include <vector>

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

namespace {

// What a batch holds: the edits of each file, in their order.
struct HeldEdit {
  std::string section;
  std::string key;    // empty: the whole section deleted
  bool has_value;     // false: the key (or section) deleted
  std::string value;
};
struct HeldFile {
  std::string file;
  std::string folded;  // the name compared: separators one way, letters small
  std::vector<HeldEdit> edits;
};
struct HeldWrites {
  std::vector<HeldFile> files;
};
thread_local HeldWrites* t_held = nullptr;

// Profile names built by different code may spell the folders' separators
// either way; case never matters.
std::string Folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

HeldFile* Held(const char* file) {
  if (t_held == nullptr || file == nullptr || t_held->files.empty()) return nullptr;
  // Mostly asked by the name it was held under.
  for (HeldFile& f : t_held->files)
    if (f.file == file) return &f;
  const std::string folded = Folded(file);
  for (HeldFile& f : t_held->files)
    if (f.folded == folded) return &f;
  return nullptr;
}

// The last held edit of the key: its value as a read answers it (trimmed,
// one pair of enclosing quotes removed), or missing; no answer when nothing
// held touches the key.
enum class HeldAnswer { kNone, kMissing, kValue };
HeldAnswer HeldValue(const char* section, const char* key, const char* file, std::string_view& value) {
  const HeldFile* f = Held(file);
  if (f == nullptr || section == nullptr || key == nullptr) return HeldAnswer::kNone;
  for (auto it = f->edits.rbegin(); it != f->edits.rend(); ++it) {
    if (!w32::SameProfileName(it->section, section)) continue;
    if (it->key.empty()) return HeldAnswer::kMissing;  // the section went
    if (!w32::SameProfileName(it->key, key)) continue;
    if (!it->has_value) return HeldAnswer::kMissing;
    value = w32::ProfileValueAsRead(it->value);
    return HeldAnswer::kValue;
  }
  return HeldAnswer::kNone;
}

// GetPrivateProfileStringA's answer for the key, from what is held first.
void ReadText(const char* section, const char* key, const char* missing, char* buffer, int size, const char* file) {
  std::string_view held;
  switch (HeldValue(section, key, file, held)) {
    case HeldAnswer::kNone:
      GetPrivateProfileStringA(section, key, missing, buffer, static_cast<DWORD>(size), file);
      return;
    case HeldAnswer::kMissing: held = missing; break;
    case HeldAnswer::kValue: break;
  }
  // At most size - 1 bytes, cut on a character boundary, as a read copies.
  const std::size_t n = w32::Utf8FitLength(held, static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, held.data(), n);
  buffer[n] = '\0';
}

// GetPrivateProfileIntA's answer for the key, from what is held first.
int ReadInt(const char* section, const char* key, int missing, const char* file) {
  std::string_view v;
  switch (HeldValue(section, key, file, v)) {
    case HeldAnswer::kNone: return static_cast<int>(GetPrivateProfileIntA(section, key, missing, file));
    case HeldAnswer::kMissing: return missing;
    case HeldAnswer::kValue: break;
  }
  return static_cast<int>(w32::ProfileIntValue(v, missing));
}

}  // namespace

int CProfileIni::GetInt(const char* section, const char* key, int* value, const char* file) const {
  *value = ReadInt(section, key, pfc::kMissingInt, file);
  return *value == pfc::kMissingInt ? pfc::kMissingKey : 0;
}

int CProfileIni::GetDouble(const char* section, const char* key, int* value, int factor, const char* file) const {
  char text[128];
  ReadText(section, key, pfc::kMissingText, text, sizeof text, file);
  if (std::strncmp(text, pfc::kMissingText, 7) == 0) {
    *value = 0;
    return pfc::kMissingKey;
  }
  *value = PfcScaleDecimal(text, factor);
  return 0;
}

int CProfileIni::GetString(const char* section, const char* key, char* buffer, int size, const char* file) const {
  if (size <= 0) return pfc::kMissingKey;
  ReadText(section, key, pfc::kMissingText, buffer, size, file);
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

namespace {

// Whether the key reads as exactly the value already (from what is held or
// from the file), so that writing it would leave it so: most of a merge's
// writes find their values there. Only a value a read gives back as it is
// (no blanks at its ends, no enclosing quotes) can tell.
bool HoldsAlready(const char* section, const char* key, const char* value, const char* file) {
  const std::string_view v = value;
  if (v.empty() || w32::ProfileValueAsRead(v) != v) return false;
  std::string_view held;
  switch (HeldValue(section, key, file, held)) {
    case HeldAnswer::kValue: return held == v;
    case HeldAnswer::kMissing: return false;
    case HeldAnswer::kNone: break;
  }
  // One byte more than the value: a longer one reads cut, and so differs.
  std::string read(v.size() + 2, '\0');
  SetLastError(ERROR_SUCCESS);
  const DWORD n = GetPrivateProfileStringA(section, key, "", read.data(), static_cast<DWORD>(read.size()), file);
  return GetLastError() == ERROR_SUCCESS && std::string_view(read.data(), n) == v;
}

// Holds the edits in a batch; false (nothing held) for a file that takes no
// write, with *code its answer.
bool Hold(const w32::ProfileEdit* edits, std::size_t count, const char* file, int* code) {
  for (std::size_t i = 0; i < count; ++i)
    if (!w32::ProfileEditAccepted(edits[i])) {
      *code = RefusedWrite(file);
      return false;
    }
  HeldFile* f = Held(file);
  if (f == nullptr) {
    // A file that takes no write refuses every write at once, as it would
    // unbatched; it is asked once a batch.
    if (IsReadOnly(file)) {
      *code = pfc::kReadOnly;
      return false;
    }
    f = &t_held->files.emplace_back(HeldFile{file, Folded(file), {}});
  }
  for (std::size_t i = 0; i < count; ++i) {
    const w32::ProfileEdit& e = edits[i];
    if (e.key != nullptr && e.value != nullptr && HoldsAlready(e.section, e.key, e.value, file)) continue;
    f->edits.push_back(HeldEdit{e.section, e.key ? e.key : "", e.value != nullptr, e.value ? e.value : ""});
  }
  *code = 0;
  return true;
}

}  // namespace

int CProfileIni::WriteChecked(const char* section, const char* key, const char* value, const char* file) const {
  // The flush succeeds on any file: its answer for a read-only one is asked first.
  if (section == nullptr && IsReadOnly(file)) return pfc::kReadOnly;
  if (t_held != nullptr && section != nullptr && file != nullptr) {
    const w32::ProfileEdit edit{section, key, value};
    int code = 0;
    Hold(&edit, 1, file, &code);
    return code;
  }
  return WritePrivateProfileStringA(section, key, value, file) ? 0 : RefusedWrite(file);
}

int CProfileIni::WriteEdits(const w32::ProfileEdit* edits, std::size_t count, const char* file) const {
  if (t_held != nullptr && file != nullptr && (count == 0 || edits != nullptr)) {
    int code = 0;
    Hold(edits, count, file, &code);
    return code;
  }
  return w32::WriteProfileEdits(file, edits, count) ? 0 : RefusedWrite(file);
}

int CProfileIni::Flush(const char* file) const {
  return WritePrivateProfileStringA(nullptr, nullptr, nullptr, file) ? 0 : pfc::kWriteFailed;
}

CProfileIni::Batch::Batch() : m_bOuter(t_held == nullptr) {
  if (m_bOuter) t_held = new HeldWrites;
}

CProfileIni::Batch::~Batch() {
  Commit();
  if (m_bOuter) {
    delete t_held;
    t_held = nullptr;
  }
}

int CProfileIni::Batch::Commit(std::string* section) {
  if (!m_bOuter || t_held == nullptr) return 0;
  std::vector<HeldFile> files = std::move(t_held->files);
  t_held->files.clear();
  // Written outside the batch, so the platform's own writes go to disk.
  HeldWrites* held = t_held;
  t_held = nullptr;
  int first = 0;
  for (const HeldFile& f : files) {
    std::vector<w32::ProfileEdit> edits;
    edits.reserve(f.edits.size());
    for (const HeldEdit& e : f.edits)
      edits.push_back({e.section.c_str(), e.key.empty() ? nullptr : e.key.c_str(),
                       e.has_value ? e.value.c_str() : nullptr});
    if (edits.empty() || w32::WriteProfileEdits(f.file.c_str(), edits.data(), edits.size()) || first != 0) continue;
    first = RefusedWrite(f.file.c_str());
    if (section && !f.edits.empty()) *section = f.edits.front().section;
  }
  t_held = held;
  return first;
}
