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
#include "banner.h"
#include "setup/exports.h"

#include "dib_header.h"
#include "win32/sync.h"
#include "win32/system.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <type_traits>

namespace {

constexpr DWORD kShowMs = 2000;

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
};

// Loaded once and kept: unloading Xlib from a process that may use it
// itself is not safe. Null when the machine has no Xlib.
const Xlib* LoadXlib() {
  static const Xlib* loaded = [] () -> const Xlib* {
    void* lib = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    static Xlib x;
    bool ok = true;
    auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
      ok = ok && fn != nullptr;
    };
    bind(x.openDisplay, "XOpenDisplay");
    bind(x.closeDisplay, "XCloseDisplay");
    bind(x.defaultScreen, "XDefaultScreen");
    bind(x.rootWindow, "XRootWindow");
    bind(x.displayWidth, "XDisplayWidth");
    bind(x.displayHeight, "XDisplayHeight");
    bind(x.defaultVisual, "XDefaultVisual");
    bind(x.defaultDepth, "XDefaultDepth");
    bind(x.defaultColormap, "XDefaultColormap");
    bind(x.defaultGC, "XDefaultGC");
    bind(x.blackPixel, "XBlackPixel");
    bind(x.allocColor, "XAllocColor");
    bind(x.createWindow, "XCreateWindow");
    bind(x.destroyWindow, "XDestroyWindow");
    bind(x.mapRaised, "XMapRaised");
    bind(x.createImage, "XCreateImage");
    bind(x.putImage, "XPutImage");
    bind(x.pending, "XPending");
    bind(x.nextEvent, "XNextEvent");
    bind(x.sync, "XSync");
    bind(x.connectionNumber, "XConnectionNumber");
    bind(x.setErrorHandler, "XSetErrorHandler");
    return ok ? &x : nullptr;
  }();
  return loaded;
}

// Protocol errors of the banner's own requests are not fatal to the host
// process (Xlib's default handler would end it).
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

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

void ShowBanner(const Xlib& x, Display* d) {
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

  const DWORD start = GetTickCount();
  HANDLE readable = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  {
    ConnectionWatch watch(x.connectionNumber(d), readable);
    for (;;) {
      // Handle every event that has come, painting on the last Expose of a
      // series; after painting, sync so the picture is on the screen (which
      // may queue further events, handled in the same round).
      bool painted;
      do {
        painted = false;
        while (x.pending(d) > 0) {
          XEvent event;
          x.nextEvent(d, &event);
          if (event.type == Expose && event.xexpose.count == 0 && image) {
            x.putImage(d, window, x.defaultGC(d, screen), image, 0, 0, 0, 0, width, height);
            painted = true;
          }
        }
        if (painted) x.sync(d, False);
      } while (painted);

      const DWORD elapsed = GetTickCount() - start;
      if (elapsed >= kShowMs) break;
      if (watch.running()) watch.Arm();
      WaitForSingleObject(readable, kShowMs - elapsed);
    }
  }
  CloseHandle(readable);

  x.destroyWindow(d, window);
  x.sync(d, False);
  if (image) XDestroyImage(image);
}

}  // namespace

extern "C" {

LONG WINAPI UninstInitialize(HWND /*owner*/, DWORD, DWORD) {
  // An override-redirect window is not managed, so the owner would change
  // nothing: it is not used.
  const Xlib* x = LoadXlib();
  Display* d = x ? x->openDisplay(nullptr) : nullptr;
  if (!d) {
    // No banner could be made: the uninstaller still waits its two seconds.
    Sleep(kShowMs);
    return 0;
  }
  XErrorHandler previous = x->setErrorHandler(IgnoreXError);
  ShowBanner(*x, d);
  x->closeDisplay(d);
  x->setErrorHandler(previous);
  return 0;
}

LONG WINAPI UninstUnInitialize(DWORD, DWORD, DWORD) { return 0; }

}  // extern "C"
