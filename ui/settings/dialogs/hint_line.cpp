// The small dialogs' hint line.

#include "hint_line.h"

#include "dialog.h"
#include "program.h"
#include "templates.h"

#include <win32/messages.h>

#include <QAbstractButton>
#include <QEvent>
#include <QWidget>

HintLine::HintLine(TDialog2Qt& dialog, int lineId, std::vector<HintOf> table, OwnText own)
    : QObject(&dialog), dialog_(dialog), lineId_(lineId), table_(std::move(table)), own_(std::move(own)) {}

void HintLine::Attach() {
  for (const HintOf& h : table_)
    if (QWidget* control = FindControl(&dialog_, h.control)) control->installEventFilter(this);
}

void HintLine::Show(int controlId) {
  shown_ = 0;
  for (const HintOf& h : table_)
    if (h.control == controlId) shown_ = h.hint;
  Refresh();
}

void HintLine::Refresh() {
  std::string text;
  if (shown_ != 0 && !(own_ && own_(shown_, text))) {
    char loaded[512] = {};
    LoadModelString(dialog_.module(), static_cast<UINT>(shown_), loaded, sizeof loaded);
    text = loaded;
  }
  dialog_.context().items->SetText(dialog_.hwnd(), lineId_, text);
}

bool HintLine::eventFilter(QObject* watched, QEvent* event) {
  if (auto* control = qobject_cast<QWidget*>(watched)) {
    if (event->type() == QEvent::Enter) Show(control->property("controlId").toInt());
    if (event->type() == QEvent::Leave) Show(0);
  }
  return false;
}

void RouteClicks(TDialog2Qt& dialog, std::initializer_list<int> ids) {
  const HWND self = dialog.hwnd();
  for (int id : ids)
    if (auto* button = qobject_cast<QAbstractButton*>(FindControl(&dialog, id)))
      QObject::connect(button, &QAbstractButton::clicked, &dialog,
                       [self, id] { SendMessageA(self, WM_COMMAND, ControlCommand(id, 0), 0); });
}
