// The core's control ports on the program's widgets: the dialog items (a
// control by dialog window id and control id) and the summary edit.
//
// Writes of the program raise no notices of their own beyond those the
// widgets' edit notices give (edit_notices.h): a scroll bar's range, steps
// and position and a check box's state change silently, as the dialogs'
// handlers hang on the user's actions (a combo box's activation, a button's
// click, a scroll bar's action) and not on these writes. A dialog or control
// that does not exist makes a write do nothing and a read answer "" or 0.
#pragma once

#include "settings/dialog_ports.h"
#include "settings/summary.h"

class QWidget;

// The control of the dialog window with the id; null when there is none.
QWidget* ControlOf(HWND dialog, int id);

class QtDialogItems : public DialogItemsPort {
 public:
  std::string GetText(HWND dialog, int id) override;
  void SetText(HWND dialog, int id, const std::string& text) override;
  void Enable(HWND dialog, int id, bool enabled) override;
  void Select(HWND dialog, int id, int from, int to) override;
  void Focus(HWND dialog, int id) override;
  int ComboCount(HWND dialog, int id) override;
  void ComboDelete(HWND dialog, int id, int index) override;
  int ComboAdd(HWND dialog, int id, const std::string& text) override;
  void ComboSelect(HWND dialog, int id, int index) override;
  void SetCheck(HWND dialog, int id, int state) override;
  int GetCheck(HWND dialog, int id) override;
  void ScrollRange(HWND dialog, int id, int minimum, int maximum) override;
  void ScrollSteps(HWND dialog, int id, int line, int page) override;
  void ScrollSetPosition(HWND dialog, int id, int position) override;
  int ScrollPosition(HWND dialog, int id) override;
};

// The summary edit: a read-only multi-line edit (QPlainTextEdit). Its text
// is fed in CR LF lines; the edit holds them as its lines, and positions
// count a line break as the two bytes CR LF, as the port's texts do.
class QtSummaryEdit : public SummaryEditPort {
 public:
  void SetRedraw(HWND dialog, int id, bool on) override;
  void SelectAll(HWND dialog, int id) override;
  void Clear(HWND dialog, int id) override;
  void ReplaceSelection(HWND dialog, int id, const std::string& text) override;
  void LineScroll(HWND dialog, int id, int lines) override;
  int FirstVisibleLine(HWND dialog, int id) override;
  void SetText(HWND dialog, int id, const std::string& text) override;
};
