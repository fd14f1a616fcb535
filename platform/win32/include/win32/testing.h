// Hooks for tests: the platform state that tests set up or read.
//
// Everything here lives in the platform core library, so a test program and
// every deliverable it loads see the same clock, settings and memory table.
#pragma once

#include "win32/system.h"
#include "win32/types.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace w32test {
// Settings: overrides the environment and the settings file; an empty value
// removes the override. ResetSettings removes every override.
W32_EXPORT void SetSetting(std::string_view key, std::string_view value);
W32_EXPORT void ResetSettings();

// Clock. With the manual clock, time moves only when a test advances it or a
// Sleep passes; with auto_advance, a wait that cannot be satisfied at once
// jumps the clock to its deadline instead of blocking.
W32_EXPORT void UseManualClock(std::uint64_t start_ms, bool auto_advance);
W32_EXPORT void UseRealClock();
W32_EXPORT void AdvanceClock(std::uint64_t ms);
W32_EXPORT std::uint64_t ClockNow();
// Blocks until at least n threads are blocked in a platform wait, so a test
// can move the manual clock knowing the waiter has taken its start time.
W32_EXPORT void AwaitWaiters(int n);
// Local time at the current manual clock reading (the clock then runs on from it).
W32_EXPORT void SetLocalTime(const SYSTEMTIME& at);
// Called by Sleep on the manual clock after the clock moved on, for tests that
// make something happen while the code under test sleeps.
W32_EXPORT void SetSleepHook(std::function<void(DWORD)> hook);

// Global memory.
W32_EXPORT std::size_t GlobalLiveCount();
// The n-th allocation from now (1: the next one) fails; 0 switches it off.
// GlobalAlloc and a growing GlobalReAlloc count as allocations.
W32_EXPORT void FailNthGlobalAlloc(unsigned n);
// The large blocks kept for the next ones (win32/page_memory.h): how many,
// and the bytes their mappings hold.
struct KeptBlocks {
  std::size_t count;
  std::size_t bytes;
};
W32_EXPORT KeptBlocks KeptPageBlocks();

// Message boxes shown so far.
struct MessageBoxRecord {
  std::string text;
  std::string caption;
  UINT flags;
  int answer;
};
W32_EXPORT std::vector<MessageBoxRecord> MessageBoxLog();
W32_EXPORT void ClearMessageBoxLog();
// Scripted answers: each box takes the next queued answer, as given, before
// the setting "messagebox_answer" applies; once the queue is empty the
// setting answers again.
W32_EXPORT void QueueMessageBoxAnswers(const std::vector<int>& answers);
W32_EXPORT void ClearMessageBoxAnswers();

// Help calls (WinHelpA) and beeps (MessageBeep) made so far, in order, before
// the program's handler saw them (see w32::SetHelpHandler in win32/msgbox.h).
struct HelpRecord {
  std::string file;  // empty for a null file name
  UINT command;
  ULONG_PTR data;
};
W32_EXPORT std::vector<HelpRecord> HelpLog();
W32_EXPORT void ClearHelpLog();
W32_EXPORT std::vector<UINT> BeepLog();
W32_EXPORT void ClearBeepLog();

// Profile and registry files (profile.h, registry.h). From now on every
// replacement of a profile or hive file writes after_bytes bytes of the new
// content (all of it when it is shorter) and then fails with the errno value
// error (ENOSPC: a full disk); error 0 switches it off.
W32_EXPORT void FailProfileWrites(int error, std::size_t after_bytes);
// From now on the process kills itself with SIGKILL once a replacement has
// written after_bytes bytes of the new content (all of it when it is shorter:
// killed just before the rename).
W32_EXPORT void KillProfileWritesAfter(std::size_t after_bytes);
// Switches both of the above off.
W32_EXPORT void ClearProfileWriteFaults();

// Run-time layout. Makes a fresh temporary folder the platform's "root" (with
// "windows_dir", "system_dir", "temp_dir" and "runtime_dir" beneath it) and
// the built tree this core belongs to (the stage tree) the "install_dir";
// answers the folder, which is removed when the process that made it exits
// (a process's window endpoints stay where its first window put them). Any test
// program can call it in SetUp; w32test::ResetSettings undoes the settings.
W32_EXPORT std::string UseTemporaryRoot();
// File times as the platform judges their age: what changed within 50 ms of
// now may change again without its times moving, so a folder or file that
// young is looked at anew rather than trusted by its times. A test moves the
// platform's idea of now on, so that what it made counts as settled without
// a real wait (0 goes back to the wall clock).
W32_EXPORT void AgeFileTimes(std::int64_t ms);
// This process seeds the Windows directory again at its next use, as a new
// process would.
W32_EXPORT void ForgetSeeding();

// Window endpoints: connections refused (another user, or a process a window
// does not take messages from) and records dropped (malformed, misaddressed,
// late answers) by this process so far; the folder of its endpoints ("" until
// it owns a window).
W32_EXPORT unsigned RefusedPeerCount();
W32_EXPORT unsigned DroppedRecordCount();
W32_EXPORT std::string EndpointFolder();
// Hands a datagram to the message layer as if it had come from another
// process of the user (on a connection this process made when outgoing), for
// fuzzing the decoder and what follows it.
W32_EXPORT void FeedDatagram(const void* data, std::size_t size, bool outgoing);

// Programs started by WinExec: waits until each one started since the last
// call has ended and answers their exit codes in launch order (minus the
// signal number for a program a signal ended).
W32_EXPORT std::vector<int> WaitForLaunchedPrograms();
}  // namespace w32test
