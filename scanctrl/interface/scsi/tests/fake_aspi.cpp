#include "fake_aspi.h"

#include <algorithm>
#include <atomic>
#include <cstring>

FakeAspi* FakeAspi::current = nullptr;

FakeAspi::FakeAspi() { current = this; }
FakeAspi::~FakeAspi() { current = nullptr; }

std::vector<BYTE> SenseBytes(BYTE key, BYTE asc, BYTE ascq, DWORD info) {
  std::vector<BYTE> s(18, 0);
  s[0] = 0xF0;
  s[2] = key;
  s[3] = static_cast<BYTE>(info >> 24);
  s[4] = static_cast<BYTE>(info >> 16);
  s[5] = static_cast<BYTE>(info >> 8);
  s[6] = static_cast<BYTE>(info);
  s[7] = 10;
  s[12] = asc;
  s[13] = ascq;
  return s;
}

void FakeAspi::finish(SRB_ExecSCSICmd* srb, const FakeAnswer& a) {
  srb->SRB_HaStat = a.host_status;
  srb->SRB_TargStat = a.target_status;
  const std::size_t data = std::min<std::size_t>(a.data.size(), srb->SRB_BufLen);
  if (srb->SRB_BufPointer && (srb->SRB_Flags & SRB_DIR_IN) && data)
    std::memcpy(srb->SRB_BufPointer, a.data.data(), data);
  if (srb->SRB_Flags & SRB_ENABLE_RESIDUAL_COUNT) srb->SRB_BufLen = std::min(a.residual, srb->SRB_BufLen);
  const std::size_t sense = std::min<std::size_t>(a.sense.size(), sizeof srb->SenseArea);
  if (sense) std::memcpy(srb->SenseArea, a.sense.data(), sense);
  std::atomic_ref<BYTE>(srb->SRB_Status).store(a.request_status, std::memory_order_release);
  if (srb->SRB_Flags & SRB_EVENT_NOTIFY) {
    if (srb->SRB_PostProc) SetEvent(static_cast<HANDLE>(srb->SRB_PostProc));
  } else if (srb->SRB_Flags & SRB_POSTING) {
    reinterpret_cast<ASPI_POSTPROC>(srb->SRB_PostProc)(srb);
  }
}

void FakeAspi::CompleteNext() {
  if (pending_.empty()) return;
  auto [srb, answer] = pending_.front();
  pending_.erase(pending_.begin());
  waiting.erase(std::find(waiting.begin(), waiting.end(), srb));
  finish(srb, answer);
}

DWORD FakeSend(void* block) {
  FakeAspi& f = *FakeAspi::current;
  auto* bytes = static_cast<BYTE*>(block);
  if (bytes[0] == SC_ABORT_SRB) {
    auto* abort = static_cast<SRB_Abort*>(block);
    f.aborted.push_back(abort->SRB_ToAbort);
    for (auto it = f.pending_.begin(); it != f.pending_.end(); ++it)
      if (it->first == abort->SRB_ToAbort) {
        f.waiting.erase(std::find(f.waiting.begin(), f.waiting.end(), it->first));
        f.pending_.erase(it);
        return SS_COMP;
      }
    return SS_ABORT_FAIL;
  }
  auto* srb = static_cast<SRB_ExecSCSICmd*>(block);
  FakeRequest r;
  r.flags = srb->SRB_Flags;
  r.adapter = srb->SRB_HaId;
  r.target = srb->SRB_Target;
  r.lun = srb->SRB_Lun;
  r.length = srb->SRB_BufLen;
  r.sense_length = srb->SRB_SenseLen;
  r.cdb.assign(srb->CDBByte, srb->CDBByte + srb->SRB_CDBLen);
  if (srb->SRB_BufPointer && (srb->SRB_Flags & SRB_DIR_OUT))
    r.data_out.assign(srb->SRB_BufPointer, srb->SRB_BufPointer + srb->SRB_BufLen);
  r.srb = srb;
  f.requests.push_back(r);
  FakeAnswer a;
  if (!f.script.empty()) {
    a = f.script.front();
    f.script.pop_front();
  }
  std::atomic_ref<BYTE>(srb->SRB_Status).store(SS_PENDING);
  switch (a.completion) {
    case FakeAnswer::Completion::at_once:
      f.finish(srb, a);
      return (srb->SRB_Flags & SRB_POSTING) ? a.send_result : a.request_status;
    case FakeAnswer::Completion::complete_inside_send:
      f.finish(srb, a);  // the routine runs before the send returns
      return SS_PENDING;
    case FakeAnswer::Completion::report_complete:
      f.finish(srb, a);
      return SS_COMP;
    case FakeAnswer::Completion::later:
      f.pending_.push_back({srb, a});
      f.waiting.push_back(srb);
      return SS_PENDING;
    case FakeAnswer::Completion::never:
      f.pending_.push_back({srb, a});
      f.waiting.push_back(srb);
      return SS_PENDING;
  }
  return SS_PENDING;
}

// The bridge: 13 runs at once; 17 posts (completed by CompleteNext), 18 polls.
DWORD FakeSend16(void* block, int code) {
  FakeAspi& f = *FakeAspi::current;
  auto* srb = static_cast<SRB_ExecSCSICmd*>(block);
  if (code == ASPI16_POLL) {
    if (srb != f.posted16_) return 0;
    return AspiStatus(srb) == SS_PENDING ? 1 : 2;
  }
  if (code == ASPI16_EXEC_POST) {
    f.posted16_ = srb;
    srb->SRB_PostProc = nullptr;  // the bridge keeps its own completion
    srb->SRB_Flags = static_cast<BYTE>(srb->SRB_Flags & ~SRB_POSTING);
  }
  DWORD r = FakeSend(block);
  if (!f.requests.empty()) f.requests.back().code16 = code;
  return r;
}

DWORD FakeClear16() {
  FakeAspi& f = *FakeAspi::current;
  ++f.clear_calls;
  f.posted16_ = nullptr;
  return 0;
}

ASPI_BINDING FakeAspi::Binding(bool win32s) const {
  ASPI_BINDING b;
  b.pSend = &FakeSend;
  b.bWin32s = win32s;
  b.pSend16 = &FakeSend16;
  b.pClear16 = &FakeClear16;
  return b;
}
