#include "comma_locale.h"
#include "fs_helpers.h"
#include "profile_fixture.h"

#include <win32.h>
#include <win32/testing.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

using profile_fixture::cat;
using profile_fixture::exited_ok;
using profile_fixture::reap;
using profile_fixture::spawn;
using profile_fixture::StartGate;

class Profile : public profile_fixture::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    file_ = path("test.ini");
    w32test::SetSetting("windows_dir", path("windows"));
  }

  // A read through a buffer of the given size; answer and last error recorded.
  std::string get(const char* section, const char* key, const char* def, DWORD size = 4096) {
    std::vector<char> buf(size + 1, '#');
    answer_ = GetPrivateProfileString(section, key, def, buf.data(), size, file_.c_str());
    error_ = GetLastError();
    return std::string(buf.data(), answer_);
  }

  // A list answer: the bytes up to and including the final double zero.
  std::string list(const char* section, const char* key, DWORD size = 4096) {
    std::vector<char> buf(size, '#');
    answer_ = GetPrivateProfileString(section, key, nullptr, buf.data(), size, file_.c_str());
    error_ = GetLastError();
    return std::string(buf.data(), std::min<std::size_t>(answer_ + 2, size));
  }

  BOOL write(const char* section, const char* key, const char* value) {
    BOOL ok = WritePrivateProfileString(section, key, value, file_.c_str());
    error_ = GetLastError();
    return ok;
  }

  std::string file_;
  DWORD answer_ = 0;
  DWORD error_ = 0;
};

// The file every read case below runs against, in three encodings.
const char* const kReadFileLines[] = {
    "ignored=before any section",
    "; a comment",
    " [ Quotes ]  ",
    "plain=abc",
    "dq=\"  spaced  \"",
    "sq='single'",
    "mixed=\"abc'",
    "lone=\"",
    "twoquotes=\"\"",
    "empty=",
    "blank=    ",
    "  Padded Key  =  padded value  ",
    "inner=a \"b\" c",
    "eqs=a=b=c",
    "tab=\tx\t",
    "no equals sign here",
    "dup=first",
    "dup=second",
    "[CASE]",
    "Key=upper",
    "[quotes]",
    "plain=a later copy of the section",
};

std::string join_lines(const char* eol, bool bom) {
  std::string s = bom ? "\xEF\xBB\xBF" : "";
  for (const char* line : kReadFileLines) s += std::string(line) + eol;
  return s;
}

TEST_F(Profile, ReadsLikeWindows) {
  struct Case {
    const char* section;
    const char* key;
    const char* def;
    const char* expected;
    bool found;
  } cases[] = {
      {"Quotes", "plain", "d", "abc", true},
      {"QUOTES", "PLAIN", "d", "abc", true},          // names compare without case
      {"  Quotes\t", " plain ", "d", "abc", true},     // and are trimmed
      {"Quotes", "dq", "d", "  spaced  ", true},       // one pair of quotes goes, the text inside stays
      {"Quotes", "sq", "d", "single", true},
      {"Quotes", "mixed", "d", "\"abc'", true},        // quotes that do not match stay
      {"Quotes", "lone", "d", "\"", true},
      {"Quotes", "twoquotes", "d", "", true},
      {"Quotes", "empty", "d", "", true},              // key= is a value, not a missing key
      {"Quotes", "blank", "d", "", true},
      {"Quotes", "padded key", "d", "padded value", true},
      {"Quotes", "inner", "d", "a \"b\" c", true},
      {"Quotes", "eqs", "d", "a=b=c", true},
      {"Quotes", "tab", "d", "x", true},
      {"Quotes", "dup", "d", "first", true},           // the first copy counts
      {"Quotes", "no equals sign here", "d", "d", false},
      {"Quotes", "ignored", "d", "d", false},
      {"Quotes", "missing", "dflt", "dflt", false},
      {"Quotes", "missing", nullptr, "", false},
      {"Quotes", "missing", "x  \t", "x", false},      // trailing blanks of the default go
      {"Quotes", "missing", "  x", "  x", false},
      {"Nowhere", "plain", "dflt", "dflt", false},
      {"case", "key", "d", "upper", true},
  };
  struct Encoding {
    const char* name;
    std::string bytes;
  } encodings[] = {
      {"CRLF", join_lines("\r\n", false)},
      {"LF", join_lines("\n", false)},
      {"BOM+CRLF", join_lines("\r\n", true)},
  };
  for (const auto& e : encodings) {
    put("test.ini", e.bytes);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(e.name) + " [" + c.section + "] " + c.key);
      EXPECT_EQ(get(c.section, c.key, c.def), c.expected);
      EXPECT_EQ(answer_, std::strlen(c.expected));
      EXPECT_EQ(error_, c.found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    }
  }
}

TEST_F(Profile, MissingFileGivesTheDefault) {
  EXPECT_EQ(get("S", "k", "fallback"), "fallback");
  EXPECT_EQ(error_, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetPrivateProfileInt("S", "k", -999999, file_.c_str()), static_cast<UINT>(-999999));
  EXPECT_EQ(list(nullptr, nullptr), std::string("\0\0", 2));
  EXPECT_FALSE(exists("test.ini")) << "a read creates nothing";
  EXPECT_FALSE(exists(".test.ini.lock"));
}

TEST_F(Profile, ValueIsCutToTheBufferOnCharacterBoundaries) {
  // "€" is 3 bytes.
  put("test.ini", "[S]\r\nascii=abcdef\r\nutf8=a\xE2\x82\xAC" "b\r\n");
  struct Case {
    const char* key;
    DWORD size;
    std::string expected;
    DWORD error;
  } cases[] = {
      {"ascii", 1, "", ERROR_MORE_DATA},
      {"ascii", 2, "a", ERROR_MORE_DATA},
      {"ascii", 6, "abcde", ERROR_MORE_DATA},
      {"ascii", 7, "abcdef", ERROR_SUCCESS},
      {"ascii", 8, "abcdef", ERROR_SUCCESS},
      {"utf8", 2, "a", ERROR_MORE_DATA},
      {"utf8", 4, "a", ERROR_MORE_DATA},               // the euro sign would be split
      {"utf8", 5, "a\xE2\x82\xAC", ERROR_MORE_DATA},
      {"utf8", 6, "a\xE2\x82\xAC" "b", ERROR_SUCCESS},
      {"missing", 3, "de", ERROR_MORE_DATA},           // the default is cut alike
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " in " + std::to_string(c.size));
    std::vector<char> buf(c.size + 4, '#');
    DWORD n = GetPrivateProfileString("S", c.key, "default", buf.data(), c.size, file_.c_str());
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(n, c.expected.size());
    EXPECT_EQ(std::string(buf.data()), c.expected);
    EXPECT_EQ(buf[c.size], '#') << "nothing written past the buffer";
  }
  char never = '#';
  EXPECT_EQ(GetPrivateProfileString("S", "ascii", "", &never, 0, file_.c_str()), 0u);
  EXPECT_EQ(never, '#');
}

TEST_F(Profile, ListsOfSectionsAndKeys) {
  put("test.ini", "[One]\r\na=1\r\n; not a key\r\nb = \"2\"\r\nA=again\r\n[Two]\r\n[one]\r\nc=3\r\n");
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::function<DWORD(char*, DWORD)> call;
    DWORD size;
    std::string expected;  // up to and including the final zeros
    DWORD answer;
  } cases[] = {
      {"names", [&](char* b, DWORD n) { return GetPrivateProfileSectionNames(b, n, file_.c_str()); }, 64,
       "One\0Two\0\0"s, 8},
      {"names by null section",
       [&](char* b, DWORD n) { return GetPrivateProfileString(nullptr, "x", "d", b, n, file_.c_str()); }, 64,
       "One\0Two\0\0"s, 8},
      {"names cut in a name", [&](char* b, DWORD n) { return GetPrivateProfileSectionNames(b, n, file_.c_str()); },
       5, "One\0\0"s, 3},
      {"names cut after a name",
       [&](char* b, DWORD n) { return GetPrivateProfileSectionNames(b, n, file_.c_str()); }, 6, "One\0\0\0"s, 4},
      {"names in 2 bytes", [&](char* b, DWORD n) { return GetPrivateProfileSectionNames(b, n, file_.c_str()); }, 2,
       "\0\0"s, 0},
      {"keys", [&](char* b, DWORD n) { return GetPrivateProfileString("ONE", nullptr, "d", b, n, file_.c_str()); },
       64, "a\0b\0\0"s, 4},
      {"keys of an empty section",
       [&](char* b, DWORD n) { return GetPrivateProfileString("Two", nullptr, "d", b, n, file_.c_str()); }, 64,
       "\0\0"s, 0},
      {"keys of a missing section",
       [&](char* b, DWORD n) { return GetPrivateProfileString("Three", nullptr, "d", b, n, file_.c_str()); }, 64,
       "\0\0"s, 0},
      {"section lines", [&](char* b, DWORD n) { return GetPrivateProfileSection("one", b, n, file_.c_str()); }, 64,
       "a=1\0b=\"2\"\0A=again\0\0"s, 18},
      {"section lines cut", [&](char* b, DWORD n) { return GetPrivateProfileSection("one", b, n, file_.c_str()); },
       8, "a=1\0b=\0\0"s, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> buf(c.size + 4, '#');
    DWORD n = c.call(buf.data(), c.size);
    EXPECT_EQ(n, c.answer);
    EXPECT_EQ(std::string(buf.data(), c.expected.size()), c.expected);
    EXPECT_EQ(buf[c.size], '#');
  }
}

TEST_F(Profile, IntegerReads) {
  struct Case {
    const char* value;  // nullptr: the key is missing
    INT def;
    UINT expected;
  } cases[] = {
      {"12", 5, 12},
      {"-5", 5, static_cast<UINT>(-5)},
      {"  7  ", 5, 7},
      {"007", 5, 7},
      {"12abc", 5, 12},
      {"3.9", 5, 3},
      {"abc", 5, 0},
      {"", 5, 5},               // an empty value reads as missing
      {"\"\"", 5, 5},
      {nullptr, -999999, static_cast<UINT>(-999999)},
      {"0x1F", 5, 0},           // no hex
      {"+3", 5, 0},             // only '-' is taken as a sign
      {"\"42\"", 5, 42},        // quotes go as for texts
      {"-", 5, 0},
      {"--5", 5, 0},
      {"- 5", 5, 0},
      {"-999999", 0, static_cast<UINT>(-999999)},
      {"4294967295", 0, 0xFFFFFFFFu},
      {"4294967296", 0, 0},     // wraps modulo 2^32
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(missing)");
    put("test.ini", c.value ? "[S]\r\nn=" + std::string(c.value) + "\r\n" : "[S]\r\n");
    EXPECT_EQ(GetPrivateProfileInt("S", "n", c.def, file_.c_str()), c.expected);
  }
  EXPECT_EQ(GetPrivateProfileInt(nullptr, "n", 9, file_.c_str()), 9u);
}

TEST_F(Profile, ReadsDoNotDependOnTheProcessLocale) {
  put("test.ini", "[INFO]\r\nTitle=1234567\r\n");
  const char* before = std::setlocale(LC_ALL, nullptr);
  std::string saved = before ? before : "C";
  auto check = [&](const char* name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(GetPrivateProfileInt("info", "TITLE", 0, file_.c_str()), 1234567u);
    EXPECT_EQ(get("Info", "title", ""), "1234567");
  };
  // Turkish folds "i" and "I" to other letters; German writes a decimal comma.
  for (const char* name : {"tr_TR", "de_DE"}) {
    w32test::ProcessLocale locale(name, path("locale"));
    if (!locale.active()) GTEST_SKIP() << "no " << name << " locale could be made";
    check(locale.name().c_str());
  }
  for (const char* name : {"C.UTF-8", ""})
    if (std::setlocale(LC_ALL, name)) check(name);
  std::setlocale(LC_ALL, saved.c_str());
}

TEST_F(Profile, WritesKeepTheFileAroundTheChange) {
  const std::string base = "; head\r\n[A]\r\nx=1\r\n; about B\r\n[B]\r\ny=2\r\n";
  struct Op {
    const char* section;
    const char* key;
    const char* value;
  };
  struct Case {
    const char* what;
    std::string before;
    std::vector<Op> ops;
    std::string after;
  } cases[] = {
      {"new key after the last key of its section", base, {{"A", "z", "3"}},
       "; head\r\n[A]\r\nx=1\r\nz=3\r\n; about B\r\n[B]\r\ny=2\r\n"},
      {"existing key keeps its place and spelling", base, {{"a", "X", "9"}},
       "; head\r\n[A]\r\nx=9\r\n; about B\r\n[B]\r\ny=2\r\n"},
      {"new section at the end", base, {{"C", "k", "v"}}, base + "[C]\r\nk=v\r\n"},
      {"null value deletes the key", base, {{"B", "Y", nullptr}}, "; head\r\n[A]\r\nx=1\r\n; about B\r\n[B]\r\n"},
      {"null key deletes the section", base, {{"a", nullptr, nullptr}}, "; head\r\n[B]\r\ny=2\r\n"},
      {"every copy of a section goes", "[A]\r\nx=1\r\n[B]\r\n[a]\r\nx=2\r\n", {{"A", nullptr, nullptr}},
       "[B]\r\n"},
      {"names trimmed, value kept as given", base, {{" B ", " w ", "  v  "}},
       "; head\r\n[A]\r\nx=1\r\n; about B\r\n[B]\r\ny=2\r\nw=  v  \r\n"},
      {"quoted text written as given", base, {{"B", "name", "\"My mode\""}}, base + "name=\"My mode\"\r\n"},
      {"key into a section without keys", "[A]\r\n; only a comment\r\n[B]\r\n", {{"A", "k", "v"}},
       "[A]\r\nk=v\r\n; only a comment\r\n[B]\r\n"},
      {"LF file rewritten with CR LF", "[A]\nx=1\n; note\nodd line\n", {{"A", "x", "2"}},
       "[A]\r\nx=2\r\n; note\r\nodd line\r\n"},
      {"byte order mark kept", "\xEF\xBB\xBF[A]\r\nx=1\r\n", {{"A", "x", "2"}}, "\xEF\xBB\xBF[A]\r\nx=2\r\n"},
      {"last line without line end", "[A]\r\nx=1", {{"A", "y", "2"}}, "[A]\r\nx=1\r\ny=2\r\n"},
      {"unknown lines kept", "[broken\r\n[A]\r\n  x = 1  \r\ngarbage\r\n\r\n[B]\r\n", {{"B", "k", "v"}},
       "[broken\r\n[A]\r\n  x = 1  \r\ngarbage\r\n\r\n[B]\r\nk=v\r\n"},
      {"empty file", "", {{"S", "k", "v"}, {"S", "k2", "v2"}, {"T", "k", ""}},
       "[S]\r\nk=v\r\nk2=v2\r\n[T]\r\nk=\r\n"},
      {"duplicate keys all deleted", "[A]\r\nx=1\r\nx=2\r\ny=3\r\n", {{"A", "x", nullptr}}, "[A]\r\ny=3\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put("test.ini", c.before);
    for (const Op& op : c.ops) EXPECT_TRUE(write(op.section, op.key, op.value));
    EXPECT_EQ(slurp("test.ini"), c.after);
  }
}

TEST_F(Profile, WriteCreatesTheFileAndReadsBack) {
  ASSERT_FALSE(exists("test.ini"));
  EXPECT_TRUE(write("Mode", "Current", "01"));
  EXPECT_EQ(slurp("test.ini"), "[Mode]\r\nCurrent=01\r\n");
  EXPECT_EQ(get("MODE", "current", "err"), "01");
  EXPECT_EQ(GetPrivateProfileInt("Mode", "Current", -1, file_.c_str()), 1u);

  // Deleting from a file that does not exist creates nothing.
  std::string other = path("other.ini");
  EXPECT_TRUE(WritePrivateProfileString("S", "k", nullptr, other.c_str()));
  EXPECT_TRUE(WritePrivateProfileString("S", nullptr, nullptr, other.c_str()));
  EXPECT_FALSE(exists("other.ini"));
}

TEST_F(Profile, UnchangedWriteLeavesTheFileAlone) {
  put("test.ini", "[A]\nx=1\n");  // LF: any rewrite would show
  ino_t before = inode("test.ini");
  EXPECT_TRUE(write("a", "X", "1"));
  EXPECT_TRUE(write("A", "missing", nullptr));
  EXPECT_TRUE(write("Missing", nullptr, nullptr));
  EXPECT_EQ(slurp("test.ini"), "[A]\nx=1\n");
  EXPECT_EQ(inode("test.ini"), before);
}

// A write of a value the kept document holds is decided on that document
// while one stat finds the file it came from, also right after the file
// changed (this process's own write or another's). Whatever another process
// did to the file since is not lost: the write finds the file as it is now.
TEST_F(Profile, AnUnchangedWriteOfAFreshFileFollowsOtherProcessesChanges) {
  struct Case {
    const char* what;
    std::function<void()> change;  // another process's, between the read and the write
    const char* after;             // the file after the write
    bool replaced_by_us;           // whether the write replaced the file
  };
  const std::vector<Case> cases = {
      {"nothing", [] {}, "[Mode]\nCurrent=1\n", false},
      {"replaced by rename",
       [&] {
         put("other.ini", "[Mode]\nCurrent=2\n");
         ASSERT_EQ(::rename(path("other.ini").c_str(), file_.c_str()), 0);
       },
       "[Mode]\r\nCurrent=1\r\n", true},
      {"replaced by rename, the same bytes",
       [&] {
         put("other.ini", "[Mode]\nCurrent=1\n");
         ASSERT_EQ(::rename(path("other.ini").c_str(), file_.c_str()), 0);
       },
       "[Mode]\nCurrent=1\n", false},
      {"rewritten in place, a longer value", [&] { put("test.ini", "[Mode]\nCurrent=22\n"); },
       "[Mode]\r\nCurrent=1\r\n", true},
      {"removed", [&] { ASSERT_EQ(::unlink(file_.c_str()), 0); }, "[Mode]\r\nCurrent=1\r\n", true},
  };
  // The document kept by a read of a file just made, and the one kept by
  // this process's own write, which left the file just made too.
  for (const bool own_write : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (own_write ? ", after our own write" : ", after a read"));
      if (own_write) {
        put("test.ini", "[Mode]\nCurrent=00\n");  // another size: not the kept file
        ASSERT_TRUE(write("Mode", "Current", "1"));
        put("test.ini", "[Mode]\nCurrent=1\n");  // LF again: a rewrite of ours would show
        ASSERT_TRUE(write("Mode", "Current", "1"));
      } else {
        put("test.ini", "[Mode]\nCurrent=1\n");
      }
      ASSERT_EQ(get("Mode", "Current", "none"), "1");
      c.change();
      const ino_t before = exists("test.ini") ? inode("test.ini") : 0;
      EXPECT_TRUE(write("Mode", "Current", "1"));
      EXPECT_EQ(slurp("test.ini"), c.after);
      EXPECT_EQ(inode("test.ini") != before, c.replaced_by_us);
      EXPECT_EQ(get("Mode", "Current", "none"), "1");
      EXPECT_TRUE(write("Mode", "Current", "1"));
      EXPECT_EQ(slurp("test.ini"), c.after) << "a second unchanged write";
    }
  }
}

TEST_F(Profile, SectionWrites) {
  using namespace std::string_literals;
  put("test.ini", "[A]\r\nx=1\r\n; keep me\r\ny=2\r\n[B]\r\nz=3\r\n");
  EXPECT_TRUE(WritePrivateProfileSection("a", "p=1\0 q = two \0\0", file_.c_str()));
  EXPECT_EQ(slurp("test.ini"), "[A]\r\np=1\r\nq= two \r\n; keep me\r\n[B]\r\nz=3\r\n");
  EXPECT_EQ(get("A", "q", "d"), "two");

  EXPECT_TRUE(WritePrivateProfileSection("New", "k=v\0\0", file_.c_str()));
  EXPECT_EQ(get("new", "k", "d"), "v");
  EXPECT_TRUE(WritePrivateProfileSection("New", nullptr, file_.c_str()));
  EXPECT_EQ(slurp("test.ini"), "[A]\r\np=1\r\nq= two \r\n; keep me\r\n[B]\r\nz=3\r\n");

  // An entry without '=' or with a line break is refused; nothing changes.
  const std::string before = slurp("test.ini");
  for (const char* bad : {"k=v\0novalue\0\0", "k=v\r\nx=1\0\0", "=v\0\0"}) {
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileSection("B", bad, file_.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(slurp("test.ini"), before);
}

TEST_F(Profile, LongValueOnOneLine) {
  std::string value;
  while (value.size() < 500 * 1024) value += "0123456789,\xC3\x84\xE2\x82\xAC;";  // mixed widths
  put("test.ini", "[Before]\r\nk=1\r\n");
  ASSERT_TRUE(write("Gamma", "CurveData00", value.c_str()));
  ASSERT_TRUE(write("After", "k", "2"));
  EXPECT_EQ(get("Gamma", "CurveData00", "", static_cast<DWORD>(value.size() + 1)), value);
  EXPECT_EQ(error_, ERROR_SUCCESS);
  std::string cut = get("Gamma", "CurveData00", "", 100000);
  EXPECT_EQ(error_, ERROR_MORE_DATA);
  EXPECT_LE(cut.size(), 99999u);
  EXPECT_GE(cut.size(), 99996u);
  EXPECT_EQ(cut, value.substr(0, cut.size()));
  EXPECT_NE(static_cast<unsigned char>(value[cut.size()]) & 0xC0, 0x80) << "cut before a character";
  EXPECT_EQ(get("Before", "k", ""), "1");
  EXPECT_EQ(get("After", "k", ""), "2");
}

TEST_F(Profile, BadNamesAndValuesAreRefused) {
  const std::string before = "[A]\r\nx=1\r\n";
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"A", "x", "two\r\nlines"}, {"A", "x", "line\nfeed"},  {"A", "x", "cr\r"},   {"A\r\n[B]", "x", "1"},
      {"A]", "x", "1"},           {"A", "k\ny", "1"},        {"A", "k=y", "1"},    {"A", "", "1"},
      {"A", "   ", "1"},          {"A", "[k", "1"},          {"A", ";k", "1"},     {nullptr, "x", "1"},
      {nullptr, nullptr, "1"},    {"A", "k\r", nullptr},     {"A]", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section ? c.section : "(null)") + "/" + (c.key ? c.key : "(null)"));
    put("test.ini", before);
    SetLastError(0);
    EXPECT_FALSE(write(c.section, c.key, c.value));
    EXPECT_EQ(error_, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(slurp("test.ini"), before);
    std::string fresh = path("fresh.ini");
    EXPECT_FALSE(WritePrivateProfileString(c.section, c.key, c.value, fresh.c_str()));
    EXPECT_FALSE(exists("fresh.ini"));
  }
}

TEST_F(Profile, ReadOnlyFileIsNotWrittenEvenByRoot) {
  using namespace std::string_literals;
  const std::string before = "[A]\r\nx=1\r\n";
  struct Case {
    const char* what;
    std::function<BOOL()> call;
  } cases[] = {
      {"set", [&] { return write("A", "x", "2"); }},
      {"same value", [&] { return write("A", "x", "1"); }},
      {"new key", [&] { return write("A", "y", "2"); }},
      {"delete key", [&] { return write("A", "x", nullptr); }},
      {"delete section", [&] { return write("A", nullptr, nullptr); }},
      {"section", [&] { return WritePrivateProfileSection("A", "k=v\0\0", file_.c_str()); }},
  };
  for (mode_t m : {0444, 0555, 0440, 0400}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " mode " + std::to_string(m));
      put("test.ini", before);
      ASSERT_EQ(::chmod(file_.c_str(), m), 0);
      SetLastError(0);
      EXPECT_FALSE(c.call());
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
      EXPECT_EQ(slurp("test.ini"), before);
      EXPECT_EQ(mode("test.ini"), m);
      ::chmod(file_.c_str(), 0644);
    }
  }
  put("test.ini", before);
  ::chmod(file_.c_str(), 0444);
  EXPECT_TRUE(write(nullptr, nullptr, nullptr)) << "a flush has nothing to write";
  EXPECT_EQ(get("A", "x", ""), "1") << "reading is allowed";
}

// A write that changes nothing answers for the file as it is: the answer kept
// for an unchanged, settled file gives way to a change of its mode.
TEST_F(Profile, AnUnchangedWriteFollowsTheFilesMode) {
  put("test.ini", "[A]\r\nx=1\r\n");
  std::int64_t age = 0;
  auto settle = [&] { w32test::AgeFileTimes(age += 1000); };  // the file's times lie far back
  settle();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_TRUE(write("A", "x", "1"));
    EXPECT_TRUE(write("A", "x", "1")) << "asked again";
    ASSERT_EQ(::chmod(file_.c_str(), 0444), 0);
    settle();
    SetLastError(0);
    EXPECT_FALSE(write("A", "x", "1"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_EQ(::chmod(file_.c_str(), 0644), 0);
    settle();
  }
  EXPECT_TRUE(write("A", "x", "1"));
  EXPECT_EQ(slurp("test.ini"), "[A]\r\nx=1\r\n");
  w32test::AgeFileTimes(0);
}

TEST_F(Profile, ReplacementKeepsPermissionBits) {
  for (mode_t m : {0600, 0640, 0664, 0755, 0604}) {
    SCOPED_TRACE(std::to_string(m));
    put("test.ini", "[A]\r\nx=1\r\n");
    ASSERT_EQ(::chmod(file_.c_str(), m), 0);
    EXPECT_TRUE(write("A", "x", "2"));
    EXPECT_EQ(mode("test.ini"), m);
  }
  mode_t old_mask = ::umask(027);
  EXPECT_TRUE(write("Fresh", "k", "v")) << "existing file";
  std::string created = path("created.ini");
  EXPECT_TRUE(WritePrivateProfileString("S", "k", "v", created.c_str()));
  ::umask(old_mask);
  EXPECT_EQ(mode("created.ini"), 0640u) << "a new file: 0666 less the umask";
}

TEST_F(Profile, WriteIntoMissingFolderFails) {
  std::string missing = path("no-such-folder/test.ini");
  SetLastError(0);
  EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", missing.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(WritePrivateProfileSection("S", "k=v\0\0", missing.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(exists("no-such-folder")) << "no folder is created";
  char buf[8];
  EXPECT_EQ(GetPrivateProfileString("S", "k", "d", buf, sizeof buf, missing.c_str()), 1u);
  EXPECT_STREQ(buf, "d");

  put("plain-file", "x");
  std::string under_file = path("plain-file/test.ini");
  EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", under_file.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(Profile, FlushAnswersTrue) {
  EXPECT_TRUE(WritePrivateProfileString(nullptr, nullptr, nullptr, file_.c_str()));
  EXPECT_TRUE(WritePrivateProfileString(nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(exists("test.ini"));
}

TEST_F(Profile, BareNamesLiveInTheWindowsDirectory) {
  std::filesystem::create_directories(path("windows"));
  ASSERT_TRUE(WritePrivateProfileString("S", "k", "bare", "bare.ini"));
  EXPECT_TRUE(exists("windows/bare.ini"));
  char buf[16];
  EXPECT_EQ(GetPrivateProfileString("S", "k", "", buf, sizeof buf, "bare.ini"), 4u);
  EXPECT_STREQ(buf, "bare");

  ASSERT_TRUE(WriteProfileString("windows", "device", "scanner"));
  EXPECT_EQ(slurp("windows/win.ini"), "[windows]\r\ndevice=scanner\r\n");
  EXPECT_EQ(GetProfileString("Windows", "Device", "", buf, sizeof buf), 7u);
  EXPECT_STREQ(buf, "scanner");
  ASSERT_TRUE(WriteProfileString("windows", "count", "12"));
  EXPECT_EQ(GetProfileInt("windows", "count", 0), 12u);
  EXPECT_TRUE(WriteProfileSection("extra", "a=1\0\0"));
  EXPECT_EQ(GetProfileSection("extra", buf, sizeof buf), 4u);  // "a=1\0"

  // A Windows-style path with backslashes reaches the same file.
  std::string windows_style = dir_ + "\\windows\\bare.ini";
  EXPECT_EQ(GetPrivateProfileString("S", "k", "", buf, sizeof buf, windows_style.c_str()), 4u);
}

TEST_F(Profile, SymbolicLinkIsFollowed) {
  put("real.ini", "[A]\r\nx=1\r\n");
  ASSERT_EQ(::symlink(path("real.ini").c_str(), file_.c_str()), 0);
  EXPECT_TRUE(write("A", "x", "2"));
  struct stat st {};
  ASSERT_EQ(::lstat(file_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  EXPECT_EQ(slurp("real.ini"), "[A]\r\nx=2\r\n");
}

TEST_F(Profile, NotAFileReadsAsMissingAndIsNotWritten) {
  ASSERT_EQ(::mkdir(file_.c_str(), 0755), 0);
  EXPECT_EQ(get("A", "x", "d"), "d");
  EXPECT_FALSE(write("A", "x", "1"));
  EXPECT_EQ(error_, ERROR_ACCESS_DENIED);
  std::string fifo = path("fifo.ini");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  char buf[4];
  EXPECT_EQ(GetPrivateProfileString("A", "x", "d", buf, sizeof buf, fifo.c_str()), 1u) << "no hang on a FIFO";
}

// Files a failed or killed write may leave besides the profile and its lock.
std::vector<std::string> strays(const std::set<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names)
    if (n != "test.ini" && n != ".test.ini.lock" && n != "windows") out.push_back(n);
  return out;
}

std::string sample_profile() {
  std::string s = "; settings\r\n";
  for (int i = 0; i < 40; ++i) s += cat({"[Item", std::to_string(i), "]\r\nCurrent=", std::to_string(i), "\r\n"});
  return s;
}

TEST_F(Profile, FailedWriteLeavesTheFileByteIdentical) {
  const std::string before = sample_profile();
  struct Case {
    int error;
    std::size_t after;
    DWORD expected;
  } cases[] = {
      {ENOSPC, 0, ERROR_DISK_FULL},          {ENOSPC, 1, ERROR_DISK_FULL},
      {ENOSPC, 100, ERROR_DISK_FULL},        {ENOSPC, before.size() - 1, ERROR_DISK_FULL},
      {ENOSPC, 1u << 30, ERROR_DISK_FULL},   // all written, then the failure (before the rename)
      {EDQUOT, 50, ERROR_DISK_FULL},         {EIO, 50, ERROR_WRITE_FAULT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.error) + " after " + std::to_string(c.after));
    put("test.ini", before);
    w32test::FailProfileWrites(c.error, c.after);
    EXPECT_FALSE(write("Item3", "Current", "33"));
    EXPECT_EQ(error_, c.expected);
    EXPECT_FALSE(write("Item39", "New", "key"));
    EXPECT_FALSE(write("Item5", nullptr, nullptr));
    std::string fresh = path("fresh.ini");
    EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", fresh.c_str()));
    w32test::ClearProfileWriteFaults();
    EXPECT_EQ(slurp("test.ini"), before);
    EXPECT_FALSE(exists("fresh.ini")) << "a new file does not appear half-written";
    ::unlink(path(".fresh.ini.lock").c_str());
    EXPECT_EQ(strays(entries()), std::vector<std::string>{}) << "the temporary file is removed";
    EXPECT_EQ(get("Item3", "Current", ""), "3");
  }
  EXPECT_TRUE(write("Item3", "Current", "33")) << "writes work again once the disk has room";
  EXPECT_EQ(get("Item3", "Current", ""), "33");
}

TEST_F(Profile, WriterKilledMidwayLeavesTheFileByteIdentical) {
  const std::string before = sample_profile();
  const std::size_t new_size = before.size() + 1;  // Item3's value grows by one byte
  for (std::size_t after : {std::size_t{0}, std::size_t{7}, new_size / 2, new_size}) {
    SCOPED_TRACE(cat({"killed after ", std::to_string(after)}));
    put("test.ini", before);
    pid_t child = spawn([&] {
      w32test::KillProfileWritesAfter(after);
      write("Item3", "Current", "33");
      return true;  // not reached: the write kills the process
    });
    int status = reap(child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(slurp("test.ini"), before);
    EXPECT_EQ(get("Item3", "Current", ""), "3");
    auto left = strays(entries());
    ASSERT_EQ(left.size(), 1u) << "the killed writer's temporary file";
    EXPECT_TRUE(left[0].starts_with(".test.ini.tmp-")) << left[0];

    // The next writer clears the remains.
    EXPECT_TRUE(write("Item4", "Current", "44"));
    EXPECT_EQ(strays(entries()), std::vector<std::string>{});
    EXPECT_EQ(get("Item4", "Current", ""), "44");
    EXPECT_EQ(get("Item3", "Current", ""), "3");
  }
}

TEST_F(Profile, ProcessesWritingAtOnceLoseNothing) {
  constexpr int kWriters = 3;
  constexpr int kWrites = 120;
  put("test.ini", "; shared\r\n[Shared]\r\n");
  StartGate gate;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    children.push_back(spawn([&, w] {
      gate.wait();
      bool ok = true;
      for (int j = 0; j < kWrites; ++j) {
        std::string key = cat({"w", std::to_string(w), "_", std::to_string(j)});
        std::string value = std::to_string(j) + "/" + std::string(static_cast<std::size_t>(j % 17), 'x');
        ok &= WritePrivateProfileString("Shared", key.c_str(), value.c_str(), file_.c_str()) != FALSE;
        std::string own = cat({"P", std::to_string(w)});
        ok &= WritePrivateProfileString(own.c_str(), "last", std::to_string(j).c_str(), file_.c_str()) != FALSE;
      }
      return ok;
    }));
  }
  // A reader alongside: every read sees a whole file, and the writes it sees
  // never go away again.
  children.push_back(spawn([&] {
    gate.wait();
    std::vector<char> buf(1 << 20);
    DWORD seen = 0;
    for (int i = 0; i < 300; ++i) {
      DWORD n = GetPrivateProfileSection("Shared", buf.data(), static_cast<DWORD>(buf.size()), file_.c_str());
      DWORD count = 0;
      for (const char* p = buf.data(); *p; p += std::strlen(p) + 1) {
        std::string entry = p;
        if (entry.rfind('w', 0) != 0 || entry.find('=') == std::string::npos) return false;
        ++count;
      }
      if (n == 0 && seen > 0) return false;
      if (count < seen) return false;
      seen = count;
    }
    return true;
  }));
  gate.open();
  for (pid_t c : children) EXPECT_TRUE(exited_ok(reap(c)));

  for (int w = 0; w < kWriters; ++w) {
    for (int j = 0; j < kWrites; ++j) {
      std::string key = cat({"w", std::to_string(w), "_", std::to_string(j)});
      ASSERT_EQ(get("Shared", key.c_str(), "lost"),
                std::to_string(j) + "/" + std::string(static_cast<std::size_t>(j % 17), 'x'))
          << key;
    }
    std::string own = cat({"P", std::to_string(w)});
    EXPECT_EQ(GetPrivateProfileInt(own.c_str(), "last", -1, file_.c_str()), static_cast<UINT>(kWrites - 1));
  }
  EXPECT_EQ(slurp("test.ini").rfind("; shared\r\n[Shared]\r\n", 0), 0u);
  EXPECT_EQ(strays(entries()), std::vector<std::string>{});
}

TEST_F(Profile, ThreadsWritingAtOnceLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kWrites = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int j = 0; j < kWrites; ++j) {
        std::string key = cat({"t", std::to_string(t), "_", std::to_string(j)});
        if (!WritePrivateProfileString("S", key.c_str(), "v", file_.c_str())) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  for (int t = 0; t < kThreads; ++t)
    for (int j = 0; j < kWrites; ++j) {
      std::string key = cat({"t", std::to_string(t), "_", std::to_string(j)});
      EXPECT_EQ(get("S", key.c_str(), "lost"), "v") << key;
    }
}

// Two processes making the same new profile under two spellings of its name
// make one file, which keeps both their keys.
TEST_F(Profile, ProcessesCreatingOneProfileUnderTwoSpellingsMakeOneFile) {
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string folder = cat({"round", std::to_string(round)});
    ASSERT_EQ(::mkdir(path(folder).c_str(), 0700), 0);
    StartGate gate;
    std::vector<pid_t> children;
    struct Writer {
      const char* spelling;
      const char* key;
    } writers[] = {{"New.ini", "first"}, {"NEW.INI", "second"}};
    for (const Writer& w : writers) {
      children.push_back(spawn([&, w] {
        gate.wait();
        const std::string file = path(folder + "/" + w.spelling);
        return WritePrivateProfileString("S", w.key, "1", file.c_str()) != FALSE;
      }));
    }
    gate.open();
    for (pid_t c : children) EXPECT_TRUE(exited_ok(reap(c)));
    std::vector<std::string> profiles;
    for (const std::string& name : entries(folder))
      if (name.front() != '.') profiles.push_back(name);
    ASSERT_EQ(profiles.size(), 1u) << profiles[0] << " and " << profiles[1];
    const std::string text = slurp(folder + "/" + profiles[0]);
    EXPECT_NE(text.find("first=1"), std::string::npos) << text;
    EXPECT_NE(text.find("second=1"), std::string::npos) << text;
  }
}

TEST_F(Profile, ChangesAreSeenAtOnceByOtherProcesses) {
  put("test.ini", "[Mode]\r\nCurrent=1\r\n");
  char buf[8];
  EXPECT_EQ(GetPrivateProfileString("Mode", "Current", "", buf, sizeof buf, file_.c_str()), 1u);
  pid_t child = spawn([&] { return WritePrivateProfileString("Mode", "Current", "2", file_.c_str()) != FALSE; });
  ASSERT_TRUE(exited_ok(reap(child)));
  EXPECT_EQ(GetPrivateProfileInt("Mode", "Current", 0, file_.c_str()), 2u) << "no stale copy in this process";
}

// A profile read once is read again whenever the file is no longer the one
// read: rewritten in place by an editor (same size, even with its old
// modification time put back), replaced, removed, or made a folder.
// A batch of edits ends with the same bytes as the same writes made one after
// the other; one that leaves the bytes as they are writes nothing (the file
// keeps its inode), and an edit the single write refuses refuses the batch.
TEST_F(Profile, EditsInOneCallEndAsTheSameWritesInTurn) {
  using E = w32::ProfileEdit;
  const std::string names =
      "[Names]\r\nCurrent=0\r\nItemName00=A(0:1)\r\nItemName01=B(0:2)\r\nAvailable=0,1\r\n[Next]\r\nx=1\r\n";
  struct Case {
    const char* what;
    std::string before;  // "" : no file
    std::vector<E> edits;
    bool rewritten;
  } cases[] = {
      {"the list removed and written again as it was",
       names,
       {{"Names", "ItemName00", nullptr}, {"Names", "ItemName01", nullptr}, {"Names", "Available", nullptr},
        {"Names", "ItemName00", "A(0:1)"}, {"Names", "ItemName01", "B(0:2)"}, {"Names", "Available", "0,1"},
        {"Names", "Current", "0"}},
       false},
      {"the list written again with another name",
       names,
       {{"Names", "ItemName00", nullptr}, {"Names", "ItemName01", nullptr}, {"Names", "Available", nullptr},
        {"Names", "ItemName00", "C(0:3)"}, {"Names", "Available", "0"}},
       true},
      {"written again in another order",
       names,
       {{"Names", "Available", nullptr}, {"Names", "Available", "0,1"}, {"Names", "ItemName00", nullptr},
        {"Names", "ItemName00", "A(0:1)"}},
       true},
      {"a comment between the keys moves",
       "[Names]\r\nItemName00=A\r\n; note\r\nAvailable=0\r\n",
       {{"Names", "ItemName00", nullptr}, {"Names", "ItemName00", "A"}},
       true},
      {"LF line ends", "[Names]\nk=1\n", {{"Names", "k", nullptr}, {"Names", "k", "1"}}, true},
      {"a byte order mark", "\xEF\xBB\xBF[Names]\r\nk=1\r\n", {{"Names", "k", "2"}, {"Names", "k", "1"}}, false},
      {"a new file", "", {{"Names", "k", "1"}, {"Other", "j", "2"}}, true},
      {"a section deleted and made again", names,
       {{"Next", nullptr, nullptr}, {"Next", "x", "1"}}, false},
      {"nothing", names, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string one = path("one.ini"), each = path("each.ini");
    std::remove(one.c_str());
    std::remove(each.c_str());
    if (!c.before.empty()) {
      put("one.ini", c.before);
      put("each.ini", c.before);
    }
    const ino_t before = inode("one.ini");
    ASSERT_TRUE(w32::WriteProfileEdits(one.c_str(), c.edits.data(), c.edits.size()));
    for (const E& e : c.edits) {
      ASSERT_TRUE(WritePrivateProfileString(e.section, e.key, e.value, each.c_str()));
    }
    EXPECT_EQ(slurp("one.ini"), slurp("each.ini"));
    if (!c.before.empty()) {
      EXPECT_EQ(inode("one.ini") != before, c.rewritten);
    }
  }

  // Refused as a whole: an earlier edit of the batch is not made either.
  put("one.ini", names);
  const E refused[] = {{"Names", "Current", "5"}, {"Names", "Bad", "two\r\nlines"}};
  SetLastError(0);
  EXPECT_FALSE(w32::WriteProfileEdits(path("one.ini").c_str(), refused, 2));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  const E noSection[] = {{nullptr, "k", "v"}};
  EXPECT_FALSE(w32::WriteProfileEdits(path("one.ini").c_str(), noSection, 1));
  EXPECT_FALSE(w32::WriteProfileEdits(path("one.ini").c_str(), nullptr, 1));
  EXPECT_EQ(slurp("one.ini"), names);

  // A file that may not be changed still answers so when nothing would change.
  ::chmod(path("one.ini").c_str(), 0444);
  const E same[] = {{"Names", "Current", nullptr}, {"Names", "Current", "0"}};
  SetLastError(0);
  EXPECT_FALSE(w32::WriteProfileEdits(path("one.ini").c_str(), same, 2));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(Profile, EveryChangeOnDiskIsSeenByTheNextRead) {
  struct Change {
    const char* what;
    std::function<void()> apply;
    const char* expected;
  };
  const std::vector<Change> changes = {
      {"rewritten in place, same size", [&] { put("test.ini", "[Mode]\r\nCurrent=2\r\n"); }, "2"},
      {"rewritten in place, old times put back",
       [&] {
         struct stat before {};
         ::stat(file_.c_str(), &before);
         put("test.ini", "[Mode]\r\nCurrent=3\r\n");
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         ::utimensat(AT_FDCWD, file_.c_str(), times, 0);
       },
       "3"},
      {"replaced by rename",
       [&] {
         put("other.ini", "[Mode]\r\nCurrent=4\r\n");
         ASSERT_EQ(::rename(path("other.ini").c_str(), file_.c_str()), 0);
       },
       "4"},
      {"a longer value", [&] { put("test.ini", "[Mode]\r\nCurrent=12345\r\n"); }, "12345"},
      {"removed", [&] { ASSERT_EQ(::unlink(file_.c_str()), 0); }, "none"},
      {"made a folder", [&] { ASSERT_EQ(::mkdir(file_.c_str(), 0700), 0); }, "none"},
  };
  put("test.ini", "[Mode]\r\nCurrent=1\r\n");
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    (void)get("Mode", "Current", "none");  // read and cached
    (void)get("Mode", "Current", "none");
    c.apply();
    EXPECT_EQ(get("Mode", "Current", "none"), c.expected);
  }
  ASSERT_EQ(::rmdir(file_.c_str()), 0);
  put("test.ini", "[Mode]\r\nCurrent=5\r\n");
  EXPECT_EQ(get("Mode", "Current", "none"), "5") << "a folder made a file again";
}

// A file found missing is still looked for at every read: whatever makes it
// (another process, under any spelling, with the folder's times put back, in
// a folder renamed into place, or this process's own write) is seen by the
// next read, also when the folder's times lie far back.
TEST_F(Profile, AMissingFileIsSeenOnceSomethingMakesIt) {
  struct Change {
    const char* what;
    const char* name;  // read as
    std::function<void()> make;
  };
  const std::string sub = path("sub");
  const std::vector<Change> changes = {
      {"made by another process", "sub/test.ini", [&] { put("sub/test.ini", "[Mode]\r\nCurrent=1\r\n"); }},
      {"made under another spelling", "sub/test.ini", [&] { put("sub/TEST.INI", "[Mode]\r\nCurrent=1\r\n"); }},
      {"made with the folder's times put back", "sub/test.ini",
       [&] {
         struct stat before {};
         ::stat(sub.c_str(), &before);
         put("sub/test.ini", "[Mode]\r\nCurrent=1\r\n");
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         ::utimensat(AT_FDCWD, sub.c_str(), times, 0);
       }},
      {"its folder replaced by one that holds it", "sub/test.ini",
       [&] {
         ASSERT_EQ(::mkdir(path("next").c_str(), 0700), 0);
         put("next/Test.ini", "[Mode]\r\nCurrent=1\r\n");
         ASSERT_EQ(::rename(sub.c_str(), path("gone").c_str()), 0);
         ASSERT_EQ(::rename(path("next").c_str(), sub.c_str()), 0);
       }},
      {"written by this process", "SUB\\Test.Ini",
       [&] { ASSERT_TRUE(WritePrivateProfileString("Mode", "Current", "1", path("sub/test.ini").c_str())); }},
  };
  std::int64_t age = 0;
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(sub);
    std::filesystem::remove_all(path("gone"));
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    w32test::AgeFileTimes(age += 1000);  // the folder's times lie far back
    const std::string name = path(c.name);
    char buf[16];
    for (int i = 0; i < 2; ++i) {
      GetPrivateProfileString("Mode", "Current", "none", buf, sizeof buf, name.c_str());
      EXPECT_STREQ(buf, "none");
    }
    c.make();
    GetPrivateProfileString("Mode", "Current", "none", buf, sizeof buf, name.c_str());
    EXPECT_STREQ(buf, "1");
    {
      const w32::ProfileReadScope scope;  // in a read scope as outside one
      for (const auto& entry : std::filesystem::directory_iterator(sub)) std::filesystem::remove(entry.path());
      GetPrivateProfileString("Mode", "Current", "none", buf, sizeof buf, name.c_str());
      EXPECT_STREQ(buf, "none");
      put("sub/test.ini", "[Mode]\r\nCurrent=2\r\n");
      GetPrivateProfileString("Mode", "Current", "none", buf, sizeof buf, name.c_str());
      EXPECT_STREQ(buf, "2");
    }
  }
  w32test::AgeFileTimes(0);
}

// A name whose case differs from the file's is remembered by its first
// write as by its first read: later writes of it go to the file that name
// resolves to at that moment, through whatever another process did in
// between, and lose none of that process's keys.
TEST_F(Profile, ANameFirstWrittenFollowsItsFileThroughOtherProcessesChanges) {
  ASSERT_EQ(::mkdir(path("sub").c_str(), 0700), 0);
  put("sub/test.ini", "[Mode]\r\nCurrent=1\r\n");
  const std::string name = path("SUB") + "\\TEST.INI";
  auto write_as = [&](const char* value) { return WritePrivateProfileString("Mode", "Current", value, name.c_str()); };
  auto inode = [&](const std::string& rel) {
    struct stat st {};
    return ::stat(path(rel).c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* value;
    const char* file;      // where the name lands
    const char* expected;  // that file's bytes
    bool same_inode;       // left alone
  } steps[] = {
      {"first write", [] {}, "2", "sub/test.ini", "[Mode]\r\nCurrent=2\r\n", false},
      {"the same value again", [] {}, "2", "sub/test.ini", "[Mode]\r\nCurrent=2\r\n", true},
      {"replaced by another process with more keys",
       [&] {
         put("sub/other.ini", "[Mode]\r\nCurrent=2\r\nExtra=x\r\n");
         ASSERT_EQ(::rename(path("sub/other.ini").c_str(), path("sub/test.ini").c_str()), 0);
       },
       "3", "sub/test.ini", "[Mode]\r\nCurrent=3\r\nExtra=x\r\n", false},
      {"its folder renamed and another spelling made",
       [&] {
         ASSERT_EQ(::rename(path("sub").c_str(), path("old").c_str()), 0);
         ASSERT_EQ(::mkdir(path("Sub").c_str(), 0700), 0);
         put("Sub/Test.ini", "[Mode]\r\nCurrent=3\r\n");
       },
       "4", "Sub/Test.ini", "[Mode]\r\nCurrent=4\r\n", false},
      {"the file removed", [&] { ASSERT_EQ(::unlink(path("Sub/Test.ini").c_str()), 0); }, "5", "Sub/TEST.INI",
       "[Mode]\r\nCurrent=5\r\n", false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const ino_t before = inode(step.file);
    ASSERT_TRUE(write_as(step.value));
    EXPECT_EQ(w32test::Slurp(path(step.file)), step.expected);
    EXPECT_EQ(inode(step.file) == before, step.same_inode);
    char buf[16];
    GetPrivateProfileString("Mode", "Current", "", buf, sizeof buf, name.c_str());
    EXPECT_STREQ(buf, step.value);
  }
  EXPECT_EQ(w32test::Slurp(path("old/test.ini")), "[Mode]\r\nCurrent=3\r\nExtra=x\r\n");
}

// A read scope answers each file as it was at its first read in the scope,
// until this process changes a file through the platform (from any thread;
// a write that leaves its file as it was is no change);
// another writer's change (here: the file replaced behind the platform's back,
// as another process does) is read at the first read after the scope. A file
// missing at its first read is looked for again at every read.
TEST_F(Profile, AReadScopeSeesOneStateAndThisProcesssOwnChanges) {
  struct Change {
    const char* what;
    std::function<void()> apply;
    const char* in_scope;
    const char* after;
  };
  const std::string other = path("other.ini");
  const std::vector<Change> changes = {
      {"replaced by another writer",
       [&] {
         put("other.ini", "[Mode]\r\nCurrent=2\r\n");
         ASSERT_EQ(::rename(other.c_str(), file_.c_str()), 0);
       },
       "1", "2"},
      {"rewritten in place by another writer", [&] { put("test.ini", "[Mode]\r\nCurrent=3\r\n"); }, "1", "3"},
      {"a key written here", [&] { ASSERT_TRUE(write("Mode", "Current", "4")); }, "4", "4"},
      {"another key written here", [&] { ASSERT_TRUE(write("Other", "Key", "x")); }, "1", "1"},
      // A write that leaves the file as it is changes nothing: the scope
      // keeps its state, and another writer's later change waits for its end.
      {"a value written here that is there already, then replaced by another writer",
       [&] {
         ASSERT_TRUE(write("Mode", "Current", "1"));
         put("other.ini", "[Mode]\r\nCurrent=2\r\n");
         ASSERT_EQ(::rename(other.c_str(), file_.c_str()), 0);
       },
       "1", "2"},
      {"written by another thread here",
       [&] { std::thread([&] { WritePrivateProfileString("Mode", "Current", "5", file_.c_str()); }).join(); }, "5",
       "5"},
      {"copied over here",
       [&] {
         put("other.ini", "[Mode]\r\nCurrent=6\r\n");
         ASSERT_TRUE(CopyFileA(other.c_str(), file_.c_str(), FALSE));
       },
       "6", "6"},
      {"deleted here", [&] { ASSERT_TRUE(DeleteFileA(file_.c_str())); }, "none", "none"},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    put("test.ini", "[Mode]\r\nCurrent=1\r\n");
    {
      const w32::ProfileReadScope scope;
      EXPECT_EQ(get("Mode", "Current", "none"), "1");
      c.apply();
      EXPECT_EQ(get("Mode", "Current", "none"), c.in_scope);
      EXPECT_EQ(get("Mode", "Current", "none"), c.in_scope) << "read again";
    }
    EXPECT_EQ(get("Mode", "Current", "none"), c.after) << "after the scope";
  }

  // Missing at the first read: found once it is there.
  (void)::unlink(file_.c_str());
  {
    const w32::ProfileReadScope scope;
    EXPECT_EQ(get("Mode", "Current", "none"), "none");
    put("test.ini", "[Mode]\r\nCurrent=7\r\n");
    EXPECT_EQ(get("Mode", "Current", "none"), "7");
    // Nested: the inner scope's end leaves the outer one's state.
    {
      const w32::ProfileReadScope inner;
      EXPECT_EQ(get("Mode", "Current", "none"), "7");
    }
    put("test.ini", "[Mode]\r\nCurrent=8\r\n");
    EXPECT_EQ(get("Mode", "Current", "none"), "7");
  }
  EXPECT_EQ(get("Mode", "Current", "none"), "8");
}

// The attributes a read scope's thread asks of a path are looked at once in
// the scope, as its profiles are: another writer's change (behind the
// platform's back) shows after the scope, this process's own at once, and a
// path missing at its first look is looked for again.
TEST_F(Profile, AReadScopeLooksAtAPathsAttributesOnce) {
  const DWORD plain = FILE_ATTRIBUTE_ARCHIVE, read_only = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY;
  put("test.ini", "[Mode]\r\nCurrent=1\r\n");
  const std::string spelt = path("TEST.INI");  // resolved without regard to case
  {
    const w32::ProfileReadScope scope;
    EXPECT_EQ(GetFileAttributesA(spelt.c_str()), plain);
    ASSERT_EQ(::chmod(file_.c_str(), 0444), 0);
    EXPECT_EQ(GetFileAttributesA(spelt.c_str()), plain) << "another writer's change waits";
    EXPECT_EQ(GetFileAttributesA(file_.c_str()), read_only) << "another spelling is another look";
  }
  EXPECT_EQ(GetFileAttributesA(spelt.c_str()), read_only) << "after the scope";
  {
    const w32::ProfileReadScope scope;
    EXPECT_EQ(GetFileAttributesA(spelt.c_str()), read_only);
    ASSERT_TRUE(SetFileAttributesA(spelt.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesA(spelt.c_str()), plain) << "this process's own change";
    const std::string later = path("later.ini");
    EXPECT_EQ(GetFileAttributesA(later.c_str()), INVALID_FILE_ATTRIBUTES);
    put("later.ini", "");
    EXPECT_EQ(GetFileAttributesA(later.c_str()), plain) << "missing at the first look";
  }
}

// A file function's look at a file in a read scope is the scope's look at
// it: a read of the file in the scope after another process replaced it
// answers the state of that look; this process's own write is read back at
// once, and the next read after the scope finds the file as it is.
TEST_F(Profile, AReadScopeTakesAFileFunctionsLookAtTheFile) {
  put("test.ini", "[Mode]\r\nCurrent=1\r\n");
  w32test::AgeFileTimes(1'000'000);  // the file and its copy kept below count as settled
  ASSERT_EQ(get("Mode", "Current", "none"), "1");
  const std::string spelt = path("TEST.INI");
  auto replace = [&](const char* value) {
    put("other.ini", std::string("[Mode]\r\nCurrent=") + value + "\r\n");
    ASSERT_EQ(::rename(path("other.ini").c_str(), file_.c_str()), 0);
  };
  {
    const w32::ProfileReadScope scope;
    EXPECT_NE(GetFileAttributesA(spelt.c_str()), INVALID_FILE_ATTRIBUTES);
    replace("2");  // another process
    EXPECT_EQ(get("Mode", "Current", "none"), "1") << "the state the attributes were looked at in";
    ASSERT_TRUE(write("Mode", "Current", "3"));
    EXPECT_EQ(get("Mode", "Current", "none"), "3") << "this process's own write";
  }
  EXPECT_EQ(slurp("test.ini"), "[Mode]\r\nCurrent=3\r\n") << "the write was made on the file as it was";
  replace("4");
  EXPECT_EQ(get("Mode", "Current", "none"), "4") << "after the scope";
  w32test::AgeFileTimes(0);
}

}  // namespace

namespace {

constexpr uid_t kUser = 65533;       // the user, for the tests that run as root
constexpr uid_t kOtherUser = 65534;  // another local user

// Lock files are the user's alone: a new one is 0600, and one an older
// version left open to others is closed on its next use.
TEST_F(Profile, LockFilesArePrivate) {
  ASSERT_TRUE(write("S", "k", "v"));
  EXPECT_EQ(mode(".test.ini.lock"), 0600u);
  ASSERT_EQ(::chmod(path(".test.ini.lock").c_str(), 0644), 0);
  EXPECT_EQ(get("S", "k", ""), "v");
  EXPECT_EQ(mode(".test.ini.lock"), 0600u);
}

// Another user who made the lock file beside a profile in a folder both may
// write, and holds it exclusively, holds up neither reader nor writer.
TEST_F(Profile, AnotherUsersLockFileBlocksNobody) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs two users";
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(path("shared").c_str(), 01777), 0);
  ASSERT_EQ(::chmod(path("shared").c_str(), 01777), 0);
  ASSERT_EQ(::mkdir(path("run").c_str(), 0700), 0);
  ASSERT_EQ(::chown(path("run").c_str(), kUser, kUser), 0);
  put("shared/user.ini", "[S]\r\nk=old\r\n");
  ASSERT_EQ(::chown(path("shared/user.ini").c_str(), kUser, kUser), 0);
  file_ = path("shared/user.ini");
  w32test::SetSetting("runtime_dir", path("run"));

  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  auto become = [](uid_t uid) { return ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0; };
  pid_t holder = spawn([&] {
    ::close(release[1]);
    if (!become(kOtherUser)) return false;
    int fd = ::open(path("shared/.user.ini.lock").c_str(), O_RDONLY | O_CREAT, 0644);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return false;
    char c = '1';
    if (::write(ready[1], &c, 1) != 1) return false;
    (void)::read(release[0], &c, 1);  // holds the lock until the test lets go
    return true;
  });
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  pid_t user = spawn([&] {
    ::alarm(60);  // a guard against hanging the suite, not a measure of time
    ::close(release[1]);
    if (!become(kUser)) return false;
    char buf[16];
    bool ok = GetPrivateProfileString("S", "k", "", buf, sizeof buf, file_.c_str()) == 3 && std::string(buf) == "old";
    ok &= WritePrivateProfileString("S", "k", "new", file_.c_str()) != FALSE;
    ok &= GetPrivateProfileString("S", "k", "", buf, sizeof buf, file_.c_str()) == 3 && std::string(buf) == "new";
    return ok;
  });
  EXPECT_TRUE(exited_ok(reap(user)));
  ::close(release[1]);
  EXPECT_TRUE(exited_ok(reap(holder)));
  for (int fd : {ready[0], ready[1], release[0]}) ::close(fd);
  EXPECT_EQ(slurp("shared/user.ini"), "[S]\r\nk=new\r\n");
}

}  // namespace
