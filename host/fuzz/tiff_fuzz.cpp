// The host's reader of TIFF file images in memory (native transfers): the
// extent of any bytes, then the page, never a read beyond them.
#include "page_image.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's length, so that an over-read shows.
  std::vector<std::uint8_t> bytes(data, data + size);
  std::size_t extent = twscan::TiffExtent(bytes.data(), bytes.size());
  if (extent > bytes.size()) {
    std::fprintf(stderr, "oracle failed: an extent beyond the bytes\n");
    std::abort();
  }
  twscan::PageImage page;
  std::string error;
  if (twscan::ReadTiff(bytes.data(), extent ? extent : bytes.size(), &page, &error) &&
      page.pixels.size() != page.stride() * page.height) {
    std::fprintf(stderr, "oracle failed: a page whose pixels do not fit its size\n");
    std::abort();
  }
  return 0;
}
