// The key caption table of a dialog: the fixed list of keys, the texts loaded
// from the language resource library, and the lookup by key.

#include "settings/key_captions.h"

#include "settings/dialog_base.h"

#include "win32/library.h"

#include <cstring>

// Gives a dialog the captions for its setting keys by loading two strings per key from the
// resource library and searching them later by key. A key's position in this list is also its
// offset from both first string ids: "Direction", at index 2, uses kFirstCaptionId + 2 and
// kFirstSecondCaptionId + 2. The order must therefore follow the string table; a key inserted in
// the middle shifts the texts of all keys after it. BuildCaptionTable fills the dialog's table
// through AddKeyCaption, and it has to run before FindKeyCaption can find these keys.
const char* const kCaptionKeys[kCaptionRows] = {
    "Mode",
    "Adf",
    "Direction",
    "DocumentSize",
    "DoubleSide",
    "SkewCorrection",
    "InitiateScanner",
    "ScannerNameSEL",
    "ImageTAB",
    "XoffsetIMG",
    "YoffsetIMG",
    "WidthIMG",
    "LengthIMG",
    "UnitIMG",
    "XresolutionIMG",
    "YresolutionIMG",
    "BrightnessIMG",
    "ContrastIMG",
    "ThresholdIMG",
    "ImageCompositionIMG",
    "GammaIMG",
    "LinkIMG",
    "AutoBinarizationIMG",
    "InverseIMG",
    "SectionTAB",
    "SectionNumberSEC",
    "SectionEnableSEC",
    "XoffsetSEC",
    "YoffsetSEC",
    "WidthSEC",
    "LengthSEC",
    "UnitSEC",
    "ThresholdSEC",
    "ImageCompositionSEC",
    "DitherSEC",
    "InverseSEC",
    "EdgeExtractionSEC",
    "BoldingSEC",
    "SmoothingSEC",
    "RemoveSpeckleSEC",
    "EndorserTAB",
    "EndorserNumberEND",
    "EndorserEnableEND",
    "XoffsetEND",
    "YoffsetEND",
    "UnitEND",
    "SettingDateEND",
    "SettingStringEND",
    "SettingCountUpEND",
    "SettingCountDownEND",
    "SettingStatusEND",
    "FontType",
    "CountUpOffset",
    "CountUpStep",
    "CountDownOffset",
    "CountDownStep",
    "FontSize",
    "CurrentColor",
    "MekuriTAB",
    "PageRangePAG",
    "PageTypePAG",
    "BeginningSidePAG",
    "DocumentPositionPAG",
    "FrameSettingPAG",
    "OtherTAB",
    "RealEndorser",
    "TITEL_2",
    "Filter",
    "DitherPattern",
    "AutoSeparation",
    "AutoBinarization",
    "WhiteBalance",
    "Mirror",
    "BinaryFilterGroup",
    "EdgeExtraction",
    "Bolding",
    "Smoothing",
    "NoiseRemoval",
    "TITEL_3",
    "UpperICH",
    "LowerICH",
    "TITEL_4",
    "CenterLeftERW",
    "CenterRightERW",
    "UpperERW",
    "LeftERW",
    "LowerERW",
    "RightERW",
    "TITEL_1",
    "FontEND",
};

namespace {

std::string LoadText(HINSTANCE module, UINT id) {
  char text[kCaptionTextSize];
  // LoadStringA returns 0 when the string is missing, and the text then becomes empty; a string
  // too long for the buffer is cut.
  if (LoadStringA(module, id, text, sizeof text) <= 0) text[0] = 0;
  return text;
}

}  // namespace

// Appends one row and raises the count only after the row is filled. It returns false, changing
// nothing, when the table is full or its count is negative; a missing string is no failure and
// leaves an empty text.
bool AddKeyCaption(TDialog2& dialog, const char* key, UINT captionId, UINT secondId) {
  KeyCaptionTable& table = dialog.captions;
  if (table.count < 0 || table.count >= kMaxKeyCaptions) return false;
  KeyCaption& row = table.rows[table.count];
  const HINSTANCE module = dialog.context().resources;
  row.key = key ? key : "";
  row.caption = LoadText(module, captionId);
  row.second = LoadText(module, secondId);
  ++table.count;
  return true;
}

// Rows go behind those already present, and the first refused row ends the loop because the
// following ones would be refused too.
void TDialog2::BuildCaptionTable() {
  for (int i = 0; i < kCaptionRows; ++i)
    if (!AddKeyCaption(*this, kCaptionKeys[i], kFirstCaptionId + static_cast<UINT>(i),
                       kFirstSecondCaptionId + static_cast<UINT>(i)))
      return;
}

bool TDialog2::FindKeyCaption(char* caption, const char* key, std::size_t captionSize, char* second,
                              std::size_t secondSize) const {
  // The limit keeps the search inside the array even if the count is too large.
  const int count = captions.count < kMaxKeyCaptions ? captions.count : kMaxKeyCaptions;
  for (int i = 0; key && i < count; ++i) {
    const KeyCaption& row = captions.rows[i];
    // The first row with the key wins, so a later row with the same key is not reached.
    if (row.key != key) continue;
    CopyCut(caption, captionSize, row.caption);
    CopyCut(second, secondSize, row.second);
    return true;
  }
  // Reached for a null or unknown key; the caption gets a visible marker, while second is left as
  // the caller passed it.
  CopyCut(caption, captionSize, "-failed!-");
  return false;
}
