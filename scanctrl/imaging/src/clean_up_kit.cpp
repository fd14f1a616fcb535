#include "imaging/clean_up_kit.h"

#include "imaging/page_memory.h"

#include <sfkit/sf_kit.h>
#include <status_words.h>
#include <win32/memory.h>
#include <win32/msgbox.h>
#include <win32/system.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace {

enum Entry { kStringOpt, kReadImage, kWriteImage, kFreeImage, kImageFlip, kImageDeskew, kFfError, kFfDone };

constexpr std::int32_t kOutOfMemory = 4001;

// The per-process working block the kit's callbacks reach: the descriptors,
// the lines still to deliver, the output block and the output's boundary.
struct WorkingBlock {
  SF_INPUT input;
  SF_OUTPUT output;
  std::int32_t linesToDeliver;
  HGLOBAL hOutput;
  std::int32_t boundary;
  std::uint32_t written;  // bytes the kit has moved past in the output block
};
WorkingBlock g_work{};

// Delivers the whole page at the first call, nothing after.
std::int32_t ReadCallback() {
  std::int32_t lines = g_work.linesToDeliver;
  g_work.linesToDeliver = 0;
  return lines;
}

// First call: a zero-filled block for the whole page at the output boundary.
// Later calls: move past the line just written, never beyond the block.
std::int32_t WriteCallback(std::int32_t bytes) {
  SF_OUTPUT& out = g_work.output;
  if (out.dwSize == 0) {
    const std::int32_t boundary = g_work.boundary;
    if (boundary <= 0 || boundary % 8 != 0 || out.nWidth <= 0 || out.nHeight <= 0) return -1;
    const std::uint64_t size = static_cast<std::uint64_t>((out.nWidth + boundary - 1) / boundary) *
                               static_cast<std::uint64_t>(boundary / 8) * static_cast<std::uint64_t>(out.nHeight);
    HGLOBAL block = GlobalAlloc(GHND, static_cast<SIZE_T>(size));
    if (!block) return -1;
    void* data = GlobalLock(block);
    if (!data) {
      GlobalFree(block);
      return -1;
    }
    out.pData = data;
    out.dwSize = static_cast<std::uint32_t>(size);
    g_work.hOutput = block;
    g_work.written = 0;
    return 0;
  }
  if (bytes < 0 || static_cast<std::uint64_t>(g_work.written) + static_cast<std::uint32_t>(bytes) > out.dwSize)
    return -1;
  g_work.written += static_cast<std::uint32_t>(bytes);
  out.pData = static_cast<std::uint8_t*>(out.pData) + bytes;
  return 0;
}

std::int16_t flag_for(const LIB_IMAGE& image) { return image.bPolarity == 0 ? 1 : 0; }

bool fits_16_bits(std::int32_t v) { return v > 0 && v <= 0x7FFF; }

}  // namespace

CCleanUpKit::CCleanUpKit() : m_hModule(nullptr), m_pEntries{}, m_bInKit(FALSE), m_nKitImage(-1) {}

CCleanUpKit::~CCleanUpKit() { Release(); }

void* CCleanUpKit::Entry(int index) const { return m_pEntries[index]; }

std::uint16_t CCleanUpKit::Bind() {
  Release();
  char folder[MAX_PATH];
  UINT length = GetSystemDirectoryA(folder, sizeof folder);
  if (length == 0 || length >= sizeof folder) return libstatus::kCleanUpFailed;
  std::string path = std::string(folder, length) + "\\" + kFileName;
  m_hModule = LoadLibraryA(path.c_str());
  if (!m_hModule) return libstatus::kCleanUpFailed;
  for (int i = 0; i < kEntryCount; ++i) {
    m_pEntries[i] = reinterpret_cast<void*>(GetProcAddress(m_hModule, kEntryNames[i]));
    if (!m_pEntries[i]) {
      MessageBoxA(nullptr, kEntryNames[i], kEntryNames[i], MB_OK);
      return libstatus::kCleanUpFailed;
    }
  }
  return 0;
}

void CCleanUpKit::Release() {
  if (m_hModule) {
    if (auto done = reinterpret_cast<SF_FFDONE>(Entry(kFfDone))) done();
    FreeLibrary(m_hModule);
  }
  m_hModule = nullptr;
  std::memset(m_pEntries, 0, sizeof m_pEntries);
  m_bInKit = FALSE;
  m_nKitImage = -1;
  imaging::GlobalUnlockFree(&g_work.hOutput);
  g_work = WorkingBlock{};
}

std::uint16_t CCleanUpKit::HandleScanFixError() {
  auto error = reinterpret_cast<SF_FFERROR>(Entry(kFfError));
  if (error && error() == kOutOfMemory) return status::kNoMemory;
  return libstatus::kCleanUpFailed;
}

std::uint16_t CCleanUpKit::SetScanFix(LIB_IMAGE* image) {
  if (!image) return status::kMissing;
  auto option = reinterpret_cast<SF_STRINGOPT>(Entry(kStringOpt));
  auto read = reinterpret_cast<SF_READIMAGE>(Entry(kReadImage));
  if (!option || !read) return libstatus::kCleanUpFailed;
  // The kit's records are 16-bit: a page it cannot describe stays here.
  if (!fits_16_bits(image->nPixelsPerLine) || !fits_16_bits(image->nLines) || image->nXResolution < 0 ||
      image->nXResolution > 0x7FFF || image->nYResolution < 0 || image->nYResolution > 0x7FFF)
    return libstatus::kCleanUpFailed;
  const std::int32_t boundary = image->nLineBoundary;
  if (boundary != 8 && boundary != 16 && boundary != 32) return libstatus::kCleanUpFailed;
  const std::uint64_t need = static_cast<std::uint64_t>((image->nPixelsPerLine + boundary - 1) / boundary) *
                             static_cast<std::uint64_t>(boundary / 8) * static_cast<std::uint64_t>(image->nLines);
  if (image->hImageData == 0) return status::kMissing;
  if (GlobalSize(image->hImageData) < need) return libstatus::kCleanUpFailed;

  SF_INPUT& in = g_work.input;
  in = SF_INPUT{};
  in.nKind = kKind;
  in.nWidth = static_cast<std::int16_t>(image->nPixelsPerLine);
  in.nHeight = static_cast<std::int16_t>(image->nLines);
  in.nXResolution = static_cast<std::int16_t>(image->nXResolution);
  in.nYResolution = static_cast<std::int16_t>(image->nYResolution);
  in.nInkIsOne = flag_for(*image);
  in.pData = GlobalLock(image->hImageData);
  in.pRead = ReadCallback;
  if (!in.pData) return status::kMissing;
  g_work.linesToDeliver = image->nLines;

  char text[32];
  std::snprintf(text, sizeof text, "IN_BOUND=%d", boundary);
  std::int16_t handle = -1;
  if (option(text, nullptr, 0) != -1) handle = read(&in);
  if (handle == -1) {
    imaging::GlobalUnlockAll(image->hImageData);
    in = SF_INPUT{};
    return HandleScanFixError();
  }
  m_nKitImage = handle;
  in = SF_INPUT{};
  if (!imaging::GlobalUnlockFree(&image->hImageData)) {
    // The page is with the kit all the same; its old block could not be let
    // go, and the record no longer names it.
    image->hImageData = 0;
    m_bInKit = TRUE;
    return status::kMissing;
  }
  m_bInKit = TRUE;
  return 0;
}

std::uint16_t CCleanUpKit::GetScanFix(LIB_IMAGE* image) {
  if (!image) return status::kMissing;
  if (m_nKitImage == -1) return libstatus::kCleanUpFailed;
  auto option = reinterpret_cast<SF_STRINGOPT>(Entry(kStringOpt));
  auto write = reinterpret_cast<SF_WRITEIMAGE>(Entry(kWriteImage));
  auto release = reinterpret_cast<SF_FREEIMAGE>(Entry(kFreeImage));

  SF_OUTPUT& out = g_work.output;
  out = SF_OUTPUT{};
  if (!imaging::GlobalUnlockFree(&g_work.hOutput)) return status::kMissing;
  out.nKind = kKind;
  out.nInkIsOne = flag_for(*image);
  out.pWrite = WriteCallback;
  g_work.boundary = image->nLineBoundary;
  g_work.written = 0;

  std::uint16_t code = 0;
  char text[32];
  std::snprintf(text, sizeof text, "BOUND=%d", image->nLineBoundary);
  if (!option || !write || option(text, nullptr, 0) == -1 || write(m_nKitImage, &out) == -1)
    code = option && write ? HandleScanFixError() : libstatus::kCleanUpFailed;
  else if (g_work.hOutput == 0)
    code = libstatus::kCleanUpFailed;  // the kit answered without writing the page

  if (code == 0) {
    imaging::GlobalUnlockAll(g_work.hOutput);
    image->hImageData = g_work.hOutput;
    g_work.hOutput = 0;
    image->nPixelsPerLine = out.nWidth;
    image->nLines = out.nHeight;
    image->dwDataSize = out.dwSize;
    image->nBytesPerLine = out.nHeight > 0 ? static_cast<std::int32_t>(out.dwSize / static_cast<std::uint32_t>(out.nHeight)) : 0;
  } else {
    imaging::GlobalUnlockFree(&g_work.hOutput);
    image->hImageData = 0;
  }
  out = SF_OUTPUT{};
  if (release) release(m_nKitImage);
  m_nKitImage = -1;
  m_bInKit = FALSE;
  return code;
}

std::uint16_t CCleanUpKit::Rotate(LIB_IMAGE* image, std::int32_t code) {
  if (!image) return status::kMissing;
  std::int16_t mode;
  switch (code) {
    case LIB_ROTATE_CW90: mode = SF_FLIP_CW90; break;
    case LIB_ROTATE_CCW90: mode = SF_FLIP_CCW90; break;
    case LIB_ROTATE_180: mode = SF_FLIP_180; break;
    default: return libstatus::kBadRotation;
  }
  if (!m_bInKit) {
    if (std::uint16_t handed = SetScanFix(image)) return handed;
  }
  auto flip = reinterpret_cast<SF_IMAGEFLIP>(Entry(kImageFlip));
  if (!flip) return libstatus::kCleanUpFailed;
  if (flip(m_nKitImage, mode) == -1) return HandleScanFixError();
  // A quarter turn turns the page's x direction into its y direction.
  if (mode != SF_FLIP_180) std::swap(image->nXResolution, image->nYResolution);
  return 0;
}

std::uint16_t CCleanUpKit::Deskew(LIB_IMAGE* image) {
  if (!image) return status::kMissing;
  if (!m_bInKit) {
    if (std::uint16_t handed = SetScanFix(image)) return handed;
  }
  auto deskew = reinterpret_cast<SF_IMAGEDESKEW>(Entry(kImageDeskew));
  if (!deskew) return libstatus::kCleanUpFailed;
  const auto resolution = static_cast<std::int16_t>(image->nYResolution);
  const auto reference = static_cast<std::int16_t>(image->nYResolution * 4 / 5);
  if (deskew(m_nKitImage, resolution, reference, 0) == -1) return HandleScanFixError();
  return 0;
}
