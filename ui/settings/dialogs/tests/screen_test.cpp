// The real program under a private X server (tools/xvfb-exec): this process
// plays the bridge window, starts the program, and sends it the progress and
// waiting notices. Each dialog is found and measured with xwininfo and
// captured with xwd (read through xwdtopnm); the captures are written as PNG
// under KESTO_TEST_OUTPUT for a person to look at.

#include "res_bitmap.h"

#include "x_tools.h"

#include <protocol/ui_protocol.h>

#include <win32.h>
#include <win32/testing.h>

#include "playing_bridge.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPalette>

#include <poll.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using xtools::Pipeline;

// xwininfo of the window with that name; nothing when there is none.
std::map<std::string, std::string> WindowNamed(const std::string& name) {
  return xtools::InfoLines(Pipeline("xwininfo -name \"$1\" 2>/dev/null || true", {name}));
}

// The window with that name through xwd and xwdtopnm (a binary PPM), as an
// image. (The window itself, not the root: Xvfb's root image shows a window
// of the program stacked over another one, the main dialog, as black.)
QImage Screenshot(const std::string& name) {
  const std::string ppm = Pipeline("xwd -silent -name \"$1\" | xwdtopnm 2>/dev/null", {name});
  QImage image;
  image.loadFromData(reinterpret_cast<const uchar*>(ppm.data()), static_cast<int>(ppm.size()), "PPM");
  return image.convertToFormat(QImage::Format_RGB32);
}

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under tools/xvfb-exec";
    w32test::UseTemporaryRoot();
    w32test::SetSetting("language", "0x0409");
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    windows_ = windows;
    english_ = LoadLibraryA((windows_ + "\\twain_32\\kesto_v2\\ui\\QOR_ENG.dll").c_str());
    ASSERT_NE(english_, nullptr);
    char title[256] = {};
    LoadStringA(english_, 5015, title, sizeof title);
    title_ = std::string("KESTO ") + title;
    namesServed_ = false;
    bridge_ = w32test::CreateTestWindow(&ScreenTest::Bridge);
    // A root profile without settings sets: the main dialog shows none.
    WritePrivateProfileStringA("Mode", "Enable", "1", (windows_ + "\\root.ini").c_str());
    const std::string line = uiproto::CommandLine(uiproto::ProgramPath(), windows_ + "\\root.ini", bridge_, nullptr,
                                                  "KESTO");
    ASSERT_EQ(w32::LaunchProgram(line.c_str(), SW_SHOWNORMAL, &program_), 33u);
    launched_ = true;
    std::string text;
    while (!(uiproto::TakeExchange(uiproto::kHandshakeFile, &text) && uiproto::ParseHandshake(text, &frame_)) &&
           w32::ProgramRunning(program_))
      Wait();
    ASSERT_NE(frame_, nullptr) << "no handshake";
    // The set-up is over once the program took the scanner names' done file
    // (the title comes after the handshake, and nothing waits after it).
    const char* namesDone = uiproto::FindRequest(uiproto::E2D_GETSCANNERINFO)->done;
    while (!(namesServed_ && !uiproto::ExchangeExists(namesDone)) && w32::ProgramRunning(program_)) Wait();
    ASSERT_TRUE(namesServed_);
    output_ = fs::path(KESTO_TEST_OUTPUT) / "settings-dialogs";
    fs::create_directories(output_);
  }
  void TearDown() override {
    if (launched_) {
      while (frame_ && SendMessageA(frame_, uiproto::D2E_CLOSE, 0, 0) != 1 && w32::ProgramRunning(program_)) Wait();
      while (w32::ProgramRunning(program_)) Wait();
      w32::CloseProgram(&program_);
      w32test::WaitForLaunchedPrograms();
    }
    if (bridge_) w32test::DestroyTestWindow(bridge_);
    if (english_) FreeLibrary(english_);
    w32test::ResetSettings();
  }

  static LRESULT CALLBACK Bridge(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT answer = playing::Bridge(window, message, wParam, lParam);
    if (message == uiproto::E2D_GETSCANNERINFO) namesServed_ = true;
    return answer;
  }
  static inline bool namesServed_ = false;

  void Wait() {
    pollfd p[2] = {{w32::QueueDescriptor(), POLLIN, 0}, {program_.handle, POLLIN, 0}};
    ::poll(p, 2, 20);
    playing::Serve();
  }
  LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return SendMessageA(frame_, message, wParam, lParam);
  }
  // The window of that name once it is viewable (the X server maps it after
  // the program's loop ran).
  std::map<std::string, std::string> Mapped(const std::string& name) {
    std::map<std::string, std::string> info;
    for (int round = 0; round < 500 && w32::ProgramRunning(program_); ++round) {
      Wait();
      info = WindowNamed(name);
      if (info["Map State"] == "IsViewable") break;
    }
    return info;
  }
  // The shot once the rectangle shows the picture (painting follows the map).
  QImage ShotShowing(const std::string& name, const QRect& at, const QImage& picture) {
    QImage shot;
    for (int round = 0; round < 200 && w32::ProgramRunning(program_); ++round) {
      Wait();
      shot = Screenshot(name);
      if (shot.copy(at) == picture) break;
    }
    return shot;
  }

  std::string windows_, title_;
  HMODULE english_ = nullptr;
  HWND bridge_ = nullptr;
  HWND frame_ = nullptr;
  w32::LaunchedProgram program_;
  bool launched_ = false;
  fs::path output_;
};

TEST_F(ScreenTest, TheProgressDialogShowsItsPictureAndItsBar) {
  ASSERT_EQ(Send(uiproto::D2E_SHOWPROGRESS, 0, 4), 1);
  std::string pghw;
  ASSERT_TRUE(uiproto::ReadExchange(uiproto::kProgressFile, &pghw));
  EXPECT_NE(pghw, "0");
  ASSERT_EQ(Send(uiproto::D2E_SETPROGRESS, 453, 2), 1);
  std::map<std::string, std::string> w = Mapped(title_);
  ASSERT_EQ(w["Map State"], "IsViewable") << Pipeline("xwininfo -root -tree");
  // In the window's own image.
  const int x = 0;
  const int y = 0;
  // The picture control (1158 at 12, 12 in template 2116): bitmap 117 at
  // scale 1, its key colour in the face colour, as the offscreen grab shows.
  const QImage picture = LoadResBitmap(english_, 117, QApplication::palette().color(QPalette::Button))
                             .convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(picture.isNull());
  const QRect control(x + 12, y + 12, picture.width(), picture.height());
  const QImage shot = ShotShowing(title_, control, picture);
  shot.save(QString::fromStdString((output_ / "progress.png").string()));
  EXPECT_EQ(shot.copy(control), picture);
  // The bar (1160 at 12, 70, 296 x 18): the fill reaches 45.3 % of its
  // width; the row through its middle changes colour once, near there.
  const int row = y + 70 + 9;
  const QRgb start = shot.pixel(x + 12 + 20, row);
  const QRgb end = shot.pixel(x + 12 + 296 - 20, row);
  EXPECT_NE(start, end);
  int edge = -1;
  for (int i = 20; i < 296 - 20; ++i)
    if (shot.pixel(x + 12 + i, row) != start && edge < 0) edge = i;
  EXPECT_NEAR(edge, 296 * 453 / 1000, 8);
  EXPECT_EQ(Send(uiproto::D2E_CLOSEPROGRESS), 1);
}

// The main settings dialog, shown centred with its caption; a root profile
// without settings sets leaves Scan disabled, so its disabled bitmap shows.
TEST_F(ScreenTest, TheMainDialogIsShownCentredWithItsPictures) {
  const std::string caption = title_ + " : KSD-3300";
  std::map<std::string, std::string> w = Mapped(caption);
  ASSERT_EQ(w["Map State"], "IsViewable") << Pipeline("xwininfo -root -tree");
  EXPECT_EQ(std::stoi(w["Width"]), 600);
  EXPECT_EQ(std::stoi(w["Height"]), 410);
  EXPECT_EQ(std::stoi(w["Absolute upper-left X"]), (1280 - 600) / 2);
  EXPECT_EQ(std::stoi(w["Absolute upper-left Y"]), (1024 - 410) / 2);
  const QColor face = QApplication::palette().color(QPalette::Button);
  // Picture 117 in 1064 (12, 12, 64 x 48), centred; Scan (1154 at 456, 302,
  // 132 x 32) up and disabled: bitmap 127 one pixel up and left of centre.
  struct Case {
    int bitmap;
    QRect control;
    int shift;
  };
  QImage shot;
  for (const Case& c : {Case{117, QRect(12, 12, 64, 48), 0}, Case{127, QRect(456, 302, 132, 32), 1}}) {
    SCOPED_TRACE(c.bitmap);
    const QImage picture = LoadResBitmap(english_, c.bitmap, face).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(picture.isNull());
    const QRect at(c.control.x() + (c.control.width() - picture.width()) / 2 - c.shift,
                   c.control.y() + (c.control.height() - picture.height()) / 2 - c.shift, picture.width(),
                   picture.height());
    shot = ShotShowing(caption, at, picture);
    EXPECT_EQ(shot.copy(at), picture);
  }
  shot.save(QString::fromStdString((output_ / "main-dialog.png").string()));
}

TEST_F(ScreenTest, BothWaitingDialogsAreShown) {
  struct Case {
    UINT notice;
    const char* file;
  };
  for (const Case& c : {Case{uiproto::D2E_OPENWAITINGDIALOG, "waiting.png"},
                        Case{uiproto::D2E_OPENWAITINGDIALOG_NC, "waiting-nc.png"}}) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(Send(c.notice), 1);
    std::map<std::string, std::string> w = Mapped("Please wait");
    EXPECT_EQ(w["Map State"], "IsViewable");
    Screenshot("Please wait").save(QString::fromStdString((output_ / c.file).string()));
    EXPECT_EQ(Send(uiproto::D2E_CLOSEWAITINGDIALOG), 1);
    // Gone again before the next.
    for (int round = 0; round < 500 && WindowNamed("Please wait")["Map State"] == "IsViewable"; ++round) Wait();
    EXPECT_NE(WindowNamed("Please wait")["Map State"], "IsViewable");
  }
}

}  // namespace
