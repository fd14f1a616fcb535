// The two window-system services the core's edits need, as ports: the
// dialog items (a control by dialog and id) and the message box. Headless,
// the items are a recording fake and the boxes go to the platform's
// MessageBoxExA; the settings shell binds both to its widgets.
#pragma once

#include "win32/types.h"

#include <map>
#include <string>
#include <vector>

class DialogItemsPort {
 public:
  virtual ~DialogItemsPort() = default;
  virtual std::string GetText(HWND dialog, int id) = 0;
  virtual void SetText(HWND dialog, int id, const std::string& text) = 0;
  virtual void Enable(HWND dialog, int id, bool enabled) = 0;
  // EM_SETSEL from, to.
  virtual void Select(HWND dialog, int id, int from, int to) = 0;
  virtual void Focus(HWND dialog, int id) = 0;

  // Combo boxes: CB_GETCOUNT, CB_DELETESTRING, CB_ADDSTRING (answers the new
  // entry's index), CB_SETCURSEL (-1: none). GetText answers a combo box's
  // shown text.
  virtual int ComboCount(HWND dialog, int id) = 0;
  virtual void ComboDelete(HWND dialog, int id, int index) = 0;
  virtual int ComboAdd(HWND dialog, int id, const std::string& text) = 0;
  virtual void ComboSelect(HWND dialog, int id, int index) = 0;
  // Check boxes: BM_SETCHECK and BM_GETCHECK (0 off, 1 on, 2 neither).
  virtual void SetCheck(HWND dialog, int id, int state) = 0;
  virtual int GetCheck(HWND dialog, int id) = 0;
  // Scroll bars: the range, the line and page steps, the position (kept
  // within the range by the bar itself).
  virtual void ScrollRange(HWND dialog, int id, int minimum, int maximum) = 0;
  virtual void ScrollSteps(HWND dialog, int id, int line, int page) = 0;
  virtual void ScrollSetPosition(HWND dialog, int id, int position) = 0;
  virtual int ScrollPosition(HWND dialog, int id) = 0;
};

// Remembers every item it is told about; an item never touched reads "".
class FakeDialogItems : public DialogItemsPort {
 public:
  struct Item {
    std::string text;
    bool enabled = true;
    int enableCalls = 0;
    int selectFrom = -1, selectTo = -1;
    int focusCount = 0;
    int setTextCount = 0;
    std::vector<std::string> entries;  // a combo box's list
    int selected = -1;
    int check = 0;
    int minimum = 0, maximum = 100, line = 1, page = 10, position = 0;
  };
  std::string GetText(HWND dialog, int id) override { return items[{dialog, id}].text; }
  void SetText(HWND dialog, int id, const std::string& text) override {
    Item& i = items[{dialog, id}];
    i.text = text;
    ++i.setTextCount;
  }
  void Enable(HWND dialog, int id, bool enabled) override {
    Item& i = items[{dialog, id}];
    i.enabled = enabled;
    ++i.enableCalls;
  }
  void Select(HWND dialog, int id, int from, int to) override {
    Item& i = items[{dialog, id}];
    i.selectFrom = from;
    i.selectTo = to;
  }
  void Focus(HWND dialog, int id) override { ++items[{dialog, id}].focusCount; }
  int ComboCount(HWND dialog, int id) override;
  void ComboDelete(HWND dialog, int id, int index) override;
  int ComboAdd(HWND dialog, int id, const std::string& text) override;
  void ComboSelect(HWND dialog, int id, int index) override;
  void SetCheck(HWND dialog, int id, int state) override { items[{dialog, id}].check = state; }
  int GetCheck(HWND dialog, int id) override { return items[{dialog, id}].check; }
  void ScrollRange(HWND dialog, int id, int minimum, int maximum) override;
  void ScrollSteps(HWND dialog, int id, int line, int page) override;
  void ScrollSetPosition(HWND dialog, int id, int position) override;
  int ScrollPosition(HWND dialog, int id) override { return items[{dialog, id}].position; }
  Item& at(HWND dialog, int id) { return items[{dialog, id}]; }

  std::map<std::pair<HWND, int>, Item> items;
};

// Every MessageBox and MessageBoxEx of the program goes through here.
class MessageBoxPort {
 public:
  virtual ~MessageBoxPort() = default;
  virtual int Show(HWND owner, const char* text, const char* caption, UINT type, WORD language) = 0;
};

// Headless: the platform's box, which records it and answers at once.
class PlatformMessageBox : public MessageBoxPort {
 public:
  int Show(HWND owner, const char* text, const char* caption, UINT type, WORD language) override;
};

// An edit (or any control) of a dialog.
struct DialogItem {
  HWND dialog;
  int id;
};

// The control kinds the binders take: a control of a dialog, reached through
// the dialog-items port. The program's custom controls derive from them as
// well as from their widgets.
class TWindow {
 public:
  TWindow(HWND dialog, int id) : item_{dialog, id} {}
  virtual ~TWindow() = default;
  DialogItem Item() const { return item_; }
  HWND ItemDialog() const { return item_.dialog; }
  int ItemId() const { return item_.id; }

 private:
  DialogItem item_;
};
class TComboBox : public TWindow {
 public:
  using TWindow::TWindow;
};
class TCheckBox : public TWindow {
 public:
  using TWindow::TWindow;
};
class TEdit : public TWindow {
 public:
  using TWindow::TWindow;
};
class TScrollBar : public TWindow {
 public:
  using TWindow::TWindow;
};
