// The rules that tie settings to each other, as the profile templates carry
// them: "DisableItem" rules switch items off while their owner has a value,
// "ForceSet" rules set other settings, "ForceEnable" and "ForceDisable" force
// the dither pattern. The evaluated DisableItem rules are kept in the
// program-wide masks below; TDialog2::IsItemAllowed tests an item's bit
// against them.
#pragma once

#include <cstdint>

class TDialog2;

// The rule bits of the items.
namespace itembit {
constexpr std::uint32_t DoubleSide = 0x1;
constexpr std::uint32_t DitherPattern = 0x2;
constexpr std::uint32_t ThresholdIMG = 0x4;
constexpr std::uint32_t EdgeExtraction = 0x8;
constexpr std::uint32_t Bolding = 0x10;
constexpr std::uint32_t Smoothing = 0x20;
constexpr std::uint32_t SkewCorrection = 0x40;
constexpr std::uint32_t AutoBinarizationIMG = 0x80;
constexpr std::uint32_t AutoBinarization = 0x100;
constexpr std::uint32_t AutoSeparation = 0x200;
constexpr std::uint32_t BinaryFilterGroup = 0x400;
constexpr std::uint32_t NoiseRemoval = 0x800;
constexpr std::uint32_t WhiteBalance = 0x1000;
constexpr std::uint32_t GammaIMG = 0x2000;
constexpr std::uint32_t BrightnessIMG = 0x4000;
constexpr std::uint32_t ContrastIMG = 0x8000;
constexpr std::uint32_t Filter = 0x10000;
constexpr std::uint32_t BeginningSidePAG = 0x400000;
constexpr std::uint32_t ThresholdSEC = 0x1000000;
constexpr std::uint32_t DitherSEC = 0x2000000;
constexpr std::uint32_t EdgeExtractionSEC = 0x4000000;
constexpr std::uint32_t BoldingSEC = 0x8000000;
constexpr std::uint32_t SmoothingSEC = 0x10000000;
constexpr std::uint32_t RemoveSpeckleSEC = 0x20000000;
constexpr std::uint32_t BinaryFilterGroupSEC = 0x40000000;
}  // namespace itembit

// The image rule groups 1 to 8 (owners Adf, ImageCompositionIMG,
// AutoBinarization, AutoSeparation, EdgeExtraction, Bolding, Smoothing,
// NoiseRemoval): the image bits a rule of that owner may set.
constexpr int kRuleGroups = 8;
constexpr std::uint32_t kRuleGroupBits[kRuleGroups] = {0x1, 0xFFE, 0x1F83E, 0x1000, 0x830, 0x828, 0x818, 0x38};

// The section items that carry DisableItem rules, in the order of the
// section masks.
enum SectionRuleOwner {
  kRuleImageCompositionSEC,
  kRuleEdgeExtractionSEC,
  kRuleBoldingSEC,
  kRuleSmoothingSEC,
  kRuleRemoveSpeckleSEC,
  kSectionRuleOwners
};
constexpr int kRuleSections = 5;
// Names looked at in one DisableItem rule; rule values are read into
// kRuleValueSize bytes (the dither rules into kDitherRuleSize).
constexpr int kMaxRuleNames = 256;
constexpr unsigned kRuleValueSize = 4096;
constexpr unsigned kDitherRuleSize = 256;

// Program-wide; 0 at the start.
struct RuleMasks {
  std::uint32_t image[kRuleGroups] = {};                        // group g in image[g - 1]
  std::uint32_t section[kRuleSections][kSectionRuleOwners] = {};  // [section][owner]
  std::uint32_t page = 0;
  int ditherOverride = 0;  // 0 none, 1 forced enabled, 2 forced disabled
};

// The image bit of one of the 17 image names, 0 for any other (exact case).
std::uint32_t ImageItemBit(const char* name);
// Sets the bit of one of the seven section names in mask; other names set
// nothing.
void MarkSecKeyBit(const char* name, std::uint32_t* mask);

// One DisableItem rule into one mask: the rule "DisableItem%02d" (atol of
// value) of section; the image names' bits, only those of group (1..8; any
// other group keeps none).
void CheckDisableItems(TDialog2& dialog, const char* section, const char* value, std::uint32_t* mask, int group);
// The same in the section base + "%d" of number, with the section names.
void CheckDisableItemsSec(TDialog2& dialog, const char* base, int number, const char* value, std::uint32_t* mask);
