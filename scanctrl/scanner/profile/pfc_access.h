// The access tables that turn settings of a mode file into device records:
// one row per field of the record, in field order.
#pragma once

#include <array>
#include <cstdint>

struct PFC_PFACCESS_TABLE {
  std::int32_t nItemID;  // index into PFC_ITEM_NAMES; -1: the field is not read
  const char* pszKey;    // "" stands for "Current"
  std::int32_t nKind;    // PFC_ACCESS_*
  std::int32_t nSize;    // bytes of the field: 4 for integers, the array length for a text
};

constexpr std::int32_t PFC_ACCESS_FLAG = 1;
constexpr std::int32_t PFC_ACCESS_INT = 2;
constexpr std::int32_t PFC_ACCESS_LONG = 3;  // read as an INI integer like the others
constexpr std::int32_t PFC_ACCESS_TEXT = 4;

constexpr int PFC_MOTION_ROWS = 26;
constexpr int PFC_WINDOW_ROWS = 26;
constexpr int PFC_ADF_ROWS = 8;
constexpr int PFC_PAGE_ROWS = 6;

// SCN_MOTION, SCN_WINDOW (its leading SCN_WINDOW_IMAGE), SCN_ADF_MOTION and
// SCN_PAGE_MOTION. Each row's field begins where the one before it ends; the
// tables are checked against the records' layouts at compile time.
extern const std::array<PFC_PFACCESS_TABLE, PFC_MOTION_ROWS> PFC_MOTION_ACCESS;
extern const std::array<PFC_PFACCESS_TABLE, PFC_WINDOW_ROWS> PFC_WINDOW_ACCESS;
extern const std::array<PFC_PFACCESS_TABLE, PFC_ADF_ROWS> PFC_ADF_ACCESS;
extern const std::array<PFC_PFACCESS_TABLE, PFC_PAGE_ROWS> PFC_PAGE_ACCESS;
