// The emulated devices' SNMP agent against Debian's net-snmp tools, in the
// case's own network namespace.

#include "emunet/agent.h"
#include "net/testing.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kDevices = KESTO_PROFILE_DEVICES;
const std::string kBase = emunet::kEnterprise;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; an unknown name
// marks the case as failed and the run goes on.
std::string Oid(const std::string& name) {
  emunet::Oid id;
  EXPECT_TRUE(emunet::ObjectId(name, &id)) << name;
  return emunet::OidText(id);
}

// Runs a net-snmp tool with no configuration or MIB files of the machine.
struct ToolRun {
  int status;
  std::string out;
};
// Options -r 0 and -t 1 make the tool send a request once and wait one second, which the request
// count and the late answer below depend on. Error output is merged into out, so the cases can
// search it for Timeout. The status is -1 if the tool could not be started, otherwise the wait
// status from pclose, where 0 means a clean exit.
ToolRun Tool(const std::string& tool, const std::string& args) {
  const std::string dir = ::testing::TempDir() + "/snmp";
  const std::string cmd = "mkdir -p " + dir + "/cert_indexes && env -i PATH=/usr/bin:/bin SNMPCONFPATH=/nonexistent SNMP_PERSISTENT_DIR=" + dir + " MIBS= MIBDIRS=/nonexistent " + tool +
                          " -m '' -On -r 0 -t 1 " + args + " 2>&1";
  ToolRun r{-1, {}};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf{};
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) r.out.append(buf.data(), n);
  r.status = pclose(p);
  return r;
}

class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTO_REQUIRE_NETNS();
    // Skipping in SetUp keeps the body of the case from running.
    if (std::system("command -v snmpget >/dev/null 2>&1") != 0) GTEST_SKIP() << "skipped: net-snmp tools missing";
  }
  // Adds all devices before the agent starts. A failed ASSERT leaves this method only, not the
  // case that called it.
  void StartWith(std::vector<emunet::DeviceConfig> devices) {
    for (auto& d : devices) {
      std::string error;
      ASSERT_TRUE(agent.AddDevice(d, &error)) << error;
    }
    std::string error;
    ASSERT_TRUE(agent.Start(&error)) << error;
  }
  // googletest builds a new fixture for each case, so devices and request counts start afresh.
  emunet::Agent agent;
};

emunet::DeviceConfig Device(const std::string& address, const std::string& model) {
  emunet::DeviceConfig d;
  d.address = address;
  d.objects_file = kDevices + "/" + model + ".snmp";
  return d;
}

TEST_F(AgentTest, SnmpgetReadsEachDeviceAtItsOwnAddress) {
  auto b = Device("127.0.0.3", "KSN-7700");
  b.printer_name = "Second floor";
  StartWith({Device("127.0.0.2", "KSN-6600"), b});
  // Both objects travel in one request. With -Oqv the tool prints bare values, one per line and
  // strings in quotes, so the whole output can be compared.
  ToolRun r = Tool("snmpget", "-v1 -c ardent -Oqv 127.0.0.2 " + Oid("kestoSysName") + " " + Oid("kestoEngScanFunction"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "\"KSN-6600\"\n5\n");
  r = Tool("snmpget", "-v1 -c ardent -Oqv 127.0.0.3 " + Oid("kestoSysName") + " " + Oid("kestoNetContPrinterName"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "\"KSN-7700\"\n\"Second floor\"\n");
}

// A second case that binds port 161 for 127.0.0.2: under ctest -j each runs
// in a namespace of its own.
TEST_F(AgentTest, WrongCommunityAndUnknownObjects) {
  StartWith({Device("127.0.0.2", "KSN-6600")});
  ToolRun r = Tool("snmpget", "-v1 -c public 127.0.0.2 " + Oid("kestoSysName"));
  EXPECT_NE(r.status, 0);
  // The agent gives no answer to a wrong community, so the tool sees a timeout rather than an
  // error reply.
  EXPECT_NE(r.out.find("Timeout"), std::string::npos) << r.out;
  r = Tool("snmpget", "-v1 -c ardent 127.0.0.2 " + kBase + ".9.9.9");
  EXPECT_NE(r.out.find("noSuchName"), std::string::npos) << r.out;
  // The request with the wrong community counts too: one from each tool run makes 2.
  EXPECT_EQ(agent.Requests("127.0.0.2"), 2);
}

TEST_F(AgentTest, SnmpwalkSeesEveryObjectInOrder) {
  auto d = Device("127.0.0.2", "KSN-6600");
  // Makes the gamma table come in rows of 8 bytes, checked below.
  d.piece = 8;
  StartWith({d});
  ToolRun r = Tool("snmpwalk", "-v1 -c ardent 127.0.0.2 " + kBase);
  ASSERT_EQ(r.status, 0) << r.out;
  // snmpwalk itself stops at an identifier that does not increase.
  EXPECT_EQ(r.out.find("not increasing"), std::string::npos) << r.out;
  std::vector<std::string> lines;
  std::stringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GT(lines.size(), 40u);
  // The gamma data arrive in pieces of 8 bytes, numbered by the last arc.
  const std::string piece1 = "." + Oid("kestoEngScanGammaData") + ".1.1 = Hex-STRING: ";
  bool found = false;
  for (const auto& l : lines)
    if (l.rfind(piece1, 0) == 0) {
      found = true;
      // Each byte is printed as two hex digits and a space, the last one included, so 8 bytes take
      // 24 characters.
      EXPECT_EQ(l.size(), piece1.size() + 8 * 3) << l;
    }
  // Without this the loop would pass even if no gamma row had come.
  EXPECT_TRUE(found) << r.out;
  // The energy state rows and the current compression rows are there.
  EXPECT_NE(r.out.find("." + Oid("kestoEngEnergyStatType") + ".2 = INTEGER: 2"), std::string::npos);
  EXPECT_NE(r.out.find("." + Oid("kestoEngScanStatCompressBiLevel") + " = INTEGER: 1"), std::string::npos);
}

TEST_F(AgentTest, SnmpgetnextFollowsTheTree) {
  StartWith({Device("127.0.0.2", "KSN-6600")});
  ToolRun r = Tool("snmpgetnext", "-v1 -c ardent 127.0.0.2 " + Oid("kestoEngScanCompressionType"));
  ASSERT_EQ(r.status, 0) << r.out;
  // Asking for the column itself must give its first row, .1; rfind from position 0 tests for a
  // prefix.
  EXPECT_EQ(r.out.rfind("." + Oid("kestoEngScanCompressionType") + ".1 = INTEGER: ", 0), 0u) << r.out;
  // Past the last object: noSuchName.
  r = Tool("snmpgetnext", "-v1 -c ardent 127.0.0.2 " + kBase + ".4");
  // SNMP version 1 has no end marker of its own, so the end of the tree is reported as this error.
  EXPECT_NE(r.out.find("noSuchName"), std::string::npos) << r.out;
}

TEST_F(AgentTest, SilentAndLateDevices) {
  auto d = Device("127.0.0.2", "KSN-6600");
  d.faults.silent = true;
  StartWith({d});
  ToolRun r = Tool("snmpget", "-v1 -c ardent 127.0.0.2 " + Oid("kestoSysName"));
  EXPECT_NE(r.out.find("Timeout"), std::string::npos) << r.out;
  emunet::Faults late;
  late.late_ms = 200;
  // Replaces the faults while the agent runs. 200 ms is well within the one second the tool waits,
  // so its single request is answered.
  agent.SetFaults("127.0.0.2", late);
  r = Tool("snmpget", "-v1 -c ardent -Oqv 127.0.0.2 " + Oid("kestoSysName"));
  EXPECT_EQ(r.out, "\"KSN-6600\"\n");
}

using AgentConfig = nettest::NamespaceTest;

// Tests LoadConfig alone; the agent is never started. The second device has no objects line and
// must still be accepted.
TEST_F(AgentConfig, ReadsTheConfigurationFile) {
  const std::string path = ::testing::TempDir() + "/emunet.conf";
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // LoadConfig reads it. Each later write replaces the whole file.
  std::ofstream(path) << "# two devices\n[device 127.0.0.2]\nobjects = " << kDevices
                      << "/KSN-6600.snmp\nprinter = Hall\nenergy = 2\n[device 127.0.0.3]\nsilent = yes\n";
  emunet::Agent agent;
  std::string error;
  EXPECT_TRUE(agent.LoadConfig(path, &error)) << error;
  std::ofstream(path) << "[device 127.0.0.2]\ncolour = blue\n";
  EXPECT_FALSE(agent.LoadConfig(path, &error));
  // The message has to name the key that was refused.
  EXPECT_NE(error.find("unknown key colour"), std::string::npos) << error;
  std::ofstream(path) << "[device 127.0.0.2]\nobjects = /nonexistent.snmp\n";
  EXPECT_FALSE(agent.LoadConfig(path, &error));
}

}  // namespace
