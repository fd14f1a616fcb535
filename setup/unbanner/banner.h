// The banner's picture (bitmap 102): a packed DIB (DibHeader, colour table,
// bottom-up lines) built into the library.
#pragma once

#include <cstddef>
#include <cstdint>

extern const std::uint8_t kBannerDib[];
extern const std::size_t kBannerDibSize;
