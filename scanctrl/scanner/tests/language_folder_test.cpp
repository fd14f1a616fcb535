#include <gtest/gtest.h>

#include "language_folder.h"

#include <win32.h>
#include <win32/testing.h>

#include <cstring>

namespace {

TEST(LanguageFolder, FromTheSystemDefaultLanguage) {
  struct Case {
    const char* language;
    const char* folder;
  } cases[] = {
      {"0x0407", "German"},   {"0x0807", "German"},   {"0x040A", "Spanish"},  {"0x0C0A", "Spanish"},
      {"0x040C", "French"},   {"0x0410", "Italian"},  {"0x0411", "Japanese"}, {"0x0413", "Dutch"},
      {"0x0813", "Dutch"},    {"0x0416", "Portugue"}, {"0x0816", "Portugue"}, {"0x0409", "English"},
      {"0x0804", "English"},  {"0x0412", "English"},  {"0x0000", "English"},
  };
  for (const auto& c : cases) {
    w32test::SetSetting("language", c.language);
    char out[9];
    std::memset(out, '#', sizeof out);
    CLanguageFolder().GetLanguageFolder(out);
    EXPECT_STREQ(out, c.folder) << c.language;
  }
  w32test::ResetSettings();
}

}  // namespace
