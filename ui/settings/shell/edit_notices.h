// The notices of the program's single-line edits to their dialog, as the
// dialogs' handlers expect them: WM_COMMAND with the edit's control id in
// the low word of wParam, the notice in the high word, lParam 0, sent to the
// window id the dialog has at that moment.
//
// - EN_UPDATE, then EN_CHANGE: once for every change of the text, typed or
//   written by the program (a write of the text the edit already shows is
//   no change and sends nothing). A change made while the same edit's change
//   notices are being handled sends none, so a handler that rewrites its own
//   edit, or a chain of edits that rewrite each other, never loops.
// - EN_SETFOCUS: after the edit took the focus.
// - EN_KILLFOCUS: after the edit lost the focus, for whatever reason (to
//   another control, to a box or dialog opened meanwhile, or because its
//   window lost the activation). Return sends none. A focus loss while the
//   same edit's EN_KILLFOCUS is being handled sends none.
#pragma once

#include <win32/types.h>

#include <QLineEdit>

constexpr WORD EN_SETFOCUS = 0x0100;
constexpr WORD EN_KILLFOCUS = 0x0200;
constexpr WORD EN_CHANGE = 0x0300;
constexpr WORD EN_UPDATE = 0x0400;

constexpr WPARAM CommandWord(int id, WORD notice) {
  return static_cast<WPARAM>((static_cast<DWORD>(notice) << 16) | (static_cast<DWORD>(id) & 0xFFFFu));
}

// The single-line edit of every dialog template; the program's own edits
// derive from it. Its control id is the template's (FindControl's property).
class NoticeLineEdit : public QLineEdit {
 public:
  explicit NoticeLineEdit(QWidget* parent, const QString& text = QString());

 protected:
  // Whether tabbing into the edit selects its text (the plain edit does).
  virtual bool SelectsOnTab() const { return true; }
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void Send(WORD notice);
  bool changing_ = false;
  bool leaving_ = false;
};
