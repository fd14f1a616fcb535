// CSTICommand: the device model classes' commands as command records, each
// handed to the device's Still Image driver in one raw read or raw write
// under the device lock. The driver carries the command out and answers with
// the system's status code in the record, so there is no sense table here.
#pragma once

#include "dev_command.h"

#include <mfc/afx.h>
#include <sti/sti.h>
#include <win32/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The command record the driver reads. The data address is a full pointer of
// this process, so the record is 24 bytes.
struct SCN_STI_COMMAND {
  BYTE bOperation;    // the SCSI operation code, or 0xF0 for the last sense
  BYTE bWait;         // 1: the command runs on in the background (wait mode)
  BYTE bCode;         // INQUIRY or MODE SENSE page, READ or SEND data type, position type
  BYTE bZero;
  DWORD dwParameter;  // EVPD flag, window id, data type qualifier, position count
  std::uint64_t qwData;  // address of the data, or 0
  DWORD dwLength;     // data length in bytes, or 0
  DWORD dwStatus;     // 0 when handed over; the driver's answer
};
static_assert(sizeof(SCN_STI_COMMAND) == 24);
static_assert(offsetof(SCN_STI_COMMAND, bCode) == 2);
static_assert(offsetof(SCN_STI_COMMAND, dwParameter) == 4);
static_assert(offsetof(SCN_STI_COMMAND, qwData) == 8);
static_assert(offsetof(SCN_STI_COMMAND, dwLength) == 16);
static_assert(offsetof(SCN_STI_COMMAND, dwStatus) == 20);

// Codes of the transport.
constexpr DWORD kStiNoLine = 0x2701;        // not one whole line fits a read
constexpr DWORD kStiTransferFailed = 0x2709;  // lock, raw transfer, status call or unlock failed
constexpr DWORD kStiLockWaitMs = 30000;
constexpr DWORD kStiMaxTransfer = 32766;

class CSTICommand : public CObject, public CDevCommand {
 public:
  // The device interface belongs to the control class; the device's name is
  // what a message about it calls the device.
  CSTICommand(IStiDevice* device, DWORD max_transfer, std::string device_name = "Still Image device");
  CSTICommand(const CSTICommand&) = delete;
  CSTICommand& operator=(const CSTICommand&) = delete;
  ~CSTICommand() override;

  DWORD StiTestUnitReady();
  DWORD StiInquiry(int evpd, int page, DWORD length, BYTE* buffer);
  DWORD StiRequestSense(DWORD length, BYTE* buffer);
  DWORD StiModeSelect(DWORD length, const BYTE* data);
  DWORD StiModeSense(int page, DWORD length, BYTE* buffer);
  DWORD StiReserveUnit();
  DWORD StiReleaseUnit();
  DWORD StiScan(DWORD length, const BYTE* data);
  DWORD StiReceiveDiagnostic(DWORD length, BYTE* buffer);
  DWORD StiSendDiagnostic(DWORD length, const BYTE* data);
  DWORD StiSetWindow(DWORD length, const BYTE* data);
  DWORD StiGetWindow(int window_id, DWORD length, BYTE* buffer);
  DWORD StiRead(int type, int qualifier, DWORD length, BYTE* buffer, DWORD* bytes_read);
  DWORD StiSend(int type, int qualifier, DWORD length, const BYTE* data);
  DWORD StiObjectPosition(int position_type, DWORD count);
  DWORD StiGetDataBufferStatus(DWORD length, BYTE* buffer);
  DWORD StiReadLastSense(SCN_IFC_LASTSENSE* sense);
  DWORD StiGetUnitStatus();

  // One record through a raw read or write under the lock; the status the
  // driver stored, or 0x2709. The transfer is overlapped and waits at most
  // the shorter of 30000 ms and the setting "device_wait_ms"; one the driver
  // has not answered then is named on standard error and ended by a device
  // reset, and one that has not ended one such wait after the reset is named
  // again and given up (0x2709). The driver works on the transport's own
  // copy of the record and the data, which a transfer given up keeps.
  DWORD StiRawRead(SCN_STI_COMMAND* record);
  DWORD StiRawWrite(SCN_STI_COMMAND* record);

  DWORD BytesRead() const { return m_dwBytesRead; }

  // CDevCommand
  DWORD TestUnitReady() override { return StiTestUnitReady(); }
  DWORD Inquiry(int evpd, int page, DWORD length, BYTE* buffer) override {
    return StiInquiry(evpd, page, length, buffer);
  }
  DWORD RequestSense(DWORD length, BYTE* buffer) override { return StiRequestSense(length, buffer); }
  DWORD ModeSelect(DWORD length, const BYTE* data) override { return StiModeSelect(length, data); }
  DWORD ModeSense(int page, DWORD length, BYTE* buffer) override { return StiModeSense(page, length, buffer); }
  DWORD ReserveUnit() override { return StiReserveUnit(); }
  DWORD ReleaseUnit() override { return StiReleaseUnit(); }
  DWORD Scan(DWORD length, const BYTE* data) override { return StiScan(length, data); }
  DWORD ReceiveDiagnostic(DWORD length, BYTE* buffer) override { return StiReceiveDiagnostic(length, buffer); }
  DWORD SendDiagnostic(DWORD length, const BYTE* data) override { return StiSendDiagnostic(length, data); }
  DWORD SetWindow(DWORD length, const BYTE* data) override { return StiSetWindow(length, data); }
  DWORD GetWindow(int id, DWORD length, BYTE* buffer) override { return StiGetWindow(id, length, buffer); }
  DWORD Read(int type, int qualifier, DWORD length, BYTE* buffer, DWORD* bytes_read) override {
    return StiRead(type, qualifier, length, buffer, bytes_read);
  }
  DWORD Send(int type, int qualifier, DWORD length, const BYTE* data) override {
    return StiSend(type, qualifier, length, data);
  }
  DWORD ObjectPosition(int position_type, DWORD count) override { return StiObjectPosition(position_type, count); }
  DWORD GetDataBufferStatus(DWORD length, BYTE* buffer) override { return StiGetDataBufferStatus(length, buffer); }
  DWORD UnitStatus() override { return StiGetUnitStatus(); }
  DWORD ReadLastSense(SCN_IFC_LASTSENSE* out) override { return StiReadLastSense(out); }
  void InstallSenseTable(const SENSE_TABLE_ROW*, int) override {}  // the driver translates its sense
  void SetWaitMode(BOOL on) override { m_nWaitMode = on ? 1 : 0; }
  BOOL WaitMode() const override { return m_nWaitMode != 0; }
  DWORD MaxTransfer() const override { return m_dwMaxTransfer; }
  WORD NoLineStatus() const override { return kStiNoLine; }
  WORD BadDataStatus() const override { return kStiTransferFailed; }
  DWORD SizeCodeReadLength(int class_number) const override { return class_number == 4 ? 9 : 18; }

 private:
  struct TransferBlock;

  // A record of the operation and its fields; the data address is the
  // buffer's (0 without data).
  static SCN_STI_COMMAND Record(BYTE operation, BYTE wait, BYTE code, DWORD parameter, const void* data,
                                DWORD length);
  DWORD Transfer(SCN_STI_COMMAND* record, bool read);
  // The transfer block with room for length bytes of data; null when it
  // cannot be made.
  TransferBlock* Block(DWORD length);
  // The answer to a record sent with the wait flag, or 0x2709 when its
  // command has run in the background for the setting "device_wait_ms": it
  // is then named on standard error and ended by a device reset, and wait
  // mode goes off.
  DWORD Background(const SCN_STI_COMMAND& record, DWORD answer);

  int m_nWaitMode = 0;
  IStiDevice* m_pDevice;
  DWORD m_dwBytesRead = 0;
  DWORD m_dwMaxTransfer;
  std::string m_strDevice;
  // Frees the blocks of transfers given up that the driver has let go of.
  void FreeLetGo();

  std::unique_ptr<TransferBlock> m_pTransfer;  // made at the first transfer, reused by the next
  std::vector<std::unique_ptr<TransferBlock>> m_Kept;  // blocks of transfers given up, until the driver lets go
  bool m_bPending = false;      // the background command answered 0x8FF2
  DWORD m_dwPendingSince = 0;   // tick count of its first 0x8FF2
};
