#include "cdb.h"

#include "byte_order.h"

#include <cstring>

namespace cdb {
namespace {
void put24(BYTE* at, DWORD value) { CByteOrder::ToBigEndian(&value, sizeof value, at, 3); }
void put16(BYTE* at, DWORD value) { CByteOrder::ToBigEndian(&value, sizeof value, at, 2); }
BYTE unit(BYTE lun) { return static_cast<BYTE>(lun << 5); }
int six(BYTE* out, BYTE op, BYTE b1, BYTE b2 = 0, BYTE b4 = 0) {
  const BYTE c[6] = {op, b1, b2, 0, b4, 0};
  std::memcpy(out, c, 6);
  return 6;
}
int ten(BYTE* out, BYTE op, BYTE b1, BYTE b2 = 0, BYTE b5 = 0) {
  const BYTE c[10] = {op, b1, b2, 0, 0, b5, 0, 0, 0, 0};
  std::memcpy(out, c, 10);
  return 10;
}
}  // namespace

int TestUnitReady(BYTE lun, BYTE* out) { return six(out, 0x00, unit(lun)); }
int RequestSense(BYTE lun, DWORD length, BYTE* out) {
  return six(out, 0x03, unit(lun), 0, static_cast<BYTE>(length));
}
int Inquiry(BYTE lun, int evpd, int page, DWORD length, BYTE* out) {
  return six(out, 0x12, static_cast<BYTE>(unit(lun) | (evpd & 0x01)), static_cast<BYTE>(page),
             static_cast<BYTE>(length));
}
int ModeSelect(BYTE lun, DWORD length, BYTE* out) {
  return six(out, 0x15, static_cast<BYTE>(unit(lun) | 0x10), 0, static_cast<BYTE>(length));
}
int ModeSense(BYTE lun, int page, DWORD length, BYTE* out) {
  return six(out, 0x1A, unit(lun), static_cast<BYTE>(page & 0x3F), static_cast<BYTE>(length));
}
int ReserveUnit(BYTE lun, BYTE* out) { return six(out, 0x16, unit(lun)); }
int ReleaseUnit(BYTE lun, BYTE* out) { return six(out, 0x17, unit(lun)); }
int Scan(BYTE lun, DWORD length, BYTE* out) { return six(out, 0x1B, unit(lun), 0, static_cast<BYTE>(length)); }
int ReceiveDiagnostic(BYTE lun, DWORD length, BYTE* out) {
  six(out, 0x1C, unit(lun));
  put16(out + 3, length);
  return 6;
}
int SendDiagnostic(BYTE lun, DWORD length, BYTE* out) {
  six(out, 0x1D, static_cast<BYTE>(unit(lun) | 0x04));
  put16(out + 3, length);
  return 6;
}
int SetWindow(BYTE lun, DWORD length, BYTE* out) {
  ten(out, 0x24, unit(lun));
  put24(out + 6, length);
  return 10;
}
int GetWindow(BYTE lun, int window_id, DWORD length, BYTE* out) {
  ten(out, 0x25, unit(lun), 0, static_cast<BYTE>(window_id));
  put24(out + 6, length);
  return 10;
}
int Read(BYTE lun, int type, int qualifier, DWORD length, BYTE* out) {
  ten(out, 0x28, unit(lun), static_cast<BYTE>(type));
  put16(out + 4, static_cast<DWORD>(qualifier));
  put24(out + 6, length);
  return 10;
}
int Send(BYTE lun, int type, int qualifier, DWORD length, BYTE* out) {
  ten(out, 0x2A, unit(lun), static_cast<BYTE>(type));
  put16(out + 4, static_cast<DWORD>(qualifier));
  put24(out + 6, length);
  return 10;
}
int ObjectPosition(BYTE lun, int position_type, DWORD count, BYTE* out) {
  ten(out, 0x31, static_cast<BYTE>(unit(lun) | (position_type & 0x07)));
  put24(out + 2, count);
  return 10;
}
int GetDataBufferStatus(BYTE lun, DWORD length, BYTE* out) {
  ten(out, 0x34, unit(lun));
  put16(out + 7, length);
  return 10;
}
}  // namespace cdb
