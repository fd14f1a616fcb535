// The custom controls.

#include "controls.h"

#include "edit_notices.h"
#include "templates.h"
#include "window_layer.h"

#include "settings/window_messages.h"

#include <win32/messages.h>
#include <win32/msgbox.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDropEvent>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QToolTip>

namespace {

// Synchronously to the window id the parent has now (none: nothing).
void SendToParent(const QWidget* control, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  const QWidget* parent = control->parentWidget();
  const HWND window = parent ? WindowHost::HwndOf(parent) : nullptr;
  if (window) SendMessageA(window, message, wParam, lParam);
}

HWND ParentWindow(const QWidget* parent) { return parent ? WindowHost::HwndOf(parent) : nullptr; }

bool IsDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

bool IsLineBreak(QChar c) {
  return c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar::LineSeparator ||
         c == QChar::ParagraphSeparator;
}

// A character of a key press that the edit's character handling receives
// (what arrives as a character message): printable text and backspace.
// Control combinations are commands, not characters.
bool TypedCharacter(const QKeyEvent* event, QChar* c) {
  if (event->key() == Qt::Key_Backspace) {
    *c = QChar(8);
    return true;
  }
  if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
  const QString text = event->text();
  if (text.size() != 1 || text[0].unicode() < 0x20 || text[0].unicode() == 0x7F) return false;
  *c = text[0];
  return true;
}

}  // namespace

// ---- Tooltip

// Not a child of the control: the control relays its events to the tip until
// its own destructor runs, and a child's removal is such an event.
ControlTip::ControlTip(QWidget* control, TipDelays delays) : control_(control), delays_(delays) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, [this] { Show(); });
}

void ControlTip::Activate(bool on) {
  active_ = on;
  if (!on) {
    timer_.stop();
    if (QToolTip::isVisible() && QToolTip::text() == text_) QToolTip::hideText();
  }
}

void ControlTip::Relay(QEvent* event) {
  switch (event->type()) {
    case QEvent::Enter:
    case QEvent::MouseMove:
    case QEvent::HoverMove:
      if (active_ && !text_.isEmpty() && !QToolTip::isVisible()) {
        // Shown once the cursor rests; a tip already up moves on sooner.
        timer_.start(delays_.initial);
      }
      break;
    case QEvent::Leave:
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Hide:
      timer_.stop();
      if (QToolTip::isVisible() && QToolTip::text() == text_) QToolTip::hideText();
      break;
    default:
      break;
  }
}

void ControlTip::Show() {
  if (!active_ || text_.isEmpty()) return;
  QToolTip::showText(QCursor::pos(), text_, control_, QRect(), delays_.autoPop);
}

QString ComboTipText(const QString& text) {
  QString tip = text.left(71);
  if (tip.size() > 70) tip = tip.left(70) + QStringLiteral("...");
  return tip;
}

QString ButtonTipText(const QString& text) {
  QString tip = text.left(70);
  if (tip.size() == 70) tip += QStringLiteral("...");
  return tip;
}

// ---- The character filter

bool FilterChar(int kind, const std::optional<std::string>& allowed, const QString& whole, int start, int end,
                QChar& c) {
  // The filter reads at most 29 characters of the text.
  const QString text = whole.left(29);
  const QChar backspace(8), tab(9);
  const bool control = c == backspace || c == tab;
  switch (kind) {
    case 0: {
      if (c == QLatin1Char('.') && text.contains(QLatin1Char('.'))) return false;
      if (control) return true;
      const QString candidate = text.left(start) + c + text.mid(end);
      const int point = candidate.indexOf(QLatin1Char('.'));
      const int behind = point < 0 ? 0 : static_cast<int>(candidate.size()) - point;
      if (!IsDigit(c) && c != QLatin1Char('.')) return false;
      return behind < 4;
    }
    case 100: {
      if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = c.toUpper();
      if (control) return true;
      return allowed && c.unicode() < 0x80 && c.unicode() != 0 &&
             allowed->find(static_cast<char>(c.unicode())) != std::string::npos;
    }
    case 3:
      return true;
    case 4: {
      if (!IsDigit(c) && !control && c != QLatin1Char('-')) return false;
      const bool hasSign = text.contains(QLatin1Char('-'));
      if (c == QLatin1Char('-')) {
        const int first = text.indexOf(QLatin1Char('-'));
        const int p = first < 0 ? static_cast<int>(text.size()) : first;
        const bool inside = p >= start && p <= end;
        if (!inside && !(start == 0 && end == 0)) return false;
        if (start != 0) return false;
      }
      if (hasSign && start == 0 && end == 0) return false;
      return true;
    }
    case 5: {
      if (!IsDigit(c) && !control) return false;
      const int p = text.indexOf(QLatin1Char('P'));
      if (p >= 0 && c != backspace && p < start) return false;
      return true;
    }
    default:
      return IsDigit(c) || control;
  }
}

// ---- TCM2

TCM2::TCM2(QWidget* parent, int id, int, HMODULE)
    : QComboBox(parent), TComboBox(ParentWindow(parent), id), tip_(this, kDelays) {
  AdoptTemplateControl(this, parent, id);
  tip_.Activate(true);
  SetTipText();
}

void TCM2::hidePopup() {
  QComboBox::hidePopup();
  constexpr WPARAM kCloseUp = 8;  // CBN_CLOSEUP
  SendToParent(this, WM_COMMAND, kCloseUp << 16 | static_cast<WPARAM>(ItemId() & 0xFFFF));
}

bool TCM2::SetTipText() {
  tip_.Activate(false);
  const int selected = currentIndex();
  if (selected >= 0) tip_.SetText(ComboTipText(itemText(selected)));
  tip_.SetDelays(kDelays);
  tip_.Activate(true);
  return true;
}

void TCM2::showPopup() {
  // The dropped list is as high as its entries, at most the height of the
  // control's window: a list of a few entries shows no empty rows.
  setMaxVisibleItems(std::max(1, count()));
  QComboBox::showPopup();
  if (QWidget* popup = view() ? view()->window() : nullptr; popup && popup != window() && popup->height() > kListHeight)
    popup->setGeometry(popup->x(), popup->y(), popup->width(), kListHeight);
}

bool TCM2::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) return true;  // the own tip serves
  tip_.Relay(event);
  return QComboBox::event(event);
}

// ---- TCbEx

TCbEx::TCbEx(QWidget* parent, int id, QWidget*, HMODULE) : QCheckBox(parent), TCheckBox(ParentWindow(parent), id) {
  AdoptTemplateControl(this, parent, id);
}

// The focus changes alone report the mark: a paint changes nothing.
void TCbEx::focusInEvent(QFocusEvent* event) {
  Focused = true;
  QCheckBox::focusInEvent(event);
  SendToParent(this, UM_FOCUSMARK);
}

void TCbEx::focusOutEvent(QFocusEvent* event) {
  Focused = false;
  QCheckBox::focusOutEvent(event);
  SendToParent(this, UM_FOCUSMARK);
}

// ---- TStEx

TStEx::TStEx(QWidget* parent, int id, int, HMODULE) : QLabel(parent), TWindow(ParentWindow(parent), id) {
  AdoptTemplateControl(this, parent, id);
}

void TStEx::SetHighlight(bool on) {
  // Only a change repaints: a repaint of the caption repaints the page
  // below it.
  if (Highlight == on) return;
  Highlight = on;
  update();
}

void TStEx::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  if (!Highlight) return;
  // The dotted focus rectangle around the whole control, whatever the style.
  QPainter painter(this);
  QPen pen(palette().color(QPalette::WindowText), 1, Qt::DotLine);
  painter.setPen(pen);
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// ---- The single-line edits

SingleLineEdit::SingleLineEdit(QWidget* parent, int id, int textLimit)
    : NoticeLineEdit(parent), TEdit(ParentWindow(parent), id) {
  if (textLimit > 0) setMaxLength(textLimit);
  AdoptTemplateControl(this, parent, id);
}

QString SingleLineEdit::Admit(const QString& inserted, bool*) {
  QString out;
  for (QChar c : inserted)
    if (!IsLineBreak(c)) out += c;
  return out;
}

// The start of the text that fits into room code units, never ending inside
// a character of two units.
static QString FitRoom(const QString& text, qsizetype room) {
  if (room <= 0) return {};
  if (text.size() <= room) return text;
  qsizetype n = room;
  if (text.at(n - 1).isHighSurrogate() && text.at(n).isLowSurrogate()) --n;
  return text.left(n);
}

void SingleLineEdit::InsertFiltered(const QString& inserted) {
  if (isReadOnly()) return;
  bool refused = false;
  const qsizetype kept = text().size() - selectedText().size();
  const QString admitted = FitRoom(Admit(inserted, &refused), maxLength() - kept);
  if (refused) MessageBeep(0);
  // Nothing that passes changes nothing, as a refused key does.
  if (!admitted.isEmpty()) insert(admitted);
}

void SingleLineEdit::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Paste)) {
    InsertFiltered(QApplication::clipboard()->text(QClipboard::Clipboard));
    event->accept();
    return;
  }
  // A key that delivers more than one code unit (a character outside the
  // basic plane, a composed sequence) inserts as pasted text does.
  const QString typed = event->text();
  if (typed.size() > 1 && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) &&
      typed.at(0).unicode() >= 0x20 && typed.at(0).unicode() != 0x7F) {
    InsertFiltered(typed);
    event->accept();
    return;
  }
  NoticeLineEdit::keyPressEvent(event);
}

void SingleLineEdit::inputMethodEvent(QInputMethodEvent* event) {
  if (event->commitString().isEmpty()) {
    NoticeLineEdit::inputMethodEvent(event);
    return;
  }
  bool refused = false;
  const qsizetype kept = text().size() - selectedText().size();
  const QString admitted = FitRoom(Admit(event->commitString(), &refused), maxLength() - kept);
  if (refused) MessageBeep(0);
  QInputMethodEvent filtered(event->preeditString(), event->attributes());
  filtered.setCommitString(admitted, event->replacementStart(), event->replacementLength());
  NoticeLineEdit::inputMethodEvent(&filtered);
}

void SingleLineEdit::dropEvent(QDropEvent* event) {
  if (!event->mimeData()->hasText() || isReadOnly()) {
    event->ignore();
    return;
  }
  setCursorPosition(cursorPositionAt(event->position().toPoint()));
  InsertFiltered(event->mimeData()->text());
  event->acceptProposedAction();
}

void SingleLineEdit::mouseReleaseEvent(QMouseEvent* event) {
  // The middle button pastes the selection where the platform has one.
  if (event->button() == Qt::MiddleButton && QApplication::clipboard()->supportsSelection()) {
    setCursorPosition(cursorPositionAt(event->position().toPoint()));
    InsertFiltered(QApplication::clipboard()->text(QClipboard::Selection));
    event->accept();
    return;
  }
  NoticeLineEdit::mouseReleaseEvent(event);
}

void SingleLineEdit::changeEvent(QEvent* event) {
  NoticeLineEdit::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) update();
}

// ---- TMyEdit

TMyEdit::TMyEdit(QWidget* parent, int id, int textLimit, HMODULE, int inputType)
    : SingleLineEdit(parent, id, textLimit), InputType(inputType) {}

void TMyEdit::SetInputType(int kind, const char* allowed) {
  InputType = kind;
  if (kind == 100) AllowedChars = std::string(allowed ? allowed : "");
}

QString TMyEdit::Admit(const QString& inserted, bool* refused) {
  // Each character as if typed at the caret, one after the other, within
  // the text limit.
  QString text = this->text();
  int start = hasSelectedText() ? selectionStart() : cursorPosition();
  int end = hasSelectedText() ? selectionEnd() : start;
  QString out;
  const QString candidates = SingleLineEdit::Admit(inserted, refused);
  for (qsizetype i = 0; i < candidates.size(); ++i) {
    QChar c = candidates.at(i);
    if (c.isSurrogate()) {
      // A character of two units: free text takes it whole, if it fits;
      // every other kind refuses it, as it does any character beyond ASCII
      // digits and letters. A lone half is no character.
      const bool pair = c.isHighSurrogate() && i + 1 < candidates.size() && candidates.at(i + 1).isLowSurrogate();
      if (pair) ++i;
      if (!pair || InputType != 3) {
        *refused = true;
        continue;
      }
      if (text.size() - (end - start) + 2 > maxLength()) break;
      text = text.left(start) + c + candidates.at(i) + text.mid(end);
      start = end = start + 2;
      out += c;
      out += candidates.at(i);
      continue;
    }
    if (c.unicode() < 0x20) {
      *refused = true;
      continue;
    }
    if (!FilterChar(InputType, AllowedChars, text, start, end, c)) {
      *refused = true;
      continue;
    }
    if (text.size() - (end - start) >= maxLength()) break;
    text = text.left(start) + c + text.mid(end);
    start = end = start + 1;
    out += c;
  }
  return out;
}

void TMyEdit::keyPressEvent(QKeyEvent* event) {
  QChar c;
  if (!TypedCharacter(event, &c)) {
    SingleLineEdit::keyPressEvent(event);
    return;
  }
  const int start = hasSelectedText() ? selectionStart() : cursorPosition();
  const int end = hasSelectedText() ? selectionEnd() : start;
  if (!FilterChar(InputType, AllowedChars, text(), start, end, c)) {
    MessageBeep(0);
    event->accept();
    return;
  }
  if (c.unicode() == 8 || (!event->text().isEmpty() && c == event->text().at(0))) {
    SingleLineEdit::keyPressEvent(event);
    return;
  }
  // The edit receives the character as the filter changed it.
  QKeyEvent changed(event->type(), event->key(), event->modifiers(), QString(c), event->isAutoRepeat(),
                    static_cast<ushort>(event->count()));
  SingleLineEdit::keyPressEvent(&changed);
  event->setAccepted(changed.isAccepted());
}

void TMyEdit::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    event->accept();
    return;
  }
  SingleLineEdit::mousePressEvent(event);
}

void TMyEdit::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

// ---- TXEdit

TXEdit::TXEdit(QWidget* parent, int id, int textLimit, HMODULE) : SingleLineEdit(parent, id, textLimit) {}

// ---- TMySb

TMySb::TMySb(QWidget* parent, int id) : QScrollBar(Qt::Horizontal, parent), TScrollBar(ParentWindow(parent), id) {
  setFocusPolicy(Qt::StrongFocus);
  AdoptTemplateControl(this, parent, id);
}

void TMySb::focusInEvent(QFocusEvent*) { SendToParent(this, UM_SBFOCUS); }

// ---- TMyBt

TMyBt::TMyBt(QWidget* parent, int id, int clickCode)
    : QPushButton(parent), TWindow(ParentWindow(parent), id), ClickCode(clickCode), tip_(this, kDelays) {
  AdoptTemplateControl(this, parent, id);
  tip_.Activate(true);
}

void TMyBt::SetTipText(const char* text) {
  tip_.Activate(false);
  if (!text) return;
  tip_.SetText(ButtonTipText(QString::fromUtf8(text)));
  tip_.Activate(true);
}

bool TMyBt::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) return true;
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Tab goes to the parent and no further: the focus stays.
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      SendToParent(this, UM_BTNTAB, (key->modifiers() & Qt::ShiftModifier) ? 1 : 0);
      event->accept();
      return true;
    }
  }
  tip_.Relay(event);
  return QPushButton::event(event);
}

void TMyBt::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
      SendToParent(this, UM_BTNPREV);
      return;
    case Qt::Key_Right:
    case Qt::Key_Down:
      SendToParent(this, UM_BTNNEXT);
      return;
    default:
      QPushButton::keyPressEvent(event);
  }
}

void TMyBt::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    SendToParent(this, UM_BTNCLICKED, static_cast<WPARAM>(ClickCode));
    event->accept();
    return;
  }
  QPushButton::mousePressEvent(event);
}

void TMyBt::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    event->accept();
    return;
  }
  QPushButton::mouseReleaseEvent(event);
}

void TMyBt::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }
