// The host's page images: one uncompressed page in memory, read from a TIFF
// file image (a native transfer, a file transfer) or built from memory strips,
// and written as a TIFF or PNG file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

struct tiff;  // libtiff's TIFF

namespace twscan {

// Bytes that start out unset when a buffer grows: every row of a page is
// written before the page is used (a transfer that leaves rows unwritten
// fails), so a page's buffer of megabytes is not cleared first.
template <class T>
struct UnsetAllocator : std::allocator<T> {
  UnsetAllocator() = default;
  template <class U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using PixelBytes = std::vector<std::uint8_t, UnsetAllocator<std::uint8_t>>;

struct PageImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bitsPerSample = 0;    // 1 or 8
  std::uint16_t samplesPerPixel = 0;  // 1 (bilevel, grey) or 3 (RGB)
  bool minIsWhite = false;            // 0 is white (bilevel and grey only)
  double xResolution = 0;             // dots per inch, 0 unknown
  double yResolution = 0;
  PixelBytes pixels;                  // top-down rows of stride() bytes, no padding
  // Pixels the page does not own (the same rows, in a file image the reader
  // was given): used instead of pixels while set, valid as long as that image.
  const std::uint8_t* borrowed = nullptr;

  const std::uint8_t* bytes() const { return borrowed ? borrowed : pixels.data(); }
  std::size_t byteCount() const { return borrowed ? stride() * height : pixels.size(); }

  std::size_t stride() const {
    return (static_cast<std::size_t>(width) * bitsPerSample * samplesPerPixel + 7) / 8;
  }
  // Whether the fields describe a page this program can write.
  bool valid() const;
  // Room for bytes of pixels, offered as huge pages: a page's buffer is
  // fresh memory, which the kernel otherwise faults in 4 KiB at a time.
  void ReservePixels(std::size_t bytes);
};

// Lets this process keep the memory of a page once freed, for the next page:
// the heap would otherwise hand every block of a page's size (several MiB)
// back to the system when it is freed and fault the next one in anew,
// 4 KiB at a time, on every page of a feeder batch (the host's page image,
// the source's native image, the device's page). Called once, at start.
void KeepPageMemory();

enum class FileKind { kNone, kTiff, kPng };

// The kind of file by the name's extension (.tif, .tiff, .png; any case).
FileKind KindOfName(const std::string& name);

// The bytes a TIFF file image in memory occupies, from its header and
// directories (every directory, entry value and strip or tile), or 0 when the
// header is no TIFF header. A TWAIN native transfer hands the image in a
// memory block whose size the source manager's functions do not tell.
std::size_t TiffExtent(const std::uint8_t* data, std::size_t limit);

// Reads the first page of a TIFF file image (uncompressed or any coding
// libtiff decodes). False with a message in *error. An uncompressed page
// whose rows lie in the image one after the other, as the page keeps them,
// is borrowed from the image rather than copied (page->borrowed) when
// borrow is set: the image must then outlive the page's use.
bool ReadTiff(const std::uint8_t* data, std::size_t size, PageImage* page, std::string* error, bool borrow = false);
// A file of that name, not through a link.
bool ReadTiffFile(const std::string& path, PageImage* page, std::string* error);

// A page file is written under a temporary name beside it and renamed into
// place once whole. The temporary file is made for this write alone: a new
// file (never one already there, nor through a link: anyone who may write in
// the folder could have put one there), 0600 until it takes the page's name,
// when it gets the mode of a new file (NewFileMode). CreateTemporary answers
// its descriptor, or -1 with a message naming the page's file in *error; a
// temporary name already taken is left as it is.
int CreateTemporary(const std::string& temporary, const std::string& path, std::string* error);
// 0666 without the bits of the process's umask.
mode_t NewFileMode();
// A whole temporary file (not through a link) gets the mode of a new file
// and the page's name; removed when it cannot.
bool PlaceTemporary(const std::string& temporary, const std::string& path, std::string* error);

// A page that takes the name of an earlier file leaves that name holding the
// earlier file or the new one at every moment, and nothing of the earlier
// file under any other name once it has its place; the earlier file's space
// is given back on a thread of the writer's own (freeing a page's blocks can
// wait for the disk), which this waits for.
void AwaitReplacedFiles();

// Writes a page's TIFF file (uncompressed, one strip) as its rows come:
// under a temporary name beside the file, renamed into place by Finish once
// every row is there, so no file of the page's name is ever incomplete; a
// writer that fails, or is dropped before Finish, leaves no file behind.
// False with a message that names the page's file in *error.
//
// The file goes to the system in writes of at most kPageFilePiece bytes: a
// single write of a whole page (megabytes) makes the kernel take the page
// cache's fresh memory in one go, which costs several times what the same
// bytes cost in pieces; the file's bytes are the same either way.
constexpr std::size_t kPageFilePiece = std::size_t{1} << 20;

class TiffPageWriter {
 public:
  // How the file's bytes reach the system: write(2), or a stand-in that sees
  // each piece (it must behave as write(2) does).
  using WriteCall = ssize_t (*)(int fd, const void* data, std::size_t bytes);
  TiffPageWriter() = default;
  explicit TiffPageWriter(WriteCall write) : write_(write) {}
  TiffPageWriter(const TiffPageWriter&) = delete;
  TiffPageWriter& operator=(const TiffPageWriter&) = delete;
  ~TiffPageWriter();
  // The page's fields (its pixels are not looked at) and its file's name.
  bool Open(const PageImage& layout, const std::string& path, std::string* error);
  // The next whole rows, top-down, stride() bytes each.
  bool Write(const std::uint8_t* rows, std::size_t bytes, std::string* error);
  // All rows written: the file takes its name.
  bool Finish(std::string* error);

 private:
  void Drop();
  bool Fail(int systemError, std::string* error);
  ::tiff* tif_ = nullptr;
  WriteCall write_ = nullptr;  // none: write(2)
  std::string path_, temporary_;
  std::uint64_t expected_ = 0, written_ = 0;
};

// Writes the page as the kind says: an uncompressed TIFF, or a PNG (grey 1 or
// 8 bits, or RGB; 0 is black in PNG, so pages with 0 white are inverted).
// The file is written under a temporary name beside it and renamed into place.
bool WritePage(const PageImage& page, const std::string& path, FileKind kind, std::string* error);

}  // namespace twscan
