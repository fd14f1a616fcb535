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
#include <cstring>
#include <filesystem>
#include <memory>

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
    const auto seed = static_cast<std::uint32_t>(number * 1000 + (back ? 500 : 0));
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

  static Rgb GlyphPixel(const TextLine& t, long index, int in, int row) {
    if (index < 0 || static_cast<std::size_t>(index) >= t.text.size()) return kPaper;
    const std::uint8_t* rows = glyph_rows(t.text[static_cast<std::size_t>(index)]);
    if (!rows) return kPaper;
    return (rows[row] >> (4 - in)) & 1 ? kInk : kPaper;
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
      case RowPlan::Kind::picture: {
        const double dots = sheet_.picture_dpi / 25.4;
        auto px = static_cast<int>(x * dots);
        if (px < 0 || px >= pw_) return kPaper;
        l_uint32 v = plan.picture_row[px];
        return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                static_cast<std::uint8_t>(v >> 8)};
      }
    }
    return kPaper;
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

// The window's brightness and contrast on one plane of levels, as the
// device applies them before its threshold: contrast scales the levels about
// the middle grey (by contrast / 128), brightness moves them (by
// brightness - 128). 0 and 128 leave the levels as they are.
void ApplyBrightnessAndContrast(const ScanSpec& scan, std::vector<std::uint8_t>& levels) {
  const bool brightness = scan.brightness != 0 && scan.brightness != 128;
  const bool contrast = scan.contrast != 0 && scan.contrast != 128;
  if (!brightness && !contrast) return;
  const double factor = contrast ? scan.contrast / 128.0 : 1.0;
  const double shift = brightness ? scan.brightness - 128 : 0;
  for (auto& v : levels) {
    const double x = (v - 128.0) * factor + 128.0 + shift;
    v = static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(x)), 0, 255));
  }
}

// Turns one plane of levels into bits: a bit is set for a pixel whose level
// lies below its threshold ("dark"); error diffusion keeps its state between
// lines in err.
class Binariser {
 public:
  Binariser(const ScanSpec& scan, int width) : scan_(scan), err_(static_cast<std::size_t>(width) + 2, 0) {}

  void Line(const std::uint8_t* levels, int width, int y, bool halftone, bool set_when_dark, std::uint8_t* out) {
    const int threshold = scan_.threshold > 0 ? std::min(scan_.threshold, 255) : 128;
    const bool diffuse = halftone && scan_.halftone == 3;
    // A pixel's bit is set when its darkness is the one asked for; reversing
    // the image turns that round.
    const bool set_if_dark = set_when_dark != scan_.reverse;
    if (diffuse) {
      // Lines are diffused in pairs (below); the first of a pair waits for
      // the second, or for Finish.
      if (!pending_) {
        pending_levels_.assign(levels, levels + width);
        pending_out_ = out;
        pending_width_ = width;
        pending_set_if_dark_ = set_if_dark;
        pending_ = true;
        return;
      }
      pending_ = false;
      DiffusePair(pending_levels_.data(), pending_out_, levels, out, width, set_if_dark);
      return;
    }
    // Each pixel's threshold: the one level, or this line's row of the
    // ordered pattern repeated across.
    row_.resize(static_cast<std::size_t>(width));
    if (!halftone) {
      std::fill(row_.begin(), row_.end(), static_cast<std::uint8_t>(threshold));
    } else {
      const bool have_pattern = !scan_.pattern.empty() && scan_.pattern_rows > 0 && scan_.pattern_columns > 0 &&
                                scan_.pattern.size() >= static_cast<std::size_t>(scan_.pattern_rows * scan_.pattern_columns);
      const int period = std::min(have_pattern ? scan_.pattern_columns : 8, width);
      for (int k = 0; k < period; ++k)
        row_[static_cast<std::size_t>(k)] =
            have_pattern ? scan_.pattern[static_cast<std::size_t>((y % scan_.pattern_rows) * scan_.pattern_columns + k)]
                         : ordered_threshold(k, y);
      // The row repeated: what is filled so far is copied after itself.
      for (int filled = period; filled < width; filled *= 2)
        std::memcpy(row_.data() + filled, row_.data(), static_cast<std::size_t>(std::min(filled, width - filled)));
    }
    // Eight pixels a byte, the leftmost in the high bit.
    const unsigned flip = set_if_dark ? 0u : 0xFFu;
    const std::uint8_t* t = row_.data();
    int x = 0;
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

 private:
  // Floyd-Steinberg in 16ths: 7 to the right, 3, 5 and 1 to the line
  // below, the quotient truncated. err_ holds what the line above carried
  // down (pixel x at x + 1). Two lines go side by side, the second two pixels
  // behind the first, which is as far as the second needs the first's errors:
  // the two chains of dependent steps overlap. Without a second line (lb
  // null) the first goes alone.
  void DiffusePair(const std::uint8_t* la, std::uint8_t* oa, const std::uint8_t* lb, std::uint8_t* ob, int width,
                   bool set_if_dark) {
    const std::size_t n = err_.size();
    mid_.resize(n);
    next_.resize(n);
    const unsigned flip = set_if_dark ? 0u : 1u;
    const int* above = err_.data();
    int* mid = mid_.data();
    int* below = next_.data();
    // One pixel: its error goes right (r), and into the two pending sums of
    // the line below (p0, p1), of which the left one is then complete.
    auto step = [flip](int level, int above_next, int& r, int& p0, int& p1, int* done, unsigned& acc) {
      const int v = level + r / 16;
      // No branch on the pixel: which way it goes is as good as random.
      const int light = (127 - v) >> 31;  // all ones from 128 on
      const int e = v - (light & 255);
      r = above_next + e * 7;
      *done = p0 + e * 3;
      p0 = p1 + e * 5;
      p1 = e;
      acc = (acc << 1) | (static_cast<unsigned>(light + 1) ^ flip);
    };
    auto put = [](std::uint8_t* out, int x, unsigned& acc) {
      if ((x & 7) == 7) {
        out[x >> 3] = static_cast<std::uint8_t>(acc);
        acc = 0;
      }
    };
    auto finish = [width](std::uint8_t* out, int* sums, int p0, int p1, unsigned acc) {
      sums[width] = p0;
      sums[width + 1] = p1;
      if (width & 7) out[width >> 3] = static_cast<std::uint8_t>(acc << (8 - (width & 7)));
    };
    int ra = above[1], a0 = 0, a1 = 0;
    unsigned acca = 0;
    if (!lb) {
      for (int x = 0; x < width; ++x) {
        step(la[x], above[x + 2], ra, a0, a1, mid + x, acca);
        put(oa, x, acca);
      }
      finish(oa, mid, a0, a1, acca);
      err_.swap(mid_);
      return;
    }
    int b0 = 0, b1 = 0;
    unsigned accb = 0;
    // The first line two pixels ahead, then both, then the second's last two.
    for (int x = 0; x < std::min(width, 2); ++x) {
      step(la[x], above[x + 2], ra, a0, a1, mid + x, acca);
      put(oa, x, acca);
    }
    if (width < 2) finish(oa, mid, a0, a1, acca);
    int rb = mid[1];
    for (int x = 2; x < width; ++x) {
      step(la[x], above[x + 2], ra, a0, a1, mid + x, acca);
      put(oa, x, acca);
      step(lb[x - 2], mid[x], rb, b0, b1, below + x - 2, accb);
      put(ob, x - 2, accb);
    }
    if (width >= 2) finish(oa, mid, a0, a1, acca);
    for (int x = std::max(width - 2, 0); x < width; ++x) {
      step(lb[x], mid[x + 2], rb, b0, b1, below + x, accb);
      put(ob, x, accb);
    }
    finish(ob, below, b0, b1, accb);
    err_.swap(next_);  // the errors the second line carries down
  }

 public:
  // Diffuses a line still waiting for the one after it (the page's last).
  void Finish() {
    if (!pending_) return;
    pending_ = false;
    DiffusePair(pending_levels_.data(), pending_out_, nullptr, nullptr, pending_width_, pending_set_if_dark_);
  }

 private:
  const ScanSpec& scan_;
  std::vector<int> err_;
  std::vector<int> mid_, next_;
  std::vector<std::uint8_t> row_;
  bool pending_ = false;
  std::vector<std::uint8_t> pending_levels_;
  std::uint8_t* pending_out_ = nullptr;
  int pending_width_ = 0;
  bool pending_set_if_dark_ = false;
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

Page RenderPage(const Sheet& sheet, const Placement& where, const ScanSpec& scan) {
  Page page;
  page.composition = scan.composition;
  if (scan.x_resolution <= 0 || scan.y_resolution <= 0 || scan.width <= 0 || scan.length <= 0) return page;
  const int width = scan.width;
  int lines = scan.length;
  if (where.ends_with_sheet) {
    // The page ends with the last line the sheet reaches.
    const long long bottom = (static_cast<long long>(sheet.length) * scan.y_resolution + 253) / 254;
    lines = static_cast<int>(std::clamp<long long>(bottom - scan.y_offset, 0, scan.length));
  }
  page.pixels_per_line = width;
  page.lines = lines;
  page.bytes_per_line = BytesPerLine(scan.composition, width);
  const std::size_t bytes = static_cast<std::size_t>(page.bytes_per_line) * static_cast<std::size_t>(lines);
  page.data.reserve(bytes);
  huge_pages::Advise(page.data.data(), bytes);
  page.data.assign(bytes, 0);
  if (lines == 0) return page;

  const SheetFace face(sheet, where.back);
  const Rgb background = where.black_background ? Rgb{8, 8, 8} : Rgb{255, 255, 255};
  const double sw = sheet.width / 10.0, sl = sheet.length / 10.0;
  const double left = where.left / 10.0;
  const double angle = sheet.skew * 3.14159265358979323846 / 180;
  const double ca = std::cos(angle), sa = std::sin(angle);
  const bool turned = sheet.skew != 0;
  const bool colour = scan.composition == 3 || scan.composition == 4 || scan.composition == 5 ||
                      scan.composition == 7;
  const bool bilevel = scan.composition == 0 || scan.composition == 1 || scan.composition == 3 ||
                       scan.composition == 4;
  const bool halftone = scan.composition == 1 || scan.composition == 4;
  const bool gamma = scan.gamma.size() >= 256;

  // Column positions on the scan area (mm), mirrored when asked.
  std::vector<double> xs(static_cast<std::size_t>(width));
  for (int px = 0; px < width; ++px) {
    const int column = scan.mirror ? width - 1 - px : px;
    xs[static_cast<std::size_t>(px)] = (scan.x_offset + column + 0.5) * 25.4 / scan.x_resolution - left;
  }
  std::vector<std::uint8_t> planes[3];
  for (auto& p : planes) p.assign(static_cast<std::size_t>(width), 0);
  std::vector<Binariser> binarisers;
  for (int k = 0; k < 3; ++k) binarisers.emplace_back(scan, width);

  // A level sheet shows the same thing all along a line, so each line is
  // planned once; the glyph columns of the points depend only on where a
  // text line starts and its glyph size, so they are found once a page.
  std::vector<std::uint8_t> inside(static_cast<std::size_t>(width));
  for (int px = 0; px < width; ++px) {
    const double sx = xs[static_cast<std::size_t>(px)];
    inside[static_cast<std::size_t>(px)] = sx >= 0 && sx < sw;
  }
  struct Columns {
    double x, unit;
    std::vector<long> index;
    std::vector<int> in;
  };
  std::vector<Columns> columns;
  auto columns_of = [&](const TextLine& t) -> const Columns& {
    for (const Columns& c : columns)
      if (c.x == t.x && c.unit == t.unit) return c;
    Columns c{t.x, t.unit, std::vector<long>(static_cast<std::size_t>(width)), std::vector<int>(static_cast<std::size_t>(width))};
    for (int px = 0; px < width; ++px) {
      const auto [index, in] = Document::GlyphColumn(t, xs[static_cast<std::size_t>(px)]);
      c.index[static_cast<std::size_t>(px)] = index;
      c.in[static_cast<std::size_t>(px)] = in;
    }
    columns.push_back(std::move(c));
    return columns.back();
  };

  const int plane_count = colour ? colour_planes::kPlaneCount : 1;
  auto store = [&](std::size_t px, Rgb c) {
    if (colour) {
      planes[colour_planes::kRed][px] = c.r;
      planes[colour_planes::kGreen][px] = c.g;
      planes[colour_planes::kBlue][px] = c.b;
    } else {
      planes[0][px] = luminance(c);
    }
  };
  // The levels of a line depend on nothing but its plan: a line planned as
  // the one before it has its levels, and, unless a halftone varies from
  // line to line, its output too.
  bool have_previous = false;
  bool previous_inside = false;
  RowPlan previous;
  const bool output_repeats = !bilevel || !halftone;
  const std::size_t bytes_per_line = static_cast<std::size_t>(page.bytes_per_line);

  for (int y = 0; y < lines; ++y) {
    const double ym = (scan.y_offset + y + 0.5) * 25.4 / scan.y_resolution;
    std::uint8_t* out = page.data.data() + static_cast<std::size_t>(y) * bytes_per_line;
    bool same = false;
    if (turned) {
      for (int px = 0; px < width; ++px) {
        double sx = xs[static_cast<std::size_t>(px)], sy = ym;
        // The sheet is turned about its centre: look the point up on the level sheet.
        const double dx = sx - sw / 2, dy = sy - sl / 2;
        sx = sw / 2 + dx * ca - dy * sa;
        sy = sl / 2 + dx * sa + dy * ca;
        store(static_cast<std::size_t>(px), (sx >= 0 && sx < sw && sy >= 0 && sy < sl) ? face.At(sx, sy) : background);
      }
    } else {
      const bool row_inside = ym >= 0 && ym < sl;
      const RowPlan plan = row_inside ? face.Plan(ym) : RowPlan{};
      same = have_previous && row_inside == previous_inside && plan == previous;
      have_previous = true;
      previous_inside = row_inside;
      previous = plan;
      if (same && output_repeats) {
        std::memcpy(out, out - bytes_per_line, bytes_per_line);
        continue;
      }
      if (!same) {
        if (!row_inside) {
          for (int px = 0; px < width; ++px) store(static_cast<std::size_t>(px), background);
        } else if (plan.kind == RowPlan::Kind::text) {
          const Columns& c = columns_of(*plan.text);
          for (int px = 0; px < width; ++px) {
            const auto i = static_cast<std::size_t>(px);
            store(i, inside[i] ? Document::GlyphPixel(*plan.text, c.index[i], c.in[i], plan.glyph_row) : background);
          }
        } else {
          for (int px = 0; px < width; ++px) {
            const auto i = static_cast<std::size_t>(px);
            store(i, inside[i] ? face.At(xs[i], plan) : background);
          }
        }
      }
    }
    if (!same) {
      if (gamma)
        for (int k = 0; k < plane_count; ++k)
          for (auto& v : planes[k]) v = scan.gamma[v];
      for (int k = 0; k < plane_count; ++k) ApplyBrightnessAndContrast(scan, planes[k]);
    }
    const int plane_bytes = page.bytes_per_line / plane_count;
    for (int i = 0; i < plane_count; ++i) {
      const std::vector<std::uint8_t>& levels = planes[colour ? colour_planes::kOrder[i] : 0];
      std::uint8_t* dst = out + static_cast<std::size_t>(i) * static_cast<std::size_t>(plane_bytes);
      if (bilevel) {
        // Line art marks dark pixels; eight-colour planes mark the colour present.
        binarisers[static_cast<std::size_t>(i)].Line(levels.data(), width, y, halftone, !colour, dst);
      } else if (scan.reverse) {
        for (int px = 0; px < width; ++px) dst[px] = static_cast<std::uint8_t>(255 - levels[static_cast<std::size_t>(px)]);
      } else {
        std::memcpy(dst, levels.data(), static_cast<std::size_t>(width));
      }
    }
  }
  for (auto& b : binarisers) b.Finish();
  return page;
}

}  // namespace emuscsi
