// The settings summary on paper: the rows of a summary table as a ruled
// table of two caption/value column pairs, 50 rows a column and 100 rows a
// page, on Letter paper for an English system and on A4 for any other.
// Every length is in thousandths of an inch, y growing downwards from the
// paper's top; the painter's transform takes them to the printer's pixels.
#pragma once

#include "settings/summary.h"

#include <win32/types.h>

#include <QPageSize>

#include <memory>
#include <string>

class QPainter;
class QPrinter;
class QWidget;

// Where a summary print goes. A person gets Qt's print dialog; tests print
// into a PDF file.
class SummaryPrinterPort {
 public:
  virtual ~SummaryPrinterPort() = default;
  // The confirmed printer, its paper preset to `paper`, one copy; null
  // when the person cancels or no printer is there.
  virtual std::unique_ptr<QPrinter> ChoosePrinter(QWidget* owner, QPageSize::PageSizeId paper) = 0;
};

// Qt's print dialog, owned by the owner window: the one a person sees.
class DialogSummaryPrinter : public SummaryPrinterPort {
 public:
  std::unique_ptr<QPrinter> ChoosePrinter(QWidget* owner, QPageSize::PageSizeId paper) override;
};

// Prints into a PDF file at `path`, on the paper asked for, with the page
// margins given in millimetres (the unprintable border of a real printer);
// no dialog. `cancel` plays a person who cancels the dialog.
class PdfSummaryPrinter : public SummaryPrinterPort {
 public:
  explicit PdfSummaryPrinter(std::string path, double marginMm = 0.0, bool cancel = false);
  std::unique_ptr<QPrinter> ChoosePrinter(QWidget* owner, QPageSize::PageSizeId paper) override;

  int asked() const { return asked_; }  // how often a printer was asked for
  QPageSize::PageSizeId paper() const { return paper_; }  // the paper last asked for
  QWidget* owner() const { return owner_; }              // the owner last given

 private:
  std::string path_;
  double marginMm_;
  bool cancel_;
  int asked_ = 0;
  QPageSize::PageSizeId paper_ = QPageSize::Custom;
  QWidget* owner_ = nullptr;
};

// The port the following prints use; nullptr restores the print dialog.
// Answers the port used before.
SummaryPrinterPort* SetSummaryPrinterPort(SummaryPrinterPort* port);

// The table's measures for one paper, thousandths of an inch.
struct SummaryPrintLayout {
  int paperWidth, paperHeight;
  int margin;
  int width, height;      // the table: paper less twice the margin
  int rowHeight;
  int header;             // the band of the column headings
  int centre;             // the centre line, from the table's left edge
  int leftValues;         // the column line before the left values
  int rightValues;        // the column line before the right values
  int inset;              // text start behind a column line
  int captionFit;         // widest caption drawn
  int valueFit;           // widest value drawn
};
const SummaryPrintLayout& SummaryLayout(bool a4);

// Rows a column, rows a page, and the characters a caption or value keeps
// before it is fitted to its column.
constexpr int kPrintColumnRows = 50;
constexpr int kPrintPageRows = 100;
constexpr int kPrintTextMax = 50;

// Whether a system of this primary language prints on A4 (any but English).
bool PrintsOnA4(LANGID primaryLanguage);

// The number of leading characters of `text` (UTF-8) whose extent with the
// painter's font is no wider than `width`, at most `maxCount`; a text that
// fits whole answers its length.
int FitTextCount(QPainter& painter, const std::string& text, int width, int maxCount);

// The ruling of one page: the frame, the centre line and the line under the
// header band in the wide pen, the row lines and the two value column lines
// in the narrow one.
void DrawPrintGrid(QPainter& painter, int x0, int top, int width, int height, int rows, int header, int rowHeight,
                   bool a4);

// The headings and rows of page `page` (from 0): rows p*100 to p*100+49 in
// the left pair, the next 50 in the right pair, none from `count` on.
// `textHeight` is the font's height, the headings are strings 5201 and 5202
// of `module`.
void PrintPageText(QPainter& painter, const SummaryTable& rows, int x0, int y0, int width, int height, int textHeight,
                   int page, int count, bool a4, HMODULE module);

// Prints the first `count` rows of `rows` as the settings summary, with the print dialog owned by `owner`;
// column headings from strings 5201 and 5202 of the language library `module`.
// The modal print dialog keeps input from the owner, and the pages are drawn
// without going back to the event loop; do not disable the owner around the
// call, as Qt disables the print dialog of a disabled owner with it. Nothing
// is printed when the dialog is cancelled, the job cannot start, or `count`
// is 0 or less; a count beyond the table prints the table. Answers the file
// the pages went into when the person chose to print into a file ("" when
// they went to a printer, or nothing was printed).
std::string PrintSettingsSummary(QWidget* owner, const SummaryTable& rows, int count, HMODULE module);
