// The controller loaded by path over the real SCSI module, image library and
// endorser, driving the emulated flatbed KSD-2250 with a chosen document on
// its glass; and independent readers of what a page comes out as (DIB, BMP,
// TIFF, the emulator's own page), each turned into one grey raster.
#pragma once

#include <gtest/gtest.h>
#include "netset_off.h"

#include "controller_entries.h"
#include "ini_reader.h"

#include <emuscsi/bus.h>
#include <sc_records.h>
#include <win32.h>
#include <win32/files.h>
#include <win32/library.h>
#include <win32/memory.h>
#include <win32/paths.h>
#include <win32/profile.h>
#include <win32/testing.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace flatbed {

namespace fs = std::filesystem;

// A picture as grey levels, 0 black to 255 white, top line first.
struct Raster {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> level;
  std::uint8_t at(int x, int y) const { return level[static_cast<std::size_t>(y) * width + x]; }
  bool black(int x, int y) const { return at(x, y) < 128; }
};

inline std::uint32_t U32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// The emulator's page: line art a set bit black (white when the window asked
// for the reverse image), grey 0 black.
inline Raster FromPage(const emuscsi::Page& page, bool reverse) {
  Raster r{page.pixels_per_line, page.lines, {}};
  r.level.resize(static_cast<std::size_t>(r.width) * r.height);
  for (int y = 0; y < r.height; ++y) {
    const std::uint8_t* line = page.data.data() + static_cast<std::size_t>(y) * page.bytes_per_line;
    for (int x = 0; x < r.width; ++x) {
      std::uint8_t v = page.composition <= 1 ? (((line[x / 8] >> (7 - x % 8)) & 1) != reverse ? 0 : 255) : line[x];
      r.level[static_cast<std::size_t>(y) * r.width + x] = v;
    }
  }
  return r;
}

// A packed DIB or the bitmap of a BMP file: the 40-byte header at `info`,
// its palette after it and the bits at `bits`, lines padded to 4 bytes.
inline Raster FromBitmap(const std::uint8_t* info, const std::uint8_t* bits, std::size_t available) {
  Raster r;
  const std::uint32_t headerSize = U32(info);
  r.width = static_cast<std::int32_t>(U32(info + 4));
  const std::int32_t height = static_cast<std::int32_t>(U32(info + 8));
  r.height = height < 0 ? -height : height;
  const int bitCount = U16(info + 14);
  std::uint32_t colours = U32(info + 32);
  if (colours == 0 && bitCount <= 8) colours = 1u << bitCount;
  const std::uint8_t* palette = info + headerSize;
  const std::size_t line = (static_cast<std::size_t>(r.width) * bitCount + 31) / 32 * 4;
  if (r.width <= 0 || line * r.height > available || (bitCount != 1 && bitCount != 8)) return Raster{};
  r.level.resize(static_cast<std::size_t>(r.width) * r.height);
  for (int y = 0; y < r.height; ++y) {
    const std::uint8_t* row = bits + line * static_cast<std::size_t>(height < 0 ? y : r.height - 1 - y);
    for (int x = 0; x < r.width; ++x) {
      const unsigned index = bitCount == 1 ? (row[x / 8] >> (7 - x % 8)) & 1 : row[x];
      // Blue, green, red, reserved; the level is their mean.
      const std::uint8_t* q = palette + 4 * (index < colours ? index : 0);
      r.level[static_cast<std::size_t>(y) * r.width + x] = static_cast<std::uint8_t>((q[0] + q[1] + q[2]) / 3);
    }
  }
  return r;
}

inline Raster FromDib(HGLOBAL dib) {
  const auto* p = static_cast<const std::uint8_t*>(GlobalLock(dib));
  if (p == nullptr) return Raster{};
  const std::size_t size = GlobalSize(dib);
  const int bitCount = U16(p + 14);
  std::uint32_t colours = U32(p + 32);
  if (colours == 0 && bitCount <= 8) colours = 1u << bitCount;
  const std::size_t offset = U32(p) + 4 * colours;
  Raster r = offset < size ? FromBitmap(p, p + offset, size - offset) : Raster{};
  GlobalUnlock(dib);
  return r;
}

inline std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline Raster FromBmpFile(const std::string& path) {
  const std::vector<std::uint8_t> f = ReadFile(path);
  if (f.size() < 54 || f[0] != 'B' || f[1] != 'M') return Raster{};
  const std::uint32_t offBits = U32(&f[10]);
  if (offBits >= f.size()) return Raster{};
  return FromBitmap(&f[14], &f[offBits], f.size() - offBits);
}

// A TIFF file read with libtiff: bilevel (either photometric) or 8-bit grey
// or palette.
inline Raster FromTiffFile(const std::string& path, std::string* describe = nullptr) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (t == nullptr) return Raster{};
  std::uint32_t width = 0, length = 0;
  std::uint16_t bits = 1, samples = 1, photometric = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &length);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (photometric == PHOTOMETRIC_PALETTE) TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue);
  if (describe != nullptr)
    *describe = std::to_string(width) + "x" + std::to_string(length) + " bits " + std::to_string(bits) +
                " photometric " + std::to_string(photometric);
  Raster r;
  if (samples != 1 || (bits != 1 && bits != 8)) {
    TIFFClose(t);
    return r;
  }
  r.width = static_cast<int>(width);
  r.height = static_cast<int>(length);
  r.level.resize(static_cast<std::size_t>(width) * length);
  std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(t)));
  for (std::uint32_t y = 0; y < length; ++y) {
    if (TIFFReadScanline(t, line.data(), y, 0) != 1) {
      TIFFClose(t);
      return Raster{};
    }
    for (std::uint32_t x = 0; x < width; ++x) {
      unsigned v = bits == 1 ? ((line[x / 8] >> (7 - x % 8)) & 1) * 255 : line[x];
      if (photometric == PHOTOMETRIC_MINISWHITE) v = 255 - v;
      if (photometric == PHOTOMETRIC_PALETTE && red != nullptr)
        v = ((red[v] >> 8) + (green[v] >> 8) + (blue[v] >> 8)) / 3;
      r.level[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(v);
    }
  }
  TIFFClose(t);
  return r;
}

// Writes a headerless Group 4 stream of a page into a TIFF file at `path` as
// its one strip, under the fax convention (white is 0), for libtiff to decode.
inline bool WrapGroup4(const std::string& path, const std::vector<std::uint8_t>& coded, int width, int lines) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (t == nullptr) return false;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(lines));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(lines));
  const bool ok = TIFFWriteRawStrip(t, 0, const_cast<std::uint8_t*>(coded.data()),
                                    static_cast<tmsize_t>(coded.size())) == static_cast<tmsize_t>(coded.size());
  TIFFClose(t);
  return ok;
}

// Pixels in which two rasters of the same size differ; -1 for other sizes.
inline long Differences(const Raster& a, const Raster& b) {
  if (a.width != b.width || a.height != b.height || a.level.empty()) return -1;
  long n = 0;
  for (std::size_t i = 0; i < a.level.size(); ++i) n += (a.level[i] < 128) != (b.level[i] < 128);
  return n;
}

class FlatbedScanner : public ::testing::Test, protected ControllerEntries {
 protected:
  void SetUp() override {
    root_ = w32test::UseTemporaryRoot();
    testini::SwitchNetworkDiscoveryOff();
    w32test::SetSetting("language", "0x0409");
    w32test::SetSetting("aspi_backend", "emulated");
  }
  void TearDown() override {
    if (module_ != nullptr) {
      if (opened_ && close_ != nullptr) close_(&record_);
      if (discard_ != nullptr) discard_();
      FreeLibrary(module_);
    }
    bus_.reset();
    emuscsi::CloseAllBuses();
    w32test::ResetSettings();
  }

  // The family's emulated flatbed with `glass` on its glass; the controller
  // loaded, the scanner opened and the path of its current mode file kept.
  void Boot(const std::string& glass, const std::string& faults = "") {
    std::ifstream in(std::string(KESTO_PROFILE_DEVICES) + "/KSD-2250.conf");
    ASSERT_TRUE(in) << "no emulated device configuration";
    std::stringstream device;
    device << in.rdbuf();
    const std::string conf = root_ + "/bus.conf";
    w32test::SetSetting("aspi_emulator_config", conf);
    std::ofstream(conf) << "[adapter 0]\nmax_transfer = 65536\n" << device.str() << "\nglass = " << glass << "\n"
                        << faults;
    std::string error;
    bus_ = emuscsi::OpenBus(conf, &error);
    ASSERT_TRUE(bus_) << error;
    bus_->KeepLogData(true);  // the window sent tells the page's polarity
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    const std::string scanctrl = std::string(windows) + "\\Twain_32\\kesto_v2\\scanctrl\\";
    module_ = LoadLibraryA((scanctrl + "scanner.dll").c_str());
    ASSERT_NE(module_, nullptr) << w32::LastLoadError();
    BindEntries(module_);
    ASSERT_EQ(init_(), 0);
    SC_SCANNER_RECORD records[32]{};
    ASSERT_EQ(browse_(records), 1);
    record_ = records[0];
    char path[260] = {};
    int rc = open_(&record_, path);
    while (rc == 0x8029) rc = open_(&record_, path);
    ASSERT_EQ(rc, 0);
    opened_ = true;
    auto rootProfile = testini::Read(w32::HostPath(path));
    mode_ = rootProfile["Mode"]["ItemFile00"];
    ASSERT_FALSE(mode_.empty());
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
    temp_ = w32::HostPath(temp);
    live_ = w32test::GlobalLiveCount();
  }
  // Writes one key of the current mode file, read anew at the next job start.
  void Set(const char* section, const char* key, const std::string& value) {
    ASSERT_TRUE(WritePrivateProfileStringA(section, key, value.c_str(), mode_.c_str())) << section << " " << key;
  }
  // Binary or grey at one resolution over a letter-sized area.
  void Settings(int composition, int dpi) {
    Set("ImageCompositionIMG", "Current", std::to_string(composition));
    Set("XresolutionIMG", "Current", std::to_string(dpi));
    Set("YresolutionIMG", "Current", std::to_string(dpi));
  }
  void StartJob() {
    int rc = startJob_(&record_);
    while (rc == 0x8029) rc = startJob_(&record_);
    ASSERT_EQ(rc, 0);
  }
  // Calls an image function until it answers a non-negative value; the
  // progress values seen must never go down.
  template <class Call>
  int Repeat(Call call, int* progress, bool* monotonic = nullptr) {
    int rc = 0, calls = 0, last = -1;
    bool up = true;
    do {
      rc = call();
      if (*progress < last) up = false;
      last = *progress;
    } while (rc < 0 && ++calls < 1000000);
    if (monotonic != nullptr) *monotonic = up;
    return rc;
  }
  int Scan(ScanFrame* frame, int* progress) {
    return Repeat([&] { return imageSize_(&record_, frame, progress); }, progress);
  }
  int Dib(HGLOBAL* dib, int* progress) {
    return Repeat([&] { return imageDIB_(&record_, 0x8000, dib, progress); }, progress);
  }
  // Scans one page and takes it over as a DIB; the page's frame goes to
  // *frame when one is given.
  void ScanPage(Raster* got, ScanFrame* frame = nullptr) {
    ScanFrame own{};
    if (frame == nullptr) frame = &own;
    int progress = 0;
    ASSERT_EQ(Scan(frame, &progress), 0);
    HGLOBAL dib = 0;
    ASSERT_EQ(Dib(&dib, &progress), 0);
    *got = FromDib(dib);
    GlobalFree(dib);
  }
  // The reverse-image bit of the last window set (descriptor byte 29, bit 7).
  bool ReverseImage() const {
    bool reverse = false;
    for (const emuscsi::LogEntry& e : bus_->Log())
      if (!e.cdb.empty() && e.cdb[0] == 0x24 && e.data_out.size() > 8 + 29) reverse = (e.data_out[8 + 29] & 0x80) != 0;
    return reverse;
  }
  Raster DevicePage() const {
    auto page = bus_->LastPage(0, 3);
    return page ? FromPage(*page, ReverseImage()) : Raster{};
  }
  std::shared_ptr<const emuscsi::Page> LastPage() const { return bus_->LastPage(0, 3); }
  // Ends the job; no global block and no temporary file of it is left.
  void EndAndCheckClean(const char* what) {
    EXPECT_EQ(endJob_(&record_), 0) << what;
    EXPECT_EQ(w32test::GlobalLiveCount(), live_) << "a global block outlived the job: " << what;
    std::vector<std::string> left;
    if (fs::exists(temp_))
      for (const auto& e : fs::directory_iterator(temp_)) left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << "temporary files left after " << what << ": " << left.front();
    EXPECT_FALSE(bus_->Reserved(0, 3)) << "the unit was released: " << what;
  }

  std::string root_, mode_, temp_;
  std::shared_ptr<emuscsi::Bus> bus_;
  HMODULE module_ = nullptr;
  bool opened_ = false;
  SC_SCANNER_RECORD record_{};
  std::size_t live_ = 0;
};

}  // namespace flatbed
