// CDevControl: the part of a device module's control class that the SCSI and
// Still Image modules share: every device operation after the open is the
// identity check, then the open scanner's device model object's operation of
// the same name, its code with the module number added.
#pragma once

#include "dev_model.h"
#include "if_control.h"

#include <algorithm>
#include <cstring>
#include <string>

// Browse entry text of the control classes: trailing blanks removed, and a
// fixed field that is not terminated when the text fills it.
inline std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

inline void CopyUnterminated(char* field, std::size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(size, text.size()));
}

class W32_EXPORT CDevControl : public CIFControl {
 public:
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

 protected:
  // The device object of the open scanner when info names it, else null.
  virtual CDevModel* OpenDevice(const SCN_INFO* info) const = 0;
  // The module's status word of a bare code.
  virtual DWORD Word(DWORD code) const = 0;
  // The code of an operation for a scanner that is not the open one.
  virtual DWORD NotOpenCode() const = 0;
};
