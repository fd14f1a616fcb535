#include <gtest/gtest.h>

#include "image_calc.h"

namespace {

TEST(ImageCalc, LengthsToPixels) {
  CImageCalc c;
  EXPECT_EQ(c.MmToPixels(210, 200), 1653u);  // 1653.5 truncated
  EXPECT_EQ(c.MmToPixels(297, 300), 3507u);
  EXPECT_EQ(c.MmToPixels(0, 300), 0u);
  EXPECT_EQ(c.UnitToPixels(850, 200, 100), 1700u);  // 8.50 inch in hundredths
  EXPECT_EQ(c.PointsToPixels(72, 300), 300u);
  EXPECT_EQ(c.PixelsToPoints(300, 300), 72u);
}

TEST(ImageCalc, ZeroDivisorFromAProfileAnswersZero) {
  CImageCalc c;
  EXPECT_EQ(c.UnitToPixels(100, 300, 0), 0u);
  EXPECT_EQ(c.PixelsToPoints(300, 0), 0u);
  EXPECT_EQ(c.BytesPerLine(100, 1, 0, 0), 0u);
  EXPECT_EQ(c.BytesPerLine(100, 8, 0, 1), 0u);
  EXPECT_EQ(c.UnitToImageBytes(100, 100, 300, 300, 0, 1, 32, 0), 0u);
}

TEST(ImageCalc, BytesPerLine) {
  CImageCalc c;
  struct Case {
    int pixels, bits, boundary, truncate;
    unsigned expected;
  } cases[] = {
      {1001, 1, 32, 0, 128}, {1001, 1, 32, 1, 124}, {1001, 8, 32, 0, 1004}, {1001, 8, 32, 1, 1000},
      {1001, 1, 8, 0, 126},  {1001, 1, 8, 1, 125},  {1001, 3, 32, 0, 384},  {1001, 3, 8, 1, 375},
      {1001, 24, 8, 0, 3003}, {1001, 24, 32, 0, 0}, {1001, 4, 32, 0, 0},    {1001, 16, 32, 0, 0},
      {0, 1, 32, 0, 0},       {1, 1, 32, 0, 4},     {1, 8, 8, 0, 1},
  };
  for (const auto& k : cases)
    EXPECT_EQ(c.BytesPerLine(k.pixels, k.bits, k.boundary, k.truncate), k.expected)
        << k.pixels << " px, " << k.bits << " bpp, boundary " << k.boundary << ", truncate " << k.truncate;
}

TEST(ImageCalc, ComposedSizes) {
  CImageCalc c;
  EXPECT_EQ(c.BytesPerImage(1001, 10, 1, 32, 0), 1280u);
  EXPECT_EQ(c.MmToLineBytes(210, 200, 1, 32, 1), c.BytesPerLine(1653, 1, 32, 1));
  EXPECT_EQ(c.UnitToLineBytes(850, 200, 100, 8, 32, 0), 1700u);
  EXPECT_EQ(c.MmToImageBytes(210, 297, 200, 200, 8, 8, 0), 1653u * 2338u);
  EXPECT_EQ(c.UnitToImageBytes(850, 1100, 100, 100, 100, 24, 8, 0), 850u * 3u * 1100u);
  // Three planes in DWORD layout: one byte per pixel.
  EXPECT_EQ(c.DwordLineBytes(1001, 3, 32, 0), 1004u);
  EXPECT_EQ(c.DwordLineBytes(1001, 3, 8, 0), 1001u);
  EXPECT_EQ(c.DwordLineBytes(1001, 1, 32, 0), 128u);
  EXPECT_EQ(c.DwordImageBytes(1001, 2, 3, 32, 0), 2008u);
  EXPECT_EQ(c.DwordImageBytes(1001, 2, 8, 32, 0), 2008u);
}

TEST(ImageCalc, ArithmeticIs32BitUnsigned) {
  CImageCalc c;
  // 500000 mm x 10 x 1200 overflows 32 bits and wraps, as the original does.
  std::uint32_t wrapped = static_cast<std::uint32_t>(500000u * 10u * 1200u) / 254u;
  EXPECT_EQ(c.MmToPixels(500000, 1200), wrapped);
  // A negative length is taken as unsigned.
  EXPECT_EQ(c.UnitToPixels(-1, 1, 1), 0xFFFFFFFFu);
}

}  // namespace
