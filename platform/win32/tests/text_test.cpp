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

TEST(TextWide, ConversionsBothWays) {
  struct Case {
    const char* utf8;
    std::u16string utf16;
  } cases[] = {
      {"KSD-1100", u"KSD-1100"},
      {"\xC3\x84\xE2\x82\xAC", u"\u00C4\u20AC"},    // 2 and 3 bytes
      {"\xF0\x9F\x98\x80", u"\U0001F600"},            // 4 bytes: a surrogate pair
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(std::strlen(c.utf8));
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, c.utf8, n, nullptr, 0), static_cast<int>(c.utf16.size())) << c.utf8;
    std::u16string wide(c.utf16.size(), u'\0');
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, c.utf8, n, wide.data(), static_cast<int>(wide.size())),
              static_cast<int>(wide.size()));
    EXPECT_EQ(wide, c.utf16) << c.utf8;
    const int units = static_cast<int>(c.utf16.size());
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, c.utf16.data(), units, nullptr, 0, nullptr, nullptr), n);
    std::string back(static_cast<std::size_t>(n), '\0');
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, c.utf16.data(), units, back.data(), n, nullptr, nullptr), n);
    EXPECT_EQ(back, c.utf8);
  }
  // -1 takes the terminator along.
  WCHAR w[8];
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab", -1, w, 8), 3);
  EXPECT_EQ(w[2], u'\0');
}

TEST(TextWide, BadInputAndSmallBuffers) {
  WCHAR w[2];
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 3, w, 2), 0) << "too small";
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", 3, w, 2), 0) << "another code page";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, nullptr, 3, w, 2), 0);
  // A malformed sequence converts to U+FFFD; a truncated one as well.
  WCHAR out[4] = {};
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xC3(", 2, out, 4), 2);
  EXPECT_EQ(out[0], 0xFFFD);
  EXPECT_EQ(out[1], u'(');
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xE2\x82", 2, out, 4), 2);
  // A lone surrogate becomes the default character.
  const WCHAR lone[] = {0xD800, u'x'};
  char text[8] = {};
  BOOL used = FALSE;
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, lone, 2, text, 8, nullptr, &used), 2);
  EXPECT_STREQ(text, "?x");
  EXPECT_TRUE(used);
  char small[1];
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"ab", 2, small, 1, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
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
