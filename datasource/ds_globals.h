// The data source's global data: the TWAIN state, the identities, the open
// scanner, the bound libraries and the flags the operations share. Plain data,
// one copy per loaded library; dsResetGlobals gives every item the value it
// has when the library is loaded.
#pragma once

#include <bridge/ui_api.h>
#include <sc_records.h>
#include <twain/twain.h>
#include <win32.h>

// TWAIN state sets: bit (n - 1) stands for state n.
constexpr TW_UINT32 dsS3 = 0x04;
constexpr TW_UINT32 dsS4 = 0x08;
constexpr TW_UINT32 dsS5 = 0x10;
constexpr TW_UINT32 dsS6 = 0x20;
constexpr TW_UINT32 dsS7 = 0x40;

// The controller's 26 functions, in the order they are bound.
struct dsScannerBinding {
  HMODULE module;
  int(WINAPI* scInitScannerController)();
  int(WINAPI* scBrowseScanner)(SC_SCANNER_RECORD*);
  int(WINAPI* scDeviceOnLine)(SC_SCANNER_RECORD*);
  int(WINAPI* scOpen)(SC_SCANNER_RECORD*, char*);
  int(WINAPI* scSelectMode)(SC_SCANNER_RECORD*, int);
  int(WINAPI* scAddMode)(SC_SCANNER_RECORD*, char*, char*, char*);
  int(WINAPI* scDeleteMode)(SC_SCANNER_RECORD*, char*);
  int(WINAPI* scSetScanArea)(SC_SCANNER_RECORD*, char*, ScanFrame*);
  int(WINAPI* scDeleteScanArea)(SC_SCANNER_RECORD*, char*);
  int(WINAPI* scRenameScanArea)(SC_SCANNER_RECORD*, char*, char*);
  int(WINAPI* scStartJob)(SC_SCANNER_RECORD*);
  int(WINAPI* scGetImageDIB)(SC_SCANNER_RECORD*, std::uint32_t, HGLOBAL*, int*);
  int(WINAPI* scGetImageFile)(SC_SCANNER_RECORD*, char*, int, std::uint32_t, int*);
  int(WINAPI* scGetImageMemory)(SC_SCANNER_RECORD*, void*, std::uint32_t, int, std::uint32_t*, int*);
  int(WINAPI* scGetImagePreview)(SC_SCANNER_RECORD*, std::uint32_t, HGLOBAL*, int*);
  int(WINAPI* scStopImageTransfer)(SC_SCANNER_RECORD*);
  int(WINAPI* scOperateScanner)(SC_SCANNER_RECORD*, int, int, char*);
  int(WINAPI* scDetectDocumentSize)(SC_SCANNER_RECORD*, ScanFrame*, int*);
  int(WINAPI* scGetPaletteData)(SC_SCANNER_RECORD*, SC_PALETTE*);
  int(WINAPI* scEndJob)(SC_SCANNER_RECORD*);
  int(WINAPI* scClose)(SC_SCANNER_RECORD*);
  int(WINAPI* scDiscardScannerController)();
  int(WINAPI* scRenameMode)(SC_SCANNER_RECORD*, char*, char*, char*, char*);
  int(WINAPI* scGetImageSize)(SC_SCANNER_RECORD*, ScanFrame*, int*);
  int(WINAPI* scGetScannerData)(SC_SCANNER_RECORD*, int, int, void*);
  int(WINAPI* scSetScannerData)(SC_SCANNER_RECORD*, int, int, void*);
};

// The UI bridge's 10 functions (their types: bridge/ui_api.h).
struct dsUiBinding {
  HMODULE module;
  LPFN_uifOpen uifOpen;
  LPFN_uifClose uifClose;
  LPFN_uifShowProgressDialog uifShowProgressDialog;
  LPFN_uifSetProgress uifSetProgress;
  LPFN_uifCloseProgressDialog uifCloseProgressDialog;
  LPFN_uifError uifError;
  LPFN_uifEndOfScan uifEndOfScan;
  LPFN_uifOpenWaitingDialog uifOpenWaitingDialog;
  LPFN_uifCloseWaitingDialog uifCloseWaitingDialog;
  LPFN_uifSelectionError uifSelectionError;
};

// The outside sub.dll.
struct dsSubDialogBinding {
  HMODULE module;
  void(WINAPI* uifOpenSubDialog)(HWND, DWORD, SC_SCANNER_RECORD*);
  void(WINAPI* uifCloseSubDialog)();
};

extern TW_UINT32 dsState;
extern TW_UINT16 dsLastCondition;

extern TW_IDENTITY dsIdentity;
extern TW_IDENTITY dsAppIdentity;
extern bool dsDesktopOwner;
extern OSVERSIONINFOA dsOsVersion;
// The source manager's entry points (DAT_ENTRYPOINT); all empty until then.
extern TW_ENTRYPOINT dsEntryPoint;

extern SC_SCANNER_RECORD dsScannerList[32];
extern int dsScannerCount;
extern SC_SCANNER_RECORD dsOpenScanner;
extern char dsModelName[32];
extern char dsRootProfile[MAX_PATH];
extern char dsModeFile[MAX_PATH];

extern dsScannerBinding dsScanner;
extern bool dsJobOpen;
extern dsUiBinding dsUi;
extern dsSubDialogBinding dsSubDialog;
extern HANDLE dsInstanceMarker;

extern TW_UINT16 dsLastDeviceError;
extern HWND dsParentWindow;
extern HWND dsUiWindow;
extern TW_UINT16 dsShowUi;

// Flags of the scan, the transfers and the user interface that the opening,
// closing and the gates already read.
extern bool dsUiOnly;
extern bool dsNothingDelivered;
extern bool dsEndOfScanSent;
extern bool dsCounterFlag;
extern HWND dsProgressWindow;
// Pages still expected in the running scan (-1 unknown or unlimited), the
// next image being the back of the sheet just delivered, and the feeder code
// of the scan being 1, 2 or 4.
extern TW_INT16 dsPendingCount;
extern bool dsBackSideNext;
extern bool dsFeederMode;
// A refresh found another scanner first: the next scanner selection opens the
// first record of the list.
extern bool dsSelectAfterRefresh;

void dsResetGlobals();
