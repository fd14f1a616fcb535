// The image quality detail dialog.

#include "qual_detail_dlg.h"

#include "program.h"
#include "templates.h"

#include "settings/item_rules.h"

#include <win32/messages.h>
#include <win32/msgbox.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Edits the image quality settings directly in the shared model while the dialog is open.
// EvInitDialog saves a copy and binds the controls; each user change goes through Changed into the
// model, after which dependent controls are bound again. OK keeps the model and tells the main
// dialog every value, while Cancel writes the copy back. Combo boxes and check boxes are handled
// by position in parallel tables, so ids, item bits, settings and controls must stay in one order.
constexpr WORD kSelChange = 1;  // CBN_SELCHANGE
constexpr WORD kClicked = 0;    // BN_CLICKED
constexpr int kComboIds[] = {TQualDetailDlg::kFilter, TQualDetailDlg::kDither, TQualDetailDlg::kSeparation,
                             TQualDetailDlg::kBinarization, TQualDetailDlg::kNoise};
constexpr int kCheckIds[] = {TQualDetailDlg::kWhiteBalance, TQualDetailDlg::kMirror, TQualDetailDlg::kEdge,
                             TQualDetailDlg::kBolding, TQualDetailDlg::kSmoothing};
constexpr std::uint32_t kComboBits[] = {itembit::Filter, itembit::DitherPattern, itembit::AutoSeparation,
                                        itembit::AutoBinarization, itembit::NoiseRemoval};
// Position for position with kCheckIds. Mirror has no item bit and passes 0.
constexpr std::uint32_t kCheckBits[] = {itembit::WhiteBalance, 0, itembit::EdgeExtraction, itembit::Bolding,
                                        itembit::Smoothing};

// Both tables must hold five ids. The -1 for a foreign id is what Changed and HandleMessage use to
// tell combo boxes from check boxes.
int IndexOf(const int* ids, int id) {
  for (int i = 0; i < 5; ++i)
    if (ids[i] == id) return i;
  return -1;
}

// The order is that of kComboIds, and i must be 0-4, as it is not checked. The pointers lead into
// the model, so writes through them change the settings at once.
ListSetting* ListOf(SettingsModel& m, int i) {
  ListSetting* lists[] = {&m.Filter, &m.DitherPattern, &m.AutoSeparation, &m.AutoBinarization, &m.NoiseRemoval};
  return lists[i];
}

FlagSetting* FlagOf(SettingsModel& m, int i) {
  FlagSetting* flags[] = {&m.WhiteBalance, &m.Mirror, &m.EdgeExtraction, &m.Bolding, &m.Smoothing};
  return flags[i];
}

}  // namespace

TQualDetailDlg::TQualDetailDlg(SettingsContext& context, QWidget* parent, int templateId, const char* modeFile,
                               HMODULE module, QWidget* pageParent)
    : TDialog2Qt(context, parent, templateId, modeFile, DialogModule(context, parent, module)),
      pageParent_(pageParent),
      hints_(new HintLine(*this, kHintLine,
                          {{kFilter, 7035}, {kDither, 7032}, {kSeparation, 7028}, {kBinarization, 7040},
                           {kNoise, 7031}, {kWhiteBalance, 7034}, {kMirror, 7037}, {kEdge, 7033},
                           {kBolding, 7029}, {kSmoothing, 7039}, {IDOK, 7038}, {IDCANCEL, 7030},
                           {kHelp, 7036}})) {
  // The combo boxes are made before the window exists, while the check box wrappers need its
  // handle and wait for EvInitDialog.
  for (int i = 0; i < 5; ++i) combos_[i] = new TCM2(this, kComboIds[i], 0, this->module());
  templateRequired = true;
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

TQualDetailDlg::~TQualDetailDlg() = default;

int TQualDetailDlg::Execute() {
  // A window that cannot be made looks like a cancel to the caller.
  if (!Create()) return IDCANCEL;
  return exec();
}

// The plain dialog's start only: neither the program's palette nor the
// 3-D look's subclassing.
bool TQualDetailDlg::EvInitDialog() {
  if (!created()) return false;
  const HWND self = hwnd();
  for (int i = 0; i < 5; ++i) {
    checks_[i] = std::make_unique<TCheckBox>(self, kCheckIds[i]);
    const int combo = kComboIds[i];
    connect(combos_[i], &QComboBox::activated, this,
            [self, combo] { SendMessageA(self, WM_COMMAND, ControlCommand(combo, kSelChange), 0); });
  }
  RouteClicks(*this, {IDOK, IDCANCEL, kHelp, kWhiteBalance, kMirror, kEdge, kBolding, kSmoothing});
  hints_->Attach();
  // The copy has to be taken before the user can change anything. It comes before BindAll, so it
  // does not depend on what binding does to the values.
  SaveState();
  BindAll();
  return true;
}

void TQualDetailDlg::UpdateDitherOverride() { CheckDitherOverride(); }

void TQualDetailDlg::SaveState() {
  // The forced settings are applied before the copy is taken, so Cancel goes back to the values
  // after forcing and not to those found on entry.
  ForceSetAutoBinarization();
  ForceSetAutoSeparation();
  UpdateDitherOverride();
  const SettingsModel& m = context().model;
  // Filled by position, so the order must match the members of Saved; a swapped pair would come
  // back in the wrong setting on Cancel.
  saved_ = Saved{m.Filter.current,       m.DitherPattern.current,    m.AutoSeparation.current,
                 m.AutoBinarization.current, m.NoiseRemoval.current, m.WhiteBalance.current,
                 m.AutoBinarizationIMG.current, m.Mirror.current,    m.EdgeExtraction.current,
                 m.Bolding.current,      m.Smoothing.current};
}

void TQualDetailDlg::RestoreState() {
  SettingsModel& m = context().model;
  m.Filter.current = saved_.filter;
  m.DitherPattern.current = saved_.dither;
  m.AutoSeparation.current = saved_.separation;
  m.AutoBinarization.current = saved_.binarization;
  m.NoiseRemoval.current = saved_.noise;
  m.WhiteBalance.current = saved_.whiteBalance;
  m.AutoBinarizationIMG.current = saved_.binarizationImg;
  m.Mirror.current = saved_.mirror;
  m.EdgeExtraction.current = saved_.edge;
  m.Bolding.current = saved_.bolding;
  m.Smoothing.current = saved_.smoothing;
}

void TQualDetailDlg::BindCombo(int id) {
  // The id must be in the table: a -1 would index before the start of the arrays. BindCheck has
  // the same condition.
  const int i = IndexOf(kComboIds, id);
  BindComboList(combos_[i], ListOf(context().model, i), kComboBits[i], 0);
}

void TQualDetailDlg::BindCheck(int id) {
  const int i = IndexOf(kCheckIds, id);
  BindCheckBox(checks_[i].get(), FlagOf(context().model, i), kCheckBits[i], 0);
}

void TQualDetailDlg::BindAll() {
  TWindow ok(hwnd(), IDOK), cancel(hwnd(), IDCANCEL), help(hwnd(), kHelp);
  EnableBySection(&ok, "OkDTL", true);
  EnableBySection(&cancel, "CancelDTL", true);
  EnableBySection(&help, "HelpDTL", true);
  // Noise removal and the three filter check boxes are left out here, because BindFilterGroup
  // decides whether they are bound or cleared.
  for (int id : {kFilter, kDither, kSeparation, kBinarization}) BindCombo(id);
  for (int id : {kWhiteBalance, kMirror}) BindCheck(id);
  BindFilterGroup();
}

// Empties what the controls show and leaves the model's values alone, so OK still reports the
// stored settings.
void TQualDetailDlg::ClearFilterGroup() {
  DialogItemsPort& items = *context().items;
  items.Enable(hwnd(), kGroup, false);
  EnableCombo(DialogItem{hwnd(), kNoise}, 1);
  items.SetText(hwnd(), kNoise, "");
  for (int id : {kEdge, kBolding, kSmoothing}) {
    items.Enable(hwnd(), id, false);
    items.SetCheck(hwnd(), id, 0);
  }
}

void TQualDetailDlg::BindFilterGroup() {
  // The group needs both the item's permission and the binary filter switched on in the model; if
  // one is missing it is cleared and not bound.
  if (!IsItemAllowed(itembit::BinaryFilterGroup, 0) || context().model.binaryFilter != 1) {
    ClearFilterGroup();
    return;
  }
  context().preview.binaryFilterEnabled = 1;
  context().items->Enable(hwnd(), kGroup, true);
  BindCombo(kNoise);
  for (int id : {kEdge, kBolding, kSmoothing}) {
    context().items->SetCheck(hwnd(), id, 0);
    BindCheck(id);
  }
  Rebind();
}

void TQualDetailDlg::Rebind() {
  // Comes before the binding so that the controls show the settings as this call leaves them.
  // Mirror is not bound again here.
  UpdateImgItems();
  BindCombo(kNoise);
  for (int id : {kEdge, kBolding, kSmoothing}) BindCheck(id);
  for (int id : {kFilter, kDither, kSeparation, kBinarization}) BindCombo(id);
  BindCheck(kWhiteBalance);
}

void TQualDetailDlg::Changed(int id) {
  SettingsModel& m = context().model;
  if (const int c = IndexOf(kCheckIds, id); c >= 0) {
    ReadCheckBox(checks_[c].get(), FlagOf(m, c));
    // The three filter check boxes affect other controls and need a new binding; white balance and
    // mirror just store their value.
    if (id == kEdge || id == kBolding || id == kSmoothing) Rebind();
    return;
  }
  const int i = IndexOf(kComboIds, id);
  if (i < 0) return;
  ReadComboIndex(combos_[i], ListOf(m, i));
  if (id == kSeparation || id == kBinarization) {
    // The setting the user changed applies its forced values first, then the other one, so the
    // order depends on which list was used.
    if (id == kSeparation) {
      ForceSetAutoSeparation();
      ForceSetAutoBinarization();
    } else {
      ForceSetAutoBinarization();
      ForceSetAutoSeparation();
    }
    UpdateImgItems();
    Rebind();
    UpdateDitherOverride();
    // Rebind has already bound the dither list, but the override is worked out after it, so the
    // list is bound once more.
    BindCombo(kDither);
  } else if (id == kNoise) {
    Rebind();
  }
}

void TQualDetailDlg::CmOk() {
  closing = 1;
  BuildCaptionTable();
  SettingsModel& m = context().model;
  const HWND main = context().mainDialog;
  if (m.AutoBinarization.enable) {
    char digits[16];
    // The rule is looked up by a two-digit key: a current value of 3 is searched as 03.
    std::snprintf(digits, sizeof digits, "%02d", m.AutoBinarization.current);
    char rule[256] = {};
    GetItemString(rule, "AutoBinarization", "", "ForceSet", digits, sizeof rule);
    char field[256] = {};
    GetListField(rule, field, sizeof field, 0);
    // The rule's first field names the setting to force and the second holds its value. Just 1
    // switches the flag on; another number, or text that atol reads as 0, switches it off.
    if (std::strcmp(field, "AutoBinarizationIMG") == 0) {
      GetListField(rule, field, sizeof field, 1);
      m.AutoBinarizationIMG.current = std::atol(field) == 1 ? 1 : 0;
      NotifyFlagChangedTo(main, "AutoBinarizationIMG", m.AutoBinarizationIMG.current, 0);
    }
  }
  // The model is final from here on. Flags go out as numbers and lists as the caption of their
  // current entry.
  NotifyFlagChangedTo(main, "WhiteBalance", m.WhiteBalance.current, 0);
  NotifyFlagChangedTo(main, "Mirror", m.Mirror.current, 0);
  NotifyListChangedTo(main, "AutoSeparation", CurrentCaption(m.AutoSeparation).c_str(), 0);
  NotifyFlagChangedTo(main, "EdgeExtraction", m.EdgeExtraction.current, 0);
  NotifyFlagChangedTo(main, "Bolding", m.Bolding.current, 0);
  NotifyFlagChangedTo(main, "Smoothing", m.Smoothing.current, 0);
  NotifyListChangedTo(main, "Filter", CurrentCaption(m.Filter).c_str(), 0);
  NotifyListChangedTo(main, "DitherPattern", CurrentCaption(m.DitherPattern).c_str(), 0);
  NotifyListChangedTo(main, "AutoBinarization", CurrentCaption(m.AutoBinarization).c_str(), 0);
  NotifyListChangedTo(main, "NoiseRemoval", CurrentCaption(m.NoiseRemoval).c_str(), 0);
  // Sent after the notices, so the main dialog has heard of each value before it refreshes the
  // preview.
  SendMessageA(main, UM_REFRESHPREVIEW, 3, 0);
  done(IDOK);
}

void TQualDetailDlg::CmCancel() {
  closing = 1;
  // The values must be back before UpdateImgItems runs, so that it works on them and not on the
  // abandoned edits. The main dialog gets no notices, as its settings end as they were saved.
  RestoreState();
  UpdateImgItems();
  done(IDCANCEL);
}

void TQualDetailDlg::CmHelp() { WinHelpA(hwnd(), Program().helpFile, HELP_CONTEXT, kHelpContext); }

LRESULT TQualDetailDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  if (message == WM_COMMAND) {
    const int id = static_cast<int>(wParam & 0xFFFF);
    const WORD notice = static_cast<WORD>((wParam >> 16) & 0xFFFF);
    handled = true;
    if (notice == kClicked) switch (id) {
        case IDOK: CmOk(); return 0;
        case IDCANCEL: CmCancel(); return 0;
        case kHelp: CmHelp(); return 0;
        default: break;
      }
    // A check box reports by click and a combo box by selection change; other pairs of control and
    // notice go on to the base class.
    if ((notice == kClicked && IndexOf(kCheckIds, id) >= 0) || (notice == kSelChange && IndexOf(kComboIds, id) >= 0)) {
      Changed(id);
      return 0;
    }
    handled = false;
  }
  return TDialog2Qt::HandleMessage(message, wParam, lParam, handled);
}

void TQualDetailDlg::paintEvent(QPaintEvent* event) {
  // The base painting goes first, so that the picture is drawn over it.
  EvPaint(event);
  DrawResBitmap(kPicture, 117, 0);
}

// The close box and Escape are Cancel's.
void TQualDetailDlg::closeEvent(QCloseEvent* event) {
  // Qt must not close the window by itself; CmCancel ends the dialog through done, after the
  // settings are restored.
  event->ignore();
  CmCancel();
}

// QDialog's own reject would end the dialog with the edited values still in the model.
void TQualDetailDlg::reject() { CmCancel(); }
