// Hooks for tests of code that draws text: leak counts and injected failures.
#pragma once

#include "win32/types.h"

#include <cstddef>
#include <string_view>

namespace w32test {
// Contexts, fonts and bitmaps that exist now (stock objects not counted).
W32_EXPORT std::size_t GdiLiveObjectCount();
// The n-th call from now (1: the next one) of the named drawing function
// fails as the function fails; 0 switches it off. Names are the functions'
// own ("CreateCompatibleDC", "ExtTextOutA", ...).
W32_EXPORT void FailNthGdiCall(std::string_view function, unsigned n);
// Switches every injected failure off.
W32_EXPORT void ResetGdiFaults();
}  // namespace w32test
