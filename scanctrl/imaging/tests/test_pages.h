// Pages for tests: LIB_IMAGE records with real movable blocks, pixel access
// and PNG pictures of them for a person to look at.
#pragma once

#include <lib_records.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testpages {

// Bytes of a line: width x bits, padded to the boundary.
std::int32_t LineBytes(std::int32_t width, std::int32_t bits, std::int32_t boundary);

// A page that frees its block when it goes.
class Page {
 public:
  Page(std::int32_t composition, std::int32_t bits, std::int32_t width, std::int32_t lines, std::int32_t boundary,
       std::int32_t dpi = 300, std::int32_t polarity = 0);
  ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  LIB_IMAGE image{};

  std::vector<std::uint8_t> Bytes() const;  // the whole block, empty without one
  void SetBytes(const std::vector<std::uint8_t>& bytes);
  // Bit x of line y (1-bit pages), byte (8-bit) or red, green, blue packed as
  // 0xRRGGBB (24-bit).
  std::uint32_t Pixel(std::int32_t x, std::int32_t y) const;
  void SetPixel(std::int32_t x, std::int32_t y, std::uint32_t value);
  // Fills every pixel from f(x, y); padding bytes stay 0.
  template <class F>
  void Fill(F f) {
    for (std::int32_t y = 0; y < image.nLines; ++y)
      for (std::int32_t x = 0; x < image.nPixelsPerLine; ++x) SetPixel(x, y, f(x, y));
  }

 private:
  std::uint8_t* Lock() const;
  void Unlock() const;
};

// Writes the page as "<temporary folder>/<name>.png" (binary pages: ink
// black, as the polarity flag says), prints the path and answers it.
std::string WritePng(const LIB_IMAGE& image, const std::string& name);

}  // namespace testpages
