// The directory guard: creates a directory that every user of the scanner may
// write to.
//
// A directory that everyone may write would let any local user plant,
// replace or delete the files the scanning users then trust. The directory
// belongs instead to a group of the scanner's users (the platform setting
// "dirguard_group", "scanner" unless set): mode 2770, so everything created
// inside belongs to that group and others get nothing, with an access ACL
// and a default ACL of group rwx and mask rwx, so files and folders made
// inside stay writable for the group whatever the creator's umask, and
// folders pass the default ACL on.
//
// It is made without a window for others: created 0700, opened without
// following links and checked to be the one just made, then given its group,
// its mode and its ACLs through the descriptor. When a step fails the
// directory is removed again and the answer is 0. On a file system that
// refuses ACLs the directory keeps the group form (files inside then follow
// their creator's umask) and the answer is 1.
#include "setup/exports.h"

#include "win32/error.h"
#include "win32/paths.h"
#include "win32/settings.h"
#include "win32/system.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

constexpr mode_t kMode = 02770;
constexpr const char* kAcl = "u::rwx,g::rwx,m::rwx,o::---";

DWORD ErrorFromErrno(int e) {
  switch (e) {
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOENT:
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    default:
      return ERROR_GEN_FAILURE;
  }
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The Windows directory names a volume: it holds a character other than the
// separators.
bool WindowsDirectoryNamesVolume() {
  UINT need = GetWindowsDirectoryA(nullptr, 0);
  if (need == 0) return false;
  std::vector<char> buffer(need + 1);
  UINT n = GetWindowsDirectoryA(buffer.data(), static_cast<UINT>(buffer.size()));
  if (n == 0 || n >= buffer.size()) return false;
  for (UINT i = 0; i < n; ++i)
    if (buffer[i] != '\\' && buffer[i] != '/') return true;
  return false;
}

bool FindGroup(const std::string& name, gid_t& gid) {
  std::vector<char> buffer(4096);
  for (;;) {
    group entry{};
    group* found = nullptr;
    int r = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (r == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (r != 0 || !found) return false;
    gid = found->gr_gid;
    return true;
  }
}

// Sets the ACLs on the open directory: the access ACL on the descriptor, the
// default ACL through the descriptor's /proc path. Answers 0, or the errno.
int ApplyAcls(int fd) {
  acl_t acl = ::acl_from_text(kAcl);
  if (!acl) return errno;
  int error = 0;
  if (::acl_set_fd(fd, acl) != 0) {
    error = errno;
  } else {
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::acl_set_file(self.c_str(), ACL_TYPE_DEFAULT, acl) != 0) error = errno;
  }
  ::acl_free(acl);
  return error;
}

// Hands the new directory over to the group. Answers 0, or the errno.
int Guard(int fd, gid_t gid) {
  if (::fchown(fd, static_cast<uid_t>(-1), gid) != 0) return errno;
  if (::fchmod(fd, kMode) != 0) return errno;
  int error = ApplyAcls(fd);
  // A file system without ACLs keeps the group and the mode alone.
  if (error != 0 && error != EOPNOTSUPP) return error;
  // The kernel drops the setgid bit silently where the caller may not set it.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (st.st_gid != gid || (st.st_mode & 07777) != kMode) return EPERM;
  return 0;
}

}  // namespace

extern "C" BOOL WINAPI BrimelCreateDir(LPCSTR path) {
  if (!path || !*path) return Fail(ERROR_INVALID_PARAMETER);
  if (!WindowsDirectoryNamesVolume()) return Fail(ERROR_PATH_NOT_FOUND);

  std::string groupName = w32::GetSetting("dirguard_group");
  if (groupName.empty()) groupName = "scanner";
  gid_t gid = 0;
  if (!FindGroup(groupName, gid)) return Fail(ERROR_INVALID_PARAMETER);

  std::string host = w32::HostPath(path);
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  std::size_t slash = host.rfind('/');
  std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
  std::string name = slash == std::string::npos ? host : host.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return Fail(ERROR_ALREADY_EXISTS);

  int dirfd = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) return Fail(ErrorFromErrno(errno));
  if (::mkdirat(dirfd, name.c_str(), 0700) != 0) {
    int e = errno;
    ::close(dirfd);
    return Fail(ErrorFromErrno(e));
  }
  int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    ::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR);  // only ever removes an empty directory
    ::close(dirfd);
    return Fail(ErrorFromErrno(e));
  }
  // The one just made: ours, and open to nobody else yet. Anything else was
  // put there by someone else and is left alone.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    ::close(dirfd);
    return Fail(ERROR_ACCESS_DENIED);
  }
  int error = Guard(fd, gid);
  ::close(fd);
  if (error != 0) {
    ::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR);
    ::close(dirfd);
    return Fail(ErrorFromErrno(error));
  }
  ::close(dirfd);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
