// A test application in a second process, spoken to line by line through its
// standard input and output: the platform tests' child process.
#pragma once

#include "child_process.h"

namespace dstest {
using ChildApp = w32test::Child;
}  // namespace dstest
