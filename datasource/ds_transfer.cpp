// The image transfers (native, memory, file), the pending transfers, the
// image information and the set-up of memory and file transfers.

#include <dib_header.h>

#include "ds_caps.h"
#include "ds_memory.h"
#include "ds_open.h"
#include "ds_ops.h"
#include "ds_scan.h"
#include "ds_settings.h"
#include "ds_units.h"

#include <win32/paths.h>
#include <win32/profile.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

constexpr std::uint32_t kStep = 32000;

bool PageDone(int answer) { return answer == 0 || answer == 0x8002 || answer == 0x8005; }

// A failed transfer gives the application state 6 back, where it may end or
// reset the pending transfers.
int Failed(dsResult* slot, TW_UINT16 cc) {
  dsSetResult(slot, TWRC_FAILURE, cc);
  dsSetState(dsS6);
  return -1;
}

int Answer(TW_UINT16 rc) { return rc == TWRC_XFERDONE || rc == TWRC_SUCCESS ? 0 : -1; }

// A page delivered in full is not delivered again: the next page starts only
// after MSG_ENDXFER. The state stays as it is (7).
int Delivered(dsResult* slot) {
  dsSetResult(slot, TWRC_FAILURE, TWCC_SEQERROR);
  dsSetState(dsS7);
  return -1;
}

// The start every transfer shares: pages pending, the page size, a cancel.
// 0 go on; -1 answered (through the slot).
int BeginTransfer(dsResult* slot) {
  if (dsPageDelivered) return Delivered(slot);
  if (dsPendingCount == 0) return Failed(slot, TWCC_OPERATIONERROR);
  if (!dsPageSized) dsWaitImageSize();
  dsDrainMessages();
  if (dsCheckCancel(slot)) return -1;
  return 0;
}

// ---- Native image: an uncompressed TIFF file image built from the DIB ------


void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

constexpr std::uint32_t kTags = 13;
constexpr std::uint32_t kIfdAt = 8;
constexpr std::uint32_t kIfdSize = 2 + kTags * 12 + 4;
constexpr std::uint32_t kExtraAt = kIfdAt + kIfdSize;  // bits per sample (3 shorts), two rationals
constexpr std::uint32_t kDataAt = kExtraAt + 8 + 16;

// Whether the zero value of the flavour asked for is black (chocolate).
bool FlavourZeroIsBlack() { return dsCapValue(ICAP_PIXELFLAVOR, false, false) != TWPF_VANILLA; }

// The DIB's block is cut behind the lines the native image has taken once
// this much of it is no longer needed.
constexpr std::size_t kGiveBackStep = std::size_t{256} << 10;
constexpr std::size_t kSmallPage = 4096;

// The DIB of a page, locked; cut from its end as its lines are taken.
class DibBlock {
 public:
  explicit DibBlock(HGLOBAL h) : h_(h), size_(GlobalSize(h)), p_(static_cast<const std::uint8_t*>(GlobalLock(h))) {}
  ~DibBlock() {
    if (p_) GlobalUnlock(h_);
  }
  DibBlock(const DibBlock&) = delete;
  DibBlock& operator=(const DibBlock&) = delete;
  const std::uint8_t* data() const { return p_; }
  std::size_t size() const { return size_; }
  // Nothing from needed on is read again: the block gives it back a few
  // pages at a time, so that the page is not held twice while the native
  // image is written. The block may move.
  void Keep(std::size_t needed) {
    if (!p_ || needed >= size_ || size_ - needed < kGiveBackStep) return;
    const std::size_t cut = (needed + kSmallPage - 1) / kSmallPage * kSmallPage;
    if (cut >= size_) return;
    GlobalUnlock(h_);
    if (GlobalReAlloc(h_, cut, GMEM_MOVEABLE) != 0) size_ = cut;
    p_ = static_cast<const std::uint8_t*>(GlobalLock(h_));
  }

 private:
  HGLOBAL h_;
  std::size_t size_;
  const std::uint8_t* p_;
};

// Builds the TIFF image of the DIB into memory of the source manager, its
// 1- and 8-bit pixel values in the flavour asked for (zero black or white);
// null for a DIB that does not hold what its header says, or without memory.
// The TIFF's rows are top first, a bottom-up DIB's last first: the DIB's
// block is given back from its end as its lines are taken, and is left
// holding only what was not read.
TW_HANDLE DibToTiff(DibBlock& block, bool wantZeroBlack) {
  const std::uint8_t* dib = block.data();
  const std::size_t dibSize = block.size();
  if (!dib || dibSize < sizeof(DibHeader)) return nullptr;
  DibHeader h;
  std::memcpy(&h, dib, sizeof h);
  const int bits = h.bitCount;
  if (h.size < sizeof h || h.width <= 0 || h.height == 0 || h.compression != 0 || h.planes != 1 ||
      (bits != 1 && bits != 8 && bits != 24))
    return nullptr;
  const std::uint64_t width = static_cast<std::uint32_t>(h.width);
  const std::uint64_t height = h.height < 0 ? -static_cast<std::int64_t>(h.height) : h.height;
  const std::uint64_t colours = dib::PaletteEntries(h.clrUsed, bits);
  const std::uint64_t stride = dib::RowBytes(width, bits);
  const std::uint64_t bitsAt = h.size + 4 * colours;
  if (colours > 256 || dib::TotalBytes(h.size, colours, width, height, bits) > dibSize) return nullptr;
  const std::uint64_t rowOut = (width * bits + 7) / 8;
  const std::uint64_t dataSize = rowOut * height;
  if (kDataAt + dataSize > 0xFFFFFFF0u) return nullptr;

  // Which way the pixel values run: the palette's first entry darker than
  // its last means zero is black.
  bool zeroIsBlack = true;
  if (bits <= 8 && colours >= 2) {
    auto luma = [&](std::uint64_t i) {
      const std::uint8_t* q = dib + h.size + 4 * i;
      return q[0] * 114 + q[1] * 587 + q[2] * 299;
    };
    zeroIsBlack = luma(0) <= luma(colours - 1);
  }
  // The pixels take the flavour's sense and the photometric interpretation
  // says it, so the picture is the one the palette shows.
  const bool invert = bits <= 8 && zeroIsBlack != wantZeroBlack;
  const std::uint16_t photometric = bits == 24 ? 2 : wantZeroBlack ? 1 : 0;
  const std::uint16_t samples = bits == 24 ? 3 : 1;

  const auto total = static_cast<TW_UINT32>(kDataAt + dataSize);
  TW_HANDLE handle = dsAllocHandle(total, kDataAt);  // the pixels are written whole below
  if (!handle) return nullptr;
  auto* out = static_cast<std::uint8_t*>(dsLockHandle(handle));
  if (!out) {
    dsFreeHandle(handle);
    return nullptr;
  }
  out[0] = 'I';
  out[1] = 'I';
  Put16(out + 2, 42);
  Put32(out + 4, kIfdAt);
  std::uint8_t* e = out + kIfdAt;
  Put16(e, kTags);
  e += 2;
  auto tag = [&](std::uint16_t id, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    Put16(e, id);
    Put16(e + 2, type);
    Put32(e + 4, count);
    if (type == 3 && count == 1) {
      Put16(e + 8, static_cast<std::uint16_t>(value));
    } else {
      Put32(e + 8, value);
    }
    e += 12;
  };
  const double xres = dsCapValue(ICAP_XRESOLUTION, false, false);
  const double yres = dsCapValue(ICAP_YRESOLUTION, false, false);
  tag(256, 4, 1, static_cast<std::uint32_t>(width));
  tag(257, 4, 1, static_cast<std::uint32_t>(height));
  if (samples == 3) {
    tag(258, 3, 3, kExtraAt);
  } else {
    tag(258, 3, 1, static_cast<std::uint32_t>(bits));
  }
  tag(259, 3, 1, 1);
  tag(262, 3, 1, photometric);
  tag(273, 4, 1, kDataAt);
  tag(277, 3, 1, samples);
  tag(278, 4, 1, static_cast<std::uint32_t>(height));
  tag(279, 4, 1, static_cast<std::uint32_t>(dataSize));
  tag(282, 5, 1, kExtraAt + 8);
  tag(283, 5, 1, kExtraAt + 16);
  tag(284, 3, 1, 1);
  tag(296, 3, 1, 2);
  Put32(e, 0);
  for (int i = 0; i < 3; ++i) Put16(out + kExtraAt + 2 * i, 8);
  Put32(out + kExtraAt + 8, static_cast<std::uint32_t>(xres > 0 ? xres : 0));
  Put32(out + kExtraAt + 12, 1);
  Put32(out + kExtraAt + 16, static_cast<std::uint32_t>(yres > 0 ? yres : 0));
  Put32(out + kExtraAt + 20, 1);

  // Top line first, without the 4-byte padding.
  std::uint8_t* data = out + kDataAt;
  for (std::uint64_t y = 0; y < height; ++y) {
    const std::uint64_t from = h.height > 0 ? height - 1 - y : y;
    if (h.height > 0) {
      block.Keep(static_cast<std::size_t>(bitsAt + (from + 1) * stride));
      dib = block.data();
      if (!dib) {
        dsUnlockHandle(handle);
        dsFreeHandle(handle);
        return nullptr;
      }
    }
    const std::uint8_t* src = dib + bitsAt + from * stride;
    std::uint8_t* dst = data + y * rowOut;
    if (bits == 24) {
      for (std::uint64_t x = 0; x < width; ++x) {
        dst[3 * x] = src[3 * x + 2];
        dst[3 * x + 1] = src[3 * x + 1];
        dst[3 * x + 2] = src[3 * x];
      }
    } else if (invert) {
      for (std::uint64_t x = 0; x < rowOut; ++x) dst[x] = static_cast<std::uint8_t>(~src[x]);
    } else {
      std::memcpy(dst, src, rowOut);
    }
  }
  dsUnlockHandle(handle);
  return handle;
}

// Whether the zero value of the controller's memory strips is black: its
// palette of the page, whose first entry is darker than its last (the
// standard palettes when the controller does not answer).
bool StripZeroIsBlack() {
  SC_PALETTE palette{};
  if (!dsScanner.scGetPaletteData || dsScanner.scGetPaletteData(&dsOpenScanner, &palette) != 0 ||
      palette.dwCount < 2 || palette.dwCount > 256)
    return true;
  auto luma = [&](std::uint32_t i) {
    const SC_PALETTE_ENTRY& e = palette.Entry[i];
    return e.red * 299 + e.green * 587 + e.blue * 114;
  };
  return luma(0) <= luma(palette.dwCount - 1);
}

// ---- File transfer: the application's path as given -----------------------

// Moves the page the controller wrote into the temporary file to the
// destination; false when it cannot be moved there.
bool PlaceFile(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return true;
  if (ec != std::errc::cross_device_link) return false;
  ec.clear();
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  fs::remove(from);
  return !ec;
}

}  // namespace

int dsImageNativeXferOp(dsTriplet* r, dsResult* slot) {
  if (BeginTransfer(slot) < 0) return -1;
  auto* out = static_cast<TW_HANDLE*>(r->data);
  HGLOBAL dib = 0;
  int progress = 0, previous = 0, answer = -2;
  for (;;) {
    answer = dsScanner.scGetImageDIB ? dsScanner.scGetImageDIB(&dsOpenScanner, kStep, &dib, &progress) : dsJobNotBound;
    dsAfterPoll(previous, answer, progress, false, false, dsPendingCount);
    previous = answer;
    if (dsCheckCancel(slot)) {
      if (dib) GlobalFree(dib);
      return -1;
    }
    if (answer >= 0) break;
  }
  TW_HANDLE image = nullptr;
  if (PageDone(answer)) {
    bool bits = false;
    {
      DibBlock block(dib);
      bits = block.data() != nullptr;
      if (bits) image = DibToTiff(block, FlavourZeroIsBlack());
    }
    GlobalFree(dib);
    if (!image) {
      // A page that cannot be handed over ends the scan like a device error.
      dsPendingCount = 0;
      dsEndJob();
      dsCloseProgress();
      *out = nullptr;
      return Failed(slot, bits ? TWCC_OPERATIONERROR : TWCC_LOWMEMORY);
    }
  } else if (dib) {
    GlobalFree(dib);
  }
  *out = image;
  TW_UINT16 rc = dsFinishPage(progress, answer, slot);
  if (rc == TWRC_FAILURE) dsSetState(dsS6);
  return Answer(rc);
}

int dsImageMemXferOp(dsTriplet* r, dsResult* slot) {
  auto* xfer = static_cast<TW_IMAGEMEMXFER*>(r->data);
  TW_IMAGEMEMXFER rec = *xfer;
  auto copyBack = [&] { *xfer = rec; };
  rec.Compression = TWCP_NONE;
  rec.BytesPerRow = static_cast<TW_UINT32>(dsPageBlock.bytesPerLine);
  rec.Columns = static_cast<TW_UINT32>(dsPageBlock.width);
  rec.Rows = static_cast<TW_UINT32>(dsPageBlock.length);
  rec.XOffset = 0;
  rec.YOffset = dsRowOffset;
  rec.BytesWritten = 0;
  // A buffer refused before any line moved leaves the page where it was.
  auto refuse = [&](TW_UINT16 cc) {
    copyBack();
    dsSetResult(slot, TWRC_FAILURE, cc);
    dsSetState(dsRowOffset == 0 ? dsS6 : dsS7);
    return -1;
  };
  if (dsPageDelivered) {
    copyBack();
    return Delivered(slot);
  }
  if (dsPendingCount == 0) {
    copyBack();
    return Failed(slot, TWCC_OPERATIONERROR);
  }
  if (!dsPageSized) dsWaitImageSize();
  dsDrainMessages();
  if (dsCheckCancel(slot)) {
    copyBack();
    return -1;
  }
  rec.BytesPerRow = static_cast<TW_UINT32>(dsPageBlock.bytesPerLine);
  rec.Columns = static_cast<TW_UINT32>(dsPageBlock.width);
  rec.Rows = static_cast<TW_UINT32>(dsPageBlock.length);
  if (rec.BytesPerRow == 0 || dsPageBlock.bytesPerLine < 0) return refuse(TWCC_OPERATIONERROR);
  if (rec.Memory.Length < rec.BytesPerRow || !rec.Memory.TheMem) return refuse(TWCC_BADVALUE);
  const bool handle = (rec.Memory.Flags & TWMF_HANDLE) != 0;
  void* buffer = (rec.Memory.Flags & TWMF_POINTER) ? rec.Memory.TheMem : dsLockHandle(rec.Memory.TheMem);
  if (!buffer) return refuse(TWCC_BADVALUE);

  std::uint32_t written = 0;
  int progress = 0, previous = 0, answer = -2;
  for (;;) {
    if (dsCheckCancel(slot)) {
      if (handle) dsUnlockHandle(rec.Memory.TheMem);
      rec.BytesWritten = 0;
      dsRowOffset = 0;
      copyBack();
      return -1;
    }
    written = 0;
    answer = dsScanner.scGetImageMemory
                 ? dsScanner.scGetImageMemory(&dsOpenScanner, buffer, rec.Memory.Length,
                                              dsCapValue(ICAP_COMPRESSION, false, false), &written, &progress)
                 : dsJobNotBound;
    dsAfterPoll(previous, answer, progress, false, true, dsPendingCount);
    previous = answer;
    if (answer >= 0 || answer == -1) break;
  }
  if ((PageDone(answer) || answer == -1) && dsPixelBits() <= 8 && StripZeroIsBlack() != FlavourZeroIsBlack()) {
    // The strips take the flavour's sense, as the native image does.
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    for (std::uint32_t k = 0; k < written && k < rec.Memory.Length; ++k) bytes[k] = static_cast<std::uint8_t>(~bytes[k]);
  }
  if (PageDone(answer) || answer == -1) {
    rec.BytesWritten = written;
    rec.Rows = written / rec.BytesPerRow;
    rec.YOffset = dsRowOffset;
    dsRowOffset = answer == -1 ? dsRowOffset + rec.Rows : 0;
  } else {
    dsRowOffset = 0;
  }
  TW_UINT16 rc = dsFinishPage(progress, answer, slot);
  if (handle) dsUnlockHandle(rec.Memory.TheMem);
  if (rc == TWRC_FAILURE) dsSetState(dsS6);
  copyBack();
  return Answer(rc);
}

int dsImageFileXferOp(dsTriplet*, dsResult* slot) {
  if (BeginTransfer(slot) < 0) return -1;
  char name[sizeof dsSetupFile.FileName + 1] = {};
  std::memcpy(name, dsSetupFile.FileName, sizeof dsSetupFile.FileName);
  const TW_INT32 format = dsCapValue(ICAP_IMAGEFILEFORMAT, false, false);
  const int kind = format == TWFF_BMP ? 1 : 0;
  if (name[0] == 0 || (format != TWFF_BMP && format != TWFF_TIFF)) return Failed(slot, TWCC_BADVALUE);
  // The controller writes into a file of our own, which then takes the
  // application's name exactly as the application wrote it.
  char tempDir[MAX_PATH], temp[MAX_PATH];
  if (!GetTempPathA(sizeof tempDir, tempDir) || !GetTempFileNameA(tempDir, "ktw", 0, temp))
    return Failed(slot, TWCC_OPERATIONERROR);
  int progress = 0, previous = 0, answer = -2;
  for (;;) {
    answer = dsScanner.scGetImageFile ? dsScanner.scGetImageFile(&dsOpenScanner, temp, kind, kStep, &progress)
                                      : dsJobNotBound;
    dsAfterPoll(previous, answer, progress, false, false, dsPendingCount);
    previous = answer;
    if (answer >= 0) break;
    if (dsCheckCancel(slot)) {
      DeleteFileA(temp);
      return -1;
    }
  }
  if (PageDone(answer)) {
    const std::string to(name);
    if (!PlaceFile(w32::HostPath(temp), to)) {
      DeleteFileA(temp);
      dsFinishPage(progress, answer, slot);  // the page is read; the scan goes on
      return Failed(slot, TWCC_FILEWRITEERROR);
    }
  } else {
    DeleteFileA(temp);
  }
  TW_UINT16 rc = dsFinishPage(progress, answer, slot);
  if (rc == TWRC_FAILURE) dsSetState(dsS6);
  return Answer(rc);
}

int dsPendingXfersOp(dsTriplet* r, dsResult* slot) {
  dsSetResult(slot, TWRC_FAILURE, TWCC_BADCAP);
  auto* p = static_cast<TW_PENDINGXFERS*>(r->data);
  switch (r->msg) {
    case MSG_GET:
      p->Count = static_cast<TW_UINT16>(dsPendingCount);
      p->EOJ = 0;
      break;
    case MSG_RESET:
      dsPendingCount = 0;
      dsPageDelivered = false;
      p->Count = 0;
      p->EOJ = 0;
      if (dsCapValue(0x9183, false, false)) {
        dsOperateScanner(2, 0, nullptr);
        if (dsInGroup(dsGroup::FeedControl)) {
          std::int32_t s[6] = {-1, -1, -1, -1, -1, -1};
          dsGetScannerData(1, 0, s);
          if (s[3] == 0) {
            dsOperateScanner(1, 0, nullptr);
            dsOperateScanner(2, 0, nullptr);
          }
        }
      }
      break;
    case MSG_ENDXFER: {
      p->EOJ = 0;
      dsPageDelivered = false;
      ++dsPageNumber;
      if (dsPendingCount > 0) --dsPendingCount;
      dsInfoBuilt = false;
      int a = 0, d = 0;
      {
        const w32::ProfileReadScope oneState;  // the mode file looked at once
        a = dsModeInt("Adf");
        d = dsModeInt("DoubleSide");
      }
      int sheets = dsPendingCount;
      if (a != 0 && d == 1) sheets = (sheets + 1) / 2;
      TW_UINT16 count = static_cast<TW_UINT16>(dsPendingCount);
      if (!dsBackSideNext) {
        std::int32_t s[6] = {-1, -1, -1, -1, -1, -1};
        dsGetScannerData(1, 0, s);
        const std::int32_t paper = s[0], registration = s[3], glass = s[5];
        if (a != 0 && d != 2 && dsModeInt("InitiateScanner") == 0) {
          const bool feedControl = dsInGroup(dsGroup::FeedControl);
          if (a == 1 || a == 2 || a == 11 || a == 12 || a == 14) {
            if (paper == 0) count = 0;
          } else if (a == 4 && !feedControl) {
            if ((!dsInGroup(dsGroup::StatusFirmware) || dsFirmwareReadsStatus()) && paper == 0 && registration != 0)
              count = 0;
          } else if (a == 4 && feedControl) {
            if (paper == 0 && registration == 1 && glass != -1) {
              if (glass == 1 || !dsFeederMode) count = 0;
            }
          }
          if (count == 0) {
            if (dsIsXr880() && dsCapValue(0x9183, false, false) && dsCapValue(0x9184, false, false))
              dsOperateScanner(2, 0, nullptr);
            if (feedControl && !dsFeederMode) dsOperateScanner(2, 0, nullptr);
          }
        }
      }
      if (sheets == 0 && dsBackSideNext && dsIsXr880() && count == 0) dsDeviceOnLine();
      if (sheets == 1 || (sheets == 2 && dsInGroup(dsGroup::FeedControl))) {
        dsOperateScanner(3, 0, nullptr);
        dsFeederMode = false;
      }
      // The count the application sees is the count of the scan from now on.
      if (count == 0) dsPendingCount = 0;
      p->Count = count;
      break;
    }
    default:
      return -1;
  }
  dsSetResult(slot, TWRC_SUCCESS, TWCC_SUCCESS);
  return 0;
}

int dsImageInfoOp(dsTriplet* r, dsResult* slot) {
  auto* info = static_cast<TW_IMAGEINFO*>(r->data);
  if (dsInfoBuilt) {
    *info = dsImageInfo;
    dsSetResult(slot, TWRC_SUCCESS, TWCC_SUCCESS);
    return 0;
  }
  TW_IMAGEINFO& ii = dsImageInfo;
  ii = {};
  const TW_INT32 xres = dsCapValue(ICAP_XRESOLUTION, false, false);
  const TW_INT32 yres = dsCapValue(ICAP_YRESOLUTION, false, false);
  auto fix = [](double v) {
    TW_FIX32 f;
    auto whole = static_cast<TW_INT32>(v * 65536.0 + 0.5);
    f.Whole = static_cast<TW_INT16>(whole >> 16);
    f.Frac = static_cast<TW_UINT16>(whole & 0xFFFF);
    return f;
  };
  if (dsCapValue(ICAP_UNITS, false, false) == TWUN_CENTIMETERS) {
    ii.XResolution = fix(xres * dsInchesPerCentimetre);
    ii.YResolution = fix(yres * dsInchesPerCentimetre);
  } else {
    ii.XResolution = {static_cast<TW_INT16>(xres), 0};
    ii.YResolution = {static_cast<TW_INT16>(yres), 0};
  }
  ii.ImageWidth = static_cast<TW_INT32>(xres * 8.26);
  ii.ImageLength = static_cast<TW_INT32>(yres * 11.69);
  ii.SamplesPerPixel = 1;
  ii.BitsPerSample[0] = 1;
  ii.BitsPerPixel = 1;
  ii.Planar = 0;
  ii.Compression = 0;
  if (!dsWaitImageSize()) {
    // No page follows. The person is told why before this answer: an
    // application may disable the source at once on it, which closes the
    // program with the report never seen (the empty feeder used to end the
    // scan without a word). A device fault has nothing true to say of the
    // page and fails with its condition. A cancel (the user's, the device's,
    // or a feeder found empty: once a page was delivered, the usual end of a
    // batch whose feeder cannot tell it is empty beforehand, or before the
    // first one with the person told) answers the provisional record, and
    // the transfer that follows ends the scan with TWRC_CANCEL.
    dsCloseScanDialogs();
    dsReportScanEnd();
    if (!dsEndsAsCancel(dsEndCode)) {
      // The device's code is the last device error from now on (0x9186), so
      // an application can tell the user why (an empty feeder, a jam).
      dsLastDeviceError = static_cast<TW_UINT16>(dsEndCode);
      dsSetResult(slot, TWRC_FAILURE, dsConditionOf(dsEndCode));
      return -1;
    }
    *info = ii;
    dsSetResult(slot, TWRC_SUCCESS, TWCC_SUCCESS);
    return 0;
  }
  {
    const int size = dsModeInt("DocumentSize");
    bool fill = size != 90 && size != 91;
    if (!fill) {
      if (!dsScanner.scDetectDocumentSize) {
        dsSetResult(slot, TWRC_FAILURE, TWCC_OPERATIONERROR);
        return -1;
      }
      ScanFrame frame{};
      int progress = 0, answer = -2;
      while (!dsCancelRequested) {
        answer = dsScanner.scDetectDocumentSize(&dsOpenScanner, &frame, &progress);
        dsDrainMessages();
        if (answer >= 0) break;
      }
      if (!dsCancelRequested && answer > 0) {
        dsCancelRequested = true;
        dsEndCode = answer;
      } else if (!dsCancelRequested && answer == 0) {
        const std::pair<const char*, std::int32_t> values[] = {
            {"XoffsetIMG", frame.nXOffset}, {"YoffsetIMG", frame.nYOffset},
            {"WidthIMG", frame.nWidth}, {"LengthIMG", frame.nLength}};
        for (const auto& [section, v] : values) {
          char text[16];
          std::snprintf(text, sizeof text, "%d", static_cast<int>(v));
          WritePrivateProfileStringA(section, "Current", text, dsModeFile);
          WritePrivateProfileStringA(section, "CurrentUnits", "2", dsModeFile);
        }
        // The page's own pixels follow the frame just detected, not the
        // frame the previous page left in the mode file.
        dsPageBlockOfSize(dsPagePaddedWidth, dsPageBlock.length);
        fill = true;
      }
    }
    if (fill) {
      ii.ImageWidth = dsPageBlock.width;
      ii.ImageLength = dsPageBlock.length;
      for (auto& b : ii.BitsPerSample) b = 0;
      const TW_INT32 type = dsCapValue(ICAP_PIXELTYPE, false, false);
      const auto depth = static_cast<TW_INT16>(dsCapValue(ICAP_BITDEPTH, false, false));
      ii.PixelType = static_cast<TW_INT16>(type);
      if (type == TWPT_GRAY || type == TWPT_PALETTE) {
        ii.SamplesPerPixel = 1;
        ii.BitsPerSample[0] = depth;
        ii.BitsPerPixel = depth;
      } else if (type == TWPT_RGB) {
        ii.SamplesPerPixel = 3;
        ii.BitsPerSample[0] = ii.BitsPerSample[1] = ii.BitsPerSample[2] = depth;
        ii.BitsPerPixel = static_cast<TW_INT16>(3 * depth);
      } else {
        ii.SamplesPerPixel = 1;
        ii.BitsPerSample[0] = 1;
        ii.BitsPerPixel = 1;
      }
    }
  }
  *info = ii;
  dsInfoBuilt = true;
  dsSetResult(slot, TWRC_SUCCESS, TWCC_SUCCESS);
  return 0;
}

int dsSetupMemXferOp(dsTriplet* r, dsResult* slot) {
  auto* m = static_cast<TW_SETUPMEMXFER*>(r->data);
  // The smallest block holds one line of the page (of the frame before its
  // size is known); any larger block is used as it is.
  const std::int32_t line = dsPageSized ? dsPageBlock.bytesPerLine : dsFrameLineBytes();
  m->MinBufSize = static_cast<TW_UINT32>(line > 0 ? line : 1);
  m->MaxBufSize = 0xFFFFFFFFu;  // no limit
  m->Preferred = kStep;
  dsSetResult(slot, TWRC_SUCCESS, TWCC_SUCCESS);
  return 0;
}

int dsSetupFileXferOp(dsTriplet* r, dsResult* slot) {
  auto* f = static_cast<TW_SETUPFILEXFER*>(r->data);
  switch (r->msg) {
    case MSG_GETDEFAULT:
    case MSG_RESET: {
      dsSetupFile = {};
      // The default file in the system's folder, named by the path the file
      // is written to, which the application can open.
      char path[MAX_PATH];
      if (dsInstallPath("$KESTO$.BMP", path, sizeof path)) {
        const std::string host = w32::HostPath(path);
        if (host.size() < sizeof dsSetupFile.FileName) std::memcpy(dsSetupFile.FileName, host.c_str(), host.size());
      }
      dsSetupFile.Format = TWFF_BMP;
      dsSetupFile.VRefNum = -1;
      *f = dsSetupFile;
      break;
    }
    case MSG_GET:
      *f = dsSetupFile;
      break;
    case MSG_SET:
      // The format the application names is taken wherever it stands in the
      // offered list; a format not offered is refused and nothing changes.
      if (!dsCapOffers(ICAP_IMAGEFILEFORMAT, f->Format)) {
        dsSetResult(slot, TWRC_FAILURE, TWCC_BADVALUE);
        return -1;
      }
      dsCapSetValue(ICAP_IMAGEFILEFORMAT, f->Format, 0, false);
      dsSetupFile = *f;
      dsSetupFile.FileName[sizeof dsSetupFile.FileName - 1] = 0;
      break;
    default:
      return dsFailBadProtocol(r, slot);
  }
  dsSetResult(slot, TWRC_SUCCESS, TWCC_SUCCESS);
  return 0;
}
