// The settings model loaded from the installed mode templates and from small
// fixtures, checked against an independent INI reader; memory failures at
// every allocation of a load; the imprint face choice; the host's locale.
#include "core_fixture.h"

#include "comma_locale.h"
#include "ini_reader.h"
#include "win32/memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <locale>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using coretest::CoreTest;

// ---- A font listing the test controls ------------------------------------

struct FakeFamily {
  std::string face;
  // A font type bit as passed to an enumeration callback; the tests write 4 for TrueType
  // (TRUETYPE_FONTTYPE) and 1 for raster.
  DWORD type;
};
// The listing function has a fixed signature whose data argument belongs to the caller, so the
// families it reports have to come from here. Tests that need other faces replace the list before
// they load.
std::vector<FakeFamily> g_families;
int g_listings = 0;

// Stands in for the system's font enumeration. It calls the callback for the families in list
// order, stops at the first zero answer and returns the last answer. An empty list returns 1
// without a single call.
int WINAPI FakeListing(HDC, LPCSTR, FONTENUMPROCA proc, LPARAM data) {
  ++g_listings;
  int answer = 1;
  for (const FakeFamily& f : g_families) {
    LOGFONTA font{};
    // The structure starts zeroed and at most LF_FACESIZE - 1 bytes are copied, so the name stays
    // terminated even when a longer one is cut.
    std::strncpy(font.lfFaceName, f.face.c_str(), LF_FACESIZE - 1);
    TEXTMETRICA metrics{};
    answer = proc(&font, &metrics, f.type, data);
    // A zero from the callback ends the listing, so the order of g_families decides which faces
    // the callback gets to see.
    if (!answer) break;
  }
  return answer;
}

// ---- The whole model as text, to compare two loads -----------------------

void Put(std::ostream& o, const char* name, const ListSetting& l) {
  o << name << ": e" << l.enable << " n" << l.count << " c" << l.current << " [";
  // The test of items lets a list without storage be printed as an empty pair of brackets.
  for (int i = 0; i < l.count && l.items; ++i) {
    const ListItem& it = l.items[i];
    // A null caption prints differently from an empty one, so two loads that differ only in that
    // do not compare equal.
    o << it.value << "|" << (it.caption ? *it.caption : "<null>") << "|" << it.number;
    // Floats print with the stream's default six significant digits; a smaller difference between
    // two loads does not show in the text.
    for (float d : it.data) o << "|" << d;
    o << ";";
  }
  o << "]\n";
}
void Put(std::ostream& o, const char* name, const FlagSetting& f) {
  o << name << ": e" << f.enable << " c" << f.current << "\n";
}
void Put(std::ostream& o, const char* name, const IntSetting& f) {
  o << name << ": e" << f.enable << " c" << f.current << "\n";
}
void Put(std::ostream& o, const char* name, const AvailSetting& f) {
  o << name << ": e" << f.enable << " c" << f.current << " a" << f.available << "\n";
}
void Put(std::ostream& o, const char* name, const RangeSetting& f) {
  o << name << ": e" << f.enable << " c" << f.current << " " << f.minimum << ".." << f.maximum << "\n";
}
void Put(std::ostream& o, const char* name, const LogRangeSetting& f) {
  o << name << ": e" << f.enable << " c" << f.current << " " << f.minimum << ".." << f.maximum << "/" << f.step
    << "\n";
}
void Put(std::ostream& o, const char* name, const AreaSetting& a) {
  // The quotes make an empty text, or blanks at its ends, visible in a failed comparison.
  o << name << ": e" << a.enable << " v'" << a.value << "' u" << a.unit << " w'" << a.working << "' d'" << a.delta
    << "' du" << a.deltaUnit << "\n";
}
void Put(std::ostream& o, const char* name, const ResolutionSetting& r) {
  o << name << ": e" << r.enable << " c" << r.current;
  // Three groups of limits, each with three entries in the order flatbed, single-sided feeder,
  // double-sided feeder. Printing the active group beside the other two shows which one the loader
  // selected.
  for (const ResolutionLimit* g : {r.active, r.binary, r.grey})
    for (int k = 0; k < 3; ++k) o << " " << g[k].minimum << "/" << g[k].maximum << "/" << g[k].step;
  o << "\n";
}

// Writes the model one setting per line, so that two loads can be compared as strings and a
// mismatch names the field. A field added to the model has to be added here too, or a difference
// in it goes unnoticed.
std::string Dump(const SettingsModel& m) {
  std::ostringstream o;
  // A new stream takes the global C++ locale. Pinning the classic one keeps a decimal comma out of
  // the dump itself, so that any difference in the text comes from the loaded values.
  o.imbue(std::locale::classic());
// The macro turns the field name into the line's label, so label and value cannot drift apart.
// Overload resolution picks the Put for the setting's type.
#define P(field) Put(o, #field, m.field)
  P(Adf), P(Direction), P(DocumentSize), P(DoubleSide), P(SkewCorrection), P(InitiateScanner);
  o << "tabs " << int(m.ImageTAB) << int(m.SectionTAB) << int(m.EndorserTAB) << int(m.MekuriTAB) << int(m.OtherTAB)
    << "\n";
  o << "real e" << m.RealEndorser.enable << " end" << m.RealEndorser.atEnd << " '"
    << (m.RealEndorser.text ? *m.RealEndorser.text : "<null>") << "'\n";
  P(CenterLeftERW), P(CenterRightERW), P(UpperERW), P(LeftERW), P(LowerERW), P(RightERW), P(UpperICH), P(LowerICH);
  P(PageRangePAG), P(PageTypePAG), P(BeginningSidePAG), P(DocumentPositionPAG), P(FrameSettingPAG);
  o << "pages " << m.startPage << " " << m.endPage << " " << m.pageNumber << "\n";
  P(UnitIMG), P(XoffsetIMG), P(YoffsetIMG), P(WidthIMG), P(LengthIMG), P(XresolutionIMG), P(YresolutionIMG);
  P(BrightnessIMG), P(ContrastIMG), P(ThresholdIMG), P(ImageCompositionIMG), P(GammaIMG), P(LinkIMG);
  P(AutoBinarizationIMG), P(InverseIMG);
  o << "filter " << m.binaryFilter << "\n";
  P(Filter), P(DitherPattern), P(AutoSeparation), P(AutoBinarization), P(NoiseRemoval), P(WhiteBalance), P(Mirror);
  P(EdgeExtraction), P(Bolding), P(Smoothing), P(SectionNumberSEC), P(EndorserNumberEND);
#undef P
// The same macro now reads from a record, so both loops below must name their variable r.
#define P(field) Put(o, #field, r.field)
  // All records are printed, also those beyond the number in use, so values left over from an
  // earlier load show up as a difference.
  for (const SectionSettings& r : m.sections) {
    o << "section filter " << r.binaryFilter << "\n";
    P(UnitSEC), P(ImageCompositionSEC), P(DitherSEC), P(ThresholdSEC), P(XoffsetSEC), P(YoffsetSEC), P(WidthSEC);
    P(LengthSEC), P(SectionEnableSEC), P(InverseSEC), P(EdgeExtractionSEC), P(BoldingSEC), P(SmoothingSEC);
    P(RemoveSpeckleSEC);
  }
  for (const EndorserSettings& r : m.endorsers) {
    P(EndorserEnableEND), P(XoffsetEND), P(YoffsetEND), P(UnitEND), P(SettingStatusEND), P(SettingDateEND);
    P(FontEND);
    o << "imprint '" << (r.imprint ? *r.imprint : "<null>") << "' " << r.countUpOffset << " " << r.countUpStep << " "
      << r.countDownOffset << " " << r.countDownStep << " face '" << r.fontFace << "' size '" << r.fontSize
      << "'\n";
  }
#undef P
  return o.str();
}

// Every list of the model, for checks after a release.
std::vector<const ListSetting*> Lists(const SettingsModel& m) {
  // Fifteen lists of the model itself, then three for each section record and three for each
  // endorser record. The pointers lead into m, so they hold only as long as m does. A list missing
  // here escapes the checks made after a release.
  std::vector<const ListSetting*> out = {&m.Adf,           &m.Direction,      &m.DocumentSize,     &m.DoubleSide,
                                         &m.UnitIMG,       &m.ImageCompositionIMG, &m.GammaIMG,   &m.Filter,
                                         &m.DitherPattern, &m.AutoSeparation, &m.AutoBinarization, &m.NoiseRemoval,
                                         &m.SectionNumberSEC, &m.EndorserNumberEND, &m.PageTypePAG};
  for (const SectionSettings& s : m.sections)
    for (const ListSetting* l : {&s.UnitSEC, &s.ImageCompositionSEC, &s.DitherSEC}) out.push_back(l);
  for (const EndorserSettings& e : m.endorsers)
    for (const ListSetting* l : {&e.UnitEND, &e.SettingDateEND, &e.FontEND}) out.push_back(l);
  return out;
}

// ---- Expectations from the independent reader ------------------------------

std::string Unquote(std::string v) {
  // Takes off one pair of quotes at most: ""Page 1"" becomes "Page 1" with its inner pair kept.
  // The length test keeps a lone quote from being taken for both ends.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

// States the loader's rules a second time, on top of the sections from the independent reader.
// Each checking method takes one loaded setting and the name of the section it should have come
// from, and works out the expected fields from the raw text.
class Expect {
 public:
  explicit Expect(testini::Sections ini) : ini_(std::move(ini)) {}

  // A missing section, a missing key and an empty value all give an empty string; Has tells the
  // missing key from the empty one. One pair of quotes is already off the result.
  std::string Get(const std::string& section, const std::string& key) const {
    auto s = ini_.find(section);
    if (s == ini_.end()) return "";
    auto k = s->second.find(key);
    return k == s->second.end() ? "" : Unquote(k->second);
  }
  bool Has(const std::string& section, const std::string& key) const {
    auto s = ini_.find(section);
    return s != ini_.end() && s->second.count(key);
  }
  // The fallback serves for a missing and for an empty key. Text that is present but does not
  // start with a number goes through atoi and gives 0, not the fallback.
  int Int(const std::string& section, const std::string& key, int fallback) const {
    return Has(section, key) && !Get(section, key).empty() ? std::atoi(Get(section, key).c_str()) : fallback;
  }
  // Only the exact text 1 switches a setting on; a missing key, 0 or 2 all mean off.
  int Enable(const std::string& s) const { return Get(s, "Enable") == "1"; }

  // The mode selects the keys a list is built from. 0 takes captions from ItemName, 1 takes them
  // from Format, 2 reads AvailableColor and CurrentColor, 3 adds a number from Base, and 4 adds a
  // number from Unit and four floats from Data.
  void List(const ListSetting& l, const std::string& s, int mode = 0) const {
    SCOPED_TRACE(s);
    EXPECT_EQ(l.enable, Enable(s));
    std::vector<std::string> values;
    std::stringstream in(Get(s, mode == 2 ? "AvailableColor" : "Available"));
    // Empty pieces are dropped, so 0,,3 counts as two values.
    for (std::string v; std::getline(in, v, ',');)
      if (!v.empty()) values.push_back(v);
    // A list without values still has one item, whose value is the empty string. The assertion
    // must hold before the loop below indexes both sides; when it fails, only this method returns
    // and the caller goes on with the next setting.
    ASSERT_EQ(l.count, values.empty() ? 1 : static_cast<int>(values.size()));
    if (values.empty()) values.push_back("");
    const std::string current = Get(s, mode == 2 ? "CurrentColor" : "Current");
    auto at = std::find(values.begin(), values.end(), current);
    // The current field is a position, not a value: with 0,4 listed and Current=4 it is 1. A
    // Current that is not in the list falls back to position 0.
    EXPECT_EQ(l.current, at == values.end() ? 0 : static_cast<int>(at - values.begin()));
    for (int i = 0; i < l.count; ++i) {
      const ListItem& item = l.items[i];
      char nn[16];
      // Key suffixes are the value padded to two digits: value 4 reads ItemName04. The empty value
      // of an empty list turns into 0 and so reads ItemName00.
      std::snprintf(nn, sizeof nn, "%02d", std::atoi(values[i].c_str()));
      EXPECT_EQ(std::string(item.value), values[i]);
      ASSERT_NE(item.caption, nullptr);
      // Format keys take the value as it is written, without padding: value 1 reads Format1, where
      // an ItemName key would end in 01.
      EXPECT_EQ(*item.caption, Get(s, mode == 1 ? "Format" + values[i] : std::string("ItemName") + nn));
      if (mode == 3) {
        EXPECT_EQ(item.number, std::atoi(Get(s, std::string("Base") + nn).c_str()));
      }
      if (mode == 4) {
        EXPECT_EQ(item.number, std::atoi(Get(s, std::string("Unit") + nn).c_str()));
        std::stringstream data(Get(s, std::string("Data") + nn));
        data.imbue(std::locale::classic());
        // Fields that Data leaves out stay zero and those after the fourth are ignored, so 1.5,2
        // gives 1.5, 2, 0, 0.
        float expected[4] = {0, 0, 0, 0};
        std::string field;
        for (int k = 0; k < 4 && std::getline(data, field, ','); ++k) expected[k] = std::strtof(field.c_str(), nullptr);
        // The comparison is exact, so the loader must arrive at the very float that strtof gives
        // for the same text.
        for (int k = 0; k < 4; ++k) EXPECT_EQ(item.data[k], expected[k]) << nn << " #" << k;
      }
    }
  }
  void Flag(const FlagSetting& f, const std::string& s) const {
    EXPECT_EQ(f.enable, Enable(s)) << s;
    EXPECT_EQ(f.current, Get(s, "Current") == "1") << s;
  }
  void Area(const AreaSetting& a, const std::string& s) const {
    SCOPED_TRACE(s);
    EXPECT_EQ(a.enable, Enable(s));
    // The texts of a disabled area are not compared with the file, since the loader leaves them
    // empty whatever Current says.
    if (!a.enable) return;
    EXPECT_EQ(std::string(a.value), Get(s, "Current"));
    // The working text starts out as a copy of the value.
    EXPECT_EQ(std::string(a.working), Get(s, "Current"));
    int unit = std::atoi(Get(s, "CurrentUnits").c_str());
    // Units run from 0 to 2; anything else is taken as 0, so 7 gives 0.
    EXPECT_EQ(a.unit, unit < 0 || unit > 2 ? 0 : unit);
  }
  // Missing limits and steps count as 1 and a missing Current as 0, so an empty section ends with
  // a current value of 1.
  void LogRange(const LogRangeSetting& r, const std::string& s) const {
    SCOPED_TRACE(s);
    EXPECT_EQ(r.enable, Enable(s));
    EXPECT_EQ(r.minimum, Int(s, "LogMinimum", 1));
    EXPECT_EQ(r.maximum, Int(s, "LogMaximum", 1));
    EXPECT_EQ(r.step, Int(s, "LogStep", 1));
    // Raising to the minimum comes first and cutting to the maximum second, so the maximum wins if
    // the two are crossed: minimum 5 and maximum 3 give 3. std::clamp is undefined for such
    // limits.
    EXPECT_EQ(r.current, std::min(std::max(Int(s, "Current", 0), r.minimum), r.maximum));
  }
  // Follows the rules of LogRange, but with the plain key names and without a step.
  void Range(const RangeSetting& r, const std::string& s) const {
    SCOPED_TRACE(s);
    EXPECT_EQ(r.enable, Enable(s));
    EXPECT_EQ(r.minimum, Int(s, "Minimum", 1));
    EXPECT_EQ(r.maximum, Int(s, "Maximum", 1));
    EXPECT_EQ(r.current, std::min(std::max(Int(s, "Current", 0), r.minimum), r.maximum));
  }
  // Composition, feeder and doubleSide are the values from the file, not positions in their lists.
  // Together they decide which limits hold the current resolution.
  void Resolution(const ResolutionSetting& r, const std::string& s, int composition, int feeder, int doubleSide,
                  int linked) const {
    SCOPED_TRACE(s);
    EXPECT_EQ(r.enable, Enable(s));
    const char* groups[] = {"Binary", "Gray"};
    const char* feeds[] = {"Contact", "SADF", "DADF"};
    // Composition value 2 selects the grey limits; every other value, also 3 for colour, uses the
    // binary ones.
    const int g = composition == 2 ? 1 : 0;
    for (int f = 0; f < 3; ++f) {
      EXPECT_EQ(r.active[f].minimum, Int(s, std::string("Min") + groups[g] + feeds[f], 1));
      EXPECT_EQ(r.active[f].maximum, Int(s, std::string("Max") + groups[g] + feeds[f], 1));
      EXPECT_EQ(r.active[f].step, Int(s, std::string("Step") + groups[g] + feeds[f], 1));
      // The grey and binary groups are both loaded whichever is active. One field of each is
      // sampled here, beside the full check of the active group.
      EXPECT_EQ(r.grey[f].minimum, Int(s, std::string("MinGray") + feeds[f], 1));
      EXPECT_EQ(r.binary[f].maximum, Int(s, std::string("MaxBinary") + feeds[f], 1));
    }
    // Feeder value 0 means the flatbed's Contact limits. With a feeder in use, doubleSide 0 takes
    // the SADF limits and any other value the DADF limits.
    const int t = feeder == 0 ? 0 : doubleSide == 0 ? 1 : 2;
    // Linked resolutions share one number, so a resolution's own Current no longer predicts the
    // result; the fixture for linked resolutions checks that case.
    if (!linked) {
      EXPECT_EQ(r.current, std::min(std::max(Int(s, "Current", 0), r.active[t].minimum), r.active[t].maximum));
    }
  }

 private:
  testini::Sections ini_;
};

// Compares the whole model with one file's sections. The model must still be loaded, since lists,
// captions and texts are read through its pointers.
void CheckAgainstReader(const SettingsModel& m, const Expect& x) {
  x.List(m.Adf, "Adf", 3);
  x.List(m.Direction, "Direction");
  x.List(m.DocumentSize, "DocumentSize", 4);
  x.List(m.DoubleSide, "DoubleSide");
  x.Flag(m.SkewCorrection, "SkewCorrection");
  x.Flag(m.InitiateScanner, "InitiateScanner");
  EXPECT_EQ(m.ImageTAB, x.Enable("ImageTAB"));
  EXPECT_EQ(m.SectionTAB, x.Enable("SectionTAB"));
  EXPECT_EQ(m.EndorserTAB, x.Enable("EndorserTAB"));
  EXPECT_EQ(m.MekuriTAB, x.Enable("MekuriTAB"));
  EXPECT_EQ(m.OtherTAB, x.Enable("OtherTAB"));
  x.List(m.UnitIMG, "UnitIMG");
  x.Area(m.XoffsetIMG, "XoffsetIMG");
  x.Area(m.YoffsetIMG, "YoffsetIMG");
  x.Area(m.WidthIMG, "WidthIMG");
  x.Area(m.LengthIMG, "LengthIMG");
  x.LogRange(m.BrightnessIMG, "BrightnessIMG");
  x.LogRange(m.ContrastIMG, "ContrastIMG");
  x.LogRange(m.ThresholdIMG, "ThresholdIMG");
  x.List(m.ImageCompositionIMG, "ImageCompositionIMG");
  x.List(m.GammaIMG, "GammaIMG");
  // These three come from the file and not from the model, so that a wrongly loaded list cannot
  // hide a wrongly chosen limit. They match the loader as long as each Current is among the listed
  // values.
  const int composition = std::atoi(x.Get("ImageCompositionIMG", "Current").c_str());
  const int feeder = std::atoi(x.Get("Adf", "Current").c_str());
  const int doubleSide = std::atoi(x.Get("DoubleSide", "Current").c_str());
  const int linked = x.Get("LinkIMG", "Current") == "1";
  x.Resolution(m.XresolutionIMG, "XresolutionIMG", composition, feeder, doubleSide, linked);
  x.Resolution(m.YresolutionIMG, "YresolutionIMG", composition, feeder, doubleSide, linked);
  x.Flag(m.LinkIMG, "LinkIMG");
  x.Flag(m.AutoBinarizationIMG, "AutoBinarizationIMG");
  x.Flag(m.InverseIMG, "InverseIMG");
  for (const char* s : {"Filter", "DitherPattern", "AutoSeparation", "AutoBinarization", "NoiseRemoval"}) {
    // The names are C strings, so the comparison goes through std::string to compare text and not
    // addresses. The last branch takes whatever is left: a name added to the loop needs a branch
    // of its own.
    const ListSetting* l = s == std::string("Filter")          ? &m.Filter
                           : s == std::string("DitherPattern") ? &m.DitherPattern
                           : s == std::string("AutoSeparation") ? &m.AutoSeparation
                           : s == std::string("AutoBinarization") ? &m.AutoBinarization
                                                                  : &m.NoiseRemoval;
    x.List(*l, s);
  }
  EXPECT_EQ(m.binaryFilter, x.Int("BinaryFilterGroup", "Enable", 0) == 1);
  x.Flag(m.WhiteBalance, "WhiteBalance");
  x.Flag(m.Mirror, "Mirror");
  x.Flag(m.EdgeExtraction, "EdgeExtraction");
  x.Flag(m.Bolding, "Bolding");
  x.Flag(m.Smoothing, "Smoothing");
  x.List(m.SectionNumberSEC, "SectionNumberSEC");
  // Section records are checked only while the number list is enabled; otherwise the loader leaves
  // them off. The list's count also bounds the index into the records.
  for (int i = 0; m.SectionNumberSEC.enable && i < m.SectionNumberSEC.count; ++i) {
    const SectionSettings& r = m.sections[i];
    // Record i belongs to the i-th listed value, and the section names end in that value. With 3,4
    // listed, record 0 is read from UnitSEC3.
    const std::string n = m.SectionNumberSEC.items[i].value;
    x.List(r.UnitSEC, "UnitSEC" + n);
    x.List(r.ImageCompositionSEC, "ImageCompositionSEC" + n);
    x.List(r.DitherSEC, "DitherSEC" + n);
    x.Area(r.XoffsetSEC, "XoffsetSEC" + n);
    x.Area(r.YoffsetSEC, "YoffsetSEC" + n);
    x.Area(r.WidthSEC, "WidthSEC" + n);
    x.Area(r.LengthSEC, "LengthSEC" + n);
    x.LogRange(r.ThresholdSEC, "ThresholdSEC" + n);
    x.Flag(r.SectionEnableSEC, "SectionEnableSEC" + n);
    x.Flag(r.InverseSEC, "InverseSEC" + n);
    x.Flag(r.EdgeExtractionSEC, "EdgeExtractionSEC" + n);
    x.Flag(r.BoldingSEC, "BoldingSEC" + n);
    x.Flag(r.SmoothingSEC, "SmoothingSEC" + n);
    x.Flag(r.RemoveSpeckleSEC, "RemoveSpeckleSEC" + n);
    // The filter group is the exception: its name ends in the record's position, so record 0 reads
    // BinaryFilterGroupSEC0 even if it holds section 3.
    EXPECT_EQ(r.binaryFilter, x.Int("BinaryFilterGroupSEC" + std::to_string(i), "Enable", 0) == 1);
  }
  x.List(m.EndorserNumberEND, "EndorserNumberEND");
  for (int i = 0; m.EndorserNumberEND.enable && i < m.EndorserNumberEND.count; ++i) {
    const EndorserSettings& r = m.endorsers[i];
    // As with the sections, names end in the listed value and not in the position.
    const std::string n = m.EndorserNumberEND.items[i].value;
    x.List(r.UnitEND, "UnitEND" + n);
    x.List(r.SettingDateEND, "SettingDateEND" + n, 1);
    x.List(r.FontEND, "FontEND" + n, 2);
    x.Area(r.XoffsetEND, "XoffsetEND" + n);
    x.Area(r.YoffsetEND, "YoffsetEND" + n);
    for (const auto& [a, s] : {std::pair{&r.XoffsetEND, "XoffsetEND" + n}, std::pair{&r.YoffsetEND, "YoffsetEND" + n}}) {
      // Only a Delta given in the file can be compared directly. Without one the loader derives it
      // from the image offsets, which the fixture on imprint positions checks with numbers.
      if (!x.Get(s, "Delta").empty()) {
        EXPECT_EQ(std::string(a->delta), x.Get(s, "Delta")) << s;
        EXPECT_EQ(a->deltaUnit, std::atoi(x.Get(s, "DeltaUnit").c_str())) << s;
      }
    }
    ASSERT_NE(r.imprint, nullptr);
    // Get has taken off one pair of quotes and this takes off a second, because an imprint may be
    // written as ""Page 1"".
    EXPECT_EQ(*r.imprint, Unquote(x.Get("SettingStringEND" + n, "String")));
    EXPECT_EQ(r.SettingStatusEND.enable, x.Enable("SettingStatusEND" + n));
    EXPECT_EQ(r.SettingStatusEND.current, x.Int("SettingStatusEND" + n, "Current", 0));
    EXPECT_EQ(r.countUpOffset, x.Int("SettingCountUpEND" + n, "CountUpOffset", 0));
    EXPECT_EQ(r.countUpStep, x.Int("SettingCountUpEND" + n, "CountUpStep", 0));
    EXPECT_EQ(r.countDownOffset, x.Int("SettingCountDownEND" + n, "CountDownOffset", 0));
    EXPECT_EQ(r.countDownStep, x.Int("SettingCountDownEND" + n, "CountDownStep", 0));
    x.Flag(r.EndorserEnableEND, "EndorserEnableEND" + n);
    // Holds only because ListFacesOf has listed the file's faces as TrueType; a face missing from
    // the listing would be replaced by a default.
    EXPECT_EQ(std::string(r.fontFace), x.Get("FontEND" + n, "FontType"));
    EXPECT_EQ(std::string(r.fontSize), x.Get("FontEND" + n, "FontSize"));
  }
  x.List(m.PageTypePAG, "PageTypePAG");
  // The page range's current value is expected just as the file has it, whereas the three
  // positions below are held within their ranges.
  EXPECT_EQ(m.PageRangePAG.current, x.Int("PageRangePAG", "Current", 0));
  EXPECT_EQ(m.startPage, x.Int("PageRangePAG", "StartPage", 0));
  EXPECT_EQ(m.endPage, x.Int("PageRangePAG", "EndPage", 0));
  EXPECT_EQ(m.pageNumber, x.Int("PageRangePAG", "PageNumber", 0));
  EXPECT_EQ(m.BeginningSidePAG.current, std::clamp(x.Int("BeginningSidePAG", "Current", 0), 0, 2));
  EXPECT_EQ(m.DocumentPositionPAG.current, std::clamp(x.Int("DocumentPositionPAG", "Current", 0), 0, 2));
  // Frame settings run to 3 where the two above stop at 2, so a Current of 9 becomes 3.
  EXPECT_EQ(m.FrameSettingPAG.current, std::clamp(x.Int("FrameSettingPAG", "Current", 0), 0, 3));
  x.Range(m.UpperICH, "UpperICH");
  x.Range(m.LowerICH, "LowerICH");
  x.Range(m.CenterLeftERW, "CenterLeftERW");
  x.Range(m.CenterRightERW, "CenterRightERW");
  x.Range(m.UpperERW, "UpperERW");
  x.Range(m.LowerERW, "LowerERW");
  x.Range(m.LeftERW, "LeftERW");
  x.Range(m.RightERW, "RightERW");
  EXPECT_EQ(m.RealEndorser.enable, x.Enable("RealEndorser"));
  // While the imprinter is disabled its text may be null, so it is read only behind the enable.
  if (m.RealEndorser.enable) {
    ASSERT_NE(m.RealEndorser.text, nullptr);
    EXPECT_EQ(*m.RealEndorser.text, x.Get("RealEndorser", "CurrentStr"));
    EXPECT_EQ(m.RealEndorser.atEnd, x.Get("RealEndorser", "CurrentEnd") == "1");
  }
}

std::vector<fs::path> InstalledModeFiles() {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(KESTO_PROFILE_TREE)) {
    const std::string name = e.path().filename().string();
    // A name is KS, four characters, a two-letter kind and .ini, which makes twelve. The length is
    // tested first because substr throws when it starts past the end of a shorter name.
    if (name.size() == 12 && name.rfind("KS", 0) == 0 && name.substr(8) == ".ini" &&
        std::string("SM PM OM FM").find(name.substr(6, 2)) != std::string::npos)
      out.push_back(e.path());
  }
  // Directory order is unspecified. Sorting gives the tests that pick a single file the same one
  // on each run.
  std::sort(out.begin(), out.end());
  return out;
}

class ModelLoader : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // Tests begin with Arial as the one installed family; those that depend on other faces set
    // their own list before loading.
    g_families = {{"Arial", TRUETYPE_FONTTYPE}};
    g_listings = 0;
    // From here on the loader gets its fonts from g_families, so the face it chooses does not
    // depend on the fonts of the host.
    context_->listFonts = FakeListing;
  }
  // A copy of an installed mode file in the scratch root.
  std::string Installed(const fs::path& file) {
    // The parent folder's name goes in front, because files of the same name in different folders
    // would otherwise land on one path in the scratch root.
    const std::string path = root_ + "/" + file.parent_path().filename().string() + "-" + file.filename().string();
    fs::copy_file(file, path, fs::copy_options::overwrite_existing);
    return path;
  }
  // Lists every imprint face of the file as an installed TrueType family.
  void ListFacesOf(const testini::Sections& ini) {
    // Arial goes as well, so a listed face can only be one the file names. Call it before the
    // load, which is when the loader asks for the listing.
    g_families.clear();
    for (const auto& [section, keys] : ini)
      if (section.rfind("FontEND", 0) == 0 && keys.count("FontType"))
        g_families.push_back({Unquote(keys.at("FontType")), TRUETYPE_FONTTYPE});
  }
};

// Per language folder, so the folders load side by side.
class InstalledTemplates : public ModelLoader, public testing::WithParamInterface<std::string> {};

// Takes one language folder per run and loads each of its mode files twice, first with the
// in-memory copy of the text and then without it. The first load is checked against the
// independent reader and the second against the first.
TEST_P(InstalledTemplates, LoadAsTheIndependentReaderSays) {
  std::vector<std::string> paths;
  for (const fs::path& file : InstalledModeFiles())
    if (file.parent_path().parent_path().filename() == GetParam()) paths.push_back(Installed(file));
  // Without a minimum, a wrong folder or name filter would leave the loop empty and the test would
  // pass having checked nothing.
  ASSERT_GE(paths.size(), 4u);
  const std::map<std::string, testini::Sections> read = testini::ReadMany(paths);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    // The at() below throws for a path the reader did not return, so the assertion comes first.
    ASSERT_TRUE(read.count(path));
    const testini::Sections& ini = read.at(path);
    ListFacesOf(ini);
    TDialog2& d = Dialog(path);
    ASSERT_TRUE(d.LoadSettingsModel());
    CheckAgainstReader(context_->model, Expect(ini));
    // The limits keep the resolution as it was read, before it is clamped or linked.
    EXPECT_EQ(context_->limits.resolutionX, std::atoi(Unquote(ini.at("XresolutionIMG").at("Current")).c_str()));
    // The dump has to be taken before the release, which frees the strings it prints.
    const std::string withCopy = Dump(context_->model);
    d.FreeSettingsModel();
    // The same load without the copy (its allocation refused): the file
    // road gives the very same model.
    w32test::FailNthGlobalAlloc(1);
    ASSERT_TRUE(d.LoadSettingsModel());
    // Zero switches the refusal off again, so that it cannot hit a later load.
    w32test::FailNthGlobalAlloc(0);
    EXPECT_EQ(Dump(context_->model), withCopy);
    d.FreeSettingsModel();
    // Freeing must bring the number of live global blocks back to live_, after the load without a
    // copy just as after the one with it.
    EXPECT_EQ(w32test::GlobalLiveCount(), live_);
    // A failure ends the loop, so the folder's remaining files go unchecked in that run.
    if (HasFailure()) break;
  }
}

// Called while the parameterised tests are being registered, so the profile tree must be there
// before any test's SetUp runs.
std::vector<std::string> LanguageFolders() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(KESTO_PROFILE_TREE))
    if (e.is_directory()) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The folder name becomes part of the test's name. Googletest accepts only letters, digits and
// underscores there, and each name once.
INSTANTIATE_TEST_SUITE_P(EveryLanguage, InstalledTemplates, testing::ValuesIn(LanguageFolders()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// One small profile per case of the loader's rules.
struct Fixture {
  const char* what;
  std::string profile;
  // Runs while the model is loaded, between the load and the release, so it may follow the model's
  // pointers but must not keep them.
  std::function<void(const SettingsContext&)> check;
};

// Ends every line with CR LF, the last one too, so that the results can be joined into one
// profile.
std::string Lines(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* l : lines) out += std::string(l) + "\r\n";
  return out;
}

TEST_F(ModelLoader, KeepsToItsRulesOnSmallProfiles) {
  // Current=50 lies below each of the minimums given here, and the four minimums differ. The
  // clamped result therefore tells which limits were used: 100 flatbed, 120 single-sided, 150
  // double-sided, 75 grey.
  const std::string resolutionLimits =
      "[XresolutionIMG]\r\nEnable=1\r\nCurrent=50\r\nMinBinaryContact=100\r\nMaxBinaryContact=600\r\n"
      "MinBinarySADF=120\r\nMaxBinarySADF=600\r\nMinBinaryDADF=150\r\nMaxBinaryDADF=600\r\n"
      "MinGrayContact=75\r\nMaxGrayContact=400\r\n";
  const Fixture fixtures[] = {
      {"the feeder list with Base numbers",
       Lines({"[Adf]", "Enable=1", "Available=0,1", "Current=1", "ItemName00=Glass", "ItemName01=Feeder", "Base00=5",
              "Base01=7"}),
       [](const SettingsContext& c) {
         const ListSetting& l = c.model.Adf;
         ASSERT_EQ(l.count, 2);
         EXPECT_EQ(l.enable, 1);
         EXPECT_EQ(l.current, 1);
         EXPECT_EQ(l.items[0].number, 5);
         EXPECT_EQ(l.items[1].number, 7);
         EXPECT_EQ(*l.items[1].caption, "Feeder");
         // The feeder's value is the text of the current item, 1, and not its Base number 7.
         EXPECT_EQ(FeederValue(c.model), 1);
       }},
      {"a page size without its Data key",
       Lines({"[DocumentSize]", "Available=0,4", "Current=4", "Unit00=0", "Data00=1.5,2,8.50,11", "Unit04=1"}),
       [](const SettingsContext& c) {
         const ListSetting& l = c.model.DocumentSize;
         ASSERT_EQ(l.count, 2);
         // Without an Enable key the list is off, yet its items and current position are loaded
         // all the same.
         EXPECT_EQ(l.enable, 0);
         EXPECT_EQ(l.current, 1);
         EXPECT_EQ(l.items[0].data[0], 1.5f);
         EXPECT_EQ(l.items[0].data[2], 8.5f);
         EXPECT_EQ(l.items[0].data[3], 11.0f);
         // The second item's value is 4, so its keys are Unit04 and Data04. The first is there and
         // the second is not, which leaves four zeros.
         EXPECT_EQ(l.items[1].number, 1);
         for (float d : l.items[1].data) EXPECT_EQ(d, 0.0f);
       }},
      {"an empty Available list",
       Lines({"[Direction]", "Enable=1", "Available=", "Current=3", "ItemName00=Only"}),
       [](const SettingsContext& c) {
         const ListSetting& l = c.model.Direction;
         ASSERT_EQ(l.count, 1);
         EXPECT_STREQ(l.items[0].value, "");
         // The one item of an empty list has an empty value, which counts as 0 and so finds
         // ItemName00.
         EXPECT_EQ(*l.items[0].caption, "Only");
         EXPECT_EQ(l.current, 0);
       }},
      {"a Current that is not listed", Lines({"[Filter]", "Available=1,2,3", "Current=9"}),
       [](const SettingsContext& c) {
         EXPECT_EQ(c.model.Filter.count, 3);
         EXPECT_EQ(c.model.Filter.current, 0);
       }},
      {"list values over nine characters and more than 256",
       [] {
         // The first value has ten characters and is dropped, the second has nine and stays. With
         // the 300 numbers after it, 301 values compete for 256 places.
         std::string s = "[GammaIMG]\r\nAvailable=1234567890,123456789";
         for (int i = 0; i < 300; ++i) {
           s += ',';
           s += std::to_string(i);
         }
         return s + "\r\nCurrent=1234567890\r\n";
       }(),
       [](const SettingsContext& c) {
         const ListSetting& l = c.model.GammaIMG;
         ASSERT_EQ(l.count, 256) << "the longer value left out, the rest cut at 256";
         EXPECT_STREQ(l.items[0].value, "123456789");
         // Position 0 holds 123456789 and position 1 holds 0, so position 255 holds 254.
         EXPECT_STREQ(l.items[255].value, "254");
         // Current names the value that was dropped, so it counts as not listed.
         EXPECT_EQ(l.current, 0);
       }},
      {"a disabled area", Lines({"[XoffsetIMG]", "Enable=0", "Current=5", "CurrentUnits=1"}),
       [](const SettingsContext& c) {
         EXPECT_EQ(c.model.XoffsetIMG.enable, 0);
         EXPECT_STREQ(c.model.XoffsetIMG.value, "");
         EXPECT_STREQ(c.model.XoffsetIMG.working, "");
       }},
      {"an area unit out of range",
       Lines({"[WidthIMG]", "Enable=1", "Current=8.50", "CurrentUnits=7", "[LengthIMG]", "Enable=1", "Current=300",
              "CurrentUnits=2", "Delta=12"}),
       [](const SettingsContext& c) {
         EXPECT_EQ(c.model.WidthIMG.unit, 0);
         EXPECT_STREQ(c.model.WidthIMG.working, "8.50");
         EXPECT_STREQ(c.model.WidthIMG.delta, "8.50") << "no Delta: a copy of the working text";
         EXPECT_EQ(c.model.LengthIMG.unit, 2);
         EXPECT_STREQ(c.model.LengthIMG.delta, "12");
         // The file gives no DeltaUnit, so the delta takes the area's own unit.
         EXPECT_EQ(c.model.LengthIMG.deltaUnit, 2);
       }},
      {"linked resolutions",
       Lines({"[LinkIMG]", "Enable=1", "Current=1", "[XresolutionIMG]", "Current=300", "MaxBinaryContact=1200",
              "[YresolutionIMG]", "Current=200", "MaxBinaryContact=1200"}),
       [](const SettingsContext& c) {
         // X was read as 300 and ends at 200, the number read for Y. The maximum of 1200 keeps
         // clamping out of the result.
         EXPECT_EQ(c.model.XresolutionIMG.current, 200);
         EXPECT_EQ(c.model.YresolutionIMG.current, 200);
         EXPECT_EQ(c.limits.resolutionX, 300) << "the conversion resolutions keep what was read";
         EXPECT_EQ(c.limits.resolutionY, 200);
       }},
      {"a resolution below the flatbed's minimum", resolutionLimits,
       [](const SettingsContext& c) { EXPECT_EQ(c.model.XresolutionIMG.current, 100); }},
      {"the single-sided feeder's limits",
       resolutionLimits + Lines({"[Adf]", "Available=0,1", "Current=1", "[DoubleSide]", "Available=0,1", "Current=0"}),
       [](const SettingsContext& c) { EXPECT_EQ(c.model.XresolutionIMG.current, 120); }},
      {"the double-sided feeder's limits",
       resolutionLimits + Lines({"[Adf]", "Available=0,1", "Current=1", "[DoubleSide]", "Available=0,1", "Current=1"}),
       [](const SettingsContext& c) { EXPECT_EQ(c.model.XresolutionIMG.current, 150); }},
      {"grey selects the grey limits",
       resolutionLimits + Lines({"[ImageCompositionIMG]", "Available=0,1,2,3", "Current=2"}),
       [](const SettingsContext& c) {
         EXPECT_EQ(CompositionValue(c.model), 2);
         EXPECT_EQ(c.model.XresolutionIMG.current, 75);
         // The active limits must be the grey ones as a whole, not only the minimum used for
         // clamping.
         EXPECT_EQ(c.model.XresolutionIMG.active[0].maximum, 400);
       }},
      {"colour selects the binary limits",
       resolutionLimits + Lines({"[ImageCompositionIMG]", "Available=0,1,2,3", "Current=3"}),
       [](const SettingsContext& c) { EXPECT_EQ(c.model.XresolutionIMG.current, 100); }},
      {"sections not enabled",
       Lines({"[SectionNumberSEC]", "Enable=0", "Available=0,1", "[SectionEnableSEC0]", "Enable=1", "Current=1",
              "[BinaryFilterGroupSEC0]", "Enable=1"}),
       [](const SettingsContext& c) {
         // Both the profile and the line before the load set enables to 1 on purpose; with the
         // number list off, neither may show in the records.
         for (const SectionSettings& s : c.model.sections) {
           EXPECT_EQ(s.SectionEnableSEC.enable, 0);
           EXPECT_EQ(s.UnitSEC.enable, 0);
           EXPECT_EQ(s.XoffsetSEC.enable, 0);
           EXPECT_EQ(s.ThresholdSEC.enable, 0);
           EXPECT_EQ(s.RemoveSpeckleSEC.enable, 0);
           // A section that is not in use gets no list at all, not even the single empty item.
           EXPECT_EQ(s.UnitSEC.count, 0);
         }
       }},
      {"more than five sections, numbered by value and filtered by position",
       Lines({"[SectionNumberSEC]", "Enable=1", "Available=3,4,5,6,7,8,9", "[SectionEnableSEC3]", "Enable=1",
              "Current=1", "[UnitSEC9]", "Enable=1", "[BinaryFilterGroupSEC0]", "Enable=1", "[BinaryFilterGroupSEC3]",
              "Enable=0"}),
       [](const SettingsContext& c) {
         // Seven numbers are listed for five records, so the list itself is cut to 3,4,5,6,7.
         EXPECT_EQ(c.model.SectionNumberSEC.count, 5) << "as many as there are records";
         EXPECT_EQ(c.model.sections[0].SectionEnableSEC.current, 1) << "record 0 is section 3";
         EXPECT_EQ(c.model.sections[0].binaryFilter, 1) << "the filter group goes by position";
         // Record 3 holds section 6, yet the group ending in SEC3 governs it.
         EXPECT_EQ(c.model.sections[3].binaryFilter, 0);
       }},
      {"an imprint with two pairs of quotes, a long font size",
       Lines({"[EndorserNumberEND]", "Enable=1", "Available=0", "[SettingStringEND0]", "String=\"\"Page 1\"\"",
              "[FontEND0]", "FontType=Arial", "FontSize=12345678901", "[SettingDateEND0]", "Enable=0",
              "Available=0,1", "Format1=Y-M-D"}),
       [](const SettingsContext& c) {
         const EndorserSettings& e = c.model.endorsers[0];
         ASSERT_NE(e.imprint, nullptr);
         EXPECT_EQ(*e.imprint, "Page 1");
         // Eleven digits are given and nine are kept.
         EXPECT_STREQ(e.fontSize, "123456789") << "cut to what the record holds";
         EXPECT_EQ(e.SettingDateEND.enable, 1) << "the date formats are always on";
         EXPECT_EQ(*e.SettingDateEND.items[1].caption, "Y-M-D");
         // Only imprint 0 is listed, so record 1 must stay off.
         EXPECT_EQ(c.model.endorsers[1].EndorserEnableEND.enable, 0);
       }},
      {"imprint positions with and without Delta",
       Lines({"[XoffsetIMG]", "Enable=1", "Current=1.00", "CurrentUnits=0", "[YoffsetIMG]", "Enable=1",
              "Current=10", "CurrentUnits=1", "[EndorserNumberEND]", "Enable=1", "Available=0,1", "[XoffsetEND0]",
              "Enable=1", "Current=30", "CurrentUnits=1", "[YoffsetEND0]", "Enable=1", "Current=1.5",
              "CurrentUnits=0", "Delta=7", "DeltaUnit=2", "[XoffsetEND1]", "Enable=1", "Current=0.25",
              "CurrentUnits=0", "[YoffsetEND1]", "Enable=1", "Current=5", "CurrentUnits=1", "Delta="}),
       [](const SettingsContext& c) {
         // An imprint's missing delta is its own offset less the image offset on the same axis, in
         // the imprint's unit. The image offset of 1 inch is 25.4 mm, and 30 - 25.4 gives 4.6.
         EXPECT_STREQ(c.model.endorsers[0].XoffsetEND.delta, "4.600000") << "30 mm less 1 inch";
         EXPECT_EQ(c.model.endorsers[0].XoffsetEND.deltaUnit, 1);
         // A Delta in the file is taken as written, with its own unit; nothing is subtracted.
         EXPECT_STREQ(c.model.endorsers[0].YoffsetEND.delta, "7");
         EXPECT_EQ(c.model.endorsers[0].YoffsetEND.deltaUnit, 2);
         // Both offsets are in inches, so no conversion is needed: 0.25 - 1.00 is -0.75.
         EXPECT_STREQ(c.model.endorsers[1].XoffsetEND.delta, "-0.750000");
         EXPECT_EQ(c.model.endorsers[1].XoffsetEND.deltaUnit, 0);
         // 5 mm less the image's 10 mm.
         EXPECT_STREQ(c.model.endorsers[1].YoffsetEND.delta, "-5.000000") << "an empty Delta counts as none";
       }},
      {"missing keys give the defaults", "",
       [](const SettingsContext& c) {
         for (const ListSetting* l : Lists(c.model)) {
           // Lists are told apart by address. Those of unused section and endorser records have no
           // item to look at, so the check keeps to three lists that are loaded whatever the
           // enables say.
           if (l == &c.model.Adf || l == &c.model.Direction || l == &c.model.PageTypePAG) {
             ASSERT_EQ(l->count, 1);
             EXPECT_STREQ(l->items[0].value, "");
             EXPECT_EQ(*l->items[0].caption, "");
           }
         }
         EXPECT_EQ(c.model.UpperICH.current, 1) << "raised to the default minimum 1";
         EXPECT_EQ(c.model.BrightnessIMG.step, 1);
         // With no keys at all Current counts as 0 and the minimum as 1, so the clamp lifts it to
         // 1.
         EXPECT_EQ(c.model.XresolutionIMG.current, 1);
         EXPECT_EQ(c.model.RealEndorser.enable, 0);
         EXPECT_EQ(c.model.RealEndorser.text, nullptr);
         EXPECT_EQ(c.model.ImageTAB, 0);
       }},
      {"the device's own imprinter",
       Lines({"[RealEndorser]", "Enable=1", "CurrentStr=\"No. 0001\"", "CurrentEnd=1", "[OtherTAB]", "Enable=1",
              "[PageRangePAG]", "Enable=1", "Available=0,3,x,1,2", "Current=3", "StartPage=2", "EndPage=9",
              "[FrameSettingPAG]", "Enable=1", "Current=9"}),
       [](const SettingsContext& c) {
         ASSERT_NE(c.model.RealEndorser.text, nullptr);
         EXPECT_EQ(*c.model.RealEndorser.text, "No. 0001");
         EXPECT_EQ(c.model.RealEndorser.atEnd, 1);
         EXPECT_EQ(c.model.OtherTAB, 1);
         // Value n sets bit n: 0 gives 1, 3 gives 8 and 1 gives 2. The x sets nothing but uses up
         // a place, so the final 2 is fifth and its bit 4 is missing.
         EXPECT_EQ(c.model.PageRangePAG.available, 1 | 8 | 2) << "only the first four values count";
         EXPECT_EQ(c.model.startPage, 2);
         EXPECT_EQ(c.model.endPage, 9);
         EXPECT_EQ(c.model.FrameSettingPAG.current, 3);
       }},
  };
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.what);
    // Records enabled by an earlier set must not survive into this one.
    for (SectionSettings& s : context_->model.sections) s.SectionEnableSEC.enable = s.UnitSEC.enable = 1;
    TDialog2& d = Dialog(Profile("fixture.ini", f.profile));
    ASSERT_TRUE(d.LoadSettingsModel());
    // A failed assertion inside a check returns only from that check, so the model is still
    // released and the next fixture starts clean.
    f.check(*context_);
    d.FreeSettingsModel();
  }
}

TEST(ModelReaders, AvailableBitsComeFromTheFirstFourValues) {
  // Value n from 0 to 3 sets bit n, and a repeated value sets it once: 1,1 gives 2. Digits must
  // match exactly, so 00 and a 1 after a blank set nothing. Values out of range still use up
  // places, which is why 5,5,5,5,0 gives 0 while 4,0 gives 1.
  struct Case {
    const char* text;
    unsigned bits;
  } cases[] = {{"0,1,2,3", 15}, {"3", 8},  {"0,,3", 9},       {"4,0", 1}, {"5,5,5,5,0", 0},
               {"00,1", 2},     {"", 0},   {" 1,2", 4},       {"1,1", 2}, {nullptr, 0}};
  for (const Case& c : cases) EXPECT_EQ(ParseAvailableBits(c.text), c.bits) << (c.text ? c.text : "null");
}

// The imprint face: kept when installed as TrueType, else the default face
// that the listing met.
TEST_F(ModelLoader, ChoosesTheImprintFaceFromTheListing) {
  // The face expected as default under language 0x0411, written as byte escapes so that the
  // encoding of the source cannot change it.
  const char* kJapanese = "\xEF\xBC\xAD\xEF\xBC\xB3 \xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF";
  struct Case {
    const char* what;
    // The order matters, because the first TrueType face serves when the default face is absent.
    std::vector<FakeFamily> families;
    const char* language;
    const char* wanted;
    // The expected spelling. A wanted face that is installed keeps the profile's spelling even if
    // the listing writes it in another case; a default is taken over as the listing spells it,
    // hence ARIAL.
    const char* face;
  } cases[] = {
      {"installed", {{"Arial", 4}, {"Wanted Face", 4}}, "0x0409", "Wanted Face", "Wanted Face"},
      {"installed, other case", {{"wanted face", 4}, {"Arial", 4}}, "0x0409", "Wanted Face", "Wanted Face"},
      {"not installed: Arial", {{"First", 4}, {"ARIAL", 4}, {"Last", 4}}, "0x0409", "Missing", "ARIAL"},
      {"not TrueType", {{"Wanted Face", 0}, {"Arial", 4}}, "0x0409", "Wanted Face", "Arial"},
      {"Japanese system", {{"First", 4}, {"Arial", 4}, {kJapanese, 4}}, "0x0411", "Missing", kJapanese},
      {"Arial is no default there", {{"First", 4}, {"Arial", 4}}, "0x0411", "Missing", "First"},
      {"neither: the first TrueType face", {{"Raster", 1}, {"First", 4}, {"Second", 4}}, "0x0409", "Missing",
       "First"},
      {"stopped before the default", {{"First", 4}, {"Wanted Face", 4}, {"Arial", 4}}, "0x0409", "Wanted Face",
       "Wanted Face"},
      {"no TrueType face at all: kept", {{"Raster", 1}}, "0x0409", "Missing", "Missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_families = c.families;
    // The default face depends on the system language, so it must be set before the load that
    // consults it.
    w32test::SetSetting("language", c.language);
    const std::string profile = Lines({"[EndorserNumberEND]", "Enable=1", "Available=0"}) + "[FontEND0]\r\nFontType=" +
                                c.wanted + "\r\n";
    TDialog2& dialog = Dialog(Profile("font.ini", profile));
    ASSERT_TRUE(dialog.LoadSettingsModel());
    EXPECT_STREQ(context_->model.endorsers[0].fontFace, c.face);
    dialog.FreeSettingsModel();
  }
  // The callback on its own: it stops at the wanted face.
  EnumFontChoice choice{"Face", {}};
  LOGFONTA font{};
  std::strcpy(font.lfFaceName, "FACE");
  // Zero stops the listing: the names match without regard to case, and the spelling met in the
  // listing is what gets stored.
  EXPECT_EQ(EnumFontProc(&font, nullptr, TRUETYPE_FONTTYPE, reinterpret_cast<LPARAM>(&choice)), 0);
  EXPECT_STREQ(choice.found, "FACE");
  // The same name as a raster font does not count, so the answer is 1 and the listing goes on.
  EXPECT_EQ(EnumFontProc(&font, nullptr, RASTER_FONTTYPE, reinterpret_cast<LPARAM>(&choice)), 1);
}

// The load's allocations refused one by one: the copy's refusal only sends
// the reads to the file; every later one fails the load, which leaves
// nothing behind and the cursor as it was.
TEST_F(ModelLoader, ReleasesEverythingWhenAnyAllocationFails) {
  const std::vector<fs::path> files = InstalledModeFiles();
  ASSERT_FALSE(files.empty());
  // The biggest file is used for the whole run of refusals; max_element returns the first of
  // several equal ones, which the sorted list makes repeatable.
  fs::path largest = *std::max_element(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return fs::file_size(a) < fs::file_size(b);
  });
  const std::string path = Installed(largest);
  // The faces are listed before the reference load, so the reference and all later loads choose
  // the same ones.
  ListFacesOf(testini::Read(path));
  TDialog2& d = Dialog(path);
  ASSERT_TRUE(d.LoadSettingsModel());
  const std::string expected = Dump(context_->model);
  d.FreeSettingsModel();
  ASSERT_EQ(w32test::GlobalLiveCount(), live_);
  // A load sets the wait cursor, shows it, hides it and sets the arrow, 32512, back. Exactly these
  // four steps are expected when nothing fails.
  EXPECT_EQ(context_->recordedCursor.log(),
            (std::vector<std::string>{"set 32514", "show", "hide", "set 32512"}));
  int failures = 0;
  // Each round refuses one allocation later than the last. The loop ends when n exceeds the number
  // of allocations a load makes, since then nothing is refused and the load succeeds.
  for (unsigned n = 1;; ++n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n);
    // The log grows with each load, so it is emptied to hold this round's steps only.
    context_->recordedCursor.clear();
    w32test::FailNthGlobalAlloc(n);
    const bool ok = d.LoadSettingsModel();
    w32test::FailNthGlobalAlloc(0);
    EXPECT_EQ(context_->cache.text, nullptr) << "no copy left";
    EXPECT_EQ(context_->recordedCursor.cursor(), kArrowCursor);
    // Every show must be matched by a hide, on the failing paths too.
    EXPECT_EQ(context_->recordedCursor.count(), 0);
    // The log must not be empty before back() is called on it.
    ASSERT_GE(context_->recordedCursor.log().size(), 2u);
    EXPECT_EQ(context_->recordedCursor.log().back(), "set 32512");
    if (n == 1) {
      EXPECT_TRUE(ok) << "without the copy the file serves";
      EXPECT_EQ(Dump(context_->model), expected);
    } else if (!ok) {
      ++failures;
      for (const ListSetting* l : Lists(context_->model)) {
        // Count and pointer must both be cleared, so that the release at the end of the round
        // finds nothing to free a second time.
        EXPECT_EQ(l->count, 0);
        EXPECT_EQ(l->items, nullptr);
      }
      for (const EndorserSettings& e : context_->model.endorsers) EXPECT_EQ(e.imprint, nullptr);
      EXPECT_EQ(context_->model.RealEndorser.text, nullptr);
      EXPECT_EQ(w32test::GlobalLiveCount(), live_);
    } else {
      // Comparing the full dump also catches a refusal that a load swallowed: it would succeed
      // with something missing from the model.
      EXPECT_EQ(Dump(context_->model), expected);
      d.FreeSettingsModel();
      EXPECT_EQ(w32test::GlobalLiveCount(), live_);
      break;
    }
    // Follows the successful load of the first round as well as every failed one, where the
    // release has to cope with an empty model.
    d.FreeSettingsModel();
    // Bounds the loop, which would otherwise never end if loads kept failing.
    ASSERT_LT(n, 400u);
  }
  // Guards against the loop ending early because refusals were not reaching the load.
  EXPECT_GE(failures, 20) << "every list of the model is an allocation";
}

TEST_F(ModelLoader, LoadFreeLoadLeavesNothingBehind) {
  const std::vector<fs::path> files = InstalledModeFiles();
  ASSERT_FALSE(files.empty());
  const std::string path = Installed(files.front());
  ListFacesOf(testini::Read(path));
  TDialog2& d = Dialog(path);
  ASSERT_TRUE(d.LoadSettingsModel());
  const std::string first = Dump(context_->model);
  // The second load has to free what the first one holds, or the count of live blocks below would
  // be too high.
  ASSERT_TRUE(d.LoadSettingsModel()) << "a load over a loaded model";
  EXPECT_EQ(Dump(context_->model), first);
  d.FreeSettingsModel();
  // A second release in a row must find nothing left to free.
  d.FreeSettingsModel();
  EXPECT_EQ(w32test::GlobalLiveCount(), live_);
  // A release frees the numbered records' lists whatever the enables say.
  ASSERT_TRUE(d.LoadSettingsModel());
  // The enables are switched off after the load, while the records still own their lists. A
  // release that trusted them would skip those lists and leave live blocks behind.
  context_->model.SectionNumberSEC.enable = 0;
  context_->model.EndorserNumberEND.enable = 0;
  d.FreeSettingsModel();
  EXPECT_EQ(w32test::GlobalLiveCount(), live_);
  for (const ListSetting* l : Lists(context_->model)) EXPECT_EQ(l->count, 0);
}

// A program whose locale writes decimal commas reads the same model.
TEST_F(ModelLoader, NumbersDoNotDependOnTheHostsLocale) {
  // The numbers carry decimal points next to commas that separate fields. Read with a decimal
  // comma, 8.50 would stop at 8 and 1.5,2 at 1.
  const std::string profile = Lines(
      {"[DocumentSize]", "Available=0", "Current=0", "Unit00=0", "Data00=1.5,2,8.50,11.25", "[XoffsetIMG]",
       "Enable=1", "Current=8.50", "CurrentUnits=0", "[EndorserNumberEND]", "Enable=1", "Available=0",
       "[XoffsetEND0]", "Enable=1", "Current=250.5", "CurrentUnits=1", "[YoffsetEND0]", "Enable=1",
       "Current=1.5,2", "CurrentUnits=0"});
  TDialog2& d = Dialog(Profile("locale.ini", profile));
  ASSERT_TRUE(d.LoadSettingsModel());
  const std::string inC = Dump(context_->model);
  EXPECT_EQ(context_->model.DocumentSize.items[0].data[2], 8.5f);
  // 8.50 inches are 215.9 mm, and 250.5 - 215.9 is 34.6. The digits 34.599998 show single
  // precision, so doing the sum in double would change the expected text.
  EXPECT_STREQ(context_->model.endorsers[0].XoffsetEND.delta, "34.599998");
  // Released before the locale is changed, so the skip below leaves no loaded model behind.
  d.FreeSettingsModel();
  // Lives to the end of the test, so the second load and its dump both run under it.
  w32test::CommaDecimalLocale comma(root_);
  // A host that offers no such locale skips only the second half; the checks above have already
  // run.
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma could be made";
  ASSERT_TRUE(d.LoadSettingsModel());
  EXPECT_EQ(Dump(context_->model), inC);
  d.FreeSettingsModel();
}

}  // namespace
