#include "net_control.h"

#include "net_log.h"

#include <model_names.h>
#include <net/winsock.h>
#include <status_words.h>

#include <cstring>
#include <new>

namespace {

constexpr std::uint16_t kModule = status::kModuleNetwork;
constexpr DWORD kCannotOpen = 0x2805;
constexpr DWORD kNotOpenToClose = 0x2806;
constexpr DWORD kNotOpen = 0x2807;
constexpr DWORD kWinsockFailed = 0x2824;
constexpr DWORD kUnsupported = status::kUnsupported;
constexpr DWORD kNoMemory = status::kNoMemory;
constexpr const char* kLog = "NetworkCtlLog";
constexpr int kMaxWinsockRestarts = 8;

const NET_FAMILY_FILTER kFamilies[2] = {{models::kNetFamily0, 0}, {models::kNetFamily1, 1}};

// The process's device object: the open scanner's, or none.
CNetDevice* g_pDevice = nullptr;

DWORD Word(DWORD code) { return status::Make(kModule, static_cast<std::uint16_t>(code)); }

void Start(const char* name, const SCN_INFO* info) {
  std::string text = std::string(name) + "-Start";
  if (NetLogBanner(text.c_str()) && info) NetLogScnInfo(info);
}

DWORD Result(const char* name, DWORD code) {
  const DWORD word = Word(code);
  std::string text = std::string(name) + "-Result";
  if (NetLogBanner(text.c_str())) NetLogPrintf(nullptr, nullptr, "nRc = 0x%08x", word);
  return word;
}

// The result of a table read, with the table read in its log.
template <class Table>
DWORD TableResult(const char* name, DWORD code, const Table* table, int (*log)(const Table*)) {
  const DWORD word = Word(code);
  std::string text = std::string(name) + "-Result";
  if (NetLogBanner(text.c_str())) {
    if (table) log(table);
    NetLogPrintf(nullptr, nullptr, "nRc = 0x%08x", word);
  }
  return word;
}

// WORD versions: the major version in the low byte, the minor in the high.
bool Higher(WORD a, WORD b) {
  if ((a & 0xFF) != (b & 0xFF)) return (a & 0xFF) > (b & 0xFF);
  return (a >> 8) > (b >> 8);
}

void CopyField(char* to, std::size_t to_size, const char* from, std::size_t from_size) {
  std::memcpy(to, from, to_size < from_size ? to_size : from_size);
}

}  // namespace

CNetDevice* NetOpenDevice() { return g_pDevice; }

CNetControl::~CNetControl() { DeleteDevice(); }

void CNetControl::DeleteDevice() {
  delete g_pDevice;
  g_pDevice = nullptr;
  m_nOpenIndex = -1;
  m_dwOpenAddress = 0;
}

DWORD CNetControl::CheckNetScanIP(DWORD interface_id) const {
  if (m_nOpenIndex < 0 || !g_pDevice) return kNotOpen;
  return m_dwOpenAddress == interface_id ? 0 : kNotOpen;
}

DWORD CNetControl::InitControl() {
  NetLogInit();
  DWORD rc = 0;
  ws::WSADATA data{};
  WORD requested = 0x0101;
  if (ws::WSAStartup(requested, &data) != 0) {
    rc = kWinsockFailed;
  } else {
    m_bWinsock = true;
    for (int i = 0; i < kMaxWinsockRestarts && Higher(data.wHighVersion, requested); ++i) {
      requested = data.wHighVersion;
      ws::WSACleanup();
      m_bWinsock = false;
      if (ws::WSAStartup(requested, &data) != 0) {
        rc = kWinsockFailed;
        break;
      }
      m_bWinsock = true;
    }
    if (m_bWinsock) {
      SnmpRememberMaxDatagram(data.iMaxUdpDg ? data.iMaxUdpDg : 65467);
      NetLogWsaData(&data);
    }
  }
  // A stack that did not start does not fail the module; sockets fail later.
  if (NetLogBanner("InitControl-Result")) NetLogPrintf(nullptr, nullptr, "nRc = 0x%08x", Word(rc));
  return Word(0);
}

DWORD CNetControl::DiscardControl() {
  DeleteDevice();
  if (m_bWinsock) ws::WSACleanup();
  m_bWinsock = false;
  return Result("DiscardControl", 0);
}

DWORD CNetControl::BrowseScanner(SCN_INFO* list, int max, int* found) {
  if (NetLogBanner("Browse-Start")) NetLogPrintf(kLog, "Interface", "nScnInfoCount = %d", max);
  std::memset(m_Browse, 0, sizeof m_Browse);
  int room = max < 0 ? 0 : max > SCN_MAX_SCANNERS ? SCN_MAX_SCANNERS : max;
  if (!list) room = 0;
  int n = 0;
  CSnmpBrowser* browser = new (std::nothrow) CSnmpBrowser;
  DWORD rc = kNoMemory;
  if (browser) {
    rc = browser->Browse(m_Browse, room, &n, kFamilies, 2);
    delete browser;
  }
  if (n > room) n = room;
  if (n < 0) n = 0;
  for (int i = 0; i < n; ++i) {
    const NET_BROWSE_ENTRY& e = m_Browse[i];
    SCN_INFO& s = list[i];
    s.nBrowsID = i;
    s.nIOType = SCN_IOTYPE_NETWORK;
    s.nInterfaceID = static_cast<std::int32_t>(e.address);
    CopyField(s.szInterfaceId, sizeof s.szInterfaceId, e.printer_name, sizeof e.printer_name);
    CopyField(s.szVenderID, sizeof s.szVenderID, e.vendor, sizeof e.vendor);
    CopyField(s.szProductName, sizeof s.szProductName, e.product, sizeof e.product);
    std::memset(s.szInsideVenderID, 0, sizeof s.szInsideVenderID);
    std::memcpy(s.szInsideVenderID, e.oem_id, sizeof e.oem_id);
    std::memset(s.szInsideProductName, 0, sizeof s.szInsideProductName);
    std::memcpy(s.szInsideProductName, e.system_name, sizeof e.system_name);
    CopyField(s.szVersionInfo, sizeof s.szVersionInfo, e.version, sizeof e.version);
  }
  if (found) *found = n;
  const DWORD word = Word(rc);
  if (NetLogBanner("Browse-Result")) {
    if (NetLogPrintf(kLog, "Interface", "FindScnCount  = %d", n))
      for (int i = 0; i < n; ++i) NetLogScnInfo(&list[i], i + 1);
    NetLogPrintf(nullptr, nullptr, "nRc = 0x%08x", word);
  }
  return word;
}

DWORD CNetControl::OpenScanner(SCN_INFO* info) {
  Start("OpenScanner", info);
  if (!info) return Result("OpenScanner", kCannotOpen);
  int index = -1;
  for (int i = 0; i < SCN_MAX_SCANNERS; ++i) {
    const NET_BROWSE_ENTRY& e = m_Browse[i];
    if (e.address == static_cast<std::uint32_t>(info->nInterfaceID) &&
        std::memcmp(e.system_name, info->szInsideProductName, sizeof e.system_name) == 0) {
      index = i;
      break;
    }
  }
  if (index < 0) return Result("OpenScanner", kCannotOpen);
  // A scanner left open is let go first: one device object per process.
  DeleteDevice();
  const NET_BROWSE_ENTRY& e = m_Browse[index];
  char oem[9] = {}, system[17] = {}, version[33] = {};
  std::memcpy(oem, e.oem_id, sizeof e.oem_id);
  std::memcpy(system, e.system_name, sizeof e.system_name);
  std::memcpy(version, e.version, sizeof e.version);
  CNetDevice* device = nullptr;
  if (e.type == 0) device = new (std::nothrow) CNetDeviceA(e.address_text, oem, system, version);
  else if (e.type == 1) device = new (std::nothrow) CNetDeviceB(e.address_text, oem, system, version);
  if (!device) return Result("OpenScanner", kCannotOpen);
  g_pDevice = device;
  m_nOpenIndex = index;
  m_dwOpenAddress = e.address;
  return Result("OpenScanner", 0);
}

DWORD CNetControl::CloseScanner(SCN_INFO* info) {
  Start("CloseScanner", info);
  if (!info || CheckNetScanIP(static_cast<DWORD>(info->nInterfaceID)) != 0)
    return Result("CloseScanner", kNotOpenToClose);
  DeleteDevice();
  return Result("CloseScanner", 0);
}

#define NET_CHECK(name)                                                                      \
  DWORD rc = info ? CheckNetScanIP(static_cast<DWORD>(info->nInterfaceID)) : kNotOpen;      \
  if (rc != 0) return Result(name, rc)

DWORD CNetControl::GetInfomation(SCN_INFO* info, SCN_SPEC* spec, SCN_GAMMA* gamma, SCN_DITHER* dither) {
  Start("GetInfomation", info);
  NET_CHECK("GetInfomation");
  rc = g_pDevice->GetInfomation(spec, gamma, dither);
  const DWORD word = Word(rc);
  if (NetLogBanner("GetInfomation-Result")) {
    if (spec) NetLogScnSpec(spec);
    if (gamma) NetLogScnGamma(gamma);
    if (dither) NetLogScnDither(dither);
    NetLogPrintf(nullptr, nullptr, "nRc = 0x%08x", word);
  }
  return word;
}

DWORD CNetControl::ReserveUnit(SCN_INFO* info) {
  Start("ReserveUnit", info);
  NET_CHECK("ReserveUnit");
  return Result("ReserveUnit", g_pDevice->ReserveUnit());
}

DWORD CNetControl::ReleaseUnit(SCN_INFO* info) {
  Start("ReleaseUnit", info);
  NET_CHECK("ReleaseUnit");
  return Result("ReleaseUnit", g_pDevice->ReleaseUnit());
}

DWORD CNetControl::SetParam(SCN_INFO* info, SCN_MOTION* motion) {
  Start("SetParam", info);
  if (motion && NetLogSwitch(kLog, "Interface") == 1) NetLogScnMotion(motion);
  NET_CHECK("SetParam");
  return Result("SetParam", g_pDevice->SetParam(motion));
}

DWORD CNetControl::SetWindow(SCN_INFO* info, int side, SCN_WINDOW* window) {
  Start("SetWindow", info);
  if (NetLogPrintf(kLog, "Interface", "nSide = %d", side) && window) NetLogScnWindow(window);
  NET_CHECK("SetWindow");
  return Result("SetWindow", g_pDevice->SetWindow(side, window));
}

DWORD CNetControl::GetImage(SCN_INFO* info, DWORD block_size, char* buffer, DWORD* bytes_read,
                            DWORD bytes_per_line) {
  Start("GetImage", info);
  NetLogPrintf(kLog, "Interface", "uBlockSize = %ld\nlLineSize = %ld", static_cast<long>(block_size),
               static_cast<long>(bytes_per_line));
  DWORD rc = info ? CheckNetScanIP(static_cast<DWORD>(info->nInterfaceID)) : kNotOpen;
  if (rc == 0) rc = g_pDevice->GetImage(block_size, reinterpret_cast<BYTE*>(buffer), bytes_read, bytes_per_line);
  const DWORD word = Word(rc);
  if (NetLogBanner("GetImage-Result")) {
    NetLogPrintf(kLog, "Interface", "ReadSize = %ld", static_cast<long>(bytes_read ? *bytes_read : 0));
    NetLogPrintf(nullptr, nullptr, "nRc = 0x%08x", word);
  }
  return word;
}

DWORD CNetControl::StopImage(SCN_INFO* info) {
  Start("StopImage", info);
  NET_CHECK("StopImage");
  return Result("StopImage", g_pDevice->StopImage());
}

DWORD CNetControl::SetPaperPos(SCN_INFO* info, int position) {
  Start("SetPaperPos", info);
  NetLogPrintf(kLog, "Interface", "nLoadPosition = 0x%d", position);
  NET_CHECK("SetPaperPos");
  return Result("SetPaperPos", g_pDevice->SetPaperPos(position));
}

DWORD CNetControl::GetUnitStatus(SCN_INFO* info) {
  Start("GetUnitStatus", info);
  NET_CHECK("GetUnitStatus");
  return Result("GetUnitStatus", g_pDevice->GetUnitStatus());
}

DWORD CNetControl::GetADFStatus(SCN_INFO* info, SCN_FEED_STATUS* status) {
  Start("GetADFStatus", info);
  DWORD rc = info ? CheckNetScanIP(static_cast<DWORD>(info->nInterfaceID)) : kNotOpen;
  if (rc == 0) rc = g_pDevice->GetADFStatus(status);
  const DWORD word = Word(rc);
  if (NetLogBanner("GetADFStatus-Result")) {
    if (status) NetLogScnFeedStatus(status);
    NetLogPrintf(nullptr, nullptr, "nRc = 0x%08x", word);
  }
  return word;
}

DWORD CNetControl::DetectWidth(SCN_INFO* info) {
  Start("DetectWidth", info);
  NET_CHECK("DetectWidth");
  return Result("DetectWidth", g_pDevice->GetPaperSize(0, nullptr));
}

DWORD CNetControl::DetectLength(SCN_INFO* info) {
  Start("DetectLength", info);
  NET_CHECK("DetectLength");
  return Result("DetectLength", g_pDevice->GetPaperSize(1, nullptr));
}

DWORD CNetControl::GetPaperSize(SCN_INFO* info, SCN_PAPER_SIZE* size) {
  Start("GetPaperSize", info);
  DWORD rc = info ? CheckNetScanIP(static_cast<DWORD>(info->nInterfaceID)) : kNotOpen;
  if (rc == 0) rc = g_pDevice->GetPaperSize(2, size);
  const DWORD word = Word(rc);
  if (NetLogBanner("GetPaperSize-Result")) {
    if (size) NetLogScnPaperSize(size);
    NetLogPrintf(nullptr, nullptr, "nRc = 0x%08x", word);
  }
  return word;
}

DWORD CNetControl::SetADFMode(SCN_INFO* info, SCN_ADF_MOTION* adf) {
  Start("SetADFMode", info);
  if (adf && NetLogSwitch(kLog, "Interface") == 1) NetLogScnAdfMotion(adf);
  NET_CHECK("SetADFMode");
  return Result("SetADFMode", g_pDevice->SetADFMode(adf));
}

DWORD CNetControl::ScanWaitMode(SCN_INFO* info, int mode) {
  Start("ScanWaitMode", info);
  NetLogPrintf(kLog, "Interface", "mode = %d", mode);
  NET_CHECK("ScanWaitMode");
  return Result("ScanWaitMode", g_pDevice->ScanWaitMode(mode));
}

DWORD CNetControl::GetSenseData(SCN_INFO* info, SCN_IFC_LASTSENSE* sense) {
  if (sense) *sense = {};
  Start("GetSenseData", info);
  DWORD rc = info ? CheckNetScanIP(static_cast<DWORD>(info->nInterfaceID)) : kNotOpen;
  if (rc == 0) rc = g_pDevice->GetSenseData(sense);
  const DWORD word = Word(rc);
  if (NetLogBanner("GetSenseData-Result")) {
    if (sense) NetLogScnLastSense(sense);
    NetLogPrintf(nullptr, nullptr, "nRc = 0x%08x", word);
  }
  return word;
}

DWORD CNetControl::Unsupported(const char* name, SCN_INFO* info) {
  Start(name, info);
  NET_CHECK(name);
  return Result(name, kUnsupported);
}

DWORD CNetControl::GetSensorData(SCN_INFO* info, void*) { return Unsupported("GetSensorData", info); }
DWORD CNetControl::GetServiceData(SCN_INFO* info, void*) { return Unsupported("GetServiceData", info); }
DWORD CNetControl::GetSkewData(SCN_INFO* info, void*) { return Unsupported("GetSkewData", info); }
DWORD CNetControl::GetMaintenamceData(SCN_INFO* info, void*) { return Unsupported("GetMaintenanceData", info); }
DWORD CNetControl::SetMaintenamceData(SCN_INFO* info, void*) { return Unsupported("SetMaintenanceData", info); }
DWORD CNetControl::GetAutoSeparationData(SCN_INFO* info, int, void*) {
  return Unsupported("GetAutoSeparationData", info);
}
DWORD CNetControl::SetAutoSeparationData(SCN_INFO* info, int, void*) {
  return Unsupported("SetAutoSeparationData", info);
}
DWORD CNetControl::GetAutoBinarizationData(SCN_INFO* info, int, void*) {
  return Unsupported("GetAutoBinarizationData", info);
}
DWORD CNetControl::SetAutoBinarizationData(SCN_INFO* info, int, void*) {
  return Unsupported("SetAutoBinarizationData", info);
}

DWORD CNetControl::GetDitherData(SCN_INFO* info, int id, SCN_DITHER_DATA* dither) {
  Start("GetDitherData", info);
  NetLogPrintf(nullptr, nullptr, "nDitherID = %d", id);
  DWORD rc = info ? CheckNetScanIP(static_cast<DWORD>(info->nInterfaceID)) : kNotOpen;
  if (rc == 0) rc = g_pDevice->GetDitherData(id, dither);
  return TableResult("GetDitherData", rc, dither, NetLogScnDitherData);
}

DWORD CNetControl::SetDitherData(SCN_INFO* info, int id, SCN_DITHER_DATA* dither) {
  Start("SetDitherData", info);
  NetLogPrintf(nullptr, nullptr, "nDitherID = %d", id);
  if (dither) NetLogScnDitherData(dither);
  NET_CHECK("SetDitherData");
  return Result("SetDitherData", g_pDevice->SetDitherData(id, dither));
}

DWORD CNetControl::GetGammaData(SCN_INFO* info, int id, SCN_GAMMA_DATA* gamma) {
  Start("GetGammaData", info);
  NetLogPrintf(nullptr, nullptr, "nGammaID = %d", id);
  DWORD rc = info ? CheckNetScanIP(static_cast<DWORD>(info->nInterfaceID)) : kNotOpen;
  if (rc == 0) rc = g_pDevice->GetGammaData(id, gamma);
  return TableResult("GetGammaData", rc, gamma, NetLogScnGammaData);
}

DWORD CNetControl::SetGammaData(SCN_INFO* info, int id, SCN_GAMMA_DATA* gamma) {
  Start("SetGammaData", info);
  NetLogPrintf(nullptr, nullptr, "nGammaID = %d", id);
  if (gamma) NetLogScnGammaData(gamma);
  NET_CHECK("SetGammaData");
  return Result("SetGammaData", g_pDevice->SetGammaData(id, gamma));
}
