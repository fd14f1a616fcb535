// Command lines and WinExec, with a fixture program that writes down its
// arguments, environment and inherited files.
#include <gtest/gtest.h>

#include <win32.h>
#include <win32/testing.h>

#include "fs_helpers.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using w32test::Exists;
using w32test::Slurp;
using V = std::vector<std::string>;

TEST(CommandLine, SplitsByTheOriginalRules) {
  struct Case {
    const char* line;
    V args;
  } cases[] = {
      {"prog a b", {"prog", "a", "b"}},
      {"  prog   a\tb  ", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\x.exe\" a", {"C:\\Program Files\\x.exe", "a"}},
      {"C:\\dir\\prog.exe x", {"C:\\dir\\prog.exe", "x"}},  // the program takes "\" literally
      {"prog \"a b\" c", {"prog", "a b", "c"}},
      {"prog a\\\\b", {"prog", "a\\\\b"}},          // backslashes before no quote
      {"prog a\\\"b", {"prog", "a\"b"}},            // odd: a literal quote
      {"prog a\\\\\"b c\"", {"prog", "a\\b c"}},    // even: half of them, the quote delimits
      {"prog \"\" x", {"prog", "", "x"}},
      {"prog a\"b c\"d", {"prog", "ab cd"}},
      {"/w/ui/qor_ui /w/Profile/Root.ini 1a2b 0 Kesto", {"/w/ui/qor_ui", "/w/Profile/Root.ini", "1a2b", "0", "Kesto"}},
      {"", {}},
      {"   ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(w32::SplitCommandLine(c.line), c.args) << c.line;
}

class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = w32test::UseTemporaryRoot();
    ui_ = root_ + "/windows/twain_32/kesto_v2/ui";
    std::filesystem::create_directories(ui_);
    std::filesystem::copy_file(KFIX_ARGV, ui_ + "/qor_ui");
    w32test::PutFile(root_ + "/windows/twain_32/kesto_v2/type.ini", "[Type]\n");
  }
  void TearDown() override {
    w32test::WaitForLaunchedPrograms();
    w32test::ResetSettings();
  }

  // What the fixture program wrote: its NUL-ended records.
  V Records(const std::string& file) {
    V r;
    std::string all = Slurp(file), cur;
    for (char c : all) {
      if (c) {
        cur += c;
      } else {
        r.push_back(cur);
        cur.clear();
      }
    }
    return r;
  }
  V Arguments(const std::string& file) {
    V a;
    for (const auto& r : Records(file))
      if (r.rfind("KESTO_ROOT=", 0) == 0) break;
      else a.push_back(r);
    return a;
  }

  std::string root_, ui_;
};

TEST_F(Launch, StartsTheBuiltProgramWithItsArguments) {
  const std::string w = root_ + "\\windows\\TWAIN_32\\KESTO_V2\\UI\\";
  const std::string out = root_ + "/out";
  struct Case {
    std::string line;
    V args;  // after argv[0]
  } cases[] = {
      {w + "QOR_UI.EXE " + out + "1 a \"b c\" 1f 0 Kesto", {out + "1", "a", "b c", "1f", "0", "Kesto"}},
      {"\"" + w + "qor_ui.exe\" " + out + "2 x", {out + "2", "x"}},
      {w + "qor_ui " + out + "3", {out + "3"}},  // no extension: a program all the same
      {w + "qor_ui.exe " + out + "4 $(touch " + root_ + "/shell) ; | `x` *", {out + "4", "$(touch", root_ + "/shell)", ";", "|", "`x`", "*"}},
  };
  for (const auto& c : cases) EXPECT_GT(WinExec(c.line.c_str(), SW_SHOWNORMAL), 31u) << c.line;
  EXPECT_EQ(w32test::WaitForLaunchedPrograms(), (std::vector<int>{0, 0, 0, 0}));
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    V args = Arguments(out + std::to_string(++n));
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args[0], ui_ + "/qor_ui");
    EXPECT_EQ(V(args.begin() + 1, args.end()), c.args);
  }
  EXPECT_FALSE(Exists(root_ + "/shell")) << "no shell saw the line";
}

TEST_F(Launch, MissingAndUnfitPrograms) {
  const std::string w = root_ + "\\windows\\twain_32\\kesto_v2\\";
  struct Case {
    std::string line;
    UINT answer;
  } cases[] = {
      {w + "ui\\missing.exe a", ERROR_FILE_NOT_FOUND},
      {w + "nofolder\\qor_ui.exe", ERROR_PATH_NOT_FOUND},
      {w + "type.ini", ERROR_BAD_FORMAT},  // a file, but no program
      {w + "ui", ERROR_BAD_FORMAT},         // a folder
      {"missing-bare.exe", ERROR_FILE_NOT_FOUND},
      {"", ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) EXPECT_EQ(WinExec(c.line.c_str(), SW_SHOW), c.answer) << c.line;
  EXPECT_EQ(WinExec(nullptr, SW_SHOW), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(w32test::WaitForLaunchedPrograms().empty());
}

TEST_F(Launch, UnquotedNamesWithBlanksAndBareNames) {
  const std::string spaced = root_ + "/Program Files/Kesto";
  std::filesystem::create_directories(spaced);
  std::filesystem::copy_file(KFIX_ARGV, spaced + "/setup");
  std::filesystem::create_directories(root_ + "/windows/system32");
  std::filesystem::copy_file(KFIX_ARGV, root_ + "/windows/system32/kfixargv");
  const std::string out = root_ + "/out";
  EXPECT_GT(WinExec((spaced + "/SETUP.exe " + out + "1 z").c_str(), SW_SHOW), 31u);
  EXPECT_GT(WinExec(("KFixArgv.exe " + out + "2").c_str(), SW_SHOW), 31u);  // in the system folder
  EXPECT_EQ(w32test::WaitForLaunchedPrograms(), (std::vector<int>{0, 0}));
  EXPECT_EQ(Arguments(out + "1"), (V{spaced + "/setup", out + "1", "z"}));
  EXPECT_EQ(Arguments(out + "2"), (V{root_ + "/windows/system32/kfixargv", out + "2"}));
}

TEST_F(Launch, TheProgramSeesTheSameSettingsAndNoOpenFiles) {
  // Files, a mapping and a search open in this process stay here.
  const std::string held = root_ + "/held.bin";
  HANDLE f = CreateFileA(held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD n;
  WriteFile(f, "x", 1, &n, nullptr);
  HANDLE m = CreateFileMappingA(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
  HANDLE marker = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 1, "$$tw32$$");
  WIN32_FIND_DATAA d;
  HANDLE s = FindFirstFileA((root_ + "\\*").c_str(), &d);
  std::FILE* c = w32::HostFopen(held, "rb");
  ASSERT_NE(c, nullptr);

  const std::string out = root_ + "/out";
  EXPECT_GT(WinExec((ui_ + "/qor_ui.exe " + out).c_str(), SW_SHOW), 31u);
  EXPECT_EQ(w32test::WaitForLaunchedPrograms(), std::vector<int>{0});
  V records = Records(out);
  EXPECT_NE(std::find(records.begin(), records.end(), "KESTO_ROOT=" + root_), records.end());
  for (const auto& r : records) {
    if (r.rfind("fd:", 0) != 0) continue;
    EXPECT_EQ(r.find(root_), std::string::npos) << r;
    EXPECT_EQ(r.find("kesto-"), std::string::npos) << r;  // shared memory objects
  }
  std::fclose(c);
  FindClose(s);
  CloseHandle(marker);
  CloseHandle(m);
  CloseHandle(f);
}

}  // namespace
