// The preview's check of a DIB block from another process, then the depth
// conversion and the view. Input: the block's bytes. Oracles: a block that
// passes converts, every converted pixel is the colour its index selects (or
// the pixel itself at 24 bits), a refused block gives null from every
// member, the source is never written, and no global block is left.
#include "preview/dib_funcs.h"

#include <win32.h>
#include <win32/testing.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "oracle failed: %s\n", what);
  std::abort();
}

// Pixel (x, y) of a block that passed, read by the layout rules directly.
std::uint32_t Colour(const std::uint8_t* d, int x, int y) {
  std::int32_t w, h;
  std::uint16_t bits;
  std::memcpy(&w, d + 4, 4);
  std::memcpy(&h, d + 8, 4);
  std::memcpy(&bits, d + 14, 2);
  const std::size_t stride = (static_cast<std::size_t>(w) * bits + 31) / 32 * 4;
  const std::size_t palette = bits < 24 ? 4u << bits : 0;
  const std::uint8_t* row = d + 40 + palette + static_cast<std::size_t>(h - 1 - y) * stride;
  const std::uint8_t* c;
  switch (bits) {
    case 1: c = d + 40 + 4 * ((row[x / 8] >> (7 - x % 8)) & 1); break;
    case 4: c = d + 40 + 4 * (x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4); break;
    case 8: c = d + 40 + 4 * row[x]; break;
    default: c = row + 3 * x;
  }
  return c[0] | c[1] << 8 | static_cast<std::uint32_t>(c[2]) << 16;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > (1u << 22)) return 0;
  const std::size_t live = w32test::GlobalLiveCount();
  const HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, size);
  auto* block = static_cast<std::uint8_t*>(GlobalLock(h));
  std::memcpy(block, data, size);
  TDIBfuncs f;
  DibShape shape;
  const bool passes = TDIBfuncs::CheckDib(block, &shape);
  (void)TDIBfuncs::GetPaletteSize(block);
  void* wide = f.To24Bit(block);
  void* view = f.MakeViewDib(block, nullptr, 17, 13);
  if (!passes) {
    if (wide || view) Fail("a refused block converted");
  } else {
    // The view of a very thin block may have no pixels left, and is null.
    if (!wide) Fail("a block that passes did not convert");
    DibShape out;
    if (!TDIBfuncs::CheckDib(wide, &out) || out.width != shape.width || out.height != shape.height || out.bits != 24)
      Fail("the conversion's shape");
    const auto* w = static_cast<const std::uint8_t*>(wide);
    for (int y = 0; y < shape.height; y += 1 + shape.height / 7)
      for (int x = 0; x < shape.width; x += 1 + shape.width / 7)
        if (Colour(w, x, y) != Colour(block, x, y)) Fail("a converted pixel");
  }
  if (std::memcmp(block, data, size) != 0) Fail("the source was written");
  TDIBfuncs::FreeDib(wide);
  TDIBfuncs::FreeDib(view);
  GlobalUnlock(h);
  GlobalFree(h);
  if (w32test::GlobalLiveCount() != live) Fail("a block was left");
  return 0;
}
