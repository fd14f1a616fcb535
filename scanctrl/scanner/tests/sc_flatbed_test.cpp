// Flatbed pages (feed code 0) through the sc* functions of the controller
// loaded by path, over the real SCSI module, image library and endorser and
// the emulated scanner: every delivery read back by a reader of its own and
// compared with the page the emulator scanned.
#include "flatbed_fixture.h"

namespace {

using flatbed::Differences;
using flatbed::FlatbedScanner;
using flatbed::Raster;
namespace fs = std::filesystem;

// A letter-wide area is 2,550 pixels at 300 dpi, which is no whole number of
// bytes in line art: the window the device scans and the page the controller
// reads must still agree on the line, so the DIB is the emulator's page pixel
// for pixel (and not a sheared copy of it).
TEST_F(FlatbedScanner, LetterWidePagesAsDIBAreTheDevicesPage) {
  struct Case {
    int composition, dpi;
    int pixels;  // of the page's line
    int bits;
  };
  const Case cases[] = {{0, 300, 2544, 1}, {0, 200, 1696, 1}, {2, 150, 1275, 8}};
  Boot("letter");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "composition " << c.composition << " at " << c.dpi);
    Settings(c.composition, c.dpi);
    StartJob();
    ScanFrame frame{};
    int progress = 0;
    ASSERT_EQ(Scan(&frame, &progress), 0);
    EXPECT_EQ(progress, 700);
    const int padded = (c.pixels * c.bits + 31) / 32 * 32 / c.bits;
    EXPECT_EQ(frame.nWidth, padded) << "the size answer counts the padded line";
    EXPECT_EQ(frame.nLength, c.dpi * 11);
    auto page = LastPage();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->pixels_per_line, c.pixels) << "the window sent is the page's width";
    HGLOBAL dib = 0;
    ASSERT_EQ(Dib(&dib, &progress), 0);
    EXPECT_EQ(progress, 1000);
    const Raster got = flatbed::FromDib(dib);
    EXPECT_EQ(got.width, c.pixels);
    EXPECT_EQ(Differences(got, DevicePage()), 0);
    EXPECT_EQ(GlobalFree(dib), HGLOBAL{0}) << "the caller owns the DIB";
    EndAndCheckClean("a DIB page");
  }
}

// A page saved as a TIFF file reads back with libtiff, and as a BMP file
// with the reader here, as the page the device scanned.
TEST_F(FlatbedScanner, TiffAndBmpFilesReadBackAsThePage) {
  Boot("letter");
  struct Case {
    int composition, dpi, fileType;
    const char* name;
  };
  const Case cases[] = {{0, 300, 0, "page.tif"}, {0, 300, 1, "page.bmp"}, {2, 100, 0, "grey.tif"},
                        {2, 100, 1, "grey.bmp"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings(c.composition, c.dpi);
    StartJob();
    ScanFrame frame{};
    int progress = 0;
    ASSERT_EQ(Scan(&frame, &progress), 0);
    std::string path = root_ + "/" + c.name;
    bool monotonic = false;
    ASSERT_EQ(Repeat([&] { return imageFile_(&record_, path.data(), c.fileType, 0x8000, &progress); }, &progress,
                     &monotonic),
              0);
    EXPECT_EQ(progress, 1000);
    EXPECT_TRUE(monotonic);
    std::string described;
    const Raster got = c.fileType == 0 ? flatbed::FromTiffFile(path, &described) : flatbed::FromBmpFile(path);
    const Raster want = DevicePage();
    EXPECT_EQ(got.width, want.width) << described;
    EXPECT_EQ(got.height, frame.nLength);
    EXPECT_EQ(Differences(got, want), 0) << described;
    EndAndCheckClean("a file page");
  }
}

// Memory blocks: plain blocks are whole lines padded to 4 bytes, and Group 4
// coded blocks, put together and wrapped into a TIFF, decode with libtiff to
// the same lines; both are the device's page.
TEST_F(FlatbedScanner, MemoryBlocksPlainAndGroup4CodedAreThePage) {
  Boot("letter");
  Settings(0, 300);
  const int pixels = 2544, lines = 3300;
  const std::size_t padded = (pixels / 8 + 3) / 4 * 4;
  auto blocks = [&](int compression, std::uint32_t size, std::vector<std::uint32_t>* sizes) {
    std::vector<std::uint8_t> all, buffer(size);
    int progress = 0, rc = 0, calls = 0, last = 0;
    do {
      std::uint32_t written = 0;
      rc = imageMemory_(&record_, buffer.data(), size, compression, &written, &progress);
      EXPECT_GE(progress, last);
      last = progress;
      if (written != 0) sizes->push_back(written);
      all.insert(all.end(), buffer.begin(), buffer.begin() + written);
    } while (rc < 0 && ++calls < 100000);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(progress, 1000);
    return all;
  };
  StartJob();
  ScanFrame frame{};
  int progress = 0;
  ASSERT_EQ(Scan(&frame, &progress), 0);
  std::vector<std::uint32_t> plainSizes;
  const std::vector<std::uint8_t> plain = blocks(0, 50000, &plainSizes);
  ASSERT_EQ(plain.size(), padded * lines);
  for (std::size_t i = 0; i + 1 < plainSizes.size(); ++i) EXPECT_EQ(plainSizes[i], 50000 / padded * padded);
  // The device's page, padded as the blocks are.
  auto page = LastPage();
  ASSERT_TRUE(page);
  ASSERT_EQ(page->bytes_per_line, pixels / 8);
  long differing = 0;
  for (int y = 0; y < lines; ++y)
    differing += std::memcmp(&plain[y * padded], &page->data[static_cast<std::size_t>(y) * page->bytes_per_line],
                             page->bytes_per_line) != 0;
  EXPECT_EQ(differing, 0) << "lines that are not the device's";

  ASSERT_EQ(Scan(&frame, &progress), 0);
  std::vector<std::uint32_t> codedSizes;
  const std::vector<std::uint8_t> coded = blocks(3, 4096, &codedSizes);
  ASSERT_FALSE(coded.empty());
  EXPECT_LT(coded.size(), plain.size() / 4) << "the coding compresses a document";
  for (std::size_t i = 0; i + 1 < codedSizes.size(); ++i) EXPECT_EQ(codedSizes[i], 4096u) << "full buffers";
  const std::string path = root_ + "/g4.tif";
  ASSERT_TRUE(flatbed::WrapGroup4(path, coded, static_cast<int>(padded * 8), lines));
  TIFF* t = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(t, nullptr);
  std::vector<std::uint8_t> decoded(padded * lines);
  ASSERT_EQ(static_cast<std::size_t>(TIFFScanlineSize(t)), padded);
  for (int y = 0; y < lines; ++y) ASSERT_EQ(TIFFReadScanline(t, &decoded[y * padded], y, 0), 1) << "line " << y;
  TIFFClose(t);
  // Decoded under the fax convention (white 0), a set bit is the device
  // page's black, pixel for pixel.
  const Raster want = DevicePage();
  ASSERT_EQ(want.width, pixels);
  long wrong = 0;
  for (int y = 0; y < lines; ++y)
    for (int x = 0; x < pixels; ++x)
      wrong += (((decoded[y * padded + x / 8] >> (7 - x % 8)) & 1) != 0) != want.black(x, y);
  EXPECT_EQ(wrong, 0) << "pixels that are not the page's";
  EndAndCheckClean("memory pages");
}

// Group 4 memory blocks of a page scanned plainly and of one scanned as the
// inverted image (a page of the other polarity) both decode, under the fax
// convention a standard decoder of a headerless stream uses, to the page.
TEST_F(FlatbedScanner, Group4BlocksOfEitherPolarityDecodeToThePage) {
  Boot("letter");
  Settings(0, 100);
  const int pixels = 848, lines = 1100;
  for (const char* inverse : {"0", "1"}) {
    SCOPED_TRACE(std::string("inverted image ") + inverse);
    Set("InverseIMG", "Current", inverse);
    StartJob();
    ScanFrame frame{};
    int progress = 0;
    ASSERT_EQ(Scan(&frame, &progress), 0);
    std::vector<std::uint8_t> coded, buffer(4096);
    int rc = 0, calls = 0;
    do {
      std::uint32_t written = 0;
      rc = imageMemory_(&record_, buffer.data(), 4096, 3, &written, &progress);
      coded.insert(coded.end(), buffer.begin(), buffer.begin() + written);
    } while (rc < 0 && ++calls < 100000);
    ASSERT_EQ(rc, 0);
    const std::string path = root_ + "/g4-" + inverse + ".tif";
    ASSERT_TRUE(flatbed::WrapGroup4(path, coded, pixels, lines));
    const Raster got = flatbed::FromTiffFile(path);
    const Raster want = DevicePage();
    ASSERT_EQ(want.width, pixels);
    EXPECT_EQ(Differences(got, want), 0);
    EndAndCheckClean("a coded page");
  }
}

// Eight-colour pages (three planes of 1 bit from the device) come out as
// 8-bit DIBs whose palette colours are the device's planes pixel for pixel;
// the page's width is cut to whole bytes of the planes, as binary pages are.
TEST_F(FlatbedScanner, EightColourPagesAreTheDevicesPlanes) {
  Boot("letter");
  struct Case {
    int composition, dpi;
  };
  const Case cases[] = {{3, 100}, {4, 100}, {3, 75}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "composition " << c.composition << " at " << c.dpi);
    Settings(c.composition, c.dpi);
    StartJob();
    ScanFrame frame{};
    int progress = 0;
    ASSERT_EQ(Scan(&frame, &progress), 0);
    HGLOBAL dib = 0;
    ASSERT_EQ(Dib(&dib, &progress), 0);
    auto page = LastPage();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->composition, c.composition);
    const int pixels = c.dpi * 85 / 10 / 8 * 8;
    EXPECT_EQ(page->pixels_per_line, pixels) << "the window sent is the page's width in whole bytes";
    const auto* p = static_cast<const std::uint8_t*>(GlobalLock(dib));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(flatbed::U16(p + 14), 8) << "one byte per pixel";
    const int width = static_cast<std::int32_t>(flatbed::U32(p + 4));
    const int height = std::abs(static_cast<std::int32_t>(flatbed::U32(p + 8)));
    const bool bottomUp = static_cast<std::int32_t>(flatbed::U32(p + 8)) > 0;
    std::uint32_t colours = flatbed::U32(p + 32);
    if (colours == 0) colours = 256;
    const std::uint8_t* palette = p + flatbed::U32(p);
    const std::uint8_t* bits = palette + 4 * colours;
    const std::size_t stride = (static_cast<std::size_t>(width) + 3) / 4 * 4;
    EXPECT_EQ(width, page->pixels_per_line);
    EXPECT_EQ(height, page->lines);
    const int plane = page->bytes_per_line / 3;
    long differing = 0, coloured = 0;
    for (int y = 0; y < std::min(height, page->lines); ++y) {
      const std::uint8_t* row = bits + stride * static_cast<std::size_t>(bottomUp ? height - 1 - y : y);
      const std::uint8_t* line = page->data.data() + static_cast<std::size_t>(y) * page->bytes_per_line;
      for (int x = 0; x < std::min(width, page->pixels_per_line); ++x) {
        const unsigned index = row[x];
        // Blue, green, red in the palette; red, green, blue the planes.
        const std::uint8_t* q = palette + 4 * (index < colours ? index : 0);
        bool same = true;
        for (int k = 0; k < 3; ++k) {
          const bool present = (line[k * plane + x / 8] >> (7 - x % 8)) & 1;
          same = same && (q[2 - k] >= 128) == present;
        }
        differing += !same;
        coloured += q[0] != q[1] || q[1] != q[2];
      }
    }
    GlobalUnlock(dib);
    GlobalFree(dib);
    EXPECT_EQ(differing, 0) << "pixels that are not the device's planes";
    EXPECT_GT(coloured, 0) << "the document's colour patches";
    EndAndCheckClean("an eight-colour page");
  }
}

// 24-bit colour pages have no size answer: the page scan answers 0x1010 and
// leaves nothing behind; the next page scans.
TEST_F(FlatbedScanner, TwentyFourBitPagesHaveNoSizeAnswer) {
  Boot("letter");
  for (int composition : {5, 7}) {
    SCOPED_TRACE(testing::Message() << "composition " << composition);
    Settings(composition, 100);
    StartJob();
    ScanFrame frame{};
    int progress = 0;
    EXPECT_EQ(Scan(&frame, &progress), 0x1010);
    EXPECT_EQ(frame.nWidth, 0u);
    EndAndCheckClean("a 24-bit page");
  }
  Settings(0, 100);
  StartJob();
  Raster got;
  ScanPage(&got);
  EXPECT_EQ(Differences(got, DevicePage()), 0);
  EndAndCheckClean("the page after");
}

// A preview scans the whole glass in grey at 100 dpi and delivers a DIB in
// one operation, its progress running from the start to 1000.
TEST_F(FlatbedScanner, PreviewIsTheWholeGlassInGrey) {
  Boot("A4");
  Settings(0, 300);
  StartJob();
  HGLOBAL dib = 0;
  int progress = 0;
  bool monotonic = false;
  ASSERT_EQ(Repeat([&] { return imagePreview_(&record_, 0x8000, &dib, &progress); }, &progress, &monotonic), 0);
  EXPECT_EQ(progress, 1000);
  EXPECT_TRUE(monotonic);
  ASSERT_NE(dib, 0u);
  const Raster got = flatbed::FromDib(dib);
  auto page = LastPage();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->composition, 2);
  EXPECT_EQ(got.width, 297 * 1000 / 254) << "the grey maximum width at 100 dpi";
  EXPECT_EQ(got.height, 432 * 1000 / 254);
  const Raster scanned = DevicePage();
  EXPECT_EQ(Differences(got, scanned), 0);
  EXPECT_TRUE(got.level == scanned.level) << "every grey level is the device's";
  GlobalFree(dib);
  EndAndCheckClean("a preview");
}

// Automatic size detection: the page takes the size the device detected
// (cut to whole bytes), and the size detection answers it afterwards; without
// detection in the mode file the detection call is refused.
TEST_F(FlatbedScanner, AutomaticSizeDetection) {
  Boot("A5");
  Settings(0, 300);
  Set("DocumentSize", "Current", "90");
  StartJob();
  ScanFrame frame{};
  int progress = 0;
  ASSERT_EQ(Scan(&frame, &progress), 0);
  EXPECT_EQ(progress, 700);
  const int width = 1480 * 300 / 254, length = 2100 * 300 / 254;  // A5 at 300 dpi
  EXPECT_EQ(frame.nWidth, (width / 8 + 3) / 4 * 32);
  EXPECT_EQ(frame.nLength, length);
  auto page = LastPage();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->pixels_per_line, width / 8 * 8) << "the detected width in whole bytes";
  EXPECT_EQ(page->lines, length);
  HGLOBAL dib = 0;
  ASSERT_EQ(Dib(&dib, &progress), 0);
  EXPECT_EQ(Differences(flatbed::FromDib(dib), DevicePage()), 0);
  GlobalFree(dib);
  ScanFrame detected{};
  progress = 5;
  ASSERT_EQ(detect_(&record_, &detected, &progress), 0);
  EXPECT_EQ(progress, 1000);
  EXPECT_EQ(detected.nWidth, width);
  EXPECT_EQ(detected.nLength, length);
  EndAndCheckClean("a detected page");

  Set("DocumentSize", "Current", "1");
  StartJob();
  progress = 5;
  EXPECT_EQ(detect_(&record_, &detected, &progress), 0x1010) << "no detection in this mode";
  EXPECT_EQ(progress, 5);
  EndAndCheckClean("a refused detection");
}

// Processing on the way: a quarter turn, skew correction of a sheet that
// lies turned on the glass, and the software endorser's text on a blank page.
TEST_F(FlatbedScanner, RotatedPage) {
  Boot("letter");
  Settings(0, 200);
  Set("Direction", "Current", "1");
  StartJob();
  ScanFrame frame{};
  Raster got;
  ASSERT_NO_FATAL_FAILURE(ScanPage(&got, &frame));
  EXPECT_EQ(frame.nLength, 1696) << "the turned page's lines are the scanned width";
  const Raster scanned = DevicePage();
  ASSERT_EQ(got.width, scanned.height);
  ASSERT_EQ(got.height, scanned.width);
  // A quarter turn clockwise: the scanned page's left column is the top line.
  long differing = 0;
  for (int y = 0; y < got.height; ++y)
    for (int x = 0; x < got.width; ++x) differing += got.black(x, y) != scanned.black(y, scanned.height - 1 - x);
  EXPECT_EQ(differing, 0);
  EndAndCheckClean("a rotated page");
}

// The spread of the black pixels' line counts: high when the rules and text
// lines run along the lines, low when they are turned.
double LineProfileSpread(const Raster& r) {
  std::vector<double> counts(static_cast<std::size_t>(r.height));
  double mean = 0;
  for (int y = 0; y < r.height; ++y) {
    for (int x = 0; x < r.width; ++x) counts[y] += r.black(x, y);
    mean += counts[y];
  }
  mean /= r.height;
  double spread = 0;
  for (double c : counts) spread += (c - mean) * (c - mean);
  return spread / r.height;
}

TEST_F(FlatbedScanner, DeskewedPage) {
  Boot("letter skew 3");
  Settings(0, 200);
  Set("SkewCorrection", "Current", "1");
  StartJob();
  Raster got;
  ASSERT_NO_FATAL_FAILURE(ScanPage(&got));
  const Raster scanned = DevicePage();
  ASSERT_GT(got.width, 0);
  EXPECT_GT(LineProfileSpread(got), 2 * LineProfileSpread(scanned)) << "the lines run straight again";
  EndAndCheckClean("a deskewed page");
}

TEST_F(FlatbedScanner, ImprintedPage) {
  Boot("letter blank");
  Settings(0, 200);
  Set("EndorserNumberEND", "Available", "0");
  Set("EndorserEnableEND0", "Enable", "1");
  Set("EndorserEnableEND0", "Current", "1");
  Set("SettingStatusEND0", "Current", "1");
  Set("SettingStringEND0", "String", "KESTO 0042");
  for (const char* s : {"XoffsetEND0", "YoffsetEND0"}) Set(s, "CurrentUnits", "2");
  Set("XoffsetEND0", "Current", "300");
  Set("YoffsetEND0", "Current", "400");
  // Scanned plainly and as the inverted image (a page of polarity 0, whose
  // paper is 0 bits): the black text is ink on both.
  for (const char* inverse : {"0", "1"}) {
    SCOPED_TRACE(std::string("inverted image ") + inverse);
    Set("InverseIMG", "Current", inverse);
    StartJob();
    Raster got;
    ASSERT_NO_FATAL_FAILURE(ScanPage(&got));
    const Raster scanned = DevicePage();
    ASSERT_EQ(got.width, scanned.width);
    long scannedBlack = 0;
    for (std::size_t i = 0; i < scanned.level.size(); ++i) scannedBlack += scanned.level[i] < 128;
    EXPECT_EQ(scannedBlack, 0) << "a blank sheet";
    // The text's ink, all of it right of and below the imprint position: the
    // pixels that are not the paper's colour (the DIB's palette is the
    // standard binary one, so the inverted image shows as its negative).
    const bool paper = got.black(0, 0);
    int left = got.width, top = got.height, right = -1, bottom = -1;
    long ink = 0;
    for (int y = 0; y < got.height; ++y)
      for (int x = 0; x < got.width; ++x)
        if (got.black(x, y) != paper) {
          ++ink;
          left = std::min(left, x);
          right = std::max(right, x);
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
    EXPECT_GT(ink, 100) << "the imprint text was drawn";
    EXPECT_GE(left, 300);
    EXPECT_GE(top, 400);
    EXPECT_LT(right, 300 + 800);
    EXPECT_LT(bottom, 400 + 200);
    EndAndCheckClean("an imprinted page");
  }
}

// A delivery called while the page's scan is still running is refused and
// leaves the scan as it was: the scan then ends as if nothing had happened.
TEST_F(FlatbedScanner, ADeliveryDuringTheScanIsRefused) {
  Boot("letter");
  Settings(0, 200);
  StartJob();
  ScanFrame frame{};
  int progress = 0;
  for (int i = 0; i < 6; ++i) ASSERT_EQ(imageSize_(&record_, &frame, &progress), -2);
  const int before = progress;
  HGLOBAL dib = 0;
  std::string path = root_ + "/early.tif";
  std::vector<std::uint8_t> buffer(4096);
  std::uint32_t written = 77;
  EXPECT_EQ(imageDIB_(&record_, 0x8000, &dib, &progress), 0x210D);
  EXPECT_EQ(imageFile_(&record_, path.data(), 0, 0x8000, &progress), 0x210D);
  EXPECT_EQ(imageMemory_(&record_, buffer.data(), 4096, 0, &written, &progress), 0x210D);
  EXPECT_EQ(dib, 0u);
  EXPECT_EQ(written, 77u);
  EXPECT_EQ(progress, before);
  EXPECT_FALSE(fs::exists(path));
  ASSERT_EQ(Scan(&frame, &progress), 0);
  ASSERT_EQ(Dib(&dib, &progress), 0);
  EXPECT_EQ(Differences(flatbed::FromDib(dib), DevicePage()), 0);
  GlobalFree(dib);
  EndAndCheckClean("a refused delivery");
}

// A delivery of another kind called between the blocks of a memory or file
// delivery is refused and touches nothing: the earlier caller's buffer gets
// no byte past its size, no DIB or file is made, and the open delivery then
// ends with the device's page.
TEST_F(FlatbedScanner, ADeliveryOfAnotherKindDuringADeliveryIsRefused) {
  Boot("letter");
  Settings(0, 200);
  const std::uint32_t block = 1000;
  const std::size_t padded = (1696 / 8 + 3) / 4 * 4;
  for (int open : {4, 3}) {
    SCOPED_TRACE(open == 4 ? "a memory delivery" : "a file delivery");
    StartJob();
    ScanFrame frame{};
    int progress = 0;
    ASSERT_EQ(Scan(&frame, &progress), 0);
    // The caller's block with room behind it that must stay as it was.
    std::vector<std::uint8_t> buffer(0x20000, 0xA5);
    std::vector<std::uint8_t> memory;
    std::uint32_t written = 0;
    std::string filePath = root_ + "/open.tif";
    auto next = [&] {
      if (open == 3) return imageFile_(&record_, filePath.data(), 0, 0x8000, &progress);
      std::fill(buffer.begin(), buffer.end(), 0xA5);
      const int rc = imageMemory_(&record_, buffer.data(), block, 0, &written, &progress);
      memory.insert(memory.end(), buffer.begin(), buffer.begin() + written);
      return rc;
    };
    // Two blocks delivered (a file delivery: its first step).
    int blocks = 0, rc = 0;
    for (int calls = 0; blocks < (open == 4 ? 2 : 1) && calls < 100; ++calls) {
      rc = next();
      ASSERT_LT(rc, 0);
      if (open == 3 || rc == -1) ++blocks;
    }
    ASSERT_EQ(memory.size(), open == 4 ? 2 * (block / padded * padded) : 0u) << "blocks of whole lines";
    const int before = progress;
    const std::uint32_t writtenBefore = written;
    ScanFrame other{};
    HGLOBAL dib = 0;
    std::vector<std::uint8_t> second(0x20000, 0x5A);
    std::uint32_t secondWritten = 77;
    std::string path = root_ + "/other.tif";
    EXPECT_EQ(imageSize_(&record_, &other, &progress), 0x210D);
    EXPECT_EQ(imageDIB_(&record_, 0x10000, &dib, &progress), 0x210D);
    EXPECT_EQ(imagePreview_(&record_, 0x10000, &dib, &progress), 0x210D);
    if (open == 4) {
      EXPECT_EQ(imageFile_(&record_, path.data(), 0, 0x8000, &progress), 0x210D);
    } else {
      EXPECT_EQ(imageMemory_(&record_, second.data(), 0x10000, 0, &secondWritten, &progress), 0x210D);
      EXPECT_EQ(secondWritten, 77u);
      EXPECT_EQ(std::count(second.begin(), second.end(), 0x5A), static_cast<long>(second.size()));
    }
    EXPECT_EQ(dib, 0u);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(progress, before);
    EXPECT_EQ(written, writtenBefore);
    EXPECT_EQ(other.nWidth, 0u);
    if (open == 4) {
      EXPECT_EQ(std::count(buffer.begin() + block, buffer.end(), 0xA5), static_cast<long>(buffer.size() - block))
          << "bytes written past the caller's block";
    }
    int calls = 0;
    do rc = next();
    while (rc < 0 && ++calls < 100000);
    ASSERT_EQ(rc, 0);
    if (open == 4) {
      auto page = LastPage();
      ASSERT_TRUE(page);
      ASSERT_EQ(memory.size(), padded * page->lines);
      long differing = 0;
      for (int y = 0; y < page->lines; ++y)
        differing += std::memcmp(&memory[y * padded], &page->data[static_cast<std::size_t>(y) * page->bytes_per_line],
                                 page->bytes_per_line) != 0;
      EXPECT_EQ(differing, 0);
    } else {
      EXPECT_EQ(Differences(flatbed::FromTiffFile(filePath), DevicePage()), 0);
    }
    EndAndCheckClean("a refused delivery between blocks");
  }
}

// A close in the middle of a job releases the job's unit; after the scanner
// is opened again the next job reserves the unit, scans and releases it.
TEST_F(FlatbedScanner, ACloseDuringAJobEndsItsReservation) {
  Boot("letter");
  Settings(0, 100);
  StartJob();
  ScanFrame frame{};
  int progress = 0;
  for (int i = 0; i < 6; ++i) ASSERT_EQ(imageSize_(&record_, &frame, &progress), -2);
  EXPECT_TRUE(bus_->Reserved(0, 3));
  EXPECT_EQ(close_(&record_), 0);
  opened_ = false;
  EXPECT_FALSE(bus_->Reserved(0, 3)) << "the close released the unit";
  EXPECT_EQ(endJob_(&record_), 0);
  char path[260] = {};
  int rc = open_(&record_, path);
  while (rc == 0x8029) rc = open_(&record_, path);
  ASSERT_EQ(rc, 0);
  opened_ = true;
  for (int job = 0; job < 2; ++job) {
    SCOPED_TRACE(job);
    StartJob();
    EXPECT_TRUE(bus_->Reserved(0, 3)) << "the next job reserved the unit";
    Raster got;
    ScanPage(&got);
    EXPECT_EQ(Differences(got, DevicePage()), 0);
    EndAndCheckClean("a job after a close");
  }
}

// Whatever ends a job (a cancel at any point, a device or library failure,
// the job's end in the middle of a page), no global block, temporary file or
// reservation of it is left.
TEST_F(FlatbedScanner, NothingIsLeftAfterACancelledOrAFailedJob) {
  Boot("letter");
  Settings(0, 200);
  ScanFrame frame{};
  int progress = 0;
  std::vector<std::uint8_t> buffer(4096);
  std::uint32_t written = 0;

  // Cancelled while the page is read, while the library holds it, and
  // between the blocks of a memory delivery.
  for (int calls : {6, 9}) {
    StartJob();
    for (int i = 0; i < calls; ++i) ASSERT_EQ(imageSize_(&record_, &frame, &progress), -2);
    EXPECT_EQ(stop_(&record_), 0);
    EndAndCheckClean(calls == 6 ? "a cancel while reading" : "a cancel while processing");
  }
  StartJob();
  ASSERT_EQ(Scan(&frame, &progress), 0);
  int rc = 0;
  do {
    rc = imageMemory_(&record_, buffer.data(), 4096, 0, &written, &progress);
  } while (rc == -2);
  ASSERT_EQ(rc, -1);
  EXPECT_EQ(stop_(&record_), 0);
  EndAndCheckClean("a cancel between memory blocks");

  // Cancelled with the page scanned and not yet delivered, and while a file
  // is being delivered: no file is written.
  std::string path = root_ + "/cancelled.tif";
  StartJob();
  ASSERT_EQ(Scan(&frame, &progress), 0);
  EXPECT_EQ(stop_(&record_), 0);
  EndAndCheckClean("a cancel after the scan");
  StartJob();
  ASSERT_EQ(Scan(&frame, &progress), 0);
  ASSERT_EQ(imageFile_(&record_, path.data(), 0, 0x8000, &progress), -2);
  EXPECT_EQ(stop_(&record_), 0);
  EndAndCheckClean("a cancel of a file delivery");
  EXPECT_FALSE(fs::exists(path));

  // Ended in the middle of a page, without a cancel first.
  for (int calls : {6, 9}) {
    StartJob();
    for (int i = 0; i < calls; ++i) ASSERT_EQ(imageSize_(&record_, &frame, &progress), -2);
    EndAndCheckClean(calls == 6 ? "an end while reading" : "an end while processing");
  }

  // A device failure while the page is read: a sense the device's table
  // does not hold, and a read that ends short with success (an underrun)
  // before the window's lines are in, which on the flatbed's fixed window
  // loses the rest of the page: no page either way. The page's last read,
  // which the device ends itself, brings less than its residual says it
  // sent (nothing, a few bytes, half of it): the module fails that read with
  // 0x240C, as the feeder's rows of the host and feeder job tests show.
  int imageReads = 0;
  std::uint32_t lastAnswered = 0, lastAsked = 0;  // the page's last read in a clean scan
  bus_->ClearLog();
  StartJob();
  ASSERT_EQ(Scan(&frame, &progress), 0);
  EndAndCheckClean("a clean page");
  for (const emuscsi::LogEntry& e : bus_->Log())
    if (e.cdb.size() > 2 && e.cdb[0] == 0x28 && e.cdb[2] == 0x00) {
      ++imageReads;
      lastAnswered = e.data_in_size;
      lastAsked = e.data_in_length;
    }
  ASSERT_GE(imageReads, 2);
  ASSERT_LT(lastAnswered, lastAsked) << "the last read asks for more than the device has left";
  const std::string last = "28/00 after " + std::to_string(imageReads - 1);
  const std::pair<std::string, int> failures[] = {{"28/00 after 1 check 3 11 00", 0x2408},
                                                  {"28/00 after 1 short 100", 0x240C},
                                                  {last + " short 0", 0x240C},
                                                  {last + " short 5", 0x240C},
                                                  {last + " short " + std::to_string(lastAnswered / 2), 0x240C}};
  for (const auto& [fault, code] : failures) {
    SCOPED_TRACE(fault);
    ASSERT_TRUE(bus_->InjectFault(0, 3, fault));
    StartJob();
    rc = Scan(&frame, &progress);
    EXPECT_EQ(rc, code) << "the device's failure";
    EndAndCheckClean("a device failure");
  }

  // A file that cannot be written.
  std::string missing = root_ + "/no such folder/page.tif";
  StartJob();
  ASSERT_EQ(Scan(&frame, &progress), 0);
  rc = Repeat([&] { return imageFile_(&record_, missing.data(), 0, 0x8000, &progress); }, &progress);
  EXPECT_EQ(rc, 0x230D) << "the library's failure: the file cannot be written";
  EndAndCheckClean("a failed file delivery");
  EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
