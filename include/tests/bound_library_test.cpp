// Libraries loaded on first use: what a caller learns when the library or
// one of its functions is missing, and that a bound function is the
// library's own.

#include <gtest/gtest.h>

#include <bound_library.h>

#include <cstring>
#include <string>

namespace {

struct Strings {
  decltype(&::strlen) length = nullptr;
  decltype(&::strspn) span = nullptr;
};

TEST(BoundLibrary, BindsByNameFromTheLibraryOfTheSoname) {
  Strings t;
  std::string why = "untouched";
  ASSERT_TRUE(bound_library::BindAll("libc.so.6", t, [](Strings& s, auto& bind) {
    bind(s.length, "strlen");
    bind(s.span, "strspn");
  }, &why));
  EXPECT_EQ(t.length("twelve chars"), 12u);
  EXPECT_EQ(t.span("aab:", "ab"), 3u);
  EXPECT_EQ(why, "untouched") << "no reason on success";
}

TEST(BoundLibrary, AMissingLibraryOrNameIsNamedInTheReason) {
  struct Case {
    const char* soname;
    const char* name;
    const char* reason;
  } cases[] = {
      {"libkesto-no-such-library.so.9", "strlen", "cannot load libkesto-no-such-library.so.9: "},
      {"libc.so.6", "kesto_no_such_function", "libc.so.6 has no kesto_no_such_function"},
  };
  for (const Case& c : cases) {
    Strings t;
    std::string why;
    EXPECT_FALSE(bound_library::BindAll(c.soname, t, [&](Strings& s, auto& bind) {
      bind(s.span, "strspn");
      bind(s.length, c.name);
    }, &why)) << c.soname;
    EXPECT_EQ(why.rfind(c.reason, 0), 0u) << why;
  }
}

TEST(BoundLibrary, OnceAnswersNullAndSaysWhyOnceOnStandardError) {
  testing::internal::CaptureStderr();
  const bound_library::Once<Strings> missing("kesto test", "libkesto-no-such-library.so.9",
                                             [](Strings& s, auto& bind) { bind(s.length, "strlen"); });
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(missing.Get(), nullptr);
  EXPECT_EQ(said, std::string("kesto test: ") + missing.why() + "\n");
  EXPECT_NE(std::string(missing.why()).find("libkesto-no-such-library.so.9"), std::string::npos);

  testing::internal::CaptureStderr();
  const bound_library::Once<Strings> found("kesto test", "libc.so.6", [](Strings& s, auto& bind) {
    bind(s.length, "strlen");
    bind(s.span, "strspn");
  });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing said when it loads";
  ASSERT_NE(found.Get(), nullptr);
  EXPECT_EQ(found.Get()->length("abc"), 3u);
}

}  // namespace
