// The run-time layout: the install tree this core belongs to, and the seeding
// of the per-user Windows directory from the install tree's read-only image.
//
// Seeding makes every folder of <install>/windows under the Windows
// directory, links each library and program (.so, .ds, or a file with an
// execute bit) to the installed file (re-pointing a link that points
// elsewhere), and copies each data file that is missing. A file already there
// that is not a link is the user's and is kept. Every step is atomic on its
// own (a link or copy is made under a temporary name and renamed into place,
// a copy never replaces), and an exclusive lock on the Windows directory
// keeps two processes from seeding at the same time.

#include "layout.h"

#include "win32/paths.h"
#include "win32/settings.h"
#include "win32/system.h"
#include "win32/testing.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <map>
#include <set>
#include <string_view>
#include <vector>

namespace w32::detail {
namespace {

std::string without_trailing_separator(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A name of this process's own beside the target. The process id is asked
// once a seeding (a seeding holds the lock and does not fork).
std::string temporary_name(const std::string& target, pid_t pid = ::getpid()) {
  static std::atomic<unsigned> counter{0};
  return target + ".kesto-tmp-" + std::to_string(pid) + "-" + std::to_string(counter++);
}

bool ends_with_nocase(const std::string& s, const char* suffix) {
  std::size_t n = std::char_traits<char>::length(suffix);
  return s.size() >= n && ::strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

// A library or program: linked to the installed file rather than copied.
bool is_program(const std::string& name, const struct stat& st) {
  return ends_with_nocase(name, ".so") || ends_with_nocase(name, ".ds") || (st.st_mode & 0111) != 0;
}

// The Windows directory holds the user's settings and scans: it and every
// folder in it are the user's alone (0700); a Windows directory of the
// user's own that is open to others is closed.
void make_folders(const std::string& path) {
  // The folder itself first: its folders exist unless it answers they do not.
  if (::mkdir(path.c_str(), 0700) != 0 && errno == ENOENT) {
    std::string p;
    for (std::size_t i = 0; i <= path.size(); ++i) {
      if (i == path.size() || (path[i] == '/' && i > 0)) {
        p = path.substr(0, i);
        ::mkdir(p.c_str(), 0700);
      }
    }
  }
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077))
    ::chmod(path.c_str(), st.st_mode & 0700);
}

void link_program(const std::string& installed, const std::string& target) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0) {
      if (::symlink(installed.c_str(), target.c_str()) == 0 || errno != EEXIST) return;
      continue;  // made meanwhile by another process: look again
    }
    if (!S_ISLNK(st.st_mode)) return;  // the user's own file
    char buf[PATH_MAX];
    ssize_t n = ::readlink(target.c_str(), buf, sizeof buf - 1);
    if (n >= 0 && std::string(buf, static_cast<std::size_t>(n)) == installed) return;
    std::string tmp = temporary_name(target);
    if (::symlink(installed.c_str(), tmp.c_str()) == 0 && ::rename(tmp.c_str(), target.c_str()) != 0)
      ::unlink(tmp.c_str());
    return;
  }
}

// The process's file mode creation mask, read from the kernel's status of
// the process: setting it to learn it would change it for a moment under
// every thread that makes a file meanwhile. 0777 (every bit may be taken)
// when it cannot be read.
mode_t creation_mask() {
  char text[4096];
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0777;
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0777;
  text[n] = 0;
  const char* line = std::strstr(text, "\nUmask:");
  unsigned value = 0;
  return line && std::sscanf(line + 7, "%o", &value) == 1 ? static_cast<mode_t>(value & 0777) : 0777;
}

// listed: the folder's listing showed nothing under the name, so there is no
// need to look (a copy never replaces what is made meanwhile either).
// mask: the process's creation mask (creation_mask()).
void copy_if_missing(const std::string& installed, const std::string& target, const struct stat& st, bool listed,
                     pid_t pid, mode_t mask) {
  struct stat existing;
  if (!listed && ::lstat(target.c_str(), &existing) == 0) return;  // never overwrite what is there
  int in = ::open(installed.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  std::string tmp = temporary_name(target, pid);
  const mode_t mode = st.st_mode & 0777;
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  bool ok = out >= 0 && copy_file_data(in, out, st.st_size);
  if (out >= 0) {
    if ((mode & mask) != 0) ::fchmod(out, mode);  // the umask must not take the bits away
    ok = ::close(out) == 0 && ok;
  }
  ::close(in);
  if (!ok || rename_noreplace(tmp.c_str(), target.c_str()) != 0) ::unlink(tmp.c_str());
}

// What a process has to look at to know that a folder of the Windows
// directory is seeded. A seed is kept as a record in the Windows directory:
// each folder of the image, the identity (device, inode, modification and
// change times) of the image's folder and of the Windows directory's folder
// when it was seeded. An entry added, removed or renamed in either moves its
// folder's times, so a folder whose two identities are unchanged holds what
// its seeding left and is not listed again; its subfolders are checked by
// their own records. A folder changed within kRacyNs of its seeding may change
// again without its times moving, so it is not recorded and is seeded anew by
// the next process. The record lies in a folder of its own, so that writing
// it moves no seeded folder's times.
struct FolderId {
  dev_t dev = 0;
  ino_t ino = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FolderId&) const = default;
};

// All zero: a folder to seed again (no folder has inode 0).
struct SeededFolder {
  FolderId image, windows;
  bool operator==(const SeededFolder&) const = default;
};

using SeedRecord = std::map<std::string, SeededFolder>;  // relative folder ("" the top) -> identities

constexpr const char* kRecordFolder = "/.kesto-seed";
constexpr const char* kRecordHeader = "kesto seed record 2";

// An install writes the image's manifest beside the image, last, whenever it
// installs (kImageManifest in the install tree): a file of its own whose
// identity changes with every install. While the manifest the record names
// is the one installed, the install tree is as that install left it, so the
// image's folders need not be looked at; a seeding complete for it (every
// folder recorded) needs no walk at all. A tree without a manifest (the
// build's stage tree) is checked folder by folder.
constexpr const char* kImageManifest = "/windows.manifest";

// The manifest's identity, when it is a settled regular file; all zero
// (no file has inode 0) when there is none to trust.
FileStamp manifest_stamp(const std::string& install, std::int64_t now) {
  struct stat st {};
  if (::stat((install + kImageManifest).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const FileStamp stamp = FileStamp::of(st);
  return stamp.settled_at(now) ? stamp : FileStamp{};
}

// Every folder of the record seeded and recorded (none to seed again).
bool complete(const SeedRecord& record) {
  if (!record.contains("")) return false;
  for (const auto& [rel, folder] : record)
    if (folder.image == FolderId{} || folder.windows == FolderId{}) return false;
  return true;
}

// The identity of a folder old enough to vouch for its entries; false for
// one that is missing, no folder, or changed within kRacyNs of now.
bool settled_folder(const std::string& path, std::int64_t now, FolderId& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  out = {st.st_dev, st.st_ino, ns_of(st.st_mtim), ns_of(st.st_ctim)};
  return now - std::max(out.mtime_ns, out.ctime_ns) > kRacyNs;
}

// The record and the manifest identity it was made for (all zero: none).
SeedRecord read_record(const std::string& windows, const std::string& image, FileStamp& manifest) {
  SeedRecord record;
  manifest = {};
  std::FILE* f = std::fopen((windows + kRecordFolder + "/record").c_str(), "re");
  if (!f) return record;
  std::string text;
  char buf[8192];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  std::size_t at = 0;
  auto next_line = [&](std::string& line) {
    if (at >= text.size()) return false;
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;  // a record cut short counts for nothing
    line = text.substr(at, end - at);
    at = end + 1;
    return true;
  };
  std::string line;
  if (!next_line(line) || line != kRecordHeader || !next_line(line) || line != image) return record;
  {
    unsigned long long m[5];
    if (!next_line(line) || std::sscanf(line.c_str(), "manifest %llu %llu %llu %llu %llu", &m[0], &m[1], &m[2],
                                        &m[3], &m[4]) != 5)
      return record;
    manifest = {static_cast<dev_t>(m[0]), static_cast<ino_t>(m[1]), static_cast<off_t>(m[2]),
                static_cast<std::int64_t>(m[3]), static_cast<std::int64_t>(m[4])};
  }
  while (next_line(line)) {
    // "<image ids> <windows ids> <relative folder>", the folder last: it may hold spaces.
    unsigned long long v[8];
    int used = 0;
    if (std::sscanf(line.c_str(), "%llu %llu %llu %llu %llu %llu %llu %llu %n", &v[0], &v[1], &v[2], &v[3], &v[4],
                    &v[5], &v[6], &v[7], &used) != 8 || used <= 0) {
      manifest = {};
      return {};
    }
    SeededFolder folder;
    folder.image = {static_cast<dev_t>(v[0]), static_cast<ino_t>(v[1]), static_cast<std::int64_t>(v[2]),
                    static_cast<std::int64_t>(v[3])};
    folder.windows = {static_cast<dev_t>(v[4]), static_cast<ino_t>(v[5]), static_cast<std::int64_t>(v[6]),
                      static_cast<std::int64_t>(v[7])};
    record[line.substr(static_cast<std::size_t>(used))] = folder;
  }
  return record;
}

void write_record(const std::string& windows, const std::string& image, const FileStamp& manifest,
                  const SeedRecord& record) {
  const std::string folder = windows + kRecordFolder;
  ::mkdir(folder.c_str(), 0700);
  std::string text = std::string(kRecordHeader) + "\n" + image + "\n";
  char buf[160];
  std::snprintf(buf, sizeof buf, "manifest %llu %llu %llu %llu %llu\n", static_cast<unsigned long long>(manifest.dev),
                static_cast<unsigned long long>(manifest.ino), static_cast<unsigned long long>(manifest.size),
                static_cast<unsigned long long>(manifest.mtime_ns), static_cast<unsigned long long>(manifest.ctime_ns));
  text += buf;
  for (const auto& [rel, f] : record) {
    std::snprintf(buf, sizeof buf, "%llu %llu %llu %llu %llu %llu %llu %llu ",
                  static_cast<unsigned long long>(f.image.dev), static_cast<unsigned long long>(f.image.ino),
                  static_cast<unsigned long long>(f.image.mtime_ns), static_cast<unsigned long long>(f.image.ctime_ns),
                  static_cast<unsigned long long>(f.windows.dev), static_cast<unsigned long long>(f.windows.ino),
                  static_cast<unsigned long long>(f.windows.mtime_ns),
                  static_cast<unsigned long long>(f.windows.ctime_ns));
    text += buf;
    text += rel;
    text += '\n';
  }
  const std::string target = folder + "/record";
  const std::string tmp = temporary_name(target);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  std::FILE* out = fd < 0 ? nullptr : ::fdopen(fd, "w");
  if (!out) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  const bool closed = std::fclose(out) == 0;
  if (!written || !closed || ::rename(tmp.c_str(), target.c_str()) != 0) ::unlink(tmp.c_str());
}

constexpr mode_t kMaskUnread = 01000;  // no creation mask has these bits

struct SeedWalk {
  std::string image, windows;
  const SeedRecord* before;
  SeedRecord after;
  std::int64_t now;
  bool image_as_recorded = false;  // the installed manifest is the recorded one
  pid_t pid = ::getpid();
  mode_t mask = kMaskUnread;  // the creation mask, asked at the walk's first copy
  std::set<std::string> made;  // folders of the Windows directory this walk made: empty, not settled
};

// Seeds the folder rel (below the image and the Windows directory) unless
// its record says it is seeded, then its subfolders.
void seed_folder(SeedWalk& walk, const std::string& rel, int depth) {
  if (depth > 32) return;  // a loop of links in the install tree
  const std::string from = walk.image + rel;
  const std::string to = walk.windows + rel;
  // The identities are taken before the listing: a change in between leaves
  // the record older than the folder, never newer.
  SeededFolder now;
  auto known = walk.before->find(rel);
  // Under an unchanged manifest the image's folder is as recorded.
  const bool image_recorded =
      walk.image_as_recorded && known != walk.before->end() && known->second.image != FolderId{};
  if (image_recorded) now.image = known->second.image;
  const bool image_settled = image_recorded || settled_folder(from, walk.now, now.image);
  // A folder this walk made holds nothing and has not settled: there is
  // nothing of it to look at.
  const bool made = walk.made.contains(rel);
  const bool windows_settled = !made && settled_folder(to, walk.now, now.windows);
  if (image_settled && windows_settled && known != walk.before->end() && known->second.image == now.image &&
      known->second.windows == now.windows) {
    walk.after[rel] = now;
    // The subfolders are the ones recorded below it: a new one would have
    // moved this folder's times.
    const std::string prefix = rel + "/";
    for (auto it = walk.before->upper_bound(prefix); it != walk.before->end() && it->first.starts_with(prefix);
         ++it)
      if (it->first.find('/', prefix.size()) == std::string::npos) seed_folder(walk, it->first, depth + 1);
    return;
  }
  // Until it is recorded as seeded, the folder is recorded as one to seed
  // again: its parent's record stands for it (it is visited only through
  // that), so it must stay listed below it.
  walk.after[rel] = {};
  const int image_fd = ::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (image_fd < 0) return;
  // What the Windows directory's folder holds, by name and kind, from one
  // listing taken after its identity: an entry that already is what seeding
  // leaves needs no look of its own.
  std::map<std::string, unsigned char, std::less<>> present;
  if (int fd = made ? -1 : ::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    ForEachFolderEntry(fd, [&](const char* name, unsigned char type) {
      present.emplace(name, type);
      return true;
    });
    ::close(fd);
  }
  bool changed = false;  // an entry made or re-pointed here: the folder's times moved
  std::vector<std::string> folders;
  // Both listings read without a directory stream, which would ask for the
  // folder's status once more.
  ForEachFolderEntry(image_fd, [&](const char* entry, unsigned char type) {
    std::string name = entry;
    if (name == "." || name == ".." || name.find(".kesto-tmp-") != std::string::npos) return true;
    std::string source = from + "/" + name;
    std::string target = to + "/" + name;
    const auto there = present.find(name);
    const unsigned char held = there == present.end() ? static_cast<unsigned char>(DT_UNKNOWN) : there->second;
    // A folder that is a folder; a file that is a regular file (a copy, or
    // the user's own in place of a library: kept either way); a library's
    // link that leads to the installed file.
    if (type == DT_DIR && held == DT_DIR) {
      folders.push_back(rel + "/" + name);
      return true;
    }
    if (type == DT_REG && held == DT_REG) return true;
    if (type == DT_REG && held == DT_LNK && (ends_with_nocase(name, ".so") || ends_with_nocase(name, ".ds"))) {
      char buf[PATH_MAX];
      const ssize_t n = ::readlink(target.c_str(), buf, sizeof buf - 1);
      if (n >= 0 && std::string_view(buf, static_cast<std::size_t>(n)) == source) return true;
    }
    changed = true;
    // A folder the listing names as one needs no look of its own.
    if (type == DT_DIR && held == DT_UNKNOWN && there == present.end() && ::mkdir(target.c_str(), 0700) == 0) {
      walk.made.insert(rel + "/" + name);
      folders.push_back(rel + "/" + name);
      return true;
    }
    struct stat st;
    if (::stat(source.c_str(), &st) != 0) return true;
    if (S_ISDIR(st.st_mode)) {
      ::mkdir(target.c_str(), 0700);
      if (is_dir(target)) folders.push_back(rel + "/" + name);
    } else if (S_ISREG(st.st_mode)) {
      if (is_program(name, st)) {
        link_program(source, target);
      } else {
        if (walk.mask == kMaskUnread) walk.mask = creation_mask();
        copy_if_missing(source, target, st, there == present.end(), walk.pid, walk.mask);
      }
    }
    return true;
  });
  ::close(image_fd);
  // Recorded as it is after its seeding: the identity taken before the
  // listing when the listing found nothing to do, else the folder's own once
  // it has settled. A folder still settling is recorded with the image's
  // identity alone, so the next process takes the image's folder as recorded
  // and looks at this one again.
  FolderId seeded;
  if (image_settled) {
    if (!changed && windows_settled)
      walk.after[rel] = now;
    else if (made)
      walk.after[rel] = {now.image, {}};  // made moments ago: not settled
    else
      walk.after[rel] = {now.image, settled_folder(to, now_ns(), seeded) ? seeded : FolderId{}};
  }
  for (const std::string& folder : folders) seed_folder(walk, folder, depth + 1);
}

struct SeedState {
  std::mutex mutex;
  std::set<std::string> done;  // install tree and Windows directory, seeded
};

SeedState& seed_state() {
  static SeedState* s = new SeedState;
  return *s;
}

std::string windows_dir() { return without_trailing_separator(normalize_path(GetSetting("windows_dir"))); }

void seed(const std::string& install, const std::string& windows) {
  const std::string real = real_path_of(install + "/windows");
  if (real.empty() || !is_dir(real)) return;  // nothing installed to seed from
  make_folders(absolute_path(windows));
  const std::int64_t now = now_ns();
  // The manifest's identity is taken before anything is looked at: an
  // install meanwhile leaves the record older than the tree, never newer.
  const FileStamp manifest = manifest_stamp(install, now);
  FileStamp recorded{};
  // Seeded completely from this install: nothing to look at. The record is
  // only ever replaced whole, so it is read without the lock.
  if (manifest != FileStamp{} && complete(read_record(windows, real, recorded)) && recorded == manifest) return;
  int lock = ::open(windows.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock < 0) return;
  while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  const SeedRecord before = read_record(windows, real, recorded);
  SeedWalk walk{real, windows, &before, {}, now, false, ::getpid(), kMaskUnread, {}};
  walk.image_as_recorded = manifest != FileStamp{} && manifest == recorded;
  seed_folder(walk, "", 0);
  if (walk.after != before || manifest != recorded) write_record(windows, real, manifest, walk.after);
  ::flock(lock, LOCK_UN);
  ::close(lock);
}

// Temporary roots made by w32test::UseTemporaryRoot, removed at exit by the
// process that made them.
struct TemporaryRoots {
  std::mutex mutex;
  std::vector<std::string> paths;
  pid_t owner = 0;
};

TemporaryRoots& temporary_roots() {
  static TemporaryRoots* t = new TemporaryRoots;
  return *t;
}

void remove_temporary_roots() {
  TemporaryRoots& t = temporary_roots();
  std::lock_guard lock(t.mutex);
  if (t.owner != ::getpid()) return;
  for (const std::string& p : t.paths) {
    std::error_code ec;
    // Folders a test made read-only must not keep their contents.
    for (auto it = std::filesystem::recursive_directory_iterator(p, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
    std::filesystem::remove_all(p, ec);
  }
  t.paths.clear();
}

}  // namespace

bool for_each_entry(const char* folder, const std::function<bool(int folder_fd, const char* name)>& visit) {
  const int fd = ::open(folder, O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  w32::ForEachFolderEntry(fd, [&](const char* name, unsigned char) { return visit(fd, name); });
  ::close(fd);
  return true;
}

const char* make_private_folder(const std::string& dir, bool narrow) {
  for (std::size_t i = 1; i <= dir.size(); ++i)
    if (i == dir.size() || dir[i] == '/') ::mkdir(dir.substr(0, i).c_str(), 0700);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  const char* problem = nullptr;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))
    problem = "is not a folder";
  else if (st.st_uid != ::geteuid())
    problem = "belongs to another user";
  else if ((st.st_mode & 077) != 0 && !(narrow && ::fchmod(fd, st.st_mode & 0700) == 0))
    problem = "may be entered by other users";
  if (fd >= 0) ::close(fd);
  return problem;
}

std::string runtime_folder() {
  std::string dir = w32::GetSetting("runtime_dir");
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty()) return {};
  const char* problem = make_private_folder(dir, false);
  if (!problem) return dir;
  std::fprintf(stderr, "the runtime folder %s %s; it is not used\n", dir.c_str(), problem);
  return {};
}

bool copy_file_data(int from, int to, off_t size) {
  // The kernel copies where it can; a plain read and write loop otherwise.
  off_t copied = 0;
  for (;;) {
    if (size >= 0 && copied >= size) return true;
    ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n == 0) return true;
    if (n > 0) {
      copied += n;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
    break;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
  }
}

int rename_noreplace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without it: a hard link never replaces either.
  if (::link(from, to) != 0) return -1;
  ::unlink(from);
  return 0;
}

std::string default_install_dir() {
  static const std::string dir = [] {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&default_install_dir), &info) && info.dli_fname)
      if (std::string real = real_path_of(info.dli_fname); !real.empty()) return parent_of(parent_of(real));
    return std::string("/usr/local/lib/twain/kesto");
  }();
  return dir;
}

void seed_windows_dir() {
  std::string windows = windows_dir();
  if (windows.empty() || windows == "/") return;
  std::string install = without_trailing_separator(w32::InstallDir());
  std::string key = install + '\n' + windows;
  SeedState& s = seed_state();
  std::lock_guard lock(s.mutex);
  if (s.done.count(key)) return;
  seed(install, windows);
  // The exchange folder of the UI bridge and the settings program is the
  // user's alone, also when it was made with wider rights.
  const std::string ui = windows + "/twain_32/kesto_v2/ui";
  struct stat st;
  if (::lstat(ui.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) make_private_folder(ui, true);
  s.done.insert(key);
}

void seed_if_under_windows_dir(const std::string& normalized) {
  std::string windows = windows_dir();
  if (windows.empty()) return;
  std::string host = absolute_path(normalized);
  std::string w = absolute_path(windows);
  if (host.compare(0, w.size(), w) != 0) return;
  if (host.size() > w.size() && host[w.size()] != '/') return;
  seed_windows_dir();
}

}  // namespace w32::detail

namespace w32test {
void ForgetSeeding() {
  w32::detail::SeedState& s = w32::detail::seed_state();
  std::lock_guard lock(s.mutex);
  s.done.clear();
}
}  // namespace w32test

namespace w32 {
std::string InstallDir() {
  std::string dir = GetSetting("install_dir");
  if (dir.empty()) dir = detail::default_install_dir();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}
}  // namespace w32

namespace w32test {
std::string UseTemporaryRoot() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "kesto-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    std::perror("UseTemporaryRoot: mkdtemp");
    std::abort();
  }
  char real[PATH_MAX];
  std::string root = ::realpath(pattern.c_str(), real) ? real : pattern;
  {
    auto& t = w32::detail::temporary_roots();
    std::lock_guard lock(t.mutex);
    if (t.owner != ::getpid()) {
      t.owner = ::getpid();
      t.paths.clear();
      std::atexit(w32::detail::remove_temporary_roots);
    }
    t.paths.push_back(root);
  }
  ::mkdir((root + "/tmp").c_str(), 0700);
  ::mkdir((root + "/run").c_str(), 0700);
  SetSetting("root", root);
  SetSetting("runtime_dir", root + "/run");  // window endpoints go with the root
  SetSetting("windows_dir", root + "/windows");
  SetSetting("system_dir", root + "/windows/system32");
  SetSetting("temp_dir", root + "/tmp");
  SetSetting("install_dir", w32::detail::default_install_dir());
  return root;
}
}  // namespace w32test

namespace w32 {

bool ForEachFolderEntry(int fd, const std::function<bool(const char* name, unsigned char type)>& visit) {
  alignas(struct dirent64) char buffer[32768];
  for (bool more = true; more;) {
    const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    for (ssize_t at = 0; at < n && more;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      more = visit(entry->d_name, entry->d_type);
      at += entry->d_reclen;
    }
  }
  return true;
}

}  // namespace w32
