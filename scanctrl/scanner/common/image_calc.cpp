#include "image_calc.h"

namespace {
using u32 = std::uint32_t;

u32 udiv(u32 a, u32 b) { return b == 0 ? 0 : a / b; }
u32 u(std::int32_t v) { return static_cast<u32>(v); }
}  // namespace

std::uint32_t CImageCalc::MmToPixels(std::int32_t mm, std::int32_t dpi) const {
  return udiv(u(mm) * 10u * u(dpi), 254u);
}

std::uint32_t CImageCalc::UnitToPixels(std::int32_t length, std::int32_t dpi, std::int32_t unitsPerInch) const {
  return udiv(u(length) * u(dpi), u(unitsPerInch));
}

std::uint32_t CImageCalc::PointsToPixels(std::int32_t points, std::int32_t dpi) const {
  return udiv(u(points) * u(dpi), 72u);
}

std::uint32_t CImageCalc::PixelsToPoints(std::int32_t pixels, std::int32_t dpi) const {
  return udiv(u(pixels) * 72u, u(dpi));
}

std::uint32_t CImageCalc::BytesPerLine(std::int32_t pixels, std::int32_t bits, std::int32_t boundary,
                                       std::int32_t truncate) const {
  // boundary / 8 is a signed division; the unit count an unsigned one.
  const std::int32_t unit_bytes = boundary / 8;
  auto whole_units = [&](u32 n) {
    if (truncate == 0) n += u(boundary) - 1u;
    return udiv(n, u(boundary)) * u(unit_bytes);
  };
  switch (bits) {
    case 1: return whole_units(u(pixels));
    case 3: return 3u * whole_units(u(pixels));
    case 8: return whole_units(u(pixels) * 8u);
    case 24: return boundary == 8 ? u(pixels) * 3u : 0u;
    default: return 0;
  }
}

std::uint32_t CImageCalc::BytesPerImage(std::int32_t pixels, std::int32_t lines, std::int32_t bits,
                                        std::int32_t boundary, std::int32_t truncate) const {
  return BytesPerLine(pixels, bits, boundary, truncate) * u(lines);
}

std::uint32_t CImageCalc::MmToLineBytes(std::int32_t mm, std::int32_t dpi, std::int32_t bits, std::int32_t boundary,
                                        std::int32_t truncate) const {
  return BytesPerLine(static_cast<std::int32_t>(MmToPixels(mm, dpi)), bits, boundary, truncate);
}

std::uint32_t CImageCalc::UnitToLineBytes(std::int32_t length, std::int32_t dpi, std::int32_t unitsPerInch,
                                          std::int32_t bits, std::int32_t boundary, std::int32_t truncate) const {
  return BytesPerLine(static_cast<std::int32_t>(UnitToPixels(length, dpi, unitsPerInch)), bits, boundary, truncate);
}

std::uint32_t CImageCalc::MmToImageBytes(std::int32_t widthMm, std::int32_t lengthMm, std::int32_t xDpi,
                                         std::int32_t yDpi, std::int32_t bits, std::int32_t boundary,
                                         std::int32_t truncate) const {
  return BytesPerImage(static_cast<std::int32_t>(MmToPixels(widthMm, xDpi)),
                       static_cast<std::int32_t>(MmToPixels(lengthMm, yDpi)), bits, boundary, truncate);
}

std::uint32_t CImageCalc::UnitToImageBytes(std::int32_t width, std::int32_t length, std::int32_t xDpi,
                                           std::int32_t yDpi, std::int32_t unitsPerInch, std::int32_t bits,
                                           std::int32_t boundary, std::int32_t truncate) const {
  return BytesPerImage(static_cast<std::int32_t>(UnitToPixels(width, xDpi, unitsPerInch)),
                       static_cast<std::int32_t>(UnitToPixels(length, yDpi, unitsPerInch)), bits, boundary, truncate);
}

std::uint32_t CImageCalc::DwordLineBytes(std::int32_t pixels, std::int32_t bits, std::int32_t boundary,
                                         std::int32_t truncate) const {
  if (bits != 3) return BytesPerLine(pixels, bits, boundary, truncate);
  return boundary == 32 ? (u(pixels) + 3u) & ~3u : u(pixels);
}

std::uint32_t CImageCalc::DwordImageBytes(std::int32_t pixels, std::int32_t lines, std::int32_t bits,
                                          std::int32_t boundary, std::int32_t truncate) const {
  if (bits != 3) return BytesPerImage(pixels, lines, bits, boundary, truncate);
  return DwordLineBytes(pixels, bits, boundary, truncate) * u(lines);
}
