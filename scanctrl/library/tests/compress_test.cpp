// Compression through the real library and the real kit: each CCITT stream,
// wrapped into a TIFF here, decodes with libtiff to the page's picture.
#include "library_test_support.h"

#include <tiffio.h>

#include <cstring>

namespace libtest {
namespace {

using Compression = LibraryTest;

struct Coding {
  int code;
  std::uint16_t compression;
  std::uint32_t t4options;
};
constexpr Coding kCodings[] = {{LIB_COMPRESS_G3_1D, COMPRESSION_CCITTFAX3, 0},
                               {LIB_COMPRESS_G3_2D, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING},
                               {LIB_COMPRESS_G4, COMPRESSION_CCITTFAX4, 0},
                               {LIB_COMPRESS_MH, COMPRESSION_CCITTRLE, 0}};

// Decodes a headerless stream of a page of that geometry, wrapped into a
// TIFF of the given photometric; answers the lines packed, and the picture.
struct Decoded {
  std::vector<std::uint8_t> bits;
  RgbImage picture;
};
Decoded Decode(const std::string& path, const std::vector<std::uint8_t>& stream, const Coding& c, int width,
               int lines, std::uint16_t photometric) {
  Decoded d;
  TIFF* t = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(t, nullptr);
  if (!t) return d;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, lines);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
  if (c.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, c.t4options);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, lines);
  TIFFWriteRawStrip(t, 0, const_cast<std::uint8_t*>(stream.data()), static_cast<tmsize_t>(stream.size()));
  TIFFClose(t);
  t = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(t, nullptr);
  if (!t) return d;
  const tmsize_t row = TIFFScanlineSize(t);
  d.bits.resize(static_cast<std::size_t>(row) * lines);
  for (int y = 0; y < lines; ++y)
    EXPECT_EQ(TIFFReadScanline(t, d.bits.data() + y * row, y, 0), 1) << "line " << y;
  TIFFClose(t);
  d.picture = ReadTiffWithLibtiff(path);
  return d;
}

TEST_F(Compression, EveryCodeDecodesToThePagesPicture) {
  for (int polarity : {1, 0}) {
    for (const Coding& c : kCodings) {
      SCOPED_TRACE("polarity " + std::to_string(polarity) + " code " + std::to_string(c.code));
      LIB_IMAGE page = MakePage({LIB_COMP_BINARY, 1203, 157, 32, polarity, 300}, BinaryText());
      const LIB_IMAGE before = page;
      const std::vector<std::uint8_t> pixels = BlockBytes(page.hImageData);
      ASSERT_EQ(Load(page), kLibOk);
      ASSERT_EQ(lb.lbDoCompress(c.code), kLibOk);
      LIB_IMAGE coded = Unload();
      EXPECT_EQ(coded.nBytesPerLine, 1);
      EXPECT_EQ(GlobalSize(coded.hImageData), before.dwDataSize) << "the output block holds the page's size";
      EXPECT_EQ(GlobalFlags(coded.hImageData) & GMEM_LOCKCOUNT, 0u);
      ASSERT_GT(coded.dwDataSize, 0u);
      ASSERT_LT(coded.dwDataSize, before.dwDataSize);
      std::vector<std::uint8_t> block = BlockBytes(coded.hImageData);
      for (std::size_t i = coded.dwDataSize; i < block.size(); ++i) ASSERT_EQ(block[i], 0) << "beyond the stream";
      std::vector<std::uint8_t> stream(block.begin(), block.begin() + coded.dwDataSize);

      // The kit codes the page's white as white runs whatever its polarity:
      // decoded under the fax convention (white is 0), as a standard decoder
      // of a headerless stream does, the bits are 1 for ink and the picture is
      // the page's.
      Decoded d = Decode(root + "/wrapped.tif", stream, c, before.nPixelsPerLine, before.nLines,
                         PHOTOMETRIC_MINISWHITE);
      const int row = (before.nPixelsPerLine + 7) / 8;
      ASSERT_EQ(d.bits.size(), static_cast<std::size_t>(row) * before.nLines);
      for (int y = 0; y < before.nLines; ++y)
        for (int x = 0; x < before.nPixelsPerLine; ++x) {
          int page_bit = PagePixel(before, pixels.data(), x, y).v[0];
          int stream_bit = (d.bits[y * row + x / 8] >> (7 - x % 8)) & 1;
          const int ink = polarity == 1 ? page_bit ^ 1 : page_bit;
          ASSERT_EQ(stream_bit, ink) << "at " << x << "," << y;
        }
      ASSERT_EQ(d.picture.width, before.nPixelsPerLine);
      for (int y = 0; y < before.nLines; y += 13)
        for (int x = 0; x < before.nPixelsPerLine; x += 7) {
          Pixel want = PixelColour(before, PagePixel(before, pixels.data(), x, y));
          ASSERT_EQ(std::memcmp(want.v, d.picture.at(x, y).v, 3), 0) << "colour at " << x << "," << y;
        }
      FreePage(coded);
    }
  }
}

// The output block is as large as the page; what follows the stream reads as
// zeros even where the block's memory last held something else: a small page,
// and one of the size the platform keeps freed blocks of for reuse.
TEST_F(Compression, TheBlockAfterTheStreamIsZerosWhateverItsMemoryHeld) {
  struct Size {
    int width, lines;
  };
  for (Size size : {Size{301, 40}, Size{2480, 3508}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.lines));
    LIB_IMAGE page = MakePage({LIB_COMP_BINARY, size.width, size.lines, 32, 1, 300}, BinaryText());
    for (int k = 0; k < 4; ++k) {  // freed blocks of the output's size, full of ones
      HGLOBAL dirty = GlobalAlloc(GMEM_FIXED, page.dwDataSize);
      ASSERT_NE(dirty, static_cast<HGLOBAL>(0));
      std::memset(GlobalLock(dirty), 0xAB, page.dwDataSize);
      GlobalUnlock(dirty);
      GlobalFree(dirty);
    }
    ASSERT_EQ(Load(page), kLibOk);
    ASSERT_EQ(lb.lbDoCompress(LIB_COMPRESS_G4), kLibOk);
    LIB_IMAGE coded = Unload();
    ASSERT_GT(coded.dwDataSize, 0u);
    std::vector<std::uint8_t> block = BlockBytes(coded.hImageData);
    ASSERT_GT(block.size(), coded.dwDataSize);
    for (std::size_t i = coded.dwDataSize; i < block.size(); ++i) ASSERT_EQ(block[i], 0) << "beyond the stream at " << i;
    FreePage(coded);
  }
}

TEST_F(Compression, AnyOtherCodeHandsTheLinesOverUncoded) {
  for (int code : {0, 5, -1}) {
    LIB_IMAGE page = MakePage({LIB_COMP_BINARY, 100, 6, 32, 1, 200}, BinaryText());
    const std::vector<std::uint8_t> pixels = BlockBytes(page.hImageData);
    ASSERT_EQ(Load(page), kLibOk);
    ASSERT_EQ(lb.lbDoCompress(code), kLibOk) << code;
    LIB_IMAGE out = Unload();
    EXPECT_EQ(out.nBytesPerLine, 1);
    ASSERT_EQ(out.dwDataSize, 13u * 6u) << "the lines packed, without their padding";
    std::vector<std::uint8_t> stream = BlockBytes(out.hImageData, out.dwDataSize);
    for (int y = 0; y < 6; ++y)
      for (int k = 0; k < 13; ++k) ASSERT_EQ(stream[y * 13 + k], static_cast<std::uint8_t>(~pixels[y * 16 + k]));
    FreePage(out);
  }
}

TEST_F(Compression, OnlyAnUncodedBinaryPageIsCompressed) {
  EXPECT_EQ(lb.lbDoCompress(LIB_COMPRESS_G4), Lib(libstatus::kNoImage));
  LIB_IMAGE grey = MakePage({LIB_COMP_GREY, 40, 10, 8, 1, 200}, GreyRamp());
  const LIB_IMAGE before = grey;
  const std::vector<std::uint8_t> pixels = BlockBytes(grey.hImageData);
  ASSERT_EQ(Load(grey), kLibOk);
  EXPECT_EQ(lb.lbDoCompress(LIB_COMPRESS_G4), Lib(libstatus::kCompositionNotAllowed));
  LIB_IMAGE out = Unload();
  EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
  EXPECT_EQ(BlockBytes(out.hImageData), pixels);
  FreePage(out);

  LIB_IMAGE binary = MakePage({LIB_COMP_BINARY2, 800, 100, 8, 1, 200}, BinaryText());
  ASSERT_EQ(Load(binary), kLibOk);
  ASSERT_EQ(lb.lbDoCompress(LIB_COMPRESS_G4), kLibOk);
  EXPECT_EQ(lb.lbDoCompress(LIB_COMPRESS_G4), Lib(libstatus::kAlreadyCompressed));
  EXPECT_EQ(lb.lbChangeFormat(LIB_FORMAT_DIB), Lib(libstatus::kAlreadyCompressed));
  out = Unload();
  FreePage(out);
}

TEST_F(Compression, AStreamLargerThanThePageLeavesThePageUncoded) {
  // Noise codes to more than its own size: the output is full, the kit fails.
  LIB_IMAGE page = MakePage({LIB_COMP_BINARY, 512, 64, 8, 1, 200}, BinaryNoise(77));
  const LIB_IMAGE before = page;
  const std::vector<std::uint8_t> pixels = BlockBytes(page.hImageData);
  ASSERT_EQ(Load(page), kLibOk);
  for (const Coding& c : kCodings) EXPECT_EQ(lb.lbDoCompress(c.code), Lib(libstatus::kKitFailed)) << c.code;
  LIB_IMAGE out = Unload();
  EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
  EXPECT_EQ(BlockBytes(out.hImageData), pixels);
  FreePage(out);
}

TEST_F(Compression, MemoryFailuresLeaveThePageAsItWas) {
  for (unsigned nth : {1u, 2u}) {  // the output block, the callback block
    LIB_IMAGE page = MakePage({LIB_COMP_BINARY, 800, 100, 8, 1, 200}, BinaryText());
    const std::vector<std::uint8_t> pixels = BlockBytes(page.hImageData);
    ASSERT_EQ(Load(page), kLibOk);
    w32test::FailNthGlobalAlloc(nth);
    EXPECT_EQ(lb.lbDoCompress(LIB_COMPRESS_G4), Lib(status::kNoMemory)) << nth;
    w32test::FailNthGlobalAlloc(0);
    LIB_IMAGE out = Unload();
    EXPECT_EQ(BlockBytes(out.hImageData), pixels);
    FreePage(out);
  }
}

}  // namespace
}  // namespace libtest
