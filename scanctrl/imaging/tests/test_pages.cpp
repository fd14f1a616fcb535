#include "test_pages.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <win32/memory.h>

#include <cstring>
#include <iostream>

namespace testpages {

std::int32_t LineBytes(std::int32_t width, std::int32_t bits, std::int32_t boundary) {
  const std::int64_t line_bits = static_cast<std::int64_t>(width) * bits;
  return static_cast<std::int32_t>((line_bits + boundary - 1) / boundary * (boundary / 8));
}

Page::Page(std::int32_t composition, std::int32_t bits, std::int32_t width, std::int32_t lines, std::int32_t boundary,
           std::int32_t dpi, std::int32_t polarity) {
  image.nImageComposition = composition;
  image.bPolarity = polarity;
  image.nXResolution = image.nYResolution = dpi;
  image.nPixelsPerLine = width;
  image.nLines = lines;
  image.nLineBoundary = boundary;
  image.nBitsPerPixel = bits;
  image.nBytesPerLine = LineBytes(width, bits, boundary);
  image.dwDataSize = static_cast<std::uint32_t>(image.nBytesPerLine) * static_cast<std::uint32_t>(lines);
  image.dwCarried[0] = image.dwDataSize;
  image.dwCarried[3] = 1;
  image.hImageData = GlobalAlloc(GHND, image.dwDataSize);
  if (composition == LIB_COMP_GREY) {
    image.Palette.dwCount = 256;
    image.Palette.dwKind = SCN_PALETTE_KIND_GREY256;
    for (int i = 0; i < 256; ++i) {
      auto v = static_cast<std::uint8_t>(i);
      image.Palette.Entry[i] = {v, v, v, v, {}};
    }
  }
}

Page::~Page() {
  if (image.hImageData) {
    while (GlobalFlags(image.hImageData) & GMEM_LOCKCOUNT) GlobalUnlock(image.hImageData);
    GlobalFree(image.hImageData);
  }
}

std::uint8_t* Page::Lock() const { return static_cast<std::uint8_t*>(GlobalLock(image.hImageData)); }
void Page::Unlock() const { GlobalUnlock(image.hImageData); }

std::vector<std::uint8_t> Page::Bytes() const {
  if (!image.hImageData) return {};
  std::vector<std::uint8_t> out(GlobalSize(image.hImageData));
  if (out.empty()) return out;
  std::memcpy(out.data(), Lock(), out.size());
  Unlock();
  return out;
}

void Page::SetBytes(const std::vector<std::uint8_t>& bytes) {
  std::uint8_t* p = Lock();
  std::memcpy(p, bytes.data(), std::min<std::size_t>(bytes.size(), GlobalSize(image.hImageData)));
  Unlock();
}

std::uint32_t Page::Pixel(std::int32_t x, std::int32_t y) const {
  const std::uint8_t* p = Lock();
  const std::uint8_t* line = p + static_cast<std::size_t>(y) * image.nBytesPerLine;
  std::uint32_t v;
  switch (image.nBitsPerPixel) {
    case 1: v = (line[x / 8] >> (7 - x % 8)) & 1; break;
    case 24: v = (line[x * 3] << 16) | (line[x * 3 + 1] << 8) | line[x * 3 + 2]; break;
    default: v = line[x];
  }
  Unlock();
  return v;
}

void Page::SetPixel(std::int32_t x, std::int32_t y, std::uint32_t value) {
  std::uint8_t* p = Lock();
  std::uint8_t* line = p + static_cast<std::size_t>(y) * image.nBytesPerLine;
  switch (image.nBitsPerPixel) {
    case 1:
      if (value)
        line[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      else
        line[x / 8] &= static_cast<std::uint8_t>(~(0x80 >> (x % 8)));
      break;
    case 24:
      line[x * 3] = static_cast<std::uint8_t>(value >> 16);
      line[x * 3 + 1] = static_cast<std::uint8_t>(value >> 8);
      line[x * 3 + 2] = static_cast<std::uint8_t>(value);
      break;
    default: line[x] = static_cast<std::uint8_t>(value);
  }
  Unlock();
}

std::string WritePng(const LIB_IMAGE& image, const std::string& name) {
  std::string path = ::testing::TempDir() + name + ".png";
  const auto* data = image.hImageData ? static_cast<const std::uint8_t*>(GlobalLock(image.hImageData)) : nullptr;
  if (!data) return {};
  const int w = image.nPixelsPerLine, h = image.nLines;
  PIX* pix = nullptr;
  switch (image.nBitsPerPixel) {
    case 1: {
      pix = pixCreate(w, h, 1);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          int bit = (data[y * image.nBytesPerLine + x / 8] >> (7 - x % 8)) & 1;
          // Leptonica's 1 is black; the page's 1 is ink when the polarity flag is 0.
          pixSetPixel(pix, x, y, image.bPolarity == 0 ? bit : !bit);
        }
      break;
    }
    case 8:
      pix = pixCreate(w, h, 8);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pixSetPixel(pix, x, y, data[y * image.nBytesPerLine + x]);
      break;
    case 24:
      pix = pixCreate(w, h, 32);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const std::uint8_t* p = data + y * image.nBytesPerLine + x * 3;
          l_uint32 v = 0;
          composeRGBPixel(p[0], p[1], p[2], &v);
          pixSetPixel(pix, x, y, v);
        }
      break;
  }
  GlobalUnlock(image.hImageData);
  if (!pix) return {};
  pixSetResolution(pix, image.nXResolution, image.nYResolution);
  bool ok = pixWrite(path.c_str(), pix, IFF_PNG) == 0;
  pixDestroy(&pix);
  if (!ok) return {};
  std::cout << "[ page picture ] " << path << std::endl;
  return path;
}

}  // namespace testpages
