// The paper size tables of the device classes: the size-code table (one
// transcription holding the SCSI and the network column), the SCSI module's
// width table of standard widths, and the conversions the SCSI device
// classes make with them. The network device classes use the same tables
// with their own matching rule.
//
// Sizes are in tenths of a millimetre; a size becomes pixels at resolution r
// as size * r / 254 (integer division).
#pragma once

#include <win32/types.h>

#include <cstdint>
#include <span>

struct PAPER_SIZE_ROW {
  std::uint32_t dwCode;      // the paper size code (a byte value)
  std::uint32_t dwReserved;  // 0
  std::uint32_t dwWidth;
  std::uint32_t dwLength;
};
static_assert(sizeof(PAPER_SIZE_ROW) == 16);

namespace paper {

constexpr std::size_t kSizeCodeRows = 90;
constexpr std::size_t kWidthRows = 30;
// The network classes match widths against rows 45 to 89 of their column only.
constexpr std::size_t kNetworkWidthMatchFirstRow = 45;

// Codes the SCSI lookup answers before it searches.
constexpr std::uint32_t kReservedCode = 0x00;  // answered 0x88CF
constexpr std::uint32_t kOverCode = 0x80;      // answered 0x88C0
// A detected width matches a row within this many tenths of a millimetre (exclusive).
constexpr std::uint32_t kWidthTolerance = 20;

// Codes of the conversions (bare).
constexpr DWORD kBetweenWidths = 0x2403;  // the width lies between two standard widths
constexpr DWORD kOverLimit = 0x88C0;      // size code 0x80, or a width over the limit
constexpr DWORD kNoSizeCode = 0x88CF;     // size code 0

std::span<const PAPER_SIZE_ROW> ScsiSizeCodeTable();
std::span<const PAPER_SIZE_ROW> NetworkSizeCodeTable();
std::span<const PAPER_SIZE_ROW> WidthTable();

// The first row of the table with this code; null when there is none.
const PAPER_SIZE_ROW* FindSizeCode(std::span<const PAPER_SIZE_ROW> table, std::uint32_t code);

// size * resolution / 254, cut to 32 bits.
DWORD ToPixels(std::uint32_t tenths_mm, DWORD resolution);

// The SCSI classes' size-code lookup: width and length in pixels of the first
// SCSI row with the code (both 0 when none has it; answer 0); code 0 answers
// 0x88CF and code 0x80 0x88C0 with both 0.
DWORD LookupSizeCode(DWORD code, DWORD x_resolution, DWORD y_resolution, DWORD* width, DWORD* length);

// Snaps a detected width (pixels) to the standard width it lies within 20
// tenths of a millimetre of, and gives that row's length: answer 0. A width
// below the next row's lower bound that matched no row answers 0x2403 and
// stays as detected; a width past every row stays as detected with length 0
// (answer 0). Without an X resolution nothing can be matched: the width stays,
// the length is 0, the answer 0.
DWORD MatchWidthTable(DWORD x_resolution, DWORD y_resolution, DWORD* width, DWORD* length);

// Family 3's limit: x offset + width (pixels) may reach 298 mm on the feeder
// (feeder control not 0) and 304 mm on the flatbed; above it 0x88C0.
DWORD CheckPaperWidth(DWORD x_offset, DWORD width, int feeder_control, DWORD x_resolution);

}  // namespace paper
