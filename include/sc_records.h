// Records of the scanner controller's sc* interface.
#pragma once

#include <cstddef>
#include <cstdint>

// One scanner as the controller lists it; passed back to every later call as
// the scanner's handle (the controller reads only nBrowseIndex).
struct SC_SCANNER_RECORD {
  char szVendor[32];          // display vendor name
  char szProduct[32];         // display product name
  std::uint32_t nBrowseIndex; // position in the controller's scanner list
  char szVersion[32];
};

// A scan area: paper-size code, unit (0 inch, 1 millimetre), then X offset,
// Y offset, width and length, each a whole part and a fraction (hundredths).
// Carried between processes as "%d %u %d %u %d %u %d %u %d %u".
struct ScanFrame {
  std::int32_t nPaperSize;
  std::uint32_t nUnit;
  std::int32_t nXOffset;
  std::uint32_t nXOffsetFrac;
  std::int32_t nYOffset;
  std::uint32_t nYOffsetFrac;
  std::int32_t nWidth;
  std::uint32_t nWidthFrac;
  std::int32_t nLength;
  std::uint32_t nLengthFrac;
};

struct SC_PALETTE_ENTRY {
  std::uint8_t index;
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
};

// The palette answer of scGetPaletteData.
struct SC_PALETTE {
  std::uint32_t dwCount;
  std::uint32_t dwKind;  // 1: 256-level grey
  SC_PALETTE_ENTRY Entry[256];
};

static_assert(sizeof(SC_SCANNER_RECORD) == 100);
static_assert(offsetof(SC_SCANNER_RECORD, szProduct) == 32);
static_assert(offsetof(SC_SCANNER_RECORD, nBrowseIndex) == 64);
static_assert(offsetof(SC_SCANNER_RECORD, szVersion) == 68);
static_assert(sizeof(ScanFrame) == 40);
static_assert(offsetof(ScanFrame, nWidth) == 24);
static_assert(offsetof(ScanFrame, nLength) == 32);
static_assert(sizeof(SC_PALETTE) == 1032);
static_assert(offsetof(SC_PALETTE, Entry) == 8);
