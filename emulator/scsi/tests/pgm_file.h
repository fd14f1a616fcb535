// A small grey picture file for picture sheets: a binary PGM whose pixel at
// (x, y) is level(x, y).
#pragma once

#include <fstream>
#include <string>

template <typename Level>
void WritePgm(const std::string& path, int width, int height, Level level) {
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << width << ' ' << height << "\n255\n";
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) out.put(static_cast<char>(level(x, y)));
}
