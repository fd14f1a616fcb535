// Our stand-in for the decompression library "pixunpack.dll": TIFF file
// images (uncompressed, CCITT Group 3 1-D and 2-D, Group 4) decoded with
// libtiff straight from the locked block, JPEG file images with
// libjpeg-turbo. The output layout is described in pixunpack.h.
//
// Test kits (built with PXU_TEST_KIT) leave out an export or fail on
// purpose: PXU_OMIT_MLOAD, PXU_OMIT_MODE, PXU_OMIT_LASTERROR,
// PXU_FAIL_DECODE, PXU_FAIL_MEMORY, PXU_FAIL_MODE.

#include "pixunpack.h"

#include <bound_library.h>
#include <colour_planes.h>
#include <win32/memory.h>

#include <cstdio>
#include <cstring>
#include <csetjmp>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>

namespace {

// The library is loaded for each page and unloaded after it, so its one
// per-thread value lives in the static TLS block: a dynamic one would be
// allocated anew on every load and left in each thread's vector on unload,
// where a leak checker walking the threads at exit trips over it.
thread_local DWORD g_last_error __attribute__((tls_model("initial-exec"))) = kPxuOk;
// For the same reason libtiff and libjpeg stay once it has brought them.
[[maybe_unused]] const bool kLibrariesKept =
    bound_library::KeepLoaded(KESTO_TIFF_SONAME) && bound_library::KeepLoaded(KESTO_JPEG_SONAME);
constexpr std::uint64_t kMaxOutput = 0x40000000;  // 1 GiB of pixels at most

struct MemoryFile {
  const BYTE* data;
  toff_t size;
  toff_t pos;
};

tsize_t mem_read(thandle_t h, tdata_t buf, tsize_t n) {
  auto* f = static_cast<MemoryFile*>(h);
  if (f->pos >= f->size) return 0;
  const toff_t left = f->size - f->pos;
  const toff_t take = static_cast<toff_t>(n) < left ? static_cast<toff_t>(n) : left;
  std::memcpy(buf, f->data + f->pos, take);
  f->pos += take;
  return static_cast<tsize_t>(take);
}
tsize_t mem_write(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : f->size;
  f->pos = base + off;
  return f->pos;
}
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemoryFile*>(h)->size; }
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

HGLOBAL NewBlock(std::uint64_t size, BYTE** out) {
  if (size == 0 || size > kMaxOutput) {
    g_last_error = kPxuDecodeFailed;
    return 0;
  }
  const HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(size));
  *out = h ? static_cast<BYTE*>(GlobalLock(h)) : nullptr;
  if (!*out) {
    if (h) GlobalFree(h);
    g_last_error = kPxuNoMemory;
    return 0;
  }
  return h;
}

[[maybe_unused]] HGLOBAL DecodeTiff(const BYTE* data, SIZE_T size, PXU_LOAD_INFO* info) {
  MemoryFile file{data, size, 0};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);
  TIFF* tif = TIFFClientOpenExt("pixunpack", "rm", &file, mem_read, mem_write, mem_seek, mem_close, mem_size,
                                nullptr, nullptr, options);
  TIFFOpenOptionsFree(options);
  if (!tif) {
    g_last_error = kPxuDecodeFailed;
    return 0;
  }
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE, compression = COMPRESSION_NONE;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISWHITE;
  if (width == 0 || height == 0 || samples != 1 || (bits != 1 && bits != 8) || TIFFIsTiled(tif)) {
    TIFFClose(tif);
    g_last_error = kPxuDecodeFailed;
    return 0;
  }
  const std::uint64_t line = (std::uint64_t{width} * bits + 7) / 8;
  const tmsize_t scanline = TIFFScanlineSize(tif);
  if (scanline <= 0 || static_cast<std::uint64_t>(scanline) < line) {
    TIFFClose(tif);
    g_last_error = kPxuDecodeFailed;
    return 0;
  }
  BYTE* out = nullptr;
  const HGLOBAL h = NewBlock(line * height, &out);
  if (!h) {
    TIFFClose(tif);
    return 0;
  }
  std::vector<BYTE> row(static_cast<std::size_t>(scanline));
  // The output's polarity: a set bit black, a grey byte 0 black.
  const bool invert = bits == 1 ? photometric == PHOTOMETRIC_MINISBLACK : photometric == PHOTOMETRIC_MINISWHITE;
  for (std::uint32_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(tif, row.data(), y, 0) < 0) {
      GlobalUnlock(h);
      GlobalFree(h);
      TIFFClose(tif);
      g_last_error = kPxuDecodeFailed;
      return 0;
    }
    BYTE* to = out + y * line;
    std::memcpy(to, row.data(), static_cast<std::size_t>(line));
    if (invert)
      for (std::uint64_t i = 0; i < line; ++i) to[i] = static_cast<BYTE>(~to[i]);
  }
  TIFFClose(tif);
  if (bits == 1 && width % 8) {
    // Bits past the last pixel are white.
    const BYTE mask = static_cast<BYTE>(0xFF << (8 - width % 8));
    for (std::uint32_t y = 0; y < height; ++y) out[y * line + line - 1] &= mask;
  }
  GlobalUnlock(h);
  info->nImgType = 1;
  info->nCompType = compression;
  info->nWidth = width;
  info->nHeight = height;
  info->nBitCount = bits;
  info->nDataSize = static_cast<std::uint32_t>(line * height);
  info->nDataBitCount = bits;
  return h;
}

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void jpeg_fail(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }
void jpeg_quiet(j_common_ptr, int) {}

[[maybe_unused]] HGLOBAL DecodeJpeg(const BYTE* data, SIZE_T size, PXU_LOAD_INFO* info) {
  jpeg_decompress_struct cinfo{};
  JpegError error{};
  cinfo.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit = jpeg_fail;
  error.mgr.emit_message = jpeg_quiet;
  HGLOBAL h = 0;
  std::vector<BYTE> row;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&cinfo);
    if (h) {
      GlobalUnlock(h);
      GlobalFree(h);
    }
    g_last_error = kPxuDecodeFailed;
    return 0;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  const bool colour = cinfo.num_components == 3;
  cinfo.out_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_start_decompress(&cinfo);
  const std::uint32_t width = cinfo.output_width, height = cinfo.output_height;
  const std::uint32_t components = colour ? 3 : 1;
  const std::uint64_t line = std::uint64_t{width} * components;
  BYTE* out = nullptr;
  h = NewBlock(line * height, &out);
  if (!h) {
    const DWORD e = g_last_error;
    jpeg_destroy_decompress(&cinfo);
    g_last_error = e;
    return 0;
  }
  row.resize(static_cast<std::size_t>(line));
  while (cinfo.output_scanline < height) {
    const std::uint32_t y = cinfo.output_scanline;
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&cinfo, &r, 1);
    BYTE* to = out + y * line;
    if (!colour) {
      std::memcpy(to, row.data(), static_cast<std::size_t>(line));
      continue;
    }
    // Chunky red, green, blue into the line's three planes.
    for (int p = 0; p < colour_planes::kPlaneCount; ++p) {
      const int c = colour_planes::kOrder[p];
      BYTE* plane = to + static_cast<std::size_t>(p) * width;
      for (std::uint32_t x = 0; x < width; ++x) plane[x] = row[3 * x + c];
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  GlobalUnlock(h);
  info->nImgType = 2;
  info->nCompType = 7;
  info->nWidth = width;
  info->nHeight = height;
  info->nBitCount = components * 8;
  info->nDataSize = static_cast<std::uint32_t>(line * height);
  info->nDataBitCount = components * 8;
  return h;
}

}  // namespace

#define PXU_EXPORT extern "C" __attribute__((visibility("default")))

#if !defined(PXU_OMIT_MLOAD)
PXU_EXPORT HGLOBAL WINAPI PXU_MLoadImage(HGLOBAL file, DWORD, PXU_LOAD_INFO* info) {
  g_last_error = kPxuOk;
  if (!file || !info) {
    g_last_error = kPxuBadArgument;
    return 0;
  }
#if defined(PXU_FAIL_DECODE)
  g_last_error = kPxuDecodeFailed;
  return 0;
#elif defined(PXU_FAIL_MEMORY)
  g_last_error = kPxuNoMemory;
  return 0;
#else
  const SIZE_T size = GlobalSize(file);
  auto* data = static_cast<const BYTE*>(GlobalLock(file));
  if (!data) {
    g_last_error = kPxuBadArgument;
    return 0;
  }
  *info = {};
  HGLOBAL out = 0;
  if (size >= 4 && ((data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42) ||
                    (data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0)))
    out = DecodeTiff(data, size, info);
  else if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
    out = DecodeJpeg(data, size, info);
  else
    g_last_error = kPxuDecodeFailed;
  GlobalUnlock(file);
  return out;
#endif
}
#endif

#if !defined(PXU_OMIT_MODE)
PXU_EXPORT DWORD WINAPI PXU_DataOutputMode(DWORD mode) {
#if defined(PXU_FAIL_MODE)
  (void)mode;
  g_last_error = kPxuBadArgument;
  return static_cast<DWORD>(-1);
#else
  if (mode != kPxuDeviceLayout) {
    g_last_error = kPxuBadArgument;
    return static_cast<DWORD>(-1);
  }
  g_last_error = kPxuOk;
  return 0;
#endif
}
#endif

#if !defined(PXU_OMIT_LASTERROR)
PXU_EXPORT DWORD WINAPI PXU_GetLastError() { return g_last_error; }
#endif
