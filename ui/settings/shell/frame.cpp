// The main frame: set-up, handshake, notices, close.

#include "frame.h"

#include "bridge_client.h"
#include "client.h"
#include "program.h"
#include "protocol_codes.h"

#include <mode_files.h>

#include <win32/files.h>
#include <win32/msgbox.h>
#include <win32/profile.h>
#include <win32/text.h>

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Hosts the settings client behind an invisible window that the bridge drives by messages. The
// constructor builds the client and publishes it in the program-wide values; SetupWindow then
// creates its window, writes the frame's handle to an exchange file and moves the frame under the
// bridge window. From there HandleMessage hands the D2E_ messages to their Ev methods, whose
// results are the answers. Closing runs through EvD2EClose, by message or from CloseWhenIdle, and
// gives the client up, so the methods that serve later messages test client_ for null.
constexpr int kMainTemplate = 2102;

// "\r" and "\n" as two characters become a carriage return and a line feed.
std::string Unescape(const std::string& text) {
  // A backslash before another character, or at the end of the text, is copied as it stands: a\tb
  // stays four characters long, while a\nb shrinks from four to three.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
      out += text[i + 1] == 'r' ? '\r' : '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

TSDIDecFrame::TSDIDecFrame(SettingsContext& context) : QWidget(nullptr), WindowHost(this), context_(context) {
  ProgramValues& p = Program();
  // p.resources and p.rootProfile must be filled in before the frame is made: the client takes
  // both here, and the mode file is looked up from the profile.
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
  // Once Finish has run, client_ is null, and p.client may already belong to another frame; the
  // comparison keeps this destructor from clearing that one.
  if (p.client == client_.get()) {
    p.client = nullptr;
    p.clientWindow = nullptr;
  }
  if (context_.mainDialog == (client_ ? client_->hwnd() : nullptr)) context_.mainDialog = nullptr;
}

bool TSDIDecFrame::SetupWindow() {
  ProgramValues& p = Program();
  // 1. Off-screen and never shown; the client's window.
  PlaceWindow(hwnd(), nullptr, -100, -100, 0, 0, SWP_NOZORDER);
  client_->Create();
  // Only the bridge window's process may reach the frame.
  DWORD process = 0;
  if (GetWindowThreadProcessId(p.bridge, &process)) w32::RestrictWindow(hwnd(), process);
  // 2. The handshake.
  char path[MAX_PATH];
  if (!MakeUiFilePath(path, "ui_ui.tmp")) return false;
  DeleteFileA(path);
  char handle[16];
  // The handle is written as lower-case hex without a prefix and cut to 32 bits: 0x1A2B becomes
  // 1a2b, and eight digits are the most that can come.
  std::snprintf(handle, sizeof handle, "%x", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(hwnd())));
  if (!w32::WriteExchangeFile(path, handle)) return false;
  // 3. Version and names.
  TwGetVersion(p.version);
  TwGetScannerInfo(p.vendor, p.model);
  // 4. The title.
  char second[kTextSize] = {};
  LoadResourceString(p.resources, 5015, second, sizeof second);
  w32::CopyToField(p.title, sizeof p.title, std::string(p.vendor) + " " + second);
  context_.programTitle = p.title;
  // 5. The settings set's scanner-name suffix.
  if (settingsFile_[0]) {
    int current = static_cast<int>(GetPrivateProfileIntA("ScannerNameSEL", "Current", 0, settingsFile_));
    // With Current = 3 the key is ItemName03, and of an entry such as "X (A4)" only "(A4)" is
    // appended. The model lookups cut the name at its first "(", so the suffix does not disturb
    // them.
    char key[24];
    std::snprintf(key, sizeof key, "ItemName%02d", current);
    char entry[kTextSize] = {};
    GetPrivateProfileStringA("ScannerNameSEL", key, "", entry, sizeof entry, settingsFile_);
    if (const char* paren = std::strchr(entry, '('))
      std::strncat(p.model, paren, sizeof p.model - std::strlen(p.model) - 1);
  }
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
    case D2E_CLOSE:
      return EvD2EClose();
    case D2E_SHOWPROGRESS:
      return EvShowProgress(wParam, lParam);
    case D2E_CLOSEPROGRESS:
      return EvCloseProgress();
    case D2E_ENDOFSCAN:
      return EvEndOfScan();
    case D2E_SETPROGRESS:
      return EvSetProgress(wParam, lParam);
    case D2E_OPENWAITINGDIALOG:
      return EvOpenWaiting(wParam);
    case D2E_OPENWAITINGDIALOG_NC:
      return EvOpenWaitingNC(wParam);
    case D2E_CLOSEWAITINGDIALOG:
      return EvCloseWaiting();
    case D2E_ERRORSHOWN:
      return EvErrorShown();
    case D2E_KICKERROR:
      return EvKickError();
    case D2E_TOPMOST:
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
    // On a refusal the sender gets 0 and this method leaves client_, the parent and closed_ alone,
    // so a later request can try the close again.
    if (!client_->PrepareClose()) {
      ReplyMessage(0);
      return 0;
    }
    Finish();
  }
  // The desktop window as former parent means the frame was top-level, which SetParent expresses
  // with null.
  if (oldParent_) SetParent(hwnd(), oldParent_ == GetDesktopWindow() ? nullptr : oldParent_);
  closed_ = true;
  // The zero timer runs onClosed from the event loop once this method has returned, not in the
  // middle of answering the message.
  if (onClosed) QTimer::singleShot(0, qApp, onClosed);
  return 1;
}

void TSDIDecFrame::Finish() {
  ProgramValues& p = Program();
  // client_ must not be null on entry. The comparison has to come before release(), which empties
  // client_; after that the timer's lambda holds the one pointer that will delete the client.
  if (p.client == client_.get()) {
    p.client = nullptr;
    p.clientWindow = nullptr;
  }
  context_.mainDialog = nullptr;
  // Deleted from the loop, never under a loop that still uses it.
  TZorbelDlgClient* client = client_.release();
  client->hide();
  QTimer::singleShot(0, qApp, [client] { delete client; });
}

LRESULT TSDIDecFrame::EvShowProgress(WPARAM, LPARAM) {
  // No progress notice opens yet: the answer is as if none could.
  char path[MAX_PATH];
  if (MakeUiFilePath(path, "ui_pghw.tmp")) w32::WriteExchangeFile(path, "0");
  return 1;
}

LRESULT TSDIDecFrame::EvCloseProgress() {
  // The hold starts before the client comes to the front, so ButtonHeld already answers true when
  // the user can reach its buttons again.
  StartButtonHold();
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

LRESULT TSDIDecFrame::EvSetProgress(WPARAM, LPARAM) { return 1; }

int TSDIDecFrame::WaitingTemplate(bool withCancel, WPARAM variant, const char* model) {
  // A non-zero variant decides before the model is looked at. With variant 0 and a cancel button,
  // a model of the wait-cancel group gets 2152 and another one 2124.
  if (withCancel) return variant ? 2125 : ModelInWaitCancelGroup(model) ? 2152 : 2124;
  return variant ? 2126 : ModelIsXr880(model) ? 2129 : 2150;
}

LRESULT TSDIDecFrame::EvOpenWaiting(WPARAM) {
  // No waiting notice opens yet: the answer is as if none could.
  return 0;
}

LRESULT TSDIDecFrame::EvOpenWaitingNC(WPARAM) { return 0; }

LRESULT TSDIDecFrame::EvCloseWaiting() {
  StartButtonHold();
  return 0;  // none is open
}

LRESULT TSDIDecFrame::EvErrorShown() {
  StartButtonHold();
  ActivateClient();
  return 1;
}

LRESULT TSDIDecFrame::EvKickError() {
  ProgramValues& p = Program();
  char path[MAX_PATH];
  if (!MakeUiFilePath(path, "ui_eri.tmp")) return 0;
  std::string data;
  bool read = w32::ReadExchangeFile(path, &data, true);
  DeleteFileA(path);
  if (read) {
    // The code is read as hex and shown as a signed decimal, and only the second line of the file
    // is used: "1f", "Paper jam", "more" on three lines shows "31:" with "Paper jam" below it, and
    // ffffffff would show as -1.
    unsigned code = 0;
    std::sscanf(data.c_str(), "%x", &code);
    std::size_t lf = data.find('\n');
    std::string text = lf == std::string::npos ? std::string() : data.substr(lf + 1);
    std::size_t end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    char line[256];
    w32::CopyToField(line, sizeof line, text);
    std::string shown = std::to_string(static_cast<int>(code)) + ":\n" + Unescape(line);
    HWND owner = p.clientWindow;
    context_.messageBox->Show(owner, shown.c_str(), p.title, MB_OK, 0);
  }
  // The signal follows the message box, and it is also given when the file could not be read; only
  // a failure to form the path above skips it.
  CreateSignalFile("ui_ers.tmp");
  return 0;
}

LRESULT TSDIDecFrame::EvTopmost() {
  if (client_) PlaceWindow(client_->hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  return 1;
}

void TSDIDecFrame::ActivateClient() {
  if (!client_) return;
  client_->activateWindow();
  client_->raise();
}

void TSDIDecFrame::CloseWhenIdle() {
  if (closed_) return;
  // While the client is busy this looks again every 50 ms. closePending_ keeps repeated calls from
  // starting more than one timer, and with the frame as the timer's context a deleted frame is not
  // called back.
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
