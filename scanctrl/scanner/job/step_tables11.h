// The scan-phase step tables of the size-detecting feeder (feed codes 11 and
// 14): the first image, or every front of detection mode 2, measures the sheet.
#pragma once

#include "step_table.h"

class CStepTableScan11 : public CStepTable {
 public:
  ~CStepTableScan11() override = default;
  // a: kind (0 image size, 1 preview), b: detection mode 0 to 2,
  // c: page 1 to 3 (3 for every later page), d: side 0 or 1.
  std::uint32_t LoadTables(LIBC_SEQUENCE* sequence, int a, int b, int c, int d) override;
};
