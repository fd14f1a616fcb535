// The helpers the tab pages share.

#include "page_support.h"

#include "controls.h"
#include "main_dialog.h"
#include "program.h"
#include "templates.h"

#include "edit_notices.h"

#include <win32/messages.h>
#include <win32/msgbox.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPalette>
#include <QScrollBar>

// Turns the Qt signals of a page's controls into WM_COMMAND and WM_HSCROLL messages to the page's
// own window, where HandleMessage takes out letter commands and focus sentinels and hands the
// other commands to EvCommand. Key and mouse events take a second path through eventFilter, which
// shows hints and offers letters to PreProcessKey. Between the shortcut stage and the key press,
// swallowKey_ carries the served letter.
TTabPage::TTabPage(SettingsContext& context, QWidget* parent, int templateId, const char* profilePath, HMODULE module,
                   UINT lettersString, const int* letterControls, const PageHint* hints, std::size_t hintCount)
    : TDialog2Qt(context, parent, templateId, profilePath, module),
      lettersString_(lettersString),
      letterControls_(letterControls),
      hints_(hints),
      hintCount_(hintCount) {
  routesPageCommands = true;
}

bool TTabPage::EvInitDialog() {
  const bool answer = TDialog2Qt::EvInitDialog();
  // Only the stacking changes: the focus order stays the template's.
  for (QGroupBox* frame : findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly)) frame->lower();
  return answer;
}

// The low word of wParam is the control's id and the high word its notice: 0x0001057E reaches
// EvCommand as id 1406, notice 1. A WM_COMMAND counts as handled with result 0 even when EvCommand
// does nothing with it.
LRESULT TTabPage::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  if (message != WM_COMMAND) return TDialog2Qt::HandleMessage(message, wParam, lParam, handled);
  // The letters and the sentinels first, as the dialog base has them.
  if (!CmLetter(static_cast<UINT>(wParam)) && !FocusSentinel(static_cast<UINT>(wParam)))
    EvCommand(static_cast<int>(wParam & 0xFFFF), static_cast<int>((wParam >> 16) & 0xFFFF));
  handled = true;
  return 0;
}

bool TTabPage::SetProfilePath(const char* path) {
  // The path goes in first, so that BindAll already runs under the new profile.
  TDialog2::SetProfilePath(path);
  BindAll();
  return true;
}

bool TTabPage::PreProcessKey(int, bool) { return false; }

void TTabPage::EvSetCursor(int controlId) { ShowPageHint(module(), hints_, hintCount_, controlId); }

int TTabPage::FocusedControlId() const {
  const QWidget* focus = QApplication::focusWidget();
  // A widget is not its own ancestor, so focus on the page itself gives 0, as does a child without
  // a controlId property.
  return focus && isAncestorOf(focus) ? focus->property("controlId").toInt() : 0;
}

bool TTabPage::eventFilter(QObject* watched, QEvent* event) {
  if (FilterPageEvent(
          this, watched, event, swallowKey_, [this](int id) { EvSetCursor(id); },
          [this](int key, bool alt) { return PreProcessKey(key, alt); }))
    return true;
  return TDialog2Qt::eventFilter(watched, event);
}

// Ids without a control of the expected type are skipped. The signals used for combo boxes and
// buttons come from the user's action, so setting an index or a check mark from code sends no
// notice.
void ConnectPageControls(TDialog2Qt* page, std::initializer_list<int> combos, std::initializer_list<int> buttons,
                         std::initializer_list<int> bars) {
  const HWND self = page->hwnd();
  for (int id : combos)
    if (auto* combo = qobject_cast<QComboBox*>(FindControl(page, id)))
      QObject::connect(combo, &QComboBox::activated, page,
                       [self, id] { SendMessageA(self, WM_COMMAND, CommandWord(id, kNoticeSelChange), 0); });
  for (int id : buttons)
    if (auto* button = qobject_cast<QAbstractButton*>(FindControl(page, id)))
      QObject::connect(button, &QAbstractButton::clicked, page,
                       [self, id] { SendMessageA(self, WM_COMMAND, CommandWord(id, kNoticeClicked), 0); });
  for (int id : bars) {
    auto* bar = qobject_cast<QScrollBar*>(FindControl(page, id));
    if (!bar) continue;
    // The position keeps 16 bits: 300 with SB_THUMBTRACK gives 0x012C0005, while 65536 would
    // arrive as 0.
    auto send = [self, id](WORD code, int position) {
      SendMessageA(self, WM_HSCROLL, static_cast<WPARAM>(position & 0xFFFF) << 16 | code, static_cast<LPARAM>(id));
    };
    // At actionTriggered the bar's value is still the old one; sliderPosition already holds the
    // new.
    QObject::connect(bar, &QAbstractSlider::actionTriggered, page, [bar, send](int action) {
      switch (action) {
        // A drag is still going on here, so SB_ENDSCROLL is left to the sliderReleased handler
        // below.
        case QAbstractSlider::SliderMove: send(SB_THUMBTRACK, bar->sliderPosition()); return;
        case QAbstractSlider::SliderSingleStepAdd: send(SB_LINERIGHT, bar->sliderPosition()); break;
        case QAbstractSlider::SliderSingleStepSub: send(SB_LINELEFT, bar->sliderPosition()); break;
        case QAbstractSlider::SliderPageStepAdd: send(SB_PAGERIGHT, bar->sliderPosition()); break;
        case QAbstractSlider::SliderPageStepSub: send(SB_PAGELEFT, bar->sliderPosition()); break;
        case QAbstractSlider::SliderToMinimum: send(SB_LEFT, bar->sliderPosition()); break;
        case QAbstractSlider::SliderToMaximum: send(SB_RIGHT, bar->sliderPosition()); break;
        default: return;
      }
      send(SB_ENDSCROLL, bar->sliderPosition());
    });
    QObject::connect(bar, &QAbstractSlider::sliderReleased, page, [bar, send] {
      send(SB_THUMBPOSITION, bar->sliderPosition());
      send(SB_ENDSCROLL, bar->sliderPosition());
    });
  }
}

bool ServeComboNotice(int id, int notice, std::initializer_list<PageCombo> combos) {
  for (const PageCombo& c : combos) {
    if (c.combo->ItemId() != id) continue;
    if (notice == kNoticeSelChange)
      c.chosen();
    else if (notice == kNoticeCloseUp)
      c.combo->SetTipText();
    // True means that the id was found, even if the notice caused nothing.
    return true;
  }
  return false;
}

// A disabled group or page around the control counts as off, but the top-level window's own
// disabled state does not.
bool PageControlOn(const QWidget* page, int id) {
  const QWidget* control = FindControl(page, id);
  return control && control->isEnabledTo(control->window());
}

void ShowPageHint(HMODULE module, const PageHint* hints, std::size_t count, int controlId) {
  // Starts empty so that an id without a row clears the previous hint.
  char text[256] = {};
  for (std::size_t i = 0; i < count; ++i)
    if (hints[i].id == controlId) {
      LoadModelString(module, hints[i].string, text, sizeof text);
      break;
    }
  // Into the main dialog's hint line (1014 in the Detail layout).
  if (auto* main = dynamic_cast<TZorbelDlgClient*>(Program().client)) main->ShowHint(text);
}

void ShowErrorColour(QWidget* edit, int flag) {
  QPalette palette = edit->palette();
  // The normal colour comes from the application's palette, because the edit's own may still hold
  // the red of an earlier call.
  const QColor wanted = flag == 1 ? QColor(255, 0, 0) : QApplication::palette(edit).color(QPalette::Text);
  if (palette.color(QPalette::Text) == wanted) return;
  palette.setColor(QPalette::Text, wanted);
  edit->setPalette(palette);
}

void ToggleBox(TDialog2Qt* page, int id) {
  auto* box = qobject_cast<QCheckBox*>(FindControl(page, id));
  if (!box) return;
  // setChecked emits no clicked signal, so the notice is sent by hand; the box is turned first so
  // that the handler reads its new state.
  box->setChecked(!box->isChecked());
  SendMessageA(page->hwnd(), WM_COMMAND, CommandWord(id, kNoticeClicked), 0);
}

bool FilterPageEvent(QWidget* page, QObject* watched, QEvent* event, int& swallowKey,
                     const std::function<void(int)>& hint, const std::function<bool(int, bool)>& preProcess) {
  auto* control = qobject_cast<QWidget*>(watched);
  if (!control) return false;
  // The hint follows the mouse and the keyboard focus.
  if (event->type() == QEvent::Enter || event->type() == QEvent::MouseMove ||
      (event->type() == QEvent::FocusIn && control != page))
    hint(control == page ? 0 : control->property("controlId").toInt());
  if (control == page || (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const bool alt = (key->modifiers() & Qt::AltModifier) != 0;
  if (event->type() == QEvent::ShortcutOverride && key->key() >= Qt::Key_A && key->key() <= Qt::Key_Z &&
      preProcess(key->key(), alt)) {
    // Accepting the override makes Qt deliver the letter as an ordinary KeyPress, which could type
    // it into an edit; the stored key lets the branch below drop that press.
    swallowKey = key->key();
    event->accept();
    return true;
  }
  if (event->type() == QEvent::KeyPress && swallowKey != 0 && key->key() == swallowKey) {
    swallowKey = 0;
    return true;
  }
  return false;
}

void ServePageLetter(TDialog2Qt* page, int id, LetterAction action, char letter, const char* letters,
                     const int* ids) {
  // A press leaves the focus alone here and relies on the page's command handler for its effect.
  if (action == LetterAction::Press) {
    SendMessageA(page->hwnd(), WM_COMMAND, CommandWord(id, kNoticeClicked), 0);
    return;
  }
  // With a nonzero count the letter is ambiguous, so the box keeps its state and only takes the
  // focus.
  if (action == LetterAction::Toggle && !page->CountMnemonic(letter, letters, ids)) ToggleBox(page, id);
  page->context().items->Focus(page->hwnd(), id);
}

void PassPageLetter(TDialog2Qt* page, char letter, bool forward) {
  if (forward)
    page->ForwardMnemonic(letter);
  else
    MessageBeep(MB_SIMPLEBEEP);
}
