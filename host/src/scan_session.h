// The host's TWAIN session: a source manager loaded by path, one data source
// opened through it, the capabilities the command line asks for, a scan
// without the source's user interface and the pages written to files.
#pragma once

#include "page_image.h"

#include <twain/twain.h>

#include <string>
#include <vector>

namespace twscan {

// The program's exit codes.
enum ExitCode : int {
  kExitOk = 0,
  kExitUsage = 2,          // the command line is wrong
  kExitNoManager = 3,      // no source manager could be loaded or opened
  kExitNoSource = 4,       // the source is not there or does not open
  kExitCapability = 5,     // the source refused a setting
  kExitScanFailed = 6,     // the scan did not start or a transfer failed
  kExitOutput = 7,         // a page could not be written
  kExitNoPage = 8,         // the scan ended (cancelled, no paper) before any page
  kExitSignal = 128,       // plus the signal's number: Ctrl-C (130), SIGTERM (143) or
                           // SIGHUP (129) stopped the batch after the page being transferred
};

enum class Mechanism { kNative, kMemory, kFile };

struct ScanOptions {
  std::string output;             // the page file name; "%d" style numbers pages
  std::string source;             // the source's product name ("" ours, else the default)
  std::vector<std::string> managers;  // the source manager libraries to try, in order (none: search)
  int pixelType = -1;             // TWPT_*, -1 the source's current one
  double resolution = 0;          // dpi, 0 the source's current one
  Mechanism mechanism = Mechanism::kNative;
  bool feeder = false;            // scan from the document feeder
  bool duplex = false;            // CAP_DUPLEXENABLED: both sides of every sheet
  int pages = 0;                  // CAP_XFERCOUNT: 0 default (1 flatbed, all from the feeder), -1 all
  int waitSeconds = 60;           // how long to wait for each of the source's notices
  bool showUi = false;            // MSG_ENABLEDS with ShowUI: the source's settings program runs the scans
  bool listOnly = false;          // list the sources and stop
  bool verbose = false;
  bool quiet = false;             // no progress lines
};

// The file name of page n (from 1): a pattern with one printf conversion for
// an integer ("page-%03d.png") gets n; a plain name is used for page 1 and
// gets "-n" before its extension for the pages after it.
std::string PageFileName(const std::string& pattern, int n);
// Whether the pattern's "%" conversions are one integer conversion and "%%".
bool ValidPattern(const std::string& pattern);

// The source managers the host tries, in order, when none is named: the
// TWAIN source manager for Linux in the standard library paths, then the
// source manager installed beside this program (<dir>/../lib).
std::vector<std::string> DefaultManagers();

// Runs the whole session; messages go to standard error, the pages written to
// standard output (one line each). Answers an ExitCode.
int RunScan(const ScanOptions& options);

}  // namespace twscan
