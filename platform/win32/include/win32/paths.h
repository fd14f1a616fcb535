// Host paths for the system's Windows-style paths.
#pragma once

#include "win32/types.h"

#include <string>
#include <string_view>

namespace w32 {
// The host path for a path as the system's code writes it: "\" becomes "/",
// and each component that exists on disk is matched without regard to case
// (an exact match wins). Components that do not exist are kept as written.
W32_EXPORT std::string HostPath(std::string_view path);
}  // namespace w32
