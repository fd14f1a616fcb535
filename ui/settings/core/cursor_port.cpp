/*
 * Logs each cursor request and answers from two members, a cursor id and an unbounded count.
 */
#include "settings/cursor_port.h"

int RecordingCursorPort::SetCursor(int cursor) {
  const int before = cursor_;
  cursor_ = cursor;
  log_.push_back("set " + std::to_string(cursor));
  return before;
}

int RecordingCursorPort::ShowCursor(bool show) {
  count_ += show ? 1 : -1;
  log_.push_back(show ? "show" : "hide");
  return count_;
}
