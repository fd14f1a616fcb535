// The settings program's progress notice in-process (offscreen): from
// D2E_SHOWPROGRESS to the progress dialog's first paint, with this process's
// platform window playing the bridge window. The close between rounds is not
// timed.
#include <benchmark/benchmark.h>

#include "client.h"
#include "frame.h"
#include "notice_dialogs.h"
#include "program.h"
#include "window_layer.h"

#include "settings/settings_context.h"

#include "win32/library.h"
#include "win32/system.h"
#include "win32/testing.h"

#include <protocol/ui_protocol.h>

#include "playing_bridge.h"

#include "offscreen_app.h"

#include <QApplication>
#include <QEvent>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

QApplication& App() { return OffscreenApp(); }

// Notes the first paint of the open progress dialog.
class PaintWatch : public QObject {
 public:
  bool painted = false;

 protected:
  bool eventFilter(QObject* target, QEvent* event) override {
    if (event->type() == QEvent::Paint && Program().progress && target == Program().progress) painted = true;
    return false;
  }
};

void BM_ShowProgressToFirstPaint(benchmark::State& state) {
  QApplication& app = App();
  w32test::UseTemporaryRoot();
  ResetProgram();
  pump::Reset();
  pump::Install();
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, sizeof windows);
  HMODULE english = LoadLibraryA((std::string(windows) + "\\twain_32\\kesto_v2\\ui\\QOR_ENG.dll").c_str());
  if (!english) {
    state.SkipWithError("no English resource library");
    return;
  }
  auto context = std::make_unique<SettingsContext>();
  Program().context = context.get();
  Program().resources = english;
  HWND bridge = w32test::CreateTestWindow(&playing::Bridge);
  Program().bridge = bridge;
  {
    TSDIDecFrame frame(*context);
    frame.client()->Create();
    PaintWatch watch;
    app.installEventFilter(&watch);
    for (auto _ : state) {
      watch.painted = false;
      SendMessageA(frame.hwnd(), uiproto::D2E_SHOWPROGRESS, 0, 3);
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
  pump::Reset();
  Program().context = nullptr;
  ResetProgram();
}
BENCHMARK(BM_ShowProgressToFirstPaint)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
