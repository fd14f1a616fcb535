// System version, default language and folders, from the platform's settings.

#include "layout.h"

#include "win32/error.h"
#include "win32/settings.h"
#include "win32/system.h"

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct VersionKind {
  const char* name;
  DWORD major, minor, build, platform;
  const char* csd;
};

// The system versions the setting "version" can name.
constexpr VersionKind kVersions[] = {
    {"win32s", 3, 10, 0, VER_PLATFORM_WIN32s, ""},
    {"win95", 4, 0, 950, VER_PLATFORM_WIN32_WINDOWS, ""},
    {"win98", 4, 10, 1998, VER_PLATFORM_WIN32_WINDOWS, ""},
    {"winme", 4, 90, 3000, VER_PLATFORM_WIN32_WINDOWS, ""},
    {"nt3", 3, 51, 1057, VER_PLATFORM_WIN32_NT, ""},
    {"nt4", 4, 0, 1381, VER_PLATFORM_WIN32_NT, "Service Pack 6"},
    {"win2000", 5, 0, 2195, VER_PLATFORM_WIN32_NT, "Service Pack 4"},
    {"winxp", 5, 1, 2600, VER_PLATFORM_WIN32_NT, "Service Pack 2"},
};

const VersionKind& current_version() {
  std::string v = w32::GetSetting("version");
  for (const auto& k : kVersions)
    if (v == k.name) return k;
  return kVersions[7];  // unknown names read as the default
}

struct LanguageName {
  const char* code;  // ISO 639-1, as in a locale name
  WORD primary;
};

constexpr LanguageName kLanguages[] = {
    {"zh", LANG_CHINESE}, {"de", LANG_GERMAN},  {"en", LANG_ENGLISH},  {"es", LANG_SPANISH},
    {"fr", LANG_FRENCH},  {"it", LANG_ITALIAN}, {"ja", LANG_JAPANESE}, {"ko", LANG_KOREAN},
    {"nl", LANG_DUTCH},   {"pt", LANG_PORTUGUESE},
};

struct Territory {
  WORD primary;
  const char* country;
  WORD sub;
};

// Sub-languages for the territories that differ from the language's default.
constexpr Territory kTerritories[] = {
    {LANG_ENGLISH, "GB", 0x02},    {LANG_ENGLISH, "AU", 0x03},    {LANG_ENGLISH, "CA", 0x04},
    {LANG_GERMAN, "CH", 0x02},     {LANG_GERMAN, "AT", 0x03},     {LANG_FRENCH, "BE", 0x02},
    {LANG_FRENCH, "CA", 0x03},     {LANG_FRENCH, "CH", 0x04},     {LANG_ITALIAN, "CH", 0x02},
    {LANG_DUTCH, "BE", 0x02},      {LANG_PORTUGUESE, "BR", 0x01}, {LANG_PORTUGUESE, "PT", 0x02},
    {LANG_SPANISH, "MX", 0x02},    {LANG_CHINESE, "CN", 0x02},    {LANG_CHINESE, "TW", 0x01},
};

// "de_CH.UTF-8" -> LANGID 0x0807; 0 when the name is not understood.
LANGID from_locale_name(const std::string& name) {
  if (name.size() < 2) return 0;
  std::string lang{static_cast<char>(std::tolower(static_cast<unsigned char>(name[0]))),
                   static_cast<char>(std::tolower(static_cast<unsigned char>(name[1])))};
  WORD primary = 0;
  for (const auto& l : kLanguages)
    if (lang == l.code) primary = l.primary;
  if (primary == 0) return 0;
  WORD sub = SUBLANG_DEFAULT;
  if (name.size() >= 5 && (name[2] == '_' || name[2] == '-')) {
    std::string country = name.substr(3, 2);
    for (auto& ch : country) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const auto& t : kTerritories)
      if (t.primary == primary && country == t.country) sub = t.sub;
  }
  return MAKELANGID(primary, sub);
}

LANGID configured_language() {
  std::string v = w32::GetSetting("language");
  if (!v.empty()) {
    // A number (0x0416 or 1046) or a locale-style name (pt_BR).
    char* end = nullptr;
    unsigned long n = std::strtoul(v.c_str(), &end, 0);
    if (end && *end == '\0' && n <= 0xFFFF) return static_cast<LANGID>(n);
    if (LANGID id = from_locale_name(v)) return id;
    return MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT);
  }
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    if (value && *value) {
      LANGID id = from_locale_name(value);
      return id ? id : MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT);
    }
  }
  return MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT);
}

UINT copy_folder(const std::string& folder, LPSTR buffer, UINT size) {
  std::string f = folder;
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  if (f.size() + 1 > size || buffer == nullptr) return static_cast<UINT>(f.size() + 1);
  std::memcpy(buffer, f.c_str(), f.size() + 1);
  return static_cast<UINT>(f.size());
}

}  // namespace

extern "C" {

DWORD WINAPI GetVersion() {
  const VersionKind& k = current_version();
  DWORD v = k.major | (k.minor << 8);
  DWORD high = k.build & 0x7FFF;
  if (k.platform != VER_PLATFORM_WIN32_NT) high |= 0x8000;
  return v | (high << 16);
}

BOOL WINAPI GetVersionExA(OSVERSIONINFOA* info) {
  if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  const VersionKind& k = current_version();
  info->dwMajorVersion = k.major;
  info->dwMinorVersion = k.minor;
  info->dwBuildNumber = k.platform == VER_PLATFORM_WIN32_NT ? k.build : (k.build | (k.major << 24) | (k.minor << 16));
  info->dwPlatformId = k.platform;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  std::strncpy(info->szCSDVersion, k.csd, sizeof info->szCSDVersion - 1);
  return TRUE;
}

LANGID WINAPI GetSystemDefaultLangID() { return configured_language(); }
LANGID WINAPI GetUserDefaultLangID() { return configured_language(); }

UINT WINAPI GetWindowsDirectoryA(LPSTR buffer, UINT size) {
  w32::detail::seed_windows_dir();  // the folder answered is ready for use
  return copy_folder(w32::GetSetting("windows_dir"), buffer, size);
}

UINT WINAPI GetSystemDirectoryA(LPSTR buffer, UINT size) {
  w32::detail::seed_windows_dir();
  return copy_folder(w32::GetSetting("system_dir"), buffer, size);
}

}  // extern "C"
