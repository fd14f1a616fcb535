// The interface of the decompression library "pixunpack.dll" that the
// network module loads by bare name for each compressed page.
//
//   PXU_MLoadImage(file, 0, info): file is a movable global memory handle
//     holding a complete TIFF file image (uncompressed, CCITT Group 3 1-D or
//     2-D, Group 4; one strip) or JPEG file image. Answers a new movable
//     block of the pixels (the caller frees it) and fills info; 0 on failure.
//   PXU_DataOutputMode(mode): the layout of the next JPEG output; 0x804 (the
//     module's mode) is the device's line layout below. -1 for an unknown mode.
//   PXU_GetLastError(): the last failure, 3 when memory ran out.
//
// Output layout: exactly that of an uncompressed page of the network and
// SCSI devices. Bi-level: 1 bit per pixel, lines of (width + 7) / 8 bytes,
// the first pixel in the most significant bit, a set bit black. Grey: 1
// byte per pixel, 0 black. Colour (JPEG with three components): each line
// holds three planes of width bytes, in the plane order of
// include/colour_planes.h (red, green, blue).
#pragma once

#include <win32/types.h>

#include <cstdint>

struct PXU_LOAD_INFO {
  std::uint32_t nImgType;       // 1 TIFF, 2 JPEG
  std::uint32_t nCompType;      // TIFF: its Compression value; JPEG: 7
  std::uint32_t nWidth;         // pixels
  std::uint32_t nHeight;        // lines
  std::uint32_t nBitCount;      // bits per pixel of the image (1, 8, 24)
  std::uint32_t nDataSize;      // bytes of the output block
  std::uint32_t nDataBitCount;  // bits per pixel of the output (1, 8, 24)
};
static_assert(sizeof(PXU_LOAD_INFO) == 28);

constexpr std::uint32_t kPxuDeviceLayout = 0x804;
// PXU_GetLastError values.
constexpr std::uint32_t kPxuOk = 0;
constexpr std::uint32_t kPxuBadArgument = 1;
constexpr std::uint32_t kPxuDecodeFailed = 2;
constexpr std::uint32_t kPxuNoMemory = 3;

using PFN_PXU_MLoadImage = HGLOBAL(WINAPI*)(HGLOBAL file, DWORD reserved, PXU_LOAD_INFO* info);
using PFN_PXU_DataOutputMode = DWORD(WINAPI*)(DWORD mode);
using PFN_PXU_GetLastError = DWORD(WINAPI*)();
