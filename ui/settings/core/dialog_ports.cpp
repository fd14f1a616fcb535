/*
 * Passes message boxes on to MessageBoxExA and imitates combo boxes and scroll bars in memory. The
 * fake keeps one record for each pair of dialog and id, created on first use, so an unknown combo
 * box simply counts 0 entries. The combo calls keep the text in step with the selection.
 */
#include "settings/dialog_ports.h"

#include "win32/msgbox.h"

int PlatformMessageBox::Show(HWND owner, const char* text, const char* caption, UINT type, WORD language) {
  return MessageBoxExA(owner, text, caption, type, language);
}

int FakeDialogItems::ComboCount(HWND dialog, int id) { return static_cast<int>(items[{dialog, id}].entries.size()); }

void FakeDialogItems::ComboDelete(HWND dialog, int id, int index) {
  Item& i = items[{dialog, id}];
  if (index < 0 || index >= static_cast<int>(i.entries.size())) return;
  i.entries.erase(i.entries.begin() + index);
  if (i.selected == index) {
    i.selected = -1;
    i.text.clear();
  } else if (i.selected > index) {
    // The selection follows its entry: with entry 3 selected, deleting entry 1 makes it entry 2.
    --i.selected;
  }
}

int FakeDialogItems::ComboAdd(HWND dialog, int id, const std::string& text) {
  Item& i = items[{dialog, id}];
  i.entries.push_back(text);
  return static_cast<int>(i.entries.size()) - 1;
}

void FakeDialogItems::ComboSelect(HWND dialog, int id, int index) {
  Item& i = items[{dialog, id}];
  if (index < 0 || index >= static_cast<int>(i.entries.size())) {
    i.selected = -1;
    i.text.clear();
    return;
  }
  i.selected = index;
  i.text = i.entries[static_cast<std::size_t>(index)];
}

void FakeDialogItems::ScrollRange(HWND dialog, int id, int minimum, int maximum) {
  Item& i = items[{dialog, id}];
  i.minimum = minimum;
  i.maximum = maximum < minimum ? minimum : maximum;
  // Setting the old position again fits it to the new range: 500 becomes 300 when the range
  // changes to 100 to 300.
  ScrollSetPosition(dialog, id, i.position);
}

void FakeDialogItems::ScrollSteps(HWND dialog, int id, int line, int page) {
  Item& i = items[{dialog, id}];
  i.line = line;
  i.page = page;
}

void FakeDialogItems::ScrollSetPosition(HWND dialog, int id, int position) {
  Item& i = items[{dialog, id}];
  i.position = position < i.minimum ? i.minimum : position > i.maximum ? i.maximum : position;
}
