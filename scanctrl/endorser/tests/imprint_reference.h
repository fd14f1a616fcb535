// What an imprint should look like, worked out with the platform's text
// drawing directly: the text bitmap of a face at a point size and resolution,
// and a check that a page shows it at a place and nothing else changed.
#pragma once

#include <gtest/gtest.h>

#include "test_pages.h"

#include <gdi/wingdi.h>
#include <lib_records.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace imprint {

inline const std::string kImprintText = "KESTO 2024/05/17 No.000123";

// An imprint request at page offset (x, y) with the scan window at (windowX, windowY).
inline LIB_ENDORSER_DATA ImprintData(std::int32_t x, std::int32_t y, const std::string& text = kImprintText,
                                     std::int32_t windowX = 0, std::int32_t windowY = 0) {
  LIB_ENDORSER_DATA d{};
  d.nWindowX = windowX;
  d.nWindowY = windowY;
  d.nImprintX = x + windowX;
  d.nImprintY = y + windowY;
  std::strncpy(d.szText, text.c_str(), sizeof d.szText - 1);
  return d;
}

inline LIB_ENDORSER_FONT ImprintFont(const char* face, std::int32_t points, std::uint8_t r, std::uint8_t g,
                                     std::uint8_t b) {
  LIB_ENDORSER_FONT f{};
  std::strncpy(f.szFaceName, face, sizeof f.szFaceName - 1);
  f.nPoints = points;
  f.red = r;
  f.green = g;
  f.blue = b;
  return f;
}

// The em height a point size has at a page resolution: tenths of a point at
// that resolution on a 96-pixels-per-inch context, then pixels on it.
inline int EmHeight(int points, int xResolution) {
  const long long tenths = static_cast<long long>(points) * xResolution * 10 / 96;
  return static_cast<int>(std::llabs(96 * tenths / 720));
}

struct TextBitmap {
  int width = 0, height = 0, bytes_per_row = 0;
  SIZE extent{0, 0};
  std::vector<BYTE> bits;
  bool ink(int x, int y) const { return !((bits[static_cast<std::size_t>(y) * bytes_per_row + x / 8] >> (7 - x % 8)) & 1); }
};

inline LOGFONTA Font(const char* face, int em) {
  LOGFONTA lf{};
  lf.lfHeight = -em;
  lf.lfCharSet = DEFAULT_CHARSET;
  std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return lf;
}

// The text's extent with the face at the em height.
inline SIZE Extent(const char* face, int em, const std::string& text) {
  SIZE size{0, 0};
  HDC dc = CreateCompatibleDC(nullptr);
  LOGFONTA lf = Font(face, em);
  HFONT font = CreateFontIndirect(&lf);
  HGDIOBJ old_font = SelectObject(dc, font);
  GetTextExtentPoint32(dc, text.data(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old_font);
  DeleteObject(font);
  DeleteDC(dc);
  return size;
}

// The extent's width rounded up to whole 32-pixel units.
inline int RoundedWidth(const char* face, int em, const std::string& text) {
  return (Extent(face, em, text).cx + 31) / 32 * 32;
}

// The text drawn black on white into a 1-bit bitmap as wide as its extent
// rounded up to 32 pixels.
inline TextBitmap Render(const char* face, int em, const std::string& text) {
  TextBitmap t;
  HDC dc = CreateCompatibleDC(nullptr);
  LOGFONTA lf = Font(face, em);
  HFONT font = CreateFontIndirect(&lf);
  HGDIOBJ old_font = SelectObject(dc, font);
  GetTextExtentPoint32(dc, text.data(), static_cast<int>(text.size()), &t.extent);
  t.width = (t.extent.cx + 31) / 32 * 32;
  t.height = t.extent.cy;
  HBITMAP bitmap = CreateCompatibleBitmap(dc, t.width, t.height);
  HGDIOBJ old_bitmap = SelectObject(dc, bitmap);
  RECT all{0, 0, t.width, t.height};
  ExtTextOut(dc, 0, 0, ETO_CLIPPED | ETO_OPAQUE, &all, text.data(), static_cast<UINT>(text.size()), nullptr);
  BITMAP bm{};
  GetObject(bitmap, sizeof bm, &bm);
  t.bytes_per_row = bm.bmWidthBytes;
  t.bits.resize(static_cast<std::size_t>(bm.bmWidthBytes) * bm.bmHeight);
  GetBitmapBits(bitmap, static_cast<LONG>(t.bits.size()), t.bits.data());
  SelectObject(dc, old_bitmap);
  SelectObject(dc, old_font);
  DeleteObject(bitmap);
  DeleteObject(font);
  DeleteDC(dc);
  return t;
}

// Where the text lands: text pixel (x, y) on page pixel (x + dx, y + dy), drawn
// only on page pixels left of max_x and above max_y.
struct Placement {
  long long dx, dy, max_x, max_y;
};

// Every page pixel that a text ink pixel lands on takes `color`; every other
// pixel keeps its value. On binary pages (`color` black 0 or white 255) black
// is the bit that is not the page's paper and white the paper's bit: paper is
// 1 bits at polarity 1 and 0 bits at polarity 0. Answers the number of pixels
// the text inked.
inline int ExpectImprint(const testpages::Page& before, const testpages::Page& after, const TextBitmap& text,
                         Placement at, std::uint8_t color) {
  const LIB_IMAGE& img = after.image;
  const std::vector<std::uint8_t> was = before.Bytes(), is = after.Bytes();
  EXPECT_EQ(was.size(), is.size());
  if (was.size() != is.size()) return 0;
  const std::size_t bpl = static_cast<std::size_t>(img.nBytesPerLine);
  const bool binary = img.nBitsPerPixel == 1;
  auto pixel = [&](const std::vector<std::uint8_t>& bytes, int x, int y) -> std::uint32_t {
    const std::uint8_t* line = &bytes[static_cast<std::size_t>(y) * bpl];
    return binary ? (line[x / 8] >> (7 - x % 8)) & 1 : line[x];
  };
  int inked = 0, wrong = 0;
  for (int y = 0; y < img.nLines && wrong < 5; ++y) {
    for (int x = 0; x < img.nPixelsPerLine && wrong < 5; ++x) {
      const long long tx = x - at.dx, ty = y - at.dy;
      const bool on_text = tx >= 0 && ty >= 0 && tx < text.width && ty < text.height && x < at.max_x && y < at.max_y;
      const bool ink = on_text && text.ink(static_cast<int>(tx), static_cast<int>(ty));
      std::uint32_t expected = pixel(was, x, y);
      if (ink) {
        const std::uint32_t paper = img.bPolarity == 1 ? 1 : 0;
        expected = binary ? (color == 0 ? paper ^ 1 : paper) : color;
        ++inked;
      }
      if (pixel(is, x, y) != expected) {
        ADD_FAILURE() << "page pixel " << x << "," << y << " is " << pixel(is, x, y) << ", expected " << expected
                      << (ink ? " (text)" : " (untouched)");
        ++wrong;
      }
    }
  }
  return inked;
}

}  // namespace imprint
