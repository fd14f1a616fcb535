// ICMP echo over a ping socket or a raw socket (see net/icmp.h).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {
constexpr int kAfInet = AF_INET;
constexpr int kIpprotoIcmp = IPPROTO_ICMP;
}  // namespace

#include "net/icmp.h"

namespace ws {
namespace {

struct IcmpHandle {
  int fd = -1;
  bool raw = false;          // a raw socket: replies carry the IP header, our id is our own
  std::uint16_t id = 0;      // the identifier replies must carry
  std::uint16_t sequence = 0;
};

std::atomic<std::uint16_t> g_next_id{static_cast<std::uint16_t>(::getpid() * 31u)};

std::uint16_t checksum(const std::uint8_t* data, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
  if (n & 1) sum += static_cast<std::uint32_t>(data[n - 1] << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

}  // namespace

HICMP IcmpCreateFile() {
  auto* h = new IcmpHandle;
  h->fd = ::socket(kAfInet, ::SOCK_DGRAM | SOCK_CLOEXEC, kIpprotoIcmp);
  if (h->fd >= 0) {
    // The kernel puts the socket's own identifier (its "port") into every
    // request and hands it only the replies that carry it.
    ::sockaddr_in local{};
    local.sin_family = kAfInet;
    if (::bind(h->fd, reinterpret_cast<::sockaddr*>(&local), sizeof local) == 0) {
      socklen_t len = sizeof local;
      ::getsockname(h->fd, reinterpret_cast<::sockaddr*>(&local), &len);
      h->id = ntohs(local.sin_port);
    } else {
      ::close(h->fd);
      h->fd = -1;
    }
  }
  if (h->fd < 0) {
    h->fd = ::socket(kAfInet, ::SOCK_RAW | SOCK_CLOEXEC, kIpprotoIcmp);
    h->raw = true;
    h->id = g_next_id.fetch_add(1);
  }
  if (h->fd < 0) {
    delete h;
    return INVALID_ICMP_HANDLE;
  }
  h->sequence = static_cast<std::uint16_t>(h->id * 7u);
  return reinterpret_cast<HICMP>(h);
}

BOOL IcmpCloseHandle(HICMP handle) {
  if (!handle || handle == INVALID_ICMP_HANDLE) return FALSE;
  auto* h = reinterpret_cast<IcmpHandle*>(handle);
  ::close(h->fd);
  delete h;
  return TRUE;
}

DWORD IcmpSendEcho(HICMP handle, u_long destination, const void* data, WORD size, IP_OPTION_INFORMATION* /*options*/,
                   void* reply, DWORD replySize, DWORD timeout) {
  if (!handle || handle == INVALID_ICMP_HANDLE || !reply) return 0;
  if (replySize < sizeof(ICMP_ECHO_REPLY) + size) return 0;
  auto* h = reinterpret_cast<IcmpHandle*>(handle);
  CheckDestination(destination, "ICMP echo");
  const std::uint16_t seq = ++h->sequence;
  std::vector<std::uint8_t> request(8 + size);
  request[0] = 8;  // echo request
  request[4] = static_cast<std::uint8_t>(h->id >> 8);
  request[5] = static_cast<std::uint8_t>(h->id);
  request[6] = static_cast<std::uint8_t>(seq >> 8);
  request[7] = static_cast<std::uint8_t>(seq);
  if (size) std::memcpy(request.data() + 8, data, size);
  const std::uint16_t sum = checksum(request.data(), request.size());
  request[2] = static_cast<std::uint8_t>(sum >> 8);
  request[3] = static_cast<std::uint8_t>(sum);
  ::sockaddr_in to{};
  to.sin_family = kAfInet;
  to.sin_addr.s_addr = destination;
  const std::uint64_t start = MonotonicMs();
  if (::sendto(h->fd, request.data(), request.size(), MSG_NOSIGNAL, reinterpret_cast<::sockaddr*>(&to), sizeof to) < 0)
    return 0;
  const std::uint64_t deadline = start + timeout;
  std::vector<std::uint8_t> packet(65536);
  for (;;) {
    const std::uint64_t now = MonotonicMs();
    if (now >= deadline) break;
    pollfd p{h->fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(deadline - now));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ::sockaddr_in from{};
    socklen_t fromlen = sizeof from;
    const ssize_t n = ::recvfrom(h->fd, packet.data(), packet.size(), 0, reinterpret_cast<::sockaddr*>(&from), &fromlen);
    if (n < 0) continue;
    std::size_t off = 0;
    if (h->raw) {
      if (n < 20) continue;
      off = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
    }
    if (static_cast<std::size_t>(n) < off + 8) continue;
    const std::uint8_t* icmp = packet.data() + off;
    // Only our echo's reply counts: a raw socket also reads back the request
    // itself on loopback, and every other echo on the host.
    if (icmp[0] != 0 || icmp[1] != 0) continue;
    const std::uint16_t id = static_cast<std::uint16_t>(icmp[4] << 8 | icmp[5]);
    const std::uint16_t rseq = static_cast<std::uint16_t>(icmp[6] << 8 | icmp[7]);
    if (id != h->id || rseq != seq) continue;
    const std::size_t got = static_cast<std::size_t>(n) - off - 8;
    const std::size_t room = replySize - sizeof(ICMP_ECHO_REPLY);
    const std::size_t copy = got < room ? got : room;
    auto* r = static_cast<ICMP_ECHO_REPLY*>(reply);
    std::memset(r, 0, sizeof *r);
    auto* payload = static_cast<std::uint8_t*>(reply) + sizeof(ICMP_ECHO_REPLY);
    std::memcpy(payload, icmp + 8, copy);
    r->Address = from.sin_addr.s_addr;
    r->Status = IP_SUCCESS;
    r->RoundTripTime = static_cast<u_long>(MonotonicMs() - start);
    r->DataSize = static_cast<u_short>(copy);
    r->Data = payload;
    r->Options.Ttl = h->raw ? packet[8] : 64;
    return 1;
  }
  return 0;
}

}  // namespace ws
