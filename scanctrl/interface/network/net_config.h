// The network module's configuration files in the "scanctrl" folder
// ("netset.ini", "NetworkCtl.ini", "scnhosts") and its lookups in the
// profile language folder's "Vendor.ini". All are read afresh at each use;
// the module creates none of them.
#pragma once

#include <mfc/afx.h>
#include <win32/types.h>

#include <string>

// Windows directory + "\TWAIN_32\KESTO_V2\SCANCTRL\".
std::string NetScanctrlFolder();
std::string NetCtlIniPath();
// A "NetworkCtl.ini" integer (default 0).
int NetCtlGetInt(const char* section, const char* key);

// "netset.ini": its path is built once, on first use.
const char* NetSetIniPath();
int NetSetExists();
UINT NetSetGetInt(const char* section, const char* key, int default_value);
DWORD NetSetGetString(const char* section, const char* key, const char* default_value, char* out, DWORD size);
// Writes only while the file exists (the platform's writer would create it).
BOOL NetSetWriteString(const char* section, const char* key, const char* value);

// "scnhosts": the device addresses discovery asks first. Lines count when
// they start with a digit; their first token counts when it is an IPv4
// address in canonical dotted form; later duplicates are skipped. The file is
// mapped read-only and all reading stays within the view.
class CScnHosts : public CObject {
 public:
  CScnHosts() = default;
  ~CScnHosts() override;
  CScnHosts(const CScnHosts&) = delete;
  CScnHosts& operator=(const CScnHosts&) = delete;

  // 0 when "scnhosts" in the folder opens, maps and has a counting line; else 1.
  int Load(const char* folder);
  // 0 and the next distinct address (out: 128 bytes), or 1 at the end.
  int NextHost(char* out);
  // 0 when the address is a listed host, else 1.
  int Find(const char* address);
  void Rewind();
  void Unload();
  // From the cursor: the start of the next counting line (its token in out,
  // 128 bytes) or null; the cursor moves past that line.
  const char* NextLine(const char** cursor, char* out);

 private:
  HANDLE m_hFile = nullptr;
  HANDLE m_hMapping = nullptr;
  const char* m_pView = nullptr;
  const char* m_pEnd = nullptr;
  const char* m_pFirst = nullptr;
  const char* m_pCursor = nullptr;
};

// "vendor.ini": the inside ids and display names of a device by its OEM id
// and system name.
class CVendorIni : public CObject {
 public:
  // The install folder (Windows directory + "\TWAIN_32\KESTO_V2\").
  void SetPath(const char* install_folder);
  // 1 found (vendor: up to 8 characters into a zeroed buffer of 9 or more,
  // product: up to 16 into one of 17 or more), 0 not found.
  int GetIds(const char* oem_id, const char* system_name, const char* key, char* vendor, char* product);
  const char* Path() const { return m_szPath; }

 private:
  char m_szPath[260] = {};
};

// A wait of the module as a platform setting in milliseconds
// (docs/architecture.md, "Platform settings"): its value, or the default
// when it is unset or not a number.
int NetWaitMs(const char* key, int default_ms);
