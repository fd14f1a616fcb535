// Compression into memory and TIFF files, through the compression kit.

#include "lib_control.h"

#include "lib_page.h"

#include <status_words.h>
#include <win32/files.h>
#include <win32/library.h>

#include <cstring>

namespace {

constexpr LIB_STATUS Lib(std::uint16_t code) { return status::Make(status::kModuleLibrary, code); }

// The per-process working block of the kit's callbacks: the output block's
// capacity and the bytes written into it so far.
struct LIB_WORK {
  std::uint32_t dwCapacity;
  std::uint32_t dwWritten;
};
LIB_WORK g_libWork;

std::int32_t CdOpenCallback(CD_REQUEST*) { return CD_OK; }
std::int32_t CdCloseCallback(CD_REQUEST*) { return CD_OK; }

std::int32_t CdSeekCallback(CD_SEEK_REQUEST* request) {
  if (!request) return CD_ERR_SEEK;
  request->lResult = request->lPosition;
  return request->nOrigin == 0 || request->nOrigin == CD_SEEK_BEGIN ? CD_OK : CD_ERR_SEEK;
}

std::int32_t CdSizeCallback(CD_SIZE_REQUEST* request) {
  if (request && request->pdwResult) *request->pdwResult = g_libWork.dwWritten;
  return CD_OK;
}

std::int32_t CdWriteCallback(CD_WRITE_REQUEST* request) {
  if (!request) return CD_ERR_OUTPUT_FULL;
  const std::uint32_t capacity = g_libWork.dwCapacity;
  if (request->dwPosition > capacity || request->dwLength > capacity - request->dwPosition)
    return CD_ERR_OUTPUT_FULL;
  auto block = static_cast<HGLOBAL>(request->hOutput);
  if (static_cast<std::uint64_t>(request->dwPosition) + request->dwLength > GlobalSize(block))
    return CD_ERR_OUTPUT_FULL;
  // The block is not cleared when it is made: bytes a write skips over read
  // as zeros, as do those after the stream's end (see DoCompress).
  const bool gap = request->dwPosition > g_libWork.dwWritten;
  if (request->dwLength > 0 || gap) {
    auto* out = static_cast<std::uint8_t*>(GlobalLock(block));
    if (!out) return CD_ERR_LOCK;
    if (gap) std::memset(out + g_libWork.dwWritten, 0, request->dwPosition - g_libWork.dwWritten);
    if (request->dwLength > 0) std::memcpy(out + request->dwPosition, request->pSource, request->dwLength);
    GlobalUnlock(block);
  }
  request->dwCount = request->dwLength;
  std::uint32_t end = request->dwPosition + request->dwLength;
  if (end > g_libWork.dwWritten) g_libWork.dwWritten = end;
  return CD_OK;
}

std::int32_t CodingFor(int compression) {
  switch (compression) {
    case LIB_COMPRESS_G3_1D: return CD_CODE_G3_1D;
    case LIB_COMPRESS_G3_2D: return CD_CODE_G3_2D;
    case LIB_COMPRESS_G4: return CD_CODE_G4;
    case LIB_COMPRESS_MH: return CD_CODE_MH;
    default: return CD_CODE_NONE;
  }
}

// A kit operation's answer that stands for "the operation is missing".
constexpr std::int32_t kMissingOperation = -1;

}  // namespace

void* CLIBControl::libCDProc(const char* name) const {
  if (!m_hCDModule) return nullptr;
  if (m_hCDProcsOf != m_hCDModule) {
    m_CDProcs.clear();
    m_hCDProcsOf = m_hCDModule;
  }
  const std::string_view key(name);
  if (auto it = m_CDProcs.find(key); it != m_CDProcs.end()) return it->second;
  void* proc = reinterpret_cast<void*>(GetProcAddress(m_hCDModule, name));
  m_CDProcs.emplace(key, proc);
  return proc;
}

#define LIB_CD_CALL(name, ...)                                                \
  [&]() -> std::int32_t {                                                     \
    auto fn = reinterpret_cast<PFN_##name>(libCDProc(#name));                 \
    return fn ? fn(__VA_ARGS__) : kMissingOperation;                          \
  }()

void CLIBControl::libCloseCDStage(int stage) {
  if (stage >= 3) LIB_CD_CALL(CdFinishCompression, m_hCDFile);
  if (stage >= 2) LIB_CD_CALL(CdCloseImagePage, m_hCDFile);
  if (stage >= 1) LIB_CD_CALL(CdCloseImageFile, m_hCDFile);
  m_hCDFile = 0;
}

DWORD CLIBControl::libHandleCDError(std::int32_t error, int stage) {
  libCloseCDStage(stage);
  switch (error) {
    case CD_ERR_FILE: return libstatus::kFileWriteFailed;
    case CD_ERR_PATH: return libstatus::kNullPath;
    default: return libstatus::kKitFailed;
  }
}

DWORD CLIBControl::libCreateCDPalette(const LIB_IMAGE* image, std::int32_t* table) {
  if (!image || !table) return status::kMissing;
  const SCN_PALETTE& p = image->Palette;
  if (image->nImageComposition == LIB_COMP_GREY) {
    if (p.dwKind != SCN_PALETTE_KIND_GREY256 || p.dwCount != 256) return libstatus::kNoGreyPalette;
    for (int i = 0; i < 256; ++i) {
      table[3 * i] = p.Entry[i].red;
      table[3 * i + 1] = p.Entry[i].green;
      table[3 * i + 2] = p.Entry[i].blue;
    }
    return 0;
  }
  // Eight-colour pages: pixel value i takes the entry whose index byte is i.
  for (unsigned i = 0; i < 256; ++i) {
    const SCN_PALETTE_ENTRY* e = lib::FindEntry(p, i);
    table[3 * i] = e ? e->red : 0;
    table[3 * i + 1] = e ? e->green : 0;
    table[3 * i + 2] = e ? e->blue : 0;
  }
  return 0;
}

std::int32_t CLIBControl::libSetCDParms(const LIB_IMAGE& image, std::int32_t coding, bool photometricInputFirst) {
  struct Parm {
    std::int32_t number, value;
  } parms[12];
  int n = 0;
  parms[n++] = {CD_PARM_CODING, coding};
  parms[n++] = {CD_PARM_OUT_FILLORDER, 1};
  parms[n++] = {CD_PARM_IN_FILLORDER, 1};
  parms[n++] = {CD_PARM_OUT_BITS, image.nBitsPerPixel};
  parms[n++] = {CD_PARM_IN_BITS, image.nBitsPerPixel};
  if (image.nBitsPerPixel == 1) {
    // Polarity 1 lines carry white as 1 bits.
    const bool oneIsWhite = image.bPolarity == 1;
    const Parm out{CD_PARM_OUT_PHOTOMETRIC, oneIsWhite ? CD_PHOTOMETRIC_ZERO_IS_WHITE : CD_PHOTOMETRIC_ONE_IS_WHITE};
    const Parm in{CD_PARM_IN_PHOTOMETRIC, oneIsWhite ? CD_PHOTOMETRIC_ONE_IS_WHITE : CD_PHOTOMETRIC_ZERO_IS_WHITE};
    parms[n++] = photometricInputFirst ? in : out;
    parms[n++] = photometricInputFirst ? out : in;
  }
  parms[n++] = {CD_PARM_WIDTH, image.nPixelsPerLine};
  parms[n++] = {CD_PARM_LINES, image.nLines};
  parms[n++] = {CD_PARM_X_RESOLUTION, image.nXResolution};
  parms[n++] = {CD_PARM_Y_RESOLUTION, image.nYResolution};
  for (int i = 0; i < n; ++i) {
    std::int32_t rc = LIB_CD_CALL(CdSetImageParm, m_hCDFile, parms[i].number, parms[i].value);
    if (rc != CD_OK) return rc;
  }
  return CD_OK;
}

std::int32_t CLIBControl::libWriteCDLines(const LIB_IMAGE& image) {
  if (image.hImageData == 0) return kMissingOperation;
  auto* data = static_cast<const std::uint8_t*>(GlobalLock(image.hImageData));
  if (!data) return kMissingOperation;
  std::int32_t rc = CD_OK;
  for (std::int32_t i = 0; i < image.nLines && rc == CD_OK; ++i)
    rc = LIB_CD_CALL(CdWriteImageData, m_hCDFile, data + static_cast<std::uint64_t>(i) * image.nBytesPerLine, 0, i, 0,
                     0, image.nPixelsPerLine, 1, image.nBytesPerLine);
  GlobalUnlock(image.hImageData);
  return rc;
}

LIB_STATUS CLIBControl::DoCompress(int compression) {
  if (!m_bLoaded) return Lib(libstatus::kNoImage);
  if (m_bCompressed) return Lib(libstatus::kAlreadyCompressed);
  if (DWORD code = TakeBack()) return Lib(static_cast<std::uint16_t>(code));
  if (!lib::IsBinary(m_Image.nImageComposition)) return Lib(libstatus::kCompositionNotAllowed);
  if (m_nFormat == LIB_FORMAT_DIB) return Lib(libstatus::kDibNotChunky);  // the kit codes chunky lines
  if (m_Image.hImageData == 0) return Lib(status::kMissing);
  if (m_Image.nBitsPerPixel != 1 || !lib::ChunkyFits(m_Image, GlobalSize(m_Image.hImageData)))
    return Lib(libstatus::kNoPixelData);

  const std::uint32_t capacity = m_Image.dwDataSize;
  HGLOBAL output = GlobalAlloc(GMEM_FIXED, capacity);
  if (!output) return Lib(status::kNoMemory);
  HGLOBAL callbackBlock = GlobalAlloc(GHND, sizeof(CD_CALLBACKS));
  auto* callbacks = callbackBlock ? static_cast<CD_CALLBACKS*>(GlobalLock(callbackBlock)) : nullptr;
  if (!callbacks) {
    if (callbackBlock) GlobalFree(callbackBlock);
    GlobalFree(output);
    return Lib(status::kNoMemory);
  }
  callbacks->pfnOpen = CdOpenCallback;
  callbacks->pfnSeek = CdSeekCallback;
  callbacks->pfnClose = CdCloseCallback;
  callbacks->pfnSize = CdSizeCallback;
  callbacks->pfnWrite = CdWriteCallback;
  g_libWork.dwCapacity = capacity;
  g_libWork.dwWritten = 0;

  int stage = 0;
  std::int32_t rc = LIB_CD_CALL(CdOpenImageFile, callbacks, static_cast<std::uintptr_t>(output), CD_ACCESS_CREATE,
                                CD_FILE_STREAM, &m_hCDFile);
  if (rc == CD_OK) {
    stage = 1;
    rc = LIB_CD_CALL(CdNewImagePage, m_hCDFile, 0);
  }
  if (rc == CD_OK) {
    stage = 2;
    rc = libSetCDParms(m_Image, CodingFor(compression), false);
  }
  if (rc == CD_OK) rc = LIB_CD_CALL(CdStartCompression, m_hCDFile);
  if (rc == CD_OK) {
    stage = 3;
    rc = libWriteCDLines(m_Image);
  }
  if (rc == CD_OK) rc = LIB_CD_CALL(CdFinishCompression, m_hCDFile);
  if (rc == CD_OK) {
    stage = 2;
    rc = LIB_CD_CALL(CdCloseImagePage, m_hCDFile);
  }
  if (rc == CD_OK) {
    stage = 1;
    rc = LIB_CD_CALL(CdCloseImageFile, m_hCDFile);
  }
  if (rc == CD_OK) {
    stage = 0;
    m_hCDFile = 0;
  }

  GlobalUnlock(callbackBlock);
  GlobalFree(callbackBlock);
  if (rc != CD_OK) {
    DWORD code = status::kMissing;
    if (rc == kMissingOperation)
      libCloseCDStage(stage);
    else
      code = libHandleCDError(rc, stage);
    GlobalFree(output);
    return Lib(static_cast<std::uint16_t>(code));
  }
  std::uint32_t written = g_libWork.dwWritten;
  // Everything after the stream reads as zeros, as in a cleared block.
  if (SIZE_T size = GlobalSize(output); size > written) {
    auto* bytes = static_cast<std::uint8_t*>(GlobalLock(output));
    if (!bytes) {
      GlobalFree(output);
      return Lib(status::kNoMemory);
    }
    std::memset(bytes + written, 0, size - written);
    GlobalUnlock(output);
  }
  // A custom file tells a coded page from chunky lines by the data size; a
  // page one byte wide whose stream is exactly one byte per line long would
  // read back as lines, so it gets one zero fill byte more, which CCITT
  // decoders pass over after the page's last line.
  if (lib::MinLineBytes(m_Image.nPixelsPerLine, 1) == 1 && written == static_cast<std::uint32_t>(m_Image.nLines)) {
    if (GlobalSize(output) < static_cast<SIZE_T>(written) + 1) {
      HGLOBAL grown = GlobalReAlloc(output, static_cast<SIZE_T>(written) + 1, GMEM_MOVEABLE | GMEM_ZEROINIT);
      if (!grown) {
        GlobalFree(output);
        return Lib(status::kNoMemory);
      }
      output = grown;
    }
    auto* bytes = static_cast<std::uint8_t*>(GlobalLock(output));
    if (!bytes) {
      GlobalFree(output);
      return Lib(status::kNoMemory);
    }
    bytes[written] = 0;
    GlobalUnlock(output);
    ++written;
  }
  HGLOBAL old = m_Image.hImageData;
  m_Image.hImageData = output;
  m_Image.nBytesPerLine = 1;
  m_Image.dwDataSize = written;
  libGlobalUnlockFree(&old);
  m_bCompressed = TRUE;
  return Lib(status::kSuccess);
}

DWORD CLIBControl::libCreateTIFFFile(const char* path, LIB_IMAGE* image) {
  if (!path || !image) return status::kMissing;
  if (image->hImageData == 0) return status::kMissing;
  if (!lib::ChunkyFits(*image, GlobalSize(image->hImageData))) return libstatus::kNoPixelData;
  std::int32_t table[3 * 256];
  const bool palette = image->nImageComposition == LIB_COMP_GREY || image->nImageComposition == LIB_COMP_COLOR8 ||
                       image->nImageComposition == LIB_COMP_COLOR8B;
  if (palette)
    if (DWORD code = libCreateCDPalette(image, table)) return code;

  int stage = 0;
  bool created = false;
  std::int32_t rc = LIB_CD_CALL(CdNewImageFile, nullptr, path, static_cast<std::int32_t>(std::strlen(path) + 1),
                                CD_FILE_TIFF, &m_hCDFile);
  if (rc == CD_OK) {
    stage = 1;
    created = true;
    rc = LIB_CD_CALL(CdNewImagePage, m_hCDFile, 0);
  }
  if (rc == CD_OK) {
    stage = 2;
    rc = libSetCDParms(*image, CD_CODE_NONE, true);
  }
  if (rc == CD_OK && palette) {
    rc = LIB_CD_CALL(CdSetImagePalette, m_hCDFile, CD_PALETTE_OUT, 256, table, CD_PALETTE_RGB32);
    if (rc == CD_OK) rc = LIB_CD_CALL(CdSetImagePalette, m_hCDFile, CD_PALETTE_IN, 256, table, CD_PALETTE_RGB32);
  }
  if (rc == CD_OK) rc = LIB_CD_CALL(CdStartCompression, m_hCDFile);
  if (rc == CD_OK) {
    stage = 3;
    rc = libWriteCDLines(*image);
  }
  if (rc == CD_OK) rc = LIB_CD_CALL(CdFinishCompression, m_hCDFile);
  if (rc == CD_OK) {
    stage = 2;
    rc = LIB_CD_CALL(CdCloseImagePage, m_hCDFile);
  }
  if (rc == CD_OK) {
    stage = 1;
    rc = LIB_CD_CALL(CdCloseImageFile, m_hCDFile);
  }
  if (rc == CD_OK) {
    m_hCDFile = 0;
    return 0;
  }
  DWORD code = status::kMissing;
  if (rc == kMissingOperation)
    libCloseCDStage(stage);
  else
    code = libHandleCDError(rc, stage);
  // Only a file the kit made is removed: a refused creation leaves a file of
  // that name as it was.
  if (created) DeleteFileA(path);
  return code;
}
