// The settings model: its typed readers, the loader with its fixed order of
// sections and keys, and the release of what the loader allocated.

#include "settings/dialog_base.h"

#include "decimal_text.h"
#include "win32/memory.h"
#include "win32/profile.h"
#include "win32/system.h"
#include "win32/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Fills the settings model from the profile at profilePath_ and frees what that took.
// LoadSettingsModel runs the typed readers in a fixed order, because later steps use values
// already in the model: resolutions depend on composition and double-side, numbered sections and
// endorsers on their number lists, and imprint offsets on image offsets. A failed list allocation
// ends the load and frees the partial model. The model, limits and profile cache belong to the
// shared SettingsContext, while the lists and strings in the model are heap memory that
// FreeSettingsModel or the context's destructor returns.
constexpr int kMaxListItems = 256;
constexpr DWORD kValueSize = 4096;
constexpr DWORD kCaptionSize = 1024;
constexpr std::size_t kListValueSize = sizeof(ListItem::value);
// The Japanese systems' default imprint face, in UTF-8 (the platform's ANSI
// code page).
constexpr const char* kJapaneseFace = "\xEF\xBC\xAD\xEF\xBC\xB3 \xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF";
constexpr const char* kDefaultFace = "Arial";

void Copy(char* out, std::size_t size, std::string_view text) { w32::CopyToField(out, size, text); }

// base + suffix as one section name for the integer reads.
std::string Name(const char* base, const char* suffix) { return std::string(base) + (suffix ? suffix : ""); }

// The maximum is applied last, so it wins when the bounds are reversed: 5 with bounds 10 and 3
// first becomes 10 and then 3.
void Clamp(int* value, int minimum, int maximum) {
  if (*value < minimum) *value = minimum;
  if (*value > maximum) *value = maximum;
}

void ReleaseString(std::string*& s) {
  delete s;
  s = nullptr;
}

// Every list of the model, for the release.
template <typename F>
void ForEachList(SettingsModel& m, F f) {
  // Both FreeSettingsModel and the context's destructor release the lists through this walk, so a
  // new ListSetting in the model has to be added here or its block and captions leak.
  for (ListSetting* l : {&m.DoubleSide, &m.DocumentSize, &m.Direction, &m.Adf, &m.UnitIMG, &m.ImageCompositionIMG,
                         &m.GammaIMG, &m.NoiseRemoval, &m.AutoBinarization, &m.AutoSeparation, &m.DitherPattern,
                         &m.Filter})
    f(l);
  for (SectionSettings& s : m.sections)
    for (ListSetting* l : {&s.UnitSEC, &s.ImageCompositionSEC, &s.DitherSEC}) f(l);
  f(&m.SectionNumberSEC);
  for (EndorserSettings& e : m.endorsers)
    for (ListSetting* l : {&e.UnitEND, &e.SettingDateEND, &e.FontEND}) f(l);
  f(&m.EndorserNumberEND);
  f(&m.PageTypePAG);
}

}  // namespace

int CurrentValue(const ListSetting& list) {
  const ListItem* item = CurrentItem(list);
  return item ? dsParseInt(item->value) : 0;
}

// Value-initialising the model leaves its pointers null and its counts zero, which the destructor
// and the first FreeListSetting rely on.
SettingsContext::SettingsContext() : model{}, limits{} {}

SettingsContext::~SettingsContext() {
  // A model left loaded by a test or at the program's end.
  ForEachList(model, [](ListSetting* l) { TDialog2::FreeListSetting(l); });
  for (EndorserSettings& e : model.endorsers) ReleaseString(e.imprint);
  ReleaseString(model.RealEndorser.text);
  if (cache.block) {
    GlobalUnlock(cache.block);
    GlobalFree(cache.block);
  }
}

TDialog2::TDialog2(SettingsContext& context, void* parentWindow, const char* profilePath) : context_(context) {
  parent = parentWindow;
  sectionIndex[0] = {-1, -1};
  if (profilePath) Copy(profilePath_, sizeof profilePath_, profilePath);
}

// The cache sits in the context, which dialogs can share, so a dialog drops it only when it is the
// owner.
TDialog2::~TDialog2() {
  if (context_.cache.owner == this) ReleaseProfileCache(*this);
}

bool TDialog2::SetProfilePath(const char* path) {
  if (!path) return false;
  Copy(profilePath_, sizeof profilePath_, path);
  return true;
}

// ---- The readers ------------------------------------------------------------

bool TDialog2::Enabled(const char* section, const char* suffix) {
  char text[16];
  GetItemString(text, section, suffix, "Enable", "", sizeof text);
  return std::strcmp(text, "1") == 0;
}

int TDialog2::ReadInt(const char* section, const char* suffix, const char* key, int fallback) {
  return static_cast<int>(GetPrivateProfileIntA(Name(section, suffix).c_str(), key, fallback, profilePath_));
}

// Captions must go before the block, since the pointers to them live inside it. The fields are
// reset so that a second call finds nothing to free.
void TDialog2::FreeListSetting(ListSetting* list) {
  if (!list) return;
  if (list->items)
    for (int i = 0; i < list->count; ++i) ReleaseString(list->items[i].caption);
  if (list->block) {
    GlobalUnlock(list->block);
    GlobalFree(list->block);
  }
  list->items = nullptr;
  list->block = 0;
  list->count = 0;
}

// The mode changes which keys are read: 1 takes captions from Format keys named by the item's
// value, 2 uses the color keys for the available and current values, 3 adds a number from Base,
// and 4 adds a number from Unit and four floats from Data. Outside mode 1, captions come from
// ItemName and the two-digit number. The result is false only when memory cannot be had, and the
// list is then left without items.
bool TDialog2::ReadListSetting(ListSetting* list, const char* section, const char* suffix, int mode, int maxItems) {
  FreeListSetting(list);
  list->current = 0;
  list->enable = Enabled(section, suffix);
  std::string available(kValueSize, '\0');
  GetItemString(available.data(), section, suffix, mode == 2 ? "AvailableColor" : "Available", "", kValueSize);
  available.resize(std::strlen(available.c_str()));

  // Values longer than an item holds are left out, never cut into another
  // value; the list holds at most maxItems.
  std::vector<std::string_view> values;
  // The views point into available, so that string must not change until the values have been
  // copied into the items.
  for (std::string_view v : ListFields(available))
    if (v.size() < kListValueSize && static_cast<int>(values.size()) < std::min(maxItems, kMaxListItems))
      values.push_back(v);
  const bool none = values.empty();
  // An empty list still gets one blank item, so after success count is at least 1 and index 0 is
  // valid. The zeroed memory gives that item an empty value.
  const int count = none ? 1 : static_cast<int>(values.size());
  HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(ListItem) * static_cast<SIZE_T>(count));
  auto* items = block ? static_cast<ListItem*>(GlobalLock(block)) : nullptr;
  if (!items) {
    if (block) GlobalFree(block);
    return false;
  }
  list->block = block;
  list->items = items;
  list->count = count;

  std::string text(kValueSize, '\0');
  for (int i = 0; i < count; ++i) {
    ListItem& item = items[i];
    if (!none) Copy(item.value, sizeof item.value, values[static_cast<std::size_t>(i)]);
    char number[16];
    // Keys use at least two digits, so the item value "3" is looked up as "03" while the value
    // itself stays "3".
    std::snprintf(number, sizeof number, "%02d", dsParseInt(item.value));
    char caption[kCaptionSize];
    if (mode == 1)
      GetItemString(caption, section, suffix, "Format", none ? number : item.value, sizeof caption);
    else
      GetItemString(caption, section, suffix, "ItemName", number, sizeof caption);
    item.caption = new std::string(caption);
    if (mode == 3) {
      GetItemString(text.data(), section, suffix, "Base", number, kValueSize);
      item.number = dsParseInt(text.c_str());
    } else if (mode == 4) {
      GetItemString(text.data(), section, suffix, "Unit", number, kValueSize);
      item.number = dsParseInt(text.c_str());
      if (GetItemString(text.data(), section, suffix, "Data", number, kValueSize))
        for (int k = 0; k < 4; ++k) item.data[k] = GetListFieldFloat(*this, text.c_str(), k);
    }
  }
  char current[kValueSize];
  GetItemString(current, section, suffix, mode == 2 ? "CurrentColor" : "Current", "", sizeof current);
  // The comparison is by text, so "1" does not match an item "01". Without a match, the index 0
  // set at the start stays.
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(items[i].value, current) == 0) {
      list->current = i;
      break;
    }
  }
  return true;
}

void TDialog2::ReadFlagSetting(FlagSetting* setting, const char* section, const char* suffix) {
  setting->enable = Enabled(section, suffix);
  char text[16];
  GetItemString(text, section, suffix, "Current", "", sizeof text);
  setting->current = std::strcmp(text, "1") == 0;
}

void TDialog2::ReadIntSetting(IntSetting* setting, const char* section, const char* suffix, int minimum,
                              int maximum) {
  setting->enable = Enabled(section, suffix);
  setting->current = ReadInt(section, suffix, "Current", 0);
  Clamp(&setting->current, minimum, maximum);
}

// Bit n is set for a field that is the single digit n from 0 to 3: the fields 0, 2 and 3 give 1 +
// 4 + 8 = 13. Only the first four fields count, other texts are skipped, repeats change nothing,
// and null gives 0.
unsigned ParseAvailableBits(const char* text) {
  unsigned bits = 0;
  std::vector<std::string_view> fields = ListFields(text ? text : "");
  for (std::size_t i = 0; i < fields.size() && i < 4; ++i) {
    const std::string_view v = fields[i];
    if (v.size() == 1 && v[0] >= '0' && v[0] <= '3') bits |= 1u << (v[0] - '0');
  }
  return bits;
}

void TDialog2::ReadAvailSetting(AvailSetting* setting, const char* section, const char* suffix) {
  setting->enable = Enabled(section, suffix);
  setting->current = ReadInt(section, suffix, "Current", 0);
  char text[kValueSize];
  GetItemString(text, section, suffix, "Available", "", sizeof text);
  setting->available = static_cast<int>(ParseAvailableBits(text));
}

// Missing bounds default to 1, so a section without keys ends with current raised from 0 to 1. A
// Current of 300 with bounds 1 and 255 becomes 255.
void TDialog2::ReadRangeSetting(RangeSetting* setting, const char* section, const char* suffix) {
  setting->enable = Enabled(section, suffix);
  setting->current = ReadInt(section, suffix, "Current", 0);
  setting->minimum = ReadInt(section, suffix, "Minimum", 1);
  setting->maximum = ReadInt(section, suffix, "Maximum", 1);
  Clamp(&setting->current, setting->minimum, setting->maximum);
}

void TDialog2::ReadLogRangeSetting(LogRangeSetting* setting, const char* section, const char* suffix) {
  setting->enable = Enabled(section, suffix);
  setting->current = ReadInt(section, suffix, "Current", 0);
  setting->minimum = ReadInt(section, suffix, "LogMinimum", 1);
  setting->maximum = ReadInt(section, suffix, "LogMaximum", 1);
  setting->step = ReadInt(section, suffix, "LogStep", 1);
  Clamp(&setting->current, setting->minimum, setting->maximum);
}

// ImageCompositionIMG and DoubleSide must already be loaded, as they pick the limits that apply.
// Key names are built from three parts, such as MinBinaryContact or StepGrayDADF, eighteen in all;
// missing ones read as 1.
void TDialog2::ReadResolutionSetting(ResolutionSetting* setting, const char* section, const char* suffix,
                                     int feeder) {
  setting->enable = Enabled(section, suffix);
  setting->current = ReadInt(section, suffix, "Current", 0);
  static const char* const kGroups[] = {"Binary", "Gray"};
  static const char* const kFeeds[] = {"Contact", "SADF", "DADF"};
  for (int g = 0; g < 2; ++g) {
    ResolutionLimit* limits = g == 0 ? setting->binary : setting->grey;
    for (int f = 0; f < 3; ++f) {
      limits[f].minimum = ReadInt(section, suffix, (std::string("Min") + kGroups[g] + kFeeds[f]).c_str(), 1);
      limits[f].maximum = ReadInt(section, suffix, (std::string("Max") + kGroups[g] + kFeeds[f]).c_str(), 1);
      limits[f].step = ReadInt(section, suffix, (std::string("Step") + kGroups[g] + kFeeds[f]).c_str(), 1);
    }
  }
  const ResolutionLimit* source = CompositionValue(context_.model) == 2 ? setting->grey : setting->binary;
  std::copy(source, source + 3, setting->active);
  // Feeder 0 uses the contact limits whatever DoubleSide says; otherwise DoubleSide 0 takes the
  // single-feeder limits and any other value the double-feeder ones. The order of kFeeds must
  // agree with these three indices.
  int triple = kContact;
  if (feeder != 0) triple = CurrentValue(context_.model.DoubleSide) == 0 ? kSingleFeeder : kDoubleFeeder;
  Clamp(&setting->current, setting->active[triple].minimum, setting->active[triple].maximum);
}

void TDialog2::ReadDeltaSetting(AreaSetting* setting, const char* section, const char* suffix) {
  // Nothing of an earlier settings set stays behind in a disabled record.
  *setting = AreaSetting{};
  setting->enable = Enabled(section, suffix);
  if (!setting->enable) return;
  GetItemString(setting->value, section, suffix, "Current", "", sizeof setting->value);
  // value keeps the text as read, while working is the copy that later conversions parse.
  Copy(setting->working, sizeof setting->working, setting->value);
  GetItemString(setting->delta, section, suffix, "Delta", "", sizeof setting->delta);
  // Without a Delta of its own, the record takes the position itself. LoadSettingsModel replaces
  // this for the imprint offsets.
  if (!setting->delta[0]) Copy(setting->delta, sizeof setting->delta, setting->working);
  char units[32];
  GetItemString(units, section, suffix, "CurrentUnits", "", sizeof units);
  setting->unit = dsParseInt(units);
  if (setting->unit < kInch || setting->unit > kPixels) setting->unit = kInch;
  setting->deltaUnit = setting->unit;
}

const char* DefaultImprintFace() {
  // The low ten bits are the primary language, so a regional id such as 0x0411 gives 0x11, which
  // is LANG_JAPANESE, while 0x0409 gives 9 and so Arial.
  return (GetSystemDefaultLangID() & 0x3FF) == LANG_JAPANESE ? kJapaneseFace : kDefaultFace;
}

// Returning 1 continues the listing and 0 stops it, so a zero result tells the caller that the
// wanted face exists. Until then found takes the first TrueType face and is replaced when the
// default face turns up. If the wanted face is absent and the listing gives Courier New and then
// Arial, found goes from Courier New to Arial on a system whose default is Arial.
int CALLBACK EnumFontProc(const LOGFONTA* font, const TEXTMETRICA*, DWORD type, LPARAM data) {
  auto* choice = reinterpret_cast<EnumFontChoice*>(data);
  if (!font || !choice || !(type & TRUETYPE_FONTTYPE)) return 1;
  char face[LF_FACESIZE + 1] = {};
  // The name is copied with a bound into a zeroed buffer one longer than the field, so it is
  // terminated even when the field is full.
  std::memcpy(face, font->lfFaceName, strnlen(font->lfFaceName, LF_FACESIZE));
  if (!choice->found[0]) Copy(choice->found, sizeof choice->found, face);
  if (lstrcmpiA(face, DefaultImprintFace()) == 0) Copy(choice->found, sizeof choice->found, face);
  if (choice->wanted && lstrcmpiA(face, choice->wanted) == 0) return 0;
  return 1;
}

// ---- The loader -------------------------------------------------------------

void TDialog2::FreeSettingsModel() {
  SettingsModel& m = context_.model;
  // Every list holding items, whatever its enables say by now.
  ForEachList(m, [](ListSetting* l) { FreeListSetting(l); });
  for (EndorserSettings& e : m.endorsers) ReleaseString(e.imprint);
  ReleaseString(m.RealEndorser.text);
}

bool TDialog2::LoadSettingsModel() {
  SettingsModel& m = context_.model;
  HDC dc = GetDC(window);
  const int previous = context_.cursor->SetCursor(kWaitCursor);
  context_.cursor->ShowCursor(true);
  // Every return after this point goes through finish, which drops the cache, balances the
  // ShowCursor call, restores the cursor and releases the device context. fail frees the partly
  // filled model first, so a failed load leaves no lists or strings behind.
  auto finish = [&](bool ok) {
    ReleaseProfileCache(*this);
    context_.cursor->ShowCursor(false);
    context_.cursor->SetCursor(previous);
    if (dc) ReleaseDC(window, dc);
    return ok;
  };
  auto fail = [&] {
    FreeSettingsModel();
    return finish(false);
  };

  m.ImageTAB = Enabled("ImageTAB", "");
  m.SectionTAB = Enabled("SectionTAB", "");
  m.EndorserTAB = Enabled("EndorserTAB", "");
  m.MekuriTAB = Enabled("MekuriTAB", "");
  m.OtherTAB = Enabled("OtherTAB", "");

  LoadProfileCache(*this);

  if (!ReadListSetting(&m.Adf, "Adf", "", 3) || !ReadListSetting(&m.Direction, "Direction", "", 0) ||
      !ReadListSetting(&m.DocumentSize, "DocumentSize", "", 4) || !ReadListSetting(&m.DoubleSide, "DoubleSide", "", 0))
    return fail();
  ReadFlagSetting(&m.SkewCorrection, "SkewCorrection", "");
  ReadFlagSetting(&m.InitiateScanner, "InitiateScanner", "");

  if (!ReadListSetting(&m.UnitIMG, "UnitIMG", "", 0)) return fail();
  ReadDeltaSetting(&m.XoffsetIMG, "XoffsetIMG", "");
  ReadDeltaSetting(&m.YoffsetIMG, "YoffsetIMG", "");
  ReadDeltaSetting(&m.WidthIMG, "WidthIMG", "");
  ReadDeltaSetting(&m.LengthIMG, "LengthIMG", "");
  ReadLogRangeSetting(&m.BrightnessIMG, "BrightnessIMG", "");
  ReadLogRangeSetting(&m.ContrastIMG, "ContrastIMG", "");
  ReadLogRangeSetting(&m.ThresholdIMG, "ThresholdIMG", "");
  if (!ReadListSetting(&m.ImageCompositionIMG, "ImageCompositionIMG", "", 0) ||
      !ReadListSetting(&m.GammaIMG, "GammaIMG", "", 0))
    return fail();

  const int feeder = FeederValue(m);
  ReadResolutionSetting(&m.XresolutionIMG, "XresolutionIMG", "", feeder);
  ReadResolutionSetting(&m.YresolutionIMG, "YresolutionIMG", "", feeder);
  context_.limits.resolutionX = m.XresolutionIMG.current;
  context_.limits.resolutionY = m.YresolutionIMG.current;

  ReadFlagSetting(&m.LinkIMG, "LinkIMG", "");
  ReadFlagSetting(&m.AutoBinarizationIMG, "AutoBinarizationIMG", "");
  ReadFlagSetting(&m.InverseIMG, "InverseIMG", "");
  // Linked resolutions share the smaller value: 300 and 200 both become 200. Both resolutions and
  // LinkIMG must have been read by now.
  if (m.LinkIMG.current == 1) {
    const int smaller = std::min(m.XresolutionIMG.current, m.YresolutionIMG.current);
    m.XresolutionIMG.current = m.YresolutionIMG.current = smaller;
  }

  if (!ReadListSetting(&m.Filter, "Filter", "", 0) || !ReadListSetting(&m.DitherPattern, "DitherPattern", "", 0) ||
      !ReadListSetting(&m.AutoSeparation, "AutoSeparation", "", 0) ||
      !ReadListSetting(&m.AutoBinarization, "AutoBinarization", "", 0) ||
      !ReadListSetting(&m.NoiseRemoval, "NoiseRemoval", "", 0))
    return fail();
  m.binaryFilter = ReadInt("BinaryFilterGroup", "", "Enable", 0) == 1;
  ReadFlagSetting(&m.WhiteBalance, "WhiteBalance", "");
  ReadFlagSetting(&m.Mirror, "Mirror", "");
  ReadFlagSetting(&m.EdgeExtraction, "EdgeExtraction", "");
  ReadFlagSetting(&m.Bolding, "Bolding", "");
  ReadFlagSetting(&m.Smoothing, "Smoothing", "");

  // The numbered image sections: at most as many as there are records.
  if (!ReadListSetting(&m.SectionNumberSEC, "SectionNumberSEC", "", 0, kNumberedRecords)) return fail();
  // The list has an item even when it is disabled or empty, so its count alone cannot tell how
  // many sections to read; enable decides.
  const int sections = m.SectionNumberSEC.enable ? m.SectionNumberSEC.count : 0;
  for (int i = 0; i < kNumberedRecords; ++i) {
    SectionSettings& s = m.sections[i];
    if (i < sections) {
      // The record index and the section's name can differ: if the first item is "3", record 0
      // reads ThresholdSEC3. The pointer refers into the number list's block, so that list must
      // not be read again inside the loop.
      const char* n = m.SectionNumberSEC.items[i].value;
      if (!ReadListSetting(&s.UnitSEC, "UnitSEC", n, 0) ||
          !ReadListSetting(&s.ImageCompositionSEC, "ImageCompositionSEC", n, 0) ||
          !ReadListSetting(&s.DitherSEC, "DitherSEC", n, 0))
        return fail();
      ReadDeltaSetting(&s.XoffsetSEC, "XoffsetSEC", n);
      ReadDeltaSetting(&s.YoffsetSEC, "YoffsetSEC", n);
      ReadDeltaSetting(&s.WidthSEC, "WidthSEC", n);
      ReadDeltaSetting(&s.LengthSEC, "LengthSEC", n);
      ReadLogRangeSetting(&s.ThresholdSEC, "ThresholdSEC", n);
      ReadFlagSetting(&s.SectionEnableSEC, "SectionEnableSEC", n);
      ReadFlagSetting(&s.InverseSEC, "InverseSEC", n);
      ReadFlagSetting(&s.EdgeExtractionSEC, "EdgeExtractionSEC", n);
      ReadFlagSetting(&s.BoldingSEC, "BoldingSEC", n);
      ReadFlagSetting(&s.SmoothingSEC, "SmoothingSEC", n);
      ReadFlagSetting(&s.RemoveSpeckleSEC, "RemoveSpeckleSEC", n);
      s.binaryFilter = ReadInt("BinaryFilterGroupSEC", std::to_string(i).c_str(), "Enable", 0) == 1;
    } else {
      // Not enabled, or a record the list does not name.
      for (ListSetting* l : {&s.UnitSEC, &s.ImageCompositionSEC, &s.DitherSEC}) l->enable = 0;
      for (AreaSetting* a : {&s.XoffsetSEC, &s.YoffsetSEC, &s.WidthSEC, &s.LengthSEC}) a->enable = 0;
      s.ThresholdSEC.enable = 0;
      for (FlagSetting* f : {&s.SectionEnableSEC, &s.InverseSEC, &s.EdgeExtractionSEC, &s.BoldingSEC,
                             &s.SmoothingSEC, &s.RemoveSpeckleSEC})
        f->enable = 0;
    }
  }

  if (!ReadListSetting(&m.EndorserNumberEND, "EndorserNumberEND", "", 0, kNumberedRecords)) return fail();
  const int endorsers = m.EndorserNumberEND.enable ? m.EndorserNumberEND.count : 0;
  std::string text(kValueSize, '\0');
  for (int i = 0; i < kNumberedRecords; ++i) {
    EndorserSettings& e = m.endorsers[i];
    if (i >= endorsers) {
      for (int* enable : {&e.EndorserEnableEND.enable, &e.XoffsetEND.enable, &e.YoffsetEND.enable, &e.UnitEND.enable,
                          &e.SettingStatusEND.enable, &e.FontEND.enable})
        *enable = 0;
      continue;
    }
    const char* n = m.EndorserNumberEND.items[i].value;
    if (!ReadListSetting(&e.UnitEND, "UnitEND", n, 0) || !ReadListSetting(&e.SettingDateEND, "SettingDateEND", n, 1))
      return fail();
    // This overrides the Enable that ReadListSetting has just read, so the date list is on for
    // every endorser read here.
    e.SettingDateEND.enable = 1;
    if (!ReadListSetting(&e.FontEND, "FontEND", n, 2)) return fail();
    ReadDeltaSetting(&e.XoffsetEND, "XoffsetEND", n);
    ReadDeltaSetting(&e.YoffsetEND, "YoffsetEND", n);

    GetItemString(text.data(), "SettingStringEND", n, "String", "", kValueSize);
    std::string_view imprint(text.c_str());
    // One quote is removed from each end if present: AB in quotes gives AB, and a lone quote gives
    // an empty string because the second test finds nothing left.
    if (!imprint.empty() && imprint.front() == '"') imprint.remove_prefix(1);
    if (!imprint.empty() && imprint.back() == '"') imprint.remove_suffix(1);
    ReleaseString(e.imprint);
    e.imprint = new std::string(imprint);

    ReadAvailSetting(&e.SettingStatusEND, "SettingStatusEND", n);
    e.countUpOffset = ReadInt("SettingCountUpEND", n, "CountUpOffset", 0);
    e.countUpStep = ReadInt("SettingCountUpEND", n, "CountUpStep", 0);
    e.countDownOffset = ReadInt("SettingCountDownEND", n, "CountDownOffset", 0);
    e.countDownStep = ReadInt("SettingCountDownEND", n, "CountDownStep", 0);
    ReadFlagSetting(&e.EndorserEnableEND, "EndorserEnableEND", n);

    GetItemString(e.fontFace, "FontEND", n, "FontType", "", sizeof e.fontFace);
    // wanted points at e.fontFace itself, so that buffer may be overwritten only after the listing
    // has ended.
    EnumFontChoice choice{e.fontFace, {}};
    // A face that is not installed as TrueType gives way to the default
    // face, when the listing found one.
    if (context_.listFonts(dc, nullptr, EnumFontProc, reinterpret_cast<LPARAM>(&choice)) != 0 && choice.found[0])
      Copy(e.fontFace, sizeof e.fontFace, choice.found);
    GetItemString(e.fontSize, "FontEND", n, "FontSize", "", sizeof e.fontSize);

    // Imprint positions relative to the image area.
    struct Axis {
      AreaSetting* imprint;
      const AreaSetting* image;
      const char* section;
      int axis;
    } axes[] = {{&e.XoffsetEND, &m.XoffsetIMG, "XoffsetEND", kXoffset},
                {&e.YoffsetEND, &m.YoffsetIMG, "YoffsetEND", kYoffset}};
    for (const Axis& a : axes) {
      char delta[256];
      // Delta is read again because ReadDeltaSetting has already put working in place of a missing
      // one, which hides its absence.
      if (!GetItemString(delta, a.section, n, "Delta", "", sizeof delta) || !delta[0]) {
        // The image offset is first converted into the imprint's unit, so the difference is in
        // that unit too: with a converted image offset of 1, an imprint at 2.5 gives 1.5 and one
        // at 0.5 gives -0.5.
        const double image =
            ConvertUnit(dsParseDecimal(a.image->working), a.imprint->unit, a.image->unit, a.axis, kRaiseToMinimum);
        const float difference = static_cast<float>(dsParseDecimal(a.imprint->working) - image);
        dsFormatDecimal(difference, a.imprint->delta, sizeof a.imprint->delta);
        a.imprint->deltaUnit = a.imprint->unit;
      } else {
        char unit[32];
        GetItemString(unit, a.section, n, "DeltaUnit", "", sizeof unit);
        a.imprint->deltaUnit = dsParseInt(unit);
      }
    }
  }

  // These are cleared up front so that a failed PageTypePAG read leaves the other page records
  // disabled.
  m.PageRangePAG.enable = m.PageTypePAG.enable = 0;
  m.BeginningSidePAG.enable = m.DocumentPositionPAG.enable = m.FrameSettingPAG.enable = 0;
  if (!ReadListSetting(&m.PageTypePAG, "PageTypePAG", "", 0)) return fail();
  ReadAvailSetting(&m.PageRangePAG, "PageRangePAG", "");
  m.startPage = ReadInt("PageRangePAG", "", "StartPage", 0);
  m.endPage = ReadInt("PageRangePAG", "", "EndPage", 0);
  m.pageNumber = ReadInt("PageRangePAG", "", "PageNumber", 0);
  // Values outside the range are pulled to the nearest bound: a Current of 5 becomes 2 here and 3
  // for FrameSettingPAG.
  ReadIntSetting(&m.BeginningSidePAG, "BeginningSidePAG", "", 0, 2);
  ReadIntSetting(&m.DocumentPositionPAG, "DocumentPositionPAG", "", 0, 2);
  ReadIntSetting(&m.FrameSettingPAG, "FrameSettingPAG", "", 0, 3);

  ReadRangeSetting(&m.UpperICH, "UpperICH", "");
  ReadRangeSetting(&m.LowerICH, "LowerICH", "");
  ReadRangeSetting(&m.CenterLeftERW, "CenterLeftERW", "");
  ReadRangeSetting(&m.CenterRightERW, "CenterRightERW", "");
  ReadRangeSetting(&m.UpperERW, "UpperERW", "");
  ReadRangeSetting(&m.LowerERW, "LowerERW", "");
  ReadRangeSetting(&m.LeftERW, "LeftERW", "");
  ReadRangeSetting(&m.RightERW, "RightERW", "");

  // The text is released before the test, so a disabled record has a null text rather than one
  // from an earlier set.
  ReleaseString(m.RealEndorser.text);
  if (Enabled("RealEndorser", "")) {
    m.RealEndorser.enable = 1;
    GetItemString(text.data(), "RealEndorser", "", "CurrentStr", "", kValueSize);
    m.RealEndorser.text = new std::string(text.c_str());
    char end[16];
    GetItemString(end, "RealEndorser", "", "CurrentEnd", "", sizeof end);
    m.RealEndorser.atEnd = std::strcmp(end, "1") == 0;
  } else {
    m.RealEndorser.enable = 0;
  }
  // The captions and texts are copies of their own, so nothing read here needs the cache once
  // finish has released it.
  return finish(true);
}
