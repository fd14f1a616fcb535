// The main settings dialog's button row beyond Scan and Close: Help, Scanner
// selection, Save mode and Version, each with its refusals; and the messages
// of the set row, the letters and the notices of the nested dialogs.

#include "main_dialog.h"

#include "bridge_client.h"
#include "notice_dialogs.h"
#include "program.h"
#include "save_mode_dlg.h"
#include "sel_scan_dlg.h"
#include "templates.h"

#include "settings/window_messages.h"

#include <decimal_text.h>

#include <win32/messages.h>
#include <win32/msgbox.h>
#include <win32/profile.h>

namespace {

constexpr int kClicked = 0;  // BN_CLICKED

}  // namespace

// ---- Messages

bool TZorbelDlgClient::EvMoreMessages(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& answer) {
  answer = 1;
  switch (message) {
    case UM_BTNPREV: answer = EvSetPrev(); return true;
    case UM_BTNNEXT: answer = EvSetNext(); return true;
    case UM_BTNTAB: answer = EvSetTab(wParam); return true;
    case UM_BTNCLICKED: answer = EvSetClicked(static_cast<int>(wParam)); return true;
    case UM_SBFOCUS: answer = EvSetScrollFocus(); return true;
    case UM_MODELISTCHANGED: answer = EvModeListChanged(); return true;
    case UM_MODEDELETED: answer = EvModeDeleted(); return true;
    case UM_SCANNERREFRESHED: answer = EvScannerRefreshed(lParam); return true;
    case WM_HSCROLL:
      EvHScroll();
      answer = 0;
      return true;
    case WM_COMMAND:
      answer = 0;
      // The main HandleMessage offers WM_COMMAND to EvCommand first, so only commands refused
      // there arrive here. The low word is the control, the high word the notice: wParam
      // 0x000003F4 gives id 1012 and notice 0, which opens Help.
      return EvMoreCommands(static_cast<int>(wParam & 0xFFFF), static_cast<int>((wParam >> 16) & 0xFFFF));
    default: return false;
  }
}

// Each pair of ids is one button in its Detail and Easy forms, 55 apart (1012 and 1067). False
// lets HandleMessage try the preview's messages and then the base dialog.
bool TZorbelDlgClient::EvMoreCommands(int id, int notice) {
  if (notice != kClicked) return false;
  switch (id) {
    case 1012:
    case 1067: CmHelp(); return true;
    case 1013:
    case 1068: CmScannerSelection(); return true;
    case 1015:
    case 1070: CmSaveMode(); return true;
    case 1016:
    case 1071: CmVersion(); return true;
    default: break;
  }
  // The letters of the dialog's template.
  for (char letter = 'A'; letter <= 'Z'; ++letter)
    if (::LetterCommand(letter) == id) {
      // The global LetterCommand gives the id that belongs to a letter; the member of the same
      // name carries the letter out.
      LetterCommand(letter);
      return true;
    }
  return false;
}

// ---- Commands

void TZorbelDlgClient::CmHelp() {
  // CmClose sets closing before it sends HELP_QUIT, so a late press cannot open the help again.
  if (closing) return;
  // Easy: 25; Detail by the page shown.
  ULONG_PTR context = 25;
  if (MainDialogCore::layout == kDetailLayout) switch (tabKind(currentTab)) {
      case kImagePage: context = 26; break;
      case kSectionPage: context = 27; break;
      case kEndorserPage: context = 28; break;
      case kOtherPage: context = 29; break;
      default: break;
    }
  WinHelpA(hwnd(), Program().helpFile, HELP_CONTEXT, context);
}

void TZorbelDlgClient::CmScannerSelection() {
  if (ButtonHeld() || closing) return;
  Busy running(*this);
  // Stored before the dialog opens, so the layout is kept even if the selection is cancelled.
  WritePrivateProfileStringA("Mode", "DialogMode", MainDialogCore::layout == kDetailLayout ? "Detail" : "Easy",
                             RootProfile());
  char root[kPathSize] = {};
  CopyCut(root, sizeof root, RootProfile());
  TSelScanDlg dialog(context(), this, TSelScanDlg::kTemplate, ProfilePath(), scannerName_, root, module());
  const int answer = dialog.Execute();
  // Tested again because PrepareClose sets closing even when it answers false, which can happen
  // while the dialog is up.
  if (answer == IDOK && !closing) ReloadSetting(root);
  if (!closing) UpdateCaption();
}

void TZorbelDlgClient::CmSaveMode() {
  if (ButtonHeld() || closing) return;
  Busy running(*this);
  // Written before the dialog opens, since the reload at the end runs however the dialog is left.
  SaveCurrentMode();
  {
    // The inner block destroys the dialog, which was given a pointer to setList, before the set is
    // selected and reloaded.
    TSaveModeDlg dialog(context(), this, TSaveModeDlg::kTemplate, ProfilePath(), module(), RootProfile(), &setList);
    dialog.Execute();
  }
  // The current set again, whatever the dialog changed.
  if (const SettingsSetEntry* entry = NavigatedEntry()) TwSelectMode(dsParseInt(entry->number));
  ReloadSetting(nullptr);
}

void TZorbelDlgClient::CmVersion() {
  if (Program().version[0] == 0) return;
  if (ButtonHeld()) return;
  // CmScan raises scanCount_ and EndModal clears it, so Version is refused from the press of Scan
  // until the modal state ends.
  if (scanCount_ != 0 || closing) return;
  Busy running(*this);
  TVersionInfoDlg dialog(context(), this, TVersionInfoDlg::kTemplate, module());
  if (dialog.Create()) dialog.exec();
}
