// BMP files made by the tests: 8 bits with a colour table, or 24 bits.
#pragma once

#include <QColor>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace shelltest {

using Bytes = std::vector<unsigned char>;

inline void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// A BMP file: 8 bits with a colour table, or 24 bits; pixel(x, y) gives the
// index (8 bits) or 0xRRGGBB (24 bits), y counted from the top.
template <class Pixel>
Bytes MakeBmp(int width, int height, int bits, const std::vector<QRgb>& table, Pixel pixel) {
  const std::size_t stride = (static_cast<std::size_t>(width) * bits / 8 + 3) & ~std::size_t{3};
  const std::size_t entries = bits == 8 ? 256 : 0;
  const std::size_t offset = 14 + 40 + 4 * entries;
  Bytes b(offset + stride * height, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, static_cast<std::uint32_t>(b.size()));
  Put32(b, 10, static_cast<std::uint32_t>(offset));
  Put32(b, 14, 40);
  Put32(b, 18, static_cast<std::uint32_t>(width));
  Put32(b, 22, static_cast<std::uint32_t>(height));
  b[26] = 1;
  b[28] = static_cast<unsigned char>(bits);
  for (std::size_t i = 0; i < table.size() && i < entries; ++i) {
    b[54 + 4 * i] = static_cast<unsigned char>(qBlue(table[i]));
    b[55 + 4 * i] = static_cast<unsigned char>(qGreen(table[i]));
    b[56 + 4 * i] = static_cast<unsigned char>(qRed(table[i]));
  }
  for (int y = 0; y < height; ++y) {
    unsigned char* row = b.data() + offset + stride * (height - 1 - y);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t v = pixel(x, y);
      if (bits == 8) {
        row[x] = static_cast<unsigned char>(v);
      } else {
        row[3 * x] = static_cast<unsigned char>(v);
        row[3 * x + 1] = static_cast<unsigned char>(v >> 8);
        row[3 * x + 2] = static_cast<unsigned char>(v >> 16);
      }
    }
  }
  return b;
}

}  // namespace shelltest
