// The command session against the emulated device (command peer, SNMP agent
// and echo peer) in the case's own namespace: the start block's reply bytes,
// the power-on and energy paths of the start, sense mapping, status bytes,
// wait mode and the closed session.

#include "net_fixture.h"
#include "net_session.h"

#include "emunet/agent.h"
#include "emunet/command.h"
#include "emunet/echo.h"
#include "net/testing.h"

#include <status_words.h>
#include <win32/testing.h>

#include <cstring>
#include <string>
#include <vector>

#include <net/winsock.h>

namespace {

const std::string kDevices = KESTO_PROFILE_DEVICES;
constexpr const char* kDevice = "127.0.0.2";

emunet::EchoScript Silent() {
  emunet::EchoScript s;
  s.mode = emunet::EchoScript::kSilent;
  return s;
}

class SessionTest : public nettest::SocketTest {
 protected:
  void SetUp() override {
    KESTO_REQUIRE_NETNS();
    SocketTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string error;
    echo.SetScript(kDevice, {});
    ASSERT_TRUE(peer.Start({kDevice}, &error)) << error;
    emunet::DeviceConfig d;
    d.address = kDevice;
    d.objects_file = kDevices + "/KSN-6600.snmp";
    ASSERT_TRUE(agent.AddDevice(d, &error)) << error;
    ASSERT_TRUE(agent.Start(&error)) << error;
    w32test::SetSetting("net_snmp_wait_ms", "2000");
    w32test::SetSetting("net_connect_wait_ms", "2000");
    w32test::SetSetting("net_command_wait_ms", "3000");
    w32test::SetSetting("net_poll_wait_ms", "50");
    session = std::make_unique<CNetSession>(kDevice, kNetSenseRowCount, kNetSenseRows);
  }
  void TearDown() override {
    session.reset();
    peer.Stop();
    SocketTest::TearDown();
  }
  emunet::CommandPeer peer;
  emunet::Agent agent;
  std::unique_ptr<CNetSession> session;
};

TEST_F(SessionTest, StartBlockReplyBytes) {
  const struct {
    int reply;
    DWORD expected;
  } cases[] = {{1, 0x280D}, {2, 0x2821}, {3, 0x2822}, {0xFF, 0x2820}, {0x7F, 0x2820}};
  for (const auto& c : cases) {
    emunet::CommandScript s;
    s.reply_byte = c.reply;
    peer.SetScript(kDevice, s);
    EXPECT_EQ(session->ReserveUnit(), c.expected) << c.reply;
    EXPECT_FALSE(session->IsOpen());
    EXPECT_FALSE(session->Connection()->IsOpen());
  }
  peer.SetScript(kDevice, {});
  EXPECT_EQ(session->ReserveUnit(), 0u);  // unit attention 29/00: the power-on path
  EXPECT_TRUE(session->IsOpen());
  EXPECT_EQ(peer.LastUser(kDevice), "Network");
  // The start block, then RESERVE UNIT's CDB.
  const auto seen = peer.Commands(kDevice);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.back().cdb, (std::vector<std::uint8_t>{0x16, 0, 0, 0, 0, 0}));
  SCN_IFC_LASTSENSE sense{};
  session->GetSenseData(&sense);
  EXPECT_EQ(sense.SenseCode, 0);  // cleared after the start
  EXPECT_EQ(session->ReleaseUnit(), 0u);
  EXPECT_FALSE(session->IsOpen());
}

TEST_F(SessionTest, StartWithoutPowerOnAsksReachabilityAndEnergy) {
  emunet::CommandScript quiet;
  quiet.unit_attention = false;
  peer.SetScript(kDevice, quiet);
  EXPECT_EQ(session->StartRsh(), 0x2827u);  // awake and reachable: unexpected
  agent.SetObject(kDevice, emunet::OidText([] {
                    emunet::Oid o;
                    emunet::ObjectId("kestoEngEnergyStatCurrent", &o);
                    return o;
                  }()),
                  emunet::Value::Integer(2));
  EXPECT_EQ(session->StartRsh(), 0x282Bu);  // energy saving
  echo.SetScript(kDevice, Silent());
  EXPECT_EQ(session->StartRsh(), 0x2823u);  // unreachable
  EXPECT_FALSE(session->IsOpen());
}

TEST_F(SessionTest, SenseMappingAndLastSense) {
  ASSERT_EQ(session->ReserveUnit(), 0u);
  const struct {
    std::uint8_t key, code, qualifier;
    DWORD expected;
  } cases[] = {{0x02, 0x3A, 0x00, 0x83A0}, {0x06, 0x29, 0x00, 0x8029}, {0x05, 0x24, 0x00, 0x8224},
               {0x03, 0x12, 0x34, 0x2808}, {0x0B, 0x89, 0x04, 0x8894}};
  for (const auto& c : cases) {
    peer.SetNextCheck(kDevice, c.key, c.code, c.qualifier);
    EXPECT_EQ(session->TestUnitReady(), c.expected) << std::hex << int(c.code);
    SCN_IFC_LASTSENSE sense{};
    EXPECT_EQ(session->GetSenseData(&sense), 0u);
    EXPECT_EQ(sense.ErrorCode, 0x70u);  // the response code, not the status
    EXPECT_EQ(sense.SenseKey, c.key);
    EXPECT_EQ(sense.SenseCode, c.code);
    EXPECT_EQ(sense.SenseQualifier, c.qualifier);
    EXPECT_EQ(session->GetSenseData(&sense), 0u);
    EXPECT_EQ(sense.SenseKey | sense.SenseCode | sense.ErrorCode, 0u);  // the second call: zeros
  }
  EXPECT_TRUE(session->IsOpen());
}

TEST_F(SessionTest, StatusBytes) {
  const struct {
    int status;
    DWORD expected;
    bool stays_open;
  } cases[] = {{0x18, 0x2821, false}, {0x08, 0x2827, false}, {0x40, 0x2827, false}};
  for (const auto& c : cases) {
    peer.SetScript(kDevice, {});
    ASSERT_EQ(session->ReserveUnit(), 0u);
    emunet::CommandScript s;
    s.status = c.status;
    peer.SetScript(kDevice, s);
    EXPECT_EQ(session->TestUnitReady(), c.expected) << c.status;
    EXPECT_EQ(session->IsOpen() != 0, c.stays_open);
    // Closed: every command answers 0x2823 without sending, 0 bytes.
    BYTE buffer[64];
    DWORD received = 99;
    const auto before = peer.Commands(kDevice).size();
    EXPECT_EQ(session->Read(0, 0, sizeof buffer, buffer, &received), 0x2823u);
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(session->TestUnitReady(), 0x2823u);
    EXPECT_EQ(session->Scan(0, nullptr), 0x2823u);
    EXPECT_EQ(peer.Commands(kDevice).size(), before);
    EXPECT_EQ(session->ReleaseUnit(), 0u);
  }
}

// A grey window of 100 x 100 pixels at 100 dpi on a blank sheet: a page of
// 10,000 white bytes once SCAN has started it.
void StartBlankPage(CNetSession* session, emunet::CommandPeer* peer) {
  emunet::ScannerConfig scanner;
  scanner.glass.content = emuscsi::Sheet::Content::blank;
  peer->SetScanner(kDevice, scanner);
  std::vector<BYTE> window(328);
  window[7] = 64;
  window[6] = 1;  // 320
  BYTE* d = window.data() + 8;
  d[3] = 100;   // x resolution
  d[5] = 100;   // y resolution
  d[17] = 100;  // width
  d[21] = 100;  // length
  d[25] = 2;    // grey
  d[26] = 8;
  ASSERT_EQ(session->SetWindow(328, window.data()), 0u);
  const BYTE ids[1] = {0};
  ASSERT_EQ(session->Scan(1, ids), 0u);
}

TEST_F(SessionTest, ReadsDataAndWaitsInWaitMode) {
  ASSERT_EQ(session->ReserveUnit(), 0u);
  StartBlankPage(session.get(), &peer);
  std::vector<BYTE> page(3000);
  DWORD received = 0;
  EXPECT_EQ(session->Read(0, 0, static_cast<DWORD>(page.size()), page.data(), &received), 0u);
  EXPECT_EQ(received, 3000u);
  EXPECT_GT(page[10], 200);  // paper white
  const auto seen = peer.Commands(kDevice);
  EXPECT_EQ(seen.back().cdb, (std::vector<std::uint8_t>{0x28, 0, 0, 0, 0, 0, 0x00, 0x0B, 0xB8, 0}));

  emunet::CommandScript slow;
  slow.unit_attention = false;
  slow.delay_ms = 400;
  peer.SetScript(kDevice, slow);
  session->SetWaitMode(1);
  std::fill(page.begin(), page.end(), 0);
  DWORD rc = session->Read(0, 0, 1000, page.data(), &received);
  EXPECT_EQ(rc, 0x8FF2u);  // sent, no wait
  EXPECT_EQ(session->WaitState(), 1);
  int polls = 0;
  while (rc == 0x8FF2 && polls < 1000) {
    rc = session->Read(0, 0, 1000, page.data(), &received);
    ++polls;
  }
  EXPECT_EQ(rc, 0u);
  EXPECT_GT(polls, 1);
  EXPECT_EQ(received, 1000u);
  EXPECT_EQ(page[999], page[10]);
  EXPECT_EQ(session->WaitState(), 0);
  // The flag is cleared: the next READ runs at once.
  EXPECT_EQ(session->Read(0, 0, 10, page.data(), &received), 0u);
}

// Polls 1 to 9 of a waited command only wait; the tenth also checks
// reachability, and a device gone silent on echo ends the shell there.
TEST_F(SessionTest, TenthPollChecksReachability) {
  ASSERT_EQ(session->ReserveUnit(), 0u);
  emunet::CommandScript slow;
  slow.unit_attention = false;
  slow.delay_ms = 5000;
  peer.SetScript(kDevice, slow);
  echo.SetScript(kDevice, Silent());
  session->SetWaitMode(1);
  EXPECT_EQ(session->Scan(0, nullptr), 0x8FF2u);  // sent
  for (int poll = 1; poll <= 9; ++poll) EXPECT_EQ(session->Scan(0, nullptr), 0x8FF2u) << poll;
  EXPECT_EQ(session->Scan(0, nullptr), 0x2823u);
  EXPECT_FALSE(session->IsOpen());
}

TEST_F(SessionTest, SilentDeviceEndsTheShell) {
  w32test::SetSetting("net_command_wait_ms", "100");
  ASSERT_EQ(session->ReserveUnit(), 0u);
  emunet::CommandScript silent;
  silent.silent = true;
  peer.SetScript(kDevice, silent);
  EXPECT_EQ(session->TestUnitReady(), 0x2810u);  // six tries, reachable
  EXPECT_FALSE(session->IsOpen());
  BYTE buffer[16];
  DWORD received = 7;
  EXPECT_EQ(session->Read(0, 0, sizeof buffer, buffer, &received), 0x2823u);
  EXPECT_EQ(received, 0u);
  // A device that stops answering echo during a waited command: 0x2823.
  peer.SetScript(kDevice, {});
  ASSERT_EQ(session->ReserveUnit(), 0u);
  peer.SetScript(kDevice, silent);
  echo.SetScript(kDevice, Silent());
  EXPECT_EQ(session->TestUnitReady(), 0x2823u);
}

}  // namespace
