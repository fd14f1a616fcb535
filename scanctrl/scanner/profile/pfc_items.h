// Profile section names by item id, and the item error codes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

constexpr int PFC_ITEM_COUNT = 215;

// Section names indexed by item id. Item 0 is the root profile's section; the
// mode files carry the others.
// clang-format off
inline constexpr const char* PFC_ITEM_NAMES[PFC_ITEM_COUNT] = {
  "Mode", "Adf", "Direction", "DocumentSize", "DoubleSide", "Scan", "Preview", "Detail", "SkewCorrection", "InitiateScanner",
  "Version", "SaveMode", "ScannerSelection", "Close1", "Help1", "ScannerNameSEL", "OkSEL", "CancelSEL", "HelpSEL", "ModeIconSAV",
  "ModeNameSAV", "ModeCommentSAV", "RegistSAV", "EraseSAV", "PrintSAV", "CloseSAV", "HelpSAV", "ImageTAB", "SectionTAB", "EndorserTAB",
  "MekuriTAB", "OtherTAB", "AreaRestrictionIMG", "XoffsetIMG", "YoffsetIMG", "WidthIMG", "LengthIMG", "UnitIMG", "AreaSaveIMG", "XresolutionIMG",
  "YresolutionIMG", "BrightnessIMG", "ContrastIMG", "ThresholdIMG", "ImageCompositionIMG", "GammaIMG", "LinkIMG", "AutoBinarizationIMG", "InverseIMG", "DetailIMG",
  "Easy", "SectionNumberSEC", "AllClearSEC", "SectionFlag", "SetAreaGroup", "SectionEnableSEC0", "XoffsetSEC0", "YoffsetSEC0", "WidthSEC0", "LengthSEC0",
  "UnitSEC0", "ThresholdSEC0", "ImageCompositionSEC0", "DitherSEC0", "InverseSEC0", "EdgeExtractionSEC0", "BoldingSEC0", "SmoothingSEC0", "RemoveSpeckleSEC0", "SectionEnableSEC1",
  "XoffsetSEC1", "YoffsetSEC1", "WidthSEC1", "LengthSEC1", "UnitSEC1", "ThresholdSEC1", "ImageCompositionSEC1", "DitherSEC1", "InverseSEC1", "EdgeExtractionSEC1",
  "BoldingSEC1", "SmoothingSEC1", "RemoveSpeckleSEC1", "SectionEnableSEC2", "XoffsetSEC2", "YoffsetSEC2", "WidthSEC2", "LengthSEC2", "UnitSEC2", "ThresholdSEC2",
  "ImageCompositionSEC2", "DitherSEC2", "InverseSEC2", "EdgeExtractionSEC2", "BoldingSEC2", "SmoothingSEC2", "RemoveSpeckleSEC2", "SectionEnableSEC3", "XoffsetSEC3", "YoffsetSEC3",
  "WidthSEC3", "LengthSEC3", "UnitSEC3", "ThresholdSEC3", "ImageCompositionSEC3", "DitherSEC3", "InverseSEC3", "EdgeExtractionSEC3", "BoldingSEC3", "SmoothingSEC3",
  "RemoveSpeckleSEC3", "SectionEnableSEC4", "XoffsetSEC4", "YoffsetSEC4", "WidthSEC4", "LengthSEC4", "UnitSEC4", "ThresholdSEC4", "ImageCompositionSEC4", "DitherSEC4",
  "InverseSEC4", "EdgeExtractionSEC4", "BoldingSEC4", "SmoothingSEC4", "RemoveSpeckleSEC4", "EndorserNumberEND", "AllClearEND", "EndorserEnableEND0", "XoffsetEND0", "YoffsetEND0",
  "UnitEND0", "SettingStatusEND0", "SettingDateEND0", "SettingStringEND0", "SettingCountUpEND0", "SettingCountDownEND0", "FontEND0", "EndorserEnableEND1", "XoffsetEND1", "YoffsetEND1",
  "UnitEND1", "SettingStatusEND1", "SettingDateEND1", "SettingStringEND1", "SettingCountUpEND1", "SettingCountDownEND1", "FontEND1", "EndorserEnableEND2", "XoffsetEND2", "YoffsetEND2",
  "UnitEND2", "SettingStatusEND2", "SettingDateEND2", "SettingStringEND2", "SettingCountUpEND2", "SettingCountDownEND2", "FontEND2", "EndorserEnableEND3", "XoffsetEND3", "YoffsetEND3",
  "UnitEND3", "SettingStatusEND3", "SettingDateEND3", "SettingStringEND3", "SettingCountUpEND3", "SettingCountDownEND3", "FontEND3", "EndorserEnableEND4", "XoffsetEND4", "YoffsetEND4",
  "UnitEND4", "SettingStatusEND4", "SettingDateEND4", "SettingStringEND4", "SettingCountUpEND4", "SettingCountDownEND4", "FontEND4", "PageRangePAG", "PageTypePAG", "BeginingSidePAG",
  "DocumentPositionPAG", "FrameSettingPAG", "RealEndorser", "Filter", "DitherPattern", "AutoSeparation", "AutoBinarization", "WhiteBalance", "Mirror", "BinaryFilterGroup",
  "EdgeExtraction", "Bolding", "Smoothing", "NoiseRemoval", "OkDTL", "CancelDTL", "HelpDTL", "UpperICH", "LowerICH", "OkICH",
  "CancelICH", "PictureICH", "CenterLeftERW", "CenterRightERW", "UpperERW", "LeftERW", "LowerERW", "RightERW", "OkERW", "CancelERW",
  "PictureERW", "RegistRGT", "OkRGT", "CancelRGT", "PictureRGT",
};
// clang-format on

struct PFC_ITEM_ERROR {
  std::int32_t nItemID;
  std::int32_t nErrorCode;
};

constexpr int PFC_ITEM_ERROR_COUNT = 169;

namespace pfc_detail {
// Items without an error code of their own: buttons, tabs, groups.
constexpr std::string_view kNoCode[] = {
    "Scan",        "Preview",       "Detail",      "Version",     "SaveMode",   "ScannerSelection", "Close1",
    "Help1",       "OkSEL",         "CancelSEL",   "HelpSEL",     "ModeIconSAV", "ModeNameSAV",     "ModeCommentSAV",
    "RegistSAV",   "EraseSAV",      "PrintSAV",    "CloseSAV",    "HelpSAV",    "ImageTAB",         "SectionTAB",
    "EndorserTAB", "MekuriTAB",     "OtherTAB",    "AreaSaveIMG", "LinkIMG",    "DetailIMG",        "Easy",
    "AllClearSEC", "SectionFlag",   "SetAreaGroup", "AllClearEND", "BinaryFilterGroup", "OkDTL",   "CancelDTL",
    "HelpDTL",     "OkICH",         "CancelICH",   "PictureICH",  "OkERW",      "CancelERW",        "PictureERW",
    "RegistRGT",   "OkRGT",         "CancelRGT",   "PictureRGT",
};
static_assert(std::size(kNoCode) == 46);

constexpr bool has_no_code(std::string_view name) {
  for (auto n : kNoCode)
    if (n == name) return true;
  return false;
}

// Codes run 1, 2, 3 ... in item order; the imprinter section takes 0xAA
// outside the run, and 0x9B is never given.
constexpr std::array<PFC_ITEM_ERROR, PFC_ITEM_ERROR_COUNT> build_error_table() {
  std::array<PFC_ITEM_ERROR, PFC_ITEM_ERROR_COUNT> rows{};
  int row = 0;
  std::int32_t next = 1;
  for (int id = 0; id < PFC_ITEM_COUNT; ++id) {
    std::string_view name = PFC_ITEM_NAMES[id];
    if (has_no_code(name)) continue;
    if (name == "RealEndorser") {
      rows[row++] = {id, 0xAA};
      continue;
    }
    if (next == 0x9B) ++next;
    rows[row++] = {id, next++};
  }
  return rows;
}

}  // namespace pfc_detail

// The error code of each item that has one, in item-id order.
inline constexpr std::array<PFC_ITEM_ERROR, PFC_ITEM_ERROR_COUNT> PFC_ITEM_ERROR_TABLE = pfc_detail::build_error_table();

// The item id of a section name (exact, case-sensitive), or -1.
constexpr int PfcItemId(std::string_view name) {
  for (int id = 0; id < PFC_ITEM_COUNT; ++id)
    if (name == PFC_ITEM_NAMES[id]) return id;
  return -1;
}
