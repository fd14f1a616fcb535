#include <gtest/gtest.h>

#include <win32.h>

#include <clocale>
#include <cstring>
#include <string>

namespace {

TEST(TextCut, NeverSplitsAUtf8Sequence) {
  // "Ä" is 2 bytes, "€" 3, "😀" 4.
  struct Case {
    std::string text;
    int field;          // buffer size including the terminator
    std::string expected;
  } cases[] = {
      {"abc", 10, "abc"},
      {"abcdef", 4, "abc"},
      {"a\xC3\x84", 3, "a"},                  // Ä would need bytes 1-2, only 1 left
      {"a\xC3\x84", 4, "a\xC3\x84"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 6, "\xE2\x82\xAC"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 7, "\xE2\x82\xAC\xE2\x82\xAC"},
      {"x\xF0\x9F\x98\x80", 5, "x"},
      {"x\xF0\x9F\x98\x80", 6, "x\xF0\x9F\x98\x80"},
      {"anything", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " in " + std::to_string(c.field));
    char buf[32];
    std::memset(buf, '#', sizeof buf);
    lstrcpyn(buf, c.text.c_str(), c.field);
    EXPECT_EQ(std::string(buf), c.expected);

    char field[32];
    std::memset(field, '#', sizeof field);
    w32::CopyToField(field, static_cast<std::size_t>(c.field), c.text);
    EXPECT_EQ(std::string(field), c.expected);
    for (int i = static_cast<int>(c.expected.size()); i < c.field; ++i) EXPECT_EQ(field[i], '\0');
  }
}

TEST(TextCut, LstrcpynReadsNoFurtherThanTheField) {
  // The source is not terminated within reach; only size - 1 bytes may be read.
  char src[4] = {'a', 'b', 'c', 'd'};
  char dst[4];
  lstrcpyn(dst, src, 4);
  EXPECT_STREQ(dst, "abc");
}

TEST(TextCompare, CaseInsensitive) {
  EXPECT_EQ(lstrcmpi("Vendor.ini", "vendor.INI"), 0);
  EXPECT_LT(lstrcmpi("a", "B"), 0);
  EXPECT_EQ(lstrlen(nullptr), 0);
}

// The fixed collation of CompareStringA, checked under the "C" locale and
// under a UTF-8 locale set for the process: the answers must not move.
TEST(CompareString, FixedCollationWhateverTheLocale) {
  struct Case {
    const char* a;
    const char* b;
    DWORD flags;
    int expected;
  } cases[] = {
      {"A", "B", SORT_STRINGSORT, CSTR_LESS_THAN},
      {"b", "A", SORT_STRINGSORT, CSTR_GREATER_THAN},   // case folded first
      {"A", "a", SORT_STRINGSORT, CSTR_LESS_THAN},      // tie-break: upper first
      {"a", "A", SORT_STRINGSORT, CSTR_GREATER_THAN},
      {"A", "a", NORM_IGNORECASE, CSTR_EQUAL},
      {"Scanner", "scanner", SORT_STRINGSORT, CSTR_LESS_THAN},
      {"e", "\xC3\xA9", SORT_STRINGSORT, CSTR_LESS_THAN},  // e before é
      {"z", "\xC3\xA9", SORT_STRINGSORT, CSTR_LESS_THAN},  // é after every ASCII letter
      {"\xC3\x89", "\xC3\xA9", SORT_STRINGSORT, CSTR_LESS_THAN},  // É, é: bytes, no fold
      {"ab", "abc", SORT_STRINGSORT, CSTR_LESS_THAN},   // a prefix first
      {"", "", SORT_STRINGSORT, CSTR_EQUAL},
      {"Net-A", "NetA", SORT_STRINGSORT, CSTR_LESS_THAN},  // '-' (0x2D) before 'a'
  };
  const char* saved = std::setlocale(LC_ALL, nullptr);
  std::string restore = saved ? saved : "C";
  for (const char* loc : {"C", "C.UTF-8"}) {
    if (std::setlocale(LC_ALL, loc) == nullptr) {
      std::setlocale(LC_ALL, restore.c_str());
      GTEST_SKIP() << "locale " << loc << " cannot be set on this machine";
    }
    for (const Case& c : cases) {
      EXPECT_EQ(CompareStringA(LOCALE_SYSTEM_DEFAULT, c.flags, c.a, -1, c.b, -1), c.expected)
          << loc << ": \"" << c.a << "\" vs \"" << c.b << "\"";
      // Swapped operands give the mirrored answer.
      EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, c.flags, c.b, -1, c.a, -1), 4 - c.expected)
          << loc;
    }
  }
  std::setlocale(LC_ALL, restore.c_str());
}

TEST(CompareString, CountedLengthsAndBadArguments) {
  // Counted lengths compare only the given bytes, embedded NULs included.
  EXPECT_EQ(CompareStringA(0, 0, "abcX", 3, "abcY", 3), CSTR_EQUAL);
  EXPECT_EQ(CompareStringA(0, 0, "a\0b", 3, "a\0c", 3), CSTR_LESS_THAN);
  EXPECT_EQ(CompareStringA(0, 0, "ab", 2, "ab", -1), CSTR_EQUAL);
  SetLastError(0);
  EXPECT_EQ(CompareStringA(0, 0, nullptr, -1, "a", -1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CompareStringA(0, 0, "a", -2, "a", -1), 0);
}

}  // namespace
