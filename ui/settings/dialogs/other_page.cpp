// The other page: the imprinter's switch and text.

#include "other_page.h"

#include "controls.h"
#include "program.h"
#include "templates.h"

#include "settings/window_messages.h"

#include <win32/messages.h>
#include <win32/msgbox.h>

#include <QEvent>
#include <QLineEdit>

#include <cstdlib>
#include <iterator>
#include <string>

namespace {

constexpr int kText = 1404, kOff = 1406, kOn = 1407;
// Counted in UTF-16 units before the conversion to UTF-8, so the stored string can take more bytes
// than this.
constexpr int kTextRoom = 4096;
constexpr PageHint kHints[] = {{kOff, 7129}, {kOn, 7127}, {kText, 7128}};

}  // namespace

TTabOther::TTabOther(SettingsContext& context, QWidget* parent, int templateId, const char* profilePath,
                     HMODULE module)
    : TTabPage(context, parent, templateId, profilePath, module, kLettersString, kLetterControls, kHints,
               std::size(kHints)) {
  text_ = new TMyEdit(this, kText, 256, module, 100);
}

TTabOther::~TTabOther() = default;

bool TTabOther::EvInitDialog() {
  // The page is bound and connected whatever the base answers; the answer is only handed on.
  const bool answer = TTabPage::EvInitDialog();
  BindAll();
  ConnectPageControls(this, {}, {kOff, kOn}, {});
  installEventFilter(this);
  return answer;
}

void TTabOther::SetUpEdit() {
  if (!context().model.RealEndorser.enable) return;
  char allowed[256] = {};
  ReadProfileString("RealEndorser", "AvailableStr", "", allowed, sizeof allowed, ProfilePath());
  text_->SetInputType(100, allowed);
  char limit[256] = {};
  ReadProfileString("RealEndorser", "MaxCharacters", "", limit, sizeof limit, ProfilePath());
  // atol gives 0 for an empty or non-numeric entry, so that takes kDefaultLimit. A value above 256
  // does too, rather than being cut to 256: "64" gives 64, "300" the default.
  const long n = std::atol(limit);
  text_->setMaxLength(n >= 1 && n <= 256 ? static_cast<int>(n) : kDefaultLimit);
}

void TTabOther::BindAll() {
  SetUpEdit();
  DialogItemsPort& items = *context().items;
  const RealEndorserSetting& r = context().model.RealEndorser;
  const HWND self = hwnd();
  // A disabled imprinter greys all three controls and leaves their contents alone.
  if (!r.enable) {
    for (int id : {kText, kOff, kOn}) items.Enable(self, id, false);
    return;
  }
  {
    // While this guard lives ownWrites_ is not 0, so EvCommand does not take the fill for typing
    // and run EvText.
    OwnWrites own(*this);
    items.SetText(self, kText, r.text ? *r.text : std::string());
  }
  items.SetCheck(self, kOn, r.atEnd ? 1 : 0);
  items.SetCheck(self, kOff, r.atEnd ? 0 : 1);
  items.Enable(self, kText, r.atEnd != 0);
}

// Brings the model and the text field in line with the buttons. The model is written before the
// message is sent, since SendMessageA returns only after the summary has been rebuilt.
void TTabOther::ReadSwitch() {
  DialogItemsPort& items = *context().items;
  RealEndorserSetting& r = context().model.RealEndorser;
  const HWND self = hwnd();
  if (r.enable) {
    if (items.GetCheck(self, kOff) == 1) {
      items.Enable(self, kText, false);
      r.atEnd = 0;
    } else if (items.GetCheck(self, kOn) == 1) {
      items.Enable(self, kText, true);
      r.atEnd = 1;
    } else {
      // Neither button is checked, so Off is made the choice.
      items.SetCheck(self, kOff, 1);
      items.SetCheck(self, kOn, 0);
      items.Enable(self, kText, false);
      r.atEnd = 0;
    }
  }
  SendMessageA(context().mainDialog, UM_REBUILDSUMMARY, 0, 0);
}

void TTabOther::EvText() {
  RealEndorserSetting& r = context().model.RealEndorser;
  // The text is the model's only while the imprinter is enabled.
  if (!r.enable) return;
  if (!r.text) r.text = new std::string;
  // 1. The text as it stands, told.
  *r.text = text_->text().left(kTextRoom).toStdString();
  NotifyListChanged("String", r.text->c_str(), kPreviewNothing);
  // 2. Upper case, the selection where it was.
  const bool selected = text_->hasSelectedText();
  // The caret is kept besides the selection's start because it tells the direction: with 1 to 3
  // selected backwards it stands at 1, and setSelection(3, -2) puts it there again.
  const int start = selected ? text_->selectionStart() : text_->cursorPosition();
  const int length = selected ? static_cast<int>(text_->selectedText().size()) : 0;
  const int caret = text_->cursorPosition();
  QString upper = text_->text();
  // Converting character by character keeps the length, so the saved positions still fit.
  for (QChar& c : upper)
    if (c.isLower()) c = c.toUpper();
  *r.text = upper.left(kTextRoom).toStdString();
  // setText moves the caret, so it is called only when a letter really changed.
  if (upper != text_->text()) {
    {
      OwnWrites own(*this);
      text_->setText(upper);
    }
    if (length > 0)
      text_->setSelection(caret == start ? start + length : start, caret == start ? -length : length);
    else
      text_->setCursorPosition(caret);
  }
}

void TTabOther::EvCommand(int id, int notice) {
  if ((id == kOff || id == kOn) && notice == kNoticeClicked) ReadSwitch();
  if (id == kText && notice == EN_UPDATE && ownWrites_ == 0) EvText();
}

// Anything but a checked Off counts as On.
int TTabOther::CheckedSwitch() { return context().items->GetCheck(hwnd(), kOff) == 1 ? kOff : kOn; }

// 0 focuses the checked switch. 1 focuses the text, or Off when that is checked, because the text
// field is then disabled.
void TTabOther::FocusPage(int which) {
  if (which == 0)
    context().items->Focus(hwnd(), CheckedSwitch());
  else if (which == 1)
    context().items->Focus(hwnd(), CheckedSwitch() == kOff ? kOff : kText);
}

void TTabOther::HandleMnemonic(char letter, bool forward) {
  char letters[256] = {};
  LoadResourceString(module(), kLettersString, letters, sizeof letters);
  // The first letter of the string belongs to the switch and is compared exactly; other letters go
  // on to PassPageLetter.
  if (letters[0] != '\0' && letters[0] == letter) {
    context().items->Focus(hwnd(), CheckedSwitch());
    return;
  }
  PassPageLetter(this, letter, forward);
}

