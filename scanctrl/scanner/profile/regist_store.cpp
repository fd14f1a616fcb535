#include "regist_store.h"

#include "pfc_state.h"
#include "profile_ini.h"

#include <win32.h>
#include <win32/files.h>
#include <win32/registry.h>

#include <cstring>

CRegistStore::CRegistStore() {
  DWORD version = GetVersion();
  m_bWin32s = ((version & 0x80000000u) != 0 && LOBYTE(version) < 4) ? 1 : 0;
  if (m_bWin32s) {
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    m_strFile = std::string(windows) + "\\Twain_32\\kesto_v2\\Profile\\v2regist.ini";
    m_bFilePresent = GetFileAttributesA(m_strFile.c_str()) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
  }
}

int CRegistStore::Read(const char* subKey, const char* valueName, char* buffer, unsigned* size) const {
  if (buffer == nullptr || size == nullptr || *size == 0) return pfc::kRegistReadFailed;
  if (m_bWin32s) {
    if (!m_bFilePresent) return pfc::kNotRegistered;
    CProfileIni ini;
    if (ini.GetString("Information", valueName, buffer, static_cast<int>(*size), m_strFile.c_str()) != 0)
      return pfc::kRegistReadFailed;
    *size = static_cast<unsigned>(std::strlen(buffer));
    return 0;
  }
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, subKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return pfc::kNotRegistered;
  DWORD type = 0;
  DWORD bytes = *size;
  LONG queried = RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
  LONG closed = RegCloseKey(key);
  if (queried != ERROR_SUCCESS || closed != ERROR_SUCCESS || type != REG_SZ) return pfc::kRegistReadFailed;
  // The value holds the text without its terminator; keep the buffer terminated.
  if (bytes >= *size) bytes = *size - 1;
  buffer[bytes] = '\0';
  *size = bytes;
  return 0;
}

int CRegistStore::Write(const char* subKey, const char* valueName, const char* text, unsigned length) const {
  if (m_bWin32s) {
    CProfileIni ini;
    return ini.WriteChecked("Information", valueName, text, m_strFile.c_str()) == 0 ? 0 : pfc::kRegistWriteFailed;
  }
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                      &disposition) != ERROR_SUCCESS)
    return pfc::kRegistWriteFailed;
  LONG set = RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), length);
  LONG flushed = RegFlushKey(key);
  LONG closed = RegCloseKey(key);
  return (set == ERROR_SUCCESS && flushed == ERROR_SUCCESS && closed == ERROR_SUCCESS) ? 0 : pfc::kRegistWriteFailed;
}
