// The area texts: their normalisation, the frame-memory test of a size, the
// reading and checking of the area edits and the fitting of offset and size
// pairs.

#include "settings/dialog_base.h"

#include "decimal_text.h"
#include "win32/msgbox.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// A value text holds at most this many characters.
constexpr std::size_t kValueField = 12;

double ValueOf(const char* text) { return dsParseDecimal(text); }

// "%2.2f" for inch, "%.0f" otherwise, ties away from zero, cut to the field.
void WriteUnitNumber(char* out, double value, int unit) {
  dsFormatFixedAway(value, unit == kInch ? 2 : 0, out, kValueField);
}

// Copies at most size - 1 bytes and then terminates, so size must be at least 1; with the default,
// 11 characters and the terminator fit. A char array passed as text first becomes a temporary
// string, so the source may even be the destination.
void CopyText(char* out, const std::string& text, std::size_t size = kValueField) {
  std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

// Keeps the two texts of a setting in step: working is the number that later conversions start
// from, to be read in s->unit, and value is the text for display. After this call both are the
// same text.
void SetWorking(AreaSetting* s, const char* text, int unit) {
  CopyText(s->working, text);
  s->unit = unit;
  CopyText(s->value, s->working);
}

// The low bit of an axis tells its direction: odd runs along the length, even along the width. The
// answer is an offset axis even when a size axis is passed in.
int OtherDirection(int axis) { return (axis & 1) ? kXoffset : kYoffset; }

}  // namespace

// The frame memory in pixels for a composition: bytes × 8 for the binary
// kinds, × 1 for grey and indexed colour, ÷ 3 (whole number) for full
// colour, none for anything else. In 64 bits: 4294967295 × 8 does not fit 32.
std::uint64_t FrameCapacity(std::uint32_t frameMemory, int composition) {
  if (composition == 0 || composition == 1) return std::uint64_t{frameMemory} * 8;
  if (composition >= 2 && composition <= 5) return frameMemory;
  if (composition == 6 || composition == 7) return frameMemory / 3;
  // A composition of -1 also ends here. A capacity of 0 would make CheckFrameMemory push the size
  // down to its minimum, so callers without a composition must skip that test.
  return 0;
}

// Rewrites the text in place, even when the answer is true: only a value moved to the minimum or
// maximum counts as a change, not a new number format or rounding. The buffer must have room for
// kValueField bytes, whatever the length of the text read from it.
bool FormatUnitText(const TDialog2& d, char* text, int unit, int axis) {
  double v = d.ConvertUnit(ValueOf(text), unit, unit, axis, kNoClamp);
  bool inside = true;
  const double minimum = d.GetMinExtent(unit, axis), maximum = d.GetMaxExtent(unit, axis);
  if (v < minimum) {
    v = minimum;
    inside = false;
  } else if (v > maximum) {
    v = maximum;
    inside = false;
  }
  WriteUnitNumber(text, v, unit);
  return inside;
}

void TDialog2::PrintUnitValue(char* text, double value, int unit) const {
  if (unit == kInch) {
    // Hundredths truncated toward zero: 8.499 is written 8.49, but 4.24
    // kept as 4.2399997 is 4.24 again.
    const double h = value * 100;
    // Negative values are mirrored before and after, because rounding down alone would move them
    // away from zero: -8.499 gives 849 and then -8.49, not -8.50.
    const double hundredths = h < 0 ? -WholeAtOrBelow(-h) : WholeAtOrBelow(h);
    // The value is now a whole number of hundredths, so the rounding in WriteUnitNumber cannot
    // carry it up again. An infinite or undefined inch value is written as 0.
    value = std::isfinite(hundredths) ? hundredths * 0.01 : 0;
  }
  WriteUnitNumber(text, value, unit);
}

// The input is parsed completely before anything is written, so in and out may be the same buffer.
void TDialog2::ConvertUnitText(char* out, const char* in, int target, int source, int axis) const {
  PrintUnitValue(out, ConvertUnit(ValueOf(in), target, source, axis, kRaiseToMinimum), target);
}

// Only pixel counts depend on the resolution, so texts in other units stay as they are. Going from
// 600 to 300, "1001" gives 500.5 and is written as 500. An old resolution of 0 counts as 1, which
// avoids a division by zero, and a negative or non-finite result becomes 0.
void TDialog2::RescalePixelText(char* text, int unit, int oldResolution, int newResolution) {
  if (newResolution == oldResolution || unit != kPixels) return;
  const double old = oldResolution == 0 ? 1 : oldResolution;
  double v = std::floor(newResolution / old * ValueOf(text));
  if (!(v > 0) || !std::isfinite(v)) v = 0;
  WriteUnitNumber(text, v, kPixels);
}

// Answers true when the text may stay, otherwise lowers it in its own unit and answers false. The
// pair's text is only read. There is no limit when the frame memory is 0, when the frame
// resolution lies above both current resolutions, or when the pair is 0 pixels, which could not be
// divided by.
bool TDialog2::CheckFrameMemory(char* text, int unit, const char* pairText, int pairUnit, int composition,
                                int axis) const {
  const AreaLimits& l = context_.limits;
  if (l.frameMemory == 0) return true;
  if (l.frameResolution > static_cast<std::uint32_t>(l.resolutionX) &&
      l.frameResolution > static_cast<std::uint32_t>(l.resolutionY))
    return true;
  const double v = ConvertUnit(ValueOf(text), kPixels, unit, axis, kRaiseToMinimum);
  const double p = ConvertUnit(ValueOf(pairText), kPixels, pairUnit, OtherDirection(axis), kRaiseToMinimum);
  if (p == 0) return true;
  // The capacity first, then the whole-number share per line of the pair:
  // the same test as the resolution limits' capacity < width × length.
  double c = std::floor(static_cast<double>(FrameCapacity(l.frameMemory, composition)) / p);
  // The limit never falls below the smallest size of the axis, so a size at its minimum passes
  // even if the memory holds less.
  const double minimum = GetMinExtent(kPixels, axis);
  if (c < minimum) c = minimum;
  if (c >= v) return true;
  PrintUnitValue(text, ConvertUnit(c, unit, kPixels, axis, kRaiseToMinimum), unit);
  return false;
}

// Reads an area edit as typed: normalised (and, for a size with a pair,
// lowered to what the frame memory holds), flagged when it had to change,
// stored in the setting. Answers the room left on the axis after it, in the
// setting's unit.
double TDialog2::ReadAreaEdit(DialogItem edit, AreaSetting* setting, int* areaError, unsigned char* rejected,
                              int unit, int axis, const AreaSetting* otherSize, int composition) {
  char text[256];
  CopyText(text, context_.items->GetText(edit.dialog, edit.id), sizeof text);
  // The extents come first, so the frame memory test gets a value that already lies within them.
  bool inside = FormatUnitText(*this, text, unit, axis);
  if (otherSize && !CheckFrameMemory(text, unit, otherSize->working, otherSize->unit, composition, axis))
    inside = false;
  *areaError = inside ? 0 : 1;
  *rejected = inside ? 0 : 1;
  // The setting takes the corrected text while the edit still shows what was typed. CheckSizeEdit
  // later finds areaError at 1 and brings the edit into line.
  SetWorking(setting, text, unit);
  const AreaExtents& e = context_.limits.active;
  const double maximum = (axis & 1) ? e.maximumLength : e.maximumWidth;
  // The extents are in millimetres and are converted to the unit just stored. With a maximum of
  // 200 mm and "50" typed in millimetres, the room is 150.
  return ConvertUnit(maximum, setting->unit, kMillimetre, axis, kRaiseToMinimum) - ValueOf(setting->working);
}

// The partner of the edit typed in moves or shrinks to the room left.
void TDialog2::FitPartner(DialogItem edit, AreaSetting* partner, double room, int unit) {
  char fitted[kValueField];
  // Inches are truncated here, so a room of 3.999 becomes 3.99 and the partner does not grow past
  // it. The partner also takes over the unit of the edit typed in.
  PrintUnitValue(fitted, room, unit);
  SetWorking(partner, fitted, unit);
  context_.items->SetText(edit.dialog, edit.id, partner->value);
}

// The offset typed wins and the size gives way: with a maximum of 200 mm and an offset of 150, a
// width of 80 shrinks to 50. A size that fits is left alone, unit included.
void TDialog2::ReadOffsetEdit(DialogItem offsetEdit, DialogItem sizeEdit, AreaSetting* offset, AreaSetting* size,
                              int* areaError, unsigned char* rejected, int unit, int axis) {
  const double room = ReadAreaEdit(offsetEdit, offset, areaError, rejected, unit, axis, nullptr, -1);
  // ReadAreaEdit has just set offset->unit, so it must run first for both sides of the comparison
  // to be in the same unit.
  if (ConvertUnit(ValueOf(size->working), offset->unit, size->unit, axis, kRaiseToMinimum) > room)
    FitPartner(sizeEdit, size, room, unit);
}

// The mirror case: the size typed wins and the offset moves back. Only the size is tested against
// the frame memory, using otherSize.
void TDialog2::ReadSizeEdit(DialogItem sizeEdit, DialogItem offsetEdit, AreaSetting* size, AreaSetting* offset,
                            int* areaError, unsigned char* rejected, int unit, int axis, const AreaSetting* otherSize,
                            int composition) {
  const double room = ReadAreaEdit(sizeEdit, size, areaError, rejected, unit, axis, otherSize, composition);
  if (ConvertUnit(ValueOf(offset->working), size->unit, offset->unit, axis, kNoClamp) > room)
    FitPartner(offsetEdit, offset, room, unit);
}

// The caller supplies the maximum because the frame memory may have lowered it below the extent of
// the axis.
void TDialog2::ShowAreaRange(int unit, int axis, double maximum) {
  char low[kValueField], high[kValueField];
  WriteUnitNumber(low, GetMinExtent(unit, axis), unit);
  WriteUnitNumber(high, maximum, unit);
  ShowRangeText(low, high);
}

void TDialog2::CheckOffsetEdit(DialogItem edit, AreaSetting* setting, int* areaError, unsigned char* rejected, HWND,
                               int unit, int axis) {
  // Without another size the frame memory test is skipped, so the composition of -1 is not used.
  CheckSizeEdit(edit, setting, areaError, rejected, nullptr, unit, axis, nullptr, -1);
}

// Second half of the reading: ReadAreaEdit leaves areaError at 1 after a correction, and this
// shows the permitted range once, clears the flag and returns the focus to the edit. The results
// of the two tests here are ignored; only the flag decides.
void TDialog2::CheckSizeEdit(DialogItem edit, AreaSetting* setting, int* areaError, unsigned char* rejected, HWND,
                             int unit, int axis, const AreaSetting* otherSize, int composition) {
  DialogItemsPort& items = *context_.items;
  *rejected = 0;
  char text[256];
  CopyText(text, items.GetText(edit.dialog, edit.id), sizeof text);
  FormatUnitText(*this, text, unit, axis);
  if (otherSize) CheckFrameMemory(text, unit, otherSize->working, otherSize->unit, composition, axis);
  if (*areaError == 1) {
    double maximum = GetMaxExtent(unit, axis);
    if (otherSize) {
      // The extent's text, lowered by the frame memory against the other size.
      char bound[kValueField];
      // CheckFrameMemory works on texts, so the maximum goes through one and is taken back only if
      // it came out lower.
      WriteUnitNumber(bound, maximum, unit);
      CheckFrameMemory(bound, unit, otherSize->working, otherSize->unit, composition, axis);
      if (ValueOf(bound) < maximum) maximum = ValueOf(bound);
    }
    ShowAreaRange(unit, axis, maximum);
    *areaError = 0;
    items.SetText(edit.dialog, edit.id, text);
    items.Select(edit.dialog, edit.id, 0, 5);
    SetWorking(setting, text, unit);
    items.Focus(edit.dialog, edit.id);
  } else {
    // With no error pending only the display is normalised, for example "8.5" inch to "8.50"; the
    // setting is not touched.
    items.SetText(edit.dialog, edit.id, text);
  }
}

bool TDialog2::ShowAreaEdit(DialogItem edit, AreaSetting* setting, int unit, int axis) {
  DialogItemsPort& items = *context_.items;
  if (!setting->enable) {
    // The second argument of EnableEdit is inverted: 1 disables, 0 enables.
    EnableEdit(edit, 1);
    items.SetText(edit.dialog, edit.id, "");
    return true;
  }
  EnableEdit(edit, 0);
  // The number comes from the edit, not from the setting. If it lies within the extents, only
  // value changes; otherwise working, unit and the edit take the corrected text as well.
  CopyText(setting->value, items.GetText(edit.dialog, edit.id));
  if (FormatUnitText(*this, setting->value, unit, axis)) return true;
  CopyText(setting->working, setting->value);
  setting->unit = unit;
  items.SetText(edit.dialog, edit.id, setting->value);
  return false;
}

bool TDialog2::FitOffsetPair(AreaSetting* x, AreaSetting* y, AreaSetting* width, AreaSetting* length) {
  bool unchanged = FormatUnitText(*this, x->working, x->unit, kXoffset);
  // The call stands before && so that y is normalised even when x has already changed; the same
  // order is used in FitSizePair.
  unchanged = FormatUnitText(*this, y->working, y->unit, kYoffset) && unchanged;
  const AreaExtents& e = context_.limits.active;
  struct Pair {
    AreaSetting* offset;
    AreaSetting* size;
    double maximum;
    int axis;
  } pairs[] = {{x, width, double(e.maximumWidth), kXoffset}, {y, length, double(e.maximumLength), kYoffset}};
  for (const Pair& p : pairs) {
    const double room =
        ConvertUnit(p.maximum, p.offset->unit, kMillimetre, p.axis, kRaiseToMinimum) - ValueOf(p.offset->working);
    const double w = ConvertUnit(ValueOf(p.size->working), p.offset->unit, p.size->unit, p.axis, kRaiseToMinimum);
    if (w > room) {
      p.size->unit = p.offset->unit;
      // Only working is rewritten for a shrunk size. Its value text, and so its edit, follows when
      // FitSizes runs afterwards.
      PrintUnitValue(p.size->working, room, p.offset->unit);
      unchanged = false;
    }
  }
  return unchanged;
}

bool TDialog2::FitOffsets(AreaSetting* x, AreaSetting* y, AreaSetting* width, AreaSetting* length, int unit) {
  if (!x->enable || !y->enable) return true;
  const bool unchanged = FitOffsetPair(x, y, width, length);
  // The display text is derived from working, which keeps its own unit, so showing another unit
  // does not add rounding to the stored number.
  PrintUnitValue(x->value, ConvertUnit(ValueOf(x->working), unit, x->unit, kXoffset, kClampBoth), unit);
  PrintUnitValue(y->value, ConvertUnit(ValueOf(y->working), unit, y->unit, kYoffset, kClampBoth), unit);
  return unchanged;
}

// Both edits of a pair with their labels: enabled, or disabled and emptied.
bool TDialog2::EnableEditPair(DialogItem first, DialogItem second, bool enabled) {
  for (DialogItem e : {first, second}) {
    EnableEdit(e, enabled ? 0 : 1);
    if (!enabled) context_.items->SetText(e.dialog, e.id, "");
  }
  return enabled;
}

bool TDialog2::ShowOffsetEdits(DialogItem xEdit, DialogItem yEdit, AreaSetting* x, AreaSetting* y, AreaSetting* width,
                               AreaSetting* length, int unit) {
  DialogItemsPort& items = *context_.items;
  if (!EnableEditPair(xEdit, yEdit, x->enable && y->enable)) return true;
  const bool unchanged = FitOffsets(x, y, width, length, unit);
  items.SetText(xEdit.dialog, xEdit.id, x->value);
  items.SetText(yEdit.dialog, yEdit.id, y->value);
  return unchanged;
}

// The width yields first, against the length as it stands, and the length is then tested against
// the width already lowered. For composition 2 with a frame memory of 1000000 and 2000 by 2000
// pixels, the width drops to 500 and the length passes, if the extents allow both.
bool TDialog2::FitSizePair(AreaSetting* width, AreaSetting* length, int composition) {
  bool unchanged = FormatUnitText(*this, width->working, width->unit, kWidth);
  if (composition != -1)
    unchanged = CheckFrameMemory(width->working, width->unit, length->working, length->unit, composition, kXoffset) &&
                unchanged;
  unchanged = FormatUnitText(*this, length->working, length->unit, kLength) && unchanged;
  if (composition != -1)
    unchanged = CheckFrameMemory(length->working, length->unit, width->working, width->unit, composition, kYoffset) &&
                unchanged;
  return unchanged;
}

bool TDialog2::FitSizes(AreaSetting* width, AreaSetting* length, int unit, int composition) {
  if (!width->enable || !length->enable) return true;
  const bool unchanged = FitSizePair(width, length, composition);
  PrintUnitValue(width->value, ConvertUnit(ValueOf(width->working), unit, width->unit, kWidth, kClampBoth), unit);
  PrintUnitValue(length->value, ConvertUnit(ValueOf(length->working), unit, length->unit, kLength, kClampBoth), unit);
  return unchanged;
}

bool TDialog2::ShowSizeEdits(DialogItem widthEdit, DialogItem lengthEdit, AreaSetting* width, AreaSetting* length,
                             int unit, int composition) {
  DialogItemsPort& items = *context_.items;
  if (!EnableEditPair(widthEdit, lengthEdit, width->enable && length->enable)) return true;
  const bool unchanged = FitSizes(width, length, unit, composition);
  // The converted texts are held to the extents of the display unit once more. This changes
  // neither working nor the answer.
  FormatUnitText(*this, width->value, unit, kWidth);
  FormatUnitText(*this, length->value, unit, kLength);
  items.SetText(widthEdit.dialog, widthEdit.id, width->value);
  items.SetText(lengthEdit.dialog, lengthEdit.id, length->value);
  return unchanged;
}

// Switches the display unit but keeps working in its old unit while the result fits, so switching
// back loses nothing: 1000 pixels at 600 per inch show as 1.66 inch, which alone would convert
// back to 996. Only a corrected value replaces working and unit.
void TDialog2::ConvertAreaUnit(AreaSetting* setting, int unit, int axis) {
  if (!setting->enable) return;
  PrintUnitValue(setting->value, ConvertUnit(ValueOf(setting->working), unit, setting->unit, axis, kRaiseToMinimum),
                 unit);
  if (!FormatUnitText(*this, setting->value, unit, axis)) {
    CopyText(setting->working, setting->value);
    setting->unit = unit;
  }
}
