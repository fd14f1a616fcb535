// kesto-twscan as a child process of a test: its command line and the
// platform's settings for a user of our own in a test root (the stage tree
// as the install tree, the emulated SCSI bus of the root's "bus.conf").
#pragma once

#include "child_process.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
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

// What a running program writes until it ends (or, given a text, until its
// output holds that text), killed when it has not come within the bound.
inline std::string OutputUntilTheEnd(w32test::Child& child, int seconds, const std::string& until = {}) {
  std::string all;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    if (!until.empty() && all.find(until) != std::string::npos) return all;
    pollfd p{child.output(), POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      child.Kill();
      return all + child.ReadAll() + "\n(killed: still running after " + std::to_string(seconds) + " s)";
    }
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(child.output(), buffer, sizeof buffer);
    if (n <= 0) return all;
    all.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace hosttest
