// kesto-twscan with a network scanner, in the case's own network namespace:
// the emulated scanner's SNMP agent, command peer and echo peer at 127.0.0.2,
// listed in "scnhosts", broadcast off, no SCSI scanner on the bus.
#include <gtest/gtest.h>

#include "child_process.h"
#include "host_child.h"
#include "netset_off.h"

#include "emunet/agent.h"
#include "emunet/command.h"
#include "emunet/echo.h"
#include "net/testing.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr const char* kDevice = "127.0.0.2";

class HostNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTO_REQUIRE_NETNS();
    char tmpl[] = "/tmp/kesto-twscan-net-XXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ / "tmp");
    testini::WriteNetsetOff(root_ / "windows");
    std::ofstream(root_ / "windows/twain_32/kesto_v2/scanctrl/scnhosts") << kDevice << "\n";
    std::ofstream(root_ / "bus.conf") << "[bus]\n";  // no SCSI scanner
    std::string error;
    ASSERT_TRUE(echo_.Start(&error)) << error;
    echo_.SetScript(kDevice, {});
    emunet::DeviceConfig d;
    d.address = kDevice;
    d.objects_file = std::string(KESTO_PROFILE_DEVICES) + "/KSN-6600.snmp";
    ASSERT_TRUE(agent_.AddDevice(d, &error)) << error;
    ASSERT_TRUE(agent_.Start(&error)) << error;
    ASSERT_TRUE(peer_.Start({kDevice}, &error)) << error;
    emunet::ScannerConfig s;
    s.product = "KSN-6600";
    peer_.SetScanner(kDevice, s);
  }
  void TearDown() override {
    for (int fd : held_) ::close(fd);
    peer_.Stop();
    agent_.Stop();
    echo_.Stop();
    if (!root_.empty()) fs::remove_all(root_);
  }
  w32test::ChildResult Scan() {
    std::vector<std::string> env = hosttest::Environment(root_);
    env.insert(env.end(), {"KESTO_NET_CONNECT_WAIT_MS=1000", "KESTO_NET_COMMAND_WAIT_MS=3000"});
    return w32test::RunChild(
        hosttest::Arguments(KESTO_TWSCAN, {"--mode", "bw", "--resolution", "100", "-o", "page.tif"}), env,
        root_.string());
  }
  // Every reserved port taken, as for a user who may not bind them.
  void TakeTheReservedPorts() {
    for (int port = 1023; port >= 512; --port) {
      const int fd = ::socket(PF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = PF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        held_.push_back(fd);
      else
        ::close(fd);
    }
  }

  fs::path root_;
  emunet::EchoPeer echo_;
  emunet::Agent agent_;
  emunet::CommandPeer peer_;
  std::vector<int> held_;
};

// The scanner's remote shell needs a reserved port: without one the unit
// cannot be reserved (0x62820) and the host names the likely cause, where
// otherwise only the network trace would tell it. With the ports free the
// same scan gives its page.
TEST_F(HostNetwork, NoReservedPortNamesTheLikelyCause) {
  w32test::ChildResult scanned = Scan();
  ASSERT_EQ(scanned.exit_code, 0) << scanned.output;
  EXPECT_TRUE(fs::is_regular_file(root_ / "page.tif"));
  fs::remove(root_ / "page.tif");
  TakeTheReservedPorts();
  w32test::ChildResult refused = Scan();
  EXPECT_EQ(refused.exit_code, 6) << refused.output;
  EXPECT_NE(refused.output.find("the scan does not start"), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("may not bind the reserved ports 512 to 1023"), std::string::npos) << refused.output;
  EXPECT_FALSE(fs::exists(root_ / "page.tif"));
}

}  // namespace
