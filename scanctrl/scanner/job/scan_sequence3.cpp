/*
 * Runs a two-sided feeder job in which the scan window is limited by the back side's frame memory
 * and the device reports where each page ends. BuildStepTable latches the table kind, and
 * SetMaxWindow and GetPaperSize hand over to CScanSequence1 while that latch says preview.
 * DetectPaperSize measures a page and, in detection mode 1, leaves the longest length in
 * m_nLongestLength, which step 0x103 later writes into the window and image records. RunStep
 * handles four step codes itself and passes the others to the base class. The window, paper size
 * and step 0x10B paths all take their limit from GetFrameLineLimit.
 */
#include "scan_sequence3.h"

#include "scan_sequence31.h"
#include "step_tables1.h"

#include <image_calc.h>
#include <sc_control.h>
#include <status_words.h>

#include <algorithm>
#include <cstring>

namespace {
// GetFrameLineLimit returns this when a line works out at zero bytes, and the next code when the
// memory cannot hold even one line.
constexpr std::uint32_t kNoLineBytes = 0x210A;
constexpr std::uint32_t kNoLineFits = 0x210B;
constexpr std::int32_t kPreview = 1;
}  // namespace

CScanSequence3::CScanSequence3() = default;

CScanSequence3::~CScanSequence3() = default;

// The latch and the longest length are cleared even when the base Init fails, so no value from an
// earlier job survives.
std::uint32_t CScanSequence3::Init(CIFLoader* loader, CLBLoader* library, CPFCControl* profile, SCN_PARAM* scan,
                                   LIB_PARAM* process) {
  const std::uint32_t rc = CScanSequence1::Init(loader, library, profile, scan, process);
  m_nKindLatch = 0;
  m_nLongestLength = 0;
  return rc;
}

std::uint32_t CScanSequence3::MaxWindow(SCN_MAXWINDOW_SIZE* max) {
  if (m_pProfile == nullptr || m_pScanParam == nullptr) return seqstatus::kMissing;
  return m_pProfile->GetWindowInfo(m_pScanParam->AdfMotion.nADFControl, m_pScanParam->Window.Image.nImageComposition,
                                   max);
}

// The limit is preset to maxLength because GetFrameLineLimit succeeds without writing it when
// there is no frame memory. With maxLength 10000, a memory for 7000 lines gives 7000, one for
// 12000 gives 10000, and none gives 10000. On failure *length is left alone.
std::uint32_t CScanSequence3::LimitedLength(std::uint32_t width, std::uint32_t maxLength, std::uint32_t* length) {
  std::uint32_t lines = maxLength;
  const std::uint32_t rc = GetFrameLineLimit(width, &lines);
  if (status::Code(rc) != 0) return rc;
  // A frame memory that holds more than the feeder's longest window still
  // opens no window beyond it: the device refuses such a window.
  *length = std::min(lines, maxLength);
  return 0;
}

// The caller must have checked m_pProcessParam and m_pScanParam. With a zero line boundary or bit
// depth only nLines changes, since the width rounding below divides by both.
void CScanSequence3::FitImageToWindow(std::int32_t lines) {
  LIB_IMAGE& job = m_pProcessParam->Image;
  const SCN_WINDOW_IMAGE& w = m_pScanParam->Window.Image;
  job.nLines = lines;
  const std::int32_t B = job.nLineBoundary, b = job.nBitsPerPixel;
  if (B == 0 || b == 0) return;
  CImageCalc calc;
  // Rounds the width down to whole boundary units: 1003 pixels at 8 bits with a 32-bit boundary
  // are 8024 bits, cut to 8000, giving 1000 pixels. The sizes below are computed from this rounded
  // width, so it must be set first.
  job.nPixelsPerLine = ((w.lWidth * b) / B * B) / b;
  job.dwDataSize = calc.BytesPerImage(job.nPixelsPerLine, job.nLines, b, B, 1);
  job.nBytesPerLine = static_cast<std::int32_t>(calc.BytesPerLine(job.nPixelsPerLine, b, B, 1));
}

// Divides the back side's memory by the bytes of one line, dropping any partial line: 1,000,000
// over 300 gives 3333 lines. One-bit images use nBackBin, every other depth nBackGray. Callers
// must preset *lines, because a memory of zero returns success without touching it.
std::uint32_t CScanSequence3::GetFrameLineLimit(std::uint32_t width, std::uint32_t* lines) {
  if (lines == nullptr || m_pProfile == nullptr || m_pProcessParam == nullptr) return seqstatus::kMissing;
  SCN_FRAMEMEMORY_INFO info{};
  const std::uint32_t rc = m_pProfile->GetFrameMemoryInfo(&info);
  if (status::Code(rc) != 0) return rc;
  const LIB_IMAGE& job = m_pProcessParam->Image;
  const std::int32_t memory = job.nBitsPerPixel == 1 ? info.nBackBin : info.nBackGray;
  if (memory == 0) return 0;  // no limit
  CImageCalc calc;
  const std::uint32_t lineBytes =
      calc.BytesPerLine(static_cast<std::int32_t>(std::min<std::uint32_t>(width, 0x7FFFFFFF)), job.nBitsPerPixel,
                        job.nLineBoundary, 0);
  if (lineBytes == 0) return kNoLineBytes;
  // A negative memory in a damaged profile holds no line.
  const std::uint32_t fit = memory < 0 ? 0 : static_cast<std::uint32_t>(memory) / lineBytes;
  if (fit == 0) return kNoLineFits;
  *lines = fit;
  return 0;
}

// The argument is ignored; what goes out is whatever the scan record holds at the time of the
// call, so its fields must be set beforehand.
std::uint32_t CScanSequence3::SetWindow(int) {
  if (m_pLoader == nullptr || m_pScanParam == nullptr) return seqstatus::kMissing;
  return m_pLoader->SetWindow(2, m_pScanParam);
}

std::uint32_t CScanSequence3::SetWindowOne(int) {
  if (m_pLoader == nullptr || m_pScanParam == nullptr) return seqstatus::kMissing;
  return m_pLoader->SetWindow(1, m_pScanParam);
}

std::uint32_t CScanSequence3::SetFullWindowOne() {
  SCN_MAXWINDOW_SIZE max{};
  const std::uint32_t rc = LoadMaxWindow(&max);
  if (status::Code(rc) != 0) return rc;
  return SetWindowOne(0);
}

std::uint32_t CScanSequence3::SetMaxWindow() {
  if (m_nKindLatch == kPreview) return CScanSequence1::SetMaxWindow();
  SCN_MAXWINDOW_SIZE max{};
  std::uint32_t rc = LoadMaxWindow(&max);
  if (status::Code(rc) != 0) return rc;
  std::uint32_t length = 0;
  rc = LimitedLength(max.dwMaxWidth, max.dwMaxLength, &length);
  if (status::Code(rc) != 0) return rc;
  // Must follow LoadMaxWindow and precede SetWindow, so that the limited length is the one sent.
  // If working out the limit fails, no window is sent.
  m_pScanParam->Window.Image.lLength = static_cast<std::int32_t>(length);
  return SetWindow(0);
}

std::uint32_t CScanSequence3::GetPaperSize(SCN_PAPER_SIZE* size) {
  if (m_nKindLatch == kPreview) return CScanSequence1::GetPaperSize(size);
  if (size == nullptr || m_pLoader == nullptr) return seqstatus::kMissing;
  SCN_MAXWINDOW_SIZE max{};
  std::uint32_t rc = MaxWindow(&max);
  if (status::Code(rc) != 0) return rc;
  std::memset(size, 0, sizeof *size);
  // The record goes to the loader preset with the maximum window's width and length, every other
  // field being zero.
  size->Width.Whole = static_cast<std::int32_t>(max.dwMaxWidth);
  size->Length.Whole = static_cast<std::int32_t>(max.dwMaxLength);
  rc = m_pLoader->GetPaperSize(size);
  if (status::Code(rc) != 0) return rc;
  // The length is cut to what the frame memory holds at the record's width;
  // without a frame memory it stays as the device answered it.
  std::uint32_t lines = static_cast<std::uint32_t>(std::max(size->Length.Whole, 0));
  rc = GetFrameLineLimit(static_cast<std::uint32_t>(std::max(size->Width.Whole, 0)), &lines);
  if (status::Code(rc) != 0) return rc;
  // Compared in 64 bits so that a negative length is not taken for a huge unsigned one: a length
  // of -1 stays -1. The length can only be shortened here, never raised.
  if (static_cast<std::int64_t>(lines) < size->Length.Whole) size->Length.Whole = static_cast<std::int32_t>(lines);
  return 0;
}

// In detection mode 1 a front of 4200 lines followed by a back of 4300 leaves 4300, while a back
// of 4100 leaves 4200. Each call for side 0 starts the value afresh, even if the new length is
// shorter.
std::uint32_t CScanSequence3::ApplyMeasuredSize() {
  if (m_pScanParam == nullptr || m_pProcessParam == nullptr) return seqstatus::kMissing;
  SCN_PAPER_SIZE size{};
  const std::uint32_t rc = GetPaperSize(&size);
  if (status::Code(rc) != 0) return rc;
  if (m_nDetectModeLatch == 1) {
    // The first sheet's front sets the longest length, its back may raise it.
    if (m_nSide == 0 || size.Length.Whole > m_nLongestLength) m_nLongestLength = size.Length.Whole;
  }
  return ApplySizeRecord(size);
}

// A nonzero result of DetectLength is returned unchanged, so the size is measured only once that
// step has finished with 0. The geometry is copied last, after the size record has been applied.
int CScanSequence3::DetectPaperSize() {
  if (const int rc = DetectLength()) return rc;
  if (const std::uint32_t rc = ApplyMeasuredSize(); status::Code(rc) != 0) return Fail(rc);
  CopyImageGeometry();
  return 0;
}

std::uint32_t CScanSequence3::GetCounterSteps(int page, int side, int* steps) {
  return twosided::CounterSteps(page, side, steps);
}

// A kind outside 0 to 4 leaves the latch as it was. The latch is set before the table is built, so
// it changes even if building fails.
std::uint32_t CScanSequence3::BuildStepTable(int kind, int detectMode, int page, int side) {
  if (kind >= 0 && kind <= 4) m_nKindLatch = kind;
  return BuildFeederTable<CStepTableScan1>(kind, detectMode, page, side, side);
}

// Returns 3 when the page is finished, 2 when more data is to come and 1 when the device is
// pending; other outcomes go through Fail. A nonzero result from ReadBlockIntoPage is passed on
// before the device status is looked at.
int CScanSequence3::ReadLimitedBlock(LIB_IMAGE* image, std::uint32_t* received, std::uint32_t, std::uint32_t* total,
                                     std::uint32_t* done) {
  std::uint16_t device = 0;
  const int read = ReadBlockIntoPage(image, received, total, done, &device);
  if (read != 0) return read;
  // Only the device's end of the page ends it: a short block (0x8005) is
  // part of the page, and a window filled without the end is a failure.
  if (device == status::kEndOfPage) {
    *done = *total = image->dwDataSize;
    m_nPlaneMode = -1;
    return 3;
  }
  if (device == 0 || device == status::kEndOfData) {
    *total = image->dwDataSize;
    *done = *received;
    // With a data size of 1,000,000, 400,000 bytes received returns 2 and the step continues;
    // reaching 1,000,000 here fails.
    if (*received < image->dwDataSize) return 2;
    m_nPlaneMode = -1;
    return Fail(seqstatus::kReadFailed);
  }
  if (device == status::kPending) return 1;
  return Fail(device);
}

// Progress is worked out for failed steps too, and the done and total counts stay zero except for
// the read step 0x203.
int CScanSequence3::RunStep(int code, int* progress) {
  switch (code) {
    case 0x103:
    case 0x10A:
    case 0x10B:
    case 0x203: break;
    default: return CScanSequence1::RunStep(code, progress);
  }
  if (m_pLoader == nullptr || m_pLibrary == nullptr || m_pScanParam == nullptr || m_pProcessParam == nullptr ||
      m_pStepTable == nullptr)
    return Fail(seqstatus::kMissing);
  SCN_WINDOW_IMAGE& w = m_pScanParam->Window.Image;
  LIB_IMAGE& job = m_pProcessParam->Image;
  std::uint32_t done = 0, total = 0, rc = 0;
  int result = 0;
  bool direct = false;
  switch (code) {
    case 0x103:
      // The following sheets are read with the first sheet's longest length.
      w.lLength = m_nLongestLength;
      job.nLines = m_nLongestLength;
      // Only the length changes, so the bytes per line already set are reused: 320 bytes by 4300
      // lines gives 1,376,000. Negative values count as zero, which keeps the unsigned product
      // from wrapping to a huge size.
      job.dwDataSize = static_cast<std::uint32_t>(std::max(job.nBytesPerLine, 0)) *
                       static_cast<std::uint32_t>(std::max(m_nLongestLength, 0));
      CopyImageGeometry();
      rc = SetWindow(0);
      break;
    case 0x10A: rc = SetFullWindowOne(); break;
    // Limits the length for the window's present width, not the maximum width, and updates only
    // the records; no window is sent by this step.
    case 0x10B: {
      SCN_MAXWINDOW_SIZE max{};
      rc = MaxWindow(&max);
      std::uint32_t length = 0;
      if (status::Code(rc) == 0)
        rc = LimitedLength(static_cast<std::uint32_t>(std::max(w.lWidth, 0)), max.dwMaxLength, &length);
      if (status::Code(rc) == 0) {
        w.lLength = static_cast<std::int32_t>(length);
        FitImageToWindow(w.lLength);
      }
      break;
    }
    case 0x203:
      direct = true;
      result = ReadLimitedBlock(&m_Image, &m_dwReceived, 0, &total, &done);
      break;
    default: break;
  }
  // The read step already holds its own result code, so only the other steps have their status
  // turned into one here.
  if (!direct) result = status::Code(rc) == 0 ? 0 : Fail(rc);
  if (progress != nullptr) *progress = m_pStepTable->Progress(code, result, done, total);
  return result;
}

// The guard is repeated from the shared helper so that a kind of 0 or a null pointer also leaves
// m_nCounterResult unchanged.
void CScanSequence3::EndImage(int kind, int* page, int* side) {
  if (kind == 0 || page == nullptr || side == nullptr) return;
  twosided::EndImage(kind, page, side);
  m_nCounterResult = m_nCounterValue;
}
