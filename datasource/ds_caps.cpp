// The capability table's interface to the rest of the data source. The rows
// and the negotiation come with the capabilities; until then no row exists,
// the capability triplets keep their fallback answer, values read are the
// rows' built-in ones, and a load only checks the device's mode file.

#include "ds_caps.h"

#include "ds_memory.h"
#include "ds_settings.h"

int dsFindCap(TW_UINT16) { return -1; }

TW_UINT32 dsCapSupport(int) { return 0; }

TW_INT32 dsCapValue(TW_UINT16 id, bool, bool) {
  switch (id) {
    case 0x9187:  // show device errors without the user interface
      return 1;
    default:
      return 0;
  }
}

int dsLoadCapabilities() {
  char first[MAX_PATH];
  OFSTRUCT of;
  if (!dsFirstModeFile(dsRootProfile, first, sizeof first) || OpenFile(first, &of, OF_EXIST) == HFILE_ERROR) return -1;
  return 0;
}

bool dsMakeOneValue(TW_CAPABILITY* cap, TW_UINT16 itemType, TW_UINT32 value) {
  TW_HANDLE handle = dsAllocHandle(sizeof(TW_ONEVALUE));
  auto* one = static_cast<TW_ONEVALUE*>(dsLockHandle(handle));
  if (!one) {
    if (handle) dsFreeHandle(handle);
    return false;
  }
  one->ItemType = itemType;
  one->Item = value;
  dsUnlockHandle(handle);
  cap->ConType = TWON_ONEVALUE;
  cap->hContainer = handle;
  return true;
}

int dsCapabilityRequest(dsTriplet* record, dsResult* slot) { return dsFailBadCap(record, slot); }
