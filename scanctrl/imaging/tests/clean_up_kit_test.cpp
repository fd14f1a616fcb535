#include <gtest/gtest.h>

#include "kit_fixture.h"

#include <cstring>

namespace {

using testpages::Page;

TEST_F(CleanUpKit, BindsTheKitFromTheSystemFolder) {
  ASSERT_EQ(kit.Bind(), 0);
  ASSERT_TRUE(kit.IsLoaded());
  char path[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameA(kit.Module(), path, sizeof path), 0u);
  EXPECT_NE(std::string(path).find("system32/SfKesto.so"), std::string::npos) << path;
  EXPECT_TRUE(w32test::MessageBoxLog().empty());
  kit.Release();
  EXPECT_FALSE(kit.IsLoaded());
  EXPECT_FALSE(kit.HoldsPage());
  EXPECT_EQ(kit.KitImage(), -1);
}

TEST_F(CleanUpKit, NoKitInTheSystemFolder) {
  w32test::SetSetting("system_dir", root + "/empty");
  EXPECT_EQ(kit.Bind(), 0x2312);
  EXPECT_FALSE(kit.IsLoaded());
  EXPECT_TRUE(w32test::MessageBoxLog().empty());
  // Nothing bound: every kit operation refuses and the page stays.
  Page page(LIB_COMP_BINARY, 1, 16, 4, 8);
  page.Fill([](std::int32_t x, std::int32_t y) { return (x + y) & 1; });
  const auto bytes = page.Bytes();
  EXPECT_EQ(kit.Rotate(&page.image, LIB_ROTATE_CW90), 0x2312);
  EXPECT_EQ(kit.Deskew(&page.image), 0x2312);
  EXPECT_EQ(page.Bytes(), bytes);
  EXPECT_FALSE(kit.HoldsPage());
}

TEST_F(CleanUpKit, AMissingEntryPointIsShownByNameAndFailsTheBinding) {
  for (const char* name : CCleanUpKit::kEntryNames) {
    SCOPED_TRACE(name);
    w32test::ClearMessageBoxLog();
    UseTestKit(name);
    // Keep the kit in the process past Release to read its call counts.
    HMODULE held = LoadLibraryA((TestKitFolder(name) + "\\SfKesto.dll").c_str());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(kit.Bind(), 0x2312);
    EXPECT_TRUE(kit.IsLoaded()) << "a module loaded before the failure stays until the release";
    auto log = w32test::MessageBoxLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].text, name);
    EXPECT_EQ(log[0].caption, name);
    EXPECT_EQ(log[0].flags, MB_OK);
    kit.Release();
    auto calls = reinterpret_cast<SF_TESTCALLS>(GetProcAddress(held, "SfTestCalls"));
    ASSERT_NE(calls, nullptr);
    EXPECT_EQ(calls("FfDone"), 0) << "FfDone is called only when it was bound";
    auto reset = reinterpret_cast<SF_TESTRESET>(GetProcAddress(held, "SfTestReset"));
    reset();
    FreeLibrary(held);
  }
  // With every name present the release ends the kit.
  UseTestKit("full");
  HMODULE held = LoadLibraryA((TestKitFolder("full") + "\\SfKesto.dll").c_str());
  ASSERT_EQ(kit.Bind(), 0);
  kit.Release();
  EXPECT_EQ(reinterpret_cast<SF_TESTCALLS>(GetProcAddress(held, "SfTestCalls"))("FfDone"), 1);
  reinterpret_cast<SF_TESTRESET>(GetProcAddress(held, "SfTestReset"))();
  FreeLibrary(held);
}

struct BinaryCase {
  std::int32_t width, lines, boundary, polarity;
};

TEST_F(CleanUpKit, BinaryRotationsFollowThePixelMaps) {
  ASSERT_EQ(kit.Bind(), 0);
  const BinaryCase cases[] = {{37, 23, 8, 0}, {37, 23, 32, 1}, {64, 5, 32, 0}, {1, 1, 8, 0}, {130, 70, 8, 1}};
  for (const auto& c : cases) {
    for (std::int32_t code : {LIB_ROTATE_CW90, LIB_ROTATE_CCW90, LIB_ROTATE_180}) {
      SCOPED_TRACE(::testing::Message() << c.width << "x" << c.lines << " boundary " << c.boundary << " polarity "
                                        << c.polarity << " code " << code);
      Page page(LIB_COMP_BINARY, 1, c.width, c.lines, c.boundary, 300, c.polarity);
      page.Fill([](std::int32_t x, std::int32_t y) { return Bit(x, y); });
      ASSERT_EQ(kit.Rotate(&page.image, code), 0);
      EXPECT_TRUE(kit.HoldsPage());
      EXPECT_NE(kit.KitImage(), -1);
      EXPECT_EQ(page.image.hImageData, 0u) << "the page lies with the kit";
      ASSERT_EQ(kit.GetScanFix(&page.image), 0);
      EXPECT_FALSE(kit.HoldsPage());
      EXPECT_EQ(kit.KitImage(), -1);
      const bool quarter = code != LIB_ROTATE_180;
      const std::int32_t W = quarter ? c.lines : c.width, H = quarter ? c.width : c.lines;
      ASSERT_EQ(page.image.nPixelsPerLine, W);
      ASSERT_EQ(page.image.nLines, H);
      const std::int32_t line = testpages::LineBytes(W, 1, c.boundary);
      EXPECT_EQ(page.image.nBytesPerLine, line);
      EXPECT_EQ(page.image.dwDataSize, static_cast<std::uint32_t>(line * H));
      EXPECT_EQ(GlobalFlags(page.image.hImageData) & GMEM_LOCKCOUNT, 0u) << "handed back unlocked";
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
          ASSERT_EQ(page.Pixel(x, y), Bit(i, j)) << "source " << i << "," << j;
        }
      }
      // Bits past the last pixel of a line are 0.
      for (std::int32_t y = 0; y < H; ++y)
        for (std::int32_t x = W; x < line * 8; ++x) ASSERT_EQ(page.Pixel(x, y), 0u);
    }
  }
}

TEST_F(CleanUpKit, FourQuarterTurnsGiveTheOriginalWithOneHandOverEachWay) {
  UseTestKit("full");
  ASSERT_EQ(kit.Bind(), 0);
  for (auto [code, turns] : {std::pair{LIB_ROTATE_CW90, 4}, {LIB_ROTATE_CCW90, 4}, {LIB_ROTATE_180, 2}}) {
    for (const BinaryCase& c : {BinaryCase{2480, 101, 8, 0}, BinaryCase{333, 517, 32, 1}}) {
      SCOPED_TRACE(::testing::Message() << "code " << code << " " << c.width << "x" << c.lines);
      Reset();
      Page page(LIB_COMP_BINARY2, 1, c.width, c.lines, c.boundary, 300, c.polarity);
      page.Fill([](std::int32_t x, std::int32_t y) { return Bit(x, y); });
      const LIB_IMAGE before = page.image;
      const auto bytes = page.Bytes();
      for (int t = 0; t < turns; ++t) ASSERT_EQ(kit.Rotate(&page.image, code), 0);
      ASSERT_EQ(kit.GetScanFix(&page.image), 0);
      EXPECT_EQ(page.Bytes(), bytes);
      EXPECT_EQ(page.image.nPixelsPerLine, before.nPixelsPerLine);
      EXPECT_EQ(page.image.nLines, before.nLines);
      EXPECT_EQ(page.image.nBytesPerLine, before.nBytesPerLine);
      EXPECT_EQ(page.image.dwDataSize, before.dwDataSize);
      EXPECT_EQ(std::memcmp(before.dwCarried, page.image.dwCarried, sizeof before.dwCarried), 0);
      EXPECT_EQ(Calls("ReadImage"), 1);
      EXPECT_EQ(Calls("ImageFlip"), turns);
      EXPECT_EQ(Calls("WriteImage"), 1);
      EXPECT_EQ(Calls("FreeImage"), 1);
    }
  }
}

TEST_F(CleanUpKit, RotatedThenDeskewedGoesOverOnceAndComesBackOnce) {
  UseTestKit("full");
  ASSERT_EQ(kit.Bind(), 0);
  Reset();
  Page page(LIB_COMP_BINARY, 1, 200, 120, 8);
  page.Fill([](std::int32_t x, std::int32_t y) { return Bit(x, y); });
  ASSERT_EQ(kit.Rotate(&page.image, LIB_ROTATE_180), 0);
  ASSERT_EQ(kit.Deskew(&page.image), 0);
  EXPECT_EQ(Calls("ReadImage"), 1);
  EXPECT_EQ(Calls("ImageFlip"), 1);
  EXPECT_EQ(Calls("ImageDeskew"), 1);
  EXPECT_EQ(Calls("WriteImage"), 0);
  ASSERT_EQ(kit.GetScanFix(&page.image), 0);
  EXPECT_EQ(Calls("WriteImage"), 1);
  EXPECT_EQ(kit.GetScanFix(&page.image), 0x2312) << "nothing left with the kit";
  EXPECT_EQ(Calls("WriteImage"), 1);
}

TEST_F(CleanUpKit, KitErrorsBecomeLibraryCodes) {
  UseTestKit("full");
  ASSERT_EQ(kit.Bind(), 0);
  enum Step { kHandOver, kWhileHeld, kTakeBack };
  struct Case {
    const char* what;
    const char* function;
    std::int32_t error;
    Step step;
    std::uint16_t expected;
  } cases[] = {
      {"option refused at the hand-over", "StringOpt", 4005, kHandOver, 0x2312},
      {"read out of memory", "ReadImage", 4001, kHandOver, 0x1020},
      {"read failed", "ReadImage", 4004, kHandOver, 0x2312},
      {"flip out of memory", "ImageFlip", 4001, kWhileHeld, 0x1020},
      {"flip failed", "ImageFlip", 4002, kWhileHeld, 0x2312},
      {"deskew out of memory", "ImageDeskew", 4001, kWhileHeld, 0x1020},
      {"deskew failed", "ImageDeskew", 4003, kWhileHeld, 0x2312},
      {"option refused at the take-back", "StringOpt", 4002, kTakeBack, 0x2312},
      {"write out of memory", "WriteImage", 4001, kTakeBack, 0x1020},
      {"write failed", "WriteImage", 4006, kTakeBack, 0x2312},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    Page page(LIB_COMP_BINARY, 1, 45, 17, 32);
    page.Fill([](std::int32_t x, std::int32_t y) { return Bit(x, y); });
    const LIB_IMAGE before = page.image;
    const auto bytes = page.Bytes();
    const bool deskew = std::strcmp(c.function, "ImageDeskew") == 0;
    auto step = [&] { return deskew ? kit.Deskew(&page.image) : kit.Rotate(&page.image, LIB_ROTATE_180); };

    if (c.step == kHandOver) {
      FailNext(c.function, c.error);
      EXPECT_EQ(step(), c.expected);
      // A failed hand-over leaves the page in the record, unlocked.
      EXPECT_FALSE(kit.HoldsPage());
      EXPECT_EQ(kit.KitImage(), -1);
      EXPECT_EQ(std::memcmp(&before, &page.image, sizeof before), 0);
      EXPECT_EQ(page.Bytes(), bytes);
      EXPECT_EQ(GlobalFlags(page.image.hImageData) & GMEM_LOCKCOUNT, 0u);
      continue;
    }
    if (c.step == kWhileHeld) {
      ASSERT_EQ(kit.Rotate(&page.image, LIB_ROTATE_180), 0);
      FailNext(c.function, c.error);
      EXPECT_EQ(step(), c.expected);
      EXPECT_TRUE(kit.HoldsPage()) << "the page stays with the kit";
      ASSERT_EQ(kit.GetScanFix(&page.image), 0);
      ASSERT_EQ(kit.Rotate(&page.image, LIB_ROTATE_180), 0);
      ASSERT_EQ(kit.GetScanFix(&page.image), 0);
      EXPECT_EQ(page.Bytes(), bytes);
      continue;
    }
    // A failed take-back loses the pixels: geometry stays, no block.
    ASSERT_EQ(kit.Rotate(&page.image, LIB_ROTATE_180), 0);
    FailNext(c.function, c.error);
    EXPECT_EQ(kit.GetScanFix(&page.image), c.expected);
    EXPECT_EQ(page.image.hImageData, 0u);
    EXPECT_EQ(page.image.nPixelsPerLine, before.nPixelsPerLine);
    EXPECT_EQ(page.image.nLines, before.nLines);
    EXPECT_FALSE(kit.HoldsPage());
    EXPECT_EQ(kit.KitImage(), -1);
    EXPECT_EQ(Calls("FreeImage"), 1) << "the kit image is released either way";
  }
}

TEST_F(CleanUpKit, NoMemoryForTheReturnedPage) {
  ASSERT_EQ(kit.Bind(), 0);
  Page page(LIB_COMP_BINARY, 1, 80, 60, 8);
  page.Fill([](std::int32_t x, std::int32_t y) { return Bit(x, y); });
  ASSERT_EQ(kit.Rotate(&page.image, LIB_ROTATE_CW90), 0);
  w32test::FailNthGlobalAlloc(1);
  EXPECT_EQ(kit.GetScanFix(&page.image), 0x2312);
  EXPECT_EQ(page.image.hImageData, 0u);
  EXPECT_FALSE(kit.HoldsPage());
}

TEST_F(CleanUpKit, PagesTheKitCannotTakeStayInTheRecord) {
  ASSERT_EQ(kit.Bind(), 0);
  struct Case {
    const char* what;
    void (*spoil)(LIB_IMAGE&);
    std::uint16_t expected;
  } cases[] = {
      {"wider than 16 bits", [](LIB_IMAGE& i) { i.nPixelsPerLine = 40000; }, 0x2312},
      {"no lines", [](LIB_IMAGE& i) { i.nLines = 0; }, 0x2312},
      {"no line boundary", [](LIB_IMAGE& i) { i.nLineBoundary = 0; }, 0x2312},
      {"more lines than the block", [](LIB_IMAGE& i) { i.nLines = 1000; }, 0x2312},
      {"resolution beyond 16 bits", [](LIB_IMAGE& i) { i.nYResolution = 70000; }, 0x2312},
      {"no data", [](LIB_IMAGE& i) { i.hImageData = 0; }, 0x1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Page page(LIB_COMP_BINARY, 1, 64, 10, 8);
    const HGLOBAL block = page.image.hImageData;
    c.spoil(page.image);
    const LIB_IMAGE before = page.image;
    EXPECT_EQ(kit.Rotate(&page.image, LIB_ROTATE_CW90), c.expected);
    EXPECT_EQ(std::memcmp(&before, &page.image, sizeof before), 0);
    EXPECT_FALSE(kit.HoldsPage());
    page.image.hImageData = block;
  }
  Page page(LIB_COMP_BINARY, 1, 64, 10, 8);
  EXPECT_EQ(kit.Rotate(&page.image, 4), 0x2309);
  EXPECT_EQ(kit.Rotate(&page.image, 0), 0x2309);
  EXPECT_FALSE(kit.HoldsPage()) << "a bad code hands nothing over";
  EXPECT_EQ(kit.Rotate(nullptr, 1), 0x1000);
  EXPECT_EQ(kit.Deskew(nullptr), 0x1000);
  EXPECT_EQ(kit.SetScanFix(nullptr), 0x1000);
  EXPECT_EQ(kit.GetScanFix(nullptr), 0x1000);
  EXPECT_EQ(kit.GetScanFix(&page.image), 0x2312) << "no page with the kit";
}

TEST_F(CleanUpKit, ReleaseWithAPageInTheKitLeavesNothingBehind) {
  ASSERT_EQ(kit.Bind(), 0);
  Page page(LIB_COMP_BINARY, 1, 64, 10, 8);
  ASSERT_EQ(kit.Rotate(&page.image, LIB_ROTATE_CW90), 0);
  kit.Release();
  EXPECT_FALSE(kit.HoldsPage());
  ASSERT_EQ(kit.Bind(), 0) << "a second binding after a release";
  ASSERT_EQ(kit.Bind(), 0) << "and a binding over a binding";
}

}  // namespace
