// Folders of a job's temporary files: named after the process, removed at a
// terminating signal, and left-overs of killed processes removed later.

#include "layout.h"

#include "win32/error.h"
#include "win32/files.h"
#include "win32/job_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// The folders to remove at a signal: fixed slots, so that the handler needs
// neither locks nor memory.
struct Slot {
  std::atomic<bool> used{false};
  char path[PATH_MAX] = {};
};
Slot g_slots[8];
std::mutex g_register;
bool g_handlers = false;

// Removes what a folder holds that is not a folder, then the folder; only
// calls that a signal handler may make.
void remove_folder(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  alignas(8) char buffer[4096];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      struct Entry {
        unsigned long long ino;
        long long off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
      };
      const auto* e = reinterpret_cast<const Entry*>(buffer + at);
      at += e->reclen;
      if (e->type == DT_DIR) continue;  // "." and "..", and folders nobody of ours makes
      ::unlinkat(fd, e->name, 0);
    }
  }
  ::close(fd);
  ::rmdir(path);
}

void on_signal(int sig) {
  for (Slot& s : g_slots)
    if (s.used.load()) remove_folder(s.path);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void install_handlers() {
  if (g_handlers) return;
  g_handlers = true;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) || now.sa_handler != SIG_DFL) continue;
    struct sigaction ours {};
    ours.sa_handler = on_signal;
    sigemptyset(&ours.sa_mask);
    ::sigaction(sig, &ours, nullptr);
  }
}

// prefix, decimal digits, ".", six letters or digits: the process id, else 0.
pid_t owner_of(const std::string& name, const std::string& prefix) {
  if (name.compare(0, prefix.size(), prefix) != 0) return 0;
  std::size_t i = prefix.size();
  long long pid = 0;
  const std::size_t digits = i;
  while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])) && pid <= INT_MAX)
    pid = pid * 10 + (name[i++] - '0');
  if (i == digits || pid <= 0 || pid > INT_MAX || i >= name.size() || name[i] != '.') return 0;
  if (name.size() != i + 7) return 0;
  for (std::size_t k = i + 1; k < name.size(); ++k)
    if (!std::isalnum(static_cast<unsigned char>(name[k]))) return 0;
  return static_cast<pid_t>(pid);
}

}  // namespace

namespace w32 {

int RemoveLeftoverJobFolders(std::string_view parent, std::string_view prefix) {
  std::string dir = detail::host_path(parent);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty() || prefix.empty() || prefix.find('/') != std::string_view::npos) return 0;
  int removed = 0;
  const std::string pre(prefix);
  detail::for_each_entry(dir.c_str(), [&](int, const char* entry) {
    const std::string name = entry;
    const pid_t pid = owner_of(name, pre);
    if (pid == 0 || pid == ::getpid()) return true;
    const std::string path = dir + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return true;
    // Still running (or somebody else's process): left alone.
    if (::kill(pid, 0) == 0 || errno != ESRCH) return true;
    remove_folder(path.c_str());
    if (::lstat(path.c_str(), &st) != 0) ++removed;
    return true;
  });
  return removed;
}

BOOL CreateJobFolder(std::string_view parent, std::string_view prefix, std::string* path) {
  if (path == nullptr || prefix.find_first_of("/\\") != std::string_view::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  RemoveLeftoverJobFolders(parent, prefix);
  const std::string named = std::string(prefix) + std::to_string(::getpid()) + ".";
  std::lock_guard lock(g_register);
  Slot* free = nullptr;
  for (Slot& s : g_slots)
    if (!s.used.load()) {
      free = &s;
      break;
    }
  std::string made;
  if (!CreatePrivateFolder(parent, named, &made)) return FALSE;
  *path = made;
  if (free != nullptr && made.size() < sizeof free->path) {
    std::memcpy(free->path, made.c_str(), made.size() + 1);
    free->used.store(true);
    install_handlers();
  }
  return TRUE;
}

BOOL CreateJobFile(std::string_view path) {
  const std::string host = detail::host_path(path);
  const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int e = errno;
    SetLastError(e == EEXIST ? ERROR_FILE_EXISTS : detail::error_from_errno(e, host));
    return FALSE;
  }
  // The mode asked for is narrowed by the umask only.
  ::fchmod(fd, 0600);
  ::close(fd);
  return TRUE;
}

void ReleaseJobFolder(std::string_view path) {
  std::lock_guard lock(g_register);
  for (Slot& s : g_slots)
    if (s.used.load() && path == s.path) s.used.store(false);
}

}  // namespace w32
