// An ASPI of the tests' own, in the test process: it records every request
// block it is sent and answers each command as the test scripted it.
#pragma once

#include "scsi_command.h"

#include <win32.h>

#include <deque>
#include <functional>
#include <vector>

struct FakeAnswer {
  enum class Completion { at_once, later, never, complete_inside_send, report_complete };
  Completion completion = Completion::at_once;
  BYTE request_status = SS_COMP;
  BYTE host_status = HASTAT_OK;
  BYTE target_status = STATUS_GOOD;
  std::vector<BYTE> data;   // data in (copied into the buffer, at most its length)
  std::vector<BYTE> sense;  // into the sense area (at most 16 bytes)
  DWORD residual = 0;       // reported in the data length when the request asks for it
  DWORD send_result = SS_PENDING;  // what SendASPI32Command answers (posted requests)
};

struct FakeRequest {
  BYTE flags = 0;
  BYTE adapter = 0, target = 0, lun = 0;
  DWORD length = 0;
  BYTE sense_length = 0;
  std::vector<BYTE> cdb;
  std::vector<BYTE> data_out;
  SRB_ExecSCSICmd* srb = nullptr;
  int code16 = 0;  // the bridge's code, under Win32s
};

class FakeAspi {
 public:
  FakeAspi();
  ~FakeAspi();

  std::deque<FakeAnswer> script;  // one answer per execute request; GOOD when empty
  std::vector<FakeRequest> requests;
  std::vector<void*> aborted;
  std::vector<SRB_ExecSCSICmd*> waiting;  // accepted and not yet completed ("later")
  int clear_calls = 0;

  ASPI_BINDING Binding(bool win32s = false) const;
  // Completes the oldest waiting request as the script said.
  void CompleteNext();

  static FakeAspi* current;

 private:
  friend DWORD FakeSend(void* srb);
  friend DWORD FakeSend16(void* srb, int code);
  friend DWORD FakeClear16();
  void finish(SRB_ExecSCSICmd* srb, const FakeAnswer& a);
  std::vector<std::pair<SRB_ExecSCSICmd*, FakeAnswer>> pending_;
  SRB_ExecSCSICmd* posted16_ = nullptr;
};

// Sense data of a CHECK CONDITION, fixed format.
std::vector<BYTE> SenseBytes(BYTE key, BYTE asc, BYTE ascq, DWORD info = 0);
