// The endorser through its exports, loaded by path from the stage tree.
#include <gtest/gtest.h>

#include "imprint_reference.h"
#include "test_pages.h"

#include <endc_control.h>
#include <gdi/testing.h>
#include <status_words.h>
#include <win32.h>
#include <win32/library.h>
#include <win32/testing.h>

#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using testpages::Page;

using InitFn = END_STATUS (*)();
using RunFn = END_STATUS (*)(LIB_IMAGE*, LIB_ENDORSER_DATA*, LIB_ENDORSER_FONT*);
using DiscardFn = END_STATUS (*)();
using PixelFn = END_STRING_PIXEL (*)(LIB_IMAGE*, LIB_ENDORSER_DATA*, LIB_ENDORSER_FONT*);

const std::string kText = imprint::kImprintText;


class EndorserExports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* stage = std::getenv("KESTO_STAGE");
    ASSERT_NE(stage, nullptr);
    module_ = LoadLibraryA((std::string(stage) + "/windows/twain_32/kesto_v2/scanctrl/Endorser.dll").c_str());
    ASSERT_NE(module_, nullptr) << w32::LastLoadError();
    init_ = reinterpret_cast<InitFn>(GetProcAddress(module_, "edInitEndorser"));
    run_ = reinterpret_cast<RunFn>(GetProcAddress(module_, "edRunEndorser"));
    discard_ = reinterpret_cast<DiscardFn>(GetProcAddress(module_, "edDiscardEndorser"));
    pixel_ = reinterpret_cast<PixelFn>(GetProcAddress(module_, "edGetImagePixel"));
    ASSERT_TRUE(init_ && run_ && discard_ && pixel_);
  }
  static void TearDownTestSuite() { FreeLibrary(module_); }

  void SetUp() override {
    ASSERT_EQ(init_(), 0x90000u);
    global_ = w32test::GlobalLiveCount();
    gdi_ = w32test::GdiLiveObjectCount();
  }
  void TearDown() override {
    w32test::ResetGdiFaults();
    w32test::FailNthGlobalAlloc(0);
    EXPECT_EQ(w32test::GlobalLiveCount(), global_) << "memory blocks left behind";
    EXPECT_EQ(w32test::GdiLiveObjectCount(), gdi_) << "drawing objects left behind";
    EXPECT_EQ(discard_(), 0x90000u);
  }

  static END_STATUS Run(Page& page, LIB_ENDORSER_DATA d, LIB_ENDORSER_FONT f) { return run_(&page.image, &d, &f); }

  static HMODULE module_;
  static InitFn init_;
  static RunFn run_;
  static DiscardFn discard_;
  static PixelFn pixel_;
  std::size_t global_ = 0, gdi_ = 0;
};

HMODULE EndorserExports::module_ = nullptr;
InitFn EndorserExports::init_ = nullptr;
RunFn EndorserExports::run_ = nullptr;
DiscardFn EndorserExports::discard_ = nullptr;
PixelFn EndorserExports::pixel_ = nullptr;

// A page of one value everywhere (binary pages: whole bytes).
void Blank(Page& page, std::uint8_t value) {
  page.SetBytes(std::vector<std::uint8_t>(GlobalSize(page.image.hImageData), value));
}

// A binary page with a pattern, so that kept bits show.
void Pattern(Page& page) {
  page.Fill([](std::int32_t x, std::int32_t y) { return ((x / 3 + y / 5) % 4 == 0) ? 1u : 0u; });
}

TEST_F(EndorserExports, PointSizesGiveTheirPixelHeightAtThePageResolution) {
  struct Case {
    const char* face;
    std::int32_t points, dpi, em;
  } cases[] = {
      {"Arial", 10, 300, 41}, {"Arial", 12, 200, 33},          {"Times New Roman", 9, 300, 37},
      {"Courier New", 24, 400, 133}, {"Unknown Face", 10, 600, 83}, {"Arial", 72, 300, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.face << " " << c.points << " pt at " << c.dpi << " dpi");
    EXPECT_EQ(imprint::EmHeight(c.points, c.dpi), c.em);
    Page page(LIB_COMP_GREY, 8, 100, 100, 8, c.dpi);
    LIB_ENDORSER_DATA d = imprint::ImprintData(0, 0);
    LIB_ENDORSER_FONT f = imprint::ImprintFont(c.face, c.points, 0, 0, 0);
    END_STRING_PIXEL measured = pixel_(&page.image, &d, &f);
    imprint::TextBitmap reference = imprint::Render(c.face, c.em, kText);
    EXPECT_EQ(measured.nWidth, reference.extent.cx);
    EXPECT_EQ(measured.nHeight, reference.extent.cy);
    EXPECT_GT(measured.nHeight, c.em);
  }
}

TEST_F(EndorserExports, MeasuredTextIsWhatThePageShows) {
  struct Case {
    const char* face;
    std::int32_t points;
    const char* text;
  } cases[] = {{"Arial", 10, "KESTO 0001"}, {"Times New Roman", 14, "Received 17 May"}, {"Courier New", 8, "|||iii"},
               {"Arial", 20, "W"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Page page(LIB_COMP_GREY, 8, 1600, 200, 32);
    Blank(page, 255);
    LIB_ENDORSER_DATA d = imprint::ImprintData(0, 0, c.text);
    LIB_ENDORSER_FONT f = imprint::ImprintFont(c.face, c.points, 0, 0, 0);
    END_STRING_PIXEL size = pixel_(&page.image, &d, &f);
    ASSERT_EQ(Run(page, d, f), 0x90000u);
    int left = INT_MAX, right = -1, top = INT_MAX, bottom = -1;
    for (int y = 0; y < page.image.nLines; ++y)
      for (int x = 0; x < page.image.nPixelsPerLine; ++x)
        if (page.Pixel(x, y) == 0) {
          left = std::min(left, x), right = std::max(right, x);
          top = std::min(top, y), bottom = std::max(bottom, y);
        }
    ASSERT_GE(right, 0) << "nothing was imprinted";
    // The ink lies inside the measured box and fills most of its width.
    EXPECT_LT(right, size.nWidth);
    EXPECT_LT(bottom, size.nHeight);
    EXPECT_GE(right - left + 1, size.nWidth * 7 / 10);
    EXPECT_GE(bottom - top + 1, size.nHeight / 2);
  }
}

TEST_F(EndorserExports, BinaryImprintLandsAtTheByteOfItsOffset) {
  struct Case {
    std::int32_t x, y;
    std::uint8_t color;
    std::int32_t polarity, boundary;
  } cases[] = {
      {12, 7, 0, 0, 8},     // (12 + 4) / 8: byte 2
      {3, 0, 255, 1, 32},   // byte 0, white
      {100, 20, 0, 0, 32},  // byte 13
      {4, 2, 255, 0, 8},    // byte 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "offset " << c.x << "," << c.y << " colour " << int(c.color));
    Page before(LIB_COMP_BINARY, 1, 700, 120, c.boundary, 300, c.polarity), page(LIB_COMP_BINARY, 1, 700, 120,
                                                                                   c.boundary, 300, c.polarity);
    Pattern(before);
    page.SetBytes(before.Bytes());
    ASSERT_EQ(Run(page, imprint::ImprintData(c.x, c.y, kText, 37, 11), imprint::ImprintFont("Arial", 10, c.color, c.color, c.color)), 0x90000u);
    const imprint::TextBitmap text = imprint::Render("Arial", imprint::EmHeight(10, 300), kText);
    const long long byte = (c.x + 4) / 8;
    EXPECT_GT(imprint::ExpectImprint(before, page, text, {byte * 8, c.y, LLONG_MAX, LLONG_MAX}, c.color), 100);
  }
}

// Black text is ink on a binary page of either polarity: on a blank page it
// turns paper bits into ink bits, white text on blank paper changes nothing,
// and white text on a page all ink shows as paper.
TEST_F(EndorserExports, BinaryImprintColoursFollowThePagesPaper) {
  struct Case {
    std::int32_t polarity;
    bool inkPage;  // the page all ink instead of all paper
    std::uint8_t color;
    bool shows;
  } cases[] = {
      {1, false, 0, true},    {0, false, 0, true},    {1, false, 255, false},
      {0, false, 255, false}, {1, true, 255, true},   {0, true, 255, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "polarity " << c.polarity << (c.inkPage ? ", ink page" : ", blank page")
                                      << ", colour " << int(c.color));
    const std::uint8_t paper = c.polarity == 1 ? 0xFF : 0x00;
    const std::uint8_t fill = c.inkPage ? static_cast<std::uint8_t>(~paper) : paper;
    Page page(LIB_COMP_BINARY, 1, 640, 100, 8, 300, c.polarity);
    Blank(page, fill);
    ASSERT_EQ(Run(page, imprint::ImprintData(16, 10), imprint::ImprintFont("Arial", 10, c.color, c.color, c.color)),
              0x90000u);
    long changed = 0;
    for (std::uint8_t byte : page.Bytes()) changed += std::popcount(static_cast<unsigned>(byte ^ fill));
    if (c.shows) {
      EXPECT_GT(changed, 100) << "the text's pixels";
    } else {
      EXPECT_EQ(changed, 0);
    }
  }
}

TEST_F(EndorserExports, GreyImprintTakesTheColoursRedComponent) {
  struct Case {
    std::uint8_t r, g, b;
    std::int32_t x, y;
  } cases[] = {{0, 0, 0, 5, 3}, {255, 255, 255, 0, 0}, {153, 153, 153, 31, 9}, {204, 204, 204, 64, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "colour " << int(c.r) << " at " << c.x << "," << c.y);
    Page before(LIB_COMP_GREY, 8, 750, 150, 32), page(LIB_COMP_GREY, 8, 750, 150, 32);
    before.Fill([](std::int32_t x, std::int32_t y) { return static_cast<std::uint32_t>((x + 2 * y) % 97 + 100); });
    page.SetBytes(before.Bytes());
    ASSERT_EQ(Run(page, imprint::ImprintData(c.x, c.y), imprint::ImprintFont("Times New Roman", 12, c.r, c.g, c.b)), 0x90000u);
    const imprint::TextBitmap text = imprint::Render("Times New Roman", imprint::EmHeight(12, 300), kText);
    EXPECT_GT(imprint::ExpectImprint(before, page, text, {c.x, c.y, LLONG_MAX, LLONG_MAX}, c.r), 100);
  }
}

TEST_F(EndorserExports, ColoursFollowTheColourTable) {
  const struct {
    std::uint8_t red, green, blue;
    const char* allowed;  // compositions 0 to 7
  } table[] = {
      {0, 0, 0, "11111111"},   {255, 255, 255, "11111111"}, {153, 153, 153, "00100111"}, {204, 204, 204, "00100111"},
      {153, 0, 0, "00000111"}, {255, 0, 0, "00011111"},     {153, 153, 0, "00000111"},   {255, 255, 0, "00011111"},
      {0, 153, 0, "00000111"}, {0, 255, 0, "00011111"},     {0, 153, 153, "00000111"},   {0, 255, 255, "00011111"},
      {0, 0, 153, "00000111"}, {0, 0, 255, "00011111"},     {153, 0, 153, "00000111"},   {255, 0, 255, "00011111"},
  };
  const std::int32_t bits[8] = {1, 1, 8, 8, 8, 24, 8, 24};
  for (const auto& row : table) {
    for (std::int32_t composition = 0; composition < 8; ++composition) {
      SCOPED_TRACE(::testing::Message() << int(row.red) << "," << int(row.green) << "," << int(row.blue)
                                        << " on composition " << composition);
      Page page(composition, bits[composition], 64, 40, 8);
      const END_STATUS expected = row.allowed[composition] == '1' ? 0x90000u : 0x92504u;
      EXPECT_EQ(Run(page, imprint::ImprintData(0, 0), imprint::ImprintFont("Arial", 6, row.red, row.green, row.blue)), expected);
    }
  }
  // A colour that is not in the table, and a table colour with one component off.
  for (std::int32_t composition = 0; composition < 8; ++composition) {
    Page page(composition, bits[composition], 64, 40, 8);
    EXPECT_EQ(Run(page, imprint::ImprintData(0, 0), imprint::ImprintFont("Arial", 6, 1, 2, 3)), 0x92504u);
    EXPECT_EQ(Run(page, imprint::ImprintData(0, 0), imprint::ImprintFont("Arial", 6, 153, 153, 152)), 0x92504u);
  }
  // Grey 153 is refused on a binary page.
  Page binary(LIB_COMP_BINARY, 1, 64, 40, 8);
  EXPECT_EQ(Run(binary, imprint::ImprintData(0, 0), imprint::ImprintFont("Arial", 6, 153, 153, 153)), 0x92504u);
  // A composition outside the table's eight.
  Page odd(9, 8, 64, 40, 8);
  EXPECT_EQ(Run(odd, imprint::ImprintData(0, 0), imprint::ImprintFont("Arial", 6, 0, 0, 0)), 0x92504u);
}

TEST_F(EndorserExports, PagesThatDoNotMatchTheirCompositionAreRefusedUnchanged) {
  struct Case {
    const char* what;
    std::int32_t composition, bits;
    void (*spoil)(LIB_IMAGE&);
    END_STATUS expected;
  } cases[] = {
      {"colour page of 24 bits: passes, nothing drawn", LIB_COMP_COLOR, 24, nullptr, 0x90000},
      {"colour page of 8 bits", LIB_COMP_COLOR, 8, nullptr, 0x92506},
      {"binary page of 8 bits", LIB_COMP_BINARY, 8, nullptr, 0x92506},
      {"grey page of 1 bit", LIB_COMP_GREY, 1, nullptr, 0x92506},
      {"eight-colour page of 24 bits", LIB_COMP_COLOR8, 24, nullptr, 0x92506},
      {"eight-colour page: nothing drawn", LIB_COMP_COLOR8B, 8, nullptr, 0x90000},
      {"no pixel data", LIB_COMP_GREY, 8, [](LIB_IMAGE& i) { i.hImageData = 0; }, 0x92506},
      {"more lines than the block", LIB_COMP_GREY, 8, [](LIB_IMAGE& i) { i.nLines *= 2; }, 0x92506},
      {"lines shorter than their pixels", LIB_COMP_GREY, 8, [](LIB_IMAGE& i) { i.nBytesPerLine = 10; }, 0x92506},
      {"negative line length", LIB_COMP_BINARY, 1, [](LIB_IMAGE& i) { i.nBytesPerLine = -8; }, 0x92506},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Page page(c.composition, c.bits, 200, 60, 8);
    page.Fill([&](std::int32_t x, std::int32_t y) { return c.bits == 1 ? (x + y) % 2u : (x * y) % 251u; });
    const HGLOBAL block = page.image.hImageData;
    const auto bytes = page.Bytes();
    if (c.spoil) c.spoil(page.image);
    EXPECT_EQ(Run(page, imprint::ImprintData(2, 2), imprint::ImprintFont("Arial", 10, 0, 0, 0)), c.expected);
    page.image.hImageData = block;
    EXPECT_EQ(page.Bytes(), bytes);
  }
}

TEST_F(EndorserExports, ImprintsPartlyOffThePageStayInsideIt) {
  struct Case {
    std::int32_t composition, x, y;
  } cases[] = {
      {LIB_COMP_BINARY, 12, -5},      // text rows 5 onwards from page line 0
      {LIB_COMP_GREY, 12, -5},        //
      {LIB_COMP_BINARY, -12, 3},      // (−12 + 4) / 8 = −1: the first text byte is left off
      {LIB_COMP_BINARY, -3, 3},       // (−3 + 4) / 8 = 0
      {LIB_COMP_GREY, -12, 3},        // −(−12) / 8 = 1 text byte left off
      {LIB_COMP_GREY, -100, -20},     //
      {LIB_COMP_BINARY, 560, 30},     // runs past the right edge
      {LIB_COMP_GREY, 561, 30},       // and past a partial byte at the right
      {LIB_COMP_GREY, 250, 80},       // past the bottom
      {LIB_COMP_BINARY, 250, 80},     //
      {LIB_COMP_GREY, -20000, 0},     // entirely off to the left
      {LIB_COMP_BINARY, 0, -400},     // entirely above
      {LIB_COMP_GREY, 700, 0},        // entirely to the right
      {LIB_COMP_BINARY, 0, 100},      // entirely below
  };
  const imprint::TextBitmap text = imprint::Render("Arial", imprint::EmHeight(10, 300), kText);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "composition " << c.composition << " at " << c.x << "," << c.y);
    const std::int32_t bits = c.composition == LIB_COMP_GREY ? 8 : 1;
    Page before(c.composition, bits, 640, 100, 32), page(c.composition, bits, 640, 100, 32);
    if (bits == 1)
      Blank(before, 0xFF);
    else
      Blank(before, 200);
    page.SetBytes(before.Bytes());
    ASSERT_EQ(Run(page, imprint::ImprintData(c.x, c.y), imprint::ImprintFont("Arial", 10, 0, 0, 0)), 0x90000u);
    imprint::Placement at{};
    const long long bpl = page.image.nBytesPerLine, lines = page.image.nLines;
    if (bits == 1) {
      const long long byte = (c.x + 4) / 8;  // truncating, as the merge does
      at = {byte * 8, c.y, LLONG_MAX, c.y < 0 ? lines + c.y : lines};
    } else if (c.x < 0) {
      at = {-8LL * (-c.x / 8), c.y, 8 * (bpl / 8), lines};
    } else {
      at = {c.x, c.y, c.x + 8 * ((bpl - c.x) / 8), lines};
    }
    imprint::ExpectImprint(before, page, text, at, 0);
  }
}

TEST_F(EndorserExports, LongTextsAreShortenedBelow32767Pixels) {
  const std::string text(263, 'W');
  const int em = imprint::EmHeight(72, 300);
  const imprint::TextBitmap whole = imprint::Render("Arial", em, text);
  ASSERT_GE(whole.extent.cx, 32767);
  // The longest prefix whose rounded width stays below the limit.
  std::size_t keep = text.size();
  while (imprint::RoundedWidth("Arial", em, text.substr(0, keep)) >= 32767) --keep;
  const imprint::TextBitmap shown = imprint::Render("Arial", em, text.substr(0, keep));
  ASSERT_LT(keep, text.size());

  Page before(LIB_COMP_BINARY, 1, 40000, whole.height, 32), page(LIB_COMP_BINARY, 1, 40000, whole.height, 32);
  Blank(before, 0xFF);
  page.SetBytes(before.Bytes());
  LIB_ENDORSER_DATA d = imprint::ImprintData(0, 0, text);
  LIB_ENDORSER_FONT f = imprint::ImprintFont("Arial", 72, 0, 0, 0);
  EXPECT_EQ(pixel_(&page.image, &d, &f).nWidth, whole.extent.cx) << "measuring does not shorten";
  ASSERT_EQ(run_(&page.image, &d, &f), 0x90000u);
  imprint::ExpectImprint(before, page, shown, {0, 0, LLONG_MAX, LLONG_MAX}, 0);
}

TEST_F(EndorserExports, FailuresUnwindAndLeaveThePageUnchanged) {
  struct Case {
    const char* function;  // a drawing function, or "" for memory
    unsigned nth_block;    // memory: the n-th block from now fails
    END_STATUS expected;
  } cases[] = {
      {"GetDC", 0, 0x92507},
      {"CreateCompatibleDC", 0, 0x92507},
      {"CreateFontIndirectA", 0, 0x92503},
      {"SelectObject", 0, 0x92503},
      {"GetTextExtentPoint32A", 0, 0x92507},
      {"CreateCompatibleBitmap", 0, 0x92507},
      {"ExtTextOutA", 0, 0x92507},
      {"GetObjectA", 0, 0x92507},
      {"GetBitmapBits", 0, 0x92507},
      {"DeleteDC", 0, 0x92507},
      {"", 1, 0x92507},  // the text bitmap's block
      {"", 2, 0x91020},  // the merge's scratch line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(*c.function ? c.function : "memory");
    Page page(LIB_COMP_GREY, 8, 500, 80, 8);
    page.Fill([](std::int32_t x, std::int32_t y) { return static_cast<std::uint32_t>((x ^ y) & 0xFF); });
    const auto bytes = page.Bytes();
    // A failed DeleteDC leaves its context behind, as on the original platform.
    if (std::strcmp(c.function, "DeleteDC") == 0) ++gdi_;
    if (*c.function)
      w32test::FailNthGdiCall(c.function, 1);
    else
      w32test::FailNthGlobalAlloc(c.nth_block);
    EXPECT_EQ(Run(page, imprint::ImprintData(10, 10), imprint::ImprintFont("Arial", 10, 0, 0, 0)), c.expected);
    w32test::ResetGdiFaults();
    w32test::FailNthGlobalAlloc(0);
    EXPECT_EQ(page.Bytes(), bytes);
    EXPECT_EQ(w32test::GlobalLiveCount(), global_ + 1) << "only the page's own block";
    EXPECT_EQ(w32test::GdiLiveObjectCount(), gdi_);
  }
  // A point size beyond any font.
  Page page(LIB_COMP_GREY, 8, 100, 20, 8);
  EXPECT_EQ(Run(page, imprint::ImprintData(0, 0), imprint::ImprintFont("Arial", 100000, 0, 0, 0)), 0x92503u);
  EXPECT_EQ(Run(page, imprint::ImprintData(0, 0), imprint::ImprintFont("Arial", INT_MAX, 0, 0, 0)), 0x92503u);
  // Measuring with such a font falls back to the context's default font.
  LIB_ENDORSER_DATA d = imprint::ImprintData(0, 0);
  LIB_ENDORSER_FONT f = imprint::ImprintFont("Arial", 100000, 0, 0, 0);
  END_STRING_PIXEL fallback = pixel_(&page.image, &d, &f);
  HDC dc = CreateCompatibleDC(nullptr);
  SIZE s{};
  GetTextExtentPoint32(dc, kText.data(), static_cast<int>(kText.size()), &s);
  DeleteDC(dc);
  EXPECT_EQ(fallback.nWidth, s.cx);
  EXPECT_EQ(fallback.nHeight, s.cy);
}

TEST_F(EndorserExports, EdgeOffsetsSaturateInsteadOfOverflowing) {
  Page before(LIB_COMP_GREY, 8, 100, 40, 8), page(LIB_COMP_GREY, 8, 100, 40, 8);
  Blank(before, 9);
  page.SetBytes(before.Bytes());
  for (auto [x, wx] : {std::pair{INT_MIN, 1}, {INT_MAX, -1}, {INT_MIN, INT_MAX}, {INT_MAX, INT_MIN}}) {
    LIB_ENDORSER_DATA d = imprint::ImprintData(0, 0);
    d.nImprintX = x;
    d.nWindowX = wx;
    d.nImprintY = x;
    d.nWindowY = wx;
    LIB_ENDORSER_FONT f = imprint::ImprintFont("Arial", 8, 0, 0, 0);
    EXPECT_EQ(run_(&page.image, &d, &f), 0x90000u);
  }
  EXPECT_EQ(page.Bytes(), before.Bytes());
}

TEST_F(EndorserExports, LifecycleAndMissingArguments) {
  Page page(LIB_COMP_GREY, 8, 100, 40, 8);
  LIB_ENDORSER_DATA d = imprint::ImprintData(0, 0);
  LIB_ENDORSER_FONT f = imprint::ImprintFont("Arial", 8, 0, 0, 0);
  EXPECT_EQ(run_(nullptr, &d, &f), 0x91000u);
  EXPECT_EQ(run_(&page.image, nullptr, &f), 0x91000u);
  EXPECT_EQ(run_(&page.image, &d, nullptr), 0x91000u);
  EXPECT_EQ(pixel_(nullptr, &d, &f).nWidth, 0);
  // A second initialisation replaces the object (the sanitizer build reports a leak otherwise).
  EXPECT_EQ(init_(), 0x90000u);
  EXPECT_EQ(init_(), 0x90000u);
  EXPECT_EQ(run_(&page.image, &d, &f), 0x90000u);
  EXPECT_EQ(discard_(), 0x90000u);
  // Without an object nothing runs and nothing crashes.
  EXPECT_EQ(run_(&page.image, &d, &f), 0x91000u);
  EXPECT_EQ(pixel_(&page.image, &d, &f).nWidth, 0);
  EXPECT_EQ(discard_(), 0x90000u);
  EXPECT_EQ(init_(), 0x90000u);
  // A text field without its terminator is read to the end of the field only.
  std::memset(d.szText, 'A', sizeof d.szText);
  EXPECT_GT(pixel_(&page.image, &d, &f).nWidth, 0);
  EXPECT_EQ(run_(&page.image, &d, &f), 0x90000u);
  // An empty text draws nothing.
  const auto bytes = page.Bytes();
  d.szText[0] = '\0';
  EXPECT_EQ(run_(&page.image, &d, &f), 0x90000u);
  EXPECT_EQ(page.Bytes(), bytes);
}

TEST_F(EndorserExports, ImprintedPagePicture) {
  Page page(LIB_COMP_GREY, 8, 1240, 300, 32, 150);
  page.Fill([](std::int32_t x, std::int32_t y) { return static_cast<std::uint32_t>(235 - (x + y) % 20); });
  ASSERT_EQ(Run(page, imprint::ImprintData(40, 30, "KESTO 2024/05/17 No.000123"), imprint::ImprintFont("Arial", 24, 0, 0, 0)), 0x90000u);
  ASSERT_EQ(Run(page, imprint::ImprintData(40, 130, "Times New Roman 18 pt, grey 153"), imprint::ImprintFont("Times New Roman", 18, 153, 153, 153)),
            0x90000u);
  ASSERT_EQ(Run(page, imprint::ImprintData(40, 210, "Courier New 16 pt"), imprint::ImprintFont("Courier New", 16, 0, 0, 0)), 0x90000u);
  EXPECT_FALSE(testpages::WritePng(page.image, "imprinted_page").empty());
}

}  // namespace
