// The wait cursor behind one port: the program binds its window system's
// cursor; without a display the recording port keeps what was asked.
#pragma once

#include <string>
#include <vector>

// Cursor ids as the platform names them.
enum CursorId : int { kArrowCursor = 32512, kWaitCursor = 32514 };

class CursorPort {
 public:
  virtual ~CursorPort() = default;
  // Shows the cursor and answers the one shown before.
  virtual int SetCursor(int cursor) = 0;
  // Raises (true) or lowers the display count and answers it.
  virtual int ShowCursor(bool show) = 0;
};

// Records every call; starts with the arrow and a display count of 0.
class RecordingCursorPort : public CursorPort {
 public:
  int SetCursor(int cursor) override;
  int ShowCursor(bool show) override;

  int cursor() const { return cursor_; }
  int count() const { return count_; }
  // "set <id>", "show", "hide" in call order.
  const std::vector<std::string>& log() const { return log_; }
  void clear() { log_.clear(); }

 private:
  int cursor_ = kArrowCursor;
  int count_ = 0;
  std::vector<std::string> log_;
};
