// A reader that looks at files by name over and over, on a thread of its
// own, while a page is written over them: whether a name that was there
// ever goes away, and every state of its file that it saw. A state is a
// file's identity, size and times; each new state is read whole once, so the
// loop otherwise only opens and looks (a few microseconds a turn). The
// folder's changes are watched too, so a gap shorter than a turn is seen:
// a name removed, or moved away other than in an exchange of two names (the
// system tells an exchange as the other file moved to the name, then the
// name's file moved away, one right after the other).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace hosttest {

class NameReader {
 public:
  struct Seen {
    long looks = 0;
    long absences = 0;  // looks that found no file after one was there
    std::vector<std::vector<std::uint8_t>> contents;  // every state's bytes, once each
  };
  // The names in the folder (a path; a path through /proc/<pid>/root looks
  // into another mount namespace, and the folder stays in view once found).
  NameReader(const std::string& folder, std::vector<std::string> names)
      : names_(std::move(names)),
        folder_(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
        changes_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        seen_(names_.size()),
        states_(names_.size()) {
    if (folder_ >= 0 && changes_ >= 0)
      ::inotify_add_watch(changes_, ("/proc/self/fd/" + std::to_string(folder_)).c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE);
    thread_ = std::thread([this] { Loop(); });
  }
  bool watching() const { return folder_ >= 0 && changes_ >= 0; }
  NameReader(const NameReader&) = delete;
  NameReader& operator=(const NameReader&) = delete;
  ~NameReader() {
    Stop();
    if (folder_ >= 0) ::close(folder_);
    if (changes_ >= 0) ::close(changes_);
  }
  // Ends the loop after one more look at every name.
  void Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
  }
  // The folder's entries, sorted (the folder as found, even once gone from
  // the view it was found in).
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    const int fd = ::openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
      if (fd >= 0) ::close(fd);
      return {"(the folder cannot be read)"};
    }
    while (const dirent* e = ::readdir(dir))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
  }
  // After Stop.
  const Seen& seen(std::size_t i) const { return seen_[i]; }
  // Whether every state seen of name i holds one of the byte strings.
  bool OnlySaw(std::size_t i, const std::vector<std::vector<std::uint8_t>>& allowed) const {
    for (const auto& content : seen_[i].contents) {
      bool found = false;
      for (const auto& a : allowed) found = found || content == a;
      if (!found) return false;
    }
    return true;
  }

 private:
  using State = std::tuple<dev_t, ino_t, off_t, std::int64_t, std::int64_t>;
  // The folder's changes so far: a name of ours removed, or moved away
  // unless the change before was a file moved to that name.
  void Changes() {
    alignas(inotify_event) char buffer[8192];
    for (ssize_t got; (got = ::read(changes_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        at += sizeof(inotify_event) + event->len;
        const std::string name = event->len ? event->name : "";
        for (std::size_t i = 0; i < names_.size(); ++i) {
          if (name != names_[i]) continue;
          if ((event->mask & IN_DELETE) || ((event->mask & IN_MOVED_FROM) && !(lastMovedTo_ == name)))
            ++seen_[i].absences;
        }
        lastMovedTo_ = (event->mask & IN_MOVED_TO) ? name : std::string();
      }
    }
  }
  void Loop() {
    std::vector<bool> present(names_.size(), false);
    for (bool last = false; !last;) {
      last = stop_;
      if (changes_ >= 0) Changes();
      for (std::size_t i = 0; i < names_.size(); ++i) {
        Seen& s = seen_[i];
        ++s.looks;
        const int fd = ::openat(folder_, names_[i].c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
          if (present[i]) ++s.absences;
          continue;
        }
        present[i] = true;
        struct stat st {};
        if (::fstat(fd, &st) == 0) {
          const State state{st.st_dev, st.st_ino, st.st_size,
                            std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec,
                            std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec};
          bool known = false;
          for (const State& k : states_[i]) known = known || k == state;
          if (!known) {
            states_[i].push_back(state);
            std::vector<std::uint8_t> bytes;
            std::uint8_t buffer[1 << 16];
            for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + got);
            s.contents.push_back(std::move(bytes));
          }
        }
        ::close(fd);
      }
    }
  }
  std::vector<std::string> names_;
  int folder_, changes_;
  std::string lastMovedTo_;
  std::vector<Seen> seen_;
  std::vector<std::vector<State>> states_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace hosttest
