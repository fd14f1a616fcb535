// The remote-shell connection against the emulated device's command peer in
// the case's own namespace: reserved ports, the back connection, the count
// framing and the waits on shortened settings.

#include "net_fixture.h"
#include "rsh_connection.h"

#include "emunet/command.h"
#include "emunet/echo.h"
#include "net/testing.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <net/winsock.h>

namespace {

constexpr const char* kDevice = "127.0.0.2";
const char kStart[] = "Network\0Network\0scan";  // with its terminating NUL: 21 bytes

emunet::EchoScript Silent() {
  emunet::EchoScript s;
  s.mode = emunet::EchoScript::kSilent;
  return s;
}

int BindPort(int port) {
  const int fd = ::socket(PF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = PF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class RshTest : public nettest::SocketTest {
 protected:
  void SetUp() override {
    KESTO_REQUIRE_NETNS();
    SocketTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string error;
    echo.SetScript(kDevice, {});
    ASSERT_TRUE(peer.Start({kDevice}, &error)) << error;
    w32test::SetSetting("net_connect_wait_ms", "2000");
    w32test::SetSetting("net_command_wait_ms", "3000");
  }
  void TearDown() override {
    rsh.Close();
    peer.Stop();
    for (int fd : held) ::close(fd);
    SocketTest::TearDown();
  }
  // Connect and the start block; the reply byte.
  int Start() {
    EXPECT_EQ(rsh.Connect(kDevice), 0u);
    EXPECT_EQ(rsh.SendBlock(sizeof kStart, kStart, 0), 0u);
    EXPECT_EQ(rsh.WaitData(1, 1), 0u);
    BYTE reply = 0xEE;
    DWORD got = 0;
    EXPECT_EQ(rsh.Receive(1, &reply, &got, 0), 0u);
    EXPECT_EQ(got, 1u);
    return reply;
  }
  // One exchange: the bytes of the answer (data, then the status byte).
  std::vector<BYTE> Exchange(const std::vector<BYTE>& block, DWORD expected) {
    EXPECT_EQ(rsh.SendBlock(static_cast<DWORD>(block.size()), block.data(), 1), 0u);
    EXPECT_EQ(rsh.WaitData(1, 1), 0u);
    std::vector<BYTE> answer(expected);
    DWORD got = 0;
    EXPECT_EQ(rsh.Receive(expected, answer.data(), &got, 1), 0u);
    answer.resize(got);
    return answer;
  }
  emunet::CommandPeer peer;
  CRshConnection rsh;
  std::vector<int> held;
};

TEST_F(RshTest, SessionOverReservedPortsWithCountFraming) {
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(peer.LastPeerPort(kDevice), 1023);
  EXPECT_EQ(peer.LastUser(kDevice), "Network");
  // Unit attention first, then its sense 29/00.
  EXPECT_EQ(Exchange({0x00, 0, 0, 0, 0, 0}, 1), (std::vector<BYTE>{0x02}));
  const auto sense = Exchange({0x03, 0, 0, 0, 14, 0}, 15);
  ASSERT_EQ(sense.size(), 15u);
  EXPECT_EQ(sense[12], 0x29);
  EXPECT_EQ(sense[13], 0x00);
  EXPECT_EQ(sense[14], 0x00);  // GOOD
  // An out-command's block reaches the device whole: CDB, then the data (a
  // gamma table of 258 bytes, SEND data type 3, id 1).
  std::vector<BYTE> send = {0x2A, 0, 0x03, 0, 0, 1, 0x00, 0x01, 0x02, 0};
  std::vector<BYTE> table(258);
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<BYTE>(255 - i * 3);
  send.insert(send.end(), table.begin(), table.end());
  EXPECT_EQ(Exchange(send, 1), (std::vector<BYTE>{0x00}));
  const auto seen = peer.Commands(kDevice);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].cdb.size(), 10u);
  EXPECT_EQ(seen[2].data, std::vector<std::uint8_t>(table.begin(), table.end()));
  // READ of the same table: 258 data bytes, then the status.
  auto read = Exchange({0x28, 0, 0x03, 0, 0, 1, 0x00, 0x01, 0x02, 0}, 259);
  ASSERT_EQ(read.size(), 259u);
  EXPECT_EQ(read.back(), 0x00);
  read.pop_back();
  EXPECT_EQ(read, table);
}

TEST_F(RshTest, BusyReservedPortsMoveDownward) {
  const int busy = BindPort(1023);
  ASSERT_GE(busy, 0);
  held.push_back(busy);
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(peer.LastPeerPort(kDevice), 1022);
  rsh.Close();
  // Every port from 1023 to 512 in use: 0x2820, never a hang.
  for (int p = 1022; p >= 512; --p) {
    const int fd = BindPort(p);
    if (fd >= 0) held.push_back(fd);
  }
  EXPECT_EQ(rsh.Connect(kDevice), 0x2820u);
}

TEST_F(RshTest, ForeignBackConnectionIsRefused) {
  emunet::CommandScript s;
  s.back_from = "127.0.0.9";
  peer.SetScript(kDevice, s);
  ASSERT_EQ(Start(), 0);
  sockaddr_in back{};
  socklen_t len = sizeof back;
  ASSERT_EQ(::getpeername(static_cast<int>(rsh.BackSocket()), reinterpret_cast<sockaddr*>(&back), &len), 0);
  char text[16];
  inet_ntop(PF_INET, &back.sin_addr, text, sizeof text);
  EXPECT_STREQ(text, kDevice);
}

TEST_F(RshTest, CountTextBeyondTheDigitsIsIgnored) {
  emunet::CommandScript s;
  s.unit_attention = false;
  s.count_suffix = " bytes follow";
  peer.SetScript(kDevice, s);
  ASSERT_EQ(Start(), 0);
  const auto inquiry = Exchange({0x12, 0, 0, 0, 36, 0}, 37);
  EXPECT_EQ(inquiry.size(), 37u);
}

TEST_F(RshTest, WaitsOnShortenedSettings) {
  w32test::SetSetting("net_connect_wait_ms", "100");
  w32test::SetSetting("net_command_wait_ms", "100");
  {
    // Accepts, never connects back: the three tries time out.
    emunet::CommandScript s;
    s.connect_back = false;
    peer.SetScript(kDevice, s);
    EXPECT_EQ(rsh.Connect(kDevice), 0x2810u);
    rsh.Close();
    // The same while the device stops answering echo: the first time-out ends it.
    echo.SetScript(kDevice, Silent());
    EXPECT_EQ(rsh.Connect(kDevice), 0x2823u);
    rsh.Close();
    echo.SetScript(kDevice, {});
  }
  emunet::CommandScript silent;
  silent.silent = true;
  silent.unit_attention = false;
  peer.SetScript(kDevice, silent);
  ASSERT_EQ(Start(), 0);
  const BYTE tur[6] = {};
  ASSERT_EQ(rsh.SendBlock(6, tur, 1), 0u);
  EXPECT_EQ(rsh.WaitData(1, 1), 0x2810u);   // six tries, the device reachable
  EXPECT_EQ(rsh.WaitData(0, 0), 0x2810u);   // the short wait
  echo.SetScript(kDevice, Silent());
  EXPECT_EQ(rsh.WaitData(1, 1), 0x2823u);
}

}  // namespace

namespace {

TEST(RshCount, LeadingDigitsOfThePiece) {
  const struct {
    const char* piece;
    DWORD length;
    DWORD expected;
  } cases[] = {
      {"1", 1, 1},
      {"1001", 5, 1001},            // with its NUL
      {"37 bytes follow", 15, 37},  // other text ignored
      {"abc", 3, 0},                // no digits
      {"", 0, 0},
      {"12345", 3, 123},            // never past the piece
      {"99999999999999999999", 20, 0xFFFFFFFFu},  // saturated
      {"4294967295", 10, 0xFFFFFFFFu},
      {"4294967296", 10, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) EXPECT_EQ(RshCountOf(c.piece, c.length), c.expected) << c.piece;
}

}  // namespace
