// The profile language folder's name, from the system's default language.
#pragma once

#include <mfc/afx.h>

class CLanguageFolder : public CObject {
 public:
  // Writes "English", "French", "German", "Italian", "Japanese", "Dutch",
  // "Portugue" or "Spanish" (at most 9 bytes with the terminator).
  void GetLanguageFolder(char* out) const;
};
