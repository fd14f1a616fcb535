// ICMP echo for the system's reachability check, over a Linux ping socket
// (SOCK_DGRAM, IPPROTO_ICMP; allowed by net.ipv4.ping_group_range) or, where
// that is refused, a raw ICMP socket (CAP_NET_RAW). Only an echo reply that
// carries our identifier and sequence number counts; a raw socket on loopback
// first reads back its own request and skips it. When neither socket can be
// opened, IcmpCreateFile fails and every echo fails.
#pragma once

#include "net/winsock.h"

namespace ws {

struct IP_OPTION_INFORMATION {
  u_char Ttl;
  u_char Tos;
  u_char Flags;
  u_char OptionsSize;
  u_char* OptionsData;
};

struct ICMP_ECHO_REPLY {
  u_long Address;        // the replying address, network byte order
  u_long Status;         // IP_SUCCESS or IP_REQ_TIMED_OUT
  u_long RoundTripTime;  // milliseconds
  u_short DataSize;
  u_short Reserved;
  void* Data;            // the echoed payload, inside the reply buffer
  IP_OPTION_INFORMATION Options;
};

constexpr u_long IP_SUCCESS = 0;
constexpr u_long IP_REQ_TIMED_OUT = 11010;
constexpr u_long IP_GENERAL_FAILURE = 11050;

using HICMP = HANDLE;
inline HICMP const INVALID_ICMP_HANDLE = reinterpret_cast<HICMP>(static_cast<std::intptr_t>(-1));

W32_EXPORT HICMP WINAPI IcmpCreateFile();
W32_EXPORT BOOL WINAPI IcmpCloseHandle(HICMP handle);
// Sends one echo request and waits up to timeout ms (real monotonic time) for
// its reply; answers the number of replies in the buffer (0 or 1).
W32_EXPORT DWORD WINAPI IcmpSendEcho(HICMP handle, u_long destination, const void* data, WORD size,
                                     IP_OPTION_INFORMATION* options, void* reply, DWORD replySize,
                                     DWORD timeout);
}  // namespace ws
