// The pair lists and rows the page-file step tables add to those of the
// feeder tables (step_table_rows.h, included first).
#pragma once

#include "step_table_rows.h"

namespace steprows {
// The first back page, while the device waits for the turned-over stack.
constexpr STEP_PAIR kReadWait[] = {{3, -2}, {2, -2}, {1, -4}, {-1, 0x2FFF}};
constexpr STEP_PAIR kDetectWait[] = {{0, -2}, {1, -4}, {-1, 0x2FFF}};
// Memory blocks: the last one ends the operation, the others are handed out.
constexpr STEP_PAIR kBlocks[] = {{3, 0}, {2, -1}, {-1, 0x2FFF}};
}  // namespace steprows

// A record without progress of its own, value -1; and one whose advance
// result is 3.
#define STEP(code, kind) {code, 0, kind, 0, 0, -1}
#define STEP3(code, kind) {code, 3, kind, 0, 0, -1}
// The rows of all seven processing steps a page-file set can expand into.
#define ALL_PROCESSING SCAN_PROCESSING, ROW(0x307, kNext), ROW(0x306, kNext), ROW(0x308, kNext)
