// Message boxes that never block: recorded, written to standard error and
// answered with the configured button. Help calls and beeps: recorded, then
// handed to the program's handler.

#include "win32/msgbox.h"
#include "win32/settings.h"
#include "win32/testing.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

namespace {

struct MessageBoxState {
  std::mutex mutex;
  std::vector<w32test::MessageBoxRecord> log;
  std::deque<int> queued;
  std::vector<w32test::HelpRecord> help_log;
  std::vector<UINT> beep_log;
  w32::HelpHandler help_handler;
  w32::BeepHandler beep_handler;
};

MessageBoxState& mb_state() {
  static MessageBoxState* s = new MessageBoxState;
  return *s;
}

// The buttons of a box kind, left to right.
std::vector<int> buttons(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
  }
}

int default_button(UINT type) {
  std::vector<int> b = buttons(type);
  std::size_t index = (type & MB_DEFMASK) >> 8;
  return index < b.size() ? b[index] : b[0];
}

// Setting "messagebox_answer": "default" (the box's default button), a button
// name (ok, cancel, abort, retry, ignore, yes, no) or its number. A button the
// box does not have gives the default button.
int answer_for(UINT type) {
  std::string a = w32::GetSetting("messagebox_answer");
  static const std::pair<const char*, int> names[] = {{"ok", IDOK},         {"cancel", IDCANCEL}, {"abort", IDABORT},
                                                      {"retry", IDRETRY},   {"ignore", IDIGNORE}, {"yes", IDYES},
                                                      {"no", IDNO}};
  int wanted = 0;
  for (const auto& [name, id] : names)
    if (a == name) wanted = id;
  if (!wanted && !a.empty() && a != "default") wanted = std::atoi(a.c_str());
  for (int b : buttons(type))
    if (b == wanted) return b;
  return default_button(type);
}

}  // namespace

extern "C" {

int WINAPI MessageBoxExA(HWND, LPCSTR text, LPCSTR caption, UINT type, WORD) {
  std::string t = text ? text : "";
  std::string c = caption ? caption : "Error";
  int answer = 0;
  {
    MessageBoxState& s = mb_state();
    std::lock_guard lock(s.mutex);
    if (!s.queued.empty()) {
      answer = s.queued.front();
      s.queued.pop_front();
    } else {
      answer = answer_for(type);
    }
    s.log.push_back({t, c, type, answer});
  }
  std::fprintf(stderr, "[message box] %s: %s (answered %d)\n", c.c_str(), t.c_str(), answer);
  return answer;
}

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  return MessageBoxExA(owner, text, caption, type, 0);
}

BOOL WINAPI WinHelpA(HWND owner, LPCSTR helpFile, UINT command, ULONG_PTR data) {
  w32::HelpHandler handler;
  {
    MessageBoxState& s = mb_state();
    std::lock_guard lock(s.mutex);
    s.help_log.push_back({helpFile ? helpFile : "", command, data});
    handler = s.help_handler;
  }
  return handler ? handler(owner, helpFile, command, data) : TRUE;
}

BOOL WINAPI MessageBeep(UINT type) {
  w32::BeepHandler handler;
  {
    MessageBoxState& s = mb_state();
    std::lock_guard lock(s.mutex);
    s.beep_log.push_back(type);
    handler = s.beep_handler;
  }
  return handler ? handler(type) : TRUE;
}

}  // extern "C"

namespace w32 {
void SetHelpHandler(HelpHandler handler) {
  MessageBoxState& s = mb_state();
  std::lock_guard lock(s.mutex);
  s.help_handler = std::move(handler);
}

void SetBeepHandler(BeepHandler handler) {
  MessageBoxState& s = mb_state();
  std::lock_guard lock(s.mutex);
  s.beep_handler = std::move(handler);
}
}  // namespace w32

namespace {
template <class T>
std::vector<T> CopyOf(std::vector<T> MessageBoxState::*log) {
  MessageBoxState& s = mb_state();
  std::lock_guard lock(s.mutex);
  return s.*log;
}

template <class T>
void Clear(std::vector<T> MessageBoxState::*log) {
  MessageBoxState& s = mb_state();
  std::lock_guard lock(s.mutex);
  (s.*log).clear();
}
}  // namespace

namespace w32test {
std::vector<HelpRecord> HelpLog() { return CopyOf(&MessageBoxState::help_log); }
void ClearHelpLog() { Clear(&MessageBoxState::help_log); }
std::vector<UINT> BeepLog() { return CopyOf(&MessageBoxState::beep_log); }
void ClearBeepLog() { Clear(&MessageBoxState::beep_log); }
std::vector<MessageBoxRecord> MessageBoxLog() { return CopyOf(&MessageBoxState::log); }
void ClearMessageBoxLog() { Clear(&MessageBoxState::log); }

void QueueMessageBoxAnswers(const std::vector<int>& answers) {
  MessageBoxState& s = mb_state();
  std::lock_guard lock(s.mutex);
  s.queued.insert(s.queued.end(), answers.begin(), answers.end());
}

void ClearMessageBoxAnswers() {
  MessageBoxState& s = mb_state();
  std::lock_guard lock(s.mutex);
  s.queued.clear();
}
}  // namespace w32test
