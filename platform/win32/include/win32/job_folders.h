// Folders of a job's temporary files (pages scanned ahead) that do not
// outlive the process that made them: removed when the process is ended by
// a signal, and, when it was killed outright, by the next job that makes one.
#pragma once

#include "win32/types.h"

#include <string>
#include <string_view>

namespace w32 {
// A new folder of the caller's alone (0700) inside the existing folder
// parent, named prefix, this process's id, "." and six characters nobody can
// predict; its host path, without a trailing separator, into *path. The
// folders of that form whose process no longer runs (left by a killed job)
// are removed first (RemoveLeftoverJobFolders). Until ReleaseJobFolder, the
// folder and its files are removed when the process ends on SIGTERM, SIGINT
// or SIGHUP whose action was the default one (the signal then ends the
// process as it would have). FALSE with the last error set as
// CreatePrivateFolder sets it.
W32_EXPORT BOOL CreateJobFolder(std::string_view parent, std::string_view prefix, std::string* path);
// Claims a new, empty file at path for the caller alone (0600 whatever the
// umask; never one that is there already, never through a link): FALSE with
// ERROR_FILE_EXISTS or another last error.
W32_EXPORT BOOL CreateJobFile(std::string_view path);
// The folder is no longer removed at a signal (its owner removes it now).
W32_EXPORT void ReleaseJobFolder(std::string_view path);
// Removes the folders in parent named prefix, a process id, "." and six
// letters or digits, whose process no longer runs: only plain folders (never
// a link) owned by this user, and in them only what is not a folder (links
// are removed, never followed); the folder goes when that empties it. The
// number of folders removed.
W32_EXPORT int RemoveLeftoverJobFolders(std::string_view parent, std::string_view prefix);
}  // namespace w32
