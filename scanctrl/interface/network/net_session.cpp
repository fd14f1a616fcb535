/*
 * Runs SCSI-style commands on a network device through a remote shell session. A command method
 * builds its CDB and hands it to Run, which picks the blocking path (Execute) or the polled one
 * (ExecuteWaitMode); both send through SendCommand, read through ReceiveAnswer and judge the
 * trailing status byte in CheckStatus. CheckStatus may itself issue REQUEST SENSE along the same
 * path and turns the sense into the returned code. ReserveUnit opens the session and must come
 * before other commands, and ReleaseUnit closes it. m_bOpen, the wait state and the last sense are
 * shared by all these steps.
 */
#include "net_session.h"

#include "net_config.h"
#include "net_log.h"
#include "net_ping.h"
#include "snmp.h"

#include <cdb.h>
#include <win32/memory.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Several of these values also come up from CRshConnection, which has its own constants for them:
// 0x2820 for a failure and 0x2823 for a lost device. Keep the two sets equal.
constexpr DWORD kNoMemory = 0x1020;
constexpr DWORD kFailure = 0x2820;
constexpr DWORD kReserved = 0x2821;
constexpr DWORD kUnreachable = 0x2823;
constexpr DWORD kUnexpected = 0x2827;
constexpr DWORD kBusy = 0x2829;
constexpr DWORD kPending = 0x8FF2;
constexpr DWORD kPowerOn = 0x8029;

constexpr DWORD kIn = 1, kOut = 2;

// The CDB starts zeroed and cdb_length stays 0 until the caller stores what the cdb builder
// returns.
NET_COMMAND Command(DWORD direction, DWORD length, BYTE* data) {
  NET_COMMAND c{};
  c.direction = direction;
  c.data_length = length;
  c.data = data;
  return c;
}

}  // namespace

// Some of the second values are matched by number in this file: 0x8029 in StartRsh, 0x8043 in
// ReserveUnit, 0x8002 and 0x8005 in Read. A change to one of those rows must be made there too.
const SENSE_TABLE_ROW kNetSenseRows[kNetSenseRowCount] = {
    {0x0000, 0x0000}, {0x0002, 0x8002}, {0x0005, 0x8005}, {0x0400, 0x8040}, {0x0401, 0x8041},
    {0x0403, 0x8043}, {0x1A00, 0x81A0}, {0x2000, 0x8200}, {0x2400, 0x8224}, {0x2500, 0x8250},
    {0x2600, 0x8260}, {0x2900, 0x8029}, {0x2C00, 0x82C0}, {0x3A00, 0x83A0}, {0x3B09, 0x83B9},
    {0x3D00, 0x83D0}, {0x4300, 0x8430}, {0x4500, 0x8450}, {0x4800, 0x8480}, {0x4900, 0x8490},
    {0x4A00, 0x84A0}, {0x4B00, 0x84B0}, {0x6000, 0x8600}, {0x6200, 0x8620}, {0x6300, 0x8630},
    {0x8200, 0x8820}, {0x8400, 0x8840}, {0x8600, 0x8860}, {0x8900, 0x8890}, {0x8901, 0x8891},
    {0x8902, 0x8892}, {0x8903, 0x8893}, {0x8904, 0x8894}, {0x8B00, 0x88B0},
};

// A constructor has no status to return, so a failed allocation leaves a null pointer, which
// StartRsh reports as 0x1020. The address is cut to 127 characters.
CNetSession::CNetSession(const char* address, DWORD sense_rows, const SENSE_TABLE_ROW* table) {
  std::snprintf(m_szAddress, sizeof m_szAddress, "%s", address ? address : "");
  m_pConnection = new (std::nothrow) CRshConnection;
  m_pSenseTable = new (std::nothrow) CSenseTable(kNetSenseNotInTable);
  if (m_pSenseTable) m_pSenseTable->SetTable(table, static_cast<int>(sense_rows));
}

CNetSession::~CNetSession() {
  delete m_pConnection;
  delete m_pSenseTable;
}

DWORD CNetSession::GetSenseData(SCN_IFC_LASTSENSE* out) {
  if (out) *out = m_LastSense;
  m_LastSense = {};
  return 0;
}

// May be called repeatedly, as closed sockets are skipped. It also drops a waited command and the
// wait mode, but keeps m_LastSense, so GetSenseData can still explain why the session ended. It
// can block while Close waits for the device.
void CNetSession::EndRsh() {
  if (m_pConnection) m_pConnection->Close();
  m_nWaitModeFlag = 0;
  m_nWaitState = 0;
  m_bOpen = 0;
  NetLogCommandBanner("Rsh End");
}

// Connects, logs in, then demands the power-on sense 0x8029 as proof of a fresh session. With any
// other sense the function ends in a nonzero status and closes what was opened.
DWORD CNetSession::StartRsh() {
  if (!m_pConnection || !m_pSenseTable) return kNoMemory;
  DWORD status = m_pConnection->Connect(m_szAddress);
  if (status == 0) {
    char user[31] = {};
    NetSetGetString("RSH", "RshUser", "Network", user, sizeof user);  // at most 30 characters
    const std::size_t n = std::strlen(user);
    // The block is user, NUL, user, NUL, "scan", NUL. For the user "Network" n is 7, the second
    // copy starts at 8, "scan" at 16, and the length is 2 x 7 + 7 = 21. The longest user, 30
    // characters, fills all 67 bytes.
    char block[67] = {};
    std::memcpy(block, user, n);
    std::memcpy(block + n + 1, user, n);
    std::memcpy(block + 2 * n + 2, "scan", 4);
    const DWORD length = static_cast<DWORD>(2 * n + 7);
    NetLogCommandBanner("RshCommand");
    // The login block goes out without a count on the back connection, and its one-byte reply is
    // read by size (completion 0) for the same reason.
    status = m_pConnection->SendBlock(length, block, 0);
    if (status == 0) status = m_pConnection->WaitData(1, 1);
    BYTE reply = 0;
    DWORD got = 0;
    if (status == 0) status = m_pConnection->Receive(1, &reply, &got, 0);
    if (status == 0) {
      // Reply 0 must set m_bOpen here, because the REQUEST SENSE sent below passes through
      // Execute, which refuses to work on a closed session.
      switch (static_cast<signed char>(reply)) {
        case 0: m_bOpen = 1; break;
        case 1: status = 0x280D; break;
        case 2: status = 0x2821; break;
        case 3: status = 0x2822; break;
        default: status = kFailure; break;
      }
    }
  }
  if (status == 0) {
    m_LastSense = {};
    // Passing 2 acts as if the device had just reported CHECK CONDITION, which makes CheckStatus
    // fetch and translate the sense.
    const DWORD sense = CheckStatus(2);
    if (sense != kPowerOn) {
      if (!NetPing(m_szAddress)) {
        status = kUnreachable;
      } else {
        CSnmpBrowser browser;
        const int energy = browser.GetEnergyStatus(m_szAddress, 1);
        // Neither 0 nor -1 can serve as an error code here, so both become 0x2827; other values
        // are returned as the status.
        status = (energy == 0 || energy == -1) ? kUnexpected : static_cast<DWORD>(energy);
      }
    }
    // Clears the power-on sense, so that GetSenseData does not report it as the error of a later
    // command.
    m_LastSense = {};
  }
  if (status != 0) EndRsh();
  else NetLogCommandBanner("Rsh Start");
  return status;
}

// For an out-command the CDB and its data travel as one block, so that the count announced on the
// back connection covers both: a 6-byte CDB with 8 data bytes is sent as 14 bytes and announced as
// "14". Other commands send the CDB alone.
DWORD CNetSession::SendCommand(const NET_COMMAND* c) {
  if (c->direction != kOut) return m_pConnection->SendBlock(c->cdb_length, c->cdb, 1);
  const DWORD total = c->cdb_length + c->data_length;
  const HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, total);
  if (!h) return kNoMemory;
  auto* p = static_cast<BYTE*>(GlobalLock(h));
  std::memcpy(p, c->cdb, c->cdb_length);
  if (c->data_length && c->data) std::memcpy(p + c->cdb_length, c->data, c->data_length);
  const DWORD rc = m_pConnection->SendBlock(total, p, 1);
  GlobalUnlock(h);
  GlobalFree(h);
  return rc;
}

// The device puts its status byte after the data, so one byte more than in_length is requested.
// For 14 bytes of sense up to 15 arrive: data_length becomes 14 and buffer[14] is the status. A
// shorter answer is accepted, with its last byte taken as the status.
DWORD CNetSession::ReceiveAnswer(NET_COMMAND* c, DWORD in_length) {
  const DWORD expected = 1 + (c->direction == kIn ? in_length : 0);
  HGLOBAL h = 0;
  BYTE one = 0;
  BYTE* buffer = &one;
  if (c->direction == kIn) {
    h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, expected);
    if (!h) return kNoMemory;
    buffer = static_cast<BYTE*>(GlobalLock(h));
  }
  DWORD got = 0;
  DWORD rc = m_pConnection->Receive(expected, buffer, &got, 1);
  // Noted before an empty answer changes rc: a receive error ends the session, while an empty
  // answer just returns 0x2820.
  const bool failed = rc != 0;
  BYTE status_byte = 0;
  if (rc == 0 && got == 0) rc = kFailure;
  if (rc == 0) {
    if (c->direction == kIn) {
      c->data_length = got - 1;
      if (c->data && got > 1) std::memcpy(c->data, buffer, got - 1);
      status_byte = buffer[got - 1];
    } else {
      status_byte = buffer[0];
    }
  } else if (c->direction == kIn) {
    c->data_length = 0;
  }
  if (h) {
    GlobalUnlock(h);
    GlobalFree(h);
  }
  if (failed) EndRsh();
  if (rc != 0) return rc;
  return CheckStatus(status_byte);
}

// Sends, waits and reads in one call. On entry data_length is the requested size, on return of an
// in-command the received size.
DWORD CNetSession::Execute(NET_COMMAND* c) {
  if (!c) return kFailure;
  if (!m_bOpen) {
    // No session: nothing is sent and nothing arrives.
    if (c->direction == kIn) c->data_length = 0;
    return kUnreachable;
  }
  DWORD rc = SendCommand(c);
  // Out of memory means nothing was sent, so the session can go on. After other errors the two
  // sides may disagree on what is in transit, and the session is ended.
  if (rc == kNoMemory) return rc;
  if (rc == 0) rc = m_pConnection->WaitData(1, 1);
  if (rc != 0) {
    EndRsh();
    if (c->direction == kIn) c->data_length = 0;
    return rc;
  }
  return ReceiveAnswer(c, c->data_length);
}

// Carries one command through three states over repeated calls: 0 sends it, 1 polls for the
// answer, 2 reads it. Repeated calls do not send again, so the caller must pass the same command
// until the result is no longer 0x8FF2.
DWORD CNetSession::ExecuteWaitMode(NET_COMMAND* c) {
  if (!c) return kFailure;
  if (!m_bOpen) {
    if (c->direction == kIn) c->data_length = 0;
    m_nWaitModeFlag = 0;
    return kUnreachable;
  }
  if (m_nWaitState == 0) {
    const DWORD rc = SendCommand(c);
    if (rc != 0) {
      m_nWaitModeFlag = 0;
      if (rc != kNoMemory) EndRsh();
      return rc;
    }
    m_nWaitState = 1;
    // The requested length is kept from the first call and used for the final read, so the buffer
    // given in later calls must be at least that large.
    m_dwWaitLength = c->data_length;
    c->data_length = 0;
    m_nPollCount = 0;
    return kPending;
  }
  if (m_nWaitState == 1) {
    int ping = 0;
    // The tenth poll in a row also pings, so a vanished device is noticed without the cost of an
    // echo on each call.
    if (++m_nPollCount >= 10) {
      m_nPollCount = 0;
      ping = 1;
    }
    const DWORD rc = m_pConnection->WaitData(0, ping);
    // 0x2810 is the connection's timeout code; here it just means that the answer is not there
    // yet.
    if (rc == 0x2810) {
      c->data_length = 0;
      return kPending;
    }
    if (rc != 0) {
      EndRsh();
      return rc;
    }
    // Runs on into the next block, so the answer is read in the same call that found it.
    m_nWaitState = 2;
  }
  if (m_nWaitState == 2) {
    const DWORD rc = ReceiveAnswer(c, m_dwWaitLength);
    m_nWaitState = 0;
    // Wait mode covers one command; SetWaitMode must be called again for the next.
    m_nWaitModeFlag = 0;
    return rc;
  }
  return kFailure;
}

// Looks at the low byte alone. 0x00 is success, 0x02 fetches the sense and keeps the session if
// that works, and other values end the session.
DWORD CNetSession::CheckStatus(DWORD status_byte) {
  DWORD rc;
  switch (status_byte & 0xFF) {
    case 0x00:
      return 0;
    case 0x02: {
      if (m_bInSense) {
        // CHECK CONDITION on REQUEST SENSE itself: no recursion.
        EndRsh();
        return kUnexpected;
      }
      // 14 bytes reach just far enough: the qualifier is at offset 13.
      BYTE sense[14] = {};
      m_bInSense = true;
      rc = RequestSense(sizeof sense, sense);
      m_bInSense = false;
      m_LastSense = {};
      // rc now holds the translated sense and cannot tell whether the bytes arrived, hence the
      // separate flag. Without them the last sense stays all zero.
      if (m_bSenseArrived) {
        m_LastSense.ErrorCode = sense[0];
        m_LastSense.SenseKey = sense[2];
        m_LastSense.SenseCode = sense[12];
        m_LastSense.SenseQualifier = sense[13];
      }
      return rc;
    }
    case 0x18:
      rc = kReserved;
      break;
    default:
      rc = kUnexpected;
      break;
  }
  EndRsh();
  return rc;
}

// Commands that are not waitable take the blocking path even with wait mode on. REQUEST SENSE
// depends on this when a waited command fails.
DWORD CNetSession::Run(const char* name, NET_COMMAND* c, bool waitable) {
  // The wait-mode line follows the banner, when the banner was written.
  if (NetLogCommandBanner(name) > 0 && waitable && m_nWaitState == 1)
    NetLogPrintf("NetworkCtlLog", "TwainSend", "Scan Wait Mode");
  return (waitable && m_nWaitModeFlag == 1) ? ExecuteWaitMode(c) : Execute(c);
}

DWORD CNetSession::TestUnitReady() {
  NET_COMMAND c = Command(0, 0, nullptr);
  c.cdb_length = static_cast<DWORD>(cdb::TestUnitReady(0, c.cdb));
  return Run("TestUnitReady", &c, false);
}

DWORD CNetSession::RequestSense(BYTE length, BYTE* buffer) {
  NET_COMMAND c = Command(kIn, length, buffer);
  c.cdb_length = static_cast<DWORD>(cdb::RequestSense(0, length, c.cdb));
  m_bSenseArrived = false;
  DWORD rc = Run("RequestSense", &c, false);
  // Must be taken before rc is replaced by the table's code, which may be nonzero for a sense that
  // arrived well.
  m_bSenseArrived = rc == 0;
  if (rc == 0 && buffer && length >= 14 && m_pSenseTable) {
    rc = m_pSenseTable->Lookup(buffer[2], buffer[12], buffer[13]) == 0 ? m_pSenseTable->LookupStatus()
                                                                       : m_pSenseTable->NotFoundCode();
  }
  return rc;
}

DWORD CNetSession::Inquiry(BYTE evpd, BYTE page, BYTE length, BYTE* buffer) {
  NET_COMMAND c = Command(kIn, length, buffer);
  c.cdb_length = static_cast<DWORD>(cdb::Inquiry(0, evpd, page, length, c.cdb));
  return Run("Inquiry", &c, false);
}

DWORD CNetSession::ModeSelect(BYTE length, const BYTE* data) {
  NET_COMMAND c = Command(kOut, length, const_cast<BYTE*>(data));
  c.cdb_length = static_cast<DWORD>(cdb::ModeSelect(0, length, c.cdb));
  return Run("ModeSelect", &c, false);
}

DWORD CNetSession::ModeSense(BYTE page, BYTE length, BYTE* buffer) {
  NET_COMMAND c = Command(kIn, length, buffer);
  c.cdb_length = static_cast<DWORD>(cdb::ModeSense(0, page, length, c.cdb));
  return Run("ModeSense", &c, false);
}

// Opens the session first. A unit held elsewhere (0x8043) closes it again and is reported as
// 0x2829.
DWORD CNetSession::ReserveUnit() {
  const DWORD started = StartRsh();
  if (started != 0) return started;
  NET_COMMAND c = Command(0, 0, nullptr);
  c.cdb_length = static_cast<DWORD>(cdb::ReserveUnit(0, c.cdb));
  const DWORD rc = Run("ReserveUnit", &c, false);
  if (rc == 0x8043) {
    EndRsh();
    return kBusy;
  }
  return rc;
}

// Ends the session whatever the device answers, and returns 0 even when the command failed or no
// session was open.
DWORD CNetSession::ReleaseUnit() {
  NET_COMMAND c = Command(0, 0, nullptr);
  c.cdb_length = static_cast<DWORD>(cdb::ReleaseUnit(0, c.cdb));
  if (m_bOpen) Run("ReleaseUnit", &c, false);
  else NetLogCommandBanner("ReleaseUnit");
  EndRsh();
  return 0;
}

DWORD CNetSession::Scan(BYTE length, const BYTE* data) {
  NET_COMMAND c = Command(kOut, length, const_cast<BYTE*>(data));
  c.cdb_length = static_cast<DWORD>(cdb::Scan(0, length, c.cdb));
  return Run("Scan", &c, true);
}

DWORD CNetSession::ReceiveDiagnosticResults(std::uint16_t length, BYTE* buffer) {
  NET_COMMAND c = Command(kIn, length, buffer);
  c.cdb_length = static_cast<DWORD>(cdb::ReceiveDiagnostic(0, length, c.cdb));
  return Run("ReceiveDiagnosticResults", &c, false);
}

DWORD CNetSession::SendDiagnostic(std::uint16_t length, const BYTE* data) {
  NET_COMMAND c = Command(kOut, length, const_cast<BYTE*>(data));
  c.cdb_length = static_cast<DWORD>(cdb::SendDiagnostic(0, length, c.cdb));
  return Run("SendDiagnostic", &c, false);
}

DWORD CNetSession::SetWindow(DWORD length, const BYTE* data) {
  // The transfer length of this CDB is three bytes wide, so the data phase is held to the same 24
  // bits: 0x1000010 becomes 0x10.
  NET_COMMAND c = Command(kOut, length & 0xFFFFFF, const_cast<BYTE*>(data));
  c.cdb_length = static_cast<DWORD>(cdb::SetWindow(0, length, c.cdb));
  return Run("SetWindow", &c, false);
}

DWORD CNetSession::GetWindow(BYTE window_id, DWORD length, BYTE* buffer) {
  NET_COMMAND c = Command(kIn, length & 0xFFFFFF, buffer);
  c.cdb_length = static_cast<DWORD>(cdb::GetWindow(0, window_id, length, c.cdb));
  return Run("GetWindow", &c, false);
}

DWORD CNetSession::Read(BYTE type, std::uint16_t qualifier, DWORD length, BYTE* buffer, DWORD* received) {
  if (received) *received = 0;
  NET_COMMAND c = Command(kIn, length & 0xFFFFFF, buffer);
  c.cdb_length = static_cast<DWORD>(cdb::Read(0, type, qualifier, length, c.cdb));
  const DWORD rc = Run("Read", &c, type == 0x00 || type == 0x81);
  // The codes 0x8002 and 0x8005 can come with valid data, so the count is passed on for them as
  // well. The nested REQUEST SENSE uses its own NET_COMMAND and leaves this length intact.
  if (received && (rc == 0 || rc == 0x8002 || rc == 0x8005)) *received = c.data_length;
  return rc;
}

DWORD CNetSession::Send(BYTE type, std::uint16_t qualifier, DWORD length, const BYTE* data) {
  NET_COMMAND c = Command(kOut, length & 0xFFFFFF, const_cast<BYTE*>(data));
  c.cdb_length = static_cast<DWORD>(cdb::Send(0, type, qualifier, length, c.cdb));
  return Run("Send", &c, false);
}

DWORD CNetSession::ObjectPosition(BYTE position_type, DWORD count) {
  NET_COMMAND c = Command(0, 0, nullptr);
  c.cdb_length = static_cast<DWORD>(cdb::ObjectPosition(0, position_type, count, c.cdb));
  return Run("ObjectPosition", &c, true);
}

// If 12 bytes are requested and 8 arrive with status 0, the result is 0x2820, and the session
// stays open.
DWORD CNetSession::GetDataStatus(std::uint16_t length, BYTE* buffer) {
  NET_COMMAND c = Command(kIn, length, buffer);
  c.cdb_length = static_cast<DWORD>(cdb::GetDataBufferStatus(0, length, c.cdb));
  const DWORD rc = Run("GetDataStatus", &c, false);
  // An answer without all its fields announces nothing: a device error, not
  // an empty page.
  if (rc == 0 && c.data_length < length) return kFailure;
  return rc;
}
