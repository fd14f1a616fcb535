// The saved settings sets of the open scanner, four at a time: each set's
// icon, name, comment and settings summary, with the dialogs that add a set
// and confirm a new name, comment or icon. Sets change only through the data
// source's requests; the main dialog is told after each change and rereads
// its list, which this dialog then shows again.
#pragma once

#include "controls.h"
#include "dialog.h"
#include "hint_line.h"

#include "settings/main_dialog.h"

#include <string>
#include <vector>

class QPlainTextEdit;
class QScrollBar;

// The icons a set may choose from: [ModeIconSAV] "IconFile00" on of its mode
// file. With icons off there is one empty icon file.
struct IconBlock {
  int on = 0;      // [ModeIconSAV] "Enable" is "1" and at least one icon is listed
  int chosen = 0;  // index into files
  int count = 0;
  std::vector<std::string> files;
};

// Comments travel and are stored on one line: every line break (CR LF, a
// lone LF or a lone CR) becomes the two bytes 0x1E 0x1E, and back into CR LF
// for display.
std::string StoredComment(const std::string& text);
std::string ShownComment(const std::string& stored);
// The comment of a multi-line edit in its stored form, at most limit bytes,
// never ending inside a character or between the two bytes of a line break.
std::string ReadComment(const QPlainTextEdit* edit, std::size_t limit);

class TSaveModeDlg : public TDialog2Qt {
 public:
  static constexpr int kTemplate = 2136;
  static constexpr int kFirstSet = 1227;  // to 1230
  static constexpr int kSetScroll = 1236;
  static constexpr int kRegist = 1248, kErase = 1238, kPrint = 1247, kClose = 1237, kHelp = 1246;
  static constexpr int kIconScroll = 1234, kIconCaption = 1235, kIcon = 1232;
  static constexpr int kName = 1240, kComment = 1241;
  static constexpr int kPicture = 1231, kLogo = 1233, kSummary = 1239, kHintLine = 1249;
  static constexpr unsigned kHelpContext = 81;
  static constexpr int kTextLimit = 256;
  static constexpr UINT kLettersString = 5106;

  // modeFile: the current set's mode file; rootProfile: the scanner's root
  // profile (copied); list: the main dialog's set list (not owned).
  TSaveModeDlg(SettingsContext& context, QWidget* parent, int templateId, const char* modeFile, HMODULE module,
               const char* rootProfile, SettingsSetList* list);
  ~TSaveModeDlg() override;

  // Builds the window and runs it modally; always IDCANCEL.
  int Execute();

  bool EvInitDialog() override;
  void InitList();
  void ReadSetIcons();
  void ShowSelectedSet();
  void PaintSetButtons();
  void SelectSet();
  void ReloadList();
  void CmClose();
  void CmRegist();
  void CmErase();
  void CmPrint();
  void CmHelp();
  void HandleLetter(char letter);

  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

  int selected() const { return selected_; }
  int firstVisible() const { return firstVisible_; }
  int summaryRows() const { return summaryRows_; }
  const IconBlock& icons() const { return icons_; }
  bool nestedBusy() const { return busy_; }
  TMyBt* setButton(int slot) const { return setButtons_[slot]; }
  TMySb* setScroll() const { return setScroll_; }
  TXEdit* nameEdit() const { return name_; }
  QPlainTextEdit* commentEdit() const { return comment_; }
  QScrollBar* iconScroll() const { return iconScroll_; }
  int shownHint() const { return hints_->shown(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  const SettingsSetEntry* Entry(int index) const;
  const SettingsSetEntry* SelectedEntry() const { return Entry(selected_); }
  int SlotId() const;
  std::vector<QWidget*> TabRound() const override;
  void EnableId(int id, bool on);
  bool EnabledId(int id) const;
  void DrawChosenIcon();
  void NotifyParent(UINT message);
  LRESULT EvPrev();
  LRESULT EvNext();
  LRESULT EvClicked(int code);
  LRESULT EvTab(WPARAM shift);
  LRESULT EvScrollFocus();
  void EvHScroll();
  void EvVScroll();

  SettingsSetList* list_;
  int summaryRows_ = 0;
  std::string newName_;
  std::string newComment_;
  char rootProfile_[kPathSize] = {};
  int lastShown_ = -1;
  int selected_ = 0;
  int firstVisible_ = 0;
  int count_ = 0;
  bool editsLive_ = false;
  bool busy_ = false;
  bool nameEditable_ = false;
  bool commentEditable_ = false;
  IconBlock icons_;
  TMyBt* setButtons_[4];
  TMySb* setScroll_;
  TXEdit* name_;
  QPlainTextEdit* comment_ = nullptr;
  QScrollBar* iconScroll_ = nullptr;
  HintLine* hints_;
};

// A new settings set: its name (string 5200 proposed), comment and icon,
// added through the data source; on success the new set becomes the root
// profile's current one.
class TAddModeDlg : public TDialog2Qt {
 public:
  static constexpr int kTemplate = 2100;
  static constexpr int kIcon = 1000, kLogo = 1001, kIconScroll = 1002, kName = 1004, kComment = 1005;
  static constexpr int kHintLine = 1008;
  static constexpr int kTextLimit = 256;

  // icons: the saved settings sets dialog's icon block (not owned).
  TAddModeDlg(SettingsContext& context, QWidget* parent, int templateId, IconBlock* icons, HMODULE module,
              const char* rootProfile);

  // IDOK after OK (whether or not the data source added the set), IDCANCEL
  // after Cancel.
  int Execute();
  bool EvInitDialog() override;
  void CmOk();
  void CmCancel();
  void EvActivate(UINT state, bool minimized, HWND other) override;
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

  int chosen() const { return chosen_; }
  TXEdit* nameEdit() const { return name_; }
  QPlainTextEdit* commentEdit() const { return comment_; }
  QScrollBar* iconScroll() const { return iconScroll_; }
  int shownHint() const { return hints_->shown(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void DrawIcon();
  std::string IconFile() const;

  IconBlock* icons_;
  int chosen_ = 0;
  TXEdit* name_;
  QPlainTextEdit* comment_ = nullptr;
  QScrollBar* iconScroll_ = nullptr;
  HintLine* hints_;
};

// A set's old and new name, icon and comment side by side; OK renames it
// through the data source. Comments are given in their stored form.
class TRenModeDlg : public TDialog2Qt {
 public:
  static constexpr int kTemplate = 2120;
  static constexpr int kOldIcon = 1202, kNewIcon = 1203, kArrow = 1204, kOldComment = 1205, kNewComment = 1422;

  TRenModeDlg(SettingsContext& context, QWidget* parent, int templateId, std::string newName, std::string newIcon,
              std::string newComment, std::string oldName, std::string oldIcon, std::string oldComment,
              HMODULE module);

  int Execute();
  bool EvInitDialog() override;
  void CmOk();
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  std::string newName_, newIcon_, oldName_, oldIcon_, newComment_, oldComment_;
};
