// The operations of the transfers and of the user interface answer their
// rows' fallback until they are built.

#include "ds_ops.h"

int dsPendingXfersOp(dsTriplet* r, dsResult* slot) { return dsFailOperation(r, slot); }
int dsSetupFileXferOp(dsTriplet* r, dsResult* slot) { return dsFailBadProtocol(r, slot); }
int dsSetupMemXferOp(dsTriplet* r, dsResult* slot) { return dsFailOperation(r, slot); }
int dsUserInterfaceOp(dsTriplet* r, dsResult* slot) { return dsFailOperation(r, slot); }
int dsImageFileXferOp(dsTriplet* r, dsResult* slot) { return dsFailOperation(r, slot); }
int dsImageInfoOp(dsTriplet* r, dsResult* slot) { return dsFailOperation(r, slot); }
int dsImageMemXferOp(dsTriplet* r, dsResult* slot) { return dsFailOperation(r, slot); }
int dsImageNativeXferOp(dsTriplet* r, dsResult* slot) { return dsFailOperation(r, slot); }
