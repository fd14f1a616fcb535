#include "pfc_control.h"

#include "pfc_paths.h"

#include <win32.h>
#include <win32/files.h>
#include <win32/profile.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr char kRegistKey[] = "Software\\Kesto\\Twain_V2\\information";

PFC_PROCESS_STATE& state() { return PfcProcessState(); }

void copy_text(char* field, std::size_t size, const char* text, std::size_t length) {
  std::memset(field, 0, size);
  if (length >= size) length = w32::Utf8FitLength(std::string_view(text, length), size - 1);
  std::memcpy(field, text, length);
}

}  // namespace

CPFCControl::CPFCControl() {
  std::memset(&m_RegistInfo, 0, sizeof m_RegistInfo);
  std::memset(&m_CurrentInfo, 0, sizeof m_CurrentInfo);
  std::memset(m_BrowseInfo, 0, sizeof m_BrowseInfo);
  std::memset(&m_ScnParam, 0, sizeof m_ScnParam);
  std::memset(&m_LibParam, 0, sizeof m_LibParam);
  std::memset(&m_ScnSpec, 0, sizeof m_ScnSpec);
}

CPFCControl::~CPFCControl() = default;

int CPFCControl::GetProfileError(const char* section, int code) const {
  if (code == pfc::kReadOnly) return pfc::kReadOnly;
  if (section != nullptr)
    for (const auto& row : PFC_ITEM_ERROR_TABLE)
      if (std::strcmp(PFC_ITEM_NAMES[row.nItemID], section) == 0) return row.nErrorCode;
  return pfc::kNoItemCode;
}

int CPFCControl::GetSeparatString(const char* list, int n) const {
  if (list == nullptr) return -1;
  int count = 0;
  int value = -1;
  const char* p = list;
  while (*p) {
    const char* end = std::strchr(p, ',');
    std::size_t len = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
    if (len > 0) {
      std::string piece(p, len);
      value = PfcAtoi(piece.c_str());
      if (++count == n) return value;
    }
    if (!end) break;
    p = end + 1;
  }
  return n == 999 ? (count > 0 ? value : -1) : -1;
}

std::vector<int> CPFCControl::SeparatNumbers(const char* list) const {
  std::vector<int> numbers;
  for (int i = 1;; ++i) {
    int n = GetSeparatString(list, i);
    if (n == -1) break;
    numbers.push_back(n);
  }
  return numbers;
}

int CPFCControl::CheckFileExist(const char* path) const {
  if (path == nullptr) return pfc::kNoFile;
  DWORD a = GetFileAttributesA(path);
  return (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY)) ? 0 : pfc::kNoFile;
}

int CPFCControl::DelKeyData(const char* section, const char* key, const char* file) {
  int rc = state().ini.WriteChecked(section, key, nullptr, file);
  return rc == 0 ? 0 : GetProfileError(section, rc);
}

std::uint32_t CPFCControl::GetRegistInfo(SCN_INFO* info) {
  if (info == nullptr) return pfc::Word(pfc::kRegistReadFailed);
  std::memset(info, 0, sizeof *info);
  std::memset(&m_RegistInfo, 0, sizeof m_RegistInfo);
  const CRegistStore& store = state().regist;

  auto read_number = [&](const char* name, std::int32_t* out1, std::int32_t* out2) -> int {
    char buf[128] = {};
    unsigned size = sizeof buf;
    int rc = store.Read(kRegistKey, name, buf, &size);
    if (rc != 0) return rc;
    *out1 = *out2 = PfcAtoi(buf);
    return 0;
  };
  auto read_text = [&](const char* name, char* field, std::size_t fieldSize, char* reg, std::size_t regSize) -> int {
    // Room for the field and a terminator: the store keeps one after the text.
    std::vector<char> buf(fieldSize + 1, '\0');
    unsigned size = static_cast<unsigned>(buf.size());
    int rc = store.Read(kRegistKey, name, buf.data(), &size);
    if (rc != 0) return rc;
    copy_text(field, fieldSize, buf.data(), size);
    copy_text(reg, regSize, buf.data(), size);
    return 0;
  };

  int rc = read_number("InterfaceType", &info->nIOType, &m_RegistInfo.nIOType);
  if (rc == 0) rc = read_number("InterfaceIntegerID", &info->nInterfaceID, &m_RegistInfo.nInterfaceID);
  if (rc == 0)
    rc = read_text("InterfaceStringID", info->szInterfaceId, sizeof info->szInterfaceId, m_RegistInfo.szInterfaceId,
                   sizeof m_RegistInfo.szInterfaceId);
  if (rc == 0)
    rc = read_text("VenderName", info->szVenderID, sizeof info->szVenderID, m_RegistInfo.szVenderName,
                   sizeof m_RegistInfo.szVenderName);
  if (rc == 0)
    rc = read_text("ProductName", info->szProductName, sizeof info->szProductName, m_RegistInfo.szProductName,
                   sizeof m_RegistInfo.szProductName);
  if (rc == 0) {
    char scratch[260];
    rc = read_text("ProfileName", scratch, sizeof scratch, m_RegistInfo.szProfileName,
                   sizeof m_RegistInfo.szProfileName);
  }
  return rc == 0 ? pfc::kModule : pfc::Word(rc);
}

std::uint32_t CPFCControl::SetRegistInfo(const SCN_INFO* info) {
  if (info == nullptr) return pfc::Word(pfc::kRegistWriteFailed);
  const CRegistStore& store = state().regist;
  auto write = [&](const char* name, const char* text) {
    return store.Write(kRegistKey, name, text, static_cast<unsigned>(strnlen(text, 4096)));
  };
  // The six values of one state of the hive: it is looked at once while
  // they are as written (a change is read back at once).
  const w32::ProfileReadScope oneState;
  char number[16];
  std::snprintf(number, sizeof number, "%d", info->nIOType);
  int rc = write("InterfaceType", number);
  if (rc == 0) {
    std::snprintf(number, sizeof number, "%d", info->nInterfaceID);
    rc = write("InterfaceIntegerID", number);
  }
  // The record's fields are fixed buffers that may lack a terminator.
  auto field = [](const char* f, std::size_t n) { return std::string(f, strnlen(f, n)); };
  if (rc == 0) rc = write("InterfaceStringID", field(info->szInterfaceId, sizeof info->szInterfaceId).c_str());
  if (rc == 0) rc = write("VenderName", field(info->szInsideVenderID, sizeof info->szInsideVenderID).c_str());
  if (rc == 0) rc = write("ProductName", field(info->szInsideProductName, sizeof info->szInsideProductName).c_str());
  if (rc == 0)
    rc = write("ProfileName", field(m_CurrentInfo.szProfileName, sizeof m_CurrentInfo.szProfileName).c_str());
  return rc == 0 ? pfc::kModule : pfc::Word(rc);
}

std::uint32_t CPFCControl::SetScannerName(int count, const SCN_INFO* list) {
  if (count > PFC_MAX_BROWSE) return pfc::Word(pfc::kTooManyScanners);
  if (count < 0 || (count > 0 && list == nullptr)) count = 0;
  m_nBrowseCount = count;
  std::memset(m_BrowseInfo, 0, sizeof m_BrowseInfo);
  for (int i = 0; i < count; ++i) {
    const SCN_INFO& s = list[i];
    std::string product(s.szProductName, strnlen(s.szProductName, sizeof s.szProductName));
    char name[512] = {};
    switch (s.nIOType) {
      case SCN_IOTYPE_SCSI:
        std::snprintf(name, sizeof name, "%s(%d:%d)", product.c_str(), s.nAdapterID, s.nInterfaceID);
        break;
      case SCN_IOTYPE_STI: std::snprintf(name, sizeof name, "%s(%d)", product.c_str(), s.nInterfaceID); break;
      case SCN_IOTYPE_NETWORK: {
        std::string id(s.szInterfaceId, strnlen(s.szInterfaceId, sizeof s.szInterfaceId));
        std::snprintf(name, sizeof name, "%s(%s)", product.c_str(), id.c_str());
        break;
      }
      default: break;
    }
    if (name[0] == '\0') return pfc::Word(pfc::kEmptyName);
    m_BrowseInfo[i].nBrowsID = static_cast<std::uint32_t>(s.nBrowsID);
    w32::CopyToField(m_BrowseInfo[i].szDisplayName, sizeof m_BrowseInfo[i].szDisplayName, name);
  }
  return pfc::kModule;
}

int CPFCControl::AddSerialNumber(PFC_SORT_INFO* rows, PFC_BROWSE_INFO* list, int count) {
  if (rows == nullptr || list == nullptr) return 0;
  for (int k = 0; k < count; ++k) {
    int index = rows[k].nIndex;
    if (index < 0 || index >= PFC_MAX_BROWSE) continue;
    PFC_BROWSE_INFO& entry = list[index];
    std::size_t len = strnlen(entry.szDisplayName, sizeof entry.szDisplayName);
    if (len < 27) std::snprintf(entry.szDisplayName + len, sizeof entry.szDisplayName - len, "(%d)", k + 1);
  }
  return 0;
}

std::string CPFCControl::GetInsideID(const char* vendor, const char* product) const {
  std::string section = vendor ? vendor : "";
  if (section.size() < 8) section.append(8 - section.size(), '_');
  std::string p = product ? product : "";
  if (p.size() < 16) p.append(16 - p.size(), '_');
  section += p;
  char id[129] = {};
  GetPrivateProfileStringA(section.c_str(), "InsideID", "", id, sizeof id, PfcVendorIni().c_str());
  return id;
}

int CPFCControl::CopyKey2Key(const char* section, const char* from, const char* to, const char* file) {
  char value[260];
  int rc = state().ini.GetString(section, from, value, sizeof value, file);
  if (rc == 0) rc = state().ini.WriteChecked(section, to, value, file);
  return rc == 0 ? 0 : GetProfileError(section, rc);
}

int CPFCControl::CopyTable(const char* file, bool toDefault) {
  for (const PFC_DEFAULT_ROW& row : PFC_DEFAULT_TABLE) {
    const char* section = PFC_ITEM_NAMES[row.nItemID];
    const char* current = *row.pszCurrentKey ? row.pszCurrentKey : "Current";
    const char* deflt = *row.pszDefaultKey ? row.pszDefaultKey : "Default";
    const char* from = toDefault ? current : deflt;
    const char* to = toDefault ? deflt : current;
    char value[260];
    if (state().ini.GetString(section, from, value, sizeof value, file) != 0) continue;  // missing: skipped
    std::string text;
    if (PfcDefaultRowQuoted(row)) {
      text.push_back('"');
      text.append(value);
      text.push_back('"');
    } else {
      text.assign(value);
    }
    int rc = state().ini.WriteChecked(section, to, text.c_str(), file);
    if (rc != 0) return GetProfileError(section, rc);
  }
  return 0;
}

int CPFCControl::SetCurrent2Default(const char* file) { return CopyTable(file, true); }
int CPFCControl::SetDefault2Current(const char* file) { return CopyTable(file, false); }
