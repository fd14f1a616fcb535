// The network module's configuration files.

#include "net_config.h"

#include "vendor_ini.h"

#include <win32/files.h>
#include <win32/settings.h>
#include <win32/profile.h>
#include <win32/system.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <net/winsock.h>

std::string NetScanctrlFolder() {
  char windows[MAX_PATH] = {};
  GetWindowsDirectoryA(windows, sizeof windows);
  return std::string(windows) + "\\TWAIN_32\\KESTO_V2\\SCANCTRL\\";
}

std::string NetCtlIniPath() { return NetScanctrlFolder() + "NetworkCtl.ini"; }

int NetCtlGetInt(const char* section, const char* key) {
  return static_cast<int>(GetPrivateProfileIntA(section, key, 0, NetCtlIniPath().c_str()));
}

const char* NetSetIniPath() {
  // Built on first use, and again only when the Windows directory moved
  // (tests give every case a root of its own).
  static char path[MAX_PATH * 2] = {};
  static std::string built_for;
  const std::string folder = NetScanctrlFolder();
  if (!path[0] || folder != built_for) {
    std::snprintf(path, sizeof path, "%snetset.ini", folder.c_str());
    built_for = folder;
  }
  return path;
}

int NetSetExists() {
  const DWORD a = GetFileAttributesA(NetSetIniPath());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

UINT NetSetGetInt(const char* section, const char* key, int default_value) {
  return GetPrivateProfileIntA(section, key, default_value, NetSetIniPath());
}

DWORD NetSetGetString(const char* section, const char* key, const char* default_value, char* out, DWORD size) {
  return GetPrivateProfileStringA(section, key, default_value, out, size, NetSetIniPath());
}

BOOL NetSetWriteString(const char* section, const char* key, const char* value) {
  if (!NetSetExists()) return FALSE;
  return WritePrivateProfileStringA(section, key, value, NetSetIniPath());
}

// ------------------------------------------------------------ scnhosts

namespace {
bool canonical_ipv4(const char* token) {
  const ws::u_long a = ws::inet_addr(token);
  if (a == ws::INADDR_NONE && std::strcmp(token, "255.255.255.255") != 0) return false;
  ws::in_addr in{a};
  return std::strcmp(ws::inet_ntoa(in), token) == 0;
}
}  // namespace

CScnHosts::~CScnHosts() { Unload(); }

int CScnHosts::Load(const char* folder) {
  Unload();
  const std::string path = std::string(folder ? folder : "") + "scnhosts";
  m_hFile = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
  if (m_hFile == INVALID_HANDLE_VALUE) {
    m_hFile = nullptr;
    return 1;
  }
  const DWORD size = GetFileSize(m_hFile, nullptr);
  if (size == 0 || size == INVALID_FILE_SIZE) {
    Unload();
    return 1;
  }
  m_hMapping = CreateFileMappingA(m_hFile, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!m_hMapping) {
    Unload();
    return 1;
  }
  m_pView = static_cast<const char*>(MapViewOfFile(m_hMapping, FILE_MAP_READ, 0, 0, 0));
  if (!m_pView) {
    Unload();
    return 1;
  }
  m_pEnd = m_pView + size;
  const char* cursor = m_pView;
  char token[128];
  m_pFirst = NextLine(&cursor, token);
  if (!m_pFirst) {
    Unload();
    return 1;
  }
  m_pCursor = m_pFirst;
  return 0;
}

const char* CScnHosts::NextLine(const char** cursor, char* out) {
  const char* p = *cursor;
  while (p && p < m_pEnd) {
    const char* start = p;
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(m_pEnd - p)));
    const char* line_end = eol ? eol : m_pEnd;
    p = eol ? eol + 1 : m_pEnd;
    if (*start < '0' || *start > '9') continue;
    const char* t = start;
    while (t < line_end && *t != ' ' && *t != '\t' && *t != '\r' && *t != '\n') ++t;
    const std::size_t n = static_cast<std::size_t>(t - start);
    if (n >= 128) continue;  // no address is that long (the file's limit is 256)
    if (std::memchr(start, 0, n)) continue;  // a NUL inside the token: not an address
    char token[128];
    std::memcpy(token, start, n);
    token[n] = 0;
    if (!canonical_ipv4(token)) continue;
    std::memcpy(out, token, n + 1);
    *cursor = p;
    return start;
  }
  *cursor = m_pEnd;
  return nullptr;
}

int CScnHosts::NextHost(char* out) {
  if (!m_pView || !out) return 1;
  char token[128];
  while (const char* line = NextLine(&m_pCursor, token)) {
    // Skip an address an earlier counting line already gave.
    bool seen = false;
    const char* c = m_pFirst;
    char earlier[128];
    while (const char* e = NextLine(&c, earlier)) {
      if (e >= line) break;
      if (std::strcmp(earlier, token) == 0) {
        seen = true;
        break;
      }
    }
    if (seen) continue;
    std::strcpy(out, token);
    return 0;
  }
  return 1;
}

int CScnHosts::Find(const char* address) {
  if (!m_pView || !address) return 1;
  const char* c = m_pFirst;
  char token[128];
  while (NextLine(&c, token))
    if (std::strcmp(token, address) == 0) return 0;
  return 1;
}

void CScnHosts::Rewind() { m_pCursor = m_pFirst; }

void CScnHosts::Unload() {
  if (m_pView) UnmapViewOfFile(m_pView);
  if (m_hMapping) CloseHandle(m_hMapping);
  if (m_hFile) CloseHandle(m_hFile);
  m_pView = m_pEnd = m_pFirst = m_pCursor = nullptr;
  m_hMapping = m_hFile = nullptr;
}

// ------------------------------------------------------------ vendor.ini

void CVendorIni::SetPath(const char* install_folder) {
  const std::string path = VendorIniPath(install_folder ? install_folder : "");
  std::snprintf(m_szPath, sizeof m_szPath, "%s", path.c_str());
}

int CVendorIni::GetIds(const char* oem_id, const char* system_name, const char* key, char* vendor, char* product) {
  if (!oem_id || !system_name || !key || !vendor || !product) return 0;
  char section[25];
  std::memset(section, '_', 24);
  section[24] = 0;
  std::memcpy(section, oem_id, strnlen(oem_id, 8));
  std::memcpy(section + 8, system_name, strnlen(system_name, 16));
  char value[25] = {};
  GetPrivateProfileStringA(section, key, "ERROR", value, sizeof value, m_szPath);
  if (std::strlen(value) != 24 || std::strcmp(value, "ERROR") == 0) return 0;
  const char* bar = static_cast<const char*>(std::memchr(value, '_', 9));
  std::memcpy(vendor, value, bar ? static_cast<std::size_t>(bar - value) : 8);
  const char* rest = value + 8;
  const char* bar2 = static_cast<const char*>(std::memchr(rest, '_', 16));
  std::memcpy(product, rest, bar2 ? static_cast<std::size_t>(bar2 - rest) : 16);
  return 1;
}

int NetWaitMs(const char* key, int default_ms) {
  const std::string v = w32::GetSetting(key);
  if (v.empty()) return default_ms;
  char* end = nullptr;
  const long n = std::strtol(v.c_str(), &end, 10);
  if (!end || *end || n < 0 || n > 0x7fffffff) return default_ms;
  return static_cast<int>(n);
}
