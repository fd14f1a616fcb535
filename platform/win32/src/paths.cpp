// Placeholder: separators only. Case-insensitive resolution comes with the
// file functions.
#include "win32/paths.h"

namespace w32 {
std::string HostPath(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}
}  // namespace w32
