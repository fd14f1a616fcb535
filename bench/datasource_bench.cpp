// Whole scans of one A4 page at 300 dpi (2480 x 3507, binary and grey)
// through DS_Entry by way of the test source manager: MSG_ENABLEDS without
// the settings program, the transfer (native: a TIFF file image in memory;
// memory: 32000-byte buffers), MSG_ENDXFER and MSG_DISABLEDS, over the real
// controller, SCSI module and image library against the emulated scanner.
// A feeder job of four sheets with the settings program (the bridge's fake
// program, which gets the progress notices) beside the same job without it.
// Beside them a plain copy of the same page bytes in the same blocks. Each
// benchmark reports pages per second and the peak resident memory it reached
// (the peak is reset before it starts), the process CPU of a page across all
// threads, that time over a memcpy of the page's bytes measured in the same
// run, the pages per second one core turns out, and the bytes copied and
// zero-filled in the process for each byte of the page (byte_counter.h).
//
// The controller loads every device module, the network module too: run it
// inside a private network namespace, by hand:
//   tools/netns-exec build/release/bench/bench_datasource
// Its root holds a "netset.ini" with broadcast off, so that module sends nothing.
#include <benchmark/benchmark.h>

#include "netset_off.h"

#include "byte_counter.h"

#include <emuscsi/bus.h>
#include <emuscsi/page.h>
#include <model_names.h>
#include <twain/twain.h>
#include <win32.h>
#include <win32/paths.h>
#include <win32/testing.h>

#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 2480;
constexpr int kLines = 3507;
constexpr std::size_t kBuffer = 32000;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "datasource bench: %s\n", what);
  std::exit(1);
}

long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return 0;
}
// The resident size when the benchmark starts, after the heap gave back what
// it could; the peak is reset to it.
long startKb = 0;
void ResetPeak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  startKb = StatusKb("VmRSS:");
}
// Process CPU time across all threads (the SCSI requests' and the emulated
// device's included), in milliseconds.
double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A plain memcpy of size bytes in one piece, in the same run: the fastest of
// a few, in milliseconds of process CPU.
double MemcpyMs(std::size_t size) {
  std::vector<std::uint8_t> from(size, 0x5A), to(size, 0);
  double best = 1e9;
  for (int round = 0; round < 20; ++round) {
    const double start = ProcessCpuMs();
    std::memcpy(to.data(), from.data(), size);
    benchmark::DoNotOptimize(to.data());
    best = std::min(best, ProcessCpuMs() - start);
  }
  return best;
}

// Each page's process CPU beside a memcpy of its bytes, and the pages one
// core turns out per second.
void ReportCpu(benchmark::State& state, double cpuMs, std::size_t pageBytes, bytecount::Counts before) {
  const bytecount::Counts after = bytecount::Now();
  const double pageTotal = static_cast<double>(pageBytes) * static_cast<double>(state.iterations());
  state.counters["copied_per_page_byte"] = static_cast<double>(after.copied - before.copied) / pageTotal;
  state.counters["zeroed_per_page_byte"] = static_cast<double>(after.zeroed - before.zeroed) / pageTotal;
  const double perPage = cpuMs / static_cast<double>(state.iterations());
  const double copy = MemcpyMs(pageBytes);
  state.counters["cpu_ms_per_page"] = perPage;
  state.counters["memcpy_ms"] = copy;
  state.counters["x_memcpy"] = copy > 0 ? perPage / copy : 0;
  state.counters["pages_per_s_per_core"] = perPage > 0 ? 1000.0 / perPage : 0;
}

void ReportPeak(benchmark::State& state) {
  const long peak = StatusKb("VmHWM:");
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
  state.counters["peak_over_start_MiB"] = static_cast<double>(peak - startKb) / 1024.0;
  state.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

struct Session {
  void* dsm = nullptr;
  DSMENTRYPROC entry = nullptr;
  TW_IDENTITY app{}, source{};
  TW_ENTRYPOINT points{};
  std::shared_ptr<emuscsi::Bus> bus;
  std::string mode;
  int composition = -1;

  TW_UINT16 Ds(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    return entry(&app, &source, dg, dat, msg, data);
  }
  TW_UINT16 Manager(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    return entry(&app, nullptr, DG_CONTROL, dat, msg, data);
  }
  void OpenSource() {
    source = {};
    TW_IDENTITY id{};
    for (TW_UINT16 rc = Manager(DAT_IDENTITY, MSG_GETFIRST, &id); rc == TWRC_SUCCESS;
         rc = Manager(DAT_IDENTITY, MSG_GETNEXT, &id))
      if (std::strcmp(id.Manufacturer, "KESTO") == 0) source = id;
    if (Manager(DAT_IDENTITY, MSG_OPENDS, &source) != TWRC_SUCCESS) Fail("MSG_OPENDS");
  }
  void CloseSource() { Manager(DAT_IDENTITY, MSG_CLOSEDS, &source); }

  // The current mode file: flatbed, the composition, 300 dpi, an A4 frame in pixels.
  void Configure(int c) {
    if (c == composition) return;
    composition = c;
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    fs::path folder = w32::HostPath(std::string(windows) + "\\Twain_32\\kesto_v2\\Profile\\English");
    std::string root;
    for (const auto& e : fs::directory_iterator(folder)) {
      char item[MAX_PATH] = {};
      if (e.path().extension() == ".ini" &&
          GetPrivateProfileStringA("Mode", "ItemFile00", "", item, sizeof item, e.path().c_str()) && item[0])
        root = e.path().string();
    }
    char key[16], file[MAX_PATH] = {};
    std::snprintf(key, sizeof key, "ItemFile%02d", GetPrivateProfileIntA("Mode", "Current", 0, root.c_str()));
    GetPrivateProfileStringA("Mode", key, "", file, sizeof file, root.c_str());
    if (!file[0]) Fail("no mode file");
    const std::pair<const char*, std::string> values[] = {
        {"Adf", "0"}, {"XresolutionIMG", "300"}, {"YresolutionIMG", "300"}, {"XoffsetIMG", "0"},
        {"YoffsetIMG", "0"}, {"WidthIMG", std::to_string(kWidth)}, {"LengthIMG", std::to_string(kLines)},
        {"ImageCompositionIMG", std::to_string(c)}};
    for (const auto& [section, value] : values) WritePrivateProfileStringA(section, "Current", value.c_str(), file);
    for (const char* s : {"XoffsetIMG", "YoffsetIMG", "WidthIMG", "LengthIMG"})
      WritePrivateProfileStringA(s, "CurrentUnits", "2", file);
    WritePrivateProfileStringA("ImageCompositionIMG", "Available", "0,1,2", file);
    CloseSource();
    OpenSource();
  }
  void Enable() {
    TW_USERINTERFACE ui{};
    if (Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS) Fail("MSG_ENABLEDS");
  }
  void End() {
    TW_PENDINGXFERS p{};
    if (Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p) != TWRC_SUCCESS || p.Count != 0) Fail("MSG_ENDXFER");
    TW_USERINTERFACE ui{};
    if (Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui) != TWRC_SUCCESS) Fail("MSG_DISABLEDS");
  }
};

Session& session() {
  static Session s = [] {
    Session s;
    const std::string root = w32test::UseTemporaryRoot();
    testini::SwitchNetworkDiscoveryOff();
    w32test::SetSetting("language", "0x0409");
    w32test::SetSetting("aspi_backend", "emulated");
    const std::string conf = root + "/bus.conf";
    w32test::SetSetting("aspi_emulator_config", conf);
    std::ifstream in(fs::path(KESTO_DEVICE_CONFIGS) / (std::string(models::kScsiModel0) + ".conf"));
    std::stringstream device;
    device << in.rdbuf();
    std::ofstream(conf) << "[adapter 0]\nmax_transfer = 65536\n" << device.str() << "power_on_reset = no\nglass = A4\npaper = no\n";
    s.bus = emuscsi::OpenBus(conf);
    if (!s.bus) Fail("no emulated bus");
    s.dsm = dlopen(KESTO_TESTDSM, RTLD_NOW | RTLD_LOCAL);
    if (!s.dsm) Fail(dlerror());
    s.entry = reinterpret_cast<DSMENTRYPROC>(dlsym(s.dsm, "DSM_Entry"));
    s.app.ProtocolMajor = 2;
    s.app.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
    std::strcpy(s.app.ProductName, "Kesto Bench");
    if (s.Manager(DAT_PARENT, MSG_OPENDSM, nullptr) != TWRC_SUCCESS) Fail("MSG_OPENDSM");
    if (s.Manager(DAT_ENTRYPOINT, MSG_GET, &s.points) != TWRC_SUCCESS) Fail("DAT_ENTRYPOINT");
    s.OpenSource();
    return s;
  }();
  return s;
}

std::size_t PageBytes(int composition) {
  return static_cast<std::size_t>(composition == 0 ? kWidth / 8 : kWidth) * kLines;
}

void BM_NativeScan(benchmark::State& state) {
  Session& s = session();
  s.Configure(static_cast<int>(state.range(0)));
  ResetPeak();
  const bytecount::Counts bytesBefore = bytecount::Now();
  const double cpuStart = ProcessCpuMs();
  for (auto _ : state) {
    s.Enable();
    TW_HANDLE h = nullptr;
    if (s.Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h) != TWRC_XFERDONE || !h) Fail("native transfer");
    s.points.DSM_MemFree(h);
    s.End();
  }
  const double cpuMs = ProcessCpuMs() - cpuStart;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PageBytes(static_cast<int>(state.range(0)))));
  ReportCpu(state, cpuMs, PageBytes(static_cast<int>(state.range(0))), bytesBefore);
  ReportPeak(state);
}
BENCHMARK(BM_NativeScan)->Arg(0)->Arg(2)->ArgName("composition")->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MemoryScan(benchmark::State& state) {
  Session& s = session();
  s.Configure(static_cast<int>(state.range(0)));
  std::vector<std::uint8_t> buffer(kBuffer);
  ResetPeak();
  const bytecount::Counts bytesBefore = bytecount::Now();
  const double cpuStart = ProcessCpuMs();
  for (auto _ : state) {
    s.Enable();
    TW_UINT16 rc = TWRC_SUCCESS;
    while (rc == TWRC_SUCCESS) {
      TW_IMAGEMEMXFER x{};
      x.Memory = {TWMF_APPOWNS | TWMF_POINTER, static_cast<TW_UINT32>(buffer.size()), buffer.data()};
      rc = s.Ds(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x);
    }
    if (rc != TWRC_XFERDONE) Fail("memory transfer");
    benchmark::DoNotOptimize(buffer.data());
    s.End();
  }
  const double cpuMs = ProcessCpuMs() - cpuStart;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PageBytes(static_cast<int>(state.range(0)))));
  ReportCpu(state, cpuMs, PageBytes(static_cast<int>(state.range(0))), bytesBefore);
  ReportPeak(state);
}
BENCHMARK(BM_MemoryScan)->Arg(0)->Arg(2)->ArgName("composition")->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PlainCopy(benchmark::State& state) {
  const std::size_t size = PageBytes(static_cast<int>(state.range(0)));
  ResetPeak();
  std::vector<std::uint8_t> source(size, 0x5A), page(size);
  for (auto _ : state) {
    for (std::size_t at = 0; at < size; at += kBuffer)
      std::memcpy(page.data() + at, source.data() + at, std::min(kBuffer, size - at));
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  ReportPeak(state);
}
BENCHMARK(BM_PlainCopy)->Arg(0)->Arg(2)->ArgName("composition")->UseRealTime()->Unit(benchmark::kMillisecond);

// The emulated scanner's render of the A4 page at 300 dpi, measured apart:
// the scans above reuse the page it keeps, as a glass batch does. Composition
// 1 is line art by error diffusion (the line-art profiles' default halftone).
void BM_EmulatorRender(benchmark::State& state) {
  emuscsi::Sheet sheet;
  sheet.number = 1;
  emuscsi::ScanSpec spec;
  spec.width = kWidth;
  spec.length = kLines;
  spec.composition = static_cast<int>(state.range(0));
  spec.halftone = 3;
  for (auto _ : state) {
    emuscsi::Page page = emuscsi::RenderPage(sheet, emuscsi::Placement{}, spec);
    benchmark::DoNotOptimize(page.data.data());
  }
}
BENCHMARK(BM_EmulatorRender)->Arg(0)->Arg(1)->Arg(2)->ArgName("composition")->Unit(benchmark::kMillisecond);

// A feeder page as the whole-scan bench's scans have it: the KSD-2200's
// default area, 2550 x 3300 pixels at 300 dpi, across an A4 sheet fed in the
// middle of its 216 mm, through a gamma table, read in pieces into one
// buffer as a host reads a page (no page buffer to fault in).
void BM_EmulatorFeederPage(benchmark::State& state) {
  emuscsi::Sheet sheet;
  sheet.number = 1;
  emuscsi::Placement where;
  where.left = (2160 - sheet.width) / 2;
  where.ends_with_sheet = true;
  emuscsi::ScanSpec spec;
  spec.width = 2550;
  spec.length = 3300;
  spec.composition = static_cast<int>(state.range(0));
  spec.halftone = 3;
  for (int level = 0; level < 256; ++level) spec.gamma.push_back(static_cast<std::uint8_t>(level));
  std::vector<std::uint8_t> buffer(std::size_t{64} << 10);
  for (auto _ : state) {
    emuscsi::PageRenderer page(sheet, where, spec);
    while (page.Read(buffer.data(), buffer.size()) > 0) benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_EmulatorFeederPage)->Arg(1)->Arg(2)->ArgName("composition")->Unit(benchmark::kMillisecond);

// MSG_OPENDS (after MSG_CLOSEDS) on the existing user tree the scans use.
void BM_OpenSource(benchmark::State& state) {
  Session& s = session();
  s.Configure(2);
  const double cpuStart = ProcessCpuMs();
  for (auto _ : state) {
    s.CloseSource();
    s.OpenSource();
  }
  state.counters["cpu_ms_per_open"] = (ProcessCpuMs() - cpuStart) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OpenSource)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- A feeder job, with and without the settings program -----------------

constexpr int kFeederSheets = 4;
constexpr int kFeederDpi = 200;

// The notices of the application's callback: it only queues them, and the
// benchmark's thread waits, as a Linux application does.
struct Notices {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<TW_UINT16> queue;
};
Notices notices;

TW_UINT16 NoticeCallback(pTW_IDENTITY, pTW_IDENTITY, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF) {
  if (dg != DG_CONTROL || dat != DAT_NULL) return TWRC_FAILURE;
  {
    std::lock_guard lock(notices.mutex);
    notices.queue.push_back(msg);
  }
  notices.changed.notify_all();
  return TWRC_SUCCESS;
}

TW_UINT16 NextNotice() {
  std::unique_lock lock(notices.mutex);
  if (!notices.changed.wait_for(lock, std::chrono::seconds(60), [] { return !notices.queue.empty(); }))
    Fail("no notice from the source");
  TW_UINT16 msg = notices.queue.front();
  notices.queue.pop_front();
  return msg;
}

// The feeder settings: binary A4 pages at 200 dpi; the fake settings program
// in the "ui" folder; the callback registered.
void ConfigureFeeder(Session& s) {
  s.Configure(0);
  s.composition = -1;  // the flatbed benchmarks configure again
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, sizeof windows);
  const std::string kesto = w32::HostPath(std::string(windows) + "\\twain_32\\kesto_v2");
  fs::remove(kesto + "/ui/qor_ui");
  fs::copy_file(KESTO_FAKE_UI, kesto + "/ui/qor_ui");
  w32test::SetSetting("ui_poll_ms", "10");
  w32test::SetSetting("ds_close_retry_ms", "10");
  fs::path folder = kesto + "/Profile/English";
  for (const auto& e : fs::directory_iterator(folder)) {
    char item[MAX_PATH] = {};
    if (e.path().extension() != ".ini" ||
        !GetPrivateProfileStringA("Mode", "ItemFile00", "", item, sizeof item, e.path().c_str()) || !item[0])
      continue;
    char key[16], file[MAX_PATH] = {};
    std::snprintf(key, sizeof key, "ItemFile%02d", GetPrivateProfileIntA("Mode", "Current", 0, e.path().c_str()));
    GetPrivateProfileStringA("Mode", key, "", file, sizeof file, e.path().c_str());
    const std::string dpi = std::to_string(kFeederDpi);
    WritePrivateProfileStringA("Adf", "Current", "1", file);
    WritePrivateProfileStringA("XresolutionIMG", "Current", dpi.c_str(), file);
    WritePrivateProfileStringA("YresolutionIMG", "Current", dpi.c_str(), file);
    WritePrivateProfileStringA("WidthIMG", "Current", std::to_string(8 * kFeederDpi).c_str(), file);
    WritePrivateProfileStringA("LengthIMG", "Current", std::to_string(11 * kFeederDpi).c_str(), file);
  }
  s.CloseSource();
  s.OpenSource();
  TW_CALLBACK cb{reinterpret_cast<TW_MEMREF>(&NoticeCallback), 0, 0};
  if (s.Ds(DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &cb) != TWRC_SUCCESS) Fail("DAT_CALLBACK");
}

std::vector<emuscsi::Sheet> FeederSheets() {
  std::vector<emuscsi::Sheet> sheets;
  for (int i = 1; i <= kFeederSheets; ++i) sheets.push_back(*emuscsi::ParseSheet("A4 number " + std::to_string(i)));
  return sheets;
}

// Native transfers of every sheet in the feeder.
void TransferBatch(Session& s) {
  TW_PENDINGXFERS p{};
  int pages = 0;
  do {
    TW_HANDLE h = nullptr;
    if (s.Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h) != TWRC_XFERDONE || !h) Fail("native transfer");
    s.points.DSM_MemFree(h);
    if (s.Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p) != TWRC_SUCCESS) Fail("MSG_ENDXFER");
    ++pages;
  } while (p.Count != 0);
  if (pages != kFeederSheets) Fail("not every sheet was scanned");
}

// Pages per second of the transfers of a feeder job of four sheets, from
// MSG_XFERREADY to the last MSG_ENDXFER: with the settings program (show_ui
// 1: it started the scan and gets the progress notices of every page) and
// without it (show_ui 0).
void BM_FeederJob(benchmark::State& state) {
  Session& s = session();
  ConfigureFeeder(s);
  const bool withInterface = state.range(0) != 0;
  w32test::SetSetting("fakeui_script", "request E2D_SCAN 0\nrequest E2D_CLOSEDIALOGREQUEST 0");
  for (auto _ : state) {
    state.PauseTiming();
    if (!s.bus->LoadSheets(0, 1, FeederSheets())) Fail("sheets");
    TW_USERINTERFACE ui{};
    ui.ShowUI = withInterface ? 1 : 0;
    if (s.Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS) Fail("MSG_ENABLEDS");
    if (NextNotice() != MSG_XFERREADY) Fail("MSG_XFERREADY");
    state.ResumeTiming();
    TransferBatch(s);
    state.PauseTiming();
    if (withInterface && NextNotice() != MSG_CLOSEDSREQ) Fail("MSG_CLOSEDSREQ");
    if (s.Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui) != TWRC_SUCCESS) Fail("MSG_DISABLEDS");
    state.ResumeTiming();
  }
  if (withInterface) w32test::WaitForLaunchedPrograms();
  state.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(state.iterations() * kFeederSheets),
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FeederJob)->Arg(0)->Arg(1)->ArgName("show_ui")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// The resident size after a number of whole native scans of the grey page in
// one process: it stays flat however many scans ran (nothing of a page is
// kept once it was handed over, by the data source, the controller or the
// emulated bus's command log). With keep_log_data 1 the bus's log keeps every
// command's data, as it did before it was bounded: for comparison.
void BM_ResidentAfterScans(benchmark::State& state) {
  Session& s = session();
  s.Configure(2);
  s.bus->ClearLog();
  s.bus->KeepLogData(state.range(1) != 0);
  for (auto _ : state) {
    for (int n = 0; n < state.range(0); ++n) {
      s.Enable();
      TW_HANDLE h = nullptr;
      if (s.Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h) != TWRC_XFERDONE || !h) Fail("native transfer");
      s.points.DSM_MemFree(h);
      s.End();
    }
  }
  s.bus->KeepLogData(false);
  malloc_trim(0);
  state.counters["rss_after_MiB"] = static_cast<double>(StatusKb("VmRSS:")) / 1024.0;
  s.bus->ClearLog();
}
BENCHMARK(BM_ResidentAfterScans)
    ->ArgsProduct({{1, 10, 40, 50}, {0, 1}})
    ->ArgNames({"scans", "keep_log_data"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
