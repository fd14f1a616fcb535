// The operations of the transfers and of the user interface.
#pragma once

#include "ds_entry.h"

int dsPendingXfersOp(dsTriplet* record, dsResult* slot);
int dsSetupFileXferOp(dsTriplet* record, dsResult* slot);
int dsSetupMemXferOp(dsTriplet* record, dsResult* slot);
int dsUserInterfaceOp(dsTriplet* record, dsResult* slot);
int dsImageFileXferOp(dsTriplet* record, dsResult* slot);
int dsImageInfoOp(dsTriplet* record, dsResult* slot);
int dsImageLayoutOp(dsTriplet* record, dsResult* slot);
int dsImageMemXferOp(dsTriplet* record, dsResult* slot);
int dsImageNativeXferOp(dsTriplet* record, dsResult* slot);
