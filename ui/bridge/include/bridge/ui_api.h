// The two function sets through which the data source ("ktwsrc32.ds") and the
// UI bridge ("qor_ui.dll") call each other, each binding the other's by name:
// the bridge's 10 uif* exports and the data source's 15 tw* exports. Both use
// the platform's API calling convention. Texts are terminated ANSI (UTF-8)
// strings; the bridge hands the tw* functions buffers of 1,024 characters.
#pragma once

#include <sc_records.h>
#include <win32.h>

#include <cstddef>

// ---- The bridge's exports (the data source binds them) ----------------------

// The bridge window, or null when it could not be made; starts the settings
// program and returns after its handshake.
using LPFN_uifOpen = HWND(WINAPI*)(HWND parent, const char* rootProfile, SC_SCANNER_RECORD* record);
// Closes the settings program and the bridge window; always 0.
using LPFN_uifClose = int(WINAPI*)();
// The progress dialog's window (null when none was opened).
using LPFN_uifShowProgressDialog = HWND(WINAPI*)(HWND owner, int pages);
// Progress in thousandths, the page number or -1; 0.
using LPFN_uifSetProgress = int(WINAPI*)(int progress, int page);
using LPFN_uifCloseProgressDialog = int(WINAPI*)();
// Shows the text of a controller or data-source code; 0.
using LPFN_uifError = int(WINAPI*)(HWND owner, int code);
using LPFN_uifEndOfScan = int(WINAPI*)();
// 1 when the program did not open (close) the waiting dialog, else 0.
using LPFN_uifOpenWaitingDialog = int(WINAPI*)(int withCancel, int variant);
using LPFN_uifCloseWaitingDialog = int(WINAPI*)();
// The scanner-changed report of two texts; 0.
using LPFN_uifSelectionError = int(WINAPI*)(HWND owner, int code, const char* first, const char* second);

// ---- The data source's exports (the bridge binds them) ----------------------

using LPFN_twCloseDialogRequest = int(WINAPI*)();
using LPFN_twScan = int(WINAPI*)();
// Fills *image with a movable global block holding the packed preview bitmap
// (the caller frees it) and *frame with the detected area.
using LPFN_twScanPreview = int(WINAPI*)(HGLOBAL* image, ScanFrame* frame);
using LPFN_twCancelScan = int(WINAPI*)();
using LPFN_twSelectMode = int(WINAPI*)(int mode);
using LPFN_twAddMode = int(WINAPI*)(char* name, char* iconFile, char* comment);
using LPFN_twDeleteMode = int(WINAPI*)(char* name);
using LPFN_twRenameMode = int(WINAPI*)(char* oldName, char* newName, char* iconFile, char* comment);
// path: a buffer of at least 260 characters for the new root profile path.
using LPFN_twSelectScanner = int(WINAPI*)(int browseIndex, char* path);
using LPFN_twAddScanArea = int(WINAPI*)(char* name, ScanFrame* frame);
using LPFN_twDeleteScanArea = int(WINAPI*)(char* name);
using LPFN_twRenameScanArea = int(WINAPI*)(char* oldName, char* newName);
// A movable global block of 64 bytes holding the version text; the caller
// frees it.
using LPFN_twGetVersion = HGLOBAL(WINAPI*)();
using LPFN_twRefreshScanner = int(WINAPI*)(char* path);
// A movable global block of 100 bytes: the vendor display name at 0, the
// model display name at 32; the caller frees it.
using LPFN_twGetScannerInfo = HGLOBAL(WINAPI*)();

// The sizes of the two blocks.
constexpr std::size_t kVersionBlockSize = 64;
constexpr std::size_t kScannerInfoBlockSize = 100;
constexpr std::size_t kScannerInfoModelOffset = 32;
