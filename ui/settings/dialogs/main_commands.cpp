// The main settings dialog's commands (Scan, Close, Esc), its part in the
// bridge's close, its modal state while the data source works, and its
// painting (pictures, owner-drawn buttons, the settings sets' row).

#include "main_dialog.h"

#include "bridge_client.h"
#include "controls.h"
#include "prev_dlg.h"
#include "program.h"
#include "templates.h"

#include <win32/messages.h>
#include <win32/msgbox.h>

#include <QApplication>
#include <QPaintEvent>
#include <QPointer>

namespace {

// The edges of the four set buttons, framed as one row.
constexpr unsigned kSetEdges[] = {kEdgeLeft | kEdgeTop, kEdgeTop, kEdgeTop, kEdgeTop | kEdgeRight};

}  // namespace

// ---- Modal state

void TZorbelDlgClient::BeginModal() {
  if (modalCount_ == 0) savedFocus_ = QApplication::focusWidget();
  ++modalCount_;
  EnableClient(false);
}

void TZorbelDlgClient::EndModal() {
  if (modalCount_ > 0) --modalCount_;
  if (modalCount_ == 0) {
    EnableClient(true);
    if (savedFocus_) savedFocus_->setFocus(Qt::OtherFocusReason);
  }
  scanCount_ = 0;
  previewCount_ = 0;
}

// ---- Commands

void TZorbelDlgClient::CmScan() {
  // 1. Presses while a scan runs do nothing.
  if (++scanCount_ != 1) return;
  // 2. The preview waits too.
  const QPointer<TPrevDlg2> preview = previewOpen_ ? preview_ : nullptr;
  if (preview) preview->BeginDisable();
  // 3. Disabled until the end of the scan; the settings written first.
  BeginModal();
  SaveCurrentMode();
  TwScan();
  // 4. Unless it went meanwhile.
  if (preview && preview == preview_) preview->EndDisable();
}

void TZorbelDlgClient::CmClose() {
  // 1. Not while busy or closing, nor within the hold.
  if (busy != 0 || closing) return;
  if (ButtonHeld()) return;
  // 2-5.
  EnableClient(false);
  SaveCurrentMode();
  closing = 1;
  WinHelpA(hwnd(), Program().helpFile, HELP_QUIT, 0);
  // 6. The close arrives later from the bridge (D2E_CLOSE).
  int refused = 0;
  {
    Busy during(*this);
    refused = TwCloseDialogRequest();
  }
  if (refused != 0) {
    // The close did not start: the commands work again unless the bridge
    // closes meanwhile, and what the painters skipped is drawn.
    EnableClient(true);
    if (!bridgeClosing_) closing = 0;
    update();
  }
}

bool TZorbelDlgClient::PrepareClose() {
  // 1. What is waiting is served first.
  pump::Drain();
  // 2, 3.
  closing = 1;
  bridgeClosing_ = true;
  if (busy >= 1) return false;
  closeAccepted_ = 1;
  done(QDialog::Accepted);
  return true;
}

void TZorbelDlgClient::EvDestroy() {
  if (!closeAccepted_) {
    CmClose();
    return;
  }
  pump::Drain();
}

void TZorbelDlgClient::CommitCurrentPage() {
  if (TDialog2Qt* page = CurrentPage()) page->CommitPage();
}

// ---- The set's caption

void TZorbelDlgClient::UpdateSetCaption() {
  SetScannerName(Program().model);
  UpdateCaption();
}

const char* TZorbelDlgClient::CurrentSetName() const {
  const SettingsSetEntry* entry = NavigatedEntry();
  return entry ? entry->name.c_str() : nullptr;
}

// ---- Painting

void TZorbelDlgClient::paintEvent(QPaintEvent* event) { EvPaint(event); }

void TZorbelDlgClient::EvPaint(QPaintEvent* event) {
  if (!created()) return;
  Busy painting(*this);
  TDialog2Qt::EvPaint(event);
  DrawResBitmap(1064, 117, 0);
  DrawResBitmap(1009, 117, 0);
  DrawResBitmap(1131, 123, 0);
  DrawSetButtons();
}

void TZorbelDlgClient::DrawSetButtons() {
  if (!setList.listRead) return;
  for (int i = 0; i < 4; ++i) {
    const int id = 1127 + i;
    const int e = firstVisible + i;
    const SettingsSetEntry* entry = e < setList.count && setList.entries ? &setList.entries[e] : nullptr;
    if (!entry)
      DrawFileBitmapText(id, nullptr, nullptr, kSetEdges[i], 0);
    else if (e == currentSet)
      DrawFileBitmapTextFocus(id, entry->iconFile.c_str(), entry->name.c_str(), kSetEdges[i], 1, 1);
    else
      DrawFileBitmapText(id, entry->iconFile.c_str(), entry->name.c_str(), kSetEdges[i], 0);
    setButtons_[i]->SetTipText(entry ? entry->name.c_str() : nullptr);
  }
}
