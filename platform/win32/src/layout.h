// Inside the platform core: path normalisation, the run-time layout (install
// tree and per-user Windows directory) and the error mapping of the file
// functions.
#pragma once

#include "win32/types.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <sys/stat.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace w32::detail {

// File and folder times advance in clock ticks: what changed within this long
// of now may change again without its times moving.
constexpr std::int64_t kRacyNs = 50'000'000;
// A time in nanoseconds, and the wall clock's now in them.
std::int64_t ns_of(const struct timespec& t);
std::int64_t now_ns();

// One state of a file: a file replaced by rename is another inode, one
// rewritten in place shows by its times or size. settled_at tells whether
// what was read at read_at is old enough to vouch for the file's contents
// by this stamp alone.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  static FileStamp of(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, ns_of(st.st_mtim), ns_of(st.st_ctim)};
  }
  bool settled_at(std::int64_t read_at) const {
    return read_at - (mtime_ns > ctime_ns ? mtime_ns : ctime_ns) > kRacyNs;
  }
  bool operator==(const FileStamp&) const = default;
};

// A count of the changes this process made to files through the platform
// (profile writes, copies, moves, deletions, writes through a handle), so that
// what was read of a file before can tell it may be stale. A FileChange counts
// one when it goes, that is once the change it stands beside is made.
void note_file_change();
std::uint64_t file_changes();
struct FileChange {
  FileChange() = default;
  FileChange(const FileChange&) = delete;
  FileChange& operator=(const FileChange&) = delete;
  ~FileChange() { note_file_change(); }
};

// "\" to "/", doubled separators collapsed, "." dropped and ".." taken back
// lexically (as the original platform does); a trailing separator is kept.
// No file system access.
std::string normalize_path(std::string_view path);
// What a resolution saw of the path it answered: when its last look was an
// lstat of exactly that path and found it, valid and that lstat's answer;
// missing when it found that no entry of that name (a link neither) is
// there. A caller need not look again at once.
// With follow set by the caller, that last look follows a link (stat; lstat
// only to tell a link that leads nowhere), and st is what the link leads to.
struct LookedAt {
  bool follow = false;
  bool valid = false;
  bool missing = false;
  struct stat st {};
  void forget() {
    valid = false;
    missing = false;
  }
};
// The case-insensitive resolution of a normalised path (see HostPath).
std::string resolve_case(const std::string& normalized, LookedAt* looked = nullptr);
// normalize_path, seeding of the Windows directory when the path lies under
// it, resolve_case: what every file function does with a path it is given.
std::string host_path(std::string_view path, LookedAt* looked = nullptr);
// An absolute form of a host path (relative ones against the working folder).
std::string absolute_path(const std::string& host);
// The canonical path of an existing file (links, "." and ".." resolved), as
// realpath answers it, found through one descriptor rather than a look at
// every component; empty when the file cannot be reached.
std::string real_path_of(const std::string& path);

// The install tree the platform core belongs to: the folder above the one
// holding libkesto_w32core.so. The default of the setting "install_dir".
std::string default_install_dir();
// Seeds the Windows directory from the install tree once for each pair of
// settings in use (cheap afterwards).
void seed_windows_dir();
// Seeds when the normalised host path lies under the Windows directory.
void seed_if_under_windows_dir(const std::string& normalized);

// Makes the host folder dir (and its missing parents) 0700 and checks it: a
// real folder, not a link, of the caller's own, that nobody else may enter.
// narrow: an own folder open to others is closed (0700) rather than refused.
// Answers null, or what is wrong with it.
const char* make_private_folder(const std::string& dir, bool narrow);

// Calls visit with the open folder and the name of each of its entries ("."
// and ".." too, as readdir gives them) until it answers false. The folder is
// read with getdents64 directly: unlike opendir, a listing takes no fstat of
// the folder. false when the folder cannot be opened (errno tells).
bool for_each_entry(const char* folder, const std::function<bool(int folder_fd, const char* name)>& visit);

// The runtime folder (setting runtime_dir) made when missing (0700, its
// parents too) and checked: a real folder of the caller's own that nobody
// else may enter. Empty, with the reason on standard error, when it is not so.
std::string runtime_folder();

// The settings a test has overridden (key, value): a launched program gets
// them in its environment so that it sees the same folders.
std::vector<std::pair<std::string, std::string>> setting_overrides();

// The platform error code for an errno value from an operation on path
// (ENOENT becomes ERROR_PATH_NOT_FOUND when the path's folder is missing).
DWORD error_from_errno(int err, const std::string& host_path);

// Whether an existing file (no folder) can be opened with access (O_RDONLY,
// O_WRONLY or O_RDWR) as CreateFileA would open it, its path resolved once:
// ERROR_SUCCESS, or the error CreateFileA would answer.
DWORD check_openable(std::string_view path, int access);

// Inside a profile read scope of this thread (see ProfileReadScope): the
// attributes GetFileAttributesA found for a path at its first look in the
// scope, while this process has changed no file since (false outside a
// scope, before that look, or after a change); and the keeping of them.
bool scoped_attributes(LPCSTR path, DWORD& attributes);
void keep_scoped_attributes(LPCSTR path, DWORD attributes);
// The same for what a stat of a host path (a registry hive) found.
bool scoped_state(const std::string& host_path, struct stat& st);
void keep_scoped_state(const std::string& host_path, const struct stat& st);

// Copies the rest of one open file into another; false with errno set. With
// the size the source was just found to have, the copy ends once it holds
// that many bytes, without asking for more.
bool copy_file_data(int from, int to, off_t size = -1);
// rename() that never replaces: fails with EEXIST when to exists.
int rename_noreplace(const char* from, const char* to);

}  // namespace w32::detail
