// The controller's gateway to the device interface modules.
#pragma once

#include <mfc/afx.h>
#include <scn_records.h>
#include <win32/types.h>

#include <cstdint>

// Classifies the system version: which modules the loader offers.
class COSVersion : public CObject {
 public:
  COSVersion() { Classify(); }
  void Classify();
  int m_nMajor = 0;
  int m_nMinor = 0;
  int m_nBuild = 0;
  int m_nKind = 0;      // 0 Win32s, 1 Windows 95, 2 Windows 98/Me, 3 NT 3.x, 4 NT 4.0, 5 NT 5.x
  int m_nPlatform = 0;  // 0 Win32s, 1 Windows 9x, 3 NT
};

namespace ifloader {
constexpr std::uint32_t kOk = 0x30000;
constexpr std::uint32_t kMissing = 0x31000;
constexpr std::uint32_t kUnsupported = 0x31010;
constexpr std::uint32_t kLoadFailed = 0x31030;
constexpr std::uint32_t kNotReserved = 0x32201;
constexpr std::uint32_t kNotOpened = 0x32203;
constexpr std::uint32_t kNotListed = 0x32204;
constexpr std::uint32_t kAllFailed = 0x32287;
}  // namespace ifloader

class CIFLoader : public CObject {
 public:
  CIFLoader();

  std::uint32_t Load();
  std::uint32_t Browse(int* count, SCN_INFO* list);
  std::uint32_t SetList(int count, const SCN_INFO* list);
  std::uint32_t GetScannerInfo(int index, SCN_INFO* out) const;
  std::uint32_t Find(int index, SCN_INFO* out) const;
  std::uint32_t SelectModule(const SCN_INFO* entry);
  void Discard(HMODULE* module);
  void DiscardAll();

  std::uint32_t OpenScanner(int index);
  std::uint32_t CloseScanner(int index);
  std::uint32_t GetUnitStatus(int index);
  std::uint32_t GetInfomation(int index, SCN_SPEC* spec, SCN_GAMMA* gamma, SCN_DITHER* dither);
  std::uint32_t GetADFStatus(int index, SCN_FEED_STATUS* status);
  std::uint32_t GetSenseData(int index, SCN_IFC_LASTSENSE* sense);
  std::uint32_t GetDitherData(int index, int id, SCN_DITHER_DATA* data);
  std::uint32_t SetDitherData(int index, int id, SCN_DITHER_DATA* data);
  std::uint32_t GetGammaData(int index, int id, SCN_GAMMA_DATA* data);
  std::uint32_t SetGammaData(int index, int id, SCN_GAMMA_DATA* data);
  std::uint32_t GetMaintenamceData(int index, void* buffer);
  std::uint32_t SetMaintenamceData(int index, void* buffer);
  std::uint32_t GetAutoSeparationData(int index, int kind, void* buffer);
  std::uint32_t SetAutoSeparationData(int index, int kind, void* buffer);
  std::uint32_t GetAutoBinarizationData(int index, int kind, void* buffer);
  std::uint32_t SetAutoBinarizationData(int index, int kind, void* buffer);
  std::uint32_t GetSensorData(int index, void* buffer);
  std::uint32_t GetServiceData(int index, void* buffer);
  std::uint32_t GetSkewData(int index, void* buffer);
  std::uint32_t ReserveUnit(int index);
  std::uint32_t ReleaseUnit();

  // Operations of a reserved unit.
  std::uint32_t ReadHardEndorser(char* text);
  std::uint32_t WriteHardEndorser(char* text);
  std::uint32_t SetHardEndorser(int onOff);
  std::uint32_t SetADFMode(SCN_ADF_MOTION* adf);
  std::uint32_t ScanWaitMode(int mode);
  std::uint32_t SetPaperPos(int position);
  std::uint32_t SetParam(SCN_PARAM* param);
  std::uint32_t SetWindow(int mode, SCN_PARAM* param);
  std::uint32_t GetImage(std::uint32_t blockBytes, std::uint32_t lineBytes, void* buffer, std::uint32_t* bytesRead);
  std::uint32_t StopImage();
  std::uint32_t DetectWidth();
  std::uint32_t DetectLength();
  std::uint32_t GetPaperSize(SCN_PAPER_SIZE* size);
  std::uint32_t GetReservedADFStatus(SCN_FEED_STATUS* status);
  std::uint32_t SetPaperPosChecked(int position);

  int OpenedIndex() const { return m_nOpened; }
  int Reservations() const { return m_nReserved; }
  int Count() const { return m_nCount; }

 private:
  template <class Fn>
  Fn Bind(const char* name) const;
  bool Opened(int index) const { return index == m_nOpened && m_hActive != nullptr && m_nOpened != -1; }
  bool Reserved() const { return m_nReserved > 0 && m_hActive != nullptr; }

  HMODULE m_hActive = nullptr;
  HMODULE m_hScsi = nullptr;
  HMODULE m_hNetwork = nullptr;
  HMODULE m_hSti = nullptr;
  int m_nOpened = -1;
  SCN_INFO m_Opened{};
  int m_nReserved = 0;
  int m_nCount = 0;
  SCN_INFO m_List[SCN_MAX_SCANNERS]{};
};
