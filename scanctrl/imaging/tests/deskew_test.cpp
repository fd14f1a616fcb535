// Deskew through the kit, measured on synthetic pages whose rule lines are
// known: the measurement fits a line to each rule's centre, column by column,
// and owes nothing to the kit's own skew search.
#include <gtest/gtest.h>

#include "kit_fixture.h"

#include <cmath>
#include <iostream>
#include <vector>

namespace {

using testpages::Page;

constexpr double kPi = 3.14159265358979323846;
constexpr std::int32_t kWidth = 2480, kHeight = 1754, kDpi = 300;  // half an A4 sheet at 300 dpi
constexpr std::int32_t kMargin = 200, kRuleThickness = 5, kRuleSpacing = 250, kFirstRule = 150;

// The page as printed: rule lines, and between them three lines of "words" made
// of letter-sized strokes, some with ascenders.
std::vector<std::uint8_t> IdealPage() {
  std::vector<std::uint8_t> ink(static_cast<std::size_t>(kWidth) * kHeight, 0);
  auto set = [&](int x0, int y0, int x1, int y1) {
    for (int y = std::max(0, y0); y < std::min(kHeight, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(kWidth, x1); ++x) ink[static_cast<std::size_t>(y) * kWidth + x] = 1;
  };
  std::uint32_t seed = 12345;
  auto next = [&](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int rule = kFirstRule; rule + 200 < kHeight; rule += kRuleSpacing) {
    set(kMargin, rule, kWidth - kMargin, rule + kRuleThickness);
    for (int row = 0; row < 3; ++row) {
      const int top = rule + 70 + row * 55;
      int x = kMargin;
      while (x < kWidth - kMargin - 60) {
        const int letters = 2 + static_cast<int>(next(8));
        for (int l = 0; l < letters && x < kWidth - kMargin - 20; ++l) {
          const int rise = next(4) == 0 ? 10 : 0;
          set(x, top - rise, x + 9 + static_cast<int>(next(5)), top + 24);
          x += 16;
        }
        x += 20 + static_cast<int>(next(15));
      }
    }
  }
  return ink;
}

// The ideal page turned by `degrees` about its centre, as a binary page.
void Skewed(Page& page, const std::vector<std::uint8_t>& ideal, double degrees) {
  const double a = degrees * kPi / 180, c = std::cos(a), s = std::sin(a);
  const double cx = kWidth / 2.0, cy = kHeight / 2.0;
  const std::uint32_t ink = page.image.bPolarity == 0 ? 1 : 0;
  std::vector<std::uint8_t> bytes(GlobalSize(page.image.hImageData), 0);
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* line = &bytes[static_cast<std::size_t>(y) * page.image.nBytesPerLine];
    for (int x = 0; x < kWidth; ++x) {
      const double dx = x - cx, dy = y - cy;
      const auto u = static_cast<int>(std::lround(cx + dx * c + dy * s));
      const auto v = static_cast<int>(std::lround(cy - dx * s + dy * c));
      const bool on = u >= 0 && v >= 0 && u < kWidth && v < kHeight && ideal[static_cast<std::size_t>(v) * kWidth + u];
      if (on == (ink == 1)) line[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
  }
  page.SetBytes(bytes);
}

struct Measure {
  double degrees = 0;
  double worst_offset = 0;  // pixels between a fitted rule centre and its printed place
  int columns = 0;
};

// Fits a straight line to each rule's ink centre over the middle of the page
// and answers the mean angle. Each rule is looked for within 25 lines of its
// printed place, where no word comes while the page is turned by less than a
// degree.
Measure MeasureRules(const Page& page) {
  const std::vector<std::uint8_t> bytes = page.Bytes();
  const std::int32_t bpl = page.image.nBytesPerLine;
  const std::uint32_t ink = page.image.bPolarity == 0 ? 1 : 0;
  Measure m;
  double angle_sum = 0;
  int rules = 0;
  for (int rule = kFirstRule; rule + 200 < kHeight; rule += kRuleSpacing) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    for (int x = kMargin + 100; x < kWidth - kMargin - 100; x += 4) {
      double sum = 0;
      int count = 0;
      for (int y = rule - 25; y < rule + kRuleThickness + 25; ++y) {
        const std::uint32_t bit = (bytes[static_cast<std::size_t>(y) * bpl + x / 8] >> (7 - x % 8)) & 1;
        if (bit == ink) {
          sum += y;
          ++count;
        }
      }
      if (count < kRuleThickness - 2 || count > kRuleThickness + 2) continue;
      const double centre = sum / count;
      sx += x, sy += centre, sxx += double(x) * x, sxy += x * centre;
      ++n;
    }
    if (n < 100) continue;
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double at_middle = (sy - slope * sx) / n + slope * (kWidth / 2.0);
    m.worst_offset = std::max(m.worst_offset, std::fabs(at_middle - (rule + (kRuleThickness - 1) / 2.0)));
    angle_sum += std::atan(slope) * 180 / kPi;
    m.columns += n;
    ++rules;
  }
  m.degrees = rules ? angle_sum / rules : 1e9;
  if (rules < 4) m.degrees = 1e9;  // the rules were not found
  return m;
}

class KitDeskew : public CleanUpKit {
 protected:
  static const std::vector<std::uint8_t>& Ideal() {
    static const std::vector<std::uint8_t> ideal = IdealPage();
    return ideal;
  }
};

TEST_F(KitDeskew, TheMeasurementReadsKnownAngles) {
  for (double degrees : {0.0, 0.5, -0.8}) {
    SCOPED_TRACE(degrees);
    Page page(LIB_COMP_BINARY, 1, kWidth, kHeight, 8, kDpi);
    Skewed(page, Ideal(), degrees);
    Measure m = MeasureRules(page);
    EXPECT_NEAR(m.degrees, degrees, 0.03);
    EXPECT_LT(m.worst_offset, 1.5);
  }
}

TEST_F(KitDeskew, SkewedPagesComeOutStraight) {
  ASSERT_EQ(kit.Bind(), 0);
  struct Case {
    double degrees;
    std::int32_t polarity, boundary;
  } cases[] = {{1.0, 0, 8}, {-2.0, 0, 32}, {3.0, 1, 8}, {-4.5, 0, 8}, {5.0, 0, 32}, {-1.3, 1, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.degrees << " degrees, polarity " << c.polarity);
    Page page(LIB_COMP_BINARY, 1, kWidth, kHeight, c.boundary, kDpi, c.polarity);
    Skewed(page, Ideal(), c.degrees);
    ASSERT_EQ(kit.Deskew(&page.image), 0);
    ASSERT_TRUE(kit.HoldsPage());
    ASSERT_EQ(kit.GetScanFix(&page.image), 0);
    ASSERT_EQ(page.image.nPixelsPerLine, kWidth);
    ASSERT_EQ(page.image.nLines, kHeight);
    ASSERT_EQ(page.image.nBytesPerLine, testpages::LineBytes(kWidth, 1, c.boundary));
    Measure m = MeasureRules(page);
    std::cout << "[ deskew ] " << c.degrees << " degrees -> " << m.degrees << " degrees" << std::endl;
    EXPECT_NEAR(m.degrees, 0.0, 0.2);
    EXPECT_LT(m.worst_offset, 12.0) << "the rules stay where they were printed";
    // What the turn brings in at the corners is background.
    EXPECT_EQ(page.Pixel(0, 0), c.polarity == 0 ? 0u : 1u);
    EXPECT_EQ(page.Pixel(kWidth - 1, kHeight - 1), c.polarity == 0 ? 0u : 1u);
    if (c.degrees == 3.0) {
      Page before(LIB_COMP_BINARY, 1, kWidth, kHeight, c.boundary, kDpi, c.polarity);
      Skewed(before, Ideal(), c.degrees);
      EXPECT_FALSE(testpages::WritePng(before.image, "skewed_page").empty());
      EXPECT_FALSE(testpages::WritePng(page.image, "deskewed_page").empty());
    }
  }
}

TEST_F(KitDeskew, AStraightOrEmptyPageStaysAsItIs) {
  ASSERT_EQ(kit.Bind(), 0);
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "empty" : "straight");
    Page page(LIB_COMP_BINARY, 1, kWidth, kHeight, 8, kDpi);
    if (!empty) Skewed(page, Ideal(), 0.0);
    const auto bytes = page.Bytes();
    ASSERT_EQ(kit.Deskew(&page.image), 0);
    ASSERT_EQ(kit.GetScanFix(&page.image), 0);
    EXPECT_EQ(page.Bytes(), bytes);
  }
}

}  // namespace
