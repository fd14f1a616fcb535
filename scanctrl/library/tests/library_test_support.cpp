#include "library_test_support.h"

#include <sfkit/sf_kit.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/wait.h>

namespace libtest {

namespace {

std::string StageDir() {
  const char* s = std::getenv("KESTO_STAGE");
  return s ? s : "";
}

template <class F>
void Bind(HMODULE m, const char* name, F& out) {
  out = reinterpret_cast<F>(GetProcAddress(m, name));
  ASSERT_NE(out, nullptr) << name;
}

std::int32_t BitsOf(std::int32_t composition) {
  switch (composition) {
    case LIB_COMP_BINARY:
    case LIB_COMP_BINARY2: return 1;
    case LIB_COMP_COLOR_PALETTE:
    case LIB_COMP_COLOR: return 24;
    default: return 8;
  }
}

std::uint32_t Hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

// Eight colours, stored with index bytes in reverse order so that lookups by
// index byte and by position differ.
constexpr std::uint8_t kEight[8][3] = {{0, 0, 0},   {255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                       {255, 255, 0}, {0, 255, 255}, {255, 0, 255}, {255, 255, 255}};

}  // namespace

LIB_IMAGE MakePage(const PageSpec& spec, const Pattern& pattern) {
  LIB_IMAGE page{};
  page.nImageComposition = spec.composition;
  page.bPolarity = spec.polarity;
  page.nXResolution = spec.dpi;
  page.nYResolution = spec.dpi;
  page.nPixelsPerLine = spec.pixels;
  page.nLines = spec.lines;
  page.nLineBoundary = spec.boundary;
  page.nBitsPerPixel = BitsOf(spec.composition);
  const std::int32_t unit = spec.boundary / 8;
  std::int32_t bytes = (spec.pixels * page.nBitsPerPixel + 7) / 8;
  page.nBytesPerLine = (bytes + unit - 1) / unit * unit;
  page.dwDataSize = static_cast<std::uint32_t>(page.nBytesPerLine) * static_cast<std::uint32_t>(spec.lines);
  page.dwCarried[0] = page.dwDataSize;
  page.dwCarried[1] = 0x12345678;
  page.dwCarried[2] = 0;
  page.dwCarried[3] = 1;

  SCN_PALETTE& pal = page.Palette;
  switch (spec.composition) {
    case LIB_COMP_BINARY:
    case LIB_COMP_BINARY2: {
      // Polarity 1: a 1 bit is white.
      std::uint8_t zero = spec.polarity == 1 ? 0 : 255;
      pal.dwCount = 2;
      pal.Entry[0] = {0, zero, zero, zero, {}};
      pal.Entry[1] = {1, static_cast<std::uint8_t>(255 - zero), static_cast<std::uint8_t>(255 - zero),
                      static_cast<std::uint8_t>(255 - zero), {}};
      break;
    }
    case LIB_COMP_GREY:
      pal.dwCount = 256;
      pal.dwKind = SCN_PALETTE_KIND_GREY256;
      for (int i = 0; i < 256; ++i) {
        auto v = static_cast<std::uint8_t>(i);
        pal.Entry[i] = {v, v, v, v, {}};
      }
      break;
    case LIB_COMP_COLOR8:
    case LIB_COMP_COLOR8B:
      pal.dwCount = 8;
      for (int i = 0; i < 8; ++i) {
        int index = 7 - i;
        pal.Entry[i] = {static_cast<std::uint8_t>(index), kEight[index][0], kEight[index][1], kEight[index][2], {}};
      }
      break;
    case LIB_COMP_COLOR_PALETTE:
      pal.dwCount = 256;
      for (int i = 0; i < 256; ++i) {
        auto v = static_cast<std::uint8_t>(i);
        pal.Entry[i] = {v, v, static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(v / 2), {}};
      }
      break;
    default: break;
  }

  page.hImageData = GlobalAlloc(GHND, page.dwDataSize);
  auto* data = static_cast<std::uint8_t*>(GlobalLock(page.hImageData));
  for (int y = 0; y < spec.lines; ++y) {
    std::uint8_t* line = data + static_cast<std::size_t>(y) * page.nBytesPerLine;
    // Pad bytes carry a marker, so that copies that take them along show.
    std::memset(line, 0x5A, page.nBytesPerLine);
    if (page.nBitsPerPixel == 1) std::memset(line, 0, bytes);
    for (int x = 0; x < spec.pixels; ++x) {
      Pixel p = pattern(x, y);
      switch (page.nBitsPerPixel) {
        case 1:
          if (p.v[0]) line[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
          break;
        case 8: line[x] = p.v[0]; break;
        default: std::memcpy(line + 3 * x, p.v, 3); break;
      }
    }
  }
  GlobalUnlock(page.hImageData);
  return page;
}

Pixel PagePixel(const LIB_IMAGE& page, const std::uint8_t* data, int x, int y) {
  const std::uint8_t* line = data + static_cast<std::size_t>(y) * page.nBytesPerLine;
  switch (page.nBitsPerPixel) {
    case 1: return Pixel{{static_cast<std::uint8_t>((line[x / 8] >> (7 - x % 8)) & 1), 0, 0}};
    case 8: return Pixel{{line[x], 0, 0}};
    default: return Pixel{{line[3 * x], line[3 * x + 1], line[3 * x + 2]}};
  }
}

Pixel PaletteColour(const LIB_IMAGE& page, unsigned i) {
  for (std::uint32_t k = 0; k < page.Palette.dwCount && k < 256; ++k)
    if (page.Palette.Entry[k].index == i) {
      const SCN_PALETTE_ENTRY& e = page.Palette.Entry[k];
      return Pixel{{e.red, e.green, e.blue}};
    }
  return Pixel{{0, 0, 0}};
}

Pixel PixelColour(const LIB_IMAGE& page, const Pixel& p) {
  return page.nBitsPerPixel == 24 ? p : PaletteColour(page, p.v[0]);
}

std::vector<std::uint8_t> BlockBytes(HGLOBAL block, std::size_t bytes) {
  std::vector<std::uint8_t> out(bytes);
  const auto* p = static_cast<const std::uint8_t*>(GlobalLock(block));
  if (p && bytes) std::memcpy(out.data(), p, bytes);
  if (p) GlobalUnlock(block);
  return out;
}

std::vector<std::uint8_t> BlockBytes(HGLOBAL block) { return BlockBytes(block, GlobalSize(block)); }

Pattern BinaryText() {
  return [](int x, int y) {
    bool ink = ((x / 3 + y / 5) % 7 == 0) || (y % 37 < 3 && x % 50 < 30) || ((x - y) % 61 == 0);
    return Pixel{{static_cast<std::uint8_t>(ink ? 0 : 1), 0, 0}};  // 1: paper on a polarity-1 page
  };
}

Pattern BinaryNoise(std::uint32_t seed) {
  return [seed](int x, int y) { return Pixel{{static_cast<std::uint8_t>(Hash(x, y, seed) & 1), 0, 0}}; };
}

Pattern GreyRamp() {
  return [](int x, int y) { return Pixel{{static_cast<std::uint8_t>((x * 7 + y * 3) & 0xFF), 0, 0}}; };
}

Pattern EightColours() {
  return [](int x, int y) { return Pixel{{static_cast<std::uint8_t>((x / 4 + y / 3) % 8), 0, 0}}; };
}

Pattern ColourField() {
  return [](int x, int y) {
    return Pixel{{static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 9), static_cast<std::uint8_t>(x ^ y)}};
  };
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& hostPath, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& hostPath) {
  std::error_code ec;
  return std::filesystem::exists(hostPath, ec);
}

CommandResult RunCommand(const std::string& command) {
  CommandResult r{-1, ""};
  std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int st = ::pclose(p);
  r.exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

RgbImage ReadBmpWithNetpbm(const std::string& hostPath) {
  RgbImage img;
  std::string ppm = hostPath + ".ppm";
  CommandResult r = RunCommand("bmptopnm '" + hostPath + "' | ppmtoppm > '" + ppm + "'");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::vector<std::uint8_t> bytes = ReadWholeFile(ppm);
  std::remove(ppm.c_str());
  // P6 <w> <h> <max> <one whitespace> <data>
  std::string head(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 64));
  std::istringstream in(head);
  std::string magic;
  int maxval = 0;
  in >> magic >> img.width >> img.height >> maxval;
  if (magic != "P6" || maxval != 255) {
    ADD_FAILURE() << "not an 8-bit PPM from bmptopnm: " << r.output;
    return RgbImage{};
  }
  std::size_t offset = static_cast<std::size_t>(in.tellg()) + 1;
  std::size_t need = static_cast<std::size_t>(img.width) * img.height * 3;
  if (bytes.size() < offset + need) {
    ADD_FAILURE() << "short PPM";
    return RgbImage{};
  }
  img.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                 bytes.begin() + static_cast<std::ptrdiff_t>(offset + need));
  return img;
}

RgbImage ReadTiffWithLibtiff(const std::string& hostPath) {
  RgbImage img;
  TIFF* tif = TIFFOpen(hostPath.c_str(), "r");
  if (!tif) {
    ADD_FAILURE() << "libtiff cannot open " << hostPath;
    return img;
  }
  std::uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(w) * h);
  if (TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0) != 1) {
    ADD_FAILURE() << "libtiff cannot read " << hostPath;
    TIFFClose(tif);
    return img;
  }
  TIFFClose(tif);
  img.width = static_cast<int>(w);
  img.height = static_cast<int>(h);
  img.rgb.resize(raster.size() * 3);
  for (std::size_t i = 0; i < raster.size(); ++i) {
    img.rgb[3 * i] = static_cast<std::uint8_t>(TIFFGetR(raster[i]));
    img.rgb[3 * i + 1] = static_cast<std::uint8_t>(TIFFGetG(raster[i]));
    img.rgb[3 * i + 2] = static_cast<std::uint8_t>(TIFFGetB(raster[i]));
  }
  return img;
}

std::string Hex(std::uint32_t word) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", word);
  return buf;
}

void LibraryTest::UseTestKit(const std::string& variant) {
  namespace fs = std::filesystem;
  fs::path tree = fs::path(root) / "install";
  fs::create_directories(tree / "lib");
  fs::create_symlink(fs::path(KESTO_TEST_KITS) / variant / "cdirw32d.so", tree / "lib" / "cdirw32d.so");
  fs::create_directory_symlink(fs::path(StageDir()) / "windows", tree / "windows");
  w32test::SetSetting("install_dir", tree.string());
}

void LibraryTest::SetUp() {
  ASSERT_FALSE(StageDir().empty()) << "KESTO_STAGE is not set";
  root = w32test::UseTemporaryRoot();
  live_before = w32test::GlobalLiveCount();
  std::string variant = KitVariant();
  if (!variant.empty()) UseTestKit(variant);

  char windows[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryA(windows, sizeof windows), 0u);
  std::string path = std::string(windows) + "\\Twain_32\\kesto_v2\\scanctrl\\Library.dll";
  module = LoadLibraryA(path.c_str());
  ASSERT_NE(module, nullptr) << path << ": " << w32::LastLoadError();
  Bind(module, "lbInit", lb.lbInit);
  Bind(module, "lbLoadImage", lb.lbLoadImage);
  Bind(module, "lbGetFastestSequence", lb.lbGetFastestSequence);
  Bind(module, "lbDoRotate", lb.lbDoRotate);
  Bind(module, "lbDoSkew", lb.lbDoSkew);
  Bind(module, "lbDoEndorser", lb.lbDoEndorser);
  Bind(module, "lbDoChangeColorDepth", lb.lbDoChangeColorDepth);
  Bind(module, "lbDoCompress", lb.lbDoCompress);
  Bind(module, "lbSaveImageFile", lb.lbSaveImageFile);
  Bind(module, "lbChangeFormat", lb.lbChangeFormat);
  Bind(module, "lbUnloadImage", lb.lbUnloadImage);
  Bind(module, "lbDiscard", lb.lbDiscard);
  Bind(module, "lbLoadFile", lb.lbLoadFile);
  Bind(module, "lbDeleteFile", lb.lbDeleteFile);
  Bind(module, "lbFittingRightEndorser", lb.lbFittingRightEndorser);

  const std::string cleanup = CleanUpKitVariant();
  if (cleanup == "none") {
    w32test::SetSetting("system_dir", root + "/no-system-folder");
  } else if (!cleanup.empty()) {
    const std::string folder = std::string(KESTO_CLEANUP_TEST_KITS) + "/" + cleanup;
    w32test::SetSetting("system_dir", folder);
    cleanup_kit = LoadLibraryA((folder + "/SfKesto.dll").c_str());
    ASSERT_NE(cleanup_kit, nullptr) << w32::LastLoadError();
    CleanUpReset();
  }
  BeforeInit();
  w32test::ClearMessageBoxLog();
  init_word = lb.lbInit();
  ASSERT_EQ(init_word, ExpectedInit()) << Hex(init_word);
  if (!variant.empty()) {
    kit = LoadLibraryA("cdirw32d.dll");  // the module the library loaded
    ASSERT_NE(kit, nullptr);
    KitReset();
  }
}

void LibraryTest::TearDown() {
  if (lb.lbDiscard) lb.lbDiscard();
  if (kit) FreeLibrary(kit);
  if (cleanup_kit) FreeLibrary(cleanup_kit);
  if (module) FreeLibrary(module);
  EXPECT_EQ(w32test::GlobalLiveCount(), live_before) << "global memory blocks left behind";
  w32test::ResetSettings();
}

void LibraryTest::KitReset() {
  auto reset = reinterpret_cast<void (*)()>(GetProcAddress(kit, "CdTestReset"));
  ASSERT_NE(reset, nullptr);
  reset();
}

void LibraryTest::KitFail(const char* operation, int nth, std::int32_t error) {
  auto fail = reinterpret_cast<void (*)(const char*, int, std::int32_t)>(GetProcAddress(kit, "CdTestFail"));
  ASSERT_NE(fail, nullptr);
  fail(operation, nth, error);
}

std::vector<std::string> LibraryTest::KitLog() {
  auto log = reinterpret_cast<const char* (*)()>(GetProcAddress(kit, "CdTestLog"));
  std::vector<std::string> lines;
  if (!log) {
    ADD_FAILURE() << "no CdTestLog";
    return lines;
  }
  std::istringstream in(log());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void LibraryTest::CleanUpFailNext(const char* function, std::int32_t error) {
  auto fail = reinterpret_cast<SF_TESTFAILNEXT>(GetProcAddress(cleanup_kit, "SfTestFailNext"));
  ASSERT_NE(fail, nullptr) << "not a clean-up test kit";
  fail(function, error);
}

std::int32_t LibraryTest::CleanUpCalls(const char* function) {
  auto calls = reinterpret_cast<SF_TESTCALLS>(GetProcAddress(cleanup_kit, "SfTestCalls"));
  EXPECT_NE(calls, nullptr) << "not a clean-up test kit";
  return calls ? calls(function) : -1;
}

void LibraryTest::CleanUpReset() {
  auto reset = reinterpret_cast<SF_TESTRESET>(GetProcAddress(cleanup_kit, "SfTestReset"));
  ASSERT_NE(reset, nullptr) << "not a clean-up test kit";
  reset();
}

std::string LibraryTest::ScanctrlFile(const std::string& name) const {
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, sizeof windows);
  return w32::HostPath(std::string(windows) + "\\Twain_32\\Kesto_V2\\scanctrl\\" + name);
}

std::string LibraryTest::WinPath(const std::string& name) const {
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  return std::string(temp) + name;
}

LIB_STATUS LibraryTest::Load(LIB_IMAGE& page) {
  SCN_PALETTE none{};
  return lb.lbLoadImage(&page, LIB_FORMAT_CHUNKY, &none);
}

LIB_IMAGE LibraryTest::Unload() {
  LIB_IMAGE out{};
  LIB_STATUS w = lb.lbUnloadImage(&out);
  EXPECT_EQ(w, kLibOk) << Hex(w);
  return out;
}

void LibraryTest::FreePage(LIB_IMAGE& page) {
  if (page.hImageData) GlobalFree(page.hImageData);
  page.hImageData = 0;
}

}  // namespace libtest
