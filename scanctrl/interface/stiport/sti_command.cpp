#include "sti_command.h"

#include "device_wait.h"

#include <status_words.h>
#include <win32/sync.h>
#include <win32/system.h>

#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

BYTE low(int v) { return static_cast<BYTE>(v & 0xFF); }

}  // namespace

CSTICommand::CSTICommand(IStiDevice* device, DWORD max_transfer, std::string device_name)
    : m_pDevice(device), m_dwMaxTransfer(max_transfer), m_strDevice(std::move(device_name)) {}

// What one overlapped transfer hands the driver: the record, the data and
// the completion. A transfer given up keeps them until the driver lets go
// (its completion is set): they are never freed under it, and the caller's
// own record and buffer are not the ones it holds.
struct CSTICommand::TransferBlock {
  SCN_STI_COMMAND record{};
  OVERLAPPED overlapped{};
  HANDLE done = nullptr;  // the completion event, made with the block
  std::unique_ptr<BYTE[]> data;
  DWORD room = 0;

  ~TransferBlock() {
    if (done) CloseHandle(done);
  }
};

CSTICommand::~CSTICommand() {
  FreeLetGo();
  // A block whose transfer still runs is the driver's now: it is never
  // freed under it.
  for (std::unique_ptr<TransferBlock>& block : m_Kept) static_cast<void>(block.release());
}

void CSTICommand::FreeLetGo() {
  std::erase_if(m_Kept, [](const std::unique_ptr<TransferBlock>& block) {
    return WaitForSingleObject(block->done, 0) == WAIT_OBJECT_0;
  });
}

SCN_STI_COMMAND CSTICommand::Record(BYTE operation, BYTE wait, BYTE code, DWORD parameter, const void* data,
                                    DWORD length) {
  SCN_STI_COMMAND r{};
  r.bOperation = operation;
  r.bWait = wait;
  r.bCode = code;
  r.dwParameter = parameter;
  r.qwData = length && data ? reinterpret_cast<std::uintptr_t>(data) : 0;
  r.dwLength = r.qwData ? length : 0;
  return r;
}

CSTICommand::TransferBlock* CSTICommand::Block(DWORD length) {
  if (!m_pTransfer) {
    auto block = std::make_unique<TransferBlock>();
    block->done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!block->done) return nullptr;
    m_pTransfer = std::move(block);
  }
  if (m_pTransfer->room < length) {
    std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[length]);
    if (!data) return nullptr;
    m_pTransfer->data = std::move(data);
    m_pTransfer->room = length;
  }
  return m_pTransfer.get();
}

DWORD CSTICommand::Transfer(SCN_STI_COMMAND* record, bool read) {
  if (!m_pDevice) return kStiTransferFailed;
  // The module's own bound, or the device wait the program set when that is
  // shorter: neither the lock nor the transfer waits longer.
  const DWORD bound = DeviceWaitBound(kStiLockWaitMs);
  if (FAILED(m_pDevice->LockDevice(bound))) return kStiTransferFailed;
  FreeLetGo();
  TransferBlock* block = Block(record->dwLength);
  if (!block) {
    m_pDevice->UnLockDevice();
    return kStiTransferFailed;
  }
  // The driver gets the block's copy of the record, its data in the block.
  BYTE* caller = reinterpret_cast<BYTE*>(static_cast<std::uintptr_t>(record->qwData));
  block->record = *record;
  if (record->qwData) {
    block->record.qwData = reinterpret_cast<std::uintptr_t>(block->data.get());
    if (!read) std::memcpy(block->data.get(), caller, record->dwLength);
  }
  block->overlapped = OVERLAPPED{};
  block->overlapped.hEvent = block->done;
  DWORD count = record->dwLength;
  HRESULT r = read ? m_pDevice->RawReadData(&block->record, &count, &block->overlapped)
                   : m_pDevice->RawWriteData(&block->record, record->dwLength, &block->overlapped);
  if (r == STI_E_PENDING) {
    if (WaitForSingleObject(block->done, bound) == WAIT_OBJECT_0) {
      r = static_cast<HRESULT>(static_cast<DWORD>(block->overlapped.Internal));
      if (read) count = static_cast<DWORD>(block->overlapped.InternalHigh);
    } else {
      // The driver did not answer in time: it is named, and the device reset
      // ends the transfer; one more device wait for the transfer to let go.
      // A driver that keeps it even then is named again and the transfer is
      // given up: the block it holds is kept, never freed under it.
      const BYTE* bytes = reinterpret_cast<const BYTE*>(record);
      ReportUnanswered("sti", m_strDevice, bytes, 8, bound);
      m_pDevice->DeviceReset();
      if (WaitForSingleObject(block->done, bound) != WAIT_OBJECT_0) {
        ReportKept("sti", m_strDevice, bytes, 8, bound);
        m_Kept.push_back(std::move(m_pTransfer));
      }
      r = STI_E_TRANSFER;
    }
  }
  if (FAILED(r)) {
    m_pDevice->UnLockDevice();
    return kStiTransferFailed;
  }
  const DWORD status = block->record.dwStatus;
  record->dwStatus = status;
  // A driver that claims more bytes than there was room for has not done
  // what was asked: nothing of it is taken.
  const bool overrun = read && count > record->dwLength;
  if (read) {
    m_dwBytesRead = overrun ? 0 : count;
    if (caller && !overrun && count) std::memcpy(caller, block->data.get(), count);
  }
  if (FAILED(m_pDevice->UnLockDevice())) return kStiTransferFailed;
  if (overrun) return kStiTransferFailed;
  return status;
}

DWORD CSTICommand::Background(const SCN_STI_COMMAND& record, DWORD answer) {
  if (!record.bWait || answer != status::kPending) {
    m_bPending = false;
    return answer;
  }
  const DWORD now = GetTickCount();
  if (!m_bPending) {
    m_bPending = true;
    m_dwPendingSince = now;
    return answer;
  }
  // Bounded by the setting "device_wait_ms" when it is set (a program that
  // cannot wait for ever for the operator): the device reset ends the
  // command in the driver.
  const DWORD limit = DeviceWaitMs(), pending = now - m_dwPendingSince;
  if (limit == 0 || pending < limit) return answer;
  ReportUnanswered("sti", m_strDevice, reinterpret_cast<const BYTE*>(&record), 8, pending);
  m_bPending = false;
  m_nWaitMode = 0;
  if (SUCCEEDED(m_pDevice->LockDevice(DeviceWaitBound(kStiLockWaitMs)))) {
    m_pDevice->DeviceReset();
    m_pDevice->UnLockDevice();
  }
  return kStiTransferFailed;
}

DWORD CSTICommand::StiRawRead(SCN_STI_COMMAND* record) { return Transfer(record, true); }
DWORD CSTICommand::StiRawWrite(SCN_STI_COMMAND* record) { return Transfer(record, false); }

DWORD CSTICommand::StiTestUnitReady() {
  SCN_STI_COMMAND r = Record(0x00, 0, 0, 0, nullptr, 0);
  return StiRawRead(&r);
}

DWORD CSTICommand::StiInquiry(int evpd, int page, DWORD length, BYTE* buffer) {
  SCN_STI_COMMAND r = Record(0x12, 0, low(page), static_cast<DWORD>(evpd), buffer, length);
  return StiRawRead(&r);
}

DWORD CSTICommand::StiRequestSense(DWORD length, BYTE* buffer) {
  SCN_STI_COMMAND r = Record(0x03, 0, 0, 0, buffer, length);
  return StiRawRead(&r);
}

DWORD CSTICommand::StiModeSelect(DWORD length, const BYTE* data) {
  SCN_STI_COMMAND r = Record(0x15, 0, 0, 0, data, length);
  return StiRawWrite(&r);
}

DWORD CSTICommand::StiModeSense(int page, DWORD length, BYTE* buffer) {
  SCN_STI_COMMAND r = Record(0x1A, 0, low(page), 0, buffer, length);
  return StiRawRead(&r);
}

DWORD CSTICommand::StiReserveUnit() {
  SCN_STI_COMMAND r = Record(0x16, 0, 0, 0, nullptr, 0);
  return StiRawWrite(&r);
}

DWORD CSTICommand::StiReleaseUnit() {
  SCN_STI_COMMAND r = Record(0x17, 0, 0, 0, nullptr, 0);
  return StiRawWrite(&r);
}

DWORD CSTICommand::StiScan(DWORD length, const BYTE* data) {
  SCN_STI_COMMAND r = Record(0x1B, 0, 0, 0, data, length);
  return StiRawWrite(&r);
}

DWORD CSTICommand::StiReceiveDiagnostic(DWORD length, BYTE* buffer) {
  SCN_STI_COMMAND r = Record(0x1C, 0, 0, 0, buffer, length);
  return StiRawRead(&r);
}

DWORD CSTICommand::StiSendDiagnostic(DWORD length, const BYTE* data) {
  SCN_STI_COMMAND r = Record(0x1D, 0, 0, 0, data, length);
  return StiRawWrite(&r);
}

DWORD CSTICommand::StiSetWindow(DWORD length, const BYTE* data) {
  SCN_STI_COMMAND r = Record(0x24, 0, 0, 0, data, length);
  return StiRawWrite(&r);
}

DWORD CSTICommand::StiGetWindow(int window_id, DWORD length, BYTE* buffer) {
  SCN_STI_COMMAND r = Record(0x25, 0, 0, static_cast<DWORD>(window_id), buffer, length);
  return StiRawRead(&r);
}

DWORD CSTICommand::StiRead(int type, int qualifier, DWORD length, BYTE* buffer, DWORD* bytes_read) {
  if (bytes_read) *bytes_read = 0;
  m_dwBytesRead = 0;
  SCN_STI_COMMAND r = Record(0x28, static_cast<BYTE>(m_nWaitMode ? 1 : 0), low(type), static_cast<DWORD>(qualifier),
                             buffer, length);
  const DWORD answer = Background(r, StiRawRead(&r));
  if (m_nWaitMode && answer != status::kPending) m_nWaitMode = 0;
  if ((answer == 0 || answer == status::kEndOfPage || answer == status::kEndOfData) && bytes_read)
    *bytes_read = m_dwBytesRead;
  return answer;
}

DWORD CSTICommand::StiSend(int type, int qualifier, DWORD length, const BYTE* data) {
  SCN_STI_COMMAND r = Record(0x2A, 0, low(type), static_cast<DWORD>(qualifier), data, length);
  return StiRawWrite(&r);
}

DWORD CSTICommand::StiObjectPosition(int position_type, DWORD count) {
  SCN_STI_COMMAND r = Record(0x31, static_cast<BYTE>(m_nWaitMode ? 1 : 0), low(position_type), count, nullptr, 0);
  const DWORD answer = Background(r, StiRawWrite(&r));
  if (answer != status::kPending) m_nWaitMode = 0;
  return answer;
}

DWORD CSTICommand::StiGetDataBufferStatus(DWORD length, BYTE* buffer) {
  SCN_STI_COMMAND r = Record(0x34, 0, 0, 0, buffer, length);
  return StiRawRead(&r);
}

DWORD CSTICommand::StiReadLastSense(SCN_IFC_LASTSENSE* sense) {
  if (!sense) return status::kMissing;
  SCN_STI_COMMAND r = Record(0xF0, 0, 0, 0, sense, sizeof *sense);
  return StiRawRead(&r);
}

DWORD CSTICommand::StiGetUnitStatus() {
  if (!m_pDevice) return kStiTransferFailed;
  if (FAILED(m_pDevice->LockDevice(kStiLockWaitMs))) return kStiTransferFailed;
  STI_DEVICE_STATUS s{};
  s.dwSize = sizeof s;
  s.StatusMask = STI_DEVSTATUS_ONLINE_STATE;
  if (FAILED(m_pDevice->GetStatus(&s))) {
    m_pDevice->UnLockDevice();
    return kStiTransferFailed;
  }
  const DWORD result = s.dwOnlineState == STI_ONLINESTATE_ERROR ? s.dwHardwareStatusCode : 0;
  if (FAILED(m_pDevice->UnLockDevice())) return kStiTransferFailed;
  return result;
}
