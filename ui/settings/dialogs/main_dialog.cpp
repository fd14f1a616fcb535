// The main settings dialog: construction, layouts, pages, the main controls,
// the summary and the data size.

#include "main_dialog.h"

#include "controls.h"
#include "endorser_page.h"
#include "image_page.h"
#include "other_page.h"
#include "section_page.h"
#include "program.h"
#include "templates.h"

#include "settings/language.h"
#include "settings/summary.h"
#include "settings/window_messages.h"

#include <decimal_text.h>

#include <win32/messages.h>
#include <win32/msgbox.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

constexpr WORD kClicked = 0;         // BN_CLICKED
constexpr WORD kSelChange = 1;       // CBN_SELCHANGE
constexpr WORD kCloseUp = 8;         // CBN_CLOSEUP
constexpr WORD kEditSetFocus = 0x0100;  // EN_SETFOCUS

constexpr int kSummaryEdit = 1147;
constexpr int kDataSize = 1155;
constexpr int kTabs = 1120;
constexpr int kSetScroll = 1133;
constexpr int kSkew = 1134, kInitiate = 1135;
constexpr int kAdf = 1136, kDirection = 1137, kDocumentSize = 1138, kDoubleSide = 1139;
constexpr int kPreview = 1153, kScan = 1154;
constexpr int kLayoutDetail = 1010, kLayoutEasy = 1065;
constexpr int kVersionDetail = 1016;

// The Detail controls 1009-1016 and their Easy twins 1064-1071, pair by pair.
constexpr int kDetailTwins[] = {1009, 1010, 1011, 1012, 1013, 1014, 1015, 1016};
constexpr int kEasyTwins[] = {1064, 1065, 1066, 1067, 1068, 1069, 1070, 1071};
// The twin buttons in the order the focus rule tests them.
constexpr int kTwinButtons[][2] = {{1065, 1010}, {1071, 1016}, {1070, 1015}, {1068, 1013},
                                   {1066, 1011}, {1067, 1012}};
// The owner-drawn buttons and their bitmaps (normal, disabled).
struct OwnerDrawn {
  int id;
  int normal;
  int disabled;
};
constexpr OwnerDrawn kOwnerDrawn[] = {{1010, 130, 131}, {1065, 128, 129}, {1153, 124, 125}, {1154, 126, 127}};
// The push buttons whose clicks the dialog takes.
constexpr int kCommandButtons[] = {1010, 1011, 1012, 1013, 1015, 1016, 1065, 1066,
                                   1067, 1068, 1070, 1071, 1153, 1154};

WPARAM Command(int id, WORD notice) { return static_cast<WPARAM>(notice) << 16 | static_cast<WPARAM>(id & 0xFFFF); }

}  // namespace

int PageTemplate(int kind) {
  switch (kind) {
    case kImagePage: return 2140;
    case kSectionPage: return 2142;
    case kEndorserPage: return 2144;
    case kOtherPage: return 2146;
    default: return 0;
  }
}

UINT TabCaptionString(int kind) { return static_cast<UINT>(5022 + 2 * (kind == kOtherPage ? 3 : kind)); }

int LayoutHeightDelta(int easyHeight, LANGID language) {
  const double factor = (language & 0x3FF) == 0x11 ? 0.8980891719745223 : 0.9395973154362416;
  return static_cast<int>(static_cast<double>(easyHeight) * factor);
}

// ---- Construction

TZorbelDlgClient::TZorbelDlgClient(SettingsContext& context, QWidget* parent, int templateId, HMODULE module,
                                   const char* rootProfile)
    : TDialog2Qt(context, parent, templateId, rootProfile, module),
      MainDialogCore(static_cast<TDialog2&>(*this), rootProfile),
      skew_(hwnd(), kSkew), initiate_(hwnd(), kInitiate) {
  // 1. The custom controls; the template's build puts them in place.
  for (int i = 0; i < 4; ++i) setButtons_[i] = new TMyBt(this, 1127 + i, i);
  setScroll_ = new TMySb(this, kSetScroll);
  for (int i = 0; i < 4; ++i) combos_[i] = new TCM2(this, kAdf + i, 0, module);
  sentinels_[0] = new TXEdit(this, kSentinelBehind);
  sentinels_[1] = new TXEdit(this, kSentinelAhead);
  // 2. The main-dialog pointer; the preview's texts start empty.
  Program().client = this;
  // 3. Nothing read yet.
  SettingsModel& m = context.model;
  m.Adf.enable = m.Direction.enable = m.DocumentSize.enable = m.DoubleSide.enable = 0;
  m.SkewCorrection.enable = m.InitiateScanner.enable = 0;
  context.rules.ditherOverride = 0;
  busy = 0;
  // 4. The range messages' suffix (the root profile is the core's).
  LoadRangeSuffix(context);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

TZorbelDlgClient::~TZorbelDlgClient() {
  ReleasePreview();
  // Each page leaves the table before it goes: its hiding moves the focus
  // on through the dialog's Tab order, which must not find it.
  for (TDialog2Qt*& page : pages_) {
    TDialog2Qt* gone = page;
    page = nullptr;
    delete gone;
  }
  ResetSummaryRows(context().summary);
  if (setList.listRead && !loadFailed) FreeSettingsModel();
  setList.Release();
  if (Program().client == this) Program().client = nullptr;
}

bool TZorbelDlgClient::EvInitDialog() {
  // 1. The plain dialog's own (the main dialog realises no palette).
  if (!created()) return false;
  // 2. Captions and the summary's rows.
  BuildCaptionTable();
  ResetSummaryRows(context().summary);
  // 3. The settings sets and the current one.
  ReadSetList();
  // 4. Easy.
  Program().clientWindow = hwnd();
  context().mainDialog = hwnd();
  MainDialogCore::layout = kEasyLayout;
  ShowLayoutControls(kEasyLayout);
  ConnectControls();
  ConnectSetRow();
  // 5. The controls from the model.
  RefreshMainControls();
  // 6. The layout the user left (Detail without a page stays Easy).
  if (setList.detail) ToggleLayout();
  // 7. The combo boxes' tooltips.
  RefreshComboTips();
  // 8. Centred on the desktop, shown. The frame asks for the program's
  // title and the scanner's name only after this: the window maps when the
  // frame then sets its caption, never with empty fields (" : ").
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect desktop = screen ? screen->geometry() : QRect(0, 0, 0, 0);
  showPending_ = true;
  PlaceWindow(hwnd(), HWND_NOTOPMOST, desktop.left() + (desktop.width() - width()) / 2,
              desktop.top() + (desktop.height() - height()) / 2, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
  for (const OwnerDrawn& o : kOwnerDrawn) RequestDrawItem(o.id);
  return true;
}

void TZorbelDlgClient::ConnectControls() {
  const HWND self = hwnd();
  for (int id : kCommandButtons)
    if (auto* button = qobject_cast<QAbstractButton*>(FindControl(this, id)))
      connect(button, &QAbstractButton::clicked, this,
              [self, id] { SendMessageA(self, WM_COMMAND, Command(id, kClicked), 0); });
  for (int id : {kSkew, kInitiate})
    if (auto* box = qobject_cast<QAbstractButton*>(FindControl(this, id)))
      connect(box, &QAbstractButton::clicked, this,
              [self, id] { SendMessageA(self, WM_COMMAND, Command(id, kClicked), 0); });
  for (int i = 0; i < 4; ++i) {
    const int id = kAdf + i;
    connect(combos_[i], &QComboBox::activated, this,
            [self, id] { SendMessageA(self, WM_COMMAND, Command(id, kSelChange), 0); });
  }
  if (auto* tabs = qobject_cast<QTabWidget*>(FindControl(this, kTabs)))
    connect(tabs, &QTabWidget::currentChanged, this, [this](int index) {
      if (tabSignals_) EvTabChange(index);
    });
  // The owner-drawn buttons are drawn by the dialog whenever their state
  // changes.
  for (const OwnerDrawn& o : kOwnerDrawn)
    if (auto* button = qobject_cast<QPushButton*>(FindControl(this, o.id))) {
      button->installEventFilter(this);
      const int id = o.id;
      connect(button, &QAbstractButton::pressed, this, [this, id] { RequestDrawItem(id); });
      connect(button, &QAbstractButton::released, this, [this, id] { RequestDrawItem(id); });
    }
}

bool TZorbelDlgClient::eventFilter(QObject* watched, QEvent* event) {
  if (watched == pageArea_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
    PlacePage(CurrentPage());
    return TDialog2Qt::eventFilter(watched, event);
  }
  if (auto* control = qobject_cast<QPushButton*>(watched)) {
    const int id = control->property("controlId").toInt();
    const bool ownerDrawn =
        std::any_of(std::begin(kOwnerDrawn), std::end(kOwnerDrawn), [id](const OwnerDrawn& o) { return o.id == id; });
    if (ownerDrawn) switch (event->type()) {
        case QEvent::Show:
        case QEvent::Resize:
        case QEvent::EnabledChange:
        case QEvent::FocusIn:
        case QEvent::FocusOut:
          RequestDrawItem(id);
          break;
        default: break;
      }
  }
  HintEvent(watched, event);
  return TDialog2Qt::eventFilter(watched, event);
}

void TZorbelDlgClient::RequestDrawItem(int id) { SendDrawItem(hwnd(), FindControl(this, id), id); }

void TZorbelDlgClient::EvDrawItem(int id, const DRAWITEMSTRUCT& item) {
  Busy drawing(*this);
  for (const OwnerDrawn& o : kOwnerDrawn)
    if (o.id == id) {
      DrawBitmapButton(id, item.itemState == ODS_DISABLED ? o.disabled : o.normal, item, 0, 0);
      return;
    }
  if (id >= 1127 && id <= 1130) DrawSetButtons();
}

// ---- Messages

LRESULT TZorbelDlgClient::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  handled = true;
  switch (message) {
    case WM_DESTROY: EvDestroy(); return 0;
    case WM_DRAWITEM:
      if (lParam) EvDrawItem(static_cast<int>(wParam), *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return 1;
    case WM_CLOSE: CmClose(); return 0;
    case WM_COMMAND:
      if (EvCommand(static_cast<int>(wParam & 0xFFFF), static_cast<int>((wParam >> 16) & 0xFFFF))) return 0;
      break;
    case UM_UPDATEMAINCTRLS: return EvUpdateMainCtrls();
    case UM_SETTINGCHANGED: return EvSettingChanged(lParam);
    case UM_AREACHANGED: return EvAreaChanged(wParam, lParam);
    case UM_REBUILDSUMMARY: return EvRebuildSummary();
    case UM_DOCSIZELISTCHANGED: return EvDocSizeListChanged();
    default: break;
  }
  if (LRESULT answer = 0; EvMoreMessages(message, wParam, lParam, answer)) return answer;
  if (LRESULT answer = 0; EvPreviewMessages(message, wParam, lParam, answer)) return answer;
  return TDialog2Qt::HandleMessage(message, wParam, lParam, handled);
}

bool TZorbelDlgClient::EvCommand(int id, int notice) {
  if (notice == kClicked) switch (id) {
      case kLayoutDetail:
      case kLayoutEasy: ToggleLayout(); return true;
      case 1011:
      case 1066: CmClose(); return true;
      case IDCANCEL: CmCancel(); return true;
      case kSkew:
      case kInitiate: CmCheckBox(id); return true;
      case kScan: CmScan(); return true;
      case kPreview: CmPreview(); return true;
      default: break;
    }
  if (id >= kAdf && id <= kDoubleSide) {
    if (notice == kSelChange) {
      CmComboChanged(id);
      return true;
    }
    if (notice == kCloseUp) {
      CmComboCloseUp(id);
      return true;
    }
  }
  if (notice == kEditSetFocus && (id == kSentinelBehind || id == kSentinelAhead)) {
    // The sentinels bring Tab and Shift+Tab into the page: ahead of the page
    // its first control, behind it its last.
    if (TDialog2Qt* page = CurrentPage()) page->FocusPage(id == kSentinelAhead ? 0 : 1);
    return true;
  }
  return false;
}

std::vector<QWidget*> TZorbelDlgClient::TabRound() const {
  // The dialog's controls in its template's order, the current page's in
  // theirs between the sentinel ahead of the page and the one behind it;
  // the set row is one stop, its current set's button. The sentinels pass
  // the focus on into and out of the page (their EN_SETFOCUS), so Tab and
  // Shift+Tab go round the whole dialog.
  std::vector<QWidget*> order;
  TDialog2Qt* page = CurrentPage();
  for (QWidget* w : TemplateOrder()) {
    order.push_back(w);
    if (page && w == sentinels_[1])
      for (QWidget* p : page->TemplateOrder()) order.push_back(p);
  }
  return JoinRow(order, {setButtons_[0], setButtons_[1], setButtons_[2], setButtons_[3], setScroll_},
                 FindControl(this, CurrentSetButton()));
}

void TZorbelDlgClient::closeEvent(QCloseEvent* event) {
  // The window's close button is the Close command; the window stays until
  // the bridge closes the program.
  event->ignore();
  CmClose();
}

void TZorbelDlgClient::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    CmCancel();
    return;
  }
  TDialog2Qt::keyPressEvent(event);
}

// ---- Caption and names

void TZorbelDlgClient::SetScannerName(const char* name) { CopyCut(scannerName_, sizeof scannerName_, name ? name : ""); }

void TZorbelDlgClient::UpdateCaption() {
  caption_ = std::string(Program().title) + " : " + scannerName_;
  setWindowTitle(QString::fromUtf8(caption_.c_str()));
  if (showPending_) {
    showPending_ = false;
    PlaceWindow(hwnd(), nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_SHOWWINDOW);
    // The bridge gave the program the focus before the window was there.
    activateWindow();
  }
}

void TZorbelDlgClient::EnableClient(bool enable) { setEnabled(enable); }

void TZorbelDlgClient::FocusTab() {
  if (QWidget* tabs = FindControl(this, kTabs)) tabs->setFocus(Qt::TabFocusReason);
}

void TZorbelDlgClient::FocusFirstButton() {
  if (auto* button = qobject_cast<QPushButton*>(FindControl(this, kLayoutDetail))) {
    button->setFocus(Qt::TabFocusReason);
    button->setDefault(true);
  }
}

// ---- Layouts

void TZorbelDlgClient::ShowLayoutControls(int layout) {
  const bool detail = layout == kDetailLayout;
  for (int id : kEasyTwins)
    if (QWidget* w = FindControl(this, id)) w->setVisible(!detail);
  for (int id : kDetailTwins)
    if (QWidget* w = FindControl(this, id)) w->setVisible(detail);
  if (QWidget* tabs = FindControl(this, kTabs)) tabs->setVisible(detail);
  for (TXEdit* sentinel : sentinels_) sentinel->setEnabled(detail);
}

// The window keeps its left, top and width. Grown past the bottom of its
// screen's work area, it moves up as far as it must (never past the area's
// top), so the Detail layout's buttons stay where a person can reach them;
// shrunk again, it moves back down by as much.
void TZorbelDlgClient::GrowBy(int delta) {
  int lift = 0;
  if (delta > 0) {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    const QRect frame = frameGeometry();
    if (area.isValid()) lift = std::clamp(frame.bottom() + delta - area.bottom(), 0, std::max(0, frame.top() - area.top()));
    lifted_ = lift;
  } else {
    lift = -lifted_;
    lifted_ = 0;
  }
  if (lift == 0)
    PlaceWindow(hwnd(), nullptr, x(), y(), width(), height() + delta, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  else
    PlaceWindow(hwnd(), nullptr, x(), y() - lift, width(), height() + delta, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TZorbelDlgClient::ToggleLayout() {
  // 1. Once at a time.
  if (toggling_) return;
  toggling_ = true;
  // 2. Not within the hold after a notice.
  if (ButtonHeld()) {
    toggling_ = false;
    return;
  }
  SwitchLayout(true);
  toggling_ = false;
}

void TZorbelDlgClient::ApplyDialogMode() { SwitchLayout(false); }

void TZorbelDlgClient::SwitchLayout(bool destroyPage) {
  // A settings set without pages has no Detail layout: it stays Easy.
  if (MainDialogCore::layout == kEasyLayout && tabCount < 1) return;
  // 3. The delta, from the Easy height of the first switch.
  ProgramValues& p = Program();
  if (p.layoutDelta == 0) p.layoutDelta = LayoutHeightDelta(height(), PrimaryLanguage());
  // 4. The focus.
  QWidget* remembered = focusWidget();
  if (MainDialogCore::layout == kEasyLayout) {
    // 5. To Detail.
    MainDialogCore::layout = kDetailLayout;
    ShowLayoutControls(kDetailLayout);
    CreatePage(tabKind(currentTab));
    GrowBy(p.layoutDelta);
    NotifyPreview();
  } else {
    // 6. To Easy.
    MainDialogCore::layout = kEasyLayout;
    ShowLayoutControls(kEasyLayout);
    // (A reload destroyed the page already.)
    if (destroyPage) DestroyPage(tabKind(currentTab));
    GrowBy(-p.layoutDelta);
    NotifyPreview();
  }
  // 7. The focus to the twin.
  MoveFocusToTwin(remembered);
}

void TZorbelDlgClient::MoveFocusToTwin(QWidget* remembered) {
  const int id = remembered ? remembered->property("controlId").toInt() : 0;
  for (const auto& pair : kTwinButtons)
    if (remembered && FindControl(this, id) == remembered && (id == pair[0] || id == pair[1])) {
      auto* twin = qobject_cast<QPushButton*>(FindControl(this, id == pair[0] ? pair[1] : pair[0]));
      if (twin) {
        twin->setFocus(Qt::OtherFocusReason);
        twin->setDefault(true);
      }
      return;
    }
  if (remembered && remembered->isEnabled() && remembered->isVisibleTo(this)) {
    remembered->setFocus(Qt::OtherFocusReason);
    return;
  }
  if (auto* button = qobject_cast<QPushButton*>(FindControl(this, MainDialogCore::layout == kDetailLayout ? kLayoutDetail : kLayoutEasy))) {
    button->setFocus(Qt::OtherFocusReason);
    button->setDefault(true);
  }
}

// ---- Pages and tabs

TDialog2Qt* TZorbelDlgClient::CurrentPage() const {
  if (MainDialogCore::layout != kDetailLayout) return nullptr;
  const int kind = tabKind(currentTab);
  return kind >= 0 && kind < 5 ? pages_[kind] : nullptr;
}

bool TZorbelDlgClient::TabExists(int kind) const {
  switch (kind) {
    case kImagePage: return imageTab != 0;
    case kSectionPage: return sectionTab != 0;
    case kEndorserPage: return endorserTab != 0;
    case kOtherPage: return otherTab != 0;
    default: return false;
  }
}

void TZorbelDlgClient::ShowTabs() {
  // The tabs anew; the pages are children of the tab control itself, so
  // a page that stays outlives its tab.
  if (auto* tabs = qobject_cast<QTabWidget*>(FindControl(this, kTabs))) {
    tabSignals_ = false;
    while (tabs->count() > 0) {
      QWidget* placeholder = tabs->widget(0);
      tabs->removeTab(0);
      delete placeholder;
    }
    for (int i = 0; i < tabCount; ++i) {
      char caption[kTextSize] = {};
      LoadResourceString(module(), TabCaptionString(tabKinds[i]), caption, sizeof caption);
      tabs->addTab(new QWidget, QString::fromUtf8(caption));
    }
    tabs->setCurrentIndex(tabCount > 0 ? 0 : -1);
    tabSignals_ = true;
  }
}

void TZorbelDlgClient::CreatePage(int kind) {
  if (kind < 0 || kind >= 5 || PageTemplate(kind) == 0 || pages_[kind]) return;
  auto* tabs = qobject_cast<QTabWidget*>(FindControl(this, kTabs));
  QWidget* parent = tabs ? static_cast<QWidget*>(tabs) : this;
  TDialog2Qt* page = nullptr;
  if (kind == kImagePage)
    page = new TPrefQual(context(), parent, PageTemplate(kind), ProfilePath(), module());
  else if (kind == kSectionPage)
    page = new TSpecArea(context(), parent, PageTemplate(kind), ProfilePath(), module());
  else if (kind == kEndorserPage)
    page = new TSpecStmp(context(), parent, PageTemplate(kind), ProfilePath(), module());
  else  // kOtherPage: no other kind has a template
    page = new TTabOther(context(), parent, PageTemplate(kind), ProfilePath(), module());
  page->setWindowFlags(Qt::Widget);
  pages_[kind] = page;
  if (kind == kEndorserPage) Program().endorserPage = page->hwnd();
  page->Create();
  PlacePage(page);
  page->show();
  page->raise();
}

void TZorbelDlgClient::PlacePage(QWidget* page) {
  // Over the tab control's page area (the area of its current tab). The
  // control lays its area out only when it is shown: before the dialog's
  // first show the area still lies at the control's corner, over the tab
  // bar, so the page follows the area whenever it moves or changes size.
  auto* tabs = qobject_cast<QTabWidget*>(FindControl(this, kTabs));
  if (!tabs || !page) return;
  QWidget* area = tabs->currentWidget();
  if (!area) {
    page->move(4, 28);
    return;
  }
  if (QWidget* stack = area->parentWidget(); stack && stack != pageArea_) {
    if (pageArea_) pageArea_->removeEventFilter(this);
    pageArea_ = stack;
    stack->installEventFilter(this);
  }
  page->move(area->mapTo(tabs, QPoint(0, 0)));
}

void TZorbelDlgClient::DestroyPage(int kind) {
  if (kind < 0 || kind >= 5 || !pages_[kind]) return;
  TDialog2Qt* page = pages_[kind];
  page->hide();
  page->CommitPage();
  pages_[kind] = nullptr;
  // Deleted from the loop: the page's own handler may be below us.
  page->deleteLater();
}

void TZorbelDlgClient::EvTabChange(int selection) {
  auto* tabs = qobject_cast<QTabWidget*>(FindControl(this, kTabs));
  TDialog2Qt* page = CurrentPage();
  if (!page) return;
  if (page->inputRejected) {
    // The page keeps its rejected entry: the tab springs back.
    if (tabs) {
      tabSignals_ = false;
      tabs->setCurrentIndex(currentTab);
      tabSignals_ = true;
    }
    if (QWidget* version = FindControl(this, kVersionDetail)) version->setFocus(Qt::OtherFocusReason);
    return;
  }
  if (selection >= 0 && selection < tabCount) {
    const int old = tabKind(currentTab);
    currentTab = selection;
    CreatePage(tabKind(selection));
    DestroyPage(old);
    NotifyPreview();
  }
  if (tabs) tabs->setFocus(Qt::OtherFocusReason);
}

// ---- The main controls

void TZorbelDlgClient::RefreshMainControls() {
  DialogItemsPort& items = *context().items;
  const HWND self = hwnd();
  // 1. The settings sets' scroll bar.
  items.ScrollSteps(self, kSetScroll, 1, 4);
  items.ScrollRange(self, kSetScroll, 0, std::max(setCount - 4, 0));
  items.ScrollSetPosition(self, kSetScroll, firstVisible);
  // 2. The preview block and the summary.
  if (setList.listRead) {
    SetPreviewParams(5);
    BuildSettingsSummary(context().summary, CurrentSetName(), kSummaryEdit, 0);
  }
  // 3. The command buttons by their sections.
  struct ByProfile {
    int id;
    const char* section;
  };
  const ByProfile buttons[] = {{kScan, "Scan"},     {kPreview, "Preview"}, {1068, "ScannerSelection"},
                               {1013, "ScannerSelection"}, {1071, "Version"}, {1016, "Version"},
                               {1066, "Close1"},    {1011, "Close1"},      {1070, "SaveMode"},
                               {1015, "SaveMode"},  {1067, "Help1"},       {1012, "Help1"}};
  for (const ByProfile& b : buttons) {
    TWindow control(self, b.id);
    EnableBySection(&control, b.section, true);
  }
  for (int id : {kLayoutEasy, kLayoutDetail}) {
    TWindow control(self, id);
    if (tabCount < 1)
      items.Enable(self, id, false);
    else
      EnableBySection(&control, "Detail", true);
  }
  // 4. The main settings.
  BindMainCtrls();
  // 5. The data size.
  if (setList.listRead) {
    LimitResolution(0, true);
    const DataSizeInputs in = AreaDataSize(false);
    ShowDataSize(in.width, in.length, in.composition);
  }
}

void TZorbelDlgClient::BindMainCtrls() {
  SettingsModel& m = context().model;
  const HWND self = hwnd();
  BindComboByMessage(self, kAdf, &m.Adf, 0, -1);
  BindComboByMessage(self, kDirection, &m.Direction, 0, -1);
  BindComboByMessage(self, kDocumentSize, &m.DocumentSize, 0, -1);
  BindComboByMessage(self, kDoubleSide, &m.DoubleSide, 1, -1);
  BindCheckBox(&skew_, &m.SkewCorrection, 0x40, -1);
  BindCheckBox(&initiate_, &m.InitiateScanner, 0, -1);
}

void TZorbelDlgClient::RefreshComboTips() {
  for (TCM2* combo : combos_) combo->SetTipText();
}

void TZorbelDlgClient::CmComboCloseUp(int id) { combos_[id - kAdf]->SetTipText(); }

void TZorbelDlgClient::CmComboChanged(int id) {
  SettingsModel& m = context().model;
  const HWND self = hwnd();
  TDialog2Qt* page = CurrentPage();
  switch (id) {
    case kAdf: {
      ReadComboIndexById(self, id, &m.Adf);
      SelectAreaLimits();
      PlaceDocumentArea();
      LimitResolution(0, true);
      RescaleAreaTexts();
      UpdateImprintPositions();
      UpdateImgItems();
      BindComboByMessage(self, kDoubleSide, &m.DoubleSide, 1, -1);
      BindCheckBox(&skew_, &m.SkewCorrection, 0x40, -1);
      UpdateSummaryRow("Adf", ItemCaptionAt(m.Adf, m.Adf.current).c_str());
      if (page) page->MainSelChanged(1);
      SetPreviewParams(5);
      RefreshPreview();
      PostToPreview(UM_PV_ROTATE, static_cast<WPARAM>(context().preview.orientation));
      RebuildSummary(true);
      RecalcDataSize();
      RefreshComboTips();
      break;
    }
    case kDirection:
      ReadComboIndexById(self, id, &m.Direction);
      DirectionChanged();
      break;
    case kDocumentSize: DocumentSizeSteps(false); break;
    case kDoubleSide:
      ReadComboIndexById(self, id, &m.DoubleSide);
      SelectAreaLimits();
      PlaceDocumentArea();
      LimitResolution(0, true);
      RescaleAreaTexts();
      UpdateSummaryRow("DoubleSide", ItemCaptionAt(m.DoubleSide, m.DoubleSide.current).c_str());
      if (page) page->MainSelChanged(1);
      SetPreviewParams(5);
      RefreshPreview();
      RecalcDataSize();
      RefreshComboTips();
      break;
    default: break;
  }
}

void TZorbelDlgClient::DocumentSizeChanged() { DocumentSizeSteps(true); }

void TZorbelDlgClient::DocumentSizeSteps(bool keep) {
  SettingsModel& m = context().model;
  TDialog2Qt* page = CurrentPage();
  ReadComboIndexById(hwnd(), kDocumentSize, &m.DocumentSize);
  if (keep)
    PlaceDocumentAreaKeep();
  else
    PlaceDocumentArea();
  UpdateSummaryRow("DocumentSize", ItemCaptionAt(m.DocumentSize, m.DocumentSize.current).c_str());
  LimitResolution(0, true);
  RescaleAreaTexts();
  if (page) page->MainSelChanged(1);
  RecalcDataSize();
  SetPreviewParams(5);
  RefreshPreview();
  RefreshComboTips();
  UpdateImprintPositions();
}

void TZorbelDlgClient::CmCheckBox(int id) {
  SettingsModel& m = context().model;
  TCheckBox& box = id == kSkew ? skew_ : initiate_;
  FlagSetting& flag = id == kSkew ? m.SkewCorrection : m.InitiateScanner;
  const char* key = id == kSkew ? "SkewCorrection" : "InitiateScanner";
  ReadCheckBox(&box, &flag);
  char caption[256] = {}, second[256] = {};
  FindKeyCaption(caption, key, sizeof caption, second, sizeof second);
  char text[256] = {};
  GetListField(second, text, sizeof text, flag.current == 1 ? 0 : 1);
  UpdateSummaryRow(key, text);
}

void TZorbelDlgClient::UpdateSummaryRow(const char* key, const char* text) {
  SummaryTable& rows = context().summary;
  for (SummaryRow& row : rows) {
    if (row.key != key) continue;
    if (row.line != -1) {
      row.value = text ? text : "";
      // The row's line of the edit replaced in place; the view stays.
      if (auto* edit = qobject_cast<QPlainTextEdit*>(FindControl(this, kSummaryEdit))) {
        QTextBlock block = edit->document()->findBlockByNumber(row.line);
        if (block.isValid()) {
          QScrollBar* bar = edit->verticalScrollBar();
          const int scrolled = bar ? bar->value() : 0;
          QTextCursor cursor(block);
          cursor.movePosition(QTextCursor::StartOfBlock);
          cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
          cursor.insertText(QString::fromUtf8((row.caption + " : " + row.value).c_str()));
          if (bar) bar->setValue(scrolled);
        }
      }
    }
    break;
  }
  RefreshComboTips();
}

void TZorbelDlgClient::RebuildSummary(bool keepLine) {
  if (!setList.listRead) return;
  const int first = keepLine ? context().summaryEdit->FirstVisibleLine(hwnd(), kSummaryEdit) : 0;
  BuildSettingsSummary(context().summary, CurrentSetName(), kSummaryEdit, first);
}

void TZorbelDlgClient::ShowDataSize(int width, int length, int composition) {
  dataSize = DataSizeInputs{width, length, composition};
  dataSizeText_ = DataSizeTextOf(dataSize);
  context().items->SetText(hwnd(), kDataSize, dataSizeText_);
}

void TZorbelDlgClient::RecalcDataSize() {
  const DataSizeInputs in = AreaDataSize(true);
  ShowDataSize(in.width, in.length, in.composition);
}

void TZorbelDlgClient::RescaleAreaTexts() {
  SettingsModel& m = context().model;
  AreaLimits& limits = context().limits;
  const int composition = CompositionValue(m);
  auto rescale = [&limits](AreaSetting& s, bool x) {
    RescalePixelText(s.working, s.unit, x ? limits.writtenX : limits.writtenY,
                     x ? limits.resolutionX : limits.resolutionY);
  };
  char caption[256], second[256];
  // 1. The image area.
  if (TabExists(kImagePage)) {
    rescale(m.XoffsetIMG, true);
    rescale(m.WidthIMG, true);
    rescale(m.YoffsetIMG, false);
    rescale(m.LengthIMG, false);
    FitOffsets(&m.XoffsetIMG, &m.YoffsetIMG, &m.WidthIMG, &m.LengthIMG, m.UnitIMG.current);
    FitSizes(&m.WidthIMG, &m.LengthIMG, m.UnitIMG.current, composition);
    UpdateSummaryRow("XoffsetIMG", m.XoffsetIMG.value);
    UpdateSummaryRow("YoffsetIMG", m.YoffsetIMG.value);
    UpdateSummaryRow("WidthIMG", m.WidthIMG.value);
    UpdateSummaryRow("LengthIMG", m.LengthIMG.value);
    for (const auto& [key, resolution] :
         {std::pair{"XresolutionIMG", m.XresolutionIMG.current}, std::pair{"YresolutionIMG", m.YresolutionIMG.current}}) {
      second[0] = 0;
      FindKeyCaption(caption, key, sizeof caption, second, sizeof second);
      char text[300];
      std::snprintf(text, sizeof text, "%d%s", resolution, second);
      UpdateSummaryRow(key, text);
    }
  }
  // 2. The sections.
  if (TabExists(kSectionPage)) {
    const int sections = NumberedRecords(m.SectionNumberSEC);
    for (int i = 0; i < sections; ++i) {
      SectionSettings& s = m.sections[i];
      rescale(s.XoffsetSEC, true);
      rescale(s.WidthSEC, true);
      rescale(s.YoffsetSEC, false);
      rescale(s.LengthSEC, false);
      FitOffsets(&s.XoffsetSEC, &s.YoffsetSEC, &s.WidthSEC, &s.LengthSEC, s.UnitSEC.current);
      FitSizes(&s.WidthSEC, &s.LengthSEC, s.UnitSEC.current, -1);
      char key[32];
      for (const auto& [name, setting] : {std::pair<const char*, AreaSetting*>{"XoffsetSEC", &s.XoffsetSEC},
                                          {"YoffsetSEC", &s.YoffsetSEC},
                                          {"WidthSEC", &s.WidthSEC},
                                          {"LengthSEC", &s.LengthSEC}}) {
        std::snprintf(key, sizeof key, "%s%d", name, i);
        UpdateSummaryRow(key, setting->value);
      }
    }
  }
  // 3. The endorsers.
  if (TabExists(kEndorserPage)) {
    const int endorsers = NumberedRecords(m.EndorserNumberEND);
    for (int i = 0; i < endorsers; ++i) {
      EndorserSettings& e = m.endorsers[i];
      rescale(e.XoffsetEND, true);
      rescale(e.YoffsetEND, false);
      ConvertAreaUnit(&e.XoffsetEND, e.UnitEND.current, 0);
      ConvertAreaUnit(&e.YoffsetEND, e.UnitEND.current, 1);
      char key[32];
      std::snprintf(key, sizeof key, "XoffsetEND%d", i);
      UpdateSummaryRow(key, e.XoffsetEND.value);
      std::snprintf(key, sizeof key, "YoffsetEND%d", i);
      UpdateSummaryRow(key, e.YoffsetEND.value);
    }
  }
  // 4. Written at the conversion resolutions from now on.
  limits.writtenX = limits.resolutionX;
  limits.writtenY = limits.resolutionY;
}

LRESULT TZorbelDlgClient::EvAreaChanged(WPARAM wParam, LPARAM lParam) {
  const auto* area = reinterpret_cast<const AreaChange*>(lParam);
  if (area) ShowDataSize(area->widthPixels, area->lengthPixels, area->composition);
  if (wParam == 1) {
    SettingsModel& m = context().model;
    ListSetting& sizes = m.DocumentSize;
    sizes.current = 0;
    BindComboByMessage(hwnd(), kDocumentSize, &sizes, 0, -1);
    if (sizes.items && sizes.count > 0 && dsParseInt(sizes.items[0].value) == 0) {
      ListItem& user = sizes.items[0];
      user.number = m.UnitIMG.current;
      user.data[0] = static_cast<float>(dsParseDecimal(m.XoffsetIMG.value));
      user.data[1] = static_cast<float>(dsParseDecimal(m.YoffsetIMG.value));
      user.data[2] = static_cast<float>(dsParseDecimal(m.WidthIMG.value));
      user.data[3] = static_cast<float>(dsParseDecimal(m.LengthIMG.value));
    }
    UpdateSummaryRow("DocumentSize", ItemCaptionAt(sizes, 0).c_str());
  }
  return 1;
}

LRESULT TZorbelDlgClient::EvUpdateMainCtrls() {
  SettingsModel& m = context().model;
  BindComboByMessage(hwnd(), kDoubleSide, &m.DoubleSide, 1, -1);
  BindCheckBox(&skew_, &m.SkewCorrection, 0x40, -1);
  return 1;
}

LRESULT TZorbelDlgClient::EvSettingChanged(LPARAM lParam) {
  if (const auto* change = reinterpret_cast<const SettingChange*>(lParam))
    UpdateSummaryRow(change->rowKey ? change->rowKey : "", change->valueText ? change->valueText : "");
  return 1;
}

LRESULT TZorbelDlgClient::EvRebuildSummary() {
  RebuildSummary(true);
  return 1;
}

LRESULT TZorbelDlgClient::EvDocSizeListChanged() {
  SettingsModel& m = context().model;
  FreeListSetting(&m.DocumentSize);
  ReadListSetting(&m.DocumentSize, "DocumentSize", "", 4);
  BindComboByMessage(hwnd(), kDocumentSize, &m.DocumentSize, 0, -1);
  CmComboChanged(kDocumentSize);
  return 1;
}
