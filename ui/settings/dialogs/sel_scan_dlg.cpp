// The scanner selection dialog.

#include "sel_scan_dlg.h"

#include "bridge_client.h"
#include "program.h"
#include "templates.h"

#include <win32/messages.h>
#include <win32/msgbox.h>

#include <QAbstractButton>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr WORD kSelChange = 1;  // CBN_SELCHANGE
constexpr WORD kCloseUp = 8;    // CBN_CLOSEUP
constexpr const char* kSection = "ScannerNameSEL";
constexpr int kButtons[] = {IDOK, TSelScanDlg::kRefresh, TSelScanDlg::kHelp, IDCANCEL};

constexpr int kNameHint = 7043;

}  // namespace

// The two char pointers belong to the caller and are written later by CmOk and CmRefresh, so both
// buffers must outlive the dialog. The hint callback reads combo_ each time it runs, which is why
// the combo box is created before the hint line.
TSelScanDlg::TSelScanDlg(SettingsContext& context, QWidget* parent, int templateId, const char* modeFile,
                         char* scannerName, char* rootProfile, HMODULE module)
    : TDialog2Qt(context, parent, templateId, modeFile, DialogModule(context, parent, module)),
      rootProfile_(rootProfile),
      scannerName_(scannerName),
      combo_(new TCM2(this, kScanners, 0, this->module())),
      hints_(new HintLine(*this, kHintLine,
                          {{kScanners, kNameHint}, {IDOK, 7044}, {IDCANCEL, 7041}, {kHelp, 7042}},
                          [this](int hint, std::string& text) {
                            // Over the combo box: the selected scanner's name.
                            if (hint != kNameHint) return false;
                            text = combo_->currentText().toStdString();
                            return true;
                          })) {
  templateRequired = true;
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

// Releases what ReadListSetting put into list_, which this dialog owns.
TSelScanDlg::~TSelScanDlg() { FreeListSetting(&list_); }

// When Create fails, no modal loop is entered. Otherwise the result is the code that CmOk or
// CmCancel passed to done().
int TSelScanDlg::Execute() {
  if (!Create()) return IDCANCEL;
  return exec();
}

// The base call comes first because the steps after it need the window and its controls. The list
// is read before the combo box is bound to it.
bool TSelScanDlg::EvInitDialog() {
  if (!TDialog2Qt::EvInitDialog()) return false;
  const HWND self = hwnd();
  RouteClicks(*this, {IDOK, kRefresh, kHelp, IDCANCEL});
  // activated fires only for a choice made by the user, so filling the combo box from code does
  // not come back as a selection. The choice travels as WM_COMMAND and reaches EvSelChange through
  // HandleMessage.
  connect(combo_, &QComboBox::activated, this,
          [self] { SendMessageA(self, WM_COMMAND, ControlCommand(kScanners, kSelChange), 0); });
  hints_->Attach();

  ReadListSetting(&list_, kSection, "", 0);
  BindComboList(combo_, &list_, 0, 0);
  TWindow ok(self, IDOK), cancel(self, IDCANCEL), help(self, kHelp);
  EnableBySection(&ok, "OkSEL", true);
  EnableBySection(&cancel, "CancelSEL", true);
  EnableBySection(&help, "HelpSEL", true);
  combo_->SetTipText();
  hints_->Show(0);
  return true;
}

// Gives null when there is no parent or the parent is not a WindowHost.
HWND TSelScanDlg::ParentWindow() const {
  auto* host = dynamic_cast<WindowHost*>(parentWidget());
  return host ? host->hwnd() : nullptr;
}

void TSelScanDlg::EnableButtons(bool on) {
  for (int id : kButtons) context().items->Enable(hwnd(), id, on);
}

void TSelScanDlg::CmOk() {
  closing = 1;
  EnableButtons(false);
  setEnabled(false);
  const ListItem* item = CurrentItem(list_);
  // The item's value, not its row in the list, is the scanner index: "2" selects scanner 2. With
  // no current item, the empty text converts to 0.
  const unsigned index = static_cast<unsigned>(std::atol(item ? item->value : ""));
  if (TwSelectScanner(index, rootProfile_) == 0) {
    CopyCut(scannerName_, 256, CurrentCaption(list_));
    // done() does not leave this method, so the lines after it still run before exec() returns to
    // Execute.
    done(IDOK);
    setEnabled(true);
    EnableButtons(true);
    return;
  }
  setEnabled(true);
  done(IDCANCEL);
}

void TSelScanDlg::CmCancel() {
  closing = 1;
  done(IDCANCEL);
}

// A result of 0 from TwRefreshScanner only rereads the list from the profile in use. Any other
// result moves the dialog to the root profile in path: select the earlier scanner there, tell the
// parent, find the mode file, then reread. Names and paths go straight to the caller's buffers, so
// a later Cancel does not undo them.
void TSelScanDlg::CmRefresh() {
  EnableButtons(false);
  setEnabled(false);
  char path[kPathSize] = {};
  // The value of the scanner chosen before the search, which rereads the list.
  char before[sizeof(ListItem::value)] = {};
  if (const ListItem* chosen = CurrentItem(list_)) std::memcpy(before, chosen->value, sizeof before);
  if (TwRefreshScanner(path) == 0) {
    ReadListSetting(&list_, kSection, "", 0);
  } else {
    TwSelectScanner(static_cast<unsigned>(std::atol(before)), path);
    // The message is sent, not posted, because path is a local array: the parent must use or copy
    // it before this call returns.
    SendMessageA(ParentWindow(), UM_SCANNERREFRESHED, 0, reinterpret_cast<LPARAM>(path));
    char current[16] = {};
    ReadProfileString("Mode", "Current", "0", current, sizeof current, path);
    char key[32];
    // A Current of "3" gives the key "ItemFile03"; a missing entry defaults to "ItemFile00".
    std::snprintf(key, sizeof key, "ItemFile%02d", std::atoi(current));
    char modeFile[kPathSize] = {};
    ReadProfileString("Mode", key, "", modeFile, sizeof modeFile, path);
    // ReadListSetting takes no path, so the dialog must be switched to the new mode file before
    // the list is read again.
    SetProfilePath(modeFile);
    ReadListSetting(&list_, kSection, "", 0);
    CopyCut(scannerName_, 256, CurrentCaption(list_));
    CopyCut(rootProfile_, kPathSize, path);
  }
  // Both branches reread list_, so the combo box has to be bound again in either case.
  BindComboList(combo_, &list_, 0, 0);
  setEnabled(true);
  EnableButtons(true);
  activateWindow();
}

void TSelScanDlg::CmHelp() { WinHelpA(hwnd(), Program().helpFile, HELP_CONTEXT, kHelpContext); }

void TSelScanDlg::EvSelChange() {
  ReadComboIndex(combo_, &list_);
  // That hint's text is the combo box's current text, so it would go on showing the previous
  // scanner.
  if (hints_->shown() == kNameHint) hints_->Refresh();
}

LRESULT TSelScanDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  if (message == WM_COMMAND) {
    // The low word is the control and the high word its notice: 0x000104B9 is control 1209 with
    // notice 1, a new selection.
    const int id = static_cast<int>(wParam & 0xFFFF);
    const WORD notice = static_cast<WORD>((wParam >> 16) & 0xFFFF);
    handled = true;
    if (id == kScanners && notice == kSelChange) {
      EvSelChange();
      return 0;
    }
    if (id == kScanners && notice == kCloseUp) {
      combo_->SetTipText();
      return 0;
    }
    if (notice == 0) switch (id) {
        case IDOK: CmOk(); return 0;
        case IDCANCEL: CmCancel(); return 0;
        case kHelp: CmHelp(); return 0;
        case kRefresh: CmRefresh(); return 0;
        default: break;
      }
    // Commands not taken above go on to the base class as unhandled.
    handled = false;
  }
  return TDialog2Qt::HandleMessage(message, wParam, lParam, handled);
}

void TSelScanDlg::paintEvent(QPaintEvent* event) {
  EvPaint(event);
  // Drawn after the base painting, so that the picture lies on top of it.
  DrawResBitmap(kPicture, 117, 0);
}

// The close box and Escape are Cancel's.
void TSelScanDlg::closeEvent(QCloseEvent* event) {
  // The event is refused so that Qt does not close the window itself; the dialog ends through
  // done() with IDCANCEL.
  event->ignore();
  CmCancel();
}

// QDialog's own reject would end the modal loop with 0 instead of IDCANCEL.
void TSelScanDlg::reject() { CmCancel(); }

