// The preview's block derived from the settings model, and the placement of
// a chosen document size as the image area.

#include "settings/dialog_base.h"

#include "decimal_text.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Fills the preview block from the settings model, and writes a chosen document size into the four
// image areas of that model. SetPreviewParams works in one direction, turning list values, area
// texts and flags into inches, numbers and owned texts, in the order orientation, image, sections,
// endorsers. PlaceDocumentArea works on the model itself and takes the device's whole area for
// sizes 90 and 91. PlaceDocumentAreaKeep instead reads the frame of the preview block for those
// two sizes, so it depends on what the last SetPreviewParams left there.
constexpr DWORD kCurveText = 4096;    // curve and pattern texts: 4,095 characters
constexpr DWORD kPaletteText = 256;   // palette texts: 255 characters
constexpr std::size_t kValueField = 12;

// The value text of the current item; "" for a list without one.
const char* CurrentText(const ListSetting& list) {
  const ListItem* item = CurrentItem(list);
  return item ? item->value : "";
}

// An index at or past the record count gives "", but a negative one is not caught; the caller
// passes a loop index that starts at 0.
const char* ValueTextOf(const ListSetting& list, int i) { return i < NumberedRecords(list) ? list.items[i].value : ""; }

unsigned char Flag(int v) { return v ? 1 : 0; }
// A flag left at 1 under a disabled control counts as off, so both fields have to be tested.
bool On(const FlagSetting& f) { return f.enable && f.current; }

// A double as a float: the range ends where a float ends.
float ToFloat(double v) {
  // This test must come first: a NaN fails both range comparisons below and would reach the cast.
  // Infinities also end as 0, not as the largest float.
  if (!std::isfinite(v)) return 0;
  // Converting a double beyond the float range is undefined in C++, so the value is held at the
  // end of the range before the cast.
  if (v > FLT_MAX) return FLT_MAX;
  if (v < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(v);
}

// Values outside a byte stop at its ends instead of wrapping: -5 gives 0 and 300 gives 255, where
// a bare cast would give 251 and 44.
unsigned char ColourByte(int v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); }

// key + "%02d" of n.
void NumberedKey(char* out, std::size_t size, const char* key, int n) { std::snprintf(out, size, "%s%02d", key, n); }

}  // namespace

// Frees the owned texts and leaves their pointers null; numbers, flags and record states stay as
// they were. Code that reads a text after this has to test the pointer first.
void ReleasePreviewTexts(PreviewParams& p) {
  p.patternText.reset();
  p.gammaText.reset();
  for (PreviewSection& s : p.sections) s.patternText.reset();
  for (PreviewEndorser& e : p.endorsers) {
    e.text.reset();
    e.fontFace.reset();
  }
}

// Several directions share a turn: 1 and 5 give a quarter turn, 2 and 6 three quarters, 0 and 7
// none. Direction 4 and any unknown number give 0, which SetPreviewParams takes as "leave the
// orientation alone".
int OrientationOfDirection(int direction) {
  switch (direction) {
    case 0: return kTurn0;
    case 1: return kTurn90;
    case 2: return kTurn270;
    case 3: return kTurn180;
    case 5: return kTurn90;
    case 6: return kTurn270;
    case 7: return kTurn0;
    default: return 0;
  }
}

// A value of at most one character is the direction itself, so "7" gives 7. A longer one holds a
// digit for each feeder position: "0123" gives 1 for feeder 0, 2 for feeders 1 and 2, and 3 for
// feeder 3. Any other feeder gives 0.
int DirectionOfValue(const char* value, int feeder) {
  if (!value) return 0;
  const std::size_t length = std::strlen(value);
  if (length <= 1) return dsParseInt(value);
  std::size_t at;
  if (feeder == 0)
    at = 1;
  else if (feeder == 1 || feeder == 2)
    at = 2;
  else if (feeder == 3)
    at = 3;
  else
    return 0;
  if (at >= length) return 0;  // the text ends before the digit's place
  const char c = value[at];
  // Digits above 3 count as 0, so the directions 5 to 7 can come from a one-character value but
  // not from a longer one.
  return c >= '0' && c <= '3' ? c - '0' : 0;
}

// The code asks for texts that would otherwise be skipped, such as the gamma curve while its
// control is disabled. Parts whose tab is missing are not cleared: the image fields keep their
// earlier values, while sections and endorsers are marked absent through their state.
void TDialog2::SetPreviewParams(int code) {
  SettingsModel& m = context_.model;
  PreviewParams& p = context_.preview;
  char key[64];
  // One buffer serves all the profile reads below. Each reader has to copy its text out before the
  // next read, and no size passed with it may exceed kCurveText.
  std::string text(kCurveText, '\0');
  // Reads section+suffix / key into a new text (empty when missing).
  auto readText = [&](const char* section, const char* suffix, const char* name, DWORD size) {
    GetItemString(text.data(), section, suffix, name, "", size);
    return std::make_unique<std::string>(text.c_str());
  };
  // An area's working text in inches, and whether it may be edited.
  auto area = [&](float& inches, unsigned char& available, const AreaSetting& a, int axis) {
    // The text is read in the area's own unit, and the axis goes along because a pixel length
    // converts by the resolution of its direction.
    inches = ToFloat(ConvertUnit(dsParseDecimal(a.working), kInch, a.unit, axis, kRaiseToMinimum));
    available = Flag(a.enable);
  };

  // 1. Orientation.
  const int turn = OrientationOfDirection(DirectionOfValue(CurrentText(m.Direction), FeederValue(m)));
  // A turn of 0 means the direction was not recognised, and the previous orientation then stays in
  // force.
  if (turn) p.orientation = turn;

  // 2. The image part.
  if (m.ImageTAB) {
    area(p.frameX, p.frameXAvailable, m.XoffsetIMG, kXoffset);
    area(p.frameY, p.frameYAvailable, m.YoffsetIMG, kYoffset);
    area(p.frameWidth, p.frameWidthAvailable, m.WidthIMG, kWidth);
    area(p.frameLength, p.frameLengthAvailable, m.LengthIMG, kLength);

    p.brightness = m.BrightnessIMG.current;
    p.contrast = m.ContrastIMG.current;
    p.threshold = m.ThresholdIMG.current;
    p.brightnessEnabled = Flag(m.BrightnessIMG.enable);
    p.contrastEnabled = Flag(m.ContrastIMG.enable);
    p.thresholdEnabled = Flag(m.ThresholdIMG.enable);
    p.composition = CompositionValue(m);
    p.compositionEnabled = Flag(m.ImageCompositionIMG.enable);

    // The old curve is dropped before the test, so a gamma that is disabled and not asked for
    // leaves a null pointer rather than the last curve. A curve that was looked up but is missing
    // gives an empty string instead.
    p.gammaText.reset();
    p.gammaEnabled = Flag(m.GammaIMG.enable);
    if (p.gammaEnabled || code == kPreviewGamma || code == kPreviewAllTexts) {
      p.gammaNumber = CurrentValue(m.GammaIMG);
      // Numbers are padded to two digits to match the key names: curve 3 is read from
      // "CurveData03", curve 12 from "CurveData12".
      NumberedKey(key, sizeof key, "CurveData", p.gammaNumber);
      p.gammaText = readText("GammaIMG", "", key, kCurveText);
    }

    p.autoBinarizationOn = Flag(m.AutoBinarizationIMG.current);
    p.autoBinarizationEnabled = Flag(m.AutoBinarizationIMG.enable);
    p.inverseOn = Flag(m.InverseIMG.current);
    p.inverseEnabled = Flag(m.InverseIMG.enable);

    p.ditherEnabled = Flag(m.DitherPattern.enable);
    if (p.ditherEnabled || code == kPreviewQuality || code == kPreviewAllTexts) {
      p.patternNumber = CurrentValue(m.DitherPattern);
      NumberedKey(key, sizeof key, "PatternData", p.patternNumber);
      p.patternText = readText("DitherPattern", "", key, kCurveText);
    }

    p.binaryFilterEnabled = Flag(m.binaryFilter);
    // The block holds one filter kind, so the order of these tests is a ranking in which the last
    // match wins. With smoothing and bolding both on, the preview gets bolding.
    p.filterKind = kFilterNone;
    if (On(m.Smoothing)) p.filterKind = kFilterSmoothing;
    if (On(m.EdgeExtraction)) p.filterKind = kFilterEdgeExtraction;
    if (On(m.Bolding)) p.filterKind = kFilterBolding;
  }

  // 3. Sections.
  for (PreviewSection& s : p.sections) s.state = kRecordAbsent;
  // All records were marked absent just above, so a disabled number list or a missing tab leaves
  // no section from an earlier call in the preview.
  if (m.SectionNumberSEC.enable && m.SectionTAB) {
    p.currentSection = m.SectionNumberSEC.current;
    // The count bounds the index into both the model's records and the preview's, so the loop must
    // not run on any other number.
    const int n = NumberedRecords(m.SectionNumberSEC);
    for (int i = 0; i < n; ++i) {
      const SectionSettings& r = m.sections[i];
      PreviewSection& s = p.sections[i];
      // A section that exists but is switched off still gets all its values below; its state is
      // what tells it from an absent one.
      s.state = r.SectionEnableSEC.current ? kRecordOn : kRecordOff;
      // Widths and lengths by their direction only, as the offsets.
      area(s.x, s.xAvailable, r.XoffsetSEC, kXoffset);
      area(s.y, s.yAvailable, r.YoffsetSEC, kYoffset);
      area(s.width, s.widthAvailable, r.WidthSEC, kXoffset);
      area(s.length, s.lengthAvailable, r.LengthSEC, kYoffset);
      s.threshold = r.ThresholdSEC.current;
      s.thresholdEnabled = Flag(r.ThresholdSEC.enable);
      s.composition = CurrentValue(r.ImageCompositionSEC);
      s.compositionEnabled = Flag(r.ImageCompositionSEC.enable);
      s.ditherEnabled = Flag(r.DitherSEC.enable);
      s.patternNumber = CurrentValue(r.DitherSEC);
      // A section's pattern is read whenever its control is enabled, whatever the code. All
      // sections share the profile section "DitherPattern", the same one the image part uses.
      if (s.ditherEnabled) {
        NumberedKey(key, sizeof key, "PatternData", s.patternNumber);
        s.patternText = readText("DitherPattern", "", key, kCurveText);
      }
      s.inverseOn = Flag(r.InverseSEC.current);
      s.inverseEnabled = Flag(r.InverseSEC.enable);
      s.filterKind = kFilterNone;
      if (On(r.SmoothingSEC)) s.filterKind = kFilterSmoothing;
      if (On(r.EdgeExtractionSEC)) s.filterKind = kFilterEdgeExtraction;
      if (On(r.BoldingSEC)) s.filterKind = kFilterBolding;
      // The last test wins here as well, so speckle removal outranks the three kinds before it.
      if (On(r.RemoveSpeckleSEC)) s.filterKind = kFilterRemoveSpeckle;
      s.binaryFilterEnabled = 1;
    }
  }

  // 4. Endorsers.
  for (PreviewEndorser& e : p.endorsers) e.state = kRecordAbsent;
  if (m.EndorserNumberEND.enable && m.EndorserTAB) {
    p.currentEndorser = m.EndorserNumberEND.current;
    const int n = NumberedRecords(m.EndorserNumberEND);
    for (int i = 0; i < n; ++i) {
      const EndorserSettings& r = m.endorsers[i];
      PreviewEndorser& e = p.endorsers[i];
      e.state = r.EndorserEnableEND.current ? kRecordOn : kRecordOff;
      area(e.x, e.xAvailable, r.XoffsetEND, kXoffset);
      area(e.y, e.yAvailable, r.YoffsetEND, kYoffset);

      e.textEnabled = Flag(r.SettingStatusEND.enable);
      // Dropping the text first makes a null pointer mean "text disabled", while an enabled
      // imprint with nothing to show gets an empty string.
      e.text.reset();
      if (e.textEnabled) {
        std::string shown;
        // The current status picks the source of the text: the caption of the chosen date format,
        // the user's own string, or the start value of a counter. Counting up and counting down
        // share one kind and differ only in the number shown. Any other status leaves the kind as
        // it was and the text empty.
        switch (r.SettingStatusEND.current) {
          case 0: {
            e.kind = kImprintDate;
            const ListItem* date = CurrentItem(r.SettingDateEND);
            if (date && date->caption) shown = *date->caption;
            break;
          }
          case 1:
            e.kind = kImprintString;
            if (r.imprint) shown = *r.imprint;
            break;
          case 2:
            e.kind = kImprintCounter;
            shown = std::to_string(r.countUpOffset);
            break;
          case 3:
            e.kind = kImprintCounter;
            shown = std::to_string(r.countDownOffset);
            break;
          default:
            break;
        }
        e.text = std::make_unique<std::string>(std::move(shown));
      }

      e.fontEnabled = Flag(r.FontEND.enable);
      e.fontFace.reset();
      if (e.fontEnabled) {
        // The face and the size are fixed arrays that may be full to the last byte, so the length
        // is bounded by the array instead of relying on a terminator.
        e.fontFace = std::make_unique<std::string>(r.fontFace, strnlen(r.fontFace, sizeof r.fontFace));
        const std::string size(r.fontSize, strnlen(r.fontSize, sizeof r.fontSize));
        e.fontSize = dsParseInt(size.c_str());
        // The palette is read for these two codes alone; on other calls the colour of the last
        // read stays.
        if (code == kPreviewColour || code == kPreviewAllTexts) {
          NumberedKey(key, sizeof key, "ItemPalette", CurrentValue(r.FontEND));
          // The section name is "FontEND" followed by this endorser's value text in the number
          // list, so each endorser has a palette of its own.
          GetItemString(text.data(), "FontEND", ValueTextOf(m.EndorserNumberEND, i), key, "", kPaletteText);
          char field[kPaletteText];
          // The palette text holds red, green and blue in this order: "255,128,0" gives 255, 128
          // and 0. Empty fields are not counted, so in "255,,0" the field with index 1 is "0".
          GetListField(text.c_str(), field, sizeof field, 0);
          e.red = ColourByte(dsParseInt(field));
          GetListField(text.c_str(), field, sizeof field, 1);
          e.green = ColourByte(dsParseInt(field));
          GetListField(text.c_str(), field, sizeof field, 2);
          e.blue = ColourByte(dsParseInt(field));
        }
      }
    }
  }
}

namespace {

// The four image-area settings written from a document size: the value text
// in the image page's unit, the working text and unit the item's own. An
// offset below 0 (a size wider than the device, aligned at the far edge)
// becomes 0.
void WriteImageArea(const TDialog2& d, SettingsModel& m, double x, const ListItem& item, int itemUnit) {
  // The loop below uses the axis code as the index into both arrays, so their order has to follow
  // the codes from kXoffset to kLength.
  AreaSetting* settings[4] = {&m.XoffsetIMG, &m.YoffsetIMG, &m.WidthIMG, &m.LengthIMG};
  const double values[4] = {x < 0 ? 0 : x, item.data[1], item.data[2], item.data[3]};
  const int shown = m.UnitIMG.current;
  for (int axis = kXoffset; axis <= kLength; ++axis) {
    AreaSetting& a = *settings[axis];
    const double v = values[axis];
    // Inches are written with two decimals, the other units as whole numbers, so 8.5 inches become
    // "8.50".
    dsFormatFixedAway(d.ConvertUnit(v, shown, itemUnit, axis, kRaiseToMinimum), shown == kInch ? 2 : 0, a.value,
                      kValueField);
    d.PrintUnitValue(a.working, v, itemUnit);
    a.unit = itemUnit;
  }
}

// The unit of a document size; one the areas do not know counts as
// millimetres, as the conversion takes it.
int ItemUnit(const ListItem& item) {
  return item.number == kInch || item.number == kPixels ? item.number : kMillimetre;
}

// The alignment base of the current feeder.
int FeederBase(const ListSetting& adf) {
  const ListItem* item = CurrentItem(adf);
  return item ? item->number : 0;
}

}  // namespace

// Sizes 90 and 91 stand for the device's whole area and have their list item rewritten in place,
// even when there is no image page. The areas are then written from that item, with x moved to
// suit the feeder's alignment.
void TDialog2::PlaceDocumentArea() {
  SettingsModel& m = context_.model;
  ListItem* item = CurrentItem(m.DocumentSize);
  if (!item) return;
  const int s = CurrentValue(m.DocumentSize);
  const AreaExtents& extents = context_.limits.active;
  if (s == 90 || s == 91) {
    item->number = kMillimetre;
    item->data[0] = 0;
    item->data[1] = 0;
    item->data[2] = static_cast<float>(extents.maximumWidth);
    item->data[3] = static_cast<float>(extents.maximumLength);
  }
  if (!m.ImageTAB) return;
  const int unit = ItemUnit(*item);
  double x = item->data[0];
  if (s > 0 && s < 100) {
    // The device's width is held in millimetres and is brought to the item's unit first, so that
    // the subtraction below works in one unit.
    const double w = ConvertUnit(extents.maximumWidth, unit, kMillimetre, kXoffset, kRaiseToMinimum);
    const int base = FeederBase(m.Adf);
    // Base 1 or 11 measures from the far edge and base 2 centres the page. On a device 216 wide, a
    // page 100 wide with offset 0 gets x = 216 - 100 = 116 in the first case and (216 - 100) * 0.5
    // = 58 in the second. A page 300 wide would give -84, which WriteImageArea turns into 0.
    if (base == 1 || base == 11)
      x = w - (static_cast<double>(item->data[0]) + item->data[2]);
    else if (base == 2)
      x = (w - item->data[2]) * 0.5 + item->data[0];
  }
  WriteImageArea(*this, m, x, *item, unit);
}

void TDialog2::PlaceDocumentAreaKeep() {
  SettingsModel& m = context_.model;
  ListItem* item = CurrentItem(m.DocumentSize);
  if (!item) return;
  const int s = CurrentValue(m.DocumentSize);
  const PreviewParams& p = context_.preview;
  // Here the item takes over the frame the preview shows, which SetPreviewParams stored in inches,
  // so the unit has to be set along with the four numbers.
  if (s == 90 || s == 91) {
    item->number = kInch;
    item->data[0] = p.frameX;
    item->data[1] = p.frameY;
    item->data[2] = p.frameWidth;
    item->data[3] = p.frameLength;
  }
  // Sizes 90 and 91 have just been filled from the current frame and size 0 places nothing, so for
  // all three the image areas stay untouched.
  if (!m.ImageTAB || s == 0 || s == 90 || s == 91) return;
  const int unit = ItemUnit(*item);
  double x = item->data[0];
  // Only the centred base moves the page here; for any other base the item's own x is used as it
  // is.
  if (FeederBase(m.Adf) == 2) {
    const double w = ConvertUnit(context_.limits.active.maximumWidth, unit, kMillimetre, kXoffset, kRaiseToMinimum);
    x = (w - item->data[2]) * 0.5 + item->data[0];
  }
  WriteImageArea(*this, m, x, *item, unit);
}
