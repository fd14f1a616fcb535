// The preview's picture work on an A4 page at 100 dpi (827 x 1169): the
// depth conversion, the half-size box-average resize, the view at zoom 0.5
// and 2.25 and each composition's chain of effects on those views, beside a
// memcpy of the same bytes.
#include "effect_chains.h"

#include "preview/dib_effects.h"
#include "settings/preview_params.h"

#include "win32/memory.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 827, kHeight = 1169;

TDIBEffects& Engine() {
  static TDIBEffects e = [] {
    TDIBEffects x;
    x.pump = nullptr;  // no message queue to empty here
    x.modelName = [] { return std::string("KSD-1100"); };
    return x;
  }();
  return e;
}

// A text-like page: dark strokes on light paper with a coloured band.
void* Page(int bits) {
  TDIBEffects& e = Engine();
  void* d = e.AllocDib(kWidth, kHeight, bits);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const bool ink = (y % 24 < 14) && (x % 11 < 2 || (y % 24) % 7 == 0) && x > 60 && x < kWidth - 60;
      const int g = ink ? 30 : 235 - (x + y) % 9;
      if (bits == 24) {
        const bool band = y > 900 && y < 1000;
        e.SetRGB(d, x, y, static_cast<BYTE>(band ? 200 : g), static_cast<BYTE>(band ? 60 : g), static_cast<BYTE>(g));
      } else {
        e.SetPixelIndex(d, x, y, g);
      }
    }
  return d;
}

void* ColourPage() {
  static void* p = Page(24);
  return p;
}

std::size_t Bytes(const void* d) { return GlobalSize(GlobalHandle(d)); }

void BM_To24BitFromGrey(benchmark::State& state) {
  static void* grey = Page(8);
  for (auto _ : state) {
    void* out = Engine().To24Bit(grey);
    benchmark::DoNotOptimize(out);
    TDIBfuncs::FreeDib(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Bytes(ColourPage())));
}
BENCHMARK(BM_To24BitFromGrey)->Unit(benchmark::kMillisecond);

void BM_To24BitFromColour(benchmark::State& state) {
  for (auto _ : state) {
    void* out = Engine().To24Bit(ColourPage());
    benchmark::DoNotOptimize(out);
    TDIBfuncs::FreeDib(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Bytes(ColourPage())));
}
BENCHMARK(BM_To24BitFromColour)->Unit(benchmark::kMillisecond);

void BM_ResizeAverageHalf(benchmark::State& state) {
  void* target = Engine().AllocDib(kWidth / 2, kHeight / 2, 24);
  for (auto _ : state) benchmark::DoNotOptimize(Engine().ResizeAverage(target, ColourPage()));
  TDIBfuncs::FreeDib(target);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Bytes(ColourPage())));
}
BENCHMARK(BM_ResizeAverageHalf)->Unit(benchmark::kMillisecond);

void BM_MemcpyPage(benchmark::State& state) {
  const std::size_t n = Bytes(ColourPage());
  std::vector<std::uint8_t> to(n);
  for (auto _ : state) {
    std::memcpy(to.data(), ColourPage(), n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_MemcpyPage)->Unit(benchmark::kMillisecond);

// The view at zoom z: state.range(0) is z x 100.
void BM_View(benchmark::State& state) {
  const double z = state.range(0) / 100.0;
  for (auto _ : state) {
    void* v = Engine().MakeViewDib(ColourPage(), nullptr, static_cast<int>(kWidth * z), static_cast<int>(kHeight * z));
    benchmark::DoNotOptimize(v);
    TDIBfuncs::FreeDib(v);
  }
}
BENCHMARK(BM_View)->Arg(50)->Arg(225)->Unit(benchmark::kMillisecond);

struct ChainCase {
  const char* name;
  int composition, filter, pattern;
  const char* patternText;
};
const ChainCase kChains[] = {
    {"bw", 0, 0, 0, nullptr},
    {"bw_smooth_edge", 0, 5, 0, nullptr},
    {"halftone_dither", 1, 0, 3, "4,4,15,135,45,165,195,75,225,105,60,180,30,150,240,120,210,90"},
    {"halftone_diffusion", 1, 0, 99, nullptr},
    {"grey", 2, 0, 0, nullptr},
    {"colour", 3, 0, 0, nullptr},
};

// state.range(0): the chain; state.range(1): zoom x 100.
void BM_Chain(benchmark::State& state) {
  const ChainCase& c = kChains[state.range(0)];
  const double z = state.range(1) / 100.0;
  void* view = Engine().MakeViewDib(ColourPage(), nullptr, static_cast<int>(kWidth * z), static_cast<int>(kHeight * z));
  PreviewParams p;
  p.composition = c.composition;
  p.brightnessEnabled = p.contrastEnabled = p.thresholdEnabled = p.binaryFilterEnabled = 1;
  p.filterKind = c.filter;
  p.ditherEnabled = 1;
  p.patternNumber = c.pattern;
  if (c.patternText) p.patternText = std::make_unique<std::string>(c.patternText);
  Engine().params = &p;
  for (auto _ : state) {
    void* out = ptest::RunChain(Engine(), view, p);
    benchmark::DoNotOptimize(out);
    TDIBfuncs::FreeDib(out);
  }
  Engine().params = nullptr;
  state.SetLabel(std::string(c.name) + " at " + std::to_string(z).substr(0, 4));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * (static_cast<const std::int32_t*>(view)[1]) *
                          (static_cast<const std::int32_t*>(view)[2]));
  TDIBfuncs::FreeDib(view);
}
BENCHMARK(BM_Chain)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {50, 225}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
