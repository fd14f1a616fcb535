#include "scan_sequence11.h"

#include "scan_sequence31.h"
#include "step_tables11.h"


CScanSequence11::CScanSequence11() = default;

CScanSequence11::~CScanSequence11() = default;

std::uint32_t CScanSequence11::BuildStepTable(int kind, int detectMode, int page, int side) {
  return BuildFeederTable<CStepTableScan11>(kind, detectMode, page, side, 0);
}

int CScanSequence11::RunStep(int code, int* progress) {
  // Width detection goes on to the length, and the detected size is taken,
  // as on the contact glass; the plain feeder measures the width alone.
  if (code == 0x101 || code == 0x102) return CScanSequence0::RunStep(code, progress);
  return CScanSequence1::RunStep(code, progress);
}

CScanSequence14::CScanSequence14() = default;

CScanSequence14::~CScanSequence14() = default;

std::uint32_t CScanSequence14::GetCounterSteps(int page, int side, int* steps) {
  return twosided::CounterSteps(page, side, steps);
}

std::uint32_t CScanSequence14::BuildStepTable(int kind, int detectMode, int page, int side) {
  return BuildFeederTable<CStepTableScan11>(kind, detectMode, page, side, side);
}

void CScanSequence14::EndImage(int kind, int* page, int* side) { twosided::EndImage(kind, page, side); }
