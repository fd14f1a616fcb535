// Face names under a font configuration of the test's own: two families it
// ships, "Arial" aliased to one of them, "Times New Roman" aliased to a
// family that is not there, and every other name falling back to the other
// family. The listing, the faces the drawing opens and their extents must
// agree on every name.
#include "private_fonts.h"

#include <gtest/gtest.h>

#include <gdi/testing.h>
#include <gdi/wingdi.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kSquareAdvance = 700, kNarrowAdvance = 400;

::testing::Environment* const kPrivateFonts = ::testing::AddGlobalTestEnvironment(new privatefonts::Environment(
    {{"Kesto Square", kSquareAdvance}, {"Kesto Narrow", kNarrowAdvance}},
    privatefonts::Alias("Arial", "Kesto Square") + privatefonts::Alias("Times New Roman", "Kesto Gone") +
        privatefonts::FallBackTo("Kesto Narrow")));

struct Listed {
  std::string face;
  DWORD type;
  bool operator==(const Listed&) const = default;
};
void PrintTo(const Listed& l, std::ostream* os) { *os << '"' << l.face << "\" type " << l.type; }

int CALLBACK Collect(const LOGFONTA* font, const TEXTMETRICA*, DWORD type, LPARAM data) {
  reinterpret_cast<std::vector<Listed>*>(data)->push_back({font->lfFaceName, type});
  return 1;
}

class FontAliases : public ::testing::Test {
 protected:
  void SetUp() override {
    live_before_ = w32test::GdiLiveObjectCount();
    dc_ = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc_, nullptr);
  }
  void TearDown() override {
    EXPECT_TRUE(DeleteDC(dc_));
    EXPECT_EQ(w32test::GdiLiveObjectCount(), live_before_);
  }
  std::vector<Listed> List(const char* family = nullptr) {
    std::vector<Listed> out;
    EXPECT_EQ(EnumFontFamiliesA(dc_, family, Collect, reinterpret_cast<LPARAM>(&out)), 1);
    return out;
  }
  // The face the drawing uses for `face` and the extent of four letters in it.
  std::pair<std::string, LONG> Opened(const char* face) {
    HFONT font = CreateFont(-100, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face);
    EXPECT_NE(font, nullptr) << face;
    if (!font) return {};
    HGDIOBJ old = SelectObject(dc_, font);
    char used[LF_FACESIZE] = {};
    EXPECT_GT(GetTextFace(dc_, sizeof used, used), 0);
    SIZE extent{};
    EXPECT_TRUE(GetTextExtentPoint32(dc_, "AAAA", 4, &extent));
    SelectObject(dc_, old);
    DeleteObject(font);
    return {used, extent.cx};
  }

  HDC dc_ = nullptr;
  std::size_t live_before_ = 0;
};

TEST_F(FontAliases, AnAliasedFaceNameIsListedUnderItsOwnNameInOrderWithItsFamilysType) {
  const std::vector<Listed> expected = {
      {"Arial", TRUETYPE_FONTTYPE}, {"Kesto Narrow", TRUETYPE_FONTTYPE}, {"Kesto Square", TRUETYPE_FONTTYPE}};
  EXPECT_EQ(List(), expected) << "an alias to a missing family and names without a rule stay out";
  EXPECT_EQ(List("ARIAL"), (std::vector<Listed>{{"Arial", TRUETYPE_FONTTYPE}}));
  for (const char* unlisted : {"Times New Roman", "Courier New", "Kesto Gone", "No Such Face"})
    EXPECT_TRUE(List(unlisted).empty()) << unlisted;
}

TEST_F(FontAliases, EveryNameDrawsAsTheFamilyTheListingStandsFor) {
  struct Case {
    const char* asked;
    const char* used;
    int advance;
  } cases[] = {
      {"Arial", "Kesto Square", kSquareAdvance},        {"arial", "Kesto Square", kSquareAdvance},
      {"Kesto Square", "Kesto Square", kSquareAdvance}, {"Kesto Narrow", "Kesto Narrow", kNarrowAdvance},
      {"Times New Roman", "Kesto Narrow", kNarrowAdvance}, {"No Such Face", "Kesto Narrow", kNarrowAdvance},
      {"", "Kesto Narrow", kNarrowAdvance},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    const auto [used, width] = Opened(c.asked);
    EXPECT_EQ(used, c.used);
    EXPECT_EQ(width, 4 * c.advance / 10) << "four advances at an em of 100 pixels";
  }
}

}  // namespace
