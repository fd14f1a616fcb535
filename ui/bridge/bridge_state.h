// The UI bridge's module state and the pieces its files share.
#pragma once

#include <bridge/ui_api.h>
#include <protocol/ui_protocol.h>
#include <win32.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace bridge {

// The data source's 15 entry points (each may be missing).
struct DataSource {
  HMODULE module = nullptr;
  LPFN_twScan twScan = nullptr;
  LPFN_twScanPreview twScanPreview = nullptr;
  LPFN_twCancelScan twCancelScan = nullptr;
  LPFN_twSelectMode twSelectMode = nullptr;
  LPFN_twAddMode twAddMode = nullptr;
  LPFN_twDeleteMode twDeleteMode = nullptr;
  LPFN_twRenameMode twRenameMode = nullptr;
  LPFN_twSelectScanner twSelectScanner = nullptr;
  LPFN_twCloseDialogRequest twCloseDialogRequest = nullptr;
  LPFN_twAddScanArea twAddScanArea = nullptr;
  LPFN_twDeleteScanArea twDeleteScanArea = nullptr;
  LPFN_twRenameScanArea twRenameScanArea = nullptr;
  LPFN_twGetVersion twGetVersion = nullptr;
  LPFN_twRefreshScanner twRefreshScanner = nullptr;
  LPFN_twGetScannerInfo twGetScannerInfo = nullptr;
};

// Watches the settings program's handle on a thread of its own and posts
// kProgramEnded to the bridge window when the program ends.
class ProgramWatch {
 public:
  void Start(int handle, HWND window);
  void Stop();  // joins the thread
  ~ProgramWatch() { Stop(); }

 private:
  std::thread thread_;
  int stop_ = -1;  // eventfd
};

// Whether the settings program answers its notices. After a notice that
// timed out the program counts as not answering: a thread of its own then
// asks it (WM_NULL, each ask bounded like any send; one that the platform
// refuses at once, since the program's process answers nothing, is asked
// again after a poll pause) until it answers again or ends.
class AnswerProbe {
 public:
  bool Answering() const { return answering_; }
  // Marks the program as not answering and starts asking it.
  void Start(HWND program);
  // Stops asking (joins the thread); the next program starts as answering.
  void Stop();
  ~AnswerProbe() { Stop(); }

 private:
  std::thread thread_;
  std::atomic<bool> answering_{true};
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;  // under mutex_
};

struct State {
  char errorLibrary[MAX_PATH] = {};
  DataSource ds;
  HWND window = nullptr;  // the bridge window
  HWND parent = nullptr;  // as uifOpen received it
  char rootProfile[MAX_PATH] = {};
  SC_SCANNER_RECORD record{};
  HWND program = nullptr;  // the settings program's main frame
  bool running = false;
  w32::LaunchedProgram child;
  ProgramWatch watch;
  AnswerProbe probe;
};
State& state();

// A private message of the bridge window: the program has ended.
constexpr UINT kProgramEnded = WM_USER + 0x70;

// Settings of the bridge (milliseconds); an unset or unreadable setting gives
// its default (a set 0 is 0).
DWORD PollMs();
DWORD RenamePauseMs();
DWORD HandshakeTimeoutMs();
DWORD CloseBusyTimeoutMs();
// 0: no bound.
DWORD ErrorWaitMs();

// The request handler's part of the window procedure.
void ServeRequest(UINT message, WPARAM wParam);

// Sends a notice to the program; 0 while no program runs. A program that
// does not answer is not waited for: the notice is dropped (answer 0) until
// it answers again, and a notice that times out marks it so.
LRESULT Notify(UINT message, WPARAM wParam, LPARAM lParam);
// The program runs and answers its notices.
bool ProgramAnswers();
// The close loop: asks the program to close until it agrees, ends, or stays
// busy beyond its bound; then forgets it and reaps it.
void CloseProgramLoop();
// The program has ended by itself: forget it, reap it, tell the data source.
void ProgramEnded();
// Waits up to ms (real time) for a change in the exchange folder, the
// program's end or (pump) a message for this thread.
void PauseFor(DWORD ms, bool pump);
// Ends the program (when it runs) and reaps it; removes what is left of the
// exchange files.
void EndProgram(bool terminate);

// The error texts.
int ErrorStringId(int code);
int ShowError(HWND owner, int code);
int ShowSelectionError(HWND owner, int code, const char* first, const char* second);
// Fills the two "%s" places of a format (nothing else of it is read); at most
// max bytes, cut on a character boundary.
std::string FillTwoPlaces(std::string_view format, std::string_view first, std::string_view second,
                          std::size_t max);

}  // namespace bridge
