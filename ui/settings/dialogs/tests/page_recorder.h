// A recording window between a tab page and the main dialog: what the page
// sends to the main dialog is kept, then passed on.
#pragma once

#include "settings/window_messages.h"

#include <win32/messages.h>

#include <cstring>
#include <string>
#include <vector>

namespace shelltest {

// One message the page sent to the main dialog.
struct Notice {
  UINT message;
  WPARAM wParam;
  std::string key;    // UM_SETTINGCHANGED: the row key
  std::string value;  // and its text
  int area[3] = {};   // UM_AREACHANGED: width, length (pixels), composition
};

inline std::vector<Notice>& Notices() {
  static std::vector<Notice> notices;
  return notices;
}
// The main dialog the recorder passes every message on to.
inline HWND& RealMain() {
  static HWND main = nullptr;
  return main;
}

// Records what reaches it and passes it on to the main dialog.
inline LRESULT CALLBACK Recorder(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= WM_USER && message < WM_USER + 0x200) {
    Notice n{message, wParam, {}, {}};
    if (message == UM_SETTINGCHANGED && lParam) {
      const auto* change = reinterpret_cast<const SettingChange*>(lParam);
      n.key = change->rowKey ? change->rowKey : "";
      n.value = change->valueText ? change->valueText : "";
    }
    if (message == UM_AREACHANGED && lParam) std::memcpy(n.area, reinterpret_cast<const int*>(lParam), sizeof n.area);
    Notices().push_back(n);
  }
  return SendMessageA(RealMain(), message, wParam, lParam);
}

}  // namespace shelltest
