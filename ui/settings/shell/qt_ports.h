// The core's ports bound to Qt: message boxes as modal QMessageBox, the wait
// cursor as Qt's override cursor.
#pragma once

#include "settings/cursor_port.h"
#include "settings/dialog_ports.h"

// A modal QMessageBox owned by the widget of the owner window (none when the
// owner is not one of the program's): caption, buttons, default button and
// icon from the flags; the answer is the IDOK... of the button pressed, and
// IDCANCEL (IDNO, IDOK for a box without either) when the box was closed
// otherwise (the bridge went away).
class QtMessageBox : public MessageBoxPort {
 public:
  int Show(HWND owner, const char* text, const char* caption, UINT type, WORD language) override;
};

class QtCursorPort : public CursorPort {
 public:
  int SetCursor(int cursor) override;
  int ShowCursor(bool show) override;

 private:
  int cursor_ = kArrowCursor;
  int count_ = 0;
};
