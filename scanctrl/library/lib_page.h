// Inner helpers of the image library: page geometry checks, the packed DIB
// header, and files written and read in bounded pieces.
#pragma once

#include <dib_header.h>

#include <lib_records.h>
#include <win32.h>

#include <cstdint>

namespace lib {

// Files are written and read at most this many bytes per call.
constexpr std::uint32_t kFileChunk = 0x7FFF;

constexpr std::uint32_t kDibHeaderSize = 40;
constexpr std::uint32_t kBmpFileHeaderSize = 14;

// The bytes the pixels of one line need, without padding.
constexpr std::uint64_t MinLineBytes(std::int64_t pixels, std::int64_t bits) {
  return (static_cast<std::uint64_t>(pixels) * static_cast<std::uint64_t>(bits) + 7) / 8;
}

// A DIB line: whole 32-bit units.
constexpr std::uint64_t DibStride(std::int64_t pixels, std::int64_t bits) { return dib::RowBytes(pixels, bits); }

constexpr bool ValidComposition(std::int32_t c) { return c >= LIB_COMP_BINARY && c <= LIB_COMP_COLOR && c != LIB_COMP_UNUSED; }
constexpr bool ValidBits(std::int32_t b) { return b == 1 || b == 8 || b == 24; }
constexpr bool IsBinary(std::int32_t c) { return c == LIB_COMP_BINARY || c == LIB_COMP_BINARY2; }

// The palette entries that count: the record's count, never more than the
// 256 the record holds.
inline std::uint32_t PaletteCount(const SCN_PALETTE& p) { return p.dwCount > 256 ? 256 : p.dwCount; }

// The entry whose index byte is i among the counted ones, or null.
const SCN_PALETTE_ENTRY* FindEntry(const SCN_PALETTE& p, unsigned i);

// True when the page's chunky lines lie inside its data size and its data
// size inside its block: lines of at least the bytes their pixels need.
bool ChunkyFits(const LIB_IMAGE& image, SIZE_T blockSize);

using ::DibHeader;
void PutDibHeader(std::uint8_t* out, const DibHeader& h);
DibHeader GetDibHeader(const std::uint8_t* in);
// Header, colour table and lines of a DIB that the header describes, or 0
// when the header is not one the library writes (40 bytes, bottom-up, 1, 8
// or 24 bits, uncompressed, at most 256 colours).
std::uint64_t DibTotalSize(const DibHeader& h);

std::uint16_t GetU16(const std::uint8_t* p);
std::uint32_t GetU32(const std::uint8_t* p);
void PutU16(std::uint8_t* p, std::uint16_t v);
void PutU32(std::uint8_t* p, std::uint32_t v);

// A file opened through the platform, written and read in pieces of at most
// kFileChunk bytes.
class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Creates for writing, replacing any file of that name, not shared.
  bool Create(const char* path);
  // Opens an existing file for reading.
  bool Open(const char* path);
  bool Write(const void* data, std::uint64_t bytes);
  // Reads exactly bytes; false on a failure or an early end.
  bool Read(void* data, std::uint64_t bytes);
  bool Size(std::uint64_t* bytes);
  bool Close();
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace lib
