// Host paths for the system's Windows-style paths, and the install tree.
//
// The system builds its paths from GetWindowsDirectory with "\" separators and
// in mixed case ("twain_32\kesto_v2", "Twain_32\kesto_v2\Profile\",
// "TWAIN_32\KESTO_V2\SCANCTRL", "Vendor.ini" and "vendor.ini" all occur). Every
// file, library and process function of the platform takes such a path
// through HostPath.
#pragma once

#include "win32/types.h"

#include <functional>
#include <string>
#include <string_view>

namespace w32 {
// The host path for a path as the system's code writes it: "\" becomes "/",
// doubled separators are collapsed, "." and ".." are taken out lexically, and
// each component that exists on disk is matched without regard to (ASCII)
// case: an exact match wins, else among names that differ only by case the
// first in byte order. Components that do not exist are kept as written, so
// a file or folder made under that path gets the case the caller wrote. A
// trailing separator is kept. A path under the Windows directory first seeds
// that directory from the install tree (see docs/architecture.md).
W32_EXPORT std::string HostPath(std::string_view path);

// HostPath's text alone, without looking at the file system: "\" becomes
// "/", doubled separators are collapsed, "." and ".." are taken out
// lexically, the case stays as written. Two paths that name the same
// place compare equal without regard to case in this form as in HostPath's.
W32_EXPORT std::string NormalizedPath(std::string_view path);

// The file name a library or program the system names Windows-style is built
// as, applied to the last component: "X.dll" -> "X.so", "X.exe" -> "X", any
// other name (a ".ds" among them) unchanged. The build's kesto_host_name
// (cmake/kesto.cmake) follows the same rule.
W32_EXPORT std::string HostFileName(std::string_view name);

// The install tree: the setting "install_dir", by default the folder above the
// folder that holds libkesto_w32core.so. Libraries named by bare file name
// load from its "lib" folder; its "windows" folder is the read-only image the
// per-user Windows directory is seeded from.
W32_EXPORT std::string InstallDir();

// Calls visit with the name and type (a DT_ value; DT_UNKNOWN where the file
// system does not tell) of each entry of the open folder fd, "." and ".."
// too, until it answers false. The folder is read with getdents64 directly:
// unlike a directory stream, a listing takes no fstat of the folder. fd stays
// open; false when it cannot be read (errno tells).
W32_EXPORT bool ForEachFolderEntry(int fd, const std::function<bool(const char* name, unsigned char type)>& visit);
}  // namespace w32
