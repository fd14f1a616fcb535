// The binders that show list, flag, slider and resolution settings in their
// controls, the readers that take the user's changes back, the checks when a
// numeric edit loses the focus, and the range message.

#include "settings/dialog_base.h"

#include "decimal_text.h"
#include "win32/msgbox.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The text of a number helper holds at least this many bytes.
constexpr std::size_t kNumberText = 256;

void PutText(char* out, const std::string& text) {
  const std::size_t n = text.size() < kNumberText - 1 ? text.size() : kNumberText - 1;
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

std::string Decimal(int value) { return std::to_string(value); }

// The active limits of a resolution for a feeder value: contact for 0, else
// single or double feeder by the double-side setting.
const ResolutionLimit& ActiveTriple(const SettingsModel& m, const ResolutionSetting& r, int feeder) {
  if (feeder == 0) return r.active[kContact];
  return r.active[CurrentValue(m.DoubleSide) == 0 ? kSingleFeeder : kDoubleFeeder];
}

bool Linked(const SettingsModel& m) { return m.LinkIMG.current == 1; }

// An edit (with its label) and its scroll bar: both enabled, or both
// disabled with the edit emptied. Answers enabled.
bool EnableSlider(TDialog2& d, DialogItemsPort& items, DialogItem e, DialogItem b, bool enabled) {
  // EnableEdit takes a state where 0 enables and 1 disables, the reverse of the flag passed to
  // items.Enable below.
  d.EnableEdit(e, enabled ? 0 : 1);
  if (!enabled) items.SetText(e.dialog, e.id, "");
  items.Enable(b.dialog, b.id, enabled);
  return enabled;
}

// Line step, page step of ten lines, range and position.
void SetBar(DialogItemsPort& items, DialogItem b, int line, int minimum, int maximum, int position) {
  items.ScrollSteps(b.dialog, b.id, line, 10 * line);
  // The range has to be in place before the position, since a bar holds its position within the
  // range it has at that moment: 300 set on a bar still at 0 to 100 would end up as 100.
  items.ScrollRange(b.dialog, b.id, minimum, maximum);
  items.ScrollSetPosition(b.dialog, b.id, position);
}

}  // namespace

bool TDialog2::ClampNumberText(char* text, int mode, int maximum, int minimum) {
  bool inside = true;
  auto clamp = [&](auto value) {
    if (value < minimum) {
      inside = false;
      return decltype(value)(minimum);
    }
    if (value > maximum) {
      inside = false;
      return decltype(value)(maximum);
    }
    return value;
  };
  if (mode == 0) {
    // The bounds count hundredths, so the number is scaled up before the test and down again for
    // the text. With a maximum of 1000, "12.5" becomes 1250, is clamped to 1000 and is written
    // back as "10.00".
    const double value = clamp(dsParseDecimal(text) * 100);
    char out[64];
    dsFormatFixedAway(value * 0.01, 2, out, sizeof out);
    PutText(text, out);
  } else {
    PutText(text, Decimal(clamp(dsParseInt(text))));
  }
  return inside;
}

void TDialog2::ShowRangeMessage(int minimum, int maximum) {
  ShowRangeText(Decimal(minimum).c_str(), Decimal(maximum).c_str());
}

void TDialog2::ShowRangeText(const char* low, const char* high) {
  const std::string message = std::string(low) + "-" + high + context_.rangeSuffix;
  context_.messageBox->Show(context_.mainDialog, message.c_str(), context_.programTitle.c_str(),
                            MB_OK | MB_ICONEXCLAMATION, 0);
}

// ---- Binders

void TDialog2::BindComboList(TComboBox* combo, ListSetting* list, std::uint32_t ruleBit, int section) {
  BindComboByMessage(combo->ItemDialog(), combo->ItemId(), list, ruleBit, section);
}

void TDialog2::BindComboByMessage(HWND dialog, int id, ListSetting* list, std::uint32_t ruleBit, int section) {
  DialogItemsPort& items = *context_.items;
  // The count is read once and entry 0 deleted that many times, as the entries behind it move up.
  // This runs before the rule check, so a disallowed combo box is left empty as well.
  for (int n = items.ComboCount(dialog, id); n > 0; --n) items.ComboDelete(dialog, id, 0);
  if (!IsItemAllowed(ruleBit, section) || !list->enable) {
    items.SetText(dialog, id, "");
    EnableComboById(dialog, id, 1);
    return;
  }
  EnableComboById(dialog, id, 0);
  for (int i = 0; list->items && i < list->count; ++i) {
    // An item without a caption still adds an empty entry. Leaving it out would shift the entries
    // behind it, and the selection by list->current would then hit the wrong one.
    const std::string* caption = list->items[i].caption;
    items.ComboAdd(dialog, id, caption ? *caption : std::string());
  }
  items.ComboSelect(dialog, id, list->current);
}

void TDialog2::BindCheckBox(TCheckBox* box, FlagSetting* flag, std::uint32_t ruleBit, int section) {
  DialogItemsPort& items = *context_.items;
  const DialogItem c = box->Item();
  // The box is unchecked first, so a disabled one shows no mark while flag->current keeps its
  // value.
  items.SetCheck(c.dialog, c.id, 0);
  if (!IsItemAllowed(ruleBit, section) || !flag->enable) {
    items.Enable(c.dialog, c.id, false);
    return;
  }
  items.Enable(c.dialog, c.id, true);
  if (flag->current == 1) items.SetCheck(c.dialog, c.id, 1);
}

void TDialog2::BindScrollEdit(TEdit* edit, TScrollBar* bar, LogRangeSetting* range, std::uint32_t ruleBit,
                              int section) {
  DialogItemsPort& items = *context_.items;
  const DialogItem e = edit->Item(), b = bar->Item();
  if (!EnableSlider(*this, items, e, b, IsItemAllowed(ruleBit, section) && range->enable)) return;
  SetBar(items, b, range->step, range->minimum, range->maximum, range->current);
  items.SetText(e.dialog, e.id, Decimal(range->current));
}

void TDialog2::BindResolutionCtrls(TEdit* edit, TScrollBar* bar, ResolutionSetting* resolution, int feeder) {
  DialogItemsPort& items = *context_.items;
  const DialogItem e = edit->Item(), b = bar->Item();
  if (!EnableSlider(*this, items, e, b, resolution->enable != 0)) return;
  const SettingsModel& m = context_.model;
  const ResolutionLimit& t = ActiveTriple(m, *resolution, feeder);
  SetBar(items, b, Linked(m) ? context_.limits.linkStep : t.step, t.minimum, t.maximum, resolution->current);
  // SnapRangeValue may move the current value, so the bar is positioned a second time. Its
  // position is then read back into the setting, which leaves the setting, the bar and the edit
  // with the same number.
  SnapRangeValue(*this, resolution);
  items.ScrollSetPosition(b.dialog, b.id, resolution->current);
  resolution->current = items.ScrollPosition(b.dialog, b.id);
  items.SetText(e.dialog, e.id, Decimal(resolution->current));
}

void TDialog2::EnableBySection(TWindow* control, const char* section, bool wanted) {
  char value[16] = {};
  ReadProfileString(section, "Enable", "", value, sizeof value, ProfilePath());
  // Only the exact text "1" counts: a missing key reads as "" and a value such as "01" also
  // disables the control, whatever wanted says.
  const bool on = std::strcmp(value, "1") == 0 && wanted;
  context_.items->Enable(control->ItemDialog(), control->ItemId(), on);
}

// ---- Readers

void TDialog2::ReadComboIndex(TComboBox* combo, ListSetting* list) {
  ReadComboIndexById(combo->ItemDialog(), combo->ItemId(), list);
}

void TDialog2::ReadComboIndexById(HWND dialog, int id, ListSetting* list) {
  // A disabled setting is skipped because its binder left the combo box empty, and the text there
  // says nothing about the stored choice.
  if (!list->enable) return;
  std::string text = context_.items->GetText(dialog, id);
  if (text.size() > 255) text.resize(255);
  for (int i = 0; list->items && i < list->count; ++i) {
    const std::string* caption = list->items[i].caption;
    // The choice is found by its text, not by the selected index, so of two equal captions the
    // first wins. Without a match the stored choice stays as it was.
    if ((caption ? *caption : std::string()) == text) {
      list->current = i;
      return;
    }
  }
}

void TDialog2::ReadCheckBox(TCheckBox* box, FlagSetting* flag) {
  if (!flag->enable) return;
  const int state = context_.items->GetCheck(box->ItemDialog(), box->ItemId());
  // A third check state, such as indeterminate, leaves the flag unchanged.
  if (state == 0 || state == 1) flag->current = state;
}

void TDialog2::ReadScrollEdit(TEdit* edit, TScrollBar* bar, LogRangeSetting* range, int* error,
                              unsigned char* rejected) {
  if (!range->enable) return;
  DialogItemsPort& items = *context_.items;
  char text[kNumberText];
  PutText(text, items.GetText(edit->ItemDialog(), edit->ItemId()));
  // Only the local copy is clamped; the edit keeps what the user typed, and ValidateStepEdit
  // corrects it later. With a range of 0 to 255, an entry of 300 stores 255, moves the bar there
  // and sets the error flag that ValidateStepEdit turns into a message.
  const bool inside = ClampNumberText(text, 1, range->maximum, range->minimum);
  range->current = dsParseInt(text);
  *error = inside ? 0 : 1;
  *rejected = inside ? 0 : 1;
  items.ScrollSetPosition(bar->ItemDialog(), bar->ItemId(), range->current);
}

void TDialog2::ReadResolutionEdit(TEdit* edit, TScrollBar* bar, ResolutionSetting* resolution, int* error,
                                  unsigned char* rejected, int axis) {
  if (!resolution->enable) return;
  DialogItemsPort& items = *context_.items;
  // The number goes into the setting before the check, because LimitResolution is given the axis
  // but no value. The setting passed must therefore be the one that belongs to that axis.
  resolution->current = dsParseInt(items.GetText(edit->ItemDialog(), edit->ItemId()).c_str());
  const bool fits = LimitResolution(axis, false);
  *error = fits ? 0 : 1;
  *rejected = fits ? 0 : 1;
  items.ScrollSetPosition(bar->ItemDialog(), bar->ItemId(), resolution->current);
}

// ---- Checks on focus loss

// A wrong entry: the error flag cleared and the corrected value written and
// selected before the box opens, so that a focus loss while the box is open
// finds a settled entry and shows nothing; then the caret goes back.
void TDialog2::ShowCorrection(DialogItem edit, int* error, int value, int minimum, int maximum) {
  DialogItemsPort& items = *context_.items;
  *error = 0;
  items.SetText(edit.dialog, edit.id, Decimal(value));
  // Five characters cover a value up to 99999, so the next key typed replaces the whole number.
  items.Select(edit.dialog, edit.id, 0, 5);
  ShowRangeMessage(minimum, maximum);
  items.Focus(edit.dialog, edit.id);
}

void TDialog2::ValidateStepEdit(TEdit* edit, LogRangeSetting* range, int* error, unsigned char* rejected) {
  DialogItemsPort& items = *context_.items;
  const DialogItem e = edit->Item();
  *rejected = 0;
  // The entry is snapped in either case, but a message follows only if the error flag is still 1
  // from ReadScrollEdit. Any other change made by the snap is written back silently.
  range->current = SnapToStep(range->maximum, range->minimum, range->step, dsParseInt(items.GetText(e.dialog, e.id).c_str()));
  if (*error == 1) {
    ShowCorrection(e, error, range->current, range->minimum,
                   SnapToStep(range->maximum, range->minimum, range->step, range->maximum));
  } else {
    items.SetText(e.dialog, e.id, Decimal(range->current));
  }
}

void TDialog2::ValidateResolutionEdit(TEdit* edit, ResolutionSetting* resolution, int* error,
                                      unsigned char* rejected, int axis) {
  DialogItemsPort& items = *context_.items;
  const DialogItem e = edit->Item();
  *rejected = 0;
  resolution->current = dsParseInt(items.GetText(e.dialog, e.id).c_str());
  // The limits are checked afresh, so a value that no longer fits is reported even if no error was
  // noted while typing. The call has to precede ShowCorrection, which is handed whatever current
  // holds by then.
  const bool fits = LimitResolution(axis, false);
  if (*error == 1 || !fits) {
    ShowCorrection(e, error, resolution->current, GetMinResolution(*this, axis), GetMaxResolution(*this, axis));
  } else {
    items.SetText(e.dialog, e.id, Decimal(resolution->current));
  }
}
