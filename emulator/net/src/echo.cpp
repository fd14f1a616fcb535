// The emulated devices' answers to ICMP echo (see emunet/echo.h).

#include "emunet/echo.h"

#include "only_lo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace emunet {
namespace {

// Ones' complement sum of big-endian 16-bit words; an odd last byte counts as the high half of a
// word. Carries are folded back in: 0xFFFF + 0x0002 = 0x10001 becomes 0x0002 before the final
// inversion.
std::uint16_t checksum(const std::uint8_t* data, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
  if (n & 1) sum += static_cast<std::uint32_t>(data[n - 1] << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

struct Peer {
  EchoScript script;
  int requests = 0;
  int answers = 0;
  bool stopped = false;
};

}  // namespace

struct EchoPeer::Impl {
  mutable std::mutex mutex;
  // Keys are in network byte order, as both inet_addr and the IP header give them.
  std::map<in_addr_t, Peer> peers;
  int in = -1;   // raw ICMP: every ICMP packet of the namespace
  int out = -1;  // raw, with our own IP header: replies from any source address
  std::thread thread;
  std::atomic<bool> stop{false};

  // Turns the request's ICMP bytes into a reply, keeping identifier, sequence and payload. Both
  // addresses are in network order. The IP header checksum stays zero here because Linux fills it
  // in on such sockets.
  void reply(in_addr_t from, in_addr_t to, const std::uint8_t* icmp, std::size_t n) {
    std::vector<std::uint8_t> packet(20 + n);
    auto* ip = reinterpret_cast<iphdr*>(packet.data());
    ip->version = 4;
    ip->ihl = 5;
    ip->ttl = 64;
    ip->protocol = IPPROTO_ICMP;
    ip->saddr = from;
    ip->daddr = to;
    ip->tot_len = htons(static_cast<std::uint16_t>(packet.size()));
    std::memcpy(packet.data() + 20, icmp, n);
    std::uint8_t* r = packet.data() + 20;
    r[0] = 0;  // echo reply
    // The checksum field must be zero while the sum is taken, or the old value would be counted
    // in.
    r[2] = r[3] = 0;
    const std::uint16_t sum = checksum(r, n);
    r[2] = static_cast<std::uint8_t>(sum >> 8);
    r[3] = static_cast<std::uint8_t>(sum);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_addr.s_addr = to;
    ::sendto(out, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst);
  }

  void run() {
    std::vector<std::uint8_t> buffer(65536);
    while (!stop.load()) {
      pollfd p{in, POLLIN, 0};
      // There is no wake pipe here; the 50 ms timeout is what lets the loop notice the stop flag
      // when no packets come.
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(in, buffer.data(), buffer.size(), 0);
      if (n < 20) continue;
      const auto* ip = reinterpret_cast<const iphdr*>(buffer.data());
      // The header length is in 4-byte words: 5 gives 20 bytes, 6 gives 24 with options. The ICMP
      // part must then hold at least its own 8-byte header.
      const std::size_t off = static_cast<std::size_t>(ip->ihl) * 4;
      if (static_cast<std::size_t>(n) < off + 8) continue;
      std::vector<std::uint8_t> icmp(buffer.begin() + static_cast<long>(off), buffer.begin() + n);
      // The raw socket also sees the replies sent over loopback, and this keeps them from being
      // answered.
      if (icmp[0] != 8 || icmp[1] != 0) continue;  // echo requests only
      in_addr_t from = ip->daddr;
      const in_addr_t to = ip->saddr;
      {
        std::lock_guard lock(mutex);
        auto it = peers.find(ip->daddr);
        if (it == peers.end()) continue;
        Peer& peer = it->second;
        // Counted before any script rule, so unanswered requests show in Requests too; the first
        // one is number 1.
        const int number = ++peer.requests;
        const EchoScript& s = peer.script;
        if (peer.stopped || s.mode == EchoScript::kSilent) continue;
        // A limit of 3 answers three requests and drops the fourth; 0 answers none, and a negative
        // limit means no limit.
        if (s.answer_limit >= 0 && peer.answers >= s.answer_limit) continue;
        if (s.mode == EchoScript::kNthOnly && number != s.n) continue;
        // Flips the lowest bit of the middle payload byte: 64 ICMP bytes give index 8 + 56 / 2 =
        // 36. The checksum is computed afterwards in reply, so only the payload shows the change.
        if (s.mode == EchoScript::kAlterByte && icmp.size() > 8) icmp[8 + (icmp.size() - 8) / 2] ^= 0x01;
        if (s.mode == EchoScript::kFromOther) from = inet_addr(s.other.c_str());
        ++peer.answers;
      }
      reply(from, to, icmp.data(), icmp.size());
    }
  }
};

EchoPeer::EchoPeer() : impl_(new Impl) {}
EchoPeer::~EchoPeer() { Stop(); }

// Also lifts an earlier StopAnswering. The counters run on, so kNthOnly still counts from the
// first request ever seen for the address.
void EchoPeer::SetScript(const std::string& address, const EchoScript& script) {
  std::lock_guard lock(impl_->mutex);
  Peer& p = impl_->peers[inet_addr(address.c_str())];
  p.script = script;
  p.stopped = false;
}

void EchoPeer::StopAnswering(const std::string& address) {
  std::lock_guard lock(impl_->mutex);
  impl_->peers[inet_addr(address.c_str())].stopped = true;
}

bool EchoPeer::Start(std::string* error) {
  if (impl_->in >= 0) return true;
  if (!OnlyLoopback(error)) return false;
  impl_->in = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  impl_->out = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
  if (impl_->in < 0 || impl_->out < 0) {
    if (error) *error = std::string("raw ICMP socket: ") + std::strerror(errno);
    if (impl_->in >= 0) ::close(impl_->in);
    if (impl_->out >= 0) ::close(impl_->out);
    impl_->in = impl_->out = -1;
    return false;
  }
  // Cleared here so that the peer can start again after a Stop.
  impl_->stop = false;
  impl_->thread = std::thread([this] { impl_->run(); });
  return true;
}

void EchoPeer::Stop() {
  if (impl_->in < 0) return;
  impl_->stop = true;
  // Joined before the sockets close, because the thread still polls and sends on them.
  if (impl_->thread.joinable()) impl_->thread.join();
  ::close(impl_->in);
  ::close(impl_->out);
  impl_->in = impl_->out = -1;
}

int EchoPeer::Requests(const std::string& address) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->peers.find(inet_addr(address.c_str()));
  return it == impl_->peers.end() ? 0 : it->second.requests;
}

int EchoPeer::Answers(const std::string& address) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->peers.find(inet_addr(address.c_str()));
  return it == impl_->peers.end() ? 0 : it->second.answers;
}

}  // namespace emunet
