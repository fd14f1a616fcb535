// Identity, the single-instance marker, the bound libraries, the job
// wrappers, the notices to the application, the message drain, the error
// report, and DAT_IDENTITY with MSG_OPENDS and MSG_CLOSEDS.
#pragma once

#include "mode_files.h"

#include "ds_entry.h"

// Controller answers.
constexpr int dsRepeatAtOnce = 0x8029;  // the device reports a power-on or reset
// The data source's own codes.
constexpr int dsNoScanner = 0x3020;
constexpr int dsNoRootProfile = 0x3060;
constexpr int dsUserCancel = 0x3FFD;
constexpr int dsTwNotBound = 0x3FFE;
constexpr int dsJobNotBound = 0x3FFF;
// A device that keeps answering 0x8029 is taken as failing after this many
// repeats instead of holding the application forever.
constexpr int dsRepeatLimit = 64;

void dsInitIdentity();
int dsIdentityOp(dsTriplet* record, dsResult* slot);
int dsEntryPointOp(dsTriplet* record, dsResult* slot);

int dsClaimInstance();
void dsReleaseInstance();

int dsBindScanner();
int dsUnbindScanner();
int dsBindUi();
int dsUnbindUi();
int dsBindSubDialog();
void dsUnbindSubDialog();
// The sub dialog's calls, skipped when sub.dll or the name is missing.
void dsOpenSubDialog(HWND owner, DWORD number, SC_SCANNER_RECORD* record);
void dsCloseSubDialog();

// The controller through its bound pointers: an empty pointer answers
// dsJobNotBound instead of being called.
int dsStartJob();
int dsEndJob();
int dsDeviceOnLine();
int dsOperateScanner(int code, int value, char* data);
int dsGetScannerData(int kind, int value, void* buffer);

// The bridge's calls: each is a no-op answering 0 while unbound.
HWND dsUifOpen(HWND owner, const char* rootProfile, SC_SCANNER_RECORD* record);
int dsUifClose();
HWND dsUifShowProgressDialog(HWND owner, int pages);
int dsUifSetProgress(int progress, int page);
int dsUifCloseProgressDialog();
int dsUifError(HWND owner, int code);
int dsUifEndOfScan();
int dsUifOpenWaitingDialog(int withCancel, int variant);
int dsUifCloseWaitingDialog();
int dsUifSelectionError(HWND owner, int code, const char* first, const char* second);

void dsNotifyApp(TW_UINT16 msg);
int dsPumpOneMessage(HWND window);
void dsDrainMessages();
void dsReportError(int code);

// dsInstallPath: mode_files.h.
