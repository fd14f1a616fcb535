// The image quality detail behind the image page's Detail button: ten
// image-processing settings edited directly in the settings model with the
// rules applied as the user goes; OK tells the main dialog about every
// value, Cancel and the close box put them back as they were.
#pragma once

#include "controls.h"
#include "dialog.h"
#include "hint_line.h"

#include "settings/settings_model.h"

#include <memory>

class TQualDetailDlg : public TDialog2Qt {
 public:
  static constexpr int kTemplate = 2118;
  static constexpr int kHelp = 9;
  static constexpr int kFilter = 1190, kDither = 1191, kSeparation = 1192, kBinarization = 1193, kNoise = 1194;
  static constexpr int kWhiteBalance = 1185, kMirror = 1186, kEdge = 1187, kBolding = 1188, kSmoothing = 1189;
  static constexpr int kGroup = 1200;
  static constexpr int kPicture = 1184;
  static constexpr int kHintLine = 1201;
  static constexpr unsigned kHelpContext = 125;

  // modeFile: the current mode file; pageParent: the image page's own parent
  // window (kept for the caller). The model edited is the context's.
  TQualDetailDlg(SettingsContext& context, QWidget* parent, int templateId, const char* modeFile, HMODULE module,
                 QWidget* pageParent);
  ~TQualDetailDlg() override;

  // Builds the window and runs it modally: IDOK or IDCANCEL (also when the
  // window cannot be built; nothing is changed then).
  int Execute();

  bool EvInitDialog() override;
  void SaveState();
  void RestoreState();
  void BindAll();
  void BindFilterGroup();
  void Rebind();
  void UpdateDitherOverride();
  void CmOk();
  void CmCancel();
  void CmHelp();

  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

  int shownHint() const { return hints_->shown(); }
  QWidget* pageParent() const { return pageParent_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  struct Saved {
    int filter, dither, separation, binarization, noise;
    int whiteBalance, binarizationImg, mirror, edge, bolding, smoothing;
  };
  void Changed(int id);
  void BindCombo(int id);
  void BindCheck(int id);
  void ClearFilterGroup();

  Saved saved_{};
  TCM2* combos_[5];
  std::unique_ptr<TCheckBox> checks_[5];
  QWidget* pageParent_;
  HintLine* hints_;
};
