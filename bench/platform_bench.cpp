#include <benchmark/benchmark.h>

#include <win32.h>
#include <win32/testing.h>

#include <fstream>
#include <sys/stat.h>
#include <string>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// A scan allocates a block per page and locks it for each step.
void BM_GlobalAllocLockFree(benchmark::State& state) {
  const auto bytes = static_cast<SIZE_T>(state.range(0));
  for (auto _ : state) {
    HGLOBAL h = GlobalAlloc(GHND, bytes);
    void* p = GlobalLock(h);
    benchmark::DoNotOptimize(p);
    GlobalUnlock(h);
    GlobalFree(h);
  }
}
BENCHMARK(BM_GlobalAllocLockFree)->Arg(64)->Arg(32000)->Arg(4 << 20);

void BM_GlobalLockUnlock(benchmark::State& state) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 4096);
  for (auto _ : state) {
    benchmark::DoNotOptimize(GlobalLock(h));
    GlobalUnlock(h);
  }
  GlobalFree(h);
}
BENCHMARK(BM_GlobalLockUnlock);

void BM_ManyLiveHandles(benchmark::State& state) {
  std::vector<HGLOBAL> live;
  for (int i = 0; i < state.range(0); ++i) live.push_back(GlobalAlloc(GMEM_MOVEABLE, 16));
  for (auto _ : state) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 16);
    GlobalFree(h);
  }
  for (HGLOBAL h : live) GlobalFree(h);
}
BENCHMARK(BM_ManyLiveHandles)->Arg(10)->Arg(100000);

// Listing the section names of a profile of n sections (one key each).
void BM_ProfileSectionNames(benchmark::State& state) {
  const std::string root = w32test::UseTemporaryRoot();
  const std::string file = root + "/many.ini";
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < state.range(0); ++i) out << "[Section" << i << "]\r\nkey=" << i << "\r\n";
  }
  std::vector<char> buffer(static_cast<std::size_t>(state.range(0)) * 16 + 2);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        GetPrivateProfileSectionNamesA(buffer.data(), static_cast<DWORD>(buffer.size()), file.c_str()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ProfileSectionNames)->Arg(40000)->Unit(benchmark::kMillisecond);

// One registry read (open a key, read a value, close) in a hive of n keys.
void BM_RegistryCallInALargeHive(benchmark::State& state) {
  const std::string root = w32test::UseTemporaryRoot();
  w32test::SetSetting("registry_dir", root + "/registry");
  ::mkdir((root + "/registry").c_str(), 0700);
  {
    std::ofstream out(root + "/registry/HKEY_CURRENT_USER.reg", std::ios::binary);
    out << "; kesto registry hive 1\n";
    for (int i = 0; i < state.range(0); ++i) out << "[Software\\Kesto\\Key" << i << "]\n\"Value\"=dword:0000002a\n";
  }
  const std::string last = "Software\\Kesto\\Key" + std::to_string(state.range(0) - 1);
  for (auto _ : state) {
    HKEY key = nullptr;
    DWORD value = 0, size = sizeof value;
    RegOpenKeyExA(HKEY_CURRENT_USER, last.c_str(), 0, KEY_READ, &key);
    RegQueryValueExA(key, "Value", nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(key);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_RegistryCallInALargeHive)->Arg(20000)->Unit(benchmark::kMillisecond);
// A second process that owns one window and serves its queue: forked on first
// use (before this process has a thread of the platform's), ended with it.
LRESULT CALLBACK Answer(HWND, UINT, WPARAM wParam, LPARAM) { return static_cast<LRESULT>(wParam) + 1; }

HWND PeerWindow() {
  static HWND window = [] {
    w32test::UseTemporaryRoot();  // the child inherits the settings
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) std::abort();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(pipe_fds[0]);
      HWND own = w32test::CreateTestWindow(Answer);
      auto id = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(own));
      if (::write(pipe_fds[1], &id, sizeof id) != sizeof id) ::_exit(1);
      MSG m;
      while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    unsigned id = 0;
    if (::read(pipe_fds[0], &id, sizeof id) != sizeof id || id == 0) std::abort();
    ::close(pipe_fds[0]);
    static pid_t child = pid;
    std::atexit([] {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    });
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id));
  }();
  return window;
}

// The bridge's notices: a send to another process and its reply.
void BM_CrossProcessSend(benchmark::State& state) {
  HWND peer = PeerWindow();
  WPARAM n = 0;
  for (auto _ : state) {
    LRESULT r = SendMessageA(peer, WM_USER + 1, n, 0);
    if (r != static_cast<LRESULT>(n) + 1) state.SkipWithError("wrong answer");
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CrossProcessSend)->UseRealTime();

// The program's requests: posts to another process (each acknowledged by
// the peer's endpoint once it is in the queue).
void BM_CrossProcessPost(benchmark::State& state) {
  HWND peer = PeerWindow();
  for (auto _ : state) {
    if (!PostMessageA(peer, WM_USER + 2, 0, 0)) state.SkipWithError("post refused");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CrossProcessPost)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
