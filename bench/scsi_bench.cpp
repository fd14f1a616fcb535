// An A4 page at 300 dpi (2480 x 3507, line art and grey) read through the
// SCSI module's exports from the emulated scanner, as the controller reads
// it: ifGetImage in blocks of whole lines of at most 32767 bytes. Beside it a
// plain memcpy of the same bytes in the same blocks. The emulator keeps the
// page it rendered, so after the first page the time is the transfer's.
#include <benchmark/benchmark.h>

#include <emuscsi/bus.h>
#include <scn_records.h>
#include <win32.h>
#include <win32/library.h>
#include <win32/paths.h>
#include <win32/testing.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 2480;
constexpr int kLines = 3507;
constexpr DWORD kBlock = 0x7FFF;

using GetImage = DWORD (*)(SCN_INFO*, DWORD, char*, DWORD*, DWORD);

struct Module {
  HMODULE module = nullptr;
  GetImage get_image = nullptr;
  DWORD (*set_param)(SCN_INFO*, SCN_MOTION*) = nullptr;
  DWORD (*set_window)(SCN_INFO*, int, SCN_WINDOW*) = nullptr;
  SCN_INFO info{};
  std::shared_ptr<emuscsi::Bus> bus;
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "scsi bench: %s\n", what);
  std::exit(1);
}

Module& module() {
  static Module m = [] {
    Module m;
    const std::string root = w32test::UseTemporaryRoot();
    w32test::SetSetting("language", "0x0409");
    w32test::SetSetting("aspi_backend", "emulated");
    const std::string conf = root + "/bus.conf";
    w32test::SetSetting("aspi_emulator_config", conf);
    // Every sheet of the feeder the same page, so the emulator renders it once.
    std::ofstream(conf) << "[device 0:1]\nproduct = KSD-3300\nfamily = 2\npower_on_reset = no\n"
                           "default_sheet = A4 number 1\n";
    m.bus = emuscsi::OpenBus(conf);
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    const std::filesystem::path profile = w32::HostPath(std::string(windows) + "\\twain_32\\kesto_v2\\Profile\\English");
    std::filesystem::create_directories(profile);
    std::ofstream(profile / "Vendor.ini", std::ios::binary)
        << "[KESTO___KSD-3300________]\r\nInsideID=KESTO___KSD-3300________\r\nVendorID=Kesto___Reader_3300_____\r\n";
    m.module = LoadLibraryA((std::string(windows) + "\\twain_32\\kesto_v2\\scanctrl\\Scsi.dll").c_str());
    if (!m.module) fail(w32::LastLoadError().c_str());
    auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(GetProcAddress(m.module, name));
      if (!fn) fail(name);
    };
    DWORD (*init)() = nullptr;
    DWORD (*browse)(SCN_INFO*, int, int*) = nullptr;
    DWORD (*open)(SCN_INFO*) = nullptr;
    bind(init, "ifInitControl");
    bind(browse, "ifBrowseScanner");
    bind(open, "ifOpenScanner");
    bind(m.get_image, "ifGetImage");
    bind(m.set_param, "ifSetParam");
    bind(m.set_window, "ifSetWindow");
    int found = 0;
    if ((init() & 0xFFFF) || (browse(&m.info, 1, &found) & 0xFFFF) || found != 1 || (open(&m.info) & 0xFFFF))
      fail("no scanner");
    SCN_MOTION motion{};
    if (m.set_param(&m.info, &motion) & 0xFFFF) fail("parameters");
    return m;
  }();
  return m;
}

DWORD BytesPerLine(int composition) { return composition == 0 ? (kWidth + 7) / 8 : kWidth; }

void SetWindow(Module& m, int composition) {
  SCN_WINDOW w{};
  w.Image.nXResolution = w.Image.nYResolution = 300;
  w.Image.lWidth = kWidth;
  w.Image.lLength = kLines;
  w.Image.nImageComposition = composition;
  w.Image.nThreshold = 128;
  if (m.set_window(&m.info, 1, &w) & 0xFFFF) fail("window");
}

// Reads one page; answers its bytes.
std::size_t ReadPage(Module& m, std::vector<char>& page, DWORD bytes_per_line) {
  std::size_t at = 0;
  for (;;) {
    DWORD got = 0;
    DWORD r = m.get_image(&m.info, kBlock, page.data() + at, &got, bytes_per_line) & 0xFFFF;
    at += got;
    if (r == 0x8005 || r == 0x8002) return at;
    if (r != 0) fail("image transfer");
  }
}

void BM_PageThroughExports(benchmark::State& state) {
  const int composition = static_cast<int>(state.range(0));
  Module& m = module();
  SetWindow(m, composition);
  const DWORD per_line = BytesPerLine(composition);
  std::vector<char> page(static_cast<std::size_t>(per_line) * kLines + kBlock);
  ReadPage(m, page, per_line);  // the emulator renders the page once
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes += ReadPage(m, page, per_line);
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_PageThroughExports)->Arg(0)->Arg(2)->ArgName("composition")->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PageByMemcpy(benchmark::State& state) {
  const int composition = static_cast<int>(state.range(0));
  const DWORD per_line = BytesPerLine(composition);
  const std::size_t size = static_cast<std::size_t>(per_line) * kLines;
  const std::size_t block = kBlock / per_line * per_line;
  std::vector<char> source(size, 0x5A), page(size);
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (std::size_t at = 0; at < size; at += block) std::memcpy(page.data() + at, source.data() + at, std::min(block, size - at));
    benchmark::DoNotOptimize(page.data());
    bytes += size;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_PageByMemcpy)->Arg(0)->Arg(2)->ArgName("composition")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
