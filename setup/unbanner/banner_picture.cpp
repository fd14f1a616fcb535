// Build step: draws the uninstall banner's picture (bitmap 102) and writes it
// twice, as a BMP file (the picture the tests compare the screen with) and as
// a C++ byte list of the packed DIB that the banner library embeds:
//
//   banner_picture OUT.bmp OUT.inc
//
// The picture is 468 x 230 pixels, 8 bits per pixel, with a full 256-entry
// colour table (biClrUsed 0), bottom-up. It is a neutral design: a shaded
// field, a frame, a few shapes and a strip of every colour of the table, laid
// out without symmetry so that a flipped, mirrored or shifted drawing shows.
#include "dib_header.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 468;
constexpr int kHeight = 230;
constexpr int kStride = (kWidth + 3) / 4 * 4;
constexpr int kColours = 256;

struct Rgb {
  std::uint8_t r, g, b;
};

// 0..215: a 6 x 6 x 6 colour cube; 216..255: 40 greys between the cube's.
Rgb Colour(int index) {
  if (index < 216) {
    auto level = [](int v) { return static_cast<std::uint8_t>(v * 51); };
    return {level(index / 36), level(index / 6 % 6), level(index % 6)};
  }
  auto v = static_cast<std::uint8_t>(8 + (index - 216) * 6);
  return {v, v, v};
}

int CubeIndex(int r, int g, int b) { return r * 36 + g * 6 + b; }

// The colour index of the picture at (x, y), y counted from the top.
int PixelAt(int x, int y) {
  // Frame: 5 pixels, another colour on the left and top than right and bottom.
  if (x < 5 || y < 5) return CubeIndex(0, 1, 4);
  if (x >= kWidth - 5 || y >= kHeight - 5) return CubeIndex(4, 1, 0);
  // A strip of the whole colour table, one column per entry, near the foot.
  if (y >= 190 && y < 214 && x >= 40 && x < 40 + kColours) return x - 40;
  // A filled disc left of centre.
  int dx = x - 120, dy = y - 88;
  if (dx * dx + dy * dy <= 55 * 55) return CubeIndex(5, 3, 0);
  // Two rectangles at the right, one over the other's corner.
  if (x >= 300 && x < 380 && y >= 40 && y < 100) return CubeIndex(0, 3, 5);
  if (x >= 350 && x < 430 && y >= 80 && y < 150) return CubeIndex(1, 5, 2);
  // A diagonal band from the top left.
  int d = x - 2 * y;
  if (d >= 190 && d < 206) return CubeIndex(5, 0, 3);
  // The field: greys shaded from left to right, with a slow colour wave down.
  if ((y / 23) % 2 == 0) return 216 + x * 40 / kWidth;
  return CubeIndex(x * 6 / kWidth, 2, y * 6 / kHeight);
}

std::vector<std::uint8_t> PackedDib() {
  DibHeader h{};
  h.size = sizeof(DibHeader);
  h.width = kWidth;
  h.height = kHeight;
  h.planes = 1;
  h.bitCount = 8;
  h.compression = 0;
  h.imageSize = static_cast<std::uint32_t>(kStride * kHeight);
  h.xPelsPerMeter = 3780;
  h.yPelsPerMeter = 3780;
  h.clrUsed = 0;  // a full table of 1 << bitCount entries
  h.clrImportant = 0;
  std::vector<std::uint8_t> dib(sizeof h + 4 * kColours + h.imageSize, 0);
  std::memcpy(dib.data(), &h, sizeof h);
  std::uint8_t* table = dib.data() + sizeof h;
  for (int i = 0; i < kColours; ++i) {
    Rgb c = Colour(i);
    table[4 * i] = c.b;
    table[4 * i + 1] = c.g;
    table[4 * i + 2] = c.r;
    table[4 * i + 3] = 0;
  }
  std::uint8_t* bits = table + 4 * kColours;
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* row = bits + static_cast<std::size_t>(kHeight - 1 - y) * kStride;  // bottom-up
    for (int x = 0; x < kWidth; ++x) row[x] = static_cast<std::uint8_t>(PixelAt(x, y));
  }
  return dib;
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

bool WriteFile(const char* path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUT.bmp OUT.inc\n", argv[0]);
    return 2;
  }
  std::vector<std::uint8_t> dib = PackedDib();

  // The BMP file: the 14-byte file header, then the packed DIB.
  std::vector<std::uint8_t> bmp;
  bmp.push_back('B');
  bmp.push_back('M');
  Put32(bmp, static_cast<std::uint32_t>(14 + dib.size()));
  Put16(bmp, 0);
  Put16(bmp, 0);
  Put32(bmp, 14 + sizeof(DibHeader) + 4 * kColours);
  bmp.insert(bmp.end(), dib.begin(), dib.end());

  std::string text;
  char item[8];
  for (std::size_t i = 0; i < dib.size(); ++i) {
    std::snprintf(item, sizeof item, "%u,", dib[i]);
    text += item;
    if (i % 24 == 23) text += '\n';
  }
  text += '\n';
  std::vector<std::uint8_t> inc(text.begin(), text.end());

  if (!WriteFile(argv[1], bmp) || !WriteFile(argv[2], inc)) {
    std::perror("banner_picture");
    return 1;
  }
  return 0;
}
