#include "scan_sequence0.h"

#include "step_tables0.h"

#include <sc_control.h>
#include <status_words.h>

#include <cstring>
#include <new>

namespace {
constexpr std::uint32_t kScanBlock = 0x7FFF;
constexpr std::uint32_t kNoKind = 0x2109;

bool CallsAgain(std::int32_t answer, int kind) {
  return answer == -2 || answer == -3 || answer == -4 || (kind == 4 && answer == -1);
}
}  // namespace

CScanSequence0::CScanSequence0() { std::memset(&m_AdfSent, 0xFF, sizeof m_AdfSent); }

CScanSequence0::~CScanSequence0() = default;

std::uint32_t CScanSequence0::GetImageSize(SCN_PAPER_SIZE* size, int* progress, int* page, int* side) {
  if (size == nullptr || progress == nullptr || page == nullptr || side == nullptr) return seqstatus::kMissing;
  Delivery d;
  d.block = kScanBlock;
  d.size = size;
  return RunImageOperation(0, d, progress, page, side);
}

std::uint32_t CScanSequence0::GetImagePreview(std::uint32_t block, HGLOBAL* dib, int* progress, int* page,
                                              int* side) {
  if (dib == nullptr || progress == nullptr || page == nullptr || side == nullptr) return seqstatus::kMissing;
  Delivery d;
  d.block = block;
  d.dib = dib;
  return RunImageOperation(1, d, progress, page, side);
}

std::uint32_t CScanSequence0::GetImageDIB(std::uint32_t block, HGLOBAL* dib, int* progress, int* page, int* side) {
  if (dib == nullptr || progress == nullptr || page == nullptr || side == nullptr) return seqstatus::kMissing;
  Delivery d;
  d.block = block;
  d.dib = dib;
  return RunImageOperation(2, d, progress, page, side);
}

std::uint32_t CScanSequence0::GetImageFile(char* path, int fileType, std::uint32_t block, int* progress, int* page,
                                           int* side) {
  if (path == nullptr || progress == nullptr || page == nullptr || side == nullptr) return seqstatus::kMissing;
  Delivery d;
  d.block = block;
  d.path = path;
  d.fileType = fileType;
  return RunImageOperation(3, d, progress, page, side);
}

std::uint32_t CScanSequence0::GetImageMemory(void* buffer, std::uint32_t size, int compression,
                                             std::uint32_t* written, int* progress, int* page, int* side) {
  if (buffer == nullptr || written == nullptr || progress == nullptr || page == nullptr || side == nullptr)
    return seqstatus::kMissing;
  Delivery d;
  d.block = size;
  d.buffer = buffer;
  d.compression = compression;
  d.written = written;
  return RunImageOperation(4, d, progress, page, side);
}

std::uint32_t CScanSequence0::RunImageOperation(int kind, const Delivery& d, int* progress, int* page, int* side) {
  // An open table goes on only with calls of the kind that opened it: any
  // other delivery would hand the table its own block size and answer
  // record, and the table's later steps would write them into the earlier
  // caller's buffer. Such a call is refused and changes nothing.
  if (m_pStepTable != nullptr && m_nOperationKind != kind) return seqstatus::kTableRunning;
  m_dwBlockSize = d.block;
  switch (kind) {
    case 0: m_pSizeAnswer = d.size; break;
    case 1:
    case 2: m_pDIBAnswer = d.dib; break;
    case 3:
      m_strFilePath = d.path;
      m_nFileType = d.fileType;
      break;
    case 4:
      m_pMemoryBuffer = d.buffer;
      m_nCompression = d.compression;
      m_pWritten = d.written;
      *d.written = 0;
      break;
    default: break;
  }
  m_nPage = *page;
  m_nSide = *side;
  if (m_pScanParam == nullptr || m_pProcessParam == nullptr) return seqstatus::kMissing;
  if (m_pStepTable == nullptr) {
    if (kind == 1) {
      if (m_pProfile == nullptr) return seqstatus::kMissing;
      const std::uint32_t rc = m_pProfile->MakePreviewParam(m_pScanParam, m_pProcessParam);
      if (status::Code(rc) != 0) return rc;
    }
    const std::uint32_t rc = BuildStepTable(kind, m_pScanParam->Window.Image.nDetectMode, m_nPage, m_nSide);
    if (rc != 0) return rc;
    m_nOperationKind = kind;
  }
  int code = 0;
  if (std::uint32_t rc = m_pStepTable->NextStep(&code)) return rc;
  const int result = RunStep(code, progress);
  m_pStepTable->SetState(code, result);
  if (result == -1) return ScProcessState().lastError.TakeAndClear();
  int answer = 0;
  std::uint32_t rc = m_pStepTable->Transition(code, result, &answer);
  if (rc != 0) answer = static_cast<int>(rc);
  if (!CallsAgain(answer, m_nOperationKind)) {
    const int created = m_nOperationKind;
    delete m_pStepTable;
    m_pStepTable = nullptr;
    m_nOperationKind = -1;
    if (created >= 1) EndImage(created, page, side);
  }
  return static_cast<std::uint32_t>(answer);
}

std::uint32_t CScanSequence0::BuildStepTable(int kind, int detectMode, int, int side) {
  return BuildOperationTable(kind, detectMode, side, 1, [] { return NewTable<CStepTableScan0>(); }, true);
}

std::uint32_t CScanSequence0::BuildOperationTable(int kind, int detectMode, int side, int tablePage,
                                                  CStepTable* (*newScanTable)(), bool clearImprinter,
                                                  int tableSide) {
  if (m_pLibrary == nullptr || m_pScanParam == nullptr) return seqstatus::kMissing;
  if (m_nDetectModeLatch == -1) m_nDetectModeLatch = detectMode;
  auto* record = new (std::nothrow) LIB_SIDE_PARAM;
  if (record == nullptr) return seqstatus::kNoMemory;
  std::memset(record, 0, sizeof *record);
  CStepTable* table = nullptr;
  switch (kind) {
    case 0:
      if (std::uint32_t rc = GetSideMotion(side, record)) {
        delete record;
        return rc;
      }
      if (clearImprinter) {
        SCN_MOTION& motion = m_pScanParam->Motion;
        motion.nStamp = 0;
        motion.Endorser.bCounter = 0;
        motion.Endorser.EndorserData.nCounterError = 1;
      }
      table = newScanTable();
      break;
    case 1:
      record->Motion.bDIB = 1;
      table = newScanTable();
      break;
    case 2:
      record->Motion.bDIB = 1;
      table = NewTable<CStepTableDelivery>();
      break;
    case 3:
      record->Motion.bSave = 1;
      table = NewTable<CStepTableDelivery>();
      break;
    case 4:
      if (m_nCompression != 0) {
        record->Motion.bCompress = 1;
        record->Motion.nCompression = m_nCompression;
      }
      table = NewTable<CStepTableDelivery>();
      break;
    default:
      delete record;
      return kNoKind;
  }
  if (table == nullptr) {
    delete record;
    return seqstatus::kNoMemory;
  }
  const std::uint32_t rc = table->Build(m_pLibrary, &record->Motion, kind, m_nDetectModeLatch, tablePage, tableSide);
  delete record;
  if (rc != 0) {
    delete table;
    return rc;
  }
  delete m_pStepTable;
  m_pStepTable = table;
  return 0;
}

std::uint32_t CScanSequence0::GetSideMotion(int side, LIB_SIDE_PARAM* out) {
  if (out == nullptr || m_pProcessParam == nullptr) return seqstatus::kMissing;
  *out = side == 0 ? m_pProcessParam->Front : m_pProcessParam->Back;
  return 0;
}

std::uint32_t CScanSequence0::CopySwappedSideMotion(int side, LIB_SIDE_PARAM* out) {
  if (out == nullptr || m_pProcessParam == nullptr || m_pScanParam == nullptr) return seqstatus::kMissing;
  const int nSide = m_pScanParam->AdfMotion.nSide;
  if (nSide == 3 || nSide == 4) side = side == 0 ? 1 : 0;
  *out = side == 0 ? m_pProcessParam->Front : m_pProcessParam->Back;
  return 0;
}

void CScanSequence0::EndImage(int kind, int* page, int* side) {
  if (kind == 0 || page == nullptr || side == nullptr) return;
  *page = 1;
  *side = 0;
}

std::uint32_t CScanSequence0::GetCounterSteps(int, int, int* steps) {
  if (steps == nullptr) return seqstatus::kMissing;
  *steps = 0;
  return 0;
}

std::uint32_t CScanSequence0::SendFeederSettings() {
  SCN_ADF_MOTION& adf = m_pScanParam->AdfMotion;
  if (std::memcmp(&adf, &m_AdfSent, sizeof adf) == 0) return 0;
  adf.bEnable = 0;
  adf.nPreFeed = 0;
  adf.nFeedMode = 0;
  const std::uint32_t rc = m_pLoader->SetADFMode(&adf);
  if (status::Code(rc) != 0) return rc;
  m_AdfSent = adf;
  return 0;
}

std::uint32_t CScanSequence0::LeaveWaitMode() {
  SCN_ADF_MOTION& adf = m_pScanParam->AdfMotion;
  if (adf.nWaitMode != 1) return 0;
  adf.nWaitMode = 0;
  m_AdfSent.nWaitMode = 0;
  return m_pLoader->ScanWaitMode(0);
}

int CScanSequence0::RunStep(int code, int* progress) {
  if (m_pLoader == nullptr || m_pLibrary == nullptr || m_pScanParam == nullptr || m_pProcessParam == nullptr ||
      m_pStepTable == nullptr)
    return Fail(seqstatus::kMissing);
  int value = -1;
  m_pStepTable->GetStepValue(code, &value);
  std::uint32_t done = 0, total = 0;
  int result = 0;
  bool direct = false;
  std::uint32_t rc = 0;
  switch (code) {
    case 0x002:
    case 0x008: rc = SendFeederSettings(); break;
    case 0x003: rc = m_pLoader->SetParam(m_pScanParam); break;
    case 0x004: rc = SetWindow(1); break;
    case 0x005:
    case 0x006: rc = 0; break;
    case 0x101:
    case 0x10C:
      direct = true;
      result = code == 0x101 ? DetectWidth() : DetectDocumentWidth();
      if (result == 0) result = DetectLength();
      break;
    case 0x102: rc = SetPaperWindow(); break;
    case 0x109:
    case 0x10A: rc = SetMaxWindow(); break;
    case 0x1FF: rc = LeaveWaitMode(); break;
    case 0x201: rc = PrepareImageBuffer(); break;
    case 0x202:
    case 0x203:
      direct = true;
      result = ReadImageBlock(&m_Image, &m_dwReceived, &total, &done);
      break;
    case 0x207: rc = PadImageData(&m_Image, &m_dwReceived); break;
    case 0x209: rc = SetLinesFromData(&m_Image, m_dwReceived); break;
    case 0x301: {
      // A composition without a standard palette (24-bit colour) hands over
      // an empty one: the library refuses no palette at all, and the page
      // must reach the steps that answer for its composition.
      const SCN_PALETTE* standard = StandardPalette(m_pProcessParam->Image.nImageComposition);
      SCN_PALETTE palette{};
      if (standard != nullptr) palette = *standard;
      rc = m_pLibrary->lbLoadImage(&m_Image, 0, &palette);
      break;
    }
    case 0x302: rc = m_pLibrary->lbDoRotate(value); break;
    case 0x303: rc = m_pLibrary->lbDoSkew(); break;
    case 0x304: rc = DoSoftwareEndorser(); break;
    case 0x305: rc = m_pLibrary->lbDoChangeColorDepth(value); break;
    case 0x306: rc = m_pLibrary->lbDoCompress(m_nCompression); break;
    case 0x307: rc = m_pLibrary->lbChangeFormat(1); break;
    case 0x308: {
      std::string path = m_strFilePath;
      rc = m_pLibrary->lbSaveImageFile(m_nFileType, path.data());
      break;
    }
    case 0x309: rc = m_pLibrary->lbUnloadImage(&m_Image); break;
    case 0x401: rc = KeepPalette(); break;
    case 0x402: rc = HandOverDIB(); break;
    case 0x403: rc = FinishFileTransfer(); break;
    case 0x404: {
      direct = true;
      total = m_Image.dwDataSize;
      const int a = CopyOutBlock();
      done = m_dwCopied;
      if (a == -1)
        result = 2;
      else if (a == 0)
        result = 3;
      else
        result = Fail(static_cast<std::uint32_t>(a));
      break;
    }
    case 0x406: rc = MakeSizeAnswer(&m_Image, m_pSizeAnswer); break;
    case 0x407: rc = PadLinesTo4Bytes(&m_Image); break;
    default: rc = seqstatus::kUnsupported; break;
  }
  if (!direct) result = status::Code(rc) == 0 ? 0 : Fail(rc);
  if (progress != nullptr) *progress = m_pStepTable->Progress(code, result, done, total);
  return result;
}

std::uint32_t CScanSequence0::DetectDocumentSize(SCN_PAPER_SIZE* size, int* progress, int*, int*) {
  if (const std::uint32_t warning = ScProcessState().pendingWarning.TakeAndClear()) return warning;
  if (m_pScanParam == nullptr) return seqstatus::kMissing;
  if (m_pScanParam->Window.Image.nDetectMode == 0) return seqstatus::kUnsupported;
  if (size == nullptr) return seqstatus::kMissing;
  if (progress != nullptr) *progress = 0;
  m_DetectedSize = SCN_PAPER_SIZE{};
  const std::uint32_t rc = GetPaperSize(size);
  if (status::Code(rc) != 0) return status::Code(rc);
  m_DetectedSize = *size;
  if (progress != nullptr) *progress = 1000;
  return 0;
}
