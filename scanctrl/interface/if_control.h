// CIFControl: the device interface every device module implements (SCSI,
// Still Image, network), and the flat if* functions the controller binds by
// name, which forward to the one control object of the process.
//
// Each operation answers a 32-bit status word (module number << 16) | code;
// all but InitControl and DiscardControl name the scanner by its SCN_INFO.
// The order of the operations below is the interface's slot order.
#pragma once

#include <mfc/afx.h>
#include <scn_records.h>
#include <win32/types.h>

class W32_EXPORT CIFControl : public CObject {
 public:
  ~CIFControl() override = default;

  virtual DWORD InitControl() = 0;
  virtual DWORD BrowseScanner(SCN_INFO* list, int max, int* found) = 0;
  virtual DWORD OpenScanner(SCN_INFO* info) = 0;
  virtual DWORD GetInfomation(SCN_INFO* info, SCN_SPEC* spec, SCN_GAMMA* gamma, SCN_DITHER* dither) = 0;
  virtual DWORD ReserveUnit(SCN_INFO* info) = 0;
  virtual DWORD ReleaseUnit(SCN_INFO* info) = 0;
  virtual DWORD SetParam(SCN_INFO* info, SCN_MOTION* motion) = 0;
  virtual DWORD SetWindow(SCN_INFO* info, int side, SCN_WINDOW* window) = 0;
  virtual DWORD GetImage(SCN_INFO* info, DWORD block_size, char* buffer, DWORD* bytes_read, DWORD bytes_per_line) = 0;
  virtual DWORD StopImage(SCN_INFO* info) = 0;
  virtual DWORD SetPaperPos(SCN_INFO* info, int position) = 0;
  virtual DWORD GetUnitStatus(SCN_INFO* info) = 0;
  virtual DWORD GetADFStatus(SCN_INFO* info, SCN_FEED_STATUS* status) = 0;
  virtual DWORD DetectWidth(SCN_INFO* info) = 0;
  virtual DWORD DetectLength(SCN_INFO* info) = 0;
  virtual DWORD GetPaperSize(SCN_INFO* info, SCN_PAPER_SIZE* size) = 0;
  virtual DWORD SetADFMode(SCN_INFO* info, SCN_ADF_MOTION* adf) = 0;
  virtual DWORD CloseScanner(SCN_INFO* info) = 0;
  virtual DWORD DiscardControl() = 0;
  virtual DWORD ScanWaitMode(SCN_INFO* info, int mode) = 0;
  virtual DWORD GetSenseData(SCN_INFO* info, SCN_IFC_LASTSENSE* sense) = 0;
  virtual DWORD GetSensorData(SCN_INFO* info, void* data) = 0;
  virtual DWORD GetServiceData(SCN_INFO* info, void* data) = 0;
  virtual DWORD GetSkewData(SCN_INFO* info, void* data) = 0;
  virtual DWORD GetMaintenamceData(SCN_INFO* info, void* data) = 0;
  virtual DWORD SetMaintenamceData(SCN_INFO* info, void* data) = 0;
  virtual DWORD GetAutoSeparationData(SCN_INFO* info, int id, void* data) = 0;
  virtual DWORD SetAutoSeparationData(SCN_INFO* info, int id, void* data) = 0;
  virtual DWORD GetAutoBinarizationData(SCN_INFO* info, int id, void* data) = 0;
  virtual DWORD SetAutoBinarizationData(SCN_INFO* info, int id, void* data) = 0;
  virtual DWORD GetDitherData(SCN_INFO* info, int id, SCN_DITHER_DATA* dither) = 0;
  virtual DWORD SetDitherData(SCN_INFO* info, int id, SCN_DITHER_DATA* dither) = 0;
  virtual DWORD GetGammaData(SCN_INFO* info, int id, SCN_GAMMA_DATA* gamma) = 0;
  virtual DWORD SetGammaData(SCN_INFO* info, int id, SCN_GAMMA_DATA* gamma) = 0;
};

// What each module gives the shared export layer (if_exports.cpp, built into
// the module with its own options; see kesto_if_module in CMakeLists.txt).
namespace ifmodule {
// A new control object of the module's class; may throw std::bad_alloc.
CIFControl* CreateControl();
// Called when the module is about to be unloaded, after the export layer has
// let its control object go: the module ends whatever still runs in the
// background, so that nothing calls into the module once it is gone.
void Unloading();
// The imprinter operations of the SCSI and Still Image control classes (only
// in modules built with the hard-endorser exports).
DWORD OperateHardEndorser(CIFControl* control, SCN_INFO* info, int kind, char* text);
DWORD SetHardEndorser(CIFControl* control, SCN_INFO* info, int kind);
}  // namespace ifmodule
