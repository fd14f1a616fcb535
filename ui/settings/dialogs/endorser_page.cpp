// The endorser page: the imprint list, the kind with its date, string and
// counters, the face, size and colour, the enable switch, all clear,
// colours, picture, hints and access keys; and the imprint's position kept
// as a distance from the image area's offset.

#include "endorser_page.h"

#include "controls.h"
#include "edit_notices.h"
#include "main_dialog.h"
#include "page_support.h"
#include "program.h"
#include "templates.h"

#include "settings/main_dialog.h"
#include "settings/window_messages.h"

#include <decimal_text.h>

#include <gdi/wingdi.h>
#include <win32/messages.h>
#include <win32/msgbox.h>
#include <win32/text.h>

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <vector>

namespace {

// Shows one imprint's record in the page's controls and writes the user's changes back to it.
// BindAll loads the current record; EvCommand sends each notice to a handler that stores the value
// and reports it under a key with the imprint's index. OwnWrites marks the page's own texts so
// that they are not taken for typing. Number edits are checked while typed and corrected when the
// focus leaves, with one error flag for each. Positions are kept as a distance from the image
// area's offset, in the unit they were last set in, and are fitted to the extents whenever shown.
// AreaChanged brings changes made in the preview back into the record.
constexpr int kImprint = 1367, kUnit = 1368, kDate = 1369, kFace = 1370, kColour = 1371;
constexpr int kCombos[5] = {kImprint, kUnit, kDate, kFace, kColour};
constexpr int kPositions[2] = {1378, 1379};
constexpr int kString = 1380;
constexpr int kCounters[4] = {1381, 1382, 1383, 1384};
constexpr int kSize = 1385, kSizeBar = 1387;
constexpr int kEnable = 1366, kAllClear = 1377, kPicture = 1365;
constexpr int kKinds[4] = {1400, 1401, 1402, 1403};
constexpr int kEdits[8] = {1378, 1379, 1380, 1381, 1382, 1383, 1384, 1385};
constexpr int kPictureBitmap = 144;
constexpr int kCounterLimit = 99999;
constexpr int kSmallestFont = 1, kLargestFont = 128;
const char* const kCounterKeys[4] = {"CountUpOffset", "CountUpStep", "CountDownOffset", "CountDownStep"};
// In the order of kPositions, so one axis index serves the edit, the key and the error flag.
const char* const kPositionKeys[2] = {"XoffsetEND", "YoffsetEND"};
// Letter positions of string 5103.
enum Letter { kImprintLetter, kEnableLetter, kAllClearLetter, kPositionLetter, kKindLetter, kFontLetter };

constexpr PageHint kHints[] = {{1367, 7122}, {1366, 7110}, {1377, 7115}, {1378, 7125}, {1379, 7126}, {1368, 7124},
                           {1400, 7111}, {1369, 7111}, {1401, 7123}, {1380, 7123}, {1371, 7117}, {1402, 7120},
                           {1381, 7119}, {1382, 7121}, {1403, 7113}, {1383, 7112}, {1384, 7114}, {1370, 7116},
                           {1385, 7118}, {1387, 7118}};


// A distance written as the page shows it: hundredths for inches.
void WriteDistance(char* text, std::size_t size, double value, int unit) {
  dsFormatFixedAway(value, unit == kInch ? 2 : 0, text, size);
}

// The TrueType faces of a listing, in its order.
int CALLBACK CollectFace(const LOGFONTA* font, const TEXTMETRICA*, DWORD type, LPARAM data) {
  // The name is measured with a bound because it may fill its array without a closing zero.
  // Answering 1 keeps the listing going, also past faces that are skipped.
  auto* faces = reinterpret_cast<std::vector<std::string>*>(data);
  if (font && faces && (type & TRUETYPE_FONTTYPE)) faces->emplace_back(font->lfFaceName, strnlen(font->lfFaceName, LF_FACESIZE));
  return 1;
}

}  // namespace

// ---- Construction

TSpecStmp::TSpecStmp(SettingsContext& context, QWidget* parent, int templateId, const char* profilePath,
                     HMODULE module)
    : TTabPage(context, parent, templateId, profilePath, module, kLettersString, kLetterControls, kHints,
               std::size(kHints)),
      sizeBar_(hwnd(), kSizeBar),
      enable_(hwnd(), kEnable),
      allClear_(hwnd(), kAllClear) {
  imprint_ = new TCM2(this, kImprint, 0, module);
  unit_ = new TCM2(this, kUnit, 0, module);
  date_ = new TCM2(this, kDate, 0, module);
  face_ = new TCM2(this, kFace, 0, module);
  colour_ = new TCM2(this, kColour, 0, module);
  for (int i = 0; i < 2; ++i) position_[i] = new TMyEdit(this, kPositions[i], 0, module, 1);
  string_ = new TXEdit(this, kString, 256, module);
  for (int i = 0; i < 4; ++i) counters_[i] = new TMyEdit(this, kCounters[i], 0, module, 1);
  size_ = new TMyEdit(this, kSize, 0, module, 1);
  sentinels_[0] = new TXEdit(this, 1255, 0, module);
  sentinels_[1] = new TXEdit(this, 1256, 0, module);
  // The counters and the size keep these filter kinds for good; the position edits get theirs from
  // the imprint's unit in BindAll and EvUnitChanged.
  for (TMyEdit* e : counters_) e->SetInputType(4, nullptr);
  size_->SetInputType(5, nullptr);
}

TSpecStmp::~TSpecStmp() {
  // Cleared only while it still names this page, so the entry of another page is left alone.
  if (Program().endorserPage == hwnd()) Program().endorserPage = nullptr;
}

HWND TSpecStmp::MainWindow() const { return context().mainDialog; }

// The index is not checked here. Code that reaches into the records goes through Imprint or tests
// the range itself.
int TSpecStmp::ImprintIndex() const { return context().model.EndorserNumberEND.current; }

// The current imprint's record, or null when the imprint list is disabled or its index lies
// outside the numbered records. The pointer goes into the model and belongs to the index of this
// moment, so fetch it again after the current imprint changes.
EndorserSettings* TSpecStmp::Imprint() const {
  SettingsModel& m = context().model;
  const int e = m.EndorserNumberEND.current;
  if (!m.EndorserNumberEND.enable || e < 0 || e >= NumberedRecords(m.EndorserNumberEND)) return nullptr;
  return &m.endorsers[e];
}

// Reports are told apart by imprint: with index 1, "XoffsetEND" becomes "XoffsetEND,1".
std::string TSpecStmp::Key(const char* name) const {
  char key[64];
  std::snprintf(key, sizeof key, "%s,%d", name, ImprintIndex());
  return key;
}

bool TSpecStmp::EvInitDialog() {
  const bool answer = TTabPage::EvInitDialog();
  BuildCaptionTable();
  // The page checks its kind buttons itself, none at all included.
  for (int id : kKinds)
    if (auto* radio = qobject_cast<QRadioButton*>(FindControl(this, id))) radio->setAutoExclusive(false);
  BindAll();
  UpdateComboTips();
  ConnectControls();
  installEventFilter(this);
  return answer;
}

void TSpecStmp::ConnectControls() {
  ConnectPageControls(this, {kImprint, kUnit, kDate, kFace, kColour},
                      {kEnable, kAllClear, kKinds[0], kKinds[1], kKinds[2], kKinds[3]}, {});
  // Every action of the size bar is one WM_VSCROLL, the drag's moves too.
  if (auto* bar = qobject_cast<QScrollBar*>(FindControl(this, kSizeBar))) {
    const HWND self = hwnd();
    // lParam carries the bar's id, not a window handle; HandleMessage compares it with kSizeBar.
    // The code in wParam is not passed on to EvVScroll, which reads the bar itself.
    auto send = [self](int code) { SendMessageA(self, WM_VSCROLL, static_cast<WPARAM>(code), static_cast<LPARAM>(kSizeBar)); };
    connect(bar, &QAbstractSlider::actionTriggered, this, [send](int action) {
      if (action != QAbstractSlider::SliderNoAction) send(action == QAbstractSlider::SliderMove ? 5 : 8);
    });
  }
}

// ---- Binding

void TSpecStmp::DisableAll() {
  const HWND self = hwnd();
  DialogItemsPort& items = *context().items;
  // Mind the opposite senses: 1 turns a control off in EnableComboById and EnableEditById, while
  // items.Enable takes true for on.
  for (int id : kCombos) EnableComboById(self, id, 1);
  for (int id : kEdits) EnableEditById(self, id, 1);
  for (int id : {kEnable, kKinds[0], kKinds[1], kKinds[2], kKinds[3], kSizeBar, kAllClear}) items.Enable(self, id, false);
}

// Loads the whole page from the current imprint's record; run at the start, after another imprint
// is chosen here or in the preview, and after all clear. The guard lasts to the end of the method,
// so EvCommand drops the EN_UPDATE of the texts written here.
void TSpecStmp::BindAll() {
  OwnWrites own(*this);
  SettingsModel& m = context().model;
  DialogItemsPort& items = *context().items;
  const HWND self = hwnd();
  // 1.
  EnableBySection(&allClear_, "AllClearEND", true);
  // 2. No imprints: nothing to show.
  EndorserSettings* e = Imprint();
  if (!e) {
    DisableAll();
    ShowErrorColours();
    return;
  }
  // 3. The imprint and its unit.
  BindComboList(imprint_, &m.EndorserNumberEND, 0, 0);
  BindComboList(unit_, &e->UnitEND, 0, 0);
  // The unit decides which characters a position edit takes, so the filters are set before the
  // positions are shown in step 10.
  for (TMyEdit* p : position_) p->SetInputType(e->UnitEND.current, nullptr);
  // 4.
  BindFont();
  // 5.
  BindCheckBox(&enable_, &e->EndorserEnableEND, 0, 0);
  // Whether the date list is enabled is settled later by BindStatus, which turns it off unless
  // kind 0 is current.
  BindComboList(date_, &e->SettingDateEND, 0, 0);
  // 6.
  const int values[4] = {e->countUpOffset, e->countUpStep, e->countDownOffset, e->countDownStep};
  for (int i = 0; i < 4; ++i) items.SetText(self, kCounters[i], std::to_string(values[i]));
  // 7.
  EvColourChanged();
  // 8.
  BindStatus();
  // 9.
  items.SetText(self, kString, e->imprint ? *e->imprint : std::string());
  // 10.
  ShowPosition(position_[0], &e->XoffsetEND, e->UnitEND.current, kXoffset);
  ShowPosition(position_[1], &e->YoffsetEND, e->UnitEND.current, kYoffset);
  ShowErrorColours();
}

void TSpecStmp::FillFaces() {
  DialogItemsPort& items = *context().items;
  const HWND self = hwnd();
  // The count is taken once and entry 0 deleted that many times, since the rest move up after each
  // deletion.
  for (int n = items.ComboCount(self, kFace); n > 0; --n) items.ComboDelete(self, kFace, 0);
  std::vector<std::string> faces;
  HDC dc = GetDC(hwnd());
  context().listFonts(dc, nullptr, CollectFace, reinterpret_cast<LPARAM>(&faces));
  if (dc) ReleaseDC(hwnd(), dc);
  for (const std::string& f : faces) items.ComboAdd(self, kFace, f);
}

// Puts the size into the edit with a "P" behind it, 14 as "14P". The record's fontSize holds the
// bare number.
void TSpecStmp::ShowFontSize(int size) {
  OwnWrites own(*this);
  context().items->SetText(hwnd(), kSize, std::to_string(size) + "P");
}

void TSpecStmp::BindFont() {
  EndorserSettings* e = Imprint();
  DialogItemsPort& items = *context().items;
  const HWND self = hwnd();
  // FontEND has two roles: its enable flag switches the face, colour, size and bar together, and
  // its current value is the colour chosen.
  const bool on = e && e->FontEND.enable;
  for (int id : {kFace, kColour, kSize, kSizeBar}) items.Enable(self, id, on);
  if (!on) return;
  // 1. The faces.
  FillFaces();
  // 2. The imprint's face, else the default face, else the first.
  auto* combo = qobject_cast<QComboBox*>(FindControl(this, kFace));
  const int count = items.ComboCount(self, kFace);
  // Compares without regard to case and answers the first match, or -1 when there is none or the
  // combo box was not found.
  auto find = [&](const char* face) {
    for (int i = 0; combo && i < count; ++i)
      if (lstrcmpiA(combo->itemText(i).toUtf8().constData(), face) == 0) return i;
    return -1;
  };
  int chosen = find(e->fontFace);
  if (chosen < 0) chosen = find(DefaultImprintFace());
  if (chosen < 0 && count > 0) chosen = 0;
  // With an empty face list nothing is selected and the record keeps its face name.
  if (chosen >= 0) {
    items.ComboSelect(self, kFace, chosen);
    // What is shown is what the imprint is drawn with.
    CopyCut(e->fontFace, sizeof e->fontFace, combo ? combo->itemText(chosen).toStdString() : std::string());
  }
  // 3. The size: the top of the bar is the largest.
  const int size = std::clamp(dsParseInt(e->fontSize), kSmallestFont, kLargestFont);
  items.ScrollRange(self, kSizeBar, kSmallestFont, kLargestFont);
  // Bar positions run against the sizes: 129 less the size, so 14 stands at 115 and 128 at 1.
  // EvVScroll turns this round with the same sum.
  items.ScrollSetPosition(self, kSizeBar, kLargestFont + 1 - size);
  std::snprintf(e->fontSize, sizeof e->fontSize, "%d", size);
  ShowFontSize(size);
  // 4. The colours.
  BindComboList(colour_, &e->FontEND, 0, 0);
}

// Brings the kind buttons and their inputs in line with the record. It starts from everything off
// and then turns on the inputs of the one current kind, so it serves a first binding and a change
// of kind alike.
void TSpecStmp::BindStatus() {
  EndorserSettings* e = Imprint();
  DialogItemsPort& items = *context().items;
  const HWND self = hwnd();
  // 1. Everything off.
  EnableComboById(self, kDate, 1);
  for (int id : {kString, kCounters[0], kCounters[1], kCounters[2], kCounters[3]}) EnableEditById(self, id, 1);
  // No button may stay checked at this point, which Qt's auto-exclusive radio buttons would not
  // allow; EvInitDialog has switched that off.
  for (int id : kKinds) items.SetCheck(self, id, 0);
  if (!e) return;
  AvailSetting& status = e->SettingStatusEND;
  if (!status.enable) {
    for (int id : kKinds) items.Enable(self, id, false);
    return;
  }
  // 2. The kinds on offer, the current one checked with its controls.
  for (int k = 0; k < 4; ++k) items.Enable(self, kKinds[k], (status.available & (1 << k)) != 0);
  // An index outside 0 to 3 is put to 0 in the record too, because it picks from kKinds just
  // below.
  if (status.current < 0 || status.current > 3) status.current = 0;
  const int kind = status.current;
  items.SetCheck(self, kKinds[kind], 1);
  switch (kind) {
    case 0: EnableComboById(self, kDate, 0); break;
    case 1: EnableEditById(self, kString, 0); break;
    case 2: EnableEditById(self, kCounters[0], 0); EnableEditById(self, kCounters[1], 0); break;
    default: EnableEditById(self, kCounters[2], 0); EnableEditById(self, kCounters[3], 0); break;
  }
  char caption[256] = {}, second[256] = {}, field[256] = {};
  FindKeyCaption(caption, "SettingStatusEND", sizeof caption, second, sizeof second);
  // The second text is a list with one field for each kind; the current kind's field is what gets
  // reported.
  GetListField(second, field, sizeof field, kind);
  NotifyListChanged(Key("SettingStatusEND").c_str(), field, 1);
}

// A tip takes the text selected at the time of the call, so this has to follow a change of
// selection. The combo handlers end with it.
void TSpecStmp::UpdateComboTips() {
  for (TCM2* combo : {imprint_, unit_, date_, face_, colour_}) combo->SetTipText();
}

// ---- Messages

LRESULT TSpecStmp::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  switch (message) {
    case WM_VSCROLL:
      if (static_cast<int>(lParam) == kSizeBar) EvVScroll();
      // The message counts as handled even when it names another control, so the base class does
      // not see it.
      handled = true;
      return 0;
    default: break;
  }
  return TTabPage::HandleMessage(message, wParam, lParam, handled);
}

// Sorts the notices: combo boxes first, then clicks, then edits. For edits, EN_UPDATE checks and
// stores while the user types, and EN_KILLFOCUS corrects the text and shows the range if the last
// entry was refused.
void TSpecStmp::EvCommand(int id, int notice) {
  if (ServeComboNotice(id, notice,
                       {{imprint_, [this] { EvImprintChosen(); }},
                        {unit_, [this] { EvUnitChanged(); }},
                        {date_, [this] { EvDateChanged(); }},
                        {face_, [this] { EvFaceChanged(); }},
                        {colour_, [this] { EvColourChanged(); }}}))
    return;
  if (notice == kNoticeClicked) {
    for (int k = 0; k < 4; ++k)
      if (id == kKinds[k]) return EvKind(k);
    if (id == kEnable) return EvEnable();
    if (id == kAllClear) return EvAllClear();
  }
  const bool edit = std::find(std::begin(kEdits), std::end(kEdits), id) != std::end(kEdits);
  if (!edit) return;
  // A number edit selects its whole text on focus, so typing replaces it; the string edit is left
  // as it is.
  if (notice == EN_SETFOCUS && id != kString) {
    context().items->Select(hwnd(), id, 0, -1);
    return;
  }
  if (notice != EN_UPDATE && notice != EN_KILLFOCUS) return;
  // What the page writes into its edits itself is no typing.
  if (notice == EN_UPDATE && ownWrites_ > 0) return;
  // The edit handlers below use the record without testing it for null, so they depend on this
  // check.
  if (!Imprint()) return;
  if (id == kString) {
    if (notice == EN_UPDATE) EvString();
    return;
  }
  for (int axis = 0; axis < 2; ++axis)
    if (id == kPositions[axis]) EvPosition(axis, notice);
  for (int i = 0; i < 4; ++i)
    if (id == kCounters[i]) EvCounter(i, notice);
  if (id == kSize) EvFontSize(notice);
  // Both notices can change an error flag, so the colours are brought up to date after either. The
  // string has no flag and has returned before this.
  ShowErrorColours();
}

// Whether the focus is going to the all clear button. Qt has already moved its focus widget when
// the edit's kill-focus notice arrives, so this names the new control. The callers then drop a
// pending error, and no range box stands in the way of the click.
bool TSpecStmp::LeavingToAllClear() const {
  const QWidget* focus = QApplication::focusWidget();
  return focus && focus == FindControl(this, kAllClear);
}

// ---- The imprint, its kind, date, face, colour, switch and string

void TSpecStmp::EvImprintChosen() {
  SettingsModel& m = context().model;
  if (!m.EndorserNumberEND.enable) return;
  ReadComboIndex(imprint_, &m.EndorserNumberEND);
  BindAll();
  // AreaChanged takes a difference between this index and the model's as a choice made in the
  // preview. Left behind, it would switch the page back to the former imprint.
  context().preview.currentEndorser = m.EndorserNumberEND.current;
  SendMessageA(MainWindow(), UM_REFRESHPREVIEW, 1, 0);
  UpdateComboTips();
}

void TSpecStmp::EvDateChanged() {
  EndorserSettings* e = Imprint();
  if (!e) return;
  ReadComboIndex(date_, &e->SettingDateEND);
  NotifyListChanged(Key("SettingDateEND").c_str(), CurrentCaption(e->SettingDateEND).c_str(), 1);
  UpdateComboTips();
}

void TSpecStmp::EvFaceChanged() {
  EndorserSettings* e = Imprint();
  if (!e) return;
  // The face is taken from the combo box's text, not its index, and cut to the size of the
  // record's field.
  CopyCut(e->fontFace, sizeof e->fontFace, context().items->GetText(hwnd(), kFace));
  NotifyListChanged(Key("FontType").c_str(), e->fontFace, 1);
  UpdateComboTips();
}

// Also run by BindAll for each binding, so it must work without a choice by the user: it then
// reads back the entry just bound and reports it.
void TSpecStmp::EvColourChanged() {
  EndorserSettings* e = Imprint();
  if (!e) return;
  ReadComboIndex(colour_, &e->FontEND);
  NotifyListChanged(Key("CurrentColor").c_str(), CurrentCaption(e->FontEND).c_str(), 4);
  UpdateComboTips();
}

void TSpecStmp::EvKind(int kind) {
  EndorserSettings* e = Imprint();
  if (!e) return;
  // Just the index is stored here; BindStatus does the checking, the enabling and the report.
  e->SettingStatusEND.current = kind;
  BindStatus();
}

void TSpecStmp::EvEnable() {
  EndorserSettings* e = Imprint();
  if (!e) return;
  ReadCheckBox(&enable_, &e->EndorserEnableEND);
  const int n = ImprintIndex();
  // The preview has kPreviewRecords places, a separate limit from the number of imprints, so the
  // index is tested before it is used there.
  if (n >= 0 && n < kPreviewRecords)
    context().preview.endorsers[n].state = e->EndorserEnableEND.current ? kRecordOn : kRecordOff;
  NotifyFlagChanged(Key("EndorserEnableEND").c_str(), e->EndorserEnableEND.current, 1);
}

void TSpecStmp::EvString() {
  EndorserSettings* e = Imprint();
  std::string text = context().items->GetText(hwnd(), kString);
  if (text.size() > 4096) text.resize(4096);
  // A record may have no string yet. The first text creates one that the record then holds; later
  // texts reuse it.
  if (e->imprint)
    *e->imprint = text;
  else
    e->imprint = new std::string(text);
  NotifyListChanged(Key("SettingStringEND").c_str(), text.c_str(), 1);
}

// ---- Counters and the font size

void TSpecStmp::ShowCountRange(int minimum, int maximum) {
  char text[512];
  // For the font size this reads "1 - 128" followed by the suffix.
  std::snprintf(text, sizeof text, "%d - %d%s", minimum, maximum, context().rangeSuffix);
  context().messageBox->Show(MainWindow(), text, context().programTitle.c_str(), MB_OK, 0);
}

// The shared course of the counters and the font size. On EN_UPDATE the limited value is stored
// and the flag set, but the edit keeps what was typed. When the focus leaves, the limited text is
// put into the edit, after a box with the range if the flag was set. With 1 to 128, a typed 130
// raises the flag at once and brings the box on leaving. The answer tells the caller whether to
// report the value.
bool TSpecStmp::LimitedEdit(int id, int notice, int& flag, int minimum, int maximum,
                            const std::function<void(const char*)>& store, const std::function<void(const char*)>& put,
                            bool refresh) {
  DialogItemsPort& items = *context().items;
  const HWND self = hwnd();
  char text[256] = {};
  auto limited = [&] {
    CopyCut(text, sizeof text, items.GetText(self, id));
    // The maximum comes before the minimum in this call.
    const bool inside = ClampNumberText(text, 1, maximum, minimum);
    store(text);
    return inside;
  };
  if (notice == EN_UPDATE) {
    // flag belongs to this edit and lasts until it is left or corrected; inputRejected is shared
    // by the page's edits.
    flag = inputRejected = limited() ? 0 : 1;
    return true;
  }
  inputRejected = 0;
  if (LeavingToAllClear()) {
    flag = 0;
    // The edit keeps its text, nothing is stored again and the caller makes no report.
    return false;
  }
  // The result is not used: the flag from the last update decides whether the range is shown. The
  // call fills text with the limited number for put.
  limited();
  OwnWrites own(*this);
  if (flag == 1) {
    ShowCountRange(minimum, maximum);
    flag = 0;
    put(text);
    // Seven characters cover the longest number possible here, "-99999" with six, so the next key
    // replaces the whole entry.
    items.Select(self, id, 0, 7);
    items.Focus(self, id);
    if (refresh) SendMessageA(MainWindow(), UM_REFRESHPREVIEW, 1, 0);
  } else {
    put(text);
  }
  return true;
}

void TSpecStmp::EvCounter(int index, int notice) {
  EndorserSettings* e = Imprint();
  // In the order of kCounters and kCounterKeys. The error flags of the four counters must also
  // follow one another in this order, since the index is added to the first.
  int* values[4] = {&e->countUpOffset, &e->countUpStep, &e->countDownOffset, &e->countDownStep};
  const int id = kCounters[index];
  const bool offset = index == 0 || index == 2;
  const bool tell = LimitedEdit(
      id, notice, error[kCountUpOffsetError + index], -kCounterLimit, kCounterLimit,
      [&](const char* text) { *values[index] = dsParseInt(text); },
      [&](const char* text) { context().items->SetText(hwnd(), id, text); }, offset);
  // Reported only when LimitedEdit answered true, and with the stored number, which may differ
  // from the text still in the edit.
  if (tell) NotifyIntChanged(Key(kCounterKeys[index]).c_str(), *values[index], offset ? 1 : 0);
}

void TSpecStmp::EvFontSize(int notice) {
  EndorserSettings* e = Imprint();
  const bool tell = LimitedEdit(
      kSize, notice, error[kFontSizeError], kSmallestFont, kLargestFont,
      [&](const char* text) {
        CopyCut(e->fontSize, sizeof e->fontSize, text);
        // The bar follows the typing: a size of 40 moves it to position 89.
        context().items->ScrollSetPosition(hwnd(), kSizeBar, kLargestFont + 1 - dsParseInt(text));
      },
      [&](const char* text) { ShowFontSize(dsParseInt(text)); }, false);
  if (tell) NotifyListChanged(Key("FontSize").c_str(), e->fontSize, 1);
}

// Takes the size from the bar. The edit is written under OwnWrites, so EvFontSize does not run for
// it; storing, error colours and the report are therefore done here.
void TSpecStmp::EvVScroll() {
  EndorserSettings* e = Imprint();
  if (!e || !e->FontEND.enable) return;
  DialogItemsPort& items = *context().items;
  const HWND self = hwnd();
  auto* bar = qobject_cast<QScrollBar*>(FindControl(this, kSizeBar));
  // Qt emits actionTriggered after moving the slider position but before updating the value, so
  // the slider position is the one that is up to date.
  const int position = bar ? bar->sliderPosition() : items.ScrollPosition(self, kSizeBar);
  int size = kLargestFont + 1 - position;
  // With a refused entry pending, a bar at 100 gives 29, which goes to 1, and a bar at 60 gives
  // 69, which goes to 128.
  if (error[kFontSizeError]) {
    // A rejected entry: the bar jumps to the end it was pulled towards.
    size = size < 64 ? kSmallestFont : kLargestFont;
    items.ScrollSetPosition(self, kSizeBar, kLargestFont + 1 - size);
    error[kFontSizeError] = 0;
    inputRejected = 0;
  }
  size = std::clamp(size, kSmallestFont, kLargestFont);
  std::snprintf(e->fontSize, sizeof e->fontSize, "%d", size);
  ShowFontSize(size);
  ShowErrorColours();
  NotifyListChanged(Key("FontSize").c_str(), e->fontSize, 1);
}

// ---- All clear

void TSpecStmp::EvAllClear() {
  if (ButtonHeld()) return;
  SettingsModel& m = context().model;
  char question[1024] = {};
  LoadResourceString(module(), kAllClearString, question, sizeof question);
  if (context().messageBox->Show(MainWindow(), question, context().programTitle.c_str(), MB_OKCANCEL | MB_ICONEXCLAMATION,
                                 0) != IDOK)
    return;
  // The reset covers each numbered imprint, not just the one shown.
  const int count = NumberedRecords(m.EndorserNumberEND);
  for (int i = 0; i < count; ++i) {
    // Sets the distances and the unit in the record; the edits get their texts from BindAll after
    // the loop.
    ResetPosition(i);
    EndorserSettings& e = m.endorsers[i];
    e.SettingDateEND.current = 0;
    e.FontEND.current = 0;
    e.EndorserEnableEND.current = 0;
    e.SettingStatusEND.current = 0;
    e.countUpOffset = e.countUpStep = e.countDownOffset = e.countDownStep = 0;
    if (e.imprint)
      e.imprint->clear();
    else
      e.imprint = new std::string;
    CopyCut(e.fontFace, sizeof e.fontFace, DefaultImprintFace());
    std::snprintf(e.fontSize, sizeof e.fontSize, "%d", 14);
  }
  char fallback[32] = {};
  GetItemString(fallback, "EndorserNumberEND", "", "Default", "", sizeof fallback);
  const int first = dsParseInt(fallback);
  // The default index is used only if such an imprint exists; otherwise the first one is chosen.
  m.EndorserNumberEND.current = first >= 0 && first < count ? first : 0;
  BindAll();
  SendMessageA(MainWindow(), UM_REFRESHPREVIEW, 1, 0);
  SendMessageA(MainWindow(), UM_REBUILDSUMMARY, 0, 0);
  UpdateComboTips();
}

// ---- Colours, picture, hints

void TSpecStmp::ShowErrorColours() {
  // The order must match the indexes of error: the two axes first, then the counters, then the
  // size. A change on one side alone would colour the wrong edit.
  QWidget* edits[7] = {position_[0], position_[1], counters_[0], counters_[1], counters_[2], counters_[3], size_};
  for (int i = 0; i < 7; ++i) ShowErrorColour(edits[i], error[i]);
}

void TSpecStmp::paintEvent(QPaintEvent* event) {
  EvPaint(event);
  // Drawn after EvPaint so that the picture lies on top of what that paints.
  DrawResBitmap(kPicture, kPictureBitmap, 1);
}

// ---- Access keys

void TSpecStmp::HandleMnemonic(char letter, bool forward) {
  char letters[256] = {};
  LoadResourceString(module(), kLettersString, letters, sizeof letters);
  // The letters come from a resource string whose length may differ from the control table, so the
  // shorter one sets the limit.
  const std::size_t n = std::min(std::strlen(letters), std::size(kLetterControls));
  DialogItemsPort& items = *context().items;
  const HWND self = hwnd();
  for (std::size_t i = 0; i < n; ++i) {
    // The position in the string, not the letter, picks the action. One letter may stand at
    // several positions: where a control is off, continue tries the next, and if none takes it the
    // letter is passed on after the loop.
    if (letters[i] != letter) continue;
    switch (i) {
      case kImprintLetter: ServePageLetter(this, kImprint, LetterAction::Focus, letter, letters, kLetterControls); return;
      case kEnableLetter:
        if (!PageControlOn(this, kEnable)) continue;
        ServePageLetter(this, kEnable, LetterAction::Toggle, letter, letters, kLetterControls);
        return;
      case kAllClearLetter:
        if (!PageControlOn(this, kAllClear)) continue;
        ServePageLetter(this, kAllClear, LetterAction::Press, letter, letters, kLetterControls);
        return;
      case kPositionLetter:
        if (!PageControlOn(this, kPositions[0])) continue;
        items.Focus(self, kPositions[0]);
        return;
      case kKindLetter:
        // The focus goes to the checked kind. With none checked the letter is still used up and is
        // not passed on.
        for (int id : kKinds)
          if (items.GetCheck(self, id) == 1) {
            items.Focus(self, id);
            break;
          }
        return;
      default:
        if (!PageControlOn(this, kFace)) continue;
        items.Focus(self, kFace);
        return;
    }
  }
  PassPageLetter(this, letter, forward);
}

// Serves the enable switch's letter ahead of the usual handling; false leaves the key to it.
// Without Alt this happens only while the enable box or the all clear button has the focus, so
// letters typed into an edit are not taken.
bool TSpecStmp::PreProcessKey(int key, bool alt) {
  if (!alt) {
    const int id = FocusedControlId();
    if (id != kEnable && id != kAllClear) return false;
  }
  char letters[256] = {};
  LoadResourceString(module(), kLettersString, letters, sizeof letters);
  // Qt numbers the letter keys in sequence, so Key_C gives 'C'.
  const char letter = static_cast<char>('A' + (key - Qt::Key_A));
  // The length is tested first because the string may be too short to hold the enable letter.
  if (std::strlen(letters) <= kEnableLetter || letters[kEnableLetter] != letter || !PageControlOn(this, kEnable)) return false;
  if (CountMnemonic(letter, letters, kLetterControls)) return false;
  ToggleBox(this, kEnable);
  context().items->Focus(hwnd(), kEnable);
  return true;
}

// 0 goes to the imprint list and 1 to the colour list; other values leave the focus where it is.
void TSpecStmp::FocusPage(int which) {
  if (which == 0)
    context().items->Focus(hwnd(), kImprint);
  else if (which == 1)
    context().items->Focus(hwnd(), kColour);
}

// ---- Positions

double TSpecStmp::ConvertPosition(double value, int target, int source, int axis, int clamp) const {
  // ConvertUnit is told not to clamp, since a distance has other limits than a position on the
  // page; they are applied below.
  double result = ConvertUnit(value, target, source, axis, kNoClamp);
  // Written as a negated test so that a result that is not a number also becomes 0. The floor is 0
  // here, not the least extent, whichever clamp is asked for.
  if (!(result > 0)) result = 0;
  if (clamp == kClampBoth) result = std::min(result, GetMaxExtent(target, axis));
  return result;
}

namespace {
// A sum within this of an extent counts as on it: the extents are written
// in hundredths, the sums are not.
constexpr double kExtentSlack = 1e-9;
}  // namespace

// Where the image area begins on this axis, converted from the area's own unit to the one asked
// for and never below 0. Each distance on this page is counted from here.
double TSpecStmp::ImageOffset(int unit, int axis) const {
  const AreaSetting& image = axis == kXoffset ? context().model.XoffsetIMG : context().model.YoffsetIMG;
  return ConvertPosition(dsParseDecimal(image.working), unit, image.unit, axis, kRaiseToMinimum);
}

// With a least extent of 15 and an offset of 10 the answer is 5; with a least extent of 0 the
// difference is -10 and the answer 0.
double TSpecStmp::LeastDistance(int unit, int axis) const {
  // A distance below 0 is never typed: it reads as 0.
  return std::max(0.0, GetMinExtent(unit, axis) - ImageOffset(unit, axis));
}

// With a greatest extent of 300 and an offset of 20, a distance of up to 280 remains.
double TSpecStmp::GreatestDistance(int unit, int axis) const { return GetMaxExtent(unit, axis) - ImageOffset(unit, axis); }

// Rewrites text as a distance that keeps offset plus distance within the extents, and answers
// whether the entry was acceptable. With an offset of 20 and a greatest extent of 300, a typed 290
// reaches 310, so the text becomes "280" and the answer is false. The buffer must hold 256
// characters, the size given to WriteDistance.
bool TSpecStmp::FitPosition(char* text, int unit, int axis) const {
  const double typed = dsParseDecimal(text);
  double value = ConvertPosition(typed, unit, unit, axis, kRaiseToMinimum);
  const double offset = ImageOffset(unit, axis);
  // Catches a negative entry: -5 was raised to 0 above, so the two differ. Rounding to the shown
  // digits comes later and does not count as a refusal.
  bool inside = std::fabs(value - typed) <= kExtentSlack;
  const double minimum = GetMinExtent(unit, axis), maximum = GetMaxExtent(unit, axis);
  if (value + offset < minimum - kExtentSlack) {
    value = minimum - offset;
    inside = false;
  } else if (value + offset > maximum + kExtentSlack) {
    value = maximum - offset;
    inside = false;
  }
  WriteDistance(text, 256, value, unit);
  return inside;
}

// Checks a position while it is typed. The fitted text goes into the record and the edit is left
// alone, so a half-typed number can be finished. The stored distance, delta, is not touched here;
// EvPosition copies it from working.
const char* TSpecStmp::ReadPositionEdit(TEdit* edit, AreaSetting* setting, int* errorFlag, unsigned char* rejected,
                                        int unit, int axis) {
  char text[256] = {};
  CopyCut(text, sizeof text, context().items->GetText(edit->ItemDialog(), edit->ItemId()));
  const bool inside = FitPosition(text, unit, axis);
  *errorFlag = inside ? 0 : 1;
  *rejected = inside ? 0 : 1;
  CopyCut(setting->value, sizeof setting->value, text);
  CopyCut(setting->working, sizeof setting->working, text);
  setting->unit = unit;
  return setting->working;
}

// Shows the stored distance in the given unit. The conversion starts from delta in the unit it was
// set in, not from the text last shown, so switching units back and forth does not add up
// rounding: 25 millimetres appear as 0.98 inches and return as 25.
void TSpecStmp::ShowPosition(TEdit* edit, AreaSetting* setting, int unit, int axis) {
  OwnWrites own(*this);
  DialogItemsPort& items = *context().items;
  const DialogItem e = edit->Item();
  // A disabled position is shown empty and switched off, while its record stays as it is.
  if (!setting->enable) {
    EnableEdit(e, 1);
    items.SetText(e.dialog, e.id, "");
    return;
  }
  EnableEdit(e, 0);
  double distance = ConvertPosition(dsParseDecimal(setting->delta), unit, setting->deltaUnit, axis, kRaiseToMinimum);
  // Inches truncated to hundredths, as every area text converted for display.
  PrintUnitValue(setting->value, distance, unit);
  // The extents or the image offset may have changed since the distance was set. If it no longer
  // fits, the fitted one replaces it for good.
  if (!FitPosition(setting->value, unit, axis)) {
    CopyCut(setting->delta, sizeof setting->delta, setting->value);
    setting->deltaUnit = unit;
  }
  items.SetText(e.dialog, e.id, setting->value);
}

// Run when the focus leaves a position edit. The flag set during typing decides whether the range
// is shown and the focus brought back; in both cases the edit gets the fitted text.
void TSpecStmp::CheckPosition(TEdit* edit, AreaSetting* setting, int* errorFlag, unsigned char* rejected, HWND,
                              int unit, int axis) {
  DialogItemsPort& items = *context().items;
  const DialogItem e = edit->Item();
  *rejected = 0;
  char text[256] = {};
  CopyCut(text, sizeof text, items.GetText(e.dialog, e.id));
  FitPosition(text, unit, axis);
  OwnWrites own(*this);
  if (*errorFlag == 1) {
    // The range the fitting allows, in the imprint's unit.
    char low[64], high[64];
    // With extents of 0 to 300 and an offset of 20, the box names 0 and 280: the limits of the
    // distance, not of the place on the page.
    WriteDistance(low, sizeof low, LeastDistance(unit, axis), unit);
    WriteDistance(high, sizeof high, GreatestDistance(unit, axis), unit);
    ShowRangeText(low, high);
    *errorFlag = 0;
    items.SetText(e.dialog, e.id, text);
    items.Select(e.dialog, e.id, 0, 5);
    CopyCut(setting->delta, sizeof setting->delta, text);
    setting->deltaUnit = unit;
    CopyCut(setting->value, sizeof setting->value, text);
    items.Focus(e.dialog, e.id);
  } else {
    // Also puts an accepted entry into its usual form: in inches "1.5" becomes "1.50".
    items.SetText(e.dialog, e.id, text);
  }
}

void TSpecStmp::EvPosition(int axis, int notice) {
  EndorserSettings* e = Imprint();
  AreaSetting* setting = axis == 0 ? &e->XoffsetEND : &e->YoffsetEND;
  const int unit = e->UnitEND.current;
  if (notice == EN_UPDATE) {
    ReadPositionEdit(position_[axis], setting, &error[axis], &inputRejected, unit, axis);
    NotifyListChanged(Key(kPositionKeys[axis]).c_str(), setting->value, 1);
    // The typed distance becomes the stored one together with its unit. Both must change together,
    // since ShowPosition converts the one by the other.
    CopyCut(setting->delta, sizeof setting->delta, setting->working);
    setting->deltaUnit = unit;
    UpdateImprintPositions();
    return;
  }
  // The pending error is dropped without a message, and the edit and the record stay as the last
  // update left them.
  if (LeavingToAllClear()) {
    inputRejected = 0;
    error[axis] = 0;
    return;
  }
  CheckPosition(position_[axis], setting, &error[axis], &inputRejected, MainWindow(), unit, axis);
  NotifyListChanged(Key(kPositionKeys[axis]).c_str(), setting->value, 1);
}

void TSpecStmp::EvUnitChanged() {
  EndorserSettings* e = Imprint();
  if (!e) return;
  ReadComboIndex(unit_, &e->UnitEND);
  const int unit = e->UnitEND.current;
  // The filters change with the unit before the edits receive their new texts. The distances are
  // then converted from the stored ones, so a change of unit does not itself move the imprint.
  for (TMyEdit* p : position_) p->SetInputType(unit, nullptr);
  ShowPosition(position_[0], &e->XoffsetEND, unit, kXoffset);
  ShowPosition(position_[1], &e->YoffsetEND, unit, kYoffset);
  NotifyListChanged(Key("UnitEND").c_str(), CurrentCaption(e->UnitEND).c_str(), 0);
  NotifyListChanged(Key("XoffsetEND").c_str(), e->XoffsetEND.value, 0);
  NotifyListChanged(Key("YoffsetEND").c_str(), e->YoffsetEND.value, 0);
  UpdateComboTips();
}

// Puts one imprint back to millimetres and a distance of 0. It changes the record and reports it
// but writes no edits, so the caller has to bind the page again.
void TSpecStmp::ResetPosition(int imprint) {
  SettingsModel& m = context().model;
  if (imprint < 0 || imprint >= NumberedRecords(m.EndorserNumberEND)) return;
  EndorserSettings& e = m.endorsers[imprint];
  e.UnitEND.current = kMillimetre;
  struct Axis {
    AreaSetting* position;
    const char* key;
    int axis;
  } axes[] = {{&e.XoffsetEND, "XoffsetEND", kXoffset}, {&e.YoffsetEND, "YoffsetEND", kYoffset}};
  char key[64];
  for (const Axis& a : axes) {
    std::snprintf(a.position->working, sizeof a.position->working, "%s", "0");
    a.position->unit = kMillimetre;
    // The offset is never below 0, so this comes to 0: an offset of 20 gives the larger of 0 and
    // -20.
    dsFormatDecimal(std::max(0.0, 0 - ImageOffset(kMillimetre, a.axis)), a.position->delta, sizeof a.position->delta);
    a.position->deltaUnit = kMillimetre;
    // Built from the parameter, because Key would use the current imprint while all clear goes
    // through the others as well.
    std::snprintf(key, sizeof key, "%s,%d", "UnitEND", imprint);
    NotifyListChanged(key, CurrentCaption(e.UnitEND).c_str(), 0);
    std::snprintf(key, sizeof key, "%s,%d", a.key, imprint);
    NotifyListChanged(key, a.position->working, 0);
  }
  UpdateImprintPositions();
}

// Shows the positions again against the present extents and image offset, so a distance may be cut
// here without any typing on this page. The argument is not used.
void TSpecStmp::MainSelChanged(int) {
  EndorserSettings* e = Imprint();
  if (!e) return;
  const int unit = e->UnitEND.current;
  ShowPosition(position_[0], &e->XoffsetEND, unit, kXoffset);
  ShowPosition(position_[1], &e->YoffsetEND, unit, kYoffset);
  NotifyListChanged(Key("UnitEND").c_str(), CurrentCaption(e->UnitEND).c_str(), 0);
  NotifyListChanged(Key("XoffsetEND").c_str(), e->XoffsetEND.value, 0);
  NotifyListChanged(Key("YoffsetEND").c_str(), e->YoffsetEND.value, 0);
}

void TSpecStmp::AreaChanged(int) {
  SettingsModel& m = context().model;
  PreviewParams& p = context().preview;
  // Without imprints the preview's stamp means nothing here.
  if (!m.EndorserNumberEND.enable) return;
  // 1. The preview chose another imprint.
  if (p.currentEndorser != m.EndorserNumberEND.current) {
    // An index without a record is ignored and the rest of the update is left out with it.
    if (p.currentEndorser < 0 || p.currentEndorser >= NumberedRecords(m.EndorserNumberEND)) return;
    m.EndorserNumberEND.current = p.currentEndorser;
    // Binds the new imprint first; the switch, positions and text from the preview are then
    // written over what this shows.
    BindAll();
  }
  EndorserSettings* e = Imprint();
  const int n = ImprintIndex();
  // Tested here because BindAll or the model may hold an imprint for which the preview has no
  // place.
  if (!e || n >= kPreviewRecords) return;
  const PreviewEndorser& stamp = p.endorsers[n];
  // 2. The switch.
  e->EndorserEnableEND.current = stamp.state == kRecordOn ? 1 : 0;
  BindCheckBox(&enable_, &e->EndorserEnableEND, 0, 0);
  NotifyFlagChanged(Key("EndorserEnableEND").c_str(), e->EndorserEnableEND.current, 0);
  // 3. The stamp's place in inches, as a distance from the image area.
  struct Axis {
    AreaSetting* position;
    float inches;
    int axis;
  } axes[] = {{&e->XoffsetEND, stamp.x, kXoffset}, {&e->YoffsetEND, stamp.y, kYoffset}};
  for (const Axis& a : axes) {
    // working takes the stamp's place itself, rounded to hundredths, while delta below takes the
    // unrounded distance: a stamp at 3 inches with the image area at 1 gives "3.00" and 2.
    dsFormatFixedAway(a.inches, 2, a.position->working, sizeof a.position->working);
    a.position->unit = kInch;
    dsFormatDecimal(a.inches - ImageOffset(kInch, a.axis), a.position->delta, sizeof a.position->delta);
    a.position->deltaUnit = kInch;
  }
  // 4. Shown in the imprint's unit.
  ShowPosition(position_[0], &e->XoffsetEND, e->UnitEND.current, kXoffset);
  // Done after both fields and units are set, since ShowPosition reads delta and may replace it
  // with a fitted distance.
  ShowPosition(position_[1], &e->YoffsetEND, e->UnitEND.current, kYoffset);
  NotifyListChanged(Key("XoffsetEND").c_str(), e->XoffsetEND.value, 0);
  NotifyListChanged(Key("YoffsetEND").c_str(), e->YoffsetEND.value, 0);
  // 5. The stamp's text by the kind.
  DialogItemsPort& items = *context().items;
  // A stamp without a text counts as an empty one.
  const std::string text = stamp.text ? *stamp.text : std::string();
  OwnWrites own(*this);
  // Kind 1 takes the text as the string; kinds 2 and 3 read it as the offset of the up or the down
  // counter. For kind 0 the text is not used.
  switch (e->SettingStatusEND.current) {
    case 1:
      if (e->imprint)
        *e->imprint = text;
      else
        e->imprint = new std::string(text);
      items.SetText(hwnd(), kString, text);
      NotifyListChanged(Key("SettingStringEND").c_str(), text.c_str(), 1);
      break;
    case 2:
    case 3: {
      const bool up = e->SettingStatusEND.current == 2;
      int& value = up ? e->countUpOffset : e->countDownOffset;
      // Held to the same limits as a typed counter: "120000" is stored and shown as 99999.
      value = std::clamp(dsParseInt(text.c_str()), -kCounterLimit, kCounterLimit);
      items.SetText(hwnd(), up ? kCounters[0] : kCounters[2], std::to_string(value));
      NotifyListChanged(Key(up ? "CountUpOffset" : "CountDownOffset").c_str(), std::to_string(value).c_str(), 1);
      SendMessageA(MainWindow(), UM_REFRESHPREVIEW, 1, 0);
      break;
    }
    default: break;
  }
}
