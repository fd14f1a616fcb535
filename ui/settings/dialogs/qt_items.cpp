// The control ports on Qt widgets.

#include "qt_items.h"

#include "templates.h"
#include "window_layer.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>

namespace {

// Carries reads and writes by dialog handle and control id over to Qt widgets. Each call looks the
// control up afresh through ControlOf and casts it to the widget class it needs; when the lookup
// or cast fails, writes do nothing. No state is kept between calls, so everything lives in the
// widgets. Texts cross as UTF-8, and multi-line text has CR LF outside and LF inside the widgets.
// The summary functions work on the edit's own text cursor, so a selection made by one call is
// what the next one clears or replaces.
QString FromPort(const std::string& text) {
  QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return s;
}

// Null when the control is missing and also when it is of another class, so one test in the caller
// covers both.
template <typename T>
T* As(HWND dialog, int id) {
  return qobject_cast<T*>(ControlOf(dialog, id));
}

}  // namespace

QWidget* ControlOf(HWND dialog, int id) {
  // A host can be found and still have no widget, so both are tested before the search.
  WindowHost* host = WindowHost::FromHwnd(dialog);
  return host && host->widget() ? FindControl(host->widget(), id) : nullptr;
}

std::string QtDialogItems::GetText(HWND dialog, int id) {
  QWidget* w = ControlOf(dialog, id);
  QString text;
  // The casts try one class after another; check boxes and radio buttons are caught by
  // QAbstractButton. An unknown class or a null control leaves the text empty.
  if (auto* e = qobject_cast<QLineEdit*>(w))
    text = e->text();
  else if (auto* c = qobject_cast<QComboBox*>(w))
    text = c->currentText();
  else if (auto* b = qobject_cast<QAbstractButton*>(w))
    text = b->text();
  else if (auto* l = qobject_cast<QLabel*>(w))
    text = l->text();
  else if (auto* g = qobject_cast<QGroupBox*>(w))
    text = g->title();
  else if (auto* p = qobject_cast<QPlainTextEdit*>(w))
    text = p->toPlainText().replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  return text.toStdString();
}

void QtDialogItems::SetText(HWND dialog, int id, const std::string& text) {
  QWidget* w = ControlOf(dialog, id);
  const QString t = FromPort(text);
  if (auto* e = qobject_cast<QLineEdit*>(w)) {
    e->setText(t);
  } else if (auto* c = qobject_cast<QComboBox*>(w)) {
    if (c->isEditable())
      c->setEditText(t);
    else
      c->setCurrentIndex(t.isEmpty() ? -1 : c->findText(t, Qt::MatchExactly));
  } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    b->setText(t);
  } else if (auto* l = qobject_cast<QLabel*>(w)) {
    l->setText(t);
  } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
    g->setTitle(t);
  } else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
    p->setPlainText(t);
  }
}

void QtDialogItems::Enable(HWND dialog, int id, bool enabled) {
  if (QWidget* w = ControlOf(dialog, id)) w->setEnabled(enabled);
}

void QtDialogItems::Select(HWND dialog, int id, int from, int to) {
  auto* e = As<QLineEdit>(dialog, id);
  if (!e) return;
  const int length = static_cast<int>(e->text().size());
  // EM_SETSEL: -1 as the start removes the selection, -1 as the end (or any
  // position past it) means the end of the text.
  if (from < 0) {
    e->deselect();
    return;
  }
  // Both ends are cut to the text. With 5 characters, from 8 and to -1 both become 5, an empty
  // selection at the end.
  if (to < 0 || to > length) to = length;
  if (from > length) from = length;
  if (from <= to)
    e->setSelection(from, to - from);
  else
    e->setSelection(from, -(from - to));
}

void QtDialogItems::Focus(HWND dialog, int id) {
  if (QWidget* w = ControlOf(dialog, id)) w->setFocus(Qt::OtherFocusReason);
}

int QtDialogItems::ComboCount(HWND dialog, int id) {
  auto* c = As<QComboBox>(dialog, id);
  return c ? c->count() : 0;
}

void QtDialogItems::ComboDelete(HWND dialog, int id, int index) {
  if (auto* c = As<QComboBox>(dialog, id); c && index >= 0 && index < c->count()) c->removeItem(index);
}

int QtDialogItems::ComboAdd(HWND dialog, int id, const std::string& text) {
  auto* c = As<QComboBox>(dialog, id);
  if (!c) return -1;
  c->addItem(QString::fromStdString(text));
  // addItem appends, so the last index is the new item's.
  return c->count() - 1;
}

void QtDialogItems::ComboSelect(HWND dialog, int id, int index) {
  // An index outside the list clears the selection instead of keeping the old one.
  if (auto* c = As<QComboBox>(dialog, id)) c->setCurrentIndex(index >= 0 && index < c->count() ? index : -1);
}

void QtDialogItems::SetCheck(HWND dialog, int id, int state) {
  QWidget* w = ControlOf(dialog, id);
  if (auto* box = qobject_cast<QCheckBox*>(w)) {
    // Without the blocker the toggle signals would run handlers meant for the user's clicks.
    const QSignalBlocker quiet(box);
    // The box stays tristate after this; a later state 0 or 1 does not take it back.
    if (state == 2) box->setTristate(true);
    box->setCheckState(state == 1 ? Qt::Checked : state == 2 ? Qt::PartiallyChecked : Qt::Unchecked);
  } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    const QSignalBlocker quiet(b);
    // Buttons other than check boxes have no middle state, so 2 counts as unchecked here.
    b->setChecked(state == 1);
  }
}

int QtDialogItems::GetCheck(HWND dialog, int id) {
  QWidget* w = ControlOf(dialog, id);
  if (auto* box = qobject_cast<QCheckBox*>(w))
    return box->checkState() == Qt::Checked ? 1 : box->checkState() == Qt::PartiallyChecked ? 2 : 0;
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->isChecked() ? 1 : 0;
  return 0;
}

void QtDialogItems::ScrollRange(HWND dialog, int id, int minimum, int maximum) {
  if (auto* s = As<QAbstractSlider>(dialog, id)) {
    // A new range can push the value to one of its ends, which would otherwise be signalled as a
    // change of position.
    const QSignalBlocker quiet(s);
    s->setRange(minimum, maximum);
  }
}

void QtDialogItems::ScrollSteps(HWND dialog, int id, int line, int page) {
  if (auto* s = As<QAbstractSlider>(dialog, id)) {
    s->setSingleStep(line);
    s->setPageStep(page);
  }
}

void QtDialogItems::ScrollSetPosition(HWND dialog, int id, int position) {
  if (auto* s = As<QAbstractSlider>(dialog, id)) {
    const QSignalBlocker quiet(s);
    s->setValue(position);
  }
}

int QtDialogItems::ScrollPosition(HWND dialog, int id) {
  auto* s = As<QAbstractSlider>(dialog, id);
  return s ? s->value() : 0;
}

// ---- The summary edit

namespace {

QPlainTextEdit* SummaryOf(HWND dialog, int id) { return As<QPlainTextEdit>(dialog, id); }

// Keeps the first visible line across a write of the program.
class KeepScroll {
 public:
  // The edit must outlive this object, since the destructor writes to its scroll bar. The bar
  // limits the value to its range if the text has become shorter.
  explicit KeepScroll(QPlainTextEdit* e) : e_(e), value_(e->verticalScrollBar()->value()) {}
  ~KeepScroll() { e_->verticalScrollBar()->setValue(value_); }
  KeepScroll(const KeepScroll&) = delete;
  KeepScroll& operator=(const KeepScroll&) = delete;

 private:
  QPlainTextEdit* e_;
  int value_;
};

}  // namespace

void QtSummaryEdit::SetRedraw(HWND dialog, int id, bool on) {
  if (QPlainTextEdit* e = SummaryOf(dialog, id)) e->setUpdatesEnabled(on);
}

void QtSummaryEdit::SelectAll(HWND dialog, int id) {
  QPlainTextEdit* e = SummaryOf(dialog, id);
  if (!e) return;
  // setTextCursor scrolls the edit to the cursor, which would otherwise jump to the end of the
  // text; keep puts the old position back on return.
  KeepScroll keep(e);
  QTextCursor c = e->textCursor();
  c.select(QTextCursor::Document);
  e->setTextCursor(c);
}

void QtSummaryEdit::Clear(HWND dialog, int id) {
  QPlainTextEdit* e = SummaryOf(dialog, id);
  if (!e) return;
  QTextCursor c = e->textCursor();
  // Removes the text from the document itself, although c is a copy of the cursor. Without a
  // selection nothing is removed.
  c.removeSelectedText();
  // Nothing is left to keep in view, so an emptied edit starts at the top; otherwise the position
  // is held as in the other writes.
  if (e->document()->isEmpty()) {
    e->setTextCursor(c);
    e->verticalScrollBar()->setValue(0);
    return;
  }
  KeepScroll keep(e);
  e->setTextCursor(c);
}

void QtSummaryEdit::ReplaceSelection(HWND dialog, int id, const std::string& text) {
  QPlainTextEdit* e = SummaryOf(dialog, id);
  if (!e) return;
  KeepScroll keep(e);
  QTextCursor c = e->textCursor();
  // insertText replaces the selection or, without one, inserts at the cursor. The cursor then
  // stands after the new text, so repeated calls append one after another.
  c.insertText(FromPort(text));
  e->setTextCursor(c);
}

void QtSummaryEdit::LineScroll(HWND dialog, int id, int lines) {
  QPlainTextEdit* e = SummaryOf(dialog, id);
  if (!e) return;
  QScrollBar* bar = e->verticalScrollBar();
  // Summed in 64 bits, as a very large line count would overflow an int. From position 3, lines -5
  // gives -2, which is then raised to the minimum.
  const long long target = static_cast<long long>(bar->value()) + lines;
  bar->setValue(target < bar->minimum() ? bar->minimum() : target > bar->maximum() ? bar->maximum()
                                                                                    : static_cast<int>(target));
}

int QtSummaryEdit::FirstVisibleLine(HWND dialog, int id) {
  QPlainTextEdit* e = SummaryOf(dialog, id);
  // Counts text blocks from 0, so a wrapped line counts once however many rows it fills.
  return e ? e->cursorForPosition(QPoint(0, 0)).blockNumber() : 0;
}

void QtSummaryEdit::SetText(HWND dialog, int id, const std::string& text) {
  // Replaces the whole text without keeping the scroll position or the old selection.
  if (QPlainTextEdit* e = SummaryOf(dialog, id)) e->setPlainText(FromPort(text));
}
