#include "font_engine.h"

#include <bound_library.h>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <strings.h>
#include <tuple>

namespace gdi::detail {
namespace {

constexpr std::int64_t kMaxPixelHeight = 16384;
constexpr int kDefaultCellHeight = 16;
constexpr std::size_t kFaceCacheSize = 32;

// Common face names of the original platform and the installed faces with
// the same metrics. Anything else falls back to kLastResort.
constexpr std::pair<const char*, const char*> kSubstitutes[] = {
    {"Arial", "Liberation Sans"},          {"Helvetica", "Liberation Sans"},
    {"Times New Roman", "Liberation Serif"}, {"Times", "Liberation Serif"},
    {"Courier New", "Liberation Mono"},    {"Courier", "Liberation Mono"},
};
constexpr const char* kLastResort = "DejaVu Sans";

// The face of the table for a name that is not installed itself. It comes
// before fontconfig's own rules, which prefer whatever else is installed
// (another package's aliases for "Times" or "Courier"), so the common names
// draw in the same faces on any machine that has the table's.
const char* TableSubstitute(const std::string& face) {
  for (const auto& [name, substitute] : kSubstitutes)
    if (strcasecmp(face.c_str(), name) == 0) return substitute;
  return nullptr;
}

// Face names of the original platform that settings and mode files carry.
// Where fontconfig's configuration resolves one by a rule of its own (its
// metric aliases, a language package's aliases), the listing names it too.
constexpr const char* kPlatformFaces[] = {
    "Arial",
    "Arial Black",
    "Arial Narrow",
    "Book Antiqua",
    "Bookman Old Style",
    "Calibri",
    "Cambria",
    "Century Gothic",
    "Comic Sans MS",
    "Consolas",
    "Courier",
    "Courier New",
    "Georgia",
    "Helvetica",
    "Impact",
    "Lucida Console",
    "Lucida Sans Unicode",
    "Microsoft Sans Serif",
    "MS Gothic",
    "MS Mincho",
    "MS PGothic",
    "MS PMincho",
    "MS UI Gothic",
    "Palatino Linotype",
    "Segoe UI",
    "Tahoma",
    "Times",
    "Times New Roman",
    "Trebuchet MS",
    "Verdana",
    // The same in Japanese: MS Gothic, MS PGothic, MS Mincho, MS PMincho.
    "\xEF\xBC\xAD\xEF\xBC\xB3 \xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF",
    "\xEF\xBC\xAD\xEF\xBC\xB3 \xEF\xBC\xB0\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF",
    "\xEF\xBC\xAD\xEF\xBC\xB3 \xE6\x98\x8E\xE6\x9C\x9D",
    "\xEF\xBC\xAD\xEF\xBC\xB3 \xEF\xBC\xB0\xE6\x98\x8E\xE6\x9C\x9D",
};
// A family no configuration names: what fontconfig picks for it is the plain
// fallback every unknown name gets.
constexpr const char* kNoSuchFamily = "kesto unlisted face \x7f";

struct Resolved {
  std::string file;
  int index = 0;
  std::string family;
  int fc_weight = FC_WEIGHT_REGULAR;
  bool italic = false;
};

// FreeType and fontconfig are loaded when the first font is opened or the
// fonts are listed, not with this library: the endorser that links it draws
// text only for a software imprint, and most scan jobs print none.
#define KESTO_FREETYPE_FUNCTIONS(X)                                                              \
  X(FT_Done_Face) X(FT_Get_Char_Index) X(FT_Get_Sfnt_Table) X(FT_Init_FreeType) X(FT_Load_Glyph) \
  X(FT_New_Face) X(FT_Render_Glyph) X(FT_Set_Pixel_Sizes)
struct FreeTypeFunctions {
  KESTO_FREETYPE_FUNCTIONS(BOUND_LIBRARY_FIELD)
};

#define KESTO_FONTCONFIG_FUNCTIONS(X)                                                          \
  X(FcConfigDestroy) X(FcConfigSubstitute) X(FcDefaultSubstitute) X(FcFontList) X(FcFontMatch) \
  X(FcFontSetDestroy) X(FcInitLoadConfigAndFonts) X(FcNameParse) X(FcObjectSetBuild)           \
  X(FcObjectSetDestroy) X(FcPatternAddBool) X(FcPatternAddInteger) X(FcPatternAddString)       \
  X(FcPatternCreate) X(FcPatternDestroy) X(FcPatternGetBool) X(FcPatternGetInteger)            \
  X(FcPatternGetString) X(FcWeightFromOpenType)
struct FontconfigFunctions {
  KESTO_FONTCONFIG_FUNCTIONS(BOUND_LIBRARY_FIELD)
};

const FreeTypeFunctions* freetype_functions() {
  static const bound_library::Once<FreeTypeFunctions> once(
      "kesto_gdi", KESTO_FREETYPE_SONAME,
      [](FreeTypeFunctions& t, auto& bind) { KESTO_FREETYPE_FUNCTIONS(BOUND_LIBRARY_BIND) });
  return once.Get();
}

const FontconfigFunctions* fontconfig_functions() {
  static const bound_library::Once<FontconfigFunctions> once(
      "kesto_gdi", KESTO_FONTCONFIG_SONAME,
      [](FontconfigFunctions& t, auto& bind) { KESTO_FONTCONFIG_FUNCTIONS(BOUND_LIBRARY_BIND) });
  return once.Get();
}

// The functions, once freetype() or fontconfig() has answered a library.
const FreeTypeFunctions& ft() { return *freetype_functions(); }
const FontconfigFunctions& fc() { return *fontconfig_functions(); }

FT_Library freetype() {
  static FT_Library library = [] {
    FT_Library l = nullptr;
    if (!freetype_functions() || ft().FT_Init_FreeType(&l) != 0) return static_cast<FT_Library>(nullptr);
    return l;
  }();
  return library;
}

// A configuration of our own, not the process's default one: a program that
// uses fontconfig itself keeps its configuration, and ours is released when
// the library goes.
struct FontConfiguration {
  FcConfig* config = fontconfig_functions() ? fc().FcInitLoadConfigAndFonts() : nullptr;
  ~FontConfiguration() {
    if (config) fc().FcConfigDestroy(config);
  }
};

FcConfig* fontconfig() {
  static FontConfiguration configuration;
  return configuration.config;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The installed outline face of `family` nearest to the weight and slant
// asked for; ties go by file name, so the choice never depends on the order
// fontconfig lists its fonts in.
std::optional<Resolved> installed(const std::string& family, int fc_weight, bool italic) {
  if (family.empty()) return std::nullopt;
  FcPattern* pattern = fc().FcPatternCreate();
  fc().FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  fc().FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
  FcObjectSet* objects = fc().FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, FC_WIDTH, nullptr);
  FcFontSet* set = fc().FcFontList(fontconfig(), pattern, objects);
  fc().FcObjectSetDestroy(objects);
  fc().FcPatternDestroy(pattern);
  if (!set) return std::nullopt;

  std::optional<Resolved> best;
  std::tuple<int, int, int, std::string, int> best_key{};
  for (int i = 0; i < set->nfont; ++i) {
    FcPattern* font = set->fonts[i];
    FcChar8* file = nullptr;
    if (fc().FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
    // Only the family value that was asked for counts as a match.
    std::string name;
    FcChar8* value = nullptr;
    for (int k = 0; fc().FcPatternGetString(font, FC_FAMILY, k, &value) == FcResultMatch; ++k) {
      if (strcasecmp(reinterpret_cast<const char*>(value), family.c_str()) == 0) {
        name = reinterpret_cast<const char*>(value);
        break;
      }
    }
    if (name.empty()) continue;
    int index = 0, weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN, width = FC_WIDTH_NORMAL;
    fc().FcPatternGetInteger(font, FC_INDEX, 0, &index);
    fc().FcPatternGetInteger(font, FC_WEIGHT, 0, &weight);
    fc().FcPatternGetInteger(font, FC_SLANT, 0, &slant);
    fc().FcPatternGetInteger(font, FC_WIDTH, 0, &width);
    const bool is_italic = slant != FC_SLANT_ROMAN;
    auto key = std::make_tuple(is_italic == italic ? 0 : 1, std::abs(width - FC_WIDTH_NORMAL),
                               std::abs(weight - fc_weight), std::string(reinterpret_cast<const char*>(file)), index);
    if (!best || key < best_key) {
      best_key = key;
      best = Resolved{std::get<3>(key), index, name, weight, is_italic};
    }
  }
  fc().FcFontSetDestroy(set);
  return best;
}

// fontconfig's own choice for a generic family, the last way out when not
// even the fallback face is installed.
std::optional<Resolved> configured_default(int fc_weight, bool italic) {
  FcPattern* pattern = fc().FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
  if (!pattern) return std::nullopt;
  fc().FcPatternAddInteger(pattern, FC_WEIGHT, fc_weight);
  fc().FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  fc().FcConfigSubstitute(fontconfig(), pattern, FcMatchPattern);
  fc().FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = fc().FcFontMatch(fontconfig(), pattern, &result);
  fc().FcPatternDestroy(pattern);
  if (!match) return std::nullopt;
  std::optional<Resolved> out;
  FcChar8* file = nullptr;
  FcChar8* family = nullptr;
  if (fc().FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    Resolved r;
    r.file = reinterpret_cast<const char*>(file);
    fc().FcPatternGetInteger(match, FC_INDEX, 0, &r.index);
    if (fc().FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch)
      r.family = reinterpret_cast<const char*>(family);
    out = r;
  }
  fc().FcPatternDestroy(match);
  return out;
}

// The family fontconfig's best match for `family` belongs to, after the
// configuration's substitutions; empty when nothing matches.
std::string matched_family(const char* family) {
  FcPattern* pattern = fc().FcPatternCreate();
  if (!pattern) return {};
  fc().FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  fc().FcConfigSubstitute(fontconfig(), pattern, FcMatchPattern);
  fc().FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = fc().FcFontMatch(fontconfig(), pattern, &result);
  fc().FcPatternDestroy(pattern);
  if (!match) return {};
  std::string out;
  FcChar8* value = nullptr;
  if (fc().FcPatternGetString(match, FC_FAMILY, 0, &value) == FcResultMatch) out = reinterpret_cast<const char*>(value);
  fc().FcPatternDestroy(match);
  return out;
}

std::optional<Resolved> resolve(const std::string& face, int fc_weight, bool italic) {
  static std::map<std::string, std::optional<Resolved>> cache;
  std::string key = lower(face) + "|" + std::to_string(fc_weight) + "|" + (italic ? "i" : "r");
  if (auto it = cache.find(key); it != cache.end()) return it->second;

  std::optional<Resolved> r;
  if (fontconfig()) {
    r = installed(face, fc_weight, italic);
    if (const char* substitute = TableSubstitute(face); !r && substitute) r = installed(substitute, fc_weight, italic);
    if (!r) {
      if (std::optional<std::string> family = SubstitutedFamily(face)) r = installed(*family, fc_weight, italic);
    }
    if (!r) r = installed(kLastResort, fc_weight, italic);
    if (!r) r = configured_default(fc_weight, italic);
  }
  cache.emplace(key, r);
  return r;
}

int round_div(std::int64_t a, std::int64_t b) {
  if (b <= 0) return 0;
  return static_cast<int>((a * 2 + b) / (2 * b));
}

struct FaceKey {
  std::string file;
  int index, x_ppem, y_ppem;
  bool operator==(const FaceKey&) const = default;
};

// Faces in use or recently used, newest last.
std::deque<std::pair<FaceKey, std::shared_ptr<FontFace>>>& face_cache() {
  static auto* cache = new std::deque<std::pair<FaceKey, std::shared_ptr<FontFace>>>;
  return *cache;
}

}  // namespace

FontFace::~FontFace() {
  if (face_) ft().FT_Done_Face(static_cast<FT_Face>(face_));
}

std::shared_ptr<FontFace> FontFace::Open(const LOGFONTA& font) {
  const std::int64_t height = font.lfHeight;
  if (height > kMaxPixelHeight || height < -kMaxPixelHeight) return nullptr;
  const std::int64_t width = font.lfWidth < 0 ? -static_cast<std::int64_t>(font.lfWidth) : font.lfWidth;
  if (width > kMaxPixelHeight) return nullptr;
  FT_Library library = freetype();
  if (!library || !fontconfig()) return nullptr;

  const int ot_weight = font.lfWeight <= 0 ? FW_NORMAL : std::min<int>(font.lfWeight, 1000);
  const int fc_weight = fc().FcWeightFromOpenType(ot_weight);
  const bool italic = font.lfItalic != 0;
  std::string face_name(font.lfFaceName, strnlen(font.lfFaceName, LF_FACESIZE));
  std::optional<Resolved> r = resolve(face_name, fc_weight, italic);
  if (!r) return nullptr;

  // The design metrics of the file, read once.
  struct Design {
    std::int64_t upem, ascent, descent, average;
  };
  static std::map<std::pair<std::string, int>, Design> designs;
  FT_Face face = nullptr;
  auto design_it = designs.find({r->file, r->index});
  if (design_it == designs.end()) {
    if (ft().FT_New_Face(library, r->file.c_str(), r->index, &face) != 0) return nullptr;
    if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
      ft().FT_Done_Face(face);
      return nullptr;
    }
    Design d{face->units_per_EM, face->ascender, -face->descender, 0};
    if (auto* os2 = static_cast<TT_OS2*>(ft().FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 && os2->version != 0xFFFF) {
      d.ascent = os2->usWinAscent;
      d.descent = os2->usWinDescent;
      d.average = os2->xAvgCharWidth;
    }
    if (d.ascent + d.descent <= 0) {
      d.ascent = d.upem;
      d.descent = 0;
    }
    design_it = designs.emplace(std::make_pair(r->file, r->index), d).first;
  }
  const Design& d = design_it->second;
  const std::int64_t upem = d.upem, win_ascent = d.ascent, win_descent = d.descent, avg = d.average;
  // Negative: the em height; positive: the cell height; 0: the default cell.
  std::int64_t y_ppem;
  if (height < 0)
    y_ppem = -height;
  else
    y_ppem = round_div((height == 0 ? kDefaultCellHeight : height) * upem, win_ascent + win_descent);
  y_ppem = std::clamp<std::int64_t>(y_ppem, 1, kMaxPixelHeight);
  std::int64_t x_ppem = y_ppem;
  if (width != 0) x_ppem = avg > 0 ? round_div(width * upem, avg) : width;
  x_ppem = std::clamp<std::int64_t>(x_ppem, 1, kMaxPixelHeight);

  FaceKey key{r->file, r->index, static_cast<int>(x_ppem), static_cast<int>(y_ppem)};
  auto& cache = face_cache();
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (it->first == key) {
      auto found = it->second;
      cache.erase(it);
      cache.emplace_back(key, found);
      if (face) ft().FT_Done_Face(face);
      return found;
    }
  }
  if (!face && ft().FT_New_Face(library, r->file.c_str(), r->index, &face) != 0) return nullptr;
  if (ft().FT_Set_Pixel_Sizes(face, static_cast<FT_UInt>(x_ppem), static_cast<FT_UInt>(y_ppem)) != 0) {
    ft().FT_Done_Face(face);
    return nullptr;
  }

  std::shared_ptr<FontFace> f(new FontFace);
  f->face_ = face;
  f->family_ = r->family;
  f->x_ppem_ = static_cast<int>(x_ppem);
  f->y_ppem_ = static_cast<int>(y_ppem);
  f->ascent_ = round_div(win_ascent * y_ppem, upem);
  f->descent_ = round_div(win_descent * y_ppem, upem);
  f->average_width_ = avg > 0 ? round_div(avg * x_ppem, upem) : static_cast<int>(x_ppem / 2);
  f->max_width_ = round_div(static_cast<std::int64_t>(face->max_advance_width) * x_ppem, upem);
  f->weight_ = ot_weight;
  f->italic_ = r->italic;
  f->fixed_pitch_ = FT_IS_FIXED_WIDTH(face);

  cache.emplace_back(key, f);
  // Forget the oldest faces nobody holds any more.
  for (auto it = cache.begin(); cache.size() > kFaceCacheSize && it != cache.end();) {
    if (it->second.use_count() == 1)
      it = cache.erase(it);
    else
      ++it;
  }
  return f;
}

const Glyph& FontFace::glyph(char32_t code_point) {
  if (auto it = glyphs_.find(code_point); it != glyphs_.end()) return it->second;
  Glyph g;
  auto face = static_cast<FT_Face>(face_);
  FT_UInt index = ft().FT_Get_Char_Index(face, code_point);
  if (ft().FT_Load_Glyph(face, index, FT_LOAD_TARGET_MONO) == 0) {
    FT_GlyphSlot slot = face->glyph;
    g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
    if (ft().FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) == 0 && slot->bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
      const FT_Bitmap& b = slot->bitmap;
      g.left = slot->bitmap_left;
      g.top = slot->bitmap_top;
      g.width = static_cast<int>(b.width);
      g.rows = static_cast<int>(b.rows);
      g.pitch = (g.width + 7) / 8;
      g.bits.resize(static_cast<std::size_t>(g.pitch) * g.rows);
      const int source_pitch = b.pitch < 0 ? -b.pitch : b.pitch;
      for (int row = 0; row < g.rows; ++row) {
        const int source_row = b.pitch < 0 ? g.rows - 1 - row : row;
        std::memcpy(&g.bits[static_cast<std::size_t>(row) * g.pitch],
                    b.buffer + static_cast<std::size_t>(source_row) * source_pitch, g.pitch);
      }
    }
  }
  return glyphs_.emplace(code_point, std::move(g)).first->second;
}

std::optional<std::string> SubstitutedFamily(const std::string& face) {
  if (face.empty() || !fontconfig()) return std::nullopt;
  static const std::string fallback = matched_family(kNoSuchFamily);
  std::string family = matched_family(face.c_str());
  if (family.empty() || strcasecmp(family.c_str(), fallback.c_str()) == 0) return std::nullopt;
  if (strcasecmp(family.c_str(), face.c_str()) == 0) return std::nullopt;
  return family;
}

const std::vector<Family>& InstalledFamilies() {
  static const std::vector<Family> families = [] {
    std::vector<Family> out;
    FcConfig* config = fontconfig();
    if (!config) return out;
    FcPattern* pattern = fc().FcPatternCreate();
    FcObjectSet* objects = fc().FcObjectSetBuild(FC_FAMILY, FC_OUTLINE, FC_SCALABLE, FC_FONTFORMAT, nullptr);
    FcFontSet* set = fc().FcFontList(config, pattern, objects);
    fc().FcObjectSetDestroy(objects);
    fc().FcPatternDestroy(pattern);
    if (!set) return out;
    std::map<std::string, Family> by_key;
    for (int i = 0; i < set->nfont; ++i) {
      FcPattern* font = set->fonts[i];
      FcChar8* value = nullptr;
      if (fc().FcPatternGetString(font, FC_FAMILY, 0, &value) != FcResultMatch) continue;
      std::string name = reinterpret_cast<const char*>(value);
      // A face name that a LOGFONT cannot hold whole would open another face.
      if (name.empty() || name.size() >= static_cast<std::size_t>(LF_FACESIZE)) continue;
      FcBool outline = FcFalse, scalable = FcFalse;
      fc().FcPatternGetBool(font, FC_OUTLINE, 0, &outline);
      fc().FcPatternGetBool(font, FC_SCALABLE, 0, &scalable);
      FcChar8* format = nullptr;
      bool truetype = false;
      if (outline && scalable && fc().FcPatternGetString(font, FC_FONTFORMAT, 0, &format) == FcResultMatch) {
        const char* f = reinterpret_cast<const char*>(format);
        truetype = std::strcmp(f, "TrueType") == 0 || std::strcmp(f, "CFF") == 0;
      }
      Family& entry = by_key[lower(name) + '\0' + name];
      entry.name = name;
      if (truetype) entry.type = TRUETYPE_FONTTYPE;
    }
    fc().FcFontSetDestroy(set);
    // The platform's face names that the table or, without the table's
    // face, fontconfig by a rule of its own resolves to a listed family, with
    // that family's type, as the drawing resolves them; a name that is
    // itself installed is listed as that family.
    std::map<std::string, DWORD> listed;
    for (const auto& [key, family] : by_key) listed[lower(family.name)] |= family.type;
    for (const char* face : kPlatformFaces) {
      if (listed.count(lower(face))) continue;
      auto target = listed.end();
      if (const char* substitute = TableSubstitute(face)) target = listed.find(lower(substitute));
      if (target == listed.end()) {
        std::optional<std::string> family = SubstitutedFamily(face);
        if (family) target = listed.find(lower(*family));
      }
      if (target == listed.end()) continue;
      by_key[lower(face) + '\0' + face] = Family{face, target->second};
    }
    // Names alike but for case count once: the first in order.
    std::string last;
    for (auto& [key, family] : by_key) {
      std::string folded = lower(family.name);
      if (!out.empty() && folded == last) {
        out.back().type |= family.type;
        continue;
      }
      last = folded;
      out.push_back(std::move(family));
    }
    return out;
  }();
  return families;
}

std::u32string DecodeUtf8(const char* text, std::size_t bytes, std::vector<std::size_t>* byte_index) {
  std::u32string out;
  if (byte_index) byte_index->clear();
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t i = 0;
  while (i < bytes) {
    const unsigned char lead = at(i);
    std::size_t length = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
      length = 1;
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0 && lead >= 0xC2) {
      length = 2;
      cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0 && lead <= 0xF4) {
      length = 4;
      cp = lead & 0x07;
    }
    bool ok = length != 0 && i + length <= bytes;
    for (std::size_t k = 1; ok && k < length; ++k) {
      if ((at(i + k) & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (at(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point.
    if (ok && ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    if (byte_index) byte_index->push_back(i);
    if (ok) {
      out.push_back(cp);
      i += length;
    } else {
      out.push_back(U'\uFFFD');
      i += 1;
    }
  }
  return out;
}

}  // namespace gdi::detail
