// A fuzz target for the count a device announces on the remote shell's back
// connection: any piece gives the value of its leading digits, saturated,
// and never reads past the piece.

#include "rsh_connection.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 256) return 0;  // the module reads pieces of at most 256 bytes
  // A copy of exactly the piece, so a read past it is caught.
  std::vector<char> piece(data, data + size);
  const DWORD got = RshCountOf(piece.data(), static_cast<DWORD>(size));
  // The oracle: the digits counted again, with their own saturation.
  unsigned long long expected = 0;
  for (std::size_t i = 0; i < size && data[i] >= '0' && data[i] <= '9'; ++i) {
    expected = expected * 10 + (data[i] - '0');
    if (expected > 0xFFFFFFFFull) expected = 0xFFFFFFFFull;
  }
  if (got != expected) {
    std::fprintf(stderr, "oracle failed: count %u, expected %llu\n", got, expected);
    std::abort();
  }
  return 0;
}
