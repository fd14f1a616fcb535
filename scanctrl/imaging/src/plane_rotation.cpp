#include "imaging/plane_rotation.h"

#include "imaging/clean_up_kit.h"
#include "imaging/page_memory.h"

#include <image_calc.h>
#include <status_words.h>
#include <win32/memory.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr std::int32_t kTile = 64;  // pixels: a tile of source and destination lines stays in cache

template <int PB>
void copy_pixel(std::uint8_t* to, const std::uint8_t* from) {
  if constexpr (PB == 1)
    *to = *from;
  else
    std::memcpy(to, from, PB);
}

// Quarter turns, tile by tile so that reads along source lines and writes
// down destination columns both stay within a few cache lines.
template <int PB>
void quarter_turn(const std::uint8_t* src, std::int32_t w, std::int32_t h, std::size_t s, std::uint8_t* dst,
                  std::int32_t W, std::int32_t H, std::size_t S, bool clockwise) {
  for (std::int32_t j0 = 0; j0 < h; j0 += kTile) {
    const std::int32_t j1 = std::min(h, j0 + kTile);
    for (std::int32_t i0 = 0; i0 < w; i0 += kTile) {
      const std::int32_t i1 = std::min(w, i0 + kTile);
      for (std::int32_t i = i0; i < i1; ++i) {
        const std::uint8_t* column = src + static_cast<std::size_t>(i) * PB;
        if (clockwise) {
          std::uint8_t* row = dst + static_cast<std::size_t>(i) * S;
          for (std::int32_t j = j0; j < j1; ++j)
            copy_pixel<PB>(row + static_cast<std::size_t>(W - 1 - j) * PB, column + static_cast<std::size_t>(j) * s);
        } else {
          std::uint8_t* row = dst + static_cast<std::size_t>(H - 1 - i) * S;
          for (std::int32_t j = j0; j < j1; ++j)
            copy_pixel<PB>(row + static_cast<std::size_t>(j) * PB, column + static_cast<std::size_t>(j) * s);
        }
      }
    }
  }
}

template <int PB>
void half_turn(const std::uint8_t* src, std::int32_t w, std::int32_t h, std::size_t s, std::uint8_t* dst,
               std::int32_t W, std::int32_t H, std::size_t S) {
  for (std::int32_t j = 0; j < h; ++j) {
    const std::uint8_t* from = src + static_cast<std::size_t>(j) * s;
    std::uint8_t* to = dst + static_cast<std::size_t>(H - 1 - j) * S + static_cast<std::size_t>(W - 1) * PB;
    for (std::int32_t i = 0; i < w; ++i, from += PB, to -= PB) copy_pixel<PB>(to, from);
  }
}

}  // namespace

int trCreate(TR_STATE** state) {
  if (!state) return TR_NO_STATE;
  *state = new (std::nothrow) TR_STATE{0, 0};
  return *state ? TR_OK : TR_NO_MEMORY;
}

int trSetMode(TR_STATE* state, std::int32_t magic, std::int32_t mode) {
  if (!state) return TR_NO_STATE;
  if (magic != TR_MAGIC) return TR_NOT_READY;
  if (mode < TR_MODE_CW90 || mode > TR_MODE_CCW90) return TR_BAD_MODE;
  state->nMagic = TR_MAGIC;
  state->nMode = mode;
  return TR_OK;
}

int trRotate(const TR_STATE* state, const std::uint8_t* src, std::int32_t w, std::int32_t h, std::int32_t s,
             std::uint8_t* dst, std::int32_t W, std::int32_t H, std::int32_t S, int pixelBytes) {
  if (!state || state->nMagic != TR_MAGIC) return TR_NOT_READY;
  if (pixelBytes != 1 && pixelBytes != 3) return TR_BAD_SIZE;
  if (w < 0 || h < 0 || W < 0 || H < 0 || s < 0 || S < 0) return TR_BAD_SIZE;
  if (static_cast<std::int64_t>(s) < static_cast<std::int64_t>(w) * pixelBytes ||
      static_cast<std::int64_t>(S) < static_cast<std::int64_t>(W) * pixelBytes)
    return TR_BAD_SIZE;
  bool fits;
  switch (state->nMode) {
    case TR_MODE_CW90:
    case TR_MODE_CCW90: fits = W >= h && H >= w; break;
    case TR_MODE_180: fits = W >= w && H >= h; break;
    default: return TR_BAD_MODE;
  }
  if (!fits) return TR_BAD_SIZE;
  if (w == 0 || h == 0) return TR_OK;
  if (!src || !dst) return TR_BAD_SIZE;
  const auto ss = static_cast<std::size_t>(s), sd = static_cast<std::size_t>(S);
  const bool one = pixelBytes == 1;
  switch (state->nMode) {
    case TR_MODE_CW90:
    case TR_MODE_CCW90: {
      const bool clockwise = state->nMode == TR_MODE_CW90;
      if (one)
        quarter_turn<1>(src, w, h, ss, dst, W, H, sd, clockwise);
      else
        quarter_turn<3>(src, w, h, ss, dst, W, H, sd, clockwise);
      break;
    }
    default:
      if (one)
        half_turn<1>(src, w, h, ss, dst, W, H, sd);
      else
        half_turn<3>(src, w, h, ss, dst, W, H, sd);
  }
  return TR_OK;
}

void trFree(TR_STATE* state) { delete state; }

namespace imaging {

std::uint16_t HandleTRError(int routineCode) {
  return routineCode == TR_NO_MEMORY ? status::kNoMemory : libstatus::kPlaneRotationFailed;
}

std::uint32_t RotatedLineBytes(std::int32_t pixels, std::int32_t bitsPerPixel, std::int32_t boundary) {
  if (bitsPerPixel != 24) return CImageCalc().DwordLineBytes(pixels, bitsPerPixel, boundary, 0);
  // Three bytes a pixel, padded to the boundary whatever it is.
  if (pixels < 0 || boundary <= 0 || boundary % 8 != 0) return 0;
  const std::uint64_t unit = static_cast<std::uint64_t>(boundary) / 8;
  const std::uint64_t bytes = (static_cast<std::uint64_t>(pixels) * 3 + unit - 1) / unit * unit;
  return bytes > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(bytes);
}

std::uint16_t ColorRotate(LIB_IMAGE* image, std::int32_t code, CCleanUpKit* kit) {
  if (!image) return status::kMissing;
  switch (image->nImageComposition) {
    case LIB_COMP_GREY:
    case LIB_COMP_COLOR8:
    case LIB_COMP_COLOR8B:
    case LIB_COMP_COLOR_PALETTE:
    case LIB_COMP_COLOR: break;
    default: return libstatus::kCompositionNotAllowed;
  }
  if (kit && kit->HoldsPage()) {
    if (std::uint16_t taken = kit->GetScanFix(image)) return taken;
  }
  std::int32_t mode;
  switch (code) {
    case LIB_ROTATE_CW90: mode = TR_MODE_CW90; break;
    case LIB_ROTATE_CCW90: mode = TR_MODE_CCW90; break;
    case LIB_ROTATE_180: mode = TR_MODE_180; break;
    default: return libstatus::kBadRotation;
  }
  const bool quarter = mode != TR_MODE_180;
  const std::int32_t width = quarter ? image->nLines : image->nPixelsPerLine;
  const std::int32_t lines = quarter ? image->nPixelsPerLine : image->nLines;
  const std::uint32_t line_bytes = RotatedLineBytes(width, image->nBitsPerPixel, image->nLineBoundary);
  const std::uint64_t size = static_cast<std::uint64_t>(line_bytes) * static_cast<std::uint32_t>(std::max(lines, 0));
  if (size == 0) return libstatus::kBadRotation;
  if (size > 0xFFFFFFFFu || line_bytes > 0x7FFFFFFFu) return status::kNoMemory;

  HGLOBAL block = GlobalAlloc(GHND, static_cast<SIZE_T>(size));
  if (!block) return status::kNoMemory;
  auto* to = static_cast<std::uint8_t*>(GlobalLock(block));
  const std::uint8_t* from =
      image->hImageData ? static_cast<const std::uint8_t*>(GlobalLock(image->hImageData)) : nullptr;
  if (!to || !from) {
    if (from) GlobalUnlock(image->hImageData);
    GlobalUnlock(block);
    GlobalFree(block);
    return status::kNoMemory;
  }
  // The record must describe no more lines than its block holds.
  const std::uint64_t source_bytes = static_cast<std::uint64_t>(std::max(image->nBytesPerLine, 0)) *
                                     static_cast<std::uint64_t>(std::max(image->nLines, 0));
  int result = GlobalSize(image->hImageData) < source_bytes ? TR_BAD_SIZE : TR_OK;
  TR_STATE* state = nullptr;
  if (result == TR_OK) result = trCreate(&state);
  if (result == TR_OK) result = trSetMode(state, TR_MAGIC, mode);
  if (result == TR_OK)
    result = trRotate(state, from, image->nPixelsPerLine, image->nLines, image->nBytesPerLine, to, width, lines,
                      static_cast<std::int32_t>(line_bytes), image->nBitsPerPixel == 24 ? 3 : 1);
  trFree(state);
  GlobalUnlock(image->hImageData);
  if (result != TR_OK) {
    GlobalUnlock(block);
    GlobalFree(block);
    return HandleTRError(result);
  }
  GlobalUnlockAll(block);
  HGLOBAL old = image->hImageData;
  if (!GlobalUnlockFree(&old)) {
    // The page keeps its block; the new one goes.
    GlobalFree(block);
    return status::kMissing;
  }
  image->hImageData = block;
  image->nPixelsPerLine = width;
  image->nLines = lines;
  // A quarter turn turns the page's x direction into its y direction.
  if (quarter) std::swap(image->nXResolution, image->nYResolution);
  image->dwDataSize = static_cast<std::uint32_t>(size);
  image->nBytesPerLine = static_cast<std::int32_t>(line_bytes);
  return 0;
}

}  // namespace imaging
