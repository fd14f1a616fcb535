// "Vendor.ini" lookups shared by the device modules.

#include "vendor_ini.h"

#include "language_folder.h"

#include <win32/profile.h>
#include <win32/system.h>
#include <win32/text.h>

#include <algorithm>
#include <cstdio>

std::string VendorIniPath(const std::string& install_folder) {
  char language[16] = {};
  CLanguageFolder().GetLanguageFolder(language);
  return install_folder + "Profile\\" + language + "\\Vendor.ini";
}

std::string VendorIniPath() {
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, sizeof windows);
  return VendorIniPath(std::string(windows) + "\\Twain_32\\kesto_v2\\");
}

std::string PadSpace2Underbar(const char* field, int length) {
  std::string out(field, static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i)
    if (field[i] == ' ' && (i == length - 1 || field[i + 1] == ' ')) out[static_cast<std::size_t>(i)] = '_';
  return out;
}

std::string PadUnderbar2Space(std::string text) {
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

std::string GetProductName(int kind, const char* vendor8, const char* product16, const char* key) {
  const std::string section = PadSpace2Underbar(vendor8, 8) + PadSpace2Underbar(product16, 16);
  const std::string path = VendorIniPath();
  char value[129] = {};
  GetPrivateProfileStringA(section.c_str(), key, "NO-DATA", value, sizeof value, path.c_str());
  std::string v = value;
  if (v == "NO-DATA") v.clear();
  // A value too short for its vendor and product parts counts as missing.
  if (v.size() < 24) return {};
  // The parts are cut on character boundaries: the vendor part is the longest
  // run of whole characters within the first 8 bytes, and the product part
  // starts at the first whole character of the last 16.
  if (kind == 1) return PadUnderbar2Space(v.substr(0, w32::Utf8FitLength(v, 8)));
  std::size_t start = v.size() - 16;
  while (start < v.size() && (static_cast<unsigned char>(v[start]) & 0xC0) == 0x80) ++start;
  return PadUnderbar2Space(v.substr(start));
}
