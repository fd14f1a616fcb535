// Bitmap 102, as the build's banner_picture step drew it.
#include "banner.h"

alignas(4) extern const std::uint8_t kBannerDib[] = {
#include "banner102.inc"
};
extern const std::size_t kBannerDibSize = sizeof kBannerDib;
