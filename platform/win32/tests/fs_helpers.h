// Small file helpers for the platform tests (plain POSIX and iostreams, so
// they do not depend on the functions under test).
#pragma once

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace w32test {

// Writes content to path (making its folders) and gives it mode.
inline void PutFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ::chmod(path.c_str(), 0644);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  ::chmod(path.c_str(), mode);
}

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

inline mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Where a link points ("" when path is not a link).
inline std::string LinkTarget(const std::string& path) {
  std::error_code ec;
  auto t = std::filesystem::read_symlink(path, ec);
  return ec ? std::string() : t.string();
}

// What the file system reports of watched files or folders (inotify events
// of mask, IN_OPEN say), seen from outside the code under test: counted by
// path, a folder's entries by the entry's path. A path that cannot be watched
// leaves ok() false.
class FileEvents {
 public:
  FileEvents(const std::vector<std::string>& paths, std::uint32_t mask)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const std::string& p : paths) {
      const int w = fd_ < 0 ? -1 : ::inotify_add_watch(fd_, p.c_str(), mask);
      if (w < 0) ok_ = false;
      else watched_[w] = p;
    }
  }
  ~FileEvents() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileEvents(const FileEvents&) = delete;
  FileEvents& operator=(const FileEvents&) = delete;
  bool ok() const { return fd_ >= 0 && ok_; }
  // The events since the last call.
  std::map<std::string, int> Take() {
    std::map<std::string, int> seen;
    alignas(inotify_event) char buf[16384];
    for (ssize_t n; fd_ >= 0 && (n = ::read(fd_, buf, sizeof buf)) > 0;)
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        const std::string& path = watched_[e->wd];
        ++seen[e->len > 0 ? path + "/" + e->name : path];
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    return seen;
  }

 private:
  int fd_;
  bool ok_ = true;
  std::map<int, std::string> watched_;
};

}  // namespace w32test
