// The imprint face the loader keeps, with the platform's own font listing
// under a font configuration of the test's own: "Arial" aliased to a family
// the test ships, "Times New Roman" aliased to a family that is not there,
// the Japanese default face aliased to the same family, every other name
// falling back to a second shipped family. A face the listing names stays
// as it is; another gives way to the language's default face.
#include "core_fixture.h"

#include "private_fonts.h"

#include <string>
#include <vector>

namespace {

const char* const kJapanese = "\xEF\xBC\xAD\xEF\xBC\xB3 \xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF";

::testing::Environment* const kPrivateFonts = ::testing::AddGlobalTestEnvironment(new privatefonts::Environment(
    {{"Kesto Square", 700}, {"Kesto Narrow", 400}},
    privatefonts::Alias("Arial", "Kesto Square") + privatefonts::Alias(kJapanese, "Kesto Square") +
        privatefonts::Alias("Times New Roman", "Kesto Gone") + privatefonts::FallBackTo("Kesto Narrow")));

using ImprintFaces = coretest::CoreTest;

TEST_F(ImprintFaces, TheLoaderKeepsEveryFaceTheRealListingNames) {
  ASSERT_EQ(context_->listFonts, &EnumFontFamiliesA) << "the platform's own listing";
  struct Case {
    const char* language;
    const char* wanted;
    const char* face;
  } cases[] = {
      {"0x0409", "Arial", "Arial"},                 // resolved by an alias: listed, kept
      {"0x0407", "arial", "arial"},                 // found without case
      {"0x0409", "Kesto Narrow", "Kesto Narrow"},   // an installed family
      {"0x0409", "Times New Roman", "Arial"},       // its alias leads nowhere: the default face
      {"0x0409", "Courier New", "Arial"},           // no rule: the default face
      {"0x0411", "Courier New", kJapanese},         // the Japanese default face, by its alias
      {"0x0411", kJapanese, kJapanese},
      {"0x0411", "Kesto Square", "Kesto Square"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + c.wanted);
    w32test::SetSetting("language", c.language);
    TDialog2& dialog = Dialog(Profile("font.ini", std::string("[EndorserNumberEND]\r\nEnable=1\r\nAvailable=0\r\n"
                                                              "[FontEND0]\r\nFontType=") +
                                                      c.wanted + "\r\n"));
    ASSERT_TRUE(dialog.LoadSettingsModel());
    EXPECT_STREQ(context_->model.endorsers[0].fontFace, c.face);
    dialog.FreeSettingsModel();
  }
}

}  // namespace
