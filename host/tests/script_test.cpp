// The host's scan against a scripted data source (script_ds.cpp) through the
// test source manager: every transfer mechanism into both file kinds, several
// pages, and the source's failures, cancels and refusals, each with the
// triplets the host sent to close the session.
#include <gtest/gtest.h>

#include "child_process.h"
#include "host_child.h"
#include "page_readers.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int exit_code;
  std::string output;  // standard output and standard error together
};

class ScriptedSource : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kesto-twscan-XXXXXX";
    root_ = mkdtemp(tmpl);
    // The source manager searches the folder above its own: a copy of it in
    // dsm/lib finds the scripted source in dsm. The platform core it links
    // lies beside it, as in the stage tree.
    fs::create_directories(root_ / "dsm/lib");
    const fs::path stage_lib = fs::path(std::getenv("KESTO_STAGE")) / "lib";
    fs::copy_file(stage_lib / "libkesto_testdsm.so", root_ / "dsm/lib/libkesto_testdsm.so");
    fs::create_symlink(stage_lib / "libkesto_w32core.so", root_ / "dsm/lib/libkesto_w32core.so");
    fs::create_symlink(fs::path(KESTO_HOST_FIXTURES) / "script.ds", root_ / "dsm/script.ds");
    fs::create_directories(root_ / "out");
  }
  void TearDown() override { fs::remove_all(root_); }

  Outcome Scan(const std::string& script, std::vector<std::string> args) {
    // Without the progress lines (their own test shows them).
    std::vector<std::string> argv = {"/bin/sh",  "-c",
                                     "exec \"$0\" \"$@\" 2>&1", KESTO_TWSCAN,
                                     "--manager", (root_ / "dsm/lib/libkesto_testdsm.so").string(),
                                     "--source",  "Script Scanner",
                                     "--quiet"};
    argv.insert(argv.end(), args.begin(), args.end());
    fs::remove(Log());
    w32test::ChildResult r =
        w32test::RunChild(argv, {"SCRIPT_DS=" + script, "SCRIPT_DS_LOG=" + Log()}, (root_ / "out").string());
    return {r.exit_code, r.output};
  }
  std::string Log() const { return (root_ / "triplets.log").string(); }
  std::vector<std::string> Triplets() {
    std::ifstream in(Log());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The triplets after the capabilities: the scan and the close.
  std::vector<std::string> ScanTriplets() {
    std::vector<std::string> all = Triplets(), scan;
    for (const std::string& t : all)
      if (t.rfind("CAP ", 0) != 0 && t != "OPENDS") scan.push_back(t);
    return scan;
  }
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_ / "out")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Out(const std::string& name) { return (root_ / "out" / name).string(); }

  fs::path root_;
};

// The scripted source's page in the PNM convention (bilevel 1 black, grey 0
// black), as its pixels and pixel flavor make it.
std::vector<int> Expected(int page, int bits, bool vanilla, int width = 45, int height = 23) {
  std::size_t stride = (static_cast<std::size_t>(width) * bits + 7) / 8;
  std::vector<int> values;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(i * 7 + y * 13 + page * 29); };
      if (bits == 1) {
        int bit = (byte(x / 8) >> (7 - x % 8)) & 1;
        values.push_back(vanilla ? bit : 1 - bit);
      } else {
        int v = byte(x);
        values.push_back(vanilla ? 255 - v : v);
      }
    }
  (void)stride;
  return values;
}

TEST_F(ScriptedSource, EveryTransferIntoEveryFileKind) {
  struct Case {
    const char* xfer;
    const char* mode;
    const char* file;
    bool vanilla;
    const char* transfer;  // the triplet log's line of the transfer
  };
  const std::vector<Case> cases = {
      {"native", "gray", "page.tif", false, "NATIVE"},  {"native", "bw", "page.png", false, "NATIVE"},
      {"native", "bw", "page.tif", true, "NATIVE"},     {"memory", "gray", "page.png", false, "MEMORY"},
      {"memory", "bw", "page.tif", false, "MEMORY"},    {"memory", "gray", "page.tif", true, "MEMORY"},
      {"memory", "bw", "page.png", true, "MEMORY"},     {"file", "gray", "page.tif", false, "FILE page.tif"},
      {"file", "bw", "page.png", false, "FILE page.png.transfer-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.xfer) + " " + c.mode + " " + c.file + (c.vanilla ? " vanilla" : ""));
    fs::remove_all(root_ / "out");
    fs::create_directories(root_ / "out");
    Outcome r = Scan(c.vanilla ? "vanilla" : "", {"--xfer", c.xfer, "--mode", c.mode, "-r", "200", "-o", c.file});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output, std::string(c.file) + "\n");
    EXPECT_EQ(Files(), std::vector<std::string>{c.file}) << "no temporary file left";
    std::string header;
    std::vector<int> values = hosttest::ReadPage(Out(c.file), &header);
    const int bits = std::string(c.mode) == "bw" ? 1 : 8;
    EXPECT_EQ(header, bits == 1 ? "P4 45 23 1" : "P5 45 23 255");
    EXPECT_EQ(values, Expected(1, bits, c.vanilla));
    std::vector<std::string> scan = ScanTriplets();
    ASSERT_GE(scan.size(), 4u);
    EXPECT_EQ(scan.front(), "ENABLEDS showui=0");
    EXPECT_EQ(std::count_if(scan.begin(), scan.end(), [&](const std::string& t) { return t.rfind(c.transfer, 0) == 0; }),
              1);
    EXPECT_EQ(std::vector<std::string>(scan.end() - 3, scan.end()),
              (std::vector<std::string>{"ENDXFER 0", "DISABLEDS", "CLOSEDS"}));
    std::vector<std::string> all = Triplets();
    EXPECT_NE(std::find(all.begin(), all.end(), "CAP SET 0x0101 " + std::to_string(bits == 1 ? 0 : 1)), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), "CAP SET 0x1118 200"), all.end()) << "ICAP_XRESOLUTION";
    EXPECT_NE(std::find(all.begin(), all.end(), "CAP SET 0x1002 0"), all.end()) << "the flatbed";
    EXPECT_NE(std::find(all.begin(), all.end(), "CAP SET 0x0001 1"), all.end()) << "one page";
  }
}

TEST_F(ScriptedSource, PagesFromTheFeederAreNumbered) {
  Outcome plain = Scan("pages=3", {"--feeder", "--pages", "3", "--mode", "gray", "-o", "scan.png"});
  ASSERT_EQ(plain.exit_code, 0) << plain.output;
  EXPECT_EQ(plain.output, "scan.png\nscan-2.png\nscan-3.png\n");
  std::vector<std::string> all = Triplets();
  EXPECT_NE(std::find(all.begin(), all.end(), "CAP SET 0x1002 1"), all.end()) << "the feeder";
  EXPECT_NE(std::find(all.begin(), all.end(), "CAP SET 0x0001 3"), all.end());
  std::string header;
  EXPECT_EQ(hosttest::ReadPage(Out("scan-2.png"), &header), Expected(2, 8, false));
  EXPECT_EQ(hosttest::ReadPage(Out("scan-3.png"), &header), Expected(3, 8, false));

  Outcome all_pages = Scan("pages=2", {"--feeder", "--xfer", "memory", "--mode", "bw", "-o", "sheet-%02d.tif"});
  ASSERT_EQ(all_pages.exit_code, 0) << all_pages.output;
  EXPECT_EQ(all_pages.output, "sheet-01.tif\nsheet-02.tif\n");
  std::vector<std::string> counted = Triplets();
  EXPECT_NE(std::find(counted.begin(), counted.end(), "CAP SET 0x0001 65535"), counted.end()) << "-1: all pages";
  EXPECT_EQ(hosttest::ReadPage(Out("sheet-02.tif"), &header), Expected(2, 1, false));

  // A source that finds its feeder empty only when it tries the next sheet
  // cancels that transfer and leaves nothing pending: the batch ends there.
  Outcome ended = Scan("pages=3 cancelpage=3", {"--feeder", "--pages", "-1", "--verbose", "-o", "end-%d.tif"});
  ASSERT_EQ(ended.exit_code, 0) << ended.output;
  EXPECT_NE(ended.output.find("end-1.tif\n"), std::string::npos) << ended.output;
  EXPECT_NE(ended.output.find("end-2.tif\n"), std::string::npos) << ended.output;
  EXPECT_NE(ended.output.find("page 3: the source ended the batch"), std::string::npos) << ended.output;
  EXPECT_FALSE(fs::exists(Out("end-3.tif")));
  std::vector<std::string> end = Triplets();
  ASSERT_GE(end.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(end.end() - 4, end.end()),
            (std::vector<std::string>{"NATIVE", "ENDXFER 0", "DISABLEDS", "CLOSEDS"}));
}

TEST_F(ScriptedSource, ResolutionInDotsPerCentimetre) {
  for (const char* xfer : {"memory", "native"}) {
    SCOPED_TRACE(xfer);
    Outcome r = Scan("cm", {"--xfer", xfer, "--mode", "gray", "-o", "page.tif"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    TIFF* tif = TIFFOpen(Out("page.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    float x = 0;
    std::uint16_t unit = 0;
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x);
    TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    TIFFClose(tif);
    EXPECT_NEAR(x, 200, 0.01) << "78.74 dots per centimetre";
    EXPECT_EQ(unit, RESUNIT_INCH);
  }
}

TEST_F(ScriptedSource, FailuresEndTheScanAndCloseTheSession) {
  struct Case {
    const char* name;
    const char* script;
    std::vector<std::string> args;
    int exit_code;
    const char* message;
    std::vector<std::string> files;
    std::vector<std::string> end;  // the last triplets
  };
  const std::vector<Case> cases = {
      {"native transfer fails on page 2",
       "pages=3 failpage=2",
       {"--feeder", "-o", "p.tif"},
       6,
       "page 2: the native transfer failed: TWCC_OPERATIONERROR (5)",
       {"p.tif"},
       {"ENDXFER 2", "NATIVE", "RESET", "DISABLEDS", "CLOSEDS"}},
      {"file transfer fails",
       "failpage=1",
       {"--xfer", "file", "-o", "p.png"},
       6,
       "page 1: the file transfer for p.png failed: TWCC_OPERATIONERROR (5)",
       {},
       {"RESET", "DISABLEDS", "CLOSEDS"}},
      {"a strip wider than the page",
       "badstrip",
       {"--xfer", "memory", "-o", "p.png"},
       6,
       "page 1: the source sent a strip this page cannot hold",
       {},
       {"MEMORY", "RESET", "DISABLEDS", "CLOSEDS"}},
      // A memory transfer's TIFF page is written as its strips come: what
      // was written of it goes when the transfer fails part way.
      {"a strip wider than the page, into a TIFF file",
       "badstrip",
       {"--xfer", "memory", "-o", "p.tif"},
       6,
       "page 1: the source sent a strip this page cannot hold",
       {},
       {"MEMORY", "RESET", "DISABLEDS", "CLOSEDS"}},
      {"a memory transfer that fails after its first strips, into a TIFF file",
       "failrow=14",
       {"--xfer", "memory", "-o", "p.tif"},
       6,
       "page 1: the memory transfer failed: TWCC_OPERATIONERROR (5)",
       {},
       {"MEMORY", "RESET", "DISABLEDS", "CLOSEDS"}},
      {"a memory transfer's TIFF page that cannot be written",
       "pages=2",
       {"--feeder", "--xfer", "memory", "-o", "folder.tif"},
       7,
       "page 1: cannot write folder.tif: Is a directory",
       {"folder.tif"},
       {"MEMORY", "ENDXFER 1", "RESET", "DISABLEDS", "CLOSEDS"}},
      {"a native image that is no TIFF",
       "dib",
       {"-o", "p.png"},
       6,
       "page 1: the native image is no TIFF file image",
       {},
       {"NATIVE", "RESET", "DISABLEDS", "CLOSEDS"}},
      // The host asks for no cancel: one from the source is a failed scan.
      {"cancelled before a page",
       "cancelpage=1",
       {"-o", "p.png"},
       6,
       "page 1: the source cancelled the transfer",
       {},
       {"NATIVE", "ENDXFER 0", "DISABLEDS", "CLOSEDS"}},
      // A cancel with more pages pending is no end of the batch.
      {"cancelled with pages pending",
       "pages=3 cancelpage=2",
       {"--feeder", "--pages", "-1", "-o", "p-%d.tif"},
       6,
       "page 2: the source cancelled the transfer",
       {"p-1.tif"},
       {"NATIVE", "ENDXFER 1", "RESET", "DISABLEDS", "CLOSEDS"}},
      // The output folder is looked at before the source manager is loaded.
      {"an output folder that does not exist",
       "pages=2",
       {"--feeder", "-o", "missing/p.png"},
       7,
       "the output folder \"missing\" does not exist",
       {},
       {}},
      // The message names the page's file, never the temporary one.
      {"a page that cannot be written",
       "pages=2",
       {"--feeder", "-o", "folder.png"},
       7,
       "page 1: cannot write folder.png: Is a directory",
       {"folder.png"},
       {"NATIVE", "ENDXFER 1", "RESET", "DISABLEDS", "CLOSEDS"}},
      {"a refused pixel type",
       "refuse=0x0101",
       {"--mode", "gray", "-o", "p.png"},
       5,
       "the source refused ICAP_PIXELTYPE = gray: TWCC_BADVALUE (10)",
       {},
       {"CLOSEDS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "out");
    fs::create_directories(root_ / "out");
    for (const char* folder : {"folder.png", "folder.tif"})
      if (std::find(c.files.begin(), c.files.end(), folder) != c.files.end()) fs::create_directory(root_ / "out" / folder);
    Outcome r = Scan(c.script, c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(".tmp-"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(".transfer-"), std::string::npos) << r.output;
    EXPECT_EQ(Files(), c.files);
    std::vector<std::string> scan = ScanTriplets();
    ASSERT_GE(scan.size(), c.end.size());
    EXPECT_EQ(std::vector<std::string>(scan.end() - static_cast<long>(c.end.size()), scan.end()), c.end);
  }
}

// --show-ui: the source's interface (the scripted source's own thread) starts
// the scans and asks for the close; the host transfers each scan, waits in
// state 5 between them and disables at the close request. The person's time
// in the interface is not bounded by --wait.
TEST_F(ScriptedSource, ShowUiTransfersEachScanUntilTheCloseRequest) {
  struct Case {
    const char* name;
    const char* script;
    std::vector<std::string> args;
    int exit_code;
    const char* message;  // "" for none
    std::vector<std::string> files;
    std::vector<std::string> scan;  // the triplets of the scan and the close
    std::vector<std::string> set;   // the capabilities set: only the transfer and what the line names
  };
  const std::vector<Case> cases = {
      {"two scans, then the close request",
       "pages=2 uiscans=2",
       {"--feeder", "-o", "p-%d.png"},
       0,
       "",
       {"p-1.png", "p-2.png", "p-3.png", "p-4.png"},
       {"ENABLEDS showui=1", "NATIVE", "ENDXFER 1", "NATIVE", "ENDXFER 0", "NATIVE", "ENDXFER 1", "NATIVE",
        "ENDXFER 0", "DISABLEDS", "CLOSEDS"},
       {"0x0103", "0x1002"}},
      {"the close request before any page",
       "uiscans=0",
       {"-o", "p.png"},
       8,
       "the source asked to be closed before a page was transferred",
       {},
       {"ENABLEDS showui=1", "DISABLEDS", "CLOSEDS"},
       {"0x0103"}},
      {"the person in the interface longer than the wait",
       "uidelay=2500",
       {"--wait", "1", "-o", "p.png"},
       0,
       "",
       {"p.png"},
       {"ENABLEDS showui=1", "NATIVE", "ENDXFER 0", "DISABLEDS", "CLOSEDS"},
       {"0x0103"}},
      {"the settings the line names",
       "",
       {"--mode", "bw", "--pages", "1", "-o", "p.png"},
       0,
       "",
       {"p.png"},
       {"ENABLEDS showui=1", "NATIVE", "ENDXFER 0", "DISABLEDS", "CLOSEDS"},
       {"0x0103", "0x0101", "0x112b", "0x0001"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "out");
    fs::create_directories(root_ / "out");
    std::vector<std::string> args = {"--show-ui"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = Scan(c.script, args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    if (*c.message) {
      EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
    EXPECT_EQ(Files(), c.files);
    std::vector<std::string> scan;
    for (const std::string& t : ScanTriplets())
      if (t.rfind("SETUP", 0) != 0) scan.push_back(t);
    EXPECT_EQ(scan, c.scan);
    std::vector<std::string> set;
    for (const std::string& t : Triplets())
      if (t.rfind("CAP SET ", 0) == 0) set.push_back(t.substr(8, 6));
    EXPECT_EQ(set, c.set);
  }
}

// --show-ui with a source whose settings program is a process of its own that
// ends without the source saying so (no close request ever comes): killed
// while the host waits for the person, it ends the session within a bound,
// with a message, the scan failed's exit code, and the source disabled and
// closed.
TEST_F(ScriptedSource, ShowUiEndsWhenTheSettingsProgramIsKilled) {
  std::vector<std::string> argv = {"/bin/sh",   "-c",
                                   "exec \"$0\" \"$@\" 2>&1", KESTO_TWSCAN,
                                   "--manager", (root_ / "dsm/lib/libkesto_testdsm.so").string(),
                                   "--source",  "Script Scanner",
                                   "--quiet",   "--verbose",
                                   "--show-ui", "-o",
                                   "p.png"};
  w32test::Child host(argv, {"SCRIPT_DS=uiprogram", "SCRIPT_DS_LOG=" + Log()}, (root_ / "out").string());
  ASSERT_TRUE(host.started());
  // The host names the program once the source is enabled.
  const std::string named = "the source's settings program runs (process ";
  std::string output = hosttest::OutputUntilTheEnd(host, 60, named);
  ASSERT_NE(output.find(named), std::string::npos) << output;
  const std::size_t at = output.find(named) + named.size();
  const std::string program = output.substr(at, output.find(')', at) - at);
  const std::vector<std::string> before = Triplets();
  EXPECT_NE(std::find(before.begin(), before.end(), "PROGRAM " + program), before.end()) << output;
  ASSERT_EQ(::kill(std::stoi(program), SIGKILL), 0);
  const auto killed = std::chrono::steady_clock::now();
  output += hosttest::OutputUntilTheEnd(host, 60);
  const int code = host.Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(10)) << "ended within a bound";
  EXPECT_EQ(code, 6) << output;
  EXPECT_NE(output.find("kesto-twscan: the source's settings program ended without closing the session"),
            std::string::npos)
      << output;
  EXPECT_EQ(ScanTriplets(), (std::vector<std::string>{"ENABLEDS showui=1", "PROGRAM " + program, "DISABLEDS",
                                                      "CLOSEDS"}));
}

}  // namespace
