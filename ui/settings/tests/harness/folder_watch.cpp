// Folder events for the end-to-end harness.

#include "folder_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace e2e {

// Turns the inotify events of one folder into waits with a bound. A wait drains the non-blocking
// descriptor through Read into seen_, then looks there for a name or, in WaitUntil, asks the
// caller's condition, and sleeps in poll for the time left. What was seen stays until Forget, so a
// file written before a named wait began still satisfies it. If the watch cannot be set up, fd_
// stays -1 and the named waits answer false at once.
FolderWatch::FolderWatch(const std::string& folder) {
  fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd_ >= 0 && inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM) < 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

FolderWatch::~FolderWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void FolderWatch::Read() {
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    // With IN_NONBLOCK an empty queue makes read fail with EAGAIN, which is how draining ends.
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      // Events without a name concern the folder itself and are skipped; len includes the name's
      // padding, so the step lands on the next record.
      if (e->len > 0) seen_.push_back({e->name, (e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0});
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
}

void FolderWatch::Forget() {
  Read();
  seen_.clear();
}

bool FolderWatch::Wait(const std::string& name, bool written, int timeout_ms) {
  if (fd_ < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    Read();
    if (std::any_of(seen_.begin(), seen_.end(), [&](const Event& e) { return e.name == name && e.written == written; }))
      return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
}

bool FolderWatch::WaitUntil(const std::function<bool()>& holds, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // What was seen is forgotten before the files are read: a write after
    // the reading is an event the wait below still sees.
    Forget();
    if (holds()) return true;
    if (fd_ < 0) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // One last question at the bound, or after a poll that failed.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return holds();
  }
}

bool FolderWatch::WaitWritten(const std::string& name, int timeout_ms) { return Wait(name, true, timeout_ms); }
bool FolderWatch::WaitRemoved(const std::string& name, int timeout_ms) { return Wait(name, false, timeout_ms); }

}  // namespace e2e
