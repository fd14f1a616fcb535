// The libraries the data source loads by path (the controller, the UI bridge,
// sub.dll), the single-instance marker, the job wrappers, the notices to the
// application, the message drain and the error report.

#include "ds_caps.h"
#include "ds_open.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kMarkerName = "$$tw32$$";

template <class F>
void Bind(HMODULE module, F& pointer, const char* name) {
  pointer = reinterpret_cast<F>(GetProcAddress(module, name));
}

}  // namespace

// ---- The single-instance marker ---------------------------------------------

// The named mapping is made atomically: of two processes that find no
// marker, only one creates it, the other is told it existed. It belongs to
// the user (and the Windows directory's root), and goes when its holder ends.
int dsClaimInstance() {
  if (HANDLE existing = OpenFileMappingA(FILE_MAP_READ, FALSE, kMarkerName)) {
    CloseHandle(existing);
    return 0;
  }
  HANDLE marker = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 1, kMarkerName);
  if (!marker) return 0;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(marker);
    return 0;
  }
  dsInstanceMarker = marker;
  return 1;
}

void dsReleaseInstance() {
  if (!dsInstanceMarker) return;
  CloseHandle(dsInstanceMarker);
  dsInstanceMarker = nullptr;
}

// ---- The controller ---------------------------------------------------------

int dsBindScanner() {
  if (dsScanner.module) return 1;
  char path[MAX_PATH];
  if (!dsInstallPath("scanctrl\\scanner.dll", path, sizeof path)) return 0;
  HMODULE m = LoadLibraryA(path);
  if (!m) return 0;
  dsScannerBinding& s = dsScanner;
  s.module = m;
  Bind(m, s.scInitScannerController, "scInitScannerController");
  Bind(m, s.scBrowseScanner, "scBrowseScanner");
  Bind(m, s.scDeviceOnLine, "scDeviceOnLine");
  Bind(m, s.scOpen, "scOpen");
  Bind(m, s.scSelectMode, "scSelectMode");
  Bind(m, s.scAddMode, "scAddMode");
  Bind(m, s.scDeleteMode, "scDeleteMode");
  Bind(m, s.scSetScanArea, "scSetScanArea");
  Bind(m, s.scDeleteScanArea, "scDeleteScanArea");
  Bind(m, s.scRenameScanArea, "scRenameScanArea");
  Bind(m, s.scStartJob, "scStartJob");
  Bind(m, s.scGetImageDIB, "scGetImageDIB");
  Bind(m, s.scGetImageFile, "scGetImageFile");
  Bind(m, s.scGetImageMemory, "scGetImageMemory");
  Bind(m, s.scGetImagePreview, "scGetImagePreview");
  Bind(m, s.scStopImageTransfer, "scStopImageTransfer");
  Bind(m, s.scOperateScanner, "scOperateScanner");
  Bind(m, s.scDetectDocumentSize, "scDetectDocumentSize");
  Bind(m, s.scGetPaletteData, "scGetPaletteData");
  Bind(m, s.scEndJob, "scEndJob");
  Bind(m, s.scClose, "scClose");
  Bind(m, s.scDiscardScannerController, "scDiscardScannerController");
  Bind(m, s.scRenameMode, "scRenameMode");
  Bind(m, s.scGetImageSize, "scGetImageSize");
  Bind(m, s.scGetScannerData, "scGetScannerData");
  Bind(m, s.scSetScannerData, "scSetScannerData");
  return 1;
}

int dsUnbindScanner() {
  if (!dsScanner.module) return 1;
  if (dsScanner.scStopImageTransfer) dsScanner.scStopImageTransfer(&dsOpenScanner);
  if (dsScanner.scEndJob) dsScanner.scEndJob(&dsOpenScanner);
  if (dsScanner.scDiscardScannerController) dsScanner.scDiscardScannerController();
  FreeLibrary(dsScanner.module);
  dsScanner = {};
  dsJobOpen = false;
  return 1;
}

// ---- The UI bridge ----------------------------------------------------------

int dsBindUi() {
  if (dsUi.module) return 1;
  char path[MAX_PATH];
  if (!dsInstallPath("ui\\qor_ui.dll", path, sizeof path)) return 0;
  HMODULE m = LoadLibraryA(path);
  if (!m) return 0;
  dsUiBinding& u = dsUi;
  u.module = m;
  Bind(m, u.uifOpen, "uifOpen");
  Bind(m, u.uifClose, "uifClose");
  Bind(m, u.uifShowProgressDialog, "uifShowProgressDialog");
  Bind(m, u.uifSetProgress, "uifSetProgress");
  Bind(m, u.uifCloseProgressDialog, "uifCloseProgressDialog");
  Bind(m, u.uifError, "uifError");
  Bind(m, u.uifEndOfScan, "uifEndOfScan");
  Bind(m, u.uifOpenWaitingDialog, "uifOpenWaitingDialog");
  Bind(m, u.uifCloseWaitingDialog, "uifCloseWaitingDialog");
  Bind(m, u.uifSelectionError, "uifSelectionError");
  return 1;
}

int dsUnbindUi() {
  if (!dsUi.module) return 1;
  if (IsWindow(dsUiWindow)) {
    while (dsUifClose() == 1) Sleep(dsCloseRetryMs());
  }
  dsUiWindow = nullptr;
  FreeLibrary(dsUi.module);
  dsUi = {};
  return 1;
}

HWND dsUifOpen(HWND owner, const char* rootProfile, SC_SCANNER_RECORD* record) {
  return dsUi.uifOpen ? dsUi.uifOpen(owner, rootProfile, record) : nullptr;
}
int dsUifClose() { return dsUi.uifClose ? dsUi.uifClose() : 0; }
HWND dsUifShowProgressDialog(HWND owner, int pages) {
  return dsUi.uifShowProgressDialog ? dsUi.uifShowProgressDialog(owner, pages) : nullptr;
}
int dsUifSetProgress(int progress, int page) { return dsUi.uifSetProgress ? dsUi.uifSetProgress(progress, page) : 0; }
int dsUifCloseProgressDialog() { return dsUi.uifCloseProgressDialog ? dsUi.uifCloseProgressDialog() : 0; }
int dsUifError(HWND owner, int code) { return dsUi.uifError ? dsUi.uifError(owner, code) : 0; }
int dsUifEndOfScan() { return dsUi.uifEndOfScan ? dsUi.uifEndOfScan() : 0; }
int dsUifOpenWaitingDialog(int withCancel, int variant) {
  return dsUi.uifOpenWaitingDialog ? dsUi.uifOpenWaitingDialog(withCancel, variant) : 0;
}
int dsUifCloseWaitingDialog() { return dsUi.uifCloseWaitingDialog ? dsUi.uifCloseWaitingDialog() : 0; }
int dsUifSelectionError(HWND owner, int code, const char* first, const char* second) {
  return dsUi.uifSelectionError ? dsUi.uifSelectionError(owner, code, first, second) : 0;
}

// ---- sub.dll ----------------------------------------------------------------

int dsBindSubDialog() {
  if (!dsSubDialog.module) {
    char path[MAX_PATH];
    if (!dsInstallPath("ui\\sub.dll", path, sizeof path)) return 0;
    HMODULE m = LoadLibraryA(path);
    if (!m) return 0;
    dsSubDialog.module = m;
    Bind(m, dsSubDialog.uifOpenSubDialog, "uifOpenSubDialog");
    Bind(m, dsSubDialog.uifCloseSubDialog, "uifCloseSubDialog");
  }
  return dsSubDialog.uifOpenSubDialog && dsSubDialog.uifCloseSubDialog ? 1 : 0;
}

void dsUnbindSubDialog() {
  if (dsSubDialog.module) FreeLibrary(dsSubDialog.module);
  dsSubDialog = {};
}

void dsOpenSubDialog(HWND owner, DWORD number, SC_SCANNER_RECORD* record) {
  if (dsSubDialog.uifOpenSubDialog) dsSubDialog.uifOpenSubDialog(owner, number, record);
}

void dsCloseSubDialog() {
  if (dsSubDialog.uifCloseSubDialog) dsSubDialog.uifCloseSubDialog();
}

// ---- Job wrappers -----------------------------------------------------------

int dsStartJob() {
  if (!dsScanner.scStartJob) return dsJobNotBound;
  int answer = dsScanner.scStartJob(&dsOpenScanner);
  if (answer == 0) dsJobOpen = true;
  return answer;
}

int dsEndJob() {
  if (!dsScanner.scEndJob) return dsJobNotBound;
  int answer = dsScanner.scEndJob(&dsOpenScanner);
  if (answer == 0) dsJobOpen = false;
  return answer;
}

namespace {

// Runs call inside the open job, or inside a job of its own when none is open.
template <class Call>
int InJob(Call call) {
  bool own = false;
  if (!dsJobOpen) {
    if (!dsScanner.scStartJob) return dsJobNotBound;
    int started = dsScanner.scStartJob(&dsOpenScanner);
    if (started != 0) return started;
    own = true;
  }
  int answer = call();
  if (own && dsScanner.scEndJob) dsScanner.scEndJob(&dsOpenScanner);
  return answer;
}

}  // namespace

int dsDeviceOnLine() {
  if (!dsScanner.scDeviceOnLine) return dsJobNotBound;
  return InJob([] { return dsScanner.scDeviceOnLine(&dsOpenScanner); });
}

int dsOperateScanner(int code, int value, char* data) {
  if (!dsScanner.scOperateScanner) return dsJobNotBound;
  return InJob([&] { return dsScanner.scOperateScanner(&dsOpenScanner, code, value, data); });
}

int dsGetScannerData(int kind, int value, void* buffer) {
  if (!dsScanner.scGetScannerData) return dsJobNotBound;
  return InJob([&] {
    // A device that reports a power-on or reset is asked again at once, as
    // for the open and the job's start; any other failure is answered (the
    // feed status words then stay unknown).
    int answer = dsScanner.scGetScannerData(&dsOpenScanner, kind, value, buffer);
    for (int n = 0; answer == dsRepeatAtOnce && n < dsRepeatLimit; ++n)
      answer = dsScanner.scGetScannerData(&dsOpenScanner, kind, value, buffer);
    return answer;
  });
}

// ---- The application and its messages --------------------------------------

DWORD dsCloseRetryMs() {
  std::string v = w32::GetSetting("ds_close_retry_ms");
  char* end = nullptr;
  unsigned long n = std::strtoul(v.c_str(), &end, 10);
  if (v.empty() || (end && *end) || n > 0x7FFFFFFFul) return 2500;
  return static_cast<DWORD>(n);
}

namespace {

// One notice on its way to the application, through the entry that stood
// when it was raised.
struct PendingNotice {
  DSMENTRYPROC entry;
  TW_UINT16 msg;
};

// Keeps the library that holds a function loaded while this thread runs in
// it: the application may react to a notice (from its callback, on another
// of its threads) by closing us and unloading the source manager while the
// manager's entry is still on its way back to us.
class CodeHold {
 public:
  explicit CodeHold(const void* code) {
    Dl_info info{};
    if (code && ::dladdr(code, &info) && info.dli_fname) library_ = ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  }
  ~CodeHold() {
    if (library_) ::dlclose(library_);
  }
  CodeHold(const CodeHold&) = delete;
  CodeHold& operator=(const CodeHold&) = delete;

 private:
  void* library_ = nullptr;
};

void DeliverNotice(void* context) {
  auto* notice = static_cast<PendingNotice*>(context);
  {
    CodeHold manager(reinterpret_cast<const void*>(notice->entry));
    notice->entry(&dsIdentity, &dsAppIdentity, DG_CONTROL, DAT_NULL, notice->msg, nullptr);
  }
  delete notice;
}

}  // namespace

// Never under the data-source lock: the application may disable or close us
// from its callback, or another of its threads may hold the source manager's
// lock and wait for ours. Raised under the lock, the notice is delivered on
// this thread once the outermost hold ends.
void dsNotifyApp(TW_UINT16 msg) {
  if (!dsEntryPoint.DSM_Entry) return;
  auto* notice = new PendingNotice{dsEntryPoint.DSM_Entry, msg};
  w32::QueueHostWork(DeliverNotice, notice);
}

int dsPumpOneMessage(HWND window) {
  MSG m;
  BOOL got = GetMessageA(&m, window, 0, 0);
  if (got == 0) return 0;
  if (got > 0) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  return 1;
}

void dsDrainMessages() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) {
    if (!dsPumpOneMessage(nullptr)) {
      PostQuitMessage(0);
      break;
    }
  }
}

// ---- Error report -----------------------------------------------------------

void dsReportError(int code) {
  dsLastDeviceError = static_cast<TW_UINT16>(code);
  if (code == dsUserCancel) return;
  if (!dsCapValue(0x9187, false, false) && dsShowUi == 0) return;
  bool loadedHere = false;
  if (!dsUi.module) {
    if (!dsBindUi()) return;
    loadedHere = true;
  }
  HWND owner = IsWindow(dsParentWindow) ? GetActiveWindow() : dsParentWindow;
  dsUifError(owner, code == 0x2612 ? 0x230D : code);
  if (loadedHere) dsUnbindUi();
}
