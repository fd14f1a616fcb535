// A real preview in a real window: the data source loaded by path through
// the test source manager over the real controller, SCSI module and image
// library against the emulated scanner; its exported twScanPreview called as
// the bridge calls it; the block it hands over shown by the canvas in a
// window under a private X server (tools/xvfb-exec), captured with xwd
// (read through xwdtopnm) and kept as PNG under KESTO_TEST_OUTPUT.
#include "canvas_fixture.h"
#include "scan_fixture.h"
#include "x_tools.h"

#include <bridge/ui_api.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>

namespace {

namespace fs = std::filesystem;

// No session bus for this process: Qt connects its accessibility to one when
// the first window is shown, and the bus library keeps a buffer of that
// connection to the end (which the leak check reports). Set before main, so
// before the application is made.
[[maybe_unused]] const bool kNoSessionBus = [] { return setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1) == 0; }();

TW_UINT16 Callback(pTW_IDENTITY, pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF) { return TWRC_SUCCESS; }

// The root window through xwd and xwdtopnm, as an image.
QImage Screenshot() {
  const std::string ppm = xtools::Pipeline("xwd -root -silent | xwdtopnm 2>/dev/null");
  QImage image;
  image.loadFromData(reinterpret_cast<const uchar*>(ppm.data()), static_cast<int>(ppm.size()), "PPM");
  return image.convertToFormat(QImage::Format_RGB32);
}

// View pixels (50 an inch) of a page position in millimetres.
int Px(double mm) { return static_cast<int>(mm * 50 / 25.4); }

class RealPreview : public dstest::ScanFixture, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under tools/xvfb-exec";
    SetUpRoot();
  }
  void TearDown() override {
    if (image_) {
      GlobalUnlock(image_);
      GlobalFree(image_);
    }
    if (app_) {
      EXPECT_EQ(app_->Close(), TWRC_SUCCESS);
    }
    TearDownBus();
    w32test::ResetSettings();
  }
  HGLOBAL image_ = 0;
};

TEST_P(RealPreview, TheCanvasShowsTheEmulatedTestPage) {
  const int composition = GetParam();
  ASSERT_NO_FATAL_FAILURE(MakeBus("paper = no\n"));
  ASSERT_NO_FATAL_FAILURE(OpenWith(&Callback, 0, composition, 100, "Kesto Canvas Test"));
  HMODULE ds = GetModuleHandleA("ktwsrc32.ds");
  ASSERT_NE(ds, nullptr);
  auto preview = reinterpret_cast<LPFN_twScanPreview>(GetProcAddress(ds, "twScanPreview"));
  ASSERT_NE(preview, nullptr);
  ScanFrame frame{};
  ASSERT_EQ(preview(&image_, &frame), 0);
  ASSERT_NE(image_, 0u);
  const void* block = GlobalLock(image_);
  DibShape shape;
  ASSERT_TRUE(TDIBfuncs::CheckDib(block, &shape)) << "the bridge client's check";
  // The scanner's whole width (216 mm) at the preview's 100 dpi, the A4
  // glass's length.
  EXPECT_EQ(shape.width, 850);
  EXPECT_NEAR(shape.height, 1169, 2) << shape.height;

  ctest::Rig rig;
  rig.context->preview.composition = composition;
  rig.dialog->resize(shape.width / 2 + 40, std::min(980, shape.height / 2 + 60));
  rig.dialog->setWindowTitle("Kesto canvas test");
  rig.dialog->move(0, 0);
  rig.dialog->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.dialog.get()));
  TPrevCoWin& canvas = rig.Make(block);
  canvas.DirectResize(1.0f);
  // Half size (the scaled copy keeps the aspect ratio, so a side may lose
  // one pixel more).
  ASSERT_NEAR(canvas.workingWidth(), shape.width / 2, 1);
  ASSERT_NEAR(canvas.workingHeight(), shape.height / 2, 1);
  ASSERT_EQ(canvas.viewPicture().width(), canvas.workingWidth()) << "zoom 1 shows the working image";
  const QPoint at = canvas.mapToGlobal(QPoint(0, 0));
  const TRect client = canvas.clientRect();
  const QRect shown(at, QSize(std::min(client.Width(), canvas.viewPicture().width()),
                              std::min(client.Height(), canvas.viewPicture().height())));
  // Painting follows the map: the capture once it shows the picture.
  QImage shot;
  const QImage picture = canvas.viewPicture().copy(QRect(QPoint(0, 0), shown.size()));
  for (int round = 0; round < 200; ++round) {
    QApplication::processEvents();
    shot = Screenshot();
    QImage part = shot.copy(shown);
    part.setPixel(0, 0, picture.pixel(0, 0));  // the frame's point
    if (part == picture) break;
  }
  const fs::path output = fs::path(KESTO_TEST_OUTPUT) / "preview-canvas";
  fs::create_directories(output);
  shot.save(QString::fromStdString((output / (composition == 0 ? "real-preview-bw.png" : "real-preview-grey.png"))
                                       .string()));
  const QImage view = shot.copy(shown);
  ASSERT_EQ(view.size(), shown.size());
  for (int y = 1; y < view.height(); ++y)
    for (int x = 1; x < view.width(); ++x)
      ASSERT_EQ(view.pixel(x, y), picture.pixel(x, y)) << "the screen shows the canvas's picture at " << x << "," << y;

  // The test page, measured against its paper (the left margin) and its
  // ink: the rule below the title (21 to 22 mm from the top) across the text
  // width (15 mm from either edge), paper above and below it and in the
  // margin. The paper shows white and the ink dark, as on the page: the
  // preview is no negative.
  const int paper = qGray(view.pixel(Px(5), Px(24)));
  EXPECT_GT(paper, 215) << "white paper";
  EXPECT_LT(qGray(view.pixel((Px(15) + Px(195)) / 2, Px(21.5))), 40) << "a dark rule";
  auto ink = [&](QRgb c) { return std::abs(qGray(c) - paper) > 128; };
  auto blank = [&](QRgb c) { return std::abs(qGray(c) - paper) < 40; };
  const int left = Px(15) + 3, right = Px(210 - 15) - 3;
  auto share = [&](int y, const std::function<bool(QRgb)>& test) {
    int n = 0;
    for (int x = left; x <= right; ++x) n += test(view.pixel(x, y));
    return static_cast<double>(n) / (right - left + 1);
  };
  EXPECT_GT(share(Px(21.5), ink), 0.95) << "the rule";
  EXPECT_GT(share(Px(24.2), blank), 0.95) << "paper below the rule";
  EXPECT_GT(share(Px(20), blank), 0.5) << "between the title's letters";
  for (int y = Px(5); y < Px(120); ++y) ASSERT_TRUE(blank(view.pixel(Px(7), y))) << "the margin, row " << y;
  // The grey ramp (97 to 112 mm): 16 steps from black to white across the
  // text width, black the farthest from the paper.
  const int row = Px(104.5);
  std::vector<int> steps;
  for (int k = 0; k < 16; ++k)
    steps.push_back(std::abs(qGray(view.pixel(Px(15 + 180 * (k + 0.5) / 16), row)) - paper));
  EXPECT_GT(steps.front(), 215) << "black";
  EXPECT_LT(steps.back(), 40) << "white, as the paper";
  EXPECT_TRUE(std::is_sorted(steps.rbegin(), steps.rend())) << "step by step toward the paper";
  if (composition == 0) {
    // Black and white: nothing but black and white pixels.
    std::set<QRgb> colours;
    for (int y = 1; y < view.height(); ++y)
      for (int x = 1; x < view.width(); ++x) colours.insert(view.pixel(x, y) & 0xFFFFFFu);
    EXPECT_EQ(colours, (std::set<QRgb>{0x000000u, 0xFFFFFFu}));
  } else {
    EXPECT_EQ(std::set<int>(steps.begin(), steps.end()).size(), 16u) << "sixteen levels of grey";
  }
  EXPECT_EQ(rig.engine.pumpHold, 0);
  rig.canvas.reset();
}

INSTANTIATE_TEST_SUITE_P(Compositions, RealPreview, ::testing::Values(0, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 0 ? "BlackAndWhite" : "Grey");
                         });

}  // namespace
