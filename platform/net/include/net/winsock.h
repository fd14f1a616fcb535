// WinSock 1.1 for the system's network code, over POSIX sockets.
//
// Everything lives in namespace ws so the WinSock names (socket, select,
// fd_set, ...) do not clash with the C library's. What the network code
// relies on:
//   - WSAStartup/WSACleanup with a made-up WSADATA (version 1.1, iMaxUdpDg 0);
//   - WSA-style error codes from WSAGetLastError (WSAEWOULDBLOCK, ...);
//   - select over poll, with WinSock's counted fd_set (any socket value, no
//     FD_SETSIZE limit on the values) and budgets of a second and more in
//     tv_usec;
//   - a non-blocking connect whose failure shows in the except set and in
//     SO_ERROR (Linux reports a refused connect as writable);
//   - send with MSG_NOSIGNAL: a peer reset answers WSAECONNRESET, never SIGPIPE;
//   - a datagram longer than the buffer fails with WSAEMSGSIZE (truncated
//     datagrams are never handed on as if whole);
//   - linger and FIONBIO as set by the caller.
//
// Safety: while the platform setting net_loopback_only is 1 (tools/run-tests
// and tools/netns-exec export it), a unicast destination outside 127.0.0.0/8,
// or the limited broadcast while the namespace has an interface other than
// lo, aborts the process with a message naming the destination.
#pragma once

#include "win32/types.h"

#include <cstdint>

// The C library defines some of these names as macros; here they are
// WinSock's. Include this header after any system socket header.
#undef AF_INET
#undef SOCK_STREAM
#undef SOCK_DGRAM
#undef IPPROTO_TCP
#undef IPPROTO_UDP
#undef SOL_SOCKET
#undef SO_REUSEADDR
#undef SO_KEEPALIVE
#undef SO_BROADCAST
#undef SO_LINGER
#undef SO_SNDBUF
#undef SO_RCVBUF
#undef SO_ERROR
#undef TCP_NODELAY
#undef FIONBIO
#undef FIONREAD
#undef MSG_OOB
#undef MSG_PEEK
#undef INADDR_ANY
#undef INADDR_NONE
#undef INADDR_BROADCAST
#undef FD_SETSIZE
#undef FD_ZERO
#undef FD_SET
#undef FD_CLR
#undef FD_ISSET
#undef htons
#undef ntohs
#undef htonl
#undef ntohl
#undef INVALID_SOCKET
#undef SOCKET_ERROR

namespace ws {

using SOCKET = std::uintptr_t;
using u_long = std::uint32_t;
using u_short = std::uint16_t;
using u_int = std::uint32_t;
using u_char = std::uint8_t;

constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};
constexpr int SOCKET_ERROR = -1;

constexpr int AF_INET = 2;
constexpr int SOCK_STREAM = 1;
constexpr int SOCK_DGRAM = 2;
constexpr int IPPROTO_TCP = 6;
constexpr int IPPROTO_UDP = 17;

constexpr int SOL_SOCKET = 0xffff;
constexpr int SO_REUSEADDR = 0x0004;
constexpr int SO_KEEPALIVE = 0x0008;
constexpr int SO_BROADCAST = 0x0020;
constexpr int SO_LINGER = 0x0080;
constexpr int SO_SNDBUF = 0x1001;
constexpr int SO_RCVBUF = 0x1002;
constexpr int SO_ERROR = 0x1007;
constexpr int TCP_NODELAY = 0x0001;

constexpr long FIONBIO = static_cast<long>(0x8004667EUL);
constexpr long FIONREAD = 0x4004667F;

constexpr int MSG_OOB = 0x1;
constexpr int MSG_PEEK = 0x2;

constexpr u_long INADDR_ANY = 0x00000000;
constexpr u_long INADDR_NONE = 0xffffffff;
constexpr u_long INADDR_BROADCAST = 0xffffffff;

// Error codes (WSAGetLastError).
constexpr int WSABASEERR = 10000;
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;

constexpr int WSADESCRIPTION_LEN = 256;
constexpr int WSASYS_STATUS_LEN = 128;

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
};

struct in_addr {
  u_long s_addr;  // network byte order
};

struct sockaddr {
  u_short sa_family;
  char sa_data[14];
};

struct sockaddr_in {
  short sin_family;
  u_short sin_port;  // network byte order
  in_addr sin_addr;
  char sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == 16);

struct linger {
  u_short l_onoff;
  u_short l_linger;
};

struct timeval {
  long tv_sec;
  long tv_usec;
};

// WinSock's counted set: fd_count sockets of any value.
constexpr int FD_SETSIZE = 64;
struct fd_set {
  u_int fd_count;
  SOCKET fd_array[FD_SETSIZE];
};

W32_EXPORT int FD_ISSET_(SOCKET s, const fd_set* set);
inline void FD_ZERO(fd_set* set) { set->fd_count = 0; }
inline void FD_SET(SOCKET s, fd_set* set) {
  for (u_int i = 0; i < set->fd_count; ++i)
    if (set->fd_array[i] == s) return;
  if (set->fd_count < FD_SETSIZE) set->fd_array[set->fd_count++] = s;
}
inline void FD_CLR(SOCKET s, fd_set* set) {
  for (u_int i = 0; i < set->fd_count; ++i)
    if (set->fd_array[i] == s) {
      set->fd_array[i] = set->fd_array[--set->fd_count];
      return;
    }
}
inline int FD_ISSET(SOCKET s, const fd_set* set) { return FD_ISSET_(s, set); }

inline WORD MAKEWORD_(BYTE low, BYTE high) { return static_cast<WORD>(low | (high << 8)); }

W32_EXPORT int WINAPI WSAStartup(WORD version, WSADATA* data);
W32_EXPORT int WINAPI WSACleanup();
W32_EXPORT int WINAPI WSAGetLastError();
W32_EXPORT void WINAPI WSASetLastError(int error);

W32_EXPORT SOCKET WINAPI socket(int af, int type, int protocol);
W32_EXPORT int WINAPI closesocket(SOCKET s);
W32_EXPORT int WINAPI bind(SOCKET s, const sockaddr* address, int length);
W32_EXPORT int WINAPI connect(SOCKET s, const sockaddr* address, int length);
W32_EXPORT int WINAPI listen(SOCKET s, int backlog);
W32_EXPORT SOCKET WINAPI accept(SOCKET s, sockaddr* address, int* length);
W32_EXPORT int WINAPI shutdown(SOCKET s, int how);
W32_EXPORT int WINAPI send(SOCKET s, const char* buffer, int length, int flags);
W32_EXPORT int WINAPI recv(SOCKET s, char* buffer, int length, int flags);
W32_EXPORT int WINAPI sendto(SOCKET s, const char* buffer, int length, int flags, const sockaddr* to, int tolen);
W32_EXPORT int WINAPI recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* fromlen);
W32_EXPORT int WINAPI select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout);
W32_EXPORT int WINAPI setsockopt(SOCKET s, int level, int name, const char* value, int length);
W32_EXPORT int WINAPI getsockopt(SOCKET s, int level, int name, char* value, int* length);
W32_EXPORT int WINAPI ioctlsocket(SOCKET s, long command, u_long* argument);
W32_EXPORT int WINAPI getsockname(SOCKET s, sockaddr* address, int* length);
W32_EXPORT int WINAPI getpeername(SOCKET s, sockaddr* address, int* length);

W32_EXPORT u_long WINAPI inet_addr(const char* text);
// The dotted text of an address, in a per-thread buffer.
W32_EXPORT char* WINAPI inet_ntoa(in_addr address);
W32_EXPORT u_short WINAPI htons(u_short v);
W32_EXPORT u_short WINAPI ntohs(u_short v);
W32_EXPORT u_long WINAPI htonl(u_long v);
W32_EXPORT u_long WINAPI ntohl(u_long v);

// A real monotonic clock in milliseconds, for socket waits and their
// deadlines; unlike GetTickCount it is never the tests' manual clock.
W32_EXPORT std::uint64_t MonotonicMs();
W32_EXPORT std::uint64_t MonotonicUs();

// The loopback guard (see the top of this file); exposed for the ICMP code.
// Aborts when the destination (network byte order) may not be sent to.
W32_EXPORT void CheckDestination(u_long address, const char* what);
}  // namespace ws
