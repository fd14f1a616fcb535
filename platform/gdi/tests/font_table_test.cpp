// Face names where other fonts bring aliases of their own, as a package of
// metric clones of the printer faces does: the configuration sends "Times",
// "Times New Roman", "Courier", "Courier New" and "Arial" to "Kesto Roman",
// while the faces of the engine's table, "Liberation Serif" and "Liberation
// Mono" (test files under those names), are installed; "Liberation Sans" is
// not. The table's faces win where they are installed, fontconfig's rule
// where they are not, and the listing says the same as the drawing.
#include "face_names.h"
#include "private_fonts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int kSerifAdvance = 500, kMonoAdvance = 600, kRomanAdvance = 800, kNarrowAdvance = 400;

std::string OtherPackagesAliases() {
  std::string rules;
  for (const char* name : {"Times", "Times New Roman", "Courier", "Courier New", "Arial"})
    rules += privatefonts::Alias(name, "Kesto Roman");
  return rules + privatefonts::FallBackTo("Kesto Narrow");
}

::testing::Environment* const kPrivateFonts = ::testing::AddGlobalTestEnvironment(new privatefonts::Environment(
    {{"Liberation Serif", kSerifAdvance},
     {"Liberation Mono", kMonoAdvance},
     {"Kesto Roman", kRomanAdvance},
     {"Kesto Narrow", kNarrowAdvance}},
    OtherPackagesAliases()));

using facenames::Listed;
using TableFaces = facenames::Fixture;

TEST_F(TableFaces, CommonNamesDrawInTheTablesFacesWhateverOtherFontsAliasThemTo) {
  const facenames::Drawn cases[] = {
      {"Times", "Liberation Serif", kSerifAdvance},
      {"Times New Roman", "Liberation Serif", kSerifAdvance},
      {"COURIER", "Liberation Mono", kMonoAdvance},
      {"Courier New", "Liberation Mono", kMonoAdvance},
      // The table's "Liberation Sans" is not installed: the configuration's rule.
      {"Arial", "Kesto Roman", kRomanAdvance},
      {"Kesto Roman", "Kesto Roman", kRomanAdvance},
      // Neither in the table nor aliased, and no "DejaVu Sans": the
      // configuration's plain fallback.
      {"Helvetica", "Kesto Narrow", kNarrowAdvance},
      {"No Such Face", "Kesto Narrow", kNarrowAdvance},
  };
  for (const facenames::Drawn& c : cases) ExpectDrawn(c);
}

TEST_F(TableFaces, TheListingNamesEachCommonNameAsTheFamilyItDrawsIn) {
  const std::vector<Listed> expected = {
      {"Arial", TRUETYPE_FONTTYPE},           {"Courier", TRUETYPE_FONTTYPE},
      {"Courier New", TRUETYPE_FONTTYPE},     {"Kesto Narrow", TRUETYPE_FONTTYPE},
      {"Kesto Roman", TRUETYPE_FONTTYPE},     {"Liberation Mono", TRUETYPE_FONTTYPE},
      {"Liberation Serif", TRUETYPE_FONTTYPE}, {"Times", TRUETYPE_FONTTYPE},
      {"Times New Roman", TRUETYPE_FONTTYPE},
  };
  EXPECT_EQ(List(), expected) << "\"Helvetica\": no table face installed and no rule";
  for (const Listed& l : List()) {
    SCOPED_TRACE(l.face);
    const std::string used = Opened(l.face.c_str()).first;
    EXPECT_EQ(List(used.c_str()), (std::vector<Listed>{{used, l.type}})) << "drawn in a listed family of its type";
  }
}

}  // namespace
