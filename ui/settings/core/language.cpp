// The choice of the language resource library and the strings the core reads
// from it.

#include "settings/language.h"

#include "settings/settings_context.h"

#include "win32/error.h"
#include "win32/library.h"

#include <cstring>

std::string LanguageLibraryName(const char* prefix, unsigned languageId) {
  const char* suffix = "ENG.dll";
  switch (languageId & 0x3FF) {
    case 7: suffix = "GER.dll"; break;
    case 10: suffix = "SPA.dll"; break;
    case 12: suffix = "FRA.dll"; break;
    case 16: suffix = "ITA.dll"; break;
    case 17: suffix = "JPN.dll"; break;
    case 19: suffix = "DUT.dll"; break;
    case 22: suffix = "POR.dll"; break;
    default: break;
  }
  return std::string(prefix ? prefix : "") + suffix;
}

void LoadRangeSuffix(SettingsContext& context) {
  char text[sizeof context.rangeSuffix];
  if (!context.resources) return;
  SetLastError(ERROR_SUCCESS);
  const int n = LoadStringA(context.resources, kRangeSuffixId, text, sizeof text);
  // An empty string is a text as well; only a missing one keeps the stand-in.
  if (n > 0 || GetLastError() == ERROR_SUCCESS) std::memcpy(context.rangeSuffix, text, sizeof text);
}
