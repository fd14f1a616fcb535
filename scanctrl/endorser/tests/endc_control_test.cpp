// The control object's rendering step: the text bitmap's geometry.
#include <gtest/gtest.h>

#include "imprint_reference.h"
#include "test_pages.h"

#include <endc_control.h>
#include <gdi/testing.h>
#include <win32/testing.h>

#include <cstring>
#include <string>

namespace {

// The steps and the state the exports do not show.
class Probe : public CENDCControl {
 public:
  DWORD Render(const LIB_ENDORSER_FONT& font, const std::string& text, std::int32_t dpi = 300) {
    m_PageInfo.nXResolution = m_PageInfo.nYResolution = dpi;
    return MakeCompoundImage(&font, text.c_str());
  }
  const IMAGE_INFO& Text() const { return m_TextInfo; }
  HGLOBAL TextBits() const { return m_hTextBits; }
};

LIB_ENDORSER_FONT Font(const char* face, std::int32_t points) {
  LIB_ENDORSER_FONT f{};
  std::strncpy(f.szFaceName, face, sizeof f.szFaceName - 1);
  f.nPoints = points;
  return f;
}

class EndorserTextBitmap : public ::testing::Test {
 protected:
  void SetUp() override {
    global_ = w32test::GlobalLiveCount();
    gdi_ = w32test::GdiLiveObjectCount();
  }
  void TearDown() override {
    EXPECT_EQ(w32test::GlobalLiveCount(), global_);
    EXPECT_EQ(w32test::GdiLiveObjectCount(), gdi_);
  }
  std::size_t global_ = 0, gdi_ = 0;
};

TEST_F(EndorserTextBitmap, WidthIsRoundedUpTo32Pixels) {
  // Find a text and a size whose measured width is exactly 100 pixels.
  std::string found_text;
  int found_points = 0;
  for (int points = 6; points <= 40 && found_text.empty(); ++points) {
    for (int n = 1; n <= 30 && found_text.empty(); ++n) {
      for (const char* unit : {"i", "n", "M", "0", "il"}) {
        std::string text;
        for (int k = 0; k < n; ++k) text += unit;
        if (imprint::Extent("Arial", imprint::EmHeight(points, 300), text).cx == 100) {
          found_text = text;
          found_points = points;
          break;
        }
      }
    }
  }
  ASSERT_FALSE(found_text.empty()) << "no text measures 100 pixels";
  Probe probe;
  ASSERT_EQ(probe.Render(Font("Arial", found_points), found_text), 0u);
  EXPECT_EQ(probe.Text().nPixelsPerLine, 128);
  EXPECT_EQ(probe.Text().nBytesPerLine, 16);
  EXPECT_EQ(probe.Text().nLines, imprint::Render("Arial", imprint::EmHeight(found_points, 300), found_text).height);
  EXPECT_EQ(probe.Text().nBitsPerPixel, 1);
  EXPECT_EQ(probe.Text().nFlag, 1);
  EXPECT_EQ(probe.Text().nImageComposition, 0);
  ASSERT_NE(probe.TextBits(), 0u);
  EXPECT_EQ(GlobalSize(probe.TextBits()), static_cast<SIZE_T>(16 * probe.Text().nLines));
  EXPECT_EQ(GlobalFlags(probe.TextBits()) & GMEM_LOCKCOUNT, 0u);
  // Text pixels are 0, the rest 1; all of columns 100 to 127 is background.
  const auto* bits = static_cast<const BYTE*>(GlobalLock(probe.TextBits()));
  int ink = 0;
  for (int y = 0; y < probe.Text().nLines; ++y) {
    for (int x = 0; x < 128; ++x) {
      const bool is_ink = !((bits[y * 16 + x / 8] >> (7 - x % 8)) & 1);
      ink += is_ink;
      if (x >= 100) {
        ASSERT_FALSE(is_ink) << x << "," << y;
      }
    }
  }
  GlobalUnlock(probe.TextBits());
  EXPECT_GT(ink, 0);
}

TEST_F(EndorserTextBitmap, TextsReaching32767PixelsLoseCharactersAtTheEnd) {
  struct Case {
    std::string text;
    int points;
  } cases[] = {
      {std::string(263, 'W'), 72},
      {std::string(263, '0'), 60},
      // Multi-byte characters go whole.
      {[] {
         std::string s;
         while (s.size() + 2 <= 263) s += "\xC3\x89";  // E with acute accent
         return s;
       }(),
       100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 4));
    const int em = imprint::EmHeight(c.points, 300);
    ASSERT_GE(imprint::RoundedWidth("Arial", em, c.text), 32767);
    Probe probe;
    ASSERT_EQ(probe.Render(Font("Arial", c.points), c.text), 0u);
    const std::int32_t width = probe.Text().nPixelsPerLine;
    EXPECT_LT(width, 32767);
    EXPECT_EQ(width % 32, 0);
    // The kept prefix is the longest whose rounded width is below the limit.
    std::size_t keep = c.text.size();
    while (imprint::RoundedWidth("Arial", em, c.text.substr(0, keep)) >= 32767) {
      --keep;
      while (keep > 0 && (static_cast<unsigned char>(c.text[keep]) & 0xC0) == 0x80) --keep;
    }
    EXPECT_EQ(width, imprint::RoundedWidth("Arial", em, c.text.substr(0, keep)));
  }
}

TEST_F(EndorserTextBitmap, AnEmptyTextHasNoWidth) {
  Probe probe;
  ASSERT_EQ(probe.Render(Font("Arial", 10), ""), 0u);
  EXPECT_EQ(probe.Text().nPixelsPerLine, 0);
  EXPECT_EQ(probe.Text().nBytesPerLine, 2) << "the 1-by-1 bitmap a zero width gets";
  EXPECT_EQ(probe.Text().nLines, 1);
}

TEST_F(EndorserTextBitmap, ARenderingReplacesTheTextBitmapOfAnEarlierOne) {
  Probe probe;
  ASSERT_EQ(probe.Render(Font("Arial", 10), "first"), 0u);
  ASSERT_EQ(probe.Render(Font("Arial", 10), "second text"), 0u);
  ASSERT_EQ(probe.Render(Font("Arial", 1000000), "third"), 0x2503u);
  EXPECT_EQ(probe.TextBits(), 0u);
  ASSERT_EQ(probe.Render(Font("Arial", 10), "fourth"), 0u);
  EXPECT_EQ(probe.InitEndorser(), 0x90000u);
  EXPECT_EQ(probe.TextBits(), 0u);
}

}  // namespace
