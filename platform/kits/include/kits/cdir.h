// The image-file and compression kit ("cdirw32d.dll"): our stand-in, on
// libtiff.
//
// A client opens a kit file object (a TIFF file on disk, or a headerless
// CCITT stream handed to the client's callbacks), starts one page, sets the
// page's parameters, starts the coding, writes the lines in order, finishes
// the coding and closes page and file. Every operation answers 0 or a kit
// error number (CD_ERR_*).
//
// The records that hold pointers (the callback block and the request records)
// are widened to the host's pointer size; their fields keep their order.
#pragma once

#include <cstddef>
#include <cstdint>

// A kit file object: a non-zero id in the kit's table; 0 is none.
using CDHANDLE = std::uint32_t;

// Kit errors.
constexpr std::int32_t CD_OK = 0;
constexpr std::int32_t CD_ERR_PARAMETER = 1001;  // unknown parameter number or value out of range
constexpr std::int32_t CD_ERR_FILE = 1002;       // creating, writing or closing the file failed
constexpr std::int32_t CD_ERR_MEMORY = 1003;     // the kit ran out of memory
constexpr std::int32_t CD_ERR_HANDLE = 1004;     // not a file object of the kit
constexpr std::int32_t CD_ERR_SEQUENCE = 1005;   // an operation out of its order (no page, not started, ...)
constexpr std::int32_t CD_ERR_OUTPUT_FULL = 1006;  // a client's write callback: the output has no room
constexpr std::int32_t CD_ERR_FORMAT = 1007;     // the parameters describe no image the kit can write
constexpr std::int32_t CD_ERR_CODER = 1008;      // the coder failed
constexpr std::int32_t CD_ERR_LINE = 1009;       // a line written out of order, or not fitting the page
constexpr std::int32_t CD_ERR_PATH = 1010;       // no path, or a path that cannot be a file name
constexpr std::int32_t CD_ERR_SEEK = 5000;       // a client's seek callback: origin not understood
constexpr std::int32_t CD_ERR_LOCK = 5103;       // a client's write callback: its output cannot be locked

// Kinds of file object.
constexpr std::int32_t CD_FILE_STREAM = 2006;  // headerless coded stream, written through callbacks
constexpr std::int32_t CD_FILE_TIFF = 2008;    // TIFF 6.0 file
// Access mode of CdOpenImageFile: a new output.
constexpr std::int32_t CD_ACCESS_CREATE = 12;

// Parameters of CdSetImageParm.
constexpr std::int32_t CD_PARM_IN_BITS = 200;          // bits per pixel of the lines given: 1, 8 or 24
constexpr std::int32_t CD_PARM_IN_PHOTOMETRIC = 201;   // what a bit of the lines given means (1 bit only)
constexpr std::int32_t CD_PARM_IN_FILLORDER = 204;     // bit order of the lines given: 1, leftmost pixel in the high bit
constexpr std::int32_t CD_PARM_OUT_BITS = 300;         // bits per pixel of the output: as the input's
constexpr std::int32_t CD_PARM_OUT_PHOTOMETRIC = 301;  // what a bit of the output means (1 bit only)
constexpr std::int32_t CD_PARM_LINES = 312;            // lines of the page
constexpr std::int32_t CD_PARM_CODING = 314;           // CD_CODE_*
constexpr std::int32_t CD_PARM_OUT_FILLORDER = 315;    // bit order of the output: 1, as the input's
constexpr std::int32_t CD_PARM_WIDTH = 318;            // pixels per line
constexpr std::int32_t CD_PARM_X_RESOLUTION = 1006;    // dots per inch
constexpr std::int32_t CD_PARM_Y_RESOLUTION = 1007;

// Photometric values: which bit value is white.
constexpr std::int32_t CD_PHOTOMETRIC_ONE_IS_WHITE = 1010;  // 0 black, 1 white (TIFF BlackIsZero)
constexpr std::int32_t CD_PHOTOMETRIC_ZERO_IS_WHITE = 1011; // 0 white, 1 black (TIFF WhiteIsZero)

// Codings (parameter 314).
constexpr std::int32_t CD_CODE_NONE = 1090;
constexpr std::int32_t CD_CODE_G3_1D = 1092;  // T.4 one-dimensional, an end-of-line code before each line
constexpr std::int32_t CD_CODE_G3_2D = 1093;  // T.4 two-dimensional (each line: end-of-line code and tag bit)
constexpr std::int32_t CD_CODE_MH = 1094;     // modified Huffman as TIFF compression 2: no end-of-line codes,
                                              // each line starts on a byte boundary
constexpr std::int32_t CD_CODE_G4 = 1095;     // T.6

// Palettes of CdSetImagePalette: 256 entries of red, green, blue as 32-bit
// integers 0 to 255 (format 1170). Parameter 207 names the input's palette,
// 322 the output's; an 8-bit TIFF page with a palette is written as a palette
// image unless the palette is the plain grey ramp.
constexpr std::int32_t CD_PALETTE_IN = 207;
constexpr std::int32_t CD_PALETTE_OUT = 322;
constexpr std::int32_t CD_PALETTE_RGB32 = 1170;

// Seek origins the kit passes to a client's seek callback.
constexpr std::int32_t CD_SEEK_BEGIN = 2401;

// The request records the kit hands to a client's callbacks.
struct CD_REQUEST {  // open and close
  std::uint32_t dwSize;
  std::uint32_t dwReserved;
  std::uintptr_t hOutput;  // the client value given to CdOpenImageFile
};

struct CD_SEEK_REQUEST {
  std::uint32_t dwSize;
  std::uint32_t dwReserved;
  std::int64_t lPosition;  // the position asked for
  std::int32_t nOrigin;    // 0 or CD_SEEK_BEGIN: from the start
  std::int64_t lResult;    // the position reached, set by the callback
};

struct CD_SIZE_REQUEST {
  std::uint32_t dwSize;
  std::uint32_t dwReserved;
  std::uintptr_t hOutput;
  std::uint32_t* pdwResult;  // when given: the bytes written so far, set by the callback
};

struct CD_WRITE_REQUEST {
  std::uint32_t dwSize;
  std::uint32_t dwReserved;
  std::uintptr_t hOutput;  // the client value given to CdOpenImageFile
  std::uint32_t dwPosition;  // where the bytes go
  const void* pSource;
  std::uint32_t dwLength;
  std::uint32_t dwCount;  // the bytes taken, set by the callback
};

using CD_OPEN_PROC = std::int32_t (*)(CD_REQUEST* request);
using CD_SEEK_PROC = std::int32_t (*)(CD_SEEK_REQUEST* request);
using CD_CLOSE_PROC = std::int32_t (*)(CD_REQUEST* request);
using CD_SIZE_PROC = std::int32_t (*)(CD_SIZE_REQUEST* request);
using CD_WRITE_PROC = std::int32_t (*)(CD_WRITE_REQUEST* request);

// The client's callback block: fifteen slots, of which five are callbacks.
struct CD_CALLBACKS {
  void* pReserved0;
  CD_OPEN_PROC pfnOpen;
  void* pReserved2;
  CD_SEEK_PROC pfnSeek;
  CD_CLOSE_PROC pfnClose;
  CD_SIZE_PROC pfnSize;
  CD_WRITE_PROC pfnWrite;
  void* pReserved7[8];
};
static_assert(sizeof(CD_CALLBACKS) == 15 * sizeof(void*));
static_assert(offsetof(CD_CALLBACKS, pfnOpen) == 1 * sizeof(void*));
static_assert(offsetof(CD_CALLBACKS, pfnSeek) == 3 * sizeof(void*));
static_assert(offsetof(CD_CALLBACKS, pfnClose) == 4 * sizeof(void*));
static_assert(offsetof(CD_CALLBACKS, pfnSize) == 5 * sizeof(void*));
static_assert(offsetof(CD_CALLBACKS, pfnWrite) == 6 * sizeof(void*));

// The ten operations, as the client binds them by name.
using PFN_CdOpenImageFile = std::int32_t (*)(const CD_CALLBACKS* callbacks, std::uintptr_t hOutput,
                                             std::int32_t nAccess, std::int32_t nFileType, CDHANDLE* phFile);
using PFN_CdNewImageFile = std::int32_t (*)(const CD_CALLBACKS* callbacks, const char* pszPath,
                                            std::int32_t nPathSize, std::int32_t nFileType, CDHANDLE* phFile);
using PFN_CdNewImagePage = std::int32_t (*)(CDHANDLE hFile, std::int32_t nPage);
using PFN_CdSetImageParm = std::int32_t (*)(CDHANDLE hFile, std::int32_t nParm, std::int32_t nValue);
using PFN_CdSetImagePalette = std::int32_t (*)(CDHANDLE hFile, std::int32_t nParm, std::int32_t nEntries,
                                               const std::int32_t* pTable, std::int32_t nFormat);
using PFN_CdStartCompression = std::int32_t (*)(CDHANDLE hFile);
// nHeight lines of nWidth pixels, nStride bytes apart, placed at line nY; x,
// plane and flags 0. Lines come in order from line 0.
using PFN_CdWriteImageData = std::int32_t (*)(CDHANDLE hFile, const void* pData, std::int32_t nX, std::int32_t nY,
                                              std::int32_t nPlane, std::int32_t nFlags, std::int32_t nWidth,
                                              std::int32_t nHeight, std::int32_t nStride);
using PFN_CdFinishCompression = std::int32_t (*)(CDHANDLE hFile);
using PFN_CdCloseImagePage = std::int32_t (*)(CDHANDLE hFile);
using PFN_CdCloseImageFile = std::int32_t (*)(CDHANDLE hFile);
