// Message boxes and the cursor on Qt.

#include "qt_ports.h"

#include "dialog.h"
#include "main_dialog_port.h"
#include "window_layer.h"

#include <win32/msgbox.h>

#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <vector>

namespace {

// Puts the program's message boxes and wait cursor on Qt. For a box, the MB_ flags become a button
// list and an icon, the box runs modally, and the pressed Qt button is looked up in that same list
// to give its Win32 id. While it runs, the box is registered with the pump and the main dialog
// counts as busy; both are undone in reverse order. The cursor side keeps its own record of the
// current cursor.
struct ButtonOf {
  QMessageBox::StandardButton button;
  int id;
};

// The list keeps Win32's button order, because Show uses the default-button flag as an index into
// it. An unlisted type gives OK alone, so the list is never empty and EscapeAnswer may call
// front().
std::vector<ButtonOf> ButtonsFor(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_ABORTRETRYIGNORE:
      return {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
    case MB_YESNOCANCEL:
      return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_YESNO:
      return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    case MB_RETRYCANCEL:
      return {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
    default:
      return {{QMessageBox::Ok, IDOK}};
  }
}

QMessageBox::Icon IconFor(UINT type) {
  switch (type & 0xF0) {
    case MB_ICONHAND:
      return QMessageBox::Critical;
    case MB_ICONQUESTION:
      return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
      return QMessageBox::Warning;
    case MB_ICONASTERISK:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

// The answer of a box closed without a button: Cancel, else No, else the
// only button.
int EscapeAnswer(const std::vector<ButtonOf>& buttons) {
  for (const ButtonOf& b : buttons)
    if (b.id == IDCANCEL) return IDCANCEL;
  for (const ButtonOf& b : buttons)
    if (b.id == IDNO) return IDNO;
  return buttons.front().id;
}

}  // namespace

int QtMessageBox::Show(HWND owner, const char* text, const char* caption, UINT type, WORD) {
  WindowHost* host = WindowHost::FromHwnd(owner);
  std::vector<ButtonOf> buttons = ButtonsFor(type);
  QMessageBox box(IconFor(type), QString::fromUtf8(caption ? caption : ""), QString::fromUtf8(text ? text : ""),
                  QMessageBox::NoButton, host ? host->widget() : nullptr);
  // MB_DEFBUTTON2 is 0x100 and shifts down to 1, so a Yes/No box starts on No.
  std::size_t defaultIndex = ((type & MB_DEFMASK) >> 8);
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    QPushButton* b = box.addButton(buttons[i].button);
    if (i == defaultIndex) box.setDefaultButton(b);
  }
  if (type & (MB_TOPMOST | MB_SYSTEMMODAL)) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  if (pump::BridgeGone()) return EscapeAnswer(buttons);
  pump::RegisterModal(&box);
  // The handler that asked waits below the box's loop: the main dialog is in
  // use until it answers, so a close meanwhile closes the box first.
  QPointer<TDialog2Qt> client(MainDialog());
  if (client) ++client->busy;
  box.exec();
  // The box's event loop may have seen the main dialog destroyed; the QPointer is null then and
  // the count is left alone.
  if (client) --client->busy;
  pump::UnregisterModal(&box);
  QAbstractButton* pressed = box.clickedButton();
  for (const ButtonOf& b : buttons)
    if (pressed && box.standardButton(pressed) == b.button) return b.id;
  return EscapeAnswer(buttons);
}

int QtCursorPort::SetCursor(int cursor) {
  int before = cursor_;
  if (cursor == cursor_) return before;
  // Qt stacks override cursors, so each push needs one pop. Returning early on an unchanged cursor
  // keeps two wait requests in a row from pushing twice.
  if (cursor_ == kWaitCursor) QApplication::restoreOverrideCursor();
  if (cursor == kWaitCursor) QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  cursor_ = cursor;
  return before;
}

int QtCursorPort::ShowCursor(bool show) {
  count_ += show ? 1 : -1;
  return count_;
}
