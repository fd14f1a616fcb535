// The size-detecting feeder sequences: feed code 11 reads one side of each
// sheet, feed code 14 both. They keep the plain feeder sequence and change
// which sets run and that width detection goes on to the length.
#pragma once

#include "scan_sequence1.h"

#include <cstdint>

class CScanSequence11 : public CScanSequence1 {
 public:
  CScanSequence11();
  ~CScanSequence11() override;

  std::uint32_t BuildStepTable(int kind, int detectMode, int page, int side) override;
  int RunStep(int code, int* progress) override;
};

class CScanSequence14 : public CScanSequence11 {
 public:
  CScanSequence14();
  ~CScanSequence14() override;

  std::uint32_t GetCounterSteps(int page, int side, int* steps) override;
  std::uint32_t BuildStepTable(int kind, int detectMode, int page, int side) override;
  void EndImage(int kind, int* page, int* side) override;
};
