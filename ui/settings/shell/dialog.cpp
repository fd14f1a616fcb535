// The Qt dialog base.

#include "dialog.h"

#include "main_dialog_port.h"
#include "dialog_help.h"
#include "program.h"
#include "res_bitmap.h"
#include "templates.h"

#include <win32/library.h>
#include <win32/msgbox.h>
#include <win32/profile.h>
#include <win32/string_table.h>

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

namespace {

constexpr WPARAM kEditSetFocus = 0x0100;  // EN_SETFOCUS

// The program palette: bitmap 132 of the program's own resources, of which
// only the colour table counts. Loaded at every realisation, as the palette
// object is made anew each time.
bool LoadProgramPalette() {
  QFile file(QStringLiteral(":/qor_ui/bitmap/132.bmp"));
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray data = file.readAll();
  // The decoded picture is dropped at once: only whether it decoded matters, and that decides
  // whether RealisePalette counts a realisation.
  return !DecodeBmp(reinterpret_cast<const unsigned char*>(data.constData()), static_cast<std::size_t>(data.size()),
                    QColor(Qt::black))
              .isNull();
}

// Whether the control of the dialog is there and enabled as far as the
// dialog goes (the dialog itself may be disabled by a nested dialog).
bool ControlEnabled(const QWidget* dialog, int id) {
  const QWidget* control = dialog ? FindControl(dialog, id) : nullptr;
  // isEnabledTo leaves out the window's own state but not that of a parent in between, so a
  // control inside a disabled group does not count.
  return control && control->isEnabledTo(control->window());
}

}  // namespace

TDialog2Qt::TDialog2Qt(SettingsContext& context, QWidget* parent, int templateId, const char* profilePath,
                       HMODULE module)
    : QDialog(parent), TDialog2(context, parent, profilePath), WindowHost(this), templateId_(templateId),
      module_(module) {
  // The id belongs to the WindowHost base, which is constructed after TDialog2, so it can be
  // copied into the core's field only here, once both bases exist.
  TDialog2::window = hwnd();
}

TDialog2Qt::TDialog2Qt(SettingsContext& context, QWidget* parent, int templateId, HMODULE module)
    : TDialog2Qt(context, parent, templateId, nullptr, module) {}

TDialog2Qt::~TDialog2Qt() = default;

bool TDialog2Qt::Create() {
  // A repeated call answers true without building anything or running EvInitDialog again.
  if (created_) return true;
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  // No module, or a module without this template, is no error in itself: the dialog then starts
  // without template controls unless templateRequired is set.
  if (module_ && w32::FindResourceData(module_, KESTO_RESOURCE_DIALOG, static_cast<unsigned>(templateId_), &data,
                                       &size)) {
    TemplateResult built = BuildTemplate(this, std::string_view(reinterpret_cast<const char*>(data), size), templateId_);
    if (!built.ok) return false;
    if (!built.letters.empty()) InstallAccessKeys(this, hwnd(), built.letters);
    // The order is kept as QPointers, which turn null when a control is deleted later.
    order_.assign(built.order.begin(), built.order.end());
  } else if (templateRequired) {
    return false;
  }
  // The controls' help requests and the sentinels' focus reach the dialog.
  for (QWidget* control : findChildren<QWidget*>())
    if (control->property("controlId").isValid()) control->installEventFilter(this);
  // The mark must be set before EvInitDialog, which answers false without it; until then the
  // palette, colour and paint handlers do nothing either.
  created_ = true;
  return EvInitDialog();
}

std::vector<QWidget*> TDialog2Qt::TemplateOrder() const {
  std::vector<QWidget*> order;
  // Controls deleted since Create are left out, so the result can be shorter than the template.
  for (const QPointer<QWidget>& w : order_)
    if (w) order.push_back(w);
  return order;
}

void TDialog2Qt::FocusControl(int id, bool makeDefault) {
  QWidget* control = FindControl(this, id);
  if (!control) return;
  control->setFocus(Qt::OtherFocusReason);
  if (auto* button = qobject_cast<QPushButton*>(control); button && makeDefault) button->setDefault(true);
}

bool TDialog2Qt::FocusTabStop(QWidget* from, bool next, bool makeDefault) {
  // With the empty round of the base no stop holds the focus, so this gives null and the caller
  // falls back to its own way.
  QWidget* to = TabStopFrom(this, TabRound(), from, next);
  if (!to) return false;
  to->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  if (auto* button = qobject_cast<QPushButton*>(to); button && makeDefault) button->setDefault(true);
  return true;
}

bool TDialog2Qt::focusNextPrevChild(bool next) {
  // Qt's own order takes over when the dialog has no Tab round or the focus lies outside it.
  return FocusTabStop(QApplication::focusWidget(), next) || QDialog::focusNextPrevChild(next);
}

bool TDialog2Qt::EvInitDialog() {
  if (!created_) return false;
  RealisePalette();
  // The 3-D look subclasses the dialog and its controls; Qt draws them alike.
  if (Program().ctl3d == 1) ++ctl3dSubclassed;
  return true;
}

void TDialog2Qt::RealisePalette() {
  // True-colour surfaces have no palette to realise: nothing changes.
  if (LoadProgramPalette()) ++paletteRealised;
}

void TDialog2Qt::EvPaletteChanged(HWND changer) {
  if (!created_ || closing) return;
  Busy busy(*this);
  // A change made by this window itself is ignored, so that realising does not answer its own
  // message.
  if (changer != hwnd()) RealisePalette();
}

bool TDialog2Qt::EvQueryNewPalette() {
  if (!created_ || closing) return false;
  Busy busy(*this);
  // The default processing answers 0; realising changes no entry, so nothing
  // is invalidated.
  RealisePalette();
  return false;
}

void TDialog2Qt::EvSysColorChange() {
  if (!created_) return;
  if (Program().ctl3d == 1) ++ctl3dColourChanges;
  update();
}

void TDialog2Qt::EvHelp(const HELPINFO& info) {
  // One popup request goes out per matching row of the help table; a control without a row opens
  // nothing.
  for (unsigned context : HelpContextsOf(info.iCtrlId))
    WinHelpA(hwnd(), Program().helpFile, HELP_CONTEXTPOPUP, context);
}

bool TDialog2Qt::CmLetter(UINT command) {
  // The whole command value is compared, notification code included, so 1074 with code 0 forwards
  // A, while the same id with another code in the high word does not match.
  for (char letter = 'A'; letter <= 'Z'; ++letter)
    if (LetterCommand(letter) == static_cast<int>(command)) {
      ForwardMnemonic(letter);
      return true;
    }
  return false;
}

bool TDialog2Qt::FocusSentinel(UINT command) {
  // The high word holds the notification and the low word the control id: 0x010004E8 is
  // EN_SETFOCUS from 1256, the sentinel ahead.
  if ((command >> 16) != kEditSetFocus) return false;
  MainDialogPort* main = Program().client;
  switch (command & 0xFFFF) {
    case kSentinelAhead:
      // Without a main dialog the focus stays where it is, but the command still counts as
      // handled.
      if (main) main->FocusTab();
      return true;
    case kSentinelBehind:
      if (main) main->FocusFirstButton();
      return true;
    default: return false;
  }
}

LRESULT TDialog2Qt::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  // Set before the switch for the cases that return here; messages that leave the switch pass the
  // same flag on to WindowHost, which handles the rest.
  handled = true;
  switch (message) {
    case WM_ACTIVATE:
      // The low word of wParam is the activation state, the high word is nonzero for a minimised
      // window.
      EvActivate(wParam & 0xFFFF, ((wParam >> 16) & 0xFFFF) != 0, reinterpret_cast<HWND>(lParam));
      return 0;
    case WM_PALETTECHANGED: EvPaletteChanged(reinterpret_cast<HWND>(wParam)); return 0;
    case WM_QUERYNEWPALETTE: return EvQueryNewPalette() ? 1 : 0;
    case WM_GETDLGCODE: return EvGetDlgCode();
    case WM_HELP:
      if (lParam) EvHelp(*reinterpret_cast<const HELPINFO*>(lParam));
      return 1;
    case WM_SYSCOLORCHANGE: EvSysColorChange(); return 0;
    case WM_COMMAND:
      // Only dialogs with routesPageCommands take letters and sentinels here. CmLetter goes first,
      // and a command neither of them knows goes on to WindowHost.
      if (routesPageCommands && (CmLetter(static_cast<UINT>(wParam)) || FocusSentinel(static_cast<UINT>(wParam))))
        return 0;
      break;
    default: break;
  }
  return WindowHost::HandleMessage(message, wParam, lParam, handled);
}

void TDialog2Qt::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() != QEvent::ActivationChange || !created_) return;
  QWidget* other = QApplication::activeWindow();
  // Qt does not tell a click from other activation, so WA_CLICKACTIVE never comes from here; the
  // other window is null when no window of the program is active.
  EvActivate(isActiveWindow() ? WA_ACTIVE : WA_INACTIVE, isMinimized(), other ? WindowHost::HwndOf(other) : nullptr);
}

bool TDialog2Qt::eventFilter(QObject* watched, QEvent* event) {
  auto* control = qobject_cast<QWidget*>(watched);
  // The filter sits on the controls that had a controlId when Create ran; controls added later
  // need their own installation to get help this way.
  if (control && event->type() == QEvent::WhatsThis) {
    // The "?" of the caption and a click on the control: its help popup.
    HELPINFO info{};
    info.cbSize = sizeof info;
    info.iContextType = HELPINFO_WINDOW;
    info.iCtrlId = control->property("controlId").toInt();
    EvHelp(info);
    // Consuming the event keeps Qt from showing its own What's This text as well.
    return true;
  }
  // A single-line edit of a template sends its own EN_SETFOCUS (its edit
  // notices); any other control as a sentinel gets it from here.
  if (control && event->type() == QEvent::FocusIn && routesPageCommands && !qobject_cast<QLineEdit*>(control)) {
    const int id = control->property("controlId").toInt();
    // The message has the form FocusSentinel takes apart: for 1255 wParam is 0x010004E7. Line
    // edits are left out above, as they would otherwise report the focus twice.
    if (id == kSentinelBehind || id == kSentinelAhead)
      SendMessageA(hwnd(), WM_COMMAND, static_cast<WPARAM>(kEditSetFocus << 16 | static_cast<WPARAM>(id)), 0);
  }
  return QDialog::eventFilter(watched, event);
}

void TDialog2Qt::paintEvent(QPaintEvent* event) { EvPaint(event); }

void TDialog2Qt::EvPaint(QPaintEvent* event) {
  if (!created_) return;
  Busy busy(*this);
  QDialog::paintEvent(event);
}

void TDialog2Qt::FocusPage(int) {}
void TDialog2Qt::HandleMnemonic(char, bool) { MessageBeep(MB_SIMPLEBEEP); }
void TDialog2Qt::MainSelChanged(int) {}
void TDialog2Qt::AreaChanged(int) {}
bool TDialog2Qt::CommitPage() { return true; }

void TDialog2Qt::EvActivate(UINT state, bool, HWND) {
  // Losing the activation with "Office2000" set keeps the dialog in front of
  // the window that took it: topmost and at once not topmost again.
  if (state != WA_INACTIVE || Program().closing || closing) return;
  // The profile is read at each loss of activation, so a changed entry works without a restart; a
  // missing entry counts as 0 and leaves the window order alone.
  if (GetPrivateProfileIntA("Mode", "Office2000", 0, Program().rootProfile) == 0) return;
  constexpr UINT kFlags = SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW;
  // The order matters: topmost first lifts the window above the others, and not topmost then drops
  // the lasting mark while it stays in front. The zeros are ignored because of SWP_NOMOVE and
  // SWP_NOSIZE.
  PlaceWindow(hwnd(), HWND_TOPMOST, 0, 0, 0, 0, kFlags);
  PlaceWindow(hwnd(), HWND_NOTOPMOST, 0, 0, 0, 0, kFlags);
}

void TDialog2Qt::ForwardMnemonic(char letter) {
  if (MainDialogPort* main = Program().client) main->DispatchMnemonic(letter);
}

int CountEnabledLetters(const QWidget* dialog, char letter, const char* letters, const int* ids) {
  int count = 0;
  // The position in letters selects the id, so ids must reach as far as the text. For "AAB" with
  // ids 10, 11, 12 and 11 disabled, the letter A counts once.
  if (letters && ids)
    for (std::size_t i = 0; letters[i]; ++i)
      if (letters[i] == letter && ControlEnabled(dialog, ids[i])) ++count;
  return count;
}

int CountMainLetters(HMODULE module, char letter, const QWidget* main) {
  char letters[64];
  LoadResourceString(module, kMainLettersString, letters, sizeof letters);
  // The shorter of the text and the 15-entry control table sets the limit: surplus letters have no
  // control, and surplus controls have no letter.
  const std::size_t n = std::min(std::strlen(letters), std::size(kMainLetterControls));
  int count = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (letters[i] == letter && (!main || ControlEnabled(main, kMainLetterControls[i]))) ++count;
  return count;
}

bool TDialog2Qt::CountMnemonic(char letter, const char* letters, const int* ids) {
  const QWidget* main = MainDialog();
  // Without a main dialog none of its controls is there to count.
  const int count = CountEnabledLetters(this, letter, letters, ids) + (main ? CountMainLetters(module(), letter, main) : 0);
  // Zero means nobody owns the letter, two or more that it is ambiguous; only a count of one gives
  // false.
  return count != 1;
}

std::vector<QWidget*> JoinRow(const std::vector<QWidget*>& order, const std::vector<QWidget*>& row, QWidget* stop) {
  std::vector<QWidget*> joined;
  // Order a, r1, b, r2, c with row r1, r2 and stop s gives a, s, b, c. The stop goes in once, and
  // not at all when no control of the row is in the order.
  bool placed = false;
  for (QWidget* w : order) {
    if (std::find(row.begin(), row.end(), w) == row.end()) {
      joined.push_back(w);
    } else if (!placed) {
      joined.push_back(stop);
      placed = true;
    }
  }
  return joined;
}

QWidget* TabStopFrom(const QWidget* dialog, const std::vector<QWidget*>& round, QWidget* from, bool next) {
  auto at = round.end();
  // The walk goes up from the focused widget to the first ancestor that is a stop, so focus inside
  // a joined row finds the row's stop. It ends at the dialog without looking that up.
  for (QWidget* w = from; w && at == round.end() && w != dialog; w = w->parentWidget())
    at = std::find(round.begin(), round.end(), w);
  if (at == round.end()) return nullptr;
  auto takes = [dialog](const QWidget* w) {
    if (!w || !w->isEnabled() || !w->isVisibleTo(dialog) || !(w->focusPolicy() & Qt::TabFocus)) return false;
    auto* radio = qobject_cast<const QRadioButton*>(w);
    // Of an auto-exclusive group only the checked button takes the focus, which makes the group a
    // single stop; other radio buttons count like any control.
    return !radio || !radio->autoExclusive() || radio->isChecked();
  };
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(round.size());
  std::ptrdiff_t i = at - round.begin();
  // Stopping below n tries each other position once and never comes back to the start.
  for (std::ptrdiff_t step = 1; step < n; ++step) {
    // Going back adds n - 1 instead of subtracting 1, so the index stays non-negative: with 5
    // stops, 0 goes to (0 + 4) % 5 = 4.
    i = (i + (next ? 1 : n - 1)) % n;
    if (takes(round[static_cast<std::size_t>(i)])) return round[static_cast<std::size_t>(i)];
  }
  return *at;
}

HMODULE DialogModule(const SettingsContext& context, QWidget* parent, HMODULE module) {
  if (module) return module;
  // Only a direct parent of this class counts; a null parent, another kind of widget or an owner
  // without a module falls through to the context's library.
  if (auto* owner = dynamic_cast<TDialog2Qt*>(parent); owner && owner->module()) return owner->module();
  return context.resources;
}
