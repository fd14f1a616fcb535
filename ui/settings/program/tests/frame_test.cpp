// The main frame: set-up and handshake, the notices and their answers, the
// button hold, the close.

#include "shell_fixture.h"

#include "main_dialog.h"
#include "frame.h"

#include <win32/files.h>
#include <win32/library.h>
#include <win32/msgbox.h>
#include <win32/profile.h>
#include <win32/testing.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace shelltest {
namespace {

// Runs a real TSDIDecFrame against the fixture's bridge window and checks what the bridge would
// see: answers to notices, handshake and report files, and the state of the client dialog. SetUp
// writes the profiles and the canned replies first, because SetupWindow reads the profiles and
// sends its requests while MakeFrame is still running. Tests then send notices to the frame's
// window and look at the return value, Program() and the client. Program() and the files are
// shared with the frame, so anything a test wants to change for the set-up must be changed before
// MakeFrame.
class FrameTest : public ShellTest {
 protected:
  // The profiles form a chain. In the root profile, Current=0 selects ItemFile00, which names
  // mode00.ini; there, Current=1 selects ItemName01, which gives the model "KSD-3300(ADF)".
  void SetUp() override {
    ShellTest::SetUp();
    char folder[MAX_PATH];
    ASSERT_TRUE(dsInstallPathForTest(folder));
    rootProfile_ = std::string(folder) + "root.ini";
    modeFile_ = std::string(folder) + "mode00.ini";
    WritePrivateProfileStringA("Mode", "Enable", "1", rootProfile_.c_str());
    WritePrivateProfileStringA("Mode", "Current", "0", rootProfile_.c_str());
    WritePrivateProfileStringA("Mode", "ItemFile00", modeFile_.c_str(), rootProfile_.c_str());
    WritePrivateProfileStringA("ScannerNameSEL", "Current", "1", modeFile_.c_str());
    WritePrivateProfileStringA("ScannerNameSEL", "ItemName01", "KSD-3300(ADF)", modeFile_.c_str());
    std::snprintf(Program().rootProfile, sizeof Program().rootProfile, "%s", rootProfile_.c_str());
    // Differs from the vendor in the device's reply below, so a test can tell which of the two was
    // kept.
    std::snprintf(Program().vendor, sizeof Program().vendor, "%s", "FROMARGS");
    // The first line of a reply is the result, 0 here, and the lines after it are the data.
    Answer(E2D_GETVERSION, "0\nV 2.0\n");
    Answer(E2D_GETSCANNERINFO, "0\nKESTO\nKSD-3300\n");
  }
  // The frame goes first, while the state it refers to still stands. Deferred deletes are then
  // flushed explicitly, because processEvents does not deliver them when no event loop is running.
  void TearDown() override {
    frame_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    ShellTest::TearDown();
  }

  // CreateDirectoryA makes only the last level of a path, so each level is created in turn; one
  // that already exists just fails, which is ignored. The trailing backslash lets SetUp append
  // file names directly. The buffer must hold MAX_PATH characters.
  static bool dsInstallPathForTest(char* out) {
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    std::string folder = std::string(windows) + "\\twain_32\\kesto_v2\\Profile\\";
    CreateDirectoryA((std::string(windows) + "\\twain_32").c_str(), nullptr);
    CreateDirectoryA((std::string(windows) + "\\twain_32\\kesto_v2").c_str(), nullptr);
    CreateDirectoryA(folder.c_str(), nullptr);
    std::snprintf(out, MAX_PATH, "%s", folder.c_str());
    return true;
  }

  // The frame is stored before SetupWindow runs, so a request handler called during the set-up can
  // already reach it through frame_. A failed set-up is recorded, but the frame is still returned.
  TSDIDecFrame& MakeFrame() {
    frame_ = std::make_unique<TSDIDecFrame>(*context_);
    EXPECT_TRUE(frame_->SetupWindow());
    return *frame_;
  }

  LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return SendMessageA(frame_->hwnd(), message, wParam, lParam);
  }

  std::string rootProfile_, modeFile_;
  std::unique_ptr<TSDIDecFrame> frame_;
};

TEST_F(FrameTest, SetupWritesTheHandshakeAndFetchesVersionAndNames) {
  // A file left from an earlier run must be replaced, not kept or appended to.
  Write("ui_ui.tmp", "stale");
  // Loaded before the frame is made, because the set-up takes the title text from this module.
  Program().resources = LoadLibraryA(KESTO_SHELL_BUNDLE);
  ASSERT_NE(Program().resources, nullptr);
  TSDIDecFrame& frame = MakeFrame();
  // The title: the device's vendor name (not the command line's) and 5015.
  EXPECT_STREQ(Program().title, "KESTO Settings");
  char handle[16];
  // The handshake is the window handle as bare hexadecimal digits, with no prefix and no line end.
  std::snprintf(handle, sizeof handle, "%x", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(frame.hwnd())));
  EXPECT_EQ(Read("ui_ui.tmp"), handle);
  ASSERT_EQ(received().size(), 2u);
  EXPECT_EQ(received()[0].message, E2D_GETVERSION);
  EXPECT_EQ(received()[1].message, E2D_GETSCANNERINFO);
  // The version keeps its line end, while the vendor name is stored without one.
  EXPECT_STREQ(Program().version, "V 2.0\n");
  EXPECT_STREQ(Program().vendor, "KESTO");
  // The model suffix from the settings set's [ScannerNameSEL] entry.
  EXPECT_STREQ(Program().model, "KSD-3300(ADF)");
  EXPECT_STREQ(frame.settingsFile(), modeFile_.c_str());
  ASSERT_NE(frame.client(), nullptr);
  EXPECT_EQ(frame.client()->caption(), std::string(Program().title) + " : KSD-3300(ADF)");
  // Re-parented to the bridge window, the old parent kept.
  EXPECT_EQ(GetParent(frame.hwnd()), bridge_);
  // The frame starts as a top-level window, so its parent before the bridge took over was the
  // desktop.
  EXPECT_EQ(frame.oldParent(), GetDesktopWindow());
  w32test::WindowPlacement at = w32test::PlacementOf(frame.hwnd());
  EXPECT_EQ(at.x, -100);
  EXPECT_EQ(at.y, -100);
  EXPECT_EQ(at.cx, 0);
  EXPECT_FALSE(frame.isVisible());
}

// With the path refused, no settings file is read, and the model stays the bare name from the
// device's reply, without the "(ADF)" that only the settings file supplies.
TEST_F(FrameTest, ASettingsFileOutsideTheProfileFolderIsNotUsed) {
  WritePrivateProfileStringA("Mode", "ItemFile00", "/etc/passwd", rootProfile_.c_str());
  TSDIDecFrame& frame = MakeFrame();
  EXPECT_STREQ(frame.settingsFile(), "");
  EXPECT_STREQ(Program().model, "KSD-3300");
}

// Closing takes two asks when the client is busy. The first answers 0, marks the program as
// closing and disables the client but destroys nothing; an ask after the work has ended answers 1
// and deletes the client.
TEST_F(FrameTest, CloseWhileBusyAnswersZeroThenOne) {
  TSDIDecFrame& frame = MakeFrame();
  frame.client()->busy = 1;
  EXPECT_EQ(Send(D2E_CLOSE), 0);
  EXPECT_TRUE(Program().closing);
  EXPECT_EQ(frame.client()->closing, 1);
  EXPECT_FALSE(frame.client()->isEnabled());
  EXPECT_FALSE(frame.closed());
  frame.client()->busy = 0;
  bool ended = false;
  frame.onClosed = [&ended] { ended = true; };
  EXPECT_EQ(Send(D2E_CLOSE), 1);
  EXPECT_TRUE(frame.closed());
  EXPECT_EQ(frame.client(), nullptr);
  EXPECT_EQ(Program().client, nullptr);
  // The old parent back; the end runs from the loop.
  EXPECT_EQ(GetParent(frame.hwnd()), nullptr);
  QCoreApplication::processEvents();
  EXPECT_TRUE(ended);
}

// The set-up's requests serve the bridge's notices while they wait: a close
// then finds the client in use and is answered busy.
TEST_F(FrameTest, ACloseDuringTheSetupIsAnsweredBusy) {
  // Starts at -1, which is neither answer, so a close that never ran cannot pass for a busy one.
  // The handler sends the close before it writes the reply, which puts the close inside the
  // set-up's wait.
  LRESULT during = -1;
  OnRequest(E2D_GETVERSION, [this, &during](WPARAM) {
    during = SendMessageA(frame_->hwnd(), D2E_CLOSE, 0, 0);
    Write("ui_gv.tmp", OutputText(0, {"V 2.0"}));
    Write("ui_gvs.tmp", "");
  });
  TSDIDecFrame& frame = MakeFrame();
  EXPECT_EQ(during, 0);
  ASSERT_NE(frame.client(), nullptr);
  // The busy count is back at 0 after the set-up; if it stayed raised, the next close would be
  // answered 0 again.
  EXPECT_EQ(frame.client()->busy, 0);
  EXPECT_EQ(Send(D2E_CLOSE), 1);
}

TEST_F(FrameTest, NoticesGetTheProtocolsAnswers) {
  MakeFrame();
  struct Case {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT answer;
  };
  // Without a resource module no notice dialog can be made: the progress
  // and waiting notices answer as if none opened.
  const Case cases[] = {
      {D2E_SHOWPROGRESS, 0, 3, 1}, {D2E_CLOSEPROGRESS, 0, 0, 1},       {D2E_ENDOFSCAN, 0, 0, 1},
      {D2E_SETPROGRESS, 500, 2, 1}, {D2E_OPENWAITINGDIALOG, 0, 0, 0},   {D2E_OPENWAITINGDIALOG_NC, 1, 0, 0},
      {D2E_CLOSEWAITINGDIALOG, 0, 0, 0}, {D2E_ERRORSHOWN, 0, 0, 1},     {D2E_TOPMOST, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(Send(c.message, c.wParam, c.lParam), c.answer);
  }
  // No progress dialog was opened, so the window reported through the file is 0.
  EXPECT_EQ(Read("ui_pghw.tmp"), "0");
}

TEST_F(FrameTest, EndOfScanEnablesTheClient) {
  TSDIDecFrame& frame = MakeFrame();
  // Disabled first, so that the enabled state below can only come from the notice.
  frame.client()->EnableClient(false);
  EXPECT_EQ(Send(D2E_ENDOFSCAN), 1);
  EXPECT_TRUE(frame.client()->isEnabled());
}

// The report's first line is a hexadecimal number shown in decimal: 2401 becomes 9217. The escaped
// line ends turn into real ones, while "%n" and "%s" must come through unchanged, which they would
// not if the text were used as a format string.
TEST_F(FrameTest, KickErrorShowsTheReportUnescapedAndAcknowledges) {
  MakeFrame();
  Write("ui_eri.tmp", "2401\nfirst\\r\\nsecond %n %s\\n");
  // Posted rather than sent, so the box is shown only when Drain dispatches the message.
  ASSERT_TRUE(PostMessageA(frame_->hwnd(), D2E_KICKERROR, 0, 0));
  pump::Drain();
  auto log = w32test::MessageBoxLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].text, "9217:\nfirst\r\nsecond %n %s\n");
  EXPECT_EQ(log[0].caption, Program().title);
  EXPECT_EQ(log[0].flags, MB_OK);
  // The report file is consumed and another file appears as the acknowledgement.
  EXPECT_FALSE(Exists("ui_eri.tmp"));
  EXPECT_TRUE(Exists("ui_ers.tmp"));
}

TEST_F(FrameTest, TopmostMakesTheClientATopmostWindow) {
  TSDIDecFrame& frame = MakeFrame();
  // Drops the positions recorded during the set-up, so the single record left belongs to the
  // notice.
  PositionLog().clear();
  EXPECT_EQ(Send(D2E_TOPMOST), 1);
  ASSERT_EQ(PositionLog().size(), 1u);
  const PositionRecord& r = PositionLog()[0];
  EXPECT_EQ(r.window, frame.client()->hwnd());
  EXPECT_EQ(r.after, HWND_TOPMOST);
  EXPECT_EQ(r.flags, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  EXPECT_TRUE(w32test::PlacementOf(frame.client()->hwnd()).topmost);
  // Qt's own window flag has to agree with the native topmost state.
  EXPECT_TRUE(frame.client()->windowFlags() & Qt::WindowStaysOnTopHint);
}

// The bridge restores and minimises the frame, which stays invisible; the
// client follows. The minimise of a shown frame comes as its size state.
TEST_F(FrameTest, RestoreMinimiseAndFocusOfTheFrameActOnTheClient) {
  TSDIDecFrame& frame = MakeFrame();
  // The rows run in order on one client. SW_HIDE follows a restore, so its row shows that hiding
  // the frame minimises the client and does not hide it; the minimise after it changes nothing.
  struct Row {
    UINT command;
    bool visible, minimised;
  } rows[] = {
      {SW_RESTORE, true, false},
      {SW_MINIMIZE, true, true},
      {SW_RESTORE, true, false},
      {SW_HIDE, true, true},
      {SW_MINIMIZE, true, true},
      {SW_RESTORE, true, false},
  };
  for (const auto& r : rows) {
    // As from the bridge: a notice that the program applies when it dispatches it.
    std::thread([&] { ShowWindow(frame.hwnd(), static_cast<int>(r.command)); }).join();
    pump::Drain();
    EXPECT_EQ(frame.client()->isVisible(), r.visible) << "command " << r.command;
    EXPECT_EQ(frame.client()->isMinimized(), r.minimised) << "command " << r.command;
    EXPECT_FALSE(frame.isVisible()) << "the frame itself is never shown";
  }
  // The native focus stays on the frame's window, but the window Qt makes active is the client.
  std::thread([&] { SetFocus(frame.hwnd()); }).join();
  pump::Drain();
  EXPECT_EQ(GetFocus(), frame.hwnd());
  QCoreApplication::processEvents();
  EXPECT_EQ(QApplication::activeWindow(), frame.client());
}

TEST_F(FrameTest, TheButtonHoldLastsTenOrOneSeconds) {
  MakeFrame();
  for (const char* folio : {"1", "0"}) {
    SCOPED_TRACE(folio);
    WritePrivateProfileStringA("Mode", "FolioV2", folio, rootProfile_.c_str());
    // FolioV2 set to 1 gives the long hold of 10 seconds, 0 the short one of 1 second.
    DWORD length = folio[0] == '1' ? 10000 : 1000;
    // Near the tick counter's wrap, so the difference must be unsigned.
    w32test::UseManualClock(0xFFFFFFFFull - 200, false);
    // With the 1000 ms hold, the first notice comes 201 ticks before the wrap. After 999 ms the
    // counter reads 798, yet the unsigned difference is still 999 and the button is held; one more
    // millisecond ends it. Each notice starts a new hold.
    for (UINT notice : {D2E_CLOSEPROGRESS, D2E_ERRORSHOWN, D2E_CLOSEWAITINGDIALOG}) {
      Send(notice);
      EXPECT_TRUE(ButtonHeld());
      w32test::AdvanceClock(length - 1);
      EXPECT_TRUE(ButtonHeld());
      w32test::AdvanceClock(1);
      EXPECT_FALSE(ButtonHeld());
      // The expired hold is switched off as well, so a later wrap of the counter cannot bring it
      // back.
      EXPECT_FALSE(Program().hold.on);
    }
  }
}

// WaitingTemplate is static, so no frame is needed. The name is compared as a whole up to the
// bracket: "XR880(x)" gets 2129 as XR880, while "XR8800" does not count as XR880 and gets 2150.
TEST_F(FrameTest, WaitingTemplatesByVariantAndModel) {
  struct Case {
    bool cancel;
    WPARAM variant;
    const char* model;
    int id;
  };
  const Case cases[] = {
      {true, 1, "KSD-3300", 2125},  {true, 0, "KSD-3300(ADF)", 2152}, {true, 0, "KSN-6600", 2152},
      {true, 0, "KSD-1100", 2124},  {false, 1, "XR880", 2126},        {false, 0, "XR880(x)", 2129},
      {false, 0, "XR8800", 2150},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TSDIDecFrame::WaitingTemplate(c.cancel, c.variant, c.model), c.id) << c.model;
}

}  // namespace
}  // namespace shelltest
