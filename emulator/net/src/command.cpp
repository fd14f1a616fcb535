/*
 * Plays scriptable SCSI-style devices on loopback addresses behind an rsh-style handshake. Start
 * opens a listener per address and then gives each device a thread; Serve accepts connections and
 * passes them one at a time to Session, which does the handshake, connects back and loops over
 * commands. Command blocks and answer bytes travel on the accepted data connection, while the
 * count texts that announce them travel on the back connection. Scripts, sense, scanner state and
 * the command log sit in a device map under one mutex, so tests can change or read them while
 * sessions run.
 */
#include "emunet/command.h"

#include "only_lo.h"
#include "scanner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace emunet {

namespace {

// A stream socket may hand over fewer bytes than asked, so this loops until n have arrived; a
// close or error midway gives false.
bool ReadExact(int fd, void* out, std::size_t n) {
  auto* p = static_cast<std::uint8_t*>(out);
  while (n > 0) {
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// Reads one byte at a time so that nothing past the terminating zero is consumed: the next text or
// a command block may follow on the same socket. With limit 8, eight characters and the zero pass,
// and a ninth character fails.
bool ReadText(int fd, std::string* out, std::size_t limit = 256) {
  out->clear();
  for (;;) {
    char c;
    if (::recv(fd, &c, 1, 0) != 1) return false;
    if (c == 0) return true;
    if (out->size() >= limit) return false;
    out->push_back(c);
  }
}

bool WriteAll(int fd, const void* bytes, std::size_t n) {
  auto* p = static_cast<const std::uint8_t*>(bytes);
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // could end the whole process.
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// The command block's length by its opcode group.
std::size_t CdbLength(std::uint8_t opcode) {
  // The top three bits are the group: 0x12 gives 0 and 6 bytes, 0x2A gives 1 and 10 bytes, 0xA8
  // gives 5 and 12 bytes.
  switch (opcode >> 5) {
    case 0: return 6;
    case 1: case 2: return 10;
    case 5: return 12;
    default: return 6;
  }
}

}  // namespace

struct CommandPeer::Impl {
  struct Device {
    std::string address;
    int listener = -1;
    CommandScript script;
    std::uint8_t sense[3] = {};  // key, code, qualifier of the next REQUEST SENSE
    // The next command other than REQUEST SENSE fails with status 2 while this is set.
    bool check_pending = false;
    int sessions = 0;
    int last_port = 0;
    std::string last_user;
    std::vector<SeenCommand> commands;
    ScannerModel scanner;
    // SCANs now waiting for ReleaseScan.
    int held = 0;
    int release[2] = {-1, -1};  // a byte per released SCAN
  };
  mutable std::mutex mutex;
  // The threads keep Device pointers, which hold because a std::map does not move its elements
  // when a setter inserts another address.
  std::map<std::string, Device> devices;
  std::vector<std::thread> threads;
  std::atomic<bool> stop{false};
  // Stop writes one byte that is never read, so the read end stays readable and wakes every thread
  // that polls it.
  int wake[2] = {-1, -1};

  void Serve(Device* d);
  void Session(Device* d, int data, const sockaddr_in& from);
};

// Runs one connection from handshake to end. It closes the back connection itself but leaves data
// to Serve, so each early return may simply return.
void CommandPeer::Impl::Session(Device* d, int data, const sockaddr_in& from) {
  CommandScript script;
  {
    std::lock_guard lock(mutex);
    script = d->script;
    // Counted before the port check, so a connection refused for its port still shows in Sessions
    // and LastPeerPort.
    d->sessions++;
    d->last_port = ntohs(from.sin_port);
  }
  const int peer_port = ntohs(from.sin_port);
  if (peer_port < 512 || peer_port > 1023) return;  // not a reserved port
  std::string port_text;
  if (!ReadText(data, &port_text, 8)) return;
  if (!script.connect_back) {
    // Holds the connection until the module gives up.
    char c;
    while (::recv(data, &c, 1, 0) > 0) {}
    return;
  }
  sockaddr_in to = from;
  // The peer sends the port it listens on as text: "1022" makes the back connection go to port
  // 1022 at the address it called from.
  to.sin_port = htons(static_cast<std::uint16_t>(std::atoi(port_text.c_str())));
  // Binding before connecting fixes the source address the peer sees; the port stays 0, so the
  // system picks one. Gives -1 on failure, with the socket closed.
  auto connect_from = [&](const std::string& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &self.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  };
  if (!script.back_from.empty()) {
    // A foreign back connection first: the module must refuse it and keep
    // waiting; then the device connects back from its own address.
    const int foreign = connect_from(script.back_from);
    if (foreign >= 0) {
      char c;
      ::recv(foreign, &c, 1, 0);  // ends when the module closes it
      ::close(foreign);
    }
  }
  // Connecting back comes before reading the names, since a peer that waits for this connection
  // before sending them would otherwise wait forever.
  const int back = connect_from(d->address);
  if (back < 0) return;
  std::string user, remote_user, command;
  if (!ReadText(data, &user, 64) || !ReadText(data, &remote_user, 64) || !ReadText(data, &command, 64)) {
    ::close(back);
    return;
  }
  {
    std::lock_guard lock(mutex);
    d->last_user = user;
    // Armed anew for each session, replacing any sense set earlier, so the first command other
    // than REQUEST SENSE meets the unit attention.
    if (script.unit_attention) {
      d->check_pending = true;
      d->sense[0] = 0x06;
      d->sense[1] = 0x29;
      d->sense[2] = 0x00;
    }
  }
  const std::uint8_t reply = static_cast<std::uint8_t>(script.reply_byte);
  // Zero accepts the session; any other byte is still sent, and then the session ends.
  if (!WriteAll(data, &reply, 1) || reply != 0) {
    ::close(back);
    return;
  }
  for (;;) {
    // Wait for the count text, watching the data connection: when it resets
    // or ends, the back connection is closed at once.
    bool data_gone = false;
    for (;;) {
      pollfd p[3] = {{back, POLLIN, 0}, {data, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(p, 3, -1) < 0 && errno != EINTR) {
        data_gone = true;
        break;
      }
      if (p[2].revents) {
        data_gone = true;
        break;
      }
      if (p[1].revents) {
        char c;
        // Peeking tells an ended connection from waiting data without taking a byte of the command
        // block that ReadExact reads later.
        if (::recv(data, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) {
          data_gone = true;
          break;
        }
      }
      if (p[0].revents) break;
      // The peeked byte stays in the socket, so polling data again would return at once and spin
      // until the count came.
      if (p[1].revents) {
        // Data is waiting, its count not yet: wait for the back connection only.
        pollfd b{back, POLLIN, 0};
        ::poll(&b, 1, -1);
        break;
      }
    }
    if (data_gone) break;
    std::string count_text;
    if (!ReadText(back, &count_text, 16)) break;
    const std::size_t n = std::strtoul(count_text.c_str(), nullptr, 10);
    std::vector<std::uint8_t> block(n);
    if (n == 0 || !ReadExact(data, block.data(), n)) break;
    SeenCommand seen;
    // The block is split into command and data: 14 bytes starting with 0x2A give a 10-byte command
    // and 4 data bytes. A block shorter than its group's length is all command.
    const std::size_t cdb_len = std::min(CdbLength(block[0]), n);
    seen.cdb.assign(block.begin(), block.begin() + static_cast<long>(cdb_len));
    seen.data.assign(block.begin() + static_cast<long>(cdb_len), block.end());
    std::vector<std::uint8_t> answer;
    std::uint8_t status = 0;
    ScannerAnswer::Action action = ScannerAnswer::Action::answer;
    bool hold = false;
    {
      std::lock_guard lock(mutex);
      d->commands.push_back(seen);
      // Read again for each command, so a SetScript during a session changes the status, silence,
      // delay and count suffix from the next command on.
      script = d->script;
      const std::uint8_t op = seen.cdb[0];
      // Tested before the scripted status and the pending check, so the sense can be fetched even
      // while other commands are made to fail.
      if (op == 0x03) {  // REQUEST SENSE
        // Byte 4 is the room the caller offers: 8 returns the first 8 of the 18 sense bytes, 0
        // returns none and leaves only the status.
        const std::size_t want = cdb_len >= 5 ? seen.cdb[4] : 0;
        std::vector<std::uint8_t> sense(18, 0);
        sense[0] = 0x70;
        // Counts the bytes after this one: 18 - 8 = 10.
        sense[7] = 10;
        sense[2] = d->sense[0];
        sense[12] = d->sense[1];
        sense[13] = d->sense[2];
        answer.assign(sense.begin(), sense.begin() + static_cast<long>(std::min(want, sense.size())));
        std::memset(d->sense, 0, sizeof d->sense);
        d->check_pending = false;  // the sense is delivered
      } else if (script.status >= 0) {
        status = static_cast<std::uint8_t>(script.status);
      } else if (d->check_pending) {
        d->check_pending = false;
        status = 0x02;
      } else {
        ScannerAnswer a = d->scanner.Handle(seen.cdb, seen.data);
        answer = std::move(a.data);
        status = a.status;
        action = a.action;
        hold = a.hold;
        if (status == 2) std::memcpy(d->sense, a.sense, sizeof d->sense);
        if (hold) d->held++;
      }
    }
    if (action == ScannerAnswer::Action::reset) {
      // Zero linger time makes the close in Serve drop the connection with a reset instead of an
      // orderly end.
      linger l{1, 0};  // the data connection ends with a reset
      ::setsockopt(data, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      break;
    }
    // The command is already logged and its effect on the device stands; only the answer is left
    // out.
    if (script.silent || action == ScannerAnswer::Action::silent) continue;
    if (hold) {
      // Pending until the test releases it (or the peer stops).
      pollfd p[2] = {{d->release[0], POLLIN, 0}, {wake[0], POLLIN, 0}};
      while (::poll(p, 2, -1) < 0 && errno == EINTR) {}
      {
        std::lock_guard lock(mutex);
        d->held--;
      }
      // Stop wins over a release, and no answer is sent.
      if (p[1].revents) break;
      char c;
      (void)!::read(d->release[0], &c, 1);
    }
    if (script.delay_ms > 0) {
      // Waiting on the wake pipe instead of sleeping lets Stop cut the delay short.
      pollfd p{wake[0], POLLIN, 0};
      ::poll(&p, 1, script.delay_ms);
    }
    // The status travels as the last byte and is part of the count: 18 sense bytes make 19 in all,
    // and a bare status makes 1.
    answer.push_back(status);
    const std::string count = std::to_string(answer.size()) + script.count_suffix;
    // The extra byte is the string's terminating zero, which marks the end of the count for the
    // reader.
    if (!WriteAll(back, count.data(), count.size() + 1)) break;
    if (action == ScannerAnswer::Action::trickle) {
      // Half at once, then a byte at a time until the answer is out or the
      // peer stops.
      int every = 500;
      std::function<void()> trickled;
      {
        std::lock_guard lock(mutex);
        every = d->scanner.config.trickle_ms;
        // Copied so it can be called without the mutex; a callback that used the peer's own
        // methods would otherwise deadlock.
        trickled = d->scanner.config.trickled;
      }
      // For 19 bytes, 9 go at once and 10 follow singly.
      const std::size_t half = answer.size() / 2;
      if (!WriteAll(data, answer.data(), half)) break;
      bool stopped = false;
      for (std::size_t i = half; i < answer.size() && !stopped; ++i) {
        pollfd p{wake[0], POLLIN, 0};
        // Zero means the interval passed quietly and the next byte is due; anything else is a
        // wake-up or an error.
        if (::poll(&p, 1, every) != 0) stopped = true;
        else if (!WriteAll(data, answer.data() + i, 1)) stopped = true;
        else if (trickled) trickled();
      }
      if (stopped) break;
      continue;
    }
    if (!WriteAll(data, answer.data(), answer.size())) break;
  }
  ::close(back);  // at once when the data connection ends
}

void CommandPeer::Impl::Serve(Device* d) {
  for (;;) {
    pollfd p[2] = {{d->listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
    if (stop || (p[1].revents & POLLIN)) return;
    if (!(p[0].revents & POLLIN)) continue;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const int data = ::accept(d->listener, reinterpret_cast<sockaddr*>(&from), &len);
    if (data < 0) continue;
    // Runs on this thread, so further callers of the same device wait in the listen queue until
    // the session ends.
    Session(d, data, from);
    ::close(data);
  }
}

CommandPeer::CommandPeer() : impl_(std::make_unique<Impl>()) {}
CommandPeer::~CommandPeer() { Stop(); }

// On failure, whatever was opened stays recorded in the devices and the wake pipe, and Stop closes
// it.
bool CommandPeer::Start(const std::vector<std::string>& addresses, std::string* error) {
  if (!OnlyLoopback(error)) return false;
  if (::pipe(impl_->wake) != 0) {
    if (error) *error = "pipe failed";
    return false;
  }
  for (const std::string& a : addresses) {
    Impl::Device& d = impl_->devices[a];
    d.address = a;
    if (::pipe(d.release) != 0) {
      if (error) *error = "pipe failed";
      return false;
    }
    d.listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(d.listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_port = htons(514);
    if (inet_pton(AF_INET, a.c_str(), &self.sin_addr) != 1 || (ntohl(self.sin_addr.s_addr) >> 24) != 127 ||
        ::bind(d.listener, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 || ::listen(d.listener, 5) != 0) {
      if (error) *error = "cannot listen on " + a + ":514: " + std::strerror(errno);
      return false;
    }
  }
  // Threads start only once all listeners are up. A device made by a setter alone has listener -1,
  // which poll ignores, so its thread just waits for the wake byte.
  for (auto& [a, d] : impl_->devices) impl_->threads.emplace_back([this, dev = &d] { impl_->Serve(dev); });
  return true;
}

// Threads are joined before the descriptors close, since they poll them. A second call returns at
// once, and the devices' records stay readable.
void CommandPeer::Stop() {
  if (impl_->wake[1] < 0) return;
  impl_->stop = true;
  char c = 1;
  (void)!::write(impl_->wake[1], &c, 1);
  for (auto& t : impl_->threads) t.join();
  impl_->threads.clear();
  for (auto& [a, d] : impl_->devices) {
    if (d.listener >= 0) ::close(d.listener), d.listener = -1;
    for (int& fd : d.release)
      if (fd >= 0) ::close(fd), fd = -1;
  }
  ::close(impl_->wake[0]);
  ::close(impl_->wake[1]);
  impl_->wake[0] = impl_->wake[1] = -1;
}

void CommandPeer::SetScript(const std::string& address, const CommandScript& script) {
  std::lock_guard lock(impl_->mutex);
  // Creates the device if needed; Start later finds the same entry, so a script may be set
  // beforehand.
  impl_->devices[address].script = script;
}

void CommandPeer::SetNextCheck(const std::string& address, std::uint8_t key, std::uint8_t code,
                               std::uint8_t qualifier) {
  std::lock_guard lock(impl_->mutex);
  auto& d = impl_->devices[address];
  d.check_pending = true;
  d.sense[0] = key;
  d.sense[1] = code;
  d.sense[2] = qualifier;
}

void CommandPeer::SetScanner(const std::string& address, const ScannerConfig& scanner) {
  std::lock_guard lock(impl_->mutex);
  // Replaces the settings only; sent pages and stored tables remain.
  impl_->devices[address].scanner.config = scanner;
}

ScannerConfig CommandPeer::Scanner(const std::string& address) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->devices.find(address);
  return it == impl_->devices.end() ? ScannerConfig{} : it->second.scanner.config;
}

// The byte waits in the pipe if no SCAN is held, so a release given early lets the next held one
// through at once.
void CommandPeer::ReleaseScan(const std::string& address) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->devices.find(address);
  if (it == impl_->devices.end() || it->second.release[1] < 0) return;
  char c = 1;
  (void)!::write(it->second.release[1], &c, 1);
}

int CommandPeer::HeldScans(const std::string& address) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->devices.find(address);
  return it == impl_->devices.end() ? 0 : it->second.held;
}

std::vector<SentPage> CommandPeer::Pages(const std::string& address) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->devices.find(address);
  return it == impl_->devices.end() ? std::vector<SentPage>() : it->second.scanner.sent;
}

// An unknown address and an id never stored both give an empty table.
std::vector<std::uint8_t> CommandPeer::GammaTable(const std::string& address, int id) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->devices.find(address);
  if (it == impl_->devices.end()) return {};
  auto t = it->second.scanner.gamma.find(id);
  return t == it->second.scanner.gamma.end() ? std::vector<std::uint8_t>() : t->second;
}

std::vector<std::uint8_t> CommandPeer::DitherTable(const std::string& address, int id) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->devices.find(address);
  if (it == impl_->devices.end()) return {};
  auto t = it->second.scanner.dither.find(id);
  return t == it->second.scanner.dither.end() ? std::vector<std::uint8_t>() : t->second;
}

std::map<int, std::vector<std::uint8_t>> CommandPeer::ModePages(const std::string& address) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->devices.find(address);
  return it == impl_->devices.end() ? std::map<int, std::vector<std::uint8_t>>() : it->second.scanner.pages;
}

std::string CommandPeer::ImprintText(const std::string& address) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->devices.find(address);
  return it == impl_->devices.end() ? std::string() : it->second.scanner.imprint;
}

void CommandPeer::ClearCommands(const std::string& address) {
  std::lock_guard lock(impl_->mutex);
  impl_->devices[address].commands.clear();
}

int CommandPeer::Sessions(const std::string& address) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->devices.find(address);
  return it == impl_->devices.end() ? 0 : it->second.sessions;
}
int CommandPeer::LastPeerPort(const std::string& address) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->devices.find(address);
  return it == impl_->devices.end() ? 0 : it->second.last_port;
}
std::string CommandPeer::LastUser(const std::string& address) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->devices.find(address);
  return it == impl_->devices.end() ? std::string() : it->second.last_user;
}
std::vector<SeenCommand> CommandPeer::Commands(const std::string& address) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->devices.find(address);
  return it == impl_->devices.end() ? std::vector<SeenCommand>() : it->second.commands;
}

}  // namespace emunet
