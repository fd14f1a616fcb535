// The preview request: the image block rebuilt from "ui_pvd.tmp", read back
// by an independent reader (Pillow, behind a BMP file header), and every way
// the image can fail to arrive.

#include "shell_fixture.h"

#include <dib_header.h>

#include <win32/memory.h>
#include <win32/msgbox.h>
#include <win32/paths.h>
#include <win32/testing.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace shelltest {
namespace {

// The negative and the largest 32-bit value make a lost sign or a narrowed field show when the
// frame is compared after its trip through the output text.
const ScanFrame kFrame{5, 1, 10, 7, -20, 4294967295u, 2100, 1, 2970, 2};

// A 5 x 3 grey bitmap: 8 bits per pixel, 256 grey entries, lines padded to
// 8 bytes, bottom-up; pixel (x, y) is 40 * x + y.
std::string GreyDib() {
  // The block adds up to 1088 bytes: 40 of header, 256 * 4 = 1024 of palette and 3 * 8 = 24 of
  // pixels.
  DibHeader h{};
  h.size = 40;
  h.width = 5;
  h.height = 3;
  h.planes = 1;
  h.bitCount = 8;
  h.imageSize = 8 * 3;
  h.clrUsed = 256;
  std::string dib(reinterpret_cast<const char*>(&h), sizeof h);
  for (int i = 0; i < 256; ++i) {
    const char entry[4] = {static_cast<char>(i), static_cast<char>(i), static_cast<char>(i), 0};
    dib.append(entry, 4);
  }
  // Row 2 goes first because a positive height means bottom-up. Five pixels and three zero bytes
  // fill each line, and the largest pixel, 40 * 4 + 2 = 162, still fits a byte.
  for (int row = 2; row >= 0; --row) {
    for (int x = 0; x < 5; ++x) dib += static_cast<char>(40 * x + row);
    dib.append(3, '\0');
  }
  return dib;
}

class PreviewTest : public ShellTest {
 protected:
  // Sets up the bridge's answer before the request is made. The announced size is passed apart
  // from the data so that the two can disagree; empty data leaves the data file out.
  void Script(const std::string& data, std::uint32_t announced, int result = 0) {
    Answer(E2D_SCANPREVIEW, PreviewOutputText(result, announced, UiFile(kPreviewDataFile), kFrame));
    if (!data.empty()) Write(kPreviewDataFile, data);
  }
  HGLOBAL image_ = 0;
  ScanFrame frame_{};
};

TEST_F(PreviewTest, TheBlockHoldsTheImageByteForByte) {
  const std::string dib = GreyDib();
  Script(dib, static_cast<std::uint32_t>(dib.size()));
  ASSERT_EQ(TwScanPreview(&image_, &frame_), 0);
  ASSERT_NE(image_, 0u);
  EXPECT_EQ(std::memcmp(&frame_, &kFrame, sizeof kFrame), 0);
  ASSERT_EQ(GlobalSize(image_), dib.size());
  const char* bytes = static_cast<const char*>(GlobalLock(image_));
  // Copied while locked, since the block is freed before the bytes go into the bitmap file.
  std::string block(bytes, dib.size());
  GlobalUnlock(image_);
  EXPECT_EQ(block, dib);
  GlobalFree(image_);
  EXPECT_FALSE(Exists(kPreviewDataFile));
  EXPECT_FALSE(Exists("ui_pv.tmp"));

  // Behind a BMP file header, Pillow reads the pixels we put there.
  std::string file = "BM";
  auto put32 = [&file](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) file += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // Completes the 14-byte file header: the total size, 14 + 1088 = 1102, four reserved zero bytes,
  // then the offset of the pixels, 1078.
  put32(static_cast<std::uint32_t>(14 + block.size()));
  put32(0);
  put32(14 + 40 + 1024);
  file += block;
  std::string bmp = root_ + "/preview.bmp";
  // The temporary stream closes at the end of the statement, so the bytes are written out before
  // Python opens the file.
  std::ofstream(bmp, std::ios::binary) << file;
  std::string script = root_ + "/read.py";
  std::ofstream(script) << "import sys\n"
                           "from PIL import Image\n"
                           "im = Image.open(sys.argv[1])\n"
                           "print(im.size[0], im.size[1], im.mode)\n"
                           "print(' '.join(str(im.getpixel((x, y))) for y in range(im.size[1]) for x in range(im.size[0])))\n";
  std::string out = root_ + "/out.txt";
  std::string cmd = "/usr/bin/python3 '" + script + "' '" + bmp + "' > '" + out + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "Debian's python3 with Pillow reads the bitmap";
  std::ifstream in(out);
  std::string size, pixels;
  std::getline(in, size);
  std::getline(in, pixels);
  // Pillow reports L, 8-bit grey, because the palette is a plain grey ramp; a coloured one would
  // give P.
  EXPECT_EQ(size, "5 3 L");
  std::string expected;
  // Pillow counts rows from the top, so the values run 0 40 80 120 160, then 1 41 and so on,
  // though the file stores row 2 first.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      if (!expected.empty()) expected += ' ';
      expected += std::to_string(40 * x + y);
    }
  EXPECT_EQ(pixels, expected);
}

TEST_F(PreviewTest, AnImageThatDoesNotArriveWholeGivesOneAndNoBlock) {
  const std::string dib = GreyDib();
  const auto n = static_cast<std::uint32_t>(dib.size());
  struct Case {
    const char* name;
    std::string data;  // "" : no file
    std::uint32_t announced;
  };
  // Each case announces 1088 bytes, against no file, 1087 bytes and 1089 bytes.
  const Case cases[] = {
      {"unreadable", "", n},
      {"short", dib.substr(0, dib.size() - 1), n},
      {"longer", dib + "x", n},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t live = w32test::GlobalLiveCount();
    Script(c.data, c.announced);
    // A non-zero start value shows that the request itself clears the handle.
    image_ = 0x1234;
    EXPECT_EQ(TwScanPreview(&image_, &frame_), 1);
    EXPECT_EQ(image_, 0u);
    EXPECT_EQ(w32test::GlobalLiveCount(), live);
    ScanFrame zero{};
    EXPECT_EQ(std::memcmp(&frame_, &zero, sizeof zero), 0);
    EXPECT_FALSE(Exists(kPreviewDataFile));
  }
  EXPECT_TRUE(w32test::MessageBoxLog().empty());
}

TEST_F(PreviewTest, AFailedAllocationShowsTheMessageAndGivesOne) {
  const std::string dib = GreyDib();
  Script(dib, static_cast<std::uint32_t>(dib.size()));
  std::snprintf(Program().title, sizeof Program().title, "%s", "KESTO Settings");
  // Armed just before the request, after the answer and title are in place, and disarmed right
  // after it.
  w32test::FailNthGlobalAlloc(1);
  EXPECT_EQ(TwScanPreview(&image_, &frame_), 1);
  w32test::FailNthGlobalAlloc(0);
  EXPECT_EQ(image_, 0u);
  EXPECT_EQ(w32test::GlobalLiveCount(), live_);
  auto log = w32test::MessageBoxLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].text.rfind("9999:\r\n", 0), 0u) << log[0].text;
  EXPECT_EQ(log[0].caption, "KESTO Settings");
  EXPECT_EQ(log[0].flags, MB_OK);
  EXPECT_FALSE(Exists(kPreviewDataFile));
}

TEST_F(PreviewTest, AnotherResultGivesNoBlockAndAnEmptyFrame) {
  Script("", 0, 0x3030);
  // Filled beforehand so that the zeroes checked below must come from the request.
  frame_ = kFrame;
  EXPECT_EQ(TwScanPreview(&image_, &frame_), 0x3030);
  EXPECT_EQ(image_, 0u);
  ScanFrame zero{};
  EXPECT_EQ(std::memcmp(&frame_, &zero, sizeof zero), 0);
}

}  // namespace
}  // namespace shelltest
