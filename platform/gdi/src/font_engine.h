// Faces for the drawing functions: fontconfig finds the file, FreeType lays
// out and rasterises glyphs in monochrome mode. Not thread-safe: the caller
// holds the drawing functions' lock.
#pragma once

#include "gdi/wingdi.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace gdi::detail {

// One rendered glyph: bits MSB first, `pitch` bytes a row, rows top first.
struct Glyph {
  int advance = 0;  // whole pixels
  int left = 0;     // from the pen position to the first column
  int top = 0;      // from the baseline up to the first row
  int width = 0;
  int rows = 0;
  int pitch = 0;
  std::vector<std::uint8_t> bits;
  bool ink(int col, int row) const {
    return (bits[static_cast<std::size_t>(row) * pitch + (col >> 3)] >> (7 - (col & 7))) & 1;
  }
};

class FontFace {
 public:
  ~FontFace();
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  // The face for a logical font, or null when no face can be loaded or the
  // height is out of range. Faces of the same file and size are shared.
  static std::shared_ptr<FontFace> Open(const LOGFONTA& font);

  const std::string& family() const { return family_; }
  int ascent() const { return ascent_; }
  int descent() const { return descent_; }
  int height() const { return ascent_ + descent_; }
  int em_height() const { return y_ppem_; }
  int average_width() const { return average_width_; }
  int max_width() const { return max_width_; }
  int weight() const { return weight_; }
  bool italic() const { return italic_; }
  bool fixed_pitch() const { return fixed_pitch_; }

  const Glyph& glyph(char32_t code_point);

 private:
  FontFace() = default;

  void* face_ = nullptr;  // FT_Face
  std::string family_;
  int x_ppem_ = 0, y_ppem_ = 0;
  int ascent_ = 0, descent_ = 0;
  int average_width_ = 0, max_width_ = 0;
  int weight_ = FW_NORMAL;
  bool italic_ = false;
  bool fixed_pitch_ = false;
  std::unordered_map<char32_t, Glyph> glyphs_;
};

// One family of the installed fonts as the font listing answers it.
struct Family {
  std::string name;  // as fontconfig gives it (its first family name)
  DWORD type = 0;    // TRUETYPE_FONTTYPE for scalable TrueType and OpenType faces
};
// Every installed family whose name fits a LOGFONT face name, and every face
// name of the original platform that the drawing resolves to one of them (the
// engine's metric-compatible table where its face is installed, else
// fontconfig's rule of its own, SubstitutedFamily), with the type of the
// family it resolves to; ordered by name (ASCII letters without case, then byte by
// byte), each once. Read once: the configuration is loaded once per process.
const std::vector<Family>& InstalledFamilies();

// The family fontconfig's configuration resolves `face` to by a rule of its
// own (an alias, a match rule naming it), or nothing when `face` is itself a
// family or gets only the plain fallback that any unknown name gets (the
// match of a name no configuration knows). Safe from any thread.
std::optional<std::string> SubstitutedFamily(const std::string& face);

// Decodes UTF-8; a malformed or cut sequence gives U+FFFD for its first byte.
// `byte_index` receives, for each code point, the index of its first byte.
std::u32string DecodeUtf8(const char* text, std::size_t bytes, std::vector<std::size_t>* byte_index = nullptr);

}  // namespace gdi::detail
