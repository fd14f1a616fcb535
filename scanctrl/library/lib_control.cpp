// The control object: the held page, the processing order, format changes,
// hand-back, the modules the library loads, and the file operations' entry.

#include "lib_control.h"

#include "lib_page.h"

#include <imaging/page_memory.h>
#include <imaging/plane_rotation.h>
#include <status_words.h>
#include <win32/files.h>
#include <win32/library.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr LIB_STATUS Lib(std::uint16_t code) { return status::Make(status::kModuleLibrary, code); }
constexpr LIB_STATUS kOk = Lib(status::kSuccess);

constexpr char kCompressKit[] = "cdirw32d.dll";
constexpr char kEndorser[] = "Endorser.dll";

}  // namespace

CLIBControl::CLIBControl()
    : m_bLoaded(FALSE),
      m_bCompressed(FALSE),
      m_Image{},
      m_nFormat(LIB_FORMAT_CHUNKY),
      m_hEndorser(nullptr),
      m_hCDFile(0),
      m_hCDModule(nullptr) {}

CLIBControl::~CLIBControl() { libGlobalUnlockFree(&m_Image.hImageData); }

// Back to the state of a new object; the held block and the modules are
// released first. A library that stays mapped between jobs keeps its static
// object, so each job's first and last calls come through here.
void CLIBControl::Reset() {
  libGlobalUnlockFree(&m_Image.hImageData);
  ReleaseModules();
  m_bLoaded = m_bCompressed = FALSE;
  m_Image = LIB_IMAGE{};
  m_nFormat = LIB_FORMAT_CHUNKY;
  m_hCDFile = 0;
}

void CLIBControl::ReleaseModules() {
  if (m_hEndorser) {
    if (auto discard = reinterpret_cast<LPFN_edDiscardEndorser>(GetProcAddress(m_hEndorser, "edDiscardEndorser")))
      discard();
    FreeLibrary(m_hEndorser);
    m_hEndorser = nullptr;
  }
  // A page still with the clean-up kit goes with it.
  m_Kit.Release();
  if (m_hCDModule) {
    FreeLibrary(m_hCDModule);
    m_hCDModule = nullptr;
    m_CDProcs.clear();  // a later load may lie elsewhere under the same handle
    m_hCDProcsOf = nullptr;
  }
}

// The one pair of helpers every part of the library lets blocks go with.
DWORD CLIBControl::libGlobalUnlock(HGLOBAL block) { return imaging::GlobalUnlockAll(block); }

BOOL CLIBControl::libGlobalUnlockFree(HGLOBAL* block) { return imaging::GlobalUnlockFree(block); }

DWORD CLIBControl::libSetScanFix(LIB_IMAGE* image) { return m_Kit.SetScanFix(image); }

DWORD CLIBControl::libGetScanFix(LIB_IMAGE* image) { return m_Kit.GetScanFix(image); }

DWORD CLIBControl::libHandleScanFixError() { return m_Kit.HandleScanFixError(); }

DWORD CLIBControl::libColorRotate(int rotation) { return imaging::ColorRotate(&m_Image, rotation, &m_Kit); }

DWORD CLIBControl::libHandleTRError(int routineCode) { return imaging::HandleTRError(routineCode); }

DWORD CLIBControl::TakeBack() { return m_Kit.HoldsPage() ? libGetScanFix(&m_Image) : 0; }

void CLIBControl::DropKitPage() {
  if (!m_Kit.HoldsPage()) return;
  LIB_IMAGE earlier = m_Image;
  earlier.hImageData = 0;
  // Taken back only to be let go; the kit image is released either way.
  libGetScanFix(&earlier);
  libGlobalUnlockFree(&earlier.hImageData);
}

DWORD CLIBControl::CheckTurnable() const {
  if (m_bCompressed) return libstatus::kAlreadyCompressed;
  if (m_nFormat == LIB_FORMAT_DIB) return libstatus::kDibNotChunky;
  return 0;
}

LIB_STATUS CLIBControl::Init() {
  Reset();
  char windows[MAX_PATH];
  UINT n = GetWindowsDirectoryA(windows, sizeof windows);
  if (n == 0 || n >= sizeof windows) return Lib(status::kLoadFailed);
  // Nothing loaded before a failure is let go here: lbDiscard releases it.
  if (m_Kit.Bind() != 0) return Lib(libstatus::kCleanUpFailed);
  m_hCDModule = LoadLibraryA(kCompressKit);
  if (!m_hCDModule) return Lib(status::kLoadFailed);
  char path[MAX_PATH + 64];
  std::snprintf(path, sizeof path, "%s\\Twain_32\\Kesto_V2\\scanctrl\\%s", windows, kEndorser);
  m_hEndorser = LoadLibraryA(path);
  if (!m_hEndorser) return Lib(status::kLoadFailed);
  auto init = reinterpret_cast<LPFN_edInitEndorser>(GetProcAddress(m_hEndorser, "edInitEndorser"));
  if (!init) return Lib(status::kMissing);
  END_STATUS word = init();
  if (status::Code(word) != 0) return Lib(status::Code(word));
  return kOk;
}

LIB_STATUS CLIBControl::LoadImageA(LIB_IMAGE* image, int format, SCN_PALETTE* palette) {
  if (!image || !palette) return Lib(status::kMissing);
  if (image->hImageData == 0) return Lib(libstatus::kNoPixelData);
  if (format != LIB_FORMAT_CHUNKY && format != LIB_FORMAT_DIB) return Lib(libstatus::kBadLoadFormat);
  if (!lib::ValidComposition(image->nImageComposition)) return Lib(libstatus::kCompositionNotAllowed);
  // Else the next take-back would put the earlier page's pixels into this one.
  DropKitPage();
  // A load over a held page: the earlier page's block is the library's and
  // goes before the new one is taken (unless it is the very block handed in).
  if (m_bLoaded && m_Image.hImageData != 0 && m_Image.hImageData != image->hImageData &&
      !libGlobalUnlockFree(&m_Image.hImageData))
    return Lib(status::kMissing);
  m_Image = *image;
  image->hImageData = 0;  // the block is the library's now
  if (m_Image.Palette.dwCount == 0) m_Image.Palette = *palette;
  m_nFormat = format;
  m_bCompressed = FALSE;  // a page is handed over uncoded
  m_bLoaded = TRUE;
  return kOk;
}

LIB_STATUS CLIBControl::GetFastestSequence(LIB_MOTION* motion, LIBC_SEQUENCE* sequence) {
  if (!motion || !sequence) return Lib(status::kMissing);
  delete[] sequence->pSteps;
  *sequence = LIBC_SEQUENCE{};
  LIBC_STEP steps[7];
  int count = 0;
  auto add = [&](std::int32_t flag, std::int32_t step, std::int32_t value) {
    if (flag) steps[count++] = LIBC_STEP{step, value};
  };
  add(motion->bRotate, LIB_STEP_ROTATE, motion->nRotation);
  add(motion->bSkew, LIB_STEP_SKEW, motion->nSkew);
  add(motion->bEndorser, LIB_STEP_ENDORSER, 0);
  add(motion->bColorDepth, LIB_STEP_COLOR_DEPTH, motion->nColorDepth);
  add(motion->bDIB, LIB_STEP_DIB, 0);
  add(motion->bSave, LIB_STEP_SAVE, 0);
  add(motion->bCompress, LIB_STEP_COMPRESS, motion->nCompression);
  if (count == 0) return kOk;
  LIBC_STEP* array = new (std::nothrow) LIBC_STEP[count];
  if (!array) return Lib(status::kNoMemory);
  std::memcpy(array, steps, sizeof(LIBC_STEP) * count);
  sequence->nCount = count;
  sequence->pSteps = array;
  return kOk;
}

// Binary pages are turned and deskewed by the clean-up kit and stay with it
// until an operation needs their pixels; grey and colour pages are turned by
// the plane rotation routine. A coded stream or a DIB is refused: turning its
// bytes as lines would scramble the page.
LIB_STATUS CLIBControl::DoRotate(int rotation) {
  if (!m_bLoaded) return Lib(libstatus::kNoImage);
  if (DWORD code = CheckTurnable()) return Lib(static_cast<std::uint16_t>(code));
  if (!lib::IsBinary(m_Image.nImageComposition)) return Lib(static_cast<std::uint16_t>(libColorRotate(rotation)));
  return Lib(m_Kit.Rotate(&m_Image, rotation));
}

// The skew value of the page's motion is not the kit's business: it searches
// the angle itself.
LIB_STATUS CLIBControl::DoSkew() {
  if (!m_bLoaded) return Lib(libstatus::kNoImage);
  if (!lib::IsBinary(m_Image.nImageComposition)) return Lib(libstatus::kCompositionNotAllowed);
  if (DWORD code = CheckTurnable()) return Lib(static_cast<std::uint16_t>(code));
  return Lib(m_Kit.Deskew(&m_Image));
}

LIB_STATUS CLIBControl::DoEndorser(LIB_ENDORSER_DATA* data, LIB_ENDORSER_FONT* font) {
  if (!m_bLoaded) return Lib(libstatus::kNoImage);
  if (!data || !font) return Lib(status::kMissing);
  if (DWORD code = TakeBack()) return Lib(static_cast<std::uint16_t>(code));
  if (!lib::ValidComposition(m_Image.nImageComposition)) return Lib(libstatus::kCompositionNotAllowed);
  if (m_bCompressed) return Lib(libstatus::kAlreadyCompressed);  // a coded stream is no pixels to draw on
  if (m_nFormat == LIB_FORMAT_DIB) return Lib(libstatus::kDibNotChunky);  // its header would be drawn over
  auto run = m_hEndorser ? reinterpret_cast<LPFN_edRunEndorser>(GetProcAddress(m_hEndorser, "edRunEndorser"))
                         : nullptr;
  if (!run) return Lib(status::kMissing);
  END_STATUS word = run(&m_Image, data, font);
  if (status::Code(word) != 0) return word;
  return kOk;
}

LIB_STATUS CLIBControl::FittingRightEndorser(LIB_ENDORSER_DATA* data, LIB_ENDORSER_FONT* font,
                                             LIB_ENDORSER_DATA* sampleData, LIB_ENDORSER_FONT* sampleFont) {
  if (!m_bLoaded) return Lib(libstatus::kNoImage);
  if (!data || !font || !sampleData || !sampleFont) return Lib(status::kMissing);
  if (DWORD code = TakeBack()) return Lib(static_cast<std::uint16_t>(code));
  if (!lib::ValidComposition(m_Image.nImageComposition)) return Lib(libstatus::kCompositionNotAllowed);
  auto measure = m_hEndorser
                     ? reinterpret_cast<LPFN_edGetImagePixel>(GetProcAddress(m_hEndorser, "edGetImagePixel"))
                     : nullptr;
  if (!measure) return Lib(status::kMissing);
  END_STRING_PIXEL sample = measure(&m_Image, sampleData, sampleFont);
  END_STRING_PIXEL text = measure(&m_Image, data, font);
  auto sampleWidth = static_cast<std::uint32_t>(sample.nWidth);
  auto textWidth = static_cast<std::uint32_t>(text.nWidth);
  if (sampleWidth > textWidth)
    data->nImprintX = static_cast<std::int32_t>(static_cast<std::uint32_t>(data->nImprintX) + (sampleWidth - textWidth));
  return kOk;
}

LIB_STATUS CLIBControl::DoChangeColorDepth(int) {
  if (DWORD code = TakeBack()) return Lib(static_cast<std::uint16_t>(code));
  return kOk;
}

LIB_STATUS CLIBControl::ChangeFormat(int format) {
  if (!m_bLoaded) return Lib(libstatus::kNoImage);
  if (DWORD code = TakeBack()) return Lib(static_cast<std::uint16_t>(code));
  if (!lib::ValidComposition(m_Image.nImageComposition)) return Lib(libstatus::kCompositionNotAllowed);
  if (format != LIB_FORMAT_CHUNKY && format != LIB_FORMAT_DIB) return Lib(libstatus::kBadFormat);
  if (format == m_nFormat) return kOk;
  if (format == LIB_FORMAT_CHUNKY) return Lib(libstatus::kDibNotChunky);
  if (m_bCompressed) return Lib(libstatus::kAlreadyCompressed);
  if (DWORD code = libChunky2DIB(&m_Image)) return Lib(static_cast<std::uint16_t>(code));
  m_nFormat = LIB_FORMAT_DIB;
  return kOk;
}

LIB_STATUS CLIBControl::UnloadImage(LIB_IMAGE* image) {
  if (!image) return Lib(libstatus::kNoRecord);
  if (!m_bLoaded) return Lib(libstatus::kNoImage);
  if (DWORD code = TakeBack()) return Lib(static_cast<std::uint16_t>(code));
  if (!libGlobalUnlockFree(&image->hImageData)) return Lib(status::kMissing);
  *image = m_Image;  // the caller owns the block now
  m_Image = LIB_IMAGE{};
  m_nFormat = LIB_FORMAT_CHUNKY;
  m_bLoaded = m_bCompressed = FALSE;  // the take-back left nothing with the kit
  return kOk;
}

void CLIBControl::Discard() {
  if (!libGlobalUnlockFree(&m_Image.hImageData)) return;
  ReleaseModules();
  Reset();
}

LIB_STATUS CLIBControl::SaveImageFile(int fileType, const char* path) {
  if (!m_bLoaded) return Lib(libstatus::kNoImage);
  if (!path) return Lib(libstatus::kNullPath);
  if (DWORD code = TakeBack()) return Lib(static_cast<std::uint16_t>(code));
  if (!lib::ValidComposition(m_Image.nImageComposition)) return Lib(libstatus::kCompositionNotAllowed);
  DWORD code;
  switch (fileType) {
    case LIB_FILE_TIFF:
      if (m_bCompressed) return Lib(libstatus::kAlreadyCompressed);
      if (m_nFormat == LIB_FORMAT_DIB) return Lib(libstatus::kDibNotChunky);  // TIFF lines are chunky lines
      code = libCreateTIFFFile(path, &m_Image);
      break;
    case LIB_FILE_BMP:
      if (m_bCompressed) return Lib(libstatus::kAlreadyCompressed);
      code = libCreateBMPFile(path, &m_Image);
      break;
    case LIB_FILE_CUSTOM: code = libCreateCustomFile(path, &m_Image); break;
    default: return Lib(libstatus::kBadFileType);
  }
  return Lib(static_cast<std::uint16_t>(code));
}

LIB_STATUS CLIBControl::LoadFile(const char* path, int fileType) {
  if (!path) return Lib(libstatus::kNullPath);
  if (fileType != LIB_FILE_BMP && fileType != LIB_FILE_CUSTOM) return Lib(libstatus::kBadFileType);
  // The readers let the held page go, read or not; so does the kit.
  DropKitPage();
  DWORD code = fileType == LIB_FILE_BMP ? libLoadBMPFile(path, &m_Image) : libLoadCustomFile(path, &m_Image);
  return Lib(static_cast<std::uint16_t>(code));
}

LIB_STATUS CLIBControl::RemoveFile(const char* path) {
  if (!path || !DeleteFileA(path)) return Lib(libstatus::kRemoveFailed);
  return kOk;
}
