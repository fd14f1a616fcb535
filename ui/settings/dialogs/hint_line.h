// What the small dialogs share: their hint line (the control under the
// mouse, or the one that takes the keyboard focus, chooses a string of the resource module, by the scanner model, shown
// in the line; any other place empties it), the routing of their buttons and
// the texts of names in requests and confirmations.
#pragma once

#include <win32/types.h>

#include <QObject>

#include <cstddef>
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
  // own: a hint whose text the dialog gives itself (true: text is it);
  // asked for every hint, 0 (no control) too.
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

// ---- Names in requests and confirmations

// A string of the resource module; the fallback when it is missing or empty.
std::string LoadedString(HMODULE module, int id, const char* fallback);
// A name as a confirmation shows it: at most 32 bytes, cut on a character
// boundary, then "..." when it was longer.
std::string ShownName(const std::string& name);
// The text without its line breaks: a name never holds one, since it would
// shift the lines of the request that carries it.
std::string OneLine(std::string text);
// At most limit bytes of the text, cut on a character boundary.
std::string CutText(const std::string& text, std::size_t limit);
// A confirmation's text: string id of the module as a format of `strings`
// "%s" places (the fallback when it is missing, empty or of another form),
// filled with first and second.
std::string RequestText(HMODULE module, int id, const char* fallback, int strings, const std::string& first,
                        const std::string& second = {});
