/*
 * Finds scanners through the Windows Still Image service, opens one and keeps its device model
 * object for the operations that follow. InitControl obtains the service, a browse fills the
 * caller's list and m_Browse at the same indexes, and OpenScanner accepts a scanner only if the
 * last browse recorded it. The open scanner is the process-wide g_pDevice plus this control's
 * m_pStiDevice, which ReleaseDevice drops together. Call DiscardControl before destroying the
 * control, because the destructor releases nothing.
 */
#include "sti_control.h"

#include "model_table.h"
#include "vendor_ini.h"

#include <status_words.h>
#include <win32/library.h>
#include <win32/system.h>
#include <win32/text.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr std::uint16_t kModule = status::kModuleSti;
constexpr DWORD kServiceFailed = 0x2703;     // the service, or its device list, cannot be had
constexpr DWORD kCannotOpenScanner = 0x2704;  // not among the last browse's, or no device object
constexpr DWORD kReleaseFailed = 0x2705;      // closing another scanner, or an interface's release failed
constexpr DWORD kNotOpen = 0x2706;
constexpr DWORD kCannotCreateDevice = 0x8041;
constexpr int kInquiryLength = 36;

// The process's device object: the open scanner's, or none.
CDevModel* g_pDevice = nullptr;

// Kinds 2 (Windows 98 or Me) and 5 (Windows NT 5.x) have the Still Image service.
bool has_still_image() {
  // The top bit marks the Windows 95 family, the low byte is the major version and the next byte
  // the minor one. Windows 98 is 4.10 and passes, Windows 95 is 4.0 and fails on its minor 0;
  // without the top bit 5.1 passes and 6.0 does not.
  const DWORD v = GetVersion();
  const BYTE major = LOBYTE(v), minor = HIBYTE(v);
  if ((v & 0x80000000u) == 0) return major == 5;
  return major >= 4 && minor != 0;
}

// A wide string of the service (at most max units) in the ANSI code page.
std::string ansi(LPCWSTR text, std::size_t max = 1024) {
  if (!text) return {};
  // Counting by hand stops at max, so a field without a terminator is not read past its end.
  std::size_t n = 0;
  while (n < max && text[n]) ++n;
  if (n == 0) return {};
  // The first call only measures. The length is passed explicitly, so no terminator is counted in
  // the result.
  const int bytes = WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(bytes, 0)), '\0');
  if (bytes > 0) WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(n), out.data(), bytes, nullptr, nullptr);
  return out;
}

// Text cut to at most n bytes on a character boundary.
std::string cut(const std::string& text, std::size_t n) { return text.substr(0, w32::Utf8FitLength(text, n)); }

// Text cut to n bytes and padded to n with "_".
std::string cut_and_pad(const std::string& text, std::size_t n) {
  // The cut can end below n bytes when a character straddles the limit; the padding fills that gap
  // too. With n = 8, "ABC" becomes "ABC_____".
  std::string s = cut(text, n);
  s.resize(n, '_');
  return s;
}


// The decimal value of the last four characters of a name (as far as they
// are digits); 0 for a name shorter than that.
int interface_number(const std::string& name) {
  if (name.size() < 4) return 0;
  // Reading runs from the left and stops at the first non-digit: a name ending in "0012" gives 12,
  // one ending in "ab12" gives 0.
  int value = 0;
  for (char c : name.substr(name.size() - 4)) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

CSTIControl::CSTIControl() = default;

// The interfaces and the device object are released by DiscardControl.
CSTIControl::~CSTIControl() = default;

DWORD CSTIControl::Word(DWORD code) const { return status::Make(kModule, static_cast<std::uint16_t>(code)); }

// The model goes before the interface, since its transport still points at it. A null code means
// the caller does not want release failures; otherwise code is written only on failure, so preset
// it to 0.
void CSTIControl::ReleaseDevice(DWORD* code) {
  delete g_pDevice;  // the object holds the interface but does not own it
  g_pDevice = nullptr;
  if (m_pStiDevice) {
    // Release returns the references still held, so anything but 0 counts as a failure. The
    // pointer is dropped either way.
    if (m_pStiDevice->Release() != 0 && code) *code = kReleaseFailed;
    m_pStiDevice = nullptr;
  }
  m_nOpenIndex = -1;
  m_OpenEntry = STI_BROWSE_ENTRY{};
}

void CSTIControl::ReleaseService(DWORD* code) {
  if (m_pSti) {
    if (m_pSti->Release() != 0 && code) *code = kReleaseFailed;
    m_pSti = nullptr;
  }
}

DWORD CSTIControl::InitControl() {
  // A second InitControl starts anew: nothing of the first stays bound.
  ReleaseDevice(nullptr);
  ReleaseService(nullptr);
  m_bSti = has_still_image() ? 1 : 0;
  // A system without the service is no error: the control works, and its browses find nothing.
  if (!m_bSti) return Word(0);
  if (FAILED(StiCreateInstanceW(GetModuleHandleA(nullptr), STI_VERSION, &m_pSti, nullptr))) {
    m_pSti = nullptr;
    return Word(kServiceFailed);
  }
  return Word(0);
}

DWORD CSTIControl::BrowseScanner(SCN_INFO* list, int max, int* found) {
  if (!found) return Word(status::kMissing);
  *found = 0;
  if (!m_bSti) return Word(0);
  if (max > 0 && !list) return Word(status::kMissing);
  if (!m_pSti) return Word(kServiceFailed);
  return Word(stiGetDeviceType(list, max, found));
}

DWORD CSTIControl::stiGetDeviceType(SCN_INFO* list, int max, int* found) {
  *found = 0;
  // Forgets the earlier browse at once, so even a browse that fails below leaves none of the old
  // entries open to OpenScanner.
  m_nBrowseCount = 0;
  // m_Browse has SCN_MAX_SCANNERS entries and shares its index with the list, so a larger max
  // would write past it.
  max = std::clamp(max, 0, SCN_MAX_SCANNERS);
  DWORD count = 0;
  LPVOID buffer = nullptr;
  if (FAILED(m_pSti->GetDeviceList(StiDeviceTypeDefault, 0, &count, &buffer))) return kServiceFailed;
  if (!buffer) return 0;
  // The list belongs to the service, and GetDeviceInfo may not replace it:
  // the names are taken first.
  std::vector<std::u16string> names;
  const auto* info = static_cast<const STI_DEVICE_INFORMATIONW*>(buffer);
  for (DWORD i = 0; i < count; ++i) {
    if (GET_STIDEVICE_TYPE(info[i].DeviceType) != StiDeviceTypeScanner) continue;
    const WCHAR* n = info[i].szDeviceInternalName;
    // The search is bounded, so a name that fills its array still yields a terminated string.
    names.emplace_back(n, std::find(n, n + STI_MAX_INTERNAL_NAME_LENGTH - 1, u'\0'));
  }
  for (const std::u16string& name : names) {
    IStiDevice* device = nullptr;
    // A device that cannot be created is skipped and does not end the browse.
    if (FAILED(m_pSti->CreateDevice(name.c_str(), STI_DEVICE_CREATE_BOTH, &device, nullptr)) || !device) continue;
    const DWORD r = CheckDeviceType(name.c_str(), list, found, max, kStiMaxTransfer, device);
    // Released before the result is looked at, so that a full list does not leave the device
    // referenced.
    device->Release();
    if (r != 0) return r;
  }
  return 0;
}

std::string CSTIControl::PadUnderbar2Space(std::string text) { return ::PadUnderbar2Space(std::move(text)); }

std::string CSTIControl::GetProductName(int kind, LPCWSTR vendor, LPCWSTR device, const char* key) {
  // The section name is 24 bytes long: "ACME" and "Scan 10" give "ACME____Scan 10_________".
  const std::string section = cut_and_pad(ansi(vendor), 8) + cut_and_pad(ansi(device), 16);
  return GetSectionPart(kind, section, key);
}

// Returns 0 both for a scanner added and for one skipped; the caller sees the difference in
// *found. Any other result ends the browse.
DWORD CSTIControl::CheckDeviceType(LPCWSTR name, SCN_INFO* list, int* found, int max, DWORD max_transfer,
                                   IStiDevice* device) {
  LPVOID buffer = nullptr;
  if (FAILED(m_pSti->GetDeviceInfo(name, &buffer)) || !buffer) return 0;
  const auto* info = static_cast<const STI_DEVICE_INFORMATIONW*>(buffer);
  const std::string vendor = ansi(info->pszVendorDescription), description = ansi(info->pszDeviceDescription);
  std::string inside = GetProductName(0, info->pszVendorDescription, info->pszDeviceDescription, "InsideID");
  if (inside.empty()) return 0;  // not in "Vendor.ini": skipped
  inside.resize(16, ' ');
  const int model_class = LookupModelClass(inside.c_str());
  if (model_class < 0) return 0;
  // Checked after the model lookup, so unsupported devices never make the list count as full. With
  // max 2 and two found, a third supported scanner gives kListFull and the first two stay valid.
  if (*found + 1 > max) return status::kListFull;

  const std::string display_vendor =
      TrimRight(GetProductName(1, info->pszVendorDescription, info->pszDeviceDescription, "VendorID"));
  const std::string display_product =
      TrimRight(GetProductName(0, info->pszVendorDescription, info->pszDeviceDescription, "VendorID"));
  const std::string interface_id = ansi(name, STI_MAX_INTERNAL_NAME_LENGTH);
  SCN_INFO& s = list[*found];
  s.nIOType = SCN_IOTYPE_STI;
  w32::CopyToField(s.szInterfaceId, sizeof s.szInterfaceId, interface_id);
  s.nInterfaceID = interface_number(interface_id);
  w32::CopyToField(s.szVenderID, sizeof s.szVenderID, display_vendor);
  w32::CopyToField(s.szProductName, sizeof s.szProductName, display_product);
  w32::CopyToField(s.szInsideVenderID, sizeof s.szInsideVenderID, cut(vendor, 8));
  w32::CopyToField(s.szInsideProductName, sizeof s.szInsideProductName, cut(description, 16));

  STI_BROWSE_ENTRY& e = m_Browse[*found];
  e = STI_BROWSE_ENTRY{};
  // Copied from the caller's field, not from the name, because OpenScanner later compares the
  // whole field byte for byte.
  std::memcpy(e.szInterfaceId, s.szInterfaceId, sizeof e.szInterfaceId);
  e.dwMaxTransfer = max_transfer;
  e.nDeviceClass = model_class;
  // Stops one unit short of the array; the entry was zeroed above, so the name stays terminated
  // for CreateDevice.
  for (int i = 0; i < STI_MAX_INTERNAL_NAME_LENGTH - 1 && name[i]; ++i) e.szDeviceName[i] = name[i];
  CopyUnterminated(e.szVendor, sizeof e.szVendor, s.szVenderID);
  CopyUnterminated(e.szProduct, sizeof e.szProduct, s.szProductName);

  BYTE inquiry[kInquiryLength];
  stiGetStdInquiry(device, inquiry);
  std::memcpy(e.szRevision, inquiry + 32, 4);
  std::memset(s.szVersionInfo, 0, sizeof s.szVersionInfo);
  std::memcpy(s.szVersionInfo, inquiry + 32, 4);
  ++*found;
  // Updated with each scanner, so those already found can be opened even if a later one ends the
  // browse.
  m_nBrowseCount = *found;
  return 0;
}

void CSTIControl::stiGetStdInquiry(IStiDevice* device, BYTE* buffer) {
  // A failed inquiry leaves these zeros, and the revision is then four zero bytes.
  std::memset(buffer, 0, kInquiryLength);
  CSTICommand command(device, kStiMaxTransfer);
  command.StiInquiry(0, 0, kInquiryLength, buffer);  // what arrived is used, whatever the status
}

DWORD CSTIControl::OpenScanner(SCN_INFO* info) {
  if (!info) return Word(status::kMissing);
  int index = -1;
  for (int i = 0; i < m_nBrowseCount; ++i) {
    if (std::memcmp(m_Browse[i].szInterfaceId, info->szInterfaceId, sizeof m_Browse[i].szInterfaceId) == 0 &&
        std::strncmp(m_Browse[i].szProduct, info->szProductName, sizeof m_Browse[i].szProduct) == 0) {
      index = i;
      break;
    }
  }
  // Refused before anything is released, so an unknown scanner leaves the open one as it was.
  if (index < 0 || !m_pSti) return Word(kCannotOpenScanner);
  ReleaseDevice(nullptr);  // the earlier scanner's device and object go first
  const STI_BROWSE_ENTRY& entry = m_Browse[index];
  if (FAILED(m_pSti->CreateDevice(entry.szDeviceName, STI_DEVICE_CREATE_BOTH, &m_pStiDevice, nullptr)) ||
      !m_pStiDevice) {
    m_pStiDevice = nullptr;
    return Word(kCannotCreateDevice);
  }
  DWORD code = 0;
  m_pStiDevice->LockDevice(kStiLockWaitMs);  // its result is not used
  // A failed reset does not stop the opening: its error code is returned at the end, with the
  // scanner open.
  if (FAILED(m_pStiDevice->DeviceReset())) {
    STI_ERROR_INFOW error{};
    error.dwSize = sizeof error;
    m_pStiDevice->GetLastErrorInfo(&error);
    code = LOWORD(error.dwGenericError);
  }
  m_pStiDevice->UnLockDevice();

  DEV_IDENTITY identity{};
  std::memcpy(identity.szVendorID, entry.szVendor, sizeof identity.szVendorID);
  std::memcpy(identity.szProductID, entry.szProduct, sizeof identity.szProductID);
  std::memcpy(identity.szRevision, entry.szRevision, sizeof identity.szRevision);
  std::unique_ptr<CDevCommand> command;
  try {
    // The id may fill its field without a terminator, hence the bounded length. The transport
    // borrows m_pStiDevice and does not release it.
    command = std::make_unique<CSTICommand>(m_pStiDevice, entry.dwMaxTransfer,
                                            std::string(entry.szInterfaceId, strnlen(entry.szInterfaceId,
                                                                                     sizeof entry.szInterfaceId)));
  } catch (const std::bad_alloc&) {
    return Word(kCannotOpenScanner);
  }
  g_pDevice = CreateDevModel(entry.nDeviceClass, identity, std::move(command));
  if (!g_pDevice) return Word(kCannotOpenScanner);
  // Set once the model exists; until then the index is -1 and CheckStiID refuses.
  m_nOpenIndex = index;
  // A copy, because a later browse overwrites m_Browse while this scanner stays open.
  m_OpenEntry = entry;
  return Word(code);
}

// Compares the interface id alone; the product name, which OpenScanner also checks, plays no part
// here.
bool CSTIControl::CheckStiID(const SCN_INFO* info) const {
  return info && g_pDevice && m_nOpenIndex >= 0 &&
         std::memcmp(m_OpenEntry.szInterfaceId, info->szInterfaceId, sizeof m_OpenEntry.szInterfaceId) == 0;
}

DWORD CSTIControl::CloseScanner(SCN_INFO* info) {
  // A second close ends here too, since the first one set the index back to -1.
  if (!CheckStiID(info)) return Word(kReleaseFailed);
  DWORD code = 0;
  ReleaseDevice(&code);
  return Word(code);
}

DWORD CSTIControl::DiscardControl() {
  DWORD code = 0;
  // The device is released before the service that created it. After a repeat call the pointers
  // are already null and the code is 0.
  ReleaseDevice(m_bSti ? &code : nullptr);
  ReleaseService(m_bSti ? &code : nullptr);
  return Word(code);
}

CDevModel* CSTIControl::OpenDevice(const SCN_INFO* info) const { return CheckStiID(info) ? g_pDevice : nullptr; }

DWORD CSTIControl::NotOpenCode() const { return kNotOpen; }
