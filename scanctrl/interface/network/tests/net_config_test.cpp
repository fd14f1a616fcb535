// The network module's configuration files in a temporary root, read back
// with an independent INI reader.

#include "net_fixture.h"
#include "ini_reader.h"
#include "snmp.h"

#include <cstring>
#include <vector>

namespace {

using nettest::RootTest;

// Feeds the module files written under a fresh temporary root, then checks what its readers return
// and what it writes back. The host list, vendor IDs, SNMP request set-up and integer getters
// share no state beyond that root and its settings, so each case writes its file before the call
// that reads it. This helper drains a host list: NextHost answers 0 for each address it delivers,
// and the first other answer ends the pass.
std::vector<std::string> Hosts(CScnHosts& h) {
  std::vector<std::string> out;
  char text[128];
  while (h.NextHost(text) == 0) out.push_back(text);
  return out;
}

using ScnHostsTest = RootTest;

TEST_F(ScnHostsTest, CountingLinesAndDistinctAddresses) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> hosts;
  } cases[] = {
      {"the four lines", "# a comment\n10.0.0.5 office\n10.0.0.5\n10.0.0.7\n", {"10.0.0.5", "10.0.0.7"}},
      {"last line without LF", "10.0.0.5\n10.0.0.9", {"10.0.0.5", "10.0.0.9"}},
      {"CR LF and tabs", "127.0.0.2\r\n127.0.0.3\tsecond\r\n", {"127.0.0.2", "127.0.0.3"}},
      {"not canonical", "192.168.001.020\n192.168.1.20\n1.2.3\n010.0.0.1\n", {"192.168.1.20"}},
      {"not addresses", "10.0.0.256\n1host.example\n 10.0.0.1\n10.0.0.1.5\n", {}},
      {"a token of 300 digits", std::string(300, '1') + "\n10.0.0.2\n", {"10.0.0.2"}},
      {"a NUL inside a line", std::string("10.0.0.3\0junk\n10.0.0.4\n", 23), {"10.0.0.4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nettest::WriteFile(Scanctrl("scnhosts"), c.content);
    CScnHosts h;
    // Load answers 1 when no line yields an address, even though the file exists and has lines,
    // and 0 otherwise.
    ASSERT_EQ(h.Load(NetScanctrlFolder().c_str()), c.hosts.empty() ? 1 : 0);
    EXPECT_EQ(Hosts(h), c.hosts);
    for (const auto& a : c.hosts) EXPECT_EQ(h.Find(a.c_str()), 0) << a;
    EXPECT_EQ(h.Find("10.0.0.99"), 1);
    // The first pass left the position at the end of the list, so Rewind has to bring back the
    // same addresses in the same order.
    h.Rewind();
    EXPECT_EQ(Hosts(h), c.hosts);
  }
}

// No file, an empty file and a file holding only a comment must all give the same answer. After a
// Load without result the object stays usable: NextHost reports the end and Find reports no match.
TEST_F(ScnHostsTest, MissingOrEmptyFileLoadsAsNoList) {
  CScnHosts h;
  EXPECT_EQ(h.Load(NetScanctrlFolder().c_str()), 1);
  char text[128];
  EXPECT_EQ(h.NextHost(text), 1);
  EXPECT_EQ(h.Find("10.0.0.5"), 1);
  nettest::WriteFile(Scanctrl("scnhosts"), "");
  EXPECT_EQ(h.Load(NetScanctrlFolder().c_str()), 1);
  nettest::WriteFile(Scanctrl("scnhosts"), "# only a comment\n");
  EXPECT_EQ(h.Load(NetScanctrlFolder().c_str()), 1);
}

using VendorIniTest = RootTest;

// The section name and the value are both split by position into 8 and 16 characters, padded with
// underscores. Each half of the value ends at its first underscore, so "Model_X_Name____" gives
// "Model". InsideID has no padding and fills both halves. Short has 13 characters instead of 24
// and counts as not found.
TEST_F(VendorIniTest, IdsFromTheTwentyFourCharacterValue) {
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, sizeof windows);
  const std::string install = std::string(windows) + "\\TWAIN_32\\KESTO_V2\\";
  CVendorIni v;
  v.SetPath(install.c_str());
  // SetPath gets only the folder; writing to v.Path() puts the file exactly where GetIds will
  // look.
  nettest::WriteFile(v.Path(),
                     "[ABC_____XY12____________]\n"
                     "VendorID=Maker___Model_X_Name____\n"
                     "InsideID=ABCDEFGHIJKLMNOPQRSTUVWX\n"
                     "Short=Maker___Model\n"
                     "Err=ERROR\n"
                     "[LONGOEMISYSTEMNAME_THAT_]\n"
                     "VendorID=V_______P_______________\n");
  struct Case {
    const char* oem;
    const char* system;
    const char* key;
    int found;
    const char* vendor;
    const char* product;
  } cases[] = {
      {"ABC", "XY12", "VendorID", 1, "Maker", "Model"},
      {"ABC", "XY12", "InsideID", 1, "ABCDEFGH", "IJKLMNOPQRSTUVWX"},
      {"ABC", "XY12", "Short", 0, "", ""},
      {"ABC", "XY12", "Err", 0, "", ""},
      {"ABC", "XY12", "Missing", 0, "", ""},
      {"ABD", "XY12", "VendorID", 0, "", ""},
      // Longer ids are cut to their 8 and 16 characters.
      {"LONGOEMIDS", "SYSTEMNAME_THAT_IS_LONG", "VendorID", 1, "V", "P"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.oem) + "/" + c.key);
    // Room for 8 and 16 characters plus the terminator. Zeroing them lets the failing cases expect
    // empty strings.
    char vendor[9] = {}, product[17] = {};
    EXPECT_EQ(v.GetIds(c.oem, c.system, c.key, vendor, product), c.found);
    EXPECT_STREQ(vendor, c.vendor);
    EXPECT_STREQ(product, c.product);
  }
}

using NetSetTest = RootTest;

TEST_F(NetSetTest, CommunityWriteBackOnlyWhileTheFileExists) {
  CSnmpBrowser browser;
  SNMP_REQUEST request;
  // No file, no write: the default community, and no "netset.ini" made.
  ASSERT_EQ(browser.SetupRequest(kSnmpGetRequest, 1, 1, &request), 0u);
  EXPECT_STREQ(request.community, "ardent");
  EXPECT_FALSE(nettest::Exists(Scanctrl("netset.ini")));
  EXPECT_EQ(NetSetExists(), 0);
  // A write is refused while the file is missing, and the refusal must not create it.
  EXPECT_FALSE(NetSetWriteString("Result", "Broadcast", "1"));
  EXPECT_FALSE(nettest::Exists(Scanctrl("netset.ini")));

  struct Case {
    const char* value;  // null: the key is missing
    DWORD status;
    const char* used;
    const char* code;
  } cases[] = {
      {"public", 0, "public", "0x0000"},
      {"", 0, "ardent", "0x0000"},
      {nullptr, 0, "ardent", "0x0000"},
      {"exactly15chars_", 0, "exactly15chars_", "0x0000"},
      {"exactly16chars__", 0x282C, "", "0x282c"},
      {"a community of many more characters", 0x282C, "", "0x282c"},
  };
  // The INI reader opens the file on the host, so the Windows path is translated once here.
  const std::string host = nettest::HostOf(Scanctrl("netset.ini"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(missing)");
    // Each case replaces the whole file, so the Result and LastError values read below come from
    // this call and not from the case before.
    WriteNetset(std::string("[RSH]\nRshUser=Network\n") +
                         (c.value ? std::string("[Community]\nCommunityName=") + c.value + "\n" : ""));
    // The longest community accepted has 15 characters. With 16 the call fails with 0x282C, stores
    // an empty name under Result and writes the code in lower case as "0x282c".
    EXPECT_EQ(browser.SetupRequest(kSnmpGetRequest, 4, 1, &request), c.status);
    auto ini = testini::Read(host);
    EXPECT_EQ(ini["Result"]["CommunityName"], c.used);
    EXPECT_EQ(ini["LastError"]["ErrorCode"], c.code);
    // The write-back must leave unrelated sections as they were.
    EXPECT_EQ(ini["RSH"]["RshUser"], "Network");
    if (!c.status) {
      EXPECT_STREQ(request.community, c.used);
      EXPECT_EQ(request.count, 4);
      EXPECT_EQ(request.pdu_type, kSnmpGetRequest);
      EXPECT_STREQ(request.objects[0], KESTO_SNMP_ENTERPRISE ".3.2.1.1.1.1.0");
      EXPECT_STREQ(request.objects[3], KESTO_SNMP_ENTERPRISE ".3.2.1.6.1.1.7.1");
    }
  }
}

// The setting replaces the built-in "ardent" when no "netset.ini" supplies a name. TearDown resets
// it, so later cases see the default again.
TEST_F(NetSetTest, DefaultCommunityIsASetting) {
  w32test::SetSetting("net_snmp_community", "private");
  CSnmpBrowser browser;
  SNMP_REQUEST request;
  ASSERT_EQ(browser.SetupRequest(kSnmpGetRequest, 1, 0, &request), 0u);
  EXPECT_STREQ(request.community, "private");
}

// The object count must lie between 1 and 16: 0 and 17 are refused, 16 passes. The third argument
// is checked too: -1 is refused, and so is 38 with a count of 2.
TEST_F(NetSetTest, BadRequestSetUps) {
  CSnmpBrowser browser;
  SNMP_REQUEST request;
  EXPECT_EQ(browser.SetupRequest(kSnmpGetRequest, 0, 1, &request), 0x2820u);
  EXPECT_EQ(browser.SetupRequest(kSnmpGetRequest, 17, 1, &request), 0x2820u);
  EXPECT_EQ(browser.SetupRequest(kSnmpGetRequest, 2, 38, &request), 0x2820u);
  EXPECT_EQ(browser.SetupRequest(kSnmpGetRequest, 1, -1, &request), 0x2820u);
  EXPECT_EQ(browser.SetupRequest(kSnmpGetRequest, 16, 6, &request), 0u);
}

TEST_F(NetSetTest, TimeOutsAndSwitchesOfNetworkCtl) {
  // Asked before "NetworkCtl.ini" exists: a missing file reads as 0.
  EXPECT_EQ(NetCtlGetInt("SnmpReceiveTimeout", "Seconds"), 0);
  WriteCtl("[BroadCastTimeout]\nSeconds=3\n[SnmpReceiveTimeout]\nMicroseconds=250000\n");
  EXPECT_EQ(NetCtlGetInt("BroadCastTimeout", "Seconds") * 1000000, 3000000);
  EXPECT_EQ(NetCtlGetInt("SnmpReceiveTimeout", "Microseconds"), 250000);
  EXPECT_EQ(NetWaitMs("net_ping_wait_ms", 1500), 1500);
  w32test::SetSetting("net_ping_wait_ms", "20");
  EXPECT_EQ(NetWaitMs("net_ping_wait_ms", 1500), 20);
  // A value that isn't a number falls back to the caller's default of 1500, as a missing setting
  // does.
  w32test::SetSetting("net_ping_wait_ms", "soon");
  EXPECT_EQ(NetWaitMs("net_ping_wait_ms", 1500), 1500);
}

}  // namespace
