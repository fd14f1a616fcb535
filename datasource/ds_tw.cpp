// The functions the UI bridge calls for the settings program's requests: scan,
// preview, cancel, settings sets, scan areas, scanner selection and refresh,
// version, close. Each takes the data-source lock, so a request served on the
// platform's I/O thread never runs beside the application's DS_Entry; the
// notices it raises reach the application once the request is done.

#include "ds_caps.h"
#include "ds_open.h"
#include "ds_scan.h"
#include "ds_settings.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

// Unmangled C names are what binding by name depends on; default visibility keeps these symbols
// exported even if the rest of the library is built with hidden ones.
#define DS_EXPORT extern "C" __attribute__((visibility("default")))

DS_EXPORT int WINAPI twCloseDialogRequest();
DS_EXPORT int WINAPI twScan();
DS_EXPORT int WINAPI twScanPreview(HGLOBAL* image, ScanFrame* frame);
DS_EXPORT int WINAPI twCancelScan();
DS_EXPORT int WINAPI twSelectMode(int mode);
DS_EXPORT int WINAPI twAddMode(char* name, char* iconFile, char* comment);
DS_EXPORT int WINAPI twDeleteMode(char* name);
DS_EXPORT int WINAPI twRenameMode(char* oldName, char* newName, char* iconFile, char* comment);
DS_EXPORT int WINAPI twSelectScanner(int browseIndex, char* path);
DS_EXPORT int WINAPI twAddScanArea(char* name, ScanFrame* frame);
DS_EXPORT int WINAPI twDeleteScanArea(char* name);
DS_EXPORT int WINAPI twRenameScanArea(char* oldName, char* newName);
DS_EXPORT HGLOBAL WINAPI twGetVersion();
DS_EXPORT int WINAPI twRefreshScanner(char* path);

// The bridge binds these by name with the shared header's types.
static_assert(std::is_same_v<decltype(&twCloseDialogRequest), LPFN_twCloseDialogRequest>);
// Binding by name carries no type information, so a signature changed on one side only stops the
// build here instead of breaking the call at run time.
static_assert(std::is_same_v<decltype(&twScan), LPFN_twScan>);
static_assert(std::is_same_v<decltype(&twScanPreview), LPFN_twScanPreview>);
static_assert(std::is_same_v<decltype(&twCancelScan), LPFN_twCancelScan>);
static_assert(std::is_same_v<decltype(&twSelectMode), LPFN_twSelectMode>);
static_assert(std::is_same_v<decltype(&twAddMode), LPFN_twAddMode>);
static_assert(std::is_same_v<decltype(&twDeleteMode), LPFN_twDeleteMode>);
static_assert(std::is_same_v<decltype(&twRenameMode), LPFN_twRenameMode>);
static_assert(std::is_same_v<decltype(&twSelectScanner), LPFN_twSelectScanner>);
static_assert(std::is_same_v<decltype(&twAddScanArea), LPFN_twAddScanArea>);
static_assert(std::is_same_v<decltype(&twDeleteScanArea), LPFN_twDeleteScanArea>);
static_assert(std::is_same_v<decltype(&twRenameScanArea), LPFN_twRenameScanArea>);
static_assert(std::is_same_v<decltype(&twGetVersion), LPFN_twGetVersion>);
static_assert(std::is_same_v<decltype(&twRefreshScanner), LPFN_twRefreshScanner>);
static_assert(std::is_same_v<decltype(&twGetScannerInfo), LPFN_twGetScannerInfo>);

namespace {

// Returned by twScanPreview after a cancel and never reported itself: PreviewCancelled has by then
// reported kUserCancelText.
constexpr int kPreviewCancelled = 0x3030;
// This and kReloadFailed are answered after twSelectScanner has already switched to the new
// scanner, so neither means the old one is still current.
constexpr int kNoProfileAfterSelection = 0x3040;
constexpr int kReloadFailed = 0x3050;
constexpr int kUserCancelText = 0x8630;
// The DocumentSize values for which a finished preview also runs the device's size detection.
constexpr int kAutomaticSizeFirst = 90, kAutomaticSizeSecond = 91;

// Tested by both OpenSubDialog and CloseSubDialog, so the pair is skipped or run together.
bool OnWin32s() { return dsOsVersion.dwPlatformId == VER_PLATFORM_WIN32s; }

// With all four arguments null, Windows 95 and its successors write their cached profile data to
// disk.
void Flush() { WritePrivateProfileStringA(nullptr, nullptr, nullptr, nullptr); }

// Answers the controller's code, reporting it when it is not 0.
int Reported(int answer) {
  if (answer != 0) dsReportError(answer);
  return answer;
}

// sub.dll around a request that reopens scanners or modes.
void OpenSubDialog(DWORD number) {
  // Once this has been called, every return path must pass through CloseSubDialog, the early error
  // returns included.
  if (OnWin32s()) return;
  dsBindSubDialog();
  dsOpenSubDialog(GetActiveWindow(), number, &dsOpenScanner);
}
void CloseSubDialog() {
  if (OnWin32s()) return;
  // Reverse of the opening order: the dialog is closed while its functions are still bound.
  dsCloseSubDialog();
  dsUnbindSubDialog();
}

// The device answers that still let a scanner be selected or searched.
bool OnLineEnough(int answer) {
  // Any other code makes twSelectScanner and twRefreshScanner report dsNoScanner and ask the
  // application to close the source, yet they return the original code.
  return answer == 0 || answer == 0x2827 || answer == 0x8891 || answer == 0x8892 || answer == 0x8894;
}

// A null destination is skipped. No size comes with the pointer, so the caller's buffer has to
// hold MAX_PATH bytes.
void CopyPath(char* out, const char* path) {
  if (out) w32::CopyToField(out, MAX_PATH, path);
}

// The length is bounded by the field, so text that fills it without a terminator is still read
// within it. The view points into the record and must not outlive it.
std::string_view Field(const char* field, std::size_t size) { return {field, ::strnlen(field, size)}; }

// Bytes after a terminator are ignored, which a plain memory compare would not do. Two units of
// the same model and version still differ by browse index.
bool SameRecord(const SC_SCANNER_RECORD& a, const SC_SCANNER_RECORD& b) {
  return Field(a.szVendor, sizeof a.szVendor) == Field(b.szVendor, sizeof b.szVendor) &&
         Field(a.szProduct, sizeof a.szProduct) == Field(b.szProduct, sizeof b.szProduct) &&
         a.nBrowseIndex == b.nBrowseIndex && Field(a.szVersion, sizeof a.szVersion) == Field(b.szVersion, sizeof b.szVersion);
}

// The first document size of a mode file: "Data00" and "Unit00" into their
// defaults (toDefaults), or back from them.
void CopyDocumentSize(const char* file, bool toDefaults) {
  for (auto [value, fallback] : {std::pair{"Data00", "DataDefault00"}, std::pair{"Unit00", "UnitDefault00"}}) {
    char text[256] = {};
    const char* from = toDefaults ? value : fallback;
    const char* to = toDefaults ? fallback : value;
    // A missing source key reads as an empty string, so the destination is blanked rather than
    // left with its old value.
    GetPrivateProfileStringA("DocumentSize", from, "", text, sizeof text, file);
    WritePrivateProfileStringA("DocumentSize", to, text, file);
  }
}

// The root profile names an existing current mode file: it becomes the mode
// file. False otherwise.
bool TakeModeFile() {
  // OF_EXIST opens and closes the file just to test for it, so there is no handle to release.
  OFSTRUCT of;
  if (OpenFile(dsRootProfile, &of, OF_EXIST) == HFILE_ERROR) return false;
  char mode[MAX_PATH];
  // Both checks come before dsSetModeFile, so a false answer leaves the current mode file as it
  // was.
  if (!dsModeFileOf(dsRootProfile, mode, sizeof mode)) return false;
  dsSetModeFile(mode);
  return true;
}

// The preview's cancel check: nothing while no cancel was asked for, else the
// dialogs closed, the transfer stopped (the page ejected after a poll), the
// job ended and the cancel's text shown.
bool PreviewCancelled(bool afterPoll) {
  if (!dsCancelRequested) return false;
  // twCancelScan raises this flag; clearing it here makes one request end one preview.
  dsCancelRequested = false;
  if (!dsProgressWindow && dsWaitingDialog) {
    dsUifCloseWaitingDialog();
    dsWaitingDialog = false;
  } else {
    dsCloseProgress();
  }
  if (dsScanner.scStopImageTransfer) {
    int stopped = dsScanner.scStopImageTransfer(&dsOpenScanner);
    // 0x8043 is tolerated like 0, so in that case only the cancel text is reported.
    if (stopped != 0 && stopped != 0x8043) dsReportError(stopped);
  }
  if (afterPoll && dsScanner.scOperateScanner) dsScanner.scOperateScanner(&dsOpenScanner, 2, 0, nullptr);
  dsEndJob();
  dsReportError(kUserCancelText);
  return true;
}

}  // namespace

// TWAIN allows MSG_CLOSEDSREQ only while the interface is enabled (states 5
// to 7); in any other state the request asks nothing.
DS_EXPORT int WINAPI twCloseDialogRequest() {
  w32::HostLockHold hold;
  // The states are tested as a bit mask, so each state constant has to be a bit of its own. The
  // caller gets 0 whether or not the notice was sent.
  if (dsState & (dsS5 | dsS6 | dsS7)) dsNotifyApp(MSG_CLOSEDSREQ);
  return 0;
}

DS_EXPORT int WINAPI twScan() {
  w32::HostLockHold hold;
  dsEndOfScanSent = false;
  // With only the settings interface enabled, a scan request means the settings are accepted.
  // MSG_CLOSEDSOK says so, and this works even with no scanner functions bound.
  if (dsUiOnly) {
    dsNotifyApp(MSG_CLOSEDSOK);
    return 0;
  }
  if (!dsScanner.scStartJob) return dsTwNotBound;
  // A scan request while a scan runs (the program's second click, served
  // inside the transfers' waits) would restart the job under the pages being
  // transferred: the running scan is the answer.
  if (dsGetState() != dsS5) return 0;
  return dsStartScan(true);
}

// Starts a job, checks the feeder, then polls scGetImagePreview until it answers 0 or more: 0 is a
// finished preview, a positive value an error to report. A cancel is looked for before the first
// poll and after each unfinished one.
DS_EXPORT int WINAPI twScanPreview(HGLOBAL* image, ScanFrame* frame) {
  w32::HostLockHold hold;
  if (!dsScanner.scStartJob || !dsScanner.scGetImagePreview) return dsTwNotBound;
  HGLOBAL scratchImage = 0;
  ScanFrame scratchFrame{};
  if (!image) image = &scratchImage;
  if (!frame) frame = &scratchFrame;
  *image = 0;
  // State left by an earlier run is cleared first; a stale cancel flag would end this preview at
  // its first check.
  dsProgressWindow = nullptr;
  dsCancelRequested = false;
  dsWaitingDialog = false;

  int started = dsStartJob();
  if (started != 0) {
    // dsS5 is the state twScan requires, so a scan can still be requested after a failed start.
    dsSetState(dsS5);
    return Reported(started);
  }
  const bool initiate = dsModeInt("InitiateScanner") != 0;
  bool waiting = initiate;
  if (dsModeInt("Adf") != 0) {
    int status = 0;
    // The preview goes ahead if the status cannot be read. A status of 0x83A0 is accepted only
    // with InitiateScanner on, where the waiting dialog is shown; with it off, the code is
    // reported, the job ended and the code returned.
    if (dsScanner.scGetScannerData && dsReadFeedStatusCode(&status) == 0 && status != 0) {
      if (status != 0x83A0 || !initiate) {
        dsReportError(status);
        dsEndJob();
        return status;
      }
      waiting = true;
    }
  }
  if (waiting) {
    dsOpenWaitingDialog();
    dsWaitingDialog = true;
  } else {
    dsProgressWindow = dsUifShowProgressDialog(dsParentWindow, 0);
  }
  if (PreviewCancelled(false)) return kPreviewCancelled;

  // Starting at -1 rather than -3 keeps the dialog swap below from firing on the first poll.
  int answer = -1, previous = 0, progress = 0;
  for (;;) {
    dsDrainMessages();
    previous = answer;
    answer = dsScanner.scGetImagePreview(&dsOpenScanner, 32000, image, &progress);
    if (answer >= 0) break;
    // The first negative answer other than -3 after a -3 swaps the waiting dialog for the progress
    // window. With answers -3, -3, -1 the swap happens on the third poll. An answer of 0 or more
    // leaves the loop before reaching it.
    if (previous == -3 && answer != -3 && dsWaitingDialog) {
      dsWaitingDialog = false;
      dsUifCloseWaitingDialog();
      HWND w = dsUifShowProgressDialog(dsParentWindow, dsPendingCount);
      if (w && IsWindow(w)) dsProgressWindow = w;
    }
    // Checked on each pass because the window may have been destroyed while messages were drained.
    if (dsProgressWindow && IsWindow(dsProgressWindow)) dsUifSetProgress(progress, -1);
    dsDrainMessages();
    if (PreviewCancelled(true)) {
      // Anything already delivered is freed, so a cancelled preview hands back a zero handle.
      if (*image) {
        GlobalFree(*image);
        *image = 0;
      }
      return kPreviewCancelled;
    }
  }
  if (answer == 0) {
    *frame = {};
    const int size = dsModeInt("DocumentSize");
    if ((size == kAutomaticSizeFirst || size == kAutomaticSizeSecond) && dsScanner.scDetectDocumentSize) {
      int detectProgress = 0;
      // Failed detection does not fail the preview: the frame is marked with paper size -1 and the
      // answer stays 0.
      if (dsScanner.scDetectDocumentSize(&dsOpenScanner, frame, &detectProgress) != 0) frame->nPaperSize = -1;
    }
    dsCloseProgress();
  } else if (answer == kUserCancelText && dsWaitingDialog) {
    dsUifCloseWaitingDialog();
    dsWaitingDialog = false;
  } else {
    dsCloseProgress();
  }
  // Done after success and error alike, and before dsEndJob, the same order PreviewCancelled uses
  // after a poll.
  if (dsScanner.scOperateScanner) dsScanner.scOperateScanner(&dsOpenScanner, 2, 0, nullptr);
  dsEndJob();
  return Reported(answer);
}

DS_EXPORT int WINAPI twCancelScan() {
  w32::HostLockHold hold;
  // Only a request: the preview loop does the actual stopping at its next check. With no preview
  // running the flag does no harm to the next one, which clears it at its start.
  dsCancelRequested = true;
  dsEndCode = 0;
  dsDrainMessages();
  return 0;
}

DS_EXPORT int WINAPI twSelectMode(int mode) {
  w32::HostLockHold hold;
  if (!dsScanner.scSelectMode) return dsTwNotBound;
  OpenSubDialog(1);
  dsDrainMessages();
  int answer = dsScanner.scSelectMode(&dsOpenScanner, mode);
  if (answer != 0) {
    CloseSubDialog();
    return Reported(answer);
  }
  char file[MAX_PATH];
  // The driver's selection is read back through the root profile; if that names no mode file, the
  // current one stays and the answer is 1.
  if (!dsModeFileOf(dsRootProfile, file, sizeof file)) {
    answer = 1;
  } else {
    dsSetModeFile(file);
    // Restores the size saved by twAddMode, so changes made to Data00 and Unit00 since then do not
    // survive reselecting the mode.
    CopyDocumentSize(dsModeFile, false);
  }
  CloseSubDialog();
  Flush();
  return answer;
}

DS_EXPORT int WINAPI twAddMode(char* name, char* iconFile, char* comment) {
  w32::HostLockHold hold;
  if (!dsScanner.scAddMode) return dsTwNotBound;
  int answer = dsScanner.scAddMode(&dsOpenScanner, name, iconFile, comment);
  if (answer != 0) return Reported(answer);
  int numbers[128];
  // The new mode's file is found by its name in the root profile, so its present size can be
  // stored as the default that twSelectMode restores. A null name matches nothing.
  const int count = dsReadList(dsRootProfile, "Mode", "Available", numbers, 128);
  for (int i = 0; i < count; ++i) {
    char key[24], itemName[256] = {};
    // Number 7 gives ItemName07, and its file is under ItemFile07.
    std::snprintf(key, sizeof key, "ItemName%02d", numbers[i]);
    GetPrivateProfileStringA("Mode", key, "", itemName, sizeof itemName, dsRootProfile);
    if (!name || std::strcmp(itemName, name) != 0) continue;
    std::snprintf(key, sizeof key, "ItemFile%02d", numbers[i]);
    char file[MAX_PATH] = {};
    GetPrivateProfileStringA("Mode", key, "", file, sizeof file, dsRootProfile);
    // The path comes from a profile, and CopyDocumentSize writes to it, so it must pass this check
    // first.
    if (!dsProfilePathAllowed(file)) continue;
    CopyDocumentSize(file, true);
    Flush();
  }
  dsEndorserNumbers9x();
  return 0;
}

DS_EXPORT int WINAPI twDeleteMode(char* name) {
  w32::HostLockHold hold;
  if (!dsScanner.scDeleteMode) return dsTwNotBound;
  return Reported(dsScanner.scDeleteMode(&dsOpenScanner, name));
}

DS_EXPORT int WINAPI twRenameMode(char* oldName, char* newName, char* iconFile, char* comment) {
  w32::HostLockHold hold;
  if (!dsScanner.scRenameMode) return dsTwNotBound;
  return Reported(dsScanner.scRenameMode(&dsOpenScanner, oldName, newName, iconFile, comment));
}

// The current scanner is closed before the chosen one is opened. dsOpenScanner keeps the old
// record until the new open succeeds, which is what makes going back possible.
DS_EXPORT int WINAPI twSelectScanner(int browseIndex, char* path) {
  w32::HostLockHold hold;
  if (!dsScanner.scOpen || !dsScanner.scClose || !dsScanner.scDeviceOnLine) return dsTwNotBound;
  int online = dsDeviceOnLine();
  if (!OnLineEnough(online)) {
    dsReportError(dsNoScanner);
    dsNotifyApp(MSG_CLOSEDSREQ);
    return online;
  }
  OpenSubDialog(1);
  dsDrainMessages();
  dsScanner.scClose(&dsOpenScanner);

  char opened[MAX_PATH] = {};
  int answer = dsNoScanner;
  int chosen = -1;
  // twRefreshScanner sets this flag when the first scanner found differs from the open one. The
  // next selection then takes entry 0, whatever browseIndex says, and clears the flag.
  if (!dsSelectAfterRefresh) {
    for (int i = 0; i < dsScannerCount && i < 32; ++i)
      if (dsScannerList[i].nBrowseIndex == static_cast<std::uint32_t>(browseIndex)) {
        chosen = i;
        break;
      }
  } else {
    dsSelectAfterRefresh = false;
    if (dsScannerCount > 0) chosen = 0;
  }
  if (chosen >= 0) answer = dsOpenRecord(&dsScannerList[chosen], opened);
  if (chosen < 0 || answer != 0) {
    char again[MAX_PATH];
    // Reopens the previous scanner; its path goes to a throwaway buffer, since the root profile
    // has not changed.
    dsOpenRecord(&dsOpenScanner, again);
    CloseSubDialog();
    // 0x2204 is shown to the user as dsNoScanner, but the caller still receives the raw code.
    dsReportError(answer == 0x2204 ? dsNoScanner : answer);
    return answer;
  }
  dsOpenScanner = dsScannerList[chosen];
  std::string_view product = Field(dsOpenScanner.szProduct, sizeof dsOpenScanner.szProduct);
  // Cuts the name at the first parenthesis: "AB12(X)" becomes "AB12". Without one, find gives npos
  // and the whole name is kept.
  w32::CopyToField(dsModelName, sizeof dsModelName, product.substr(0, product.find('(')));
  CopyPath(path, opened);
  // Has to precede TakeModeFile, which looks up the mode file through the root profile.
  dsSetRootProfile(opened);

  if (!TakeModeFile()) {
    answer = kNoProfileAfterSelection;
  } else {
    dsEndorserNumbers9x();
    if (dsLoadCapabilities() != 0) answer = kReloadFailed;
  }
  CloseSubDialog();
  if (answer == 0) {
    SC_SCANNER_RECORD record{};
    dsMakeScannerInfo(&record);
    dsWriteScannerInfo(&record);
  } else {
    dsReportError(answer);
  }
  dsEnglishPaperDefault();
  return answer;
}

DS_EXPORT int WINAPI twAddScanArea(char* name, ScanFrame* frame) {
  w32::HostLockHold hold;
  if (!dsScanner.scSetScanArea) return dsTwNotBound;
  return Reported(dsScanner.scSetScanArea(&dsOpenScanner, name, frame));
}

DS_EXPORT int WINAPI twDeleteScanArea(char* name) {
  w32::HostLockHold hold;
  if (!dsScanner.scDeleteScanArea) return dsTwNotBound;
  return Reported(dsScanner.scDeleteScanArea(&dsOpenScanner, name));
}

DS_EXPORT int WINAPI twRenameScanArea(char* oldName, char* newName) {
  w32::HostLockHold hold;
  if (!dsScanner.scRenameScanArea) return dsTwNotBound;
  return Reported(dsScanner.scRenameScanArea(&dsOpenScanner, oldName, newName));
}

// Nothing here keeps the returned handle, so freeing the block falls to the caller.
DS_EXPORT HGLOBAL WINAPI twGetVersion() {
  w32::HostLockHold hold;
  if (!dsIsOpen()) return 0;  // no block: the source is not open
  HGLOBAL block = GlobalAlloc(GHND, kVersionBlockSize);
  // A failed allocation and a failed lock both end up as null here; only the second leaves a block
  // to free.
  auto* text = static_cast<char*>(GlobalLock(block));
  if (!text) {
    if (block) GlobalFree(block);
    return 0;
  }
  std::string version = "2.45 / ";
  version += Field(dsOpenScanner.szVersion, sizeof dsOpenScanner.szVersion);
  // A scanner version of "1.02" gives "2.45 / 1.02".
  w32::CopyToField(text, kVersionBlockSize, version);
  GlobalUnlock(block);
  return block;
}

DS_EXPORT int WINAPI twRefreshScanner(char* path) {
  w32::HostLockHold hold;
  if (!dsScanner.scOpen || !dsScanner.scClose || !dsScanner.scDeviceOnLine || !dsScanner.scBrowseScanner)
    return dsTwNotBound;
  int online = dsDeviceOnLine();
  if (!OnLineEnough(online)) {
    dsReportError(dsNoScanner);
    dsNotifyApp(MSG_CLOSEDSREQ);
    return online;
  }
  dsScanner.scClose(&dsOpenScanner);
  OpenSubDialog(0);
  dsDrainMessages();

  int answer = 0;
  int count = dsScanner.scBrowseScanner(dsScannerList);
  if (count < 1 || count > 32) {
    // An emptied list makes a later twSelectScanner find no entry and fall back to the previous
    // scanner.
    dsScannerCount = 0;
    answer = count == 0 ? dsNoScanner : count;
  } else {
    dsScannerCount = count;
    // Must run before dsOpenScanner is overwritten below, or the two records would always match.
    // The flag also makes this function return 1.
    if (!SameRecord(dsScannerList[0], dsOpenScanner)) dsSelectAfterRefresh = true;
    char opened[MAX_PATH] = {};
    answer = dsOpenRecord(&dsScannerList[0], opened);
    dsOpenScanner = dsScannerList[0];
    // The path and the root profile follow only a successful open; otherwise both keep their
    // earlier values.
    if (answer == 0) {
      CopyPath(path, opened);
      dsSetRootProfile(opened);
      if (!TakeModeFile()) answer = dsNoRootProfile;
    }
  }
  CloseSubDialog();
  if (answer != 0) dsReportError(answer);
  return dsSelectAfterRefresh ? 1 : answer;
}
