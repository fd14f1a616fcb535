// The program's side of the platform's window-message layer, served inside
// Qt's event loop.
//
// - Every window of the program (the frame, every dialog) is a WindowHost: it
//   owns a window id of the layer from its creation to its destruction,
//   mapped both ways to its widget, and the layer's messages to that id reach
//   WindowHost::HandleMessage.
// - MessagePump watches the calling thread's queue descriptor with a
//   QSocketNotifier and drains the queue (PeekMessage, DispatchMessage) in
//   whatever Qt loop runs, nested loops included. Posts therefore are
//   dispatched by Qt's loop; a send within the thread is a direct call.
// - The bridge watch: the program never outlives the bridge window's process.
//   When a drain finds nothing (the layer wakes the queue when a connection to
//   another process ends) the pump asks IsWindow of the bridge window; once
//   it answers false every wait ends with its default, every open message box
//   is closed and the bridge-gone handlers run.
// - Window positions go to the layer (which keeps the geometry) and are then
//   applied to the widget; each call is recorded, as offscreen has no z-order.
#pragma once

#include <win32/messages.h>

#include <QPointer>

#include <functional>
#include <string>
#include <vector>

class QWidget;
class QDialog;

class WindowHost {
 public:
  explicit WindowHost(QWidget* widget);
  virtual ~WindowHost();
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  HWND hwnd() const { return hwnd_; }
  QWidget* widget() const { return widget_; }

  // A message of the layer for this window; handled false gives 0.
  virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);

  static WindowHost* FromHwnd(HWND window);
  static WindowHost* FromWidget(const QWidget* widget);
  static HWND HwndOf(const QWidget* widget);

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  QWidget* widget_;
  HWND hwnd_ = nullptr;
};

namespace pump {
// Starts serving the calling thread's queue in Qt's loop (once).
void Install();
// Takes every waiting message and dispatches it; answers how many. A drain
// that finds none checks the bridge window.
int Drain();
// The bridge window whose process the program follows (0: none yet). Every
// window of the program, made before or after, then takes messages only from
// this process and the bridge's (before any watch: this process alone).
void WatchBridge(HWND bridge);
// True once the bridge window stopped answering IsWindow.
bool BridgeGone();
// Checks at once (a wait calls it when it wakes with nothing to do).
bool CheckBridge();
// Called once when the bridge is found gone.
void OnBridgeGone(std::function<void()> handler);
// A modal box or dialog open now: closed (rejected) when the bridge goes.
void RegisterModal(QDialog* dialog);
void UnregisterModal(QDialog* dialog);
// Closes (rejects) every modal box open now.
void RejectModals();
// Forgets the watch, the handlers and the notifier (tests).
void Reset();
// Sees every WM_COMMAND sent or posted to a window of the program before the
// window does; answering true takes it (the window never sees it). An empty
// function removes the filter. Reset leaves it in place.
void SetCommandFilter(std::function<bool(HWND window, WPARAM command)> filter);
// Runs one round of Qt's loop, blocking until some event comes, after a drain.
void WaitForEvents();
}  // namespace pump

// SetWindowPos through the layer, then on the widget: HWND_TOPMOST and
// HWND_NOTOPMOST set and clear the stays-on-top hint, SWP_SHOWWINDOW shows
// and raises, a move without SWP_NOMOVE moves.
struct PositionRecord {
  HWND window;
  HWND after;
  int x, y, cx, cy;
  UINT flags;
};
BOOL PlaceWindow(HWND window, HWND after, int x, int y, int cx, int cy, UINT flags);
std::vector<PositionRecord>& PositionLog();
