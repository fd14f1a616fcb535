// Program-wide values, language names, model strings and the button hold.

#include "program.h"

#include "main_dialog_port.h"

#include <model_names.h>

#include <win32/library.h>
#include <win32/profile.h>
#include <win32/system.h>

#include <cstdio>
#include <cstring>

namespace {

// Holds the values the settings program shares and answers what depends on them or on the system:
// help file name, platform, model strings and the button hold. Everyone reaches the single
// ProgramValues through Program(); it is not deleted, and ResetProgram overwrites it in place, so
// references to it stay valid. The model lookups compare the name up to its first "(", so they
// give the same answer before and after AppendScannerSuffix.
ProgramValues* g_values = new ProgramValues;

struct HelpName {
  LANGID language;
  const char* name;
};
constexpr HelpName kWin32sHelp[] = {
    {LANG_GERMAN, "QOR32g31.HLP"}, {LANG_FRENCH, "QOR32f31.HLP"}, {LANG_ITALIAN, "QOR32i31.HLP"}};
constexpr HelpName kHelp[] = {
    {LANG_GERMAN, "QOR32deu.HLP"},  {LANG_SPANISH, "QOR32spa.HLP"}, {LANG_FRENCH, "QOR32fra.HLP"},
    {LANG_ITALIAN, "QOR32ita.HLP"}, {LANG_JAPANESE, "QOR32.HLP"},   {LANG_DUTCH, "QOR32nld.HLP"},
    {LANG_PORTUGUESE, "QOR32por.HLP"},
};

// The model name up to its first "(".
void CutModel(const char* model, char* out, std::size_t size) {
  std::snprintf(out, size, "%s", model ? model : "");
  if (char* paren = std::strchr(out, '(')) *paren = 0;
}

template <std::size_t N>
bool Listed(const char* name, const char* const (&names)[N]) {
  for (const char* n : names)
    if (std::strcmp(name, n) == 0) return true;
  return false;
}

}  // namespace

ProgramValues& Program() { return *g_values; }

TDialog2Qt* MainDialog() { return g_values->client ? &g_values->client->AsDialog() : nullptr; }

void ResetProgram() {
  // The module is freed first, because the assignment below drops its handle.
  if (g_values->resources) FreeLibrary(g_values->resources);
  *g_values = ProgramValues{};
}

// The low ten bits of a language id are the primary language: 0x0C07 (German, Austria) becomes
// 0x07, the value the help tables list.
LANGID PrimaryLanguage() { return static_cast<LANGID>(GetSystemDefaultLangID() & 0x3FF); }

const char* HelpFileName(LANGID language, bool win32s) {
  if (win32s) {
    for (const HelpName& h : kWin32sHelp)
      if (h.language == language) return h.name;
    return "QOR32e31.HLP";
  }
  for (const HelpName& h : kHelp)
    if (h.language == language) return h.name;
  return "QOR32eng.HLP";
}

bool PlatformIsWin32s() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  return GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32s;
}

// Windows 95 and NT 4 give 0, as does a version query that fails.
int Ctl3dFlag() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExA(&info)) return 0;
  if (info.dwPlatformId == VER_PLATFORM_WIN32s) return 1;
  return info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion == 3 ? 1 : 0;
}

bool UiFolderPath(char* out, std::size_t size, const char* name) {
  char windows[MAX_PATH];
  UINT length = GetWindowsDirectoryA(windows, sizeof windows);
  if (size) out[0] = 0;
  // A buffer that is too small makes GetWindowsDirectoryA return the size it needs, so a length of
  // sizeof windows or more means there is no usable path.
  if (length == 0 || length >= sizeof windows) return false;
  int n = std::snprintf(out, size, "%s\\twain_32\\kesto_v2\\ui\\%s", windows, name);
  // snprintf returns the length the full path would have; a path that was cut is emptied, so the
  // caller does not open a wrong file.
  if (n < 0 || static_cast<std::size_t>(n) >= size) {
    if (size) out[0] = 0;
    return false;
  }
  return true;
}

// Unless size is zero or less, out ends as a valid string, empty on failure, so callers may use it
// without checking the result.
int LoadResourceString(HMODULE module, UINT id, char* out, int size) {
  if (size <= 0) return 0;
  out[0] = 0;
  if (!module) return 0;
  int n = LoadStringA(reinterpret_cast<HINSTANCE>(module), id, out, size);
  if (n <= 0) out[0] = 0;
  return n > 0 ? n : 0;
}

// The first list with the name decides. For a model in the second list, string 5015 is looked up
// as 5415.
UINT ModelStringOffset(const char* model) {
  char name[kTextSize];
  CutModel(model, name, sizeof name);
  if (Listed(name, models::kFeedControl)) return 200;
  if (Listed(name, models::kStatusFirmware)) return 400;
  if (Listed(name, models::kWaitCancelMore)) return 600;
  return 0;
}

int LoadModelString(HMODULE module, UINT id, char* out, int size) {
  return LoadResourceString(module, id + ModelStringOffset(Program().model), out, size);
}

bool ModelInWaitCancelGroup(const char* model) {
  char name[kTextSize];
  CutModel(model, name, sizeof name);
  return Listed(name, models::kFeedControl) || Listed(name, models::kWaitCancelMore);
}

bool ModelIsXr880(const char* model) {
  char name[kTextSize];
  CutModel(model, name, sizeof name);
  return std::strcmp(name, models::kXr880) == 0;
}

void AppendScannerSuffix(char* model, std::size_t size, const char* modeFile) {
  if (!model || size == 0 || !modeFile) return;
  const int current = static_cast<int>(GetPrivateProfileIntA("ScannerNameSEL", "Current", 0, modeFile));
  char key[24];
  std::snprintf(key, sizeof key, "ItemName%02d", current);
  char entry[kTextSize] = {};
  GetPrivateProfileStringA("ScannerNameSEL", key, "", entry, sizeof entry, modeFile);
  const std::size_t used = strnlen(model, size - 1);
  model[used] = 0;
  // strncat adds a terminator beyond its count, hence the extra 1: with size 10 and 6 characters
  // used, at most 3 more fit.
  if (const char* paren = std::strchr(entry, '(')) std::strncat(model, paren, size - used - 1);
}

void StartButtonHold() {
  ButtonHold& hold = Program().hold;
  hold.on = true;
  hold.start = GetTickCount();
  hold.length = GetPrivateProfileIntA("Mode", "FolioV2", 0, Program().rootProfile) != 0 ? 10000 : 1000;
}

bool ButtonHeld() {
  ButtonHold& hold = Program().hold;
  if (!hold.on) return false;
  // The unsigned difference survives the wrap of the tick counter: from 0xFFFFFF00 to 0x100 it
  // gives 512 ms.
  if (static_cast<DWORD>(GetTickCount() - hold.start) < hold.length) return true;
  // An expired hold is switched off for good; otherwise it would seem to run again once the
  // counter had come round.
  hold.on = false;
  return false;
}
