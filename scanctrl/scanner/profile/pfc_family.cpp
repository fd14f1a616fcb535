#include "pfc_family.h"

#include <model_names.h>

#include <cstring>

namespace {
constexpr PFC_FAMILY row(const char* model, int base, const char* folder) {
  PFC_FAMILY f{};
  for (int i = 0; model[i] && i < 31; ++i) f.szModelName[i] = model[i];
  f.nBase = base;
  for (int i = 0; folder[i] && i < 31; ++i) f.szTemplateFolder[i] = folder[i];
  return f;
}
}  // namespace

// The template folder of the KSD-2250 family is named apart from its model.
const std::array<PFC_FAMILY, PFC_FAMILY_COUNT> PFC_FAMILY_TABLE = {{
    row(models::kScsiModel0, 1000, models::kScsiModel0),
    row(models::kScsiModel1, 2000, models::kScsiModel1),
    row(models::kScsiModel3, 3000, models::kScsiModel3),
    row(models::kScsiModel4, 4000, models::kScsiModel4),
    row(models::kScsiModel5, 5000, models::kScsiModel5),
    row(models::kScsiModel2, 2100, "KSD2250W"),
    row(models::kNetFamily0, 6000, models::kNetFamily0),
    row(models::kNetFamily1, 7000, models::kNetFamily1),
}};

const PFC_FAMILY* PfcFamilyOfNumber(int number) {
  int base = number / 100 * 100;
  for (const auto& f : PFC_FAMILY_TABLE)
    if (f.nBase == base) return &f;
  return nullptr;
}

const PFC_FAMILY* PfcFamilyOfModel(const char* productName) {
  if (productName == nullptr) return nullptr;
  for (const auto& f : PFC_FAMILY_TABLE)
    if (std::strcmp(f.szModelName, productName) == 0) return &f;
  return nullptr;
}
