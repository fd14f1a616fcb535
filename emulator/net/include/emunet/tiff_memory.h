// A TIFF file in memory, through libtiff's client procedures: written and
// read back without touching the disk. Only for those that link libtiff.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <tiffio.h>

namespace emunet {

struct TiffMemory {
  std::vector<std::uint8_t> bytes;
  toff_t pos = 0;

  static tsize_t Read(thandle_t h, tdata_t b, tsize_t n) {
    auto* m = static_cast<TiffMemory*>(h);
    if (m->pos >= m->bytes.size()) return 0;
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), m->bytes.size() - m->pos);
    std::memcpy(b, m->bytes.data() + m->pos, k);
    m->pos += k;
    return static_cast<tsize_t>(k);
  }
  static tsize_t Write(thandle_t h, tdata_t b, tsize_t n) {
    auto* m = static_cast<TiffMemory*>(h);
    if (m->pos + static_cast<std::size_t>(n) > m->bytes.size()) m->bytes.resize(m->pos + static_cast<std::size_t>(n));
    std::memcpy(m->bytes.data() + m->pos, b, static_cast<std::size_t>(n));
    m->pos += static_cast<toff_t>(n);
    return n;
  }
  static toff_t Seek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<TiffMemory*>(h);
    const toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->bytes.size();
    m->pos = base + off;
    return m->pos;
  }
  static int Close(thandle_t) { return 0; }
  static toff_t Size(thandle_t h) { return static_cast<TiffMemory*>(h)->bytes.size(); }
};

// Opens the file in memory under the name, in libtiff's mode ("w", "r", "rc").
inline TIFF* OpenTiffMemory(const char* name, const char* mode, TiffMemory* file) {
  return TIFFClientOpen(name, mode, file, TiffMemory::Read, TiffMemory::Write, TiffMemory::Seek, TiffMemory::Close,
                        TiffMemory::Size, nullptr, nullptr);
}

}  // namespace emunet
