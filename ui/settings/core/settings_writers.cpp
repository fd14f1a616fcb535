// The writers of the current settings set: the model into the set's mode
// file, the current set and the layout into the root profile. Every number
// is written by the core's number rule, never through the process's locale.

#include "settings/main_dialog.h"

#include "decimal_text.h"
#include "win32/profile.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kFarEdgeFeeder = 11;  // the feeder whose area is placed from the far edge
// Bounds a quoted text with its quotes included: Quoted gives the body 4096 - 2 = 4094 bytes and
// adds the two quotes.
constexpr std::size_t kRealEndorserText = 4096;

std::string Decimal(int v) { return std::to_string(v); }

// Returns a borrowed pointer into the current item, or null when the list has no current item.
// Callers test for null before they build a std::string from it, since that construction from null
// is undefined.
const char* ValueText(const ListSetting& list) {
  const ListItem* item = CurrentItem(list);
  return item ? item->value : nullptr;
}

// The current feeder item's base number (Base<nn>).
int FeederBase(const SettingsModel& m) {
  const ListItem* item = CurrentItem(m.Adf);
  // Zero stands for no current item. It differs from kFarEdgeFeeder, so the offsets are then
  // written as entered.
  return item ? item->number : 0;
}

// Puts the text in double quotes, so that blanks at its ends survive: the Windows profile reader
// strips one enclosing pair of quotes and would otherwise trim them. A null text gives an empty
// pair of quotes.
std::string Quoted(const std::string* text, std::size_t room) {
  // Both quotes always stay: the text is cut (on a character boundary) to
  // leave room for them within the size.
  std::string body(room > 2 ? room - 2 : 1, '\0');
  CopyCut(body.data(), body.size(), text ? *text : std::string());
  std::string quoted = "\"";
  // Appending through c_str() stops at the first zero byte. Appending the string itself would also
  // bring in the zero padding behind a short text.
  quoted += body.c_str();
  quoted += '"';
  return quoted;
}

}  // namespace

void MainDialogCore::ReportWriteError(const char*, const char*, int) {}

// A null value makes Windows delete the key, so callers that want to keep a stored entry must not
// pass one. A failure is passed on for the key "Current" alone; for other keys it is dropped.
void MainDialogCore::WriteKey(const char* section, const char* key, const char* value) {
  if (!WritePrivateProfileStringA(section, key, value, dialog_.ProfilePath()) && std::strcmp(key, "Current") == 0)
    ReportWriteError("Current", "Write Err", 1);
}

void MainDialogCore::WriteCurrent(const char* section, const char* value) {
  // With no current item the stored entry stays as it is, because passing null on would delete it.
  if (value) WriteKey(section, "Current", value);
}

// The far-edge X offset: "%.2f" in inches, the value truncated toward zero
// in millimetres and pixels.
std::string MainDialogCore::FarEdgeText(double value, int unit) const {
  if (unit == kInch) {
    char text[64];
    dsFormatFixedAway(value, 2, text, sizeof text);
    return text;
  }
  // A value that differs from itself is NaN. It would fail both range tests below and reach the
  // cast, which is undefined for it.
  if (!(value == value)) return "0";
  // Out-of-range values are clamped before the cast, as converting a double that does not fit an
  // int is undefined. Within the range the cast drops the fraction: 12.9 gives "12" and -12.9
  // gives "-12".
  if (value >= 2147483647.0) return Decimal(2147483647);
  // The lowest int is spelled as a subtraction because 2147483648 does not fit an int, so its
  // negation would not be an int constant.
  if (value <= -2147483648.0) return Decimal(-2147483647 - 1);
  return Decimal(static_cast<int>(value));
}

void MainDialogCore::SaveCurrentMode() {
  SaveCurrentItems();
  // The root profile is touched only after the set list has been read; until then its current set
  // and layout stay as stored.
  if (setList.listRead) {
    // The set the navigation has made current.
    if (setList.entries && currentSet >= 0 && currentSet < setList.count)
      WritePrivateProfileStringA("Mode", "Current", setList.entries[currentSet].number, rootProfile_);
    WritePrivateProfileStringA("Mode", "DialogMode", layout == kDetailLayout ? "Detail" : "Easy", rootProfile_);
  }
  if (layout == kDetailLayout) CommitCurrentPage();
  // A call with every string null writes no entry. It asks Windows to flush its cached copy of the
  // profile.
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, rootProfile_);
}

std::string UserSizeData(const ListItem& entry) {
  std::string data;
  for (int i = 0; i < 4; ++i) {
    char number[64];
    dsFormatDecimal(entry.data[i], number, sizeof number);
    // The comma goes before each number but the first, so none trails. As it separates the fields,
    // a number written with a decimal comma would be split in two when read back.
    if (i) data += ',';
    data += number;
  }
  return data;
}

// Writes the model's items to the set's own profile. A disabled item is skipped, so its stored
// entry survives. The tab writers called below each test their own tab flag first, and the flush
// comes last so that it covers their entries too.
void MainDialogCore::SaveCurrentItems() {
  SettingsModel& m = settings().model;
  if (m.Adf.enable) WriteCurrent("Adf", ValueText(m.Adf));
  if (m.Direction.enable) WriteCurrent("Direction", ValueText(m.Direction));
  if (m.DocumentSize.enable) {
    WriteCurrent("DocumentSize", ValueText(m.DocumentSize));
    // The first entry's size and unit are stored whichever entry is current, so its data is kept
    // while another size is selected.
    if (m.DocumentSize.items && m.DocumentSize.count > 0) {
      const ListItem& user = m.DocumentSize.items[0];
      WritePrivateProfileStringA("DocumentSize", "Data00", UserSizeData(user).c_str(), dialog_.ProfilePath());
      WritePrivateProfileStringA("DocumentSize", "Unit00", Decimal(user.number).c_str(), dialog_.ProfilePath());
    }
  }
  if (m.DoubleSide.enable) WriteCurrent("DoubleSide", ValueText(m.DoubleSide));
  // This item and the next store their number itself, while the lists above store the value text
  // of their current item.
  if (m.SkewCorrection.enable) WriteCurrent("SkewCorrection", Decimal(m.SkewCorrection.current).c_str());
  if (m.InitiateScanner.enable) WriteCurrent("InitiateScanner", Decimal(m.InitiateScanner.current).c_str());
  WriteImageItems();
  WriteSectionItems();
  WriteFilterItems();
  WriteEndorserItems();
  WriteRealEndorser();
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, dialog_.ProfilePath());
}

namespace {

// The writes of one page, through the dialog's item writer (section and
// suffix joined); a failed "Current" write is reported.
class PageWriter {
 public:
  // The suffix is kept as a pointer and not copied, so its string must outlive the writer. An
  // empty suffix addresses the unnumbered sections; a numbered record passes its item's value.
  PageWriter(TDialog2& dialog, MainDialogCore& core, const char* suffix) : d_(dialog), core_(core), s_(suffix) {}
  void Put(const char* section, const char* key, const std::string& value) {
    if (!d_.WriteItemString(value.c_str(), section, s_, key, "") && std::strcmp(key, "Current") == 0)
      core_.ReportWriteError("Current", "Write Err", 1);
  }
  void List(const char* section, const ListSetting& list) {
    // A list that is enabled but has no current item writes nothing, which also keeps a null
    // pointer out of the std::string that Put takes.
    if (list.enable && ValueText(list)) Put(section, "Current", ValueText(list));
  }
  void Flag(const char* section, const FlagSetting& flag) {
    if (flag.enable) Put(section, "Current", Decimal(flag.current));
  }
  void Range(const char* section, const LogRangeSetting& range) {
    if (range.enable) Put(section, "Current", Decimal(range.current));
  }
  void Resolution(const char* section, const ResolutionSetting& resolution) {
    if (resolution.enable) Put(section, "Current", Decimal(resolution.current));
  }
  // Current (the working text unless given) and CurrentUnits.
  void Area(const char* section, const AreaSetting& area, const std::string* current = nullptr) {
    if (!area.enable) return;
    // A given text replaces the number but not the unit written next, so the caller must have
    // worked it out in area.unit.
    Put(section, "Current", current ? *current : std::string(area.working));
    Put(section, "CurrentUnits", Decimal(area.unit));
  }

 private:
  TDialog2& d_;
  MainDialogCore& core_;
  const char* s_;
};

}  // namespace

void MainDialogCore::WriteImageItems() {
  if (!imageTab) return;
  SettingsModel& m = settings().model;
  PageWriter w(dialog_, *this, "");
  w.List("UnitIMG", m.UnitIMG);
  // With this feeder the offset is measured from the opposite edge: the maximum width minus the
  // area's width and its offset. With a maximum of 300, a width of 210 and an offset of 20, the
  // stored offset is 300 - (210 + 20) = 70.
  if (m.XoffsetIMG.enable && FeederBase(m) == kFarEdgeFeeder) {
    const int unit = m.XoffsetIMG.unit;
    // The limit is held in millimetres and is brought to the offset's unit first, so that the
    // subtraction below works in a single unit.
    const double width = dialog_.ConvertUnit(settings().limits.active.maximumWidth, unit, kMillimetre, kXoffset,
                                             kRaiseToMinimum);
    // Both texts are parsed without conversion, so the width must be in the same unit as the
    // offset for the sum to hold.
    const double w0 = dsParseDecimal(m.WidthIMG.working), x0 = dsParseDecimal(m.XoffsetIMG.working);
    const std::string farEdge = FarEdgeText(width - (w0 + x0), unit);
    // Just the stored text is mirrored; the model keeps the offset as entered, and a second save
    // therefore starts from the same value.
    w.Area("XoffsetIMG", m.XoffsetIMG, &farEdge);
  } else {
    w.Area("XoffsetIMG", m.XoffsetIMG);
  }
  w.Area("YoffsetIMG", m.YoffsetIMG);
  w.Area("WidthIMG", m.WidthIMG);
  w.Area("LengthIMG", m.LengthIMG);
  w.Resolution("XresolutionIMG", m.XresolutionIMG);
  w.Resolution("YresolutionIMG", m.YresolutionIMG);
  w.Range("BrightnessIMG", m.BrightnessIMG);
  w.Range("ContrastIMG", m.ContrastIMG);
  w.Range("ThresholdIMG", m.ThresholdIMG);
  w.List("ImageCompositionIMG", m.ImageCompositionIMG);
  w.List("GammaIMG", m.GammaIMG);
  w.Flag("LinkIMG", m.LinkIMG);
  w.Flag("AutoBinarizationIMG", m.AutoBinarizationIMG);
  w.Flag("InverseIMG", m.InverseIMG);
}

void MainDialogCore::WriteSectionItems() {
  if (!sectionTab) return;
  SettingsModel& m = settings().model;
  PageWriter(dialog_, *this, "").List("SectionNumberSEC", m.SectionNumberSEC);
  // The count bounds both the numbering items and m.sections, which are indexed in parallel.
  for (int i = 0; i < NumberedRecords(m.SectionNumberSEC); ++i) {
    const SectionSettings& s = m.sections[i];
    // The item's value text, not the index, becomes the section suffix, so each record goes to its
    // own profile sections.
    PageWriter w(dialog_, *this, m.SectionNumberSEC.items[i].value);
    w.List("UnitSEC", s.UnitSEC);
    w.List("ImageCompositionSEC", s.ImageCompositionSEC);
    w.List("DitherSEC", s.DitherSEC);
    w.Area("XoffsetSEC", s.XoffsetSEC);
    w.Area("YoffsetSEC", s.YoffsetSEC);
    w.Area("WidthSEC", s.WidthSEC);
    w.Area("LengthSEC", s.LengthSEC);
    w.Range("ThresholdSEC", s.ThresholdSEC);
    w.Flag("EdgeExtractionSEC", s.EdgeExtractionSEC);
    w.Flag("BoldingSEC", s.BoldingSEC);
    w.Flag("SmoothingSEC", s.SmoothingSEC);
    w.Flag("RemoveSpeckleSEC", s.RemoveSpeckleSEC);
    w.Flag("SectionEnableSEC", s.SectionEnableSEC);
    w.Flag("InverseSEC", s.InverseSEC);
  }
}

void MainDialogCore::WriteFilterItems() {
  // The filters depend on the image tab's flag, as the image items do. Each is stored on its
  // enable flag alone, so a filter that the summary leaves out through its further tests can still
  // be saved.
  if (!imageTab) return;
  SettingsModel& m = settings().model;
  PageWriter w(dialog_, *this, "");
  w.List("Filter", m.Filter);
  w.List("DitherPattern", m.DitherPattern);
  w.List("AutoSeparation", m.AutoSeparation);
  w.List("AutoBinarization", m.AutoBinarization);
  w.List("NoiseRemoval", m.NoiseRemoval);
  w.Flag("WhiteBalance", m.WhiteBalance);
  w.Flag("Mirror", m.Mirror);
  w.Flag("Smoothing", m.Smoothing);
  w.Flag("EdgeExtraction", m.EdgeExtraction);
  w.Flag("Bolding", m.Bolding);
}

void MainDialogCore::WriteEndorserItems() {
  if (!endorserTab) return;
  SettingsModel& m = settings().model;
  PageWriter(dialog_, *this, "").List("EndorserNumberEND", m.EndorserNumberEND);
  // The feeder is the same for all records, so this is settled once before the loop.
  const bool farEdge = FeederBase(m) == kFarEdgeFeeder;
  for (int i = 0; i < NumberedRecords(m.EndorserNumberEND); ++i) {
    const EndorserSettings& e = m.endorsers[i];
    PageWriter w(dialog_, *this, m.EndorserNumberEND.items[i].value);
    w.List("UnitEND", e.UnitEND);
    if (e.FontEND.enable && ValueText(e.FontEND)) {
      // The list's current value is stored under CurrentColor here, not under Current, so List
      // cannot be used for it. As Put reports just the key "Current", a failure of these three
      // writes goes unreported.
      w.Put("FontEND", "CurrentColor", ValueText(e.FontEND));
      w.Put("FontEND", "FontType", e.fontFace);
      w.Put("FontEND", "FontSize", e.fontSize);
    }
    // An endorser offset needs its delta and the delta's unit beside the Area entries. The enable
    // test is repeated because Area's own test would not stop the two writes after it.
    auto offset = [&](const char* section, const AreaSetting& area, const std::string* current) {
      if (!area.enable) return;
      w.Area(section, area, current);
      w.Put(section, "DeltaUnit", Decimal(area.deltaUnit));
      w.Put(section, "Delta", area.delta);
    };
    // For the far-edge feeder the endorser's X offset is stored relative to the image's: an
    // endorser at 50 with the image at 20 in the same unit gives 30. An endorser left of the image
    // gives a negative number.
    if (farEdge && e.XoffsetEND.enable) {
      // The image offset may be in another unit than the endorser's, so it is converted before the
      // subtraction.
      const double image = dialog_.ConvertUnit(dsParseDecimal(m.XoffsetIMG.working), e.XoffsetEND.unit,
                                               m.XoffsetIMG.unit, kXoffset, kRaiseToMinimum);
      const std::string current = FarEdgeText(dsParseDecimal(e.XoffsetEND.working) - image, e.XoffsetEND.unit);
      offset("XoffsetEND", e.XoffsetEND, &current);
    } else {
      offset("XoffsetEND", e.XoffsetEND, nullptr);
    }
    offset("YoffsetEND", e.YoffsetEND, nullptr);
    // All entries below, EndorserEnableEND included, are written just for a record whose status is
    // enabled; the others keep what is stored.
    if (!e.SettingStatusEND.enable) continue;
    w.Put("SettingStatusEND", "Current", Decimal(e.SettingStatusEND.current));
    w.Put("SettingStringEND", "String", Quoted(e.imprint, kRealEndorserText));
    if (ValueText(e.SettingDateEND)) w.Put("SettingDateEND", "Current", ValueText(e.SettingDateEND));
    w.Put("SettingCountUpEND", "CountUpOffset", Decimal(e.countUpOffset));
    w.Put("SettingCountUpEND", "CountUpStep", Decimal(e.countUpStep));
    w.Put("SettingCountDownEND", "CountDownOffset", Decimal(e.countDownOffset));
    w.Put("SettingCountDownEND", "CountDownStep", Decimal(e.countDownStep));
    w.Flag("EndorserEnableEND", e.EndorserEnableEND);
  }
}

void MainDialogCore::WriteRealEndorser() {
  SettingsModel& m = settings().model;
  if (!otherTab || !m.RealEndorser.enable) return;
  PageWriter w(dialog_, *this, "");
  // The text bypasses PageWriter and goes straight to the profile, so its failure is reported
  // here, under the name "String".
  if (!WritePrivateProfileStringA("RealEndorser", "CurrentStr", Quoted(m.RealEndorser.text, kRealEndorserText).c_str(),
                                  dialog_.ProfilePath()))
    ReportWriteError("String", "Write Err", 1);
  WritePrivateProfileStringA("RealEndorser", "CurrentEnd", Decimal(m.RealEndorser.atEnd).c_str(),
                             dialog_.ProfilePath());
}
