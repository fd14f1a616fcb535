// Program launch by command line, over clone3 and execve (never a shell).

#include "endpoints.h"
#include "layout.h"

#include "win32/error.h"
#include "win32/paths.h"
#include "win32/process.h"
#include "win32/settings.h"
#include "win32/testing.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/sched.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
  int handle;  // pidfd: the only way this layer waits for the program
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

int exit_code(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) return -info.si_status;
  return -1;
}

// Reaps one program through its handle (never by pid, never another child of
// the host). blocking waits for its end. True when it is done.
bool reap_child(Child& child, bool blocking) {
  if (child.done) return true;
  for (;;) {
    siginfo_t info{};
    int r = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(child.handle), &info,
                     WEXITED | (blocking ? 0 : WNOHANG));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0 && info.si_pid == 0) return false;  // still running
    // Reaped here, or already by the kernel (the host ignores SIGCHLD) or by
    // a host handler that waits for any child: the program has ended either way.
    child.done = true;
    child.code = r == 0 ? exit_code(info) : -1;
    ::close(child.handle);
    child.handle = -1;
    return true;
  }
}

// Reaps the programs that have ended, so none stays a zombie for long; keeps
// the last results for the test hook. Caller holds the mutex.
void reap_locked(Children& c) {
  for (Child& child : c.list) reap_child(child, false);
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
  // The program reaches the windows of the process that started it: it is
  // told the folder of their endpoints, whatever its other settings say.
  const std::string own = endpoint_folder();
  if (!own.empty() && std::find(names.begin(), names.end(), "KESTO_ENDPOINT_FOLDER") == names.end()) {
    names.push_back("KESTO_ENDPOINT_FOLDER");
    env.push_back("KESTO_ENDPOINT_FOLDER=" + own);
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

// Starts file with argv and envp as a new process: no blocked signal, every
// handler at its default, and only descriptors 0 to 2, also those the host
// opened without close-on-exec. Answers the pidfd (pid in *pid), or -1 with
// the errno of the failure in *error. The child is made with clone3 so the
// handle exists from the start: no moment where the pid could be reaped by
// the host and reused before we hold it.
int spawn(const std::string& file, char* const* argv, char* const* envp, pid_t* pid, int* error) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    *error = errno;
    return -1;
  }
  int pidfd = -1;
  clone_args args{};
  args.flags = CLONE_PIDFD;
  args.pidfd = reinterpret_cast<std::uint64_t>(&pidfd);
  args.exit_signal = SIGCHLD;
  long r = ::syscall(SYS_clone3, &args, sizeof args);
  if (r == 0) {
    // The child: only async-signal-safe calls until execve.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof(unsigned long));
    // Every descriptor past standard error closes at exec; the report pipe
    // stays open until then.
    ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    ::execve(file.c_str(), argv, envp);
    int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(report[1]);
  if (r < 0) {
    *error = errno;
    ::close(report[0]);
    return -1;
  }
  *pid = static_cast<pid_t>(r);
  int e = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof e)) {  // execve failed: the child ends at once
    Child failed{*pid, pidfd};
    reap_child(failed, true);
    *error = e;
    return -1;
  }
  return pidfd;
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

namespace {
UINT start_program(std::string file, std::vector<std::string> args, w32::LaunchedProgram* program);

UINT launch(LPCSTR commandLine, w32::LaunchedProgram* program) {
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
  return start_program(file, split_arguments(rest), program);
}

// Starts the program file with the arguments (after its own name).
UINT start_program(std::string file, std::vector<std::string> args, w32::LaunchedProgram* program) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(file.c_str(), X_OK) != 0)
    return ERROR_BAD_FORMAT;

  std::vector<char*> argv;
  argv.push_back(file.data());
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment();
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int r = 0;
  int handle = spawn(file, argv.data(), envp.data(), &pid, &r);
  if (handle < 0) {
    if (r == ENOENT) return ERROR_FILE_NOT_FOUND;
    if (r == ENOEXEC || r == EACCES || r == ENOTDIR || r == EISDIR) return ERROR_BAD_FORMAT;
    return 0;
  }
  if (program) {
    program->handle = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
    program->pid = program->handle >= 0 ? pid : 0;
  }
  Children& c = children();
  std::lock_guard lock(c.mutex);
  reap_locked(c);
  c.list.push_back(Child{pid, handle});
  return 33;
}
}  // namespace

extern "C" UINT WINAPI WinExec(LPCSTR commandLine, UINT) { return launch(commandLine, nullptr); }

namespace w32 {
UINT LaunchProgram(LPCSTR commandLine, UINT, LaunchedProgram* program) {
  if (program) *program = LaunchedProgram{};
  return launch(commandLine, program);
}

UINT LaunchProgramArguments(const std::vector<std::string>& arguments, UINT, LaunchedProgram* program) {
  if (program) *program = LaunchedProgram{};
  if (arguments.empty() || arguments[0].empty()) return ERROR_FILE_NOT_FOUND;
  DWORD error = ERROR_FILE_NOT_FOUND;
  std::string file = program_file(arguments[0], &error);
  if (file.empty()) return error;
  return start_program(file, std::vector<std::string>(arguments.begin() + 1, arguments.end()), program);
}

bool ProgramRunning(const LaunchedProgram& program) {
  if (program.handle < 0) return false;
  pollfd p{program.handle, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return true;
  Children& c = children();
  std::lock_guard lock(c.mutex);
  reap_locked(c);  // no zombie once the caller has seen the end
  return false;
}

BOOL TerminateProgram(const LaunchedProgram& program) {
  if (program.handle < 0) return FALSE;
  return ::syscall(SYS_pidfd_send_signal, program.handle, SIGKILL, nullptr, 0u) == 0 || errno == ESRCH ? TRUE : FALSE;
}

void CloseProgram(LaunchedProgram* program) {
  if (!program || program->handle < 0) return;
  ::close(program->handle);
  *program = LaunchedProgram{};
  Children& c = children();
  std::lock_guard lock(c.mutex);
  reap_locked(c);
}
}  // namespace w32

namespace w32test {
std::vector<int> WaitForLaunchedPrograms() {
  Children& c = children();
  std::lock_guard lock(c.mutex);
  std::vector<int> codes;
  for (Child& child : c.list) {
    reap_child(child, true);
    codes.push_back(child.code);
  }
  c.list.clear();
  return codes;
}
}  // namespace w32test
