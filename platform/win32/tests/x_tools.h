// The tests' look at a private X server (tools/xvfb-exec): shell pipelines
// of the X tools, and xwininfo's "Name: value" lines.
#pragma once

#include "child_process.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace xtools {

// A shell pipeline's standard output ($1, $2 ... are the arguments); a
// failing pipeline fails the case.
inline std::string Pipeline(const std::string& script, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  w32test::ChildResult r = w32test::RunChild(argv);
  EXPECT_EQ(r.exit_code, 0) << script;
  return r.output;
}

// The "Name: value" lines of xwininfo's report.
inline std::map<std::string, std::string> InfoLines(const std::string& report) {
  std::map<std::string, std::string> info;
  std::istringstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    key.erase(0, key.find_first_not_of(' '));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    info[key] = value;
  }
  return info;
}

}  // namespace xtools
