// How a colour scanner lays out one line of image data, and how the
// controller merges it: each line holds three colour planes of one third of
// the line's bytes, one after the other, in the order below. Eight-colour
// pages (compositions 3 and 4) carry planes of 1 bit per pixel, 24-bit colour
// pages (compositions 5 and 7) planes of 8 bits per pixel. Merged, a 24-bit
// pixel keeps the same order (red, green, blue: the image library's chunky
// order), and an eight-colour pixel is the palette index red << 2 | green << 1
// | blue.
//
// The emulated scanners produce their colour lines by this order and the
// controller's plane merge reads them by it, so the two can never disagree.
#pragma once

namespace colour_planes {

enum Plane : int { kRed = 0, kGreen = 1, kBlue = 2 };

constexpr int kPlaneCount = 3;

// The colour carried by the plane at position i of a line.
constexpr Plane kOrder[kPlaneCount] = {kRed, kGreen, kBlue};

// The bit of an eight-colour palette index that a colour sets.
constexpr int PaletteBit(Plane p) { return p == kRed ? 4 : p == kGreen ? 2 : 1; }

static_assert(PaletteBit(kOrder[0]) + PaletteBit(kOrder[1]) + PaletteBit(kOrder[2]) == 7);

}  // namespace colour_planes
