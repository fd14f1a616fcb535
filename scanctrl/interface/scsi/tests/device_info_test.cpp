// Device information, gamma tables and dither patterns of every family,
// through the exports of the built module against the emulated scanners.

#include "families_fixture.h"

namespace {

using namespace scsi_test;

Bytes hex(const char* text) {
  Bytes b;
  unsigned v = 0;
  int digits = 0;
  for (const char* p = text; *p; ++p) {
    if (*p == ' ') continue;
    v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (*p | 0x20) - 'a' + 10);
    if (++digits == 2) {
      b.push_back(static_cast<BYTE>(v));
      v = 0;
      digits = 0;
    }
  }
  return b;
}

using Information = Families;

// The identity fields of SCN_SPEC that the identity and resolution pages fill.
struct Identity {
  int adf, endorser, ipu, composition, processing, compress, marker, size, max_pixels, memory;
};

TEST_F(Information, IdentityAndResolutionPagesOfEveryFamily) {
  // 24 bytes: each family reads as much of it as its page holds.
  const char* kPageA = "06 C0 00 14  01 02 00 3F  00 FF 05 07  00 00 27 10  00 00 00 00  00 12 34 56";
  const char* kPageB = "06 C0 00 14  03 00 01 03  00 FF 00 00  01 00 00 40  00 00 00 00  00 00 10 00";
  const char* kPageC = "06 C0 00 14  02 01 01 01  00 18 00 00  00 00 00 00  00 00 00 00  FF FF FF FF";
  const char* kPageD = "06 C0 00 14  09 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00";
  struct Case {
    const char* page;
    int family;
    Identity expected;
  } cases[] = {
      {kPageA, 0, {1, 2, 0, 0x3F, 0xE7, 5, 1, 0, 10000, -1}},  // processing bits 3 and 4 cleared without IPU
      {kPageA, 1, {1, 2, 12, 0x3F, 0xFF, 5, 1, 0, 10000, -1}},
      {kPageA, 2, {1, 2, 8, 0x3F, 0xFF, 5, 1, 0, 10000, 0xFFFF0}},
      {kPageA, 3, {0x11, 2, 12, 0x3F, 0xFF, 5, 1, 0, 10000, -1}},
      {kPageA, 4, {0x11, 2, 8, 0x3F, 0xFF, 5, 1, 0, 10000, 0x123456}},
      {kPageB, 0, {3, 0, 15, 3, 0xFF, 0, 0, 1, 64, -1}},
      {kPageB, 1, {3, 0, 15, 3, 0xFF, 0, 0, 1, 64, -1}},
      {kPageB, 2, {4, 0, 8, 3, 0xFF, 0, 0, 1, 64, 0xFFFF0}},
      {kPageB, 3, {3, 0, 15, 3, 0xFF, 0, 0, 1, 64, -1}},
      {kPageB, 4, {4, 0, 8, 3, 0xFF, 0, 0, 1, 64, 0x1000}},
      {kPageC, 2, {2, 1, 8, 1, 0x18, 0, 0, 0, 0, 0xFFFF0}},
      {kPageC, 4, {2, 1, 8, 1, 0x18, 0, 0, 0, 0, -1}},  // bytes 20-23 of the page as they are
      {kPageC, 0, {2, 1, 15, 1, 0x18, 0, 0, 0, 0, -1}},
      {kPageD, 0, {9, 0, 0, 0, 0, 0, 0, 0, 0, -1}},
      {kPageD, 2, {0, 0, 8, 0, 0, 0, 0, 0, 0, 0xFFFF0}},
      {kPageD, 4, {0, 0, 8, 0, 0, 0, 0, 0, 0, 0}},
  };
  const Bytes resolution = hex("06 F0 00 1A 00 01 2C 00 C8 42 02 58 04 B0 00 32 00 4B 00 00 00 00 0A 50 00 00 0F A0 00 00");
  for (const auto& c : cases) {
    const int target = kTargetOfClass[c.family];
    ASSERT_TRUE(bus->SetInquiryPage(0, target, 0xC0, hex(c.page)));
    ASSERT_TRUE(bus->SetInquiryPage(0, target, 0xF0, resolution));
    SCN_INFO info = Open(target);
    SCN_SPEC spec;
    std::memset(&spec, 0xEE, sizeof spec);
    SCN_GAMMA gamma{};
    SCN_DITHER dither{};
    ASSERT_EQ(x.information(&info, &spec, &gamma, &dither), kOk) << c.family;
    FreeTables(gamma, dither);
    const Identity& e = c.expected;
    const std::string what = std::string(c.page).substr(12, 11) + " family " + std::to_string(c.family);
    EXPECT_EQ(spec.nAdfID, e.adf) << what;
    EXPECT_EQ(spec.nEndorserUnit, e.endorser) << what;
    EXPECT_EQ(spec.nIpuProcessing, e.ipu) << what;
    EXPECT_EQ(spec.nImageComposition, e.composition) << what;
    EXPECT_EQ(spec.nImageDataProcessing, e.processing) << what;
    EXPECT_EQ(spec.nCompress, e.compress) << what;
    EXPECT_EQ(spec.bMarkerRecognition, e.marker) << what;
    EXPECT_EQ(spec.bSizeRecognition, e.size) << what;
    EXPECT_EQ(spec.nMax_X_OutputPixel, e.max_pixels) << what;
    EXPECT_EQ(spec.nAvailableMemSize, e.memory) << what;
    // The resolution page, the same for every family.
    EXPECT_EQ(spec.bTruID, 0);
    EXPECT_EQ(spec.nResolutionXStep, 4);
    EXPECT_EQ(spec.nResolutionYStep, 2);
    EXPECT_EQ(spec.nBasic_X_Resolution, 300);
    EXPECT_EQ(spec.nBasic_Y_Resolution, 200);
    EXPECT_EQ(spec.nMax_X_Resolution, 600);
    EXPECT_EQ(spec.nMax_Y_Resolution, 1200);
    EXPECT_EQ(spec.nMin_X_Resolution, 50);
    EXPECT_EQ(spec.nMin_Y_Resolution, 75);
    EXPECT_EQ(spec.lWindowWidth, 2640);
    EXPECT_EQ(spec.lWindowLength, 4000);
    // Fixed-width identity fields: the browse entry's names, nothing after them.
    const char* product[5] = {"Reader 1100", "Reader 2200", "Reader 3300", "Reader 4400", "Reader 5500"};
    EXPECT_EQ(std::string(spec.szVenderID, 8), std::string("Kesto\0\0\0", 8));
    EXPECT_EQ(std::string(spec.szProductID, 16), (std::string(product[c.family]) + std::string(5, '\0')));
    EXPECT_EQ(std::string(spec.szProductRevisionLevel, 8), std::string("1.00\0\0\0\0", 8));
    EXPECT_EQ(spec.reserved[0], 0) << "the record is cleared first";
  }
}

TEST_F(Information, CommandsAndTablesOfEveryFamily) {
  for (int family = 0; family <= 4; ++family) {
    const int target = kTargetOfClass[family];
    SCN_INFO info = Open(target);
    SCN_SPEC spec{};
    SCN_GAMMA gamma;
    SCN_DITHER dither;
    std::memset(&gamma, 0xEE, sizeof gamma);
    std::memset(&dither, 0xEE, sizeof dither);
    ASSERT_EQ(x.information(&info, &spec, &gamma, &dither), kOk);
    const unsigned gamma_length = family == 3 ? 258 : 1026;
    const BYTE identity_length = family == 2 ? 20 : family == 4 ? 24 : 16;
    std::vector<Bytes> expected{{0x12, 1, 0xC0, 0, identity_length, 0}, {0x12, 1, 0xF0, 0, 30, 0}};
    for (unsigned id = 0; id < 4; ++id) expected.push_back(Cdb10(0x28, 3, id, gamma_length));
    const bool dithers = family == 2 || family == 4;
    if (dithers)
      for (unsigned k = 1; k <= 10; ++k) expected.push_back(Cdb10(0x28, 2, k, 258));
    const auto log = LogOf(target);
    ASSERT_EQ(CdbsOf(0, target), expected) << "family " << family;
    // Each table block holds exactly the bytes the device sent after the two leading ones.
    EXPECT_EQ(gamma.nGammaCount, 4);
    EXPECT_EQ(gamma.reserved[0], 0);
    for (int id = 0; id < 4; ++id) {
      const Bytes& answer = log[static_cast<std::size_t>(2 + id)].data_in;
      const SCN_GAMMA_DATA& g = gamma.GammaData[id];
      EXPECT_EQ(g.nGammaID, answer[0]);
      EXPECT_EQ(g.GlayBit, 8);
      EXPECT_EQ(g.reserved[0], 0);
      EXPECT_EQ(BlockBytes(g.GammaData), Bytes(answer.begin() + 2, answer.end())) << "family " << family << " id " << id;
      EXPECT_EQ(GlobalFlags(g.GammaData) & 0xFF, 0u) << "handed over unlocked";
    }
    EXPECT_EQ(dither.nDitherCount, dithers ? 10 : 0);
    for (int i = 0; i < 10; ++i) {
      const SCN_DITHER_DATA& d = dither.DitherData[i];
      if (!dithers) {
        EXPECT_EQ(d.DitherData, 0u);
        continue;
      }
      const Bytes& answer = log[static_cast<std::size_t>(6 + i)].data_in;
      EXPECT_EQ(d.nRow, answer[0]);
      EXPECT_EQ(d.nColumn, answer[1]);
      EXPECT_EQ(BlockBytes(d.DitherData), Bytes(answer.begin() + 2, answer.end()));
    }
    FreeTables(gamma, dither);
  }
}

TEST_F(Information, FailuresEndTheStepsAndKeepWhatWasDone) {
  const int target = kTargetOfClass[2];
  SCN_INFO info = Open(target);
  struct Case {
    const char* fault;
    DWORD answer;
    int gammas, dithers;
    std::size_t commands;
  } cases[] = {
      {"12/c0 check 5 24 00", 0x58224, 0, 0, 1},
      {"12/f0 check 5 24 00", 0x58224, 0, 0, 2},
      {"28/03 after 1 check 5 24 00", 0x58224, 1, 0, 4},   // the second gamma table
      {"28/02 after 4 check 2 04 01", 0x58041, 4, 4, 11},  // the fifth dither pattern
      {"28/03 after 3 bus parity", 0x5240A, 3, 0, 6},
      {"28/02 check 5 55 01", 0x52408, 4, 0, 7},          // a sense the family does not know
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(bus->InjectFault(0, target, c.fault));
    bus->ClearLog();
    SCN_SPEC spec{};
    SCN_GAMMA gamma{};
    SCN_DITHER dither{};
    EXPECT_EQ(x.information(&info, &spec, &gamma, &dither), c.answer) << c.fault;
    EXPECT_EQ(gamma.nGammaCount, c.gammas) << c.fault;
    EXPECT_EQ(dither.nDitherCount, c.dithers) << c.fault;
    EXPECT_EQ(bus->Log().size(), c.commands) << c.fault;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(gamma.GammaData[i].GammaData != 0, i < c.gammas) << c.fault << " " << i;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(dither.DitherData[i].DitherData != 0, i < c.dithers) << c.fault << " " << i;
    FreeTables(gamma, dither);
  }
}

TEST_F(Information, TablesTheReadCannotCarryOrThatArriveShort) {
  struct Case {
    int family;
    int type;     // 3 gamma, 2 dither
    const char* answer;
    DWORD result;
    int gammas, dithers;
    std::size_t table_size;  // of the entry in question when it is kept
  } cases[] = {
      {0, 3, "01 0B", 0x5240A, 1, 0, 0},   // 2048 levels: more than a read of 1026 bytes holds
      {0, 3, "01 0A", kOk, 4, 0, 1024},     // 1024 levels fit, the missing ones read 0
      {3, 3, "01 09", 0x5240A, 1, 0, 0},   // family 3 reads 258 bytes: 9 grey bits are too many
      {3, 3, "01 FF", 0x5240A, 1, 0, 0},
      {2, 2, "11 10", 0x5240A, 4, 0, 0},   // 17 x 16 thresholds in a read of 258 bytes
      {2, 2, "10 10 05", kOk, 4, 10, 256},  // 16 x 16 fit; one arrived
      {4, 3, "01 00", kOk, 4, 10, 0},       // no levels: an entry without a table
  };
  for (const auto& c : cases) {
    const int target = kTargetOfClass[c.family];
    ASSERT_TRUE(bus->SetReadData(0, target, c.type, 1, hex(c.answer)));
    SCN_INFO info = Open(target);
    SCN_SPEC spec{};
    SCN_GAMMA gamma{};
    SCN_DITHER dither{};
    EXPECT_EQ(x.information(&info, &spec, &gamma, &dither), c.result) << c.answer;
    EXPECT_EQ(gamma.nGammaCount, c.gammas) << c.answer;
    EXPECT_EQ(dither.nDitherCount, c.dithers) << c.answer;
    // The entry of id 1 (gamma) or pattern 1 (the first dither entry).
    HGLOBAL table = c.type == 3 ? gamma.GammaData[1].GammaData : dither.DitherData[0].DitherData;
    if (c.result == kOk && c.table_size) {
      Bytes bytes = BlockBytes(table);
      ASSERT_EQ(bytes.size(), c.table_size) << c.answer;
      const Bytes sent = hex(c.answer);
      for (std::size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(bytes[i], i + 2 < sent.size() ? sent[i + 2] : 0) << c.answer << " byte " << i;
    } else {
      EXPECT_EQ(table, 0u) << c.answer;
    }
    FreeTables(gamma, dither);
    bus->SetReadData(0, target, c.type, 1, {});
  }
}

TEST_F(Information, GarbledAndShortPagesAndNoMemory) {
  const int target = kTargetOfClass[4];
  bus->SetInquiryPage(0, target, 0xC0, hex("06 C0"));
  bus->SetInquiryPage(0, target, 0xF0, hex("06 F0 00 1A 00 01"));
  SCN_INFO info = Open(target);
  SCN_SPEC spec{};
  SCN_GAMMA gamma{};
  SCN_DITHER dither{};
  ASSERT_EQ(x.information(&info, &spec, &gamma, &dither), kOk) << "what did not arrive reads 0";
  EXPECT_EQ(spec.nAdfID, 0);
  EXPECT_EQ(spec.nAvailableMemSize, 0);
  EXPECT_EQ(spec.nBasic_X_Resolution, 0x0100);
  EXPECT_EQ(spec.lWindowLength, 0);
  FreeTables(gamma, dither);
  // Memory running out for a table: the entry is cleared and the count stops there.
  for (unsigned nth : {1u, 3u, 5u, 9u}) {
    bus->ClearLog();
    SCN_GAMMA g{};
    SCN_DITHER d{};
    w32test::FailNthGlobalAlloc(nth);
    DWORD r = x.information(&info, &spec, &g, &d);
    w32test::FailNthGlobalAlloc(0);
    EXPECT_EQ(r, 0x51020u) << nth;
    EXPECT_LT(g.nGammaCount + d.nDitherCount, 14) << nth;
    for (int i = g.nGammaCount; i < 4; ++i) EXPECT_EQ(g.GammaData[i].GammaData, 0u) << nth;
    for (int i = d.nDitherCount; i < 10; ++i) EXPECT_EQ(d.DitherData[i].DitherData, 0u) << nth;
    FreeTables(g, d);
  }
  SCN_GAMMA g{};
  SCN_DITHER d{};
  EXPECT_EQ(x.information(&info, nullptr, &g, &d), 0x51000u);
  EXPECT_EQ(x.information(&info, &spec, &g, nullptr), 0x51000u);
}

TEST_F(Information, SingleTablesRoundTripOnEveryFamily) {
  for (int family = 0; family <= 4; ++family) {
    const int target = kTargetOfClass[family];
    SCN_INFO info = Open(target);
    Bytes levels(256);
    for (int i = 0; i < 256; ++i) levels[static_cast<std::size_t>(i)] = static_cast<BYTE>((i * 37 + family) & 0xFF);
    SCN_GAMMA_DATA table{};
    table.nGammaID = 5;
    table.GlayBit = 8;
    table.GammaData = NewBlock(levels);
    ASSERT_EQ(x.set_gamma(&info, 2, &table), kOk) << family;
    SCN_GAMMA_DATA back{};
    ASSERT_EQ(x.get_gamma(&info, 2, &back), kOk);
    EXPECT_EQ(back.nGammaID, 5);
    EXPECT_EQ(back.GlayBit, 8);
    EXPECT_EQ(BlockBytes(back.GammaData), levels) << family;
    GlobalFree(back.GammaData);
    GlobalFree(table.GammaData);

    Bytes thresholds{10, 20, 30, 40, 50, 60};
    SCN_DITHER_DATA pattern{};
    pattern.nRow = 2;
    pattern.nColumn = 3;
    pattern.DitherData = NewBlock(thresholds);
    ASSERT_EQ(x.set_dither(&info, 4, &pattern), kOk);
    SCN_DITHER_DATA got{};
    ASSERT_EQ(x.get_dither(&info, 4, &got), kOk);
    EXPECT_EQ(got.nRow, 2);
    EXPECT_EQ(got.nColumn, 3);
    EXPECT_EQ(BlockBytes(got.DitherData), thresholds);
    GlobalFree(got.DitherData);
    GlobalFree(pattern.DitherData);

    const auto log = LogOf(target);
    ASSERT_EQ(log.size(), 4u);
    Bytes gamma_data{5, 8};
    gamma_data.insert(gamma_data.end(), levels.begin(), levels.end());
    EXPECT_EQ(log[0].cdb, Cdb10(0x2A, 3, 2, 258));
    EXPECT_EQ(log[0].data_out, gamma_data);
    EXPECT_EQ(log[1].cdb, Cdb10(0x28, 3, 2, family == 3 ? 258 : 1026));
    EXPECT_EQ(log[2].cdb, Cdb10(0x2A, 2, 4, 8));
    EXPECT_EQ(log[2].data_out, (Bytes{2, 3, 10, 20, 30, 40, 50, 60}));
    EXPECT_EQ(log[3].cdb, Cdb10(0x28, 2, 4, 258));
  }
}

TEST_F(Information, CallersTablesAreCheckedBeforeAnythingIsSent) {
  SCN_INFO info = Open(kTargetOfClass[0]);
  SCN_GAMMA_DATA table{};
  table.GlayBit = 8;
  table.GammaData = NewBlock(Bytes(100, 1));  // 100 bytes for 256 levels
  EXPECT_EQ(x.set_gamma(&info, 0, &table), 0x51000u);
  GlobalFree(table.GammaData);
  table.GammaData = 0;
  EXPECT_EQ(x.set_gamma(&info, 0, &table), 0x51000u) << "no block";
  table.GlayBit = 40;
  EXPECT_EQ(x.set_gamma(&info, 0, &table), 0x51000u) << "more levels than any SEND carries";
  SCN_DITHER_DATA pattern{};
  pattern.nRow = 4;
  pattern.nColumn = 4;
  pattern.DitherData = NewBlock(Bytes(15, 1));
  EXPECT_EQ(x.set_dither(&info, 1, &pattern), 0x51000u);
  GlobalFree(pattern.DitherData);
  EXPECT_EQ(x.set_gamma(&info, 0, nullptr), 0x51000u);
  EXPECT_EQ(x.get_dither(&info, 1, nullptr), 0x51000u);
  EXPECT_TRUE(bus->Log().empty()) << "nothing is sent";
  // An empty table sends its two leading bytes.
  SCN_GAMMA_DATA empty{};
  empty.nGammaID = 7;
  EXPECT_EQ(x.set_gamma(&info, 3, &empty), kOk);
  ASSERT_EQ(bus->Log().size(), 1u);
  EXPECT_EQ(bus->Log()[0].data_out, (Bytes{7, 0}));
  // A device failure leaves the caller's record as it was.
  bus->InjectFault(0, kTargetOfClass[0], "28/03 check 5 24 00");
  SCN_GAMMA_DATA kept{9, 9, {}, 0x1234};
  EXPECT_EQ(x.get_gamma(&info, 0, &kept), 0x58224u);
  EXPECT_EQ(kept.nGammaID, 9);
  EXPECT_EQ(kept.GammaData, 0x1234u);
  // A table of no levels is answered without touching the handle.
  bus->SetReadData(0, kTargetOfClass[0], 3, 6, {6, 0});
  EXPECT_EQ(x.get_gamma(&info, 6, &kept), kOk);
  EXPECT_EQ(kept.nGammaID, 6);
  EXPECT_EQ(kept.GlayBit, 0);
  EXPECT_EQ(kept.GammaData, 0x1234u);
  // Memory for the table block: the record is cleared.
  w32test::FailNthGlobalAlloc(2);
  EXPECT_EQ(x.get_gamma(&info, 0, &kept), 0x51020u);
  w32test::FailNthGlobalAlloc(0);
  EXPECT_EQ(kept.GammaData, 0u);
  EXPECT_EQ(kept.nGammaID, 0);
}

}  // namespace
