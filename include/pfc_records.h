// Records the scanner controller's profile manager builds from the current
// mode file: the image-processing parameters of a job and the window and
// frame-memory limits. Little-endian, no padding; sizes and offsets are part
// of the interface between separately built libraries and are checked below.
#pragma once

#include "lib_records.h"

#include <cstddef>
#include <cstdint>

// Kinds of a software endorser imprint entry (LIB_ENDORSER_ENTRY::nKind).
constexpr std::int32_t LIB_ENDORSE_DATE = 0;        // date and time template
constexpr std::int32_t LIB_ENDORSE_STRING = 1;      // fixed text
constexpr std::int32_t LIB_ENDORSE_COUNT_UP = 2;    // counter counting up
constexpr std::int32_t LIB_ENDORSE_COUNT_DOWN = 3;  // counter counting down

constexpr int LIB_ENDORSER_ENTRIES = 5;

// One software endorser imprint entry of a page side.
struct LIB_ENDORSER_ENTRY {
  std::int32_t bEnable;          // 1 when the entry is imprinted
  std::int32_t nKind;            // LIB_ENDORSE_*
  char szDateFormat[264];        // date and time template
  char szString[264];            // fixed text
  std::int32_t nCounterStart;    // first counter value (counter kinds)
  std::int32_t nCounterStep;     // counter increment (counter kinds)
  LIB_ENDORSER_DATA Data;        // placement in pixels; the text is composed per page
  LIB_ENDORSER_FONT Font;
};

// The processing wanted on one page side and its imprint entries.
struct LIB_SIDE_PARAM {
  LIB_MOTION Motion;
  std::int32_t nReserved;        // left zero
  LIB_ENDORSER_ENTRY Endorser[LIB_ENDORSER_ENTRIES];
};

// The image-processing parameters of a job: the page as the device delivers
// it, then the front and the back side.
struct LIB_PARAM {
  LIB_IMAGE Image;
  LIB_SIDE_PARAM Front;
  LIB_SIDE_PARAM Back;
};

// The largest scan window of a feeder setting and image composition.
struct SCN_MAXWINDOW_SIZE {
  std::uint32_t dwXResolution;       // of the current window, dpi
  std::uint32_t dwYResolution;
  std::uint32_t dwMaxWidth;          // pixels at those resolutions
  std::uint32_t dwMaxLength;
  std::uint32_t dwBasicXResolution;  // the device's basic resolutions, dpi
  std::uint32_t dwBasicYResolution;
  std::uint32_t dwBasicMaxWidth;     // pixels at the basic resolutions
  std::uint32_t dwBasicMaxLength;
};

// Frame memory sizes of the device as the mode file gives them.
struct SCN_FRAMEMEMORY_INFO {
  std::int32_t nFrameMemory;
  std::int32_t nFrontBin;
  std::int32_t nFrontGray;
  std::int32_t nBackBin;
  std::int32_t nBackGray;
};

static_assert(sizeof(LIB_ENDORSER_ENTRY) == 1088);
static_assert(offsetof(LIB_ENDORSER_ENTRY, nKind) == 4);
static_assert(offsetof(LIB_ENDORSER_ENTRY, szDateFormat) == 8);
static_assert(offsetof(LIB_ENDORSER_ENTRY, szString) == 272);
static_assert(offsetof(LIB_ENDORSER_ENTRY, nCounterStart) == 536);
static_assert(offsetof(LIB_ENDORSER_ENTRY, nCounterStep) == 540);
static_assert(offsetof(LIB_ENDORSER_ENTRY, Data) == 544);
static_assert(offsetof(LIB_ENDORSER_ENTRY, Font) == 824);
static_assert(sizeof(LIB_SIDE_PARAM) == 5488);
static_assert(offsetof(LIB_SIDE_PARAM, nReserved) == 44);
static_assert(offsetof(LIB_SIDE_PARAM, Endorser) == 48);
static_assert(sizeof(LIB_PARAM) == 13092);
static_assert(offsetof(LIB_PARAM, Front) == 2116);
static_assert(offsetof(LIB_PARAM, Back) == 7604);
static_assert(sizeof(SCN_MAXWINDOW_SIZE) == 32);
static_assert(offsetof(SCN_MAXWINDOW_SIZE, dwBasicXResolution) == 16);
static_assert(sizeof(SCN_FRAMEMEMORY_INFO) == 20);
static_assert(offsetof(SCN_FRAMEMEMORY_INFO, nBackGray) == 16);
