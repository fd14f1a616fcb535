// Bytes copied (memcpy, memmove) and zero-filled (memset to 0, calloc) in the
// whole process, by every library: the benchmark program defines those
// functions itself, counts, and hands each call to the C library's own
// implementation. Only a program that links byte_counter.cpp and exports its
// symbols counts.
#pragma once

#include <cstdint>

namespace bytecount {

struct Counts {
  std::uint64_t copied = 0;
  std::uint64_t zeroed = 0;
};

Counts Now();

}  // namespace bytecount
