// The main settings dialog's preview: the Preview command and its repeat,
// the close of the preview window, the notices it sends the preview and the
// preview's notices it takes.

#include "main_dialog.h"

#include "bridge_client.h"
#include "controls.h"
#include "prev_dlg.h"
#include "program.h"
#include "templates.h"

#include "preview/dib_funcs.h"
#include "settings/window_messages.h"

#include <sc_records.h>

#include <win32/memory.h>
#include <win32/messages.h>

#include <QComboBox>

#include <cstdio>
#include <cstdlib>

namespace {

// The combo ids also index combos_ by their distance from kAdf, so kDirection is at 1 and
// kDocumentSize at 2.
constexpr int kAdf = 1136, kDirection = 1137, kDocumentSize = 1138;
constexpr int kPreviewRedrawView[] = {kPreviewGamma, kPreviewQuality, kPreviewImage};

}  // namespace

// Converts a signed whole part and its hundredths to inches. For instance, whole -2 with
// hundredths 50 gives -2.5 before the unit is applied.
float TZorbelDlgClient::FrameInches(std::int32_t whole, std::uint32_t hundredths, std::uint32_t unit) {
  // The fraction is hundredths of the unit (8.50 has the fraction 50), with
  // the whole part's sign.
  const double fraction = static_cast<double>(hundredths) / 100.0;
  const double value = whole < 0 ? static_cast<double>(whole) - fraction : static_cast<double>(whole) + fraction;
  // Unit 1 is millimetres, scaled by 1/25.4: 210 becomes about 8.27. Unit 2 counts hundredths of
  // an inch, so 850 becomes 8.5. With another unit the value passes through unchanged.
  if (unit == 1) return static_cast<float>(value * 0.03937007874015748);
  if (unit == 2) return static_cast<float>(value * 0.01);
  return static_cast<float>(value);
}

// ---- Commands

void TZorbelDlgClient::CmPreview() {
  // 1. Presses while a preview runs do nothing.
  if (++previewCount_ != 1) return;
  // 2, 3.
  SaveCurrentMode();
  // An open window is reused. The counter goes back to 0 only after the repeat, so a press
  // arriving during it is still ignored.
  if (previewOpen_) {
    RepeatPreview();
    previewCount_ = 0;
    return;
  }
  // 4. The preview scan.
  BeginModal();
  HGLOBAL image = 0;
  ScanFrame frame{};
  // A nonzero result means no scan. The early returns don't reset previewCount_ themselves but
  // leave that to EndModal, without which later presses would stay ignored.
  if (TwScanPreview(&image, &frame) != 0) {
    EndModal();
    return;
  }
  // 5-7.
  if (!TakePreviewScan(image, frame)) {
    // TakePreviewScan has already freed a refused block, so only the modal state is left to undo.
    EndModal();
    return;
  }
  // 8-10. The window, modeless.
  if (!preview_) preview_ = new TPrevDlg2(context(), this, TPrevDlg2::kTemplate, module());
  // Mode and block are handed over before Create, so the window has both when it comes up.
  SetPreviewMode();
  preview_->SetPreviewBlock(previewBits_);
  if (!preview_->Create()) {
    // No template for the window: no preview, and its block goes.
    ReleasePreview();
    EndModal();
    return;
  }
  EndModal();
  // Set only once the window exists. Until then the notices below do nothing, because they test
  // this flag.
  previewOpen_ = 1;
  previewCount_ = 0;
}

// Needs an existing preview_, which CmPreview ensures by testing previewOpen_. BeginDisable is
// matched by EndDisable on success; on failure the window is closed instead.
void TZorbelDlgClient::RepeatPreview() {
  // 1. The canvas no longer reads the block it was made on.
  preview_->BeginDisable();
  preview_->CloseView();
  // 2.
  BeginModal();
  HGLOBAL image = 0;
  ScanFrame frame{};
  // Remembered now because a successful TakePreviewScan overwrites previewImage_ without freeing
  // the old handle.
  const HGLOBAL replaced = previewImage_;
  const bool scanned = TwScanPreview(&image, &frame) == 0;
  // 3. A new block replaces the one shown, which is freed.
  if (scanned && preview_ && TakePreviewScan(image, frame)) {
    FreePreviewBlock(replaced);
    SetPreviewMode();
    preview_->SetPreviewBlock(previewBits_);
    preview_->RenewView();
    EndModal();
    preview_->EndDisable();
    return;
  }
  // 4. No preview: the window goes (its close frees the block it showed).
  EndModal();
  if (preview_) preview_->CmClosePreview();
}

// Takes ownership of image: on true it is kept locked in previewImage_ and previewBits_, on false
// it is already freed and both members are unchanged. A previous block is the caller's to free.
bool TZorbelDlgClient::TakePreviewScan(HGLOBAL image, const ScanFrame& frame) {
  SettingsModel& m = context().model;
  PreviewParams& p = context().preview;
  // 5.
  QComboBox* sizes = combos_[kDocumentSize - kAdf];
  // The combo's selection is noted before the frame message is sent and put back after it, so that
  // handling the message cannot leave another size selected.
  const int selection = sizes ? sizes->currentIndex() : -1;
  // 6. A size the scanner detected: the frame it found.
  const int documentSize = CurrentValue(m.DocumentSize);
  // This runs before the block is checked, so a detected frame is stored even when the picture is
  // then refused. For other document sizes the scanned frame is ignored.
  if (documentSize == 90 || documentSize == 91) {
    p.frameX = FrameInches(frame.nXOffset, frame.nXOffsetFrac, frame.nUnit);
    p.frameY = FrameInches(frame.nYOffset, frame.nYOffsetFrac, frame.nUnit);
    p.frameWidth = FrameInches(frame.nWidth, frame.nWidthFrac, frame.nUnit);
    p.frameLength = FrameInches(frame.nLength, frame.nLengthFrac, frame.nUnit);
    SendMessageA(hwnd(), UM_PREVIEWFRAMECHANGED_DONE, 0, 0);
    if (sizes) sizes->setCurrentIndex(selection);
    DocumentSizeChanged();
  }
  // 7. The block, locked; only a picture reaches the canvas.
  void* bits = image ? GlobalLock(image) : nullptr;
  // CheckDib reads the memory, hence the lock first. The unlock is skipped when the lock itself
  // failed.
  if (!bits || !TDIBfuncs::CheckDib(bits, nullptr)) {
    if (bits) GlobalUnlock(image);
    if (image) GlobalFree(image);
    return false;
  }
  previewImage_ = image;
  previewBits_ = bits;
  return true;
}

// Expects a block still holding the one lock taken in TakePreviewScan, which is released before
// the free. A null handle is ignored.
void TZorbelDlgClient::FreePreviewBlock(HGLOBAL image) {
  if (!image) return;
  GlobalUnlock(image);
  GlobalFree(image);
}

void TZorbelDlgClient::SetPreviewMode() {
  // 9. What the mouse edits: the page shown in Detail.
  int mode = 0;
  // In the Easy layout the mode stays 0, whatever tab was current before.
  if (MainDialogCore::layout == kDetailLayout) {
    const int kind = tabKind(currentTab);
    mode = kind == kSectionPage ? 1 : kind == kEndorserPage ? 2 : 0;
  }
  preview_->mode = mode;
}

LRESULT TZorbelDlgClient::EvClosePreview() {
  // The answer 0 tells the sender that no preview was open.
  if (!previewOpen_ || !preview_) return 0;
  preview_->hide();
  previewRedrawing_ = false;
  ReleasePreview();
  return 1;
}

// The window is deleted before its block, since the canvas reads the picture through previewBits_.
// It also works with no window or no block, and after a failed Create.
void TZorbelDlgClient::ReleasePreview() {
  delete preview_;
  preview_ = nullptr;
  previewOpen_ = 0;
  FreePreviewBlock(previewImage_);
  previewImage_ = 0;
  previewBits_ = nullptr;
}

// ---- Notices to the preview

void TZorbelDlgClient::NotifyPreview() {
  if (!previewOpen_ || !preview_) return;
  // The reading frame is the default; only the section and endorser pages in Detail replace it
  // with their own rectangles.
  UINT message = UM_PV_READRECTCHANGED;
  if (MainDialogCore::layout == kDetailLayout) {
    const int kind = tabKind(currentTab);
    if (kind == kSectionPage) message = UM_PV_AREACHANGED;
    if (kind == kEndorserPage) message = UM_PV_STAMPCHANGED;
  }
  SendMessageA(preview_->hwnd(), message, 0, 0);
}

void TZorbelDlgClient::RefreshPreview() { NotifyPreview(); }

// Queues the message and returns at once, whereas SendToPreview returns only after the preview has
// handled it.
void TZorbelDlgClient::PostToPreview(UINT message, WPARAM wParam) {
  if (previewOpen_ && preview_) PostMessageA(preview_->hwnd(), message, wParam, 0);
}

void TZorbelDlgClient::SendToPreview(UINT message) {
  if (previewOpen_ && preview_) SendMessageA(preview_->hwnd(), message, 0, 0);
}

LRESULT TZorbelDlgClient::EvRefreshPreview(WPARAM code) {
  const int value = static_cast<int>(code);
  // The parameters are updated first, so that whatever the preview redraws below uses the new
  // values.
  SetPreviewParams(value);
  if (value == kPreviewNothing) return 1;
  if (value == kPreviewArea || value == kPreviewColour) {
    RefreshPreview();
    return 1;
  }
  for (int redraw : kPreviewRedrawView)
    if (value == redraw) {
      PostToPreview(UM_PV_REDRAWVIEW, 0);
      return 1;
    }
  // 5 and every other code, negative ones too.
  PostToPreview(UM_PV_REDRAWAREA, 0);
  return 1;
}

// ---- The preview's notices

LRESULT TZorbelDlgClient::EvPreviewRotated() {
  SettingsModel& m = context().model;
  int direction = 0;
  // The list's values do not follow the angle: 180 degrees is 3 and 270 degrees is 2. An
  // orientation without a case counts as 0.
  switch (context().preview.orientation) {
    case kTurn90: direction = 1; break;
    case kTurn180: direction = 3; break;
    case kTurn270: direction = 2; break;
    default: break;
  }
  // Looks for the entry by its value, not its position. Without a match the current entry stays,
  // and the summary and combo show that one.
  ListSetting& list = m.Direction;
  for (int i = 0; list.items && i < list.count; ++i)
    if (std::atol(list.items[i].value) == direction) {
      list.current = i;
      break;
    }
  const std::string caption = ItemCaptionAt(list, list.current);
  UpdateSummaryRow("Direction", caption.c_str());
  if (QComboBox* box = combos_[kDirection - kAdf]) {
    // The combo's text may continue after the caption, so a match at the start is enough. When
    // nothing matches, the selection is left alone.
    const int at = box->findText(QString::fromUtf8(caption.c_str()), Qt::MatchStartsWith);
    if (at >= 0) box->setCurrentIndex(at);
  }
  RefreshComboTips();
  return 1;
}

TDialog2Qt* TZorbelDlgClient::AreaPage() {
  const int kind = tabKind(currentTab);
  TDialog2Qt* page = CurrentPage();
  const bool shows = kind == kImagePage || kind == kSectionPage || kind == kEndorserPage;
  // All three conditions are needed: a remembered tab kind alone does not mean its page is on
  // screen.
  return MainDialogCore::layout == kDetailLayout && page && shows ? page : nullptr;
}

LRESULT TZorbelDlgClient::EvPreviewAreaChanged() {
  if (TDialog2Qt* page = AreaPage())
    page->AreaChanged(0);
  else
    AreaFromPreview();
  return 1;
}

LRESULT TZorbelDlgClient::EvPreviewFrameChanged() {
  SettingsModel& m = context().model;
  ListSetting& sizes = m.DocumentSize;
  // A frame changed by hand moves the document size to the first entry. If that is already
  // current, the combo and its summary row need no update.
  if (sizes.current != 0) {
    sizes.current = 0;
    BindComboByMessage(hwnd(), kDocumentSize, &sizes, 0, -1);
    UpdateSummaryRow("DocumentSize", ItemCaptionAt(sizes, 0).c_str());
  }
  if (TDialog2Qt* page = AreaPage()) page->AreaChanged(0);
  // Runs even when a page took the notice, unlike in EvPreviewAreaChanged, where the page replaces
  // this step.
  AreaFromPreview();
  return 1;
}

void TZorbelDlgClient::AreaFromPreview() {
  SettingsModel& m = context().model;
  const PreviewParams& p = context().preview;
  // 1. The frame in inches.
  const std::pair<AreaSetting*, float> area[] = {
      {&m.XoffsetIMG, p.frameX}, {&m.YoffsetIMG, p.frameY}, {&m.WidthIMG, p.frameWidth}, {&m.LengthIMG, p.frameLength}};
  for (const auto& [setting, inches] : area) {
    // Writes the working text with two decimals, so 8.2677 becomes "8.27", and marks it as unit 0.
    // The summary rows further down read value instead, so they must come after the fitting.
    std::snprintf(setting->working, sizeof setting->working, "%2.2f", static_cast<double>(inches));
    setting->unit = 0;
  }
  // 2. Inside the limits.
  const int unit = m.UnitIMG.current;
  // Both results are stored before they are tested, so the sizes are fitted even when the offsets
  // had to change.
  const bool offsetsKept = FitOffsets(&m.XoffsetIMG, &m.YoffsetIMG, &m.WidthIMG, &m.LengthIMG, unit);
  const bool sizesKept = FitSizes(&m.WidthIMG, &m.LengthIMG, unit, CompositionValue(m));
  // 3.
  UpdateSummaryRow("XoffsetIMG", m.XoffsetIMG.value);
  UpdateSummaryRow("YoffsetIMG", m.YoffsetIMG.value);
  UpdateSummaryRow("WidthIMG", m.WidthIMG.value);
  UpdateSummaryRow("LengthIMG", m.LengthIMG.value);
  // 4. The preview shows what the limits made of it.
  if (!offsetsKept || !sizesKept) {
    SetPreviewParams(0);
    RefreshPreview();
  }
  // 5.
  UpdateImprintPositions();
  // Comes last so that the data size is worked out from the fitted area.
  RecalcDataSize();
}

bool TZorbelDlgClient::EvPreviewMessages(UINT message, WPARAM wParam, LPARAM, LRESULT& answer) {
  // The preset 1 serves the enable and disable messages. It is also left there for an unknown
  // message, so the return value, not the answer, tells whether the message was taken.
  answer = 1;
  if (IsPreviewAreaChanged(message)) {
    answer = EvPreviewAreaChanged();
    return true;
  }
  if (IsPreviewFrameChanged(message)) {
    answer = EvPreviewFrameChanged();
    return true;
  }
  switch (message) {
    case UM_REFRESHPREVIEW: answer = EvRefreshPreview(wParam); return true;
    case UM_CLOSEPREVIEW: answer = EvClosePreview(); return true;
    case UM_PREVIEWROTATED: answer = EvPreviewRotated(); return true;
    case UM_DISABLECTRLS:
    case UM_ENABLECTRLS: {
      // Scan, Preview and Close wait while the preview redraws.
      const bool enable = message == UM_ENABLECTRLS;
      // The flag covers the access keys, which DispatchMnemonic holds back, while the loop covers
      // the buttons. Close appears twice, as 1011 in Detail and 1066 in Easy.
      previewRedrawing_ = !enable;
      for (int id : {1154, 1153, 1011, 1066})
        if (QWidget* button = FindControl(this, id)) button->setEnabled(enable);
      return true;
    }
    default: return false;
  }
}
