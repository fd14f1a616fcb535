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
#include <sys/stat.h>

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
  // Lines the test adds to the family's device configuration.
  virtual std::string DeviceLines() const { return ""; }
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
                        << "power_on_reset = no\npaper = no\n" << DeviceLines();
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
    int progress = 0;
    const int rc = WaitImageSize(&records_[0], frame, &progress);
    if (rc == 0) {
      EXPECT_EQ(progress, 700);
    }
    return rc;
  }
  int Dib(HGLOBAL* dib) {
    int progress = 0;
    return WaitImageDIB(&records_[0], dib, &progress);
  }
  // The image delivered the way its number chooses: a DIB, a BMP file or
  // memory blocks (whole lines of the page, top first, padded to 4 bytes).
  void Deliver(int image, const emuscsi::Page& raw, const ScanFrame& frame, const std::string& what,
               Picture* delivered) {
    int progress = 0, rc = 0;
    switch (image % 3) {
      case 0: {
        HGLOBAL dib = 0;
        ASSERT_EQ(Dib(&dib), 0) << what;
        *delivered = FromDib(dib);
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
        *delivered = FromDibBytes(dib.data());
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
        delivered->width = raw.pixels_per_line;
        delivered->height = frame.nLength;
        const std::size_t line = ((static_cast<std::size_t>(raw.pixels_per_line) + 31) / 32) * 4;
        ASSERT_EQ(all.size(), line * frame.nLength) << what;
        delivered->grey.resize(static_cast<std::size_t>(delivered->width) * delivered->height);
        for (int y = 0; y < delivered->height; ++y)
          for (int x = 0; x < delivered->width; ++x)
            delivered->grey[static_cast<std::size_t>(y) * delivered->width + x] =
                ((all[y * line + x / 8] >> (7 - x % 8)) & 1) != 0 ? 0 : 255;
        break;
      }
    }
  }
  // A jam at the second sheet fails a job after the first sheet's `sides`
  // images; a job stopped while reading; no block is left after either.
  void ExpectFailedJob(int sides);
  void ExpectCancelledJob();
  // The image delivered (Deliver) is the device's page.
  void ExpectDelivered(int image, const emuscsi::Page& raw, const ScanFrame& frame, const std::string& what);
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

  // One image delivered as a DIB (how 0), a BMP file (1) or memory blocks (2)
  // of whole lines padded to 4 bytes (of a page width pixels wide), as grey;
  // *rc the delivery's answer.
  Picture Deliver(int how, int width, int image, int* rc) {
    Picture delivered;
    int progress = 0;
    *rc = 0;
    switch (how) {
      case 0: {
        HGLOBAL dib = 0;
        int calls = 0;
        do *rc = imageDIB_(&records_[0], 0x8000, &dib, &progress);
        while (*rc < 0 && ++calls < 100000);
        if (dib != 0) {
          delivered = FromDib(dib);
          GlobalFree(dib);
        }
        break;
      }
      case 1: {
        std::string path = root_ + "/page" + std::to_string(image) + ".bmp";
        int calls = 0;
        do *rc = imageFile_(&records_[0], path.data(), 1, 0x8000, &progress);
        while (*rc < 0 && ++calls < 100000);
        std::ifstream in(path, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (*rc != 0 || bytes.size() <= 14u + 40u || bytes[0] != 'B') break;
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
          *rc = imageMemory_(&records_[0], buffer.data(), static_cast<std::uint32_t>(buffer.size()), 0, &written,
                             &progress);
          all.insert(all.end(), buffer.begin(), buffer.begin() + written);
        } while (*rc < 0 && ++calls < 100000);
        const std::size_t line = ((static_cast<std::size_t>(width) + 31) / 32) * 4;
        delivered.width = width;
        delivered.height = static_cast<int>(all.size() / line);
        delivered.grey.resize(static_cast<std::size_t>(delivered.width) * delivered.height);
        for (int y = 0; y < delivered.height; ++y)
          for (int x = 0; x < delivered.width; ++x)
            delivered.grey[static_cast<std::size_t>(y) * delivered.width + x] =
                ((all[y * line + x / 8] >> (7 - x % 8)) & 1) != 0 ? 0 : 255;
        if (all.size() % line != 0) *rc = -100;  // not whole lines
        break;
      }
    }
    lastProgress_ = progress;
    return delivered;
  }

  int lastProgress_ = 0;  // of the last call of the last delivery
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
  // The device ended the page at the sheet's end; what the window has beyond
  // it is paper, white, never black.
  const int sheetLines = bus_->LastPage(0, 1)->lines;
  ASSERT_LT(sheetLines, first.height);
  EXPECT_EQ(std::count(first.grey.begin() + static_cast<std::ptrdiff_t>(sheetLines) * first.width, first.grey.end(), 255),
            static_cast<std::ptrdiff_t>(first.height - sheetLines) * first.width)
      << "the filled tail is white";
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
// an open cover, a lifted feeder or a jam already there when the page starts;
// and the READ in which the device ends the sheet's page bringing 5 bytes of
// the data its residual speaks of (the controller would read on into the
// next sheet), where a READ cut short with GOOD status in the middle of the
// page is no fault on a feeder. Each answers the device's code, and the job
// leaves nothing behind: its end releases the unit and no global block is
// left; with the fault cleared the next job scans its sheet.
TEST_F(FeederJobs, FaultsEndThePageAndTheNextJobRuns) {
  // The image READs of one clean A5 page: the last one ends the page.
  Sheets({"A5"});
  ASSERT_EQ(Start(), 0);
  bus_->ClearLog();
  ScanFrame clean{};
  ASSERT_EQ(Scan(&clean), 0);
  int reads = 0;
  for (const emuscsi::LogEntry& e : bus_->Log()) reads += e.cdb.size() > 2 && e.cdb[0] == 0x28 && e.cdb[2] == 0x00;
  ASSERT_GE(reads, 2);
  EXPECT_EQ(endJob_(&records_[0]), 0);
  const std::string last = "28/00 after " + std::to_string(reads - 1);
  struct Case {
    const char* what;
    const char* sheet;
    emuscsi::FeederState state;
    int answer;
    std::string fault;
  } cases[] = {
      {"a jam half way through the sheet", "A5 jam", {}, 0x8892, ""},
      {"the cover open", "A5", {true, false, false}, 0x8890, ""},
      {"the feeder lifted", "A5", {false, true, false}, 0x2408, ""},
      {"a jam at the start", "A5", {false, false, true}, 0x8892, ""},
      {"the page's last READ short of its residual", "A5", {}, 0x240C, last + " short 5"},
      {"the page's last READ with none of its data", "A5", {}, 0x240C, last + " short 0"},
      {"a READ short with GOOD status in the middle", "A5", {}, 0, "28/00 after 0 short 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(bus_->SetFeeder(0, 1, c.state));
    if (c.fault.empty()) {
      Sheets({c.sheet});
    } else {
      Sheets({c.sheet, "A5"});  // a next sheet to read into
      ASSERT_TRUE(bus_->InjectFault(0, 1, c.fault));
    }
    ASSERT_EQ(Start(), 0);
    bus_->ClearLog();
    ScanFrame frame{};
    EXPECT_EQ(Scan(&frame), c.answer);
    if (c.answer == 0x240C) {
      int after = 0;
      for (const emuscsi::LogEntry& e : bus_->Log()) after += e.cdb.size() > 2 && e.cdb[0] == 0x28 && e.cdb[2] == 0x00;
      EXPECT_EQ(after, reads) << "nothing of the next sheet is read into the page";
    }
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

// The page the emulator renders of a sheet (numbered `number`) at 100 dpi
// for the window of `raw`.
emuscsi::Page RenderedSheet(const std::string& sheet, int number, bool back, const emuscsi::Page& raw, int xOffset,
                            bool reverse) {
  emuscsi::Sheet s = *emuscsi::ParseSheet(sheet);
  s.number = number;
  emuscsi::Placement where;
  where.left = (2160 - s.width) / 2;
  where.ends_with_sheet = true;
  where.back = back;
  emuscsi::ScanSpec spec;
  spec.x_resolution = spec.y_resolution = 100;
  spec.x_offset = xOffset;
  spec.y_offset = 0;
  spec.width = raw.pixels_per_line;
  spec.length = raw.lines;
  spec.composition = raw.composition;
  spec.reverse = reverse;
  return emuscsi::RenderPage(s, where, spec);
}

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
  emuscsi::Page Rendered(const std::string& sheet, bool back, const emuscsi::Page& raw, const ScanFrame& frame,
                         bool reverse) {
    return RenderedSheet(sheet, number_, back, raw, frame.nXOffset, reverse);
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

void FeederJobs::ExpectDelivered(int image, const emuscsi::Page& raw, const ScanFrame& frame,
                                 const std::string& what) {
  Picture delivered;
  ASSERT_NO_FATAL_FAILURE(Deliver(image, raw, frame, what, &delivered));
  ASSERT_EQ(delivered.width, raw.pixels_per_line) << what;
  ASSERT_GE(delivered.height, raw.lines) << what;
  const Picture device = DevicePicture(raw, delivered);
  EXPECT_TRUE(std::equal(device.grey.begin(), device.grey.end(), delivered.grey.begin()))
      << what << ": the delivered page is the device's";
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
      ASSERT_NO_FATAL_FAILURE(ExpectDelivered(image, *raw, frame, what));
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
void FeederJobs::ExpectFailedJob(int sides) {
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
  EXPECT_EQ(images, sides) << "every side of the first sheet came";
  EXPECT_EQ(stop_(&records_[0]), 0);
  EXPECT_EQ(endJob_(&records_[0]), 0);
  EXPECT_EQ(w32test::GlobalLiveCount(), live_) << "failed";
  bus_->SetFeeder(0, target_, {});  // the jam cleared
}

void FeederJobs::ExpectCancelledJob() {
  Sheets({"A5", "A4"});
  ASSERT_EQ(Start(), 0);
  ScanFrame frame{};
  int progress = 0, calls = 0;
  while (imageSize_(&records_[0], &frame, &progress) < 0 && ++calls < 12) {
  }
  EXPECT_EQ(stop_(&records_[0]), 0);
  EXPECT_EQ(endJob_(&records_[0]), 0);
  EXPECT_EQ(w32test::GlobalLiveCount(), live_) << "cancelled";
}

TEST_P(FeederCodeJobs, CancelledAndFailedJobsLeaveNothing) {
  ASSERT_NO_FATAL_FAILURE(ExpectFailedJob(GetParam().sides));
  ExpectCancelledJob();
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


// Both sides of a stack through a feeder that reads one side per pass
// (feed code 2): the first image size scans every front, then, once the
// stack is turned over, every back into page files of the job's own folder;
// the pages come back from their files in the order of the sheets.
class PageFileJobs : public FeederJobs {
 protected:
  void SetUp() override {
    FeederJobs::SetUp();
    if (HasFatalFailure()) return;
    temp_ = root_ + "/tmp";
    fs::create_directories(temp_);
    w32test::SetSetting("temp_dir", temp_);
    Set("DoubleSide", "Current", "2");
  }
  // The job folders in the temporary folder.
  std::vector<fs::path> Folders() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(temp_))
      if (e.path().filename().string().rfind("kst", 0) == 0) out.push_back(e.path());
    return out;
  }
  std::vector<std::string> Names(const fs::path& folder) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // What one scan-ahead did: its answers, progress values (each change), the
  // device pages in the order scanned, the page files in the order they
  // appeared, and what the job folder held while the device waited.
  struct ScanAhead {
    int rc = 0;
    std::vector<int> progress;
    std::vector<std::shared_ptr<const emuscsi::Page>> raw;
    std::vector<std::string> created;
    std::vector<std::string> waiting;
    int waits = 0;  // answers -4
    fs::path folder;
  };
  // backs: the sheets the operator puts back (-1 all of them, -2 never turns).
  // fault: injected into the device just before the stack is turned.
  ScanAhead RunScanAhead(ScanFrame* frame, int backs = -1, const char* fault = nullptr) {
    ScanAhead out;
    int progress = 0, calls = 0;
    bool turned = false;
    std::shared_ptr<const emuscsi::Page> last = bus_->LastPage(0, target_);
    do {
      out.rc = imageSize_(&records_[0], frame, &progress);
      if (out.progress.empty() || out.progress.back() != progress) out.progress.push_back(progress);
      auto page = bus_->LastPage(0, target_);
      if (page != last && page != nullptr) out.raw.push_back(page);
      last = page;
      const auto folders = Folders();
      if (folders.size() == 1) {
        out.folder = folders[0];
        for (const std::string& n : Names(folders[0]))
          if (std::find(out.created.begin(), out.created.end(), n) == out.created.end()) out.created.push_back(n);
      }
      if (out.rc == -4) {
        ++out.waits;
        // -4 also answers while a read of the front pass is still on its
        // way (a loaded machine): the stack is turned only once the device
        // holds the read that waits for it.
        if (!turned && out.waits >= 3 && backs != -2 && bus_->HeldCount() >= 1) {
          if (!out.folder.empty()) out.waiting = Names(out.folder);
          // The module's posted read reaches the device on a thread of its
          // own: the stack is turned once the device holds it.
          bus_->AwaitHeld(1);
          if (fault != nullptr) {
            EXPECT_TRUE(bus_->InjectFault(0, target_, fault));
          }
          EXPECT_TRUE(bus_->TurnStack(0, target_, backs));
          turned = true;
          bus_->AwaitIdle();
        }
      }
    } while (out.rc < 0 && ++calls < 200000);
    return out;
  }
  // Images 0 to count - 1 of a job scanned ahead, each as a DIB: the first
  // image's size came with the scan ahead, each later one's is asked first.
  // The pictures go into *delivered when it is given.
  void DeliverDibs(ScanFrame* frame, int count, std::vector<Picture>* delivered = nullptr) {
    for (int image = 0; image < count; ++image) {
      int progress = 0, rc = 0;
      if (image > 0) {
        ASSERT_EQ(imageSize_(&records_[0], frame, &progress), 0) << image;
      }
      Picture picture = Deliver(0, 0, image, &rc);
      ASSERT_EQ(rc, 0) << image;
      if (delivered) delivered->push_back(std::move(picture));
    }
  }
  std::string temp_;
};

TEST_F(PageFileJobs, ThreeSheetsScannedAheadAndDeliveredInTheOrderOfTheSheets) {
  const std::vector<std::string> stack = {"A5", "A4", "B5"};
  Sheets(stack);
  bus_->ClearLog();
  ASSERT_EQ(Start(), 0);
  ScanFrame frame{};
  const ScanAhead ahead = RunScanAhead(&frame);
  ASSERT_EQ(ahead.rc, 0);
  EXPECT_GT(ahead.waits, 0) << "-4 while the device waits for the turned-over stack";
  EXPECT_EQ(ahead.waiting, (std::vector<std::string>{"ktp00001.CST", "ktp00003.CST", "ktp00005.CST"}));
  EXPECT_EQ(ahead.created, (std::vector<std::string>{"ktp00001.CST", "ktp00003.CST", "ktp00005.CST", "ktp00006.CST",
                                                     "ktp00004.CST", "ktp00002.CST"}))
      << "fronts under the odd keys, then the backs from the last sheet's";
  EXPECT_EQ(ahead.progress, (std::vector<int>{0, 3, 6, 9, 500, 666, 832, 998, 1000}));
  ASSERT_EQ(ahead.raw.size(), 6u) << "every front, then every back";
  struct stat st {};
  ASSERT_EQ(::lstat(ahead.folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u) << "the job's folder is the user's alone";
  // The device read fronts 1, 2, 3 and backs 3, 2, 1.
  for (int k = 0; k < 6; ++k) {
    const int sheet = k < 3 ? k : 5 - k;
    const bool back = k >= 3;
    const auto& raw = *ahead.raw[static_cast<std::size_t>(k)];
    const bool same = raw == RenderedSheet(stack[sheet], sheet + 1, back, raw, 0, false) ||
                      raw == RenderedSheet(stack[sheet], sheet + 1, back, raw, 0, true);
    EXPECT_TRUE(same) << "scanned page " << k << ": sheet " << sheet + 1 << (back ? " back" : " front");
  }
  // Deliveries: front 1, back 1, front 2, ... by DIB, file and memory in turn.
  const int deliveryEnds[] = {166, 332, 498, 664, 830, 996};
  for (int image = 0; image < 6; ++image) {
    const int sheet = image / 2;
    const bool back = image % 2 == 1;
    const auto& raw = *ahead.raw[static_cast<std::size_t>(back ? 5 - sheet : sheet)];
    const std::string what = "image " + std::to_string(image + 1);
    if (image > 0) {
      int progress = 0;
      ASSERT_EQ(imageSize_(&records_[0], &frame, &progress), 0) << what << ": the size from the page file";
    }
    EXPECT_EQ(frame.nLength, 1100) << what << ": the window's 11 inches, the shorter sheet's page filled up";
    int rc = 0;
    const Picture delivered = Deliver(image % 3, raw.pixels_per_line, image, &rc);
    ASSERT_EQ(rc, 0) << what;
    ASSERT_EQ(delivered.width, raw.pixels_per_line) << what;
    ASSERT_EQ(delivered.height, frame.nLength) << what;
    ASSERT_GE(delivered.height, raw.lines) << what;
    const Picture device = DevicePicture(raw, delivered);
    EXPECT_TRUE(std::equal(device.grey.begin(), device.grey.end(), delivered.grey.begin()))
        << what << ": sheet " << sheet + 1 << (back ? " back" : " front");
    EXPECT_EQ(lastProgress_, deliveryEnds[image]) << what;
  }
  int progress = 0;
  EXPECT_EQ(imageSize_(&records_[0], &frame, &progress), 0x83A0) << "the seventh image size: the scan has ended";
  EXPECT_EQ(progress, 1000);
  EXPECT_TRUE(Folders().empty()) << "the page files and their folder are gone";
  EXPECT_EQ(endJob_(&records_[0]), 0);
  EXPECT_EQ(Get("RealEndorser", "CounterResult"), "-1");
  EXPECT_EQ(w32test::GlobalLiveCount(), live_);
}

// The scan-ahead's other ends, through the controller's exports: each
// answers its word, and whatever ended it, the job's stop and end leave no
// page file, no folder and no global block behind.
TEST_F(PageFileJobs, EndsFailuresAndStopsLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::vector<std::string> stack;
    int backs;          // what the operator puts back: -1 every sheet, -2 nothing is turned
    int stopAfterWaits; // stop while the device waits (0: never)
    int delivered;      // pages delivered before the stop (-1: no stop after the scan-ahead)
    bool missingTemp;   // the temporary folder is not there
    const char* fault;  // injected when the stack is turned
    std::uint32_t rc;   // the scan-ahead's answer
    int progress;       // its last progress value
    std::vector<std::string> waiting;  // the page files while the device waits
  };
  const std::vector<std::string> three = {"A5", "A4", "B5"};
  const std::vector<std::string> fronts = {"ktp00001.CST", "ktp00003.CST", "ktp00005.CST"};
  const Case cases[] = {
      {"empty feeder at the first call", {}, -1, 0, -1, false, nullptr, 0x83A0, 0, {}},
      {"empty feeder when the back pass starts", three, 0, 0, -1, false, nullptr, 0x83A0, 500, fronts},
      {"two backs for three fronts", three, 2, 0, -1, false, nullptr, 0x2150, 832, fronts},
      {"four backs for three fronts", three, 4, 0, -1, false, nullptr, 0x2150, 998, fronts},
      {"a jam at the second front", {"A5", "A4 jam", "B5"}, -1, 0, -1, false, nullptr, 0x8892, 3, {}},
      {"a device failure in the first back", three, -1, 0, -1, false, "28/00 check 3 89 2", 0x8892, 500, fronts},
      {"no temporary folder for the page files", three, -1, 0, -1, true, nullptr, 0x230D, 0, {}},
      {"stopped after the front pass", three, -2, 3, -1, false, nullptr, 0, 500, fronts},
      {"stopped after two deliveries", three, -1, 0, 2, false, nullptr, 0, 1000, fronts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.missingTemp) w32test::SetSetting("temp_dir", root_ + "/no-such-folder");
    Sheets(c.stack);
    ASSERT_EQ(Start(), 0);
    ScanFrame frame{};
    ScanAhead ahead;
    if (c.stopAfterWaits > 0) {
      // Until the device waits for the turned-over stack; then the stop.
      int progress = 0, waits = 0, calls = 0, rc = 0;
      while (waits < c.stopAfterWaits && ++calls < 200000) {
        rc = imageSize_(&records_[0], &frame, &progress);
        if (rc == -4 && bus_->HeldCount() >= 1) ++waits;  // the device waits for the stack
        if (rc >= 0) break;
      }
      ASSERT_EQ(rc, -4);
      EXPECT_EQ(progress, c.progress);
      ASSERT_EQ(Folders().size(), 1u);
      EXPECT_EQ(Names(Folders()[0]), c.waiting);
      EXPECT_EQ(stop_(&records_[0]), 0) << "the stop of the transfer";
    } else {
      ahead = RunScanAhead(&frame, c.backs, c.fault);
      EXPECT_EQ(static_cast<std::uint32_t>(ahead.rc), c.rc);
      ASSERT_FALSE(ahead.progress.empty());
      EXPECT_EQ(ahead.progress.back(), c.progress);
      EXPECT_EQ(ahead.waiting, c.waiting);
      ASSERT_NO_FATAL_FAILURE(DeliverDibs(&frame, c.delivered));
      if (c.delivered >= 0) {
        ASSERT_EQ(Folders().size(), 1u);
        EXPECT_EQ(Names(Folders()[0]).size(), 6u - c.delivered) << "each delivered page's file is gone";
        EXPECT_EQ(stop_(&records_[0]), 0);
      } else {
        stop_(&records_[0]);
      }
    }
    EXPECT_TRUE(Folders().empty()) << "no page file or folder is left";
    EXPECT_EQ(endJob_(&records_[0]), 0);
    EXPECT_EQ(w32test::GlobalLiveCount(), live_);
    // A stop aborts the read the device waited with; the device lets go of
    // it on the bus's own thread, maybe after the job has ended. The next
    // case counts held reads as the device waiting for its stack, so it
    // starts once this one's has gone.
    bus_->AwaitNoneHeld();
    bus_->SetFeeder(0, target_, {});  // a jam cleared
    w32test::SetSetting("temp_dir", temp_);
  }
}

// Names others planted in the temporary folder are neither followed nor
// changed: the page files are made in the job's own folder, whatever the
// shared folder holds.
TEST_F(PageFileJobs, PlantedFilesAndLinksInTheTemporaryFolderAreLeftAlone) {
  const fs::path planted = fs::path(temp_) / "ktp00001.CST";
  std::ofstream(planted) << "planted";
  const fs::path target = fs::path(root_) / "link-target";
  fs::create_symlink(target, fs::path(temp_) / "ktp00002.CST");
  Sheets({"A5"});
  ASSERT_EQ(Start(), 0);
  ScanFrame frame{};
  const ScanAhead ahead = RunScanAhead(&frame);
  ASSERT_EQ(ahead.rc, 0);
  EXPECT_EQ(ahead.created, (std::vector<std::string>{"ktp00001.CST", "ktp00002.CST"}));
  EXPECT_NE(ahead.folder, fs::path(temp_));
  ASSERT_NO_FATAL_FAILURE(DeliverDibs(&frame, 2));
  EXPECT_EQ(endJob_(&records_[0]), 0);
  std::ifstream in(planted);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "planted");
  EXPECT_TRUE(fs::is_symlink(fs::path(temp_) / "ktp00002.CST"));
  EXPECT_FALSE(fs::exists(target)) << "the link was not followed";
  EXPECT_TRUE(Folders().empty());
}

// The software endorser's counter follows the delivery order although the
// backs are scanned last and in reverse: front 1, back 1, front 2, back 2
// carry 1, 2, 3, 4, exactly as the endorser imprints those numbers on the
// same sides read one after the other by the plain feeder.
TEST_F(PageFileJobs, TheSoftwareCounterFollowsTheDeliveryOrder) {
  Set("EndorserNumberEND", "Available", "0");
  Set("EndorserEnableEND0", "Enable", "1");
  Set("EndorserEnableEND0", "Current", "1");
  Set("XoffsetEND0", "Current", "0.50");
  Set("XoffsetEND0", "CurrentUnits", "0");
  Set("YoffsetEND0", "Current", "0.40");
  Set("YoffsetEND0", "CurrentUnits", "0");
  Set("FontEND0", "FontSize", "24");
  Set("SettingStatusEND0", "Current", "2");  // counting up
  Set("SettingCountUpEND0", "CountUpOffset", "1");
  Set("SettingCountUpEND0", "CountUpStep", "1");
  // The endorser stays loaded for the sanitizer's leak checker (its font
  // caches), as in the imprint test above.
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, sizeof windows);
  HMODULE endorser = LoadLibraryA((std::string(windows) + "\\Twain_32\\kesto_v2\\scanctrl\\Endorser.dll").c_str());
  ASSERT_NE(endorser, nullptr) << w32::LastLoadError();
  const emuscsi::Sheet first = *emuscsi::ParseSheet("A6 number 1"), second = *emuscsi::ParseSheet("A6 number 2");
  ASSERT_TRUE(bus_->LoadSheets(0, target_, {first, second}));
  ASSERT_EQ(Start(), 0);
  ScanFrame frame{};
  const ScanAhead ahead = RunScanAhead(&frame);
  ASSERT_EQ(ahead.rc, 0);
  ASSERT_EQ(ahead.raw.size(), 4u);
  std::vector<Picture> duplex;
  ASSERT_NO_FATAL_FAILURE(DeliverDibs(&frame, 4, &duplex));
  EXPECT_EQ(endJob_(&records_[0]), 0);
  // The same sides through the plain feeder, the backs as sheets lying
  // turned over.
  Set("DoubleSide", "Current", "0");
  emuscsi::Sheet firstBack = first, secondBack = second;
  firstBack.turned = secondBack.turned = true;
  ASSERT_TRUE(bus_->LoadSheets(0, target_, {first, firstBack, second, secondBack}));
  ASSERT_EQ(Start(), 0);
  for (int image = 0; image < 4; ++image) {
    ASSERT_EQ(Scan(&frame), 0) << image;
    int rc = 0;
    const Picture plain = Deliver(0, 0, image, &rc);
    ASSERT_EQ(rc, 0) << image;
    ASSERT_EQ(plain.width, duplex[image].width) << image;
    ASSERT_EQ(plain.height, duplex[image].height) << image;
    EXPECT_TRUE(plain.grey == duplex[image].grey) << "image " << image + 1 << " carries counter " << image + 1;
  }
  EXPECT_EQ(endJob_(&records_[0]), 0);
  // The imprint is there: each delivered side differs from the device's.
  const int scanned[] = {0, 3, 1, 2};  // fronts 1, 2, backs 2, 1 were read
  for (int image = 0; image < 4; ++image) {
    const Picture device = DevicePicture(*ahead.raw[scanned[image]], duplex[image]);
    EXPECT_FALSE(std::equal(device.grey.begin(), device.grey.end(), duplex[image].grey.begin())) << image;
  }
}
// The length-limited duplex feed (code 3: the one-pass duplex feeder, both
// sides, neither feed key), end to end on a device that ends each side where
// its sheet does: a stack of sheets of different lengths by DIB, BMP file and
// memory in turn. Every page is the device's page of the expected sheet and
// side; its length is the sheet's where it was measured (both sides in mode
// 2, the first sheet in mode 1, whose longest length the later sheets are
// read with), else the window's, which a shorter sheet ends early. The
// family with a back frame memory scans at 150 dpi, where that memory holds
// fewer lines than the feeder's longest window, yet more than these sheets.
struct LimitedCase {
  const char* name;
  const char* family;
  int documentSize;  // 90, 91: detection modes 1 and 2; 0 none
  int dpi;
};

class LengthLimitedJobs : public FeederJobs, public ::testing::WithParamInterface<LimitedCase> {
 protected:
  std::string Family() const override { return GetParam().family; }
  std::string DeviceLines() const override { return "end_of_page = medium\n"; }
  void SetUp() override {
    FeederJobs::SetUp();
    if (HasFatalFailure()) return;
    const LimitedCase& c = GetParam();
    Set("Adf", "Current", "2");
    Set("Adf", "DFType02", "0");
    Set("Adf", "DetectType02", "0");
    Set("DoubleSide", "Current", "1");
    Set("ImageCompositionIMG", "Current", "0");
    Set("XresolutionIMG", "Current", std::to_string(c.dpi));
    Set("YresolutionIMG", "Current", std::to_string(c.dpi));
    Set("DocumentSize", "Current", std::to_string(c.documentSize));
    Set("RealEndorser", "CounterResult", "1234");
    std::ifstream device(fs::path(KESTO_PROFILE_DEVICES) / (Family() + ".conf"));
    std::stringstream text;
    text << device.rdbuf();
    const std::size_t at = text.str().find("max_width = ");
    ASSERT_NE(at, std::string::npos);
    maxWidth_ = std::stoi(text.str().substr(at + 12)) * 10;
  }
  // The page the emulator renders of a sheet and side for the window of `raw`,
  // and the sheet's own length in lines.
  emuscsi::Page Rendered(const std::string& sheet, int number, bool back, const emuscsi::Page& raw,
                         const ScanFrame& frame, bool reverse, std::size_t length = 0) {
    emuscsi::Sheet s = *emuscsi::ParseSheet(sheet);
    s.number = number;
    emuscsi::Placement where;
    where.left = (maxWidth_ - s.width) / 2;
    where.ends_with_sheet = true;
    where.back = back;
    emuscsi::ScanSpec spec;
    spec.x_resolution = spec.y_resolution = GetParam().dpi;
    spec.x_offset = frame.nXOffset;
    spec.y_offset = 0;
    spec.width = raw.pixels_per_line;
    spec.length = length != 0 ? static_cast<int>(length) : raw.lines;
    spec.composition = raw.composition;
    spec.reverse = reverse;
    return emuscsi::RenderPage(s, where, spec);
  }
  int maxWidth_ = 0;  // tenths of a millimetre
};

TEST_P(LengthLimitedJobs, BothSidesOfEverySheetInOrderByEveryTransfer) {
  const LimitedCase& c = GetParam();
  const std::vector<std::string> stack = {"B5", "A5", "B5"};
  Sheets(stack);
  bus_->ClearLog();
  ASSERT_EQ(Start(), 0);
  int image = 0, longest = 0, left = 0;
  for (std::size_t sheet = 0; sheet < stack.size(); ++sheet)
    for (int side = 0; side < 2; ++side, ++image) {
      const std::string what = std::string(c.name) + " sheet " + std::to_string(sheet + 1) + " side " +
                               std::to_string(side);
      ScanFrame frame{};
      ASSERT_EQ(Scan(&frame), 0) << what;
      const auto raw = bus_->LastPage(0, target_);
      ASSERT_NE(raw, nullptr) << what;
      const int number = static_cast<int>(sheet) + 1;
      // The sheet's own length: the page the emulator renders of it in a window
      // longer than any sheet.
      const int sheetLines = Rendered(stack[sheet], number, side == 1, *raw, frame, false, 100000).lines;
      const bool measured = c.documentSize == 91 || (c.documentSize == 90 && sheet == 0);
      if (measured) {
        // Within a line: a family that reports size codes measures the
        // standard length, which the emulator renders rounded.
        EXPECT_NEAR(raw->lines, sheetLines, 1) << what << ": the device ended the side with its sheet";
        EXPECT_EQ(frame.nLength, raw->lines) << what << ": the measured length";
        // The window lies where the device found the sheet (the 8-byte
        // answer's x offset; a family that answers a size code is given
        // none); the longest length is the longest the device measured (READ
        // of the length), or the page's where the family measures by size code.
        const auto found = Commands(0x28, 0x81);
        ASSERT_FALSE(found.empty()) << what;
        const emuscsi::Bytes& at = found.back().data_in;
        left = at.size() == 8 ? (at[0] << 24) | (at[1] << 16) | (at[2] << 8) | at[3] : 0;
        for (const auto& e : Commands(0x28, 0x84))
          if (e.data_in.size() == 4)
            longest = std::max(longest, (e.data_in[0] << 24) | (e.data_in[1] << 16) | (e.data_in[2] << 8) |
                                            e.data_in[3]);
        if (Commands(0x28, 0x84).empty()) longest = std::max(longest, frame.nLength);
      } else {
        const int window = c.documentSize == 90 ? longest : frame.nLength;
        EXPECT_EQ(frame.nLength, window) << what << ": the first sheet's longest length";
        EXPECT_EQ(raw->lines, std::min(window, sheetLines)) << what << ": a shorter sheet ends the window";
      }
      ScanFrame window = frame;
      if (c.documentSize != 0) window.nXOffset = left;
      const bool same = *raw == Rendered(stack[sheet], number, side == 1, *raw, window, false) ||
                        *raw == Rendered(stack[sheet], number, side == 1, *raw, window, true);
      EXPECT_TRUE(same) << what << ": the device's page is that sheet and side";
      const bool other = *raw == Rendered(stack[sheet], number, side == 0, *raw, window, false) ||
                         *raw == Rendered(stack[sheet], number, side == 0, *raw, window, true);
      EXPECT_FALSE(other) << what << ": not the other side";
      ASSERT_NO_FATAL_FAILURE(ExpectDelivered(image, *raw, frame, what));
    }
  ScanFrame frame{};
  EXPECT_EQ(Scan(&frame), 0x83A0) << "the stack is done";
  EXPECT_EQ(endJob_(&records_[0]), 0);
  EXPECT_EQ(Get("RealEndorser", "CounterResult"), "-1") << "no counter text was made: -1 written back";
  EXPECT_EQ(w32test::GlobalLiveCount(), live_) << "no global block is left after the job";
}

// A jam at the second sheet fails the job after both sides of the first; a
// job stopped while reading gives back every block too. In the detection
// modes of the family with a back frame memory, a sheet longer than that
// memory holds is read to the window's end (the emulator ends the window's
// data as it ends a sheet's: a real device that sends the whole window
// without its end of page fails the side with 0x240C, as the traces show).
TEST_P(LengthLimitedJobs, CancelledAndFailedJobsLeaveNothing) {
  const LimitedCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(ExpectFailedJob(2));
  ScanFrame frame{};
  if (c.documentSize != 0 && std::string(c.family) == "KSD-2200") {
    // 1,754 lines at 150 dpi, of which the back frame memory holds 1,691 at
    // its width (155 bytes a line): the side is the window's lines.
    Sheets({"A4"});
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(Scan(&frame), 0);
    EXPECT_EQ(frame.nLength, 262144 / 155) << "cut to the frame memory";
    const auto raw = bus_->LastPage(0, target_);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->lines, 262144 / 155);
    HGLOBAL dib = 0;
    EXPECT_EQ(Dib(&dib), 0);
    GlobalFree(dib);
    EXPECT_EQ(stop_(&records_[0]), 0);
    EXPECT_EQ(endJob_(&records_[0]), 0);
    EXPECT_EQ(w32test::GlobalLiveCount(), live_) << "beyond the frame memory";
  }
  ExpectCancelledJob();
}

INSTANTIATE_TEST_SUITE_P(Code3, LengthLimitedJobs,
                         ::testing::Values(LimitedCase{"frame_memory", "KSD-2200", 0, 150},
                                           LimitedCase{"frame_memory_detect1", "KSD-2200", 90, 150},
                                           LimitedCase{"frame_memory_detect2", "KSD-2200", 91, 150},
                                           LimitedCase{"no_frame_memory", "KSD-5500", 0, 100},
                                           LimitedCase{"no_frame_memory_detect2", "KSD-5500", 91, 100}),
                         [](const ::testing::TestParamInfo<LimitedCase>& i) { return std::string(i.param.name); });

}  // namespace
