#include "byte_order.h"

#include <algorithm>
#include <cstdint>

// n is bounded by the integer's size, so a count larger than the integer never
// reads or writes past it.
int CByteOrder::ToBigEndian(const void* source, int source_size, void* destination, int n) {
  n = std::clamp(n, 0, std::max(source_size, 0));
  const auto* s = static_cast<const std::uint8_t*>(source);
  auto* d = static_cast<std::uint8_t*>(destination);
  for (int i = 0; i < n; ++i) d[i] = s[n - 1 - i];
  return 0;
}

int CByteOrder::FromBigEndian(const void* source, int destination_size, void* destination, int n) {
  n = std::clamp(n, 0, std::max(destination_size, 0));
  const auto* s = static_cast<const std::uint8_t*>(source);
  auto* d = static_cast<std::uint8_t*>(destination);
  for (int i = 0; i < n; ++i) d[n - 1 - i] = s[i];
  return 0;
}
