// Program launch by command line, over posix_spawn (never a shell).

#include "layout.h"

#include "win32/error.h"
#include "win32/paths.h"
#include "win32/process.h"
#include "win32/settings.h"
#include "win32/testing.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <mutex>

extern char** environ;

namespace {

using namespace w32::detail;

bool blank(char c) { return c == ' ' || c == '\t'; }

// The program token at the start of line: quoted (to the closing quote) or up
// to the first blank. Sets rest to what follows it.
std::string program_token(std::string_view line, std::string_view* rest) {
  std::size_t i = 0;
  while (i < line.size() && blank(line[i])) ++i;
  std::string token;
  if (i < line.size() && line[i] == '"') {
    std::size_t end = line.find('"', i + 1);
    if (end == std::string_view::npos) end = line.size();
    token = std::string(line.substr(i + 1, end - i - 1));
    i = end < line.size() ? end + 1 : end;
  } else {
    std::size_t end = i;
    while (end < line.size() && !blank(line[end])) ++end;
    token = std::string(line.substr(i, end - i));
    i = end;
  }
  *rest = line.substr(i);
  return token;
}

std::vector<std::string> split_arguments(std::string_view s) {
  std::vector<std::string> args;
  std::string cur;
  bool in_quotes = false;
  bool have = false;  // an argument has begun (it may be "")
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '\\') {
      std::size_t n = 0;
      while (i < s.size() && s[i] == '\\') {
        ++n;
        ++i;
      }
      if (i < s.size() && s[i] == '"') {
        cur.append(n / 2, '\\');
        if (n % 2) {
          cur += '"';
          ++i;
        }
      } else {
        cur.append(n, '\\');
      }
      have = true;
    } else if (c == '"') {
      in_quotes = !in_quotes;
      have = true;
      ++i;
    } else if (blank(c) && !in_quotes) {
      if (have) args.push_back(cur);
      cur.clear();
      have = false;
      ++i;
    } else {
      cur += c;
      have = true;
      ++i;
    }
  }
  if (have) args.push_back(cur);
  return args;
}

bool has_folder(std::string_view name) { return name.find_first_of("/\\") != std::string_view::npos; }

std::string with_exe(std::string name) {
  std::size_t base = name.find_last_of("/\\");
  base = base == std::string::npos ? 0 : base + 1;
  if (name.find('.', base) == std::string::npos) name += ".exe";
  return name;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The host file of a program name; empty when there is none (error says why).
std::string program_file(const std::string& name, DWORD* error) {
  std::string mapped = w32::HostFileName(with_exe(name));
  if (!has_folder(mapped)) {
    for (const char* folder : {"system_dir", "windows_dir"}) {
      std::string candidate = host_path(w32::GetSetting(folder) + "/" + mapped);
      if (exists(candidate)) return candidate;
    }
    *error = ERROR_FILE_NOT_FOUND;
    return {};
  }
  std::string host = host_path(mapped);
  if (exists(host)) return host;
  *error = error_from_errno(ENOENT, host);
  return {};
}

struct Child {
  pid_t pid;
  bool done = false;
  int code = 0;
};

struct Children {
  std::mutex mutex;
  std::vector<Child> list;  // in launch order
};

Children& children() {
  static Children* c = new Children;
  return *c;
}

int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

// Reaps the programs that have ended, so none stays a zombie for long; keeps
// the last results for the test hook. Caller holds the mutex.
void reap_locked(Children& c) {
  for (Child& child : c.list) {
    if (child.done) continue;
    int status = 0;
    pid_t r = ::waitpid(child.pid, &status, WNOHANG);
    if (r == child.pid) {
      child.done = true;
      child.code = exit_code(status);
    } else if (r < 0 && errno == ECHILD) {  // reaped by someone else
      child.done = true;
      child.code = -1;
    }
  }
  constexpr std::size_t kKeep = 64;
  while (c.list.size() > kKeep) {
    auto it = c.list.begin();
    while (it != c.list.end() && !it->done) ++it;
    if (it == c.list.end()) break;
    c.list.erase(it);
  }
}

std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  auto overrides = setting_overrides();
  std::vector<std::string> names;
  for (const auto& [key, value] : overrides) {
    std::string name = "KESTO_";
    for (char ch : key) name += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    names.push_back(name);
    env.push_back(name + "=" + value);
  }
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry = *e;
    bool replaced = false;
    for (const std::string& name : names)
      if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
        replaced = true;
    if (!replaced) env.emplace_back(entry);
  }
  return env;
}

}  // namespace

namespace w32 {
std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::string_view rest;
  std::string program = program_token(line, &rest);
  std::vector<std::string> args;
  bool quoted = false;
  for (char c : line) {
    if (blank(c)) continue;
    quoted = c == '"';
    break;
  }
  if (!program.empty() || quoted) args.push_back(program);
  for (std::string& a : split_arguments(rest)) args.push_back(std::move(a));
  return args;
}
}  // namespace w32

extern "C" UINT WINAPI WinExec(LPCSTR commandLine, UINT) {
  if (!commandLine) return ERROR_FILE_NOT_FOUND;
  std::string_view line = commandLine;
  std::size_t start = 0;
  while (start < line.size() && blank(line[start])) ++start;
  if (start == line.size()) return ERROR_FILE_NOT_FOUND;
  std::string_view rest;
  std::string name = program_token(line, &rest);
  DWORD error = ERROR_FILE_NOT_FOUND;
  std::string file = program_file(name, &error);
  if (file.empty() && line[start] != '"') {
    // An unquoted name with blanks: try longer and longer prefixes.
    std::size_t end = start + name.size();
    while (file.empty() && end < line.size()) {
      std::size_t next = end;
      while (next < line.size() && blank(line[next])) ++next;
      while (next < line.size() && !blank(line[next])) ++next;
      if (next == end) break;
      DWORD e = ERROR_FILE_NOT_FOUND;
      std::string candidate = program_file(std::string(line.substr(start, next - start)), &e);
      if (!candidate.empty()) {
        file = candidate;
        rest = line.substr(next);
      }
      end = next;
    }
  }
  if (file.empty()) return error;
  struct stat st;
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(file.c_str(), X_OK) != 0)
    return ERROR_BAD_FORMAT;

  std::vector<std::string> args = split_arguments(rest);
  std::vector<char*> argv;
  argv.push_back(file.data());
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment();
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The program starts with no blocked signals and default handlers, whatever
  // the host application set for itself.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int r = ::posix_spawn(&pid, file.c_str(), nullptr, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (r != 0) {
    if (r == ENOENT) return ERROR_FILE_NOT_FOUND;
    if (r == ENOEXEC || r == EACCES || r == ENOTDIR || r == EISDIR) return ERROR_BAD_FORMAT;
    return 0;
  }
  Children& c = children();
  std::lock_guard lock(c.mutex);
  reap_locked(c);
  c.list.push_back(Child{pid});
  return 33;
}

namespace w32test {
std::vector<int> WaitForLaunchedPrograms() {
  Children& c = children();
  std::lock_guard lock(c.mutex);
  std::vector<int> codes;
  for (Child& child : c.list) {
    if (!child.done) {
      int status = 0;
      pid_t r;
      do {
        r = ::waitpid(child.pid, &status, 0);
      } while (r < 0 && errno == EINTR);
      child.done = true;
      child.code = r == child.pid ? exit_code(status) : -1;
    }
    codes.push_back(child.code);
  }
  c.list.clear();
  return codes;
}
}  // namespace w32test
