// The hint line of the small dialogs: the control under the mouse chooses a
// string of the resource module (by the scanner model), shown in the line;
// any other place empties it.
#pragma once

#include <win32/types.h>

#include <QObject>

#include <functional>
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
