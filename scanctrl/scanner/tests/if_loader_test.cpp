// The interface module loader on scripted modules.
#include "controller_fixture.h"
#include "if_loader.h"

#include <algorithm>

namespace {

using ctltest::ControllerRoot;

int calls(const FakeModuleState* s, const std::string& name) {
  return static_cast<int>(std::count_if(s->log.begin(), s->log.end(),
                                        [&](const std::string& l) { return l.rfind(name, 0) == 0; }));
}

class Loader : public ControllerRoot {};

TEST_F(Loader, LoadAnswersAndSkipsMissingModules) {
  CIFLoader none;
  EXPECT_EQ(none.Load(), 0x31030u) << "no module at all";

  InstallFake("full", "Network.so");
  FakeModuleState* net = Hold("Network.so");
  CIFLoader loader;
  EXPECT_EQ(loader.Load(), 0x30000u) << "only the network module present";
  EXPECT_EQ(calls(net, "ifInitControl"), 1);
  loader.DiscardAll();
  EXPECT_EQ(calls(net, "ifDiscardControl"), 1);

  net->answers["ifInitControl"] = {0x65555};
  CIFLoader failing;
  EXPECT_EQ(failing.Load(), 0x65555u) << "a module's failing init passes unchanged";
  failing.DiscardAll();

  InstallFake("noinit", "Scsi.so");
  CIFLoader noinit;
  EXPECT_EQ(noinit.Load(), 0x31000u);
  noinit.DiscardAll();
}

TEST_F(Loader, StillImageModuleOnlyForItsVersions) {
  struct Case {
    const char* version;
    bool loaded;
  } cases[] = {{"win32s", false}, {"win95", false}, {"nt3", false}, {"nt4", false},
               {"win98", true},   {"winme", true},  {"win2000", true}, {"winxp", true}};
  InstallFake("full", "stiport.so");
  FakeModuleState* sti = Hold("stiport.so");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    w32test::SetSetting("version", c.version);
    sti->log.clear();
    CIFLoader loader;
    EXPECT_EQ(loader.Load(), c.loaded ? 0x30000u : 0x31030u);
    EXPECT_EQ(calls(sti, "ifInitControl"), c.loaded ? 1 : 0);
    loader.DiscardAll();
  }
}

TEST_F(Loader, BrowseOrderCountsAndFailures) {
  InstallFake("full", "Scsi.so");
  InstallFake("full", "Network.so");
  FakeModuleState* scsi = Hold("Scsi.so");
  FakeModuleState* net = Hold("Network.so");
  scsi->scanners = {Scanner(1), Scanner(2)};
  SCN_INFO n = Scanner(0);
  n.nIOType = SCN_IOTYPE_NETWORK;
  net->scanners = {n};

  CIFLoader loader;
  ASSERT_EQ(loader.Load(), 0x30000u);
  SCN_INFO list[32];
  int count = -5;
  EXPECT_EQ(loader.Browse(&count, list), 0x30000u);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(list[0].nInterfaceID, 1);
  EXPECT_EQ(list[2].nIOType, SCN_IOTYPE_NETWORK);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list[i].nBrowsID, i);
  EXPECT_EQ(scsi->log.back(), "ifBrowseScanner(32)");
  EXPECT_EQ(net->log.back(), "ifBrowseScanner(30)") << "the room left after the SCSI module";

  // One module fails, the other finds: success with what was found.
  scsi->browseAnswers = {0x51030};
  EXPECT_EQ(loader.Browse(&count, list), 0x30000u);
  EXPECT_EQ(count, 3);
  // Every module fails.
  scsi->browseAnswers = {0x51030};
  net->browseAnswers = {0x62801};
  EXPECT_EQ(loader.Browse(&count, list), 0x32287u);
  // A cut list ends the browse: later modules are not asked.
  scsi->browseAnswers = {0x58FF1};
  net->log.clear();
  EXPECT_EQ(loader.Browse(&count, list), 0xFFFFFFFFu);
  EXPECT_EQ(calls(net, "ifBrowseScanner"), 0);

  // Browse before which a null is passed.
  EXPECT_EQ(loader.Browse(nullptr, list), 0x31000u);
  loader.DiscardAll();
}

TEST_F(Loader, OpenReserveReleaseAndClose) {
  InstallFake("full", "Scsi.so");
  FakeModuleState* scsi = Hold("Scsi.so");
  scsi->scanners = {Scanner(3), Scanner(4)};
  CIFLoader loader;
  ASSERT_EQ(loader.Load(), 0x30000u);
  SCN_INFO list[32];
  int count = 0;
  ASSERT_EQ(loader.Browse(&count, list), 0x30000u);

  EXPECT_EQ(loader.OpenScanner(7), 0x32204u);
  EXPECT_EQ(loader.ReserveUnit(0), 0x32203u) << "nothing opened";
  scsi->answers["ifOpenScanner"] = {0x58029};
  EXPECT_EQ(loader.OpenScanner(1), 0x58029u);
  EXPECT_EQ(loader.OpenedIndex(), -1) << "a failed open leaves no opened scanner";
  ASSERT_EQ(loader.OpenScanner(1), 0x30000u);
  EXPECT_EQ(loader.OpenedIndex(), 1);
  EXPECT_EQ(loader.GetUnitStatus(0), 0x32203u) << "another record";
  EXPECT_EQ(loader.GetUnitStatus(1), 0x50000u);

  EXPECT_EQ(loader.SetPaperPos(1), 0x32201u) << "needs a reservation";
  EXPECT_EQ(loader.ReserveUnit(1), 0x30000u);
  EXPECT_EQ(loader.ReserveUnit(1), 0x30000u);
  EXPECT_EQ(loader.SetPaperPos(1), 0x50000u);
  EXPECT_EQ(loader.ReleaseUnit(), 0x30000u);
  EXPECT_EQ(loader.ReleaseUnit(), 0x50000u) << "the last release reaches the device";
  EXPECT_EQ(loader.ReleaseUnit(), 0x30000u) << "nothing held";
  EXPECT_EQ(calls(scsi, "ifReserveUnit"), 1);
  EXPECT_EQ(calls(scsi, "ifReleaseUnit"), 1);

  // A failed first reservation is not counted.
  scsi->answers["ifReserveUnit"] = {0x58029};
  EXPECT_EQ(loader.ReserveUnit(1), 0x58029u);
  EXPECT_EQ(loader.Reservations(), 0);

  ASSERT_EQ(loader.ReserveUnit(1), 0x30000u);
  EXPECT_EQ(loader.CloseScanner(0), 0x32203u);
  EXPECT_EQ(loader.CloseScanner(1), 0x30000u);
  EXPECT_EQ(calls(scsi, "ifReleaseUnit"), 2) << "the close released the job's unit";
  EXPECT_EQ(loader.Reservations(), 0) << "the close ended the reservation";
  EXPECT_EQ(loader.ReleaseUnit(), 0x32203u) << "release after close";
  EXPECT_EQ(loader.Reservations(), 0);
  // Opened again, the next reservation reaches the device and so does its release.
  ASSERT_EQ(loader.OpenScanner(1), 0x30000u);
  const int reserves = calls(scsi, "ifReserveUnit");
  EXPECT_EQ(loader.ReserveUnit(1), 0x30000u);
  EXPECT_EQ(calls(scsi, "ifReserveUnit"), reserves + 1);
  EXPECT_EQ(loader.ReleaseUnit(), 0x50000u);
  EXPECT_EQ(calls(scsi, "ifReleaseUnit"), 3);
  loader.DiscardAll();
}

TEST_F(Loader, MissingExportsFailOnlyTheirOwnCall) {
  struct Case {
    const char* variant;
    std::uint32_t skew, window, feed;
  } cases[] = {{"full", 0x50000u, 0x50000u, 0x50000u},
               {"noskew", 0x31010u, 0x50000u, 0x50000u},
               {"nowindow", 0x50000u, 0x31000u, 0x50000u},
               {"nofeed", 0x50000u, 0x50000u, 0x31010u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant);
    InstallFake(c.variant, "Scsi.so");
    FakeModuleState* scsi = Hold("Scsi.so");
    scsi->scanners = {Scanner(3)};
    CIFLoader loader;
    ASSERT_EQ(loader.Load(), 0x30000u);
    SCN_INFO list[32];
    int count = 0;
    loader.Browse(&count, list);
    ASSERT_EQ(loader.OpenScanner(0), 0x30000u);
    char buffer[64];
    EXPECT_EQ(loader.GetSkewData(0, buffer), c.skew);
    SCN_FEED_STATUS feed{};
    EXPECT_EQ(loader.GetADFStatus(0, &feed), c.feed);
    ASSERT_EQ(loader.ReserveUnit(0), 0x30000u);
    SCN_PARAM param{};
    EXPECT_EQ(loader.SetWindow(1, &param), c.window);
    EXPECT_EQ(loader.SetPaperPosChecked(2), 0x31010u);
    loader.ReleaseUnit();
    loader.CloseScanner(0);
    loader.DiscardAll();
    for (HMODULE h : held_) FreeLibrary(h);
    held_.clear();
  }
}

TEST(OSVersion, Classifies) {
  struct Case {
    const char* version;
    int kind, platform;
  } cases[] = {{"win32s", 0, 0}, {"win95", 1, 1}, {"win98", 2, 1}, {"winme", 2, 1},
               {"nt3", 3, 3},    {"nt4", 4, 3},   {"win2000", 5, 3}, {"winxp", 5, 3}};
  for (const auto& c : cases) {
    w32test::SetSetting("version", c.version);
    COSVersion v;
    EXPECT_EQ(v.m_nKind, c.kind) << c.version;
    EXPECT_EQ(v.m_nPlatform, c.platform) << c.version;
  }
  w32test::ResetSettings();
}

}  // namespace
