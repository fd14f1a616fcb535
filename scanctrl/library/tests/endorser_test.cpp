// Imprints through the real library and the endorser it loads: text of a
// face and point size at the page's resolution, at the imprint position less
// the scan window's offset, in the red component of its colour; checked
// against the text drawn with the platform's text functions directly. Right
// alignment against a sample text, and the endorser's measurement against
// the ink the page shows.
#include "library_test_support.h"

#include "imprint_reference.h"
#include "test_pages.h"

#include <gdi/testing.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace libtest {
namespace {

using testpages::Page;

const std::string kText = imprint::kImprintText;


// Where text pixel (0, 0) lands for an imprint at page offset (x, y), and how
// far the merge draws: binary pages take whole bytes from (x + 4) / 8 and skip
// the page's last -y lines when y is negative; grey pages take whole text
// bytes that fit in the line.
imprint::Placement Where(const LIB_IMAGE& page, long long x, long long y) {
  const long long bpl = page.nBytesPerLine, lines = page.nLines;
  if (page.nBitsPerPixel == 1) {
    const long long byte = (x + 4) / 8;
    return {byte * 8, y, LLONG_MAX, y < 0 ? lines + y : lines};
  }
  if (x < 0) return {-8 * (-x / 8), y, 8 * (bpl / 8), lines};
  return {x, y, x + 8 * ((bpl - x) / 8), lines};
}

void FillBinary(Page& page) {
  page.Fill([](std::int32_t x, std::int32_t y) { return ((x / 3 + y / 5) % 4 == 0) ? 1u : 0u; });
}
void FillGrey(Page& page) {
  page.Fill([](std::int32_t x, std::int32_t y) { return static_cast<std::uint32_t>((x + 2 * y) % 97 + 100); });
}

// The box of the page's pixels of one value.
struct Box {
  int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
};
Box InkBox(const Page& page, std::uint32_t ink) {
  Box b;
  for (int y = 0; y < page.image.nLines; ++y)
    for (int x = 0; x < page.image.nPixelsPerLine; ++x)
      if (page.Pixel(x, y) == ink) {
        b.left = std::min(b.left, x), b.right = std::max(b.right, x);
        b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
      }
  return b;
}

class Imprint : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    gdi_ = w32test::GdiLiveObjectCount();
  }
  void TearDown() override {
    EXPECT_EQ(w32test::GdiLiveObjectCount(), gdi_) << "drawing objects left behind";
    LibraryTest::TearDown();
  }
  // The page's block goes to the library and comes back into the page.
  void Give(Page& page) { ASSERT_EQ(Load(page.image), kLibOk); }
  void Take(Page& page) { page.image = Unload(); }

  // The endorser's own measurement, through the module the library loaded.
  END_STRING_PIXEL Measure(std::int32_t dpi, LIB_ENDORSER_DATA data, LIB_ENDORSER_FONT font) {
    auto measure = reinterpret_cast<LPFN_edGetImagePixel>(GetProcAddress(GetModuleHandleA("Endorser.dll"), "edGetImagePixel"));
    EXPECT_NE(measure, nullptr);
    LIB_IMAGE page{};
    page.nXResolution = page.nYResolution = dpi;
    return measure ? measure(&page, &data, &font) : END_STRING_PIXEL{0, 0};
  }

 private:
  std::size_t gdi_ = 0;
};

TEST_F(Imprint, TextLandsAtItsPlaceInItsFaceSizeAndColour) {
  struct Case {
    std::int32_t composition, polarity, boundary, dpi;
    const char* face;
    std::int32_t points;
    std::uint8_t r, g, b;
    std::int32_t x, y, windowX, windowY;
  } cases[] = {
      {LIB_COMP_BINARY, 0, 8, 300, "Arial", 10, 0, 0, 0, 12, 7, 37, 11},          // byte (12 + 4) / 8 = 2
      {LIB_COMP_BINARY2, 1, 32, 200, "Courier New", 12, 255, 255, 255, 100, 20, 0, 0},
      {LIB_COMP_BINARY, 1, 8, 300, "Times New Roman", 9, 0, 0, 0, -12, -5, 100, 50},  // first text byte and rows off
      {LIB_COMP_GREY, 0, 32, 300, "Times New Roman", 12, 153, 153, 153, 31, 9, 0, 0},
      {LIB_COMP_GREY, 0, 8, 200, "Arial", 14, 204, 204, 204, 5, 3, 40, 40},
      {LIB_COMP_GREY, 0, 32, 300, "Courier New", 10, 0, 0, 0, -12, 3, 0, 0},
      {LIB_COMP_GREY, 0, 8, 400, "Arial", 8, 255, 255, 255, 560, 60, 10, 10},  // runs past the right edge
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "composition " << c.composition << ", " << c.face << " " << c.points
                                      << " pt at " << c.dpi << " dpi, offset " << c.x << "," << c.y);
    const std::int32_t bits = c.composition == LIB_COMP_GREY ? 8 : 1;
    Page before(c.composition, bits, 700, 150, c.boundary, c.dpi, c.polarity);
    Page page(c.composition, bits, 700, 150, c.boundary, c.dpi, c.polarity);
    if (bits == 1)
      FillBinary(before);
    else
      FillGrey(before);
    page.SetBytes(before.Bytes());
    Give(page);
    LIB_ENDORSER_DATA data = imprint::ImprintData(c.x, c.y, kText, c.windowX, c.windowY);
    LIB_ENDORSER_FONT font = imprint::ImprintFont(c.face, c.points, c.r, c.g, c.b);
    ASSERT_EQ(lb.lbDoEndorser(&data, &font), kLibOk);
    Take(page);
    const imprint::TextBitmap text = imprint::Render(c.face, imprint::EmHeight(c.points, c.dpi), kText);
    EXPECT_GT(imprint::ExpectImprint(before, page, text, Where(page.image, c.x, c.y), c.r), 100);
  }
}

TEST_F(Imprint, ATurnedPageIsImprintedAfterItsTurn) {
  for (std::int32_t composition : {LIB_COMP_BINARY, LIB_COMP_GREY}) {
    SCOPED_TRACE(::testing::Message() << "composition " << composition);
    const std::int32_t bits = composition == LIB_COMP_GREY ? 8 : 1;
    Page original(composition, bits, 250, 600, 8, 300, 1);
    if (bits == 1)
      FillBinary(original);
    else
      FillGrey(original);
    // The page turned a quarter clockwise: pixel (x, y) is original pixel (y, H - 1 - x).
    Page turned(composition, bits, 600, 250, 8, 300, 1);
    turned.Fill([&](std::int32_t x, std::int32_t y) { return original.Pixel(y, 600 - 1 - x); });
    Give(original);
    ASSERT_EQ(lb.lbDoRotate(LIB_ROTATE_CW90), kLibOk);
    LIB_ENDORSER_DATA data = imprint::ImprintData(20, 30);
    LIB_ENDORSER_FONT font = imprint::ImprintFont("Arial", 10, 0, 0, 0);
    ASSERT_EQ(lb.lbDoEndorser(&data, &font), kLibOk);
    Take(original);
    ASSERT_EQ(original.image.nPixelsPerLine, 600);
    ASSERT_EQ(original.image.nLines, 250);
    const imprint::TextBitmap text = imprint::Render("Arial", imprint::EmHeight(10, 300), kText);
    EXPECT_GT(imprint::ExpectImprint(turned, original, text, Where(original.image, 20, 30), 0), 100);
  }
}

TEST_F(Imprint, RefusedOrBlindImprintsLeaveThePageAsItWas) {
  struct Case {
    const char* what;
    std::int32_t composition, bits;
    std::uint8_t r, g, b;
    LIB_STATUS expected;
  } cases[] = {
      {"grey 153 on a binary page", LIB_COMP_BINARY, 1, 153, 153, 153, 0x92504},
      {"red on a grey page", LIB_COMP_GREY, 8, 255, 0, 0, 0x92504},
      {"a colour not in the table", LIB_COMP_GREY, 8, 1, 2, 3, 0x92504},
      {"a binary page of 8 bits", LIB_COMP_BINARY, 8, 0, 0, 0, 0x92506},
      {"a colour page: nothing drawn", LIB_COMP_COLOR, 24, 255, 0, 0, kLibOk},
      {"an eight-colour page: nothing drawn", LIB_COMP_COLOR8, 8, 0, 0, 0, kLibOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Page page(c.composition, c.bits, 300, 80, 8);
    page.Fill([&](std::int32_t x, std::int32_t y) { return c.bits == 1 ? (x + y) % 2u : (x * 7 + y) % 251u; });
    const std::vector<std::uint8_t> bytes = page.Bytes();
    Give(page);
    LIB_ENDORSER_DATA data = imprint::ImprintData(10, 10);
    LIB_ENDORSER_FONT font = imprint::ImprintFont("Arial", 10, c.r, c.g, c.b);
    EXPECT_EQ(lb.lbDoEndorser(&data, &font), c.expected) << "the endorser's word, unchanged";
    Take(page);
    EXPECT_EQ(page.Bytes(), bytes);
  }

  // Pages that are no pixel lines: a DIB (text at 0, 0 would land on its
  // header) and a coded stream.
  struct Held {
    const char* what;
    std::int32_t composition, bits, width;
    void (*prepare)(LibraryApi&);
    LIB_STATUS expected;
  } held[] = {
      {"a DIB", LIB_COMP_GREY, 8, 300, [](LibraryApi& api) { EXPECT_EQ(api.lbChangeFormat(LIB_FORMAT_DIB), kLibOk); },
       Lib(libstatus::kDibNotChunky)},
      {"a compressed page", LIB_COMP_BINARY, 1, 640,
       [](LibraryApi& api) { EXPECT_EQ(api.lbDoCompress(LIB_COMPRESS_G4), kLibOk); },
       Lib(libstatus::kAlreadyCompressed)},
  };
  for (const auto& h : held) {
    SCOPED_TRACE(h.what);
    auto run = [&](bool imprint) {
      Page page(h.composition, h.bits, h.width, 80, 8);
      // Binary: rules that code short.
      page.Fill([&](std::int32_t x, std::int32_t y) { return h.bits == 1 ? (y % 9 == 0 ? 1u : 0u) : (x + y) % 200u; });
      Give(page);
      h.prepare(lb);
      if (imprint) {
        LIB_ENDORSER_DATA data = imprint::ImprintData(0, 0);
        LIB_ENDORSER_FONT font = imprint::ImprintFont("Arial", 10, 0, 0, 0);
        EXPECT_EQ(lb.lbDoEndorser(&data, &font), h.expected);
      }
      Take(page);
      return page.Bytes();
    };
    const std::vector<std::uint8_t> kept = run(false);
    EXPECT_EQ(run(true), kept);
  }
}

TEST_F(Imprint, TheMeasurementBoundsTheInkThePageShows) {
  struct Case {
    const char* face;
    std::int32_t points, dpi;
    const char* text;
  } cases[] = {{"Arial", 10, 300, "KESTO 0001"}, {"Times New Roman", 14, 200, "Received 17 May"},
               {"Courier New", 8, 400, "|||iii"}, {"Arial", 20, 300, "W"}, {"Unknown Face", 12, 300, "Fallback"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.face << " " << c.points << " pt at " << c.dpi << " dpi: " << c.text);
    LIB_ENDORSER_DATA data = imprint::ImprintData(40, 25, c.text, 7, 3);
    LIB_ENDORSER_FONT font = imprint::ImprintFont(c.face, c.points, 0, 0, 0);
    const END_STRING_PIXEL size = Measure(c.dpi, data, font);
    const SIZE reference = imprint::Extent(c.face, imprint::EmHeight(c.points, c.dpi), c.text);
    EXPECT_EQ(size.nWidth, reference.cx);
    EXPECT_EQ(size.nHeight, reference.cy);

    Page page(LIB_COMP_GREY, 8, 1600, 300, 32, c.dpi);
    page.SetBytes(std::vector<std::uint8_t>(GlobalSize(page.image.hImageData), 255));
    Give(page);
    ASSERT_EQ(lb.lbDoEndorser(&data, &font), kLibOk);
    Take(page);
    const Box ink = InkBox(page, 0);
    ASSERT_GE(ink.right, 0) << "nothing was imprinted";
    // The ink lies inside the measured box at the imprint's place and fills most of its width.
    EXPECT_GE(ink.left, 40);
    EXPECT_GE(ink.top, 25);
    EXPECT_LT(ink.right, 40 + size.nWidth);
    EXPECT_LT(ink.bottom, 25 + size.nHeight);
    EXPECT_GE(ink.right - ink.left + 1, size.nWidth * 7 / 10);
  }
}

TEST_F(Imprint, FittingRightEndsTheTextWhereTheSampleEnds) {
  struct Case {
    const char* what;
    std::int32_t composition;
    const char* text;
    const char* sample;
    const char* sample_face;
    std::int32_t sample_points;
  } cases[] = {
      {"a shorter text", LIB_COMP_GREY, "No.12", "No.00000", "Arial", 10},
      {"a sample in a larger size", LIB_COMP_GREY, "123", "123", "Arial", 14},
      {"a binary page", LIB_COMP_BINARY, "7", "0000", "Courier New", 10},
      {"a text wider than its sample", LIB_COMP_GREY, "No.123456", "No.1", "Arial", 10},
      {"a text as wide as its sample", LIB_COMP_GREY, "0000", "0000", "Arial", 10},
  };
  constexpr std::int32_t kDpi = 300, kX = 200, kY = 20, kWindowX = 30, kWindowY = 8;
  const int em = imprint::EmHeight(10, kDpi);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::int32_t bits = c.composition == LIB_COMP_GREY ? 8 : 1;
    Page before(c.composition, bits, 800, 120, 8, kDpi, 1), page(c.composition, bits, 800, 120, 8, kDpi, 1);
    before.SetBytes(std::vector<std::uint8_t>(GlobalSize(before.image.hImageData), 0xFF));
    page.SetBytes(before.Bytes());
    Give(page);
    LIB_ENDORSER_DATA data = imprint::ImprintData(kX, kY, c.text, kWindowX, kWindowY);
    LIB_ENDORSER_FONT font = imprint::ImprintFont("Arial", 10, 0, 0, 0);
    LIB_ENDORSER_DATA sample = imprint::ImprintData(kX, kY, c.sample, kWindowX, kWindowY);
    LIB_ENDORSER_FONT sample_font = imprint::ImprintFont(c.sample_face, c.sample_points, 0, 0, 0);
    const LIB_ENDORSER_DATA sample_before = sample;
    ASSERT_EQ(lb.lbFittingRightEndorser(&data, &font, &sample, &sample_font), kLibOk);

    const long text_width = imprint::Extent("Arial", em, c.text).cx;
    const long sample_width =
        imprint::Extent(c.sample_face, imprint::EmHeight(c.sample_points, kDpi), c.sample).cx;
    EXPECT_EQ(data.nImprintX, kX + kWindowX + std::max(0L, sample_width - text_width));
    EXPECT_EQ(data.nImprintY, kY + kWindowY);
    EXPECT_EQ(data.nWindowX, kWindowX);
    EXPECT_EQ(std::memcmp(&sample, &sample_before, sizeof sample), 0) << "the sample is only read";

    // The text imprinted at the fitted place ends within the sample's box.
    ASSERT_EQ(lb.lbDoEndorser(&data, &font), kLibOk);
    Take(page);
    const std::int32_t x = data.nImprintX - kWindowX;
    const imprint::TextBitmap text = imprint::Render("Arial", em, c.text);
    EXPECT_GT(imprint::ExpectImprint(before, page, text, Where(page.image, x, kY), 0), 10);
    if (bits == 8) {
      const Box ink = InkBox(page, 0);
      EXPECT_LT(ink.right, kX + std::max(sample_width, text_width));
      EXPECT_GE(ink.right, kX + std::max(sample_width, text_width) - text_width / 2)
          << "the text's end is near the sample's";
    }
  }
}

}  // namespace
}  // namespace libtest
