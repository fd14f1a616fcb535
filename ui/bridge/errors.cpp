// Error texts: the code table, the language's error-text library, and the
// report to the program or, without one, a message box.

#include "bridge_state.h"

#include <algorithm>

namespace bridge {

namespace {

struct CodeText {
  int code;
  int id;
};

// Codes are the controller's 16-bit answers as the data source passes them;
// every other code takes 5063.
constexpr CodeText kCodes[] = {
    {0x2287, 5050}, {0x3020, 5050},
    {0x1020, 5051}, {0x2401, 5051},
    {0x2404, 5052}, {0x240A, 5052}, {0x2823, 5052}, {0x282A, 5052}, {0x8FF0, 5052}, {0x8FFF, 5052},
    {0x83A0, 5053},
    {0x8894, 5054},
    {0x8041, 5055}, {0x8043, 5055}, {0x8890, 5055}, {0x8891, 5055},
    {0x8630, 5056},
    {0x2828, 5057}, {0x8892, 5057}, {0x8893, 5057},
    {0x8200, 5058}, {0x8500, 5058}, {0x8600, 5058}, {0x8601, 5058}, {0x8602, 5058}, {0x8610, 5058},
    {0x8620, 5058}, {0x8816, 5058}, {0x8817, 5058}, {0x8818, 5058}, {0x8820, 5058}, {0x8821, 5058},
    {0x8840, 5058}, {0x8860, 5058}, {0x88A0, 5058},
    {0x2307, 5059}, {0x230D, 5059}, {0x2606, 5059},
    {0x2403, 5060}, {0x2702, 5060}, {0x2803, 5060}, {0x88C0, 5060},
    {0x240C, 5061}, {0x3070, 5061}, {0x88B0, 5061},
    {0x260C, 5062}, {0x260F, 5062},
    {0x2101, 5064},
    {0x3080, 5066},
    {0x260A, 5067}, {0x3090, 5067},
    {0x8029, 5068},
    {0x2150, 5069},
    {0x88CF, 5070},
    {0x2810, 5071},
    {0x2820, 5072},
    {0x2821, 5073},
    {0x2822, 5074},
    {0x282B, 5075},
    {0x2824, 5076},
    {0x2826, 5077},
    {0x2827, 5078},
    {0x2829, 5079},
    {0x8260, 5080},
};

constexpr int kOtherCode = 5063;
constexpr int kSelectionFormat = 5081;
constexpr char kCaption[] = "TWAIN Driver Ver.2";
// The texts of the library (255 characters) and the scanner-changed report.
constexpr std::size_t kTextMax = 255;

class ErrorLibrary {
 public:
  ErrorLibrary() : module_(LoadLibraryA(state().errorLibrary)) {}
  ~ErrorLibrary() {
    if (module_) FreeLibrary(module_);
  }
  explicit operator bool() const { return module_ != nullptr; }
  std::string Text(int id) const {
    char buffer[kTextMax + 1] = {};
    LoadStringA(module_, static_cast<UINT>(id), buffer, sizeof buffer);
    return buffer;
  }

 private:
  HMODULE module_;
};

// The report to the running program: "ui_eri.tmp", the kick, the wait for
// its acknowledgement (messages served meanwhile), then D2E_ERRORSHOWN.
// False when the report could not be handed to the program.
bool report(int code, std::string_view text) {
  State& s = state();
  uiproto::RemoveExchange(uiproto::kReportShownFile);
  if (!uiproto::WriteExchange(uiproto::kReportFile, uiproto::ReportText(code, text))) return false;
  if (!PostMessageA(s.program, uiproto::D2E_KICKERROR, 0, 0)) {
    uiproto::RemoveExchange(uiproto::kReportFile);
    return false;
  }
  {
    const DWORD start = GetTickCount();
    const DWORD bound = ErrorWaitMs();
    // The slice between looks at the folder; a message for this thread or
    // the program's end wakes it at once.
    constexpr DWORD kSliceMs = 20;
    for (;;) {
      MSG m;
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
      }
      if (uiproto::ExchangeExists(uiproto::kReportShownFile)) break;
      if (!s.running || s.child.handle < 0 || !w32::ProgramRunning(s.child)) break;
      if (bound && GetTickCount() - start >= bound) break;
      PauseFor(kSliceMs, true);
    }
  }
  uiproto::RemoveExchange(uiproto::kReportShownFile);
  uiproto::RemoveExchange(uiproto::kReportFile);  // when the program never took it
  Notify(uiproto::D2E_ERRORSHOWN, 0, 0);
  return true;
}

}  // namespace

int ErrorStringId(int code) {
  for (const auto& c : kCodes)
    if (c.code == code) return c.id;
  return kOtherCode;
}

std::string FillTwoPlaces(std::string_view format, std::string_view first, std::string_view second,
                          std::size_t max) {
  std::string out;
  int filled = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (filled < 2 && format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      out += filled++ == 0 ? first : second;
      ++i;
    } else {
      out += format[i];
    }
  }
  out.resize(w32::Utf8FitLength(out, max));
  return out;
}

int ShowError(HWND owner, int code) {
  ErrorLibrary library;
  if (!library) return 0;
  std::string text = library.Text(ErrorStringId(code));
  // The program puts the code in front itself; a report it cannot be given
  // (no program, or one that does not answer) goes to the message box.
  if (!ProgramAnswers() || !report(code, text)) {
    std::string full = std::to_string(code) + ":\r\n" + text;
    MessageBoxA(owner, full.c_str(), kCaption, MB_OK);
  }
  return 0;
}

int ShowSelectionError(HWND owner, int code, const char* first, const char* second) {
  ErrorLibrary library;
  if (!library) return 0;
  std::string text = FillTwoPlaces(library.Text(kSelectionFormat), first ? first : "", second ? second : "",
                                   kTextMax);
  if (!ProgramAnswers() || !report(code, text)) MessageBoxA(owner, text.c_str(), kCaption, MB_OK);
  return 0;
}

}  // namespace bridge
