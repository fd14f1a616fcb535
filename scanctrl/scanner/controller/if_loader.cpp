#include "if_loader.h"

#include <win32.h>
#include <win32/library.h>

#include <cstring>
#include <string>

namespace {

using namespace ifloader;

using FnVoid = DWORD (*)();
using FnInfo = DWORD (*)(SCN_INFO*);
using FnBrowse = DWORD (*)(SCN_INFO*, int, int*);
using FnInfomation = DWORD (*)(SCN_INFO*, SCN_SPEC*, SCN_GAMMA*, SCN_DITHER*);
using FnFeed = DWORD (*)(SCN_INFO*, SCN_FEED_STATUS*);
using FnSense = DWORD (*)(SCN_INFO*, SCN_IFC_LASTSENSE*);
using FnDither = DWORD (*)(SCN_INFO*, int, SCN_DITHER_DATA*);
using FnGamma = DWORD (*)(SCN_INFO*, int, SCN_GAMMA_DATA*);
using FnBuffer = DWORD (*)(SCN_INFO*, void*);
using FnKindBuffer = DWORD (*)(SCN_INFO*, int, void*);
using FnInt = DWORD (*)(SCN_INFO*, int);
using FnText = DWORD (*)(SCN_INFO*, int, char*);
using FnAdf = DWORD (*)(SCN_INFO*, SCN_ADF_MOTION*);
using FnMotion = DWORD (*)(SCN_INFO*, SCN_MOTION*);
using FnWindow = DWORD (*)(SCN_INFO*, int, SCN_WINDOW*);
using FnImage = DWORD (*)(SCN_INFO*, DWORD, char*, DWORD*, DWORD);
using FnPaper = DWORD (*)(SCN_INFO*, SCN_PAPER_SIZE*);

}  // namespace

void COSVersion::Classify() {
  DWORD v = GetVersion();
  m_nMajor = LOBYTE(v);
  m_nMinor = HIBYTE(v);
  if ((v & 0x80000000u) == 0) {
    m_nPlatform = 3;
    m_nKind = m_nMajor == 5 ? 5 : (m_nMajor == 4 ? 4 : 3);
    m_nBuild = static_cast<int>(HIWORD(v));
  } else if (m_nMajor >= 4) {
    m_nPlatform = 1;
    m_nKind = m_nMinor == 0 ? 1 : 2;
    m_nBuild = 0;
  } else {
    m_nPlatform = 0;
    m_nKind = 0;
    m_nBuild = static_cast<int>(HIWORD(v) & 0x7FFF);
  }
}

CIFLoader::CIFLoader() = default;

template <class Fn>
Fn CIFLoader::Bind(const char* name) const {
  if (m_hActive == nullptr) return nullptr;
  return reinterpret_cast<Fn>(GetProcAddress(m_hActive, name));
}

std::uint32_t CIFLoader::Load() {
  char windows[MAX_PATH];
  UINT n = GetWindowsDirectoryA(windows, sizeof windows);
  if (n == 0 || n >= sizeof windows) return kLoadFailed;
  struct Module {
    const char* file;
    HMODULE* handle;
    bool wanted;
  };
  COSVersion os;
  Module modules[] = {{"Scsi.dll", &m_hScsi, true},
                      {"Network.dll", &m_hNetwork, true},
                      {"stiport.dll", &m_hSti, os.m_nKind == 2 || os.m_nKind == 5}};
  int loaded = 0;
  for (const Module& m : modules) {
    if (!m.wanted) continue;
    std::string path = std::string(windows) + "\\Twain_32\\kesto_v2\\scanctrl\\" + m.file;
    HMODULE h = LoadLibraryA(path.c_str());
    if (h == nullptr) continue;
    *m.handle = h;
    ++loaded;
    auto init = reinterpret_cast<FnVoid>(GetProcAddress(h, "ifInitControl"));
    if (init == nullptr) return kMissing;
    DWORD rc = init();
    if (LOWORD(rc) != 0) return rc;
  }
  if (loaded == 0) return kLoadFailed;
  m_nCount = 0;
  std::memset(m_List, 0, sizeof m_List);
  m_hActive = nullptr;
  m_nOpened = -1;
  std::memset(&m_Opened, 0, sizeof m_Opened);
  m_nReserved = 0;
  return kOk;
}

std::uint32_t CIFLoader::Browse(int* count, SCN_INFO* list) {
  if (count == nullptr || list == nullptr) return kMissing;
  *count = 0;
  std::memset(m_List, 0, sizeof m_List);
  std::uint32_t status[3] = {0, 0, 0};
  bool asked[3] = {false, false, false};
  bool answeredWell = false;
  bool cut = false;
  int room = SCN_MAX_SCANNERS;
  int total = 0;
  HMODULE order[3] = {m_hScsi, m_hSti, m_hNetwork};
  for (int i = 0; i < 3 && !cut; ++i) {
    if (order[i] == nullptr) continue;
    auto browse = reinterpret_cast<FnBrowse>(GetProcAddress(order[i], "ifBrowseScanner"));
    if (browse == nullptr) return kMissing;
    int found = 0;
    status[i] = browse(&m_List[total], room, &found);
    asked[i] = true;
    if (found < 0) found = 0;
    if (found > room) found = room;
    room -= found;
    total += found;
    std::uint16_t code = LOWORD(status[i]);
    if (code == 0) answeredWell = true;
    if (code == 0x8FF1) {
      answeredWell = true;
      cut = true;
    }
  }
  for (int i = 0; i < total; ++i) m_List[i].nBrowsID = i;
  std::memcpy(list, m_List, sizeof(SCN_INFO) * static_cast<std::size_t>(total));
  m_nCount = total;
  *count = total;
  if (cut) return 0xFFFFFFFFu;
  for (int i = 0; i < 3; ++i)
    if (asked[i] && LOWORD(status[i]) != 0) return answeredWell ? kOk : kAllFailed;
  return kOk;
}

std::uint32_t CIFLoader::SetList(int count, const SCN_INFO* list) {
  if (count < 0 || list == nullptr) return kMissing;
  std::uint32_t answer = kOk;
  m_nCount = count;
  if (m_nCount > SCN_MAX_SCANNERS) {
    m_nCount = SCN_MAX_SCANNERS;
    answer = 0xFFFFFFFFu;
  }
  std::memset(m_List, 0, sizeof m_List);
  std::memcpy(m_List, list, sizeof(SCN_INFO) * static_cast<std::size_t>(m_nCount));
  for (int i = 0; i < m_nCount; ++i) m_List[i].nBrowsID = i;
  return answer;
}

std::uint32_t CIFLoader::Find(int index, SCN_INFO* out) const {
  if (out == nullptr) return 0x1000;
  std::memset(out, 0, sizeof *out);
  for (int i = 0; i < m_nCount; ++i)
    if (m_List[i].nBrowsID == index) {
      *out = m_List[i];
      return 0;
    }
  return 0x2204;
}

std::uint32_t CIFLoader::GetScannerInfo(int index, SCN_INFO* out) const {
  return 0x30000u | (Find(index, out) & 0xFFFFu);
}

std::uint32_t CIFLoader::SelectModule(const SCN_INFO* entry) {
  if (entry == nullptr) return 0x1000;
  switch (entry->nIOType) {
    case SCN_IOTYPE_SCSI: m_hActive = m_hScsi; break;
    case SCN_IOTYPE_STI: m_hActive = m_hSti; break;
    case SCN_IOTYPE_NETWORK: m_hActive = m_hNetwork; break;
    default: break;
  }
  return m_hActive == nullptr ? 0x1000 : 0;
}

std::uint32_t CIFLoader::OpenScanner(int index) {
  SCN_INFO entry;
  if (std::uint32_t rc = Find(index, &entry)) return 0x30000u | rc;
  if (SelectModule(&entry) != 0) return kMissing;
  auto open = Bind<FnInfo>("ifOpenScanner");
  if (open == nullptr) return kMissing;
  DWORD rc = open(&entry);
  if (LOWORD(rc) == 0) {
    m_nOpened = index;
    m_Opened = entry;
    return kOk;
  }
  // A failed open leaves no scanner selected, the one opened before included.
  m_hActive = nullptr;
  m_nOpened = -1;
  std::memset(&m_Opened, 0, sizeof m_Opened);
  return rc;
}

std::uint32_t CIFLoader::CloseScanner(int index) {
  if (m_nOpened == -1 || !Opened(index)) return kNotOpened;
  auto close = Bind<FnInfo>("ifCloseScanner");
  if (close == nullptr) return kMissing;
  // A close during a job ends the job's reservation: the unit is released
  // now, and the next job on the scanner reserves it anew.
  if (m_nReserved > 0) {
    if (auto release = Bind<FnInfo>("ifReleaseUnit")) release(&m_Opened);
    m_nReserved = 0;
  }
  DWORD rc = close(&m_Opened);
  if (LOWORD(rc) != 0) return rc;
  std::memset(&m_Opened, 0, sizeof m_Opened);
  m_hActive = nullptr;
  m_nOpened = -1;
  return kOk;
}

#define OPENED_CALL(type, name, missing, ...)  \
  if (!Opened(index)) return kNotOpened;        \
  auto fn = Bind<type>(name);                   \
  if (fn == nullptr) return missing;            \
  return fn(&m_Opened __VA_OPT__(, ) __VA_ARGS__)

std::uint32_t CIFLoader::GetUnitStatus(int index) { OPENED_CALL(FnInfo, "ifGetUnitStatus", kMissing); }

std::uint32_t CIFLoader::GetInfomation(int index, SCN_SPEC* spec, SCN_GAMMA* gamma, SCN_DITHER* dither) {
  if (spec == nullptr || gamma == nullptr || dither == nullptr) return kMissing;
  OPENED_CALL(FnInfomation, "ifGetInfomation", kMissing, spec, gamma, dither);
}

std::uint32_t CIFLoader::GetADFStatus(int index, SCN_FEED_STATUS* status) {
  if (status == nullptr) return kMissing;
  OPENED_CALL(FnFeed, "ifGetADFStatus", kUnsupported, status);
}

std::uint32_t CIFLoader::GetSenseData(int index, SCN_IFC_LASTSENSE* sense) {
  if (sense == nullptr) return kMissing;
  OPENED_CALL(FnSense, "ifGetSenseData", kUnsupported, sense);
}

std::uint32_t CIFLoader::GetDitherData(int index, int id, SCN_DITHER_DATA* data) {
  if (data == nullptr) return kMissing;
  OPENED_CALL(FnDither, "ifGetDitherData", kUnsupported, id, data);
}

std::uint32_t CIFLoader::SetDitherData(int index, int id, SCN_DITHER_DATA* data) {
  if (data == nullptr) return kMissing;
  OPENED_CALL(FnDither, "ifSetDitherData", kUnsupported, id, data);
}

std::uint32_t CIFLoader::GetGammaData(int index, int id, SCN_GAMMA_DATA* data) {
  if (data == nullptr) return kMissing;
  OPENED_CALL(FnGamma, "ifGetGammaData", kUnsupported, id, data);
}

std::uint32_t CIFLoader::SetGammaData(int index, int id, SCN_GAMMA_DATA* data) {
  if (data == nullptr) return kMissing;
  OPENED_CALL(FnGamma, "ifSetGammaData", kUnsupported, id, data);
}

std::uint32_t CIFLoader::GetMaintenamceData(int index, void* buffer) {
  if (buffer == nullptr) return kMissing;
  OPENED_CALL(FnBuffer, "ifGetMaintenamceData", kUnsupported, buffer);
}

std::uint32_t CIFLoader::SetMaintenamceData(int index, void* buffer) {
  if (buffer == nullptr) return kMissing;
  OPENED_CALL(FnBuffer, "ifSetMaintenamceData", kUnsupported, buffer);
}

std::uint32_t CIFLoader::GetAutoSeparationData(int index, int kind, void* buffer) {
  if (buffer == nullptr) return kMissing;
  OPENED_CALL(FnKindBuffer, "ifGetAutoSeparationData", kUnsupported, kind, buffer);
}

std::uint32_t CIFLoader::SetAutoSeparationData(int index, int kind, void* buffer) {
  if (buffer == nullptr) return kMissing;
  OPENED_CALL(FnKindBuffer, "ifSetAutoSeparationData", kUnsupported, kind, buffer);
}

std::uint32_t CIFLoader::GetAutoBinarizationData(int index, int kind, void* buffer) {
  if (buffer == nullptr) return kMissing;
  OPENED_CALL(FnKindBuffer, "ifGetAutoBinarizationData", kUnsupported, kind, buffer);
}

std::uint32_t CIFLoader::SetAutoBinarizationData(int index, int kind, void* buffer) {
  if (buffer == nullptr) return kMissing;
  OPENED_CALL(FnKindBuffer, "ifSetAutoBinarizationData", kUnsupported, kind, buffer);
}

std::uint32_t CIFLoader::GetSensorData(int index, void* buffer) {
  if (buffer == nullptr) return kMissing;
  OPENED_CALL(FnBuffer, "ifGetSensorData", kUnsupported, buffer);
}

std::uint32_t CIFLoader::GetServiceData(int index, void* buffer) {
  if (buffer == nullptr) return kMissing;
  OPENED_CALL(FnBuffer, "ifGetServiceData", kUnsupported, buffer);
}

std::uint32_t CIFLoader::GetSkewData(int index, void* buffer) {
  if (buffer == nullptr) return kMissing;
  OPENED_CALL(FnBuffer, "ifGetSkewData", kUnsupported, buffer);
}

#undef OPENED_CALL

std::uint32_t CIFLoader::ReserveUnit(int index) {
  if (!Opened(index)) return kNotOpened;
  if (m_nReserved == 0) {
    auto reserve = Bind<FnInfo>("ifReserveUnit");
    if (reserve == nullptr) return kMissing;
    DWORD rc = reserve(&m_Opened);
    if (LOWORD(rc) != 0) return rc;
  }
  ++m_nReserved;
  return kOk;
}

std::uint32_t CIFLoader::ReleaseUnit() {
  if (m_nOpened == -1) return kNotOpened;
  if (m_nReserved == 0) return kOk;
  std::uint32_t answer = kOk;
  if (m_nReserved == 1) {
    if (m_hActive == nullptr) {
      answer = kNotOpened;
    } else {
      auto release = Bind<FnInfo>("ifReleaseUnit");
      answer = release == nullptr ? kMissing : release(&m_Opened);
    }
  }
  --m_nReserved;
  return answer;
}

#define RESERVED_CALL(type, name, missing, ...) \
  if (!Reserved()) return kNotReserved;         \
  auto fn = Bind<type>(name);                   \
  if (fn == nullptr) return missing;            \
  return fn(&m_Opened __VA_OPT__(, ) __VA_ARGS__)

std::uint32_t CIFLoader::ReadHardEndorser(char* text) {
  if (text == nullptr) return kMissing;
  RESERVED_CALL(FnText, "ifOperateHardEndorser", kUnsupported, 32, text);
}

std::uint32_t CIFLoader::WriteHardEndorser(char* text) {
  if (text == nullptr) return kMissing;
  RESERVED_CALL(FnText, "ifOperateHardEndorser", kUnsupported, 33, text);
}

std::uint32_t CIFLoader::SetHardEndorser(int onOff) { RESERVED_CALL(FnInt, "ifSetHardEndorser", kUnsupported, onOff); }

std::uint32_t CIFLoader::SetADFMode(SCN_ADF_MOTION* adf) {
  if (adf == nullptr) return kMissing;
  RESERVED_CALL(FnAdf, "ifSetADFMode", kMissing, adf);
}

std::uint32_t CIFLoader::ScanWaitMode(int mode) { RESERVED_CALL(FnInt, "ifScanWaitMode", kMissing, mode); }

std::uint32_t CIFLoader::SetPaperPos(int position) { RESERVED_CALL(FnInt, "ifSetPaperPos", kMissing, position); }

std::uint32_t CIFLoader::SetParam(SCN_PARAM* param) {
  if (param == nullptr) return kMissing;
  RESERVED_CALL(FnMotion, "ifSetParam", kMissing, &param->Motion);
}

std::uint32_t CIFLoader::SetWindow(int mode, SCN_PARAM* param) {
  if (param == nullptr) return kMissing;
  RESERVED_CALL(FnWindow, "ifSetWindow", kMissing, mode, &param->Window);
}

std::uint32_t CIFLoader::GetImage(std::uint32_t blockBytes, std::uint32_t lineBytes, void* buffer,
                                  std::uint32_t* bytesRead) {
  if (buffer == nullptr || bytesRead == nullptr) return kMissing;
  RESERVED_CALL(FnImage, "ifGetImage", kMissing, blockBytes, static_cast<char*>(buffer), bytesRead, lineBytes);
}

std::uint32_t CIFLoader::StopImage() { RESERVED_CALL(FnInfo, "ifStopImage", kMissing); }
std::uint32_t CIFLoader::DetectWidth() { RESERVED_CALL(FnInfo, "ifDetectWidth", kMissing); }
std::uint32_t CIFLoader::DetectLength() { RESERVED_CALL(FnInfo, "ifDetectLength", kMissing); }

std::uint32_t CIFLoader::GetPaperSize(SCN_PAPER_SIZE* size) {
  if (size == nullptr) return kMissing;
  RESERVED_CALL(FnPaper, "ifGetPaperSize", kMissing, size);
}

#undef RESERVED_CALL

std::uint32_t CIFLoader::GetReservedADFStatus(SCN_FEED_STATUS* status) {
  if (status == nullptr) return kMissing;
  if (!Reserved()) return kNotOpened;
  auto fn = Bind<FnFeed>("ifGetADFStatus");
  if (fn == nullptr) return kUnsupported;
  return fn(&m_Opened, status);
}

std::uint32_t CIFLoader::SetPaperPosChecked(int position) {
  if (position != 0 && position != 1) return kUnsupported;
  return SetPaperPos(position);
}

void CIFLoader::Discard(HMODULE* module) {
  if (module == nullptr || *module == nullptr) return;
  auto discard = reinterpret_cast<FnVoid>(GetProcAddress(*module, "ifDiscardControl"));
  if (discard) discard();
  if (m_hActive == *module) m_hActive = nullptr;
  FreeLibrary(*module);
  *module = nullptr;
}

void CIFLoader::DiscardAll() {
  Discard(&m_hScsi);
  Discard(&m_hNetwork);
  Discard(&m_hSti);
  m_nOpened = -1;
  m_nReserved = 0;
  std::memset(&m_Opened, 0, sizeof m_Opened);
}
