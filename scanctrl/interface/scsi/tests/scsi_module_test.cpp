// The SCSI module as the controller meets it: the built library loaded by
// path, its if* exports bound by name, against the emulated bus through the
// ASPI stand-in. The command blocks are asserted from the emulator's log.

#include "module_fixture.h"
#include "scsi_command.h"

#include <atomic>
#include <map>
#include <thread>

namespace {

namespace fs = std::filesystem;
using scsi_test::Bytes;
using scsi_test::kOk;

constexpr char kBus[] = R"(
[adapter 0]
max_transfer = 65536
[adapter 1]
targets = 8
max_transfer = 32768
[adapter 2]
[device 0:1]
product = KSD-1100
[device 0:3]
type = 3
product = CONTROLLER
[device 0:4]
product = UNKNOWN-9
[device 0:5]
product = KSD-2200
revision = 2.10
[device 0:6]
product = KSX-0001
[device 1:0]
vendor = OEMCO
product = OEM SCAN
[device 1:2]
product = KSD-3300
[device 1:6]
product = KSD-4400
[device 2:7]
product = KSD-5500
)";

class ScsiModule : public scsi_test::ModuleTest {
 protected:
  void Start(const std::string& bus_text = kBus) { ModuleTest::Start(bus_text); }
};

const Bytes kTur{0, 0, 0, 0, 0, 0};
const Bytes kInquiry{0x12, 0, 0, 0, 36, 0};

TEST_F(ScsiModule, BrowseFindsEveryModelRowAndNothingElse) {
  Start();
  std::vector<SCN_INFO> list = Browse();
  ASSERT_EQ(list.size(), 6u);
  struct Expected {
    int adapter, target;
    const char *vendor, *product, *inside_vendor, *inside_product, *version;
  } expected[] = {
      {0, 1, "Kesto", "Reader 1100", "KESTO", "KSD-1100", "1.00"},
      {0, 5, "Kesto", "Reader 2200", "KESTO", "KSD-2200", "2.10"},
      {1, 0, "OEMCO", "Office Scan A", "OEMCO", "OEM SCAN", "1.00"},
      {1, 2, "Kesto", "Reader 3300", "KESTO", "KSD-3300", "1.00"},
      {1, 6, "Kesto", "Reader 4400", "KESTO", "KSD-4400", "1.00"},
      {2, 7, "Kesto", "Reader 5500", "KESTO", "KSD-5500", "1.00"},
  };
  for (std::size_t i = 0; i < list.size(); ++i) {
    const SCN_INFO& s = list[i];
    const Expected& e = expected[i];
    EXPECT_EQ(s.nAdapterID, e.adapter) << i;
    EXPECT_EQ(s.nInterfaceID, e.target) << i;
    EXPECT_EQ(s.nIOType, SCN_IOTYPE_SCSI);
    EXPECT_EQ(s.nBrowsID, 77) << "left to the controller";
    EXPECT_STREQ(s.szInterfaceId, "");
    EXPECT_STREQ(s.szVenderID, e.vendor);
    EXPECT_STREQ(s.szProductName, e.product);
    EXPECT_STREQ(s.szInsideVenderID, e.inside_vendor);
    EXPECT_STREQ(s.szInsideProductName, e.inside_product);
    EXPECT_STREQ(s.szVersionInfo, e.version);
  }
  // Every scanner-type device: TEST UNIT READY (power-on reset), once more,
  // then INQUIRY; the processor is never addressed.
  const std::vector<Bytes> identify{kTur, kTur, kInquiry};
  for (auto [a, t] : {std::pair{0, 1}, {0, 4}, {0, 5}, {0, 6}, {1, 0}, {1, 2}, {1, 6}, {2, 7}})
    EXPECT_EQ(CdbsOf(a, t), identify) << a << ":" << t;
  EXPECT_TRUE(CdbsOf(0, 3).empty()) << "a device of another type";
  EXPECT_EQ(bus->Log().size(), 24u);

  // A second browse starts the count anew.
  bus->ClearLog();
  EXPECT_EQ(Browse().size(), 6u);
  EXPECT_EQ(CdbsOf(0, 1), (std::vector<Bytes>{kTur, kInquiry})) << "no reset to report any more";
}

TEST_F(ScsiModule, EachModelRowOpensItsFamily) {
  Start();
  std::vector<SCN_INFO> list = Browse();
  ASSERT_EQ(list.size(), 6u);
  // A sense only some families translate identifies the family: the answers
  // of five CHECK CONDITIONs in turn, by family 0 to 4.
  const BYTE probes[5][2] = {{0x60, 0x10}, {0x60, 0x01}, {0x89, 0x04}, {0x89, 0x01}, {0x83, 0x00}};
  const DWORD answers[5][5] = {
      {0x8610, 0x2408, 0x2408, 0x2408, 0x2408}, {0x2408, 0x8601, 0x2408, 0x2408, 0x2408},
      {0x2408, 0x2408, 0x8894, 0x2408, 0x2408}, {0x2408, 0x2408, 0x8891, 0x8891, 0x8891},
      {0x2408, 0x2408, 0x2408, 0x2408, 0x8830},
  };
  const int family_of_row[6] = {0, 1, 1, 2, 3, 4};
  for (std::size_t row = 0; row < list.size(); ++row) {
    SCN_INFO info = list[row];
    ASSERT_EQ(x.open(&info), kOk) << row;  // each open lets the earlier object go
    for (const auto& p : probes) {
      char fault[64];
      std::snprintf(fault, sizeof fault, "00 check 2 %02x %02x", p[0], p[1]);
      ASSERT_TRUE(bus->InjectFault(info.nAdapterID, info.nInterfaceID, fault));
    }
    const int family = family_of_row[row];
    for (int p = 0; p < 5; ++p)
      EXPECT_EQ(x.unit_status(&info), 0x50000u | answers[p][family]) << "row " << row << " probe " << p;
    EXPECT_EQ(x.unit_status(&info), kOk);
  }
}

TEST_F(ScsiModule, IdentityCheckCodes) {
  Start();
  std::vector<SCN_INFO> list = Browse();
  SCN_INFO first = Find(list, 0, 1), other = Find(list, 0, 5);
  EXPECT_EQ(x.unit_status(&first), 0x52407u) << "no scanner open";
  EXPECT_EQ(x.close(&first), 0x52406u);
  SCN_INFO stranger = first;
  std::strcpy(stranger.szProductName, "Reader 9999");
  EXPECT_EQ(x.open(&stranger), 0x52405u) << "not in the table";
  stranger = first;
  stranger.nInterfaceID = 2;
  EXPECT_EQ(x.open(&stranger), 0x52405u);
  SCN_INFO empty{};
  EXPECT_EQ(x.open(&empty), 0x52405u) << "an unused entry of the table is no scanner";

  ASSERT_EQ(x.open(&first), kOk);
  bus->ClearLog();
  EXPECT_EQ(x.detect_width(&other), 0x52407u);
  EXPECT_EQ(x.reserve(&other), 0x52407u);
  EXPECT_EQ(x.close(&other), 0x52406u);
  EXPECT_EQ(x.unit_status(nullptr), 0x52407u);
  EXPECT_TRUE(bus->Log().empty()) << "nothing is sent for another scanner";
  // A failed open leaves the open scanner as it was.
  EXPECT_EQ(x.open(&stranger), 0x52405u);
  EXPECT_EQ(x.unit_status(&first), kOk);
  // Re-opening another scanner releases the first: it is no longer open.
  ASSERT_EQ(x.open(&other), kOk);
  EXPECT_EQ(x.unit_status(&first), 0x52407u);
  EXPECT_EQ(x.unit_status(&other), kOk);
  EXPECT_EQ(x.close(&other), kOk);
  EXPECT_EQ(x.unit_status(&other), 0x52407u);
  EXPECT_EQ(x.close(&other), 0x52406u);
}

TEST_F(ScsiModule, ReserveReleaseAndUnitStatus) {
  Start();
  std::vector<SCN_INFO> list = Browse();
  SCN_INFO s = Find(list, 1, 2);
  ASSERT_EQ(x.open(&s), kOk);
  bus->ClearLog();
  EXPECT_EQ(x.reserve(&s), kOk);
  EXPECT_TRUE(bus->Reserved(1, 2));
  EXPECT_EQ(x.unit_status(&s), kOk);
  EXPECT_EQ(x.release(&s), kOk);
  EXPECT_FALSE(bus->Reserved(1, 2));
  EXPECT_EQ(CdbsOf(1, 2), (std::vector<Bytes>{{0x16, 0, 0, 0, 0, 0}, kTur, {0x17, 0, 0, 0, 0, 0}}));
  // A reset reported by the device, and a device not ready.
  bus->PowerCycle(1, 2);
  EXPECT_EQ(x.unit_status(&s), 0x58029u);
  EXPECT_EQ(x.unit_status(&s), kOk);
  bus->InjectFault(1, 2, "00 check 2 04 01");
  EXPECT_EQ(x.unit_status(&s), 0x58041u);
  bus->InjectFault(1, 2, "16 status 18");
  EXPECT_EQ(x.reserve(&s), 0x5240Au) << "a reservation conflict";
}

TEST_F(ScsiModule, SenseDataIsCopiedOutAndCleared) {
  Start();
  std::vector<SCN_INFO> list = Browse();
  SCN_INFO s = Find(list, 0, 1);
  ASSERT_EQ(x.open(&s), kOk);
  bus->InjectFault(0, 1, "16 check 5 24 00");
  EXPECT_EQ(x.reserve(&s), 0x58224u);
  SCN_IFC_LASTSENSE sense;
  std::memset(&sense, 0xEE, sizeof sense);
  EXPECT_EQ(x.sense(&s, &sense), kOk);
  EXPECT_EQ(sense.ErrorCode, 0x8224u);
  EXPECT_EQ(sense.SenseKey, 5);
  EXPECT_EQ(sense.SenseCode, 0x24);
  EXPECT_EQ(sense.SenseQualifier, 0);
  EXPECT_EQ(sense.reserved, 0);
  EXPECT_EQ(x.sense(&s, &sense), kOk);
  EXPECT_EQ(sense.ErrorCode, 0u);
  EXPECT_EQ(sense.SenseCode, 0);
  // A sense the family does not know.
  bus->InjectFault(0, 1, "16 check 5 55 01");
  EXPECT_EQ(x.reserve(&s), 0x52408u);
  EXPECT_EQ(x.sense(&s, &sense), kOk);
  EXPECT_EQ(sense.ErrorCode, 0xFFFFFFFFu);
  EXPECT_EQ(sense.SenseCode, 0x55);
}

TEST_F(ScsiModule, PaperPositionPostedInWaitMode) {
  Start();
  std::vector<SCN_INFO> list = Browse();
  SCN_INFO s = Find(list, 0, 1);  // family 0: the wait mode is page 0x2B
  ASSERT_EQ(x.open(&s), kOk);
  bus->InjectFault(0, 1, "31 pending");
  bus->ClearLog();
  ASSERT_EQ(x.wait_mode(&s, 1), kOk);
  const auto log = bus->Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].cdb, (Bytes{0x15, 0x10, 0, 0, 12, 0}));
  EXPECT_EQ(log[0].data_out, (Bytes{0, 0, 0, 0, 0x2B, 6, 1, 0, 0, 0, 0, 0}));

  w32test::UseManualClock(0, /*auto_advance=*/true);
  EXPECT_EQ(x.paper_pos(&s, 1), 0x58FF2u) << "runs on in the background";
  bus->AwaitHeld(1);
  EXPECT_EQ(x.paper_pos(&s, 1), 0x58FF2u) << "still running: answered without a new command";
  EXPECT_EQ(w32test::ClockNow(), 500u) << "after a poll wait on the platform clock";
  w32test::UseRealClock();
  EXPECT_EQ(x.unit_status(&s), kOk) << "other commands go on meanwhile";
  EXPECT_EQ(bus->ReleaseHeld(), 1u);
  bus->AwaitIdle();
  EXPECT_EQ(x.paper_pos(&s, 1), kOk) << "the completion is delivered";
  const Bytes position{0x31, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(CdbsOf(0, 1), (std::vector<Bytes>{{0x15, 0x10, 0, 0, 12, 0}, position, kTur}));
  // Back in normal mode: the next one is sent and waited for at once.
  EXPECT_EQ(x.paper_pos(&s, 0), kOk);
  EXPECT_EQ(CdbsOf(0, 1).back(), (Bytes{0x31, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ScsiModule, WaitModeLoadWaitsForPaper) {
  Start(std::string(kBus) + "paper = no\n");  // the last device, 2:7, has an empty feeder
  std::vector<SCN_INFO> list = Browse();
  SCN_INFO s = Find(list, 2, 7);
  ASSERT_EQ(x.open(&s), kOk);
  EXPECT_EQ(x.paper_pos(&s, 1), 0x583A0u) << "no paper";
  ASSERT_EQ(x.wait_mode(&s, 1), kOk);
  EXPECT_EQ(x.paper_pos(&s, 1), 0x58FF2u);
  bus->AwaitHeld(1);
  bus->SetPaper(2, 7, true);
  bus->AwaitIdle();
  EXPECT_EQ(x.paper_pos(&s, 1), kOk);
}

TEST_F(ScsiModule, FamilyOneCarriesTheWaitModeInItsFeederPage) {
  Start();
  std::vector<SCN_INFO> list = Browse();
  SCN_INFO s = Find(list, 0, 5);  // family 1
  ASSERT_EQ(x.open(&s), kOk);
  SCN_ADF_MOTION adf{};
  adf.nADFControl = 1;
  adf.nSide = 1;
  adf.nPreFeed = 1;
  ASSERT_EQ(x.adf_mode(&s, &adf), kOk);
  bus->ClearLog();
  ASSERT_EQ(x.wait_mode(&s, 1), kOk);
  const auto log = bus->Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].data_out, (Bytes{0, 0, 0, 0, 0x26, 6, 2, 6, 10, 0, 0, 0}));
  // Its OBJECT POSITION is not posted.
  EXPECT_EQ(x.paper_pos(&s, 1), kOk);
}

TEST_F(ScsiModule, ListFullKeepsWhatFits) {
  Start();
  std::vector<SCN_INFO> two = Browse(2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].nInterfaceID, 5);
  std::vector<SCN_INFO> none = Browse(0, 0x5240A);  // nothing fitted: the walk's failure
  EXPECT_TRUE(none.empty());
  int found = -1;
  EXPECT_EQ(x.browse(nullptr, 4, &found), 0x51000u);
  EXPECT_EQ(x.browse(nullptr, 0, nullptr), 0x51000u);
}

TEST_F(ScsiModule, MemoryRunningOutWhileBrowsingOrOpening) {
  Start();
  struct Case {
    unsigned nth;  // the global memory allocation of the browse that fails
    DWORD browse;
  } cases[] = {
      {1, 0x1020},   // the host adapter inquiry: the bare code
      {2, 0x5240A},  // the first adapter's own inquiry
      {3, 0x51020},  // the first target's device type block
  };
  for (const auto& c : cases) {
    std::vector<SCN_INFO> list(4);
    int found = -1;
    w32test::FailNthGlobalAlloc(c.nth);
    EXPECT_EQ(x.browse(list.data(), 4, &found), c.browse) << c.nth;
    w32test::FailNthGlobalAlloc(0);
    EXPECT_EQ(found, 0);
  }
  std::vector<SCN_INFO> list = Browse();
  SCN_INFO s = Find(list, 0, 1);
  w32test::FailNthGlobalAlloc(1);  // the command layer's request block
  EXPECT_EQ(x.open(&s), 0x52405u);
  w32test::FailNthGlobalAlloc(0);
  EXPECT_EQ(x.unit_status(&s), 0x52407u) << "no object was left open";
  EXPECT_EQ(x.open(&s), kOk);
}

TEST_F(ScsiModule, VendorIniValuesTooShortCountAsMissing) {
  WriteBus("[device 0:1]\nproduct = KSD-1100\n[device 0:2]\nproduct = KSD-4400\n");
  WriteVendorIni(
      "[KESTO___KSD-1100________]\r\nInsideID=KESTO___KSD-1100\r\nVendorID=Kesto___Reader_1100_____\r\n"
      "[KESTO___KSD-4400________]\r\nInsideID=KESTO___KSD-4400________\r\nVendorID=Kesto_Reader\r\n");
  Load();
  ASSERT_EQ(x.init(), kOk);
  std::vector<SCN_INFO> list = Browse();
  ASSERT_EQ(list.size(), 1u) << "an inside id without its product part names no model";
  EXPECT_EQ(list[0].nInterfaceID, 2);
  EXPECT_STREQ(list[0].szVenderID, "") << "a display name too short is no name";
  EXPECT_STREQ(list[0].szProductName, "");
  EXPECT_STREQ(list[0].szInsideProductName, "KSD-4400");
}

TEST_F(ScsiModule, VendorIniNamesAreCutOnCharacterBoundaries) {
  // 24 bytes: "K", four two-byte letters, "___", "Scanner_B___"; byte 8 is
  // the middle of the fourth letter.
  WriteBus("[device 0:1]\nproduct = KSD-1100\n");
  WriteVendorIni("[KESTO___KSD-1100________]\r\nInsideID=KESTO___KSD-1100________"
                 "\r\nVendorID=K\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4___Scanner_B___\r\n");
  Load();
  ASSERT_EQ(x.init(), kOk);
  std::vector<SCN_INFO> list = Browse();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_STREQ(list[0].szVenderID, "K\xC3\xA4\xC3\xA4\xC3\xA4") << "the whole letters within 8 bytes";
  EXPECT_STREQ(list[0].szProductName, "   Scanner B") << "from the first whole letter of the last 16 bytes";
  EXPECT_EQ(x.open(&list[0]), kOk);
}

TEST_F(ScsiModule, VendorIniOfTheLanguageFolder) {
  w32test::SetSetting("language", "de_DE");
  WriteBus("[device 0:1]\nproduct = KSD-1100\n");
  WriteVendorIni(scsi_test::kVendorIni, "English");
  Load();
  // The installed German file is seeded into the Windows directory; take it away.
  std::filesystem::remove(w32::HostPath(windows_dir + "\\twain_32\\kesto_v2\\Profile\\German\\Vendor.ini"));
  ASSERT_EQ(x.init(), kOk);
  EXPECT_TRUE(Browse(SCN_MAX_SCANNERS, 0x5240A).empty()) << "only the German folder's file counts";
  WriteVendorIni(scsi_test::kVendorIni, "German");
  EXPECT_EQ(Browse().size(), 1u);
}

TEST_F(ScsiModule, SameTargetOnTwoAdaptersOpensTheFirst) {
  WriteBus("[device 0:2]\nproduct = KSD-1100\n[device 1:2]\nproduct = KSD-1100\n");
  WriteVendorIni();
  Load();
  ASSERT_EQ(x.init(), kOk);
  std::vector<SCN_INFO> list = Browse();
  ASSERT_EQ(list.size(), 2u);
  for (SCN_INFO s : {list[1], list[0]}) {
    ASSERT_EQ(x.open(&s), kOk);
    bus->ClearLog();
    EXPECT_EQ(x.reserve(&s), kOk);
    ASSERT_EQ(bus->Log().size(), 1u);
    EXPECT_EQ(bus->Log()[0].adapter, 0) << "the adapter takes no part in the match";
  }
}

// Runs a call on a thread of its own while the device holds its command, and
// moves the manual clock on by ms once the module waits: answers the call's word.
template <class Call>
DWORD TimedOut(emuscsi::Bus& bus, std::uint64_t ms, Call call) {
  std::atomic<DWORD> word{0};
  std::thread caller([&] { word = call(); });
  bus.AwaitHeld(1);           // the command reached the device
  w32test::AwaitWaiters(1);   // and the module waits for it
  w32test::AdvanceClock(ms);
  caller.join();
  return word;
}

TEST_F(ScsiModule, CommandThatNeverCompletesTimesOut) {
  Start();
  std::vector<SCN_INFO> list = Browse();
  SCN_INFO s = Find(list, 1, 6);
  ASSERT_EQ(x.open(&s), kOk);
  bus->InjectFault(1, 6, "00 never");
  w32test::UseManualClock(5000, /*auto_advance=*/false);
  EXPECT_EQ(TimedOut(*bus, 30000, [&] { return x.unit_status(&s); }), 0x5240Au);
  EXPECT_EQ(GetTickCount(), 35000u) << "30000 ms on the platform clock, none for real";
  w32test::UseRealClock();
  bus->AwaitNoneHeld();  // the request was aborted: the device lets it go
  EXPECT_EQ(x.unit_status(&s), kOk) << "the next command goes through";
}

TEST_F(ScsiModule, BadDataFromTheDevice) {
  Start(R"(
[device 0:0]
product = KSD-1100
inquiry_length = 5
[device 0:1]
inquiry = 06 00 02 02 1F 00 00 00 4B 00 53 FF 0A 5D 5B 3D 00 00 00 00
[device 0:2]
product = KSD-1100
power_on_reset = no
)");
  std::vector<SCN_INFO> list = Browse();
  ASSERT_EQ(list.size(), 1u) << "short and garbled inquiry data name no known scanner";
  SCN_INFO s = list[0];
  ASSERT_EQ(x.open(&s), kOk);
  // Sense data longer than the request block's sense area.
  bus->InjectFault(0, 2, "00 check 2 04 01 sense_length 255");
  EXPECT_EQ(x.unit_status(&s), 0x58041u);
  bus->InjectFault(0, 2, "00 bus parity");
  EXPECT_EQ(x.unit_status(&s), 0x5240Au);
  bus->InjectFault(0, 2, "00 status 08");
  EXPECT_EQ(x.unit_status(&s), 0x5240Au);
}

TEST_F(ScsiModule, PendingRequestAtCloseDiscardOrUnloadIsCancelled) {
  for (const char* at : {"close", "discard", "unload"}) {
    Start();
    std::vector<SCN_INFO> list = Browse();
    SCN_INFO s = Find(list, 0, 1);
    ASSERT_EQ(x.open(&s), kOk);
    bus->InjectFault(0, 1, "31 never");
    ASSERT_EQ(x.wait_mode(&s, 1), kOk);
    EXPECT_EQ(x.paper_pos(&s, 1), 0x58FF2u);
    bus->AwaitHeld(1);
    const std::string when = at;
    if (when == "close") {
      EXPECT_EQ(x.close(&s), kOk);
    }
    if (when == "close" || when == "discard") {
      EXPECT_EQ(x.discard(), kOk);
    }
    FreeLibrary(module);  // no completion may run the unloaded module's code
    module = nullptr;
    bus->AwaitNoneHeld();  // aborted, not left running
    bus.reset();
    emuscsi::CloseAllBuses();
  }
}

TEST_F(ScsiModule, CallsOutsideInitAndDiscard) {
  WriteBus(kBus);
  WriteVendorIni();
  Load();
  SCN_INFO s{};
  int found = 0;
  EXPECT_EQ(x.browse(&s, 1, &found), 0x51000u) << "before ifInitControl";
  EXPECT_EQ(x.discard(), 0x51000u);
  ASSERT_EQ(x.init(), kOk);
  std::vector<SCN_INFO> list = Browse();
  SCN_INFO open = Find(list, 0, 1);
  ASSERT_EQ(x.open(&open), kOk);
  ASSERT_EQ(x.init(), kOk) << "a second init lets the first object go";
  EXPECT_EQ(x.unit_status(&open), 0x52407u) << "the new object has nothing open";
  EXPECT_EQ(x.discard(), kOk);
  EXPECT_EQ(x.unit_status(&open), 0x51000u) << "after ifDiscardControl";
  EXPECT_EQ(x.open(&open), 0x51000u);
}

TEST_F(ScsiModule, Win32sGoesThroughTheBridge) {
  w32test::SetSetting("version", "win32s");
  Start();
  std::vector<SCN_INFO> list = Browse();
  ASSERT_EQ(list.size(), 6u) << "the bridge walks 8 targets of every adapter";
  SCN_INFO s = Find(list, 0, 1);
  ASSERT_EQ(x.open(&s), kOk);
  EXPECT_EQ(x.reserve(&s), kOk);
  bus->InjectFault(0, 1, "31 pending");
  ASSERT_EQ(x.wait_mode(&s, 1), kOk);
  EXPECT_EQ(x.paper_pos(&s, 1), 0x58FF2u);
  bus->AwaitHeld(1);
  EXPECT_EQ(x.paper_pos(&s, 1), 0x58FF2u);
  bus->ReleaseHeld();
  bus->AwaitIdle();
  EXPECT_EQ(x.paper_pos(&s, 1), kOk);
  bus->InjectFault(0, 1, "00 never");
  w32test::UseManualClock(0, /*auto_advance=*/false);
  EXPECT_EQ(TimedOut(*bus, 30000, [&] { return x.unit_status(&s); }), 0x5240Au)
      << "the bridge's wait ends after 30000 ms";
  w32test::UseRealClock();
  bus->AwaitNoneHeld();
}

TEST_F(ScsiModule, LoadFailures) {
  const std::string stage = std::getenv("KESTO_STAGE") ? std::getenv("KESTO_STAGE") : "";
  ASSERT_FALSE(stage.empty());
  const std::string scsi = stage + "/windows/twain_32/kesto_v2/scanctrl/Scsi.dll";
  struct Case {
    const char* what;
    const char* version;
    const char* lib_file;      // placed as <install>/lib/wnaspi32.so, or none
    const char* bridge_file;   // placed as <install>/windows/.../aspibr32.so, or none
    DWORD init;
  } cases[] = {
      {"no wnaspi32", "winxp", nullptr, nullptr, 0x51030},
      {"wnaspi32 without SendASPI32Command", "win98", "fake_wnaspi32_partial.so", nullptr, 0x51000},
      {"no aspibr32", "win32s", nullptr, nullptr, 0x51030},
      {"aspibr32 without utASPI16ClearFlags", "win32s", nullptr, "fake_aspibr32_partial.so", 0x51000},
  };
  for (const auto& c : cases) {
    // A fresh install tree with only what the case names.
    std::string install = w32test::UseTemporaryRoot() + "/install";
    fs::create_directories(install + "/lib");
    fs::create_directories(install + "/windows/twain_32/kesto_v2/scanctrl");
    if (c.lib_file) fs::create_symlink(std::string(FAKE_DIR) + "/" + c.lib_file, install + "/lib/wnaspi32.so");
    if (c.bridge_file)
      fs::create_symlink(std::string(FAKE_DIR) + "/" + c.bridge_file,
                         install + "/windows/twain_32/kesto_v2/scanctrl/aspibr32.so");
    w32test::SetSetting("install_dir", install);
    w32test::SetSetting("version", c.version);
    Load(scsi);
    EXPECT_EQ(x.init(), c.init) << c.what;
    int found = -1;
    SCN_INFO s{};
    EXPECT_EQ(x.browse(&s, 1, &found), 0x51000u) << c.what << ": nothing bound to browse with";
    EXPECT_EQ(x.discard(), kOk) << c.what;
    FreeLibrary(module);
    module = nullptr;
  }
}

TEST_F(ScsiModule, BrokenEmulatorConfigurationFailsTheSupportInquiry) {
  std::ofstream(conf) << "[device 0:1]\nno such key\n";
  WriteVendorIni();
  Load();
  ASSERT_EQ(x.init(), kOk);
  Browse(SCN_MAX_SCANNERS, 0x52404);
}

// The command layer on the real stand-in: a device that claims to have held
// back more than was asked for delivers nothing, and says so.
TEST_F(ScsiModule, ResidualBeyondTheRequestThroughTheStandIn) {
  WriteBus("[device 0:3]\npower_on_reset = no\n");
  HMODULE aspi = LoadLibraryA("wnaspi32.dll");
  ASSERT_NE(aspi, nullptr) << w32::LastLoadError();
  ASPI_BINDING b;
  b.pSend = reinterpret_cast<PFN_SendASPI32Command>(GetProcAddress(aspi, "SendASPI32Command"));
  auto support = reinterpret_cast<PFN_GetASPI32SupportInfo>(GetProcAddress(aspi, "GetASPI32SupportInfo"));
  ASSERT_TRUE(b.pSend && support);
  ASSERT_EQ(support(), 0x0101u);
  static const SENSE_TABLE_ROW rows[] = {{0x0000, 0}, {0x0002, 0x8002}, {0x0005, 0x8005}};
  {
    CSCSICommand cmd(0, 3, 0, 65536, b);
    cmd.SetTable(rows, 3);
    struct Case {
      const char* fault;
      DWORD status, bytes;
    } cases[] = {
        {"28 check 0 00 05 info 300 data 700", 0x8005, 700},
        {"28 check 0 00 02 info 5000 data 100", 0x8002, 0},
        {"28 check 0 00 05 info 4294967295", 0x8005, 0},
    };
    for (const auto& c : cases) {
      ASSERT_TRUE(bus->InjectFault(0, 3, c.fault));
      std::vector<BYTE> buf(1000, 0xCC);
      DWORD got = 7;
      EXPECT_EQ(cmd.ScsiRead(0, 0, 1000, buf.data(), &got), c.status) << c.fault;
      EXPECT_EQ(got, c.bytes) << c.fault;
    }
    EXPECT_EQ(bus->Log().back().cdb, (Bytes{0x28, 0, 0, 0, 0, 0, 0, 0x03, 0xE8, 0}));
  }
  FreeLibrary(aspi);
}

}  // namespace
