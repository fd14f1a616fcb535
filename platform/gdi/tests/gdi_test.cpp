#include "face_names.h"

#include <gtest/gtest.h>

#include <gdi/testing.h>
#include <gdi/wingdi.h>
#include <win32/error.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A memory context with a font of the given em height selected, released at
// the end of the test.
class GdiText : public ::testing::Test {
 protected:
  void SetUp() override {
    live_before_ = w32test::GdiLiveObjectCount();
    screen_ = GetDC(GetDesktopWindow());
    ASSERT_NE(screen_, nullptr);
    dc_ = CreateCompatibleDC(screen_);
    ASSERT_NE(dc_, nullptr);
  }
  void TearDown() override {
    w32test::ResetGdiFaults();
    for (HGDIOBJ o : selected_) SelectObject(dc_, o);
    for (HGDIOBJ o : owned_) EXPECT_TRUE(DeleteObject(o));
    EXPECT_TRUE(DeleteDC(dc_));
    EXPECT_EQ(ReleaseDC(GetDesktopWindow(), screen_), 1);
    EXPECT_EQ(w32test::GdiLiveObjectCount(), live_before_) << "a test left objects behind";
  }

  HFONT Font(const char* face, LONG height, LONG weight = FW_NORMAL, BYTE italic = 0) {
    LOGFONTA lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfItalic = italic;
    std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    HFONT f = CreateFontIndirect(&lf);
    if (f) owned_.push_back(f);
    return f;
  }
  // Selects the object for the rest of the test; the original goes back in
  // TearDown.
  void Select(HGDIOBJ object) {
    HGDIOBJ old = SelectObject(dc_, object);
    ASSERT_NE(old, nullptr);
    if (std::find(owned_.begin(), owned_.end(), old) == owned_.end()) selected_.insert(selected_.begin(), old);
  }
  HBITMAP Bitmap(int w, int h) {
    HBITMAP b = CreateCompatibleBitmap(dc_, w, h);
    if (b) owned_.insert(owned_.begin(), b);
    return b;
  }
  SIZE Extent(const std::string& text) {
    SIZE s{-1, -1};
    EXPECT_TRUE(GetTextExtentPoint32(dc_, text.data(), static_cast<int>(text.size()), &s));
    return s;
  }
  std::string Face() {
    char name[LF_FACESIZE] = {};
    GetTextFace(dc_, sizeof name, name);
    return name;
  }
  std::vector<BYTE> Bits(HBITMAP b) {
    std::vector<BYTE> bits(static_cast<std::size_t>(GetBitmapBits(b, 0, nullptr)));
    EXPECT_EQ(GetBitmapBits(b, static_cast<LONG>(bits.size()), bits.data()), static_cast<LONG>(bits.size()));
    return bits;
  }

  HDC screen_ = nullptr;
  HDC dc_ = nullptr;
  std::vector<HGDIOBJ> owned_, selected_;
  std::size_t live_before_ = 0;
};

TEST_F(GdiText, FaceNamesFallBackDeterministically) {
  struct Case {
    const char* asked;
    const char* used;
  } cases[] = {
      {"Arial", "Liberation Sans"},           {"arial", "Liberation Sans"},
      {"Helvetica", "Liberation Sans"},       {"Times New Roman", "Liberation Serif"},
      {"Times", "Liberation Serif"},          {"Courier New", "Liberation Mono"},
      {"COURIER", "Liberation Mono"},         {"MS Gothic", "DejaVu Sans"},
      {"No Such Face At All", "DejaVu Sans"}, {"", "DejaVu Sans"},
      {"DejaVu Serif", "DejaVu Serif"},       {"liberation mono", "Liberation Mono"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    HFONT f = Font(c.asked, -20);
    ASSERT_NE(f, nullptr);
    HGDIOBJ old = SelectObject(dc_, f);
    EXPECT_EQ(Face(), c.used);
    SelectObject(dc_, old);
  }
}

TEST_F(GdiText, HeightsFollowTheLogicalFontRules) {
  TEXTMETRICA tm{};
  // Negative: em height; the cell adds the internal leading.
  Select(Font("Arial", -40));
  ASSERT_TRUE(GetTextMetrics(dc_, &tm));
  EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
  EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, 40);
  EXPECT_GT(tm.tmInternalLeading, 0);
  EXPECT_EQ(Extent("Hello").cy, tm.tmHeight);
  // Positive: cell height.
  Select(Font("Arial", 40));
  ASSERT_TRUE(GetTextMetrics(dc_, &tm));
  EXPECT_NEAR(tm.tmHeight, 40, 1);
  // Zero: the default cell.
  Select(Font("Arial", 0));
  ASSERT_TRUE(GetTextMetrics(dc_, &tm));
  EXPECT_NEAR(tm.tmHeight, 16, 1);
  // Beyond the largest height: no font.
  EXPECT_EQ(Font("Arial", -20000), nullptr);
  EXPECT_EQ(Font("Arial", 2147483647), nullptr);
  EXPECT_EQ(Font("Arial", -2147483647 - 1), nullptr);
}

TEST_F(GdiText, AdvancesAreWholePixelsSummedWithoutKerning) {
  Select(Font("Times New Roman", -60));
  const std::string text = "AVAWATo.Ty";
  LONG sum = 0;
  for (char c : text) sum += Extent(std::string(1, c)).cx;
  EXPECT_EQ(Extent(text).cx, sum);
  EXPECT_EQ(Extent("").cx, 0);
  // A fixed-pitch face: every character has the same advance.
  Select(Font("Courier New", -30));
  TEXTMETRICA tm{};
  ASSERT_TRUE(GetTextMetrics(dc_, &tm));
  EXPECT_EQ(Extent("iiiiiiii").cx, Extent("MMMMMMMM").cx);
  EXPECT_EQ(Extent("iiiiiiii").cx, 8 * Extent("i").cx);
  EXPECT_NEAR(Extent("i").cx, tm.tmAveCharWidth, 1);
  // Twice the em, about twice the width.
  Select(Font("Arial", -24));
  LONG small = Extent("The quick brown fox").cx;
  Select(Font("Arial", -48));
  LONG large = Extent("The quick brown fox").cx;
  EXPECT_NEAR(large, 2 * small, 19);
}

TEST_F(GdiText, TextIsUtf8) {
  Select(Font("DejaVu Sans", -32));
  // A two-byte character is one glyph; a stray byte draws the replacement character.
  EXPECT_EQ(Extent("\xC3\xA9").cx, Extent("\xC3\xA9").cx);
  EXPECT_LT(Extent("\xC3\xA9").cx, Extent("AA").cx);
  EXPECT_EQ(Extent("a\xFF" "b").cx, Extent("a\xEF\xBF\xBD" "b").cx);
  EXPECT_EQ(Extent("\xC3").cx, Extent("\xEF\xBF\xBD").cx);  // cut sequence
}

TEST_F(GdiText, MonochromeBitmapsHoldTextAsZeroBitsTopRowFirstMsbLeftmost) {
  // 20 pixels: 3 bytes of pixels, padded to 4.
  HBITMAP b = Bitmap(20, 40);
  ASSERT_NE(b, nullptr);
  BITMAP bm{};
  ASSERT_EQ(GetObject(b, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 20);
  EXPECT_EQ(bm.bmHeight, 40);
  EXPECT_EQ(bm.bmWidthBytes, 4);
  EXPECT_EQ(bm.bmPlanes, 1);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  EXPECT_EQ(bm.bmBits, nullptr);
  EXPECT_EQ(GetBitmapBits(b, 0, nullptr), 160);

  Select(b);
  Select(Font("DejaVu Sans", -30));
  EXPECT_EQ(GetDeviceCaps(dc_, BITSPIXEL), 1);
  SetBkColor(dc_, RGB(255, 255, 255));
  SetTextColor(dc_, RGB(0, 0, 0));
  RECT all{0, 0, 20, 40};
  // U+2588 FULL BLOCK fills its cell from the left edge; "T" has its bar on top.
  ASSERT_TRUE(ExtTextOut(dc_, 0, 0, ETO_CLIPPED | ETO_OPAQUE, &all, "T", 1, nullptr));
  std::vector<BYTE> bits = Bits(b);
  auto ink_in_row = [&](int row) {
    int n = 0;
    for (int x = 0; x < 20; ++x) n += ((bits[row * 4 + x / 8] >> (7 - x % 8)) & 1) == 0;
    return n;
  };
  int widest = 0, widest_row = -1;
  for (int row = 0; row < 40; ++row) {
    if (ink_in_row(row) > widest) {
      widest = ink_in_row(row);
      widest_row = row;
    }
  }
  ASSERT_GE(widest_row, 0);
  EXPECT_LT(widest_row, 15) << "the bar of T lies in the upper rows";
  // GetPixel and the bits agree; the padding bits stay background.
  for (int row = 0; row < 40; ++row)
    for (int x = 0; x < 20; ++x)
      ASSERT_EQ(GetPixel(dc_, x, row) == RGB(0, 0, 0), ((bits[row * 4 + x / 8] >> (7 - x % 8)) & 1) == 0);

  ASSERT_TRUE(ExtTextOut(dc_, 0, 0, ETO_CLIPPED | ETO_OPAQUE, &all, "\xE2\x96\x88", 3, nullptr));
  bits = Bits(b);
  EXPECT_EQ(bits[15 * 4] & 0x80, 0) << "the leftmost pixel is the most significant bit";
  EXPECT_EQ(GetPixel(dc_, 0, 15), RGB(0, 0, 0));
}

TEST_F(GdiText, OpaqueRectangleAndClipping) {
  // CreateBitmap's zero bits are black: the opaque rectangle must whiten them.
  HBITMAP b = CreateBitmap(64, 32, 1, 1, nullptr);
  ASSERT_NE(b, nullptr);
  owned_.insert(owned_.begin(), b);
  Select(b);
  Select(Font("Arial", -28));
  RECT left_half{0, 0, 32, 32};
  ASSERT_GT(Extent("MMMMMM").cx, 64);
  // The opaque fill stays inside the rectangle: the right half keeps its black.
  ASSERT_TRUE(ExtTextOut(dc_, 0, 0, ETO_CLIPPED | ETO_OPAQUE, &left_half, "MMMMMM", 6, nullptr));
  int white_left = 0, black_left = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 64; ++x) {
      COLORREF c = GetPixel(dc_, x, y);
      if (x >= 32) {
        ASSERT_EQ(c, RGB(0, 0, 0)) << x << "," << y;
      } else {
        (c == RGB(0, 0, 0) ? black_left : white_left)++;
      }
    }
  }
  EXPECT_GT(white_left, 0);
  EXPECT_GT(black_left, 0);
  // Ink stays inside the clip too: on white, with a transparent background,
  // the text that runs past the rectangle leaves no black there.
  const std::vector<BYTE> ones(8 * 32, 0xFF);
  HBITMAP w = CreateBitmap(64, 32, 1, 1, ones.data());
  owned_.insert(owned_.begin(), w);
  Select(w);
  SetBkMode(dc_, TRANSPARENT);
  ASSERT_TRUE(ExtTextOut(dc_, 0, 0, ETO_CLIPPED, &left_half, "MMMMMM", 6, nullptr));
  black_left = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 64; ++x) {
      COLORREF c = GetPixel(dc_, x, y);
      if (x >= 32) {
        ASSERT_EQ(c, RGB(255, 255, 255)) << x << "," << y;
      } else if (c == RGB(0, 0, 0)) {
        ++black_left;
      }
    }
  }
  EXPECT_GT(black_left, 0);
  SetBkMode(dc_, OPAQUE);
  // A position partly or wholly outside the bitmap draws only what falls inside.
  for (POINT at : {POINT{-40, -10}, POINT{50, 20}, POINT{-100000, 0}, POINT{2147483000, 2147483000}})
    EXPECT_TRUE(ExtTextOut(dc_, at.x, at.y, 0, nullptr, "MMMM", 4, nullptr));
  // Transparent background: only ink changes.
  HBITMAP c = CreateBitmap(64, 32, 1, 1, nullptr);
  owned_.insert(owned_.begin(), c);
  Select(c);
  SetBkMode(dc_, TRANSPARENT);
  SetTextColor(dc_, RGB(255, 255, 255));
  ASSERT_TRUE(TextOut(dc_, 0, 0, "MM", 2));
  std::vector<BYTE> bits = Bits(c);
  int white = 0;
  for (BYTE v : bits) white += __builtin_popcount(v);
  EXPECT_GT(white, 0);
  EXPECT_LT(white, 64 * 32 / 2);
  SetBkMode(dc_, OPAQUE);
}

TEST_F(GdiText, ColourBitmapsAndBitmapCreation) {
  // Compatible with the screen: 32 bits, blue green red 0.
  HBITMAP colour = CreateCompatibleBitmap(screen_, 3, 2);
  ASSERT_NE(colour, nullptr);
  owned_.push_back(colour);
  BITMAP bm{};
  ASSERT_TRUE(GetObject(colour, sizeof bm, &bm));
  EXPECT_EQ(bm.bmBitsPixel, 32);
  EXPECT_EQ(bm.bmWidthBytes, 12);
  Select(colour);
  Select(Font("Arial", -20));
  SetBkColor(dc_, RGB(10, 20, 30));
  RECT r{0, 0, 3, 2};
  ASSERT_TRUE(ExtTextOut(dc_, 0, 0, ETO_OPAQUE, &r, "", 0, nullptr));
  std::vector<BYTE> bits = Bits(colour);
  EXPECT_EQ(bits[0], 30);
  EXPECT_EQ(bits[1], 20);
  EXPECT_EQ(bits[2], 10);
  EXPECT_EQ(bits[3], 0);
  // A zero size gives a 1-by-1 monochrome bitmap; negative sizes none.
  HBITMAP one = CreateCompatibleBitmap(screen_, 0, 5);
  ASSERT_NE(one, nullptr);
  owned_.push_back(one);
  ASSERT_TRUE(GetObject(one, sizeof bm, &bm));
  EXPECT_EQ(bm.bmWidth, 1);
  EXPECT_EQ(bm.bmHeight, 1);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  EXPECT_EQ(CreateCompatibleBitmap(screen_, -1, 5), nullptr);
  EXPECT_EQ(CreateBitmap(10, 10, 2, 1, nullptr), nullptr);
  EXPECT_EQ(CreateBitmap(10, 10, 1, 8, nullptr), nullptr);
  EXPECT_EQ(CreateBitmap(1 << 20, 1 << 20, 1, 1, nullptr), nullptr);
  // Initial bits in GetBitmapBits layout come back as given; a short buffer gets a prefix.
  const BYTE pattern[] = {0xA5, 0x5A, 0x0F, 0xF0, 0x12, 0x34};
  HBITMAP p = CreateBitmap(12, 3, 1, 1, pattern);
  ASSERT_NE(p, nullptr);
  owned_.push_back(p);
  EXPECT_EQ(Bits(p), std::vector<BYTE>(pattern, pattern + 6));
  BYTE prefix[4] = {};
  EXPECT_EQ(GetBitmapBits(p, 3, prefix), 3);
  EXPECT_EQ(prefix[2], 0x0F);
  EXPECT_EQ(prefix[3], 0);
}

TEST_F(GdiText, HandlesAreCheckedIds) {
  HFONT f = Font("Arial", -12);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(GetObjectType(f), OBJ_FONT);
  EXPECT_EQ(GetObjectType(dc_), OBJ_MEMDC);
  EXPECT_EQ(GetObjectType(screen_), OBJ_DC);
  LOGFONTA lf{};
  EXPECT_EQ(GetObject(f, 0, nullptr), static_cast<int>(sizeof lf));
  EXPECT_EQ(GetObject(f, sizeof lf - 1, &lf), 0);
  ASSERT_EQ(GetObject(f, sizeof lf, &lf), static_cast<int>(sizeof lf));
  EXPECT_EQ(lf.lfHeight, -12);
  EXPECT_STREQ(lf.lfFaceName, "Arial");

  // A selected font or bitmap is not deleted; a deleted one is refused after.
  HGDIOBJ old = SelectObject(dc_, f);
  EXPECT_FALSE(DeleteObject(f));
  SelectObject(dc_, old);
  owned_.clear();
  EXPECT_TRUE(DeleteObject(f));
  EXPECT_FALSE(DeleteObject(f));
  EXPECT_EQ(SelectObject(dc_, f), nullptr);
  EXPECT_EQ(GetObjectType(f), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // A bitmap goes into one memory context at a time, never into the screen's.
  HBITMAP b = Bitmap(8, 8);
  HDC other = CreateCompatibleDC(nullptr);
  ASSERT_NE(other, nullptr);
  HGDIOBJ stock = SelectObject(dc_, b);
  ASSERT_NE(stock, nullptr);
  EXPECT_EQ(SelectObject(other, b), nullptr);
  EXPECT_EQ(SelectObject(screen_, b), nullptr);
  EXPECT_FALSE(DeleteObject(b));
  EXPECT_EQ(SelectObject(dc_, stock), b);
  EXPECT_NE(SelectObject(other, b), nullptr);
  EXPECT_TRUE(DeleteDC(other));  // releases the bitmap
  // Forged handles, contexts of the wrong kind, stock objects.
  EXPECT_EQ(SelectObject(reinterpret_cast<HDC>(0x4242), f), nullptr);
  EXPECT_EQ(GetDeviceCaps(reinterpret_cast<HDC>(0x7), LOGPIXELSX), 0);
  EXPECT_FALSE(DeleteDC(screen_));
  EXPECT_EQ(ReleaseDC(nullptr, dc_), 0);
  EXPECT_FALSE(DeleteObject(dc_));
  EXPECT_TRUE(DeleteObject(GetStockObject(SYSTEM_FONT)));
  EXPECT_NE(GetObjectType(GetStockObject(SYSTEM_FONT)), 0u);
}

TEST_F(GdiText, ContextDefaults) {
  EXPECT_EQ(GetDeviceCaps(dc_, LOGPIXELSX), 96);
  EXPECT_EQ(GetDeviceCaps(dc_, LOGPIXELSY), 96);
  EXPECT_EQ(GetDeviceCaps(screen_, BITSPIXEL), 32);
  EXPECT_EQ(GetMapMode(dc_), MM_TEXT);
  EXPECT_EQ(SetMapMode(dc_, MM_TEXT), MM_TEXT);
  EXPECT_EQ(SetMapMode(dc_, MM_LOMETRIC), 0);
  EXPECT_EQ(GetMapMode(dc_), MM_TEXT);
  EXPECT_EQ(GetBkColor(dc_), RGB(255, 255, 255));
  EXPECT_EQ(GetTextColor(dc_), RGB(0, 0, 0));
  EXPECT_EQ(SetTextColor(dc_, RGB(1, 2, 3)), RGB(0, 0, 0));
  EXPECT_EQ(GetTextColor(dc_), RGB(1, 2, 3));
  EXPECT_EQ(GetBkMode(dc_), OPAQUE);
  // The default font measures text.
  SIZE s = Extent("Default");
  EXPECT_GT(s.cx, 0);
  EXPECT_NEAR(s.cy, 16, 1);
  EXPECT_EQ(GetDC(reinterpret_cast<HWND>(0x999)), nullptr);
}

TEST_F(GdiText, WindowsHaveContextsWhileTheyLive) {
  HWND window = w32test::CreateTestWindow(nullptr);
  ASSERT_NE(window, nullptr);
  HDC dc = GetDC(window);
  ASSERT_NE(dc, nullptr) << "every live window draws";
  EXPECT_EQ(ReleaseDC(window, dc), 1);
  ASSERT_TRUE(w32test::DestroyTestWindow(window));
  SetLastError(0);
  EXPECT_EQ(GetDC(window), nullptr) << "a destroyed one does not";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(GdiText, InjectedFailuresFailTheNamedCall) {
  w32test::FailNthGdiCall("CreateCompatibleDC", 2);
  HDC first = CreateCompatibleDC(screen_);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(CreateCompatibleDC(screen_), nullptr);
  HDC third = CreateCompatibleDC(screen_);
  EXPECT_NE(third, nullptr);
  DeleteDC(first);
  DeleteDC(third);
  w32test::FailNthGdiCall("ExtTextOutA", 1);
  EXPECT_FALSE(ExtTextOut(dc_, 0, 0, 0, nullptr, "x", 1, nullptr));
  EXPECT_TRUE(ExtTextOut(dc_, 0, 0, 0, nullptr, "x", 1, nullptr));
}

TEST_F(GdiText, MeasuringFromManyThreadsAgrees) {
  const SIZE expected = [&] {
    Select(Font("Arial", -33));
    return Extent("Concurrent text 0123456789");
  }();
  std::vector<std::thread> threads;
  std::vector<SIZE> results(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      HDC dc = CreateCompatibleDC(nullptr);
      HFONT f = CreateFont(-33, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Arial");
      HGDIOBJ old = SelectObject(dc, f);
      for (int k = 0; k < 50; ++k) GetTextExtentPoint32(dc, "Concurrent text 0123456789", 26, &results[i]);
      SelectObject(dc, old);
      DeleteObject(f);
      DeleteDC(dc);
    });
  }
  for (auto& t : threads) t.join();
  for (const SIZE& s : results) {
    EXPECT_EQ(s.cx, expected.cx);
    EXPECT_EQ(s.cy, expected.cy);
  }
}

using facenames::Collect;
using facenames::Listed;
using facenames::ListFamilies;

// The font listing names the families of the packages the system installs
// (fonts-liberation2, fonts-dejavu-core) as TrueType, always in one order,
// and every name it gives opens as that very face or, for a face name the
// configuration resolves to another family, as a family the listing names
// and that opens as itself.
TEST_F(GdiText, TheFontListingNamesEveryInstalledFamilyOnceAndEachOpens) {
  const std::vector<Listed> first = ListFamilies(dc_);
  const std::vector<Listed> second = ListFamilies(screen_);
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].face, second[i].face);
    EXPECT_EQ(first[i].type, second[i].type);
  }
  for (const char* packaged : {"Liberation Sans", "Liberation Serif", "Liberation Mono", "DejaVu Sans",
                               "DejaVu Serif", "DejaVu Sans Mono"}) {
    auto it = std::find_if(first.begin(), first.end(), [&](const Listed& l) { return l.face == packaged; });
    ASSERT_NE(it, first.end()) << packaged;
    EXPECT_EQ(it->type & TRUETYPE_FONTTYPE, TRUETYPE_FONTTYPE) << packaged;
  }
  for (std::size_t i = 1; i < first.size(); ++i) {
    std::string a = first[i - 1].face, b = first[i].face;
    for (auto* s : {&a, &b})
      for (char& c : *s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    EXPECT_LT(a, b) << "ordered by name, each once: " << first[i - 1].face << " / " << first[i].face;
  }
  std::vector<std::pair<std::string, std::string>> opened;  // listed name, face used
  for (const Listed& l : first) {
    if (!(l.type & TRUETYPE_FONTTYPE)) continue;
    HFONT f = Font(l.face.c_str(), -20);
    ASSERT_NE(f, nullptr) << l.face;
    HGDIOBJ old = SelectObject(dc_, f);
    char face[LF_FACESIZE] = {};
    EXPECT_GT(GetTextFace(dc_, sizeof face, face), 0);
    opened.emplace_back(l.face, face);
    SelectObject(dc_, old);
  }
  auto opensAsItself = [&](const std::string& name) {
    return std::any_of(opened.begin(), opened.end(), [&](const auto& o) { return o.first == name && o.second == name; });
  };
  for (const auto& [listed, used] : opened)
    EXPECT_TRUE(opensAsItself(used)) << listed << " opens as " << used << ", a listed family that opens as itself";
  for (const char* packaged : {"Liberation Sans", "Liberation Serif", "Liberation Mono", "DejaVu Sans"})
    EXPECT_TRUE(opensAsItself(packaged)) << packaged;
}

int CALLBACK StopAtSecond(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM data) {
  return ++*reinterpret_cast<int*>(data) < 2;
}

TEST_F(GdiText, TheFontListingStopsWhenTheCallbackSaysSoAndRefusesMisuse) {
  int calls = 0;
  EXPECT_EQ(EnumFontFamiliesA(dc_, nullptr, StopAtSecond, reinterpret_cast<LPARAM>(&calls)), 0);
  EXPECT_EQ(calls, 2);
  // One family by name, without case; an unknown name lists nothing.
  std::vector<Listed> one = ListFamilies(dc_, "liberation SANS");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].face, "Liberation Sans");
  EXPECT_TRUE(ListFamilies(dc_, "No Such Family At All").empty());
  // No context, a deleted one, no callback.
  std::vector<Listed> none;
  EXPECT_EQ(EnumFontFamiliesA(nullptr, nullptr, Collect, reinterpret_cast<LPARAM>(&none)), 0);
  HDC gone = CreateCompatibleDC(nullptr);
  ASSERT_TRUE(DeleteDC(gone));
  EXPECT_EQ(EnumFontFamiliesA(gone, nullptr, Collect, reinterpret_cast<LPARAM>(&none)), 0);
  EXPECT_EQ(EnumFontFamiliesA(dc_, nullptr, nullptr, 0), 0);
  EXPECT_TRUE(none.empty());
}

}  // namespace
