// What the tab pages of the main settings dialog share: their base class,
// their controls' Qt signals turned into the notices the pages' handlers
// take, the hint of the control under the mouse, the red text of a wrong
// entry and the toggle of a check box by its access key.
#pragma once

#include "dialog.h"

#include <cstddef>
#include <functional>
#include <initializer_list>

class QEvent;
class QObject;
class TCM2;

// Scroll codes of WM_HSCROLL (the low word of wParam; the high word is the
// position for SB_THUMBPOSITION and SB_THUMBTRACK; lParam the bar's id).
constexpr WORD SB_LINELEFT = 0, SB_LINERIGHT = 1, SB_PAGELEFT = 2, SB_PAGERIGHT = 3, SB_THUMBPOSITION = 4,
               SB_THUMBTRACK = 5, SB_LEFT = 6, SB_RIGHT = 7, SB_ENDSCROLL = 8;

// The notices of buttons and combo boxes (the high word of WM_COMMAND's wParam).
constexpr WORD kNoticeClicked = 0;    // BN_CLICKED
constexpr WORD kNoticeSelChange = 1;  // CBN_SELCHANGE
constexpr WORD kNoticeCloseUp = 8;    // CBN_CLOSEUP

// Raises a counter for its scope (a page's own writes into its edits).
class ScopedCount {
 public:
  explicit ScopedCount(int& count) : count_(count) { ++count_; }
  ~ScopedCount() { --count_; }
  ScopedCount(const ScopedCount&) = delete;
  ScopedCount& operator=(const ScopedCount&) = delete;

 private:
  int& count_;
};

// A control of a page and the string of its hint.
struct PageHint {
  int id;
  UINT string;
};

// What the tab pages have in common: the template's group frames lie behind
// the controls they hold (the page's own controls were made before the
// template's frames, which would otherwise take their clicks); a page keeps
// nothing back for an OK (its changes went into the model as they were
// made), ignores Enter, Esc and an IDOK, takes its template's letter
// commands and focus sentinels before its own commands, binds everything
// again for another profile, and filters its controls' events for their
// hints and its access keys.
class TTabPage : public TDialog2Qt {
 public:
  // lettersString: the page's access letters in the resource module,
  // letterControls: their controls by position; hints: the hint of each
  // control (hintCount rows). The tables outlive the page.
  TTabPage(SettingsContext& context, QWidget* parent, int templateId, const char* profilePath, HMODULE module,
           UINT lettersString, const int* letterControls, const PageHint* hints, std::size_t hintCount);

  // The template's group frames put behind every control.
  bool EvInitDialog() override;
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
  bool SetProfilePath(const char* path) override;
  bool CommitPage() override { return true; }
  UINT LettersString() const override { return lettersString_; }
  const int* LetterControls() const override { return letterControls_; }

  // A letter key at Qt's shortcut stage (key Qt::Key_A..Key_Z, Alt held or
  // not): true when the page served it (the key goes no further). Here none.
  virtual bool PreProcessKey(int key, bool alt);

  // A page ignores Enter, Esc and an IDOK: it stays as it is.
  void accept() override {}
  void reject() override {}
  void done(int) override {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // A WM_COMMAND that is neither a letter command nor a focus sentinel's.
  virtual void EvCommand(int id, int notice) = 0;
  // Every control from the model.
  virtual void BindAll() = 0;
  // The mouse entered or moved over the control (0: the page itself).
  virtual void EvSetCursor(int controlId);
  // The id of the page's control that holds the focus, 0 for none.
  int FocusedControlId() const;

  // Raised while the page writes its edits itself: their change notices
  // are no typing.
  int ownWrites_ = 0;
  struct OwnWrites : ScopedCount {
    explicit OwnWrites(TTabPage& page) : ScopedCount(page.ownWrites_) {}
  };
  // The key whose press a served access key leaves behind.
  int swallowKey_ = 0;

 private:
  UINT lettersString_;
  const int* letterControls_;
  const PageHint* hints_;
  std::size_t hintCount_;
};

// Sends the page what its controls do, as the window system's notices: a
// choice in a combo box (CBN_SELCHANGE), a click of a button or box
// (BN_CLICKED), a scroll bar's actions (WM_HSCROLL: a drag moves the thumb,
// SB_THUMBTRACK, and ends at the release with SB_THUMBPOSITION and
// SB_ENDSCROLL; any other action is one step and its SB_ENDSCROLL).
void ConnectPageControls(TDialog2Qt* page, std::initializer_list<int> combos, std::initializer_list<int> buttons,
                         std::initializer_list<int> bars);

// A combo box of a page and its handler of a choice.
struct PageCombo {
  TCM2* combo;
  std::function<void()> chosen;
};
// A notice of one of the combo boxes: a choice (CBN_SELCHANGE) goes to its
// handler, the closing of its list (CBN_CLOSEUP) renews its tip, any other
// does nothing. False when id is none of theirs.
bool ServeComboNotice(int id, int notice, std::initializer_list<PageCombo> combos);

// The control exists and is enabled as far as its window goes.
bool PageControlOn(const QWidget* page, int id);

// The hint of the control (0: none matched, an empty hint) into the main
// dialog's hint line.
void ShowPageHint(HMODULE module, const PageHint* hints, std::size_t count, int controlId);

// A wrong entry's text in red (flag 1), else in the palette's text colour.
void ShowErrorColour(QWidget* edit, int flag);

// The box turned over and its BN_CLICKED sent to the page, as a click does.
void ToggleBox(TDialog2Qt* page, int id);

// The hint and key part of a page's event filter: entering or moving over a
// control, or the control taking the keyboard focus, shows its hint (hint
// with the control's id, 0 for the page); a
// letter key that preProcess (key, Alt held) serves is taken before any
// shortcut sees it, and so is its press that follows. True when the event is
// consumed.
bool FilterPageEvent(QWidget* page, QObject* watched, QEvent* event, int& swallowKey,
                     const std::function<void(int)>& hint, const std::function<bool(int, bool)>& preProcess);

// What a page's access letter does to its control.
enum class LetterAction { Focus, Press, Toggle };
// Focus: the control takes the focus. Press: the button's BN_CLICKED goes
// to the page. Toggle: the box is toggled as a click does when no other
// enabled control of the page or the main dialog carries the letter
// (TDialog2Qt::CountMnemonic with the page's letters and their controls),
// and takes the focus either way.
void ServePageLetter(TDialog2Qt* page, int id, LetterAction action, char letter, const char* letters,
                     const int* ids);
// A letter none of the page's controls took: back to the main dialog's
// dispatch when it came from there (forward), else the plain beep.
void PassPageLetter(TDialog2Qt* page, char letter, bool forward);
