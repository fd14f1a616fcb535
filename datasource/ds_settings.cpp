// "type.ini", the registry value "ScannerInfo", and the walks over the
// controller's profile files.

#include "ds_settings.h"

#include "ds_caps.h"
#include "ds_open.h"
#include "ds_units.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr const char* kRegistryKey = "Software\\KESTO\\Twain_V2\\ds";
constexpr const char* kRegistryValue = "ScannerInfo";
// Tells a missing key from an empty one.
constexpr const char* kMissing = "\x01";

std::string_view Field(const char* field, std::size_t size) { return {field, ::strnlen(field, size)}; }

void WriteInt(const char* section, const char* key, int value, const char* file) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  WritePrivateProfileStringA(section, key, text, file);
}

// Makes earlier writes visible to the controller and the settings program.
void Flush() { WritePrivateProfileStringA(nullptr, nullptr, nullptr, nullptr); }

}  // namespace

// ---- type.ini and the profile paths -----------------------------------------

void dsTypeIniPath(char* out, std::size_t size) {
  if (!dsInstallPath("type.ini", out, size) && size) out[0] = 0;
}

int dsReadList(const char* file, const char* section, const char* key, int* out, int capacity) {
  char text[256] = {};
  GetPrivateProfileStringA(section, key, "", text, sizeof text, file);
  int count = 0;
  std::string_view rest = text;
  while (!rest.empty() && count < capacity) {
    std::size_t comma = rest.find(',');
    std::string piece(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (piece.find_first_not_of(" \t") == std::string::npos) continue;
    out[count++] = dsParseInt(piece.c_str());
  }
  return count;
}

void dsForEachModeFile(const char* rootProfile, const std::function<void(const char*)>& visit) {
  int numbers[128];
  int count = dsReadList(rootProfile, "Mode", "Available", numbers, 128);
  for (int i = 0; i < count; ++i) {
    char path[MAX_PATH];
    if (dsItemModeFile(rootProfile, numbers[i], path, sizeof path)) visit(path);
  }
}

void dsSetRootProfile(const char* path) { w32::CopyToField(dsRootProfile, sizeof dsRootProfile, path ? path : ""); }
void dsGetRootProfile(char* out, std::size_t size) { w32::CopyToField(out, size, dsRootProfile); }
void dsSetModeFile(const char* path) { w32::CopyToField(dsModeFile, sizeof dsModeFile, path ? path : ""); }
void dsModeFilePath(char* out, std::size_t size) { w32::CopyToField(out, size, dsModeFile); }

void dsReadProfileLength(double* out, double resolution, TW_UINT16 twainUnit, const char* section) {
  char text[64] = {};
  GetPrivateProfileStringA(section, "Current", "", text, sizeof text, dsModeFile);
  int unit = static_cast<int>(GetPrivateProfileIntA(section, "CurrentUnits", 0, dsModeFile));
  if (unit < 0 || unit > 2) unit = 0;
  *out = dsParseDecimal(text);
  dsConvertUnit(out, resolution, twainUnit, unit);
}

// ---- Walks over the mode files ---------------------------------------------

void dsMarkScanEnabled() {
  // The root file's list and names and the mode files of one state of the
  // profiles: the root file is looked at once (a write that changes a mode
  // file is read back at once).
  const w32::ProfileReadScope oneState;
  dsForEachModeFile(dsRootProfile, [](const char* file) { WritePrivateProfileStringA("Scan", "Enable", "1", file); });
}

// Only files that hold a saved list get it back: a file without one keeps its
// list rather than losing it.
void dsRestoreCompositions() {
  if (static_cast<int>(GetPrivateProfileIntA("ImageCompositionIMG", "Available_bak", -1, dsModeFile)) == -1) return;
  dsForEachModeFile(dsRootProfile, [](const char* file) {
    char saved[32] = {};
    GetPrivateProfileStringA("ImageCompositionIMG", "Available_bak", kMissing, saved, sizeof saved, file);
    if (std::strcmp(saved, kMissing) == 0 || std::strcmp(saved, "-1") == 0) return;
    WritePrivateProfileStringA("ImageCompositionIMG", "Available", saved, file);
    WritePrivateProfileStringA("ImageCompositionIMG", "Available_bak", "-1", file);
  });
}

// A file that still holds a saved list keeps it: narrowing twice before the
// restore must not save the narrowed list over the original one.
void dsNarrowCompositions(const int* numbers, int count) {
  std::string joined;
  for (int i = 0; i < count; ++i) {
    std::string piece = i ? "," : "";
    piece += std::to_string(numbers[i]);
    if (joined.size() + piece.size() > 31) break;
    joined += piece;
  }
  dsForEachModeFile(dsRootProfile, [&](const char* file) {
    char saved[32] = {};
    GetPrivateProfileStringA("ImageCompositionIMG", "Available_bak", "-1", saved, sizeof saved, file);
    if (std::strcmp(saved, "-1") == 0) {
      char old[32] = {};
      GetPrivateProfileStringA("ImageCompositionIMG", "Available", "", old, sizeof old, file);
      WritePrivateProfileStringA("ImageCompositionIMG", "Available_bak", old, file);
    }
    WritePrivateProfileStringA("ImageCompositionIMG", "Available", joined.c_str(), file);
  });
}

// The list to narrow is the mode file's original one: its saved copy while a
// narrowed list stands in "Available" (enable, disable, enable with no
// capability load between), so a pixel type given up once comes back when
// the application offers it again.
void dsNarrowToApplication() {
  char saved[32] = {};
  GetPrivateProfileStringA("ImageCompositionIMG", "Available_bak", kMissing, saved, sizeof saved, dsModeFile);
  const bool kept = std::strcmp(saved, kMissing) != 0 && std::strcmp(saved, "-1") != 0;
  int available[64];
  const int count = dsReadList(dsModeFile, "ImageCompositionIMG", kept ? "Available_bak" : "Available", available, 64);
  auto has = [&](int number) { return std::find(available, available + count, number) != available + count; };
  int numbers[3];
  int n = 0;
  if (dsCapOffers(ICAP_PIXELTYPE, TWPT_BW)) {
    if (has(0)) numbers[n++] = 0;
    if (has(1)) numbers[n++] = 1;
  }
  if (dsCapOffers(ICAP_PIXELTYPE, TWPT_GRAY) && has(2)) numbers[n++] = 2;
  dsNarrowCompositions(numbers, n);
}

void dsEndorserNumbers9x() {
  if (dsOsVersion.dwPlatformId != VER_PLATFORM_WIN32_WINDOWS) return;
  dsForEachModeFile(dsRootProfile, [](const char* file) {
    WritePrivateProfileStringA("EndorserNumberEND", "Available", "0,1,2", file);
  });
}

void dsEnglishPaperDefault() {
  LANGID language = GetSystemDefaultLangID();
  if (PRIMARYLANGID(language) != LANG_ENGLISH) return;
  // The English sublanguages whose mode files get document size 2 by default.
  constexpr WORD kSublanguages[] = {2, 3, 5, 6, 7, 10, 11, 12, 13};
  if (std::find(std::begin(kSublanguages), std::end(kSublanguages), SUBLANGID(language)) ==
      std::end(kSublanguages))
    return;
  dsForEachModeFile(dsRootProfile, [](const char* file) {
    if (GetPrivateProfileIntA("DocumentSize", "LangFlag", 0, file) != 0) return;
    WritePrivateProfileStringA("DocumentSize", "Default", "2", file);
    WritePrivateProfileStringA("DocumentSize", "Current", "2", file);
    WritePrivateProfileStringA("DocumentSize", "LangFlag", "1", file);
    Flush();
  });
}

// ---- The scanner's display names and the last-used record -------------------

bool dsIsOpen() { return (dsState & (dsS4 | dsS5 | dsS6 | dsS7)) != 0; }

HGLOBAL WINAPI twGetScannerInfo() {
  w32::HostLockHold hold;
  return dsIsOpen() ? dsScannerInfoBlock() : 0;
}

HGLOBAL dsScannerInfoBlock() {
  w32::HostLockHold hold;
  HGLOBAL block = GlobalAlloc(GHND, sizeof(SC_SCANNER_RECORD));
  auto* info = static_cast<SC_SCANNER_RECORD*>(GlobalLock(block));
  if (!info) {
    if (block) GlobalFree(block);
    return 0;
  }
  char typeIni[MAX_PATH];
  dsTypeIniPath(typeIni, sizeof typeIni);

  std::string_view product = Field(dsOpenScanner.szProduct, sizeof dsOpenScanner.szProduct);
  std::size_t bracket = product.find('(');
  std::string model(product.substr(0, bracket));
  std::string shown = model;
  char value[64] = {};
  if (!model.empty()) {
    GetPrivateProfileStringA("ProductID", model.c_str(), kMissing, value, sizeof value, typeIni);
    if (std::strcmp(value, kMissing) != 0)
      shown = std::string(value) + std::string(bracket == std::string_view::npos ? "" : product.substr(bracket));
  }
  w32::CopyToField(info->szProduct, sizeof info->szProduct, shown);

  std::string vendor(Field(dsOpenScanner.szVendor, sizeof dsOpenScanner.szVendor));
  std::string shownVendor = vendor;
  if (!vendor.empty()) {
    GetPrivateProfileStringA("VendorID", vendor.c_str(), kMissing, value, sizeof value, typeIni);
    if (std::strcmp(value, kMissing) != 0) shownVendor = value;
  }
  w32::CopyToField(info->szVendor, sizeof info->szVendor, shownVendor);
  GlobalUnlock(block);
  return block;
}

void dsMakeScannerInfo(SC_SCANNER_RECORD* out) {
  Flush();
  *out = {};
  if (HGLOBAL info = dsScannerInfoBlock()) {
    if (auto* block = static_cast<const SC_SCANNER_RECORD*>(GlobalLock(info))) {
      *out = *block;
      GlobalUnlock(info);
    }
    GlobalFree(info);
  }
  int current = static_cast<int>(GetPrivateProfileIntA("ScannerNameSEL", "Current", 0, dsModeFile));
  char key[24];
  std::snprintf(key, sizeof key, "ItemName%02d", current);
  char name[256] = {};
  GetPrivateProfileStringA("ScannerNameSEL", key, "", name, sizeof name, dsModeFile);
  w32::CopyToField(out->szProduct, sizeof out->szProduct, name);
}

void dsWriteScannerInfo(const SC_SCANNER_RECORD* record) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kRegistryKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExA(key, kRegistryValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(record), sizeof *record);
  RegCloseKey(key);
}

// A value of another size or type is no record of ours and counts as missing.
int dsReadScannerInfo(SC_SCANNER_RECORD* record) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kRegistryKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  SC_SCANNER_RECORD read{};
  DWORD type = 0, size = sizeof read;
  LONG result = RegQueryValueExA(key, kRegistryValue, nullptr, &type, reinterpret_cast<BYTE*>(&read), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS || type != REG_BINARY || size != sizeof read) return 0;
  *record = read;
  return 1;
}

// ---- The device imprinter's counter ----------------------------------------

void dsSetCounter(int value) {
  WritePrivateProfileStringA("RealEndorser", "CurrentEnd", "1", dsModeFile);
  WriteInt("RealEndorser", "CurrentStr", value, dsModeFile);
  dsCounterFlag = true;
}

void dsClearCounter() {
  WritePrivateProfileStringA("RealEndorser", "Enable", "0", dsModeFile);
  WritePrivateProfileStringA("RealEndorser", "CurrentStr", "0", dsModeFile);
  dsCounterFlag = false;
}

void dsStepCounter() {
  int value = dsCounterValue();
  WriteInt("RealEndorser", "CurrentStr", value == 0x7FFFFFFF ? value : value + 1, dsModeFile);
}

int dsCounterValue() {
  char text[64] = {};
  GetPrivateProfileStringA("RealEndorser", "CurrentStr", "", text, sizeof text, dsModeFile);
  return dsParseInt(text);
}
