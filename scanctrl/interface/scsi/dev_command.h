// CDevCommand: what the device model classes send their commands through.
//
// The SCSI module carries the commands as SCSI command blocks through ASPI
// (CSCSICommand); the Still Image module carries the same commands as command
// records through the device's raw reads and writes. Every operation answers
// a bare 16-bit status code (0 success; sense translated to the system's
// codes; 0x8FF2 while a command posted in wait mode runs on).
#pragma once

#include "sense_table.h"

#include <scn_records.h>
#include <win32/types.h>

class CDevCommand {
 public:
  virtual ~CDevCommand() = default;

  virtual DWORD TestUnitReady() = 0;
  virtual DWORD Inquiry(int evpd, int page, DWORD length, BYTE* buffer) = 0;
  virtual DWORD RequestSense(DWORD length, BYTE* buffer) = 0;
  virtual DWORD ModeSelect(DWORD length, const BYTE* data) = 0;
  virtual DWORD ModeSense(int page, DWORD length, BYTE* buffer) = 0;
  virtual DWORD ReserveUnit() = 0;
  virtual DWORD ReleaseUnit() = 0;
  virtual DWORD Scan(DWORD length, const BYTE* data) = 0;
  virtual DWORD ReceiveDiagnostic(DWORD length, BYTE* buffer) = 0;
  virtual DWORD SendDiagnostic(DWORD length, const BYTE* data) = 0;
  virtual DWORD SetWindow(DWORD length, const BYTE* data) = 0;
  virtual DWORD GetWindow(int window_id, DWORD length, BYTE* buffer) = 0;
  // READ; *bytes_read is what arrived (0 unless the answer is 0, 0x8002 or 0x8005).
  virtual DWORD Read(int type, int qualifier, DWORD length, BYTE* buffer, DWORD* bytes_read) = 0;
  virtual DWORD Send(int type, int qualifier, DWORD length, const BYTE* data) = 0;
  virtual DWORD ObjectPosition(int position_type, DWORD count) = 0;
  virtual DWORD GetDataBufferStatus(DWORD length, BYTE* buffer) = 0;

  // The device's unit status (SCSI: TEST UNIT READY).
  virtual DWORD UnitStatus() = 0;
  // The last sense, copied out and cleared where the transport keeps it.
  virtual DWORD ReadLastSense(SCN_IFC_LASTSENSE* out) = 0;
  // The device class's sense table (a transport whose device translates its
  // own sense ignores it).
  virtual void InstallSenseTable(const SENSE_TABLE_ROW* rows, int count) = 0;
  // Wait mode: READ and OBJECT POSITION run on in the background.
  virtual void SetWaitMode(BOOL on) = 0;
  virtual BOOL WaitMode() const = 0;
  // Ends a command posted in wait mode that nobody collected: aborted while it
  // runs, its completion dropped, so it answers no later command. The wait
  // mode itself stays as it is. A transport that posts nothing has nothing to end.
  virtual void AbandonPosted() {}
  virtual DWORD MaxTransfer() const = 0;
  // What a read answers when not even one line fits (0x2401 over SCSI).
  virtual WORD NoLineStatus() const = 0;
  // The length of the READ that carries a size code of families 2 and 4 (the
  // paper size, data type 0x81) for a class number.
  virtual DWORD SizeCodeReadLength(int class_number) const = 0;
  // What an operation answers for device data it cannot use, such as a table
  // larger than the read that carried it (0x240A over SCSI).
  virtual WORD BadDataStatus() const = 0;
};
