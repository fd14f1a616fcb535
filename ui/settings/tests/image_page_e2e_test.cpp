// The image page as a person uses it: the real program's main dialog in the
// Detail layout on the test's X server, the page's controls found where the
// template puts them inside the page (the page's place is where its picture,
// bitmap 142, shows), typed into and chosen with the keyboard, and Scan
// pressed. The pages the application receives are read by libtiff and
// tiffinfo.

#include "detail_page_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using e2e::XWindow;

constexpr int kPicture = 1299;
constexpr int kXresolution = 1313, kYresolution = 1314, kBrightness = 1315;
// Every control of the page's template that shows something.
constexpr int kPageControls[] = {1301, 1302, 1303, 1309, 1310, 1311, 1312, 1313, 1314, 1315, 1316, 1317,
                                 1318, 1319, 1320, 1321, 1322, 1294, 1295, 1296, 1297, 1298, 1333, 1299};

double MeanSample(const std::string& file) {
  const std::string samples = e2e::TiffSamples(file);
  if (samples.empty()) return -1;
  double sum = 0;
  for (unsigned char c : samples) sum += c;
  return sum / static_cast<double>(samples.size());
}

bool Reddish(QRgb p) { return qRed(p) > 200 && qGreen(p) < 80 && qBlue(p) < 80; }

class ImagePageE2e : public e2e::DetailPageTest {
 protected:
  // The dialog in the Detail layout on the image page, the source opened
  // flatbed, binary, 100 dpi, over an area of 800 × 1000 pixels.
  XWindow ShowPage() {
    const XWindow window = ShowDetail(100);
    if (!window) return 0;
    // The page's place: where bitmap 142 shows, less its control's place.
    FindPage(2140, kPicture, 142);
    return window;
  }
};

// The page shows every control of its template and its picture.
TEST_F(ImagePageE2e, ThePageShowsItsControlsAndPicture) {
  const XWindow window = ShowPage();
  ASSERT_NE(window, 0u);
  Keep(shown_, "image-page");
  for (int id : kPageControls) {
    SCOPED_TRACE(id);
    const QImage control = PageControlImage(shown_, id);
    ASSERT_FALSE(control.isNull());
    bool drawn = false;
    for (int y = 0; y < control.height() && !drawn; ++y)
      for (int x = 0; x < control.width() && !drawn; ++x) drawn = control.pixel(x, y) != control.pixel(0, 0);
    EXPECT_TRUE(drawn) << "something drawn in the control's place";
  }
  Finish(window);
}

// 150 dpi typed with the link on and the grey composition chosen: the page
// is grey at 150 dpi both ways over the area's 8 inches; brightness +50 then
// gives a brighter page.
TEST_F(ImagePageE2e, TypedResolutionAndGreyReachThePageAndBrightnessBrightensIt) {
  const XWindow window = ShowPage();
  ASSERT_NE(window, 0u);
  ASSERT_EQ(ModeSection("LinkIMG")["Current"], "1") << "the link is on";
  TypeInto(kXresolution, "150");
  // The composition by its letter, then two entries down: grey.
  x_.Key("alt+g");
  x_.Key("Down");
  x_.Key("Down");
  Keep(x_.Shot(window), "grey-150");
  const std::vector<e2e::Page> grey = Scan(window, "grey");
  ASSERT_EQ(grey.size(), 1u);
  EXPECT_EQ(grey[0].tiffinfo.count("Bits/Sample") ? grey[0].tiffinfo.at("Bits/Sample") : "", "8");
  EXPECT_EQ(grey[0].info.BitsPerPixel, 8);
  EXPECT_EQ(grey[0].info.XResolution.Whole, 150);
  EXPECT_EQ(grey[0].info.YResolution.Whole, 150);
  // The image area as the mode file holds it (the composition change placed
  // it on the document size again), at 150 dpi.
  const testini::Keys width = ModeSection("WidthIMG");
  const double w = std::atof(width.at("Current").c_str());
  const int unit = std::atoi(width.at("CurrentUnits").c_str());
  EXPECT_NEAR(grey[0].width, unit == 0 ? w * 150 : unit == 1 ? w * 150 / 25.4 : w, 8) << "the area's width";
  EXPECT_EQ(ModeSection("XresolutionIMG")["Current"], "150");
  EXPECT_EQ(ModeSection("YresolutionIMG")["Current"], "150");

  TypeInto(kBrightness, "50");
  x_.Key("Tab");
  const std::vector<e2e::Page> brighter = Scan(window, "brighter");
  ASSERT_EQ(brighter.size(), 1u);
  EXPECT_EQ(ModeSection("BrightnessIMG")["Current"], "50");
  EXPECT_GT(MeanSample(brighter[0].file), MeanSample(grey[0].file)) << "brightness +50 brighter than 0";
  Finish(window);
}

// A resolution beyond the maximum shows in red; Tab shows one range message;
// the next scan uses the value the limit left.
TEST_F(ImagePageE2e, AResolutionBeyondTheMaximumIsRedAndTheLimitIsScanned) {
  const XWindow window = ShowPage();
  ASSERT_NE(window, 0u);
  const std::vector<XWindow> before = Viewable();
  TypeInto(kYresolution, "9999");
  int red = 0;
  const QImage typed = x_.ShotWhen(window, [&](const QImage& s) {
    const QImage edit = PageControlImage(s, kYresolution);
    red = 0;
    for (int y = 0; y < edit.height(); ++y)
      for (int x = 0; x < edit.width(); ++x) red += Reddish(edit.pixel(x, y));
    return red > 10;
  });
  Keep(typed, "red-entry");
  EXPECT_GT(red, 10) << "the wrong entry's text is red";
  x_.Key("Tab");
  // One box over the dialog: the range message, answered with Return.
  const XWindow box = WaitNewWindow(before);
  ASSERT_NE(box, 0u) << "the range message";
  Keep(x_.Shot(box), "range-message");
  x_.Key("Return");
  EXPECT_TRUE(x_.WaitUnmapped(box));
  const std::vector<e2e::Page> pages = Scan(window, "limited");
  ASSERT_EQ(pages.size(), 1u);
  const int limited = std::atoi(ModeSection("YresolutionIMG")["Current"].c_str());
  EXPECT_GT(limited, 100);
  EXPECT_LT(limited, 9999);
  EXPECT_EQ(static_cast<int>(pages[0].info.YResolution.Whole), limited) << "the limit is scanned";
  Finish(window);
}

}  // namespace
