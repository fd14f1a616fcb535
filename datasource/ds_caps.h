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
// Whether the working row offers the value: an item of its enumeration, or
// its one value.
bool dsCapOffers(TW_UINT16 id, TW_UINT32 value);
// The one value of a row of the default table, while loading.
void dsCapSetLoaded(TW_UINT16 id, TW_UINT32 value);
// Fills the tables from the current mode file; -1 when the root profile's
// mode file 00 does not exist.
int dsLoadCapabilities();

// Containers into the capability (its handle and ConType), in the source
// manager's memory; false when the memory cannot be had.
bool dsMakeOneValue(TW_CAPABILITY* cap, TW_UINT16 itemType, TW_UINT32 value);
bool dsMakeOneText(TW_CAPABILITY* cap, TW_UINT16 itemType, const char* text);
bool dsMakeArray(TW_CAPABILITY* cap, TW_UINT16 itemType, const void* items, TW_UINT32 count);
bool dsMakeEnumeration(TW_CAPABILITY* cap, TW_UINT16 itemType, const void* items, TW_UINT32 count,
                       TW_UINT32 current, TW_UINT32 def);
bool dsMakeRange(TW_CAPABILITY* cap, TW_UINT16 itemType, TW_UINT32 min, TW_UINT32 max, TW_UINT32 step,
                 TW_UINT32 def, TW_UINT32 current);
// Readers of an application's container: the one value's item by its type
// into out (BOOL, INT16, UINT16 2 bytes, INT32, UINT32, FIX32 4, FRAME 16,
// STR32 up to 32 characters and a terminator, others 1); the item at index of
// an enumeration when the index is below its count. False for a container
// that is not of the kind.
bool dsReadOneValue(const TW_CAPABILITY* cap, void* out);
bool dsReadEnumItem(const TW_CAPABILITY* cap, void* out, TW_UINT32 index);
// Three-way comparison of two items of the type (strings by their text).
int dsCompareItems(const void* a, const void* b, TW_UINT16 itemType);

// The scan frame (left, top, right, bottom) of the working or default table.
struct dsFrame {
  double left, top, right, bottom;
};
dsFrame dsScanFrame(bool useDefaultTable);
void dsSetScanFrame(const dsFrame& frame);

// The frame of the current mode file in the current ICAP_UNITS; false when a
// length in pixels meets a zero resolution.
bool dsReadFrame(dsFrame* out);

// The scan start writes the current mode file's values back into the working
// rows: resolutions, scan frame, pixel type, bit depth, reduction, feeder. The
// frame is the mode file's, or the one given (the page's own size).
void dsScanStartWriteBack(const dsFrame* frame);

// Whether the feeder counts as loaded: feeder code a and double-side code d
// of the mode file, the six feed-status words (paper present, lift up, cover
// open, registration paper present, paper jam, document on the glass; -1
// unknown) and the feeder-mode flag of the running scan.
bool dsFeederLoadedDecision(int a, int d, const int words[6], bool feederMode);

// The row that answers the message for the capability: the row exists and
// its supported operations (of the default table) allow the message; else -1.
int dsCapMessage(const TW_CAPABILITY* cap, TW_UINT16 msg);

// The operation of the capability rows.
int dsCapabilityRequest(dsTriplet* record, dsResult* slot);
// Makes the enumeration item equal to value the current one of the working
// row (whatever the order of the items); 0 on success, 1 when no item is
// equal.
