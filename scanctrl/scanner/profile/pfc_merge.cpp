// Bringing every mode file in line with the opened device.

#include "pfc_control.h"
#include "pfc_paths.h"

#include <win32.h>
#include <win32/profile.h>

#include <cstdio>
#include <cstring>

namespace {

PFC_PROCESS_STATE& state() { return PfcProcessState(); }

std::string key2(const char* name, int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%02d", name, n);
  return buf;
}

std::string numbered(const char* base, int n) { return std::string(base) + std::to_string(n); }

struct RepairRow {
  const char* section;  // a per-section base name for rows 11 to 14
  const char* key;
  int check;
  int repair;
  bool perSection;
};

// Run in this order by CheckAndUpdateProfile.
constexpr RepairRow PFC_REPAIR_TABLE[] = {
    {"Adf", "Current", 0, 0, false},
    {"Adf", "Current", 1, 1, false},
    {"DocumentSize", "Current", 0, 0, false},
    {"DocumentSize", "Current", 1, 1, false},
    {"DoubleSide", "Current", 0, 0, false},
    {"DoubleSide", "Current", 1, 1, false},
    {"RealEndorser", "CurrentEnd", 2, 2, false},
    {"AutoBinarizationIMG", "Current", 2, 2, false},
    {"SectionNumberSEC", "Current", 2, 2, false},
    {"SectionNumberSEC", "Current", 1, 1, false},
    {"EdgeExtractionSEC", "Current", 2, 2, true},
    {"BoldingSEC", "Current", 2, 2, true},
    {"SmoothingSEC", "Current", 2, 2, true},
    {"RemoveSpeckleSEC", "Current", 2, 2, true},
    {"AutoSeparation", "Current", 2, 2, false},
    {"AutoSeparation", "Current", 1, 1, false},
    {"AutoBinarization", "Current", 2, 2, false},
    {"AutoBinarization", "Current", 1, 1, false},
    {"EdgeExtraction", "Current", 2, 2, false},
    {"Bolding", "Current", 2, 2, false},
    {"Smoothing", "Current", 2, 2, false},
    {"NoiseRemoval", "Current", 2, 2, false},
    {"NoiseRemoval", "Current", 1, 1, false},
};
static_assert(std::size(PFC_REPAIR_TABLE) == 23);

struct CompositionRule {
  int composition;
  const char* section;
  bool allowed;
};

constexpr CompositionRule PFC_COMPOSITION_RULE[] = {
    {2, "AutoBinarizationIMG", false},
    {2, "AutoBinarization", false},
    {2, "AutoSeparation", false},
};

// The numbers of a comma list, as GetSeparatString walks it.
template <class Separat>
std::vector<int> numbers_of(const char* list, Separat separat) {
  std::vector<int> out;
  for (int i = 1;; ++i) {
    int n = separat(list, i);
    if (n == -1) break;
    out.push_back(n);
  }
  return out;
}

std::string join(const std::vector<int>& v) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) s += ',';
    s += std::to_string(v[i]);
  }
  return s;
}

// Appends the table entries; an entry the block does not wholly hold reads as
// 0, so the value always carries the count it announces.
void cat_entries(std::string& out, std::uint64_t count, const unsigned char* data, std::size_t bytes, unsigned width) {
  char buf[16];
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t at = i * width;
    std::uint32_t v = 0;
    if (at + width <= bytes) {
      if (width == 1) v = data[at];
      else if (width == 2) v = static_cast<std::uint32_t>(data[at] | (data[at + 1] << 8));
      else v = static_cast<std::uint32_t>(data[at]) | (static_cast<std::uint32_t>(data[at + 1]) << 8) |
               (static_cast<std::uint32_t>(data[at + 2]) << 16) | (static_cast<std::uint32_t>(data[at + 3]) << 24);
    }
    std::snprintf(buf, sizeof buf, ",%u", v);
    out += buf;
  }
}

}  // namespace

int CPFCControl::WriteInt(const char* section, const char* key, long long value, const char* file) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld", value);
  return state().ini.WriteChecked(section, key, buf, file);
}

int CPFCControl::MergeGammaSection(const char* file, const SCN_GAMMA* gamma) {
  int count = gamma->nGammaCount;
  if (count < 0) count = 0;
  for (int id = 0; id < count; ++id) {
    const SCN_GAMMA_DATA* slot = nullptr;
    for (const auto& s : gamma->GammaData)
      if (s.nGammaID == id) {
        slot = &s;
        break;
      }
    if (slot == nullptr) continue;
    const unsigned g = slot->GlayBit;
    // 2^g entries; more than 31 grey bits is no table a device can have.
    const std::uint64_t entries = (g == 0 || g > 31) ? 0 : (std::uint64_t{1} << g);
    std::string value = std::to_string(entries);
    if (entries != 0 && slot->GammaData != 0) {
      auto* data = static_cast<const unsigned char*>(GlobalLock(slot->GammaData));
      if (data == nullptr) return GetProfileError("GammaIMG", 0);
      std::size_t bytes = GlobalSize(slot->GammaData);
      cat_entries(value, entries, data, bytes, g <= 8 ? 1 : (g <= 16 ? 2 : 4));
      GlobalUnlock(slot->GammaData);
    }
    int rc = state().ini.WriteChecked("GammaIMG", key2("CurveData", id).c_str(), value.c_str(), file);
    if (rc != 0) return GetProfileError("GammaIMG", rc);
  }
  return 0;
}

int CPFCControl::MergeDitherSection(const char* file, const SCN_DITHER* dither) {
  int count = dither->nDitherCount;
  if (count < 0) count = 0;
  if (count > 10) count = 10;
  for (int i = 0; i < count; ++i) {
    const SCN_DITHER_DATA& slot = dither->DitherData[i];
    char head[16];
    std::snprintf(head, sizeof head, "%d,%d", slot.nRow, slot.nColumn);
    std::string value = head;
    const std::size_t cells = static_cast<std::size_t>(slot.nRow) * slot.nColumn;
    if (cells != 0 && slot.DitherData != 0) {
      auto* data = static_cast<const unsigned char*>(GlobalLock(slot.DitherData));
      if (data == nullptr) return GetProfileError("DitherPattern", 0);
      cat_entries(value, cells, data, GlobalSize(slot.DitherData), 1);
      GlobalUnlock(slot.DitherData);
    }
    int rc = state().ini.WriteChecked("DitherPattern", key2("PatternData", i + 1).c_str(), value.c_str(), file);
    if (rc != 0) return GetProfileError("DitherPattern", rc);
  }
  return 0;
}

int CPFCControl::MergeAdfSection(const char* file, int adfId, int mode, int mergeFlag) {
  const char* adf = "";
  const char* duplex = "";
  const char* feeder = "";
  switch (adfId) {
    case 0: adf = "0"; duplex = "0"; feeder = "0"; break;
    case 1: adf = "0,1,11"; duplex = "0,2"; feeder = "1"; break;
    case 2: adf = "0,2,12"; duplex = "0,1"; feeder = "2"; break;
    case 4: adf = "0,4,14"; duplex = "0,1"; feeder = "4"; break;
    case 8: adf = "0,3"; duplex = "0"; feeder = "0"; break;
    case 17: adf = "0,11"; duplex = "0,2"; feeder = "1"; break;
    default: break;
  }
  CProfileIni& ini = state().ini;
  int rc = 0;
  if (mode == 2 || mode == 3) {
    rc = ini.WriteChecked("Adf", "Default", feeder, file);
    if (rc == 0 && mergeFlag == 1) rc = ini.WriteChecked("Adf", "Current", feeder, file);
  }
  if (rc == 0) rc = ini.WriteChecked("Adf", "Available", adf, file);
  if (rc != 0) return GetProfileError("Adf", rc);
  rc = ini.WriteChecked("DoubleSide", "Available", duplex, file);
  return rc == 0 ? 0 : GetProfileError("DoubleSide", rc);
}

int CPFCControl::MergeEndorserSection(const char* file, int endorserUnit) {
  int rc = state().ini.WriteChecked("OtherTAB", "Enable", endorserUnit == 1 ? "1" : "0", file);
  return rc == 0 ? 0 : GetProfileError("OtherTAB", rc);
}

int CPFCControl::MergeIpuSection(const char* file, int ipu, int sizeRecognition) {
  CProfileIni& ini = state().ini;
  auto flag = [](int bit) { return bit ? "1" : "0"; };
  struct {
    const char* section;
    int bit;
  } enables[] = {{"AutoBinarizationIMG", ipu & 1},
                 {"AutoBinarization", ipu & 1},
                 {"AutoSeparation", ipu & 2},
                 {"SectionTAB", ipu & 4}};
  for (const auto& e : enables) {
    int rc = ini.WriteChecked(e.section, "Enable", flag(e.bit), file);
    if (rc != 0) return GetProfileError(e.section, rc);
  }
  char list[1024];
  int rc = ini.GetString("DocumentSize", "Available", list, sizeof list, file);
  if (rc != 0) return GetProfileError("DocumentSize", rc);
  std::vector<int> in = numbers_of(list, [this](const char* l, int n) { return GetSeparatString(l, n); });
  std::vector<int> out;
  const bool detect = (ipu & 8) != 0 || sizeRecognition != 0;
  if (!detect) {
    for (int e : in)
      if (e != 90 && e != 91) out.push_back(e);
  } else {
    bool seen = false, inserted = false, above = false;
    for (int e : in) {
      if (e > 91) above = true;
      if (e > 91 && !seen && !inserted) {
        out.push_back(90);
        out.push_back(91);
        inserted = true;
      }
      if (e == 90 || e == 91) seen = true;
      out.push_back(e);
    }
    if (!inserted && !seen && !above) {
      out.push_back(90);
      out.push_back(91);
    }
  }
  rc = ini.WriteChecked("DocumentSize", "Available", join(out).c_str(), file);
  return rc == 0 ? 0 : GetProfileError("DocumentSize", rc);
}

int CPFCControl::MergeProccessSection(const char* file, int processing) {
  CProfileIni& ini = state().ini;
  char list[512];
  int rc = ini.GetString("SectionNumberSEC", "Available", list, sizeof list, file);
  if (rc != 0) return GetProfileError("SectionNumberSEC", rc);
  std::vector<int> sections = numbers_of(list, [this](const char* l, int n) { return GetSeparatString(l, n); });
  struct {
    int bit;
    const char* main;
    const char* perSection;
  } pairs[] = {{2, "EdgeExtraction", "EdgeExtractionSEC"},
               {3, "NoiseRemoval", "RemoveSpeckleSEC"},
               {4, "Smoothing", "SmoothingSEC"},
               {5, "Bolding", "BoldingSEC"}};
  for (const auto& p : pairs) {
    const char* value = (processing >> p.bit) & 1 ? "1" : "0";
    if ((rc = ini.WriteChecked(p.main, "Enable", value, file))) return GetProfileError(p.main, rc);
    for (int n : sections) {
      std::string section = numbered(p.perSection, n);
      if ((rc = ini.WriteChecked(section.c_str(), "Enable", value, file))) return GetProfileError(section.c_str(), rc);
    }
  }
  return 0;
}

int CPFCControl::MergeAreaRestrictSection(const char* file, int memSize) {
  int rc = WriteInt("AreaRestrictionIMG", "FrameMemory", memSize == -1 ? 0 : memSize, file);
  return rc == 0 ? 0 : GetProfileError("AreaRestrictionIMG", rc);
}

int CPFCControl::MergeFilingMode(const char* file, int ipu) {
  const int f = (ipu >> 1) & 1;
  int rc = WriteInt("AutoSeparation", "Default", f, file);
  if (rc != 0) return GetProfileError("AutoSeparation", rc);
  int composition = 0;
  if ((rc = state().ini.GetInt("ImageCompositionIMG", "Current", &composition, file)))
    return GetProfileError("ImageCompositionIMG", rc);
  rc = WriteInt("AutoSeparation", "Current", (f == 1 && composition == 2) ? 0 : f, file);
  return rc == 0 ? 0 : GetProfileError("AutoSeparation", rc);
}

int CPFCControl::SetSelectScannerName(std::uint32_t browseIndex) {
  const char* root = m_CurrentInfo.szProfileName;
  std::vector<int> modes;
  int code = 0;
  if (!ModeNumbers(root, modes, &code)) return code;
  CProfileIni& ini = state().ini;
  for (int n : modes) {
    std::string mode = PfcModeFileName(root, n);
    const char* file = mode.c_str();
    char list[1024];
    int rc = ini.GetString("ScannerNameSEL", "Available", list, sizeof list, file);
    if (rc != 0) return GetProfileError("ScannerNameSEL", rc);
    // The old names and list go and the new ones are written in one write of
    // the file, which leaves it alone when they are what it holds already.
    std::vector<std::string> keys;
    for (int old : numbers_of(list, [this](const char* l, int k) { return GetSeparatString(l, k); }))
      keys.push_back(key2("ItemName", old));
    for (int i = 0; i < m_nBrowseCount; ++i) keys.push_back(key2("ItemName", i));
    std::vector<int> listed;
    for (int i = 0; i < m_nBrowseCount; ++i) listed.push_back(i);
    const std::string available = join(listed);
    const std::string current = std::to_string(static_cast<long long>(browseIndex));
    std::vector<w32::ProfileEdit> edits;
    const std::size_t oldCount = keys.size() - static_cast<std::size_t>(m_nBrowseCount);
    for (std::size_t k = 0; k < oldCount; ++k) edits.push_back({"ScannerNameSEL", keys[k].c_str(), nullptr});
    edits.push_back({"ScannerNameSEL", "Available", nullptr});
    for (int i = 0; i < m_nBrowseCount; ++i)
      edits.push_back({"ScannerNameSEL", keys[oldCount + static_cast<std::size_t>(i)].c_str(),
                       m_BrowseInfo[i].szDisplayName});
    edits.push_back({"ScannerNameSEL", "Available", available.c_str()});
    edits.push_back({"ScannerNameSEL", "Current", current.c_str()});
    if ((rc = ini.WriteEdits(edits.data(), edits.size(), file))) return GetProfileError("ScannerNameSEL", rc);
  }
  return 0;
}

int CPFCControl::RepairProfileItems(const char* file, const char* section, const char* key, int check, int repair) {
  CProfileIni& ini = state().ini;
  int value = 0;
  int rc = ini.GetInt(section, key, &value, file);
  if (rc != 0) return GetProfileError(section, rc);
  bool broken = false;
  if (check == 0 || check == 2) {
    int enable = 0;
    if ((rc = ini.GetInt(section, "Enable", &enable, file))) return GetProfileError(section, rc);
    broken = enable == 0 && (check == 0 ? value != 0 : value == 1);
  } else if (check == 1) {
    char list[512];
    if ((rc = ini.GetString(section, "Available", list, sizeof list, file))) return GetProfileError(section, rc);
    broken = true;
    for (int n : numbers_of(list, [this](const char* l, int k) { return GetSeparatString(l, k); }))
      if (n == value) broken = false;
  }
  if (!broken) return 0;
  int repaired = 0;
  if (repair == 0) {
    if ((rc = ini.GetInt(section, "Default", &repaired, file))) return GetProfileError(section, rc);
  } else if (repair == 1) {
    char list[512];
    if ((rc = ini.GetString(section, "Available", list, sizeof list, file))) return GetProfileError(section, rc);
    repaired = GetSeparatString(list, 1);
  }
  rc = WriteInt(section, key, repaired, file);
  return rc == 0 ? 0 : GetProfileError(section, rc);
}

int CPFCControl::CheckAndUpdateProfile(const char* file) {
  // Hundreds of keys of one file, read without waiting for anything between
  // them: the file is looked at on disk once (its repairs are seen at once).
  const w32::ProfileReadScope oneState;
  CProfileIni& ini = state().ini;
  for (const RepairRow& row : PFC_REPAIR_TABLE) {
    if (!row.perSection) {
      if (int rc = RepairProfileItems(file, row.section, row.key, row.check, row.repair)) return rc;
      continue;
    }
    char list[512];
    int rc = ini.GetString("SectionNumberSEC", "Available", list, sizeof list, file);
    if (rc != 0) return GetProfileError("SectionNumberSEC", rc);
    for (int n : numbers_of(list, [this](const char* l, int k) { return GetSeparatString(l, k); })) {
      std::string section = numbered(row.section, n);
      if ((rc = RepairProfileItems(file, section.c_str(), row.key, row.check, row.repair))) return rc;
    }
  }
  int composition = 0;
  if (int rc = ini.GetInt("ImageCompositionIMG", "Current", &composition, file))
    return GetProfileError("ImageCompositionIMG", rc);
  for (const CompositionRule& rule : PFC_COMPOSITION_RULE) {
    if (rule.composition != composition) continue;
    int value = 0;
    if (int rc = ini.GetInt(rule.section, "Current", &value, file)) return GetProfileError(rule.section, rc);
    if (!rule.allowed && value != 0)
      if (int rc = ini.WriteChecked(rule.section, "Current", "0", file)) return GetProfileError(rule.section, rc);
  }
  return 0;
}

int CPFCControl::MergeProfile(const char* rootPath, const SCN_SPEC* spec, const SCN_GAMMA* gamma,
                              const SCN_DITHER* dither, std::uint32_t browseIndex, int mergeFlag) {
  m_ScnSpec = *spec;
  std::vector<int> modes;
  int code = 0;
  if (!ModeNumbers(rootPath, modes, &code)) return code;
  for (int n : modes) {
    std::string mode = PfcModeFileName(rootPath, n);
    const char* file = mode.c_str();
    // Each mode file's merge is hundreds of writes that mostly find their
    // values there already: the file is looked at on disk once for them
    // (a write that changes it is seen at once).
    const w32::ProfileReadScope oneState;
    if (int rc = MergeGammaSection(file, gamma)) return rc;
    if (int rc = MergeDitherSection(file, dither)) return rc;
    // The capability chain: a failure skips the rest for this file, unreported.
    (void)(MergeAdfSection(file, spec->nAdfID, n, mergeFlag) == 0 &&
           MergeEndorserSection(file, spec->nEndorserUnit) == 0 &&
           MergeIpuSection(file, spec->nIpuProcessing, spec->bSizeRecognition) == 0 &&
           MergeProccessSection(file, spec->nImageDataProcessing) == 0 &&
           MergeAreaRestrictSection(file, spec->nAvailableMemSize) == 0);
    if (n == 3)
      if (int rc = MergeFilingMode(file, spec->nIpuProcessing)) return rc;
    if (int rc = CheckAndUpdateProfile(file)) return rc;
  }
  return SetSelectScannerName(browseIndex);
}
