#include "page_image.h"

#include <bound_library.h>
#include <huge_pages.h>
#include <malloc.h>
#include <png.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

namespace twscan {

namespace {

// libtiff reports through process-wide handlers: the last error text is kept
// for the caller's message, warnings are dropped.
thread_local std::string g_tiffError;

void TiffErrorHandler(const char* module, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  g_tiffError = module && *module ? std::string(module) + ": " + text : text;
}

void InstallTiffHandlers() {
  static const bool installed = [] {
    TIFFSetErrorHandler(TiffErrorHandler);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  (void)installed;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ---- TIFF file images in memory ----------------------------------------------

struct MemoryFile {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t n) {
  auto* f = static_cast<MemoryFile*>(h);
  if (n <= 0 || f->pos >= f->size) return 0;
  std::size_t count = std::min(static_cast<std::size_t>(n), f->size - f->pos);
  std::memcpy(buf, f->data + f->pos, count);
  f->pos += count;
  return static_cast<tsize_t>(count);
}
tsize_t MemWrite(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  std::int64_t base = whence == SEEK_CUR ? static_cast<std::int64_t>(f->pos)
                      : whence == SEEK_END ? static_cast<std::int64_t>(f->size)
                                           : 0;
  std::int64_t target = base + static_cast<std::int64_t>(off);  // a backward seek wraps toff_t
  if (target < 0 || static_cast<std::uint64_t>(target) > f->size) return static_cast<toff_t>(-1);
  f->pos = static_cast<std::size_t>(target);
  return static_cast<toff_t>(target);
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemoryFile*>(h)->size; }
int MemMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void MemUnmap(thandle_t, tdata_t, toff_t) {}

// Where the rows of an uncompressed page lie in a file image, when they lie
// there whole, one after the other, as a page keeps them; null otherwise.
const std::uint8_t* ContiguousRows(TIFF* tif, const MemoryFile& image, std::size_t bytes) {
  std::uint16_t compression = COMPRESSION_NONE, fill = FILLORDER_MSB2LSB;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill);
  if (compression != COMPRESSION_NONE || fill != FILLORDER_MSB2LSB) return nullptr;
  const std::uint32_t strips = TIFFNumberOfStrips(tif);
  std::uint64_t* offsets = nullptr;
  std::uint64_t* counts = nullptr;
  if (strips == 0 || !TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) ||
      !TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) || !offsets || !counts)
    return nullptr;
  // Each strip but the last holds its rows exactly; together they are the page.
  std::uint64_t next = offsets[0], total = 0;
  for (std::uint32_t i = 0; i < strips; ++i) {
    if (offsets[i] != next) return nullptr;
    next += counts[i];
    total += counts[i];
  }
  if (total < bytes || offsets[0] > image.size || image.size - offsets[0] < bytes) return nullptr;
  std::uint32_t rowsPerStrip = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  const tmsize_t stripSize = TIFFVStripSize(tif, rowsPerStrip);
  for (std::uint32_t i = 0; i + 1 < strips; ++i)
    if (stripSize <= 0 || counts[i] != static_cast<std::uint64_t>(stripSize)) return nullptr;
  return image.data + offsets[0];
}

// Reads the first directory's page from an open TIFF; of a file image in
// memory (image), an uncompressed page may be borrowed.
bool ReadOpenTiff(TIFF* tif, PageImage* page, std::string* error, const MemoryFile* image = nullptr) {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bps = 1, spp = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, unit = RESUNIT_INCH;
  float xres = 0, yres = 0;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) ||
      !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) {
    *error = "the TIFF image has no width, length or photometric interpretation";
    return false;
  }
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) != 1) xres = 0;
  if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres) != 1) yres = 0;
  double toInch = unit == RESUNIT_CENTIMETER ? 2.54 : unit == RESUNIT_INCH ? 1.0 : 0.0;

  PageImage p;
  p.width = width;
  p.height = height;
  p.bitsPerSample = bps;
  p.samplesPerPixel = spp;
  p.xResolution = xres * toInch;
  p.yResolution = yres * toInch;
  if (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK) {
    p.minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
    if (spp != 1 || (bps != 1 && bps != 8)) {
      *error = "a bilevel or grey TIFF image with " + std::to_string(spp) + " samples of " + std::to_string(bps) +
               " bits is not supported";
      return false;
    }
  } else if (photometric == PHOTOMETRIC_RGB) {
    if (spp != 3 || bps != 8 || planar != PLANARCONFIG_CONTIG) {
      *error = "only chunky RGB TIFF images of 8 bits per sample are supported";
      return false;
    }
  } else {
    *error = "the TIFF photometric interpretation " + std::to_string(photometric) + " is not supported";
    return false;
  }
  if (TIFFIsTiled(tif)) {
    *error = "tiled TIFF images are not supported";
    return false;
  }
  if (!p.valid()) {
    *error = "the TIFF image is empty or too large";
    return false;
  }
  const std::size_t stride = p.stride();
  if (static_cast<std::size_t>(TIFFScanlineSize(tif)) != stride) {
    *error = "the TIFF image's line size does not match its fields";
    return false;
  }
  if (image) {
    if (const std::uint8_t* rows = ContiguousRows(tif, *image, stride * height)) {
      p.borrowed = rows;
      *page = std::move(p);
      return true;
    }
  }
  // The page grows with the lines that decode: a damaged file that declares
  // a huge page but holds few lines costs no more than those lines.
  p.ReservePixels(std::min<std::size_t>(stride * height, std::size_t{16} << 20));
  for (std::uint32_t row = 0; row < height; ++row) {
    p.pixels.resize(static_cast<std::size_t>(row + 1) * stride);
    if (TIFFReadScanline(tif, p.pixels.data() + static_cast<std::size_t>(row) * stride, row, 0) < 0) {
      *error = "line " + std::to_string(row) + " of the TIFF image cannot be read: " + g_tiffError;
      return false;
    }
  }
  *page = std::move(p);
  return true;
}

// ---- Writing -----------------------------------------------------------------

// A page file is written whole under a temporary name beside it and then
// renamed into place, so no file of the page's name is ever incomplete; the
// messages name the page's file, whose name the user gave.

std::string TemporaryName(const std::string& path) { return path + ".tmp-" + std::to_string(::getpid()); }

// The process's umask, read without setting it (another thread may be
// making a file meanwhile): from the kernel's status of the process, else
// set and put back once.
mode_t ProcessUmask() {
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
    if (found) return static_cast<mode_t>(mask);
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// The files that pages replaced, their names gone: the last reference to
// each, let go on a thread of its own. Letting go of a file's last reference
// frees its blocks, and on a file system that hands freed blocks back to the
// device as it frees them (ext4 mounted with discard) that waits for the
// device: 6-12 ms for a page of 8 MB, in whatever call lets go. A page put
// over an earlier one with rename(2) paid it in the rename, as does a page
// truncated and written again; here it is off the scan's way. At most
// kHeldFiles wait (a device slower than the pages holds the writer back, so
// descriptors never run out).
class ReplacedFiles {
 public:
  static ReplacedFiles& Get() {
    // Never destroyed: its thread may still be letting go as the process ends.
    static ReplacedFiles* const files = new ReplacedFiles;
    return *files;
  }
  void Hand(int fd) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_.size() < kHeldFiles; });
    held_.push_back(fd);
    if (!started_) {
      std::thread([this] { LetGo(); }).detach();
      started_ = true;
    }
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_.empty() && !closing_; });
  }

 private:
  static constexpr std::size_t kHeldFiles = 16;
  [[noreturn]] void LetGo() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !held_.empty(); });
      const int fd = held_.front();
      held_.pop_front();
      closing_ = true;
      lock.unlock();
      ::close(fd);
      lock.lock();
      closing_ = false;
      changed_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<int> held_;
  bool closing_ = false, started_ = false;
};

// Puts the whole temporary file at the page's name, which holds the earlier
// file or the new one at every moment. A regular file already there is
// exchanged with the temporary file (renameat2's RENAME_EXCHANGE), its new
// name removed at once while a descriptor keeps it, and that descriptor let
// go of on ReplacedFiles' thread. rename(2) over it would let go of the
// earlier file in the call, and on ext4 (auto_da_alloc) also start the new
// file's writeback there. Anything else at the name (nothing, a link, a
// folder), or a file system that cannot exchange: rename(2), as before.
int PlaceWhole(const std::string& temporary, const std::string& path) {
  const int earlier = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (earlier >= 0 && ::fstat(earlier, &st) == 0 && S_ISREG(st.st_mode) &&
      ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    // The temporary name now holds the earlier file: its last name, unless
    // the user linked it elsewhere too.
    if (::unlink(temporary.c_str()) != 0) {
      const int why = errno;
      ::close(earlier);
      return why;
    }
    ReplacedFiles::Get().Hand(earlier);
    return 0;
  }
  if (earlier >= 0) ::close(earlier);
  return std::rename(temporary.c_str(), path.c_str()) == 0 ? 0 : errno;
}

// Gives the file of fd the mode of a new file: 0, or the error.
int ModeOfANewFile(int fd) { return ::fchmod(fd, NewFileMode()) == 0 ? 0 : errno; }

// The temporary file, whole, takes the page's name once it has the mode of
// a new file (modeError 0; else that error fails the page).
bool Publish(int modeError, const std::string& temporary, const std::string& path, std::string* error) {
  const int why = modeError != 0 ? modeError : PlaceWhole(temporary, path);
  if (why != 0) {
    *error = "cannot write " + path + ": " + std::strerror(why);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

// Why libtiff could not write the temporary file: the system's reason when
// there is one (a full disk), else libtiff's without the temporary name.
std::string TiffWriteFailure(const std::string& temporary, int systemError) {
  if (systemError != 0) return std::strerror(systemError);
  std::string text = g_tiffError;
  if (text.rfind(temporary + ": ", 0) == 0) text.erase(0, temporary.size() + 2);
  return text.empty() ? "write error" : text;
}

// The page file's descriptor as libtiff reaches it: what libtiff's own file
// functions do, but every write goes out in pieces of at most kPageFilePiece.
struct PageFile {
  int fd = -1;
  TiffPageWriter::WriteCall write = nullptr;
};

tsize_t FileRead(thandle_t h, tdata_t buf, tsize_t n) {
  auto* file = static_cast<PageFile*>(h);
  auto* to = static_cast<char*>(buf);
  tsize_t done = 0;
  while (done < n) {
    const ssize_t got = ::read(file->fd, to + done, static_cast<std::size_t>(n - done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += got;
  }
  return done;
}

tsize_t FileWrite(thandle_t h, tdata_t buf, tsize_t n) {
  auto* file = static_cast<PageFile*>(h);
  const auto* from = static_cast<const char*>(buf);
  tsize_t done = 0;
  while (done < n) {
    const std::size_t piece = std::min(static_cast<std::size_t>(n - done), kPageFilePiece);
    const ssize_t put = file->write ? file->write(file->fd, from + done, piece) : ::write(file->fd, from + done, piece);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return -1;
    if (put == 0) {
      errno = ENOSPC;
      return -1;
    }
    done += put;
  }
  return done;
}

toff_t FileSeek(thandle_t h, toff_t off, int whence) {
  if (off > static_cast<toff_t>(std::numeric_limits<off_t>::max())) {
    errno = EINVAL;
    return static_cast<toff_t>(-1);
  }
  return static_cast<toff_t>(::lseek(static_cast<PageFile*>(h)->fd, static_cast<off_t>(off), whence));
}

int FileClose(thandle_t h) {
  auto* file = static_cast<PageFile*>(h);
  const int rc = ::close(file->fd);
  delete file;
  return rc;
}

toff_t FileSize(thandle_t h) {
  struct stat st {};
  return ::fstat(static_cast<PageFile*>(h)->fd, &st) == 0 ? static_cast<toff_t>(st.st_size) : 0;
}

int FileMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void FileUnmap(thandle_t, tdata_t, toff_t) {}

// The page's temporary file, new (CreateTemporary), opened for libtiff to
// write as TIFFOpen(temporary, "w") would; null with the message in *error.
TIFF* OpenPageFile(const std::string& temporary, const std::string& path, TiffPageWriter::WriteCall write,
                   std::string* error) {
  const int fd = CreateTemporary(temporary, path, error);
  if (fd < 0) return nullptr;
  auto* file = new PageFile{fd, write};
  g_tiffError.clear();
  errno = 0;
  TIFF* tif = TIFFClientOpen(temporary.c_str(), "w", file, FileRead, FileWrite, FileSeek, FileClose, FileSize,
                             FileMap, FileUnmap);
  if (!tif) {
    *error = "cannot write " + path + ": " + TiffWriteFailure(temporary, errno);
    ::close(fd);
    delete file;
    ::unlink(temporary.c_str());
  }
  return tif;
}

bool WriteTiff(const PageImage& page, const std::string& path, std::string* error) {
  TiffPageWriter writer;
  return writer.Open(page, path, error) && writer.Write(page.bytes(), page.stride() * page.height, error) &&
         writer.Finish(error);
}

// libpng, loaded for the first PNG page: most pages are TIFF files, and a
// program that links it loads and relocates it at every start.
#define KESTO_PNG_FUNCTIONS(X)                                                                       \
  X(png_create_write_struct) X(png_create_info_struct) X(png_destroy_write_struct) X(png_error)      \
  X(png_init_io) X(png_set_IHDR) X(png_set_pHYs) X(png_write_info) X(png_write_row) X(png_write_end) \
  X(png_get_error_ptr)
struct PngFunctions {
  KESTO_PNG_FUNCTIONS(BOUND_LIBRARY_FIELD)
};

const bound_library::Once<PngFunctions>& png_library() {
  static const bound_library::Once<PngFunctions> once(
      "kesto-twscan", KESTO_PNG_SONAME, [](PngFunctions& t, auto& bind) { KESTO_PNG_FUNCTIONS(BOUND_LIBRARY_BIND) });
  return once;
}

// The functions, once WritePng has found the library loaded.
const PngFunctions& libpng() { return *png_library().Get(); }

struct PngFailure {
  std::jmp_buf jump;
  char text[256];
};

void PngError(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(libpng().png_get_error_ptr(png));
  std::snprintf(failure->text, sizeof failure->text, "%s", message);
  std::longjmp(failure->jump, 1);
}
void PngWarning(png_structp, png_const_charp) {}

// The libpng calls between the jump buffer and the end: nothing here owns
// memory that a long jump would leak (the caller holds the buffers).
bool WritePngStream(const PageImage& page, std::FILE* out, std::vector<std::uint8_t>& line, PngFailure& failure) {
  png_structp png = libpng().png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, PngError, PngWarning);
  if (!png) {
    std::snprintf(failure.text, sizeof failure.text, "out of memory");
    return false;
  }
  png_infop info = libpng().png_create_info_struct(png);
  if (setjmp(failure.jump)) {
    libpng().png_destroy_write_struct(&png, &info);
    return false;
  }
  if (!info) libpng().png_error(png, "out of memory");
  libpng().png_init_io(png, out);
  libpng().png_set_IHDR(png, info, page.width, page.height, page.bitsPerSample,
               page.samplesPerPixel == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (page.xResolution > 0 && page.yResolution > 0)
    libpng().png_set_pHYs(png, info, static_cast<png_uint_32>(page.xResolution / 0.0254 + 0.5),
                 static_cast<png_uint_32>(page.yResolution / 0.0254 + 0.5), PNG_RESOLUTION_METER);
  libpng().png_write_info(png, info);
  const std::size_t stride = page.stride();
  const bool invert = page.samplesPerPixel == 1 && page.minIsWhite;
  for (std::uint32_t row = 0; row < page.height; ++row) {
    const std::uint8_t* src = page.bytes() + row * stride;
    if (invert)
      for (std::size_t i = 0; i < stride; ++i) line[i] = static_cast<std::uint8_t>(~src[i]);
    else
      std::memcpy(line.data(), src, stride);
    libpng().png_write_row(png, line.data());
  }
  libpng().png_write_end(png, info);
  libpng().png_destroy_write_struct(&png, &info);
  return true;
}

bool WritePng(const PageImage& page, const std::string& path, std::string* error) {
  if (!png_library().Get()) {
    *error = "cannot write " + path + ": " + png_library().why();
    return false;
  }
  const std::string temporary = TemporaryName(path);
  const int fd = CreateTemporary(temporary, path, error);
  if (fd < 0) return false;
  std::FILE* out = ::fdopen(fd, "wb");
  if (!out) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    ::close(fd);
    std::remove(temporary.c_str());
    return false;
  }
  std::setvbuf(out, nullptr, _IOFBF, std::size_t{1} << 20);  // a few large writes, not one per 4 KiB
  std::vector<std::uint8_t> line(page.stride());
  PngFailure failure{};
  errno = 0;
  bool ok = WritePngStream(page, out, line, failure);
  // A failed write (a full disk) says why through errno; libpng only "Write Error".
  if (!ok && errno != 0) std::snprintf(failure.text, sizeof failure.text, "%s", std::strerror(errno));
  if (std::fflush(out) != 0 && ok) {
    std::snprintf(failure.text, sizeof failure.text, "%s", std::strerror(errno));
    ok = false;
  }
  const int modeError = ModeOfANewFile(fd);
  if (std::fclose(out) != 0 && ok) {
    std::snprintf(failure.text, sizeof failure.text, "%s", std::strerror(errno));
    ok = false;
  }
  if (!ok) {
    *error = "cannot write " + path + ": " + failure.text;
    std::remove(temporary.c_str());
    return false;
  }
  return Publish(modeError, temporary, path, error);
}

std::uint32_t Get16(const std::uint8_t* p, bool big) {
  return big ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8);
}
std::uint32_t Get32(const std::uint8_t* p, bool big) {
  return big ? (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]
             : p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}

}  // namespace

mode_t NewFileMode() { return 0666 & ~ProcessUmask(); }

void AwaitReplacedFiles() { ReplacedFiles::Get().Wait(); }

int CreateTemporary(const std::string& temporary, const std::string& path, std::string* error) {
  const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  if (errno == EEXIST)
    *error = "cannot write " + path + ": its temporary name " + temporary + " is taken (left as it is)";
  else
    *error = "cannot write " + path + ": " + std::strerror(errno);
  return -1;
}

bool PlaceTemporary(const std::string& temporary, const std::string& path, std::string* error) {
  const int fd = ::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  const int modeError = fd >= 0 ? ModeOfANewFile(fd) : errno;
  if (fd >= 0) ::close(fd);
  return Publish(modeError, temporary, path, error);
}

TiffPageWriter::~TiffPageWriter() { Drop(); }

void TiffPageWriter::Drop() {
  if (!tif_) return;
  TIFFClose(tif_);
  tif_ = nullptr;
  std::remove(temporary_.c_str());
}

bool TiffPageWriter::Fail(int systemError, std::string* error) {
  *error = "cannot write " + path_ + ": " + TiffWriteFailure(temporary_, systemError);
  Drop();
  return false;
}

bool TiffPageWriter::Open(const PageImage& layout, const std::string& path, std::string* error) {
  Drop();
  InstallTiffHandlers();
  path_ = path;
  temporary_ = TemporaryName(path);
  expected_ = static_cast<std::uint64_t>(layout.stride()) * layout.height;
  written_ = 0;
  tif_ = OpenPageFile(temporary_, path, write_, error);
  if (!tif_) return false;
  std::uint16_t photometric = layout.samplesPerPixel == 3 ? PHOTOMETRIC_RGB
                              : layout.minIsWhite         ? PHOTOMETRIC_MINISWHITE
                                                          : PHOTOMETRIC_MINISBLACK;
  TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, layout.width);
  TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, layout.height);
  TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, layout.bitsPerSample);
  TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, layout.samplesPerPixel);
  TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif_, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif_, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  // The page is uncompressed, so it goes out as it is: one strip, each piece
  // written as it comes with no copy (libtiff reads a large uncompressed
  // strip in pieces of its own).
  TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, layout.height);
  if (layout.xResolution > 0 && layout.yResolution > 0) {
    TIFFSetField(tif_, TIFFTAG_XRESOLUTION, static_cast<float>(layout.xResolution));
    TIFFSetField(tif_, TIFFTAG_YRESOLUTION, static_cast<float>(layout.yResolution));
    TIFFSetField(tif_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
  return true;
}

bool TiffPageWriter::Write(const std::uint8_t* rows, std::size_t bytes, std::string* error) {
  if (!tif_) {
    *error = "cannot write " + path_ + ": the page's file is not open";
    return false;
  }
  if (bytes == 0) return true;
  if (bytes > expected_ - written_) {
    *error = "cannot write " + path_ + ": more rows than the page has";
    Drop();
    return false;
  }
  // A raw strip is written as it is, appended to what the strip holds;
  // libtiff does not change the bytes (and hands them to FileWrite whole,
  // which writes them in pieces).
  const auto count = static_cast<tmsize_t>(bytes);
  errno = 0;
  if (TIFFWriteRawStrip(tif_, 0, const_cast<std::uint8_t*>(rows), count) != count) return Fail(errno, error);
  written_ += bytes;
  return true;
}

bool TiffPageWriter::Finish(std::string* error) {
  if (!tif_) {
    *error = "cannot write " + path_ + ": the page's file is not open";
    return false;
  }
  if (written_ != expected_) {
    *error = "cannot write " + path_ + ": the page lacks rows";
    Drop();
    return false;
  }
  errno = 0;
  if (!TIFFWriteDirectory(tif_)) return Fail(errno, error);
  TIFF* tif = tif_;
  tif_ = nullptr;
  const int modeError = ModeOfANewFile(static_cast<PageFile*>(TIFFClientdata(tif))->fd);
  TIFFClose(tif);
  return Publish(modeError, temporary_, path_, error);
}

void KeepPageMemory() {
  // Blocks up to 32 MiB (glibc's largest threshold: a colour letter page at
  // 300 dpi) come from the heap, and up to 64 MiB of freed memory stays in it.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

void PageImage::ReservePixels(std::size_t bytes) {
  pixels.reserve(bytes);
  huge_pages::Advise(pixels.data(), pixels.capacity());
}

bool PageImage::valid() const {
  if (width == 0 || height == 0) return false;
  if (!((samplesPerPixel == 1 && (bitsPerSample == 1 || bitsPerSample == 8)) ||
        (samplesPerPixel == 3 && bitsPerSample == 8)))
    return false;
  // At most 2^31 bytes of pixels and 2^31 pixels a side (PNG's limit).
  if (width > 0x7fffffffu || height > 0x7fffffffu) return false;
  return static_cast<double>(stride()) * height <= static_cast<double>(std::numeric_limits<std::int32_t>::max());
}

FileKind KindOfName(const std::string& name) {
  std::string lower = Lower(name);
  auto ends = [&](const char* ext) {
    std::size_t n = std::strlen(ext);
    return lower.size() > n && lower.compare(lower.size() - n, n, ext) == 0;
  };
  if (ends(".tif") || ends(".tiff")) return FileKind::kTiff;
  if (ends(".png")) return FileKind::kPng;
  return FileKind::kNone;
}

std::size_t TiffExtent(const std::uint8_t* data, std::size_t limit) {
  if (!data || limit < 8) return 0;
  bool big;
  if (data[0] == 'I' && data[1] == 'I')
    big = false;
  else if (data[0] == 'M' && data[1] == 'M')
    big = true;
  else
    return 0;
  if (Get16(data + 2, big) != 42) return 0;
  static constexpr std::uint64_t kTypeSize[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  std::uint64_t end = 8;
  std::uint64_t ifd = Get32(data + 4, big);
  for (int directories = 0; ifd != 0 && directories < 64; ++directories) {
    if (ifd + 2 > limit) return 0;
    std::uint32_t entries = Get16(data + ifd, big);
    std::uint64_t ifdEnd = ifd + 2 + 12ull * entries + 4;
    if (ifdEnd > limit) return 0;
    end = std::max(end, ifdEnd);
    // Offsets and byte counts of strips or tiles, paired by their tags.
    std::vector<std::uint64_t> offsets, counts;
    for (std::uint32_t i = 0; i < entries; ++i) {
      const std::uint8_t* e = data + ifd + 2 + 12 * i;
      std::uint32_t tag = Get16(e, big), type = Get16(e + 2, big), count = Get32(e + 4, big);
      std::uint64_t size = type < std::size(kTypeSize) ? kTypeSize[type] * count : 0;
      std::uint64_t at = size <= 4 ? static_cast<std::uint64_t>(e + 8 - data) : Get32(e + 8, big);
      if (size > 4) end = std::max(end, at + size);
      if (at + size > limit) return 0;
      if (tag == TIFFTAG_STRIPOFFSETS || tag == TIFFTAG_STRIPBYTECOUNTS || tag == TIFFTAG_TILEOFFSETS ||
          tag == TIFFTAG_TILEBYTECOUNTS) {
        if (type != TIFF_SHORT && type != TIFF_LONG) return 0;
        auto& list = tag == TIFFTAG_STRIPOFFSETS || tag == TIFFTAG_TILEOFFSETS ? offsets : counts;
        for (std::uint32_t k = 0; k < count; ++k)
          list.push_back(type == TIFF_SHORT ? Get16(data + at + 2 * k, big) : Get32(data + at + 4 * k, big));
      }
    }
    if (offsets.size() != counts.size()) return 0;
    for (std::size_t k = 0; k < offsets.size(); ++k) end = std::max(end, offsets[k] + counts[k]);
    if (end > limit) return 0;
    ifd = Get32(data + ifd + 2 + 12ull * entries, big);
  }
  return static_cast<std::size_t>(end);
}

bool ReadTiff(const std::uint8_t* data, std::size_t size, PageImage* page, std::string* error, bool borrow) {
  InstallTiffHandlers();
  g_tiffError.clear();
  MemoryFile file{data, size, 0};
  TIFF* tif = TIFFClientOpen("native image", "rm", &file, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap,
                             MemUnmap);
  if (!tif) {
    *error = "the image is no TIFF file image: " + g_tiffError;
    return false;
  }
  bool ok = ReadOpenTiff(tif, page, error, borrow ? &file : nullptr);
  TIFFClose(tif);
  return ok;
}

bool ReadTiffFile(const std::string& path, PageImage* page, std::string* error) {
  InstallTiffHandlers();
  g_tiffError.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  TIFF* tif = TIFFFdOpen(fd, path.c_str(), "r");  // closes the descriptor with the file
  if (!tif) {
    ::close(fd);
    *error = "cannot read " + path + ": " + g_tiffError;
    return false;
  }
  bool ok = ReadOpenTiff(tif, page, error);
  TIFFClose(tif);
  if (!ok) *error = path + ": " + *error;
  return ok;
}

bool WritePage(const PageImage& page, const std::string& path, FileKind kind, std::string* error) {
  if (!page.valid() || page.byteCount() < page.stride() * page.height) {
    *error = "the page has no image to write";
    return false;
  }
  switch (kind) {
    case FileKind::kTiff:
      return WriteTiff(page, path, error);
    case FileKind::kPng:
      return WritePng(page, path, error);
    case FileKind::kNone:
      break;
  }
  *error = path + ": the file name ends in neither .tif, .tiff nor .png";
  return false;
}

}  // namespace twscan
