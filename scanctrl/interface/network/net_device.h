// The network device classes: one device object per open network scanner,
// of the class its device family names (CNetDeviceA for type 0, CNetDeviceB
// for type 1). The device operations become SCSI-style commands carried by
// the command session, SNMP queries, and image reads that are decompressed
// when the device sends its page compressed.
//
//   CObject - CNetDevice - CNetDeviceA, CNetDeviceB
//
// Each operation answers a bare 16-bit code (CNetControl adds the module
// number).
#pragma once

#include "net_decompress.h"
#include "net_session.h"
#include "snmp.h"

#include <mfc/afx.h>
#include <scn_records.h>
#include <win32/types.h>

#include <cstdint>

// A page announced larger than twice what the window can hold, plus this
// margin for coding overhead, is refused before anything is allocated.
constexpr DWORD kNetPageMargin = 65536;
constexpr DWORD kNetCarrySize = 1024;

class CNetDevice : public CObject {
 public:
  ~CNetDevice() override;
  CNetDevice(const CNetDevice&) = delete;
  CNetDevice& operator=(const CNetDevice&) = delete;

  virtual DWORD GetInfomation(SCN_SPEC* spec, SCN_GAMMA* gamma, SCN_DITHER* dither);
  virtual DWORD SetParam(SCN_MOTION* motion);
  virtual DWORD SetWindow(int side, SCN_WINDOW* window);
  virtual DWORD GetImage(DWORD wanted, BYTE* buffer, DWORD* received, DWORD bytes_per_line);
  virtual DWORD StopImage();
  virtual DWORD GetADFStatus(SCN_FEED_STATUS* status);
  // selector 0 detect the width, 1 the length, 2 fill the size record
  virtual DWORD GetPaperSize(int selector, SCN_PAPER_SIZE* size);
  virtual DWORD SetADFMode(SCN_ADF_MOTION* adf);
  virtual DWORD SetEndorser(int stamp, SCN_MOTION_ENDORSER* endorser);
  virtual DWORD ScanWaitMode(int mode);
  virtual DWORD GetDitherData(int id, SCN_DITHER_DATA* dither);
  virtual DWORD SetDitherData(int id, SCN_DITHER_DATA* dither);
  virtual DWORD GetGammaData(int id, SCN_GAMMA_DATA* gamma);
  virtual DWORD SetGammaData(int id, SCN_GAMMA_DATA* gamma);

  DWORD GetUnitStatus();
  DWORD ReserveUnit();
  DWORD ReleaseUnit();
  DWORD SetPaperPos(int position);
  DWORD GetSenseData(SCN_IFC_LASTSENSE* sense);

  // The family's differences: the contact-glass bit of the feeder status,
  // the centring on the feeder, the extra trace line of the compressed read.
  virtual bool ReportsDocOnContact() const = 0;
  virtual bool CentresOnFeeder() const = 0;
  virtual bool TracesCopyOut() const = 0;

  CNetSession* Session() { return m_pSession; }
  const char* Address() const { return m_szAddress; }
  int ShortBufferStatus() const { return m_bShortBufferStatus; }
  const NET_COMPRESSION_INFO& Compression() const { return m_Compression; }
  const SCN_WINDOW& Window() const { return m_Window; }
  const SCN_FEED_STATUS& FeedStatus() const { return m_FeedStatus; }
  std::int32_t RemainingPageBytes() const { return m_lRemaining; }
  DWORD CarryCount() const { return m_dwCarry; }
  // The largest page (bytes) the device may announce for the window copy.
  DWORD PageCap() const;

 protected:
  CNetDevice(const char* address, const char* oem_id, const char* system_name, const char* version);

 private:
  DWORD SelectPage(BYTE page, BYTE b2, BYTE b3 = 0, BYTE b4 = 0, BYTE b5 = 0);
  DWORD SetCommonPages(const SCN_MOTION* motion);
  DWORD StartPage();
  DWORD ReadUncompressed(DWORD block, BYTE* buffer, DWORD* received);
  DWORD ReadCompressed(DWORD block, BYTE* buffer, DWORD* received);
  DWORD FinishCompressed();
  void FreeCompressed();
  void EndPage();
  NET_OUTPUT_LAYOUT OutputLayout() const;

  char m_szAddress[128] = {};
  CNetSession* m_pSession = nullptr;
  CDecompressor* m_pDecompressor = nullptr;
  DWORD m_dwStopFlag = 0;
  int m_bShortBufferStatus = 0;
  char m_szOemId[8] = {};
  char m_szSystemName[16] = {};
  char m_szVersion[32] = {};
  std::int32_t m_lRemaining = -1;
  BYTE m_Carry[kNetCarrySize] = {};
  DWORD m_dwCarry = 0;
  HGLOBAL m_hCompressed = 0;
  BYTE* m_pCompressed = nullptr;
  DWORD m_dwCompressedSize = 0;
  NET_COMPRESSION_INFO m_Compression{};
  SCN_FEED_STATUS m_FeedStatus{};
  DWORD m_PaperBlock[8] = {};
  SCN_SPEC m_Spec{};
  SCN_MOTION m_Motion{};
  SCN_ADF_MOTION m_AdfMotion{};
  SCN_WINDOW m_Window{};
  BYTE m_WindowIds[2] = {};
  DWORD m_dwWindowCount = 0;
  BYTE* m_pWritePos = nullptr;
  DWORD m_dwReceived = 0;
  // A failed READ or decompression, answered until StopImage.
  DWORD m_dwLatched = 0;
};

// Family type 0.
class CNetDeviceA : public CNetDevice {
 public:
  CNetDeviceA(const char* address, const char* oem_id, const char* system_name, const char* version)
      : CNetDevice(address, oem_id, system_name, version) {}
  bool ReportsDocOnContact() const override { return true; }
  bool CentresOnFeeder() const override { return false; }
  bool TracesCopyOut() const override { return false; }
};

// Family type 1.
class CNetDeviceB : public CNetDevice {
 public:
  CNetDeviceB(const char* address, const char* oem_id, const char* system_name, const char* version)
      : CNetDevice(address, oem_id, system_name, version) {}
  bool ReportsDocOnContact() const override { return false; }
  bool CentresOnFeeder() const override { return true; }
  bool TracesCopyOut() const override { return true; }
};
