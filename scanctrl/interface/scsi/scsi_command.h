// CSCSICommand: SCSI command blocks through ASPI (or, under Win32s, through
// the aspibr32 bridge), completion, status check and sense translation, and
// the wait mode in which READ and OBJECT POSITION are posted and polled.
#pragma once

#include "dev_command.h"
#include "sense_table.h"

#include <aspi/wnaspi32.h>
#include <win32/types.h>

// The ASPI functions the control class bound.
struct ASPI_BINDING {
  PFN_SendASPI32Command pSend = nullptr;
  BOOL bWin32s = FALSE;
  PFN_utASPI16SendCommand pSend16 = nullptr;
  PFN_utASPI16ClearFlags pClear16 = nullptr;
};

// Codes of the command layer.
constexpr DWORD kScsiFailed = 0x240A;   // no event, time-out, bad request or adapter status
constexpr DWORD kAspiTimeoutMs = 30000;

// Sends an execute request and waits for it: through ASPI with an event, at
// most 30000 ms on the platform clock, or the setting "device_wait_ms" when
// that is shorter (a request still running then is named on standard error
// and aborted, so it never completes into memory its caller has let go), or through
// the bridge's waiting send. Answers 0 once the request is complete, else
// 0x240A (no event, time-out).
DWORD AspiExecAndWait(const ASPI_BINDING& aspi, SRB_ExecSCSICmd* srb);

class CSCSICommand : public CSenseTable, public CDevCommand {
 public:
  CSCSICommand(BYTE adapter, BYTE target, BYTE lun, DWORD max_transfer, const ASPI_BINDING& aspi);
  // Cancels a posted request of this object (it never completes into freed
  // memory afterwards) and frees the request block.
  ~CSCSICommand() override;
  CSCSICommand(const CSCSICommand&) = delete;
  CSCSICommand& operator=(const CSCSICommand&) = delete;

  // The command builders; each answers the execution's status, 0x1020 without
  // a request block.
  DWORD ScsiTestUnitReady();
  DWORD ScsiInquiry(int evpd, int page, DWORD length, BYTE* buffer);
  DWORD ScsiRequestSense(DWORD length, BYTE* buffer);
  DWORD ScsiModeSelect(DWORD length, const BYTE* data);
  DWORD ScsiModeSense(int page, DWORD length, BYTE* buffer);
  DWORD ScsiReserveUnit();
  DWORD ScsiReleaseUnit();
  DWORD ScsiScan(DWORD length, const BYTE* data);
  DWORD ScsiReceiveDiagnostic(DWORD length, BYTE* buffer);
  DWORD ScsiSendDiagnostic(DWORD length, const BYTE* data);
  DWORD ScsiSetWindow(DWORD length, const BYTE* data);
  DWORD ScsiGetWindow(int window_id, DWORD length, BYTE* buffer);
  DWORD ScsiRead(int type, int qualifier, DWORD length, BYTE* buffer, DWORD* bytes_read);
  DWORD ScsiSend(int type, int qualifier, DWORD length, const BYTE* data);
  DWORD ScsiObjectPosition(int position_type, DWORD count);
  DWORD ScsiGetDataBufferStatus(DWORD length, BYTE* buffer);

  // Execution of the request block as built, its status check, and the
  // translation of the 16 sense bytes of a CHECK CONDITION.
  DWORD ScsiExecSrb();
  DWORD ScsiExecPosted();
  DWORD ScsiCheckStatus(const SRB_ExecSCSICmd* srb);
  DWORD ScsiSenseToStatus(const BYTE* sense);

  DWORD Residual() const { return m_dwResidual; }
  BOOL HasRequestBlock() const { return m_pSrb != nullptr; }
  const SRB_ExecSCSICmd* RequestBlock() const { return m_pSrb; }

  // CDevCommand
  DWORD TestUnitReady() override { return ScsiTestUnitReady(); }
  DWORD Inquiry(int evpd, int page, DWORD length, BYTE* buffer) override {
    return ScsiInquiry(evpd, page, length, buffer);
  }
  DWORD RequestSense(DWORD length, BYTE* buffer) override { return ScsiRequestSense(length, buffer); }
  DWORD ModeSelect(DWORD length, const BYTE* data) override { return ScsiModeSelect(length, data); }
  DWORD ModeSense(int page, DWORD length, BYTE* buffer) override { return ScsiModeSense(page, length, buffer); }
  DWORD ReserveUnit() override { return ScsiReserveUnit(); }
  DWORD ReleaseUnit() override { return ScsiReleaseUnit(); }
  DWORD Scan(DWORD length, const BYTE* data) override { return ScsiScan(length, data); }
  DWORD ReceiveDiagnostic(DWORD length, BYTE* buffer) override { return ScsiReceiveDiagnostic(length, buffer); }
  DWORD SendDiagnostic(DWORD length, const BYTE* data) override { return ScsiSendDiagnostic(length, data); }
  DWORD SetWindow(DWORD length, const BYTE* data) override { return ScsiSetWindow(length, data); }
  DWORD GetWindow(int id, DWORD length, BYTE* buffer) override { return ScsiGetWindow(id, length, buffer); }
  DWORD Read(int type, int qualifier, DWORD length, BYTE* buffer, DWORD* bytes_read) override {
    return ScsiRead(type, qualifier, length, buffer, bytes_read);
  }
  DWORD Send(int type, int qualifier, DWORD length, const BYTE* data) override {
    return ScsiSend(type, qualifier, length, data);
  }
  DWORD ObjectPosition(int position_type, DWORD count) override { return ScsiObjectPosition(position_type, count); }
  DWORD GetDataBufferStatus(DWORD length, BYTE* buffer) override { return ScsiGetDataBufferStatus(length, buffer); }
  DWORD UnitStatus() override { return ScsiTestUnitReady(); }
  DWORD ReadLastSense(SCN_IFC_LASTSENSE* out) override { return CSenseTable::GetSenseData(out); }
  void InstallSenseTable(const SENSE_TABLE_ROW* rows, int count) override { SetTable(rows, count); }
  void SetWaitMode(BOOL on) override { m_nWaitMode = on ? 1 : 0; }
  // Ends this object's posted request that nobody collected (aborted while it
  // runs, its completion dropped); the wait mode stays as it is.
  void AbandonPosted() override;
  BOOL WaitMode() const override { return m_nWaitMode != 0; }
  DWORD MaxTransfer() const override { return m_dwMaxTransfer; }
  WORD NoLineStatus() const override { return 0x2401; }
  WORD BadDataStatus() const override { return kScsiFailed; }
  DWORD SizeCodeReadLength(int) const override { return 18; }

  // The posted request of the process: 0 none, 1 posted and running, 2 complete.
  static int PostedState();
  // Ends the process's posted request, whoever posted it: aborted while it
  // runs, its copies released. Called before the device object, the ASPI
  // library or the module goes.
  static void CancelPosted();

 private:
  // Builds the request block (zeroed first) and runs it; READ and OBJECT
  // POSITION (postable) are posted while the wait mode is on.
  DWORD Run(BYTE direction, const BYTE* cdb, int cdb_length, const BYTE* data, DWORD length, bool postable);
  DWORD DeliverPosted();
  // The process's posted request is the one in this object's request block:
  // same object, address, direction, data length and command block.
  bool IsPostedRequest() const;

  BYTE m_bLun;
  BYTE m_bTarget;
  BYTE m_bAdapter;
  int m_nWaitMode = 0;
  ASPI_BINDING m_Aspi;
  HGLOBAL m_hSrb = 0;
  SRB_ExecSCSICmd* m_pSrb = nullptr;
  DWORD m_dwResidual = 0;
  DWORD m_dwMaxTransfer;
};
