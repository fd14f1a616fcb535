// Conversions between the area units and the extents of offsets and sizes.
#include "core_fixture.h"

#include <cmath>

namespace {

using coretest::CoreTest;

class AreaUnits : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    AreaLimits& l = context_->limits;
    l.resolutionX = 200;
    l.resolutionY = 300;
    l.stepX = 1;
    l.stepY = 0;  // counts as 1
    // 216 mm by 356 mm; at most 5,100 pixels a line and 1,000 lines.
    l.active = AreaExtents{0, 216, 356, 0, 5100, 1000};
  }
};

TEST_F(AreaUnits, ExtentsFollowTheUnitsAndSteps) {
  TDialog2& d = Dialog(root_ + "/none.ini");
  struct Case {
    int stepX;
    bool minimum;
    int unit, axis;
    double value;
  } cases[] = {
      {1, true, kPixels, kWidth, 79},         // 10 mm at 200 dpi
      {8, true, kPixels, kWidth, 72},         // brought down to the step
      {1, true, kPixels, kLength, 119},       // 10 mm at 300 dpi
      {1, true, kInch, kWidth, 0.40},         //
      {1, true, kMillimetre, kWidth, 10},     //
      {1, true, kPixels, kXoffset, 0},        //
      {1, true, kInch, kYoffset, 0},          //
      {1, false, kPixels, kWidth, 1700},      // floor(216 / 25.4 * 200), below 5,100
      {8, false, kPixels, kWidth, 1696},      //
      {1, false, kPixels, kXoffset, 1621},    // 1700 less the smallest size
      {1, false, kPixels, kLength, 1000},     // the line count is smaller
      {1, false, kInch, kWidth, 8.50},        //
      {1, false, kInch, kXoffset, 8.10},      //
      {1, false, kInch, kLength, 3.33},       // 1000 lines at 300 dpi
      {1, false, kMillimetre, kXoffset, 206}, //
      {1, false, kMillimetre, kWidth, 216},   // 5100 / 200 * 25.4 is larger
      {1, false, kMillimetre, kLength, 1000 / 300.0 * 25.4},
      {1, false, 7, kWidth, 216},             // another unit code acts as millimetres
  };
  for (const Case& c : cases) {
    context_->limits.stepX = c.stepX;
    const double v = c.minimum ? d.GetMinExtent(c.unit, c.axis) : d.GetMaxExtent(c.unit, c.axis);
    EXPECT_NEAR(v, c.value, 1e-9) << (c.minimum ? "min" : "max") << " unit " << c.unit << " axis " << c.axis
                                  << " step " << c.stepX;
  }
}

TEST_F(AreaUnits, ConversionsClampByMode) {
  TDialog2& d = Dialog(root_ + "/none.ini");
  struct Case {
    double value;
    int target, source, axis, clamp;
    double result;
  } cases[] = {
      {1, kPixels, kInch, kWidth, kNoClamp, 200},
      // Millimetres are multiplied by the constant 1/25.4, whose rounding
      // puts 25.4 mm a hair below one inch.
      {25.4, kPixels, kMillimetre, kXoffset, kNoClamp, 199},
      {25.5, kPixels, kMillimetre, kXoffset, kNoClamp, 200},
      {1001, kPixels, kPixels, kLength, kNoClamp, 1001},  // step 0 counts as 1
      {300, kInch, kPixels, kLength, kNoClamp, 1},        // Y at 300 dpi
      {100, kMillimetre, kPixels, kWidth, kNoClamp, 12.7},
      {2, kMillimetre, kInch, kWidth, kNoClamp, 50.8},
      {50.8, kInch, kMillimetre, kWidth, kNoClamp, 2},
      {8.5, kInch, kInch, kWidth, kNoClamp, 8.5},
      {12.6, 5, 9, kWidth, kNoClamp, 12.6},  // unknown codes act as millimetres
      // Not above 0: 0, whatever the mode.
      {0, kPixels, kInch, kWidth, kClampBoth, 0},
      {-5, kMillimetre, kMillimetre, kWidth, kRaiseToMinimum, 0},
      {std::nan(""), kMillimetre, kMillimetre, kWidth, kClampBoth, 0},
      // The lower end: raised in modes 0 and 2 only.
      {0.1, kMillimetre, kInch, kWidth, kRaiseToMinimum, 10},
      {0.1, kMillimetre, kInch, kWidth, kNoClamp, 2.54},
      {0.1, kMillimetre, kInch, kWidth, kClampBoth, 10},
      {10, kPixels, kPixels, kWidth, kRaiseToMinimum, 79},
      // The upper end: lowered in mode 2 only.
      {20, kMillimetre, kInch, kWidth, kClampBoth, 216},
      {20, kMillimetre, kInch, kWidth, kRaiseToMinimum, 508},
      {20, kMillimetre, kInch, kWidth, kNoClamp, 508},
      {5000, kPixels, kPixels, kLength, kClampBoth, 1000},
      {1e308, kMillimetre, kInch, kWidth, kNoClamp, 0},  // overflows: no number
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(d.ConvertUnit(c.value, c.target, c.source, c.axis, c.clamp), c.result, 1e-9)
        << c.value << " from " << c.source << " to " << c.target << " axis " << c.axis << " mode " << c.clamp;
  }
  context_->limits.stepX = 8;
  EXPECT_EQ(d.ConvertUnit(1001, kPixels, kPixels, kWidth, kNoClamp), 1000);
  context_->limits.resolutionX = 0;  // counts as 1
  EXPECT_EQ(d.ConvertUnit(2, kPixels, kInch, kWidth, kNoClamp), 0) << "floor(2 / 8) * 8";
  EXPECT_NEAR(d.ConvertUnit(25.4, kMillimetre, kPixels, kXoffset, kNoClamp), 645.16, 1e-9);
}

}  // namespace
