// The emulated scanner's rendering of one line-art page: the letter area at
// 300 dpi (2544 x 3300, whole words as the source asks for line art) with an
// A4 document on the glass, as bench/whole-scan scans it, rendered by
// RenderPage and read through a PageRenderer in blocks of whole lines as the
// device hands them out. Line art by a threshold, an ordered halftone and
// error diffusion; a fed sheet (a new page number each sheet, so no two pages
// are alike); beside them a plain pass over the bytes of the page: a copy of
// a line-art page's bytes into a fresh page, and one reading of the levels of
// a grey page already in memory.
#include <benchmark/benchmark.h>

#include <emuscsi/page.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int kWidth = 2544;
constexpr int kLines = 3300;
constexpr std::size_t kBlock = 0xFFFF;

enum Kind { threshold, ordered, diffused, grey };

emuscsi::ScanSpec SpecOf(int kind) {
  emuscsi::ScanSpec s;
  s.width = kWidth;
  s.length = kLines;
  s.composition = kind == grey ? 2 : kind == threshold ? 0 : 1;
  s.threshold = 128;
  s.halftone = kind == diffused ? 3 : 2;
  return s;
}

const char* NameOf(int kind) {
  static const char* const kNames[] = {"threshold", "ordered", "diffused", "grey"};
  return kNames[kind];
}

void BM_RenderPage(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  state.SetLabel(NameOf(kind));
  emuscsi::Sheet sheet;
  sheet.number = 1;
  const emuscsi::ScanSpec spec = SpecOf(kind);
  std::size_t bytes = 0;
  for (auto _ : state) {
    emuscsi::Page page = emuscsi::RenderPage(sheet, {}, spec);
    benchmark::DoNotOptimize(page.data.data());
    bytes += page.data.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_RenderPage)->DenseRange(threshold, grey)->ArgName("kind")->UseRealTime()->Unit(benchmark::kMillisecond);

// Sheets fed one after the other, each its own page number, read in blocks
// of whole lines into one buffer (the initiator's).
void BM_FedPagesRead(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  state.SetLabel(NameOf(kind));
  const emuscsi::ScanSpec spec = SpecOf(kind);
  emuscsi::Placement fed;
  fed.left = (2159 - 2100) / 2;
  fed.ends_with_sheet = true;
  const auto line = static_cast<std::size_t>(emuscsi::BytesPerLine(spec.composition, kWidth));
  std::vector<std::uint8_t> buffer(line * kLines);
  const std::size_t block = kBlock / line * line;
  std::size_t bytes = 0;
  int number = 1;
  for (auto _ : state) {
    emuscsi::Sheet sheet;
    sheet.number = number++;
    emuscsi::PageRenderer page(sheet, fed, spec);
    std::size_t at = 0;
    while (std::size_t got = page.Read(buffer.data() + at, std::min(block, page.size() - at))) at += got;
    benchmark::DoNotOptimize(buffer.data());
    bytes += at;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_FedPagesRead)->DenseRange(threshold, diffused)->ArgName("kind")->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor: a line-art page's bytes copied into a fresh page, as a page
// kept whole is handed out.
void BM_PlainPassLineArtCopy(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>((kWidth + 7) / 8) * kLines;
  std::vector<std::uint8_t> source(size, 0x5A);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::vector<std::uint8_t> page(size);
    std::memcpy(page.data(), source.data(), size);
    benchmark::DoNotOptimize(page.data());
    bytes += size;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_PlainPassLineArtCopy)->UseRealTime()->Unit(benchmark::kMillisecond);

// One pass over the levels of a grey page already in memory, counting its
// dark pixels: what reading each pixel's level once costs.
void BM_PlainPassOverGreyLevels(benchmark::State& state) {
  const emuscsi::Page grey_page = emuscsi::RenderPage(emuscsi::Sheet{}, {}, SpecOf(grey));
  const std::uint8_t* const levels = grey_page.data.data();
  const std::size_t size = grey_page.data.size();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::uint32_t dark = 0;
    for (std::size_t i = 0; i < size; ++i) dark += levels[i] < 128 ? 1u : 0u;
    benchmark::DoNotOptimize(dark);
    bytes += size;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_PlainPassOverGreyLevels)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
