// The WinSock stand-in over real sockets on loopback, in the case's own
// network namespace.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "net/testing.h"
#include "win32/system.h"
#include "win32/testing.h"
// Last: it replaces the C library's socket macros with WinSock's names.
#include "net/winsock.h"

namespace ws {
namespace {

// Drives the WinSock calls over real loopback sockets and checks results, error codes and fd_set
// contents. The fixture starts WinSock for each case and undoes that and the settings afterwards.
// Most cases bind sockets to port 0, read the port back with PortOf and send to it, so no fixed
// port has to be free. Datagram cases cover broadcast, truncation and timed waits; stream cases
// cover a refused connect and a reset peer.
sockaddr_in Address(const char* text, u_short port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = inet_addr(text);
  return a;
}

const sockaddr* As(const sockaddr_in& a) { return reinterpret_cast<const sockaddr*>(&a); }

// Gives the port the system chose for a socket bound to port 0, in host order; the result is 0 if
// the query fails.
u_short PortOf(SOCKET s) {
  sockaddr_in a{};
  int len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

class WinSockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTO_REQUIRE_NETNS();
    ASSERT_EQ(WSAStartup(0x0101, &data), 0);
    started = true;
  }
  void TearDown() override {
    // TearDown runs even when SetUp stops early, so the flag prevents a WSACleanup without its
    // WSAStartup.
    if (started) WSACleanup();
    w32test::ResetSettings();
  }
  SOCKET Udp(const char* address = "127.0.0.1", u_short port = 0) {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_NE(s, INVALID_SOCKET);
    sockaddr_in a = Address(address, port);
    EXPECT_EQ(bind(s, As(a), sizeof a), 0) << WSAGetLastError();
    return s;
  }
  WSADATA data{};
  bool started = false;
};

TEST_F(WinSockTest, StartUpDataAndSocketsBeforeStartUp) {
  EXPECT_EQ(data.wVersion, 0x0101);
  EXPECT_EQ(data.iMaxUdpDg, 0);
  EXPECT_GT(std::strlen(data.szDescription), 0u);
  // Takes the count back to 0, so the socket call below must fail. Clearing started keeps TearDown
  // from cleaning up a second time.
  WSACleanup();
  started = false;
  EXPECT_EQ(socket(AF_INET, SOCK_DGRAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  WSADATA old{};
  // 0x0001 is version 1.0. A refused start-up does not raise the count, so no cleanup follows.
  EXPECT_EQ(WSAStartup(0x0001, &old), WSAVERNOTSUPPORTED);
}

using WinSockDeathTest = WinSockTest;

TEST_F(WinSockDeathTest, LoopbackOnlyAbortsOnAnOutsideDestination) {
  // In this style each death check runs the test binary again for its child process, instead of
  // continuing in a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  w32test::SetSetting("net_loopback_only", "1");
  SOCKET s = Udp();
  sockaddr_in outside = Address("10.0.0.1", 161);
  // The pattern is matched against the child's stderr, where CheckDestination prints the address.
  // The abort happens in the child, so s stays usable here.
  EXPECT_DEATH(sendto(s, "x", 1, 0, As(outside), sizeof outside), "10\\.0\\.0\\.1");
  SOCKET t = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in web = Address("192.0.2.7", 80);
  EXPECT_DEATH(connect(t, As(web), sizeof web), "192\\.0\\.2\\.7");
  closesocket(t);
  // Loopback is fine, and so is the limited broadcast while lo is the only interface.
  sockaddr_in local = Address("127.0.0.2", 9);
  EXPECT_EQ(sendto(s, "x", 1, 0, As(local), sizeof local), 1);
  BOOL on = 1;
  // Linux refuses a broadcast send with EACCES unless this option is on, so without it the last
  // send would fail for another reason than the one tested.
  ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on), 0);
  sockaddr_in all = Address("255.255.255.255", 9);
  EXPECT_EQ(sendto(s, "x", 1, 0, As(all), sizeof all), 1) << WSAGetLastError();
  closesocket(s);
}

TEST_F(WinSockTest, BroadcastReachesLoopbackListeners) {
  SOCKET listener = Udp("0.0.0.0");
  SOCKET sender = Udp();
  BOOL on = 1;
  ASSERT_EQ(setsockopt(sender, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on), 0);
  sockaddr_in all = Address("255.255.255.255", PortOf(listener));
  ASSERT_EQ(sendto(sender, "hello", 5, 0, As(all), sizeof all), 5) << WSAGetLastError();
  // Zero-filled and longer than the message, so the 5 received bytes end in a NUL for the string
  // comparison.
  char buf[16] = {};
  sockaddr_in from{};
  int fromlen = sizeof from;
  EXPECT_EQ(recvfrom(listener, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromlen), 5);
  EXPECT_STREQ(buf, "hello");
  EXPECT_STREQ(inet_ntoa(from.sin_addr), "127.0.0.1");
  closesocket(listener);
  closesocket(sender);
}

TEST_F(WinSockTest, TruncatedDatagramIsAnError) {
  SOCKET a = Udp();
  SOCKET b = Udp();
  sockaddr_in to = Address("127.0.0.1", PortOf(b));
  char big[100];
  std::memset(big, 'q', sizeof big);
  ASSERT_EQ(sendto(a, big, sizeof big, 0, As(to), sizeof to), 100);
  char small[50];
  EXPECT_EQ(recvfrom(b, small, sizeof small, 0, nullptr, nullptr), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
  // A datagram of exactly 50 bytes must succeed. Reading it also shows that the rest of the first
  // one was dropped, not kept for this call.
  ASSERT_EQ(sendto(a, big, 50, 0, As(to), sizeof to), 50);
  EXPECT_EQ(recvfrom(b, small, sizeof small, 0, nullptr, nullptr), 50);
  closesocket(a);
  closesocket(b);
}

TEST_F(WinSockTest, SelectTakesBudgetsOfMoreThanASecondInMicroseconds) {
  SOCKET a = Udp();
  fd_set set;
  FD_ZERO(&set);
  FD_SET(a, &set);
  // 1,100,000 us is more than a second in the microsecond field alone; select must wait the full
  // 1100 ms.
  timeval budget{0, 1'100'000};
  w32test::UseManualClock(0, false);  // a frozen platform clock holds no socket wait
  const auto start = MonotonicMs();
  EXPECT_EQ(select(0, &set, nullptr, nullptr, &budget), 0);
  EXPECT_GE(MonotonicMs() - start, 1100u);
  EXPECT_EQ(set.fd_count, 0u);
  EXPECT_EQ(GetTickCount(), 0u);
  w32test::UseRealClock();
  // Data ready: at once.
  SOCKET b = Udp();
  sockaddr_in to = Address("127.0.0.1", PortOf(a));
  sendto(b, "x", 1, 0, As(to), sizeof to);
  // The timeout emptied the set, so the socket has to be added again. The budget is unchanged and
  // can be reused.
  FD_SET(a, &set);
  EXPECT_EQ(select(0, &set, nullptr, nullptr, &budget), 1);
  EXPECT_TRUE(FD_ISSET(a, &set));
  closesocket(a);
  closesocket(b);
}

TEST_F(WinSockTest, SelectTakesSocketsOfAnyValue) {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  // The soft limit can be raised only up to the hard one, and descriptor 2000 needs a limit above
  // it.
  if (lim.rlim_max < 2100) GTEST_SKIP() << "skipped: the descriptor limit is below 2100";
  rlimit want = lim;
  want.rlim_cur = 2100;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &want), 0);
  SOCKET a = Udp();
  // 2000 is beyond the 1024 descriptors of the C library's own fd_set. The copy refers to the same
  // socket as a but was not made by socket, so select finds no table entry for it.
  ASSERT_EQ(dup2(static_cast<int>(a), 2000), 2000);
  SOCKET high = 2000;
  SOCKET b = Udp();
  sockaddr_in to = Address("127.0.0.1", PortOf(a));
  sendto(b, "x", 1, 0, As(to), sizeof to);
  fd_set set;
  FD_ZERO(&set);
  FD_SET(high, &set);
  timeval budget{2, 0};
  EXPECT_EQ(select(0, &set, nullptr, nullptr, &budget), 1);
  EXPECT_TRUE(FD_ISSET(high, &set));
  ::close(2000);
  closesocket(a);
  closesocket(b);
  // The limit belongs to the whole process, so it is put back for the cases that follow.
  setrlimit(RLIMIT_NOFILE, &lim);
}

TEST_F(WinSockTest, RefusedNonBlockingConnectShowsInTheExceptSet) {
  // A port nobody listens on: bind one and close it.
  SOCKET probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in any = Address("127.0.0.1", 0);
  bind(probe, As(any), sizeof any);
  // Read before the close, because the port cannot be asked for afterwards.
  const u_short port = PortOf(probe);
  closesocket(probe);

  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  u_long on = 1;
  ASSERT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
  sockaddr_in to = Address("127.0.0.1", port);
  const int rc = connect(s, As(to), sizeof to);
  // The refusal arrives later through select; connect itself reports only that it has begun.
  if (rc == SOCKET_ERROR) {
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  }
  fd_set w, e;
  FD_ZERO(&w);
  FD_ZERO(&e);
  FD_SET(s, &w);
  FD_SET(s, &e);
  timeval budget{5, 0};
  // The socket is in both sets but must count once, in the except set alone.
  EXPECT_EQ(select(0, nullptr, &w, &e, &budget), 1);
  EXPECT_FALSE(FD_ISSET(s, &w));
  EXPECT_TRUE(FD_ISSET(s, &e));
  int error = 0, len = sizeof error;
  ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len), 0);
  // select has already taken the error from the kernel, so this value comes from the saved one,
  // translated to a WinSock code.
  EXPECT_EQ(error, WSAECONNREFUSED);
  closesocket(s);
}

TEST_F(WinSockTest, ConnectedStreamSurvivesAPeerReset) {
  SOCKET server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in any = Address("127.0.0.1", 0);
  ASSERT_EQ(bind(server, As(any), sizeof any), 0);
  ASSERT_EQ(listen(server, 1), 0);
  SOCKET client = socket(AF_INET, SOCK_STREAM, 0);
  u_long on = 1;
  ioctlsocket(client, FIONBIO, &on);
  sockaddr_in to = Address("127.0.0.1", PortOf(server));
  connect(client, As(to), sizeof to);
  fd_set w;
  FD_ZERO(&w);
  FD_SET(client, &w);
  timeval budget{5, 0};
  // The kernel completes the handshake from the listen queue, so the client becomes writable
  // before accept is called.
  ASSERT_EQ(select(0, nullptr, &w, nullptr, &budget), 1);
  ASSERT_TRUE(FD_ISSET(client, &w));
  SOCKET peer = accept(server, nullptr, nullptr);
  ASSERT_NE(peer, INVALID_SOCKET);
  // Nothing to read yet on a non-blocking socket.
  char c;
  EXPECT_EQ(recv(client, &c, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  // The peer resets the connection (linger on, 0 s).
  linger hard{1, 0};
  // With linger on and 0 seconds, closing sends a reset instead of an orderly end.
  ASSERT_EQ(setsockopt(peer, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard), 0);
  linger back{};
  int len = sizeof back;
  ASSERT_EQ(getsockopt(peer, SOL_SOCKET, SO_LINGER, reinterpret_cast<char*>(&back), &len), 0);
  EXPECT_EQ(back.l_onoff, 1);
  EXPECT_EQ(back.l_linger, 0);
  closesocket(peer);
  fd_set r;
  FD_ZERO(&r);
  FD_SET(client, &r);
  // The reset makes the client readable. Waiting for it ensures that the sends below meet a
  // connection already broken.
  ASSERT_EQ(select(0, &r, nullptr, nullptr, &budget), 1);
  // No SIGPIPE: the sends fail with an error code.
  int failures = 0;
  // The first send can report the reset itself and later ones a broken pipe; both must come out as
  // WSAECONNRESET.
  for (int i = 0; i < 3; ++i)
    if (send(client, "data", 4, 0) == SOCKET_ERROR) {
      ++failures;
      EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    }
  EXPECT_GT(failures, 0);
  closesocket(client);
  closesocket(server);
}

TEST_F(WinSockTest, AddressTexts) {
  struct Case {
    const char* text;
    u_long expect;
  } cases[] = {
      {"127.0.0.2", htonl(0x7f000002)},
      {"255.255.255.255", INADDR_NONE},
      {"not an address", INADDR_NONE},
      {"", INADDR_NONE},
  };
  // The broadcast address and the bad texts share one expected value, since inet_addr has no other
  // way to report failure.
  for (const Case& c : cases) EXPECT_EQ(inet_addr(c.text), c.expect) << c.text;
  in_addr a{htonl(0x0a000001)};
  EXPECT_STREQ(inet_ntoa(a), "10.0.0.1");
}

}  // namespace
}  // namespace ws
