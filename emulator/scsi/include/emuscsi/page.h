// The paper the emulated scanners scan and the image data they make of it.
//
// A sheet is a size and what is printed on it: by default a synthetic
// document (a title with its page number, lines of text-like strokes, rules,
// a grey ramp and colour patches), or a picture from a PNM or PNG file, or
// nothing. RenderPage scans a sheet as one window of the device asks for:
// resolution, area, composition, threshold or halftone, gamma table, reverse
// image and mirror. Everything is deterministic: the same sheet and window
// always give the same bytes.
//
// Image data of a line, as the devices send it (SCSI-2 conventions):
//   line art, halftone (compositions 0, 1): 1 bit per pixel, the first pixel
//     in the most significant bit, a set bit black (white with reverse image);
//   grey (2, and the unused 6): 1 byte per pixel, 0 black, 255 white;
//   eight colours (3, 4): three planes of 1 bit per pixel, a set bit the
//     colour present (reverse image: absent);
//   24-bit colour (5, 7): three planes of 1 byte per pixel;
// colour planes in the order of colour_planes.h, each plane a whole number of
// bytes.
#pragma once

#include "emuscsi/types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emuscsi {

struct Sheet {
  enum class Content : std::uint8_t { document, blank, picture };
  int width = 2100;   // tenths of a millimetre across the feed direction
  int length = 2970;  // tenths of a millimetre along it
  Content content = Content::document;
  std::string picture;   // PNM or PNG file for Content::picture
  int picture_dpi = 300; // the picture's resolution on the sheet
  double skew = 0;       // degrees, counter-clockwise: the sheet lies turned on the glass or in the feeder
  bool jam = false;      // the sheet jams when half of it has been read
  int number = 0;        // page number printed on the document; 0: its place in the stack (from 1)
  bool turned = false;   // the sheet lies turned over: the side read first is its back
};

// A sheet described as text: a size ("A4", "B5", "letter", "legal",
// "210x297" in millimetres, optionally "landscape"), then options:
// "skew DEGREES", "blank", "picture PATH [dpi N]", "jam", "number N".
// "picture PATH" without a size takes its size from the picture.
EMUSCSI_EXPORT std::optional<Sheet> ParseSheet(std::string_view text, std::string* error = nullptr);

// The emulator's table of standard sizes: the size code a size-detecting
// device reports for a sheet fed as it lies (0x80 added when it is fed
// portrait), or 0 when the size is not a standard one. Sizes match within
// 2 mm.
EMUSCSI_EXPORT std::uint8_t SizeCodeOf(int width, int length);

// What one window asks for.
struct ScanSpec {
  int x_resolution = 300, y_resolution = 300;  // dots per inch
  int x_offset = 0, y_offset = 0;              // pixels at the resolutions, from the scan area's corner
  int width = 2480, length = 3507;             // pixels
  int composition = 2;
  int threshold = 0;       // line art: a pixel darker than this is black; 0 means 128
  int halftone = 2;        // halftones: 2 an ordered pattern, 3 error diffusion
  Bytes pattern;           // ordered pattern thresholds, row by row; empty: an 8 x 8 ordered matrix
  int pattern_rows = 0, pattern_columns = 0;
  bool reverse = false;    // reverse image: white pixels as set bits
  bool mirror = false;     // each line right to left
  Bytes gamma;             // 256 output levels, or empty for none
  int brightness = 0;      // 1 to 255, 128 (or 0) leaves the levels: lower darker, higher lighter
  int contrast = 0;        // 1 to 255, 128 (or 0) leaves the levels: lower flatter, higher steeper
};

// Where the sheet lies in the scan area.
struct Placement {
  int left = 0;              // tenths of a millimetre from the area's left edge to the sheet's
  bool ends_with_sheet = false;  // a fed sheet: the page ends where the sheet does
  bool black_background = false; // what the scanner sees beside and below the sheet
  bool back = false;         // the sheet's back side (another document, marked as the back)
};

struct Page {
  int pixels_per_line = 0;
  int lines = 0;
  int bytes_per_line = 0;
  int composition = 0;
  Bytes data;  // lines * bytes_per_line
  bool operator==(const Page&) const = default;
};


EMUSCSI_EXPORT int BytesPerLine(int composition, int pixels);

// Scans the sheet as a device sends its page: the bytes come as they are
// asked for, in any count, each line rendered when it is reached and, where
// the count holds whole lines, straight into the caller's memory; no page
// buffer is kept. The bytes are RenderPage's. The sheet, placement and scan
// are copied: the renderer needs nothing of the caller's once made.
class EMUSCSI_EXPORT PageRenderer {
 public:
  PageRenderer(const Sheet& sheet, const Placement& where, const ScanSpec& scan);
  ~PageRenderer();
  PageRenderer(const PageRenderer&) = delete;
  PageRenderer& operator=(const PageRenderer&) = delete;

  int pixels_per_line() const;
  int lines() const;
  int bytes_per_line() const;
  int composition() const;
  std::size_t size() const;  // lines * bytes_per_line
  std::size_t sent() const;  // bytes read so far

  // The page's next bytes into out (room for n): answers how many there
  // were, fewer than n only at the page's end.
  std::size_t Read(std::uint8_t* out, std::size_t n);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Scans the sheet; an unreadable picture scans as a blank sheet.
EMUSCSI_EXPORT Page RenderPage(const Sheet& sheet, const Placement& where, const ScanSpec& scan);

}  // namespace emuscsi
