// CSCSIControl: the SCSI module's device interface. It binds ASPI for Win32
// (or the Win32s bridge), finds the scanners on every host adapter, knows
// them by their inquiry data and "Vendor.ini", opens one by creating the
// device model object of its family, and forwards the device operations to
// that object once the caller has named the open scanner.
#pragma once

#include "dev_model.h"
#include "if_control.h"
#include "scsi_command.h"

#include <win32/library.h>

#include <string>

// One scanner found by browsing (the device model object is made from it).
struct SCSI_BROWSE_ENTRY {
  DWORD dwMaxTransfer;  // the host adapter's maximum transfer length
  INT nDeviceClass;     // 0 to 4, from the model table
  BYTE bHostAdapter;
  BYTE bLun;            // always 0
  BYTE bTarget;
  BYTE reserved;
  char szRevision[4];   // trailing blanks removed, not terminated
  char szVendor[8];     // display vendor name, not terminated when it fills the field
  char szProduct[16];   // display product name, likewise
};
static_assert(sizeof(SCSI_BROWSE_ENTRY) == 40);
static_assert(offsetof(SCSI_BROWSE_ENTRY, szRevision) == 12);
static_assert(offsetof(SCSI_BROWSE_ENTRY, szProduct) == 24);

class W32_EXPORT CSCSIControl : public CIFControl {
 public:
  CSCSIControl();
  ~CSCSIControl() override;

  DWORD InitControl() override;
  DWORD BrowseScanner(SCN_INFO* list, int max, int* found) override;
  DWORD OpenScanner(SCN_INFO* info) override;
  DWORD GetInfomation(SCN_INFO* info, SCN_SPEC* spec, SCN_GAMMA* gamma, SCN_DITHER* dither) override;
  DWORD ReserveUnit(SCN_INFO* info) override;
  DWORD ReleaseUnit(SCN_INFO* info) override;
  DWORD SetParam(SCN_INFO* info, SCN_MOTION* motion) override;
  DWORD SetWindow(SCN_INFO* info, int side, SCN_WINDOW* window) override;
  DWORD GetImage(SCN_INFO* info, DWORD block_size, char* buffer, DWORD* bytes_read, DWORD bytes_per_line) override;
  DWORD StopImage(SCN_INFO* info) override;
  DWORD SetPaperPos(SCN_INFO* info, int position) override;
  DWORD GetUnitStatus(SCN_INFO* info) override;
  DWORD GetADFStatus(SCN_INFO* info, SCN_FEED_STATUS* status) override;
  DWORD DetectWidth(SCN_INFO* info) override;
  DWORD DetectLength(SCN_INFO* info) override;
  DWORD GetPaperSize(SCN_INFO* info, SCN_PAPER_SIZE* size) override;
  DWORD SetADFMode(SCN_INFO* info, SCN_ADF_MOTION* adf) override;
  DWORD CloseScanner(SCN_INFO* info) override;
  DWORD DiscardControl() override;
  DWORD ScanWaitMode(SCN_INFO* info, int mode) override;
  DWORD GetSenseData(SCN_INFO* info, SCN_IFC_LASTSENSE* sense) override;
  DWORD GetSensorData(SCN_INFO* info, void* data) override;
  DWORD GetServiceData(SCN_INFO* info, void* data) override;
  DWORD GetSkewData(SCN_INFO* info, void* data) override;
  DWORD GetMaintenamceData(SCN_INFO* info, void* data) override;
  DWORD SetMaintenamceData(SCN_INFO* info, void* data) override;
  DWORD GetAutoSeparationData(SCN_INFO* info, int id, void* data) override;
  DWORD SetAutoSeparationData(SCN_INFO* info, int id, void* data) override;
  DWORD GetAutoBinarizationData(SCN_INFO* info, int id, void* data) override;
  DWORD SetAutoBinarizationData(SCN_INFO* info, int id, void* data) override;
  DWORD GetDitherData(SCN_INFO* info, int id, SCN_DITHER_DATA* dither) override;
  DWORD SetDitherData(SCN_INFO* info, int id, SCN_DITHER_DATA* dither) override;
  DWORD GetGammaData(SCN_INFO* info, int id, SCN_GAMMA_DATA* gamma) override;
  DWORD SetGammaData(SCN_INFO* info, int id, SCN_GAMMA_DATA* gamma) override;

  DWORD OperateHardEndorser(SCN_INFO* info, int kind, char* text);
  DWORD SetHardEndorser(SCN_INFO* info, int kind);

  // "Vendor.ini" names (vendor_ini.h): blanks that are followed by a blank or
  // end the field become "_", and back.
  static std::string PadSpace2Underbar(const char* field, int length);
  static std::string PadUnderbar2Space(std::string text);
  // The vendor part (kind 1) or product part (kind 0) of a "Vendor.ini" key of
  // the device with these inquiry ids; empty when the key is missing or too
  // short for its parts.
  static std::string GetProductName(int kind, const char* vendor8, const char* product16, const char* key);

 private:
  DWORD scsiGetDeviceType(SCN_INFO* list, int max, int* found);
  DWORD CheckDeviceType(BYTE adapter, BYTE target, BYTE lun, SCN_INFO* list, int* found, int max,
                        DWORD max_transfer);
  DWORD scsiGetStdInquiry(BYTE adapter, BYTE target, BYTE* buffer, BYTE length);
  int scsiTestUnitReady(BYTE adapter, BYTE target);
  int scsiCallAspi(SRB_ExecSCSICmd* block);
  bool GetHostAdapterInfo(BYTE adapter, DWORD* max_transfer, int* targets);
  DWORD send(void* block, int code16);
  bool CheckScsiID(const SCN_INFO* info) const;
  ASPI_BINDING Binding() const;
  void ReleaseLibraries(DWORD* discard_result);
  void DeleteDevice();
  DWORD Word(DWORD code) const;

  int m_nOpenIndex = -1;
  SCSI_BROWSE_ENTRY m_OpenEntry{};  // the open scanner's entry, as it was opened
  SCSI_BROWSE_ENTRY m_Browse[SCN_MAX_SCANNERS]{};
  int m_nBrowseCount = 0;  // entries the last browse filled
  DWORD m_dwAdapterCount = 0;
  BOOL m_bWin32s = FALSE;
  HMODULE m_hAspi = nullptr;
  PFN_GetASPI32SupportInfo m_pGetASPI32SupportInfo = nullptr;
  PFN_SendASPI32Command m_pSendASPI32Command = nullptr;
  HMODULE m_hAspi16 = nullptr;
  PFN_utASPI16ControlInit m_putASPI16ControlInit = nullptr;
  PFN_utASPI16SupportInfo m_putASPI16SupportInfo = nullptr;
  PFN_utASPI16SendCommand m_putASPI16SendCommand = nullptr;
  PFN_utASPI16ControlDiscard m_putASPI16ControlDiscard = nullptr;
  PFN_utASPI16ClearFlags m_putASPI16ClearFlags = nullptr;
};
