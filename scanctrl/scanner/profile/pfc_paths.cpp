#include "pfc_paths.h"

#include "language_folder.h"

#include <win32.h>

#include <cstdio>

namespace {
std::string windows_dir() {
  char buf[MAX_PATH];
  UINT n = GetWindowsDirectoryA(buf, sizeof buf);
  if (n == 0 || n >= sizeof buf) return {};
  return buf;
}

std::string format(const char* fmt, auto... args) {
  char buf[MAX_PATH * 2];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}
}  // namespace

std::string PfcProfileFolder() { return windows_dir() + "\\Twain_32\\kesto_v2\\Profile\\"; }

std::string PfcLanguageFolder() {
  char language[16];
  CLanguageFolder().GetLanguageFolder(language);
  return PfcProfileFolder() + language;
}

std::string PfcRootProfileName(int number) { return PfcLanguageFolder() + format("\\KS%d.ini", number); }

std::string PfcModeFileName(const std::string& rootProfile, int mode) {
  std::string stem = rootProfile.size() >= 4 ? rootProfile.substr(0, rootProfile.size() - 4) : std::string();
  return stem + format("%02d.ini", mode);
}

std::string PfcTemplateFolder(const char* folderName) { return PfcLanguageFolder() + "\\" + folderName; }

std::string PfcRootTemplateName(const char* folderName, int base) {
  return PfcTemplateFolder(folderName) + format("\\KS%dRP.ini", base);
}

std::string PfcModeTemplateName(const char* folderName, int base, int mode) {
  static const char* const suffix[] = {"SM", "PM", "OM", "FM"};
  if (mode < 0 || mode > 3) return {};
  return PfcTemplateFolder(folderName) + format("\\KS%d%s.ini", base, suffix[mode]);
}

std::string PfcHistoryFileName(const char* folderName, int base) {
  return PfcTemplateFolder(folderName) + format("\\KS%d.ini", base);
}

std::string PfcVendorIni() { return PfcLanguageFolder() + "\\Vendor.ini"; }

std::string PfcRegistIni() { return PfcProfileFolder() + "v2regist.ini"; }
