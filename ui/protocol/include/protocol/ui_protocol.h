// The protocol between the UI bridge ("qor_ui.dll", in the TWAIN application's
// process) and the settings program ("qor_ui.exe"): the message codes, the
// exchange files of the "ui" folder and their line forms, the command line of
// the program and the handshake. Both sides build on this one module, so the
// wire forms exist once.
//
// Exchange files live in W\twain_32\kesto_v2\ui (W: the Windows directory, as
// GetWindowsDirectory answers it). They are written whole with the platform's
// w32::WriteExchangeFile (0600 files in a 0700 folder, replaced by a rename,
// never through a link; lines end with LF) and read with
// w32::ReadExchangeFile (no link followed, CR LF read as LF).
//
// Numbers that are results, sizes or window handles travel as "%x": lower-case
// hexadecimal of the 32-bit value, no prefix, no padding; -1 is "ffffffff".
#pragma once

#include <sc_records.h>
#include <win32.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace uiproto {

// ---- Messages ---------------------------------------------------------------

// Requests, posted by the program to the bridge window (lParam 0; only
// E2D_SELECTMODE uses wParam, the settings-set number).
constexpr UINT E2D_CLOSEDIALOGREQUEST = WM_USER + 0x20;  // 0x420
constexpr UINT E2D_SCAN = WM_USER + 0x21;
constexpr UINT E2D_CANCELSCAN = WM_USER + 0x22;
constexpr UINT E2D_GETVERSION = WM_USER + 0x23;
constexpr UINT E2D_SELECTMODE = WM_USER + 0x24;
constexpr UINT E2D_SCANPREVIEW = WM_USER + 0x25;
constexpr UINT E2D_ADDMODE = WM_USER + 0x26;
constexpr UINT E2D_DELETEMODE = WM_USER + 0x27;
constexpr UINT E2D_RENAMEMODE = WM_USER + 0x28;
constexpr UINT E2D_ADDSCANAREA = WM_USER + 0x29;
constexpr UINT E2D_DELETESCANAREA = WM_USER + 0x2A;
constexpr UINT E2D_RENAMESCANAREA = WM_USER + 0x2B;
constexpr UINT E2D_SELECTSCANNER = WM_USER + 0x2C;
constexpr UINT E2D_REFRESHSCANNER = WM_USER + 0x2D;
constexpr UINT E2D_GETSCANNERINFO = WM_USER + 0x2E;  // 0x42E

// Notices, sent by the bridge to the program's main frame (D2E_KICKERROR is
// posted).
constexpr UINT D2E_CLOSE = WM_USER + 0x30;  // 0x430
constexpr UINT D2E_SHOWPROGRESS = WM_USER + 0x31;
constexpr UINT D2E_CLOSEPROGRESS = WM_USER + 0x32;
constexpr UINT D2E_ENDOFSCAN = WM_USER + 0x33;
constexpr UINT D2E_SETPROGRESS = WM_USER + 0x34;
constexpr UINT D2E_OPENWAITINGDIALOG = WM_USER + 0x35;
constexpr UINT D2E_OPENWAITINGDIALOG_NC = WM_USER + 0x36;
constexpr UINT D2E_CLOSEWAITINGDIALOG = WM_USER + 0x37;
constexpr UINT D2E_ERRORSHOWN = WM_USER + 0x38;
constexpr UINT D2E_KICKERROR = WM_USER + 0x39;
constexpr UINT D2E_TOPMOST = WM_USER + 0x3A;  // 0x43A

// ---- Files ------------------------------------------------------------------

inline constexpr char kHandshakeFile[] = "ui_ui.tmp";      // "%x" of the main frame, no LF
inline constexpr char kProgressFile[] = "ui_pghw.tmp";     // "%x" of the progress dialog, or 0
inline constexpr char kReportFile[] = "ui_eri.tmp";        // "%x\n" code, then the escaped text
inline constexpr char kReportShownFile[] = "ui_ers.tmp";   // empty acknowledgement
inline constexpr char kPreviewDataFile[] = "ui_pvd.tmp";   // the raw preview bitmap
inline constexpr char kProgramName[] = "qor_ui.exe";

// One request: its message, its name, its input file (null: none), output
// file and done file.
struct RequestFiles {
  UINT message;
  const char* name;
  const char* input;
  const char* output;
  const char* done;
};
// The 15 requests in message order (kRequests[i].message == 0x420 + i).
extern const RequestFiles kRequests[15];
// The request of a message; null for any other message.
const RequestFiles* FindRequest(UINT message);

// The 42 exchange files the bridge removes when it is loaded (left by a
// crashed run: an old done file must not answer a new request).
extern const char* const kStaleFiles[42];

// ---- Bounds of the line forms ------------------------------------------------

// A line the bridge reads from an input file (1,024-character buffers).
constexpr std::size_t kLineMax = 1023;
// The buffers the bridge hands the data source and copies its texts into.
constexpr std::size_t kBufferSize = 1024;
// The escaped text of an error report, and the text the program takes of it.
constexpr std::size_t kReportEscapedMax = 512;
constexpr std::size_t kReportTextMax = 255;

// ---- Paths and files ----------------------------------------------------------

// W\twain_32\kesto_v2\<tail>, built anew on every call (W at most 260
// characters, as GetWindowsDirectory reports it).
std::string KestoPath(std::string_view tail);
// W\twain_32\kesto_v2\ui\<name>.
std::string ExchangePath(std::string_view name);
// The settings program: W\twain_32\kesto_v2\ui\qor_ui.exe.
std::string ProgramPath();

// The whole file <name> of the exchange folder (text: CR LF read as LF).
// False when it is missing or no plain file (the last error says which).
bool ReadExchange(std::string_view name, std::string* content, bool text = true);
// Writes the whole file (an empty content makes an empty signal file).
bool WriteExchange(std::string_view name, std::string_view content);
// Reads the file, then deletes it. False (and nothing deleted) when it cannot
// be read.
bool TakeExchange(std::string_view name, std::string* content, bool text = true);
// True when the name is a plain file of this user: the only entry that counts
// as an answer (a link, a folder, anything else is none).
bool ExchangeExists(std::string_view name);
// Removes whatever is at the name (a file, a link, a folder with what it
// holds), following no link; true when nothing of the name is left.
bool RemoveExchange(std::string_view name);
// Removes the stale files: whatever is at each listed name, as RemoveExchange
// does. Answers how many names were cleared.
int RemoveStaleFiles();

// ---- Numbers ------------------------------------------------------------------

// "%x" of the 32-bit value.
std::string Hex(std::uint32_t value);
inline std::string Hex(std::int32_t value) { return Hex(static_cast<std::uint32_t>(value)); }
// "%x" of a window's 32-bit id (the low 32 bits; 0 for none).
std::string HexWindow(HWND window);
// A "%x" field: leading blanks, 1 to 8 hexadecimal digits (either case), then
// the end or white space. Anything else (a sign, a "0x" prefix, a ninth digit,
// another character) is refused.
bool ParseHex(std::string_view text, std::uint32_t* value);
bool ParseHexSigned(std::string_view text, std::int32_t* value);
// A window id from "%x" (0 is "no window").
bool ParseWindow(std::string_view text, HWND* window);
// A "%u" field: leading blanks, 1 to 10 decimal digits within 32 bits, then the
// end or white space.
bool ParseUnsigned(std::string_view text, std::uint32_t* value);

// ---- Lines --------------------------------------------------------------------

// The lines of a text, each cut at its line feed (not included) and to at most
// max_length bytes on a UTF-8 character boundary; the rest of an overlong line
// is dropped (it never becomes the next line). A last line without a line feed
// counts; an empty text has no lines.
std::vector<std::string> Lines(std::string_view text, std::size_t max_length = kLineMax);
// The line up to its first blank (tab or space).
std::string FirstWord(std::string_view line);

// ---- The ScanFrame line -------------------------------------------------------

// "%d %u %d %u %d %u %d %u %d %u" and a line feed, in record order.
std::string FrameLine(const ScanFrame& frame);
// Ten decimal numbers separated by single blanks: a signed 32-bit whole part
// ("-" allowed) before each unsigned 32-bit fraction; nothing else on the line
// (a trailing line feed or CR is allowed). False leaves *frame unchanged.
bool ParseFrameLine(std::string_view line, ScanFrame* frame);

// ---- Outputs of requests --------------------------------------------------------

// "%x\n" of the result, then every payload line with a line feed.
std::string OutputText(std::int32_t result, const std::vector<std::string>& payload = {});
// The result (first line, "%x") and the payload lines after it (each cut to
// max_length). False when the first line is no "%x" number.
bool ParseOutput(std::string_view content, std::int32_t* result, std::vector<std::string>* payload,
                 std::size_t max_length = kLineMax);

// "ui_pv.tmp": the result; when 0 also the size, the path of "ui_pvd.tmp" and
// the frame line.
std::string PreviewOutputText(std::int32_t result, std::uint32_t size, std::string_view path,
                              const ScanFrame& frame);
struct PreviewOutput {
  std::int32_t result = 0;
  std::uint32_t size = 0;
  std::string path;
  ScanFrame frame{};
};
// False when the result line is no number, or the result is 0 and the size
// or the frame line is malformed.
bool ParsePreviewOutput(std::string_view content, PreviewOutput* out);

// ---- Error report -------------------------------------------------------------

// Every CR as backslash "r", every LF as backslash "n"; cut to at most
// kReportEscapedMax bytes without splitting an escape pair or a UTF-8 sequence.
std::string EscapeReportText(std::string_view text);
// Backslash "r" and backslash "n" back to CR and LF; any other character, a
// lone backslash included, is kept.
std::string UnescapeReportText(std::string_view text);
// "ui_eri.tmp": "%x\n" of the code, then the escaped text without a line feed.
std::string ReportText(std::int32_t code, std::string_view text);
// The code and the text (line 2, at most kReportTextMax bytes, unescaped).
bool ParseReport(std::string_view content, std::int32_t* code, std::string* text);
// What the program shows for a report: "%d:\n%s".
std::string ReportMessage(std::int32_t code, std::string_view text);

// ---- Start ----------------------------------------------------------------------

// The program's command line as one text, for what is shown and logged:
// "%s %s %x %x %s": program path, root profile path, bridge window, parent
// window (0 for none), vendor name. Nothing is quoted.
std::string CommandLine(std::string_view program, std::string_view rootProfile, HWND bridge, HWND parent,
                        std::string_view vendor);
// The same five fields one by one, as the program is started with them (so a
// path or a vendor name with blanks arrives whole).
std::vector<std::string> CommandArguments(std::string_view program, std::string_view rootProfile, HWND bridge,
                                          HWND parent, std::string_view vendor);
// The program's four arguments.
struct ProgramArguments {
  std::string rootProfile;
  HWND bridge = nullptr;
  HWND parent = nullptr;
  std::string vendor;
};
// argv[1..4] of a program started with CommandLine: false for any other count
// or when a window field is no "%x" number.
bool ParseProgramArguments(int argc, const char* const* argv, ProgramArguments* out);

// "ui_ui.tmp": "%x" of the main frame, no line feed.
std::string HandshakeText(HWND frame);
// A handshake names a window (not 0).
bool ParseHandshake(std::string_view content, HWND* frame);

}  // namespace uiproto
