#include "fake_if_module.h"

#include <win32.h>

#include <cstdio>
#include <cstring>

namespace {
FakeModuleState g_state;

std::string args(const char* fmt, auto... a) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, a...);
  return buf;
}

void log(std::string s) { g_state.log.push_back(std::move(s)); }
}  // namespace

#define FAKE(name) extern "C" W32_EXPORT DWORD WINAPI name

extern "C" W32_EXPORT FakeModuleState* fakeModuleState() { return &g_state; }

#ifndef FAKE_OMIT_ifInitControl
FAKE(ifInitControl)() {
  log("ifInitControl");
  return g_state.Answer("ifInitControl");
}
#endif

FAKE(ifDiscardControl)() {
  log("ifDiscardControl");
  return g_state.Answer("ifDiscardControl");
}

#ifndef FAKE_OMIT_ifBrowseScanner
FAKE(ifBrowseScanner)(SCN_INFO* list, int max, int* found) {
  log(args("ifBrowseScanner(%d)", max));
  int n = 0;
  for (const auto& s : g_state.scanners) {
    if (n >= max) break;
    list[n++] = s;
  }
  *found = n;
  if (!g_state.browseAnswers.empty()) {
    std::uint32_t a = g_state.browseAnswers.front();
    g_state.browseAnswers.pop_front();
    return a;
  }
  if (static_cast<int>(g_state.scanners.size()) > max) return (g_state.module << 16) | 0x8FF1;
  return g_state.module << 16;
}
#endif

FAKE(ifOpenScanner)(SCN_INFO* info) {
  log(args("ifOpenScanner(%d)", info->nInterfaceID));
  std::uint32_t a = g_state.Answer("ifOpenScanner");
  if ((a & 0xFFFF) == 0) g_state.opened = info->nInterfaceID;
  return a;
}

FAKE(ifCloseScanner)(SCN_INFO* info) {
  log(args("ifCloseScanner(%d)", info->nInterfaceID));
  g_state.opened = -1;
  return g_state.Answer("ifCloseScanner");
}

FAKE(ifGetInfomation)(SCN_INFO* info, SCN_SPEC* spec, SCN_GAMMA* gamma, SCN_DITHER* dither) {
  log(args("ifGetInfomation(%d)", info->nInterfaceID));
  *spec = g_state.spec;
  gamma->nGammaCount = g_state.gammaTables;
  for (int i = 0; i < g_state.gammaTables && i < 4; ++i) {
    gamma->GammaData[i].nGammaID = static_cast<BYTE>(i);
    gamma->GammaData[i].GlayBit = 8;
    gamma->GammaData[i].GammaData = GlobalAlloc(GHND, 256);
  }
  dither->nDitherCount = g_state.ditherTables;
  for (int i = 0; i < g_state.ditherTables && i < 10; ++i) {
    dither->DitherData[i].nRow = 4;
    dither->DitherData[i].nColumn = 4;
    dither->DitherData[i].DitherData = GlobalAlloc(GHND, 16);
  }
  return g_state.Answer("ifGetInfomation");
}

FAKE(ifGetUnitStatus)(SCN_INFO*) {
  log("ifGetUnitStatus");
  return g_state.Answer("ifGetUnitStatus");
}
FAKE(ifReserveUnit)(SCN_INFO*) {
  log("ifReserveUnit");
  return g_state.Answer("ifReserveUnit");
}
FAKE(ifReleaseUnit)(SCN_INFO*) {
  log("ifReleaseUnit");
  return g_state.Answer("ifReleaseUnit");
}
FAKE(ifSetParam)(SCN_INFO*, SCN_MOTION* m) {
  log(args("ifSetParam(stamp=%d)", m->nStamp));
  return g_state.Answer("ifSetParam");
}
#ifndef FAKE_OMIT_ifSetWindow
FAKE(ifSetWindow)(SCN_INFO*, int side, SCN_WINDOW* w) {
  log(args("ifSetWindow(%d,%d)", side, w->Image.nXResolution));
  g_state.windows.push_back(w->Image);
  return g_state.Answer("ifSetWindow");
}
#endif
FAKE(ifGetImage)(SCN_INFO*, DWORD block, char* buffer, DWORD* read, DWORD line) {
  log(args("ifGetImage(%u,%u)", block, line));
  *read = 0;
  if (!g_state.imageBytes.empty()) {
    DWORD n = g_state.imageBytes.front();
    g_state.imageBytes.pop_front();
    if (n > block) n = block;
    std::memset(buffer, g_state.imageFill, n);
    *read = n;
  }
  if (!g_state.imageClaims.empty()) {
    *read = g_state.imageClaims.front();
    g_state.imageClaims.pop_front();
  }
  return g_state.Answer("ifGetImage");
}
FAKE(ifStopImage)(SCN_INFO*) {
  log("ifStopImage");
  return g_state.Answer("ifStopImage");
}
FAKE(ifSetPaperPos)(SCN_INFO*, int position) {
  log(args("ifSetPaperPos(%d)", position));
  return g_state.Answer("ifSetPaperPos");
}
#ifndef FAKE_OMIT_ifGetADFStatus
FAKE(ifGetADFStatus)(SCN_INFO*, SCN_FEED_STATUS* s) {
  log("ifGetADFStatus");
  *s = g_state.feed;
  return g_state.Answer("ifGetADFStatus");
}
#endif
FAKE(ifDetectWidth)(SCN_INFO*) {
  log("ifDetectWidth");
  return g_state.Answer("ifDetectWidth");
}
FAKE(ifDetectLength)(SCN_INFO*) {
  log("ifDetectLength");
  return g_state.Answer("ifDetectLength");
}
FAKE(ifGetPaperSize)(SCN_INFO*, SCN_PAPER_SIZE* size) {
  log("ifGetPaperSize");
  if (g_state.paperSet && size != nullptr) *size = g_state.paper;
  return g_state.Answer("ifGetPaperSize");
}
FAKE(ifSetADFMode)(SCN_INFO*, SCN_ADF_MOTION* a) {
  log(args("ifSetADFMode(%d,%d,%d)", a->bEnable, a->nADFControl, a->nSide));
  g_state.adfSent.push_back(*a);
  return g_state.Answer("ifSetADFMode");
}
FAKE(ifScanWaitMode)(SCN_INFO*, int mode) {
  log(args("ifScanWaitMode(%d)", mode));
  return g_state.Answer("ifScanWaitMode");
}
FAKE(ifGetSenseData)(SCN_INFO*, SCN_IFC_LASTSENSE* s) {
  log("ifGetSenseData");
  *s = g_state.sense;
  return g_state.Answer("ifGetSenseData");
}
FAKE(ifGetSensorData)(SCN_INFO*, void*) {
  log("ifGetSensorData");
  return g_state.Answer("ifGetSensorData");
}
FAKE(ifGetServiceData)(SCN_INFO*, void*) {
  log("ifGetServiceData");
  return g_state.Answer("ifGetServiceData");
}
#ifndef FAKE_OMIT_ifGetSkewData
FAKE(ifGetSkewData)(SCN_INFO*, void*) {
  log("ifGetSkewData");
  return g_state.Answer("ifGetSkewData");
}
#endif
FAKE(ifGetMaintenamceData)(SCN_INFO*, void*) {
  log("ifGetMaintenamceData");
  return g_state.Answer("ifGetMaintenamceData");
}
FAKE(ifSetMaintenamceData)(SCN_INFO*, void*) {
  log("ifSetMaintenamceData");
  return g_state.Answer("ifSetMaintenamceData");
}
FAKE(ifGetAutoSeparationData)(SCN_INFO*, int kind, void*) {
  log(args("ifGetAutoSeparationData(%d)", kind));
  return g_state.Answer("ifGetAutoSeparationData");
}
FAKE(ifSetAutoSeparationData)(SCN_INFO*, int kind, void*) {
  log(args("ifSetAutoSeparationData(%d)", kind));
  return g_state.Answer("ifSetAutoSeparationData");
}
FAKE(ifGetAutoBinarizationData)(SCN_INFO*, int kind, void*) {
  log(args("ifGetAutoBinarizationData(%d)", kind));
  return g_state.Answer("ifGetAutoBinarizationData");
}
FAKE(ifSetAutoBinarizationData)(SCN_INFO*, int kind, void*) {
  log(args("ifSetAutoBinarizationData(%d)", kind));
  return g_state.Answer("ifSetAutoBinarizationData");
}
FAKE(ifGetDitherData)(SCN_INFO*, int id, SCN_DITHER_DATA* d) {
  log(args("ifGetDitherData(%d)", id));
  d->nRow = 2;
  d->nColumn = 2;
  d->DitherData = 0x1234;
  return g_state.Answer("ifGetDitherData");
}
FAKE(ifSetDitherData)(SCN_INFO*, int id, SCN_DITHER_DATA* d) {
  log(args("ifSetDitherData(%d,%d,%d,%u)", id, d->nRow, d->nColumn, d->DitherData));
  return g_state.Answer("ifSetDitherData");
}
FAKE(ifGetGammaData)(SCN_INFO*, int id, SCN_GAMMA_DATA* g) {
  log(args("ifGetGammaData(%d)", id));
  g->GlayBit = 8;
  g->GammaData = 0x5678;
  return g_state.Answer("ifGetGammaData");
}
FAKE(ifSetGammaData)(SCN_INFO*, int id, SCN_GAMMA_DATA* g) {
  log(args("ifSetGammaData(%d,%d,%d,%u)", id, g->nGammaID, g->GlayBit, g->GammaData));
  return g_state.Answer("ifSetGammaData");
}
FAKE(ifOperateHardEndorser)(SCN_INFO*, int kind, char* text) {
  log(args("ifOperateHardEndorser(%d,%s)", kind, kind == 33 ? text : ""));
  if (kind == 32 && text != nullptr) std::memcpy(text, g_state.endorserText.c_str(), g_state.endorserText.size() + 1);
  return g_state.Answer("ifOperateHardEndorser");
}
FAKE(ifSetHardEndorser)(SCN_INFO*, int kind) {
  log(args("ifSetHardEndorser(%d)", kind));
  return g_state.Answer("ifSetHardEndorser");
}
