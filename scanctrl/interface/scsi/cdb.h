// The command blocks the device modules send, as free functions shared by the
// SCSI command layer (over ASPI) and the network command session. Each fills
// its block (6 or 10 bytes) for the given logical unit (bits 5-7 of byte 1;
// the network's blocks are LUN 0) and answers its length; multi-byte fields
// are big-endian, the low bytes of the argument.
#pragma once

#include <win32/types.h>

namespace cdb {
int TestUnitReady(BYTE lun, BYTE* out);
int RequestSense(BYTE lun, DWORD length, BYTE* out);
int Inquiry(BYTE lun, int evpd, int page, DWORD length, BYTE* out);
int ModeSelect(BYTE lun, DWORD length, BYTE* out);  // page-format bit set
int ModeSense(BYTE lun, int page, DWORD length, BYTE* out);
int ReserveUnit(BYTE lun, BYTE* out);
int ReleaseUnit(BYTE lun, BYTE* out);
int Scan(BYTE lun, DWORD length, BYTE* out);
int ReceiveDiagnostic(BYTE lun, DWORD length, BYTE* out);
int SendDiagnostic(BYTE lun, DWORD length, BYTE* out);  // self-test bit set
int SetWindow(BYTE lun, DWORD length, BYTE* out);
int GetWindow(BYTE lun, int window_id, DWORD length, BYTE* out);
int Read(BYTE lun, int type, int qualifier, DWORD length, BYTE* out);
int Send(BYTE lun, int type, int qualifier, DWORD length, BYTE* out);
int ObjectPosition(BYTE lun, int position_type, DWORD count, BYTE* out);
int GetDataBufferStatus(BYTE lun, DWORD length, BYTE* out);
}  // namespace cdb
