// DS_Entry, the triplet table with the states each triplet is allowed in, the
// gates around the operations and the result plumbing.

#include "ds_entry.h"

#include "ds_caps.h"
#include "ds_memory.h"
#include "ds_open.h"
#include "ds_ops.h"
#include "ds_scan.h"

#include <win32/profile.h>

#include <cstring>
#include <optional>

namespace {

constexpr TW_UINT32 S3 = dsS3, S4 = dsS4, S5 = dsS5, S6 = dsS6, S7 = dsS7;
constexpr TW_UINT32 S3_7 = S3 | S4 | S5 | S6 | S7;
constexpr TW_UINT32 S4_6 = S4 | S5 | S6;
constexpr TW_UINT32 S4_7 = S4 | S5 | S6 | S7;
constexpr TW_UINT32 S5_7 = S5 | S6 | S7;
constexpr TW_UINT32 S6_7 = S6 | S7;

int IdentityGate(dsTriplet* r, dsResult* slot) {
  std::optional<w32::ProfileReadScope> oneState;
  if (r->msg == MSG_OPENDS) oneState.emplace();
  int answer = r->operation(r, slot);
  if (answer == 0 && r->msg == MSG_OPENDS) dsSetState(S4);
  if (answer == 0 && r->msg == MSG_CLOSEDS) dsSetState(S3);
  return answer;
}

int CapabilityGate(dsTriplet* r, dsResult* slot) {
  switch (r->msg) {
    case MSG_GET:
    case MSG_GETCURRENT:
    case MSG_GETDEFAULT:
    case MSG_SET:
    case MSG_RESET:
      return r->operation(r, slot);
    case MSG_QUERYSUPPORT: {
      auto* cap = static_cast<TW_CAPABILITY*>(r->data);
      int row = cap ? dsFindCap(cap->Cap) : -1;
      if (row < 0) {
        dsSetResult(slot, TWRC_FAILURE, TWCC_CAPUNSUPPORTED);
        return -1;
      }
      if (!dsMakeOneValue(cap, TWTY_INT32, dsCapSupportNow(row))) {
        dsSetResult(slot, TWRC_FAILURE, TWCC_LOWMEMORY);
        return -1;
      }
      dsSetResult(slot, TWRC_SUCCESS, TWCC_SUCCESS);
      return 0;
    }
    default:
      dsSetResult(slot, TWRC_FAILURE, TWCC_BADCAP);
      return -1;
  }
}

int EventGate(dsTriplet* r, dsResult* slot) {
  auto* event = static_cast<TW_EVENT*>(r->data);
  if (IsWindow(dsUiWindow) && event->pEvent && IsDialogMessageA(dsUiWindow, static_cast<MSG*>(event->pEvent))) {
    event->TWMessage = MSG_NULL;
    dsSetResult(slot, TWRC_DSEVENT, TWCC_SUCCESS);
  } else {
    dsSetResult(slot, TWRC_NOTDSEVENT, TWCC_SUCCESS);
  }
  return 0;
}

int PendingGate(dsTriplet* r, dsResult* slot) {
  switch (r->msg) {
    case MSG_GET:
      return r->operation(r, slot);
    case MSG_RESET: {
      int answer = r->operation(r, slot);
      if (answer == 0) dsSetState(S5);
      dsUifCloseWaitingDialog();
      dsCloseProgress();
      dsEndOfScanOnce();
      dsEndJob();
      return answer;
    }
    case MSG_ENDXFER: {
      int answer = r->operation(r, slot);
      if (answer != 0) return answer;
      if (static_cast<TW_PENDINGXFERS*>(r->data)->Count != 0) {
        dsSetState(S6);
      } else {
        dsCloseProgress();
        dsEndJob();
        dsEndOfScanOnce();
        dsSetState(S5);
      }
      return answer;
    }
    default:
      return dsFailBadProtocol(r, slot);
  }
}

int UserInterfaceGate(dsTriplet* r, dsResult* slot) {
  dsSetResult(slot, TWRC_FAILURE, TWCC_BADPROTOCOL);
  switch (r->msg) {
    case MSG_DISABLEDS: {
      int answer = r->operation(r, slot);
      if (answer == 0) dsSetState(S4);
      return answer;
    }
    case MSG_ENABLEDS:
    case MSG_ENABLEDSUIONLY:
      return r->operation(r, slot);
    default:
      return -1;
  }
}

int TransferGroupGate(dsTriplet* r, dsResult* slot) {
  const TW_UINT32 groups = DG_CONTROL | DG_IMAGE;
  std::memcpy(r->data, &groups, sizeof groups);  // the application's TW_UINT32 may sit anywhere
  dsSetResult(slot, TWRC_SUCCESS, TWCC_SUCCESS);
  return 0;
}

int TransferGate(dsTriplet* r, dsResult* slot) {
  dsSetState(S7);
  return r->operation(r, slot);
}

int LayoutGate(dsTriplet* r, dsResult* slot) {
  switch (r->msg) {
    case MSG_GET:
    case MSG_GETDEFAULT:
    case MSG_SET:
    case MSG_RESET:
      return r->operation(r, slot);
    default:
      return dsFailBadProtocol(r, slot);
  }
}

int PlainGate(dsTriplet* r, dsResult* slot) {
  if (r->msg == MSG_GET) return r->operation(r, slot);
  return dsFailBadProtocol(r, slot);
}

int EntryPointGate(dsTriplet* r, dsResult* slot) {
  if (r->msg == MSG_SET) return r->operation(r, slot);
  return dsFailBadProtocol(r, slot);
}

constexpr dsTriplet Row(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_UINT32 states, dsRoutine gate,
                        dsRoutine operation) {
  return dsTriplet{dat, msg, states, states, gate, nullptr, operation, 0, 0, nullptr, 0, dg};
}

constexpr TW_UINT32 C = DG_CONTROL, I = DG_IMAGE;

// The triplet table as written, before registration: every row carries its
// fallback operation.
const dsTriplet kTripletsAsWritten[dsTripletCount] = {
    Row(C, DAT_IDENTITY, MSG_CLOSEDS, S4, IdentityGate, dsFailOperation),
    Row(C, DAT_IDENTITY, MSG_OPENDS, S3, IdentityGate, dsFailOperation),
    Row(C, DAT_IDENTITY, MSG_GET, S3_7, IdentityGate, dsFailOperation),
    Row(C, DAT_CAPABILITY, MSG_GET, S4_7, CapabilityGate, dsFailBadCap),
    Row(C, DAT_CAPABILITY, MSG_GETCURRENT, S4_7, CapabilityGate, dsFailBadCap),
    Row(C, DAT_CAPABILITY, MSG_GETDEFAULT, S4_7, CapabilityGate, dsFailBadCap),
    Row(C, DAT_CAPABILITY, MSG_RESET, S4, CapabilityGate, dsFailBadCap),
    Row(C, DAT_CAPABILITY, MSG_SET, S4, CapabilityGate, dsFailBadCap),
    Row(C, DAT_CAPABILITY, MSG_QUERYSUPPORT, S4_7, CapabilityGate, dsFailBadCap),
    Row(C, DAT_EVENT, MSG_PROCESSEVENT, S5_7, EventGate, dsFailOperation),
    Row(C, DAT_PENDINGXFERS, MSG_ENDXFER, S7, PendingGate, dsFailOperation),
    Row(C, DAT_PENDINGXFERS, MSG_GET, S4_7, PendingGate, dsFailOperation),
    Row(C, DAT_PENDINGXFERS, MSG_RESET, S6, PendingGate, dsFailOperation),
    Row(C, DAT_SETUPFILEXFER, MSG_GET, S4_6, LayoutGate, dsFailBadProtocol),
    Row(C, DAT_SETUPFILEXFER, MSG_GETDEFAULT, S4_6, LayoutGate, dsFailBadProtocol),
    Row(C, DAT_SETUPFILEXFER, MSG_RESET, S4, LayoutGate, dsFailBadProtocol),
    Row(C, DAT_SETUPFILEXFER, MSG_SET, S4_6, LayoutGate, dsFailBadProtocol),
    Row(C, DAT_SETUPMEMXFER, MSG_GET, S4_6, PlainGate, dsFailOperation),
    Row(C, DAT_STATUS, MSG_GET, S4_7, PlainGate, dsFailOperation),
    Row(C, DAT_USERINTERFACE, MSG_DISABLEDS, S5_7, UserInterfaceGate, dsFailOperation),
    Row(C, DAT_USERINTERFACE, MSG_ENABLEDS, S4, UserInterfaceGate, dsFailOperation),
    Row(C, DAT_USERINTERFACE, MSG_ENABLEDSUIONLY, S4, UserInterfaceGate, dsFailOperation),
    Row(C, DAT_XFERGROUP, MSG_GET, S4_6, TransferGroupGate, dsFailOperation),
    Row(C, DAT_ENTRYPOINT, MSG_SET, S3, EntryPointGate, dsFailOperation),
    Row(I, DAT_IMAGEFILEXFER, MSG_GET, S6, TransferGate, dsFailOperation),
    Row(I, DAT_IMAGEINFO, MSG_GET, S6, PlainGate, dsFailOperation),
    Row(I, DAT_IMAGELAYOUT, MSG_GET, S4_6, LayoutGate, dsFailOperation),
    Row(I, DAT_IMAGELAYOUT, MSG_GETDEFAULT, S4_6, LayoutGate, dsFailOperation),
    Row(I, DAT_IMAGELAYOUT, MSG_RESET, S4, LayoutGate, dsFailOperation),
    Row(I, DAT_IMAGELAYOUT, MSG_SET, S4, LayoutGate, dsFailOperation),
    Row(I, DAT_IMAGEMEMXFER, MSG_GET, S6_7, TransferGate, dsFailOperation),
    Row(I, DAT_IMAGENATIVEXFER, MSG_GET, S6, TransferGate, dsFailOperation),
};

constexpr dsTriplet Op(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_UINT32 states, dsRoutine operation) {
  return Row(dg, dat, msg, states, nullptr, operation);
}

TW_UINT16 Dispatch(TW_UINT32 dg, pTW_IDENTITY origin, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  dsTriplet call{};
  call.dg = dg;
  call.dat = dat;
  call.msg = msg;
  call.data = data;
  dsResult slot{TWRC_FAILURE, TWCC_BUMMER};
  if (dg == DG_CONTROL && dat >= DAT_CUSTOMBASE) dsFailBadProtocol(&call, &slot);
  if (dsFindTriplet(&call, 1) == 0) {
    dsSetLastCondition(TWCC_BADPROTOCOL);
    return TWRC_FAILURE;
  }
  if (!dsStateAllows(call.statesTested)) {
    dsSetLastCondition(TWCC_SEQERROR);
    return TWRC_FAILURE;
  }
  // Every triplet of the table but the file transfer carries a record.
  if (!data && dat != DAT_IMAGEFILEXFER) {
    dsSetLastCondition(TWCC_BADVALUE);
    return TWRC_FAILURE;
  }
  call.origin = origin;
  int answer = call.gate(&call, &slot);
  return dsResultOf(answer, &slot);
}

}  // namespace

dsTriplet dsTripletTable[dsTripletCount];

// The operations, with the states in force. The rows of DAT_EVENT and
// DAT_XFERGROUP have none: their gates answer.
const dsTriplet dsOperationTable[dsOperationCount] = {
    Op(C, DAT_IDENTITY, MSG_CLOSEDS, S4, dsIdentityOp),
    Op(C, DAT_IDENTITY, MSG_OPENDS, S3, dsIdentityOp),
    Op(C, DAT_IDENTITY, MSG_GET, S3_7, dsIdentityOp),
    Op(C, DAT_CAPABILITY, MSG_GET, S4_7, dsCapabilityRequest),
    Op(C, DAT_CAPABILITY, MSG_GETCURRENT, S4_7, dsCapabilityRequest),
    Op(C, DAT_CAPABILITY, MSG_GETDEFAULT, S4_7, dsCapabilityRequest),
    Op(C, DAT_CAPABILITY, MSG_RESET, S4, dsCapabilityRequest),
    Op(C, DAT_CAPABILITY, MSG_SET, S4_6, dsCapabilityRequest),
    Op(C, DAT_CAPABILITY, MSG_QUERYSUPPORT, S4_7, dsCapabilityRequest),
    Op(C, DAT_PENDINGXFERS, MSG_ENDXFER, S6_7, dsPendingXfersOp),
    Op(C, DAT_PENDINGXFERS, MSG_GET, S4_7, dsPendingXfersOp),
    Op(C, DAT_PENDINGXFERS, MSG_RESET, S6, dsPendingXfersOp),
    Op(C, DAT_SETUPFILEXFER, MSG_GET, S4_6, dsSetupFileXferOp),
    Op(C, DAT_SETUPFILEXFER, MSG_GETDEFAULT, S4_6, dsSetupFileXferOp),
    Op(C, DAT_SETUPFILEXFER, MSG_RESET, S4, dsSetupFileXferOp),
    Op(C, DAT_SETUPFILEXFER, MSG_SET, S4_6, dsSetupFileXferOp),
    Op(C, DAT_SETUPMEMXFER, MSG_GET, S4_6, dsSetupMemXferOp),
    Op(C, DAT_STATUS, MSG_GET, S3_7, dsStatusOp),
    Op(C, DAT_USERINTERFACE, MSG_DISABLEDS, S5_7, dsUserInterfaceOp),
    Op(C, DAT_USERINTERFACE, MSG_ENABLEDS, S4, dsUserInterfaceOp),
    Op(C, DAT_USERINTERFACE, MSG_ENABLEDSUIONLY, S4, dsUserInterfaceOp),
    Op(C, DAT_ENTRYPOINT, MSG_SET, S3, dsEntryPointOp),
    Op(I, DAT_IMAGEFILEXFER, MSG_GET, S6, dsImageFileXferOp),
    Op(I, DAT_IMAGEINFO, MSG_GET, S6_7, dsImageInfoOp),
    Op(I, DAT_IMAGELAYOUT, MSG_GET, S4_6, dsImageLayoutOp),
    Op(I, DAT_IMAGELAYOUT, MSG_GETDEFAULT, S4_6, dsImageLayoutOp),
    Op(I, DAT_IMAGELAYOUT, MSG_RESET, S4, dsImageLayoutOp),
    Op(I, DAT_IMAGELAYOUT, MSG_SET, S4, dsImageLayoutOp),
    Op(I, DAT_IMAGEMEMXFER, MSG_GET, S6_7, dsImageMemXferOp),
    Op(I, DAT_IMAGENATIVEXFER, MSG_GET, S6, dsImageNativeXferOp),
};

// The data-source lock: no request of the settings program, served on the
// platform's I/O thread, runs beside the application's call. Notices raised
// inside reach the application once the outermost hold ends, before the
// answer.
extern "C" TW_UINT16 DS_Entry(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  w32::HostLockHold hold;
  if (dg == DG_CONTROL) return dsControlEntry(origin, dat, msg, data);
  if (dg == DG_IMAGE) return dsImageEntry(origin, dat, msg, data);
  dsSetLastCondition(TWCC_BADPROTOCOL);
  return TWRC_FAILURE;
}

TW_UINT16 dsControlEntry(pTW_IDENTITY origin, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  return Dispatch(DG_CONTROL, origin, dat, msg, data);
}

TW_UINT16 dsImageEntry(pTW_IDENTITY origin, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  return Dispatch(DG_IMAGE, origin, dat, msg, data);
}

int dsFindTriplet(dsTriplet* records, int count) {
  int found = 0;
  for (int i = 0; i < count; ++i) {
    dsTriplet& r = records[i];
    for (const dsTriplet& row : dsTripletTable) {
      if (row.dg != r.dg || row.dat != r.dat || row.msg != r.msg) continue;
      r.statesWritten = row.statesWritten;
      r.statesTested = row.statesTested;
      r.gate = row.gate;
      r.origin = row.origin;
      r.operation = row.operation;
      r.reserved1 = row.reserved1;
      r.reserved2 = row.reserved2;
      r.reserved3 = row.reserved3;
      ++found;
      break;
    }
  }
  return found;
}

int dsRegisterOps(const dsTriplet* records, int count) {
  int registered = 0;
  for (int i = 0; i < count; ++i) {
    const dsTriplet& op = records[i];
    for (dsTriplet& row : dsTripletTable) {
      if (row.dg != op.dg || row.dat != op.dat || row.msg != op.msg) continue;
      row.statesTested = op.statesTested;
      row.operation = op.operation;
      row.reserved1 = op.reserved1;
      row.reserved2 = op.reserved2;
      row.reserved3 = op.reserved3;
      ++registered;
      break;
    }
  }
  return registered;
}

void dsResetTripletTable() {
  for (int i = 0; i < dsTripletCount; ++i) dsTripletTable[i] = kTripletsAsWritten[i];
}

TW_UINT32 dsStateAllows(TW_UINT32 mask) { return mask & dsState; }
void dsSetState(TW_UINT32 mask) { dsState = mask; }
TW_UINT32 dsGetState() { return dsState; }

void dsSetResult(dsResult* slot, TW_UINT16 rc, TW_UINT16 cc) {
  slot->rc = rc;
  slot->cc = cc;
  dsLastCondition = cc;
}

TW_UINT16 dsResultOf(int answer, dsResult* slot) {
  if (answer < 0) dsLastCondition = slot->cc;
  return slot->rc;
}

void dsSetLastCondition(TW_UINT16 cc) { dsLastCondition = cc; }
TW_UINT16 dsGetLastCondition() { return dsLastCondition; }

int dsFailBadCap(dsTriplet*, dsResult* slot) {
  dsSetResult(slot, TWRC_FAILURE, TWCC_BADCAP);
  return -1;
}

int dsFailBadProtocol(dsTriplet*, dsResult* slot) {
  dsSetResult(slot, TWRC_FAILURE, TWCC_BADPROTOCOL);
  return -1;
}

int dsFailOperation(dsTriplet*, dsResult* slot) {
  dsSetResult(slot, TWRC_FAILURE, TWCC_OPERATIONERROR);
  return -1;
}

int dsStatusOp(dsTriplet* r, dsResult* slot) {
  auto* status = static_cast<TW_STATUS*>(r->data);
  status->ConditionCode = dsLastCondition;
  status->Data = 0;
  dsSetResult(slot, TWRC_SUCCESS, TWCC_SUCCESS);
  return 0;
}
