// A packed DIB written as a BMP file (the block behind a 14-byte file
// header), for the reference checks.
#pragma once

#include "preview/dib_funcs.h"

#include "win32/memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ptest {

inline void WriteBmpFile(const std::string& path, const void* dib) {
  const std::size_t size = GlobalSize(GlobalHandle(dib));
  std::uint32_t palette = TDIBfuncs::GetPaletteSize(dib);
  const int bits = static_cast<const std::uint16_t*>(dib)[7];
  if (bits == 24) palette = 0;
  std::uint8_t file[14] = {'B', 'M'};
  const std::uint32_t total = static_cast<std::uint32_t>(14 + size);
  const std::uint32_t offset = 14 + 40 + palette;
  std::memcpy(file + 2, &total, 4);
  std::memcpy(file + 10, &offset, 4);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    std::exit(2);
  }
  std::fwrite(file, 1, 14, f);
  std::fwrite(dib, 1, size, f);
  std::fclose(f);
}

// A cases program's one argument, the folder it writes into, and its list
// cases.txt there; null (after the usage line) without them.
inline FILE* OpenCaseList(int argc, char** argv, std::string* folder) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return nullptr;
  }
  *folder = argv[1];
  return std::fopen((*folder + "/cases.txt").c_str(), "w");
}

}  // namespace ptest
