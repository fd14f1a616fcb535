// The one road by which the settings program reads and writes its profiles:
// the file through the platform's private-profile functions, or, inside a
// model load, an in-memory copy of the whole file.

#include "settings/dialog_base.h"

#include "decimal_text.h"
#include "win32/files.h"
#include "win32/memory.h"
#include "win32/profile.h"
#include "win32/sync.h"
#include "win32/text.h"

#include <cstring>
#include <string>

namespace {

// Reads go through GetItemString and ReadProfileString, which answer from the memory copy when
// this dialog owns one and otherwise ask Windows. LoadProfileCache builds that copy with an index
// of its section headers, and ReadFromCopy looks up the header there before FindProfileKey
// searches the text behind it. Writes go straight to the file and do not change the copy. A value
// written while a copy is loaded is therefore not read back until ReleaseProfileCache or a new
// load.
constexpr int kMaxKeyHits = 10000;
constexpr std::size_t kHeaderReach = 50;
constexpr std::size_t kNameSize = 512;

// base + suffix into out (kNameSize); false when it does not fit.
bool JoinName(char* out, const char* base, const char* suffix) {
  // A null part counts as empty, so callers may leave out the suffix.
  const std::size_t a = base ? std::strlen(base) : 0, b = suffix ? std::strlen(suffix) : 0;
  // The terminator needs a byte too: 511 characters fit and 512 are refused, with nothing written
  // to the buffer.
  if (a + b >= kNameSize) return false;
  if (a) std::memcpy(out, base, a);
  if (b) std::memcpy(out + a, suffix, b);
  out[a + b] = 0;
  return true;
}

// Every line ends with CR LF: no lone CR, no lone LF.
bool AllCrLf(const char* text, std::size_t size) {
  // "a\r\nb" passes although its last line has no end; "a\nb" and a text ending in a bare CR fail.
  // The lookup depends on this, because it finds a key by the CR LF in front of it and the end of
  // a value by the CR.
  for (std::size_t i = 0; i < size; ++i) {
    if (text[i] == '\r' && (i + 1 >= size || text[i + 1] != '\n')) return false;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
  }
  return true;
}

}  // namespace

// Cuts the text to the buffer with one byte kept for the terminator. The length comes from
// w32::Utf8FitLength, so it can be less than size - 1. A null or zero-sized buffer is left alone.
void CopyCut(char* out, std::size_t size, std::string_view text) {
  if (!out || size == 0) return;
  std::size_t n = w32::Utf8FitLength(text, size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

// Empty fields are skipped and do not count: "a,,b," gives "a" and "b", so "b" has index 1. The
// views point into the given text and must not outlive it.
std::vector<std::string_view> ListFields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t comma = text.find(',', at);
    if (comma == std::string_view::npos) comma = text.size();
    if (comma > at) fields.push_back(text.substr(at, comma - at));
    at = comma + 1;
  }
  return fields;
}

// Resetting the whole record also clears the text pointer and the owner, so later reads go to the
// file instead of into freed memory. A second call finds no block and does no harm.
void ReleaseProfileCache(TDialog2& dialog) {
  ProfileCache& cache = dialog.context().cache;
  if (cache.block) {
    GlobalUnlock(cache.block);
    GlobalFree(cache.block);
  }
  cache = ProfileCache{};
}

bool LoadProfileCache(TDialog2& dialog) {
  dialog.copySize[0] = dialog.copySize[1] = 0;
  // A write with all names null makes Windows flush what it holds of this profile, so the file
  // opened below contains the latest writes.
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, dialog.ProfilePath());
  SECURITY_ATTRIBUTES security{12, nullptr, TRUE};
  HANDLE file = CreateFileA(dialog.ProfilePath(), GENERIC_READ, FILE_SHARE_READ, &security, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ReleaseProfileCache(dialog);
    return false;
  }
  DWORD high = 0;
  const DWORD size = GetFileSize(file, &high);
  // The low half later marks the end of the last section in ReadFromCopy.
  dialog.copySize[0] = size;
  dialog.copySize[1] = high;
  ReleaseProfileCache(dialog);
  ProfileCache& cache = dialog.context().cache;
  // An unreadable, empty or over-large file gets no copy. The function then returns false and
  // reads keep going through Windows, so the result concerns speed and not whether the profile can
  // be used.
  bool ok = size != INVALID_FILE_SIZE && high == 0 && size != 0 && size < 0xFFFFFFFFu;
  if (ok) {
    // The extra byte takes the terminator set below, on which the string searches rely to stop at
    // the end of the text.
    cache.block = GlobalAlloc(GMEM_FIXED, static_cast<SIZE_T>(size) + 1);
    cache.text = cache.block ? static_cast<char*>(GlobalLock(cache.block)) : nullptr;
    ok = cache.text != nullptr;
  }
  if (ok) {
    DWORD read = 0;
    ok = ReadFile(file, cache.text, size, &read, nullptr) && read == size;
  }
  CloseHandle(file);
  // A copy that would answer otherwise than the file is no copy at all.
  if (ok) ok = AllCrLf(cache.text, size);
  if (!ok) {
    ReleaseProfileCache(dialog);
    return false;
  }
  cache.text[size] = 0;
  cache.owner = &dialog;

  // The index: a '[' at the start and every '[' behind a line feed.
  const char* text = cache.text;
  int entries = 0;
  ProfileSection* index = dialog.sectionIndex;
  // The entry with offset -1 ends the index. It is moved on with each section added, so the index
  // is terminated at every moment.
  index[0].offset = -1;
  for (std::size_t i = 0; i < size; ++i) {
    if (text[i] != '[') continue;
    if (!(i == 0 || (text[i - 1] == '\n' && i + 5 < size))) continue;
    if (entries + 1 >= kProfileIndexEntries) {
      // No room for the section and the end mark: the file road serves.
      ReleaseProfileCache(dialog);
      return false;
    }
    // The offset points behind the bracket, at the first letter of the name. The length stays -1,
    // which no lookup matches, until a proper end of the header is found.
    index[entries].offset = static_cast<std::int32_t>(i + 1);
    index[entries].length = -1;
    index[++entries].offset = -1;
  }
  for (int e = 0; e < entries; ++e) {
    const std::size_t at = static_cast<std::size_t>(index[e].offset);
    // "[Main]\r\n" gets length 4. Names of up to 49 characters are recognised; a longer one, or
    // one with text behind its bracket, keeps -1. The bound lets the last look-ahead reach the
    // terminator but not go past it.
    for (std::size_t d = 0; d < kHeaderReach && at + d + 2 < size + 1; ++d) {
      if (text[at + d] == ']' && text[at + d + 1] == '\r' && text[at + d + 2] == '\n') {
        index[e].length = static_cast<std::int32_t>(d);
        break;
      }
    }
  }
  return true;
}

// Returns the CR in front of the key's line, or null. The search runs to the end of the whole text
// and not of the section, so the caller has to check where the hit lies.
const char* FindProfileKey(TDialog2& dialog, const char* from, const char* key) {
  const ProfileCache& cache = dialog.context().cache;
  if (!cache.text || !from || !key) return nullptr;
  const std::string pattern = std::string("\r\n") + key;
  std::string_view rest(from);
  const char* base = from;
  for (int hits = 0; hits < kMaxKeyHits; ++hits) {
    std::size_t at = rest.find(pattern);
    if (at == std::string_view::npos) return nullptr;
    const char* hit = base + at;
    // A longer key that begins alike is passed over: a search for "Curve" also hits
    // "CurveData01=", but there the next character is 'D' and the search goes on behind it.
    if (hit[pattern.size()] == '=') return hit;
    base = hit + pattern.size();
    rest = std::string_view(base);
  }
  return nullptr;
}

// The fallback goes into the buffer first and is overwritten only when the value is found, so each
// early return just reports its length. A null section or key also gives the fallback, not the
// list of names Windows would give.
DWORD TDialog2::ReadFromCopy(const char* section, const char* key, const char* fallback, char* out, DWORD size) {
  const char* text = context_.cache.text;
  CopyCut(out, size, fallback ? fallback : "");
  if (!section || !key || !size) return out && size ? static_cast<DWORD>(std::strlen(out)) : 0;
  const std::size_t wanted = std::strlen(section);
  int e = 0;
  for (; sectionIndex[e].offset != -1; ++e) {
    const ProfileSection& s = sectionIndex[e];
    // Comparing the lengths first keeps "Main" from matching "Main2". If a name occurs twice, the
    // first section wins.
    if (s.length >= 0 && static_cast<std::size_t>(s.length) == wanted &&
        std::memcmp(text + s.offset, section, wanted) == 0)
      break;
  }
  if (sectionIndex[e].offset == -1) return static_cast<DWORD>(std::strlen(out));
  const char* hit = FindProfileKey(*this, text + sectionIndex[e].offset, key);
  if (!hit) return static_cast<DWORD>(std::strlen(out));
  // The line must begin inside the section: before the next header.
  const char* line = hit + 2;
  // A section ends at the bracket of the next indexed header, the last one at the end of the file.
  // If the key stands only in a later section, FindProfileKey still finds it, and this limit turns
  // the hit down.
  const char* end = sectionIndex[e + 1].offset != -1 ? text + sectionIndex[e + 1].offset - 1 : text + copySize[0];
  if (line >= end) return static_cast<DWORD>(std::strlen(out));
  // The '=' is known to be there, since FindProfileKey accepts no line without it.
  const char* value = std::strchr(line, '=') + 1;
  const bool quoted = *value == '"';
  if (quoted) ++value;
  const char* stop = std::strchr(value, '\r');
  if (!stop) stop = value + std::strlen(value);
  std::size_t length = static_cast<std::size_t>(stop - value);
  std::size_t copied = w32::Utf8FitLength(std::string_view(value, length), size - 1);
  // A closing quote is dropped only when it was copied: a value cut at the
  // buffer keeps its last real character.
  if (copied == length && copied > 0 && value[copied - 1] == '"') --copied;
  std::memcpy(out, value, copied);
  out[copied] = 0;
  return static_cast<DWORD>(copied);
}

// While the copy is in use the file argument is not looked at, so it has to name the profile the
// copy was loaded from.
DWORD TDialog2::ReadProfileString(const char* section, const char* key, const char* fallback, char* out, DWORD size,
                                  const char* file) {
  if (context_.cache.text && context_.cache.owner == this) return ReadFromCopy(section, key, fallback, out, size);
  return GetPrivateProfileStringA(section, key, fallback, out, size, file);
}

// "err" as the fallback is how a missing key is recognised, so a key whose stored value is "err"
// also counts as missing. The buffer needs at least 4 bytes, or the mark would be cut and taken
// for a value. On failure the text is empty, so callers may use it without testing the result.
bool TDialog2::GetItemString(char* out, const char* section, const char* sectionSuffix, const char* key,
                             const char* keySuffix, DWORD size) {
  char sectionName[kNameSize], keyName[kNameSize];
  if (!out || size == 0) return false;
  out[0] = 0;
  if (!JoinName(sectionName, section, sectionSuffix) || !JoinName(keyName, key, keySuffix)) return false;
  ReadProfileString(sectionName, keyName, "err", out, size, profilePath_);
  if (std::strcmp(out, "err") == 0) {
    out[0] = 0;
    return false;
  }
  return true;
}

// Windows deletes the key when the value is null.
bool TDialog2::WriteItemString(const char* value, const char* section, const char* sectionSuffix, const char* key,
                               const char* keySuffix) {
  char sectionName[kNameSize], keyName[kNameSize];
  if (!JoinName(sectionName, section, sectionSuffix) || !JoinName(keyName, key, keySuffix)) return false;
  return WritePrivateProfileStringA(sectionName, keyName, value, profilePath_) != FALSE;
}

// The buffer ends up terminated in each case, and a null text, a negative index or one past the
// last field gives "".
void TDialog2::GetListField(const char* text, char* out, std::size_t size, int n) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (!text || n < 0) return;
  std::vector<std::string_view> fields = ListFields(text);
  if (static_cast<std::size_t>(n) < fields.size()) CopyCut(out, size, fields[static_cast<std::size_t>(n)]);
}

float GetListFieldFloat(TDialog2&, const char* text, int n) {
  if (!text || n < 0) return 0.0f;
  std::vector<std::string_view> fields = ListFields(text);
  if (static_cast<std::size_t>(n) >= fields.size()) return 0.0f;
  // A view has no terminator of its own, so the field is copied into a string before it is parsed.
  const std::string field(fields[static_cast<std::size_t>(n)]);
  const double value = dsParseDecimal(field.c_str());
  constexpr double kLargest = 3.4028234663852886e38;  // the largest float
  if (value > kLargest) return static_cast<float>(kLargest);
  if (value < -kLargest) return static_cast<float>(-kLargest);
  return static_cast<float>(value);
}
