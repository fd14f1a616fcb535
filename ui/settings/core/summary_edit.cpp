// The summary edit kept in memory, and the reset of the summary rows.

#include "settings/summary.h"

#include <algorithm>

// Keeps each edit's text, selection, first visible line and call log in memory, looked up by
// dialog and id. SelectAll sets the range that Clear and ReplaceSelection then act on, and both
// leave it collapsed. Changing calls append to the log, so their order can be read back.
int FakeSummaryEdit::Edit::Lines() const {
  int n = 1;
  // Only the pair "\r\n" breaks a line: empty text counts 1, "a\r\n" counts 2.
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++n;
  return n;
}

// Counts from 0; an index past the last line gives "", just like an empty line.
std::string FakeSummaryEdit::Edit::Line(int i) const {
  std::size_t from = 0;
  for (int k = 0; k < i; ++k) {
    const std::size_t at = text.find("\r\n", from);
    if (at == std::string::npos) return "";
    from = at + 2;
  }
  const std::size_t end = text.find("\r\n", from);
  return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

void FakeSummaryEdit::SetRedraw(HWND dialog, int id, bool on) {
  Edit& e = at(dialog, id);
  e.redraw = on;
  e.log.push_back(on ? "redraw on" : "redraw off");
}

void FakeSummaryEdit::SelectAll(HWND dialog, int id) {
  Edit& e = at(dialog, id);
  e.selectFrom = 0;
  e.selectTo = e.text.size();
  e.log.push_back("select all");
}

void FakeSummaryEdit::Clear(HWND dialog, int id) {
  Edit& e = at(dialog, id);
  // Bounds may lie past the end; erase would throw on such a start.
  const std::size_t from = std::min(e.selectFrom, e.text.size()), to = std::min(e.selectTo, e.text.size());
  e.text.erase(from, to - from);
  e.selectFrom = e.selectTo = from;
  if (e.text.empty()) e.firstVisible = 0;
  e.log.push_back("clear");
}

void FakeSummaryEdit::ReplaceSelection(HWND dialog, int id, const std::string& text) {
  Edit& e = at(dialog, id);
  const std::size_t from = std::min(e.selectFrom, e.text.size()), to = std::min(e.selectTo, e.text.size());
  e.text.replace(from, to - from, text);
  // The caret lands after the new text, so a second call appends there.
  e.selectFrom = e.selectTo = from + text.size();
  e.log.push_back("replace " + std::to_string(text.size()));
}

void FakeSummaryEdit::LineScroll(HWND dialog, int id, int lines) {
  Edit& e = at(dialog, id);
  // The first visible line stays between the first and the last line.
  long long first = static_cast<long long>(e.firstVisible) + lines;
  // Never below 0, since Lines() is at least 1.
  const int last = e.Lines() - 1;
  if (first < 0) first = 0;
  if (first > last) first = last;
  e.firstVisible = static_cast<int>(first);
  // Logs the requested distance, not the clamped one.
  e.log.push_back("scroll " + std::to_string(lines));
}

int FakeSummaryEdit::FirstVisibleLine(HWND dialog, int id) { return at(dialog, id).firstVisible; }

void FakeSummaryEdit::SetText(HWND dialog, int id, const std::string& text) {
  Edit& e = at(dialog, id);
  e.text = text;
  e.selectFrom = e.selectTo = 0;
  e.firstVisible = 0;
  e.log.push_back("set text");
}

void ResetSummaryRows(SummaryTable& rows, int from) {
  // A start at or past kSummaryRows resets nothing.
  for (int i = from < 0 ? 0 : from; i < kSummaryRows; ++i) rows[i] = SummaryRow{};
}

