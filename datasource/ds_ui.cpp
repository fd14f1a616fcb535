// DAT_USERINTERFACE: a scan without the settings program (MSG_ENABLEDS with
// ShowUI FALSE) and MSG_DISABLEDS.

#include "ds_entry.h"
#include "ds_open.h"
#include "ds_ops.h"
#include "ds_scan.h"
#include "ds_settings.h"

#include <cstring>

extern "C" TW_UINT16 DS_Entry(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);

namespace {

bool OnWin32s() { return dsOsVersion.dwPlatformId == VER_PLATFORM_WIN32s; }

bool BeginsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The root profile's notes of which application runs us, each flushed.
void WriteApplicationMarks() {
  // One byte longer than ProductName and zero-filled, so a name that fills its whole field still
  // ends in a NUL before the comparisons below read it as a string.
  char name[sizeof dsAppIdentity.ProductName + 1] = {};
  std::memcpy(name, dsAppIdentity.ProductName, sizeof dsAppIdentity.ProductName);
  const bool office = BeginsWith(name, "Microsoft PowerPoint") || BeginsWith(name, "Microsoft Word") ||
                      BeginsWith(name, "Microsoft Excel");
  WritePrivateProfileStringA("Mode", "Office2000", office ? "1" : "0", dsRootProfile);
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, nullptr);
  const bool folio = std::strcmp(name, "KESTO_PavaneV2_Actwain") == 0;
  WritePrivateProfileStringA("Mode", "FolioV2", folio ? "1" : "0", dsRootProfile);
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, nullptr);
}

void CloseSubDialog() {
  if (OnWin32s()) return;
  dsCloseSubDialog();
  dsUnbindSubDialog();
}

// MSG_ENABLEDS with ShowUI TRUE and MSG_ENABLEDSUIONLY: the settings program
// through the UI bridge; state 5 while it runs.
int EnableWithInterface(TW_USERINTERFACE* ui, dsResult* slot) {
  if (!dsBindUi()) return -1;
  dsNarrowToApplication();
  if (!OnWin32s()) {
    dsBindSubDialog();
    dsOpenSubDialog(dsDesktopOwner ? GetDesktopWindow() : GetActiveWindow(), 1, &dsOpenScanner);
  }
  dsDrainMessages();
  WriteApplicationMarks();
  const HWND parent = reinterpret_cast<HWND>(ui->hParent);
  char typeIni[MAX_PATH];
  dsTypeIniPath(typeIni, sizeof typeIni);
  const int handle = static_cast<int>(GetPrivateProfileIntA("DEBUG", "HANDLE", 0, typeIni));
  HWND window = nullptr;
  bool started = true;
  // The profile's HANDLE picks the parent window of the settings program: 0, also the fallback,
  // takes the application's own window, 1 the active one, 2 the desktop. With another value, such
  // as 3, window stays null and the request still goes on to state 5.
  switch (handle) {
    case 0:
      window = dsUifOpen(parent, dsRootProfile, &dsOpenScanner);
      break;
    case 1:
      window = dsUifOpen(GetActiveWindow(), dsRootProfile, &dsOpenScanner);
      break;
    case 2:
      window = dsUifOpen(GetDesktopWindow(), dsRootProfile, &dsOpenScanner);
      break;
    default:
      // No settings program at all: the request succeeds without one.
      started = false;
      break;
  }
  // The null window counts as a failure only when an open was tried. What was bound above is
  // released here, and the slot keeps the failure that EnableDs stored before the call.
  if (started && !window) {
    CloseSubDialog();
    dsUnbindUi();
    return -1;
  }
  dsParentWindow = parent;
  dsUiWindow = window;
  ui->ModalUI = FALSE;
  dsSetState(dsS5);
  dsSetResult(slot, TWRC_SUCCESS, TWCC_SUCCESS);
  CloseSubDialog();
  return 0;
}

int EnableDs(dsTriplet* r, dsResult* slot) {
  auto* ui = static_cast<TW_USERINTERFACE*>(r->data);
  // Stored first so that the early -1 returns of EnableWithInterface already have their codes; the
  // successful paths overwrite it.
  dsSetResult(slot, TWRC_FAILURE, TWCC_BADCAP);
  dsUiOnly = r->msg == MSG_ENABLEDSUIONLY;
  // MSG_ENABLEDSUIONLY takes the interface path whatever ShowUI holds.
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
  return EnableWithInterface(ui, slot);
}

int DisableDs(dsResult* slot) {
  TW_PENDINGXFERS pending{};
  // In state 7 the running transfer is ended first, and only if images still wait does a reset
  // discard them. In state 6 no transfer has begun, so the reset alone is enough. Both go through
  // DS_Entry, as the application's own messages do.
  if (dsGetState() == dsS7) {
    DS_Entry(&dsAppIdentity, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    if (pending.Count != 0) DS_Entry(&dsAppIdentity, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
  } else if (dsGetState() == dsS6) {
    DS_Entry(&dsAppIdentity, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
  }
  dsMarkScanEnabled();
  if (dsUiWindow && IsWindow(dsUiWindow)) {
    // An answer of 1 means ask again after the retry pause, so this call returns only once another
    // answer comes. After 2 the UI stays bound; other answers unbind it.
    int answer = 0;
    while ((answer = dsUifClose()) == 1) Sleep(dsCloseRetryMs());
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

// Passes the slot on so that each branch stores its own result; messages other than the three
// handled here are answered as a bad protocol.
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
