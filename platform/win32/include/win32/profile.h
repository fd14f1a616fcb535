// Private profiles (INI files).
//
// Several processes of the system (controller, data source, settings program,
// more than one application at a time) read and write the same INI files, so
// every call sees the file as it is on disk now (a parsed copy is kept per
// process and checked against the file's identity at each call; see
// docs/architecture.md), and every write goes straight to disk. A write holds an exclusive lock on a lock file beside the
// profile (".<name>.lock"), writes the whole new file to a temporary file in
// the same folder, syncs it and renames it over the old one; a failed or
// interrupted write leaves the old file exactly as it was. Reads hold the same
// lock shared. The flush form of the write (everything null) has nothing left
// to do and answers TRUE.
//
// Names and values:
//   - Section and key names are trimmed of blanks (space, tab) and compared
//     without regard to the case of ASCII letters. When a file holds a section
//     or a key twice, the first one counts.
//   - A value read is trimmed, then one pair of matching enclosing quotes
//     ("..." or '...') is removed.
//   - Lines starting with ';' are comments. Lines that are neither a section
//     header, a comment nor "key=value" (and keys before the first section)
//     are kept as they are but carry no key.
//   - Files are written with CR LF line ends, "[Section]" headers and
//     "key=value" lines without blanks around '='; reading accepts LF line ends
//     and a UTF-8 byte order mark (kept on rewrite). A new section goes to the
//     end of the file, a new key after the last key of its section.
//   - A write refuses (FALSE, ERROR_INVALID_PARAMETER, file unchanged) a name or
//     value holding CR or LF, a section name holding ']', a key that is empty
//     or holds '=' or begins with '[' or ';', and a section entry without '='.
//   - A write to a file without the owner's write permission fails with
//     ERROR_ACCESS_DENIED whoever the caller is; a write into a folder that
//     does not exist fails with ERROR_PATH_NOT_FOUND (no folder is created).
//     A replaced file keeps its permission bits (and, for a privileged caller,
//     its owner); as it is replaced by a rename, the folder must be writable
//     too, and a hard link to the old file keeps the old content.
//   - A file name without any separator names a file in the Windows directory;
//     a null file name is "win.ini" there.
//
// Reads copy at most size - 1 bytes and cut on a UTF-8 character boundary;
// they answer the number of bytes copied (without the terminator). A cut value
// also sets ERROR_MORE_DATA; a value found sets ERROR_SUCCESS and a default
// answer ERROR_FILE_NOT_FOUND. The list forms (section names, key names, a
// section's lines) answer zero-terminated strings followed by one more zero;
// cut, they end in two zeros within the buffer and answer at most size - 2.
#pragma once

#include "win32/types.h"

#include <cstddef>
#include <string_view>

extern "C" {
// The value, or the default (null reads as "", trailing blanks removed) when
// the file, section or key is missing; "key=" reads as "". A null section lists
// the section names, a null key the key names of the section (an empty list
// when it is missing; the default is not used for lists).
W32_EXPORT DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer,
                                                 DWORD size, LPCSTR file);
// Optional '-' and the leading decimal digits of the value (no '+', no hex;
// wraps modulo 2^32); a value without leading digits reads 0; a missing or
// empty value answers the default.
W32_EXPORT UINT WINAPI GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT default_value, LPCSTR file);
// Sets the key (created at the end of its section; a missing file or section
// is created); a null value deletes the key, a null key the whole section.
// All three null: flush, TRUE.
W32_EXPORT BOOL WINAPI WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file);
// The section's "key=value" lines (keys trimmed, values trimmed, quotes kept).
W32_EXPORT DWORD WINAPI GetPrivateProfileSectionA(LPCSTR section, LPSTR buffer, DWORD size, LPCSTR file);
// Replaces the section's keys by the "key=value" strings of a list ending in an
// empty string (comments in the section stay); a null list deletes the section.
W32_EXPORT BOOL WINAPI WritePrivateProfileSectionA(LPCSTR section, LPCSTR lines, LPCSTR file);
W32_EXPORT DWORD WINAPI GetPrivateProfileSectionNamesA(LPSTR buffer, DWORD size, LPCSTR file);

// The same on "win.ini" in the Windows directory.
W32_EXPORT DWORD WINAPI GetProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer,
                                          DWORD size);
W32_EXPORT UINT WINAPI GetProfileIntA(LPCSTR section, LPCSTR key, INT default_value);
W32_EXPORT BOOL WINAPI WriteProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value);
W32_EXPORT DWORD WINAPI GetProfileSectionA(LPCSTR section, LPSTR buffer, DWORD size);
W32_EXPORT BOOL WINAPI WriteProfileSectionA(LPCSTR section, LPCSTR lines);
}

namespace w32 {
// One edit of a profile: value null deletes the key, key (and value) null the
// whole section.
struct ProfileEdit {
  LPCSTR section;
  LPCSTR key;
  LPCSTR value;
};
// Makes the edits in turn, as WritePrivateProfileStringA would one after the
// other, but as one replacement of the file: other processes see the file
// before or after all of them, and a file the edits would leave as it is is
// not written at all. An edit WritePrivateProfileStringA refuses makes the
// whole call refuse (FALSE, ERROR_INVALID_PARAMETER, file unchanged).
W32_EXPORT BOOL WriteProfileEdits(LPCSTR file, const ProfileEdit* edits, std::size_t count);

// The rules above, for code that holds edits of its own and answers reads
// from them before they are written.
// Whether two section or key names name the same one: trimmed of blanks,
// ASCII letters of either case.
W32_EXPORT bool SameProfileName(std::string_view a, std::string_view b);
// A stored value as a read answers it: trimmed, then one pair of matching
// enclosing quotes removed.
W32_EXPORT std::string_view ProfileValueAsRead(std::string_view stored);
// GetPrivateProfileIntA's answer for a value as read.
W32_EXPORT UINT ProfileIntValue(std::string_view value, INT default_value);
// Whether WriteProfileEdits takes the edit; one it does not take makes the
// whole call refuse.
W32_EXPORT bool ProfileEditAccepted(const ProfileEdit& edit);

// Reads of one state of the profiles. While a scope lives on a thread, each
// profile the thread reads is looked at on disk once, at its first read in the
// scope; later reads of it in the scope answer from that look, as though they
// had all been made together. Any change this process makes to a file through
// the platform (a profile write, a copy, a move, a deletion, a write through a
// handle; from any thread) ends that, so the scope's own writes are read back
// at once. A missing file is looked for at every read. Meant for code that
// builds one set of parameters from many keys and waits for nothing in
// between: another process's write is read at the first read after the scope.
// Scopes nest; the outermost one decides. The registry's hives are read in
// the scope's one state too: a hive is looked at once, and this process's own
// changes (a registry write as well) are read back at once.
class W32_EXPORT ProfileReadScope {
 public:
  ProfileReadScope();
  ~ProfileReadScope();
  ProfileReadScope(const ProfileReadScope&) = delete;
  ProfileReadScope& operator=(const ProfileReadScope&) = delete;
};
}  // namespace w32

#define GetPrivateProfileString GetPrivateProfileStringA
#define GetPrivateProfileInt GetPrivateProfileIntA
#define WritePrivateProfileString WritePrivateProfileStringA
#define GetPrivateProfileSection GetPrivateProfileSectionA
#define WritePrivateProfileSection WritePrivateProfileSectionA
#define GetPrivateProfileSectionNames GetPrivateProfileSectionNamesA
#define GetProfileString GetProfileStringA
#define GetProfileInt GetProfileIntA
#define WriteProfileString WriteProfileStringA
#define GetProfileSection GetProfileSectionA
#define WriteProfileSection WriteProfileSectionA
