// The preview canvas on an A4 preview at 100 dpi (827 x 1169, grey as the
// scanner side delivers it): from its creation to its first filtered paint,
// and one zoom step (DirectResize), on the offscreen platform.
#include "canvas_fixture.h"

#include <benchmark/benchmark.h>

#include "offscreen_app.h"

#include <QApplication>

#include <cstdlib>

namespace {

QApplication& App() { return OffscreenApp(); }

// Text-like strokes on light paper, 8-bit grey with a grey ramp.
void* GreyPreview() {
  static void* page = [] {
    TDIBfuncs f;
    void* d = f.AllocDib(827, 1169, 8);
    for (int y = 0; y < 1169; ++y)
      for (int x = 0; x < 827; ++x) {
        const bool ink = (y % 24 < 14) && (x % 11 < 2 || (y % 24) % 7 == 0) && x > 60 && x < 767;
        f.SetPixelIndex(d, x, y, ink ? 30 : 235 - (x + y) % 9);
      }
    return d;
  }();
  return page;
}

class NoPump : public PumpPort {
 public:
  void Pump() override {}
};

const char* kCompositions[] = {"black and white", "halftone (error diffusion)", "grey", "colour"};

void BM_CanvasToFirstFilteredPaint(benchmark::State& state) {
  App();
  const int composition = static_cast<int>(state.range(0));
  NoPump pump;
  for (auto _ : state) {
    ctest::Rig rig;
    rig.engine.pump = &pump;
    rig.context->preview.composition = composition;
    rig.context->preview.ditherEnabled = 1;
    rig.context->preview.patternNumber = 99;
    TPrevCoWin& canvas = rig.Make(GreyPreview());
    const QImage shot = rig.Grab();
    benchmark::DoNotOptimize(shot.constBits());
    if (canvas.viewPicture().isNull()) state.SkipWithError("no filtered view");
  }
  state.SetLabel(kCompositions[composition == 5 ? 3 : composition]);
}
BENCHMARK(BM_CanvasToFirstFilteredPaint)->Arg(0)->Arg(1)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_DirectResizeStep(benchmark::State& state) {
  App();
  const float from = static_cast<float>(state.range(0)) / 100, to = static_cast<float>(state.range(1)) / 100;
  NoPump pump;
  ctest::Rig rig;
  rig.engine.pump = &pump;
  rig.context->preview.composition = static_cast<int>(state.range(2));
  TPrevCoWin& canvas = rig.Make(GreyPreview());
  for (auto _ : state) {
    state.PauseTiming();
    canvas.DirectResize(from);
    state.ResumeTiming();
    canvas.DirectResize(to);
    benchmark::DoNotOptimize(canvas.filteredView());
  }
  state.SetLabel(std::string(kCompositions[state.range(2) == 5 ? 3 : state.range(2)]) + ", zoom " +
                 std::to_string(from).substr(0, 4) + " to " + std::to_string(to).substr(0, 4));
}
BENCHMARK(BM_DirectResizeStep)
    ->Args({50, 75, 2})
    ->Args({200, 225, 2})
    ->Args({200, 225, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
