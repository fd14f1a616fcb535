// The scan-phase step tables of the paper-positioning feeder (feed codes 31
// and 34): the detection sets position each sheet before and after reading.
#pragma once

#include "step_table.h"

class CStepTableScan31 : public CStepTable {
 public:
  ~CStepTableScan31() override = default;
  // a: kind (0 image size, 1 preview), b: detection mode 0 to 2,
  // c: page 1 to 3 (3 for every later page), d: side 0 or 1.
  std::uint32_t LoadTables(LIBC_SEQUENCE* sequence, int a, int b, int c, int d) override;
};
