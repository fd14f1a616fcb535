// The registration store: where the last-used scanner is kept. The registry
// of the current user, or, under Win32s, an INI file in the profile folder.
#pragma once

#include <mfc/afx.h>

#include <string>

class CRegistStore : public CObject {
 public:
  // Decides once whether the process runs under Win32s and, if so, whether
  // the store file exists now.
  CRegistStore();

  // Reads one value of the key below HKEY_CURRENT_USER (or of the file's
  // section "Information") into buffer; *size is its capacity in and the
  // bytes read out. The text is always terminated. 0, 0x2601 or 0x2602.
  int Read(const char* subKey, const char* valueName, char* buffer, unsigned* size) const;
  // 0 or 0x2603.
  int Write(const char* subKey, const char* valueName, const char* text, unsigned length) const;

  bool Win32s() const { return m_bWin32s != 0; }
  const std::string& FilePath() const { return m_strFile; }

 private:
  int m_bWin32s = 0;
  std::string m_strFile;
  int m_bFilePresent = 0;
};
