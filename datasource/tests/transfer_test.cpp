// Scans without the settings program through the test source manager, over
// the real controller, SCSI module and image library against the emulated
// scanner: native (TIFF in memory), memory and file transfers of flatbed pages
// and feeder batches, the pending count, MSG_XFERREADY, cancels and failures.
#include <gtest/gtest.h>

#include "twain_app.h"

#include <emuscsi/bus.h>
#include <model_names.h>
#include <win32.h>
#include <win32/paths.h>
#include <win32/testing.h>

#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using dstest::TwainApp;

std::vector<TW_UINT16> notices;

TW_UINT16 Callback(pTW_IDENTITY, pTW_IDENTITY, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF) {
  if (dg == DG_CONTROL && dat == DAT_NULL) notices.push_back(msg);
  return TWRC_SUCCESS;
}

// A page as rows of pixels, top line first.
struct Image {
  int width = 0, length = 0, bits = 0, photometric = -1;
  std::vector<std::vector<std::uint8_t>> rows;
};

Image ReadTiff(const std::string& file) {
  Image im;
  TIFF* t = TIFFOpen(file.c_str(), "r");
  if (!t) return im;
  std::uint32_t w = 0, h = 0;
  std::uint16_t bits = 0, photometric = 0, samples = 1;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  im.width = static_cast<int>(w);
  im.length = static_cast<int>(h);
  im.bits = bits * samples;
  im.photometric = photometric;
  std::vector<std::uint8_t> line(TIFFScanlineSize(t));
  for (std::uint32_t y = 0; y < h; ++y) {
    if (TIFFReadScanline(t, line.data(), y) < 0) break;
    im.rows.push_back(line);
  }
  TIFFClose(t);
  return im;
}

// A BMP file's pixels, top line first, without the line padding.
Image ReadBmp(const std::string& file) {
  Image im;
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), {});
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return im;
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24);
  };
  const std::uint32_t offset = u32(10);
  const auto width = static_cast<std::int32_t>(u32(18));
  const auto height = static_cast<std::int32_t>(u32(22));
  const int bits = b[28] | b[29] << 8;
  const std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
  const int lines = height < 0 ? -height : height;
  if (width <= 0 || offset + stride * lines > b.size()) return im;
  im.width = width;
  im.length = lines;
  im.bits = bits;
  for (int y = 0; y < lines; ++y) {
    const std::size_t row = height > 0 ? lines - 1 - y : y;
    const auto* p = b.data() + offset + row * stride;
    im.rows.emplace_back(p, p + (static_cast<std::size_t>(width) * bits + 7) / 8);
  }
  return im;
}

class Transfers : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = w32test::UseTemporaryRoot();
    w32test::SetSetting("language", "0x0409");
    w32test::SetSetting("aspi_backend", "emulated");
    conf_ = root_ + "/bus.conf";
    w32test::SetSetting("aspi_emulator_config", conf_);
    notices.clear();
  }
  void TearDown() override {
    app_.reset();
    if (bus_) {
      EXPECT_FALSE(bus_->Reserved(0, 1)) << "no job is left";
    }
    bus_.reset();
    emuscsi::CloseAllBuses();
    EXPECT_EQ(w32test::GlobalLiveCount(), baseline_) << "no global memory left behind";
    w32test::ResetSettings();
  }

  // The emulated scanner of the family's configuration, with extra lines.
  void MakeBus(const std::string& extra = "") {
    std::ifstream in(fs::path(KESTO_DEVICE_CONFIGS) / (std::string(models::kScsiModel0) + ".conf"));
    std::stringstream device;
    device << in.rdbuf();
    std::ofstream(conf_) << "[adapter 0]\nmax_transfer = 65536\n" << device.str() << "glass = A4\n" << extra;
    std::string error;
    bus_ = emuscsi::OpenBus(conf_, &error);
    ASSERT_TRUE(bus_) << error;
  }

  TW_UINT16 Ds(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    return app_->Call(&app_->source(), dg, dat, msg, data);
  }

  // Opens the source, writes the scan settings into its current mode file and
  // opens it again, so the capabilities come from those settings.
  void Open(int adf, int composition, int dpi = 100) {
    baseline_ = w32test::GlobalLiveCount();
    app_ = std::make_unique<TwainApp>();
    ASSERT_TRUE(app_->loaded());
    ASSERT_EQ(app_->Open(), TWRC_SUCCESS) << app_->Condition();
    std::string rootProfile = FindRootProfile();
    ASSERT_FALSE(rootProfile.empty());
    char key[16], mode[MAX_PATH] = {};
    std::snprintf(key, sizeof key, "ItemFile%02d", GetPrivateProfileIntA("Mode", "Current", 0, rootProfile.c_str()));
    GetPrivateProfileStringA("Mode", key, "", mode, sizeof mode, rootProfile.c_str());
    mode_ = mode;
    ASSERT_FALSE(mode_.empty());
    const std::string res = std::to_string(dpi);
    WritePrivateProfileStringA("Adf", "Current", std::to_string(adf).c_str(), mode);
    WritePrivateProfileStringA("ImageCompositionIMG", "Available", "0,1,2", mode);
    WritePrivateProfileStringA("ImageCompositionIMG", "Current", std::to_string(composition).c_str(), mode);
    WritePrivateProfileStringA("XresolutionIMG", "Current", res.c_str(), mode);
    WritePrivateProfileStringA("YresolutionIMG", "Current", res.c_str(), mode);
    // A frame in pixels whose width is whole 32-bit words in both compositions.
    for (auto [section, value] : {std::pair{"XoffsetIMG", "0"}, std::pair{"YoffsetIMG", "0"},
                                  std::pair{"WidthIMG", "800"}, std::pair{"LengthIMG", "1000"}}) {
      WritePrivateProfileStringA(section, "Current", value, mode);
      WritePrivateProfileStringA(section, "CurrentUnits", "2", mode);
    }
    ASSERT_EQ(app_->Close(), TWRC_SUCCESS);
    ASSERT_EQ(app_->Open(), TWRC_SUCCESS) << app_->Condition();
    TW_CALLBACK cb{reinterpret_cast<TW_MEMREF>(&Callback), 0, 0};
    ASSERT_EQ(Ds(DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &cb), TWRC_SUCCESS);
    ASSERT_EQ(app_->Call(nullptr, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &entry_), TWRC_SUCCESS);
  }
  std::string FindRootProfile() {
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    fs::path folder = w32::HostPath(std::string(windows) + "\\Twain_32\\kesto_v2\\Profile\\English");
    for (const auto& e : fs::directory_iterator(folder)) {
      if (!e.is_regular_file() || e.path().extension() != ".ini") continue;
      char item[MAX_PATH] = {};
      GetPrivateProfileStringA("Mode", "ItemFile00", "", item, sizeof item, e.path().c_str());
      if (item[0]) return e.path().string();
    }
    return {};
  }
  TW_UINT16 Enable() {
    TW_USERINTERFACE ui{};
    ui.ShowUI = 0;
    return Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
  }
  TW_UINT16 Pending(TW_UINT16 msg, TW_PENDINGXFERS* p) { return Ds(DG_CONTROL, DAT_PENDINGXFERS, msg, p); }
  void Finish(bool disable = true) {
    TW_USERINTERFACE ui{};
    if (disable) {
      EXPECT_EQ(Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
    }
    EXPECT_EQ(app_->Close(), TWRC_SUCCESS);
    EXPECT_EQ(app_->Stats().liveBlocks, 0u) << "every block of the source manager freed";
    EXPECT_EQ(app_->Stats().badFrees, 0u);
    app_.reset();
  }

  TW_UINT16 SetOne(TW_UINT16 capability, TW_UINT16 type, TW_UINT32 value) {
    TW_CAPABILITY cap{capability, TWON_ONEVALUE, entry_.DSM_MemAllocate(sizeof(TW_ONEVALUE))};
    auto* one = static_cast<TW_ONEVALUE*>(entry_.DSM_MemLock(cap.hContainer));
    *one = {type, value};
    entry_.DSM_MemUnlock(cap.hContainer);
    const TW_UINT16 rc = Ds(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap);
    entry_.DSM_MemFree(cap.hContainer);
    return rc;
  }

  // The current value of a one-value capability.
  TW_UINT32 GetOne(TW_UINT16 capability) {
    TW_CAPABILITY cap{capability, TWON_DONTCARE16, nullptr};
    if (Ds(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &cap) != TWRC_SUCCESS || !cap.hContainer) return 0xFFFFFFFFu;
    TW_UINT32 value = static_cast<TW_ONEVALUE*>(entry_.DSM_MemLock(cap.hContainer))->Item;
    entry_.DSM_MemUnlock(cap.hContainer);
    entry_.DSM_MemFree(cap.hContainer);
    return value;
  }

  // Names the file of file transfers (mech 2 BMP, 3 TIFF) beside a file of
  // another case that must stay as it is.
  void SetUpFile(int mech) {
    const std::string ext = mech == 3 ? ".tif" : ".bmp";
    file_ = root_ + "/out/Page" + ext;
    fs::create_directories(root_ + "/out");
    std::ofstream(root_ + "/out/page" + ext) << "someone else's file";
    TW_SETUPFILEXFER setup{};
    std::strcpy(setup.FileName, file_.c_str());
    setup.Format = mech == 3 ? TWFF_TIFF : TWFF_BMP;
    ASSERT_EQ(Ds(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
    TW_SETUPFILEXFER back{};
    ASSERT_EQ(Ds(DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, &back), TWRC_SUCCESS);
    EXPECT_STREQ(back.FileName, file_.c_str());
  }

  // One page by a transfer mechanism (0 native, 1 memory, 2 BMP file, 3 TIFF
  // file): its image information, the page as rows, and the bytes of a row
  // that carry pixels.
  void Transfer(int mech, TW_IMAGEINFO* info, Image* im, std::size_t* rowBytes) {
    ASSERT_EQ(Ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, info), TWRC_SUCCESS);
    if (mech == 0) {
      TW_HANDLE h = nullptr;
      ASSERT_EQ(Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), TWRC_XFERDONE) << app_->Condition();
      ASSERT_NE(h, nullptr);
      const std::string copy = root_ + "/native.tif";
      {
        auto* bytes = static_cast<const char*>(entry_.DSM_MemLock(h));
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(std::memcmp(bytes, "II*\0", 4), 0) << "a TIFF file image";
        std::uint32_t strip = 0, count = 0;
        std::memcpy(&strip, bytes + 8 + 2 + 5 * 12 + 8, 4);
        std::memcpy(&count, bytes + 8 + 2 + 8 * 12 + 8, 4);
        std::ofstream(copy, std::ios::binary).write(bytes, strip + count);
        entry_.DSM_MemUnlock(h);
      }
      entry_.DSM_MemFree(h);
      *im = ReadTiff(copy);
      *rowBytes = (static_cast<std::size_t>(im->width) * im->bits + 7) / 8;
      if (info->PixelType == TWPT_GRAY) {
        EXPECT_EQ(im->photometric, PHOTOMETRIC_MINISBLACK);
      }
    } else if (mech == 1) {
      TW_SETUPMEMXFER setup{};
      ASSERT_EQ(Ds(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
      std::vector<std::uint8_t> buffer(setup.Preferred);
      TW_IMAGEMEMXFER x{};
      TW_UINT16 rc = TWRC_SUCCESS;
      std::uint32_t expectOffset = 0;
      int buffers = 0;
      *im = {};
      while (rc == TWRC_SUCCESS && ++buffers < 10000) {
        x = {};
        x.Memory = {TWMF_APPOWNS | TWMF_POINTER, static_cast<TW_UINT32>(buffer.size()), buffer.data()};
        rc = Ds(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x);
        ASSERT_TRUE(rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) << rc << " " << app_->Condition();
        EXPECT_EQ(TW_UINT16{x.Compression}, TWCP_NONE);
        EXPECT_EQ(TW_UINT32{x.YOffset}, expectOffset);
        ASSERT_GT(TW_UINT32{x.BytesPerRow}, 0u);
        EXPECT_EQ(TW_UINT32{x.BytesWritten}, x.Rows * x.BytesPerRow);
        for (std::uint32_t r = 0; r < x.Rows; ++r)
          im->rows.emplace_back(buffer.begin() + r * x.BytesPerRow, buffer.begin() + (r + 1) * x.BytesPerRow);
        expectOffset += x.Rows;
      }
      EXPECT_GT(buffers, 1) << "a page of several buffers";
      im->width = static_cast<int>(x.Columns);
      im->bits = info->BitsPerPixel;
      im->length = static_cast<int>(im->rows.size());
      *rowBytes = x.BytesPerRow;
    } else {
      const std::string ext = mech == 3 ? ".tif" : ".bmp";
      ASSERT_EQ(Ds(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_XFERDONE) << app_->Condition();
      *im = mech == 3 ? ReadTiff(file_) : ReadBmp(file_);
      *rowBytes = (static_cast<std::size_t>(im->width) * im->bits + 7) / 8;
      std::ifstream other(root_ + "/out/page" + ext);
      std::string text((std::istreambuf_iterator<char>(other)), {});
      EXPECT_EQ(text, "someone else's file") << "the name is used as the application wrote it";
    }
    EXPECT_EQ(im->width, info->ImageWidth);
    EXPECT_EQ(im->length, info->ImageLength);
  }

  // The emulator's page against the delivered rows: the same lines, and in
  // each line the bytes both widths cover; a binary page may come with the
  // other polarity as a whole, which its photometric interpretation says.
  void ExpectPage(const Image& im, std::size_t rowBytes) {
    auto page = bus_->LastPage(0, 1);
    ASSERT_TRUE(page);
    ASSERT_EQ(static_cast<int>(im.rows.size()), page->lines);
    ASSERT_GT(page->lines, 0);
    const int bits = page->composition <= 1 ? 1 : 8;
    EXPECT_EQ(im.bits, bits);
    const std::size_t cover = std::min<std::size_t>(
        rowBytes, static_cast<std::size_t>(std::min(im.width, page->pixels_per_line)) * bits / 8);
    ASSERT_GT(cover, 0u);
    int same = 0, inverted = 0;
    for (int y = 0; y < page->lines; ++y) {
      const std::uint8_t* want = page->data.data() + static_cast<std::size_t>(y) * page->bytes_per_line;
      bool eq = true, inv = true;
      for (std::size_t x = 0; x < cover; ++x) {
        eq = eq && im.rows[y][x] == want[x];
        inv = inv && im.rows[y][x] == static_cast<std::uint8_t>(~want[x]);
      }
      same += eq;
      inverted += inv;
    }
    EXPECT_TRUE(same == page->lines || (bits == 1 && inverted == page->lines))
        << same << " equal and " << inverted << " inverted lines of " << page->lines;
  }

  std::string root_, conf_, mode_, file_;
  std::shared_ptr<emuscsi::Bus> bus_;
  std::unique_ptr<TwainApp> app_;
  TW_ENTRYPOINT entry_{};
  std::size_t baseline_ = 0;
};

constexpr const char* kMechanisms[] = {"native", "memory", "BMP file", "TIFF file"};

struct Case {
  const char* name;
  int composition;
};
class EachComposition : public Transfers, public ::testing::WithParamInterface<Case> {};

// A flatbed page in each transfer: MSG_XFERREADY reaches the callback, one
// page is pending, the image information matches what arrives, the pages are
// the emulator's and MSG_ENDXFER ends the scan with a count of 0.
TEST_P(EachComposition, NativeMemoryAndFileTransfersDeliverTheEmulatorsPage) {
  MakeBus();
  for (int mech = 0; mech < 4; ++mech) {
    SCOPED_TRACE(kMechanisms[mech]);
    Open(0, GetParam().composition);
    if (mech >= 2) {
      ASSERT_NO_FATAL_FAILURE(SetUpFile(mech));
    }
    ASSERT_EQ(Enable(), TWRC_SUCCESS) << app_->Condition();
    EXPECT_EQ(notices, std::vector<TW_UINT16>{MSG_XFERREADY});
    notices.clear();
    TW_PENDINGXFERS p{};
    ASSERT_EQ(Pending(MSG_GET, &p), TWRC_SUCCESS);
    EXPECT_EQ(p.Count, 1);
    TW_IMAGEINFO info{};
    Image im;
    std::size_t rowBytes = 0;
    ASSERT_NO_FATAL_FAILURE(Transfer(mech, &info, &im, &rowBytes));
    EXPECT_EQ(info.XResolution.Whole, 100);
    EXPECT_EQ(info.PixelType, GetParam().composition <= 1 ? TWPT_BW : TWPT_GRAY);
    EXPECT_EQ(info.BitsPerPixel, GetParam().composition <= 1 ? 1 : 8);
    EXPECT_GT(info.ImageWidth, 0);
    EXPECT_GT(info.ImageLength, 0);
    EXPECT_EQ(im.width, 800);
    ExpectPage(im, rowBytes);
    ASSERT_EQ(Pending(MSG_ENDXFER, &p), TWRC_SUCCESS);
    EXPECT_EQ(p.Count, 0);
    EXPECT_FALSE(bus_->Reserved(0, 1)) << "the last page ends the job";
    Finish();
  }
}

INSTANTIATE_TEST_SUITE_P(Flatbed, EachComposition, ::testing::Values(Case{"binary", 0}, Case{"grey", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The vanilla flavour inverts the grey pixels of a native image and turns its
// photometric interpretation with them, so the picture stays the same.
TEST_F(Transfers, VanillaNativeImageInvertsPixelsWithTheirInterpretation) {
  MakeBus();
  Open(0, 2);
  ASSERT_EQ(SetOne(ICAP_PIXELFLAVOR, TWTY_UINT16, TWPF_VANILLA), TWRC_SUCCESS) << app_->Condition();
  ASSERT_EQ(Enable(), TWRC_SUCCESS);
  TW_HANDLE h = nullptr;
  ASSERT_EQ(Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), TWRC_XFERDONE);
  const std::string copy = root_ + "/vanilla.tif";
  {
    auto* bytes = static_cast<const char*>(entry_.DSM_MemLock(h));
    std::uint32_t strip = 0, count = 0;
    std::memcpy(&strip, bytes + 8 + 2 + 5 * 12 + 8, 4);
    std::memcpy(&count, bytes + 8 + 2 + 8 * 12 + 8, 4);
    std::ofstream(copy, std::ios::binary).write(bytes, strip + count);
    entry_.DSM_MemUnlock(h);
  }
  entry_.DSM_MemFree(h);
  Image im = ReadTiff(copy);
  EXPECT_EQ(im.photometric, PHOTOMETRIC_MINISWHITE);
  auto page = bus_->LastPage(0, 1);
  ASSERT_TRUE(page);
  ASSERT_EQ(static_cast<int>(im.rows.size()), page->lines);
  int inverted = 0;
  for (int y = 0; y < page->lines; ++y) {
    bool inv = true;
    for (int x = 0; x < 800; ++x)
      inv = inv && im.rows[y][x] == static_cast<std::uint8_t>(~page->data[static_cast<std::size_t>(y) * page->bytes_per_line + x]);
    inverted += inv;
  }
  EXPECT_EQ(inverted, page->lines);
  TW_PENDINGXFERS p{};
  ASSERT_EQ(Pending(MSG_ENDXFER, &p), TWRC_SUCCESS);
  Finish();
}

// Sheets for the feeder; each shows its own place in the stack, so no two
// pages are alike.
std::vector<emuscsi::Sheet> Sheets(int n) {
  std::vector<emuscsi::Sheet> sheets;
  for (int i = 1; i <= n; ++i) sheets.push_back(*emuscsi::ParseSheet("A4 number " + std::to_string(i)));
  return sheets;
}

class FeederBatch : public EachComposition {
 protected:
  // The page the emulator scanned last, as a copy of its image data.
  std::vector<std::uint8_t> LastData() {
    auto page = bus_->LastPage(0, 1);
    return page ? page->data : std::vector<std::uint8_t>{};
  }
  // Ends a scan that has ended its job: state 5, where no transfer is
  // pending, then MSG_DISABLEDS gives state 4.
  void ExpectState5ThenDisable() {
    EXPECT_FALSE(bus_->Reserved(0, 1)) << "the job has ended";
    TW_HANDLE h = nullptr;
    EXPECT_EQ(Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), TWRC_FAILURE) << "state 5";
    EXPECT_EQ(app_->Condition(), TWCC_SEQERROR);
    TW_USERINTERFACE ui{};
    EXPECT_EQ(Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
    TW_PENDINGXFERS p{};
    EXPECT_EQ(Pending(MSG_RESET, &p), TWRC_FAILURE) << "state 4";
    EXPECT_EQ(app_->Condition(), TWCC_SEQERROR);
    Finish(false);
  }
};

// Three sheets from the feeder with as many pages as there are (CAP_XFERCOUNT
// -1), in each transfer: one MSG_XFERREADY for the batch, every page the
// emulator's page of its sheet, a count of -1 after each page while sheets
// remain and 0 once the feeder is empty, which ends the job.
TEST_P(FeederBatch, EveryTransferTakesEverySheetUntilTheFeederIsEmpty) {
  MakeBus("paper = no\n");
  for (int mech = 0; mech < 4; ++mech) {
    SCOPED_TRACE(kMechanisms[mech]);
    ASSERT_TRUE(bus_->LoadSheets(0, 1, Sheets(3)));
    Open(1, GetParam().composition);
    ASSERT_EQ(SetOne(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF), TWRC_SUCCESS) << app_->Condition();
    if (mech >= 2) {
      ASSERT_NO_FATAL_FAILURE(SetUpFile(mech));
    }
    ASSERT_EQ(Enable(), TWRC_SUCCESS) << app_->Condition();
    EXPECT_EQ(notices, std::vector<TW_UINT16>{MSG_XFERREADY});
    notices.clear();
    TW_PENDINGXFERS p{};
    ASSERT_EQ(Pending(MSG_GET, &p), TWRC_SUCCESS);
    EXPECT_EQ(p.Count, 0xFFFF) << "as many pages as the feeder holds";
    std::vector<std::uint8_t> previous;
    for (int sheet = 1; sheet <= 3; ++sheet) {
      SCOPED_TRACE("sheet " + std::to_string(sheet));
      TW_IMAGEINFO info{};
      Image im;
      std::size_t rowBytes = 0;
      ASSERT_NO_FATAL_FAILURE(Transfer(mech, &info, &im, &rowBytes));
      EXPECT_EQ(info.PixelType, GetParam().composition <= 1 ? TWPT_BW : TWPT_GRAY);
      EXPECT_EQ(im.width, 800);
      ExpectPage(im, rowBytes);
      EXPECT_EQ(bus_->SheetsLeft(0, 1), 3 - sheet);
      const std::vector<std::uint8_t> data = LastData();
      EXPECT_NE(data, previous) << "a page of its own sheet";
      previous = data;
      ASSERT_EQ(Pending(MSG_ENDXFER, &p), TWRC_SUCCESS);
      if (sheet < 3) {
        EXPECT_EQ(p.Count, 0xFFFF) << "sheets remain";
        EXPECT_TRUE(bus_->Reserved(0, 1)) << "the job goes on";
      } else {
        EXPECT_EQ(p.Count, 0) << "the feeder is empty";
      }
    }
    EXPECT_TRUE(notices.empty()) << "one MSG_XFERREADY for the batch";
    ExpectState5ThenDisable();
  }
}

// CAP_XFERCOUNT with three sheets in the feeder: a count of 2 ends the batch
// after two pages with the third sheet left in the feeder; a count of 5 counts
// down until the feeder is empty, which ends it after three.
TEST_P(FeederBatch, TransferCountOrAnEmptyFeederEndsTheBatch) {
  struct Row {
    TW_UINT32 xferCount;
    std::vector<int> counts;  // after each page
    int sheetsLeft;
  };
  const Row rows[] = {{2, {1, 0}, 1}, {5, {4, 3, 0}, 0}};
  MakeBus("paper = no\n");
  for (const Row& row : rows) {
    SCOPED_TRACE("CAP_XFERCOUNT " + std::to_string(row.xferCount));
    ASSERT_TRUE(bus_->LoadSheets(0, 1, Sheets(3)));
    Open(1, GetParam().composition);
    ASSERT_EQ(SetOne(CAP_XFERCOUNT, TWTY_INT16, row.xferCount), TWRC_SUCCESS) << app_->Condition();
    ASSERT_EQ(Enable(), TWRC_SUCCESS) << app_->Condition();
    EXPECT_EQ(notices, std::vector<TW_UINT16>{MSG_XFERREADY});
    notices.clear();
    TW_PENDINGXFERS p{};
    ASSERT_EQ(Pending(MSG_GET, &p), TWRC_SUCCESS);
    EXPECT_EQ(p.Count, row.xferCount);
    std::vector<std::uint8_t> previous;
    for (std::size_t page = 0; page < row.counts.size(); ++page) {
      SCOPED_TRACE("page " + std::to_string(page + 1));
      TW_IMAGEINFO info{};
      Image im;
      std::size_t rowBytes = 0;
      ASSERT_NO_FATAL_FAILURE(Transfer(0, &info, &im, &rowBytes));
      ExpectPage(im, rowBytes);
      const std::vector<std::uint8_t> data = LastData();
      EXPECT_NE(data, previous) << "a page of its own sheet";
      previous = data;
      ASSERT_EQ(Pending(MSG_ENDXFER, &p), TWRC_SUCCESS);
      EXPECT_EQ(p.Count, row.counts[page]);
    }
    EXPECT_EQ(bus_->SheetsLeft(0, 1), row.sheetsLeft);
    ExpectState5ThenDisable();
  }
}

INSTANTIATE_TEST_SUITE_P(Feeder, FeederBatch, ::testing::Values(Case{"binary", 0}, Case{"grey", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Feeds the controller has no sequence for yet (both sides, through
// CAP_DUPLEXENABLED or the mode file, and a feeder that detects the sheet's
// size) are refused at the scan start with the controller's "not supported"
// code, as an empty feeder is with "no paper": MSG_ENABLEDS fails in state 4,
// no sheet is fed and no job is left. The code is the last device error.
TEST_F(Transfers, RefusedFeederStartFailsTheEnableAndLeavesState4) {
  constexpr TW_UINT32 kNotSupported = 0x1010, kNoPaper = 0x83A0;
  struct Row {
    const char* name;
    int sheets;
    bool duplexCap;
    const char* section;
    const char* key;
    const char* value;
    TW_UINT32 code;
  };
  const Row rows[] = {
      {"CAP_DUPLEXENABLED", 2, true, nullptr, nullptr, nullptr, kNotSupported},
      {"both sides in two passes", 2, false, "DoubleSide", "Current", "2", kNotSupported},
      {"size detection", 2, false, "Adf", "DetectType01", "1", kNotSupported},
      {"empty feeder", 0, false, nullptr, nullptr, nullptr, kNoPaper},
  };
  MakeBus("paper = no\n");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(bus_->LoadSheets(0, 1, Sheets(row.sheets)));
    Open(1, 0);
    if (row.duplexCap) {
      ASSERT_EQ(SetOne(CAP_DUPLEXENABLED, TWTY_BOOL, 1), TWRC_SUCCESS) << app_->Condition();
    } else if (row.section) {
      WritePrivateProfileStringA(row.section, row.key, row.value, mode_.c_str());
    }
    EXPECT_EQ(Enable(), TWRC_FAILURE);
    EXPECT_TRUE(notices.empty());
    TW_PENDINGXFERS p{};
    EXPECT_EQ(Pending(MSG_RESET, &p), TWRC_FAILURE) << "state 4: no pending transfers to reset";
    EXPECT_EQ(app_->Condition(), TWCC_SEQERROR);
    EXPECT_EQ(GetOne(0x9186), row.code);
    EXPECT_FALSE(bus_->Reserved(0, 1));
    EXPECT_EQ(bus_->SheetsLeft(0, 1), row.sheets) << "no sheet was fed";
    Finish(false);
    // The next case starts from a single-sided feeder again.
    WritePrivateProfileStringA("DoubleSide", "Current", "0", mode_.c_str());
    WritePrivateProfileStringA("Adf", "DetectType01", "0", mode_.c_str());
  }
}

// MSG_RESET of the pending transfers in state 6 ends the job before any page.
TEST_F(Transfers, ResetInState6EndsTheJob) {
  MakeBus();
  Open(0, 2);
  ASSERT_EQ(Enable(), TWRC_SUCCESS);
  EXPECT_TRUE(bus_->Reserved(0, 1));
  TW_PENDINGXFERS p{};
  EXPECT_EQ(Pending(MSG_RESET, &p), TWRC_SUCCESS);
  EXPECT_FALSE(bus_->Reserved(0, 1));
  TW_HANDLE h = nullptr;
  EXPECT_EQ(Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), TWRC_FAILURE) << "state 5";
  EXPECT_EQ(app_->Condition(), TWCC_SEQERROR);
  Finish();
}

// MSG_DISABLEDS while the scan waits for its first transfer resets the
// pending transfers and ends the job.
TEST_F(Transfers, DisableInState6EndsTheScan) {
  MakeBus();
  Open(0, 0);
  ASSERT_EQ(Enable(), TWRC_SUCCESS);
  EXPECT_TRUE(bus_->Reserved(0, 1));
  Finish();
  EXPECT_FALSE(bus_->Reserved(0, 1));
}

// The device's cancel in the middle of the page answers TWRC_CANCEL, ends the
// job and leaves no pages.
TEST_F(Transfers, DeviceCancelEndsTheScan) {
  MakeBus("fault = 28/00 after 1 check B 63 00\n");
  Open(0, 2);
  ASSERT_EQ(Enable(), TWRC_SUCCESS);
  TW_HANDLE h = nullptr;
  EXPECT_EQ(Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), TWRC_CANCEL) << app_->Condition();
  EXPECT_EQ(h, nullptr);
  EXPECT_FALSE(bus_->Reserved(0, 1));
  TW_PENDINGXFERS p{};
  ASSERT_EQ(Pending(MSG_ENDXFER, &p), TWRC_SUCCESS);
  EXPECT_EQ(p.Count, 0);
  Finish();
}

// A memory buffer that cannot hold one line is refused with a failure code;
// the page stays to be fetched in state 6, here by a native transfer.
TEST_F(Transfers, TooSmallBufferIsRefusedAndThePageStays) {
  MakeBus();
  Open(0, 2);
  ASSERT_EQ(Enable(), TWRC_SUCCESS);
  std::vector<std::uint8_t> buffer(32000);
  TW_IMAGEMEMXFER x{};
  x.Memory = {TWMF_APPOWNS | TWMF_POINTER, 4, buffer.data()};
  EXPECT_EQ(Ds(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x), TWRC_FAILURE);
  EXPECT_EQ(app_->Condition(), TWCC_BADVALUE);
  EXPECT_EQ(TW_UINT32{x.BytesPerRow}, 800u);
  EXPECT_EQ(TW_UINT32{x.BytesWritten}, 0u);
  TW_PENDINGXFERS p{};
  ASSERT_EQ(Pending(MSG_GET, &p), TWRC_SUCCESS);
  EXPECT_EQ(p.Count, 1) << "the page is still to come";
  TW_HANDLE h = nullptr;
  ASSERT_EQ(Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), TWRC_XFERDONE) << "state 6 again";
  entry_.DSM_MemFree(h);
  ASSERT_EQ(Pending(MSG_ENDXFER, &p), TWRC_SUCCESS);
  EXPECT_EQ(p.Count, 0);
  Finish();
}

// A device error ends the scan (TWRC_CANCEL); a transfer asked for then
// fails and gives state 6 back, where the application may reset.
TEST_F(Transfers, FailedTransferReturnsToState6) {
  MakeBus("fault = 28/00 after 2 times * check 4 44 00\n");
  Open(0, 2);
  ASSERT_EQ(Enable(), TWRC_SUCCESS);
  TW_HANDLE h = nullptr;
  EXPECT_EQ(Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), TWRC_CANCEL);
  EXPECT_FALSE(bus_->Reserved(0, 1)) << "the error ended the job";
  std::vector<std::uint8_t> buffer(32000);
  TW_IMAGEMEMXFER x{};
  x.Memory = {TWMF_APPOWNS | TWMF_POINTER, static_cast<TW_UINT32>(buffer.size()), buffer.data()};
  EXPECT_EQ(Ds(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x), TWRC_FAILURE);
  EXPECT_EQ(app_->Condition(), TWCC_OPERATIONERROR);
  TW_PENDINGXFERS p{};
  EXPECT_EQ(Pending(MSG_RESET, &p), TWRC_SUCCESS) << "state 6";
  Finish();
}

}  // namespace
