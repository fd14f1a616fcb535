// Big-endian fields of command blocks, mode pages and answers, as the
// emulated devices read and write them.
#pragma once

#include <cstdint>

namespace emuscsi {

// The n bytes at p as one big-endian number.
inline std::uint32_t be(const std::uint8_t* p, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// v into the n bytes at p, most significant first.
inline void put_be(std::uint8_t* p, int n, std::uint64_t v) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

}  // namespace emuscsi
