// The part of every settings dialog's base that needs no window system: the
// profile access, the settings model's readers and loader, and the unit
// arithmetic of the area settings. The dialog classes derive from it.
#pragma once

#include "settings/dialog_ports.h"
#include "settings/key_captions.h"
#include "settings/settings_context.h"
#include "settings/summary.h"
#include "settings/window_messages.h"

#include "win32/types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A section of the profile copy: where its name starts and how long it is.
struct ProfileSection {
  std::int32_t offset;  // -1 ends the index
  std::int32_t length;  // -1: a header never closed within 50 characters
};
static_assert(sizeof(ProfileSection) == 8);

constexpr int kProfileIndexEntries = 2000;
constexpr std::size_t kPathSize = 260;

// The comma-separated fields of a text, as strtok(",") gives them: runs of
// commas count as one separator and empty fields are left out. The views
// point into the text.
std::vector<std::string_view> ListFields(std::string_view text);
// At most size - 1 bytes of the text, cut on a UTF-8 character boundary, and
// the terminator (nothing for a null buffer or size 0).
void CopyCut(char* out, std::size_t size, std::string_view text);

class TDialog2 {
 public:
  TDialog2(SettingsContext& context, void* parent, const char* profilePath);
  virtual ~TDialog2();
  TDialog2(const TDialog2&) = delete;
  TDialog2& operator=(const TDialog2&) = delete;

  SettingsContext& context() const { return context_; }
  // The dialogs' own virtual slot (after HandleMnemonic): a null path
  // changes nothing, otherwise the path is copied (at most 259 characters);
  // true. The pages rebind their controls from the model when given a new
  // path.
  virtual bool SetProfilePath(const char* path);
  const char* ProfilePath() const { return profilePath_; }

  // ---- Profile access
  // GetPrivateProfileStringA's contract; from the profile copy while this
  // dialog's copy is in force. Answers the length of the text in out.
  DWORD ReadProfileString(const char* section, const char* key, const char* fallback, char* out, DWORD size,
                          const char* file);
  // The key key+keySuffix of section section+sectionSuffix of this dialog's
  // profile; a missing key (and a stored "err") gives "" and false.
  bool GetItemString(char* out, const char* section, const char* sectionSuffix, const char* key,
                     const char* keySuffix, DWORD size);
  bool WriteItemString(const char* value, const char* section, const char* sectionSuffix, const char* key,
                       const char* keySuffix);
  // Field n (from 0) of a comma-separated text, cut to size - 1 bytes on a
  // character boundary; "" when there is none.
  static void GetListField(const char* text, char* out, std::size_t size, int n);

  // ---- The settings model
  bool LoadSettingsModel();
  void FreeSettingsModel();
  static void FreeListSetting(ListSetting* list);
  // Mode 0 plain, 1 captions from "Format"+value, 2 colour keys, 3 Base<nn>,
  // 4 Unit<nn> and Data<nn>. maxItems bounds the list (256 at most). False
  // only when memory runs out.
  bool ReadListSetting(ListSetting* list, const char* section, const char* suffix, int mode, int maxItems = 256);
  void ReadFlagSetting(FlagSetting* setting, const char* section, const char* suffix);
  void ReadIntSetting(IntSetting* setting, const char* section, const char* suffix, int minimum, int maximum);
  void ReadAvailSetting(AvailSetting* setting, const char* section, const char* suffix);
  void ReadRangeSetting(RangeSetting* setting, const char* section, const char* suffix);
  void ReadLogRangeSetting(LogRangeSetting* setting, const char* section, const char* suffix);
  void ReadResolutionSetting(ResolutionSetting* setting, const char* section, const char* suffix, int feeder);
  void ReadDeltaSetting(AreaSetting* setting, const char* section, const char* suffix);

  // ---- Units and extents
  double ConvertUnit(double value, int target, int source, int axis, int clamp) const;
  double GetMinExtent(int unit, int axis) const;
  double GetMaxExtent(int unit, int axis) const;

  // ---- Area texts and edits (value texts hold at most 11 characters)
  void PrintUnitValue(char* text, double value, int unit) const;
  void ConvertUnitText(char* out, const char* in, int target, int source, int axis) const;
  static void RescalePixelText(char* text, int unit, int oldResolution, int newResolution);
  bool CheckFrameMemory(char* text, int unit, const char* pairText, int pairUnit, int composition, int axis) const;
  void ReadOffsetEdit(DialogItem offsetEdit, DialogItem sizeEdit, AreaSetting* offset, AreaSetting* size,
                      int* areaError, unsigned char* rejected, int unit, int axis);
  void ReadSizeEdit(DialogItem sizeEdit, DialogItem offsetEdit, AreaSetting* size, AreaSetting* offset,
                    int* areaError, unsigned char* rejected, int unit, int axis, const AreaSetting* otherSize,
                    int composition);
  void CheckOffsetEdit(DialogItem edit, AreaSetting* setting, int* areaError, unsigned char* rejected, HWND owner,
                       int unit, int axis);
  void CheckSizeEdit(DialogItem edit, AreaSetting* setting, int* areaError, unsigned char* rejected, HWND owner,
                     int unit, int axis, const AreaSetting* otherSize, int composition);
  bool ShowAreaEdit(DialogItem edit, AreaSetting* setting, int unit, int axis);
  bool ShowOffsetEdits(DialogItem xEdit, DialogItem yEdit, AreaSetting* x, AreaSetting* y, AreaSetting* width,
                       AreaSetting* length, int unit);
  bool FitOffsets(AreaSetting* x, AreaSetting* y, AreaSetting* width, AreaSetting* length, int unit);
  bool ShowSizeEdits(DialogItem widthEdit, DialogItem lengthEdit, AreaSetting* width, AreaSetting* length, int unit,
                     int composition);
  bool FitSizes(AreaSetting* width, AreaSetting* length, int unit, int composition);
  void ConvertAreaUnit(AreaSetting* setting, int unit, int axis);

  // ---- Resolution limits
  bool LimitResolution(int axis, bool force);
  int FitResolution(int start, int axis, const char* ownText, int ownUnit, const char* otherText, int otherUnit);
  void ClampResolution();
  static int LeastCommonMultiple(int a, int b);
  // State 0 enables, 1 disables, any other value changes nothing; the label
  // of the control's table row follows it.
  void EnableCombo(DialogItem control, int state);
  void EnableEdit(DialogItem control, int state);
  void EnableComboById(HWND dialog, int id, int state);
  void EnableEditById(HWND dialog, int id, int state);
  void UpdateImprintPositions();

  // ---- Preview parameters and document placement
  // Derives the program's preview block from the model; code is the
  // UM_REFRESHPREVIEW code (2 to 5 read texts of disabled settings too).
  void SetPreviewParams(int code);
  // Places the image area for the current document size; the Keep form after
  // the preview detected the page (sizes 90 and 91 take the block's frame).
  void PlaceDocumentArea();
  void PlaceDocumentAreaKeep();

  // ---- The settings summary
  // Rebuilds the rows and the summary edit editId of this dialog from the
  // model. setName is the current settings set's name, null when the list of
  // sets was not read; keepLine the first visible line to keep (0: none).
  // Answers the number of rows filled.
  int BuildSettingsSummary(SummaryTable& rows, const char* setName, int editId, int keepLine);
  // The row adders: key (+ n for the numbered ones), caption, value and
  // line; a line other than -1 is appended to the edit.
  void AddTextRow(SummaryTable& rows, int row, const char* key, const std::string& value, int line, int editId);
  void AddNumberedTextRow(SummaryTable& rows, int row, const char* key, int n, const std::string& value, int line,
                          int editId);
  void AddNumberedSuffixRow(SummaryTable& rows, int row, const char* key, int n, const std::string& value,
                            int line, int editId);
  void AddFlagRow(SummaryTable& rows, int row, const char* key, int value, int line, int editId);
  void AddNumberedFlagRow(SummaryTable& rows, int row, const char* key, int n, int value, int line, int editId);
  void AddIntRow(SummaryTable& rows, int row, const char* key, int value, int line, int editId);
  void AddNumberedIntRow(SummaryTable& rows, int row, const char* key, int n, int value, int line, int editId);
  void AddAreaRow(SummaryTable& rows, int row, const char* key, const AreaSetting& setting, int unit, int axis,
                  int line, int editId);
  void AddNumberedAreaRow(SummaryTable& rows, int row, const char* key, int n, const AreaSetting& setting, int unit,
                          int axis, int line, int editId);
  // Key and caption only; the builder sets the line and appends the heading.
  void SetHeadingRow(SummaryTable& rows, int row, const char* key);

  // ---- Change notices to the main dialog (UM_SETTINGCHANGED, then
  // UM_REFRESHPREVIEW with a code other than 0), both sent. keySpec is the
  // key, or "key,n" for a numbered item (row key key+n).
  void NotifyListChanged(const char* keySpec, const char* valueText, int previewCode);
  void NotifyIntChanged(const char* keySpec, int value, int previewCode);
  void NotifyFlagChanged(const char* keySpec, int value, int previewCode, int unused = 0);
  void NotifyListChangedTo(HWND receiver, const char* key, const char* valueText, int previewCode);
  void NotifyFlagChangedTo(HWND receiver, const char* key, int value, int previewCode, int unused = 0);

  // ---- Number helpers
  static int SnapToStep(int maximum, int minimum, int step, int value);
  // The text (at least 256 bytes, rewritten in either case) as a number of
  // mode 0 (decimal, bounds in hundredths, written "%2.2f") or any other mode
  // (integer, "%d"), clamped to [minimum, maximum]; false when it had to be.
  static bool ClampNumberText(char* text, int mode, int maximum, int minimum);

  // ---- Control binding: binders (model to control) and readers (control
  // to model). A rule bit of 0 stands for an item without rules.
  void BindComboList(TComboBox* combo, ListSetting* list, std::uint32_t ruleBit, int section);
  void BindComboByMessage(HWND dialog, int id, ListSetting* list, std::uint32_t ruleBit, int section);
  void BindCheckBox(TCheckBox* box, FlagSetting* flag, std::uint32_t ruleBit, int section);
  void BindScrollEdit(TEdit* edit, TScrollBar* bar, LogRangeSetting* range, std::uint32_t ruleBit, int section);
  void BindResolutionCtrls(TEdit* edit, TScrollBar* bar, ResolutionSetting* resolution, int feeder);
  // "Enable" of the profile section "1": the control takes the wanted state;
  // anything else disables it.
  void EnableBySection(TWindow* control, const char* section, bool wanted);
  void ReadComboIndex(TComboBox* combo, ListSetting* list);
  void ReadComboIndexById(HWND dialog, int id, ListSetting* list);
  void ReadCheckBox(TCheckBox* box, FlagSetting* flag);
  void ReadScrollEdit(TEdit* edit, TScrollBar* bar, LogRangeSetting* range, int* error, unsigned char* rejected);
  void ReadResolutionEdit(TEdit* edit, TScrollBar* bar, ResolutionSetting* resolution, int* error,
                          unsigned char* rejected, int axis);
  // The checks when an edit loses the focus: one range message for a wrong
  // entry, the value written back, the caret back in the edit.
  void ValidateStepEdit(TEdit* edit, LogRangeSetting* range, int* error, unsigned char* rejected);
  void ValidateResolutionEdit(TEdit* edit, ResolutionSetting* resolution, int* error, unsigned char* rejected,
                              int axis);
  // "minimum-maximum" and the range suffix, owned by the main dialog.
  void ShowRangeMessage(int minimum, int maximum);
  void ShowRangeText(const char* low, const char* high);

  // ---- Item rules (the masks are the context's)
  void UpdateImgItems();
  void UpdateSecItems();
  void CheckPageRules();
  void ForceSetImageComposition();
  void ForceSetAutoBinarizationImg();
  void ForceSetAutoBinarization();
  void ForceSetAutoSeparation();
  // The ForceEnable and ForceDisable rules of AutoSeparation into the
  // dither override.
  void CheckDitherOverride();
  bool IsItemAllowed(std::uint32_t bit, int section) const;

  // ---- Key captions
  // Appends the fixed list of keys (again at each call, up to the table's
  // 256 rows).
  void BuildCaptionTable();
  // The first row of the key (exact case): caption and second caption cut
  // to their buffers and terminated; true. No row: caption "-failed!-", the
  // second buffer as it was, false.
  bool FindKeyCaption(char* caption, const char* key, std::size_t captionSize, char* second,
                      std::size_t secondSize) const;
  KeyCaptionTable captions;

  // The dialog's window; none without a window system.
  HWND window = nullptr;

 private:
  friend bool LoadProfileCache(TDialog2& dialog);
  friend void ReleaseProfileCache(TDialog2& dialog);
  friend const char* FindProfileKey(TDialog2& dialog, const char* from, const char* key);

  bool Enabled(const char* section, const char* suffix);
  int ReadInt(const char* section, const char* suffix, const char* key, int fallback);
  DWORD ReadFromCopy(const char* section, const char* key, const char* fallback, char* out, DWORD size);

  bool FitOffsetPair(AreaSetting* x, AreaSetting* y, AreaSetting* width, AreaSetting* length);
  bool FitSizePair(AreaSetting* width, AreaSetting* length, int composition);
  void ShowAreaRange(int unit, int axis, double maximum);
  double ReadAreaEdit(DialogItem edit, AreaSetting* setting, int* areaError, unsigned char* rejected, int unit,
                      int axis, const AreaSetting* otherSize, int composition);
  bool EnableEditPair(DialogItem first, DialogItem second, bool enabled);
  void FitPartner(DialogItem edit, AreaSetting* partner, double room, int unit);
  void ApplyForceSet(const char* owner, const char* digits, int which);
  void ShowCorrection(DialogItem edit, int* error, int value, int minimum, int maximum);

  struct KeyCaptions {
    char caption[256] = {};
    char second[256] = {};  // "" for a key the table does not hold
  };
  KeyCaptions SummaryCaptions(const char* key);
  void FillSummaryRow(SummaryTable& rows, int row, const std::string& key, const std::string& caption,
                      const std::string& value, int line, int editId);
  static std::string OnOffText(const KeyCaptions& captions, int value);
  std::string AreaText(const AreaSetting& setting, int unit, int axis) const;
  void SendChange(HWND receiver, const std::string& rowKey, const std::string& valueText, int previewCode);

  SettingsContext& context_;

 public:
  // The fields of the dialog base, in their order.
  unsigned char inputRejected = 0;

 private:
  char profilePath_[kPathSize] = {};

 public:
  unsigned char closing = 0;
  int busy = 0;
  ProfileSection sectionIndex[kProfileIndexEntries];
  void* parent = nullptr;
  DWORD copySize[2] = {0, 0};  // low and high 32 bits
  char secondPath[kPathSize] = {};
};

// Builds the profile copy from the dialog's profile path (replacing any
// copy); false, with no copy left, when the file cannot be read whole, is
// empty, holds more sections than the index, or is not all CR LF lines.
bool LoadProfileCache(TDialog2& dialog);
// Releases the copy (nothing when none exists).
void ReleaseProfileCache(TDialog2& dialog);
// The line "CR LF key=" at or behind from in the copy (pointing at the CR),
// or null; gives up after 10,000 hits without '='.
const char* FindProfileKey(TDialog2& dialog, const char* from, const char* key);
// Field n of the text as a number; a missing field reads as 0.
float GetListFieldFloat(TDialog2& dialog, const char* text, int n);

// Writes row's "caption : value" line into the summary edit at the caret.
void AppendSummaryLine(TDialog2& dialog, int row, SummaryTable& rows, int editId);

// The whole number at or below x; an x that lies below a whole number by
// no more than a ten-millionth of its size counts as that number, since it
// is the binary form of a decimal one (0.29 inch at 200 dpi is 57.999...
// pixels, 4.24 inch kept in single precision 4.2399997...).
double WholeAtOrBelow(double x);

// The normalisation of a value text: the value brought down to the step,
// into its extents and rewritten; false when it lay outside them.
bool FormatUnitText(const TDialog2& dialog, char* text, int unit, int axis);

// The frame memory in pixels for a composition (0 for an unknown one).
std::uint64_t FrameCapacity(std::uint32_t frameMemory, int composition);

// The resolution pair's helpers that need no dialog.
int GetMaxResolution(TDialog2& dialog, int axis);
int GetMinResolution(const TDialog2& dialog, int axis);
// Moves the record's current value into its feeder kind's range and onto
// its grid (the link step while linked); false when it lay outside the range.
bool SnapRangeValue(TDialog2& dialog, ResolutionSetting* record);

// Bit 1, 2, 4 or 8 for each of the first four comma-separated values that is
// exactly "0", "1", "2" or "3".
unsigned ParseAvailableBits(const char* text);

// The imprints' default face: the Japanese face on a system whose default
// language is Japanese, else "Arial".
const char* DefaultImprintFace();
// The imprint face choice, an EnumFontFamiliesA callback; data points to an
// EnumFontChoice.
struct EnumFontChoice {
  const char* wanted;
  char found[256];  // the default face; "" until one is met
};
int CALLBACK EnumFontProc(const LOGFONTA* font, const TEXTMETRICA* metrics, DWORD type, LPARAM data);
