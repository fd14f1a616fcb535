// The settings program's model load from the largest installed mode
// template, from the in-memory profile copy and from the file alone (the
// copy's allocation refused, as when memory is short); and the start of the
// real program (offscreen) to its handshake, with this process playing the
// bridge window: launch, "ui_ui.tmp", the version and names requests served.
#include <benchmark/benchmark.h>

#include "settings/dialog_base.h"

#include "win32/testing.h"

#include <protocol/ui_protocol.h>

#include "playing_bridge.h"

#include <win32.h>

#include <poll.h>

#include <cstdlib>

#include <algorithm>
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

}  // namespace

void BM_ProgramStartToHandshake(benchmark::State& state) {
  // One root for the process: its window endpoint stays in the runtime
  // folder of its first window.
  LargestModeFile();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  w32test::SetSetting("language", "0x0409");
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, sizeof windows);
  HWND bridge = w32test::CreateTestWindow(&playing::Bridge);
  const std::string line = uiproto::CommandLine(uiproto::ProgramPath(), std::string(windows) + "\\root.ini", bridge,
                                                nullptr, "KESTO");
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

BENCHMARK_MAIN();
