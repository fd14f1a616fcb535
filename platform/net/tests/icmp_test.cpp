// The ICMP echo stand-in against the emulated devices' echo peer, in the
// case's own network namespace (where the kernel answers no echo itself).

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "emunet/echo.h"
#include "net/testing.h"
// Last: it replaces the C library's socket macros with WinSock's names.
#include "net/icmp.h"

namespace ws {
namespace {

const char kPayload[] = "echo test payload!";  // 18 characters and the NUL

struct Reply {
  DWORD count;
  std::string from;
  std::string data;
};

Reply Echo(const char* address, DWORD timeout_ms = 3000) {
  HICMP h = IcmpCreateFile();
  EXPECT_NE(h, INVALID_ICMP_HANDLE);
  unsigned char buffer[sizeof(ICMP_ECHO_REPLY) + sizeof kPayload + 8] = {};
  Reply r{};
  r.count = IcmpSendEcho(h, inet_addr(address), kPayload, sizeof kPayload, nullptr, buffer, sizeof buffer, timeout_ms);
  if (r.count == 1) {
    const auto* reply = reinterpret_cast<const ICMP_ECHO_REPLY*>(buffer);
    in_addr a{reply->Address};
    r.from = inet_ntoa(a);
    r.data.assign(static_cast<const char*>(reply->Data), reply->DataSize);
  }
  IcmpCloseHandle(h);
  return r;
}

class IcmpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTO_REQUIRE_NETNS();
    std::string error;
    ASSERT_TRUE(peer.Start(&error)) << error;
  }
  emunet::EchoPeer peer;
};

TEST_F(IcmpTest, RepliesByScript) {
  emunet::EchoScript answer;
  emunet::EchoScript silent;
  silent.mode = emunet::EchoScript::kSilent;
  emunet::EchoScript altered;
  altered.mode = emunet::EchoScript::kAlterByte;
  emunet::EchoScript other;
  other.mode = emunet::EchoScript::kFromOther;
  other.other = "127.0.0.9";
  peer.SetScript("127.0.0.2", answer);
  peer.SetScript("127.0.0.3", silent);
  peer.SetScript("127.0.0.4", altered);
  peer.SetScript("127.0.0.5", other);

  Reply r = Echo("127.0.0.2");
  EXPECT_EQ(r.count, 1u);
  EXPECT_EQ(r.from, "127.0.0.2");
  EXPECT_EQ(r.data, std::string(kPayload, sizeof kPayload));
  EXPECT_EQ(Echo("127.0.0.3", 300).count, 0u);
  EXPECT_EQ(peer.Requests("127.0.0.3"), 1);
  r = Echo("127.0.0.4");
  EXPECT_EQ(r.count, 1u);
  EXPECT_NE(r.data, std::string(kPayload, sizeof kPayload));
  r = Echo("127.0.0.5");
  EXPECT_EQ(r.count, 1u);
  EXPECT_EQ(r.from, "127.0.0.9");
}

TEST_F(IcmpTest, RawSocketSkipsItsOwnRequest) {
  // Switch the ping sockets off in this namespace: the raw socket is used,
  // which also reads back the request it sent on loopback.
  std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "1 0\n";
  peer.SetScript("127.0.0.2", {});
  Reply r = Echo("127.0.0.2");
  EXPECT_EQ(r.count, 1u);
  EXPECT_EQ(r.from, "127.0.0.2");
  EXPECT_EQ(r.data, std::string(kPayload, sizeof kPayload));
}

TEST_F(IcmpTest, BadHandlesAndSmallBuffers) {
  unsigned char buffer[sizeof(ICMP_ECHO_REPLY) + 4];
  EXPECT_EQ(IcmpSendEcho(INVALID_ICMP_HANDLE, inet_addr("127.0.0.2"), kPayload, sizeof kPayload, nullptr, buffer,
                         sizeof buffer, 100),
            0u);
  HICMP h = IcmpCreateFile();
  EXPECT_EQ(IcmpSendEcho(h, inet_addr("127.0.0.2"), kPayload, sizeof kPayload, nullptr, buffer, sizeof buffer, 100), 0u);
  EXPECT_TRUE(IcmpCloseHandle(h));
  EXPECT_FALSE(IcmpCloseHandle(INVALID_ICMP_HANDLE));
}

}  // namespace
}  // namespace ws
