// The entry point, the triplet table, the gates and the result plumbing.
#pragma once

#include "ds_globals.h"

// The result of one request: the TWAIN return code and condition code.
struct dsResult {
  TW_UINT16 rc;
  TW_UINT16 cc;
};

struct dsTriplet;
// Gates and operations: 0 success, negative failure; what they stored into
// the slot is what the application sees.
using dsRoutine = int (*)(dsTriplet* record, dsResult* slot);

// One row of the triplet table, also the call record of one request. The data
// group comes last: rows are looked up by group, DAT and MSG.
struct dsTriplet {
  TW_UINT16 dat;
  TW_UINT16 msg;
  TW_UINT32 statesWritten;
  TW_UINT32 statesTested;
  dsRoutine gate;
  pTW_IDENTITY origin;
  dsRoutine operation;
  TW_UINT32 reserved1;
  TW_UINT32 reserved2;
  TW_MEMREF data;
  TW_UINT32 reserved3;
  TW_UINT32 dg;
};

// 31 rows of the TWAIN triplets and one for DAT_ENTRYPOINT / MSG_SET, which
// the TWAIN 2 source manager for Linux sends before MSG_OPENDS.
constexpr int dsTripletCount = 32;
constexpr int dsOperationCount = 30;
extern dsTriplet dsTripletTable[dsTripletCount];
extern const dsTriplet dsOperationTable[dsOperationCount];

TW_UINT16 dsControlEntry(pTW_IDENTITY origin, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
TW_UINT16 dsImageEntry(pTW_IDENTITY origin, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
int dsFindTriplet(dsTriplet* records, int count);
int dsRegisterOps(const dsTriplet* records, int count);
// Puts the triplet table back as written (before registration).
void dsResetTripletTable();

TW_UINT32 dsStateAllows(TW_UINT32 mask);
void dsSetState(TW_UINT32 mask);
TW_UINT32 dsGetState();
void dsSetResult(dsResult* slot, TW_UINT16 rc, TW_UINT16 cc);
TW_UINT16 dsResultOf(int answer, dsResult* slot);
void dsSetLastCondition(TW_UINT16 cc);
TW_UINT16 dsGetLastCondition();

int dsFailBadCap(dsTriplet* record, dsResult* slot);
int dsFailBadProtocol(dsTriplet* record, dsResult* slot);
int dsFailOperation(dsTriplet* record, dsResult* slot);

int dsStatusOp(dsTriplet* record, dsResult* slot);

// Process attach and detach. Detach at process exit leaves the other
// libraries alone: they may be finalised already.
void dsProcessAttach();
void dsProcessDetach(bool processExiting);
