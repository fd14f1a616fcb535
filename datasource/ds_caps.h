// What the rest of the data source needs of the capability table.
#pragma once

#include "ds_entry.h"

// The row of a capability id, -1 when the table has none.
int dsFindCap(TW_UINT16 id);
// The row's supported operations (TWQC_* bits).
TW_UINT32 dsCapSupport(int row);
// The value of a capability as a 32-bit integer (working or default table,
// current or default index).
TW_INT32 dsCapValue(TW_UINT16 id, bool useDefaultIndex, bool useDefaultTable);
// Sets a value in the working table: which 0 the current value (and then the
// default, to the nearest item), 1 the default only. An enumeration takes the
// equal item, with nearest the first item above; a range clamps with nearest
// and refuses without. 0 on success, 1 on failure.
int dsCapSetValue(TW_UINT16 id, TW_INT32 value, int which, bool nearest);
// The one value of a row of the default table, while loading.
void dsCapSetLoaded(TW_UINT16 id, TW_UINT32 value);
// Fills the tables from the current mode file; -1 when the root profile's
// mode file 00 does not exist.
int dsLoadCapabilities();
// A one-value container into the capability (its handle and ConType); false
// when the memory cannot be had.
bool dsMakeOneValue(TW_CAPABILITY* cap, TW_UINT16 itemType, TW_UINT32 value);

// The operation of the capability rows.
int dsCapabilityRequest(dsTriplet* record, dsResult* slot);
// Makes the enumeration item equal to value the current one of the working
// row (whatever the order of the items); 0 on success, 1 when no item is
// equal.
int dsCapSelectItem(TW_UINT16 id, TW_UINT32 value);
