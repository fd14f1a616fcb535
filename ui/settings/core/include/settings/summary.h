// The settings summary: a read-only multi-line edit listing every enabled
// setting as "caption : value", grouped under the tabs' headings, and the
// table of rows behind it that remembers which key each line shows, so that
// one changed setting can replace its own line.
#pragma once

#include "win32/types.h"

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

constexpr int kSummaryRows = 512;
// A line of the edit holds at most this many bytes, its CR LF included.
constexpr std::size_t kSummaryLineBytes = 4095;

struct SummaryRow {
  std::string key;      // the profile key, numbered items with their number; "" for a separator
  std::string caption;  // the text before " : "
  std::string value;    // the text after " : "
  int line = -1;        // the edit's line showing the row; -1 when not shown
  int item = 0;         // the summary item number; 0 when the last rebuild did not fill the row
};

// The program's one table, shared by every summary edit.
using SummaryTable = std::array<SummaryRow, kSummaryRows>;

// The summary edit, by dialog and control id. Headless it is the fake below;
// the settings shell binds its multi-line edit. Replacing the selection puts
// the caret behind the new text and never scrolls; clearing all text shows
// the first line.
class SummaryEditPort {
 public:
  virtual ~SummaryEditPort() = default;
  virtual void SetRedraw(HWND dialog, int id, bool on) = 0;           // WM_SETREDRAW
  virtual void SelectAll(HWND dialog, int id) = 0;                    // EM_SETSEL 0, -1
  virtual void Clear(HWND dialog, int id) = 0;                        // WM_CLEAR
  virtual void ReplaceSelection(HWND dialog, int id, const std::string& text) = 0;  // EM_REPLACESEL
  virtual void LineScroll(HWND dialog, int id, int lines) = 0;        // EM_LINESCROLL 0, lines
  virtual int FirstVisibleLine(HWND dialog, int id) = 0;              // EM_GETFIRSTVISIBLELINE
  virtual void SetText(HWND dialog, int id, const std::string& text) = 0;  // WM_SETTEXT
};

// An edit in memory: its text, selection and first visible line, and every
// call in order ("redraw off", "select all", "clear", "replace <n bytes>",
// "scroll <n>", "set text", "redraw on").
class FakeSummaryEdit : public SummaryEditPort {
 public:
  struct Edit {
    std::string text;
    std::size_t selectFrom = 0, selectTo = 0;
    int firstVisible = 0;
    bool redraw = true;
    std::vector<std::string> log;
    // Lines as the edit counts them: one more than its line breaks.
    int Lines() const;
    // Line i without its CR LF; "" past the end.
    std::string Line(int i) const;
  };
  void SetRedraw(HWND dialog, int id, bool on) override;
  void SelectAll(HWND dialog, int id) override;
  void Clear(HWND dialog, int id) override;
  void ReplaceSelection(HWND dialog, int id, const std::string& text) override;
  void LineScroll(HWND dialog, int id, int lines) override;
  int FirstVisibleLine(HWND dialog, int id) override;
  void SetText(HWND dialog, int id, const std::string& text) override;
  Edit& at(HWND dialog, int id) { return edits[{dialog, id}]; }

  std::map<std::pair<HWND, int>, Edit> edits;
};

// Resets every row: empty texts, line -1, item 0.
void ResetSummaryRows(SummaryTable& rows, int from = 0);
