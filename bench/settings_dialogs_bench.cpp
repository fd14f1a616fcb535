// The settings program's dialogs in-process (offscreen), with this
// process's platform window playing the bridge window:
// - the progress notice, from D2E_SHOWPROGRESS to the progress dialog's
//   first paint (the close between rounds is not timed);
// - the main settings dialog on copies of the installed templates of the
//   family with every page, from its construction to its first paint (its
//   deletion between rounds is not timed).
#include <benchmark/benchmark.h>

#include "main_dialog.h"
#include "frame.h"
#include "notice_dialogs.h"
#include "program.h"
#include "qt_items.h"
#include "window_layer.h"

#include "settings/settings_context.h"

#include "win32/library.h"
#include "win32/profile.h"
#include "win32/system.h"
#include "win32/testing.h"

#include <protocol/ui_protocol.h>

#include "playing_bridge.h"

#include <QApplication>
#include <QEvent>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "bench_settings";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication app(argc, argv);
  return app;
}

// Notes the first paint of one widget.
class FirstPaint : public QObject {
 public:
  QObject* target = nullptr;
  bool painted = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched == target) painted = true;
    return false;
  }
};

// A fresh root, program values and queue; the Windows directory into
// windows and the English resource library (null, with the error given to
// the state, when it does not load).
HMODULE StartSession(benchmark::State& state, std::string* windows) {
  w32test::UseTemporaryRoot();
  ResetProgram();
  pump::Reset();
  pump::Install();
  char folder[MAX_PATH];
  GetWindowsDirectoryA(folder, sizeof folder);
  *windows = folder;
  HMODULE english = LoadLibraryA((*windows + "\\twain_32\\kesto_v2\\ui\\QOR_ENG.dll").c_str());
  if (!english) state.SkipWithError("no English resource library");
  return english;
}

void EndSession() {
  pump::Reset();
  Program().context = nullptr;
  ResetProgram();
}

void BM_ShowProgressToFirstPaint(benchmark::State& state) {
  QApplication& app = App();
  std::string windows;
  HMODULE english = StartSession(state, &windows);
  if (!english) return;
  auto context = std::make_unique<SettingsContext>();
  Program().context = context.get();
  Program().resources = english;
  HWND bridge = w32test::CreateTestWindow(&playing::Bridge);
  Program().bridge = bridge;
  {
    TSDIDecFrame frame(*context);
    frame.client()->Create();
    FirstPaint watch;
    app.installEventFilter(&watch);
    for (auto _ : state) {
      watch.painted = false;
      SendMessageA(frame.hwnd(), uiproto::D2E_SHOWPROGRESS, 0, 3);
      watch.target = Program().progress;
      while (!watch.painted && Program().progress) QApplication::processEvents(QEventLoop::AllEvents, 5);
      state.PauseTiming();
      SendMessageA(frame.hwnd(), uiproto::D2E_CLOSEPROGRESS, 0, 0);
      QApplication::processEvents();
      state.ResumeTiming();
    }
    app.removeEventFilter(&watch);
  }
  QApplication::processEvents();
  w32test::DestroyTestWindow(bridge);
  EndSession();
}
BENCHMARK(BM_ShowProgressToFirstPaint)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_MainDialogToFirstPaint(benchmark::State& state) {
  namespace fs = std::filesystem;
  QApplication& app = App();
  std::string windows;
  HMODULE english = StartSession(state, &windows);
  if (!english) return;
  w32test::SetSetting("language", "0x0409");
  // The root and the four sets of the family with every page.
  const std::string from = std::string(KESTO_PROFILE_TREE) + "/English/KSD-1100/";
  const std::string to = windows + "/twain_32/kesto_v2/Profile/";
  fs::create_directories(to);
  const char* const modes[] = {"SM", "PM", "OM", "FM"};
  const std::string root = to + "KS1000RP.ini";
  fs::copy_file(from + "KS1000RP.ini", root, fs::copy_options::overwrite_existing);
  for (int n = 0; n < 4; ++n) {
    const std::string mode = to + "KS1000" + modes[n] + ".ini";
    fs::copy_file(from + "KS1000" + modes[n] + ".ini", mode, fs::copy_options::overwrite_existing);
    WritePrivateProfileStringA("Mode", ("ItemFile0" + std::to_string(n)).c_str(), mode.c_str(), root.c_str());
  }
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, root.c_str());
  auto context = std::make_unique<SettingsContext>();
  QtDialogItems items;
  QtSummaryEdit summary;
  context->items = &items;
  context->summaryEdit = &summary;
  context->resources = reinterpret_cast<HINSTANCE>(english);
  Program().context = context.get();
  Program().resources = english;
  std::snprintf(Program().rootProfile, sizeof Program().rootProfile, "%s", root.c_str());
  FirstPaint watch;
  app.installEventFilter(&watch);
  for (auto _ : state) {
    auto dialog = std::make_unique<TZorbelDlgClient>(*context, nullptr, 2102, english, root.c_str());
    watch.target = dialog.get();
    watch.painted = false;
    if (!dialog->Create()) {
      state.SkipWithError("the main dialog was not made");
      break;
    }
    while (!watch.painted) QApplication::processEvents(QEventLoop::AllEvents, 5);
    state.PauseTiming();
    watch.target = nullptr;
    dialog.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    state.ResumeTiming();
  }
  app.removeEventFilter(&watch);
  EndSession();
}
BENCHMARK(BM_MainDialogToFirstPaint)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
