// The install folder's paths and the settings sets' files of a root profile.

#include "mode_files.h"

#include <win32/paths.h>
#include <win32/profile.h>
#include <win32/system.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Folds just A to Z, by byte value and without any locale, so a letter outside ASCII has to match
// exactly.
bool EqualsNoCase(char a, char b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(a) == lower(b);
}

}  // namespace

bool dsInstallPath(const char* tail, char* out, std::size_t size) {
  char windows[MAX_PATH];
  UINT length = GetWindowsDirectoryA(windows, sizeof windows);
  // The call returns 0 on failure and the size it needs when the buffer is too small; in both
  // cases windows holds no usable text.
  if (length == 0 || length >= sizeof windows) return false;
  int n = std::snprintf(out, size, "%s\\twain_32\\kesto_v2\\%s", windows, tail);
  return n > 0 && static_cast<std::size_t>(n) < size;
}

bool dsProfilePathAllowed(const char* path) {
  if (!path || !*path) return false;
  char folder[MAX_PATH];
  if (!dsInstallPath("Profile\\", folder, sizeof folder)) return false;
  // HostPath changes only the case of what exists: compared without regard
  // to case, the lexical forms tell the same without a look at any folder.
  std::string base = w32::NormalizedPath(folder);
  std::string host = w32::NormalizedPath(path);
  // The closing slash makes the match end at a folder boundary; without it a sibling such as
  // ProfileOld would pass as a prefix match.
  if (base.empty() || base.back() != '/') base += '/';
  // A path must name something below the folder, not the folder itself. This also keeps host[i] in
  // range in the loop.
  if (host.size() <= base.size()) return false;
  for (std::size_t i = 0; i < base.size(); ++i)
    if (!EqualsNoCase(host[i], base[i])) return false;
  return true;
}

int dsItemModeFile(const char* rootProfile, int number, char* out, std::size_t size) {
  char key[24];
  std::snprintf(key, sizeof key, "ItemFile%02d", number);
  char path[MAX_PATH] = {};
  GetPrivateProfileStringA("Mode", key, "", path, sizeof path, rootProfile);
  // Cleared before the checks, so each refusal leaves out empty. With size 0 nothing is written
  // and the length check refuses.
  if (size) out[0] = 0;
  if (!path[0] || !dsProfilePathAllowed(path) || std::strlen(path) >= size) return 0;
  std::memcpy(out, path, std::strlen(path) + 1);
  return 1;
}

int dsModeFileOf(const char* rootProfile, char* out, std::size_t size) {
  // A missing Current reads as 0, which picks the same entry as dsFirstModeFile.
  int current = static_cast<int>(GetPrivateProfileIntA("Mode", "Current", 0, rootProfile));
  return dsItemModeFile(rootProfile, current, out, size);
}

int dsFirstModeFile(const char* rootProfile, char* out, std::size_t size) {
  return dsItemModeFile(rootProfile, 0, out, size);
}
