// The user's named document sizes: the current image area saved under a new
// name, a saved size renamed or deleted; the predefined sizes (values below
// 100) are listed and shown but stay as they are. Every change goes to the
// data source, and the main dialog rereads its size list after each.
#pragma once

#include "controls.h"
#include "dialog.h"
#include "hint_line.h"

#include "settings/settings_model.h"

#include <sc_records.h>

#include <string>

class QListWidget;
class QPlainTextEdit;

class TSaveAreaDlg : public TDialog2Qt {
 public:
  static constexpr int kTemplate = 2122;
  static constexpr int kClose = 1216;
  static constexpr int kSave = 1225;
  static constexpr int kDelete = 1217;
  static constexpr int kHelp = 9;
  static constexpr int kList = 1222;
  static constexpr int kName = 1218;
  static constexpr int kDimensions = 1219;
  static constexpr int kPicture = 1214;
  static constexpr int kLogo = 1215;
  static constexpr int kHintLine = 1226;
  static constexpr unsigned kHelpContext = 89;
  static constexpr int kNameLimit = 256;
  // Values from this one on are the user's sizes.
  static constexpr int kFirstUserSize = 100;

  // modeFile: the mode file whose [DocumentSize] the image page has just
  // written; model: the settings model whose UnitIMG and image area records
  // are saved (not owned).
  TSaveAreaDlg(SettingsContext& context, QWidget* parent, int templateId, const char* modeFile, HMODULE module,
               SettingsModel* model);
  ~TSaveAreaDlg() override;

  // Builds the window and runs it modally; always IDCANCEL.
  int Execute();

  bool EvInitDialog() override;
  void FillList();
  void ShowDimensions();
  void CmSave();
  void CmDelete();
  void CmClose();
  void CmHelp();
  void EvSelChange();

  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

  const ListSetting& sizes() const { return list_; }
  QListWidget* listBox() const { return listBox_; }
  TXEdit* nameEdit() const { return name_; }
  int shownHint() const { return hints_->shown(); }

  // The frame of the image area as it travels: inch and millimetre areas
  // from their display texts (fractions in hundredths), pixel areas as the
  // inches they cover, in hundredths.
  ScanFrame AreaFrame() const;
  // A number text as whole part and hundredths: "8.5" and "8.50" both give
  // 8 and 50, digits behind the second are cut.
  static void SplitNumber(const char* text, std::int32_t* whole, std::uint32_t* fraction);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  int Selected() const;
  // The value of the size on line s (s >= 1), -1 for none.
  long ValueOf(int line) const;
  std::string NameText() const;
  bool Confirm(int format, int strings, const std::string& first, const std::string& second);
  // Whether the name edit, editable on the selected line, holds an empty or
  // blank name.
  bool BlankNameTyped() const;
  // Save only with a name on the new entry's line; the hint line says why
  // a blank name is not saved.
  void ShowNameState();
  void NotifyListChanged();

  ListSetting list_{};
  SettingsModel* model_;
  QListWidget* listBox_ = nullptr;
  TXEdit* name_;
  QPlainTextEdit* dimensions_ = nullptr;
  HintLine* hints_;
};
