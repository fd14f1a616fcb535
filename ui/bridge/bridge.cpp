// The UI bridge "qor_ui.dll": loading, the bridge window, the settings
// program's start and close, and the notices to it.
//
// The bridge lives in the TWAIN application's process. Its window is a
// serviced window (the platform dispatches its messages under the host lock),
// so every export takes the host lock too: the bridge's state is only ever
// touched under it.

#include "bridge_state.h"

#include <win32/paths.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace bridge {

State& state() {
  static State s;
  return s;
}

namespace {

DWORD setting_ms(const char* key, DWORD fallback) {
  std::string v = w32::GetSetting(key);
  if (v.empty()) return fallback;
  char* end = nullptr;
  unsigned long n = std::strtoul(v.c_str(), &end, 10);
  if (!end || *end || v[0] == '-' || n > 0xFFFFFFFFul) return fallback;
  return static_cast<DWORD>(n);
}

// ---- Loading ------------------------------------------------------------------

const char* error_library_name() {
  switch (GetSystemDefaultLangID() & 0x3FF) {
    case 7: return "ERR_GER.dll";
    case 10: return "ERR_SPA.dll";
    case 12: return "ERR_FRA.dll";
    case 16: return "ERR_ITA.dll";
    case 17: return "ERR_JPN.dll";
    case 19: return "ERR_DUT.dll";
    case 22: return "ERR_POR.dll";
    default: return "ERR_ENG.dll";
  }
}

template <typename F>
void bind(HMODULE module, F& slot, const char* name) {
  slot = module ? reinterpret_cast<F>(GetProcAddress(module, name)) : nullptr;
  if (!slot) {
    std::string text = std::string(name) + "() failed.";
    MessageBoxA(nullptr, text.c_str(), "", MB_OK | MB_ICONWARNING);
  }
}

// The data source the source manager loaded: the one at the Windows
// directory's path (a link to the installed file, opened by its real path),
// or one of that name already in the process; only when neither is loaded is
// it loaded here. Either way the bridge holds one reference of its own.
HMODULE reference_data_source() {
  const std::string path = uiproto::KestoPath("ktwsrc32.ds");
  HMODULE loaded = GetModuleHandleA(path.c_str());
  if (!loaded) loaded = GetModuleHandleA("ktwsrc32.ds");
  if (loaded) {
    char file[MAX_PATH * 4] = {};
    DWORD n = GetModuleFileNameA(loaded, file, sizeof file);
    if (n > 0 && n < sizeof file) {
      HMODULE same = LoadLibraryA(file);
      if (same == loaded) return same;
      if (same) FreeLibrary(same);
    }
  }
  return LoadLibraryA(path.c_str());
}

void attach() {
  State& s = state();
  std::string errors = uiproto::ExchangePath(error_library_name());
  lstrcpynA(s.errorLibrary, errors.c_str(), sizeof s.errorLibrary);
  DataSource& d = s.ds;
  d.module = reference_data_source();
  bind(d.module, d.twScan, "twScan");
  bind(d.module, d.twScanPreview, "twScanPreview");
  bind(d.module, d.twCancelScan, "twCancelScan");
  bind(d.module, d.twSelectMode, "twSelectMode");
  bind(d.module, d.twAddMode, "twAddMode");
  bind(d.module, d.twDeleteMode, "twDeleteMode");
  bind(d.module, d.twRenameMode, "twRenameMode");
  bind(d.module, d.twSelectScanner, "twSelectScanner");
  bind(d.module, d.twCloseDialogRequest, "twCloseDialogRequest");
  bind(d.module, d.twAddScanArea, "twAddScanArea");
  bind(d.module, d.twDeleteScanArea, "twDeleteScanArea");
  bind(d.module, d.twRenameScanArea, "twRenameScanArea");
  bind(d.module, d.twGetVersion, "twGetVersion");
  bind(d.module, d.twRefreshScanner, "twRefreshScanner");
  bind(d.module, d.twGetScannerInfo, "twGetScannerInfo");
  uiproto::RemoveStaleFiles();
}

void detach() {
  w32::HostLockHold hold;
  State& s = state();
  // The window's servicing ends first (and with it, while the program runs,
  // the close loop), so nothing dispatches into this library once it goes.
  if (s.window) DestroyWindow(s.window);
  s.window = nullptr;
  if (s.child.handle >= 0) EndProgram(true);
  HMODULE module = s.ds.module;
  s.ds = DataSource{};
  if (module) FreeLibrary(module);
}

__attribute__((constructor)) void on_load() { attach(); }
__attribute__((destructor)) void on_unload() { detach(); }

// ---- The bridge window ----------------------------------------------------------

INT_PTR CALLBACK bridge_procedure(HWND window, UINT message, WPARAM wParam, LPARAM) {
  State& s = state();
  if (message >= uiproto::E2D_CLOSEDIALOGREQUEST && message <= uiproto::E2D_GETSCANNERINFO) {
    ServeRequest(message, wParam);
  } else if (message == WM_SHOWWINDOW) {
    if (s.program && wParam == 1) ShowWindow(s.program, SW_RESTORE);
    if (s.program && wParam == 0) ShowWindow(s.program, SW_MINIMIZE);
  } else if (message == WM_DESTROY) {
    if (s.running) CloseProgramLoop();
    if (s.window == window) s.window = nullptr;
  } else if (message == kProgramEnded) {
    ProgramEnded();
  }
  return 0;
}

// Waits for the handshake: true with the program window set; false when the
// program ended, named a window not its own for ever, or the bound passed.
bool await_handshake() {
  State& s = state();
  const DWORD start = GetTickCount();
  const DWORD bound = HandshakeTimeoutMs();
  for (;;) {
    std::string content;
    if (uiproto::ReadExchange(uiproto::kHandshakeFile, &content)) {
      HWND frame = nullptr;
      DWORD owner = 0;
      // Only a window of the program just started counts; another one is
      // left where it is (and goes with the stale files).
      if (uiproto::ParseHandshake(content, &frame) && GetWindowThreadProcessId(frame, &owner) != 0 &&
          owner == static_cast<DWORD>(s.child.pid)) {
        uiproto::RemoveExchange(uiproto::kHandshakeFile);
        s.program = frame;
        return true;
      }
    }
    if (!w32::ProgramRunning(s.child)) return false;
    if (GetTickCount() - start >= bound) return false;
    PauseFor(PollMs(), false);
  }
}

}  // namespace

// ---- Settings -------------------------------------------------------------------

DWORD PollMs() { return setting_ms("ui_poll_ms", 500); }
DWORD RenamePauseMs() { return setting_ms("ui_rename_pause_ms", 300); }
DWORD HandshakeTimeoutMs() { return setting_ms("ui_handshake_timeout_ms", 60000); }
DWORD CloseBusyTimeoutMs() { return setting_ms("ui_close_busy_timeout_ms", 60000); }
DWORD ErrorWaitMs() { return setting_ms("ui_error_wait_ms", 0); }

// ---- The program ----------------------------------------------------------------

void ProgramWatch::Start(int handle, HWND window) {
  Stop();
  stop_ = ::eventfd(0, EFD_CLOEXEC);
  if (stop_ < 0) return;
  int stop = stop_;
  thread_ = std::thread([handle, window, stop] {
    pollfd fds[2] = {{handle, POLLIN, 0}, {stop, POLLIN, 0}};
    for (;;) {
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || (fds[1].revents & POLLIN)) return;
      if (fds[0].revents) {
        PostMessageA(window, kProgramEnded, 0, 0);
        return;
      }
    }
  });
}

void ProgramWatch::Stop() {
  if (stop_ < 0) return;
  std::uint64_t one = 1;
  ssize_t written = ::write(stop_, &one, sizeof one);
  (void)written;
  if (thread_.joinable()) thread_.join();
  ::close(stop_);
  stop_ = -1;
}

void AnswerProbe::Start(HWND program) {
  if (!answering_) return;  // asking already
  Stop();
  answering_ = false;
  {
    std::lock_guard lock(mutex_);
    stop_ = false;
  }
  const auto pause = std::chrono::milliseconds(PollMs());
  thread_ = std::thread([this, program, pause] {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      lock.unlock();
      const auto asked = std::chrono::steady_clock::now();
      SetLastError(ERROR_SUCCESS);
      SendMessageA(program, WM_NULL, 0, 0);
      const bool answered = GetLastError() != ERROR_TIMEOUT;
      lock.lock();
      // Answered, or gone: either way nothing waits in vain any more.
      if (answered) break;
      // Refused at once (the platform knows the process does not answer):
      // asked again after a pause.
      stopped_.wait_until(lock, asked + pause, [this] { return stop_; });
    }
    answering_ = true;
  });
}

void AnswerProbe::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stopped_.notify_all();
  if (thread_.joinable()) thread_.join();
  answering_ = true;
}

void PauseFor(DWORD ms, bool pump) {
  State& s = state();
  int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch >= 0) {
    std::string folder = w32::HostPath(uiproto::ExchangePath(""));
    if (::inotify_add_watch(watch, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE) < 0) {
      ::close(watch);
      watch = -1;
    }
  }
  pollfd fds[3];
  nfds_t n = 0;
  if (watch >= 0) fds[n++] = {watch, POLLIN, 0};
  if (s.child.handle >= 0) fds[n++] = {s.child.handle, POLLIN, 0};
  if (pump) fds[n++] = {w32::QueueDescriptor(), POLLIN, 0};
  ::poll(fds, n, static_cast<int>(std::min<DWORD>(ms, 0x7FFFFFFF)));
  if (watch >= 0) ::close(watch);
}

void EndProgram(bool terminate) {
  State& s = state();
  s.watch.Stop();
  if (s.child.handle >= 0 && terminate) w32::TerminateProgram(s.child);
  s.probe.Stop();  // its ask ends with the program
  if (s.child.handle >= 0) {
    // The end of a program that agreed to close, or was killed, is near:
    // wait for it (bounded), then make sure.
    pollfd fd = {s.child.handle, POLLIN, 0};
    if (w32::ProgramRunning(s.child)) ::poll(&fd, 1, static_cast<int>(std::min<DWORD>(CloseBusyTimeoutMs(), 0x7FFFFFFF)));
    if (w32::ProgramRunning(s.child)) {
      w32::TerminateProgram(s.child);
      ::poll(&fd, 1, -1);
    }
    w32::ProgramRunning(s.child);  // reaps it
    w32::CloseProgram(&s.child);
  }
  s.program = nullptr;
  s.running = false;
  // Nobody reads what a gone program left or asked for.
  uiproto::RemoveStaleFiles();
}

void CloseProgramLoop() {
  State& s = state();
  const DWORD start = GetTickCount();
  const DWORD bound = CloseBusyTimeoutMs();
  bool busy_too_long = false;
  while (s.program) {
    if (!w32::ProgramRunning(s.child)) break;
    // A program that does not answer is ended, not asked again.
    if (!s.probe.Answering()) {
      busy_too_long = true;
      break;
    }
    SetLastError(ERROR_SUCCESS);
    LRESULT answer = SendMessageA(s.program, uiproto::D2E_CLOSE, 0, 0);
    if (answer == 1) {
      Sleep(PollMs());
      break;
    }
    if (GetLastError() == ERROR_TIMEOUT) {
      busy_too_long = true;
      break;
    }
    // Its window is gone: the program is ending (or ended).
    if (GetLastError() == ERROR_INVALID_WINDOW_HANDLE || !IsWindow(s.program)) break;
    if (GetTickCount() - start >= bound) {
      busy_too_long = true;
      break;
    }
    Sleep(PollMs());
    // A program busy with a request of its own waits for the bridge window
    // to serve it: this thread holds the host lock, so the I/O thread cannot.
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  }
  // A program that agreed or whose window went gets its bounded time to end.
  EndProgram(busy_too_long);
}

void ProgramEnded() {
  State& s = state();
  if (!s.running || s.child.handle < 0 || w32::ProgramRunning(s.child)) return;
  EndProgram(false);
  // The application would otherwise wait in state 5 for a close request.
  if (s.ds.twCloseDialogRequest) s.ds.twCloseDialogRequest();
}

LRESULT Notify(UINT message, WPARAM wParam, LPARAM lParam) {
  State& s = state();
  if (!s.program || !s.probe.Answering()) return 0;
  SetLastError(ERROR_SUCCESS);
  LRESULT answer = SendMessageA(s.program, message, wParam, lParam);
  if (answer == 0 && GetLastError() == ERROR_TIMEOUT) s.probe.Start(s.program);
  return answer;
}

bool ProgramAnswers() {
  State& s = state();
  return s.running && s.probe.Answering();
}

}  // namespace bridge

using namespace bridge;

#define UIF_EXPORT extern "C" W32_EXPORT

UIF_EXPORT HWND WINAPI uifOpen(HWND parent, const char* rootProfile, SC_SCANNER_RECORD* record) {
  w32::HostLockHold hold;
  State& s = state();
  if (s.window) {  // one program per bridge: an earlier one closes first
    HWND old = s.window;
    DestroyWindow(old);
    s.window = nullptr;
  }
  s.parent = parent;
  lstrcpynA(s.rootProfile, rootProfile ? rootProfile : "", sizeof s.rootProfile);
  if (record)
    std::memcpy(&s.record, record, sizeof s.record);
  else
    s.record = SC_SCANNER_RECORD{};
  // The application's window is usually none of the platform's: then the
  // bridge window has no owner.
  HWND owner = parent && IsWindow(parent) ? parent : nullptr;
  HWND window = CreateDialogParamA(GetModuleHandleA("qor_ui.dll"), reinterpret_cast<LPCSTR>(1), owner,
                                   bridge_procedure, 0);
  if (!window) {
    MessageBoxA(parent, "Failed CreateDialog() in uifOpen()", "TWAIN V2", MB_OK);
    return nullptr;
  }
  s.window = window;
  w32::ServeWindow(window);
  MoveWindow(window, -100, -100, 0, 0, FALSE);

  char vendor[sizeof s.record.szVendor + 1] = {};
  std::memcpy(vendor, s.record.szVendor, sizeof s.record.szVendor);
  // Started with its arguments one by one: a profile path or vendor name
  // with blanks arrives whole.
  const std::vector<std::string> arguments =
      uiproto::CommandArguments(uiproto::ProgramPath(), s.rootProfile, window, parent, vendor);
  s.program = nullptr;
  uiproto::RemoveExchange(uiproto::kHandshakeFile);
  if (w32::LaunchProgramArguments(arguments, SW_SHOWNORMAL, &s.child) != 33) {
    DestroyWindow(window);
    s.window = nullptr;
    return nullptr;
  }
  // Only the program just started may post to the bridge window.
  w32::RestrictWindow(window, static_cast<DWORD>(s.child.pid));
  if (!await_handshake()) {
    EndProgram(true);
    DestroyWindow(window);
    s.window = nullptr;
    return nullptr;
  }
  s.running = true;
  s.watch.Start(s.child.handle, window);
  SetFocus(s.program);
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (parent == nullptr && GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32s)
    Notify(uiproto::D2E_TOPMOST, 0, 0);
  return window;
}

UIF_EXPORT int WINAPI uifClose() {
  w32::HostLockHold hold;
  State& s = state();
  if (s.running) CloseProgramLoop();
  if (s.window) {
    HWND window = s.window;
    DestroyWindow(window);
    s.window = nullptr;
  }
  return 0;
}

UIF_EXPORT int WINAPI uifEndOfScan() {
  w32::HostLockHold hold;
  Notify(uiproto::D2E_ENDOFSCAN, 0, 0);
  return 0;
}

UIF_EXPORT HWND WINAPI uifShowProgressDialog(HWND owner, int pages) {
  w32::HostLockHold hold;
  if (!state().program) return nullptr;
  uiproto::RemoveExchange(uiproto::kProgressFile);  // an old answer answers nothing
  Notify(uiproto::D2E_SHOWPROGRESS, static_cast<WPARAM>(reinterpret_cast<std::uintptr_t>(owner)),
         static_cast<LPARAM>(pages));
  std::string content;
  HWND progress = nullptr;
  if (uiproto::TakeExchange(uiproto::kProgressFile, &content)) uiproto::ParseWindow(content, &progress);
  return progress;
}

UIF_EXPORT int WINAPI uifCloseProgressDialog() {
  w32::HostLockHold hold;
  Notify(uiproto::D2E_CLOSEPROGRESS, 0, 0);
  return 0;
}

UIF_EXPORT int WINAPI uifSetProgress(int progress, int page) {
  w32::HostLockHold hold;
  Notify(uiproto::D2E_SETPROGRESS, static_cast<WPARAM>(static_cast<unsigned>(progress)), static_cast<LPARAM>(page));
  return 0;
}

UIF_EXPORT int WINAPI uifOpenWaitingDialog(int withCancel, int variant) {
  w32::HostLockHold hold;
  if (withCancel != 0 && withCancel != 1) return 1;  // no such dialog: nothing is opened
  UINT message = withCancel == 1 ? uiproto::D2E_OPENWAITINGDIALOG : uiproto::D2E_OPENWAITINGDIALOG_NC;
  return Notify(message, variant != 0 ? 1 : 0, 0) == 1 ? 0 : 1;
}

UIF_EXPORT int WINAPI uifCloseWaitingDialog() {
  w32::HostLockHold hold;
  return Notify(uiproto::D2E_CLOSEWAITINGDIALOG, 0, 0) == 1 ? 0 : 1;
}

UIF_EXPORT int WINAPI uifError(HWND owner, int code) {
  w32::HostLockHold hold;
  return ShowError(owner, code);
}

UIF_EXPORT int WINAPI uifSelectionError(HWND owner, int code, const char* first, const char* second) {
  w32::HostLockHold hold;
  return ShowSelectionError(owner, code, first, second);
}

// The exports have the types the data source binds them by.
static_assert(std::is_same_v<decltype(&uifOpen), LPFN_uifOpen>);
static_assert(std::is_same_v<decltype(&uifClose), LPFN_uifClose>);
static_assert(std::is_same_v<decltype(&uifShowProgressDialog), LPFN_uifShowProgressDialog>);
static_assert(std::is_same_v<decltype(&uifSetProgress), LPFN_uifSetProgress>);
static_assert(std::is_same_v<decltype(&uifCloseProgressDialog), LPFN_uifCloseProgressDialog>);
static_assert(std::is_same_v<decltype(&uifError), LPFN_uifError>);
static_assert(std::is_same_v<decltype(&uifEndOfScan), LPFN_uifEndOfScan>);
static_assert(std::is_same_v<decltype(&uifOpenWaitingDialog), LPFN_uifOpenWaitingDialog>);
static_assert(std::is_same_v<decltype(&uifCloseWaitingDialog), LPFN_uifCloseWaitingDialog>);
static_assert(std::is_same_v<decltype(&uifSelectionError), LPFN_uifSelectionError>);
