#include "language_folder.h"

#include <win32.h>

#include <cstring>

void CLanguageFolder::GetLanguageFolder(char* out) const {
  if (out == nullptr) return;
  const char* name;
  switch (PRIMARYLANGID(GetSystemDefaultLangID())) {
    case LANG_GERMAN: name = "German"; break;
    case LANG_SPANISH: name = "Spanish"; break;
    case LANG_FRENCH: name = "French"; break;
    case LANG_ITALIAN: name = "Italian"; break;
    case LANG_JAPANESE: name = "Japanese"; break;
    case LANG_DUTCH: name = "Dutch"; break;
    case LANG_PORTUGUESE: name = "Portugue"; break;
    default: name = "English"; break;
  }
  std::strcpy(out, name);
}
