// The mode file that fills the most summary rows: every tab, five sections
// and five imprints, each setting enabled (the golden text
// "summary/every_tab.txt" is its summary), and the helpers that write it.
#pragma once

#include "mode_file.h"

#include "settings/area_units.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace coretest {

// A list with its captions: values "a,b,..." and captions in the same order.
inline void List(ModeFile& f, const std::string& section, const std::vector<std::pair<std::string, std::string>>& items,
          const std::string& current, bool enable = true) {
  // Values are joined with commas, and each caption goes under a key made from its number, so
  // value "5" is written as ItemName05. Values therefore have to be numeric: atoi turns other text
  // into 0, and two such captions would share one key.
  std::string values;
  for (const auto& [value, caption] : items) {
    if (!values.empty()) values += ",";
    values += value;
    char key[32];
    std::snprintf(key, sizeof key, "ItemName%02d", std::atoi(value.c_str()));
    f.Set(section, key, caption);
  }
  f.Set(section, "Enable", enable ? "1" : "0").Set(section, "Available", values).Set(section, "Current", current);
}
// Unlike a list, no available values are written, and the number need not be 0 or 1:
// FrameSettingPAG is given 3.
inline void Flag(ModeFile& f, const std::string& section, int current, bool enable = true) {
  f.Set(section, "Enable", enable ? "1" : "0").Set(section, "Current", std::to_string(current));
}
// The log switch changes only the names of the two limit keys, to LogMinimum and LogMaximum; the
// current value is written the same way.
inline void Range(ModeFile& f, const std::string& section, int current, int minimum, int maximum, bool log = false) {
  f.Set(section, "Enable", "1").Set(section, "Current", std::to_string(current));
  f.Set(section, log ? "LogMinimum" : "Minimum", std::to_string(minimum));
  f.Set(section, log ? "LogMaximum" : "Maximum", std::to_string(maximum));
}
// The unit belongs to the stored number and may differ from the unit it is shown in: YoffsetIMG is
// written in inches while UnitIMG is set to millimetres.
inline void Area(ModeFile& f, const std::string& section, const std::string& value, int unit) {
  f.Set(section, "Enable", "1").Set(section, "Current", value).Set(section, "CurrentUnits", std::to_string(unit));
}

// Every tab, five sections, five imprints (the golden "every_tab.txt").
inline ModeFile EveryTab() {
  // The file is returned by value, so a caller can override single keys with Set before loading
  // without affecting other tests. Changing a value here changes golden texts and rows expected
  // elsewhere.
  ModeFile f;
  for (const char* tab : {"ImageTAB", "SectionTAB", "EndorserTAB", "MekuriTAB", "OtherTAB"}) f.Set(tab, "Enable", "1");
  List(f, "Adf", {{"0", "Flatbed"}, {"1", "Feeder"}}, "1");
  f.Set("Adf", "Base01", "2");
  List(f, "Direction", {{"0", "Portrait"}, {"1", "Landscape"}}, "1");
  List(f, "DocumentSize", {{"0", "User-defined"}, {"5", "A5"}}, "5");
  // The size needs its unit and rectangle besides the caption: 148 by 210 in unit 1, the
  // millimetres of an A5 sheet, matching the WidthIMG value below.
  f.Set("DocumentSize", "Unit05", "1").Set("DocumentSize", "Data05", "0,0,148,210");
  List(f, "DoubleSide", {{"0", "Single-sided"}, {"1", "Double-sided"}}, "0");
  Flag(f, "SkewCorrection", 1);
  Flag(f, "InitiateScanner", 0);

  const std::vector<std::pair<std::string, std::string>> units = {{"0", "inch"}, {"1", "mm"}, {"2", "pixel"}};
  List(f, "UnitIMG", units, "1");
  Area(f, "XoffsetIMG", "10", kMillimetre);
  Area(f, "YoffsetIMG", "0.50", kInch);
  Area(f, "WidthIMG", "148", kMillimetre);
  // In pixels, this length depends on the Y resolution below: 2480 / 300 is 8.267 inch or 209.97
  // mm.
  Area(f, "LengthIMG", "2480", kPixels);
  for (const char* r : {"XresolutionIMG", "YresolutionIMG"}) {
    f.Set(r, "Enable", "1");
    for (const char* k : {"MaxBinaryContact", "MaxBinarySADF", "MaxBinaryDADF"}) f.Set(r, k, "1200");
  }
  f.Set("XresolutionIMG", "Current", "200").Set("YresolutionIMG", "Current", "300");
  Range(f, "BrightnessIMG", 10, -100, 100, true);
  Range(f, "ContrastIMG", -5, -100, 100, true);
  Range(f, "ThresholdIMG", 128, 0, 255, true);
  List(f, "ImageCompositionIMG", {{"0", "Black and white"}, {"2", "Grey"}}, "0");
  List(f, "GammaIMG", {{"1", "Normal"}, {"2", "Soft"}}, "2");
  Flag(f, "LinkIMG", 0);
  Flag(f, "AutoBinarizationIMG", 1);
  Flag(f, "InverseIMG", 0);
  List(f, "Filter", {{"0", "None"}, {"1", "Red"}}, "1");
  List(f, "DitherPattern", {{"0", "Pattern A"}, {"1", "Pattern B"}}, "0");
  List(f, "AutoSeparation", {{"0", "Off"}, {"1", "On"}}, "0");
  List(f, "AutoBinarization", {{"0", "Off"}, {"1", "Dynamic"}}, "1");
  Flag(f, "WhiteBalance", 1);
  Flag(f, "Mirror", 0);
  // The group has its own enable key, apart from those of the four filters after it.
  f.Set("BinaryFilterGroup", "Enable", "1");
  Flag(f, "EdgeExtraction", 1);
  Flag(f, "Bolding", 0);
  Flag(f, "Smoothing", 0);
  List(f, "NoiseRemoval", {{"0", "None"}, {"1", "Light"}}, "1");

  List(f, "SectionNumberSEC", {{"0", "Section"}, {"1", "Section"}, {"2", "Section"}, {"3", "Section"}, {"4", "Section"}},
       "0");
  // The records differ, so a mixed-up index shows: sections 0, 2 and 4 are on, section 1 alone
  // uses inches, the X offset is 10 × n and the threshold 100 + n, which makes section 2 read 20
  // and 102.
  for (int n = 0; n < 5; ++n) {
    const std::string s = std::to_string(n);
    Flag(f, "SectionEnableSEC" + s, n % 2 == 0 ? 1 : 0);
    List(f, "UnitSEC" + s, units, n == 1 ? "0" : "1");
    Area(f, "XoffsetSEC" + s, std::to_string(10 * n), kMillimetre);
    Area(f, "YoffsetSEC" + s, "20", kMillimetre);
    Area(f, "WidthSEC" + s, "60", kMillimetre);
    Area(f, "LengthSEC" + s, "30", kMillimetre);
    Range(f, "ThresholdSEC" + s, 100 + n, 0, 255, true);
    List(f, "ImageCompositionSEC" + s, {{"0", "Black and white"}, {"2", "Grey"}}, "0");
    List(f, "DitherSEC" + s, {{"0", "Pattern A"}, {"1", "Pattern B"}}, "1");
    Flag(f, "InverseSEC" + s, 0);
    Flag(f, "EdgeExtractionSEC" + s, 1);
    Flag(f, "BoldingSEC" + s, 0);
    Flag(f, "SmoothingSEC" + s, 0);
    Flag(f, "RemoveSpeckleSEC" + s, 1);
  }

  List(f, "EndorserNumberEND", {{"0", "Imprint"}, {"1", "Imprint"}, {"2", "Imprint"}, {"3", "Imprint"}, {"4", "Imprint"}},
       "0");
  for (int n = 0; n < 5; ++n) {
    const std::string s = std::to_string(n);
    Flag(f, "EndorserEnableEND" + s, 1);
    Area(f, "XoffsetEND" + s, "25", kMillimetre);
    Area(f, "YoffsetEND" + s, "50", kMillimetre);
    List(f, "UnitEND" + s, units, "1");
    f.Set("SettingStatusEND" + s, "Enable", "1").Set("SettingStatusEND" + s, "Available", "0,1,2,3");
    // The status runs 0, 1, 2, 3 and back to 0, so five imprints cover the four statuses, while
    // the date, text and counter data is written for each of them.
    f.Set("SettingStatusEND" + s, "Current", std::to_string(n % 4));
    f.Set("SettingDateEND" + s, "Available", "1,2").Set("SettingDateEND" + s, "Current", "1");
    f.Set("SettingDateEND" + s, "Format1", "YY/MM/DD").Set("SettingDateEND" + s, "Format2", "DD.MM.YYYY");
    f.Set("SettingStringEND" + s, "String", "PAGE " + s);
    f.Set("SettingCountUpEND" + s, "CountUpOffset", "1").Set("SettingCountUpEND" + s, "CountUpStep", "1");
    f.Set("SettingCountDownEND" + s, "CountDownOffset", "999").Set("SettingCountDownEND" + s, "CountDownStep", "1");
    f.Set("FontEND" + s, "Enable", "1").Set("FontEND" + s, "AvailableColor", "0,1");
    f.Set("FontEND" + s, "CurrentColor", "1").Set("FontEND" + s, "ItemName00", "Black");
    f.Set("FontEND" + s, "ItemName01", "Red").Set("FontEND" + s, "FontType", "Arial");
    f.Set("FontEND" + s, "FontSize", "12");
  }

  f.Set("PageRangePAG", "Enable", "1").Set("PageRangePAG", "Available", "0,1,2").Set("PageRangePAG", "Current", "0");
  f.Set("PageRangePAG", "StartPage", "2").Set("PageRangePAG", "EndPage", "5").Set("PageRangePAG", "PageNumber", "3");
  List(f, "PageTypePAG", {{"0", "Normal"}, {"1", "Booklet"}}, "1");
  Flag(f, "BeginningSidePAG", 1);
  Flag(f, "DocumentPositionPAG", 1);
  Flag(f, "FrameSettingPAG", 3);
  Range(f, "UpperICH", 10, 0, 100);
  Range(f, "LowerICH", 20, 0, 100);
  // The widths run from 5 for CenterLeftERW to 10 for RightERW, in the order of this list. All six
  // differ, so a value shown against the wrong edge is noticed.
  int width = 5;
  for (const char* e : {"CenterLeftERW", "CenterRightERW", "UpperERW", "LeftERW", "LowerERW", "RightERW"})
    Range(f, e, width++, 0, 50);

  f.Set("RealEndorser", "Enable", "1").Set("RealEndorser", "CurrentEnd", "1");
  // The quotes are part of the file's text only; the summary row is expected to hold No. 0001
  // without them.
  f.Set("RealEndorser", "CurrentStr", "\"No. 0001\"");
  return f;
}

}  // namespace coretest
