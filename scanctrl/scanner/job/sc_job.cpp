#include "sc_job.h"

#include "global_block.h"
#include "scan_sequence0.h"
#include "scan_sequence1.h"
#include "scan_sequence11.h"
#include "scan_sequence12.h"
#include "scan_sequence2.h"
#include "scan_sequence3.h"
#include "scan_sequence31.h"

#include <status_words.h>
#include <win32/library.h>
#include <win32.h>
#include <win32/memory.h>
#include <win32/profile.h>

#include <new>

namespace {

constexpr std::uint32_t kMissing = 0x1000;
constexpr std::uint32_t kUnsupported = 0x1010;

std::uint32_t low(std::uint32_t word) { return status::Code(word); }

// The device sends lines as wide as the window it was given, while the page
// record holds a binary line in whole bytes (a window of 2,550 binary pixels
// gives a page of 2,544). The window sent takes the page's width, so that the
// lines read are the lines the page counts; the mode file keeps its width.
void FitWindowToPage(SCN_WINDOW_IMAGE* window, const LIB_IMAGE& page) {
  if (page.nPixelsPerLine > 0 && page.nPixelsPerLine < window->lWidth) window->lWidth = page.nPixelsPerLine;
}

}  // namespace

std::uint32_t CScanSequenceFactory::SetContext(CIFLoader* loader, CLBLoader* library, CPFCControl* profile) {
  if (loader == nullptr || library == nullptr || profile == nullptr) return kMissing;
  m_pLoader = loader;
  m_pLibrary = library;
  m_pProfile = profile;
  return 0;
}

std::uint32_t CScanSequenceFactory::FeedCode(const SCN_PARAM* scan, int* code) {
  if (scan == nullptr || code == nullptr) return kMissing;
  const SCN_ADF_MOTION& adf = scan->AdfMotion;
  int base = 0;
  bool adds = true;
  switch (adf.nADFControl) {
    case 0: base = 0; adds = false; break;
    case 1: base = adf.nSide == 0 ? 1 : 2; break;
    case 2: base = adf.nSide == 0 ? 1 : 3; break;
    case 3: base = 41; adds = false; break;
    case 4: base = (adf.nSide == 0 || adf.nSide == 3) ? 1 : 4; break;
    default: return kUnsupported;
  }
  if (adds) {
    if (adf.nDFType != 0) base += 20;
    if (adf.nDetectType != 0) base += 10;
  }
  *code = base;
  return 0;
}

// The feed codes 0, 1, 2, 3, 11, 12, 14, 31 and 34 have sequence classes;
// of these the flatbed (0), the plain feeder (1), the page-file duplex
// feeders (2, 12), the size-detecting feeder (11, 14) and the
// paper-positioning feeder (31, 34) are built into this controller so far,
// and every other code is refused.
CScanSequence* CScanSequenceFactory::MakeSequence(int code) {
  switch (code) {
    case 0: return new (std::nothrow) CScanSequence0;
    case 1: return new (std::nothrow) CScanSequence1;
    case 2: return new (std::nothrow) CScanSequence2;
    case 3: return new (std::nothrow) CScanSequence3;
    case 11: return new (std::nothrow) CScanSequence11;
    case 12: return new (std::nothrow) CScanSequence12;
    case 14: return new (std::nothrow) CScanSequence14;
    case 31: return new (std::nothrow) CScanSequence31;
    case 34: return new (std::nothrow) CScanSequence34;
    default: return nullptr;
  }
}

std::uint32_t CScanSequenceFactory::Create(CScanSequence** sequence, SCN_PARAM* scan, LIB_PARAM* process) {
  if (sequence == nullptr || scan == nullptr || process == nullptr) return kMissing;
  int code = 0;
  std::uint32_t rc = FeedCode(scan, &code);
  if (rc != 0) return rc;
  DeleteSequence(sequence);
  CScanSequence* made = m_fnMakeForTest ? m_fnMakeForTest(code) : MakeSequence(code);
  if (made == nullptr) return kUnsupported;
  *sequence = made;
  rc = made->Init(m_pLoader, m_pLibrary, m_pProfile, scan, process);
  if (rc != 0) DeleteSequence(sequence);
  return rc;
}

void CScanSequenceFactory::DeleteSequence(CScanSequence** sequence) {
  if (sequence == nullptr || *sequence == nullptr) return;
  delete *sequence;
  *sequence = nullptr;
}

std::uint32_t CSCJob::Start(const SCN_INFO* entry, CIFLoader* loader, CPFCControl* profile, int bitOrder) {
  if (entry == nullptr || loader == nullptr || profile == nullptr) return kMissing;
  m_pLoader = loader;
  std::uint32_t rc = loader->ReserveUnit(entry->nBrowsID);
  if (low(rc) != 0) {
    // Nothing was reserved: End must not release a unit this job never held.
    m_pLoader = nullptr;
    return low(rc);
  }
  {
    // The job's parameters come from one state of the profiles; the keys are
    // many, and each file is looked at on disk once for all of them.
    const w32::ProfileReadScope oneState;
    rc = profile->MakeScanParam(&m_ScanParam, &m_PageMotion);
    if (low(rc) != 0) return low(rc);
    rc = profile->MakeProcessParam(&m_ProcessParam);
    if (low(rc) != 0) return low(rc);
  }
  FitWindowToPage(&m_ScanParam.Window.Image, m_ProcessParam.Image);
  m_ScanParam.Window.Image.bOnBitOrder = bitOrder;
  m_ProcessParam.Image.bPolarity = bitOrder;
  m_nPage = 1;
  m_nSide = 0;
  rc = m_Library.Load();
  if (low(rc) != 0) return low(rc);
  rc = m_Factory.SetContext(loader, &m_Library, profile);
  if (rc != 0) return rc;
  return m_Factory.Create(&m_pSequence, &m_ScanParam, &m_ProcessParam);
}

void CSCJob::ReconcileBitOrder() {
  SCN_WINDOW_IMAGE& w = m_ScanParam.Window.Image;
  if (w.bInvers == 0 && w.bOnBitOrder == 0) {
    w.bOnBitOrder = 1;
    m_ProcessParam.Image.bPolarity = 1;
  } else if (w.bInvers != 0 && w.bOnBitOrder == 1) {
    w.bOnBitOrder = 0;
    m_ProcessParam.Image.bPolarity = 0;
  }
}

std::uint32_t CSCJob::Checked(std::uint32_t answer, bool minusOneIsProgress) {
  const auto a = static_cast<std::int32_t>(answer);
  if (a == 0 || a == -2 || a == -3 || a == -4 || (minusOneIsProgress && a == -1)) return answer;
  // A delivery refused while a table of another kind is open leaves that
  // table alone, so the open operation can go on.
  if (answer == seqstatus::kTableRunning) return answer;
  m_pSequence->Stop();
  return answer;
}

std::uint32_t CSCJob::GetImageSize(SCN_PAPER_SIZE* size, int* progress) {
  if (m_pSequence == nullptr) return kMissing;
  ReconcileBitOrder();
  return Checked(m_pSequence->GetImageSize(size, progress, &m_nPage, &m_nSide), false);
}

std::uint32_t CSCJob::DetectDocumentSize(SCN_PAPER_SIZE* size, int* progress) {
  if (m_pSequence == nullptr) return kMissing;
  return Checked(m_pSequence->DetectDocumentSize(size, progress, &m_nPage, &m_nSide), false);
}

std::uint32_t CSCJob::GetImageDIB(std::uint32_t block, HGLOBAL* dib, int* progress) {
  if (m_pSequence == nullptr) return kMissing;
  return Checked(m_pSequence->GetImageDIB(block, dib, progress, &m_nPage, &m_nSide), false);
}

std::uint32_t CSCJob::GetImageMemory(void* buffer, std::uint32_t size, int compression, std::uint32_t* written,
                                     int* progress) {
  if (m_pSequence == nullptr) return kMissing;
  return Checked(m_pSequence->GetImageMemory(buffer, size, compression, written, progress, &m_nPage, &m_nSide),
                 true);
}

std::uint32_t CSCJob::GetImageFile(char* path, int fileType, std::uint32_t block, int* progress) {
  if (m_pSequence == nullptr) return kMissing;
  return Checked(m_pSequence->GetImageFile(path, fileType, block, progress, &m_nPage, &m_nSide), false);
}

std::uint32_t CSCJob::GetImagePreview(std::uint32_t block, HGLOBAL* dib, int* progress) {
  if (m_pSequence == nullptr) return kMissing;
  ReconcileBitOrder();
  m_nPage = 1;
  m_nSide = 0;
  return Checked(m_pSequence->GetImagePreview(block, dib, progress, &m_nPage, &m_nSide), false);
}

std::uint32_t CSCJob::OperateScanner(int operation, int value, char* text) {
  if (m_pSequence == nullptr) return kMissing;
  return m_pSequence->OperateScanner(operation, value, text);
}

std::uint32_t CSCJob::StopImageTransfer() {
  if (m_pSequence == nullptr) return kMissing;
  const std::uint32_t rc = m_pSequence->Stop();
  for (LIB_MOTION* m : {&m_ProcessParam.Front.Motion, &m_ProcessParam.Back.Motion}) {
    m->bCompress = 0;
    m->bDIB = 0;
    m->bSave = 0;
    m->nCompression = 0;
  }
  return rc;
}

std::uint32_t CSCJob::GetPaletteData(SCN_PALETTE* out) {
  if (m_pSequence == nullptr) return kMissing;
  return m_pSequence->GetPaletteData(out);
}

void CSCJob::End() {
  {
    // Kept mapped for the controller's next job (win32/library.h).
    const w32::KeepFreedLibraries keep;
    m_Library.Discard();
  }
  if (m_pSequence != nullptr) {
    m_pSequence->EndSequence();
    CScanSequenceFactory::DeleteSequence(&m_pSequence);
  }
  HGLOBAL image = static_cast<HGLOBAL>(m_ProcessParam.Image.hImageData);
  FreeGlobal(&image);
  m_ProcessParam.Image.hImageData = 0;
  if (m_pLoader != nullptr) {
    m_pLoader->ReleaseUnit();
    m_pLoader = nullptr;
  }
}

std::uint32_t CSCJob::UnlockGlobal(HGLOBAL* handle) { return jobmem::UnlockGlobal(handle); }

bool CSCJob::FreeGlobal(HGLOBAL* handle) { return jobmem::FreeGlobal(handle); }
