#include "scan_session.h"

#include <dirent.h>
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>

namespace twscan {

namespace {

constexpr TW_UINT32 kDontCare32 = 0xffffffffu;
constexpr const char* kProgram = "kesto-twscan";
// Our sources answer this manufacturer; without a product name the host takes
// the first of them.
constexpr const char* kOurManufacturer = "KESTO";
// Our source's device code for an empty feeder (its last device error).
constexpr TW_UINT32 kNoPaperCode = 0x83A0;

// The batch's progress on standard error: on a terminal one line, rewritten
// in place for each page and taken away before anything else is written;
// otherwise a plain line a page. --quiet shows none.
struct Progress {
  bool shown = true;
  bool terminal = false;
  bool lineOpen = false;  // a progress line stands on the terminal
};
Progress g_progress;

void ClearProgress() {
  if (!g_progress.lineOpen) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  g_progress.lineOpen = false;
}

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
  ClearProgress();
  std::fprintf(stderr, "%s: ", kProgram);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

std::string ConditionText(TW_UINT16 cc) {
  static const char* const kNames[] = {"TWCC_SUCCESS", "TWCC_BUMMER", "TWCC_LOWMEMORY", "TWCC_NODS",
                                       "TWCC_MAXCONNECTIONS", "TWCC_OPERATIONERROR", "TWCC_BADCAP", "7", "8",
                                       "TWCC_BADPROTOCOL", "TWCC_BADVALUE", "TWCC_SEQERROR", "TWCC_BADDEST",
                                       "TWCC_CAPUNSUPPORTED", "TWCC_CAPBADOPERATION", "TWCC_CAPSEQERROR",
                                       "TWCC_DENIED", "TWCC_FILEEXISTS", "TWCC_FILENOTFOUND", "TWCC_NOTEMPTY",
                                       "TWCC_PAPERJAM", "TWCC_PAPERDOUBLEFEED", "TWCC_FILEWRITEERROR",
                                       "TWCC_CHECKDEVICEONLINE"};
  std::string text = cc < std::size(kNames) ? kNames[cc] : "condition";
  return text + " (" + std::to_string(cc) + ")";
}

const char* PixelTypeName(int type) {
  switch (type) {
    case TWPT_BW: return "bw";
    case TWPT_GRAY: return "gray";
    case TWPT_RGB: return "color";
    default: return "?";
  }
}

TW_UINT32 Fix32Item(double value) {
  TW_FIX32 fix;
  auto scaled = static_cast<std::int32_t>(value * 65536.0 + (value < 0 ? -0.5 : 0.5));
  fix.Whole = static_cast<TW_INT16>(scaled >> 16);
  fix.Frac = static_cast<TW_UINT16>(scaled & 0xffff);
  TW_UINT32 item;
  std::memcpy(&item, &fix, sizeof item);
  return item;
}
double Fix32Value(TW_FIX32 fix) { return fix.Whole + fix.Frac / 65536.0; }
double Fix32Value(TW_UINT32 item) {
  TW_FIX32 fix;
  std::memcpy(&fix, &item, sizeof fix);
  return Fix32Value(fix);
}

std::string Trimmed(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

// The notices a source sends the application (MSG_XFERREADY, MSG_CLOSEDSREQ):
// the callback only queues them, whatever thread it runs on.
struct Notices {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<TW_UINT16> messages;
};
Notices g_notices;

TW_UINT16 Callback(pTW_IDENTITY, pTW_IDENTITY, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF) {
  if (dg != DG_CONTROL || dat != DAT_NULL) return TWRC_FAILURE;
  {
    std::lock_guard lock(g_notices.mutex);
    g_notices.messages.push_back(msg);
  }
  g_notices.changed.notify_all();
  return TWRC_SUCCESS;
}

// Ctrl-C, SIGTERM and SIGHUP: the first asks the batch to stop after the
// page in hand (its transfer and its file), so nothing partial is left,
// neither the host's files nor the source's, and the program then exits
// with the shells' code of that signal (128 and its number). While no page
// is in hand the program is waiting in the source (a device waiting for a
// sheet, or for its operator to turn the stack): when the source has not
// come back within kStopGrace (or the page it then brings is not done),
// the program ends by the signal itself, which lets the platform remove the
// job's folders as it ends. A second signal ends the program at once. The
// signals are blocked in every thread (the source's included, which start
// later and inherit the mask, so no wait of theirs is cut short) and taken
// by a thread of their own.
constexpr auto kStopGrace = std::chrono::seconds(10);
std::atomic<bool> g_stopRequested{false};
std::atomic<int> g_stopSignal{SIGINT};
std::atomic<bool> g_pageInHand{false};
std::atomic<bool> g_ending{false};  // the program is ending: the stop is said, or the session is over

// The pages written, for the stop's summary, which either thread may say.
struct Written {
  std::mutex mutex;
  int pages = 0;
  std::string first, last;  // the names of the first and last page written
};
Written g_written;

void SayStopped() {
  std::lock_guard lock(g_written.mutex);
  std::error_code ec;
  const std::filesystem::path folder =
      std::filesystem::absolute(g_written.first.empty() ? "." : g_written.first, ec).parent_path();
  const auto file = [](const std::string& name) { return std::filesystem::path(name).filename().string(); };
  if (g_written.pages == 0)
    Say("stopped: no page written");
  else if (g_written.pages == 1)
    Say("stopped: 1 page written, %s, in %s", file(g_written.first).c_str(), folder.c_str());
  else
    Say("stopped: %d pages written, %s to %s, in %s", g_written.pages, file(g_written.first).c_str(),
        file(g_written.last).c_str(), folder.c_str());
  std::fflush(stderr);
}

// Ends the program by the signal: unblocked in this thread and raised, it
// runs what the process has set for it (the platform's removal of job
// folders, then the default action).
[[noreturn]] void EndBySignal(int signal) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(signal);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
  std::_Exit(kExitSignal + signal);
}

// The session's end (by a stop or otherwise) against the signals' thread:
// when that thread is ending the program already, this waits for the end.
void TakeTheEnd() {
  if (!g_ending.exchange(true)) return;
  for (;;) ::pause();
}

void WatchForStopSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal);
  if (pthread_sigmask(SIG_BLOCK, &stops, nullptr) != 0) return;
  std::thread([stops] {
    int signal = 0;
    if (sigwait(&stops, &signal) != 0) return;
    {
      std::lock_guard lock(g_notices.mutex);
      g_stopSignal = signal;
      g_stopRequested = true;
    }
    g_notices.changed.notify_all();
    auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    for (;;) {
      timespec pause{0, 100'000'000};
      const int again = sigtimedwait(&stops, nullptr, &pause);
      if (again > 0) EndBySignal(again);  // the second: at once
      if (g_pageInHand) deadline = std::chrono::steady_clock::now() + kStopGrace;
      if (g_ending || std::chrono::steady_clock::now() < deadline) continue;
      if (g_ending.exchange(true)) continue;  // the session said its end first
      SayStopped();
      EndBySignal(signal);
    }
  }).detach();
}

// The source manager's memory (DAT_ENTRYPOINT), or the C library's when the
// manager is older than TWAIN 2 and a handle is the block itself.
TW_HANDLE PlainAllocate(TW_UINT32 size) { return std::calloc(1, size); }
void PlainFree(TW_HANDLE h) { std::free(h); }
TW_MEMREF PlainLock(TW_HANDLE h) { return h; }
void PlainUnlock(TW_HANDLE) {}

enum class Transfer { kDone, kCancel, kFailure };

// The programs a source runs for its user interface: the children of this
// process alive once MSG_ENABLEDS has returned (a source whose interface is
// a program of its own starts it there), watched through pidfds. A source
// whose interface lives in this process starts none, and nothing is watched.
class ProgramWatch {
 public:
  ProgramWatch() = default;
  ProgramWatch(const ProgramWatch&) = delete;
  ProgramWatch& operator=(const ProgramWatch&) = delete;
  ~ProgramWatch() {
    for (int fd : fds_) ::close(fd);
  }
  // The children alive now; their process ids.
  std::vector<pid_t> Find() {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    const pid_t self = ::getpid();
    while (const dirent* e = ::readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(e->d_name, &end, 10);
      if (pid <= 0 || *end) continue;
      char path[64], text[512] = {};
      std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
      std::FILE* stat = std::fopen(path, "re");
      if (!stat) continue;
      const std::size_t n = std::fread(text, 1, sizeof text - 1, stat);
      std::fclose(stat);
      text[n] = 0;
      // "pid (name) state ppid ...": the name may hold anything but the last ')'.
      const char* after = std::strrchr(text, ')');
      char state = 0;
      long parent = 0;
      if (!after || std::sscanf(after + 1, " %c %ld", &state, &parent) != 2 || parent != self || state == 'Z' ||
          state == 'X')
        continue;
      const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
      if (fd < 0) continue;
      fds_.push_back(fd);
      found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return found;
  }
  // Whether every program watched has ended (false when none is watched).
  bool Gone() const {
    if (fds_.empty()) return false;
    for (int fd : fds_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) != 1) return false;
    }
    return true;
  }

 private:
  std::vector<int> fds_;
};
// How often the wait for the source's notices looks whether its program lives.
constexpr auto kProgramLook = std::chrono::milliseconds(250);

class Session {
 public:
  explicit Session(const ScanOptions& options) : options_(options) {
    app_.Version.MajorNum = 1;
    app_.Version.MinorNum = 0;
    app_.Version.Language = TWLG_USA;
    app_.Version.Country = TWCY_USA;
    std::snprintf(app_.Version.Info, sizeof app_.Version.Info, "%s", "1.0");
    app_.ProtocolMajor = 2;
    app_.ProtocolMinor = 4;
    app_.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
    std::snprintf(app_.Manufacturer, sizeof app_.Manufacturer, "%s", "KESTO");
    std::snprintf(app_.ProductFamily, sizeof app_.ProductFamily, "%s", "Command line");
    std::snprintf(app_.ProductName, sizeof app_.ProductName, "%s", kProgram);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() { Shutdown(); }

  int Run();

 private:
  TW_UINT16 Call(pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    return entry_(&app_, dest, dg, dat, msg, data);
  }
  TW_UINT16 Condition(bool ofSource) {
    TW_STATUS status{};
    if (Call(ofSource ? &source_ : nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status) != TWRC_SUCCESS)
      return TWCC_BUMMER;
    return status.ConditionCode;
  }
  int OpenManager(const std::string& path, bool* tryNext);
  void CloseManager();
  bool FindSource(bool orDefault, std::string* error);
  int Negotiate();
  bool SetOne(TW_UINT16 cap, const char* name, TW_UINT16 type, TW_UINT32 item, const std::string& shown,
              bool optional = false);
  bool GetCurrent(TW_UINT16 cap, TW_UINT32* item);
  // The likely cause of our source's last device error where the code alone
  // does not tell it, else null; the code is the one Failure read.
  const char* DeviceCause() const;
  std::string Offered(TW_UINT16 cap, std::string (*name)(TW_UINT32) = nullptr);
  std::string Failure(bool* noPaper = nullptr);
  // Our source's last device error (custom capability 0x9186); 0 for
  // another source or when it cannot be read.
  TW_UINT32 LastDeviceError();
  void ShowProgress(int number, std::uintmax_t bytes);
  int Stopped();
  int Scan();
  TW_UINT16 AwaitNotice(bool bounded = true);
  bool AwaitTransferReady();
  // The pages of one scan, at most `most` of them (0: as many as the
  // source has); *noPaper: it failed on an empty feeder.
  int TransferPages(bool* noPaper = nullptr, int most = 0);
  int ScanWithInterface();
  // The native image stays the page's until written: the page's rows are
  // read from it in place.
  struct HeldImage {
    TW_ENTRYPOINT* memory = nullptr;
    TW_HANDLE handle = nullptr;
    HeldImage() = default;
    HeldImage(const HeldImage&) = delete;
    HeldImage& operator=(const HeldImage&) = delete;
    ~HeldImage() {
      if (!handle) return;
      memory->DSM_MemUnlock(handle);
      memory->DSM_MemFree(handle);
    }
  };
  Transfer Native(PageImage* page, std::string* error, HeldImage* held);
  // With a writer, a page of known length goes into its file as its strips
  // come (*writeError set when the file could not be written: the strips are
  // still taken to the page's end); without, or of unknown length, into *page.
  Transfer Memory(const TW_IMAGEINFO& info, PageImage* page, std::string* error, TiffPageWriter* writer = nullptr,
                  const std::string& name = {}, std::string* writeError = nullptr);
  Transfer File(const std::string& target, const std::string& name, std::string* error);
  int Deliver(int number, const TW_IMAGEINFO& info, bool* more);
  void EndTransfers(bool afterFailure);
  void Shutdown();

  const ScanOptions& options_;
  TW_IDENTITY app_{};
  TW_IDENTITY source_{};
  TW_UINT32 lastDeviceError_ = 0;  // our source's last device error, as Failure read it
  void* library_ = nullptr;
  DSMENTRYPROC entry_ = nullptr;
  std::string managerPath_;
  TW_ENTRYPOINT memory_{sizeof(TW_ENTRYPOINT), nullptr, PlainAllocate, PlainFree, PlainLock, PlainUnlock};
  bool managerOpen_ = false;
  bool sourceOpen_ = false;
  bool enabled_ = false;     // state 5 or beyond
  bool transferring_ = false;  // state 6 or 7
  bool minIsWhite_ = false;  // ICAP_PIXELFLAVOR of memory strips
  double perInch_ = 1;       // image information resolution units per inch
  int pagesWritten_ = 0;
  std::vector<std::string> notInstalled_;  // source managers tried that do not load
  ProgramWatch programs_;  // the source's settings program, with --show-ui
};

// After each page written: "page 3 of 5: 1234567 bytes" when the count is
// known, "page 3: ..." otherwise.
void Session::ShowProgress(int number, std::uintmax_t bytes) {
  if (!g_progress.shown) return;
  char line[160];
  if (options_.pages > 0)
    std::snprintf(line, sizeof line, "page %d of %d: %ju bytes", number, options_.pages, bytes);
  else
    std::snprintf(line, sizeof line, "page %d: %ju bytes", number, bytes);
  if (g_progress.terminal) {
    std::fprintf(stderr, "\r%s: %s\x1b[K", kProgram, line);
    g_progress.lineOpen = true;
  } else {
    std::fprintf(stderr, "%s: %s\n", kProgram, line);
  }
  std::fflush(stderr);
}

// The batch stopped on Ctrl-C (SIGTERM, SIGHUP): what was written, and
// where; the exit code of the signal.
int Session::Stopped() {
  TakeTheEnd();
  SayStopped();
  return kExitSignal + g_stopSignal;
}

int Session::OpenManager(const std::string& path, bool* tryNext) {
  // Among the places a source manager may be, a failing one gives way to the next.
  *tryNext = options_.managers.size() != 1;
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library_) {
    const char* why = dlerror();
    if (!*tryNext)
      Say("cannot load the source manager %s: %s", path.c_str(), why ? why : "");
    else
      notInstalled_.push_back(path);
    return kExitNoManager;
  }
  entry_ = reinterpret_cast<DSMENTRYPROC>(dlsym(library_, "DSM_Entry"));
  if (!entry_) {
    Say("%s has no DSM_Entry: it is no TWAIN source manager", path.c_str());
    CloseManager();
    return kExitNoManager;
  }
  managerPath_ = path;
  TW_HANDLE parent = nullptr;
  app_.Id = 0;
  app_.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
  if (Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent) != TWRC_SUCCESS) {
    Say("the source manager %s does not open: %s", path.c_str(), ConditionText(Condition(false)).c_str());
    CloseManager();
    return kExitNoManager;
  }
  managerOpen_ = true;
  memory_ = TW_ENTRYPOINT{sizeof(TW_ENTRYPOINT), nullptr, PlainAllocate, PlainFree, PlainLock, PlainUnlock};
  if (app_.SupportedGroups & DF_DSM2) {
    TW_ENTRYPOINT ep{};
    ep.Size = sizeof ep;
    if (Call(nullptr, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &ep) != TWRC_SUCCESS || !ep.DSM_MemAllocate ||
        !ep.DSM_MemFree || !ep.DSM_MemLock || !ep.DSM_MemUnlock) {
      Say("the source manager %s answers no memory functions", path.c_str());
      CloseManager();
      return kExitNoManager;
    }
    memory_ = ep;
  }
  if (options_.verbose) {
    // The places tried before it, in one line.
    std::string before;
    for (const std::string& m : notInstalled_) before += (before.empty() ? "" : ", ") + m;
    if (before.empty())
      Say("source manager %s", path.c_str());
    else
      Say("source manager %s (tried first, not installed: %s)", path.c_str(), before.c_str());
  }
  return kExitOk;
}

void Session::CloseManager() {
  if (managerOpen_) Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr);
  managerOpen_ = false;
  if (library_) dlclose(library_);
  library_ = nullptr;
  entry_ = nullptr;
}

bool Session::FindSource(bool orDefault, std::string* error) {
  std::vector<TW_IDENTITY> sources;
  TW_IDENTITY id{};
  for (TW_UINT16 rc = Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id); rc == TWRC_SUCCESS;
       rc = Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id))
    sources.push_back(id);
  // The list is the one of the first source manager that knows the source
  // (of the last one tried when none does).
  auto list = [&] {
    for (const TW_IDENTITY& s : sources)
      std::printf("%s\t%s\t%s\t%u.%u\n", Trimmed(s.ProductName, sizeof s.ProductName).c_str(),
                  Trimmed(s.Manufacturer, sizeof s.Manufacturer).c_str(),
                  Trimmed(s.ProductFamily, sizeof s.ProductFamily).c_str(), s.Version.MajorNum, s.Version.MinorNum);
    return true;
  };
  for (const TW_IDENTITY& s : sources) {
    bool match = options_.source.empty()
                     ? Trimmed(s.Manufacturer, sizeof s.Manufacturer) == kOurManufacturer
                     : Trimmed(s.ProductName, sizeof s.ProductName) == options_.source;
    if (match) {
      source_ = s;
      return options_.listOnly ? list() : true;
    }
  }
  if (options_.listOnly && orDefault) return list();
  if (options_.source.empty() && orDefault) {
    // None of ours, and no other source manager to ask: this one's default source.
    TW_IDENTITY def{};
    if (Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &def) == TWRC_SUCCESS) {
      source_ = def;
      return true;
    }
    *error = "the source manager " + managerPath_ + " knows no TWAIN source";
  } else if (options_.source.empty()) {
    *error = "the source manager " + managerPath_ + " knows no Kesto source";
  } else {
    *error = "the source manager " + managerPath_ + " knows no source named \"" + options_.source + "\"";
  }
  return false;
}

bool Session::SetOne(TW_UINT16 cap, const char* name, TW_UINT16 type, TW_UINT32 item, const std::string& shown,
                     bool optional) {
  TW_HANDLE h = memory_.DSM_MemAllocate(sizeof(TW_ONEVALUE));
  if (!h) {
    Say("out of memory for the %s container", name);
    return false;
  }
  auto* one = static_cast<TW_ONEVALUE*>(memory_.DSM_MemLock(h));
  one->ItemType = type;
  one->Item = item;
  memory_.DSM_MemUnlock(h);
  TW_CAPABILITY c{cap, TWON_ONEVALUE, h};
  TW_UINT16 rc = Call(&source_, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &c);
  TW_UINT16 cc = rc == TWRC_SUCCESS ? TWCC_SUCCESS : Condition(true);
  memory_.DSM_MemFree(h);
  if (rc == TWRC_SUCCESS) {
    if (options_.verbose) Say("%s = %s", name, shown.c_str());
    return true;
  }
  if (rc == TWRC_CHECKSTATUS) {
    TW_UINT32 now = 0;
    if (GetCurrent(cap, &now))
      Say("the source set %s to %s instead of %s", name,
          type == TWTY_FIX32 ? std::to_string(Fix32Value(now)).c_str() : std::to_string(now).c_str(), shown.c_str());
    return true;
  }
  if (optional && (cc == TWCC_CAPUNSUPPORTED || cc == TWCC_BADCAP)) return true;
  // The pixel types by the names --mode takes.
  auto modeName = [](TW_UINT32 item) -> std::string {
    return item == TWPT_BW || item == TWPT_GRAY || item == TWPT_RGB ? PixelTypeName(static_cast<int>(item))
                                                                     : std::to_string(item);
  };
  const std::string offered = cap == ICAP_PIXELTYPE ? Offered(cap, modeName) : Offered(cap);
  Say("the source refused %s = %s: %s%s", name, shown.c_str(), ConditionText(cc).c_str(),
      cap == ICAP_PIXELTYPE && !offered.empty() ? (offered + " (--mode)").c_str() : offered.c_str());
  return false;
}

// What the source offers for a capability, for a refusal's message: "; the
// source offers 0, 1" for lists and ranges of whole numbers.
std::string Session::Offered(TW_UINT16 cap, std::string (*name)(TW_UINT32)) {
  TW_CAPABILITY c{cap, TWON_DONTCARE16, nullptr};
  if (Call(&source_, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &c) != TWRC_SUCCESS || !c.hContainer) return "";
  std::string text;
  if (auto* base = static_cast<const unsigned char*>(memory_.DSM_MemLock(c.hContainer))) {
    TW_UINT16 type;
    std::memcpy(&type, base, 2);
    auto show = [&](TW_UINT32 item) {
      if (name) return name(type == TWTY_UINT16 || type == TWTY_INT16 ? item & 0xffff : item);
      if (type == TWTY_FIX32) return std::to_string(static_cast<int>(Fix32Value(item)));
      if (type == TWTY_INT16) return std::to_string(static_cast<TW_INT16>(item & 0xffff));
      if (type == TWTY_UINT16 || type == TWTY_BOOL) return std::to_string(item & 0xffff);
      return std::to_string(item);
    };
    std::size_t size = type == TWTY_UINT16 || type == TWTY_INT16 || type == TWTY_BOOL ? 2 : 4;
    if (c.ConType == TWON_ENUMERATION) {
      TW_UINT32 count;
      std::memcpy(&count, base + 2, 4);
      for (TW_UINT32 i = 0; i < count && i < 64; ++i) {
        TW_UINT32 item = 0;
        std::memcpy(&item, base + 14 + i * size, size);
        text += (i ? ", " : "") + show(item);
      }
    } else if (c.ConType == TWON_RANGE) {
      TW_RANGE r;
      std::memcpy(&r, base, sizeof r);
      text = show(r.MinValue) + " to " + show(r.MaxValue);
    } else if (c.ConType == TWON_ONEVALUE) {
      TW_UINT32 item;
      std::memcpy(&item, base + 2, 4);
      text = show(item);
    }
    memory_.DSM_MemUnlock(c.hContainer);
  }
  memory_.DSM_MemFree(c.hContainer);
  return text.empty() ? text : "; the source offers " + text;
}

const char* Session::DeviceCause() const {
  // The network module's failure to reach the scanner's remote shell: as a
  // user other than root, most often no reserved port or no ICMP socket.
  if ((lastDeviceError_ & 0xFFFF) == 0x2820)
    return "the network scanner could not be reached (device code 0x2820); a user other than root may not bind "
           "the reserved ports 512 to 1023 the scanner's remote shell needs, or open ICMP sockets "
           "(net.ipv4.ping_group_range); the network trace (NetworkCtl.ini) names the reason";
  return nullptr;
}

// A failure's condition in a user's words where our source's device said
// why (its last device error, custom capability 0x9186): "no paper in the
// feeder (TWCC_OPERATIONERROR (5))". Read right after the failing triplet,
// whose condition the next one replaces. *noPaper: the feeder was empty.
std::string Session::Failure(bool* noPaper) {
  constexpr TW_UINT32 kNotSupported = 0x1010;
  const std::string condition = ConditionText(Condition(true));
  const TW_UINT32 code = LastDeviceError();
  lastDeviceError_ = code;
  if (noPaper) *noPaper = code == kNoPaperCode;
  if (code == kNoPaperCode) return "no paper in the feeder (" + condition + ")";
  if (code == kNotSupported && options_.duplex)
    return "this scanner cannot scan both sides with these settings (" + condition + ")";
  return condition;
}

TW_UINT32 Session::LastDeviceError() {
  constexpr TW_UINT16 kLastDeviceError = 0x9186;
  TW_UINT32 code = 0;
  if (Trimmed(source_.Manufacturer, sizeof source_.Manufacturer) != kOurManufacturer ||
      !GetCurrent(kLastDeviceError, &code))
    code = 0;
  return code;
}

bool Session::GetCurrent(TW_UINT16 cap, TW_UINT32* item) {
  TW_CAPABILITY c{cap, TWON_DONTCARE16, nullptr};
  if (Call(&source_, DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &c) != TWRC_SUCCESS || !c.hContainer) return false;
  auto* base = static_cast<const unsigned char*>(memory_.DSM_MemLock(c.hContainer));
  bool ok = base != nullptr;
  if (ok) {
    TW_UINT16 type;
    std::memcpy(&type, base, 2);
    if (c.ConType == TWON_ONEVALUE) {
      std::memcpy(item, base + 2, 4);
    } else if (c.ConType == TWON_ENUMERATION) {
      TW_UINT32 count, current;
      std::memcpy(&count, base + 2, 4);
      std::memcpy(&current, base + 6, 4);
      std::size_t size = type == TWTY_UINT16 || type == TWTY_INT16 || type == TWTY_BOOL ? 2 : 4;
      *item = 0;
      ok = current < count;
      if (ok) std::memcpy(item, base + 14 + current * size, size);
    } else if (c.ConType == TWON_RANGE) {
      std::memcpy(item, base + 18, 4);
    } else {
      ok = false;
    }
    if (type == TWTY_UINT16 || type == TWTY_INT16 || type == TWTY_BOOL) *item &= 0xffff;
    memory_.DSM_MemUnlock(c.hContainer);
  }
  memory_.DSM_MemFree(c.hContainer);
  return ok;
}

int Session::Negotiate() {
  static const char* const kMechNames[] = {"native", "file", "memory"};
  TW_UINT16 mech = options_.mechanism == Mechanism::kNative ? TWSX_NATIVE
                   : options_.mechanism == Mechanism::kFile ? TWSX_FILE
                                                            : TWSX_MEMORY;
  if (!SetOne(ICAP_XFERMECH, "ICAP_XFERMECH", TWTY_UINT16, mech, kMechNames[mech])) return kExitCapability;
  if (options_.mechanism == Mechanism::kFile &&
      !SetOne(ICAP_IMAGEFILEFORMAT, "ICAP_IMAGEFILEFORMAT", TWTY_UINT16, TWFF_TIFF, "tiff"))
    return kExitCapability;
  // With the interface shown the person's saved settings stand: only what
  // the command line names is set. Without it every setting is the host's.
  const bool all = !options_.showUi;
  // The feeder first: it decides what the page count means.
  if ((all || options_.feeder) &&
      !SetOne(CAP_FEEDERENABLED, "CAP_FEEDERENABLED", TWTY_BOOL, options_.feeder ? 1 : 0,
              options_.feeder ? "true" : "false", !options_.feeder))
    return kExitCapability;
  // The sides as asked, every time: the source keeps the last scan's.
  if (options_.feeder && (all || options_.duplex) &&
      !SetOne(CAP_DUPLEXENABLED, "CAP_DUPLEXENABLED", TWTY_BOOL, options_.duplex ? 1 : 0,
              options_.duplex ? "true" : "false", !options_.duplex))
    return kExitCapability;
  if (options_.pixelType >= 0) {
    if (!SetOne(ICAP_PIXELTYPE, "ICAP_PIXELTYPE", TWTY_UINT16, static_cast<TW_UINT32>(options_.pixelType),
                PixelTypeName(options_.pixelType)))
      return kExitCapability;
    // The bit depth belongs to the pixel type: 1 for bilevel, 8 per sample else.
    TW_UINT32 depth = options_.pixelType == TWPT_BW ? 1 : 8;
    if (!SetOne(ICAP_BITDEPTH, "ICAP_BITDEPTH", TWTY_UINT16, depth, std::to_string(depth), true))
      return kExitCapability;
  }
  if (options_.resolution > 0) {
    if (!SetOne(ICAP_UNITS, "ICAP_UNITS", TWTY_UINT16, TWUN_INCHES, "inches", true)) return kExitCapability;
    char shown[32];
    std::snprintf(shown, sizeof shown, "%g", options_.resolution);
    TW_UINT32 item = Fix32Item(options_.resolution);
    if (!SetOne(ICAP_XRESOLUTION, "ICAP_XRESOLUTION", TWTY_FIX32, item, shown) ||
        !SetOne(ICAP_YRESOLUTION, "ICAP_YRESOLUTION", TWTY_FIX32, item, shown))
      return kExitCapability;
  }
  int pages = options_.pages != 0 ? options_.pages : options_.feeder ? -1 : 1;
  auto count = static_cast<TW_UINT32>(static_cast<TW_UINT16>(static_cast<TW_INT16>(pages)));
  // The count asked for must be taken; the default may be left to the source.
  if ((all || options_.pages != 0) &&
      !SetOne(CAP_XFERCOUNT, "CAP_XFERCOUNT", TWTY_INT16, count, std::to_string(pages), options_.pages == 0))
    return kExitCapability;
  TW_UINT32 flavor = TWPF_CHOCOLATE;
  if (GetCurrent(ICAP_PIXELFLAVOR, &flavor)) minIsWhite_ = flavor == TWPF_VANILLA;
  // The image information gives resolutions per ICAP_UNITS: dots per
  // centimetre with centimetres, else per inch.
  TW_UINT32 units = TWUN_INCHES;
  if (GetCurrent(ICAP_UNITS, &units) && units == TWUN_CENTIMETERS) perInch_ = 2.54;
  return kExitOk;
}

// The next notice that matters; MSG_NULL when none came within the wait
// (bounded: a person's time in the source's interface is not, but its
// program's end is), MSG_CLOSEDSOK (as the close it is) when the user asked
// to stop.
TW_UINT16 Session::AwaitNotice(bool bounded) {
  std::unique_lock lock(g_notices.mutex);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options_.waitSeconds);
  for (;;) {
    if (g_stopRequested) return MSG_CLOSEDSOK;
    while (!g_notices.messages.empty()) {
      TW_UINT16 msg = g_notices.messages.front();
      g_notices.messages.pop_front();
      if (msg == MSG_XFERREADY || msg == MSG_CLOSEDSREQ || msg == MSG_CLOSEDSOK) return msg;
    }
    if (!bounded) {
      if (programs_.Gone()) return MSG_NULL;
      g_notices.changed.wait_for(lock, kProgramLook);
    } else if (g_notices.changed.wait_until(lock, deadline) == std::cv_status::timeout &&
               g_notices.messages.empty() && !g_stopRequested) {
      return MSG_NULL;
    }
  }
}

bool Session::AwaitTransferReady() {
  switch (AwaitNotice()) {
    case MSG_XFERREADY:
      return true;
    case MSG_NULL:
      Say("the source sent no MSG_XFERREADY within %d s", options_.waitSeconds);
      return false;
    default:
      if (!g_stopRequested) Say("the source asked to be closed before the scan started");
      return false;
  }
}

Transfer Session::Native(PageImage* page, std::string* error, HeldImage* held) {
  TW_HANDLE handle = nullptr;
  TW_UINT16 rc = Call(&source_, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle);
  if (rc == TWRC_CANCEL || rc != TWRC_XFERDONE) {
    if (handle) memory_.DSM_MemFree(handle);
    if (rc == TWRC_CANCEL) return Transfer::kCancel;
    *error = "the native transfer failed: " + ConditionText(Condition(true));
    return Transfer::kFailure;
  }
  if (!handle) {
    *error = "the native transfer handed no image";
    return Transfer::kFailure;
  }
  auto* data = static_cast<const std::uint8_t*>(memory_.DSM_MemLock(handle));
  bool ok = data != nullptr;
  if (!ok) *error = "the native image's handle does not lock";
  std::size_t size = ok ? TiffExtent(data, std::numeric_limits<std::size_t>::max()) : 0;
  if (ok && size == 0) {
    ok = false;
    *error = "the native image is no TIFF file image";
  }
  ok = ok && ReadTiff(data, size, page, error, /*borrow=*/true);
  if (ok && page->borrowed) {
    held->memory = &memory_;
    held->handle = handle;  // unlocked and freed once the page is written
    return Transfer::kDone;
  }
  if (data) memory_.DSM_MemUnlock(handle);
  memory_.DSM_MemFree(handle);
  return ok ? Transfer::kDone : Transfer::kFailure;
}

Transfer Session::Memory(const TW_IMAGEINFO& info, PageImage* page, std::string* error, TiffPageWriter* writer,
                         const std::string& name, std::string* writeError) {
  TW_SETUPMEMXFER setup{};
  if (Call(&source_, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) != TWRC_SUCCESS) {
    *error = "the source answers no memory buffer sizes: " + ConditionText(Condition(true));
    return Transfer::kFailure;
  }
  TW_UINT32 size = setup.Preferred != kDontCare32 && setup.Preferred != 0 ? setup.Preferred : 64 * 1024;
  if (setup.MaxBufSize != kDontCare32 && setup.MaxBufSize != 0 && size > setup.MaxBufSize) size = setup.MaxBufSize;
  if (setup.MinBufSize != kDontCare32 && size < setup.MinBufSize) size = setup.MinBufSize;
  if (size == 0 || size > (256u << 20)) {
    *error = "the source asks for memory buffers of " + std::to_string(size) + " bytes";
    return Transfer::kFailure;
  }
  PageImage p;
  p.width = info.ImageWidth > 0 ? static_cast<std::uint32_t>(info.ImageWidth) : 0;
  p.height = info.ImageLength > 0 ? static_cast<std::uint32_t>(info.ImageLength) : 0;
  const bool lengthKnown = info.ImageLength > 0;
  p.samplesPerPixel = static_cast<std::uint16_t>(info.SamplesPerPixel);
  p.bitsPerSample = static_cast<std::uint16_t>(info.BitsPerSample[0]);
  p.minIsWhite = p.samplesPerPixel == 1 && minIsWhite_;
  p.xResolution = Fix32Value(info.XResolution) * perInch_;
  p.yResolution = Fix32Value(info.YResolution) * perInch_;
  // Streamed, the strips go into a buffer of many of them, each where the
  // last ended, and the buffer into the file when no other strip fits: large
  // writes, the page never whole in memory.
  const bool streamed = writer && lengthKnown;
  std::size_t strips = 1;
  if (streamed) strips = std::max<std::size_t>(1, (std::size_t{1} << 20) / size);
  PixelBytes buffer(strips * size);
  std::size_t held = 0;  // bytes of whole rows waiting in the buffer
  bool writing = streamed;
  auto flush = [&] {
    if (writing && held > 0 && !writer->Write(buffer.data(), held, writeError)) writing = false;
    held = 0;
  };
  if (lengthKnown) {
    if (!p.valid()) {
      *error = "the image information describes no page this program writes";
      return Transfer::kFailure;
    }
    if (streamed) {
      writing = writer->Open(p, name, writeError);
    } else {
      p.ReservePixels(p.stride() * p.height);
      p.pixels.resize(p.stride() * p.height);  // each row is written once, in order, or the transfer fails
    }
  }
  std::uint32_t rowsDone = 0;
  for (int empty = 0;;) {
    if (streamed && buffer.size() - held < size) flush();
    std::uint8_t* strip = buffer.data() + held;
    TW_IMAGEMEMXFER x{};
    x.Compression = TWON_DONTCARE16;
    x.BytesPerRow = x.Columns = x.Rows = x.XOffset = x.YOffset = x.BytesWritten = kDontCare32;
    x.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
    x.Memory.Length = size;
    x.Memory.TheMem = strip;
    TW_UINT16 rc = Call(&source_, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x);
    if (rc == TWRC_CANCEL) return Transfer::kCancel;
    if (rc != TWRC_SUCCESS && rc != TWRC_XFERDONE) {
      *error = "the memory transfer failed: " + ConditionText(Condition(true));
      return Transfer::kFailure;
    }
    if (p.width == 0) p.width = x.Columns;
    const std::size_t stride = p.stride();
    const std::uint64_t need = static_cast<std::uint64_t>(x.Rows) * x.BytesPerRow;
    if (x.Compression != TWCP_NONE || x.XOffset != 0 || x.Columns != p.width || x.BytesPerRow < stride ||
        need > x.BytesWritten || x.BytesWritten > size || x.YOffset != rowsDone ||
        (lengthKnown && x.YOffset + static_cast<std::uint64_t>(x.Rows) > p.height)) {
      char text[256];
      std::snprintf(text, sizeof text,
                    "the source sent a strip this page cannot hold (compression %u, %u columns at %u, rows %u at %u, "
                    "%u bytes per row, %u bytes)",
                    x.Compression, x.Columns, x.XOffset, x.Rows, x.YOffset, x.BytesPerRow, x.BytesWritten);
      *error = text;
      return Transfer::kFailure;
    }
    if (streamed) {
      // The rows close up where a strip's rows are longer than the page's.
      if (x.BytesPerRow != stride)
        for (std::uint32_t r = 1; r < x.Rows; ++r)
          std::memmove(strip + std::size_t{r} * stride, strip + std::size_t{r} * x.BytesPerRow, stride);
      held += std::size_t{x.Rows} * stride;
    } else {
      if (!lengthKnown) p.pixels.resize((rowsDone + static_cast<std::size_t>(x.Rows)) * stride);
      for (std::uint32_t r = 0; r < x.Rows; ++r)
        std::memcpy(p.pixels.data() + (rowsDone + r) * stride, strip + std::size_t{r} * x.BytesPerRow, stride);
    }
    rowsDone += x.Rows;
    if (rc == TWRC_XFERDONE) break;
    // A source that keeps answering success without rows would hold us forever.
    empty = x.Rows == 0 ? empty + 1 : 0;
    if (empty > 100000) {
      *error = "the memory transfer delivers no rows";
      return Transfer::kFailure;
    }
  }
  if (!lengthKnown) p.height = rowsDone;
  if (lengthKnown && rowsDone != p.height) {
    *error = "the memory transfer ended after " + std::to_string(rowsDone) + " of " + std::to_string(p.height) +
             " rows";
    return Transfer::kFailure;
  }
  if (!p.valid()) {
    *error = "the memory transfer delivered an empty page";
    return Transfer::kFailure;
  }
  if (streamed) {
    flush();
    if (writing && !writer->Finish(writeError)) writing = false;
  }
  *page = std::move(p);
  return Transfer::kDone;
}

// The source writes the page into the target, a file beside the page's own
// (name), which the messages name.
Transfer Session::File(const std::string& target, const std::string& name, std::string* error) {
  TW_SETUPFILEXFER setup{};
  if (target.size() >= sizeof setup.FileName) {
    *error = "the file name " + name + " is too long for TWAIN's 255 characters";
    return Transfer::kFailure;
  }
  std::memcpy(setup.FileName, target.c_str(), target.size() + 1);
  setup.Format = TWFF_TIFF;
  if (Call(&source_, DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup) != TWRC_SUCCESS) {
    *error = "the source refused the file for " + name + ": " + ConditionText(Condition(true));
    return Transfer::kFailure;
  }
  TW_UINT16 rc = Call(&source_, DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr);
  if (rc == TWRC_CANCEL) return Transfer::kCancel;
  if (rc != TWRC_XFERDONE) {
    *error = "the file transfer for " + name + " failed: " + Failure();
    return Transfer::kFailure;
  }
  return Transfer::kDone;
}

// One page: transferred, written, the transfer ended. *more: pages follow.
int Session::Deliver(int number, const TW_IMAGEINFO& info, bool* more) {
  *more = false;
  // A stop waits for the page in hand (its transfer, its file, its end).
  struct InHand {
    InHand() { g_pageInHand = true; }
    ~InHand() { g_pageInHand = false; }
  } inHand;
  const std::string name = PageFileName(options_.output, number);
  const FileKind kind = KindOfName(name);
  std::string error;
  HeldImage held;  // outlives the page that may borrow from it
  PageImage page;
  TiffPageWriter streamed;  // a memory transfer's TIFF page, written as it comes
  bool written = false;
  std::string streamError;
  Transfer t;
  std::string fileTarget;
  if (options_.mechanism == Mechanism::kNative) {
    t = Native(&page, &error, &held);
  } else if (options_.mechanism == Mechanism::kMemory) {
    if (kind == FileKind::kTiff && info.ImageLength > 0) {
      t = Memory(info, &page, &error, &streamed, name, &streamError);
      written = true;
    } else {
      t = Memory(info, &page, &error);
    }
  } else {
    // The source writes a TIFF beside the page's file; it takes the page's
    // name only once it reads back whole (a TIFF page renamed, a PNG page
    // written from it), so a full disk leaves no part of a page behind.
    // The name is made ours first, as every temporary name is: the source
    // writes its file over it (a link put there would otherwise lead its
    // copy anywhere).
    fileTarget = name + ".transfer-" + std::to_string(::getpid()) + ".tif";
    const int reserved = CreateTemporary(fileTarget, name, &error);
    if (reserved < 0) {
      Say("page %d: %s", number, error.c_str());
      EndTransfers(true);
      return kExitOutput;
    }
    ::close(reserved);
    t = File(fileTarget, name, &error);
  }
  if (t == Transfer::kFailure) {
    Say("page %d: %s", number, error.c_str());
    if (!fileTarget.empty()) std::remove(fileTarget.c_str());
    EndTransfers(true);
    return kExitScanFailed;
  }
  int result = kExitOk;
  if (t == Transfer::kDone) {
    if (!fileTarget.empty()) {
      // The source wrote the file: it must read back as a page.
      if (!ReadTiffFile(fileTarget, &page, &error)) {
        if (error.rfind(fileTarget + ": ", 0) == 0) error.erase(0, fileTarget.size() + 2);
        Say("page %d: the source wrote no whole page for %s: %s", number, name.c_str(), error.c_str());
        result = kExitScanFailed;
      } else if (kind == FileKind::kTiff) {
        // Renamed into place, or removed.
        if (!PlaceTemporary(fileTarget, name, &error)) {
          Say("page %d: %s", number, error.c_str());
          result = kExitOutput;
        }
        fileTarget.clear();
      } else if (!WritePage(page, name, kind, &error)) {
        Say("page %d: %s", number, error.c_str());
        result = kExitOutput;
      }
      if (!fileTarget.empty()) std::remove(fileTarget.c_str());
    } else if (written ? !streamError.empty() : !WritePage(page, name, kind, &error)) {
      Say("page %d: %s", number, (written ? streamError : error).c_str());
      result = kExitOutput;
    }
    if (result == kExitOk) {
      ++pagesWritten_;
      {
        std::lock_guard lock(g_written.mutex);
        g_written.pages = pagesWritten_;
        if (pagesWritten_ == 1) g_written.first = name;
        g_written.last = name;
      }
      ClearProgress();
      std::printf("%s\n", name.c_str());
      std::fflush(stdout);
      std::error_code ec;
      const std::uintmax_t bytes = std::filesystem::file_size(name, ec);
      ShowProgress(number, ec ? 0 : bytes);
      if (options_.verbose)
        Say("page %d: %ux%u, %u bit%s, %g x %g dpi", number, page.width, page.height,
            page.bitsPerSample * page.samplesPerPixel, page.bitsPerSample * page.samplesPerPixel == 1 ? "" : "s",
            page.xResolution, page.yResolution);
    }
  }
  TW_PENDINGXFERS pending{};
  if (Call(&source_, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) != TWRC_SUCCESS) {
    if (t == Transfer::kCancel) Say("page %d: the source cancelled the transfer", number);
    Say("the source does not end the transfer: %s", ConditionText(Condition(true)).c_str());
    EndTransfers(true);
    return result != kExitOk ? result : kExitScanFailed;
  }
  if (t == Transfer::kCancel) {
    // The host asks for no cancel. Once a page is written, a cancel that
    // leaves no transfer pending is how a source whose feeder cannot tell it
    // is empty beforehand ends the batch: the pages written are the scan.
    // Any other cancel fails the scan; the pages already written stay.
    if (pending.Count == 0 && pagesWritten_ > 0) {
      if (options_.verbose) Say("page %d: the source ended the batch", number);
      transferring_ = false;
      return kExitOk;
    }
    // With its program shown, our source answers an empty feeder before the
    // first page as a cancel, once it told the person in the program.
    if (pending.Count == 0 && LastDeviceError() == kNoPaperCode) {
      Say("page %d: no paper in the feeder", number);
      transferring_ = false;
      return kExitNoPage;
    }
    Say("page %d: the source cancelled the transfer", number);
    result = kExitScanFailed;
  }
  if (pending.Count == 0) {
    transferring_ = false;
  } else if (result != kExitOk) {
    EndTransfers(false);  // no more pages once one cannot be written
  } else {
    *more = true;
  }
  return result;
}

// Back to state 5: the pending transfers dropped (after a failure the source
// is in state 6, or still in 7 when it keeps TWAIN 1 ways).
void Session::EndTransfers(bool afterFailure) {
  if (!transferring_) return;
  TW_PENDINGXFERS pending{};
  if (Call(&source_, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending) != TWRC_SUCCESS && afterFailure) {
    Call(&source_, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    if (pending.Count != 0) Call(&source_, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
  }
  transferring_ = false;
}

int Session::Scan() {
  {
    std::lock_guard lock(g_notices.mutex);
    g_notices.messages.clear();
  }
  TW_USERINTERFACE ui{};
  ui.ShowUI = options_.showUi ? 1 : 0;
  ui.ModalUI = 0;
  ui.hParent = nullptr;
  if (Call(&source_, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS) {
    bool noPaper = false;
    const std::string why = Failure(&noPaper);
    Say("the %s: %s", options_.showUi ? "source's user interface does not start" : "scan does not start",
        why.c_str());
    if (const char* cause = DeviceCause()) Say("%s", cause);
    return noPaper ? kExitNoPage : kExitScanFailed;
  }
  enabled_ = true;
  if (options_.showUi) {
    for (pid_t pid : programs_.Find())
      if (options_.verbose) Say("the source's settings program runs (process %d)", static_cast<int>(pid));
    return ScanWithInterface();
  }
  if (!AwaitTransferReady()) return g_stopRequested ? Stopped() : kExitScanFailed;
  int result = TransferPages();
  if (g_stopRequested && result == kExitSignal + g_stopSignal) return result;
  if (result == kExitOk && pagesWritten_ == 0) {
    Say("the scan ended before a page was transferred");
    result = kExitNoPage;
  }
  return result;
}

// The source's user interface runs the scans: each MSG_XFERREADY brings the
// pages of one scan, and MSG_CLOSEDSREQ ends the session (MSG_DISABLEDS at
// the shutdown).
int Session::ScanWithInterface() {
  for (;;) {
    // The person's time in the dialogs is theirs: --wait bounds only the
    // device's waits for a started scan's pages.
    TW_UINT16 notice = AwaitNotice(false);
    if (g_stopRequested) return Stopped();
    // The program ended with no close request, or before the close request
    // its end made the source send: killed, or failed.
    if (notice != MSG_XFERREADY && programs_.Gone()) {
      Say("the source's settings program ended without closing the session");
      return kExitScanFailed;
    }
    if (notice != MSG_XFERREADY) break;
    // The page count was left to the source, whose count on the flatbed
    // has no end: a scan from the glass is one page, as without --show-ui.
    TW_UINT32 feeder = 1;
    const int most = options_.pages == 0 && GetCurrent(CAP_FEEDERENABLED, &feeder) && feeder == 0 ? 1 : 0;
    bool noPaper = false;
    int result = TransferPages(&noPaper, most);
    // An empty feeder: the source told the person in its program, who may
    // load paper and scan again.
    if (result != kExitOk && !noPaper) return result;
  }
  if (pagesWritten_ == 0) {
    Say("the source asked to be closed before a page was transferred");
    return kExitNoPage;
  }
  return kExitOk;
}

// The pages of one scan, from state 6 back to state 5.
int Session::TransferPages(bool* noPaperOut, int most) {
  transferring_ = true;
  int result = kExitOk;
  const int first = pagesWritten_ + 1;
  for (int number = first;; ++number) {
    TW_IMAGEINFO info{};
    const auto asked = std::chrono::steady_clock::now();
    if (Call(&source_, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS) {
      bool noPaper = false;
      const std::string why = Failure(&noPaper);
      // A failure after the whole wait: the device's wait was ended.
      if (!noPaper && std::chrono::steady_clock::now() - asked >= std::chrono::seconds(options_.waitSeconds)) {
        if (options_.duplex)
          Say("page %d: the stack was not turned over for the backs within %d s (--wait)", number,
              options_.waitSeconds);
        else
          Say("page %d: the scanner was not ready within %d s (--wait)", number, options_.waitSeconds);
      }
      EndTransfers(true);
      if (noPaperOut) *noPaperOut = noPaper;
      if (noPaper)
        Say("page %d: %s", number, why.c_str());
      else
        Say("page %d: the source answers no image information: %s", number, why.c_str());
      if (const char* cause = DeviceCause()) Say("%s", cause);
      // A feeder that failed before its first page: nothing of the stack is
      // kept (a two-pass feeder reads the whole stack before it gives one).
      if (!noPaper && options_.feeder && pagesWritten_ == 0)
        Say("no page of the stack was kept: scan the whole stack again");
      return noPaper && pagesWritten_ == 0 ? kExitNoPage : kExitScanFailed;
    }
    if (options_.verbose)
      Say("page %d: image %dx%d, %d bits per pixel, pixel type %s, %g dpi", number, info.ImageWidth,
          info.ImageLength, info.BitsPerPixel, PixelTypeName(info.PixelType), Fix32Value(info.XResolution) * perInch_);
    bool more = false;
    result = Deliver(number, info, &more);
    if (result == kExitNoPage && noPaperOut) *noPaperOut = true;
    if (result == kExitOk && g_stopRequested) {
      // Ctrl-C: the page in hand is written, the rest of the batch dropped.
      if (more) EndTransfers(false);
      return Stopped();
    }
    if (more && most > 0 && number - first + 1 >= most) {
      EndTransfers(false);
      more = false;
    }
    if (!more) break;
  }
  return result;
}

void Session::Shutdown() {
  if (!entry_) return;
  EndTransfers(true);
  if (enabled_) {
    TW_USERINTERFACE ui{};
    if (Call(&source_, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui) != TWRC_SUCCESS)
      Say("the source does not disable: %s", ConditionText(Condition(true)).c_str());
    enabled_ = false;
  }
  if (sourceOpen_) {
    if (Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source_) != TWRC_SUCCESS)
      Say("the source does not close: %s", ConditionText(Condition(false)).c_str());
    sourceOpen_ = false;
  }
  CloseManager();
}

int Session::Run() {
  std::vector<std::string> managers = options_.managers.empty() ? DefaultManagers() : options_.managers;
  std::string notFound;
  for (std::size_t i = 0; i < managers.size(); ++i) {
    bool last = i + 1 == managers.size(), tryNext = false;
    int rc = OpenManager(managers[i], &tryNext);
    if (rc != kExitOk) {
      if (tryNext) continue;
      return rc;
    }
    std::string error;
    if (FindSource(last, &error)) break;
    // A source manager that does not know our source: the next one may.
    if (options_.verbose) Say("%s: passed over", error.c_str());
    CloseManager();
    if (last) {
      Say("%s", (notFound.empty() ? error : notFound).c_str());
      return kExitNoSource;
    }
    if (notFound.empty()) notFound = error;
  }
  if (!entry_ && !notFound.empty()) {
    Say("%s", notFound.c_str());
    return kExitNoSource;
  }
  if (!entry_) {
    std::string tried;
    for (const std::string& m : managers) tried += (tried.empty() ? "" : ", ") + m;
    Say("no TWAIN source manager found (tried %s)", tried.c_str());
    return kExitNoManager;
  }
  if (options_.listOnly) return kExitOk;

  if (Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source_) != TWRC_SUCCESS) {
    Say("the source \"%s\" does not open: %s", Trimmed(source_.ProductName, sizeof source_.ProductName).c_str(),
        ConditionText(Condition(false)).c_str());
    return kExitNoSource;
  }
  sourceOpen_ = true;
  if (options_.verbose)
    Say("source \"%s\" (%s)", Trimmed(source_.ProductName, sizeof source_.ProductName).c_str(),
        Trimmed(source_.Manufacturer, sizeof source_.Manufacturer).c_str());
  TW_CALLBACK callback{};
  callback.CallBackProc = reinterpret_cast<TW_MEMREF>(&Callback);
  if (Call(&source_, DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &callback) != TWRC_SUCCESS) {
    Say("the source manager takes no callback for the source's notices: %s",
        ConditionText(Condition(false)).c_str());
    return kExitNoManager;
  }
  int rc = Negotiate();
  if (rc != kExitOk) return rc;
  return Scan();
}

}  // namespace

bool ValidPattern(const std::string& pattern) {
  int conversions = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < pattern.size() && std::strchr("0-+ ", pattern[j])) ++j;
    while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9') ++j;
    if (j >= pattern.size() || !std::strchr("diu", pattern[j]) || j - i > 6) return false;
    ++conversions;
    i = j;
  }
  return conversions <= 1;
}

std::string PageFileName(const std::string& pattern, int n) {
  if (pattern.find('%') != std::string::npos) {
    bool conversion = false;
    for (std::size_t i = 0; i < pattern.size(); ++i)
      if (pattern[i] == '%') {
        if (i + 1 < pattern.size() && pattern[i + 1] == '%')
          ++i;
        else
          conversion = true;
      }
    char name[4096];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (conversion)
      std::snprintf(name, sizeof name, pattern.c_str(), n);
    else
      std::snprintf(name, sizeof name, pattern.c_str(), 0);
#pragma GCC diagnostic pop
    return name;
  }
  if (n == 1) return pattern;
  std::size_t slash = pattern.rfind('/');
  std::size_t dot = pattern.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0 ||
      (slash != std::string::npos && dot == slash + 1))
    return pattern + "-" + std::to_string(n);
  return pattern.substr(0, dot) + "-" + std::to_string(n) + pattern.substr(dot);
}

std::vector<std::string> DefaultManagers() {
  std::vector<std::string> list = {"libtwaindsm.so.2", "libtwaindsm.so", "/usr/local/lib/libtwaindsm.so",
                                   "/usr/local/lib64/libtwaindsm.so"};
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    std::filesystem::path ours = self.parent_path().parent_path() / "lib" / "libkesto_testdsm.so";
    if (std::filesystem::exists(ours, ec)) list.push_back(ours.string());
  }
  return list;
}

int RunScan(const ScanOptions& options) {
  g_progress.shown = !options.quiet && !options.listOnly;
  g_progress.terminal = ::isatty(STDERR_FILENO) == 1;
  WatchForStopSignals();
  int result;
  {
    Session session(options);
    result = session.Run();
  }
  // The space of the files the pages replaced is back before the end.
  AwaitReplacedFiles();
  // A session that ended otherwise after a stop was asked (a failure) ends
  // the program with its own code.
  if (result < kExitSignal || !g_stopRequested) TakeTheEnd();
  ClearProgress();
  return result;
}

}  // namespace twscan
