/*
 * Turns one received page of compressed data into pixel lines of the window's layout and hands
 * them out in pieces. For codes other than JPEG a TIFF header is first put in front of the data,
 * so the library can read them as a TIFF image; JPEG data go in as they are. The decoded lines are
 * copied into a page of the layout's size, cropped or filled with white, and that page stays
 * locked until its last byte is handed out. CopyOut has bytes to give only after Decompress
 * succeeded, and a new Decompress drops what was left.
 */
#include "net_decompress.h"

#include "net_log.h"

#include <pixunpack.h>
#include <win32/library.h>
#include <win32/memory.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr DWORD kNoMemory = 0x1020;
constexpr DWORD kLoadFailed = 0x1030;
constexpr DWORD kNoFunction = 0x1FFF;
constexpr DWORD kDecodeFailed = 0x280C;
constexpr const char* kLog = "NetworkCtlLog";

enum : std::uint16_t { kShort = 3, kLong = 4, kAscii = 2, kRational = 5 };

// Columns of the tag table: written for no compression, MH, MR, MMR.
constexpr unsigned kNone = 1, kMH = 2, kMR = 4, kMMR = 8, kAll = kNone | kMH | kMR | kMMR;

struct TagRow {
  std::uint16_t tag;
  std::uint16_t type;
  unsigned columns;
};

// Must stay in ascending tag order, since TIFF wants the entries of a directory sorted and Build
// writes them as they come. An MH page gets 19 entries: the 18 common ones and tag 292.
constexpr TagRow kTags[] = {
    {254, kShort, 0},        {255, kShort, kAll},    {256, kLong, kAll},     {257, kLong, kAll},
    {258, kShort, kAll},     {259, kShort, kAll},    {262, kShort, kAll},    {263, kShort, kAll},
    {266, kShort, kAll},     {271, kAscii, kAll},    {273, kLong, kAll},     {274, kShort, kAll},
    {277, kShort, kAll},     {278, kLong, kAll},     {279, kLong, kAll},     {280, kShort, kAll},
    {281, kShort, kAll},     {282, kRational, kAll}, {283, kRational, kAll}, {292, kLong, kMH | kMR},
    {293, kLong, kMMR},      {296, kShort, 0},       {297, kShort, 0},
};

void put16(BYTE* p, std::uint32_t v) {
  p[0] = static_cast<BYTE>(v >> 8);
  p[1] = static_cast<BYTE>(v);
}
void put32(BYTE* p, std::uint32_t v) {
  p[0] = static_cast<BYTE>(v >> 24);
  p[1] = static_cast<BYTE>(v >> 16);
  p[2] = static_cast<BYTE>(v >> 8);
  p[3] = static_cast<BYTE>(v);
}

// 0 for JPEG and unknown codes, which makes Build refuse them.
unsigned ColumnOf(std::uint32_t code) {
  switch (code) {
    case kNetCodeNone: return kNone;
    case kNetCodeMH: return kMH;
    case kNetCodeMR: return kMR;
    case kNetCodeMMR: return kMMR;
    default: return 0;
  }
}

// The value of an entry that fits its value field.
std::uint32_t ValueOf(std::uint16_t tag, const NET_IMAGE_PARAM& p) {
  const bool none = p.compression == kNetCodeNone;
  switch (tag) {
    case 255: return 0;
    case 256: return p.width;
    case 257: return p.length;
    case 258: return p.bits;
    // TIFF compression: 1 none, 3 for both MH and MR, 4 for MMR; tag 292 below tells MR from MH.
    case 259: return none ? 1 : p.compression == kNetCodeMMR ? 4 : 3;
    case 262: return 0;
    case 263: return 1;
    case 266: return none ? 1 : 2;
    case 274: return 1;
    case 277: return 1;
    case 278: return p.length;
    // One strip holds the whole page, so its byte count is the size received, or without
    // compression the whole-byte lines times their number: 1725 pixels of 1 bit make 216 bytes a
    // line.
    case 279: return none ? static_cast<std::uint32_t>((std::uint64_t{p.width} * p.bits + 7) / 8 * p.length) : p.size;
    case 280: return 0;
    case 281: return p.bits >= 32 ? 0xFFFFFFFFu : (1u << p.bits) - 1;
    case 292: return p.compression == kNetCodeMR ? 1 : 0;
    case 293: return 0;
    default: return 0;
  }
}

// Bytes a value needs outside its entry because it does not fit the four-byte value field.
std::uint32_t OutsideSize(std::uint16_t type) { return type == kAscii ? 6 : type == kRational ? 8 : 0; }

}  // namespace

std::uint32_t NetCompressionCode(std::uint32_t type) {
  switch (type) {
    case 2: return kNetCodeMH;
    case 4: return kNetCodeMR;
    case 5: return kNetCodeMMR;
    case 7: return kNetCodeJpeg;
    default: return kNetCodeNone;
  }
}

// Goes over the table twice: the first pass counts entries and outside bytes to size the block,
// the second fills it, so both must pick the same rows. For MH that is 16 + 12 * 19 + 22 = 266
// bytes. On false neither output is touched.
bool CTiffHeader::Build(const NET_IMAGE_PARAM* param, BYTE** header, std::uint32_t* size) {
  if (!param || !header || !size) return false;
  const unsigned column = ColumnOf(param->compression);
  if (column == 0) return false;
  std::uint32_t n = 0, outside = 0;
  for (const TagRow& r : kTags) {
    if (!(r.columns & column)) continue;
    ++n;
    outside += OutsideSize(r.type);
  }
  // The 16 are 8 bytes of file header, 2 of padding, 2 of entry count and 4 for the offset of a
  // next directory, which stays 0 to end the chain.
  const std::uint32_t total = 16 + 12 * n + outside;
  BYTE* h = new (std::nothrow) BYTE[total];
  if (!h) return false;
  std::memset(h, 0, total);
  h[0] = 'M';
  h[1] = 'M';
  put16(h + 2, 42);
  put32(h + 4, 10);
  put16(h + 10, n);
  BYTE* entry = h + 12;
  std::uint32_t at = 16 + 12 * n;  // the next outside value
  for (const TagRow& r : kTags) {
    if (!(r.columns & column)) continue;
    put16(entry, r.tag);
    put16(entry + 2, r.type);
    put32(entry + 4, r.type == kAscii ? 6 : 1);
    if (r.type == kAscii) {
      put32(entry + 8, at);
      std::memcpy(h + at, "KESTO", 6);
      at += 6;
    } else if (r.type == kRational) {
      put32(entry + 8, at);
      put32(h + at, r.tag == 282 ? param->x_resolution : param->y_resolution);
      put32(h + at + 4, 1);
      at += 8;
    } else if (r.tag == 273) {
      // The strip begins right behind the header, where AddTiffHeader moves the data.
      put32(entry + 8, total);
    } else if (r.type == kShort) {
      // A short sits in the first two bytes of the big-endian field; the other two stay 0.
      put16(entry + 8, ValueOf(r.tag, *param));
    } else {
      put32(entry + 8, ValueOf(r.tag, *param));
    }
    entry += 12;
  }
  *header = h;
  *size = total;
  return true;
}

// The data must start at offset 512 of the block. A longer header is refused because it would run
// over them.
DWORD CDecompressor::AddTiffHeader(NET_IMAGE_PARAM* param) {
  BYTE* header = nullptr;
  std::uint32_t size = 0;
  if (!param || !param->data || !CTiffHeader::Build(param, &header, &size) || size > kTiffHeaderOffset) {
    delete[] header;
    return kDecodeFailed;
  }
  std::memcpy(param->data, header, size);
  // The header goes into the free space first, then the data move down, from 512 to 266 for MH.
  // The two ranges can overlap, hence memmove.
  std::memmove(param->data + size, param->data + kTiffHeaderOffset, param->size);
  delete[] header;
  NetLogPrintf(kLog, "TwainRecv", "Tiff HeaderSize = 0x%08x = %u", size, size);
  NetLogImage(param->data, static_cast<int>(size + param->size), 5);
  return 0;
}

// A block is unlocked down to a count of 0 before it is freed. GlobalUnlock answers 0 at the last
// unlock as well as on failure, so the loop ends either way.
void CDecompressor::Free() {
  if (!m_hPage) return;
  while (GlobalFlags(m_hPage) & GMEM_LOCKCOUNT) {
    if (!GlobalUnlock(m_hPage)) break;
  }
  GlobalFree(m_hPage);
  m_hPage = 0;
  m_pNext = nullptr;
  m_dwRemaining = 0;
}

// A null buffer takes nothing and leaves the position. With 2500 bytes left and 1000 wanted, three
// calls give 1000, 1000 and 500 and answer 1500, 500 and 0; the last one frees the page.
DWORD CDecompressor::CopyOut(BYTE* buffer, DWORD wanted, DWORD* handed_out) {
  const DWORD n = buffer ? std::min(wanted, m_dwRemaining) : 0;
  if (n) std::memcpy(buffer, m_pNext, n);
  m_pNext += n;
  m_dwRemaining -= n;
  if (handed_out) *handed_out = n;
  if (m_dwRemaining == 0) Free();
  return m_dwRemaining;
}

// For data other than JPEG, compressed and param->data must be the same block: the header is
// written through the pointer, but the library is given the handle.
DWORD CDecompressor::Decompress(HGLOBAL compressed, NET_IMAGE_PARAM* param, const NET_OUTPUT_LAYOUT& layout,
                                bool* out_of_memory) {
  if (out_of_memory) *out_of_memory = false;
  Free();
  if (!param) return kDecodeFailed;
  const bool jpeg = param->compression == kNetCodeJpeg;
  if (!jpeg) {
    if (DWORD rc = AddTiffHeader(param)) return rc;
  }
  HMODULE library = LoadLibraryA("pixunpack.dll");
  if (!library) return kLoadFailed;
  struct Release {
    HMODULE m;
    ~Release() { FreeLibrary(m); }
  } release{library};
  auto last_error = reinterpret_cast<PFN_PXU_GetLastError>(GetProcAddress(library, "PXU_GetLastError"));
  auto failed = [&](const char* what, DWORD error) {
    if (NetLogPrintf(kLog, "Image", "[Image]"))
      NetLogPrintf(kLog, "Image", "\tDecompress ErrorCode Of %s: %d", what, static_cast<int>(error));
    if (error == kPxuNoMemory) {
      if (out_of_memory) *out_of_memory = true;
      return kNoMemory;
    }
    return kDecodeFailed;
  };
  if (jpeg) {
    auto mode = reinterpret_cast<PFN_PXU_DataOutputMode>(GetProcAddress(library, "PXU_DataOutputMode"));
    if (!mode) return kNoFunction;
    if (mode(kPxuDeviceLayout) == static_cast<DWORD>(-1))
      return failed("PXU_DataOutputMode", last_error ? last_error() : 0);
  }
  auto load = reinterpret_cast<PFN_PXU_MLoadImage>(GetProcAddress(library, "PXU_MLoadImage"));
  if (!load) return kNoFunction;
  PXU_LOAD_INFO info{};
  const HGLOBAL pixels = load(compressed, 0, &info);
  if (!pixels) return failed("PXU_MLoadImage", last_error ? last_error() : 0);
  auto* in = static_cast<const BYTE*>(GlobalLock(pixels));
  if (!in) {
    GlobalFree(pixels);
    return kNoMemory;
  }
  NetLogPrintf(kLog, "Image",
               "[LoadInfo]\nnImgType      = 0x%08x = %u, nCompType     = 0x%08x = %u\n"
               "nWidth        = 0x%08x = %u, nHeight       = 0x%08x = %u\n"
               "nBitCount     = 0x%08x = %u, nDataSize     = 0x%08x = %u\n"
               "nDataBitCount = 0x%08x = %u",
               info.nImgType, info.nImgType, info.nCompType, info.nCompType, info.nWidth, info.nWidth, info.nHeight,
               info.nHeight, info.nBitCount, info.nBitCount, info.nDataSize, info.nDataSize, info.nDataBitCount,
               info.nDataBitCount);
  // Never more than the library's block holds.
  const SIZE_T available = std::min<SIZE_T>(GlobalSize(pixels), info.nDataSize);
  NetLogImage(in, static_cast<int>(std::min<SIZE_T>(available, 0x7FFFFFFF)), 6);

  // The decoded lines, fitted into the window's layout.
  const std::uint32_t in_planes = info.nDataBitCount == 24 ? 3 : 1;
  // Colour is taken as three planes of 8 bits, one after another within a line, and a bit count of
  // 0 as 1 bit.
  const std::uint32_t in_bits = info.nDataBitCount == 24 ? 8 : (info.nDataBitCount == 0 ? 1 : info.nDataBitCount);
  const std::uint64_t in_plane = (std::uint64_t{info.nWidth} * in_bits + 7) / 8;
  const std::uint64_t in_line = in_plane * in_planes;
  // Counts the lines the block really holds, so the copy cannot run past it when the height claims
  // more.
  const std::uint64_t in_lines = in_line ? std::min<std::uint64_t>(info.nHeight, available / in_line) : 0;
  const std::uint64_t out_plane = (std::uint64_t{layout.pixels} * layout.bits + 7) / 8;
  const std::uint64_t out_line = out_plane * layout.planes;
  const std::uint64_t out_size = out_line * layout.lines;
  if (out_size == 0 || out_size > 0xFFFFFFFFu) {
    GlobalUnlock(pixels);
    GlobalFree(pixels);
    return kDecodeFailed;
  }
  const HGLOBAL page = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(out_size));
  BYTE* out = page ? static_cast<BYTE*>(GlobalLock(page)) : nullptr;
  if (!out) {
    if (page) GlobalFree(page);
    GlobalUnlock(pixels);
    GlobalFree(pixels);
    if (out_of_memory) *out_of_memory = true;
    return kNoMemory;
  }
  std::memset(out, layout.white, static_cast<std::size_t>(out_size));
  const std::uint64_t lines = std::min<std::uint64_t>(in_lines, layout.lines);
  const std::uint32_t planes = std::min(in_planes, layout.planes);
  // The smaller of both layouts is copied and the rest keeps the white fill: 215 decoded bytes in
  // a line of 216 leave the last byte white.
  const std::size_t plane_bytes = static_cast<std::size_t>(std::min(in_plane, out_plane));
  for (std::uint64_t y = 0; y < lines; ++y)
    for (std::uint32_t p = 0; p < planes; ++p)
      std::memcpy(out + y * out_line + p * out_plane, in + y * in_line + p * in_plane, plane_bytes);
  GlobalUnlock(pixels);
  GlobalFree(pixels);
  if (jpeg && (info.nWidth != layout.pixels || info.nHeight != layout.lines))
    NetLogImage(out, static_cast<int>(std::min<std::uint64_t>(out_size, 0x7FFFFFFF)), 7);
  // The lock is kept because m_pNext points into the page; Free gives it back.
  m_hPage = page;
  m_pNext = out;
  m_dwRemaining = static_cast<DWORD>(out_size);
  return 0;
}
