/*
 * Builds, checks, copies, scales and edits bitmaps that each live in one global memory block: a
 * 40-byte header, a palette of 4-byte entries, then the pixel rows. MakeBlock creates such blocks
 * and FreeDib releases them. CheckDib is the gate before most work: it compares the header with
 * the block's real size and fills a DibShape whose pointers lead into the block, so they die with
 * it. The scaling code shares static line and column buffers and must run on one thread at a time.
 */
#include "preview/dib_funcs.h"

#include "settings/cursor_port.h"

#include "win32/memory.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint32_t kInfoHeader = 40;
constexpr std::uint32_t kCoreHeader = 12;

std::uint32_t Get32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
std::uint16_t Get16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

bool ValidDepth(int bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 24; }

// The size of the global block that begins at p, or 0 when p begins none.
std::uint64_t BlockSize(const void* p) {
  if (!p) return 0;
  const HGLOBAL h = GlobalHandle(p);
  // GlobalSize can report more than was asked for, so callers treat it as an upper bound, not an
  // exact size.
  return h ? GlobalSize(h) : 0;
}

// The two line buffers of the resize: one thread, so shared.
BYTE gLineA[kLineBufferBytes];
// gLineA holds a source row while it is overwritten with averages, gLineB a finished target row.
BYTE gLineB[kLineBufferBytes];
// The source column of each view column.
int gViewColumns[kMaxDibSide];
// The sums of the vertical walk: each at most kMaxDibSide x 255.
std::uint32_t gColumnSums[3 * kMaxDibSide];

}  // namespace

// Leaves shape alone on failure; a null shape asks for just the test.
bool TDIBfuncs::CheckDib(const void* dib, DibShape* shape) {
  const std::uint64_t size = BlockSize(dib);
  if (size < kInfoHeader) return false;
  auto* p = static_cast<std::uint8_t*>(const_cast<void*>(dib));
  DibHeader h;
  std::memcpy(&h, p, sizeof h);
  // Heights below 1 are refused, so top-down bitmaps with their negative height do not pass.
  if (h.size != kInfoHeader || h.width < 1 || h.width > kMaxDibSide || h.height < 1 || h.height > kMaxDibSide ||
      h.planes != 1 || !ValidDepth(h.bitCount) || h.compression != 0)
    return false;
  const std::uint64_t entries = h.bitCount < 24 ? (1ull << h.bitCount) : 0;
  // The pixel offset below assumes a full colour table, so a partial count is refused.
  if (h.clrUsed != 0 && h.clrUsed != entries) return false;
  if (dib::TotalBytes(kInfoHeader, entries, h.width, h.height, h.bitCount) > size) return false;
  if (shape) {
    shape->width = h.width;
    shape->height = h.height;
    shape->bits = h.bitCount;
    shape->paletteBytes = static_cast<std::uint32_t>(4 * entries);
    shape->rowBytes = static_cast<std::uint32_t>(dib::RowBytes(h.width, h.bitCount));
    shape->base = p;
    // An 8-bit image has 4 * 256 = 1024 palette bytes, so its pixels start at 1064.
    shape->pixels = p + kInfoHeader + shape->paletteBytes;
  }
  return true;
}

// Undoes the lock MakeBlock left before freeing. Null, or a pointer without a global handle, does
// nothing.
void TDIBfuncs::FreeDib(void* dib) {
  if (!dib) return;
  const HGLOBAL h = GlobalHandle(dib);
  if (!h) return;
  GlobalUnlock(h);
  GlobalFree(h);
}

// The destructor restores the cursor, so each way out of the scope brings the old one back; with a
// null port nothing is touched.
TDIBfuncs::WaitCursor::WaitCursor(CursorPort* port) : port_(port) {
  if (port_) before_ = port_->SetCursor(kWaitCursor);
}

TDIBfuncs::WaitCursor::~WaitCursor() {
  if (port_) port_->SetCursor(before_);
}

// ---- Fixed family ----

bool TDIBfuncs::GetDibInfo(const void* dib, int* width, int* height, int* bits) const {
  DibShape s;
  if (!CheckDib(dib, &s)) return false;
  if (width) *width = s.width;
  if (height) *height = s.height;
  if (bits) *bits = s.bits;
  return true;
}

// Reads the header without CheckDib, so it also answers for 12-byte headers, whose entries take 3
// bytes, and for depths that CheckDib refuses.
std::uint32_t TDIBfuncs::GetPaletteSize(const void* dib) {
  const std::uint64_t size = BlockSize(dib);
  if (size < 4) return 0;
  const auto* p = static_cast<const std::uint8_t*>(dib);
  const std::uint32_t headerSize = Get32(p);
  if (headerSize == kCoreHeader && size >= kCoreHeader) {
    switch (Get16(p + 10)) {
      case 1: return 2 * 3;
      case 4: return 16 * 3;
      case 8: return 256 * 3;
      default: return 0;
    }
  }
  if (headerSize != kInfoHeader || size < kInfoHeader) return 0;
  const std::uint32_t clrUsed = Get32(p + 32);
  // A count that cannot be a colour table (more than the 32-bit answer
  // holds) is none.
  if (clrUsed != 0) return clrUsed <= 0x3FFFFFFFu ? clrUsed * 4 : 0;
  switch (Get16(p + 14)) {
    case 1: return 2 * 4;
    case 4: return 16 * 4;
    case 8: return 256 * 4;
    case 16: return 3 * 4;
    default: return 0;
  }
}

// The block comes back locked and stays so until FreeDib. Null means a bad size or depth, or no
// memory.
void* TDIBfuncs::MakeBlock(UINT flags, int width, int height, int bits, bool storeImageSize) {
  if (width < 1 || width > kMaxDibSide || height < 1 || height > kMaxDibSide || !ValidDepth(bits)) return nullptr;
  const std::uint64_t pixels = dib::RowBytes(width, bits) * static_cast<std::uint64_t>(height);
  const std::uint64_t total = kInfoHeader + PaletteBytesForDepth(bits) + pixels;
  // imageSize has 32 bits, so larger pixel areas are refused rather than cut.
  if (pixels > 0xFFFFFFFFu) return nullptr;
  const HGLOBAL h = GlobalAlloc(flags, static_cast<SIZE_T>(total));
  if (!h) return nullptr;
  auto* p = static_cast<std::uint8_t*>(GlobalLock(h));
  if (!p) {
    GlobalFree(h);
    return nullptr;
  }
  DibHeader header{};
  header.size = kInfoHeader;
  header.width = width;
  header.height = height;
  header.planes = 1;
  header.bitCount = static_cast<std::uint16_t>(bits);
  if (storeImageSize) header.imageSize = static_cast<std::uint32_t>(pixels);
  std::memcpy(p, &header, sizeof header);
  return p;
}

// GHND zeroes the block, so pixels start at 0. Only 8-bit images get a grey ramp here; at 1 and 4
// bits the palette stays all zero.
void* TDIBfuncs::AllocDib(int width, int height, int bits) const {
  auto* p = static_cast<std::uint8_t*>(MakeBlock(GHND, width, height, bits, false));
  if (p && bits == 8) {
    for (int i = 0; i < 256; ++i) {
      std::uint8_t* e = p + kInfoHeader + 4 * i;
      e[0] = e[1] = e[2] = static_cast<std::uint8_t>(i);
    }
  }
  return p;
}

// Outputs keep their old values when the image is not 24-bit or the point lies outside.
void TDIBfuncs::GetRGB(const void* dib, int x, int y, BYTE* red, BYTE* green, BYTE* blue) const {
  DibShape s;
  if (!CheckDib(dib, &s) || s.bits != 24 || x < 0 || x >= s.width || y < 0 || y >= s.height) return;
  const std::uint8_t* q = s.Row(y) + 3 * static_cast<std::size_t>(x);
  if (blue) *blue = q[0];
  if (green) *green = q[1];
  if (red) *red = q[2];
}

void TDIBfuncs::SetRGB(void* dib, int x, int y, BYTE red, BYTE green, BYTE blue) const {
  DibShape s;
  if (!CheckDib(dib, &s) || s.bits != 24 || x < 0 || x >= s.width || y < 0 || y >= s.height) return;
  std::uint8_t* q = s.Row(y) + 3 * static_cast<std::size_t>(x);
  q[0] = blue;
  q[1] = green;
  q[2] = red;
}

namespace {

// The span a line copy covers: pixels from .. to of the row, starting skip
// pixels into the buffer; false when there is none.
bool LineSpan(int width, int x0, int x1, int* from, int* to, std::size_t* skip) {
  *from = std::max(x0, 0);
  *to = std::min(x1, width - 1);
  // A 10-pixel row asked for -2 .. 5 gives from 0, to 5 and skip 2, so buffer slot i still stands
  // for pixel x0 + i.
  if (*from > width - 1 || x1 < 0 || *to < *from) return false;
  *skip = x0 < 0 ? static_cast<std::size_t>(-static_cast<std::int64_t>(x0)) : 0;
  return true;
}

}  // namespace

// Slots for pixels outside the row are left untouched. A null image returns false even when the
// asked span has been painted white.
bool TDIBfuncs::GetLine24(const void* dib, int y, int x0, int x1, BYTE* buffer) const {
  if (!buffer) return false;
  if (!dib) {
    // White in the span the block would have filled; its width is unknown,
    // so the span is x0 .. x1 as asked.
    if (x1 < std::max(x0, 0)) return false;
    // With x0 = -2 and x1 = 3, skip is 2 and count 4, so bytes 6 to 17 become 255.
    const std::size_t skip = x0 < 0 ? static_cast<std::size_t>(-static_cast<std::int64_t>(x0)) : 0;
    const std::size_t count = static_cast<std::size_t>(x1) - static_cast<std::size_t>(std::max(x0, 0)) + 1;
    std::memset(buffer + 3 * skip, 255, 3 * count);
    return false;
  }
  DibShape s;
  if (!CheckDib(dib, &s) || s.bits != 24 || y < 0 || y >= s.height) return false;
  int from, to;
  std::size_t skip;
  if (!LineSpan(s.width, x0, x1, &from, &to, &skip)) return false;
  std::memcpy(buffer + 3 * skip, s.Row(y) + 3 * static_cast<std::size_t>(from),
              3 * static_cast<std::size_t>(to - from + 1));
  return true;
}

// Uses GetLine24's layout, so a buffer read with the same x0 and x1 goes back to the same pixels.
bool TDIBfuncs::PutLine24(void* dib, int y, int x0, int x1, const BYTE* buffer) const {
  if (!buffer) return false;
  DibShape s;
  if (!CheckDib(dib, &s) || s.bits != 24 || y < 0 || y >= s.height) return false;
  int from, to;
  std::size_t skip;
  if (!LineSpan(s.width, x0, x1, &from, &to, &skip)) return false;
  std::memcpy(s.Row(y) + 3 * static_cast<std::size_t>(from), buffer + 3 * skip,
              3 * static_cast<std::size_t>(to - from + 1));
  return true;
}

// Depth and size must repeat those of the image, which catches a caller working from stale
// figures.
bool TDIBfuncs::GetRawLine(const void* dib, int bits, int width, int height, int y, int x0, BYTE* buffer) const {
  DibShape s;
  if (!buffer || !CheckDib(dib, &s) || bits != s.bits || width != s.width || height != s.height || y < 0 ||
      y >= s.height || x0 < 0 || x0 >= s.width)
    return false;
  // Whole bytes only: below 8 bits the row is copied from its start.
  const std::size_t offset = static_cast<std::size_t>(bits / 8) * static_cast<std::size_t>(x0);
  // The copy runs to the end of the stored row, padding included, so buffer needs rowBytes -
  // offset bytes.
  std::memcpy(buffer, s.Row(y) + offset, s.rowBytes - offset);
  return true;
}

// Any depth CheckDib accepts goes in, and 24-bit input gives a plain copy of the pixels. The
// caller frees the result.
void* TDIBfuncs::To24Bit(const void* dib) const {
  DibShape s;
  if (!CheckDib(dib, &s)) return nullptr;
  void* out = AllocDib(s.width, s.height, 24);
  if (!out) return nullptr;
  DibShape o;
  CheckDib(out, &o);
  // Line buffers of 4 x width bytes: at least a raw row of any depth.
  const SIZE_T lineBytes = 4 * static_cast<SIZE_T>(s.width);
  const HGLOBAL rawBlock = GlobalAlloc(GPTR, lineBytes);
  const HGLOBAL outBlock = rawBlock ? GlobalAlloc(GPTR, lineBytes) : 0;
  // outBlock is null when either allocation failed, so one test covers both.
  if (!outBlock) {
    if (rawBlock) GlobalFree(rawBlock);
    FreeDib(out);
    return nullptr;
  }
  auto* raw = static_cast<BYTE*>(GlobalLock(rawBlock));
  auto* line = static_cast<BYTE*>(GlobalLock(outBlock));
  std::uint8_t table[256 * 4] = {};
  std::memcpy(table, s.base + kInfoHeader, s.paletteBytes);
  {
    WaitCursor wait(cursor);
    for (int y = 0; y < s.height; ++y) {
      GetRawLine(dib, s.bits, s.width, s.height, y, 0, raw);
      for (int x = 0; x < s.width; ++x) {
        const std::uint8_t* c;
        BYTE* q = line + 3 * static_cast<std::size_t>(x);
        switch (s.bits) {
          // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
          case 1: c = table + 4 * ((raw[x >> 3] >> (7 - (x & 7))) & 1); break;
          case 4: c = table + 4 * ((x & 1) ? raw[x >> 1] & 0x0F : raw[x >> 1] >> 4); break;
          case 8: c = table + 4 * raw[x]; break;
          default: c = raw + 3 * static_cast<std::size_t>(x); break;
        }
        q[0] = c[0];
        q[1] = c[1];
        q[2] = c[2];
      }
      std::memcpy(o.Row(y), line, 3 * static_cast<std::size_t>(s.width));
    }
  }
  GlobalUnlock(rawBlock);
  GlobalUnlock(outBlock);
  GlobalFree(rawBlock);
  GlobalFree(outBlock);
  return out;
}

namespace {

// One box-average walk over n samples into m bins (m < n):
// bin(i) = ((m - 1) x i) / (n - 1); a bin is written when the next one starts,
// the last at m - 1.
template <typename Read, typename Write>
void AverageWalk(int n, int m, Read read, Write write) {
  // n = 5 and m = 3 give bins 0, 0, 1, 1, 2. Because m < n, n - 1 is not 0 and bins advance by at
  // most one, so count is at least 1 at each division.
  std::uint64_t sum[3] = {0, 0, 0};
  std::uint64_t count = 0;
  int bin = 0;
  for (int i = 0; i < n; ++i) {
    const int b = static_cast<int>((static_cast<std::int64_t>(m - 1) * i) / (n - 1));
    if (b != bin) {
      write(bin, static_cast<BYTE>(sum[0] / count), static_cast<BYTE>(sum[1] / count),
            static_cast<BYTE>(sum[2] / count));
      sum[0] = sum[1] = sum[2] = 0;
      count = 0;
      bin = b;
    }
    BYTE c[3];
    read(i, c);
    sum[0] += c[0];
    sum[1] += c[1];
    sum[2] += c[2];
    ++count;
  }
  write(m - 1, static_cast<BYTE>(sum[0] / count), static_cast<BYTE>(sum[1] / count),
        static_cast<BYTE>(sum[2] / count));
}

// The sample of target index i among n taken from an extent of e: index
// ((e - 1) x i) / (n - 1); a target of one takes index 0.
int SampleIndex(int e, int n, int i) {
  // Both ends are kept: e = 10 and n = 4 pick 0, 3, 6, 9.
  return n > 1 ? static_cast<int>((static_cast<std::int64_t>(e - 1) * i) / (n - 1)) : 0;
}

}  // namespace

// Averages the source in place along each axis that shrinks, samples the outcome into the target,
// then restores the source. Hence the source must be writable, and source and target must be
// different blocks.
bool TDIBfuncs::ResizeAverage(void* target, void* source) const {
  DibShape t, s;
  if (!CheckDib(target, &t) || !CheckDib(source, &s) || t.bits != 24 || s.bits != 24 || target == source)
    return false;
  // The backup of the source is kept in memory: without it nothing changes.
  const HGLOBAL sourceHandle = GlobalHandle(source);
  const SIZE_T sourceBytes = GlobalSize(sourceHandle);
  const HGLOBAL backup = GlobalAlloc(GMEM_FIXED, sourceBytes);
  if (!backup) return false;
  auto* copy = static_cast<BYTE*>(GlobalLock(backup));
  std::memcpy(copy, source, sourceBytes);

  WaitCursor wait(cursor);
  const int sw = s.width, sh = s.height, dw = t.width, dh = t.height;
  // The part of the source that holds valid data after shrinking. An axis that grows keeps its
  // full extent, and SampleIndex repeats samples from it.
  int ew = sw, eh = sh;
  BYTE* row = gLineA;
  if (dw < sw) {
    for (int y = 0; y < sh; ++y) {
      BYTE* stored = s.Row(y);
      // Averages go straight into the stored row, so the walk reads from a copy.
      std::memcpy(row, stored, 3 * static_cast<std::size_t>(sw));
      AverageWalk(
          sw, dw, [&](int x, BYTE* c) { std::memcpy(c, row + 3 * static_cast<std::size_t>(x), 3); },
          [&](int x, BYTE b, BYTE g, BYTE r) {
            BYTE* q = stored + 3 * static_cast<std::size_t>(x);
            q[0] = b;
            q[1] = g;
            q[2] = r;
          });
    }
    ew = dw;
  }
  if (dh < sh) {
    // The walk over y of every column at once, row by row: all columns
    // share their bins, and a bin is written to a row already read.
    std::uint32_t* sums = gColumnSums;
    const std::size_t n = 3 * static_cast<std::size_t>(sw);
    std::fill(sums, sums + n, 0u);
    std::uint32_t count = 0;
    int bin = 0;
    auto flush = [&](int row) {
      BYTE* q = s.Row(row);
      // count is nonzero here, since shrinking moves the bin on by at most one per row.
      for (std::size_t i = 0; i < n; ++i) q[i] = static_cast<BYTE>(sums[i] / count);
      std::fill(sums, sums + n, 0u);
      count = 0;
    };
    for (int y = 0; y < sh; ++y) {
      // Same bin rule as AverageWalk; at dh = 1 every row falls in bin 0.
      const int b = static_cast<int>((static_cast<std::int64_t>(dh - 1) * y) / (sh - 1));
      if (b != bin) {
        flush(bin);
        bin = b;
      }
      const BYTE* q = s.Row(y);
      for (std::size_t i = 0; i < n; ++i) sums[i] += q[i];
      ++count;
    }
    flush(dh - 1);
    eh = dh;
  }
  BYTE* out = gLineB;
  for (int y = 0; y < dh; ++y) {
    // After shrinking, eh equals dh and the index is simply y; otherwise rows may repeat.
    const BYTE* src = s.Row(SampleIndex(eh, dh, y));
    for (int x = 0; x < dw; ++x)
      std::memcpy(out + 3 * static_cast<std::size_t>(x), src + 3 * static_cast<std::size_t>(SampleIndex(ew, dw, x)),
                  3);
    std::memcpy(t.Row(y), out, 3 * static_cast<std::size_t>(dw));
  }

  std::memcpy(source, copy, sourceBytes);
  GlobalUnlock(backup);
  GlobalFree(backup);
  return true;
}

void* TDIBfuncs::ResizeDib(void* source, int width, int height) const {
  void* out = AllocDib(width, height, 24);
  if (!out) return nullptr;
  ResizeAverage(out, source);
  return out;
}

// Returns a pointer into view, not new memory, so nothing extra needs freeing. viewSectionFails
// can force the failure path.
std::uint8_t* TDIBfuncs::CreateViewSection(void* /*context*/, int bits, int width, int height, void* view) const {
  DibShape v;
  if (viewSectionFails && viewSectionFails()) return nullptr;
  if (!CheckDib(view, &v) || v.bits != bits || v.width != width || v.height != height) return nullptr;
  return v.pixels;
}

// Keeps the source's depth and proportions, and enlarges an image smaller than the limits. The
// caller frees the view.
void* TDIBfuncs::MakeViewDib(const void* source, HWND /*window*/, int maxWidth, int maxHeight) const {
  DibShape s;
  if (!CheckDib(source, &s) || maxWidth < 1 || maxHeight < 1) return nullptr;
  // The tighter side decides: 800 x 600 into 400 x 400 gives ratios 2 and 1.5, so scale 2 and a
  // view of 400 x 300.
  const double scale = std::max(static_cast<double>(s.width) / maxWidth, static_cast<double>(s.height) / maxHeight);
  const double fw = s.width / scale, fh = s.height / scale;
  // Testing before the cast keeps it in int range and nw within gViewColumns. A very thin image
  // can still truncate to 0, which AllocDib refuses.
  if (!(fw < kMaxDibSide + 1.0) || !(fh < kMaxDibSide + 1.0)) return nullptr;
  const int nw = static_cast<int>(fw), nh = static_cast<int>(fh);
  void* view = AllocDib(nw, nh, s.bits);
  if (!view) return nullptr;
  if (!CreateViewSection(nullptr, s.bits, nw, nh, view)) {
    FreeDib(view);
    return nullptr;
  }
  DibShape v;
  CheckDib(view, &v);
  // Replaces the palette AllocDib set, so copied indexes keep their colours.
  std::memcpy(v.base + kInfoHeader, s.base + kInfoHeader, s.paletteBytes);
  // Nearest samples: view pixel (x, y) takes source pixel
  // (trunc(x * sw / nw), trunc(y * sh / nh)), rows counted from the top.
  for (int x = 0; x < nw; ++x) gViewColumns[x] = static_cast<int>(static_cast<std::int64_t>(x) * s.width / nw);
  for (int y = 0; y < nh; ++y) {
    const int sy = static_cast<int>(static_cast<std::int64_t>(y) * s.height / nh);
    if (s.bits == 24) {
      const BYTE* src = s.Row(sy);
      BYTE* dst = v.Row(y);
      for (int x = 0; x < nw; ++x) {
        const BYTE* q = src + 3 * static_cast<std::size_t>(gViewColumns[x]);
        dst[0] = q[0];
        dst[1] = q[1];
        dst[2] = q[2];
        dst += 3;
      }
    } else {
      // Indexes are copied without blending, since an average of palette indexes has no meaning as
      // a colour.
      for (int x = 0; x < nw; ++x) PutPixelAt(v, x, y, PixelAt(s, gViewColumns[x], sy));
    }
  }
  return view;
}

// ---- General family ----

std::uint64_t TDIBfuncs::RowBytesFor(std::int64_t width, int bits) {
  return ValidDepth(bits) ? dib::RowBytes(width, bits) : 0;
}

// Four bytes for each of 2^bits colours: 8, 64 and 1024 bytes for 1, 4 and 8 bits. 24-bit images
// have none.
std::uint64_t TDIBfuncs::PaletteBytesForDepth(int bits) { return ValidDepth(bits) && bits < 24 ? 4ull << bits : 0; }

std::uint64_t TDIBfuncs::ImageBytesFor(std::int64_t width, std::int64_t height, int bits) {
  if (width <= 0 || height <= 0) return 0;
  return RowBytesFor(width, bits) * static_cast<std::uint64_t>(height);
}

// Like the getters below, returns 1 or 0, skips a null output and leaves outputs unchanged on
// failure.
int TDIBfuncs::GetSize(const void* dib, int* width, int* height) const {
  DibShape s;
  if (!CheckDib(dib, &s)) return 0;
  if (width) *width = s.width;
  if (height) *height = s.height;
  return 1;
}

int TDIBfuncs::GetHeaderSize(const void* dib, std::uint32_t* size) const {
  // CheckDib accepts just this header size, so the constant is the true answer.
  if (!CheckDib(dib, nullptr)) return 0;
  if (size) *size = kInfoHeader;
  return 1;
}

int TDIBfuncs::GetBitCount(const void* dib, int* bits) const {
  DibShape s;
  if (!CheckDib(dib, &s)) return 0;
  if (bits) *bits = s.bits;
  return 1;
}

// For a 24-bit image the palette is empty, and the pointer equals the start of the pixels.
int TDIBfuncs::GetPalettePtr(void* dib, std::uint8_t** palette) const {
  DibShape s;
  if (!CheckDib(dib, &s)) return 0;
  if (palette) *palette = s.base + kInfoHeader;
  return 1;
}

int TDIBfuncs::GetPaletteBytes(const void* dib, std::uint32_t* bytes) const {
  DibShape s;
  if (!CheckDib(dib, &s)) return 0;
  if (bytes) *bytes = s.paletteBytes;
  return 1;
}

// Points at the first stored row, which is the bottom one of the picture.
int TDIBfuncs::GetBitsPtr(void* dib, std::uint8_t** bits) const {
  DibShape s;
  if (!CheckDib(dib, &s)) return 0;
  if (bits) *bits = s.pixels;
  return 1;
}

int TDIBfuncs::GetRowBytes(const void* dib, std::uint32_t* bytes) const {
  DibShape s;
  if (!CheckDib(dib, &s)) return 0;
  if (bytes) *bytes = s.rowBytes;
  return 1;
}

int TDIBfuncs::GetImageBytes(const void* dib, std::uint32_t* bytes) const {
  DibShape s;
  if (!CheckDib(dib, &s)) return 0;
  const std::uint64_t n = ImageBytesFor(s.width, s.height, s.bits);
  // The 64-bit total is tested first because the output has 32 bits.
  if (n > 0xFFFFFFFFu) return 0;
  if (bytes) *bytes = static_cast<std::uint32_t>(n);
  return 1;
}

// A 24-bit image has no entries, so each index is refused. Arguments come red first but are stored
// blue, green, red.
int TDIBfuncs::SetPaletteEntry(void* dib, int index, BYTE red, BYTE green, BYTE blue) const {
  DibShape s;
  if (!CheckDib(dib, &s) || index < 0 || static_cast<std::uint32_t>(index) >= s.paletteBytes / 4) return 0;
  std::uint8_t* e = s.base + kInfoHeader + 4 * index;
  e[0] = blue;
  e[1] = green;
  e[2] = red;
  e[3] = 0;
  return 1;
}

// 24-bit pixels have no index and are refused; GetRGB reads those.
int TDIBfuncs::GetPixelIndex(const void* dib, int x, int y, int* value) const {
  DibShape s;
  if (!CheckDib(dib, &s) || s.bits == 24 || x < 0 || x >= s.width || y < 0 || y >= s.height) return 0;
  if (value) *value = PixelAt(s, x, y);
  return 1;
}

// Changes the pixel's index and leaves the palette alone; SetRGB handles 24-bit images.
int TDIBfuncs::SetPixelIndex(void* dib, int x, int y, int value) const {
  DibShape s;
  if (!CheckDib(dib, &s) || s.bits == 24 || x < 0 || x >= s.width || y < 0 || y >= s.height) return 0;
  PutPixelAt(s, x, y, value);
  return 1;
}
