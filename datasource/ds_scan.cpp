// The scan's shared state, the page block, the model groups, the page wait,
// the cancel check and the end of a page.

#include "ds_scan.h"

#include "ds_caps.h"
#include "ds_open.h"
#include "ds_settings.h"
#include "ds_units.h"

#include <model_names.h>
#include <win32/profile.h>

#include <cstdio>
#include <cstring>
#include <optional>

dsPageBlockRecord dsPageBlock;
TW_IMAGEINFO dsImageInfo;
TW_SETUPFILEXFER dsSetupFile;
int dsPageNumber;
TW_UINT32 dsRowOffset;
bool dsPageSized;
bool dsInfoBuilt;
bool dsCancelRequested;
int dsEndCode;
bool dsEndReported;
bool dsWaitingDialog;
bool dsPageDelivered;
std::int32_t dsPagePaddedWidth;

namespace {

constexpr int kNoPaper = 0x83A0;
constexpr int kDeviceCancel = 0x8630;
constexpr int kBecomingReady = 0x8041;
constexpr int kNothingToStop = 0x8043;

using models::kFeedControl;
using models::kStatusFirmware;
using models::kWaitCancelMore;
using models::kXr880;

template <std::size_t N>
bool Listed(const char* const (&names)[N]) {
  for (const char* name : names)
    if (std::strncmp(dsModelName, name, sizeof dsModelName) == 0) return true;
  return false;
}

bool IsWindowHandle(HWND w) { return w != nullptr && IsWindow(w); }

void OpenWaiting() { dsUifOpenWaitingDialog(dsInGroup(dsGroup::WaitCancel) ? 1 : 0, 0); }

// The feed status words, preset to unknown.
struct FeedStatus {
  std::int32_t paper = -1, lifted = -1, cover = -1, registration = -1, jam = -1, glass = -1;
};
FeedStatus ReadFeedStatus() {
  FeedStatus s;
  dsGetScannerData(1, 0, &s);
  return s;
}

// Ends the job and starts it again; the answer of the start.
int RestartJob(bool report) {
  int answer = dsEndJob();
  if (report && answer != 0) dsReportError(answer);
  answer = dsStartJob();
  for (int i = 0; answer == dsRepeatAtOnce && i < dsRepeatLimit; ++i) answer = dsStartJob();
  if (report && answer != 0) dsReportError(answer);
  return answer;
}

void PreFeedOffFor(int sheets) {
  if (sheets == 1 || (sheets == 2 && dsInGroup(dsGroup::FeedControl))) dsOperateScanner(3, 0, nullptr);
}

double UnitFactor(TW_UINT16 units) {
  return units == TWUN_CENTIMETERS ? dsInchesPerCentimetre : 1.0;
}

std::int32_t Round(double v) { return static_cast<std::int32_t>(v + 0.5); }

}  // namespace

void dsResetScanState() {
  dsPageBlock = {};
  dsImageInfo = {};
  dsSetupFile = {};
  dsPendingCount = -1;  // no scan yet: as many pages as CAP_XFERCOUNT allows
  dsPageNumber = 1;
  dsRowOffset = 0;
  dsPageSized = false;
  dsInfoBuilt = false;
  dsCancelRequested = false;
  dsEndCode = 0;
  dsEndReported = false;
  dsWaitingDialog = false;
  dsPageDelivered = false;
  dsPagePaddedWidth = 0;
  dsBackSideNext = false;
  dsFeederMode = false;
}

TW_UINT16 dsConditionOf(int code) { return code == 0x8892 ? TWCC_PAPERJAM : TWCC_OPERATIONERROR; }

bool dsEndsAsCancel(int code) {
  // An empty feeder before the first page fails a scan without the settings
  // program: the application learns from the failure that its scan gave
  // nothing. With the program shown the person is told there, and it is a
  // cancel, which leaves the application in state 5 with the program open,
  // so the person can load paper and scan again.
  return code == 0 || code == kDeviceCancel || (code == kNoPaper && (!dsNothingDelivered || dsShowUi != 0));
}

int dsModeInt(const char* section, const char* key) { return GetPrivateProfileIntA(section, key, 0, dsModeFile); }

bool dsInGroup(dsGroup group) {
  switch (group) {
    case dsGroup::FeedControl:
      return Listed(kFeedControl);
    case dsGroup::WaitCancel:
      return Listed(kFeedControl) || Listed(kWaitCancelMore);
    case dsGroup::StatusFirmware:
      return Listed(kStatusFirmware);
  }
  return false;
}

bool dsIsXr880() { return std::strncmp(dsModelName, models::kXr880, sizeof dsModelName) == 0; }

bool dsFirmwareReadsStatus() {
  const char* v = dsOpenScanner.szVersion;
  if (static_cast<unsigned char>(v[0]) < '2' || v[1] == 0) return false;
  return dsParseInt(v + 2) >= 5 || static_cast<unsigned char>(v[0]) > '2';
}

void dsComputePageBlock() {
  auto units = static_cast<TW_UINT16>(dsCapValue(ICAP_UNITS, false, false));
  double xres = dsCapValue(ICAP_XRESOLUTION, false, false);
  double yres = dsCapValue(ICAP_YRESOLUTION, false, false);
  if (units == TWUN_PIXELS) xres = yres = 1;
  const double f = UnitFactor(units);
  const dsFrame fr = dsScanFrame(false);
  std::memcpy(dsPageBlock.model, dsModelName, sizeof dsPageBlock.model);
  dsPageBlock.xOffset = Round(xres * fr.left * f);
  dsPageBlock.yOffset = Round(yres * fr.top * f);
  dsPageBlock.width = Round(xres * (fr.right - fr.left) * f);
  dsPageBlock.length = Round(yres * (fr.bottom - fr.top) * f);
  const TW_INT32 depth = dsCapValue(ICAP_BITDEPTH, false, false);
  const TW_INT32 type = dsCapValue(ICAP_PIXELTYPE, false, false);
  if (depth == 1) {
    dsPageBlock.width &= ~31;
    dsPageBlock.bytesPerLine = dsPageBlock.width / 8;
  } else if (depth == 8 && (type == TWPT_GRAY || type == TWPT_PALETTE)) {
    dsPageBlock.width &= ~3;
    dsPageBlock.bytesPerLine = dsPageBlock.width;
  } else if (depth == 8 && type == TWPT_RGB) {
    dsPageBlock.width &= ~3;
    dsPageBlock.bytesPerLine = dsPageBlock.width * 3;
  }
}

int dsPixelBits() {
  const TW_INT32 depth = dsCapValue(ICAP_BITDEPTH, false, false);
  const TW_INT32 type = dsCapValue(ICAP_PIXELTYPE, false, false);
  if (type == TWPT_BW) return 1;
  return type == TWPT_RGB ? 3 * depth : depth;
}

std::int32_t dsLinePixels(std::int32_t padded, int bits) {
  if (bits <= 0 || padded <= 0) return padded;
  // The controller's window: the mode file's width at the X resolution
  // (inches in hundredths, millimetres by tenths of the inch, pixels as they
  // are, each truncated), an odd grey width made even where the mode file
  // asks for it, a bilevel line in whole bytes.
  char text[64] = {};
  GetPrivateProfileStringA("WidthIMG", "Current", "", text, sizeof text, dsModeFile);
  const long long dpi = dsModeInt("XresolutionIMG");
  const int unit = dsModeInt("WidthIMG", "CurrentUnits");
  long long w = 0;
  if (unit == 0) {
    w = static_cast<long long>(dsParseDecimal(text) * 100 + 0.5) * dpi / 100;
  } else if (unit == 1) {
    w = static_cast<long long>(dsParseInt(text)) * 10 * dpi / 254;
  } else {
    w = dsParseInt(text);
  }
  if (bits == 8 && dsModeInt("AreaRestrictionIMG", "GrayCalculateMode") == 1 && (w & 1)) --w;
  if (bits == 1) w = w / 8 * 8;
  const long long paddedOfW = (w * bits + 31) / 32 * 32 / bits;
  return w > 0 && paddedOfW == padded ? static_cast<std::int32_t>(w) : padded;
}

std::int32_t dsFrameLineBytes() {
  auto units = static_cast<TW_UINT16>(dsCapValue(ICAP_UNITS, false, false));
  double xres = dsCapValue(ICAP_XRESOLUTION, false, false);
  if (units == TWUN_PIXELS) xres = 1;
  const dsFrame fr = dsScanFrame(false);
  const std::int64_t w = Round(xres * (fr.right - fr.left) * UnitFactor(units));
  return static_cast<std::int32_t>((w * dsPixelBits() + 31) / 32 * 4);
}

void dsPageBlockOfSize(std::int32_t paddedWidth, std::int32_t length) {
  std::memcpy(dsPageBlock.model, dsModelName, sizeof dsPageBlock.model);
  dsPagePaddedWidth = paddedWidth;
  const int bits = dsPixelBits();
  dsPageBlock.xOffset = 0;
  dsPageBlock.yOffset = 0;
  dsPageBlock.width = dsLinePixels(paddedWidth, bits);
  dsPageBlock.length = length;
  dsPageBlock.bytesPerLine = static_cast<std::int32_t>((static_cast<std::int64_t>(paddedWidth) * bits + 31) / 32 * 4);
}

void dsCloseProgress() {
  if (IsWindowHandle(dsProgressWindow)) {
    dsUifCloseProgressDialog();
    dsProgressWindow = nullptr;
  }
}

void dsCloseScanDialogs() {
  dsCloseProgress();
  if (dsWaitingDialog && dsShowUi) {
    dsUifCloseWaitingDialog();
    dsWaitingDialog = false;
  }
}

void dsReportScanEnd() {
  if (dsEndReported) return;
  dsEndReported = true;
  if (dsEndCode == 0) {
    dsReportError(kDeviceCancel);
  } else if (dsEndCode != kNoPaper || dsNothingDelivered || dsPendingCount > 0) {
    dsReportError(dsEndCode);
  }
}

void dsEndOfScanOnce() {
  if (dsUi.uifEndOfScan && !dsEndOfScanSent) {
    dsEndOfScanSent = true;
    dsUifEndOfScan();
  }
}

void dsAfterPoll(int previous, int answer, int progress, bool sizeWait, bool memory, int pages) {
  const bool wasWaiting = previous == -3 || ((sizeWait || memory) && previous == -4);
  const bool stillWaiting = answer == -3 || (sizeWait && (answer == -4 || answer == kDeviceCancel));
  if (dsWaitingDialog && dsShowUi && wasWaiting && !stillWaiting) {
    dsWaitingDialog = false;
    dsUifCloseWaitingDialog();
    HWND w = dsUifShowProgressDialog(dsParentWindow, pages);
    if (IsWindowHandle(w)) dsProgressWindow = w;
  }
  if (IsWindowHandle(dsProgressWindow)) dsUifSetProgress(progress, dsPageNumber);
  dsDrainMessages();
}

namespace {

int SizeWaitError(int answer) {
  dsCancelRequested = true;
  dsEndCode = answer;
  if (answer == kDeviceCancel) {
    dsUifCloseWaitingDialog();
    dsEndOfScanOnce();
  }
  return 0;
}

// The frame-memory check of the XR880 model: whether the page of the mode
// file's settings fits into the device's frame memory.
bool PageFitsFrameMemory(int adf) {
  const int size = dsModeInt("DocumentSize");
  if (size == 90 || size == 91) return true;
  auto pixels = [](const char* section, const char* resolution) {
    char text[64] = {};
    GetPrivateProfileStringA(section, "Current", "", text, sizeof text, dsModeFile);
    double v = dsParseDecimal(text);
    const int unit = dsModeInt(section, "CurrentUnits");
    const double dpi = dsModeInt(resolution);
    if (unit == 0) v *= dpi;
    if (unit == 1) v *= dpi * dsInchesPerMillimetre;
    return v;
  };
  const double width = pixels("WidthIMG", "XresolutionIMG");
  const double length = pixels("LengthIMG", "YresolutionIMG");
  const TW_INT32 depth = dsCapValue(ICAP_BITDEPTH, false, false);
  double bytes = 0;
  if (depth == 1) bytes = length * (width / 8);
  if (depth == 3) bytes = length * (width / 8) * 3;
  if (depth == 8) bytes = width * length;
  if (depth == 24) bytes = width * length * 3;
  char text[32] = {};
  GetPrivateProfileStringA("AreaRestrictionIMG", "FrameMemory", "0", text, sizeof text, dsModeFile);
  double limit = dsParseDecimal(text);
  if (adf != 0 && limit == 0) {
    const bool back = dsModeInt("DoubleSide") == 1;
    const char* key = depth == 1 ? (back ? "FrameMemoryBackBin" : "FrameMemoryFrontBin")
                                 : (back ? "FrameMemoryBackGray" : "FrameMemoryFrontGray");
    GetPrivateProfileStringA("AreaRestrictionIMG", key, "0", text, sizeof text, dsModeFile);
    limit = dsParseDecimal(text);
  }
  return limit == 0 || bytes < limit;
}

TW_INT32 XferCount() { return dsFindCap(CAP_XFERCOUNT) < 0 ? -1 : dsCapValue(CAP_XFERCOUNT, false, false); }

}  // namespace

int dsWaitImageSize() {
  dsDrainMessages();
  if (dsCancelRequested) return 0;
  int sheets = dsPendingCount;
  if (dsModeInt("DoubleSide") == 1) sheets = (sheets + 1) / 2;
  if (!dsScanner.scGetImageSize) return 1;
  std::int32_t width = dsPageBlock.width, length = dsPageBlock.length;
  const bool sizing = !dsPageSized;
  ScanFrame size{};
  if (sizing) {
    dsPageSized = true;
    int progress = 0, previous = 0, answer = -2;
    for (;;) {
      size = {};
      answer = dsScanner.scGetImageSize(&dsOpenScanner, &size, &progress);
      if (answer == kBecomingReady) {
        Sleep(500);
        continue;
      }
      if (answer == kNoPaper) {
        if (dsWaitingDialog) {
          int start = RestartJob(false);
          if (start != 0) return SizeWaitError(start);
          PreFeedOffFor(sheets);
          answer = -4;
        } else if (dsModeInt("InitiateScanner") != 0) {
          RestartJob(true);
          PreFeedOffFor(sheets);
          dsCloseProgress();
          OpenWaiting();
          dsWaitingDialog = true;
          answer = -4;
        } else {
          return SizeWaitError(answer);
        }
      } else if (answer == -4 && IsWindowHandle(dsProgressWindow)) {
        dsCloseProgress();
        dsUifOpenWaitingDialog(0, 1);
        dsWaitingDialog = true;
      }
      dsAfterPoll(previous, answer, progress, true, false, XferCount());
      previous = answer;
      if (dsCancelRequested) {
        if (dsScanner.scStopImageTransfer) dsScanner.scStopImageTransfer(&dsOpenScanner);
        return 0;
      }
      if (answer >= 0) break;
    }
    if (answer != 0) return SizeWaitError(answer);
  }
  // The page's frame is made of one state of the profiles; the wait above,
  // which may ask the user for paper, is not in it.
  const w32::ProfileReadScope oneState;
  if (sizing) {
    // The mode file's values go back into the capabilities first, so the
    // page's pixels are those of what the device scanned.
    dsScanStartWriteBack(nullptr);
    dsPageBlockOfSize(size.nWidth, size.nLength);
    width = dsPageBlock.width;
    length = dsPageBlock.length;
  }
  // The page's own size (its pixels), in the current units, becomes the frame.
  auto units = static_cast<TW_UINT16>(dsCapValue(ICAP_UNITS, false, false));
  double w = width, l = length;
  dsConvertUnit(&w, dsCapValue(ICAP_XRESOLUTION, false, false), units, 2);
  dsConvertUnit(&l, dsCapValue(ICAP_YRESOLUTION, false, false), units, 2);
  const dsFrame frame{0, 0, w, l};
  dsScanStartWriteBack(&frame);
  return 1;
}

int dsCheckCancel(dsResult* slot) {
  dsDrainMessages();
  if (!dsCancelRequested) return 0;  // called for every buffer: nothing read before
  const int a = dsModeInt("Adf");
  dsBackSideNext = false;
  if (dsScanner.scStopImageTransfer) {
    int stop = dsScanner.scStopImageTransfer(&dsOpenScanner);
    if (stop != 0 && stop != kNothingToStop) dsReportError(stop);
  }
  dsCloseScanDialogs();
  if (a == 11 || a == 12 || a == 14) {
    dsOperateScanner(2, 0, nullptr);
  } else if (!(dsIsXr880() && (dsModeInt("RealEndorser", "CurrentEnd") != 0 || dsCounterFlag))) {
    dsOperateScanner(2, 0, nullptr);
    if (dsInGroup(dsGroup::FeedControl)) {
      dsOperateScanner(2, 0, nullptr);
      if (ReadFeedStatus().registration == 0) {
        dsOperateScanner(1, 0, nullptr);
        dsOperateScanner(2, 0, nullptr);
      }
    } else {
      dsOperateScanner(2, 0, nullptr);
    }
  }
  dsEndJob();
  dsReportScanEnd();  // unless the image information told it already
  dsEndOfScanOnce();
  dsPendingCount = 0;
  const int code = dsEndCode;
  dsEndCode = 0;
  dsEndReported = false;
  dsCancelRequested = false;
  // A cancel answers as one; a device fault names its condition, and the
  // application is back in state 6, where it ends the transfers.
  if (dsEndsAsCancel(code)) {
    dsSetResult(slot, TWRC_CANCEL, TWCC_SUCCESS);
  } else {
    dsSetResult(slot, TWRC_FAILURE, dsConditionOf(code));
    dsSetState(dsS6);
  }
  return 1;
}

TW_UINT16 dsFinishPage(int progress, int answer, dsResult* slot) {
  if (answer == -1) {  // more of the page follows: called for every buffer
    dsSetResult(slot, TWRC_SUCCESS, TWCC_SUCCESS);
    return TWRC_SUCCESS;
  }
  int a = 0, initiate = 0;
  {
    const w32::ProfileReadScope oneState;  // the mode file looked at once
    a = dsModeInt("Adf");
    initiate = dsModeInt("InitiateScanner");
  }
  if (answer == 0 || answer == 0x8002 || answer == 0x8005) {
    dsPageSized = false;
    dsNothingDelivered = false;
    if (a == 0 && initiate != 0) {
      RestartJob(true);
      dsCloseProgress();
      OpenWaiting();
      dsWaitingDialog = true;
    }
    if (IsWindowHandle(dsProgressWindow)) dsUifSetProgress(progress, dsPageNumber);
    char text[64] = {};
    bool imprinter = false;
    {
      // The side and the imprinter's keys of one state of the mode file.
      const w32::ProfileReadScope oneState;
      if ((a == 2 || a == 4 || a == 12 || a == 14) && dsModeInt("DoubleSide") == 1) dsBackSideNext = !dsBackSideNext;
      GetPrivateProfileStringA("RealEndorser", "CurrentStr", "", text, sizeof text, dsModeFile);
      imprinter = text[0] != 0 || dsModeInt("RealEndorser", "CurrentEnd") != 0 || dsCounterFlag;
    }
    if (imprinter && !dsBackSideNext && (!dsCapValue(0x9184, false, false) || dsCapValue(0x9183, false, false))) {
      dsOperateScanner(2, 0, nullptr);
      dsDrainMessages();
      if (dsCounterFlag) {
        dsEndJob();
        char next[32];
        std::snprintf(next, sizeof next, "%d", dsParseInt(text) + 1);
        WritePrivateProfileStringA("RealEndorser", "CurrentStr", next, dsModeFile);
        dsStartJob();
      }
    }
    dsPageDelivered = true;
    dsSetResult(slot, TWRC_XFERDONE, TWCC_SUCCESS);
    return TWRC_XFERDONE;
  }
  if (answer == kNoPaper || answer == kDeviceCancel) {
    int end = dsEndJob();
    if (end != 0) dsReportError(end);
    dsPendingCount = 0;
    if (initiate != 0) {
      dsUifCloseWaitingDialog();
    } else {
      dsCloseProgress();
      if (dsUi.uifError && dsNothingDelivered) dsReportError(kNoPaper);
    }
    if (!dsEndsAsCancel(answer)) {
      dsSetResult(slot, TWRC_FAILURE, dsConditionOf(answer));
      return TWRC_FAILURE;
    }
    dsSetResult(slot, TWRC_CANCEL, TWCC_SUCCESS);
    return TWRC_CANCEL;
  }
  dsPendingCount = 0;
  dsEndJob();
  dsCloseProgress();
  dsReportError(answer);
  dsSetResult(slot, TWRC_FAILURE, dsConditionOf(answer));
  return TWRC_FAILURE;
}

int dsReadFeedStatusCode(int* status) {
  FeedStatus s;
  *status = 0;
  int read = dsGetScannerData(1, 0, &s);
  if (read != 0) return read;
  if (s.jam == 1) {
    *status = 0x8892;
  } else if (s.cover == 1) {
    *status = 0x8890;
  } else if (s.lifted == 1) {
    *status = 0x8891;
  } else if (s.paper == 0) {
    if (s.registration == -1 || (s.registration == 0 && s.glass != 0)) *status = kNoPaper;
  }
  return 0;
}

void dsOpenWaitingDialog() { OpenWaiting(); }

int dsStartScan(bool withDialogs) {
  dsSetState(dsS6);
  dsPageSized = false;
  if (dsIsXr880()) dsBackSideNext = false;
  dsNothingDelivered = true;
  dsCancelRequested = false;
  dsEndCode = 0;
  dsEndReported = false;
  dsInfoBuilt = false;
  dsPageDelivered = false;

  // What the scan starts with comes from one state of the profiles (the job's
  // own parameters are read in one state of their own when it starts).
  std::optional<w32::ProfileReadScope> oneState(std::in_place);
  dsScanStartWriteBack(nullptr);
  dsComputePageBlock();

  const TW_INT32 count = XferCount();
  if (static_cast<TW_UINT32>(count) < static_cast<TW_UINT32>(dsPageNumber) || dsPageNumber == 0 ||
      dsPendingCount == 0)
    dsPageNumber = 1;
  dsRowOffset = 0;

  auto fail = [&](int code, bool endJob) {
    if (endJob) dsEndJob();
    if (withDialogs) dsEndOfScanOnce();
    dsSetState(dsS5);
    dsReportError(code);
    return code;
  };

  if (dsIsXr880() && !PageFitsFrameMemory(dsModeInt("Adf"))) {
    constexpr int kTooLarge = 0x3070;
    dsReportError(kTooLarge);
    if (withDialogs) dsEndOfScanOnce();
    dsSetState(dsS5);
    return kTooLarge;
  }

  const int a = dsModeInt("Adf");
  const int d = dsModeInt("DoubleSide");
  const int i = dsModeInt("InitiateScanner");
  dsWaitingDialog = i != 0;
  dsFeederMode = a == 1 || a == 2 || a == 4;
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, dsModeFile);
  oneState.reset();

  int start = dsStartJob();
  for (int n = 0; start == dsRepeatAtOnce && n < dsRepeatLimit; ++n) start = dsStartJob();
  if (start == 0x8892) start = dsStartJob();
  if (start != 0) return fail(start, false);
  dsDeviceOnLine();

  if (i == 0 && a == 0) {
    dsPendingCount = 1;
  } else {
    if (i == 0 && !(dsInGroup(dsGroup::StatusFirmware) && !dsFirmwareReadsStatus())) {
      int status = 0;
      int read = dsReadFeedStatusCode(&status);
      if (read != 0) return fail(read, true);
      if (status != 0 && !(status == kNoPaper && dsBackSideNext && dsInGroup(dsGroup::StatusFirmware))) {
        if (GetPrivateProfileIntA("RealEndorser", "Enable", 0, dsModeFile) != 0) {
          dsOperateScanner(17, 0, nullptr);
          dsOperateScanner(2, 0, nullptr);
          dsOperateScanner(16, 0, nullptr);
        }
        return fail(status, true);
      }
    }
    if (a != 0) {
      const int remaining = count - dsPageNumber + 1;
      if (remaining <= 0) {
        dsPendingCount = -1;
      } else {
        if (dsPageNumber == 1) dsPendingCount = static_cast<TW_INT16>(remaining);
        bool preFeedOff = false;
        if (d == 1) {
          preFeedOff = remaining <= 2 || (remaining <= 4 && dsInGroup(dsGroup::FeedControl));
        } else if (d == 0) {
          if (remaining == 1) {
            preFeedOff = true;
            dsOperateScanner(3, 0, nullptr);
            if (dsInGroup(dsGroup::StatusFirmware)) dsOperateScanner(4, 0, nullptr);
            dsFeederMode = false;
            preFeedOff = false;
          } else if (remaining == 2) {
            preFeedOff = dsInGroup(dsGroup::FeedControl);
          }
        }
        if (preFeedOff) {
          dsOperateScanner(3, 0, nullptr);
          dsFeederMode = false;
        }
      }
    } else {
      dsPendingCount = i != 0 ? -1 : 1;
    }
  }

  if (withDialogs) {
    if (i != 0) {
      OpenWaiting();
      dsProgressWindow = nullptr;
      dsWaitingDialog = true;
    } else {
      dsProgressWindow = dsUifShowProgressDialog(dsParentWindow, count);
      dsWaitingDialog = false;
    }
  }
  dsNotifyApp(MSG_XFERREADY);
  return 0;
}
