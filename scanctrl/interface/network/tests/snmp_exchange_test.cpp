// The SNMP exchange over real sockets in the case's own network namespace:
// against the emulated devices' agent (its fault knobs) and against Debian's
// snmpd with fixed objects, an SNMP implementation that is not ours.

#include "net_fixture.h"
#include "net_log.h"
#include "snmp.h"

#include "emunet/agent.h"
#include "emunet/echo.h"
#include "net/testing.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

// Drives a CSnmpBrowser through whole request-and-answer exchanges and checks the return code, the
// decoded bindings and the trace log. A typical case starts a responder on a loopback address,
// sets the wait budget and the device's faults, and then calls the Unicast helper, which builds
// the request, opens the socket, exchanges and closes. Browser, agent and echo responder belong to
// the fixture, so what is set on them lasts until it is set again, and it has to be in place
// before the exchange it is meant for. The second fixture keeps the same helper but puts a spawned
// snmpd where the agent was.
extern char** environ;

#include <net/winsock.h>

namespace {

const std::string kDevices = KESTO_PROFILE_DEVICES;

// Goes by the binding's length, not by a terminating zero, and returns a copy that outlives
// CSnmpMessage::Free. A null binding or a null value gives the empty string.
std::string Text(const SNMP_VARBIND* vb) {
  return vb && vb->value ? std::string(reinterpret_cast<const char*>(vb->value), static_cast<std::size_t>(vb->length))
                         : std::string();
}

class ExchangeTest : public nettest::SocketTest {
 protected:
  // The 3 s budget is generous so that cases expecting an answer don't depend on a fast machine.
  // Cases that expect a time-out lower it themselves.
  void SetUp() override {
    KESTO_REQUIRE_NETNS();
    SocketTest::SetUp();
    w32test::SetSetting("net_snmp_wait_ms", "3000");
  }
  // Adds each device before the agent starts. The ASSERT macros return from the function they
  // stand in, so this helper has to be void.
  void StartAgent(std::initializer_list<std::string> addresses) {
    for (const std::string& a : addresses) {
      emunet::DeviceConfig d;
      d.address = a;
      d.objects_file = kDevices + "/KSN-6600.snmp";
      // The address inside the printer name lets a case tie the content of an answer to the device
      // that sent it.
      d.printer_name = "Printer " + a;
      std::string error;
      ASSERT_TRUE(agent.AddDevice(d, &error)) << error;
      // A default script makes the address answer echoes. This decides between the two failure
      // codes in the fault table.
      echo.SetScript(a, {});
    }
    std::string error;
    ASSERT_TRUE(agent.Start(&error)) << error;
  }
  // Takes the first row before the count, while SetupRequest takes the count before the first row,
  // so keep the swap in mind when changing a call. The checks are EXPECT because ASSERT can't be
  // used in a function that returns a value. The caller releases the response.
  DWORD Unicast(const char* address, int first_row, int count, SNMP_RESPONSE* response, char* sender = nullptr) {
    SNMP_REQUEST request;
    EXPECT_EQ(browser.SetupRequest(kSnmpGetRequest, count, first_row, &request), 0u);
    EXPECT_EQ(browser.Socket().Open(), 0);
    // The browser is shared within a case, so broadcast mode is switched off here whatever an
    // earlier exchange left behind.
    browser.SetBroadcast(0);
    browser.SetDestination(address);
    const DWORD rc = browser.Exchange(&request, response, sender);
    browser.Socket().Close();
    return rc;
  }
  emunet::Agent agent;
  CSnmpBrowser browser;
};

TEST_F(ExchangeTest, UnicastReadsTheDevicesObjects) {
  StartAgent({"127.0.0.2"});
  SNMP_RESPONSE r{};
  char sender[16] = {};
  ASSERT_EQ(Unicast("127.0.0.2", 1, 4, &r, sender), 0u);
  EXPECT_STREQ(sender, "127.0.0.2");
  const SNMP_VARBIND* vb = r.first;
  EXPECT_EQ(Text(vb), "KSN-6600");
  EXPECT_STREQ(vb->oid, kSnmpObjects[1].oid);
  vb = vb->next;
  ASSERT_NE(vb, nullptr);
  EXPECT_EQ(vb->tag, 0x04);  // the version text
  // From the second binding two steps on to the fourth, which is row 4, the printer name.
  vb = vb->next->next;
  ASSERT_NE(vb, nullptr);
  EXPECT_EQ(Text(vb), "Printer 127.0.0.2");
  CSnmpMessage::Free(&r);
  // The scan-function flags have the scan bit.
  ASSERT_EQ(Unicast("127.0.0.2", 5, 1, &r), 0u);
  EXPECT_EQ(r.first->tag, 0x02);
  EXPECT_TRUE(r.first->integer & 4);
  CSnmpMessage::Free(&r);
  // Sixteen objects in one exchange.
  ASSERT_EQ(Unicast("127.0.0.2", 6, 16, &r), 0u);
  // Walks the list to count rows 6 to 21, since the response is a linked list.
  int n = 0;
  for (const SNMP_VARBIND* b = r.first; b; b = b->next) ++n;
  EXPECT_EQ(n, 16);
  CSnmpMessage::Free(&r);
}

// In this table a failed exchange gives 0x2820 where the device still answers an echo and 0x2823
// where the echo is silent too. An answer later than the budget counts as no answer: 150 ms fits
// into 3000 and gives 0, while 1500 ms does not fit into 300 and ends like silence.
TEST_F(ExchangeTest, FaultTable) {
  StartAgent({"127.0.0.2"});
  using F = emunet::Faults;
  struct Case {
    const char* name;
    F faults;
    bool echo_answers;
    int budget_ms;
    DWORD expect;
  };
  // Starts from a device without faults and lets the row change what it names, so a row shows just
  // its own deviation.
  auto f = [](auto set) {
    F x;
    set(x);
    return x;
  };
  const Case cases[] = {
      {"answered", F{}, true, 3000, 0},
      {"late, within the budget", f([](F& x) { x.late_ms = 150; }), true, 3000, 0},
      {"silent, echo answered", f([](F& x) { x.silent = true; }), true, 300, 0x2820},
      {"silent, echo silent", f([](F& x) { x.silent = true; }), false, 300, 0x2823},
      {"late beyond the budget, echo silent", f([](F& x) { x.late_ms = 1500; }), false, 300, 0x2823},
      {"wrong request id", f([](F& x) { x.wrong_id = true; }), true, 3000, 0x2820},
      {"PDU type GetRequest", f([](F& x) { x.pdu_type = 0xA0; }), true, 3000, 0x2820},
      {"error status", f([](F& x) { x.error_status = 2; }), true, 3000, 0x2820},
      {"wrong community", f([](F& x) { x.wrong_community = true; }), true, 3000, 0x2820},
      {"a binding missing", f([](F& x) { x.drop_binding = true; }), true, 3000, 0x2820},
      // An answer from another address is not the device's: ignored until the budget ends.
      {"answer from a foreign address", f([](F& x) { x.answer_from = "127.0.0.9"; }), false, 300, 0x2823},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults, echo script and budget are all set again for each row, so nothing carries over from
    // the row before.
    agent.SetFaults("127.0.0.2", c.faults);
    emunet::EchoScript s;
    if (!c.echo_answers) s.mode = emunet::EchoScript::kSilent;
    echo.SetScript("127.0.0.2", s);
    w32test::SetSetting("net_snmp_wait_ms", std::to_string(c.budget_ms));
    SNMP_RESPONSE r{};
    EXPECT_EQ(Unicast("127.0.0.2", 1, 4, &r), c.expect);
    CSnmpMessage::Free(&r);
  }
}

// The agent answers after 600 ms. With the file's 2 s the answer arrives in time, though the
// setting of 100 ms alone would be too short, so a result of 0 shows that the file wins.
TEST_F(ExchangeTest, BudgetFromNetworkCtl) {
  StartAgent({"127.0.0.2"});
  emunet::Faults late;
  late.late_ms = 600;
  agent.SetFaults("127.0.0.2", late);
  w32test::SetSetting("net_snmp_wait_ms", "100");
  SNMP_RESPONSE r{};
  // [SnmpReceiveTimeout] gives the budget when it has a value: 2 s here.
  WriteCtl("[SnmpReceiveTimeout]\nSeconds=1\nMicroseconds=1000000\n");
  EXPECT_EQ(Unicast("127.0.0.2", 1, 1, &r), 0u);
  CSnmpMessage::Free(&r);
  // Zero in both keys counts as no value, so the budget falls back to the setting: 100 ms pass
  // before the answer at 600 ms, and the answered echo makes it 0x2820. No init call stands
  // between the two writes, so the new content must be picked up by the next exchange.
  WriteCtl("[SnmpReceiveTimeout]\nSeconds=0\nMicroseconds=0\n");
  EXPECT_EQ(Unicast("127.0.0.2", 1, 1, &r), 0x2820u);
  CSnmpMessage::Free(&r);
}

// The wait must run against one fixed deadline. If each arriving datagram restarted it, the
// exchange would last as long as the flood.
TEST_F(ExchangeTest, AFloodOfForeignDatagramsStillEndsAtTheDeadline) {
  StartAgent({"127.0.0.2"});
  emunet::Faults flood;
  flood.silent = true;
  flood.flood_ms = 6000;
  agent.SetFaults("127.0.0.2", flood);
  w32test::SetSetting("net_snmp_wait_ms", "400");
  SNMP_RESPONSE r{};
  // A steady clock, because a change of the system time must not alter the measured span.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Unicast("127.0.0.2", 1, 1, &r), 0x2820u);
  const auto took = std::chrono::steady_clock::now() - start;
  // The budget and the echo, far from the flood's six seconds.
  EXPECT_LT(took, std::chrono::milliseconds(3500));
  CSnmpMessage::Free(&r);
}

// One request is sent and several answers are gathered, so socket and request are handled here
// directly: Unicast would open and close the socket around each answer.
TEST_F(ExchangeTest, BroadcastPassCollectsEveryDevice) {
  StartAgent({"127.0.0.2", "127.0.0.3", "127.0.0.4"});
  emunet::Faults silent;
  silent.silent = true;
  agent.SetFaults("127.0.0.4", silent);
  SNMP_REQUEST request;
  ASSERT_EQ(browser.SetupRequest(kSnmpGetRequest, 4, 1, &request), 0u);
  ASSERT_EQ(browser.Socket().Open(), 0);
  browser.SetBroadcast(1);
  browser.SetDestination(nullptr);
  browser.SetBudget(1'500'000);
  // A set, because the order in which the devices answer is not fixed.
  std::set<std::string> found;
  SNMP_RESPONSE r{};
  char sender[16];
  // Each call hands back one device's answer. The first result other than 0 ends the pass.
  while (browser.Exchange(&request, &r, sender) == 0) {
    found.insert(sender);
    EXPECT_EQ(Text(r.first->next->next->next), std::string("Printer ") + sender);
  }
  CSnmpMessage::Free(&r);
  browser.Socket().Close();
  EXPECT_EQ(found, (std::set<std::string>{"127.0.0.2", "127.0.0.3"}));
  // Exchange ran at least three times, twice for the answers and once to end the loop, yet the
  // silent device saw a single request. Later calls must go on receiving and not send again.
  EXPECT_EQ(agent.Requests("127.0.0.4"), 1);
}

TEST_F(ExchangeTest, TraceMasksTheCommunity) {
  // The section holds no Seconds or Microseconds, so the budget stays at the 3000 ms from SetUp,
  // which the trace shows as 3000000 microseconds.
  WriteCtl("[NetworkCtlUse]\nUseFlag=1\n[NetworkCtlLog]\nSnmpSend=1\nSnmpRecv=1\n[SnmpReceiveTimeout]\nResponse=1\n");
  ASSERT_EQ(NetLogInit(), 1);
  StartAgent({"127.0.0.2"});
  SNMP_RESPONSE r{};
  ASSERT_EQ(Unicast("127.0.0.2", 1, 2, &r), 0u);
  CSnmpMessage::Free(&r);
  const std::string log = nettest::ReadFile(NetLogFilePath());
  const std::string eq(78, '=');
  EXPECT_NE(log.find(eq + "\n\tkestoSysName\n\tkestoSysVers\n" + eq + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[SnmpSend]\n\tSend To 161 Port Of 127.0.0.2\n\tLength = "), std::string::npos) << log;
  EXPECT_NE(log.find("[SnmpRecv]\n\tReceive From 161 Port Of 127.0.0.2\n"), std::string::npos) << log;
  EXPECT_NE(log.find("timeout.tv_usec =  3000000 microSec"), std::string::npos) << log;
  // The community "ardent" (61 72 64 65 6e 74) never shows: its six bytes
  // are masked in the request's dump and in the answer's.
  EXPECT_EQ(log.find("ardent"), std::string::npos);
  EXPECT_EQ(log.find(" 61  72 "), std::string::npos) << log;
  // A dump row holds ten bytes. Tag, length and version take offsets 0 to 4, then 04 06 stand at 5
  // and 6, so the community's six bytes fall on offsets 7 to 12: three end the first row and three
  // begin the one labelled 10. Each is shown as 2a, an asterisk.
  const std::string masked = " 04  06  2a  2a  2a  >\n\t 10 <  2a  2a  2a ";
  const std::size_t first = log.find(masked);
  ASSERT_NE(first, std::string::npos) << log;
  // The search goes on behind the first hit, so the request's dump can't stand in for the
  // answer's.
  EXPECT_NE(log.find(masked, first + 1), std::string::npos) << log;
}

// The bytes of every hex dump in a trace, in order.
std::string DumpedBytes(const std::string& log) {
  std::string bytes;
  std::size_t at = 0;
  // Takes what lies between the angle brackets of each row and leaves out the offset label before
  // them. Joining the rows matters, as a community split by a row break would otherwise go
  // unnoticed.
  while ((at = log.find(" < ", at)) != std::string::npos) {
    const std::size_t end = log.find(" >\n", at);
    if (end == std::string::npos) break;
    std::istringstream items(log.substr(at + 3, end - at - 3));
    for (std::string item; items >> item;) bytes += static_cast<char>(std::stoi(item, nullptr, 16));
    at = end;
  }
  return bytes;
}

// Whatever shape the answer has (well formed, cut short, an outer length one
// byte off either way, under another community, one byte long), no three
// bytes of the community in a row show in the trace, in the request's dump
// or in the answer's.
TEST_F(ExchangeTest, TraceNeverShowsTheCommunityWhateverTheAnswersShape) {
  const std::string secret = "Zq7SecretComm";
  WriteCtl("[NetworkCtlUse]\nUseFlag=1\n[NetworkCtlLog]\nSnmpSend=1\nSnmpRecv=1\n");
  WriteNetset("[Community]\nCommunityName=" + secret + "\n");
  ASSERT_EQ(NetLogInit(), 1);
  // Set up by hand because StartAgent gives its devices no community of their own.
  emunet::DeviceConfig d;
  d.address = "127.0.0.2";
  d.objects_file = kDevices + "/KSN-6600.snmp";
  d.community = secret;
  std::string error;
  ASSERT_TRUE(agent.AddDevice(d, &error)) << error;
  ASSERT_TRUE(agent.Start(&error)) << error;
  echo.SetScript("127.0.0.2", {});
  w32test::SetSetting("net_snmp_wait_ms", "300");
  using F = emunet::Faults;
  auto f = [](auto set) {
    F x;
    set(x);
    return x;
  };
  // With a one-byte outer length the 13 community bytes sit at offsets 7 to 19. A cut to 12 bytes
  // leaves five of them, and a cut to 24 leaves them all plus four bytes of what follows.
  const std::pair<const char*, F> shapes[] = {
      {"well formed", F{}},
      {"cut inside the community", f([](F& x) { x.truncate_to = 12; })},
      {"cut after the community", f([](F& x) { x.truncate_to = 24; })},
      {"outer length one more", f([](F& x) { x.outer_length_delta = 1; })},
      {"outer length one less", f([](F& x) { x.outer_length_delta = -1; })},
      {"another community", f([](F& x) { x.wrong_community = true; })},
      {"one byte", f([](F& x) { x.truncate_to = 1; })},
  };
  for (const auto& [name, faults] : shapes) {
    SCOPED_TRACE(name);
    // Each shape starts with a fresh log, so the checks below see one exchange.
    std::filesystem::remove(nettest::HostOf(NetLogFilePath()));
    agent.SetFaults("127.0.0.2", faults);
    SNMP_RESPONSE r{};
    // The result is not checked, since it differs with the shape and the trace is what counts
    // here.
    Unicast("127.0.0.2", 1, 2, &r);
    CSnmpMessage::Free(&r);
    const std::string log = nettest::ReadFile(NetLogFilePath());
    // Without this check, and the one for empty bytes below, a missing dump would pass as a masked
    // one.
    ASSERT_NE(log.find("[SnmpRecv]"), std::string::npos) << "the answer was dumped: " << log;
    const std::string bytes = DumpedBytes(log);
    ASSERT_FALSE(bytes.empty()) << log;
    // Slides over the 11 runs of three bytes, i from 0 to 10, so a mask that is a few bytes off is
    // noticed as well.
    for (std::size_t i = 0; i + 3 <= secret.size(); ++i)
      EXPECT_EQ(bytes.find(secret.substr(i, 3)), std::string::npos) << secret.substr(i, 3) << "\n" << log;
  }
}

TEST_F(ExchangeTest, ReceiveWithNoTimeLeftWaitsOneMillisecond) {
  CSnmpSocket s;
  ASSERT_EQ(s.Open(), 0);
  std::uint8_t buffer[64];
  // Starts at -1 so that the 0 expected below shows that the call wrote it. Nothing was sent from
  // this socket, so the call ends with -2, the time-out.
  int received = -1, remaining = 0;
  char sender[16];
  EXPECT_EQ(s.ReceiveFrom(sizeof buffer, buffer, &received, sender, &remaining), -2);
  EXPECT_LE(remaining, 0);
  EXPECT_EQ(received, 0);
}

// ------------------------------------------------------------ snmpd

class SnmpdTest : public ExchangeTest {
 protected:
  void SetUp() override {
    ExchangeTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function alone, so it has to
    // be asked for here before snmpd is started.
    if (IsSkipped() || HasFatalFailure()) return;
    if (access("/usr/sbin/snmpd", X_OK) != 0) GTEST_SKIP() << "skipped: Debian's snmpd is not installed";
    dir = root + "/snmpd";
    std::filesystem::create_directories(dir);
    const std::string conf = dir + "/snmpd.conf";
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // snmpd reads it. The overrides serve rows 1, 2, 3, 4 and 0 in this order.
    std::ofstream(conf) << "agentaddress udp:127.0.0.2:161\n"
                           "rocommunity ardent 127.0.0.0/8\n"
                           "override " KESTO_SNMP_ENTERPRISE ".3.2.1.1.1.1.0 octet_str \"KSN-9900\"\n"
                           "override " KESTO_SNMP_ENTERPRISE ".3.2.1.1.1.2.0 octet_str \"9.99\"\n"
                           "override " KESTO_SNMP_ENTERPRISE ".3.2.1.1.1.7.0 octet_str \"KESTO\"\n"
                           "override " KESTO_SNMP_ENTERPRISE ".3.2.1.6.1.1.7.1 octet_str \"Peer printer\"\n"
                           "override " KESTO_SNMP_ENTERPRISE ".3.2.1.2.16.21.0 integer 5\n";
    const std::string env_dir = "SNMP_PERSISTENT_DIR=" + dir;
    const std::string env_conf = "SNMPCONFPATH=" + dir;
    // This replaces the whole environment of the child. The pointers lead into the strings above,
    // which must live until the spawn.
    char* envp[] = {const_cast<char*>(env_dir.c_str()), const_cast<char*>(env_conf.c_str()),
                    const_cast<char*>("MIBS="), nullptr};
    const std::string log = dir + "/snmpd.log";
    const std::string pid_file = dir + "/snmpd.pid";
    // With -f snmpd stays in the foreground, so the spawned pid is the daemon itself and TearDown
    // can stop and reap it. With -C it reads no configuration but the one given by -c.
    std::vector<std::string> args = {"/usr/sbin/snmpd", "-f", "-C", "-c", conf, "-Lf", log, "-p", pid_file, "-M",
                                     dir, "-m", ""};
    std::vector<char*> argv;
    // The pointers lead into args, which must not change from here to the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp), 0);
    // Ready once it answers (each try waits at most 200 ms).
    w32test::SetSetting("net_snmp_wait_ms", "200");
    // A failed try also waits for an echo, so that wait is cut to the minimum to keep the polling
    // quick.
    w32test::SetSetting("net_ping_wait_ms", "1");
    SNMP_RESPONSE r{};
    bool up = false;
    // Up to 50 tries of 200 ms give snmpd about ten seconds to come up.
    for (int i = 0; i < 50 && !up; ++i) {
      up = Unicast("127.0.0.2", 1, 1, &r) == 0;
      CSnmpMessage::Free(&r);
    }
    ASSERT_TRUE(up) << nettest::ReadFile(log);
    w32test::SetSetting("net_snmp_wait_ms", "3000");
  }
  // Runs after a skipped or failed SetUp too, when pid is still -1. The guard is vital, because
  // kill with -1 signals each process the caller may signal. The wait reaps the child, so snmpd is
  // gone before the base fixture is taken down.
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      waitpid(pid, &status, 0);
    }
    ExchangeTest::TearDown();
  }
  pid_t pid = -1;
  std::string dir;
};

TEST_F(SnmpdTest, OurRequestsMeetAnotherImplementation) {
  SNMP_RESPONSE r{};
  char sender[16] = {};
  ASSERT_EQ(Unicast("127.0.0.2", 1, 4, &r, sender), 0u);
  EXPECT_STREQ(sender, "127.0.0.2");
  EXPECT_EQ(Text(r.first), "KSN-9900");
  EXPECT_EQ(Text(r.first->next), "9.99");
  EXPECT_EQ(Text(r.first->next->next), "KESTO");
  EXPECT_EQ(Text(r.first->next->next->next), "Peer printer");
  CSnmpMessage::Free(&r);
  ASSERT_EQ(Unicast("127.0.0.2", 0, 1, &r), 0u);
  EXPECT_EQ(r.first->integer, 5u);
  CSnmpMessage::Free(&r);
  // A GetNext from the scan-function object walks on in snmpd's tree.
  SNMP_REQUEST next;
  // Built by hand because Unicast sends GetRequest. Row 1 ends in .1.1.0, and its successor in the
  // configured tree is .1.2.0, the version text.
  ASSERT_EQ(browser.SetupRequest(kSnmpGetNextRequest, 1, 1, &next), 0u);
  ASSERT_EQ(browser.Socket().Open(), 0);
  browser.SetDestination("127.0.0.2");
  ASSERT_EQ(browser.Exchange(&next, &r, nullptr), 0u);
  EXPECT_STREQ(r.first->oid, KESTO_SNMP_ENTERPRISE ".3.2.1.1.1.2.0");
  CSnmpMessage::Free(&r);
  browser.Socket().Close();
  // snmpd drops a request under another community: a time-out.
  WriteNetset("[Community]\nCommunityName=public\n");
  w32test::SetSetting("net_snmp_wait_ms", "300");
  EXPECT_EQ(Unicast("127.0.0.2", 1, 1, &r), 0x2823u);
  CSnmpMessage::Free(&r);
}

}  // namespace
