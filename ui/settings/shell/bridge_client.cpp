// The request functions of the bridge protocol, the program's side.

#include "bridge_client.h"

#include "main_dialog_port.h"
#include "program.h"
#include "window_layer.h"

#include <protocol/ui_protocol.h>

#include <win32/error.h>
#include <win32/files.h>
#include <win32/library.h>
#include <win32/msgbox.h>
#include <win32/paths.h>
#include <win32/text.h>

#include <QDir>
#include <QFileSystemWatcher>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace uiproto;

// ---- Exchange files -----------------------------------------------------------

// Reads the output file and deletes it once (one already gone counts as
// deleted); false when it cannot be read or deleted, or its first line is no
// result. payload: the lines after the result, each cut to max bytes.
bool ReadOutput(const char* name, std::int32_t* result, std::vector<std::string>* payload,
                std::size_t max = kLineMax) {
  std::string content;
  // Removal comes before parsing, so an output with a malformed first line is gone as well. A file
  // that cannot be read is not removed.
  if (!ReadExchange(name, &content) || !RemoveExchange(name)) return false;
  return ParseOutput(content, result, payload, max);
}

// Each string becomes one line, so {"a", "", "b"} is written as "a", an empty line and "b". An
// empty string still takes its line, which keeps the later ones in position.
void WriteInput(const char* name, const std::vector<std::string>& lines) {
  std::string content;
  for (const std::string& l : lines) content += l + "\n";
  WriteExchange(name, content);
}

// ---- The round trip -------------------------------------------------------------

// Posts the request and waits for its done file; false when the bridge
// cannot be reached or went away.
bool PostAndWait(UINT message, WPARAM wParam) {
  HWND bridge = Program().bridge;
  // PostMessageA returns without waiting for the bridge to act, so the answer comes back through
  // files. An input file has to be complete before this call.
  if (pump::BridgeGone() || !PostMessageA(bridge, message, wParam, 0)) return false;
  return WaitSignalFile(FindRequest(message)->done);
}

// The table entry is used unchecked here and in the functions around it, so the message must be
// one that FindRequest knows.
const char* OutputOf(UINT message) { return FindRequest(message)->output; }

// A request whose output is the result alone.
int ResultRequest(UINT message, WPARAM wParam, const std::vector<std::string>& input, int fallback) {
  // A request whose table entry names no input file ignores the strings passed in.
  if (const char* inputFile = FindRequest(message)->input) WriteInput(inputFile, input);
  if (!PostAndWait(message, wParam)) return fallback;
  std::vector<std::string> payload;
  std::int32_t result = fallback;
  // The fallback stands for a lost bridge, an output that cannot be read or deleted and a
  // malformed result alike. Callers pass 0 or 1 according to the request.
  return ReadOutput(OutputOf(message), &result, &payload) ? result : fallback;
}

// A null string is sent as an empty line rather than left out, so the strings after it keep their
// places.
std::string Text(const char* s) { return s ? s : ""; }

}  // namespace

// The buffer must hold MAX_PATH bytes. The longest path that fits has MAX_PATH - 1 characters,
// because the terminator is copied too; a longer one leaves an empty string.
bool MakeUiFilePath(char* buffer, const char* name) {
  std::string path = ExchangePath(name);
  if (path.size() >= MAX_PATH) {
    buffer[0] = 0;
    return false;
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return true;
}

// The file is empty because its presence alone is the signal.
bool CreateSignalFile(const char* name) { return WriteExchange(name, ""); }

bool WaitSignalFile(const char* name) {
  // The folder's files appear by rename, which the watch reports.
  std::string host = w32::HostPath(ExchangePath(name));
  // The watch starts before the first look at the file, so a file that appears between a look and
  // the wait still raises an event.
  QFileSystemWatcher watcher;
  std::size_t slash = host.rfind('/');
  if (slash != std::string::npos) watcher.addPath(QString::fromStdString(host.substr(0, slash)));
  std::string content;
  for (;;) {
    if (ReadExchange(name, &content, false)) break;
    pump::Drain();
    // Drain may already have consumed the event that announced the file, and waiting then could
    // sleep on a signal that has arrived. Looking before the BridgeGone test also lets an answer
    // count when the bridge ended right after giving it.
    if (ReadExchange(name, &content, false)) break;
    if (pump::BridgeGone()) return false;
    pump::WaitForEvents();
  }
  // A signal left in place would end the next wait for the same name at once.
  return RemoveExchange(name);
}

int TwCloseDialogRequest() { return ResultRequest(E2D_CLOSEDIALOGREQUEST, 0, {}, 0); }
int TwScan() { return ResultRequest(E2D_SCAN, 0, {}, 0); }
int TwCancelScan() { return ResultRequest(E2D_CANCELSCAN, 0, {}, 0); }

int TwSelectMode(int number) {
  MainDialogPort* client = Program().client;
  if (client) client->EnableClient(false);
  int result = ResultRequest(E2D_SELECTMODE, static_cast<WPARAM>(number), {}, 0);
  // Events run during the round trip, so the client may have been replaced or cleared meanwhile.
  // The saved pointer is only compared until it proves to be the current client still.
  if (Program().client == client && client) client->EnableClient(true);
  return result;
}

int TwAddMode(const char* name, const char* iconFile, const char* comment) {
  return ResultRequest(E2D_ADDMODE, 0, {Text(name), Text(iconFile), Text(comment)}, 1);
}

int TwDeleteMode(const char* name) {
  return ResultRequest(E2D_DELETEMODE, 0, {Text(name)}, 1);
}

int TwRenameMode(const char* first, const char* second, const char* third, const char* fourth) {
  // This request does its own round trip because its result line has a different length limit from
  // the one ReadOutput applies. Any failure gives 1.
  WriteInput(FindRequest(E2D_RENAMEMODE)->input, {Text(first), Text(second), Text(third), Text(fourth)});
  if (!PostAndWait(E2D_RENAMEMODE, 0)) return 1;
  // The result line is read as a line of at most 259 characters.
  std::string content;
  if (!ReadExchange(OutputOf(E2D_RENAMEMODE), &content) || !RemoveExchange(OutputOf(E2D_RENAMEMODE))) return 1;
  std::vector<std::string> lines = Lines(content, 259);
  std::int32_t result = 1;
  return !lines.empty() && ParseHexSigned(lines[0], &result) ? result : 1;
}

int TwAddScanArea(const char* name, const ScanFrame* frame) {
  // A null frame is sent as a default ScanFrame, so the input keeps its two lines.
  ScanFrame f = frame ? *frame : ScanFrame{};
  std::string line = FrameLine(f);
  // WriteInput ends each string with a line feed itself; a second one would add an empty line to
  // the input.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return ResultRequest(E2D_ADDSCANAREA, 0, {Text(name), line}, 1);
}

int TwDeleteScanArea(const char* name) {
  return ResultRequest(E2D_DELETESCANAREA, 0, {Text(name)}, 1);
}

int TwRenameScanArea(const char* oldName, const char* newName) {
  return ResultRequest(E2D_RENAMESCANAREA, 0, {Text(oldName), Text(newName)}, 1);
}

// The index travels as decimal text in the input file, not in wParam. The path needs MAX_PATH
// bytes and is written only when the result is 0 and a line with a word follows it.
int TwSelectScanner(unsigned index, char* path) {
  WriteInput(FindRequest(E2D_SELECTSCANNER)->input, {std::to_string(index)});
  if (!PostAndWait(E2D_SELECTSCANNER, 0)) return 1;
  std::vector<std::string> payload;
  std::int32_t result = 1;
  if (!ReadOutput(OutputOf(E2D_SELECTSCANNER), &result, &payload)) return 1;
  if (result == 0 && path) {
    // The next blank-delimited word after the result.
    for (const std::string& line : payload) {
      // Lines of blanks alone are skipped: after an empty line, "  abc def" has b = 2 and yields
      // "abc".
      std::size_t b = line.find_first_not_of(" \t\r\v\f");
      if (b == std::string::npos) continue;
      w32::CopyToField(path, MAX_PATH, FirstWord(std::string_view(line).substr(b)));
      break;
    }
  }
  return result;
}

int TwGetVersion(char* text) {
  if (!PostAndWait(E2D_GETVERSION, 0)) return 1;
  std::vector<std::string> payload;
  std::int32_t result = 1;
  // Each line is read as at most 255 characters, the line feed among them.
  if (!ReadOutput(OutputOf(E2D_GETVERSION), &result, &payload, 255)) return 1;
  if (!text) return result;
  if (result == 0) {
    std::string line = payload.empty() ? std::string() : payload[0];
    // A line of 254 characters gets its line feed and reaches 255, while one already cut to 255
    // gets none, so the limit holds with the line feed counted.
    if (line.size() < 255) line += '\n';
    w32::CopyToField(text, kTextSize, line);
  } else {
    text[0] = 0;
  }
  return result;
}

// Here a nonzero result brings the path and 0 means none, the reverse of TwSelectScanner. A failed
// round trip returns 0 and leaves the path untouched.
int TwRefreshScanner(char* path) {
  if (!PostAndWait(E2D_REFRESHSCANNER, 0)) return 0;
  std::vector<std::string> payload;
  std::int32_t result = 0;
  if (!ReadOutput(OutputOf(E2D_REFRESHSCANNER), &result, &payload)) return 0;
  if (path) {
    if (result != 0)
      w32::CopyToField(path, MAX_PATH, payload.empty() ? std::string() : payload[0]);
    else
      path[0] = 0;
  }
  return result;
}

int TwGetScannerInfo(char* vendor, char* model) {
  if (!PostAndWait(E2D_GETSCANNERINFO, 0)) return 1;
  std::vector<std::string> payload;
  std::int32_t result = 1;
  if (!ReadOutput(OutputOf(E2D_GETSCANNERINFO), &result, &payload)) return 1;
  // A nonzero result or an absent line gives an empty string, so both buffers are set once an
  // output has been read. Before that point a failure leaves them as they were.
  std::string v = result == 0 && payload.size() > 0 ? payload[0] : "";
  std::string m = result == 0 && payload.size() > 1 ? payload[1] : "";
  if (vendor) w32::CopyToField(vendor, kTextSize, v);
  if (model) w32::CopyToField(model, kTextSize, m);
  return result;
}

// On success the caller receives a movable, unlocked block and has to free it. A lost bridge or an
// output without a readable result also returns 0, but with *image at 0, so the return value alone
// does not prove that there is an image.
int TwScanPreview(HGLOBAL* image, ScanFrame* frame) {
  if (image) *image = 0;
  if (!PostAndWait(E2D_SCANPREVIEW, 0)) return 0;
  std::string content;
  PreviewOutput out;
  bool read = ReadExchange(OutputOf(E2D_SCANPREVIEW), &content) && RemoveExchange(OutputOf(E2D_SCANPREVIEW));
  bool parsed = read && ParsePreviewOutput(content, &out);
  if (!parsed) {
    // A result line that reads as 0 with a damaged rest is a failure.
    std::int32_t result = 0;
    std::vector<std::string> payload;
    bool numbered = read && ParseOutput(content, &result, &payload);
    RemoveExchange(kPreviewDataFile);
    if (!numbered) return 0;
    if (frame) *frame = ScanFrame{};
    // The parse has failed, so success cannot be reported: a result of 0 becomes 1, while 5 stays
    // 5.
    return result == 0 ? 1 : result;
  }
  std::int32_t result = out.result;
  HGLOBAL block = 0;
  if (result == 0) {
    // The allocation-failure text.
    std::string message = "9999:\r\n";
    // The text is put together before the allocation is tried, so it is ready if memory runs out.
    // Without the library the message is just its first line.
    if (HMODULE errors = LoadLibraryA(Program().errorLibrary)) {
      char text[256] = {};
      LoadResourceString(errors, 5051, text, sizeof text);
      message += text;
      FreeLibrary(errors);
    }
    block = GlobalAlloc(GMEM_MOVEABLE, out.size);
    void* bytes = block ? GlobalLock(block) : nullptr;
    if (!bytes) {
      // The allocation may have worked and only the lock failed; the block is then released here.
      if (block) GlobalFree(block);
      block = 0;
      if (Program().context)
        Program().context->messageBox->Show(Program().clientWindow, message.c_str(), Program().title, MB_OK, 0);
      result = 1;
    } else {
      // Our own path of the image file, whatever the output names.
      std::string data;
      // The size must match exactly, since out.size sets both the length of the block and the
      // number of bytes copied from data.
      bool whole = ReadExchange(kPreviewDataFile, &data, false) && data.size() == out.size;
      if (whole) std::memcpy(bytes, data.data(), out.size);
      // Unlocking comes before both outcomes, the release below and the handover to the caller.
      GlobalUnlock(block);
      if (!whole) {
        GlobalFree(block);
        block = 0;
        result = 1;
      }
    }
  }
  if (frame) *frame = result == 0 ? out.frame : ScanFrame{};
  if (image) *image = result == 0 ? block : 0;
  RemoveExchange(kPreviewDataFile);
  return result;
}
