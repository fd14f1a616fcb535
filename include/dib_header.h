// The header a packed DIB (device-independent bitmap) starts with, as the
// controller delivers pages and the image library writes them: 40 bytes,
// little-endian, followed by the colour table and the bottom-up lines.
#pragma once

#include <cstddef>
#include <cstdint>

struct DibHeader {
  std::uint32_t size;
  std::int32_t width;
  std::int32_t height;  // positive: the last line comes first
  std::uint16_t planes;
  std::uint16_t bitCount;
  std::uint32_t compression;
  std::uint32_t imageSize;
  std::int32_t xPelsPerMeter;
  std::int32_t yPelsPerMeter;
  std::uint32_t clrUsed;
  std::uint32_t clrImportant;
};
static_assert(sizeof(DibHeader) == 40);
static_assert(offsetof(DibHeader, bitCount) == 14);
static_assert(offsetof(DibHeader, imageSize) == 20);
static_assert(offsetof(DibHeader, clrUsed) == 32);
