// The small dialogs' hint line.

#include "hint_line.h"

#include "dialog.h"
#include "notice_dialogs.h"
#include "program.h"
#include "templates.h"

#include "settings/dialog_base.h"

#include <win32/library.h>
#include <win32/messages.h>

#include <QAbstractButton>
#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

HintLine::HintLine(TDialog2Qt& dialog, int lineId, std::vector<HintOf> table, OwnText own)
    : QObject(&dialog), dialog_(dialog), lineId_(lineId), table_(std::move(table)), own_(std::move(own)) {}

void HintLine::Attach() {
  // Ids of the table that have no control in the dialog are passed over, so one table can name
  // controls that a template leaves out.
  for (const HintOf& h : table_)
    if (QWidget* control = FindControl(&dialog_, h.control)) control->installEventFilter(this);
}

// The loop runs to its end, so the last entry wins when an id stands in the table twice. For 0 or
// an id outside the table the hint stays 0, and the line is emptied unless own_ supplies a text.
void HintLine::Show(int controlId) {
  shown_ = 0;
  for (const HintOf& h : table_)
    if (h.control == controlId) shown_ = h.hint;
  Refresh();
}

void HintLine::Refresh() {
  std::string text;
  if (own_ && own_(shown_, text)) {
    // The dialog's own text.
  } else if (shown_ != 0) {
    // The buffer starts zeroed, so a string that cannot be loaded leaves the line empty.
    char loaded[512] = {};
    LoadModelString(dialog_.module(), static_cast<UINT>(shown_), loaded, sizeof loaded);
    text = loaded;
  }
  dialog_.context().items->SetText(dialog_.hwnd(), lineId_, text);
}

bool HintLine::eventFilter(QObject* watched, QEvent* event) {
  // A control without the "controlId" property gives 0 here and so shows no hint.
  if (auto* control = qobject_cast<QWidget*>(watched)) {
    // The control under the mouse, or the one that took the keyboard focus.
    if (event->type() == QEvent::Enter || event->type() == QEvent::FocusIn)
      Show(control->property("controlId").toInt());
    // Leaving empties the line even while another control holds the focus; that control's hint
    // returns only with its next Enter or FocusIn.
    if (event->type() == QEvent::Leave) Show(0);
  }
  return false;
}

// The lambda outlives this call, so it captures the window handle and id by value. With the dialog
// as context object the connections end when it is destroyed.
void RouteClicks(TDialog2Qt& dialog, std::initializer_list<int> ids) {
  const HWND self = dialog.hwnd();
  for (int id : ids)
    if (auto* button = qobject_cast<QAbstractButton*>(FindControl(&dialog, id)))
      QObject::connect(button, &QAbstractButton::clicked, &dialog,
                       [self, id] { SendMessageA(self, WM_COMMAND, ControlCommand(id, 0), 0); });
}

std::string LoadedString(HMODULE module, int id, const char* fallback) {
  char text[512] = {};
  if (LoadStringA(module, static_cast<UINT>(id), text, sizeof text) <= 0) return fallback;
  return text;
}

std::string CutText(const std::string& text, std::size_t limit) {
  std::vector<char> out(limit + 1);
  CopyCut(out.data(), out.size(), text);
  return out.data();
}

// A name of 32 bytes stays whole; one of 40 becomes at most 32 bytes plus the three dots, 35 in
// all.
std::string ShownName(const std::string& name) {
  constexpr std::size_t kShownName = 32;
  if (name.size() <= kShownName) return name;
  return CutText(name, kShownName) + "...";
}

std::string OneLine(std::string text) {
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  return text;
}

std::string RequestText(HMODULE module, int id, const char* fallback, int strings, const std::string& first,
                        const std::string& second) {
  std::string format = LoadedString(module, id, fallback);
  // The resource string serves as a printf format, so its places are checked first: a number
  // conversion, for example, would misread the string pointers. With one place the second argument
  // is simply ignored. A result longer than the buffer is cut at 1023 bytes.
  if (!FormatTakesStrings(format.c_str(), strings)) format = fallback;
  char message[1024];
  std::snprintf(message, sizeof message, format.c_str(), first.c_str(), second.c_str());
  return message;
}
