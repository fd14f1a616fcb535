// A font configuration of the test's own, so that cases about face names run
// the same on any machine: a temporary folder with TrueType files the test
// writes itself and a fontconfig configuration over them (FONTCONFIG_FILE).
// Install it before the first text function of the process runs: the font
// engine loads its configuration once per process.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace privatefonts {

// A minimal TrueType font: one family, style "Regular", 1000 units per em,
// ascent 800, descent 200, every printable ASCII character drawn as a box
// from x 100 to `advance` - 100 and from the baseline to 700, advancing by
// `advance` units.
inline std::vector<std::uint8_t> TrueTypeFont(const std::string& family, int advance) {
  using Bytes = std::vector<std::uint8_t>;
  auto u16 = [](Bytes& b, int v) {
    b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
  };
  auto u32 = [&](Bytes& b, std::uint32_t v) {
    u16(b, static_cast<int>(v >> 16));
    u16(b, static_cast<int>(v & 0xFFFF));
  };
  const int right = advance - 100;

  Bytes glyf;  // glyph 0 is empty; glyph 1 the box
  u16(glyf, 1);  // contours
  for (int v : {100, 0, right, 700}) u16(glyf, v);
  u16(glyf, 3);  // last point of the contour
  u16(glyf, 0);  // no instructions
  for (int i = 0; i < 4; ++i) glyf.push_back(0x01);  // on the curve, word deltas
  for (int dx : {100, 0, right - 100, 0}) u16(glyf, dx);
  for (int dy : {0, 700, 0, -700}) u16(glyf, dy);
  while (glyf.size() % 4) glyf.push_back(0);

  Bytes loca;
  for (std::uint32_t offset : {0u, 0u, static_cast<std::uint32_t>(glyf.size())}) u32(loca, offset);

  Bytes cmap;
  u16(cmap, 0);
  u16(cmap, 1);
  u16(cmap, 3);
  u16(cmap, 1);
  u32(cmap, 12);
  for (int v : {4, 32, 0, 4, 4, 1, 0}) u16(cmap, v);  // format 4, two segments
  for (int v : {0x7E, 0xFFFF}) u16(cmap, v);            // end codes
  u16(cmap, 0);
  for (int v : {0x20, 0xFFFF}) u16(cmap, v);       // start codes
  for (int v : {(1 - 0x20) & 0xFFFF, 1}) u16(cmap, v);  // deltas
  for (int v : {0, 0}) u16(cmap, v);

  Bytes head;
  u32(head, 0x00010000);
  u32(head, 0x00010000);
  u32(head, 0);  // checksum adjustment
  u32(head, 0x5F0F3CF5);
  u16(head, 0x000B);
  u16(head, 1000);
  for (int i = 0; i < 4; ++i) u32(head, 0);  // created, modified
  for (int v : {100, 0, right, 700}) u16(head, v);
  for (int v : {0, 8, 2, 1, 0}) u16(head, v);  // style, smallest size, direction, long offsets, format

  Bytes hhea;
  u32(hhea, 0x00010000);
  for (int v : {800, -200, 0, advance, 100, 100, right, 1, 0, 0, 0, 0, 0, 0, 0, 2}) u16(hhea, v & 0xFFFF);

  Bytes hmtx;
  for (int v : {advance, 0, advance, 100}) u16(hmtx, v);

  Bytes maxp;
  u32(maxp, 0x00010000);
  for (int v : {2, 4, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}) u16(maxp, v);

  Bytes name;
  const std::string postscript = [&] {
    std::string p;
    for (char c : family)
      if (c != ' ') p += c;
    return p + "-Regular";
  }();
  const std::pair<int, std::string> names[] = {
      {1, family}, {2, "Regular"}, {3, postscript}, {4, family + " Regular"}, {6, postscript}};
  const int count = static_cast<int>(std::size(names));
  u16(name, 0);
  u16(name, count);
  u16(name, 6 + 12 * count);
  Bytes strings;
  for (const auto& [id, text] : names) {
    for (int v : {3, 1, 0x0409, id, static_cast<int>(text.size() * 2), static_cast<int>(strings.size())}) u16(name, v);
    for (char c : text) u16(strings, static_cast<unsigned char>(c));
  }
  name.insert(name.end(), strings.begin(), strings.end());

  const std::pair<const char*, const Bytes*> tables[] = {{"cmap", &cmap}, {"glyf", &glyf}, {"head", &head},
                                                         {"hhea", &hhea}, {"hmtx", &hmtx}, {"loca", &loca},
                                                         {"maxp", &maxp}, {"name", &name}};
  const int n = static_cast<int>(std::size(tables));
  Bytes out;
  u32(out, 0x00010000);
  for (int v : {n, 128, 3, n * 16 - 128}) u16(out, v);
  std::uint32_t offset = 12 + 16 * static_cast<std::uint32_t>(n);
  Bytes body;
  for (const auto& [tag, table] : tables) {
    Bytes padded = *table;
    while (padded.size() % 4) padded.push_back(0);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < padded.size(); i += 4)
      sum += (std::uint32_t{padded[i]} << 24) | (std::uint32_t{padded[i + 1]} << 16) |
             (std::uint32_t{padded[i + 2]} << 8) | padded[i + 3];
    out.insert(out.end(), tag, tag + 4);
    u32(out, sum);
    u32(out, offset);
    u32(out, static_cast<std::uint32_t>(table->size()));
    offset += static_cast<std::uint32_t>(padded.size());
    body.insert(body.end(), padded.begin(), padded.end());
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A temporary folder holding the fonts and a configuration that lists only
// them, with `rules` (fontconfig elements) inside it; FONTCONFIG_FILE points
// at it until the object goes.
class Configuration {
 public:
  struct Font {
    std::string family;
    int advance;
  };
  Configuration(const std::vector<Font>& fonts, const std::string& rules) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kesto-fonts-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;
    root_ = pattern;
    std::filesystem::create_directories(root_ / "fonts");
    for (const Font& f : fonts) {
      std::vector<std::uint8_t> bytes = TrueTypeFont(f.family, f.advance);
      std::string file;
      for (char c : f.family) file += c == ' ' ? '-' : c;
      std::ofstream(root_ / "fonts" / (file + ".ttf"), std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const std::filesystem::path config = root_ / "fonts.conf";
    std::ofstream(config) << "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>" << (root_ / "fonts").string()
                          << "</dir>\n  <cachedir>" << (root_ / "cache").string() << "</cachedir>\n"
                          << rules << "\n</fontconfig>\n";
    setenv("FONTCONFIG_FILE", config.c_str(), 1);
    setenv("FONTCONFIG_PATH", root_.c_str(), 1);
  }
  ~Configuration() {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  Configuration(const Configuration&) = delete;
  Configuration& operator=(const Configuration&) = delete;
  bool ready() const { return !root_.empty(); }

 private:
  std::filesystem::path root_;
};

// Configuration rules: `name` resolves to `family` when that is installed;
// every name without a rule of its own falls back to `family`.
inline std::string Alias(const std::string& name, const std::string& family) {
  return "  <alias binding=\"same\"><family>" + name + "</family><accept><family>" + family +
         "</family></accept></alias>\n";
}
inline std::string FallBackTo(const std::string& family) {
  return "  <match target=\"pattern\"><edit name=\"family\" mode=\"append_last\"><string>" + family +
         "</string></edit></match>\n";
}

// The configuration for a whole test program, installed before its first
// case: ::testing::AddGlobalTestEnvironment(new privatefonts::Environment(...)).
class Environment : public ::testing::Environment {
 public:
  Environment(std::vector<Configuration::Font> fonts, std::string rules)
      : fonts_(std::move(fonts)), rules_(std::move(rules)) {}
  void SetUp() override {
    config_ = std::make_unique<Configuration>(fonts_, rules_);
    ASSERT_TRUE(config_->ready());
  }
  void TearDown() override { config_.reset(); }

 private:
  std::vector<Configuration::Font> fonts_;
  std::string rules_;
  std::unique_ptr<Configuration> config_;
};

}  // namespace privatefonts
