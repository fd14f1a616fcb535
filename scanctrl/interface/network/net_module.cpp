// The network module's part of the export layer.

#include "if_control.h"
#include "net_control.h"

namespace ifmodule {

CIFControl* CreateControl() { return new CNetControl; }

// Nothing of the module runs in the background.
void Unloading() {}

}  // namespace ifmodule
