// Folders and file names of the profile files.
//
// Paths are formed Windows-style, as every other part of the system forms
// them ("\" separators); the platform resolves them.
#pragma once

#include <string>

// The Windows directory followed by "\Twain_32\kesto_v2\Profile\".
std::string PfcProfileFolder();
// The profile folder followed by the language folder name (no trailing "\").
std::string PfcLanguageFolder();
// "<language folder>\KS<number>.ini".
std::string PfcRootProfileName(int number);
// The root profile's path without ".ini", then the mode number in two digits.
std::string PfcModeFileName(const std::string& rootProfile, int mode);
// Template folder of a family: "<language folder>\<folder name>".
std::string PfcTemplateFolder(const char* folderName);
// "KS<base>RP.ini" in the template folder.
std::string PfcRootTemplateName(const char* folderName, int base);
// "KS<base>SM.ini", "PM", "OM", "FM" for modes 0 to 3; empty for other modes.
std::string PfcModeTemplateName(const char* folderName, int base, int mode);
// "KS<base>.ini" in the template folder.
std::string PfcHistoryFileName(const char* folderName, int base);
// "Vendor.ini" in the language folder.
std::string PfcVendorIni();
// "v2regist.ini" in the profile folder.
std::string PfcRegistIni();
