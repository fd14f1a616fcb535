// The settings program's one in-memory copy of the current settings set: a
// record per setting of the mode file, named after its profile section.
#pragma once

#include "win32/types.h"

#include <string>

// One value of a list setting.
struct ListItem {
  char value[10];        // the value as written in "Available" (at most 9 characters)
  std::string* caption;  // owned
  int number;            // Base<nn> (mode 3) or Unit<nn> (mode 4)
  float data[4];         // Data<nn> (mode 4)
};

// A setting whose value is one of a list. The item array is a global memory
// block, so its allocation may fail like the original's.
struct ListSetting {
  int enable;
  int count;    // 1..256 after a load, 0 after a release
  int current;  // index into items
  ListItem* items;
  HGLOBAL block;  // the block holding items
};

struct FlagSetting {
  int enable;
  int current;
};

struct IntSetting {
  int enable;
  int current;
};

struct AvailSetting {
  int enable;
  int current;
  int available;  // bit 1 for "0", 2 for "1", 4 for "2", 8 for "3"
};

struct RangeSetting {
  int enable;
  int current;
  int minimum;
  int maximum;
};

struct LogRangeSetting {
  int enable;
  int current;
  int minimum;
  int maximum;
  int step;
};

struct ResolutionLimit {
  int minimum;
  int maximum;
  int step;
};

// Limits by feeder: contact (flatbed), single-sided and double-sided feeder.
enum { kContact = 0, kSingleFeeder = 1, kDoubleFeeder = 2 };

struct ResolutionSetting {
  int enable;
  int current;
  ResolutionLimit active[3];
  ResolutionLimit binary[3];
  ResolutionLimit grey[3];
};

// An offset, width or length, kept as text.
struct AreaSetting {
  int enable;
  char value[256];    // in the unit the pages show
  int unit;           // unit of working: 0 inch, 1 millimetre, 2 pixels
  char working[260];  // the authoritative value
  char delta[256];    // "Delta", else a copy of working
  int deltaUnit;
};

struct SectionSettings {
  int binaryFilter;
  ListSetting UnitSEC;
  ListSetting ImageCompositionSEC;
  ListSetting DitherSEC;
  LogRangeSetting ThresholdSEC;
  AreaSetting XoffsetSEC;
  AreaSetting YoffsetSEC;
  AreaSetting WidthSEC;
  AreaSetting LengthSEC;
  FlagSetting SectionEnableSEC;
  FlagSetting InverseSEC;
  FlagSetting EdgeExtractionSEC;
  FlagSetting BoldingSEC;
  FlagSetting SmoothingSEC;
  FlagSetting RemoveSpeckleSEC;
};

struct EndorserSettings {
  FlagSetting EndorserEnableEND;
  AreaSetting XoffsetEND;
  AreaSetting YoffsetEND;
  ListSetting UnitEND;
  AvailSetting SettingStatusEND;
  std::string* imprint;  // owned
  int countUpOffset;
  int countUpStep;
  int countDownOffset;
  int countDownStep;
  ListSetting SettingDateEND;
  ListSetting FontEND;
  char fontFace[256];
  char fontSize[10];
};

struct RealEndorserSetting {
  int enable;
  int atEnd;
  std::string* text;  // owned; only while enabled
};

constexpr int kNumberedRecords = 5;

struct SettingsModel {
  ListSetting Adf;
  ListSetting Direction;
  ListSetting DocumentSize;
  ListSetting DoubleSide;
  FlagSetting SkewCorrection;
  FlagSetting InitiateScanner;
  unsigned char ImageTAB, SectionTAB, EndorserTAB, MekuriTAB, OtherTAB;
  RealEndorserSetting RealEndorser;
  RangeSetting CenterLeftERW, CenterRightERW, UpperERW, LeftERW, LowerERW, RightERW;
  RangeSetting UpperICH, LowerICH;
  AvailSetting PageRangePAG;
  ListSetting PageTypePAG;
  IntSetting BeginningSidePAG, DocumentPositionPAG, FrameSettingPAG;
  int startPage, endPage, pageNumber;
  ListSetting UnitIMG;
  AreaSetting XoffsetIMG, YoffsetIMG, WidthIMG, LengthIMG;
  ResolutionSetting XresolutionIMG, YresolutionIMG;
  LogRangeSetting BrightnessIMG, ContrastIMG, ThresholdIMG;
  ListSetting ImageCompositionIMG, GammaIMG;
  FlagSetting LinkIMG, AutoBinarizationIMG, InverseIMG;
  int binaryFilter;
  ListSetting Filter, DitherPattern, AutoSeparation, AutoBinarization, NoiseRemoval;
  FlagSetting WhiteBalance, Mirror, EdgeExtraction, Bolding, Smoothing;
  ListSetting SectionNumberSEC;
  SectionSettings sections[kNumberedRecords];
  ListSetting EndorserNumberEND;
  EndorserSettings endorsers[kNumberedRecords];
};

// The value text of the current item read as a number (atol); 0 for a list
// without items.
int CurrentValue(const ListSetting& list);
// The current item; null for a list without one.
inline ListItem* CurrentItem(const ListSetting& list) {
  if (!list.items || list.count <= 0 || list.current < 0 || list.current >= list.count) return nullptr;
  return &list.items[list.current];
}
// The caption of item index; empty for no such item or one without a caption.
inline std::string ItemCaptionAt(const ListSetting& list, int index) {
  if (!list.items || index < 0 || index >= list.count || !list.items[index].caption) return {};
  return *list.items[index].caption;
}
// The caption of the current item; empty without one.
inline std::string CurrentCaption(const ListSetting& list) { return ItemCaptionAt(list, list.current); }
// The numbered records (sections, imprints) a numbering list names: one per
// item, never more than the model holds.
inline int NumberedRecords(const ListSetting& list) {
  if (!list.items || list.count <= 0) return 0;
  return list.count < kNumberedRecords ? list.count : kNumberedRecords;
}
// 0 and 1 binary, 2 grey, higher colour.
inline int CompositionValue(const SettingsModel& m) { return CurrentValue(m.ImageCompositionIMG); }
// 0 flatbed, else a document feeder.
inline int FeederValue(const SettingsModel& m) { return CurrentValue(m.Adf); }
