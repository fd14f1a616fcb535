// The clean-up kit's interface ("SfKesto.dll" in the system folder): the
// records, entry points and error numbers its clients rely on.
//
// A page goes into the kit with ReadImage, which pulls its lines through the
// client's read callback, is rotated or deskewed there, and comes back with
// WriteImage, which pushes its lines through the client's write callback.
// Pages are bilevel (descriptor kind 210); lines are padded to the boundary
// set with StringOpt ("IN_BOUND=n" for pages read, "BOUND=n" for pages
// written; n is 8, 16 or 32 bits), bytes in line order, the most significant
// bit leftmost, bits past the last pixel of a line 0.
//
// Answers are 16-bit, -1 on failure; FfError then tells the kit's error
// number. The records hold pointers, so on a 64-bit build they are wider
// than the 20 bytes of the 32-bit original; field order is unchanged.
#pragma once

#include "win32/types.h"

#include <cstddef>
#include <cstdint>

// Answers the number of lines now ready at the input descriptor's data, from
// the first line not yet read; 0 or less: no more lines.
using SF_READ_PROC = std::int32_t (*)();
// Called once before the first line with 0: the client sets the output
// descriptor's data and size (the whole page) and answers 0, or -1 to refuse.
// Then called after each line the kit wrote at data with the line's size:
// the client advances data by it and answers 0.
using SF_WRITE_PROC = std::int32_t (*)(std::int32_t bytes);

constexpr std::int16_t SF_KIND_BILEVEL = 210;

struct SF_INPUT {
  std::int16_t nKind;         // SF_KIND_BILEVEL
  std::int16_t nWidth;        // pixels per line
  std::int16_t nHeight;       // lines
  std::int16_t nXResolution;  // dpi
  std::int16_t nYResolution;
  std::int16_t nInkIsOne;     // 1: 1 bits are ink (black); 0: 0 bits are ink
  void* pData;
  SF_READ_PROC pRead;
};

struct SF_OUTPUT {
  std::int16_t nKind;     // SF_KIND_BILEVEL
  std::int16_t nWidth;    // filled by the kit
  std::int16_t nHeight;   // filled by the kit
  std::int16_t nInkIsOne; // as in SF_INPUT, for the lines written
  std::uint32_t dwSize;   // bytes, set by the write callback's first call
  void* pData;
  SF_WRITE_PROC pWrite;
};

static_assert(offsetof(SF_INPUT, nInkIsOne) == 10);
static_assert(offsetof(SF_INPUT, pData) == (sizeof(void*) == 8 ? 16 : 12));
static_assert(sizeof(SF_INPUT) == (sizeof(void*) == 8 ? 32 : 20));
static_assert(offsetof(SF_OUTPUT, dwSize) == 8);
static_assert(offsetof(SF_OUTPUT, pData) == (sizeof(void*) == 8 ? 16 : 12));
static_assert(sizeof(SF_OUTPUT) == (sizeof(void*) == 8 ? 32 : 20));

// ImageFlip modes.
constexpr std::int16_t SF_FLIP_CW90 = 1;     // a quarter turn clockwise
constexpr std::int16_t SF_FLIP_180 = 2;      // a half turn
constexpr std::int16_t SF_FLIP_CCW90 = 3;    // a quarter turn counter-clockwise
constexpr std::int16_t SF_FLIP_MIRROR = 4;   // left to right
constexpr std::int16_t SF_FLIP_UPSIDE = 5;   // top to bottom

// FfError numbers.
constexpr std::int32_t SF_ERR_NONE = 0;
constexpr std::int32_t SF_ERR_MEMORY = 4001;
constexpr std::int32_t SF_ERR_ARGUMENT = 4002;   // a bad descriptor, mode or value
constexpr std::int32_t SF_ERR_HANDLE = 4003;     // no such image
constexpr std::int32_t SF_ERR_SHORT_READ = 4004; // the read callback ended before the last line
constexpr std::int32_t SF_ERR_OPTION = 4005;     // an option the kit does not know
constexpr std::int32_t SF_ERR_WRITE = 4006;      // the write callback refused or gave too small a block
constexpr std::int32_t SF_ERR_FULL = 4007;       // too many images held
constexpr std::int32_t SF_ERR_NO_BOUND = 4008;   // no line boundary set for the direction
constexpr std::int32_t SF_ERR_ENGINE = 4009;     // the image library the kit works with cannot be loaded

// The kit's entry points, as clients bind them by name.
extern "C" {
using SF_STRINGOPT = std::int16_t (*)(const char* option, void* reserved, std::int16_t zero);
using SF_READIMAGE = std::int16_t (*)(SF_INPUT* input);
using SF_WRITEIMAGE = std::int16_t (*)(std::int16_t image, SF_OUTPUT* output);
using SF_FREEIMAGE = std::int16_t (*)(std::int16_t image);
using SF_IMAGEFLIP = std::int16_t (*)(std::int16_t image, std::int16_t mode);
// resolution: the page's dpi, which sets the scale of the skew search;
// reserved: not negative; flags: 0.
using SF_IMAGEDESKEW = std::int16_t (*)(std::int16_t image, std::int16_t resolution, std::int16_t reserved,
                                        std::int16_t flags);
using SF_FFERROR = std::int32_t (*)();
using SF_FFDONE = void (*)();

// Test kits only (a build with a fault switch): the next call of the named
// entry point fails with the error given; the number of calls of a name since
// the last reset; reset of both.
using SF_TESTFAILNEXT = void (*)(const char* function, std::int32_t error);
using SF_TESTCALLS = std::int32_t (*)(const char* function);
using SF_TESTRESET = void (*)();
}
