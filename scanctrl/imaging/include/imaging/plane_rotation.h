// The plane rotation routine: quarter and half turns of pages with whole-byte
// pixels (grey, eight-colour and 24-bit colour pages), and the image
// library's rotation of such a page held in a LIB_IMAGE.
#pragma once

#include <lib_records.h>

#include <cstdint>

class CCleanUpKit;

// The routine's state record: a magic value (TR_MAGIC once a mode is set) and
// the mode.
struct TR_STATE {
  std::int32_t nMagic;
  std::int32_t nMode;
};

constexpr std::int32_t TR_MAGIC = 100;
constexpr std::int32_t TR_MODE_CW90 = 10;   // a quarter turn clockwise
constexpr std::int32_t TR_MODE_180 = 11;    // a half turn
constexpr std::int32_t TR_MODE_CCW90 = 12;  // a quarter turn counter-clockwise

// The routine's answers.
constexpr int TR_OK = 0;
constexpr int TR_NO_MEMORY = 1;
constexpr int TR_NOT_READY = 2;  // set mode: wrong magic; rotate: no state with a mode
constexpr int TR_BAD_MODE = 3;
constexpr int TR_BAD_SIZE = 4;
constexpr int TR_NO_STATE = 5;

// Answers TR_NO_MEMORY when the state cannot be had.
int trCreate(TR_STATE** state);
int trSetMode(TR_STATE* state, std::int32_t magic, std::int32_t mode);
// Turns a source of w pixels by h lines, s bytes a line, into a destination of
// W by H, S bytes a line, pixels of pixelBytes bytes (1 or 3):
//   TR_MODE_CW90  (needs W >= h, H >= w): dst(row i, col W-1-j) = src(row j, col i)
//   TR_MODE_CCW90 (needs H >= w, W >= h): dst(row H-1-i, col j) = src(row j, col i)
//   TR_MODE_180   (needs W >= w, H >= h): dst(row H-1-j, col W-1-i) = src(row j, col i)
// A line shorter than its pixels, sizes that do not fit or a null buffer:
// TR_BAD_SIZE. Destination bytes not written are left as they are.
int trRotate(const TR_STATE* state, const std::uint8_t* src, std::int32_t w, std::int32_t h, std::int32_t s,
             std::uint8_t* dst, std::int32_t W, std::int32_t H, std::int32_t S, int pixelBytes = 1);
void trFree(TR_STATE* state);

namespace imaging {
// The routine's answer as a library code: TR_NO_MEMORY gives 0x1020, any
// other failure 0x2314.
std::uint16_t HandleTRError(int routineCode);

// Rotates a grey or colour page (compositions 2, 3, 4, 5 and 7) by a
// LIB_ROTATION code into a new movable block that replaces the page's.
// A page that lies with the clean-up kit is taken back first (kit may be null).
// 24-bit pages turn as 3-byte pixels at any line boundary. Answers 0 or a
// bare library code: 0x2301, 0x2309, 0x1020, 0x2314, 0x1000, or the kit's.
std::uint16_t ColorRotate(LIB_IMAGE* image, std::int32_t code, CCleanUpKit* kit);

// The bytes of a line of `pixels` pixels at the page's depth and boundary, as
// the rotation lays the new page out (0 when the page cannot be laid out).
std::uint32_t RotatedLineBytes(std::int32_t pixels, std::int32_t bitsPerPixel, std::int32_t boundary);
}  // namespace imaging
