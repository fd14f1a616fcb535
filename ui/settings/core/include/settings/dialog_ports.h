// The two window-system services the core's edits need, as ports: the
// dialog items (a control by dialog and id) and the message box. Headless,
// the items are a recording fake and the boxes go to the platform's
// MessageBoxExA; the settings shell binds both to its widgets.
#pragma once

#include "win32/types.h"

#include <map>
#include <string>

class DialogItemsPort {
 public:
  virtual ~DialogItemsPort() = default;
  virtual std::string GetText(HWND dialog, int id) = 0;
  virtual void SetText(HWND dialog, int id, const std::string& text) = 0;
  virtual void Enable(HWND dialog, int id, bool enabled) = 0;
  // EM_SETSEL from, to.
  virtual void Select(HWND dialog, int id, int from, int to) = 0;
  virtual void Focus(HWND dialog, int id) = 0;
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
