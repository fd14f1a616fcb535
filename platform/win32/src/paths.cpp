// Host paths: separators, lexical clean-up and case-insensitive resolution of
// each existing component.

#include "layout.h"

#include "win32/error.h"
#include "win32/paths.h"
#include "win32/testing.h"

#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <climits>
#include <cstdio>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace w32::detail {
namespace {

bool entry_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// entry_exists, keeping what the look saw as the last look at the path.
bool entry_exists(const std::string& path, LookedAt& looked) {
  looked.missing = false;
  if (looked.follow) {
    looked.valid = ::stat(path.c_str(), &looked.st) == 0;
    if (looked.valid) return true;
    struct stat link;
    if (::lstat(path.c_str(), &link) == 0) return true;  // a link that leads nowhere
  } else {
    looked.valid = ::lstat(path.c_str(), &looked.st) == 0;
    if (looked.valid) return true;
  }
  looked.missing = errno == ENOENT;
  return false;
}

std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = s.find('/', i);
    if (j == std::string_view::npos) j = s.size();
    if (j > i) parts.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// The entry of folder whose name equals name without regard to case; the
// first in byte order when several do. Empty when there is none.
std::string case_match(const std::string& folder, std::string_view name) {
  std::string best;
  const std::string wanted(name);
  for_each_entry(folder.empty() ? "." : folder.c_str(), [&](int, const char* entry) {
    if (::strcasecmp(entry, wanted.c_str()) != 0) return true;
    if (wanted == entry) {  // made since the exact name was looked for: it wins
      best = wanted;
      return false;
    }
    if (best.empty() || std::strcmp(entry, best.c_str()) < 0) best = entry;
    return true;
  });
  return best;
}

}  // namespace

std::string normalize_path(std::string_view path) {
  std::string s(path);
  for (char& c : s)
    if (c == '\\') c = '/';
  if (s.empty()) return s;
  const bool absolute = s.front() == '/';
  const bool trailing = s.back() == '/' && s.size() > 1;
  std::vector<std::string_view> out;
  for (std::string_view part : split(s)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
        continue;
      }
      if (absolute) continue;  // "/.." is "/"
    }
    out.push_back(part);
  }
  std::string r = absolute ? "/" : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) r += '/';
    r += out[i];
  }
  if (r.empty()) return ".";
  if (trailing && r.back() != '/') r += '/';
  return r;
}

std::int64_t ns_of(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

namespace {
std::atomic<std::uint64_t> g_file_changes{0};
std::atomic<std::int64_t> g_file_clock_offset_ns{0};  // test hook: w32test::AgeFileTimes
}  // namespace

void note_file_change() { g_file_changes.fetch_add(1, std::memory_order_acq_rel); }

std::uint64_t file_changes() { return g_file_changes.load(std::memory_order_acquire); }

std::int64_t now_ns() {
  struct timespec t {};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return ns_of(t) + g_file_clock_offset_ns.load(std::memory_order_relaxed);
}

namespace {

// The spellings chosen before. A path that resolved only by looking through
// folders (some component differs in case from the name on disk) is kept with
// the identity of each folder whose listing chose a spelling. It answers
// again while the resolved path exists and those folders are unchanged: an
// entry added, removed or renamed in a folder moves its times. A folder whose
// times lie within kRacyNs of now may change again within the same clock tick
// without its times moving, so it is listed anew until it has aged.
constexpr std::size_t kResolvedLimit = 256;

struct FolderStamp {
  std::string path;
  FileStamp stamp;
};

struct Resolved {
  std::string path;
  std::vector<FolderStamp> folders;
  // The path's last listed folder holds no entry of the name that follows
  // it, in any case: it is missing while that folder is unchanged.
  bool missing = false;
};

struct ResolvedCache {
  std::mutex mutex;
  std::unordered_map<std::string, Resolved> paths;  // normalized path -> resolution
};

ResolvedCache& resolved_cache() {
  static ResolvedCache* c = new ResolvedCache;  // outlives every caller
  return *c;
}

// The folder's identity, when it is a folder old enough to vouch for its
// listing by its identity alone. With scoped, inside a profile read scope a
// folder is looked at once, at its first check in the scope, while this
// process changes no file: the kept spellings below it answer in the
// scope's one state, as its profiles do.
bool settled_stamp(const std::string& folder, std::int64_t now, FolderStamp& out, bool scoped = false) {
  struct stat st {};
  const std::string looked = folder.empty() ? "." : folder;
  if (!scoped || looked.front() != '/' || !scoped_state(looked, st)) {
    if (::stat(looked.c_str(), &st) != 0) return false;
    if (scoped && looked.front() == '/') keep_scoped_state(looked, st);
  }
  if (!S_ISDIR(st.st_mode)) return false;
  out.path = folder;
  out.stamp = FileStamp::of(st);
  return out.stamp.settled_at(now);
}

// Whether a kept resolution holds: its path exists (unless it is kept as
// missing, or the caller looks for what lies below it itself: check_path
// false) and each folder read for it is unchanged.
bool still_resolves(const Resolved& r, std::int64_t now, LookedAt& looked, bool check_path = true) {
  if (!r.missing && check_path && !entry_exists(r.path, looked)) return false;
  for (const FolderStamp& f : r.folders) {
    FolderStamp current;
    if (!settled_stamp(f.path, now, current, /*scoped=*/true) || current.stamp != f.stamp) return false;
  }
  return true;
}

}  // namespace

std::string resolve_case(const std::string& normalized, LookedAt* looked_out) {
  LookedAt scratch;
  LookedAt& looked = looked_out ? *looked_out : scratch;
  looked.forget();
  if (normalized.empty()) return normalized;
  const bool absolute = normalized.front() == '/';
  const std::int64_t now = now_ns();
  ResolvedCache& cache = resolved_cache();
  if (absolute) {
    // A spelling chosen before holds while its folders are unchanged. The
    // exact name need not be looked for first: it could only have come to
    // exist by an entry added to the first folder that was read, whose times
    // would have moved.
    Resolved known;
    {
      std::lock_guard lock(cache.mutex);
      if (auto it = cache.paths.find(normalized); it != cache.paths.end()) known = it->second;
    }
    if (!known.path.empty() && still_resolves(known, now, looked)) {
      looked.missing = known.missing;  // no spelling of it in its unchanged folder
      return known.path;
    }
    looked.forget();
  }
  const bool trailing = normalized.size() > 1 && normalized.back() == '/';
  const std::vector<std::string_view> parts = split(normalized);
  std::string prefix = absolute ? "/" : "";
  std::size_t first = 0;  // the first component still to resolve
  bool existing = true;   // every component so far exists
  bool cacheable = absolute;
  Resolved made;
  // The deepest folder of the path that resolved before by reading folders
  // and whose folders read are unchanged: the names below it are looked for
  // from there (the names of one folder are often asked for one after the
  // other). Whether it still exists is told by the look at the next name
  // in it; only when that name is not there is the folder itself looked at.
  // While it holds, the path as asked cannot exist exactly either (an exact
  // spelling would be an entry added to its first folder read).
  bool kept_folder = false;
  auto from_the_top = [&] {
    prefix = absolute ? "/" : "";
    first = 0;
    made = Resolved{};
    kept_folder = false;
  };
  if (absolute && parts.size() > 1) {
    std::vector<std::string> folders;
    std::string lead = "/";
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      if (lead.size() > 1) lead += '/';
      lead += parts[i];
      folders.push_back(lead);
    }
    for (std::size_t i = folders.size(); i-- > 0;) {
      Resolved known;
      {
        std::lock_guard lock(cache.mutex);
        auto it = cache.paths.find(folders[i]);
        if (it == cache.paths.end() || it->second.missing) continue;
        known = it->second;
      }
      LookedAt unused;
      if (!still_resolves(known, now, unused, /*check_path=*/false)) continue;
      prefix = known.path;
      made.folders = std::move(known.folders);
      first = i + 1;
      kept_folder = true;
      break;
    }
  }
  // Exact all the way, or else the deepest folder of the path that exists
  // as written: every component above it exists as written too, and the
  // one below it does not (looked for from the deep end, since a name is
  // mostly missing near it).
  std::size_t exact_up_to = 0;  // components known to exist as written
  auto exact_prefix = [&] {
    if (entry_exists(normalized, looked)) return true;
    exact_up_to = 0;
    std::string lead = normalized;
    for (std::size_t n = parts.size(); n-- > 1;) {
      const std::size_t slash = lead.rfind('/', lead.size() - (lead.back() == '/' ? 2 : 1));
      if (slash == std::string::npos || slash == 0) break;
      lead.resize(slash);
      if (entry_exists(lead)) {
        exact_up_to = n;
        break;
      }
    }
    return false;
  };
  if (!kept_folder && exact_prefix()) return normalized;
  auto keep = [&](const std::string& key, const std::string& resolved, bool missing) {
    Resolved entry{resolved, made.folders, missing};
    std::lock_guard lock(cache.mutex);
    if (cache.paths.size() >= kResolvedLimit && !cache.paths.contains(key)) cache.paths.clear();
    cache.paths[key] = std::move(entry);
  };
  for (;;) {
    std::string asked = absolute ? "/" : "";  // the path as asked, up to the component
    for (std::size_t i = 0; i < first; ++i) {
      if (asked.size() > 1) asked += '/';
      asked += parts[i];
    }
    bool restart = false;
    for (std::size_t i = first; i < parts.size(); ++i) {
      const std::string_view part = parts[i];
      std::string folder = prefix;
      if (!prefix.empty() && prefix.back() != '/') prefix += '/';
      if (!asked.empty() && asked.back() != '/') asked += '/';
      asked += part;
      bool read_folder = false;
      looked.forget();
      if (existing && part != "..") {
        std::string exact = prefix + std::string(part);
        if (i < exact_up_to) {
          prefix = std::move(exact);
          continue;
        }
        if ((i == exact_up_to && !kept_folder) || !entry_exists(exact, looked)) {
          if (kept_folder && i == first && !entry_exists(folder)) {
            // The kept folder is gone: its path is resolved anew.
            restart = true;
            break;
          }
          // The folder's identity is taken before its listing: a change in
          // between leaves the stamp older than the listing, never newer.
          FolderStamp stamp;
          if (cacheable && !settled_stamp(folder, now, stamp)) cacheable = false;
          std::string found = case_match(folder, part);
          // Kept either way: with no spelling of the name, while this folder
          // is unchanged none can have come to exist.
          if (cacheable) made.folders.push_back(std::move(stamp));
          if (found.empty()) {
            existing = false;
          } else {
            prefix += found;
            read_folder = true;
            looked.forget();  // found in another spelling: not looked at as such
          }
        }
      }
      if (!read_folder) prefix += part;
      // Each folder of the path from the first one that needed a folder read
      // on is kept for the names below it.
      if (cacheable && existing && !made.folders.empty() && i + 1 < parts.size()) keep(asked, prefix, false);
    }
    if (!restart) break;
    from_the_top();
    existing = true;
    cacheable = absolute;
    if (exact_prefix()) return normalized;
  }
  // The last look was at the path answered only when its last name was
  // found as written; a last name no spelling of which is in its folder is
  // missing, and so is all below a missing folder.
  if (trailing) looked.forget();
  if (!existing) {
    looked.valid = false;
    looked.missing = true;
  }
  if (trailing && prefix.back() != '/') prefix += '/';
  if (cacheable && !made.folders.empty()) keep(normalized, prefix, !existing);
  return prefix;
}

std::string host_path(std::string_view path, LookedAt* looked) {
  std::string n = normalize_path(path);
  seed_if_under_windows_dir(n);
  LookedAt scratch;
  LookedAt& l = looked ? *looked : scratch;
  std::string host = resolve_case(n, &l);
  // Inside a read scope the look at a regular file is the scope's look at
  // it: a profile read of the same file in the scope takes it.
  if (l.valid && S_ISREG(l.st.st_mode) && !host.empty() && host.front() == '/') keep_scoped_state(host, l.st);
  return host;
}

std::string absolute_path(const std::string& host) {
  if (!host.empty() && host.front() == '/') return host;
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return host;
  return normalize_path(std::string(cwd) + "/" + host);
}

namespace {

// The real path of a folder: the kernel resolves the whole path once and the
// descriptor's link in /proc names what it reached. Empty when there is no
// such folder; without /proc the C library walks the path.
std::string real_folder_of(const std::string& path) {
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd >= 0) {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(link, buf, sizeof buf);
    ::close(fd);
    // A file removed meanwhile shows as "<path> (deleted)": the walk decides then.
    if (n > 0 && n < static_cast<ssize_t>(sizeof buf) && buf[0] == '/' &&
        !std::string_view(buf, static_cast<std::size_t>(n)).ends_with(" (deleted)"))
      return std::string(buf, static_cast<std::size_t>(n));
  } else if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == EACCES || errno == ENAMETOOLONG) {
    return {};
  }
  char real[PATH_MAX];
  return ::realpath(path.c_str(), real) ? std::string(real) : std::string();
}

}  // namespace

std::string real_path_of(const std::string& path) {
  // The file itself is not opened: a library's path is resolved before the
  // loader opens it, which it should do once. Its links are followed by hand
  // to the last name, which is then in its folder's real path.
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    const std::size_t slash = at.rfind('/');
    const std::string_view base = slash == std::string::npos ? std::string_view(at) : std::string_view(at).substr(slash + 1);
    if (base.empty() || base == "." || base == "..") return real_folder_of(at);
    const std::string folder = slash == std::string::npos ? std::string(".") : at.substr(0, slash == 0 ? 1 : slash);
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), buf, sizeof buf);
    if (n > 0 && n < static_cast<ssize_t>(sizeof buf)) {
      const std::string target(buf, static_cast<std::size_t>(n));
      at = target.front() == '/' ? target : (folder == "/" ? "/" : folder + "/") + target;
      continue;
    }
    if (n >= 0) break;  // a link too long to follow: the C library decides
    if (errno != EINVAL) {
      if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == EACCES || errno == ENAMETOOLONG)
        return {};
      break;
    }
    // No link: the name in its folder's real path.
    std::string real = real_folder_of(folder);
    if (real.empty()) return {};
    if (real.back() != '/') real += '/';
    return real + std::string(base);
  }
  char real[PATH_MAX];
  return ::realpath(path.c_str(), real) ? std::string(real) : std::string();
}

DWORD error_from_errno(int err, const std::string& host_path) {
  switch (err) {
    case ENOENT: {
      std::string folder = host_path;
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      auto slash = folder.rfind('/');
      if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
      folder.resize(slash == 0 ? 1 : slash);
      struct stat st;
      if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
      return ERROR_FILE_NOT_FOUND;
    }
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case EIO: return ERROR_GEN_FAILURE;
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace w32::detail

namespace w32test {
void AgeFileTimes(std::int64_t ms) { w32::detail::g_file_clock_offset_ns.store(ms * 1'000'000); }
}  // namespace w32test

namespace w32 {

std::string HostPath(std::string_view path) { return detail::host_path(path); }

std::string NormalizedPath(std::string_view path) { return detail::normalize_path(path); }

std::string HostFileName(std::string_view name) {
  std::string s(name);
  std::size_t base = s.find_last_of("/\\");
  base = base == std::string::npos ? 0 : base + 1;
  std::size_t dot = s.rfind('.');
  if (dot == std::string::npos || dot < base) return s;
  std::string ext = s.substr(dot);
  if (::strcasecmp(ext.c_str(), ".dll") == 0) return s.substr(0, dot) + ".so";
  if (::strcasecmp(ext.c_str(), ".exe") == 0) return s.substr(0, dot);
  return s;
}

}  // namespace w32
