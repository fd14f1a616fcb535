#include <benchmark/benchmark.h>

#include <win32.h>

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

}  // namespace

BENCHMARK_MAIN();
