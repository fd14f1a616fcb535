// Independent readers of the host's page files for the tests: netpbm's
// pngtopnm for PNG, libtiff itself for TIFF. Both answer the samples row by
// row in the PNM convention: bilevel 1 black, grey and colour 0 black.
#pragma once

#include "child_process.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace hosttest {

// header: "P4 width height 1", "P5 width height 255", "P6 ...".
inline std::vector<int> ReadPng(const std::string& png, std::string* header) {
  std::string pnm = png + ".pnm";
  w32test::ChildResult r = w32test::RunChild({"/bin/sh", "-c", "exec pngtopnm \"$0\" > \"$1\" 2>/dev/null", png, pnm});
  EXPECT_EQ(r.exit_code, 0) << "pngtopnm reads " << png;
  std::ifstream in(pnm, std::ios::binary);
  std::string magic;
  int width = 0, height = 0, maxval = 1;
  in >> magic >> width >> height;
  if (magic != "P4") in >> maxval;
  in.get();
  *header = magic + " " + std::to_string(width) + " " + std::to_string(height) + " " + std::to_string(maxval);
  std::vector<int> values;
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), {});
  std::remove(pnm.c_str());
  if (magic == "P4") {
    std::size_t stride = (width + 7) / 8;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        values.push_back((static_cast<unsigned char>(raw[y * stride + x / 8]) >> (7 - x % 8)) & 1);
  } else {
    for (char c : raw) values.push_back(static_cast<unsigned char>(c));
  }
  return values;
}

// header as ReadPng's, from the TIFF's fields; *photometric its interpretation.
inline std::vector<int> ReadTiff(const std::string& path, std::string* header, int* photometric = nullptr) {
  std::vector<int> values;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(tif, nullptr) << path;
  if (!tif) return values;
  std::uint32_t w = 0, h = 0;
  std::uint16_t bps = 1, spp = 1, pm = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &pm);
  if (photometric) *photometric = pm;
  *header = std::string(bps == 1 ? "P4" : spp == 3 ? "P6" : "P5") + " " + std::to_string(w) + " " +
            std::to_string(h) + " " + (bps == 1 ? "1" : "255");
  std::vector<std::uint8_t> line(TIFFScanlineSize(tif));
  for (std::uint32_t y = 0; y < h; ++y) {
    if (TIFFReadScanline(tif, line.data(), y, 0) < 0) {
      ADD_FAILURE() << "row " << y << " of " << path;
      break;
    }
    for (std::uint32_t x = 0; x < w * spp; ++x) {
      int v = bps == 1 ? (line[x / 8] >> (7 - x % 8)) & 1 : line[x];
      if (bps == 1 && pm == PHOTOMETRIC_MINISBLACK) v = 1 - v;  // PBM: 1 black
      if (bps == 8 && pm == PHOTOMETRIC_MINISWHITE) v = 255 - v;
      values.push_back(v);
    }
  }
  TIFFClose(tif);
  return values;
}

// Either reader by the file's extension.
inline std::vector<int> ReadPage(const std::string& path, std::string* header) {
  return path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0 ? ReadPng(path, header)
                                                                          : ReadTiff(path, header);
}

}  // namespace hosttest
