// Flatbed pages (feed code 0) through the sc* functions of the controller
// loaded by path, over the real SCSI module, image library and endorser and
// the emulated scanner: every delivery read back by a reader of its own and
// compared with the page the emulator scanned.
#include "flatbed_fixture.h"

namespace {

using flatbed::Differences;
using flatbed::FlatbedScanner;
using flatbed::Raster;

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

}  // namespace
