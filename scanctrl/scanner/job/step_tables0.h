// The step tables of the flatbed scan (image size and preview) and of the
// delivery phase (DIB, file, memory) that every feed code shares.
#pragma once

#include "step_table.h"

class CStepTableScan0 : public CStepTable {
 public:
  ~CStepTableScan0() override = default;
  // a: kind (0 image size, 1 preview), b: detection mode, c: page, d: side.
  std::uint32_t LoadTables(LIBC_SEQUENCE* sequence, int a, int b, int c, int d) override;
};

class CStepTableDelivery : public CStepTable {
 public:
  ~CStepTableDelivery() override = default;
  // a: kind (2 DIB, 3 file, 4 memory); the others are not used.
  std::uint32_t LoadTables(LIBC_SEQUENCE* sequence, int a, int b, int c, int d) override;
};
