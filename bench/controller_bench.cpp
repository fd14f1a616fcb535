// Whole scan jobs through the controller's sc* exports ("scanner.dll" loaded
// by path) over the real SCSI module, image library and endorser, from the
// emulated scanner: A4 at 300 dpi (2480 x 3508), line art and grey, from the
// glass (feed code 0) and from the feeder (feed code 1), each page scanned
// with scGetImageSize and delivered as a DIB; and ten sheets, both sides,
// through the feeder that reads one side per pass (feed code 2), whose first
// image size scans the stack ahead into temporary page files. Beside them a
// plain copy of the same page bytes in the same blocks into a new buffer.
//
// Counters: pages per second, and the peak of the process's heap above its
// level at the start of a page (sampled after every sc* call, so it is the
// most held between two calls: the page memory, the DIB conversion, the
// delivered DIB), in MiB per page; for feed code 2 the bytes its page files
// held in the temporary folder, in MiB per job. The emulator renders its
// page once (each side once), so after the first page the time is the
// controller's and the transfer's.
//
// The controller loads every device module, the network module too: run it
// inside a private network namespace, by hand:
//   tools/netns-exec build/release/bench/bench_controller
// Its root holds a "netset.ini" with broadcast off, so that module sends nothing.
#include <benchmark/benchmark.h>

#include "netset_off.h"

#include <emuscsi/bus.h>
#include <sc_records.h>
#include <win32.h>
#include <win32/library.h>
#include <win32/memory.h>
#include <win32/paths.h>
#include <win32/testing.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 2480;
constexpr int kLines = 3508;
constexpr int kPagesPerJob = 4;
constexpr std::uint32_t kBlock = 0x7FFF;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "controller bench: %s\n", what.c_str());
  std::exit(1);
}

std::size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

struct Controller {
  HMODULE module = nullptr;
  std::string temp;  // the temporary folder
  int target = 1;
  std::shared_ptr<emuscsi::Bus> bus;
  SC_SCANNER_RECORD records[32]{};
  std::string mode;
  int (*startJob)(SC_SCANNER_RECORD*) = nullptr;
  int (*endJob)(SC_SCANNER_RECORD*) = nullptr;
  int (*imageSize)(SC_SCANNER_RECORD*, ScanFrame*, int*) = nullptr;
  int (*imageDIB)(SC_SCANNER_RECORD*, std::uint32_t, HGLOBAL*, int*) = nullptr;

  void Set(const char* section, const char* key, const std::string& value) const {
    if (!WritePrivateProfileStringA(section, key, value.c_str(), mode.c_str())) fail(section);
  }
  // The current mode: A4 in pixels at 300 dpi, the composition and the source.
  void Use(bool feeder, int composition) const {
    Set("Adf", "Current", feeder ? "1" : "0");
    Set("DoubleSide", "Current", "0");
    Set("ImageCompositionIMG", "Current", std::to_string(composition));
    Set("XresolutionIMG", "Current", "300");
    Set("YresolutionIMG", "Current", "300");
    for (const char* s : {"XoffsetIMG", "YoffsetIMG", "WidthIMG", "LengthIMG"}) Set(s, "CurrentUnits", "2");
    Set("XoffsetIMG", "Current", "0");
    Set("YoffsetIMG", "Current", "0");
    Set("WidthIMG", "Current", std::to_string(kWidth));
    Set("LengthIMG", "Current", std::to_string(kLines));
  }
};

Controller& controller() {
  static Controller c = [] {
    Controller c;
    const std::string root = w32test::UseTemporaryRoot();
    testini::SwitchNetworkDiscoveryOff();
    w32test::SetSetting("language", "0x0409");
    w32test::SetSetting("aspi_backend", "emulated");
    const std::string conf = root + "/bus.conf";
    w32test::SetSetting("aspi_emulator_config", conf);
    c.temp = root + "/tmp";
    std::filesystem::create_directories(c.temp);
    w32test::SetSetting("temp_dir", c.temp);
    // The family whose feeder reads both sides in two passes.
    std::ifstream device(std::filesystem::path(KESTO_PROFILE_DEVICES) / "KSD-1100.conf");
    if (!device) fail("no emulated device configuration");
    std::stringstream text;
    text << device.rdbuf();
    const std::size_t at = text.str().find("[device 0:");
    if (at == std::string::npos) fail("no device in the configuration");
    c.target = std::stoi(text.str().substr(at + 10));
    // Every sheet the same page, on the glass and in the feeder, so the
    // emulator renders each composition once.
    std::ofstream(conf) << "[adapter 0]\nmax_transfer = 65536\n"
                        << text.str() << "power_on_reset = no\npaper = yes\ndefault_sheet = A4 number 1\n"
                        << "glass = A4 number 1\nturn_over = yes\n";
    std::string error;
    c.bus = emuscsi::OpenBus(conf, &error);
    if (!c.bus) fail(error);
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    c.module = LoadLibraryA((std::string(windows) + "\\twain_32\\kesto_v2\\scanctrl\\scanner.dll").c_str());
    if (!c.module) fail(w32::LastLoadError());
    auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(GetProcAddress(c.module, name));
      if (!fn) fail(name);
    };
    int (*init)() = nullptr;
    int (*browse)(SC_SCANNER_RECORD*) = nullptr;
    int (*open)(SC_SCANNER_RECORD*, char*) = nullptr;
    bind(init, "scInitScannerController");
    bind(browse, "scBrowseScanner");
    bind(open, "scOpen");
    bind(c.startJob, "scStartJob");
    bind(c.endJob, "scEndJob");
    bind(c.imageSize, "scGetImageSize");
    bind(c.imageDIB, "scGetImageDIB");
    if (init() != 0 || browse(c.records) != 1) fail("no scanner");
    char path[260] = {};
    int rc = open(&c.records[0], path);
    while (rc == 0x8029) rc = open(&c.records[0], path);
    if (rc != 0) fail("open " + std::to_string(rc));
    char file[260] = {};
    GetPrivateProfileStringA("Mode", "ItemFile00", "", file, sizeof file, path);
    c.mode = file;
    if (c.mode.empty()) fail("no mode file");
    return c;
  }();
  return c;
}

// One page scanned and delivered as a DIB; the peak heap above `base`.
// sized runs between the two.
std::size_t Page(Controller& c, std::size_t base, void (*sized)(const Controller&) = nullptr) {
  std::size_t peak = 0;
  auto sample = [&] { peak = std::max(peak, HeapInUse() - std::min(HeapInUse(), base)); };
  ScanFrame frame{};
  int progress = 0, rc = 0;
  do {
    rc = c.imageSize(&c.records[0], &frame, &progress);
    sample();
  } while (rc < 0);
  if (rc != 0) fail("image size " + std::to_string(rc));
  if (frame.nWidth < kWidth - 8 || frame.nLength != kLines) fail("page size " + std::to_string(frame.nLength));
  if (sized != nullptr) sized(c);
  HGLOBAL dib = 0;
  do {
    rc = c.imageDIB(&c.records[0], 0x8000, &dib, &progress);
    sample();
  } while (rc < 0);
  if (rc != 0 || dib == 0) fail("DIB " + std::to_string(rc));
  GlobalFree(dib);
  return peak;
}

void BM_JobThroughScExports(benchmark::State& state) {
  const bool feeder = state.range(0) != 0;
  const int composition = static_cast<int>(state.range(1));
  Controller& c = controller();
  c.Use(feeder, composition);
  // One job first, so the emulator has rendered the page.
  if (c.startJob(&c.records[0]) != 0) fail("job start");
  Page(c, HeapInUse());
  c.endJob(&c.records[0]);
  std::size_t pages = 0, peak = 0;
  for (auto _ : state) {
    if (int rc = c.startJob(&c.records[0]); rc != 0) fail("job start " + std::to_string(rc));
    for (int p = 0; p < kPagesPerJob; ++p) {
      const std::size_t base = HeapInUse();
      peak = std::max(peak, Page(c, base));
    }
    c.endJob(&c.records[0]);
    pages += kPagesPerJob;
  }
  state.counters["pages"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
  state.counters["peak_MiB_per_page"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}
BENCHMARK(BM_JobThroughScExports)
    ->ArgsProduct({{0, 1}, {0, 2}})
    ->ArgNames({"feeder", "composition"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Bytes of the files in the job folders of the temporary folder.
std::uintmax_t g_written = 0;
void CountTemporaryBytes(const Controller& c) {
  std::uintmax_t bytes = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(c.temp, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec)) bytes += it->file_size(ec);
  g_written += bytes;
}

// Ten sheets of both sides through feed code 2: the first image size scans
// every front and, with the stack turned over by the emulated operator,
// every back into page files; then the twenty pages come back as DIBs.
constexpr int kSheets = 10;
void BM_TwoPassJobThroughPageFiles(benchmark::State& state) {
  const int composition = static_cast<int>(state.range(0));
  Controller& c = controller();
  c.Use(true, composition);
  c.Set("DoubleSide", "Current", "2");
  const std::vector<emuscsi::Sheet> stack(kSheets, *emuscsi::ParseSheet("A4 number 1"));
  std::size_t pages = 0;
  g_written = 0;
  int jobs = 0;
  for (auto _ : state) {
    if (!c.bus->LoadSheets(0, c.target, stack)) fail("sheets");
    if (int rc = c.startJob(&c.records[0]); rc != 0) fail("job start " + std::to_string(rc));
    // The page files are counted once the stack is scanned ahead, before
    // the first delivery takes its file.
    for (int p = 0; p < 2 * kSheets; ++p) Page(c, HeapInUse(), p == 0 ? CountTemporaryBytes : nullptr);
    ScanFrame frame{};
    int progress = 0;
    if (int rc = c.imageSize(&c.records[0], &frame, &progress); rc != 0x83A0) fail("end " + std::to_string(rc));
    c.endJob(&c.records[0]);
    pages += 2 * kSheets;
    ++jobs;
  }
  c.bus->SetPaper(0, c.target, true);
  c.Set("DoubleSide", "Current", "0");
  state.counters["pages"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
  state.counters["temp_MiB_per_job"] = static_cast<double>(g_written) / jobs / (1024.0 * 1024.0);
}
BENCHMARK(BM_TwoPassJobThroughPageFiles)
    ->Arg(0)
    ->Arg(2)
    ->ArgName("composition")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same page bytes (the DIB's padded lines) copied in the same blocks
// into a buffer made for each page.
void BM_PlainCopyOfThePage(benchmark::State& state) {
  const int composition = static_cast<int>(state.range(0));
  const std::size_t line = composition == 0 ? ((kWidth + 31) / 32) * 4 : ((kWidth * 8 + 31) / 32) * 4;
  const std::size_t size = line * kLines;
  const std::size_t block = kBlock / line * line;
  std::vector<char> source(size, 0x5A);
  std::size_t pages = 0, peak = 0;
  for (auto _ : state) {
    const std::size_t base = HeapInUse();
    std::vector<char> page(size);
    for (std::size_t at = 0; at < size; at += block)
      std::memcpy(page.data() + at, source.data() + at, std::min(block, size - at));
    benchmark::DoNotOptimize(page.data());
    peak = std::max(peak, HeapInUse() - std::min(HeapInUse(), base));
    ++pages;
  }
  state.counters["pages"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
  state.counters["peak_MiB_per_page"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}
BENCHMARK(BM_PlainCopyOfThePage)->Arg(0)->Arg(2)->ArgName("composition")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
