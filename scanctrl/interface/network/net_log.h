// The network module's trace ("Log.txt" in "NetworkCtlLog" under the
// "scanctrl" folder). Off unless "NetworkCtl.ini" [NetworkCtlUse] "UseFlag"
// is 1 at NetLogInit; every kind of line has a switch of its own in
// [NetworkCtlLog]. Every write opens the log for appending and closes it
// again. A function answers 1 when it wrote; callers write the lines that
// belong under a banner only then.
#pragma once

#include <scn_records.h>
#include <win32/types.h>

namespace ws {
struct WSADATA;
}

int NetLogInit();
int NetLogIsOn();
const char* NetLogFilePath();
const char* NetLogFolderPath();
int NetLogSwitch(const char* section, const char* key);
int NetLogBanner(const char* text);
int NetLogCommandBanner(const char* text);
int NetLogSnmpBanner(const char* text);
// At most 255 characters of formatted text (longer text is cut), then "\n".
int NetLogPrintf(const char* section, const char* key, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int NetLogHexDump(const char* section, const char* key, const void* bytes, int length);
// The same, with length_masked bytes from offset masked written as 2a ("*"):
// the SNMP dumps never show the community.
int NetLogHexDumpMasked(const char* section, const char* key, const void* bytes, int length, int masked_offset,
                        int masked_length);

int NetLogScnInfo(const SCN_INFO* info, int number = -1);
int NetLogScnSpec(const SCN_SPEC* spec);
int NetLogScnGamma(const SCN_GAMMA* gamma);
int NetLogScnDither(const SCN_DITHER* dither);
int NetLogScnMotion(const SCN_MOTION* motion);
int NetLogScnWindow(const SCN_WINDOW* window);
int NetLogScnFeedStatus(const SCN_FEED_STATUS* status);
int NetLogScnPaperSize(const SCN_PAPER_SIZE* size);
int NetLogScnAdfMotion(const SCN_ADF_MOTION* motion);
int NetLogScnLastSense(const SCN_IFC_LASTSENSE* sense);
int NetLogScnGammaData(const SCN_GAMMA_DATA* gamma);
int NetLogScnDitherData(const SCN_DITHER_DATA* dither);
int NetLogWsaData(const ws::WSADATA* data);
// An image dump file in the log folder by kind (1 MH, 2 MR, 3 MMR, 4 JPEG,
// 5 TIFF with our header, 6 decompressed, 7 cut JPEG: written anew; any other
// kind appended to "NonCompress.bin"), and its log lines.
int NetLogImage(const void* bytes, int length, int kind);
