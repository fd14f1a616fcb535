/*
 * Gives each test a fresh root, program state and message queue, and plays the bridge with a
 * window of the test's own process. A request posted to that window reaches Serve, which records
 * it with its input file and then runs the test's action or writes the scripted answer. Actions
 * and answers must therefore be registered before the request is made. TearDown undoes the shared
 * state.
 */
#include "shell_fixture.h"

#include <win32/files.h>
#include <win32/memory.h>
#include <win32/profile.h>
#include <win32/testing.h>

namespace shelltest {

namespace {
// The window procedure gets no object pointer, so it finds the running test here; null makes it
// ignore requests.
ShellTest* g_current = nullptr;
}  // namespace

void ShellTest::SetUp() {
  root_ = w32test::UseTemporaryRoot();
  ResetProgram();
  pump::Reset();
  pump::Install();
  PositionLog().clear();
  w32test::ClearMessageBoxLog();
  w32test::ClearMessageBoxAnswers();
  context_ = std::make_unique<SettingsContext>();
  Program().context = context_.get();
  g_current = this;
  bridge_ = w32test::CreateTestWindow(&ShellTest::BridgeProcedure);
  ASSERT_NE(bridge_, nullptr);
  Program().bridge = bridge_;
  pump::WatchBridge(bridge_);
  // A root profile without settings sets: the main dialog shows no set and
  // no box.
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, sizeof windows);
  const std::string root = std::string(windows) + "\\root.ini";
  WritePrivateProfileStringA("Mode", "Enable", "1", root.c_str());
  std::snprintf(Program().rootProfile, sizeof Program().rootProfile, "%s", root.c_str());
  // Counted last, so blocks allocated during set-up do not look like leaks of the test.
  live_ = w32test::GlobalLiveCount();
}

void ShellTest::TearDown() {
  // Null when a test has already destroyed the bridge itself.
  if (bridge_) w32test::DestroyTestWindow(bridge_);
  g_current = nullptr;
  pump::Reset();
  Program().context = nullptr;
  ResetProgram();
  context_.reset();
  w32test::ClearMessageBoxAnswers();
  w32test::UseRealClock();
  w32test::ResetSettings();
}

std::string ShellTest::UiFile(const char* name) const { return ExchangePath(name); }

bool ShellTest::Exists(const char* name) const { return ExchangeExists(name); }

std::string ShellTest::Read(const char* name) const {
  std::string data;
  return ReadExchange(name, &data, false) ? data : std::string("<missing>");
}

// Through the bridge's own writer.
void ShellTest::Write(const char* name, const std::string& data) const {
  ASSERT_TRUE(WriteExchange(name, data)) << name;
}

LRESULT CALLBACK ShellTest::BridgeProcedure(HWND, UINT message, WPARAM wParam, LPARAM) {
  if (g_current && message >= E2D_CLOSEDIALOGREQUEST && message <= E2D_GETSCANNERINFO)
    g_current->Serve(message, wParam);
  return 0;
}

void ShellTest::Serve(UINT message, WPARAM wParam) {
  const RequestFiles& files = FilesOf(message);
  Received r{message, wParam, {}, false};
  if (files.input) {
    std::string data;
    r.inputExisted = TakeExchange(files.input, &data, false);
    r.input = data;
  }
  // Recorded before the action runs, because an action may start a nested request, which must come
  // second in the list.
  received_.push_back(r);
  auto action = actions_.find(message);
  if (action != actions_.end()) {
    action->second(wParam);
    return;
  }
  auto answer = answers_.find(message);
  if (answer != answers_.end()) Write(files.output, answer->second);
  // Written after the output, since this file is what ends the requester's wait. Without a
  // scripted answer it stands alone, and the request returns its default.
  Write(files.done, "");
}

}  // namespace shelltest
