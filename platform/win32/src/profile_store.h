// Safe storage of small text files shared between processes: the profiles
// (INI files) and the registry's hive files.
//
// Every operation locks a lock file beside the stored file (".<name>.lock",
// flock: shared to read, exclusive to change), reads the whole file, and a
// change writes the whole new content to a temporary file in the same folder
// (".<name>.tmp-<pid>-<n>"), syncs it and renames it over the old file. Readers
// therefore see either the old or the new file, never a mix, and a write that
// fails or is killed leaves the old file byte for byte. Temporary files left by
// a killed writer are removed by the next writer of the same file, which holds
// the exclusive lock and so knows no other writer is busy with it.
#pragma once

#include "win32/types.h"

#include <string>
#include <string_view>
#include <sys/stat.h>

namespace w32::detail {

// A held lock on the lock file beside a stored file; released on destruction.
class StoreLock {
 public:
  StoreLock() = default;
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  ~StoreLock();
  // Blocks until the lock is held. With create, a missing lock file is made
  // (writers); readers pass false and, finding no lock file, read unlocked,
  // which is safe since a file is only ever replaced whole. Answers
  // ERROR_SUCCESS or the error of opening the lock file
  // (ERROR_PATH_NOT_FOUND when the folder is missing). Lock files are 0600;
  // one that another user made is replaced by a private lock of the caller's
  // in the runtime folder (setting runtime_dir).
  // With any_case the lock file's name is the stored file's name with ASCII
  // letters folded to lower case: one lock for every case spelling of a name,
  // so that callers resolving names without regard to case exclude one
  // another while a file is made (they look the name up again under it).
  DWORD acquire(const std::string& path, bool exclusive, bool create, bool any_case = false);

 private:
  int fd_ = -1;
};

struct StoredFile {
  bool exists = false;
  std::string bytes;
  struct stat info {};
};

// Reads the whole file. A missing file (or a missing folder) is not an error:
// exists stays false. Other failures answer a Windows error code.
DWORD read_stored(const std::string& path, StoredFile& out);

// ERROR_ACCESS_DENIED when the file exists and may not be changed: it lacks
// the owner's write permission (whoever the caller is), it is not a regular
// file, or the caller may not write it.
DWORD check_replaceable(const std::string& path, const StoredFile& old);

// Replaces the file's content by bytes (temporary file, sync, rename, sync of
// the folder). The new file keeps the old one's permission bits (and owner,
// when the caller may set it); a new file gets 0666 less the umask.
DWORD replace_stored(const std::string& path, std::string_view bytes, const StoredFile& old);

// The Windows error code for an errno value.
DWORD store_error(int error);

// Names compare without regard to the case of ASCII letters, never by the
// process locale.
inline bool same_name(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// The lock file's path for a stored file (see StoreLock::acquire).
std::string lock_path(const std::string& path, bool any_case = false);

// The folder part of a path ("." when it has none) and the name part.
std::string folder_of(const std::string& path);
std::string name_of(const std::string& path);

}  // namespace w32::detail
