// The main frame: set-up, handshake, notices, close.

#include "frame.h"

#include "help.h"

#include "bridge_client.h"
#include "main_dialog.h"
#include "notice_dialogs.h"
#include "program.h"

#include <mode_files.h>
#include <protocol/ui_protocol.h>

#include <win32/files.h>
#include <win32/msgbox.h>
#include <win32/profile.h>
#include <win32/text.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kMainTemplate = 2102;

}  // namespace

TSDIDecFrame::TSDIDecFrame(SettingsContext& context) : QWidget(nullptr), WindowHost(this), context_(context) {
  ProgramValues& p = Program();
  client_ = std::make_unique<TZorbelDlgClient>(context, nullptr, kMainTemplate, p.resources, p.rootProfile);
  p.client = client_.get();
  p.clientWindow = client_->hwnd();
  context.mainDialog = client_->hwnd();
  char path[MAX_PATH];
  if (dsModeFileOf(p.rootProfile, path, sizeof path)) w32::CopyToField(settingsFile_, sizeof settingsFile_, path);
  p.progress = p.waiting = p.waitingNc = nullptr;
}

TSDIDecFrame::~TSDIDecFrame() {
  ProgramValues& p = Program();
  CloseNotices();
  if (p.client == client_.get()) {
    p.client = nullptr;
    p.clientWindow = nullptr;
  }
  if (context_.mainDialog == (client_ ? client_->hwnd() : nullptr)) context_.mainDialog = nullptr;
}

bool TSDIDecFrame::SetupWindow() {
  ProgramValues& p = Program();
  // 1. Off-screen and never shown.
  PlaceWindow(hwnd(), nullptr, -100, -100, 0, 0, SWP_NOZORDER);
  // Only the bridge window's process may reach the frame, as every window of
  // the program (pump::WatchBridge).
  // 2. The handshake, before the client's set-up: that may show a box (a
  // root profile it cannot read) and wait for a person, for whom the
  // bridge's wait for the handshake is no bound.
  uiproto::RemoveExchange(uiproto::kHandshakeFile);
  if (!uiproto::WriteExchange(uiproto::kHandshakeFile, uiproto::HandshakeText(hwnd()))) return false;
  // The client's window, then 3. version and names. The set-up's box and
  // the requests' waits serve the bridge's notices: a close that comes
  // meanwhile is answered busy (0), and the bridge asks again.
  {
    TDialog2Qt::Busy busy(*client_);
    client_->Create();
    TwGetVersion(p.version);
    TwGetScannerInfo(p.vendor, p.model);
  }
  // 4. The title.
  char second[kTextSize] = {};
  LoadResourceString(p.resources, 5015, second, sizeof second);
  w32::CopyToField(p.title, sizeof p.title, std::string(p.vendor) + " " + second);
  context_.programTitle = p.title;
  // 5. The settings set's scanner-name suffix.
  if (settingsFile_[0]) AppendScannerSuffix(p.model, sizeof p.model, settingsFile_);
  // 6. The client's caption.
  client_->SetScannerName(p.model);
  client_->UpdateCaption();
  // 7. Into the bridge window.
  oldParent_ = SetParent(hwnd(), p.bridge);
  return true;
}

LRESULT TSDIDecFrame::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  handled = true;
  switch (message) {
    case uiproto::D2E_CLOSE:
      return EvD2EClose();
    case uiproto::D2E_SHOWPROGRESS:
      return EvShowProgress(wParam, lParam);
    case uiproto::D2E_CLOSEPROGRESS:
      return EvCloseProgress();
    case uiproto::D2E_ENDOFSCAN:
      return EvEndOfScan();
    case uiproto::D2E_SETPROGRESS:
      return EvSetProgress(wParam, lParam);
    case uiproto::D2E_OPENWAITINGDIALOG:
      return EvOpenWaiting(wParam);
    case uiproto::D2E_OPENWAITINGDIALOG_NC:
      return EvOpenWaitingNC(wParam);
    case uiproto::D2E_CLOSEWAITINGDIALOG:
      return EvCloseWaiting();
    case uiproto::D2E_ERRORSHOWN:
      return EvErrorShown();
    case uiproto::D2E_KICKERROR:
      return EvKickError();
    case uiproto::D2E_TOPMOST:
      return EvTopmost();
    case WM_SHOWWINDOW:
      // The bridge's restore and minimise act on the client; the frame stays
      // invisible.
      if (client_) {
        if (wParam)
          client_->showNormal();
        else
          client_->showMinimized();
      }
      return 0;
    case WM_SIZE:
      // A minimise of the frame that leaves it shown comes as its size state.
      if (client_) {
        if (wParam == SIZE_MINIMIZED)
          client_->showMinimized();
        else
          client_->showNormal();
      }
      return 0;
    case WM_SETFOCUS:
      ActivateClient();
      return 0;
    case WM_COMMAND:
      // The application's own commands reach its main window.
      if (AppHelpCommand(hwnd(), static_cast<UINT>(wParam & 0xFFFF))) return 0;
      handled = false;
      return 0;
    default:
      handled = false;
      return 0;
  }
}

LRESULT TSDIDecFrame::EvD2EClose() {
  ProgramValues& p = Program();
  if (client_) {
    p.closing = true;
    client_->closing = 1;
    client_->EnableClient(false);
    if (!client_->PrepareClose()) {
      ReplyMessage(0);
      // A box that keeps the client in use is closed: its handler ends, and
      // the bridge's next close goes through.
      pump::RejectModals();
      return 0;
    }
  }
  if (oldParent_) SetParent(hwnd(), oldParent_ == GetDesktopWindow() ? nullptr : oldParent_);
  closed_ = true;
  // With a client the run ends once the client is gone (Finish).
  if (client_)
    Finish();
  else if (onClosed)
    QTimer::singleShot(0, qApp, onClosed);
  return 1;
}

void TSDIDecFrame::CloseNotices() {
  ProgramValues& p = Program();
  if (auto* dialog = static_cast<TProgressDlg*>(p.progress)) {
    dialog->Close();
    p.progress = nullptr;
    delete dialog;
  }
  delete p.waiting;
  p.waiting = nullptr;
  delete p.waitingNc;
  p.waitingNc = nullptr;
}

void TSDIDecFrame::Finish() {
  ProgramValues& p = Program();
  CloseNotices();
  if (p.client == client_.get()) {
    p.client = nullptr;
    p.clientWindow = nullptr;
  }
  context_.mainDialog = nullptr;
  // Deleted from the loop, never under a loop that still uses it.
  TZorbelDlgClient* client = client_.release();
  client->hide();
  QTimer::singleShot(0, qApp, [client, then = onClosed] { DeleteWhenNoModalRuns(client, then); });
}

// A dialog or message box still open over the client runs its own loop in a
// handler of the client's (its object lives there, a child of the client's
// windows): it is ended first, and the client goes once every such loop has
// returned; then the run ends.
void TSDIDecFrame::DeleteWhenNoModalRuns(QWidget* client, std::function<void()> then) {
  if (QWidget* modal = QApplication::activeModalWidget()) {
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
    QTimer::singleShot(0, qApp, [client, then] { DeleteWhenNoModalRuns(client, then); });
    return;
  }
  delete client;
  if (then) then();
}

LRESULT TSDIDecFrame::EvShowProgress(WPARAM owner, LPARAM pages) {
  ProgramValues& p = Program();
  HWND shown = nullptr;
  if (!p.progress) {
    // The owner: the client's window, else the notice's window (one of the
    // program's, or a foreign one the dialog only records).
    QWidget* parent = client_.get();
    HWND foreign = nullptr;
    if (!parent) {
      HWND window = reinterpret_cast<HWND>(owner);
      if (WindowHost* host = WindowHost::FromHwnd(window))
        parent = host->widget();
      else
        foreign = window;
    }
    auto* dialog = new TProgressDlg(context_, parent, TProgressDlg::kTemplate, p.resources);
    dialog->owner = foreign;
    dialog->SetPageCount(pages);
    if (dialog->Create()) {
      p.progress = dialog;
      dialog->show();
      shown = dialog->hwnd();
    } else {
      // No window: nothing opened, and the bridge learns it from the 0.
      delete dialog;
    }
  }
  uiproto::WriteExchange(uiproto::kProgressFile, uiproto::HexWindow(shown));
  return 1;
}

LRESULT TSDIDecFrame::EvCloseProgress() {
  StartButtonHold();
  if (auto* dialog = static_cast<TProgressDlg*>(Program().progress)) {
    dialog->Close();
    Program().progress = nullptr;
    delete dialog;
  }
  ActivateClient();
  return 1;
}

LRESULT TSDIDecFrame::EvEndOfScan() {
  if (client_) {
    client_->EnableClient(true);
    client_->EndModal();
  }
  return 1;
}

LRESULT TSDIDecFrame::EvSetProgress(WPARAM value, LPARAM page) {
  if (auto* dialog = static_cast<TProgressDlg*>(Program().progress))
    dialog->SetProgress(static_cast<int>(value), static_cast<int>(page));
  return 1;
}

int TSDIDecFrame::WaitingTemplate(bool withCancel, WPARAM variant, const char* model) {
  if (withCancel) return variant ? 2125 : ModelInWaitCancelGroup(model) ? 2152 : 2124;
  return variant ? 2126 : ModelIsXr880(model) ? 2129 : 2150;
}

template <class Dialog>
LRESULT TSDIDecFrame::OpenWaiting(bool withCancel, WPARAM variant) {
  ProgramValues& p = Program();
  if (!client_) return 0;
  client_->EnableClient(false);
  auto* dialog = new Dialog(context_, client_.get(), WaitingTemplate(withCancel, variant, p.model), p.resources);
  if (!dialog->Create()) {
    delete dialog;
    context_.messageBox->Show(client_->hwnd(), "Failed to create scanwait dialog", p.title, MB_OK, 0);
    return 0;
  }
  // A second notice replaces the dialog it finds open.
  QWidget*& open = withCancel ? p.waiting : p.waitingNc;
  delete open;
  open = dialog;
  dialog->show();
  return 1;
}

LRESULT TSDIDecFrame::EvOpenWaiting(WPARAM variant) { return OpenWaiting<TScanWaitDlg>(true, variant); }

LRESULT TSDIDecFrame::EvOpenWaitingNC(WPARAM variant) { return OpenWaiting<TScanWaitDlg_NC>(false, variant); }

LRESULT TSDIDecFrame::EvCloseWaiting() {
  ProgramValues& p = Program();
  StartButtonHold();
  if (auto* dialog = static_cast<TScanWaitDlg*>(p.waiting)) {
    dialog->CloseDialog();
    p.waiting = nullptr;
    delete dialog;
  } else if (auto* nc = static_cast<TScanWaitDlg_NC*>(p.waitingNc)) {
    nc->done(QDialog::Rejected);
    nc->hide();
    p.waitingNc = nullptr;
    delete nc;
  } else {
    return 0;
  }
  ActivateClient();
  return 1;
}

LRESULT TSDIDecFrame::EvErrorShown() {
  StartButtonHold();
  ActivateClient();
  return 1;
}

LRESULT TSDIDecFrame::EvKickError() {
  ProgramValues& p = Program();
  std::string content;
  bool read = uiproto::ReadExchange(uiproto::kReportFile, &content);
  uiproto::RemoveExchange(uiproto::kReportFile);
  std::int32_t code = 0;
  std::string text;
  if (read && uiproto::ParseReport(content, &code, &text)) {
    // The text is shown as it came, never used as a format.
    std::string shown = uiproto::ReportMessage(code, text);
    context_.messageBox->Show(ActiveOwner(), shown.c_str(), p.title, MB_OK, 0);
  }
  CreateSignalFile(uiproto::kReportShownFile);
  return 0;
}

LRESULT TSDIDecFrame::EvTopmost() {
  if (client_) PlaceWindow(client_->hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  return 1;
}

HWND TSDIDecFrame::ActiveOwner() const {
  if (QWidget* active = QApplication::activeWindow())
    if (HWND window = WindowHost::HwndOf(active)) return window;
  return Program().clientWindow;
}

void TSDIDecFrame::ActivateClient() {
  if (!client_) return;
  client_->activateWindow();
  client_->raise();
}

void TSDIDecFrame::CloseWhenIdle() {
  if (closed_) return;
  if (!client_ || client_->busy <= 0) {
    EvD2EClose();
    return;
  }
  if (closePending_) return;
  closePending_ = true;
  QTimer::singleShot(50, this, [this] {
    closePending_ = false;
    CloseWhenIdle();
  });
}
