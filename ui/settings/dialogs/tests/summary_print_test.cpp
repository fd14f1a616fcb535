// The settings summary print, printed into PDF files on the offscreen
// platform and read back with poppler's tools: the paper and the title
// (pdfinfo), where every text lands and how much of it (pdftotext -bbox),
// and the ruling in a rendered page (pdftoppm). Positions are compared in
// points; the tolerances come from the size of the font in the PDF.

#include "program.h"
#include "summary_print.h"

#include <win32.h>
#include <win32/testing.h>

#include <QApplication>
#include <QPrintDialog>
#include <QPrinter>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr double kPoints = 72.0 / 1000.0;  // points per thousandth of an inch

std::string Run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// One word of pdftotext -bbox, in points from the page's top left corner.
struct Word {
  int page;
  double xMin, yMin, xMax, yMax;
  std::string text;
  double height() const { return yMax - yMin; }
  double width() const { return xMax - xMin; }
};

std::string Unescaped(std::string text) {
  const std::pair<const char*, const char*> entities[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""},
                                                          {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities)
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, std::strlen(from), to);
  return text;
}

std::vector<Word> Words(const fs::path& pdf) {
  const std::string html = Run("pdftotext -bbox " + Quoted(pdf) + " - 2>/dev/null");
  std::vector<Word> words;
  static const std::regex token(
      R"re(<page [^>]*>|<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
  int page = -1;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), token); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    if (!m[1].matched) {
      ++page;
      continue;
    }
    words.push_back({page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), Unescaped(m[5])});
  }
  return words;
}

std::map<std::string, std::string> Info(const fs::path& pdf) {
  std::map<std::string, std::string> info;
  std::istringstream lines(Run("pdfinfo " + Quoted(pdf) + " 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    info[line.substr(0, colon)] = value;
  }
  return info;
}

// A grey page rendered by pdftoppm (binary PGM).
struct Raster {
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;
  bool Dark(int x, int y) const {
    return x >= 0 && y >= 0 && x < width && y < height && pixels[std::size_t(y) * width + x] < 128;
  }
};

// The first page at `dpi` without smoothing, so that a line thinner than a
// pixel still sets its pixels; the page is also kept as a PNG for a person.
Raster Render(const fs::path& pdf, int dpi, const fs::path& keepPng) {
  Run("pdftoppm -f 1 -l 1 -r 150 -png -singlefile " + Quoted(pdf) + " " +
      Quoted(keepPng.parent_path() / keepPng.stem()));
  const fs::path pgm = keepPng.parent_path() / (keepPng.stem().string() + "-grey");
  Run("pdftoppm -f 1 -l 1 -r " + std::to_string(dpi) + " -aa no -aaVector no -gray -singlefile " + Quoted(pdf) +
      " " + Quoted(pgm));
  Raster r;
  std::ifstream in(pgm.string() + ".pgm", std::ios::binary);
  std::string magic;
  int maxValue = 0;
  in >> magic >> r.width >> r.height >> maxValue;
  in.get();
  if (magic != "P5" || maxValue != 255) return {};
  r.pixels.resize(std::size_t(r.width) * r.height);
  in.read(reinterpret_cast<char*>(r.pixels.data()), std::streamsize(r.pixels.size()));
  fs::remove(pgm.string() + ".pgm");
  return r;
}

// The runs of dark pixels along a row (horizontal) or a column: their
// centres, in pixels.
std::vector<double> DarkRuns(const Raster& r, int at, bool horizontal) {
  std::vector<double> centres;
  const int length = horizontal ? r.width : r.height;
  int start = -1;
  for (int i = 0; i <= length; ++i) {
    const bool dark = i < length && (horizontal ? r.Dark(i, at) : r.Dark(at, i));
    if (dark && start < 0) start = i;
    if (!dark && start >= 0) {
      centres.push_back((start + i - 1) / 2.0);
      start = -1;
    }
  }
  return centres;
}

struct Paper {
  const char* language;
  const char* library;
  const char* caption;  // string 5201 of the library
  const char* value;    // string 5202
  bool a4;
  double widthPt, heightPt;
  int rowHeight;
};

const Paper kEnglish{"0x0409", "QOR_ENG.dll", "Setting", "Value", false, 612, 792, 184};
const Paper kGerman{"0x0407", "QOR_GER.dll", "Einstellung", "Wert", true, 595.276, 841.89, 198};

class SummaryPrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    w32test::UseTemporaryRoot();
    ResetProgram();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    out_ = fs::path(KESTO_TEST_OUTPUT) / "summary-print" / name;
    fs::remove_all(out_);
    fs::create_directories(out_);
    pdf_ = out_ / "summary.pdf";
  }
  void TearDown() override {
    SetSummaryPrinterPort(nullptr);
    if (module_) FreeLibrary(module_);
    w32test::ResetSettings();
  }

  void UseLanguage(const Paper& paper) {
    w32test::SetSetting("language", paper.language);
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    if (module_) FreeLibrary(module_);
    module_ = LoadLibraryA((std::string(windows) + "\\twain_32\\kesto_v2\\ui\\" + paper.library).c_str());
    ASSERT_NE(module_, nullptr) << paper.library;
  }

  // Rows "C000"/"V000" on.
  void FillRows(int count) {
    rows_ = std::make_unique<SummaryTable>();
    for (int i = 0; i < std::min(count, kSummaryRows); ++i) {
      char caption[16], value[16];
      std::snprintf(caption, sizeof caption, "C%03d", i);
      std::snprintf(value, sizeof value, "V%03d", i);
      (*rows_)[i].caption = caption;
      (*rows_)[i].value = value;
    }
  }

  // Prints into the case's PDF with a printer whose unprintable border is
  // marginMm on every side.
  PdfSummaryPrinter& Print(int count, double marginMm = 0.0, bool cancel = false) {
    printer_ = std::make_unique<PdfSummaryPrinter>(pdf_.string(), marginMm, cancel);
    SetSummaryPrinterPort(printer_.get());
    if (!rows_) FillRows(0);
    PrintSettingsSummary(&owner_, *rows_, count, module_);
    return *printer_;
  }

  const Word* Find(const std::vector<Word>& words, const std::string& text) const {
    for (const Word& w : words)
      if (w.text == text) return &w;
    return nullptr;
  }

  fs::path out_, pdf_;
  HMODULE module_ = nullptr;
  QWidget owner_;
  std::unique_ptr<SummaryTable> rows_;
  std::unique_ptr<PdfSummaryPrinter> printer_;
};

// English prints on Letter, any other language on A4, each with its row
// height; the captions and values stand where the table puts them, on the
// paper, whatever border the printer cannot print on.
struct PlaceCase {
  const Paper* paper;
  double marginMm;
};

class SummaryPlaceTest : public SummaryPrintTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(SummaryPlaceTest, PaperRowsAndColumnsWhereTheTablePutsThem) {
  const Paper& paper = *GetParam().paper;
  UseLanguage(paper);
  FillRows(100);
  PdfSummaryPrinter& printer = Print(100, GetParam().marginMm);
  EXPECT_EQ(printer.asked(), 1);
  EXPECT_EQ(printer.owner(), &owner_);
  EXPECT_EQ(printer.paper(), paper.a4 ? QPageSize::A4 : QPageSize::Letter);
  ASSERT_TRUE(fs::exists(pdf_));

  auto info = Info(pdf_);
  EXPECT_EQ(info["Pages"], "1");
  EXPECT_EQ(info["Title"], "kesto");
  double w = 0, h = 0;
  ASSERT_EQ(std::sscanf(info["Page size"].c_str(), "%lf x %lf", &w, &h), 2) << info["Page size"];
  EXPECT_NEAR(w, paper.widthPt, 0.5);
  EXPECT_NEAR(h, paper.heightPt, 0.5);

  const std::vector<Word> words = Words(pdf_);
  const Word* first = Find(words, "C000");
  ASSERT_NE(first, nullptr);
  const double font = first->height();
  ASSERT_GT(font, 5.0);
  ASSERT_LT(font, 15.0);
  const double tolerance = 0.25 * font;

  const SummaryPrintLayout& l = SummaryLayout(paper.a4);
  EXPECT_EQ(l.rowHeight, paper.rowHeight);
  const double left = l.margin * kPoints, top = l.margin * kPoints;
  const double columns[4] = {left + l.inset * kPoints, left + (l.leftValues + l.inset) * kPoints,
                             left + (l.centre + l.inset) * kPoints, left + (l.rightValues + l.inset) * kPoints};
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    char caption[16], value[16];
    std::snprintf(caption, sizeof caption, "C%03d", i);
    std::snprintf(value, sizeof value, "V%03d", i);
    const Word* c = Find(words, caption);
    const Word* v = Find(words, value);
    ASSERT_TRUE(c && v);
    const int slot = i % 50, half = i / 50;
    // Centred in its row: the row's lines lie at header + R*k below the table's top.
    const double rowTop = top + (l.header + l.rowHeight * slot) * kPoints;
    const double rowBottom = rowTop + l.rowHeight * kPoints;
    const double centre = (rowTop + rowBottom) / 2;
    EXPECT_NEAR((c->yMin + c->yMax) / 2, centre, tolerance);
    EXPECT_GT(c->yMin, rowTop);
    EXPECT_LT(c->yMax, rowBottom);
    EXPECT_NEAR(c->yMin, v->yMin, 0.01);
    EXPECT_NEAR(c->xMin, columns[2 * half], tolerance);
    EXPECT_NEAR(v->xMin, columns[2 * half + 1], tolerance);
    if (slot > 0) {
      char above[16];
      std::snprintf(above, sizeof above, "C%03d", i - 1);
      const Word* a = Find(words, above);
      ASSERT_NE(a, nullptr);
      EXPECT_NEAR(c->yMin - a->yMin, l.rowHeight * kPoints, 0.05);
    }
  }
  // The headings, centred in the band above the rows, twice each.
  int captions = 0, values = 0;
  for (const Word& word : words) {
    if (word.text != paper.caption && word.text != paper.value) continue;
    (word.text == paper.caption ? captions : values)++;
    EXPECT_NEAR((word.yMin + word.yMax) / 2, top + l.header / 2 * kPoints, tolerance) << word.text;
    const int column = word.text == paper.caption ? 0 : 1;
    EXPECT_TRUE(std::abs(word.xMin - columns[column]) < tolerance ||
                std::abs(word.xMin - columns[column + 2]) < tolerance)
        << word.text << " at " << word.xMin;
  }
  EXPECT_EQ(captions, 2);
  EXPECT_EQ(values, 2);
}

INSTANTIATE_TEST_SUITE_P(Papers, SummaryPlaceTest,
                         ::testing::Values(PlaceCase{&kEnglish, 0.0}, PlaceCase{&kGerman, 0.0},
                                           PlaceCase{&kEnglish, 6.35}, PlaceCase{&kGerman, 4.0}),
                         [](const ::testing::TestParamInfo<PlaceCase>& p) {
                           return std::string(p.param.paper->a4 ? "A4" : "Letter") +
                                  (p.param.marginMm > 0 ? "WithBorder" : "Borderless");
                         });

// Every language library heads the columns with its strings 5201 and 5202;
// English prints on Letter, every other language on A4 with its row height.
TEST_F(SummaryPrintTest, EachLanguagesPaperAndHeadings) {
  struct Case {
    Paper paper;
    bool latin;  // the headings are drawn with any face the machine has
  };
  const Case cases[] = {
      {kEnglish, true},
      {kGerman, true},
      {{"0x040a", "QOR_SPA.dll", "Ajuste", "Valor", true, 595.276, 841.89, 198}, true},
      {{"0x040c", "QOR_FRA.dll", "Paramètre", "Valeur", true, 595.276, 841.89, 198}, true},
      {{"0x0410", "QOR_ITA.dll", "Impostazione", "Valore", true, 595.276, 841.89, 198}, true},
      {{"0x0411", "QOR_JPN.dll", "設定項目", "設定値", true, 595.276, 841.89, 198}, false},
      {{"0x0413", "QOR_DUT.dll", "Instelling", "Waarde", true, 595.276, 841.89, 198}, true},
      {{"0x0816", "QOR_POR.dll", "Definição", "Valor", true, 595.276, 841.89, 198}, true},
      // A language without a library of its own: the English one, on A4.
      {{"0x0419", "QOR_ENG.dll", "Setting", "Value", true, 595.276, 841.89, 198}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paper.language);
    UseLanguage(c.paper);
    char text[256];
    ASSERT_GT(LoadStringA(module_, 5201, text, sizeof text), 0);
    EXPECT_STREQ(text, c.paper.caption);
    ASSERT_GT(LoadStringA(module_, 5202, text, sizeof text), 0);
    EXPECT_STREQ(text, c.paper.value);
    FillRows(2);
    Print(2);
    ASSERT_TRUE(fs::exists(pdf_));
    double w = 0, h = 0;
    ASSERT_EQ(std::sscanf(Info(pdf_)["Page size"].c_str(), "%lf x %lf", &w, &h), 2);
    EXPECT_NEAR(w, c.paper.widthPt, 0.5);
    EXPECT_NEAR(h, c.paper.heightPt, 0.5);
    const std::vector<Word> words = Words(pdf_);
    const Word* first = Find(words, "C000");
    const Word* second = Find(words, "C001");
    ASSERT_TRUE(first && second);
    EXPECT_NEAR(second->yMin - first->yMin, c.paper.rowHeight * kPoints, 0.05);
    if (c.latin) {
      EXPECT_NE(Find(words, c.paper.caption), nullptr);
      EXPECT_NE(Find(words, c.paper.value), nullptr);
    }
  }
}

// Pages by row count: 100 a page, 50 a column, the left column first.
struct PagesCase {
  int count;
  int pages;           // 0: nothing printed, no file
  int lastPageFirst;   // the first row of the last page
  int lastPageRows;
};

class SummaryPagesTest : public SummaryPrintTest, public ::testing::WithParamInterface<PagesCase> {};

TEST_P(SummaryPagesTest, HundredRowsAPage) {
  const PagesCase& c = GetParam();
  UseLanguage(kEnglish);
  FillRows(std::max(c.count, 0));
  PdfSummaryPrinter& printer = Print(c.count);
  EXPECT_EQ(printer.asked(), 1);
  if (c.pages == 0) {
    EXPECT_FALSE(fs::exists(pdf_));
    return;
  }
  ASSERT_TRUE(fs::exists(pdf_));
  EXPECT_EQ(Info(pdf_)["Pages"], std::to_string(c.pages));
  const std::vector<Word> words = Words(pdf_);
  std::map<int, std::vector<const Word*>> captionsByPage;
  for (const Word& w : words)
    if (w.text.size() == 4 && w.text[0] == 'C') captionsByPage[w.page].push_back(&w);
  ASSERT_EQ(int(captionsByPage.size()), c.pages);
  for (int p = 0; p < c.pages; ++p) {
    const auto& caps = captionsByPage[p];
    const int expected = p + 1 < c.pages ? 100 : c.lastPageRows;
    EXPECT_EQ(int(caps.size()), expected) << "page " << p + 1;
    for (const Word* w : caps) EXPECT_EQ(std::stoi(w->text.substr(1)) / 100, p) << w->text;
  }
  // The last page: its first row at the top of the left column, the rows
  // from the 51st on the page in the right column in the same rows.
  const auto& last = captionsByPage[c.pages - 1];
  char name[16];
  std::snprintf(name, sizeof name, "C%03d", c.lastPageFirst);
  const Word* first = Find(words, name);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->page, c.pages - 1);
  for (const Word* w : last) {
    EXPECT_GE(w->yMin, first->yMin - 0.01) << w->text;
    EXPECT_GE(w->xMin, first->xMin - 0.01) << w->text;
    const int index = std::stoi(w->text.substr(1)) - c.lastPageFirst;
    const double rows = (w->yMin - first->yMin) / (kEnglish.rowHeight * kPoints);
    EXPECT_NEAR(rows, index % 50, 0.01) << w->text;
    EXPECT_EQ(w->xMin > first->xMin + 100, index >= 50) << w->text;
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, SummaryPagesTest,
                         ::testing::Values(PagesCase{0, 0, 0, 0}, PagesCase{-3, 0, 0, 0}, PagesCase{1, 1, 0, 1},
                                           PagesCase{50, 1, 0, 50}, PagesCase{51, 1, 0, 51},
                                           PagesCase{100, 1, 0, 100}, PagesCase{101, 2, 100, 1},
                                           PagesCase{kSummaryRows, 6, 500, 12},
                                           // A count beyond the table prints the table.
                                           PagesCase{kSummaryRows + 90, 6, 500, 12}),
                         [](const ::testing::TestParamInfo<PagesCase>& p) {
                           return (p.param.count < 0 ? "Minus" + std::to_string(-p.param.count)
                                                     : std::to_string(p.param.count)) +
                                  "Rows";
                         });

// A caption or value is cut to 50 characters, then to what fits its
// column; one that fits prints whole, its last character included.
TEST_F(SummaryPrintTest, TextsCutToFiftyCharactersThenToTheirColumn) {
  for (const Paper* paper : {&kEnglish, &kGerman}) {
    SCOPED_TRACE(paper->library);
    UseLanguage(*paper);
    rows_ = std::make_unique<SummaryTable>();
    const std::string thin(60, 'i'), wide(60, 'W');
    std::string accented;
    for (int i = 0; i < 60; ++i) accented += "\xC3\xA9";  // é, two bytes each
    (*rows_)[0] = {"", "Short", "X", -1, 1};
    (*rows_)[1] = {"", thin, thin, -1, 1};
    (*rows_)[2] = {"", wide, wide, -1, 1};
    (*rows_)[3] = {"", "A", accented, -1, 1};
    (*rows_)[50] = {"", wide, wide, -1, 1};  // the right column pair
    (*rows_)[51] = {"", thin, thin, -1, 1};
    Print(52);
    ASSERT_TRUE(fs::exists(pdf_));
    const std::vector<Word> words = Words(pdf_);
    const SummaryPrintLayout& l = SummaryLayout(paper->a4);
    const Word* shortCaption = Find(words, "Short");
    ASSERT_NE(shortCaption, nullptr);
    EXPECT_NE(Find(words, "X"), nullptr);
    EXPECT_NE(Find(words, "A"), nullptr);
    const double tolerance = 0.1 * shortCaption->height();

    // Each run of one character: its count and width tell the width of
    // one character, so what fits is known from the PDF alone.
    int runs = 0;
    for (const Word& w : words) {
      const QString text = QString::fromStdString(w.text);
      if (text.size() < 2 || text.count(text.front()) != text.size()) continue;
      ++runs;
      SCOPED_TRACE(w.text);
      const int n = int(text.size());
      EXPECT_LE(n, 50);
      const double each = w.width() / n;
      const bool captionColumn = std::abs(w.xMin - (l.margin + l.inset) * kPoints) < 1 ||
                                 std::abs(w.xMin - (l.margin + l.inset + l.centre) * kPoints) < 1;
      const double fit = (captionColumn ? l.captionFit : l.valueFit) * kPoints;
      EXPECT_LE(w.width(), fit + tolerance);
      if (n < 50) {
        EXPECT_GT(w.width() + each, fit - tolerance) << "one more character would have fitted";
      }
      // Behind the text, up to the next column line, nothing else.
      for (const Word& other : words) {
        if (&other != &w && std::abs(other.yMin - w.yMin) < 0.01 && other.xMin > w.xMin) {
          EXPECT_GT(other.xMin, w.xMin + fit - tolerance) << other.text;
        }
      }
    }
    EXPECT_EQ(runs, 9);  // four rows of two texts, the accented value
  }
}

// A text of exactly 50 characters whose last one overruns its column loses
// that one: the 50th character is measured like the others. The text is
// made from the widths of "i" and "W" in a first print, so it overruns by
// one character in whatever face the machine gives.
TEST_F(SummaryPrintTest, FiftyCharactersWhoseLastOverrunsLoseIt) {
  UseLanguage(kEnglish);
  rows_ = std::make_unique<SummaryTable>();
  (*rows_)[0] = {"", "a", std::string(60, 'i'), -1, 1};
  (*rows_)[1] = {"", "b", std::string(60, 'W'), -1, 1};
  Print(2);
  std::vector<Word> words = Words(pdf_);
  double thin = 0, wide = 0;
  for (const Word& w : words) {
    if (w.text.find_first_not_of('i') == std::string::npos) thin = w.width() / double(w.text.size());
    if (w.text.find_first_not_of('W') == std::string::npos) wide = w.width() / double(w.text.size());
  }
  ASSERT_GT(thin, 0);
  ASSERT_GT(wide, thin);
  const double fit = SummaryLayout(false).valueFit * kPoints;
  // b thin characters, then a wide ones: the first 49 fit, all 50 do not;
  // the widest room on either side.
  int best = 0;
  double room = 0;
  for (int a = 1; a < 50; ++a) {
    const double all = (50 - a) * thin + a * wide;
    const double r = std::min(fit - (all - wide), all - fit);
    if (r > room) room = r, best = a;
  }
  ASSERT_GT(room, 0.5) << "no such text in this face";
  const std::string text = std::string(50 - best, 'i') + std::string(best, 'W');
  (*rows_)[0] = {"", "a", text, -1, 1};
  (*rows_)[1] = {};
  Print(1);
  words = Words(pdf_);
  const Word* value = nullptr;
  for (const Word& w : words)
    if (w.text.front() == 'i') value = &w;
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->text, text.substr(0, 49));
  EXPECT_LE(value->width(), fit);
}

// The ruling in a page rendered at 300 dpi: the frame, the centre line and
// the band's line wide, the row lines and the value column lines narrow,
// at the table's places on the paper.
TEST_F(SummaryPrintTest, RenderedPageShowsTheRulingWhereTheTablePutsIt) {
  for (const Paper* paper : {&kEnglish, &kGerman}) {
    SCOPED_TRACE(paper->library);
    UseLanguage(*paper);
    FillRows(3);
    Print(3, 5.0);
    ASSERT_TRUE(fs::exists(pdf_));
    constexpr int kDpi = 300;
    const fs::path png = out_ / (std::string(paper->a4 ? "a4" : "letter") + "-page1.png");
    const Raster r = Render(pdf_, kDpi, png);
    ASSERT_GT(r.width, 0);
    EXPECT_TRUE(fs::exists(png));
    const SummaryPrintLayout& l = SummaryLayout(paper->a4);
    const double px = kDpi / 1000.0;
    const double tolerance = 2.5;  // pixels: the wide pen is 4.2 pixels wide
    // Across an empty row near the bottom: the frame, the two value column
    // lines and the centre line, nothing else.
    const int y = int((l.margin + l.header + l.rowHeight * 40.5) * px);
    const std::vector<double> across = DarkRuns(r, y, true);
    const double xs[] = {0, double(l.leftValues), double(l.centre), double(l.rightValues), double(l.width)};
    ASSERT_EQ(across.size(), std::size(xs));
    for (std::size_t i = 0; i < across.size(); ++i)
      EXPECT_NEAR(across[i], (l.margin + xs[i]) * px, tolerance) << "vertical line " << i;
    // Down an empty stretch of the right values: the top, the band's line,
    // 49 row lines and the bottom.
    const int x = int((l.margin + l.width - 50) * px);
    const std::vector<double> down = DarkRuns(r, x, false);
    ASSERT_EQ(down.size(), 52u);
    EXPECT_NEAR(down[0], l.margin * px, tolerance);
    for (int k = 0; k <= 50; ++k)
      EXPECT_NEAR(down[k + 1], (l.margin + l.header + k * l.rowHeight) * px, tolerance) << "row line " << k;
    // The wide lines are wider than the narrow ones.
    auto thickness = [&](int atY) {
      int n = 0;
      for (int yy = atY - 6; yy <= atY + 6; ++yy) n += r.Dark(x, yy);
      return n;
    };
    EXPECT_GT(thickness(int(std::lround(down[1]))), thickness(int(std::lround(down[10]))));
  }
}

// Nothing is printed when the person cancels, nor for an empty summary,
// which still shows the print dialog, nor when the job cannot start; a
// print after each works.
TEST_F(SummaryPrintTest, CancelledEmptyOrFailedPrintsNothing) {
  UseLanguage(kGerman);
  FillRows(10);
  EXPECT_EQ(Print(10, 0.0, true).asked(), 1);
  EXPECT_FALSE(fs::exists(pdf_));
  EXPECT_EQ(Print(0).asked(), 1);
  EXPECT_FALSE(fs::exists(pdf_));
  const fs::path nowhere = out_ / "missing" / "summary.pdf";
  PdfSummaryPrinter failing(nowhere.string());
  SetSummaryPrinterPort(&failing);
  PrintSettingsSummary(&owner_, *rows_, 10, module_);
  EXPECT_EQ(failing.asked(), 1);
  EXPECT_FALSE(fs::exists(nowhere));
  Print(10);
  EXPECT_EQ(Info(pdf_)["Pages"], "1");
}

// The print dialog a person sees: Qt's, owned by the dialog's window, on
// the language's paper, without a selection to print; cancelled, it
// prints nothing.
TEST_F(SummaryPrintTest, PrintDialogOwnedByTheWindowOnTheLanguagesPaper) {
  for (const Paper* paper : {&kEnglish, &kGerman}) {
    SCOPED_TRACE(paper->library);
    UseLanguage(*paper);
    FillRows(5);
    SetSummaryPrinterPort(nullptr);
    QPrintDialog* seen = nullptr;
    QWidget* parent = nullptr;
    QPageSize::PageSizeId size = QPageSize::Custom;
    bool selection = true;
    QTimer::singleShot(0, [&] {
      seen = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
      if (!seen) return;
      parent = seen->parentWidget();
      size = seen->printer()->pageLayout().pageSize().id();
      selection = seen->testOption(QAbstractPrintDialog::PrintSelection);
      seen->reject();
    });
    owner_.show();
    PrintSettingsSummary(&owner_, *rows_, 5, module_);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(parent, &owner_);
    EXPECT_EQ(size, paper->a4 ? QPageSize::A4 : QPageSize::Letter);
    EXPECT_FALSE(selection);
  }
}

}  // namespace
