// The host's reader of TIFF file images in memory (native transfers): the
// extent of any bytes, then the page, copied or read in place, never a read
// beyond them.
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
  const std::size_t length = extent ? extent : bytes.size();
  if (twscan::ReadTiff(bytes.data(), length, &page, &error) && page.pixels.size() != page.stride() * page.height) {
    std::fprintf(stderr, "oracle failed: a page whose pixels do not fit its size\n");
    std::abort();
  }
  // Read in place where the rows lie in the image: they lie within it, and
  // are the rows a copy would hold.
  twscan::PageImage borrowed;
  if (twscan::ReadTiff(bytes.data(), length, &borrowed, &error, /*borrow=*/true)) {
    if (borrowed.byteCount() != borrowed.stride() * borrowed.height) {
      std::fprintf(stderr, "oracle failed: a page whose pixels do not fit its size\n");
      std::abort();
    }
    if (borrowed.borrowed &&
        (borrowed.borrowed < bytes.data() || borrowed.borrowed + borrowed.byteCount() > bytes.data() + length)) {
      std::fprintf(stderr, "oracle failed: rows borrowed from beyond the image\n");
      std::abort();
    }
    volatile std::uint8_t sum = 0;
    for (std::size_t i = 0; i < borrowed.byteCount(); i += 97) sum = sum + borrowed.bytes()[i];
  }
  return 0;
}
