// Feeder, motion, imprinter, wait-mode settings and the scan window of every
// family, through the exports of the built module against the emulated
// scanners: the pages and descriptors as the device received them.

#include "families_fixture.h"

#include <map>
#include <set>

namespace {

using namespace scsi_test;

// The MODE SELECT parameter list of one page: header, code, length 6, six bytes.
Bytes Page(BYTE code, std::initializer_list<BYTE> bytes) {
  Bytes p(12, 0);
  p[4] = code;
  p[5] = 6;
  std::size_t at = 6;
  for (BYTE b : bytes) p[at++] = b;
  return p;
}

const Bytes kModeSelect12{0x15, 0x10, 0, 0, 12, 0};

using Settings = Families;

TEST_F(Settings, FeederAndWaitModePagesOfEveryFamily) {
  struct Case {
    int family;
    SCN_ADF_MOTION adf;  // bEnable, nDFType, nADFControl, nSide, nPreFeed, nWaitMode, nFeedMode
    std::vector<Bytes> pages;
  } cases[] = {
      {0, {1, 0, 1, 1, 1, 1, 0, 0}, {Page(0x26, {2, 4, 0}), Page(0x2B, {1})}},
      {1, {1, 0, 1, 0, 1, 1, 0, 0}, {Page(0x26, {1, 6, 10})}},
      {2, {1, 0, 1, 1, 1, 0, 1, 0}, {Page(0x26, {0x90, 0, 0}), Page(0x2B, {0})}},
      {3, {1, 0, 1, 3, 0, 2, 0, 0}, {Page(0x26, {2, 4, 0})}},
      {4, {1, 0, 1, 4, 1, 0, 0, 0}, {Page(0x26, {0x08, 4, 0}), Page(0x2B, {0})}},
  };
  for (auto& c : cases) {
    const int target = kTargetOfClass[c.family];
    SCN_INFO info = Open(target);
    SCN_ADF_MOTION adf = c.adf;
    EXPECT_EQ(x.adf_mode(&info, &adf), kOk) << c.family;
    const auto log = LogOf(target);
    ASSERT_EQ(log.size(), c.pages.size()) << c.family;
    for (std::size_t i = 0; i < log.size(); ++i) {
      EXPECT_EQ(log[i].cdb, kModeSelect12);
      EXPECT_EQ(log[i].data_out, c.pages[i]) << "family " << c.family << " page " << i;
    }
    if (c.family == 2) {
      EXPECT_EQ(adf.nPreFeed, 0) << "the feed mode clears the pre-feed in the caller's record";
    }
    // The wait mode alone: page 0x2B, or the feeder page again with the wait bits.
    bus->ClearLog();
    EXPECT_EQ(x.wait_mode(&info, 1), kOk);
    ASSERT_EQ(bus->Log().size(), 1u);
    const Bytes sent = bus->Log()[0].data_out;

    if (c.family == 1 || c.family == 3) {
      EXPECT_EQ(sent[4], 0x26);
      EXPECT_EQ(sent[7] & 0x02, 0x02) << "the wait bit";
      EXPECT_EQ(sent[8], 10) << "the wait time";
    } else {
      EXPECT_EQ(sent, Page(0x2B, {1}));
    }
    x.wait_mode(&info, 0);
  }
}

SCN_MOTION Motion(int stamp, const char* text, int white_balance = 0) {
  SCN_MOTION m{};
  m.bWhiteBalance = white_balance;
  m.nStamp = stamp;
  std::strncpy(m.Endorser.EndorserData.szText, text, sizeof m.Endorser.EndorserData.szText - 1);
  m.Endorser.nDataSize = static_cast<int>(std::strlen(text));
  return m;
}

TEST_F(Settings, ParametersReachTheImprinterWhereThereIsOne) {
  const Bytes units = Page(0x03, {2, 0, 0, 1}), balance = Page(0x20, {1});
  struct Case {
    int target;
    bool imprinter;
  } cases[] = {{kImprinter, true}, {kTargetOfClass[0], false}, {kTargetOfClass[1], false},
               {kTargetOfClass[2], false}, {kTargetOfClass[3], false}, {kTargetOfClass[4], false}};
  for (const auto& c : cases) {
    SCN_INFO info = OpenWithInformation(c.target);
    SCN_MOTION m = Motion(1, "APPROVED");
    EXPECT_EQ(x.set_param(&info, &m), kOk) << c.target;
    const auto log = LogOf(c.target);
    ASSERT_EQ(log.size(), c.imprinter ? 4u : 2u) << c.target;
    EXPECT_EQ(log[0].data_out, units);
    EXPECT_EQ(log[1].data_out, balance);
    if (c.imprinter) {
      EXPECT_EQ(log[2].data_out, Page(0x27, {1}));
      EXPECT_EQ(log[3].cdb, Cdb10(0x2A, 0x80, 0, 8));
      EXPECT_EQ(std::string(log[3].data_out.begin(), log[3].data_out.end()), "APPROVED");
    }
  }
  // Family 2 with an imprinter in its identity page imprints as family 0 does;
  // a stamp without text switches it off.
  const int target = kTargetOfClass[2];
  Bytes identity(20, 0);
  identity[0] = 6;
  identity[1] = 0xC0;
  identity[3] = 16;
  identity[5] = 1;
  bus->SetInquiryPage(0, target, 0xC0, identity);
  SCN_INFO info = OpenWithInformation(target);
  SCN_MOTION m = Motion(1, "");
  EXPECT_EQ(x.set_param(&info, &m), kOk);
  const auto log = LogOf(target);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2].data_out, Page(0x27, {0}));
}

TEST_F(Settings, HardEndorserOnlyWhereThereIsOne) {
  SCN_INFO info = OpenWithInformation(kImprinter);
  char text[32] = "HELLO";
  EXPECT_EQ(x.operate_endorser(&info, 33, text), kOk);
  char back[32];
  std::memset(back, '#', sizeof back);
  EXPECT_EQ(x.operate_endorser(&info, 32, back), kOk);
  EXPECT_EQ(std::string(back, 20), "HELLO" + std::string(14, ' ') + "#")
      << "the device's 19 characters, no terminator added";
  EXPECT_EQ(x.set_endorser(&info, 16), kOk);
  EXPECT_EQ(x.set_endorser(&info, 17), kOk);
  EXPECT_EQ(x.operate_endorser(&info, 34, text), 0x51010u);
  EXPECT_EQ(x.set_endorser(&info, 18), 0x51010u);
  const auto log = LogOf(kImprinter);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].cdb, Cdb10(0x2A, 0x80, 0, 5));
  EXPECT_EQ(log[0].data_out, (Bytes{'H', 'E', 'L', 'L', 'O'}));
  EXPECT_EQ(log[1].cdb, Cdb10(0x28, 0x80, 0, 19));
  EXPECT_EQ(log[2].data_out, Page(0x27, {1}));
  EXPECT_EQ(log[3].data_out, Page(0x27, {0}));
  // Family 0 without an imprinter and every other family: not supported, nothing sent.
  for (int target : {kTargetOfClass[0], kTargetOfClass[1], kTargetOfClass[2], kTargetOfClass[3], kTargetOfClass[4]}) {
    SCN_INFO other = OpenWithInformation(target);
    EXPECT_EQ(x.operate_endorser(&other, 32, back), 0x51010u) << target;
    EXPECT_EQ(x.operate_endorser(&other, 33, text), 0x51010u) << target;
    EXPECT_EQ(x.set_endorser(&other, 16), 0x51010u) << target;
    EXPECT_EQ(x.set_endorser(&other, 17), 0x51010u) << target;
    EXPECT_TRUE(bus->Log().empty()) << target;
  }
}

// Family 0 alone offers these (family 1 the skew data); the others answer
// 0x1010 without sending anything.
TEST_F(Settings, ServiceAndTuningDataOfTheFamiliesWithoutThem) {
  for (int target : {kTargetOfClass[1], kTargetOfClass[2], kTargetOfClass[3], kTargetOfClass[4]}) {
    SCN_INFO info = Open(target);
    BYTE buffer[64];
    std::memset(buffer, 0xA5, sizeof buffer);
    EXPECT_EQ(x.sensor_data(&info, buffer), 0x51010u);
    EXPECT_EQ(x.service_data(&info, buffer), 0x51010u);
    EXPECT_EQ(x.get_maintenance(&info, buffer), 0x51010u);
    EXPECT_EQ(x.set_maintenance(&info, buffer), 0x51010u);
    EXPECT_EQ(x.get_separation(&info, 257, buffer), 0x51010u);
    EXPECT_EQ(x.set_separation(&info, 258, buffer), 0x51010u);
    EXPECT_EQ(x.get_binarization(&info, 1, buffer), 0x51010u);
    EXPECT_EQ(x.set_binarization(&info, 4, buffer), 0x51010u);
    if (target != kTargetOfClass[1]) {
      EXPECT_EQ(x.skew_data(&info, buffer), 0x51010u);
    }
    for (BYTE b : buffer) ASSERT_EQ(b, 0xA5);
    EXPECT_TRUE(bus->Log().empty()) << target;
  }
}

// ---- The scan window ----

SCN_WINDOW BaseWindow() {
  SCN_WINDOW w{};
  SCN_WINDOW_IMAGE& i = w.Image;
  i.nXResolution = 300;
  i.nYResolution = 300;
  i.lXOffset = 100;
  i.lYOffset = 200;
  i.lWidth = 2400;
  i.lLength = 3000;
  i.nBrightness = 128;
  i.nThreshold = 110;
  i.nContrast = 140;
  i.nImageComposition = 0;
  i.bOnBitOrder = 1;
  i.bMirror = 1;
  i.nGamma = 2;
  i.nFilter = 2;
  return w;
}

using Bytemap = std::map<int, BYTE>;  // descriptor offset -> byte

// Offsets of window 0's descriptor that the family writes: the SCSI-2 part
// and the vendor bytes 42, 45 (every family), 48 and 50 (families 0, 1, 3),
// and the section descriptors' fields (4 sections for family 0, 5 for 1 and 3).
std::set<int> Written(int family) {
  std::set<int> s;
  for (int i = 0; i <= 31; ++i)
    if (i != 1) s.insert(i);
  s.insert(42);
  s.insert(45);
  if (family == 0 || family == 1 || family == 3) {
    s.insert(48);
    s.insert(50);
  }
  const int sections = family == 0 ? 4 : (family == 1 || family == 3) ? 5 : 0;
  for (int k = 0; k < sections; ++k)
    for (int b : {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 22, 23, 24}) s.insert(64 + 32 * k + b);
  return s;
}

class Windows : public Families {
 protected:
  // Sets the window on a family and answers the SET WINDOW data; checks the
  // GET WINDOW before it and that every byte the family does not write is
  // the device's own.
  Bytes Send(int family, SCN_WINDOW window, int side = 1) {
    const int target = kTargetOfClass[family];
    SCN_INFO info = Open(target);
    EXPECT_EQ(x.set_window(&info, side, &window), kOk) << family;
    const auto log = LogOf(target);
    if (log.size() != 2) {
      ADD_FAILURE() << "family " << family << " sent " << log.size();
      return {};
    }
    EXPECT_EQ(log[0].cdb, (Bytes{0x25, 0, 0, 0, 0, 0, 0, 0x01, 0x48, 0}));
    const Bytes& device = log[0].data_in;
    const Bytes& sent = log[1].data_out;
    EXPECT_EQ(log[1].cdb, (Bytes{0x24, 0, 0, 0, 0, 0, 0, static_cast<BYTE>(sent.size() >> 8),
                                 static_cast<BYTE>(sent.size()), 0}));
    const std::set<int> written = Written(family);
    for (int offset = 0; offset < 320; ++offset) {
      if (written.count(offset)) continue;
      EXPECT_EQ(sent.at(8 + static_cast<std::size_t>(offset)), device.at(8 + static_cast<std::size_t>(offset)))
          << "family " << family << " byte " << offset << " keeps the device's value";
    }

    return sent;
  }
};

TEST_F(Windows, TheDescriptorOfEveryFamily) {
  // Bytes every family writes for the base window, from the descriptor layout.
  const Bytemap base = {{0, 0},     {2, 0x01},  {3, 0x2C},  {4, 0x01},  {5, 0x2C},  {6, 0},     {9, 100},
                        {12, 0},    {13, 200},  {16, 0x09}, {17, 0x60}, {20, 0x0B}, {21, 0xB8}, {22, 128},
                        {23, 110},  {24, 140},  {25, 0},    {26, 1},    {27, 2},    {28, 1},    {29, 0x83},
                        {30, 0x00}, {31, 0x87}, {42, 0x32}, {45, 0}};
  for (int family = 0; family <= 4; ++family) {
    Bytes sent = Send(family, BaseWindow());
    ASSERT_EQ(sent.size(), 328u);
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 8), (Bytes{0, 0, 0, 0, 0, 0, 0x01, 0x40}));
    for (auto [offset, value] : base)
      EXPECT_EQ(sent[8 + static_cast<std::size_t>(offset)], value) << "family " << family << " byte " << offset;
  }
}

TEST_F(Windows, FieldsByTheRulesOfTheLayout) {
  struct Case {
    const char* what;
    void (*change)(SCN_WINDOW&);
    std::vector<int> families;
    Bytemap bytes;
  } cases[] = {
      {"grey, bit order, filter 2, gamma 1",
       [](SCN_WINDOW& w) {
         w.Image.nImageComposition = 2;
         w.Image.nGamma = 1;
       },
       {0, 1, 2, 3, 4},
       {{25, 2}, {26, 8}, {29, 3}, {42, 0xB1}}},
      {"error diffusion", [](SCN_WINDOW& w) { w.Image.nDither = 99; }, {0, 2}, {{27, 3}, {28, 1}}},
      {"pattern 5", [](SCN_WINDOW& w) { w.Image.nDither = 5; }, {1, 4}, {{27, 2}, {28, 5}}},
      {"mirror off, bit order off",
       [](SCN_WINDOW& w) {
         w.Image.bMirror = 0;
         w.Image.bOnBitOrder = 0;
         w.Image.nFilter = 1;
       },
       {3},
       {{29, 3}, {30, 0}, {31, 7}, {42, 0x12}}},
      {"noise removal 3, smoothing",
       [](SCN_WINDOW& w) {
         w.Image.nNoiseRemoval = 3;
         w.Image.bSmoothing = 1;
       },
       {0, 1, 2, 3, 4},
       {{45, 0xC2}}},
      {"noise removal with bolding and edges: only families 1 and 3 send them",
       [](SCN_WINDOW& w) {
         w.Image.nNoiseRemoval = 3;
         w.Image.bSmoothing = 1;
         w.Image.bBolding = 1;
         w.Image.bEdgeExtraction = 1;
       },
       {1, 3},
       {{45, 0xF2}}},
      {"bolding and edges are not family 0's",
       [](SCN_WINDOW& w) {
         w.Image.nNoiseRemoval = 3;
         w.Image.bSmoothing = 1;
         w.Image.bBolding = 1;
         w.Image.bEdgeExtraction = 1;
       },
       {0, 2, 4},
       {{45, 0xC2}}},
      {"automatic separation and binarization",
       [](SCN_WINDOW& w) {
         w.Image.nAutoSeparation = 2;
         w.Image.nAutoBinarization = 3;
       },
       {0, 1, 3},
       {{48, 2}, {50, 3}}},
      {"a byte field takes the low byte",
       [](SCN_WINDOW& w) {
         w.Image.nThreshold = 0x1FF;
         w.Image.nXResolution = 0x10190;
       },
       {2},
       {{23, 0xFF}, {2, 0x01}, {3, 0x90}}},
  };
  for (const auto& c : cases) {
    for (int family : c.families) {
      SCN_WINDOW w = BaseWindow();
      c.change(w);
      Bytes sent = Send(family, w);
      ASSERT_EQ(sent.size(), 328u);
      for (auto [offset, value] : c.bytes)
        EXPECT_EQ(sent[8 + static_cast<std::size_t>(offset)], value) << c.what << ", family " << family << " byte " << offset;
    }
  }
}

TEST_F(Windows, SectionDescriptorsByFamily) {
  SCN_WINDOW w = BaseWindow();
  w.bSectionFlag = 1;
  SCN_WINDOW_SECTION& s = w.Section[0];
  s = {1, 0, 10, 20, 300, 400, 1, 1, 1, 1, 0, 0, 2, 99};
  w.Section[1] = {1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 90, 0, 0};
  const Bytemap first_common = {{0, 1},   {2, 0}, {5, 10}, {9, 20}, {12, 0x01}, {13, 0x2C}, {16, 0x01},
                                {17, 0x90}, {22, 2}, {23, 1}, {24, 3}};
  for (int family = 0; family <= 4; ++family) {
    Bytes sent = Send(family, w);
    ASSERT_EQ(sent.size(), 328u);
    auto at = [&](int section, int b) { return sent[8 + 64 + 32 * static_cast<std::size_t>(section) + static_cast<std::size_t>(b)]; };
    if (family == 2 || family == 4) continue;  // no sections: checked as the device's bytes
    const bool extended = family == 1 || family == 3;
    for (auto [b, value] : first_common) EXPECT_EQ(at(0, b), value) << "family " << family << " byte " << b;
    EXPECT_EQ(at(0, 18), extended ? 0xF8 : 0xC8) << "not inverse, smoothing, speckle (and bolding, edges)";
    EXPECT_EQ(at(0, 20), extended ? 0x80 : 0x00) << "threshold 0";
    EXPECT_EQ(at(1, 18), 0x00) << "inverse";
    EXPECT_EQ(at(1, 20), 90);
    EXPECT_EQ(at(1, 23), 1) << "pattern 0 is sent as 1";
    EXPECT_EQ(at(1, 24), 2);
    if (extended) {
      EXPECT_EQ(at(4, 0), 0) << "the fifth section, from its empty record";
      EXPECT_EQ(at(4, 18), 0x08);
      EXPECT_EQ(at(4, 20), 0x80);
    }
  }
}

TEST_F(Windows, BothSidesOnlyOnFamilyZero) {
  Bytes two = Send(0, BaseWindow(), 2);
  ASSERT_EQ(two.size(), 648u);
  EXPECT_EQ(two[6], 0x02);
  EXPECT_EQ(two[7], 0x80) << "640 bytes of descriptors";
  EXPECT_EQ(two[328], 1) << "window 1";
  EXPECT_EQ(Bytes(two.begin() + 329, two.end()), Bytes(two.begin() + 9, two.begin() + 328));
  for (int family = 1; family <= 4; ++family) {
    Bytes one = Send(family, BaseWindow(), 2);
    ASSERT_EQ(one.size(), 328u) << family;
    EXPECT_EQ(one[7], 0x40) << family;
  }
}

TEST_F(Windows, FailuresAndTheWindowCopy) {
  const int target = kTargetOfClass[0];
  SCN_INFO info = OpenWithInformation(target);
  SCN_WINDOW w = BaseWindow();

  w.Image.nXResolution = 200;
  w.Image.nYResolution = 150;
  bus->InjectFault(0, target, "25 check 5 24 00");
  EXPECT_EQ(x.set_window(&info, 1, &w), 0x58224u);
  ASSERT_EQ(bus->Log().size(), 1u) << "no SET WINDOW after a failed GET WINDOW";
  SCN_PAPER_SIZE size{};
  EXPECT_EQ(x.paper_size(&info, &size), kOk);
  EXPECT_EQ(size.nBasicXResolution, 300) << "no window copy yet: the basic resolution";
  // A refused SET WINDOW still leaves its window as the copy.
  bus->InjectFault(0, target, "24 check 5 26 00");
  EXPECT_EQ(x.set_window(&info, 1, &w), 0x58260u);
  EXPECT_EQ(x.paper_size(&info, &size), kOk);
  EXPECT_EQ(size.nBasicXResolution, 200);
  EXPECT_EQ(size.nBasicYResolution, 150);
  EXPECT_EQ(x.set_window(&info, 1, nullptr), 0x51000u);
  w32test::FailNthGlobalAlloc(1);
  EXPECT_EQ(x.set_window(&info, 1, &w), 0x51020u);
  w32test::FailNthGlobalAlloc(0);
}

}  // namespace
