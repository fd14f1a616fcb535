#include "paper_tables.h"

#include <algorithm>
#include <array>

namespace paper {
namespace {

// The size-code table, both columns: {code, SCSI width, SCSI length, network
// width, network length}, 90 rows in table order. Codes from 0x81 on mostly
// give the sizes of the code 0x80 lower turned by a quarter; 0x00 and 0x80
// are reserved rows; a network size of 0 x 0 gives no size.
struct SizeCode {
  std::uint32_t code, scsi_width, scsi_length, net_width, net_length;
};

constexpr SizeCode kSizeCodes[kSizeCodeRows] = {
    {0x00, 0, 0, 0, 0}, {0x01, 11890, 8410, 0, 0}, {0x02, 8410, 5940, 0, 0},
    {0x03, 5940, 4200, 0, 0}, {0x04, 4200, 2970, 0, 0}, {0x05, 2970, 2100, 2970, 2100},
    {0x06, 2100, 1480, 2100, 1480}, {0x07, 1480, 1050, 1480, 1000}, {0x08, 1050, 740, 0, 0},
    {0x09, 14560, 10300, 0, 0}, {0x0A, 10300, 7280, 0, 0}, {0x0B, 7280, 5150, 0, 0},
    {0x0C, 5150, 3640, 0, 0}, {0x0D, 3640, 2570, 0, 0}, {0x0E, 2570, 1820, 2570, 1820},
    {0x0F, 1820, 1280, 1820, 1280}, {0x10, 1280, 910, 0, 0}, {0x11, 1480, 2000, 1480, 2000},
    {0x12, 1480, 1000, 1480, 2000}, {0x13, 2100, 1700, 2970, 2100}, {0x14, 3400, 2100, 0, 0},
    {0x15, 2760, 2250, 2760, 2250}, {0x16, 3000, 2500, 3000, 2500}, {0x17, 2100, 1700, 1700, 2100},
    {0x18, 2100, 1820, 1820, 2100}, {0x19, 4050, 2100, 2100, 4050}, {0x20, 4318, 2794, 4318, 2794},
    {0x21, 3556, 2794, 2159, 2794}, {0x22, 3810, 2540, 3810, 2540}, {0x23, 3556, 2540, 3556, 2540},
    {0x24, 3556, 2159, 3556, 2159}, {0x25, 3302, 2159, 3302, 2159}, {0x26, 2794, 2159, 2794, 2159},
    {0x27, 3556, 2159, 1397, 2159}, {0x28, 3302, 2095, 3302, 2095}, {0x29, 3302, 2032, 3302, 2032},
    {0x2A, 2667, 2032, 2667, 2032}, {0x2B, 2540, 2032, 2540, 2032}, {0x2C, 2159, 1397, 2159, 1397},
    {0x2D, 2667, 1841, 0, 0}, {0x2E, 5588, 4318, 0, 0}, {0x30, 3683, 3048, 0, 0},
    {0x31, 3810, 2794, 3810, 2794}, {0x32, 2974, 2413, 0, 0}, {0x33, 3048, 2159, 0, 0},
    {0x80, 0, 0, 0, 0}, {0x81, 8410, 11890, 0, 0}, {0x82, 5940, 8410, 0, 0},
    {0x83, 4200, 5940, 0, 0}, {0x84, 2970, 4200, 2970, 4200}, {0x85, 2100, 2970, 2100, 2970},
    {0x86, 1480, 2100, 1480, 2100}, {0x87, 1050, 1480, 1000, 1480}, {0x88, 740, 1050, 0, 0},
    {0x89, 10300, 14560, 0, 0}, {0x8A, 7280, 10300, 0, 0}, {0x8B, 5150, 7280, 0, 0},
    {0x8C, 3640, 5150, 0, 0}, {0x8D, 2570, 3640, 2570, 3640}, {0x8E, 1820, 2570, 1820, 2570},
    {0x8F, 1280, 1820, 1280, 1820}, {0x90, 910, 1280, 0, 0}, {0x91, 2000, 1480, 2000, 1480},
    {0x92, 1000, 1480, 1000, 1480}, {0x93, 1700, 2100, 2100, 2970}, {0x94, 2100, 3400, 2100, 4200},
    {0x95, 2250, 2760, 2250, 2760}, {0x96, 2500, 3000, 2500, 3000}, {0x97, 1700, 2100, 0, 0},
    {0x98, 1820, 2100, 0, 0}, {0x99, 2100, 4050, 0, 0}, {0xA0, 2794, 4318, 2794, 4318},
    {0xA1, 2794, 3556, 2794, 2159}, {0xA2, 2540, 3810, 2540, 3810}, {0xA3, 2540, 3556, 2540, 3556},
    {0xA4, 2159, 3556, 2159, 3556}, {0xA5, 2159, 3302, 2159, 3302}, {0xA6, 2159, 2794, 2159, 2794},
    {0xA7, 2159, 3556, 2159, 1397}, {0xA8, 2095, 3302, 2095, 3302}, {0xA9, 2032, 3302, 2032, 3302},
    {0xAA, 2032, 2667, 2032, 2667}, {0xAB, 2032, 2540, 2032, 2540}, {0xAC, 1397, 2159, 1397, 2159},
    {0xAD, 1841, 2667, 0, 0}, {0xAE, 4318, 5588, 0, 0}, {0xB0, 3048, 3683, 0, 0},
    {0xB1, 2794, 3810, 2794, 3810}, {0xB2, 2413, 2974, 0, 0}, {0xB3, 2159, 3048, 0, 0},
};

// The width table by its codes: standard widths in ascending order, each row
// the SCSI row of its code.
constexpr std::uint32_t kWidthCodes[kWidthRows] = {
    0x88, 0x90, 0x92, 0x87, 0x8F, 0xAC, 0x86, 0x97, 0x8E, 0xAD, 0x91, 0xAA, 0x85, 0xA6, 0x95,
    0xB2, 0x96, 0xA3, 0x8D, 0xA0, 0x84, 0xB0, 0x8C, 0x83, 0xAE, 0x8B, 0x82, 0x8A, 0x81, 0x89,
};

constexpr std::array<PAPER_SIZE_ROW, kSizeCodeRows> column(bool network) {
  std::array<PAPER_SIZE_ROW, kSizeCodeRows> rows{};
  for (std::size_t i = 0; i < kSizeCodeRows; ++i) {
    const SizeCode& s = kSizeCodes[i];
    rows[i] = {s.code, 0, network ? s.net_width : s.scsi_width, network ? s.net_length : s.scsi_length};
  }
  return rows;
}

constexpr std::array<PAPER_SIZE_ROW, kSizeCodeRows> kScsi = column(false);
constexpr std::array<PAPER_SIZE_ROW, kSizeCodeRows> kNetwork = column(true);

constexpr std::array<PAPER_SIZE_ROW, kWidthRows> width_rows() {
  std::array<PAPER_SIZE_ROW, kWidthRows> rows{};
  for (std::size_t i = 0; i < kWidthRows; ++i)
    for (const PAPER_SIZE_ROW& r : kScsi)
      if (r.dwCode == kWidthCodes[i]) {
        rows[i] = r;
        break;
      }
  return rows;
}

constexpr std::array<PAPER_SIZE_ROW, kWidthRows> kWidths = width_rows();

constexpr bool widths_ascend() {
  for (std::size_t i = 0; i < kWidthRows; ++i) {
    if (kWidths[i].dwCode != kWidthCodes[i] || kWidths[i].dwWidth == 0) return false;  // every code found
    if (i > 0 && kWidths[i - 1].dwWidth >= kWidths[i].dwWidth) return false;
  }
  return true;
}
static_assert(widths_ascend(), "the width table ascends by width, no width twice");
static_assert(kScsi[0].dwCode == kReservedCode && kScsi[45].dwCode == kOverCode);
static_assert(kScsi[89].dwCode == 0xB3 && kScsi[89].dwWidth == 2159 && kScsi[89].dwLength == 3048);

std::uint64_t pixels(std::uint64_t tenths, std::uint64_t resolution) { return tenths * resolution / 254; }

DWORD cut(std::uint64_t v) { return static_cast<DWORD>(std::min<std::uint64_t>(v, 0xFFFFFFFFu)); }

}  // namespace

std::span<const PAPER_SIZE_ROW> ScsiSizeCodeTable() { return kScsi; }
std::span<const PAPER_SIZE_ROW> NetworkSizeCodeTable() { return kNetwork; }
std::span<const PAPER_SIZE_ROW> WidthTable() { return kWidths; }

const PAPER_SIZE_ROW* FindSizeCode(std::span<const PAPER_SIZE_ROW> table, std::uint32_t code) {
  for (const PAPER_SIZE_ROW& r : table)
    if (r.dwCode == code) return &r;
  return nullptr;
}

DWORD ToPixels(std::uint32_t tenths_mm, DWORD resolution) { return cut(pixels(tenths_mm, resolution)); }

DWORD LookupSizeCode(DWORD code, DWORD x_resolution, DWORD y_resolution, DWORD* width, DWORD* length) {
  *width = 0;
  *length = 0;
  if (code == kReservedCode) return kNoSizeCode;
  if (code == kOverCode) return kOverLimit;
  if (const PAPER_SIZE_ROW* r = FindSizeCode(kScsi, code)) {
    *width = ToPixels(r->dwWidth, x_resolution);
    *length = ToPixels(r->dwLength, y_resolution);
  }
  return 0;
}

DWORD MatchWidthTable(DWORD x_resolution, DWORD y_resolution, DWORD* width, DWORD* length) {
  *length = 0;
  if (x_resolution == 0) return 0;  // no resolution: no standard width can be told
  const std::uint64_t w = static_cast<std::uint64_t>(*width) * 254 / x_resolution;
  for (std::size_t i = 0; i < kWidthRows; ++i) {
    const std::uint64_t row = kWidths[i].dwWidth;
    if (row - kWidthTolerance < w && w < row + kWidthTolerance) {
      *width = ToPixels(kWidths[i].dwWidth, x_resolution);
      *length = ToPixels(kWidths[i].dwLength, y_resolution);
      return 0;
    }
    if (i + 1 < kWidthRows && w < kWidths[i + 1].dwWidth - kWidthTolerance) return kBetweenWidths;
  }
  return 0;
}

DWORD CheckPaperWidth(DWORD x_offset, DWORD width, int feeder_control, DWORD x_resolution) {
  const std::uint64_t mm = feeder_control != 0 ? 298 : 304;
  const std::uint64_t limit = mm * 10 * x_resolution / 254;
  return static_cast<std::uint64_t>(x_offset) + width > limit ? kOverLimit : 0;
}

}  // namespace paper
