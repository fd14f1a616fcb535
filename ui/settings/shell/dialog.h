// The Qt dialog base of every dialog of the settings program: a QDialog over
// the core's non-Qt TDialog2 (fields, profile access, units, limits), which
// owns a window id of the layer (WindowHost) for its whole life.
#pragma once

#include "window_layer.h"

#include "settings/dialog_base.h"

#include <gdi/wingdi.h>

#include <QColor>
#include <QDialog>
#include <QPointer>

#include <vector>

class QFont;
class QImage;
class QPaintEvent;
class QPalette;

// The system colours the painters use, taken from the Qt palette of the
// control they draw (docs/architecture.md tells the mapping).
enum class SysColour { Face, Light3D, Shadow3D, DarkShadow3D, WindowText, Highlight, HighlightText };
QColor SystemColour(const QPalette& palette, SysColour which);

// The image shown on a control in place of its own painting, set in one
// step; a null image gives the control its own painting back.
void ShowOnControl(QWidget* control, const QImage& image);

// An owner-drawn button's WM_DRAWITEM sent to its dialog's window: the
// record of the button's state (down, focus, disabled) and size. Qt has no
// owner draw, so the dialogs send it whenever that state changes.
void SendDrawItem(HWND dialog, QWidget* button, int id);
// The focus switch of DrawBitmapButton that leaves the focus rectangle out.
constexpr UINT kNoFocusRect = 0x20;
// The edge bits of the file painters.
constexpr unsigned kEdgeLeft = 1, kEdgeTop = 2, kEdgeRight = 4, kEdgeBottom = 8;
// The focus sentinels of the pages.
constexpr int kSentinelBehind = 1255, kSentinelAhead = 1256;

// The main settings dialog's access letters: string 5100 of the resource
// module, one letter per control of kMainLetterControls by position (the
// command buttons by their Easy twins).
inline constexpr UINT kMainLettersString = 5100;
inline constexpr int kMainLetterControls[] = {1127, 1136, 1137, 1138, 1139, 1134, 1135, 1154,
                                              1153, 1065, 1071, 1070, 1068, 1066, 1067};
// How many of the letters (one per control, paired with ids, as many ids as
// letters has characters) equal the letter and name an enabled control of the
// dialog (enabled as far as the dialog goes). Null letters or ids count none.
int CountEnabledLetters(const QWidget* dialog, char letter, const char* letters, const int* ids);
// How many letters of string 5100 (at most 63, only positions with a control)
// equal the letter: with main, only those whose control of main is enabled;
// without, whatever the controls' state.
int CountMainLetters(HMODULE module, char letter, const QWidget* main);

class TDialog2Qt : public QDialog, public TDialog2, public WindowHost {
 public:
  // The parent (may be null), the template id in the resource module, the
  // profile path (copied, at most 260 characters; null: empty).
  TDialog2Qt(SettingsContext& context, QWidget* parent, int templateId, const char* profilePath, HMODULE module);
  TDialog2Qt(SettingsContext& context, QWidget* parent, int templateId, HMODULE module);
  ~TDialog2Qt() override;

  int templateId() const { return templateId_; }
  HMODULE module() const { return module_; }
  // The template's controls in its order (the dialog's Tab order).
  std::vector<QWidget*> TemplateOrder() const;
  // Focuses the control of the id (nothing when there is none); makeDefault:
  // a push button also becomes the default button.
  void FocusControl(int id, bool makeDefault = false);

  // Builds the dialog's window once: the controls of its template in the
  // module (when the module has one), then EvInitDialog. False when it cannot
  // be built: a template the module holds but that is refused, or none when
  // the dialog needs one (templateRequired).
  bool Create();
  // After the window exists: here nothing beyond OWL's own (the palette is
  // realised by Qt); answers false when the window does not exist.
  virtual bool EvInitDialog();

  // The dialog's own virtual operations; the pages override them.
  virtual void FocusPage(int which);
  // An access-key letter for this dialog; forward: it came from the main
  // dialog's dispatch. Here the plain beep (MessageBeep -1).
  virtual void HandleMnemonic(char letter, bool forward);
  virtual void MainSelChanged(int code);
  virtual void AreaChanged(int code);
  virtual bool CommitPage();
  // WM_ACTIVATE: state WA_ACTIVE, WA_CLICKACTIVE or WA_INACTIVE; other is the
  // window that takes or gives up the activation.
  virtual void EvActivate(UINT state, bool minimized, HWND other);
  // The dialog's own access letters for the main dialog's count: the string
  // of the resource module and the control of each letter (0: none).
  virtual UINT LettersString() const { return 0; }
  virtual const int* LetterControls() const { return nullptr; }

  // ---- Access keys
  // A page's letter command (1074-1080 A-G, 1082-1100 H-Z) passes its letter
  // to the main settings dialog's dispatch; nothing without a main dialog.
  void ForwardMnemonic(char letter);
  // True when the number of enabled controls carrying the letter is not
  // exactly one: this dialog's controls by letters (one character per
  // control) paired with ids (as many entries as letters has characters),
  // then the main dialog's by string 5100 and its fixed id list. Letters
  // compare exactly. A null letters text counts none of this dialog's.
  bool CountMnemonic(char letter, const char* letters, const int* ids);

  // The dialog's own painting with the busy counter raised around it; derived
  // dialogs paint their pictures after it.
  void EvPaint(QPaintEvent* event);
  // The bitmap of the resource module into the control: mode 1 scaled to fit,
  // any other mode at its natural size, centred (the middle part of a larger
  // one). Nothing is drawn without a window, with the closing mark set, or
  // when the bitmap does not load.
  void DrawResBitmap(int controlId, int bitmapId, unsigned char mode);

  // ---- Painters (nothing without a window or with the closing mark set;
  // the busy counter is raised while they run)
  // A button from a bitmap of the resource module: up, down, or down with
  // the focus, from the record's state (ODS_SELECTED, ODS_FOCUS) or pushed
  // when forcedDown is 1; focusSwitch kNoFocusRect leaves out the focus
  // rectangle.
  void DrawBitmapButton(int controlId, int bitmapId, const DRAWITEMSTRUCT& record, unsigned char forcedDown,
                        UINT focusSwitch);
  // A settings set's button: the picture of an icon file (BMP; path null or
  // empty: none), the caption in the bottom band, edges and, with focusMark
  // 1 while the control has the focus, the focus rectangle.
  void DrawFileBitmapTextFocus(int controlId, const char* path, const char* caption, unsigned edges,
                               unsigned char highlighted, unsigned char focusMark);
  void DrawFileBitmapText(int controlId, const char* path, const char* caption, unsigned edges,
                          unsigned char highlighted);
  // The caption font: the face of string 5014 of the resource module, 12
  // pixels high, 6 wide on average, normal weight.
  QFont CaptionFont() const;

  // ---- Messages
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
  // Palettes: realising the program palette (bitmap 132) changes nothing on
  // a true-colour surface; both answer as the default processing does.
  void EvPaletteChanged(HWND changer);
  bool EvQueryNewPalette();
  UINT EvGetDlgCode() const { return 0; }
  // Opens the popup of each help-table row of the request's control id.
  void EvHelp(const HELPINFO& info);
  void EvSysColorChange();
  // A letter command (1074-1080, 1082-1100) forwards its letter; true when
  // the command is one.
  bool CmLetter(UINT command);
  // EN_SETFOCUS from a focus sentinel: the main dialog's FocusTab (1256) or
  // FocusFirstButton (1255); true when it is one.
  bool FocusSentinel(UINT command);

  // How often this dialog realised the program palette, and the 3-D look's
  // calls (subclassing at EvInitDialog, the colour change).
  int paletteRealised = 0;
  int ctl3dSubclassed = 0;
  int ctl3dColourChanges = 0;

  // Raises the busy counter for its scope.
  class Busy {
   public:
    explicit Busy(TDialog2& dialog) : dialog_(dialog) { ++dialog_.busy; }
    ~Busy() { --dialog_.busy; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

   private:
    TDialog2& dialog_;
  };

 protected:
  bool created() const { return created_; }
  // The dialog's Tab round (TabStopFrom) that Tab and Shift+Tab go round;
  // empty, as here: Qt's own order.
  virtual std::vector<QWidget*> TabRound() const { return {}; }
  // Focuses the stop that Tab (next) or Shift+Tab reaches in the Tab round
  // from the stop that holds `from`; makeDefault: a push button it reaches
  // also becomes the default button. False when no stop holds `from`.
  bool FocusTabStop(QWidget* from, bool next, bool makeDefault = false);
  bool focusNextPrevChild(bool next) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The control a painter draws: none without a window, with the closing
  // mark set, or for a control without area.
  QWidget* PaintableControl(int controlId) const;
  // The shared worker of the two file painters.
  void DrawBitmapText(int controlId, const char* path, const char* caption, unsigned edges, unsigned char highlighted,
                      unsigned char focusMark);
  // Selects and realises the program palette (loads bitmap 132).
  void RealisePalette();
  // Set by the tab pages: their templates' letter commands and focus
  // sentinels reach CmLetter and FocusSentinel.
  bool routesPageCommands = false;
  // The worker of the picture painters: the picture (key colour already
  // mapped) composed off-screen at the control's size and shown by the
  // control in one step.
  void DrawCtrlBitmap(int controlId, const QImage& picture, unsigned char mode);
  // Set by dialogs whose window cannot exist without their template.
  bool templateRequired = false;

 private:
  int templateId_;
  HMODULE module_;
  bool created_ = false;
  std::vector<QPointer<QWidget>> order_;
};

// ---- Tab rounds
// A dialog's Tab round is its stops in order; Tab and Shift+Tab go from stop
// to stop round the whole dialog, passing over those that do not take the
// focus now (disabled, hidden, without Tab focus, the unchecked buttons of a
// group of radio buttons, which is one stop).

// The order with the controls of a row that acts as one stop (a set row: its
// buttons and scroll bar) replaced by that stop, at the row's first place.
std::vector<QWidget*> JoinRow(const std::vector<QWidget*>& order, const std::vector<QWidget*>& row, QWidget* stop);
// The stop that Tab (next) or Shift+Tab reaches from the stop that holds
// `from` (the stop itself or a control inside it); `from` itself when no
// other stop takes the focus; null when no stop holds `from`.
QWidget* TabStopFrom(const QWidget* dialog, const std::vector<QWidget*>& round, QWidget* from, bool next);

// The resource module of a dialog the program opens from another: the one
// given, else the parent dialog's, else the program's language library.
HMODULE DialogModule(const SettingsContext& context, QWidget* parent, HMODULE module);
