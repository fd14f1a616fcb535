// The settings summary on paper (see summary_print.h).

#include "summary_print.h"

#include "program.h"

#include <win32/system.h>

#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPainter>
#include <QPen>
#include <QPrintDialog>
#include <QPrinter>
#include <QString>

#include <algorithm>
#include <cmath>

namespace {

constexpr UINT kCaptionHeading = 5201, kValueHeading = 5202;
constexpr char kDocumentName[] = "kesto";
// The font's cell height (ascent and descent), thousandths of an inch.
constexpr int kFontHeight = 138;
constexpr int kWidePen = 14, kNarrowPen = 4;
constexpr LANGID kJapanese = 0x11;

//                                  paper         margin  table          row  band  centre  values       inset  fits
constexpr SummaryPrintLayout kLetter{8500, 11000, 790, 6920, 9420, 184, 220, 3460, 1572, 5032, 100, 1472, 1788};
constexpr SummaryPrintLayout kA4{8270, 11700, 790, 6690, 10120, 198, 220, 3345, 1572, 4917, 100, 1472, 1673};

// The table's own rule: the paper less the margins, the centre line half of
// the width rounded up, 50 rows under the band fill the table exactly.
constexpr bool Consistent(const SummaryPrintLayout& l) {
  // For Letter: 8500 - 2 * 790 = 6920 wide, 220 + 50 * 184 = 9420 high, captions fit 1572 - 100 =
  // 1472 and values 3460 - 1572 - 100 = 1788. The last two terms demand the same widths in the
  // right half.
  return l.width == l.paperWidth - 2 * l.margin && l.height == l.paperHeight - 2 * l.margin &&
         l.centre == (l.width + 1) / 2 && l.header + kPrintColumnRows * l.rowHeight == l.height &&
         l.captionFit == l.leftValues - l.inset && l.valueFit == l.centre - l.leftValues - l.inset &&
         l.valueFit == l.width - l.rightValues - l.inset && l.captionFit == l.rightValues - l.centre - l.inset;
}
// Changing one layout figure means changing those derived from it, or the build stops here.
static_assert(Consistent(kLetter) && Consistent(kA4));

// Not owned: whoever installs a port must keep it alive until another one, or null, replaces it.
SummaryPrinterPort* g_port = nullptr;

SummaryPrinterPort& Port() {
  static DialogSummaryPrinter dialog;
  return g_port ? *g_port : dialog;
}

std::unique_ptr<QPrinter> MakePrinter(QPageSize::PageSizeId paper) {
  auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
  printer->setPageSize(QPageSize(paper));
  printer->setCopyCount(1);
  return printer;
}

// A text as characters (code points), never split inside a UTF-8 sequence.
QString Prefix(const QList<uint>& chars, int count) {
  // Each element is one whole code point, so a cut cannot split a character's encoding. The clamp
  // turns a negative count into an empty text and a too large one into the full text.
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()),
                           std::clamp<qsizetype>(count, 0, chars.size()));
}

QString Heading(HMODULE module, UINT id) {
  char text[512];
  LoadResourceString(module, id, text, sizeof text);
  return QString::fromUtf8(text);
}

// Rounds an odd height up: 137 gives 69, as 138 does.
int CeilHalf(int value) { return static_cast<int>(std::ceil(value * 0.5)); }

// Text whose cell's top lies at `top`.
void TextAt(QPainter& painter, int x, int top, const QString& text) {
  // drawText places the baseline, so the ascent is added to bring the top of the cell to the
  // requested height.
  painter.drawText(QPointF(x, top + painter.fontMetrics().ascent()), text);
}

// How many of the first characters (at most maxCount) fit width.
int FitCount(QPainter& painter, const QList<uint>& chars, int width, int maxCount) {
  const int count = static_cast<int>(std::min<qsizetype>(chars.size(), std::max(0, maxCount)));
  // Measured for the painter's device but before its scaling, so advances compare directly with
  // widths in thousandths of an inch.
  const QFontMetricsF metrics(painter.font(), painter.device());
  // The whole prefix is measured each time, because kerning and shaping can make its width differ
  // from the sum of its characters. A prefix exactly as wide as the limit still fits.
  for (int n = 1; n <= count; ++n)
    if (metrics.horizontalAdvance(Prefix(chars, n)) > width) return n - 1;
  return count;
}

// The first characters of `text` that fit `width`, at most kPrintTextMax.
void FittedText(QPainter& painter, int x, int top, const std::string& text, int width) {
  const QList<uint> chars = QString::fromUtf8(text).toUcs4();
  TextAt(painter, x, top, Prefix(chars, FitCount(painter, chars, width, kPrintTextMax)));
}

QFont SummaryFont(QPaintDevice* device) {
  QFont font(PrimaryLanguage() == kJapanese ? QString::fromUtf8("ＭＳ ゴシック")
                                                                    : QStringLiteral("Arial"));
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  font.setUnderline(false);
  font.setStrikeOut(false);
  // The height names the cell (ascent and descent), not the em: the em is
  // taken down until the face's cell is that high.
  font.setPixelSize(kFontHeight);
  const qreal cell = QFontMetricsF(font, device).height();
  // If the face's cell is 160 high at size 138, the new size is 138 * 138 / 160, rounded to 119,
  // whose cell is about 138 again. The lower bound of 1 keeps the pixel size valid.
  if (cell > 0) font.setPixelSize(std::max(1, static_cast<int>(std::lround(kFontHeight * kFontHeight / cell))));
  return font;
}

}  // namespace

// The dialog edits the printer object in place, so the returned printer carries the user's
// choices. Null means the user cancelled. Selection and page range are switched off because the
// summary is printed as a whole.
std::unique_ptr<QPrinter> DialogSummaryPrinter::ChoosePrinter(QWidget* owner, QPageSize::PageSizeId paper) {
  std::unique_ptr<QPrinter> printer = MakePrinter(paper);
  QPrintDialog dialog(printer.get(), owner);
  dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
  dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
  if (dialog.exec() != QDialog::Accepted) return nullptr;
  return printer;
}

PdfSummaryPrinter::PdfSummaryPrinter(std::string path, double marginMm, bool cancel)
    : path_(std::move(path)), marginMm_(marginMm), cancel_(cancel) {}
std::unique_ptr<QPrinter> PdfSummaryPrinter::ChoosePrinter(QWidget* owner, QPageSize::PageSizeId paper) {
  // The request is recorded before the cancel check, so a cancelled one counts too.
  ++asked_;
  paper_ = paper;
  owner_ = owner;
  if (cancel_) return nullptr;
  std::unique_ptr<QPrinter> printer = MakePrinter(paper);
  printer->setOutputFormat(QPrinter::PdfFormat);
  printer->setOutputFileName(QString::fromStdString(path_));
  // The margins move the corner of the printable area, from which PrintSettingsSummary works out
  // where the table starts.
  printer->setPageMargins(QMarginsF(marginMm_, marginMm_, marginMm_, marginMm_), QPageLayout::Millimeter);
  return printer;
}

// Returns the port that was installed before, so that a caller can put it back. Null brings back
// the print dialog.
SummaryPrinterPort* SetSummaryPrinterPort(SummaryPrinterPort* port) {
  SummaryPrinterPort* before = g_port;
  g_port = port;
  return before;
}

const SummaryPrintLayout& SummaryLayout(bool a4) { return a4 ? kA4 : kLetter; }

// The sublanguage is masked off first: 0x0409 becomes 0x09, English, and prints on Letter, while
// 0x0407 becomes 0x07 and prints on A4.
bool PrintsOnA4(LANGID primaryLanguage) { return PRIMARYLANGID(primaryLanguage) != LANG_ENGLISH; }

int FitTextCount(QPainter& painter, const std::string& text, int width, int maxCount) {
  return FitCount(painter, QString::fromUtf8(text).toUcs4(), width, maxCount);
}

// The frame, band and rows come from the arguments, but the two value columns come from the layout
// that a4 selects, so the arguments must belong to that same layout.
void DrawPrintGrid(QPainter& painter, int x0, int top, int width, int height, int rows, int header, int rowHeight,
                   bool a4) {
  const SummaryPrintLayout& l = SummaryLayout(a4);
  const int bottom = top + height, right = x0 + width;
  // Saved and restored so that the grid's pens do not carry over to the text drawn next.
  painter.save();
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(Qt::black, kWidePen, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  painter.drawRect(QRectF(x0, top, width, height));
  const int centre = x0 + static_cast<int>(std::ceil(width * 0.5));
  painter.drawLine(QLineF(centre, top, centre, bottom));
  painter.drawLine(QLineF(x0, top + header, right, top + header));
  painter.setPen(QPen(Qt::black, kNarrowPen, Qt::SolidLine, Qt::FlatCap));
  for (int k = 1; k <= rows; ++k) {
    // With the layouts' own figures the last line falls on the frame's bottom edge: 220 + 50 * 184
    // = 9420 on Letter.
    const int y = top + header + k * rowHeight;
    painter.drawLine(QLineF(x0, y, right, y));
  }
  for (int column : {l.leftValues, l.rightValues}) painter.drawLine(QLineF(x0 + column, top, x0 + column, bottom));
  painter.restore();
}

void PrintPageText(QPainter& painter, const SummaryTable& rows, int x0, int y0, int width, int height, int textHeight,
                   int page, int count, bool a4, HMODULE module) {
  (void)width;
  (void)height;
  const SummaryPrintLayout& l = SummaryLayout(a4);
  const int leftCaption = x0 + l.inset, rightCaption = x0 + l.inset + l.centre;
  const int leftValue = x0 + l.leftValues + l.inset, rightValue = x0 + l.inset + l.rightValues;
  // With a text height of 138 the headings start 110 - 69 = 41 below the top of the band.
  const int headingTop = y0 + (l.header / 2 - CeilHalf(textHeight));
  const QString caption = Heading(module, kCaptionHeading), value = Heading(module, kValueHeading);
  TextAt(painter, leftCaption, headingTop, caption);
  TextAt(painter, rightCaption, headingTop, caption);
  TextAt(painter, leftValue, headingTop, value);
  TextAt(painter, rightValue, headingTop, value);

  // Keeps the row index below kSummaryRows whatever count the caller passes.
  count = std::clamp(count, 0, kSummaryRows);
  // With the same text height this is 92 - 69 = 23 on Letter and 99 - 69 = 30 on A4.
  const int centring = l.rowHeight / 2 - CeilHalf(textHeight);
  const int first = page * kPrintPageRows;
  for (int i = 0; i < kPrintColumnRows; ++i) {
    const int top = y0 + l.header + l.rowHeight * i + centring;
    for (int half = 0; half < 2; ++half) {
      const int row = first + half * kPrintColumnRows + i;
      // On a partly filled last page the remaining lines stay blank inside the full grid.
      if (row < 0 || row >= count) continue;
      FittedText(painter, half ? rightCaption : leftCaption, top, rows[row].caption, l.captionFit);
      FittedText(painter, half ? rightValue : leftValue, top, rows[row].value, l.valueFit);
    }
  }
}

// Returns the name of the file printed to. The result is empty after a cancel, with no rows or
// when painting cannot start or finish, but also for a job sent to a real printer, so empty alone
// does not mean failure.
std::string PrintSettingsSummary(QWidget* owner, const SummaryTable& rows, int count, HMODULE module) {
  const bool a4 = PrintsOnA4(PrimaryLanguage());
  const std::unique_ptr<QPrinter> printer = Port().ChoosePrinter(owner, a4 ? QPageSize::A4 : QPageSize::Letter);
  if (!printer) return {};
  count = std::clamp(count, 0, kSummaryRows);
  // A job always starts a page: an empty summary prints no job at all.
  if (count == 0) return {};
  printer->setDocName(QString::fromLatin1(kDocumentName));
  printer->setCreator(QString::fromLatin1(kDocumentName));
  // Declared after the printer so that it is destroyed first; a painter must not outlive the
  // device it paints on.
  QPainter painter;
  if (!painter.begin(printer.get())) return {};
  const SummaryPrintLayout& l = SummaryLayout(a4);
  // Thousandths of an inch from the printable area's corner, which lies at
  // the printer's physical offset from the paper's.
  const int dpiX = printer->resolution(), dpiY = printer->resolution();
  const QRect paint = printer->pageLayout().paintRectPixels(dpiX);
  // The painter's origin is the printable corner, so the unprintable strip is taken off the
  // margin. At 600 dpi a strip of 100 dots is 166.7 units, rounded up to 167, and x0 becomes 790 -
  // 167 = 623, which puts the table 790 from the paper's edge.
  const int x0 = static_cast<int>(l.margin - std::ceil(paint.left() / (0.001 * dpiX)));
  const int y0 = static_cast<int>(l.margin - std::ceil(paint.top() / (0.001 * dpiY)));
  // From here one unit is a thousandth of an inch, for the font's pixel size as well as for
  // coordinates.
  painter.scale(dpiX / 1000.0, dpiY / 1000.0);
  painter.setBackgroundMode(Qt::TransparentMode);
  painter.setPen(Qt::black);
  painter.setFont(SummaryFont(printer.get()));
  const int textHeight = painter.fontMetrics().height();
  // Rounds up, so a single row beyond a full page gets a page of its own.
  const int pages = (count + kPrintPageRows - 1) / kPrintPageRows;
  for (int page = 0; page < pages; ++page) {
    // begin() has already opened the first page, so a new one is asked for only from the second
    // on. If that fails, the job is still ended with the pages drawn so far.
    if (page > 0 && !printer->newPage()) break;
    DrawPrintGrid(painter, x0, y0, l.width, l.height, kPrintColumnRows, l.header, l.rowHeight, a4);
    PrintPageText(painter, rows, x0, y0, l.width, l.height, textHeight, page, count, a4, module);
  }
  if (!painter.end()) return {};
  return printer->outputFileName().toStdString();
}
