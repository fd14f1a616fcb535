// The preview's packed DIBs: one global memory block each, addressed by its
// locked pointer, laid out as a 40-byte header, the colour table and the
// bottom-up rows padded to 4 bytes. TDIBfuncs holds the functions for them;
// the canvas and the effect engine derive from it.
//
// Every member that takes a block first checks it against the block's size
// (CheckDib): the preview picture comes from another process, so a header
// that does not describe its block gives a null or false answer instead of a
// read past it. Whoever receives a block owns it (FreeDib).
#pragma once

#include <dib_header.h>

#include "win32/types.h"

#include <cstdint>
#include <functional>

class CursorPort;

// The largest width and height a preview block may have. A 24-bit row of
// this width (98,304 bytes) fits the 100,000-byte line buffers.
constexpr int kMaxDibSide = 32767;
// The line buffers of the resize, shared by all callers (one thread).
constexpr std::size_t kLineBufferBytes = 100000;

// What CheckDib found out about a block that passed.
struct DibShape {
  int width = 0;
  int height = 0;
  int bits = 0;
  std::uint32_t paletteBytes = 0;  // at offset 40
  std::uint32_t rowBytes = 0;
  std::uint8_t* base = nullptr;    // the header
  std::uint8_t* pixels = nullptr;  // 40 + paletteBytes
  // The stored row of image row y (counted from the top).
  std::uint8_t* Row(int y) const { return pixels + static_cast<std::size_t>(height - 1 - y) * rowBytes; }
};

class TDIBfuncs {
 public:
  // The wait cursor of To24Bit and ResizeAverage; null shows none.
  CursorPort* cursor = nullptr;
  // The view section of MakeViewDib cannot be made while this answers true
  // (the window system refusing it); unset, it always can.
  std::function<bool()> viewSectionFails;

  // A block that passes: a global memory block whose header is 40 bytes,
  // width and height 1 .. kMaxDibSide, planes 1, 1, 4, 8 or 24 bits,
  // uncompressed, biClrUsed 0 or 2^bits (0 at 24 bits), and header, colour
  // table and rows within the block's size. False for anything else.
  static bool CheckDib(const void* dib, DibShape* shape);
  // GlobalUnlock and GlobalFree of the block's handle; null is ignored.
  static void FreeDib(void* dib);

  // Fixed family.
  // Width, height and depth; false (outputs untouched) for a null block or
  // one that does not pass.
  bool GetDibInfo(const void* dib, int* width, int* height, int* bits) const;
  // Colour table bytes a header means: a 12-byte core header 3 bytes an entry
  // (2, 16, 256 for 1, 4, 8 bits), a 40-byte header biClrUsed x 4 when set,
  // else 2, 16, 256 or 3 entries of 4 bytes for 1, 4, 8 or 16 bits; 0 for
  // anything else, a null block or a block too short for its header.
  static std::uint32_t GetPaletteSize(const void* dib);
  // A moveable zero-filled block (locked once) of width x height at 1, 4, 8
  // or 24 bits; 8 bits get the grey ramp. Null when the size is refused or
  // the memory cannot be had.
  void* AllocDib(int width, int height, int bits) const;
  void GetRGB(const void* dib, int x, int y, BYTE* red, BYTE* green, BYTE* blue) const;
  void SetRGB(void* dib, int x, int y, BYTE red, BYTE green, BYTE blue) const;
  // Pixels max(x0, 0) .. min(x1, width - 1) of row y of a 24-bit block, to
  // (or from) the buffer, 3 bytes a pixel, starting -x0 pixels into the buffer
  // when x0 < 0. A null block fills that span with white and answers false.
  bool GetLine24(const void* dib, int y, int x0, int x1, BYTE* buffer) const;
  bool PutLine24(void* dib, int y, int x0, int x1, const BYTE* buffer) const;
  // Stored row y from byte (bits / 8) x x0 to the row's end into the buffer;
  // false (nothing copied) unless bits, width and height are the block's and
  // y and x0 lie inside it.
  bool GetRawLine(const void* dib, int bits, int width, int height, int y, int x0, BYTE* buffer) const;
  // A new 24-bit copy of a 1-, 4-, 8- or 24-bit block, or null.
  void* To24Bit(const void* dib) const;
  // Box-average reduction and nearest-sample enlargement of one 24-bit block
  // into another; the source is byte-for-byte as before afterwards.
  bool ResizeAverage(void* target, void* source) const;
  // A new 24-bit block of the given size holding the resized source (black
  // when the resize failed), or null.
  void* ResizeDib(void* source, int width, int height) const;
  // A copy that keeps the aspect ratio and fits max width x max height,
  // nearest samples at the source's depth, or null. The window carries
  // nothing here.
  void* MakeViewDib(const void* source, HWND window, int maxWidth, int maxHeight) const;
  // The pixel memory the view is scaled into: the rows of the view block,
  // which must have the given size and depth (1, 4, 8 or 24 bits); null when
  // the section cannot be made. The context carries nothing here.
  std::uint8_t* CreateViewSection(void* context, int bits, int width, int height, void* view) const;

  // General family: 1 on success, 0 on failure (a block that does not pass
  // or a depth the member does not serve).
  int GetSize(const void* dib, int* width, int* height) const;
  int GetHeaderSize(const void* dib, std::uint32_t* size) const;
  int GetBitCount(const void* dib, int* bits) const;
  int GetPalettePtr(void* dib, std::uint8_t** palette) const;
  int GetPaletteBytes(const void* dib, std::uint32_t* bytes) const;
  int GetBitsPtr(void* dib, std::uint8_t** bits) const;
  int GetRowBytes(const void* dib, std::uint32_t* bytes) const;
  int GetImageBytes(const void* dib, std::uint32_t* bytes) const;
  int SetPaletteEntry(void* dib, int index, BYTE red, BYTE green, BYTE blue) const;
  // Pixel (x, y) of a 1-, 4- or 8-bit block; also 0 outside the image.
  int GetPixelIndex(const void* dib, int x, int y, int* value) const;
  int SetPixelIndex(void* dib, int x, int y, int value) const;

  // The arithmetic of the general family; 0 for a depth other than 1, 4, 8, 24
  // (and for a width or height of 0 in ImageBytesFor).
  static std::uint64_t RowBytesFor(std::int64_t width, int bits);
  static std::uint64_t PaletteBytesForDepth(int bits);
  static std::uint64_t ImageBytesFor(std::int64_t width, std::int64_t height, int bits);

 protected:
  // A block of the given size and depth (GlobalAlloc flags), locked, with
  // its header written (biSizeImage only when asked) and the rest zero, or
  // null.
  static void* MakeBlock(UINT flags, int width, int height, int bits, bool storeImageSize);
  // Unchecked pixel access on a block that passed CheckDib.
  static int PixelAt(const DibShape& s, int x, int y) {
    const std::uint8_t* row = s.Row(y);
    switch (s.bits) {
      case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
      case 4: return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
      default: return row[x];
    }
  }
  static void PutPixelAt(const DibShape& s, int x, int y, int value) {
    std::uint8_t* row = s.Row(y);
    switch (s.bits) {
      case 1: {
        const int bit = 7 - (x & 7);
        row[x >> 3] = static_cast<std::uint8_t>((row[x >> 3] & ~(1 << bit)) | ((value & 1) << bit));
        break;
      }
      case 4:
        if (x & 1)
          row[x >> 1] = static_cast<std::uint8_t>((row[x >> 1] & 0xF0) | (value & 0x0F));
        else
          row[x >> 1] = static_cast<std::uint8_t>((row[x >> 1] & 0x0F) | ((value & 0x0F) << 4));
        break;
      default: row[x] = static_cast<std::uint8_t>(value);
    }
  }
  // The wait cursor for the life of the object.
  class WaitCursor {
   public:
    explicit WaitCursor(CursorPort* port);
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

   private:
    CursorPort* port_;
    int before_ = 0;
  };
};
