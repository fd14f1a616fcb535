#include "pfc_default_table.h"

#include "pfc_items.h"

#include <cstring>

namespace {

constexpr int id(const char* name) { return PfcItemId(name); }

constexpr std::array<PFC_DEFAULT_ROW, PFC_DEFAULT_COUNT> build() {
  std::array<PFC_DEFAULT_ROW, PFC_DEFAULT_COUNT> rows{};
  int n = 0;
  auto pair = [&](int item) { rows[n++] = {item, "", "", 0}; };
  auto keys = [&](int item, const char* cur, const char* def) { rows[n++] = {item, cur, def, 0}; };
  constexpr const char* head[] = {"Adf", "Direction", "DocumentSize", "DoubleSide", "SkewCorrection", "InitiateScanner",
                                  "ModeIconSAV", "XoffsetIMG", "YoffsetIMG", "WidthIMG", "LengthIMG", "UnitIMG",
                                  "XresolutionIMG", "YresolutionIMG", "BrightnessIMG", "ContrastIMG", "ThresholdIMG",
                                  "ImageCompositionIMG", "GammaIMG", "LinkIMG", "AutoBinarizationIMG", "InverseIMG",
                                  "SectionNumberSEC"};
  for (const char* name : head) pair(id(name));
  // Sub-areas: the 14 items of each lie in one run of the item table.
  for (int s = 0; s < 5; ++s) {
    int first = id("SectionEnableSEC0") + 14 * s;
    for (int k = 0; k < 14; ++k) pair(first + k);
  }
  pair(id("EndorserNumberEND"));
  for (int e = 0; e < 5; ++e) {
    int first = id("EndorserEnableEND0") + 10 * e;  // EndorserEnable, Xoffset, Yoffset, Unit, Status, Date, String, Up, Down, Font
    for (int k = 0; k < 6; ++k) pair(first + k);
    keys(first + 6, "String", "DefaultString");
    keys(first + 7, "CountUpOffset", "DefaultCountUpOffset");
    keys(first + 7, "CountUpStep", "DefaultCountUpStep");
    keys(first + 8, "CountDownOffset", "DefaultCountDownOffset");
    keys(first + 8, "CountDownStep", "DefaultCountDownStep");
    keys(first + 9, "FontType", "DefaultFontType");
    keys(first + 9, "FontSize", "DefaultFontSize");
    keys(first + 9, "CurrentColor", "DefaultColor");
  }
  constexpr const char* pages[] = {"PageRangePAG", "PageTypePAG", "BeginingSidePAG", "DocumentPositionPAG",
                                   "FrameSettingPAG"};
  for (const char* name : pages) pair(id(name));
  keys(id("RealEndorser"), "CurrentStr", "DefaultStr");
  keys(id("RealEndorser"), "CurrentEnd", "DefaultEnd");
  constexpr const char* tail[] = {"Filter", "DitherPattern", "AutoSeparation", "AutoBinarization", "WhiteBalance",
                                  "Mirror", "EdgeExtraction", "Bolding", "Smoothing", "NoiseRemoval", "UpperICH",
                                  "LowerICH", "CenterLeftERW", "CenterRightERW", "UpperERW", "LeftERW", "LowerERW",
                                  "RightERW", "RegistRGT"};
  for (const char* name : tail) pair(id(name));
  if (n != PFC_DEFAULT_COUNT) throw "row count";  // a compile error in a constant expression
  return rows;
}

}  // namespace

constexpr std::array<PFC_DEFAULT_ROW, PFC_DEFAULT_COUNT> kRows = build();
const std::array<PFC_DEFAULT_ROW, PFC_DEFAULT_COUNT> PFC_DEFAULT_TABLE = kRows;

bool PfcDefaultRowQuoted(const PFC_DEFAULT_ROW& row) {
  if (std::strcmp(row.pszCurrentKey, "String") == 0) return true;  // SettingStringEND0 to 4
  return std::strcmp(row.pszCurrentKey, "CurrentStr") == 0;         // the imprinter's text
}
