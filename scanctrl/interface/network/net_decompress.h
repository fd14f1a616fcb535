// Decompression of a network page: the TIFF header that fax-coded data are
// given behind (CTiffHeader), and CDecompressor, which loads the outside
// library "pixunpack.dll" for the page, runs it and hands the pixels out.
#pragma once

#include <mfc/afx.h>
#include <win32/types.h>

#include <cstdint>

// The page given to the decompressor. Internal: the address word is a pointer.
struct NET_IMAGE_PARAM {
  std::uint32_t compression;  // 0 none, 1 MH, 2 MR, 3 MMR, 4 JPEG
  BYTE* data;                 // the compressed data block
  std::uint32_t size;         // compressed bytes
  std::uint32_t width;        // pixels
  std::uint32_t length;       // lines
  std::uint32_t bits;         // bits per sample (1)
  std::uint32_t x_resolution;
  std::uint32_t y_resolution;
};

// Compression codes of the description.
constexpr std::uint32_t kNetCodeNone = 0, kNetCodeMH = 1, kNetCodeMR = 2, kNetCodeMMR = 3, kNetCodeJpeg = 4;
// The description's code for the device's current compression type.
std::uint32_t NetCompressionCode(std::uint32_t compression_type);

// The layout the pixels are handed out in: that of an uncompressed page of
// the window (lines of planes × plane bytes), lines and columns the decoded
// image lacks filled with white.
struct NET_OUTPUT_LAYOUT {
  std::uint32_t pixels;       // per line
  std::uint32_t lines;
  std::uint32_t bits;         // per pixel of one plane (1 or 8)
  std::uint32_t planes;       // 1, or 3 for colour
  BYTE white;                 // the byte of a white run
};

constexpr std::uint32_t kTiffHeaderOffset = 512;  // where fax data are received

class CTiffHeader {
 public:
  // The header for the description: a process-heap block (free with
  // operator delete[]) and its size; false when it cannot be made.
  static bool Build(const NET_IMAGE_PARAM* param, BYTE** header, std::uint32_t* size);
};

class CDecompressor : public CObject {
 public:
  CDecompressor() = default;
  ~CDecompressor() override { Free(); }
  CDecompressor(const CDecompressor&) = delete;
  CDecompressor& operator=(const CDecompressor&) = delete;

  // 0, or 0x280C when the header cannot be built. The compressed data move
  // from offset 512 of the block to right behind the header.
  DWORD AddTiffHeader(NET_IMAGE_PARAM* param);
  // 0, 0x1020, 0x1030, 0x1FFF or 0x280C; the library is freed on every path.
  DWORD Decompress(HGLOBAL compressed, NET_IMAGE_PARAM* param, const NET_OUTPUT_LAYOUT& layout,
                   bool* out_of_memory = nullptr);
  // Hands out at most wanted bytes; answers the bytes still to hand out.
  DWORD CopyOut(BYTE* buffer, DWORD wanted, DWORD* handed_out);
  void Free();
  DWORD Remaining() const { return m_dwRemaining; }

 private:
  HGLOBAL m_hPage = 0;
  BYTE* m_pNext = nullptr;
  DWORD m_dwRemaining = 0;
};
