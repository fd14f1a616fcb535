// The packed DIB functions: layout, conversion, resize and view, against
// blocks built byte by byte; damaged headers; allocation failures.
#include "preview_fixture.h"

#include "preview/dib_funcs.h"
#include "settings/cursor_port.h"

#include "win32/memory.h"
#include "win32/system.h"
#include "win32/testing.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <set>
#include <string>

using namespace ptest;

namespace {

// The base class counts live global blocks in SetUp and compares them in TearDown, so a block a
// test receives has to be freed before the test ends, including one returned where null was
// expected.
class DibFuncsTest : public PreviewTest {
 protected:
  // The tests set its cursor and viewSectionFails members directly. GoogleTest builds a new
  // fixture for each test, so neither setting carries over to the next one.
  TDIBfuncs f;
};

TEST_F(DibFuncsTest, AllocDibWritesTheHeaderColourTableAndPaddedRows) {
  struct Case {
    int width, height, bits;
    std::uint64_t palette, stride;
  };
  // Rows are padded to 4 bytes: 33 pixels at 1 bit need 33 bits and take 8 bytes, 9 at 4 bits need
  // 36 bits and take 8, 7 at 24 bits need 21 bytes and take 24. The colour table has 2^bits
  // entries of 4 bytes, none at 24 bits.
  for (const Case c : {Case{1, 1, 1, 8, 4}, Case{33, 3, 1, 8, 8}, Case{9, 2, 4, 64, 8}, Case{5, 3, 8, 1024, 8},
                       Case{7, 2, 24, 0, 24}, Case{1, 1, 24, 0, 4}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bits);
    void* d = f.AllocDib(c.width, c.height, c.bits);
    ASSERT_NE(d, nullptr);
    const HGLOBAL h = GlobalHandle(d);
    // The size must match exactly, with no slack: 5x3 at 8 bits is 40 + 1024 + 3 * 8 = 1088 bytes.
    EXPECT_EQ(GlobalSize(h), 40 + c.palette + c.stride * c.height);
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 1u) << "moveable, locked once";
    const std::vector<std::uint8_t> b = Bytes(d);
    EXPECT_EQ(b[0], 40);
    EXPECT_EQ(Width(d), c.width);
    EXPECT_EQ(Height(d), c.height);
    EXPECT_EQ(b[12], 1);
    EXPECT_EQ(Bits(d), c.bits);
    for (int i = 16; i < 40; ++i) EXPECT_EQ(b[i], 0) << "header byte " << i;
    for (std::uint64_t i = 0; i < c.palette; ++i) {
      // An 8-bit table starts as a grey ramp: entry 5 fills bytes 20 to 23 with 5, 5, 5, 0. The
      // 1-bit and 4-bit tables start as zeros, so their callers have to supply colours.
      const std::uint8_t want = c.bits == 8 && i % 4 != 3 ? static_cast<std::uint8_t>(i / 4) : 0;
      ASSERT_EQ(b[40 + i], want) << "colour table byte " << i;
    }
    for (std::size_t i = 40 + c.palette; i < b.size(); ++i) ASSERT_EQ(b[i], 0);
    TDIBfuncs::FreeDib(d);
  }
}

TEST_F(DibFuncsTest, AllocDibRefusesSizesAndDepthsOutsideItsRange) {
  // Each row breaks one limit and keeps the other two values valid, so a check that goes missing
  // shows up under its own case. The accepted depths are 1, 4, 8 and 24.
  for (auto [w, h, bits] : {std::tuple{0, 1, 24}, {1, 0, 24}, {-1, 1, 8}, {1, -5, 8}, {kMaxDibSide + 1, 1, 8},
                            {1, kMaxDibSide + 1, 8}, {4, 4, 16}, {4, 4, 32}, {4, 4, 2}})
    EXPECT_EQ(f.AllocDib(w, h, bits), nullptr) << w << "x" << h << "x" << bits;
}

TEST_F(DibFuncsTest, To24BitTakesEachDepthsColoursFromItsTable) {
  // The three channels of an entry differ (entry 0 is 0x102030, entry 1 is 0x204060), so swapped
  // red and blue or an index off by one changes the result. The mask is needed because high
  // entries exceed 24 bits.
  auto palette = [](int i) { return static_cast<std::uint32_t>(0x102030 * (i + 1)) & 0xFFFFFF; };
  for (int bits : {1, 4, 8, 24}) {
    // These widths end inside a byte at 1 and 4 bits and leave padding at 24 bits, where 3 pixels
    // take 9 bytes of a 12-byte row. A converter that ignored either would go wrong at the row
    // ends.
    for (int width : {1, 3, 7, 13}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, width " << width);
      auto value = [&](int x, int y) -> std::uint32_t {
        // The modulo keeps an index inside its table; at 24 bits the product is the colour itself.
        const std::uint32_t v = static_cast<std::uint32_t>(x * 7 + y * 3);
        return bits == 24 ? (v * 0x0B0D11) & 0xFFFFFF : v % (1u << bits);
      };
      void* src = MakeDib(width, 5, bits, value, palette);
      const std::vector<std::uint8_t> before = Bytes(src);
      void* out = f.To24Bit(src);
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(Bits(out), 24);
      EXPECT_EQ(Width(out), width);
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < width; ++x)
          ASSERT_EQ(Pixel(out, x, y), bits == 24 ? value(x, y) : palette(static_cast<int>(value(x, y))))
              << x << "," << y;
      EXPECT_EQ(Bytes(src), before) << "the source is the caller's";
      TDIBfuncs::FreeDib(out);
      TDIBfuncs::FreeDib(src);
    }
  }
}

TEST_F(DibFuncsTest, To24BitShowsTheWaitCursorAndRestoresIt) {
  RecordingCursorPort cursor;
  f.cursor = &cursor;
  void* src = MakeDib(2, 2, 8, [](int, int) { return 9; });
  void* out = f.To24Bit(src);
  ASSERT_NE(out, nullptr);
  // The comparison covers the whole log, so a third cursor call or a missing restore fails as well
  // as a wrong order.
  EXPECT_EQ(cursor.log(), (std::vector<std::string>{"set 32514", "set 32512"}));
  TDIBfuncs::FreeDib(out);
  TDIBfuncs::FreeDib(src);
}

// x0 and x1 are both inclusive, and the buffer is laid out from x0 even when x0 lies left of the
// image. Clipping therefore leaves a gap at the front of the buffer instead of shifting the
// pixels.
TEST_F(DibFuncsTest, LineCopiesClipToTheRow) {
  struct Case {
    int y, x0, x1;
    bool ok;
    std::size_t at;  // buffer offset of the first pixel copied
    // Columns that remain after clipping to the 4-pixel row, both inclusive.
    int first, last;
  };
  // With x0 = -2 and x1 = 1, pixel 0 lands at 3 * (0 - -2) = 6 and pixel 1 at 9, while bytes 0 to
  // 5 and byte 12 keep their fill. The refused cases lie wholly right or left of the row, or name
  // a row above or below the image.
  for (const Case c : {Case{0, -2, 1, true, 6, 0, 1}, Case{1, 0, 3, true, 0, 0, 3}, Case{0, 2, 99, true, 0, 2, 3},
                       Case{0, 4, 5, false, 0, 0, 0}, Case{0, -3, -1, false, 0, 0, 0}, Case{2, 0, 3, false, 0, 0, 0},
                       Case{-1, 0, 3, false, 0, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << "y " << c.y << " x " << c.x0 << ".." << c.x1);
    void* d = MakeDib(4, 2, 24, [](int x, int y) { return static_cast<std::uint32_t>(0x010203 * (x + 1) + y); });
    // The fill marks bytes that were not written; no channel of this image reaches 0xAA.
    // Unclipped, the span 2..99 would need 294 bytes, far more than these 64, so the clip has to
    // come before the copy.
    std::vector<BYTE> buffer(64, 0xAA);
    EXPECT_EQ(f.GetLine24(d, c.y, c.x0, c.x1, buffer.data()), c.ok);
    if (!c.ok) {
      EXPECT_EQ(buffer, std::vector<BYTE>(64, 0xAA)) << "nothing copied";
      TDIBfuncs::FreeDib(d);
      continue;
    }
    for (std::size_t i = 0; i < c.at; ++i) EXPECT_EQ(buffer[i], 0xAA);
    for (int x = c.first; x <= c.last; ++x) {
      const std::size_t at = c.at + 3 * static_cast<std::size_t>(x - c.first);
      // The buffer holds blue, green, red; the shifts rebuild the 0xRRGGBB value that Pixel
      // returns.
      EXPECT_EQ(buffer[at] | buffer[at + 1] << 8 | buffer[at + 2] << 16, static_cast<int>(Pixel(d, x, c.y)));
    }
    EXPECT_EQ(buffer[c.at + 3 * static_cast<std::size_t>(c.last - c.first + 1)], 0xAA) << "no more than the span";
    // The reverse copy writes the same span back.
    std::vector<BYTE> marks(64, 0x5A);
    // The marks are uniform, so this shows which columns are written, not which buffer offset each
    // one is read from.
    ASSERT_TRUE(f.PutLine24(d, c.y, c.x0, c.x1, marks.data()));
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(Pixel(d, x, c.y) == 0x5A5A5A, x >= c.first && x <= c.last) << x;
    TDIBfuncs::FreeDib(d);
  }

  // A null block: white over the span, and false.
  std::vector<BYTE> buffer(32, 0);
  // With no image there is no width to clip to, so only the negative columns drop out: pixels 0 to
  // 2 of the span -2..2 turn white, which is bytes 6 to 14.
  EXPECT_FALSE(f.GetLine24(nullptr, 0, -2, 2, buffer.data()));
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(buffer[i], i >= 6 && i < 15 ? 255 : 0) << i;
  EXPECT_FALSE(f.PutLine24(nullptr, 0, 0, 2, buffer.data()));
}

TEST_F(DibFuncsTest, PaletteSizeFollowsTheHeaderKind) {
  struct Case {
    std::uint32_t size;
    std::uint16_t bits;
    std::uint32_t clrUsed;
    std::uint32_t want;
  };
  // A nonzero clrUsed decides the size at 4 bytes an entry, even at 24 bits, where 3 gives 12.
  // Without it the depth decides. The 12-byte header has 3-byte entries, so 4 bits give 16 * 3 =
  // 48, and a header of any other size tried here gives 0.
  for (const Case c : {Case{40, 8, 16, 64}, Case{40, 16, 0, 12}, Case{40, 1, 0, 8}, Case{40, 4, 0, 64},
                       Case{40, 8, 0, 1024}, Case{40, 24, 0, 0}, Case{40, 24, 3, 12}, Case{40, 32, 0, 0},
                       Case{12, 1, 0, 6}, Case{12, 4, 0, 48}, Case{12, 8, 0, 768}, Case{12, 24, 0, 0},
                       Case{64, 8, 0, 0}}) {
    std::vector<std::uint8_t> b(40, 0);
    Put32(&b[0], c.size);
    // The 12-byte header stores width and height in 16 bits each, which puts the bit count at
    // offset 10 instead of 14. It has no colour count field.
    if (c.size == 12) {
      Put16(&b[10], c.bits);
    } else {
      Put16(&b[14], c.bits);
      Put32(&b[32], c.clrUsed);
    }
    void* d = RawBlock(b);
    EXPECT_EQ(TDIBfuncs::GetPaletteSize(d), c.want) << c.size << "-byte header, " << c.bits << " bits";
    TDIBfuncs::FreeDib(d);
  }
  EXPECT_EQ(TDIBfuncs::GetPaletteSize(nullptr), 0u);
  // Six bytes end before the bit count at offset 14, so the size the header claims must be checked
  // against the real block before other fields are read.
  void* shortBlock = RawBlock(std::vector<std::uint8_t>{40, 0, 0, 0, 0, 0});
  EXPECT_EQ(TDIBfuncs::GetPaletteSize(shortBlock), 0u) << "a 40-byte header that is not all there";
  TDIBfuncs::FreeDib(shortBlock);
}

TEST_F(DibFuncsTest, ResizeAverageGroupsAndSamplesAndLeavesTheSourceAsItWas) {
  w32test::UseTemporaryRoot();
  char windows[260];
  GetWindowsDirectoryA(windows, sizeof windows);
  // Collects path names only, so comparing two listings finds files added or removed between them,
  // not changed contents.
  auto listing = [&] {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(windows)) names.insert(e.path().string());
    return names;
  };
  const std::set<std::string> filesBefore = listing();

  struct Case {
    int sw, sh, dw, dh;
  };
  RecordingCursorPort cursor;
  f.cursor = &cursor;
  for (const Case c : {Case{10, 1, 5, 1}, Case{10, 7, 5, 3}, Case{3, 2, 8, 5}, Case{9, 9, 1, 1}, Case{9, 4, 1, 9},
                       Case{1, 1, 4, 4}, Case{13, 11, 13, 11}}) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    // Blue follows x, green follows y and red their product, so mixed-up axes or channels show.
    // The largest case, 13x11, reaches 130, 205 and 120, so no channel spills into the next.
    auto value = [](int x, int y) { return static_cast<std::uint32_t>((x * 10 + 10) | (y * 20 + 5) << 8 | (x * y) << 16); };
    void* src = MakeDib(c.sw, c.sh, 24, value);
    const std::vector<std::uint8_t> before = Bytes(src);
    void* dst = f.AllocDib(c.dw, c.dh, 24);
    ASSERT_TRUE(f.ResizeAverage(dst, src));
    EXPECT_EQ(Bytes(src), before);
    // Expected: average per bin along x, then along y, then sample.
    auto bin = [](int m, int n, int i) { return n > 1 ? static_cast<int>(static_cast<std::int64_t>(m - 1) * i / (n - 1)) : 0; };
    // The part of the image that holds valid data after the averaging passes: the target size on
    // an axis that shrinks, the source size on one that does not.
    const int ew = c.dw < c.sw ? c.dw : c.sw, eh = c.dh < c.sh ? c.dh : c.sh;
    std::vector<std::vector<std::array<int, 3>>> img(c.sh, std::vector<std::array<int, 3>>(c.sw));
    for (int y = 0; y < c.sh; ++y)
      for (int x = 0; x < c.sw; ++x) {
        const std::uint32_t v = value(x, y);
        img[y][x] = {int(v & 255), int(v >> 8 & 255), int(v >> 16 & 255)};
      }
    // Shrinking 10 columns to 5 puts column i in bin 4 * i / 9, giving the groups 0-2, 3-4, 5-6,
    // 7-8 and 9 alone. While the target is no larger than the source each bin gets at least one
    // column, so the division by n below is defined.
    if (c.dw < c.sw)
      for (auto& row : img) {
        // Columns from dw onward keep their old values here; the sampling step does not reach them
        // because ew equals dw when the width shrinks.
        std::vector<std::array<int, 3>> out = row;
        for (int b = 0; b < c.dw; ++b) {
          std::array<int, 3> sum{};
          int n = 0;
          for (int x = 0; x < c.sw; ++x)
            if (bin(c.dw, c.sw, x) == b) {
              for (int k = 0; k < 3; ++k) sum[k] += row[x][k];
              ++n;
            }
          // The division truncates, and the pass along y then averages these truncated values.
          // Swapping the two passes could shift a channel slightly, so the order is part of the
          // expected result.
          for (int k = 0; k < 3; ++k) out[b][k] = sum[k] / n;
        }
        row = out;
      }
    if (c.dh < c.sh) {
      // Reading from a copy makes the result independent of the order in which the bins are
      // written.
      auto copy = img;
      for (int x = 0; x < c.sw; ++x)
        for (int b = 0; b < c.dh; ++b) {
          std::array<int, 3> sum{};
          int n = 0;
          for (int y = 0; y < c.sh; ++y)
            if (bin(c.dh, c.sh, y) == b) {
              for (int k = 0; k < 3; ++k) sum[k] += copy[y][x][k];
              ++n;
            }
          for (int k = 0; k < 3; ++k) img[b][x][k] = sum[k] / n;
        }
    }
    for (int y = 0; y < c.dh; ++y)
      for (int x = 0; x < c.dw; ++x) {
        // On an axis that shrank the bin is the index itself. On one that grew, the ends map to
        // the ends and pixels repeat: 3 columns to 8 read source columns 0, 0, 0, 0, 1, 1, 1, 2.
        const auto& p = img[bin(eh, c.dh, y)][bin(ew, c.dw, x)];
        ASSERT_EQ(Pixel(dst, x, y), static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16)) << x << "," << y;
      }
    TDIBfuncs::FreeDib(dst);
    TDIBfuncs::FreeDib(src);
  }
  // Seven cases with two cursor calls each; the 13x11 to 13x11 case counts too, so an equal size
  // does not skip the resize.
  EXPECT_EQ(cursor.log().size(), 14u) << "the wait cursor around each resize";
  EXPECT_EQ(cursor.cursor(), kArrowCursor);
  EXPECT_EQ(listing(), filesBefore) << "a resize writes no file";
}

TEST_F(DibFuncsTest, ResizeAverageRefusesWhatItCannotServe) {
  void* src24 = MakeDib(4, 4, 24, [](int x, int) { return static_cast<std::uint32_t>(x); });
  void* src8 = MakeDib(4, 4, 8, [](int x, int) { return static_cast<std::uint32_t>(x); });
  void* dst = f.AllocDib(2, 2, 24);
  const std::vector<std::uint8_t> dstBefore = Bytes(dst);
  EXPECT_FALSE(f.ResizeAverage(nullptr, src24));
  EXPECT_FALSE(f.ResizeAverage(dst, nullptr));
  EXPECT_FALSE(f.ResizeAverage(dst, src8));
  // Source and target must be different blocks, even though this one has the right depth.
  EXPECT_FALSE(f.ResizeAverage(dst, dst));
  // Without the backup nothing changes.
  const std::vector<std::uint8_t> srcBefore = Bytes(src24);
  // Makes the next global allocation fail; passing 0 afterwards turns the failure off again.
  w32test::FailNthGlobalAlloc(1);
  EXPECT_FALSE(f.ResizeAverage(dst, src24));
  w32test::FailNthGlobalAlloc(0);
  EXPECT_EQ(Bytes(dst), dstBefore);
  EXPECT_EQ(Bytes(src24), srcBefore);
  // ResizeDib hands back the target even when the resize failed: black.
  w32test::FailNthGlobalAlloc(2);
  // The first allocation in this call is the 3x3 target and the second is the backup. Failing the
  // second leaves a zero-filled target with no resize done.
  void* black = f.ResizeDib(src24, 3, 3);
  w32test::FailNthGlobalAlloc(0);
  ASSERT_NE(black, nullptr);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(Pixel(black, x, y), 0u);
  for (void* d : {src24, src8, dst, black}) TDIBfuncs::FreeDib(d);
}

TEST_F(DibFuncsTest, MakeViewDibKeepsTheAspectAndSamplesNearest) {
  // mw and mh bound the view; nw and nh are the size expected after fitting.
  struct Case {
    int w, h, bits, mw, mh, nw, nh;
  };
  // The tighter axis sets the scale and the other is rounded down: 9x3 into 4x4 gives 4 wide and 4
  // * 3 / 9 = 1 high. The view may also grow, as 7x5 into 14x100 becomes 14x10.
  for (const Case c : {Case{400, 200, 24, 100, 100, 100, 50}, Case{200, 400, 8, 100, 100, 50, 100},
                       Case{7, 5, 4, 14, 100, 14, 10}, Case{9, 3, 1, 4, 4, 4, 1}, Case{3, 3, 24, 7, 5, 5, 5}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.bits << " into " << c.mw << "x" << c.mh);
    auto value = [&](int x, int y) -> std::uint32_t {
      const std::uint32_t v = static_cast<std::uint32_t>(x * 31 + y * 17);
      return c.bits == 24 ? v * 0x030507 & 0xFFFFFF : v % (1u << c.bits);
    };
    auto palette = [](int i) { return static_cast<std::uint32_t>(0xFFFFFF - i * 0x010203); };
    void* src = MakeDib(c.w, c.h, c.bits, value, palette);
    void* view = f.MakeViewDib(src, nullptr, c.mw, c.mh);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(Width(view), c.nw);
    EXPECT_EQ(Height(view), c.nh);
    EXPECT_EQ(Bits(view), c.bits);
    // Below 24 bits the view keeps the source's depth and indices, so it needs an identical colour
    // table to show the same colours.
    if (c.bits < 24) {
      const std::uint32_t n = 4u << c.bits;
      EXPECT_EQ(0, std::memcmp(static_cast<std::uint8_t*>(view) + 40, static_cast<std::uint8_t*>(src) + 40, n));
    }
    // The sample is x * w / nw rounded down, which differs from the end-to-end mapping of
    // ResizeAverage: from 400 to 100 columns, the last view column reads source column 396, not
    // 399.
    for (int y = 0; y < c.nh; ++y)
      for (int x = 0; x < c.nw; ++x)
        ASSERT_EQ(Pixel(view, x, y), value(static_cast<int>(std::int64_t{x} * c.w / c.nw),
                                           static_cast<int>(std::int64_t{y} * c.h / c.nh)))
            << x << "," << y;
    TDIBfuncs::FreeDib(view);
    TDIBfuncs::FreeDib(src);
  }
}

TEST_F(DibFuncsTest, MakeViewDibRefusesAZeroMaximumAndAFailedSection) {
  void* src = MakeDib(8, 8, 24, [](int, int) { return 0u; });
  EXPECT_EQ(f.MakeViewDib(src, nullptr, 0, 10), nullptr);
  EXPECT_EQ(f.MakeViewDib(src, nullptr, 10, 0), nullptr);
  EXPECT_EQ(f.MakeViewDib(src, nullptr, -3, -3), nullptr);
  EXPECT_EQ(f.MakeViewDib(src, nullptr, 100000, 100000), nullptr) << "a view above the largest side";
  int asked = 0;
  // The hook counts its calls and answers true, meaning the section fails. The count of 1 below
  // proves the null came through this path and not from an earlier refusal.
  f.viewSectionFails = [&] { return ++asked, true; };
  EXPECT_EQ(f.MakeViewDib(src, nullptr, 4, 4), nullptr);
  EXPECT_EQ(asked, 1);
  // The fallback the canvas then takes.
  void* view = f.ResizeDib(src, 4, 4);
  ASSERT_NE(view, nullptr);
  TDIBfuncs::FreeDib(view);
  TDIBfuncs::FreeDib(src);
}

TEST_F(DibFuncsTest, GeneralFamilyArithmeticAndPixelOrder) {
  struct Row {
    std::int64_t width;
    int bits;
    std::uint64_t row, palette;
  };
  // The depths 16 and 2 are unsupported and give 0 for both sizes, so a caller can treat a zero
  // row as a refusal.
  for (const Row r : {Row{1, 1, 4, 8}, Row{33, 1, 8, 8}, Row{3, 4, 4, 64}, Row{9, 4, 8, 64}, Row{5, 8, 8, 1024},
                      Row{3, 24, 12, 0}, Row{5, 24, 16, 0}, Row{5, 16, 0, 0}, Row{5, 2, 0, 0}}) {
    EXPECT_EQ(TDIBfuncs::RowBytesFor(r.width, r.bits), r.row) << r.width << "x" << r.bits;
    EXPECT_EQ(TDIBfuncs::PaletteBytesForDepth(r.bits), r.palette) << r.bits;
    if (r.row) {
      EXPECT_EQ(TDIBfuncs::RowBytesFor(r.width, r.bits), dib::RowBytes(r.width, r.bits));
    }
  }
  EXPECT_EQ(TDIBfuncs::ImageBytesFor(0, 5, 8), 0u);
  EXPECT_EQ(TDIBfuncs::ImageBytesFor(5, 0, 8), 0u);
  // Five bytes pad to 8, times 3 rows.
  EXPECT_EQ(TDIBfuncs::ImageBytesFor(5, 3, 8), 24u);

  for (int bits : {1, 4, 8}) {
    SCOPED_TRACE(testing::Message() << bits << " bits");
    void* d = MakeDib(11, 3, bits, [&](int x, int y) { return static_cast<std::uint32_t>((x + y) % (1 << bits)); });
    const std::vector<std::uint8_t> before = Bytes(d);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 11; ++x) {
        int v = -1;
        ASSERT_EQ(f.GetPixelIndex(d, x, y, &v), 1);
        EXPECT_EQ(v, (x + y) % (1 << bits));
      }
    // One pixel written: only its bits change.
    ASSERT_EQ(f.SetPixelIndex(d, 5, 1, 0x1FF), 1);
    const std::uint32_t want = bits == 8 ? 0xFF : (1u << bits) - 1;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 11; ++x)
        EXPECT_EQ(Pixel(d, x, y), x == 5 && y == 1 ? want : static_cast<std::uint32_t>((x + y) % (1 << bits)));
    // Column 11 is the first one past the right edge.
    EXPECT_EQ(f.GetPixelIndex(d, 11, 0, nullptr), 0) << "outside the image";
    std::uint8_t* pixels = nullptr;
    std::uint8_t* palette = nullptr;
    std::uint32_t bytes = 0;
    ASSERT_EQ(f.GetBitsPtr(d, &pixels), 1);
    ASSERT_EQ(f.GetPalettePtr(d, &palette), 1);
    EXPECT_EQ(palette, static_cast<std::uint8_t*>(d) + 40);
    EXPECT_EQ(pixels, palette + (4 << bits));
    ASSERT_EQ(f.GetImageBytes(d, &bytes), 1);
    EXPECT_EQ(bytes, 3 * ptest::Stride(11, bits));
    // The arguments are red, green, blue but the table stores blue first: entry 1 begins at byte
    // 4, so 30 goes there and 10 goes to byte 6.
    ASSERT_EQ(f.SetPaletteEntry(d, 1, 10, 20, 30), 1);
    EXPECT_EQ(palette[4], 30);
    EXPECT_EQ(palette[6], 10);
    EXPECT_EQ(f.SetPaletteEntry(d, 1 << bits, 1, 2, 3), 0) << "past the table";
    TDIBfuncs::FreeDib(d);
    (void)before;
  }
  void* rgb = MakeDib(2, 2, 24, [](int, int) { return 0u; });
  // A 24-bit image has no indices, so both index calls refuse it.
  EXPECT_EQ(f.GetPixelIndex(rgb, 0, 0, nullptr), 0);
  EXPECT_EQ(f.SetPixelIndex(rgb, 0, 0, 1), 0);
  TDIBfuncs::FreeDib(rgb);
}

// Headers that do not describe their block: every member answers null,
// false or 0 and reads nothing past the block.
struct Damaged {
  const char* name;
  std::vector<std::uint8_t> bytes;
};

// Apart from the one-byte block, the cases start from a valid 4x4 header at 8 bits and spoil it.
// Where the block is long enough for what the header claims, the refusal has to come from the
// field and not from the length.
std::vector<Damaged> DamagedBlocks() {
  auto block = [](Header h, std::size_t extra) {
    std::vector<std::uint8_t> b = HeaderBytes(h);
    b.resize(b.size() + extra, 0x77);
    return b;
  };
  auto make = [](auto edit) {
    Header h;
    h.width = 4;
    h.height = 4;
    h.bits = 8;
    edit(h);
    return h;
  };
  const std::size_t whole8 = 1024 + 16;  // colour table and rows of 4 x 4 x 8
  std::vector<Damaged> out;
  out.push_back({"one byte", {40}});
  std::vector<std::uint8_t> cut = HeaderBytes(make([](Header&) {}));
  cut.pop_back();
  out.push_back({"header cut short", cut});
  out.push_back({"rows cut short", block(make([](Header&) {}), whole8 - 1)});
  out.push_back({"colour table cut short", block(make([](Header&) {}), 1000)});
  out.push_back({"width lies", block(make([](Header& h) { h.width = 4000; }), whole8)});
  out.push_back({"height lies", block(make([](Header& h) { h.height = 5; }), whole8)});
  // Rows of 4 bytes times this height pass 32 bits. Computed in 32 bits, the total would wrap to
  // 1060, less than the 1080 bytes present, and the block would be accepted.
  out.push_back({"huge height", block(make([](Header& h) { h.height = 0x7FFFFFFF; }), whole8)});
  // The block has room for all 300 entries, so it is the count, above the 256 that 8 bits can
  // index, that must be refused.
  out.push_back({"biClrUsed 300", block(make([](Header& h) { h.clrUsed = 300; }), whole8 + 4 * 300)});
  out.push_back({"biClrUsed 16 at 8 bits", block(make([](Header& h) { h.clrUsed = 16; }), whole8)});
  out.push_back({"biClrUsed at 24 bits", block(make([](Header& h) { h.bits = 24, h.clrUsed = 2; }), 200)});
  out.push_back({"16 bits", block(make([](Header& h) { h.bits = 16; }), whole8)});
  out.push_back({"32 bits", block(make([](Header& h) { h.bits = 32; }), whole8)});
  out.push_back({"negative height", block(make([](Header& h) { h.height = -4; }), whole8)});
  out.push_back({"zero width", block(make([](Header& h) { h.width = 0; }), whole8)});
  out.push_back({"zero height", block(make([](Header& h) { h.height = 0; }), whole8)});
  out.push_back({"core header", block(make([](Header& h) { h.size = 12; }), whole8)});
  // The 68 extra bytes complete a 108-byte header, so the length fits the claim and the header
  // size is the reason to refuse.
  out.push_back({"larger header", block(make([](Header& h) { h.size = 108; }), whole8 + 68)});
  out.push_back({"two planes", block(make([](Header& h) { h.planes = 2; }), whole8)});
  out.push_back({"compressed", block(make([](Header& h) { h.compression = 1; }), whole8)});
  return out;
}

TEST_F(DibFuncsTest, DamagedHeadersGiveNothing) {
  RecordingCursorPort cursor;
  f.cursor = &cursor;
  void* good = f.AllocDib(4, 4, 24);
  for (const Damaged& c : DamagedBlocks()) {
    SCOPED_TRACE(c.name);
    void* d = RawBlock(c.bytes);
    const std::vector<std::uint8_t> before = Bytes(d);
    EXPECT_FALSE(TDIBfuncs::CheckDib(d, nullptr));
    EXPECT_EQ(f.To24Bit(d), nullptr);
    int w = -1, h = -1, bits = -1;
    EXPECT_FALSE(f.GetDibInfo(d, &w, &h, &bits));
    // A failed query leaves the caller's variables alone.
    EXPECT_EQ(w, -1);
    EXPECT_EQ(f.MakeViewDib(d, nullptr, 10, 10), nullptr);
    void* black = f.ResizeDib(d, 2, 2);
    EXPECT_NE(black, nullptr) << "a black block, as for any failed resize";
    TDIBfuncs::FreeDib(black);
    EXPECT_FALSE(f.ResizeAverage(good, d));
    EXPECT_FALSE(f.ResizeAverage(d, good));
    BYTE line[64];
    EXPECT_FALSE(f.GetLine24(d, 0, 0, 3, line));
    EXPECT_FALSE(f.PutLine24(d, 0, 0, 3, line));
    EXPECT_FALSE(f.GetRawLine(d, 8, 4, 4, 0, 0, line));
    // GetRGB returns nothing, so an unchanged r is the sign that it refused; one variable serves
    // all three channels.
    BYTE r = 1;
    f.GetRGB(d, 0, 0, &r, &r, &r);
    f.SetRGB(d, 0, 0, 9, 9, 9);
    EXPECT_EQ(r, 1);
    int v = 0;
    EXPECT_EQ(f.GetSize(d, &w, &h), 0);
    EXPECT_EQ(f.GetPixelIndex(d, 0, 0, &v), 0);
    EXPECT_EQ(f.SetPixelIndex(d, 0, 0, 1), 0);
    EXPECT_EQ(Bytes(d), before) << "a refused block is left as it was";
    TDIBfuncs::FreeDib(d);
  }
  // ResizeDib and ResizeAverage ran on each block too, so the check must come before the wait
  // cursor is shown.
  EXPECT_TRUE(cursor.log().empty()) << "no conversion started";
  // The resizes above each made a target.
  TDIBfuncs::FreeDib(good);
}

TEST_F(DibFuncsTest, ABlockThatIsNotGlobalMemoryIsRefused) {
  // The bytes form a valid 1x1 image at 24 bits, with 64 bytes where 44 are enough, but they
  // belong to a vector. Where the memory came from is the one thing left to refuse.
  std::vector<std::uint8_t> onStack = HeaderBytes(Header{});
  onStack.resize(64, 0);
  EXPECT_FALSE(TDIBfuncs::CheckDib(onStack.data(), nullptr));
  EXPECT_EQ(f.To24Bit(onStack.data()), nullptr);
  EXPECT_FALSE(TDIBfuncs::CheckDib(nullptr, nullptr));
  EXPECT_EQ(f.To24Bit(nullptr), nullptr);
}

TEST_F(DibFuncsTest, EveryFailedAllocationGivesNothingAndLeaksNothing) {
  void* src8 = MakeDib(9, 7, 8, [](int x, int y) { return static_cast<std::uint32_t>(x * y); });
  void* src24 = MakeDib(9, 7, 24, [](int x, int y) { return static_cast<std::uint32_t>(x * 0x10101 + y); });
  struct Op {
    const char* name;
    std::function<void*()> run;
  };
  const Op ops[] = {
      {"To24Bit", [&] { return f.To24Bit(src8); }},
      {"ResizeDib", [&] { return f.ResizeDib(src24, 4, 3); }},
      {"MakeViewDib", [&] { return f.MakeViewDib(src24, nullptr, 5, 5); }},
      {"AllocDib", [&] { return f.AllocDib(3, 3, 4); }},
  };
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    // Fails the first allocation, then the second and so on, until the operation no longer reaches
    // the failing one and succeeds.
    for (unsigned n = 1;; ++n) {
      const std::size_t live = w32test::GlobalLiveCount();
      w32test::FailNthGlobalAlloc(n);
      void* out = op.run();
      w32test::FailNthGlobalAlloc(0);
      // Success means exactly one more live block than before, the result; a leaked temporary
      // would raise the count further and fall through to the checks below.
      if (out && w32test::GlobalLiveCount() == live + 1) {
        // This run had enough allocations; ResizeDib answers its target even
        // when the backup failed, so count it only once nothing failed.
        TDIBfuncs::FreeDib(out);
        // For ResizeDib, n = 1 fails the target and gives null, n = 2 fails the backup and gives a
        // black target, and n = 3 is the first run where nothing fails.
        if (std::string(op.name) != "ResizeDib" || n > 2) break;
        continue;
      }
      EXPECT_EQ(out, nullptr) << "allocation " << n;
      EXPECT_EQ(w32test::GlobalLiveCount(), live) << "allocation " << n;
      // Stops the loop if an operation never succeeds.
      ASSERT_LT(n, 10u);
    }
  }
  TDIBfuncs::FreeDib(src8);
  TDIBfuncs::FreeDib(src24);
}

}  // namespace
