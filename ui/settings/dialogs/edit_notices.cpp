// The edit notices.

#include "edit_notices.h"

#include "window_layer.h"

#include <win32/messages.h>

#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>

namespace {

// Turns a line edit's text signal and focus events into WM_COMMAND notices for its parent window.
// One filter object per edit, owned by the edit, sends EN_UPDATE before EN_CHANGE, and sends focus
// notices after the edit has handled the event. Flags keep a parent's answer from setting off
// nested notices.
constexpr char kInstalled[] = "editNotices";

class EditNotices : public QObject {
 public:
  EditNotices(QLineEdit* edit, int id) : QObject(edit), edit_(edit), id_(id) {
    edit->installEventFilter(this);
    connect(edit, &QLineEdit::textChanged, this, [this] {
      if (changing_) return;
      changing_ = true;
      Send(EN_UPDATE);
      Send(EN_CHANGE);
      changing_ = false;
    });
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // passing_ lets the event that is sent again below reach the edit instead of this filter.
    if (watched != edit_ || passing_) return false;
    const QEvent::Type type = event->type();
    if (type != QEvent::FocusIn && type != QEvent::FocusOut) return false;
    // The edit handles its focus change first; the notice follows.
    passing_ = true;
    QCoreApplication::sendEvent(edit_, event);
    passing_ = false;
    if (type == QEvent::FocusIn) {
      Send(EN_SETFOCUS);
    } else if (!leaving_) {
      // The parent may open a message box while it answers, so a second focus loss inside this
      // send is dropped.
      leaving_ = true;
      Send(EN_KILLFOCUS);
      leaving_ = false;
    }
    return true;
  }

 private:
  void Send(WORD notice) {
    const QWidget* parent = edit_->parentWidget();
    const HWND window = parent ? WindowHost::HwndOf(parent) : nullptr;
    if (window) SendMessageA(window, WM_COMMAND, CommandWord(id_, notice), 0);
  }

  QLineEdit* edit_;
  int id_;
  bool changing_ = false;
  bool passing_ = false;
  bool leaving_ = false;
};

}  // namespace

void InstallEditNotices(QLineEdit* edit, int id) {
  if (!edit || edit->property(kInstalled).toBool()) return;
  edit->setProperty(kInstalled, true);
  new EditNotices(edit, id);
}
