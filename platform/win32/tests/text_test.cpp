#include <gtest/gtest.h>

#include <win32.h>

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

}  // namespace
