// The settings summary: its rows, the lines they show and the rebuild from
// the settings model.

#include "settings/dialog_base.h"

#include "settings/item_rules.h"
#include "win32/text.h"

#include <cstdio>
#include <cstring>
#include <string_view>

// ---- Lines ------------------------------------------------------------------------

namespace {

constexpr DWORD kCaptionSize = 256;
// A Windows edit control breaks a line at CR LF; a lone LF would not start a new one.
const char* const kLineEnd = "\r\n";

// A line of the edit: the body cut on a character boundary so that the whole
// line, CR LF included, stays within the edit's line size.
std::string EditLine(const std::string& body) {
  // Two bytes are held back for CR LF. Cutting the finished line instead could lose the line end
  // and join this row to the next, which would upset the line numbers kept in the rows.
  const std::size_t room = kSummaryLineBytes - 2;
  std::string line = body.substr(0, w32::Utf8FitLength(body, room));
  return line + kLineEnd;
}

// Fields are counted from zero. The result is limited by the local buffer of kCaptionSize bytes.
std::string Field(const char* text, int n) {
  char field[kCaptionSize];
  TDialog2::GetListField(text, field, sizeof field, n);
  return field;
}

// The index is used as given, from zero: "UnitSEC" with 0 becomes the key "UnitSEC0". The caption
// form below puts it in brackets, as in "Unit(0)".
std::string Numbered(const std::string& key, int n) { return key + std::to_string(n); }
std::string NumberedCaption(const std::string& caption, int n) { return caption + "(" + std::to_string(n) + ")"; }

}  // namespace

// Inserts the row's text at the edit's selection, so lines come out in call order as long as
// nothing moves the caret in between. The row must be filled beforehand, as its text is read from
// the table.
void AppendSummaryLine(TDialog2& dialog, int row, SummaryTable& rows, int editId) {
  if (row < 0 || row >= kSummaryRows) return;
  const SummaryRow& r = rows[row];
  dialog.context().summaryEdit->ReplaceSelection(dialog.window, editId, EditLine(r.caption + " : " + r.value));
}

// ---- Rows ---------------------------------------------------------------------------

TDialog2::KeyCaptions TDialog2::SummaryCaptions(const char* key) {
  KeyCaptions c;
  // The second caption has two uses: some callers append it whole behind a value, others take it
  // as a list and pick one text from it with Field.
  FindKeyCaption(c.caption, key, sizeof c.caption, c.second, sizeof c.second);
  return c;
}

// Stores the row and, unless the line is -1, shows it. The row's item number is left untouched;
// BuildSettingsSummary sets it afterwards.
void TDialog2::FillSummaryRow(SummaryTable& rows, int row, const std::string& key, const std::string& caption,
                              const std::string& value, int line, int editId) {
  if (row < 0 || row >= kSummaryRows) return;
  SummaryRow& r = rows[row];
  r.key = key;
  r.caption = caption;
  r.value = value;
  r.line = line;
  // A line of -1 marks a row that is kept in the table without being shown. The append comes last
  // because it reads the fields stored above.
  if (line != -1) AppendSummaryLine(*this, row, rows, editId);
}

// The "on" text is field 0 and the "off" text field 1. Any value other than 1, a negative one
// included, shows as off.
std::string TDialog2::OnOffText(const KeyCaptions& c, int value) { return Field(c.second, value == 1 ? 0 : 1); }

std::string TDialog2::AreaText(const AreaSetting& setting, int unit, int axis) const {
  char text[kCaptionSize];
  // Converts from the unit the setting is held in to the unit wanted for display. The result goes
  // to a local buffer, so the model's working text does not change.
  ConvertUnitText(text, setting.working, unit, setting.unit, axis);
  return text;
}

void TDialog2::AddTextRow(SummaryTable& rows, int row, const char* key, const std::string& value, int line,
                          int editId) {
  FillSummaryRow(rows, row, key, SummaryCaptions(key).caption, value, line, editId);
}

void TDialog2::AddNumberedTextRow(SummaryTable& rows, int row, const char* key, int n, const std::string& value,
                                  int line, int editId) {
  FillSummaryRow(rows, row, Numbered(key, n), NumberedCaption(SummaryCaptions(key).caption, n), value, line, editId);
}

void TDialog2::AddNumberedSuffixRow(SummaryTable& rows, int row, const char* key, int n, const std::string& value,
                                    int line, int editId) {
  const KeyCaptions c = SummaryCaptions(key);
  // Here just the key carries the number; the caption stays plain, since these rows stand below a
  // numbered caption of their record. The second caption follows the value.
  FillSummaryRow(rows, row, Numbered(key, n), c.caption, value + c.second, line, editId);
}

void TDialog2::AddFlagRow(SummaryTable& rows, int row, const char* key, int value, int line, int editId) {
  const KeyCaptions c = SummaryCaptions(key);
  FillSummaryRow(rows, row, key, c.caption, OnOffText(c, value), line, editId);
}

void TDialog2::AddNumberedFlagRow(SummaryTable& rows, int row, const char* key, int n, int value, int line,
                                  int editId) {
  const KeyCaptions c = SummaryCaptions(key);
  FillSummaryRow(rows, row, Numbered(key, n), NumberedCaption(c.caption, n), OnOffText(c, value), line, editId);
}

void TDialog2::AddIntRow(SummaryTable& rows, int row, const char* key, int value, int line, int editId) {
  const KeyCaptions c = SummaryCaptions(key);
  FillSummaryRow(rows, row, key, c.caption, std::to_string(value) + c.second, line, editId);
}

void TDialog2::AddNumberedIntRow(SummaryTable& rows, int row, const char* key, int n, int value, int line,
                                 int editId) {
  const KeyCaptions c = SummaryCaptions(key);
  FillSummaryRow(rows, row, Numbered(key, n), NumberedCaption(c.caption, n), std::to_string(value) + c.second, line,
                 editId);
}

void TDialog2::AddAreaRow(SummaryTable& rows, int row, const char* key, const AreaSetting& setting, int unit,
                          int axis, int line, int editId) {
  const KeyCaptions c = SummaryCaptions(key);
  FillSummaryRow(rows, row, key, c.caption, AreaText(setting, unit, axis) + c.second, line, editId);
}

void TDialog2::AddNumberedAreaRow(SummaryTable& rows, int row, const char* key, int n, const AreaSetting& setting,
                                  int unit, int axis, int line, int editId) {
  // Unlike AddAreaRow, the numbered form appends no second caption, so the value appears without
  // it.
  FillSummaryRow(rows, row, Numbered(key, n), NumberedCaption(SummaryCaptions(key).caption, n),
                 AreaText(setting, unit, axis), line, editId);
}

// Fills the table alone: no text goes to the edit, and the row's line and item keep their former
// values until the caller sets them.
void TDialog2::SetHeadingRow(SummaryTable& rows, int row, const char* key) {
  if (row < 0 || row >= kSummaryRows) return;
  SummaryRow& r = rows[row];
  r.key = key;
  r.caption = SummaryCaptions(key).caption;
  r.value.clear();
}

// ---- The rebuild ----------------------------------------------------------------------

int TDialog2::BuildSettingsSummary(SummaryTable& rows, const char* setName, int editId, int keepLine) {
  SettingsModel& m = context_.model;
  SummaryEditPort& edit = *context_.summaryEdit;
  HWND dialog = window;

  // 1. The item of the first row at or behind the line to keep.
  int remembered = 0;
  // The position is remembered as an item number because line numbers shift when items appear or
  // vanish between builds. This must precede the refill, which overwrites the rows. If no row lies
  // at or behind the line, 0 remains; a keepLine of 0 asks for no position to be kept.
  if (keepLine) {
    for (const SummaryRow& r : rows)
      if (r.line >= keepLine) {
        remembered = r.item;
        break;
      }
  }

  // 2. and 3.
  edit.SetRedraw(dialog, editId, false);
  // Selecting and clearing the whole text leaves the caret in an empty edit, from where each
  // ReplaceSelection adds behind the last.
  edit.SelectAll(dialog, editId);
  edit.Clear(dialog, editId);
  // Without an enabled feeder there is no summary. The edit is emptied and 0 returned, but the row
  // table keeps its former contents.
  if (!m.Adf.enable) {
    edit.SetText(dialog, editId, "");
    edit.SetRedraw(dialog, editId, true);
    return 0;
  }

  // 4. The rows in their order; each shown row takes the next line.
  int row = 0, lines = 0;
  // Hands out line numbers from zero. A hidden row gets -1 and uses up no number, so the numbers
  // match the lines in the edit; each shown line must therefore call this exactly once.
  auto next = [&](bool shown) { return shown ? lines++ : -1; };
  // Closes the current row: sets its item number and moves on. It has to come after the fill, or
  // the number would land on the wrong row. The row index advances even past the table's end,
  // where the fills do nothing.
  auto done = [&](int item) {
    if (row < kSummaryRows) rows[row].item = item;
    ++row;
  };
  auto heading = [&](const char* key, int item) {
    SetHeadingRow(rows, row, key);
    if (row < kSummaryRows) {
      rows[row].line = next(true);
      edit.ReplaceSelection(dialog, editId, EditLine(rows[row].caption));
    }
    done(item);
  };
  // A row showing its caption alone.
  auto captionLine = [&](const std::string& key, const std::string& caption, const std::string& value, bool shown,
                         int item) {
    // The value is stored for users of the table, while the edit shows the caption without " : "
    // and value. FillSummaryRow would show both.
    if (row < kSummaryRows) {
      SummaryRow& r = rows[row];
      r.key = key;
      r.caption = caption;
      r.value = value;
      r.line = next(shown);
      if (shown) edit.ReplaceSelection(dialog, editId, EditLine(caption));
    }
    done(item);
  };
  auto separator = [&](int item) {
    if (row < kSummaryRows) {
      // Clears what an earlier build left in this row. A separator takes a row in the table but
      // adds no blank line to the edit.
      rows[row] = SummaryRow{};
      rows[row].line = -1;
    }
    done(item);
  };
  auto allowed = [&](std::uint32_t bit, int section) { return IsItemAllowed(bit, section); };
  auto list = [&](const char* key, const ListSetting& l, bool condition, int item) {
    // The test comes before next() is called, so an item left out uses neither a row nor a line
    // number. The helpers below follow the same order.
    if (!condition) return;
    AddTextRow(rows, row, key, CurrentCaption(l), next(true), editId);
    done(item);
  };
  auto flag = [&](const char* key, const FlagSetting& f, bool condition, int item) {
    if (!condition) return;
    AddFlagRow(rows, row, key, f.current, next(true), editId);
    done(item);
  };
  auto number = [&](const char* key, int value, bool condition, int item) {
    if (!condition) return;
    AddIntRow(rows, row, key, value, next(true), editId);
    done(item);
  };

  // Main items.
  if (setName) {
    AddTextRow(rows, row, "Mode", setName, -1, editId);
    done(1);
  }
  // The condition is fixed to true because a disabled feeder has already returned above.
  list("Adf", m.Adf, true, 2);
  list("Direction", m.Direction, m.Direction.enable, 3);
  list("DocumentSize", m.DocumentSize, m.DocumentSize.enable, 4);
  list("DoubleSide", m.DoubleSide, m.DoubleSide.enable && allowed(itembit::DoubleSide, 0), 5);
  flag("SkewCorrection", m.SkewCorrection, m.SkewCorrection.enable && allowed(itembit::SkewCorrection, 0), 6);
  flag("InitiateScanner", m.InitiateScanner, m.InitiateScanner.enable, 7);
  separator(8);

  // The image tab; areas in the image page's unit.
  if (m.ImageTAB) {
    heading("ImageTAB", 9);
    // Areas are shown in the unit chosen on the page, which can differ from the unit each one is
    // stored in; AreaText converts between them.
    const int unit = m.UnitIMG.current;
    const struct {
      const char* key;
      const AreaSetting& setting;
      int axis, item;
    } areas[] = {{"XoffsetIMG", m.XoffsetIMG, kXoffset, 10},
                 {"YoffsetIMG", m.YoffsetIMG, kYoffset, 11},
                 {"WidthIMG", m.WidthIMG, kWidth, 12},
                 {"LengthIMG", m.LengthIMG, kLength, 13}};
    for (const auto& a : areas) {
      if (!a.setting.enable) continue;
      AddAreaRow(rows, row, a.key, a.setting, unit, a.axis, next(true), editId);
      done(a.item);
    }
    list("UnitIMG", m.UnitIMG, m.UnitIMG.enable, 14);
    number("XresolutionIMG", m.XresolutionIMG.current, m.XresolutionIMG.enable, 15);
    number("YresolutionIMG", m.YresolutionIMG.current, m.YresolutionIMG.enable, 16);
    number("BrightnessIMG", m.BrightnessIMG.current, m.BrightnessIMG.enable && allowed(itembit::BrightnessIMG, 0),
           17);
    number("ContrastIMG", m.ContrastIMG.current, m.ContrastIMG.enable && allowed(itembit::ContrastIMG, 0), 18);
    // Item numbers may have gaps, as here from 18 to 20. They give the order of the rows and are
    // compared, not used as indexes.
    number("ThresholdIMG", m.ThresholdIMG.current, m.ThresholdIMG.enable && allowed(itembit::ThresholdIMG, 0), 20);
    list("ImageCompositionIMG", m.ImageCompositionIMG, m.ImageCompositionIMG.enable, 21);
    list("GammaIMG", m.GammaIMG, m.GammaIMG.enable && allowed(itembit::GammaIMG, 0), 22);
    flag("LinkIMG", m.LinkIMG, m.LinkIMG.enable, 23);
    flag("AutoBinarizationIMG", m.AutoBinarizationIMG,
         m.AutoBinarizationIMG.enable && allowed(itembit::AutoBinarizationIMG, 0), 24);
    flag("InverseIMG", m.InverseIMG, m.InverseIMG.enable, 25);
    separator(26);

    heading("TITEL_2", 27);
    // The heading and this row share item 27. Numbers may repeat but must not fall from one row to
    // the next, because the scrolling step looks for the first item above the remembered one.
    list("Filter", m.Filter, m.Filter.enable && allowed(itembit::Filter, 0), 27);
    list("DitherPattern", m.DitherPattern, m.DitherPattern.enable && allowed(itembit::DitherPattern, 0), 28);
    list("AutoSeparation", m.AutoSeparation, m.AutoSeparation.enable && allowed(itembit::AutoSeparation, 0), 29);
    list("AutoBinarization", m.AutoBinarization, m.AutoBinarization.enable && allowed(itembit::AutoBinarization, 0),
         30);
    flag("WhiteBalance", m.WhiteBalance, m.WhiteBalance.enable && allowed(itembit::WhiteBalance, 0), 31);
    flag("Mirror", m.Mirror, m.Mirror.enable, 32);
    // The four rows below need this group test as well as their own. Mirror above stands outside
    // the group and depends on its enable flag alone.
    const bool group = m.binaryFilter == 1 && allowed(itembit::BinaryFilterGroup, 0);
    flag("EdgeExtraction", m.EdgeExtraction,
         group && m.EdgeExtraction.enable && allowed(itembit::EdgeExtraction, 0), 33);
    flag("Bolding", m.Bolding, group && m.Bolding.enable && allowed(itembit::Bolding, 0), 34);
    flag("Smoothing", m.Smoothing, group && m.Smoothing.enable && allowed(itembit::Smoothing, 0), 35);
    list("NoiseRemoval", m.NoiseRemoval, group && m.NoiseRemoval.enable && allowed(itembit::NoiseRemoval, 0), 36);
    separator(37);
  }

  // The section tab.
  if (m.SectionTAB && m.SectionNumberSEC.enable) {
    heading("SectionTAB", 38);
    const int count = NumberedRecords(m.SectionNumberSEC);
    for (int n = 0; n < count; ++n) {
      const SectionSettings& s = m.sections[n];
      // Each section spans 23 item numbers: section 0 starts at 39 and ends at 62, which is also
      // where section 1 starts. Five sections reach 39 + 23 * 4 + 23 = 154, just below the
      // separator's 155; more would break the rising order.
      const int b = 39 + 23 * n;
      const int unit = s.UnitSEC.current;
      const ListItem& numbering = m.SectionNumberSEC.items[n];
      // The brackets hold the numbering item's value here, whereas the rows below carry the index
      // n from zero. The two need not agree.
      captionLine(Numbered("SectionNumberSEC", n),
                  (numbering.caption ? *numbering.caption : std::string()) + "(" + numbering.value + ")", "", true,
                  b);
      if (s.SectionEnableSEC.enable) {
        AddNumberedFlagRow(rows, row, "SectionEnableSEC", n, s.SectionEnableSEC.current, next(true), editId);
        done(b + 1);
      }
      const struct {
        const char* key;
        const AreaSetting& setting;
        int axis, item;
      } areas[] = {{"XoffsetSEC", s.XoffsetSEC, kXoffset, b + 11},
                   {"YoffsetSEC", s.YoffsetSEC, kYoffset, b + 12},
                   {"WidthSEC", s.WidthSEC, kWidth, b + 13},
                   {"LengthSEC", s.LengthSEC, kLength, b + 14}};
      for (const auto& a : areas) {
        if (!a.setting.enable) continue;
        AddNumberedAreaRow(rows, row, a.key, n, a.setting, unit, a.axis, next(true), editId);
        done(a.item);
      }
      // These two helpers do the work of list and flag for one record. They sit inside the loop
      // because they capture its index n for the key and the caption.
      auto text = [&](const char* key, const ListSetting& l, bool condition, int item) {
        if (!condition) return;
        AddNumberedTextRow(rows, row, key, n, CurrentCaption(l), next(true), editId);
        done(item);
      };
      auto onOff = [&](const char* key, const FlagSetting& f, bool condition, int item) {
        if (!condition) return;
        AddNumberedFlagRow(rows, row, key, n, f.current, next(true), editId);
        done(item);
      };
      text("UnitSEC", s.UnitSEC, s.UnitSEC.enable, b + 15);
      // The section index goes along with the item bit, so an item can be permitted in one section
      // and left out in another.
      if (s.ThresholdSEC.enable && allowed(itembit::ThresholdSEC, n)) {
        AddNumberedIntRow(rows, row, "ThresholdSEC", n, s.ThresholdSEC.current, next(true), editId);
        done(b + 16);
      }
      text("ImageCompositionSEC", s.ImageCompositionSEC, s.ImageCompositionSEC.enable, b + 17);
      text("DitherSEC", s.DitherSEC, s.DitherSEC.enable && allowed(itembit::DitherSEC, n), b + 18);
      onOff("InverseSEC", s.InverseSEC, s.InverseSEC.enable, b + 19);
      onOff("EdgeExtractionSEC", s.EdgeExtractionSEC,
            s.EdgeExtractionSEC.enable && allowed(itembit::EdgeExtractionSEC, n), b + 20);
      onOff("BoldingSEC", s.BoldingSEC, s.BoldingSEC.enable && allowed(itembit::BoldingSEC, n), b + 21);
      onOff("SmoothingSEC", s.SmoothingSEC, s.SmoothingSEC.enable && allowed(itembit::SmoothingSEC, n), b + 22);
      onOff("RemoveSpeckleSEC", s.RemoveSpeckleSEC,
            s.RemoveSpeckleSEC.enable && allowed(itembit::RemoveSpeckleSEC, n), b + 23);
    }
    separator(155);
  }

  // The endorser tab.
  if (m.EndorserTAB && m.EndorserNumberEND.enable) {
    heading("EndorserTAB", 156);
    const int count = NumberedRecords(m.EndorserNumberEND);
    // The second caption of this key is a list with two uses: field s is the text of the current
    // status, and fields 0 to 3 are the captions of the date, string, count-up and count-down
    // rows.
    const KeyCaptions status = SummaryCaptions("SettingStatusEND");
    for (int n = 0; n < count; ++n) {
      const EndorserSettings& e = m.endorsers[n];
      // Each record spans 17 item numbers, and base + 17 is the next record's base. Five records
      // end at 157 + 17 * 4 + 17 = 242, below the separator's 243.
      const int base = 157 + 17 * n;
      const int unit = e.UnitEND.current;
      // Serves as the field index for both the status text and the font row's value. A negative
      // value means that nothing is chosen and gives an empty text.
      const int s = e.SettingStatusEND.current;
      const ListItem& numbering = m.EndorserNumberEND.items[n];
      captionLine(Numbered("EndorserNumberEND", n),
                  NumberedCaption(numbering.caption ? *numbering.caption : std::string(), n), "", true, base);
      if (e.EndorserEnableEND.enable) {
        AddNumberedFlagRow(rows, row, "EndorserEnableEND", n, e.EndorserEnableEND.current, next(true), editId);
        done(base + 1);
      }
      if (e.XoffsetEND.enable) {
        AddNumberedAreaRow(rows, row, "XoffsetEND", n, e.XoffsetEND, unit, kXoffset, next(true), editId);
        done(base + 2);
      }
      if (e.YoffsetEND.enable) {
        AddNumberedAreaRow(rows, row, "YoffsetEND", n, e.YoffsetEND, unit, kYoffset, next(true), editId);
        done(base + 3);
      }
      if (e.UnitEND.enable) {
        AddNumberedTextRow(rows, row, "UnitEND", n, CurrentCaption(e.UnitEND), next(true), editId);
        done(base + 4);
      }
      if (e.SettingStatusEND.enable) {
        // Shows a row whose caption the caller has already built. All the rows put below appear
        // whatever the current status is; the status does not select among them.
        auto put = [&](const char* key, const std::string& caption, const std::string& value, int item) {
          FillSummaryRow(rows, row, Numbered(key, n), caption, value, next(true), editId);
          done(item);
        };
        AddNumberedTextRow(rows, row, "SettingStatusEND", n, s >= 0 ? Field(status.second, s) : "", next(true),
                           editId);
        done(base + 5);
        put("SettingDateEND", NumberedCaption(Field(status.second, 0), n), CurrentCaption(e.SettingDateEND), base + 6);
        put("SettingStringEND", NumberedCaption(Field(status.second, 1), n), e.imprint ? *e.imprint : "", base + 7);
        put("SettingCountUpEND", NumberedCaption(Field(status.second, 2), n), "", base + 8);
        put("CountUpOffset", SummaryCaptions("CountUpOffset").caption, std::to_string(e.countUpOffset), base + 9);
        put("CountUpStep", SummaryCaptions("CountUpStep").caption, std::to_string(e.countUpStep), base + 10);
        put("SettingCountDownEND", NumberedCaption(Field(status.second, 3), n), "", base + 11);
        put("CountDownOffset", SummaryCaptions("CountDownOffset").caption, std::to_string(e.countDownOffset),
            base + 12);
        put("CountDownStep", SummaryCaptions("CountDownStep").caption, std::to_string(e.countDownStep), base + 13);
      }
      if (e.FontEND.enable) {
        const KeyCaptions font = SummaryCaptions("FontEND");
        // The font row's value is stored but not shown, since captionLine puts out the caption
        // alone. Its key carries no number, so it is the same for every record; the item number
        // tells them apart.
        captionLine("FontEND", NumberedCaption(font.caption, n), s >= 0 ? Field(font.second, s) : "", true,
                    base + 14);
        // The length is limited to the array's size, so a name that fills the array without a
        // terminating zero is not read past its end.
        const std::string face(e.fontFace, strnlen(e.fontFace, sizeof e.fontFace));
        const std::string size(e.fontSize, strnlen(e.fontSize, sizeof e.fontSize));
        AddNumberedSuffixRow(rows, row, "FontType", n, face, next(true), editId);
        done(base + 15);
        AddNumberedSuffixRow(rows, row, "FontSize", n, size, next(true), editId);
        done(base + 16);
        AddNumberedSuffixRow(rows, row, "CurrentColor", n, CurrentCaption(e.FontEND), next(true), editId);
        done(base + 17);
      }
    }
    separator(243);
  }

  // The page tab.
  if (m.MekuriTAB) {
    heading("MekuriTAB", 244);
    if (m.PageRangePAG.enable) {
      const KeyCaptions range = SummaryCaptions("PageRangePAG");
      // The choice decides which rows get a line, not which exist: the six rows with items 245 to
      // 250 are filled in each case. With 0 the caption, the range text and both page numbers
      // show; with 1 the caption and the page count; with 2 the caption and the last text.
      const int v = m.PageRangePAG.current;
      captionLine("PageRangePAG", range.caption, "", true, 245);
      captionLine("PageRangePAG", Field(range.second, 0), "", v == 0, 246);
      FillSummaryRow(rows, row, "PageRangePAG1", Field(range.second, 1), std::to_string(m.startPage), next(v == 0),
                     editId);
      done(247);
      FillSummaryRow(rows, row, "PageRangePAG2", Field(range.second, 2), std::to_string(m.endPage), next(v == 0),
                     editId);
      done(248);
      FillSummaryRow(rows, row, "PageRangePAG3", Field(range.second, 3), std::to_string(m.pageNumber), next(v == 1),
                     editId);
      done(249);
      captionLine("PageRangePAG", Field(range.second, 4), "", v == 2, 250);
    }
    list("PageTypePAG", m.PageTypePAG, m.PageTypePAG.enable, 251);
    if (m.BeginningSidePAG.enable && allowed(itembit::BeginningSidePAG, 0)) {
      const KeyCaptions side = SummaryCaptions("BeginningSidePAG");
      const int v = m.BeginningSidePAG.current;
      // A negative choice shows the caption with an empty value, as it has no field to pick.
      FillSummaryRow(rows, row, "BeginningSidePAG", side.caption, v >= 0 ? Field(side.second, v) : "", next(true),
                     editId);
      done(252);
    }
    const std::string position = "DocumentPositionPAG", frame = "FrameSettingPAG";
    captionLine(position, SummaryCaptions("TITEL_3").caption, "", true, 253);
    auto range = [&](const std::string& key, const char* name, const RangeSetting& r, bool shown, int item) {
      // A disabled setting gets no row at all. An enabled one that the current choice does not use
      // gets a row with line -1, so its value stays in the table.
      if (!r.enable) return;
      FillSummaryRow(rows, row, key, SummaryCaptions(name).caption, std::to_string(r.current), next(shown), editId);
      done(item);
    };
    const bool ich = m.DocumentPositionPAG.current == 1;
    range(position, "UpperICH", m.UpperICH, ich, 254);
    range(position, "LowerICH", m.LowerICH, ich, 255);
    captionLine(frame, SummaryCaptions("TITEL_4").caption, "", true, 256);
    const int f = m.FrameSettingPAG.current;
    // The frame choice works as a set of two parts: 1 shows the centre rows, 2 the edge rows and 3
    // both. Any other value hides all six, though enabled ones still get their rows.
    const bool centre = f == 1 || f == 3, edges = f == 2 || f == 3;
    range(frame, "CenterLeftERW", m.CenterLeftERW, centre, 257);
    range(frame, "CenterRightERW", m.CenterRightERW, centre, 258);
    range(frame, "UpperERW", m.UpperERW, edges, 259);
    range(frame, "LeftERW", m.LeftERW, edges, 260);
    range(frame, "LowerERW", m.LowerERW, edges, 261);
    range(frame, "RightERW", m.RightERW, edges, 262);
    separator(263);
  }

  // The other tab.
  if (m.OtherTAB) {
    heading("OtherTAB", 264);
    if (m.RealEndorser.enable) {
      const bool on = m.RealEndorser.atEnd == 1;
      AddTextRow(rows, row, "RealEndorser", on ? "ON" : "OFF", next(true), editId);
      done(265);
      const std::string text = m.RealEndorser.text ? *m.RealEndorser.text : "";
      // The text is stored as a hidden row first, whether the endorser is on or off.
      captionLine("String", " ", text, false, 266);
      // captionLine has already moved on, so the text's row is the one before the current. It is
      // given a line here, and the edit gets "  :" and the text rather than the stored blank
      // caption.
      if (on && row - 1 < kSummaryRows) {
        rows[row - 1].line = next(true);
        edit.ReplaceSelection(dialog, editId, EditLine("  :" + text));
      }
    }
  }

  // 5. The rows behind the last one filled.
  const int filled = row < kSummaryRows ? row : kSummaryRows;
  // Rows left from a longer earlier build would otherwise be found by the next search for the line
  // to keep.
  ResetSummaryRows(rows, filled);

  // 6. Scrolling.
  int amount = -(lines + 1);
  if (keepLine) {
    for (int i = 1; i < filled; ++i) {
      if (rows[i].item <= remembered) continue;
      for (int k = i - 1; k >= 0; --k)
        if (rows[k].line > 0) {
          amount = rows[k].line;
          break;
        }
      break;
    }
  }
  edit.LineScroll(dialog, editId, amount);
  edit.SetRedraw(dialog, editId, true);
  // The count covers hidden rows and separators as well as shown ones, so it can exceed the number
  // of lines. It never exceeds kSummaryRows.
  return filled;
}
