// The protocol module: its tables against the protocol's own list, the line
// forms through real exchange files, and what a reader refuses.
#include <gtest/gtest.h>

#include <protocol/ui_protocol.h>
#include <win32/testing.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

namespace {

using namespace uiproto;
namespace fs = std::filesystem;

// Tests that touch exchange files use this fixture and so work under a temporary root. The tables
// and the pure line forms are tested without it. Host gives the path on the host, so a test can
// plant or inspect an entry without going through the module.
class Protocol : public ::testing::Test {
 protected:
  void SetUp() override { root_ = w32test::UseTemporaryRoot(); }
  void TearDown() override { w32test::ResetSettings(); }
  std::string Host(std::string_view name) { return w32::HostPath(ExchangePath(name)); }
  std::string root_;
};

TEST(ProtocolTables, RequestsAndTheirFiles) {
  // The codes and names are written out as literals instead of taken from the header's constants,
  // so a shifted constant or a swapped file name fails here.
  struct Row {
    UINT message;
    const char* name;
    const char* input;
    const char* output;
    const char* done;
  } rows[] = {
      {0x420, "E2D_CLOSEDIALOGREQUEST", nullptr, "ui_cro.tmp", "ui_crs.tmp"},
      {0x421, "E2D_SCAN", nullptr, "ui_sco.tmp", "ui_scs.tmp"},
      {0x422, "E2D_CANCELSCAN", nullptr, "ui_cso.tmp", "ui_css.tmp"},
      {0x423, "E2D_GETVERSION", nullptr, "ui_gv.tmp", "ui_gvs.tmp"},
      {0x424, "E2D_SELECTMODE", nullptr, "ui_smo.tmp", "ui_sms.tmp"},
      {0x425, "E2D_SCANPREVIEW", nullptr, "ui_pv.tmp", "ui_pvs.tmp"},
      {0x426, "E2D_ADDMODE", "ui_ami.tmp", "ui_amo.tmp", "ui_ams.tmp"},
      {0x427, "E2D_DELETEMODE", "ui_dmi.tmp", "ui_dmo.tmp", "ui_dms.tmp"},
      {0x428, "E2D_RENAMEMODE", "ui_rmi.tmp", "ui_rmo.tmp", "ui_rms.tmp"},
      {0x429, "E2D_ADDSCANAREA", "ui_aai.tmp", "ui_aao.tmp", "ui_aas.tmp"},
      {0x42A, "E2D_DELETESCANAREA", "ui_dai.tmp", "ui_dao.tmp", "ui_das.tmp"},
      {0x42B, "E2D_RENAMESCANAREA", "ui_rai.tmp", "ui_rao.tmp", "ui_ras.tmp"},
      {0x42C, "E2D_SELECTSCANNER", "ui_seli.tmp", "ui_selo.tmp", "ui_sels.tmp"},
      {0x42D, "E2D_REFRESHSCANNER", nullptr, "ui_rfo.tmp", "ui_rfs.tmp"},
      {0x42E, "E2D_GETSCANNERINFO", nullptr, "ui_gsio.tmp", "ui_gsis.tmp"},
  };
  // These five belong to no request. The loop adds 15 output files, 15 done files and 7 input
  // files, which makes the 42 names of the stale list.
  std::set<std::string> named = {"ui_ui.tmp", "ui_pghw.tmp", "ui_eri.tmp", "ui_ers.tmp", "ui_pvd.tmp"};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const RequestFiles* f = FindRequest(r.message);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->message, r.message);
    EXPECT_STREQ(f->name, r.name);
    // Null is a value of its own here (the request has no input file), so it is compared before
    // the names are.
    EXPECT_EQ(f->input == nullptr, r.input == nullptr);
    if (r.input) {
      EXPECT_STREQ(f->input, r.input);
      named.insert(r.input);
    }
    EXPECT_STREQ(f->output, r.output);
    EXPECT_STREQ(f->done, r.done);
    named.insert(r.output);
    named.insert(r.done);
  }
  // 0x41F and 0x42F lie just outside the two ends and 0x430 is the first notice. 0 and 0xFFFFFFFF
  // would show an index computed without a range check.
  for (UINT m : {0x41Fu, 0x42Fu, 0x430u, 0u, 0xFFFFFFFFu}) EXPECT_EQ(FindRequest(m), nullptr) << m;
  // The stale list is every file of the protocol, once each.
  std::set<std::string> stale(std::begin(kStaleFiles), std::end(kStaleFiles));
  // A set drops duplicates, so a size of 42 shows that no name is listed twice.
  EXPECT_EQ(stale.size(), 42u);
  // The comparison works both ways: a file missing from the stale list fails, and so does a listed
  // name the protocol does not use.
  EXPECT_EQ(stale, named);
  EXPECT_EQ(D2E_CLOSE, 0x430u);
  EXPECT_EQ(D2E_OPENWAITINGDIALOG, 0x435u);
  EXPECT_EQ(D2E_OPENWAITINGDIALOG_NC, 0x436u);
  EXPECT_EQ(D2E_KICKERROR, 0x439u);
  EXPECT_EQ(D2E_TOPMOST, 0x43Au);
}

TEST(ProtocolForms, HexNumbers) {
  // The negative values show that a result travels as its 32-bit pattern: INT32_MIN is "80000000"
  // and comes back negative.
  struct Case {
    std::int32_t value;
    const char* text;
  } cases[] = {{0, "0"}, {1, "1"}, {0x2825, "2825"}, {-1, "ffffffff"}, {INT32_MIN, "80000000"},
               {INT32_MAX, "7fffffff"}, {0x3FFE, "3ffe"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(c.value), c.text);
    // The start value 7 is in none of the cases, so a reader that returned true without writing
    // would be noticed, even for 0.
    std::int32_t back = 7;
    EXPECT_TRUE(ParseHexSigned(c.text, &back)) << c.text;
    EXPECT_EQ(back, c.value);
  }
  struct Read {
    const char* text;
    bool ok;
    std::uint32_t value;
  } reads[] = {
      {"ABCDEF", true, 0xABCDEF}, {"  1f\n", true, 0x1f}, {"1f\r\n", true, 0x1f}, {"00000010", true, 16},
      {"", false, 0},  {"\n", false, 0}, {"123456789", false, 0}, {"0x10", false, 0}, {"-1", false, 0},
      {"+1", false, 0}, {"12g", false, 0}, {"12 34", false, 0}, {"g", false, 0},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.text);
    // 99 is the expected value of none of the accepted texts. Finding it again after a refusal
    // proves that the output was left alone.
    std::uint32_t v = 99;
    EXPECT_EQ(ParseHex(r.text, &v), r.ok);
    EXPECT_EQ(v, r.ok ? r.value : 99u);
  }
  std::uint32_t u = 0;
  // The largest 32-bit number passes and the next one is refused, which fixes the bound exactly.
  EXPECT_TRUE(ParseUnsigned("4294967295\n", &u));
  EXPECT_EQ(u, 4294967295u);
  EXPECT_FALSE(ParseUnsigned("4294967296", &u));
  EXPECT_FALSE(ParseUnsigned("-3", &u));
  EXPECT_FALSE(ParseUnsigned("3x", &u));
  HWND w = nullptr;
  EXPECT_TRUE(ParseWindow("3a0001", &w));
  EXPECT_EQ(HexWindow(w), "3a0001");
  EXPECT_EQ(HexWindow(nullptr), "0");
}

TEST(ProtocolForms, FrameLineRoundTripsEveryValue) {
  // The second frame pairs a whole part of -1 with the largest fraction. The third puts the signed
  // and unsigned limits side by side, where a wrong conversion would change a value.
  const ScanFrame frames[] = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {9, 1, -1, 4294967295u, -2, 50, 210, 0, 297, 99},
      {INT32_MIN, 4294967295u, INT32_MIN, 0, INT32_MAX, 1, -123456, 4294967295u, INT32_MAX, 4294967294u},
  };
  for (const auto& f : frames) {
    std::string line = FrameLine(f);
    ASSERT_EQ(line.back(), '\n');
    ScanFrame back{};
    // The line goes in with its line feed still on, as FrameLine wrote it.
    ASSERT_TRUE(ParseFrameLine(line, &back)) << line;
    EXPECT_EQ(std::memcmp(&back, &f, sizeof f), 0) << line;
  }
  EXPECT_EQ(FrameLine(frames[1]), "9 1 -1 4294967295 -2 50 210 0 297 99\n");
  const char* refused[] = {
      "1 2 3 4 5 6 7 8 9",              // nine numbers
      "1 2 3 4 5 6 7 8 9 10 11",        // eleven
      "1  2 3 4 5 6 7 8 9 10",          // a double blank
      " 1 2 3 4 5 6 7 8 9 10",          // a leading blank
      "1 -2 3 4 5 6 7 8 9 10",          // a negative fraction
      "1 2 3 4294967296 5 6 7 8 9 10",  // a fraction beyond 32 bits
      "2147483648 2 3 4 5 6 7 8 9 10",  // a whole part beyond 32 bits
      "-2147483649 2 3 4 5 6 7 8 9 10",
      "1 2 3 4 5 6 7 8 9 10x",
      "1 2 3 4 5 6 7 8 9 -",
      "",
  };
  for (const char* r : refused) {
    // The record starts with valid, non-zero numbers, so a reader that stored the first few fields
    // before failing would be caught by the comparison.
    ScanFrame f = frames[1];
    EXPECT_FALSE(ParseFrameLine(r, &f)) << r;
    EXPECT_EQ(std::memcmp(&f, &frames[1], sizeof f), 0);
  }
}

TEST(ProtocolForms, LinesAreCutAtTheirLineFeedAndTheirBound) {
  EXPECT_EQ(Lines(""), std::vector<std::string>{});
  EXPECT_EQ(Lines("a\nb"), (std::vector<std::string>{"a", "b"}));
  // The empty line in the middle counts, but the final line feed does not open a fourth line.
  EXPECT_EQ(Lines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
  // An overlong line is cut; its rest never becomes the next line.
  std::string longLine(1500, 'x');
  auto lines = Lines(longLine + "\nnext\n");
  // Of the 1500 characters 1023 are kept and 477 dropped. Two lines in all show that the dropped
  // part did not become a line between them.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(kLineMax, 'x'));
  EXPECT_EQ(lines[1], "next");
  // Cut on a character boundary: "é" is two bytes.
  EXPECT_EQ(Lines("ab\xc3\xa9", 3), std::vector<std::string>{"ab"});
  EXPECT_EQ(FirstWord("icon.bmp trailing words"), "icon.bmp");
  EXPECT_EQ(FirstWord("icon\tx"), "icon");
  EXPECT_EQ(FirstWord("whole"), "whole");
  // The word ends at the first blank, and here that is the first character.
  EXPECT_EQ(FirstWord(" lead"), "");
}

TEST(ProtocolForms, ReportTextEscapesAndItsBound) {
  // In plain characters the input is a, CR, LF, b, backslash, c. The backslash is not doubled, so
  // escaping cannot be undone exactly for every text.
  EXPECT_EQ(EscapeReportText("a\r\nb\\c"), "a\\r\\nb\\c");
  // A backslash before any other letter, or at the very end, comes back unchanged.
  EXPECT_EQ(UnescapeReportText("a\\r\\nb\\c\\"), "a\r\nb\\c\\");
  EXPECT_EQ(UnescapeReportText("\\\\n"), "\\\n");  // the first backslash stands alone
  // 511 bytes, then a line feed: its escape pair does not fit and is dropped whole.
  std::string text(511, 'a');
  EXPECT_EQ(EscapeReportText(text + "\n"), text);
  // 510 bytes, then "€" (three bytes): the character is dropped whole.
  std::string t2(510, 'b');
  EXPECT_EQ(EscapeReportText(t2 + "\xe2\x82\xac"), t2);
  // The bound itself may be reached: 510 bytes and a two-byte character make exactly 512.
  EXPECT_EQ(EscapeReportText(t2 + "\xc3\xa9").size(), 512u);
  std::string crlf;
  for (int i = 0; i < 300; ++i) crlf += "\r\n";
  // 600 characters would escape to 1200 bytes. The cut leaves 256 whole pairs, and 256 times 2 is
  // 512.
  EXPECT_EQ(EscapeReportText(crlf).size(), 512u);
  // The code is shown in decimal and signed, unlike the hexadecimal form it has in the file.
  EXPECT_EQ(ReportMessage(4100, "text"), "4100:\ntext");
  EXPECT_EQ(ReportMessage(-1, "t"), "-1:\nt");
}

TEST_F(Protocol, ReportFileRoundTrip) {
  ASSERT_TRUE(WriteExchange(kReportFile, ReportText(0x8892, "Paper jam.\r\nOpen the cover; \\n stays")));
  std::string content;
  ASSERT_TRUE(ReadExchange(kReportFile, &content));
  // The file content is checked as well as the parsed result, because an error made alike in
  // writer and reader would cancel out in a round trip.
  EXPECT_EQ(content, "8892\nPaper jam.\\r\\nOpen the cover; \\n stays");
  std::int32_t code = 0;
  std::string text;
  ASSERT_TRUE(ParseReport(content, &code, &text));
  EXPECT_EQ(code, 0x8892);
  // The program cannot tell an escaped line break from one the text held.
  EXPECT_EQ(text, "Paper jam.\r\nOpen the cover; \n stays");
  // The program takes at most 255 bytes of the line.
  ASSERT_TRUE(ParseReport("1\n" + std::string(400, 'z'), &code, &text));
  // 400 bytes are below the 512 the reader allows for a line, so the shortening seen here comes
  // from the 255-byte bound.
  EXPECT_EQ(text, std::string(255, 'z'));
  // A first line that is no hexadecimal number makes the whole report invalid, even with a text
  // after it.
  EXPECT_FALSE(ParseReport("zz\ntext", &code, &text));
}

TEST_F(Protocol, OutputsOfRequests) {
  std::int32_t result = 0;
  std::vector<std::string> payload;
  ASSERT_TRUE(ParseOutput(OutputText(-1), &result, &payload));
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(payload.empty());
  // An empty payload line still gets its line feed, so the reader can count it.
  EXPECT_EQ(OutputText(0, {"2.45 / 1.00", ""}), "0\n2.45 / 1.00\n\n");
  ASSERT_TRUE(ParseOutput("3040\n/w/Profile/x.ini\n", &result, &payload));
  // The first line is read as hexadecimal: "3040" is 0x3040, not the decimal number 3040.
  EXPECT_EQ(result, 0x3040);
  EXPECT_EQ(payload, std::vector<std::string>{"/w/Profile/x.ini"});
  EXPECT_FALSE(ParseOutput("", &result, &payload));
  EXPECT_FALSE(ParseOutput("x\n", &result, &payload));

  // The frame mixes a negative whole part with the largest fraction, so signed and unsigned places
  // are both put to use.
  const ScanFrame frame{3, 1, -5, 25, 0, 4294967295u, 210, 0, 297, 50};
  const std::string path = ExchangePath(kPreviewDataFile);
  PreviewOutput out;
  ASSERT_TRUE(ParsePreviewOutput(PreviewOutputText(0, 0x12345, path, frame), &out));
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.size, 0x12345u);
  EXPECT_EQ(out.path, path);
  EXPECT_EQ(std::memcmp(&out.frame, &frame, sizeof frame), 0);
  // Size, path and frame are passed in, but a result other than 0 leaves them out. The reader
  // accepts that short form two lines below.
  EXPECT_EQ(PreviewOutputText(0x3030, 99, path, frame), "3030\n");
  ASSERT_TRUE(ParsePreviewOutput("3030\n", &out));
  EXPECT_EQ(out.result, 0x3030);
  // After the result there is just one line, fewer than the three that a result of 0 requires.
  EXPECT_FALSE(ParsePreviewOutput("0\n10\n", &out));                  // no frame line
  // All lines are present and the frame is well formed, so the size "zz" alone causes the refusal.
  EXPECT_FALSE(ParsePreviewOutput("0\nzz\np\n1 2 3 4 5 6 7 8 9 10\n", &out));  // no size
}

TEST_F(Protocol, CommandLineAndHandshake) {
  HWND bridge = reinterpret_cast<HWND>(std::uintptr_t{0x1234000a});
  // The top bit is set, so a handle widened with its sign instead of zeros would not compare equal
  // on a 64-bit build.
  HWND parent = reinterpret_cast<HWND>(std::uintptr_t{0xfedc0001});
  std::string line = CommandLine(ProgramPath(), "C:\\W\\Profile\\root.ini", bridge, parent, "KESTO");
  EXPECT_EQ(line, ProgramPath() + " C:\\W\\Profile\\root.ini 1234000a fedc0001 KESTO");
  // A null window is written as "0" and keeps its place, so the vendor name stays the fifth field.
  EXPECT_EQ(CommandLine("p", "r", nullptr, nullptr, "v"), "p r 0 0 v");
  auto parse = [](const std::string& l, ProgramArguments* a) {
    std::vector<std::string> args = w32::SplitCommandLine(l);
    // argv points into the strings of args, so args must stay alive and unchanged until the parser
    // has returned.
    std::vector<const char*> argv;
    for (const auto& s : args) argv.push_back(s.c_str());
    return ParseProgramArguments(static_cast<int>(argv.size()), argv.data(), a);
  };
  ProgramArguments a;
  ASSERT_TRUE(parse(line, &a));
  EXPECT_EQ(a.rootProfile, "C:\\W\\Profile\\root.ini");
  EXPECT_EQ(a.bridge, bridge);
  EXPECT_EQ(a.parent, parent);
  EXPECT_EQ(a.vendor, "KESTO");
  // A blank in a field makes a fifth argument: refused; so is a bad handle.
  EXPECT_FALSE(parse(CommandLine("p", "/a b/root.ini", bridge, parent, "V"), &a));
  EXPECT_FALSE(parse(CommandLine("p", "r", bridge, parent, "Big Vendor"), &a));
  // The vendor is missing, which leaves four arguments instead of five.
  EXPECT_FALSE(parse("p r 12 34", &a));
  EXPECT_FALSE(parse("p r xyz 34 v", &a));
  // The count is tested before argv is used, so a null array with count 0 is refused without being
  // read.
  EXPECT_FALSE(ParseProgramArguments(0, nullptr, &a));

  HWND frame = nullptr;
  EXPECT_EQ(HandshakeText(parent), "fedc0001");
  EXPECT_TRUE(ParseHandshake("fedc0001", &frame));
  EXPECT_EQ(frame, parent);
  // "0" is a valid number but names no window, "1 2" has a second number after the blank, and the
  // last has nine digits.
  for (const char* bad : {"", "0", "zz", "1 2", "123456789"}) EXPECT_FALSE(ParseHandshake(bad, &frame)) << bad;
}

TEST_F(Protocol, ExchangeFilesArePrivateAndStaleOnesGoWithoutFollowingLinks) {
  // An empty content still creates the file. Its mere existence is the signal that ExchangeExists
  // looks for.
  ASSERT_TRUE(WriteExchange("ui_ams.tmp", ""));
  struct stat st;
  ASSERT_EQ(::stat(Host("ui_ams.tmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  ASSERT_EQ(::stat(fs::path(Host("ui_ams.tmp")).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(ExchangeExists("ui_ams.tmp"));

  // Every listed name as a plain file, but some planted as other entries: a
  // link to a file outside, a link to a folder outside, a folder holding a
  // link outside, a pipe. None counts as an answer; every one goes, and
  // nothing outside is touched. A file of another name stays.
  for (const char* name : kStaleFiles) ASSERT_TRUE(WriteExchange(name, "old"));
  const std::string outside = root_ + "/outside.txt";
  const std::string outsideFolder = root_ + "/outside";
  { std::ofstream(outside) << "keep"; }
  fs::create_directory(outsideFolder);
  { std::ofstream(outsideFolder + "/inner.txt") << "keep"; }
  // Each entry replaces the plain file at its name with something else. The make functions capture
  // the outside paths by reference and run within this test, while those paths still exist.
  struct Planted {
    const char* name;
    std::function<void(const std::string&)> make;
  } planted[] = {
      {"ui_crs.tmp", [&](const std::string& at) { fs::create_symlink(outside, at); }},
      {"ui_ers.tmp", [&](const std::string& at) { fs::create_directory_symlink(outsideFolder, at); }},
      {"ui_ui.tmp",
       [&](const std::string& at) {
         fs::create_directory(at);
         fs::create_symlink(outsideFolder, at + "/link");
         std::ofstream(at + "/file") << "x";
       }},
      {"ui_gvs.tmp", [&](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
  };
  for (const Planted& p : planted) {
    // The plain file written above has to go first, since creating a link, folder or pipe fails on
    // a name that is taken.
    fs::remove(Host(p.name));
    p.make(Host(p.name));
    EXPECT_FALSE(ExchangeExists(p.name)) << p.name << " is no answer";
  }
  std::string content;
  EXPECT_FALSE(ReadExchange("ui_crs.tmp", &content));  // a reader does not follow it either
  // The last error tells a refused link apart from a missing file, as ReadExchange promises.
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(WriteExchange("ui_other.tmp", "mine"));
  // The four planted entries count like the 38 plain files, so clearing them all gives the full
  // 42.
  EXPECT_EQ(RemoveStaleFiles(), 42);
  for (const char* name : kStaleFiles) {
    struct stat left;
    // lstat sees the name itself. With stat, a link left behind whose target is gone would look
    // like an absent name.
    EXPECT_NE(::lstat(Host(name).c_str(), &left), 0) << name;
  }
  { std::ifstream in(outside); std::getline(in, content); }
  // The link at ui_crs.tmp pointed to this file. Its text is intact, so the link was removed and
  // not its target.
  EXPECT_EQ(content, "keep");
  EXPECT_TRUE(fs::exists(outsideFolder + "/inner.txt"));
  EXPECT_TRUE(ExchangeExists("ui_other.tmp"));
  // A second run finds nothing. Names that are already absent are not counted, although removing
  // them would succeed.
  EXPECT_EQ(RemoveStaleFiles(), 0);
  // One name at a time the same: a folder at a name goes with what it holds.
  fs::create_directory(Host("ui_pghw.tmp"));
  fs::create_symlink(outsideFolder, Host("ui_pghw.tmp") + "/link");
  EXPECT_TRUE(RemoveExchange("ui_pghw.tmp"));
  // symlink_status does not follow links, so this shows that no entry of any kind is left at the
  // name.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Host("ui_pghw.tmp"))));
  EXPECT_TRUE(fs::exists(outsideFolder + "/inner.txt"));

  // Take: read, then gone; a missing file is no content.
  ASSERT_TRUE(WriteExchange("ui_selo.tmp", "0\r\n/p\r\n"));
  ASSERT_TRUE(TakeExchange("ui_selo.tmp", &content));
  // Text reading is the default and turns CR LF into LF, although the file was written with CR LF.
  EXPECT_EQ(content, "0\n/p\n");
  EXPECT_FALSE(ExchangeExists("ui_selo.tmp"));
  EXPECT_FALSE(TakeExchange("ui_selo.tmp", &content));
  // The name is already gone after the take, and removing an absent name still answers true.
  EXPECT_TRUE(RemoveExchange("ui_selo.tmp"));
  // Binary reads keep every byte.
  const std::string bytes("\r\n\0\xff", 4);
  ASSERT_TRUE(WriteExchange(kPreviewDataFile, bytes));
  // With text set to false the CR in front of the LF must survive. In a bitmap those two bytes are
  // data, not a line end.
  ASSERT_TRUE(ReadExchange(kPreviewDataFile, &content, false));
  EXPECT_EQ(content, bytes);
}

}  // namespace
