// The window endpoints: the runtime folder, process numbers, connections and
// the service thread that reads them.

#include "endpoints.h"
#include "layout.h"

#include "object_names.h"

#include "win32/error.h"
#include "win32/messages.h"
#include "win32/settings.h"
#include "win32/testing.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace w32::detail;

std::atomic<unsigned> g_refused{0};
std::atomic<unsigned> g_dropped{0};

struct Endpoints {
  std::mutex mutex;
  std::string folder;                 // where this process's endpoints live
  std::string short_folder;           // the folder under /tmp its endpoints went to, if any
  std::vector<std::string> paths;     // its endpoint files, removed at exit
  std::map<std::uint16_t, int> listeners;  // process number -> listening socket
  std::map<std::uint16_t, ConnectionRef> outgoing;
  std::map<int, ConnectionRef> by_fd;  // every connection the service reads
  int epoll = -1;
  bool serving = false;
};

Endpoints& endpoints() {
  static Endpoints* e = new Endpoints;  // outlives every thread
  return *e;
}

// The record, in the runtime folder, of the folder under /tmp that holds the
// endpoints whose paths would not fit a socket address there.
constexpr char kShortFolderRecord[] = "/short-folder";

void remove_short_folder(const std::string& folder, const std::string& short_folder);

void remove_endpoint_files() {
  Endpoints& e = endpoints();
  std::lock_guard lock(e.mutex);
  for (const std::string& p : e.paths) ::unlink(p.c_str());
  e.paths.clear();
  if (!e.short_folder.empty()) remove_short_folder(e.folder, e.short_folder);
  e.short_folder.clear();
}

bool peer_of(int fd, pid_t& pid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  if (cred.uid != ::getuid()) return false;
  pid = cred.pid;
  return true;
}

void forget_locked(Endpoints& e, const ConnectionRef& c) {
  ::epoll_ctl(e.epoll, EPOLL_CTL_DEL, c->fd, nullptr);
  e.by_fd.erase(c->fd);
  if (c->outgoing) {
    auto it = e.outgoing.find(c->number);
    if (it != e.outgoing.end() && it->second == c) e.outgoing.erase(it);
  }
}

void close_connection(const ConnectionRef& c) {
  c->closed = true;
  {
    Endpoints& e = endpoints();
    std::lock_guard lock(e.mutex);
    forget_locked(e, c);
  }
  ::shutdown(c->fd, SHUT_RDWR);
  connection_closed(c.get());
}

void accept_all(int listener) {
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    auto c = std::make_shared<Connection>();
    c->fd = fd;
    if (!peer_of(fd, c->peer_pid)) {
      note_refused_peer();
      continue;  // c closes the descriptor
    }
    Endpoints& e = endpoints();
    std::lock_guard lock(e.mutex);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (::epoll_ctl(e.epoll, EPOLL_CTL_ADD, fd, &ev) == 0) e.by_fd[fd] = c;
  }
}

// One datagram as it came on a connection.
void deliver(const ConnectionRef& c, const void* data, std::size_t size) {
  WireRecord r;
  if (!decode_record(data, size, r)) {
    note_dropped_record();
    return;
  }
  handle_record(c, r);
}

void read_all(const ConnectionRef& c) {
  for (;;) {
    alignas(WireRecord) unsigned char buf[sizeof(WireRecord) + 1];
    ssize_t n = ::recv(c->fd, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      close_connection(c);
      return;
    }
    // Whatever comes from a peer we ask shows that it answers again.
    if (c->outgoing) c->unanswered = false;
    deliver(c, buf, static_cast<std::size_t>(n));
  }
}

void serve() {
  Endpoints& e = endpoints();
  epoll_event events[16];
  for (;;) {
    int n = ::epoll_wait(e.epoll, events, 16, -1);
    if (n < 0) continue;
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      bool listener = false;
      ConnectionRef c;
      {
        std::lock_guard lock(e.mutex);
        for (auto& [number, l] : e.listeners)
          if (l == fd) listener = true;
        if (!listener) {
          auto it = e.by_fd.find(fd);
          if (it != e.by_fd.end()) c = it->second;
        }
      }
      if (listener)
        accept_all(fd);
      else if (c)
        read_all(c);
    }
  }
}

// The service thread, started once (e.mutex held).
bool start_service_locked(Endpoints& e) {
  if (e.serving) return true;
  if (e.epoll < 0) e.epoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (e.epoll < 0) return false;
  std::thread(serve).detach();
  e.serving = true;
  return true;
}

bool fill_address(sockaddr_un& addr, const std::string& path) {
  addr = sockaddr_un{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// ECONNREFUSED, ENOENT, ... or 0 with fd connected.
int connect_path(const std::string& path, int& fd) {
  sockaddr_un addr;
  if (!fill_address(addr, path)) return ENAMETOOLONG;
  fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return 0;
  int error = errno;
  ::close(fd);
  fd = -1;
  return error;
}

// The counter of process numbers, locked while a number is taken or a stale
// endpoint removed, so neither meets the other halfway.
class CounterLock {
 public:
  explicit CounterLock(const std::string& folder) {
    fd_ = ::open((folder + "/numbers").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~CounterLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  std::uint16_t next() {
    std::uint16_t v = 0;
    if (::pread(fd_, &v, sizeof v, 0) != sizeof v) v = 0;
    return v;
  }
  void set_next(std::uint16_t v) {
    if (::pwrite(fd_, &v, sizeof v, 0) != sizeof v) {
    }
  }

 private:
  int fd_ = -1;
};

// Removes the endpoint file when no process listens on it any more (counter
// lock held).
bool remove_if_stale(const std::string& path) {
  int fd;
  int error = connect_path(path, fd);
  if (error == 0) {
    ::close(fd);
    return false;
  }
  if (error == ECONNREFUSED) ::unlink(path.c_str());
  return error == ECONNREFUSED || error == ENOENT;
}

constexpr std::uint16_t kFirstNumber = 2;  // 1 holds the desktop window

// The folder under /tmp that the record names, when it is still a folder of
// ours alone; "" otherwise.
std::string recorded_short_folder(const std::string& folder) {
  int fd = ::open((folder + kShortFolderRecord).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  char text[128];
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return {};
  std::string path(text, static_cast<std::size_t>(n));
  if (path.rfind("/tmp/kesto-", 0) != 0 || path.find('/', 5) != std::string::npos || path.size() > 32) return {};
  return check_private_folder(path, false) == ERROR_SUCCESS ? path : std::string();
}

// A new folder under /tmp with a name no one can foresee (mkdtemp: mode 0700,
// made only when the name is free), recorded for the other processes of the
// folder. Counter lock held.
std::string make_short_folder(const std::string& folder) {
  char name[] = "/tmp/kesto-XXXXXX";
  if (!::mkdtemp(name)) return {};
  const std::string record = folder + kShortFolderRecord;
  const std::string fresh = record + ".new";
  ::unlink(fresh.c_str());
  int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool written = fd >= 0 && ::write(fd, name, std::strlen(name)) == static_cast<ssize_t>(std::strlen(name));
  if (fd >= 0) ::close(fd);
  if (!written || ::rename(fresh.c_str(), record.c_str()) != 0) {
    ::unlink(fresh.c_str());
    ::rmdir(name);
    return {};
  }
  return name;
}

// At exit: the folder goes once no endpoint is left in it, and its record
// with it.
void remove_short_folder(const std::string& folder, const std::string& short_folder) {
  CounterLock counter(folder);
  if (!counter.ok()) return;
  if (::rmdir(short_folder.c_str()) == 0 && recorded_short_folder(folder).empty())
    ::unlink((folder + kShortFolderRecord).c_str());
}

}  // namespace

namespace w32::detail {

Connection::~Connection() {
  if (fd >= 0) ::close(fd);
}

void note_refused_peer() { ++g_refused; }
void note_dropped_record() { ++g_dropped; }

std::uint32_t send_timeout_ms() {
  std::string v = w32::GetSetting("msg_send_timeout_ms");
  char* end = nullptr;
  unsigned long n = std::strtoul(v.c_str(), &end, 10);
  if (v.empty() || (end && *end) || n == 0 || n > 0x7FFFFFFFul) return 60000;
  return static_cast<std::uint32_t>(n);
}

DWORD check_private_folder(const std::string& path, bool create) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT || !create) return ERROR_PATH_NOT_FOUND;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return ERROR_ACCESS_DENIED;
    if (::lstat(path.c_str(), &st) != 0) return ERROR_PATH_NOT_FOUND;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

std::string runtime_folder(DWORD& error) {
  // A program started by a process that owns windows lives beside it, even
  // when the settings it was given would name another folder.
  std::string inherited = w32::GetSetting("endpoint_folder");
  if (!inherited.empty()) {
    error = check_private_folder(inherited, false);
    return error == ERROR_SUCCESS ? inherited : std::string();
  }
  std::string base = runtime_folder();  // made and checked: the user's own
  if (base.empty()) {
    error = ERROR_ACCESS_DENIED;
    return {};
  }
  std::string folder = base + "/" + user_root_key();
  error = check_private_folder(folder, true);
  return error == ERROR_SUCCESS ? folder : std::string();
}

std::string endpoint_path(const std::string& folder, std::uint16_t number, bool create) {
  char name[8];
  std::snprintf(name, sizeof name, "/%04x", static_cast<unsigned>(number));
  std::string path = folder + name;
  if (path.size() < sizeof(sockaddr_un{}.sun_path)) return path;
  // Too long for a socket address: the folder under /tmp that the runtime
  // folder records (a name of ours no one else could take first).
  std::string short_folder = recorded_short_folder(folder);
  if (short_folder.empty() && create) short_folder = make_short_folder(folder);
  if (short_folder.empty()) return {};
  if (create) {
    Endpoints& e = endpoints();
    e.short_folder = short_folder;  // e.mutex held by the caller
  }
  return short_folder + name;
}

std::string endpoint_folder() {
  Endpoints& e = endpoints();
  std::lock_guard lock(e.mutex);
  return e.folder;
}

std::uint16_t take_process_number(DWORD& error) {
  std::string folder = runtime_folder(error);
  if (folder.empty()) return 0;
  Endpoints& e = endpoints();
  std::lock_guard lock(e.mutex);
  if (!e.folder.empty() && e.folder != folder) {
    folder = e.folder;  // one process, one folder: the first one holds
    error = check_private_folder(folder, false);
    if (error != ERROR_SUCCESS) return 0;
  }
  if (!start_service_locked(e)) {
    error = ERROR_GEN_FAILURE;
    return 0;
  }
  CounterLock counter(folder);
  if (!counter.ok()) {
    error = ERROR_ACCESS_DENIED;
    return 0;
  }
  std::uint16_t candidate = counter.next();
  for (unsigned tries = 0; tries < 0x10000u; ++tries, ++candidate) {
    if (candidate < kFirstNumber) candidate = kFirstNumber;
    if (e.listeners.count(candidate)) continue;
    std::string path = endpoint_path(folder, candidate, true);
    sockaddr_un addr;
    if (path.empty() || !fill_address(addr, path)) {
      error = ERROR_FILENAME_EXCED_RANGE;
      return 0;
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && !remove_if_stale(path)) continue;  // live, or not ours to remove
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) break;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
      ::close(fd);
      continue;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (::epoll_ctl(e.epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
      ::close(fd);
      ::unlink(path.c_str());
      break;
    }
    if (e.paths.empty()) std::atexit(remove_endpoint_files);
    e.folder = folder;
    e.paths.push_back(path);
    e.listeners[candidate] = fd;
    counter.set_next(static_cast<std::uint16_t>(candidate + 1));
    error = ERROR_SUCCESS;
    return candidate;
  }
  error = ERROR_NOT_ENOUGH_MEMORY;
  return 0;
}

bool owns_number(std::uint16_t number) {
  Endpoints& e = endpoints();
  std::lock_guard lock(e.mutex);
  return e.listeners.count(number) != 0;
}

ConnectionRef connection_to(std::uint16_t number, DWORD& error) {
  error = ERROR_INVALID_WINDOW_HANDLE;
  if (number < kFirstNumber) return nullptr;
  Endpoints& e = endpoints();
  std::string folder;
  ConnectionRef cached;
  {
    std::lock_guard lock(e.mutex);
    auto it = e.outgoing.find(number);
    if (it != e.outgoing.end() && !it->second->closed) cached = it->second;
    folder = e.folder;
  }
  if (cached) {
    // A peer that ended hangs the connection up at once; the service thread
    // may not have seen it yet.
    pollfd p{cached->fd, 0, 0};
    if (::poll(&p, 1, 0) == 0 || !(p.revents & (POLLHUP | POLLERR))) return cached;
    close_connection(cached);
  }
  if (folder.empty()) {
    folder = runtime_folder(error);
    if (folder.empty()) return nullptr;
    error = ERROR_INVALID_WINDOW_HANDLE;
  }
  std::string path = endpoint_path(folder, number, false);
  if (path.empty()) return nullptr;
  int fd;
  int failure = connect_path(path, fd);
  if (failure == ECONNREFUSED) {
    CounterLock counter(folder);
    if (counter.ok()) remove_if_stale(path);
    return nullptr;
  }
  if (failure != 0) return nullptr;
  auto c = std::make_shared<Connection>();
  c->fd = fd;
  c->outgoing = true;
  c->number = number;
  if (!peer_of(fd, c->peer_pid)) {
    note_refused_peer();
    error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::lock_guard lock(e.mutex);
  if (!start_service_locked(e)) return nullptr;
  auto it = e.outgoing.find(number);
  if (it != e.outgoing.end() && !it->second->closed) return it->second;  // another thread was first
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  if (::epoll_ctl(e.epoll, EPOLL_CTL_ADD, fd, &ev) != 0) return nullptr;
  e.outgoing[number] = c;
  e.by_fd[fd] = c;
  error = ERROR_SUCCESS;
  return c;
}

bool write_record(Connection& c, const WireRecord& r) {
  if (c.closed) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(send_timeout_ms());
  for (;;) {
    ssize_t n = ::send(c.fd, &r, sizeof r, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(sizeof r)) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The peer's service thread reads all the time: a full buffer drains
      // unless the peer is stopped, which the bound covers.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{c.fd, POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
      continue;
    }
    return false;
  }
}

bool try_write_record(Connection& c, const WireRecord& r) {
  if (c.closed) return false;
  ssize_t n;
  do {
    n = ::send(c.fd, &r, sizeof r, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof r);
}

}  // namespace w32::detail

namespace w32test {
unsigned RefusedPeerCount() { return g_refused; }
unsigned DroppedRecordCount() { return g_dropped; }
void FeedDatagram(const void* data, std::size_t size, bool outgoing) {
  // Two connections of a socket pair: the answers go to the far end, which
  // is emptied after every datagram.
  static int far[2] = {-1, -1};
  static ConnectionRef near[2];
  int i = outgoing ? 1 : 0;
  if (!near[i]) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
    near[i] = std::make_shared<Connection>();
    near[i]->fd = pair[0];
    near[i]->outgoing = outgoing;
    near[i]->peer_pid = ::getpid();
    far[i] = pair[1];
  }
  deliver(near[i], data, size);
  char sink[sizeof(WireRecord)];
  while (::recv(far[i], sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
}

std::string EndpointFolder() {
  Endpoints& e = endpoints();
  std::lock_guard lock(e.mutex);
  return e.folder;
}
}  // namespace w32test
