// The preview as a person uses it: the real program's main dialog on the
// test's X server, Preview pressed, the preview window shows the emulated
// scanner's preview scan; a new reading frame dragged with the mouse, then
// Scan: the page the application receives has the frame's size; the rotate
// button turns the direction; the preview closed, the Scan letter works
// again. Captures are kept as PNG files.

#include "program_fixture.h"

#include "ini_reader.h"

#include <win32/library.h>
#include <win32/paths.h>
#include <win32/profile.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using e2e::XWindow;

constexpr int kScan = 1154, kEasyClose = 1066, kDirection = 1137, kDocumentSize = 1138;
constexpr int kRotate = 1175, kClosePreview = 1182;
// The canvas shows the preview's working image (50 dpi) at zoom 0.5: 25
// view pixels an inch, its first pixel at (1, 33) of the window (below the
// tool row, bottom of 1175 + 1).
constexpr int kPerInch = 25;
const QPoint kCanvas(1, 33);

int Px(double mm) { return static_cast<int>(mm / 25.4 * kPerInch); }

class PreviewE2e : public e2e::SettingsProgramTest {
 protected:
  // The source opened flatbed, grey, 100 dpi, the image area as given (in
  // pixels), the interface shown.
  XWindow Start(int width, int length, const char* documentSize = nullptr) {
    MakeBus();
    Open(0, 2, 100);
    if (::testing::Test::HasFatalFailure()) return 0;
    WritePrivateProfileStringA("WidthIMG", "Current", std::to_string(width).c_str(), mode_.c_str());
    WritePrivateProfileStringA("LengthIMG", "Current", std::to_string(length).c_str(), mode_.c_str());
    WritePrivateProfileStringA("DocumentSize", "Current", documentSize ? documentSize : "0", mode_.c_str());
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, mode_.c_str());
    Reopen();
    if (::testing::Test::HasFatalFailure()) return 0;
    EXPECT_EQ(EnableWithInterface(), TWRC_SUCCESS) << app_->Condition();
    preview_ = e2e::DialogTemplate(resources_, 2112);
    EXPECT_TRUE(preview_.ok());
    return WaitForMainWindow();
  }
  // A view pixel of the canvas on the screen.
  QPoint View(XWindow preview, int x, int y) { return x_.Geometry(preview).topLeft() + kCanvas + QPoint(x, y); }
  // The image area of the mode file in inches.
  double AreaInches(const char* section) {
    testini::Keys keys = testini::Read(w32::HostPath(mode_))[section];
    const double value = std::atof(keys["Current"].c_str());
    switch (std::atoi(keys["CurrentUnits"].c_str())) {
      case 1: return value / 25.4;
      case 2: return value / 100.0;
      default: return value;
    }
  }
  // The main dialog enabled again after a scan: Scan shows its normal
  // picture (bitmap 126; 127 while disabled). The preview waits with it.
  // Scan shows its normal picture again. A focused button's focus rectangle
  // (dotted lines 4 pixels inside its left and top edges, 5 inside its right
  // and bottom ones) crosses the picture: those pixels are not compared.
  bool WaitScanEnabled(XWindow main) {
    const QImage normal = Bitmap(126);
    const QRect button = main_.Control(kScan);
    auto onFocusRect = [&](int x, int y) {
      return x == 4 || y == 4 || x == button.width() - 6 || y == button.height() - 6;
    };
    auto shown = [&](const QImage& s) {
      return e2e::FindPicture(ControlImage(s, main_, kScan), normal, onFocusRect) != QPoint(-1, -1);
    };
    const QImage shot = x_.ShotWhen(main, shown);
    const bool enabled = shown(shot);
    if (!enabled) Keep(shot, "scan-not-enabled");
    return enabled;
  }
  std::string ModeValue(const char* section) { return testini::Read(w32::HostPath(mode_))[section]["Current"]; }
  std::vector<e2e::Page> Scan(XWindow main, const std::string& name) {
    EXPECT_TRUE(ClickUntilNotice(main, main_, kScan));
    EXPECT_EQ(NextNotice(), MSG_XFERREADY) << "Scan starts a scan";
    return TransferAll(name);
  }
  void Finish(XWindow main) {
    EXPECT_TRUE(ClickUntilNotice(main, main_, kEasyClose));
    EXPECT_EQ(NextNotice(), MSG_CLOSEDSREQ);
    EXPECT_EQ(Disable(), TWRC_SUCCESS);
    CloseSource();
  }

  e2e::DialogTemplate preview_;
};

// The test page inside the canvas: white paper in the margin, the dark rule
// under the title across the text width.
bool ShowsTheTestPage(const QImage& shot) {
  if (shot.isNull()) return false;
  auto grey = [&](int x, int y) { return qGray(shot.pixel(kCanvas.x() + x, kCanvas.y() + y)); };
  if (shot.width() < kCanvas.x() + Px(200) || shot.height() < kCanvas.y() + Px(130)) return false;
  for (int y = Px(60); y < Px(120); ++y)
    if (grey(Px(7), y) < 200) return false;
  int dark = 0;
  const int left = Px(15) + 3, right = Px(195) - 3;
  for (int x = left; x <= right; ++x) dark += grey(x, Px(21.5)) < 80;
  return dark > 0.9 * (right - left + 1);
}

TEST_F(PreviewE2e, ThePreviewShowsTheTestPageAndAFrameDrawnWithTheMouseIsScanned) {
  const XWindow main = Start(200, 200);
  ASSERT_NE(main, 0u);
  const QImage directionBefore = ControlImage(x_.Shot(main), main_, kDirection);
  const XWindow preview = OpenPreview(main);
  ASSERT_NE(preview, 0u) << "the preview window";
  const QImage shown = x_.ShotWhen(preview, ShowsTheTestPage);
  Keep(shown, "preview");
  ASSERT_TRUE(ShowsTheTestPage(shown)) << "the test page as it lies on the glass";
  EXPECT_TRUE(x_.StackedAbove(preview, main));

  // The frame (the user-defined size, 8.5 x 11 inches) made smaller by its
  // bottom-right corner, then a new frame drawn from (3, 3) to (5, 6)
  // inches, outside it.
  const QPoint corner = View(preview, static_cast<int>(8.5 * kPerInch), 11 * kPerInch);
  x_.MoveTo(corner);
  x_.Drag(corner, {View(preview, 4 * kPerInch, 5 * kPerInch), View(preview, 2 * kPerInch, 2 * kPerInch)});
  Keep(x_.Shot(preview), "frame-resized");
  const QPoint from = View(preview, 3 * kPerInch, 3 * kPerInch);
  x_.MoveTo(from);
  x_.Drag(from, {View(preview, 4 * kPerInch, 4 * kPerInch), View(preview, 5 * kPerInch, 6 * kPerInch)});
  Keep(x_.Shot(preview), "frame-drawn");
  // The preview moved aside from the main dialog's buttons, then Scan.
  const QRect placed = x_.Geometry(preview);
  x_.MoveWindow(preview, QPoint(0, 0));
  EXPECT_TRUE(x_.WaitFor([&] { return x_.Geometry(preview).topLeft() != placed.topLeft(); }, 30000));
  const std::vector<e2e::Page> pages = Scan(main, "frame");
  ASSERT_EQ(pages.size(), 1u);
  // Within one view pixel (1 / 25 inch, 4 pixels at 100 dpi).
  EXPECT_NEAR(AreaInches("XoffsetIMG"), 3.0, 0.041);
  EXPECT_NEAR(AreaInches("YoffsetIMG"), 3.0, 0.041);
  EXPECT_NEAR(AreaInches("WidthIMG"), 2.0, 0.041);
  EXPECT_NEAR(AreaInches("LengthIMG"), 3.0, 0.041);
  EXPECT_NEAR(pages[0].width, 200, 4);
  EXPECT_NEAR(pages[0].length, 300, 4);
  EXPECT_EQ(ModeValue("DocumentSize"), "0") << "the user-defined size";

  // The rotate button turns the direction of the main dialog.
  ASSERT_EQ(ModeValue("Direction"), "0");
  ASSERT_TRUE(WaitScanEnabled(main)) << "the scan's end enabled the dialogs again";
  ClickControl(preview, preview_, kRotate);
  // Closed by its button: the window goes, the main dialog's Scan letter
  // works again and saves the turned direction.
  ClickControl(preview, preview_, kClosePreview);
  EXPECT_TRUE(x_.WaitUnmapped(preview));
  const QImage turnedShot =
      x_.ShotWhen(main, [&](const QImage& s) { return ControlImage(s, main_, kDirection) != directionBefore; });
  Keep(turnedShot, "direction-turned");
  EXPECT_NE(ControlImage(turnedShot, main_, kDirection), directionBefore) << "the Direction box shows the turn";
  char letters[64] = {};
  LoadStringA(resources_, 5100, letters, sizeof letters);
  ASSERT_GE(std::strlen(letters), 8u);
  // The main dialog clicked where its picture is, to type into it.
  ClickControl(main, main_, 1064);
  bool scanned = false;
  for (int attempt = 0; attempt < 8 && !scanned; ++attempt) {
    x_.Key(std::string("alt+") + static_cast<char>(std::tolower(static_cast<unsigned char>(letters[7]))));
    scanned = WaitForNotice(1500);
  }
  ASSERT_TRUE(scanned) << "the Scan letter";
  EXPECT_EQ(NextNotice(), MSG_XFERREADY);
  const std::vector<e2e::Page> turned = TransferAll("turned");
  ASSERT_EQ(turned.size(), 1u);
  EXPECT_EQ(ModeValue("Direction"), "1") << "turned a quarter clockwise";
  Finish(main);
}

TEST_F(PreviewE2e, ADetectedSizeTakesTheFrameTheScannerFound) {
  const XWindow main = Start(200, 200, "90");
  ASSERT_NE(main, 0u);
  const QImage sizeBefore = ControlImage(x_.Shot(main), main_, kDocumentSize);
  const XWindow preview = OpenPreview(main);
  ASSERT_NE(preview, 0u);
  Keep(x_.ShotWhen(preview, ShowsTheTestPage), "detected");
  ClickControl(preview, preview_, kClosePreview);
  EXPECT_TRUE(x_.WaitUnmapped(preview));
  // The document size box shows the detection entry again.
  const QImage after =
      x_.ShotWhen(main, [&](const QImage& s) { return ControlImage(s, main_, kDocumentSize) == sizeBefore; });
  Keep(after, "detected-main");
  EXPECT_EQ(ControlImage(after, main_, kDocumentSize), sizeBefore);
  const std::vector<e2e::Page> pages = Scan(main, "detected");
  ASSERT_EQ(pages.size(), 1u);
  // The frame in whole pixels at 100 dpi became the area in inches, the
  // detection entry is current again.
  EXPECT_EQ(ModeValue("DocumentSize"), "90");
  const double width = AreaInches("WidthIMG"), length = AreaInches("LengthIMG");
  // The A4 test page found in whole pixels at 100 dpi: 826 x 1169, that is
  // 8.26 x 11.69 inches at the page's corner.
  EXPECT_NEAR(width, 8.26, 0.001);
  EXPECT_NEAR(length, 11.69, 0.001);
  EXPECT_NEAR(AreaInches("XoffsetIMG"), 0.0, 0.001);
  EXPECT_NEAR(AreaInches("YoffsetIMG"), 0.0, 0.001);
  EXPECT_EQ(pages[0].width, 826);
  EXPECT_EQ(pages[0].length, 1169);
  Finish(main);
}

}  // namespace
