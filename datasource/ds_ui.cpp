// DAT_USERINTERFACE: a scan without the settings program (MSG_ENABLEDS with
// ShowUI FALSE) and MSG_DISABLEDS.

#include "ds_entry.h"
#include "ds_open.h"
#include "ds_ops.h"
#include "ds_scan.h"
#include "ds_settings.h"

extern "C" TW_UINT16 DS_Entry(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);

namespace {

int EnableDs(dsTriplet* r, dsResult* slot) {
  auto* ui = static_cast<TW_USERINTERFACE*>(r->data);
  dsSetResult(slot, TWRC_FAILURE, TWCC_BADCAP);
  dsUiOnly = r->msg == MSG_ENABLEDSUIONLY;
  const TW_BOOL show = dsUiOnly ? TW_BOOL{1} : ui->ShowUI;
  dsBackSideNext = false;
  dsPageNumber = 1;
  dsShowUi = show;
  if (!show) {
    WritePrivateProfileStringA("InitiateScanner", "Current", "0", dsModeFile);
    dsEndOfScanSent = false;
    if (int code = dsStartScan(false); code != 0) {
      // A start that cannot scan names the device's condition.
      dsSetResult(slot, TWRC_FAILURE, dsConditionOf(code));
      dsSetState(dsS4);
      return -1;
    }
    dsSetResult(slot, TWRC_SUCCESS, TWCC_SUCCESS);
    return 0;
  }
  // The settings program is reached through the UI bridge, which is not part
  // of this data source yet.
  return -1;
}

int DisableDs(dsResult* slot) {
  TW_PENDINGXFERS pending{};
  if (dsGetState() == dsS7) {
    DS_Entry(&dsAppIdentity, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    if (pending.Count != 0) DS_Entry(&dsAppIdentity, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
  } else if (dsGetState() == dsS6) {
    DS_Entry(&dsAppIdentity, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
  }
  dsMarkScanEnabled();
  if (dsUiWindow && IsWindow(dsUiWindow)) {
    int answer = 0;
    while ((answer = dsUifClose()) == 1) Sleep(2500);
    dsUiWindow = nullptr;
    if (answer != 2) dsUnbindUi();
  } else {
    dsUnbindUi();
  }
  dsParentWindow = nullptr;
  dsSetResult(slot, TWRC_SUCCESS, TWCC_SUCCESS);
  return 0;
}

}  // namespace

int dsUserInterfaceOp(dsTriplet* r, dsResult* slot) {
  switch (r->msg) {
    case MSG_ENABLEDS:
    case MSG_ENABLEDSUIONLY:
      return EnableDs(r, slot);
    case MSG_DISABLEDS:
      return DisableDs(slot);
    default:
      return dsFailBadProtocol(r, slot);
  }
}
