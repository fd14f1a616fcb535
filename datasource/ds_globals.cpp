#include "ds_globals.h"

TW_UINT32 dsState;
TW_UINT16 dsLastCondition;
TW_IDENTITY dsIdentity;
TW_IDENTITY dsAppIdentity;
bool dsDesktopOwner;
OSVERSIONINFOA dsOsVersion;
TW_ENTRYPOINT dsEntryPoint;
SC_SCANNER_RECORD dsScannerList[32];
int dsScannerCount;
SC_SCANNER_RECORD dsOpenScanner;
char dsModelName[32];
char dsRootProfile[MAX_PATH];
char dsModeFile[MAX_PATH];
dsScannerBinding dsScanner;
bool dsJobOpen;
dsUiBinding dsUi;
dsSubDialogBinding dsSubDialog;
HANDLE dsInstanceMarker;
TW_UINT16 dsLastDeviceError;
HWND dsParentWindow;
HWND dsUiWindow;
TW_UINT16 dsShowUi;
bool dsUiOnly;
bool dsNothingDelivered;
bool dsEndOfScanSent;
bool dsCounterFlag;
HWND dsProgressWindow;

void dsResetGlobals() {
  dsState = dsS3;
  dsLastCondition = TWCC_SUCCESS;
  dsIdentity = {};
  dsAppIdentity = {};
  dsDesktopOwner = false;
  dsOsVersion = {};
  dsEntryPoint = {};
  for (auto& r : dsScannerList) r = {};
  dsScannerCount = 0;
  dsOpenScanner = {};
  dsModelName[0] = 0;
  dsRootProfile[0] = 0;
  dsModeFile[0] = 0;
  dsScanner = {};
  dsJobOpen = false;
  dsUi = {};
  dsSubDialog = {};
  dsInstanceMarker = nullptr;
  dsLastDeviceError = 0;
  dsParentWindow = nullptr;
  dsUiWindow = nullptr;
  dsShowUi = 0;
  dsUiOnly = false;
  dsNothingDelivered = true;
  dsEndOfScanSent = false;
  dsCounterFlag = false;
  dsProgressWindow = nullptr;
}
