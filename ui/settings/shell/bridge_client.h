// The program's side of the bridge's requests: each request function writes
// its input file, posts its message to the bridge window, waits for the done
// file while the program's messages keep flowing, then reads the result and
// the payload and deletes the output.
#pragma once

#include <sc_records.h>

#include <win32/memory.h>
#include <win32/types.h>

#include <cstddef>

// "<Windows directory>\twain_32\kesto_v2\ui\<name>" into buffer (260
// characters); false when it does not fit.
bool MakeUiFilePath(char* buffer, const char* name);
// Creates (or empties) the exchange file; false when it cannot.
bool CreateSignalFile(const char* name);
// Waits until the exchange file exists, sleeping in Qt's loop (which serves
// the program's messages) until a message or a file of the folder arrives,
// then deletes it. False when the bridge went away first or the file could
// not be deleted (a file already gone counts as deleted).
bool WaitSignalFile(const char* name);

int TwCloseDialogRequest();
int TwScan();
int TwCancelScan();
int TwSelectMode(int number);
// The preview image as a movable block the caller owns (0 on any failure)
// and the detected frame.
int TwScanPreview(HGLOBAL* image, ScanFrame* frame);
int TwAddMode(const char* name, const char* iconFile, const char* comment);
int TwDeleteMode(const char* name);
int TwRenameMode(const char* first, const char* second, const char* third, const char* fourth);
int TwAddScanArea(const char* name, const ScanFrame* frame);
int TwDeleteScanArea(const char* name);
int TwRenameScanArea(const char* oldName, const char* newName);
// path: 260 characters.
int TwSelectScanner(unsigned index, char* path);
// text: 256 characters.
int TwGetVersion(char* text);
int TwRefreshScanner(char* path);
// vendor, model: 256 characters each.
int TwGetScannerInfo(char* vendor, char* model);
