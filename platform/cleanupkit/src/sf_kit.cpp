// The clean-up kit: bilevel pages held as Leptonica images, rotated by
// quarter turns and flips and deskewed by Leptonica's skew search and shear
// rotation. Leptonica is loaded when the first page is read in, so a client
// that binds the kit for every job and seldom turns a page does not load it.
//
// Built twice more for tests: SF_TEST_KIT adds a fault switch and call
// counts; SF_OMIT_<Name> leaves one entry point out.

#include "sfkit/sf_kit.h"

#include <leptonica_bound.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

namespace {

[[maybe_unused]] constexpr std::size_t kMaxImages = 256;  // unused in a kit built without ReadImage

// Leptonica, once loaded: every image the kit holds was made with it, so
// only ReadImage needs to ask whether it could be loaded.
const leptonica::Functions& lept() { return *leptonica::Get(); }

struct Kit {
  std::mutex mutex;
  std::map<std::int16_t, PIX*> images;
  std::int16_t next = 1;
  int in_bound = 0;
  int out_bound = 0;
  std::int32_t error = SF_ERR_NONE;
#ifdef SF_TEST_KIT
  std::map<std::string, std::int32_t> calls;
  std::map<std::string, std::int32_t> fail_next;
#endif

  // The kit is unloaded: images its client never freed go with it.
  ~Kit() {
    for (auto& [handle, pix] : images) lept().pixDestroy(&pix);
  }
};

Kit& kit() {
  static Kit k;
  return k;
}

[[maybe_unused]] std::int16_t fail(Kit& k, std::int32_t error) {
  k.error = error;
  return -1;
}

// Test kits: counts the call and answers true when it is to fail.
bool injected(Kit& k, const char* function) {
#ifdef SF_TEST_KIT
  ++k.calls[function];
  auto it = k.fail_next.find(function);
  if (it == k.fail_next.end()) return false;
  k.error = it->second;
  k.fail_next.erase(it);
  return true;
#else
  (void)k;
  (void)function;
  return false;
#endif
}

[[maybe_unused]] std::size_t line_bytes(int width, int bound) {
  return static_cast<std::size_t>((width + bound - 1) / bound) * static_cast<std::size_t>(bound / 8);
}

[[maybe_unused]] bool valid_bound(long v) { return v == 8 || v == 16 || v == 32; }

[[maybe_unused]] PIX* find(Kit& k, std::int16_t image) {
  auto it = k.images.find(image);
  return it == k.images.end() ? nullptr : it->second;
}

// Replaces a held image by its processed form, which may be a new reference
// to the same image (Leptonica answers a clone when there is nothing to do).
[[maybe_unused]] void replace(Kit& k, std::int16_t image, PIX* pix) {
  lept().pixSetPadBits(pix, 0);
  PIX*& slot = k.images[image];
  lept().pixDestroy(&slot);
  slot = pix;
}

// A word of a 1-bit image from its four bytes in line order, and back: the
// first byte is the word's most significant.
[[maybe_unused]] l_uint32 load_word(const std::uint8_t* p) {
  l_uint32 w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap32(w);
  return w;
}

[[maybe_unused]] void store_word(std::uint8_t* p, l_uint32 w) {
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap32(w);
  std::memcpy(p, &w, sizeof w);
}

// One line of a 1-bit image as bytes, most significant bit leftmost, each
// bit inverted when asked, bits past the width 0. Whole words at a time.
[[maybe_unused]] void line_to_bytes(const l_uint32* words, int width, std::uint8_t* out, bool invert = false) {
  const int bytes = (width + 7) / 8;
  const int full = bytes / 4;
  const l_uint32 flip = invert ? ~0u : 0u;
  for (int i = 0; i < full; ++i) store_word(out + 4 * i, words[i] ^ flip);
  for (int i = 4 * full; i < bytes; ++i) out[i] = static_cast<std::uint8_t>((words[i / 4] ^ flip) >> (24 - 8 * (i % 4)));
  if (width % 8) out[bytes - 1] &= static_cast<std::uint8_t>(0xFF << (8 - width % 8));
}

[[maybe_unused]] void bytes_to_line(const std::uint8_t* in, int width, l_uint32* words, int wpl) {
  const int bytes = (width + 7) / 8;
  const int full = bytes / 4;
  for (int i = 0; i < full; ++i) words[i] = load_word(in + 4 * i);
  int next = full;
  if (bytes % 4 && full < wpl) {
    l_uint32 w = 0;
    for (int i = 4 * full; i < bytes; ++i) w |= static_cast<l_uint32>(in[i]) << (24 - 8 * (i % 4));
    words[next++] = w;
  }
  std::fill(words + next, words + wpl, 0u);
  if (width % 32) words[(width - 1) / 32] &= ~0u << (32 - width % 32);
}

}  // namespace

extern "C" {

#ifndef SF_OMIT_StringOpt
W32_EXPORT std::int16_t StringOpt(const char* option, void*, std::int16_t) {
  Kit& k = kit();
  std::lock_guard lock(k.mutex);
  if (injected(k, "StringOpt")) return -1;
  if (!option) return fail(k, SF_ERR_ARGUMENT);
  const char* eq = std::strchr(option, '=');
  if (!eq) return fail(k, SF_ERR_OPTION);
  std::string key(option, static_cast<std::size_t>(eq - option));
  char* end = nullptr;
  long value = std::strtol(eq + 1, &end, 10);
  const bool number = end != eq + 1 && *end == '\0';
  if (strcasecmp(key.c_str(), "IN_BOUND") == 0) {
    if (!number || !valid_bound(value)) return fail(k, SF_ERR_ARGUMENT);
    k.in_bound = static_cast<int>(value);
    return 0;
  }
  if (strcasecmp(key.c_str(), "BOUND") == 0) {
    if (!number || !valid_bound(value)) return fail(k, SF_ERR_ARGUMENT);
    k.out_bound = static_cast<int>(value);
    return 0;
  }
  return fail(k, SF_ERR_OPTION);
}
#endif

#ifndef SF_OMIT_ReadImage
W32_EXPORT std::int16_t ReadImage(SF_INPUT* in) {
  Kit& k = kit();
  std::lock_guard lock(k.mutex);
  if (injected(k, "ReadImage")) return -1;
  if (!in || in->nKind != SF_KIND_BILEVEL || in->nWidth <= 0 || in->nHeight <= 0 || !in->pData || !in->pRead)
    return fail(k, SF_ERR_ARGUMENT);
  if (!k.in_bound) return fail(k, SF_ERR_NO_BOUND);
  if (k.images.size() >= kMaxImages) return fail(k, SF_ERR_FULL);
  if (!leptonica::Get()) return fail(k, SF_ERR_ENGINE);
  const int width = in->nWidth, height = in->nHeight;
  PIX* pix = lept().pixCreateNoInit(width, height, 1);
  if (!pix) return fail(k, SF_ERR_MEMORY);
  const std::size_t stride = line_bytes(width, k.in_bound);
  const int wpl = lept().pixGetWpl(pix);
  l_uint32* data = lept().pixGetData(pix);
  const auto* source = static_cast<const std::uint8_t*>(in->pData);
  int got = 0;
  while (got < height) {
    std::int32_t ready = in->pRead();
    if (ready <= 0) {
      lept().pixDestroy(&pix);
      return fail(k, SF_ERR_SHORT_READ);
    }
    const int end = std::min(height, got + ready);
    for (int y = got; y < end; ++y) bytes_to_line(source + stride * y, width, data + wpl * y, wpl);
    got = end;
  }
  if (in->nInkIsOne == 0) {
    lept().pixInvert(pix, pix);
    lept().pixSetPadBits(pix, 0);
  }
  lept().pixSetResolution(pix, in->nXResolution, in->nYResolution);
  // The next free handle, never -1 or 0.
  std::int16_t handle = k.next;
  while (k.images.count(handle)) handle = static_cast<std::int16_t>(handle >= 0x7FFF ? 1 : handle + 1);
  k.next = static_cast<std::int16_t>(handle >= 0x7FFF ? 1 : handle + 1);
  k.images[handle] = pix;
  return handle;
}
#endif

#ifndef SF_OMIT_WriteImage
W32_EXPORT std::int16_t WriteImage(std::int16_t image, SF_OUTPUT* out) {
  Kit& k = kit();
  std::lock_guard lock(k.mutex);
  if (injected(k, "WriteImage")) return -1;
  PIX* pix = find(k, image);
  if (!pix) return fail(k, SF_ERR_HANDLE);
  if (!out || out->nKind != SF_KIND_BILEVEL || !out->pWrite) return fail(k, SF_ERR_ARGUMENT);
  if (!k.out_bound) return fail(k, SF_ERR_NO_BOUND);
  const int width = lept().pixGetWidth(pix), height = lept().pixGetHeight(pix);
  if (width > 0x7FFF || height > 0x7FFF) return fail(k, SF_ERR_ARGUMENT);
  const std::size_t stride = line_bytes(width, k.out_bound);
  out->nWidth = static_cast<std::int16_t>(width);
  out->nHeight = static_cast<std::int16_t>(height);
  if (out->pWrite(0) != 0 || !out->pData || out->dwSize < stride * static_cast<std::size_t>(height))
    return fail(k, SF_ERR_WRITE);
  const int wpl = lept().pixGetWpl(pix);
  l_uint32* data = lept().pixGetData(pix);
  const bool invert = out->nInkIsOne == 0;
  const std::size_t bytes = static_cast<std::size_t>(width + 7) / 8;
  for (int y = 0; y < height; ++y) {
    auto* line = static_cast<std::uint8_t*>(out->pData);  // the writer may move it on after each line
    line_to_bytes(data + wpl * y, width, line, invert);
    std::memset(line + bytes, 0, stride - bytes);
    if (out->pWrite(static_cast<std::int32_t>(stride)) != 0) return fail(k, SF_ERR_WRITE);
  }
  return 0;
}
#endif

#ifndef SF_OMIT_FreeImage
W32_EXPORT std::int16_t FreeImage(std::int16_t image) {
  Kit& k = kit();
  std::lock_guard lock(k.mutex);
  if (injected(k, "FreeImage")) return -1;
  auto it = k.images.find(image);
  if (it == k.images.end()) return fail(k, SF_ERR_HANDLE);
  lept().pixDestroy(&it->second);
  k.images.erase(it);
  return 0;
}
#endif

#ifndef SF_OMIT_ImageFlip
W32_EXPORT std::int16_t ImageFlip(std::int16_t image, std::int16_t mode) {
  Kit& k = kit();
  std::lock_guard lock(k.mutex);
  if (injected(k, "ImageFlip")) return -1;
  PIX* pix = find(k, image);
  if (!pix) return fail(k, SF_ERR_HANDLE);
  PIX* done = nullptr;
  switch (mode) {
    case SF_FLIP_CW90: done = lept().pixRotateOrth(pix, 1); break;
    case SF_FLIP_180: done = lept().pixRotate180(nullptr, pix); break;
    case SF_FLIP_CCW90: done = lept().pixRotateOrth(pix, 3); break;
    case SF_FLIP_MIRROR: done = lept().pixFlipLR(nullptr, pix); break;
    case SF_FLIP_UPSIDE: done = lept().pixFlipTB(nullptr, pix); break;
    default: return fail(k, SF_ERR_ARGUMENT);
  }
  if (!done) return fail(k, SF_ERR_MEMORY);
  replace(k, image, done);
  return 0;
}
#endif

#ifndef SF_OMIT_ImageDeskew
W32_EXPORT std::int16_t ImageDeskew(std::int16_t image, std::int16_t resolution, std::int16_t reserved,
                                    std::int16_t flags) {
  Kit& k = kit();
  std::lock_guard lock(k.mutex);
  if (injected(k, "ImageDeskew")) return -1;
  PIX* pix = find(k, image);
  if (!pix) return fail(k, SF_ERR_HANDLE);
  if (resolution <= 0 || reserved < 0 || flags != 0) return fail(k, SF_ERR_ARGUMENT);
  // The skew search runs on a reduced copy: text lines of ordinary print stay
  // a few pixels high at about 75 dpi for the sweep and twice that for the
  // fine search.
  const int sweep = resolution >= 600 ? 8 : resolution >= 300 ? 4 : resolution >= 150 ? 2 : 1;
  const int search = std::max(1, sweep / 2);
  l_float32 angle = 0, confidence = 0;
  PIX* done = lept().pixDeskewGeneral(pix, sweep, 0.0f, 0.0f, search, 0, &angle, &confidence);
  if (!done) return fail(k, SF_ERR_MEMORY);
  replace(k, image, done);
  return 0;
}
#endif

#ifndef SF_OMIT_FfError
W32_EXPORT std::int32_t FfError() {
  Kit& k = kit();
  std::lock_guard lock(k.mutex);
  injected(k, "FfError");
  return k.error;
}
#endif

#ifndef SF_OMIT_FfDone
W32_EXPORT void FfDone() {
  Kit& k = kit();
  std::lock_guard lock(k.mutex);
  injected(k, "FfDone");
  for (auto& [handle, pix] : k.images) lept().pixDestroy(&pix);
  k.images.clear();
  k.in_bound = k.out_bound = 0;
  k.error = SF_ERR_NONE;
}
#endif

#ifdef SF_TEST_KIT
W32_EXPORT void SfTestFailNext(const char* function, std::int32_t error) {
  Kit& k = kit();
  std::lock_guard lock(k.mutex);
  k.fail_next[function] = error;
}

W32_EXPORT std::int32_t SfTestCalls(const char* function) {
  Kit& k = kit();
  std::lock_guard lock(k.mutex);
  auto it = k.calls.find(function);
  return it == k.calls.end() ? 0 : it->second;
}

W32_EXPORT void SfTestReset() {
  Kit& k = kit();
  std::lock_guard lock(k.mutex);
  k.calls.clear();
  k.fail_next.clear();
}
#endif

}  // extern "C"
