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

// The row and size arithmetic of a packed DIB, in 64 bits so that no header
// value can wrap it. Each reader decides for itself which depths, colour
// counts and header sizes it accepts; these only do the sums.
namespace dib {

// One stored row: whole 32-bit units.
constexpr std::uint64_t RowBytes(std::int64_t width, std::int64_t bits) {
  return (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bits) + 31) / 32 * 4;
}

// The colour table entries a header means: biClrUsed when set, else every
// value of a depth up to 8 bits, none above.
constexpr std::uint64_t PaletteEntries(std::uint32_t clrUsed, std::int64_t bits) {
  return clrUsed != 0 ? clrUsed : bits >= 1 && bits <= 8 ? (1ull << bits) : 0;
}

// Header, colour table (4 bytes an entry) and rows together.
constexpr std::uint64_t TotalBytes(std::uint64_t headerSize, std::uint64_t paletteEntries, std::int64_t width,
                                   std::int64_t height, std::int64_t bits) {
  return headerSize + 4 * paletteEntries + RowBytes(width, bits) * static_cast<std::uint64_t>(height);
}

static_assert(RowBytes(1, 1) == 4 && RowBytes(33, 1) == 8 && RowBytes(9, 4) == 8 && RowBytes(5, 8) == 8 &&
              RowBytes(3, 24) == 12 && RowBytes(4, 24) == 12);

}  // namespace dib
