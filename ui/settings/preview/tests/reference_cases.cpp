// Writes the reference check's cases: for each one the source and the
// library's result as BMP files (the packed DIB behind a 14-byte file
// header) and a line of cases.txt naming the operation and its settings:
//   name <TAB> operation <TAB> source file <TAB> result file <TAB> key=value;...
// tests/reference/preview_reference.py reads them back with PIL and checks
// each result against its own model of the operation.
#include "bmp_files.h"
#include "effect_chains.h"

#include "preview/dib_effects.h"
#include "settings/preview_params.h"

#include "win32/memory.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Builds small bitmaps in memory, runs them through the engine's depth conversion, view, resize
// and full effect chain, and records each result as a BMP file plus one line in the list. Make
// turns pixel functions such as TextPage into DIB blocks, and main passes these to gEngine, then
// to WriteBmp and Line. The folder and list must be set by OpenCaseList before anything is
// written. The engine reads its settings through a pointer to main's params and the model name
// through a callback on gModel, so both have to be set before a chain runs.
std::string gFolder;
FILE* gList = nullptr;
TDIBEffects gEngine;
std::string gModel;

void WriteBmp(const std::string& name, const void* dib) { ptest::WriteBmpFile(gFolder + "/" + name, dib); }

void Line(const std::string& name, const char* op, const std::string& in, const std::string& out,
          const std::string& settings) {
  // Fields are separated by tabs and nothing is escaped, so no name or setting may hold a tab or a
  // line break. Commas are fine, which lets gamma and pattern texts go in as they are.
  std::fprintf(gList, "%s\t%s\t%s\t%s\t%s\n", name.c_str(), op, in.c_str(), out.c_str(), settings.c_str());
}

// A block of the given depth filled by value(x, y) (an index, or 0xRRGGBB
// at 24 bits), colour table entry i = palette(i).
template <typename Value, typename Palette>
void* Make(int width, int height, int bits, Value value, Palette palette) {
  // The caller owns the returned block and releases it with TDIBfuncs::FreeDib.
  void* d = gEngine.AllocDib(width, height, bits);
  // The depth test ends the loop at once for 24 bits, so palette is never called there. At 4 bits
  // it fills entries 0 to 15.
  for (int i = 0; bits < 24 && i < (1 << bits); ++i) {
    const std::uint32_t c = palette(i);
    gEngine.SetPaletteEntry(d, i, static_cast<BYTE>(c >> 16), static_cast<BYTE>(c >> 8), static_cast<BYTE>(c));
  }
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // At 24 bits the value is split into bytes, so 0x804020 becomes red 0x80, green 0x40, blue
      // 0x20. At lower depths it is used whole as an index and must be below 1 << bits.
      const std::uint32_t v = value(x, y);
      if (bits == 24)
        gEngine.SetRGB(d, x, y, static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v));
      else
        gEngine.SetPixelIndex(d, x, y, static_cast<int>(v));
    }
  return d;
}

// A text page: rows of 5 x 7 letters, black on white, with a grey edge.
bool TextInk(int x, int y) {
  static const char* glyphs[][7] = {
      {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"},
      {"#####", "#....", "#....", "####.", "#....", "#....", "#####"},
      {".####", "#....", "#....", ".###.", "....#", "....#", "####."},
      {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."},
      {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."},
  };
  // Each letter sits in a cell of 7 x 10, which leaves two blank columns and three blank rows
  // around the 5 x 7 shape.
  const int cellX = x % 7, cellY = y % 10;
  // This test also keeps the glyph lookup below inside its arrays. Every third row of cells stays
  // empty, for example y = 20 to 29.
  if (cellX >= 5 || cellY >= 7 || (y / 10) % 3 == 2) return false;
  // The letter shifts by one per cell across and down. At x = 16, y = 12 the cell is column 2, row
  // 1, so glyph 3 is used, and its row 2, column 2 is '#'.
  return glyphs[(x / 7 + y / 10) % 5][cellY][cellX] == '#';
}

std::uint32_t TextPage(int x, int y) {
  if (TextInk(x, y)) return 0x101010;
  // A pixel is grey when the next one in x or in y is ink, so the edge lies on one side of the
  // strokes only. The background has less blue than red and green, so it is not a pure grey.
  return TextInk(x + 1, y) || TextInk(x, y + 1) ? 0xA0A0A0 : 0xF8F8F0;
}
std::uint32_t GreyRamp(int x, int y) {
  // The value wraps at 256, which puts hard jumps into the ramp: x = 40 gives 255 at y = 0 but 258
  // % 256 = 2 at y = 1.
  const std::uint32_t g = static_cast<std::uint32_t>((x * 255 / 40 + y * 3) % 256);
  // The multiplication copies the grey into all three bytes: 0x88 becomes 0x888888.
  return g * 0x010101;
}
std::uint32_t Patches(int x, int y) {
  static const std::uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF,
                                          0xFFFFFF, 0x000000, 0x804020, 0x20A0C0, 0x7F7F7F, 0xC06090};
  // Patches are 6 x 5 pixels, and each row of them starts four colours further on, so the pattern
  // repeats after three rows. At x = 13, y = 6 the index is 2 + 4 = 6, which is white.
  return colours[(x / 6 + 4 * (y / 5)) % 12];
}

// Holds a plain pointer and frees nothing; main releases the blocks at its end.
struct Source {
  std::string name;
  void* dib;
};

// With widths of 61, 41 and 37, a 24-bit row is not a multiple of four bytes (61 * 3 = 183, stored
// as 184), so row padding is exercised too.
std::vector<Source> Sources24() {
  return {
      {"text", Make(61, 43, 24, TextPage, [](int) { return 0u; })},
      {"ramp", Make(41, 17, 24, GreyRamp, [](int) { return 0u; })},
      {"patches", Make(37, 23, 24, Patches, [](int) { return 0u; })},
  };
}

std::string Number(int v) { return std::to_string(v); }

struct Chain {
  std::string name;
  int composition;
  int brightness, contrast;
  bool brightnessOn, contrastOn, gammaOn;
  int gammaNumber;
  // Points into text owned elsewhere. Null means no gamma text at all, which is kept apart from an
  // empty one.
  const char* gamma;
  int threshold;
  bool thresholdOn;
  int filter;
  bool filterOn, inverse, halftone;
  int pattern;
  const char* patternText;
};

// Gives the count 256 followed by the values of a squared curve, rounded to the nearest integer.
// The ends stay at 0 and 255, and entry 128 becomes 64.
std::string FullCurve() {
  std::string s = "256";
  for (int i = 0; i < 256; ++i) {
    const int v = static_cast<int>(255.0 * (i / 255.0) * (i / 255.0) + 0.5);
    s += ',';
    s += std::to_string(v);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  gList = ptest::OpenCaseList(argc, argv, &gFolder);
  if (!gList) return 2;
  // Reads gModel at each call, so assigning gModel is enough to switch the model.
  gEngine.modelName = [] { return gModel; };
  PreviewParams params;
  gEngine.params = &params;

  // Depth conversion from every depth, odd widths.
  struct DepthSource {
    const char* name;
    int width, height, bits;
  };
  for (const DepthSource s : {DepthSource{"d1", 29, 11, 1}, DepthSource{"d4", 13, 9, 4}, DepthSource{"d8", 31, 7, 8},
                              DepthSource{"d24", 19, 5, 24}, DepthSource{"d1w1", 1, 3, 1}}) {
    auto palette = [&](int i) {
      // Index 0 is black and 1 white, matching the value function below, which returns 0 for ink.
      if (s.bits == 1) return i ? 0xFFFFFFu : 0x000000u;
      return static_cast<std::uint32_t>((i * 0x3B1F47 + 0x102030) & 0xFFFFFF);
    };
    auto value = [&](int x, int y) -> std::uint32_t {
      // The XOR term is at most 18 * 7 + 4 = 130 for the 19 x 5 source, so it changes only the
      // blue byte and varies it within a patch.
      if (s.bits == 24) return Patches(x, y) ^ static_cast<std::uint32_t>(x * 7 + y);
      if (s.bits == 1) return TextInk(x, y) ? 0u : 1u;
      // The remainder keeps the index inside the colour table: at 4 bits, x = 3, y = 2 gives 37 %
      // 16 = 5.
      return static_cast<std::uint32_t>(x * 5 + y * 11) % (1u << s.bits);
    };
    void* src = Make(s.width, s.height, s.bits, value, palette);
    void* out = gEngine.To24Bit(src);
    const std::string name = std::string("to24_") + s.name;
    WriteBmp(name + ".in.bmp", src);
    WriteBmp(name + ".out.bmp", out);
    Line(name, "to24", name + ".in.bmp", name + ".out.bmp", "");
    // The view at the source's depth.
    for (auto [mw, mh] : {std::pair{7, 100}, std::pair{45, 45}}) {
      void* view = gEngine.MakeViewDib(src, nullptr, mw, mh);
      const std::string vname = "view_" + std::string(s.name) + "_" + Number(mw) + "x" + Number(mh);
      WriteBmp(vname + ".out.bmp", view);
      // The view cases name the input file of the to24 case, so that file is written only once per
      // depth.
      Line(vname, "view", name + ".in.bmp", vname + ".out.bmp", "mw=" + Number(mw) + ";mh=" + Number(mh));
      TDIBfuncs::FreeDib(view);
    }
    TDIBfuncs::FreeDib(out);
    TDIBfuncs::FreeDib(src);
  }

  const std::vector<Source> sources = Sources24();
  // Written once here; the resize and chain lines below all refer to these files.
  for (const Source& s : sources) WriteBmp(s.name + ".in.bmp", s.dib);

  // Resize: reductions, enlargements, mixed, and sides of 1.
  for (const Source& s : sources) {
    // 5 x 60 shrinks the width and enlarges the height of all three sources. 30 x 20 does the same
    // to the 41 x 17 ramp but reduces the other two.
    for (auto [w, h] : {std::pair{10, 7}, std::pair{30, 20}, std::pair{97, 53}, std::pair{5, 60}, std::pair{1, 1},
                        std::pair{1, 9}, std::pair{13, 1}}) {
      void* out = gEngine.ResizeDib(s.dib, w, h);
      const std::string name = "resize_" + s.name + "_" + Number(w) + "x" + Number(h);
      WriteBmp(name + ".out.bmp", out);
      Line(name, "resize", s.name + ".in.bmp", name + ".out.bmp", "w=" + Number(w) + ";h=" + Number(h));
      TDIBfuncs::FreeDib(out);
    }
  }

  // The chains of every composition, both model paths.
  const std::string full = FullCurve();
  // The values are positional and follow the field order of Chain. In the pattern texts the first
  // two numbers are followed by the items: 4,4 by sixteen of them, but 2,3 in ht_dither_short by
  // only four, one of them empty.
  const std::vector<Chain> chains = {
      {"bw_plain", 0, 0, 0, true, true, false, 0, nullptr, 0, true, 0, true, false, false, 0, nullptr},
      {"bw_bright", 0, 40, -30, true, true, false, 0, nullptr, 20, true, 0, true, false, false, 0, nullptr},
      {"bw_dark_inverse", 0, -60, 50, true, true, false, 0, nullptr, -20, true, 0, true, true, false, 0, nullptr},
      {"bw_threshold_off", 0, 0, 0, true, true, false, 0, nullptr, 50, false, 2, true, false, false, 0, nullptr},
      {"bw_edge", 0, 0, 0, true, true, false, 0, nullptr, 0, true, 1, true, false, false, 0, nullptr},
      {"bw_bold", 0, 0, 0, true, true, false, 0, nullptr, 10, true, 2, true, false, false, 0, nullptr},
      {"bw_smooth", 0, 0, 0, true, true, false, 0, nullptr, 0, true, 4, true, false, false, 0, nullptr},
      {"bw_smooth_edge", 0, 0, 0, true, true, false, 0, nullptr, 0, true, 5, true, true, false, 0, nullptr},
      {"bw_smooth_bold", 0, 0, 0, true, true, false, 0, nullptr, 0, true, 6, true, false, false, 0, nullptr},
      {"bw_speckle", 0, 0, 0, true, true, false, 0, nullptr, 0, true, 8, true, false, false, 0, nullptr},
      {"bw_filter_off", 0, 0, 0, true, true, false, 0, nullptr, 0, true, 2, false, false, false, 0, nullptr},
      {"bw_gamma_full", 0, 0, 0, true, true, true, 0, full.c_str(), 0, true, 0, true, false, false, 0, nullptr},
      {"ht_ft", 1, 0, 0, true, true, false, 0, nullptr, 0, true, 0, true, false, true, 99, nullptr},
      {"ht_ft_inverse", 1, 10, 20, true, true, false, 0, nullptr, 0, true, 0, true, true, true, 99, nullptr},
      {"ht_dither", 1, 0, 0, true, true, false, 0, nullptr, 0, true, 0, true, false, true, 3,
       "4,4,15,135,45,165,195,75,225,105,60,180,30,150,240,120,210,90"},
      {"ht_dither_inverse", 1, 0, 0, true, true, false, 0, nullptr, 0, true, 0, true, true, true, 3,
       "3,2,40,120,200,80,160,240"},
      {"ht_dither_short", 1, 0, 0, true, true, false, 0, nullptr, 0, true, 0, true, false, true, 3, "2,3,90,180,,45"},
      {"ht_off", 1, 0, 0, true, true, false, 0, nullptr, 0, true, 0, true, false, false, 3, "2,2,1,2,3,4"},
      {"grey_plain", 2, 0, 0, true, true, false, 0, nullptr, 0, true, 0, true, false, false, 0, nullptr},
      {"grey_disabled", 2, 0, 0, false, false, false, 0, nullptr, 0, true, 0, true, false, false, 0, nullptr},
      {"grey_bc", 2, 70, -50, true, true, false, 0, nullptr, 0, true, 0, true, false, false, 0, nullptr},
      {"grey_bc2", 2, -35, 85, true, false, false, 0, nullptr, 0, true, 0, true, true, false, 0, nullptr},
      {"grey_gamma_full0", 2, 0, 0, true, true, true, 0, full.c_str(), 0, true, 0, true, false, false, 0, nullptr},
      {"grey_gamma_full1", 2, 25, 40, true, true, true, 1, full.c_str(), 0, true, 0, true, false, false, 0, nullptr},
      {"grey_gamma_short2", 2, 0, 30, true, true, true, 2, "0,0,40,90,160,250", 0, true, 0, true, false, false, 0,
       nullptr},
      {"grey_gamma_short3", 2, -20, 0, true, true, true, 3, "5,255,200,150", 0, true, 0, true, true, false, 0, nullptr},
      {"grey_gamma_empty4", 2, 0, 0, true, true, true, 4, "", 0, true, 0, true, false, false, 0, nullptr},
      {"grey_gamma_item9", 2, 10, 10, true, true, true, 9, full.c_str(), 0, true, 0, true, false, false, 0, nullptr},
      {"colour", 3, 0, 0, true, true, false, 0, nullptr, 0, true, 0, true, false, false, 0, nullptr},
  };
  for (const char* model : {"KSD-1100", "XR880(A)"}) {
    gModel = model;
    for (const Chain& c : chains) {
      // Every setting held in Chain is assigned again for each chain, so none carries over from
      // the one before.
      params.composition = c.composition;
      params.brightness = c.brightness;
      params.contrast = c.contrast;
      params.brightnessEnabled = c.brightnessOn;
      params.contrastEnabled = c.contrastOn;
      params.gammaEnabled = c.gammaOn;
      params.gammaNumber = c.gammaNumber;
      // The text is copied into params. An empty string still makes an object, so
      // grey_gamma_empty4 differs from a chain without gamma text.
      params.gammaText = c.gamma ? std::make_unique<std::string>(c.gamma) : nullptr;
      params.threshold = c.threshold;
      params.thresholdEnabled = c.thresholdOn;
      params.filterKind = c.filter;
      params.binaryFilterEnabled = c.filterOn;
      params.inverseOn = c.inverse;
      params.ditherEnabled = c.halftone;
      params.patternNumber = c.pattern;
      params.patternText = c.patternText ? std::make_unique<std::string>(c.patternText) : nullptr;
      for (const Source& s : sources) {
        void* out = ptest::RunChain(gEngine, s.dib, params);
        // The suffix keeps the two model passes apart; without it the second would overwrite the
        // files of the first.
        const std::string name = "chain_" + c.name + "_" + s.name + (gModel[0] == 'X' ? "_xr" : "_gen");
        WriteBmp(name + ".out.bmp", out);
        std::string settings = "model=" + gModel + ";composition=" + Number(c.composition) +
                               ";brightness=" + Number(c.brightness) + ";contrast=" + Number(c.contrast) +
                               ";brightnessOn=" + Number(c.brightnessOn) + ";contrastOn=" + Number(c.contrastOn) +
                               ";gammaOn=" + Number(c.gammaOn) + ";gammaNumber=" + Number(c.gammaNumber) +
                               ";threshold=" + Number(c.threshold) + ";thresholdOn=" + Number(c.thresholdOn) +
                               ";filter=" + Number(c.filter) + ";filterOn=" + Number(c.filterOn) +
                               ";inverse=" + Number(c.inverse) + ";halftone=" + Number(c.halftone) +
                               ";pattern=" + Number(c.pattern);
        // The key is left out when there is no text, while an empty text is written as "gamma="
        // with nothing after it.
        if (c.gamma) settings += ";gamma=" + std::string(c.gamma);
        if (c.patternText) settings += ";patternText=" + std::string(c.patternText);
        Line(name, "chain", s.name + ".in.bmp", name + ".out.bmp", settings);
        TDIBfuncs::FreeDib(out);
      }
    }
  }
  // The blocks serve every resize and chain case, so they can be released only after the last one.
  for (const Source& s : sources) TDIBfuncs::FreeDib(s.dib);
  std::fclose(gList);
  return 0;
}
