// The main settings dialog's row of settings sets: the navigation over the
// four set buttons and their scroll bar, the selection of a set through the
// bridge, the change of set, and the reload of the whole dialog from the root
// profile.

#include "main_dialog.h"

#include "bridge_client.h"
#include "controls.h"
#include "program.h"
#include "templates.h"

#include "settings/window_messages.h"

#include <decimal_text.h>

#include <win32/messages.h>
#include <win32/profile.h>
#include <win32/text.h>

#include <QApplication>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>
#include <iterator>
#include <string>

namespace {

constexpr int kFirstSetButton = 1127;
constexpr int kSetScroll = 1133;
constexpr int kTabs = 1120;
constexpr int kDirection = 1137;

// Sets a flag for its scope, cleared on every way out.
class Flagged {
 public:
  explicit Flagged(bool& flag) : flag_(flag) { flag_ = true; }
  ~Flagged() { flag_ = false; }
  Flagged(const Flagged&) = delete;
  Flagged& operator=(const Flagged&) = delete;

 private:
  bool& flag_;
};

// Remembers the focused window and gives it the focus back at the end.
class KeptFocus {
 public:
  KeptFocus() : focus_(QApplication::focusWidget()) {}
  ~KeptFocus() {
    if (focus_) focus_->setFocus(Qt::OtherFocusReason);
  }
  KeptFocus(const KeptFocus&) = delete;
  KeptFocus& operator=(const KeptFocus&) = delete;

 private:
  QPointer<QWidget> focus_;
};

}  // namespace

// ---- The navigation

const SettingsSetEntry* TZorbelDlgClient::NavigatedEntry() const {
  if (!setList.listRead || !setList.entries || currentSet < 0 || currentSet >= setList.count) return nullptr;
  return &setList.entries[currentSet];
}

int TZorbelDlgClient::CurrentSetButton() const {
  const int offset = currentSet - firstVisible;
  return kFirstSetButton + (offset >= 0 && offset <= 3 ? offset : 0);
}

bool TZorbelDlgClient::AskSelectMode(int entry) {
  if (!setList.entries || entry < 0 || entry >= setList.count) return false;
  // A close that comes while the bridge answers is answered busy.
  Busy asking(*this);
  return TwSelectMode(dsParseInt(setList.entries[entry].number)) == 0;
}

bool TZorbelDlgClient::SelectionPending() const {
  return navigating_ || std::any_of(std::begin(selecting_), std::end(selecting_), [](bool on) { return on; });
}

LRESULT TZorbelDlgClient::EvSetPrev() {
  // One selection at a time: one that comes while the bridge answers
  // another is dropped.
  if (SelectionPending()) return 1;
  Flagged running(navigating_);
  if (currentSet <= 0 || !AskSelectMode(currentSet - 1)) return 1;
  --currentSet;
  if (currentSet < firstVisible) --firstVisible;
  setScroll_->setValue(firstVisible);
  FocusControl(CurrentSetButton());
  {
    KeptFocus focus;
    SetChanged();
  }
  RefreshComboTips();
  return 1;
}

LRESULT TZorbelDlgClient::EvSetNext() {
  if (SelectionPending()) return 1;
  Flagged running(navigating_);
  if (currentSet + 1 >= setCount || !AskSelectMode(currentSet + 1)) return 1;
  ++currentSet;
  if (currentSet > firstVisible + 3) ++firstVisible;
  FocusControl(CurrentSetButton());
  setScroll_->setValue(firstVisible);
  {
    KeptFocus focus;
    SetChanged();
  }
  RefreshComboTips();
  return 1;
}

LRESULT TZorbelDlgClient::EvSetClicked(int clickCode) {
  if (clickCode < 0 || clickCode > 3) return 1;
  FocusControl(kFirstSetButton + clickCode);
  {
    KeptFocus focus;
    SelectSetButton(clickCode);
    RefreshComboTips();
    activateWindow();
  }
  return 1;
}

bool TZorbelDlgClient::SelectSetButton(int i) {
  if (i < 0 || i > 3 || SelectionPending()) return false;
  Flagged running(selecting_[i]);
  const int target = firstVisible + i;
  if (target >= setCount || !AskSelectMode(target)) return false;
  currentSet = target;
  SetChanged();
  return true;
}

LRESULT TZorbelDlgClient::EvSetTab(WPARAM shift) {
  // Tab: the stop after the row (the feeder list); Shift+Tab: the one before
  // it, round the dialog (Help, made the default button). A stop that is
  // disabled is passed over, so the row never keeps the focus.
  FocusTabStop(FindControl(this, CurrentSetButton()), shift == 0, shift != 0);
  RefreshComboTips();
  return 1;
}

LRESULT TZorbelDlgClient::EvSetScrollFocus() {
  FocusControl(CurrentSetButton());
  DrawSetButtons();
  return 1;
}

void TZorbelDlgClient::EvHScroll() {
  firstVisible = setScroll_->sliderPosition();
  setScroll_->setValue(firstVisible);
  FocusControl(CurrentSetButton());
  DrawSetButtons();
}

void TZorbelDlgClient::ConnectSetRow() {
  // A move of the user (a step, a page, the slider dragged) is the row's
  // WM_HSCROLL; a position the dialog sets is not.
  const HWND self = hwnd();
  connect(setScroll_, &QAbstractSlider::actionTriggered, this,
          [self](int) { SendMessageA(self, WM_HSCROLL, 0, 0); });
  // The hints follow the mouse over the dialog's background too.
  setMouseTracking(true);
  for (QWidget* control : findChildren<QWidget*>())
    if (control->property("controlId").isValid()) control->setMouseTracking(true);
}

// ---- The change of set

void TZorbelDlgClient::SetChanged() {
  DrawSetButtons();
  const SettingsSetEntry* entry = NavigatedEntry();
  UpdateSummaryRow("Mode", entry ? entry->name.c_str() : "");
  ChangeSet();
  // (DrawSetButtons above gave the buttons the names of their entries.)
  if (previewOpen()) {
    DirectionChanged();
    SendToPreview(UM_PV_ZOOM);
  }
}

void TZorbelDlgClient::ChangeSet() {
  // 1. The new set's mode file.
  const SettingsSetEntry* entry = NavigatedEntry();
  SetProfilePath(entry ? entry->modeFile.c_str() : "");
  if (MainDialogCore::layout == kDetailLayout) {
    // 2. The page commits to the set that is left; it stays when the new
    // set's first tab shows the same kind.
    TDialog2Qt* page = CurrentPage();
    if (page) page->CommitPage();
    const int left = tabKind(currentTab);
    FreeSettingsModel();
    LoadSetting();
    const int shown = tabKind(currentTab);
    if (shown == left && left >= 0) {
      if (TDialog2Qt* stays = pages_[left]) stays->SetProfilePath(ProfilePath());
    } else {
      CreatePage(shown);
      DestroyPage(left);
    }
  } else {
    // 3.
    FreeSettingsModel();
    LoadSetting();
  }
  // 4.
  RefreshMainControls();
}

void TZorbelDlgClient::DirectionChanged() {
  SettingsModel& m = context().model;
  const ListSetting& list = m.Direction;
  UpdateSummaryRow("Direction", CurrentCaption(list).c_str());
  SetPreviewParams(0);
  PostToPreview(UM_PV_ROTATE, static_cast<WPARAM>(context().preview.orientation));
  RefreshComboTips();
}

void TZorbelDlgClient::ReloadSetting(const char* rootProfile) {
  ProgramValues& p = Program();
  QWidget* tabs = FindControl(this, kTabs);
  // 1. No page while the set list is read again.
  if (MainDialogCore::layout == kDetailLayout) {
    if (tabs) tabs->hide();
    DestroyPage(tabKind(currentTab));
  }
  // 2, 3.
  if (rootProfile) SetRootProfile(rootProfile);
  ReleaseSetList();
  // 4.
  ReadSetList();
  RefreshMainControls();
  DrawSetButtons();
  // 5. The layout of the root profile.
  const int wanted = setList.detail ? kDetailLayout : kEasyLayout;
  if (wanted == MainDialogCore::layout) {
    if (MainDialogCore::layout == kDetailLayout) {
      if (tabs) tabs->show();
      CreatePage(tabKind(currentTab));
      NotifyPreview();
    }
  } else {
    ApplyDialogMode();
  }
  // 6.
  if (previewOpen()) {
    DirectionChanged();
    SendToPreview(UM_PV_ZOOM);
  }
  // 7.
  RefreshComboTips();
  // 8. The scanner's texts.
  {
    Busy asking(*this);
    TwGetScannerInfo(p.vendor, p.model);
    TwGetVersion(p.version);
  }
  char second[kTextSize] = {};
  LoadResourceString(p.resources, 5015, second, sizeof second);
  w32::CopyToField(p.title, sizeof p.title, std::string(p.vendor) + " " + second);
  context().programTitle = p.title;
  // 9, 10. The set's scanner suffix; the caption.
  AppendScannerSuffix(p.model, sizeof p.model, ProfilePath());
  SetScannerName(p.model);
  UpdateCaption();
}

// ---- Notices of the saved settings sets and the scanner selection

LRESULT TZorbelDlgClient::EvModeListChanged() {
  KeptFocus focus;
  ReloadSetting(nullptr);
  ChangeSet();
  return 1;
}

LRESULT TZorbelDlgClient::EvModeDeleted() {
  KeptFocus focus;
  ReloadSetting(nullptr);
  return 1;
}

LRESULT TZorbelDlgClient::EvScannerRefreshed(LPARAM path) {
  ReloadSetting(reinterpret_cast<const char*>(path));
  UpdateCaption();
  return 1;
}
