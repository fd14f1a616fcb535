// kesto-twscan as a child process of a test: its command line and the
// platform's settings for a user of our own in a test root (the stage tree
// as the install tree, the emulated SCSI bus of the root's "bus.conf").
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace hosttest {

// The test source manager of the stage tree.
inline std::string Manager() { return std::string(std::getenv("KESTO_STAGE")) + "/lib/libkesto_testdsm.so"; }

// The program's argument vector, standard error joined to its output.
inline std::vector<std::string> Arguments(const std::string& program, const std::vector<std::string>& args,
                                          bool withManager = true) {
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", program};
  if (withManager) argv.insert(argv.end(), {"--manager", Manager()});
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

inline std::vector<std::string> Environment(const std::filesystem::path& root) {
  return {
      "KESTO_ROOT=" + root.string(),
      "KESTO_TEMP_DIR=" + (root / "tmp").string(),
      "KESTO_PLATFORM_CONF=" + (root / "platform.conf").string(),
      "KESTO_LANGUAGE=0x0409",
      "KESTO_ASPI_BACKEND=emulated",
      "KESTO_ASPI_EMULATOR_CONFIG=" + (root / "bus.conf").string(),
  };
}

}  // namespace hosttest
