// The item rules of a settings set: DisableItem rules into the masks with
// their groups and their order, the section and page rules, the ForceSet
// chain, the dither override and the rule test of an item; rule values
// longer than their buffers.
#include "core_fixture.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using coretest::CoreTest;

class ItemRules : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    SettingsModel& m = context_->model;
    for (ListSetting* l : {&m.Adf, &m.ImageCompositionIMG, &m.AutoBinarization, &m.AutoSeparation, &m.NoiseRemoval,
                           &m.PageTypePAG})
      SetList(*l, {"0", "1", "2", "3"}, "0");
    for (FlagSetting* f : {&m.EdgeExtraction, &m.Bolding, &m.Smoothing, &m.AutoBinarizationIMG, &m.SkewCorrection,
                           &m.WhiteBalance})
      *f = FlagSetting{1, 0};
  }
  // A list of the given value texts, current one chosen by its text.
  void SetList(ListSetting& list, std::vector<const char*> values, const char* current) {
    storage_.push_back(std::make_unique<ListItem[]>(values.size()));
    ListItem* items = storage_.back().get();
    int at = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
      std::strcpy(items[i].value, values[i]);
      if (std::strcmp(values[i], current) == 0) at = static_cast<int>(i);
    }
    list = ListSetting{1, static_cast<int>(values.size()), at, items, 0};
  }
  static void Pick(ListSetting& list, const char* value) {
    for (int i = 0; i < list.count; ++i)
      if (std::strcmp(list.items[i].value, value) == 0) list.current = i;
  }
  static std::string Current(const ListSetting& list) { return list.items[list.current].value; }
  // The dialog over a mode file of these lines.
  TDialog2& Rules(const std::string& lines) {
    std::string bytes;
    std::size_t at = 0;
    while (at < lines.size()) {
      std::size_t end = lines.find('\n', at);
      if (end == std::string::npos) end = lines.size();
      bytes += lines.substr(at, end - at) + "\r\n";
      at = end + 1;
    }
    return Dialog(Profile("mode.ini", bytes));
  }
  RuleMasks& masks() { return context_->rules; }
  SettingsModel& model() { return context_->model; }

  std::vector<std::unique_ptr<ListItem[]>> storage_;
};

TEST_F(ItemRules, ImageRulesKeepOnlyTheBitsOfTheirGroup) {
  struct Case {
    const char* section;
    const char* rule;  // the DisableItem value for the owner's value
    int group;
    std::uint32_t expected;
  } cases[] = {
      // The composition rule naming a bit outside group 2 keeps only 0x4.
      {"ImageCompositionIMG", "ThresholdIMG,GammaIMG,DoubleSide", 2, 0x4},
      {"Bolding", "Bolding,Smoothing", 6, 0x20},  // the owner naming itself is dropped
      {"Adf", "DoubleSide,DitherPattern", 1, 0x1},
      {"AutoBinarization", "DitherPattern,ThresholdIMG,EdgeExtraction,Bolding,Smoothing,NoiseRemoval,WhiteBalance,"
                           "GammaIMG,BrightnessIMG,ContrastIMG,Filter,DoubleSide,SkewCorrection,AutoBinarizationIMG,"
                           "AutoBinarization,AutoSeparation,BinaryFilterGroup",
       3, 0x1F83E},
      {"AutoSeparation", "WhiteBalance,DitherPattern", 4, 0x1000},
      {"EdgeExtraction", "EdgeExtraction,Bolding,Smoothing,NoiseRemoval,ThresholdIMG", 5, 0x830},
      {"Smoothing", "EdgeExtraction,Bolding,Smoothing,NoiseRemoval", 7, 0x818},
      {"NoiseRemoval", "EdgeExtraction,Bolding,Smoothing,NoiseRemoval", 8, 0x38},
      // Case, blanks, empty fields, section and page names.
      {"ImageCompositionIMG", "thresholdimg, GammaIMG,,,DitherPattern,ThresholdSEC,BeginningSidePAG", 2, 0x2},
      {"ImageCompositionIMG", "ThresholdIMG", 0, 0},  // no such group keeps nothing
      {"ImageCompositionIMG", "ThresholdIMG", 9, 0},
  };
  for (const Case& c : cases) {
    TDialog2& d = Rules(std::string("[") + c.section + "]\nDisableItem02=" + c.rule + "\nDisableItem00=DoubleSide");
    std::uint32_t mask = 0xDEAD;
    CheckDisableItems(d, c.section, "2", &mask, c.group);
    EXPECT_EQ(mask, c.expected) << c.section << " " << c.rule;
    // The key's digits are "%02d" of atol of the value text.
    CheckDisableItems(d, c.section, " +2abc", &mask, c.group);
    EXPECT_EQ(mask, c.expected) << c.section;
    CheckDisableItems(d, c.section, "7", &mask, c.group);  // no rule
    EXPECT_EQ(mask, 0u);
  }
}

TEST_F(ItemRules, UpdateImgItemsUsesTheCurrentValuesAndZeroForDisabledOwners) {
  TDialog2& d = Rules(
      "[Adf]\nDisableItem00=DoubleSide\nDisableItem01=\n"
      "[ImageCompositionIMG]\nDisableItem02=ThresholdIMG,GammaIMG,DoubleSide,AutoBinarization\n"
      "[AutoBinarization]\nDisableItem00=GammaIMG\nDisableItem01=ThresholdIMG\n"
      "[AutoSeparation]\nDisableItem00=WhiteBalance\n"
      "[Bolding]\nDisableItem01=Bolding\nDisableItem00=Smoothing\n");
  SettingsModel& m = model();
  Pick(m.Adf, "1");
  m.Adf.enable = 0;  // read from DisableItem00
  Pick(m.ImageCompositionIMG, "2");
  Pick(m.AutoBinarization, "1");
  m.Bolding.current = 1;
  d.UpdateImgItems();
  EXPECT_EQ(masks().image[0], 0x1u);
  EXPECT_EQ(masks().image[1], 0x104u);  // ThresholdIMG and AutoBinarization; GammaIMG, DoubleSide dropped
  // AutoBinarization, disabled by the composition, is evaluated with "0".
  EXPECT_EQ(masks().image[2], 0x2000u);
  EXPECT_EQ(masks().image[3], 0x1000u);  // AutoSeparation at "0"
  EXPECT_EQ(masks().image[5], 0u);       // Bolding's rule names only itself
  EXPECT_FALSE(d.IsItemAllowed(itembit::ThresholdIMG, 0));
  EXPECT_FALSE(d.IsItemAllowed(itembit::GammaIMG, 3));
  EXPECT_TRUE(d.IsItemAllowed(itembit::Bolding, 0));

  // The Adf enabled: its value 1 has an empty rule.
  m.Adf.enable = 1;
  m.AutoSeparation.enable = 0;
  d.UpdateImgItems();
  EXPECT_EQ(masks().image[0], 0u);
  EXPECT_EQ(masks().image[3], 0x1000u);  // a disabled owner reads as "0" too
}

TEST_F(ItemRules, EachAllowedTestSeesTheMasksAsTheyStandInThePass) {
  // EdgeExtraction (step 5) disables Bolding (step 6), whose rule disables
  // NoiseRemoval (step 8), whose rule disables EdgeExtraction: each pass sees
  // the masks of the steps before it renewed and those after it from the
  // pass before, so the masks turn with every pass.
  TDialog2& d = Rules(
      "[EdgeExtraction]\nDisableItem01=Bolding\nDisableItem00=Smoothing\n"
      "[Bolding]\nDisableItem01=NoiseRemoval\n"
      "[NoiseRemoval]\nDisableItem03=EdgeExtraction\n");
  SettingsModel& m = model();
  m.EdgeExtraction.current = 1;
  m.Bolding.current = 1;
  Pick(m.NoiseRemoval, "3");
  struct Pass {
    std::uint32_t edge, bolding, noise;
  } passes[] = {{0x10, 0, 0x8}, {0x20, 0x800, 0}, {0x10, 0, 0x8}};
  for (const Pass& p : passes) {
    d.UpdateImgItems();
    EXPECT_EQ(masks().image[4], p.edge);
    EXPECT_EQ(masks().image[5], p.bolding);
    EXPECT_EQ(masks().image[7], p.noise);
  }
}

TEST_F(ItemRules, AListOfMoreThan256NamesIsLookedAtUpTo256) {
  struct Case {
    int position;  // of ThresholdIMG in the list, from 1
    std::uint32_t expected;
  } cases[] = {{256, 0x4}, {257, 0}, {300, 0}};
  for (const Case& c : cases) {
    std::string rule;
    for (int i = 1; i <= 300; ++i) rule += (i == c.position ? "ThresholdIMG" : "Filter") + std::string(i < 300 ? "," : "");
    TDialog2& d = Rules("[ImageCompositionIMG]\nDisableItem00=" + rule);
    std::uint32_t mask = 0;
    CheckDisableItems(d, "ImageCompositionIMG", "0", &mask, 3);
    EXPECT_EQ(mask, c.expected | 0x10000u) << c.position;
  }
}

TEST_F(ItemRules, RuleValuesAreCutToTheirBuffers) {
  // The buffer holds 4,095 characters: a name across the cut reads cut.
  const std::string filler(4095 - 8, 'x');
  TDialog2& d = Rules(
      "[ImageCompositionIMG]\nDisableItem00=" + filler + ",Bolding" +
      "\nDisableItem01=" + std::string(4095 - 12, 'x') + ",ThresholdIMG,DoubleSide" +
      "\nForceSet00=" + std::string(4095 - 21, 'x') + ",AutoBinarizationIMG\n"
      "[AutoSeparation]\nForceEnable00=" + std::string(300, 'D') + "\nForceDisable00=DitherPattern" +
      std::string(300, ' ') + "x\n");
  std::uint32_t mask = 0;
  CheckDisableItems(d, "ImageCompositionIMG", "0", &mask, 2);
  EXPECT_EQ(mask, 0x10u);  // exactly at the end
  CheckDisableItems(d, "ImageCompositionIMG", "1", &mask, 2);
  EXPECT_EQ(mask, 0u);  // "ThresholdIM" (cut)
  model().AutoBinarizationIMG.current = 0;
  d.ForceSetImageComposition();  // a known name as the last field: no value to read
  EXPECT_EQ(model().AutoBinarizationIMG.current, 0);
  d.CheckDitherOverride();
  EXPECT_EQ(masks().ditherOverride, 0);
}

TEST_F(ItemRules, SectionRulesUseTheNumberedSectionsAndSectionZerosTest) {
  TDialog2& d = Rules(
      "[ImageCompositionSEC0]\nDisableItem00=EdgeExtractionSEC,ThresholdIMG\n"
      "[ImageCompositionSEC1]\nDisableItem02=ThresholdSEC,DitherSEC,BinaryFilterGroupSEC,Bogus\n"
      "[EdgeExtractionSEC0]\nDisableItem01=BoldingSEC\n"
      "[EdgeExtractionSEC1]\nDisableItem01=SmoothingSEC\nDisableItem00=RemoveSpeckleSEC\n"
      "[BoldingSEC1]\nDisableItem00=boldingsec,RemoveSpeckleSEC\n"
      "[ImageCompositionSEC2]\nDisableItem00=ThresholdSEC\n");
  SettingsModel& m = model();
  SetList(m.SectionNumberSEC, {"0", "1"}, "0");
  for (SectionSettings& s : m.sections) {
    SetList(s.ImageCompositionSEC, {"0", "2"}, "0");
    for (FlagSetting* f : {&s.EdgeExtractionSEC, &s.BoldingSEC, &s.SmoothingSEC, &s.RemoveSpeckleSEC})
      *f = FlagSetting{1, 0};
  }
  Pick(m.sections[1].ImageCompositionSEC, "2");
  m.sections[1].EdgeExtractionSEC.current = 1;
  masks().section[2][kRuleImageCompositionSEC] = 0x77;  // a section that does not exist keeps its masks
  d.UpdateSecItems();
  const auto& sec = masks().section;
  EXPECT_EQ(sec[0][kRuleImageCompositionSEC], itembit::EdgeExtractionSEC);  // the image name is not a section name
  // Section 1's flags see section 0's masks: EdgeExtractionSEC is disabled
  // there, so section 1's EdgeExtractionSEC evaluates with "0".
  EXPECT_EQ(sec[1][kRuleImageCompositionSEC], itembit::ThresholdSEC | itembit::DitherSEC | itembit::BinaryFilterGroupSEC);
  EXPECT_EQ(sec[1][kRuleEdgeExtractionSEC], itembit::RemoveSpeckleSEC);
  EXPECT_EQ(sec[1][kRuleBoldingSEC], itembit::RemoveSpeckleSEC);
  EXPECT_EQ(sec[2][kRuleImageCompositionSEC], 0x77u);
  EXPECT_FALSE(d.IsItemAllowed(itembit::ThresholdSEC, 1));
  EXPECT_TRUE(d.IsItemAllowed(itembit::ThresholdSEC, 0));
  EXPECT_FALSE(d.IsItemAllowed(itembit::EdgeExtractionSEC, 0));
  EXPECT_TRUE(d.IsItemAllowed(itembit::EdgeExtractionSEC, 1));
  // Numbers outside the five records have no section masks.
  for (int n : {-1, 5, 1000}) EXPECT_TRUE(d.IsItemAllowed(itembit::ThresholdSEC, n)) << n;
  // A damaged list of more sections than records stops at five.
  SetList(m.SectionNumberSEC, {"0", "1", "2", "3", "4", "5", "6"}, "0");
  d.UpdateSecItems();
  EXPECT_EQ(sec[2][kRuleImageCompositionSEC], itembit::ThresholdSEC);

  std::uint32_t mask = 0;
  for (const char* name : {"ThresholdSEC", "DitherSEC", "EdgeExtractionSEC", "BoldingSEC", "SmoothingSEC",
                           "RemoveSpeckleSEC", "BinaryFilterGroupSEC", "ThresholdIMG", "thresholdsec", ""})
    MarkSecKeyBit(name, &mask);
  EXPECT_EQ(mask, 0x7F000000u);
  EXPECT_EQ(ImageItemBit("Filter"), 0x10000u);
  EXPECT_EQ(ImageItemBit("BeginningSidePAG"), 0u);
}

TEST_F(ItemRules, PageRulesLookAtTheFirstFieldOnly) {
  struct Case {
    const char* disable;
    const char* force;
    bool enabled;
    std::uint32_t mask;
    int beginningSide;
  } cases[] = {
      {"BeginningSidePAG", "BeginningSidePAG,2", true, 0x400000, 2},
      {"Filter,BeginningSidePAG", "WhiteBalance,1,BeginningSidePAG,2", true, 0, 9},  // second place: ignored
      {"BeginningSidePAG,Filter", "BeginningSidePAG", true, 0x400000, 0},            // no second field: atol("")
      {"beginningsidepag", "BeginningSidePAG,-1x", true, 0, -1},
      {"BeginningSidePAG", "BeginningSidePAG,1", false, 0x400000, 1},  // disabled: the rule of "00"
  };
  for (const Case& c : cases) {
    const std::string digits = c.enabled ? "03" : "00";
    TDialog2& d = Rules("[PageTypePAG]\nDisableItem" + digits + "=" + c.disable + "\nForceSet" + digits + "=" +
                        c.force + "\nDisableItem01=BeginningSidePAG\nForceSet01=BeginningSidePAG,7\n");
    Pick(model().PageTypePAG, "3");
    model().PageTypePAG.enable = c.enabled;
    model().BeginningSidePAG.current = 9;
    masks().page = 0x5;
    d.CheckPageRules();
    EXPECT_EQ(masks().page, c.mask) << c.disable;
    EXPECT_EQ(model().BeginningSidePAG.current, c.beginningSide) << c.force;
    EXPECT_EQ(d.IsItemAllowed(itembit::BeginningSidePAG, 0), c.mask == 0);
  }
}

TEST_F(ItemRules, TheForceSetChainRunsInOrder) {
  TDialog2& d = Rules(
      "[ImageCompositionIMG]\nForceSet02=AutoBinarizationIMG,1,AutoSeparation,9\n"
      "[AutoBinarizationIMG]\nForceSet01=AutoBinarization,2\n"
      "[AutoBinarization]\nForceSet02=AutoSeparation,1,WhiteBalance,1\n"
      "[AutoSeparation]\nForceSet01=AutoBinarizationIMG,0\n");
  SettingsModel& m = model();
  Pick(m.ImageCompositionIMG, "2");
  Pick(m.AutoSeparation, "3");
  d.ForceSetImageComposition();
  // The composition sets the flag and (9 is no value) AutoSeparation's
  // index 0; the flag's rule sets AutoBinarization 2, whose rule sets
  // AutoSeparation 1 and WhiteBalance; AutoSeparation's rule at 1 clears the
  // flag again.
  EXPECT_EQ(Current(m.AutoBinarization), "2");
  EXPECT_EQ(Current(m.AutoSeparation), "1");
  EXPECT_EQ(m.WhiteBalance.current, 1);
  EXPECT_EQ(m.AutoBinarizationIMG.current, 0);

  // The chain runs also when the composition is disabled, its own rule not.
  Pick(m.AutoSeparation, "3");
  m.WhiteBalance.current = 0;
  m.ImageCompositionIMG.enable = 0;
  m.AutoBinarizationIMG.current = 1;
  d.ForceSetImageComposition();
  EXPECT_EQ(Current(m.AutoSeparation), "1");
  EXPECT_EQ(m.WhiteBalance.current, 1);
  EXPECT_EQ(m.AutoBinarizationIMG.current, 0);
}

TEST_F(ItemRules, ForceSetWalksNamesTheOwnerKnows) {
  struct Case {
    const char* owner;
    const char* rule;  // the owner's ForceSet01 (the owner at 1)
    int binarizationImg, skew, whiteBalance;
    const char* binarization;
    const char* separation;
  } cases[] = {
      {"ImageCompositionIMG", "AutoBinarizationIMG,1,AutoBinarization,3,AutoSeparation,2,SkewCorrection,1", 1, 1, 0,
       "3", "2"},
      // WhiteBalance is not the composition's: skipped by itself, "1" too.
      {"ImageCompositionIMG", "WhiteBalance,1,SkewCorrection,1", 0, 1, 0, "0", "0"},
      {"ImageCompositionIMG", "Bogus,AutoBinarization,2", 0, 0, 0, "2", "0"},
      {"ImageCompositionIMG", "SkewCorrection,01,AutoSeparation,", 0, 0, 0, "0", "0"},  // "01" is not "1"
      {"AutoBinarizationIMG", "AutoBinarization,3,AutoSeparation,2,WhiteBalance,1", 0, 0, 0, "3", "0"},
      {"AutoBinarization", "AutoBinarizationIMG,1,AutoSeparation,3,WhiteBalance,1,SkewCorrection,1", 1, 0, 1, "1",
       "3"},
      {"AutoSeparation", "AutoBinarizationIMG,1,AutoBinarization,2,WhiteBalance,1,AutoSeparation,3", 1, 0, 1, "2",
       "1"},
  };
  for (const Case& c : cases) {
    SettingsModel& m = model();
    TDialog2& d = Rules(std::string("[") + c.owner + "]\nForceSet01=" + c.rule + "\n");
    for (ListSetting* l : {&m.ImageCompositionIMG, &m.AutoBinarization, &m.AutoSeparation}) Pick(*l, "0");
    for (FlagSetting* f : {&m.AutoBinarizationIMG, &m.SkewCorrection, &m.WhiteBalance}) f->current = 0;
    const std::string owner = c.owner;
    if (owner == "ImageCompositionIMG") {
      Pick(m.ImageCompositionIMG, "1");
      d.ForceSetImageComposition();
    } else if (owner == "AutoBinarizationIMG") {
      m.AutoBinarizationIMG.current = 1;
      d.ForceSetAutoBinarizationImg();
      m.AutoBinarizationIMG.current = 0;  // its own rule does not set it
    } else if (owner == "AutoBinarization") {
      Pick(m.AutoBinarization, "1");
      d.ForceSetAutoBinarization();
    } else {
      Pick(m.AutoSeparation, "1");
      d.ForceSetAutoSeparation();
    }
    EXPECT_EQ(m.AutoBinarizationIMG.current, c.binarizationImg) << c.owner << " " << c.rule;
    EXPECT_EQ(m.SkewCorrection.current, c.skew) << c.owner << " " << c.rule;
    EXPECT_EQ(m.WhiteBalance.current, c.whiteBalance) << c.owner << " " << c.rule;
    EXPECT_EQ(Current(m.AutoBinarization), c.binarization) << c.owner << " " << c.rule;
    EXPECT_EQ(Current(m.AutoSeparation), c.separation) << c.owner << " " << c.rule;
  }
  // A disabled owner forces nothing.
  TDialog2& d = Rules("[AutoSeparation]\nForceSet01=WhiteBalance,1\n");
  model().WhiteBalance.current = 0;
  Pick(model().AutoSeparation, "1");
  model().AutoSeparation.enable = 0;
  d.ForceSetAutoSeparation();
  EXPECT_EQ(model().WhiteBalance.current, 0);
  // A list without items keeps its index 0.
  ListSetting empty{1, 0, 0, nullptr, 0};
  model().AutoBinarization = empty;
  model().AutoSeparation.enable = 1;
  TDialog2& e = Rules("[AutoSeparation]\nForceSet01=AutoBinarization,2\n");
  e.ForceSetAutoSeparation();
  EXPECT_EQ(model().AutoBinarization.current, 0);
}

TEST_F(ItemRules, TheDitherOverrideDecidesTheDitherPatternFirst) {
  struct Case {
    const char* rules;
    int override;
    bool allowedWithMask, allowedWithout;
  } cases[] = {
      {"ForceEnable02=DitherPattern\nForceDisable02=DitherPattern", 2, false, false},  // the later rule wins
      {"ForceEnable02=DitherPattern", 1, true, true},
      {"ForceDisable02=DitherPattern", 2, false, false},
      {"ForceEnable02=DitherPattern,Filter\nForceDisable02=ditherpattern", 0, false, true},  // the whole value
      {"ForceEnable01=DitherPattern", 0, false, true},
  };
  for (const Case& c : cases) {
    TDialog2& d = Rules(std::string("[AutoSeparation]\n") + c.rules + "\n");
    Pick(model().AutoSeparation, "2");
    model().AutoSeparation.enable = 0;  // the override does not ask
    d.CheckDitherOverride();
    EXPECT_EQ(masks().ditherOverride, c.override) << c.rules;
    for (int n = 0; n < 5; ++n) {
      masks().section[n][0] = 0;
      masks().image[1] = itembit::DitherPattern;
      EXPECT_EQ(d.IsItemAllowed(itembit::DitherPattern, n), c.allowedWithMask) << c.rules;
      masks().image[1] = 0;
      EXPECT_EQ(d.IsItemAllowed(itembit::DitherPattern, n), c.allowedWithout) << c.rules;
    }
    // The override concerns the dither pattern only.
    masks().image[1] = itembit::ThresholdIMG;
    EXPECT_FALSE(d.IsItemAllowed(itembit::ThresholdIMG, 0));
    EXPECT_TRUE(d.IsItemAllowed(itembit::Filter, 0));
    masks().image[1] = 0;
  }
}

}  // namespace

namespace {

// The rules as the installed mode templates carry them, evaluated after a
// model load in the main dialog's order.
class InstalledRules : public coretest::CoreTest {};

TEST_F(InstalledRules, TheTemplatesRulesFollowTheModesSettings) {
  struct Case {
    const char* family;
    const char* file;
    int ditherOverride;
    std::uint32_t allowed, disabled;  // image bits in section 0
    std::uint32_t disabledInSections;
  } cases[] = {
      // Grey from the flatbed: no dither, threshold or binary filters; one side.
      {"KSD-2200", "KS2000PM.ini", 0, itembit::BrightnessIMG | itembit::GammaIMG,
       itembit::DitherPattern | itembit::ThresholdIMG | itembit::EdgeExtraction | itembit::AutoSeparation |
           itembit::BinaryFilterGroup | itembit::DoubleSide,
       itembit::DitherSEC},
      // Binary from the feeder: no dither; both sides may be chosen.
      {"KSD-2200", "KS2000SM.ini", 0, itembit::ThresholdIMG | itembit::DoubleSide | itembit::EdgeExtraction,
       itembit::DitherPattern, itembit::DitherSEC},
      // Automatic separation: white balance off; this family forces the
      // dither pattern off, the others on.
      {"KSD-1100", "KS1000FM.ini", 2, itembit::ThresholdIMG, itembit::DitherPattern | itembit::WhiteBalance,
       itembit::DitherSEC},
      {"KSD-4400", "KS4000FM.ini", 1, itembit::DitherPattern | itembit::ThresholdIMG, itembit::WhiteBalance,
       itembit::DitherSEC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = std::string(KESTO_PROFILE_TREE) + "/English/" + c.family + "/" + c.file;
    TDialog2& d = Dialog(path);
    context_->rules = RuleMasks{};
    ASSERT_TRUE(d.LoadSettingsModel());
    d.UpdateImgItems();
    d.CheckDitherOverride();
    if (context_->model.SectionNumberSEC.enable) d.UpdateSecItems();
    d.CheckPageRules();
    EXPECT_EQ(context_->rules.ditherOverride, c.ditherOverride);
    EXPECT_EQ(context_->rules.page, 0u) << "the page type is off: its rule of 00 is none";
    for (std::uint32_t bit = 1; bit; bit <<= 1) {
      if (c.allowed & bit) {
        EXPECT_TRUE(d.IsItemAllowed(bit, 0)) << std::hex << bit;
      }
      if (c.disabled & bit) {
        EXPECT_FALSE(d.IsItemAllowed(bit, 0)) << std::hex << bit;
      }
    }
    const ListSetting& sections = context_->model.SectionNumberSEC;
    for (int n = 0; sections.enable && n < sections.count; ++n)
      EXPECT_FALSE(d.IsItemAllowed(c.disabledInSections, n)) << n;
    d.FreeSettingsModel();
  }
}

TEST_F(InstalledRules, GreyForcesTheAutomaticBinarizationOff) {
  TDialog2& d = Dialog(std::string(KESTO_PROFILE_TREE) + "/English/KSD-4400/KS4000PM.ini");
  ASSERT_TRUE(d.LoadSettingsModel());
  SettingsModel& m = context_->model;
  ASSERT_EQ(CompositionValue(m), 2);
  m.AutoBinarizationIMG.current = 1;
  m.AutoSeparation.current = 1;
  d.ForceSetImageComposition();
  EXPECT_EQ(m.AutoBinarizationIMG.current, 0);
  EXPECT_EQ(CurrentValue(m.AutoBinarization), 0);
  EXPECT_EQ(CurrentValue(m.AutoSeparation), 0);
  // Switching the automatic threshold on carries the list along, whose rule
  // turns the separation off again.
  m.AutoBinarizationIMG.current = 1;
  m.AutoSeparation.current = 1;
  d.ForceSetAutoBinarizationImg();
  EXPECT_EQ(CurrentValue(m.AutoBinarization), 1);
  d.ForceSetAutoBinarization();
  EXPECT_EQ(CurrentValue(m.AutoSeparation), 0);
  EXPECT_EQ(m.AutoBinarizationIMG.current, 1);
  d.FreeSettingsModel();
}

}  // namespace
