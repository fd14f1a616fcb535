// Area units, axis codes and the device's area limits.
#pragma once

#include <cstdint>

enum AreaUnit { kInch = 0, kMillimetre = 1, kPixels = 2 };
// Bit 0: the direction (clear X, set Y); bit 1: a size.
enum AreaAxis { kXoffset = 0, kYoffset = 1, kWidth = 2, kLength = 3 };
// ConvertUnit's clamp modes.
enum ClampMode { kRaiseToMinimum = 0, kNoClamp = 1, kClampBoth = 2 };

// Millimetres, but the two pixel counts.
struct AreaExtents {
  int minimumX;
  int maximumWidth;
  int maximumLength;
  int minimumY;
  int maximumWidthPixels;
  int maximumLengthPixels;
};

// The eight Max keys of [AreaRestrictionIMG], in the order they are read.
enum AreaMaximumKey : int {
  kMaxBinaryWidth,
  kMaxBinaryLength,
  kMaxBinaryAdfWidth,
  kMaxBinaryAdfLength,
  kMaxGrayWidth,
  kMaxGrayLength,
  kMaxGrayAdfWidth,
  kMaxGrayAdfLength,
  kAreaMaximumKeys
};

// A Max key's value "pixels,millimetres" (a missing field 0).
struct AreaMaximum {
  int pixels;
  int millimetres;
};

struct AreaLimits {
  int resolutionX, resolutionY;  // the conversion resolutions
  int writtenX, writtenY;        // the resolutions the pixel texts were written at
  int stepX, stepY;
  int linkStep;
  std::uint32_t frameMemory;
  std::uint32_t frameResolution;
  AreaExtents binary, grey, active;
  AreaMaximum maxima[kAreaMaximumKeys];  // as read, by AreaMaximumKey
};
