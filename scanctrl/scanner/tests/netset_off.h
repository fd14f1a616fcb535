// "netset.ini" with broadcast discovery off and no "scnhosts", for every
// test root that does not target the network module: the network module then
// sends nothing and no browse waits for broadcast answers. Written right
// after the root is made; seeding never replaces it (it is not installed).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace testini {

// The Windows directory as a host path (a process of its own: KESTO_ROOT + "/windows").
inline void WriteNetsetOff(const std::filesystem::path& windows_dir) {
  const std::filesystem::path scanctrl = windows_dir / "twain_32" / "kesto_v2" / "scanctrl";
  std::filesystem::create_directories(scanctrl);
  std::ofstream(scanctrl / "netset.ini") << "[Broadcast]\nEnable=0\n";
  std::error_code ignored;
  std::filesystem::remove(scanctrl / "scnhosts", ignored);
}

}  // namespace testini

// Programs that link the platform core: its Windows directory.
#if __has_include(<win32/paths.h>)
#include <win32/paths.h>
#include <win32/system.h>

namespace testini {

// The platform's Windows directory of this process.
inline void SwitchNetworkDiscoveryOff() {
  char windows[MAX_PATH] = {};
  GetWindowsDirectoryA(windows, sizeof windows);
  WriteNetsetOff(w32::HostPath(windows));
}

}  // namespace testini
#endif
