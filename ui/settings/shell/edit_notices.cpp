// The edit notices.

#include "edit_notices.h"

#include "window_layer.h"

#include <win32/messages.h>

#include <QFocusEvent>
#include <QVariant>

// Turns Qt's text and focus signals into WM_COMMAND messages that the parent's window handles
// before the edit goes on. Because the sending waits, changing_ and leaving_ are still set while a
// handler runs, and they drop the notices it raises anew in the same edit.
NoticeLineEdit::NoticeLineEdit(QWidget* parent, const QString& text) : QLineEdit(text, parent) {
  connect(this, &QLineEdit::textChanged, this, [this] {
    if (changing_) return;
    changing_ = true;
    Send(EN_UPDATE);
    Send(EN_CHANGE);
    changing_ = false;
  });
}

void NoticeLineEdit::focusInEvent(QFocusEvent* event) {
  // The base handler may select the text and move the caret, so the caret is saved beforehand.
  const int caret = cursorPosition();
  QLineEdit::focusInEvent(event);
  if (!SelectsOnTab() && (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)) {
    deselect();
    setCursorPosition(caret);
  }
  Send(EN_SETFOCUS);
}

void NoticeLineEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  if (leaving_) return;
  leaving_ = true;
  Send(EN_KILLFOCUS);
  leaving_ = false;
}

void NoticeLineEdit::Send(WORD notice) {
  const QWidget* parent = parentWidget();
  const HWND window = parent ? WindowHost::HwndOf(parent) : nullptr;
  const QVariant id = property("controlId");
  if (window && id.isValid()) SendMessageA(window, WM_COMMAND, CommandWord(id.toInt(), notice), 0);
}
