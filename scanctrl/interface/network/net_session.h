// The command session with one network device: the remote shell over the
// two connections of CRshConnection (user from "netset.ini", command
// "scan"), command blocks with their out-data, in-data and a status byte,
// CHECK CONDITION through REQUEST SENSE and the network sense table, the last
// sense, and the wait mode in which a long command is sent once and then
// polled call by call.
#pragma once

#include "rsh_connection.h"

#include <mfc/afx.h>
#include <scn_records.h>
#include <sense_table.h>
#include <win32/types.h>

#include <cstdint>

struct NET_COMMAND {
  DWORD cdb_length;   // 6 or 10
  BYTE cdb[16];
  DWORD direction;    // 0 none, 1 in (device to module), 2 out
  DWORD data_length;  // after an in-command: the bytes received
  BYTE* data;
};

// The network device classes' sense table (34 rows, ascending keys).
constexpr int kNetSenseRowCount = 34;
extern const SENSE_TABLE_ROW kNetSenseRows[kNetSenseRowCount];
constexpr DWORD kNetSenseNotInTable = 0x2808;

class CNetSession : public CObject {
 public:
  CNetSession(const char* address, DWORD sense_rows, const SENSE_TABLE_ROW* table);
  ~CNetSession() override;
  CNetSession(const CNetSession&) = delete;
  CNetSession& operator=(const CNetSession&) = delete;

  DWORD StartRsh();
  void EndRsh();
  // Copies the last sense (8 bytes) and clears it; 0.
  DWORD GetSenseData(SCN_IFC_LASTSENSE* out);
  DWORD Execute(NET_COMMAND* command);
  // Answers 0x8FF2 while the waited command runs on; the caller repeats.
  DWORD ExecuteWaitMode(NET_COMMAND* command);
  DWORD CheckStatus(DWORD status_byte);
  void SetWaitMode(int on) { m_nWaitModeFlag = on ? 1 : 0; }
  int WaitModeFlag() const { return m_nWaitModeFlag; }
  int IsOpen() const { return m_bOpen; }
  int WaitState() const { return m_nWaitState; }
  CRshConnection* Connection() { return m_pConnection; }

  DWORD TestUnitReady();
  DWORD RequestSense(BYTE length, BYTE* buffer);
  DWORD Inquiry(BYTE evpd, BYTE page, BYTE length, BYTE* buffer);
  DWORD ModeSelect(BYTE length, const BYTE* data);
  DWORD ModeSense(BYTE page, BYTE length, BYTE* buffer);
  DWORD ReserveUnit();
  DWORD ReleaseUnit();
  DWORD Scan(BYTE length, const BYTE* data);
  DWORD ReceiveDiagnosticResults(std::uint16_t length, BYTE* buffer);
  DWORD SendDiagnostic(std::uint16_t length, const BYTE* data);
  DWORD SetWindow(DWORD length, const BYTE* data);
  DWORD GetWindow(BYTE window_id, DWORD length, BYTE* buffer);
  DWORD Read(BYTE type, std::uint16_t qualifier, DWORD length, BYTE* buffer, DWORD* received);
  DWORD Send(BYTE type, std::uint16_t qualifier, DWORD length, const BYTE* data);
  DWORD ObjectPosition(BYTE position_type, DWORD count);
  DWORD GetDataStatus(std::uint16_t length, BYTE* buffer);

 private:
  DWORD SendCommand(const NET_COMMAND* command);
  DWORD ReceiveAnswer(NET_COMMAND* command, DWORD in_length);
  DWORD Run(const char* name, NET_COMMAND* command, bool waitable);
  char m_szAddress[128] = {};
  CRshConnection* m_pConnection = nullptr;
  CSenseTable* m_pSenseTable = nullptr;
  int m_nWaitState = 0;
  int m_bOpen = 0;
  SCN_IFC_LASTSENSE m_LastSense{};
  int m_nPollCount = 0;
  int m_nWaitModeFlag = 0;
  DWORD m_dwWaitLength = 0;  // the waited in-command's requested length
  bool m_bInSense = false;
  bool m_bSenseArrived = false;
};
