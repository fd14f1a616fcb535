#include "dev_control.h"

#define DEV_FORWARD(call)                                \
  do {                                                   \
    CDevModel* device = OpenDevice(info);                \
    if (!device) return Word(NotOpenCode());             \
    return Word(device->call);                           \
  } while (0)

DWORD CDevControl::GetInfomation(SCN_INFO* info, SCN_SPEC* spec, SCN_GAMMA* gamma, SCN_DITHER* dither) {
  DEV_FORWARD(GetInfomation(spec, gamma, dither));
}
DWORD CDevControl::ReserveUnit(SCN_INFO* info) { DEV_FORWARD(ReserveUnit()); }
DWORD CDevControl::ReleaseUnit(SCN_INFO* info) { DEV_FORWARD(ReleaseUnit()); }
DWORD CDevControl::SetParam(SCN_INFO* info, SCN_MOTION* motion) { DEV_FORWARD(SetParam(motion)); }
DWORD CDevControl::SetWindow(SCN_INFO* info, int side, SCN_WINDOW* window) { DEV_FORWARD(SetWindow(side, window)); }
DWORD CDevControl::GetImage(SCN_INFO* info, DWORD block_size, char* buffer, DWORD* bytes_read, DWORD bytes_per_line) {
  DEV_FORWARD(GetImage(block_size, reinterpret_cast<BYTE*>(buffer), bytes_read, bytes_per_line));
}
DWORD CDevControl::StopImage(SCN_INFO* info) { DEV_FORWARD(StopImage()); }
DWORD CDevControl::SetPaperPos(SCN_INFO* info, int position) { DEV_FORWARD(SetPaperPos(position)); }
DWORD CDevControl::GetUnitStatus(SCN_INFO* info) { DEV_FORWARD(GetUnitStatus()); }
DWORD CDevControl::GetADFStatus(SCN_INFO* info, SCN_FEED_STATUS* status) { DEV_FORWARD(GetADFStatus(status)); }
DWORD CDevControl::DetectWidth(SCN_INFO* info) { DEV_FORWARD(GetPaperSize(0, nullptr)); }
DWORD CDevControl::DetectLength(SCN_INFO* info) { DEV_FORWARD(GetPaperSize(1, nullptr)); }
DWORD CDevControl::GetPaperSize(SCN_INFO* info, SCN_PAPER_SIZE* size) { DEV_FORWARD(GetPaperSize(2, size)); }
DWORD CDevControl::SetADFMode(SCN_INFO* info, SCN_ADF_MOTION* adf) { DEV_FORWARD(SetADFMode(adf)); }
DWORD CDevControl::ScanWaitMode(SCN_INFO* info, int mode) { DEV_FORWARD(ScanWaitMode(mode)); }
DWORD CDevControl::GetSenseData(SCN_INFO* info, SCN_IFC_LASTSENSE* sense) { DEV_FORWARD(GetSenseData(sense)); }
DWORD CDevControl::GetSensorData(SCN_INFO* info, void* data) { DEV_FORWARD(GetSensorData(data)); }
DWORD CDevControl::GetServiceData(SCN_INFO* info, void* data) { DEV_FORWARD(GetServiceData(data)); }
DWORD CDevControl::GetSkewData(SCN_INFO* info, void* data) { DEV_FORWARD(GetSkewData(data)); }
DWORD CDevControl::GetMaintenamceData(SCN_INFO* info, void* data) { DEV_FORWARD(GetMaintenamceData(data)); }
DWORD CDevControl::SetMaintenamceData(SCN_INFO* info, void* data) { DEV_FORWARD(SetMaintenamceData(data)); }
DWORD CDevControl::GetAutoSeparationData(SCN_INFO* info, int id, void* data) {
  DEV_FORWARD(GetAutoSeparationData(id, data));
}
DWORD CDevControl::SetAutoSeparationData(SCN_INFO* info, int id, void* data) {
  DEV_FORWARD(SetAutoSeparationData(id, data));
}
DWORD CDevControl::GetAutoBinarizationData(SCN_INFO* info, int id, void* data) {
  DEV_FORWARD(GetAutoBinarizationData(id, data));
}
DWORD CDevControl::SetAutoBinarizationData(SCN_INFO* info, int id, void* data) {
  DEV_FORWARD(SetAutoBinarizationData(id, data));
}
DWORD CDevControl::GetDitherData(SCN_INFO* info, int id, SCN_DITHER_DATA* dither) {
  DEV_FORWARD(GetDitherData(id, dither));
}
DWORD CDevControl::SetDitherData(SCN_INFO* info, int id, SCN_DITHER_DATA* dither) {
  DEV_FORWARD(SetDitherData(id, dither));
}
DWORD CDevControl::GetGammaData(SCN_INFO* info, int id, SCN_GAMMA_DATA* gamma) { DEV_FORWARD(GetGammaData(id, gamma)); }
DWORD CDevControl::SetGammaData(SCN_INFO* info, int id, SCN_GAMMA_DATA* gamma) { DEV_FORWARD(SetGammaData(id, gamma)); }
DWORD CDevControl::OperateHardEndorser(SCN_INFO* info, int kind, char* text) {
  DEV_FORWARD(OperateHardEndorser(kind, text));
}
DWORD CDevControl::SetHardEndorser(SCN_INFO* info, int kind) { DEV_FORWARD(SetHardEndorser(kind)); }

#undef DEV_FORWARD
