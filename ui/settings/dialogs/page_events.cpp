// The tab pages' hints and the filter of their control events.

#include "page_events.h"

#include "main_dialog.h"
#include "program.h"

#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

// Looks up the hint text of a page's control and filters the events of those controls. The filter
// reports the control under the mouse through setCursor and spreads an access key over two events:
// the ShortcutOverride lets preProcess serve it and stores it in swallowKey, which the caller
// keeps between calls, and the KeyPress that follows is dropped by that stored key.
void ShowPageHint(HMODULE module, const PageHint* hints, std::size_t count, int controlId) {
  char text[256] = {};
  for (std::size_t i = 0; i < count; ++i)
    if (hints[i].id == controlId) {
      LoadModelString(module, hints[i].string, text, sizeof text);
      break;
    }
  // Into the main dialog's hint line (1014 in the Detail layout).
  if (TZorbelDlgClient* main = Program().client) main->ShowHint(text);
}

bool FilterPageEvent(QWidget* page, QObject* watched, QEvent* event, int& swallowKey,
                     const std::function<void(int)>& setCursor, const std::function<bool(int, bool)>& preProcess) {
  auto* control = qobject_cast<QWidget*>(watched);
  if (!control) return false;
  if (event->type() == QEvent::Enter || event->type() == QEvent::MouseMove)
    setCursor(control == page ? 0 : control->property("controlId").toInt());
  if (control == page || (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const bool alt = (key->modifiers() & Qt::AltModifier) != 0;
  if (event->type() == QEvent::ShortcutOverride && key->key() >= Qt::Key_A && key->key() <= Qt::Key_Z &&
      preProcess(key->key(), alt)) {
    swallowKey = key->key();
    event->accept();
    return true;
  }
  // The stored key is cleared on its first match, so it swallows one press only.
  if (event->type() == QEvent::KeyPress && swallowKey != 0 && key->key() == swallowKey) {
    swallowKey = 0;
    return true;
  }
  return false;
}
