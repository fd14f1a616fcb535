// "stiport.dll" through its if* exports, against the emulated Still Image
// service: browse, open, scan, the lock, close and discard; the Windows
// versions that load it; and the SCSI module's answers for the same scanner.

#include "sti_fixture.h"

namespace {

using namespace sti_test;

TEST_F(StiModule, BrowseListsTheServicesKnownScanners) {
  Start();
  std::vector<SCN_INFO> list = BrowseSti();
  ASSERT_EQ(list.size(), 6u);
  struct Expected {
    const char* name;
    int number;
    const char *vendor, *product, *inside_vendor, *inside_product, *version;
  } expected[] = {
      {"\\\\.\\StillImage\\0003", 3, "Kesto", "Reader 1100", "KESTO", "KSD-1100", "1.00"},
      {"\\\\.\\StillImage\\0011", 11, "Kesto", "Reader 2200", "KESTO", "KSD-2200", "1.00"},
      {"\\\\.\\StillImage\\0012", 12, "Kesto", "Reader 3300", "KESTO", "KSD-3300", "1.00"},
      {"\\\\.\\StillImage\\0013", 13, "Kesto", "Reader 4400", "KESTO", "KSD-4400", "1.00"},
      {"\\\\.\\StillImage\\0014", 14, "Kesto", "Reader 5500", "KESTO", "KSD-5500", "1.00"},
      // A 3-character vendor and a 20-character description: the section of
      // the vendor, five "_" and the first 16 characters.
      {"\\\\.\\StillImage\\0021", 21, "ABC", "Twenty Scanner", "ABC", "Twenty Char Scan", "3.21"},
  };
  for (std::size_t i = 0; i < list.size(); ++i) {
    const SCN_INFO& s = list[i];
    const Expected& e = expected[i];
    EXPECT_EQ(s.nIOType, SCN_IOTYPE_STI) << i;
    EXPECT_STREQ(s.szInterfaceId, e.name) << i;
    EXPECT_EQ(s.nInterfaceID, e.number) << i;
    EXPECT_EQ(s.nAdapterID, 0) << i;
    EXPECT_EQ(s.nBrowsID, 77) << "left to the controller";
    EXPECT_STREQ(s.szVenderID, e.vendor) << i;
    EXPECT_STREQ(s.szProductName, e.product) << i;
    EXPECT_STREQ(s.szInsideVenderID, e.inside_vendor) << i;
    EXPECT_STREQ(s.szInsideProductName, e.inside_product) << i;
    EXPECT_STREQ(s.szVersionInfo, e.version) << i;
  }
  // Each scanner's standard inquiry went through the driver as a record.
  int inquiries = 0;
  for (const auto& r : service->Records())
    if (r.operation == 0x12) {
      ++inquiries;
      EXPECT_TRUE(r.read);
      EXPECT_EQ(r.length, 36u);
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.parameter, 0u);
    }
  EXPECT_EQ(inquiries, 6) << "only the scanners that Vendor.ini and the model table know";
}

TEST_F(StiModule, AFullListEndsTheBrowse) {
  Start();
  std::vector<SCN_INFO> list = BrowseSti(1, 0x78FF1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_STREQ(list[0].szInterfaceId, kNameOfClass[0]);
  list = BrowseSti(0, 0x78FF1);
  EXPECT_TRUE(list.empty());
}

TEST_F(StiModule, NamesOfEveryLength) {
  // Internal names shorter than the four characters the number is cut from,
  // and longer than the field.
  std::string long_name;  // 124 characters, 244 bytes in the ANSI code page
  for (int i = 0; i < 120; ++i) long_name += "\u00e9";
  Start(ScannerBus(), "[service]\nbus = sti-bus.conf\n"
                      "[device]\nname = 7\nvendor = KESTO\ndescription = KSD-1100\naddress = 0:1\n"
                      "[device]\nname = " + long_name + "0042\nvendor = KESTO\ndescription = KSD-2200\naddress = 0:2\n");
  std::vector<SCN_INFO> list = BrowseSti();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_STREQ(list[0].szInterfaceId, "7");
  EXPECT_EQ(list[0].nInterfaceID, 0);
  EXPECT_EQ(std::strlen(list[1].szInterfaceId), 126u) << "cut on a character boundary and terminated";
  EXPECT_EQ(list[1].nInterfaceID, 42) << "the number of the whole name";
  SCN_INFO s = list[1];
  EXPECT_EQ(x.open(&s), kStiOk);
  EXPECT_EQ(x.unit_status(&s), kStiOk) << "the device is created by its whole name";
}

TEST_F(StiModule, OpenUnitStatusAndClose) {
  Start();
  std::vector<SCN_INFO> list = BrowseSti();
  SCN_INFO first = Named(list, kNameOfClass[0]), other = Named(list, kNameOfClass[1]);
  EXPECT_EQ(x.unit_status(&first), 0x72706u) << "none open";
  EXPECT_EQ(x.close(&first), 0x72705u);
  SCN_INFO stranger = first;
  std::strcpy(stranger.szProductName, "Reader 9999");
  EXPECT_EQ(x.open(&stranger), 0x72704u);
  ASSERT_EQ(x.open(&first), kStiOk);
  EXPECT_EQ(x.unit_status(&first), kStiOk);
  EXPECT_EQ(x.unit_status(&other), 0x72706u);
  EXPECT_EQ(x.close(&other), 0x72705u);
  EXPECT_EQ(x.open(&stranger), 0x72704u) << "not in the table, even with a scanner open";
  EXPECT_EQ(x.unit_status(&first), kStiOk) << "a failed open leaves the open scanner";
  // A device in the error state answers its hardware status.
  ASSERT_TRUE(service->SetStatus(kNameOfClass[0], STI_ONLINESTATE_ERROR, 0x8041));
  EXPECT_EQ(x.unit_status(&first), 0x78041u);
  ASSERT_TRUE(service->SetStatus(kNameOfClass[0], STI_ONLINESTATE_OPERATIONAL, 0x8041));
  EXPECT_EQ(x.unit_status(&first), kStiOk);
  // Re-opening another scanner lets the first go.
  ASSERT_EQ(x.open(&other), kStiOk);
  EXPECT_EQ(x.unit_status(&first), 0x72706u);
  EXPECT_EQ(x.reserve(&other), kStiOk);
  EXPECT_TRUE(sti_bus->Reserved(0, 2));
  EXPECT_EQ(x.release(&other), kStiOk);
  EXPECT_FALSE(sti_bus->Reserved(0, 2));
  EXPECT_EQ(x.close(&other), kStiOk);
  EXPECT_EQ(x.unit_status(&other), 0x72706u);
  EXPECT_EQ(x.close(&other), 0x72705u);
  EXPECT_EQ(x.discard(), kStiOk);
}

TEST_F(StiModule, AFailingResetAtOpenStillCreatesTheDevice) {
  Start();
  std::vector<SCN_INFO> list = BrowseSti();
  SCN_INFO s = Named(list, kNameOfClass[0]);
  ASSERT_TRUE(service->SetResetError(kNameOfClass[0], 0x80070015));
  EXPECT_EQ(x.open(&s), 0x70015u);
  EXPECT_EQ(x.unit_status(&s), kStiOk) << "the next calls reach the device";
}

TEST_F(StiModule, ALockHeldElsewhereTimesOutOnThePlatformClock) {
  Start();
  std::vector<SCN_INFO> list = BrowseSti();
  SCN_INFO s = Named(list, kNameOfClass[0]);
  ASSERT_EQ(x.open(&s), kStiOk);
  w32test::UseManualClock(1000, /*auto_advance=*/true);
  ASSERT_TRUE(service->SetLockedElsewhere(kNameOfClass[0], true));
  service->ClearRecords();
  EXPECT_EQ(x.unit_status(&s), 0x72709u);
  EXPECT_EQ(w32test::ClockNow(), 31000u) << "the whole 30000 ms";
  EXPECT_EQ(x.reserve(&s), 0x72709u);
  EXPECT_TRUE(service->Records().empty()) << "nothing reaches the driver";
  // A shorter wait set for the platform.
  w32test::SetSetting("sti_lock_wait_ms", "500");
  EXPECT_EQ(x.unit_status(&s), 0x72709u);
  EXPECT_EQ(w32test::ClockNow(), 61500u);
  ASSERT_TRUE(service->SetLockedElsewhere(kNameOfClass[0], false));
  EXPECT_EQ(x.unit_status(&s), kStiOk);
}

TEST_F(StiModule, TheLastSenseComesFromTheDriver) {
  Start();
  std::vector<SCN_INFO> list = BrowseSti();
  SCN_INFO s = Named(list, kNameOfClass[0]);
  ASSERT_EQ(x.open(&s), kStiOk);
  ASSERT_TRUE(sti_bus->InjectFault(0, 1, "16 check 5 24 00"));
  EXPECT_EQ(x.reserve(&s), 0x78240u);
  SCN_IFC_LASTSENSE sense;
  std::memset(&sense, 0xEE, sizeof sense);
  EXPECT_EQ(x.sense(&s, &sense), kStiOk);
  EXPECT_EQ(sense.ErrorCode, 0x8240u);
  EXPECT_EQ(sense.SenseKey, 5);
  EXPECT_EQ(sense.SenseCode, 0x24);
  EXPECT_EQ(sense.SenseQualifier, 0);
  EXPECT_EQ(x.sense(&s, &sense), kStiOk);
  EXPECT_EQ(sense.ErrorCode, 0u) << "read once";
  const auto records = service->Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().operation, 0xF0);
  EXPECT_EQ(records.back().length, 8u);
}

// The controller's set-up of a page: parameters (the pixel unit), then the window.
void SetUpPage(const Exports& m, SCN_INFO& info, DWORD ok, int dpi, int width, int length, int composition) {
  SCN_MOTION motion{};
  EXPECT_EQ(m.set_param(&info, &motion), ok);
  SCN_WINDOW w{};
  w.Image.nXResolution = w.Image.nYResolution = dpi;
  w.Image.lWidth = width;
  w.Image.lLength = length;
  w.Image.nImageComposition = composition;
  w.Image.nThreshold = 128;
  EXPECT_EQ(m.set_window(&info, 1, &w), ok);
}

// The page read in blocks of whole lines until the device ends it; the same
// on either module.
Bytes ScanPage(const Exports& m, SCN_INFO info, DWORD ok) {
  SCN_SPEC spec{};
  SCN_GAMMA gamma{};
  SCN_DITHER dither{};
  EXPECT_EQ(m.information(&info, &spec, &gamma, &dither), ok);
  for (auto& g : gamma.GammaData)
    if (g.GammaData) GlobalFree(g.GammaData);
  for (auto& d : dither.DitherData)
    if (d.DitherData) GlobalFree(d.DitherData);
  SetUpPage(m, info, ok, 200, 1600, 2200, 2);
  EXPECT_EQ(m.paper_pos(&info, 1), ok);
  Bytes page;
  std::vector<char> buffer(19 * 1600);  // the page of 2200 lines ends within a block
  for (int guard = 0; guard < 10000; ++guard) {
    DWORD got = 0;
    const DWORD r = m.get_image(&info, static_cast<DWORD>(buffer.size()), buffer.data(), &got, 1600);
    if ((r & 0xFFFF) == 0 || (r & 0xFFFF) == 0x8005 || (r & 0xFFFF) == 0x8002)
      page.insert(page.end(), buffer.begin(), buffer.begin() + got);
    if ((r & 0xFFFF) != 0) {
      EXPECT_TRUE((r & 0xFFFF) == 0x8005 || (r & 0xFFFF) == 0x8002) << std::hex << r;
      return page;
    }
  }
  ADD_FAILURE() << "the page does not end";
  return page;
}

// The first class's scanner opened over the Still Image module (*sti) and
// the SCSI module (*scsi) on buses of the same scanners.
class BothModules : public StiModule {
 protected:
  void OpenOnBothModules(SCN_INFO* sti, SCN_INFO* scsi_info) {
    Start();
    StartScsi();
    std::vector<SCN_INFO> list = BrowseSti();
    *sti = Named(list, kNameOfClass[0]);
    ASSERT_EQ(x.open(sti), kStiOk);
    *scsi_info = ScsiAt(1);
    ASSERT_EQ(scsi.open(scsi_info), kScsiOk);
  }
};

TEST_F(BothModules, AScanGivesTheBytesTheScsiModuleGives) {
  SCN_INFO s{}, t{};
  ASSERT_NO_FATAL_FAILURE(OpenOnBothModules(&s, &t));
  const Bytes by_sti = ScanPage(x, s, kStiOk);
  const Bytes by_scsi = ScanPage(scsi, t, kScsiOk);
  ASSERT_FALSE(by_scsi.empty());
  EXPECT_EQ(by_sti.size(), by_scsi.size());
  EXPECT_TRUE(by_sti == by_scsi) << "the same page";
  ASSERT_TRUE(sti_bus->LastPage(0, 1));
  EXPECT_EQ(by_sti, sti_bus->LastPage(0, 1)->data);
  EXPECT_EQ(x.close(&s), kStiOk);
  EXPECT_EQ(x.discard(), kStiOk);
}

// The READ in which the device ends the page, its CHECK CONDITION and
// residual kept but only 5 bytes of its data arriving, fails on either
// module with 0x240C and counts nothing: the page cannot be made whole. A
// READ cut short with GOOD status in the middle of the page is a short read
// on either module (its bytes counted), for the controller to judge.
TEST_F(BothModules, AShortEndOfPageReadFailsOnEitherModule) {
  SCN_INFO s{}, t{};
  ASSERT_NO_FATAL_FAILURE(OpenOnBothModules(&s, &t));
  struct Via {
    const char* name;
    const Exports* m;
    SCN_INFO* info;
    DWORD ok;
    emuscsi::Bus* bus;
  };
  const Via vias[] = {{"Still Image", &x, &s, kStiOk, sti_bus.get()}, {"SCSI", &scsi, &t, kScsiOk, bus.get()}};
  // 2,200 lines of 1,600 bytes in READs of 19 lines: the 116th ends the page.
  constexpr int kReads = 116;
  for (const Via& v : vias) {
    SCOPED_TRACE(v.name);
    struct Row {
      std::string fault;
      int failing;       // the READ that fails, -1 none
      DWORD shortBytes;  // the bytes of READ 4 (0: a whole block)
    };
    const Row rows[] = {{"28/00 after " + std::to_string(kReads - 1) + " short 5", kReads - 1, 0},
                        {"28/00 after " + std::to_string(kReads - 1) + " short 0", kReads - 1, 0},
                        {"28/00 after 3 short 100", -1, 100}};
    for (const Row& row : rows) {
      SCOPED_TRACE(row.fault);
      SetUpPage(*v.m, *v.info, v.ok, 200, 1600, 2200, 2);
      ASSERT_EQ(v.m->paper_pos(v.info, 1), v.ok);
      ASSERT_TRUE(v.bus->InjectFault(0, 1, row.fault));
      std::vector<char> buffer(19 * 1600);
      int reads = 0;
      DWORD r = 0;
      for (; reads < 1000; ++reads) {
        DWORD got = 77;
        r = v.m->get_image(v.info, static_cast<DWORD>(buffer.size()), buffer.data(), &got, 1600);
        if ((r & 0xFFFF) == 0x240C) {
          EXPECT_EQ(got, 0u) << "nothing of it is counted";
          break;
        }
        if (reads == 3) {
          EXPECT_EQ(got, row.shortBytes ? row.shortBytes : buffer.size());
        }
        if ((r & 0xFFFF) != 0) break;
      }
      if (row.failing >= 0) {
        EXPECT_EQ(r & 0xFFFF, 0x240Cu);
        EXPECT_EQ(reads, row.failing);
      } else {
        EXPECT_TRUE((r & 0xFFFF) == 0x8005 || (r & 0xFFFF) == 0x8002) << std::hex << r << ": the device's end";
      }
    }
  }
  EXPECT_EQ(x.close(&s), kStiOk);
  EXPECT_EQ(x.discard(), kStiOk);
}

TEST_F(StiModule, AWaitModeReadRunsOnInTheDriverUntilPaperComes) {
  Start(ScannerBus() + "[device 0:7]\nproduct = KSD-1100\npaper = no\n",
        std::string(kService) +
            "[device]\nname = empty 0030\nvendor = KESTO\ndescription = KSD-1100\naddress = 0:7\n");
  std::vector<SCN_INFO> list = BrowseSti();
  SCN_INFO s = Named(list, "empty 0030");
  ASSERT_EQ(x.open(&s), kStiOk);
  SetUpPage(x, s, kStiOk, 100, 800, 100, 0);
  ASSERT_EQ(x.wait_mode(&s, 1), kStiOk);
  std::vector<char> buffer(100 * 100);
  DWORD got = 99;
  EXPECT_EQ(x.get_image(&s, static_cast<DWORD>(buffer.size()), buffer.data(), &got, 100), 0x78FF2u);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(x.get_image(&s, static_cast<DWORD>(buffer.size()), buffer.data(), &got, 100), 0x78FF2u);
  ASSERT_TRUE(sti_bus->SetPaper(0, 7, true));
  sti_bus->AwaitIdle();
  const DWORD r = x.get_image(&s, static_cast<DWORD>(buffer.size()), buffer.data(), &got, 100);
  EXPECT_TRUE(r == kStiOk || r == 0x78005u) << std::hex << r;
  EXPECT_EQ(got, 10000u);
  ASSERT_TRUE(sti_bus->LastPage(0, 7));
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + got, sti_bus->LastPage(0, 7)->data.begin(),
                         [](char a, BYTE b) { return static_cast<BYTE>(a) == b; }));
  int reads_with_wait = 0;
  for (const auto& rec : service->Records())
    if (rec.operation == 0x28 && rec.code == 0) {
      EXPECT_EQ(rec.wait, reads_with_wait < 3 ? 1 : 0);
      ++reads_with_wait;
    }
  EXPECT_EQ(reads_with_wait, 3) << "two answered 0x8FF2, the third completed and left the wait mode";
}

TEST_F(StiModule, OnlyTheVersionsWithTheServiceHaveIt) {
  struct Case {
    const char* version;
    bool service;
  } cases[] = {{"win95", false}, {"nt4", false}, {"win32s", false}, {"nt3", false},
               {"win98", true},  {"winme", true}, {"win2000", true}, {"winxp", true}};
  std::ofstream(root + "/sti-bus.conf") << ScannerBus();
  std::ofstream(sti_conf) << kService;
  WriteVendorIni(std::string(scsi_test::kVendorIni) + kShortVendorSection);
  Load(windows_dir + "\\twain_32\\kesto_v2\\scanctrl\\stiport.dll");
  for (const Case& c : cases) {
    w32test::SetSetting("version", c.version);
    EXPECT_EQ(x.init(), kStiOk) << c.version;
    std::vector<SCN_INFO> list = BrowseSti();
    EXPECT_EQ(list.size(), c.service ? 6u : 0u) << c.version;
    EXPECT_EQ(x.discard(), kStiOk) << c.version;
  }
  // Without the emulated service's configuration the service cannot be had.
  w32test::SetSetting("version", "winxp");
  w32test::SetSetting("sti_emulator_config", root + "/missing.conf");
  EXPECT_EQ(x.init(), 0x72703u);
  int found = 5;
  SCN_INFO one{};
  EXPECT_EQ(x.browse(&one, 1, &found), 0x72703u);
  EXPECT_EQ(found, 0);
}

TEST_F(StiModule, TheDefaultServiceHasNoDevices) {
  w32test::SetSetting("sti_backend", "");
  WriteVendorIni();
  Load(windows_dir + "\\twain_32\\kesto_v2\\scanctrl\\stiport.dll");
  EXPECT_EQ(x.init(), kStiOk);
  EXPECT_TRUE(BrowseSti().empty());
  w32test::SetSetting("sti_backend", "none");
  EXPECT_EQ(x.init(), kStiOk);
  EXPECT_TRUE(BrowseSti().empty());
  w32test::SetSetting("sti_backend", "unknown");
  EXPECT_EQ(x.init(), 0x72703u);
}

}  // namespace
