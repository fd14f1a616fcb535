#include "settings/dialog_ports.h"

#include "win32/msgbox.h"

int PlatformMessageBox::Show(HWND owner, const char* text, const char* caption, UINT type, WORD language) {
  return MessageBoxExA(owner, text, caption, type, language);
}
