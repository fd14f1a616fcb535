// The settings program's program-wide values (one copy, reset by each test),
// the language resources' and help file's names, the model-dependent strings
// and the button hold.
#pragma once

#include "settings/settings_context.h"

#include <win32/types.h>

#include <cstddef>

class MainDialogPort;
class QWidget;

constexpr std::size_t kTextSize = 256;

// Set by the notices that close a progress, waiting or error notice; some
// commands ignore a press while it runs.
struct ButtonHold {
  bool on = false;
  DWORD start = 0;
  DWORD length = 0;
};

struct ProgramValues {
  char rootProfile[260] = {};
  HWND bridge = nullptr;
  HWND twainParent = nullptr;
  char vendor[kTextSize] = {};
  char model[kTextSize] = {};
  char title[kTextSize] = {};
  char version[kTextSize] = {};
  LANGID language = 0;
  HMODULE resources = nullptr;
  char errorLibrary[260] = {};
  char helpFile[260] = {};
  int ctl3d = 0;
  bool closing = false;
  ButtonHold hold;
  // The main dialog's height change between its layouts, computed at the
  // first switch (0 until then).
  int layoutDelta = 0;
  // The open notice dialogs (TProgressDlg, TScanWaitDlg, TScanWaitDlg_NC);
  // null when none is open. Each dialog clears its own when it goes.
  QWidget* progress = nullptr;
  QWidget* waiting = nullptr;
  QWidget* waitingNc = nullptr;
  // The main dialog while it exists (main_dialog_port.h).
  MainDialogPort* client = nullptr;
  HWND clientWindow = nullptr;
  // The endorser page's window while that page exists.
  HWND endorserPage = nullptr;
  SettingsContext* context = nullptr;
};

ProgramValues& Program();
// Frees what the values hold (the resource module) and clears them.
void ResetProgram();

// The language code: the system default language with its low 10 bits kept.
LANGID PrimaryLanguage();
// The libraries' names by language: LanguageLibraryName (settings/language.h).
// The help file's name for the language; win32s: the platform is Win32s.
const char* HelpFileName(LANGID language, bool win32s);
// Whether the platform is Win32s (platform id 0).
bool PlatformIsWin32s();
// 1 on Win32s and Windows NT 3.x, else 0.
int Ctl3dFlag();

// "<Windows directory>\twain_32\kesto_v2\ui\<name>" into out (at most
// size - 1 characters); false when it does not fit.
bool UiFolderPath(char* out, std::size_t size, const char* name);

// A string of the resource module; "" (answer 0) when it is missing.
int LoadResourceString(HMODULE module, UINT id, char* out, int size);
// The string whose id depends on the model name (Program().model cut at its
// first "("): +200 for the feed-control group, +400 the status-firmware
// group, +600 the names the wait-cancel group adds, tried in that order.
int LoadModelString(HMODULE module, UINT id, char* out, int size);
// The amount LoadModelString adds for a model name (cut at "(" first).
UINT ModelStringOffset(const char* model);
// The model name cut at its first "(" is one of the wait-cancel group's
// (the feed-control names and those it adds), or equals "XR880".
bool ModelInWaitCancelGroup(const char* model);
bool ModelIsXr880(const char* model);

// The settings set's scanner suffix: [ScannerNameSEL] "ItemName%02d" of
// "Current" of the mode file; when it holds a "(", the text from there to its
// end is appended to the model name (size bytes).
void AppendScannerSuffix(char* model, std::size_t size, const char* modeFile);

// Starts the hold: 10,000 ms when the root profile's [Mode] "FolioV2" is not
// 0, else 1,000 ms, from the platform clock's tick count.
void StartButtonHold();
// Whether a press is to be ignored now; a press after the hold clears it.
bool ButtonHeld();
