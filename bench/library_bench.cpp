// The image library on A4 pages at 300 dpi (2480 x 3508): DIB conversion,
// G3 1D, G4 and MH compression and TIFF writing through the real library and
// kit, beside libtiff's own coders on the same page (in process; for G4 also
// tiffcp -c g4).
#include <benchmark/benchmark.h>

#include <library/lb_api.h>
#include <lib_records.h>
#include <win32.h>
#include <win32/files.h>
#include <win32/library.h>
#include <win32/testing.h>

#include <tiffio.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Measures the image library through its exports, one page per iteration. lib() loads the library
// once and keeps its entry points; A4() keeps one ready page of each composition. An iteration
// gives the library a copy with Hand, times a single export, and empties the library again with
// TakeBack or its own unload call, all but the export with the clock stopped. The libtiff run
// codes the same binary page into a Memory sink, and the tiffcp run starts from a file which the
// library wrote.
constexpr int kWidth = 2480;
constexpr int kLines = 3508;
constexpr int kDpi = 300;

// The entry points stay valid for the whole run, because the module is never freed here.
struct Library {
  HMODULE module = nullptr;
  LPFN_lbLoadImage load = nullptr;
  LPFN_lbUnloadImage unload = nullptr;
  LPFN_lbChangeFormat format = nullptr;
  LPFN_lbDoCompress compress = nullptr;
  LPFN_lbSaveImageFile save = nullptr;
  std::string temp;  // Windows-style temp folder with its separator
};

// Set up on the first call. The temporary root comes first, so that the Windows and temp folders
// asked for afterwards are those of the root. A library that does not load ends the process, as
// the runs here have no use without it.
Library& lib() {
  static Library l = [] {
    Library l;
    w32test::UseTemporaryRoot();
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    l.module = LoadLibraryA((std::string(windows) + "\\Twain_32\\Kesto_V2\\scanctrl\\Library.dll").c_str());
    if (!l.module) {
      std::fprintf(stderr, "cannot load the library: %s\n", w32::LastLoadError().c_str());
      std::exit(1);
    }
    reinterpret_cast<LPFN_lbInit>(GetProcAddress(l.module, "lbInit"))();  // the endorser may be missing
    l.load = reinterpret_cast<LPFN_lbLoadImage>(GetProcAddress(l.module, "lbLoadImage"));
    l.unload = reinterpret_cast<LPFN_lbUnloadImage>(GetProcAddress(l.module, "lbUnloadImage"));
    l.format = reinterpret_cast<LPFN_lbChangeFormat>(GetProcAddress(l.module, "lbChangeFormat"));
    l.compress = reinterpret_cast<LPFN_lbDoCompress>(GetProcAddress(l.module, "lbDoCompress"));
    l.save = reinterpret_cast<LPFN_lbSaveImageFile>(GetProcAddress(l.module, "lbSaveImageFile"));
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    // Callers append a bare file name, which works because GetTempPathA ends its result with a
    // backslash.
    l.temp = temp;
    return l;
  }();
  return l;
}

// Pages: a binary page of text-like strokes, a grey ramp with texture, a colour field.
struct Page {
  // The record describes the pixels but holds no handle; Hand attaches a fresh block to its own
  // copy.
  LIB_IMAGE record{};
  std::vector<std::uint8_t> pixels;
};

// Builds the record first and then the pixels from it, so line length and data size must be set
// before the loops. Everything follows from the coordinates, which makes the page the same in each
// run.
Page MakeA4(int composition) {
  Page p;
  LIB_IMAGE& r = p.record;
  r.nImageComposition = composition;
  r.bPolarity = 1;
  r.nXResolution = r.nYResolution = kDpi;
  r.nPixelsPerLine = kWidth;
  r.nLines = kLines;
  r.nLineBoundary = 32;
  r.nBitsPerPixel = composition == LIB_COMP_BINARY ? 1 : composition == LIB_COMP_GREY ? 8 : 24;
  // Lines are padded to 32 bits: 312 bytes for binary (310 of them pixels), 2480 for grey and 7440
  // for colour.
  r.nBytesPerLine = (kWidth * r.nBitsPerPixel + 31) / 32 * 4;
  r.dwDataSize = static_cast<std::uint32_t>(r.nBytesPerLine) * kLines;
  if (composition == LIB_COMP_BINARY) {
    r.Palette.dwCount = 2;
    // Entry 0 stays all zero, so a 0 bit is black ink and a 1 bit is white paper.
    r.Palette.Entry[1] = {1, 255, 255, 255, {}};
  } else if (composition == LIB_COMP_GREY) {
    r.Palette.dwCount = 256;
    r.Palette.dwKind = SCN_PALETTE_KIND_GREY256;
    for (int i = 0; i < 256; ++i) {
      auto v = static_cast<std::uint8_t>(i);
      r.Palette.Entry[i] = {v, v, v, v, {}};
    }
  }
  p.pixels.assign(r.dwDataSize, 0);
  for (int y = 0; y < kLines; ++y) {
    std::uint8_t* line = p.pixels.data() + static_cast<std::size_t>(y) * r.nBytesPerLine;
    for (int x = 0; x < kWidth; ++x) {
      if (composition == LIB_COMP_BINARY) {
        // Lines of "text" 40 pixels high with 20-pixel gaps, margins white.
        bool in_text = x > 200 && x < 2280 && y > 250 && y < 3250 && (y % 60) < 40;
        // Slanted strokes plus a bar two pixels wide every 23 columns. At (300, 300) the sum is
        // 100 + 75 = 175, which 5 divides, so that pixel is ink.
        bool ink = in_text && ((x / 3 + y / 4) % 5 == 0 || (x % 23 < 2));
        if (!ink) line[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));  // 1: paper
      } else if (composition == LIB_COMP_GREY) {
        // The mask keeps the texture between 0 and 31, so levels run from 200 to 231 and never
        // wrap.
        line[x] = static_cast<std::uint8_t>(200 + ((x * 7 + y * 3) & 31));
      } else {
        // The casts keep the low byte only, so the ramps start over every 256 pixels or lines.
        line[3 * x] = static_cast<std::uint8_t>(x);
        line[3 * x + 1] = static_cast<std::uint8_t>(y);
        line[3 * x + 2] = static_cast<std::uint8_t>(x ^ y);
      }
    }
  }
  return p;
}

// The first call builds all three pages, whichever is asked for. The benchmarks call it ahead of
// their loops, which keeps that work out of the timing. Any value other than binary or grey gets
// the colour page.
const Page& A4(int composition) {
  static Page binary = MakeA4(LIB_COMP_BINARY);
  static Page grey = MakeA4(LIB_COMP_GREY);
  static Page colour = MakeA4(LIB_COMP_COLOR);
  return composition == LIB_COMP_BINARY ? binary : composition == LIB_COMP_GREY ? grey : colour;
}

// Hands a fresh copy of the page to the library.
void Hand(const Page& page) {
  // The cached record is copied so that the handle set here never reaches the shared page.
  LIB_IMAGE r = page.record;
  // The block is not freed here: it goes with the record to the library, and the handle to free is
  // the one that unload gives back.
  r.hImageData = GlobalAlloc(GMEM_MOVEABLE, r.dwDataSize);
  std::memcpy(GlobalLock(r.hImageData), page.pixels.data(), r.dwDataSize);
  GlobalUnlock(r.hImageData);
  SCN_PALETTE none{};
  lib().load(&r, LIB_FORMAT_CHUNKY, &none);
}

// Must follow each Hand, or blocks would pile up over the iterations. The handle is tested because
// out starts without one.
void TakeBack() {
  LIB_IMAGE out{};
  lib().unload(&out);
  if (out.hImageData) GlobalFree(out.hImageData);
}

void BM_ChangeFormatToDib(benchmark::State& state) {
  const Page& page = A4(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    Hand(page);
    state.ResumeTiming();
    // 0x40000 is the only result taken as success, here and for the other timed exports.
    if (lib().format(LIB_FORMAT_DIB) != 0x40000) state.SkipWithError("lbChangeFormat failed");
    state.PauseTiming();
    TakeBack();
    state.ResumeTiming();
  }
  // The rate counts the bytes of the unconverted page, not of the result.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * page.record.dwDataSize);
}
BENCHMARK(BM_ChangeFormatToDib)->Arg(LIB_COMP_BINARY)->Arg(LIB_COMP_GREY)->Arg(LIB_COMP_COLOR)->Unit(benchmark::kMillisecond);

// The codings compared with libtiff's coders: G3 1D, G4, MH.
void CodingArgs(benchmark::internal::Benchmark* b) {
  b->Arg(LIB_COMPRESS_G3_1D)->Arg(LIB_COMPRESS_G4)->Arg(LIB_COMPRESS_MH)->ArgName("coding");
}

void BM_Compress(benchmark::State& state) {
  const Page& page = A4(LIB_COMP_BINARY);
  const int coding = static_cast<int>(state.range(0));
  std::uint32_t stream = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Hand(page);
    state.ResumeTiming();
    if (lib().compress(coding) != 0x40000) state.SkipWithError("lbDoCompress failed");
    state.PauseTiming();
    // Unloads by hand instead of through TakeBack, because the coded size has to be read from the
    // record before the block is freed.
    LIB_IMAGE out{};
    lib().unload(&out);
    stream = out.dwDataSize;
    GlobalFree(out.hImageData);
    state.ResumeTiming();
  }
  state.counters["stream_bytes"] = stream;
}
BENCHMARK(BM_Compress)->Apply(CodingArgs)->Unit(benchmark::kMillisecond);

void BM_SaveTiff(benchmark::State& state) {
  const Page& page = A4(static_cast<int>(state.range(0)));
  // A named string, since the export takes a writable char pointer.
  std::string path = lib().temp + "bench.tif";
  for (auto _ : state) {
    state.PauseTiming();
    Hand(page);
    state.ResumeTiming();
    if (lib().save(LIB_FILE_TIFF, path.data()) != 0x40000) state.SkipWithError("lbSaveImageFile failed");
    state.PauseTiming();
    TakeBack();
    // The file is removed untimed, so each save creates a new one rather than overwriting the
    // last.
    DeleteFileA(path.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * page.record.dwDataSize);
}
BENCHMARK(BM_SaveTiff)->Arg(LIB_COMP_BINARY)->Arg(LIB_COMP_GREY)->Arg(LIB_COMP_COLOR)->Unit(benchmark::kMillisecond);

// libtiff's G4 coder in this process, into memory: what the kit's coding costs
// without the library and kit around it.
struct Memory {
  // Belongs to the caller, so the bytes can still be read after TIFFClose.
  std::vector<std::uint8_t> bytes;
  std::uint64_t pos = 0;
};
// Reading nothing is enough here, as the file is only written.
tmsize_t MemRead(thandle_t, void*, tmsize_t) { return 0; }
tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<Memory*>(h);
  // Grows only when the write passes the end. libtiff seeks back to fill in the directory offset
  // at byte 4 of the header, and that write must replace bytes in place instead of appending.
  if (m->pos + n > m->bytes.size()) m->bytes.resize(m->pos + n);
  std::memcpy(m->bytes.data() + m->pos, buf, static_cast<std::size_t>(n));
  m->pos += n;
  return n;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<Memory*>(h);
  // Moves the position alone. If it lands past the end, the next write's resize fills the gap with
  // zeros.
  m->pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->pos + off : m->bytes.size() + off;
  return m->pos;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<Memory*>(h)->bytes.size(); }
// 0 tells libtiff that there is no mapping, so MemUnmap has nothing to undo.
int MemMap(thandle_t, void**, toff_t*) { return 0; }
void MemUnmap(thandle_t, void*, toff_t) {}

void BM_LibtiffInProcess(benchmark::State& state) {
  const Page& page = A4(LIB_COMP_BINARY);
  const int coding = static_cast<int>(state.range(0));
  const std::uint16_t compression = coding == LIB_COMPRESS_G4   ? COMPRESSION_CCITTFAX4
                                    : coding == LIB_COMPRESS_MH ? COMPRESSION_CCITTRLE
                                                                : COMPRESSION_CCITTFAX3;
  // 310 bytes, the pixels alone; the two padding bytes of each page line are left out.
  std::vector<std::uint8_t> row(kWidth / 8);
  std::uint64_t stream = 0;
  for (auto _ : state) {
    Memory m;
    TIFF* t = TIFFClientOpen("bench", "w", &m, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kLines);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    // Option 0 asks for one-dimensional coding. The tag belongs to the Group 3 codec, so it can be
    // set only once the compression is chosen.
    if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, static_cast<std::uint32_t>(0));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    // A single strip holds the whole page, so the coder is not restarted partway.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kLines);
    for (int y = 0; y < kLines; ++y) {
      const std::uint8_t* src = page.pixels.data() + static_cast<std::size_t>(y) * page.record.nBytesPerLine;
      // The page has 1 for paper while MINISWHITE wants 0 for white: a paper byte 0xFF becomes
      // 0x00. This inversion is part of the measured time.
      for (std::size_t k = 0; k < row.size(); ++k) row[k] = static_cast<std::uint8_t>(~src[k]);
      TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFClose(t);
    stream = m.bytes.size();
    benchmark::DoNotOptimize(m.bytes.data());
  }
  // Includes the TIFF header and directory, so it is larger than the coded data alone.
  state.counters["file_bytes"] = static_cast<double>(stream);
}
BENCHMARK(BM_LibtiffInProcess)->Apply(CodingArgs)->Unit(benchmark::kMillisecond);

// tiffcp -c g4 on the same page, as the library writes it uncoded: a program
// start, a file read and a file write around libtiff's coder.
void BM_TiffcpG4(benchmark::State& state) {
  const Page& page = A4(LIB_COMP_BINARY);
  std::string in = lib().temp + "tiffcp-in.tif";
  Hand(page);
  lib().save(LIB_FILE_TIFF, in.data());
  TakeBack();
  // The shell and std::remove work on host paths, so the Windows-style names are translated first.
  std::string host_in = w32::HostPath(in);
  std::string host_out = w32::HostPath(lib().temp + "tiffcp-out.tif");
  std::string command = "tiffcp -c g4 '" + host_in + "' '" + host_out + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("tiffcp failed");
    state.PauseTiming();
    std::remove(host_out.c_str());
    state.ResumeTiming();
  }
  std::remove(host_in.c_str());
}
// The work happens in a child process, whose CPU time this process's clock would miss, so wall
// time is used.
BENCHMARK(BM_TiffcpG4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
