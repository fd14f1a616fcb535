// DIB conversion, BMP files and custom image files.

#include "lib_control.h"

#include "lib_page.h"

#include <status_words.h>
#include <win32/files.h>

#include <algorithm>
#include <cstring>

namespace {

using lib::kDibHeaderSize;
using lib::kBmpFileHeaderSize;

// Pixels per metre for a resolution in dots per inch, and back.
std::int32_t PelsPerMeter(std::int32_t dpi) {
  return static_cast<std::int32_t>(static_cast<std::int64_t>(dpi) * 10000 / 254);
}
std::int32_t DotsPerInch(std::int32_t pelsPerMeter) {
  return static_cast<std::int32_t>(static_cast<std::int64_t>(pelsPerMeter) * 254 / 10000);
}

// A page's block, locked for the life of the object.
class Locked {
 public:
  explicit Locked(HGLOBAL h) : h_(h), p_(h ? static_cast<std::uint8_t*>(GlobalLock(h)) : nullptr) {}
  ~Locked() {
    if (p_) GlobalUnlock(h_);
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  std::uint8_t* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Unlocks now (before the block is handed on or freed).
  void release() {
    if (p_) GlobalUnlock(h_);
    p_ = nullptr;
  }

 private:
  HGLOBAL h_;
  std::uint8_t* p_;
};

// What a custom file's page is. The file holds the record and the data and
// no state, so the state is a guess from the two, forced by the format: a DIB
// starts with its own header; a coded stream has one "byte per line" in its
// record; chunky lines are at least the pixels' bytes each. Only a binary
// page at most 8 pixels wide has chunky lines of one byte too: there chunky
// lines are exactly lines x 1 bytes, and a coded stream is any other length
// (compression keeps a stream of such a page off that length).
enum class Stored { kDamaged, kChunky, kDib, kCompressed };

Stored ClassifyStored(const LIB_IMAGE& r, const std::uint8_t* data) {
  if (r.nPixelsPerLine < 1 || r.nLines < 1 || r.nBytesPerLine < 1) return Stored::kDamaged;
  auto bpl = static_cast<std::uint64_t>(r.nBytesPerLine);
  std::uint64_t need = lib::MinLineBytes(r.nPixelsPerLine, r.nBitsPerPixel);
  if (r.dwDataSize >= kDibHeaderSize) {
    lib::DibHeader h = lib::GetDibHeader(data);
    if (lib::DibTotalSize(h) == r.dwDataSize && h.width == r.nPixelsPerLine && h.height == r.nLines &&
        h.bitCount == r.nBitsPerPixel && bpl == lib::DibStride(h.width, h.bitCount))
      return Stored::kDib;
  }
  const std::uint64_t lines = static_cast<std::uint64_t>(r.nLines);
  if (bpl == 1 && r.nBitsPerPixel == 1)
    return r.dwDataSize == lines ? Stored::kChunky : Stored::kCompressed;
  if (bpl >= need && bpl * lines <= r.dwDataSize) return Stored::kChunky;
  if (bpl == 1 && need > 1) return Stored::kCompressed;  // a coded stream: one "byte per line"
  return Stored::kDamaged;
}

bool CompositionMatchesBits(std::int32_t composition, std::int32_t bits) {
  switch (composition) {
    case LIB_COMP_BINARY:
    case LIB_COMP_BINARY2: return bits == 1;
    case LIB_COMP_GREY:
    case LIB_COMP_COLOR8:
    case LIB_COMP_COLOR8B: return bits == 8;
    case LIB_COMP_COLOR_PALETTE:
    case LIB_COMP_COLOR: return bits == 24;
    default: return false;
  }
}

// The DIB's header and colour table, at the start of its block.
void PutDibHead(std::uint8_t* out, const LIB_IMAGE& image, std::uint32_t n, std::uint64_t tableEnd) {
  std::memset(out, 0, static_cast<std::size_t>(tableEnd));
  lib::DibHeader h{};
  h.size = kDibHeaderSize;
  h.width = image.nPixelsPerLine;
  h.height = image.nLines;
  h.planes = 1;
  h.bitCount = static_cast<std::uint16_t>(image.nBitsPerPixel);
  h.xPelsPerMeter = PelsPerMeter(image.nXResolution);
  h.yPelsPerMeter = PelsPerMeter(image.nYResolution);
  h.clrUsed = h.clrImportant = n;
  lib::PutDibHeader(out, h);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint8_t* q = out + kDibHeaderSize + 4 * i;
    if (const SCN_PALETTE_ENTRY* e = lib::FindEntry(image.Palette, i)) {
      q[0] = e->blue;
      q[1] = e->green;
      q[2] = e->red;
    }
  }
}

// How each page line becomes a DIB line: its first copy bytes are the page's,
// 24-bit pixels turned from red, green, blue to blue, green, red, then the
// stride's padding.
struct DibLines {
  std::uint64_t stride;
  std::uint64_t copy;
  std::uint64_t pixels;  // whole pixels whose bytes are swapped
  std::uint8_t pad;

  void Finish(std::uint8_t* d) const {
    for (std::uint64_t p = 0; p < pixels; ++p) std::swap(d[3 * p], d[3 * p + 2]);
    if (copy < stride) std::memset(d + copy, pad, static_cast<std::size_t>(stride - copy));
  }
};

}  // namespace

DWORD CLIBControl::libChunky2DIB(LIB_IMAGE* image) {
  if (!image || image->hImageData == 0) return status::kMissing;
  const SIZE_T blockSize = GlobalSize(image->hImageData);
  if (!lib::ChunkyFits(*image, blockSize)) return libstatus::kNoPixelData;
  const std::uint32_t n =
      image->nImageComposition == LIB_COMP_COLOR ? 0 : lib::PaletteCount(image->Palette);
  // The stride the header's width gives; lines longer than that carry only
  // padding beyond it.
  const std::uint64_t stride = lib::DibStride(image->nPixelsPerLine, image->nBitsPerPixel);
  const std::uint64_t tableEnd = kDibHeaderSize + 4ull * n;
  const auto lines = static_cast<std::uint64_t>(image->nLines);
  const std::uint64_t total = tableEnd + stride * lines;
  if (total > 0xFFFFFFFFull || stride > 0x7FFFFFFFull) return status::kNoMemory;

  const auto bpl = static_cast<std::uint64_t>(image->nBytesPerLine);
  const bool swap = image->nBitsPerPixel == 24 &&
                    (image->nImageComposition == LIB_COMP_COLOR || image->nImageComposition == LIB_COMP_COLOR_PALETTE);
  DibLines form{stride, std::min(bpl, stride), 0, static_cast<std::uint8_t>(image->bPolarity == 1 ? 0xFF : 0x00)};
  if (swap) form.pixels = std::min<std::uint64_t>(image->nPixelsPerLine, form.copy / 3);
  // The page's lines are the ones that end at the data size.
  const std::uint64_t first = image->dwDataSize - bpl * lines;

  if (bpl <= stride && first <= tableEnd) {
    // The page becomes the DIB in its own block, grown by the header, the
    // colour table and the lines' padding: a page is never held twice. The
    // lines first change places (the DIB's first line is the page's last),
    // then move out to their strides, last first, so that each lands where
    // no line still waiting lies; the header goes in last, over what was
    // the page's start. Every byte of the DIB is written.
    const HGLOBAL h = image->hImageData;
    if (total > blockSize && GlobalReAlloc(h, static_cast<SIZE_T>(total), GMEM_MOVEABLE) == 0)
      return status::kNoMemory;
    auto* p = static_cast<std::uint8_t*>(GlobalLock(h));
    if (!p) {
      if (total > blockSize) GlobalReAlloc(h, blockSize, GMEM_MOVEABLE);
      return status::kNoMemory;
    }
    std::uint8_t* page = p + first;
    for (std::uint64_t j = 0, k = lines - 1; j < k; ++j, --k)
      std::swap_ranges(page + j * bpl, page + (j + 1) * bpl, page + k * bpl);
    for (std::uint64_t k = lines; k-- > 0;) {
      std::uint8_t* d = p + tableEnd + k * stride;
      std::memmove(d, page + k * bpl, static_cast<std::size_t>(bpl));
      form.Finish(d);
    }
    PutDibHead(p, *image, n, tableEnd);
    GlobalUnlock(h);
    // The DIB's block is exactly its size, as a block made for it would be.
    if (total < blockSize) GlobalReAlloc(h, static_cast<SIZE_T>(total), GMEM_MOVEABLE);
  } else {
    // Lines laid out otherwise (wider than the DIB's, or not from the
    // block's start) are copied into a block of the DIB's own. It is not
    // cleared as a whole: the header and the colour table are cleared, and
    // every line is written whole (its padding too).
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(total));
    if (!dib) return status::kNoMemory;
    auto* out = static_cast<std::uint8_t*>(GlobalLock(dib));
    if (!out) {
      GlobalFree(dib);
      return status::kNoMemory;
    }
    auto* src = static_cast<const std::uint8_t*>(GlobalLock(image->hImageData));
    if (!src) {
      GlobalUnlock(dib);
      GlobalFree(dib);
      return status::kNoMemory;
    }
    PutDibHead(out, *image, n, tableEnd);
    for (std::uint64_t k = 0; k < lines; ++k) {
      std::uint8_t* d = out + tableEnd + k * stride;
      std::memcpy(d, src + first + (lines - 1 - k) * bpl, static_cast<std::size_t>(form.copy));
      form.Finish(d);
    }
    GlobalUnlock(dib);
    if (!libGlobalUnlockFree(&image->hImageData)) {
      GlobalFree(dib);
      return status::kMissing;
    }
    image->hImageData = dib;
  }
  image->nLineBoundary = 32;
  image->dwDataSize = static_cast<std::uint32_t>(total);
  image->nBytesPerLine = static_cast<std::int32_t>(stride);
  return 0;
}

DWORD CLIBControl::libCreateBMPFile(const char* path, LIB_IMAGE* image) {
  if (!path || !image) return status::kMissing;
  if (m_nFormat != LIB_FORMAT_DIB) {  // a page that is a DIB already is written as it is
    if (DWORD code = libChunky2DIB(image)) return code;
    m_nFormat = LIB_FORMAT_DIB;
  }
  if (image->hImageData == 0) return status::kMissing;
  Locked dib(image->hImageData);
  if (!dib) return status::kMissing;
  SIZE_T blockSize = GlobalSize(image->hImageData);
  if (blockSize < kDibHeaderSize) return libstatus::kNoPixelData;
  lib::DibHeader h = lib::GetDibHeader(dib.get());
  std::uint64_t total = lib::DibTotalSize(h);
  if (total == 0 || total > blockSize || total > image->dwDataSize || total + kBmpFileHeaderSize > 0xFFFFFFFFull)
    return libstatus::kNoPixelData;

  std::uint8_t header[kBmpFileHeaderSize] = {'B', 'M'};
  lib::PutU32(header + 2, static_cast<std::uint32_t>(kBmpFileHeaderSize + total));
  lib::PutU32(header + 10, kBmpFileHeaderSize + kDibHeaderSize + 4 * h.clrUsed);
  lib::File file;
  if (!file.Create(path)) return libstatus::kFileWriteFailed;
  bool ok = file.Write(header, sizeof header) && file.Write(dib.get(), total);
  ok = file.Close() && ok;
  if (!ok) {
    DeleteFileA(path);
    return libstatus::kFileWriteFailed;
  }
  return 0;
}

DWORD CLIBControl::libCreateCustomFile(const char* path, LIB_IMAGE* image) {
  if (!path || !image || image->hImageData == 0) return status::kMissing;
  Locked data(image->hImageData);
  if (!data) return status::kMissing;
  if (image->dwDataSize > GlobalSize(image->hImageData)) return libstatus::kNoPixelData;
  lib::File file;
  if (!file.Create(path)) return libstatus::kFileWriteFailed;
  bool ok = file.Write(image, sizeof(LIB_IMAGE)) && file.Write(data.get(), image->dwDataSize);
  ok = file.Close() && ok;
  if (!ok) {
    DeleteFileA(path);
    return libstatus::kFileWriteFailed;
  }
  return 0;
}

DWORD CLIBControl::libLoadBMPFile(const char* path, LIB_IMAGE* image) {
  if (!path || !image) return status::kMissing;
  if (!libGlobalUnlockFree(&image->hImageData)) return status::kMissing;
  lib::File file;
  if (!file.Open(path)) {
    *image = LIB_IMAGE{};
    m_bLoaded = m_bCompressed = FALSE;
    return libstatus::kOpenFailed;
  }
  HGLOBAL block = 0;
  DWORD code = [&]() -> DWORD {
    std::uint64_t fileSize = 0;
    std::uint8_t head[kBmpFileHeaderSize + kDibHeaderSize];
    if (!file.Size(&fileSize) || !file.Read(head, sizeof head)) return libstatus::kReadFailed;
    lib::DibHeader h = lib::GetDibHeader(head + kBmpFileHeaderSize);
    // Only what the writer produces: bottom-up, uncompressed, 1, 8 or 24 bits,
    // at most 256 colours, lines right behind the colour table, and all of it
    // inside the file.
    std::uint64_t total = lib::DibTotalSize(h);
    const std::uint32_t tableBytes = 4 * h.clrUsed;
    if (head[0] != 'B' || head[1] != 'M' || total == 0 || h.xPelsPerMeter < 0 || h.yPelsPerMeter < 0 ||
        lib::GetU32(head + 10) != kBmpFileHeaderSize + kDibHeaderSize + tableBytes ||
        kBmpFileHeaderSize + total > fileSize || lib::GetU32(head + 2) > fileSize || total > 0xFFFFFFFFull)
      return libstatus::kReadFailed;
    std::uint8_t table[4 * 256];
    if (!file.Read(table, tableBytes)) return libstatus::kReadFailed;

    const std::uint64_t stride = lib::DibStride(h.width, h.bitCount);
    image->Palette = SCN_PALETTE{};
    image->Palette.dwCount = h.clrUsed;
    image->Palette.dwKind = 0;
    for (std::uint32_t i = 0; i < h.clrUsed; ++i) {
      SCN_PALETTE_ENTRY& e = image->Palette.Entry[i];
      e.index = static_cast<std::uint8_t>(i);
      e.red = table[4 * i + 2];
      e.green = table[4 * i + 1];
      e.blue = table[4 * i];
    }
    image->nPixelsPerLine = h.width;
    image->nLines = h.height;
    image->nXResolution = DotsPerInch(h.xPelsPerMeter);
    image->nYResolution = DotsPerInch(h.yPelsPerMeter);
    image->nImageComposition = h.bitCount == 1 ? LIB_COMP_BINARY : h.bitCount == 8 ? LIB_COMP_GREY : LIB_COMP_COLOR;
    image->bPolarity = 1;
    image->nBytesPerLine = static_cast<std::int32_t>(stride);
    image->dwCarried[2] = 0;
    image->dwCarried[3] = 1;
    image->nBitsPerPixel = h.bitCount;
    image->nLineBoundary = 32;
    image->dwDataSize = static_cast<std::uint32_t>(total);

    // Header, table and lines fill the block whole, or the load fails: no clearing first.
    block = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(total));
    if (!block) return status::kNoMemory;
    Locked out(block);
    if (!out) return status::kMissing;
    std::memcpy(out.get(), head + kBmpFileHeaderSize, kDibHeaderSize);
    std::memcpy(out.get() + kDibHeaderSize, table, tableBytes);
    if (!file.Read(out.get() + kDibHeaderSize + tableBytes, total - kDibHeaderSize - tableBytes))
      return libstatus::kReadFailed;
    return 0;
  }();
  bool closed = file.Close();
  if (code == 0 && !closed) code = libstatus::kFileWriteFailed;
  if (code != 0) {
    if (block) GlobalFree(block);
    *image = LIB_IMAGE{};
    m_bLoaded = m_bCompressed = FALSE;
    return code;
  }
  image->hImageData = block;
  m_bLoaded = TRUE;
  m_bCompressed = FALSE;
  m_nFormat = LIB_FORMAT_DIB;  // what the reader holds is a packed DIB
  return 0;
}

DWORD CLIBControl::libLoadCustomFile(const char* path, LIB_IMAGE* image) {
  if (!path || !image) return status::kMissing;
  if (!libGlobalUnlockFree(&image->hImageData)) return status::kMissing;
  lib::File file;
  if (!file.Open(path)) {
    *image = LIB_IMAGE{};
    m_bLoaded = m_bCompressed = FALSE;
    return libstatus::kOpenFailed;
  }
  LIB_IMAGE record{};
  HGLOBAL block = 0;
  Stored stored = Stored::kDamaged;
  DWORD code = [&]() -> DWORD {
    std::uint64_t fileSize = 0;
    if (!file.Size(&fileSize) || !file.Read(&record, sizeof record)) return libstatus::kReadFailed;
    if (!lib::ValidComposition(record.nImageComposition) ||
        !CompositionMatchesBits(record.nImageComposition, record.nBitsPerPixel) || record.Palette.dwCount > 256 ||
        record.dwDataSize == 0 || record.dwDataSize > fileSize - sizeof record)
      return libstatus::kReadFailed;
    block = GlobalAlloc(GMEM_FIXED, record.dwDataSize);  // read whole, or the load fails
    if (!block) return status::kNoMemory;
    Locked out(block);
    if (!out) return status::kMissing;
    if (!file.Read(out.get(), record.dwDataSize)) return libstatus::kReadFailed;
    stored = ClassifyStored(record, out.get());
    if (stored == Stored::kDamaged) return libstatus::kReadFailed;
    return 0;
  }();
  bool closed = file.Close();
  if (code == 0 && !closed) code = libstatus::kFileWriteFailed;
  if (code != 0) {
    if (block) GlobalFree(block);
    *image = LIB_IMAGE{};
    m_bLoaded = m_bCompressed = FALSE;
    return code;
  }
  *image = record;
  image->hImageData = block;
  m_bLoaded = TRUE;
  // The page is held in the state it was stored in.
  m_bCompressed = stored == Stored::kCompressed;
  m_nFormat = stored == Stored::kDib ? LIB_FORMAT_DIB : LIB_FORMAT_CHUNKY;
  return 0;
}
