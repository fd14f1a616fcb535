// What the font listing names and what the drawing opens for a face name,
// for the tests of face names.
#pragma once

#include <gtest/gtest.h>

#include <gdi/testing.h>
#include <gdi/wingdi.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace facenames {

struct Listed {
  std::string face;
  DWORD type;
  bool operator==(const Listed&) const = default;
};
inline void PrintTo(const Listed& l, std::ostream* os) { *os << '"' << l.face << "\" type " << l.type; }

inline int CALLBACK Collect(const LOGFONTA* font, const TEXTMETRICA*, DWORD type, LPARAM data) {
  reinterpret_cast<std::vector<Listed>*>(data)->push_back({font->lfFaceName, type});
  return 1;
}

// The families the listing gives for `family` (all of them for null), in its
// order.
inline std::vector<Listed> ListFamilies(HDC dc, const char* family = nullptr) {
  std::vector<Listed> out;
  EXPECT_EQ(EnumFontFamiliesA(dc, family, Collect, reinterpret_cast<LPARAM>(&out)), 1) << "ran to its end";
  return out;
}

// A face name, the family it draws in, and the advance of that family's
// letters in units of its 1000-unit em (the test fonts of private_fonts.h).
struct Drawn {
  const char* asked;
  const char* used;
  int advance;
};

// A memory context, and no object left behind at the end of a case.
class Fixture : public ::testing::Test {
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
  std::vector<Listed> List(const char* family = nullptr) { return ListFamilies(dc_, family); }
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

  void ExpectDrawn(const Drawn& c) {
    SCOPED_TRACE(c.asked);
    const auto [used, width] = Opened(c.asked);
    EXPECT_EQ(used, c.used);
    EXPECT_EQ(width, 4 * c.advance / 10) << "four advances at an em of 100 pixels";
  }

  HDC dc_ = nullptr;
  std::size_t live_before_ = 0;
};

}  // namespace facenames
