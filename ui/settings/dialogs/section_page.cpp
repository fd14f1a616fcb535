// The section page: its controls and bindings, the section choice, the unit,
// composition and dither, the area edits, the threshold edit with its bar,
// the six switches, all clear, the preview's frames, colours, picture, hints
// and access keys.

#include "section_page.h"

#include "controls.h"
#include "main_dialog.h"
#include "program.h"
#include "templates.h"

#include "settings/item_rules.h"
#include "settings/window_messages.h"

#include <win32/messages.h>
#include <win32/msgbox.h>

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// Edits one numbered section of the shared settings model at a time. BindAll fills the controls
// from the section that SectionNumberSEC.current selects, and EvCommand and EvHScroll route user
// input to the handler that stores the new value and tells the main dialog. AreaChanged goes the
// other way and takes a section choice, switch and frame from the preview. The handlers share
// areaError (slots 0 to 3 for the area edits, 4 for the threshold), inputRejected and ownWrites_,
// which keeps the page from reading its own writes as typing. Handlers that touch a section check
// HasSections first.
constexpr int kSection = 1342, kUnit = 1343, kComposition = 1344, kDither = 1345;
constexpr int kAreaEdits[4] = {1352, 1353, 1354, 1355};
constexpr int kThreshold = 1356, kThresholdBar = 1357;
constexpr int kEnable = 1336, kInverse = 1337, kFilters[4] = {1338, 1339, 1340, 1341};
constexpr int kAllClear = 1351, kPicture = 1335;
constexpr int kPictureBitmap = 143;
// Runs parallel to kFilters: BindAll passes the bit at k along with the check box at 2 + k, so the
// two arrays must keep the same order.
constexpr std::uint32_t kFilterBits[4] = {itembit::EdgeExtractionSEC, itembit::BoldingSEC, itembit::SmoothingSEC,
                                          itembit::RemoveSpeckleSEC};
// Offsets first, then sizes, each horizontal before vertical. EvAreaEdit relies on this order for
// its index tests and for finding an edit's partner, and it matches area_ and areaError.
const char* const kAreaKeys[4] = {"XoffsetSEC", "YoffsetSEC", "WidthSEC", "LengthSEC"};
// Follows the control ids 1336 to 1341, because EvSwitch indexes it with id - kEnable.
// ResetSection starts at entry 1 to leave out the enable switch, which it sets itself.
const char* const kSwitchKeys[6] = {"SectionEnableSEC", "InverseSEC", "EdgeExtractionSEC",
                                    "BoldingSEC", "SmoothingSEC", "RemoveSpeckleSEC"};
// The positions of string 5102 in the order they are tried: the inversion's
// letter before the dither's.
constexpr int kLetterOrder[12] = {0, 1, 2, 3, 4, 5, 7, 6, 8, 9, 10, 11};
// The letters of the check boxes 1336-1341 among the page's letters.
constexpr int kBoxLetters[6] = {1, 7, 8, 9, 10, 11};

constexpr PageHint kHints[] = {{1342, 7102}, {1343, 7106}, {1336, 7094}, {1356, 7105}, {1357, 7105}, {1351, 7097},
                               {1344, 7096}, {1352, 7108}, {1345, 7099}, {1353, 7109}, {1337, 7103}, {1354, 7107},
                               {1338, 7100}, {1355, 7101}, {1339, 7095}, {1340, 7104}, {1341, 7098}};

// Holds only while the six check box ids stay consecutive, from kEnable 1336 to the last filter
// 1341.
bool IsBox(int id) { return id >= kEnable && id <= kFilters[3]; }

// The index of the list's entry whose value text is value; -1 for none.
int EntryOfValue(const ListSetting& list, const char* value) {
  // An empty text counts as no value, so a missing "Default" gives -1 here even if some entry had
  // an empty value text.
  if (!list.items || !value[0]) return -1;
  for (int i = 0; i < list.count; ++i)
    if (std::strcmp(list.items[i].value, value) == 0) return i;
  return -1;
}

}  // namespace

// ---- Construction

TSpecArea::TSpecArea(SettingsContext& context, QWidget* parent, int templateId, const char* profilePath,
                     HMODULE module)
    : TTabPage(context, parent, templateId, profilePath, module, kLettersString, kLetterControls, kHints,
               std::size(kHints)),
      thresholdBar_(hwnd(), kThresholdBar),
      boxes_{{hwnd(), kEnable},     {hwnd(), kInverse},    {hwnd(), kFilters[0]},
             {hwnd(), kFilters[1]}, {hwnd(), kFilters[2]}, {hwnd(), kFilters[3]}},
      allClear_(hwnd(), kAllClear) {
  section_ = new TCM2(this, kSection, 0, module);
  unit_ = new TCM2(this, kUnit, 0, module);
  composition_ = new TCM2(this, kComposition, 0, module);
  dither_ = new TCM2(this, kDither, 0, module);
  for (int i = 0; i < 4; ++i) area_[i] = new TMyEdit(this, kAreaEdits[i], 0, module, 1);
  threshold_ = new TMyEdit(this, kThreshold, 0, module, 1);
}

TSpecArea::~TSpecArea() = default;

HWND TSpecArea::MainWindow() const { return context().mainDialog; }

bool TSpecArea::EvInitDialog() {
  const bool answer = TTabPage::EvInitDialog();
  BuildCaptionTable();
  // Cleared before BindAll, which ends by colouring the edits from these slots.
  for (int& e : areaError) e = 0;
  threshold_->SetInputType(4, nullptr);
  BindAll();
  UpdateComboTips();
  ConnectPageControls(this, {kSection, kUnit, kComposition, kDither},
                      {kEnable, kInverse, kFilters[0], kFilters[1], kFilters[2], kFilters[3], kAllClear},
                      {kThresholdBar});
  installEventFilter(this);
  return answer;
}

// ---- The section

bool TSpecArea::HasSections() const {
  // The single test for a usable section: the list is enabled and its current index lies within
  // the numbered records. With 4 records, 0 to 3 pass, while -1 and 4 do not.
  const ListSetting& numbers = context().model.SectionNumberSEC;
  return numbers.enable && numbers.current >= 0 && numbers.current < NumberedRecords(numbers);
}

// Falls back to 0 so that Section never indexes with a bad current value. That result does not
// mean a section exists, so callers test HasSections first.
int TSpecArea::SectionIndex() const { return HasSections() ? context().model.SectionNumberSEC.current : 0; }

SectionSettings& TSpecArea::Section() const { return context().model.sections[SectionIndex()]; }

// ---- Binding

void TSpecArea::DisableAll() {
  // Covers every control of the page, all clear included, so it overrides what EnableBySection
  // decided for that button just before in BindAll.
  DialogItemsPort& items = *context().items;
  for (int id : {kSection, kUnit, kComposition, kDither, kAreaEdits[0], kAreaEdits[1], kAreaEdits[2], kAreaEdits[3],
                 kThreshold, kThresholdBar, kEnable, kInverse, kFilters[0], kFilters[1], kFilters[2], kFilters[3],
                 kAllClear})
    items.Enable(hwnd(), id, false);
}

// Writes the four area edits from the model in the section's unit. False means at least one of the
// two pairs reported a change; callers take it as "adjusted" and pass a different code to
// NotifyArea.
bool TSpecArea::ShowArea() {
  // The guard spans all writes below, so that EvCommand drops the EN_UPDATE notices they cause
  // instead of reading the text back as typed input.
  OwnWrites own(*this);
  SectionSettings& s = Section();
  const HWND self = hwnd();
  const int unit = s.UnitSEC.current;
  const bool offsets = ShowOffsetEdits({self, kAreaEdits[0]}, {self, kAreaEdits[1]}, &s.XoffsetSEC, &s.YoffsetSEC,
                                       &s.WidthSEC, &s.LengthSEC, unit);
  // Stored in its own variable rather than called inside the &&, so the size edits are shown even
  // when the offsets answered false.
  const bool sizes = ShowSizeEdits({self, kAreaEdits[2]}, {self, kAreaEdits[3]}, &s.WidthSEC, &s.LengthSEC, unit, -1);
  return offsets && sizes;
}

// Rebinds the whole page to the current section. It runs at start, after a section change and
// whenever a new value may enable or disable other items, so it must stay repeatable.
void TSpecArea::BindAll() {
  OwnWrites own(*this);
  SettingsModel& m = context().model;
  // 1. All clear by its profile section.
  EnableBySection(&allClear_, "AllClearSEC", true);
  // 2. No sections: nothing to show.
  if (!HasSections()) {
    // Returns before any section data is read; with no valid index the steps below would bind the
    // page to section 0.
    DisableAll();
    return;
  }
  // 3. The rules of every section.
  UpdateSecItems();
  // The index goes along with the item bits below, since whether an item is allowed is decided per
  // section.
  const int i = SectionIndex();
  SectionSettings& s = Section();
  // 4. The section and its unit; the area edits take the unit's input kind.
  BindComboList(section_, &m.SectionNumberSEC, 0, 0);
  BindComboList(unit_, &s.UnitSEC, 0, 0);
  // Set before ShowArea writes the values, so the edits already have the input kind of the unit
  // the text is written in.
  for (TMyEdit* e : area_) e->SetInputType(s.UnitSEC.current, nullptr);
  // 5. Composition and threshold.
  BindComboList(composition_, &s.ImageCompositionSEC, 0, 0);
  BindScrollEdit(threshold_, &thresholdBar_, &s.ThresholdSEC, itembit::ThresholdSEC, i);
  // 6. The area, with no frame-memory test.
  ShowArea();
  // 7. Dither, the enable switch and inversion.
  BindComboList(dither_, &s.DitherSEC, itembit::DitherSEC, i);
  BindCheckBox(&boxes_[0], &s.SectionEnableSEC, 0, 0);
  BindCheckBox(&boxes_[1], &s.InverseSEC, 0, 0);
  // 8. The binary filters, while the section's group is on.
  FlagSetting* filters[4] = {&s.EdgeExtractionSEC, &s.BoldingSEC, &s.SmoothingSEC, &s.RemoveSpeckleSEC};
  // Both conditions must hold: the section's own binaryFilter mark and the group's rule for this
  // index. Otherwise the four boxes are only disabled, and their stored flags are left as they
  // are.
  if (s.binaryFilter == 1 && IsItemAllowed(itembit::BinaryFilterGroupSEC, i)) {
    for (int k = 0; k < 4; ++k) BindCheckBox(&boxes_[2 + k], filters[k], kFilterBits[k], i);
  } else {
    for (int id : kFilters) context().items->Enable(hwnd(), id, false);
  }
  // Last, because the bindings above have rewritten the edits whose colours are set here.
  ShowErrorColours();
}

void TSpecArea::UpdateComboTips() {
  for (TCM2* combo : {section_, unit_, composition_, dither_}) combo->SetTipText();
}

// ---- Notices

// The notice key of the shown section: "key,index".
std::string TSpecArea::SecKey(const char* key) const {
  // For the third section the index is 2, so "WidthSEC" becomes "WidthSEC,2". The buffer holds 63
  // characters plus the terminator; a longer key would be cut and lose its index.
  char spec[64];
  std::snprintf(spec, sizeof spec, "%s,%d", key, SectionIndex());
  return spec;
}

void TSpecArea::NotifySecList(const char* key, const char* text, int code) {
  NotifyListChanged(SecKey(key).c_str(), text, code);
}

void TSpecArea::NotifySecInt(const char* key, int value, int code) { NotifyIntChanged(SecKey(key).c_str(), value, code); }

void TSpecArea::NotifySecFlag(const char* key, int value, int code) {
  NotifyFlagChanged(SecKey(key).c_str(), value, code);
}

// Reports all four area values together, because a change of unit or frame affects each of them.
// The first three carry code 0 and only the last carries the caller's code, so a set of four asks
// for at most one follow-up.
void TSpecArea::NotifyArea(int lastCode) {
  SectionSettings& s = Section();
  NotifySecList("XoffsetSEC", s.XoffsetSEC.value, 0);
  NotifySecList("YoffsetSEC", s.YoffsetSEC.value, 0);
  NotifySecList("WidthSEC", s.WidthSEC.value, 0);
  NotifySecList("LengthSEC", s.LengthSEC.value, lastCode);
}

// ---- Messages

LRESULT TSpecArea::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  switch (message) {
    case WM_HSCROLL:
      // The lParam is compared as a control id, not as a window handle, and the low word of wParam
      // is the scroll code. A scroll from another bar is swallowed too, since handled is set
      // either way.
      if (static_cast<int>(lParam) == kThresholdBar) EvHScroll(static_cast<WORD>(wParam & 0xFFFF));
      handled = true;
      return 0;
    default: break;
  }
  return TTabPage::HandleMessage(message, wParam, lParam, handled);
}

void TSpecArea::EvCommand(int id, int notice) {
  // Combo boxes are served first; the all clear button and check boxes follow. What gets past them
  // is treated as an edit notice.
  if (ServeComboNotice(id, notice,
                       {{section_, [this] { EvSectionChoice(); }},
                        {unit_, [this] { EvUnitChanged(); }},
                        {composition_, [this] { EvCompositionChanged(); }},
                        {dither_, [this] { EvDitherChanged(); }}}))
    return;
  switch (id) {
    case kAllClear:
      if (notice == kNoticeClicked) EvAllClear();
      return;
    default: break;
  }
  if (IsBox(id)) {
    if (notice == kNoticeClicked) EvSwitch(id);
    return;
  }
  if (notice != EN_UPDATE && notice != EN_KILLFOCUS) return;
  // What the page writes into its edits itself is no typing.
  if (notice == EN_UPDATE && ownWrites_ > 0) return;
  if (!HasSections()) return;
  for (int i = 0; i < 4; ++i)
    if (id == kAreaEdits[i]) EvAreaEdit(i, notice);
  if (id == kThreshold) EvThresholdEdit(notice);
  // Runs after every edit notice, since the handler may have set or cleared an error slot.
  ShowErrorColours();
}

// ---- Section, unit, composition, dither

void TSpecArea::EvSectionChoice() {
  SettingsModel& m = context().model;
  if (!m.SectionNumberSEC.enable) return;
  // 1. The entry whose caption the box shows.
  const std::string shown = context().items->GetText(hwnd(), kSection);
  for (int k = 0; k < NumberedRecords(m.SectionNumberSEC); ++k) {
    const std::string* caption = m.SectionNumberSEC.items[k].caption;
    if (caption && *caption == shown) {
      m.SectionNumberSEC.current = k;
      break;
    }
  }
  // Rebinds all controls, since every value on the page belongs to the chosen section.
  BindAll();
  // 2. The preview frames the same section.
  context().preview.currentSection = m.SectionNumberSEC.current;
  // 3. Told.
  SendMessageA(MainWindow(), UM_REFRESHPREVIEW, kPreviewArea, 0);
  UpdateComboTips();
}

void TSpecArea::EvUnitChanged() {
  if (!HasSections()) return;
  SectionSettings& s = Section();
  ReadComboIndex(unit_, &s.UnitSEC);
  // The input kind changes before ShowArea writes the values in the new unit.
  for (TMyEdit* e : area_) e->SetInputType(s.UnitSEC.current, nullptr);
  // ShowArea comes before the notices, so that NotifyArea reports the values as they stand in the
  // new unit.
  const bool adjusted = !ShowArea();
  NotifySecList("UnitSEC", CurrentCaption(s.UnitSEC).c_str(), 0);
  NotifyArea(adjusted ? 1 : 0);
  UpdateComboTips();
}

void TSpecArea::EvCompositionChanged() {
  if (!HasSections()) return;
  // The index is stored before BindAll, which works out the section rules from the model.
  ReadComboIndex(composition_, &Section().ImageCompositionSEC);
  // The rules may disable other items.
  BindAll();
  SendMessageA(MainWindow(), UM_REFRESHPREVIEW, kPreviewSectionLook, 0);
  SendMessageA(MainWindow(), UM_REBUILDSUMMARY, 0, 0);
  UpdateComboTips();
}

void TSpecArea::EvDitherChanged() {
  if (!HasSections()) return;
  SectionSettings& s = Section();
  ReadComboIndex(dither_, &s.DitherSEC);
  NotifySecList("DitherSEC", CurrentCaption(s.DitherSEC).c_str(), kPreviewSectionLook);
  UpdateComboTips();
}

// ---- The area and the threshold

void TSpecArea::EvAreaEdit(int index, int notice) {
  SectionSettings& s = Section();
  const HWND self = hwnd();
  const int unit = s.UnitSEC.current;
  AreaSetting* settings[4] = {&s.XoffsetSEC, &s.YoffsetSEC, &s.WidthSEC, &s.LengthSEC};
  // The partner of each edit: the size of an offset, the offset of a size.
  const int partner = index ^ 2;
  const DialogItem own{self, kAreaEdits[index]}, other{self, kAreaEdits[partner]};
  if (notice == EN_KILLFOCUS) {
    // Leaving towards all clear: no range message before its question.
    if (FocusedControlId() == kAllClear) return;
    if (index < 2)
      CheckOffsetEdit(own, settings[index], &areaError[index], &inputRejected, self, unit, index);
    else
      CheckSizeEdit(own, settings[index], &areaError[index], &inputRejected, self, unit, index, nullptr, -1);
  } else if (index < 2) {
    // While typing, the partner's edit and setting are passed along with the edit's own; the check
    // on leaving, above, works on the edit alone.
    ReadOffsetEdit(own, other, settings[index], settings[partner], &areaError[index], &inputRejected, unit, index);
  } else {
    ReadSizeEdit(own, other, settings[index], settings[partner], &areaError[index], &inputRejected, unit, index,
                 nullptr, -1);
  }
  NotifySecList(kAreaKeys[index], settings[index]->value, kPreviewArea);
}

void TSpecArea::EvThresholdEdit(int notice) {
  SectionSettings& s = Section();
  // Typing moves the bar along and asks for a new section look. Leaving the edit validates the
  // entry and reports with code 0.
  if (notice == EN_UPDATE) {
    ReadScrollEdit(threshold_, &thresholdBar_, &s.ThresholdSEC, &areaError[4], &inputRejected);
    NotifySecInt("ThresholdSEC", s.ThresholdSEC.current, kPreviewSectionLook);
  } else {
    ValidateStepEdit(threshold_, &s.ThresholdSEC, &areaError[4], &inputRejected);
    NotifySecInt("ThresholdSEC", s.ThresholdSEC.current, 0);
  }
}

void TSpecArea::EvHScroll(WORD code) {
  if (!HasSections()) return;
  DialogItemsPort& items = *context().items;
  const HWND self = hwnd();
  LogRangeSetting& r = Section().ThresholdSEC;
  // Writes the number and the bar together under the guard, so the text change does not come back
  // through EvCommand as a typed threshold.
  auto show = [&](int value) {
    OwnWrites own(*this);
    items.SetText(self, kThreshold, std::to_string(value));
    items.ScrollSetPosition(self, kThresholdBar, value);
  };
  // 1. A rejected entry: only the threshold edit comes back.
  if (inputRejected) {
    areaError[4] = 0;
    inputRejected = 0;
    show(r.current);
    items.Focus(self, kThreshold);
    ShowErrorColours();
    return;
  }
  // 2. The position snapped to the threshold's grid, stored and shown.
  if (!r.enable) return;
  auto* bar = qobject_cast<QScrollBar*>(FindControl(this, kThresholdBar));
  // In Qt the slider position follows a drag even where the bar's value is not yet updated. The
  // port's position serves when no QScrollBar is found.
  const int position = bar ? bar->sliderPosition() : items.ScrollPosition(self, kThresholdBar);
  const int value = SnapToStep(r.maximum, r.minimum, r.step, position);
  r.current = value;
  // The value is stored and shown at every step, but the main dialog is told only when the scroll
  // ends, which spares it a notice for each step of a drag.
  if (code == SB_ENDSCROLL) NotifySecInt("ThresholdSEC", value, kPreviewSectionLook);
  show(value);
}

// ---- The switches

void TSpecArea::EvSwitch(int id) {
  if (!HasSections()) return;
  SectionSettings& s = Section();
  FlagSetting* flags[6] = {&s.SectionEnableSEC, &s.InverseSEC,   &s.EdgeExtractionSEC,
                           &s.BoldingSEC,       &s.SmoothingSEC, &s.RemoveSpeckleSEC};
  // The ids are consecutive, so the difference is the index into flags, boxes_ and kSwitchKeys:
  // 1339 - 1336 = 3 is the bolding switch.
  const int k = id - kEnable;
  ReadCheckBox(&boxes_[k], flags[k]);
  int code = kPreviewSectionLook;
  if (id == kEnable) {
    // The preview's record must follow the switch, because AreaChanged copies that state back into
    // the setting and would undo the user's choice.
    context().preview.sections[SectionIndex()].state = s.SectionEnableSEC.current ? kRecordOn : kRecordOff;
    code = kPreviewArea;
  } else if (id != kInverse) {
    // A filter may disable others.
    BindAll();
  }
  // Sent after any rebinding, so the notice carries the flag as it stands once the rules have run.
  NotifySecFlag(kSwitchKeys[k], flags[k]->current, code);
}

// ---- All clear

void TSpecArea::ResetSection(int n) {
  SettingsModel& m = context().model;
  SectionSettings& s = m.sections[n];
  const char* suffix = m.SectionNumberSEC.items[n].value;
  char text[256];
  // Millimetres, offset 0, size 10, switched off.
  if (s.UnitSEC.count > 1) s.UnitSEC.current = 1;
  for (AreaSetting* a : {&s.XoffsetSEC, &s.YoffsetSEC, &s.WidthSEC, &s.LengthSEC}) {
    // The working text and its unit belong together: "10" with unit 1 is 10 millimetres.
    // AreaChanged stores inches the same way with unit 0.
    std::snprintf(a->working, sizeof a->working, "%s", a == &s.XoffsetSEC || a == &s.YoffsetSEC ? "0" : "10");
    a->unit = 1;
  }
  s.SectionEnableSEC.current = 0;
  // The others take the section's "Default" values; what is missing or
  // cannot be shown takes the fixed reset (threshold 0, the first entry,
  // off), the threshold kept within its range.
  for (ListSetting* list : {&s.ImageCompositionSEC, &s.DitherSEC}) {
    const char* name = list == &s.ImageCompositionSEC ? "ImageCompositionSEC" : "DitherSEC";
    GetItemString(text, name, suffix, "Default", "", sizeof text);
    // A value text absent from this list gives -1 and so ends at entry 0, which keeps the index
    // valid for lists that differ between scanners.
    const int entry = EntryOfValue(*list, text);
    list->current = entry >= 0 ? entry : 0;
  }
  LogRangeSetting& t = s.ThresholdSEC;
  const bool hasDefault = GetItemString(text, "ThresholdSEC", suffix, "Default", "", sizeof text);
  const long wanted = hasDefault ? std::atol(text) : 0;
  // With a range of 1 to 255, a default of 300 becomes 255 and a missing one, taken as 0, becomes
  // 1. An inverted range gives 0 without calling std::clamp, whose result is undefined when the
  // low bound exceeds the high one.
  t.current = t.minimum <= t.maximum ? static_cast<int>(std::clamp<long>(wanted, t.minimum, t.maximum)) : 0;
  FlagSetting* switches[5] = {&s.InverseSEC, &s.EdgeExtractionSEC, &s.BoldingSEC, &s.SmoothingSEC,
                              &s.RemoveSpeckleSEC};
  for (int k = 0; k < 5; ++k) {
    // Only the exact text "1" switches a flag on; an empty or different text leaves it off.
    GetItemString(text, kSwitchKeys[1 + k], suffix, "Default", "", sizeof text);
    switches[k]->current = std::strcmp(text, "1") == 0 ? 1 : 0;
  }
}

// Resets every section, not just the shown one, once the user has confirmed. Any answer but OK
// leaves the model untouched.
void TSpecArea::EvAllClear() {
  if (ButtonHeld()) return;
  SettingsModel& m = context().model;
  char question[257] = {};
  LoadResourceString(module(), kAllClearString, question, sizeof question);
  const HWND owner = Program().clientWindow ? Program().clientWindow : MainWindow();
  if (context().messageBox->Show(owner, question, Program().title, MB_OKCANCEL | MB_ICONEXCLAMATION, 0) != IDOK)
    return;
  for (int n = 0; n < NumberedRecords(m.SectionNumberSEC); ++n) ResetSection(n);
  // The "Default" section, when the list has it.
  char text[256] = {};
  GetItemString(text, "SectionNumberSEC", "", "Default", "", sizeof text);
  const long wanted = std::atol(text);
  // An empty or non-numeric text reads as 0, the first section. With 4 records "2" selects the
  // third and "7" falls back to 0. The test is made on the long, before it is narrowed to int.
  m.SectionNumberSEC.current = wanted >= 0 && wanted < NumberedRecords(m.SectionNumberSEC) ? static_cast<int>(wanted) : 0;
  // Every edit shows a value it can take now.
  for (int& e : areaError) e = 0;
  // Left set, it would make the next scroll of the threshold bar take the rejected-entry path.
  inputRejected = 0;
  BindAll();
  SendMessageA(MainWindow(), UM_REFRESHPREVIEW, kPreviewArea, 0);
  SendMessageA(MainWindow(), UM_REFRESHPREVIEW, kPreviewSectionLook, 0);
  SendMessageA(MainWindow(), UM_REBUILDSUMMARY, 0, 0);
  UpdateComboTips();
}

// ---- The main dialog and the preview

void TSpecArea::MainSelChanged(int) {
  // Only the area edits are written again; the other controls keep their binding.
  if (HasSections()) ShowArea();
}

// Takes over what the user did in the preview: possibly another section, then its switch and its
// frame. The values pass through ShowArea, so they are shown in the section's unit before they are
// reported.
void TSpecArea::AreaChanged(int) {
  SettingsModel& m = context().model;
  PreviewParams& p = context().preview;
  // 1. Another section chosen in the preview.
  if (p.currentSection != m.SectionNumberSEC.current) {
    if (!m.SectionNumberSEC.enable) return;
    // The index comes from the preview and is checked before it is stored; one out of range leaves
    // model and page as they were.
    if (p.currentSection < 0 || p.currentSection >= NumberedRecords(m.SectionNumberSEC)) return;
    m.SectionNumberSEC.current = p.currentSection;
    BindAll();
    SendMessageA(MainWindow(), UM_REFRESHPREVIEW, kPreviewNothing, 0);
  }
  if (!HasSections()) return;
  SectionSettings& s = Section();
  // The model's current section now matches the preview's, so this is the frame the preview has
  // just changed.
  const PreviewSection& frame = p.sections[SectionIndex()];
  // 2. Its switch.
  s.SectionEnableSEC.current = frame.state == kRecordOn ? 1 : 0;
  BindCheckBox(&boxes_[0], &s.SectionEnableSEC, 0, 0);
  // 3. Its frame in inches.
  const float values[4] = {frame.x, frame.y, frame.width, frame.length};
  AreaSetting* settings[4] = {&s.XoffsetSEC, &s.YoffsetSEC, &s.WidthSEC, &s.LengthSEC};
  for (int i = 0; i < 4; ++i) {
    // Rounded to two decimals: a width of 8.268 is stored as "8.27". Unit 0 marks the text as
    // inches whatever unit the section shows.
    std::snprintf(settings[i]->working, sizeof settings[i]->working, "%2.2f", static_cast<double>(values[i]));
    settings[i]->unit = 0;
  }
  // 4. Shown, 5. told.
  const bool adjusted = !ShowArea();
  NotifyArea(adjusted ? 1 : 0);
}

// ---- Colours, picture, hints

void TSpecArea::ShowErrorColours() {
  for (int i = 0; i < 4; ++i) ShowErrorColour(area_[i], areaError[i]);
  ShowErrorColour(threshold_, areaError[4]);
}

void TSpecArea::paintEvent(QPaintEvent* event) {
  // The page's own painting comes first, so that the picture is drawn on top of it.
  EvPaint(event);
  DrawResBitmap(kPicture, kPictureBitmap, 1);
}

// ---- Access keys

void TSpecArea::HandleMnemonic(char letter, bool forward) {
  char letters[256] = {};
  LoadResourceString(module(), kLettersString, letters, sizeof letters);
  const std::size_t n = std::strlen(letters);
  for (int position : kLetterOrder) {
    // The string may hold fewer letters than there are positions, so each position is checked
    // against its length before it is read.
    if (static_cast<std::size_t>(position) >= n || letters[position] != letter) continue;
    const int id = kLetterControls[position];
    // The section box takes the focus at once, without the test for being switched on that the
    // other controls get.
    if (position == 0) {
      context().items->Focus(hwnd(), id);
      return;
    }
    // A control that is off does not use up its letter: the search goes on to the next one with
    // the same letter, and after the last the letter is passed on in the given direction.
    if (!PageControlOn(this, id)) continue;
    const LetterAction action =
        id == kAllClear ? LetterAction::Press : IsBox(id) ? LetterAction::Toggle : LetterAction::Focus;
    ServePageLetter(this, id, action, letter, letters, kLetterControls);
    return;
  }
  PassPageLetter(this, letter, forward);
}

bool TSpecArea::PreProcessKey(int key, bool alt) {
  if (!alt) {
    // Without Alt a plain letter acts only while a check box or all clear has the focus;
    // elsewhere, as in an edit, it is ordinary input and must get through.
    const int id = FocusedControlId();
    if (!IsBox(id) && id != kAllClear) return false;
  }
  char letters[256] = {};
  LoadResourceString(module(), kLettersString, letters, sizeof letters);
  // Qt numbers the letter keys in sequence from Key_A, so Key_C gives 'C'. The result is a
  // capital, and only a capital in the string can match it.
  const char letter = static_cast<char>('A' + (key - Qt::Key_A));
  for (int position : kBoxLetters) {
    if (static_cast<int>(std::strlen(letters)) <= position || letters[position] != letter) continue;
    const int id = kLetterControls[position];
    // A box that is off, or a letter for which CountMnemonic answers nonzero, is not toggled here.
    // If no other box matches, the false at the end leaves the key to the caller.
    if (!PageControlOn(this, id) || CountMnemonic(letter, letters, kLetterControls)) continue;
    ToggleBox(this, id);
    context().items->Focus(hwnd(), id);
    return true;
  }
  return false;
}

// 0 enters the page at its first control and 1 at its last filter box; other numbers leave the
// focus where it is.
void TSpecArea::FocusPage(int which) {
  if (which == 0)
    context().items->Focus(hwnd(), kSection);
  else if (which == 1)
    context().items->Focus(hwnd(), kFilters[3]);
}
