// The uninstall banner: a picture shown for two seconds while an uninstaller
// starts.
//
// It runs inside a foreign installer's process, so it uses no toolkit, only
// Xlib, and loads Xlib at run time: the library still loads, and the call
// still takes its two seconds, on a machine without X. It opens a display
// connection of its own and shows one override-redirect window (so it stays
// above every other window), exactly the size of the picture and centred on
// the screen. Until 2,000 ms of the platform's tick count have passed it
// handles only its own window's events, blocked in a platform wait with the
// time left, so the wait follows the platform's clock.
//
// Nothing the display does may end or hold the installer. The connection is
// opened and served on a thread of the banner's own, which the call waits
// for on the platform clock: a display that accepts the connection but never
// answers (or stops answering) costs the installer its two seconds and a
// short grace, after which the thread is left to finish by itself (the
// library then stays loaded, so the thread's code stays mapped). Xlib holds
// a process-wide lock while it opens a display, so a display that never
// answers would hold every other Xlib user of the process too: the thread
// first tries the display with a plain XCB connection (no such lock), and
// opens it with Xlib only when the server has answered that one. An I/O
// error on the banner's connection (the server gone) returns to the banner,
// which stops drawing and waits out its time, instead of reaching Xlib's
// fatal handler, which would end the process.
#include "banner.h"
#include "setup/exports.h"

#include "bound_library.h"
#include "dib_header.h"
#include "win32/sync.h"
#include "win32/system.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

constexpr DWORD kShowMs = 2000;
// How long, after its time, the call waits for a banner thread that a
// display holds up before leaving the thread to itself.
constexpr DWORD kGraceMs = 250;

// Xlib's I/O-error exit handler (per display; libX11 1.7 and later).
using SetIOErrorExitHandlerFn = void (*(*)(Display*, void (*)(Display*, void*), void*))(Display*, void*);

// The Xlib functions the banner calls, bound by name from libX11.
struct Xlib {
  decltype(&XOpenDisplay) openDisplay;
  decltype(&XCloseDisplay) closeDisplay;
  decltype(&XDefaultScreen) defaultScreen;
  decltype(&XRootWindow) rootWindow;
  decltype(&XDisplayWidth) displayWidth;
  decltype(&XDisplayHeight) displayHeight;
  decltype(&XDefaultVisual) defaultVisual;
  decltype(&XDefaultDepth) defaultDepth;
  decltype(&XDefaultColormap) defaultColormap;
  decltype(&XDefaultGC) defaultGC;
  decltype(&XBlackPixel) blackPixel;
  decltype(&XAllocColor) allocColor;
  decltype(&XCreateWindow) createWindow;
  decltype(&XDestroyWindow) destroyWindow;
  decltype(&XMapRaised) mapRaised;
  decltype(&XCreateImage) createImage;
  decltype(&XPutImage) putImage;
  decltype(&XPending) pending;
  decltype(&XNextEvent) nextEvent;
  decltype(&XSync) sync;
  decltype(&XConnectionNumber) connectionNumber;
  decltype(&XSetErrorHandler) setErrorHandler;
  decltype(&XSetIOErrorHandler) setIOErrorHandler;
  SetIOErrorExitHandlerFn setIOErrorExitHandler;
};

// The XCB functions of the first try of the display.
struct Xcb {
  decltype(&xcb_connect) connect;
  decltype(&xcb_connection_has_error) hasError;
  decltype(&xcb_disconnect) disconnect;
};

// Loaded once and kept: unloading Xlib from a process that may use it
// itself is not safe. Null when the machine has no Xlib.
const Xlib* LoadXlib() {
  static const Xlib* loaded = [] () -> const Xlib* {
    static Xlib x;
    const bool ok = bound_library::BindAll("libX11.so.6", x, [](Xlib& t, auto& bind) {
      bind(t.openDisplay, "XOpenDisplay");
      bind(t.closeDisplay, "XCloseDisplay");
      bind(t.defaultScreen, "XDefaultScreen");
      bind(t.rootWindow, "XRootWindow");
      bind(t.displayWidth, "XDisplayWidth");
      bind(t.displayHeight, "XDisplayHeight");
      bind(t.defaultVisual, "XDefaultVisual");
      bind(t.defaultDepth, "XDefaultDepth");
      bind(t.defaultColormap, "XDefaultColormap");
      bind(t.defaultGC, "XDefaultGC");
      bind(t.blackPixel, "XBlackPixel");
      bind(t.allocColor, "XAllocColor");
      bind(t.createWindow, "XCreateWindow");
      bind(t.destroyWindow, "XDestroyWindow");
      bind(t.mapRaised, "XMapRaised");
      bind(t.createImage, "XCreateImage");
      bind(t.putImage, "XPutImage");
      bind(t.pending, "XPending");
      bind(t.nextEvent, "XNextEvent");
      bind(t.sync, "XSync");
      bind(t.connectionNumber, "XConnectionNumber");
      bind(t.setErrorHandler, "XSetErrorHandler");
      bind(t.setIOErrorHandler, "XSetIOErrorHandler");
      // Without a per-display exit handler an I/O error would end the host:
      // such an Xlib shows no banner.
      bind(t.setIOErrorExitHandler, "XSetIOErrorExitHandler");
    });
    return ok ? &x : nullptr;
  }();
  return loaded;
}

const Xcb* LoadXcb() {
  static const Xcb* loaded = [] () -> const Xcb* {
    static Xcb c;
    const bool ok = bound_library::BindAll("libxcb.so.1", c, [](Xcb& t, auto& bind) {
      bind(t.connect, "xcb_connect");
      bind(t.hasError, "xcb_connection_has_error");
      bind(t.disconnect, "xcb_disconnect");
    });
    return ok ? &c : nullptr;
  }();
  return loaded;
}

// Whether the display of DISPLAY takes a connection and answers it.
bool DisplayAnswers(const Xcb& xcb) {
  xcb_connection_t* c = xcb.connect(nullptr, nullptr);
  const bool answers = c && xcb.hasError(c) == 0;
  if (c) xcb.disconnect(c);  // also a connection in error
  return answers;
}

// Xlib's error handlers are process-wide. While banners run, handlers of
// ours stand in front of the host's: errors on a banner's connection are
// the banner's (a protocol error is ignored, an I/O error marks the banner's
// connection as lost and returns), errors on any other connection go to the
// handler that was there before.
struct HandlerState {
  std::mutex lock;
  std::vector<Display*> banners;
  XErrorHandler previousError = nullptr;
  XIOErrorHandler previousIOError = nullptr;
};
HandlerState& Handlers() {
  static HandlerState state;
  return state;
}

bool IsBanner(Display* d) {
  HandlerState& h = Handlers();
  std::lock_guard<std::mutex> hold(h.lock);
  return std::find(h.banners.begin(), h.banners.end(), d) != h.banners.end();
}

int FilterXError(Display* d, XErrorEvent* e) {
  if (IsBanner(d)) return 0;
  XErrorHandler previous;
  {
    HandlerState& h = Handlers();
    std::lock_guard<std::mutex> hold(h.lock);
    previous = h.previousError;
  }
  return previous ? previous(d, e) : 0;
}

int FilterXIOError(Display* d) {
  if (IsBanner(d)) return 0;  // the banner's exit handler follows and returns
  XIOErrorHandler previous;
  {
    HandlerState& h = Handlers();
    std::lock_guard<std::mutex> hold(h.lock);
    previous = h.previousIOError;
  }
  return previous ? previous(d) : 0;
}

// The banner's connection is lost: every later Xlib call on it returns at
// once; the banner stops drawing.
void ConnectionLost(Display*, void* lost) { static_cast<std::atomic<bool>*>(lost)->store(true); }

void AddBanner(const Xlib& x, Display* d) {
  HandlerState& h = Handlers();
  std::lock_guard<std::mutex> hold(h.lock);
  if (h.banners.empty()) {
    h.previousError = x.setErrorHandler(FilterXError);
    h.previousIOError = x.setIOErrorHandler(FilterXIOError);
  }
  h.banners.push_back(d);
}

void RemoveBanner(const Xlib& x, Display* d) {
  HandlerState& h = Handlers();
  std::lock_guard<std::mutex> hold(h.lock);
  h.banners.erase(std::remove(h.banners.begin(), h.banners.end(), d), h.banners.end());
  if (h.banners.empty()) {
    // Put the host's handlers back, unless somebody replaced ours meanwhile.
    XErrorHandler current = x.setErrorHandler(h.previousError);
    if (current != FilterXError) x.setErrorHandler(current);
    XIOErrorHandler currentIO = x.setIOErrorHandler(h.previousIOError);
    if (currentIO != FilterXIOError) x.setIOErrorHandler(currentIO);
  }
}

// One colour channel of 8 bits placed into a visual's channel mask.
unsigned long ToMask(unsigned value, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (!(mask >> shift & 1)) ++shift;
  int bits = 0;
  while (mask >> (shift + bits) & 1) ++bits;
  unsigned long v = bits >= 8 ? static_cast<unsigned long>(value) << (bits - 8) : value >> (8 - bits);
  return (v << shift) & mask;
}

// The picture as an XImage for the visual: each pixel's colour looked up in
// the DIB's colour table (biClrUsed entries, all 256 when it is 0; blue,
// green, red order) and turned into the visual's pixel value. Null when the
// DIB is not an uncompressed 8-bit picture or memory runs out.
XImage* BuildImage(const Xlib& x, Display* d, int screen, const std::uint8_t* dib, std::size_t dibSize) {
  DibHeader h;
  if (dibSize < sizeof h) return nullptr;
  std::memcpy(&h, dib, sizeof h);
  if (h.size < sizeof h || h.bitCount != 8 || h.compression != 0 || h.width <= 0 || h.height == 0) return nullptr;
  const std::uint32_t colours = h.clrUsed == 0 ? 256u : h.clrUsed;
  if (colours > 256) return nullptr;
  const int width = h.width;
  const int height = h.height < 0 ? -h.height : h.height;
  const std::size_t stride = (static_cast<std::size_t>(width) * 8 + 31) / 32 * 4;
  const std::size_t tableAt = h.size;
  const std::size_t bitsAt = tableAt + 4 * static_cast<std::size_t>(colours);
  if (dibSize < bitsAt + stride * static_cast<std::size_t>(height)) return nullptr;

  Visual* visual = x.defaultVisual(d, screen);
  unsigned long pixels[256] = {};
  const bool direct = visual->c_class == TrueColor || visual->c_class == DirectColor;
  for (std::uint32_t i = 0; i < colours; ++i) {
    const std::uint8_t* q = dib + tableAt + 4 * i;  // blue, green, red, reserved
    if (direct) {
      pixels[i] = ToMask(q[2], visual->red_mask) | ToMask(q[1], visual->green_mask) | ToMask(q[0], visual->blue_mask);
    } else {
      XColor c{};
      c.red = static_cast<unsigned short>(q[2] * 257);
      c.green = static_cast<unsigned short>(q[1] * 257);
      c.blue = static_cast<unsigned short>(q[0] * 257);
      c.flags = DoRed | DoGreen | DoBlue;
      pixels[i] = x.allocColor(d, x.defaultColormap(d, screen), &c) ? c.pixel : x.blackPixel(d, screen);
    }
  }

  const int depth = x.defaultDepth(d, screen);
  XImage* image = x.createImage(d, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                                static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
  if (!image) return nullptr;
  image->data = static_cast<char*>(std::calloc(static_cast<std::size_t>(image->bytes_per_line), height));
  if (!image->data) {
    XDestroyImage(image);
    return nullptr;
  }
  const std::uint8_t* bits = dib + bitsAt;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = bits + stride * static_cast<std::size_t>(h.height > 0 ? height - 1 - y : y);
    for (int col = 0; col < width; ++col) {
      std::uint8_t index = row[col];
      XPutPixel(image, col, y, index < colours ? pixels[index] : pixels[0]);
    }
  }
  return image;
}

// Sets the event whenever the X connection has data to read, once per arming:
// the banner arms it before each wait, after it has read everything pending,
// so the watcher never spins on a connection that stays readable.
class ConnectionWatch {
 public:
  ConnectionWatch(int connection, HANDLE event) : connection_(connection), event_(event) {
    if (::pipe2(control_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([this] { Run(); });
  }
  ConnectionWatch(const ConnectionWatch&) = delete;
  ConnectionWatch& operator=(const ConnectionWatch&) = delete;
  ~ConnectionWatch() {
    if (thread_.joinable()) {
      Send('s');
      thread_.join();
    }
    for (int fd : control_)
      if (fd >= 0) ::close(fd);
  }
  bool running() const { return thread_.joinable(); }
  void Arm() { Send('a'); }

 private:
  void Send(char c) {
    while (::write(control_[1], &c, 1) < 0 && errno == EINTR) {
    }
  }
  void Run() {
    bool armed = false;
    for (;;) {
      pollfd fds[2] = {{control_[0], POLLIN, 0}, {connection_, static_cast<short>(armed ? POLLIN : 0), 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        SetEvent(event_);  // let the banner run out its time on the clock alone
        return;
      }
      if (fds[0].revents & POLLIN) {
        char c = 0;
        if (::read(control_[0], &c, 1) != 1 || c == 's') return;
        armed = true;
        continue;
      }
      if (armed && fds[1].revents != 0) {
        armed = false;
        SetEvent(event_);
      }
    }
  }

  int connection_;
  HANDLE event_;
  int control_[2] = {-1, -1};
  std::thread thread_;
};

// What the call and its banner thread share; the last of the two to let go
// frees it (the call may leave a thread that a display holds up).
struct BannerRun {
  BannerRun() : done(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~BannerRun() {
    if (done) CloseHandle(done);
  }
  BannerRun(const BannerRun&) = delete;
  BannerRun& operator=(const BannerRun&) = delete;
  DWORD start = 0;                 // the call's tick count at its start
  HANDLE done;                     // set when the banner thread has finished
  std::atomic<bool> late{false};   // the call has returned: show nothing more
  std::atomic<bool> lost{false};   // the connection had an I/O error
};

void ShowBanner(const Xlib& x, Display* d, BannerRun& run) {
  const int screen = x.defaultScreen(d);
  XImage* image = BuildImage(x, d, screen, kBannerDib, kBannerDibSize);
  const unsigned width = image ? static_cast<unsigned>(image->width) : 1;
  const unsigned height = image ? static_cast<unsigned>(image->height) : 1;

  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = x.blackPixel(d, screen);
  attributes.event_mask = ExposureMask;
  const int left = (x.displayWidth(d, screen) - static_cast<int>(width)) / 2;
  const int top = (x.displayHeight(d, screen) - static_cast<int>(height)) / 2;
  Window window = x.createWindow(d, x.rootWindow(d, screen), left, top, width, height, 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask,
                                 &attributes);
  x.mapRaised(d, window);
  // The server has mapped the window; its first Expose is queued.
  x.sync(d, False);

  HANDLE readable = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  {
    ConnectionWatch watch(x.connectionNumber(d), readable);
    for (;;) {
      // Handle every event that has come, painting on the last Expose of a
      // series; after painting, sync so the picture is on the screen (which
      // may queue further events, handled in the same round). A lost
      // connection has nothing more to give.
      bool painted;
      do {
        painted = false;
        while (!run.lost && x.pending(d) > 0) {
          XEvent event;
          x.nextEvent(d, &event);
          if (event.type == Expose && event.xexpose.count == 0 && image) {
            x.putImage(d, window, x.defaultGC(d, screen), image, 0, 0, 0, 0, width, height);
            painted = true;
          }
        }
        if (painted) x.sync(d, False);
      } while (painted && !run.lost);

      const DWORD elapsed = GetTickCount() - run.start;
      if (elapsed >= kShowMs || run.late) break;
      // A lost connection stays readable: the rest is a wait on the clock.
      if (watch.running() && !run.lost) watch.Arm();
      WaitForSingleObject(readable, kShowMs - elapsed);
    }
  }
  CloseHandle(readable);

  if (!run.lost) {
    x.destroyWindow(d, window);
    x.sync(d, False);
  }
  if (image) XDestroyImage(image);
}

void RunBanner(const Xlib& x, const Xcb& xcb, const std::shared_ptr<BannerRun>& run) {
  Display* d = DisplayAnswers(xcb) && !run->late ? x.openDisplay(nullptr) : nullptr;
  if (d) {
    x.setIOErrorExitHandler(d, ConnectionLost, &run->lost);
    AddBanner(x, d);
    if (!run->late) ShowBanner(x, d, *run);
    x.closeDisplay(d);
    RemoveBanner(x, d);
  }
  SetEvent(run->done);
}

// Keeps this library loaded for good: a banner thread still runs its code.
void StayLoaded() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&StayLoaded), &info) && info.dli_fname)
    ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

extern "C" {

LONG WINAPI UninstInitialize(HWND /*owner*/, DWORD, DWORD) {
  // An override-redirect window is not managed, so the owner would change
  // nothing: it is not used.
  auto run = std::make_shared<BannerRun>();
  run->start = GetTickCount();
  const Xlib* x = LoadXlib();
  const Xcb* xcb = x ? LoadXcb() : nullptr;
  std::thread banner;
  if (x && xcb && run->done) {
    try {
      banner = std::thread([x, xcb, run] { RunBanner(*x, *xcb, run); });
    } catch (const std::system_error&) {
    }
  }
  if (!banner.joinable()) {
    // No banner could be made: the uninstaller still waits its two seconds.
    Sleep(kShowMs);
    return 0;
  }
  // The banner ends by itself at its time; one that ends sooner (no display)
  // leaves the rest of the time to wait here.
  if (WaitForSingleObject(run->done, kShowMs + kGraceMs) == WAIT_OBJECT_0) {
    banner.join();
    const DWORD elapsed = GetTickCount() - run->start;
    if (elapsed < kShowMs) Sleep(kShowMs - elapsed);
  } else {
    // The display holds the banner up (a connection that never answers, or
    // one that stopped answering): leave it, and keep its code loaded.
    run->late = true;
    StayLoaded();
    banner.detach();
  }
  return 0;
}

LONG WINAPI UninstUnInitialize(DWORD, DWORD, DWORD) { return 0; }

}  // extern "C"
