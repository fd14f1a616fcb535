// The state of one scan and its pages, the page block, the model groups and
// the helpers the transfers and the scan start share.
#pragma once

#include "ds_entry.h"

// The scan frame in pixels and bytes per line for the open scanner's model.
struct dsPageBlockRecord {
  char model[32];
  std::int32_t xOffset;
  std::int32_t yOffset;
  std::int32_t width;
  std::int32_t length;
  std::int32_t bytesPerLine;
};
static_assert(sizeof(dsPageBlockRecord) == 52);

extern dsPageBlockRecord dsPageBlock;
extern TW_IMAGEINFO dsImageInfo;
extern TW_SETUPFILEXFER dsSetupFile;

extern TW_INT16 dsPendingCount;
extern int dsPageNumber;
extern TW_UINT32 dsRowOffset;
extern bool dsPageSized;
extern bool dsInfoBuilt;
extern bool dsCancelRequested;
extern int dsEndCode;
extern bool dsWaitingDialog;
extern bool dsBackSideNext;
extern bool dsFeederMode;

// Gives every item of the scan the value it has when the library is loaded.
void dsResetScanState();

// The scan frame (left, top, right, bottom) in the current ICAP_UNITS: read
// from the mode file at the scan start, the page's own size once known.
struct dsFrameRecord {
  double left, top, right, bottom;
};
extern dsFrameRecord dsCurrentFrame;
void dsReadScanFrame(dsFrameRecord* out);
void dsComputePageBlock();

// The model groups, by display name.
enum class dsGroup { FeedControl, WaitCancel, StatusFirmware };
bool dsInGroup(dsGroup group);
bool dsIsXr880();
// A model of the status-firmware group with firmware 2.05 or later.
bool dsFirmwareReadsStatus();

// The mode file's [section] "Current" as an integer.
int dsModeInt(const char* section, const char* key = "Current");

// The page wait and the end of a page.
int dsWaitImageSize();
int dsCheckCancel(dsResult* slot);
TW_UINT16 dsFinishPage(int progress, int answer, dsResult* slot);

// The scan start; withDialogs only for the settings program's scan request.
int dsStartScan(bool withDialogs);
