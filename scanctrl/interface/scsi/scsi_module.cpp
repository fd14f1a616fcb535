// The SCSI module's part of the export layer.

#include "if_control.h"
#include "scsi_control.h"

namespace ifmodule {

CIFControl* CreateControl() { return new CSCSIControl; }

// A request still posted when the module goes is aborted: its completion
// routine lives in this module.
void Unloading() { CSCSICommand::CancelPosted(); }

DWORD OperateHardEndorser(CIFControl* control, SCN_INFO* info, int kind, char* text) {
  return static_cast<CSCSIControl*>(control)->OperateHardEndorser(info, kind, text);
}

DWORD SetHardEndorser(CIFControl* control, SCN_INFO* info, int kind) {
  return static_cast<CSCSIControl*>(control)->SetHardEndorser(info, kind);
}

}  // namespace ifmodule
