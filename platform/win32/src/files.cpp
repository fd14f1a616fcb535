// Files, folders, searches and file mappings over POSIX calls.
//
// Every path goes through host_path (separators, case, seeding of the Windows
// directory). The read-only attribute is the owner-write bit; it is checked
// here, not left to the kernel, so that it holds for root as well. Every
// descriptor is opened close-on-exec: a launched program inherits none.

#include "handles.h"
#include "layout.h"
#include "object_names.h"

#include "win32/error.h"
#include "win32/files.h"
#include "win32/settings.h"
#include "win32/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace w32::detail;

// Sets the last error and gives back FALSE, so BOOL functions can refuse in one statement.
// Functions that return handles, counts or pointers set the last error themselves, since their
// failure value differs.
BOOL fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// Only the owner's write bit counts: mode 0464 is read-only here although the group may write.
bool read_only(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// Trailing slashes are dropped first, so "/a/b/" gives "/a"; "/a" gives "/", and a bare name gives
// ".". The result is never empty.
std::string parent_of(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

// The counterpart of parent_of: "/a/b/" gives "b". The root has no last part and gives "", which
// WriteExchangeFile refuses as a target.
std::string base_of(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// A name in the target's own folder, because rename is atomic only within one file system. The
// process id keeps processes apart and the counter keeps threads apart; callers still open it with
// O_EXCL, so a leftover of the same name is never reused.
std::string temporary_beside(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  return target + ".kesto-tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Counts 100-nanosecond steps since 1601, split into two 32-bit halves. The start of 1970 becomes
// 11644473600 * 10000000 = 116444736000000000, and 250 ns adds 2. A time before 1970 has a
// negative tv_sec, which wraps as unsigned and comes right again when the difference is added.
FILETIME file_time(const struct timespec& t) {
  constexpr std::uint64_t kEpochDifference = 11644473600ull;  // seconds from 1601 to 1970
  std::uint64_t v = (static_cast<std::uint64_t>(t.tv_sec) + kEpochDifference) * 10000000ull +
                    static_cast<std::uint64_t>(t.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// Either the directory or the archive bit is set, so the result is never 0. A folder without owner
// write is reported read-only too, although SetFileAttributesA leaves folders as they are.
DWORD attributes_of(const struct stat& st) {
  DWORD a = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (read_only(st)) a |= FILE_ATTRIBUTE_READONLY;
  return a;
}

// stat, or lstat for a link that leads nowhere.
bool stat_entry(const std::string& path, struct stat* st) {
  // The fallback lets a search still list a dangling link, described by the link's own state. When
  // both calls fail, errno is the one from lstat.
  return ::stat(path.c_str(), st) == 0 || ::lstat(path.c_str(), st) == 0;
}

// ---- Open files ------------------------------------------------------------

struct File : KernelObject {
  int fd = -1;
  // What the caller asked for, not what the descriptor allows: CreateFileA may open for reading
  // and writing just to truncate. ReadFile and WriteFile go by these two flags.
  bool can_read = false;
  bool can_write = false;
  // Host path to remove when the object goes; empty unless FILE_FLAG_DELETE_ON_CLOSE was given. It
  // is stored absolute, so a later change of the current directory cannot redirect the unlink.
  std::string delete_on_close;
  // Runs when the last reference goes, not necessarily when the handle is closed: a ReadFile still
  // running on another thread holds its own reference, so the descriptor number cannot be reused
  // under it.
  ~File() override {
    if (!delete_on_close.empty()) ::unlink(delete_on_close.c_str());
    if (fd >= 0) ::close(fd);
  }
};

// ---- Searches --------------------------------------------------------------

struct Search : KernelObject {
  std::mutex mutex;
  // A snapshot taken by FindFirstFileA. FindNextFileA walks it without touching the disk, so files
  // made or deleted later do not change a running search.
  std::vector<WIN32_FIND_DATAA> entries;
  std::size_t next = 0;  // guarded by mutex
};

// The cast matters: tolower is undefined for negative values, which a plain char above 0x7F may
// be.
char fold(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// "*" any run, "?" any one character, without regard to case.
bool glob(std::string_view pattern, std::string_view name) {
  // Greedy matching with one point of return: star is the last "*" seen and mark the place in the
  // name where its run currently ends. On a mismatch the run grows by one character and matching
  // resumes after the star. For "a*b" on "acb", "b" fails against "c", the run takes in "c", and
  // "b" then matches. Earlier stars need no retry, since the last one can absorb whatever they
  // would have.
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || fold(pattern[p]) == fold(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up; whatever is left of the pattern after trailing stars would need more
  // characters.
  return p == pattern.size();
}

bool name_matches(std::string_view pattern, std::string_view name) {
  // "*.*" is taken as "everything", so it also finds names without a dot, which a literal match of
  // the pattern would miss.
  if (pattern == "*" || pattern == "*.*") return true;
  if (glob(pattern, name)) return true;
  // "name.*" also finds "name" without an extension, as on the original platform.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" && name.find('.') == std::string_view::npos)
    return glob(pattern.substr(0, pattern.size() - 2), name);
  return false;
}

// ---- Mappings --------------------------------------------------------------

constexpr std::uint64_t kAllocationGranularity = 65536;

// Named mappings are files in the user's runtime folder (the setting
// runtime_dir: a folder only its owner may enter, checked for owner and mode
// before use, so another user can neither make nor hold an object of the
// user's) with a lock protocol: every holder keeps a shared
// open-file-description lock on the object, so the object exists while
// someone holds it and a holder that dies lets go at once. The creator takes
// the lock exclusively while it sizes the object and then turns it into a
// shared one (atomically), so an opener never sees a half-made object. A name
// without a holder is stale: whoever finds it so, under an exclusive lock,
// removes it. The mode's owner-execute bit records that the object was made
// writable (PAGE_READWRITE).

int set_lock(int fd, short type, bool wait) {
  // The braces zero the whole structure, which is needed: open-file-description locks demand l_pid
  // to be 0. The lock covers just the first byte, which need not exist, so an object that is still
  // empty can be locked as well.
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  int r;
  do {
    // Without wait, a conflicting lock makes this fail at once, which callers read as "someone
    // holds the object". These locks belong to the open file description, so two opens conflict
    // even within one process. A lock already held through fd is converted rather than added.
    r = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
  } while (r != 0 && errno == EINTR);
  return r;
}

// The file an open descriptor of a named object leads to (it never changes
// while the descriptor is open).
struct ObjectFile {
  // Device and inode are needed together, as inode numbers repeat across file systems.
  dev_t dev = 0;
  ino_t ino = 0;
};

// Whether the name still leads to the object file.
bool same_object(const ObjectFile& mine, const std::string& name) {
  // Between an open and its lock another process may remove the file and make a new one under the
  // same name; a lock on the removed file would protect nothing. Callers therefore ask this after
  // taking the lock. The open here makes a description of its own, so closing it leaves the
  // caller's lock alone. O_NONBLOCK keeps a pipe at the name from stalling the open.
  int other = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (other < 0) return false;
  struct stat b;
  bool same = ::fstat(other, &b) == 0 && mine.dev == b.st_dev && mine.ino == b.st_ino;
  ::close(other);
  return same;
}

// 32-bit FNV-1a, wrapping modulo 2^32. The values end up in object file names and in the runtime
// folder's name, so processes meet only if they compute the same hash. The cast keeps bytes from
// 0x80 up from being sign-extended.
std::uint32_t fnv1a(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

// The file of a named object: per root folder (so tests with roots of their
// own do not meet), in the runtime folder. Empty when the folder is unfit.
std::string object_name(std::string_view name) {
  std::string dir = runtime_folder();
  if (dir.empty()) return {};
  char head[16];
  // Eight hex digits, the dash and the terminator take 10 of the 16 bytes.
  std::snprintf(head, sizeof head, "%08x-", fnv1a(w32::DataRoot()));
  std::string s = head;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    // Other characters become %XX, so "a b\c" turns into "a%20b%5Cc". A slash is escaped and
    // cannot lead out of the folder, and "%" itself becomes "%25", so two different names never
    // share a file. Letter case is kept.
    if (std::isalnum(u) || c == '$' || c == '.' || c == '_' || c == '-') {
      s += c;
    } else {
      char esc[4];
      std::snprintf(esc, sizeof esc, "%%%02X", u);
      s += esc;
    }
  }
  // "/" is a marker that no real result can equal. It lets callers tell a name that is too long
  // from an unfit folder, which gives "". The limit stays below the usual 255 bytes for a file
  // name.
  if (s.size() > 250) return "/";  // too long for a file name
  return dir + "/" + s;
}

// Opens (or with create, makes) an object's file. A file there that is not
// the caller's own regular file, 0600 or 0700, was not made by this system:
// it is removed (the folder is the caller's) and the open tried again. file
// tells the file opened.
int open_object(const std::string& path, bool create, ObjectFile& file) {
  // The first round may find a foreign file and remove it; the second then opens or makes the
  // proper one. If that fails too, the caller gets EACCES.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0), 0600);
    // O_NOFOLLOW reports a link as ELOOP, and that case goes on to the removal below. Other
    // failures return with errno untouched, as OpenFileMappingA needs ENOENT to report a missing
    // object.
    if (fd < 0 && errno != ELOOP) return -1;
    struct stat st;
    // The checks are made on the open descriptor, not the path, so they hold for the very file
    // that is returned. The mask 07777 also turns away set-id and sticky bits.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ((st.st_mode & 07777) == 0600 || (st.st_mode & 07777) == 0700)) {
      file = {st.st_dev, st.st_ino};
      return fd;
    }
    if (fd >= 0) ::close(fd);
    std::fprintf(stderr, "named objects: %s was not made by this user; removed\n", path.c_str());
    ::unlink(path.c_str());
  }
  errno = EACCES;
  return -1;
}

// The object behind a mapping handle. Handles and views share it, so the descriptor and, for a
// named object, the lock last until both are gone.
struct Mapping : KernelObject {
  int fd = -1;
  // Stays false for mappings of files, which are read-only.
  bool writable = false;
  // The limit against which MapViewOfFile checks offset and length. For a mapping of a file it may
  // be less than the file's size.
  std::uint64_t size = 0;
  std::string object_path;  // named mappings only
  ObjectFile object;        // the file fd leads to (named mappings)
  // Turning the shared lock into an exclusive one succeeds only when no other holder is left. The
  // name is then compared once more, so a newer object under it is not removed. The unlink comes
  // before the close: an opener waiting for the lock gets it only afterwards, sees through
  // same_object that the name has gone, and tries again.
  ~Mapping() override {
    if (fd < 0) return;
    if (!object_path.empty() && set_lock(fd, F_WRLCK, false) == 0 && same_object(object, object_path))
      ::unlink(object_path.c_str());  // the last holder
    ::close(fd);
  }
};

struct View {
  // munmap needs the length, and UnmapViewOfFile is given only the address.
  std::size_t length;
  // Keeps the mapping alive after its handle is closed, so a named object exists as long as a view
  // of it does.
  std::shared_ptr<Mapping> mapping;
};

// Views by start address: MapViewOfFile adds them and UnmapViewOfFile takes them out. Access to
// the map needs the mutex.
struct ViewTable {
  std::mutex mutex;
  std::map<std::uintptr_t, View> views;
};

// Never destroyed, so views can still be unmapped while static objects are being torn down at
// exit.
ViewTable& view_table() {
  static ViewTable* t = new ViewTable;
  return *t;
}

// Makes the object or joins an existing one; which of the two is settled by the lock, not by
// whether the file was there. When joining, the object's own size and kind apply and the arguments
// are ignored.
HANDLE create_named_mapping(const std::string& name, std::uint64_t size, bool writable) {
  std::string shm = object_name(name);
  if (shm.empty() || shm == "/") {
    SetLastError(shm.empty() ? ERROR_ACCESS_DENIED : ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  // A round is lost when the file is removed or replaced between the open and the lock, and starts
  // again from the name. The bound keeps constant turnover by other processes from holding the
  // caller here forever.
  for (int attempt = 0; attempt < 16; ++attempt) {
    ObjectFile file;
    int fd = open_object(shm, /*create=*/true, file);
    if (fd < 0) {
      SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE);
      return nullptr;
    }
    // From here m owns the descriptor, so each continue or early return closes it and thereby
    // drops its lock. object_path is still empty, so the destructor removes nothing.
    auto m = std::make_shared<Mapping>();
    m->fd = fd;
    m->object = file;
    bool existed;
    // Getting the exclusive lock without waiting proves that there is no holder: the file is new
    // or left over. Cutting it to 0 before giving it its size throws away old content, so the new
    // object reads as zeros.
    if (set_lock(fd, F_WRLCK, false) == 0) {
      if (!same_object(file, shm)) continue;  // removed meanwhile: m closes fd
      // The first holder (or the object was stale): give it its size and kind.
      if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
      }
      ::fchmod(fd, writable ? 0700 : 0600);
      // Size and mode must be in place before this: openers wait for a shared lock and read both
      // as soon as they get it.
      set_lock(fd, F_RDLCK, false);
      m->size = size;
      m->writable = writable;
      existed = false;
    } else {
      // Someone holds the object or is just sizing it. Waiting for the shared lock lasts until the
      // sizing is over; the name is then checked again, because the holder may have been the last
      // one and removed it.
      if (set_lock(fd, F_RDLCK, true) != 0 || !same_object(file, shm)) continue;
      struct stat st;
      if (::fstat(fd, &st) != 0) continue;
      m->size = static_cast<std::uint64_t>(st.st_size);
      m->writable = (st.st_mode & S_IXUSR) != 0;
      existed = true;
    }
    // Set only once the shared lock is held on the object the name leads to; a set path is what
    // allows the destructor to unlink it.
    m->object_path = shm;
    HANDLE h = register_object(std::move(m));
    // Set after registering, so it is the last word on the call. ERROR_ALREADY_EXISTS comes with a
    // valid handle and only tells the caller that the object was joined.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
  }
  SetLastError(ERROR_GEN_FAILURE);
  return nullptr;
}

}  // namespace

namespace w32::detail {
// A path resolved and the state of what it names (through a link): the
// resolution's last look when that was one, else a look of its own; kept for
// a read scope as the look at a file. False with errno set.
bool resolve_and_stat(std::string_view path, std::string& host, struct stat& st) {
  LookedAt looked;
  looked.follow = true;
  host = host_path(path, &looked);
  if (looked.valid)
    st = looked.st;
  else if (!stat_entry(host, &st))
    return false;
  // Only regular files with an absolute host path are kept; folders and relative paths are looked
  // at again the next time.
  if (S_ISREG(st.st_mode) && !host.empty() && host.front() == '/') keep_scoped_state(host, st);
  return true;
}

// Tells in advance whether an open with this access would succeed, as a Windows error code.
// Nothing is created, so a missing file is an error even for writing.
DWORD check_openable(std::string_view path, int access) {
  const bool write = access != O_RDONLY;
  std::string host;
  struct stat st;
  if (!resolve_and_stat(path, host, st)) return error_from_errno(errno, host);
  // Folders need a test of their own, since POSIX lets a folder be opened for reading.
  if (S_ISDIR(st.st_mode) || (write && read_only(st))) return ERROR_ACCESS_DENIED;
  int fd = ::open(host.c_str(), access | O_CLOEXEC);
  if (fd < 0) return error_from_errno(errno, host);
  ::close(fd);
  return ERROR_SUCCESS;
}

// Names the folder in which processes of one user with one data root meet. User 1000 with hash
// 0x0012abcd gives "kesto-1000-0012abcd". The longest result is 25 characters, well within the
// buffer.
std::string user_root_key() {
  char key[64];
  std::snprintf(key, sizeof key, "kesto-%u-%08x", static_cast<unsigned>(::getuid()), fnv1a(w32::DataRoot()));
  return key;
}
}  // namespace w32::detail

extern "C" {

// ---- Whole files and folders ----------------------------------------------

BOOL WINAPI CopyFileA(LPCSTR existing, LPCSTR target, BOOL failIfExists) {
  // Constructed before the first path is resolved and kept until the function returns, so it spans
  // the whole change, failed ones included.
  const w32::detail::FileChange change_made;
  if (!existing || !target) return fail(ERROR_INVALID_PARAMETER);
  std::string src = host_path(existing);
  std::string dst = host_path(target);
  struct stat s;
  if (::stat(src.c_str(), &s) != 0) return fail(error_from_errno(errno, src));
  if (S_ISDIR(s.st_mode)) return fail(ERROR_ACCESS_DENIED);
  struct stat d;
  // The order decides the error: a folder is refused first, then an existing file under
  // failIfExists, and only then the read-only flag. An existing read-only target with failIfExists
  // therefore gives ERROR_FILE_EXISTS.
  if (::stat(dst.c_str(), &d) == 0) {
    if (S_ISDIR(d.st_mode)) return fail(ERROR_ACCESS_DENIED);
    if (failIfExists) return fail(ERROR_FILE_EXISTS);
    if (read_only(d)) return fail(ERROR_ACCESS_DENIED);
  }
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(error_from_errno(errno, src));
  // The copy is made beside the target and renamed into place, so the target
  // is either the old file or the whole new one.
  std::string tmp = temporary_beside(dst);
  // 0600 keeps the data to the owner while it is being copied; the source's permissions are put on
  // once the copy is complete. O_EXCL refuses anything already at the name.
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    DWORD e = error_from_errno(errno, dst);
    ::close(in);
    return fail(e);
  }
  bool ok = copy_file_data(in, out);
  // Saved at once, as the close that follows may change errno.
  int copy_errno = errno;
  ::close(in);
  if (ok) {
    ::fchmod(out, s.st_mode & 0777);
    // Times are set after the last write, which would otherwise move the modification time again.
    struct timespec times[2] = {s.st_atim, s.st_mtim};
    ::futimens(out, times);
  }
  // Some file systems report a failed write only at close, so an error here counts as a failed
  // copy and the temporary file is dropped.
  if (::close(out) != 0 && ok) {
    ok = false;
    copy_errno = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return fail(error_from_errno(copy_errno, dst));
  }
  // With failIfExists, a target that appeared after the check above must not be overwritten, hence
  // the rename that refuses to replace. Otherwise a plain rename swaps the new file in atomically.
  int r = failIfExists ? rename_noreplace(tmp.c_str(), dst.c_str()) : ::rename(tmp.c_str(), dst.c_str());
  if (r != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return fail(e == EEXIST ? ERROR_FILE_EXISTS : error_from_errno(e, dst));
  }
  return TRUE;
}

BOOL WINAPI MoveFileA(LPCSTR existing, LPCSTR target) {
  const w32::detail::FileChange change_made;
  if (!existing || !target) return fail(ERROR_INVALID_PARAMETER);
  std::string src = host_path(existing);
  std::string dst = host_path(target);
  struct stat s;
  // lstat, so a link is moved as a link and may even lead nowhere.
  if (::lstat(src.c_str(), &s) != 0) return fail(error_from_errno(errno, src));
  struct stat d;
  // Device and inode match when both paths resolve to one entry, as in renaming "Readme" to
  // "README". The resolved path then carries the old spelling, so the name is rebuilt from the
  // resolved parent and the last part as the caller wrote it.
  if (::lstat(dst.c_str(), &d) == 0 && d.st_dev == s.st_dev && d.st_ino == s.st_ino) {
    // The target names the same entry: a change of case only, or no change.
    std::string written = resolve_case(parent_of(dst)) + "/" + base_of(normalize_path(target));
    if (written == src || ::rename(src.c_str(), written.c_str()) == 0) return TRUE;
    return fail(error_from_errno(errno, written));
  }
  // Refuses to replace atomically, so no check beforehand is needed and a target made by another
  // process in the meantime survives.
  if (rename_noreplace(src.c_str(), dst.c_str()) == 0) return TRUE;
  int e = errno;
  if (e == EEXIST) return fail(ERROR_ALREADY_EXISTS);
  if (e != EXDEV) return fail(error_from_errno(e, dst));
  // Another file system: files are copied and the original deleted.
  if (S_ISDIR(s.st_mode)) return fail(ERROR_NOT_SAME_DEVICE);
  // TRUE keeps the rule that a move never overwrites. The last error set by CopyFileA stands. The
  // original is deleted only after the whole copy is in place; if that deletion fails, the copy
  // stays and the call reports failure.
  if (!CopyFileA(src.c_str(), dst.c_str(), TRUE)) return FALSE;
  if (::unlink(src.c_str()) != 0) return fail(error_from_errno(errno, src));
  return TRUE;
}

BOOL WINAPI DeleteFileA(LPCSTR path) {
  const w32::detail::FileChange change_made;
  if (!path) return fail(ERROR_INVALID_PARAMETER);
  std::string host = host_path(path);
  struct stat st;
  // lstat, so deleting a link removes the link and not the file it leads to.
  if (::lstat(host.c_str(), &st) != 0) return fail(error_from_errno(errno, host));
  if (S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
  // A link's own mode bits say nothing about write access, so the read-only test is for other
  // entries only.
  if (!S_ISLNK(st.st_mode) && read_only(st)) return fail(ERROR_ACCESS_DENIED);
  if (::unlink(host.c_str()) != 0) return fail(error_from_errno(errno, host));
  return TRUE;
}

DWORD WINAPI GetFileAttributesA(LPCSTR path) {
  if (!path || !*path) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  // Inside a read scope a path is looked at once, as its profiles are.
  DWORD attributes = 0;
  // A hit skips both path resolution and stat. Only successes are stored below, so a path that was
  // missing is looked up again on the next call.
  if (scoped_attributes(path, attributes)) return attributes;
  std::string host;
  struct stat st;
  if (!resolve_and_stat(path, host, st)) {
    SetLastError(error_from_errno(errno, host));
    return INVALID_FILE_ATTRIBUTES;
  }
  attributes = attributes_of(st);
  keep_scoped_attributes(path, attributes);
  return attributes;
}

BOOL WINAPI SetFileAttributesA(LPCSTR path, DWORD attributes) {
  const w32::detail::FileChange change_made;
  if (!path) return fail(ERROR_INVALID_PARAMETER);
  std::string host = host_path(path);
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return fail(error_from_errno(errno, host));
  if (S_ISDIR(st.st_mode)) return TRUE;  // a folder's read-only flag means nothing here
  mode_t mode = st.st_mode & 07777;
  // Setting the flag clears all three write bits, while clearing it gives back only the owner's:
  // 0664 becomes 0444 and then 0644. The other attributes in the argument are ignored.
  mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
  // chmod is skipped when nothing would change, so a file whose mode the caller may not alter
  // still succeeds if it is already right.
  if (mode != (st.st_mode & 07777) && ::chmod(host.c_str(), mode) != 0) return fail(error_from_errno(errno, host));
  return TRUE;
}

DWORD WINAPI GetTempPathA(DWORD size, LPSTR buffer) {
  std::string t = w32::GetSetting("temp_dir");
  if (t.empty()) t = "/tmp";
  if (t.back() != '/') t += '/';
  // Two meanings of the result: too small a buffer returns the size needed with the terminator,
  // success returns the length without it. For "/tmp/" a size of 5 returns 6 and writes nothing; a
  // size of 6 returns 5.
  if (!buffer || size < t.size() + 1) return static_cast<DWORD>(t.size() + 1);
  std::memcpy(buffer, t.c_str(), t.size() + 1);
  return static_cast<DWORD>(t.size());
}

// With a nonzero number this only builds the name and creates nothing. With 0 it looks for a free
// number and leaves an empty file there, which reserves the name for the caller.
UINT WINAPI GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR out) {
  if (!folder || !out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string dir = host_path(folder);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // At most three characters of the prefix are used: prefix "scan" and number 0x2A in "/tmp" give
  // "/tmp/sca2A.TMP".
  std::string pre = prefix ? std::string(prefix).substr(0, 3) : std::string();
  auto name_for = [&](UINT u) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", u & 0xFFFFu);
    return dir + "/" + pre + hex + ".TMP";
  };
  // Callers provide a buffer of MAX_PATH bytes, as the Windows call demands, so a name of that
  // length or more would leave no room for the terminator.
  auto deliver = [&](const std::string& name, UINT u) -> UINT {
    if (name.size() >= MAX_PATH) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return 0;
    }
    std::memcpy(out, name.c_str(), name.size() + 1);
    return u;
  };
  if (unique != 0) return deliver(name_for(unique), unique & 0xFFFFu);
  auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  // Mixing clock and process id lets processes that ask at the same moment start at different
  // numbers.
  UINT start = static_cast<UINT>((static_cast<std::uint64_t>(now) ^ (static_cast<std::uint64_t>(::getpid()) << 7)));
  // Passes through each 16-bit value once. Zero is skipped, because a result of 0 means failure,
  // which leaves 65535 numbers to try.
  for (UINT i = 0; i < 0x10000u; ++i) {
    UINT u = (start + i) & 0xFFFFu;
    if (u == 0) continue;
    std::string name = name_for(u);
    // Checked before the open, so a name that cannot be returned leaves no file behind; deliver
    // sets the error.
    if (name.size() >= MAX_PATH) return deliver(name, u);
    // 0600: a page scanned to the shared temporary folder is the user's alone.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return deliver(name, u);
    }
    // Only a taken name is worth another number. A missing folder or missing rights would fail the
    // same way for every one.
    if (errno != EEXIST) {
      SetLastError(error_from_errno(errno, name));
      return 0;
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

BOOL WINAPI CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES) {
  if (!path || !*path) return fail(ERROR_PATH_NOT_FOUND);
  std::string host = host_path(path);
  if (::mkdir(host.c_str(), 0777) != 0) {
    int e = errno;
    // mkdir reports EEXIST for whatever stands at the name, a plain file or a link as well as a
    // folder.
    if (e == EEXIST) return fail(ERROR_ALREADY_EXISTS);
    if (e == ENOENT) return fail(ERROR_PATH_NOT_FOUND);
    return fail(error_from_errno(e, host));
  }
  return TRUE;
}

BOOL WINAPI RemoveDirectoryA(LPCSTR path) {
  const w32::detail::FileChange change_made;
  if (!path) return fail(ERROR_INVALID_PARAMETER);
  std::string host = host_path(path);
  struct stat st;
  // lstat, so a link to a folder does not count as a folder and is refused with ERROR_DIRECTORY.
  if (::lstat(host.c_str(), &st) != 0) return fail(error_from_errno(errno, host));
  if (!S_ISDIR(st.st_mode)) return fail(ERROR_DIRECTORY);
  if (::rmdir(host.c_str()) != 0) {
    int e = errno;
    // POSIX allows either code for a folder that still has entries.
    return fail(e == ENOTEMPTY || e == EEXIST ? ERROR_DIR_NOT_EMPTY : error_from_errno(e, host));
  }
  return TRUE;
}

// ---- Open files ------------------------------------------------------------

HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD creation, DWORD flags,
                          HANDLE) {
  const w32::detail::FileChange change_made;
  if (!path || !*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // The five creation modes are consecutive numbers, so a range test covers them.
  if (creation < CREATE_NEW || creation > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Only the generic rights are looked at. With neither of them the file is still opened,
  // read-only, but ReadFile and WriteFile both refuse the handle.
  const bool want_read = (access & (GENERIC_READ | GENERIC_ALL)) != 0;
  const bool want_write = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
  if (creation == TRUNCATE_EXISTING && !want_write) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string host = host_path(path);
  const bool truncates = creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING;
  struct stat st;
  // Looked up before the open, because afterwards a file just created could not be told from an
  // old one. It also decides the last error at the end.
  const bool existed = ::stat(host.c_str(), &st) == 0;
  DWORD error = ERROR_SUCCESS;
  if (existed) {
    if (S_ISDIR(st.st_mode)) error = ERROR_ACCESS_DENIED;
    else if (creation == CREATE_NEW) error = ERROR_FILE_EXISTS;
    else if ((want_write || truncates) && read_only(st)) error = ERROR_ACCESS_DENIED;
  } else if (creation == OPEN_EXISTING || creation == TRUNCATE_EXISTING) {
    error = error_from_errno(ENOENT, host);
  }
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  int oflags = O_CLOEXEC;
  // Truncating needs a writable descriptor, as O_TRUNC with O_RDONLY is unspecified. CREATE_ALWAYS
  // with read access alone therefore opens for both, while can_write stays false.
  if ((want_read && want_write) || (truncates && !want_write))
    oflags |= O_RDWR;
  else if (want_write)
    oflags |= O_WRONLY;
  else
    oflags |= O_RDONLY;
  switch (creation) {
    // O_EXCL also catches a file that appeared after the stat above.
    case CREATE_NEW: oflags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: oflags |= O_CREAT | O_TRUNC; break;
    case OPEN_ALWAYS: oflags |= O_CREAT; break;
    case TRUNCATE_EXISTING: oflags |= O_TRUNC; break;
    default: break;
  }
  // The mode matters only for a file created here and is narrowed by the umask. With 0444 the new
  // descriptor can still write; later opens for writing are refused.
  mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  int fd = ::open(host.c_str(), oflags, mode);
  if (fd < 0) {
    int e = errno;
    SetLastError(e == EEXIST ? ERROR_FILE_EXISTS : error_from_errno(e, host));
    return INVALID_HANDLE_VALUE;
  }
  auto file = std::make_shared<File>();
  file->fd = fd;
  file->can_read = want_read;
  file->can_write = want_write;
  if (flags & FILE_FLAG_DELETE_ON_CLOSE) file->delete_on_close = absolute_path(host);
  HANDLE h = register_object(std::move(file));
  // ERROR_ALREADY_EXISTS accompanies a valid handle here, so callers must judge success by the
  // handle.
  SetLastError(existed && (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                 : ERROR_SUCCESS);
  return h;
}

// Reads until the buffer is full or the file ends. Reaching the end is a success with a smaller
// count, down to 0. Overlapped reads are refused.
BOOL WINAPI ReadFile(HANDLE handle, LPVOID buffer, DWORD bytes, LPDWORD read, LPOVERLAPPED overlapped) {
  if (read) *read = 0;
  auto file = lookup_as<File>(handle);
  if (!file) return fail(ERROR_INVALID_HANDLE);
  if (overlapped || (!buffer && bytes)) return fail(ERROR_INVALID_PARAMETER);
  if (!file->can_read) return fail(ERROR_ACCESS_DENIED);
  auto* p = static_cast<unsigned char*>(buffer);
  DWORD total = 0;
  while (total < bytes) {
    ssize_t n = ::read(file->fd, p + total, bytes - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The bytes read before the error are already in the buffer, so their count is reported
      // along with the failure.
      if (read) *read = total;
      return fail(errno == EISDIR ? ERROR_ACCESS_DENIED : ERROR_READ_FAULT);
    }
    if (n == 0) break;
    total += static_cast<DWORD>(n);
  }
  if (read) *read = total;
  return TRUE;
}

BOOL WINAPI WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped) {
  const w32::detail::FileChange change_made;
  if (written) *written = 0;
  auto file = lookup_as<File>(handle);
  if (!file) return fail(ERROR_INVALID_HANDLE);
  if (overlapped || (!buffer && bytes)) return fail(ERROR_INVALID_PARAMETER);
  if (!file->can_write) return fail(ERROR_ACCESS_DENIED);
  const auto* p = static_cast<const unsigned char*>(buffer);
  DWORD total = 0;
  // A single write may take only part of the data, so the rest is offered again until all of it is
  // out or an error comes.
  while (total < bytes) {
    ssize_t n = ::write(file->fd, p + total, bytes - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      if (written) *written = total;
      return fail(e == ENOSPC || e == EDQUOT ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
    }
    total += static_cast<DWORD>(n);
  }
  if (written) *written = total;
  return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE handle, LONG distance, PLONG high, DWORD method) {
  auto file = lookup_as<File>(handle);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  // With high, both halves form one signed 64-bit distance. The low half goes through uint32 so
  // that its top bit is not spread upwards: high -1 with distance -10 gives -10, and high 1 with
  // distance 0 gives 4294967296. Without high, distance alone is signed.
  std::int64_t move = high ? static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(*high))
                                                        << 32) |
                                                       static_cast<std::uint32_t>(distance))
                           : static_cast<std::int64_t>(distance);
  std::int64_t base;
  if (method == FILE_BEGIN) {
    base = 0;
  } else if (method == FILE_CURRENT) {
    base = ::lseek(file->fd, 0, SEEK_CUR);
  } else if (method == FILE_END) {
    struct stat st;
    base = ::fstat(file->fd, &st) == 0 ? st.st_size : -1;
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  // Either the current position or the size could not be had; a pipe, for one, cannot seek.
  if (base < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  // From position 5 a move of -5 lands on 0, while -10 is refused and the position stays where it
  // was.
  if ((move < 0 && base < -move)) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  std::int64_t target = base + move;
  if (::lseek(file->fd, target, SEEK_SET) < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (high) *high = static_cast<LONG>(static_cast<std::uint64_t>(target) >> 32);
  // A valid position may have 0xFFFFFFFF as its low half, the same value as
  // INVALID_SET_FILE_POINTER. Callers tell the two apart by the last error, so it has to be
  // cleared on success.
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(target);
}

DWORD WINAPI GetFileSize(HANDLE handle, LPDWORD high) {
  auto file = lookup_as<File>(handle);
  struct stat st;
  if (!file || ::fstat(file->fd, &st) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (high) *high = static_cast<DWORD>(size >> 32);
  // As in SetFilePointer: a size of 4294967295 bytes looks like INVALID_FILE_SIZE, and only the
  // cleared last error shows that it is real.
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(size);
}

BOOL WINAPI SetEndOfFile(HANDLE handle) {
  const w32::detail::FileChange change_made;
  auto file = lookup_as<File>(handle);
  if (!file) return fail(ERROR_INVALID_HANDLE);
  if (!file->can_write) return fail(ERROR_ACCESS_DENIED);
  // The file ends at the current position afterwards: bytes behind it are cut off, and a position
  // past the end extends the file with zeros.
  off_t here = ::lseek(file->fd, 0, SEEK_CUR);
  if (here < 0 || ::ftruncate(file->fd, here) != 0) return fail(errno == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
  return TRUE;
}

BOOL WINAPI FlushFileBuffers(HANDLE handle) {
  auto file = lookup_as<File>(handle);
  if (!file) return fail(ERROR_INVALID_HANDLE);
  if (!file->can_write) return fail(ERROR_ACCESS_DENIED);
  if (::fsync(file->fd) != 0) return fail(ERROR_WRITE_FAULT);
  return TRUE;
}

// ---- Searches --------------------------------------------------------------

HANDLE WINAPI FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string n = normalize_path(pattern);
  // The pattern must name something inside a folder, so a trailing slash or the current folder
  // itself finds nothing.
  if (n.empty() || n.back() == '/' || n == ".") {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto slash = n.rfind('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : n.substr(0, slash));
  std::string name = slash == std::string::npos ? n : n.substr(slash + 1);
  std::string host = host_path(folder);
  std::vector<std::string> names;
  const bool listed = for_each_entry(host.c_str(), [&](int, const char* e) {
    std::string_view entry = e;
    // The two dot entries are never reported, even for "*". The length test guarantees that the
    // name and its terminator fit cFileName.
    if (entry != "." && entry != ".." && entry.size() < MAX_PATH && name_matches(name, entry))
      names.emplace_back(entry);
    return true;
  });
  if (!listed) {
    int e = errno;
    SetLastError(e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : error_from_errno(e, host));
    return INVALID_HANDLE_VALUE;
  }
  // Folder order is arbitrary on POSIX; sorting by bytes makes searches repeatable.
  std::sort(names.begin(), names.end());
  auto search = std::make_shared<Search>();
  for (const std::string& entry : names) {
    struct stat st;
    if (!stat_entry(host + "/" + entry, &st)) continue;  // gone meanwhile
    WIN32_FIND_DATAA f{};
    f.dwFileAttributes = attributes_of(st);
    // stat carries no creation time, so the time of the last status change stands in; a chmod or
    // rename may move it.
    f.ftCreationTime = file_time(st.st_ctim);
    f.ftLastAccessTime = file_time(st.st_atim);
    f.ftLastWriteTime = file_time(st.st_mtim);
    auto size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
    f.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    f.nFileSizeLow = static_cast<DWORD>(size);
    std::memcpy(f.cFileName, entry.c_str(), entry.size() + 1);
    search->entries.push_back(f);
  }
  if (search->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *data = search->entries[0];
  search->next = 1;
  SetLastError(ERROR_SUCCESS);
  return register_object(std::move(search));
}

BOOL WINAPI FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) {
  auto search = lookup_as<Search>(find);
  if (!search) return fail(ERROR_INVALID_HANDLE);
  if (!data) return fail(ERROR_INVALID_PARAMETER);
  // Threads sharing one search handle each get a different entry.
  std::lock_guard lock(search->mutex);
  if (search->next >= search->entries.size()) return fail(ERROR_NO_MORE_FILES);
  *data = search->entries[search->next++];
  return TRUE;
}

BOOL WINAPI FindClose(HANDLE find) {
  // The type is checked before unregistering, so passing the handle of a file or mapping here does
  // not close it.
  if (!lookup_as<Search>(find) || !unregister_object(find)) return fail(ERROR_INVALID_HANDLE);
  return TRUE;
}

// ---- Mappings --------------------------------------------------------------

HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                                 DWORD maximumSizeLow, LPCSTR name) {
  const std::uint64_t size = (static_cast<std::uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
  const DWORD page = protect & 0xFF;  // section flags in the high bits are ignored
  if (page != PAGE_READONLY && page != PAGE_READWRITE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // INVALID_HANDLE_VALUE asks for memory not backed by the caller's file. There is no file to take
  // a size from, so it must be given.
  if (file == INVALID_HANDLE_VALUE) {
    if (size == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    if (name && *name) return create_named_mapping(name, size, page == PAGE_READWRITE);
    // An unnamed mapping lives in an anonymous memory file that vanishes with its last descriptor
    // and view. ftruncate gives it its size, filled with zeros.
    int fd = ::memfd_create("kesto-mapping", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      if (fd >= 0) ::close(fd);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    auto m = std::make_shared<Mapping>();
    m->fd = fd;
    m->size = size;
    m->writable = page == PAGE_READWRITE;
    SetLastError(ERROR_SUCCESS);
    return register_object(std::move(m));
  }
  auto f = lookup_as<File>(file);
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (page != PAGE_READONLY || (name && *name)) {
    SetLastError(ERROR_NOT_SUPPORTED);  // file mappings are read-only and unnamed
    return nullptr;
  }
  // mmap needs a descriptor open for reading, even for a private view.
  if (!f->can_read) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  struct stat st;
  if (::fstat(f->fd, &st) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  if (size == 0 && file_size == 0) {
    SetLastError(ERROR_FILE_INVALID);
    return nullptr;
  }
  if (size > file_size) {
    SetLastError(ERROR_INVALID_PARAMETER);  // a read-only mapping cannot grow the file
    return nullptr;
  }
  // A descriptor of its own lets the mapping outlive the file handle. The two share a file
  // position, but mmap does not use it.
  int fd = ::fcntl(f->fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return nullptr;
  }
  auto m = std::make_shared<Mapping>();
  m->fd = fd;
  // Size 0 means the whole file as it is now; growth after this is not visible through the
  // mapping.
  m->size = size ? size : file_size;
  SetLastError(ERROR_SUCCESS);
  return register_object(std::move(m));
}

HANDLE WINAPI OpenFileMappingA(DWORD access, BOOL, LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string shm = object_name(name);
  if (shm.empty() || shm == "/") {
    // No object can have been made under a name that is too long, so it is simply not found.
    SetLastError(shm.empty() ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    ObjectFile file;
    int fd = open_object(shm, /*create=*/false, file);
    if (fd < 0) {
      SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
      return nullptr;
    }
    auto m = std::make_shared<Mapping>();
    m->fd = fd;
    m->object = file;
    if (set_lock(fd, F_WRLCK, false) == 0) {
      // Nobody holds it: what is left of a holder that ended. Remove it.
      if (same_object(file, shm)) ::unlink(shm.c_str());
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    // Someone holds the object. The wait covers a creator still sizing it, and the second test
    // covers a last holder that removed it meanwhile; the next round then finds no file or a newer
    // one.
    if (set_lock(fd, F_RDLCK, true) != 0 || !same_object(file, shm)) continue;
    struct stat st;
    if (::fstat(fd, &st) != 0) continue;
    m->size = static_cast<std::uint64_t>(st.st_size);
    m->writable = (st.st_mode & S_IXUSR) != 0;
    // object_path is not set yet, so this refusal closes the descriptor and its lock but leaves
    // the object to its holders.
    if ((access & FILE_MAP_WRITE) && !m->writable) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    m->object_path = shm;
    SetLastError(ERROR_SUCCESS);
    return register_object(std::move(m));
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  auto m = lookup_as<Mapping>(mapping);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const std::uint64_t offset = (static_cast<std::uint64_t>(offsetHigh) << 32) | offsetLow;
  // Offsets must be multiples of 65536, as on Windows: 4096 is refused although mmap itself would
  // accept it with 4 KiB pages.
  if (offset % kAllocationGranularity) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  // A copy view is writable but private: changes stay in this view. It is therefore allowed on
  // read-only mappings too.
  const bool copy = access == FILE_MAP_COPY;
  const bool write = !copy && (access & FILE_MAP_WRITE);
  if (write && !m->writable) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // The offset is tested first, so the subtraction cannot wrap, and no sum is formed that could
  // overflow. With a size of 100000 and offset 65536, at most 34464 bytes may be asked for.
  if (offset >= m->size || (bytes != 0 && bytes > m->size - offset)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const std::size_t length = bytes ? bytes : static_cast<std::size_t>(m->size - offset);
  // Every view is readable, also one asked for writing only.
  int prot = PROT_READ | (write || copy ? PROT_WRITE : 0);
  void* p = ::mmap(nullptr, length, prot, copy ? MAP_PRIVATE : MAP_SHARED, m->fd, static_cast<off_t>(offset));
  if (p == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  ViewTable& t = view_table();
  std::lock_guard lock(t.mutex);
  // The view takes over the reference to the mapping, so closing the mapping's handle does not
  // disturb it.
  t.views[reinterpret_cast<std::uintptr_t>(p)] = View{length, std::move(m)};
  SetLastError(ERROR_SUCCESS);
  return p;
}

BOOL WINAPI UnmapViewOfFile(LPCVOID address) {
  View view;
  {
    ViewTable& t = view_table();
    std::lock_guard lock(t.mutex);
    auto it = t.views.find(reinterpret_cast<std::uintptr_t>(address));
    // Only the exact address returned by MapViewOfFile is known; an address inside a view is
    // refused.
    if (it == t.views.end()) return fail(ERROR_INVALID_ADDRESS);
    view = std::move(it->second);
    // The entry goes before the memory does. Once unmapped, the address may be handed to a new
    // view on another thread, whose entry would then be the one erased.
    t.views.erase(it);
  }
  ::munmap(const_cast<void*>(address), view.length);
  return TRUE;  // the mapping goes with view, outside the lock, when this was its last user
}

}  // extern "C"

namespace w32 {
std::FILE* HostFopen(std::string_view path, const char* mode) {
  if (!mode) {
    errno = EINVAL;
    return nullptr;
  }
  std::string host = detail::host_path(path);
  // "t" is a Windows letter for text mode and is left out: "rt" ends up as "re", "w+b" as "w+be".
  std::string m;
  for (const char* c = mode; *c; ++c)
    if (*c != 't') m += *c;
  // Any mode that can write is checked against the read-only flag. A file that does not exist
  // passes, as fopen may create it.
  if (m.find_first_of("wa+") != std::string::npos) {
    struct stat st;
    if (::stat(host.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && read_only(st)) {
      errno = EACCES;
      return nullptr;
    }
  }
  m += 'e';  // close-on-exec
  return std::fopen(host.c_str(), m.c_str());
}

BOOL WriteExchangeFile(std::string_view path, std::string_view data) {
  const w32::detail::FileChange change_made;
  std::string host = detail::host_path(path);
  std::string folder = parent_of(host);
  if (host.empty() || base_of(host).empty() || folder.empty()) return fail(ERROR_INVALID_NAME);
  // A nonzero result means that the folder is not fit, and nothing has been written at that point.
  if (detail::make_private_folder(folder, true)) return fail(ERROR_ACCESS_DENIED);
  // Written whole under a fresh name of our own, then renamed over the
  // target: a reader sees the old file or the new one, and a link planted at
  // the target is replaced, never followed.
  std::string tmp = temporary_beside(host);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(error_from_errno(errno, tmp));
  bool ok = true;
  for (std::size_t done = 0; ok && done < data.size();) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that makes no progress counts as failure, which keeps the loop from spinning. Empty
    // data skips the loop and leaves an empty file.
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  int err = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  // The rename comes only after a clean close, so a write error reported late never replaces the
  // old file.
  if (ok && ::rename(tmp.c_str(), host.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (ok) return TRUE;
  ::unlink(tmp.c_str());
  return fail(err == ENOSPC ? ERROR_DISK_FULL : error_from_errno(err, host));
}

BOOL CreatePrivateFolder(std::string_view parent, std::string_view prefix, std::string* path) {
  // Separators are refused in the prefix so that the new folder lies directly in parent. The
  // caller's string is written only on success.
  if (path == nullptr || parent.empty() || prefix.find_first_of("/\\") != std::string_view::npos)
    return fail(ERROR_INVALID_NAME);
  std::string dir = detail::host_path(parent);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // mkdtemp replaces the six trailing X in place, so they must stay last. The root already ends in
  // a slash and gets no second one.
  std::string tmpl = (dir == "/" ? dir : dir + "/") + std::string(prefix) + "XXXXXX";
  if (tmpl.size() >= MAX_PATH) return fail(ERROR_FILENAME_EXCED_RANGE);
  // mkdtemp makes the folder 0700 under a name of its own choosing, and
  // never reuses anything that is there already.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    const int e = errno;
    return fail(e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : error_from_errno(e, dir));
  }
  *path = tmpl;
  return TRUE;
}

// Cleared at the start and again after a failed read, so the caller never sees part of a file.
BOOL ReadExchangeFile(std::string_view path, std::string* data, bool text) {
  if (!data) return fail(ERROR_INVALID_PARAMETER);
  data->clear();
  std::string host = detail::host_path(path);
  std::string folder = parent_of(host);
  struct stat fst;
  // The folder is checked only if it exists. When it is missing, the open below fails and reports
  // that.
  if (!folder.empty() && ::lstat(folder.c_str(), &fst) == 0 && detail::make_private_folder(folder, true))
    return fail(ERROR_ACCESS_DENIED);
  // No link is followed and a pipe planted at the name does not block.
  int fd = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(errno == ELOOP ? ERROR_ACCESS_DENIED : error_from_errno(errno, host));
  struct stat st;
  // Tested on the open descriptor, so the file cannot be exchanged between test and read. Folders,
  // pipes and devices are refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(ERROR_ACCESS_DENIED);
  }
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      data->clear();
      return fail(error_from_errno(err, host));
    }
    if (n == 0) break;
    data->append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (text) {  // a line written with CR LF reads back like one written with LF
    // Runs over the whole text after reading, so a pair split between two 8192-byte reads is found
    // too. Writing in place works because out never passes i. "a\r\nb\r" becomes "a\nb\r": a CR
    // without LF stays.
    std::size_t out = 0;
    for (std::size_t i = 0; i < data->size(); ++i)
      if (!((*data)[i] == '\r' && i + 1 < data->size() && (*data)[i + 1] == '\n')) (*data)[out++] = (*data)[i];
    data->resize(out);
  }
  return TRUE;
}
}  // namespace w32
