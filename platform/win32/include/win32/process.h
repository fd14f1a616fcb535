// Starting programs by command line.
#pragma once

#include "win32/types.h"

#include <string>
#include <string_view>
#include <vector>

// Show commands. No window is shown on this platform; the value is accepted
// and ignored.
constexpr UINT SW_HIDE = 0;
constexpr UINT SW_SHOWNORMAL = 1;
constexpr UINT SW_NORMAL = 1;
constexpr UINT SW_SHOWMINIMIZED = 2;
constexpr UINT SW_SHOWMAXIMIZED = 3;
constexpr UINT SW_MAXIMIZE = 3;
constexpr UINT SW_SHOWNOACTIVATE = 4;
constexpr UINT SW_SHOW = 5;
constexpr UINT SW_MINIMIZE = 6;
constexpr UINT SW_SHOWMINNOACTIVE = 7;
constexpr UINT SW_SHOWNA = 8;
constexpr UINT SW_RESTORE = 9;
constexpr UINT SW_SHOWDEFAULT = 10;
constexpr UINT SW_FORCEMINIMIZE = 11;

extern "C" {
// Starts the program the command line names, with the rest of the line as
// its arguments (split by w32::SplitCommandLine), and does not wait for it.
// The program's name: "X.exe" is the built program "X" (w32::HostFileName),
// its path is resolved by w32::HostPath; a bare name is looked for in the
// system folder, then in the Windows folder. An unquoted name with spaces is
// tried piece by piece, as on the original platform ("a b c": "a", then
// "a b", ...). The program is started directly with an argument vector,
// never through a shell; it inherits the environment, plus the platform
// settings a test has overridden (as KESTO_<KEY>), and no open file: only
// descriptors 0 to 2 reach it, also those the host opened without
// close-on-exec.
// Answers 33 (above 31: started), ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND when the program is missing, ERROR_BAD_FORMAT when it
// is not a program that can run, 0 when no process could be made.
W32_EXPORT UINT WINAPI WinExec(LPCSTR commandLine, UINT show);
}

namespace w32 {
// The arguments of a command line by the original platform's rules: blanks
// separate arguments except inside double quotes; 2n backslashes before a
// quote give n backslashes and the quote delimits, 2n+1 give n and a literal
// quote; other backslashes are literal. The first argument (the program) ends
// at the first blank, or at the closing quote when it begins with one, and
// takes backslashes literally.
W32_EXPORT std::vector<std::string> SplitCommandLine(std::string_view line);

// A program started by LaunchProgram: handle is a descriptor on the process
// (a pidfd, close-on-exec) that becomes readable when it ends; pid is for
// peer checks (SO_PEERCRED, w32::RestrictWindow). The platform reaps only the
// programs it started, through their handles, whether the host ignores
// SIGCHLD, handles it or neither; it never waits for another child of the
// host.
struct LaunchedProgram {
  int handle = -1;
  int pid = 0;
};
// WinExec that also hands back the program's handle (an empty one when the
// answer is not 33).
W32_EXPORT UINT LaunchProgram(LPCSTR commandLine, UINT show, LaunchedProgram* program);
// LaunchProgram with the arguments given one by one, so each reaches the
// program whole, whatever it holds (blanks, quotes, backslashes): arguments[0]
// names the program (found as a command line's program name is, with no
// trying of longer names), the rest are its arguments.
W32_EXPORT UINT LaunchProgramArguments(const std::vector<std::string>& arguments, UINT show,
                                       LaunchedProgram* program);
// False once the program has ended (it is reaped then: no zombie stays).
W32_EXPORT bool ProgramRunning(const LaunchedProgram& program);
// Ends the program (SIGKILL through the handle); TRUE also when it had ended.
W32_EXPORT BOOL TerminateProgram(const LaunchedProgram& program);
// Closes the handle; the program runs on and is reaped by the first call of
// this layer (a launch, ProgramRunning, CloseProgram) after it has ended.
W32_EXPORT void CloseProgram(LaunchedProgram* program);
}  // namespace w32
