// Face names under a font configuration of the test's own: two families it
// ships, "Arial" aliased to one of them, "Times New Roman" aliased to a
// family that is not there, and every other name falling back to the other
// family. The listing, the faces the drawing opens and their extents must
// agree on every name.
#include "face_names.h"
#include "private_fonts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int kSquareAdvance = 700, kNarrowAdvance = 400;

::testing::Environment* const kPrivateFonts = ::testing::AddGlobalTestEnvironment(new privatefonts::Environment(
    {{"Kesto Square", kSquareAdvance}, {"Kesto Narrow", kNarrowAdvance}},
    privatefonts::Alias("Arial", "Kesto Square") + privatefonts::Alias("Times New Roman", "Kesto Gone") +
        privatefonts::FallBackTo("Kesto Narrow")));

using facenames::Listed;
using FontAliases = facenames::Fixture;

TEST_F(FontAliases, AnAliasedFaceNameIsListedUnderItsOwnNameInOrderWithItsFamilysType) {
  const std::vector<Listed> expected = {
      {"Arial", TRUETYPE_FONTTYPE}, {"Kesto Narrow", TRUETYPE_FONTTYPE}, {"Kesto Square", TRUETYPE_FONTTYPE}};
  EXPECT_EQ(List(), expected) << "an alias to a missing family and names without a rule stay out";
  EXPECT_EQ(List("ARIAL"), (std::vector<Listed>{{"Arial", TRUETYPE_FONTTYPE}}));
  for (const char* unlisted : {"Times New Roman", "Courier New", "Kesto Gone", "No Such Face"})
    EXPECT_TRUE(List(unlisted).empty()) << unlisted;
}

TEST_F(FontAliases, EveryNameDrawsAsTheFamilyTheListingStandsFor) {
  const facenames::Drawn cases[] = {
      {"Arial", "Kesto Square", kSquareAdvance},        {"arial", "Kesto Square", kSquareAdvance},
      {"Kesto Square", "Kesto Square", kSquareAdvance}, {"Kesto Narrow", "Kesto Narrow", kNarrowAdvance},
      {"Times New Roman", "Kesto Narrow", kNarrowAdvance}, {"No Such Face", "Kesto Narrow", kNarrowAdvance},
      {"", "Kesto Narrow", kNarrowAdvance},
  };
  for (const facenames::Drawn& c : cases) ExpectDrawn(c);
}

}  // namespace
