// Inside the platform core: the key that keeps the named objects of one user
// and one root folder apart from every other's (named mappings, the runtime
// folder of the window endpoints).
#pragma once

#include <string>

namespace w32::detail {
// "kesto-<uid>-<hash of the root folder>".
std::string user_root_key();
}  // namespace w32::detail
