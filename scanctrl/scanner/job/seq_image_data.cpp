// Device steps of the scan sequences and the page image's data block.
#include "scan_sequence.h"

#include <colour_planes.h>
#include <image_calc.h>
#include <sc_control.h>
#include <status_words.h>

#include <win32.h>
#include <win32/memory.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {
bool IsWidthWarning(std::uint16_t code, bool document) {
  return code == 0x2403 || code == 0x2702 || code == 0x88C0 || (document && code == 0x88CF);
}
}  // namespace

static int DetectWidthCommon(CIFLoader* loader, bool document) {
  if (loader == nullptr) {
    ScProcessState().lastError.Set(seqstatus::kMissing);
    return -1;
  }
  const std::uint16_t code = status::Code(loader->DetectWidth());
  if (code == 0) return 0;
  if (IsWidthWarning(code, document)) {
    ScProcessState().pendingWarning.Set(code);
    return 0;
  }
  if (code == status::kPending) return 1;
  ScProcessState().lastError.Set(code);
  return -1;
}

int CScanSequence::DetectWidth() { return DetectWidthCommon(m_pLoader, false); }
int CScanSequence::DetectDocumentWidth() { return DetectWidthCommon(m_pLoader, true); }

int CScanSequence::DetectLength() {
  if (m_pLoader == nullptr) return Fail(seqstatus::kMissing);
  const std::uint16_t code = status::Code(m_pLoader->DetectLength());
  if (code == 0) return 0;
  if (code == status::kPending) return 1;
  ScProcessState().pendingWarning.Set(code);
  return 0;
}

int CScanSequence::DetectPaperSize() {
  if (int rc = DetectLength()) return rc;
  if (std::uint32_t rc = ApplyPaperSize()) return Fail(rc);
  CopyImageGeometry();
  return 0;
}

std::uint32_t CScanSequence::GetPaperSize(SCN_PAPER_SIZE* size) {
  if (size == nullptr) return seqstatus::kMissing;
  if (m_pProfile == nullptr || m_pScanParam == nullptr || m_pLoader == nullptr) return seqstatus::kMissing;
  SCN_MAXWINDOW_SIZE max{};
  std::uint32_t rc = m_pProfile->GetWindowInfo(m_pScanParam->AdfMotion.nADFControl,
                                               m_pScanParam->Window.Image.nImageComposition, &max);
  if (status::Code(rc) != 0) return rc;
  std::memset(size, 0, sizeof *size);
  size->Width.Whole = static_cast<std::int32_t>(max.dwMaxWidth);
  size->Length.Whole = static_cast<std::int32_t>(max.dwMaxLength);
  return m_pLoader->GetPaperSize(size);
}

std::uint32_t CScanSequence::SetWindow(int) {
  if (m_pLoader == nullptr || m_pScanParam == nullptr) return seqstatus::kMissing;
  return m_pLoader->SetWindow(1, m_pScanParam);
}

std::uint32_t CScanSequence::SetMaxWindow() {
  SCN_MAXWINDOW_SIZE max{};
  const std::uint32_t rc = LoadMaxWindow(&max);
  if (status::Code(rc) != 0) return rc;
  return SetWindow(0);
}

std::uint32_t CScanSequence::LoadMaxWindow(SCN_MAXWINDOW_SIZE* max) {
  if (m_pProfile == nullptr || m_pScanParam == nullptr || max == nullptr) return seqstatus::kMissing;
  std::uint32_t rc = m_pProfile->GetWindowInfo(m_pScanParam->AdfMotion.nADFControl,
                                               m_pScanParam->Window.Image.nImageComposition, max);
  if (status::Code(rc) != 0) return rc;
  SCN_WINDOW_IMAGE& w = m_pScanParam->Window.Image;
  w.lXOffset = 0;
  w.lYOffset = 0;
  w.lWidth = static_cast<std::int32_t>(max->dwMaxWidth);
  w.lLength = static_cast<std::int32_t>(max->dwMaxLength);
  return 0;
}

std::uint32_t CScanSequence::ApplyPaperSize() {
  if (m_pScanParam == nullptr || m_pProcessParam == nullptr) return seqstatus::kMissing;
  SCN_PAPER_SIZE size{};
  std::uint32_t rc = GetPaperSize(&size);
  if (status::Code(rc) != 0) return status::Code(rc);
  return ApplySizeRecord(size);
}

std::uint32_t CScanSequence::ApplySizeRecord(const SCN_PAPER_SIZE& size) {
  if (m_pScanParam == nullptr || m_pProcessParam == nullptr) return seqstatus::kMissing;
  SCN_WINDOW_IMAGE& w = m_pScanParam->Window.Image;
  w.lXOffset = size.XOffset.Whole;
  w.lYOffset = size.YOffset.Whole;
  w.lWidth = size.Width.Whole;
  w.lLength = size.Length.Whole;
  LIB_IMAGE& job = m_pProcessParam->Image;
  const std::int32_t B = job.nLineBoundary, b = job.nBitsPerPixel;
  if (B != 0 && b != 0) {
    CImageCalc calc;
    job.nPixelsPerLine = ((w.lWidth * b) / B * B) / b;
    // The 1-bit planes of an eight-colour page hold whole bytes.
    if (GetPlaneMode(job.nImageComposition) == 2) job.nPixelsPerLine = job.nPixelsPerLine / 8 * 8;
    job.nLines = w.lLength;
    job.dwDataSize = calc.BytesPerImage(job.nPixelsPerLine, job.nLines, b, B, 1);
    job.nBytesPerLine = static_cast<std::int32_t>(calc.BytesPerLine(job.nPixelsPerLine, b, B, 1));
    // The device sends lines as wide as the window: the window keeps to the
    // page's whole boundary units, or the lines read would not be the page's.
    if (job.nPixelsPerLine > 0 && job.nPixelsPerLine < w.lWidth) w.lWidth = job.nPixelsPerLine;
  }
  return SetEndorserWindow(m_pProcessParam, &m_pScanParam->Window);
}

void CScanSequence::CopyImageGeometry() {
  if (m_pProcessParam == nullptr) return;
  const LIB_IMAGE& job = m_pProcessParam->Image;
  m_Image.nPixelsPerLine = job.nPixelsPerLine;
  m_Image.nLines = job.nLines;
  m_Image.dwDataSize = job.dwDataSize;
  m_Image.nBytesPerLine = job.nBytesPerLine;
}

std::uint32_t CScanSequence::SetPaperWindow() {
  if (std::uint32_t rc = ApplyPaperSize()) return rc;
  CopyImageGeometry();
  return status::Code(SetWindow(0));
}

std::uint32_t CScanSequence::PrepareImageBuffer() {
  if (m_pProcessParam == nullptr || m_pProfile == nullptr || m_pScanParam == nullptr) return seqstatus::kMissing;
  m_dwReceived = 0;
  const HGLOBAL current = m_Image.hImageData;
  if (!FreeGlobal(&m_Image.hImageData)) return seqstatus::kMissing;
  // The job's record may name the same block: it is freed once.
  if (m_pProcessParam->Image.hImageData != current && !FreeGlobal(&m_pProcessParam->Image.hImageData))
    return seqstatus::kMissing;
  m_pProcessParam->Image.hImageData = 0;
  m_Image = m_pProcessParam->Image;
  SCN_MAXWINDOW_SIZE max{};
  std::uint32_t rc = m_pProfile->GetWindowInfo(0, m_pScanParam->Window.Image.nImageComposition, &max);
  if (status::Code(rc) != 0) return rc;
  std::uint64_t size = m_Image.dwDataSize;
  if (m_Image.nLines > 0 && static_cast<std::uint32_t>(m_Image.nLines) > max.dwMaxLength)
    size = static_cast<std::uint64_t>(static_cast<std::uint32_t>(std::max(m_Image.nBytesPerLine, 0))) * max.dwMaxLength;
  if (size > 0xFFFFFFFFu) return seqstatus::kNoMemory;
  m_Image.dwCarried[0] = static_cast<std::uint32_t>(size);
  HGLOBAL h = GlobalAlloc(GHND, static_cast<SIZE_T>(size));
  if (h == 0) {
    m_Image.dwCarried[0] = 0;
    return seqstatus::kNoMemory;
  }
  m_Image.hImageData = h;
  return 0;
}

int CScanSequence::GetPlaneMode(int composition) {
  if (composition == 3 || composition == 4) return 2;
  if (composition == 7) return 1;
  return 0;
}

int CScanSequence::ReadImageBlock(LIB_IMAGE* image, std::uint32_t* received, std::uint32_t* total,
                                  std::uint32_t* done) {
  std::uint16_t device = 0;
  const int read = ReadBlockIntoPage(image, received, total, done, &device);
  if (read != 0) return read;
  if (device == 0 || device == status::kEndOfPage || device == status::kEndOfData) {
    *total = image->dwDataSize;
    // A block that came short with success, before the page is whole, on a
    // window whose length the device does not find itself (the flatbed):
    // the rest of the page is lost, and the page is not a page.
    if (device == 0 && m_bShortRead && *received < *total && m_pScanParam != nullptr &&
        m_pScanParam->AdfMotion.nADFControl == 0) {
      m_nPlaneMode = -1;
      return Fail(seqstatus::kReadFailed);
    }
    // A short read ends the page; a full one when the data size is reached.
    *done = device == 0 ? *received : *total;
    if (*done < *total) return 2;
    m_nPlaneMode = -1;
    return 3;
  }
  if (device == status::kPending) return 1;
  if (m_bEmptyFeederEndsRead && status::Code(device) == status::kNoPaper) return -2;
  return Fail(device);
}

int CScanSequence::ReadBlockIntoPage(LIB_IMAGE* image, std::uint32_t* received, std::uint32_t* total,
                                     std::uint32_t* done, std::uint16_t* device) {
  *device = 0;
  if (image == nullptr || received == nullptr || total == nullptr || done == nullptr || m_pProcessParam == nullptr)
    return Fail(seqstatus::kMissing);
  if (m_nPlaneMode == -1) m_nPlaneMode = GetPlaneMode(m_pProcessParam->Image.nImageComposition);
  if (image->nBytesPerLine < 1 || m_dwBlockSize / static_cast<std::uint32_t>(image->nBytesPerLine) == 0)
    return Fail(seqstatus::kNotWholeLines);
  const std::uint32_t linesPerBlock = m_dwBlockSize / static_cast<std::uint32_t>(image->nBytesPerLine);
  CImageCalc calc;
  // The device's line: an eight-colour page arrives as three planes of 1 bit
  // per pixel, each plane a whole number of bytes, and is merged into the
  // page's 8-bit lines; any other page arrives in the page's own lines.
  const std::uint32_t lineBytes =
      m_nPlaneMode == 2
          ? 3u * ((static_cast<std::uint32_t>(std::max(image->nPixelsPerLine, 0)) + 7) / 8)
          : calc.BytesPerLine(image->nPixelsPerLine, image->nBitsPerPixel, image->nLineBoundary, 1);
  // A geometry that gives no line bytes would request nothing for ever.
  if (lineBytes == 0) return Fail(seqstatus::kNotWholeLines);
  const std::uint64_t request64 = static_cast<std::uint64_t>(lineBytes) * linesPerBlock;
  // A request never exceeds the block it is read into.
  const std::uint32_t request =
      request64 > m_dwBlockSize ? m_dwBlockSize / lineBytes * lineBytes
                                : static_cast<std::uint32_t>(request64);
  const std::uint32_t room = std::min(image->dwCarried[0], image->dwDataSize);
  if (m_nPlaneMode == 0 && image->hImageData != 0 && room >= *received && room - *received >= request) {
    if (auto* page = static_cast<std::uint8_t*>(GlobalLock(image->hImageData))) {
      // Lines as the device sends them are the page's lines: they are read
      // where they belong, and the page keeps exactly what a separate block
      // would have given it.
      std::uint8_t* at = page + *received;
      std::uint32_t got = 0;
      const std::uint32_t rc = ReadDevice(at, request, lineBytes, &got, 0);
      *device = static_cast<std::uint16_t>(rc);
      const bool kept = rc == 0 || rc == status::kEndOfPage || rc == status::kEndOfData;
      const std::uint32_t n = kept ? std::min(got, request) : 0;
      // What lies past the bytes the device said it sent stays as it was
      // (the page's zeros), whatever was written there.
      // A command still running has written nothing.
      if (n < request && rc != status::kPending) std::memset(at + n, 0, request - n);
      *received += n;
      GlobalUnlock(image->hImageData);
      return 0;
    }
  }
  HGLOBAL h = GlobalAlloc(GHND | GMEM_SHARE, m_dwBlockSize);
  if (h == 0) return Fail(seqstatus::kNoMemory);
  void* block = GlobalLock(h);
  if (block == nullptr) {
    GlobalFree(h);
    ScProcessState().lastError.Set(seqstatus::kNoMemory);
    return 1;
  }
  std::uint32_t got = 0;
  const std::uint32_t rc = ReadDevice(block, request, lineBytes, &got, m_nPlaneMode);
  int answer = 0;
  *device = static_cast<std::uint16_t>(rc);
  if (rc == 0 || rc == status::kEndOfPage || rc == status::kEndOfData) {
    if (std::uint32_t a = AppendImageData(image, received, block, std::min(got, m_dwBlockSize))) answer = Fail(a);
  }
  GlobalUnlock(h);
  GlobalFree(h);
  return answer;
}

std::uint32_t CScanSequence::ReadDevice(void* buffer, std::uint32_t bytes, std::uint32_t lineBytes, std::uint32_t* got,
                                        int planeMode) {
  if (buffer == nullptr || got == nullptr) return seqstatus::kMissing;
  if (m_pLoader == nullptr || m_pProcessParam == nullptr) return seqstatus::kMissing;
  *got = 0;
  const std::uint16_t device = status::Code(m_pLoader->GetImage(bytes, lineBytes, buffer, got));
  if (*got > bytes) *got = bytes;  // a device that claims more than was asked for
  m_bShortRead = device == 0 && *got < bytes;
  std::uint32_t merged = 0;
  if (planeMode != 0) {
    // The planes are merged by the device's line; the merged lines are laid
    // out as the page's lines, as many as the block holds.
    std::uint32_t size = 0;
    std::uint8_t* block = nullptr;
    merged = MergePlanes(planeMode, lineBytes, *got, buffer, &size, &block);
    if (merged == 0 && block != nullptr) {
      const std::uint32_t pageLine = static_cast<std::uint32_t>(std::max(m_pProcessParam->Image.nBytesPerLine, 0));
      const std::uint32_t lines = lineBytes != 0 ? *got / lineBytes : 0;
      const std::uint32_t mergedLine = lines != 0 ? size / lines : 0;
      const std::uint32_t room = std::max(bytes, m_dwBlockSize);
      const std::uint32_t fit = pageLine != 0 ? std::min(lines, room / pageLine) : 0;
      auto* out = static_cast<std::uint8_t*>(buffer);
      for (std::uint32_t l = 0; l < fit; ++l) {
        std::uint8_t* line = out + static_cast<std::size_t>(l) * pageLine;
        const std::uint32_t n = std::min(mergedLine, pageLine);
        std::memcpy(line, block + static_cast<std::size_t>(l) * mergedLine, n);
        std::memset(line + n, 0, pageLine - n);
      }
      *got = fit * pageLine;
    }
    delete[] block;
  }
  return device != 0 ? device : merged;
}

std::uint32_t CScanSequence::MergePlanes(int planeMode, std::uint32_t lineBytes, std::uint32_t bytes,
                                         const void* source, std::uint32_t* size, std::uint8_t** block) {
  if (source == nullptr || size == nullptr || block == nullptr) return seqstatus::kMissing;
  *block = nullptr;
  if (bytes == 0 || lineBytes == 0) {
    *size = 0;
    return 0;
  }
  if (bytes % lineBytes != 0) return seqstatus::kNotWholeLines;
  const std::uint32_t lines = bytes / lineBytes;
  const std::uint32_t plane = lineBytes / colour_planes::kPlaneCount;
  const auto* src = static_cast<const std::uint8_t*>(source);
  if (planeMode == 1) {
    auto* out = new (std::nothrow) std::uint8_t[bytes]();
    if (out == nullptr) {
      *size = 0;
      return seqstatus::kNoMemory;
    }
    for (std::uint32_t l = 0; l < lines; ++l) {
      const std::uint8_t* in = src + static_cast<std::size_t>(l) * lineBytes;
      std::uint8_t* o = out + static_cast<std::size_t>(l) * lineBytes;
      for (std::uint32_t x = 0; x < plane; ++x)
        for (int p = 0; p < colour_planes::kPlaneCount; ++p)
          o[x * 3 + static_cast<int>(colour_planes::kOrder[p])] = in[p * plane + x];
    }
    *size = bytes;
    *block = out;
    return 0;
  }
  if (planeMode == 2) {
    const std::uint32_t outSize = bytes / 3 * 8;
    const std::uint32_t outLine = lines != 0 ? outSize / lines : 0;
    auto* out = new (std::nothrow) std::uint8_t[outSize > 0 ? outSize : 1]();
    if (out == nullptr) {
      *size = 0;
      return seqstatus::kNoMemory;
    }
    const std::uint32_t pixels = plane * 8;
    for (std::uint32_t l = 0; l < lines; ++l) {
      const std::uint8_t* in = src + static_cast<std::size_t>(l) * lineBytes;
      std::uint8_t* o = out + static_cast<std::size_t>(l) * outLine;
      for (std::uint32_t x = 0; x < pixels && x < outLine; ++x) {
        std::uint8_t v = 0;
        for (int p = 0; p < colour_planes::kPlaneCount; ++p)
          if (in[p * plane + x / 8] & (0x80u >> (x % 8))) v |= colour_planes::PaletteBit(colour_planes::kOrder[p]);
        o[x] = v;
      }
    }
    *size = outSize;
    *block = out;
    return 0;
  }
  *size = bytes;
  return 0;
}

std::uint32_t CScanSequence::AppendImageData(LIB_IMAGE* image, std::uint32_t* received, const void* source,
                                             std::uint32_t bytes) {
  if (image == nullptr || received == nullptr || source == nullptr) return seqstatus::kMissing;
  if (bytes == 0) return 0;
  std::uint64_t end = static_cast<std::uint64_t>(*received) + bytes;
  if (end > image->dwDataSize) {
    end = image->dwDataSize;
    bytes = end > *received ? static_cast<std::uint32_t>(end - *received) : 0;
    if (bytes == 0) return 0;
  }
  const std::uint32_t allocated = image->dwCarried[0];
  if (end > allocated || image->hImageData == 0) {
    std::uint64_t grow = end;
    if (end - allocated < allocated / 2) grow = static_cast<std::uint64_t>(allocated) + allocated / 2;
    if (std::uint32_t rc = ResizeImageData(image, static_cast<std::uint32_t>(grow))) return rc;
  }
  auto* p = static_cast<std::uint8_t*>(GlobalLock(image->hImageData));
  if (p == nullptr) return seqstatus::kMissing;
  std::memcpy(p + *received, source, bytes);
  *received += bytes;
  GlobalUnlock(image->hImageData);
  return 0;
}

std::uint32_t CScanSequence::ResizeImageData(LIB_IMAGE* image, std::uint32_t size) {
  if (image == nullptr) return seqstatus::kMissing;
  if (size == 0) {
    FreeGlobal(&image->hImageData);
    image->dwCarried[0] = 0;
    return 0;
  }
  size = std::min(size, image->dwDataSize);
  if (size > image->dwCarried[0] || image->hImageData == 0) {
    HGLOBAL h = image->hImageData != 0 ? GlobalReAlloc(image->hImageData, size, GMEM_MOVEABLE | GMEM_ZEROINIT)
                                       : GlobalAlloc(GHND, size);
    if (h == 0) {
      FreeGlobal(&image->hImageData);
      image->dwCarried[0] = 0;
      return seqstatus::kNoMemory;
    }
    image->hImageData = h;
    image->dwCarried[0] = size;
  }
  return 0;
}

std::uint32_t CScanSequence::PadImageData(LIB_IMAGE* image, std::uint32_t* received) {
  if (image == nullptr || received == nullptr) return seqstatus::kMissing;
  if (std::uint32_t rc = ResizeImageData(image, image->dwDataSize)) return rc;
  if (image->bPolarity == 1 && *received < image->dwDataSize)
    if (std::uint32_t rc = FillGlobal(image->hImageData, 0xFF, *received, image->dwDataSize - *received)) return rc;
  *received = image->dwDataSize;
  return 0;
}

std::uint32_t CScanSequence::SetLinesFromBytes(LIB_IMAGE* image, std::uint32_t bytes) {
  if (image == nullptr) return seqstatus::kMissing;
  if (bytes == 0) {
    image->dwDataSize = 0;
    image->nBytesPerLine = 0;
    image->nLines = 0;
    return FreeGlobal(&image->hImageData) ? 0 : seqstatus::kMissing;
  }
  if (image->nBytesPerLine < 1) return seqstatus::kNotWholeLines;
  image->nLines = static_cast<std::int32_t>(bytes / static_cast<std::uint32_t>(image->nBytesPerLine));
  image->dwDataSize = static_cast<std::uint32_t>(image->nLines) * static_cast<std::uint32_t>(image->nBytesPerLine);
  return 0;
}

std::uint32_t CScanSequence::SetLinesFromData(LIB_IMAGE* image, std::uint32_t bytes) {
  if (std::uint32_t rc = SetLinesFromBytes(image, bytes)) return rc;
  if (m_pProcessParam == nullptr) return seqstatus::kMissing;
  if (image == &m_pProcessParam->Image) return 0;
  // The job's record shares the current block; only its geometry follows.
  LIB_IMAGE& job = m_pProcessParam->Image;
  if (bytes == 0) {
    job.dwDataSize = 0;
    job.nBytesPerLine = 0;
    job.nLines = 0;
    if (job.hImageData != image->hImageData && !FreeGlobal(&job.hImageData)) return seqstatus::kMissing;
    job.hImageData = 0;
    return 0;
  }
  return SetLinesFromBytes(&job, bytes);
}

std::uint32_t CScanSequence::ReleaseImageBuffer() {
  if (UnlockGlobal(&m_Image.hImageData) == 0x8000) return seqstatus::kMissing;
  if (m_pProcessParam != nullptr) {
    LIB_IMAGE& job = m_pProcessParam->Image;
    if (job.hImageData != 0 && job.hImageData != m_Image.hImageData && !FreeGlobal(&job.hImageData))
      return seqstatus::kMissing;
    job.hImageData = 0;
  }
  m_Image.hImageData = 0;
  m_dwReceived = 0;
  return 0;
}

std::uint32_t CScanSequence::ClearImage() {
  const HGLOBAL current = m_Image.hImageData;
  if (!FreeGlobal(&m_Image.hImageData)) return seqstatus::kMissing;
  if (m_pProcessParam != nullptr) {
    LIB_IMAGE& job = m_pProcessParam->Image;
    if (job.hImageData != 0 && job.hImageData != current && !FreeGlobal(&job.hImageData)) return seqstatus::kMissing;
    job.hImageData = 0;
  }
  m_Image = LIB_IMAGE{};
  m_dwReceived = 0;
  return 0;
}

std::uint32_t CScanSequence::HandOverDIB() {
  if (m_pDIBAnswer == nullptr) return seqstatus::kMissing;
  *m_pDIBAnswer = m_Image.hImageData;
  std::uint32_t rc = ReleaseImageBuffer();
  if (rc == 0) {
    m_pDIBAnswer = nullptr;
    m_dwBlockSize = 0;
  }
  return rc;
}

std::uint32_t CScanSequence::FinishFileTransfer() {
  std::uint32_t rc = ClearImage();
  if (rc == 0) {
    m_strFilePath.clear();
    m_nFileType = 0;
  }
  return rc;
}

int CScanSequence::CopyOutBlock() {
  if (m_Image.hImageData == 0) return static_cast<int>(seqstatus::kMissing);
  auto* p = static_cast<std::uint8_t*>(GlobalLock(m_Image.hImageData));
  if (p == nullptr) return static_cast<int>(seqstatus::kMissing);
  const std::uint32_t total = std::min<std::uint32_t>(m_Image.dwDataSize, static_cast<std::uint32_t>(GlobalSize(m_Image.hImageData)));
  std::uint32_t copy;
  if (m_nCompression == 0) {
    if (m_Image.nBytesPerLine <= 0) {
      GlobalUnlock(m_Image.hImageData);
      return static_cast<int>(seqstatus::kMissing);
    }
    const auto l = static_cast<std::uint32_t>(m_Image.nBytesPerLine);
    if (m_dwBlockSize < l) {
      GlobalUnlock(m_Image.hImageData);
      return static_cast<int>(seqstatus::kBufferTooSmall);
    }
    copy = m_dwBlockSize / l * l;
  } else {
    copy = m_dwBlockSize;
  }
  if (copy == 0) {
    // A zero-byte buffer would never finish the page.
    GlobalUnlock(m_Image.hImageData);
    return static_cast<int>(seqstatus::kBufferTooSmall);
  }
  if (m_pMemoryBuffer != nullptr) {
    const std::uint32_t remaining = total > m_dwCopied ? total - m_dwCopied : 0;
    const std::uint32_t n = std::min(copy, remaining);
    std::memcpy(m_pMemoryBuffer, p + m_dwCopied, n);
    if (m_pWritten != nullptr) *m_pWritten = n;
    m_dwCopied += n;
  }
  GlobalUnlock(m_Image.hImageData);
  if (m_dwCopied < total) return -1;
  m_dwBlockSize = 0;
  m_pMemoryBuffer = nullptr;
  m_pWritten = nullptr;
  m_nCompression = 0;
  m_dwCopied = 0;
  return static_cast<int>(ClearImage());
}

std::uint32_t CScanSequence::GetDIBLineSize(std::uint32_t pixels, std::uint32_t lines, int bits,
                                            std::uint32_t* pixelsOut, std::uint32_t* boundaryOut,
                                            std::uint32_t* lineBytesOut, std::uint32_t* imageBytesOut) {
  if ((pixelsOut == nullptr && boundaryOut == nullptr && lineBytesOut == nullptr && imageBytesOut == nullptr) ||
      bits < 1)
    return seqstatus::kMissing;
  if (32 % bits != 0) return seqstatus::kUnsupported;
  const std::uint32_t lineBytes = static_cast<std::uint32_t>(
      ((static_cast<std::uint64_t>(pixels) * static_cast<std::uint32_t>(bits) + 7) / 8 + 3) / 4 * 4);
  if (pixelsOut) *pixelsOut = lineBytes * 8 / static_cast<std::uint32_t>(bits);
  if (boundaryOut) *boundaryOut = 32;
  if (lineBytesOut) *lineBytesOut = lineBytes;
  if (imageBytesOut) *imageBytesOut = lineBytes * lines;
  return 0;
}

std::uint32_t CScanSequence::PadLinesTo4Bytes(LIB_IMAGE* image) {
  if (m_pProcessParam == nullptr || image == nullptr) return seqstatus::kMissing;
  if (image->hImageData == 0 || image->nBytesPerLine <= 0) return 0;
  const auto l = static_cast<std::uint32_t>(image->nBytesPerLine);
  const std::uint32_t L = (l + 3) / 4 * 4;
  if (l == L) return 0;
  const std::uint32_t lines = static_cast<std::uint32_t>(std::max(image->nLines, 0));
  // The lines move to their padded places inside the page's own block, grown
  // first (a large block has its pages moved, not its bytes copied): a page
  // needs no second block of its size. Last line first, so that no line is
  // overwritten before it has moved. Every byte ends up as a zero-filled new
  // block would hold it: the old block's bytes, zeros past its end, the pads.
  const HGLOBAL h = image->hImageData;
  const SIZE_T have = GlobalSize(h);
  const SIZE_T size = static_cast<SIZE_T>(L) * lines;
  if (size > have && GlobalReAlloc(h, size, GMEM_MOVEABLE) == 0) return seqstatus::kNoMemory;
  auto* page = static_cast<std::uint8_t*>(GlobalLock(h));
  if (page == nullptr) return seqstatus::kMissing;
  const std::uint8_t pad = image->bPolarity == 1 ? 0xFF : 0;
  for (std::uint32_t y = lines; y-- > 0;) {
    std::uint8_t* line = page + static_cast<SIZE_T>(y) * L;
    const SIZE_T from = static_cast<SIZE_T>(y) * l;
    const SIZE_T n = from < have ? std::min<SIZE_T>(l, have - from) : 0;
    if (n) std::memmove(line, page + from, n);
    std::memset(line + n, 0, l - n);  // past the old block's end
    std::memset(line + l, pad, L - l);
  }
  GlobalUnlock(h);
  if (size < have) GlobalReAlloc(h, size, GMEM_MOVEABLE);  // the padded page's size, as a new block's
  image->nPixelsPerLine = image->nBitsPerPixel > 0 ? static_cast<std::int32_t>(L * 8 / image->nBitsPerPixel) : 0;
  image->nLineBoundary = 32;
  image->nBytesPerLine = static_cast<std::int32_t>(L);
  image->dwDataSize = L * lines;
  return 0;
}

std::uint32_t CScanSequence::MakeSizeAnswer(LIB_IMAGE* image, SCN_PAPER_SIZE* answer) {
  if (image == nullptr || answer == nullptr) return seqstatus::kMissing;
  std::memset(answer, 0, sizeof *answer);
  std::uint32_t pixels = 0;
  if (std::uint32_t rc = GetDIBLineSize(static_cast<std::uint32_t>(std::max(image->nPixelsPerLine, 0)), 0,
                                        image->nBitsPerPixel, &pixels, nullptr, nullptr, nullptr))
    return rc;
  answer->Width.Whole = static_cast<std::int32_t>(pixels);
  answer->Length.Whole = image->nLines;
  answer->nBasicXResolution = image->nXResolution;
  answer->nBasicYResolution = image->nYResolution;
  return 0;
}

std::uint32_t CScanSequence::SetEndorserWindow(LIB_PARAM* process, SCN_WINDOW* window) {
  if (process == nullptr || window == nullptr) return seqstatus::kMissing;
  for (LIB_SIDE_PARAM* side : {&process->Front, &process->Back})
    for (LIB_ENDORSER_ENTRY& e : side->Endorser)
      if (e.bEnable != 0) e.Data.nWindowX = window->Image.lXOffset;
  return 0;
}
