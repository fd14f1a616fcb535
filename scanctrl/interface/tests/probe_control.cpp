// A module around a control object that records which operation each export
// reached and with which arguments, and answers (module << 16) | slot.

#include "if_control.h"
#include "probe.h"

#include <new>

namespace {

ProbeCall g_last;
ProbeCounts g_counts;
bool g_fail_create = false;

DWORD record(int slot, const void* p0 = nullptr, const void* p1 = nullptr, const void* p2 = nullptr,
             const void* p3 = nullptr, std::intptr_t n0 = 0, std::intptr_t n1 = 0, std::intptr_t n2 = 0) {
  g_last = ProbeCall{slot, {p0, p1, p2, p3}, {n0, n1, n2}};
  return (static_cast<DWORD>(KESTO_IF_MODULE) << 16) | static_cast<DWORD>(slot);
}

class CProbeControl : public CIFControl {
 public:
  CProbeControl() {
    ++g_counts.live;
    ++g_counts.created;
  }
  ~CProbeControl() override { --g_counts.live; }

  DWORD InitControl() override { return record(5); }
  DWORD BrowseScanner(SCN_INFO* l, int max, int* found) override { return record(6, l, found, nullptr, nullptr, max); }
  DWORD OpenScanner(SCN_INFO* i) override { return record(7, i); }
  DWORD GetInfomation(SCN_INFO* i, SCN_SPEC* s, SCN_GAMMA* g, SCN_DITHER* d) override { return record(8, i, s, g, d); }
  DWORD ReserveUnit(SCN_INFO* i) override { return record(9, i); }
  DWORD ReleaseUnit(SCN_INFO* i) override { return record(10, i); }
  DWORD SetParam(SCN_INFO* i, SCN_MOTION* m) override { return record(11, i, m); }
  DWORD SetWindow(SCN_INFO* i, int side, SCN_WINDOW* w) override { return record(12, i, w, nullptr, nullptr, side); }
  DWORD GetImage(SCN_INFO* i, DWORD size, char* b, DWORD* read, DWORD per_line) override {
    return record(13, i, b, read, nullptr, size, per_line);
  }
  DWORD StopImage(SCN_INFO* i) override { return record(14, i); }
  DWORD SetPaperPos(SCN_INFO* i, int pos) override { return record(15, i, nullptr, nullptr, nullptr, pos); }
  DWORD GetUnitStatus(SCN_INFO* i) override { return record(16, i); }
  DWORD GetADFStatus(SCN_INFO* i, SCN_FEED_STATUS* s) override { return record(17, i, s); }
  DWORD DetectWidth(SCN_INFO* i) override { return record(18, i); }
  DWORD DetectLength(SCN_INFO* i) override { return record(19, i); }
  DWORD GetPaperSize(SCN_INFO* i, SCN_PAPER_SIZE* s) override { return record(20, i, s); }
  DWORD SetADFMode(SCN_INFO* i, SCN_ADF_MOTION* a) override { return record(21, i, a); }
  DWORD CloseScanner(SCN_INFO* i) override { return record(22, i); }
  DWORD DiscardControl() override {
    ++g_counts.discards;
    return record(23);
  }
  DWORD ScanWaitMode(SCN_INFO* i, int mode) override { return record(24, i, nullptr, nullptr, nullptr, mode); }
  DWORD GetSenseData(SCN_INFO* i, SCN_IFC_LASTSENSE* s) override { return record(25, i, s); }
  DWORD GetSensorData(SCN_INFO* i, void* d) override { return record(26, i, d); }
  DWORD GetServiceData(SCN_INFO* i, void* d) override { return record(27, i, d); }
  DWORD GetSkewData(SCN_INFO* i, void* d) override { return record(28, i, d); }
  DWORD GetMaintenamceData(SCN_INFO* i, void* d) override { return record(29, i, d); }
  DWORD SetMaintenamceData(SCN_INFO* i, void* d) override { return record(30, i, d); }
  DWORD GetAutoSeparationData(SCN_INFO* i, int id, void* d) override { return record(31, i, d, nullptr, nullptr, id); }
  DWORD SetAutoSeparationData(SCN_INFO* i, int id, void* d) override { return record(32, i, d, nullptr, nullptr, id); }
  DWORD GetAutoBinarizationData(SCN_INFO* i, int id, void* d) override {
    return record(33, i, d, nullptr, nullptr, id);
  }
  DWORD SetAutoBinarizationData(SCN_INFO* i, int id, void* d) override {
    return record(34, i, d, nullptr, nullptr, id);
  }
  DWORD GetDitherData(SCN_INFO* i, int id, SCN_DITHER_DATA* d) override {
    return record(35, i, d, nullptr, nullptr, id);
  }
  DWORD SetDitherData(SCN_INFO* i, int id, SCN_DITHER_DATA* d) override {
    return record(36, i, d, nullptr, nullptr, id);
  }
  DWORD GetGammaData(SCN_INFO* i, int id, SCN_GAMMA_DATA* g) override { return record(37, i, g, nullptr, nullptr, id); }
  DWORD SetGammaData(SCN_INFO* i, int id, SCN_GAMMA_DATA* g) override { return record(38, i, g, nullptr, nullptr, id); }
};

}  // namespace

namespace ifmodule {
CIFControl* CreateControl() {
  if (g_fail_create) throw std::bad_alloc();
  return new CProbeControl;
}
void Unloading() {}
DWORD OperateHardEndorser(CIFControl*, SCN_INFO* info, int kind, char* text) {
  return record(39, info, text, nullptr, nullptr, kind);
}
DWORD SetHardEndorser(CIFControl*, SCN_INFO* info, int kind) {
  return record(40, info, nullptr, nullptr, nullptr, kind);
}
}  // namespace ifmodule

extern "C" {
W32_EXPORT void probeLast(ProbeCall* out) { *out = g_last; }
W32_EXPORT void probeCounts(ProbeCounts* out) { *out = g_counts; }
W32_EXPORT void probeFailCreate(int fail) { g_fail_create = fail != 0; }
}
