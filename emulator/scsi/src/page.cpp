// Sheets and the image data the emulated scanners make of them.

#include "emuscsi/page.h"

#include <colour_planes.h>
#include <huge_pages.h>
#include <leptonica_bound.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <sstream>

namespace emuscsi {
namespace {

// ---- Standard sizes (tenths of a millimetre, as fed portrait) ----

struct NamedSize {
  const char* name;
  int width, length;
  std::uint8_t code;  // the code of the size fed portrait; fed landscape it is 0x80 lower
};

constexpr NamedSize kSizes[] = {
    {"a3", 2970, 4200, 0x84},     {"a4", 2100, 2970, 0x85},     {"a5", 1480, 2100, 0x86},
    {"a6", 1050, 1480, 0x87},     {"b4", 2570, 3640, 0x8D},     {"b5", 1820, 2570, 0x8E},
    {"b6", 1280, 1820, 0x8F},     {"letter", 2159, 2794, 0xA6}, {"legal", 2159, 3556, 0xA4},
    {"ledger", 2794, 4318, 0xA0}, {"statement", 1397, 2159, 0xAC},
};

constexpr int kSizeTolerance = 20;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool parse_double(std::string_view s, double& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && std::isfinite(out);
}

// "210x297" in millimetres.
bool parse_dimensions(std::string_view s, int& width, int& length) {
  auto x = s.find('x');
  if (x == std::string_view::npos) return false;
  double w, l;
  if (!parse_double(s.substr(0, x), w) || !parse_double(s.substr(x + 1), l)) return false;
  if (w <= 0 || l <= 0 || w > 5000 || l > 5000) return false;
  width = static_cast<int>(std::lround(w * 10));
  length = static_cast<int>(std::lround(l * 10));
  return width > 0 && length > 0;
}

// ---- The 5 x 7 font of the synthetic documents ----

struct Glyph {
  char c;
  std::uint8_t rows[7];  // bit 4 the leftmost column
};

constexpr Glyph kFont[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
};

const std::uint8_t* glyph_rows(char c) {
  static const std::array<const std::uint8_t*, 128> table = [] {
    std::array<const std::uint8_t*, 128> t{};
    for (const Glyph& g : kFont) t[static_cast<unsigned char>(g.c)] = g.rows;
    return t;
  }();
  auto u = static_cast<unsigned char>(c);
  return u < 128 ? table[u] : nullptr;
}

// ---- The synthetic document ----

struct Rgb {
  std::uint8_t r, g, b;
};

constexpr Rgb kPaper{248, 248, 248};
constexpr Rgb kInk{24, 24, 24};
constexpr Rgb kPatches[8] = {{24, 24, 24},   {220, 30, 30},  {30, 180, 60},  {30, 60, 200},
                             {30, 190, 220}, {210, 40, 180}, {240, 220, 40}, {248, 248, 248}};

// A line of text: glyphs of unit u (mm) with their top at y, from x.
struct TextLine {
  double x, y, unit;
  std::string text;
};

// A filled rectangle (mm).
struct Box {
  double x0, y0, x1, y1;
  Rgb colour;
};

// Deterministic words for the body text.
std::string body_line(std::uint32_t seed, std::size_t columns) {
  std::string s;
  std::uint32_t state = seed * 2654435761u + 0x9E3779B9u;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  while (s.size() < columns) {
    std::size_t word = 2 + next() % 8;
    for (std::size_t i = 0; i < word && s.size() < columns; ++i) s.push_back(static_cast<char>('A' + next() % 26));
    if (s.size() < columns) s.push_back(' ');
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A band of boxes sharing their top and bottom, searched only when y lies in it.
struct Band {
  double y0, y1;
  std::vector<Box> boxes;  // ascending x
};

// Body text: lines of a fixed pitch from a top.
struct TextBlock {
  double top, pitch;
  std::vector<TextLine> lines;
};

// What one line of a sheet shows.
struct RowPlan {
  enum class Kind { paper, boxes, text, picture } kind = Kind::paper;
  const Band* band = nullptr;
  const TextLine* text = nullptr;
  int glyph_row = 0;
  const l_uint32* picture_row = nullptr;
  bool operator==(const RowPlan&) const = default;
};

class Document {
 public:
  Document(const Sheet& sheet, bool back, int number) {
    const double width = sheet.width / 10.0, length = sheet.length / 10.0;
    const double margin = 15, right = width - margin;
    const double text_width = std::max(0.0, right - margin);
    title_ = {margin, 12, 1.0, "KESTO TEST PAGE " + std::to_string(number) + (back ? " BACK" : "")};
    rule(21, 22, margin, right);
    const double unit = 0.5, pitch = 5.5, advance = 6 * unit;
    const auto columns = static_cast<std::size_t>(text_width / advance);
    auto body = [&](double from, double to, std::uint32_t seed) {
      TextBlock block{from, pitch, {}};
      for (int i = 0; from + i * pitch + 7 * unit <= to; ++i)
        block.lines.push_back({margin, from + i * pitch, unit, body_line(seed + static_cast<std::uint32_t>(i), columns)});
      blocks_.push_back(std::move(block));
    };
    // In unsigned arithmetic: an endless feeder's sheet numbers grow past
    // what the product holds in an int.
    const std::uint32_t seed = static_cast<std::uint32_t>(number) * 1000u + (back ? 500u : 0u);
    if (back) {
      body(27, length - margin, seed);
      return;
    }
    body(26, 26 + 12 * pitch, seed);
    rule(93, 93.5, margin, right);
    Band ramp{97, 112, {}};  // 16 steps from black to white
    for (int k = 0; k < 16; ++k) {
      auto level = static_cast<std::uint8_t>(255 * k / 15);
      ramp.boxes.push_back({margin + text_width * k / 16, 97, margin + text_width * (k + 1) / 16, 112,
                            {level, level, level}});
    }
    bands_.push_back(std::move(ramp));
    Band patches{115, 128, {}};  // colour patches 2 mm apart
    const double patch = std::max(0.0, (text_width - 7 * 2) / 8);
    for (int k = 0; k < 8; ++k)
      patches.boxes.push_back({margin + k * (patch + 2), 115, margin + k * (patch + 2) + patch, 128, kPatches[k]});
    bands_.push_back(std::move(patches));
    rule(131, 131.5, margin, right);
    body(135, length - margin, seed + 100);
  }

  Rgb At(double x, double y) const {
    for (const Band& b : bands_) {
      if (y < b.y0 || y >= b.y1) continue;
      return BoxAt(b, x);
    }
    if (const TextLine* t = line_at(y)) return glyph_at(*t, x, y);
    return kPaper;
  }

  // What the line at y shows, found once for all its points (At gives the
  // same answers point by point).
  RowPlan Plan(double y) const {
    RowPlan plan;
    for (const Band& b : bands_) {
      if (y < b.y0 || y >= b.y1) continue;
      plan.kind = RowPlan::Kind::boxes;
      plan.band = &b;
      return plan;
    }
    if (const TextLine* t = line_at(y)) {
      plan.kind = RowPlan::Kind::text;
      plan.text = t;
      plan.glyph_row = GlyphRow(*t, y);
    }
    return plan;
  }

  static Rgb BoxAt(const Band& b, double x) {
    for (const Box& box : b.boxes)
      if (x >= box.x0 && x < box.x1) return box.colour;
    return kPaper;
  }

  static int GlyphRow(const TextLine& t, double y) { return std::clamp(static_cast<int>((y - t.y) / t.unit), 0, 6); }

  // The glyph and the column in it that x falls on, or -1 where x lies
  // before the line or in the gap between glyphs.
  static std::pair<long, int> GlyphColumn(const TextLine& t, double x) {
    double cx = (x - t.x) / t.unit;
    if (cx < 0) return {-1, 0};
    auto column = static_cast<std::size_t>(cx);
    const std::size_t in = column % 6;
    if (in >= 5) return {-1, 0};
    return {static_cast<long>(std::min<std::size_t>(column / 6, 0x7fffffff)), static_cast<int>(in)};
  }

  // Whether the glyph's point is ink (the rest is paper).
  static bool GlyphInk(const TextLine& t, long index, int in, int row) {
    if (index < 0 || static_cast<std::size_t>(index) >= t.text.size()) return false;
    const std::uint8_t* rows = glyph_rows(t.text[static_cast<std::size_t>(index)]);
    if (!rows) return false;
    return (rows[row] >> (4 - in)) & 1;
  }

  static Rgb GlyphPixel(const TextLine& t, long index, int in, int row) {
    return GlyphInk(t, index, in, row) ? kInk : kPaper;
  }

 private:
  void rule(double y0, double y1, double x0, double x1) { bands_.push_back({y0, y1, {{x0, y0, x1, y1, kInk}}}); }

  const TextLine* line_at(double y) const {
    if (y >= title_.y && y < title_.y + 7 * title_.unit) return &title_;
    for (const TextBlock& b : blocks_) {
      if (y < b.top || b.lines.empty()) continue;
      auto i = static_cast<std::size_t>((y - b.top) / b.pitch);
      if (i >= b.lines.size()) continue;
      const TextLine& t = b.lines[i];
      if (y >= t.y && y < t.y + 7 * t.unit) return &t;
      return nullptr;
    }
    return nullptr;
  }

  static Rgb glyph_at(const TextLine& t, double x, double y) {
    const auto [index, in] = GlyphColumn(t, x);
    return GlyphPixel(t, index, in, GlyphRow(t, y));
  }

  TextLine title_;
  std::vector<Band> bands_;
  std::vector<TextBlock> blocks_;
};

// A picture held; made only once Leptonica is loaded.
struct PixDeleter {
  void operator()(PIX* p) const { leptonica::Get()->pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

// A picture as 32-bit pixels, or none when it cannot be read (or Leptonica,
// which reads it, cannot be loaded: why says so).
PixPtr load_picture(const std::string& path, std::string* why = nullptr) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return nullptr;
  const leptonica::Functions* lept = leptonica::Get();
  if (!lept) {
    if (why) *why = leptonica::Bound().why();
    return nullptr;
  }
  PixPtr raw(lept->pixRead(path.c_str()));
  if (!raw) return nullptr;
  return PixPtr(lept->pixConvertTo32(raw.get()));
}

// What the sheet shows at a point (mm from its top left corner).
class SheetFace {
 public:
  SheetFace(const Sheet& sheet, bool back)
      : sheet_(sheet), document_(sheet, back, sheet.number > 0 ? sheet.number : 1) {
    if (sheet.content == Sheet::Content::picture && !back) {
      picture_ = load_picture(sheet.picture);
      if (picture_) {
        const leptonica::Functions* lept = leptonica::Get();
        data_ = lept->pixGetData(picture_.get());
        wpl_ = lept->pixGetWpl(picture_.get());
        pw_ = static_cast<int>(lept->pixGetWidth(picture_.get()));
        ph_ = static_cast<int>(lept->pixGetHeight(picture_.get()));
      }
    }
    back_ = back;
  }

  Rgb At(double x, double y) const {
    switch (sheet_.content) {
      case Sheet::Content::blank: return kPaper;
      case Sheet::Content::picture: {
        if (back_ || !picture_) return kPaper;
        const double dots = sheet_.picture_dpi / 25.4;
        auto px = static_cast<int>(x * dots), py = static_cast<int>(y * dots);
        if (px < 0 || py < 0 || px >= pw_ || py >= ph_) return kPaper;
        l_uint32 v = data_[static_cast<std::size_t>(py) * static_cast<std::size_t>(wpl_) + static_cast<std::size_t>(px)];
        return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                static_cast<std::uint8_t>(v >> 8)};
      }
      case Sheet::Content::document: break;
    }
    return document_.At(x, y);
  }

  // The line at y, for At(x, plan): the same answers as At(x, y).
  RowPlan Plan(double y) const {
    switch (sheet_.content) {
      case Sheet::Content::blank: return {};
      case Sheet::Content::picture: {
        RowPlan plan;
        if (back_ || !picture_) return plan;
        const double dots = sheet_.picture_dpi / 25.4;
        auto py = static_cast<int>(y * dots);
        if (py < 0 || py >= ph_) return plan;
        plan.kind = RowPlan::Kind::picture;
        plan.picture_row = data_ + static_cast<std::size_t>(py) * static_cast<std::size_t>(wpl_);
        return plan;
      }
      case Sheet::Content::document: break;
    }
    return document_.Plan(y);
  }

  Rgb At(double x, const RowPlan& plan) const {
    switch (plan.kind) {
      case RowPlan::Kind::paper: return kPaper;
      case RowPlan::Kind::boxes: return Document::BoxAt(*plan.band, x);
      case RowPlan::Kind::text: {
        const auto [index, in] = Document::GlyphColumn(*plan.text, x);
        return Document::GlyphPixel(*plan.text, index, in, plan.glyph_row);
      }
      case RowPlan::Kind::picture: return PicturePixel(plan.picture_row, PictureColumn(x));
    }
    return kPaper;
  }

  // The picture's column that x falls on, or -1 beside the picture: the
  // same for every line, so a page finds it once a point.
  int PictureColumn(double x) const {
    const double dots = sheet_.picture_dpi / 25.4;
    auto px = static_cast<int>(x * dots);
    return px < 0 || px >= pw_ ? -1 : px;
  }

  // A picture line's pixel at a column PictureColumn found.
  static Rgb PicturePixel(const l_uint32* row, int column) {
    if (column < 0) return kPaper;
    l_uint32 v = row[column];
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8)};
  }

 private:
  const Sheet& sheet_;
  Document document_;
  PixPtr picture_;
  l_uint32* data_ = nullptr;
  int wpl_ = 0, pw_ = 0, ph_ = 0;
  bool back_ = false;
};

std::uint8_t luminance(Rgb c) { return static_cast<std::uint8_t>((77 * c.r + 150 * c.g + 29 * c.b) >> 8); }

// The ordered 8 x 8 matrix, as thresholds 2 to 254.
std::uint8_t ordered_threshold(int x, int y) {
  static constexpr std::uint8_t kBayer[8][8] = {
      {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
      {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
      {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
  return static_cast<std::uint8_t>(kBayer[y & 7][x & 7] * 4 + 2);
}

// The window's brightness and contrast on a level, as the device applies
// them before its threshold: contrast scales the levels about the middle grey
// (by contrast / 128), brightness moves them (by brightness - 128). 0 and
// 128 leave the levels as they are.
std::uint8_t BrightnessAndContrast(const ScanSpec& scan, std::uint8_t v) {
  const bool brightness = scan.brightness != 0 && scan.brightness != 128;
  const bool contrast = scan.contrast != 0 && scan.contrast != 128;
  if (!brightness && !contrast) return v;
  const double factor = contrast ? scan.contrast / 128.0 : 1.0;
  const double shift = brightness ? scan.brightness - 128 : 0;
  const double x = (v - 128.0) * factor + 128.0 + shift;
  return static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(x)), 0, 255));
}

// What the window makes of each level the sheet shows: its gamma table,
// then brightness and contrast. Each depends on the level alone, so a page
// looks them up in one table.
std::array<std::uint8_t, 256> LevelsOf(const ScanSpec& scan) {
  std::array<std::uint8_t, 256> levels{};
  const bool gamma = scan.gamma.size() >= 256;
  for (int v = 0; v < 256; ++v) {
    const auto given = static_cast<std::uint8_t>(v);
    levels[static_cast<std::size_t>(v)] = BrightnessAndContrast(scan, gamma ? scan.gamma[given] : given);
  }
  return levels;
}

// Turns one plane of levels into bits: a bit is set for a pixel whose level
// lies below its threshold ("dark"); error diffusion keeps its state between
// lines in err_.
class Binariser {
 public:
  // The buffers of error diffusion are made by its first line.
  Binariser(const ScanSpec& scan, int /*width*/) : scan_(scan) {}

  // A diffused line's bits are written once a wave's lines are waiting, or by
  // Finish (below): out must stay valid until then (levels need not, they
  // are copied).
  void Line(const std::uint8_t* levels, int width, int y, bool halftone, bool set_when_dark, std::uint8_t* out) {
    const int threshold = scan_.threshold > 0 ? std::min(scan_.threshold, 255) : 128;
    const bool diffuse = halftone && scan_.halftone == 3;
    // A pixel's bit is set when its darkness is the one asked for; reversing
    // the image turns that round.
    const bool set_if_dark = set_when_dark != scan_.reverse;
    if (diffuse) {
      if (width <= 0) return;
      if (width != width_) {
        Finish();
        Size(width);
      }
      std::memcpy(rows_.data() + static_cast<std::size_t>(waiting_) * stride_ + kLag * waiting_, levels,
                  static_cast<std::size_t>(width));
      out_[waiting_] = out;
      set_if_dark_[waiting_] = set_if_dark;
      if (++waiting_ == lanes_) Diffuse();
      return;
    }
    Pack(levels, Thresholds(width, y, halftone, threshold), width, set_if_dark, out);
  }

  // Diffuses the lines still waiting (at the page's end); the error carried
  // down stays, so more lines may follow.
  void Finish() {
    if (waiting_ > 0) Diffuse();
  }

 private:
#if defined(__x86_64__) || defined(__i386__)
  // Pack's pixels 32 at a time, each eight bytes of the mask turned round by
  // one shuffle; answers how many pixels are done.
  [[gnu::target("avx2")]] static int PackAvx2(const std::uint8_t* levels, const std::uint8_t* t, int width,
                                              bool set_if_dark, std::uint8_t* out) {
    const __m256i turn = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                          15, 14, 13, 12, 11, 10, 9, 8);
    const std::uint32_t dark = set_if_dark ? 0xFFFFFFFFu : 0u;
    int x = 0;
    for (; x + 32 <= width; x += 32) {
      const __m256i level = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(levels + x));
      const __m256i threshold = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + x));
      const __m256i light = _mm256_cmpeq_epi8(_mm256_min_epu8(level, threshold), threshold);
      const std::uint32_t bits =
          static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_shuffle_epi8(light, turn))) ^ dark;
      std::memcpy(out + (x >> 3), &bits, sizeof bits);
    }
    return x;
  }
#endif

  // Each pixel's threshold: the one level, or this line's row of the
  // ordered pattern repeated across. A page has as many rows of them as its
  // pattern has; each is made the first time a line needs it.
  const std::uint8_t* Thresholds(int width, int y, bool halftone, int threshold) {
    const bool have_pattern =
        halftone && !scan_.pattern.empty() && scan_.pattern_rows > 0 && scan_.pattern_columns > 0 &&
        scan_.pattern.size() >= static_cast<std::size_t>(scan_.pattern_rows * scan_.pattern_columns);
    const int rows = !halftone ? 1 : have_pattern ? scan_.pattern_rows : 8;
    if (width != thresholds_width_ || rows != threshold_rows_) {
      thresholds_width_ = width;
      threshold_rows_ = rows;
      thresholds_.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(width), 0);
      threshold_made_.assign(static_cast<std::size_t>(rows), false);
    }
    const int at = y % rows;
    std::uint8_t* const row = thresholds_.data() + static_cast<std::size_t>(at) * static_cast<std::size_t>(width);
    if (threshold_made_[static_cast<std::size_t>(at)]) return row;
    threshold_made_[static_cast<std::size_t>(at)] = true;
    if (!halftone) {
      std::memset(row, threshold, static_cast<std::size_t>(width));
      return row;
    }
    const int period = std::min(have_pattern ? scan_.pattern_columns : 8, width);
    for (int k = 0; k < period; ++k)
      row[k] = have_pattern ? scan_.pattern[static_cast<std::size_t>(at * scan_.pattern_columns + k)]
                            : ordered_threshold(k, at);
    // The row repeated: what is filled so far is copied after itself.
    for (int filled = period; filled < width; filled *= 2)
      std::memcpy(row + filled, row, static_cast<std::size_t>(std::min(filled, width - filled)));
    return row;
  }

  // Eight pixels a byte, the leftmost in the high bit: a bit is set for a
  // pixel whose level lies below its threshold (t), or, unless set_if_dark,
  // for one whose level does not.
  static void Pack(const std::uint8_t* levels, const std::uint8_t* t, int width, bool set_if_dark, std::uint8_t* out) {
    const unsigned flip = set_if_dark ? 0u : 0xFFu;
    int x = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (Avx2()) x = PackAvx2(levels, t, width, set_if_dark, out);
#endif
#if defined(__SSE2__)
    // Sixteen pixels at a time: all ones in the byte of a light pixel (its
    // threshold no more than its level), each eight bytes turned round so
    // that the leftmost pixel's bit of the mask is the highest of its byte.
    const unsigned dark = set_if_dark ? 0xFFFFu : 0u;
    for (; x + 16 <= width; x += 16) {
      const __m128i level = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + x));
      const __m128i threshold = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + x));
      __m128i light = _mm_cmpeq_epi8(_mm_min_epu8(level, threshold), threshold);
      light = _mm_shufflehi_epi16(_mm_shufflelo_epi16(light, 0x1B), 0x1B);
      light = _mm_or_si128(_mm_slli_epi16(light, 8), _mm_srli_epi16(light, 8));
      // The first eight pixels' byte first (the processor stores the low byte first).
      const auto bits = static_cast<std::uint16_t>(static_cast<unsigned>(_mm_movemask_epi8(light)) ^ dark);
      std::memcpy(out + (x >> 3), &bits, sizeof bits);
    }
#endif
    for (; x + 8 <= width; x += 8) {
      unsigned b = 0;
      for (int j = 0; j < 8; ++j) b = (b << 1) | (levels[x + j] < t[x + j] ? 1u : 0u);
      out[x >> 3] = static_cast<std::uint8_t>(b ^ flip);
    }
    if (x < width) {
      unsigned b = 0;
      for (int j = x; j < width; ++j) b = (b << 1) | (levels[j] < t[j] ? 1u : 0u);
      b = (b ^ (flip >> (8 - (width - x)))) << (8 - (width - x));
      out[x >> 3] = static_cast<std::uint8_t>(b);
    }
  }

  // Floyd-Steinberg in 16ths: 7 to the right, 3, 5 and 1 to the line below,
  // the quotient truncated toward zero; a level of 128 or more is light (255).
  //
  // One pixel's step depends on the one before it, so a single line is one
  // long chain of dependent steps. A wave of lines therefore goes at once,
  // as the lanes of vectors of 16-bit sums: at step t lane k works on pixel
  // t - kLag * k of its line. A pixel needs what the line above carries down
  // to the pixel right of it, complete once the line above has done the pixel
  // two to the right: kLag - 2 steps before. So the lanes of a step depend
  // only on earlier steps, and with kLag 8 every lane ends a byte of its line
  // at the same step. Each step's completed sums are kept (sums_), moved one
  // lane on, as the next lanes read them; lane 0 reads what the line before
  // the wave carried down (err_), and the wave's last line leaves its sums in
  // err_.
  // The sums stay within 16 bits: no error is beyond +-127, no sum beyond 16
  // errors.
  //
  // 32 lines in two vectors of 16 with AVX2, else 16 in two of 8: enough
  // chains to keep the processor busy, few enough to stay in its registers.
  static constexpr int kMostLanes = 32;
  static constexpr int kLag = 8;
  // A step's row in sums_: what each lane reads kLag - 2 steps later, lane
  // k - 1's sum in slot k (lane 0's from err_), so that each vector a step
  // reads is one a step wrote; then the last vector's lanes as they are,
  // the sum of the last lane among them.
  static constexpr int RowOf(int lanes) { return lanes + lanes / 2; }
  static constexpr int SlotOf(int lane, int lanes) { return lane + 1 < lanes ? lane + 1 : lanes + lanes / 2 - 1; }
  // The lanes as vectors of 8 (any processor) or of 16 (AVX2): sums, the
  // same bits unsigned, and a byte a lane. With AVX2 the levels of a step
  // are laid out as 16-bit lanes already (wide), so that a step reads them
  // as they are added.
  struct Vectors8 {
    using Lanes = std::int16_t __attribute__((vector_size(16)));
    using Words = std::uint16_t __attribute__((vector_size(16)));
    using ByteLanes = std::uint8_t __attribute__((vector_size(8)));
    static constexpr bool kWide = false;
  };
  struct Vectors16 {
    using Lanes = std::int16_t __attribute__((vector_size(32)));
    using Words = std::uint16_t __attribute__((vector_size(32)));
    using ByteLanes = std::uint8_t __attribute__((vector_size(16)));
    static constexpr bool kWide = true;
  };

  // Buffers for lines of the given width: each line's levels kLag pixels
  // further right than the line before, room for the steps of a whole wave.
  void Size(int width) {
    width_ = width;
    lanes_ = Avx2() ? 32 : 16;
    const int steps = width + 2 + kLag * (lanes_ - 1);
    stride_ = static_cast<std::size_t>((steps + 15) / 16 * 16);
    const auto lanes = static_cast<std::size_t>(lanes_);
    rows_.assign(lanes * stride_, 0);
    levels_.assign(lanes * stride_ * (lanes_ == 32 ? 2 : 1), 0);
    // kLag - 2 rows of nothing before the first step.
    sums_.assign((stride_ + kLag) * static_cast<std::size_t>(RowOf(lanes_)), 0);
    blocks_ = (stride_ / 8 + 15) / 16 * 16;
    bytes_.assign(blocks_ * lanes, 0);
    lines_.assign(blocks_ * lanes, 0);
    // kLag sums before pixel -1's.
    err_.resize(stride_ + 2 * kLag, 0);
  }

  std::int16_t* SumsOf(int step) {
    return sums_.data() + static_cast<std::ptrdiff_t>(step + kLag) * RowOf(lanes_);
  }

  // Sixteen rows of sixteen bytes (from, a row every in bytes) turned round
  // into sixteen columns (to, a column every out bytes).
  static void TurnRound(const std::uint8_t* from, std::size_t in, std::uint8_t* to, std::size_t out) {
#if defined(__SSE2__)
    __m128i a[16], b[16];
    for (int i = 0; i < 16; ++i) a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i * in));
    // Interleaved by bytes, then by pairs, fours and eights of them.
    for (int i = 0; i < 8; ++i) {
      b[2 * i] = _mm_unpacklo_epi8(a[2 * i], a[2 * i + 1]);
      b[2 * i + 1] = _mm_unpackhi_epi8(a[2 * i], a[2 * i + 1]);
    }
    for (int q = 0; q < 4; ++q) {
      a[4 * q] = _mm_unpacklo_epi16(b[4 * q], b[4 * q + 2]);
      a[4 * q + 1] = _mm_unpackhi_epi16(b[4 * q], b[4 * q + 2]);
      a[4 * q + 2] = _mm_unpacklo_epi16(b[4 * q + 1], b[4 * q + 3]);
      a[4 * q + 3] = _mm_unpackhi_epi16(b[4 * q + 1], b[4 * q + 3]);
    }
    for (int h = 0; h < 2; ++h)
      for (int m = 0; m < 4; ++m) {
        b[8 * h + 2 * m] = _mm_unpacklo_epi32(a[8 * h + m], a[8 * h + 4 + m]);
        b[8 * h + 2 * m + 1] = _mm_unpackhi_epi32(a[8 * h + m], a[8 * h + 4 + m]);
      }
    for (int i = 0; i < 8; ++i) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 2 * i * out), _mm_unpacklo_epi64(b[i], b[8 + i]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + (2 * i + 1) * out), _mm_unpackhi_epi64(b[i], b[8 + i]));
    }
#else
    for (std::size_t i = 0; i < 16; ++i)
      for (std::size_t k = 0; k < 16; ++k) to[k * out + i] = from[i * in + k];
#endif
  }

  // rows_ turned round: levels_ holds the lanes' levels of each step, lane k
  // of step t the level of pixel t - kLag * k of line k (0 outside it); with
  // 32 lanes (AVX2) in 16 bits each.
  void Transpose(int steps) {
#if defined(__x86_64__) || defined(__i386__)
    if (lanes_ == 32) return TransposeAvx2(rows_.data(), stride_, levels_.data(), steps);
#endif
    const auto lanes = static_cast<std::size_t>(lanes_);
    for (std::size_t t = 0; t < static_cast<std::size_t>(steps); t += 16)
      for (std::size_t k = 0; k < lanes; k += 16) TurnRound(rows_.data() + k * stride_ + t, stride_, levels_.data() + t * lanes + k, lanes);
  }

#if defined(__x86_64__) || defined(__i386__)
  // The same for 32 lanes, sixteen steps at a time: line k and line k + 16
  // share a vector, one in each half, and the halves are turned round as
  // TurnRound turns its tile, so that each vector ends as one step's row,
  // stored as two vectors of 16-bit levels.
  [[gnu::target("avx2")]] static void TransposeAvx2(const std::uint8_t* rows, std::size_t stride, std::uint8_t* levels,
                                                    int steps) {
    for (std::size_t t = 0; t < static_cast<std::size_t>(steps); t += 16) {
      __m256i a[16], b[16];
      for (std::size_t i = 0; i < 16; ++i) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + i * stride + t));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + (i + 16) * stride + t));
        a[i] = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
      }
      for (int i = 0; i < 8; ++i) {
        b[2 * i] = _mm256_unpacklo_epi8(a[2 * i], a[2 * i + 1]);
        b[2 * i + 1] = _mm256_unpackhi_epi8(a[2 * i], a[2 * i + 1]);
      }
      for (int q = 0; q < 4; ++q) {
        a[4 * q] = _mm256_unpacklo_epi16(b[4 * q], b[4 * q + 2]);
        a[4 * q + 1] = _mm256_unpackhi_epi16(b[4 * q], b[4 * q + 2]);
        a[4 * q + 2] = _mm256_unpacklo_epi16(b[4 * q + 1], b[4 * q + 3]);
        a[4 * q + 3] = _mm256_unpackhi_epi16(b[4 * q + 1], b[4 * q + 3]);
      }
      for (int h = 0; h < 2; ++h)
        for (int m = 0; m < 4; ++m) {
          b[8 * h + 2 * m] = _mm256_unpacklo_epi32(a[8 * h + m], a[8 * h + 4 + m]);
          b[8 * h + 2 * m + 1] = _mm256_unpackhi_epi32(a[8 * h + m], a[8 * h + 4 + m]);
        }
      std::uint8_t* const to = levels + t * 64;
      for (int i = 0; i < 16; ++i) {
        const __m256i step =
            i % 2 ? _mm256_unpackhi_epi64(b[i / 2], b[8 + i / 2]) : _mm256_unpacklo_epi64(b[i / 2], b[8 + i / 2]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i * 64), _mm256_cvtepu8_epi16(_mm256_castsi256_si128(step)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i * 64 + 32),
                            _mm256_cvtepu8_epi16(_mm256_extracti128_si256(step, 1)));
      }
    }
  }
#endif

  // bytes_ (a step's byte of each lane after the other, every eighth step)
  // turned round into lines_ (a lane's bytes after each other).
  void TransposeBytes(int blocks) {
    const auto lanes = static_cast<std::size_t>(lanes_);
    for (std::size_t block = 0; block < static_cast<std::size_t>(blocks); block += 16)
      for (std::size_t k = 0; k < lanes; k += 16) TurnRound(bytes_.data() + block * lanes + k, lanes, lines_.data() + k * blocks_ + block, blocks_);
  }

  // The state of the wave between steps, lane by lane: the sum for the
  // pixel to do (r), the two pending sums of the line below (p0, p1) and the
  // light bits of the byte being made.
  struct Wave {
    std::int16_t r[kMostLanes]{}, p0[kMostLanes]{}, p1[kMostLanes]{};
    std::uint16_t bits[kMostLanes]{};
  };
  struct Buffers {
    const std::uint8_t* levels;
    std::int16_t* sums;  // of step 0
    std::uint8_t* bytes;
    std::int16_t* err;
    int last;  // the last line's lane
  };
  // Which lanes are within their lines at the edges of a wave: those whose
  // x = t - from - kLag * lane lies above low and below high.
  struct Edge {
    int from, low, high;
  };

  // Steps from to to; at an edge the lanes before or past their line count
  // their errors as 0, which starts a line's sums and completes the last two
  // it carries down. Once the last line has started (kCarry), what it
  // carries down goes to err, behind where lane 0 reads, kLag steps later.
  template <typename V, int kLanes, bool kEdge, bool kCarry>
  [[gnu::always_inline]] static inline void Steps(Wave& wave, const Buffers& buffers, int from, int to, Edge edge) {
    using Lanes = typename V::Lanes;
    using Words = typename V::Words;
    constexpr int kWidth = static_cast<int>(sizeof(Lanes) / 2), kParts = kLanes / kWidth, kRow = RowOf(kLanes);
    // Part by part, so that each stays in a register.
    Lanes r[kParts], a[kParts], b[kParts], x[kParts];
    Words bits[kParts];
    Lanes lane;
    for (int k = 0; k < kWidth; ++k) lane[k] = static_cast<std::int16_t>(k);
    for (int part = 0; part < kParts; ++part) {
      const int first = part * kWidth;
      std::memcpy(&r[part], wave.r + first, sizeof r[part]);
      std::memcpy(&a[part], wave.p0 + first, sizeof a[part]);
      std::memcpy(&b[part], wave.p1 + first, sizeof b[part]);
      std::memcpy(&bits[part], wave.bits + first, sizeof bits[part]);
      x[part] = (Lanes{} + static_cast<std::int16_t>(from - edge.from - kLag * first)) - lane * kLag;
    }
    const Lanes bound = Lanes{} + 127, light = Lanes{} + 255, fifteen = Lanes{} + 15,
                low = Lanes{} + static_cast<std::int16_t>(edge.low), high = Lanes{} + static_cast<std::int16_t>(edge.high);
    // In locals: the stores could alias the members.
    const std::uint8_t* const levels = buffers.levels;
    std::int16_t* const sums = buffers.sums;
    std::uint8_t* const bytes = buffers.bytes;
    std::int16_t* const err = buffers.err;
    const int last = buffers.last, carried = SlotOf(last, kLanes);
    for (int t = from; t < to; ++t) {
      Lanes done[kParts];
      for (int part = 0; part < kParts; ++part) {
        const int first = part * kWidth;
        Lanes level;
        if constexpr (V::kWide) {
          std::memcpy(&level, levels + (static_cast<std::size_t>(t) * kLanes + first) * 2, sizeof level);
        } else {
          typename V::ByteLanes given;
          std::memcpy(&given, levels + static_cast<std::size_t>(t) * kLanes + first, sizeof given);
          level = __builtin_convertvector(given, Lanes);
        }
        Lanes above;
        // From one pixel to the next of a lane: the sum's quotient, the
        // level, the error, the next sum, each in few dependent operations.
        // The quotient by 16 truncated: negative sums are raised by 15 first.
        const Lanes v = level + ((r[part] + ((r[part] < 0) & fifteen)) >> 4);
        const Lanes l = v > bound;
        Lanes e = l ? v - light : v;
        if constexpr (kEdge) {
          e &= (x[part] > low) & (x[part] < high);
          x[part] += 1;
        }
        // What the line above completed kLag - 2 steps before, one lane on.
        std::memcpy(&above, sums + static_cast<std::ptrdiff_t>(t - kLag + 2) * kRow + first, sizeof above);
        // 7 e as 8 e - e, beside what the line above carries.
        r[part] = (above - e) + (e << 3);
        const Lanes e4 = e << 2, e3 = e4 - e;
        done[part] = a[part] + e3;
        a[part] = b[part] + e4 + e;
        b[part] = e;
        // One bit a lane, light, the latest the lowest; a byte of every
        // line is complete each eighth step.
        bits[part] = bits[part] + bits[part] - reinterpret_cast<Words>(l);
        if ((t & 7) == 7) {
          const auto made = __builtin_convertvector(bits[part], typename V::ByteLanes);
          std::memcpy(bytes + (t >> 3) * kLanes + first, &made, sizeof made);
        }
      }
      // The step's sums one lane on, lane 0's slot what the line before
      // carried down, to read at step t + kLag - 2; the last vector as it is.
      std::int16_t* const row = sums + static_cast<std::ptrdiff_t>(t) * kRow;
      for (int part = 0; part < kParts; ++part) {
        const Lanes before = part ? done[part - 1] : Lanes{} + err[t + kLag];
        // before's last lane, then the lanes of done[part] but its last.
        Lanes on;
        if constexpr (kWidth == 8)
          on = __builtin_shufflevector(before, done[part], 7, 8, 9, 10, 11, 12, 13, 14);
        else
          on = __builtin_shufflevector(before, done[part], 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
                                       30);
        std::memcpy(row + part * kWidth, &on, sizeof on);
      }
      std::memcpy(row + kLanes, &done[kParts - 1], sizeof done[kParts - 1]);
      // From a row some steps back: the last one's store may still be on
      // its way (err has room for kLag before pixel -1's).
      if constexpr (kCarry) err[t - kLag - kLag * last] = sums[static_cast<std::ptrdiff_t>(t - kLag) * kRow + carried];
    }
    for (int part = 0; part < kParts; ++part) {
      const int first = part * kWidth;
      std::memcpy(wave.r + first, &r[part], sizeof r[part]);
      std::memcpy(wave.p0 + first, &a[part], sizeof a[part]);
      std::memcpy(wave.p1 + first, &b[part], sizeof b[part]);
      std::memcpy(wave.bits + first, &bits[part], sizeof bits[part]);
    }
  }

  // The steps of a wave: before the last line's start and after the first
  // line's end some lanes are outside their lines.
  template <typename V, int kLanes>
  [[gnu::always_inline]] static inline void Run(const Buffers& buffers, int width, int last, int steps, Wave& wave) {
    const int inside_from = std::min(kLag * last, steps), inside_to = std::max(inside_from, width);
    // x stays within some kLag * kLanes of 0 at either edge, the bounds
    // within 16 bits.
    Steps<V, kLanes, true, false>(wave, buffers, 0, inside_from, Edge{0, -1, std::min(width, 32767)});
    Steps<V, kLanes, false, true>(wave, buffers, inside_from, inside_to, Edge{});
    Steps<V, kLanes, true, true>(wave, buffers, inside_to, steps, Edge{width, std::max(-width - 1, -32768), 0});
  }
  // Whether waves go on AVX2; KESTO_EMULATOR_NO_AVX2 set: not even where
  // the processor has it (tests of the other way).
  static bool Avx2() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = __builtin_cpu_supports("avx2") && !std::getenv("KESTO_EMULATOR_NO_AVX2");
    return avx2;
#else
    return false;
#endif
  }
  void RunWave(const Buffers& buffers, int last, int steps, Wave& wave) {
#if defined(__x86_64__) || defined(__i386__)
    if (lanes_ == 32) return RunWaveAvx2(buffers, width_, last, steps, wave);
#endif
    Run<Vectors8, 16>(buffers, width_, last, steps, wave);
  }
#if defined(__x86_64__) || defined(__i386__)
  [[gnu::target("avx2")]] static void RunWaveAvx2(const Buffers& buffers, int width, int last, int steps, Wave& wave) {
    Run<Vectors16, 32>(buffers, width, last, steps, wave);
  }
#endif

  // Diffuses the waiting lines, one to a lane.
  void Diffuse() {
    const int lines = waiting_;
    waiting_ = 0;
    const int width = width_;
    const int last = lines - 1;
    // Through the last line's pixel width + 1 (its last two sums carried
    // down) and the end of the byte it is in.
    const int steps = (width + 2 + kLag * last + 7) / 8 * 8;
    Transpose(steps);
    // Lane 0 reads what the line before carried down where the others read
    // the lane before them: pixel x + 1's sum at step x - kLag + 2. The
    // steps put it there from step 0 on, these are the rows before.
    for (int t = 2 - kLag; t < 0; ++t) SumsOf(t)[0] = err_[static_cast<std::size_t>(t + 2 * kLag)];
    Wave wave;
    wave.r[0] = err_[kLag + 1];
    std::int16_t* const err = err_.data() + kLag;
    RunWave(Buffers{levels_.data(), SumsOf(0), bytes_.data(), err, last}, last, steps, wave);
    for (int t = steps - kLag; t < steps; ++t) err[t - kLag * last] = SumsOf(t)[SlotOf(last, lanes_)];
    // Line k's byte i was made at the step of byte i + k: bytes_ turned
    // round, each line's bytes in a row. The bits beyond the line's end are 0.
    const int blocks = steps / 8;
    TransposeBytes(blocks);
    const int full = width / 8, rest = width % 8;
    for (int k = 0; k < lines; ++k) {
      const std::uint8_t* made = lines_.data() + static_cast<std::size_t>(k) * blocks_ + static_cast<std::size_t>(k);
      const std::uint8_t flip = set_if_dark_[static_cast<std::size_t>(k)] ? 0xFF : 0;
      std::uint8_t* out = out_[static_cast<std::size_t>(k)];
      for (int i = 0; i < full; ++i) out[i] = made[i] ^ flip;
      if (rest) out[full] = static_cast<std::uint8_t>((made[full] ^ flip) & (0xFF00u >> rest));
    }
  }

  const ScanSpec& scan_;
  // The rows of thresholds made so far, of lines of thresholds_width_.
  std::vector<std::uint8_t> thresholds_;
  std::vector<bool> threshold_made_;
  int thresholds_width_ = -1, threshold_rows_ = 0;
  // Error diffusion: the lines waiting, their levels laid out for the wave,
  // the sums and the bytes of its steps, what the last line carried down.
  int width_ = 0;
  std::size_t stride_ = 0;
  int waiting_ = 0;
  int lanes_ = 0;
  std::array<std::uint8_t*, kMostLanes> out_{};
  std::array<bool, kMostLanes> set_if_dark_{};
  std::vector<std::uint8_t> rows_;
  std::vector<std::uint8_t> levels_;
  std::vector<std::int16_t> sums_;
  std::size_t blocks_ = 0;
  std::vector<std::uint8_t> bytes_, lines_;
  std::vector<std::int16_t> err_;
};

}  // namespace

std::optional<Sheet> ParseSheet(std::string_view text, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<Sheet> {
    if (error) *error = why;
    return std::nullopt;
  };
  std::istringstream in{std::string(text)};
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  if (w.empty()) return fail("a sheet needs a size");
  Sheet sheet;
  std::size_t i = 0;
  bool sized = false;
  {
    const std::string first = lower(w[0]);
    if (first != "picture") {
      ++i;
      sized = true;
      bool named = false;
      for (const NamedSize& s : kSizes) {
        if (first == s.name) {
          sheet.width = s.width;
          sheet.length = s.length;
          named = true;
        }
      }
      if (!named && !parse_dimensions(first, sheet.width, sheet.length))
        return fail("unknown sheet size \"" + w[0] + "\"");
    }
  }
  int picture_dpi = 300;
  while (i < w.size()) {
    const std::string option = lower(w[i++]);
    auto value = [&]() -> std::optional<std::string> {
      if (i >= w.size()) return std::nullopt;
      return w[i++];
    };
    if (option == "landscape") {
      std::swap(sheet.width, sheet.length);
    } else if (option == "blank") {
      sheet.content = Sheet::Content::blank;
    } else if (option == "jam") {
      sheet.jam = true;
    } else if (option == "skew") {
      auto v = value();
      double d;
      if (!v || !parse_double(*v, d) || d < -45 || d > 45) return fail("skew needs degrees from -45 to 45");
      sheet.skew = d;
    } else if (option == "number") {
      auto v = value();
      int n = 0;
      if (!v || std::from_chars(v->data(), v->data() + v->size(), n).ec != std::errc() || n < 0)
        return fail("number needs a page number");
      sheet.number = n;
    } else if (option == "picture") {
      auto v = value();
      if (!v) return fail("picture needs a file");
      sheet.content = Sheet::Content::picture;
      sheet.picture = *v;
    } else if (option == "dpi") {
      auto v = value();
      if (!v || std::from_chars(v->data(), v->data() + v->size(), picture_dpi).ec != std::errc() || picture_dpi < 1 ||
          picture_dpi > 4800)
        return fail("dpi needs a resolution from 1 to 4800");
    } else {
      return fail("unknown sheet option \"" + option + "\"");
    }
  }
  sheet.picture_dpi = picture_dpi;
  if (!sized) {
    if (sheet.content != Sheet::Content::picture) return fail("a sheet needs a size");
    std::string why;
    PixPtr p = load_picture(sheet.picture, &why);
    if (!p) return fail("cannot read the picture " + sheet.picture + (why.empty() ? "" : " (" + why + ")"));
    const leptonica::Functions* lept = leptonica::Get();
    sheet.width = static_cast<int>(std::lround(lept->pixGetWidth(p.get()) * 254.0 / picture_dpi));
    sheet.length = static_cast<int>(std::lround(lept->pixGetHeight(p.get()) * 254.0 / picture_dpi));
    if (sheet.width < 1 || sheet.length < 1) return fail("the picture has no size");
  }
  return sheet;
}

std::uint8_t SizeCodeOf(int width, int length) {
  auto near = [](int a, int b) { return std::abs(a - b) <= kSizeTolerance; };
  for (const NamedSize& s : kSizes) {
    if (near(width, s.width) && near(length, s.length)) return s.code;
    if (near(width, s.length) && near(length, s.width)) return static_cast<std::uint8_t>(s.code - 0x80);
  }
  return 0;
}

int BytesPerLine(int composition, int pixels) {
  if (pixels <= 0) return 0;
  switch (composition) {
    case 0:
    case 1: return (pixels + 7) / 8;
    case 3:
    case 4: return 3 * ((pixels + 7) / 8);
    case 5:
    case 7: return 3 * pixels;
    default: return pixels;
  }
}

namespace {

// The rows of one page, rendered in order into the caller's memory. What a
// row needs of the rows before it is kept here: the plan and levels of the
// last row rendered (a row planned as the one before has its levels), the
// binarisers' error rows (error diffusion's lines wait for a wave of them
// within one call).
class RowRenderer {
 public:
  RowRenderer(const Sheet& sheet, const Placement& where, const ScanSpec& scan)
      : sheet_(sheet), where_(where), scan_(scan) {
    if (scan_.x_resolution <= 0 || scan_.y_resolution <= 0 || scan_.width <= 0 || scan_.length <= 0) return;
    width_ = scan_.width;
    lines_ = scan_.length;
    if (where_.ends_with_sheet) {
      // The page ends with the last line the sheet reaches.
      const long long bottom = (static_cast<long long>(sheet_.length) * scan_.y_resolution + 253) / 254;
      lines_ = static_cast<int>(std::clamp<long long>(bottom - scan_.y_offset, 0, scan_.length));
    }
    bytes_per_line_ = BytesPerLine(scan_.composition, width_);
    if (lines_ == 0) return;

    face_.emplace(sheet_, where_.back);
    background_ = where_.black_background ? Rgb{8, 8, 8} : Rgb{255, 255, 255};
    sw_ = sheet_.width / 10.0;
    sl_ = sheet_.length / 10.0;
    const double left = where_.left / 10.0;
    const double angle = sheet_.skew * 3.14159265358979323846 / 180;
    ca_ = std::cos(angle);
    sa_ = std::sin(angle);
    turned_ = sheet_.skew != 0;
    const int c = scan_.composition;
    colour_ = c == 3 || c == 4 || c == 5 || c == 7;
    bilevel_ = c == 0 || c == 1 || c == 3 || c == 4;
    halftone_ = c == 1 || c == 4;
    diffuse_ = bilevel_ && halftone_ && scan_.halftone == 3;
    output_repeats_ = !bilevel_ || !halftone_;
    plane_count_ = colour_ ? colour_planes::kPlaneCount : 1;
    levels_ = LevelsOf(scan_);
    ink_ = LevelOf(kInk);
    paper_ = LevelOf(kPaper);
    beside_ = LevelOf(background_);

    // Column positions on the scan area (mm), mirrored when asked.
    const auto w = static_cast<std::size_t>(width_);
    xs_.resize(w);
    inside_.resize(w);
    for (int px = 0; px < width_; ++px) {
      const int column = scan_.mirror ? width_ - 1 - px : px;
      const double sx = (scan_.x_offset + column + 0.5) * 25.4 / scan_.x_resolution - left;
      xs_[static_cast<std::size_t>(px)] = sx;
      inside_[static_cast<std::size_t>(px)] = sx >= 0 && sx < sw_;
      const int slot = inside_[static_cast<std::size_t>(px)] ? 1 : 0;
      if (sheet_runs_.empty() || sheet_runs_.back().slot != slot)
        sheet_runs_.push_back({px, px + 1, slot});
      else
        ++sheet_runs_.back().end;
    }
    if (sheet_.content == Sheet::Content::picture) {
      picture_columns_.resize(w);
      for (std::size_t px = 0; px < w; ++px) picture_columns_[px] = face_->PictureColumn(xs_[px]);
    }
    for (auto& p : planes_) p.assign(w + 16, 0);  // room for Paint's writes past the last pixel
    for (int k = 0; k < 3; ++k) binarisers_.emplace_back(scan_, width_);
  }

  int width() const { return width_; }
  int lines() const { return lines_; }
  int bytes_per_line() const { return bytes_per_line_; }

  // The next rows, whole, into out (rows * bytes_per_line bytes); no more
  // than the page has left.
  void Rows(std::uint8_t* out, int rows) {
    if (rows <= 0) return;
    const auto bytes_per_line = static_cast<std::size_t>(bytes_per_line_);
    const std::uint8_t* previous = nullptr;
    for (int i = 0; i < rows; ++i) {
      std::uint8_t* dst = out + static_cast<std::size_t>(i) * bytes_per_line;
      Row(dst, previous);
      previous = dst;
    }
    // Diffused lines wait for a wave of them; the ones still waiting are
    // diffused now, so that every row handed out is complete (the error they
    // carry down stays for the rows that follow).
    if (diffuse_)
      for (auto& b : binarisers_) b.Finish();
  }

 private:
  // A colour as the window gives it: its grey level and its planes' levels.
  struct Level {
    std::uint8_t grey, red, green, blue;
  };
  Level LevelOf(Rgb c) const { return {levels_[luminance(c)], levels_[c.r], levels_[c.g], levels_[c.b]}; }

  // Pixels next to each other that show the same: all on the sheet or all
  // beside it, and on a text line the same column of the same glyph. A run's
  // slot says which: 0 beside the sheet, 1 paper between glyphs (no glyph
  // column, as Document::GlyphColumn has it), else column in of the line's
  // glyphs[g] at 2 + 5 * g + in.
  struct Run {
    int begin, end, slot;
  };
  struct Columns {
    double x, unit;
    std::vector<Run> runs;
    std::vector<long> glyphs;  // the indices of the glyphs the runs show
  };
  static constexpr int kGlyphSlots = 2;

  // The glyph columns of the points depend only on where a text line starts
  // and its glyph size, so they are found once a page, as the runs of pixels
  // they make.
  const Columns& ColumnsOf(const TextLine& t) {
    for (const Columns& c : columns_)
      if (c.x == t.x && c.unit == t.unit) return c;
    Columns c{t.x, t.unit, {}, {}};
    for (int px = 0; px < width_; ++px) {
      int slot = 0;
      if (inside_[static_cast<std::size_t>(px)]) {
        const auto [index, in] = Document::GlyphColumn(t, xs_[static_cast<std::size_t>(px)]);
        if (index < 0) {
          slot = 1;
        } else {
          if (c.glyphs.empty() || c.glyphs.back() != index) c.glyphs.push_back(index);
          slot = kGlyphSlots + 5 * static_cast<int>(c.glyphs.size() - 1) + in;
        }
      }
      if (!c.runs.empty() && c.runs.back().slot == slot)
        ++c.runs.back().end;
      else
        c.runs.push_back({px, px + 1, slot});
    }
    columns_.push_back(std::move(c));
    return columns_.back();
  }

  // Pixels from begin to end of one plane all of one level. Runs are short:
  // sixteen bytes are written at a time, the ones past the run's end
  // overwritten by the runs after it (a plane has room for them past its
  // last pixel).
  static void Paint(std::uint8_t* plane, int begin, int end, std::uint8_t level) {
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi8(static_cast<char>(level));
    for (int at = begin; at < end; at += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(plane + at), v);
#else
    std::memset(plane + begin, level, static_cast<std::size_t>(end - begin));
#endif
  }

  // Pixels from begin to end of the row's levels all of one colour.
  void Fill(int begin, int end, Level level) {
    if (colour_) {
      Paint(planes_[colour_planes::kRed].data(), begin, end, level.red);
      Paint(planes_[colour_planes::kGreen].data(), begin, end, level.green);
      Paint(planes_[colour_planes::kBlue].data(), begin, end, level.blue);
    } else {
      Paint(planes_[0].data(), begin, end, level.grey);
    }
  }

  // A text line's row of glyphs, run by run: what each slot shows (what lies
  // beside the sheet, paper, or ink, as Document::GlyphInk has it), then each
  // run in its slot's colour.
  void TextRow(const TextLine& text, int glyph_row) {
    const Columns& columns = ColumnsOf(text);
    slot_kinds_.resize(kGlyphSlots + 5 * columns.glyphs.size());
    std::uint8_t* const kinds = slot_kinds_.data();
    kinds[0] = 0;
    kinds[1] = 1;
    for (std::size_t g = 0; g < columns.glyphs.size(); ++g) {
      const auto index = static_cast<std::size_t>(columns.glyphs[g]);
      const std::uint8_t* rows = index < text.text.size() ? glyph_rows(text.text[index]) : nullptr;
      const unsigned bits = rows ? rows[glyph_row] : 0u;
      std::uint8_t* const kind = kinds + kGlyphSlots + 5 * g;
      for (unsigned in = 0; in < 5; ++in) kind[in] = static_cast<std::uint8_t>(1 + ((bits >> (4 - in)) & 1));
    }
    const Level colours[3] = {beside_, paper_, ink_};
    if (colour_) {
      for (const Run& run : columns.runs) Fill(run.begin, run.end, colours[kinds[run.slot]]);
      return;
    }
    std::uint8_t* const grey = planes_[0].data();
#if defined(__SSE2__)
    // Sixteen bytes at a time, as Paint writes them.
    __m128i fills[3];
    for (int k = 0; k < 3; ++k) fills[k] = _mm_set1_epi8(static_cast<char>(colours[k].grey));
    for (const Run& run : columns.runs) {
      const __m128i fill = fills[kinds[run.slot]];
      for (int at = run.begin; at < run.end; at += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(grey + at), fill);
    }
#else
    for (const Run& run : columns.runs) Paint(grey, run.begin, run.end, colours[kinds[run.slot]].grey);
#endif
  }

  // The next row into out. previous: the row before it where it still lies
  // whole in memory (null where it does not): a row that repeats it is
  // copied from there.
  void Row(std::uint8_t* out, const std::uint8_t* previous) {
    const int y = y_++;
    const double ym = (scan_.y_offset + y + 0.5) * 25.4 / scan_.y_resolution;
    // What the loops read, in locals: the bytes they write could otherwise
    // be any member.
    const int width = width_;
    const SheetFace& face = *face_;
    const Rgb background = background_;
    const double* const xs = xs_.data();
    const std::uint8_t* const inside = inside_.data();
    const bool colour = colour_;
    const std::uint8_t* const levels = levels_.data();
    std::uint8_t* const grey = planes_[0].data();
    std::uint8_t* const red = planes_[colour_planes::kRed].data();
    std::uint8_t* const green = planes_[colour_planes::kGreen].data();
    std::uint8_t* const blue = planes_[colour_planes::kBlue].data();
    auto store = [=](int px, Rgb c) {
      const auto i = static_cast<std::size_t>(px);
      if (colour) {
        red[i] = levels[c.r];
        green[i] = levels[c.g];
        blue[i] = levels[c.b];
      } else {
        grey[i] = levels[luminance(c)];
      }
    };
    if (turned_) {
      const double sw = sw_, sl = sl_, ca = ca_, sa = sa_;
      for (int px = 0; px < width; ++px) {
        double sx = xs[px], sy = ym;
        // The sheet is turned about its centre: look the point up on the level sheet.
        const double dx = sx - sw / 2, dy = sy - sl / 2;
        sx = sw / 2 + dx * ca - dy * sa;
        sy = sl / 2 + dx * sa + dy * ca;
        store(px, (sx >= 0 && sx < sw && sy >= 0 && sy < sl) ? face.At(sx, sy) : background);
      }
    } else {
      // A level sheet shows the same thing all along a line, so each line is
      // planned once. The levels of a line depend on nothing but its plan: a
      // line planned as the one before it has its levels, and, unless a
      // halftone varies from line to line, its output too.
      const bool row_inside = ym >= 0 && ym < sl_;
      const RowPlan plan = row_inside ? face.Plan(ym) : RowPlan{};
      const bool same = have_previous_ && row_inside == previous_inside_ && plan == previous_plan_;
      have_previous_ = true;
      previous_inside_ = row_inside;
      previous_plan_ = plan;
      if (same && output_repeats_ && previous) {
        std::memcpy(out, previous, static_cast<std::size_t>(bytes_per_line_));
        return;
      }
      if (same) {
        // The levels are the row before's.
      } else if (!row_inside) {
        Fill(0, width, beside_);
      } else if (plan.kind == RowPlan::Kind::text) {
        TextRow(*plan.text, plan.glyph_row);
      } else if (plan.kind == RowPlan::Kind::paper) {
        for (const Run& run : sheet_runs_) Fill(run.begin, run.end, run.slot ? paper_ : beside_);
      } else if (plan.kind == RowPlan::Kind::picture) {
        const int* const columns = picture_columns_.data();
        for (int px = 0; px < width; ++px)
          store(px, inside[px] ? SheetFace::PicturePixel(plan.picture_row, columns[px]) : background);
      } else {
        for (int px = 0; px < width; ++px) store(px, inside[px] ? face.At(xs[px], plan) : background);
      }
    }
    const int plane_bytes = bytes_per_line_ / plane_count_;
    for (int i = 0; i < plane_count_; ++i) {
      const std::uint8_t* const row = planes_[colour ? colour_planes::kOrder[i] : 0].data();
      std::uint8_t* dst = out + static_cast<std::size_t>(i) * static_cast<std::size_t>(plane_bytes);
      if (bilevel_) {
        // Line art marks dark pixels; eight-colour planes mark the colour present.
        binarisers_[static_cast<std::size_t>(i)].Line(row, width, y, halftone_, !colour, dst);
      } else if (scan_.reverse) {
        for (int px = 0; px < width; ++px) dst[px] = static_cast<std::uint8_t>(255 - row[px]);
      } else {
        std::memcpy(dst, row, static_cast<std::size_t>(width));
      }
    }
  }

  // Copies: the face and the binarisers refer to them.
  const Sheet sheet_;
  const Placement where_;
  const ScanSpec scan_;
  int width_ = 0, lines_ = 0, bytes_per_line_ = 0;

  std::optional<SheetFace> face_;
  Rgb background_{};
  double sw_ = 0, sl_ = 0, ca_ = 1, sa_ = 0;
  bool turned_ = false, colour_ = false, bilevel_ = false, halftone_ = false, diffuse_ = false;
  bool output_repeats_ = false;
  int plane_count_ = 1;
  // The window's level for each level on the sheet; those of ink, paper and
  // what lies beside the sheet.
  std::array<std::uint8_t, 256> levels_{};
  Level ink_{}, paper_{}, beside_{};
  std::vector<double> xs_;
  std::vector<std::uint8_t> inside_;
  std::vector<Run> sheet_runs_;      // the row's pixels on and beside the sheet
  std::vector<int> picture_columns_;  // a picture's column at each pixel
  std::vector<Columns> columns_;
  std::vector<std::uint8_t> slot_kinds_;  // what each slot of a text row shows
  std::vector<std::uint8_t> planes_[3];
  std::vector<Binariser> binarisers_;

  int y_ = 0;  // the next row
  bool have_previous_ = false, previous_inside_ = false;
  RowPlan previous_plan_;
};

}  // namespace

struct PageRenderer::State {
  State(const Sheet& sheet, const Placement& where, const ScanSpec& scan)
      : rows(sheet, where, scan), composition(scan.composition),
        size(static_cast<std::size_t>(rows.bytes_per_line()) * static_cast<std::size_t>(rows.lines())),
        row(static_cast<std::size_t>(rows.bytes_per_line())) {}
  RowRenderer rows;
  int composition;
  std::size_t size;
  std::size_t sent = 0;
  std::vector<std::uint8_t> row;  // the row a read ended within
};

PageRenderer::PageRenderer(const Sheet& sheet, const Placement& where, const ScanSpec& scan)
    : state_(std::make_unique<State>(sheet, where, scan)) {}

PageRenderer::~PageRenderer() = default;

int PageRenderer::pixels_per_line() const { return state_->rows.width(); }
int PageRenderer::lines() const { return state_->rows.lines(); }
int PageRenderer::bytes_per_line() const { return state_->rows.bytes_per_line(); }
int PageRenderer::composition() const { return state_->composition; }
std::size_t PageRenderer::size() const { return state_->size; }
std::size_t PageRenderer::sent() const { return state_->sent; }

std::size_t PageRenderer::Read(std::uint8_t* out, std::size_t n) {
  State& s = *state_;
  n = std::min(n, s.size - s.sent);
  if (n == 0) return 0;
  const auto line = static_cast<std::size_t>(s.rows.bytes_per_line());
  std::size_t done = 0;
  // The rest of a row the last read ended within.
  if (const std::size_t at = s.sent % line; at != 0) {
    done = std::min(n, line - at);
    std::memcpy(out, s.row.data() + at, done);
  }
  // Whole rows straight into out.
  const std::size_t rows = (n - done) / line;
  s.rows.Rows(out + done, static_cast<int>(rows));
  done += rows * line;
  // A row this read ends within.
  if (done < n) {
    s.rows.Rows(s.row.data(), 1);
    std::memcpy(out + done, s.row.data(), n - done);
  }
  s.sent += n;
  return n;
}

Page RenderPage(const Sheet& sheet, const Placement& where, const ScanSpec& scan) {
  PageRenderer renderer(sheet, where, scan);
  Page page;
  page.pixels_per_line = renderer.pixels_per_line();
  page.lines = renderer.lines();
  page.bytes_per_line = renderer.bytes_per_line();
  page.composition = renderer.composition();
  const std::size_t bytes = renderer.size();
  page.data.reserve(bytes);
  huge_pages::Advise(page.data.data(), bytes);
  page.data.resize(bytes);
  renderer.Read(page.data.data(), bytes);
  return page;
}

}  // namespace emuscsi
