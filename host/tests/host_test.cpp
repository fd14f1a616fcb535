// kesto-twscan as a user runs it: a child process with its command line,
// against the test source manager, the built data source and the emulated
// SCSI scanner of the build's device configurations.
#include <gtest/gtest.h>
#include "netset_off.h"

#include "child_process.h"
#include "host_child.h"
#include "name_reader.h"
#include "page_readers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int exit_code;
  std::string output;  // standard output and standard error together
};

class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kesto-twscan-XXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ / "tmp");
    testini::WriteNetsetOff(root_ / "windows");
    Device("KSD-2200");
  }
  void TearDown() override { fs::remove_all(root_); }

  // The emulated bus: one scanner as the build's device configuration of the
  // model describes it, its command log in the root.
  void Device(const std::string& model, const std::string& extra = "") {
    std::ifstream in(fs::path(KESTO_PROFILE_DEVICES) / (model + ".conf"));
    std::string device((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(device.empty()) << model;
    std::ofstream(root_ / "bus.conf") << "[bus]\nlog = " << (root_ / "scsi.log").string() << "\n"
                                      << device << extra;
  }
  // The scanner of Device(model, extra) alone on a bus of the emulated Still
  // Image service, the SCSI bus then empty; the environment that chooses the
  // service.
  std::vector<std::string> StillImageDevice(const std::string& model, const std::string& extra = "") {
    Device(model, extra);
    fs::rename(root_ / "bus.conf", root_ / "sti-bus.conf");
    std::ofstream(root_ / "bus.conf") << "[bus]\n";
    std::ifstream in(root_ / "sti-bus.conf");
    std::string address;
    for (std::string line; std::getline(in, line) && address.empty();)
      if (line.rfind("[device ", 0) == 0) address = line.substr(8, line.find(']') - 8);
    std::ofstream(root_ / "sti.conf") << "[service]\nbus = sti-bus.conf\n[device]\nname = sti 0009\nvendor = KESTO\n"
                                      << "description = " << model << "\naddress = " << address << "\n";
    return {"KESTO_STI_BACKEND=emulated", "KESTO_STI_EMULATOR_CONFIG=" + (root_ / "sti.conf").string()};
  }
  static std::string Manager() { return hosttest::Manager(); }

  // The program with the arguments, in the root, with the platform's settings
  // for a user of our own (the stage tree as the install tree).
  // Without the progress lines unless asked (their own test shows them).
  Outcome Scan(std::vector<std::string> args, bool withManager = true, std::vector<std::string> extraEnv = {},
               std::vector<std::string> prefix = {}) {
    w32test::ChildResult r = w32test::RunChild(Command(args, withManager, prefix), Environment(extraEnv), root_.string());
    return {r.exit_code, r.output};
  }
  // The program's argument vector, standard error joined to standard output,
  // "--quiet" unless the arguments hold "--progress"; prefix: a program it
  // runs under.
  std::vector<std::string> Command(const std::vector<std::string>& args, bool withManager = true,
                                   const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> given;
    if (std::find(args.begin(), args.end(), "--progress") == args.end()) given.push_back("--quiet");
    for (const std::string& a : args)
      if (a != "--progress") given.push_back(a);
    std::vector<std::string> argv = prefix;
    const std::vector<std::string> program = hosttest::Arguments(program_, given, withManager);
    argv.insert(argv.end(), program.begin(), program.end());
    return argv;
  }
  std::vector<std::string> Environment(const std::vector<std::string>& extraEnv = {}) const {
    std::vector<std::string> env = hosttest::Environment(root_);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return env;
  }
  // The program started and left running; its process id is the program's.
  std::unique_ptr<w32test::Child> Start(const std::vector<std::string>& args, std::vector<std::string> extraEnv = {}) {
    return std::make_unique<w32test::Child>(Command(args), Environment(extraEnv), root_.string());
  }
  std::string CommandLog() {
    std::ifstream log(root_ / "scsi.log");
    return std::string((std::istreambuf_iterator<char>(log)), {});
  }
  // The current mode file of the root profile the last open made.
  std::string CurrentModeFile() {
    for (const auto& e : fs::directory_iterator(root_ / "windows/twain_32/kesto_v2/Profile/English")) {
      std::ifstream in(e.path());
      std::string section, current;
      std::map<std::string, std::string> items;
      for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') section = line;
        const std::size_t eq = line.find('=');
        if (section != "[Mode]" || eq == std::string::npos) continue;
        if (line.compare(0, eq, "Current") == 0) current = line.substr(eq + 1);
        if (line.rfind("ItemFile", 0) == 0) items[line.substr(8, eq - 8)] = line.substr(eq + 1);
      }
      if (current.empty() || items.empty()) continue;
      char number[16];
      std::snprintf(number, sizeof number, "%02d", std::atoi(current.c_str()));
      // The profile names it by its Windows path: the file is beside the root.
      const std::string& path = items[number];
      return (e.path().parent_path() / path.substr(path.find_last_of("\\/") + 1)).string();
    }
    return {};
  }
  // Sets section's key in an INI file, adding the key where the section
  // lacks it; the file keeps its line ends.
  static void SetKey(const std::string& file, const std::string& section, const std::string& key,
                     const std::string& value) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    bool crlf = false;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
        crlf = true;
      }
      lines.push_back(line);
    }
    in.close();
    auto header = std::find(lines.begin(), lines.end(), "[" + section + "]");
    ASSERT_NE(header, lines.end()) << section;
    auto at = header + 1;
    while (at != lines.end() && (at->empty() || (*at)[0] != '[') && at->rfind(key + "=", 0) != 0) ++at;
    if (at != lines.end() && at->rfind(key + "=", 0) == 0) {
      *at = key + "=" + value;
    } else {
      lines.insert(header + 1, key + "=" + value);
    }
    std::ofstream out(file);
    for (const std::string& line : lines) out << line << (crlf ? "\r\n" : "\n");
  }
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_))
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // A source manager that knows no Kesto source: a copy of the test source
  // manager named `name` in root_/<folder>/lib, the platform core it links
  // beside it as in the stage tree, and a scripted source in the folder
  // above, where it searches.
  std::string ScriptedManager(const std::string& folder, const std::string& name) {
    const fs::path lib = root_ / folder / "lib";
    fs::create_directories(lib);
    if (!fs::exists(lib / name)) fs::copy_file(Manager(), lib / name);
    if (!fs::exists(lib / "libkesto_w32core.so"))
      fs::create_symlink(fs::path(Manager()).parent_path() / "libkesto_w32core.so", lib / "libkesto_w32core.so");
    if (!fs::exists(root_ / folder / "script.ds"))
      fs::create_symlink(fs::path(KESTO_HOST_FIXTURES) / "script.ds", root_ / folder / "script.ds");
    return (lib / name).string();
  }
  // The host as it runs where a source manager is installed system-wide,
  // the same whatever this machine has installed: a scripted manager stands
  // in for the system's under the names the host asks the dynamic loader for
  // (first on LD_LIBRARY_PATH), and in a private mount namespace the paths
  // the host opens directly hold nothing that loads.
  struct Surroundings {
    std::vector<std::string> env, prefix;
  };
  Surroundings SystemManager() {
    for (const char* name : {"libtwaindsm.so.2", "libtwaindsm.so"}) ScriptedManager("system", name);
    return {{"LD_LIBRARY_PATH=" + (root_ / "system/lib").string()},
            {"/usr/bin/unshare", "--user", "--map-root-user", "--mount", "/bin/sh", "-c",
             "for f in /usr/local/lib/libtwaindsm.so /usr/local/lib64/libtwaindsm.so; do"
             " if [ -e \"$f\" ]; then mount --bind /dev/null \"$f\" || exit 125; fi; done; exec \"$@\"",
             "system-manager"}};
  }
  Outcome ScanBesideSystemManager(const std::vector<std::string>& args) {
    const Surroundings system = SystemManager();
    return Scan(args, false, system.env, system.prefix);
  }

  fs::path root_;
  std::string program_ = KESTO_TWSCAN;
};

TEST_F(Host, CommandLineErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{}, "no output file (-o FILE)"},
      {{"-o", "page.bmp"}, "ends in neither .tif, .tiff nor .png"},
      {{"-o", "page-%s.png"}, "one integer conversion"},
      {{"-o", "p.png", "--mode", "sepia"}, "unknown mode \"sepia\" (bw, gray or color)"},
      {{"-o", "p.png", "-r", "300dpi"}, "bad resolution \"300dpi\""},
      {{"-o", "p.png", "-r", "0"}, "bad resolution \"0\""},
      {{"-o", "p.png", "--xfer", "fax"}, "unknown transfer \"fax\" (native, memory or file)"},
      {{"-o", "p.png", "--pages", "0"}, "bad page count \"0\""},
      {{"-o", "p.png", "--pages", "3"}, "more than one page needs the feeder (--feeder)"},
      {{"-o", "p.png", "--duplex"}, "both sides need the feeder (--feeder)"},
      {{"-o", "p.png", "--wait"}, "option --wait needs a value"},
      {{"-o", "p.png", "--colour"}, "unknown option --colour"},
      {{"-o", "p.png", "extra"}, "unexpected argument \"extra\""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    Outcome r = Scan(c.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Try 'kesto-twscan --help'"), std::string::npos);
  }
  Outcome help = Scan({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.output.rfind("Usage: kesto-twscan", 0), 0u) << help.output;
  EXPECT_EQ(Files(), std::vector<std::string>{"bus.conf"}) << "nothing written, the device untouched";
  EXPECT_EQ(CommandLog(), "");
}

TEST_F(Host, SourceManagerThatDoesNotLoad) {
  Outcome missing = Scan({"--manager", (root_ / "libnone.so").string(), "-o", "p.png"}, false);
  EXPECT_EQ(missing.exit_code, 3);
  EXPECT_NE(missing.output.find("cannot load the source manager " + (root_ / "libnone.so").string()),
            std::string::npos)
      << missing.output;
  // A library that is no source manager: the emulated bus.
  std::string other = std::string(std::getenv("KESTO_STAGE")) + "/lib/libkesto_emuscsi.so";
  Outcome wrong = Scan({"--manager", other, "-o", "p.png"}, false);
  EXPECT_EQ(wrong.exit_code, 3);
  EXPECT_NE(wrong.output.find("has no DSM_Entry: it is no TWAIN source manager"), std::string::npos) << wrong.output;
}

TEST_F(Host, ListsAndSelectsTheSource) {
  Outcome list = Scan({"--list"});
  EXPECT_EQ(list.exit_code, 0) << list.output;
  EXPECT_EQ(list.output, "KESTO TWAIN Driver Ver.2\tKESTO\tTWAIN Driver\t2.45\n");
  EXPECT_EQ(CommandLog(), "") << "listing does not open the source";

  Outcome other = Scan({"--source", "Another Scanner", "-o", "p.png"});
  EXPECT_EQ(other.exit_code, 4);
  EXPECT_NE(other.output.find("knows no source named \"Another Scanner\""), std::string::npos) << other.output;

  // The source manager installed system-wide comes first; where it knows no
  // Kesto source the host falls back to the one installed beside it (here:
  // the stage tree's).
  Outcome fallback = ScanBesideSystemManager({"--list", "--verbose"});
  EXPECT_EQ(fallback.exit_code, 0) << fallback.output;
  EXPECT_EQ(fallback.output.find("Script Scanner"), std::string::npos) << fallback.output;
  const std::size_t taken = fallback.output.find("source manager " + Manager());
  EXPECT_NE(taken, std::string::npos) << fallback.output;
  EXPECT_LT(fallback.output.find("the source manager libtwaindsm.so.2 knows no Kesto source: passed over"), taken)
      << fallback.output;
  EXPECT_NE(fallback.output.find("KESTO TWAIN Driver Ver.2\tKESTO"), std::string::npos) << fallback.output;
}

TEST_F(Host, SourceThatDoesNotOpen) {
  std::ofstream(root_ / "bus.conf") << "[bus]\n[adapter 0]\n";  // no scanner on the bus
  Outcome r = Scan({"-o", "p.png"});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_NE(r.output.find("the source \"KESTO TWAIN Driver Ver.2\" does not open: TWCC_OPERATIONERROR (5)"),
            std::string::npos)
      << r.output;
}

TEST_F(Host, SettingsTheSourceRefuses) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      // The modes by the names --mode takes.
      {{"--mode", "color"},
       "the source refused ICAP_PIXELTYPE = color: TWCC_BADVALUE (10); the source offers bw, gray (--mode)"},
      {{"--resolution", "2400"}, "the source refused ICAP_XRESOLUTION = 2400: TWCC_BADVALUE (10); the source offers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "p.png"});
    Outcome r = Scan(args);
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
  // A binary-only model offers no grey.
  Device("KSD-1100");
  Outcome bw = Scan({"--mode", "gray", "-o", "p.png"});
  EXPECT_EQ(bw.exit_code, 5);
  EXPECT_NE(bw.output.find("ICAP_PIXELTYPE = gray: TWCC_BADVALUE (10); the source offers bw (--mode)"),
            std::string::npos)
      << bw.output;
  EXPECT_TRUE(Files() == std::vector<std::string>({"bus.conf", "scsi.log"})) << "no page file";
}

// Flatbed pages from the emulated scanner through the real data source, by
// every transfer into both file kinds: the same pixels whichever way they came.
TEST_F(Host, FlatbedPageByEveryTransfer) {
  struct Page {
    std::string magic;
    std::size_t width = 0, height = 0;
    std::vector<int> values;
  };
  auto read = [&](const std::string& file) {
    Page p;
    std::string header;
    p.values = hosttest::ReadPage((root_ / file).string(), &header);
    std::istringstream(header) >> p.magic >> p.width >> p.height;
    return p;
  };
  // Grey at 200 dpi: a page of megabytes, which a memory transfer into a
  // TIFF file writes in several pieces as its strips come.
  const std::pair<const char*, const char*> modes[] = {{"gray", "200"}, {"bw", "100"}};
  for (const auto& [mode, resolution] : modes) {
    SCOPED_TRACE(mode);
    std::vector<std::pair<std::string, Page>> pages;
    for (const char* xfer : {"native", "file", "memory"})
      for (const char* file : {"page.tif", "page.png"}) {
        SCOPED_TRACE(std::string(xfer) + " " + file);
        fs::remove(root_ / file);
        Outcome r = Scan({"--mode", mode, "--resolution", resolution, "--xfer", xfer, "-o", file});
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(r.output, std::string(file) + "\n");
        pages.emplace_back(std::string(xfer) + " " + file, read(file));
      }
    const Page& first = pages[0].second;
    EXPECT_EQ(first.magic, std::string(mode) == "bw" ? "P4" : "P5");
    EXPECT_GT(first.width, 800u);
    EXPECT_GT(first.height, 1000u);
    const int dark = first.magic == "P4" ? 1 : 0;
    EXPECT_GT(std::count(first.values.begin(), first.values.end(), dark), 1000) << "text and rules";
    EXPECT_GT(std::count_if(first.values.begin(), first.values.end(),
                            [&](int v) { return dark == 1 ? v == 0 : v >= 200; }),
              static_cast<long>(first.values.size() / 2))
        << "mostly paper";
    for (const auto& [name, page] : pages) {
      SCOPED_TRACE(name);
      if (name.rfind("memory", 0) != 0) {
        EXPECT_EQ(page.width, first.width);
        EXPECT_EQ(page.height, first.height);
        EXPECT_TRUE(page.values == first.values) << "the same page";
        continue;
      }
      // Memory strips: the source's columns include the line padding of the
      // controller's memory blocks (to 4 bytes); the page's pixels are the same.
      ASSERT_GE(page.width, first.width);
      EXPECT_LT(page.width, first.width + 32);
      ASSERT_EQ(page.height, first.height);
      std::size_t differing = 0;
      for (std::size_t y = 0; y < first.height; ++y)
        for (std::size_t x = 0; x < first.width; ++x)
          differing += page.values[y * page.width + x] != first.values[y * first.width + x];
      EXPECT_EQ(differing, 0u);
    }
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{"bus.conf", "page.png", "page.tif", "scsi.log"})) << "nothing else";
}

// A feeder batch from the emulated scanner through the real data source by
// every transfer: one numbered file per sheet until the feeder is empty, each
// sheet's own page, and the same pages whichever way they came.
TEST_F(Host, FeederBatchByEveryTransfer) {
  std::vector<std::vector<int>> first;
  for (const char* xfer : {"native", "file", "memory"}) {
    SCOPED_TRACE(xfer);
    Device("KSD-1100", "paper = no\nsheet = A4 number 1\nsheet = A4 number 2\nsheet = A4 number 3\n");
    for (const char* name : {"sheet-1.tif", "sheet-2.tif", "sheet-3.tif"}) fs::remove(root_ / name);
    Outcome r = Scan({"--feeder", "--pages", "-1", "--mode", "bw", "--resolution", "100", "--xfer", xfer, "-o",
                      "sheet-%d.tif"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output, "sheet-1.tif\nsheet-2.tif\nsheet-3.tif\n");
    std::vector<std::vector<int>> pages;
    for (const char* name : {"sheet-1.tif", "sheet-2.tif", "sheet-3.tif"}) {
      std::string header;
      pages.push_back(hosttest::ReadPage((root_ / name).string(), &header));
      EXPECT_EQ(header.rfind("P4", 0), 0u) << header;
      ASSERT_GT(pages.back().size(), 800u * 1000u) << name;
    }
    EXPECT_NE(pages[0], pages[1]) << "each sheet's own page";
    EXPECT_NE(pages[1], pages[2]);
    if (first.empty()) {
      first = pages;
    } else {
      EXPECT_TRUE(pages == first) << "the same pages by every transfer";
    }
  }
}

// --show-ui: the source's settings program (the bridge's fake program,
// scripted through the host's environment) starts the scan and then asks to be
// closed; the host writes the same page files as the same scan without the
// interface and exits 0, and the program has closed.
TEST_F(Host, ShowUiScansWhatTheSettingsProgramStarts) {
  const fs::path ui = root_ / "windows/twain_32/kesto_v2/ui";
  fs::create_directories(ui);
  fs::remove(ui / "qor_ui");  // never copy over a link seeding made
  fs::copy_file(KESTO_FAKE_UI, ui / "qor_ui");
  const std::string sheets = "paper = no\nsheet = A4 number 1\nsheet = A4 number 2\nsheet = A4 number 3\n";
  const std::vector<std::string> args = {"--feeder", "--pages", "-1", "--mode", "bw", "--resolution", "100"};
  const fs::path log = root_ / "fakeui.log";
  const std::vector<std::string> env = {"KESTO_FAKEUI_SCRIPT=request E2D_SCAN 0\nrequest E2D_CLOSEDIALOGREQUEST 0",
                                        "KESTO_FAKEUI_LOG=" + log.string(), "KESTO_UI_POLL_MS=10",
                                        "KESTO_DS_CLOSE_RETRY_MS=10"};
  Device("KSD-1100", sheets);
  std::vector<std::string> withUi = args;
  withUi.insert(withUi.end(), {"--show-ui", "-o", "ui-%d.tif"});
  Outcome r = Scan(withUi, true, env);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output, "ui-1.tif\nui-2.tif\nui-3.tif\n");
  std::ifstream in(log);
  std::string program((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(program.find("result E2D_SCAN 0\\n"), std::string::npos) << program;
  EXPECT_NE(program.find("exit 0"), std::string::npos) << "the program closed: " << program;

  Device("KSD-1100", sheets);
  std::vector<std::string> plain = args;
  plain.insert(plain.end(), {"-o", "plain-%d.tif"});
  Outcome p = Scan(plain);
  ASSERT_EQ(p.exit_code, 0) << p.output;
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    std::string a, b;
    std::vector<int> withInterface = hosttest::ReadPage((root_ / ("ui-" + std::to_string(n) + ".tif")).string(), &a);
    std::vector<int> without = hosttest::ReadPage((root_ / ("plain-" + std::to_string(n) + ".tif")).string(), &b);
    ASSERT_FALSE(withInterface.empty());
    EXPECT_EQ(a, b);
    EXPECT_TRUE(withInterface == without) << "the same page with the interface as without";
  }
}


// Feeder batches of every sheet (--pages left to the source) deliver each
// side in order and end after the last sheet as the family predicts. The
// class-2 family on its paper-positioning feeder value (both feed keys set):
// both sides with --duplex (feed code 34), the fronts alone without (31);
// with the DFType key cleared in the mode file the same value is the
// size-detecting feeder (14 and 11; 11 here with size detection on every
// sheet, so each page has its sheet's size). That family's feed status cannot
// tell an empty feeder after a page (no contact-glass word on SCSI), so the
// source ends the batch when the next page finds no paper. The class-0 family
// with the DetectType key set in the mode file runs feed code 11 on its plain
// feeder, whose paper-present word ends the batch with the last page, as it
// does on the class-1 family's one-pass duplex feeder (feed code 3).
TEST_F(Host, FeederBatchesEndAfterTheLastSheet) {
  struct Row {
    const char* name;
    const char* family;
    std::vector<std::array<const char*, 3>> keys;  // section, key, value in the mode file
    std::vector<std::string> extra;
    int sides;
    bool endsAtTheNextPage;
    std::vector<std::string> sizes;  // the pages' headers, when they follow the sheets
    std::string device = "";         // more lines of the device's configuration
  };
  const Row rows[] = {
      {"code 34", "KSD-3300", {}, {"--duplex"}, 6, true, {}},
      {"code 31", "KSD-3300", {}, {}, 3, true, {}},
      {"code 14", "KSD-3300", {{"Adf", "DFType04", "0"}}, {"--duplex"}, 6, true, {}},
      {"code 11, size detection",
       "KSD-3300",
       {{"Adf", "DFType04", "0"}, {"DocumentSize", "Current", "91"}},
       {"--xfer", "memory"},
       3,
       true,
       {"P4 576 826 1", "P4 824 1169 1", "P4 712 1011 1"}},
      {"code 11, plain feeder", "KSD-1100", {{"Adf", "DetectType01", "1"}}, {}, 3, false, {}},
      // Both sides of the plain feeder through page files, the operator
      // turning the stack: each side has its sheet's size as code 11 gives it.
      {"code 12, size detection",
       "KSD-1100",
       {{"Adf", "DetectType01", "1"}, {"DocumentSize", "Current", "91"}},
       {"--duplex", "--xfer", "memory"},
       6,
       true,
       {"P4 576 826 1", "P4 576 826 1", "P4 824 1169 1", "P4 824 1169 1", "P4 712 1011 1", "P4 712 1011 1"},
       "turn_over = yes\n"},
      // The one-pass duplex feeder of the host tests' default family: the
      // length-limited duplex sequence, ended by the paper-present word.
      {"code 3", "KSD-2200", {}, {"--duplex"}, 6, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(root_ / "windows");
    Device(row.family, "paper = no\nsheet = A5 number 1\nsheet = A4 number 2\nsheet = B5 number 3\n" + row.device);
    if (!row.keys.empty()) {
      // A first scan makes the profile; the keys go into its current mode file.
      ASSERT_EQ(Scan({"--mode", "bw", "--resolution", "100", "-o", "glass.tif"}).exit_code, 0);
      const std::string mode = CurrentModeFile();
      ASSERT_FALSE(mode.empty());
      for (const auto& [section, key, value] : row.keys) SetKey(mode, section, key, value);
    }
    for (int i = 1; i <= 7; ++i) fs::remove(root_ / ("side-" + std::to_string(i) + ".tif"));
    std::vector<std::string> args = {"--feeder", "--verbose", "--mode", "bw", "--resolution", "100", "-o", "side-%d.tif"};
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    Outcome r = Scan(args);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::string names, expected;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("kesto-twscan:", 0) != 0 && line.rfind("[message box]", 0) != 0) names += line + "\n";
    for (int i = 1; i <= row.sides; ++i) expected += "side-" + std::to_string(i) + ".tif\n";
    EXPECT_EQ(names, expected);
    EXPECT_FALSE(fs::exists(root_ / ("side-" + std::to_string(row.sides + 1) + ".tif")));
    const std::string ended = "page " + std::to_string(row.sides + 1) + ": the source ended the batch";
    EXPECT_EQ(r.output.find(ended) != std::string::npos, row.endsAtTheNextPage) << r.output;
    std::vector<std::vector<int>> pages;
    for (int i = 1; i <= row.sides; ++i) {
      std::string header;
      pages.push_back(hosttest::ReadPage((root_ / ("side-" + std::to_string(i) + ".tif")).string(), &header));
      ASSERT_FALSE(pages.back().empty()) << i;
      if (!row.sizes.empty()) {
        EXPECT_EQ(header, row.sizes[static_cast<std::size_t>(i - 1)]) << "the sheet's size";
      }
    }
    for (std::size_t i = 1; i < pages.size(); ++i) EXPECT_NE(pages[i - 1], pages[i]) << "each side its own page";
  }
}

// Both sides of every sheet through a feeder that reads one side per pass:
// the device's operator turns the stack over once the fronts are read, and
// the sides arrive front 1, back 1, front 2, ...; the fronts are the pages a
// one-sided batch of the same sheets gives. The temporary page files are
// gone at the end.
TEST_F(Host, TwoPassFeederBatchDeliversTheSidesInOrder) {
  const std::string sheets = "paper = no\nsheet = A5 number 1\nsheet = A4 number 2\nsheet = B5 number 3\n";
  // One side first: the duplex setting stays in the mode file after a scan.
  Device("KSD-1100", sheets);
  Outcome r = Scan({"--feeder", "--mode", "bw", "--resolution", "100", "-o", "front-%d.tif"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output, "front-1.tif\nfront-2.tif\nfront-3.tif\n");
  Device("KSD-1100", sheets + "turn_over = yes\n");
  // The count of the sides: after the last one the data source learns of
  // the end only from the next image size, which it answers as a failed
  // image information.
  r = Scan({"--feeder", "--duplex", "--pages", "6", "--mode", "bw", "--resolution", "100", "-o", "side-%d.tif"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output, "side-1.tif\nside-2.tif\nside-3.tif\nside-4.tif\nside-5.tif\nside-6.tif\n");
  EXPECT_TRUE(fs::is_empty(root_ / "tmp")) << "no page file is left";
  auto read = [&](const std::string& name) {
    std::string header;
    return hosttest::ReadPage((root_ / name).string(), &header);
  };
  for (int sheet = 1; sheet <= 3; ++sheet) {
    const auto front = read("side-" + std::to_string(2 * sheet - 1) + ".tif");
    const auto back = read("side-" + std::to_string(2 * sheet) + ".tif");
    ASSERT_FALSE(front.empty()) << sheet;
    ASSERT_FALSE(back.empty()) << sheet;
    EXPECT_EQ(front, read("front-" + std::to_string(sheet) + ".tif")) << "sheet " << sheet << ": its front";
    EXPECT_NE(back, front) << "sheet " << sheet << ": its back";
  }
}

// The page folders in the temporary folder and the files in them.
std::vector<fs::path> PageFiles(const fs::path& temp) {
  std::vector<fs::path> files;
  for (const auto& folder : fs::directory_iterator(temp))
    if (folder.is_directory() && !folder.is_symlink())
      for (const auto& f : fs::directory_iterator(folder.path())) files.push_back(f.path());
  return files;
}

// Watches folders until done() holds, looked at again after each change in
// them (at most 60 s); watch(fd) adds the folders to the inotify descriptor
// before each look.
template <class Watch, class Done>
void AwaitChange(Watch watch, Done done) {
  const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    watch(fd);
    if (done()) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
      char buffer[4096];
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
    }
  }
  ::close(fd);
}

// Blocks until the job folders under temp hold n page files, watching the
// folders (at most 60 s).
std::size_t AwaitPageFiles(const fs::path& temp, std::size_t n) {
  std::size_t count = 0;
  AwaitChange(
      [&](int watch) {
        inotify_add_watch(watch, temp.c_str(), IN_CREATE | IN_MOVED_TO);
        for (const auto& folder : fs::directory_iterator(temp))
          if (folder.is_directory() && !folder.is_symlink())
            inotify_add_watch(watch, folder.path().c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
      },
      [&] { return (count = PageFiles(temp).size()) >= n; });
  return count;
}

// The longest quiet spell of a running program until its output holds a
// text: the longest time in which nothing was written to the bus log or the
// page folders under temp (or from the last such write to the text), with
// the processor time the program spent meanwhile; the output so far. Watches
// the folders and the output, at most 60 s.
struct QuietSpell {
  double cpu = 0, seconds = 0;
  std::string output;
};
double CpuSeconds(pid_t pid);
QuietSpell LongestQuietSpell(w32test::Child& child, const fs::path& busLog, const fs::path& temp,
                             const std::string& text) {
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  const int log = inotify_add_watch(watch, busLog.parent_path().c_str(), IN_CLOSE_WRITE);
  for (const auto& folder : fs::directory_iterator(temp))
    if (folder.is_directory() && !folder.is_symlink())
      inotify_add_watch(watch, folder.path().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  struct Sample {
    std::chrono::steady_clock::time_point at;
    double cpu;
  };
  std::vector<Sample> samples{{std::chrono::steady_clock::now(), CpuSeconds(child.pid())}};
  QuietSpell spell;
  while (spell.output.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p[2] = {{child.output(), POLLIN, 0}, {watch, POLLIN, 0}};
    if (::poll(p, 2, static_cast<int>(left.count())) <= 0) continue;
    if (p[1].revents & POLLIN) {
      alignas(inotify_event) char buffer[4096];
      ssize_t n;
      bool logged = false;
      while ((n = ::read(watch, buffer, sizeof buffer)) > 0)
        for (char* at = buffer; at < buffer + n;) {
          auto* e = reinterpret_cast<inotify_event*>(at);
          logged = logged || e->wd != log || (e->len && busLog.filename() == e->name);
          at += sizeof(inotify_event) + e->len;
        }
      if (logged) samples.push_back({std::chrono::steady_clock::now(), CpuSeconds(child.pid())});
    }
    if (p[0].revents & (POLLIN | POLLHUP)) {
      char buffer[4096];
      const ssize_t n = ::read(child.output(), buffer, sizeof buffer);
      if (n <= 0) break;
      spell.output.append(buffer, static_cast<std::size_t>(n));
    }
  }
  samples.push_back({std::chrono::steady_clock::now(), CpuSeconds(child.pid())});
  ::close(watch);
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const double seconds = std::chrono::duration<double>(samples[i].at - samples[i - 1].at).count();
    if (seconds > spell.seconds) {
      spell.seconds = seconds;
      spell.cpu = samples[i].cpu - samples[i - 1].cpu;
    }
  }
  return spell;
}

// Processor time of a running process so far (user and system), in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Two sides through the one-sided feeder while the emulated operator never
// turns the stack over: the fronts wait in page files of this user's alone
// (0600 in a 0700 folder), the waiting scan costs next to no processor time,
// and --wait ends it with the time-out's exit code and says why; the page
// files go. A job ended by SIGTERM removes its page folder; the folder a job
// killed outright leaves goes with the next job that makes one, which leaves
// alone a link and a folder of another name.
TEST_F(Host, TwoPassScanWhoseStackIsNeverTurned) {
  Device("KSD-1100", "paper = no\nsheet = A5 number 1\nsheet = A4 number 2\nsheet = B5 number 3\n");
  const fs::path temp = root_ / "tmp";
  const std::vector<std::string> scan = {"--feeder", "--duplex", "--mode", "bw", "--resolution", "100", "-o",
                                         "side-%d.tif"};
  // Waits until the three fronts are in their page files: the device then
  // waits for the turn.
  auto awaitFronts = [&](w32test::Child& host) { ASSERT_EQ(AwaitPageFiles(temp, 3), 3u) << host.ReadAll(); };
  {
    std::vector<std::string> args = scan;
    args.insert(args.end(), {"--wait", "4"});
    std::unique_ptr<w32test::Child> host = Start(args);
    ASSERT_TRUE(host->started());
    awaitFronts(*host);
    for (const fs::path& f : PageFiles(temp)) {
      EXPECT_EQ(fs::status(f).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << f;
      EXPECT_EQ(fs::status(f.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    // The processor time of the device's wait (the wait under test is the
    // program's own, here 4 s): the longest spell without a command or a
    // page file written until the host says the wait has ended. A wait that
    // polls would spend seconds, and even the first fifth of a second of
    // polls answered at once costs as much as 0.2 s; a wait that sleeps
    // until the device answers costs a few hundredths.
    QuietSpell wait = LongestQuietSpell(*host, root_ / "scsi.log", temp,
                                        "the stack was not turned over for the backs within 4 s");
    EXPECT_GT(wait.seconds, 2.0) << "most of the wait passes without a command";
    EXPECT_LT(wait.cpu, 0.05 + 0.01 * wait.seconds) << wait.cpu << " s of processor time in " << wait.seconds
                                                   << " s of waiting";
    std::string output = wait.output;
    output += hosttest::OutputUntilTheEnd(*host, 60);
    EXPECT_EQ(host->Wait(), 6) << output;
    EXPECT_NE(output.find("the stack was not turned over for the backs within 4 s"), std::string::npos) << output;
    EXPECT_TRUE(PageFiles(temp).empty()) << "the page files are gone";
  }
  {
    std::unique_ptr<w32test::Child> host = Start(scan);
    awaitFronts(*host);
    ASSERT_EQ(::kill(host->pid(), SIGTERM), 0);
    EXPECT_EQ(host->Wait(), -SIGTERM);
    EXPECT_TRUE(fs::is_empty(temp)) << "no page folder after SIGTERM";
  }
  {
    std::unique_ptr<w32test::Child> host = Start(scan);
    awaitFronts(*host);
    host->Kill();
    EXPECT_EQ(host->Wait(), -SIGKILL);
    ASSERT_FALSE(fs::is_empty(temp)) << "a killed job leaves its folder";
  }
  // Beside the folder left: a link of the same form to a folder of files,
  // and a folder of another name.
  fs::create_directories(root_ / "elsewhere");
  std::ofstream(root_ / "elsewhere/ktp00001.CST") << "keep";
  fs::create_directory_symlink(root_ / "elsewhere", temp / "kst999999.abcdef");
  fs::create_directories(temp / "kstmine");
  std::ofstream(temp / "kstmine/ktp00001.CST") << "keep";
  Device("KSD-1100", "paper = no\nsheet = A5 number 1\nturn_over = yes\n");
  Outcome next = Scan({"--feeder", "--duplex", "--mode", "bw", "--resolution", "100", "-o", "next-%d.tif"});
  EXPECT_EQ(next.exit_code, 0) << next.output;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(temp)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"kst999999.abcdef", "kstmine"})) << "only the killed job's folder went";
  EXPECT_TRUE(fs::exists(root_ / "elsewhere/ktp00001.CST"));
  EXPECT_TRUE(fs::exists(temp / "kstmine/ktp00001.CST"));
}

// A command that the device never completes (not posted: the window, the
// feeder status at the scan's start, a page's image read outside the wait
// mode; posted: the read of the backs of a stack never turned over) ends
// with the --wait the person gave, not the module's own 30 s bound (or
// none), on the SCSI bus and over the Still Image service alike: the scan
// fails with the time-out's exit code, and the message names the command
// that was not answered.
TEST_F(Host, ACommandThatNeverCompletesEndsWithinTheWait) {
  struct Row {
    const char* fault;
    std::vector<std::string> source;
    const char* command;
  };
  const Row rows[] = {
      {"fault = 24 never\n", {}, "did not answer SET WINDOW (24 00"},
      {"fault = 28/86 never\n", {"--feeder"}, "did not answer READ (28 00 86"},
      {"fault = 28/00 never\n", {}, "did not answer READ (28 00 00"},
      // Posted: the backs' read of a two-pass scan whose stack is never
      // turned over (the SCSI module names the block, the Still Image module
      // the record with its wait flag).
      {"", {"--feeder", "--duplex"}, "did not answer READ (28 0"},
  };
  for (const bool stillImage : {false, true}) {
    SCOPED_TRACE(stillImage ? "over the Still Image service" : "on the SCSI bus");
    for (const Row& row : rows) {
      SCOPED_TRACE(row.fault);
      const std::string device = std::string("paper = no\nsheet = A4\n") + row.fault;
      std::vector<std::string> env;
      if (stillImage)
        env = StillImageDevice("KSD-1100", device);
      else
        Device("KSD-1100", device);
      std::vector<std::string> args = {"--wait", "2", "--mode", "bw", "--resolution", "100", "-o", "stuck.tif"};
      args.insert(args.end(), row.source.begin(), row.source.end());
      const auto start = std::chrono::steady_clock::now();
      std::unique_ptr<w32test::Child> host = Start(args, env);
      ASSERT_TRUE(host->started());
      // Killed well before the module's own bound of 30 s would end it.
      const std::string output = hosttest::OutputUntilTheEnd(*host, 25);
      const int exit_code = host->Wait();
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      EXPECT_EQ(exit_code, 6) << output;
      EXPECT_LT(seconds, 20.0) << "the wait of 2 s ends the command, not the module's 30 s: " << output;
      EXPECT_NE(output.find(row.command), std::string::npos) << output;
      EXPECT_FALSE(fs::exists(root_ / "stuck.tif"));
    }
  }
}

// Over the Still Image service, a driver that keeps a command even after the
// device reset that ends it (here SET WINDOW) costs the scan one more wait
// of --wait at each of the two places that wait for the transfer to let go,
// each named, and the scan fails as for any command not answered: never a
// silent hang after the "it was ended" line.
TEST_F(Host, AStillImageDriverThatKeepsACommandAfterItsResetEndsTheScan) {
  const std::vector<std::string> env = StillImageDevice("KSD-1100", "paper = no\nsheet = A4\nfault = 24 stuck\n");
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<w32test::Child> host =
      Start({"--wait", "2", "--mode", "bw", "--resolution", "100", "-o", "stuck.tif"}, env);
  ASSERT_TRUE(host->started());
  const std::string output = hosttest::OutputUntilTheEnd(*host, 40);
  const int exit_code = host->Wait();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(exit_code, 6) << output;
  EXPECT_LT(seconds, 30.0) << output;
  const std::size_t ended = output.find("[sti] the scanner (sti 0009) did not answer SET WINDOW (24 00");
  const std::size_t stopped =
      output.find("[sti] the device (sti 0009) did not end its transfer within 2000 ms of the stop; the transfer was "
                  "given up");
  const std::size_t given =
      output.find("[sti] the scanner (sti 0009) did not end SET WINDOW (24 00 00 00 00 00 00 00) within 2000 ms of "
                  "its reset; the transfer was given up");
  EXPECT_NE(ended, std::string::npos) << output;
  EXPECT_NE(stopped, std::string::npos) << output;
  EXPECT_NE(given, std::string::npos) << output;
  EXPECT_LT(ended, stopped) << output;
  EXPECT_LT(stopped, given) << output;
  EXPECT_FALSE(fs::exists(root_ / "stuck.tif"));
}

// A device fault in a feeder batch is a failure, not the end of the batch:
// the host names the condition, keeps the pages already written and exits 6,
// for a jam on the first sheet as on a later one; when no page was written
// it says that the stack is to be scanned again.
TEST_F(Host, JamInAFeederBatchFailsTheScan) {
  struct Row {
    const char* sheets;
    std::vector<std::string> written;
    bool twoPass = false;  // both sides through the feeder that reads one side a pass
  };
  const Row rows[] = {
      {"sheet = A4\nsheet = A4 jam\nsheet = A4\nsheet = A4\n", {"jam-1.tif"}},
      {"sheet = A4 jam\nsheet = A4\n", {}},
      // The two-pass feeder reads every front into page files before it
      // gives a page, and a jam ends the job with them: no page of the stack
      // is kept, none is left in the temporary folder, and the host says
      // that the whole stack is to be scanned again.
      {"sheet = A4\nsheet = A4 jam\nsheet = A4\nsheet = A4\nturn_over = yes\n", {}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sheets);
    Device("KSD-1100", std::string("paper = no\n") + row.sheets);
    for (const char* name : {"jam-1.tif", "jam-2.tif"}) fs::remove(root_ / name);
    std::vector<std::string> args = {"--feeder", "--pages", "-1", "--mode", "bw", "--resolution", "100", "-o",
                                     "jam-%d.tif"};
    if (row.twoPass) args.push_back("--duplex");
    Outcome r = Scan(args);
    EXPECT_EQ(r.exit_code, 6) << r.output;
    EXPECT_NE(r.output.find("TWCC_PAPERJAM"), std::string::npos) << r.output;
    for (const std::string& name : row.written) EXPECT_TRUE(fs::is_regular_file(root_ / name)) << name;
    EXPECT_EQ(fs::exists(root_ / "jam-2.tif"), false);
    EXPECT_EQ(fs::exists(root_ / "jam-1.tif"), !row.written.empty());
    EXPECT_EQ(r.output.find("no page of the stack was kept: scan the whole stack again") != std::string::npos,
              row.written.empty())
        << r.output;
    EXPECT_TRUE(PageFiles(root_ / "tmp").empty()) << "no page file is left";
  }
}

// Where the feeder status read after the first page of a batch lies in a
// bus log: how many status reads (READ of data type 0x86) and image reads
// (data type 0) come before it; -1 when the log has none.
struct StatusReadAfterFirstPage {
  int statusReads = -1, imageReads = -1;
};
StatusReadAfterFirstPage FindStatusReadAfterFirstPage(const std::string& log) {
  StatusReadAfterFirstPage at;
  int status = 0, image = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" cdb 28 00 86 ") != std::string::npos) {
      if (image > 0) return {status, image};
      ++status;
    } else if (line.find(" cdb 28 00 00 ") != std::string::npos) {
      ++image;
    }
  }
  return at;
}

// One failure of the feeder status read after the first page of a stack of
// four sheets (BUSY, a unit attention, an aborted command, a medium error, a
// CHECK CONDITION without sense, a bus time-out) says nothing of the paper:
// the batch goes on and every sheet is scanned, on the class-0 and class-1
// families and over the Still Image module alike. A status read that keeps
// failing still loses no sheet (each next page's own feed finds the paper or
// the end of the stack); a device that fails from then on ends the scan with
// a failure the host reports. Never a success with fewer pages.
TEST_F(Host, AFailedFeederStatusReadAfterTheFirstPageLosesNoSheet) {
  const std::string stack = "paper = no\nsheet = A4\nsheet = letter\nsheet = A5\nsheet = A4 number 4\n";
  struct Via {
    const char* name;
    const char* model;
    bool stillImage;
  };
  const Via vias[] = {{"KSD-1100", "KSD-1100", false},
                      {"KSD-2200", "KSD-2200", false},
                      {"KSD-1100 over the Still Image module", "KSD-1100", true}};
  struct Row {
    const char* what;
    std::string faults;  // %S: the status reads before the one after page 1; %I: the image reads before it
    bool fails;          // the scan fails after page 1 (else all four sheets)
  };
  const Row rows[] = {
      {"BUSY once", "fault = 28/86 after %S status 08\n", false},
      {"unit attention", "fault = 28/86 after %S check 6 29 0\n", false},
      {"aborted command", "fault = 28/86 after %S check B 0 0\n", false},
      {"medium error 03/44", "fault = 28/86 after %S check 3 44 0\n", false},
      {"CHECK CONDITION without sense", "fault = 28/86 after %S check 3 44 0 sense_length 0\n", false},
      {"bus time-out", "fault = 28/86 after %S bus timeout\n", false},
      {"the status read failing from then on", "fault = 28/86 after %S times * status 08\n", false},
      {"the device failing from then on",
       "fault = 28/86 after %S times * bus timeout\nfault = 28/00 after %I times * bus timeout\n", true},
  };
  for (const Via& via : vias) {
    SCOPED_TRACE(via.name);
    // The scanner with the lines after its configuration: on the SCSI bus, or
    // alone on a bus of the Still Image service (the SCSI bus then empty).
    std::vector<std::string> env;
    auto device = [&](const std::string& extra) {
      fs::remove(root_ / "scsi.log");
      if (via.stillImage)
        env = StillImageDevice(via.model, stack + extra);
      else
        Device(via.model, stack + extra);
    };
    const std::vector<std::string> args = {"--feeder", "--pages", "-1", "--mode", "bw", "--resolution", "100",
                                           "-o", "sheet-%d.tif"};
    auto pages = [&] {
      int n = 0;
      while (fs::exists(root_ / ("sheet-" + std::to_string(n + 1) + ".tif"))) ++n;
      for (int i = 1; i <= n; ++i) fs::remove(root_ / ("sheet-" + std::to_string(i) + ".tif"));
      return n;
    };
    // A clean batch: four sheets, and where the status read after page 1 lies.
    device("");
    Outcome clean = Scan(args, true, env);
    ASSERT_EQ(clean.exit_code, 0) << clean.output;
    ASSERT_EQ(pages(), 4);
    const StatusReadAfterFirstPage at = FindStatusReadAfterFirstPage(CommandLog());
    ASSERT_GE(at.statusReads, 0) << "no feeder status read after page 1:\n" << CommandLog();
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      std::string faults = row.faults;
      for (std::size_t p; (p = faults.find("%S")) != std::string::npos;)
        faults.replace(p, 2, std::to_string(at.statusReads));
      for (std::size_t p; (p = faults.find("%I")) != std::string::npos;)
        faults.replace(p, 2, std::to_string(at.imageReads));
      device(faults);
      Outcome r = Scan(args, true, env);
      const int written = pages();
      if (row.fails) {
        EXPECT_EQ(r.exit_code, 6) << r.output;
        EXPECT_EQ(written, 1) << r.output;
        EXPECT_NE(r.output.find("page 2: the source answers no image information: TWCC_OPERATIONERROR"),
                  std::string::npos)
            << "the source failed page 2 with its condition: " << r.output;
      } else {
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(written, 4) << r.output;
      }
    }
  }
}

// The image READs of a bus log, each with its place among the READs that
// the emulator's fault counts (data type 0), in runs that nothing else
// breaks; and from them, where each side's page ends: the pages of a clean
// scan, in the order the device sends them, take the same number of READs
// each, and a run of them may close with the one READ that finds the feeder
// empty. Empty when the log does not split so.
std::vector<int> PageEndingReads(const std::string& log, int pages) {
  std::vector<std::vector<int>> runs(1);
  int image = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" cdb 28 00 00 ") != std::string::npos) {
      runs.back().push_back(image++);
    } else if (!runs.back().empty()) {
      runs.emplace_back();
    }
  }
  if (pages < 1 || image / pages < 1) return {};
  const std::size_t each = static_cast<std::size_t>(image / pages);
  std::vector<int> ends;
  for (const std::vector<int>& run : runs) {
    if (run.size() % each > 1) return {};
    for (std::size_t i = each; i <= run.size(); i += each) ends.push_back(run[i - 1]);
  }
  return ends.size() == static_cast<std::size_t>(pages) ? ends : std::vector<int>{};
}

// The READ in which the device ends a page, answered with its CHECK
// CONDITION and residual but only 5 bytes of data (the data the residual
// speaks of lost on the way): the page fails, on every feed mode and over
// the SCSI bus and the Still Image module alike. The pages before it are
// kept as a clean scan gives them, nothing is read after it, and the scan
// exits 6: never 0 with fewer pages, nor a page with another sheet's lines.
// A feeder that scans every side ahead into page files (the two-pass duplex)
// keeps none. The first rows are the order in which the fault was found:
// the KSD-2200's three sheets, the fault on the last page, the middle one and
// the first.
TEST_F(Host, AShortEndOfPageReadFailsThatPageOnEveryFeeder) {
  const std::string stack = "paper = no\nsheet = A4\nsheet = A4\nsheet = A4\n";
  struct Via {
    const char* name;
    const char* model;
    std::vector<std::string> source;
    const char* extra;
    bool scansAhead;  // every side is read before the first page is given
  };
  const Via vias[] = {
      {"KSD-2200 one-sided feeder", "KSD-2200", {"--feeder"}, "", false},
      {"KSD-3300 one-pass duplex", "KSD-3300", {"--feeder", "--duplex"}, "", false},
      {"KSD-1100 two-pass duplex", "KSD-1100", {"--feeder", "--duplex"}, "turn_over = yes\n", true},
      {"KSD-2200 flatbed", "KSD-2200", {}, "", false},
  };
  auto bytes = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  for (const bool stillImage : {false, true}) {
    for (const Via& via : vias) {
      SCOPED_TRACE(std::string(via.name) + (stillImage ? " over the Still Image module" : " on the SCSI bus"));
      std::vector<std::string> env;
      auto device = [&](const std::string& fault) {
        fs::remove(root_ / "scsi.log");
        const std::string config = stack + via.extra + fault;
        if (stillImage)
          env = StillImageDevice(via.model, config);
        else
          Device(via.model, config);
      };
      std::vector<std::string> args = {"--mode", "bw", "--resolution", "100", "-o", "p-%d.tif"};
      args.insert(args.begin(), via.source.begin(), via.source.end());
      // The pages written, their bytes, each file removed.
      auto pages = [&] {
        std::vector<std::string> written;
        for (int n = 1; fs::exists(root_ / ("p-" + std::to_string(n) + ".tif")); ++n) {
          const fs::path file = root_ / ("p-" + std::to_string(n) + ".tif");
          written.push_back(bytes(file));
          fs::remove(file);
        }
        return written;
      };
      device("");
      Outcome clean = Scan(args, true, env);
      ASSERT_EQ(clean.exit_code, 0) << clean.output;
      const std::vector<std::string> cleanPages = pages();
      ASSERT_EQ(cleanPages.size(), via.source.empty() ? 1u : via.source.size() == 2 ? 6u : 3u);
      const std::vector<int> ends = PageEndingReads(CommandLog(), static_cast<int>(cleanPages.size()));
      ASSERT_EQ(ends.size(), cleanPages.size()) << "the READs do not split into pages:\n" << CommandLog();
      if (std::string(via.model) == "KSD-2200" && !via.source.empty()) {
        ASSERT_EQ(ends, (std::vector<int>{3, 7, 11}));
      }
      // The last page, a middle one and the first, in the order the device sends them.
      std::vector<std::size_t> faulted = {ends.size() - 1, ends.size() / 2, 0};
      faulted.erase(std::unique(faulted.begin(), faulted.end()), faulted.end());
      for (const std::size_t side : faulted) {
        const int read = ends[side];
        SCOPED_TRACE("the end of page " + std::to_string(side + 1) + ": 28/00 after " + std::to_string(read) +
                     " short 5");
        device("fault = 28/00 after " + std::to_string(read) + " short 5\n");
        Outcome r = Scan(args, true, env);
        const std::vector<std::string> written = pages();
        EXPECT_EQ(r.exit_code, 6) << r.output;
        const std::size_t kept = via.scansAhead ? 0 : side;
        EXPECT_EQ(written.size(), kept) << r.output;
        for (std::size_t i = 0; i < std::min(kept, written.size()); ++i)
          EXPECT_TRUE(written[i] == cleanPages[i]) << "page " << i + 1 << " is the clean scan's";
        // The pages the host counts as scanned: the ones kept.
        std::vector<std::string> named;
        std::istringstream said(r.output);
        for (std::string line; std::getline(said, line);)
          if (line.size() > 4 && line.compare(line.size() - 4, 4, ".tif") == 0) named.push_back(line);
        std::vector<std::string> keptNames;
        for (std::size_t i = 0; i < kept; ++i) keptNames.push_back("p-" + std::to_string(i + 1) + ".tif");
        EXPECT_EQ(named, keptNames) << r.output;
        EXPECT_NE(r.output.find("TWCC_OPERATIONERROR"), std::string::npos) << "a failure: " << r.output;
        EXPECT_EQ(r.output.find("cancelled"), std::string::npos) << "no cancel: " << r.output;
        int reads = 0;
        for (std::size_t at = 0; (at = CommandLog().find(" cdb 28 00 00 ", at)) != std::string::npos; ++at) ++reads;
        EXPECT_EQ(reads, read + 1) << "nothing is read after the failed READ";
        EXPECT_TRUE(PageFiles(root_ / "tmp").empty()) << "no page file is left";
      }
    }
  }
}

// The source managers are tried in order and the first that knows the source
// is used, for a list as for a scan: a source manager that knows only another
// source (a copy of the test source manager beside a scripted source) is
// passed over, and --verbose says so.
TEST_F(Host, ManagersAreTriedUntilOneKnowsTheSource) {
  const std::string other = ScriptedManager("other", "libkesto_testdsm.so");
  Outcome list = Scan({"--manager", other, "--manager", Manager(), "--list", "--verbose"}, false);
  EXPECT_EQ(list.exit_code, 0) << list.output;
  EXPECT_NE(list.output.find("KESTO TWAIN Driver Ver.2\tKESTO"), std::string::npos) << list.output;
  EXPECT_EQ(list.output.find("Script Scanner"), std::string::npos) << "the other manager's list is not shown";
  EXPECT_NE(list.output.find("the source manager " + other + " knows no Kesto source: passed over"), std::string::npos)
      << list.output;
  EXPECT_NE(list.output.find("source manager " + Manager()), std::string::npos) << list.output;
  Outcome scan = Scan({"--manager", other, "--manager", Manager(), "--mode", "gray", "-r", "100", "-o", "p.png"}, false);
  EXPECT_EQ(scan.exit_code, 0) << scan.output;
  EXPECT_TRUE(fs::is_regular_file(root_ / "p.png"));
}

// The build installed as cmake --install installs it: the host, the source
// manager it falls back to and the data source find each other in the
// install tree alone.
TEST_F(Host, InstalledTreeFindsTheSource) {
  const fs::path prefix = root_ / "prefix";
  w32test::ChildResult install = w32test::RunChild(
      {"/bin/sh", "-c", "exec \"$0\" --install \"$1\" --prefix \"$2\" 2>&1", KESTO_CMAKE, KESTO_BUILD_DIR,
       prefix.string()});
  ASSERT_EQ(install.exit_code, 0) << install.output;
  const fs::path tree = prefix / "lib/twain/kesto";
  for (const char* file : {"bin/kesto-twscan", "lib/libkesto_w32core.so", "lib/libkesto_testdsm.so",
                           "lib/libkesto_emuscsi.so", "lib/wnaspi32.so", "windows/twain_32/kesto_v2/ktwsrc32.ds",
                           "windows/twain_32/kesto_v2/scanctrl/scanner.so", "windows/twain_32/kesto_v2/scanctrl/Scsi.so",
                           "windows/twain_32/kesto_v2/Profile/English/Vendor.ini", "emulator/KSD-2200.conf"})
    EXPECT_TRUE(fs::is_regular_file(tree / file)) << file;
  // The TWAIN source manager for Linux reads its folder with lstat and skips
  // links: everything below the install folder is a real file or folder.
  for (const auto& e : fs::recursive_directory_iterator(tree))
    EXPECT_FALSE(e.is_symlink()) << e.path();
  ASSERT_TRUE(fs::is_symlink(prefix / "bin/kesto-twscan"));
  EXPECT_EQ(fs::canonical(prefix / "bin/kesto-twscan"), fs::canonical(tree / "bin/kesto-twscan"));

  program_ = (prefix / "bin/kesto-twscan").string();
  Outcome list = ScanBesideSystemManager({"--list", "--verbose"});
  EXPECT_EQ(list.exit_code, 0) << list.output;
  // Past a system-wide manager that knows no Kesto source, the one of the
  // install tree is used and named.
  EXPECT_NE(list.output.find("KESTO TWAIN Driver Ver.2\tKESTO"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("source manager " + (tree / "lib/libkesto_testdsm.so").string()), std::string::npos)
      << list.output;
  // A page from the emulated scanner the install tree's configuration describes.
  std::ifstream installed(tree / "emulator/KSD-2200.conf");
  std::ofstream(root_ / "bus.conf") << installed.rdbuf();
  Outcome scan = ScanBesideSystemManager({"--mode", "gray", "--resolution", "100", "-o", "installed.png"});
  ASSERT_EQ(scan.exit_code, 0) << scan.output;
  EXPECT_EQ(scan.output, "installed.png\n");
  std::string header;
  EXPECT_FALSE(hosttest::ReadPng((root_ / "installed.png").string(), &header).empty());
  EXPECT_EQ(header.rfind("P5 ", 0), 0u) << header;
  // Its feeder holds a short stack: a scan of all it holds ends.
  Outcome feed = ScanBesideSystemManager({"--feeder", "--mode", "gray", "--resolution", "100", "-o", "feed-%d.png"});
  ASSERT_EQ(feed.exit_code, 0) << feed.output;
  EXPECT_EQ(feed.output, "feed-1.png\nfeed-2.png\nfeed-3.png\nfeed-4.png\n");
}

// A scan whose settings are those of the scan before writes no file of the
// user's tree: every file keeps its inode and modification time, and none is
// added or removed (the transfer mechanism is no stored setting). A scan in
// another mode does change the tree, so the look would see a write. (The
// seeding's record of folder times is left out: after the mode file's change
// it takes the folder's new times once the folder has settled, which a
// later scan may find.)
TEST_F(Host, AScanWithUnchangedSettingsWritesNoFile) {
  struct Look {
    ino_t ino;
    std::int64_t mtime_ns;
    std::uintmax_t size;
    bool operator==(const Look&) const = default;
  };
  auto tree = [&] {
    std::map<std::string, Look> files;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      const std::string rel = fs::relative(e.path(), root_).string();
      if (!e.is_regular_file() || rel == "scsi.log" || rel.rfind("page", 0) == 0 ||
          rel.find(".kesto-seed") != std::string::npos)
        continue;
      struct stat st {};
      if (::stat(e.path().c_str(), &st) != 0) continue;
      files[rel] = {st.st_ino, std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec,
                    static_cast<std::uintmax_t>(st.st_size)};
    }
    return files;
  };
  auto scan = [&](const char* mode, const char* xfer) {
    Outcome r = Scan({"--mode", mode, "--resolution", "100", "--xfer", xfer, "-o", "page.tif"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
  };
  scan("bw", "native");
  scan("gray", "native");
  const auto before = tree();
  ASSERT_GT(before.size(), 10u);
  for (const char* xfer : {"native", "memory", "native"}) {
    SCOPED_TRACE(xfer);
    scan("gray", xfer);
    const auto after = tree();
    for (const auto& [file, look] : after) {
      auto was = before.find(file);
      if (was == before.end())
        ADD_FAILURE() << file << " made";
      else
        EXPECT_TRUE(was->second == look) << file << " written";
    }
    for (const auto& [file, look] : before)
      if (!after.contains(file)) ADD_FAILURE() << file << " removed";
  }
  scan("bw", "native");
  EXPECT_FALSE(tree() == before) << "a change of mode is stored";
}

// A page file of the user's name is a whole page or is not there: the
// output folder is a small file system of its own, full before the page is
// (a tmpfs in a private mount namespace), and by every transfer into both
// file kinds the scan fails, the folder holds nothing afterwards and the
// message names the user's file, no temporary one. A folder that does not
// exist is found before the scan starts: the device is never asked.
TEST_F(Host, PageFilesAreWholeOrAbsent) {
  const fs::path full = root_ / "full";
  fs::create_directories(full);
  const std::vector<std::string> mountFull = {"/usr/bin/unshare", "--user", "--map-root-user", "--mount", "/bin/sh", "-c",
                                              "mount -t tmpfs -o size=16k none \"$0\" && exec \"$@\"",
                                              full.string()};
  w32test::ChildResult probe = w32test::RunChild({mountFull[0], mountFull[1], mountFull[2], mountFull[3], "/bin/sh",
                                                  "-c", "mount -t tmpfs -o size=16k none \"$0\"", full.string()});
  if (probe.exit_code != 0) GTEST_SKIP() << "no private mount namespace with a tmpfs here: " << probe.output;
  struct Row {
    const char* xfer;
    const char* name;
    int exit_code;
    const char* message;
  };
  const Row rows[] = {
      {"file", "page.tif", 6, "page 1: the file transfer for FULL/page.tif failed: TWCC_FILEWRITEERROR (22)"},
      {"file", "page.png", 6, "page 1: the file transfer for FULL/page.png failed: TWCC_FILEWRITEERROR (22)"},
      {"native", "page.tif", 7, "page 1: cannot write FULL/page.tif: No space left on device"},
      {"memory", "page.png", 7, "page 1: cannot write FULL/page.png: No space left on device"},
      // Written as the strips come: the disk fills in the middle of the page.
      {"memory", "page.tif", 7, "page 1: cannot write FULL/page.tif: No space left on device"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.xfer) + " " + row.name);
    const std::string name = (full / row.name).string();
    Outcome r = Scan({"--mode", "gray", "--resolution", "300", "--xfer", row.xfer, "-o", name}, true, {}, mountFull);
    EXPECT_EQ(r.exit_code, row.exit_code) << r.output;
    std::string message = row.message;
    message.replace(message.find("FULL"), 4, full.string());
    EXPECT_NE(r.output.find(message), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(".tmp-"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(".transfer-"), std::string::npos) << r.output;
    EXPECT_TRUE(fs::is_empty(full)) << "nothing of the page is left";
    EXPECT_TRUE(fs::is_empty(root_ / "tmp")) << "nor of the source's own file";
  }
  fs::remove(root_ / "scsi.log");
  Outcome missing = Scan({"-o", (root_ / "no-such-folder/page.tif").string()});
  EXPECT_EQ(missing.exit_code, 7);
  EXPECT_NE(missing.output.find("the output folder \"" + (root_ / "no-such-folder").string() + "\" does not exist"),
            std::string::npos)
      << missing.output;
  EXPECT_EQ(CommandLog(), "") << "checked before the scan";
}

// The progress of a batch on standard error, a line a page with the page's
// bytes (its file's size) and, with a page count, the count: plain lines into
// a pipe; on a terminal one line rewritten in place and taken away before the
// next page's name; --quiet shows none.
TEST_F(Host, ProgressLineAPageAndQuiet) {
  const std::string sheets = "paper = no\nsheet = A4 number 1\nsheet = A4 number 2\nsheet = A4 number 3\n";
  const std::vector<std::string> scan = {"--feeder", "--mode", "bw", "--resolution", "100"};
  auto size = [&](const std::string& name) { return std::to_string(fs::file_size(root_ / name)); };
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = scan;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };

  Device("KSD-1100", sheets);
  Outcome all = Scan(with({"--progress", "-o", "all-%d.tif"}));
  ASSERT_EQ(all.exit_code, 0) << all.output;
  EXPECT_EQ(all.output, "all-1.tif\nkesto-twscan: page 1: " + size("all-1.tif") + " bytes\nall-2.tif\nkesto-twscan: page 2: " +
                            size("all-2.tif") + " bytes\nall-3.tif\nkesto-twscan: page 3: " + size("all-3.tif") +
                            " bytes\n");

  Device("KSD-1100", sheets);
  Outcome two = Scan(with({"--progress", "--pages", "2", "-o", "two-%d.tif"}));
  ASSERT_EQ(two.exit_code, 0) << two.output;
  EXPECT_EQ(two.output, "two-1.tif\nkesto-twscan: page 1 of 2: " + size("two-1.tif") + " bytes\ntwo-2.tif\n" +
                            "kesto-twscan: page 2 of 2: " + size("two-2.tif") + " bytes\n");

  Device("KSD-1100", sheets);
  Outcome quiet = Scan(with({"-o", "quiet-%d.tif"}));  // --quiet
  ASSERT_EQ(quiet.exit_code, 0) << quiet.output;
  EXPECT_EQ(quiet.output, "quiet-1.tif\nquiet-2.tif\nquiet-3.tif\n");

  // A terminal: util-linux's script runs the program on a pseudo-terminal
  // and passes on what it shows.
  Device("KSD-1100", sheets);
  std::vector<std::string> command = Command(with({"--progress", "-o", "tty-%d.tif"}));
  std::string line;
  for (std::size_t i = 3; i < command.size(); ++i) line += " '" + command[i] + "'";
  w32test::ChildResult tty =
      w32test::RunChild({"/usr/bin/script", "-qec", "exec" + line, "/dev/null"}, Environment(), root_.string());
  ASSERT_EQ(tty.exit_code, 0) << tty.output;
  const std::string clear = "\r\x1b[K";
  std::string expected;
  for (int page = 1; page <= 3; ++page) {
    const std::string name = "tty-" + std::to_string(page) + ".tif";
    if (page > 1) expected += clear;
    expected += name + "\r\n\rkesto-twscan: page " + std::to_string(page) + ": " + size(name) + " bytes\x1b[K";
  }
  EXPECT_EQ(tty.output, expected + clear);
}

// Ctrl-C in a batch from a feeder that never empties: the page being
// transferred is written whole, the batch ends there, the session is closed,
// a summary says how many pages were written and where, and the program
// exits 130.
TEST_F(Host, CtrlCStopsTheBatchAfterThePageInHand) {
  Device("KSD-1100", "paper = endless\n");
  w32test::Child host(Command({"--feeder", "--mode", "bw", "--resolution", "100", "-o", "page-%d.tif"}),
                      Environment(), root_.string());
  ASSERT_TRUE(host.started());
  ASSERT_EQ(host.ReadLine(), "page-1.tif");
  ::kill(host.pid(), SIGINT);
  std::vector<std::string> lines;
  for (std::string l = host.ReadLine(); !l.empty(); l = host.ReadLine()) lines.push_back(l);
  EXPECT_EQ(host.Wait(), 130);
  ASSERT_FALSE(lines.empty());
  const int written = static_cast<int>(lines.size());  // the pages after the first, and the summary
  for (int i = 2; i <= written; ++i) EXPECT_EQ(lines[static_cast<std::size_t>(i - 2)], "page-" + std::to_string(i) + ".tif");
  const std::string summary = written == 1 ? "kesto-twscan: stopped: 1 page written, page-1.tif, in " + root_.string()
                                           : "kesto-twscan: stopped: " + std::to_string(written) +
                                                 " pages written, page-1.tif to page-" + std::to_string(written) +
                                                 ".tif, in " + root_.string();
  EXPECT_EQ(lines.back(), summary);
  for (int i = 1; i <= written; ++i) {
    std::string header;
    EXPECT_FALSE(hosttest::ReadPage((root_ / ("page-" + std::to_string(i) + ".tif")).string(), &header).empty()) << i;
  }
  EXPECT_FALSE(fs::exists(root_ / ("page-" + std::to_string(written + 1) + ".tif")));
  for (const auto& e : fs::directory_iterator(root_))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
}

// A scan the device refuses to start says why in the user's words, with the
// TWAIN condition after it: an empty feeder (found at the start, or with the
// first page's size on a family whose feeder cannot tell beforehand) exits 8,
// no page; both sides on a model whose feeder cannot read them with these
// settings exits 6.
TEST_F(Host, FeederRefusalsSayWhy) {
  struct Row {
    const char* model;
    const char* bus;
    std::vector<std::string> args;
    int exit_code;
    const char* message;
  };
  const Row rows[] = {
      {"KSD-1100", "paper = no\n", {"--feeder"}, 8,
       "the scan does not start: no paper in the feeder (TWCC_OPERATIONERROR (5))"},
      {"KSD-3300", "paper = no\n", {"--feeder"}, 8, "page 1: no paper in the feeder (TWCC_OPERATIONERROR (5))"},
      {"KSD-4400", "paper = no\nsheet = A4\n", {"--feeder", "--duplex"}, 6,
       "the scan does not start: this scanner cannot scan both sides with these settings (TWCC_OPERATIONERROR (5))"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.model);
    fs::remove_all(root_ / "windows");
    testini::WriteNetsetOff(root_ / "windows");
    Device(row.model, row.bus);
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"--mode", "bw", "--resolution", "100", "-o", "p-%d.tif"});
    Outcome r = Scan(args);
    EXPECT_EQ(r.exit_code, row.exit_code) << r.output;
    EXPECT_NE(r.output.find(row.message), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(root_ / "p-1.tif"));
  }
}

// A link planted at a temporary name of a page by anyone who may write in the
// output folder (a folder a group shares) is never followed. A shell plants
// it at the name the program will use (its process number is the shell's,
// which then becomes the program) and points it at a file of the user's. By
// every transfer into both kinds of file the scan fails with exit 7 and a
// message that names the name in the way; the user's file keeps its bytes,
// the link stays as it was, and no page and no other file is left.
TEST_F(Host, ALinkPlantedAtATemporaryNameIsNeverFollowed) {
  struct Row {
    const char* xfer;
    const char* page;
    const char* planted;  // the temporary name's end after the page's name
  };
  const Row rows[] = {
      {"native", "page.tif", ".tmp-"},   {"memory", "page.tif", ".tmp-"},
      {"native", "page.png", ".tmp-"},   {"memory", "page.png", ".tmp-"},
      {"file", "page.tif", ".transfer-"}, {"file", "page.png", ".transfer-"},
      {"file", "page.png", ".tmp-"},
  };
  const fs::path out = root_ / "out";
  const fs::path victim = root_ / "victim.txt";
  const std::string kept = "the user's own file, never a page\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.xfer) + " " + row.page + row.planted);
    fs::remove_all(out);
    fs::create_directories(out);
    std::ofstream(victim) << kept;
    const std::string page = (out / row.page).string();
    // The transfer's file ends in ".tif" after the process number.
    const std::string after = std::string(row.planted) == ".transfer-" ? ".tif" : "";
    const std::vector<std::string> plant = {"/bin/sh", "-c", "ln -s \"$0\" \"$1$$$2\" && shift 2 && exec \"$@\"",
                                            victim.string(), page + row.planted, after};
    Outcome r = Scan({"--mode", "gray", "--resolution", "100", "--xfer", row.xfer, "-o", page}, true, {}, plant);
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(out)) left.push_back(e.path());
    ASSERT_EQ(left.size(), 1u) << r.output;
    const fs::path link = left[0];
    const bool stays = fs::is_symlink(fs::symlink_status(link));
    EXPECT_TRUE(stays) << link;
    if (stays) {
      EXPECT_EQ(fs::read_symlink(link), victim);
    }
    std::ifstream in(victim);
    const std::string now((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(now == kept) << "the link was followed: the user's file holds " << now.size() << " bytes";
    EXPECT_EQ(r.exit_code, 7) << r.output;
    EXPECT_NE(r.output.find("page 1: cannot write " + page + ": its temporary name " + link.string() +
                            " is taken (left as it is)"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(fs::is_empty(root_ / "tmp")) << "nor of the source's own file";
  }
}

// Waits until the folder holds an entry whose name contains the text,
// watching the folder (at most 60 s): its path, or an empty path.
fs::path AwaitEntry(const fs::path& folder, const std::string& part) {
  fs::path found;
  AwaitChange([&](int watch) { inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO); },
              [&] {
                std::error_code ec;
                for (const auto& e : fs::directory_iterator(folder, ec))
                  if (e.path().filename().string().find(part) != std::string::npos) found = e.path();
                return !found.empty();
              });
  return found;
}

// SIGTERM and SIGHUP end a batch as Ctrl-C does, at any moment of a page: the
// page in hand is written whole, the batch stops there with the summary and
// the signal's exit code (128 and its number), and nothing partial is left in
// the output folder or in the temporary folder (the source's own file of a
// file transfer included). A 600 dpi grey batch of four A4 sheets on the
// one-sided feeder, by every transfer; the moments are the files the
// program and the source make for the first or the second page.
TEST_F(Host, SigtermAndSighupEndTheBatchAsCtrlCDoes) {
  struct Row {
    const char* xfer;
    const char* kind;
    const char* where;  // the folder to watch: "out" or "tmp"
    const char* part;   // what the name of the moment's file holds
    int signal;
  };
  const Row rows[] = {
      {"native", "tif", "out", ".tif.tmp-", SIGTERM},   // the page's file being written
      {"memory", "tif", "out", ".tif.tmp-", SIGTERM},   // the page's strips coming into its file
      {"memory", "png", "out", "p-2.png.tmp-", SIGTERM},  // the second page's file
      {"file", "tif", "tmp", ".TMP", SIGTERM},          // the source's own file being written
      {"file", "png", "out", ".transfer-", SIGHUP},     // the transfer's file made for the source
      {"native", "png", "out", ".png.tmp-", SIGHUP},
  };
  const fs::path out = root_ / "out";
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.xfer) + " " + row.kind + ", " + row.where + " " + row.part);
    Device("KSD-2200", "paper = no\nsheet = A4\nsheet = A4\nsheet = A4\nsheet = A4\n");
    fs::remove_all(out);
    fs::create_directories(out);
    const std::string pattern = "out/p-%d." + std::string(row.kind);
    w32test::Child host(
        Command({"--feeder", "--mode", "gray", "--resolution", "600", "--xfer", row.xfer, "-o", pattern}),
        Environment(), root_.string());
    ASSERT_TRUE(host.started());
    const fs::path moment = AwaitEntry(std::string(row.where) == "out" ? out : root_ / "tmp", row.part);
    ASSERT_FALSE(moment.empty()) << hosttest::OutputUntilTheEnd(host, 1);
    ASSERT_EQ(::kill(host.pid(), row.signal), 0);
    std::vector<std::string> lines;
    for (std::string l = host.ReadLine(); !l.empty(); l = host.ReadLine()) lines.push_back(l);
    EXPECT_EQ(host.Wait(), 128 + row.signal);
    ASSERT_FALSE(lines.empty());
    const int written = static_cast<int>(lines.size()) - 1;  // the pages, then the summary
    ASSERT_GE(written, 1) << "the page in hand is written";
    const std::string last = "p-" + std::to_string(written) + "." + row.kind;
    const std::string summary = written == 1 ? "kesto-twscan: stopped: 1 page written, p-1." + std::string(row.kind) +
                                                   ", in " + out.string()
                                             : "kesto-twscan: stopped: " + std::to_string(written) +
                                                   " pages written, p-1." + row.kind + " to " + last + ", in " +
                                                   out.string();
    EXPECT_EQ(lines.back(), summary);
    std::vector<std::string> names, pages;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (int i = 1; i <= written; ++i) {
      const std::string name = "p-" + std::to_string(i) + "." + row.kind;
      EXPECT_EQ(lines[static_cast<std::size_t>(i - 1)], "out/" + name);
      pages.push_back(name);
      std::string header;
      const std::size_t samples = hosttest::ReadPage((out / name).string(), &header).size();
      std::istringstream fields(header);
      std::string magic;
      std::size_t width = 0, height = 0;
      fields >> magic >> width >> height;
      EXPECT_EQ(header.rfind("P5 ", 0), 0u) << name << ": " << header;
      EXPECT_GT(width * height, std::size_t{30'000'000}) << name << ": " << header;
      EXPECT_EQ(samples, width * height) << name << ": every row";
    }
    std::sort(pages.begin(), pages.end());
    EXPECT_EQ(names, pages) << "nothing but whole pages in the output folder";
    std::vector<std::string> temporary;
    for (const auto& e : fs::directory_iterator(root_ / "tmp")) temporary.push_back(e.path().filename().string());
    EXPECT_TRUE(temporary.empty()) << "left in the temporary folder: " << temporary.front();
  }
}

// A scan over the pages of an earlier scan (the same names, on the disk):
// a reader that looks at every page's name all the while finds each name
// every time, holding the earlier page whole or the new one whole, and the
// output folder holds the pages' names alone afterwards, nothing moved
// aside. At a normal end by every transfer into both kinds; when SIGTERM
// stops a feeder batch (the pages the batch did not reach keep the earlier
// scan's bytes); and on a full disk (a small file system of its own in a
// private mount namespace, looked at through the program's root), where the
// page fails and the earlier one stays.
TEST_F(Host, PagesOverAnEarlierScanAreTheEarlierOrTheNewWholeAtEveryMoment) {
  const fs::path out = root_ / "out";
  auto bytes = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
  };
  auto onDisk = [](const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(::fsync(fd), 0) << file;
    ::close(fd);
  };
  auto names = [](const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder)) found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  };
  // The earlier scan: line art where the new one is grey.
  auto earlier = [&](const std::string& xfer, const std::string& name, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--mode", "bw", "--resolution", "100", "--xfer", xfer, "-o", name};
    args.insert(args.begin(), more.begin(), more.end());
    Outcome r = Scan(args);
    ASSERT_EQ(r.exit_code, 0) << r.output;
  };

  struct Row {
    const char* xfer;
    const char* kind;
  };
  for (const Row& row : {Row{"native", "tif"}, Row{"memory", "tif"}, Row{"memory", "png"}, Row{"file", "tif"},
                         Row{"file", "png"}, Row{"native", "png"}}) {
    SCOPED_TRACE(std::string(row.xfer) + " " + row.kind + ", a normal end");
    fs::remove_all(out);
    fs::create_directories(out);
    const std::string name = std::string("page.") + row.kind;
    earlier(row.xfer, "out/" + name);
    onDisk(out / name);
    const std::vector<std::uint8_t> before = bytes(out / name);
    hosttest::NameReader reader(out.string(), {name});
    ASSERT_TRUE(reader.watching());
    Outcome r = Scan({"--mode", "gray", "--resolution", "100", "--xfer", row.xfer, "-o", "out/" + name});
    reader.Stop();
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::vector<std::uint8_t> after = bytes(out / name);
    EXPECT_NE(after, before) << "the new page is there";
    EXPECT_EQ(reader.seen(0).absences, 0) << "of " << reader.seen(0).looks << " looks";
    EXPECT_TRUE(reader.OnlySaw(0, {before, after})) << reader.seen(0).contents.size() << " states";
    EXPECT_EQ(names(out), std::vector<std::string>{name});
    EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
  }

  {
    SCOPED_TRACE("a feeder batch that SIGTERM stops");
    const std::string sheets = "paper = no\nsheet = A4\nsheet = A4\nsheet = A4\nsheet = A4\n";
    Device("KSD-2200", sheets);
    fs::remove_all(out);
    fs::create_directories(out);
    earlier("native", "out/p-%d.tif", {"--feeder"});
    std::vector<std::string> pages;
    std::vector<std::vector<std::uint8_t>> before;
    for (int i = 1; i <= 4; ++i) {
      pages.push_back("p-" + std::to_string(i) + ".tif");
      onDisk(out / pages.back());
      before.push_back(bytes(out / pages.back()));
    }
    Device("KSD-2200", sheets);
    hosttest::NameReader reader(out.string(), pages);
    w32test::Child host(Command({"--feeder", "--mode", "gray", "--resolution", "300", "-o", "out/p-%d.tif"}),
                        Environment(), root_.string());
    ASSERT_TRUE(host.started());
    ASSERT_FALSE(AwaitEntry(out, ".tif.tmp-").empty()) << hosttest::OutputUntilTheEnd(host, 1);
    ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
    std::vector<std::string> lines;
    for (std::string l = host.ReadLine(); !l.empty(); l = host.ReadLine()) lines.push_back(l);
    EXPECT_EQ(host.Wait(), 128 + SIGTERM);
    reader.Stop();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("stopped: "), std::string::npos) << lines.back();
    const std::size_t written = lines.size() - 1;
    ASSERT_GE(written, 1u);
    ASSERT_LT(written, 4u) << "the batch was stopped";
    for (std::size_t i = 0; i < pages.size(); ++i) {
      SCOPED_TRACE(pages[i]);
      const std::vector<std::uint8_t> after = bytes(out / pages[i]);
      EXPECT_EQ(after == before[i], i >= written) << "a page written is new, one not reached the earlier";
      EXPECT_EQ(reader.seen(i).absences, 0) << "of " << reader.seen(i).looks << " looks";
      EXPECT_TRUE(reader.OnlySaw(i, {before[i], after})) << reader.seen(i).contents.size() << " states";
    }
    EXPECT_EQ(names(out), pages) << "nothing moved aside is left";
    EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
  }

  // The full disk: the earlier page is copied into the file system, which
  // then has no room for a second page; the program starts once the reader
  // looks (a line, then a word through a FIFO).
  const fs::path full = root_ / "full", go = root_ / "go";
  fs::create_directories(full);
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  w32test::ChildResult probe = w32test::RunChild({"/usr/bin/unshare", "--user", "--map-root-user", "--mount",
                                                  "/bin/sh", "-c", "mount -t tmpfs -o size=16k none \"$0\"",
                                                  full.string()});
  if (probe.exit_code != 0) GTEST_SKIP() << "no private mount namespace with a tmpfs here: " << probe.output;
  Device("KSD-2200");
  for (const Row& row : {Row{"native", "tif"}, Row{"memory", "tif"}, Row{"memory", "png"}, Row{"file", "tif"}}) {
    SCOPED_TRACE(std::string(row.xfer) + " " + row.kind + ", a full disk");
    fs::remove_all(out);
    fs::create_directories(out);
    const std::string name = std::string("page.") + row.kind;
    earlier("native", "out/" + name);
    const std::vector<std::uint8_t> before = bytes(out / name);
    const std::string size = std::to_string((before.size() + 4095) / 4096 * 4 + 4) + "k";
    std::vector<std::string> args =
        Command({"--mode", "gray", "--resolution", "100", "--xfer", row.xfer, "-o", (full / name).string()});
    args.insert(args.begin(), {"/usr/bin/unshare", "--user", "--map-root-user", "--mount", "/bin/sh", "-c",
                               "mount -t tmpfs -o size=\"$0\" none \"$1\" && cp \"$2\" \"$1/\" && echo ready &&"
                               " read word < \"$3\" && shift 3 && exec \"$@\"",
                               size, full.string(), (out / name).string(), go.string()});
    w32test::Child host(args, Environment(), root_.string());
    ASSERT_TRUE(host.started());
    ASSERT_EQ(host.ReadLine(), "ready");
    const std::string inside = "/proc/" + std::to_string(host.pid()) + "/root" + full.string();
    hosttest::NameReader reader(inside, {name});
    ASSERT_TRUE(reader.watching()) << inside;
    std::ofstream(go) << "go\n";
    std::vector<std::string> lines;
    for (std::string l = host.ReadLine(); !l.empty(); l = host.ReadLine()) lines.push_back(l);
    const int exit_code = host.Wait();
    reader.Stop();
    std::string output;
    for (const std::string& l : lines) output += l + "\n";
    const bool file = std::string(row.xfer) == "file";
    EXPECT_EQ(exit_code, file ? 6 : 7) << output;
    EXPECT_NE(output.find(file ? "failed: TWCC_FILEWRITEERROR (22)"
                               : "page 1: cannot write " + (full / name).string() + ": No space left on device"),
              std::string::npos)
        << output;
    EXPECT_EQ(reader.seen(0).absences, 0) << "of " << reader.seen(0).looks << " looks";
    ASSERT_EQ(reader.seen(0).contents.size(), 1u) << "the earlier page alone, as it was";
    EXPECT_TRUE(reader.seen(0).contents[0] == before);
    EXPECT_EQ(reader.Names(), std::vector<std::string>{name}) << "nothing else is left in the full folder";
    EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
  }
}

// Every page file has the mode a new file gets from the user's umask, by
// every transfer into both kinds (the file transfer's page is the source's
// file, the user's alone until it takes the page's name).
TEST_F(Host, PageFilesTakeTheModeOfANewFile) {
  const std::vector<std::string> umask027 = {"/bin/sh", "-c", "umask 027 && exec \"$@\"", "umask"};
  for (const char* xfer : {"native", "memory", "file"}) {
    for (const char* kind : {"tif", "png"}) {
      SCOPED_TRACE(std::string(xfer) + " " + kind);
      const std::string name = std::string("mode-") + xfer + "." + kind;
      Outcome r = Scan({"--mode", "gray", "--resolution", "100", "--xfer", xfer, "-o", name}, true, {}, umask027);
      ASSERT_EQ(r.exit_code, 0) << r.output;
      struct stat st {};
      ASSERT_EQ(::lstat((root_ / name).c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
  }
}

// --show-ui: the settings program killed (SIGKILL) while the host waits for
// the person ends the session at once with a message and the scan failed's
// exit code, before any page and after one; the program is the bridge's fake
// one, the rest the real source.
TEST_F(Host, ShowUiEndsWhenTheSettingsProgramIsKilled) {
  const fs::path ui = root_ / "windows/twain_32/kesto_v2/ui";
  fs::create_directories(ui);
  fs::remove(ui / "qor_ui");
  fs::copy_file(KESTO_FAKE_UI, ui / "qor_ui");
  for (const bool scanFirst : {false, true}) {
    SCOPED_TRACE(scanFirst ? "after a page" : "before any page");
    Device("KSD-1100", "paper = no\nsheet = A4\n");
    const fs::path log = root_ / "fakeui.log";
    fs::remove(log);
    // Without a script the program waits to be closed.
    const std::vector<std::string> env = {
        "KESTO_FAKEUI_SCRIPT=" + std::string(scanFirst ? "request E2D_SCAN 0" : ""), "KESTO_FAKEUI_LOG=" + log.string(),
        "KESTO_UI_POLL_MS=10", "KESTO_DS_CLOSE_RETRY_MS=10"};
    std::vector<std::string> args = {"--verbose", "--show-ui", "--feeder", "--mode", "bw", "--resolution", "100",
                                     "-o",        "ui-%d.tif"};
    std::unique_ptr<w32test::Child> host = Start(args, env);
    ASSERT_TRUE(host->started());
    // The host names the program once the source is enabled (a moment the
    // program's own log cannot tell).
    std::string output;
    const std::string named = "the source's settings program runs (process ";
    auto await = [&](const std::string& text) {
      if (output.find(text) == std::string::npos) output += hosttest::OutputUntilTheEnd(*host, 60, text);
      return output.find(text) != std::string::npos;
    };
    ASSERT_TRUE(await(named)) << output;
    const std::size_t at = output.find(named) + named.size();
    const pid_t program = static_cast<pid_t>(std::stoi(output.substr(at, output.find(')', at) - at)));
    if (scanFirst) {
      ASSERT_TRUE(await("ui-1.tif\n")) << "the scan the program started: " << output;
    }
    ASSERT_EQ(::kill(program, SIGKILL), 0);
    output += hosttest::OutputUntilTheEnd(*host, 60);
    EXPECT_EQ(host->Wait(), 6) << output;
    EXPECT_NE(output.find("kesto-twscan: the source's settings program ended without closing the session"),
              std::string::npos)
        << output;
    EXPECT_EQ(fs::exists(root_ / "ui-1.tif"), scanFirst);
    fs::remove(root_ / "ui-1.tif");
  }
}

}  // namespace
