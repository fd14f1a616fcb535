// The custom controls of the settings dialogs: Qt widgets that a dialog's
// constructor makes and attaches to the control of its template with the
// same id. They add tooltips, a character filter and focus marks, and report
// keys, clicks and focus changes to their parent by the program's internal
// messages (sent to the window id the parent has at that moment).
#pragma once

#include "edit_notices.h"

#include "settings/dialog_ports.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QString>
#include <QTimer>

#include <optional>
#include <string>

class QMimeData;

// The three delays of a tooltip, in milliseconds: how long it stays (-1:
// the platform's own, by the text's length), how long the cursor rests before
// it shows, and before it shows again on a neighbour.
struct TipDelays {
  int autoPop;
  int initial;
  int reshow;
};

// A tooltip of one control: shown after the initial delay once the cursor
// rests on the control (the control relays its mouse events to it), hidden
// after the stay. Inactive: nothing shows.
class ControlTip : public QObject {
 public:
  ControlTip(QWidget* control, TipDelays delays);
  void SetDelays(TipDelays delays) { delays_ = delays; }
  TipDelays Delays() const { return delays_; }
  void Activate(bool on);
  bool Active() const { return active_; }
  void SetText(const QString& text) { text_ = text; }
  QString Text() const { return text_; }
  // The relay: every event of the control passes here first.
  void Relay(QEvent* event);
  // Shows the tip at once (the initial delay's end).
  void Show();
  QTimer& Timer() { return timer_; }

 private:
  QWidget* control_;
  TipDelays delays_;
  bool active_ = false;
  QString text_;
  QTimer timer_;
};

// ---- Texts

// The combo box's tip of an item text: at most 71 characters, more than 70
// cut to 70 and "..." added.
QString ComboTipText(const QString& text);
// The button's tip: at most 70 characters, "..." added when that many were
// taken.
QString ButtonTipText(const QString& text);

// The character filter of a numeric or listed-characters edit. c is the
// character typed (8 backspace, 9 tab); text the edit's text, selection from
// start to end. Answers whether it passes; for kind 100 c becomes upper case.
bool FilterChar(int kind, const std::optional<std::string>& allowed, const QString& text, int start, int end,
                QChar& c);

// ---- The controls

class TCM2 : public QComboBox, public TComboBox {
 public:
  static constexpr TipDelays kDelays{5000, 25, 25};
  // The dropped list's greatest height (the control's window's).
  static constexpr int kListHeight = 240;
  TCM2(QWidget* parent, int id, int textLimit = 0, HMODULE module = nullptr);
  // The selected item's text into the tooltip; with no selection the tip
  // keeps its text. Answers true.
  bool SetTipText();
  ControlTip& Tip() { return tip_; }
  void showPopup() override;
  // The list closes: CBN_CLOSEUP to the parent.
  void hidePopup() override;

 protected:
  bool event(QEvent* event) override;

 private:
  ControlTip tip_;
};

class TCbEx : public QCheckBox, public TCheckBox {
 public:
  TCbEx(QWidget* parent, int id, QWidget* groupBox = nullptr, HMODULE module = nullptr);
  bool Focused = false;

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
};

class TStEx : public QLabel, public TWindow {
 public:
  TStEx(QWidget* parent, int id, int textLimit = 0, HMODULE module = nullptr);
  void SetHighlight(bool on);
  bool Highlight = false;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The single-line edits: no line break ever enters, whichever way the text
// comes (typing, paste, drop, input method); tabbing in does not select the
// text; repainted when enabled or disabled.
class SingleLineEdit : public NoticeLineEdit, public TEdit {
 public:
  SingleLineEdit(QWidget* parent, int id, int textLimit);

 protected:
  // The characters of an insertion that pass, in order (none by default
  // refused: only line breaks are dropped).
  virtual QString Admit(const QString& inserted, bool* refused);
  void InsertFiltered(const QString& inserted);
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool SelectsOnTab() const override { return false; }
  void changeEvent(QEvent* event) override;
};

class TMyEdit : public SingleLineEdit {
 public:
  TMyEdit(QWidget* parent, int id, int textLimit = 0, HMODULE module = nullptr, int inputType = 1);
  void SetInputType(int kind, const char* allowed);
  int InputType;
  std::optional<std::string> AllowedChars;

 protected:
  QString Admit(const QString& inserted, bool* refused) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
};

class TXEdit : public SingleLineEdit {
 public:
  TXEdit(QWidget* parent, int id, int textLimit = 0, HMODULE module = nullptr);
};

class TMySb : public QScrollBar, public TScrollBar {
 public:
  TMySb(QWidget* parent, int id);

 protected:
  void focusInEvent(QFocusEvent* event) override;
};

class TMyBt : public QPushButton, public TWindow {
 public:
  static constexpr TipDelays kDelays{-1, 50, 50};
  TMyBt(QWidget* parent, int id, int clickCode);
  // Null switches the tooltip off.
  void SetTipText(const char* text);
  ControlTip& Tip() { return tip_; }
  int ClickCode;

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  ControlTip tip_;
};
