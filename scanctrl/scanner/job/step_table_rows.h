// What the feeder step-table sources share: the pair lists of their rows and
// the macros that write a row, a set and the rows of the processing steps.
// A source includes it before its sets and undefines the macros after them.
#pragma once

#include "step_table.h"

namespace steprows {
// Every row ends with (-1, 0x2FFF).
constexpr STEP_PAIR kNext[] = {{0, -2}, {-1, 0x2FFF}};
constexpr STEP_PAIR kDone[] = {{0, 0}, {-1, 0x2FFF}};
constexpr STEP_PAIR kRead[] = {{3, -2}, {2, -2}, {1, -3}, {-1, 0x2FFF}};
constexpr STEP_PAIR kDetect[] = {{0, -2}, {1, -3}, {-1, 0x2FFF}};

// The set of a feeder table's index [kind 0..1][detection mode 0..2]
// [page 1..3][side 0..1], or null for arguments outside it or a -1 entry.
inline const STEP_TABLE_SET* IndexedSet(const int (&index)[2][3][3][2], const STEP_TABLE_SET* sets, int a, int b,
                                        int c, int d) {
  if (a < 0 || a > 1 || b < 0 || b > 2 || c < 1 || c > 3 || d < 0 || d > 1) return nullptr;
  const int set = index[a][b][c - 1][d];
  return set < 0 ? nullptr : &sets[set];
}
}  // namespace steprows

#define ROW(code, pairs) \
  {code, static_cast<std::int32_t>(sizeof(steprows::pairs) / sizeof(STEP_PAIR)), steprows::pairs}
#define SET(steps, rows)                                                                             \
  {static_cast<std::int32_t>(sizeof(steps) / sizeof(STEP_RECORD)), steps,                            \
   static_cast<std::int32_t>(sizeof(rows) / sizeof(STEP_TRANSITION)), rows}
// The rows of the processing steps a scan set can expand into, and a preview set.
#define SCAN_PROCESSING ROW(0x302, kNext), ROW(0x303, kNext), ROW(0x304, kNext), ROW(0x305, kNext)
#define PREVIEW_PROCESSING SCAN_PROCESSING, ROW(0x307, kNext)
