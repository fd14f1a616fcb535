// The named document sizes dialog.

#include "save_area_dlg.h"

#include "bridge_client.h"
#include "notice_dialogs.h"
#include "program.h"
#include "templates.h"

#include "settings/area_units.h"

#include <win32/messages.h>
#include <win32/msgbox.h>
#include <win32/library.h>

#include <QAbstractButton>
#include <QCloseEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr WORD kSelChange = 1;  // LBN_SELCHANGE
constexpr int kNewSizeString = 5200;
constexpr int kRenameString = 5113, kSaveString = 5114, kDeleteString = 5115;
// The English texts behind a missing or unusable string.
constexpr char kRenameText[] = "Rename the document size \"%s\" to \"%s\"?";
constexpr char kSaveText[] = "Save the current image area as the document size \"%s\"?";
constexpr char kDeleteText[] = "Delete \"%s\"?";
constexpr char kNewSizeText[] = "New";
// Shown while the name is empty or blank.
constexpr int kBlankNameString = 5220;
constexpr char kBlankNameText[] = "A document size needs a name: a blank name is not saved.";
constexpr int kNameHint = 7049, kSaveHint = 7050;

// A name as the dialog reads it: at most the name limit of bytes, cut on a
// character boundary.
std::string NameCut(const std::string& text) { return CutText(text, TSaveAreaDlg::kNameLimit); }

}  // namespace

TSaveAreaDlg::TSaveAreaDlg(SettingsContext& context, QWidget* parent, int templateId, const char* modeFile,
                           HMODULE module, SettingsModel* model)
    : TDialog2Qt(context, parent, templateId, modeFile, DialogModule(context, parent, module)),
      model_(model),
      name_(new TXEdit(this, kName, kNameLimit)),
      hints_(new HintLine(*this, kHintLine,
                          {{kList, 7048}, {kName, 7049}, {kDimensions, 7051}, {kSave, 7050}, {kDelete, 7046},
                           {kClose, 7045}, {kHelp, 7047}},
                          [this](int hint, std::string& text) {
                            // A blank name says why it is not saved, over the
                            // name, Save and the background.
                            if (!BlankNameTyped() || (hint != 0 && hint != kNameHint && hint != kSaveHint))
                              return false;
                            // The constructor's parameter hides the member function of the same
                            // name, hence the explicit this.
                            text = LoadedString(this->module(), kBlankNameString, kBlankNameText);
                            return true;
                          })) {
  templateRequired = true;
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

// The list is freed here and before each refill; the model belongs to the caller and stays.
TSaveAreaDlg::~TSaveAreaDlg() { FreeListSetting(&list_); }

// The result tells the caller nothing about changes; those reach the main dialog through
// NotifyListChanged.
int TSaveAreaDlg::Execute() {
  if (!Create()) return IDCANCEL;
  exec();
  return IDCANCEL;
}

// The plain dialog's start only: neither the program's palette nor the
// 3-D look's subclassing.
bool TSaveAreaDlg::EvInitDialog() {
  if (!created()) return false;
  listBox_ = qobject_cast<QListWidget*>(FindControl(this, kList));
  dimensions_ = qobject_cast<QPlainTextEdit*>(FindControl(this, kDimensions));
  const HWND self = hwnd();
  RouteClicks(*this, {kClose, kSave, kDelete, kHelp});
  if (listBox_)
    connect(listBox_, &QListWidget::currentRowChanged, this,
            [self] { SendMessageA(self, WM_COMMAND, ControlCommand(kList, kSelChange), 0); });
  hints_->Attach();
  // From here on setText reports as well, so FillList and EvSelChange run ShowNameState in the
  // middle of their work and call it again at their end.
  connect(name_, &QLineEdit::textChanged, this, [this] { ShowNameState(); });
  BuildCaptionTable();
  FillList();
  return true;
}

void TSaveAreaDlg::FillList() {
  if (dimensions_) dimensions_->setReadOnly(true);
  // A list that cannot be read ends the fill here, with the edits and buttons left as they are.
  if (!ReadListSetting(&list_, "DocumentSize", "", 0)) return;
  DialogItemsPort& items = *context().items;
  if (list_.enable) {
    // Nothing can be deleted while the new entry, selected below, is the current line.
    items.Enable(hwnd(), kDelete, false);
    for (int id : {kClose, kHelp, kSave}) items.Enable(hwnd(), id, true);
    if (listBox_) {
      const QSignalBlocker quiet(listBox_);
      listBox_->clear();
      listBox_->addItem(QString::fromStdString(LoadedString(module(), kNewSizeString, kNewSizeText)));
      // An item without a caption still gets an empty line; skipping it would shift the lines
      // behind it against their items.
      for (int i = 0; list_.items && i < list_.count; ++i)
        listBox_->addItem(QString::fromStdString(list_.items[i].caption ? *list_.items[i].caption : std::string()));
      listBox_->setCurrentRow(0);
      name_->setText(listBox_->item(0)->text());
    }
    name_->setReadOnly(false);
  } else {
    items.Enable(hwnd(), kList, false);
    items.Enable(hwnd(), kName, false);
  }
  ShowDimensions();
  ShowNameState();
}

// Gives -1 both without a list box and without a selected line.
int TSaveAreaDlg::Selected() const { return listBox_ ? listBox_->currentRow() : -1; }

long TSaveAreaDlg::ValueOf(int line) const {
  if (line < 1 || !list_.items || line > list_.count) return -1;
  return std::atol(list_.items[line - 1].value);
}

// The blank test, the questions and the calls to the data source take the typed name from here, so
// they agree on the same cut text.
std::string TSaveAreaDlg::NameText() const { return NameCut(OneLine(name_->text().toStdString())); }

// The new entry has an editable name and Save; a size of value 100 or more has an editable name
// and Delete; a size of value 99 has a read-only name and neither button. Loading the line's text
// replaces whatever was typed for the line before, so a rename counts only for the line still
// selected at Close.
void TSaveAreaDlg::EvSelChange() {
  const int s = Selected();
  if (s < 0) return;
  const long v = ValueOf(s);
  name_->setText(listBox_->item(s)->text());
  name_->setReadOnly(!(s == 0 || v >= kFirstUserSize));
  DialogItemsPort& items = *context().items;
  items.Enable(hwnd(), kSave, s == 0);
  items.Enable(hwnd(), kDelete, s >= 1 && v >= kFirstUserSize);
  ShowDimensions();
  // Comes after the Save button was switched by line alone, and takes it away again if the name is
  // blank.
  ShowNameState();
}

void TSaveAreaDlg::ShowDimensions() {
  static const char* const kKeys[] = {"XoffsetIMG", "YoffsetIMG", "WidthIMG", "LengthIMG"};
  static const int kAxes[] = {kXoffset, kYoffset, kWidth, kLength};
  double values[4] = {};
  int units[4] = {};
  const int s = Selected();
  if (!model_) return;
  if (s <= 1) {
    const AreaSetting* records[] = {&model_->XoffsetIMG, &model_->YoffsetIMG, &model_->WidthIMG, &model_->LengthIMG};
    for (int k = 0; k < 4; ++k) {
      values[k] = std::atof(records[k]->working);
      units[k] = records[k]->unit;
    }
  } else {
    const ListSetting& sizes = model_->DocumentSize;
    // A line the model's list does not reach leaves the previous text standing.
    if (!sizes.items || s - 1 >= sizes.count) return;
    const ListItem& item = sizes.items[s - 1];
    for (int k = 0; k < 4; ++k) {
      values[k] = item.data[k];
      // The item's number is the unit of its four data values.
      units[k] = item.number;
    }
  }
  std::string text;
  for (int k = 0; k < 4; ++k) {
    char caption[256] = {}, second[256] = {};
    FindKeyCaption(caption, kKeys[k], sizeof caption, second, sizeof second);
    // The cast cuts the fraction: a converted 215.9 is shown as 215mm.
    const int mm = static_cast<int>(ConvertUnit(values[k], kMillimetre, units[k], kAxes[k], kRaiseToMinimum));
    char line[320];
    // The line break goes before the second to fourth lines, so the text does not end in an empty
    // line.
    std::snprintf(line, sizeof line, "%s%s : %dmm", k ? "\r\n" : "", caption, mm);
    text += line;
  }
  context().items->SetText(hwnd(), kDimensions, text);
}

// The text must be non-null and end in a null byte. Reading the whole part stops taking digits
// once it has reached 100000000, so it is 999999999 at most and fits 32 bits; further digits are
// passed over. A text that starts with neither a digit nor a point gives 0 and 0.
void TSaveAreaDlg::SplitNumber(const char* text, std::int32_t* whole, std::uint32_t* fraction) {
  const char* p = text;
  long w = 0;
  while (std::isdigit(static_cast<unsigned char>(*p)) && w < 100000000) w = w * 10 + (*p++ - '0');
  while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  unsigned f = 0;
  if (*p == '.') {
    ++p;
    // Two rounds run even when digits are missing, which scales the result to hundredths: "8.05"
    // goes 0, then 5; "8.5" goes 5, then 50; "8." stays 0.
    for (int digit = 0; digit < 2; ++digit) {
      f *= 10;
      if (std::isdigit(static_cast<unsigned char>(*p))) f += static_cast<unsigned>(*p++ - '0');
    }
  }
  *whole = static_cast<std::int32_t>(w);
  *fraction = f;
}

// The arrays below run in parallel: index k must mean the same side of the area in each of them.
// Without a model the frame comes back zeroed.
ScanFrame TSaveAreaDlg::AreaFrame() const {
  ScanFrame frame{};
  if (!model_) return frame;
  const ListSetting& unit = model_->UnitIMG;
  const ListItem* chosen = CurrentItem(unit);
  const long u = chosen ? std::atol(chosen->value) : 0;
  const AreaSetting* records[] = {&model_->XoffsetIMG, &model_->YoffsetIMG, &model_->WidthIMG, &model_->LengthIMG};
  static const int kAxes[] = {kXoffset, kYoffset, kWidth, kLength};
  std::int32_t* wholes[] = {&frame.nXOffset, &frame.nYOffset, &frame.nWidth, &frame.nLength};
  std::uint32_t* fractions[] = {&frame.nXOffsetFrac, &frame.nYOffsetFrac, &frame.nWidthFrac, &frame.nLengthFrac};
  frame.nPaperSize = 0;
  // Whatever is not millimetre travels as inch, which matches the conversion of pixel areas below.
  frame.nUnit = u == kMillimetre ? kMillimetre : kInch;
  for (int k = 0; k < 4; ++k) {
    if (u == kInch || u == kMillimetre) {
      SplitNumber(records[k]->value, wholes[k], fractions[k]);
      continue;
    }
    // Pixels: the inches the area covers, in hundredths.
    const double inches =
        ConvertUnit(std::atof(records[k]->working), kInch, records[k]->unit, kAxes[k], kRaiseToMinimum);
    // Rounding comes before the split so that a carry reaches the whole part: 7.996 inches becomes
    // 800, then 8 and 0; 8.267 becomes 827, then 8 and 27.
    const long long hundredths = std::llround(inches * 100);
    *wholes[k] = static_cast<std::int32_t>(hundredths / 100);
    *fractions[k] = static_cast<std::uint32_t>(hundredths % 100);
  }
  return frame;
}

// The names go through ShownName for the message only; the callers pass the plain name to the data
// source. An answer other than OK counts as no.
bool TSaveAreaDlg::Confirm(int format, int strings, const std::string& first, const std::string& second) {
  const char* fallback = format == kRenameString ? kRenameText : format == kSaveString ? kSaveText : kDeleteText;
  const std::string message = RequestText(module(), format, fallback, strings, ShownName(first), ShownName(second));
  return context().messageBox->Show(hwnd(), message.c_str(), Program().title, MB_OKCANCEL | MB_ICONEXCLAMATION, 0) == IDOK;
}

// The message is sent and not posted, so the main dialog has dealt with it before the caller goes
// on to refill its list.
void TSaveAreaDlg::NotifyListChanged() {
  HWND main = context().mainDialog;
  if (!main)
    if (auto* host = dynamic_cast<WindowHost*>(parentWidget())) main = host->hwnd();
  SendMessageA(main, UM_DOCSIZELISTCHANGED, 0, 0);
}

namespace {
// An empty name finds no such character either and so counts as blank.
bool BlankName(const std::string& name) { return name.find_first_not_of(" \t") == std::string::npos; }
}  // namespace

bool TSaveAreaDlg::BlankNameTyped() const {
  const int s = Selected();
  // The line is checked besides the edit's state, so a predefined size, whose name cannot be
  // typed, is not reported as blank.
  const bool editable = list_.enable && name_->isEnabled() && (s == 0 || (s >= 1 && ValueOf(s) >= kFirstUserSize));
  return editable && BlankName(NameText());
}

void TSaveAreaDlg::ShowNameState() {
  // A blank name used to be refused without a word, Save still enabled.
  if (list_.enable && Selected() == 0) context().items->Enable(hwnd(), kSave, !BlankNameTyped());
  hints_->Refresh();
}

void TSaveAreaDlg::CmSave() {
  // Save may act on the new entry only; another line would store the current area under an
  // existing size's name.
  if (Selected() != 0) return;
  const std::string name = NameText();
  // An empty or blank name is refused, as the controller refuses it.
  if (BlankName(name)) {
    MessageBeep(0);
    ShowNameState();
    return;
  }
  if (!Confirm(kSaveString, 1, name, {})) return;
  const ScanFrame frame = AreaFrame();
  // The dialog takes no input while the call runs, so a second click cannot start another one.
  setEnabled(false);
  TwAddScanArea(name.c_str(), &frame);
  setEnabled(true);
  NotifyListChanged();
  FreeListSetting(&list_);
  // Selects the new entry again, with its preset name in the edit.
  FillList();
  activateWindow();
}

void TSaveAreaDlg::CmDelete() {
  const int s = Selected();
  if (s >= 1 && ValueOf(s) >= kFirstUserSize) {
    // This refers into list_, so nothing may use it after FreeListSetting below.
    const ListItem& item = list_.items[s - 1];
    const std::string name = NameCut(item.caption ? *item.caption : std::string());
    if (Confirm(kDeleteString, 1, name, {})) {
      setEnabled(false);
      TwDeleteScanArea(name.c_str());
      setEnabled(true);
      NotifyListChanged();
      FreeListSetting(&list_);
      FillList();
    }
  }
  activateWindow();
  // Close gets the focus whether or not a size was deleted, as the refill may have disabled
  // Delete.
  if (auto* close = qobject_cast<QPushButton*>(FindControl(this, kClose))) {
    close->setFocus(Qt::OtherFocusReason);
    close->setDefault(true);
  }
}

// A rename is offered when the selected size is the user's and its name is changed and not blank.
// If the question is declined, the dialog closes all the same and the old name stays. No refill is
// needed as the window ends here.
void TSaveAreaDlg::CmClose() {
  closing = 1;
  const int s = Selected();
  if (s >= 1 && ValueOf(s) >= kFirstUserSize) {
    const ListItem& item = list_.items[s - 1];
    const std::string old = NameCut(item.caption ? *item.caption : std::string());
    const std::string renamed = NameText();
    if (renamed != old && !BlankName(renamed) && Confirm(kRenameString, 2, old, renamed)) {
      setEnabled(false);
      TwRenameScanArea(old.c_str(), renamed.c_str());
      setEnabled(true);
      NotifyListChanged();
    }
  }
  done(IDCANCEL);
}

void TSaveAreaDlg::CmHelp() { WinHelpA(hwnd(), Program().helpFile, HELP_CONTEXT, kHelpContext); }

LRESULT TSaveAreaDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  if (message == WM_COMMAND) {
    const int id = static_cast<int>(wParam & 0xFFFF);
    const WORD notice = static_cast<WORD>((wParam >> 16) & 0xFFFF);
    handled = true;
    if (id == kList && notice == kSelChange) {
      EvSelChange();
      return 0;
    }
    // A notice of 0 is a button click; other notices of these controls go on to the base class.
    if (notice == 0) switch (id) {
        case kClose: CmClose(); return 0;
        case kSave: CmSave(); return 0;
        case kDelete: CmDelete(); return 0;
        case kHelp: CmHelp(); return 0;
        default: break;
      }
    // Set back before the base class gets the message, as nothing here has dealt with it.
    handled = false;
  }
  return TDialog2Qt::HandleMessage(message, wParam, lParam, handled);
}

void TSaveAreaDlg::paintEvent(QPaintEvent* event) {
  EvPaint(event);
  DrawResBitmap(kPicture, 136, 0);
  DrawResBitmap(kLogo, 117, 0);
}

// The close box and Escape end the dialog without a rename.
void TSaveAreaDlg::closeEvent(QCloseEvent* event) {
  // The event is refused so that Qt does not close the window by itself; reject ends the modal run
  // through done.
  event->ignore();
  reject();
}

void TSaveAreaDlg::reject() {
  closing = 1;
  done(IDCANCEL);
}
