// The data source's own settings ("type.ini", the registry value
// "ScannerInfo") and its helpers over the controller's profile files.
#pragma once

#include "decimal_text.h"
#include "ds_globals.h"
#include "mode_files.h"

#include <functional>

// "type.ini" in the install folder.
void dsTypeIniPath(char* out, std::size_t size);

// Splits the key's text (at most 255 characters) at "," into integers, at
// most capacity of them; answers how many were stored. A missing or empty
// key gives 0.
int dsReadList(const char* file, const char* section, const char* key, int* out, int capacity);

// dsProfilePathAllowed, dsModeFileOf and dsFirstModeFile: mode_files.h,
// shared with the settings program.
// Every mode file of root [Mode] "Available", in order (unusable entries skipped).
void dsForEachModeFile(const char* rootProfile, const std::function<void(const char*)>& visit);

void dsSetRootProfile(const char* path);
void dsGetRootProfile(char* out, std::size_t size);
void dsSetModeFile(const char* path);
void dsModeFilePath(char* out, std::size_t size);

// Reads the section's "Current" (decimal text) and "CurrentUnits" from the
// mode file and converts the length to the TWAIN unit.
void dsReadProfileLength(double* out, double resolution, TW_UINT16 twainUnit, const char* section);

void dsMarkScanEnabled();
void dsRestoreCompositions();
void dsNarrowCompositions(const int* numbers, int count);
// Narrows every mode file's compositions to the pixel types the application
// leaves in ICAP_PIXELTYPE's working list: 0 and 1 of the list for line art,
// 2 for grey.
void dsNarrowToApplication();
void dsEndorserNumbers9x();
void dsEnglishPaperDefault();

// The 100-byte block of twGetScannerInfo (movable global memory the caller
// frees), 0 when it cannot be had; exported for the UI bridge.
// The export answers no block while the source is not open (states 4 to 7):
// a settings program still running after the close learns nothing of the
// closed scanner.
extern "C" __attribute__((visibility("default"))) HGLOBAL WINAPI twGetScannerInfo();
// The same block, whatever the state (the open itself uses it).
HGLOBAL dsScannerInfoBlock();
// True in states 4 to 7: the source is open.
bool dsIsOpen();
void dsMakeScannerInfo(SC_SCANNER_RECORD* out);
void dsWriteScannerInfo(const SC_SCANNER_RECORD* record);
int dsReadScannerInfo(SC_SCANNER_RECORD* record);

void dsSetCounter(int value);
void dsClearCounter();
void dsStepCounter();
int dsCounterValue();

