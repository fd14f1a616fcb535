// The notice dialogs' fixture: the shell's in-process set-up with the real
// English language library as the resource module and a frame that owns a
// main dialog, without the handshake.
#pragma once

#include "shell_fixture.h"

#include "main_dialog.h"
#include "frame.h"
#include "notice_dialogs.h"

#include <win32/library.h>
#include <win32/system.h>

#include <QCoreApplication>
#include <QEvent>

#include <cstdio>
#include <memory>
#include <string>

namespace shelltest {

// Tests drive the frame by window messages through Send and read the outcome from Program() and
// the received messages; MakeFrame has to run first, because SetUp leaves frame_ null.
class NoticeTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    english_ = LoadLibraryA((std::string(windows) + "\\twain_32\\kesto_v2\\ui\\QOR_ENG.dll").c_str());
    ASSERT_NE(english_, nullptr);
    Program().resources = english_;
    std::snprintf(Program().title, sizeof Program().title, "%s", "KESTO Settings");
    std::snprintf(Program().vendor, sizeof Program().vendor, "%s", "KESTO");
    Answer(E2D_CANCELSCAN, OutputText(0));
  }
  void TearDown() override {
    // The frame goes first, while the language library is still loaded, and the deletions it may
    // have deferred are then flushed explicitly, since processEvents alone does not deliver them.
    frame_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    Program().resources = nullptr;
    // Null when SetUp's assertion stopped the test early; TearDown still runs then.
    if (english_) FreeLibrary(english_);
    ShellTest::TearDown();
  }

  TSDIDecFrame& MakeFrame() {
    frame_ = std::make_unique<TSDIDecFrame>(*context_);
    frame_->client()->Create();
    return *frame_;
  }
  // Dereferences frame_ unchecked, and returns only once the window has handled the message.
  LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return SendMessageA(frame_->hwnd(), message, wParam, lParam);
  }
  std::size_t Cancels() const {
    std::size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const Received& r : received()) n += r.message == E2D_CANCELSCAN;
    return n;
  }
  // Null while no progress dialog is open.
  TProgressDlg* Progress() const { return static_cast<TProgressDlg*>(Program().progress); }

  HMODULE english_ = nullptr;
  std::unique_ptr<TSDIDecFrame> frame_;
};

}  // namespace shelltest
