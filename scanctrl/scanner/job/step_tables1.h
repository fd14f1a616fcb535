// The scan-phase step tables of the plain feeder (feed code 1), which the
// two-sided feeder codes share: one set per image place in the job, detection
// mode and side, and the feeder previews.
#pragma once

#include "step_table.h"

class CStepTableScan1 : public CStepTable {
 public:
  ~CStepTableScan1() override = default;
  // a: kind (0 image size, 1 preview), b: detection mode 0 to 2,
  // c: page 1 to 3 (3 for every later page), d: side 0 or 1.
  std::uint32_t LoadTables(LIBC_SEQUENCE* sequence, int a, int b, int c, int d) override;
};
