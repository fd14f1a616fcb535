// "Vendor.ini" in the profile language folder: the mapping from a device's
// vendor and product ids to its inside ids and display names, shared by the
// SCSI, Still Image and network modules.
#pragma once

#include <string>

// The file's path: the install folder (Windows directory +
// "\Twain_32\kesto_v2\", ending with a backslash, when none is given) +
// "Profile\" + the language folder + "\Vendor.ini".
std::string VendorIniPath();
std::string VendorIniPath(const std::string& install_folder);
// Section names: blanks that are followed by a blank or end the field
// become "_", and back.
std::string PadSpace2Underbar(const char* field, int length);
std::string PadUnderbar2Space(std::string text);
// The vendor part (kind 1) or product part (kind 0) of a "Vendor.ini" key of
// the device with these inquiry ids; empty when the key is missing or too
// short for its parts.
std::string GetProductName(int kind, const char* vendor8, const char* product16, const char* key);
