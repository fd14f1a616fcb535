#include "scsi_control.h"

#include "global_block.h"
#include "model_table.h"
#include "vendor_ini.h"

#include <status_words.h>
#include <win32/profile.h>
#include <win32/system.h>
#include <win32/text.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::uint16_t kModule = status::kModuleScsi;
constexpr DWORD kWordOk = status::Make(kModule, 0);
constexpr DWORD kWordLoadFailed = status::Make(kModule, status::kLoadFailed);
constexpr DWORD kWordMissing = status::Make(kModule, status::kMissing);
constexpr DWORD kSupportFailed = 0x2404;
// The scanner to open is not among the last browse's, or its device object
// cannot be made.
constexpr DWORD kCannotOpenScanner = 0x2405;
constexpr DWORD kNotOpenToClose = 0x2406;
constexpr DWORD kNotOpen = 0x2407;
constexpr DWORD kNotInVendorIni = 0x240B;
constexpr int kInquiryLength = 36;

// The process's device object: the open scanner's, or none.
CDevModel* g_pDevice = nullptr;

// Inquiry text of n bytes: up to the first zero byte, trailing blanks removed.
std::string inquiry_text(const BYTE* field, std::size_t n) {
  std::string s(reinterpret_cast<const char*>(field), n);
  s = s.substr(0, s.find('\0'));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string trim_right(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A fixed field that is not terminated when the text fills it.
void copy_unterminated(char* field, std::size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(size, text.size()));
}

}  // namespace

CSCSIControl::CSCSIControl() = default;

// The libraries and the device object are released by DiscardControl.
CSCSIControl::~CSCSIControl() = default;

DWORD CSCSIControl::Word(DWORD code) const { return status::Make(kModule, static_cast<std::uint16_t>(code)); }

ASPI_BINDING CSCSIControl::Binding() const {
  ASPI_BINDING b;
  b.pSend = m_pSendASPI32Command;
  b.bWin32s = m_bWin32s;
  b.pSend16 = m_putASPI16SendCommand;
  b.pClear16 = m_putASPI16ClearFlags;
  return b;
}

DWORD CSCSIControl::send(void* block, int code16) {
  if (m_bWin32s) return m_putASPI16SendCommand ? m_putASPI16SendCommand(block, code16) : SS_FAILED_INIT;
  return m_pSendASPI32Command ? m_pSendASPI32Command(block) : SS_FAILED_INIT;
}

void CSCSIControl::DeleteDevice() {
  delete g_pDevice;  // a posted request of the object is cancelled with it
  g_pDevice = nullptr;
  m_nOpenIndex = -1;
  m_OpenEntry = SCSI_BROWSE_ENTRY{};
}

void CSCSIControl::ReleaseLibraries(DWORD* discard_result) {
  // Nothing may run in the background on a library that goes.
  CSCSICommand::CancelPosted();
  if (m_hAspi) FreeLibrary(m_hAspi);
  m_hAspi = nullptr;
  m_pGetASPI32SupportInfo = nullptr;
  m_pSendASPI32Command = nullptr;
  if (m_hAspi16) {
    DWORD r = m_putASPI16ControlDiscard ? m_putASPI16ControlDiscard() : 0;
    if (discard_result) *discard_result = r;
    FreeLibrary(m_hAspi16);
  }
  m_hAspi16 = nullptr;
  m_putASPI16ControlInit = nullptr;
  m_putASPI16SupportInfo = nullptr;
  m_putASPI16SendCommand = nullptr;
  m_putASPI16ControlDiscard = nullptr;
  m_putASPI16ClearFlags = nullptr;
}

DWORD CSCSIControl::InitControl() {
  // A second InitControl binds anew; the device object stays with its binding gone.
  DeleteDevice();
  ReleaseLibraries(nullptr);
  DWORD version = GetVersion();
  m_bWin32s = (version & 0x80000000u) != 0 && LOBYTE(version) < 4;
  // A library without one of its functions is let go again: nothing
  // half-bound is used later.
  auto missing = [this] {
    HMODULE& library = m_bWin32s ? m_hAspi16 : m_hAspi;
    FreeLibrary(library);
    library = nullptr;
    m_pGetASPI32SupportInfo = nullptr;
    m_pSendASPI32Command = nullptr;
    m_putASPI16ControlInit = nullptr;
    m_putASPI16SupportInfo = nullptr;
    m_putASPI16SendCommand = nullptr;
    m_putASPI16ControlDiscard = nullptr;
    m_putASPI16ClearFlags = nullptr;
    return kWordMissing;
  };
  if (m_bWin32s) {
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    char path[MAX_PATH * 2];
    std::snprintf(path, sizeof path, "%s\\Twain_32\\kesto_v2\\scanctrl\\%s", windows, "aspibr32.dll");
    m_hAspi16 = LoadLibraryA(path);
    if (!m_hAspi16) return kWordLoadFailed;
    auto bind = [this](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(GetProcAddress(m_hAspi16, name));
      return fn != nullptr;
    };
    // Each function is tested right after its own binding.
    if (!bind(m_putASPI16ControlInit, "utASPI16ControlInit")) return missing();
    if (!bind(m_putASPI16SupportInfo, "utASPI16SupportInfo")) return missing();
    if (!bind(m_putASPI16SendCommand, "utASPI16SendCommand")) return missing();
    if (!bind(m_putASPI16ControlDiscard, "utASPI16ControlDiscard")) return missing();
    if (!bind(m_putASPI16ClearFlags, "utASPI16ClearFlags")) return missing();
    return Word(LOWORD(m_putASPI16ControlInit()));
  }
  m_hAspi = LoadLibraryA("wnaspi32.dll");
  if (!m_hAspi) return kWordLoadFailed;
  m_pGetASPI32SupportInfo =
      reinterpret_cast<PFN_GetASPI32SupportInfo>(GetProcAddress(m_hAspi, "GetASPI32SupportInfo"));
  m_pSendASPI32Command = reinterpret_cast<PFN_SendASPI32Command>(GetProcAddress(m_hAspi, "SendASPI32Command"));
  if (!m_pGetASPI32SupportInfo || !m_pSendASPI32Command) return missing();
  return kWordOk;
}

DWORD CSCSIControl::BrowseScanner(SCN_INFO* list, int max, int* found) {
  if (!found) return kWordMissing;
  *found = 0;
  if (max > 0 && !list) return kWordMissing;
  const bool bound = m_bWin32s ? (m_putASPI16SupportInfo && m_putASPI16SendCommand)
                               : (m_pGetASPI32SupportInfo && m_pSendASPI32Command);
  if (!bound) return kWordMissing;  // InitControl did not bind ASPI
  DWORD support = m_bWin32s ? m_putASPI16SupportInfo() : m_pGetASPI32SupportInfo();
  if (((support >> 8) & 0xFF) != SS_COMP) return Word(kSupportFailed);
  CGlobalBlock inquiry(sizeof(SRB_HAInquiry));
  if (!inquiry) return status::kNoMemory;  // as the bare code
  auto* ha = reinterpret_cast<SRB_HAInquiry*>(inquiry.Data());
  ha->SRB_Cmd = SC_HA_INQUIRY;
  ha->SRB_HaId = 0;
  if (send(ha, ASPI16_HA_INQUIRY) != SS_COMP) return Word(kScsiFailed);
  m_dwAdapterCount = ha->HA_Count;
  DWORD r = scsiGetDeviceType(list, max, found);
  return r ? Word(r) : kWordOk;
}

bool CSCSIControl::GetHostAdapterInfo(BYTE adapter, DWORD* max_transfer, int* targets) {
  CGlobalBlock block(sizeof(SRB_HAInquiry));
  if (!block) return false;
  auto* ha = reinterpret_cast<SRB_HAInquiry*>(block.Data());
  ha->SRB_Cmd = SC_HA_INQUIRY;
  ha->SRB_HaId = adapter;
  if (send(ha, ASPI16_HA_INQUIRY) != SS_COMP) return false;
  // ASPI leaves the target count 0 on adapters that do not report one (those
  // of narrow SCSI, before the count was added to the inquiry); such an
  // adapter has the 8 targets of narrow SCSI, so 0 is walked as 8.
  *targets = ha->HA_Unique[3] ? ha->HA_Unique[3] : 8;
  *max_transfer = static_cast<DWORD>(ha->HA_Unique[4]) | (static_cast<DWORD>(ha->HA_Unique[5]) << 8) |
                  (static_cast<DWORD>(ha->HA_Unique[6]) << 16) | (static_cast<DWORD>(ha->HA_Unique[7]) << 24);
  return true;
}

DWORD CSCSIControl::scsiGetDeviceType(SCN_INFO* list, int max, int* found) {
  *found = 0;
  m_nBrowseCount = 0;
  max = std::clamp(max, 0, SCN_MAX_SCANNERS);
  DWORD remembered = 0;
  for (DWORD a = 0; a < m_dwAdapterCount; ++a) {
    const BYTE adapter = static_cast<BYTE>(a);
    DWORD max_transfer = 1024;
    int targets = 8;
    if (!m_bWin32s && !GetHostAdapterInfo(adapter, &max_transfer, &targets)) return kScsiFailed;
    for (int t = 0; t < targets; ++t) {
      CGlobalBlock block(sizeof(SRB_GDEVBlock));
      if (!block) return status::kNoMemory;
      auto* dev = reinterpret_cast<SRB_GDEVBlock*>(block.Data());
      dev->SRB_Cmd = SC_GET_DEV_TYPE;
      dev->SRB_HaId = adapter;
      dev->SRB_Target = static_cast<BYTE>(t);
      dev->SRB_Lun = 0;
      DWORD r = send(dev, ASPI16_GET_DEV_TYPE);
      if (r == SS_NO_DEVICE) continue;
      if (r != SS_COMP) return kScsiFailed;
      if (dev->SRB_DeviceType != DTYPE_SCANNER) continue;
      if (CheckDeviceType(adapter, static_cast<BYTE>(t), 0, list, found, max, max_transfer) != 0)
        remembered = kScsiFailed;
    }
  }
  return *found ? 0 : remembered;
}

DWORD CSCSIControl::CheckDeviceType(BYTE adapter, BYTE target, BYTE lun, SCN_INFO* list, int* found, int max,
                                    DWORD max_transfer) {
  CGlobalBlock data(kInquiryLength);
  if (!data) return status::kNoMemory;
  const BYTE* inq = data.Data();
  if (DWORD r = scsiGetStdInquiry(adapter, target, data.Data(), kInquiryLength)) return r;
  const char* vendor = reinterpret_cast<const char*>(inq + 8);
  const char* product = reinterpret_cast<const char*>(inq + 16);
  std::string inside = GetProductName(0, vendor, product, "InsideID");
  if (inside.empty()) return kNotInVendorIni;
  const int model_class = LookupModelClass(inside.c_str());
  if (model_class < 0) return 0;  // known to "Vendor.ini", not to the model table: skipped
  if (*found + 1 > max) return status::kListFull;

  const std::string display_vendor = trim_right(GetProductName(1, vendor, product, "VendorID"));
  const std::string display_product = trim_right(GetProductName(0, vendor, product, "VendorID"));
  const std::string revision = inquiry_text(inq + 32, 4);
  SCN_INFO& info = list[*found];
  info.nIOType = SCN_IOTYPE_SCSI;
  info.nInterfaceID = target;
  info.nAdapterID = adapter;
  w32::CopyToField(info.szVenderID, sizeof info.szVenderID, display_vendor);
  w32::CopyToField(info.szProductName, sizeof info.szProductName, display_product);
  w32::CopyToField(info.szInsideVenderID, sizeof info.szInsideVenderID, inquiry_text(inq + 8, 8));
  w32::CopyToField(info.szInsideProductName, sizeof info.szInsideProductName, inquiry_text(inq + 16, 16));
  w32::CopyToField(info.szVersionInfo, sizeof info.szVersionInfo, revision);

  SCSI_BROWSE_ENTRY& entry = m_Browse[*found];
  entry = SCSI_BROWSE_ENTRY{};
  entry.dwMaxTransfer = max_transfer;
  entry.nDeviceClass = model_class;
  entry.bHostAdapter = adapter;
  entry.bLun = lun;
  entry.bTarget = target;
  copy_unterminated(entry.szRevision, sizeof entry.szRevision, revision);
  copy_unterminated(entry.szVendor, sizeof entry.szVendor, info.szVenderID);
  copy_unterminated(entry.szProduct, sizeof entry.szProduct, info.szProductName);
  ++*found;
  m_nBrowseCount = *found;
  return 0;
}

DWORD CSCSIControl::scsiGetStdInquiry(BYTE adapter, BYTE target, BYTE* buffer, BYTE length) {
  if (scsiTestUnitReady(adapter, target) == -1) scsiTestUnitReady(adapter, target);  // once more after a reset
  CGlobalBlock block(sizeof(SRB_ExecSCSICmd));
  if (!block) return status::kNoMemory;
  auto* srb = reinterpret_cast<SRB_ExecSCSICmd*>(block.Data());
  srb->SRB_Cmd = SC_EXEC_SCSI_CMD;
  srb->SRB_HaId = adapter;
  srb->SRB_Flags = SRB_DIR_IN | SRB_EVENT_NOTIFY;
  srb->SRB_Target = target;
  srb->SRB_BufLen = length;
  srb->SRB_BufPointer = buffer;
  srb->SRB_SenseLen = SENSE_LEN;
  srb->SRB_CDBLen = 6;
  const BYTE cdb[6] = {0x12, 0, 0, 0, length, 0};
  std::memcpy(srb->CDBByte, cdb, sizeof cdb);
  return static_cast<DWORD>(scsiCallAspi(srb));
}

int CSCSIControl::scsiTestUnitReady(BYTE adapter, BYTE target) {
  CGlobalBlock block(sizeof(SRB_ExecSCSICmd));
  if (!block) return 1;
  auto* srb = reinterpret_cast<SRB_ExecSCSICmd*>(block.Data());
  srb->SRB_Cmd = SC_EXEC_SCSI_CMD;
  srb->SRB_HaId = adapter;
  srb->SRB_Flags = SRB_DIR_OUT | SRB_EVENT_NOTIFY;
  srb->SRB_Target = target;
  srb->SRB_SenseLen = SENSE_LEN;
  srb->SRB_CDBLen = 6;
  return scsiCallAspi(srb);
}

int CSCSIControl::scsiCallAspi(SRB_ExecSCSICmd* block) {
  if (AspiExecAndWait(Binding(), block) != 0) return 1;
  const BYTE request = AspiStatus(block);
  if (request != SS_COMP && request != SS_ERR) return 1;
  // A CHECK CONDITION without its sense is still an answer of the device; it
  // cannot be told to be the power-on report.
  if (block->SRB_HaStat == HASTAT_REQUEST_SENSE_FAILED && block->SRB_TargStat == STATUS_CHKCOND) return 0;
  if (block->SRB_HaStat != HASTAT_OK && block->SRB_HaStat != HASTAT_DO_DU) return 1;
  if (block->SRB_TargStat == STATUS_GOOD) return 0;
  if (block->SRB_TargStat != STATUS_CHKCOND) return 1;
  return (block->SenseArea[12] == 0x29 && block->SenseArea[13] == 0x00) ? -1 : 0;
}

std::string CSCSIControl::PadSpace2Underbar(const char* field, int length) {
  return ::PadSpace2Underbar(field, length);
}

std::string CSCSIControl::PadUnderbar2Space(std::string text) { return ::PadUnderbar2Space(std::move(text)); }

std::string CSCSIControl::GetProductName(int kind, const char* vendor8, const char* product16, const char* key) {
  return ::GetProductName(kind, vendor8, product16, key);
}

DWORD CSCSIControl::OpenScanner(SCN_INFO* info) {
  if (!info) return kWordMissing;
  int index = -1;
  for (int i = 0; i < m_nBrowseCount; ++i) {
    if (m_Browse[i].bTarget == info->nInterfaceID &&
        std::strncmp(m_Browse[i].szProduct, info->szProductName, sizeof m_Browse[i].szProduct) == 0) {
      index = i;
      break;
    }
  }
  if (index < 0) return Word(kCannotOpenScanner);
  DeleteDevice();  // the earlier scanner's object goes first
  const SCSI_BROWSE_ENTRY& entry = m_Browse[index];
  DEV_IDENTITY identity{};
  std::memcpy(identity.szVendorID, entry.szVendor, sizeof identity.szVendorID);
  std::memcpy(identity.szProductID, entry.szProduct, sizeof identity.szProductID);
  std::memcpy(identity.szRevision, entry.szRevision, sizeof identity.szRevision);
  std::unique_ptr<CDevCommand> command;
  try {
    command = std::make_unique<CSCSICommand>(entry.bHostAdapter, entry.bTarget, entry.bLun, entry.dwMaxTransfer,
                                             Binding());
  } catch (const std::bad_alloc&) {
    return Word(kCannotOpenScanner);
  }
  // A command layer without its request block could send nothing: the
  // device object counts as not created.
  if (!static_cast<CSCSICommand*>(command.get())->HasRequestBlock()) return Word(kCannotOpenScanner);
  g_pDevice = CreateDevModel(entry.nDeviceClass, identity, std::move(command));
  if (!g_pDevice) return Word(kCannotOpenScanner);
  m_nOpenIndex = index;
  m_OpenEntry = entry;
  return kWordOk;
}

bool CSCSIControl::CheckScsiID(const SCN_INFO* info) const {
  return info && g_pDevice && m_nOpenIndex >= 0 && m_OpenEntry.bTarget == info->nInterfaceID;
}

DWORD CSCSIControl::CloseScanner(SCN_INFO* info) {
  if (!CheckScsiID(info)) return Word(kNotOpenToClose);
  DeleteDevice();
  return kWordOk;
}

DWORD CSCSIControl::DiscardControl() {
  DWORD discard = 0;
  DeleteDevice();
  ReleaseLibraries(&discard);
  return Word(LOWORD(discard));
}

#define SCSI_FORWARD(call)                              \
  do {                                                  \
    if (!CheckScsiID(info)) return Word(kNotOpen);      \
    return Word(g_pDevice->call);                       \
  } while (0)

DWORD CSCSIControl::GetInfomation(SCN_INFO* info, SCN_SPEC* spec, SCN_GAMMA* gamma, SCN_DITHER* dither) {
  SCSI_FORWARD(GetInfomation(spec, gamma, dither));
}
DWORD CSCSIControl::ReserveUnit(SCN_INFO* info) { SCSI_FORWARD(ReserveUnit()); }
DWORD CSCSIControl::ReleaseUnit(SCN_INFO* info) { SCSI_FORWARD(ReleaseUnit()); }
DWORD CSCSIControl::SetParam(SCN_INFO* info, SCN_MOTION* motion) { SCSI_FORWARD(SetParam(motion)); }
DWORD CSCSIControl::SetWindow(SCN_INFO* info, int side, SCN_WINDOW* window) { SCSI_FORWARD(SetWindow(side, window)); }
DWORD CSCSIControl::GetImage(SCN_INFO* info, DWORD block_size, char* buffer, DWORD* bytes_read,
                             DWORD bytes_per_line) {
  SCSI_FORWARD(GetImage(block_size, reinterpret_cast<BYTE*>(buffer), bytes_read, bytes_per_line));
}
DWORD CSCSIControl::StopImage(SCN_INFO* info) { SCSI_FORWARD(StopImage()); }
DWORD CSCSIControl::SetPaperPos(SCN_INFO* info, int position) { SCSI_FORWARD(SetPaperPos(position)); }
DWORD CSCSIControl::GetUnitStatus(SCN_INFO* info) { SCSI_FORWARD(GetUnitStatus()); }
DWORD CSCSIControl::GetADFStatus(SCN_INFO* info, SCN_FEED_STATUS* status) { SCSI_FORWARD(GetADFStatus(status)); }
DWORD CSCSIControl::DetectWidth(SCN_INFO* info) { SCSI_FORWARD(GetPaperSize(0, nullptr)); }
DWORD CSCSIControl::DetectLength(SCN_INFO* info) { SCSI_FORWARD(GetPaperSize(1, nullptr)); }
DWORD CSCSIControl::GetPaperSize(SCN_INFO* info, SCN_PAPER_SIZE* size) { SCSI_FORWARD(GetPaperSize(2, size)); }
DWORD CSCSIControl::SetADFMode(SCN_INFO* info, SCN_ADF_MOTION* adf) { SCSI_FORWARD(SetADFMode(adf)); }
DWORD CSCSIControl::ScanWaitMode(SCN_INFO* info, int mode) { SCSI_FORWARD(ScanWaitMode(mode)); }
DWORD CSCSIControl::GetSenseData(SCN_INFO* info, SCN_IFC_LASTSENSE* sense) { SCSI_FORWARD(GetSenseData(sense)); }
DWORD CSCSIControl::GetSensorData(SCN_INFO* info, void* data) { SCSI_FORWARD(GetSensorData(data)); }
DWORD CSCSIControl::GetServiceData(SCN_INFO* info, void* data) { SCSI_FORWARD(GetServiceData(data)); }
DWORD CSCSIControl::GetSkewData(SCN_INFO* info, void* data) { SCSI_FORWARD(GetSkewData(data)); }
DWORD CSCSIControl::GetMaintenamceData(SCN_INFO* info, void* data) { SCSI_FORWARD(GetMaintenamceData(data)); }
DWORD CSCSIControl::SetMaintenamceData(SCN_INFO* info, void* data) { SCSI_FORWARD(SetMaintenamceData(data)); }
DWORD CSCSIControl::GetAutoSeparationData(SCN_INFO* info, int id, void* data) {
  SCSI_FORWARD(GetAutoSeparationData(id, data));
}
DWORD CSCSIControl::SetAutoSeparationData(SCN_INFO* info, int id, void* data) {
  SCSI_FORWARD(SetAutoSeparationData(id, data));
}
DWORD CSCSIControl::GetAutoBinarizationData(SCN_INFO* info, int id, void* data) {
  SCSI_FORWARD(GetAutoBinarizationData(id, data));
}
DWORD CSCSIControl::SetAutoBinarizationData(SCN_INFO* info, int id, void* data) {
  SCSI_FORWARD(SetAutoBinarizationData(id, data));
}
DWORD CSCSIControl::GetDitherData(SCN_INFO* info, int id, SCN_DITHER_DATA* dither) {
  SCSI_FORWARD(GetDitherData(id, dither));
}
DWORD CSCSIControl::SetDitherData(SCN_INFO* info, int id, SCN_DITHER_DATA* dither) {
  SCSI_FORWARD(SetDitherData(id, dither));
}
DWORD CSCSIControl::GetGammaData(SCN_INFO* info, int id, SCN_GAMMA_DATA* gamma) {
  SCSI_FORWARD(GetGammaData(id, gamma));
}
DWORD CSCSIControl::SetGammaData(SCN_INFO* info, int id, SCN_GAMMA_DATA* gamma) {
  SCSI_FORWARD(SetGammaData(id, gamma));
}
DWORD CSCSIControl::OperateHardEndorser(SCN_INFO* info, int kind, char* text) {
  SCSI_FORWARD(OperateHardEndorser(kind, text));
}
DWORD CSCSIControl::SetHardEndorser(SCN_INFO* info, int kind) { SCSI_FORWARD(SetHardEndorser(kind)); }

#undef SCSI_FORWARD
