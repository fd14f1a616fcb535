// An A4 page at 300 dpi in grey (2480 x 3508 bytes) moved from the emulated
// network device through READ commands of the command session over loopback,
// in blocks of 65536 bytes; beside it a plain TCP copy of the same bytes over
// loopback in the same blocks. Through the exports of the built
// "Network.so" (loaded by path): the same grey page uncompressed, and an A4
// 300 dpi line-art page coded with Group 4 and decoded by "pixunpack.so",
// each a whole page per iteration (SCAN, buffer status, READs, hand-out).
//
// Network traffic: run it only inside a private network namespace, by hand:
//   tools/netns-exec build/release/bench/bench_network
// (it refuses to run elsewhere: the emulated devices start only in a
// namespace whose one interface is lo).
#include <benchmark/benchmark.h>

#include "net_session.h"

#include <emunet/agent.h>
#include <emunet/command.h>
#include <emunet/echo.h>
#include <scn_records.h>
#include <win32/files.h>
#include <win32/library.h>
#include <win32/memory.h>
#include <win32/paths.h>
#include <win32/system.h>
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

// Compares ways of moving one page over loopback: a command session read block by block, a bare
// socket pair, and the network module's exports. The first and last start emulated peers inside
// the process before they connect, and reserve the device before setting the window and reading.
// The socket pair needs no device, only a sender thread that streams until the reader hangs up.
// Both block loops count a page as kPage bytes, whereas the export loop goes on until the module
// reports the end.
constexpr std::size_t kPage = 2480u * 3508u;
constexpr DWORD kBlock = 65536;
constexpr const char* kDevice = "127.0.0.2";

// The calls build on one another: sockets and peers first, then reserve, window, scan and reads,
// with the release before the peer stops. A step that fails marks the run as skipped and leaves at
// once.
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
  // The header's last two bytes give the descriptor length, high byte first: 1 * 256 + 64 = 320,
  // which is the 328 bytes less the 8 of the header.
  window[6] = 1;
  window[7] = 64;
  BYTE* d = window.data() + 8;
  // Multi-byte fields are big-endian: 300 is stored as 1 and 44, for x and then for y.
  d[2] = 300 >> 8, d[3] = 300 & 0xFF, d[4] = 300 >> 8, d[5] = 300 & 0xFF;
  // Width and length are four-byte fields at 14 and 18, and only their low halves are set. 2480
  // becomes 9 and 176, 3508 becomes 13 and 180; the upper halves stay zero from the vector.
  d[16] = 2480 >> 8, d[17] = 2480 & 0xFF, d[20] = 3508 >> 8, d[21] = 3508 & 0xFF;
  d[25] = 2;
  d[26] = 8;
  if (session.SetWindow(328, window.data()) != 0) {
    state.SkipWithError("SET WINDOW failed");
    return;
  }
  // Names window 0, the identifier that the zeroed first byte of the descriptor carries.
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
      // The last block is cut to what is left: 132 full blocks move 8650752 bytes, and the 133rd
      // asks for 49088.
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(kBlock, kPage - moved));
      DWORD got = 0;
      // A short read counts as a failure, since each request stays within the page.
      if (session.Read(0, 0, want, buffer.data(), &got) != 0 || got != want) {
        state.SkipWithError("READ failed");
        return;
      }
      moved += got;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPage));
  // Hands the unit back while the peer is still running to answer.
  session.ReleaseUnit();
  peer.Stop();
  ws::WSACleanup();
}
BENCHMARK(SessionRead)->Unit(benchmark::kMillisecond);

// The sender does not wait for iterations: it keeps the connection full, and the reader counts off
// one page's worth of bytes at a time.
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
  // The address was bound with port 0, so the system picked a port. It is read back into the same
  // structure, which the connect below uses.
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  // Far more pages than any run reads, so it is the closed connection that ends the sender.
  const std::int64_t rounds = 1 << 30;
  std::thread sender([&] {
    const int s = ::accept(listener, nullptr, nullptr);
    std::vector<char> page(kBlock, 0x5A);
    for (std::int64_t r = 0; r < rounds; ++r)
      for (std::size_t moved = 0; moved < kPage;) {
        const std::size_t n = std::min<std::size_t>(kBlock, kPage - moved);
        // MSG_NOSIGNAL turns a send to a closed peer into an error return; without it SIGPIPE
        // would end the whole process.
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
      // recv may return less than it was asked for, and the limit keeps it from taking bytes of
      // the next page.
      const ssize_t n = ::recv(c, buffer.data(), std::min<std::size_t>(kBlock, kPage - moved), 0);
      if (n <= 0) break;
      moved += static_cast<std::size_t>(n);
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPage));
  ::close(c);
  // Comes after the reading socket is closed: a sender blocked on a full buffer wakes only then,
  // and joining earlier would hang.
  sender.join();
  ::close(listener);
}
BENCHMARK(PlainTcpCopy)->Unit(benchmark::kMillisecond);

// The module's exports against one emulated KSN-6600 at 127.0.0.2, listed in
// "scnhosts" (broadcast off); composition 0 with compression type 5 (MMR) or
// composition 2 with type 1 (none).
void ExportsPage(benchmark::State& state, int composition, int type) {
  // The root and the setting come first, and both files are written before the module is loaded,
  // so it finds them in place when it starts.
  w32test::UseTemporaryRoot();
  w32test::SetSetting("net_close_wait_ms", "100");
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, sizeof windows);
  const std::string scanctrl = std::string(windows) + "\\twain_32\\kesto_v2\\scanctrl\\";
  {
    std::FILE* f = w32::HostFopen(scanctrl + "netset.ini", "w");
    if (f) std::fputs("[Broadcast]\nEnable=0\n", f), std::fclose(f);
    f = w32::HostFopen(scanctrl + "scnhosts", "w");
    if (f) std::fputs("127.0.0.2\n", f), std::fclose(f);
  }
  emunet::EchoPeer echo;
  emunet::CommandPeer peer;
  emunet::Agent agent;
  std::string error;
  emunet::DeviceConfig d;
  d.address = kDevice;
  d.objects_file = std::string(KESTO_PROFILE_DEVICES) + "/KSN-6600.snmp";
  // The chain stops at the first peer that fails, which leaves error holding that peer's message.
  // The device is added to the agent before the agent starts.
  if (!echo.Start(&error) || !agent.AddDevice(d, &error) || !agent.Start(&error) || !peer.Start({kDevice}, &error)) {
    state.SkipWithError(("emulated device: " + error).c_str());
    return;
  }
  echo.SetScript(kDevice, {});
  // Turns an object's name into dotted text, so that an instance such as ".1" can be appended.
  auto oid = [](const char* name) {
    emunet::Oid o;
    emunet::ObjectId(name, &o);
    return emunet::OidText(o);
  };
  // Set before the module is loaded, so that whatever it asks of the device is answered with these
  // values.
  agent.SetObject(kDevice, oid("kestoEngScanCompressionType") + ".1", emunet::Value::Integer(type));
  agent.SetObject(kDevice, oid("kestoEngScanCompressionQuality") + ".1", emunet::Value::Integer(3));
  agent.SetObject(kDevice, oid("kestoEngScanStatCompressBiLevel"), emunet::Value::Integer(1));
  agent.SetObject(kDevice, oid("kestoEngScanStatCompressMultiLevel"), emunet::Value::Integer(1));
  HMODULE module = LoadLibraryA((scanctrl + "Network.dll").c_str());
  if (!module) {
    state.SkipWithError("Network.dll does not load");
    return;
  }
  // Takes the target by reference and casts to its own type, so each pointer's declaration fixes
  // the signature. decay strips the reference from decltype. The compiler cannot check these
  // signatures against the exports.
  auto bind = [&](const char* name, auto& f) { f = reinterpret_cast<std::decay_t<decltype(f)>>(GetProcAddress(module, name)); };
  DWORD (*init)() = nullptr, (*discard)() = nullptr;
  DWORD (*browse)(SCN_INFO*, int, int*) = nullptr;
  DWORD (*open)(SCN_INFO*) = nullptr, (*reserve)(SCN_INFO*) = nullptr, (*release)(SCN_INFO*) = nullptr;
  DWORD (*information)(SCN_INFO*, SCN_SPEC*, SCN_GAMMA*, SCN_DITHER*) = nullptr;
  DWORD (*set_window)(SCN_INFO*, int, SCN_WINDOW*) = nullptr;
  DWORD (*get_image)(SCN_INFO*, DWORD, char*, DWORD*, DWORD) = nullptr;
  bind("ifInitControl", init);
  bind("ifDiscardControl", discard);
  bind("ifBrowseScanner", browse);
  bind("ifOpenScanner", open);
  bind("ifReserveUnit", reserve);
  bind("ifReleaseUnit", release);
  // The string has to match the exported name letter for letter, so its spelling must stay.
  bind("ifGetInfomation", information);
  bind("ifSetWindow", set_window);
  bind("ifGetImage", get_image);
  SCN_INFO list[32]{};
  int found = 0;
  SCN_SPEC spec{};
  SCN_GAMMA gamma{};
  SCN_DITHER dither{};
  // Evaluated left to right and stopped at the first failure, so a scanner is opened only after
  // browsing has found exactly one.
  if (init() != 0x60000 || browse(list, 32, &found) != 0x60000 || found != 1 || open(&list[0]) != 0x60000 ||
      information(&list[0], &spec, &gamma, &dither) != 0x60000) {
    state.SkipWithError("the device was not found");
    return;
  }
  // The module returns the gamma and dither tables as global blocks that the caller has to free;
  // the page needs neither.
  for (const auto& g : gamma.GammaData)
    if (g.GammaData) GlobalFree(g.GammaData);
  for (const auto& t : dither.DitherData)
    if (t.DitherData) GlobalFree(t.DitherData);
  // Asked again for as long as the answer is 0x68029; any other code ends the wait and is checked
  // together with the window.
  DWORD rc = reserve(&list[0]);
  while (rc == 0x68029) rc = reserve(&list[0]);
  SCN_WINDOW w{};
  w.Image.nXResolution = w.Image.nYResolution = 300;
  w.Image.lWidth = 2480;
  w.Image.lLength = 3508;
  w.Image.nImageComposition = composition;
  w.Image.nThreshold = w.Image.nBrightness = w.Image.nContrast = 128;
  if (rc != 0x60000 || set_window(&list[0], 1, &w) != 0x60000) {
    state.SkipWithError("the window was refused");
    return;
  }
  // One line in bytes: 2480 / 8 = 310 for line art, 2480 for grey.
  const DWORD line = composition == 0 ? 310 : 2480;
  // Cut down to whole lines: 211 lines or 65410 bytes for line art, 26 lines or 64480 bytes for
  // grey.
  const DWORD block = kBlock / line * line;
  std::vector<char> buffer(block);
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (;;) {
      // Cleared before each call, so a call that delivers nothing adds nothing to the total.
      DWORD got = 0;
      rc = get_image(&list[0], block, buffer.data(), &got, line);
      bytes += got;
      // Two codes keep the loop going, judged by their low 16 bits: 0 and 0x8FF2. Anything else
      // leaves it, and only 0x68005 passes as the end of the page.
      if ((rc & 0xFFFF) == 0 || (rc & 0xFFFF) == 0x8FF2) continue;
      break;
    }
    if (rc != 0x68005) {
      state.SkipWithError("the page did not end");
      break;
    }
  }
  // Counts the bytes handed out to the caller, so for the coded page it is the decoded size that
  // sets the rate.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  // The device is released before the module is discarded, and the library is freed only after
  // both calls, because the pointers lead into it. The peers stop last, so they can still answer
  // the release.
  release(&list[0]);
  discard();
  FreeLibrary(module);
  peer.Stop();
  agent.Stop();
}
void ExportsG4LineArt(benchmark::State& state) { ExportsPage(state, 0, 5); }
void ExportsGreyUncompressed(benchmark::State& state) { ExportsPage(state, 2, 1); }
BENCHMARK(ExportsG4LineArt)->Unit(benchmark::kMillisecond);
BENCHMARK(ExportsGreyUncompressed)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
