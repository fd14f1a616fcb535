#include <gtest/gtest.h>

#include "paper_tables.h"

#include <set>

namespace {

struct Size {
  std::uint32_t width, length;
  bool operator==(const Size&) const = default;
};

Size row_of(std::span<const PAPER_SIZE_ROW> table, std::uint32_t code) {
  const PAPER_SIZE_ROW* r = paper::FindSizeCode(table, code);
  return r ? Size{r->dwWidth, r->dwLength} : Size{~0u, ~0u};
}

TEST(PaperTables, SizeCodesInBothColumns) {
  // {code, SCSI column, network column}, rows where the two differ and rows where they agree.
  struct Case {
    std::uint32_t code;
    Size scsi, network;
  } cases[] = {
      {0x85, {2100, 2970}, {2100, 2970}}, {0x87, {1050, 1480}, {1000, 1480}}, {0x21, {3556, 2794}, {2159, 2794}},
      {0x07, {1480, 1050}, {1480, 1000}}, {0x12, {1480, 1000}, {1480, 2000}}, {0x13, {2100, 1700}, {2970, 2100}},
      {0x01, {11890, 8410}, {0, 0}},      {0x93, {1700, 2100}, {2100, 2970}}, {0xA7, {2159, 3556}, {2159, 1397}},
      {0xB3, {2159, 3048}, {0, 0}},       {0x00, {0, 0}, {0, 0}},             {0x80, {0, 0}, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(row_of(paper::ScsiSizeCodeTable(), c.code), c.scsi) << std::hex << c.code;
    EXPECT_EQ(row_of(paper::NetworkSizeCodeTable(), c.code), c.network) << std::hex << c.code;
  }
  EXPECT_EQ(paper::FindSizeCode(paper::ScsiSizeCodeTable(), 0x34), nullptr) << "0x34 is in neither table";
  EXPECT_EQ(paper::FindSizeCode(paper::NetworkSizeCodeTable(), 0x34), nullptr);
  ASSERT_EQ(paper::ScsiSizeCodeTable().size(), 90u);
  ASSERT_EQ(paper::NetworkSizeCodeTable().size(), 90u);
  for (std::size_t i = 0; i < 90; ++i) {
    EXPECT_EQ(paper::ScsiSizeCodeTable()[i].dwCode, paper::NetworkSizeCodeTable()[i].dwCode) << i;
    EXPECT_EQ(paper::ScsiSizeCodeTable()[i].dwReserved, 0u);
  }
  // Row numbers: the network classes match widths from row 45, the code 0x80.
  EXPECT_EQ(paper::ScsiSizeCodeTable()[paper::kNetworkWidthMatchFirstRow].dwCode, 0x80u);
  EXPECT_EQ(paper::ScsiSizeCodeTable()[26].dwCode, 0x20u);
  EXPECT_EQ(paper::ScsiSizeCodeTable()[41].dwCode, 0x30u);
}

TEST(PaperTables, WidthTableRowsAreSizeCodeRows) {
  const auto widths = paper::WidthTable();
  ASSERT_EQ(widths.size(), 30u);
  EXPECT_EQ((Size{widths[0].dwWidth, widths[0].dwLength}), (Size{740, 1050}));
  EXPECT_EQ(widths[0].dwCode, 0x88u);
  EXPECT_EQ((Size{widths[10].dwWidth, widths[10].dwLength}), (Size{2000, 1480}));
  EXPECT_EQ((Size{widths[29].dwWidth, widths[29].dwLength}), (Size{10300, 14560}));
  std::set<std::uint32_t> seen;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    EXPECT_EQ(row_of(paper::ScsiSizeCodeTable(), widths[i].dwCode), (Size{widths[i].dwWidth, widths[i].dwLength}));
    EXPECT_TRUE(seen.insert(widths[i].dwWidth).second) << "no width twice";
    if (i) {
      EXPECT_LT(widths[i - 1].dwWidth, widths[i].dwWidth);
    }
  }
}

TEST(PaperTables, LookupSizeCode) {
  struct Case {
    DWORD code, xres, yres;
    DWORD answer, width, length;
  } cases[] = {
      {0x85, 300, 300, 0, 2480, 3507},   // A4 portrait
      {0x85, 200, 400, 0, 1653, 4677},
      {0x05, 300, 300, 0, 3507, 2480},
      {0x00, 300, 300, 0x88CF, 0, 0},
      {0x80, 300, 300, 0x88C0, 0, 0},
      {0x34, 300, 300, 0, 0, 0},          // no row: no size
      {0x85, 0, 0, 0, 0, 0},              // no resolution: no pixels, no division
  };
  for (const auto& c : cases) {
    DWORD w = 7, l = 7;
    EXPECT_EQ(paper::LookupSizeCode(c.code, c.xres, c.yres, &w, &l), c.answer) << std::hex << c.code;
    EXPECT_EQ(w, c.width) << std::hex << c.code;
    EXPECT_EQ(l, c.length) << std::hex << c.code;
  }
}

TEST(PaperTables, MatchWidthTable) {
  struct Case {
    DWORD xres, yres, width;
    DWORD answer, out_width, length;
  } cases[] = {
      {300, 300, 2480, 0, 2480, 3507},  // 2099 tenths: the A4 row
      {300, 600, 2480, 0, 2480, 7015},
      // Exactly 20 tenths away from the 2100 row does not match it: 2080
      // (2457 pixels at 300 dpi) lies below the next lower bound (2139) too.
      {254, 254, 2080, 0x2403, 2080, 0},
      {254, 254, 2081, 0, 2100, 2970},
      {254, 254, 2119, 0, 2100, 2970},
      {254, 254, 2120, 0x2403, 2120, 0},
      {254, 254, 1030, 0x2403, 1030, 0},  // 103 mm: between 105 and 128 mm
      {254, 254, 2555, 0, 2540, 3556},    // the 2540 and 2570 rows overlap: the first wins
      {254, 254, 700, 0x2403, 700, 0},    // below the narrowest row
      {254, 254, 20000, 0, 20000, 0},     // past every row
      {0, 300, 2480, 0, 2480, 0},         // no X resolution: nothing to match by
      {300, 300, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0},
  };
  for (const auto& c : cases) {
    DWORD w = c.width, l = 99;
    EXPECT_EQ(paper::MatchWidthTable(c.xres, c.yres, &w, &l), c.answer) << c.width;
    EXPECT_EQ(w, c.out_width) << c.width;
    EXPECT_EQ(l, c.length) << c.width;
  }
}

TEST(PaperTables, CheckPaperWidth) {
  struct Case {
    DWORD x, width;
    int feeder;
    DWORD xres, answer;
  } cases[] = {
      {50, 3500, 1, 300, 0x88C0},  // feeder limit 3519 pixels
      {50, 3469, 1, 300, 0},
      {50, 3470, 1, 300, 0x88C0},
      {50, 3507, 0, 300, 0},       // flatbed limit 3590
      {83, 3507, 0, 300, 0},
      {84, 3507, 0, 300, 0x88C0},
      {0, 1, 1, 0, 0x88C0},        // no resolution: no room at all
      {0xFFFFFFFF, 0xFFFFFFFF, 0, 300, 0x88C0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(paper::CheckPaperWidth(c.x, c.width, c.feeder, c.xres), c.answer) << c.x << " " << c.width;
}

}  // namespace
