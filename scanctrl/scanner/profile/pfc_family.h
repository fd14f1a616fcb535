// The device families: model name, family base, template folder.
#pragma once

#include <array>
#include <cstdint>

struct PFC_FAMILY {
  char szModelName[32];     // compared exactly with the inside product name
  std::int32_t nBase;       // a multiple of 100
  char szTemplateFolder[32];
};

constexpr int PFC_FAMILY_COUNT = 8;
extern const std::array<PFC_FAMILY, PFC_FAMILY_COUNT> PFC_FAMILY_TABLE;

// The family whose base is number / 100 * 100, or null.
const PFC_FAMILY* PfcFamilyOfNumber(int number);
// The family of an inside product name (exact), or null.
const PFC_FAMILY* PfcFamilyOfModel(const char* productName);
