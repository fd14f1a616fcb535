#include <gtest/gtest.h>

#include "test_pages.h"

#include <imaging/plane_rotation.h>
#include <win32/memory.h>
#include <win32/testing.h>

#include <cstring>
#include <vector>

namespace {

using testpages::Page;

struct PlaneRoutine : ::testing::Test {
  TR_STATE* state = nullptr;
  void SetUp() override { ASSERT_EQ(trCreate(&state), TR_OK); }
  void TearDown() override { trFree(state); }
};

TEST_F(PlaneRoutine, AnswersItsCodes) {
  EXPECT_EQ(trSetMode(nullptr, TR_MAGIC, TR_MODE_CW90), TR_NO_STATE);
  EXPECT_EQ(trSetMode(state, 99, TR_MODE_CW90), TR_NOT_READY);
  EXPECT_EQ(trSetMode(state, TR_MAGIC, 9), TR_BAD_MODE);
  EXPECT_EQ(trSetMode(state, TR_MAGIC, 13), TR_BAD_MODE);
  std::vector<std::uint8_t> src(64, 1), dst(64, 0);
  // No mode set yet: the state is not initialised.
  EXPECT_EQ(trRotate(state, src.data(), 4, 2, 4, dst.data(), 2, 4, 2), TR_NOT_READY);
  EXPECT_EQ(trRotate(nullptr, src.data(), 4, 2, 4, dst.data(), 2, 4, 2), TR_NOT_READY);
  ASSERT_EQ(trSetMode(state, TR_MAGIC, TR_MODE_CW90), TR_OK);
  EXPECT_EQ(state->nMagic, TR_MAGIC);
  struct Case {
    std::int32_t mode, w, h, s, W, H, S, pb, expected;
  } cases[] = {
      {TR_MODE_CW90, 4, 2, 4, 2, 4, 2, 1, TR_OK},
      {TR_MODE_CW90, 4, 2, 3, 2, 4, 2, 1, TR_BAD_SIZE},   // source line shorter than its pixels
      {TR_MODE_CW90, 4, 2, 4, 2, 4, 1, 1, TR_BAD_SIZE},   // destination line too
      {TR_MODE_CW90, 4, 2, 4, 1, 4, 1, 1, TR_BAD_SIZE},   // W < h
      {TR_MODE_CCW90, 4, 2, 4, 2, 3, 2, 1, TR_BAD_SIZE},  // H < w
      {TR_MODE_180, 4, 2, 4, 3, 2, 3, 1, TR_BAD_SIZE},    // W < w
      {TR_MODE_180, 4, 2, 4, 4, 1, 4, 1, TR_BAD_SIZE},    // H < h
      {TR_MODE_180, 4, 2, 4, 4, 2, 4, 1, TR_OK},
      {TR_MODE_180, 4, 2, 11, 4, 2, 12, 3, TR_BAD_SIZE},  // 3-byte pixels need 12 bytes
      {TR_MODE_180, 4, 2, 12, 4, 2, 12, 3, TR_OK},
      {TR_MODE_180, 4, 2, 12, 4, 2, 12, 2, TR_BAD_SIZE},
      {TR_MODE_180, -1, 2, 12, 4, 2, 12, 1, TR_BAD_SIZE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mode << " " << c.w << "x" << c.h << "/" << c.s << " -> " << c.W << "x"
                                      << c.H << "/" << c.S << " pb " << c.pb);
    ASSERT_EQ(trSetMode(state, TR_MAGIC, c.mode), TR_OK);
    EXPECT_EQ(trRotate(state, src.data(), c.w, c.h, c.s, dst.data(), c.W, c.H, c.S, c.pb), c.expected);
  }
  state->nMode = 42;
  EXPECT_EQ(trRotate(state, src.data(), 4, 2, 4, dst.data(), 4, 2, 4), TR_BAD_MODE);
}

TEST_F(PlaneRoutine, PixelMapsHoldAndLeaveTheRestZero) {
  const std::int32_t w = 5, h = 3;
  for (int pb : {1, 3}) {
    for (std::int32_t mode : {TR_MODE_CW90, TR_MODE_CCW90, TR_MODE_180}) {
      SCOPED_TRACE(::testing::Message() << "mode " << mode << " pb " << pb);
      const bool quarter = mode != TR_MODE_180;
      // Destinations larger than needed, lines padded.
      const std::int32_t W = (quarter ? h : w) + 2, H = (quarter ? w : h) + 1;
      const std::int32_t s = w * pb + 3, S = W * pb + 5;
      std::vector<std::uint8_t> src(static_cast<std::size_t>(s) * h, 0xEE), dst(static_cast<std::size_t>(S) * H, 0);
      auto value = [&](int j, int i, int k) { return static_cast<std::uint8_t>(1 + (j * w + i) * 3 + k); };
      for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
          for (int k = 0; k < pb; ++k) src[j * s + i * pb + k] = value(j, i, k);
      ASSERT_EQ(trSetMode(state, TR_MAGIC, mode), TR_OK);
      ASSERT_EQ(trRotate(state, src.data(), w, h, s, dst.data(), W, H, S, pb), TR_OK);
      std::vector<bool> written(dst.size(), false);
      for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
          int row, col;
          if (mode == TR_MODE_CW90) {
            row = i, col = W - 1 - j;
          } else if (mode == TR_MODE_CCW90) {
            row = H - 1 - i, col = j;
          } else {
            row = H - 1 - j, col = W - 1 - i;
          }
          for (int k = 0; k < pb; ++k) {
            const std::size_t at = static_cast<std::size_t>(row) * S + col * pb + k;
            EXPECT_EQ(dst[at], value(j, i, k)) << "source row " << j << " column " << i;
            written[at] = true;
          }
        }
      }
      for (std::size_t at = 0; at < dst.size(); ++at) {
        if (!written[at]) {
          ASSERT_EQ(dst[at], 0) << "byte " << at;
        }
      }
    }
  }
}

// Pages of the library's compositions turned through the whole operation.
class PlaneRotation : public ::testing::Test {
 protected:
  void SetUp() override { live_ = w32test::GlobalLiveCount(); }
  void TearDown() override {
    w32test::FailNthGlobalAlloc(0);
    EXPECT_EQ(w32test::GlobalLiveCount(), live_);
  }
  static std::uint32_t Pattern(std::int32_t x, std::int32_t y, std::int32_t bits) {
    std::uint32_t v = static_cast<std::uint32_t>(x * 7 + y * 131 + 1);
    return bits == 24 ? (v * 2654435761u) & 0xFFFFFF : v & 0xFF;
  }
  std::size_t live_ = 0;
};

TEST_F(PlaneRotation, GreyFiveByThreeWithBoundary32) {
  Page page(LIB_COMP_GREY, 8, 5, 3, 32);
  page.Fill([](std::int32_t x, std::int32_t y) { return 10 * y + x + 1; });
  ASSERT_EQ(imaging::ColorRotate(&page.image, LIB_ROTATE_CW90, nullptr), 0);
  EXPECT_EQ(page.image.nPixelsPerLine, 3);
  EXPECT_EQ(page.image.nLines, 5);
  EXPECT_EQ(page.image.nBytesPerLine, 4);
  EXPECT_EQ(page.image.dwDataSize, 20u);
  EXPECT_EQ(GlobalSize(page.image.hImageData), 20u);
  std::vector<std::uint8_t> bytes = page.Bytes();
  for (int row = 0; row < 5; ++row) {
    EXPECT_EQ(bytes[row * 4 + 3], 0) << "padding of line " << row;
    for (int col = 0; col < 3; ++col)  // new (row i, col W-1-j) = old (row j, col i)
      EXPECT_EQ(bytes[row * 4 + col], 10 * (2 - col) + row + 1) << row << "," << col;
  }
}

TEST_F(PlaneRotation, QuarterTurnsFollowThePixelMapsAndFourGiveTheOriginal) {
  struct Case {
    std::int32_t composition, bits, boundary, width, lines;
  } cases[] = {
      {LIB_COMP_GREY, 8, 8, 37, 23},   {LIB_COMP_GREY, 8, 32, 37, 23},  {LIB_COMP_COLOR8, 8, 32, 6, 9},
      {LIB_COMP_COLOR8B, 8, 8, 1, 1},  {LIB_COMP_COLOR, 24, 8, 37, 23}, {LIB_COMP_COLOR, 24, 32, 37, 23},
      {LIB_COMP_COLOR_PALETTE, 24, 32, 5, 3}, {LIB_COMP_COLOR, 24, 32, 64, 3},
  };
  for (const auto& c : cases) {
    for (std::int32_t code : {LIB_ROTATE_CW90, LIB_ROTATE_CCW90, LIB_ROTATE_180}) {
      SCOPED_TRACE(::testing::Message() << "composition " << c.composition << " boundary " << c.boundary << " "
                                        << c.width << "x" << c.lines << " code " << code);
      Page page(c.composition, c.bits, c.width, c.lines, c.boundary);
      page.Fill([&](std::int32_t x, std::int32_t y) { return Pattern(x, y, c.bits); });
      const std::vector<std::uint8_t> original = page.Bytes();
      ASSERT_EQ(imaging::ColorRotate(&page.image, code, nullptr), 0);
      const bool quarter = code != LIB_ROTATE_180;
      const std::int32_t W = quarter ? c.lines : c.width, H = quarter ? c.width : c.lines;
      ASSERT_EQ(page.image.nPixelsPerLine, W);
      ASSERT_EQ(page.image.nLines, H);
      const std::int32_t line = testpages::LineBytes(W, c.bits, c.boundary);
      EXPECT_EQ(page.image.nBytesPerLine, line);
      EXPECT_EQ(page.image.dwDataSize, static_cast<std::uint32_t>(line * H));
      for (std::int32_t j = 0; j < c.lines; ++j) {
        for (std::int32_t i = 0; i < c.width; ++i) {
          std::int32_t x, y;
          if (code == LIB_ROTATE_CW90) {
            y = i, x = W - 1 - j;
          } else if (code == LIB_ROTATE_CCW90) {
            y = H - 1 - i, x = j;
          } else {
            y = H - 1 - j, x = W - 1 - i;
          }
          ASSERT_EQ(page.Pixel(x, y), Pattern(i, j, c.bits)) << "source " << i << "," << j;
        }
      }
      const int turns = code == LIB_ROTATE_180 ? 2 : 4;
      for (int t = 1; t < turns; ++t) ASSERT_EQ(imaging::ColorRotate(&page.image, code, nullptr), 0);
      EXPECT_EQ(page.image.nPixelsPerLine, c.width);
      EXPECT_EQ(page.image.nLines, c.lines);
      EXPECT_EQ(page.Bytes(), original);
    }
  }
}

TEST_F(PlaneRotation, RefusalsLeaveThePageAsItWas) {
  struct Case {
    const char* what;
    std::int32_t composition, bits, code;
    void (*spoil)(LIB_IMAGE&);
    std::uint16_t expected;
  } cases[] = {
      {"code 4", LIB_COMP_GREY, 8, 4, nullptr, 0x2309},
      {"code 0", LIB_COMP_COLOR, 24, 0, nullptr, 0x2309},
      {"code -1", LIB_COMP_GREY, 8, -1, nullptr, 0x2309},
      {"binary", LIB_COMP_BINARY, 1, 1, nullptr, 0x2301},
      {"binary 2", LIB_COMP_BINARY2, 1, 1, nullptr, 0x2301},
      {"unused composition", LIB_COMP_UNUSED, 8, 1, nullptr, 0x2301},
      {"no data", LIB_COMP_GREY, 8, 1, [](LIB_IMAGE& i) { i.hImageData = 0; }, 0x1020},
      {"more lines than the block", LIB_COMP_GREY, 8, 1, [](LIB_IMAGE& i) { i.nLines += 1; }, 0x2314},
      {"line shorter than its pixels", LIB_COMP_GREY, 8, 3, [](LIB_IMAGE& i) { i.nBytesPerLine = 4; }, 0x2314},
      {"no line boundary", LIB_COMP_GREY, 8, 1, [](LIB_IMAGE& i) { i.nLineBoundary = 0; }, 0x2309},
      {"no lines", LIB_COMP_GREY, 8, 1, [](LIB_IMAGE& i) { i.nLines = 0; }, 0x2309},
      {"16 bits a pixel", LIB_COMP_GREY, 8, 1, [](LIB_IMAGE& i) { i.nBitsPerPixel = 16; }, 0x2309},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Page page(c.composition, c.bits, 7, 5, 8);
    page.Fill([&](std::int32_t x, std::int32_t y) { return Pattern(x, y, c.bits) & (c.bits == 1 ? 1 : ~0u); });
    const HGLOBAL block = page.image.hImageData;
    if (c.spoil) c.spoil(page.image);
    const LIB_IMAGE before = page.image;
    const std::vector<std::uint8_t> bytes = page.Bytes();
    EXPECT_EQ(imaging::ColorRotate(&page.image, c.code, nullptr), c.expected);
    EXPECT_EQ(std::memcmp(&before, &page.image, sizeof before), 0);
    EXPECT_EQ(page.Bytes(), bytes);
    page.image.hImageData = block;
  }
  EXPECT_EQ(imaging::ColorRotate(nullptr, 1, nullptr), 0x1000);
}

TEST_F(PlaneRotation, NoMemoryForTheNewBlock) {
  Page page(LIB_COMP_GREY, 8, 40, 30, 32);
  page.Fill([](std::int32_t x, std::int32_t y) { return Pattern(x, y, 8); });
  const LIB_IMAGE before = page.image;
  const std::vector<std::uint8_t> bytes = page.Bytes();
  w32test::FailNthGlobalAlloc(1);
  EXPECT_EQ(imaging::ColorRotate(&page.image, LIB_ROTATE_CW90, nullptr), 0x1020);
  EXPECT_EQ(std::memcmp(&before, &page.image, sizeof before), 0);
  EXPECT_EQ(page.Bytes(), bytes);
}

TEST_F(PlaneRotation, RotatedColourPagePicture) {
  // A colour page with a red bar along its top and a blue square at its top
  // left: after a clockwise quarter turn the bar runs down the right side.
  Page page(LIB_COMP_COLOR, 24, 300, 200, 32, 100);
  page.Fill([](std::int32_t x, std::int32_t y) -> std::uint32_t {
    if (y < 20) return 0xD02020;
    if (x < 50 && y < 70) return 0x2030D0;
    return (static_cast<std::uint32_t>(x * 255 / 300) << 8) | static_cast<std::uint32_t>(y);
  });
  ASSERT_EQ(imaging::ColorRotate(&page.image, LIB_ROTATE_CW90, nullptr), 0);
  EXPECT_EQ(page.Pixel(199, 0), 0xD02020u);
  EXPECT_EQ(page.Pixel(199, 299), 0xD02020u);
  EXPECT_EQ(page.Pixel(150, 10), 0x2030D0u);
  EXPECT_FALSE(testpages::WritePng(page.image, "rotated_colour_page").empty());
}

}  // namespace
