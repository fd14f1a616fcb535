#include <benchmark/benchmark.h>

#include <win32.h>
#include <win32/testing.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A Windows directory with the system's folders and a profile file.
const std::string& Tree() {
  static const std::string root = [] {
    std::string r = w32test::UseTemporaryRoot();
    w32test::SetSetting("install_dir", r + "/no-install");
    std::filesystem::create_directories(r + "/windows/twain_32/kesto_v2/Profile/English");
    std::ofstream(r + "/windows/twain_32/kesto_v2/Profile/English/Vendor.ini") << "[Vendor]\n";
    return r;
  }();
  return root;
}

void HostPathOf(benchmark::State& state, const char* rel) {
  const std::string path = Tree() + rel;
  for (auto _ : state) benchmark::DoNotOptimize(w32::HostPath(path));
}

// Every component as on disk: one lookup.
void BM_HostPathExact(benchmark::State& state) {
  HostPathOf(state, "\\windows\\twain_32\\kesto_v2\\Profile\\English\\Vendor.ini");
}
BENCHMARK(BM_HostPathExact);

// The system's mixed case: a folder read for each component that differs.
void BM_HostPathMixedCase(benchmark::State& state) {
  HostPathOf(state, "\\windows\\TWAIN_32\\KESTO_V2\\PROFILE\\English\\vendor.ini");
}
BENCHMARK(BM_HostPathMixedCase);

// A file about to be made: the walk stops at the first missing component.
void BM_HostPathNewFile(benchmark::State& state) {
  HostPathOf(state, "\\windows\\Twain_32\\kesto_v2\\Profile\\English\\Mode01.ini");
}
BENCHMARK(BM_HostPathNewFile);

void BM_GetFileAttributes(benchmark::State& state) {
  const std::string path = Tree() + "\\windows\\TWAIN_32\\kesto_v2\\Profile\\English\\Vendor.ini";
  for (auto _ : state) benchmark::DoNotOptimize(GetFileAttributesA(path.c_str()));
}
BENCHMARK(BM_GetFileAttributes);

}  // namespace

BENCHMARK_MAIN();
