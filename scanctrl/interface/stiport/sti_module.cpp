// The Still Image module's part of the export layer.

#include "if_control.h"
#include "sti_control.h"

namespace ifmodule {

CIFControl* CreateControl() { return new CSTIControl; }

// Nothing runs in the background in this module: a command the driver runs on
// belongs to the driver.
void Unloading() {}

DWORD OperateHardEndorser(CIFControl* control, SCN_INFO* info, int kind, char* text) {
  return static_cast<CSTIControl*>(control)->OperateHardEndorser(info, kind, text);
}

DWORD SetHardEndorser(CIFControl* control, SCN_INFO* info, int kind) {
  return static_cast<CSTIControl*>(control)->SetHardEndorser(info, kind);
}

}  // namespace ifmodule
