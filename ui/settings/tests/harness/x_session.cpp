// The X side of the end-to-end harness.

#include "x_session.h"

#include "child_process.h"
#include "x_tools.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace e2e {

namespace {

// Reads the steady clock, so a change of the system time can't stretch or cut short a deadline
// built on it.
long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The id as text such as 0x1a00003, the form in which Geometry and MoveWindow hand a window to the
// command line tools.
std::string Hex(XWindow w) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", w);
  return text;
}

// Errors of requests about windows that went away meanwhile are expected.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

XSession::XSession() {
  display_ = XOpenDisplay(nullptr);
  if (!display_) return;
  // Xlib's default handler ends the process on a protocol error. A window that closes between
  // being listed and being queried would then kill the test, so the handler is replaced for the
  // whole process, and the callers look at the return values instead.
  XSetErrorHandler(&IgnoreErrors);
  root_ = DefaultRootWindow(display_);
  // Windows made, mapped, unmapped, renamed (the property changes of the
  // root's children are selected as they appear).
  XSelectInput(display_, root_, SubstructureNotifyMask);
  int errorBase = 0;
  // damage_ stays 0 when the server lacks the extension; Drain and the destructor test it before
  // they use it.
  if (XDamageQueryExtension(display_, &damageEvent_, &errorBase))
    damage_ = XDamageCreate(display_, root_, XDamageReportNonEmpty);
  Window parent = 0, top = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display_, root_, &top, &parent, &children, &count)) {
    // Windows that already exist send no CreateNotify, so their events are selected here. The root
    // was selected before this query: a window made in between is in the list, in the event queue
    // or in both, and selecting twice does no harm.
    for (unsigned i = 0; i < count; ++i) XSelectInput(display_, children[i], PropertyChangeMask | FocusChangeMask);
    XFree(children);
  }
  // The round trip makes sure the server has processed the selections before the constructor
  // returns.
  XSync(display_, False);
}

XSession::~XSession() {
  if (!display_) return;
  // The damage object is released while the connection it belongs to is still open.
  if (damage_) XDamageDestroy(display_, damage_);
  XCloseDisplay(display_);
}

std::string XSession::Name(XWindow window) {
  std::string name;
  Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
  Atom netName = XInternAtom(display_, "_NET_WM_NAME", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // A missing property also answers Success, with no data, hence the second test. The length
  // counts 32-bit units: 1024 of them give at most 4096 bytes of name.
  if (XGetWindowProperty(display_, window, netName, 0, 1024, False, utf8, &type, &format, &items, &after, &data) ==
          Success &&
      data) {
    if (type == utf8 && format == 8) name.assign(reinterpret_cast<char*>(data), items);
    XFree(data);
  }
  if (!name.empty()) return name;
  char* plain = nullptr;
  // Reached when the UTF-8 name is missing, empty or of another type. A window with neither name
  // gives an empty string.
  if (XFetchName(display_, window, &plain) && plain) {
    name = plain;
    XFree(plain);
  }
  return name;
}

bool XSession::Modal(XWindow window) {
  const Atom state = XInternAtom(display_, "_NET_WM_STATE", False);
  const Atom modal = XInternAtom(display_, "_NET_WM_STATE_MODAL", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(display_, window, state, 0, 64, False, XA_ATOM, &type, &format, &items, &after, &data) ==
          Success &&
      data) {
    if (type == XA_ATOM && format == 32) {
      // Xlib hands over format 32 items as C longs, 8 bytes each on 64-bit Linux, so reading them
      // as 32-bit integers would compare halves of entries.
      const auto* atoms = reinterpret_cast<const unsigned long*>(data);
      found = std::find(atoms, atoms + items, modal) != atoms + items;
    }
    XFree(data);
  }
  return found;
}

// Keeps the order of XQueryTree, bottom of the stack first. StackedAbove relies on it, and so do
// the waits that let the last match win.
std::vector<TopLevel> XSession::TopLevels() {
  std::vector<TopLevel> list;
  Window parent = 0, top = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display_, root_, &top, &parent, &children, &count)) return list;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a{};
    // A window destroyed since the query is left out rather than listed with empty attributes.
    if (!XGetWindowAttributes(display_, children[i], &a)) continue;
    list.push_back({children[i], Name(children[i]), a.map_state == IsViewable, a.override_redirect != 0,
                    Modal(children[i])});
  }
  if (children) XFree(children);
  return list;
}

// Empties the queue without blocking. Besides reporting whether events came, it keeps two things
// going that the waits depend on: new windows get their property events selected, and
// damageSerial_ counts the damage reports.
bool XSession::Drain() {
  bool any = false;
  while (XPending(display_)) {
    XEvent e;
    XNextEvent(display_, &e);
    any = true;
    if (e.type == CreateNotify) {
      // Without this, a later rename of the new window would send nothing and a wait for its name
      // would not wake. A name set before the selection is still found, because WaitFor runs its
      // condition after Drain.
      XSelectInput(display_, e.xcreatewindow.window, PropertyChangeMask | FocusChangeMask);
    } else if (damage_ && e.type == damageEvent_ + XDamageNotify) {
      ++damageSerial_;
    }
  }
  // Re-armed once per round: the next change reports again.
  if (damage_ && any) XDamageSubtract(display_, damage_, None, None);
  XFlush(display_);
  return any;
}

bool XSession::Await(long long deadline_ms) {
  XFlush(display_);
  // Xlib may have read events from the socket already while it waited for the reply to some
  // request. The poll below would not see those, so the queue is asked first.
  if (XPending(display_)) return true;
  const long long left = deadline_ms - NowMs();
  if (left <= 0) return false;
  pollfd p{ConnectionNumber(display_), POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000))) > 0;
}

// Drain comes before the condition, so that an event arriving after the check is still pending and
// ends the next Await. The condition is asked before stop: when both hold, the answer is true.
bool XSession::WaitFor(const std::function<bool()>& condition, int timeout_ms, const std::function<bool()>& stop) {
  const long long deadline = NowMs() + timeout_ms;
  for (;;) {
    Drain();
    if (condition()) return true;
    if (stop && stop()) return false;
    if (!Await(deadline)) {
      // One last look at the bound, for a change that came in just before it.
      Drain();
      return condition();
    }
  }
}

XWindow XSession::WaitMappedWhere(const std::function<bool(const std::string&)>& accept, int timeout_ms,
                                  const std::function<bool()>& stop) {
  XWindow found = 0;
  WaitFor(
      [&] {
        // The loop doesn't stop at the first match, so of several accepted windows the topmost is
        // returned.
        for (const TopLevel& t : TopLevels())
          if (t.viewable && accept(t.name)) found = t.id;
        return found != 0;
      },
      timeout_ms, stop);
  return found;
}

XWindow XSession::WaitMapped(const std::string& name, int timeout_ms, const std::function<bool()>& stop) {
  // The name must match exactly, not in part.
  return WaitMappedWhere([&](const std::string& n) { return n == name; }, timeout_ms, stop);
}

XWindow XSession::WaitModal(const std::string& name, int timeout_ms, const std::function<bool()>& stop) {
  XWindow found = 0;
  WaitFor(
      [&] {
        // The modal state is read anew on each round, so a box that is mapped first and marked
        // modal afterwards is found once its property change arrives.
        for (const TopLevel& t : TopLevels())
          if (t.viewable && t.modal && t.name == name) found = t.id;
        return found != 0;
      },
      timeout_ms, stop);
  return found;
}

XWindow XSession::WaitNamed(const std::string& name, int timeout_ms) {
  XWindow found = 0;
  WaitFor(
      [&] {
        for (const TopLevel& t : TopLevels())
          if (t.name == name) found = t.id;
        return found != 0;
      },
      timeout_ms);
  return found;
}

XWindow XSession::WaitPopup(const std::vector<XWindow>& known, int timeout_ms) {
  XWindow found = 0;
  WaitFor(
      [&] {
        // The caller lists the popups open before its action, which leaves the newly opened one to
        // be found.
        for (const TopLevel& t : TopLevels())
          if (t.viewable && t.popup && std::find(known.begin(), known.end(), t.id) == known.end()) found = t.id;
        return found != 0;
      },
      timeout_ms);
  return found;
}

bool XSession::WaitUnmapped(XWindow window, int timeout_ms) {
  return WaitFor(
      [&] {
        XWindowAttributes a{};
        // A destroyed window fails the attribute query, which counts as unmapped.
        return !XGetWindowAttributes(display_, window, &a) || a.map_state != IsViewable;
      },
      timeout_ms);
}

bool XSession::WaitNoneNamed(const std::string& name, int timeout_ms) {
  return WaitFor(
      [&] {
        // A single viewable match keeps the wait going; a hidden window of that name does not.
        for (const TopLevel& t : TopLevels())
          if (t.viewable && t.name == name) return false;
        return true;
      },
      timeout_ms);
}

QRect XSession::Geometry(XWindow window) {
  std::map<std::string, std::string> info =
      xtools::InfoLines(xtools::Pipeline("xwininfo -id \"$1\" 2>/dev/null || true", {Hex(window)}));
  // For a window that is gone there is no such line, and the answer is an empty rectangle. The
  // test has to precede the conversions, since std::stoi throws on an empty string.
  if (info.count("Absolute upper-left X") == 0) return {};
  return QRect(std::stoi(info["Absolute upper-left X"]), std::stoi(info["Absolute upper-left Y"]),
               std::stoi(info["Width"]), std::stoi(info["Height"]));
}

bool XSession::StackedAbove(XWindow upper, XWindow lower) {
  // The root's children bottom to top.
  int up = -1, low = -1, i = 0;
  for (const TopLevel& t : TopLevels()) {
    if (t.id == upper) up = i;
    if (t.id == lower) low = i;
    ++i;
  }
  // A window that is not among the root's children keeps -1, and the answer is then false
  // whichever of the two is missing.
  return up >= 0 && low >= 0 && up > low;
}

XWindow XSession::Focus() {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  // PointerRoot is a special value saying that the focus follows the pointer, not a window id, so
  // it is reported as no window.
  return focus == PointerRoot ? 0 : focus;
}

QSize XSession::ScreenSize() { return Geometry(root_).size(); }

long XSession::Pid(XWindow window) {
  Atom pidAtom = XInternAtom(display_, "_NET_WM_PID", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = 0;
  if (XGetWindowProperty(display_, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
          Success &&
      data) {
    // Like the atoms in Modal, the 32-bit value arrives in an unsigned long.
    if (type == XA_CARDINAL && format == 32 && items == 1) pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
  }
  return pid;
}

int XSession::ScreenChangesOver(int ms) {
  // Reports already queued belong to earlier drawing and are taken before the count starts.
  Drain();
  const unsigned long before = damageSerial_;
  // A condition that is never true keeps the events drained and the damage re-armed throughout.
  // Changes that fall between two re-arms count as one.
  WaitFor([] { return false; }, ms);
  return static_cast<int>(damageSerial_ - before);
}

void XSession::CloseBox(XWindow window) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the message goes to the client that created the window, which may
  // then close, ask or ignore it. The call doesn't wait for the outcome; WaitUnmapped can.
  XSendEvent(display_, window, False, NoEventMask, &e);
  XFlush(display_);
}

QImage XSession::Shot(XWindow window) {
  // The window's pixels as the server holds them, through GetImage on the
  // window itself. (xwd's image showed the program's dialogs black all over
  // while they lay wholly inside the main dialog's rectangle, painted or not.)
  XWindowAttributes attributes{};
  // The server refuses GetImage on a window that is not viewable, so this is tested first. The
  // window can still vanish before the next call, which then gives no pixels.
  if (!XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable) return {};
  XImage* pixels = XGetImage(display_, window, 0, 0, static_cast<unsigned>(attributes.width),
                             static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!pixels) return {};
  // A channel of a pixel by its mask, scaled to eight bits.
  auto channel = [](unsigned long pixel, unsigned long mask) -> int {
    // An empty mask has no set bit, and the search for the lowest one below would not end.
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    // The largest value the channel can hold. With the mask 0xF800 the shift is 11 and top is 31,
    // so a stored 31 becomes 255 and a stored 16 becomes 16 * 255 / 31 = 131.
    const unsigned long top = mask >> shift;
    return static_cast<int>(((pixel & mask) >> shift) * 255 / top);
  };
  QImage image(attributes.width, attributes.height, QImage::Format_RGB32);
  for (int y = 0; y < attributes.height; ++y)
    for (int x = 0; x < attributes.width; ++x) {
      const unsigned long p = XGetPixel(pixels, x, y);
      image.setPixel(x, y, qRgb(channel(p, pixels->red_mask), channel(p, pixels->green_mask),
                                channel(p, pixels->blue_mask)));
    }
  XDestroyImage(pixels);
  return image;
}

QImage XSession::ShotWhen(XWindow window, const std::function<bool(const QImage&)>& accept, int timeout_ms) {
  QImage shot;
  // A value the serial does not start at, so the first round takes a shot even when nothing has
  // been drawn.
  unsigned long seen = ~0ul;
  WaitFor(
      [&] {
        // A new shot only when the screen changed since the last one.
        if (seen == damageSerial_ && !shot.isNull()) return false;
        seen = damageSerial_;
        shot = Shot(window);
        // accept can be handed a null image, when the window is not viewable.
        return accept(shot);
      },
      timeout_ms);
  return shot;
}

void XSession::MoveTo(QPoint at) {
  xtools::Pipeline("xdotool mousemove \"$1\" \"$2\"", {std::to_string(at.x()), std::to_string(at.y())});
}

void XSession::Click(QPoint at) {
  xtools::Pipeline("xdotool mousemove \"$1\" \"$2\" click 1", {std::to_string(at.x()), std::to_string(at.y())});
}

// The waiting is left to happened, which gets each_ms after every click. With the defaults that is
// at most 8 * 1500 ms, about 12 seconds, before the answer is false.
bool XSession::ClickUntil(QPoint at, const std::function<bool(int)>& happened, int clicks, int each_ms) {
  for (int i = 0; i < clicks; ++i) {
    Click(at);
    if (happened(each_ms)) return true;
  }
  return false;
}

// Builds one xdotool command for the whole gesture, so the button stays down across the moves. An
// empty path presses and releases at the starting point.
void XSession::Drag(QPoint from, const std::vector<QPoint>& path) {
  std::string script = "xdotool mousemove \"$1\" \"$2\" mousedown 1";
  std::vector<std::string> args = {std::to_string(from.x()), std::to_string(from.y())};
  for (QPoint p : path) {
    const std::size_t n = args.size();
    // The start takes $1 and $2, so the first point finds n = 2 and uses ${3} and ${4}. The braces
    // matter from the fourth point on (n = 8): the shell would read $10 as $1 followed by a 0.
    script += " mousemove \"${" + std::to_string(n + 1) + "}\" \"${" + std::to_string(n + 2) + "}\"";
    args.push_back(std::to_string(p.x()));
    args.push_back(std::to_string(p.y()));
  }
  script += " mouseup 1";
  xtools::Pipeline(script, args);
}

void XSession::MoveWindow(XWindow window, QPoint at) {
  xtools::Pipeline("xdotool windowmove \"$1\" \"$2\" \"$3\"", {Hex(window), std::to_string(at.x()), std::to_string(at.y())});
}

// The double dash ends xdotool's options, so that an argument starting with a dash is not taken
// for one.
void XSession::Key(const std::string& keys) { xtools::Pipeline("xdotool key -- \"$1\"", {keys}); }

void XSession::Type(const std::string& text) { xtools::Pipeline("xdotool type -- \"$1\"", {text}); }

std::string KeepShot(const QImage& shot, const std::string& folder, const std::string& name) {
  std::filesystem::create_directories(folder);
  const std::string path = (std::filesystem::path(folder) / (name + ".png")).string();
  // A failed save marks the test as failed but lets it run on; the path is returned either way.
  EXPECT_TRUE(shot.save(QString::fromStdString(path), "PNG")) << path;
  return path;
}

bool SameImage(const QImage& a, const QImage& b) {
  return a.size() == b.size() && a.convertToFormat(QImage::Format_RGB32) == b.convertToFormat(QImage::Format_RGB32);
}

}  // namespace e2e

namespace e2e {

// Tries each offset at which the whole picture fits: a picture 16 wide in an image 100 wide is
// tried at columns 0 to 84. One larger than the image is never tried and gives (-1, -1), while an
// empty picture matches at (0, 0), so callers should make sure theirs was loaded.
QPoint FindPicture(const QImage& image, const QImage& picture, const std::function<bool(int, int)>& skip) {
  const QImage a = image.convertToFormat(QImage::Format_RGB32);
  const QImage b = picture.convertToFormat(QImage::Format_RGB32);
  for (int oy = 0; oy + b.height() <= a.height(); ++oy)
    for (int ox = 0; ox + b.width() <= a.width(); ++ox) {
      bool same = true;
      for (int y = 0; same && y < b.height(); ++y)
        for (int x = 0; same && x < b.width(); ++x)
          same = (skip && skip(ox + x, oy + y)) || (a.pixel(ox + x, oy + y) & 0xFFFFFF) == (b.pixel(x, y) & 0xFFFFFF);
      if (same) return {ox, oy};
    }
  return {-1, -1};
}

QPoint FindKeyedPicture(const QImage& image, const QImage& picture, QRgb key) {
  const QImage a = image.convertToFormat(QImage::Format_RGB32);
  const QImage b = picture.convertToFormat(QImage::Format_RGB32);
  // The key loses its alpha byte as the pixels do, so 0xFF00FF and 0xFFFF00FF name the same key.
  key &= 0xFFFFFF;
  for (int oy = 0; oy + b.height() <= a.height(); ++oy)
    for (int ox = 0; ox + b.width() <= a.width(); ++ox) {
      bool same = true;
      for (int y = 0; same && y < b.height(); ++y)
        for (int x = 0; same && x < b.width(); ++x) {
          const QRgb want = b.pixel(x, y) & 0xFFFFFF;
          // A picture made up entirely of the key colour would match at the first offset.
          same = want == key || (a.pixel(ox + x, oy + y) & 0xFFFFFF) == want;
        }
      if (same) return {ox, oy};
    }
  return {-1, -1};
}

int TextLines(const QImage& image) {
  const QImage a = image.convertToFormat(QImage::Format_RGB32);
  std::map<QRgb, int> counts;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) ++counts[a.pixel(x, y)];
  QRgb ground = 0;
  int most = -1;
  // The map is ordered by colour and the comparison is strict, so of two equally frequent colours
  // the lower value becomes the ground.
  for (const auto& [colour, n] : counts)
    if (n > most) {
      most = n;
      ground = colour;
    }
  const int groundLevel = qGray(ground);
  int lines = 0;
  bool inLine = false;
  // Two pixels in from each side: the field's frame is no text.
  for (int y = 2; y < a.height() - 2; ++y) {
    bool ink = false;
    // On a white ground (255) a pixel is ink from grey level 158 down. Text lighter than its
    // ground is not counted.
    for (int x = 2; x < a.width() - 2 && !ink; ++x) ink = groundLevel - qGray(a.pixel(x, y)) > 96;
    // A line is counted where ink begins after a blank row: ink in rows 4 to 12 and 16 to 24 gives
    // 2. Lines that touch without a blank row between them count as one.
    if (ink && !inLine) ++lines;
    inLine = ink;
  }
  return lines;
}

bool ShowsEnabledText(const QImage& button) {
  const QImage a = button.convertToFormat(QImage::Format_RGB32);
  int dark = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y);
      // Each channel must be at most 63, so a strong pure colour does not count as dark.
      dark += qRed(p) < 0x40 && qGreen(p) < 0x40 && qBlue(p) < 0x40;
    }
  // Nine dark pixels are the least that pass, so a few stray ones do not make a button look
  // enabled.
  return dark > 8;
}

}  // namespace e2e
