// Image transfer, stop, feeder status and paper size of every family, through
// the exports of the built module against the emulated scanners.

#include "families_fixture.h"

#include <atomic>
#include <thread>

namespace {

using namespace scsi_test;

// Besides the families: family 0 ending its pages with "end of medium" (0:7),
// and family 0 behind a host adapter of 4096 bytes (1:0); family 0 with
// feeder and glass (1:4) and family 3 with feeder and glass (1:2); family 2
// with a stack of three sheets (1:3). (A scanner is opened by its target and
// product, so no two of them share both.)
class Transfer : public Families {
 protected:
  std::string ExtraBusLines() const override {
    return "[device 0:7]\nproduct = KSD-1100\nend_of_page = medium\n"
           "[adapter 1]\nmax_transfer = 4096\n"
           "[device 1:0]\nproduct = KSD-1100\n"
           "[device 1:4]\nproduct = KSD-1100\nsource = both\nglass = A4\n"
           "[device 1:2]\nproduct = KSD-4400\nfamily = 3\nsource = both\n"
           "[device 1:3]\nproduct = KSD-3300\nfamily = 2\nsheet = A4\nsheet = A4\nsheet = A4\n";
  }
  void SetUp() override {
    ModuleTest::SetUp();
    Start(FamiliesBus(ExtraBusLines()));
    scanners = Browse();
    ASSERT_EQ(scanners.size(), 11u);
  }

  SCN_INFO OpenAt(int adapter, int target) {
    SCN_INFO info = Find(scanners, adapter, target);
    EXPECT_EQ(x.open(&info), kOk);
    SCN_SPEC spec{};
    SCN_GAMMA gamma{};
    SCN_DITHER dither{};
    EXPECT_EQ(x.information(&info, &spec, &gamma, &dither), kOk);
    FreeTables(gamma, dither);
    bus->ClearLog();
    return info;
  }

  // The controller's set-up of a page: parameters (the pixel unit), then the window.
  void Window(SCN_INFO& info, int composition, int width, int length, int dpi = 300, int side = 1) {
    SCN_MOTION motion{};
    ASSERT_EQ(x.set_param(&info, &motion), kOk);
    SCN_WINDOW w{};
    w.Image.nXResolution = w.Image.nYResolution = dpi;
    w.Image.lWidth = width;
    w.Image.lLength = length;
    w.Image.nImageComposition = composition;
    w.Image.nThreshold = 128;
    ASSERT_EQ(x.set_window(&info, side, &w), kOk);
    bus->ClearLog();
  }

  // Reads a page as the controller does: blocks of whole lines until the
  // device ends the page; answers the bytes, and the last answer.
  Bytes ReadPage(SCN_INFO& info, DWORD bytes_per_line, DWORD block, DWORD* last = nullptr) {
    Bytes page;
    std::vector<char> buffer(block);
    for (int guard = 0; guard < 100000; ++guard) {
      DWORD got = 0xDEAD;
      DWORD r = x.get_image(&info, block, buffer.data(), &got, bytes_per_line);
      if (r == kOk || r == 0x58005 || r == 0x58002) page.insert(page.end(), buffer.begin(), buffer.begin() + got);
      if (r != kOk) {
        if (last) *last = r;
        return page;
      }
    }
    ADD_FAILURE() << "the page does not end";
    return page;
  }
};

TEST_F(Transfer, AWholePageOfEveryFamilyIsTheEmulatorsPage) {
  struct Case {
    int family, composition, width, length;
    DWORD bytes_per_line;
  } cases[] = {
      {0, 0, 2480, 3507, 310},   // A4 at 300 dpi, line art
      {1, 1, 2480, 3507, 310},   // halftone
      {2, 2, 2480, 3507, 2480},  // grey
      {3, 3, 1240, 800, 465},    // eight colours: three planes of 155 bytes
      {4, 5, 1240, 801, 3720},   // 24-bit colour: three planes of 1240 bytes
  };
  for (const auto& c : cases) {
    const int target = kTargetOfClass[c.family];
    SCN_INFO info = OpenAt(0, target);
    Window(info, c.composition, c.width, c.length);
    DWORD last = 0;
    const DWORD block = 0x7FFF;
    Bytes page = ReadPage(info, c.bytes_per_line, block, &last);
    EXPECT_EQ(last, 0x58005u) << "the device ends the page short";
    auto shown = bus->LastPage(0, target);
    ASSERT_TRUE(shown);
    EXPECT_EQ(static_cast<DWORD>(shown->bytes_per_line), c.bytes_per_line);
    EXPECT_EQ(shown->lines, c.length);
    EXPECT_TRUE(page == shown->data) << "family " << c.family << ": " << page.size() << " bytes of " << shown->data.size();
    // Every READ asked for whole lines within the block.
    const DWORD lines = block / c.bytes_per_line;
    for (const auto& e : LogOf(target)) {
      ASSERT_EQ(e.cdb[0], 0x28);
      EXPECT_EQ(e.cdb, Cdb10(0x28, 0, 0, lines * c.bytes_per_line));
    }
  }
}

TEST_F(Transfer, EndOfMediumEndsThePageToo) {
  SCN_INFO info = OpenAt(0, 7);
  Window(info, 0, 800, 1000);
  DWORD last = 0;
  Bytes page = ReadPage(info, 100, 32700, &last);
  EXPECT_EQ(last, 0x58002u);
  EXPECT_EQ(page.size(), 100000u);
}

TEST_F(Transfer, BlockSizeByLinesAndTheAdapter) {
  std::vector<char> buffer(10000);
  struct Case {
    int adapter, target;
    DWORD wanted, per_line, answer;
    std::vector<Bytes> cdbs;
  } cases[] = {
      {0, kTargetOfClass[0], 10000, 3000, kOk, {Cdb10(0x28, 0, 0, 9000)}},
      {1, 0, 10000, 3000, kOk, {Cdb10(0x28, 0, 0, 3000)}},  // a maximum transfer of 4096
      {1, 0, 10000, 5000, 0x52401, {}},                     // not one line fits the maximum
      {0, kTargetOfClass[2], 10000, 0, 0x52401, {}},        // no bytes per line: no division
      {0, kTargetOfClass[2], 2999, 3000, 0x52401, {}},
  };
  for (const auto& c : cases) {
    SCN_INFO info = OpenAt(c.adapter, c.target);
    Window(info, 2, 3000, 10);
    DWORD got = 7;
    EXPECT_EQ(x.get_image(&info, c.wanted, buffer.data(), &got, c.per_line), c.answer) << c.wanted << "/" << c.per_line;
    if (c.answer != kOk) {
      EXPECT_EQ(got, 0u);
    }
    EXPECT_EQ(CdbsOf(c.adapter, c.target), c.cdbs) << c.wanted << "/" << c.per_line;
  }
}

TEST_F(Transfer, BadImageDataGivesCodes) {
  const int target = kTargetOfClass[0];
  SCN_INFO info = OpenAt(0, target);
  Window(info, 0, 800, 1000);
  std::vector<char> buffer(10000, 'x');
  struct Case {
    const char* fault;
    DWORD answer, bytes;
  } cases[] = {
      {"28/00 check 0 00 05 info 99999", 0x58005, 0},  // a residual beyond the request
      {"28/00 check 0 00 05 info 400 data 9600", 0x58005, 9600},
      {"28/00 check 3 55 01", 0x52408, 0},            // a sense the family does not know
      {"28/00 bus phase", 0x5240A, 0},
      {"28/00 status 08", 0x5240A, 0},
      {"28/00 check 2 04 01 sense_length 14", 0x58041, 0},  // as much sense as the request block holds
      // A CHECK CONDITION without a usable sense, or with an error key and no
      // code, is a device error: nothing of the block counts as read.
      {"28/00 check 2 04 01 sense_length 0", 0x52408, 0},
      {"28/00 check 2 04 01 sense_length 8", 0x52408, 0},
      {"28/00 check 2 04 01 sense_length 13", 0x52408, 0},
      {"28/00 check 0 00 05 info 400 data 100 sense_length 0", 0x52408, 0},
      {"28/00 check 3 00 00", 0x52408, 0},
      {"28/00 check 4 00 00", 0x52408, 0},
      {"28/00 check b 00 00", 0x52408, 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(bus->InjectFault(0, target, c.fault));
    DWORD got = 7;
    EXPECT_EQ(x.get_image(&info, 10000, buffer.data(), &got, 100), c.answer) << c.fault;
    EXPECT_EQ(got, c.bytes) << c.fault;
  }
  // Data the device cuts short without saying so: what arrived, no more.
  ASSERT_TRUE(bus->InjectFault(0, target, "28/00 short 100"));
  DWORD got = 0;
  EXPECT_EQ(x.get_image(&info, 10000, buffer.data(), &got, 100), kOk);
  EXPECT_EQ(got, 100u);
  // The unit status of a device that says NOT READY without its sense.
  struct Unit {
    const char* fault;
    DWORD answer;
  } units[] = {{"00 check 2 04 01 sense_length 0", 0x52408}, {"00 check 2 04 01 sense_length 13", 0x52408},
               {"00 check 4 00 00", 0x52408}, {"00 check 2 04 01", 0x58041}};
  for (const auto& u : units) {
    ASSERT_TRUE(bus->InjectFault(0, target, u.fault));
    EXPECT_EQ(x.unit_status(&info), u.answer) << u.fault;
  }
  EXPECT_EQ(x.get_image(&info, 10000, nullptr, &got, 100), 0x51000u) << "no buffer";
}

TEST_F(Transfer, CancelledAtTheDeviceStopsTheTransferWhereTheTableSaysSo) {
  std::vector<char> buffer(1000);
  struct Case {
    int target;
    DWORD answer;
    bool stops;
  } cases[] = {{kTargetOfClass[0], 0x58630, true}, {kTargetOfClass[2], 0x58630, true}, {kTargetOfClass[1], 0x52408, false}};
  for (const auto& c : cases) {
    SCN_INFO info = OpenAt(0, c.target);
    ASSERT_TRUE(bus->InjectFault(0, c.target, "28/00 check b 63 00"));
    DWORD got = 0;
    EXPECT_EQ(x.get_image(&info, 1000, buffer.data(), &got, 100), c.answer);
    std::vector<Bytes> expected{Cdb10(0x28, 0, 0, 1000)};
    if (c.stops) expected.push_back(kTestUnitReady);
    EXPECT_EQ(CdbsOf(0, c.target), expected) << c.target;
  }
}

TEST_F(Transfer, StopRetriesABoundedNumberOfTimesOnThePlatformClock) {
  SCN_INFO info = OpenAt(0, kImprinter);
  struct Case {
    std::vector<const char*> faults;
    DWORD answer;
    std::size_t tests;
    std::uint64_t waited;
  } cases[] = {
      {{}, kOk, 1, 0},
      {{"00 times 6 check 2 04 01"}, 0x58041, 6, 5000},          // becoming ready: 5 more tries a second apart
      {{"00 times 3 check 2 04 01"}, kOk, 4, 3000},
      {{"00 times * check 5 2c 00"}, 0x582C0, 6, 5000},          // a sequence error that never ends
      {{"00 times 2 check 2 04 01", "00 times 2 check 5 2c 00"}, kOk, 5, 4000},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(bus->PowerCycle(0, kImprinter));
    ASSERT_EQ(x.unit_status(&info), 0x58029u);  // the reset report, and the faults start afresh
    for (const char* f : c.faults) ASSERT_TRUE(bus->InjectFault(0, kImprinter, f));
    bus->ClearLog();
    w32test::UseManualClock(1000, /*auto_advance=*/false);
    EXPECT_EQ(x.stop_image(&info), c.answer);
    EXPECT_EQ(w32test::ClockNow(), 1000 + c.waited) << "waits on the platform clock, none for real";
    w32test::UseRealClock();
    EXPECT_EQ(CdbsOf(0, kImprinter), std::vector<Bytes>(c.tests, kTestUnitReady));
  }
}

TEST_F(Transfer, StopOnEveryFamily) {
  for (int family = 0; family <= 4; ++family) {
    const int target = kTargetOfClass[family];
    SCN_INFO info = OpenAt(0, target);
    ASSERT_TRUE(bus->InjectFault(0, target, "00 check 2 04 01"));
    w32test::UseManualClock(0, /*auto_advance=*/false);
    EXPECT_EQ(x.stop_image(&info), kOk) << family;
    EXPECT_EQ(w32test::ClockNow(), 1000u);
    w32test::UseRealClock();
    EXPECT_EQ(CdbsOf(0, target), (std::vector<Bytes>{kTestUnitReady, kTestUnitReady})) << family;
  }
}

TEST_F(Transfer, StopSwitchesTheImprinterOff) {

  SCN_INFO info = OpenAt(0, kImprinter);
  const Bytes off{0, 0, 0, 0, 0x27, 6, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(x.set_endorser(&info, 16), kOk);
  bus->ClearLog();
  EXPECT_EQ(x.stop_image(&info), kOk);
  auto log = LogOf(kImprinter);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].cdb, kTestUnitReady);
  EXPECT_EQ(log[1].data_out, off);
  bus->ClearLog();
  EXPECT_EQ(x.stop_image(&info), kOk);
  EXPECT_EQ(CdbsOf(0, kImprinter), std::vector<Bytes>{kTestUnitReady}) << "off already";
  // The imprinter's failure is the answer when the device was ready; never otherwise.
  ASSERT_EQ(x.set_endorser(&info, 16), kOk);
  bus->InjectFault(0, kImprinter, "15 check 5 26 00");
  EXPECT_EQ(x.stop_image(&info), 0x58260u);
  ASSERT_EQ(x.set_endorser(&info, 16), kOk);
  bus->InjectFault(0, kImprinter, "00 check 5 3a 00");
  bus->InjectFault(0, kImprinter, "15 check 5 26 00");
  EXPECT_EQ(x.stop_image(&info), 0x583A0u);
}

TEST_F(Transfer, FeederStatusOfEveryFamily) {
  struct Case {
    int family;
    emuscsi::FeederState state;
    bool paper;
    SCN_FEED_STATUS expected;  // paper, lift, cover, registration, jam, document on the glass
  } cases[] = {
      {0, {}, true, {1, -1, 0, -1, -1, 77}},
      {0, {.cover_open = true}, false, {0, -1, 1, -1, -1, 77}},
      {1, {.cover_open = true, .lift_up = true}, true, {1, 1, 1, -1, -1, 77}},
      {3, {.jammed = true}, true, {1, 0, 0, -1, -1, 77}},
      {2, {}, true, {1, 0, 0, 0, 0, 77}},
      {4, {.jammed = true}, false, {0, 0, 0, 0, 1, 77}},
  };
  for (const auto& c : cases) {
    const int target = kTargetOfClass[c.family];
    SCN_INFO info = OpenAt(0, target);
    bus->SetPaper(0, target, c.paper);
    bus->SetFeeder(0, target, c.state);
    SCN_FEED_STATUS s{9, 9, 9, 9, 9, 77};
    EXPECT_EQ(x.adf_status(&info, &s), kOk);
    EXPECT_EQ(std::memcmp(&s, &c.expected, sizeof s), 0)
        << "family " << c.family << ": " << s.nPaperExistance << s.nAdfLiftUp << s.nAdfCoverOpen << s.nRegistExistance
        << s.nPaperJam << " " << s.nDocOnContact;
    EXPECT_EQ(CdbsOf(0, target), std::vector<Bytes>{Cdb10(0x28, 0x86, 0, 1)});
    bus->SetFeeder(0, target, {});
  }
  SCN_INFO info = OpenAt(0, kTargetOfClass[2]);
  bus->InjectFault(0, kTargetOfClass[2], "28/86 check 5 24 00");
  SCN_FEED_STATUS kept{5, 5, 5, 5, 5, 5};
  EXPECT_EQ(x.adf_status(&info, &kept), 0x58224u);
  EXPECT_EQ(kept.nPaperExistance, 5) << "left as it was";
  EXPECT_EQ(x.adf_status(&info, nullptr), 0x51000u);
}

TEST_F(Transfer, PaperSizeOfTheFeederAndTheGlass) {
  // Family 0 on its feeder: the width and offset as detected, the length read.
  SCN_INFO feeder = OpenAt(0, kTargetOfClass[0]);
  SCN_ADF_MOTION adf{1, 0, 1, 0, 0, 0, 0, 0};
  ASSERT_EQ(x.adf_mode(&feeder, &adf), kOk);
  Window(feeder, 0, 2480, 3507);
  EXPECT_EQ(x.detect_width(&feeder), kOk);
  EXPECT_EQ(x.detect_length(&feeder), kOk);
  SCN_PAPER_SIZE size{};
  size.nASAPCode = 0x55;
  EXPECT_EQ(x.paper_size(&feeder, &size), kOk);
  EXPECT_EQ(size.Width.Whole, 2480);
  EXPECT_EQ(size.XOffset.Whole, 559) << "the sheet centred in 304.8 mm";
  EXPECT_EQ(size.Length.Whole, 3507);
  EXPECT_EQ(size.nUnit, 2);
  EXPECT_EQ(size.nBasicXResolution, 300);
  EXPECT_EQ(size.nASAPCode, 0x55) << "not touched";
  EXPECT_EQ(CdbsOf(0, kTargetOfClass[0]), (std::vector<Bytes>{Cdb10(0x28, 0x81, 0, 8), Cdb10(0x28, 0x84, 0, 4)}));

  // Family 0 with the feeder off: the glass document's width snaps to the
  // standard width, which gives the length; nothing is read for the length.
  SCN_INFO glass = OpenAt(1, 4);
  SCN_ADF_MOTION off{1, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(x.adf_mode(&glass, &off), kOk);
  Window(glass, 2, 2480, 3507);
  EXPECT_EQ(x.detect_width(&glass), kOk);
  EXPECT_EQ(x.detect_length(&glass), kOk);
  SCN_PAPER_SIZE g{};
  EXPECT_EQ(x.paper_size(&glass, &g), kOk);
  EXPECT_EQ(g.Width.Whole, 2480);
  EXPECT_EQ(g.Length.Whole, 3507);
  EXPECT_EQ(g.XOffset.Whole, 0);
  EXPECT_EQ(CdbsOf(1, 4), std::vector<Bytes>{Cdb10(0x28, 0x81, 0, 8)});
}

TEST_F(Transfer, WidthsOfFamiliesZeroOneAndThree) {
  struct Case {
    int adapter, target;
    int control;         // nADFControl
    const char* answer;  // READ 0x81: x offset, width
    DWORD result;
    int width, length;   // of the size record, 0: not touched
  } cases[] = {
      {1, 4, 0, "00 00 00 00 00 00 09 B0", kOk, 2480, 3507},      // 2099 tenths: 210 mm
      {1, 4, 0, "00 00 00 00 00 00 04 C0", 0x52403, 1216, 0},      // 103 mm: between two widths
      {1, 4, 0, "00 00 00 00 00 00 61 A8", kOk, 25000, 0},         // past every width
      {1, 2, 1, "00 00 00 32 00 00 0D AC", 0x588C0, 0, 0},         // family 3 on the feeder: over 298 mm
      {1, 2, 0, "00 00 00 32 00 00 0D AC", kOk, 3507, 4960},       // on the glass: snapped to 297 mm
      {1, 2, 0, "00 00 00 00 00 00 04 C0", 0x52403, 0, 0},         // family 3 clears what fails
      {1, 2, 1, "00 00 00 32 00 00 0D 8D", kOk, 3469, 0},
      {0, kTargetOfClass[1], 1, "00 00 01 00 00 00 09 B0", kOk, 2480, 0},  // family 1 as family 0
      {0, kTargetOfClass[1], 0, "00 00 00 00 00 00 09 B0", kOk, 2480, 3507},
  };
  for (const auto& c : cases) {
    SCN_INFO info = OpenAt(c.adapter, c.target);
    SCN_ADF_MOTION adf{1, 0, c.control, 0, 0, 0, 0, 0};
    ASSERT_EQ(x.adf_mode(&info, &adf), kOk);
    Window(info, 0, 2480, 3507);
    Bytes answer;
    for (std::size_t at = 0; at + 2 <= std::strlen(c.answer); at += 3)
      answer.push_back(static_cast<BYTE>(std::stoul(std::string(c.answer + at, 2), nullptr, 16)));
    bus->SetReadData(c.adapter, c.target, 0x81, -1, answer);
    EXPECT_EQ(x.detect_width(&info), c.result) << c.answer;
    SCN_PAPER_SIZE size{};
    EXPECT_EQ(x.paper_size(&info, &size), kOk);
    EXPECT_EQ(size.Width.Whole, c.width) << c.answer;
    EXPECT_EQ(size.Length.Whole, c.length) << c.answer;
    bus->SetReadData(c.adapter, c.target, 0x81, -1, {});
  }
}

TEST_F(Transfer, SizeCodesOfFamiliesTwoAndFour) {
  struct Case {
    int family, composition, dpi;
    BYTE code;
    DWORD result;
    int width, length;
  } cases[] = {
      {2, 2, 200, 0x85, kOk, 1652, 2338},  // grey lines of even width: 1653 becomes 1652
      {4, 2, 200, 0x85, kOk, 1653, 2338},
      {2, 0, 200, 0x85, kOk, 1653, 2338},
      {4, 0, 300, 0x26, kOk, 3300, 2550},  // letter landscape
      {2, 0, 300, 0x00, 0x588CF, 0, 0},
      {4, 0, 300, 0x80, 0x588C0, 0, 0},
      {4, 0, 300, 0x34, kOk, 0, 0},        // a code of no row: no size
  };
  for (const auto& c : cases) {
    const int target = kTargetOfClass[c.family];
    SCN_INFO info = OpenAt(0, target);
    Window(info, c.composition, 1000, 1000, c.dpi);
    Bytes answer(18, 0);
    answer[8] = c.code;
    bus->SetReadData(0, target, 0x81, -1, answer);
    EXPECT_EQ(x.detect_width(&info), c.result) << std::hex << int(c.code);
    EXPECT_EQ(x.detect_length(&info), kOk) << "nothing to ask";
    SCN_PAPER_SIZE size{};
    EXPECT_EQ(x.paper_size(&info, &size), kOk);
    EXPECT_EQ(size.Width.Whole, c.width) << std::hex << int(c.code);
    EXPECT_EQ(size.Length.Whole, c.length) << std::hex << int(c.code);
    EXPECT_EQ(size.XOffset.Whole, 0);
    EXPECT_EQ(CdbsOf(0, target), std::vector<Bytes>{Cdb10(0x28, 0x81, 0, 18)});
  }
  // The emulator's own detection: an A4 sheet in family 2's feeder.
  SCN_INFO info = OpenAt(1, 3);
  Window(info, 2, 2480, 3507);
  EXPECT_EQ(x.detect_width(&info), kOk);
  SCN_PAPER_SIZE size{};
  EXPECT_EQ(x.paper_size(&info, &size), kOk);
  EXPECT_EQ(size.Width.Whole, 2480);
  EXPECT_EQ(size.Length.Whole, 3507);
}

TEST_F(Transfer, WidthWithoutAWindowNeverDivides) {
  SCN_INFO info = OpenAt(1, 4);
  SCN_ADF_MOTION off{1, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(x.adf_mode(&info, &off), kOk);
  EXPECT_EQ(x.detect_width(&info), kOk) << "no window yet: nothing can be matched";
  SCN_PAPER_SIZE size{};
  EXPECT_EQ(x.paper_size(&info, &size), kOk);
  EXPECT_EQ(size.Length.Whole, 0);
  EXPECT_EQ(size.nBasicXResolution, 300) << "the device's basic resolution";
  EXPECT_EQ(x.paper_size(&info, nullptr), 0x51000u);
}

TEST_F(Transfer, AStackOfSheetsThenNoPaper) {
  SCN_INFO info = OpenAt(1, 3);
  Window(info, 0, 800, 1201);  // blocks of 4000 bytes behind this adapter: the last one short
  for (int sheet = 0; sheet < 3; ++sheet) {
    DWORD last = 0;
    Bytes page = ReadPage(info, 100, 32700, &last);
    EXPECT_EQ(last, 0x58005u);
    EXPECT_EQ(page.size(), 120100u) << sheet;

    EXPECT_EQ(bus->SheetsLeft(1, 3), 2 - sheet);
  }
  std::vector<char> buffer(100);
  DWORD got = 7;
  EXPECT_EQ(x.get_image(&info, 100, buffer.data(), &got, 100), 0x583A0u) << "the feeder is empty";
  SCN_FEED_STATUS s{};
  EXPECT_EQ(x.adf_status(&info, &s), kOk);
  EXPECT_EQ(s.nPaperExistance, 0);
}

// A posted READ whose completion nobody collected never answers a later
// command: not OBJECT POSITION, not a READ of another size, not after the
// transfer was stopped or the wait mode switched off and on.
TEST_F(Transfer, AStalePostedReadAnswersNoOtherCommand) {
  const int target = kTargetOfClass[0];
  SCN_INFO info = OpenAt(0, target);
  Window(info, 0, 800, 100);
  const Bytes position = Cdb10(0x31, 0, 0, 0);
  struct Case {
    const char* what;
    std::function<void()> between;  // after the READ completed
    std::function<DWORD(std::vector<char>&, DWORD*)> next;
    Bytes cdb;
    DWORD got;
  } cases[] = {
      {"OBJECT POSITION", [] {}, [&](std::vector<char>&, DWORD*) { return x.paper_pos(&info, 0); }, position, 0},
      {"a READ into a smaller call", [] {},
       [&](std::vector<char>& b, DWORD* got) { return x.get_image(&info, 2000, b.data(), got, 100); },
       Cdb10(0x28, 0, 0, 2000), 2000},
      {"OBJECT POSITION after the stop",
       [&] { EXPECT_EQ(x.stop_image(&info), kOk); },
       [&](std::vector<char>&, DWORD*) { return x.paper_pos(&info, 0); }, position, 0},
      {"OBJECT POSITION after the wait mode went off and on",
       [&] {
         EXPECT_EQ(x.wait_mode(&info, 0), kOk);
         EXPECT_EQ(x.wait_mode(&info, 1), kOk);
       },
       [&](std::vector<char>&, DWORD*) { return x.paper_pos(&info, 0); }, position, 0},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(x.wait_mode(&info, 1), kOk);
    ASSERT_TRUE(bus->InjectFault(0, target, "28/00 pending"));
    std::vector<char> buffer(5000, 'x');
    DWORD got = 7;
    ASSERT_EQ(x.get_image(&info, 5000, buffer.data(), &got, 100), 0x58FF2u) << c.what;
    bus->AwaitHeld(1);
    bus->ReleaseHeld();
    bus->AwaitIdle();
    c.between();
    bus->ClearLog();
    std::fill(buffer.begin(), buffer.end(), 'x');
    got = 7;
    EXPECT_EQ(c.next(buffer, &got), 0x58FF2u) << c.what << ": sent and posted as itself";
    bus->AwaitIdle();
    EXPECT_EQ(c.next(buffer, &got), kOk) << c.what << ": its own completion";
    EXPECT_EQ(CdbsOf(0, target), std::vector<Bytes>{c.cdb}) << c.what;
    if (c.got) {
      EXPECT_EQ(got, c.got) << c.what;
    }
    EXPECT_EQ(std::count(buffer.begin() + static_cast<long>(c.got), buffer.end(), 'x'),
              static_cast<long>(buffer.size() - c.got))
        << c.what << ": nothing of the stale READ in the buffer";
    ASSERT_EQ(x.wait_mode(&info, 0), kOk);
  }
}

TEST_F(Transfer, StopEndsAPostedReadStillRunning) {
  const int target = kTargetOfClass[0];
  SCN_INFO info = OpenAt(0, target);
  Window(info, 0, 800, 100);
  ASSERT_EQ(x.wait_mode(&info, 1), kOk);
  ASSERT_TRUE(bus->InjectFault(0, target, "28/00 pending"));
  std::vector<char> buffer(5000, 'x');
  DWORD got = 7;
  ASSERT_EQ(x.get_image(&info, 5000, buffer.data(), &got, 100), 0x58FF2u);
  bus->AwaitHeld(1);
  bus->ClearLog();
  EXPECT_EQ(x.stop_image(&info), kOk) << "the stop does not wait for the READ";
  EXPECT_EQ(CdbsOf(0, target), std::vector<Bytes>{kTestUnitReady});
  bus->ReleaseHeld();
  bus->AwaitIdle();
  bus->ClearLog();
  EXPECT_EQ(x.get_image(&info, 5000, buffer.data(), &got, 100), 0x58FF2u) << "a new READ, not the stopped one";
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 'x'), 5000);
  bus->AwaitIdle();
  EXPECT_EQ(CdbsOf(0, target), std::vector<Bytes>{Cdb10(0x28, 0, 0, 5000)});
  EXPECT_EQ(x.get_image(&info, 5000, buffer.data(), &got, 100), kOk);
  EXPECT_EQ(got, 5000u);
}

TEST_F(Transfer, AReadPostedInWaitMode) {
  SCN_INFO info = OpenAt(0, kTargetOfClass[0]);
  Window(info, 0, 800, 100);
  ASSERT_EQ(x.wait_mode(&info, 1), kOk);
  bus->InjectFault(0, kTargetOfClass[0], "28/00 pending");
  std::vector<char> buffer(5000);
  DWORD got = 7;
  EXPECT_EQ(x.get_image(&info, 5000, buffer.data(), &got, 100), 0x58FF2u);
  EXPECT_EQ(got, 0u);
  bus->AwaitHeld(1);
  w32test::UseManualClock(0, /*auto_advance=*/true);
  EXPECT_EQ(x.get_image(&info, 5000, buffer.data(), &got, 100), 0x58FF2u) << "still running";
  w32test::UseRealClock();
  bus->ReleaseHeld();
  bus->AwaitIdle();
  EXPECT_EQ(x.get_image(&info, 5000, buffer.data(), &got, 100), kOk) << "delivered";
  EXPECT_EQ(got, 5000u);
  auto page = bus->LastPage(0, kTargetOfClass[0]);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.end()), Bytes(page->data.begin(), page->data.begin() + 5000));
  EXPECT_EQ(x.get_image(&info, 5000, buffer.data(), &got, 100), kOk) << "back in normal mode: the rest of the page";
  EXPECT_EQ(got, 5000u);

  EXPECT_EQ(Bytes(buffer.begin(), buffer.end()), Bytes(page->data.begin() + 5000, page->data.end()));
}

// A caller repeats a poll of a posted READ as soon as it answers "not yet"
// (the data source's size wait does). While the device holds the READ (a
// feeder waiting for its operator), every poll waits for the completion on
// the platform clock before it answers, so polls in a loop cost the clock's
// time, not the processor's; the completion ends the wait at once and is
// delivered by the poll that waited.
TEST_F(Transfer, PollsOfAHeldReadWaitForItsCompletion) {
  struct Case {
    const char* setting;  // scsi_poll_wait_ms
    std::uint64_t wait;
  } cases[] = {{nullptr, 500}, {"50", 50}, {"1200", 1200}};
  const int target = kTargetOfClass[0];
  SCN_INFO info = OpenAt(0, target);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "default");
    if (c.setting) w32test::SetSetting("scsi_poll_wait_ms", c.setting);
    Window(info, 0, 800, 100);
    ASSERT_EQ(x.wait_mode(&info, 1), kOk);
    ASSERT_TRUE(bus->InjectFault(0, target, "28/00 pending"));
    std::vector<char> buffer(5000, 'x');
    DWORD got = 7;
    // The clock jumps to each wait's end: ten polls cost ten poll waits,
    // from the first poll after the READ was posted.
    w32test::UseManualClock(1000, /*auto_advance=*/true);
    ASSERT_EQ(x.get_image(&info, 5000, buffer.data(), &got, 100), 0x58FF2u) << "posted";
    ASSERT_EQ(w32test::ClockNow(), 1000u) << "posted without a wait";
    bus->AwaitHeld(1);
    bus->ClearLog();
    for (int i = 0; i < 10; ++i) ASSERT_EQ(x.get_image(&info, 5000, buffer.data(), &got, 100), 0x58FF2u) << i;
    EXPECT_EQ(w32test::ClockNow(), 1000 + 10 * c.wait);
    EXPECT_TRUE(bus->Log().empty()) << "the polls send nothing";
    EXPECT_EQ(got, 0u);
    // A poll waits until the clock reaches its end, and not a moment less.
    w32test::UseManualClock(0, /*auto_advance=*/false);
    std::atomic<DWORD> answer{0};
    std::atomic<bool> back{false};
    std::thread poll([&] {
      DWORD n = 0;
      answer = x.get_image(&info, 5000, buffer.data(), &n, 100);
      back = true;
    });
    w32test::AwaitWaiters(1);
    w32test::AdvanceClock(c.wait - 1);
    w32test::AwaitWaiters(1);
    EXPECT_FALSE(back.load()) << "still waiting before the poll wait has passed";
    w32test::AdvanceClock(1);
    poll.join();
    EXPECT_EQ(answer.load(), 0x58FF2u);
    // The completion during a wait: delivered by that poll, the clock still.
    got = 7;
    std::thread delivering([&] { answer = x.get_image(&info, 5000, buffer.data(), &got, 100); });
    w32test::AwaitWaiters(1);
    EXPECT_EQ(bus->ReleaseHeld(), 1u);
    delivering.join();
    EXPECT_EQ(answer.load(), kOk);
    EXPECT_EQ(got, 5000u);
    EXPECT_EQ(w32test::ClockNow(), c.wait) << "the completion ended the wait";
    auto page = bus->LastPage(0, target);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.end()), Bytes(page->data.begin(), page->data.begin() + 5000));
    w32test::UseRealClock();
    ASSERT_EQ(x.stop_image(&info), kOk);
    ASSERT_EQ(x.wait_mode(&info, 0), kOk);
  }
}

}  // namespace
