// The main settings dialog's access keys (string 5100 by position, the page's
// letters in the Detail layout) and the hint line naming the control under
// the mouse or the one that took the keyboard focus.

#include "main_dialog.h"

#include "program.h"
#include "templates.h"

#include <win32/messages.h>
#include <win32/msgbox.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>

#include <cstring>
#include <iterator>

namespace {

constexpr WPARAM kClicked = 0;  // BN_CLICKED
constexpr int kSetScroll = 1133;
constexpr int kVersionDetail = 1016;
constexpr int kHintEasy = 1069, kHintDetail = 1014;
constexpr int kHintArea = 1151;
constexpr UINT kHintAreaString = 7007;

// The Detail twins of the command buttons of positions 9-14 of string 5100.
constexpr int kDetailButtons[] = {1010, 1016, 1015, 1013, 1011, 1012};

struct Hint {
  int id;
  UINT string;
};
constexpr Hint kHints[] = {{1127, 7011}, {1128, 7011}, {1129, 7011}, {1130, 7011}, {1133, 7011}, {1147, 7017},
                           {1136, 7009}, {1137, 7012}, {1138, 7019}, {1139, 7018}, {1134, 7008}, {1135, 7020},
                           {1154, 7015}, {1153, 7013}, {1151, 7007}, {1010, 7022}, {1065, 7021}, {1071, 7005},
                           {1016, 7005}, {1070, 7014}, {1015, 7014}, {1068, 7016}, {1013, 7016}, {1011, 7006},
                           {1066, 7006}, {1067, 7010}, {1012, 7010}};

bool EnabledIn(const QWidget* dialog, int id) {
  const QWidget* control = FindControl(dialog, id);
  return control && control->isEnabledTo(control->window());
}

}  // namespace

UINT TZorbelDlgClient::HintOf(int controlId) {
  for (const Hint& h : kHints)
    if (h.id == controlId) return h.string;
  return 0;
}

// ---- Access keys

void TZorbelDlgClient::LetterCommand(char letter) {
  if (TDialog2Qt* page = CurrentPage())
    page->HandleMnemonic(letter, true);
  else
    DispatchMnemonic(letter);
}

void TZorbelDlgClient::DispatchMnemonic(char letter) {
  TDialog2Qt* page = CurrentPage();
  // 1. A rejected entry of the page keeps every letter on Version.
  if (page && page->inputRejected) {
    FocusControl(kVersionDetail);
    return;
  }
  // 2. The first position of string 5100 that holds the letter and applies.
  char letters[64] = {};
  LoadResourceString(module(), kMainLettersString, letters, sizeof letters);
  const std::size_t n = std::min(std::strlen(letters), std::size(kMainLetterControls));
  const bool detail = MainDialogCore::layout == kDetailLayout;
  for (std::size_t position = 0; position < n; ++position) {
    if (letters[position] != letter) continue;
    const int id = kMainLetterControls[position];
    if (position == 0) {
      // The scroll bar passes the focus on to the current set's button.
      FocusControl(kSetScroll);
      return;
    }
    if (position <= 4) {
      if (!EnabledIn(this, id)) continue;
      FocusControl(id);
      return;
    }
    if (position <= 6) {
      if (!EnabledIn(this, id)) continue;
      if (!CountMainMnemonic(letter)) {
        if (auto* box = qobject_cast<QCheckBox*>(FindControl(this, id))) box->setChecked(!box->isChecked());
        SendMessageA(hwnd(), WM_COMMAND, static_cast<WPARAM>(kClicked << 16 | static_cast<WPARAM>(id)), 0);
      }
      FocusControl(id);
      return;
    }
    // Scan, Preview and Close would close or replace the preview under its
    // running redraw: they wait for it.
    if (previewRedrawing() && (position == 7 || position == 8 || position == 13)) return;
    // The command of the current layout's button; the command applies its
    // own refusals.
    const int button = detail && position >= 9 ? kDetailButtons[position - 9] : id;
    SendMessageA(hwnd(), WM_COMMAND, static_cast<WPARAM>(kClicked << 16 | static_cast<WPARAM>(button)), 0);
    return;
  }
  // 3. No control takes it.
  if (detail && page)
    page->HandleMnemonic(letter, false);
  else
    MessageBeep(MB_SIMPLEBEEP);
}

bool TZorbelDlgClient::CountMainMnemonic(char letter) {
  int count = CountMainLetters(module(), letter, nullptr);
  if (TDialog2Qt* page = CurrentPage(); page && page->LettersString() != 0) {
    char letters[64] = {};
    LoadResourceString(page->module(), page->LettersString(), letters, sizeof letters);
    count += CountEnabledLetters(page, letter, letters, page->LetterControls());
  }
  return count != 1;
}

// ---- Hints

void TZorbelDlgClient::ShowHint(const char* text) {
  const int id = MainDialogCore::layout == kDetailLayout ? kHintDetail : kHintEasy;
  if (auto* line = qobject_cast<QLabel*>(FindControl(this, id))) {
    const QString shown = QString::fromUtf8(text ? text : "");
    if (line->text() != shown) line->setText(shown);
  }
}

void TZorbelDlgClient::EvSetCursor(QWidget* window) {
  char text[kTextSize] = {};
  const int id = window && window != this ? window->property("controlId").toInt() : 0;
  // Only the dialog's own controls have hints.
  if (const UINT string = HintOf(id); string != 0 && FindControl(this, id) == window)
    LoadModelString(module(), string, text, sizeof text);
  ShowHint(text);
}

void TZorbelDlgClient::EvMouseMove(QPoint pos) {
  const QWidget* area = FindControl(this, kHintArea);
  if (!area || !area->isVisibleTo(this)) return;
  // The area's own rectangle in the dialog's client coordinates: left and
  // top inside, right and bottom outside.
  const QRect r = area->geometry();
  if (pos.x() >= r.left() && pos.x() < r.left() + r.width() && pos.y() >= r.top() && pos.y() < r.top() + r.height()) {
    char text[kTextSize] = {};
    LoadModelString(module(), kHintAreaString, text, sizeof text);
    ShowHint(text);
  }
}

void TZorbelDlgClient::HintEvent(QObject* watched, QEvent* event) {
  auto* window = qobject_cast<QWidget*>(watched);
  if (!window || window->window() != this) return;
  // The hint follows the keyboard focus too: the control that takes it.
  if (event->type() == QEvent::FocusIn) {
    EvSetCursor(window);
    return;
  }
  if (event->type() != QEvent::Enter && event->type() != QEvent::MouseMove) return;
  EvSetCursor(window);
  QPoint at;
  if (event->type() == QEvent::MouseMove)
    at = static_cast<QMouseEvent*>(event)->position().toPoint();
  else
    at = static_cast<QEnterEvent*>(event)->position().toPoint();
  EvMouseMove(window->mapTo(this, at));
}

void TZorbelDlgClient::mouseMoveEvent(QMouseEvent* event) {
  // A control that does not take a move (a button not pressed) passes it on
  // to the dialog: the hint is still the one of the control under the
  // mouse, and a page's control has its page's hint.
  QWidget* under = childAt(event->position().toPoint());
  while (under && !under->property("controlId").isValid()) under = under->parentWidget();
  TDialog2Qt* page = CurrentPage();
  if (!under || !page || (under != page && !page->isAncestorOf(under))) EvSetCursor(under ? under : this);
  EvMouseMove(event->position().toPoint());
  TDialog2Qt::mouseMoveEvent(event);
}
