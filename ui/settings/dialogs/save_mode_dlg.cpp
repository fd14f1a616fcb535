// The saved settings sets dialog and its two nested dialogs.

#include "save_mode_dlg.h"

#include "bridge_client.h"
#include "notice_dialogs.h"
#include "program.h"
#include "summary_print.h"
#include "templates.h"

#include "settings/window_messages.h"

#include <win32/messages.h>
#include <win32/msgbox.h>
#include <win32/profile.h>

#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Shows the saved settings sets in a row of four buttons and loads the selected one: its mode file
// becomes the profile path, then its icons, switches, texts, model and summary follow. Moves,
// clicks and scrolling arrive as messages in HandleMessage and change selected_ or firstVisible_,
// which are separate: the row can be scrolled away from the selected set. Adding and renaming run
// in two nested dialogs that call the data source; afterwards the parent window is notified, and
// after an addition or a deletion the list is taken over anew. The chosen icon is written while
// the profile path still names the set it belongs to.
constexpr WORD kClicked = 0;  // BN_CLICKED
constexpr int kDeleteString = 5115, kBuiltInString = 5116, kNewNameString = 5200;
// Where a print into a file went.
constexpr UINT kPrintedToFileString = 5206;
// The English texts behind a missing or unusable string.
constexpr char kDeleteText[] = "Delete \"%s\"?";
constexpr char kBuiltInText[] = "The settings \"%s\" are built in and cannot be deleted.";
constexpr char kNewNameText[] = "New";
// One letter for each entry of kControls in HandleLetter, in the same order; changing one means
// changing the other.
constexpr char kLetterFallback[] = "SINMRDPCH";
// The edges of the four set buttons, framed as one row; the icon's frame.
constexpr unsigned kSlotEdges[] = {kEdgeLeft | kEdgeTop, kEdgeTop, kEdgeTop, kEdgeTop | kEdgeRight};
constexpr unsigned kIconEdges = kEdgeLeft | kEdgeTop | kEdgeBottom;
// Bounds the numbered icon entries read from a mode file, 00 to 255.
constexpr int kMaxIcons = 256;

// The owner window comes first and the context's main dialog stands in when there is no parent or
// it is not a WindowHost.
HWND ParentHwnd(const QWidget* dialog, const SettingsContext& context) {
  if (auto* host = dynamic_cast<WindowHost*>(dialog->parentWidget())) return host->hwnd();
  return context.mainDialog;
}

// IDOK or IDCANCEL when the message is the click of that button, else 0.
int OkOrCancel(UINT message, WPARAM wParam) {
  // 0 can mean "neither" because IDOK and IDCANCEL are both non-zero.
  if (message != WM_COMMAND || ((wParam >> 16) & 0xFFFF) != kClicked) return 0;
  const int id = static_cast<int>(wParam & 0xFFFF);
  return id == IDOK || id == IDCANCEL ? id : 0;
}

// "Current" of the root profile's [Mode] after an addition: the number after
// the last comma of "Available" (the whole text without one).
long LastAvailable(const char* available) {
  // "01,02,07" gives 7, "03" gives 3 and an empty text gives 0.
  const char* comma = std::strrchr(available, ',');
  return std::atol(comma ? comma + 1 : available);
}

}  // namespace

// ---- Comments

std::string StoredComment(const std::string& text) {
  // Each line break, whether "\r\n", "\r" or "\n", becomes one pair of 0x1E bytes, so the stored
  // text stays on one line. A lone "\n" grows by a byte, so a length limit has to be applied after
  // this step.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      out += "\x1E\x1E";
      // The "\n" of a "\r\n" is skipped, or it would count as a second break.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
  return out;
}

// Undoes StoredComment with "\r\n" for each pair; four marks in a row give two breaks. A single
// 0x1E is no break and is kept as it is.
std::string ShownComment(const std::string& stored) {
  std::string out;
  out.reserve(stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] == '\x1E' && i + 1 < stored.size() && stored[i + 1] == '\x1E') {
      out += "\r\n";
      ++i;
    } else {
      out += stored[i];
    }
  }
  return out;
}

std::string ReadComment(const QPlainTextEdit* edit, std::size_t limit) {
  if (!edit) return {};
  // The limit counts stored bytes, so the breaks are converted before the cut.
  std::string stored = CutText(StoredComment(edit->toPlainText().toStdString()), limit);
  // A cut between the two bytes of a line break drops the first one too.
  std::size_t marks = 0;
  while (marks < stored.size() && stored[stored.size() - 1 - marks] == '\x1E') ++marks;
  // Pairs make an even run, so an odd run at the end is a halved break. With a limit of 255, 254
  // letters and a break are 256 bytes; the cut leaves one mark, which goes, and 254 bytes remain.
  if (marks % 2 == 1) stored.pop_back();
  return stored;
}

// ---- TSaveModeDlg

TSaveModeDlg::TSaveModeDlg(SettingsContext& context, QWidget* parent, int templateId, const char* modeFile,
                           HMODULE module, const char* rootProfile, SettingsSetList* list)
    : TDialog2Qt(context, parent, templateId, modeFile, DialogModule(context, parent, module)),
      list_(list),
      setScroll_(new TMySb(this, kSetScroll)),
      name_(new TXEdit(this, kName, kTextLimit)),
      hints_(new HintLine(*this, kHintLine,
                          {{kFirstSet, 7057}, {kFirstSet + 1, 7057}, {kFirstSet + 2, 7057}, {kFirstSet + 3, 7057},
                           {kSetScroll, 7057}, {kSummary, 7061}, {kIcon, 7056}, {kIconScroll, 7056},
                           {kName, 7058}, {kComment, 7053}, {kRegist, 7060}, {kErase, 7054}, {kPrint, 7059},
                           {kClose, 7052}, {kHelp, 7055}})) {
  for (int i = 0; i < 4; ++i) setButtons_[i] = new TMyBt(this, kFirstSet + i, i);
  // A null path is taken as an empty one.
  CopyCut(rootProfile_, sizeof rootProfile_, rootProfile ? rootProfile : "");
  templateRequired = true;
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

TSaveModeDlg::~TSaveModeDlg() = default;

int TSaveModeDlg::Execute() {
  // Like the document sizes dialog, this one reports nothing through its result; changes reach the
  // parent window as messages.
  if (!list_ || !Create()) return IDCANCEL;
  exec();
  return IDCANCEL;
}

bool TSaveModeDlg::EvInitDialog() {
  if (!TDialog2Qt::EvInitDialog()) return false;
  comment_ = qobject_cast<QPlainTextEdit*>(FindControl(this, kComment));
  iconScroll_ = qobject_cast<QScrollBar*>(FindControl(this, kIconScroll));
  // The icon scroll bar is a stop of the Tab round (the arrow keys choose
  // the icon there).
  if (iconScroll_) iconScroll_->setFocusPolicy(Qt::StrongFocus);
  if (auto* summary = qobject_cast<QPlainTextEdit*>(FindControl(this, kSummary))) summary->setReadOnly(true);
  const HWND self = hwnd();
  RouteClicks(*this, {kRegist, kErase, kPrint, kClose, kHelp});
  // A move of the user is the row's WM_HSCROLL and the icon's WM_VSCROLL; a
  // position the dialog sets is neither.
  connect(setScroll_, &QAbstractSlider::actionTriggered, this, [self](int) { SendMessageA(self, WM_HSCROLL, 0, 0); });
  if (iconScroll_)
    connect(iconScroll_, &QAbstractSlider::actionTriggered, this,
            [self](int) { SendMessageA(self, WM_VSCROLL, 0, 0); });
  if (comment_)
    connect(comment_, &QPlainTextEdit::textChanged, this,
            [self] { SendMessageA(self, WM_COMMAND, CommandWord(kComment, EN_CHANGE), 0); });
  hints_->Attach();
  BuildCaptionTable();
  InitList();
  // Set after the first fill, so that the texts the dialog itself puts in while opening are not
  // recorded as edits.
  editsLive_ = true;
  // While busy_ is set, paintEvent leaves out this dialog's own pictures and EvScrollFocus moves
  // no focus, so it is cleared once the list is in place.
  busy_ = false;
  FocusControl(kClose, true);
  return true;
}

// The index must fit the count taken by InitList and the count the list has now, so a list that
// has shrunk in between is not read past its end. The pointer refers into the list: fetch it again
// after anything that may change the list.
const SettingsSetEntry* TSaveModeDlg::Entry(int index) const {
  if (!list_ || !list_->entries || index < 0 || index >= list_->count || index >= count_) return nullptr;
  return &list_->entries[index];
}

// With sets 3 to 6 in the row and set 5 selected this is the third button. If the row was scrolled
// so that the selected set is out of sight, the first button stands in, so there is a button to
// take the focus.
int TSaveModeDlg::SlotId() const {
  const int slot = selected_ - firstVisible_;
  return kFirstSet + (slot >= 0 && slot <= 3 ? slot : 0);
}

void TSaveModeDlg::EnableId(int id, bool on) { context().items->Enable(hwnd(), id, on); }

bool TSaveModeDlg::EnabledId(int id) const {
  QWidget* control = FindControl(this, id);
  return control && control->isEnabled();
}

void TSaveModeDlg::InitList() {
  // No set has this index, so the first SelectSet afterwards does not take its early return.
  lastShown_ = -1;
  count_ = list_ ? list_->count : 0;
  selected_ = list_ ? list_->current : 0;
  // Puts the selected set in the fourth place, or leaves the row at the start: set 5 gives a row
  // from 2, set 2 a row from 0.
  firstVisible_ = std::max(0, selected_ - 3);
  setScroll_->setSingleStep(1);
  setScroll_->setPageStep(4);
  // Fewer than four sets: the range 0 to 0.
  setScroll_->setRange(0, std::max(0, count_ - 4));
  setScroll_->setValue(firstVisible_);
  // Must come before ShowSelectedSet, which relies on the profile path, the icon list and the two
  // edit switches set here.
  ReadSetIcons();
  ShowSelectedSet();
}

// Points the profile path at the selected set's mode file and leaves it there; SelectSet and
// CmClose later write the chosen icon through that same path.
void TSaveModeDlg::ReadSetIcons() {
  const SettingsSetEntry* entry = SelectedEntry();
  SetProfilePath(entry ? entry->modeFile.c_str() : "");
  icons_ = IconBlock{};
  char text[kPathSize] = {};
  auto enabled = [&](const char* section) {
    // Exactly "1" switches a section on; a missing entry or another text counts as off.
    return GetItemString(text, section, "", "Enable", "", sizeof text) && std::strcmp(text, "1") == 0;
  };
  if (enabled("ModeIconSAV")) {
    for (int n = 0; n < kMaxIcons; ++n) {
      char digits[8];
      std::snprintf(digits, sizeof digits, "%02d", n);
      // The numbering must have no gap: with 00, 01 and 03 in the file the list ends after two
      // icons.
      if (!GetItemString(text, "ModeIconSAV", "", "IconFile", digits, sizeof text)) break;
      icons_.files.emplace_back(text);
      if (entry && entry->iconFile == text) icons_.chosen = n;
    }
    icons_.count = static_cast<int>(icons_.files.size());
    icons_.on = icons_.count > 0 ? 1 : 0;
  }
  if (!icons_.on) {
    // No icons: one empty icon file. (A set whose icon matches none of the
    // listed files starts on the first.)
    icons_ = IconBlock{};
    // Keeps files non-empty and count at 1 or more, so that chosen can be used as an index and
    // count - 1 as an upper bound without a test.
    icons_.files.emplace_back();
    icons_.count = 1;
  }
  nameEditable_ = enabled("ModeNameSAV");
  commentEditable_ = enabled("ModeCommentSAV");
}

void TSaveModeDlg::DrawChosenIcon() {
  if (icons_.files.empty()) return;  // before the list is read
  const std::string& file = icons_.files[static_cast<std::size_t>(icons_.chosen)];
  // With the icons switched off, or with an empty file name, no file is passed.
  DrawFileBitmapText(kIcon, icons_.on && !file.empty() ? file.c_str() : nullptr, nullptr, kIconEdges, 0);
}

void TSaveModeDlg::ShowSelectedSet() {
  const SettingsSetEntry* entry = SelectedEntry();
  // This one flag separates the user's sets from the built-in ones for the edits, the icon choice
  // and the Erase button.
  const bool user = entry && entry->deletable == 1;
  // 1, 2. The name and the comment; a built-in set's are read-only.
  name_->setEnabled(nameEditable_);
  name_->setReadOnly(!user);
  // A name switched off by the mode file leaves the edit empty although the set has a name;
  // CmClose must therefore take the entry's name in that case and not the edit's text.
  name_->setText(nameEditable_ && entry ? QString::fromStdString(entry->name) : QString());
  if (comment_) {
    comment_->setEnabled(commentEditable_);
    comment_->setReadOnly(!user);
    context().items->SetText(hwnd(), kComment, commentEditable_ && entry ? ShownComment(entry->comment) : "");
  }
  // 3. The icon.
  const bool iconChoice = icons_.on && user;
  if (iconScroll_) {
    // The bar's range and position are set for a choice that can be made; otherwise it is just
    // disabled with its old values.
    if (iconChoice) {
      iconScroll_->setRange(0, icons_.count - 1);
      iconScroll_->setValue(icons_.chosen);
    }
    iconScroll_->setEnabled(iconChoice);
  }
  EnableId(kIconCaption, iconChoice);
  DrawChosenIcon();
  // 4. The buttons by the set's switches.
  const HWND self = hwnd();
  TWindow erase(self, kErase), regist(self, kRegist), print(self, kPrint), close(self, kClose), help(self, kHelp);
  EnableBySection(&erase, "EraseSAV", user);
  EnableBySection(&regist, "RegistSAV", true);
  EnableBySection(&print, "PrintSAV", true);
  EnableBySection(&close, "CloseSAV", true);
  EnableBySection(&help, "HelpSAV", true);
  // 5.
  PaintSetButtons();
  // 6. The program's model holds the selected set.
  FreeSettingsModel();
  // The rules run on a freshly loaded model only; without a selected set or after a failed load
  // they are left out.
  if (entry && LoadSettingsModel()) {
    UpdateImgItems();
    CheckDitherOverride();
    if (context().model.SectionNumberSEC.enable) UpdateSecItems();
    CheckPageRules();
  }
  // 7.
  summaryRows_ = entry ? BuildSettingsSummary(context().summary, entry->name.c_str(), kSummary, 0) : 0;
  if (!entry) context().summaryEdit->SetText(self, kSummary, "");
}

// Button k shows set firstVisible_ + k: in a row from 2 with five sets, the buttons show 2, 3 and
// 4 and the fourth is drawn empty with no tip. The selected set, if it is in the row, gets the
// focus drawing.
void TSaveModeDlg::PaintSetButtons() {
  if (!list_ || !list_->listRead) return;
  for (int k = 0; k < 4; ++k) {
    const int id = kFirstSet + k;
    const int e = firstVisible_ + k;
    const SettingsSetEntry* entry = Entry(e);
    if (!entry)
      DrawFileBitmapText(id, nullptr, nullptr, kSlotEdges[k], 0);
    else if (e == selected_)
      DrawFileBitmapTextFocus(id, entry->iconFile.c_str(), entry->name.c_str(), kSlotEdges[k], 1, 1);
    else
      DrawFileBitmapText(id, entry->iconFile.c_str(), entry->name.c_str(), kSlotEdges[k], 0);
    setButtons_[k]->SetTipText(entry ? entry->name.c_str() : nullptr);
  }
}

void TSaveModeDlg::SelectSet() {
  // Comes before the early return, so that a click on the set already shown still redraws the row.
  PaintSetButtons();
  if (selected_ == lastShown_) return;
  // The icon chosen for the set being left stays with it (the profile path
  // still names its mode file).
  if (icons_.on) {
    char value[16];
    std::snprintf(value, sizeof value, "%d", icons_.chosen);
    WriteItemString(value, "IconFile", "", "Current", "");
    // With three null arguments the profile function writes no entry but flushes what it holds for
    // that file.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, ProfilePath());
  }
  // Moves the profile path to the new set and replaces icons_, so it must stay behind the writing
  // above.
  ReadSetIcons();
  // Replaces the edits' texts: a name or comment typed for the set being left is dropped, as
  // CmClose compares the selected set alone.
  ShowSelectedSet();
  lastShown_ = selected_;
}

// Goes through InitList and not SelectSet, so no icon choice is written to the mode file of a set
// that may just have been deleted.
void TSaveModeDlg::ReloadList() {
  icons_ = IconBlock{};
  InitList();
}

// ---- Navigation

LRESULT TSaveModeDlg::EvPrev() {
  // On the first set the key is used up without moving; there is no wrap to the last one.
  if (selected_ <= 0) return 1;
  --selected_;
  // With set 2 selected at the left end, the step selects set 1 and the row starts at 1 too.
  if (selected_ < firstVisible_) {
    --firstVisible_;
    setScroll_->setValue(firstVisible_);
  }
  FocusControl(SlotId());
  SelectSet();
  return 1;
}

LRESULT TSaveModeDlg::EvNext() {
  // Also ends the method for an empty list.
  if (selected_ + 1 >= count_) return 1;
  ++selected_;
  // In a row from 0 the step from set 3 to 4 leaves the four places, so the row moves on to 1 to
  // 4.
  if (selected_ > firstVisible_ + 3) {
    ++firstVisible_;
    setScroll_->setValue(firstVisible_);
  }
  FocusControl(SlotId());
  SelectSet();
  return 1;
}

// The code is the place in the row, not the set: place 1 in a row from 2 selects set 3.
LRESULT TSaveModeDlg::EvClicked(int code) {
  if (code < 0 || code > 3) return 1;
  FocusControl(kFirstSet + code);
  // A click on an empty place keeps the selected set.
  if (firstVisible_ + code < count_) selected_ = firstVisible_ + code;
  SelectSet();
  return 1;
}

std::vector<QWidget*> TSaveModeDlg::TabRound() const {
  // The template's order with the set row as one stop, the selected set's
  // button: every stop, whichever set is selected and whether its name and
  // comment are read-only.
  return JoinRow(TemplateOrder(), {setButtons_[0], setButtons_[1], setButtons_[2], setButtons_[3], setScroll_},
                 FindControl(this, SlotId()));
}

LRESULT TSaveModeDlg::EvTab(WPARAM shift) {
  // Tab: the stop after the row (the icon scroll bar for a set of the user,
  // else the name); Shift+Tab: the one before it, round the dialog (Help,
  // made the default button). A stop that is disabled now is passed over,
  // so the row never keeps the focus.
  FocusTabStop(FindControl(this, SlotId()), shift == 0, shift != 0);
  return 1;
}

LRESULT TSaveModeDlg::EvScrollFocus() {
  // The set scroll bar never keeps the focus.
  if (busy_) return 1;
  FocusControl(SlotId());
  PaintSetButtons();
  return 1;
}

void TSaveModeDlg::EvHScroll() {
  // The action signal comes before the bar takes over its new value, so the new place is in
  // sliderPosition and not yet in value; the next line makes the two equal. The selected set stays
  // as it is.
  firstVisible_ = setScroll_->sliderPosition();
  setScroll_->setValue(firstVisible_);
  FocusControl(SlotId());
  PaintSetButtons();
}

void TSaveModeDlg::EvVScroll() {
  if (!iconScroll_) return;
  // The choice lives in memory for now; SelectSet or CmClose writes it to the mode file.
  icons_.chosen = std::clamp(iconScroll_->sliderPosition(), 0, icons_.count - 1);
  DrawChosenIcon();
}

// ---- Commands

void TSaveModeDlg::NotifyParent(UINT message) { SendMessageA(ParentHwnd(this, context()), message, 0, 0); }

void TSaveModeDlg::CmClose() {
  // 1.
  busy_ = true;
  closing = 1;
  // 2. An edit the set does not let the user change keeps the set's text.
  if (const SettingsSetEntry* entry = SelectedEntry()) {
    // Copies, as the set's entry belongs to the list and must not be relied on once the nested
    // dialog and the notification have run.
    const std::string oldName = entry->name, oldComment = entry->comment, oldIcon = entry->iconFile;
    const std::string newIcon = icons_.files[static_cast<std::size_t>(icons_.chosen)];
    // One byte below the limit, the same cut as for the comment.
    const std::string newName =
        nameEditable_ ? CutText(OneLine(name_->text().toStdString()), kTextLimit - 1) : oldName;
    const std::string newComment = commentEditable_ ? ReadComment(comment_, kTextLimit - 1) : oldComment;
    // 3.
    if (newName != oldName || newComment != oldComment || newIcon != oldIcon) {
      // The confirmation dialog itself calls the data source on OK. On Cancel this dialog closes
      // all the same and the set keeps its name, comment and icon file.
      TRenModeDlg confirm(context(), this, TRenModeDlg::kTemplate, newName, newIcon, newComment, oldName, oldIcon,
                          oldComment, nullptr);
      if (confirm.Execute() == IDOK) NotifyParent(UM_MODELISTCHANGED);
    }
  }
  // 4.
  char value[16];
  std::snprintf(value, sizeof value, "%d", icons_.chosen);
  // Written with or without a rename: the mode file keeps the number of the chosen icon apart from
  // the set's own icon file name.
  WriteItemString(value, "IconFile", "", "Current", "");
  busy_ = false;
  done(IDCANCEL);
  // Flushes the entry written above; done ends the modal run but does not destroy this object, so
  // the path can still be read.
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, ProfilePath());
}

void TSaveModeDlg::CmRegist() {
  // 1.
  const bool eraseBefore = EnabledId(kErase);
  for (int id : {kRegist, kErase, kPrint, kClose}) EnableId(id, false);
  busy_ = true;
  // 2.
  int answer = IDCANCEL;
  {
    // The nested dialog works on a pointer to icons_, which ReloadList replaces, so the block ends
    // its life before the reload.
    TAddModeDlg add(context(), this, TAddModeDlg::kTemplate, &icons_, nullptr, rootProfile_);
    answer = add.Execute();
  }
  if (answer == IDOK) {
    NotifyParent(UM_MODELISTCHANGED);
    ReloadList();
  }
  // 3. After a reload the buttons are the now selected set's; otherwise
  // they are as they were.
  activateWindow();
  busy_ = false;
  if (answer != IDOK) {
    EnableId(kClose, true);
    EnableId(kPrint, true);
    EnableId(kErase, eraseBefore);
    EnableId(kRegist, true);
  }
}

// The set buttons are disabled along with the others, so the selected set cannot change between
// the question and the deletion.
void TSaveModeDlg::CmErase() {
  // 1.
  busy_ = true;
  for (int id : {kRegist, kErase, kPrint, kClose, kFirstSet, kFirstSet + 1, kFirstSet + 2, kFirstSet + 3})
    EnableId(id, false);
  const SettingsSetEntry* entry = SelectedEntry();
  // A copy, as the entry is gone from the list once the set is deleted.
  const std::string name = entry ? entry->name : std::string();
  if (entry && entry->deletable == 1) {
    // 2.
    const std::string message = RequestText(module(), kDeleteString, kDeleteText, 1, ShownName(name));
    if (context().messageBox->Show(hwnd(), message.c_str(), Program().title, MB_OKCANCEL | MB_ICONEXCLAMATION, 0) == IDOK) {
      setEnabled(false);
      TwDeleteMode(name.c_str());
      setEnabled(true);
      // The parent is told first and synchronously; ReloadList then takes over the count and the
      // current set the list has at that point.
      NotifyParent(UM_MODEDELETED);
      ReloadList();
    }
  } else if (entry) {
    // 3.
    const std::string message = RequestText(module(), kBuiltInString, kBuiltInText, 1, name);
    context().messageBox->Show(hwnd(), message.c_str(), Program().title, MB_OK | MB_ICONEXCLAMATION, 0);
  }
  // 4.
  activateWindow();
  FocusControl(kClose, true);
  for (int id : {kFirstSet, kFirstSet + 1, kFirstSet + 2, kFirstSet + 3, kClose, kPrint}) EnableId(id, true);
  // Asked again because a deletion makes another set the selected one, and the earlier pointer may
  // no longer hold.
  const SettingsSetEntry* now = SelectedEntry();
  EnableId(kErase, now && now->deletable == 1);
  EnableId(kRegist, true);
  busy_ = false;
}

void TSaveModeDlg::CmPrint() {
  // Keeps paintEvent from drawing the sets and icons while the print runs.
  busy_ = true;
  const std::string file = PrintSettingsSummary(this, context().summary, summaryRows_, module());
  busy_ = false;
  // A print into a file says where the file is.
  if (!file.empty()) {
    char format[256] = {};
    if (LoadResourceString(module(), kPrintedToFileString, format, sizeof format) <= 0)
      std::snprintf(format, sizeof format, "%s", "The settings were printed to the file %s.");
    std::string text = format;
    // Replaced as text and not used as a format, so other percent signs in the string are harmless
    // and a long path is not cut. A string without the placeholder is shown unchanged.
    if (const std::size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, file);
    context().messageBox->Show(hwnd(), text.c_str(), Program().title, MB_OK | MB_ICONINFORMATION, 0);
  }
}

void TSaveModeDlg::CmHelp() { WinHelpA(hwnd(), Program().helpFile, HELP_CONTEXT, kHelpContext); }

// Finds the letter's place in the string and takes the control at that place. With the built-in
// letters, 'N' is place 2 and focuses the name, 'R' is place 4 and acts as a click on kRegist.
void TSaveModeDlg::HandleLetter(char letter) {
  static constexpr int kControls[] = {kSetScroll, kIconScroll, kName, kComment, kRegist,
                                      kErase,     kPrint,      kClose, kHelp};
  char letters[64] = {};
  if (LoadResourceString(module(), kLettersString, letters, sizeof letters) <= 0)
    std::snprintf(letters, sizeof letters, "%s", kLetterFallback);
  // A translated string may be shorter or longer than the table; the smaller length keeps the
  // index inside both.
  const std::size_t n = std::min(std::strlen(letters), std::size(kControls));
  for (std::size_t i = 0; i < n; ++i) {
    if (letters[i] != letter) continue;
    const int id = kControls[i];
    // The set row is taken without asking whether it is enabled; EvScrollFocus passes the bar's
    // focus on to the selected set's button.
    if (i == 0) {
      FocusControl(id);
      return;
    }
    // The search goes on, so a later control with the same letter can answer in place of a
    // disabled one.
    if (!EnabledId(id)) continue;
    // Places 1 to 3 are the icon bar and the two edits, which take the focus; from 4 on the
    // controls are buttons and get the same message as a click.
    if (i <= 3)
      FocusControl(id);
    else
      SendMessageA(hwnd(), WM_COMMAND, ControlCommand(id, kClicked), 0);
    return;
  }
  MessageBeep(MB_SIMPLEBEEP);
}

LRESULT TSaveModeDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  handled = true;
  switch (message) {
    case UM_BTNPREV: return EvPrev();
    case UM_BTNNEXT: return EvNext();
    case UM_BTNCLICKED: return EvClicked(static_cast<int>(wParam));
    case UM_BTNTAB: return EvTab(wParam);
    case UM_SBFOCUS: return EvScrollFocus();
    case WM_HSCROLL: EvHScroll(); return 0;
    case WM_VSCROLL: EvVScroll(); return 0;
    case WM_COMMAND: {
      const int id = static_cast<int>(wParam & 0xFFFF);
      const WORD notice = static_cast<WORD>((wParam >> 16) & 0xFFFF);
      if (notice == EN_CHANGE && (id == kName || id == kComment)) {
        // The change is used up here even while recording is off.
        if (editsLive_) {
          if (id == kName)
            newName_ = CutText(name_->text().toStdString(), kTextLimit - 1);
          else
            newComment_ = ReadComment(comment_, kTextLimit - 1);
        }
        return 0;
      }
      if (notice == kClicked) {
        switch (id) {
          case kRegist: CmRegist(); return 0;
          case kErase: CmErase(); return 0;
          case kPrint: CmPrint(); return 0;
          case kClose: CmClose(); return 0;
          case kHelp: CmHelp(); return 0;
          default: break;
        }
        // Tried after the dialog's own buttons: the command is compared with the number of each
        // letter from A to Z to find which one was pressed.
        for (char letter = 'A'; letter <= 'Z'; ++letter)
          if (::LetterCommand(letter) == id) {
            HandleLetter(letter);
            return 0;
          }
      }
      break;
    }
    default: break;
  }
  // Nothing above has dealt with the message, so the base class starts with a clear flag.
  handled = false;
  return TDialog2Qt::HandleMessage(message, wParam, lParam, handled);
}

void TSaveModeDlg::paintEvent(QPaintEvent* event) {
  EvPaint(event);
  // During closing, adding, erasing and printing the list or the icons may be changing, so the
  // base drawing has to do.
  if (busy_) return;
  DrawResBitmap(kPicture, 136, 0);
  DrawResBitmap(kLogo, 117, 0);
  DrawChosenIcon();
  PaintSetButtons();
}

// Escape and the close box end the dialog without Close's steps.
void TSaveModeDlg::closeEvent(QCloseEvent* event) {
  event->ignore();
  reject();
}

void TSaveModeDlg::reject() { done(IDCANCEL); }

// ---- TAddModeDlg

TAddModeDlg::TAddModeDlg(SettingsContext& context, QWidget* parent, int templateId, IconBlock* icons,
                         HMODULE module, const char* rootProfile)
    : TDialog2Qt(context, parent, templateId, DialogModule(context, parent, module)),
      icons_(icons),
      name_(new TXEdit(this, kName, kTextLimit)),
      hints_(new HintLine(*this, kHintLine,
                          {{kIcon, 7002}, {kIconScroll, 7002}, {kName, 7003}, {kComment, 7001}, {IDOK, 7004},
                           {IDCANCEL, 7000}})) {
  CopyCut(secondPath, sizeof secondPath, rootProfile ? rootProfile : "");
  templateRequired = true;
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

int TAddModeDlg::Execute() {
  if (!icons_ || !Create()) return IDCANCEL;
  // Results other than IDOK become IDCANCEL, so the caller has two cases to tell apart.
  return exec() == IDOK ? IDOK : IDCANCEL;
}

bool TAddModeDlg::EvInitDialog() {
  if (!TDialog2Qt::EvInitDialog()) return false;
  // Arms EvActivate, which does nothing once closing is set.
  closing = 0;
  comment_ = qobject_cast<QPlainTextEdit*>(FindControl(this, kComment));
  iconScroll_ = qobject_cast<QScrollBar*>(FindControl(this, kIconScroll));
  const HWND self = hwnd();
  RouteClicks(*this, {IDOK, IDCANCEL});
  // Starts on the first icon, whatever is chosen for the set in the calling dialog.
  chosen_ = 0;
  if (iconScroll_) {
    iconScroll_->setRange(0, std::max(0, icons_->count - 1));
    iconScroll_->setValue(chosen_);
    connect(iconScroll_, &QAbstractSlider::actionTriggered, this,
            [self](int) { SendMessageA(self, WM_VSCROLL, 0, 0); });
  }
  hints_->Attach();
  name_->setText(QString::fromStdString(LoadedString(module(), kNewNameString, kNewNameText)));
  return true;
}

// An index outside the list gives an empty name, which DrawIcon turns into no file and CmOk passes
// on as empty.
std::string TAddModeDlg::IconFile() const {
  if (chosen_ < 0 || static_cast<std::size_t>(chosen_) >= icons_->files.size()) return {};
  return icons_->files[static_cast<std::size_t>(chosen_)];
}

void TAddModeDlg::DrawIcon() {
  const std::string file = IconFile();
  DrawFileBitmapText(kIcon, file.empty() ? nullptr : file.c_str(), nullptr, kIconEdges, 0);
}

// Sets closing first so that EvActivate does not pull this window forward during the call, and
// disables the dialog so that OK cannot be pressed twice. The result is IDOK whatever the call
// returns, so CmRegist notifies the parent and reloads in both cases.
void TAddModeDlg::CmOk() {
  // 1.
  closing = 1;
  QWidget* ok = FindControl(this, IDOK);
  if (ok) ok->setEnabled(false);
  setEnabled(false);
  // 2.
  const std::string comment = ReadComment(comment_, kTextLimit - 1);
  const std::string name = CutText(OneLine(name_->text().toStdString()), kTextLimit - 1);
  // 3, 4. The new set becomes the current one.
  if (TwAddMode(name.c_str(), IconFile().c_str(), comment.c_str()) == 0) {
    SetProfilePath(secondPath);
    char available[512] = {};
    GetItemString(available, "Mode", "", "Available", "", sizeof available);
    char current[16];
    // Takes the last number of the list as the set just added and writes it with two digits:
    // "01,02,07" gives "07".
    std::snprintf(current, sizeof current, "%02ld", LastAvailable(available));
    WriteItemString(current, "Mode", "", "Current", "");
    // 5.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, secondPath);
  }
  // 6.
  done(IDOK);
  setEnabled(true);
  if (ok) ok->setEnabled(true);
}

void TAddModeDlg::CmCancel() {
  closing = 1;
  done(IDCANCEL);
}

void TAddModeDlg::EvActivate(UINT state, bool, HWND) {
  // Another window of the program took the activation: back in front of it.
  if (state != WA_INACTIVE || closing) return;
  constexpr UINT kFlags = SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW;
  // Topmost and straight back again: the window comes to the front without staying above the other
  // windows for good.
  PlaceWindow(hwnd(), HWND_TOPMOST, 0, 0, 0, 0, kFlags);
  PlaceWindow(hwnd(), HWND_NOTOPMOST, 0, 0, 0, 0, kFlags);
}

LRESULT TAddModeDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  if (message == WM_VSCROLL && iconScroll_) {
    handled = true;
    // std::clamp needs an upper bound not below the lower one, hence the inner maximum for an
    // empty icon list.
    chosen_ = std::clamp(iconScroll_->sliderPosition(), 0, std::max(0, icons_->count - 1));
    DrawIcon();
    return 0;
  }
  if (const int button = OkOrCancel(message, wParam)) {
    handled = true;
    if (button == IDOK)
      CmOk();
    else
      CmCancel();
    return 0;
  }
  return TDialog2Qt::HandleMessage(message, wParam, lParam, handled);
}

void TAddModeDlg::paintEvent(QPaintEvent* event) {
  EvPaint(event);
  DrawResBitmap(kLogo, 117, 0);
  DrawIcon();
}

void TAddModeDlg::closeEvent(QCloseEvent* event) {
  event->ignore();
  reject();
}

// Escape and the close box take the Cancel button's way, so closing is set before the window loses
// its activation.
void TAddModeDlg::reject() { CmCancel(); }

// ---- TRenModeDlg

TRenModeDlg::TRenModeDlg(SettingsContext& context, QWidget* parent, int templateId, std::string newName,
                         std::string newIcon, std::string newComment, std::string oldName, std::string oldIcon,
                         std::string oldComment, HMODULE module)
    : TDialog2Qt(context, parent, templateId, DialogModule(context, parent, module)),
      newName_(std::move(newName)),
      newIcon_(std::move(newIcon)),
      oldName_(std::move(oldName)),
      oldIcon_(std::move(oldIcon)),
      newComment_(std::move(newComment)),
      oldComment_(std::move(oldComment)) {
  templateRequired = true;
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

int TRenModeDlg::Execute() {
  if (!Create()) return IDCANCEL;
  return exec() == IDOK ? IDOK : IDCANCEL;
}

bool TRenModeDlg::EvInitDialog() {
  if (!TDialog2Qt::EvInitDialog()) return false;
  RouteClicks(*this, {IDOK, IDCANCEL});
  // The members keep the comments in stored form, with 0x1E pairs for line breaks; they are
  // converted for display alone and CmOk sends the stored form.
  context().items->SetText(hwnd(), kOldComment, ShownComment(oldComment_));
  context().items->SetText(hwnd(), kNewComment, ShownComment(newComment_));
  return true;
}

// The old name tells the data source which set is meant; the new name, icon and comment go along
// together, including those that did not change.
void TRenModeDlg::CmOk() {
  closing = 1;
  const std::string oldName = CutText(oldName_, 256), newName = CutText(newName_, 256);
  const std::string icon = CutText(newIcon_, kPathSize), comment = CutText(newComment_, 256);
  setEnabled(false);
  TwRenameMode(oldName.c_str(), newName.c_str(), icon.c_str(), comment.c_str());
  setEnabled(true);
  done(IDOK);
}

LRESULT TRenModeDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  // OkOrCancel gives 0 for other messages, which then go to the base class.
  if (const int button = OkOrCancel(message, wParam)) {
    handled = true;
    if (button == IDOK)
      CmOk();
    else
      reject();
    return 0;
  }
  return TDialog2Qt::HandleMessage(message, wParam, lParam, handled);
}

void TRenModeDlg::paintEvent(QPaintEvent* event) {
  EvPaint(event);
  // An empty icon name is passed as no file; the set's name is drawn either way, so both sides can
  // be compared.
  DrawFileBitmapText(kOldIcon, oldIcon_.empty() ? nullptr : oldIcon_.c_str(), oldName_.c_str(), 0, 0);
  DrawFileBitmapText(kNewIcon, newIcon_.empty() ? nullptr : newIcon_.c_str(), newName_.c_str(), 0, 0);
  DrawResBitmap(kArrow, 136, 0);
}

void TRenModeDlg::closeEvent(QCloseEvent* event) {
  event->ignore();
  reject();
}

// Leaves the set as it is, as the rename call is made in CmOk alone.
void TRenModeDlg::reject() { done(IDCANCEL); }
