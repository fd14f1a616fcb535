// Image records exchanged between the scanner controller, the image library
// and the endorser. Little-endian, no padding; sizes and offsets are part of
// the interface between separately built libraries and are checked below.
#pragma once

#include <cstddef>
#include <cstdint>

using LIB_HANDLE = std::uint32_t;  // a movable global memory handle

struct SCN_PALETTE_ENTRY {
  std::uint8_t index;
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
  std::uint8_t reserved[4];
};

// Only the first dwCount entries are meaningful; an entry is found by its
// index byte, not by its position.
struct SCN_PALETTE {
  std::uint32_t dwCount;
  std::uint32_t dwKind;  // 1: 256-level grey
  SCN_PALETTE_ENTRY Entry[256];
};

constexpr std::uint32_t SCN_PALETTE_KIND_GREY256 = 1;

// Image composition (LIB_IMAGE::nImageComposition).
constexpr std::int32_t LIB_COMP_BINARY = 0;
constexpr std::int32_t LIB_COMP_BINARY2 = 1;
constexpr std::int32_t LIB_COMP_GREY = 2;
constexpr std::int32_t LIB_COMP_COLOR8 = 3;
constexpr std::int32_t LIB_COMP_COLOR8B = 4;
constexpr std::int32_t LIB_COMP_COLOR_PALETTE = 5;
constexpr std::int32_t LIB_COMP_UNUSED = 6;
constexpr std::int32_t LIB_COMP_COLOR = 7;

// One page image. Chunky lines lie top line first, each padded to the line
// boundary; 24-bit pixels are stored red, green, blue.
struct LIB_IMAGE {
  std::int32_t nImageComposition;
  std::int32_t bPolarity;        // the scan window's bit-order setting
  std::int32_t nXResolution;     // dpi
  std::int32_t nYResolution;     // dpi
  std::int32_t nPixelsPerLine;
  std::int32_t nLines;
  LIB_HANDLE hImageData;         // pixel data; who holds the record owns the block
  std::uint32_t dwCarried[4];    // carried unchanged; [0] allocated size, [2] 0, [3] 1
  std::int32_t nLineBoundary;    // bits: 8 or 32
  std::int32_t nBitsPerPixel;    // 1, 8 or 24
  SCN_PALETTE Palette;
  std::uint32_t dwDataSize;      // bytes of pixel data in the block
  std::int32_t nBytesPerLine;    // 1 once the page is compressed
};

// The processing wanted for one page side. A flag is set when non-zero.
struct LIB_MOTION {
  std::int32_t bColorDepth;
  std::int32_t bRotate;
  std::int32_t bSkew;
  std::int32_t bEndorser;
  std::int32_t bCompress;
  std::int32_t bDIB;
  std::int32_t bSave;
  std::int32_t nColorDepth;
  std::int32_t nRotation;     // LIB_ROTATION
  std::int32_t nSkew;
  std::int32_t nCompression;  // LIB_COMPRESSION
};

enum LIB_STEP : std::int32_t {
  LIB_STEP_ENDORSER = 0,
  LIB_STEP_COLOR_DEPTH = 1,
  LIB_STEP_ROTATE = 2,
  LIB_STEP_SKEW = 3,
  LIB_STEP_DIB = 4,
  LIB_STEP_SAVE = 5,
  LIB_STEP_COMPRESS = 6,
};

struct LIBC_STEP {
  std::int32_t nStep;   // LIB_STEP
  std::int32_t nValue;
};

// The processing order. The pair array is allocated by the image library with
// the shared run-time's new[] and freed by its receiver with delete[]; a count
// of 0 carries no array. Never leaves the process, so it keeps a real pointer.
struct LIBC_SEQUENCE {
  std::int32_t nCount;
  LIBC_STEP* pSteps;
};

struct LIB_ENDORSER_DATA {
  std::int32_t nWindowX;   // scan-window x offset, pixels
  std::int32_t nWindowY;
  std::int32_t nImprintX;  // imprint position, pixels of the page
  std::int32_t nImprintY;
  char szText[264];
};

struct LIB_ENDORSER_FONT {
  char szFaceName[256];
  std::int32_t nPoints;
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
  std::uint8_t reserved;
};

// The imprint colour as a colour value: red + green * 256 + blue * 65536.
constexpr std::uint32_t LibEndorserColor(const LIB_ENDORSER_FONT& f) {
  return static_cast<std::uint32_t>(f.red) | (static_cast<std::uint32_t>(f.green) << 8) |
         (static_cast<std::uint32_t>(f.blue) << 16);
}

struct END_STRING_PIXEL {
  std::int32_t nWidth;
  std::int32_t nHeight;
};

enum LIB_FORMAT : std::int32_t { LIB_FORMAT_CHUNKY = 0, LIB_FORMAT_DIB = 1 };
enum LIB_FILE_TYPE : std::int32_t { LIB_FILE_TIFF = 0, LIB_FILE_BMP = 1, LIB_FILE_CUSTOM = 2 };
enum LIB_ROTATION : std::int32_t { LIB_ROTATE_CW90 = 1, LIB_ROTATE_CCW90 = 2, LIB_ROTATE_180 = 3 };
enum LIB_COMPRESSION : std::int32_t {
  LIB_COMPRESS_NONE = 0,
  LIB_COMPRESS_G3_1D = 1,
  LIB_COMPRESS_G3_2D = 2,
  LIB_COMPRESS_G4 = 3,
  LIB_COMPRESS_MH = 4,  // modified Huffman as in TIFF compression 2
};

// Codes of the image library's word (module 4) and the endorser's (module 9).
namespace libstatus {
constexpr std::uint16_t kCompositionNotAllowed = 0x2301;
constexpr std::uint16_t kNoImage = 0x2302;
constexpr std::uint16_t kNoPixelData = 0x2304;
constexpr std::uint16_t kBadFormat = 0x2305;
constexpr std::uint16_t kNullPath = 0x2307;
constexpr std::uint16_t kBadLoadFormat = 0x2308;
constexpr std::uint16_t kBadRotation = 0x2309;
constexpr std::uint16_t kAlreadyCompressed = 0x230B;
constexpr std::uint16_t kBadFileType = 0x230C;
constexpr std::uint16_t kFileWriteFailed = 0x230D;
constexpr std::uint16_t kNoRecord = 0x230E;
constexpr std::uint16_t kDibNotChunky = 0x2310;
constexpr std::uint16_t kNoGreyPalette = 0x2311;
constexpr std::uint16_t kCleanUpFailed = 0x2312;
constexpr std::uint16_t kKitFailed = 0x2313;
constexpr std::uint16_t kPlaneRotationFailed = 0x2314;
constexpr std::uint16_t kRemoveFailed = 0x2315;
constexpr std::uint16_t kOpenFailed = 0x2316;
constexpr std::uint16_t kReadFailed = 0x2317;

constexpr std::uint16_t kEndFontFailed = 0x2503;
constexpr std::uint16_t kEndBadColor = 0x2504;
constexpr std::uint16_t kEndBadPage = 0x2506;
constexpr std::uint16_t kEndDrawFailed = 0x2507;
}  // namespace libstatus

static_assert(sizeof(SCN_PALETTE_ENTRY) == 8);
static_assert(sizeof(SCN_PALETTE) == 2056);
static_assert(offsetof(SCN_PALETTE, Entry) == 8);
static_assert(sizeof(LIB_IMAGE) == 2116);
static_assert(offsetof(LIB_IMAGE, bPolarity) == 4);
static_assert(offsetof(LIB_IMAGE, nXResolution) == 8);
static_assert(offsetof(LIB_IMAGE, nYResolution) == 12);
static_assert(offsetof(LIB_IMAGE, nPixelsPerLine) == 16);
static_assert(offsetof(LIB_IMAGE, nLines) == 20);
static_assert(offsetof(LIB_IMAGE, hImageData) == 24);
static_assert(offsetof(LIB_IMAGE, dwCarried) == 28);
static_assert(offsetof(LIB_IMAGE, nLineBoundary) == 44);
static_assert(offsetof(LIB_IMAGE, nBitsPerPixel) == 48);
static_assert(offsetof(LIB_IMAGE, Palette) == 52);
static_assert(offsetof(LIB_IMAGE, dwDataSize) == 2108);
static_assert(offsetof(LIB_IMAGE, nBytesPerLine) == 2112);
static_assert(sizeof(LIB_MOTION) == 44);
static_assert(offsetof(LIB_MOTION, nRotation) == 32);
static_assert(offsetof(LIB_MOTION, nCompression) == 40);
static_assert(sizeof(LIBC_STEP) == 8);
static_assert(sizeof(LIB_ENDORSER_DATA) == 280);
static_assert(offsetof(LIB_ENDORSER_DATA, szText) == 16);
static_assert(sizeof(LIB_ENDORSER_FONT) == 264);
static_assert(offsetof(LIB_ENDORSER_FONT, nPoints) == 256);
static_assert(offsetof(LIB_ENDORSER_FONT, red) == 260);
static_assert(sizeof(END_STRING_PIXEL) == 8);
