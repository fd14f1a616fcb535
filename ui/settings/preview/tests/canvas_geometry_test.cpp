// The canvas's arithmetic without a window: the mappings between page,
// working image and view, the reading limit, the stamp placement and its
// inverse, the storing of a box, the scroll limits and the pixel map of a
// turn.
#include "preview_fixture.h"

#include "preview/canvas_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using ptest::MakeDib;
using ptest::Pixel;

constexpr float kZooms[] = {0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 2.25f};

TEST(CanvasGeometry, AFrameOfInchesLiesWhereTheViewShowsIt) {
  const CanvasGeometry g{500, 700, 1.0f, 0};
  EXPECT_EQ(g.PageToView(1, 2, 3, 4), (TRect{50, 100, 200, 300}));
  EXPECT_EQ(g.InchToView(-0.5f), 0) << "a negative position counts as 0";
  const CanvasGeometry half{500, 700, 0.5f, 0};
  EXPECT_EQ(half.PageToView(1, 2, 3, 4), (TRect{25, 50, 100, 150}));
  // 0.37 inch: 18 working pixels (18.5 truncated), then 20 view pixels.
  const CanvasGeometry odd{500, 700, 1.125f, 0};
  EXPECT_EQ(odd.InchToView(0.37f), 20);
}

TEST(CanvasGeometry, RotatingARectangleTurnsItIntoTheView) {
  struct Case {
    int step;
    TRect in, out;
  };
  // Working image 500 x 700 at zoom 1.
  for (const Case& c : {Case{0, {0, 0, 10, 10}, {0, 0, 10, 10}}, Case{1, {0, 0, 10, 10}, {689, 0, 699, 10}},
                        Case{2, {0, 0, 10, 10}, {489, 689, 499, 699}}, Case{3, {0, 0, 10, 10}, {0, 489, 10, 499}},
                        Case{1, {20, 30, 60, 90}, {609, 20, 669, 60}}}) {
    SCOPED_TRACE(c.step);
    const CanvasGeometry g{500, 700, 1.0f, c.step};
    EXPECT_EQ(g.RotateRect2(c.in), c.out);
    // And back, with the displayed view's size.
    const int vw = c.step % 2 ? 700 : 500, vh = c.step % 2 ? 500 : 700;
    EXPECT_EQ(g.ReRotateRect(c.out, vw, vh), c.in);
  }
}

TEST(CanvasGeometry, ViewToPageGivesBackTheInchesForEveryStepAndZoom) {
  for (float zoom : kZooms)
    for (int step = 0; step < 4; ++step) {
      SCOPED_TRACE(testing::Message() << "zoom " << zoom << " step " << step);
      const CanvasGeometry g{413, 584, zoom, step};
      const float pixel = 1.0f / (zoom * 50);
      // Points of the unturned view: turned into the view and read back as
      // inches, they lie within one view pixel of where they were.
      for (auto [x, y] : {std::pair{0, 0}, std::pair{50, 100}, std::pair{163, 401}, std::pair{205, 291}}) {
        const int vx = static_cast<int>(x * zoom), vy = static_cast<int>(y * zoom);
        const TRect at = g.RotateRect2({vx, vy, vx, vy});
        float px, py;
        g.ViewToPage(at.left, at.top, &px, &py);
        EXPECT_NEAR(px, vx * pixel, pixel) << "x " << vx;
        EXPECT_NEAR(py, vy * pixel, pixel) << "y " << vy;
      }
      // A whole box stored back gives its inches within a view pixel.
      const TRect box = g.RotateRect2(g.PageToView(1, 2, 3, 4));
      const PageRect p = StoreBox(g, box);
      EXPECT_NEAR(p.x, 1, 2 * pixel);
      EXPECT_NEAR(p.y, 2, 2 * pixel);
      EXPECT_NEAR(p.width, 3, 2 * pixel);
      EXPECT_NEAR(p.length, 4, 2 * pixel);
    }
}

TEST(CanvasGeometry, StoringTheFrameAtZoomOneStepZeroIsExact) {
  const CanvasGeometry g{500, 700, 1.0f, 0};
  const PageRect p = StoreBox(g, {200, 300, 50, 100});  // corners either way round
  EXPECT_FLOAT_EQ(p.x, 1);
  EXPECT_FLOAT_EQ(p.y, 2);
  EXPECT_FLOAT_EQ(p.width, 3);
  EXPECT_FLOAT_EQ(p.length, 4);
}

TEST(CanvasGeometry, TheReadingLimitFollowsTheStep) {
  // 100 x 150 mm at zoom 1 are 196 x 295 view pixels; the view is 413 x 584
  // unturned.
  struct Case {
    int step;
    TRect limit;
  };
  for (const Case& c : {Case{0, {0, 0, 196, 295}}, Case{1, {289, 0, 584, 196}}, Case{2, {217, 289, 413, 584}},
                        Case{3, {0, 217, 295, 413}}}) {
    SCOPED_TRACE(c.step);
    const CanvasGeometry g{413, 584, 1.0f, c.step};
    const int vw = c.step % 2 ? 584 : 413, vh = c.step % 2 ? 413 : 584;
    EXPECT_EQ(g.ReadingLimit(100, 150, vw, vh), c.limit);
  }
  // A limit larger than the view starts at 0 (216 x 356 mm: 425 x 700).
  for (int step = 0; step < 4; ++step) {
    const CanvasGeometry g{413, 584, 1.0f, step};
    const int vw = step % 2 ? 584 : 413, vh = step % 2 ? 413 : 584;
    const TRect l = g.ReadingLimit(216, 356, vw, vh);
    EXPECT_EQ(l.left, 0) << step;
    EXPECT_EQ(l.top, 0) << step;
  }
  const CanvasGeometry twice{413, 584, 2.0f, 0};
  EXPECT_EQ(twice.ReadingLimit(216, 356, 826, 1168), (TRect{0, 0, 850, 1401}));
}

TEST(CanvasGeometry, StampsArePlacedRelativeToTheFrameAndStoredBackByTheInverse) {
  const TRect frame{50, 60, 250, 360}, limit{0, 0, 400, 500};
  const TRect box{10, 20, 40, 30};
  struct Case {
    int step;
    TRect placed;
  };
  for (const Case& c : {Case{0, {10, 20, 40, 30}}, Case{1, {0, -70, 30, -60}}, Case{2, {-90, -60, -60, -50}},
                        Case{3, {-80, 30, -50, 40}}}) {
    SCOPED_TRACE(c.step);
    EXPECT_EQ(PlaceStamp(box, c.step, frame, limit), c.placed);
  }
  // The inverse gives back the imprint position, for every step and zoom.
  for (float zoom : kZooms)
    for (int step = 0; step < 4; ++step) {
      SCOPED_TRACE(testing::Message() << "zoom " << zoom << " step " << step);
      const float x = 1.3f, y = 0.7f;
      const TRect placed = PlaceStamp(StampBox(x, y, zoom, 61, 14), step, frame, limit);
      EXPECT_EQ(placed.Width(), 61) << "the text never turns";
      EXPECT_EQ(placed.Height(), 14);
      float bx, by;
      StampPosition(placed.left, placed.top, step, frame, limit, zoom, &bx, &by);
      const float pixel = 1.0f / (zoom * 50);
      EXPECT_NEAR(bx, x, pixel);
      EXPECT_NEAR(by, y, pixel);
    }
}

TEST(CanvasGeometry, StampFontHeight) {
  EXPECT_EQ(StampFontHeight(12, 1.0f), 9);    // 9.72
  EXPECT_EQ(StampFontHeight(12, 2.25f), 21);  // 21.875
  EXPECT_EQ(StampFontHeight(72, 0.5f), 29);   // 29.17
  EXPECT_EQ(StampFontHeight(1, 0.5f), 1) << "at least 1";
  EXPECT_EQ(StampFontHeight(0, 1.0f), 1);
}

TEST(CanvasGeometry, ScrollLimitsRangesAndTheOverhang) {
  struct Case {
    int view, client;
    ScrollAxis want;
  };
  for (const Case& c : {Case{413, 200, {27, 51, 25, true}}, Case{413, 413, {1, 51, 51, true}},
                        Case{250, 400, {-17, 31, 50, false}}, Case{7, 8, {1, 0, 1, false}}}) {
    const ScrollAxis a = ScrollOf(c.view, c.client);
    EXPECT_EQ(a.limit, c.want.limit) << c.view << " in " << c.client;
    EXPECT_EQ(a.range, c.want.range);
    EXPECT_EQ(a.page, c.want.page);
    EXPECT_EQ(a.shown, c.want.shown);
  }
  EXPECT_EQ(ScrollBack(413, 200, 20), 20) << "no overhang";
  EXPECT_EQ(ScrollBack(413, 200, 27), 27) << "an overhang below 8 px stays";
  EXPECT_EQ(ScrollBack(413, 200, 28), 27) << "12 px: one unit back";
  EXPECT_EQ(ScrollBack(413, 200, 30), 27) << "28 px: three units back";
  EXPECT_EQ(ScrollBack(250, 400, 5), 0) << "never before 0";
}

// Pixel value of (x, y): distinct everywhere.
std::uint32_t Distinct(int x, int y) { return static_cast<std::uint32_t>(0x010000 * (x + 1) + 0x000100 * (y + 1) + 7); }

TEST(CanvasGeometry, RotateMapsEveryPixelOnOddSizes) {
  TDIBfuncs f;
  const int w = 5, h = 3;
  void* source = MakeDib(w, h, 24, Distinct);
  // n = 1: (x, y) goes to (h - 1 - y, x); the corners of a quarter turn
  // clockwise.
  void* one = RotateDib24(f, source, 1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(ptest::Width(one), h);
  EXPECT_EQ(ptest::Height(one), w);
  EXPECT_EQ(Pixel(one, 2, 0), Distinct(0, 0)) << "top-left to top-right";
  EXPECT_EQ(Pixel(one, 0, 0), Distinct(0, 2)) << "bottom-left to top-left";
  EXPECT_EQ(Pixel(one, 2, 4), Distinct(4, 0)) << "top-right to bottom-right";
  void* two = RotateDib24(f, source, 2);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(ptest::Width(two), w);
  EXPECT_EQ(Pixel(two, 4, 2), Distinct(0, 0));
  EXPECT_EQ(Pixel(two, 1, 0), Distinct(3, 2));
  void* three = RotateDib24(f, source, 3);
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(ptest::Width(three), h);
  EXPECT_EQ(Pixel(three, 0, 4), Distinct(0, 0)) << "top-left to bottom-left";
  EXPECT_EQ(Pixel(three, 2, 4), Distinct(0, 2));
  // Every pixel: one turn and three give the source back; two and two too.
  void* back = RotateDib24(f, one, 3);
  void* twice = RotateDib24(f, two, 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      ASSERT_EQ(Pixel(back, x, y), Distinct(x, y)) << x << "," << y;
      ASSERT_EQ(Pixel(twice, x, y), Distinct(x, y)) << x << "," << y;
      ASSERT_EQ(Pixel(one, h - 1 - y, x), Distinct(x, y));
      ASSERT_EQ(Pixel(three, y, w - 1 - x), Distinct(x, y));
    }
  EXPECT_EQ(RotateDib24(f, source, 0), nullptr);
  EXPECT_EQ(RotateDib24(f, source, 4), nullptr);
  void* grey = MakeDib(3, 3, 8, [](int x, int) { return static_cast<std::uint32_t>(x); });
  EXPECT_EQ(RotateDib24(f, grey, 1), nullptr) << "24 bits only";
  for (void* d : {source, one, two, three, back, twice, grey}) TDIBfuncs::FreeDib(d);
}

TEST(CanvasGeometry, OrientationFlagsAndSteps) {
  EXPECT_EQ(StepOfOrientation(1), 0);
  EXPECT_EQ(StepOfOrientation(2), 1);
  EXPECT_EQ(StepOfOrientation(4), 2);
  EXPECT_EQ(StepOfOrientation(8), 3);
  EXPECT_EQ(StepOfOrientation(3), -1);
  EXPECT_EQ(StepOfOrientation(0), -1);
  for (int s = 0; s < 4; ++s) EXPECT_EQ(StepOfOrientation(OrientationOfStep(s)), s);
}

}  // namespace
