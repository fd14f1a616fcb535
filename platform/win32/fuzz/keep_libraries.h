// Include in exactly one source of a fuzz target that loads libraries by
// path: libraries are never unloaded in the fuzz program, because libFuzzer
// keeps reading the coverage counters of every library it has seen, and an
// unloaded one leaves them pointing at unmapped memory. The program's own
// dlclose takes the place of the C library's for every library in it.
#pragma once

#include <dlfcn.h>

extern "C" __attribute__((visibility("default"))) int dlclose(void*) noexcept { return 0; }
