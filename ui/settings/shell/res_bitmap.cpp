// BMP files of the resource tables, read through the preview's DIB check.

#include "res_bitmap.h"

#include <preview/dib_funcs.h>

#include <win32/library.h>
#include <win32/memory.h>
#include <win32/string_table.h>

#include <win32/paths.h>

#include <QPixmap>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

// Decodes BMP and cursor files, from a module's resource table or from disk, into Qt images. Both
// bitmap loaders only fetch bytes and hand them to DecodeBmp, which checks the headers, swaps the
// key colour in the colour table and then writes out the pixels. Input that fails a check gives a
// null image or a default cursor.
constexpr std::size_t kFileHeader = 14;

// Reads little-endian at any alignment: 36 00 00 00 gives 54. The casts come before the shifts so
// that a high top byte does not land in an int's sign bit.
std::uint32_t Get32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The leftmost pixel sits in the highest bits. At 1 bit, x = 10 reads byte 1 shifted right by 5;
// at 4 bits, an even x takes the high half of its byte.
int IndexAt(const DibShape& s, int x, int y) {
  const std::uint8_t* row = s.Row(y);
  switch (s.bits) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    default: return row[x];
  }
}

}  // namespace

QImage DecodeBmp(const unsigned char* data, std::size_t size, QColor face, bool firstOnly) {
  if (!data || size < kFileHeader + 40 || data[0] != 'B' || data[1] != 'M') return {};
  // The file's own size and the pixels' offset must agree with the packed
  // DIB behind the header.
  const std::uint32_t fileSize = Get32(data + 2);
  const std::uint32_t offset = Get32(data + 10);
  if (fileSize != size) return {};
  const std::size_t packed = size - kFileHeader;
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, packed);
  if (!handle) return {};
  void* dib = GlobalLock(handle);
  QImage image;
  if (dib) {
    std::memcpy(dib, data + kFileHeader, packed);
    DibShape s;
    // The pixels must follow the colour table directly: 16 entries are 64 bytes, so the offset
    // must be 14 + 40 + 64 = 118.
    if (TDIBfuncs::CheckDib(dib, &s) && offset == kFileHeader + 40 + s.paletteBytes) {
      image = QImage(s.width, s.height, QImage::Format_RGB32);
      const QRgb faceRgb = face.rgb();
      // Sized for the largest 8-bit index, so a pixel beyond the file's own entries reads a zero
      // and not foreign memory.
      QRgb table[256] = {};
      const std::uint32_t entries = s.paletteBytes / 4;
      bool mapped = false;
      for (std::uint32_t i = 0; i < entries && i < 256; ++i) {
        const std::uint8_t* q = s.base + 40 + 4 * i;
        // Entries are stored blue, green, red. qRgb sets alpha to 0xFF, as the key colour has it,
        // so the comparison below can match.
        table[i] = qRgb(q[2], q[1], q[0]);
        if (table[i] == kKeyColour && !(firstOnly && mapped)) {
          table[i] = faceRgb;
          mapped = true;
        }
      }
      for (int y = 0; y < s.height; ++y) {
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        const std::uint8_t* row = s.Row(y);
        for (int x = 0; x < s.width; ++x) {
          if (s.bits == 24) {
            const std::uint8_t* q = row + 3 * static_cast<std::size_t>(x);
            out[x] = qRgb(q[2], q[1], q[0]);
          } else {
            out[x] = table[IndexAt(s, x, y)];
          }
        }
      }
    }
    GlobalUnlock(handle);
  }
  GlobalFree(handle);
  return image;
}

QImage LoadResBitmap(HMODULE module, int id, QColor face) {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  if (!module || id < 0 || !w32::FindResourceData(module, KESTO_RESOURCE_BITMAP, static_cast<unsigned>(id), &data, &size))
    return {};
  return DecodeBmp(data, size, face);
}

QImage LoadBmpFile(const char* path, QColor background) {
  constexpr std::size_t kMaxFile = 16u << 20;
  if (!path || !*path) return {};
  std::ifstream in(w32::HostPath(path), std::ios::binary);
  if (!in) return {};
  std::vector<unsigned char> data;
  char chunk[65536];
  // The last, short read fails but still delivers bytes; the gcount test keeps them. The next read
  // delivers none and ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    data.insert(data.end(), chunk, chunk + in.gcount());
    if (data.size() > kMaxFile) return {};
  }
  return DecodeBmp(data.data(), data.size(), background, true);
}

QCursor LoadResCursor(HMODULE module, int id, bool* found) {
  if (found) *found = false;
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  if (!module || id < 0 || !w32::FindResourceData(module, KESTO_RESOURCE_CURSOR, static_cast<unsigned>(id), &data, &size))
    return {};
  // The directory: reserved 0, type 2, a count, then 16-byte entries whose
  // planes and bit-count fields hold the hot spot.
  if (size < 22 || data[0] != 0 || data[1] != 0 || data[2] != 2 || data[3] != 0) return {};
  // The first entry starts at byte 6 and its hot spot at byte 10; the size check above covers the
  // whole entry.
  const int hotX = data[10] | data[11] << 8, hotY = data[12] | data[13] << 8;
  QImage image;
  if (!image.loadFromData(data, static_cast<int>(size), "CUR") || image.isNull()) return {};
  if (found) *found = true;
  // The hot spot is held inside the image: 40 in a 32-pixel-wide cursor becomes 31.
  return QCursor(QPixmap::fromImage(image), std::min(hotX, image.width() - 1), std::min(hotY, image.height() - 1));
}
