// Feeder jobs end to end: the controller loaded by path runs stacks of sheets
// through the real SCSI module, image library and endorser from the emulated
// scanner of the family with the device's own imprinter, until the feeder is
// empty. Pages with a software imprint are written as PNG files into the
// build tree so they can be looked at.
#include <gtest/gtest.h>
#include "netset_off.h"

#include "controller_entries.h"
#include "ini_reader.h"

#include <emuscsi/bus.h>
#include <sc_records.h>
#include <win32.h>
#include <win32/library.h>
#include <win32/memory.h>
#include <win32/paths.h>
#include <win32/testing.h>

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A DIB taken over from the controller: its size and grey rows, top first.
struct Picture {
  int width = 0, height = 0, bits = 0;
  std::vector<std::uint8_t> grey;  // width x height, 0 black ... 255 white
};

// A packed DIB in memory (a handed-over DIB, or a BMP file after its file
// header).
Picture FromDibBytes(const void* dib) {
  Picture p;
  const auto* h = static_cast<const DibHeader*>(dib);
  if (h == nullptr) return p;
  p.width = h->width;
  p.height = h->height;
  p.bits = h->bitCount;
  const std::uint32_t colours = h->clrUsed != 0 ? h->clrUsed : h->bitCount <= 8 ? 1u << h->bitCount : 0u;
  const auto* palette = reinterpret_cast<const std::uint8_t*>(h) + 40;
  const std::uint8_t* bits = palette + 4 * colours;
  const std::size_t line = ((static_cast<std::size_t>(p.width) * p.bits + 31) / 32) * 4;
  p.grey.resize(static_cast<std::size_t>(p.width) * p.height);
  for (int y = 0; y < p.height; ++y) {
    const std::uint8_t* row = bits + static_cast<std::size_t>(p.height - 1 - y) * line;
    for (int x = 0; x < p.width; ++x) {
      unsigned index = p.bits == 1 ? (row[x / 8] >> (7 - x % 8)) & 1u : row[x];
      p.grey[static_cast<std::size_t>(y) * p.width + x] = index < colours ? palette[4 * index + 1] : 0;
    }
  }
  return p;
}

Picture FromDib(HGLOBAL dib) {
  Picture p = FromDibBytes(GlobalLock(dib));
  GlobalUnlock(dib);
  return p;
}

// Writes a grey PNG with libpng; false when it cannot.
bool WritePng(const fs::path& path, const Picture& p) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  bool ok = png != nullptr && info != nullptr;
  if (ok && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height), 8,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < p.height; ++y)
      png_write_row(png, const_cast<png_bytep>(p.grey.data() + static_cast<std::size_t>(y) * p.width));
    png_write_end(png, nullptr);
  } else {
    ok = false;
  }
  png_destroy_write_struct(png != nullptr ? &png : nullptr, info != nullptr ? &info : nullptr);
  return std::fclose(f) == 0 && ok;
}

// Reads a PNG's size back with libpng.
bool PngSize(const fs::path& path, int* width, int* height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return false;
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  png_image_free(&image);
  return true;
}

class FeederJobs : public ::testing::Test, protected ControllerEntries {
 protected:
  // The emulated family the job runs on.
  virtual std::string Family() const { return "KSD-1100"; }
  void SetUp() override {
    root_ = w32test::UseTemporaryRoot();
    testini::SwitchNetworkDiscoveryOff();
    w32test::SetSetting("language", "0x0409");
    w32test::SetSetting("aspi_backend", "emulated");
    const std::string conf = root_ + "/bus.conf";
    w32test::SetSetting("aspi_emulator_config", conf);
    std::ifstream device(fs::path(KESTO_PROFILE_DEVICES) / (Family() + ".conf"));
    ASSERT_TRUE(device) << "the emulated family's configuration";
    std::stringstream text;
    text << device.rdbuf();
    const std::size_t at = text.str().find("[device 0:");
    ASSERT_NE(at, std::string::npos);
    target_ = std::stoi(text.str().substr(at + 10));
    std::ofstream(conf) << "[adapter 0]\nmax_transfer = 65536\n" << text.str()
                        << "power_on_reset = no\npaper = no\n";
    std::string error;
    bus_ = emuscsi::OpenBus(conf, &error);
    ASSERT_TRUE(bus_) << error;
    bus_->KeepLogData(true);  // the tests read the windows and texts sent
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    module_ = LoadLibraryA((std::string(windows) + "\\Twain_32\\kesto_v2\\scanctrl\\scanner.dll").c_str());
    ASSERT_NE(module_, nullptr) << w32::LastLoadError();
    BindEntries(module_);
    ASSERT_EQ(init_(), 0);
    ASSERT_EQ(browse_(records_), 1);
    char path[260] = {};
    int rc = open_(&records_[0], path);
    while (rc == 0x8029) rc = open_(&records_[0], path);
    ASSERT_EQ(rc, 0);
    auto root = testini::Read(w32::HostPath(path));
    mode_ = root["Mode"]["ItemFile00"];
    ASSERT_FALSE(mode_.empty());
    // Mode 0 of the family is the feeder, one side; a small resolution keeps
    // the pages quick.
    Set("Adf", "Current", "1");
    Set("DoubleSide", "Current", "0");
    Set("XresolutionIMG", "Current", "100");
    Set("YresolutionIMG", "Current", "100");
    live_ = w32test::GlobalLiveCount();
  }
  void TearDown() override {
    if (module_ != nullptr) {
      endJob_(&records_[0]);
      close_(&records_[0]);
      discard_();
      FreeLibrary(module_);
    }
    bus_.reset();
    emuscsi::CloseAllBuses();
    w32test::UseRealClock();
    w32test::ResetSettings();
  }
  void Set(const char* section, const char* key, const std::string& value) {
    ASSERT_TRUE(WritePrivateProfileStringA(section, key, value.c_str(), mode_.c_str())) << section << " " << key;
  }
  std::string Get(const char* section, const char* key) {
    char buffer[260] = {};
    GetPrivateProfileStringA(section, key, "", buffer, sizeof buffer, mode_.c_str());
    return buffer;
  }
  void Sheets(const std::vector<std::string>& texts) {
    std::vector<emuscsi::Sheet> sheets;
    for (const std::string& t : texts) sheets.push_back(*emuscsi::ParseSheet(t));
    ASSERT_TRUE(bus_->LoadSheets(0, target_, sheets));
  }
  int Start() {
    int rc = startJob_(&records_[0]);
    while (rc == 0x8029) rc = startJob_(&records_[0]);
    return rc;
  }
  int Scan(ScanFrame* frame) {
    int progress = 0, rc = 0, calls = 0;
    do rc = imageSize_(&records_[0], frame, &progress);
    while (rc < 0 && ++calls < 100000);
    if (rc == 0) {
      EXPECT_EQ(progress, 700);
    }
    return rc;
  }
  int Dib(HGLOBAL* dib) {
    int progress = 0, rc = 0, calls = 0;
    do rc = imageDIB_(&records_[0], 0x8000, dib, &progress);
    while (rc < 0 && ++calls < 1000);
    return rc;
  }
  // The commands of one kind on the bus since the log was cleared.
  std::vector<emuscsi::LogEntry> Commands(std::uint8_t op, int type = -1) const {
    std::vector<emuscsi::LogEntry> out;
    for (const auto& e : bus_->Log())
      if (!e.cdb.empty() && e.cdb[0] == op && (type < 0 || (e.cdb.size() > 2 && e.cdb[2] == type)))
        out.push_back(e);
    return out;
  }
  // The imprinter texts sent to the device (SEND of data type 0x80).
  std::vector<std::string> Imprints() const {
    std::vector<std::string> out;
    for (const auto& e : Commands(0x2A, 0x80))
      out.emplace_back(reinterpret_cast<const char*>(e.data_out.data()),
                       strnlen(reinterpret_cast<const char*>(e.data_out.data()), e.data_out.size()));
    return out;
  }

  std::string root_, mode_;
  std::shared_ptr<emuscsi::Bus> bus_;
  HMODULE module_ = nullptr;
  SC_SCANNER_RECORD records_[32]{};
  std::size_t live_ = 0;
  int target_ = 1;  // the family's SCSI target on the emulated bus
};

// Five sheets as a DIB, a BMP file, uncompressed and compressed memory blocks
// and a DIB again; the sixth image size call finds the feeder empty. The
// feeder settings and the window go to the device once, at the first image.
TEST_F(FeederJobs, DibFileAndMemoryTransfersUntilTheFeederIsEmpty) {
  Sheets({"A5", "A5", "A5", "A5", "A5"});
  bus_->ClearLog();
  ASSERT_EQ(Start(), 0);
  ScanFrame frame{};
  // Page 1: a DIB of the sheet as the device read it.
  ASSERT_EQ(Scan(&frame), 0);
  HGLOBAL dib = 0;
  ASSERT_EQ(Dib(&dib), 0);
  Picture first = FromDib(dib);
  EXPECT_EQ(first.height, frame.nLength);
  EXPECT_EQ(frame.nLength, 1100) << "the window's 11 inches: the shorter sheet's page is filled up";
  EXPECT_NEAR(bus_->LastPage(0, 1)->lines, 210 * 100 / 25.4, 2) << "an A5 sheet fed along its long side";
  GlobalFree(dib);
  // Page 2: a BMP file.
  ASSERT_EQ(Scan(&frame), 0);
  const std::string bmp = root_ + "/page2.bmp";
  std::string path = bmp;
  int progress = 0, rc = 0;
  do rc = imageFile_(&records_[0], path.data(), 1, 0x8000, &progress);
  while (rc < 0);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(progress, 1000);
  EXPECT_GT(fs::file_size(bmp), static_cast<std::uintmax_t>(frame.nLength) * frame.nWidth / 8);
  // Pages 3 and 4: memory blocks, plain (whole padded lines) and compressed.
  for (int compression : {0, 1}) {
    ASSERT_EQ(Scan(&frame), 0) << compression;
    std::vector<std::uint8_t> buffer(8000);
    std::uint64_t total = 0;
    std::uint32_t written = 0;
    int calls = 0;
    do {
      rc = imageMemory_(&records_[0], buffer.data(), static_cast<std::uint32_t>(buffer.size()), compression, &written,
                        &progress);
      total += written;
    } while (rc < 0 && ++calls < 100000);
    ASSERT_EQ(rc, 0) << compression;
    const std::uint64_t plain = static_cast<std::uint64_t>(frame.nWidth) / 8 * frame.nLength;
    if (compression == 0) {
      EXPECT_EQ(total, plain) << "whole lines padded to 4 bytes";
    } else {
      EXPECT_LT(total, plain / 4) << "a compressed document page is much smaller";
    }
  }
  // Page 5, then the empty feeder.
  ASSERT_EQ(Scan(&frame), 0);
  ASSERT_EQ(Dib(&dib), 0);
  GlobalFree(dib);
  EXPECT_EQ(Scan(&frame), 0x83A0) << "no paper in the feeder";
  EXPECT_EQ(bus_->SheetsLeft(0, 1), 0);

  // The feeder page (0x26) selected once, feeder on, front only; one window.
  int feederPages = 0;
  for (const auto& e : Commands(0x15))
    if (e.data_out.size() > 6 && e.data_out[4] == 0x26) {
      ++feederPages;
      EXPECT_EQ(e.data_out[6], 1);
    }
  EXPECT_EQ(feederPages, 1);
  EXPECT_EQ(Commands(0x24).size(), 1u) << "later images read with the window already sent";
  EXPECT_EQ(endJob_(&records_[0]), 0);
  EXPECT_EQ(Get("RealEndorser", "CounterResult"), "-1") << "no counter text in the job";
  EXPECT_FALSE(bus_->Reserved(0, 1));
  EXPECT_EQ(w32test::GlobalLiveCount(), live_) << "no global block is left after the job";
}

// The device's imprinter with a running counter: No.0001 before the first
// sheet, one more before every image (the last for the image the empty
// feeder never gave), the counter of the last delivered image kept in the
// mode file; the wrap of a three-digit counter, and with the counter error
// on the job stops at the wrap before anything goes to the device.
// Feeder faults through the sc* functions: a sheet that jams half way, and
// an open cover, a lifted feeder or a jam already there when the page starts.
// Each answers the device's code, and the job leaves nothing behind: its end
// releases the unit and no global block is left; with the fault cleared the
// next job scans its sheet.
TEST_F(FeederJobs, FaultsEndThePageAndTheNextJobRuns) {
  struct Case {
    const char* what;
    const char* sheet;
    emuscsi::FeederState state;
    int answer;
  } cases[] = {
      {"a jam half way through the sheet", "A5 jam", {}, 0x8892},
      {"the cover open", "A5", {true, false, false}, 0x8890},
      {"the feeder lifted", "A5", {false, true, false}, 0x2408},
      {"a jam at the start", "A5", {false, false, true}, 0x8892},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sheets({c.sheet});
    ASSERT_TRUE(bus_->SetFeeder(0, 1, c.state));
    ASSERT_EQ(Start(), 0);
    ScanFrame frame{};
    EXPECT_EQ(Scan(&frame), c.answer);
    EXPECT_EQ(endJob_(&records_[0]), 0);
    EXPECT_FALSE(bus_->Reserved(0, 1)) << "the unit was released";
    EXPECT_EQ(w32test::GlobalLiveCount(), live_) << "no global block of the job is left";

    ASSERT_TRUE(bus_->SetFeeder(0, 1, emuscsi::FeederState{}));
    Sheets({"A5"});
    ASSERT_EQ(Start(), 0);
    ASSERT_EQ(Scan(&frame), 0) << "the next job";
    HGLOBAL dib = 0;
    ASSERT_EQ(Dib(&dib), 0);
    EXPECT_EQ(FromDib(dib).height, frame.nLength);
    GlobalFree(dib);
    EXPECT_EQ(endJob_(&records_[0]), 0);
    EXPECT_FALSE(bus_->Reserved(0, 1));
    EXPECT_EQ(w32test::GlobalLiveCount(), live_);
  }
}

TEST_F(FeederJobs, HardEndorserCounterAcrossTheJob) {
  Set("RealEndorser", "CurrentStr", "\"No.#\"");
  Set("RealEndorser", "CurrentEnd", "1");
  Set("RealEndorser", "CounterFlag", "1");
  Set("RealEndorser", "CounterChar", "#");
  Set("RealEndorser", "CounterPos", "0");
  Set("RealEndorser", "CounterWidth", "4");
  Set("RealEndorser", "CounterFill", "0");
  Set("RealEndorser", "CounterOffset", "1");
  Set("RealEndorser", "CounterStep", "1");
  Set("RealEndorser", "CounterError", "0");
  Sheets({"A6", "A6", "A6"});
  bus_->ClearLog();
  ASSERT_EQ(Start(), 0);
  ScanFrame frame{};
  HGLOBAL dib = 0;
  for (int page = 1; page <= 3; ++page) {
    ASSERT_EQ(Scan(&frame), 0) << page;
    ASSERT_EQ(Dib(&dib), 0) << page;
    GlobalFree(dib);
  }
  EXPECT_EQ(Scan(&frame), 0x83A0);
  // The first image's parameters carry the text composed just before them.
  EXPECT_EQ(Imprints(), (std::vector<std::string>{"No.0001", "No.0001", "No.0002", "No.0003", "No.0004"}));
  EXPECT_EQ(endJob_(&records_[0]), 0);
  EXPECT_EQ(Get("RealEndorser", "CounterResult"), "3");

  struct Wrap {
    int error;
    std::vector<std::string> texts;
    int third;  // the third image size answer
  } wraps[] = {{0, {"998", "998", "999", "000"}, 0}, {1, {"998", "998", "999"}, 0x210E}};
  for (const Wrap& w : wraps) {
    Set("RealEndorser", "CurrentStr", "\"#\"");
    Set("RealEndorser", "CounterWidth", "3");
    Set("RealEndorser", "CounterOffset", "998");
    Set("RealEndorser", "CounterError", std::to_string(w.error));
    Sheets({"A6", "A6", "A6"});
    bus_->ClearLog();
    ASSERT_EQ(Start(), 0);
    for (int page = 1; page <= 2; ++page) {
      ASSERT_EQ(Scan(&frame), 0);
      ASSERT_EQ(Dib(&dib), 0);
      GlobalFree(dib);
    }
    const std::size_t reads = Commands(0x28, 0x00).size();
    EXPECT_EQ(Scan(&frame), w.third) << "error setting " << w.error;
    EXPECT_EQ(Imprints(), w.texts) << "error setting " << w.error;
    if (w.third != 0) {
      EXPECT_EQ(Commands(0x28, 0x00).size(), reads) << "the refused image reads nothing";
      EXPECT_EQ(bus_->SheetsLeft(0, 1), 1) << "the third sheet stays in the feeder";
    } else {
      ASSERT_EQ(Dib(&dib), 0);
      GlobalFree(dib);
    }
    EXPECT_EQ(endJob_(&records_[0]), 0);
    EXPECT_EQ(Get("RealEndorser", "CounterResult"), w.third == 0 ? "0" : "999");
  }
  EXPECT_EQ(w32test::GlobalLiveCount(), live_);
}

// A feeder preview is fitted between the flatbed's and the feeder's largest
// lengths: a short sheet is extended to the flatbed length, a sheet between
// the two keeps the lines read.
TEST_F(FeederJobs, PreviewLengthBetweenTheFlatbedAndTheFeeder) {
  struct Case {
    const char* sheet;
    int lines;
  } cases[] = {{"A5", 297 * 1000 / 254}, {"210x330", 330 * 1000 / 254}};
  for (const Case& c : cases) {
    Sheets({c.sheet});
    ASSERT_EQ(Start(), 0);
    HGLOBAL dib = 0;
    int progress = 0, rc = 0, calls = 0;
    do rc = imagePreview_(&records_[0], 0x8000, &dib, &progress);
    while (rc < 0 && ++calls < 100000);
    ASSERT_EQ(rc, 0) << c.sheet;
    EXPECT_EQ(progress, 1000);
    Picture p = FromDib(dib);
    GlobalFree(dib);
    EXPECT_EQ(p.bits, 8) << "a preview is grey";
    EXPECT_NEAR(p.height, c.lines, 1) << c.sheet;
    EXPECT_EQ(endJob_(&records_[0]), 0);
  }
  EXPECT_EQ(w32test::GlobalLiveCount(), live_);
}

// The software endorser prints the date and a counter on every page of a
// feeder job; the pages go to PNG files in the build tree.
TEST_F(FeederJobs, SoftwareDateAndCounterImprintAsPng) {
  w32test::UseManualClock(0, false);
  SYSTEMTIME t{};
  t.wYear = 2026;
  t.wMonth = 12;
  t.wDay = 19;
  t.wHour = 5;
  t.wMinute = 30;
  w32test::SetLocalTime(t);
  Set("XresolutionIMG", "Current", "200");
  Set("YresolutionIMG", "Current", "200");
  Set("WidthIMG", "Current", "8.00");  // whole bytes of pixels
  Set("LengthIMG", "Current", "148");  // the A6 sheet's length
  Set("LengthIMG", "CurrentUnits", "1");
  Set("EndorserNumberEND", "Available", "0,1");
  for (const char* n : {"0", "1"}) {
    const std::string k = n;
    Set(("EndorserEnableEND" + k).c_str(), "Enable", "1");
    Set(("EndorserEnableEND" + k).c_str(), "Current", "1");
    Set(("XoffsetEND" + k).c_str(), "Current", "0.50");
    Set(("XoffsetEND" + k).c_str(), "CurrentUnits", "0");
    Set(("YoffsetEND" + k).c_str(), "CurrentUnits", "0");
    Set(("FontEND" + k).c_str(), "FontSize", "24");
  }
  Set("SettingStatusEND0", "Current", "0");
  Set("SettingDateEND0", "Current", "1");  // yyyy/mm/dd
  Set("YoffsetEND0", "Current", "0.40");
  Set("SettingStatusEND1", "Current", "2");  // counting up
  Set("SettingCountUpEND1", "CountUpOffset", "41");
  Set("SettingCountUpEND1", "CountUpStep", "1");
  Set("YoffsetEND1", "Current", "0.90");
  Sheets({"A6 number 1", "A6 number 1", "A6 number 1"});
  // The endorser's text drawing keeps font caches that its unload at the end
  // of the job does not give back; the test holds the endorser loaded so the
  // leak checker of the sanitizer build does not count them. It stays loaded
  // until the process ends.
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, sizeof windows);
  HMODULE endorser = LoadLibraryA((std::string(windows) + "\\Twain_32\\kesto_v2\\scanctrl\\Endorser.dll").c_str());
  ASSERT_NE(endorser, nullptr) << w32::LastLoadError();
  ASSERT_EQ(Start(), 0);
  const fs::path out = fs::path(KESTO_TEST_OUTPUT) / "feeder-imprint";
  fs::create_directories(out);
  std::vector<Picture> pages;
  for (int page = 1; page <= 3; ++page) {
    ScanFrame frame{};
    ASSERT_EQ(Scan(&frame), 0) << page;
    const auto raw = bus_->LastPage(0, 1);
    HGLOBAL dib = 0;
    ASSERT_EQ(Dib(&dib), 0) << page;
    pages.push_back(FromDib(dib));
    GlobalFree(dib);
    const Picture& p = pages.back();
    ASSERT_EQ(p.height, raw->lines) << "the window is as long as the sheet";
    ASSERT_EQ(p.width, raw->pixels_per_line);
    // The imprint darkens the band below the top where the texts lie; the
    // rest of the page is the device's.
    auto dark = [&](const Picture& q, int y0, int y1) {
      int n = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = 0; x < q.width / 2; ++x) n += q.grey[static_cast<std::size_t>(y) * q.width + x] < 128;
      return n;
    };
    // The device's page in the DIB's polarity (the palette says which).
    Picture device = p;
    std::size_t same = 0;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const std::uint8_t byte = raw->data[static_cast<std::size_t>(y) * raw->bytes_per_line + x / 8];
        const std::size_t at = static_cast<std::size_t>(y) * p.width + x;
        device.grey[at] = ((byte >> (7 - x % 8)) & 1) != 0 ? 0 : 255;
        same += device.grey[at] == p.grey[at];
      }
    if (same < p.grey.size() / 2)
      for (std::uint8_t& g : device.grey) g = static_cast<std::uint8_t>(255 - g);
    EXPECT_GT(dark(p, 60, 220), dark(device, 60, 220) + 200) << "page " << page << ": the texts are imprinted";
    EXPECT_TRUE(std::equal(p.grey.begin() + 300 * p.width, p.grey.end(), device.grey.begin() + 300 * p.width))
        << "page " << page << ": below the texts the page is the device's";
    const fs::path file = out / ("page" + std::to_string(page) + ".png");
    ASSERT_TRUE(WritePng(file, p)) << file;
    int w = 0, h = 0;
    ASSERT_TRUE(PngSize(file, &w, &h)) << file;
    EXPECT_EQ(w, p.width);
    EXPECT_EQ(h, p.height);
  }
  // The sheets are the same document: the date band is the same on every
  // page, the counter band differs.
  auto band = [](const Picture& q, int y0, int y1) {
    return std::vector<std::uint8_t>(q.grey.begin() + static_cast<std::ptrdiff_t>(y0) * q.width,
                                     q.grey.begin() + static_cast<std::ptrdiff_t>(y1) * q.width);
  };
  EXPECT_EQ(band(pages[0], 70, 110), band(pages[2], 70, 110)) << "the same date";
  EXPECT_NE(band(pages[0], 170, 220), band(pages[1], 170, 220)) << "41 and 42";
  EXPECT_EQ(endJob_(&records_[0]), 0);
}


// The feed codes that position or measure each sheet, end to end: a stack of
// sheets of different lengths, every image delivered in turn as a DIB, a BMP
// file and memory blocks. Each delivered page is the device's page of the
// expected sheet and side: as long as that sheet, the very picture the
// emulator renders of it, in the order of the stack, front before back.
struct CodeCase {
  const char* name;
  const char* family;
  int adf, doubleSide, dfType, detectType;
  int documentSize;  // 90, 91: detection modes 1 and 2; 0 none
  int sides;         // images per sheet
};

class FeederCodeJobs : public FeederJobs, public ::testing::WithParamInterface<CodeCase> {
 protected:
  std::string Family() const override { return GetParam().family; }
  void SetUp() override {
    FeederJobs::SetUp();
    if (HasFatalFailure()) return;
    const CodeCase& c = GetParam();
    char v2[8];
    std::snprintf(v2, sizeof v2, "%02d", c.adf);
    const std::string v = v2;
    Set("Adf", "Current", std::to_string(c.adf));
    Set("Adf", ("DFType" + v).c_str(), std::to_string(c.dfType));
    Set("Adf", ("DetectType" + v).c_str(), std::to_string(c.detectType));
    Set("DoubleSide", "Current", std::to_string(c.doubleSide));
    if (c.documentSize != 0) Set("DocumentSize", "Current", std::to_string(c.documentSize));
  }
  // The page the emulator renders of a sheet for the window of `raw`.
  emuscsi::Page Rendered(const std::string& sheet, bool back, const emuscsi::Page& raw, const ScanFrame& frame,
                         bool reverse) {
    emuscsi::Sheet s = *emuscsi::ParseSheet(sheet);
    s.number = number_;
    emuscsi::Placement where;
    where.left = (2160 - s.width) / 2;
    where.ends_with_sheet = true;
    where.back = back;
    emuscsi::ScanSpec spec;
    spec.x_resolution = spec.y_resolution = 100;
    spec.x_offset = frame.nXOffset;
    spec.y_offset = 0;
    spec.width = raw.pixels_per_line;
    spec.length = raw.lines;
    spec.composition = raw.composition;
    spec.reverse = reverse;
    return emuscsi::RenderPage(s, where, spec);
  }
  int number_ = 0;
};

// The device's page as grey, white 255, in the polarity of `like`.
Picture DevicePicture(const emuscsi::Page& raw, const Picture& like) {
  Picture d;
  d.width = raw.pixels_per_line;
  d.height = raw.lines;
  d.grey.resize(static_cast<std::size_t>(d.width) * d.height);
  std::size_t same = 0;
  for (int y = 0; y < d.height; ++y)
    for (int x = 0; x < d.width; ++x) {
      const std::uint8_t byte = raw.data[static_cast<std::size_t>(y) * raw.bytes_per_line + x / 8];
      const std::size_t at = static_cast<std::size_t>(y) * d.width + x;
      d.grey[at] = ((byte >> (7 - x % 8)) & 1) != 0 ? 0 : 255;
      if (at < like.grey.size()) same += d.grey[at] == like.grey[at];
    }
  if (same < d.grey.size() / 2)
    for (std::uint8_t& g : d.grey) g = static_cast<std::uint8_t>(255 - g);
  return d;
}

TEST_P(FeederCodeJobs, EverySideOfAStackInOrderByEveryTransfer) {
  const CodeCase& c = GetParam();
  // Standard sizes, which every size-detecting family reports.
  const std::vector<std::string> stack = {"A5", "A4", "B5"};
  const int linesOf[] = {827, 1169, 1012}, pixelsOf[] = {583, 827, 717};  // at 100 dpi
  Sheets(stack);
  bus_->ClearLog();
  ASSERT_EQ(Start(), 0);
  int image = 0;
  for (std::size_t sheet = 0; sheet < stack.size(); ++sheet)
    for (int side = 0; side < c.sides; ++side, ++image) {
      const std::string what = std::string(c.name) + " sheet " + std::to_string(sheet + 1) + " side " +
                               std::to_string(side);
      ScanFrame frame{};
      ASSERT_EQ(Scan(&frame), 0) << what;
      const auto raw = bus_->LastPage(0, target_);
      ASSERT_NE(raw, nullptr) << what;
      // The window: 11 inches without detection; the sheet's size where it
      // was measured (every front in mode 2, the first in mode 1).
      const bool measured = c.documentSize == 91 || (c.documentSize == 90 && sheet == 0);
      const int window = c.documentSize == 0 ? 1100 : measured ? linesOf[sheet] : linesOf[0];
      EXPECT_NEAR(raw->lines, std::min(window, linesOf[sheet]), 1) << what << ": the page ends with the sheet";
      EXPECT_NEAR(frame.nLength, window, 1) << what << ": the size answer";
      if (measured) {
        EXPECT_NEAR(frame.nWidth, pixelsOf[sheet], 32) << what << ": the sheet's width, in whole words";
      }
      number_ = static_cast<int>(sheet) + 1;
      {
        // In whichever polarity the window asked for.
        const bool same = *raw == Rendered(stack[sheet], side == 1, *raw, frame, false) ||
                          *raw == Rendered(stack[sheet], side == 1, *raw, frame, true);
        EXPECT_TRUE(same) << what << ": the device's page is that sheet and side";
        const bool other = *raw == Rendered(stack[sheet], side == 0, *raw, frame, false) ||
                           *raw == Rendered(stack[sheet], side == 0, *raw, frame, true);
        EXPECT_FALSE(other) << what << ": not the other side";
      }
      Picture delivered;
      int progress = 0, rc = 0;
      switch (image % 3) {
        case 0: {
          HGLOBAL dib = 0;
          ASSERT_EQ(Dib(&dib), 0) << what;
          delivered = FromDib(dib);
          GlobalFree(dib);
          break;
        }
        case 1: {
          std::string path = root_ + "/page" + std::to_string(image) + ".bmp";
          do rc = imageFile_(&records_[0], path.data(), 1, 0x8000, &progress);
          while (rc < 0);
          ASSERT_EQ(rc, 0) << what;
          std::ifstream in(path, std::ios::binary);
          const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
          ASSERT_GT(bytes.size(), 14u + 40u) << what;
          ASSERT_EQ(bytes[0], 'B') << what;
          // The DIB after the file header, in a block aligned for its header.
          std::vector<std::uint32_t> dib((bytes.size() - 14 + 3) / 4);
          std::memcpy(dib.data(), bytes.data() + 14, bytes.size() - 14);
          delivered = FromDibBytes(dib.data());
          break;
        }
        default: {
          // Memory blocks: whole lines of the page, top first, padded to 4 bytes.
          std::vector<std::uint8_t> all, buffer(8000);
          std::uint32_t written = 0;
          int calls = 0;
          do {
            rc = imageMemory_(&records_[0], buffer.data(), static_cast<std::uint32_t>(buffer.size()), 0, &written,
                              &progress);
            all.insert(all.end(), buffer.begin(), buffer.begin() + written);
          } while (rc < 0 && ++calls < 100000);
          ASSERT_EQ(rc, 0) << what;
          delivered.width = raw->pixels_per_line;
          delivered.height = frame.nLength;
          const std::size_t line = ((static_cast<std::size_t>(raw->pixels_per_line) + 31) / 32) * 4;
          ASSERT_EQ(all.size(), line * frame.nLength) << what;
          delivered.grey.resize(static_cast<std::size_t>(delivered.width) * delivered.height);
          for (int y = 0; y < delivered.height; ++y)
            for (int x = 0; x < delivered.width; ++x)
              delivered.grey[static_cast<std::size_t>(y) * delivered.width + x] =
                  ((all[y * line + x / 8] >> (7 - x % 8)) & 1) != 0 ? 0 : 255;
          break;
        }
      }
      ASSERT_EQ(delivered.width, raw->pixels_per_line) << what;
      ASSERT_GE(delivered.height, raw->lines) << what;
      const Picture device = DevicePicture(*raw, delivered);
      EXPECT_TRUE(std::equal(device.grey.begin(), device.grey.end(), delivered.grey.begin()))
          << what << ": the delivered page is the device's";
    }
  ScanFrame frame{};
  EXPECT_EQ(Scan(&frame), 0x83A0) << "the stack is done";
  EXPECT_EQ(bus_->SheetsLeft(0, target_), 0);
  EXPECT_EQ(endJob_(&records_[0]), 0);
  EXPECT_EQ(w32test::GlobalLiveCount(), live_) << "no global block is left after the job";
}

// A failed job (a jam at the second sheet) and a cancelled one (stopped
// while reading) give back every block too; the jam ends the scan with its
// code after every side of the first sheet.
TEST_P(FeederCodeJobs, CancelledAndFailedJobsLeaveNothing) {
  Sheets({"A5", "A4 jam"});
  ASSERT_EQ(Start(), 0);
  ScanFrame frame{};
  int images = 0, rc = 0;
  while ((rc = Scan(&frame)) == 0 && images < 5) {
    ++images;
    HGLOBAL dib = 0;
    ASSERT_EQ(Dib(&dib), 0);
    GlobalFree(dib);
  }
  EXPECT_EQ(rc, 0x8892) << "the jam of the second sheet";
  EXPECT_EQ(images, GetParam().sides) << "every side of the first sheet came";
  EXPECT_EQ(stop_(&records_[0]), 0);
  EXPECT_EQ(endJob_(&records_[0]), 0);
  EXPECT_EQ(w32test::GlobalLiveCount(), live_) << "failed";
  bus_->SetFeeder(0, target_, {});  // the jam cleared
  Sheets({"A5", "A4"});
  ASSERT_EQ(Start(), 0);
  int progress = 0, calls = 0;
  while (imageSize_(&records_[0], &frame, &progress) < 0 && ++calls < 12) {
  }
  EXPECT_EQ(stop_(&records_[0]), 0);
  EXPECT_EQ(endJob_(&records_[0]), 0);
  EXPECT_EQ(w32test::GlobalLiveCount(), live_) << "cancelled";
}

INSTANTIATE_TEST_SUITE_P(
    Codes, FeederCodeJobs,
    ::testing::Values(CodeCase{"code31", "KSD-1100", 1, 0, 1, 1, 0, 1},
                      CodeCase{"code31_detect1", "KSD-3300", 4, 0, 1, 1, 90, 1},
                      CodeCase{"code34", "KSD-3300", 4, 1, 1, 1, 0, 2},
                      CodeCase{"code34_detect2", "KSD-3300", 4, 1, 1, 1, 91, 2},
                      CodeCase{"code11", "KSD-1100", 11, 0, 0, 1, 0, 1},
                      CodeCase{"code11_detect2", "KSD-3300", 4, 0, 0, 1, 91, 1},
                      CodeCase{"code14", "KSD-3300", 14, 1, 0, 1, 0, 2},
                      CodeCase{"code14_detect1", "KSD-3300", 14, 1, 0, 1, 90, 2}),
    [](const ::testing::TestParamInfo<CodeCase>& i) { return std::string(i.param.name); });

}  // namespace
