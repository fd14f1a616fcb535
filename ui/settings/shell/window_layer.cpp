// Window ids for the program's widgets, the queue served in Qt's loop, the
// bridge watch and window positions.

#include "window_layer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QWidget>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <utility>

namespace {

std::map<HWND, WindowHost*>& ByHwnd() {
  static auto* m = new std::map<HWND, WindowHost*>;
  return *m;
}
std::map<const QWidget*, WindowHost*>& ByWidget() {
  static auto* m = new std::map<const QWidget*, WindowHost*>;
  return *m;
}

// The host under construction: CreateDialogParam sends WM_INITDIALOG before
// it answers the id.
WindowHost* g_creating = nullptr;

std::function<bool(HWND, WPARAM)>& CommandFilter() {
  static auto* f = new std::function<bool(HWND, WPARAM)>;
  return *f;
}

struct PumpState {
  QSocketNotifier* notifier = nullptr;
  HWND bridge = nullptr;
  DWORD peer = 0;  // the bridge window's process (0: none watched yet)
  bool gone = false;
  std::vector<std::function<void()>> handlers;
  std::vector<QPointer<QDialog>> modals;
};
PumpState& State() {
  static auto* s = new PumpState;
  return *s;
}

void BridgeLost() {
  PumpState& s = State();
  if (s.gone) return;
  s.gone = true;
  pump::RejectModals();
  std::vector<std::function<void()>> handlers = s.handlers;
  for (auto& h : handlers) h();
}

// Only this process and the bridge's may reach a window of the program:
// messages such as WM_HELP carry pointers, which another process could aim
// anywhere. Before a bridge is watched, this process alone.
void Restrict(HWND window) {
  const DWORD peer = State().peer;
  w32::RestrictWindow(window, peer ? peer : static_cast<DWORD>(::getpid()));
}

}  // namespace

WindowHost::WindowHost(QWidget* widget) : widget_(widget) {
  g_creating = this;
  hwnd_ = CreateDialogParamA(nullptr, nullptr, nullptr, &WindowHost::Procedure, 0);
  g_creating = nullptr;
  if (hwnd_) {
    Restrict(hwnd_);
    ByHwnd()[hwnd_] = this;
  }
  ByWidget()[widget_] = this;
}

WindowHost::~WindowHost() {
  ByWidget().erase(widget_);
  if (hwnd_) {
    ByHwnd().erase(hwnd_);
    DestroyWindow(hwnd_);
  }
}

LRESULT WindowHost::HandleMessage(UINT, WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

WindowHost* WindowHost::FromHwnd(HWND window) {
  auto it = ByHwnd().find(window);
  return it == ByHwnd().end() ? nullptr : it->second;
}

WindowHost* WindowHost::FromWidget(const QWidget* widget) {
  auto it = ByWidget().find(widget);
  return it == ByWidget().end() ? nullptr : it->second;
}

HWND WindowHost::HwndOf(const QWidget* widget) {
  WindowHost* host = FromWidget(widget);
  return host ? host->hwnd() : nullptr;
}

LRESULT CALLBACK WindowHost::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowHost* host = FromHwnd(window);
  if (!host && message == WM_INITDIALOG) host = g_creating;
  if (!host) return 0;
  if (message == WM_COMMAND && CommandFilter() && CommandFilter()(window, wParam)) return 0;
  bool handled = false;
  return host->HandleMessage(message, wParam, lParam, handled);
}

namespace pump {

void Install() {
  PumpState& s = State();
  if (s.notifier) return;
  s.notifier = new QSocketNotifier(w32::QueueDescriptor(), QSocketNotifier::Read);
  // The drain runs as a posted call, not inside the notifier's own call: a
  // handler may run a nested loop (a message box, a request's wait), and Qt
  // watches a notifier only while none of its notifiers' calls is running.
  // The notifier rests until the drain starts.
  QObject::connect(s.notifier, &QSocketNotifier::activated, [] {
    State().notifier->setEnabled(false);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
          if (QSocketNotifier* n = State().notifier) n->setEnabled(true);
          Drain();
        },
        Qt::QueuedConnection);
  });
}

int Drain() {
  int count = 0;
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) continue;
    ++count;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  if (count == 0) CheckBridge();
  return count;
}

void WatchBridge(HWND bridge) {
  PumpState& s = State();
  s.bridge = bridge;
  DWORD process = 0;
  s.peer = bridge && GetWindowThreadProcessId(bridge, &process) ? process : 0;
  for (const auto& [window, host] : ByHwnd()) Restrict(window);
}

bool BridgeGone() { return State().gone; }

bool CheckBridge() {
  PumpState& s = State();
  if (s.gone) return true;
  if (s.bridge && !IsWindow(s.bridge)) BridgeLost();
  return s.gone;
}

void OnBridgeGone(std::function<void()> handler) { State().handlers.push_back(std::move(handler)); }

void RegisterModal(QDialog* dialog) { State().modals.emplace_back(dialog); }

void RejectModals() {
  // A copy: a box that closes unregisters itself.
  std::vector<QPointer<QDialog>> open = State().modals;
  for (QPointer<QDialog>& d : open)
    if (d) d->reject();
}

void UnregisterModal(QDialog* dialog) {
  auto& m = State().modals;
  m.erase(std::remove_if(m.begin(), m.end(), [&](const QPointer<QDialog>& d) { return !d || d == dialog; }), m.end());
}

void Reset() {
  PumpState& s = State();
  delete s.notifier;
  s = PumpState{};
}

void SetCommandFilter(std::function<bool(HWND, WPARAM)> filter) { CommandFilter() = std::move(filter); }

void WaitForEvents() {
  Drain();
  if (BridgeGone()) return;
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace pump

BOOL PlaceWindow(HWND window, HWND after, int x, int y, int cx, int cy, UINT flags) {
  PositionLog().push_back({window, after, x, y, cx, cy, flags});
  BOOL done = SetWindowPos(window, after, x, y, cx, cy, flags);
  WindowHost* host = WindowHost::FromHwnd(window);
  QWidget* w = host ? host->widget() : nullptr;
  if (!w) return done;
  if (!(flags & SWP_NOZORDER) && (after == HWND_TOPMOST || after == HWND_NOTOPMOST)) {
    bool visible = w->isVisible();
    w->setWindowFlag(Qt::WindowStaysOnTopHint, after == HWND_TOPMOST);
    if (visible) w->show();  // a changed flag hides a shown window
  }
  if (!(flags & SWP_NOMOVE)) w->move(x, y);
  if (!(flags & SWP_NOSIZE) && cx >= 0 && cy >= 0) w->resize(cx, cy);
  if (flags & SWP_SHOWWINDOW) {
    w->show();
    w->raise();
  }
  if (flags & SWP_HIDEWINDOW) w->hide();
  return done;
}

std::vector<PositionRecord>& PositionLog() {
  static auto* log = new std::vector<PositionRecord>;
  return *log;
}
