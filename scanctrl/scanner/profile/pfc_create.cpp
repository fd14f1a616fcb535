// Finding and creating a scanner's profiles; the family history.

#include "pfc_control.h"
#include "pfc_family.h"
#include "pfc_paths.h"

#include <win32.h>
#include <win32/files.h>
#include <win32/profile.h>

#include <cstdio>
#include <cstring>
#include <optional>

namespace {

PFC_PROCESS_STATE& state() { return PfcProcessState(); }

std::string windows_dir() {
  char buf[MAX_PATH];
  UINT n = GetWindowsDirectoryA(buf, sizeof buf);
  return (n == 0 || n >= sizeof buf) ? std::string() : std::string(buf);
}

std::string key2(const char* name, int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%02d", name, n);
  return buf;
}

// The text up to the first "_".
std::string cut_at_underscore(const std::string& s) { return s.substr(0, s.find('_')); }

// The family base of a root profile path: the four characters before ".ini".
int base_of_root(const char* rootPath) {
  std::size_t len = std::strlen(rootPath);
  if (len < 8) return -1;
  std::string digits(rootPath + len - 8, 4);
  for (char c : digits)
    if (c < '0' || c > '9') return -1;
  return PfcAtoi(digits.c_str()) / 100 * 100;
}

}  // namespace

void CPFCControl::SetProfileInfo(const SCN_INFO* info, PFC_INFO* out) const {
  std::memset(out, 0, sizeof *out);
  out->nIOType = info->nIOType;
  out->nInterfaceID = info->nInterfaceID;
  w32::CopyToField(out->szInterfaceId, sizeof out->szInterfaceId,
                   std::string_view(info->szInterfaceId, strnlen(info->szInterfaceId, sizeof info->szInterfaceId)));
  std::string vendor(info->szInsideVenderID, strnlen(info->szInsideVenderID, sizeof info->szInsideVenderID));
  std::string product(info->szInsideProductName, strnlen(info->szInsideProductName, sizeof info->szInsideProductName));
  std::string id = GetInsideID(vendor.c_str(), product.c_str());
  std::string v = cut_at_underscore(id.substr(0, 8));
  std::string p = cut_at_underscore(id.size() >= 16 ? id.substr(id.size() - 16) : id);
  w32::CopyToField(out->szVenderName, sizeof out->szVenderName, v);
  w32::CopyToField(out->szProductName, sizeof out->szProductName, p);
}

int CPFCControl::CompProfileInfo(const PFC_INFO* a, const PFC_INFO* b) const {
  if (a->nIOType != b->nIOType || a->nInterfaceID != b->nInterfaceID) return 1;
  if (std::strncmp(a->szInterfaceId, b->szInterfaceId, sizeof a->szInterfaceId) != 0) return 1;
  if (std::strncmp(a->szVenderName, b->szVenderName, sizeof a->szVenderName) != 0) return 1;
  if (std::strncmp(a->szProductName, b->szProductName, sizeof a->szProductName) != 0) return 1;
  return 0;
}

std::string CPFCControl::MakeProfileName(int number) const { return PfcRootProfileName(number); }

std::string CPFCControl::GetTemplateDirectry(int number) const {
  const PFC_FAMILY* f = PfcFamilyOfNumber(number);
  return f ? std::string(f->szTemplateFolder) : std::string();
}

bool CPFCControl::UsableRootProfile(const char* path) const {
  // Only a file named as this installation names root profiles is taken: a
  // path from the history or the registry that points elsewhere is passed
  // over like a deleted profile.
  if (path == nullptr || *path == '\0' || CheckFileExist(path) != 0) return false;
  std::size_t len = strnlen(path, 260);
  if (len < 10 || lstrcmpiA(path + len - 4, ".ini") != 0) return false;
  const char* name = path + len - 4;
  while (name > path && name[-1] != '\\' && name[-1] != '/') --name;
  if ((name[0] != 'K' && name[0] != 'k') || (name[1] != 'S' && name[1] != 's')) return false;
  int number = 0;
  for (const char* p = name + 2; p < path + len - 4; ++p) {
    if (*p < '0' || *p > '9' || number > 99999) return false;
    number = number * 10 + (*p - '0');
  }
  return lstrcmpiA(MakeProfileName(number).c_str(), path) == 0;
}

bool CPFCControl::ModeNumbers(const char* rootPath, std::vector<int>& modes, int* code) const {
  modes.clear();
  char list[512];
  int rc = state().ini.GetString("Mode", "Available", list, sizeof list, rootPath);
  if (rc != 0) {
    *code = GetProfileError("Mode", rc);
    return false;
  }
  for (int i = 1;; ++i) {
    int n = GetSeparatString(list, i);
    if (n == -1) break;
    modes.push_back(n);
  }
  return true;
}

int CPFCControl::GetHistoryProfile(std::string& path, const char* product) const {
  const PFC_FAMILY* f = PfcFamilyOfModel(product);
  if (f == nullptr) return pfc::kNoTemplate;
  path = PfcHistoryFileName(GetTemplateDirectry(f->nBase).c_str(), f->nBase);
  return 0;
}

int CPFCControl::MakeHistryProfile(const char* historyPath) {
  std::string base(historyPath);
  if (base.size() < 8) return pfc::kNoTemplate;
  base.resize(base.size() - 4);
  if (CheckFileExist((base + "RP.ini").c_str()) != 0 || CheckFileExist((base + "SM.ini").c_str()) != 0)
    return pfc::kNoFile;
  std::string text = "[HISTORY]\r\nEnable=1\r\nCurrent=" + base.substr(base.size() - 4) + "\r\nAvailable=\r\n";
  HANDLE f = CreateFileA(historyPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return pfc::kNoTemplate;
  DWORD written = 0;
  BOOL ok = WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  BOOL closed = CloseHandle(f);
  if (!ok || !closed || written != text.size()) {
    DeleteFileA(historyPath);
    return pfc::kNoTemplate;
  }
  return 0;
}

int CPFCControl::CheckHistoryProfile(PFC_INFO* info) {
  std::string history;
  if (int rc = GetHistoryProfile(history, info->szProductName)) return rc;
  if (CheckFileExist(history.c_str()) != 0)
    if (int rc = MakeHistryProfile(history.c_str())) return rc;
  char list[1024];
  int rc = state().ini.GetString("HISTORY", "Available", list, sizeof list, history.c_str());
  if (rc != 0) return GetProfileError("HISTORY", rc);
  for (int i = 1;; ++i) {
    int e = GetSeparatString(list, i);
    if (e == -1) break;
    PFC_INFO entry;
    std::memset(&entry, 0, sizeof entry);
    char text[260];
    const char* h = history.c_str();
    auto read = [&](const char* name, char* field, int size) {
      return state().ini.GetString("HISTORY", key2(name, e).c_str(), field, size, h);
    };
    if ((rc = read("ItemProfileName", entry.szProfileName, sizeof entry.szProfileName)) ||
        (rc = read("ItemInterfaceType", text, sizeof text)))
      return GetProfileError("HISTORY", rc);
    entry.nIOType = PfcAtoi(text);
    if ((rc = read("ItemInterfaceIDInt", text, sizeof text))) return GetProfileError("HISTORY", rc);
    entry.nInterfaceID = PfcAtoi(text);
    if ((rc = read("ItemInterfaceIDString", entry.szInterfaceId, sizeof entry.szInterfaceId)) ||
        (rc = read("ItemVenderName", entry.szVenderName, sizeof entry.szVenderName)) ||
        (rc = read("ItemProductName", entry.szProductName, sizeof entry.szProductName)))
      return GetProfileError("HISTORY", rc);
    if (CompProfileInfo(info, &entry) == 0 && UsableRootProfile(entry.szProfileName)) {
      std::memcpy(info->szProfileName, entry.szProfileName, sizeof info->szProfileName);
      return 0;
    }
  }
  return 0;
}

int CPFCControl::GetRootProfileID(const char* product) {
  m_nRootProfileNumber = 0;
  std::string history;
  if (int rc = GetHistoryProfile(history, product)) return rc;
  char text[128];
  int rc = state().ini.GetString("HISTORY", "Current", text, sizeof text, history.c_str());
  if (rc != 0) return GetProfileError("HISTORY", rc);
  long long number = static_cast<long long>(PfcAtoi(text)) + 1;
  const PFC_FAMILY* family = PfcFamilyOfModel(product);
  // A family holds base + 1 to base + 99; the hundredth would take the next
  // family's numbers, so it is refused.
  if (number < 1000 || family == nullptr || number <= family->nBase || number >= family->nBase + 100)
    return pfc::kNoTemplate;
  m_nRootProfileNumber = static_cast<int>(number);
  return 0;
}

int CPFCControl::MakeCurrnetProfile(const char* rootPath) {
  int base = base_of_root(rootPath);
  std::string folder = GetTemplateDirectry(base);
  if (base < 0 || folder.empty()) return pfc::kNoTemplate;
  if (!CopyFileA(PfcRootTemplateName(folder.c_str(), base).c_str(), rootPath, FALSE)) return pfc::kNoTemplate;
  std::vector<int> modes;
  int code = 0;
  if (!ModeNumbers(rootPath, modes, &code)) return code;
  for (int n : modes) {
    std::string from = PfcModeTemplateName(folder.c_str(), base, n);
    if (from.empty() || !CopyFileA(from.c_str(), PfcModeFileName(rootPath, n).c_str(), FALSE))
      return pfc::kNoTemplate;
  }
  return 0;
}

int CPFCControl::SetHistoryProfile(const PFC_INFO* info) {
  std::string history;
  if (int rc = GetHistoryProfile(history, info->szProductName)) return rc;
  if (CheckFileExist(history.c_str()) != 0) return pfc::kNoFile;
  const char* h = history.c_str();
  const int e = m_nRootProfileNumber % 100 - 1;
  CProfileIni& ini = state().ini;
  char list[1024];
  if (ini.GetString("HISTORY", "Available", list, sizeof list, h) != 0) list[0] = '\0';
  char text[1100];
  if (list[0])
    std::snprintf(text, sizeof text, "%s,%d", list, e);
  else
    std::snprintf(text, sizeof text, "%d", e);
  int rc = ini.WriteChecked("HISTORY", "Available", text, h);
  int current = 0;
  if (rc == 0) rc = ini.GetInt("HISTORY", "Current", &current, h);
  if (rc == 0) rc = WriteInt("HISTORY", "Current", static_cast<long long>(current) + 1, h);
  auto write = [&](const char* name, const char* value) {
    return rc != 0 ? rc : (rc = ini.WriteChecked("HISTORY", key2(name, e).c_str(), value, h));
  };
  char number[16];
  write("ItemProfileName", info->szProfileName);
  std::snprintf(number, sizeof number, "%d", info->nIOType);
  write("ItemInterfaceType", number);
  std::snprintf(number, sizeof number, "%d", info->nInterfaceID);
  write("ItemInterfaceIDInt", number);
  write("ItemInterfaceIDString", info->szInterfaceId);
  write("ItemVenderName", info->szVenderName);
  write("ItemProductName", info->szProductName);
  return rc == 0 ? 0 : GetProfileError("HISTORY", rc);
}

int CPFCControl::SetWindirRootProfile() {
  const char* root = m_CurrentInfo.szProfileName;
  std::vector<int> modes;
  int code = 0;
  if (!ModeNumbers(root, modes, &code)) return code;
  const std::string windows = windows_dir();
  CProfileIni& ini = state().ini;
  for (int n : modes) {
    char value[260];
    int rc = ini.GetString("Mode", key2("ItemIcon", n).c_str(), value, sizeof value, root);
    if (rc == 0 && std::strlen(value) < 10) rc = pfc::kMissingKey;  // no placeholder to replace
    if (rc == 0) rc = ini.WriteChecked("Mode", key2("ItemIcon", n).c_str(), (windows + (value + 10)).c_str(), root);
    if (rc == 0) rc = ini.GetString("Mode", key2("ItemFile", n).c_str(), value, sizeof value, root);
    if (rc == 0 && std::strlen(value) < 10) rc = pfc::kMissingKey;
    if (rc == 0) {
      char name[32];
      std::snprintf(name, sizeof name, "KS%d%02d.ini", m_nRootProfileNumber, n);
      rc = ini.WriteChecked("Mode", key2("ItemFile", n).c_str(), (windows + (value + 10) + name).c_str(), root);
    }
    if (rc != 0) return GetProfileError("Mode", rc);
  }
  return 0;
}

int CPFCControl::SetWindirModeProfile() {
  const char* root = m_CurrentInfo.szProfileName;
  std::vector<int> modes;
  int code = 0;
  if (!ModeNumbers(root, modes, &code)) return code;
  const std::string windows = windows_dir();
  CProfileIni& ini = state().ini;
  for (int n : modes) {
    std::string file = PfcModeFileName(root, n);
    for (int k = 0; k <= 98; ++k) {
      char value[260];
      std::string key = key2("IconFile", k);
      if (ini.GetString("ModeIconSAV", key.c_str(), value, sizeof value, file.c_str()) != 0) break;
      if (std::strlen(value) < 10) return GetProfileError("ModeIconSAV", pfc::kMissingKey);
      int rc = ini.WriteChecked("ModeIconSAV", key.c_str(), (windows + (value + 10)).c_str(), file.c_str());
      if (rc != 0) return GetProfileError("ModeIconSAV", rc);
    }
  }
  return 0;
}

int CPFCControl::GetCurrentModeProfile(const char* rootPath) {
  int current = 0;
  int rc = state().ini.GetInt("Mode", "Current", &current, rootPath);
  if (rc != 0) return GetProfileError("Mode", rc);
  if (current < 0 || current > 99) return GetProfileError("Mode", pfc::kMissingKey);
  m_strCurrentModeProfile = PfcModeFileName(rootPath, current);
  return 0;
}

int CPFCControl::FlushAllProfile(const PFC_INFO* info) {
  const char* root = info->szProfileName;
  state().ini.Flush(root);
  std::string history;
  if (int rc = GetHistoryProfile(history, info->szProductName)) return rc;
  state().ini.Flush(history.c_str());
  std::vector<int> modes;
  int code = 0;
  if (!ModeNumbers(root, modes, &code)) return code;
  for (int n : modes) state().ini.Flush(PfcModeFileName(root, n).c_str());
  return 0;
}

int CPFCControl::DelProfile(const char* rootPath) {
  std::vector<int> modes;
  int code = 0;
  if (!ModeNumbers(rootPath, modes, &code)) return code;
  bool failed = false;
  for (int n : modes)
    if (!DeleteFileA(PfcModeFileName(rootPath, n).c_str())) failed = true;
  if (!DeleteFileA(rootPath)) failed = true;
  return failed ? pfc::kRemoveFailed : 0;
}

std::uint32_t CPFCControl::MakeProfile(const SCN_INFO* info, const SCN_SPEC* spec, const SCN_GAMMA* gamma,
                                       const SCN_DITHER* dither, char* rootPath) {
  if (info == nullptr || spec == nullptr || gamma == nullptr || dither == nullptr || rootPath == nullptr)
    return pfc::Word(pfc::kNoTemplate);
  SetProfileInfo(info, &m_CurrentInfo);
  int merge = 1;
  int rc = 0;
  const char* root = m_CurrentInfo.szProfileName;
  {
    // A profile made or taken from the history here takes hundreds of key
    // writes: each file is written once, with all of them, and one the merge
    // leaves as it is not at all (a new tree's first open used to replace its
    // six files 65 times). The last used scanner's profile, whose merge
    // mostly finds its values there, is merged key by key, each write that
    // changes nothing deciding on the file as read.
    std::optional<CProfileIni::Batch> oneWrite;
    if (CompProfileInfo(&m_CurrentInfo, &m_RegistInfo) == 0 && UsableRootProfile(m_RegistInfo.szProfileName)) {
      std::memcpy(m_CurrentInfo.szProfileName, m_RegistInfo.szProfileName, sizeof m_CurrentInfo.szProfileName);
      merge = 0;
    } else {
      oneWrite.emplace();
      if ((rc = CheckHistoryProfile(&m_CurrentInfo))) return pfc::Word(rc);
      if (m_CurrentInfo.szProfileName[0] == '\0') {
        if ((rc = GetRootProfileID(m_CurrentInfo.szProductName))) return pfc::Word(rc);
        std::string path = MakeProfileName(m_nRootProfileNumber);
        if ((rc = MakeCurrnetProfile(path.c_str()))) return pfc::Word(rc);
        w32::CopyToField(m_CurrentInfo.szProfileName, sizeof m_CurrentInfo.szProfileName, path);
        if ((rc = SetHistoryProfile(&m_CurrentInfo))) return pfc::Word(rc);
        if ((rc = SetWindirRootProfile())) return pfc::Word(rc);
        if ((rc = SetWindirModeProfile())) return pfc::Word(rc);
        if ((rc = GetCurrentModeProfile(path.c_str()))) return pfc::Word(rc);
        if ((rc = SetDefault2Current(m_strCurrentModeProfile.c_str()))) return pfc::Word(rc);
      }
    }
    if ((rc = MergeProfile(root, spec, gamma, dither, static_cast<std::uint32_t>(info->nBrowsID), merge)))
      return pfc::Word(rc);
    std::string section;
    if (oneWrite && (rc = oneWrite->Commit(&section))) return pfc::Word(GetProfileError(section.c_str(), rc));
  }
  std::memcpy(rootPath, root, strnlen(root, sizeof m_CurrentInfo.szProfileName - 1) + 1);
  m_strRootProfile = root;
  if ((rc = GetCurrentModeProfile(root))) return pfc::Word(rc);
  if ((rc = FlushAllProfile(&m_CurrentInfo))) return pfc::Word(rc);
  return pfc::kModule;
}
