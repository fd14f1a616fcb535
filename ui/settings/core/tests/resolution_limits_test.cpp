// The limits of the resolution pair, the step grid, the enable tables and
// the endorser imprint positions.
#include "core_fixture.h"

#include "win32/messages.h"

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using coretest::CoreTest;

// Checks how a scan resolution is brought within what the device, the area and the frame memory
// allow, and how labels and endorser positions follow their settings. SetUp writes a known model
// and limits straight into the shared context; a test changes a few fields through the small
// helpers, calls the dialog and reads the same fields back. The calls write into that model and
// those limits, so loops have to set their inputs again before each case.
class ResolutionLimits : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    SettingsModel& m = context_->model;
    SetList(m.Adf, "0");
    SetList(m.DoubleSide, "0");
    SetList(m.ImageCompositionIMG, "2");
    SetList(m.DocumentSize, "0");
    for (ResolutionSetting* r : {&m.XresolutionIMG, &m.YresolutionIMG}) {
      r->enable = 1;
      r->current = 300;
      for (ResolutionLimit& t : r->active) t = {50, 600, 1};
    }
    // A letter area. At 600 dpi it is 8.5 × 600 = 5,100 pixels wide, exactly the width limit set
    // below, and 6,600 lines long, under 8,400, so with these defaults the top resolution still
    // fits.
    SetArea(m.WidthIMG, "8.5", kInch);
    SetArea(m.LengthIMG, "11", kInch);
    AreaLimits& l = context_->limits;
    l.resolutionX = l.resolutionY = l.writtenX = l.writtenY = 300;
    l.stepX = l.stepY = 1;
    l.linkStep = 1;
    // 216 mm by 356 mm, 5,100 pixels a line, 8,400 lines.
    l.active = AreaExtents{0, 216, 356, 0, 5100, 8400};
    d_ = &Dialog(root_ + "/none.ini");
  }
  void SetList(ListSetting& list, const char* value) {
    // The setting gets a bare pointer to its one item, and storage_ owns it. Growing the vector
    // moves the owners but not the arrays, so lists set earlier stay valid until the fixture goes
    // away.
    storage_.push_back(std::make_unique<ListItem[]>(1));
    ListItem* items = storage_.back().get();
    std::strcpy(items[0].value, value);
    list = ListSetting{1, 1, 0, items, 0};
  }
  static void SetArea(AreaSetting& a, const char* text, int unit) {
    a.enable = 1;
    std::strcpy(a.working, text);
    std::strcpy(a.value, text);
    a.unit = unit;
  }
  int& X() { return context_->model.XresolutionIMG.current; }
  int& Y() { return context_->model.YresolutionIMG.current; }
  void Link(bool on) { context_->model.LinkIMG.current = on ? 1 : 0; }
  void Triple(int axis, ResolutionLimit t) {
    ResolutionSetting& r = axis ? context_->model.YresolutionIMG : context_->model.XresolutionIMG;
    for (ResolutionLimit& a : r.active) a = t;
  }

  std::vector<std::unique_ptr<ListItem[]>> storage_;
  TDialog2* d_ = nullptr;
};

// The value is brought into the range, then becomes minimum + floor((value − minimum) / step) ×
// step: 237 gives 100 + 2 × 50 = 200. A step of zero or less leaves it as it is. The INT_MIN row
// needs a distance of 2,147,483,648, one more than int holds; its remainder by 7 is 2, hence −2.
TEST_F(ResolutionLimits, SnapToStepMovesDownOntoTheGrid) {
  struct Case {
    int maximum, minimum, step, value, expected;
  } cases[] = {
      {400, 100, 50, 237, 200}, {400, 100, 0, 237, 237},  {400, 100, -5, 237, 237}, {400, 100, 50, 20, 100},
      {400, 100, 50, 999, 400}, {420, 100, 50, 420, 400}, {400, 100, 50, 100, 100}, {INT_MAX, INT_MIN, 7, 0, -2},  // no overflow on the way
      {600, 50, 3, INT_MAX, 599},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TDialog2::SnapToStep(c.maximum, c.minimum, c.step, c.value), c.expected)
        << c.maximum << " " << c.minimum << " " << c.step << " " << c.value;
}

// The answer tells whether the value was inside the range, not whether it moved: 237 becomes 200
// and gives true, while 20 is raised to 100 and gives false.
TEST_F(ResolutionLimits, RangeValuesSnapWithTheLinkStepWhileLinked) {
  Triple(0, {100, 600, 50});
  ResolutionSetting& x = context_->model.XresolutionIMG;
  x.current = 237;
  EXPECT_TRUE(SnapRangeValue(*d_, &x));
  EXPECT_EQ(x.current, 200);
  x.current = 20;
  EXPECT_FALSE(SnapRangeValue(*d_, &x));
  EXPECT_EQ(x.current, 100);
  // Linked, the common step replaces the axis's own 50 but still counts from the minimum: 100 + 4
  // × 120 = 580.
  Link(true);
  context_->limits.linkStep = 120;
  x.current = 590;
  EXPECT_TRUE(SnapRangeValue(*d_, &x));
  EXPECT_EQ(x.current, 580);
  // The feeder kind picks the triple.
  SetList(context_->model.Adf, "1");
  SetList(context_->model.DoubleSide, "1");
  x.active[kDoubleFeeder] = {150, 300, 10};
  x.current = 400;
  Link(false);
  EXPECT_FALSE(SnapRangeValue(*d_, &x));
  EXPECT_EQ(x.current, 300);
  EXPECT_EQ(GetMinResolution(*d_, 0), 150);
  EXPECT_EQ(GetMinResolution(*d_, 1), 50);
}

// ClampResolution derives the link step from the two axis steps. A step of zero or less counts as
// 1, so −2 and 3 give 3, and without the link the result is 1 whatever the steps are.
TEST_F(ResolutionLimits, TheLinkStepIsTheLeastCommonMultiple) {
  struct Case {
    int stepX, stepY;
    bool linked;
    int linkStep;
  } cases[] = {
      {3, 4, true, 12}, {2, 2, true, 2}, {0, 0, true, 1}, {0, 5, true, 5}, {4, 6, true, 12},
      {3, 4, false, 1}, {-2, 3, true, 3},
  };
  for (const Case& c : cases) {
    Triple(0, {50, 600, c.stepX});
    Triple(1, {50, 600, c.stepY});
    Link(c.linked);
    d_->ClampResolution();
    EXPECT_EQ(context_->limits.linkStep, c.linkStep) << c.stepX << " " << c.stepY;
  }
  EXPECT_EQ(TDialog2::LeastCommonMultiple(7, 1), 7);
  EXPECT_EQ(TDialog2::LeastCommonMultiple(65536, 65537), INT_MAX);  // beyond 32 bits
  // Neighbouring numbers have no common factor, so their multiple is the plain product. 46341 ×
  // 46340 just fits an int, while 46341 × 46342 = 2,147,534,622 does not and is held at INT_MAX
  // instead of wrapping.
  EXPECT_EQ(TDialog2::LeastCommonMultiple(46341, 46340), 2147441940);
  EXPECT_EQ(TDialog2::LeastCommonMultiple(46341, 46342), INT_MAX);
}

// The minimum has the last word, so the contradictory triple 400 to 300 turns 350 into 400. The
// conversion resolutions in the limits must end up equal to the model's.
TEST_F(ResolutionLimits, ClampingLetsTheMinimumWin) {
  Triple(0, {400, 300, 1});  // minimum above maximum
  X() = 350;
  Y() = 700;
  d_->ClampResolution();
  EXPECT_EQ(X(), 400);
  EXPECT_EQ(context_->limits.resolutionX, 400);
  EXPECT_EQ(Y(), 600);
  EXPECT_EQ(context_->limits.resolutionY, 600);
}

// LimitResolution answers false when a limit had to change a value. Following the link is no such
// change: the linked row turns X from 600 into 240, the value of the axis passed in, and still
// answers true. With document size 90 the width measured is the device's 216 mm, or 8.504 inch, so
// 5,100 pixels allow 599 and not 600. Values below the frame resolution are left alone by the
// memory limit, so 1,000 bytes do not affect 299 by 299.
TEST_F(ResolutionLimits, ResolutionsKeepTheAreaInsideTheDevice) {
  AreaLimits& l = context_->limits;
  struct Case {
    const char* what;
    std::uint32_t memory, frameResolution;
    int maxWidthPixels, documentSize;
    bool linked, force;
    int axis, x, y;
    bool answer;
    int wantX, wantY;
  } cases[] = {
      {"nothing to limit", 0, 0, 5100, 0, false, false, 0, 600, 500, true, 600, 500},
      {"the longest line", 0, 0, 2550, 0, false, false, 0, 600, 500, false, 300, 500},
      {"whole device width", 0, 0, 5100, 90, false, false, 0, 600, 500, false, 599, 500},
      // 6,989,125 pixels: 250 dpi across at 299 lines an inch, raised to 299.
      {"frame memory", 6989125, 300, 5100, 0, false, false, 0, 400, 299, false, 299, 299},
      {"both below the frame", 1000, 300, 5100, 0, false, false, 0, 299, 299, true, 299, 299},
      {"no frame memory", 0, 300, 5100, 0, false, false, 0, 600, 600, true, 600, 600},
      // Forced: one resolution for both, sqrt(c / 93.5 square inches).
      {"forced", 3740000, 100, 5100, 0, false, true, 0, 600, 300, false, 200, 200},
      {"linked", 0, 0, 5100, 0, true, false, 1, 600, 240, true, 240, 240},
      {"below 1", 0, 0, 5100, 0, false, false, 0, 0, -5, false, 50, 50},
  };
  for (const Case& c : cases) {
    l.frameMemory = c.memory;
    l.frameResolution = c.frameResolution;
    l.active.maximumWidthPixels = c.maxWidthPixels;
    SetList(context_->model.DocumentSize, std::to_string(c.documentSize).c_str());
    Link(c.linked);
    X() = c.x;
    Y() = c.y;
    EXPECT_EQ(d_->LimitResolution(c.axis, c.force), c.answer) << c.what;
    EXPECT_EQ(X(), c.wantX) << c.what;
    EXPECT_EQ(Y(), c.wantY) << c.what;
    EXPECT_EQ(l.resolutionX, X()) << c.what;
    EXPECT_EQ(l.resolutionY, Y()) << c.what;
  }
}

// A device with 1,048,560 bytes of frame memory and no frame resolution: a
// letter page in binary takes 2,550 x 3,300 bits at 300 dpi, 3,465 bytes more
// than it holds, so the highest resolution at which it fits is 299
// (2,541 x 3,289 bits); a smaller area keeps its 300.
TEST_F(ResolutionLimits, ALetterPageTooLargeForTheFrameMemoryScansAtTheHighestResolutionThatFits) {
  AreaLimits& l = context_->limits;
  l.frameMemory = 1048560;
  l.frameResolution = 0;
  SetList(context_->model.ImageCompositionIMG, "0");
  const std::uint64_t bits = std::uint64_t{l.frameMemory} * 8;
  ASSERT_GT(2550ull * 3300, bits);
  ASSERT_LE(2541ull * 3289, bits);
  struct Case {
    const char *width, *length;
    int unit;
    bool answer;
    int want;
  } cases[] = {
      {"8.5", "11", kInch, false, 299},
      {"215.9", "279.4", kMillimetre, false, 299},
      {"800", "1000", kPixels, true, 300},
  };
  for (const Case& c : cases) {
    for (bool force : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.width << " x " << c.length << (force ? " forced" : ""));
      SetArea(context_->model.WidthIMG, c.width, c.unit);
      SetArea(context_->model.LengthIMG, c.length, c.unit);
      // The conversion resolutions are set back as well: after a letter case they stand at 299,
      // and the 800 pixels could then be taken as written at another resolution.
      l.resolutionX = l.resolutionY = l.writtenX = l.writtenY = 300;
      Link(!force);
      X() = Y() = 300;
      EXPECT_EQ(d_->LimitResolution(0, force), c.answer);
      EXPECT_EQ(X(), c.want);
      EXPECT_EQ(Y(), c.want);
    }
  }
}

TEST_F(ResolutionLimits, PixelSizesAreRescaledBeforeTheyAreMeasured) {
  // 2,550 pixels written at 300 dpi are 8.5 inch: at 600 dpi 5,100 pixels.
  SetArea(context_->model.WidthIMG, "2550", kPixels);
  context_->limits.active.maximumWidthPixels = 4000;
  X() = 600;
  EXPECT_FALSE(d_->LimitResolution(0, false));
  EXPECT_EQ(X(), 470);  // 4000 / 8.5
  EXPECT_STREQ(context_->model.WidthIMG.working, "2550");
}

TEST_F(ResolutionLimits, TheLargestResolutionOffered) {
  AreaLimits& l = context_->limits;
  EXPECT_EQ(GetMaxResolution(*d_, 0), 600);
  l.active.maximumWidthPixels = 2550;
  EXPECT_EQ(GetMaxResolution(*d_, 0), 300);
  EXPECT_EQ(GetMaxResolution(*d_, 1), 600);
  Triple(0, {50, 600, 40});
  EXPECT_EQ(GetMaxResolution(*d_, 0), 290);  // 50 + 6 × 40
  // Linked, the tighter axis limits both: 2,200 lines over 11 inch are 200, and the highest step
  // of 40 from 50 not above that is 50 + 3 × 40 = 170.
  Link(true);
  l.active.maximumWidthPixels = 5100;
  l.active.maximumLengthPixels = 2200;  // 200 lines an inch over 11 inch
  EXPECT_EQ(GetMaxResolution(*d_, 0), 170);
  Link(false);
  Triple(0, {50, 600, 1});
  l.frameMemory = 6989125;
  l.frameResolution = 300;
  // With Y at 299 the memory allows 250 across, as 8.5 × 250 × 11 × 299 = 6,989,125, and that is
  // raised to 299.
  Y() = l.resolutionY = 299;
  EXPECT_EQ(GetMaxResolution(*d_, 0), 299);  // frame resolution − 1
  // The model's resolutions and conversion resolutions are left as found.
  EXPECT_EQ(X(), 300);
  EXPECT_EQ(l.resolutionX, 300);
}

// No exact results are asked for here, just that zero, empty or extreme profile values still end
// within the triple's 50 to 600 and with a link step of at least 1. Zero sizes matter because the
// limits are found by dividing by the measured size.
TEST_F(ResolutionLimits, DamagedProfilesGiveDefinedAnswers) {
  struct Case {
    const char* what;
    AreaExtents extents;
    const char* width;
    std::uint32_t memory, frameResolution;
    const char* composition;
  } cases[] = {
      {"zero maxima", {0, 0, 0, 0, 0, 0}, "8.5", 1000000, 100, "2"},
      {"millimetres missing", {0, 0, 0, 0, 5100, 8400}, "8.5", 0, 0, "2"},
      {"pixels missing", {0, 216, 356, 0, 0, 0}, "8.5", 0, 0, "0"},
      {"width 0", {0, 216, 356, 0, 5100, 8400}, "0", 1000000, 100, "2"},
      {"width empty", {0, 216, 356, 0, 5100, 8400}, "", 1000000, 100, "2"},
      {"largest frame memory", {0, 216, 356, 0, 5100, 8400}, "8.5", 4294967295u, 1, "0"},
      {"composition 8", {0, 216, 356, 0, 5100, 8400}, "8.5", 1000000, 100, "8"},
      {"composition -1", {0, 216, 356, 0, 5100, 8400}, "8.5", 1000000, 100, "-1"},
      {"frame resolution beyond int", {0, 216, 356, 0, 5100, 8400}, "8.5", 1000, 4294967295u, "2"},
  };
  for (const Case& c : cases) {
    // Variant 0 is the plain call, 1 is linked and starts from Y, 2 is forced, and 3 starts from Y
    // with document size 91 instead of 0.
    for (int variant = 0; variant < 4; ++variant) {
      SCOPED_TRACE(std::string(c.what) + " variant " + std::to_string(variant));
      AreaLimits& l = context_->limits;
      l.active = c.extents;
      l.frameMemory = c.memory;
      l.frameResolution = c.frameResolution;
      SetList(context_->model.ImageCompositionIMG, c.composition);
      SetList(context_->model.DocumentSize, variant == 3 ? "91" : "0");
      SetArea(context_->model.WidthIMG, c.width, kInch);
      Link(variant == 1);
      X() = 600;
      Y() = 400;
      d_->LimitResolution(variant & 1, variant == 2);
      EXPECT_GE(X(), 50);
      EXPECT_LE(X(), 600);
      EXPECT_GE(Y(), 50);
      EXPECT_LE(Y(), 600);
      for (int axis = 0; axis < 2; ++axis) {
        const int m = GetMaxResolution(*d_, axis);
        EXPECT_GE(m, 50);
        EXPECT_LE(m, 600);
      }
      d_->ClampResolution();
      EXPECT_GE(l.linkStep, 1);
    }
  }
}

// A state of 0 enables and 1 disables; the other numbers touch nothing. Combos and edits have
// separate label tables: 1136 brings label 1141 with it as a combo but none as an edit.
TEST_F(ResolutionLimits, LabelsFollowTheirControls) {
  const HWND dialog = reinterpret_cast<HWND>(0x20);
  FakeDialogItems& items = context_->fakeItems;
  struct Case {
    bool combo;
    int control, label;  // label 0: none
  } cases[] = {
      {true, 1136, 1141}, {true, 1371, 1375}, {true, 1194, 1199}, {true, 1209, 0}, {true, 1140, 0},
      {false, 1030, 1042}, {false, 1379, 1391}, {false, 1385, 1396}, {false, 1136, 0}, {false, 1380, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.control));
    for (int state : {1, 0, 2, -1}) {
      // Emptied before each call, so the item count tells how many controls that call touched.
      items.items.clear();
      if (c.combo)
        d_->EnableComboById(dialog, c.control, state);
      else
        d_->EnableEdit({dialog, c.control}, state);
      if (state != 0 && state != 1) {
        EXPECT_TRUE(items.items.empty());  // nothing switched
        continue;
      }
      EXPECT_EQ(items.items.size(), c.label ? 2u : 1u);
      EXPECT_EQ(items.at(dialog, c.control).enabled, state == 0);
      EXPECT_EQ(items.at(dialog, c.control).enableCalls, 1);
      if (c.label) {
        EXPECT_EQ(items.at(dialog, c.label).enabled, state == 0);
      }
    }
  }
}

std::vector<MSG> g_received;

LRESULT CALLBACK Record(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  g_received.push_back(MSG{window, message, wParam, lParam, 0, {0, 0}});
  return 0;
}

// Each position is the image offset plus the endorser's delta, in the endorser's own unit and held
// at 0 from below. Row one: 10 − 20 mm gives 0, and 25.4 + 5 = 30.4 mm is written as 30. Row two:
// 10 mm is 0.394 inch, plus 1 gives 1.39. Row three: 118.1 + 100 pixels at 300 dpi gives 218.
TEST_F(ResolutionLimits, ImprintPositionsFollowTheImageArea) {
  SettingsModel& m = context_->model;
  SetArea(m.XoffsetIMG, "10", kMillimetre);
  SetArea(m.YoffsetIMG, "1", kInch);
  m.EndorserNumberEND.count = 3;
  struct Case {
    int unit;
    const char* deltaX;
    int deltaXUnit;
    const char* deltaY;
    int deltaYUnit;
    const char* x;
    const char* y;
  } cases[] = {
      {kMillimetre, "-20", kMillimetre, "5", kMillimetre, "0", "30"},  // left of the area: 0
      {kInch, "1", kInch, "-2", kInch, "1.39", "0.00"},                 // above: 0
      {kPixels, "100", kPixels, "0", kMillimetre, "218", "300"},        // 10 mm is 118.1 px
  };
  for (int i = 0; i < 3; ++i) {
    const Case& c = cases[i];
    EndorserSettings& e = m.endorsers[i];
    e.UnitEND.current = c.unit;
    std::strcpy(e.XoffsetEND.delta, c.deltaX);
    e.XoffsetEND.deltaUnit = c.deltaXUnit;
    std::strcpy(e.YoffsetEND.delta, c.deltaY);
    e.YoffsetEND.deltaUnit = c.deltaYUnit;
  }
  g_received.clear();
  HWND main = w32test::CreateTestWindow(Record);
  context_->mainDialog = main;
  d_->UpdateImprintPositions();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const EndorserSettings& e = m.endorsers[i];
    EXPECT_STREQ(e.XoffsetEND.working, cases[i].x);
    EXPECT_STREQ(e.YoffsetEND.working, cases[i].y);
    EXPECT_STREQ(e.XoffsetEND.value, cases[i].x);
    EXPECT_EQ(e.XoffsetEND.unit, cases[i].unit);
    EXPECT_EQ(e.YoffsetEND.unit, cases[i].unit);
  }
  ASSERT_EQ(g_received.size(), 1u);  // once, after the last endorser
  EXPECT_EQ(g_received[0].hwnd, main);
  EXPECT_EQ(g_received[0].message, UM_REFRESHPREVIEW);
  EXPECT_EQ(g_received[0].wParam, 1u);
  EXPECT_EQ(g_received[0].lParam, 0);
  w32test::DestroyTestWindow(main);
  // Damaged deltas: far beyond the float range, not a number, an unknown unit.
  std::strcpy(m.endorsers[0].XoffsetEND.delta, "1e300");
  std::strcpy(m.endorsers[1].XoffsetEND.delta, "nan");
  // An unknown unit leaves the working text alone, although the number itself is still stored in
  // the offset.
  m.endorsers[2].UnitEND.current = 7;
  std::strcpy(m.endorsers[2].XoffsetEND.working, "kept");
  context_->mainDialog = nullptr;
  d_->UpdateImprintPositions();
  EXPECT_STREQ(m.endorsers[1].XoffsetEND.working, "0.39");  // the image offset alone
  EXPECT_STREQ(m.endorsers[2].XoffsetEND.working, "kept");
  EXPECT_EQ(m.endorsers[2].XoffsetEND.unit, 7);
}

}  // namespace
