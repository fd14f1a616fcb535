// The image-file and compression kit on libtiff.
//
// TIFF files are written by libtiff straight to disk. A headerless stream is
// coded by libtiff into a TIFF held in memory (one strip holding the whole
// page); at the end of the coding the strip's bytes, which are exactly the
// coded stream, go to the client's write callback.
//
// 1-bit lines: the input photometric (1010 one is white, 1011 zero is white)
// says which bit value is white in the lines given, the output photometric
// which is white in uncoded output (its TIFF tag says so); when they differ
// the bits are inverted on the way. A CCITT coding has no bit values but white
// and black runs: its white runs are always the input's white, so a coded
// stream or strip decodes, under the fax convention (TIFF's WhiteIsZero, which
// a coded TIFF file names), to the page's picture whatever the page's
// polarity; the output photometric does not turn a coded page into its
// negative.

#include "cd_kit.h"

#include <bound_library.h>
#include <win32/files.h>
#include <win32/paths.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

namespace cdkit {
namespace {

// libtiff (a dozen libraries with what it links, about 1,100 symbol
// bindings) stays once the kit has brought it: the image library loads and
// frees the kit with every scan job.
[[maybe_unused]] const bool kLibtiffKept = bound_library::KeepLoaded(KESTO_TIFF_SONAME);

// A TIFF image held in memory, for the coders' output.
struct MemoryFile {
  std::vector<std::uint8_t> bytes;
  std::uint64_t pos = 0;
  bool out_of_memory = false;
};

tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemoryFile*>(h);
  if (n <= 0 || m->pos >= m->bytes.size()) return 0;
  std::uint64_t take = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), m->bytes.size() - m->pos);
  std::memcpy(buf, m->bytes.data() + m->pos, take);
  m->pos += take;
  return static_cast<tmsize_t>(take);
}

tmsize_t mem_write(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemoryFile*>(h);
  if (n <= 0) return 0;
  std::uint64_t end = m->pos + static_cast<std::uint64_t>(n);
  try {
    if (end > m->bytes.size()) m->bytes.resize(end);
  } catch (const std::bad_alloc&) {
    m->out_of_memory = true;
    return -1;
  }
  std::memcpy(m->bytes.data() + m->pos, buf, static_cast<std::size_t>(n));
  m->pos = end;
  return n;
}

toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<MemoryFile*>(h);
  switch (whence) {
    case SEEK_SET: m->pos = off; break;
    case SEEK_CUR: m->pos += off; break;
    case SEEK_END: m->pos = m->bytes.size() + off; break;
    default: return static_cast<toff_t>(-1);
  }
  return m->pos;
}

int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
int mem_map(thandle_t, void**, toff_t*) { return 0; }
void mem_unmap(thandle_t, void*, toff_t) {}

struct Params {
  std::int32_t in_bits = 0;
  std::int32_t out_bits = 0;
  std::int32_t in_photometric = CD_PHOTOMETRIC_ZERO_IS_WHITE;
  std::int32_t out_photometric = 0;  // 0: as the input's
  std::int32_t width = 0;
  std::int32_t lines = 0;
  std::int32_t coding = CD_CODE_NONE;
  std::int32_t x_resolution = 0;
  std::int32_t y_resolution = 0;
  std::vector<std::int32_t> palette_in;
  std::vector<std::int32_t> palette_out;
};

struct FileObject {
  std::int32_t kind = 0;
  CD_CALLBACKS callbacks{};
  std::uintptr_t output = 0;
  TIFFOpenOptions* options = nullptr;
  TIFF* file_tif = nullptr;  // the TIFF file (kind CD_FILE_TIFF)
  std::int32_t pages_done = 0;

  bool page_open = false;
  bool started = false;
  bool finished = false;
  Params params;

  // The coding of the current page.
  TIFF* tif = nullptr;  // where the lines go: file_tif, or mem_tif for a stream
  std::unique_ptr<MemoryFile> mem;
  TIFF* mem_tif = nullptr;
  std::vector<std::uint8_t> raw;  // an uncoded stream
  std::int32_t next_line = 0;
  std::size_t row_bytes = 0;
  std::vector<std::uint8_t> row;
  std::uint32_t stream_pos = 0;

  std::string last_error;

  ~FileObject() {
    if (mem_tif) TIFFClose(mem_tif);
    if (file_tif) TIFFClose(file_tif);
    if (options) TIFFOpenOptionsFree(options);
  }
};

int on_tiff_message(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* f = static_cast<FileObject*>(user);
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  f->last_error = std::string(module ? module : "") + ": " + text;
  return 1;  // handled: nothing goes to the process's standard error
}

int on_tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct Table {
  std::mutex mutex;
  std::map<CDHANDLE, std::unique_ptr<FileObject>> objects;
  CDHANDLE next = 1;
};

// Lives while the kit is loaded; objects a client never closed go with it.
Table& table() {
  static Table t;
  return t;
}

FileObject* find(Table& t, CDHANDLE h) {
  auto it = t.objects.find(h);
  return it == t.objects.end() ? nullptr : it->second.get();
}

std::int32_t add(Table& t, std::unique_ptr<FileObject> f, CDHANDLE* out) {
  CDHANDLE id = t.next++;
  if (t.next == 0) t.next = 1;
  t.objects.emplace(id, std::move(f));
  *out = id;
  return CD_OK;
}

TIFFOpenOptions* make_options(FileObject* f) {
  TIFFOpenOptions* o = TIFFOpenOptionsAlloc();
  if (!o) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(o, on_tiff_message, f);
  TIFFOpenOptionsSetWarningHandlerExtR(o, on_tiff_warning, f);
  return o;
}

bool coded(std::int32_t coding) { return coding != CD_CODE_NONE; }

std::uint16_t tiff_compression(std::int32_t coding) {
  switch (coding) {
    case CD_CODE_G3_1D:
    case CD_CODE_G3_2D: return COMPRESSION_CCITTFAX3;
    case CD_CODE_MH: return COMPRESSION_CCITTRLE;
    case CD_CODE_G4: return COMPRESSION_CCITTFAX4;
    default: return COMPRESSION_NONE;
  }
}

std::int32_t out_photometric(const Params& p) {
  if (coded(p.coding)) return CD_PHOTOMETRIC_ZERO_IS_WHITE;  // the fax convention
  return p.out_photometric ? p.out_photometric : p.in_photometric;
}

// The tags of one page. A stream is one strip holding the whole page.
bool set_tags(TIFF* tif, const Params& p, bool one_strip) {
  bool ok = true;
  auto set = [&](std::uint32_t tag, auto... v) { ok = ok && TIFFSetField(tif, tag, v...) == 1; };
  set(TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(p.width));
  set(TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(p.lines));
  set(TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(p.in_bits == 1 ? 1 : 8));
  set(TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(p.in_bits == 24 ? 3 : 1));
  set(TIFFTAG_PLANARCONFIG, static_cast<std::uint16_t>(PLANARCONFIG_CONTIG));
  set(TIFFTAG_FILLORDER, static_cast<std::uint16_t>(FILLORDER_MSB2LSB));
  set(TIFFTAG_COMPRESSION, tiff_compression(p.coding));
  if (p.coding == CD_CODE_G3_2D) set(TIFFTAG_GROUP3OPTIONS, static_cast<std::uint32_t>(GROUP3OPT_2DENCODING));
  if (p.coding == CD_CODE_G3_1D) set(TIFFTAG_GROUP3OPTIONS, static_cast<std::uint32_t>(0));
  if (p.in_bits == 1) {
    set(TIFFTAG_PHOTOMETRIC, static_cast<std::uint16_t>(out_photometric(p) == CD_PHOTOMETRIC_ONE_IS_WHITE
                                                             ? PHOTOMETRIC_MINISBLACK
                                                             : PHOTOMETRIC_MINISWHITE));
  } else if (p.in_bits == 24) {
    set(TIFFTAG_PHOTOMETRIC, static_cast<std::uint16_t>(PHOTOMETRIC_RGB));
  } else {
    const std::vector<std::int32_t>& pal = !p.palette_out.empty() ? p.palette_out : p.palette_in;
    bool ramp = true, reverse = true;
    for (std::size_t i = 0; i < pal.size() / 3; ++i) {
      auto v = static_cast<std::int32_t>(i);
      ramp = ramp && pal[3 * i] == v && pal[3 * i + 1] == v && pal[3 * i + 2] == v;
      reverse = reverse && pal[3 * i] == 255 - v && pal[3 * i + 1] == 255 - v && pal[3 * i + 2] == 255 - v;
    }
    if (pal.empty() || (ramp && pal.size() == 768)) {
      set(TIFFTAG_PHOTOMETRIC, static_cast<std::uint16_t>(PHOTOMETRIC_MINISBLACK));
    } else if (reverse && pal.size() == 768) {
      set(TIFFTAG_PHOTOMETRIC, static_cast<std::uint16_t>(PHOTOMETRIC_MINISWHITE));
    } else {
      std::vector<std::uint16_t> r(256, 0), g(256, 0), b(256, 0);
      for (std::size_t i = 0; i < pal.size() / 3 && i < 256; ++i) {
        r[i] = static_cast<std::uint16_t>(pal[3 * i] * 257);
        g[i] = static_cast<std::uint16_t>(pal[3 * i + 1] * 257);
        b[i] = static_cast<std::uint16_t>(pal[3 * i + 2] * 257);
      }
      set(TIFFTAG_PHOTOMETRIC, static_cast<std::uint16_t>(PHOTOMETRIC_PALETTE));
      set(TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
  }
  if (p.x_resolution > 0 && p.y_resolution > 0) {
    set(TIFFTAG_XRESOLUTION, static_cast<double>(p.x_resolution));
    set(TIFFTAG_YRESOLUTION, static_cast<double>(p.y_resolution));
    set(TIFFTAG_RESOLUTIONUNIT, static_cast<std::uint16_t>(RESUNIT_INCH));
  }
  set(TIFFTAG_ROWSPERSTRIP, one_strip ? static_cast<std::uint32_t>(p.lines) : TIFFDefaultStripSize(tif, 0));
  return ok;
}

void end_coding(FileObject& f) {
  if (f.mem_tif) {
    TIFFClose(f.mem_tif);
    f.mem_tif = nullptr;
  }
  f.mem.reset();
  f.raw.clear();
  f.raw.shrink_to_fit();
  f.tif = nullptr;
}

// Hands the coded stream to the client's write callback, in pieces.
std::int32_t deliver(FileObject& f, const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kPiece = 64 * 1024;
  for (std::size_t done = 0; done < size;) {
    std::size_t n = std::min(kPiece, size - done);
    if (static_cast<std::uint64_t>(f.stream_pos) + n > 0xFFFFFFFFull) return CD_ERR_OUTPUT_FULL;
    CD_WRITE_REQUEST req{};
    req.dwSize = sizeof req;
    req.hOutput = f.output;
    req.dwPosition = f.stream_pos;
    req.pSource = data + done;
    req.dwLength = static_cast<std::uint32_t>(n);
    std::int32_t rc = f.callbacks.pfnWrite(&req);
    if (rc != CD_OK) return rc;
    if (req.dwCount != req.dwLength) return CD_ERR_OUTPUT_FULL;
    f.stream_pos += req.dwLength;
    done += n;
  }
  if (f.callbacks.pfnSize) {
    std::uint32_t size_now = 0;
    CD_SIZE_REQUEST req{};
    req.dwSize = sizeof req;
    req.hOutput = f.output;
    req.pdwResult = &size_now;
    std::int32_t rc = f.callbacks.pfnSize(&req);
    if (rc != CD_OK) return rc;
    if (size_now != f.stream_pos) return CD_ERR_FILE;  // the output lost bytes
  }
  return CD_OK;
}

std::int32_t finish_stream(FileObject& f) {
  if (!coded(f.params.coding)) return deliver(f, f.raw.data(), f.raw.size());
  // Closing the writer flushes the coder and writes the directory; the strip
  // is then found as any reader finds it.
  TIFFClose(f.mem_tif);
  f.mem_tif = nullptr;
  if (f.mem->out_of_memory) return CD_ERR_MEMORY;
  f.mem->pos = 0;
  TIFF* reader = TIFFClientOpenExt("stream", "r", f.mem.get(), mem_read, mem_write, mem_seek, mem_close, mem_size,
                                   mem_map, mem_unmap, f.options);
  if (!reader) return CD_ERR_CODER;
  std::uint64_t* offsets = nullptr;
  std::uint64_t* counts = nullptr;
  bool found = TIFFNumberOfStrips(reader) == 1 && TIFFGetField(reader, TIFFTAG_STRIPOFFSETS, &offsets) == 1 &&
               TIFFGetField(reader, TIFFTAG_STRIPBYTECOUNTS, &counts) == 1 && offsets && counts;
  std::uint64_t off = found ? offsets[0] : 0, count = found ? counts[0] : 0;
  TIFFClose(reader);
  if (!found || off > f.mem->bytes.size() || count > f.mem->bytes.size() - off) return CD_ERR_CODER;
  return deliver(f, f.mem->bytes.data() + off, static_cast<std::size_t>(count));
}

bool valid_palette_values(const std::int32_t* t, std::int32_t entries) {
  for (std::int32_t i = 0; i < entries * 3; ++i)
    if (t[i] < 0 || t[i] > 255) return false;
  return true;
}

}  // namespace

std::int32_t OpenImageFile(const CD_CALLBACKS* callbacks, std::uintptr_t hOutput, std::int32_t nAccess,
                           std::int32_t nFileType, CDHANDLE* phFile) {
  if (!phFile || !callbacks || !callbacks->pfnWrite || nAccess != CD_ACCESS_CREATE) return CD_ERR_PARAMETER;
  *phFile = 0;
  if (nFileType != CD_FILE_STREAM) return CD_ERR_FORMAT;
  Table& t = table();
  std::lock_guard lock(t.mutex);
  std::unique_ptr<FileObject> f(new (std::nothrow) FileObject);
  if (!f) return CD_ERR_MEMORY;
  f->kind = CD_FILE_STREAM;
  f->callbacks = *callbacks;
  f->output = hOutput;
  if (f->callbacks.pfnOpen) {
    CD_REQUEST req{sizeof(CD_REQUEST), 0, hOutput};
    if (std::int32_t rc = f->callbacks.pfnOpen(&req); rc != CD_OK) return rc;
  }
  if (f->callbacks.pfnSeek) {
    CD_SEEK_REQUEST req{};
    req.dwSize = sizeof req;
    req.lPosition = 0;
    req.nOrigin = CD_SEEK_BEGIN;
    std::int32_t rc = f->callbacks.pfnSeek(&req);
    if (rc == CD_OK && (req.lResult < 0 || req.lResult > 0xFFFFFFFFll)) rc = CD_ERR_SEEK;
    if (rc != CD_OK) {
      if (f->callbacks.pfnClose) {
        CD_REQUEST close_req{sizeof(CD_REQUEST), 0, hOutput};
        f->callbacks.pfnClose(&close_req);
      }
      return rc;
    }
    f->stream_pos = static_cast<std::uint32_t>(req.lResult);
  }
  return add(t, std::move(f), phFile);
}

std::int32_t NewImageFile(const CD_CALLBACKS*, const char* pszPath, std::int32_t nPathSize, std::int32_t nFileType,
                          CDHANDLE* phFile) {
  if (!phFile) return CD_ERR_PARAMETER;
  *phFile = 0;
  if (!pszPath || nPathSize <= 1) return CD_ERR_PATH;
  std::size_t len = strnlen(pszPath, static_cast<std::size_t>(nPathSize));
  if (len == 0 || len >= static_cast<std::size_t>(nPathSize)) return CD_ERR_PATH;  // empty or not terminated
  if (nFileType != CD_FILE_TIFF) return CD_ERR_FORMAT;
  Table& t = table();
  std::lock_guard lock(t.mutex);
  std::unique_ptr<FileObject> f(new (std::nothrow) FileObject);
  if (!f) return CD_ERR_MEMORY;
  f->kind = CD_FILE_TIFF;
  f->options = make_options(f.get());
  if (!f->options) return CD_ERR_MEMORY;
  // Opened through the platform, which keeps read-only files as they are.
  std::string_view path(pszPath, len);
  std::string host = w32::HostPath(path);
  bool existed = ::access(host.c_str(), F_OK) == 0;
  std::FILE* file = w32::HostFopen(path, "w+b");
  if (!file) return CD_ERR_FILE;
  int fd = ::dup(::fileno(file));
  std::fclose(file);
  if (fd >= 0) f->file_tif = TIFFFdOpenExt(fd, host.c_str(), "w", f->options);
  if (!f->file_tif) {
    if (fd >= 0) ::close(fd);
    if (!existed) ::unlink(host.c_str());  // a file the kit made and could not start
    return CD_ERR_FILE;
  }
  return add(t, std::move(f), phFile);
}

std::int32_t NewImagePage(CDHANDLE hFile, std::int32_t nPage) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  FileObject* f = find(t, hFile);
  if (!f) return CD_ERR_HANDLE;
  if (f->page_open) return CD_ERR_SEQUENCE;
  if (f->kind == CD_FILE_STREAM ? (nPage != 0 || f->pages_done > 0) : nPage != f->pages_done) return CD_ERR_PARAMETER;
  f->params = Params{};
  f->page_open = true;
  f->started = false;
  f->finished = false;
  return CD_OK;
}

std::int32_t SetImageParm(CDHANDLE hFile, std::int32_t nParm, std::int32_t nValue) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  FileObject* f = find(t, hFile);
  if (!f) return CD_ERR_HANDLE;
  if (!f->page_open || f->started) return CD_ERR_SEQUENCE;
  Params& p = f->params;
  auto bits_ok = [](std::int32_t v) { return v == 1 || v == 8 || v == 24; };
  auto photometric_ok = [](std::int32_t v) {
    return v == CD_PHOTOMETRIC_ONE_IS_WHITE || v == CD_PHOTOMETRIC_ZERO_IS_WHITE;
  };
  switch (nParm) {
    case CD_PARM_IN_BITS:
      if (!bits_ok(nValue)) return CD_ERR_PARAMETER;
      p.in_bits = nValue;
      return CD_OK;
    case CD_PARM_OUT_BITS:
      if (!bits_ok(nValue)) return CD_ERR_PARAMETER;
      p.out_bits = nValue;
      return CD_OK;
    case CD_PARM_IN_PHOTOMETRIC:
      if (!photometric_ok(nValue)) return CD_ERR_PARAMETER;
      p.in_photometric = nValue;
      return CD_OK;
    case CD_PARM_OUT_PHOTOMETRIC:
      if (!photometric_ok(nValue)) return CD_ERR_PARAMETER;
      p.out_photometric = nValue;
      return CD_OK;
    case CD_PARM_IN_FILLORDER:
    case CD_PARM_OUT_FILLORDER:
      return nValue == 1 ? CD_OK : CD_ERR_PARAMETER;  // only the high bit first
    case CD_PARM_WIDTH:
      if (nValue <= 0) return CD_ERR_PARAMETER;
      p.width = nValue;
      return CD_OK;
    case CD_PARM_LINES:
      if (nValue <= 0) return CD_ERR_PARAMETER;
      p.lines = nValue;
      return CD_OK;
    case CD_PARM_CODING:
      if (nValue != CD_CODE_NONE && (nValue < CD_CODE_G3_1D || nValue > CD_CODE_G4)) return CD_ERR_PARAMETER;
      p.coding = nValue;
      return CD_OK;
    case CD_PARM_X_RESOLUTION:
      if (nValue < 0) return CD_ERR_PARAMETER;
      p.x_resolution = nValue;
      return CD_OK;
    case CD_PARM_Y_RESOLUTION:
      if (nValue < 0) return CD_ERR_PARAMETER;
      p.y_resolution = nValue;
      return CD_OK;
    default: return CD_ERR_PARAMETER;
  }
}

std::int32_t SetImagePalette(CDHANDLE hFile, std::int32_t nParm, std::int32_t nEntries, const std::int32_t* pTable,
                             std::int32_t nFormat) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  FileObject* f = find(t, hFile);
  if (!f) return CD_ERR_HANDLE;
  if (!f->page_open || f->started) return CD_ERR_SEQUENCE;
  if ((nParm != CD_PALETTE_IN && nParm != CD_PALETTE_OUT) || nFormat != CD_PALETTE_RGB32 || !pTable ||
      nEntries < 1 || nEntries > 256 || !valid_palette_values(pTable, nEntries))
    return CD_ERR_PARAMETER;
  try {
    (nParm == CD_PALETTE_IN ? f->params.palette_in : f->params.palette_out)
        .assign(pTable, pTable + static_cast<std::ptrdiff_t>(nEntries) * 3);
  } catch (const std::bad_alloc&) {
    return CD_ERR_MEMORY;
  }
  return CD_OK;
}

std::int32_t StartCompression(CDHANDLE hFile) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  FileObject* f = find(t, hFile);
  if (!f) return CD_ERR_HANDLE;
  if (!f->page_open || f->started) return CD_ERR_SEQUENCE;
  Params& p = f->params;
  if (p.width <= 0 || p.lines <= 0 || p.in_bits == 0) return CD_ERR_FORMAT;
  if (p.out_bits != 0 && p.out_bits != p.in_bits) return CD_ERR_FORMAT;  // no depth conversion
  if (coded(p.coding) && p.in_bits != 1) return CD_ERR_FORMAT;            // CCITT codes bilevel pages only
  std::uint64_t row = (static_cast<std::uint64_t>(p.width) * static_cast<std::uint64_t>(p.in_bits) + 7) / 8;
  try {
    f->row.assign(static_cast<std::size_t>(row), 0);
    f->row_bytes = static_cast<std::size_t>(row);
    if (f->kind == CD_FILE_TIFF) {
      if (!set_tags(f->file_tif, p, false)) return CD_ERR_FORMAT;
      f->tif = f->file_tif;
    } else if (coded(p.coding)) {
      if (!f->options) f->options = make_options(f);
      if (!f->options) return CD_ERR_MEMORY;
      f->mem = std::make_unique<MemoryFile>();
      f->mem_tif = TIFFClientOpenExt("stream", "w", f->mem.get(), mem_read, mem_write, mem_seek, mem_close, mem_size,
                                     mem_map, mem_unmap, f->options);
      if (!f->mem_tif) {
        f->mem.reset();
        return CD_ERR_CODER;
      }
      if (!set_tags(f->mem_tif, p, true)) {
        end_coding(*f);
        return CD_ERR_CODER;
      }
      f->tif = f->mem_tif;
    }
  } catch (const std::bad_alloc&) {
    end_coding(*f);
    return CD_ERR_MEMORY;
  }
  f->next_line = 0;
  f->started = true;
  f->finished = false;
  return CD_OK;
}

std::int32_t WriteImageData(CDHANDLE hFile, const void* pData, std::int32_t nX, std::int32_t nY, std::int32_t nPlane,
                            std::int32_t nFlags, std::int32_t nWidth, std::int32_t nHeight, std::int32_t nStride) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  FileObject* f = find(t, hFile);
  if (!f) return CD_ERR_HANDLE;
  if (!f->started || f->finished) return CD_ERR_SEQUENCE;
  if (!pData || nX != 0 || nPlane != 0 || nFlags != 0) return CD_ERR_PARAMETER;
  const Params& p = f->params;
  if (nY != f->next_line || nWidth != p.width || nHeight < 1 || nHeight > p.lines - nY || nStride < 0 ||
      static_cast<std::size_t>(nStride) < f->row_bytes)
    return CD_ERR_LINE;
  bool invert = p.in_bits == 1 && out_photometric(p) != p.in_photometric;
  const auto* src = static_cast<const std::uint8_t*>(pData);
  for (std::int32_t k = 0; k < nHeight; ++k, src += nStride) {
    if (invert) {
      std::uint8_t* row = f->row.data();
      const std::size_t n = f->row_bytes;  // kept apart: the byte stores may alias f
      for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(~src[i]);
    } else {
      std::memcpy(f->row.data(), src, f->row_bytes);
    }
    if (f->tif) {
      if (TIFFWriteScanline(f->tif, f->row.data(), static_cast<std::uint32_t>(nY + k), 0) != 1) {
        if (f->kind == CD_FILE_TIFF) return CD_ERR_FILE;
        return f->mem->out_of_memory ? CD_ERR_MEMORY : CD_ERR_CODER;
      }
    } else {
      try {
        f->raw.insert(f->raw.end(), f->row.begin(), f->row.end());
      } catch (const std::bad_alloc&) {
        return CD_ERR_MEMORY;
      }
    }
    ++f->next_line;
  }
  return CD_OK;
}

std::int32_t FinishCompression(CDHANDLE hFile) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  FileObject* f = find(t, hFile);
  if (!f) return CD_ERR_HANDLE;
  if (!f->started || f->finished) return CD_ERR_SEQUENCE;
  if (f->next_line != f->params.lines) return CD_ERR_LINE;
  std::int32_t rc = CD_OK;
  if (f->kind == CD_FILE_TIFF) {
    if (TIFFWriteDirectory(f->file_tif) != 1) rc = CD_ERR_FILE;
  } else {
    rc = finish_stream(*f);
  }
  end_coding(*f);
  f->finished = true;  // a failed finish still ends the coding
  return rc;
}

std::int32_t CloseImagePage(CDHANDLE hFile) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  FileObject* f = find(t, hFile);
  if (!f) return CD_ERR_HANDLE;
  if (!f->page_open) return CD_ERR_SEQUENCE;
  if (f->started && !f->finished) end_coding(*f);  // an abandoned page
  else if (f->finished) ++f->pages_done;
  f->page_open = f->started = f->finished = false;
  return CD_OK;
}

std::int32_t CloseImageFile(CDHANDLE hFile) {
  std::unique_ptr<FileObject> f;
  {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(hFile);
    if (it == t.objects.end()) return CD_ERR_HANDLE;
    f = std::move(it->second);
    t.objects.erase(it);
  }
  end_coding(*f);
  std::int32_t rc = CD_OK;
  if (f->kind == CD_FILE_STREAM && f->callbacks.pfnClose) {
    CD_REQUEST req{sizeof(CD_REQUEST), 0, f->output};
    rc = f->callbacks.pfnClose(&req);
  }
  if (f->file_tif) {
    if (TIFFFlush(f->file_tif) != 1 && rc == CD_OK) rc = CD_ERR_FILE;
    TIFFClose(f->file_tif);
    f->file_tif = nullptr;
  }
  return rc;
}

std::size_t LiveFileCount() {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  return t.objects.size();
}

}  // namespace cdkit
