// An A4 page at 300 dpi in grey (2480 x 3508 bytes) moved from the emulated
// network device through READ commands of the command session over loopback,
// in blocks of 65536 bytes; beside it a plain TCP copy of the same bytes over
// loopback in the same blocks.
//
// Network traffic: run it only inside a private network namespace, by hand:
//   tools/netns-exec build/release/bench/bench_network
// (it refuses to run elsewhere: the emulated devices start only in a
// namespace whose one interface is lo).
#include <benchmark/benchmark.h>

#include "net_session.h"

#include <emunet/command.h>
#include <emunet/echo.h>
#include <win32/testing.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <net/winsock.h>

namespace {

constexpr std::size_t kPage = 2480u * 3508u;
constexpr DWORD kBlock = 65536;
constexpr const char* kDevice = "127.0.0.2";

void SessionRead(benchmark::State& state) {
  ws::WSADATA wsa{};
  ws::WSAStartup(0x0101, &wsa);
  w32test::UseTemporaryRoot();
  emunet::EchoPeer echo;
  emunet::CommandPeer peer;
  std::string error;
  if (!echo.Start(&error) || !peer.Start({kDevice}, &error)) {
    state.SkipWithError(("emulated device: " + error).c_str());
    return;
  }
  echo.SetScript(kDevice, {});
  CNetSession session(kDevice, kNetSenseRowCount, kNetSenseRows);
  if (session.ReserveUnit() != 0) {
    state.SkipWithError("the session did not start");
    return;
  }
  // The window of an A4 page at 300 dpi in grey (pixels as the unit).
  std::vector<BYTE> window(328);
  window[6] = 1;
  window[7] = 64;
  BYTE* d = window.data() + 8;
  d[2] = 300 >> 8, d[3] = 300 & 0xFF, d[4] = 300 >> 8, d[5] = 300 & 0xFF;
  d[16] = 2480 >> 8, d[17] = 2480 & 0xFF, d[20] = 3508 >> 8, d[21] = 3508 & 0xFF;
  d[25] = 2;
  d[26] = 8;
  if (session.SetWindow(328, window.data()) != 0) {
    state.SkipWithError("SET WINDOW failed");
    return;
  }
  const BYTE ids[1] = {0};
  std::vector<BYTE> buffer(kBlock);
  for (auto _ : state) {
    state.PauseTiming();  // the device renders the page at SCAN
    if (session.Scan(1, ids) != 0) {
      state.SkipWithError("SCAN failed");
      return;
    }
    state.ResumeTiming();
    std::size_t moved = 0;
    while (moved < kPage) {
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(kBlock, kPage - moved));
      DWORD got = 0;
      if (session.Read(0, 0, want, buffer.data(), &got) != 0 || got != want) {
        state.SkipWithError("READ failed");
        return;
      }
      moved += got;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPage));
  session.ReleaseUnit();
  peer.Stop();
  ws::WSACleanup();
}
BENCHMARK(SessionRead)->Unit(benchmark::kMillisecond);

void PlainTcpCopy(benchmark::State& state) {
  const int listener = ::socket(PF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = PF_INET;
  inet_pton(PF_INET, "127.0.0.3", &a.sin_addr);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0) {
    state.SkipWithError("cannot listen on 127.0.0.3");
    ::close(listener);
    return;
  }
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  const std::int64_t rounds = 1 << 30;
  std::thread sender([&] {
    const int s = ::accept(listener, nullptr, nullptr);
    std::vector<char> page(kBlock, 0x5A);
    for (std::int64_t r = 0; r < rounds; ++r)
      for (std::size_t moved = 0; moved < kPage;) {
        const std::size_t n = std::min<std::size_t>(kBlock, kPage - moved);
        if (::send(s, page.data(), n, MSG_NOSIGNAL) <= 0) {
          ::close(s);
          return;
        }
        moved += n;
      }
    ::close(s);
  });
  const int c = ::socket(PF_INET, SOCK_STREAM, 0);
  ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
  std::vector<char> buffer(kBlock);
  for (auto _ : state) {
    std::size_t moved = 0;
    while (moved < kPage) {
      const ssize_t n = ::recv(c, buffer.data(), std::min<std::size_t>(kBlock, kPage - moved), 0);
      if (n <= 0) break;
      moved += static_cast<std::size_t>(n);
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPage));
  ::close(c);
  sender.join();
  ::close(listener);
}
BENCHMARK(PlainTcpCopy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
