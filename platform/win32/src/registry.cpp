// The registry: one text file per hive, read and written through.
//
// Hive file format (LF line ends):
//
//   ; kesto registry hive 1
//   [Software\Kesto\Twain_V2\ds]
//   "ScannerInfo"=hex:4b,65,00,0d,0a
//   @="default value text"
//   "Count"=dword:0000000a
//   "Path"=expand:"text"
//   "List"=hex(7):61,00,00
//
// A "[path]" line starts a key (the hive's root is "[]"); values follow it.
// Names and texts stand between double quotes with \\, \" and \xHH (control
// bytes) escaped. A line that cannot be read is kept with its key and written
// back as it was.

#include "layout.h"
#include "profile_store.h"

#include "win32/error.h"
#include "win32/registry.h"
#include "win32/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

namespace {

using namespace w32::detail;

constexpr std::size_t npos = std::string::npos;
constexpr std::string_view kHeader = "; kesto registry hive 1";
// The limits of the original registry: a key name of 255 bytes, 512 levels
// of keys below a hive's root, a value name of 16,383 bytes.
constexpr std::size_t kMaxKeyName = 255;
constexpr std::size_t kMaxKeyDepth = 512;
constexpr std::size_t kMaxValueName = 16383;

enum class HiveId { classes_root, current_user };

struct Value {
  std::string name;
  DWORD type = REG_NONE;
  std::string data;  // REG_SZ and REG_EXPAND_SZ: the text and its terminator
};

struct Key {
  std::string path;  // "" for the hive's root
  std::vector<Value> values;
  std::vector<std::string> unread;  // lines that could not be read, kept as they were
};

// A key path folded to lower case (ASCII letters), for the index.
std::string folded(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

struct Hive {
  std::vector<Key> keys;  // keys[0] is the root
  std::unordered_map<std::string, std::size_t> index;  // folded path -> position in keys
  Hive() { add(Key{}); }
  Key& add(Key key) {
    index.emplace(folded(key.path), keys.size());
    keys.push_back(std::move(key));
    return keys.back();
  }
  void erase(std::size_t at) {
    keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(at));
    index.clear();
    for (std::size_t i = 0; i < keys.size(); ++i) index.emplace(folded(keys[i].path), i);
  }
};

LONG code(DWORD error) { return static_cast<LONG>(error); }

// ---- Text form ----

const char kHexDigits[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (ch == '\\' || ch == '"') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 0xF];
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

// Reads a quoted text at the start of s; answers false when s holds none.
bool unquote(std::string_view& s, std::string& out) {
  out.clear();
  if (s.empty() || s[0] != '"') return false;
  std::size_t i = 1;
  while (i < s.size()) {
    char ch = s[i];
    if (ch == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    if (ch != '\\') {
      out += ch;
      ++i;
      continue;
    }
    if (i + 1 >= s.size()) return false;
    char e = s[i + 1];
    if (e == '\\' || e == '"') {
      out += e;
      i += 2;
    } else if (e == 'x' && i + 3 < s.size() && hex_value(s[i + 2]) >= 0 && hex_value(s[i + 3]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 2]) * 16 + hex_value(s[i + 3]));
      i += 4;
    } else {
      return false;
    }
  }
  return false;
}

std::string hex_list(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (i) out += ',';
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0xF];
  }
  return out;
}

bool parse_hex_list(std::string_view s, std::string& out) {
  out.clear();
  if (s.empty()) return true;
  for (std::size_t i = 0;; i += 3) {
    if (i + 2 > s.size()) return false;
    int hi = hex_value(s[i]), lo = hex_value(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    if (i + 2 == s.size()) return true;
    if (s[i + 2] != ',') return false;
  }
}

bool parse_number(std::string_view s, int base, DWORD& out) {
  if (s.empty() || s.size() > 8 + (base == 10 ? 2 : 0)) return false;
  std::uint64_t n = 0;
  for (char c : s) {
    int d = hex_value(c);
    if (d < 0 || d >= base) return false;
    n = n * static_cast<unsigned>(base) + static_cast<unsigned>(d);
  }
  if (n > 0xFFFFFFFFu) return false;
  out = static_cast<DWORD>(n);
  return true;
}

std::string dword_bytes(DWORD v) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return b;
}

DWORD bytes_dword(std::string_view b) {
  DWORD v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[static_cast<std::size_t>(i)]);
  return v;
}

std::string value_line(const Value& v) {
  std::string out = v.name.empty() ? "@" : quote(v.name);
  out += '=';
  std::string_view data = v.data;
  if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ) && !data.empty() && data.back() == '\0' &&
      data.find('\0') == data.size() - 1) {
    if (v.type == REG_EXPAND_SZ) out += "expand:";
    out += quote(data.substr(0, data.size() - 1));
  } else if (v.type == REG_DWORD && data.size() == 4) {
    DWORD n = bytes_dword(data);
    out += "dword:";
    for (int shift = 28; shift >= 0; shift -= 4) out += kHexDigits[(n >> shift) & 0xF];
  } else if (v.type == REG_BINARY) {
    out += "hex:" + hex_list(data);
  } else {
    out += "hex(" + std::to_string(v.type) + "):" + hex_list(data);
  }
  return out;
}

bool parse_value_line(std::string_view line, Value& v) {
  v = Value{};
  if (line.starts_with("@=")) {
    line.remove_prefix(2);
  } else {
    if (!unquote(line, v.name) || v.name.size() > kMaxValueName || line.empty() || line[0] != '=') return false;
    line.remove_prefix(1);
  }
  std::string text;
  if (line.starts_with("\"") || line.starts_with("expand:\"")) {
    v.type = line[0] == '"' ? REG_SZ : REG_EXPAND_SZ;
    if (v.type == REG_EXPAND_SZ) line.remove_prefix(7);
    if (!unquote(line, text) || !line.empty() || text.find('\0') != npos) return false;
    v.data = text + '\0';
    return true;
  }
  if (line.starts_with("dword:")) {
    DWORD n;
    if (line.size() != 14 || !parse_number(line.substr(6), 16, n)) return false;
    v.type = REG_DWORD;
    v.data = dword_bytes(n);
    return true;
  }
  if (line.starts_with("hex:")) {
    v.type = REG_BINARY;
    return parse_hex_list(line.substr(4), v.data);
  }
  if (line.starts_with("hex(")) {
    std::size_t close = line.find("):");
    if (close == npos || !parse_number(line.substr(4, close - 4), 10, v.type)) return false;
    return parse_hex_list(line.substr(close + 2), v.data);
  }
  return false;
}

// ---- Keys ----

// Splits a sub-key path into its names. Trailing separators are ignored; a
// leading one or an empty name in between is ERROR_BAD_PATHNAME; a name with a
// control byte or longer than 255 bytes, or more than 512 names, is
// ERROR_INVALID_PARAMETER.
DWORD split_path(std::string_view path, std::vector<std::string_view>& names) {
  names.clear();
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  if (path.empty()) return ERROR_SUCCESS;
  std::size_t pos = 0;
  for (;;) {
    std::size_t sep = path.find('\\', pos);
    std::string_view name = path.substr(pos, sep == npos ? npos : sep - pos);
    if (name.empty()) return ERROR_BAD_PATHNAME;
    if (name.size() > kMaxKeyName) return ERROR_INVALID_PARAMETER;
    for (char c : name)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return ERROR_INVALID_PARAMETER;
    if (names.size() == kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
    names.push_back(name);
    if (sep == npos) return ERROR_SUCCESS;
    pos = sep + 1;
  }
}

std::string join_path(std::string_view base, const std::vector<std::string_view>& names) {
  std::string out(base);
  for (auto name : names) {
    if (!out.empty()) out += '\\';
    out += name;
  }
  return out;
}

Key* find_key(Hive& hive, std::string_view path) {
  auto it = hive.index.find(folded(path));
  return it == hive.index.end() ? nullptr : &hive.keys[it->second];
}

bool has_subkeys(const Hive& hive, std::string_view path) {
  for (const Key& k : hive.keys) {
    if (k.path.empty()) continue;  // the root is nobody's sub-key
    if (path.empty()) return true;
    if (k.path.size() > path.size() && k.path[path.size()] == '\\' &&
        same_name(std::string_view(k.path).substr(0, path.size()), path))
      return true;
  }
  return false;
}

// Adds the key and whichever of its parents are missing, spelled as the
// parents that exist already are; answers the key. Iterative: one step per
// level, from the root down.
Key& make_key(Hive& hive, const std::string& path) {
  if (Key* k = find_key(hive, path)) return *k;
  std::string stored;  // the stored spelling of the levels walked so far
  std::size_t index = 0;
  for (std::size_t begin = 0; begin <= path.size();) {
    std::size_t sep = path.find('\\', begin);
    std::size_t end = sep == npos ? path.size() : sep;
    std::string_view prefix = std::string_view(path).substr(0, end);
    std::string_view last = std::string_view(path).substr(begin, end - begin);
    if (Key* k = find_key(hive, prefix)) {
      stored = k->path;
      index = static_cast<std::size_t>(k - hive.keys.data());
    } else {
      if (!stored.empty()) stored += '\\';
      stored += last;
      hive.add(Key{stored, {}, {}});
      index = hive.keys.size() - 1;
    }
    if (sep == npos) break;
    begin = sep + 1;
  }
  return hive.keys[index];
}

Value* find_value(Key& key, std::string_view name) {
  for (Value& v : key.values)
    if (same_name(v.name, name)) return &v;
  return nullptr;
}

// Reads a hive file. A key header that breaks the limits (or cannot be read)
// starts no key: its lines are kept as they are, and skipped counts it.
Hive parse_hive(std::string_view bytes, std::size_t* skipped = nullptr) {
  Hive hive;
  std::size_t current = 0;
  // The current key's values by folded name, so that a key with many values
  // is read in linear time too.
  std::unordered_map<std::string, std::size_t> values;
  bool skipping = false;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t eol = bytes.find('\n', pos);
    std::size_t end = eol == npos ? bytes.size() : eol;
    std::string_view line = bytes.substr(pos, end - pos);
    pos = eol == npos ? bytes.size() : eol + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line == kHeader) continue;
    std::vector<std::string_view> names;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      skipping = line[1] == '\\' || split_path(line.substr(1, line.size() - 2), names) != ERROR_SUCCESS;
      if (skipping && skipped) ++*skipped;
      if (!skipping) {
        Key& k = make_key(hive, join_path("", names));
        current = static_cast<std::size_t>(&k - hive.keys.data());
        values.clear();
        for (std::size_t i = 0; i < k.values.size(); ++i) values.emplace(folded(k.values[i].name), i);
        continue;
      }
    }
    Value v;
    Key& key = hive.keys[current];
    // Below a header that cannot be read nothing belongs to a known key: the
    // lines are kept as they are, after the key before them.
    if (!skipping && parse_value_line(line, v)) {
      auto [at, added] = values.emplace(folded(v.name), key.values.size());
      if (added)
        key.values.push_back(std::move(v));
      else
        key.values[at->second] = std::move(v);
    } else {
      key.unread.emplace_back(line);
    }
  }
  return hive;
}

std::string serialize_hive(const Hive& hive) {
  std::string out(kHeader);
  out += '\n';
  for (const Key& k : hive.keys) {
    if (k.path.empty() && k.values.empty() && k.unread.empty()) continue;
    out += '[' + k.path + "]\n";
    for (const Value& v : k.values) out += value_line(v) + '\n';
    for (const std::string& line : k.unread) out += line + '\n';
  }
  return out;
}

// ---- Hive files ----

std::string registry_dir() {
  std::string dir = w32::GetSetting("registry_dir");
  if (dir.empty()) dir = w32::DataRoot() + "/registry";
  return dir;
}

std::string hive_path(HiveId id) {
  return registry_dir() + (id == HiveId::classes_root ? "/HKEY_CLASSES_ROOT.reg" : "/HKEY_CURRENT_USER.reg");
}

DWORD make_folders(const std::string& dir) {
  if (dir.empty()) return ERROR_SUCCESS;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
  std::size_t slash = dir.find_last_of('/');
  if (slash != npos && slash > 0) {
    DWORD e = make_folders(dir.substr(0, slash));
    if (e != ERROR_SUCCESS) return e;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return store_error(errno);
  return ERROR_SUCCESS;
}

// A hive with keys that had to be skipped is reported on standard error, once
// per process and version of the file (files are replaced whole, so a new
// version is a new inode).
Hive parse_stored_hive(const std::string& path, const StoredFile& stored) {
  std::size_t skipped = 0;
  Hive hive = parse_hive(stored.bytes, &skipped);
  if (skipped == 0) return hive;
  static std::mutex* mutex = new std::mutex;
  static auto* reported = new std::vector<std::string>;
  std::string version = path + '\n' + std::to_string(stored.info.st_dev) + ':' + std::to_string(stored.info.st_ino) +
                        ':' + std::to_string(stored.info.st_size) + ':' + std::to_string(stored.info.st_mtim.tv_sec) +
                        '.' + std::to_string(stored.info.st_mtim.tv_nsec);
  std::lock_guard lock(*mutex);
  for (const std::string& r : *reported)
    if (r == version) return hive;
  if (reported->size() >= 16) reported->erase(reported->begin());
  reported->push_back(version);
  std::fprintf(stderr, "registry: %s is damaged: %zu key%s skipped (too deep, a name too long or unreadable)\n",
               path.c_str(), skipped, skipped == 1 ? "" : "s");
  return hive;
}

// The last hive read from each file, with the identity of the file it came
// from (device, inode, size, modification and change times): writers replace
// a hive by rename, so any process's change shows as another inode, and a
// file rewritten in place shows by its times or size. A hive whose file
// changed within kRacyNs of its reading may change again without its times
// moving, so it answers only once it has settled; until then every read
// reads the file.
struct HiveMemo {
  std::mutex mutex;
  struct Entry {
    FileStamp stamp;
    bool settled = false;
    Hive hive;
  };
  std::unordered_map<std::string, Entry> hives;
};

HiveMemo& hive_memo() {
  static HiveMemo* m = new HiveMemo;  // outlives every caller
  return *m;
}

// The hive kept from the last read of its file when the file is, by one
// stat, still the settled file it was read from; the file's state then. In a
// profile read scope the registry, too, is read in one state: a hive looked
// at in the scope is not looked at again while this process changes no file.
std::optional<struct stat> kept_hive(const std::string& path, Hive& hive) {
  struct stat now {};
  if (!scoped_state(path, now)) {
    if (::stat(path.c_str(), &now) != 0) return std::nullopt;
    keep_scoped_state(path, now);
  }
  if (!S_ISREG(now.st_mode)) return std::nullopt;
  HiveMemo& memo = hive_memo();
  std::lock_guard hold(memo.mutex);
  auto it = memo.hives.find(path);
  if (it == memo.hives.end() || !it->second.settled || it->second.stamp != FileStamp::of(now)) return std::nullopt;
  hive = it->second.hive;
  return now;
}

DWORD read_hive(HiveId id, Hive& hive) {
  const std::string path = hive_path(id);
  HiveMemo& memo = hive_memo();
  if (kept_hive(path, hive)) return ERROR_SUCCESS;
  const std::int64_t started = now_ns();
  StoreLock lock;
  (void)lock.acquire(path, /*exclusive=*/false, /*create=*/false);
  StoredFile stored;
  DWORD e = read_stored(path, stored);
  if (e != ERROR_SUCCESS) return e;
  if (!stored.exists || !S_ISREG(stored.info.st_mode)) {
    hive = Hive{};
    return ERROR_SUCCESS;
  }
  hive = parse_stored_hive(path, stored);
  keep_scoped_state(path, stored.info);
  HiveMemo::Entry entry;
  entry.stamp = FileStamp::of(stored.info);
  entry.settled = entry.stamp.settled_at(started);
  entry.hive = hive;
  std::lock_guard hold(memo.mutex);
  if (memo.hives.size() >= 16 && !memo.hives.contains(path)) memo.hives.clear();
  memo.hives[path] = std::move(entry);
  return ERROR_SUCCESS;
}

// Changes a hive under the exclusive lock. change answers a registry code and
// sets changed when the hive must be written.
LONG change_hive(HiveId id, const std::function<DWORD(Hive&, bool&)>& change) {
  const std::string path = hive_path(id);
  DWORD e = make_folders(registry_dir());
  if (e != ERROR_SUCCESS) return code(e);
  StoreLock lock;
  e = lock.acquire(path, /*exclusive=*/true, /*create=*/true);
  StoredFile old;
  if (e == ERROR_SUCCESS) e = read_stored(path, old);
  if (e == ERROR_SUCCESS) e = check_replaceable(path, old);
  if (e != ERROR_SUCCESS) return code(e);
  Hive hive = old.exists ? parse_stored_hive(path, old) : Hive{};
  bool changed = false;
  e = change(hive, changed);
  if (e != ERROR_SUCCESS || !changed) return code(e);
  std::string bytes = serialize_hive(hive);
  if (old.exists && bytes == old.bytes) return code(ERROR_SUCCESS);
  const FileChange change_made;
  return code(replace_stored(path, bytes, old));
}

// ---- Handles ----

struct OpenKey {
  HiveId hive;
  std::string path;
  REGSAM access;
};

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, OpenKey> keys;
  std::uintptr_t next = 1;
};

HandleTable& handles() {
  static HandleTable* t = new HandleTable;
  return *t;
}

std::uintptr_t handle_value(HKEY key) { return reinterpret_cast<std::uintptr_t>(key); }

// The key rights that an access mask grants, generic rights included.
REGSAM effective_access(REGSAM access) {
  constexpr REGSAM generic_read = 0x80000000u, generic_write = 0x40000000, generic_all = 0x10000000;
  if (access & (MAXIMUM_ALLOWED | generic_all)) return KEY_ALL_ACCESS;
  REGSAM r = access;
  if (access & generic_read) r |= KEY_READ;
  if (access & generic_write) r |= KEY_WRITE;
  return r;
}

bool resolve(HKEY key, OpenKey& out) {
  if (key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER) {
    out = OpenKey{key == HKEY_CLASSES_ROOT ? HiveId::classes_root : HiveId::current_user, "", KEY_ALL_ACCESS};
    return true;
  }
  HandleTable& t = handles();
  std::lock_guard lock(t.mutex);
  auto it = t.keys.find(handle_value(key));
  if (it == t.keys.end()) return false;
  out = it->second;
  return true;
}

HKEY new_handle(OpenKey key) {
  HandleTable& t = handles();
  std::lock_guard lock(t.mutex);
  std::uintptr_t v;
  do {
    v = (t.next++) << 2;  // multiples of 4, never one of the predefined keys
  } while (v == handle_value(HKEY_CLASSES_ROOT) || v == handle_value(HKEY_CURRENT_USER) || t.keys.count(v));
  t.keys.emplace(v, std::move(key));
  return reinterpret_cast<HKEY>(v);
}

// The full path of sub_key below the open key.
DWORD full_path(const OpenKey& base, LPCSTR sub_key, std::string& out) {
  std::vector<std::string_view> names;
  std::string_view sub = sub_key ? std::string_view(sub_key) : std::string_view();
  if (!sub.empty() && sub.front() == '\\') return ERROR_BAD_PATHNAME;
  DWORD e = split_path(sub, names);
  if (e != ERROR_SUCCESS) return e;
  std::size_t depth = base.path.empty() ? 0 : 1 + static_cast<std::size_t>(std::count(base.path.begin(), base.path.end(), '\\'));
  if (depth + names.size() > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
  out = join_path(base.path, names);
  return ERROR_SUCCESS;
}

LONG open_key(HKEY key, LPCSTR sub_key, REGSAM access, PHKEY result) {
  if (result == nullptr) return code(ERROR_INVALID_PARAMETER);
  *result = nullptr;
  OpenKey base;
  if (!resolve(key, base)) return code(ERROR_INVALID_HANDLE);
  std::string path;
  DWORD e = full_path(base, sub_key, path);
  if (e != ERROR_SUCCESS) return code(e);
  Hive hive;
  e = read_hive(base.hive, hive);
  if (e != ERROR_SUCCESS) return code(e);
  if (!find_key(hive, base.path)) return code(ERROR_KEY_DELETED);
  Key* found = find_key(hive, path);
  if (!found) return code(ERROR_FILE_NOT_FOUND);
  *result = new_handle(OpenKey{base.hive, found->path, effective_access(access)});
  return code(ERROR_SUCCESS);
}

LONG create_key(HKEY key, LPCSTR sub_key, REGSAM access, PHKEY result, LPDWORD disposition) {
  if (result == nullptr) return code(ERROR_INVALID_PARAMETER);
  *result = nullptr;
  OpenKey base;
  if (!resolve(key, base)) return code(ERROR_INVALID_HANDLE);
  std::string path;
  DWORD e = full_path(base, sub_key, path);
  if (e != ERROR_SUCCESS) return code(e);
  // A key that exists needs no write: it is opened, even in a hive that
  // cannot be written.
  {
    Hive hive;
    if (read_hive(base.hive, hive) == ERROR_SUCCESS && find_key(hive, base.path)) {
      if (Key* k = find_key(hive, path)) {
        if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
        *result = new_handle(OpenKey{base.hive, k->path, effective_access(access)});
        return code(ERROR_SUCCESS);
      }
    }
  }
  DWORD how = REG_OPENED_EXISTING_KEY;
  std::string stored_path;
  LONG r = change_hive(base.hive, [&](Hive& hive, bool& changed) -> DWORD {
    if (!find_key(hive, base.path)) return ERROR_KEY_DELETED;
    if (Key* k = find_key(hive, path)) {
      stored_path = k->path;
      return ERROR_SUCCESS;
    }
    if ((base.access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
    // Keep the stored spelling of the parents that exist already.
    Key& k = make_key(hive, path);
    stored_path = k.path;
    how = REG_CREATED_NEW_KEY;
    changed = true;
    return ERROR_SUCCESS;
  });
  if (r != code(ERROR_SUCCESS)) return r;
  if (disposition) *disposition = how;
  *result = new_handle(OpenKey{base.hive, stored_path, effective_access(access)});
  return r;
}

// Windows stores a string as it is given; this store keeps it up to the first
// zero and always terminated, so every reader gets a terminated text.
std::string normalized(DWORD type, const BYTE* data, DWORD size) {
  std::string bytes = data ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    bytes = bytes.substr(0, bytes.find('\0'));
    bytes += '\0';
  }
  return bytes;
}

}  // namespace

extern "C" {

LONG WINAPI RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD, LPSTR, DWORD, REGSAM access, LPSECURITY_ATTRIBUTES,
                            PHKEY result, LPDWORD disposition) {
  return create_key(key, sub_key, access, result, disposition);
}

LONG WINAPI RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD, REGSAM access, PHKEY result) {
  return open_key(key, sub_key, access, result);
}

LONG WINAPI RegCreateKeyA(HKEY key, LPCSTR sub_key, PHKEY result) {
  if (result && (sub_key == nullptr || *sub_key == '\0')) {
    OpenKey base;
    if (!resolve(key, base)) return code(ERROR_INVALID_HANDLE);
    *result = key;  // as on Windows: the same handle
    return code(ERROR_SUCCESS);
  }
  return create_key(key, sub_key, KEY_ALL_ACCESS, result, nullptr);
}

LONG WINAPI RegOpenKeyA(HKEY key, LPCSTR sub_key, PHKEY result) {
  if (result && (sub_key == nullptr || *sub_key == '\0')) {
    OpenKey base;
    if (!resolve(key, base)) return code(ERROR_INVALID_HANDLE);
    *result = key;  // as on Windows: the same handle
    return code(ERROR_SUCCESS);
  }
  return open_key(key, sub_key, KEY_ALL_ACCESS, result);
}

LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
  if (reserved != nullptr || (data != nullptr && size == nullptr)) return code(ERROR_INVALID_PARAMETER);
  OpenKey k;
  if (!resolve(key, k)) return code(ERROR_INVALID_HANDLE);
  if ((k.access & KEY_QUERY_VALUE) == 0) return code(ERROR_ACCESS_DENIED);
  Hive hive;
  DWORD e = read_hive(k.hive, hive);
  if (e != ERROR_SUCCESS) return code(e);
  Key* found = find_key(hive, k.path);
  if (!found) return code(ERROR_KEY_DELETED);
  Value* v = find_value(*found, name ? name : "");
  if (!v) return code(ERROR_FILE_NOT_FOUND);
  if (type) *type = v->type;
  if (size == nullptr) return code(ERROR_SUCCESS);
  const auto needed = static_cast<DWORD>(v->data.size());
  if (data != nullptr && *size < needed) {
    *size = needed;
    return code(ERROR_MORE_DATA);
  }
  if (data != nullptr) std::memcpy(data, v->data.data(), v->data.size());
  *size = needed;
  return code(ERROR_SUCCESS);
}

LONG WINAPI RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  if (data == nullptr && size != 0) return code(ERROR_INVALID_PARAMETER);
  if ((type == REG_DWORD || type == REG_DWORD_BIG_ENDIAN) && size != 4) return code(ERROR_INVALID_PARAMETER);
  if (name && std::strlen(name) > kMaxValueName) return code(ERROR_INVALID_PARAMETER);
  OpenKey k;
  if (!resolve(key, k)) return code(ERROR_INVALID_HANDLE);
  if ((k.access & KEY_SET_VALUE) == 0) return code(ERROR_ACCESS_DENIED);
  Value value{name ? name : "", type, normalized(type, data, size)};
  {
    // A value the settled hive already holds as given is left as it is, as
    // the write under the lock would leave it, without the lock: the answer
    // is whether the file may be replaced.
    Hive hive;
    if (const std::optional<struct stat> kept = kept_hive(hive_path(k.hive), hive))
      if (Key* found = find_key(hive, k.path))
        if (Value* v = find_value(*found, value.name); v && v->type == value.type && v->data == value.data) {
          StoredFile file;
          file.exists = true;
          file.info = *kept;
          return code(check_replaceable(hive_path(k.hive), file));
        }
  }
  return change_hive(k.hive, [&](Hive& hive, bool& changed) -> DWORD {
    Key* found = find_key(hive, k.path);
    if (!found) return ERROR_KEY_DELETED;
    if (Value* v = find_value(*found, value.name)) {
      if (v->type == value.type && v->data == value.data) return ERROR_SUCCESS;
      v->type = value.type;
      v->data = std::move(value.data);
    } else {
      found->values.push_back(std::move(value));
    }
    changed = true;
    return ERROR_SUCCESS;
  });
}

LONG WINAPI RegSetValueA(HKEY key, LPCSTR sub_key, DWORD type, LPCSTR data, DWORD) {
  if (type != REG_SZ || data == nullptr) return code(ERROR_INVALID_PARAMETER);
  HKEY target = nullptr;
  LONG r = create_key(key, sub_key, KEY_SET_VALUE, &target, nullptr);
  if (r != code(ERROR_SUCCESS)) return r;
  r = RegSetValueExA(target, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                     static_cast<DWORD>(std::strlen(data) + 1));
  RegCloseKey(target);
  return r;
}

LONG WINAPI RegQueryValueA(HKEY key, LPCSTR sub_key, LPSTR data, PLONG size) {
  if (data != nullptr && size == nullptr) return code(ERROR_INVALID_PARAMETER);
  if (size != nullptr && *size < 0) return code(ERROR_INVALID_PARAMETER);
  HKEY target = nullptr;
  LONG r = open_key(key, sub_key, KEY_QUERY_VALUE, &target);
  if (r != code(ERROR_SUCCESS)) return r;
  DWORD type = REG_NONE;
  DWORD n = size ? static_cast<DWORD>(*size) : 0;
  r = RegQueryValueExA(target, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(data), size ? &n : nullptr);
  RegCloseKey(target);
  if (r == code(ERROR_FILE_NOT_FOUND)) {
    // A key without a default value answers an empty text.
    if (size == nullptr) return code(ERROR_SUCCESS);
    if (data != nullptr && *size < 1) {
      *size = 1;
      return code(ERROR_MORE_DATA);
    }
    if (data != nullptr) data[0] = '\0';
    *size = 1;
    return code(ERROR_SUCCESS);
  }
  if (r == code(ERROR_SUCCESS) && type != REG_SZ && type != REG_EXPAND_SZ) return code(ERROR_FILE_NOT_FOUND);
  if (size) *size = static_cast<LONG>(n);
  return r;
}

LONG WINAPI RegDeleteKeyA(HKEY key, LPCSTR sub_key) {
  if (sub_key == nullptr) return code(ERROR_INVALID_PARAMETER);
  OpenKey base;
  if (!resolve(key, base)) return code(ERROR_INVALID_HANDLE);
  std::string path;
  DWORD e = full_path(base, sub_key, path);
  if (e != ERROR_SUCCESS) return code(e);
  if (path.empty()) return code(ERROR_ACCESS_DENIED);
  return change_hive(base.hive, [&](Hive& hive, bool& changed) -> DWORD {
    if (!find_key(hive, base.path)) return ERROR_KEY_DELETED;
    Key* found = find_key(hive, path);
    if (!found) return ERROR_FILE_NOT_FOUND;
    if (has_subkeys(hive, found->path)) return ERROR_ACCESS_DENIED;
    hive.erase(static_cast<std::size_t>(found - hive.keys.data()));
    changed = true;
    return ERROR_SUCCESS;
  });
}

LONG WINAPI RegDeleteValueA(HKEY key, LPCSTR name) {
  OpenKey k;
  if (!resolve(key, k)) return code(ERROR_INVALID_HANDLE);
  if ((k.access & KEY_SET_VALUE) == 0) return code(ERROR_ACCESS_DENIED);
  std::string_view value_name = name ? name : "";
  return change_hive(k.hive, [&](Hive& hive, bool& changed) -> DWORD {
    Key* found = find_key(hive, k.path);
    if (!found) return ERROR_KEY_DELETED;
    for (auto it = found->values.begin(); it != found->values.end(); ++it) {
      if (same_name(it->name, value_name)) {
        found->values.erase(it);
        changed = true;
        return ERROR_SUCCESS;
      }
    }
    return ERROR_FILE_NOT_FOUND;
  });
}

LONG WINAPI RegFlushKey(HKEY key) {
  OpenKey k;
  return code(resolve(key, k) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
}

LONG WINAPI RegCloseKey(HKEY key) {
  if (key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER) return code(ERROR_SUCCESS);
  HandleTable& t = handles();
  std::lock_guard lock(t.mutex);
  return code(t.keys.erase(handle_value(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
}

}  // extern "C"
