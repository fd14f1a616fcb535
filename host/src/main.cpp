// kesto-twscan: scans pages through a TWAIN source manager and data source,
// without the source's user interface, into TIFF or PNG files.
#include "scan_session.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Printed whole only for --help, on standard output. A wrong command line gets the short message
// of Usage instead. The ranges and spellings that the switch in main accepts are not derived from
// this text, so a change there needs one here too.
constexpr const char* kUsage =
    "Usage: kesto-twscan [options] -o FILE\n"
    "       kesto-twscan [--manager PATH] --list\n"
    "Scans through a TWAIN source manager and data source, without the source's\n"
    "user interface unless asked, and writes each page to a file.\n"
    "\n"
    "  -o, --output FILE      the page file: .tif/.tiff or .png; a printf integer\n"
    "                         conversion numbers the pages (page-%03d.png), else\n"
    "                         pages after the first get -2, -3, ... before the extension\n"
    "  -m, --mode MODE        pixel type: bw, gray or color (default: the source's)\n"
    "  -r, --resolution DPI   resolution in dots per inch (default: the source's)\n"
    "  -x, --xfer MECH        transfer: native (default), memory or file\n"
    "  -f, --feeder           scan from the document feeder (default: the flatbed)\n"
    "  -2, --duplex           scan both sides of every sheet (with --feeder)\n"
    "  -n, --pages N          pages to scan; -1 all the feeder holds (default: 1 on\n"
    "                         the flatbed, -1 from the feeder)\n"
    "  -s, --source NAME      the source's product name (default: the first Kesto\n"
    "                         source, else the source manager's default)\n"
    "  -d, --manager PATH     the TWAIN source manager library; given more than\n"
    "                         once, the first that knows the source is used\n"
    "                         (default: the TWAIN source manager for Linux if\n"
    "                         installed, then the one installed with this program)\n"
    "  -w, --wait SECONDS     how long to wait for the scan to be ready (default 60)\n"
    "  -u, --show-ui          let the source's settings program run the scans: each\n"
    "                         scan started there is transferred, until it asks to\n"
    "                         be closed; only the settings given here are set, and\n"
    "                         the wait bounds a started scan's pages, not the time\n"
    "                         spent in the program\n"
    "  -l, --list             list the sources the source manager knows\n"
    "  -v, --verbose          say what is negotiated and transferred\n"
    "  -q, --quiet            no progress (a line a page on standard error: kept\n"
    "                         on one line on a terminal)\n"
    "  -h, --help             this text\n"
    "\n"
    "Ctrl-C (or SIGTERM, SIGHUP) stops a batch after the page being transferred\n"
    "and says what was written; a second one ends the program at once.\n"
    "\n"
    "Exit codes: 0 pages written, 2 wrong command line, 3 no source manager,\n"
    "4 source missing or not opening, 5 a setting refused, 6 scan or transfer failed,\n"
    "7 a page file not written (or the output folder missing), 8 the scan ended\n"
    "before any page (no paper in the feeder), 130 stopped by Ctrl-C (143 by\n"
    "SIGTERM, 129 by SIGHUP).\n";

// Only prints and returns the exit code, so main can leave with "return Usage(...)". The text is
// used during the call alone, which is why callers may pass c_str() of a temporary string.
int Usage(const char* problem) {
  std::fprintf(stderr, "kesto-twscan: %s\nTry 'kesto-twscan --help'.\n", problem);
  return twscan::kExitUsage;
}

// Takes text only if all of it is one decimal number from min to max, both included. "300" gives
// 300; "300dpi" fails because *end is 'd', and "" because end has not moved. On failure *out keeps
// its value.
bool ParseInt(const char* text, long min, long max, long* out) {
  // strtol reports overflow through errno but never clears it, so an error left by an earlier call
  // would refuse a good number.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (errno || end == text || *end || v < min || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

// Fills the options from the command line, checks them against each other and then the output
// folder, and only then starts the run. Each failed check returns at once, so the first problem
// found is the only one reported. An option given twice keeps its last value, except --manager,
// which collects.
int main(int argc, char** argv) {
  twscan::KeepPageMemory();
  // With a null flag, getopt_long returns the short letter, so both spellings reach the same case.
  // A new option needs an entry here, its letter in the short option string (followed by a colon
  // if it takes a value) and a case. The zero entry ends the table.
  static const option kLong[] = {
      {"output", required_argument, nullptr, 'o'},  {"mode", required_argument, nullptr, 'm'},
      {"resolution", required_argument, nullptr, 'r'}, {"xfer", required_argument, nullptr, 'x'},
      {"feeder", no_argument, nullptr, 'f'},        {"pages", required_argument, nullptr, 'n'},
      {"duplex", no_argument, nullptr, '2'},
      {"source", required_argument, nullptr, 's'},  {"manager", required_argument, nullptr, 'd'},
      {"wait", required_argument, nullptr, 'w'},    {"list", no_argument, nullptr, 'l'},
      {"verbose", no_argument, nullptr, 'v'},       {"help", no_argument, nullptr, 'h'},
      {"show-ui", no_argument, nullptr, 'u'},       {"quiet", no_argument, nullptr, 'q'},
      {nullptr, 0, nullptr, 0}};
  twscan::ScanOptions o;
  // Silences getopt_long's own messages; the switch reports through Usage.
  opterr = 0;
  int c;
  // The leading colon makes a missing value come back as ':' and not as '?', so it gets a message
  // of its own.
  while ((c = getopt_long(argc, argv, ":o:m:r:x:f2n:s:d:w:lvhuq", kLong, nullptr)) != -1) {
    long n = 0;
    // optarg is null for an option without a value, and a std::string must not be built from null.
    std::string arg = optarg ? optarg : "";
    switch (c) {
      case 'o':
        o.output = arg;
        break;
      case 'm':
        // The words match exactly, case included. Some spellings taken here are not in the usage
        // text.
        if (arg == "bw" || arg == "lineart")
          o.pixelType = TWPT_BW;
        else if (arg == "gray" || arg == "grey")
          o.pixelType = TWPT_GRAY;
        else if (arg == "color" || arg == "colour" || arg == "rgb")
          o.pixelType = TWPT_RGB;
        else
          return Usage(("unknown mode \"" + arg + "\" (bw, gray or color)").c_str());
        break;
      case 'r':
        if (!ParseInt(optarg, 1, 32767, &n)) return Usage(("bad resolution \"" + arg + "\" (1 to 32767 dpi)").c_str());
        o.resolution = static_cast<double>(n);
        break;
      case 'x':
        if (arg == "native")
          o.mechanism = twscan::Mechanism::kNative;
        else if (arg == "memory")
          o.mechanism = twscan::Mechanism::kMemory;
        else if (arg == "file")
          o.mechanism = twscan::Mechanism::kFile;
        else
          return Usage(("unknown transfer \"" + arg + "\" (native, memory or file)").c_str());
        break;
      case 'f':
        o.feeder = true;
        break;
      case '2':
        o.duplex = true;
        break;
      case 'n':
        // The range has to include -1, so it lets 0 through as well, and 0 is refused separately.
        // In "-n -1" the -1 is taken as the value, not as an option, because -n requires one.
        if (!ParseInt(optarg, -1, 32767, &n) || n == 0)
          return Usage(("bad page count \"" + arg + "\" (1 to 32767, or -1 for all)").c_str());
        o.pages = static_cast<int>(n);
        break;
      case 's':
        o.source = arg;
        break;
      case 'd':
        // Appended in the order given, which is the order of preference the usage text promises.
        o.managers.push_back(arg);
        break;
      case 'w':
        if (!ParseInt(optarg, 1, 86400, &n)) return Usage(("bad wait \"" + arg + "\" (1 to 86400 seconds)").c_str());
        o.waitSeconds = static_cast<int>(n);
        break;
      case 'l':
        o.listOnly = true;
        break;
      case 'v':
        o.verbose = true;
        break;
      case 'u':
        o.showUi = true;
        break;
      case 'q':
        o.quiet = true;
        break;
      case 'h':
        // Ends parsing here: a bad option before --help is still reported, while anything after it
        // is not looked at.
        std::fputs(kUsage, stdout);
        return twscan::kExitOk;
      case ':':
        // An option lacking its value is the last word, and optind has already moved past it, so
        // the word before optind names it.
        return Usage((std::string("option ") + argv[optind - 1] + " needs a value").c_str());
      default:
        return Usage((std::string("unknown option ") + argv[optind - 1]).c_str());
    }
  }
  // GNU getopt moves words that are not options behind the others, so the first stray one stands
  // at optind. This holds for --list too.
  if (optind < argc) return Usage((std::string("unexpected argument \"") + argv[optind] + "\"").c_str());
  // Listing writes no page, so it needs neither an output name nor a folder.
  if (!o.listOnly) {
    if (o.output.empty()) return Usage("no output file (-o FILE)");
    // Checked before PageFileName is given the pattern below.
    if (!twscan::ValidPattern(o.output))
      return Usage("the output name may hold one integer conversion (%d, %03d) and %%");
    // The name of page 1 is judged, not the pattern. KindOfName ignores case, so "A.PNG" passes.
    if (twscan::KindOfName(twscan::PageFileName(o.output, 1)) == twscan::FileKind::kNone)
      return Usage(("the output file \"" + o.output + "\" ends in neither .tif, .tiff nor .png").c_str());
    // Compared after the loop, so --feeder may come before or after the options that need it.
    if (o.pages > 1 && !o.feeder) return Usage("more than one page needs the feeder (--feeder)");
    if (o.duplex && !o.feeder) return Usage("both sides need the feeder (--feeder)");
    // The folder of the pages must take them before any sheet is scanned.
    std::filesystem::path folder = std::filesystem::path(twscan::PageFileName(o.output, 1)).parent_path();
    // A bare name such as "page.tif" has an empty parent path, which is_directory would not find.
    if (folder.empty()) folder = ".";
    std::error_code ec;
    // With ec this overload does not throw; a path that cannot be examined counts as no folder.
    if (!std::filesystem::is_directory(folder, ec)) {
      std::fprintf(stderr, "kesto-twscan: the output folder \"%s\" does not exist\n", folder.c_str());
      return twscan::kExitOutput;
    }
    // Making and renaming files in a folder takes both write and search permission on it.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
      std::fprintf(stderr, "kesto-twscan: cannot write into the output folder \"%s\": %s\n", folder.c_str(),
                   std::strerror(errno));
      return twscan::kExitOutput;
    }
  }
  // The wait bounds the device's own waits too (a feeder waiting for its
  // operator to turn the stack): the platform ends a device command pending
  // longer than its setting, unless the user set it already.
  if (std::getenv("KESTO_DEVICE_WAIT_MS") == nullptr)
    setenv("KESTO_DEVICE_WAIT_MS", std::to_string(static_cast<long long>(o.waitSeconds) * 1000).c_str(), 1);
  // The device wait must be in the environment before this call: a wait of 60 seconds is stored as
  // "60000". The result is the program's exit code.
  return twscan::RunScan(o);
}
