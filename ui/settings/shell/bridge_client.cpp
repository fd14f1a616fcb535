// The request functions of the bridge protocol, the program's side.

#include "bridge_client.h"

#include "program.h"
#include "protocol_codes.h"
#include "window_layer.h"

#include "client.h"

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

// ---- Exchange files -----------------------------------------------------------

std::string UiPath(const char* name) {
  char path[MAX_PATH];
  return MakeUiFilePath(path, name) ? std::string(path) : std::string();
}

bool WriteInput(const char* name, const std::vector<std::string>& lines) {
  std::string data;
  for (const std::string& l : lines) data += l + "\n";
  std::string path = UiPath(name);
  return !path.empty() && w32::WriteExchangeFile(path, data);
}

// Deletes an exchange file; one already gone counts as deleted.
bool DeleteOnce(const std::string& path) {
  if (DeleteFileA(path.c_str())) return true;
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The output file's lines (each without its line feed); false when it cannot
// be read, or cannot be deleted after reading.
bool ReadOutput(const char* name, std::vector<std::string>* lines) {
  std::string path = UiPath(name);
  std::string data;
  if (path.empty() || !w32::ReadExchangeFile(path, &data, true)) return false;
  if (!DeleteOnce(path)) return false;
  lines->clear();
  std::size_t at = 0;
  while (at < data.size()) {
    std::size_t lf = data.find('\n', at);
    if (lf == std::string::npos) {
      lines->push_back(data.substr(at));
      break;
    }
    lines->push_back(data.substr(at, lf - at + 1));  // with its line feed
    at = lf + 1;
  }
  return true;
}

std::string CutAtLineFeed(std::string_view line) {
  std::size_t lf = line.find('\n');
  return std::string(line.substr(0, lf));
}

// "%x" of a result line: 32-bit two's complement read back as signed.
bool ParseResult(const std::vector<std::string>& lines, int* result) {
  if (lines.empty()) return false;
  unsigned value = 0;
  if (std::sscanf(lines[0].c_str(), "%x", &value) != 1) return false;
  *result = static_cast<int>(value);
  return true;
}

std::string FrameLine(const ScanFrame& f) {
  char text[160];
  std::snprintf(text, sizeof text, "%d %u %d %u %d %u %d %u %d %u", f.nPaperSize, f.nUnit, f.nXOffset, f.nXOffsetFrac,
                f.nYOffset, f.nYOffsetFrac, f.nWidth, f.nWidthFrac, f.nLength, f.nLengthFrac);
  return text;
}

bool ParseFrame(const std::string& line, ScanFrame* f) {
  ScanFrame g{};
  if (std::sscanf(line.c_str(), "%d %u %d %u %d %u %d %u %d %u", &g.nPaperSize, &g.nUnit, &g.nXOffset,
                  &g.nXOffsetFrac, &g.nYOffset, &g.nYOffsetFrac, &g.nWidth, &g.nWidthFrac, &g.nLength,
                  &g.nLengthFrac) != 10)
    return false;
  *f = g;
  return true;
}

// ---- The round trip -------------------------------------------------------------

// Posts the request and waits for its done file; false when the bridge
// cannot be reached or went away.
bool PostAndWait(UINT message, WPARAM wParam, const char* doneFile) {
  HWND bridge = Program().bridge;
  if (pump::BridgeGone() || !PostMessageA(bridge, message, wParam, 0)) return false;
  return WaitSignalFile(doneFile);
}

// A request whose output is the result alone.
int ResultRequest(UINT message, WPARAM wParam, const char* inputFile, const std::vector<std::string>& input,
                  const char* outputFile, const char* doneFile, int fallback) {
  if (inputFile) WriteInput(inputFile, input);
  if (!PostAndWait(message, wParam, doneFile)) return fallback;
  std::vector<std::string> lines;
  int result = fallback;
  if (!ReadOutput(outputFile, &lines) || !ParseResult(lines, &result)) return fallback;
  return result;
}

std::string Text(const char* s) { return s ? s : ""; }

}  // namespace

bool MakeUiFilePath(char* buffer, const char* name) { return UiFolderPath(buffer, MAX_PATH, name); }

bool CreateSignalFile(const char* name) {
  std::string path = UiPath(name);
  return !path.empty() && w32::WriteExchangeFile(path, "");
}

bool WaitSignalFile(const char* name) {
  std::string path = UiPath(name);
  if (path.empty()) return false;
  std::string host = w32::HostPath(path);
  QFileSystemWatcher watcher;
  std::size_t slash = host.rfind('/');
  if (slash != std::string::npos) watcher.addPath(QString::fromStdString(host.substr(0, slash)));
  for (;;) {
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) break;
    if (pump::Drain() == 0 && pump::BridgeGone()) return false;
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) break;
    if (pump::BridgeGone()) return false;
    pump::WaitForEvents();
  }
  return DeleteOnce(path);
}

int TwCloseDialogRequest() { return ResultRequest(E2D_CLOSEDIALOGREQUEST, 0, nullptr, {}, "ui_cro.tmp", "ui_crs.tmp", 0); }
int TwScan() { return ResultRequest(E2D_SCAN, 0, nullptr, {}, "ui_sco.tmp", "ui_scs.tmp", 0); }
int TwCancelScan() { return ResultRequest(E2D_CANCELSCAN, 0, nullptr, {}, "ui_cso.tmp", "ui_css.tmp", 0); }

int TwSelectMode(int number) {
  TZorbelDlgClient* client = Program().client;
  if (client) client->EnableClient(false);
  int result = ResultRequest(E2D_SELECTMODE, static_cast<WPARAM>(number), nullptr, {}, "ui_smo.tmp", "ui_sms.tmp", 0);
  if (Program().client == client && client) client->EnableClient(true);
  return result;
}

int TwAddMode(const char* name, const char* iconFile, const char* comment) {
  return ResultRequest(E2D_ADDMODE, 0, "ui_ami.tmp", {Text(name), Text(iconFile), Text(comment)}, "ui_amo.tmp",
                       "ui_ams.tmp", 1);
}

int TwDeleteMode(const char* name) {
  return ResultRequest(E2D_DELETEMODE, 0, "ui_dmi.tmp", {Text(name)}, "ui_dmo.tmp", "ui_dms.tmp", 1);
}

int TwRenameMode(const char* first, const char* second, const char* third, const char* fourth) {
  WriteInput("ui_rmi.tmp", {Text(first), Text(second), Text(third), Text(fourth)});
  if (!PostAndWait(E2D_RENAMEMODE, 0, "ui_rms.tmp")) return 1;
  std::vector<std::string> lines;
  if (!ReadOutput("ui_rmo.tmp", &lines) || lines.empty()) return 1;
  lines[0] = lines[0].substr(0, 259);
  int result = 1;
  return ParseResult(lines, &result) ? result : 1;
}

int TwAddScanArea(const char* name, const ScanFrame* frame) {
  ScanFrame f = frame ? *frame : ScanFrame{};
  return ResultRequest(E2D_ADDSCANAREA, 0, "ui_aai.tmp", {Text(name), FrameLine(f)}, "ui_aao.tmp", "ui_aas.tmp", 1);
}

int TwDeleteScanArea(const char* name) {
  return ResultRequest(E2D_DELETESCANAREA, 0, "ui_dai.tmp", {Text(name)}, "ui_dao.tmp", "ui_das.tmp", 1);
}

int TwRenameScanArea(const char* oldName, const char* newName) {
  return ResultRequest(E2D_RENAMESCANAREA, 0, "ui_rai.tmp", {Text(oldName), Text(newName)}, "ui_rao.tmp",
                       "ui_ras.tmp", 1);
}

int TwSelectScanner(unsigned index, char* path) {
  char number[16];
  std::snprintf(number, sizeof number, "%u", index);
  WriteInput("ui_seli.tmp", {number});
  if (!PostAndWait(E2D_SELECTSCANNER, 0, "ui_sels.tmp")) return 1;
  std::vector<std::string> lines;
  int result = 1;
  if (!ReadOutput("ui_selo.tmp", &lines) || !ParseResult(lines, &result)) return 1;
  if (result == 0 && path) {
    // The next blank-delimited word after the result.
    std::string rest;
    for (std::size_t i = 1; i < lines.size(); ++i) rest += lines[i];
    std::size_t b = rest.find_first_not_of(" \t\r\n\v\f");
    if (b != std::string::npos) {
      std::size_t e = rest.find_first_of(" \t\r\n\v\f", b);
      w32::CopyToField(path, MAX_PATH, std::string_view(rest).substr(b, e == std::string::npos ? e : e - b));
    }
  }
  return result;
}

int TwGetVersion(char* text) {
  if (!PostAndWait(E2D_GETVERSION, 0, "ui_gvs.tmp")) return 1;
  std::vector<std::string> lines;
  int result = 1;
  if (!ReadOutput("ui_gv.tmp", &lines)) return 1;
  if (!lines.empty()) lines[0] = lines[0].substr(0, 255);
  if (!ParseResult(lines, &result)) return 1;
  if (!text) return result;
  if (result == 0)
    w32::CopyToField(text, kTextSize, lines.size() > 1 ? std::string_view(lines[1]).substr(0, 255) : "");
  else
    text[0] = 0;
  return result;
}

int TwRefreshScanner(char* path) {
  if (!PostAndWait(E2D_REFRESHSCANNER, 0, "ui_rfs.tmp")) return 0;
  std::vector<std::string> lines;
  int result = 0;
  if (!ReadOutput("ui_rfo.tmp", &lines) || !ParseResult(lines, &result)) return 0;
  if (path) {
    if (result != 0)
      w32::CopyToField(path, MAX_PATH, lines.size() > 1 ? CutAtLineFeed(lines[1]) : "");
    else
      path[0] = 0;
  }
  return result;
}

int TwGetScannerInfo(char* vendor, char* model) {
  if (!PostAndWait(E2D_GETSCANNERINFO, 0, "ui_gsis.tmp")) return 1;
  std::vector<std::string> lines;
  int result = 1;
  if (!ReadOutput("ui_gsio.tmp", &lines) || !ParseResult(lines, &result)) return 1;
  std::string v = result == 0 && lines.size() > 1 ? CutAtLineFeed(lines[1]) : "";
  std::string m = result == 0 && lines.size() > 2 ? CutAtLineFeed(lines[2]) : "";
  if (vendor) w32::CopyToField(vendor, kTextSize, v);
  if (model) w32::CopyToField(model, kTextSize, m);
  return result;
}

int TwScanPreview(HGLOBAL* image, ScanFrame* frame) {
  if (image) *image = 0;
  std::string imagePath = UiPath("ui_pvd.tmp");
  if (!PostAndWait(E2D_SCANPREVIEW, 0, "ui_pvs.tmp")) return 0;
  std::vector<std::string> lines;
  int result = 0;
  std::string outPath = UiPath("ui_pv.tmp");
  bool read = ReadOutput("ui_pv.tmp", &lines) && ParseResult(lines, &result);
  if (!read) {
    DeleteOnce(imagePath);
    return 0;
  }
  HGLOBAL block = 0;
  if (result == 0) {
    // The allocation-failure text.
    char message[300] = "9999:\r\n";
    if (HMODULE errors = LoadLibraryA(Program().errorLibrary)) {
      char text[256] = {};
      LoadResourceString(errors, 5051, text, sizeof text);
      std::strncat(message, text, sizeof message - std::strlen(message) - 1);
      FreeLibrary(errors);
    }
    unsigned size = 0;
    bool sized = lines.size() > 1 && std::sscanf(lines[1].c_str(), "%x", &size) == 1;
    block = sized ? GlobalAlloc(GMEM_MOVEABLE, size) : 0;
    void* bytes = block ? GlobalLock(block) : nullptr;
    if (!bytes) {
      if (block) GlobalFree(block);
      block = 0;
      if (sized && Program().context)
        Program().context->messageBox->Show(Program().clientWindow, message, Program().title, MB_OK, 0);
      result = 1;
    } else {
      std::string data;
      bool whole = w32::ReadExchangeFile(imagePath, &data, false) && data.size() == size;
      if (whole) std::memcpy(bytes, data.data(), size);
      GlobalUnlock(block);
      if (!whole) {
        GlobalFree(block);
        block = 0;
        result = 1;
      }
    }
    if (result == 0 && frame && !(lines.size() > 3 && ParseFrame(lines[3], frame))) *frame = ScanFrame{};
  }
  if (result != 0 && frame) *frame = ScanFrame{};
  if (image) *image = result == 0 ? block : 0;
  DeleteOnce(imagePath);
  return result;
}
