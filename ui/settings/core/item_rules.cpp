// The evaluation of the profile's item rules into the program-wide masks, the
// ForceSet chain and the rule test of an item.

#include "settings/dialog_base.h"

#include "decimal_text.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Turns the profile's rule texts into masks of disabled items and into forced values in the
// settings model. An owner setting's current value becomes a key of two or more digits; the
// DisableItem names stored under that key are looked up in the tables below and kept as bits in
// context_.rules. IsItemAllowed joins those masks, and the update methods ask it in turn whether
// an owner still counts, so the masks are both result and input and the order of the owners
// matters. ForceSet rules write to the model instead, so masks computed before a forced change
// still describe the old values.
struct NamedBit {
  const char* name;
  std::uint32_t bit;
};

constexpr NamedBit kImageNames[] = {
    {"DoubleSide", itembit::DoubleSide},
    {"DitherPattern", itembit::DitherPattern},
    {"ThresholdIMG", itembit::ThresholdIMG},
    {"EdgeExtraction", itembit::EdgeExtraction},
    {"Bolding", itembit::Bolding},
    {"Smoothing", itembit::Smoothing},
    {"SkewCorrection", itembit::SkewCorrection},
    {"AutoBinarizationIMG", itembit::AutoBinarizationIMG},
    {"AutoBinarization", itembit::AutoBinarization},
    {"AutoSeparation", itembit::AutoSeparation},
    {"BinaryFilterGroup", itembit::BinaryFilterGroup},
    {"NoiseRemoval", itembit::NoiseRemoval},
    {"WhiteBalance", itembit::WhiteBalance},
    {"GammaIMG", itembit::GammaIMG},
    {"BrightnessIMG", itembit::BrightnessIMG},
    {"ContrastIMG", itembit::ContrastIMG},
    {"Filter", itembit::Filter},
};
// Ties the count to the table, so an image name added or dropped above does not compile until this
// number is changed too.
static_assert(std::size(kImageNames) == 17);

// Section rules are matched against this table alone: "Bolding" in a section rule yields no bit,
// only "BoldingSEC" does.
constexpr NamedBit kSectionNames[] = {
    {"ThresholdSEC", itembit::ThresholdSEC},
    {"DitherSEC", itembit::DitherSEC},
    {"EdgeExtractionSEC", itembit::EdgeExtractionSEC},
    {"BoldingSEC", itembit::BoldingSEC},
    {"SmoothingSEC", itembit::SmoothingSEC},
    {"RemoveSpeckleSEC", itembit::RemoveSpeckleSEC},
    {"BinaryFilterGroupSEC", itembit::BinaryFilterGroupSEC},
};

// The whole name must match, case included, so "AutoBinarization" is not taken for
// "AutoBinarizationIMG". An unknown name gives 0, which changes nothing when it is ORed into a
// mask.
std::uint32_t BitOf(std::string_view name, const NamedBit* table, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    if (name == table[i].name) return table[i].bit;
  return 0;
}

// "%02d" of atol(value): the digits of a rule key.
std::string RuleDigits(const char* value) {
  // Sixteen bytes hold a 32-bit number with its sign and the final NUL. The width is a minimum:
  // "3" becomes "03", while "12" and "123" keep their digits.
  char digits[16];
  std::snprintf(digits, sizeof digits, "%02d", dsParseInt(value ? value : ""));
  return digits;
}

// The value text of a list's current item; "0" for a list without one.
const char* CurrentText(const ListSetting& list) {
  // A negative or too large index counts as no item, so the caller evaluates the rules of value 0
  // instead of reading outside the list.
  if (!list.items || list.current < 0 || list.current >= list.count) return "0";
  return list.items[list.current].value;
}

// The value an owner's rules are evaluated with.
std::string OwnerValue(const ListSetting& list, bool use) { return use ? CurrentText(list) : "0"; }
// An owner that is not in use is evaluated as "0", so the rules stored under "00" still apply to
// it.
std::string OwnerValue(const FlagSetting& flag, bool use) { return use ? std::to_string(flag.current) : "0"; }

// The image bits of a rule's names (the first kMaxRuleNames fields).
std::uint32_t RuleBits(const char* rule, const NamedBit* table, std::size_t size) {
  std::uint32_t bits = 0;
  int looked = 0;
  for (std::string_view name : ListFields(rule)) {
    // Unknown names use up the limit as well, because the count rises before the name is looked
    // up.
    if (looked++ == kMaxRuleNames) break;
    bits |= BitOf(name, table, size);
  }
  return bits;
}

// Sets a list's current index to the first item whose value text is value,
// or to 0 when none is.
void ForceList(ListSetting& list, std::string_view value) {
  // Set before the search, so a list without items, or without a matching text, ends at 0. The
  // texts are compared as they are: "01" does not select an item whose value is "1".
  list.current = 0;
  for (int i = 0; list.items && i < list.count; ++i)
    if (value == list.items[i].value) {
      list.current = i;
      return;
    }
}

// Exactly "1" switches the flag on; every other text, "01" and the empty one included, switches it
// off.
void ForceFlag(FlagSetting& flag, std::string_view value) { flag.current = value == "1" ? 1 : 0; }

}  // namespace

// A null or unknown name gives 0, a bit that no mask can contain.
std::uint32_t ImageItemBit(const char* name) {
  return name ? BitOf(name, kImageNames, std::size(kImageNames)) : 0;
}

// Adds to the mask and keeps the bits already in it, so several names can be collected by repeated
// calls; the caller clears the mask first if it wants a fresh one.
void MarkSecKeyBit(const char* name, std::uint32_t* mask) {
  if (name && mask) *mask |= BitOf(name, kSectionNames, std::size(kSectionNames));
}

// The mask is replaced, not added to. The group limits which items this owner may disable: group 3
// keeps only the bits in kRuleGroupBits[2], and a group outside 1 to kRuleGroups keeps none,
// leaving the mask 0.
void CheckDisableItems(TDialog2& dialog, const char* section, const char* value, std::uint32_t* mask, int group) {
  if (!mask) return;
  *mask = 0;
  // The string is used as a plain buffer and keeps its full size, so the text must be read through
  // c_str(), which ends at the first NUL.
  std::string rule(kRuleValueSize, '\0');
  dialog.GetItemString(rule.data(), section, "", "DisableItem", RuleDigits(value).c_str(), kRuleValueSize);
  const std::uint32_t kept = group >= 1 && group <= kRuleGroups ? kRuleGroupBits[group - 1] : 0;
  *mask = RuleBits(rule.c_str(), kImageNames, std::size(kImageNames)) & kept;
}

void CheckDisableItemsSec(TDialog2& dialog, const char* base, int number, const char* value, std::uint32_t* mask) {
  if (!mask) return;
  *mask = 0;
  char suffix[16];
  // The section number, counted from 0, completes the rule's section name; base "BoldingSEC" and
  // number 2 pass the suffix "2".
  std::snprintf(suffix, sizeof suffix, "%d", number);
  std::string rule(kRuleValueSize, '\0');
  dialog.GetItemString(rule.data(), base, suffix, "DisableItem", RuleDigits(value).c_str(), kRuleValueSize);
  *mask = RuleBits(rule.c_str(), kSectionNames, std::size(kSectionNames));
}

// The mask index and the group number go together: owner i writes masks[i] with group i + 1. From
// AutoBinarization on, an owner that is disabled, or forbidden by a mask, is evaluated as "0".
// Evaluating from top to bottom lets an owner see the new masks of those above it; moving a call
// changes which masks its test sees.
void TDialog2::UpdateImgItems() {
  SettingsModel& m = context_.model;
  std::uint32_t* masks = context_.rules.image;
  CheckDisableItems(*this, "Adf", OwnerValue(m.Adf, m.Adf.enable).c_str(), &masks[0], 1);
  CheckDisableItems(*this, "ImageCompositionIMG",
                    OwnerValue(m.ImageCompositionIMG, m.ImageCompositionIMG.enable).c_str(), &masks[1], 2);
  const bool binarization = m.AutoBinarization.enable && IsItemAllowed(itembit::AutoBinarization, 0);
  CheckDisableItems(*this, "AutoBinarization", OwnerValue(m.AutoBinarization, binarization).c_str(), &masks[2], 3);
  const bool separation = m.AutoSeparation.enable && IsItemAllowed(itembit::AutoSeparation, 0);
  CheckDisableItems(*this, "AutoSeparation", OwnerValue(m.AutoSeparation, separation).c_str(), &masks[3], 4);
  const bool edge = m.EdgeExtraction.enable && IsItemAllowed(itembit::EdgeExtraction, 0);
  CheckDisableItems(*this, "EdgeExtraction", OwnerValue(m.EdgeExtraction, edge).c_str(), &masks[4], 5);
  const bool bolding = m.Bolding.enable && IsItemAllowed(itembit::Bolding, 0);
  CheckDisableItems(*this, "Bolding", OwnerValue(m.Bolding, bolding).c_str(), &masks[5], 6);
  const bool smoothing = m.Smoothing.enable && IsItemAllowed(itembit::Smoothing, 0);
  CheckDisableItems(*this, "Smoothing", OwnerValue(m.Smoothing, smoothing).c_str(), &masks[6], 7);
  const bool noise = m.NoiseRemoval.enable && IsItemAllowed(itembit::NoiseRemoval, 0);
  CheckDisableItems(*this, "NoiseRemoval", OwnerValue(m.NoiseRemoval, noise).c_str(), &masks[7], 8);
}

void TDialog2::UpdateSecItems() {
  SettingsModel& m = context_.model;
  // One record (and one set of masks) per section; a damaged list longer
  // than that names no further section.
  int count = m.SectionNumberSEC.items ? m.SectionNumberSEC.count : 0;
  // Without this limit a longer list would index past the section records and their masks.
  if (count > kRuleSections) count = kRuleSections;
  for (int n = 0; n < count; ++n) {
    SectionSettings& s = m.sections[n];
    std::uint32_t* masks = context_.rules.section[n];
    CheckDisableItemsSec(*this, "ImageCompositionSEC", n,
                         OwnerValue(s.ImageCompositionSEC, s.ImageCompositionSEC.enable).c_str(),
                         &masks[kRuleImageCompositionSEC]);
    // The bit asks whether the owner itself may be used, and the owner number selects the mask
    // that its own rule fills; they are different numberings and must not be swapped.
    const struct {
      const char* name;
      const FlagSetting& flag;
      std::uint32_t bit;
      int owner;
    } flags[] = {
        {"EdgeExtractionSEC", s.EdgeExtractionSEC, itembit::EdgeExtractionSEC, kRuleEdgeExtractionSEC},
        {"BoldingSEC", s.BoldingSEC, itembit::BoldingSEC, kRuleBoldingSEC},
        {"SmoothingSEC", s.SmoothingSEC, itembit::SmoothingSEC, kRuleSmoothingSEC},
        {"RemoveSpeckleSEC", s.RemoveSpeckleSEC, itembit::RemoveSpeckleSEC, kRuleRemoveSpeckleSEC},
    };
    for (const auto& f : flags) {
      const bool use = f.flag.enable && IsItemAllowed(f.bit, 0);
      CheckDisableItemsSec(*this, f.name, n, OwnerValue(f.flag, use).c_str(), &masks[f.owner]);
    }
  }
}

// Besides the page mask this may change the model: a ForceSet rule whose first two fields are
// BeginningSidePAG and 1 sets that setting's current to 1. Only the first name of either rule is
// looked at.
void TDialog2::CheckPageRules() {
  SettingsModel& m = context_.model;
  context_.rules.page = 0;
  // A disabled page type uses the rules under "00", as the other owners do with "0".
  const std::string digits = m.PageTypePAG.enable ? RuleDigits(CurrentText(m.PageTypePAG)) : "00";
  std::string rule(kRuleValueSize, '\0');
  char field[kRuleValueSize];
  GetItemString(rule.data(), "PageTypePAG", "", "DisableItem", digits.c_str(), kRuleValueSize);
  GetListField(rule.c_str(), field, sizeof field, 0);
  if (std::strcmp(field, "BeginningSidePAG") == 0) context_.rules.page = itembit::BeginningSidePAG;
  GetItemString(rule.data(), "PageTypePAG", "", "ForceSet", digits.c_str(), kRuleValueSize);
  GetListField(rule.c_str(), field, sizeof field, 0);
  if (std::strcmp(field, "BeginningSidePAG") == 0) {
    GetListField(rule.c_str(), field, sizeof field, 1);
    m.BeginningSidePAG.current = dsParseInt(field);
  }
}

namespace {

// Tells ApplyForceSet which owner is speaking, and thereby which targets it may set.
enum ForceOwner { kForceComposition, kForceBinarizationImg, kForceBinarization, kForceSeparation };

}  // namespace

// Walks the ForceSet rule of one owner as name, value pairs: a name the owner
// knows takes the next field as its value; any other name is passed over by
// itself. A known name without a value ends the walk.
void TDialog2::ApplyForceSet(const char* owner, const char* digits, int which) {
  SettingsModel& m = context_.model;
  std::string rule(kRuleValueSize, '\0');
  GetItemString(rule.data(), owner, "", "ForceSet", digits, kRuleValueSize);
  // The fields are views and own no characters, so the rule buffer has to stay alive and unchanged
  // during the walk.
  const std::vector<std::string_view> fields = ListFields(rule.c_str());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string_view name = fields[i];
    ListSetting* list = nullptr;
    FlagSetting* flag = nullptr;
    // No owner can set itself. With the composition as owner, the fields SkewCorrection, 1,
    // WhiteBalance, 1 switch SkewCorrection on; WhiteBalance is not its target, so that name and
    // the 1 after it are each passed over.
    if (name == "AutoBinarizationIMG" && which != kForceBinarizationImg)
      flag = &m.AutoBinarizationIMG;
    else if (name == "AutoBinarization" && which != kForceBinarization)
      list = &m.AutoBinarization;
    else if (name == "AutoSeparation" && (which == kForceComposition || which == kForceBinarization))
      list = &m.AutoSeparation;
    else if (name == "SkewCorrection" && which == kForceComposition)
      flag = &m.SkewCorrection;
    else if (name == "WhiteBalance" && (which == kForceBinarization || which == kForceSeparation))
      flag = &m.WhiteBalance;
    if (!list && !flag) continue;
    if (i + 1 >= fields.size()) break;
    // Advancing here consumes the value, so the loop does not test it as a name.
    const std::string_view value = fields[++i];
    if (list) ForceList(*list, value);
    if (flag) ForceFlag(*flag, value);
  }
}

// Runs the chain from the composition downwards. Each later owner reads its value only when its
// turn comes, so a value forced by an earlier owner picks the later owner's rule. The other three
// run even when the composition is disabled, and each owner runs once, so rules that name each
// other cannot loop.
void TDialog2::ForceSetImageComposition() {
  const ListSetting& owner = context_.model.ImageCompositionIMG;
  if (owner.enable) ApplyForceSet("ImageCompositionIMG", RuleDigits(CurrentText(owner)).c_str(), kForceComposition);
  ForceSetAutoBinarizationImg();
  ForceSetAutoBinarization();
  ForceSetAutoSeparation();
}

// The flag goes through text to get its key: current 1 becomes "1", then "01".
void TDialog2::ForceSetAutoBinarizationImg() {
  const FlagSetting& owner = context_.model.AutoBinarizationIMG;
  if (owner.enable)
    ApplyForceSet("AutoBinarizationIMG", RuleDigits(std::to_string(owner.current).c_str()).c_str(),
                  kForceBinarizationImg);
}

void TDialog2::ForceSetAutoBinarization() {
  const ListSetting& owner = context_.model.AutoBinarization;
  if (owner.enable) ApplyForceSet("AutoBinarization", RuleDigits(CurrentText(owner)).c_str(), kForceBinarization);
}

void TDialog2::ForceSetAutoSeparation() {
  const ListSetting& owner = context_.model.AutoSeparation;
  if (owner.enable) ApplyForceSet("AutoSeparation", RuleDigits(CurrentText(owner)).c_str(), kForceSeparation);
}

// Here the whole rule text must be DitherPattern; a list containing it among other names does not
// count. ForceDisable is read last, so it wins when both rules name the pattern.
void TDialog2::CheckDitherOverride() {
  RuleMasks& rules = context_.rules;
  rules.ditherOverride = 0;
  const std::string digits = RuleDigits(CurrentText(context_.model.AutoSeparation));
  char rule[kDitherRuleSize];
  GetItemString(rule, "AutoSeparation", "", "ForceEnable", digits.c_str(), sizeof rule);
  if (std::strcmp(rule, "DitherPattern") == 0) rules.ditherOverride = 1;
  GetItemString(rule, "AutoSeparation", "", "ForceDisable", digits.c_str(), sizeof rule);
  if (std::strcmp(rule, "DitherPattern") == 0) rules.ditherOverride = 2;
}

bool TDialog2::IsItemAllowed(std::uint32_t bit, int section) const {
  const RuleMasks& rules = context_.rules;
  // The override is decided before any mask: 2 forbids the pattern, 1 allows it even if a mask
  // disables it, and 0 leaves the decision to the masks.
  if (bit == itembit::DitherPattern) {
    if (rules.ditherOverride == 2) return false;
    if (rules.ditherOverride == 1) return true;
  }
  std::uint32_t all = rules.page;
  for (std::uint32_t mask : rules.image) all |= mask;
  // A section number outside the five records has no section masks.
  if (section >= 0 && section < kRuleSections)
    for (std::uint32_t mask : rules.section[section]) all |= mask;
  // One owner disabling the item is enough, since the masks were joined by OR; no owner can allow
  // again what another has disabled.
  return (all & bit) == 0;
}
