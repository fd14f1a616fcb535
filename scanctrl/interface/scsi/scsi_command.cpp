#include "scsi_command.h"

#include "cdb.h"
#include "device_wait.h"

#include "byte_order.h"
#include "global_block.h"

#include <status_words.h>
#include <win32/memory.h>
#include <win32/settings.h>
#include <win32/sync.h>
#include <win32/system.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

namespace {

constexpr UINT kMemFlags = GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_SHARE;

// The one posted request of the process. The completion routine runs on
// ASPI's thread and only stores the state; everything else is touched by the
// thread that drives the device.
struct PostedRequest {
  HGLOBAL hSrb = 0;
  SRB_ExecSCSICmd* pSrb = nullptr;
  HGLOBAL hData = 0;
  BYTE* pData = nullptr;
  std::atomic<int> state{0};
  const CSCSICommand* owner = nullptr;
  DWORD length = 0;   // the data length the request was posted with
  ASPI_BINDING aspi;  // what the request was sent through, for its abort
  HANDLE done = nullptr;  // set by the completion (made with the first post, kept)
  DWORD since = 0;        // the tick count when the request was posted
};

PostedRequest g_posted;

void posted_completion(void*) {
  g_posted.state.store(2, std::memory_order_release);
  if (g_posted.done) SetEvent(g_posted.done);
}

// How long a command posted through the 16-bit bridge is polled without a
// wait: one that has run this long is one the device waits with.
constexpr DWORD kBridgeQuickPostedMs = 200;

void* alloc_locked(SIZE_T size, HGLOBAL* handle) {
  *handle = GlobalAlloc(kMemFlags, size);
  if (!*handle) return nullptr;
  void* p = GlobalLock(*handle);
  if (!p) {
    GlobalFree(*handle);
    *handle = 0;
  }
  return p;
}

void free_locked(HGLOBAL* handle) {
  if (!*handle) return;
  GlobalUnlock(*handle);
  GlobalFree(*handle);
  *handle = 0;
}

void release_posted_copies() {
  free_locked(&g_posted.hData);
  g_posted.pData = nullptr;
  free_locked(&g_posted.hSrb);
  g_posted.pSrb = nullptr;
  g_posted.owner = nullptr;
  g_posted.length = 0;
}

// Sense keys that tell of a failure even without an additional sense code.
bool fails_without_code(BYTE key) {
  return key == 0x03 /* MEDIUM ERROR */ || key == 0x04 /* HARDWARE ERROR */ || key == 0x0B /* ABORTED COMMAND */;
}

// Says on standard error which command the device did not answer in time.
void report_unanswered(const SRB_ExecSCSICmd* srb, DWORD waited_ms) {
  const std::string device = "adapter " + std::to_string(srb->SRB_HaId) + ", target " + std::to_string(srb->SRB_Target);
  ReportUnanswered("scsi", device, srb->CDBByte, std::min<int>(srb->SRB_CDBLen, 16), waited_ms);
}

void abort_request(const ASPI_BINDING& aspi, SRB_ExecSCSICmd* srb) {
  if (!aspi.pSend) return;
  SRB_Abort abort{};
  abort.SRB_Cmd = SC_ABORT_SRB;
  abort.SRB_HaId = srb->SRB_HaId;
  abort.SRB_ToAbort = srb;
  aspi.pSend(&abort);
}

}  // namespace

DWORD AspiExecAndWait(const ASPI_BINDING& aspi, SRB_ExecSCSICmd* srb) {
  if (aspi.bWin32s) {
    if (!aspi.pSend16) return kScsiFailed;
    aspi.pSend16(srb, ASPI16_EXEC_WAIT);
    return 0;
  }
  if (!aspi.pSend) return kScsiFailed;
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  if (!event) return kScsiFailed;
  srb->SRB_PostProc = event;
  aspi.pSend(srb);  // its answer is the request's status byte, read below
  if (AspiStatus(srb) == SS_PENDING) {
    // The module's own bound, or the device wait the program set when that
    // is shorter: no wait on the device outlasts it, posted or not.
    const DWORD bound = DeviceWaitBound(kAspiTimeoutMs);
    DWORD wait = WaitForSingleObject(event, bound);
    if (wait != WAIT_OBJECT_0 && AspiStatus(srb) == SS_PENDING) {
      // Timed out (or the wait failed) with the command still running.
      if (wait == WAIT_TIMEOUT) report_unanswered(srb, bound);
      abort_request(aspi, srb);
      CloseHandle(event);
      srb->SRB_PostProc = nullptr;
      return kScsiFailed;
    }
  }
  CloseHandle(event);
  srb->SRB_PostProc = nullptr;
  return 0;
}

CSCSICommand::CSCSICommand(BYTE adapter, BYTE target, BYTE lun, DWORD max_transfer, const ASPI_BINDING& aspi)
    : m_bLun(lun), m_bTarget(target), m_bAdapter(adapter), m_Aspi(aspi), m_dwMaxTransfer(max_transfer) {
  m_pSrb = static_cast<SRB_ExecSCSICmd*>(alloc_locked(sizeof(SRB_ExecSCSICmd), &m_hSrb));
}

CSCSICommand::~CSCSICommand() {
  if (g_posted.owner == this) CancelPosted();
  free_locked(&m_hSrb);
  m_pSrb = nullptr;
}

int CSCSICommand::PostedState() { return g_posted.state.load(std::memory_order_acquire); }

void CSCSICommand::CancelPosted() {
  if (g_posted.pSrb) {
    const ASPI_BINDING& aspi = g_posted.aspi;
    if (aspi.bWin32s) {
      if (aspi.pClear16) aspi.pClear16();  // the bridge aborts what still runs
    } else if (g_posted.state.load(std::memory_order_acquire) == 1) {
      abort_request(aspi, g_posted.pSrb);
    }
  }
  release_posted_copies();
  g_posted.state.store(0, std::memory_order_release);
}

DWORD CSCSICommand::Run(BYTE direction, const BYTE* cdb, int cdb_length, const BYTE* data, DWORD length,
                        bool postable) {
  if (!m_pSrb) return status::kNoMemory;
  std::memset(m_pSrb, 0, sizeof *m_pSrb);
  const bool posted = postable && m_nWaitMode != 0;
  m_pSrb->SRB_Cmd = SC_EXEC_SCSI_CMD;
  m_pSrb->SRB_HaId = m_bAdapter;
  m_pSrb->SRB_Flags = static_cast<BYTE>(direction | (posted ? SRB_POSTING : SRB_EVENT_NOTIFY));
  m_pSrb->SRB_Target = m_bTarget;
  m_pSrb->SRB_Lun = m_bLun;
  m_pSrb->SRB_BufLen = length;
  m_pSrb->SRB_BufPointer = length ? const_cast<BYTE*>(data) : nullptr;
  m_pSrb->SRB_SenseLen = SENSE_LEN;
  m_pSrb->SRB_CDBLen = static_cast<BYTE>(cdb_length);
  std::memcpy(m_pSrb->CDBByte, cdb, static_cast<std::size_t>(cdb_length));
  return posted ? ScsiExecPosted() : ScsiExecSrb();
}

DWORD CSCSICommand::ScsiExecSrb() {
  if (!m_pSrb) return status::kNoMemory;
  if (DWORD r = AspiExecAndWait(m_Aspi, m_pSrb)) return r;
  return ScsiCheckStatus(m_pSrb);
}

DWORD CSCSICommand::ScsiCheckStatus(const SRB_ExecSCSICmd* srb) {
  const BYTE request = AspiStatus(srb);
  if (request != SS_COMP && request != SS_ERR) return kScsiFailed;
  // A CHECK CONDITION whose sense the adapter could not get: the device said
  // the command failed, not why.
  if (srb->SRB_HaStat == HASTAT_REQUEST_SENSE_FAILED && srb->SRB_TargStat == STATUS_CHKCOND) {
    RecordUntranslated(0, 0, 0);
    m_dwResidual = 0;
    return kSenseUntranslated;
  }
  if (srb->SRB_HaStat != HASTAT_OK && srb->SRB_HaStat != HASTAT_DO_DU) return kScsiFailed;
  if (srb->SRB_TargStat == STATUS_GOOD) return 0;
  if (srb->SRB_TargStat == STATUS_CHKCOND) return ScsiSenseToStatus(srb->SenseArea);
  return kScsiFailed;
}

DWORD CSCSICommand::ScsiSenseToStatus(const BYTE* sense) {
  const BYTE key = sense[2] & 0x0F, code = sense[12], qualifier = sense[13];
  DWORD result = Lookup(key, code, qualifier) == 0 ? LookupStatus() : kSenseUntranslated;
  // The first row of every table answers code and qualifier 0 as success,
  // whatever the key; a medium or hardware error or an aborted command
  // without a code still failed.
  if (result == 0 && code == 0 && qualifier == 0 && fails_without_code(key)) {
    RecordUntranslated(key, code, qualifier);
    result = kSenseUntranslated;
  }
  DWORD residual = 0;
  CByteOrder::FromBigEndian(sense + 3, sizeof residual, &residual, 4);
  m_dwResidual = residual;
  return result;
}

bool CSCSICommand::IsPostedRequest() const {
  const SRB_ExecSCSICmd* copy = g_posted.pSrb;
  if (!copy || g_posted.owner != this) return false;
  const BYTE kind = SRB_DIR_IN | SRB_DIR_OUT | SRB_ENABLE_RESIDUAL_COUNT;
  return copy->SRB_HaId == m_pSrb->SRB_HaId && copy->SRB_Target == m_pSrb->SRB_Target &&
         copy->SRB_Lun == m_pSrb->SRB_Lun && (copy->SRB_Flags & kind) == (m_pSrb->SRB_Flags & kind) &&
         g_posted.length == m_pSrb->SRB_BufLen && copy->SRB_CDBLen == m_pSrb->SRB_CDBLen &&
         std::memcmp(copy->CDBByte, m_pSrb->CDBByte, m_pSrb->SRB_CDBLen) == 0;
}

void CSCSICommand::AbandonPosted() {
  if (g_posted.owner == this) CancelPosted();
}

DWORD CSCSICommand::ScsiExecPosted() {
  ASPI_BINDING& aspi = m_Aspi;
  int state = g_posted.state.load(std::memory_order_acquire);
  // A posted request that is not this one (another command, another length,
  // another object) was left behind by its caller: it is ended, and this
  // request is posted in its place, so no completion ever answers a request
  // it does not belong to.
  if (state != 0 && !IsPostedRequest()) {
    CancelPosted();
    state = 0;
  }
  if (aspi.bWin32s && state != 0 && g_posted.pSrb) {
    state = aspi.pSend16 ? static_cast<int>(aspi.pSend16(g_posted.pSrb, ASPI16_POLL)) : 0;
    if (state != 1 && state != 2) {  // the bridge lost the request
      CancelPosted();
      return kScsiFailed;
    }
  }
  switch (state) {
    case 0: {
      auto* copy = static_cast<SRB_ExecSCSICmd*>(alloc_locked(sizeof(SRB_ExecSCSICmd), &g_posted.hSrb));
      if (!copy) return status::kNoMemory;
      std::memcpy(copy, m_pSrb, sizeof *copy);
      g_posted.pSrb = copy;
      copy->SRB_PostProc = reinterpret_cast<void*>(&posted_completion);
      if (copy->SRB_BufLen) {
        g_posted.pData = static_cast<BYTE*>(alloc_locked(copy->SRB_BufLen, &g_posted.hData));
        if (!g_posted.pData) {
          release_posted_copies();
          return status::kNoMemory;
        }
        if ((copy->SRB_Flags & SRB_DIR_OUT) && m_pSrb->SRB_BufPointer)
          std::memcpy(g_posted.pData, m_pSrb->SRB_BufPointer, copy->SRB_BufLen);
        copy->SRB_BufPointer = g_posted.pData;
      }
      g_posted.owner = this;
      g_posted.aspi = aspi;
      g_posted.length = copy->SRB_BufLen;
      if (!g_posted.done) g_posted.done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      if (g_posted.done) ResetEvent(g_posted.done);
      g_posted.since = GetTickCount();
      // The state is set before the send: the completion may come before the
      // send returns, and must not be overwritten.
      g_posted.state.store(1, std::memory_order_release);
      DWORD sent = aspi.bWin32s ? (aspi.pSend16 ? aspi.pSend16(copy, ASPI16_EXEC_POST) : SS_FAILED_INIT)
                                : (aspi.pSend ? aspi.pSend(copy) : SS_FAILED_INIT);
      if (sent == SS_PENDING) {
        m_pSrb->SRB_BufLen = 0;
        return status::kPending;
      }
      if (sent == SS_COMP) return DeliverPosted();  // complete at once: delivered as any completion
      release_posted_copies();
      g_posted.state.store(0, std::memory_order_release);
      return kScsiFailed;
    }
    case 1: {
      const DWORD pending = GetTickCount() - g_posted.since;
      // Bounded by the setting "device_wait_ms" when it is set (a program that
      // cannot wait for ever for the operator): the command is ended.
      const DWORD limit = DeviceWaitMs();
      if (limit != 0 && pending >= limit) {
        report_unanswered(g_posted.pSrb, pending);
        CancelPosted();
        m_nWaitMode = 0;
        return kScsiFailed;
      }
      // A poll of a command still running waits for its completion, up to
      // the poll wait, before it answers "not yet": the callers repeat the
      // call at once, and a device that holds the command (a feeder waiting
      // for its operator) would otherwise keep the caller spinning. The
      // completion sets the event, so a command that ends during the wait is
      // delivered by this same poll. The 16-bit bridge runs its own
      // completion, which sets no event, so a wait there always lasts the
      // poll wait: its polls wait only once the command has run for a while.
      if (g_posted.done && (!aspi.bWin32s || pending >= kBridgeQuickPostedMs)) {
        DWORD wait = w32::SettingMs("scsi_poll_wait_ms", 500);
        if (limit != 0) wait = std::min(wait, limit - pending);
        WaitForSingleObject(g_posted.done, wait);
        if (g_posted.state.load(std::memory_order_acquire) == 2) return DeliverPosted();
      }
      m_pSrb->SRB_BufLen = 0;
      return status::kPending;
    }
    case 2: return DeliverPosted();
    default: return 0;
  }
}

DWORD CSCSICommand::DeliverPosted() {
  SRB_ExecSCSICmd* copy = g_posted.pSrb;
  DWORD result = ScsiCheckStatus(copy);
  BYTE* caller_buffer = m_pSrb->SRB_BufPointer;
  void* caller_completion = m_pSrb->SRB_PostProc;
  const DWORD caller_length = m_pSrb->SRB_BufLen;
  std::memcpy(m_pSrb, copy, sizeof *m_pSrb);
  m_pSrb->SRB_BufPointer = caller_buffer;
  m_pSrb->SRB_PostProc = caller_completion;
  // The data length of the completed copy is its residual when that was asked
  // for: what arrived is the rest, never more than this call's own request
  // has room for (the same length: only the same request is delivered).
  DWORD arrived = g_posted.length;
  if (copy->SRB_Flags & SRB_ENABLE_RESIDUAL_COUNT) arrived -= std::min(copy->SRB_BufLen, arrived);
  arrived = std::min(arrived, caller_length);
  if (g_posted.pData && caller_buffer && (copy->SRB_Flags & SRB_DIR_IN) && arrived)
    std::memcpy(caller_buffer, g_posted.pData, arrived);
  const ASPI_BINDING aspi = g_posted.aspi;
  release_posted_copies();
  m_nWaitMode = 0;
  g_posted.state.store(0, std::memory_order_release);
  if (aspi.bWin32s && aspi.pClear16) aspi.pClear16();
  return result;
}

DWORD CSCSICommand::ScsiTestUnitReady() {
  BYTE cdb[6];
  cdb::TestUnitReady(m_bLun, cdb);
  return Run(SRB_DIR_OUT, cdb, 6, nullptr, 0, false);
}

DWORD CSCSICommand::ScsiInquiry(int evpd, int page, DWORD length, BYTE* buffer) {
  BYTE cdb[6];
  cdb::Inquiry(m_bLun, evpd, page, length, cdb);
  return Run(SRB_DIR_IN, cdb, 6, buffer, length, false);
}

DWORD CSCSICommand::ScsiRequestSense(DWORD length, BYTE* buffer) {
  BYTE cdb[6];
  cdb::RequestSense(m_bLun, length, cdb);
  DWORD r = Run(SRB_DIR_IN, cdb, 6, buffer, length, false);
  if (r != 0 || !buffer) return r;
  // The sense bytes received, translated as a CHECK CONDITION's would be;
  // bytes the device did not send read as 0.
  BYTE sense[SRB_SENSE_AREA] = {};
  std::memcpy(sense, buffer, std::min<std::size_t>(length, sizeof sense));
  return ScsiSenseToStatus(sense);
}

DWORD CSCSICommand::ScsiModeSelect(DWORD length, const BYTE* data) {
  BYTE cdb[6];
  cdb::ModeSelect(m_bLun, length, cdb);
  return Run(SRB_DIR_OUT, cdb, 6, data, length, false);
}

DWORD CSCSICommand::ScsiModeSense(int page, DWORD length, BYTE* buffer) {
  BYTE cdb[6];
  cdb::ModeSense(m_bLun, page, length, cdb);
  return Run(SRB_DIR_IN, cdb, 6, buffer, length, false);
}

DWORD CSCSICommand::ScsiReserveUnit() {
  BYTE cdb[6];
  cdb::ReserveUnit(m_bLun, cdb);
  return Run(SRB_DIR_OUT, cdb, 6, nullptr, 0, false);
}

DWORD CSCSICommand::ScsiReleaseUnit() {
  BYTE cdb[6];
  cdb::ReleaseUnit(m_bLun, cdb);
  return Run(SRB_DIR_OUT, cdb, 6, nullptr, 0, false);
}

DWORD CSCSICommand::ScsiScan(DWORD length, const BYTE* data) {
  BYTE cdb[6];
  cdb::Scan(m_bLun, length, cdb);
  return Run(SRB_DIR_OUT, cdb, 6, data, length, false);
}

DWORD CSCSICommand::ScsiReceiveDiagnostic(DWORD length, BYTE* buffer) {
  BYTE cdb[6];
  cdb::ReceiveDiagnostic(m_bLun, length, cdb);
  return Run(SRB_DIR_IN, cdb, 6, buffer, length, false);
}

DWORD CSCSICommand::ScsiSendDiagnostic(DWORD length, const BYTE* data) {
  BYTE cdb[6];
  cdb::SendDiagnostic(m_bLun, length, cdb);
  return Run(SRB_DIR_OUT, cdb, 6, data, length, false);
}

DWORD CSCSICommand::ScsiSetWindow(DWORD length, const BYTE* data) {
  BYTE cdb[10];
  cdb::SetWindow(m_bLun, length, cdb);
  return Run(SRB_DIR_OUT, cdb, 10, data, length, false);
}

DWORD CSCSICommand::ScsiGetWindow(int window_id, DWORD length, BYTE* buffer) {
  BYTE cdb[10];
  cdb::GetWindow(m_bLun, window_id, length, cdb);
  return Run(SRB_DIR_IN, cdb, 10, buffer, length, false);
}

DWORD CSCSICommand::ScsiRead(int type, int qualifier, DWORD length, BYTE* buffer, DWORD* bytes_read) {
  m_dwResidual = 0;
  if (bytes_read) *bytes_read = 0;
  BYTE cdb[10];
  cdb::Read(m_bLun, type, qualifier, length, cdb);
  // The residual is asked for, so a short transfer with GOOD status reports
  // what arrived, never the whole block.
  DWORD r = Run(SRB_DIR_IN | SRB_ENABLE_RESIDUAL_COUNT, cdb, 10, buffer, length, true);
  if (!bytes_read || !m_pSrb) return r;
  if (r == 0) {
    // The data length now holds the residual.
    *bytes_read = length - std::min(m_pSrb->SRB_BufLen, length);
  } else if (r == status::kEndOfPage || r == status::kEndOfData) {
    // The device ended early: what was asked for less the residual, and
    // nothing when the residual claims more than was asked for.
    const DWORD claimed = m_dwResidual <= length ? length - m_dwResidual : 0;
    // Never more than the adapter received. A device that says it sent
    // more than arrived ended its page with data that never came: the page
    // is not whole and cannot be made whole, whatever feeds it, so the
    // READ fails (0x240C) and nothing of it is counted. Taken as a short
    // transfer, a feeder read on past the device's end of the page into
    // the next sheet.
    const DWORD arrived = length - std::min(m_pSrb->SRB_BufLen, length);
    if (arrived < claimed) return status::kPageNotRead;
    *bytes_read = claimed;
  }
  return r;
}

DWORD CSCSICommand::ScsiSend(int type, int qualifier, DWORD length, const BYTE* data) {
  BYTE cdb[10];
  cdb::Send(m_bLun, type, qualifier, length, cdb);
  return Run(SRB_DIR_OUT, cdb, 10, data, length, false);
}

DWORD CSCSICommand::ScsiObjectPosition(int position_type, DWORD count) {
  BYTE cdb[10];
  cdb::ObjectPosition(m_bLun, position_type, count, cdb);
  return Run(SRB_DIR_OUT, cdb, 10, nullptr, 0, true);
}

DWORD CSCSICommand::ScsiGetDataBufferStatus(DWORD length, BYTE* buffer) {
  BYTE cdb[10];
  cdb::GetDataBufferStatus(m_bLun, length, cdb);
  return Run(SRB_DIR_IN, cdb, 10, buffer, length, false);
}
