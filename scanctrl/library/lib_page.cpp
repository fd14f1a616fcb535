#include "lib_page.h"

#include <win32/files.h>

#include <algorithm>

namespace lib {

const SCN_PALETTE_ENTRY* FindEntry(const SCN_PALETTE& p, unsigned i) {
  std::uint32_t n = PaletteCount(p);
  for (std::uint32_t k = 0; k < n; ++k)
    if (p.Entry[k].index == i) return &p.Entry[k];
  return nullptr;
}

bool ChunkyFits(const LIB_IMAGE& image, SIZE_T blockSize) {
  if (image.nPixelsPerLine < 1 || image.nLines < 1 || image.nBytesPerLine < 1 || !ValidBits(image.nBitsPerPixel))
    return false;
  auto bpl = static_cast<std::uint64_t>(image.nBytesPerLine);
  if (bpl < MinLineBytes(image.nPixelsPerLine, image.nBitsPerPixel)) return false;
  std::uint64_t lines = bpl * static_cast<std::uint64_t>(image.nLines);
  return lines <= image.dwDataSize && image.dwDataSize <= blockSize;
}

std::uint16_t GetU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t GetU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void PutU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void PutU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void PutDibHeader(std::uint8_t* out, const DibHeader& h) {
  PutU32(out + 0, h.size);
  PutU32(out + 4, static_cast<std::uint32_t>(h.width));
  PutU32(out + 8, static_cast<std::uint32_t>(h.height));
  PutU16(out + 12, h.planes);
  PutU16(out + 14, h.bitCount);
  PutU32(out + 16, h.compression);
  PutU32(out + 20, h.imageSize);
  PutU32(out + 24, static_cast<std::uint32_t>(h.xPelsPerMeter));
  PutU32(out + 28, static_cast<std::uint32_t>(h.yPelsPerMeter));
  PutU32(out + 32, h.clrUsed);
  PutU32(out + 36, h.clrImportant);
}

DibHeader GetDibHeader(const std::uint8_t* in) {
  DibHeader h{};
  h.size = GetU32(in + 0);
  h.width = static_cast<std::int32_t>(GetU32(in + 4));
  h.height = static_cast<std::int32_t>(GetU32(in + 8));
  h.planes = GetU16(in + 12);
  h.bitCount = GetU16(in + 14);
  h.compression = GetU32(in + 16);
  h.imageSize = GetU32(in + 20);
  h.xPelsPerMeter = static_cast<std::int32_t>(GetU32(in + 24));
  h.yPelsPerMeter = static_cast<std::int32_t>(GetU32(in + 28));
  h.clrUsed = GetU32(in + 32);
  h.clrImportant = GetU32(in + 36);
  return h;
}

std::uint64_t DibTotalSize(const DibHeader& h) {
  if (h.size != kDibHeaderSize || h.width < 1 || h.height < 1 || h.planes != 1 || !ValidBits(h.bitCount) ||
      h.compression != 0 || h.clrUsed > 256)
    return 0;
  return dib::TotalBytes(kDibHeaderSize, h.clrUsed, h.width, h.height, h.bitCount);
}

File::~File() {
  if (IsOpen()) CloseHandle(handle_);
}

bool File::Create(const char* path) {
  handle_ = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return IsOpen();
}

bool File::Open(const char* path) {
  handle_ = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return IsOpen();
}

bool File::Write(const void* data, std::uint64_t bytes) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (bytes > 0) {
    DWORD piece = static_cast<DWORD>(std::min<std::uint64_t>(bytes, kFileChunk));
    DWORD written = 0;
    if (!WriteFile(handle_, p, piece, &written, nullptr) || written != piece) return false;
    p += piece;
    bytes -= piece;
  }
  return true;
}

bool File::Read(void* data, std::uint64_t bytes) {
  auto* p = static_cast<std::uint8_t*>(data);
  while (bytes > 0) {
    DWORD piece = static_cast<DWORD>(std::min<std::uint64_t>(bytes, kFileChunk));
    DWORD got = 0;
    if (!ReadFile(handle_, p, piece, &got, nullptr) || got != piece) return false;
    p += piece;
    bytes -= piece;
  }
  return true;
}

bool File::Size(std::uint64_t* bytes) {
  DWORD high = 0;
  DWORD low = GetFileSize(handle_, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
  *bytes = (static_cast<std::uint64_t>(high) << 32) | low;
  return true;
}

bool File::Close() {
  if (!IsOpen()) return true;
  BOOL ok = CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  return ok != FALSE;
}

}  // namespace lib
