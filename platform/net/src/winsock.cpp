// WinSock 1.1 over POSIX sockets (see net/winsock.h).

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

// The C library's values, taken before net/winsock.h replaces the names.
namespace px {
// Runs the WinSock 1.1 calls on POSIX sockets, with the file descriptor itself as the SOCKET
// value. A call turns WinSock options and flags into the C library's numbers, makes the POSIX call
// and, on failure, maps errno to a WinSock code kept per thread for WSAGetLastError. connect,
// select and getsockopt share a locked table that follows a non-blocking connect from its start to
// the error it leaves. connect and sendto first pass their destination through a check that can
// end the process. socket needs a successful WSAStartup before it.
constexpr int af_inet = AF_INET;
constexpr int sol_socket = SOL_SOCKET;
constexpr int so_reuseaddr = SO_REUSEADDR;
constexpr int so_keepalive = SO_KEEPALIVE;
constexpr int so_broadcast = SO_BROADCAST;
constexpr int so_linger = SO_LINGER;
constexpr int so_sndbuf = SO_SNDBUF;
constexpr int so_rcvbuf = SO_RCVBUF;
constexpr int so_error = SO_ERROR;
constexpr int ipproto_tcp = IPPROTO_TCP;
constexpr int tcp_nodelay = TCP_NODELAY;
constexpr unsigned long fionread = FIONREAD;
constexpr int msg_oob = MSG_OOB;
constexpr int msg_peek = MSG_PEEK;
// These four wrappers are compiled while the names still mean the C library's functions. Inside ws
// a plain htons finds ws::htons, so a call there without the wrapper would recurse for ever.
inline std::uint16_t to_net16(std::uint16_t v) { return htons(v); }
inline std::uint32_t to_net32(std::uint32_t v) { return htonl(v); }
inline std::uint16_t to_host16(std::uint16_t v) { return ntohs(v); }
inline std::uint32_t to_host32(std::uint32_t v) { return ntohl(v); }
}  // namespace px

#include "net/winsock.h"
#include "win32/settings.h"

namespace ws {
namespace {

// Each thread has its own last error. A successful call leaves it as it was, so it means something
// only straight after a failure.
thread_local int t_last_error = 0;
// Counts successful WSAStartup calls not yet matched by WSACleanup; zero makes socket refuse.
std::atomic<int> g_started{0};

// Sockets whose non-blocking connect is still in progress, and the error a
// finished one left (Linux clears SO_ERROR when it is read once).
struct SocketState {
  // True from the EINPROGRESS in connect until select sees the outcome.
  bool connecting = false;
  // Holds an errno value, not a WinSock code; getsockopt translates it when handing it out and
  // then sets it to 0.
  int error = 0;
};
// Guards the table alone. It is not held across poll or close, so a waiting thread does not stop
// others from opening or closing sockets.
std::mutex g_mutex;
std::map<int, SocketState>& states() {
  // Allocated once and not deleted, so the table still exists for code that closes sockets during
  // static destruction at exit.
  static auto* m = new std::map<int, SocketState>;
  return *m;
}

// An errno without a case of its own becomes an offset from the base: errno 5, for instance, gives
// WSABASEERR + 5.
int wsa_from_errno(int e) {
  switch (e) {
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;
    case EACCES: case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: case ENFILE: return WSAEMFILE;
    // EWOULDBLOCK is the same number as EAGAIN on Linux, so this case covers both; a separate
    // label for it would not compile.
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEWOULDBLOCK;  // WinSock's answer to a non-blocking connect
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ECONNABORTED: return WSAECONNABORTED;
    // A send on a stream that is already broken gives EPIPE, so callers see the same code for the
    // first failed send after a reset and for later ones.
    case ECONNRESET: case EPIPE: return WSAECONNRESET;
    case ENOBUFS: case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSABASEERR + e;
  }
}

// Must run before another library call can change errno. Functions that return a SOCKET ignore the
// result and return INVALID_SOCKET themselves.
int fail_errno() {
  t_last_error = wsa_from_errno(errno);
  return SOCKET_ERROR;
}

int fail(int code) {
  t_last_error = code;
  return SOCKET_ERROR;
}

bool started() { return g_started.load() > 0; }

// A value that does not fit an int, INVALID_SOCKET among them, becomes -1. The POSIX calls answer
// that with EBADF, which reaches the caller as WSAENOTSOCK.
int fd_of(SOCKET s) { return s > 0x7fffffff ? -1 : static_cast<int>(s); }

bool only_loopback_interfaces() {
  struct if_nameindex* list = if_nameindex();
  // If the interfaces cannot be listed, the answer is no, which makes CheckDestination refuse the
  // broadcast.
  if (!list) return false;
  bool only = true;
  // The array ends with an entry whose index is 0, not with a count.
  for (struct if_nameindex* i = list; i->if_index != 0; ++i)
    if (std::strcmp(i->if_name, "lo") != 0) only = false;
  if_freenameindex(list);
  return only;
}

bool loopback_only() { return w32::GetSetting("net_loopback_only") == "1"; }

// Looks only at a complete sockaddr_in of family AF_INET. A null address, as sendto may get on a
// connected socket, names no destination to check.
void check_sockaddr(const sockaddr* to, int length, const char* what) {
  if (!to || length < static_cast<int>(sizeof(sockaddr_in))) return;
  const auto* in = reinterpret_cast<const sockaddr_in*>(to);
  if (in->sin_family != AF_INET) return;
  CheckDestination(in->sin_addr.s_addr, what);
}

// The two APIs number the same options differently: SOL_SOCKET is 0xffff in WinSock and 1 on most
// Linux platforms. The outputs count only when the result is true; callers turn false into
// WSAENOPROTOOPT.
bool map_option(int level, int name, int* plevel, int* pname) {
  if (level == SOL_SOCKET) {
    *plevel = px::sol_socket;
    switch (name) {
      case SO_REUSEADDR: *pname = px::so_reuseaddr; return true;
      case SO_KEEPALIVE: *pname = px::so_keepalive; return true;
      case SO_BROADCAST: *pname = px::so_broadcast; return true;
      case SO_LINGER: *pname = px::so_linger; return true;
      case SO_SNDBUF: *pname = px::so_sndbuf; return true;
      case SO_RCVBUF: *pname = px::so_rcvbuf; return true;
      case SO_ERROR: *pname = px::so_error; return true;
      default: return false;
    }
  }
  if (level == IPPROTO_TCP && name == TCP_NODELAY) {
    *plevel = px::ipproto_tcp;
    *pname = px::tcp_nodelay;
    return true;
  }
  return false;
}

// Translates bit by bit, since the numbers need not agree between the two APIs. Bits other than
// these two are dropped without an error.
int map_flags(int flags) {
  int out = 0;
  if (flags & MSG_OOB) out |= px::msg_oob;
  if (flags & MSG_PEEK) out |= px::msg_peek;
  return out;
}

// The error a finished non-blocking connect left; 0 while it runs or when it succeeded.
int finished_connect_error(int fd) {
  int error = 0;
  socklen_t len = sizeof error;
  // A query that itself fails is reported as the connect's error, so it does not pass for success.
  if (::getsockopt(fd, px::sol_socket, px::so_error, &error, &len) != 0) error = errno;
  return error;
}

}  // namespace

// The monotonic clock does not jump when the wall clock is set, so differences between two
// readings can be used as waits. Fractions are cut off: 2 s and 1,999,999 ns give 2001.
std::uint64_t MonotonicMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1000u + static_cast<std::uint64_t>(t.tv_nsec) / 1000000u;
}

// Same clock in microseconds, also cut off: 2 s and 1,999 ns give 2000001.
std::uint64_t MonotonicUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000u + static_cast<std::uint64_t>(t.tv_nsec) / 1000u;
}

// Takes the address in network byte order. It returns only if the destination is allowed or the
// setting is off; otherwise it prints the reason and aborts.
void CheckDestination(u_long address, const char* what) {
  if (!loopback_only()) return;
  const u_long host = px::to_host32(address);
  if ((host >> 24) == 127) return;
  char text[INET_ADDRSTRLEN] = "?";
  ::in_addr a{};
  a.s_addr = address;
  ::inet_ntop(px::af_inet, &a, text, sizeof text);
  if (host == 0xffffffffu) {
    if (only_loopback_interfaces()) return;
    std::fprintf(stderr,
                 "net_loopback_only: %s to the limited broadcast %s refused: this network namespace has "
                 "interfaces other than lo\n",
                 what, text);
    // abort does not promise to flush streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
  }
  std::fprintf(stderr, "net_loopback_only: %s to %s refused: only 127.0.0.0/8 may be reached\n", what, text);
  std::fflush(stderr);
  std::abort();
}

// An fd_set here is a list of socket values with a count, not a bit mask, so membership is a
// linear search. The FD_SETSIZE bound keeps a wrong count from reading past the array.
int FD_ISSET_(SOCKET s, const fd_set* set) {
  if (!set) return 0;
  for (u_int i = 0; i < set->fd_count && i < FD_SETSIZE; ++i)
    if (set->fd_array[i] == s) return 1;
  return 0;
}

int WSAStartup(WORD version, WSADATA* data) {
  if (!data) return WSAEFAULT;
  // The low byte is the major version and the high byte the minor one.
  const BYTE major = static_cast<BYTE>(version & 0xff);
  const BYTE minor = static_cast<BYTE>(version >> 8);
  std::memset(data, 0, sizeof *data);
  data->wVersion = 0x0101;
  data->wHighVersion = 0x0101;
  std::snprintf(data->szDescription, sizeof data->szDescription, "Kesto WinSock 1.1 over POSIX sockets");
  std::snprintf(data->szSystemStatus, sizeof data->szSystemStatus, "Running");
  data->iMaxSockets = 32767;
  data->iMaxUdpDg = 0;
  // 0x0001 asks for 1.0 and is refused, while 0x0202 is accepted and answered with 1.1. On refusal
  // data is already filled in but the count is not raised, so no WSACleanup is due.
  if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
  ++g_started;
  return 0;
}

int WSACleanup() {
  int n = g_started.load();
  // A failed exchange reloads n, so the test for zero is made again on the fresh value. With a
  // count of 1 and two threads, one takes it to 0 and the other gets WSANOTINITIALISED; the count
  // cannot go negative. Sockets still open stay open.
  while (n > 0 && !g_started.compare_exchange_weak(n, n - 1)) {
  }
  if (n <= 0) return fail(WSANOTINITIALISED);
  return 0;
}

int WSAGetLastError() { return t_last_error; }
void WSASetLastError(int error) { t_last_error = error; }

SOCKET socket(int af, int type, int protocol) {
  if (!started()) {
    t_last_error = WSANOTINITIALISED;
    return INVALID_SOCKET;
  }
  if (af != AF_INET) {
    t_last_error = WSAEAFNOSUPPORT;
    return INVALID_SOCKET;
  }
  // Plain names are WinSock's and those with :: are the C library's. A type other than stream or
  // datagram ends as WSAEPROTOTYPE.
  int ptype = type == SOCK_STREAM ? ::SOCK_STREAM : type == SOCK_DGRAM ? ::SOCK_DGRAM : -1;
  if (ptype < 0) {
    t_last_error = WSAEPROTOTYPE;
    return INVALID_SOCKET;
  }
  // SOCK_CLOEXEC keeps the descriptor out of programs started with exec.
  const int fd = ::socket(px::af_inet, ptype | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    fail_errno();
    return INVALID_SOCKET;
  }
  std::lock_guard lock(g_mutex);
  // Overwrites any entry left under this number, since the kernel reuses descriptor numbers.
  states()[fd] = SocketState{};
  return static_cast<SOCKET>(fd);
}

int closesocket(SOCKET s) {
  const int fd = fd_of(s);
  if (fd < 0) return fail(WSAENOTSOCK);
  {
    // The entry goes before the descriptor is closed. After close another thread's socket call may
    // get the same number, and a late erase would remove its new entry.
    std::lock_guard lock(g_mutex);
    states().erase(fd);
  }
  if (::close(fd) != 0) return fail_errno();
  return 0;
}

int bind(SOCKET s, const sockaddr* address, int length) {
  if (!address) return fail(WSAEFAULT);
  if (::bind(fd_of(s), reinterpret_cast<const ::sockaddr*>(address), static_cast<socklen_t>(length)) != 0)
    return fail_errno();
  return 0;
}

int connect(SOCKET s, const sockaddr* address, int length) {
  if (!address) return fail(WSAEFAULT);
  // Comes before the system call, so a forbidden destination aborts before a packet is sent.
  check_sockaddr(address, length, "connect");
  const int fd = fd_of(s);
  if (::connect(fd, reinterpret_cast<const ::sockaddr*>(address), static_cast<socklen_t>(length)) == 0)
    return 0;
  // Only a non-blocking socket gets here. The mark tells select to judge this socket by its
  // connect result; the caller sees WSAEWOULDBLOCK.
  if (errno == EINPROGRESS) {
    std::lock_guard lock(g_mutex);
    states()[fd] = SocketState{true, 0};
  }
  return fail_errno();
}

int listen(SOCKET s, int backlog) {
  if (::listen(fd_of(s), backlog) != 0) return fail_errno();
  return 0;
}

SOCKET accept(SOCKET s, sockaddr* address, int* length) {
  socklen_t len = length ? static_cast<socklen_t>(*length) : 0;
  // A null length must go down as a null pointer, which tells the kernel that no peer address is
  // wanted.
  const int fd = ::accept4(fd_of(s), reinterpret_cast<::sockaddr*>(address), length ? &len : nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    fail_errno();
    return INVALID_SOCKET;
  }
  if (length) *length = static_cast<int>(len);
  std::lock_guard lock(g_mutex);
  // Starts clean: an accepted socket is already connected, so select treats it as an ordinary one.
  states()[fd] = SocketState{};
  return static_cast<SOCKET>(fd);
}

int shutdown(SOCKET s, int how) {
  // The values of how need no mapping: 0, 1 and 2 mean receive, send and both in either API.
  if (::shutdown(fd_of(s), how) != 0) return fail_errno();
  return 0;
}

int send(SOCKET s, const char* buffer, int length, int flags) {
  if (length < 0) return fail(WSAEINVAL);
  // Without MSG_NOSIGNAL a send on a broken stream would raise SIGPIPE, which ends the process by
  // default. The result can be less than length.
  const ssize_t n = ::send(fd_of(s), buffer, static_cast<std::size_t>(length), map_flags(flags) | MSG_NOSIGNAL);
  if (n < 0) return fail_errno();
  return static_cast<int>(n);
}

int recv(SOCKET s, char* buffer, int length, int flags) {
  if (length < 0) return fail(WSAEINVAL);
  // On a stream, 0 means that the peer has closed its sending side; it is not an error.
  const ssize_t n = ::recv(fd_of(s), buffer, static_cast<std::size_t>(length), map_flags(flags));
  if (n < 0) return fail_errno();
  return static_cast<int>(n);
}

int sendto(SOCKET s, const char* buffer, int length, int flags, const sockaddr* to, int tolen) {
  if (length < 0) return fail(WSAEINVAL);
  check_sockaddr(to, tolen, "sendto");
  // A null destination goes with length 0, which is how a connected socket sends to its peer.
  const ssize_t n = ::sendto(fd_of(s), buffer, static_cast<std::size_t>(length), map_flags(flags) | MSG_NOSIGNAL,
                             reinterpret_cast<const ::sockaddr*>(to), static_cast<socklen_t>(to ? tolen : 0));
  if (n < 0) return fail_errno();
  return static_cast<int>(n);
}

int recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* fromlen) {
  if (length < 0) return fail(WSAEINVAL);
  ::iovec io{buffer, static_cast<std::size_t>(length)};
  ::sockaddr_in peer{};
  ::msghdr msg{};
  msg.msg_name = &peer;
  msg.msg_namelen = sizeof peer;
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  // recvmsg is used because its msg_flags tell whether the datagram was cut; plain recvfrom would
  // only return the shortened length.
  const ssize_t n = ::recvmsg(fd_of(s), &msg, map_flags(flags));
  if (n < 0) return fail_errno();
  // Done before the truncation check, so the sender is known even when the call fails with
  // WSAEMSGSIZE.
  if (from && fromlen) {
    // Copies no more than the caller has room for but reports the full size: room for 8 bytes and
    // a 16-byte address copies 8 and sets *fromlen to 16.
    const int copy = std::min<int>(*fromlen, static_cast<int>(msg.msg_namelen));
    if (copy > 0) std::memcpy(from, &peer, static_cast<std::size_t>(copy));
    *fromlen = static_cast<int>(msg.msg_namelen);
  }
  // A datagram cut to fit the buffer is an error, as in WinSock.
  if (msg.msg_flags & MSG_TRUNC) return fail(WSAEMSGSIZE);
  return static_cast<int>(n);
}

// Merges the three sets into one list, waits with poll, then rebuilds the sets from the results.
// poll has no upper bound on descriptor values, unlike the C library's select. On failure the
// caller's sets are left unchanged.
int select(int /*nfds*/, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout) {
  struct Entry {
    SOCKET s;
    int sets;  // 1 read, 2 write, 4 except
  };
  std::vector<Entry> entries;
  auto add = [&](fd_set* set, int bit) {
    if (!set) return;
    for (u_int i = 0; i < set->fd_count && i < FD_SETSIZE; ++i) {
      bool found = false;
      for (Entry& e : entries)
        if (e.s == set->fd_array[i]) {
          // A socket in several sets gets one entry: in both writefds and exceptfds its bits are 2
          // | 4 = 6.
          e.sets |= bit;
          found = true;
        }
      if (!found) entries.push_back({set->fd_array[i], bit});
    }
  };
  add(readfds, 1);
  add(writefds, 2);
  add(exceptfds, 4);
  if (entries.empty()) return fail(WSAEINVAL);  // as WinSock: nothing to wait on
  if (timeout && (timeout->tv_sec < 0 || timeout->tv_usec < 0)) return fail(WSAEINVAL);
  std::vector<pollfd> fds;
  // fds gets one element per entry in the same order; the result loop relies on equal indexes.
  for (const Entry& e : entries) {
    pollfd p{};
    p.fd = fd_of(e.s);
    if (e.sets & 1) p.events |= POLLIN;
    if (e.sets & 2) p.events |= POLLOUT;
    if (e.sets & 4) p.events |= POLLPRI | POLLOUT;
    fds.push_back(p);
  }
  // The budget, with tv_usec of a second and more as WinSock takes it; its
  // deadline on the real monotonic clock (rounded up to whole milliseconds).
  std::int64_t budget = -1;
  if (timeout)
    budget = static_cast<std::int64_t>(timeout->tv_sec) * 1000 + (static_cast<std::int64_t>(timeout->tv_usec) + 999) / 1000;
  // Fixed once before the loop, so a wait broken by a signal resumes with only the time that is
  // left.
  const std::uint64_t deadline = budget < 0 ? 0 : MonotonicMs() + static_cast<std::uint64_t>(budget);
  int ready = 0;
  for (;;) {
    int wait = -1;
    if (budget >= 0) {
      const std::uint64_t now = MonotonicMs();
      wait = now >= deadline ? 0 : static_cast<int>(std::min<std::uint64_t>(deadline - now, 0x7fffffff));
    }
    ready = ::poll(fds.data(), fds.size(), wait);
    if (ready >= 0) break;
    if (errno != EINTR) return fail_errno();
  }
  // A descriptor that is not open fails the whole call, before the sets are touched.
  for (const pollfd& p : fds)
    if (p.revents & POLLNVAL) return fail(WSAENOTSOCK);
  // Emptied only now, after the entries were taken from them; on a timeout they stay empty.
  if (readfds) FD_ZERO(readfds);
  if (writefds) FD_ZERO(writefds);
  if (exceptfds) FD_ZERO(exceptfds);
  int count = 0;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    const Entry& e = entries[i];
    const short r = fds[i].revents;
    bool in_read = false, in_write = false, in_except = false;
    bool connecting = false;
    {
      std::lock_guard lock(g_mutex);
      auto it = states().find(fds[i].fd);
      // A socket without an entry counts as not connecting.
      connecting = it != states().end() && it->second.connecting;
    }
    if (connecting && (r & (POLLOUT | POLLERR | POLLHUP))) {
      // A non-blocking connect finished: WinSock shows a failure in the
      // except set only (Linux would report it writable).
      const int error = finished_connect_error(fds[i].fd);
      {
        // Reading the error cleared it in the kernel, so it is kept here for getsockopt. With
        // connecting now false, the next select treats the socket as an ordinary one.
        std::lock_guard lock(g_mutex);
        states()[fds[i].fd] = SocketState{false, error};
      }
      if (error != 0) {
        in_except = (e.sets & 4) != 0;
      } else {
        in_write = (e.sets & 2) != 0;
      }
    } else if (!connecting) {
      // Hang-up and error count as readable, so the caller goes on to recv and learns of the end
      // or the error there.
      in_read = (e.sets & 1) && (r & (POLLIN | POLLHUP | POLLERR));
      in_write = (e.sets & 2) && (r & (POLLOUT | POLLERR | POLLHUP));
      in_except = (e.sets & 4) && (r & POLLPRI);
    }
    if (in_read) FD_SET(e.s, readfds);
    if (in_write) FD_SET(e.s, writefds);
    if (in_except) FD_SET(e.s, exceptfds);
    // Counts set memberships, not sockets: one that is both readable and writable adds 2.
    count += in_read + in_write + in_except;
  }
  return count;
}

int setsockopt(SOCKET s, int level, int name, const char* value, int length) {
  if (!value) return fail(WSAEFAULT);
  int plevel = 0, pname = 0;
  if (!map_option(level, name, &plevel, &pname)) return fail(WSAENOPROTOOPT);
  const int fd = fd_of(s);
  // Linger has a branch of its own because the structures differ: WinSock's has two u_short
  // fields, the C library's two ints. The fields are therefore converted one by one.
  if (pname == px::so_linger && plevel == px::sol_socket) {
    if (length < static_cast<int>(sizeof(linger))) return fail(WSAEFAULT);
    linger l{};
    std::memcpy(&l, value, sizeof l);
    ::linger p{l.l_onoff != 0, l.l_linger};
    if (::setsockopt(fd, plevel, pname, &p, sizeof p) != 0) return fail_errno();
    return 0;
  }
  if (length < static_cast<int>(sizeof(int))) return fail(WSAEFAULT);
  int v = 0;
  // Copied, because the caller's char pointer need not be aligned for an int.
  std::memcpy(&v, value, sizeof v);
  if (::setsockopt(fd, plevel, pname, &v, sizeof v) != 0) return fail_errno();
  return 0;
}

int getsockopt(SOCKET s, int level, int name, char* value, int* length) {
  if (!value || !length) return fail(WSAEFAULT);
  int plevel = 0, pname = 0;
  if (!map_option(level, name, &plevel, &pname)) return fail(WSAENOPROTOOPT);
  const int fd = fd_of(s);
  if (pname == px::so_linger && plevel == px::sol_socket) {
    if (*length < static_cast<int>(sizeof(linger))) return fail(WSAEFAULT);
    ::linger p{};
    socklen_t len = sizeof p;
    if (::getsockopt(fd, plevel, pname, &p, &len) != 0) return fail_errno();
    // Any nonzero on/off value from the kernel is reported as 1.
    linger l{static_cast<u_short>(p.l_onoff ? 1 : 0), static_cast<u_short>(p.l_linger)};
    std::memcpy(value, &l, sizeof l);
    *length = sizeof l;
    return 0;
  }
  if (*length < static_cast<int>(sizeof(int))) return fail(WSAEFAULT);
  int v = 0;
  if (pname == px::so_error && plevel == px::sol_socket) {
    // The error a finished connect left (read once by select), else the socket's own.
    std::lock_guard lock(g_mutex);
    // An error saved by select comes first and is handed out once; the next query goes to the
    // kernel.
    auto it = states().find(fd);
    if (it != states().end() && it->second.error != 0) {
      v = wsa_from_errno(it->second.error);
      it->second.error = 0;
    }
  }
  // v is still 0 for the other options and when no error was saved, so these ask the kernel.
  if (v == 0) {
    socklen_t len = sizeof v;
    if (::getsockopt(fd, plevel, pname, &v, &len) != 0) return fail_errno();
    // Only SO_ERROR holds an errno that needs translating; other options pass through as plain
    // numbers.
    if (pname == px::so_error && v != 0) v = wsa_from_errno(v);
    // Linux answers SO_RCVBUF and SO_SNDBUF doubled (its bookkeeping share).
  }
  std::memcpy(value, &v, sizeof v);
  *length = sizeof v;
  return 0;
}

int ioctlsocket(SOCKET s, long command, u_long* argument) {
  if (!argument) return fail(WSAEFAULT);
  const int fd = fd_of(s);
  if (command == FIONBIO) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return fail_errno();
    // Changes one bit and keeps the other status flags, which F_SETFL would otherwise clear. Any
    // nonzero argument means non-blocking.
    const int want = *argument ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(fd, F_SETFL, want) != 0) return fail_errno();
    return 0;
  }
  if (command == FIONREAD) {
    // The kernel writes an int here, and u_long may have another width, so the count goes through
    // a local.
    int n = 0;
    if (::ioctl(fd, px::fionread, &n) != 0) return fail_errno();
    *argument = static_cast<u_long>(n);
    return 0;
  }
  return fail(WSAEINVAL);
}

int getsockname(SOCKET s, sockaddr* address, int* length) {
  if (!address || !length) return fail(WSAEFAULT);
  // The length is both input and output: room on entry, full address size on return, even if the
  // copy was cut.
  socklen_t len = static_cast<socklen_t>(*length);
  if (::getsockname(fd_of(s), reinterpret_cast<::sockaddr*>(address), &len) != 0) return fail_errno();
  *length = static_cast<int>(len);
  return 0;
}

// Works as getsockname does, but a socket without a peer fails with WSAENOTCONN.
int getpeername(SOCKET s, sockaddr* address, int* length) {
  if (!address || !length) return fail(WSAEFAULT);
  socklen_t len = static_cast<socklen_t>(*length);
  if (::getpeername(fd_of(s), reinterpret_cast<::sockaddr*>(address), &len) != 0) return fail_errno();
  *length = static_cast<int>(len);
  return 0;
}

u_long inet_addr(const char* text) {
  if (!text) return INADDR_NONE;
  return ::inet_addr(text);
}

char* inet_ntoa(in_addr address) {
  // The next call on the same thread overwrites the text, so a caller keeping it must copy it. The
  // longest address has 15 characters and fits with its NUL.
  thread_local char buffer[INET_ADDRSTRLEN];
  ::in_addr a{};
  a.s_addr = address.s_addr;
  ::inet_ntop(px::af_inet, &a, buffer, sizeof buffer);
  return buffer;
}

u_short htons(u_short v) { return px::to_net16(v); }
u_short ntohs(u_short v) { return px::to_host16(v); }
// Goes through 32 bits whatever the width of u_long, so only the low 32 bits count.
u_long htonl(u_long v) { return px::to_net32(v); }
u_long ntohl(u_long v) { return px::to_host32(v); }

}  // namespace ws
