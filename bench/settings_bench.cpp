// The settings program's model load from the largest installed mode
// template, from the in-memory profile copy and from the file alone (the
// copy's allocation refused, as when memory is short).
#include <benchmark/benchmark.h>

#include "settings/dialog_base.h"

#include "win32/testing.h"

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

BENCHMARK_MAIN();
