// Unit and line-size arithmetic shared by the controller, the device modules
// and the image library.
//
// All arithmetic is 32-bit; "unsigned" divisions treat both operands as
// unsigned and every division truncates. A zero divisor (a resolution or unit
// read from a damaged profile) answers 0.
#pragma once

#include <mfc/afx.h>

#include <cstdint>

class CImageCalc : public CObject {
 public:
  // length x 10 x dpi / 254
  std::uint32_t MmToPixels(std::int32_t mm, std::int32_t dpi) const;
  // length x dpi / units per inch
  std::uint32_t UnitToPixels(std::int32_t length, std::int32_t dpi, std::int32_t unitsPerInch) const;
  // length in 1/72 inch x dpi / 72
  std::uint32_t PointsToPixels(std::int32_t points, std::int32_t dpi) const;
  // pixels x 72 / dpi
  std::uint32_t PixelsToPoints(std::int32_t pixels, std::int32_t dpi) const;

  // Bytes of one line of `pixels` at 1, 3 (three 1-bit planes), 8 or 24 bits
  // per pixel, padded (truncate 0) or cut (truncate non-zero) to whole units of
  // `boundary` bits. 24 bits answer pixels x 3 for boundary 8, else 0; other
  // depths answer 0.
  std::uint32_t BytesPerLine(std::int32_t pixels, std::int32_t bits, std::int32_t boundary, std::int32_t truncate) const;
  std::uint32_t BytesPerImage(std::int32_t pixels, std::int32_t lines, std::int32_t bits, std::int32_t boundary,
                              std::int32_t truncate) const;
  std::uint32_t MmToLineBytes(std::int32_t mm, std::int32_t dpi, std::int32_t bits, std::int32_t boundary,
                              std::int32_t truncate) const;
  std::uint32_t UnitToLineBytes(std::int32_t length, std::int32_t dpi, std::int32_t unitsPerInch, std::int32_t bits,
                                std::int32_t boundary, std::int32_t truncate) const;
  std::uint32_t MmToImageBytes(std::int32_t widthMm, std::int32_t lengthMm, std::int32_t xDpi, std::int32_t yDpi,
                               std::int32_t bits, std::int32_t boundary, std::int32_t truncate) const;
  std::uint32_t UnitToImageBytes(std::int32_t width, std::int32_t length, std::int32_t xDpi, std::int32_t yDpi,
                                 std::int32_t unitsPerInch, std::int32_t bits, std::int32_t boundary,
                                 std::int32_t truncate) const;
  // As BytesPerLine, but 3 bits per pixel store one byte per pixel, rounded up
  // to a multiple of 4 for a 32-bit boundary.
  std::uint32_t DwordLineBytes(std::int32_t pixels, std::int32_t bits, std::int32_t boundary,
                               std::int32_t truncate) const;
  std::uint32_t DwordImageBytes(std::int32_t pixels, std::int32_t lines, std::int32_t bits, std::int32_t boundary,
                                std::int32_t truncate) const;
};
