// The reachability check against the emulated devices' echo peer, in the
// case's own network namespace (where the kernel answers no echo itself).

#include "net_fixture.h"
#include "net_ping.h"

#include "emunet/echo.h"
#include "net/testing.h"
#include "net_log.h"

#include <net/winsock.h>

namespace {

class NetPingTest : public nettest::RootTest {
 protected:
  void SetUp() override {
    KESTO_REQUIRE_NETNS();
    RootTest::SetUp();
    std::string error;
    ASSERT_TRUE(peer.Start(&error)) << error;
    // Echoes that go unanswered wait this long; answered ones return at once.
    w32test::SetSetting("net_ping_wait_ms", "150");
  }
  emunet::EchoPeer peer;
};

TEST_F(NetPingTest, ReachabilityByScript) {
  using S = emunet::EchoScript;
  struct Case {
    const char* name;
    S script;
    int reachable;
    int requests;
  } cases[] = {
      {"answered", S{S::kAnswer, 0, "", -1}, 1, 1},
      {"silent: four tries", S{S::kSilent, 0, "", -1}, 0, 4},
      {"only the third echo answered", S{S::kNthOnly, 3, "", -1}, 1, 3},
      {"one byte altered", S{S::kAlterByte, 0, "", -1}, 0, 4},
      {"answer from another address", S{S::kFromOther, 0, "127.0.0.9", -1}, 0, 4},
  };
  int n = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string address = "127.0.0." + std::to_string(n++);
    peer.SetScript(address, c.script);
    EXPECT_EQ(NetPing(address.c_str()), c.reachable);
    EXPECT_EQ(peer.Requests(address), c.requests);
  }
}

TEST_F(NetPingTest, EchoTimeAndTrace) {
  WriteCtl("[NetworkCtlUse]\nUseFlag=1\n[NetworkCtlLog]\nPing=1\n");
  ASSERT_EQ(NetLogInit(), 1);
  peer.SetScript("127.0.0.2", {});
  // A reply within 0 ms still counts: at least 1.
  EXPECT_GE(PingOnce(ws::inet_addr("127.0.0.2"), 1500), 1u);
  emunet::EchoScript altered;
  altered.mode = emunet::EchoScript::kAlterByte;
  peer.SetScript("127.0.0.3", altered);
  EXPECT_EQ(NetPing("127.0.0.3"), 0);
  const std::string log = nettest::ReadFile(NetLogFilePath());
  EXPECT_NE(log.find("\tFrom to 127.0.0.2\n\tReceive Data = kesto echo request!\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[Ping]\n\tFrom to 127.0.0.3\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\tResult = NG\n"), std::string::npos) << log;
  EXPECT_EQ(NetPing("not an address"), 0);
}

}  // namespace
