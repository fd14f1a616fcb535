// CSTIControl: the Still Image module's device interface. On the Windows
// versions that have the Still Image service it lists the service's scanner
// devices, knows them by their descriptions and "Vendor.ini", opens one by
// creating its device and the device model object of its family over the
// Still Image transport (CSTICommand), and forwards the device operations to
// that object once the caller has named the open scanner.
#pragma once

#include "dev_control.h"
#include "dev_model.h"
#include "sti_command.h"

#include <sti/sti.h>

#include <string>

// One scanner found by browsing.
struct STI_BROWSE_ENTRY {
  DWORD dwMaxTransfer;   // 32766
  INT nDeviceClass;      // 0 to 4, from the model table
  BYTE address[4];       // zero
  char szRevision[4];    // inquiry bytes 32 to 35, as received
  char szVendor[8];      // display vendor name, not terminated when it fills the field
  char szProduct[16];    // display product name, likewise
  char szInterfaceId[128];  // the internal name in ANSI, as szInterfaceId of SCN_INFO
  WCHAR szDeviceName[STI_MAX_INTERNAL_NAME_LENGTH];  // the internal name as the service gives it
};
static_assert(sizeof(STI_BROWSE_ENTRY) == 424);
static_assert(offsetof(STI_BROWSE_ENTRY, szRevision) == 12);
static_assert(offsetof(STI_BROWSE_ENTRY, szInterfaceId) == 40);
static_assert(offsetof(STI_BROWSE_ENTRY, szDeviceName) == 168);

class W32_EXPORT CSTIControl : public CDevControl {
 public:
  CSTIControl();
  ~CSTIControl() override;

  DWORD InitControl() override;
  DWORD BrowseScanner(SCN_INFO* list, int max, int* found) override;
  DWORD OpenScanner(SCN_INFO* info) override;
  DWORD CloseScanner(SCN_INFO* info) override;
  DWORD DiscardControl() override;
  // The vendor part (kind 1) or product part (kind 0) of a "Vendor.ini" key
  // of the device with these descriptions: the section is the vendor cut to 8
  // characters and the product cut to 16, each padded with "_".
  static std::string GetProductName(int kind, LPCWSTR vendor, LPCWSTR device, const char* key);
  static std::string PadUnderbar2Space(std::string text);

 protected:
  CDevModel* OpenDevice(const SCN_INFO* info) const override;
  DWORD Word(DWORD code) const override;
  DWORD NotOpenCode() const override;

 private:
  DWORD stiGetDeviceType(SCN_INFO* list, int max, int* found);
  DWORD CheckDeviceType(LPCWSTR name, SCN_INFO* list, int* found, int max, DWORD max_transfer, IStiDevice* device);
  void stiGetStdInquiry(IStiDevice* device, BYTE* buffer);
  bool CheckStiID(const SCN_INFO* info) const;
  void ReleaseDevice(DWORD* code);
  void ReleaseService(DWORD* code);

  int m_nOpenIndex = -1;
  STI_BROWSE_ENTRY m_Browse[SCN_MAX_SCANNERS]{};
  int m_bSti = 0;
  IStillImage* m_pSti = nullptr;
  IStiDevice* m_pStiDevice = nullptr;
  int m_nBrowseCount = 0;  // entries the last browse filled
  STI_BROWSE_ENTRY m_OpenEntry{};  // the open scanner's entry, as it was opened
};
