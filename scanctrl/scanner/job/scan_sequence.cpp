#include "scan_sequence.h"

#include "global_block.h"

#include <sc_control.h>
#include <status_words.h>

#include <win32.h>
#include <win32/memory.h>

#include <algorithm>
#include <cstring>
#include <new>

CScanSequence::CScanSequence() = default;

CScanSequence::~CScanSequence() {
  delete m_pStepTable;
  FreeGlobal(&m_Image.hImageData);
  delete m_pKeptPalette;
}

int CScanSequence::Fail(std::uint32_t word) {
  ScProcessState().lastError.Set(status::Code(word));
  return -1;
}

std::uint32_t CScanSequence::Init(CIFLoader* loader, CLBLoader* library, CPFCControl* profile, SCN_PARAM* scan,
                                  LIB_PARAM* process) {
  if (loader == nullptr || library == nullptr || profile == nullptr || scan == nullptr || process == nullptr)
    return seqstatus::kMissing;
  m_pLoader = loader;
  m_pLibrary = library;
  m_pProfile = profile;
  m_pScanParam = scan;
  m_pProcessParam = process;
  MakeBinaryPalette();
  MakeGrayPalette();
  MakeEightColorPalette();
  MakeColorPalette();
  delete m_pStepTable;
  m_pStepTable = nullptr;
  ScProcessState().lastError.Set(0);
  ScProcessState().pendingWarning.Set(0);
  return 0;
}

std::uint32_t CScanSequence::GetImageSize(SCN_PAPER_SIZE* size, int* progress, int* page, int* side) {
  if (size == nullptr || progress == nullptr || page == nullptr || side == nullptr) return seqstatus::kMissing;
  return seqstatus::kNotProvided;
}
std::uint32_t CScanSequence::DetectDocumentSize(SCN_PAPER_SIZE* size, int* progress, int* page, int* side) {
  if (size == nullptr || progress == nullptr || page == nullptr || side == nullptr) return seqstatus::kMissing;
  return seqstatus::kNotProvided;
}
std::uint32_t CScanSequence::GetImageDIB(std::uint32_t, HGLOBAL* dib, int* progress, int* page, int* side) {
  if (dib == nullptr || progress == nullptr || page == nullptr || side == nullptr) return seqstatus::kMissing;
  return seqstatus::kNotProvided;
}
std::uint32_t CScanSequence::GetImageMemory(void* buffer, std::uint32_t, int, std::uint32_t* written, int* progress,
                                            int* page, int* side) {
  if (buffer == nullptr || written == nullptr || progress == nullptr || page == nullptr || side == nullptr)
    return seqstatus::kMissing;
  return 0;
}
std::uint32_t CScanSequence::GetImageFile(char* path, int, std::uint32_t, int* progress, int* page, int* side) {
  if (path == nullptr || progress == nullptr || page == nullptr || side == nullptr) return seqstatus::kMissing;
  return seqstatus::kNotProvided;
}
std::uint32_t CScanSequence::GetImagePreview(std::uint32_t, HGLOBAL* dib, int* progress, int* page, int* side) {
  if (dib == nullptr || progress == nullptr || page == nullptr || side == nullptr) return seqstatus::kMissing;
  return seqstatus::kNotProvided;
}
std::uint32_t CScanSequence::GetCounterSteps(int, int, int*) { return seqstatus::kNotProvided; }
std::uint32_t CScanSequence::EndSequence() { return 0; }

std::uint32_t CScanSequence::OperateScanner(int operation, int value, char* text) {
  if (m_pScanParam == nullptr || m_pLoader == nullptr) return seqstatus::kMissing;
  SCN_ADF_MOTION& adf = m_pScanParam->AdfMotion;
  SCN_MOTION& motion = m_pScanParam->Motion;
  switch (operation) {
    case 1:
    case 2: {
      if (m_pStepTable != nullptr) return seqstatus::kTableRunning;
      SCN_ADF_MOTION copy = adf;
      copy.nWaitMode = 0;
      std::uint32_t rc = m_pLoader->SetADFMode(&copy);
      if (status::Code(rc) != 0) return status::Code(rc);
      return status::Code(m_pLoader->SetPaperPos(operation == 1 ? 1 : 0));
    }
    case 3:
      if (m_pStepTable != nullptr) return seqstatus::kTableRunning;
      adf.nPreFeed = value != 0 ? 1 : 0;
      return 0;
    case 4:
      if (m_pStepTable != nullptr) return seqstatus::kTableRunning;
      if (value == 0) {
        adf.nPreFeed = 0;
        adf.nFeedMode = 1;
      } else {
        adf.nFeedMode = 0;
      }
      return 0;
    case 16:
      motion.nStamp = 1;
      return status::Code(m_pLoader->SetHardEndorser(16));
    case 17:
      motion.nStamp = 0;
      return status::Code(m_pLoader->SetHardEndorser(17));
    case 32: {
      if (text == nullptr) return seqstatus::kMissing;
      if (value > 1) {
        std::memset(m_szEndorserText, 0, sizeof m_szEndorserText);
        std::uint32_t rc = m_pLoader->ReadHardEndorser(m_szEndorserText);
        if (status::Code(rc) != 0) return status::Code(rc);
        // The device's text is kept terminated whatever it wrote.
        m_szEndorserText[sizeof m_szEndorserText - 1] = '\0';
        std::memset(text, 0, static_cast<std::size_t>(value));
        std::strncpy(text, m_szEndorserText, static_cast<std::size_t>(value) - 1);
      }
      return 0;
    }
    case 33: {
      if (CheckHardEndorserText(text) == 0) return seqstatus::kRefused;
      motion.Endorser.nDataSize = static_cast<std::int32_t>(std::strlen(text));
      SCN_MOTION_ENDORSER_DATA& d = motion.Endorser.EndorserData;
      std::memset(d.szText, 0, sizeof d.szText);
      std::memset(d.szText2, 0, sizeof d.szText2);
      std::strncpy(d.szText, text, sizeof d.szText - 1);
      std::strncpy(d.szText2, text, sizeof d.szText2 - 1);
      return status::Code(m_pLoader->WriteHardEndorser(text));
    }
    default:
      return seqstatus::kUnsupported;
  }
}

std::uint32_t CScanSequence::CheckHardEndorserText(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  if (m_pProfile == nullptr) return seqstatus::kMissing;
  unsigned char* accepted = nullptr;
  std::uint32_t rc = m_pProfile->GetHardEndorserAvailable(&accepted);
  if (status::Code(rc) != 0) {
    delete[] accepted;
    return status::Code(rc);
  }
  std::uint32_t answer = 1;
  for (const char* p = text; *p != '\0' && answer == 1; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    bool found = false;
    for (const unsigned char* a = accepted; a != nullptr && *a != 0; ++a) {
      if (c == *a || (*a >= 'A' && *a <= 'Z' && c == *a - 'A' + 'a')) {
        found = true;
        break;
      }
    }
    if (!found) answer = 0;
  }
  delete[] accepted;
  return answer;
}

std::uint32_t CScanSequence::Stop() {
  if (m_pStepTable == nullptr) return 0;
  const int code = m_pStepTable->GetCurrentStep();
  if (code == 0) {
    delete m_pStepTable;
    m_pStepTable = nullptr;
    if (m_pScanParam != nullptr) m_pScanParam->Motion.nStamp = 0;
    return m_pLoader != nullptr ? status::Code(m_pLoader->StopImage()) : seqstatus::kMissing;
  }
  int kind = 0;
  std::uint32_t rc = m_pStepTable->GetStepKind(code, &kind);
  delete m_pStepTable;
  m_pStepTable = nullptr;
  if (rc != 0) return rc;
  if (m_pScanParam != nullptr) m_pScanParam->Motion.nStamp = 0;
  if (m_pLoader == nullptr) return seqstatus::kMissing;
  rc = status::Code(m_pLoader->StopImage());
  if (rc != 0) return rc;
  if (kind == 3) {
    if (m_pLibrary == nullptr) return seqstatus::kMissing;
    const std::uint16_t lb = status::Code(m_pLibrary->lbUnloadImage(&m_Image));
    if (lb != 0 && lb != 0x2302) return lb;
  }
  return FreeGlobal(&m_Image.hImageData) ? 0 : seqstatus::kMissing;
}

const SCN_PALETTE* CScanSequence::StandardPalette(int composition) const {
  switch (composition) {
    case 0:
    case 1: return &m_BinaryPalette;
    case 2: return &m_GrayPalette;
    case 3:
    case 4: return &m_EightColorPalette;
    case 5: return &m_ColorPalette;
    default: return nullptr;
  }
}

std::uint32_t CScanSequence::GetPaletteData(SCN_PALETTE* out) {
  if (out == nullptr) return seqstatus::kMissing;
  const SCN_PALETTE* p = m_pKeptPalette != nullptr ? m_pKeptPalette : StandardPalette(m_Image.nImageComposition);
  if (p != nullptr)
    *out = *p;
  else
    std::memset(out, 0, sizeof *out);
  return 0;
}

std::uint32_t CScanSequence::KeepPalette() {
  const SCN_PALETTE* standard = StandardPalette(m_Image.nImageComposition);
  if (standard == nullptr) return 0;
  auto* kept = new (std::nothrow) SCN_PALETTE;
  if (kept == nullptr) return seqstatus::kNoMemory;
  *kept = m_Image.Palette.dwCount != 0 ? m_Image.Palette : *standard;
  delete m_pKeptPalette;
  m_pKeptPalette = kept;
  return 0;
}

namespace {
void SetEntry(SCN_PALETTE& p, int i, int r, int g, int b) {
  p.Entry[i].index = static_cast<std::uint8_t>(i);
  p.Entry[i].red = static_cast<std::uint8_t>(r);
  p.Entry[i].green = static_cast<std::uint8_t>(g);
  p.Entry[i].blue = static_cast<std::uint8_t>(b);
}
}  // namespace

void CScanSequence::MakeBinaryPalette() {
  m_BinaryPalette = SCN_PALETTE{};
  m_BinaryPalette.dwCount = 2;
  SetEntry(m_BinaryPalette, 0, 0, 0, 0);
  SetEntry(m_BinaryPalette, 1, 255, 255, 255);
}
void CScanSequence::MakeGrayPalette() {
  m_GrayPalette = SCN_PALETTE{};
  m_GrayPalette.dwCount = 256;
  m_GrayPalette.dwKind = SCN_PALETTE_KIND_GREY256;
  for (int i = 0; i < 256; ++i) SetEntry(m_GrayPalette, i, i, i, i);
}
void CScanSequence::MakeEightColorPalette() {
  m_EightColorPalette = SCN_PALETTE{};
  m_EightColorPalette.dwCount = 8;
  for (int i = 0; i < 8; ++i)
    SetEntry(m_EightColorPalette, i, (i & 4) ? 255 : 0, (i & 2) ? 255 : 0, (i & 1) ? 255 : 0);
}
void CScanSequence::MakeColorPalette() {
  m_ColorPalette = SCN_PALETTE{};
  m_ColorPalette.dwCount = 256;
  for (int i = 0; i < 256; ++i) SetEntry(m_ColorPalette, i, i, i < 128 ? 2 * i : 0, 255 - i);
  SetEntry(m_ColorPalette, 0, 0, 0, 0);
  SetEntry(m_ColorPalette, 255, 255, 255, 255);
}

std::uint32_t CScanSequence::UnlockGlobal(HGLOBAL* handle) { return jobmem::UnlockGlobal(handle); }

bool CScanSequence::FreeGlobal(HGLOBAL* handle) { return jobmem::FreeGlobal(handle); }

std::uint32_t CScanSequence::FillGlobal(HGLOBAL handle, std::uint8_t byte, std::uint32_t offset, std::uint32_t bytes) {
  if (handle == 0) return seqstatus::kMissing;
  auto* p = static_cast<std::uint8_t*>(GlobalLock(handle));
  if (p == nullptr) return seqstatus::kMissing;
  const SIZE_T size = GlobalSize(handle);
  // Never beyond the block, whatever the caller asked.
  if (offset < size) std::memset(p + offset, byte, std::min<SIZE_T>(bytes, size - offset));
  GlobalUnlock(handle);
  return 0;
}
