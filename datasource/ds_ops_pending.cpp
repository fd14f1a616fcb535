// The operation whose rows answer their fallback until it is built.

#include "ds_ops.h"

int dsImageLayoutOp(dsTriplet* r, dsResult* slot) { return dsFailOperation(r, slot); }
