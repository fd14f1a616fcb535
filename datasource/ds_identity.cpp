// The data source's identity and DG_CONTROL / DAT_IDENTITY: MSG_GET,
// MSG_OPENDS (find the scanners, open the first that answers, take its
// profile, fill the capabilities) and MSG_CLOSEDS; DAT_ENTRYPOINT.

#include "ds_caps.h"
#include "ds_open.h"
#include "ds_settings.h"

#include <cstring>
#include <string_view>

namespace {

constexpr const char* kDefaultProductName = "KESTO TWAIN Driver Ver.2";

std::string_view Field(const char* field, std::size_t size) { return {field, ::strnlen(field, size)}; }

// Unloads what the open loaded: the sub dialog (when the search began) and
// the controller, discarded first. No scClose: that would record a scanner
// that failed to open as the last one used.
void UndoOpen(bool closeSubDialog) {
  if (closeSubDialog && dsOsVersion.dwPlatformId != VER_PLATFORM_WIN32s) {
    dsCloseSubDialog();
    dsUnbindSubDialog();
  }
  dsUnbindScanner();
}

int Fail(dsResult* slot, TW_UINT16 cc) {
  dsSetResult(slot, TWRC_FAILURE, cc);
  return -1;
}

}  // namespace

int dsOpenRecord(SC_SCANNER_RECORD* record, char* path) {
  int answer = dsJobNotBound;
  for (int tries = 0; tries <= dsRepeatLimit; ++tries) {
    std::memset(path, 0, MAX_PATH);
    answer = dsScanner.scOpen ? dsScanner.scOpen(record, path) : dsJobNotBound;
    if (answer != dsRepeatAtOnce) break;
  }
  path[MAX_PATH - 1] = 0;
  return answer;
}

namespace {

int OpenDs(dsTriplet* r, dsResult* slot) {
  dsSetResult(slot, TWRC_SUCCESS, TWCC_SUCCESS);
  // One open source at a time.
  if (!dsClaimInstance()) return Fail(slot, TWCC_MAXCONNECTIONS);
  // Who opens us, and who we are for the source manager.
  if (r->origin) {
    dsAppIdentity = *r->origin;
  } else {
    dsAppIdentity = {};
  }
  dsIdentity = *static_cast<TW_IDENTITY*>(r->data);
  dsDesktopOwner = std::strncmp(dsAppIdentity.Manufacturer, "Caere Corporation", 17) == 0;
  const bool win32s = dsOsVersion.dwPlatformId == VER_PLATFORM_WIN32s;
  // The controller.
  if (!dsBindScanner()) {
    dsReleaseInstance();
    return Fail(slot, TWCC_OPERATIONERROR);
  }
  int answer = dsScanner.scInitScannerController ? dsScanner.scInitScannerController() : dsJobNotBound;
  if (answer != 0) {
    dsUnbindScanner();
    dsReportError(answer);
    dsReleaseInstance();
    return Fail(slot, TWCC_OPERATIONERROR);
  }
  // The sub dialog around the search; the application's messages.
  if (!win32s) {
    dsBindSubDialog();
    dsOpenSubDialog(dsDesktopOwner ? GetDesktopWindow() : GetActiveWindow(), 0, nullptr);
  }
  dsDrainMessages();
  // The scanners.
  dsScannerCount = dsScanner.scBrowseScanner ? dsScanner.scBrowseScanner(dsScannerList) : dsJobNotBound;
  if (dsScannerCount < 1 || dsScannerCount > 32) {
    int code = dsScannerCount == 0 ? dsNoScanner : dsScannerCount;
    dsScannerCount = 0;
    UndoOpen(true);
    dsReportError(code);
    dsReleaseInstance();
    return Fail(slot, TWCC_OPERATIONERROR);
  }
  // The first scanner that opens.
  char path[MAX_PATH];
  int opened = -1;
  for (int i = 0; i < dsScannerCount && opened < 0; ++i) {
    answer = dsOpenRecord(&dsScannerList[i], path);
    if (answer == 0) opened = i;
  }
  if (opened < 0) {
    UndoOpen(true);
    dsReportError(answer);
    dsReleaseInstance();
    return Fail(slot, TWCC_OPERATIONERROR);
  }
  // Its profile, with the platform's adjustments.
  dsSetRootProfile(path);
  dsEndorserNumbers9x();
  dsEnglishPaperDefault();
  // The open scanner under its display names.
  dsOpenScanner = dsScannerList[opened];
  if (HGLOBAL info = dsScannerInfoBlock()) {
    if (auto* block = static_cast<const SC_SCANNER_RECORD*>(GlobalLock(info))) {
      std::memcpy(dsOpenScanner.szVendor, block->szVendor, sizeof dsOpenScanner.szVendor);
      std::memcpy(dsOpenScanner.szProduct, block->szProduct, sizeof dsOpenScanner.szProduct);
      GlobalUnlock(info);
    }
    GlobalFree(info);
  }
  std::string_view product = Field(dsOpenScanner.szProduct, sizeof dsOpenScanner.szProduct);
  w32::CopyToField(dsModelName, sizeof dsModelName, product.substr(0, product.find('(')));
  // The root profile, the current mode file, the capabilities.
  OFSTRUCT of;
  if (OpenFile(dsRootProfile, &of, OF_EXIST) == HFILE_ERROR) {
    UndoOpen(true);
    dsReportError(dsNoRootProfile);
    dsReleaseInstance();
    return Fail(slot, TWCC_OPERATIONERROR);
  }
  char modeFile[MAX_PATH];
  if (!dsModeFileOf(dsRootProfile, modeFile, sizeof modeFile)) {
    UndoOpen(true);
    dsReleaseInstance();
    return Fail(slot, TWCC_OPERATIONERROR);
  }
  dsSetModeFile(modeFile);
  if (dsLoadCapabilities() != 0) {
    UndoOpen(true);
    dsReleaseInstance();
    return Fail(slot, TWCC_OPERATIONERROR);
  }
  // The search is over.
  if (!win32s) {
    dsCloseSubDialog();
    dsUnbindSubDialog();
  }
  // The last-used scanner record: tell the user when another scanner
  // than last time opened.
  SC_SCANNER_RECORD now{}, before{};
  dsMakeScannerInfo(&now);
  if (dsReadScannerInfo(&before) && (Field(before.szVendor, 32) != Field(now.szVendor, 32) ||
                                     Field(before.szProduct, 32) != Field(now.szProduct, 32))) {
    char previous[33] = {}, current[33] = {};
    std::memcpy(previous, before.szProduct, 32);
    std::memcpy(current, now.szProduct, 32);
    dsBindUi();
    dsUifSelectionError(dsParentWindow, 0, previous, current);
    dsUnbindUi();
  }
  dsWriteScannerInfo(&now);
  dsSetResult(slot, TWRC_SUCCESS, TWCC_SUCCESS);
  return 0;
}

int CloseDs(dsResult* slot) {
  if (!dsNothingDelivered) dsOperateScanner(2, 0, nullptr);
  if (dsScanner.scClose) dsScanner.scClose(&dsOpenScanner);
  dsAppIdentity.Id = 0;
  dsUnbindScanner();
  dsReleaseInstance();
  if (dsUiOnly && dsUi.uifEndOfScan) dsUifEndOfScan();
  dsSetResult(slot, TWRC_SUCCESS, TWCC_SUCCESS);
  return 0;
}

}  // namespace

void dsInitIdentity() {
  char name[33] = {};
  char typeIni[MAX_PATH];
  dsTypeIniPath(typeIni, sizeof typeIni);
  GetPrivateProfileStringA("Type", "TWAINSelect", kDefaultProductName, name, sizeof name, typeIni);
  dsIdentity = {};
  dsIdentity.Id = 0;
  dsIdentity.Version.MajorNum = 2;
  dsIdentity.Version.MinorNum = 45;
  dsIdentity.Version.Language = TWLG_USA;
  dsIdentity.Version.Country = TWCY_JAPAN;
  w32::CopyToField(dsIdentity.Version.Info, sizeof dsIdentity.Version.Info, name);
  // The source follows TWAIN 2 (DF_DS2: the TWAIN 2 source manager for
  // Linux then hands us its entry points, through which the notices to the
  // application go), and says so in its protocol version; the version text
  // above stays the product's own.
  dsIdentity.ProtocolMajor = 2;
  dsIdentity.ProtocolMinor = 4;
  dsIdentity.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_DS2;
  w32::CopyToField(dsIdentity.Manufacturer, sizeof dsIdentity.Manufacturer, "KESTO");
  w32::CopyToField(dsIdentity.ProductFamily, sizeof dsIdentity.ProductFamily, "TWAIN Driver");
  w32::CopyToField(dsIdentity.ProductName, sizeof dsIdentity.ProductName, name);
  dsRegisterOps(dsOperationTable, dsOperationCount);
}

int dsIdentityOp(dsTriplet* r, dsResult* slot) {
  switch (r->msg) {
    case MSG_GET:
      *static_cast<TW_IDENTITY*>(r->data) = dsIdentity;
      dsSetResult(slot, TWRC_SUCCESS, TWCC_SUCCESS);
      return 0;
    case MSG_OPENDS:
      return OpenDs(r, slot);
    case MSG_CLOSEDS:
      return CloseDs(slot);
    default:
      return Fail(slot, TWCC_BADPROTOCOL);
  }
}

int dsEntryPointOp(dsTriplet* r, dsResult* slot) {
  const auto* ep = static_cast<const TW_ENTRYPOINT*>(r->data);
  if (ep->Size < sizeof(TW_ENTRYPOINT) || !ep->DSM_Entry) return Fail(slot, TWCC_BADVALUE);
  dsEntryPoint = *ep;
  dsEntryPoint.Size = sizeof(TW_ENTRYPOINT);
  dsSetResult(slot, TWRC_SUCCESS, TWCC_SUCCESS);
  return 0;
}
