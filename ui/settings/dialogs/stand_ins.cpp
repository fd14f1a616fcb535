// The stand-in dialogs of the main settings dialog.

#include "stand_ins.h"

#include <win32/messages.h>
#include <win32/msgbox.h>

TPageStandIn::TPageStandIn(SettingsContext& context, QWidget* parent, int templateId, const char* profilePath,
                           HMODULE module)
    : TDialog2Qt(context, parent, templateId, profilePath, module) {
  // Its template's letters and sentinels reach the main dialog.
  routesPageCommands = true;
}

void TPageStandIn::HandleMnemonic(char letter, bool forward) {
  handed_ += letter;
  if (forward)
    ForwardMnemonic(letter);
  else
    MessageBeep(MB_SIMPLEBEEP);
}
