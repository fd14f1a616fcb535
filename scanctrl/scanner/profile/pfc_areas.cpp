// Named scan areas: DocumentSize entries from 100 upward, kept in every mode
// file of the current root profile.

#include "pfc_control.h"
#include "pfc_lists.h"
#include "pfc_paths.h"

#include <status_words.h>
#include <win32.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

PFC_PROCESS_STATE& state() { return PfcProcessState(); }

constexpr const char kSize[] = "DocumentSize";
constexpr int kSizeCode = 4;  // the item code of DocumentSize
constexpr int kFirstArea = 100;

// The area's Data value: inches with two fraction digits, else whole numbers.
std::string area_data(const SCN_PAPER_SIZE& a) {
  char buf[160];
  if (a.nUnit == 0)
    std::snprintf(buf, sizeof buf, "%d.%02d,%d.%02d,%d.%02d,%d.%02d", a.XOffset.Whole, a.XOffset.Frac, a.YOffset.Whole,
                  a.YOffset.Frac, a.Width.Whole, a.Width.Frac, a.Length.Whole, a.Length.Frac);
  else
    std::snprintf(buf, sizeof buf, "%d,%d,%d,%d", a.XOffset.Whole, a.YOffset.Whole, a.Width.Whole, a.Length.Whole);
  return buf;
}

// Hundredths are two digits; anything else would write another number.
bool fractions_fit(const SCN_PAPER_SIZE& a) {
  if (a.nUnit != 0) return true;
  for (const SCN_FIX* f : {&a.XOffset, &a.YOffset, &a.Width, &a.Length})
    if (f->Frac < 0 || f->Frac > 99) return false;
  return true;
}

}  // namespace

int CPFCControl::DeleteModeKeyFiled(int entry, const char* file) {
  for (const char* key : {"ItemName", "Unit", "Data"})
    if (int rc = DelKeyData(kSize, PfcNumberedKey(key, entry, 3).c_str(), file)) return rc;
  return 0;
}

int CPFCControl::ShiftModeKeyFiled(int entry, const char* file) {
  const struct {
    const char* key;
    bool quoted;
  } keys[] = {{"ItemName", true}, {"Unit", false}, {"Data", false}};
  for (const auto& k : keys)
    if (int rc = MoveKey(kSize, PfcNumberedKey(k.key, entry + 1, 3).c_str(), PfcNumberedKey(k.key, entry, 3).c_str(),
                         k.quoted, file))
      return rc;
  return 0;
}

int CPFCControl::UpdateModeProfile(int entry, const char* file) {
  CProfileIni& ini = state().ini;
  char list[1024];
  if (int rc = ini.GetString(kSize, "Available", list, sizeof list, file)) return GetProfileError(kSize, rc);
  const std::vector<int> numbers = SeparatNumbers(list);
  int later = 0;
  for (int n : numbers) later += n > entry;
  for (int i = 0; i < later; ++i)
    if (int rc = ShiftModeKeyFiled(entry + i, file)) return rc;
  // The entry leaves the list and the areas after it move one down.
  std::vector<int> rebuilt;
  for (int n : numbers)
    if (n != entry) rebuilt.push_back(n > entry ? n - 1 : n);
  if (int rc = ini.WriteChecked(kSize, "Available", PfcJoinNumbers(rebuilt).c_str(), file))
    return GetProfileError(kSize, rc);
  // Default follows the renumbering as Current does; the deleted entry's
  // Default becomes 0.
  char text[33];
  if (int rc = ini.GetString(kSize, "Default", text, sizeof text, file)) return GetProfileError(kSize, rc);
  const int deflt = PfcAtoi(text);
  if (deflt == entry) {
    if (int rc = ini.WriteChecked(kSize, "Default", "0", file)) return GetProfileError(kSize, rc);
  } else if (deflt > entry) {
    if (int rc = WriteInt(kSize, "Default", deflt - 1, file)) return GetProfileError(kSize, rc);
  }
  if (int rc = ini.GetString(kSize, "Current", text, sizeof text, file)) return GetProfileError(kSize, rc);
  const int current = PfcAtoi(text);
  if (current == entry) return ChekCurrentValue(entry, kSize, file);
  if (current > entry)
    if (int rc = WriteInt(kSize, "Current", current - 1, file)) return GetProfileError(kSize, rc);
  return 0;
}

std::uint32_t CPFCControl::AddScanArea(const char* name, const SCN_PAPER_SIZE* area) {
  if (name == nullptr || area == nullptr) return pfc::Word(status::kMissing);
  if (PfcHasLineBreak(name) || !fractions_fit(*area)) return pfc::Word(kSizeCode);
  // A size needs a name to be chosen by: an empty or blank one is refused
  // as a name in use is.
  if (PfcBlankName(name)) return pfc::Word(pfc::kAreaRefused);
  std::vector<int> modes;
  int code = 0;
  if (!ModeNumbers(RootProfile(), modes, &code)) return pfc::Word(code);
  CProfileIni& ini = state().ini;
  const std::string data = area_data(*area);
  for (int m : modes) {
    const std::string mode = PfcModeFileName(RootProfile(), m);
    const char* file = mode.c_str();
    char list[1024];
    if (int rc = ini.GetString(kSize, "Available", list, sizeof list, file)) return pfc::Word(GetProfileError(kSize, rc));
    std::vector<int> numbers = SeparatNumbers(list);
    // The next number above every listed one, so no entry is overwritten
    // even when the list is out of order.
    int next = kFirstArea;
    for (int n : numbers) next = std::max(next, n + 1);
    for (int e : numbers) {
      char text[512];
      if (int rc = ini.GetString(kSize, PfcNumberedKey("ItemName", e).c_str(), text, sizeof text, file))
        return pfc::Word(GetProfileError(kSize, rc));
      if (std::strcmp(text, name) == 0) return pfc::Word(pfc::kAreaRefused);
    }
    numbers.push_back(next);
    char unit[16];
    std::snprintf(unit, sizeof unit, "%d", area->nUnit);
    const struct {
      std::string key, value;
    } writes[] = {{PfcNumberedKey("ItemName", next, 3), PfcQuoted(name)},
                  {PfcNumberedKey("Unit", next, 3), unit},
                  {PfcNumberedKey("Data", next, 3), data},
                  {"Available", PfcJoinNumbers(numbers)}};
    for (const auto& w : writes)
      if (int rc = ini.WriteChecked(kSize, w.key.c_str(), w.value.c_str(), file))
        return pfc::Word(GetProfileError(kSize, rc));
    ini.Flush(file);
  }
  return pfc::kModule;
}

std::uint32_t CPFCControl::RenameScanArea(const char* oldName, const char* newName) {
  if (oldName == nullptr || newName == nullptr) return pfc::Word(status::kMissing);
  if (PfcHasLineBreak(oldName) || PfcHasLineBreak(newName)) return pfc::Word(kSizeCode);
  if (PfcBlankName(newName)) return pfc::Word(pfc::kAreaRefused);
  std::vector<int> modes;
  int code = 0;
  if (!ModeNumbers(RootProfile(), modes, &code)) return pfc::Word(code);
  CProfileIni& ini = state().ini;
  bool found = false;
  for (int m : modes) {
    const std::string mode = PfcModeFileName(RootProfile(), m);
    const char* file = mode.c_str();
    char list[1024];
    if (int rc = ini.GetString(kSize, "Available", list, sizeof list, file)) return pfc::Word(GetProfileError(kSize, rc));
    int renamed = -1;
    for (int e : SeparatNumbers(list)) {
      char text[512];
      if (int rc = ini.GetString(kSize, PfcNumberedKey("ItemName", e).c_str(), text, sizeof text, file))
        return pfc::Word(GetProfileError(kSize, rc));
      if (std::strcmp(text, newName) == 0) return pfc::Word(pfc::kAreaRefused);
      if (renamed < 0 && std::strcmp(text, oldName) == 0) renamed = e;
    }
    if (renamed < 0) continue;
    if (renamed < kFirstArea) return pfc::Word(pfc::kAreaRefused);  // device paper sizes keep their names
    if (int rc = ini.WriteChecked(kSize, PfcNumberedKey("ItemName", renamed, 3).c_str(), PfcQuoted(newName).c_str(),
                                  file))
      return pfc::Word(GetProfileError(kSize, rc));
    ini.Flush(file);
    found = true;
  }
  return found ? pfc::kModule : pfc::Word(pfc::kAreaRefused);
}

std::uint32_t CPFCControl::DelScanArea(const char* name) {
  if (name == nullptr) return pfc::Word(status::kMissing);
  if (PfcHasLineBreak(name)) return pfc::Word(kSizeCode);
  std::vector<int> modes;
  int code = 0;
  if (!ModeNumbers(RootProfile(), modes, &code)) return pfc::Word(code);
  CProfileIni& ini = state().ini;
  for (int m : modes) {
    const std::string mode = PfcModeFileName(RootProfile(), m);
    const char* file = mode.c_str();
    if (CheckFileExist(file) != 0) continue;
    char list[1024];
    if (int rc = ini.GetString(kSize, "Available", list, sizeof list, file)) return pfc::Word(GetProfileError(kSize, rc));
    const std::vector<int> numbers = SeparatNumbers(list);
    int entry = -1;
    for (int e : numbers) {
      char text[512];
      if (int rc = ini.GetString(kSize, PfcNumberedKey("ItemName", e).c_str(), text, sizeof text, file))
        return pfc::Word(GetProfileError(kSize, rc));
      if (std::strcmp(text, name) == 0) {
        entry = e;
        break;
      }
    }
    if (entry < 0) return pfc::Word(pfc::kAreaRefused);
    if (entry < kFirstArea) return pfc::Word(pfc::kAreaNotDeletable);
    // The keys move down one number at a time, so the entries after this one
    // must be the numbers right after it; any other list is damaged and the
    // file is left as it is.
    std::vector<int> later;
    for (int n : numbers)
      if (n > entry) later.push_back(n);
    std::sort(later.begin(), later.end());
    for (std::size_t i = 0; i < later.size(); ++i)
      if (later[i] != entry + 1 + static_cast<int>(i)) return pfc::Word(kSizeCode);
    // Current and Default are renumbered last: a file without them fails here.
    for (const char* key : {"Default", "Current"}) {
      char text[33];
      if (int rc = ini.GetString(kSize, key, text, sizeof text, file)) return pfc::Word(GetProfileError(kSize, rc));
    }
    if (int rc = DeleteModeKeyFiled(entry, file)) return pfc::Word(rc);
    if (int rc = UpdateModeProfile(entry, file)) return pfc::Word(rc);
    ini.Flush(file);
  }
  return pfc::kModule;
}
