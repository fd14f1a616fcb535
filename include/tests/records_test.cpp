// Sizes and offsets are checked at compile time in the headers; these cases
// cover the helpers and the layout facts that are easier to state at run time.
#include <gtest/gtest.h>

#include <lib_records.h>
#include <sc_records.h>
#include <scn_records.h>
#include <status_words.h>

#include <cstring>

namespace {

TEST(StatusWords, LowWordDecides) {
  struct Case {
    std::uint32_t word;
    bool ok;
    std::uint16_t code, module;
  } cases[] = {
      {0x50000, true, 0, 5},          {0x60000, true, 0, 6},      {0x90000, true, 0, 9},
      {0x58002, false, 0x8002, 5},    {0x78002, false, 0x8002, 7}, {0x00008002, false, 0x8002, 0},
      {0x32203, false, 0x2203, 3},    {0, true, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status::Ok(c.word), c.ok) << std::hex << c.word;
    EXPECT_EQ(status::Code(c.word), c.code);
    EXPECT_EQ(status::ModuleOf(c.word), c.module);
  }
  EXPECT_EQ(status::Make(status::kModuleScsi, status::kPowerOnReset), 0x58029u);
  EXPECT_TRUE(status::IsDeviceCondition(0x8FF2));
  EXPECT_FALSE(status::IsDeviceCondition(0x2403));
}

TEST(ImageRecords, EndorserColourValue) {
  LIB_ENDORSER_FONT f{};
  f.red = 255;
  EXPECT_EQ(LibEndorserColor(f), 255u);
  f = {};
  f.blue = 255;
  EXPECT_EQ(LibEndorserColor(f), 16711680u);
  f = {};
  f.green = 1;
  EXPECT_EQ(LibEndorserColor(f), 256u);
}

TEST(ImageRecords, LibImageFieldsSitAtTheirBytes) {
  // Write through the struct and read the raw bytes, as the other library does.
  LIB_IMAGE img{};
  img.hImageData = 0x01020304u;
  img.dwDataSize = 0xA1B2C3D4u;
  img.nBytesPerLine = 7;
  img.Palette.Entry[0].red = 9;
  unsigned char raw[sizeof img];
  std::memcpy(raw, &img, sizeof img);
  EXPECT_EQ(raw[24], 0x04);
  EXPECT_EQ(raw[27], 0x01);
  EXPECT_EQ(raw[2108], 0xD4);
  EXPECT_EQ(raw[2112], 7);
  EXPECT_EQ(raw[52 + 8 + 1], 9);  // palette, past count and kind, entry 0's red
}

TEST(DeviceRecords, EntriesFollowCountAndReservedWord) {
  SCN_GAMMA g{};
  g.GammaData[0].GammaData = 0xCAFEu;
  unsigned char raw[sizeof g];
  std::memcpy(raw, &g, sizeof g);
  EXPECT_EQ(raw[8 + 4], 0xFE);
  SCN_WINDOW w{};
  w.Section[0].bEnable = 1;
  w.Spread.nSide = 1;
  unsigned char wr[sizeof w];
  std::memcpy(wr, &w, sizeof w);
  EXPECT_EQ(wr[112], 1);
  EXPECT_EQ(wr[396], 1);
}

}  // namespace
