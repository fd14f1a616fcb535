/*
 * Implements the client side of the remote shell protocol over two TCP connections: the data
 * connection this side opens, and a back connection the device opens in return. Blocks and answers
 * travel on the data connection, while their byte counts travel as decimal text on the back
 * connection. Connect must succeed before the other calls; it binds a reserved port and then has
 * SetupBackChannel listen, announce its port and accept the device. Waiting is done in
 * SelectWithPing, which can check between rounds that the device still answers. Close ends both
 * connections in a fixed order.
 */
#include "rsh_connection.h"

#include "net_config.h"
#include "net_log.h"
#include "net_ping.h"

#include <win32/system.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <net/winsock.h>

namespace {

// CNetSession compares and returns these codes by number; its wait mode takes 0x2810 as "not yet".
constexpr DWORD kTimeout = 0x2810;
constexpr DWORD kFailure = 0x2820;
constexpr DWORD kCut = 0x2823;
constexpr std::uint16_t kDevicePort = 514;
// The remote shell service expects its clients on reserved ports, from 512 to 1023, so the search
// starts at the top and stops at 512.
constexpr std::uint16_t kFirstPort = 1023;
constexpr std::uint16_t kLowestPort = 512;
constexpr int kSetupTries = 3;
constexpr int kLongTries = 6;
constexpr DWORD kCountPiece = 256;

const char* const kLog = "NetworkCtlLog";

// Linger on with zero seconds makes closesocket reset the connection at once. Unsent data is
// dropped and the reserved port does not stay behind in TIME_WAIT, which matters with so few ports
// to choose from.
void LingerClose(ws::SOCKET s) {
  ws::linger l{1, 0};
  ws::setsockopt(s, ws::SOL_SOCKET, ws::SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
  ws::closesocket(s);
}

}  // namespace

// Reads digits up to the first other character, so "15" with its NUL gives 15, and no leading
// digit gives 0. The value is clamped to 0xFFFFFFFF after each digit, which keeps the 64-bit
// product from overflowing however long the text is.
DWORD RshCountOf(const char* piece, DWORD length) {
  std::uint64_t value = 0;
  for (DWORD i = 0; piece && i < length && piece[i] >= '0' && piece[i] <= '9'; ++i) {
    value = value * 10 + static_cast<std::uint64_t>(piece[i] - '0');
    if (value > 0xFFFFFFFFu) value = 0xFFFFFFFFu;
  }
  return static_cast<DWORD>(value);
}

// Splits milliseconds for select: 1500 becomes 1 s and 500000 microseconds.
void CRshConnection::SetTimeout(NET_SELECT* wait, int ms) {
  wait->seconds = ms / 1000;
  wait->microseconds = (ms % 1000) * 1000;
}

// The configured pair wins if either part is nonzero: 2 s and 500000 microseconds give 2500 ms. A
// pair below one millisecond gives 1, not 0, and large values are held to the int range.
int CRshConnection::ReceiveTimeoutMs() {
  const int seconds = NetCtlGetInt("TwainReceiveTimeout", "Seconds");
  const int micro = NetCtlGetInt("TwainReceiveTimeout", "Microseconds");
  if (seconds || micro) {
    const long long ms = static_cast<long long>(seconds) * 1000 + micro / 1000;
    return ms <= 0 ? 1 : static_cast<int>(ms > 0x7fffffff ? 0x7fffffff : ms);
  }
  return NetWaitMs("net_command_wait_ms", 30000);
}

// Waits until one of the sockets is readable (kind 0), writable (kind 1) or in an exceptional
// state (other kinds), and leaves it in wait->ready. With ping set, a round that times out is
// followed by a ping: no reply gives 0x2823, a reply allows the next round. Three tries of 5000 ms
// thus wait up to 15 s plus the pings.
DWORD CRshConnection::SelectWithPing(NET_SELECT* wait, int ping) {
  const int count = wait->count < 0 ? 0 : (wait->count > 64 ? 64 : wait->count);
  for (int t = 0; t < wait->tries; ++t) {
    // select overwrites the set with its result, so it has to be rebuilt for each round.
    ws::fd_set set;
    ws::FD_ZERO(&set);
    for (int i = 0; i < count; ++i) ws::FD_SET(wait->sockets[i], &set);
    ws::timeval tv{wait->seconds, wait->microseconds};
    const int rc = ws::select(0, wait->kind == 0 ? &set : nullptr, wait->kind == 1 ? &set : nullptr,
                              (wait->kind != 0 && wait->kind != 1) ? &set : nullptr, &tv);
    if (rc == ws::SOCKET_ERROR) {
      NetLogPrintf(kLog, "Connection", "\tselect-function\nError Code: %d\n", ws::WSAGetLastError());
      return kFailure;
    }
    if (rc > 0) {
      // The lowest index wins when several sockets are ready, so Receive gets data before counts.
      for (int i = 0; i < count; ++i)
        if (ws::FD_ISSET(wait->sockets[i], &set)) {
          wait->ready = wait->sockets[i];
          return 0;
        }
      NetLogPrintf(kLog, "Connection", "\tThere is not Port in Aggregation\n");
      return kFailure;
    }
    // Without ping the first timeout ends the wait, whatever tries says.
    if (!ping) return kTimeout;
    if (!NetPing(m_szAddress)) return kCut;
  }
  return kTimeout;
}

// Tries ports downward from start and leaves the one it got in address->sin_port, where the
// callers read it. Only a port already in use leads to the next; another error ends the search.
DWORD CRshConnection::BindReservedPort(std::uint16_t start, ws::sockaddr_in* address, std::uintptr_t socket) {
  for (int port = start; port >= kLowestPort; --port) {
    address->sin_port = ws::htons(static_cast<ws::u_short>(port));
    if (ws::bind(socket, reinterpret_cast<const ws::sockaddr*>(address), sizeof *address) == 0) return 0;
    const int error = ws::WSAGetLastError();
    if (error != ws::WSAEADDRINUSE) {
      NetLogPrintf(kLog, "Connection", "\tbind-function\nError Code: %d\n", error);
      return kFailure;
    }
  }
  NetLogPrintf(kLog, "Connection", "\tbind-function\nError Code: %d\n", ws::WSAEADDRINUSE);
  return kFailure;
}

DWORD CRshConnection::Connect(const char* address) {
  std::snprintf(m_szAddress, sizeof m_szAddress, "%s", address ? address : "");
  NetLogPrintf(kLog, "Connection", "[Connect-1stPort]");
  // From here on a failing return leaves the socket in m_DataSocket. The caller has to run Close,
  // as StartRsh does through EndRsh.
  m_DataSocket = ws::socket(ws::AF_INET, ws::SOCK_STREAM, 0);
  if (m_DataSocket == ws::INVALID_SOCKET) {
    m_DataSocket = kClosed;
    NetLogPrintf(kLog, "Connection", "\tsocket-function\nError Code: %d\n", ws::WSAGetLastError());
    return kFailure;
  }
  ws::sockaddr_in local{};
  local.sin_family = ws::AF_INET;
  local.sin_addr.s_addr = ws::INADDR_ANY;
  if (BindReservedPort(kFirstPort, &local, m_DataSocket) != 0) return kFailure;
  // A non-blocking connect returns at once, so the wait is bounded by net_connect_wait_ms and not
  // by the system's own connect timeout.
  ws::u_long on = 1;
  if (ws::ioctlsocket(m_DataSocket, ws::FIONBIO, &on) != 0) {
    NetLogPrintf(kLog, "Connection", "\tioctlsocket-function\nError Code: %d\n", ws::WSAGetLastError());
    return kFailure;
  }
  ws::sockaddr_in peer{};
  peer.sin_family = ws::AF_INET;
  peer.sin_port = ws::htons(kDevicePort);
  peer.sin_addr.s_addr = ws::inet_addr(m_szAddress);
  DWORD status = 0;
  if (ws::connect(m_DataSocket, reinterpret_cast<const ws::sockaddr*>(&peer), sizeof peer) != 0) {
    if (ws::WSAGetLastError() == ws::WSAEWOULDBLOCK) {
      NET_SELECT wait{};
      wait.sockets[0] = m_DataSocket;
      wait.count = 1;
      // A connecting socket becomes writable once the connection stands.
      wait.kind = 1;
      SetTimeout(&wait, NetWaitMs("net_connect_wait_ms", 5000));
      wait.tries = kSetupTries;
      status = SelectWithPing(&wait, 1);
    } else {
      status = kFailure;
    }
  }
  // Blocking mode is restored before status is looked at, since SendAll and RecvOnce treat a call
  // that would block as an error.
  ws::u_long off = 0;
  if (ws::ioctlsocket(m_DataSocket, ws::FIONBIO, &off) != 0) {
    NetLogPrintf(kLog, "Connection", "\tioctlsocket-function\nError Code: %d\n", ws::WSAGetLastError());
    return kFailure;
  }
  if (status != 0) return status;
  NetLogPrintf(kLog, "Connection", "\t1stPort Connect With %s\n\t1stPort Remote = %d, Local = %d\n", m_szAddress,
               kDevicePort, ws::ntohs(local.sin_port));
  return SetupBackChannel(local);
}

// Listens on a reserved port below the data port and sends that number as text with its NUL. With
// the data port at 1023 and 1022 free, the five bytes of "1022" and NUL go out. The device then
// connects back to it.
DWORD CRshConnection::SetupBackChannel(const ws::sockaddr_in& data_local) {
  NetLogPrintf(kLog, "Connection", "[Connect-2ndPort]");
  const ws::SOCKET listener = ws::socket(ws::AF_INET, ws::SOCK_STREAM, 0);
  if (listener == ws::INVALID_SOCKET) {
    NetLogPrintf(kLog, "Connection", "\tsocket-function\nError Code: %d\n", ws::WSAGetLastError());
    return kFailure;
  }
  DWORD status = 0;
  ws::sockaddr_in local = data_local;
  const int data_port = ws::ntohs(data_local.sin_port);
  // The lower bound is tested first, so the search never begins below the reserved range.
  if (data_port - 1 < kLowestPort || BindReservedPort(static_cast<std::uint16_t>(data_port - 1), &local, listener))
    status = kFailure;
  // The listener must be ready before its port is announced, because the device may connect as
  // soon as it reads the number.
  if (status == 0 && ws::listen(listener, 5) != 0) {
    NetLogPrintf(kLog, "Connection", "\tlisten-function\nError Code: %d\n", ws::WSAGetLastError());
    status = kFailure;
  }
  const int port = ws::ntohs(local.sin_port);
  if (status == 0) {
    char text[8];
    const int n = std::snprintf(text, sizeof text, "%d", port);
    status = SendAll(m_DataSocket, static_cast<DWORD>(n + 1), text) ? kFailure : 0;
  }
  // Runs again after a stranger's connection was dropped, with a fresh wait for the device.
  while (status == 0) {
    NET_SELECT wait{};
    wait.sockets[0] = listener;
    wait.count = 1;
    wait.kind = 0;
    SetTimeout(&wait, NetWaitMs("net_connect_wait_ms", 5000));
    wait.tries = kSetupTries;
    status = SelectWithPing(&wait, 1);
    if (status != 0) break;
    ws::sockaddr_in from{};
    int length = sizeof from;
    const ws::SOCKET s = ws::accept(listener, reinterpret_cast<ws::sockaddr*>(&from), &length);
    if (s == ws::INVALID_SOCKET) {
      NetLogPrintf(kLog, "Connection", "\taccept-function\nError Code: %d\n", ws::WSAGetLastError());
      status = kFailure;
      break;
    }
    const char* who = ws::inet_ntoa(from.sin_addr);
    if (who && std::strcmp(who, m_szAddress) == 0) {
      m_BackSocket = s;
      NetLogPrintf(kLog, "Connection", "\t2ndPort Connect With %s\n\t2ndPort Local = %d, Remote = %d\n", who, port,
                   ws::ntohs(from.sin_port));
      break;
    }
    LingerClose(s);  // a back connection from anyone but the device
  }
  // Closed on success too: the accepted socket lives on without its listener, and one back
  // connection is enough.
  LingerClose(listener);
  return status;
}

// Repeats until all bytes are handed over, since send may take fewer than offered. Its length is
// an int, so larger blocks go in pieces of at most 0x40000000 bytes.
DWORD CRshConnection::SendAll(std::uintptr_t socket, DWORD length, const void* bytes) {
  if (NetLogPrintf(kLog, "TwainSend", "[TwainSend]") > 0) {
    NetLogPrintf(kLog, "TwainSend", socket == m_BackSocket ? "\tUsed Socket of Data(2ndPort)"
                                                           : "\tUsed Socket of Data(1stPort)");
    NetLogHexDump(kLog, "TwainSend", bytes, static_cast<int>(length));
  }
  const char* p = static_cast<const char*>(bytes);
  DWORD left = length;
  while (left > 0) {
    const int chunk = left > 0x40000000u ? 0x40000000 : static_cast<int>(left);
    const int n = ws::send(socket, p, chunk, 0);
    if (n <= 0) {
      const int error = ws::WSAGetLastError();
      NetLogPrintf(kLog, "TwainSend", "\tError:Send = %d\n\n", error);
      return error == ws::WSAECONNRESET ? kCut : kFailure;
    }
    p += n;
    left -= static_cast<DWORD>(n);
  }
  return 0;
}

// With announce set to 1 the block is followed by its length on the back connection: 14 bytes on
// the first are followed by "14" and a NUL on the second. The login block is sent without this.
DWORD CRshConnection::SendBlock(DWORD length, const void* bytes, int announce) {
  if (!IsOpen()) return kFailure;
  DWORD rc = SendAll(m_DataSocket, length, bytes);
  if (rc == 0 && announce == 1) {
    if (m_BackSocket == kClosed) return kFailure;
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(length));
    rc = SendAll(m_BackSocket, static_cast<DWORD>(n + 1), text);
  }
  return rc;
}

// Waits for the data connection to become readable and takes nothing from it; Receive does the
// reading. By default a long wait is six rounds of 30000 ms with pings between them, a short one a
// single round of 300 ms.
DWORD CRshConnection::WaitData(int long_wait, int ping) {
  if (!IsOpen()) return kFailure;
  NET_SELECT wait{};
  wait.sockets[0] = m_DataSocket;
  wait.count = 1;
  wait.kind = 0;
  if (long_wait) {
    SetTimeout(&wait, ReceiveTimeoutMs());
    wait.tries = kLongTries;
  } else {
    SetTimeout(&wait, NetWaitMs("net_poll_wait_ms", 300));
    wait.tries = 1;
  }
  return SelectWithPing(&wait, ping);
}

// Makes a single recv, so fewer bytes than length may arrive and the caller has to loop.
DWORD CRshConnection::RecvOnce(std::uintptr_t socket, DWORD length, void* buffer, DWORD* got) {
  *got = 0;
  const bool logged = NetLogPrintf(kLog, "TwainRecv", "[TwainRecv]") > 0;
  if (logged)
    NetLogPrintf(kLog, "TwainRecv", socket == m_BackSocket ? "\tUsed Socket of Data(2ndPort)"
                                                           : "\tUsed Socket of Data(1stPort)");
  const int chunk = length > 0x40000000u ? 0x40000000 : static_cast<int>(length);
  const int n = ws::recv(socket, static_cast<char*>(buffer), chunk, 0);
  if (n < 0) {
    const int error = ws::WSAGetLastError();
    NetLogPrintf(kLog, "TwainRecv", "\tError:Recv = %d\n", error);
    return error == ws::WSAECONNRESET ? kCut : kFailure;
  }
  // A recv of 0 bytes means the peer closed its side in order, which counts as a cut and not as an
  // empty answer.
  if (n == 0) {
    NetLogPrintf(kLog, "TwainRecv", "\tError:Connection Cut!\n");
    return kCut;
  }
  if (logged) {
    NetLogHexDump(kLog, "TwainRecv", buffer, n);
    if (socket == m_BackSocket)
      NetLogPrintf(kLog, "TwainRecv", "\tData of 2ndPort : %.*s", n, static_cast<const char*>(buffer));
  }
  *got = static_cast<DWORD>(n);
  return 0;
}

// Collects an answer from both connections, in whatever order the pieces come. With completion 1
// it ends when the data matches the count from the back connection, so an answer shorter than
// maximum is complete; the count must include the status byte, such as 15 for 14 bytes of sense.
// With completion 0 it ends at maximum bytes.
DWORD CRshConnection::Receive(DWORD maximum, BYTE* buffer, DWORD* received, int completion) {
  *received = 0;
  if (!IsOpen() || m_BackSocket == kClosed) return kFailure;
  DWORD count = 0;
  bool counted = false;
  char text[kCountPiece + 1];
  DWORD last_back = 0;
  NET_SELECT wait{};
  wait.kind = 0;
  wait.tries = 1;
  // One deadline for the whole call: a peer that trickles its answer a byte
  // at a time ends the call when the wait is used up, however often it sends.
  DWORD start = GetTickCount();
  DWORD budget = static_cast<DWORD>(ReceiveTimeoutMs());
  for (;;) {
    const DWORD spent = GetTickCount() - start;
    // A last count piece of 256 bytes shows that the data was complete and just the rest of the
    // count was awaited, so running out of time is success then.
    if (spent >= budget) return last_back == kCountPiece ? 0 : kTimeout;
    SetTimeout(&wait, static_cast<int>(budget - spent));
    wait.sockets[0] = m_DataSocket;
    wait.sockets[1] = m_BackSocket;
    wait.count = 2;
    const DWORD s = SelectWithPing(&wait, 1);
    if (s != 0) return (s == kTimeout && last_back == kCountPiece) ? 0 : s;
    if (wait.ready == m_DataSocket) {
      if (*received >= maximum) return kFailure;  // more than was asked for
      DWORD got = 0;
      const DWORD rc = RecvOnce(m_DataSocket, maximum - *received, buffer + *received, &got);
      if (rc != 0) return rc;
      *received += got;
    } else {
      DWORD got = 0;
      const DWORD rc = RecvOnce(m_BackSocket, kCountPiece, text, &got);
      if (rc != 0) return rc;
      last_back = got;
      text[got] = 0;
      // The first piece gives the count; later pieces are read to clear the connection and do not
      // change it.
      if (!counted) {
        counted = true;
        count = RshCountOf(text, got);
      }
    }
    bool complete = false;
    if (completion == 1) complete = counted && *received == count;
    else if (completion == 0) complete = *received == maximum;
    if (!complete) continue;
    if (last_back == kCountPiece) {
      // A count piece that filled its buffer may go on: a short wait more.
      start = GetTickCount();
      budget = static_cast<DWORD>(NetWaitMs("net_connect_wait_ms", 5000));
      continue;
    }
    return 0;
  }
}

// The data connection is reset first, which tells the device that the session is over. The back
// connection then gets time to become readable, as it does when the device closes it; the result
// is ignored, since it is closed either way.
void CRshConnection::Close() {
  if (m_DataSocket != kClosed) {
    LingerClose(m_DataSocket);
    m_DataSocket = kClosed;
  }
  if (m_BackSocket != kClosed) {
    NET_SELECT wait{};
    wait.sockets[0] = m_BackSocket;
    wait.count = 1;
    wait.kind = 0;
    SetTimeout(&wait, NetWaitMs("net_connect_wait_ms", 5000));
    wait.tries = kSetupTries;
    SelectWithPing(&wait, 1);
    ws::linger l{0, 0};  // don't linger
    ws::setsockopt(m_BackSocket, ws::SOL_SOCKET, ws::SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    ws::closesocket(m_BackSocket);
    m_BackSocket = kClosed;
  }
  // Cleared last, because the wait above still pings this address.
  m_szAddress[0] = 0;
}
