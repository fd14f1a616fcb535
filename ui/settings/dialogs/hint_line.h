// What the small dialogs share: their hint line (the control under the
// mouse chooses a string of the resource module, by the scanner model, shown
// in the line; any other place empties it) and the routing of their buttons.
#pragma once

#include <win32/types.h>

#include <QObject>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

class TDialog2Qt;

struct HintOf {
  int control;
  int hint;  // the string id
};

class HintLine : public QObject {
 public:
  // own: a hint whose text the dialog gives itself (true: text is it).
  using OwnText = std::function<bool(int hint, std::string& text)>;
  HintLine(TDialog2Qt& dialog, int lineId, std::vector<HintOf> table, OwnText own = {});
  // Watches the table's controls; after the window exists.
  void Attach();
  // The hint of the control (0 or an id outside the table: none).
  void Show(int controlId);
  // Shows the current hint's text again.
  void Refresh();
  int shown() const { return shown_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TDialog2Qt& dialog_;
  int lineId_;
  std::vector<HintOf> table_;
  OwnText own_;
  int shown_ = 0;
};

// The WM_COMMAND wParam of a control's notice.
inline WPARAM ControlCommand(int id, WORD notice) {
  return static_cast<WPARAM>(notice) << 16 | static_cast<WPARAM>(id & 0xFFFF);
}
// Each button of the ids sends BN_CLICKED to the dialog when clicked.
void RouteClicks(TDialog2Qt& dialog, std::initializer_list<int> ids);
