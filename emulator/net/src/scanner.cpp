/*
 * Answers scanner command blocks: the initiator defines windows, starts a scan, then reads the
 * image in pieces. Handle picks the case by the first byte of the block and passes the larger
 * commands to SetWindow, Scan and Read; refusals are built by Check. Scan needs window 0, renders
 * and encodes the whole page at once into current_, and Read hands it out by moving offset_
 * forward until the page goes to sent. SetWindow and command 0x31 drop the page in progress, so an
 * image read after them is refused until the next Scan.
 */
#include "scanner.h"

#include "emunet/tiff_memory.h"
#include "emuscsi/bytes.h"

#include <colour_planes.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <jpeglib.h>
#include <tiffio.h>

namespace emunet {

namespace {

using emuscsi::be;
using emuscsi::put_be;

// CCITT data of a bi-level page, fill order 2, lines cut to whole bytes.
std::vector<std::uint8_t> EncodeFax(const emuscsi::Page& page, int compression, int xres, int yres) {
  // Pixels past the last whole byte are dropped: 1701 becomes 212 * 8 = 1696. A page narrower than
  // 8 pixels comes to 0 and gives an empty stream.
  const int width = page.pixels_per_line / 8 * 8;
  if (width <= 0 || page.lines <= 0) return {};
  TiffMemory file;
  TIFF* tif = OpenTiffMemory("emunet", "w", &file);
  if (!tif) return {};
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.lines);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
  // One strip for the whole page, so that raw strip 0, read back below, is the complete CCITT
  // stream.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.lines);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(xres));
  // libtiff chooses from the vertical resolution how often two-dimensional group 3 coding inserts
  // a one-dimensional line, so this value can change the encoded bytes.
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(yres));
  if (compression == 3) {
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  } else {
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, compression == 2 ? GROUP3OPT_2DENCODING : 0);
  }
  std::vector<std::uint8_t> line(static_cast<std::size_t>(width / 8));
  for (int y = 0; y < page.lines; ++y) {
    // Source lines are bytes_per_line apart, which can be more than the width / 8 bytes encoded.
    // The copy also gives libtiff a buffer it may write to, as page is const.
    std::memcpy(line.data(), page.data.data() + static_cast<std::size_t>(y) * page.bytes_per_line, line.size());
    TIFFWriteScanline(tif, line.data(), static_cast<std::uint32_t>(y), 0);
  }
  // Closing writes out the last strip and the directory; the reader below needs both.
  TIFFClose(tif);
  file.pos = 0;
  tif = OpenTiffMemory("emunet", "r", &file);
  if (!tif) return {};
  std::vector<std::uint8_t> raw;
  const tmsize_t n = TIFFRawStripSize(tif, 0);
  if (n > 0) {
    raw.resize(static_cast<std::size_t>(n));
    // The raw read returns the strip undecoded, without the TIFF wrapping. A short read gives an
    // empty stream rather than a cut one.
    if (TIFFReadRawStrip(tif, 0, raw.data(), n) != n) raw.clear();
  }
  TIFFClose(tif);
  return raw;
}

// Encodes line by line from RGB or one-byte grey rows. With pad, both sides are rounded up to a
// multiple of 16 (1700 becomes 1715 / 16 * 16 = 1712) and the added area is white.
std::vector<std::uint8_t> EncodeJpeg(const emuscsi::Page& page, int quality, bool pad) {
  const bool colour = page.composition == 5 || page.composition == 7;
  const int w = page.pixels_per_line, h = page.lines;
  if (w <= 0 || h <= 0) return {};
  const int width = pad ? (w + 15) / 16 * 16 : w;
  const int height = pad ? (h + 15) / 16 * 16 : h;
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // With a null buffer and size 0 the library allocates the output itself and may move it as it
  // grows; out and size are final only after jpeg_finish_compress, and the caller frees the
  // buffer.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = colour ? 3 : 1;
  c.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * (colour ? 3 : 1), 0xFF);
  for (int y = 0; y < height; ++y) {
    // Resets the row every time, so columns past w and rows past h stay white instead of repeating
    // earlier pixels.
    std::fill(row.begin(), row.end(), 0xFF);
    if (y < h) {
      const std::uint8_t* line = page.data.data() + static_cast<std::size_t>(y) * page.bytes_per_line;
      if (!colour) {
        std::memcpy(row.data(), line, static_cast<std::size_t>(w));
      } else {
        // A colour line holds its planes one after another, w bytes each, while libjpeg wants the
        // channels of a pixel side by side. With w = 1700, pixel 5 of plane 1 is read from byte
        // 1705 and goes to row[15 + kOrder[1]].
        for (int p = 0; p < colour_planes::kPlaneCount; ++p) {
          const int ch = colour_planes::kOrder[p];
          for (int x = 0; x < w; ++x) row[3 * static_cast<std::size_t>(x) + ch] = line[static_cast<std::size_t>(p) * w + x];
        }
      }
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<std::uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

// SetWindow allows CCITT only with this set and JPEG only with the next. They share no value; a
// composition in neither, such as 3, passes only with compression 0 or 0x80.
bool Bilevel(int composition) { return composition == 0 || composition == 1; }
bool Jpegable(int composition) { return composition == 2 || composition == 5 || composition == 6 || composition == 7; }

}  // namespace

// Quality and pad matter only for code 4, the resolutions only for codes 1 to 3. An encoder that
// cannot work returns an empty stream, not an error.
std::vector<std::uint8_t> ScannerModel::Encode(const emuscsi::Page& page, int compression, int quality, bool pad,
                                               int xres, int yres) {
  switch (compression) {
    case 1: case 2: case 3: return EncodeFax(page, compression, xres, yres);
    case 4: return EncodeJpeg(page, quality, pad);
    default: return page.data;
  }
}

ScannerModel::ScannerModel() {
  for (int id = 0; id < 4; ++id) {
    std::vector<std::uint8_t> t(258);
    t[0] = static_cast<std::uint8_t>(id);
    t[1] = 8;
    // Ids 0 and 1 both give the identity curve. Higher ids are steeper and wrap at 256: id 2 turns
    // 200 into 300, stored as 44.
    for (int i = 0; i < 256; ++i) t[2 + i] = static_cast<std::uint8_t>(id == 0 ? i : (i * (id + 1) / 2) & 0xFF);
    gamma[id] = t;
  }
  for (int id = 0; id < 10; ++id) {
    std::vector<std::uint8_t> t(258);
    // The side runs from 2 to 8, so the matrix takes at most 64 of the 256 bytes after the header
    // and the rest stay 0. Id 9 gives side 4 and a first cell of 9 * 11 + 8 = 107.
    const int n = 2 + id % 7;
    t[0] = static_cast<std::uint8_t>(n);
    t[1] = static_cast<std::uint8_t>(n);
    for (int i = 0; i < n * n; ++i) t[2 + i] = static_cast<std::uint8_t>((i * 37 + id * 11 + 8) & 0xFF);
    dither[id] = t;
  }
}

ScannerAnswer ScannerModel::Check(std::uint8_t key, std::uint8_t code, std::uint8_t qualifier) {
  ScannerAnswer a;
  a.status = 2;
  a.sense[0] = key;
  a.sense[1] = code;
  a.sense[2] = qualifier;
  return a;
}

// Chooses the paper source from the mode page last stored by command 0x15. Until page 0x26 arrives
// with one of the low five bits of byte 2 set, scans come from the glass.
bool ScannerModel::OnFeeder() const {
  auto it = pages.find(0x26);
  return it != pages.end() && (it->second[2] & 0x1F) != 0;
}

ScannerAnswer ScannerModel::SetWindow(const std::vector<std::uint8_t>& out) {
  if (out.size() < 8 + 320) return Check(0x05, 0x1A, 0x00);
  const std::size_t length = be(&out[6], 2);
  // The length in the header counts the descriptors only: two windows give 640 and need at least
  // 648 bytes of data.
  if (length % 320 != 0 || length == 0 || 8 + length > out.size()) return Check(0x05, 0x1A, 0x00);
  std::map<int, std::vector<std::uint8_t>> defined;
  for (std::size_t at = 8; at + 320 <= 8 + length; at += 320) {
    std::vector<std::uint8_t> w(out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(at + 320));
    const int composition = w[25];
    const int compression = w[32];
    const bool fax = compression >= 1 && compression <= 3;
    // Refuses a compression that does not suit the composition, an unknown compression code, and a
    // zero resolution, width or length.
    if ((fax && !Bilevel(composition)) || (compression == 4 && !Jpegable(composition)) ||
        (compression > 4 && compression != 0x80) || be(&w[2], 2) == 0 || be(&w[4], 2) == 0 ||
        be(&w[14], 4) == 0 || be(&w[18], 4) == 0)
      return Check(0x05, 0x26, 0x00);
    // Keyed by the window id in byte 0; a later descriptor with the same id replaces the earlier
    // one.
    defined[w[0]] = w;
  }
  // Replaces the whole set, and only after every descriptor has passed, so a refused command
  // leaves the old windows and the page in progress as they were.
  windows = std::move(defined);
  current_.reset();
  return {};
}

ScannerAnswer ScannerModel::Scan() {
  auto it = windows.find(0);
  if (it == windows.end()) return Check(0x05, 0x2C, 0x00);
  const std::vector<std::uint8_t>& w = it->second;
  emuscsi::Sheet sheet;
  emuscsi::Placement where;
  if (OnFeeder()) {
    if (next_sheet_ >= config.feeder.size()) return Check(0x02, 0x3A, 0x00);
    sheet = config.feeder[next_sheet_++];
    // next_sheet_ has already moved on, so an unnumbered first sheet becomes number 1.
    if (sheet.number == 0) sheet.number = static_cast<int>(next_sheet_);
    where.left = (config.feeder_max_width - sheet.width) / 2;
    where.ends_with_sheet = true;
  } else {
    sheet = config.glass;
    if (sheet.number == 0) sheet.number = 1;
  }
  // Kept for Read type 0x81, which derives the paper size code from it.
  last_sheet_ = sheet;
  emuscsi::ScanSpec s;
  s.x_resolution = static_cast<int>(be(&w[2], 2));
  s.y_resolution = static_cast<int>(be(&w[4], 2));
  s.x_offset = static_cast<int>(be(&w[6], 4));
  s.y_offset = static_cast<int>(be(&w[10], 4));
  s.width = static_cast<int>(be(&w[14], 4));
  s.length = static_cast<int>(be(&w[18], 4));
  s.brightness = w[22];
  s.threshold = w[23];
  s.contrast = w[24];
  s.composition = w[25];
  s.halftone = w[27] == 3 ? 3 : 2;
  s.reverse = Bilevel(s.composition) && (w[29] & 0x80);
  s.mirror = (w[31] & 0x80) != 0;
  // The same sheet scanned through the same window gives the same bytes: the
  // last page is kept.
  std::ostringstream k;
  // The raw descriptor carries all scan settings, including the compression. Whatever else comes
  // to affect the rendered or encoded bytes has to join this key, or a changed setup would get the
  // old page.
  k.write(reinterpret_cast<const char*>(w.data()), static_cast<std::streamsize>(w.size()));
  k << '|' << sheet.width << ' ' << sheet.length << ' ' << static_cast<int>(sheet.content) << ' ' << sheet.picture
    << ' ' << sheet.number << ' ' << where.left << ' ' << where.ends_with_sheet << ' ' << config.jpeg_quality << ' '
    << config.jpeg_pad;
  const std::string key = k.str();
  if (!cache_ || cache_key_ != key) {
    SentPage page;
    page.page = emuscsi::RenderPage(sheet, where, s);
    page.compression = w[32];
    page.stream = Encode(page.page, page.compression, config.jpeg_quality, config.jpeg_pad, s.x_resolution,
                         s.y_resolution);
    cache_ = std::move(page);
    cache_key_ = key;
  }
  // A copy, because Read moves current_ into sent at the end of the page while the cache must
  // survive for the next scan.
  current_ = *cache_;
  offset_ = 0;
  // Arms the configured fault again, so it strikes once per scan.
  fault_done_ = false;
  ScannerAnswer a;
  // The page is ready before the hold is reported; each held scan uses up one of the count.
  if (config.hold_scans > 0) {
    --config.hold_scans;
    a.hold = true;
  }
  return a;
}

ScannerAnswer ScannerModel::Read(int type, int qualifier, std::uint32_t length) {
  ScannerAnswer a;
  switch (type) {
    case 0x00: {
      if (!current_) return Check(0x05, 0x2C, 0x00);
      const std::size_t size = current_->stream.size();
      const std::size_t n = std::min<std::size_t>(length, size - offset_);
      // The fault strikes on the first read that reaches half of the stream. For 100000 bytes in
      // reads of 30000 that is the second, as 60000 >= 50000. It returns before offset_ moves, so
      // a repeated read gets the proper bytes.
      if (config.fault != ScannerConfig::Fault::none && config.fault != ScannerConfig::Fault::trickle &&
          !fault_done_ && offset_ + n >= size / 2) {
        fault_done_ = true;
        a.action = config.fault == ScannerConfig::Fault::reset    ? ScannerAnswer::Action::reset
                   : config.fault == ScannerConfig::Fault::silent ? ScannerAnswer::Action::silent
                                                                   : ScannerAnswer::Action::garbage;
        // Filler that is 512 bytes longer than the room the command announced.
        a.data.assign(static_cast<std::size_t>(length) + 512, 0x5A);
        return a;
      }
      if (config.fault == ScannerConfig::Fault::trickle && !fault_done_ && offset_ + n >= size / 2) {
        fault_done_ = true;
        a.action = ScannerAnswer::Action::trickle;  // the right data, slowly
      }
      a.data.assign(current_->stream.begin() + static_cast<long>(offset_),
                    current_->stream.begin() + static_cast<long>(offset_ + n));
      offset_ += n;
      // The page is finished with its last byte. An empty stream is finished by its first read.
      if (offset_ >= size) {
        sent.push_back(std::move(*current_));
        current_.reset();
      }
      // A short read carries its data together with CHECK CONDITION and sense key 0. For 100000
      // bytes in reads of 65536, the second returns 34464 bytes this way.
      if (n < length) {
        a.status = 2;
        a.sense[1] = 0x00;
        a.sense[2] = 0x05;  // end of data
      }
      return a;
    }
    case 0x02: case 0x03: {
      auto& tables = type == 0x02 ? dither : gamma;
      auto it = tables.find(qualifier);
      if (it == tables.end()) return Check(0x05, 0x24, 0x00);
      a.data = it->second;
      break;
    }
    case 0x80:
      a.data.assign(imprint.begin(), imprint.end());
      break;
    case 0x81: {
      a.data.assign(18, 0);
      put_be(&a.data[0], 4, config.paper_x_offset);
      put_be(&a.data[4], 4, config.paper_width);
      // A negative paper_code means the code is derived from the sheet scanned last.
      a.data[8] = static_cast<std::uint8_t>(
          config.paper_code >= 0 ? config.paper_code : emuscsi::SizeCodeOf(last_sheet_.width, last_sheet_.length));
      break;
    }
    case 0x84:
      a.data.assign(4, 0);
      put_be(&a.data[0], 4, config.paper_length);
      break;
    case 0x86: {
      const bool paper = next_sheet_ < config.feeder.size();
      // Starts from the configured bits and only adds to them: 0x01 and 0x08 when no sheet is
      // left, 0x20 when no document lies on the glass.
      std::uint8_t s = config.feeder_bits;
      if (!paper) s |= 0x01 | 0x08;
      if (!config.doc_on_glass) s |= 0x20;
      a.data.assign(1, s);
      break;
    }
    default:
      return Check(0x05, 0x24, 0x00);
  }
  // The types other than image data are cut to the requested length and still answer GOOD.
  if (a.data.size() > length) a.data.resize(length);
  return a;
}

// The block must have at least one byte. Later bytes are read through at, which gives 0 past the
// end, so a short block acts as if filled with zeros.
ScannerAnswer ScannerModel::Handle(const std::vector<std::uint8_t>& cdb, const std::vector<std::uint8_t>& out) {
  ScannerAnswer a;
  const std::uint8_t op = cdb[0];
  auto at = [&](std::size_t i) -> std::uint32_t { return i < cdb.size() ? cdb[i] : 0; };
  switch (op) {
    case 0x00: case 0x16: case 0x17: case 0x31:
      if (op == 0x31 && current_) current_.reset();
      return a;
    case 0x12: {
      a.data.assign(36, ' ');
      a.data[0] = 0x06;
      a.data[1] = a.data[2] = a.data[3] = 0;
      // The bytes that follow this one: 36 - 5 = 31.
      a.data[4] = 31;
      a.data[5] = a.data[6] = a.data[7] = 0;
      std::memcpy(&a.data[8], config.vendor.data(), std::min<std::size_t>(8, config.vendor.size()));
      std::memcpy(&a.data[16], config.product.data(), std::min<std::size_t>(16, config.product.size()));
      std::memcpy(&a.data[32], config.revision.data(), std::min<std::size_t>(4, config.revision.size()));
      if (a.data.size() > at(4)) a.data.resize(at(4));
      return a;
    }
    case 0x15: {
      // Takes a 4-byte header and one page whose length byte is 6, so exactly 8 bytes, code and
      // length included, are stored.
      if (out.size() < 12 || out[5] != 6) return Check(0x05, 0x1A, 0x00);
      pages[out[4]] = std::vector<std::uint8_t>(out.begin() + 4, out.begin() + 12);
      return a;
    }
    case 0x1B:
      return Scan();
    case 0x24:
      return SetWindow(out);
    case 0x25: {
      a.data.assign(8 + 320, 0);
      put_be(&a.data[6], 2, 320);
      auto it = windows.find(static_cast<int>(at(5)));
      if (it != windows.end()) {
        std::copy(it->second.begin(), it->second.end(), a.data.begin() + 8);
      } else {
        // A window never set is answered with zeros and the requested id instead of a refusal.
        a.data[8] = static_cast<std::uint8_t>(at(5));
        a.data[8 + 40] = 0x5A;  // a vendor byte the module keeps
      }
      const std::uint32_t length = (at(6) << 16) | (at(7) << 8) | at(8);
      if (a.data.size() > length) a.data.resize(length);
      return a;
    }
    case 0x28:
      return Read(static_cast<int>(at(2)), static_cast<int>((at(4) << 8) | at(5)), (at(6) << 16) | (at(7) << 8) | at(8));
    case 0x2A: {
      const int type = static_cast<int>(at(2));
      const int qualifier = static_cast<int>((at(4) << 8) | at(5));
      if (type == 0x02 || type == 0x03) {
        std::vector<std::uint8_t> t(258, 0);
        // Cuts longer tables and pads shorter ones with zeros, so a stored table has 258 bytes. A
        // new qualifier adds a table.
        std::copy(out.begin(), out.begin() + static_cast<long>(std::min<std::size_t>(out.size(), 258)), t.begin());
        (type == 0x02 ? dither : gamma)[qualifier] = t;
      } else if (type == 0x80) {
        imprint.assign(out.begin(), out.end());
      } else {
        return Check(0x05, 0x24, 0x00);
      }
      return a;
    }
    case 0x34: {
      const std::uint32_t length = (at(7) << 8) | at(8);
      a.data.assign(length, 0);
      std::int64_t left = current_ ? static_cast<std::int64_t>(current_->stream.size() - offset_) : 0;
      // announce_extra makes the announced size differ from what is really left; a negative sum is
      // reported as 0.
      left = std::max<std::int64_t>(0, left + config.announce_extra);
      // The count starts at byte 9: four bytes need an answer of 13, three fit in 12, and a
      // shorter answer carries none.
      if (length >= 13) put_be(&a.data[9], 4, static_cast<std::uint64_t>(left));
      else if (length >= 12) put_be(&a.data[9], 3, static_cast<std::uint64_t>(left));
      if (config.buffer_status_bytes > 0 && a.data.size() > static_cast<std::size_t>(config.buffer_status_bytes))
        a.data.resize(static_cast<std::size_t>(config.buffer_status_bytes));
      return a;
    }
    default:
      return Check(0x05, 0x20, 0x00);
  }
}

}  // namespace emunet
