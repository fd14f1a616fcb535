// The Qt dialog base.

#include "dialog.h"

#include "client.h"
#include "program.h"
#include "templates.h"

#include <win32/library.h>
#include <win32/msgbox.h>
#include <win32/profile.h>
#include <win32/string_table.h>

#include <QApplication>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

namespace {

// The main settings dialog's controls that carry the access letters of
// string 5100, in the order of its letters.
constexpr int kMainLetterControls[] = {1127, 1136, 1137, 1138, 1139, 1134, 1135, 1154,
                                       1153, 1065, 1071, 1070, 1068, 1066, 1067};
constexpr UINT kMainLettersString = 5100;

// Whether the control of the dialog is there and enabled as far as the
// dialog goes (the dialog itself may be disabled by a nested dialog).
bool ControlEnabled(const QWidget* dialog, int id) {
  const QWidget* control = dialog ? FindControl(dialog, id) : nullptr;
  return control && control->isEnabledTo(control->window());
}

}  // namespace

TDialog2Qt::TDialog2Qt(SettingsContext& context, QWidget* parent, int templateId, const char* profilePath,
                       HMODULE module)
    : QDialog(parent), TDialog2(context, parent, profilePath), WindowHost(this), templateId_(templateId),
      module_(module) {
  TDialog2::window = hwnd();
}

TDialog2Qt::TDialog2Qt(SettingsContext& context, QWidget* parent, int templateId, HMODULE module)
    : TDialog2Qt(context, parent, templateId, nullptr, module) {}

TDialog2Qt::~TDialog2Qt() = default;

bool TDialog2Qt::Create() {
  if (created_) return true;
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  if (module_ && w32::FindResourceData(module_, KESTO_RESOURCE_DIALOG, static_cast<unsigned>(templateId_), &data,
                                       &size)) {
    TemplateResult built = BuildTemplate(this, std::string_view(reinterpret_cast<const char*>(data), size));
    if (!built.ok) return false;
    if (!built.letters.empty()) InstallAccessKeys(this, hwnd(), built.letters);
  } else if (templateRequired) {
    return false;
  }
  created_ = true;
  return EvInitDialog();
}

bool TDialog2Qt::EvInitDialog() { return created_; }

void TDialog2Qt::paintEvent(QPaintEvent* event) { EvPaint(event); }

void TDialog2Qt::EvPaint(QPaintEvent* event) {
  if (!created_) return;
  Busy busy(*this);
  QDialog::paintEvent(event);
}

void TDialog2Qt::FocusPage(int) {}
void TDialog2Qt::HandleMnemonic(char, bool) { MessageBeep(MB_SIMPLEBEEP); }
void TDialog2Qt::MainSelChanged(int) {}
void TDialog2Qt::AreaChanged(int) {}
bool TDialog2Qt::CommitPage() { return true; }

void TDialog2Qt::EvActivate(UINT state, bool, HWND) {
  // Losing the activation with "Office2000" set keeps the dialog in front of
  // the window that took it: topmost and at once not topmost again.
  if (state != WA_INACTIVE || Program().closing || closing) return;
  if (GetPrivateProfileIntA("Mode", "Office2000", 0, Program().rootProfile) == 0) return;
  constexpr UINT kFlags = SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW;
  PlaceWindow(hwnd(), HWND_TOPMOST, 0, 0, 0, 0, kFlags);
  PlaceWindow(hwnd(), HWND_NOTOPMOST, 0, 0, 0, 0, kFlags);
}

void TDialog2Qt::ForwardMnemonic(char letter) {
  if (TZorbelDlgClient* main = Program().client) main->DispatchMnemonic(letter);
}

bool TDialog2Qt::CountMnemonic(char letter, const char* letters, const int* ids) {
  int count = 0;
  if (letters && ids)
    for (std::size_t i = 0; letters[i]; ++i)
      if (letters[i] == letter && ControlEnabled(this, ids[i])) ++count;
  char mainLetters[64];
  LoadResourceString(module(), kMainLettersString, mainLetters, sizeof mainLetters);
  const QWidget* main = Program().client;
  const std::size_t n = std::min(std::strlen(mainLetters), std::size(kMainLetterControls));
  for (std::size_t i = 0; i < n; ++i)
    if (mainLetters[i] == letter && ControlEnabled(main, kMainLetterControls[i])) ++count;
  return count != 1;
}
