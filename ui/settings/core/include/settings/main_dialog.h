// The main settings dialog's work that needs no window: the list of saved
// settings sets in the root profile, the load of the current set, the writers
// of the current settings into the set's mode file and of the current set and
// layout into the root profile, the area restrictions of the set, and the
// data size of one page.
//
// MainDialogCore works on the main dialog's TDialog2 (whose profile path is
// the current set's mode file) and the program's SettingsContext. The main
// dialog's window class derives from it beside its dialog base and passes
// itself as the TDialog2; the hooks below are where the window side joins in
// (each does nothing here, so the core runs headless).
#pragma once

#include "settings/dialog_base.h"

#include "win32/types.h"

#include <cstddef>
#include <string>

// One saved settings set of the root profile ([Mode], keys with its number).
struct SettingsSetEntry {
  char number[10] = {};  // "%02d" of its number; atol of it is the set number
  std::string name;      // ItemName<nn>
  int deletable = 0;     // ItemDel<nn>: 1 a set of the user, 0 a built-in one
  std::string modeFile;  // ItemFile<nn>; "" when missing
  std::string comment;   // ItemComment<nn>; "" when missing (line breaks stored as 0x1E 0x1E)
  std::string iconFile;  // ItemIcon<nn>, a bitmap file; "" when missing
};

// The list of settings sets. The entry array is a global memory block (so a
// failing allocation can be tested); the list owns it.
struct SettingsSetList {
  SettingsSetList() = default;
  ~SettingsSetList() { Release(); }
  SettingsSetList(const SettingsSetList&) = delete;
  SettingsSetList& operator=(const SettingsSetList&) = delete;

  // Room for count entries (empty ones), replacing any earlier array; false
  // when the memory runs out (no array then).
  bool Allocate(int count);
  // Releases the entries and their array; count 0.
  void Release();
  // The current entry; null when there is none.
  const SettingsSetEntry* Current() const {
    return entries && current >= 0 && current < count ? &entries[current] : nullptr;
  }

  int listRead = 0;  // 1: [Mode] "Enable" is "1" and at least one set was read
  int current = 0;   // index of the entry [Mode] "Current" names (0 when none does)
  int count = 0;     // entries filled
  unsigned char detail = 0;  // [Mode] "DialogMode" is "Detail"
  SettingsSetEntry* entries = nullptr;
  char settingList[4096] = {};  // [Mode] "SettingList", kept unused

 private:
  HGLOBAL block_ = 0;
  int capacity_ = 0;
};

enum MainLayout : int { kEasyLayout = 0, kDetailLayout = 1 };
// The page a tab shows (kind 3 has no page).
enum PageKind : int { kImagePage = 0, kSectionPage = 1, kEndorserPage = 2, kOtherPage = 4 };
constexpr int kMaxTabs = 4;

// What the data size of one page is computed from.
struct DataSizeInputs {
  int width = 0;   // pixels
  int length = 0;  // pixels
  int composition = 0;
};

// The data-size text of control 1155: "? KB" for the document sizes the device
// detects (values 90 and 91); otherwise the bytes of one page ((width >> 3) ×
// length for compositions 0 and 1, width × length for 2 to 5, width × length
// × 3 for 6 and 7, 0 for any other; unsigned 32-bit) in kilobytes, at least
// 1: "%d KB".
std::string DataSizeText(int documentSize, int width, int length, int composition);

// "Data00" of [DocumentSize]: the four area values of the user's entry as
// "%f,%f,%f,%f" in the core's number form.
std::string UserSizeData(const ListItem& entry);

class MainDialogCore {
 public:
  // dialog: the main dialog's base (its profile path becomes the current
  // set's mode file); rootProfile: the open scanner's root profile (copied,
  // at most 259 characters; null: empty).
  MainDialogCore(TDialog2& dialog, const char* rootProfile);
  virtual ~MainDialogCore() = default;
  MainDialogCore(const MainDialogCore&) = delete;
  MainDialogCore& operator=(const MainDialogCore&) = delete;

  TDialog2& base() const { return dialog_; }
  SettingsContext& settings() const { return dialog_.context(); }

  // ---- Root profile
  // Replaces the root profile path (a null path changes nothing).
  void SetRootProfile(const char* path);
  const char* RootProfile() const { return rootProfile_; }
  // Reads [section+suffix] of the root profile into list: "Enable" (a root
  // without it shows the box "RootProfile Read ERR" with the path as its
  // text, owned by the dialog's window, and is read on), the entries
  // ItemName00 to ItemName99 with their keys, "SettingList", "Current",
  // "DialogMode". False only when the entry array cannot be allocated.
  bool ReadRootProfile(SettingsSetList& list, const char* section, const char* sectionSuffix);
  // [section+sectionSuffix] key+keySuffix of the root profile (default
  // "err") into out (size bytes); true when the value is not "err".
  bool ReadRootItem(char* out, const char* section, const char* sectionSuffix, const char* key,
                    const char* keySuffix, DWORD size);

  // ---- The settings-set list and the load of a set
  // Reads the list from the root profile and, when it was read, loads the
  // current set: the navigation state follows the list, the dialog's
  // profile path becomes the current entry's mode file ("" when the list
  // has no entry). False when the entries could not be allocated or the
  // model could not be loaded (then the load-failed mark is set).
  bool ReadSetList();
  // Loads the mode file of the dialog's profile path: the caption hook, the
  // tabs (ReadTabFlags, the ShowTabs hook, current tab 0), the settings
  // model, the area restrictions, the document area, the item rules, the
  // dither override and the available orientations of the preview block.
  // False when the model could not be loaded.
  bool LoadSetting();
  // The tab-kind table and the four tab marks from [ImageTAB], [SectionTAB],
  // [EndorserTAB] and [OtherTAB] "Enable" of the mode file.
  void ReadTabFlags();
  // ReadTabFlags, the ShowTabs hook, current tab 0.
  void BuildTabs();
  // When the list was read: the entries and then the settings model are
  // released (the start of a reload).
  void ReleaseSetList();

  // ---- Writers
  // SaveCurrentItems; when the list was read, root [Mode] "Current" (the
  // current entry's number) and "DialogMode" ("Detail" or "Easy"); in the
  // Detail layout the CommitCurrentPage hook; the root profile flushed.
  void SaveCurrentMode();
  // The current settings into the mode file: the main keys, then the five
  // writers (each only with its tab), then the mode file flushed.
  void SaveCurrentItems();
  void WriteImageItems();
  void WriteSectionItems();
  void WriteFilterItems();
  void WriteEndorserItems();
  void WriteRealEndorser();
  // After a failed write of a "Current" (or "String") key; does nothing.
  void ReportWriteError(const char* key, const char* text, int kind);

  // ---- Area restrictions
  // [AreaRestrictionIMG] of the mode file into the context's AreaLimits (the
  // resolutions, frame memory, steps, frame resolution, the eight Max pairs),
  // then SelectAreaLimits.
  void ReadAreaRestriction();
  // ClampResolution; the binary and grey extents from the flatbed or the
  // feeder pairs by the Adf value; the active extents by the composition.
  void SelectAreaLimits();

  // ---- Data size
  // The image area in pixels and the composition value, as the main
  // controls' refresh computes them (the working texts as they are) or, with
  // rescaled, as the recalculation does (pixel texts rescaled from the
  // written-at to the current resolutions; the model is not changed).
  DataSizeInputs AreaDataSize(bool rescaled) const;
  // DataSizeText with the current DocumentSize value.
  std::string DataSizeTextOf(const DataSizeInputs& inputs) const;

  // ---- Fields of the main dialog
  int layout = kEasyLayout;
  unsigned char loadFailed = 0;  // the model of the current set could not be loaded
  unsigned char imageTab = 0, sectionTab = 0, endorserTab = 0, otherTab = 0;
  int tabCount = 0;
  int currentTab = 0;
  int tabKinds[kMaxTabs] = {};
  SettingsSetList setList;
  // Navigation of the set row: first visible, current and count.
  int firstVisible = 0;
  int currentSet = 0;
  int setCount = 0;
  DataSizeInputs dataSize;  // the inputs last shown

 protected:
  // ---- Hooks of the window side (nothing here)
  // LoadSetting's first step: the scanner name and the caption.
  virtual void UpdateSetCaption() {}
  // BuildTabs: the tab control from tabKinds / tabCount.
  virtual void ShowTabs() {}
  // The tooltips of the four main combo boxes (ReadSetList's end).
  virtual void RefreshComboTips() {}
  // SaveCurrentMode in the Detail layout: the current page's CommitPage.
  virtual void CommitCurrentPage() {}

 private:
  void WriteCurrent(const char* section, const char* value);
  void WriteKey(const char* section, const char* key, const char* value);
  std::string FarEdgeText(double value, int unit) const;

  TDialog2& dialog_;
  char rootProfile_[kPathSize] = {};
};
