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
// The end of the scan (dsEndCode) has been reported to the person.
extern bool dsEndReported;
extern bool dsWaitingDialog;
extern bool dsBackSideNext;
extern bool dsFeederMode;

// Gives every item of the scan the value it has when the library is loaded.
void dsResetScanState();

// The page block of the scan frame 0x83E8 (read from the mode file at the
// scan start, the page's own size once known).
void dsComputePageBlock();
// The page block of a page whose size the controller answered: its padded
// line width and its lines; the width becomes the page's own pixels.
void dsPageBlockOfSize(std::int32_t paddedWidth, std::int32_t length);
// The padded line width the page block was last made of.
extern std::int32_t dsPagePaddedWidth;
// The pixels of a line whose padded width the controller answers, by the
// controller's own rules for the mode file's frame; the padded width when
// those rules give another padded width.
std::int32_t dsLinePixels(std::int32_t paddedWidth, int bitsPerPixel);
// Bytes of one line of the scan frame 0x83E8, padded as the controller pads.
std::int32_t dsFrameLineBytes();
// Bits per pixel of the current pixel type and depth.
int dsPixelBits();

// The model groups, by display name.
enum class dsGroup { FeedControl, WaitCancel, StatusFirmware };
bool dsInGroup(dsGroup group);
bool dsIsXr880();
// A model of the status-firmware group with firmware 2.05 or later.
bool dsFirmwareReadsStatus();

// The mode file's [section] "Current" as an integer.
int dsModeInt(const char* section, const char* key = "Current");

// The TWAIN condition code that names a controller code that ended a scan:
// a paper jam TWCC_PAPERJAM, anything else TWCC_OPERATIONERROR.
TW_UINT16 dsConditionOf(int code);
// Whether a code that ended the scan is a cancel rather than a fault: the
// user's (0) or the device's, or an empty feeder once a page was delivered
// or while the settings program is shown.
bool dsEndsAsCancel(int code);

// The page has been delivered in full and waits for MSG_ENDXFER; another
// transfer of it is out of sequence.
extern bool dsPageDelivered;

// The dialogs of a scan: the progress dialog closed when it is a window
// (and forgotten), the end-of-scan notice sent once per scan while the
// bridge is bound; the common protocol after every poll of an image call
// (the waiting dialog giving way to the progress dialog once the device stops
// waiting, the progress shown, the queue drained).
void dsCloseProgress();
void dsEndOfScanOnce();
// The progress dialog and the waiting dialog closed (and forgotten) once the
// scan has ended.
void dsCloseScanDialogs();
// The end of the scan (dsEndCode) told the person once: the user's cancel as
// the device's cancel, an empty feeder only when no page was delivered or
// more were expected, any other code as it is.
void dsReportScanEnd();
void dsAfterPoll(int previous, int answer, int progress, bool sizeWait, bool memory, int pages);

// The page wait and the end of a page.
int dsWaitImageSize();
int dsCheckCancel(dsResult* slot);
TW_UINT16 dsFinishPage(int progress, int answer, dsResult* slot);

// Reads the feed status and names the condition that keeps a scan from
// starting (0x8892 jam, 0x8890 cover open, 0x8891 feeder lifted, 0x83A0 no
// paper, else 0) in *status; answers the read's own answer.
int dsReadFeedStatusCode(int* status);
// The waiting dialog, with its cancel button for the models that have one.
void dsOpenWaitingDialog();

// The scan start; withDialogs only for the settings program's scan request.
int dsStartScan(bool withDialogs);
