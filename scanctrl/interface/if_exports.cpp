// The if* exports, shared by the device modules: each forwards to the one
// control object of the process. Built into every module with its options:
//   KESTO_IF_MODULE          the module number (5 SCSI, 6 network, 7 Still Image)
//   KESTO_IF_NETWORK_NAMES   1: the network module's spelling of the
//                            maintenance exports ("Maintenance")
//   KESTO_IF_HARD_ENDORSER   1: ifOperateHardEndorser and ifSetHardEndorser

#include "if_control.h"

#include <status_words.h>

#include <new>

#ifndef KESTO_IF_MODULE
#error "KESTO_IF_MODULE must name the module number"
#endif

namespace {

constexpr std::uint16_t kModule = KESTO_IF_MODULE;
constexpr DWORD kNoObject = status::Make(kModule, status::kMissing);
constexpr DWORD kNoMemory = status::Make(kModule, status::kNoMemory);

// The process's control object: none before ifInitControl and after
// ifDiscardControl.
CIFControl* g_control = nullptr;

// Runs an operation on the control object: without one the module answers
// "missing" instead of touching it; memory running out inside the operation
// is answered as such instead of leaving the module through a C function.
template <class Call>
DWORD forward(Call call) {
  CIFControl* c = g_control;
  if (!c) return kNoObject;
  try {
    return call(c);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

void release_control() {
  CIFControl* c = g_control;
  g_control = nullptr;
  if (!c) return;
  try {
    c->DiscardControl();
  } catch (const std::bad_alloc&) {
  }
  delete c;
}

// Before the module is unloaded, a control object still there is discarded
// (the controller discards it itself first) and whatever still runs in the
// background ends, so nothing calls into the module once it is gone.
struct UnloadGuard {
  ~UnloadGuard() {
    release_control();
    ifmodule::Unloading();
  }
} g_unload_guard;

}  // namespace

#define IF_EXPORT extern "C" W32_EXPORT DWORD WINAPI

IF_EXPORT ifInitControl() {
  release_control();  // a second init first lets the earlier object go
  CIFControl* c = nullptr;
  try {
    c = ifmodule::CreateControl();
  } catch (const std::bad_alloc&) {
    c = nullptr;
  }
  if (!c) return kNoMemory;
  g_control = c;
  return forward([](CIFControl* o) { return o->InitControl(); });
}

IF_EXPORT ifDiscardControl() {
  CIFControl* c = g_control;
  if (!c) return kNoObject;
  DWORD word;
  try {
    word = c->DiscardControl();
  } catch (const std::bad_alloc&) {
    word = kNoMemory;
  }
  g_control = nullptr;
  delete c;
  return word;
}

IF_EXPORT ifBrowseScanner(SCN_INFO* list, int max, int* found) {
  return forward([&](CIFControl* o) { return o->BrowseScanner(list, max, found); });
}
IF_EXPORT ifOpenScanner(SCN_INFO* info) {
  return forward([&](CIFControl* o) { return o->OpenScanner(info); });
}
IF_EXPORT ifGetInfomation(SCN_INFO* info, SCN_SPEC* spec, SCN_GAMMA* gamma, SCN_DITHER* dither) {
  return forward([&](CIFControl* o) { return o->GetInfomation(info, spec, gamma, dither); });
}
IF_EXPORT ifReserveUnit(SCN_INFO* info) {
  return forward([&](CIFControl* o) { return o->ReserveUnit(info); });
}
IF_EXPORT ifReleaseUnit(SCN_INFO* info) {
  return forward([&](CIFControl* o) { return o->ReleaseUnit(info); });
}
IF_EXPORT ifSetParam(SCN_INFO* info, SCN_MOTION* motion) {
  return forward([&](CIFControl* o) { return o->SetParam(info, motion); });
}
IF_EXPORT ifSetWindow(SCN_INFO* info, int side, SCN_WINDOW* window) {
  return forward([&](CIFControl* o) { return o->SetWindow(info, side, window); });
}
IF_EXPORT ifGetImage(SCN_INFO* info, DWORD block_size, char* buffer, DWORD* bytes_read, DWORD bytes_per_line) {
  return forward([&](CIFControl* o) { return o->GetImage(info, block_size, buffer, bytes_read, bytes_per_line); });
}
IF_EXPORT ifStopImage(SCN_INFO* info) {
  return forward([&](CIFControl* o) { return o->StopImage(info); });
}
IF_EXPORT ifSetPaperPos(SCN_INFO* info, int position) {
  return forward([&](CIFControl* o) { return o->SetPaperPos(info, position); });
}
IF_EXPORT ifGetUnitStatus(SCN_INFO* info) {
  return forward([&](CIFControl* o) { return o->GetUnitStatus(info); });
}
IF_EXPORT ifGetADFStatus(SCN_INFO* info, SCN_FEED_STATUS* status) {
  return forward([&](CIFControl* o) { return o->GetADFStatus(info, status); });
}
IF_EXPORT ifDetectWidth(SCN_INFO* info) {
  return forward([&](CIFControl* o) { return o->DetectWidth(info); });
}
IF_EXPORT ifDetectLength(SCN_INFO* info) {
  return forward([&](CIFControl* o) { return o->DetectLength(info); });
}
IF_EXPORT ifGetPaperSize(SCN_INFO* info, SCN_PAPER_SIZE* size) {
  return forward([&](CIFControl* o) { return o->GetPaperSize(info, size); });
}
IF_EXPORT ifSetADFMode(SCN_INFO* info, SCN_ADF_MOTION* adf) {
  return forward([&](CIFControl* o) { return o->SetADFMode(info, adf); });
}
IF_EXPORT ifCloseScanner(SCN_INFO* info) {
  return forward([&](CIFControl* o) { return o->CloseScanner(info); });
}
IF_EXPORT ifScanWaitMode(SCN_INFO* info, int mode) {
  return forward([&](CIFControl* o) { return o->ScanWaitMode(info, mode); });
}
IF_EXPORT ifGetSenseData(SCN_INFO* info, SCN_IFC_LASTSENSE* sense) {
  return forward([&](CIFControl* o) { return o->GetSenseData(info, sense); });
}
IF_EXPORT ifGetSensorData(SCN_INFO* info, void* data) {
  return forward([&](CIFControl* o) { return o->GetSensorData(info, data); });
}
IF_EXPORT ifGetServiceData(SCN_INFO* info, void* data) {
  return forward([&](CIFControl* o) { return o->GetServiceData(info, data); });
}
IF_EXPORT ifGetSkewData(SCN_INFO* info, void* data) {
  return forward([&](CIFControl* o) { return o->GetSkewData(info, data); });
}
#if KESTO_IF_NETWORK_NAMES
IF_EXPORT ifGetMaintenanceData(SCN_INFO* info, void* data) {
  return forward([&](CIFControl* o) { return o->GetMaintenamceData(info, data); });
}
IF_EXPORT ifSetMaintenanceData(SCN_INFO* info, void* data) {
  return forward([&](CIFControl* o) { return o->SetMaintenamceData(info, data); });
}
#else
IF_EXPORT ifGetMaintenamceData(SCN_INFO* info, void* data) {
  return forward([&](CIFControl* o) { return o->GetMaintenamceData(info, data); });
}
IF_EXPORT ifSetMaintenamceData(SCN_INFO* info, void* data) {
  return forward([&](CIFControl* o) { return o->SetMaintenamceData(info, data); });
}
#endif
IF_EXPORT ifGetAutoSeparationData(SCN_INFO* info, int id, void* data) {
  return forward([&](CIFControl* o) { return o->GetAutoSeparationData(info, id, data); });
}
IF_EXPORT ifSetAutoSeparationData(SCN_INFO* info, int id, void* data) {
  return forward([&](CIFControl* o) { return o->SetAutoSeparationData(info, id, data); });
}
IF_EXPORT ifGetAutoBinarizationData(SCN_INFO* info, int id, void* data) {
  return forward([&](CIFControl* o) { return o->GetAutoBinarizationData(info, id, data); });
}
IF_EXPORT ifSetAutoBinarizationData(SCN_INFO* info, int id, void* data) {
  return forward([&](CIFControl* o) { return o->SetAutoBinarizationData(info, id, data); });
}
IF_EXPORT ifGetDitherData(SCN_INFO* info, int id, SCN_DITHER_DATA* dither) {
  return forward([&](CIFControl* o) { return o->GetDitherData(info, id, dither); });
}
IF_EXPORT ifSetDitherData(SCN_INFO* info, int id, SCN_DITHER_DATA* dither) {
  return forward([&](CIFControl* o) { return o->SetDitherData(info, id, dither); });
}
IF_EXPORT ifGetGammaData(SCN_INFO* info, int id, SCN_GAMMA_DATA* gamma) {
  return forward([&](CIFControl* o) { return o->GetGammaData(info, id, gamma); });
}
IF_EXPORT ifSetGammaData(SCN_INFO* info, int id, SCN_GAMMA_DATA* gamma) {
  return forward([&](CIFControl* o) { return o->SetGammaData(info, id, gamma); });
}
#if KESTO_IF_HARD_ENDORSER
IF_EXPORT ifOperateHardEndorser(SCN_INFO* info, int kind, char* text) {
  return forward([&](CIFControl* o) { return ifmodule::OperateHardEndorser(o, info, kind, text); });
}
IF_EXPORT ifSetHardEndorser(SCN_INFO* info, int kind) {
  return forward([&](CIFControl* o) { return ifmodule::SetHardEndorser(o, info, kind); });
}
#endif
