// The harness on what every dialog of the program builds on: the real
// program started by the real bridge for the source's interface, its notice
// dialogs found as the server maps them, captured and clicked, and the
// program's end when the application disables the source.

#include "program_fixture.h"

#include "x_tools.h"

#include <bridge/ui_api.h>

#include <gtest/gtest.h>

namespace {

using e2e::SettingsProgramTest;

// The progress dialog the source opens through the bridge during a scan
// (here the bridge's export called as the source calls it), once the main
// dialog is shown and has the focus: mapped with the program's title in
// front of the main dialog, its picture 1158 shows bitmap 117 pixel for
// pixel, and a click on its Cancel button disables the button. MSG_DISABLEDS
// then ends the program, which exits 0, and unloads the bridge.
TEST_F(SettingsProgramTest, TheProgressDialogOfTheRealProgramIsFoundCapturedAndClicked) {
  MakeBus();
  ASSERT_NO_FATAL_FAILURE(Open(0, 2));
  ASSERT_EQ(EnableWithInterface(), TWRC_SUCCESS) << app_->Condition();
  const e2e::XWindow main = WaitForMainWindow();
  ASSERT_NE(main, 0u);
  ASSERT_TRUE(x_.WaitFor([&] { return x_.Focus() == main; }, 30000)) << "the bridge gave the program the focus";
  HMODULE bridge = Bridge();
  ASSERT_NE(bridge, nullptr) << "the source loaded the bridge";
  auto show = reinterpret_cast<LPFN_uifShowProgressDialog>(GetProcAddress(bridge, "uifShowProgressDialog"));
  auto set = reinterpret_cast<LPFN_uifSetProgress>(GetProcAddress(bridge, "uifSetProgress"));
  auto close = reinterpret_cast<LPFN_uifCloseProgressDialog>(GetProcAddress(bridge, "uifCloseProgressDialog"));
  ASSERT_TRUE(show && set && close);
  {
    w32::HostLockHold hold;
    EXPECT_NE(show(nullptr, 3), nullptr) << "the progress dialog's window";
    set(250, 1);
  }
  const e2e::XWindow window = x_.WaitMapped(ProgramTitle());
  ASSERT_NE(window, 0u) << ProgramTitle() << "\n" << xtools::Pipeline("xwininfo -root -tree");
  EXPECT_TRUE(x_.StackedAbove(window, main)) << xtools::Pipeline("xwininfo -root -tree");
  const e2e::DialogTemplate progress(resources_, 2116);
  ASSERT_TRUE(progress.ok());
  EXPECT_EQ(x_.Geometry(window).size(), progress.size());
  const QImage picture = Bitmap(117);
  ASSERT_FALSE(picture.isNull());
  const QRect at = QRect(progress.Control(1158).topLeft(), picture.size());
  auto pictureShown = [&](const QImage& shot) { return e2e::SameImage(shot.copy(at), picture); };
  QImage shot = x_.ShotWhen(window, pictureShown);
  Keep(shot, "progress");
  EXPECT_TRUE(pictureShown(shot)) << "bitmap 117 in control 1158";

  // Cancel: the button turns disabled (its look changes and stays).
  const QImage before = ControlImage(shot, progress, IDCANCEL);
  ClickControl(window, progress, IDCANCEL);
  shot = x_.ShotWhen(window, [&](const QImage& s) { return !e2e::SameImage(ControlImage(s, progress, IDCANCEL), before); });
  Keep(shot, "progress-cancelled");
  EXPECT_FALSE(e2e::SameImage(ControlImage(shot, progress, IDCANCEL), before)) << "the click reached Cancel";
  {
    w32::HostLockHold hold;
    close();
  }
  EXPECT_TRUE(x_.WaitUnmapped(window));
  EXPECT_EQ(Disable(), TWRC_SUCCESS);
  EXPECT_EQ(ProgramExits(), std::vector<int>{0}) << "MSG_DISABLEDS ends the program";
  EXPECT_EQ(Bridge(), nullptr) << "and unloads the bridge";
  EXPECT_TRUE(x_.WaitUnmapped(main));
  CloseSource();
}

}  // namespace

