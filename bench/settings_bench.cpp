// The settings program's model load from the largest installed mode
// template, from the in-memory profile copy and from the file alone (the
// copy's allocation refused, as when memory is short); the settings summary
// of the largest set rebuilt into the edit in memory; and the start of the
// real program (offscreen) to its handshake, with this process playing the
// bridge window: launch, "ui_ui.tmp", the version and names requests served.
#include <benchmark/benchmark.h>

#include "settings/dialog_base.h"
#include "summary_fixture.h"

#include "win32/library.h"
#include "win32/system.h"
#include "win32/testing.h"

#include <bridge/ui_api.h>
#include <protocol/ui_protocol.h>

#include "playing_bridge.h"
#include "fake_ds.h"

#include <win32.h>

#include <poll.h>

#include <cstdlib>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

int WINAPI NoFonts(HDC, LPCSTR, FONTENUMPROCA, LPARAM) { return 1; }

std::string LargestModeFile() {
  static const std::string copy = [] {
    fs::path largest;
    for (const auto& e : fs::recursive_directory_iterator(KESTO_PROFILE_TREE)) {
      const std::string name = e.path().filename().string();
      if (name.size() != 12 || name.rfind("KS", 0) != 0 || name.substr(8) != ".ini" || name.substr(6, 2) == "RP")
        continue;
      if (largest.empty() || fs::file_size(e.path()) > fs::file_size(largest)) largest = e.path();
    }
    const std::string root = w32test::UseTemporaryRoot();
    const std::string path = root + "/largest.ini";
    fs::copy_file(largest, path, fs::copy_options::overwrite_existing);
    return path;
  }();
  return copy;
}

void BM_LoadSettingsModel(benchmark::State& state) {
  const bool copy = state.range(0) != 0;
  const std::string path = LargestModeFile();
  SettingsContext context;
  context.listFonts = NoFonts;
  TDialog2 dialog(context, nullptr, path.c_str());
  for (auto _ : state) {
    if (!copy) w32test::FailNthGlobalAlloc(1);  // the copy is the load's first allocation
    const bool ok = dialog.LoadSettingsModel();
    w32test::FailNthGlobalAlloc(0);
    if (!ok) state.SkipWithError("the load failed");
    dialog.FreeSettingsModel();
  }
  state.SetLabel(copy ? "from the copy" : "from the file");
  state.counters["bytes"] = static_cast<double>(fs::file_size(path));
}
BENCHMARK(BM_LoadSettingsModel)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

int WINAPI ListArial(HDC, LPCSTR, FONTENUMPROCA proc, LPARAM data) {
  LOGFONTA font{};
  std::strcpy(font.lfFaceName, "Arial");
  TEXTMETRICA metrics{};
  return proc(&font, &metrics, TRUETYPE_FONTTYPE, data) ? 1 : 0;
}

// A whole rebuild: the rows, every line appended, the scroll. Arg 1 keeps a
// first line in the middle of the text.
void BM_BuildSettingsSummary(benchmark::State& state) {
  const std::string root = w32test::UseTemporaryRoot();
  const std::string path = root + "/every_tab.ini";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const std::string text = coretest::EveryTab().Text();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, sizeof windows);
  HMODULE english = LoadLibraryA((std::string(windows) + "\\twain_32\\kesto_v2\\ui\\QOR_ENG.dll").c_str());
  if (!english) {
    state.SkipWithError("no English resource library");
    return;
  }
  auto context = std::make_unique<SettingsContext>();
  context->resources = english;
  context->listFonts = ListArial;
  context->limits.active = AreaExtents{0, 216, 356, 0, 10000, 10000};
  TDialog2 dialog(*context, nullptr, path.c_str());
  dialog.BuildCaptionTable();
  if (!dialog.LoadSettingsModel()) state.SkipWithError("the load failed");
  const int keep = state.range(0) ? 100 : 0;
  int rows = 0;
  for (auto _ : state) rows = dialog.BuildSettingsSummary(context->summary, "Office scan", 1147, keep);
  const FakeSummaryEdit::Edit& edit = context->fakeSummaryEdit.at(nullptr, 1147);
  state.counters["rows"] = rows;
  state.counters["lines"] = edit.Lines() - 1;
  state.counters["bytes"] = static_cast<double>(edit.text.size());
  state.SetLabel(keep ? "keeping line 100" : "from the first line");
  dialog.FreeSettingsModel();
  FreeLibrary(english);
}
BENCHMARK(BM_BuildSettingsSummary)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

// A root profile the program reads ([Mode] "Enable" and no settings set):
// one it cannot read shows its read-error box while the dialog sets up, and
// nobody answers a box in a benchmark.
std::string ReadableRoot() {
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, sizeof windows);
  const std::string root = std::string(windows) + "\\root.ini";
  WritePrivateProfileStringA("Mode", "Enable", "1", root.c_str());
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, nullptr);
  return root;
}

void BM_ProgramStartToHandshake(benchmark::State& state) {
  // One root for the process: its window endpoint stays in the runtime
  // folder of its first window.
  LargestModeFile();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  w32test::SetSetting("language", "0x0409");
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, sizeof windows);
  HWND bridge = w32test::CreateTestWindow(&playing::Bridge);
  const std::string line = uiproto::CommandLine(uiproto::ProgramPath(), ReadableRoot(), bridge, nullptr, "KESTO");
  for (auto _ : state) {
    w32::LaunchedProgram program;
    if (w32::LaunchProgram(line.c_str(), SW_SHOWNORMAL, &program) != 33) {
      state.SkipWithError("the program did not start");
      break;
    }
    HWND frame = nullptr;
    std::string text;
    while (!(uiproto::TakeExchange(uiproto::kHandshakeFile, &text) && uiproto::ParseHandshake(text, &frame)) &&
           w32::ProgramRunning(program)) {
      pollfd p[2] = {{w32::QueueDescriptor(), POLLIN, 0}, {program.handle, POLLIN, 0}};
      ::poll(p, 2, 5);
      playing::Serve();
    }
    state.PauseTiming();
    while (SendMessageA(frame, uiproto::D2E_CLOSE, 0, 0) != 1 && w32::ProgramRunning(program)) playing::Serve();
    while (w32::ProgramRunning(program)) {
      pollfd p{program.handle, POLLIN, 0};
      ::poll(&p, 1, 5);
      playing::Serve();
    }
    w32::CloseProgram(&program);
    w32test::WaitForLaunchedPrograms();
    state.ResumeTiming();
  }
  w32test::DestroyTestWindow(bridge);
}
BENCHMARK(BM_ProgramStartToHandshake)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)
    ->ReportAggregatesOnly(true);

// The same start through the real bridge: uifOpen starts the program and
// returns once its handshake is read; the bridge's fake data source answers
// the program's start-up requests. The close, once those are answered, is not
// timed.
void BM_BridgeOpenToHandshake(benchmark::State& state) {
  LargestModeFile();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  w32test::SetSetting("language", "0x0409");
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, sizeof windows);
  const std::string kesto = std::string(windows) + "/twain_32/kesto_v2";
  std::filesystem::remove(kesto + "/ktwsrc32.ds");  // a regular file in place of the seeded link
  std::filesystem::copy_file(FAKE_DS, kesto + "/ktwsrc32.ds");
  HMODULE ds = LoadLibraryA((kesto + "/ktwsrc32.ds").c_str());
  HMODULE bridge = LoadLibraryA((kesto + "/ui/qor_ui.dll").c_str());
  FakeDs* fake = ds ? reinterpret_cast<FakeDsFn>(GetProcAddress(ds, "fakeDs"))() : nullptr;
  auto open = bridge ? reinterpret_cast<LPFN_uifOpen>(GetProcAddress(bridge, "uifOpen")) : nullptr;
  auto close = bridge ? reinterpret_cast<LPFN_uifClose>(GetProcAddress(bridge, "uifClose")) : nullptr;
  if (!fake || !open || !close) {
    state.SkipWithError("the bridge or the fake data source did not load");
    return;
  }
  SC_SCANNER_RECORD record{};
  std::strcpy(record.szVendor, "KESTO");
  std::strcpy(record.szProduct, "KV-S1000");
  const std::string root = ReadableRoot();
  for (auto _ : state) {
    if (!open(nullptr, root.c_str(), &record)) {
      state.SkipWithError("uifOpen failed");
      break;
    }
    state.PauseTiming();
    {  // the program's start-up requests answered first
      std::unique_lock lock(fake->mutex);
      fake->changed.wait(lock, [&] { return fake->calls.size() >= 2; });
      fake->calls.clear();
    }
    close();
    w32test::WaitForLaunchedPrograms();
    state.ResumeTiming();
  }
  {
    w32::HostLockHold hold;
    FreeLibrary(bridge);
  }
  FreeLibrary(ds);
}
BENCHMARK(BM_BridgeOpenToHandshake)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)
    ->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
