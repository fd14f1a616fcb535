// What loading and unloading the library does.

#include "ds_entry.h"
#include "ds_open.h"
#include "ds_scan.h"

void dsProcessAttach() {
  dsResetGlobals();
  dsResetScanState();
  dsResetTripletTable();
  dsInitIdentity();
  dsOsVersion.dwOSVersionInfoSize = sizeof dsOsVersion;
  GetVersionExA(&dsOsVersion);
}

void dsProcessDetach(bool processExiting) {
  // At process exit the controller, the bridge and even the platform core may
  // be finalised already; the kernel lets go of the marker's lock.
  if (processExiting) return;
  dsUnbindSubDialog();
  dsUnbindUi();
  dsUnbindScanner();
  dsReleaseInstance();
}
