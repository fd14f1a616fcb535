// The install folder's paths and the current settings set's file, as the data
// source and the settings program both find them: "<Windows
// directory>\twain_32\kesto_v2\<tail>", and the root profile's [Mode]
// "ItemFile%02d" entries, used only when they lie inside the Profile folder.
#pragma once

#include <cstddef>

// "<Windows directory>\twain_32\kesto_v2\<tail>" into out; false when it
// does not fit.
bool dsInstallPath(const char* tail, char* out, std::size_t size);

// Whether a path read from a profile lies inside the profile folder
// ("<Windows directory>\twain_32\kesto_v2\Profile\"); no other path is used.
bool dsProfilePathAllowed(const char* path);

// Root [Mode] "ItemFile%02d" for the number: 1 when the text is a usable path
// (inside the profile folder, fitting out), else 0 and out empty.
int dsItemModeFile(const char* rootProfile, int number, char* out, std::size_t size);
// The same for [Mode] "Current" (dsModeFileOf) or for 00 (dsFirstModeFile).
int dsModeFileOf(const char* rootProfile, char* out, std::size_t size);
int dsFirstModeFile(const char* rootProfile, char* out, std::size_t size);
