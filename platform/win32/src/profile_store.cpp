// Locked, all-or-nothing storage of the profile and hive files.

#include "profile_store.h"

#include "layout.h"

#include "win32/error.h"
#include "win32/testing.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace w32::detail {
namespace {

// Faults that tests inject into the replacement of a stored file.
struct WriteFaults {
  int fail_error = 0;  // 0: no failure
  std::size_t fail_after = 0;
  bool kill = false;
  std::size_t kill_after = 0;
};

std::mutex& faults_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

WriteFaults& faults() {
  static WriteFaults* f = new WriteFaults;
  return *f;
}

WriteFaults current_faults() {
  std::lock_guard lock(faults_mutex());
  return faults();
}

std::string strip_trailing_slashes(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Built by appending: GCC 12 warns falsely about "literal" + std::string&&.
std::string dotted(const std::string& name, std::string_view suffix) {
  std::string out = ".";
  out.append(name).append(suffix);
  return out;
}

std::string temp_prefix(const std::string& name) { return dotted(name, ".tmp-"); }

// Removes what killed writers left behind. The caller holds the exclusive
// lock, so no temporary file of this stored file belongs to a live writer.
void remove_stale_temps(const std::string& folder, const std::string& name) {
  const std::string prefix = temp_prefix(name);
  for_each_entry(folder.c_str(), [&](int folder_fd, const char* entry) {
    if (std::string_view(entry).starts_with(prefix)) ::unlinkat(folder_fd, entry, 0);
    return true;
  });
}

bool write_all(int fd, const char* data, std::size_t size, int& error) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void sync_folder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string folder_of(const std::string& path) {
  std::string p = strip_trailing_slashes(path);
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

std::string name_of(const std::string& path) {
  std::string p = strip_trailing_slashes(path);
  auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string lock_path(const std::string& path, bool any_case) {
  std::string name = name_of(path);
  if (any_case)
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return join(folder_of(path), dotted(name, ".lock"));
}

DWORD store_error(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_INVALID_NAME;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_WRITE_FAULT;
  }
}

StoreLock::~StoreLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

namespace {

// The lock of a lock file that another user made (in a folder others may
// write): a lock file of the caller's own in the runtime folder, named by the
// foreign file's identity, so that the caller's processes still exclude one
// another and the other user cannot hold them up. -1 when none can be had.
int private_lock_for(const struct stat& foreign) {
  std::string dir = runtime_folder();
  if (dir.empty()) return -1;
  std::string path = dir + "/lock-" + std::to_string(foreign.st_dev) + "-" + std::to_string(foreign.st_ino);
  return ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

DWORD StoreLock::acquire(const std::string& path, bool exclusive, bool create, bool any_case) {
  const std::string lp = lock_path(path, any_case);
  // 0600: a lock file others could open would let them hold the lock.
  int fd = ::open(lp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0), 0600);
  if (fd < 0) return store_error(errno);
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    if (st.st_uid == ::geteuid()) {
      if (st.st_mode & 077) (void)::fchmod(fd, 0600);  // made by an older version
    } else if (::geteuid() != 0) {
      // Another user's: not to be trusted with the caller's exclusion.
      ::close(fd);
      fd = private_lock_for(st);
      if (fd < 0) return ERROR_ACCESS_DENIED;
    }
  }
  while (::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
    if (errno == EINTR) continue;
    int e = errno;
    ::close(fd);
    return store_error(e);
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return ERROR_SUCCESS;
}

DWORD read_stored(const std::string& path, StoredFile& out) {
  out = StoredFile{};
  // Non-blocking, so that a FIFO or device in the profile's place cannot hang
  // the caller; only regular files are read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return ERROR_SUCCESS;
    return errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_READ_FAULT;
  }
  if (::fstat(fd, &out.info) != 0) {
    ::close(fd);
    return ERROR_READ_FAULT;
  }
  out.exists = true;
  if (!S_ISREG(out.info.st_mode)) {
    ::close(fd);
    return ERROR_SUCCESS;
  }
  if (out.info.st_size > 0) out.bytes.reserve(static_cast<std::size_t>(out.info.st_size));
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      out.bytes.clear();
      return ERROR_READ_FAULT;
    }
    if (n == 0) break;
    out.bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ERROR_SUCCESS;
}

DWORD check_replaceable(const std::string& path, const StoredFile& old) {
  if (!old.exists) return ERROR_SUCCESS;
  if (!S_ISREG(old.info.st_mode)) return ERROR_ACCESS_DENIED;
  // The read-only attribute: no owner write permission. A privileged caller
  // could write the file anyway, and the rename would not even need to; the
  // attribute is honoured regardless.
  if ((old.info.st_mode & S_IWUSR) == 0) return ERROR_ACCESS_DENIED;
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EROFS))
    return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

DWORD replace_stored(const std::string& path, std::string_view bytes, const StoredFile& old) {
  const std::string folder = folder_of(path);
  const std::string name = name_of(path);
  remove_stale_temps(folder, name);

  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = join(folder, temp_prefix(name) + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return store_error(errno);

  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    return store_error(error);
  };

  if (old.exists) {
    if (::geteuid() == 0 && (old.info.st_uid != ::geteuid() || old.info.st_gid != ::getegid()))
      (void)::fchown(fd, old.info.st_uid, old.info.st_gid);  // best effort; before chmod, which it would undo
    if (::fchmod(fd, old.info.st_mode & 07777) != 0) return fail(errno);
  }

  const WriteFaults f = current_faults();
  std::size_t limit = bytes.size();
  if (f.fail_error != 0) limit = std::min(limit, f.fail_after);
  if (f.kill) limit = std::min(limit, f.kill_after);
  int error = 0;
  if (!write_all(fd, bytes.data(), limit, error)) return fail(error);
  if (f.kill) {
    ::kill(::getpid(), SIGKILL);
    for (;;) ::pause();
  }
  if (f.fail_error != 0) return fail(f.fail_error);

  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return store_error(e);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return store_error(e);
  }
  sync_folder(folder);
  return ERROR_SUCCESS;
}

}  // namespace w32::detail

namespace w32test {

void FailProfileWrites(int error, std::size_t after_bytes) {
  std::lock_guard lock(w32::detail::faults_mutex());
  w32::detail::faults().fail_error = error;
  w32::detail::faults().fail_after = after_bytes;
}

void KillProfileWritesAfter(std::size_t after_bytes) {
  std::lock_guard lock(w32::detail::faults_mutex());
  w32::detail::faults().kill = true;
  w32::detail::faults().kill_after = after_bytes;
}

void ClearProfileWriteFaults() {
  std::lock_guard lock(w32::detail::faults_mutex());
  w32::detail::faults() = {};
}

}  // namespace w32test
