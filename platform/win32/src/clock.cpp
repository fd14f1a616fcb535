#include "clock.h"

#include "win32/system.h"
#include "win32/testing.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace {

struct ClockState {
  bool manual = false;
  bool auto_advance = false;
  std::uint64_t now = 0;           // manual reading
  std::uint64_t local_base_ms = 0; // manual reading at which local_base applies
  std::int64_t local_base = 946684800;  // 2000-01-01 00:00:00, seconds
  std::function<void(DWORD)> sleep_hook;
};

ClockState& clock_state() {
  static ClockState* c = new ClockState;
  return *c;
}

std::uint64_t real_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Days from civil date (proleptic Gregorian), after H. Hinnant's algorithm.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

namespace w32::detail {

std::mutex& sync_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

std::condition_variable& sync_cv() {
  static std::condition_variable* cv = new std::condition_variable;
  return *cv;
}

std::uint64_t now_locked() {
  ClockState& c = clock_state();
  return c.manual ? c.now : real_ms();
}

bool manual_locked() { return clock_state().manual; }
bool auto_advance_locked() { return clock_state().auto_advance; }
void set_now_locked(std::uint64_t ms) { clock_state().now = ms; }
int& waiters_locked() {
  static int count = 0;
  return count;
}

}  // namespace w32::detail

using namespace w32::detail;

extern "C" {

DWORD WINAPI GetTickCount() {
  std::lock_guard lock(sync_mutex());
  return static_cast<DWORD>(now_locked());
}

DWORD WINAPI timeGetTime() { return GetTickCount(); }

void WINAPI Sleep(DWORD milliseconds) {
  std::function<void(DWORD)> hook;
  {
    std::lock_guard lock(sync_mutex());
    ClockState& c = clock_state();
    if (c.manual) {
      c.now += milliseconds;
      hook = c.sleep_hook;
      sync_cv().notify_all();
    }
  }
  if (hook) {
    hook(milliseconds);
    return;
  }
  bool manual;
  {
    std::lock_guard lock(sync_mutex());
    manual = clock_state().manual;
  }
  if (!manual) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void WINAPI GetLocalTime(SYSTEMTIME* out) {
  if (!out) return;
  std::int64_t seconds;
  unsigned ms;
  bool manual;
  {
    std::lock_guard lock(sync_mutex());
    ClockState& c = clock_state();
    manual = c.manual;
    if (manual) {
      std::uint64_t elapsed = c.now - c.local_base_ms;
      seconds = c.local_base + static_cast<std::int64_t>(elapsed / 1000);
      ms = static_cast<unsigned>(elapsed % 1000);
    } else {
      auto now = std::chrono::system_clock::now().time_since_epoch();
      auto total = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
      seconds = total / 1000;
      ms = static_cast<unsigned>(total % 1000);
    }
  }
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (manual)
    gmtime_r(&t, &tm);  // the manual clock keeps local time directly
  else
    localtime_r(&t, &tm);
  out->wYear = static_cast<WORD>(tm.tm_year + 1900);
  out->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  out->wDay = static_cast<WORD>(tm.tm_mday);
  out->wHour = static_cast<WORD>(tm.tm_hour);
  out->wMinute = static_cast<WORD>(tm.tm_min);
  out->wSecond = static_cast<WORD>(tm.tm_sec);
  out->wMilliseconds = static_cast<WORD>(ms);
}

}  // extern "C"

namespace w32 {
std::int64_t UnixTime() {
  std::lock_guard lock(sync_mutex());
  ClockState& c = clock_state();
  if (!c.manual) return static_cast<std::int64_t>(std::time(nullptr));
  return c.local_base + static_cast<std::int64_t>((c.now - c.local_base_ms) / 1000);
}
}  // namespace w32

namespace w32test {

void UseManualClock(std::uint64_t start_ms, bool auto_advance) {
  std::lock_guard lock(sync_mutex());
  ClockState& c = clock_state();
  c.manual = true;
  c.auto_advance = auto_advance;
  c.now = start_ms;
  c.local_base_ms = start_ms;
  sync_cv().notify_all();
}

void UseRealClock() {
  std::lock_guard lock(sync_mutex());
  ClockState& c = clock_state();
  c.manual = false;
  c.auto_advance = false;
  c.sleep_hook = nullptr;
  sync_cv().notify_all();
}

void AdvanceClock(std::uint64_t ms) {
  std::lock_guard lock(sync_mutex());
  clock_state().now += ms;
  sync_cv().notify_all();
}

std::uint64_t ClockNow() {
  std::lock_guard lock(sync_mutex());
  return now_locked();
}

void SetLocalTime(const SYSTEMTIME& at) {
  std::lock_guard lock(sync_mutex());
  ClockState& c = clock_state();
  c.local_base = days_from_civil(at.wYear, at.wMonth, at.wDay) * 86400 + at.wHour * 3600 + at.wMinute * 60 +
                 at.wSecond;
  c.local_base_ms = now_locked() - at.wMilliseconds;
}

void AwaitWaiters(int n) {
  std::unique_lock lock(sync_mutex());
  sync_cv().wait(lock, [&] { return waiters_locked() >= n; });
}

void SetSleepHook(std::function<void(DWORD)> hook) {
  std::lock_guard lock(sync_mutex());
  clock_state().sleep_hook = std::move(hook);
}

}  // namespace w32test
