// Settings sets (modes): selecting, saving, renaming and deleting the mode
// files of the current root profile.

#include "pfc_control.h"
#include "pfc_lists.h"
#include "pfc_paths.h"

#include <status_words.h>
#include <win32.h>
#include <win32/files.h>

#include <algorithm>
#include <cstring>

namespace {

PFC_PROCESS_STATE& state() { return PfcProcessState(); }

constexpr const char kMode[] = "Mode";
constexpr int kModeCode = 1;  // the item code of the root's Mode section

// The root's per-mode keys, in the order they are deleted and moved; names
// and comments are user texts, written in quotes.
struct RootKey {
  const char* name;
  bool quoted;
};
constexpr RootKey kRootKeys[] = {
    {"ItemName", true}, {"ItemDel", false}, {"ItemIcon", false}, {"ItemFile", false}, {"ItemComment", true},
};

bool read_only(const char* file) {
  DWORD a = GetFileAttributesA(file);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) != 0;
}

// True when a path lies directly in the language folder (no deeper folder).
bool in_language_folder(const std::string& path) {
  const std::string folder = PfcLanguageFolder() + "\\";
  if (path.size() <= folder.size()) return false;
  if (lstrcmpiA(path.substr(0, folder.size()).c_str(), folder.c_str()) != 0) return false;
  return path.find_first_of("\\/", folder.size()) == std::string::npos;
}

}  // namespace

bool CPFCControl::DerivedModeFile(int mode, const char* itemFile) const {
  // A mode's file is the one named after its root profile and number in the
  // language folder; a root entry naming any other file is never followed.
  const std::string root = RootProfile();
  if (itemFile == nullptr || mode < 0 || mode > 99 || !in_language_folder(root)) return false;
  return lstrcmpiA(itemFile, PfcModeFileName(root, mode).c_str()) == 0;
}

int CPFCControl::ChekCurrentValue(int value, const char* section, const char* file) {
  char text[129];
  if (int rc = state().ini.GetString(section, "Current", text, sizeof text, file)) return GetProfileError(section, rc);
  if (PfcAtoi(text) != value) return 0;
  return CopyKey2Key(section, "Default", "Current", file);
}

// Moves a key's value to another key; a missing source key leaves the target
// missing too, so an optional key moves as its absence.
int CPFCControl::MoveKey(const char* section, const char* from, const char* to, bool quoted, const char* file) {
  CProfileIni& ini = state().ini;
  char value[260];
  int rc = ini.GetString(section, from, value, sizeof value, file);
  if (rc == pfc::kMissingKey) {
    rc = ini.WriteChecked(section, to, nullptr, file);
  } else if (rc == 0) {
    rc = ini.WriteChecked(section, to, quoted ? PfcQuoted(value).c_str() : value, file);
    if (rc == 0) rc = ini.WriteChecked(section, from, nullptr, file);
  }
  return rc == 0 ? 0 : GetProfileError(section, rc);
}

int CPFCControl::DeleteRootKeyFiled(int mode) {
  for (const RootKey& k : kRootKeys)
    if (int rc = DelKeyData(kMode, PfcNumberedKey(k.name, mode).c_str(), RootProfile())) return rc;
  return 0;
}

int CPFCControl::ShiftRootKeyFiled(int mode) {
  for (const RootKey& k : kRootKeys)
    if (int rc = MoveKey(kMode, PfcNumberedKey(k.name, mode + 1).c_str(), PfcNumberedKey(k.name, mode).c_str(),
                         k.quoted, RootProfile()))
      return rc;
  return 0;
}

int CPFCControl::UpdateRootProfile(int mode) {
  const char* root = RootProfile();
  CProfileIni& ini = state().ini;
  char list[512];
  if (int rc = ini.GetString(kMode, "Available", list, sizeof list, root)) return GetProfileError(kMode, rc);
  std::vector<int> numbers = SeparatNumbers(list);
  int later = 0;
  for (int n : numbers) later += n > mode;
  for (int i = 0; i < later; ++i) {
    if (int rc = ShiftRootKeyFiled(mode + i)) return rc;
    const std::string to = PfcModeFileName(root, mode + i);
    if (!MoveFileA(PfcModeFileName(root, mode + i + 1).c_str(), to.c_str())) return pfc::kRemoveFailed;
    if (int rc = ini.WriteChecked(kMode, PfcNumberedKey("ItemFile", mode + i).c_str(), to.c_str(), root))
      return GetProfileError(kMode, rc);
  }
  // The list loses its last number (the modes above moved down one).
  if (!numbers.empty()) numbers.pop_back();
  if (int rc = ini.WriteChecked(kMode, "Available", PfcJoinNumbers(numbers).c_str(), root))
    return GetProfileError(kMode, rc);
  // Default is a mode number too: it follows the renumbering, and when its
  // own mode is gone it falls back to the first mode.
  char text[33];
  if (ini.GetString(kMode, "Default", text, sizeof text, root) == 0) {
    const int d = PfcAtoi(text);
    if (d >= mode) {
      const int moved = d == mode ? (numbers.empty() ? 0 : numbers.front()) : d - 1;
      if (int rc = WriteInt(kMode, "Default", moved, root)) return GetProfileError(kMode, rc);
    }
  }
  if (int rc = ini.GetString(kMode, "Current", text, sizeof text, root)) return GetProfileError(kMode, rc);
  const int current = PfcAtoi(text);
  if (current == mode) return ChekCurrentValue(mode, kMode, root);
  if (current > mode)
    if (int rc = WriteInt(kMode, "Current", current - 1, root)) return GetProfileError(kMode, rc);
  return 0;
}

std::uint32_t CPFCControl::ChangeModeProfile(int mode) {
  const char* root = RootProfile();
  int current = 0;
  if (int rc = state().ini.GetInt(kMode, "Current", &current, root)) return pfc::Word(GetProfileError(kMode, rc));
  if (mode < 0 || mode > 99) return pfc::Word(pfc::kNoFile);  // no mode file has such a number
  std::string file = PfcModeFileName(root, mode);
  if (CheckFileExist(file.c_str()) != 0) return pfc::Word(pfc::kNoFile);
  m_strCurrentModeProfile = file;
  if (int rc = WriteInt(kMode, "Current", mode, root)) return pfc::Word(GetProfileError(kMode, rc));
  if (int rc = SetDefault2Current(file.c_str())) return pfc::Word(rc);
  state().ini.Flush(root);
  state().ini.Flush(file.c_str());
  return pfc::kModule;
}

std::uint32_t CPFCControl::AddModeProfile(const char* name, const char* icon, const char* comment) {
  if (name == nullptr || icon == nullptr || comment == nullptr) return pfc::Word(status::kMissing);
  // No INI value carries a line break: refused before anything is written.
  if (PfcHasLineBreak(name) || PfcHasLineBreak(icon) || PfcHasLineBreak(comment)) return pfc::Word(kModeCode);
  const char* root = RootProfile();
  CProfileIni& ini = state().ini;
  char list[512];
  if (int rc = ini.GetString(kMode, "Available", list, sizeof list, root)) return pfc::Word(GetProfileError(kMode, rc));
  std::vector<int> numbers = SeparatNumbers(list);
  if (numbers.empty()) return pfc::Word(pfc::kNoModeNumber);
  // The number above every listed one, so no mode file is replaced even when
  // the list is out of order (for the ascending list: the last number + 1).
  const int top = *std::max_element(numbers.begin(), numbers.end());
  if (top < 0) return pfc::Word(pfc::kNoModeNumber);
  const int added = top + 1;
  if (added >= 100) return pfc::Word(pfc::kNoModeNumber);
  for (int m : numbers) {
    char text[261];
    if (int rc = ini.GetString(kMode, PfcNumberedKey("ItemName", m).c_str(), text, sizeof text, root))
      return pfc::Word(GetProfileError(kMode, rc));
    if (std::strcmp(text, name) == 0) return pfc::Word(pfc::kNameTaken);
  }
  if (CheckFileExist(m_strCurrentModeProfile.c_str()) != 0) return pfc::Word(pfc::kNoFile);
  // A root that cannot take the new entry would leave the copy unlisted.
  if (read_only(root)) return pfc::Word(pfc::kReadOnly);
  const std::string file = PfcModeFileName(root, added);
  if (!CopyFileA(m_strCurrentModeProfile.c_str(), file.c_str(), FALSE)) return pfc::Word(pfc::kNoTemplate);
  // Until the root lists it nothing refers to the copy: a failure removes it.
  auto abandon = [&](int code) {
    SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(file.c_str());
    return pfc::Word(code);
  };
  if (int rc = SetCurrent2Default(file.c_str())) return abandon(rc);
  numbers.push_back(added);
  const struct {
    const char* key;
    std::string value;
  } writes[] = {
      {"ItemName", PfcQuoted(name)}, {"ItemDel", "1"},   {"ItemIcon", icon},
      {"ItemFile", file},            {"ItemComment", PfcQuoted(comment)},
  };
  for (const auto& w : writes)
    if (int rc = ini.WriteChecked(kMode, PfcNumberedKey(w.key, added).c_str(), w.value.c_str(), root))
      return abandon(GetProfileError(kMode, rc));
  if (int rc = WriteInt(kMode, "Current", added, root)) return abandon(GetProfileError(kMode, rc));
  if (int rc = ini.WriteChecked(kMode, "Available", PfcJoinNumbers(numbers).c_str(), root))
    return pfc::Word(GetProfileError(kMode, rc));
  ini.Flush(root);
  ini.Flush(file.c_str());
  m_strCurrentModeProfile = file;
  return pfc::kModule;
}

std::uint32_t CPFCControl::RenameModeProfile(const char* oldName, const char* newName, const char* icon,
                                             const char* comment) {
  if (oldName == nullptr || newName == nullptr || icon == nullptr || comment == nullptr)
    return pfc::Word(status::kMissing);
  if (PfcHasLineBreak(oldName) || PfcHasLineBreak(newName) || PfcHasLineBreak(icon) || PfcHasLineBreak(comment))
    return pfc::Word(kModeCode);
  const char* root = RootProfile();
  CProfileIni& ini = state().ini;
  char list[512];
  if (ini.GetString(kMode, "Available", list, sizeof list, root) != 0) list[0] = '\0';
  const std::vector<int> numbers = SeparatNumbers(list);
  auto name_of = [&](int m, char* text, int size) {
    return ini.GetString(kMode, PfcNumberedKey("ItemName", m).c_str(), text, size, root);
  };
  if (std::strcmp(oldName, newName) != 0) {
    for (int m : numbers) {
      char text[261];
      if (int rc = name_of(m, text, sizeof text)) return pfc::Word(GetProfileError(kMode, rc));
      if (std::strcmp(text, newName) == 0) return pfc::Word(pfc::kNameTaken);
    }
  }
  for (int m : numbers) {
    char text[261];
    if (int rc = name_of(m, text, sizeof text)) return pfc::Word(GetProfileError(kMode, rc));
    if (std::strcmp(text, oldName) != 0) continue;
    const struct {
      const char* key;
      std::string value;
    } writes[] = {{"ItemName", PfcQuoted(newName)}, {"ItemIcon", icon}, {"ItemComment", PfcQuoted(comment)}};
    for (const auto& w : writes)
      if (int rc = ini.WriteChecked(kMode, PfcNumberedKey(w.key, m).c_str(), w.value.c_str(), root))
        return pfc::Word(GetProfileError(kMode, rc));
    ini.Flush(root);
    return pfc::kModule;
  }
  return pfc::Word(pfc::kNameTaken);
}

std::uint32_t CPFCControl::DelModeProfile(const char* name) {
  if (name == nullptr) return pfc::Word(status::kMissing);
  if (PfcHasLineBreak(name)) return pfc::Word(kModeCode);
  const char* root = RootProfile();
  CProfileIni& ini = state().ini;
  char list[512];
  if (int rc = ini.GetString(kMode, "Available", list, sizeof list, root)) return pfc::Word(GetProfileError(kMode, rc));
  const std::vector<int> numbers = SeparatNumbers(list);
  int mode = -1;
  for (int m : numbers) {
    char text[261];
    if (int rc = ini.GetString(kMode, PfcNumberedKey("ItemName", m).c_str(), text, sizeof text, root))
      return pfc::Word(GetProfileError(kMode, rc));
    if (std::strcmp(text, name) != 0) continue;
    int deletable = 0;
    if (int rc = ini.GetInt(kMode, PfcNumberedKey("ItemDel", m).c_str(), &deletable, root))
      return pfc::Word(GetProfileError(kMode, rc));
    if (deletable == 0) return pfc::Word(pfc::kNotDeletable);
    char file[261];
    if (int rc = ini.GetString(kMode, PfcNumberedKey("ItemFile", m).c_str(), file, sizeof file, root))
      return pfc::Word(GetProfileError(kMode, rc));
    if (!DerivedModeFile(m, file)) return pfc::Word(kModeCode);
    if (CheckFileExist(file) != 0) return pfc::Word(pfc::kNoFile);
    mode = m;
    break;
  }
  if (mode < 0) return pfc::Word(pfc::kRemoveFailed);
  // The renumbering below needs the run 0, 1, 2 ... that these operations
  // keep; a root whose list is not one is damaged. A profile keeps at least
  // one mode. Both are checked, like the files to move and a writable root,
  // before anything changes.
  for (std::size_t i = 0; i < numbers.size(); ++i)
    if (numbers[i] != static_cast<int>(i)) return pfc::Word(kModeCode);
  if (numbers.size() < 2) return pfc::Word(pfc::kNotDeletable);
  int current = 0;
  if (int rc = ini.GetInt(kMode, "Current", &current, root)) return pfc::Word(GetProfileError(kMode, rc));
  if (read_only(root)) return pfc::Word(pfc::kReadOnly);
  for (int m = mode + 1; m < static_cast<int>(numbers.size()); ++m)
    if (CheckFileExist(PfcModeFileName(root, m).c_str()) != 0) return pfc::Word(pfc::kRemoveFailed);

  if (!DeleteFileA(PfcModeFileName(root, mode).c_str())) return pfc::Word(pfc::kRemoveFailed);
  if (int rc = DeleteRootKeyFiled(mode)) return pfc::Word(rc);
  if (int rc = UpdateRootProfile(mode)) return pfc::Word(rc);
  if (int rc = ini.GetInt(kMode, "Current", &current, root)) return pfc::Word(GetProfileError(kMode, rc));
  char file[261];
  if (int rc = ini.GetString(kMode, PfcNumberedKey("ItemFile", current).c_str(), file, sizeof file, root))
    return pfc::Word(GetProfileError(kMode, rc));
  if (!DerivedModeFile(current, file)) return pfc::Word(kModeCode);
  m_strCurrentModeProfile = file;
  ini.Flush(root);
  return pfc::kModule;
}
