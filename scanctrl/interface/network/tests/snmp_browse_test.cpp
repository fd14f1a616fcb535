// Discovery against the emulated devices' agent in the case's own namespace:
// the listed hosts of "scnhosts" and the broadcast, their order and
// de-duplication, the scan-function, device-family and energy filters, the
// room of the caller's table and the locale-free sort by printer name.

#include "ini_reader.h"
#include "net_fixture.h"
#include "snmp.h"

#include "emunet/agent.h"
#include "emunet/echo.h"
#include "net/testing.h"

#include <model_names.h>
#include <win32/system.h>
#include <win32/testing.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <net/winsock.h>

namespace {

const std::string kDevices = KESTO_PROFILE_DEVICES;
const NET_FAMILY_FILTER kFilter[] = {{models::kNetFamily0, 0}, {models::kNetFamily1, 1}};

std::string Addr(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "127.0.0.%d", n);
  return text;
}

std::string Column(const char* name) {
  emunet::Oid oid;
  EXPECT_TRUE(emunet::ObjectId(name, &oid)) << name;
  return emunet::OidText(oid);
}

class BrowseTest : public nettest::SocketTest {
 protected:
  void SetUp() override {
    KESTO_REQUIRE_NETNS();
    SocketTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string error;
    w32test::SetSetting("net_snmp_wait_ms", "2000");
    w32test::SetSetting("net_host_wait_ms", "1500");
    w32test::SetSetting("net_close_wait_ms", "300");
    w32test::SetSetting("net_broadcast_wait_ms", "1000");
    // The inside ids lead to the families; the display names are our own.
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    CVendorIni v;
    v.SetPath((std::string(windows) + "\\TWAIN_32\\KESTO_V2\\").c_str());
    nettest::WriteFile(v.Path(),
                       "[KESTO___KSN-6600________]\nVendorID=Kesto___Net Six_________\n"
                       "InsideID=KESTO___KSN-6600________\n"
                       "[KESTO___KSN-7700________]\nVendorID=Kesto___Net Seven_______\n"
                       "InsideID=KESTO___KSN-7700________\n"
                       "[OTHER___KSN-6600________]\nVendorID=Other___Thing___________\n"
                       "InsideID=OTHER___KSX-1000________\n");
  }
  void TearDown() override {
    SocketTest::TearDown();
  }
  void Add(int n, const std::string& printer, const char* model = "KSN-6600") {
    emunet::DeviceConfig d;
    d.address = Addr(n);
    d.objects_file = kDevices + "/" + model + ".snmp";
    d.printer_name = printer;
    std::string error;
    ASSERT_TRUE(agent.AddDevice(d, &error)) << error;
    echo.SetScript(d.address, {});
  }
  void Start() {
    std::string error;
    ASSERT_TRUE(agent.Start(&error)) << error;
  }
  void Hosts(const std::vector<int>& list) {
    std::string text = "# scanners\n";
    for (int n : list) text += Addr(n) + "\tscanner\n";
    nettest::WriteFile(Scanctrl("scnhosts"), text);
  }
  DWORD Browse(int room = 32) {
    entries.assign(64, NET_BROWSE_ENTRY{});
    found = -1;
    return browser.Browse(entries.data(), room, &found, kFilter, 2);
  }
  std::vector<std::string> Found() const {
    std::vector<std::string> out;
    for (int i = 0; i < found; ++i) out.push_back(entries[i].address_text);
    return out;
  }

  emunet::Agent agent;
  CSnmpBrowser browser;
  std::vector<NET_BROWSE_ENTRY> entries;
  int found = -1;
};

TEST_F(BrowseTest, ListedHostsInFileOrderThenBroadcastFindsByName) {
  Add(2, "Mid");
  Add(3, "Zeta");
  Add(4, "Beta");
  Add(5, "Alpha", "KSN-7700");
  Start();
  Hosts({4, 2});
  ASSERT_EQ(Browse(), 0u);
  // .4 and .2 from the list (also answering the broadcast: listed once),
  // then .5 "Alpha" and .3 "Zeta".
  EXPECT_EQ(Found(), (std::vector<std::string>{Addr(4), Addr(2), Addr(5), Addr(3)}));
  EXPECT_EQ(entries[0].type, 0u);
  EXPECT_EQ(entries[2].type, 1u);
  EXPECT_STREQ(entries[2].vendor, "Kesto");
  EXPECT_STREQ(entries[2].product, "Net Seven");
  EXPECT_STREQ(entries[2].printer_name, "Alpha");
  EXPECT_EQ(std::string(entries[2].oem_id, strnlen(entries[2].oem_id, 8)), "KESTO");
  EXPECT_EQ(std::string(entries[2].system_name, strnlen(entries[2].system_name, 16)), "KSN-7700");
  EXPECT_EQ(entries[1].address, 0x7F000002u);
}

TEST_F(BrowseTest, FiltersDropDevicesFromBothPhases) {
  for (int n = 2; n <= 9; ++n) Add(n, "P" + std::to_string(n));
  agent.SetObject(Addr(3), Column("kestoEngScanFunction"), emunet::Value::Integer(3));   // no scan bit
  agent.SetObject(Addr(7), Column("kestoEngScanFunction"), emunet::Value::Integer(3));
  agent.SetObject(Addr(4), Column("kestoEngEnergyStatCurrent"), emunet::Value::Integer(2));  // type 2: saving
  agent.SetObject(Addr(8), Column("kestoEngEnergyStatCurrent"), emunet::Value::Integer(4));  // type 4: saving
  agent.RemoveObject(Addr(5), Column("kestoEngEnergyStatCurrent"));  // no answer: still listed
  agent.SetObject(Addr(6), Column("kestoSysOemID"), emunet::Value::Text("OTHER"));  // neither family
  agent.SetObject(Addr(9), Column("kestoSysOemID"), emunet::Value::Text("NOBODY"));  // not in vendor.ini
  Start();
  Hosts({2, 3, 4, 5, 6});
  ASSERT_EQ(Browse(), 0u);
  EXPECT_EQ(Found(), (std::vector<std::string>{Addr(2), Addr(5)}));
}

TEST_F(BrowseTest, NothingListedAndBroadcastOff) {
  Add(2, "P");
  Start();
  WriteNetset("[Broadcast]\nEnable=0\n");
  ASSERT_EQ(Browse(), 0u);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(testini::Read(nettest::HostOf(Scanctrl("netset.ini")))["Result"]["Broadcast"], "0");
  EXPECT_EQ(agent.Requests(Addr(2)), 0);
}

// A listed host that misbehaves: one that stays silent costs its wait and is
// skipped; one whose answer arrives twice is listed once, the copy answering
// its own request, never the next host's. An answer whose outer length is in
// the long form of four bytes (as BER allows) is an answer; one whose length
// claims a byte more than the datagram holds is not.
TEST_F(BrowseTest, ListedHostsThatMisbehave) {
  w32test::SetSetting("net_host_wait_ms", "300");
  struct Row {
    const char* what;
    emunet::Faults faults;  // of host .2
    std::vector<int> listed, found;
  };
  emunet::Faults silent, doubled, longForm, longFormTooLong;
  silent.silent = true;
  doubled.duplicate = true;
  longForm.outer_length_bytes = 4;
  longFormTooLong.outer_length_bytes = 4;
  longFormTooLong.outer_length_delta = 1;
  const Row rows[] = {{"silent", silent, {2, 3}, {3}},
                      {"answering twice", doubled, {2, 3, 4}, {2, 3, 4}},
                      {"outer length in four bytes", longForm, {2, 3}, {2, 3}},
                      {"outer length in four bytes, one too many", longFormTooLong, {2, 3}, {3}}};
  for (int n = 2; n <= 4; ++n) Add(n, "P" + std::to_string(n));
  Start();
  WriteNetset("[Broadcast]\nEnable=0\n");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    agent.SetFaults(Addr(2), row.faults);
    Hosts(row.listed);
    ASSERT_EQ(Browse(), 0u);
    std::vector<std::string> expected;
    for (int n : row.found) expected.push_back(Addr(n));
    EXPECT_EQ(Found(), expected);
  }
}

TEST_F(BrowseTest, EqualNamesByAddressWhateverTheLocale) {
  Add(2, "B");
  Add(4, "A");
  Add(3, "A");
  Add(5, "a");
  Start();
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "C.UTF-8")) GTEST_SKIP() << "locale C.UTF-8 cannot be set";
  const DWORD rc = Browse();
  std::setlocale(LC_ALL, saved.c_str());
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(Found(), (std::vector<std::string>{Addr(3), Addr(4), Addr(5), Addr(2)}));
}

TEST_F(BrowseTest, RoomOfTheCallersTable) {
  for (int n = 2; n <= 34; ++n) Add(n, Addr(n));
  Start();
  // 33 broadcast finds, room 32: the table is full and finds were left over.
  EXPECT_EQ(Browse(32), 0x8FF1u);
  EXPECT_EQ(found, 32);
  // 33 listed hosts, broadcast off: 32 entries, no status.
  std::vector<int> all;
  for (int n = 2; n <= 34; ++n) all.push_back(n);
  Hosts(all);
  WriteNetset("[Broadcast]\nEnable=0\n");
  EXPECT_EQ(Browse(32), 0u);
  EXPECT_EQ(found, 32);
  EXPECT_EQ(std::string(entries[31].address_text), Addr(33));
}

TEST_F(BrowseTest, CommunityTooLongStopsBothPhases) {
  Add(2, "P");
  Start();
  Hosts({2});
  WriteNetset("[Community]\nCommunityName=0123456789abcdef\n");
  EXPECT_EQ(Browse(), 0x282Cu);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(agent.Requests(Addr(2)), 0);
}

TEST_F(BrowseTest, EnergyStatusOfOneDevice) {
  Add(2, "P");
  Start();
  const std::string current = Column("kestoEngEnergyStatCurrent");
  const struct {
    std::int64_t row;
    int expected;
  } cases[] = {{1, 0}, {2, 0x282B}, {3, 0}, {4, 0x282B}, {9, -1}};
  for (const auto& c : cases) {
    agent.SetObject(Addr(2), current, emunet::Value::Integer(c.row));
    EXPECT_EQ(browser.GetEnergyStatus(Addr(2).c_str(), 1), c.expected) << "row " << c.row;
  }
  agent.SetObject(Addr(2), Column("kestoEngEnergyStatType") + ".1", emunet::Value::Integer(7));
  agent.SetObject(Addr(2), current, emunet::Value::Integer(1));
  EXPECT_EQ(browser.GetEnergyStatus(Addr(2).c_str(), 1), 0x2820);
}

}  // namespace
