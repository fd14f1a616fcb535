// A person at the test's private X server (tools/xvfb-exec): windows found
// by name as the server maps them, measured with xwininfo, captured with xwd,
// and real input through xdotool (the XTEST extension: the program sees
// pointer and keys as from a device).
//
// Every wait ends on an event of the server (a window mapped, unmapped or
// renamed, the screen's contents changed: the DAMAGE extension on the root
// window) or at its bound; none sleeps for a fixed time.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>
#include <string>
#include <vector>

struct _XDisplay;

namespace e2e {

// An X window id (0: none).
using XWindow = unsigned long;

struct TopLevel {
  XWindow id = 0;
  std::string name;     // _NET_WM_NAME (UTF-8), else WM_NAME
  bool viewable = false;
  bool popup = false;   // override-redirect: a menu, a combo box's list, a tooltip
  bool modal = false;   // _NET_WM_STATE_MODAL: a box the program runs modally (a message box)
};

class XSession {
 public:
  // Opens DISPLAY; ok() is false without a server.
  XSession();
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;
  bool ok() const { return display_ != nullptr; }

  // The root window's children as they are now.
  std::vector<TopLevel> TopLevels();
  // Waits until the condition holds, looking again after each event of the
  // server; false at the bound. stop, when given, ends the wait early (a
  // program that ended, a notice that came instead).
  bool WaitFor(const std::function<bool()>& condition, int timeout_ms,
               const std::function<bool()>& stop = nullptr);
  // The viewable top-level window whose name the test accepts; 0 at the bound.
  XWindow WaitMappedWhere(const std::function<bool(const std::string& name)>& accept, int timeout_ms = 60000,
                          const std::function<bool()>& stop = nullptr);
  // The viewable top-level window of that name; 0 at the bound.
  XWindow WaitMapped(const std::string& name, int timeout_ms = 60000, const std::function<bool()>& stop = nullptr);
  // The viewable modal top-level window of that name: a message box, never
  // a modeless dialog of the same caption (the scan's progress dialog
  // carries the program's title as its reports do); 0 at the bound.
  XWindow WaitModal(const std::string& name, int timeout_ms = 60000, const std::function<bool()>& stop = nullptr);
  // A top-level window of that name, viewable or not (a window the program
  // made and named but has not shown); 0 at the bound.
  XWindow WaitNamed(const std::string& name, int timeout_ms = 60000);
  // A viewable override-redirect window other than those listed; 0 at the bound.
  XWindow WaitPopup(const std::vector<XWindow>& known, int timeout_ms = 30000);
  // Waits until the window is no longer viewable (or gone).
  bool WaitUnmapped(XWindow window, int timeout_ms = 30000);
  // Waits until no viewable top-level window has that name.
  bool WaitNoneNamed(const std::string& name, int timeout_ms = 30000);
  // The window's place on the screen and its size, from xwininfo.
  QRect Geometry(XWindow window);
  // Whether the first window is stacked above the second (both children of
  // the root).
  bool StackedAbove(XWindow upper, XWindow lower);
  // The window that has the keyboard focus (0: none).
  XWindow Focus();
  // The screen's size (the root window's).
  QSize ScreenSize();
  // The window's name now.
  std::string Name(XWindow window);
  // The process that owns the window (its _NET_WM_PID); 0 when unknown.
  long Pid(XWindow window);
  // Changes of the screen's contents (rounds of damage reports) seen while
  // waiting for the stretch of time: nothing else ends the wait.
  int ScreenChangesOver(int ms);

  // A window's contents as the server holds them (GetImage on the window),
  // in the window's own coordinates; a null image when the window is not
  // viewable. (xwd's images, of the root window or of a window, showed the
  // program's dialogs black while they lay wholly inside the main dialog's
  // rectangle: each window is taken by its id, without xwd.)
  QImage Shot(XWindow window);
  // Shots of the window until accept takes one (a new one after each change
  // of the screen's contents); the last shot, accepted or not at the bound.
  QImage ShotWhen(XWindow window, const std::function<bool(const QImage&)>& accept, int timeout_ms = 30000);

  // Input as a person gives it: the pointer moved there and button 1
  // clicked; a key (xdotool's key names: "Return", "Escape", "Tab",
  // "alt+s"); text typed.
  void Click(QPoint at);
  void MoveTo(QPoint at);
  void Key(const std::string& keys);
  // Clicks there until happened (given the time it may wait) answers true
  // after a click, at most `clicks` times: a person clicks again when a
  // button did not take a click (still disabled after a scan, or in the
  // program's hold after a notice). Each wait ends as soon as it happened.
  bool ClickUntil(QPoint at, const std::function<bool(int timeout_ms)>& happened, int clicks = 8,
                  int each_ms = 1500);
  void Type(const std::string& text);
  // Button 1 pressed at from, the pointer moved there through the given
  // points (each a motion event), released at the last one.
  void Drag(QPoint from, const std::vector<QPoint>& path);
  // The window moved to a place of the screen, as a person drags it away.
  void MoveWindow(XWindow window, QPoint at);
  // The window's close box as a window manager presses it: WM_DELETE_WINDOW
  // of the WM_PROTOCOLS client message.
  void CloseBox(XWindow window);

 private:
  // Whether the window's _NET_WM_STATE holds _NET_WM_STATE_MODAL.
  bool Modal(XWindow window);
  // Takes the pending events (re-arming the damage); answers whether any came.
  bool Drain();
  // Blocks until the server sends something or the deadline passes.
  bool Await(long long deadline_ms);

  ::_XDisplay* display_ = nullptr;
  unsigned long root_ = 0;
  unsigned long damage_ = 0;
  int damageEvent_ = -1;
  unsigned long damageSerial_ = 0;  // screen changes seen so far
};

// A shot kept for a person to look at: PNG under the folder (made when
// missing); answers the file's path.
std::string KeepShot(const QImage& shot, const std::string& folder, const std::string& name);

// Whether two images have the same size and the same pixels (both taken as
// RGB32).
bool SameImage(const QImage& a, const QImage& b);
// Where the picture appears, pixel for pixel, in the image (the first place,
// rows first); pixels where skip answers true (image coordinates: a focus
// rectangle's dots) are not compared. (-1, -1) when nowhere.
QPoint FindPicture(const QImage& image, const QImage& picture,
                   const std::function<bool(int x, int y)>& skip = nullptr);
// Where the picture appears in the image, its pixels of the key colour
// taking whatever the image has there (a settings set's icon on its
// button's background). (-1, -1) when nowhere.
QPoint FindKeyedPicture(const QImage& image, const QImage& picture, QRgb key);
// The lines of text in an image of a text field: bands of rows holding
// pixels much darker than the field's most common colour, with blank rows
// between them.
int TextLines(const QImage& image);
// Whether a button's image shows its text in the enabled (dark) colour:
// more than a few pixels darker than 0x40 in every channel.
bool ShowsEnabledText(const QImage& button);

}  // namespace e2e
