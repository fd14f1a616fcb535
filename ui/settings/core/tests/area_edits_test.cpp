// The area texts and edits: normalisation, display, the fitting of offset
// and size, the frame-memory test and the range message.
#include "comma_locale.h"
#include "core_fixture.h"

#include "decimal_text.h"
#include "win32/msgbox.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

using coretest::CoreTest;

class AreaEdits : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    w32test::ClearMessageBoxLog();
    AreaLimits& l = context_->limits;
    l.resolutionX = 200;
    l.resolutionY = 300;
    l.stepX = 1;
    l.stepY = 1;
    // 216 mm by 356 mm; at most 5,100 pixels a line and 5,000 lines.
    l.active = AreaExtents{0, 216, 356, 0, 5100, 5000};
    context_->programTitle = "Settings";
    std::strcpy(context_->rangeSuffix, " (suffix)");
    d_ = &Dialog(root_ + "/none.ini");
  }
  static AreaSetting Area(const char* working, int unit, bool enabled = true) {
    AreaSetting s{};
    s.enable = enabled;
    std::strcpy(s.working, working);
    std::strcpy(s.value, working);
    s.unit = unit;
    return s;
  }
  std::string Format(const char* in, int unit, int axis, bool* inside = nullptr) {
    char text[256];
    std::strcpy(text, in);
    bool r = FormatUnitText(*d_, text, unit, axis);
    if (inside) *inside = r;
    return text;
  }
  FakeDialogItems::Item& Item(int id) { return context_->fakeItems.at(kPage, id); }
  void Type(int id, const char* text) { context_->fakeItems.at(kPage, id).text = text; }

  static inline const HWND kPage = reinterpret_cast<HWND>(0x10);
  TDialog2* d_ = nullptr;
};

TEST_F(AreaEdits, ValueTextsAreNormalised) {
  struct Case {
    const char* text;
    int unit, axis;
    const char* expected;
    bool inside;
  } cases[] = {
      {"0.4", kInch, kWidth, "0.40", true},
      {"0", kInch, kWidth, "0.40", false},  // nothing becomes 0, then the minimum
      {"-3", kMillimetre, kWidth, "10", false},
      {"abc", kPixels, kWidth, "79", false},  // 10 mm at 200 dpi
      {"abc", kMillimetre, kXoffset, "0", true},
      {"12.6", kMillimetre, kWidth, "13", true},  // millimetres are whole
      {"8.499", kInch, kWidth, "8.50", true},     // rounded by the formatting
      {"8.6", kInch, kWidth, "8.50", false},      // 216 mm
      {"207", kMillimetre, kXoffset, "206", false},  // the smallest size stays
      {"1001", kPixels, kLength, "1001", true},
      {"1700", kPixels, kWidth, "1700", true},
      {"1701", kPixels, kWidth, "1700", false},
      {"99999999999999999999", kMillimetre, kLength, "356", false},
      {"5001", kPixels, kLength, "4204", false},  // 356 mm at 300 dpi
  };
  for (const Case& c : cases) {
    bool inside = false;
    EXPECT_EQ(Format(c.text, c.unit, c.axis, &inside), c.expected) << c.text;
    EXPECT_EQ(inside, c.inside) << c.text;
  }
  context_->limits.stepY = 8;
  EXPECT_EQ(Format("1001", kPixels, kLength), "1000");
  EXPECT_EQ(Format("999", kPixels, kLength), "992");
}

TEST_F(AreaEdits, TiesRoundAwayFromZeroInEveryTextForm) {
  // The C library rounds an exact tie to even; the program's texts round it
  // away from zero, whatever the locale.
  struct Case {
    double value;
    int decimals;
    const char* expected;
  } cases[] = {
      {12.5, 0, "13"},  {13.5, 0, "14"}, {0.5, 0, "1"},      {-12.5, 0, "-13"}, {0.125, 2, "0.13"},
      {0.375, 2, "0.38"}, {2.675, 2, "2.67"},  // 2.675 is stored below the tie
      {12.4999, 0, "12"}, {8.5, 2, "8.50"},  {1e300, 0, ""},  // longer than the field
  };
  for (const Case& c : cases) {
    char out[12];
    dsFormatFixedAway(c.value, c.decimals, out, sizeof out);
    EXPECT_STREQ(out, c.expected) << c.value;
  }
  EXPECT_EQ(Format("12.5", kMillimetre, kWidth), "13");
  EXPECT_EQ(Format("0.125", kInch, kXoffset), "0.13");
  char text[256];
  d_->PrintUnitValue(text, 12.5, kMillimetre);
  EXPECT_STREQ(text, "13");
  d_->PrintUnitValue(text, 8.499, kInch);  // truncated to hundredths
  EXPECT_STREQ(text, "8.49");
  d_->PrintUnitValue(text, 0.129, kInch);
  EXPECT_STREQ(text, "0.12");
  d_->ConvertUnitText(text, "25.4", kPixels, kMillimetre, kXoffset);
  EXPECT_STREQ(text, "200");
  d_->ConvertUnitText(text, "100", kInch, kPixels, kWidth);  // 0.5 inch
  EXPECT_STREQ(text, "0.50");
  d_->ConvertUnitText(text, "1", kInch, kPixels, kWidth);  // raised to the minimum
  EXPECT_STREQ(text, "0.40");
  // The same texts where the C library would write a decimal comma.
  w32test::CommaDecimalLocale comma(root_);
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma could be made";
  EXPECT_EQ(Format("12.5", kMillimetre, kWidth), "13");
  EXPECT_EQ(Format("0.125", kInch, kXoffset), "0.13");
  EXPECT_EQ(Format("8.499", kInch, kWidth), "8.50");
  d_->PrintUnitValue(text, 8.499, kInch);
  EXPECT_STREQ(text, "8.49");
}

TEST_F(AreaEdits, PixelTextsRescale) {
  struct Case {
    const char* text;
    int unit, from, to;
    const char* expected;
  } cases[] = {
      {"1000", kPixels, 200, 300, "1500"}, {"1001", kPixels, 300, 200, "667"}, {"1000", kPixels, 0, 2, "2000"},
      {"-5", kPixels, 100, 200, "0"},      {"abc", kPixels, 100, 200, "0"},    {"1000", kPixels, 200, 200, "1000"},
      {"8.50", kInch, 100, 200, "8.50"},   {"216", kMillimetre, 1, 2, "216"},
  };
  for (const Case& c : cases) {
    char text[256];
    std::strcpy(text, c.text);
    TDialog2::RescalePixelText(text, c.unit, c.from, c.to);
    EXPECT_STREQ(text, c.expected) << c.text << " " << c.from << "->" << c.to;
  }
}

TEST_F(AreaEdits, SwitchingUnitsKeepsTheWorkingText) {
  AreaSetting width = Area("8.27", kInch);
  d_->ConvertAreaUnit(&width, kMillimetre, kWidth);
  EXPECT_STREQ(width.value, "210");
  EXPECT_STREQ(width.working, "8.27");
  EXPECT_EQ(width.unit, kInch);
  d_->ConvertAreaUnit(&width, kPixels, kWidth);
  EXPECT_STREQ(width.value, "1654");
  d_->ConvertAreaUnit(&width, kInch, kWidth);
  EXPECT_STREQ(width.value, "8.27");
  EXPECT_STREQ(width.working, "8.27");
  // A value that leaves its extents in the new unit replaces the working text.
  AreaSetting wide = Area("5000", kPixels);  // 635 mm at 200 dpi
  d_->ConvertAreaUnit(&wide, kMillimetre, kWidth);
  EXPECT_STREQ(wide.value, "216");
  EXPECT_STREQ(wide.working, "216");
  EXPECT_EQ(wide.unit, kMillimetre);
  AreaSetting off = Area("5000", kPixels, false);
  d_->ConvertAreaUnit(&off, kMillimetre, kWidth);
  EXPECT_STREQ(off.value, "5000");
}

// Every area edit (the image area's and a section's offsets and sizes, an
// imprint's place) shown in the unit its value was written in comes back as
// written, and stays so after it was shown in the other two units. The
// inch rows are hundredths whose binary form lies just below them (0.29 is
// 0.28999...), the others the extents' edges; they used to come back a
// hundredth short (0.28) at every showing.
TEST_F(AreaEdits, AValueShownAgainInItsOwnUnitComesBackAsWritten) {
  struct Row {
    int unit;
    const char* x;
    const char* y;
    const char* width;
    const char* length;
  } rows[] = {
      {kInch, "0.29", "1.15", "4.24", "6.08"},   {kInch, "0.57", "2.01", "1.13", "0.58"},
      {kInch, "4.02", "4.35", "4.14", "8.12"},   {kInch, "0.00", "13.61", "8.50", "0.40"},
      {kInch, "8.10", "0.00", "0.40", "14.01"},  {kMillimetre, "0", "0", "108", "154"},
      {kMillimetre, "206", "346", "10", "10"},   {kMillimetre, "7", "29", "209", "327"},
      {kPixels, "58", "87", "848", "1216"},      {kPixels, "0", "0", "79", "119"},
      {kPixels, "1621", "4085", "79", "119"},    {kPixels, "57", "86", "1643", "4118"},
  };
  // The image area (with the frame-memory test's composition) and a
  // section (without), shown as the pages and the main dialog show them.
  for (int composition : {0, -1}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(r.x) + " " + r.y + " " + r.width + " " + r.length + " unit " +
                   std::to_string(r.unit) + " composition " + std::to_string(composition));
      AreaSetting x = Area(r.x, r.unit), y = Area(r.y, r.unit);
      AreaSetting width = Area(r.width, r.unit), length = Area(r.length, r.unit);
      for (int shown : {r.unit, (r.unit + 1) % 3, (r.unit + 2) % 3, r.unit}) {
        d_->FitOffsets(&x, &y, &width, &length, shown);
        d_->FitSizes(&width, &length, shown, composition);
      }
      const AreaSetting* settings[] = {&x, &y, &width, &length};
      const char* written[] = {r.x, r.y, r.width, r.length};
      for (int axis = 0; axis < 4; ++axis) {
        EXPECT_STREQ(settings[axis]->value, written[axis]) << "axis " << axis << " shown";
        EXPECT_STREQ(settings[axis]->working, written[axis]) << "axis " << axis << " kept";
        EXPECT_EQ(settings[axis]->unit, r.unit) << "axis " << axis;
      }
      // The same area shown again through the edits of a page.
      d_->ShowOffsetEdits({kPage, 1309}, {kPage, 1310}, &x, &y, &width, &length, r.unit);
      d_->ShowSizeEdits({kPage, 1311}, {kPage, 1312}, &width, &length, r.unit, composition);
      for (int axis = 0; axis < 4; ++axis) EXPECT_EQ(Item(1309 + axis).text, written[axis]) << "edit of axis " << axis;
    }
  }
  // An imprint's place: X and Y. Only a place beyond the extents of a unit
  // it is shown in takes that unit's value: the largest offsets in
  // millimetres lie beyond those in pixels (206 mm is 1622.05 pixels at 200
  // dpi, the largest X offset 1700 less 79).
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.x) + " " + r.y + " unit " + std::to_string(r.unit));
    AreaSetting x = Area(r.x, r.unit), y = Area(r.y, r.unit);
    for (int shown : {r.unit, (r.unit + 1) % 3, (r.unit + 2) % 3, r.unit}) {
      d_->ConvertAreaUnit(&x, shown, kXoffset);
      d_->ConvertAreaUnit(&y, shown, kYoffset);
    }
    EXPECT_STREQ(x.value, r.x);
    EXPECT_STREQ(y.value, r.y);
    const bool beyondPixels = r.unit == kMillimetre && std::strcmp(r.x, "206") == 0;
    EXPECT_STREQ(x.working, beyondPixels ? "1621" : r.x);
    EXPECT_STREQ(y.working, beyondPixels ? "4085" : r.y);
  }
}

// A value converted for display is cut to whole hundredths of an inch or
// whole pixels, but a conversion whose exact result is a hundredth or a
// whole pixel gives that, not the one below it (200 dpi across, 300 down).
TEST_F(AreaEdits, AConversionLandingOnAHundredthOrAPixelKeepsIt) {
  struct Case {
    const char* text;
    int source, target, axis;
    const char* expected;
  } cases[] = {
      {"58", kPixels, kInch, kXoffset, "0.29"},     {"87", kPixels, kInch, kYoffset, "0.29"},
      {"1216", kPixels, kInch, kLength, "4.05"},    {"226", kPixels, kInch, kWidth, "1.13"},
      {"1699", kPixels, kInch, kWidth, "8.49"},     // 8.495: cut, not rounded
      {"127", kMillimetre, kInch, kWidth, "5.00"},  {"10", kMillimetre, kInch, kXoffset, "0.39"},
      {"0.29", kInch, kPixels, kXoffset, "58"},     {"0.29", kInch, kPixels, kYoffset, "87"},
      {"1.15", kInch, kPixels, kLength, "345"},     {"4.24", kInch, kPixels, kWidth, "848"},
      {"0.2975", kInch, kPixels, kXoffset, "59"},  // 59.5: whole pixels cut
      {"4.24", kInch, kMillimetre, kWidth, "108"},  {"6.08", kInch, kMillimetre, kLength, "154"},
      {"8.499", kInch, kInch, kWidth, "8.49"},      {"0.129", kInch, kInch, kXoffset, "0.12"},
  };
  for (const Case& c : cases) {
    char text[256];
    d_->ConvertUnitText(text, c.text, c.target, c.source, c.axis);
    EXPECT_STREQ(text, c.expected) << c.text << " " << c.source << "->" << c.target << " axis " << c.axis;
  }
  // Single-precision values, as a document size keeps them.
  for (const char* v : {"0.29", "1.13", "4.24", "6.08", "8.03", "13.99"}) {
    char text[256];
    d_->PrintUnitValue(text, static_cast<float>(std::strtod(v, nullptr)), kInch);
    EXPECT_STREQ(text, v);
  }
}

TEST_F(AreaEdits, AnOffsetTypedTooLargeShortensTheSize) {
  AreaSetting x = Area("0", kMillimetre), width = Area("100", kMillimetre);
  int error = 7;
  unsigned char rejected = 7;
  Type(1309, "200");
  d_->ReadOffsetEdit({kPage, 1309}, {kPage, 1311}, &x, &width, &error, &rejected, kMillimetre, kXoffset);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(rejected, 0);
  EXPECT_STREQ(x.working, "200");
  EXPECT_STREQ(x.value, "200");
  EXPECT_STREQ(width.working, "16");
  EXPECT_STREQ(width.value, "16");
  EXPECT_EQ(Item(1311).text, "16");
  EXPECT_EQ(Item(1309).setTextCount, 0);  // the edit being typed in stays
  // Beyond the largest offset: clamped, flagged, the width at its smallest.
  Type(1309, "300");
  d_->ReadOffsetEdit({kPage, 1309}, {kPage, 1311}, &x, &width, &error, &rejected, kMillimetre, kXoffset);
  EXPECT_EQ(error, 1);
  EXPECT_EQ(rejected, 1);
  EXPECT_STREQ(x.working, "206");
  EXPECT_STREQ(width.working, "10");
  // A size in another unit is compared in the offset's unit.
  AreaSetting y = Area("0", kInch), length = Area("2000", kPixels);  // 6.67 inch at 300 dpi
  Type(1310, "10");
  d_->ReadOffsetEdit({kPage, 1310}, {kPage, 1312}, &y, &length, &error, &rejected, kInch, kYoffset);
  EXPECT_STREQ(length.working, "4.01");  // 356 mm is 14.0157 inch
  EXPECT_EQ(length.unit, kInch);
}

TEST_F(AreaEdits, ASizeTypedTooLargeMovesTheOffset) {
  AreaSetting x = Area("100", kMillimetre), width = Area("50", kMillimetre);
  int error = 0;
  unsigned char rejected = 0;
  Type(1311, "150");
  d_->ReadSizeEdit({kPage, 1311}, {kPage, 1309}, &width, &x, &error, &rejected, kMillimetre, kWidth, nullptr, 2);
  EXPECT_EQ(error, 0);
  EXPECT_STREQ(width.working, "150");
  EXPECT_STREQ(x.working, "66");
  EXPECT_EQ(Item(1309).text, "66");
  EXPECT_EQ(Item(1311).setTextCount, 0);
}

class FrameMemory : public AreaEdits {
 protected:
  void SetUp() override {
    AreaEdits::SetUp();
    context_->limits.frameMemory = 1000000;
    context_->limits.frameResolution = 100;
  }
};

TEST_F(FrameMemory, CapacityByComposition) {
  struct Case {
    std::uint32_t memory;
    int composition;
    std::uint64_t capacity;
  } cases[] = {
      {1000, 0, 8000}, {1000, 1, 8000}, {1000, 2, 1000},  {1000, 5, 1000},
      {1000, 6, 333},  {1000, 7, 333},  {1000, 8, 0},     {1000, -1, 0},
      {4294967295u, 0, 34359738360ull}, {4294967295u, 7, 1431655765},
  };
  for (const Case& c : cases) EXPECT_EQ(FrameCapacity(c.memory, c.composition), c.capacity) << c.composition;
}

TEST_F(FrameMemory, ASizeIsLoweredToWhatFitsWithItsPair) {
  // 100 mm at 300 dpi are 1181 lines; 1,000,000 grey pixels allow 846 a line.
  struct Case {
    std::uint32_t memory, frameResolution;
    int composition;
    const char* text;
    int unit;
    const char* expected;
    bool fits;
  } cases[] = {
      {1000000, 100, 2, "200", kMillimetre, "107", false},  // 846 px at 200 dpi
      {1000000, 100, 2, "100", kMillimetre, "100", true},
      {1000000, 100, 2, "1574", kPixels, "846", false},
      {1000000, 100, 2, "7.87", kInch, "4.23", false},  // hundredths truncated
      {1000000, 100, 0, "200", kMillimetre, "200", true},   // binary: 8 pixels a byte
      {1000000, 100, 7, "200", kMillimetre, "36", false},   // colour: a third
      {1000000, 100, 8, "200", kMillimetre, "10", false},   // no capacity: the smallest size
      {0, 100, 2, "200", kMillimetre, "200", true},         // no frame memory
      {1000000, 301, 2, "200", kMillimetre, "200", true},   // both below the frame resolution
      {1000000, 300, 2, "200", kMillimetre, "107", false},  // Y reaches it
  };
  for (const Case& c : cases) {
    context_->limits.frameMemory = c.memory;
    context_->limits.frameResolution = c.frameResolution;
    char text[256];
    std::strcpy(text, c.text);
    EXPECT_EQ(d_->CheckFrameMemory(text, c.unit, "100", kMillimetre, c.composition, kWidth), c.fits) << c.text;
    EXPECT_STREQ(text, c.expected) << c.text << " composition " << c.composition;
  }
  // An empty pair needs no memory.
  char text[256] = "200";
  EXPECT_TRUE(d_->CheckFrameMemory(text, kMillimetre, "0", kMillimetre, 2, kWidth));
}

TEST_F(FrameMemory, TheLoweredBoundIsShownOnceWhenTheEditIsLeft) {
  AreaSetting x = Area("0", kMillimetre), width = Area("50", kMillimetre), length = Area("100", kMillimetre);
  int error = 0;
  unsigned char rejected = 0;
  Type(1311, "200");
  d_->ReadSizeEdit({kPage, 1311}, {kPage, 1309}, &width, &x, &error, &rejected, kMillimetre, kWidth, &length, 2);
  EXPECT_EQ(error, 1);
  EXPECT_EQ(rejected, 1);
  EXPECT_STREQ(width.working, "107");
  EXPECT_TRUE(w32test::MessageBoxLog().empty());  // no message while typing

  d_->CheckSizeEdit({kPage, 1311}, &width, &error, &rejected, nullptr, kMillimetre, kWidth, &length, 2);
  auto log = w32test::MessageBoxLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].text, "10-107 (suffix)");
  EXPECT_EQ(log[0].caption, "Settings");
  EXPECT_EQ(log[0].flags, MB_OK | MB_ICONEXCLAMATION);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(rejected, 0);
  EXPECT_EQ(Item(1311).text, "107");
  EXPECT_EQ(Item(1311).selectFrom, 0);
  EXPECT_EQ(Item(1311).selectTo, 5);
  EXPECT_EQ(Item(1311).focusCount, 1);
  EXPECT_STREQ(width.working, "107");
  EXPECT_STREQ(width.value, "107");
  // Left again: the message was shown; only the text is written.
  d_->CheckSizeEdit({kPage, 1311}, &width, &error, &rejected, nullptr, kMillimetre, kWidth, &length, 2);
  EXPECT_EQ(w32test::MessageBoxLog().size(), 1u);
  EXPECT_EQ(Item(1311).focusCount, 1);
}

TEST_F(AreaEdits, AnOffsetLeftOutOfRangeShowsItsExtents) {
  struct Case {
    int unit;
    const char* typed;
    const char* message;
    const char* shown;
  } cases[] = {
      {kMillimetre, "300", "0-206 (suffix)", "206"},
      {kInch, "9", "0.00-8.10 (suffix)", "8.10"},
      {kPixels, "5000", "0-1621 (suffix)", "1621"},  // 1700 less 79
  };
  for (const Case& c : cases) {
    w32test::ClearMessageBoxLog();
    AreaSetting x = Area("0", c.unit), width = Area("10", kMillimetre);
    int error = 0;
    unsigned char rejected = 0;
    Type(1309, c.typed);
    d_->ReadOffsetEdit({kPage, 1309}, {kPage, 1311}, &x, &width, &error, &rejected, c.unit, kXoffset);
    ASSERT_EQ(error, 1) << c.typed;
    d_->CheckOffsetEdit({kPage, 1309}, &x, &error, &rejected, nullptr, c.unit, kXoffset);
    auto log = w32test::MessageBoxLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].text, c.message);
    EXPECT_EQ(Item(1309).text, c.shown);
  }
}

TEST_F(AreaEdits, EditsFollowTheirSettingsWhenShown) {
  AreaSetting x = Area("210", kMillimetre), y = Area("0", kMillimetre);
  AreaSetting width = Area("100", kMillimetre), length = Area("300", kMillimetre);
  EXPECT_FALSE(d_->ShowOffsetEdits({kPage, 1309}, {kPage, 1310}, &x, &y, &width, &length, kInch));
  EXPECT_STREQ(x.working, "206");
  EXPECT_STREQ(width.working, "10");  // shortened so the area stays on the device
  EXPECT_STREQ(x.value, "8.10");
  EXPECT_EQ(Item(1309).text, "8.10");
  EXPECT_EQ(Item(1310).text, "0.00");
  EXPECT_TRUE(Item(1309).enabled);
  EXPECT_TRUE(Item(1323).enabled);
  EXPECT_TRUE(d_->ShowOffsetEdits({kPage, 1309}, {kPage, 1310}, &x, &y, &width, &length, kInch));

  EXPECT_TRUE(d_->ShowSizeEdits({kPage, 1311}, {kPage, 1312}, &width, &length, kMillimetre, -1));
  EXPECT_EQ(Item(1311).text, "10");
  EXPECT_EQ(Item(1312).text, "300");
  length = Area("400", kMillimetre);
  EXPECT_FALSE(d_->FitSizes(&width, &length, kPixels, -1));
  EXPECT_STREQ(length.working, "356");
  EXPECT_STREQ(length.value, "4204");  // 356 mm at 300 dpi

  y.enable = false;
  EXPECT_TRUE(d_->ShowOffsetEdits({kPage, 1309}, {kPage, 1310}, &x, &y, &width, &length, kInch));
  for (int id : {1309, 1310, 1323, 1324}) EXPECT_FALSE(Item(id).enabled) << id;
  EXPECT_EQ(Item(1309).text, "");
  EXPECT_TRUE(d_->FitOffsets(&x, &y, &width, &length, kInch));

  AreaSetting single = Area("12.6", kMillimetre);
  Type(1313, "12.6");
  EXPECT_TRUE(d_->ShowAreaEdit({kPage, 1313}, &single, kMillimetre, kWidth));
  EXPECT_STREQ(single.value, "13");
  Type(1313, "0");
  EXPECT_FALSE(d_->ShowAreaEdit({kPage, 1313}, &single, kMillimetre, kWidth));
  EXPECT_STREQ(single.working, "10");
  EXPECT_EQ(Item(1313).text, "10");
  EXPECT_TRUE(Item(1327).enabled);
  single.enable = false;
  EXPECT_TRUE(d_->ShowAreaEdit({kPage, 1313}, &single, kMillimetre, kWidth));
  EXPECT_FALSE(Item(1313).enabled);
  EXPECT_FALSE(Item(1327).enabled);
  EXPECT_EQ(Item(1313).text, "");
}

TEST_F(AreaEdits, ClampedConversionsStayWithinTheirExtents) {
  const double values[] = {-1, 0, 0.3, 5, 12.6, 99.9, 215.9, 216, 300, 5101, 1e6};
  const int resolutions[] = {1, 75, 200, 301, 600};
  const int steps[] = {0, 1, 3, 8};
  for (int r : resolutions)
    for (int s : steps) {
      AreaLimits& l = context_->limits;
      l.resolutionX = r;
      l.resolutionY = r + 1;
      l.stepX = s;
      l.stepY = s + 1;
      for (int axis = 0; axis < 4; ++axis)
        for (int target = 0; target < 3; ++target)
          for (int source = 0; source < 3; ++source)
            for (double v : values) {
              const double got = d_->ConvertUnit(v, target, source, axis, kClampBoth);
              const std::string where = std::to_string(v) + " " + std::to_string(source) + "->" +
                                        std::to_string(target) + " axis " + std::to_string(axis) + " at " +
                                        std::to_string(r) + " step " + std::to_string(s);
              if (!(v > 0)) {
                EXPECT_EQ(got, 0) << where;
                continue;
              }
              EXPECT_GE(got, d_->GetMinExtent(target, axis)) << where;
              EXPECT_LE(got, d_->GetMaxExtent(target, axis)) << where;
              if (target == kPixels) {
                const int step = (axis & 1) ? s + 1 : (s < 1 ? 1 : s);
                EXPECT_EQ(std::fmod(got, step), 0) << where;
              }
            }
    }
}

}  // namespace
