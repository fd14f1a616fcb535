// The image page: its controls and bindings, the brightness, contrast and
// threshold edits with their scroll bars, automatic binarization, inversion,
// gamma, the area save and detail buttons, colours, focus mark, hints and
// access keys; and the rules that keep the unit, the image area and the
// resolutions consistent.

#include "image_page.h"

#include "qual_detail_dlg.h"
#include "save_area_dlg.h"

#include "controls.h"
#include "main_dialog.h"
#include "program.h"
#include "templates.h"

#include "settings/main_dialog.h"
#include "settings/window_messages.h"

#include <decimal_text.h>

#include <win32/messages.h>
#include <win32/msgbox.h>
#include <win32/profile.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

constexpr WORD kClicked = kNoticeClicked;

constexpr int kUnit = 1301, kComposition = 1302, kGamma = 1303;
// The order X offset, Y offset, width, length is relied on throughout: the index picks the
// setting, the error flag and, as index ^ 2, the partner edit.
constexpr int kAreaEdits[4] = {1309, 1310, 1311, 1312};
constexpr int kResolutionEdits[2] = {1313, 1314};
constexpr int kResolutionBars[2] = {1318, 1319};
// Brightness, contrast, threshold: the same index picks the edit, its bar, its bit and its
// settings key, so the four tables must keep one order.
constexpr int kValueEdits[3] = {1315, 1316, 1317};
constexpr int kValueBars[3] = {1320, 1321, 1322};
constexpr int kLink = 1294, kAutoBinarization = 1295, kAutoBinarizationCaption = 1296, kInverse = 1297;
constexpr int kAreaSave = 1298, kDetail = 1333, kPicture = 1299;
constexpr int kPictureBitmap = 142;
constexpr std::uint32_t kGammaBit = 0x2000, kAutoBinarizationBit = 0x80;
constexpr std::uint32_t kValueBits[3] = {0x4000, 0x8000, 0x4};
const char* const kValueKeys[3] = {"BrightnessIMG", "ContrastIMG", "ThresholdIMG"};
// The letters of the check boxes among the page's letters.
constexpr int kBoxLetters[] = {9, 10, 11};

// An edit and its scroll bar share one string, as do the automatic binarization box and its
// separate caption, so the hint does not change between the two halves of a pair.
constexpr PageHint kHints[] = {{1309, 7090}, {1310, 7092}, {1311, 7089}, {1312, 7081}, {1301, 7088}, {1298, 7085},
                           {1313, 7091}, {1318, 7091}, {1314, 7093}, {1319, 7093}, {1315, 7077}, {1320, 7077},
                           {1316, 7079}, {1321, 7079}, {1317, 7086}, {1322, 7086}, {1302, 7078}, {1303, 7080},
                           {1294, 7082}, {1295, 7087}, {1296, 7087}, {1297, 7084}, {1333, 7083}};



}  // namespace

// ---- The dialogs the buttons open, until they exist

// ---- Construction

TPrefQual::TPrefQual(SettingsContext& context, QWidget* parent, int templateId, const char* profilePath,
                     HMODULE module)
    : TTabPage(context, parent, templateId, profilePath, module, kLettersString, kLetterControls, kHints,
               std::size(kHints)),
      resolutionBars_{{hwnd(), kResolutionBars[0]}, {hwnd(), kResolutionBars[1]}},
      valueBars_{{hwnd(), kValueBars[0]}, {hwnd(), kValueBars[1]}, {hwnd(), kValueBars[2]}},
      link_(hwnd(), kLink),
      inverse_(hwnd(), kInverse),
      areaSave_(hwnd(), kAreaSave),
      detail_(hwnd(), kDetail) {
  unit_ = new TCM2(this, kUnit, 0, module);
  composition_ = new TCM2(this, kComposition, 0, module);
  gamma_ = new TCM2(this, kGamma, 0, module);
  for (int i = 0; i < 4; ++i) area_[i] = new TMyEdit(this, kAreaEdits[i], 0, module, 1);
  for (int i = 0; i < 2; ++i) resolution_[i] = new TMyEdit(this, kResolutionEdits[i], 0, module, 1);
  for (int i = 0; i < 3; ++i) values_[i] = new TMyEdit(this, kValueEdits[i], 0, module, 1);
  autoBinarization_ = new TCbEx(this, kAutoBinarization, nullptr, module);
  autoBinarizationCaption_ = new TStEx(this, kAutoBinarizationCaption, 0, module);
  // The resolutions take digits, the other values a signed number.
  for (TMyEdit* e : values_) e->SetInputType(4, nullptr);
}

TPrefQual::~TPrefQual() = default;

HWND TPrefQual::MainWindow() const { return context().mainDialog; }

// The error flags are cleared before BindAll because that ends by colouring the edits from them.
// The lists, buttons and bars are connected only after the first fill.
bool TPrefQual::EvInitDialog() {
  const bool answer = TTabPage::EvInitDialog();
  BuildCaptionTable();
  for (int& e : areaError) e = 0;
  BindAll();
  UpdateComboTips();
  ConnectControls();
  installEventFilter(this);
  return answer;
}

void TPrefQual::ConnectControls() {
  ConnectPageControls(this, {kUnit, kComposition, kGamma}, {kLink, kAutoBinarization, kInverse, kAreaSave, kDetail},
                      {kResolutionBars[0], kResolutionBars[1], kValueBars[0], kValueBars[1], kValueBars[2]});
}

// ---- Binding

void TPrefQual::SetAreaInputKinds() {
  // 0: decimal with two decimals; 1 and 2: digits.
  for (TMyEdit* e : area_) e->SetInputType(context().model.UnitIMG.current, nullptr);
}

// Writes offsets and sizes in the chosen unit and answers true only when both calls did. Callers
// take false as "adjusted" and pass that on in their notices. The two results are kept in
// variables so that a false from the offsets does not keep the sizes from being shown. The guard
// makes EvCommand ignore the EN_UPDATE notices these writes cause.
bool TPrefQual::ShowArea() {
  OwnWrites own(*this);
  SettingsModel& m = context().model;
  const HWND self = hwnd();
  const int unit = m.UnitIMG.current;
  const bool offsets = ShowOffsetEdits({self, kAreaEdits[0]}, {self, kAreaEdits[1]}, &m.XoffsetIMG, &m.YoffsetIMG,
                                       &m.WidthIMG, &m.LengthIMG, unit);
  const bool sizes =
      ShowSizeEdits({self, kAreaEdits[2]}, {self, kAreaEdits[3]}, &m.WidthIMG, &m.LengthIMG, unit, CompositionValue(m));
  return offsets && sizes;
}

void TPrefQual::BindValueCtrls() {
  OwnWrites own(*this);
  SettingsModel& m = context().model;
  LogRangeSetting* ranges[3] = {&m.BrightnessIMG, &m.ContrastIMG, &m.ThresholdIMG};
  for (int i = 0; i < 3; ++i) BindScrollEdit(values_[i], &valueBars_[i], ranges[i], kValueBits[i], 0);
}

// The caption is a control of its own, so it has to be given the box's enabled state after each
// binding of the box.
void TPrefQual::BindAutoBinarization() {
  BindCheckBox(autoBinarization_, &context().model.AutoBinarizationIMG, kAutoBinarizationBit, 0);
  autoBinarizationCaption_->setEnabled(autoBinarization_->isEnabled());
}

// Fills every control from the model. The input types come first, since the area texts depend on
// them, and the error colours last. The guard covers the whole fill, so none of the texts written
// here is read back as typing.
void TPrefQual::BindAll() {
  OwnWrites own(*this);
  SettingsModel& m = context().model;
  SetAreaInputKinds();
  BindComboList(unit_, &m.UnitIMG, 0, 0);
  ShowArea();
  const int feeder = FeederValue(m);
  BindResolutionCtrls(resolution_[0], &resolutionBars_[0], &m.XresolutionIMG, feeder);
  BindResolutionCtrls(resolution_[1], &resolutionBars_[1], &m.YresolutionIMG, feeder);
  BindValueCtrls();
  BindComboList(composition_, &m.ImageCompositionIMG, 0, 0);
  BindComboList(gamma_, &m.GammaIMG, kGammaBit, 0);
  BindCheckBox(&link_, &m.LinkIMG, 0, 0);
  BindAutoBinarization();
  BindCheckBox(&inverse_, &m.InverseIMG, 0, 0);
  EnableBySection(&areaSave_, "AreaSaveIMG", true);
  EnableBySection(&detail_, "DetailIMG", true);
  ShowErrorColours();
}

void TPrefQual::UpdateComboTips() {
  for (TCM2* combo : {unit_, composition_, gamma_}) combo->SetTipText();
}

// ---- Messages

LRESULT TPrefQual::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  switch (message) {
    // The lParam carries the bar's control id here, not the window handle that WM_HSCROLL usually
    // brings.
    case WM_HSCROLL:
      EvHScroll(static_cast<WORD>(wParam & 0xFFFF), static_cast<int>(lParam));
      handled = true;
      return 0;
    case UM_FOCUSMARK: handled = true; return EvFocusMark();
    default: break;
  }
  return TTabPage::HandleMessage(message, wParam, lParam, handled);
}

// Serves the notices in turn: lists first, then buttons by click, then the edits. An edit's
// EN_UPDATE means typing and its EN_KILLFOCUS asks for the check; both end with the error colours
// drawn again, since either may change a flag.
void TPrefQual::EvCommand(int id, int notice) {
  if (ServeComboNotice(id, notice,
                       {{unit_, [this] { EvUnitChanged(); }},
                        {composition_, [this] { EvCompositionChanged(); }},
                        {gamma_, [this] { EvGammaChanged(); }}}))
    return;
  switch (id) {
    case kLink: if (notice == kClicked) EvLink(); return;
    case kAutoBinarization: if (notice == kClicked) EvAutoBinarization(); return;
    case kInverse: if (notice == kClicked) EvInverse(); return;
    case kAreaSave: if (notice == kClicked) EvAreaSave(); return;
    case kDetail: if (notice == kClicked) EvDetail(); return;
    default: break;
  }
  // The nine edits have the ids 1309 to 1317 without a gap, so this range covers them and nothing
  // else of the page. Taking the focus selects the whole text.
  if (notice == EN_SETFOCUS && id >= kAreaEdits[0] && id <= kValueEdits[2]) {
    context().items->Select(hwnd(), id, 0, -1);
    return;
  }
  // Only typing is suppressed during the page's own writes; a focus loss is still served, so a
  // check is not skipped because a write is under way.
  if (notice != EN_UPDATE && notice != EN_KILLFOCUS) return;
  // What the page writes into its edits itself is no typing.
  if (notice == EN_UPDATE && ownWrites_ > 0) return;
  for (int i = 0; i < 4; ++i)
    if (id == kAreaEdits[i]) EvAreaEdit(i, notice);
  for (int i = 0; i < 2; ++i)
    if (id == kResolutionEdits[i]) EvResolutionEdit(i, notice);
  for (int i = 0; i < 3; ++i)
    if (id == kValueEdits[i]) EvValueEdit(i, notice);
  ShowErrorColours();
}

// ---- Brightness, contrast, threshold and their bars

void TPrefQual::EvValueEdit(int index, int notice) {
  // The first two entries of valueError belong to the resolutions, hence the 2 + index: contrast,
  // index 1, uses valueError[3]. Typing reads the text into the setting and moves the bar with it;
  // leaving the edit validates what is there. The stored value is told in both cases, with a
  // different code.
  SettingsModel& m = context().model;
  LogRangeSetting* ranges[3] = {&m.BrightnessIMG, &m.ContrastIMG, &m.ThresholdIMG};
  if (notice == EN_UPDATE) {
    ReadScrollEdit(values_[index], &valueBars_[index], ranges[index], &valueError[2 + index], &inputRejected);
    NotifyIntChanged(kValueKeys[index], ranges[index]->current, 6);
  } else {
    ValidateStepEdit(values_[index], ranges[index], &valueError[2 + index], &inputRejected);
    NotifyIntChanged(kValueKeys[index], ranges[index]->current, 0);
  }
}

// A bar move first settles any rejected entry, otherwise it snaps the position, stores it and
// writes it into the edit. Resolutions take effect during the drag, while brightness, contrast and
// threshold are stored at each step but told only at its end.
void TPrefQual::EvHScroll(WORD code, int barId) {
  SettingsModel& m = context().model;
  DialogItemsPort& items = *context().items;
  const HWND self = hwnd();
  // Bar 1321 is the second of the value bars, so the index becomes 3: the edit is kValueEdits[1],
  // 1316, and the setting is the contrast. A bar that is in neither table leaves -1 and is
  // ignored.
  int index = -1;  // 0-1 resolutions, 2-4 brightness, contrast, threshold
  for (int i = 0; i < 2; ++i)
    if (barId == kResolutionBars[i]) index = i;
  for (int i = 0; i < 3; ++i)
    if (barId == kValueBars[i]) index = 2 + i;
  if (index < 0) return;
  const int editId = index < 2 ? kResolutionEdits[index] : kValueEdits[index - 2];
  int* current = index == 0   ? &m.XresolutionIMG.current
                 : index == 1 ? &m.YresolutionIMG.current
                              : &(index == 2 ? m.BrightnessIMG : index == 3 ? m.ContrastIMG : m.ThresholdIMG).current;
  // Each write goes through the guard, as the EN_UPDATE it raises would otherwise run the edit's
  // handler in the middle of the scroll.
  auto show = [&](int value) {
    OwnWrites own(*this);
    items.SetText(self, editId, std::to_string(value));
  };
  // 1. A rejected entry: only that edit comes back.
  if (inputRejected) {
    // The scroll itself is dropped: edit and bar both go back to the last stored value, the flags
    // are cleared, and the focus returns to the edit. The next move of the bar then works
    // normally.
    valueError[index] = 0;
    inputRejected = 0;
    show(*current);
    items.ScrollSetPosition(self, barId, *current);
    items.Focus(self, editId);
    ShowErrorColours();
    return;
  }
  // 2. The position snapped to the bar's grid, stored and shown.
  auto* bar = qobject_cast<QScrollBar*>(FindControl(this, barId));
  // During a drag the slider's position can be ahead of the bar's value when tracking is off, so
  // the position is what gets read.
  const int position = bar ? bar->sliderPosition() : items.ScrollPosition(self, barId);
  int value;
  if (index < 2) {
    // Resolutions snap to the range and step the bar holds at the moment. Without a bar object
    // both bounds are the position itself, so there is no grid to move it.
    value = SnapToStep(bar ? bar->maximum() : position, bar ? bar->minimum() : position,
                       bar ? bar->singleStep() : 1, position);
  } else {
    // These three snap to the range and step of the setting, not to those of the bar.
    const LogRangeSetting& r = index == 2 ? m.BrightnessIMG : index == 3 ? m.ContrastIMG : m.ThresholdIMG;
    value = SnapToStep(r.maximum, r.minimum, r.step, position);
  }
  *current = value;
  items.ScrollSetPosition(self, barId, value);
  show(value);
  if (index < 2) {
    // 3. The resolutions.
    context().limits.resolutionX = m.XresolutionIMG.current;
    // The limits must hold the new resolutions before the area is worked on. While dragging only
    // the linked partner follows, and the stored area texts stay as written; ReportArea scales
    // copies of them. The end of the scroll runs ApplyResolution, which rewrites the texts for
    // good.
    context().limits.resolutionY = m.YresolutionIMG.current;
    if (code == SB_ENDSCROLL)
      ApplyResolution(index, true, false, false);
    else
      LinkResolution(index, false);
    ReportArea(0);
  } else if (code == SB_ENDSCROLL) {
    // 4. The others reach the preview at the end only.
    NotifyIntChanged(kValueKeys[index - 2], value, 6);
  }
}

// ---- Check boxes, gamma, buttons

void TPrefQual::EvAutoBinarization() {
  // The box is read before anything else, because the steps after it work from the model. The
  // value edits and the gamma list are then bound again, so they show what the new state allows.
  SettingsModel& m = context().model;
  ReadCheckBox(autoBinarization_, &m.AutoBinarizationIMG);
  ForceSetImageComposition();
  UpdateImgItems();
  BindValueCtrls();
  BindComboList(gamma_, &m.GammaIMG, kGammaBit, 0);
  SendMessageA(MainWindow(), UM_REBUILDSUMMARY, 0, 0);
}

void TPrefQual::EvInverse() {
  ReadCheckBox(&inverse_, &context().model.InverseIMG);
  NotifyFlagChanged("InverseIMG", context().model.InverseIMG.current, 6);
}

void TPrefQual::EvGammaChanged() {
  SettingsModel& m = context().model;
  ReadComboIndex(gamma_, &m.GammaIMG);
  NotifyListChanged("GammaIMG", CurrentCaption(m.GammaIMG).c_str(), 2);
  UpdateComboTips();
}

// Brings the profile up to date with the document sizes in memory and then opens the save dialog,
// which is given the same profile path.
void TPrefQual::EvAreaSave() {
  if (ButtonHeld()) return;
  SettingsModel& m = context().model;
  ListSetting& sizes = m.DocumentSize;
  if (sizes.enable) {
    // Without a current size an empty string is written. A failed write is reported, but the
    // remaining writes go on whichever button is pressed.
    const ListItem* current = CurrentItem(sizes);
    if (!WritePrivateProfileStringA("DocumentSize", "Current", current ? current->value : "", ProfilePath()))
      context().messageBox->Show(hwnd(), "Current", "Write Err", MB_OKCANCEL, 0);
    if (sizes.items && sizes.count > 0) {
      WritePrivateProfileStringA("DocumentSize", "Data00", UserSizeData(sizes.items[0]).c_str(), ProfilePath());
      WritePrivateProfileStringA("DocumentSize", "Unit00", std::to_string(sizes.items[0].number).c_str(), ProfilePath());
    }
    // A call with section, key and text all null writes nothing; it flushes the cached profile, so
    // the dialog opened next finds the entries written above.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, ProfilePath());
  }
  QWidget* main = MainDialog();
  TSaveAreaDlg(context(), main, TSaveAreaDlg::kTemplate, ProfilePath(), module(), &m).Execute();
}

// The dialog's result is not looked at: value edits, gamma and automatic binarization are bound
// again from the model however it was closed, and the summary is rebuilt.
void TPrefQual::EvDetail() {
  if (ButtonHeld()) return;
  SettingsModel& m = context().model;
  QWidget* main = MainDialog();
  TQualDetailDlg(context(), main, TQualDetailDlg::kTemplate, ProfilePath(), module(), parentWidget()).Execute();
  BindValueCtrls();
  BindComboList(gamma_, &m.GammaIMG, kGammaBit, 0);
  BindAutoBinarization();
  SendMessageA(MainWindow(), UM_REBUILDSUMMARY, 0, 0);
}

// ---- Colours, focus mark, picture, hints

void TPrefQual::ShowErrorColours() {
  // The edits stand in the order of the flags: positions 0 to 3 use areaError and 4 to 8 use
  // valueError from 0 on. Position 7, the contrast, thus takes valueError[3]. A new edit has to
  // keep this pairing.
  TMyEdit* edits[9] = {area_[0], area_[1], area_[2], area_[3], resolution_[0], resolution_[1],
                       values_[0], values_[1], values_[2]};
  for (int i = 0; i < 9; ++i) ShowErrorColour(edits[i], i < 4 ? areaError[i] : valueError[i - 4]);
}

LRESULT TPrefQual::EvFocusMark() {
  // The box's focus decides the caption's mark; the box reports each of its
  // focus changes.
  autoBinarizationCaption_->SetHighlight(autoBinarization_->Focused);
  return 1;
}

void TPrefQual::paintEvent(QPaintEvent* event) {
  // No paint changes a control: the mark follows the focus changes alone.
  EvPaint(event);
  DrawResBitmap(kPicture, kPictureBitmap, 1);
}

// ---- Access keys

void TPrefQual::HandleMnemonic(char letter, bool forward) {
  char letters[256] = {};
  LoadResourceString(module(), kLettersString, letters, sizeof letters);
  // Letters and controls are paired by position, so the shorter of the two sets the end; controls
  // beyond the string's length have no access key.
  const std::size_t n = std::min(std::strlen(letters), std::size(kLetterControls));
  for (std::size_t i = 0; i < n; ++i) {
    const int id = kLetterControls[i];
    // A control that is off is passed over and the search goes on, so a letter used twice can
    // still reach a later control.
    if (letters[i] != letter || !PageControlOn(this, id)) continue;
    // Buttons are pressed, check boxes toggled, and everything else only gets the focus.
    const LetterAction action = id == kAreaSave || id == kDetail                           ? LetterAction::Press
                                : id == kLink || id == kAutoBinarization || id == kInverse ? LetterAction::Toggle
                                                                                           : LetterAction::Focus;
    ServePageLetter(this, id, action, letter, letters, kLetterControls);
    return;
  }
  PassPageLetter(this, letter, forward);
}

// Handles the check boxes' letters before normal key processing and answers true when one was
// served. Without Alt a letter counts only while the focus is on a box, its caption or a button;
// in an edit or a list it must stay ordinary input.
bool TPrefQual::PreProcessKey(int key, bool alt) {
  if (!alt) {
    const int id = FocusedControlId();
    if (id != kLink && id != kAutoBinarization && id != kAutoBinarizationCaption && id != kInverse && id != kDetail &&
        id != kAreaSave)
      return false;
  }
  char letters[256] = {};
  LoadResourceString(module(), kLettersString, letters, sizeof letters);
  // Letter keys become capitals, Qt::Key_C giving 'C' for example, so the letters in the resource
  // string have to be capitals to match.
  const char letter = static_cast<char>('A' + (key - Qt::Key_A));
  for (int position : kBoxLetters) {
    // A string too short to reach this position gives the box no letter; the test also keeps the
    // comparison within the loaded text.
    if (static_cast<int>(std::strlen(letters)) <= position || letters[position] != letter) continue;
    const int id = kLetterControls[position];
    if (!PageControlOn(this, id)) continue;
    // The box is toggled only when CountMnemonic answers 0, but it gets the focus in both cases.
    if (!CountMnemonic(letter, letters, kLetterControls)) ToggleBox(this, id);
    context().items->Focus(hwnd(), id);
    return true;
  }
  return false;
}

// 0 enters at the X offset, 1 at the detail button, which also becomes the default button. Any
// other value leaves the focus where it is.
void TPrefQual::FocusPage(int which) {
  if (which == 0) {
    context().items->Focus(hwnd(), kAreaEdits[0]);
  } else if (which == 1) {
    context().items->Focus(hwnd(), kDetail);
    if (auto* button = qobject_cast<QPushButton*>(FindControl(this, kDetail))) button->setDefault(true);
  }
}

// ---- The area and resolution rules

void TPrefQual::ReportArea(int adjusted) {
  SettingsModel& m = context().model;
  const AreaLimits& l = context().limits;
  char width[260], length[260];
  std::snprintf(width, sizeof width, "%s", m.WidthIMG.working);
  std::snprintf(length, sizeof length, "%s", m.LengthIMG.working);
  // The copies are brought from the resolution they were written at to the current one. Once the
  // written resolutions have caught up with the current ones this has nothing left to scale.
  RescalePixelText(width, m.WidthIMG.unit, l.writtenX, m.XresolutionIMG.current);
  RescalePixelText(length, m.LengthIMG.unit, l.writtenY, m.YresolutionIMG.current);
  auto pixels = [&](const char* text, int unit, int axis) {
    // The cast drops the fraction, 1700.9 giving 1700. Values that are not finite or reach 2e9
    // become 0, because converting a double outside the range of int32 is undefined; 2e9 lies just
    // below its limit of 2147483647.
    const double v = ConvertUnit(dsParseDecimal(text), kPixels, unit, axis, kNoClamp);
    return std::isfinite(v) && std::fabs(v) < 2e9 ? static_cast<std::int32_t>(v) : 0;
  };
  std::int32_t area[3] = {pixels(width, m.WidthIMG.unit, kWidth), pixels(length, m.LengthIMG.unit, kLength),
                          CompositionValue(m)};
  // The array lives on this stack frame. SendMessageA returns only after the message has been
  // handled, so the pointer holds during the call; a posted message would outlive it, and a
  // receiver must copy what it wants to keep.
  SendMessageA(MainWindow(), UM_AREACHANGED, static_cast<WPARAM>(adjusted), reinterpret_cast<LPARAM>(area));
}

// Five notices are sent, and only the last carries the caller's code; the others go with 0. By
// then all the area's values have been passed on.
void TPrefQual::NotifyArea(int lastCode) {
  SettingsModel& m = context().model;
  NotifyListChanged("UnitIMG", CurrentCaption(m.UnitIMG).c_str(), 0);
  NotifyListChanged("XoffsetIMG", m.XoffsetIMG.value, 0);
  NotifyListChanged("YoffsetIMG", m.YoffsetIMG.value, 0);
  NotifyListChanged("WidthIMG", m.WidthIMG.value, 0);
  NotifyListChanged("LengthIMG", m.LengthIMG.value, lastCode);
}

// The new unit has to be in the model first, since both the input types and the shown texts are
// taken from it.
void TPrefQual::EvUnitChanged() {
  SettingsModel& m = context().model;
  ReadComboIndex(unit_, &m.UnitIMG);
  SetAreaInputKinds();
  ShowArea();
  ReportArea(0);
  NotifyArea(0);
  UpdateComboTips();
}

// Serves one of the four area edits: typing is read with the partner edit at hand, leaving checks
// the edit alone. Indices 0 and 1 are offsets, 2 and 3 sizes.
void TPrefQual::EvAreaEdit(int index, int notice) {
  SettingsModel& m = context().model;
  const HWND self = hwnd();
  const int unit = m.UnitIMG.current;
  const int composition = CompositionValue(m);
  // With this order index ^ 2 finds the partner: 0 and 2 are X offset and width, 1 and 3 are Y
  // offset and length. The edit and the setting of the partner are then picked by the same number.
  AreaSetting* settings[4] = {&m.XoffsetIMG, &m.YoffsetIMG, &m.WidthIMG, &m.LengthIMG};
  // The partner of each edit: the size of an offset, the offset of a size.
  const int partner = index ^ 2;
  const DialogItem own{self, kAreaEdits[index]}, other{self, kAreaEdits[partner]};
  const bool update = notice == EN_UPDATE;
  if (index < 2) {
    if (update)
      ReadOffsetEdit(own, other, settings[index], settings[partner], &areaError[index], &inputRejected, unit, index);
    else
      CheckOffsetEdit(own, settings[index], &areaError[index], &inputRejected, self, unit, index);
    // Only the offset branch does this, because imprint positions hang on where the area begins
    // and not on its size.
    UpdateImprintPositions();
  } else {
    // The size of the other axis goes along with the composition: the length for the width, the
    // width for the length.
    const AreaSetting* otherSize = settings[index == 2 ? 3 : 2];
    if (update)
      ReadSizeEdit(own, other, settings[index], settings[partner], &areaError[index], &inputRejected, unit, index,
                   otherSize, composition);
    else
      CheckSizeEdit(own, settings[index], &areaError[index], &inputRejected, self, unit, index, otherSize,
                    composition);
  }
  static const char* const kKeys[4] = {"XoffsetIMG", "YoffsetIMG", "WidthIMG", "LengthIMG"};
  // X offset and width, Y offset and length; the length's pair the other way.
  const int first = index == 3 ? 3 : index & 1, second = index == 3 ? 1 : (index & 1) + 2;
  // Both of the pair are told, as the reading functions are handed the partner's setting as well
  // and may change it. Index 0 or 2 tells X offset then width, 1 tells Y offset then length, and 3
  // tells length then Y offset.
  NotifyListChanged(kKeys[first], settings[first]->value, 1);
  NotifyListChanged(kKeys[second], settings[second]->value, 1);
  ReportArea(update ? 1 : 0);
}

// Copies the resolution of the given axis to the other one and shows it there; with the link off
// it does nothing and tells nothing. With X at 300 and Y at 200, axis 0 makes both 300. A notice
// names the axis that was given, not the one that followed.
void TPrefQual::LinkResolution(int axis, bool notify) {
  SettingsModel& m = context().model;
  if (!m.LinkIMG.current) return;
  const int feeder = FeederValue(m);
  // Without the guard the partner's edit would report the written number as typing, and its
  // handler would link back in the other direction.
  OwnWrites own(*this);
  if (axis == 0) {
    m.YresolutionIMG.current = m.XresolutionIMG.current;
    context().limits.resolutionY = m.XresolutionIMG.current;
    BindResolutionCtrls(resolution_[1], &resolutionBars_[1], &m.YresolutionIMG, feeder);
    if (notify) NotifyIntChanged("XresolutionIMG", m.XresolutionIMG.current, 1);
  } else {
    m.XresolutionIMG.current = m.YresolutionIMG.current;
    context().limits.resolutionX = m.YresolutionIMG.current;
    BindResolutionCtrls(resolution_[0], &resolutionBars_[0], &m.XresolutionIMG, feeder);
    if (notify) NotifyIntChanged("YresolutionIMG", m.YresolutionIMG.current, 1);
  }
}

// X offset and width scale with the X resolution, Y offset and length with the Y resolution, from
// the written to the current values. Callers must run this before they move the written
// resolutions on: afterwards both are equal and the texts would keep their old pixel counts. Only
// the working texts are touched, so the callers show the area next.
void TPrefQual::RescaleArea() {
  SettingsModel& m = context().model;
  const AreaLimits& l = context().limits;
  const int x = m.XresolutionIMG.current, y = m.YresolutionIMG.current;
  RescalePixelText(m.XoffsetIMG.working, m.XoffsetIMG.unit, l.writtenX, x);
  RescalePixelText(m.WidthIMG.working, m.WidthIMG.unit, l.writtenX, x);
  RescalePixelText(m.YoffsetIMG.working, m.YoffsetIMG.unit, l.writtenY, y);
  RescalePixelText(m.LengthIMG.working, m.LengthIMG.unit, l.writtenY, y);
}

void TPrefQual::RescaleOthers() {
  SettingsModel& m = context().model;
  const AreaLimits& l = context().limits;
  const int x = m.XresolutionIMG.current, y = m.YresolutionIMG.current;
  char key[64];
  // Each section's texts are first scaled, then its offsets and sizes are fitted in the section's
  // own unit, and only the fitted values are told.
  for (int i = 0; i < NumberedRecords(m.SectionNumberSEC); ++i) {
    SectionSettings& s = m.sections[i];
    RescalePixelText(s.XoffsetSEC.working, s.XoffsetSEC.unit, l.writtenX, x);
    RescalePixelText(s.WidthSEC.working, s.WidthSEC.unit, l.writtenX, x);
    RescalePixelText(s.YoffsetSEC.working, s.YoffsetSEC.unit, l.writtenY, y);
    RescalePixelText(s.LengthSEC.working, s.LengthSEC.unit, l.writtenY, y);
    const int unit = s.UnitSEC.current;
    FitOffsets(&s.XoffsetSEC, &s.YoffsetSEC, &s.WidthSEC, &s.LengthSEC, unit);
    FitSizes(&s.WidthSEC, &s.LengthSEC, unit, -1);
    const std::pair<const char*, const AreaSetting*> texts[] = {
        {"XoffsetSEC", &s.XoffsetSEC}, {"YoffsetSEC", &s.YoffsetSEC}, {"WidthSEC", &s.WidthSEC}, {"LengthSEC", &s.LengthSEC}};
    for (const auto& [name, setting] : texts) {
      // The record number is part of the key, so the width of the third section is told as
      // "WidthSEC,2".
      std::snprintf(key, sizeof key, "%s,%d", name, i);
      NotifyListChanged(key, setting->value, 0);
    }
  }
  // Imprints have a position but no size here, so two texts are scaled and then converted to the
  // unit chosen for that imprint.
  for (int i = 0; i < NumberedRecords(m.EndorserNumberEND); ++i) {
    EndorserSettings& e = m.endorsers[i];
    RescalePixelText(e.XoffsetEND.working, e.XoffsetEND.unit, l.writtenX, x);
    RescalePixelText(e.YoffsetEND.working, e.YoffsetEND.unit, l.writtenY, y);
    ConvertAreaUnit(&e.XoffsetEND, e.UnitEND.current, kXoffset);
    ConvertAreaUnit(&e.YoffsetEND, e.UnitEND.current, kYoffset);
    std::snprintf(key, sizeof key, "%s,%d", "XoffsetEND", i);
    NotifyListChanged(key, e.XoffsetEND.value, 0);
    std::snprintf(key, sizeof key, "%s,%d", "YoffsetEND", i);
    NotifyListChanged(key, e.YoffsetEND.value, 0);
  }
}

// The common path after a resolution change: limit it, optionally bind edits and bars again,
// rescale and show the area, tell the values, and finally record the resolutions as written.
// Callers that react to typing pass rebind as false, so the edit in use is not rewritten under the
// user's hands.
void TPrefQual::ApplyResolution(int axis, bool rebind, bool limit, bool keepOthers) {
  SettingsModel& m = context().model;
  AreaLimits& l = context().limits;
  const int feeder = FeederValue(m);
  // 1. Within the device's frame memory.
  LimitResolution(axis, limit);
  // 2. The other pair first, then the own one with the link's value.
  if (rebind) {
    OwnWrites own(*this);
    // With the link on, the resolution of the given axis takes the other one's value. For axis 0
    // the Y pair is bound first and X then copies Y, so a caller that wants X to win must have
    // brought Y along beforehand. The copy goes into the limits too, before the own pair is bound.
    if (axis == 0) {
      BindResolutionCtrls(resolution_[1], &resolutionBars_[1], &m.YresolutionIMG, feeder);
      if (m.LinkIMG.current) {
        m.XresolutionIMG.current = m.YresolutionIMG.current;
        l.resolutionX = m.XresolutionIMG.current;
      }
      BindResolutionCtrls(resolution_[0], &resolutionBars_[0], &m.XresolutionIMG, feeder);
    } else {
      BindResolutionCtrls(resolution_[0], &resolutionBars_[0], &m.XresolutionIMG, feeder);
      if (m.LinkIMG.current) {
        m.YresolutionIMG.current = m.XresolutionIMG.current;
        l.resolutionY = m.YresolutionIMG.current;
      }
      BindResolutionCtrls(resolution_[1], &resolutionBars_[1], &m.YresolutionIMG, feeder);
    }
  }
  // 3. The image area at the current resolutions.
  l.resolutionX = m.XresolutionIMG.current;
  l.resolutionY = m.YresolutionIMG.current;
  RescaleArea();
  // 4. Shown again.
  const bool adjusted = !ShowArea();
  // 5. Told.
  NotifyArea(0);
  // The last notice carries 1 when showing the area had to change a value, and 0 otherwise.
  NotifyIntChanged("XresolutionIMG", m.XresolutionIMG.current, 0);
  NotifyIntChanged("YresolutionIMG", m.YresolutionIMG.current, adjusted ? 1 : 0);
  // 6. The sections and imprints inside the area.
  if (!keepOthers) RescaleOthers();
  // 7. Everything is at the current resolutions now.
  l.resolutionX = l.writtenX = m.XresolutionIMG.current;
  // This has to stay last. The rescaling above works from the written resolutions, and leaving
  // them at their old values would scale the same texts a second time on the next call.
  l.resolutionY = l.writtenY = m.YresolutionIMG.current;
}

void TPrefQual::EvResolutionEdit(int axis, int notice) {
  SettingsModel& m = context().model;
  AreaLimits& l = context().limits;
  ResolutionSetting* resolution = axis == 0 ? &m.XresolutionIMG : &m.YresolutionIMG;
  const char* key = axis == 0 ? "XresolutionIMG" : "YresolutionIMG";
  if (notice == EN_UPDATE) {
    // The typed number goes to the model and the bar, then to the linked partner. ApplyResolution
    // comes after both, so that it sees the final pair.
    ReadResolutionEdit(resolution_[axis], &resolutionBars_[axis], resolution, &valueError[axis], &inputRejected, axis);
    LinkResolution(axis, true);
    // Both limits are taken from the model, since LinkResolution sets only the partner's and the
    // typed axis would stay behind.
    l.resolutionX = m.XresolutionIMG.current;
    l.resolutionY = m.YresolutionIMG.current;
    ApplyResolution(axis, false, false, true);
    ReportArea(0);
    NotifyIntChanged(key, resolution->current, 1);
    return;
  }
  // A focus loss that arises while the check below is still running is ignored; the flag is
  // cleared only at the end, once the linked partner has been brought along.
  if (ValidatingResolution) return;
  ValidatingResolution = true;
  ApplyResolution(axis, false, false, false);
  ValidateResolutionEdit(resolution_[axis], resolution, &valueError[axis], &inputRejected, axis);
  NotifyIntChanged(key, resolution->current, 1);
  LinkResolution(axis, true);
  ValidatingResolution = false;
}

void TPrefQual::EvLink() {
  SettingsModel& m = context().model;
  // The box is read first because both calls below test the link in the model. When it was just
  // switched on, ApplyResolution for axis 0 gives X the value of Y: 300 and 200 become 200 and
  // 200, unless the limits change them. LinkResolution then tells X. With the link off neither
  // copies anything.
  ReadCheckBox(&link_, &m.LinkIMG);
  ClampResolution();
  ApplyResolution(0, true, false, false);
  LinkResolution(0, true);
  ReportArea(0);
  NotifyFlagChanged("LinkIMG", m.LinkIMG.current, 0);
}

void TPrefQual::EvCompositionChanged() {
  SettingsModel& m = context().model;
  AreaLimits& l = context().limits;
  ReadComboIndex(composition_, &m.ImageCompositionIMG);
  // Composition 2 takes the grey limits; every other value takes the binary ones.
  const bool grey = CompositionValue(m) == 2;
  l.active = grey ? l.grey : l.binary;
  // The ranges are copied for both axes before the resolutions are limited and bound again, so
  // those steps find the new composition's values in place.
  for (ResolutionSetting* r : {&m.XresolutionIMG, &m.YresolutionIMG})
    std::copy(std::begin(grey ? r->grey : r->binary), std::end(grey ? r->grey : r->binary), std::begin(r->active));
  PlaceDocumentArea();
  LimitResolution(0, true);
  ForceSetImageComposition();
  UpdateImgItems();
  BindValueCtrls();
  BindComboList(gamma_, &m.GammaIMG, kGammaBit, 0);
  BindAutoBinarization();
  SendMessageA(MainWindow(), UM_UPDATEMAINCTRLS, 0, 0);
  // The resolutions are bound again here, after the ranges and the other controls have been
  // changed, so edits and bars show the new range and the area is fitted to the result.
  ApplyResolution(0, true, true, false);
  ReportArea(0);
  NotifyListChanged("ImageCompositionIMG", CurrentCaption(m.ImageCompositionIMG).c_str(), 6);
  SendMessageA(MainWindow(), UM_REBUILDSUMMARY, 0, 0);
  UpdateComboTips();
}

// Takes over the frame set in the preview. The frame is the source for all four values, and the
// code passed in is not used.
void TPrefQual::AreaChanged(int) {
  SettingsModel& m = context().model;
  const PreviewParams& p = context().preview;
  const double values[4] = {p.frameX, p.frameY, p.frameWidth, p.frameLength};
  AreaSetting* settings[4] = {&m.XoffsetIMG, &m.YoffsetIMG, &m.WidthIMG, &m.LengthIMG};
  // 1. The dragged area in inches.
  for (int i = 0; i < 4; ++i) {
    // The texts get two decimals and are marked as inches; ShowArea then presents them in the unit
    // chosen on the page.
    dsFormatFixedAway(values[i], 2, settings[i]->working, sizeof settings[i]->working);
    settings[i]->unit = kInch;
  }
  // 2. Shown and reported.
  const bool adjusted = !ShowArea();
  ReportArea(adjusted ? 1 : 0);
  // 3. The current document size takes it.
  if (ListItem* size = CurrentItem(m.DocumentSize)) {
    // The document size keeps the frame's own numbers rather than the rounded texts: a width of
    // 8.267 is shown from "8.27" but stored as 8.267. Without a current size this step is left
    // out.
    size->number = kInch;
    for (int i = 0; i < 4; ++i) size->data[i] = static_cast<float>(values[i]);
  }
  // 4. Told.
  NotifyArea(adjusted ? 1 : 0);
  // 5. The imprints follow the offset.
  UpdateImprintPositions();
}

// Adapts the page to a choice made in the main dialog. Code 1 also takes over new resolutions; for
// other codes only the threshold, automatic binarization and the area are brought up to date.
void TPrefQual::MainSelChanged(int code) {
  SettingsModel& m = context().model;
  AreaLimits& l = context().limits;
  const int feeder = FeederValue(m);
  // 1. The resolutions the main dialog limited for its new choice.
  if (code == 1) {
    OwnWrites own(*this);
    // The two resolutions may have been limited differently. With the link on the lower one is
    // used for both, 300 and 200 giving 200 twice, so neither exceeds its limit.
    m.XresolutionIMG.current = l.resolutionX;
    m.YresolutionIMG.current = l.resolutionY;
    if (m.LinkIMG.current)
      m.XresolutionIMG.current = m.YresolutionIMG.current = std::min(l.resolutionX, l.resolutionY);
    BindResolutionCtrls(resolution_[0], &resolutionBars_[0], &m.XresolutionIMG, feeder);
    BindResolutionCtrls(resolution_[1], &resolutionBars_[1], &m.YresolutionIMG, feeder);
  }
  // 2. The threshold and automatic binarization, the area at the resolutions.
  {
    OwnWrites own(*this);
    BindScrollEdit(values_[2], &valueBars_[2], &m.ThresholdIMG, kValueBits[2], 0);
  }
  BindAutoBinarization();
  // Rescaling comes before the written resolutions are updated, since it needs the old ones as its
  // starting point. The update also carries a resolution lowered by the link back into the limits.
  RescaleArea();
  l.resolutionX = l.writtenX = m.XresolutionIMG.current;
  l.resolutionY = l.writtenY = m.YresolutionIMG.current;
  // 3. Shown and reported.
  const bool adjusted = !ShowArea();
  ReportArea(adjusted ? 1 : 0);
  // 4. Told.
  NotifyArea(0);
  // Resolutions are told after the area, and the last notice says with 1 that the area had to be
  // adjusted.
  NotifyIntChanged("XresolutionIMG", m.XresolutionIMG.current, 0);
  NotifyIntChanged("YresolutionIMG", m.YresolutionIMG.current, adjusted ? 1 : 0);
}
