// The TIFF header fax-coded network pages are given behind, read back by
// libtiff as an independent reader: its entries, their values and the
// offsets of the values outside the entries, for each compression code.

#include "net_decompress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <tiffio.h>

#include "emunet/tiff_memory.h"

namespace {

// Builds a header for each compression code and checks it twice: first as raw big-endian bytes
// through these two helpers, then through libtiff, which opens the header with a blank strip
// behind it from memory. The raw pass pins the layout, the libtiff pass the meaning of the
// entries. A second test checks how device type numbers map to those codes.
std::uint32_t be32(const BYTE* p) { return (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
std::uint16_t be16(const BYTE* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

TEST(TiffHeader, EntriesAndValuesForEachCode) {
  const struct {
    std::uint32_t code;
    // The size follows from the entry count: 16 + 12 * 19 + 22 = 266, where 22 is the 6-byte make
    // plus two 8-byte resolutions. Uncompressed data carry no fax options entry, so 18 entries
    // give 254.
    std::uint32_t entries, size;
    std::uint16_t compression, fill_order;
    int t4, t6;  // -1: absent
  } cases[] = {
      {kNetCodeMH, 19, 266, COMPRESSION_CCITTFAX3, 2, 0, -1},
      {kNetCodeMR, 19, 266, COMPRESSION_CCITTFAX3, 2, 1, -1},
      {kNetCodeMMR, 19, 266, COMPRESSION_CCITTFAX4, 2, -1, 0},
      {kNetCodeNone, 18, 254, COMPRESSION_NONE, 1, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // MH data of a window 1,701 pixels wide are described as 1,696 wide.
    NET_IMAGE_PARAM p{};
    p.compression = c.code;
    p.size = 777;
    // Integer division rounds down to whole bytes: 1701 / 8 = 212 bytes, times 8 = 1696 pixels.
    p.width = 1701 / 8 * 8;
    p.length = 2338;
    p.bits = 1;
    p.x_resolution = 200;
    p.y_resolution = 100;
    BYTE* header = nullptr;
    std::uint32_t size = 0;
    ASSERT_TRUE(CTiffHeader::Build(&p, &header, &size));
    EXPECT_EQ(size, c.size);
    // "MM" marks big-endian order, '*' is the TIFF number 42, and the offset 0x0A puts the
    // directory at byte 10, after two bytes of padding. memcmp is needed because the header
    // contains NULs.
    EXPECT_EQ(std::memcmp(header, "MM\0*\0\0\0\x0A\0\0", 10), 0);
    EXPECT_EQ(be16(header + 10), c.entries);
    EXPECT_EQ(be32(header + 12 + 12 * c.entries), 0u);  // no further directory
    // Make, then the two resolutions, outside the entries in that order.
    const std::uint32_t outside = 16 + 12 * c.entries;
    EXPECT_EQ(std::memcmp(header + outside, "KESTO\0", 6), 0);
    // A TIFF rational is a numerator and a denominator of four bytes each: 200 / 1 starts at 6,
    // right behind the make, and the vertical one at 14.
    EXPECT_EQ(be32(header + outside + 6), 200u);
    EXPECT_EQ(be32(header + outside + 10), 1u);
    EXPECT_EQ(be32(header + outside + 14), 100u);

    emunet::TiffMemory file;
    file.bytes.assign(header, header + size);
    file.bytes.resize(size + 212u * 2338, 0);  // room for the strip the header names
    // Build allocates the header with new[] and the caller frees it; the bytes have already been
    // copied into file.
    delete[] header;
    TIFF* tif = emunet::OpenTiffMemory("header", "rc", &file);
    ASSERT_NE(tif, nullptr);
    // TIFFGetField is variadic, so each variable must have exactly the width libtiff writes for
    // its tag; the compiler can't check it.
    std::uint32_t width = 0, length = 0, rows = 0;
    // Photometric starts at 9 because MINISWHITE is 0, and a field never filled in would otherwise
    // look right.
    std::uint16_t compression = 0, fill = 0, photometric = 9, bits = 0, samples = 0, threshholding = 0;
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width));
    EXPECT_EQ(width, 1696u);
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length));
    EXPECT_EQ(length, 2338u);
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rows));
    EXPECT_EQ(rows, 2338u);
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression));
    EXPECT_EQ(compression, c.compression);
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_FILLORDER, &fill));
    EXPECT_EQ(fill, c.fill_order);
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric));
    EXPECT_EQ(photometric, PHOTOMETRIC_MINISWHITE);
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits));
    EXPECT_EQ(bits, 1);
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples));
    EXPECT_EQ(samples, 1);
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_THRESHHOLDING, &threshholding));
    EXPECT_EQ(threshholding, 1);
    float xres = 0, yres = 0;
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres));
    EXPECT_EQ(xres, 200.0f);
    EXPECT_EQ(yres, 100.0f);
    char* make = nullptr;
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_MAKE, &make));
    EXPECT_STREQ(make, "KESTO");
    // The data follow the header directly.
    EXPECT_EQ(TIFFGetStrileOffset(tif, 0), size);
    // For uncompressed data the strip length is computed from the geometry, 212 * 2338 = 495,656
    // bytes, and p.size is ignored. Coded data have no such formula, so p.size is used as given.
    EXPECT_EQ(TIFFGetStrileByteCount(tif, 0), c.code == kNetCodeNone ? 212u * 2338 : 777u);
    // Starts at 99 so that an expected option value of 0 must really have been read.
    std::uint32_t options = 99;
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &options) == 1, c.t4 >= 0);
    if (c.t4 >= 0) {
      EXPECT_EQ(options, static_cast<std::uint32_t>(c.t4));
    }
    // The two option tags exclude each other: the Group 3 codes carry only the first, MMR only
    // this one, uncompressed data neither.
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_GROUP4OPTIONS, &options) == 1, c.t6 >= 0);
    if (c.t6 >= 0) {
      EXPECT_EQ(options, static_cast<std::uint32_t>(c.t6));
    }
    TIFFClose(tif);
  }
  // JPEG data get no header.
  NET_IMAGE_PARAM jpeg{};
  jpeg.compression = kNetCodeJpeg;
  BYTE* header = nullptr;
  std::uint32_t size = 0;
  // On refusal the pointer must stay null, so a caller has nothing to free.
  EXPECT_FALSE(CTiffHeader::Build(&jpeg, &header, &size));
  EXPECT_EQ(header, nullptr);
}

TEST(TiffHeader, CompressionCodesOfTheDeviceTypes) {
  const std::uint32_t types[][2] = {{2, kNetCodeMH}, {4, kNetCodeMR}, {5, kNetCodeMMR}, {7, kNetCodeJpeg},
                                    {1, kNetCodeNone}, {3, kNetCodeNone}, {0, kNetCodeNone}, {6, kNetCodeNone}};
  // Only 2, 4, 5 and 7 name a coding; the other types listed fall back to uncompressed.
  for (const auto& t : types) EXPECT_EQ(NetCompressionCode(t[0]), t[1]) << t[0];
}

}  // namespace
