#include <benchmark/benchmark.h>

#include <win32.h>
#include <win32/testing.h>

#include <fstream>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace {

// A scan allocates a block per page and locks it for each step.
void BM_GlobalAllocLockFree(benchmark::State& state) {
  const auto bytes = static_cast<SIZE_T>(state.range(0));
  for (auto _ : state) {
    HGLOBAL h = GlobalAlloc(GHND, bytes);
    void* p = GlobalLock(h);
    benchmark::DoNotOptimize(p);
    GlobalUnlock(h);
    GlobalFree(h);
  }
}
BENCHMARK(BM_GlobalAllocLockFree)->Arg(64)->Arg(32000)->Arg(4 << 20);

void BM_GlobalLockUnlock(benchmark::State& state) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 4096);
  for (auto _ : state) {
    benchmark::DoNotOptimize(GlobalLock(h));
    GlobalUnlock(h);
  }
  GlobalFree(h);
}
BENCHMARK(BM_GlobalLockUnlock);

void BM_ManyLiveHandles(benchmark::State& state) {
  std::vector<HGLOBAL> live;
  for (int i = 0; i < state.range(0); ++i) live.push_back(GlobalAlloc(GMEM_MOVEABLE, 16));
  for (auto _ : state) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 16);
    GlobalFree(h);
  }
  for (HGLOBAL h : live) GlobalFree(h);
}
BENCHMARK(BM_ManyLiveHandles)->Arg(10)->Arg(100000);

// Listing the section names of a profile of n sections (one key each).
void BM_ProfileSectionNames(benchmark::State& state) {
  const std::string root = w32test::UseTemporaryRoot();
  const std::string file = root + "/many.ini";
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < state.range(0); ++i) out << "[Section" << i << "]\r\nkey=" << i << "\r\n";
  }
  std::vector<char> buffer(static_cast<std::size_t>(state.range(0)) * 16 + 2);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        GetPrivateProfileSectionNamesA(buffer.data(), static_cast<DWORD>(buffer.size()), file.c_str()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ProfileSectionNames)->Arg(40000)->Unit(benchmark::kMillisecond);

// One registry read (open a key, read a value, close) in a hive of n keys.
void BM_RegistryCallInALargeHive(benchmark::State& state) {
  const std::string root = w32test::UseTemporaryRoot();
  w32test::SetSetting("registry_dir", root + "/registry");
  ::mkdir((root + "/registry").c_str(), 0700);
  {
    std::ofstream out(root + "/registry/HKEY_CURRENT_USER.reg", std::ios::binary);
    out << "; kesto registry hive 1\n";
    for (int i = 0; i < state.range(0); ++i) out << "[Software\\Kesto\\Key" << i << "]\n\"Value\"=dword:0000002a\n";
  }
  const std::string last = "Software\\Kesto\\Key" + std::to_string(state.range(0) - 1);
  for (auto _ : state) {
    HKEY key = nullptr;
    DWORD value = 0, size = sizeof value;
    RegOpenKeyExA(HKEY_CURRENT_USER, last.c_str(), 0, KEY_READ, &key);
    RegQueryValueExA(key, "Value", nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(key);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_RegistryCallInALargeHive)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
