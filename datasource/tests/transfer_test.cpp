// Scans without the settings program through the test source manager, over
// the real controller, SCSI module and image library against the emulated
// scanner: native (TIFF in memory), memory and file transfers of flatbed pages
// and feeder batches, the pending count, MSG_XFERREADY, cancels and failures.
#include <gtest/gtest.h>
#include "netset_off.h"

#include "scan_fixture.h"

#include <emuscsi/bus.h>
#include <model_names.h>
#include <win32.h>
#include <win32/paths.h>
#include <win32/testing.h>

#include <tiffio.h>

#include "fs_helpers.h"

#include <sys/inotify.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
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
  // The sense of the values, as a TIFF photometric interpretation says it:
  // 1 when the first palette entry is the darker one.
  if (bits <= 8 && offset >= 54 + 8) {
    const std::uint32_t colours = u32(46) ? u32(46) : 1u << bits;
    auto luma = [&](std::uint32_t i) { return b[54 + 4 * i] * 114 + b[55 + 4 * i] * 587 + b[56 + 4 * i] * 299; };
    if (54 + 4 * colours <= offset) im.photometric = luma(0) <= luma(colours - 1) ? 1 : 0;
  }
  for (int y = 0; y < lines; ++y) {
    const std::size_t row = height > 0 ? lines - 1 - y : y;
    const auto* p = b.data() + offset + row * stride;
    im.rows.emplace_back(p, p + (static_cast<std::size_t>(width) * bits + 7) / 8);
  }
  return im;
}

class Transfers : public dstest::ScanFixture {
 protected:
  void SetUp() override {
    SetUpRoot();
    notices.clear();
  }
  void TearDown() override {
    TearDownBus();
    EXPECT_EQ(w32test::GlobalLiveCount(), baseline_) << "no global memory left behind";
    w32test::ResetSettings();
  }

  void Open(int adf, int composition, int dpi = 100) {
    baseline_ = w32test::GlobalLiveCount();
    OpenWith(&Callback, adf, composition, dpi, "Kesto Test App");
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
    ASSERT_EQ(Ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, info), TWRC_SUCCESS) << app_->Condition() << " device " << std::hex << GetOne(0x9186);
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
      EXPECT_EQ(im->photometric, GetOne(ICAP_PIXELFLAVOR) == TWPF_VANILLA ? PHOTOMETRIC_MINISWHITE
                                                                           : PHOTOMETRIC_MINISBLACK)
          << "the values in the flavour asked for";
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
      im->photometric = GetOne(ICAP_PIXELFLAVOR) == TWPF_VANILLA ? 0 : 1;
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

  std::string file_;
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

// A page as a picture: one value per pixel, 0 black and 255 white, whatever
// sense its values have.
std::vector<std::vector<std::uint8_t>> Picture(const Image& im) {
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& row : im.rows) {
    std::vector<std::uint8_t> line(static_cast<std::size_t>(im.width));
    for (int x = 0; x < im.width; ++x) {
      std::uint8_t v = im.bits == 1 ? ((row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0) : row[x];
      line[x] = im.photometric == 0 ? static_cast<std::uint8_t>(255 - v) : v;
    }
    out.push_back(std::move(line));
  }
  return out;
}

struct PictureCase {
  const char* name;
  int composition;
  int dpi;
  const char* width;  // the frame's width, in the unit below
  int unit;           // 0 inches, 2 pixels
  TW_UINT16 flavour;
  int pixels;         // what the device scans: the page's own width
};

class EveryTransfer : public Transfers, public ::testing::WithParamInterface<PictureCase> {};

// The native, memory and file transfers of one page give the same picture,
// the document as the device scanned it, in both pixel flavours, for widths
// that are not whole 32-bit words: the image information, the memory
// transfer's Columns and every file name the page's own pixels, the memory
// transfer's BytesPerRow its padded line.
TEST_P(EveryTransfer, GivesThePictureTheDeviceScannedWithItsOwnWidth) {
  const PictureCase& c = GetParam();
  MakeBus();
  bus_->KeepLogData(true);  // the window sent tells the page's polarity
  for (int mech = 0; mech < 4; ++mech) {
    SCOPED_TRACE(kMechanisms[mech]);
    Open(0, c.composition, c.dpi);
    WritePrivateProfileStringA("WidthIMG", "Current", c.width, mode_.c_str());
    WritePrivateProfileStringA("WidthIMG", "CurrentUnits", std::to_string(c.unit).c_str(), mode_.c_str());
    ASSERT_EQ(SetOne(ICAP_PIXELFLAVOR, TWTY_UINT16, c.flavour), TWRC_SUCCESS) << app_->Condition();
    if (mech >= 2) {
      ASSERT_NO_FATAL_FAILURE(SetUpFile(mech));
    }
    ASSERT_EQ(Enable(), TWRC_SUCCESS) << app_->Condition();
    TW_IMAGEINFO info{};
    ASSERT_EQ(Ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS) << app_->Condition();
    TW_IMAGELAYOUT layout{};
    ASSERT_EQ(Ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout), TWRC_SUCCESS);
    auto inches = [](TW_FIX32 f) { return f.Whole + f.Frac / 65536.0; };
    EXPECT_NEAR(inches(layout.Frame.Right) - inches(layout.Frame.Left), static_cast<double>(c.pixels) / c.dpi, 1e-4)
        << "the frame is what the device scans";
    Image im;
    std::size_t rowBytes = 0;
    ASSERT_NO_FATAL_FAILURE(Transfer(mech, &info, &im, &rowBytes));
    EXPECT_EQ(info.ImageWidth, c.pixels);
    EXPECT_EQ(im.width, c.pixels);
    if (mech == 1) {
      const int bits = c.composition <= 1 ? 1 : 8;
      EXPECT_EQ(rowBytes, static_cast<std::size_t>((c.pixels * bits + 31) / 32 * 4)) << "the padded line";
    }
    auto page = bus_->LastPage(0, 1);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->pixels_per_line, c.pixels) << "what the device scanned";
    bool reverse = false;
    for (const emuscsi::LogEntry& e : bus_->Log())
      if (!e.cdb.empty() && e.cdb[0] == 0x24 && e.data_out.size() > 8 + 29) reverse = (e.data_out[8 + 29] & 0x80) != 0;
    Image device;
    device.width = page->pixels_per_line;
    device.bits = page->composition <= 1 ? 1 : 8;
    // Line art: a set bit is black, white with reverse image; grey 0 black.
    device.photometric = device.bits == 1 ? (reverse ? 1 : 0) : 1;
    for (int y = 0; y < page->lines; ++y) {
      const auto* p = page->data.data() + static_cast<std::size_t>(y) * page->bytes_per_line;
      device.rows.emplace_back(p, p + page->bytes_per_line);
    }
    const auto want = Picture(device);
    const auto got = Picture(im);
    ASSERT_EQ(got.size(), want.size());
    int same = 0;
    for (std::size_t y = 0; y < want.size(); ++y) same += got[y] == want[y];
    EXPECT_EQ(same, static_cast<int>(want.size())) << "lines of the device's picture";
    TW_PENDINGXFERS p{};
    ASSERT_EQ(Pending(MSG_ENDXFER, &p), TWRC_SUCCESS);
    Finish();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Widths, EveryTransfer,
    ::testing::Values(PictureCase{"grey_1001_chocolate", 2, 200, "1001", 2, TWPF_CHOCOLATE, 1001},
                      PictureCase{"grey_1001_vanilla", 2, 200, "1001", 2, TWPF_VANILLA, 1001},
                      PictureCase{"binary_1001_chocolate", 0, 200, "1001", 2, TWPF_CHOCOLATE, 1000},
                      PictureCase{"binary_1001_vanilla", 0, 200, "1001", 2, TWPF_VANILLA, 1000},
                      // 8.5 inches at 200 dpi: the line art window is whole bytes.
                      PictureCase{"binary_letter_200", 0, 200, "8.50", 0, TWPF_CHOCOLATE, 1696},
                      PictureCase{"grey_letter_150", 2, 150, "8.50", 0, TWPF_VANILLA, 1275}),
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

// The image library and its kits, loaded by every job (the scan's and the
// close's eject), are read from disk once a session, and again in the next
// session of the same process, which scans as the first did. Their files are
// this test's own (an install tree of links to the staged one, the four
// files copies), so no other process's opens are counted.
TEST_F(Transfers, EachLibraryOfTheJobsIsOpenedOnceASession) {
  namespace fs = std::filesystem;
  const fs::path stage = w32::InstallDir();
  const fs::path install = fs::path(root_) / "install";
  const std::vector<fs::path> own = {"windows/twain_32/kesto_v2/scanctrl/Library.so",
                                     "windows/twain_32/kesto_v2/scanctrl/Endorser.so",
                                     "windows/system32/SfKesto.so", "lib/cdirw32d.so"};
  for (auto it = fs::recursive_directory_iterator(stage); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = fs::relative(it->path(), stage);
    if (it->is_directory() && !it->is_symlink())
      fs::create_directories(install / rel);
    else if (std::find(own.begin(), own.end(), rel) != own.end())
      fs::copy_file(it->path(), install / rel);
    else
      fs::create_symlink(it->path(), install / rel);
  }
  w32test::SetSetting("install_dir", install.string());
  std::vector<std::string> files;
  for (const fs::path& rel : own) files.push_back((install / rel).string());
  w32test::FileEvents events(files, IN_OPEN);
  ASSERT_TRUE(events.ok());
  std::map<std::string, int> once;
  for (const std::string& f : files) once[f] = 1;
  MakeBus();
  for (int session = 0; session < 2; ++session) {
    SCOPED_TRACE(session);
    Open(0, 2);
    ASSERT_EQ(Enable(), TWRC_SUCCESS);
    TW_IMAGEINFO info{};
    Image im;
    std::size_t rowBytes = 0;
    ASSERT_NO_FATAL_FAILURE(Transfer(0, &info, &im, &rowBytes));
    ExpectPage(im, rowBytes);
    TW_PENDINGXFERS p{};
    ASSERT_EQ(Pending(MSG_ENDXFER, &p), TWRC_SUCCESS);
    Finish();  // the close ejects the sheet with a job of its own
    EXPECT_EQ(events.Take(), once);
  }
}

using dstest::Sheets;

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
  constexpr TW_UINT32 kNoPaper = 0x83A0;
  MakeBus("paper = no\n");
  ASSERT_TRUE(bus_->LoadSheets(0, 1, Sheets(0)));
  Open(1, 0);
  EXPECT_EQ(Enable(), TWRC_FAILURE);
  EXPECT_TRUE(notices.empty());
  TW_PENDINGXFERS p{};
  EXPECT_EQ(Pending(MSG_RESET, &p), TWRC_FAILURE) << "state 4: no pending transfers to reset";
  EXPECT_EQ(app_->Condition(), TWCC_SEQERROR);
  EXPECT_EQ(GetOne(0x9186), kNoPaper);
  EXPECT_FALSE(bus_->Reserved(0, 1));
  Finish(false);
}

// Both sides asked of a feeder that reads one side per pass (through
// CAP_DUPLEXENABLED or the mode file) scan in two passes: the device's
// operator turns the stack over when the fronts are done, and every side of
// every sheet arrives, front 1, back 1, front 2, back 2; the empty feeder
// after the scan-ahead does not end the batch early.
TEST_F(Transfers, TwoPassDuplexDeliversEverySideInOrder) {
  struct Row {
    const char* name;
    bool duplexCap;
  } rows[] = {{"CAP_DUPLEXENABLED", true}, {"both sides in two passes", false}};
  MakeBus("paper = no\nturn_over = yes\n");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(bus_->LoadSheets(0, 1, Sheets(2)));
    Open(1, 0);
    if (row.duplexCap) {
      ASSERT_EQ(SetOne(CAP_DUPLEXENABLED, TWTY_BOOL, 1), TWRC_SUCCESS) << app_->Condition();
    } else {
      WritePrivateProfileStringA("DoubleSide", "Current", "2", mode_.c_str());
    }
    ASSERT_EQ(SetOne(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF), TWRC_SUCCESS);
    ASSERT_EQ(Enable(), TWRC_SUCCESS) << app_->Condition() << " device " << std::hex << GetOne(0x9186);
    TW_PENDINGXFERS p{};
    for (int image = 1; image <= 4; ++image) {
      TW_IMAGEINFO info{};
      Image im;
      std::size_t rowBytes = 0;
      ASSERT_NO_FATAL_FAILURE(Transfer(0, &info, &im, &rowBytes)) << image;
      if (image == 1) {
        // The whole stack was scanned ahead: the device read the back of
        // the first sheet last.
        EXPECT_EQ(bus_->SheetsLeft(0, 1), 0);
      }
      ASSERT_EQ(Pending(MSG_ENDXFER, &p), TWRC_SUCCESS) << image;
      if (image < 4) {
        EXPECT_NE(p.Count, 0) << image << ": more sides to come";
      }
    }
    EXPECT_EQ(p.Count, 0xFFFF) << "the feeder is empty, yet the page files hold pages";
    // The fifth image size finds no page file: the scan ends as the empty
    // feeder ends a batch, not as a failure (the image information is the
    // provisional record, the transfer is cancelled).
    TW_IMAGEINFO info{};
    EXPECT_EQ(Ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS) << app_->Condition();
    TW_HANDLE h = nullptr;
    EXPECT_EQ(Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), TWRC_CANCEL) << app_->Condition();
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(GetOne(0x9186), 0u) << "no device error";
    ASSERT_EQ(Pending(MSG_ENDXFER, &p), TWRC_SUCCESS);
    EXPECT_EQ(p.Count, 0) << "the batch has ended";
    Finish();
    WritePrivateProfileStringA("DoubleSide", "Current", "0", mode_.c_str());
  }
}

// A feeder value with its size-detection key set is the size-detecting
// feed code 11, which the controller scans: every sheet arrives and the
// empty feeder ends the batch.
TEST_F(Transfers, SizeDetectingFeederScansEverySheet) {
  MakeBus("paper = no\n");
  ASSERT_TRUE(bus_->LoadSheets(0, 1, Sheets(2)));
  Open(1, 2);
  WritePrivateProfileStringA("Adf", "DetectType01", "1", mode_.c_str());
  ASSERT_EQ(SetOne(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF), TWRC_SUCCESS);
  ASSERT_EQ(Enable(), TWRC_SUCCESS) << app_->Condition();
  TW_PENDINGXFERS p{};
  for (int sheet = 1; sheet <= 2; ++sheet) {
    TW_IMAGEINFO info{};
    Image im;
    std::size_t rowBytes = 0;
    ASSERT_NO_FATAL_FAILURE(Transfer(0, &info, &im, &rowBytes));
    EXPECT_EQ(bus_->SheetsLeft(0, 1), 2 - sheet);
    ASSERT_EQ(Pending(MSG_ENDXFER, &p), TWRC_SUCCESS);
  }
  EXPECT_EQ(p.Count, 0) << "the empty feeder ends the batch";
  Finish();
}

// Device faults answer the condition code that names them, never a cancel:
// a jam on the second sheet fails that page's IMAGEINFO and transfer with
// TWCC_PAPERJAM after the first page was delivered, as a jammed feeder does
// the first page's; an open cover, which the feed status tells, fails
// MSG_ENABLEDS without MSG_XFERREADY; a frame beyond the glass fails
// IMAGEINFO (no size is known) and the transfer with TWCC_OPERATIONERROR.
// The pending count is 0 afterwards and the job has ended.
TEST_F(Transfers, DeviceFaultsAnswerTheirConditionCodes) {
  struct Row {
    const char* name;
    std::vector<std::string> sheets;
    emuscsi::FeederState feeder;
    const char* width;  // the frame's width in pixels at 100 dpi
    int goodPages;
    TW_UINT16 enable, condition;
    TW_UINT32 code;  // the last device error (0x9186): the class-0 family's own codes
  };
  const Row rows[] = {
      {"jam on sheet 2", {"A4", "A4 jam", "A4"}, {}, "800", 1, TWRC_SUCCESS, TWCC_PAPERJAM, 0x8892},
      {"jammed feeder", {"A4"}, {false, false, true}, "800", 0, TWRC_SUCCESS, TWCC_PAPERJAM, 0x8892},
      {"cover open", {"A4"}, {true, false, false}, "800", 0, TWRC_FAILURE, TWCC_OPERATIONERROR, 0x8890},
      {"feeder lifted", {"A4"}, {false, true, false}, "800", 0, TWRC_SUCCESS, TWCC_OPERATIONERROR, 0x2408},
      {"frame beyond the glass", {"A4"}, {}, "2000", 0, TWRC_SUCCESS, TWCC_OPERATIONERROR, 0x8260},
  };
  MakeBus("paper = no\n");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<emuscsi::Sheet> sheets;
    for (const auto& s : row.sheets) sheets.push_back(*emuscsi::ParseSheet(s));
    ASSERT_TRUE(bus_->LoadSheets(0, 1, sheets));
    ASSERT_TRUE(bus_->SetFeeder(0, 1, row.feeder));
    Open(1, 2);
    WritePrivateProfileStringA("WidthIMG", "Current", row.width, mode_.c_str());
    ASSERT_EQ(SetOne(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF), TWRC_SUCCESS);
    notices.clear();
    ASSERT_EQ(Enable(), row.enable) << app_->Condition();
    if (row.enable != TWRC_SUCCESS) {
      EXPECT_EQ(app_->Condition(), row.condition);
      EXPECT_TRUE(notices.empty()) << "no MSG_XFERREADY for a scan that cannot start";
      EXPECT_EQ(GetOne(0x9186), row.code) << std::hex << row.code;
      Finish(false);
      ASSERT_TRUE(bus_->SetFeeder(0, 1, emuscsi::FeederState{}));
      continue;
    }
    TW_PENDINGXFERS p{};
    for (int page = 0; page < row.goodPages; ++page) {
      TW_HANDLE h = nullptr;
      ASSERT_EQ(Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), TWRC_XFERDONE) << app_->Condition();
      entry_.DSM_MemFree(h);
      ASSERT_EQ(Pending(MSG_ENDXFER, &p), TWRC_SUCCESS);
    }
    TW_IMAGEINFO info{};
    EXPECT_EQ(Ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_FAILURE) << "no size is known";
    EXPECT_EQ(app_->Condition(), row.condition);
    TW_HANDLE h = nullptr;
    EXPECT_EQ(Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), TWRC_FAILURE);
    EXPECT_EQ(app_->Condition(), row.condition);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(GetOne(0x9186), row.code) << std::hex << row.code;
    EXPECT_FALSE(bus_->Reserved(0, 1)) << "the fault ended the job";
    ASSERT_EQ(Pending(MSG_ENDXFER, &p), TWRC_SUCCESS) << "state 6 after the failure";
    EXPECT_EQ(p.Count, 0);
    Finish();
  }
}

// The scan start reads the feed status where the family reports it. The
// controller answers the registration word as the data source reads it: 1
// (present) when the device reports no sheet at the registration position,
// 0 (absent) when it reports one. With no paper in the feeder: the class-0
// family cannot tell (unknown) and the start fails with "no paper"; the
// class-2 family with nothing at the registration position starts, and the
// no-paper answer comes from the size wait of the first page (its image
// information fails, nothing was delivered); with a sheet loaded there the
// start fails with "no paper" (the contact-glass word is unknown on SCSI).
// An open cover, a lifted feeder and a jam the family reports fail the start
// with their codes. The code is the last device error (0x9186) in every row.
TEST_F(Transfers, ScanStartChecksTheFeedStatus) {
  struct Row {
    const char* name;
    const char* model;
    int adf;
    int sheets;
    bool loadFirst;  // the first sheet to the registration position before the scan
    emuscsi::FeederState feeder;
    bool starts;           // MSG_ENABLEDS succeeds and the first page fails
    TW_UINT16 condition;   // of the failure
    TW_UINT32 code;        // 0x9186 afterwards
  };
  const Row rows[] = {
      {"no paper, registration unknown", models::kScsiModel0, 1, 0, false, {}, false, TWCC_OPERATIONERROR, 0x83A0},
      {"no paper, nothing at the registration position", models::kScsiModel3, 4, 0, false, {}, true,
       TWCC_OPERATIONERROR, 0x83A0},
      {"no paper, a sheet at the registration position", models::kScsiModel3, 4, 1, true, {}, false,
       TWCC_OPERATIONERROR, 0x83A0},
      {"cover open", models::kScsiModel3, 4, 1, false, {true, false, false}, false, TWCC_OPERATIONERROR, 0x8890},
      {"feeder lifted", models::kScsiModel3, 4, 1, false, {false, true, false}, false, TWCC_OPERATIONERROR, 0x8891},
      {"jammed feeder", models::kScsiModel3, 4, 1, false, {false, false, true}, false, TWCC_PAPERJAM, 0x8892},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MakeBus("paper = no\n", row.model);
    ASSERT_TRUE(bus_->LoadSheets(0, target_, Sheets(row.sheets)));
    Open(row.adf, 0);
    ASSERT_EQ(SetOne(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF), TWRC_SUCCESS);
    const int left = row.loadFirst ? 0 : row.sheets;
    if (row.loadFirst) {
      ASSERT_EQ(SetOne(CAP_FEEDPAGE, TWTY_BOOL, 1), TWRC_SUCCESS) << app_->Condition();
      ASSERT_EQ(bus_->SheetsLeft(0, target_), 0) << "the sheet left the feeder";
    }
    ASSERT_TRUE(bus_->SetFeeder(0, target_, row.feeder));
    notices.clear();
    const TW_UINT16 enable = Enable();
    if (!row.starts) {
      EXPECT_EQ(enable, TWRC_FAILURE);
      EXPECT_EQ(app_->Condition(), row.condition);
      EXPECT_TRUE(notices.empty()) << "no MSG_XFERREADY";
      EXPECT_EQ(GetOne(0x9186), row.code);
      EXPECT_FALSE(bus_->Reserved(0, target_));
      EXPECT_EQ(bus_->SheetsLeft(0, target_), left) << "no sheet was fed";
      Finish(false);
    } else {
      ASSERT_EQ(enable, TWRC_SUCCESS) << app_->Condition();
      TW_IMAGEINFO info{};
      EXPECT_EQ(Ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_FAILURE);
      EXPECT_EQ(app_->Condition(), row.condition);
      TW_HANDLE h = nullptr;
      EXPECT_EQ(Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), TWRC_FAILURE);
      EXPECT_EQ(h, nullptr);
      TW_PENDINGXFERS p{};
      ASSERT_EQ(Pending(MSG_ENDXFER, &p), TWRC_SUCCESS);
      EXPECT_EQ(p.Count, 0);
      EXPECT_EQ(GetOne(0x9186), row.code);
      EXPECT_FALSE(bus_->Reserved(0, target_));
      Finish();
    }
    bus_.reset();
    emuscsi::CloseAllBuses();
  }
}

// Values set and then reset through the capabilities are what the device
// scans with, and the image information says so: the mode file's values
// come back at the scan start.
TEST_F(Transfers, ScanStartTakesTheModeFilesValuesBack) {
  MakeBus();
  Open(0, 0, 100);
  // The resolution and pixel type set and reset again: the mode file holds
  // what the device scans with.
  ASSERT_EQ(SetOne(ICAP_XRESOLUTION, TWTY_FIX32, 300), TWRC_SUCCESS);
  ASSERT_EQ(SetOne(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY), TWRC_SUCCESS);
  for (TW_UINT16 id : {ICAP_XRESOLUTION, ICAP_PIXELTYPE, ICAP_BITDEPTH}) {
    TW_CAPABILITY cap{id, TWON_DONTCARE16, nullptr};
    ASSERT_EQ(Ds(DG_CONTROL, DAT_CAPABILITY, MSG_RESET, &cap), TWRC_SUCCESS) << id;
    if (cap.hContainer) entry_.DSM_MemFree(cap.hContainer);
  }
  char resolution[16] = {}, composition[16] = {};
  GetPrivateProfileStringA("XresolutionIMG", "Current", "", resolution, sizeof resolution, mode_.c_str());
  GetPrivateProfileStringA("ImageCompositionIMG", "Current", "", composition, sizeof composition, mode_.c_str());
  ASSERT_EQ(Enable(), TWRC_SUCCESS) << app_->Condition();
  TW_IMAGEINFO info{};
  Image im;
  std::size_t rowBytes = 0;
  ASSERT_NO_FATAL_FAILURE(Transfer(1, &info, &im, &rowBytes));
  EXPECT_EQ(info.XResolution.Whole, std::stoi(resolution));
  EXPECT_EQ(GetOne(ICAP_XRESOLUTION) & 0xFFFF, static_cast<TW_UINT32>(std::stoi(resolution)));
  EXPECT_EQ(info.BitsPerPixel, std::string(composition) == "2" ? 8 : 1);
  EXPECT_EQ(info.PixelType, std::string(composition) == "2" ? TWPT_GRAY : TWPT_BW);
  auto page = bus_->LastPage(0, 1);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->composition <= 1 ? 1 : 8, info.BitsPerPixel) << "what the device scanned";
  EXPECT_EQ(im.width, page->pixels_per_line);
  TW_PENDINGXFERS p{};
  ASSERT_EQ(Pending(MSG_ENDXFER, &p), TWRC_SUCCESS);
  Finish();
}

// After TWRC_XFERDONE the page is not delivered again and no sheet is fed:
// every transfer answers TWCC_SEQERROR until MSG_ENDXFER. The memory set-up
// asks for one line at least; the layout counts the pages; resetting the
// pending transfers leaves the caller a count of 0.
TEST_F(Transfers, TransferAfterXferDoneIsOutOfSequence) {
  MakeBus("paper = no\n");
  ASSERT_TRUE(bus_->LoadSheets(0, 1, Sheets(3)));
  Open(1, 2);
  ASSERT_EQ(SetOne(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF), TWRC_SUCCESS);
  ASSERT_EQ(Enable(), TWRC_SUCCESS) << app_->Condition();
  TW_SETUPMEMXFER setup{};
  ASSERT_EQ(Ds(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
  EXPECT_EQ(TW_UINT32{setup.MinBufSize}, 800u) << "one line";
  EXPECT_EQ(TW_UINT32{setup.Preferred}, 32000u);
  EXPECT_GE(TW_UINT32{setup.MaxBufSize}, TW_UINT32{setup.Preferred});
  for (int sheet = 1; sheet <= 2; ++sheet) {
    TW_IMAGELAYOUT layout{};
    ASSERT_EQ(Ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout), TWRC_SUCCESS);
    EXPECT_EQ(TW_UINT32{layout.DocumentNumber}, static_cast<TW_UINT32>(sheet));
    EXPECT_EQ(TW_UINT32{layout.PageNumber}, 1u);
    EXPECT_EQ(TW_UINT32{layout.FrameNumber}, 1u);
    TW_IMAGEINFO info{};
    Image im;
    std::size_t rowBytes = 0;
    ASSERT_NO_FATAL_FAILURE(Transfer(1, &info, &im, &rowBytes));
    std::vector<std::uint8_t> buffer(32000);
    TW_IMAGEMEMXFER x{};
    x.Memory = {TWMF_APPOWNS | TWMF_POINTER, static_cast<TW_UINT32>(buffer.size()), buffer.data()};
    EXPECT_EQ(Ds(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x), TWRC_FAILURE);
    EXPECT_EQ(app_->Condition(), TWCC_SEQERROR);
    EXPECT_EQ(bus_->SheetsLeft(0, 1), 3 - sheet) << "no sheet fed";
    TW_PENDINGXFERS p{};
    ASSERT_EQ(Pending(MSG_GET, &p), TWRC_SUCCESS);
    EXPECT_EQ(p.Count, 0xFFFF);
    ASSERT_EQ(Pending(MSG_ENDXFER, &p), TWRC_SUCCESS);
  }
  TW_PENDINGXFERS p{};
  p.Count = 7;
  ASSERT_EQ(Pending(MSG_RESET, &p), TWRC_SUCCESS);
  EXPECT_EQ(p.Count, 0);
  Finish();
}

// DAT_SETUPFILEXFER refuses a format ICAP_IMAGEFILEFORMAT does not offer and
// keeps what was set; its default is a host path the application can open.
TEST_F(Transfers, FileSetUpRefusesFormatsNotOfferedAndNamesAHostPath) {
  MakeBus();
  Open(0, 2);
  ASSERT_NO_FATAL_FAILURE(SetUpFile(3));
  for (TW_UINT16 format : {TW_UINT16{1} /* PICT */, TW_UINT16{7} /* PNG */}) {
    TW_SETUPFILEXFER setup{};
    std::strcpy(setup.FileName, (root_ + "/out/other").c_str());
    setup.Format = format;
    EXPECT_EQ(Ds(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_FAILURE) << format;
    EXPECT_EQ(app_->Condition(), TWCC_BADVALUE);
    TW_SETUPFILEXFER back{};
    ASSERT_EQ(Ds(DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, &back), TWRC_SUCCESS);
    EXPECT_STREQ(back.FileName, file_.c_str()) << "unchanged";
    EXPECT_EQ(back.Format, TWFF_TIFF);
  }
  EXPECT_EQ(GetOne(ICAP_IMAGEFILEFORMAT) & 0xFFFF, TWFF_TIFF);
  TW_SETUPFILEXFER def{};
  ASSERT_EQ(Ds(DG_CONTROL, DAT_SETUPFILEXFER, MSG_RESET, &def), TWRC_SUCCESS);
  EXPECT_EQ(def.FileName[0], '/') << def.FileName;
  EXPECT_EQ(std::string(def.FileName).find('\\'), std::string::npos) << def.FileName;
  EXPECT_TRUE(fs::is_directory(fs::path(def.FileName).parent_path())) << def.FileName;
  ASSERT_EQ(Enable(), TWRC_SUCCESS);
  EXPECT_EQ(Ds(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_XFERDONE) << app_->Condition();
  EXPECT_TRUE(fs::is_regular_file(def.FileName)) << "written where it was named";
  TW_PENDINGXFERS p{};
  ASSERT_EQ(Pending(MSG_ENDXFER, &p), TWRC_SUCCESS);
  Finish();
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

// A device error ends the scan with a failure that names it; a transfer
// asked for then fails and gives state 6 back, where the application may
// reset.
TEST_F(Transfers, FailedTransferReturnsToState6) {
  MakeBus("fault = 28/00 after 2 times * check 4 44 00\n");
  Open(0, 2);
  ASSERT_EQ(Enable(), TWRC_SUCCESS);
  TW_HANDLE h = nullptr;
  EXPECT_EQ(Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), TWRC_FAILURE);
  EXPECT_EQ(app_->Condition(), TWCC_OPERATIONERROR);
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

// While the data source is enabled only what CAP_EXTENDEDCAPS names may be
// set; reads change nothing: the device's online state between two strips
// keeps the page, the transfer count read after a scan stays the count set.
TEST_F(Transfers, NegotiationWhileEnabledKeepsTheRunningScan) {
  MakeBus("paper = no\n");
  ASSERT_TRUE(bus_->LoadSheets(0, 1, Sheets(3)));
  Open(1, 2);
  ASSERT_EQ(SetOne(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY), TWRC_SUCCESS);
  ASSERT_EQ(SetOne(CAP_XFERCOUNT, TWTY_INT16, 1), TWRC_SUCCESS);
  ASSERT_EQ(Enable(), TWRC_SUCCESS) << app_->Condition();
  EXPECT_EQ(SetOne(ICAP_XRESOLUTION, TWTY_FIX32, 200), TWRC_FAILURE);
  EXPECT_EQ(app_->Condition(), TWCC_SEQERROR);
  EXPECT_EQ(GetOne(ICAP_XRESOLUTION), 100u);
  TW_CAPABILITY reset{ICAP_BRIGHTNESS, TWON_DONTCARE16, nullptr};
  EXPECT_EQ(Ds(DG_CONTROL, DAT_CAPABILITY, MSG_RESET, &reset), TWRC_FAILURE);
  TW_IMAGEINFO info{};
  ASSERT_EQ(Ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
  EXPECT_EQ(info.XResolution.Whole, 100);
  // Strips of one line; the device's state read between them.
  std::vector<std::uint8_t> buffer(800);
  TW_UINT16 rc = TWRC_SUCCESS;
  std::uint32_t rows = 0;
  for (int k = 0; rc == TWRC_SUCCESS && k < 5000; ++k) {
    TW_IMAGEMEMXFER x{};
    x.Memory = {TWMF_APPOWNS | TWMF_POINTER, static_cast<TW_UINT32>(buffer.size()), buffer.data()};
    rc = Ds(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x);
    ASSERT_TRUE(rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) << rc << " " << app_->Condition();
    rows += x.Rows;
    if (k == 1) {
      EXPECT_EQ(GetOne(CAP_DEVICEONLINE), 1u);
    }
  }
  EXPECT_EQ(rc, TWRC_XFERDONE);
  EXPECT_EQ(rows, 1000u) << "the whole page";
  TW_PENDINGXFERS p{};
  ASSERT_EQ(Pending(MSG_ENDXFER, &p), TWRC_SUCCESS);
  EXPECT_EQ(p.Count, 0);
  TW_USERINTERFACE ui{};
  ASSERT_EQ(Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
  TW_CAPABILITY count{CAP_XFERCOUNT, TWON_DONTCARE16, nullptr};
  ASSERT_EQ(Ds(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &count), TWRC_SUCCESS);
  TW_ONEVALUE one;
  std::memcpy(&one, entry_.DSM_MemLock(count.hContainer), sizeof one);
  EXPECT_EQ(TW_UINT32{one.Item}, 1u) << "the count set";
  entry_.DSM_MemUnlock(count.hContainer);
  entry_.DSM_MemFree(count.hContainer);
  EXPECT_EQ(bus_->SheetsLeft(0, 1), 2);
  Finish(false);
}

// ICAP_THRESHOLD, ICAP_BRIGHTNESS and ICAP_CONTRAST reach the device through
// the mode file and the controller's window, and change the page the way a
// device changes it: a higher threshold makes more line art black,
// brightness lightens, contrast spreads the grey levels.
TEST_F(Transfers, ThresholdBrightnessAndContrastChangeThePage) {
  MakeBus();
  struct Tone {
    double white = 0;   // the share of white, 0 to 1
    double spread = 0;  // the standard deviation of the grey levels
  };
  auto scan = [&](int composition, TW_UINT16 cap, int value) {
    Tone t;
    Open(0, composition);
    if (cap) {
      EXPECT_EQ(SetOne(cap, TWTY_FIX32, static_cast<std::uint16_t>(value)), TWRC_SUCCESS);
    }
    EXPECT_EQ(Enable(), TWRC_SUCCESS) << app_->Condition();
    TW_IMAGEINFO info{};
    Image im;
    std::size_t rowBytes = 0;
    Transfer(0, &info, &im, &rowBytes);
    double sum = 0, squares = 0, n = 0;
    for (const auto& row : im.rows)
      for (int x = 0; x < im.width; ++x) {
        double v;
        if (im.bits == 1) {
          v = (row[static_cast<std::size_t>(x / 8)] >> (7 - x % 8)) & 1 ? 255 : 0;
        } else {
          v = row[static_cast<std::size_t>(x)];
        }
        if (im.photometric == 0) v = 255 - v;  // 0 white
        sum += v, squares += v * v, n += 1;
      }
    if (n > 0) {
      t.white = sum / n / 255;
      t.spread = std::sqrt(std::max(0.0, squares / n - (sum / n) * (sum / n)));
    }
    TW_PENDINGXFERS p{};
    EXPECT_EQ(Pending(MSG_ENDXFER, &p), TWRC_SUCCESS);
    Finish();
    return t;
  };
  const Tone low = scan(0, ICAP_THRESHOLD, 40), high = scan(0, ICAP_THRESHOLD, 220);
  EXPECT_GT(low.white, high.white + 0.01) << "a higher threshold makes more pixels black";
  const Tone grey = scan(2, 0, 0);
  const Tone dark = scan(2, ICAP_BRIGHTNESS, -500), light = scan(2, ICAP_BRIGHTNESS, 500);
  EXPECT_LT(dark.white + 0.01, grey.white);
  EXPECT_GT(light.white, grey.white + 0.01);
  const Tone flat = scan(2, ICAP_CONTRAST, -800), steep = scan(2, ICAP_CONTRAST, 800);
  EXPECT_LT(flat.spread + 1, grey.spread);
  EXPECT_GT(steep.spread, grey.spread + 1);
}
