// The program-wide values of the settings program's core, in one object, so
// that each test (and the program) makes its own.
#pragma once

#include "settings/area_units.h"
#include "settings/cursor_port.h"
#include "settings/dialog_ports.h"
#include "settings/item_rules.h"
#include "settings/preview_params.h"
#include "settings/settings_model.h"
#include "settings/summary.h"

#include "gdi/wingdi.h"
#include "win32/types.h"

#include <string>

class TDialog2;

// The in-memory copy of one profile, in force only inside a model load.
struct ProfileCache {
  char* text = nullptr;  // the file and one NUL; null when no copy exists
  HGLOBAL block = 0;
  const TDialog2* owner = nullptr;  // the dialog that built it and holds its index
};

// The font listing the loader checks imprint faces with.
using FontLister = int(WINAPI*)(HDC dc, LPCSTR family, FONTENUMPROCA proc, LPARAM data);

struct SettingsContext {
  SettingsContext();
  ~SettingsContext();
  SettingsContext(const SettingsContext&) = delete;
  SettingsContext& operator=(const SettingsContext&) = delete;

  SettingsModel model;
  ProfileCache cache;
  AreaLimits limits;
  RuleMasks rules;
  PreviewParams preview;
  RecordingCursorPort recordedCursor;
  CursorPort* cursor = &recordedCursor;  // the program binds its own
  FontLister listFonts = EnumFontFamiliesA;
  FakeDialogItems fakeItems;
  DialogItemsPort* items = &fakeItems;  // the program binds its controls
  FakeSummaryEdit fakeSummaryEdit;
  SummaryEditPort* summaryEdit = &fakeSummaryEdit;  // the program binds its summary edits
  SummaryTable summary;  // the rows behind every summary edit
  PlatformMessageBox platformBox;
  MessageBoxPort* messageBox = &platformBox;
  // The language resource library (strings by id; null: none loaded).
  HINSTANCE resources = nullptr;
  HWND mainDialog = nullptr;  // owner of the range messages, target of the preview refresh
  std::string programTitle;
  // String 5112 of the language resources (LoadRangeSuffix); this English
  // text stands in while none is loaded.
  char rangeSuffix[256] = " is the range that can be set.";
};
