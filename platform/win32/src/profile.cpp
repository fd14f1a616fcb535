// Private profiles: INI files read and written through, with Windows semantics.

#include "layout.h"
#include "profile_store.h"

#include "win32/error.h"
#include "win32/paths.h"
#include "win32/profile.h"
#include "win32/settings.h"
#include "win32/system.h"
#include "win32/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <ctime>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using namespace w32::detail;

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::size_t npos = std::string::npos;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Up to the first zero byte: what a C caller can see of a text.
std::string_view up_to_zero(std::string_view s) { return s.substr(0, s.find('\0')); }

// One line of a profile, as stored (without its line end). The text lies in
// the file's bytes or, for a line an edit made, in the document's own store.
struct Line {
  enum class Kind { other, section, key };
  Kind kind = Kind::other;
  std::string_view text;
  std::size_t name_begin = 0;   // section or key name within text, trimmed
  std::size_t name_size = 0;
  std::size_t value_begin = 0;  // key lines: the first byte after '='

  std::string_view name() const { return text.substr(name_begin, name_size); }
  std::string_view raw_value() const { return text.substr(value_begin); }
};

// Section names hashed and compared without regard to ASCII case, the way
// same_name compares them.
struct FoldedHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const {
    std::uint64_t h = 1469598103934665603ull;
    for (char c : s) {
      const char f = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      h = (h ^ static_cast<unsigned char>(f)) * 1099511628211ull;
    }
    return static_cast<std::size_t>(h);
  }
};
struct FoldedEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return same_name(a, b); }
};

// A profile's lines. Reads look at the file's bytes in place, without copying
// a line; only the lines an edit makes are stored apart.
class Document {
 public:
  Document() = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Takes the file's bytes and splits them into lines.
  void load(std::string bytes);
  const std::string& bytes() const { return bytes_; }
  // A text that lives as long as the document.
  std::string_view own(std::string text) { return owned_.emplace_back(std::move(text)); }

  // Where each section name first stands. Only for a document that is no
  // longer changed (the cached ones): an edit moves the lines.
  void index_sections();
  bool indexed() const { return indexed_; }
  std::size_t indexed_section(std::string_view name) const {
    auto it = sections_.find(name);
    return it == sections_.end() ? std::string::npos : it->second;
  }

  bool bom = false;
  std::vector<Line> lines;

 private:
  std::string bytes_;
  std::deque<std::string> owned_;  // elements never move
  bool indexed_ = false;
  std::unordered_map<std::string_view, std::size_t, FoldedHash, FoldedEqual> sections_;
};

Line classify(std::string_view t, bool& in_section) {
  Line line;
  line.text = t;
  std::size_t b = 0;
  while (b < t.size() && is_blank(t[b])) ++b;
  if (b == t.size()) return line;
  if (t[b] == '[') {
    std::size_t close = t.find(']', b + 1);
    if (close == npos) return line;  // not a header: kept, carries nothing
    std::string_view name = trim(t.substr(b + 1, close - b - 1));
    line.kind = Line::Kind::section;
    line.name_begin = static_cast<std::size_t>(name.data() - t.data());
    line.name_size = name.size();
    in_section = true;
    return line;
  }
  if (t[b] == ';' || !in_section) return line;
  std::size_t eq = t.find('=', b);
  if (eq == npos) return line;
  std::string_view name = trim(t.substr(b, eq - b));
  if (name.empty()) return line;
  line.kind = Line::Kind::key;
  line.name_begin = b;
  line.name_size = name.size();
  line.value_begin = eq + 1;
  return line;
}

void Document::load(std::string bytes) {
  bytes_ = std::move(bytes);
  std::string_view rest = bytes_;
  bom = rest.starts_with(kBom);
  if (bom) rest.remove_prefix(kBom.size());
  lines.clear();
  lines.reserve(static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\n')) + 1);
  bool in_section = false;
  while (!rest.empty()) {
    std::size_t eol = rest.find('\n');
    std::string_view text = rest.substr(0, eol);
    rest.remove_prefix(eol == npos ? rest.size() : eol + 1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    lines.push_back(classify(text, in_section));
  }
}

void Document::index_sections() {
  sections_.clear();
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].kind == Line::Kind::section) sections_.try_emplace(lines[i].name(), i);  // the first one counts
  indexed_ = true;
}

std::string serialize(const Document& doc) {
  std::size_t total = doc.bom ? kBom.size() : 0;
  for (const Line& l : doc.lines) total += l.text.size() + 2;
  std::string out;
  out.reserve(total);
  if (doc.bom) out += kBom;
  for (const Line& l : doc.lines) {
    out += l.text;
    out += "\r\n";
  }
  return out;
}

Line section_line(Document& doc, std::string_view name) {
  std::string text;
  text.reserve(name.size() + 2);
  text.append("[").append(name).append("]");
  bool in_section = false;
  return classify(doc.own(std::move(text)), in_section);
}

Line key_line(Document& doc, std::string_view name, std::string_view value) {
  std::string text;
  text.reserve(name.size() + 1 + value.size());
  text.append(name).append("=").append(value);
  Line line;
  line.kind = Line::Kind::key;
  line.text = doc.own(std::move(text));
  line.name_begin = 0;
  line.name_size = name.size();
  line.value_begin = name.size() + 1;
  return line;
}

std::size_t find_section(const Document& doc, std::string_view name) {
  if (doc.indexed()) return doc.indexed_section(name);
  for (std::size_t i = 0; i < doc.lines.size(); ++i)
    if (doc.lines[i].kind == Line::Kind::section && same_name(doc.lines[i].name(), name)) return i;
  return npos;
}

// The index after the last line of the section whose header is at header.
std::size_t section_end(const Document& doc, std::size_t header) {
  std::size_t i = header + 1;
  while (i < doc.lines.size() && doc.lines[i].kind != Line::Kind::section) ++i;
  return i;
}

std::size_t find_key(const Document& doc, std::size_t header, std::string_view key) {
  std::size_t end = section_end(doc, header);
  for (std::size_t i = header + 1; i < end; ++i)
    if (doc.lines[i].kind == Line::Kind::key && same_name(doc.lines[i].name(), key)) return i;
  return npos;
}

// A value as read: trimmed, then one pair of matching enclosing quotes removed.
std::string_view read_value(std::string_view raw) {
  std::string_view v = trim(up_to_zero(raw));
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return v;
}

// Names in the order first met, each once without regard to ASCII case: a
// set of the folded names seen keeps it linear.
class UniqueNames {
 public:
  void add(std::string_view name) {
    std::string folded(name);
    for (char& c : folded)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (seen_.insert(std::move(folded)).second) names_.emplace_back(name);
  }
  std::vector<std::string> take() { return std::move(names_); }

 private:
  std::vector<std::string> names_;
  std::unordered_set<std::string> seen_;
};

std::vector<std::string> section_names(const Document& doc) {
  UniqueNames names;
  for (const Line& l : doc.lines)
    if (l.kind == Line::Kind::section) names.add(up_to_zero(l.name()));
  return names.take();
}

std::vector<std::string> key_names(const Document& doc, std::size_t header) {
  UniqueNames names;
  std::size_t end = section_end(doc, header);
  for (std::size_t i = header + 1; i < end; ++i)
    if (doc.lines[i].kind == Line::Kind::key) names.add(up_to_zero(doc.lines[i].name()));
  return names.take();
}

// Copies a value, cut to size - 1 bytes on a character boundary.
DWORD answer_value(std::string_view text, LPSTR buffer, DWORD size, DWORD found_error) {
  if (buffer == nullptr || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::size_t n = w32::Utf8FitLength(text, size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  SetLastError(n < text.size() ? ERROR_MORE_DATA : found_error);
  return static_cast<DWORD>(n);
}

// Copies a list of strings, each zero-terminated, followed by one more zero.
// When the list does not fit it is cut to size - 2 bytes and ends in two zeros.
DWORD answer_list(const std::vector<std::string>& items, LPSTR buffer, DWORD size, DWORD found_error) {
  if (buffer == nullptr || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string joined;
  for (const auto& item : items) {
    joined += item;
    joined += '\0';
  }
  if (size == 1) {
    buffer[0] = '\0';
    SetLastError(joined.empty() ? found_error : ERROR_MORE_DATA);
    return 0;
  }
  if (joined.size() + 1 <= size) {
    std::memcpy(buffer, joined.data(), joined.size());
    buffer[joined.size()] = '\0';
    if (joined.empty()) buffer[1] = '\0';
    SetLastError(found_error);
    return static_cast<DWORD>(joined.size());
  }
  std::size_t n = w32::Utf8FitLength(joined, size - 2);
  std::memcpy(buffer, joined.data(), n);
  buffer[n] = '\0';
  buffer[n + 1] = '\0';
  SetLastError(ERROR_MORE_DATA);
  return static_cast<DWORD>(n);
}

std::string windows_directory() {
  std::string dir(MAX_PATH, '\0');
  UINT n = GetWindowsDirectoryA(dir.data(), static_cast<UINT>(dir.size()));
  if (n >= dir.size()) {
    dir.assign(n, '\0');
    n = GetWindowsDirectoryA(dir.data(), static_cast<UINT>(dir.size()));
  }
  dir.resize(n < dir.size() ? n : 0);
  return dir;
}

// The host path of a profile: a bare file name lies in the Windows directory,
// a null name is "win.ini" there. A symbolic link is followed, so the lock and
// the replacement concern the file itself (linked tells). Empty for an empty
// name. found tells whether the look at the name found a file that is no
// link (a regular file or anything else), a moment ago.
std::string profile_path(LPCSTR file, bool* linked = nullptr, bool* found = nullptr) {
  if (linked) *linked = false;
  if (found) *found = false;
  std::string_view name = file ? std::string_view(file) : std::string_view("win.ini");
  if (name.empty()) return {};
  std::string host;
  LookedAt looked;
  if (name.find_first_of("\\/") == npos)
    host = windows_directory() + "/" + std::string(name);
  else
    host = w32::detail::host_path(name, &looked);
  struct stat& st = looked.st;
  if (!looked.valid && !looked.missing) looked.valid = ::lstat(host.c_str(), &st) == 0;
  if (looked.valid && S_ISLNK(st.st_mode)) {
    if (linked) *linked = true;
    if (char* real = ::realpath(host.c_str(), nullptr)) {
      host = real;
      std::free(real);
    }
  } else if (found) {
    *found = looked.valid;
  }
  return host;
}

// The process's cache of profiles read: the host path each name resolved to,
// and the parsed document of each host file with the identity of the file it
// came from (device, inode, size, modification and change times). Every read
// checks the identity with one stat: our writers replace a file by rename, so
// a change by any process shows as another inode; a file rewritten in place
// (an editor) shows by its times and size. A file whose times lie within
// kRacyNs of the moment it was read may still change without its times
// changing (file times advance in clock ticks), so such an entry is checked
// against the file's bytes until it has aged.
constexpr std::size_t kCacheLimit = 64;

struct CachedDocument {
  FileStamp stamp;
  bool settled = false;  // old enough that its identity alone vouches for it
  std::shared_ptr<const Document> doc;
  // Whether this process may replace the file, as the kernel answered for
  // the file with this identity (a change of its mode, owner or access list
  // moves its change time).
  bool access_known = false;
  DWORD access = ERROR_SUCCESS;
};

// A name whose file was found missing: the folder it would lie in, as that
// folder was just before the look, and this process's count of file changes
// then. While the folder's stamp holds (no entry of it added, removed or
// renamed under any spelling, by any process) and this process has changed
// no file, the file is still missing. Only a settled folder vouches for it.
struct MissingFile {
  std::string folder;
  FileStamp stamp;
  std::uint64_t changes = 0;
};

struct ProfileCache {
  std::mutex mutex;
  std::unordered_map<std::string, std::string> paths;  // name key -> host path
  std::unordered_map<std::string, CachedDocument> docs;  // host path -> document
  std::unordered_map<std::string, MissingFile> missing;  // name key -> where it was not
};

ProfileCache& cache() {
  static ProfileCache* c = new ProfileCache;  // outlives every caller
  return *c;
}

bool same_file(const CachedDocument& c, const struct stat& st) { return c.stamp == FileStamp::of(st); }

// What decides the host path of a name besides the name: the folders the
// platform's settings give.
std::string name_key(LPCSTR file) {
  std::string key = file ? file : "win.ini";
  key.append(1, '\0').append(w32::GetSetting("windows_dir")).append(1, '\0').append(w32::GetSetting("install_dir"));
  return key;
}

std::shared_ptr<const Document> remember(const std::string& host, StoredFile& stored, std::int64_t read_at) {
  ProfileCache& c = cache();
  std::lock_guard lock(c.mutex);
  if (c.docs.size() >= kCacheLimit && !c.docs.contains(host)) c.docs.clear();
  CachedDocument& entry = c.docs[host];
  if (!entry.doc || entry.doc->bytes() != stored.bytes) {
    auto doc = std::make_shared<Document>();
    doc->load(std::move(stored.bytes));
    doc->index_sections();
    entry.doc = std::move(doc);
  }
  // What was known of another state of the file holds no longer.
  if (!same_file(entry, stored.info)) entry.access_known = false;
  entry.stamp = FileStamp::of(stored.info);
  entry.settled = entry.stamp.settled_at(read_at);
  return entry.doc;
}

void forget_path(const std::string& key) {
  ProfileCache& c = cache();
  std::lock_guard lock(c.mutex);
  c.paths.erase(key);
}

void remember_path(const std::string& key, const std::string& host) {
  ProfileCache& c = cache();
  std::lock_guard lock(c.mutex);
  if (c.paths.size() >= kCacheLimit && !c.paths.contains(key)) c.paths.clear();
  c.paths[key] = host;
}

// Whether a name was found missing before and nothing since can have made
// it: one stat of the folder it would lie in.
bool known_missing(const std::string& key) {
  MissingFile seen;
  {
    ProfileCache& c = cache();
    std::lock_guard lock(c.mutex);
    auto it = c.missing.find(key);
    if (it == c.missing.end()) return false;
    seen = it->second;
  }
  struct stat st {};
  if (seen.changes == file_changes() && ::stat(seen.folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
      FileStamp::of(st) == seen.stamp)
    return true;
  ProfileCache& c = cache();
  std::lock_guard lock(c.mutex);
  c.missing.erase(key);
  return false;
}

// The state of the folder a host file would lie in, taken before the file is
// looked for; an empty folder name when it cannot vouch for a missing file.
MissingFile folder_before_look(const std::string& host) {
  MissingFile seen;
  const std::size_t slash = host.rfind('/');
  if (host.empty() || host.front() != '/' || slash == npos) return seen;
  seen.changes = file_changes();
  const std::int64_t looked_at = now_ns();
  std::string folder = slash == 0 ? std::string("/") : host.substr(0, slash);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return seen;
  seen.stamp = FileStamp::of(st);
  if (seen.stamp.settled_at(looked_at)) seen.folder = std::move(folder);
  return seen;
}

void remember_missing(const std::string& key, MissingFile seen) {
  if (seen.folder.empty()) return;
  ProfileCache& c = cache();
  std::lock_guard lock(c.mutex);
  if (c.missing.size() >= kCacheLimit && !c.missing.contains(key)) c.missing.clear();
  c.missing[key] = std::move(seen);
}

// The host path of a name that resolved before to a file that still exists,
// with the file's state; empty when there is none. With scoped, inside a read
// scope the scope's look at the file (a file function's in the scope, say)
// is taken for the state.
std::string known_path(const std::string& key, struct stat& st, bool scoped = false) {
  std::string host;
  {
    ProfileCache& c = cache();
    std::lock_guard lock(c.mutex);
    auto it = c.paths.find(key);
    if (it == c.paths.end()) return {};
    host = it->second;
  }
  if (struct stat seen {}; scoped && scoped_state(host, seen) && S_ISREG(seen.st_mode)) {
    st = seen;
    return host;
  }
  if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    forget_path(key);
    return {};
  }
  return host;
}

// The document of a known host file when what is cached is the file as it is
// now, by its identity alone (settled); null otherwise. With any_age a
// document of the same identity answers even before it has settled (see
// edit); vouched then tells whether it had.
std::shared_ptr<const Document> settled_document(const std::string& host, const struct stat& st,
                                                 bool any_age = false, bool* vouched = nullptr) {
  ProfileCache& c = cache();
  std::lock_guard lock(c.mutex);
  auto it = c.docs.find(host);
  if (it == c.docs.end() || !same_file(it->second, st) || !(it->second.settled || any_age)) return nullptr;
  if (vouched) *vouched = it->second.settled;
  return it->second.doc;
}

// Whether an existing file may be replaced (check_replaceable), answered for
// a cached file from what the kernel said before while the file is the same:
// a write that changes nothing asks so of the same file again and again. The
// answer is this process's; none of the system's processes changes its
// credentials while it runs.
DWORD replaceable(const std::string& host, const struct stat& st) {
  ProfileCache& c = cache();
  {
    std::lock_guard lock(c.mutex);
    auto it = c.docs.find(host);
    if (it != c.docs.end() && it->second.access_known && same_file(it->second, st)) return it->second.access;
  }
  StoredFile old;
  old.exists = true;
  old.info = st;
  const DWORD error = check_replaceable(host, old);
  std::lock_guard lock(c.mutex);
  if (auto it = c.docs.find(host); it != c.docs.end() && same_file(it->second, st)) {
    it->second.access_known = true;
    it->second.access = error;
  }
  return error;
}

// The document of a name that resolved before to a file that still exists,
// as the file is now (host and st tell the file); null when the name is not
// known or its file is gone.
// With any_age, a kept document of the file's identity answers before it
// has settled too (vouched then tells whether it had; see edit).
std::shared_ptr<const Document> known_document(const std::string& key, std::int64_t started,
                                               std::string* host_out = nullptr, struct stat* st_out = nullptr,
                                               bool any_age = false, bool* vouched = nullptr) {
  struct stat st {};
  std::string host = known_path(key, st, /*scoped=*/true);
  if (host.empty()) return nullptr;
  if (host_out) *host_out = host;
  if (st_out) *st_out = st;
  if (vouched) *vouched = true;
  if (auto doc = settled_document(host, st, any_age, vouched)) return doc;
  // Changed, or too young to be trusted by its identity: read it again. No
  // lock is needed, since a profile is only ever replaced whole.
  StoredFile stored;
  if (read_stored(host, stored) == ERROR_SUCCESS && stored.exists && S_ISREG(stored.info.st_mode)) {
    if (st_out) *st_out = stored.info;
    return remember(host, stored, started);
  }
  forget_path(key);
  return nullptr;
}

// The documents a thread's read scope has looked at (see ProfileReadScope),
// by name key, with the host file each came from, valid while this process
// has changed no file since.
struct ScopedDocument {
  std::shared_ptr<const Document> doc;
  std::string host;  // empty: not a file a write may decide on (a link, a relative name)
  struct stat st {};
};
struct ReadScope {
  int depth = 0;
  std::uint64_t changes = 0;
  std::unordered_map<std::string, ScopedDocument> docs;
  std::unordered_map<std::string, DWORD> attributes;  // path key -> GetFileAttributesA's answer
  std::unordered_map<std::string, struct stat> states;  // host path -> what a stat of it found
  // Whether the scope is open, forgetting what it saw once this process has
  // changed a file since.
  bool open() {
    if (depth == 0) return false;
    const std::uint64_t now = file_changes();
    if (changes != now) {
      docs.clear();
      attributes.clear();
      states.clear();
      changes = now;
    }
    return true;
  }
};
thread_local ReadScope t_scope;

std::shared_ptr<const Document> load_from_disk(LPCSTR file, const std::string& key, std::string* host_out = nullptr,
                                               struct stat* st_out = nullptr, bool any_age = false,
                                               bool* vouched = nullptr);

// What the thread's read scope saw of a name; null outside a scope or before
// its first look.
const ScopedDocument* scoped(const std::string& key) {
  if (!t_scope.open()) return nullptr;
  auto it = t_scope.docs.find(key);
  return it == t_scope.docs.end() ? nullptr : &it->second;
}

// Reads a profile for a read; null when it is missing or cannot be read.
std::shared_ptr<const Document> load(LPCSTR file) {
  const std::string key = name_key(file);
  if (t_scope.depth == 0) return load_from_disk(file, key);
  if (const ScopedDocument* seen = scoped(key)) return seen->doc;
  ScopedDocument entry;
  entry.doc = load_from_disk(file, key, &entry.host, &entry.st);
  // A missing file is looked for anew at every read, as outside a scope.
  if (entry.doc) return t_scope.docs.emplace(key, std::move(entry)).first->second.doc;
  return nullptr;
}

// The host path and state (host_out, st_out) are those of a file a write
// may be decided on: a name resolved to an absolute path that is no link.
// With any_age, a kept document of the file's identity answers before it
// has settled too (vouched tells whether it had; true for a file read).
std::shared_ptr<const Document> load_from_disk(LPCSTR file, const std::string& key, std::string* host_out,
                                               struct stat* st_out, bool any_age, bool* vouched) {
  const std::int64_t started = now_ns();
  if (vouched) *vouched = true;
  if (auto doc = known_document(key, started, host_out, st_out, any_age, vouched)) return doc;
  if (known_missing(key)) return nullptr;
  bool linked = false, found = false;
  std::string path = profile_path(file, &linked, &found);
  if (path.empty()) return nullptr;
  StoreLock lock;
  // A name missing before the lock may have been made meanwhile under another
  // spelling; one that was there is the file (its writers replace it whole,
  // under the name they find).
  if (lock.acquire(path, /*exclusive=*/false, /*create=*/false, /*any_case=*/true) == ERROR_SUCCESS && !found)
    path = profile_path(file, &linked, &found);
  // A link may point elsewhere at any time: its missing target is not kept;
  // nor is a file found a moment ago that is gone when read.
  MissingFile folder = linked || found ? MissingFile{} : folder_before_look(path);
  StoredFile stored;
  if (read_stored(path, stored) != ERROR_SUCCESS) return nullptr;
  if (!stored.exists) {
    remember_missing(key, std::move(folder));
    return nullptr;
  }
  if (!S_ISREG(stored.info.st_mode)) return nullptr;
  // A link may be pointed elsewhere at any time, and a relative name depends
  // on the working folder: such names are resolved anew at every call.
  if (!linked && path.front() == '/') {
    remember_path(key, path);
    if (host_out) *host_out = path;
    if (st_out) *st_out = stored.info;
  } else if (host_out) {
    host_out->clear();
  }
  return remember(path, stored, started);
}

const Document& empty_document() {
  static const Document* empty = new Document;
  return *empty;
}

// Changes a profile under the exclusive lock. edit answers whether it changed
// the document; a file that ends up as it was is not rewritten, and a missing
// file is only created when the edit added something.
//
// When unchanged tells from the cached document that the edit would change
// nothing, the file is left alone without taking the lock; a file that may
// not be changed still answers so. The document decides once one stat finds
// the file it was read from, even while it is young (where a read checks it
// against the file's bytes): every writer of the system replaces a file by
// rename, which the stat shows, so the write only stands back for a file
// rewritten in place to its old size within the clock tick of the look, as
// though it had been made before that rewrite. Another file under the name
// is read (and kept) as a read would.
BOOL edit(LPCSTR file, const std::function<bool(Document&)>& change,
          const std::function<bool(const Document&)>& unchanged = nullptr) {
  const std::string key = name_key(file);
  struct stat st {};
  if (unchanged) {
    // Inside a read scope the write is decided on the state the scope saw,
    // as if it had been made together with the scope's reads.
    const ScopedDocument* seen = scoped(key);
    ScopedDocument looked;
    if (!seen || seen->host.empty()) {
      // Read as a read would (and kept for the next call), so that a name
      // written before it was read is decided on its file too.
      // A kept document of the file's identity decides without a read even
      // before it has settled, but only for this write: reads in a scope
      // still check a young file against its bytes.
      bool vouched = true;
      looked.doc = load_from_disk(file, key, &looked.host, &looked.st, /*any_age=*/true, &vouched);
      if (looked.doc && vouched && t_scope.depth > 0)
        seen = &t_scope.docs.insert_or_assign(key, looked).first->second;
      else
        seen = &looked;
    }
    if (seen->doc && !seen->host.empty() && unchanged(*seen->doc)) {
      if (DWORD error = replaceable(seen->host, seen->st); error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
      }
      return TRUE;
    }
  }
  bool linked = false;
  std::string path = known_path(key, st);
  if (path.empty()) path = profile_path(file, &linked);
  if (path.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The lock covers every case spelling of the name; under it the name is
  // looked up again, so that a file another process made meanwhile under
  // another spelling is the one changed.
  StoreLock lock;
  DWORD error = lock.acquire(path, /*exclusive=*/true, /*create=*/true, /*any_case=*/true);
  if (error == ERROR_SUCCESS) {
    std::string known = known_path(key, st);
    path = known.empty() ? profile_path(file, &linked) : known;
  }
  StoredFile old;
  if (error == ERROR_SUCCESS) error = read_stored(path, old);
  if (error == ERROR_SUCCESS) error = check_replaceable(path, old);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  // Later writes and reads of the name find the file, and the document
  // cached for it, without resolving the name again.
  if (old.exists && path.front() == '/' && !linked) remember_path(key, path);
  Document doc;
  if (old.exists) doc.load(std::move(old.bytes));
  if (!change(doc)) return TRUE;
  std::string bytes = serialize(doc);
  if (old.exists && bytes == doc.bytes()) return TRUE;
  // Only a replacement changes the file: a write that left it alone keeps
  // what read scopes saw of it.
  const FileChange change_made;
  error = replace_stored(path, bytes, old);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != npos; }

bool valid_section(std::string_view name) { return !has_line_break(name) && name.find(']') == npos; }

bool valid_key(std::string_view name) {
  return !name.empty() && !has_line_break(name) && name.find('=') == npos && name.front() != '[' &&
         name.front() != ';';
}

BOOL invalid() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// Whether a key line reads exactly name=value already.
bool holds(const Line& line, std::string_view value) {
  std::string_view name = line.name();
  return line.text.size() == name.size() + 1 + value.size() && line.text.starts_with(name) &&
         line.text[name.size()] == '=' && line.raw_value() == value;
}

bool set_key(Document& doc, std::string_view section, std::string_view key, std::string_view value) {
  std::size_t header = find_section(doc, section);
  if (header == npos) {
    doc.lines.push_back(section_line(doc, section));
    doc.lines.push_back(key_line(doc, key, value));
    return true;
  }
  std::size_t at = find_key(doc, header, key);
  if (at != npos) {
    Line& line = doc.lines[at];
    if (holds(line, value)) return false;
    line = key_line(doc, line.name(), value);
    return true;
  }
  // After the section's last key; right after the header when it has none.
  std::size_t end = section_end(doc, header);
  std::size_t insert = header + 1;
  for (std::size_t i = header + 1; i < end; ++i)
    if (doc.lines[i].kind == Line::Kind::key) insert = i + 1;
  doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(insert), key_line(doc, key, value));
  return true;
}

// Whether set_key would leave the document as it is.
bool has_key_value(const Document& doc, std::string_view section, std::string_view key, std::string_view value) {
  std::size_t header = find_section(doc, section);
  if (header == npos) return false;
  std::size_t at = find_key(doc, header, key);
  if (at == npos) return false;
  return holds(doc.lines[at], value);
}

bool delete_key(Document& doc, std::string_view section, std::string_view key) {
  std::size_t header = find_section(doc, section);
  if (header == npos) return false;
  bool changed = false;
  std::size_t end = section_end(doc, header);
  for (std::size_t i = header + 1; i < end;) {
    if (doc.lines[i].kind == Line::Kind::key && same_name(doc.lines[i].name(), key)) {
      doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(i));
      --end;
      changed = true;
    } else {
      ++i;
    }
  }
  return changed;
}

// Every section of that name goes, so that no later copy comes to light.
bool delete_section(Document& doc, std::string_view section) {
  bool changed = false;
  for (std::size_t header; (header = find_section(doc, section)) != npos;) {
    doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(header),
                    doc.lines.begin() + static_cast<std::ptrdiff_t>(section_end(doc, header)));
    changed = true;
  }
  return changed;
}

struct Entry {
  std::string_view key;
  std::string_view value;
};

bool replace_section(Document& doc, std::string_view section, const std::vector<Entry>& entries) {
  std::size_t header = find_section(doc, section);
  if (header == npos) {
    doc.lines.push_back(section_line(doc, section));
    for (const Entry& e : entries) doc.lines.push_back(key_line(doc, e.key, e.value));
    return true;
  }
  std::size_t end = section_end(doc, header);
  std::size_t insert = npos;
  for (std::size_t i = header + 1; i < end;) {
    if (doc.lines[i].kind == Line::Kind::key) {
      if (insert == npos) insert = i;
      doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(i));
      --end;
    } else {
      ++i;
    }
  }
  if (insert == npos) insert = header + 1;
  std::vector<Line> lines;
  lines.reserve(entries.size());
  for (const Entry& e : entries) lines.push_back(key_line(doc, e.key, e.value));
  doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(insert), lines.begin(), lines.end());
  return true;
}

UINT parse_int(std::string_view v, INT default_value) {
  if (v.empty()) return static_cast<UINT>(default_value);
  std::size_t i = 0;
  bool negative = v[0] == '-';
  if (negative) ++i;
  UINT n = 0;
  std::size_t first = i;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) n = n * 10u + static_cast<UINT>(v[i] - '0');
  if (i == first) return 0;
  return negative ? 0u - n : n;
}

}  // namespace

extern "C" {

DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer, DWORD size,
                                      LPCSTR file) {
  const auto loaded = load(file);
  const bool have = loaded != nullptr;
  const Document& doc = have ? *loaded : empty_document();
  const DWORD found = have ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  if (section == nullptr) return answer_list(have ? section_names(doc) : std::vector<std::string>{}, buffer, size, found);
  std::size_t header = have ? find_section(doc, trim(section)) : npos;
  if (key == nullptr)
    return answer_list(header != npos ? key_names(doc, header) : std::vector<std::string>{}, buffer, size,
                       header != npos ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  if (header != npos) {
    std::size_t at = find_key(doc, header, trim(key));
    if (at != npos) return answer_value(read_value(doc.lines[at].raw_value()), buffer, size, ERROR_SUCCESS);
  }
  return answer_value(trim_end(default_value ? default_value : ""), buffer, size, ERROR_FILE_NOT_FOUND);
}

UINT WINAPI GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT default_value, LPCSTR file) {
  if (section == nullptr || key == nullptr) return static_cast<UINT>(default_value);
  const auto loaded = load(file);
  if (!loaded) return static_cast<UINT>(default_value);
  const Document& doc = *loaded;
  std::size_t header = find_section(doc, trim(section));
  if (header == npos) return static_cast<UINT>(default_value);
  std::size_t at = find_key(doc, header, trim(key));
  if (at == npos) return static_cast<UINT>(default_value);
  return parse_int(read_value(doc.lines[at].raw_value()), default_value);
}

BOOL WINAPI WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  if (section == nullptr) {
    if (key == nullptr && value == nullptr) return TRUE;  // flush: every write is already on disk
    return invalid();
  }
  std::string_view s = trim(section);
  if (!valid_section(s)) return invalid();
  if (key == nullptr) return edit(file, [&](Document& doc) { return delete_section(doc, s); });
  std::string_view k = trim(key);
  if (!valid_key(k)) return invalid();
  if (value == nullptr) return edit(file, [&](Document& doc) { return delete_key(doc, s, k); });
  std::string_view v = value;
  if (has_line_break(v)) return invalid();
  return edit(file, [&](Document& doc) { return set_key(doc, s, k, v); },
              [&](const Document& doc) { return has_key_value(doc, s, k, v); });
}

DWORD WINAPI GetPrivateProfileSectionA(LPCSTR section, LPSTR buffer, DWORD size, LPCSTR file) {
  std::shared_ptr<const Document> loaded;
  std::size_t header = npos;
  if (section != nullptr && (loaded = load(file))) header = find_section(*loaded, trim(section));
  const Document& doc = loaded ? *loaded : empty_document();
  std::vector<std::string> lines;
  if (header != npos) {
    std::size_t end = section_end(doc, header);
    for (std::size_t i = header + 1; i < end; ++i) {
      const Line& l = doc.lines[i];
      if (l.kind != Line::Kind::key) continue;
      std::string entry(up_to_zero(l.name()));
      entry += '=';
      entry += trim(up_to_zero(l.raw_value()));
      lines.push_back(std::move(entry));
    }
  }
  return answer_list(lines, buffer, size, header != npos ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
}

BOOL WINAPI WritePrivateProfileSectionA(LPCSTR section, LPCSTR lines, LPCSTR file) {
  if (section == nullptr) return invalid();
  std::string_view s = trim(section);
  if (!valid_section(s)) return invalid();
  if (lines == nullptr) return edit(file, [&](Document& doc) { return delete_section(doc, s); });
  std::vector<Entry> entries;
  for (const char* p = lines; *p != '\0'; p += std::strlen(p) + 1) {
    std::string_view entry = p;
    std::size_t eq = entry.find('=');
    if (eq == npos) return invalid();
    Entry e{trim(entry.substr(0, eq)), entry.substr(eq + 1)};
    if (!valid_key(e.key) || has_line_break(e.value)) return invalid();
    entries.push_back(e);
  }
  return edit(file, [&](Document& doc) { return replace_section(doc, s, entries); });
}

}  // extern "C"

namespace w32 {

ProfileReadScope::ProfileReadScope() { ++t_scope.depth; }

ProfileReadScope::~ProfileReadScope() {
  if (--t_scope.depth == 0) {
    t_scope.docs.clear();
    t_scope.attributes.clear();
    t_scope.states.clear();
  }
}

bool SameProfileName(std::string_view a, std::string_view b) { return same_name(trim(a), trim(b)); }

std::string_view ProfileValueAsRead(std::string_view stored) { return read_value(stored); }

UINT ProfileIntValue(std::string_view value, INT default_value) { return parse_int(value, default_value); }

bool ProfileEditAccepted(const ProfileEdit& e) {
  if (e.section == nullptr || (e.key == nullptr && e.value != nullptr)) return false;
  if (!valid_section(trim(e.section))) return false;
  if (e.key != nullptr && !valid_key(trim(e.key))) return false;
  return e.value == nullptr || !has_line_break(e.value);
}

BOOL WriteProfileEdits(LPCSTR file, const ProfileEdit* edits, std::size_t count) {
  if (count != 0 && edits == nullptr) return invalid();
  struct Checked {
    std::string_view section, key, value;
    bool has_key, has_value;
  };
  std::vector<Checked> checked;
  checked.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const ProfileEdit& e = edits[i];
    if (!ProfileEditAccepted(e)) return invalid();
    checked.push_back({trim(e.section), e.key ? trim(e.key) : std::string_view(),
                       e.value ? std::string_view(e.value) : std::string_view(), e.key != nullptr,
                       e.value != nullptr});
  }
  auto apply = [&](Document& doc) {
    bool changed = false;
    for (const Checked& c : checked) {
      if (!c.has_key)
        changed |= delete_section(doc, c.section);
      else if (!c.has_value)
        changed |= delete_key(doc, c.section, c.key);
      else
        changed |= set_key(doc, c.section, c.key, c.value);
    }
    return changed;
  };
  // Unchanged when the edits, made on a copy of the cached document, leave
  // the file's bytes as they are.
  auto unchanged = [&](const Document& doc) {
    Document copy;
    copy.load(doc.bytes());
    return !apply(copy) || serialize(copy) == doc.bytes();
  };
  return edit(file, apply, unchanged);
}

}  // namespace w32

extern "C" {

DWORD WINAPI GetPrivateProfileSectionNamesA(LPSTR buffer, DWORD size, LPCSTR file) {
  return GetPrivateProfileStringA(nullptr, nullptr, nullptr, buffer, size, file);
}

DWORD WINAPI GetProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer, DWORD size) {
  return GetPrivateProfileStringA(section, key, default_value, buffer, size, "win.ini");
}

UINT WINAPI GetProfileIntA(LPCSTR section, LPCSTR key, INT default_value) {
  return GetPrivateProfileIntA(section, key, default_value, "win.ini");
}

BOOL WINAPI WriteProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value) {
  return WritePrivateProfileStringA(section, key, value, "win.ini");
}

DWORD WINAPI GetProfileSectionA(LPCSTR section, LPSTR buffer, DWORD size) {
  return GetPrivateProfileSectionA(section, buffer, size, "win.ini");
}

BOOL WINAPI WriteProfileSectionA(LPCSTR section, LPCSTR lines) {
  return WritePrivateProfileSectionA(section, lines, "win.ini");
}

}  // extern "C"

namespace w32::detail {

bool scoped_attributes(LPCSTR path, DWORD& attributes) {
  if (!t_scope.open()) return false;
  auto it = t_scope.attributes.find(name_key(path));
  if (it == t_scope.attributes.end()) return false;
  attributes = it->second;
  return true;
}

void keep_scoped_attributes(LPCSTR path, DWORD attributes) {
  if (t_scope.open()) t_scope.attributes[name_key(path)] = attributes;
}

bool scoped_state(const std::string& host_path, struct stat& st) {
  if (!t_scope.open()) return false;
  auto it = t_scope.states.find(host_path);
  if (it == t_scope.states.end()) return false;
  st = it->second;
  return true;
}

void keep_scoped_state(const std::string& host_path, const struct stat& st) {
  if (t_scope.open()) t_scope.states[host_path] = st;
}

}  // namespace w32::detail
