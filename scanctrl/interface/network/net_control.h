// CNetControl: the network module's device interface. It finds the network
// scanners by SNMP discovery, keeps them in a browse table of 32 entries,
// opens one at a time by creating the device object of its family, and
// forwards the device operations once the caller has named the open scanner
// by its address. Every operation writes its trace points.
#pragma once

#include "if_control.h"
#include "net_device.h"
#include "snmp.h"

class W32_EXPORT CNetControl : public CIFControl {
 public:
  CNetControl() = default;
  ~CNetControl() override;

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

  // 0 when a scanner is open and its address (host byte order) is the id;
  // else 0x2807. Only the address is compared: the address the open
  // scanner had when it was opened, whatever a later browse put at its index.
  DWORD CheckNetScanIP(DWORD interface_id) const;
  int OpenIndex() const { return m_nOpenIndex; }
  const NET_BROWSE_ENTRY* BrowseTable() const { return m_Browse; }

 private:
  void DeleteDevice();
  DWORD Unsupported(const char* name, SCN_INFO* info);
  int m_nOpenIndex = -1;
  std::uint32_t m_dwOpenAddress = 0;
  NET_BROWSE_ENTRY m_Browse[SCN_MAX_SCANNERS]{};
  bool m_bWinsock = false;
};

// The device object of the process (null while no scanner is open).
CNetDevice* NetOpenDevice();
