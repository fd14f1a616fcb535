// The settings that belong to a mode and are saved and restored with it.
#pragma once

#include <array>
#include <cstdint>

struct PFC_DEFAULT_ROW {
  std::int32_t nItemID;
  const char* pszCurrentKey;  // "" stands for "Current"
  const char* pszDefaultKey;  // "" stands for "Default"
  std::int32_t nReserved;     // 0 in every row
};

constexpr int PFC_DEFAULT_COUNT = 190;
extern const std::array<PFC_DEFAULT_ROW, PFC_DEFAULT_COUNT> PFC_DEFAULT_TABLE;

// True for the key pairs whose values are user texts written in quotes.
bool PfcDefaultRowQuoted(const PFC_DEFAULT_ROW& row);
