// Rotation, deskew and imprint on A4 pages at 300 dpi (2480 x 3508 pixels):
// binary pages through the clean-up kit (hand-over, the kit's work, take-back),
// grey and colour pages through the plane rotation, the endorser through its
// exports, and Leptonica's own deskew and orthogonal rotation of the same page
// for comparison.
#include <benchmark/benchmark.h>

#include <imaging/clean_up_kit.h>
#include <imaging/plane_rotation.h>
#include <leptonica/allheaders.h>
#include <lib_records.h>
#include <win32.h>
#include <win32/library.h>
#include <win32/testing.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Times turning, straightening and stamping of synthetic A4 pages held in movable global memory.
// TextPage draws the ink for both the kit's and Leptonica's runs, so their times belong to the
// same picture. The kit's runs share one binding from Kit(), hand the page record over with Rotate
// or Deskew and take it back with GetScanFix inside the same iteration. The endorser run calls
// Kit() as well, but only for the platform root it sets up.
constexpr std::int32_t kWidth = 2480, kLines = 3508, kDpi = 300;

// Rounds a line up to whole boundary groups; boundary counts bits and must be a multiple of 8.
// 2480 one-bit pixels take 310 bytes at boundary 8, but 78 groups of 4, or 312 bytes, at boundary
// 32. The product is formed in 64 bits so that a wide line cannot overflow it.
std::int32_t LineBytes(std::int32_t width, std::int32_t bits, std::int32_t boundary) {
  return static_cast<std::int32_t>((static_cast<std::int64_t>(width) * bits + boundary - 1) / boundary * (boundary / 8));
}

// A page with a movable block, freed when it goes.
struct Page {
  LIB_IMAGE image{};
  Page(std::int32_t composition, std::int32_t bits, std::int32_t boundary) {
    image.nImageComposition = composition;
    image.nXResolution = image.nYResolution = kDpi;
    image.nPixelsPerLine = kWidth;
    image.nLines = kLines;
    image.nLineBoundary = boundary;
    image.nBitsPerPixel = bits;
    image.nBytesPerLine = LineBytes(kWidth, bits, boundary);
    image.dwDataSize = static_cast<std::uint32_t>(image.nBytesPerLine) * kLines;
    // GHND gives a movable block filled with zeros, so a page that nobody fills is still defined.
    image.hImageData = GlobalAlloc(GHND, image.dwDataSize);
  }
  // Frees whichever handle the record holds at the end, as the record is passed by pointer to
  // calls that may change it.
  ~Page() {
    if (image.hImageData) GlobalFree(image.hImageData);
  }
  // The pointer holds until the matching Unlock; fetch it again after handing the record to a
  // call.
  std::uint8_t* Lock() { return static_cast<std::uint8_t*>(GlobalLock(image.hImageData)); }
  void Unlock() { GlobalUnlock(image.hImageData); }
};

// Text-like ink: lines of letter strokes, turned by `degrees` about the
// centre; 1 bits are ink.
std::vector<std::uint8_t> TextPage(double degrees, std::int32_t bpl) {
  // The upright page takes one byte per pixel, which keeps the lookup during the turn free of bit
  // arithmetic.
  std::vector<std::uint8_t> ideal(static_cast<std::size_t>(kWidth) * kLines, 0);
  // The fixed seed makes each call draw the same words, so the upright and the skewed page differ
  // only in angle.
  std::uint32_t seed = 7;
  auto next = [&](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int top = 200; top + 40 < kLines - 200; top += 60) {
    int x = 200;
    // A word starts at column 2219 at the latest and has at most nine letters 17 apart, so its
    // last stroke ends at column 2364 and cannot spill into the next row.
    while (x < kWidth - 260) {
      const int letters = 2 + static_cast<int>(next(8));
      for (int l = 0; l < letters; ++l, x += 17) {
        const int rise = next(4) == 0 ? 10 : 0;
        for (int y = top - rise; y < top + 26; ++y)
          for (int k = 0; k < 10; ++k) ideal[static_cast<std::size_t>(y) * kWidth + x + k] = 1;
      }
      x += 22 + static_cast<int>(next(12));
    }
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(bpl) * kLines, 0);
  const double a = degrees * 3.14159265358979 / 180, c = std::cos(a), s = std::sin(a);
  for (int y = 0; y < kLines; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const double dx = x - kWidth / 2.0, dy = y - kLines / 2.0;
      // Works backwards from the target pixel to its source, so the turned page gets no holes. At
      // 3 degrees the pixel at (2240, 1754), 1000 right of the centre, reads the upright page at
      // (2239, 1702).
      const long u = std::lround(kWidth / 2.0 + dx * c + dy * s), v = std::lround(kLines / 2.0 - dx * s + dy * c);
      // Corners whose source lies outside the upright page stay paper.
      if (u >= 0 && v >= 0 && u < kWidth && v < kLines && ideal[static_cast<std::size_t>(v) * kWidth + u])
        bytes[static_cast<std::size_t>(y) * bpl + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
  return bytes;
}

// One platform root and one kit binding for the whole run.
CCleanUpKit& Kit() {
  // Built on the first call and kept until the process ends. The root is set before Bind, and a
  // failed Bind aborts, since no kit figure would mean anything without it.
  static CCleanUpKit* kit = [] {
    w32test::UseTemporaryRoot();
    auto* k = new CCleanUpKit;
    if (k->Bind() != 0) std::abort();
    return k;
  }();
  return *kit;
}

void BM_RotateBinary(benchmark::State& state) {
  CCleanUpKit& kit = Kit();
  Page page(LIB_COMP_BINARY, 1, 8);
  const auto text = TextPage(0, page.image.nBytesPerLine);
  std::memcpy(page.Lock(), text.data(), text.size());
  page.Unlock();
  const auto code = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    // The page is not refilled between iterations: each turn starts from what the last take-back
    // left in the record.
    if (kit.Rotate(&page.image, code) != 0 || kit.GetScanFix(&page.image) != 0) state.SkipWithError("kit failed");
  }
  state.SetLabel("hand-over, turn, take-back");
}
BENCHMARK(BM_RotateBinary)->Arg(LIB_ROTATE_CW90)->Arg(LIB_ROTATE_180)->Unit(benchmark::kMillisecond);

void BM_RotatePlane(benchmark::State& state) {
  const auto bits = static_cast<std::int32_t>(state.range(0));
  const auto code = static_cast<std::int32_t>(state.range(1));
  Page page(bits == 24 ? LIB_COMP_COLOR : LIB_COMP_GREY, bits, 32);
  std::uint8_t* p = page.Lock();
  // 7 is odd, so the pattern runs through all 256 byte values before it repeats.
  for (std::uint32_t i = 0; i < page.image.dwDataSize; ++i) p[i] = static_cast<std::uint8_t>(i * 7);
  page.Unlock();
  for (auto _ : state) {
    if (imaging::ColorRotate(&page.image, code, nullptr) != 0) state.SkipWithError("rotation failed");
  }
  // The size is read after the last turn. 2480 and 3508 are both multiples of 4, so lines need no
  // padding upright or sideways, and a quarter turn leaves the byte count as it was.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * page.image.dwDataSize);
  state.SetLabel(bits == 24 ? "colour" : "grey");
}
BENCHMARK(BM_RotatePlane)
    ->Args({8, LIB_ROTATE_CW90})
    ->Args({8, LIB_ROTATE_180})
    ->Args({24, LIB_ROTATE_CW90})
    ->Args({24, LIB_ROTATE_180})
    ->Unit(benchmark::kMillisecond);

void BM_DeskewBinary(benchmark::State& state) {
  CCleanUpKit& kit = Kit();
  Page page(LIB_COMP_BINARY, 1, 8);
  const auto skewed = TextPage(3.0, page.image.nBytesPerLine);
  for (auto _ : state) {
    // The skewed page is put back before each run, untimed; otherwise later iterations would
    // measure a page that is already straight.
    state.PauseTiming();
    std::memcpy(page.Lock(), skewed.data(), skewed.size());
    page.Unlock();
    state.ResumeTiming();
    if (kit.Deskew(&page.image) != 0 || kit.GetScanFix(&page.image) != 0) state.SkipWithError("kit failed");
  }
  state.SetLabel("kit: hand-over, deskew, take-back");
}
BENCHMARK(BM_DeskewBinary)->Unit(benchmark::kMillisecond);

// Leptonica's own deskew of the same page, already a Leptonica image.
// A text page turned by degrees as a Leptonica image.
PIX* LeptonicaTextPage(double degrees) {
  const std::int32_t bpl = LineBytes(kWidth, 1, 8);
  const auto bytes = TextPage(degrees, bpl);
  PIX* pix = pixCreate(kWidth, kLines, 1);
  l_uint32* data = pixGetData(pix);
  const int wpl = pixGetWpl(pix);
  // Leptonica keeps the leftmost pixel in the top bit of a 32-bit word, so bytes are placed by
  // shifting, whatever the host's byte order. Byte 5 of a line goes to word 1, shifted by 16. A
  // new pix is all zeros, which lets the bytes be ORed in.
  for (int y = 0; y < kLines; ++y)
    for (int i = 0; i < bpl; ++i)
      data[y * wpl + i / 4] |= static_cast<l_uint32>(bytes[static_cast<std::size_t>(y) * bpl + i]) << (24 - 8 * (i % 4));
  return pix;
}

void BM_LeptonicaDeskew(benchmark::State& state) {
  PIX* pix = LeptonicaTextPage(3.0);
  for (auto _ : state) {
    // The source pix is left as it was, so nothing needs restoring; only the result must be
    // destroyed in each iteration. The 0 selects the default search reduction.
    PIX* done = pixDeskew(pix, 0);
    benchmark::DoNotOptimize(done);
    pixDestroy(&done);
  }
  pixDestroy(&pix);
  state.SetLabel("pixDeskew");
}
BENCHMARK(BM_LeptonicaDeskew)->Unit(benchmark::kMillisecond);

// Leptonica's own quarter turn and half turn of the same upright page, already
// a Leptonica image: the reference of BM_RotateBinary.
void BM_LeptonicaRotateOrth(benchmark::State& state) {
  PIX* pix = LeptonicaTextPage(0);
  // Counts clockwise quarter turns: 1 matches LIB_ROTATE_CW90, 2 matches LIB_ROTATE_180.
  const int quads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    PIX* done = pixRotateOrth(pix, quads);
    benchmark::DoNotOptimize(done);
    pixDestroy(&done);
  }
  pixDestroy(&pix);
  state.SetLabel("pixRotateOrth");
}
BENCHMARK(BM_LeptonicaRotateOrth)->Arg(1)->Arg(2)->ArgName("quarter_turns")->Unit(benchmark::kMillisecond);

using RunFn = std::uint32_t (*)(LIB_IMAGE*, LIB_ENDORSER_DATA*, LIB_ENDORSER_FONT*);
using InitFn = std::uint32_t (*)();

void BM_Imprint(benchmark::State& state) {
  Kit();  // the platform root
  // Static, so the library is loaded once although the function is entered anew for each argument
  // pair.
  static HMODULE endorser = LoadLibraryA(KESTO_STAGE_DIR "/windows/twain_32/kesto_v2/scanctrl/Endorser.dll");
  if (!endorser) {
    state.SkipWithError("no endorser");
    return;
  }
  auto init = reinterpret_cast<InitFn>(GetProcAddress(endorser, "edInitEndorser"));
  auto run = reinterpret_cast<RunFn>(GetProcAddress(endorser, "edRunEndorser"));
  init();
  const bool grey = state.range(0) == 8;
  Page page(grey ? LIB_COMP_GREY : LIB_COMP_BINARY, grey ? 8 : 1, 32);
  LIB_ENDORSER_DATA data{};
  data.nImprintX = 120;
  data.nImprintY = 3300;
  std::strcpy(data.szText, "KESTO 2024/05/17 12:34 No.000123");
  LIB_ENDORSER_FONT font{};
  std::strcpy(font.szFaceName, "Arial");
  font.nPoints = static_cast<std::int32_t>(state.range(1));
  for (auto _ : state) {
    // Only the low 16 bits decide success. The text is stamped again and again at the same place
    // of the same page.
    if ((run(&page.image, &data, &font) & 0xFFFF) != 0) state.SkipWithError("imprint failed");
  }
  state.SetLabel(grey ? "grey page" : "binary page");
}
BENCHMARK(BM_Imprint)->Args({1, 10})->Args({8, 10})->Args({8, 24})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
