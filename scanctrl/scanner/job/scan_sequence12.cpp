#include "scan_sequence12.h"

#include "step_tables11.h"

#include <new>

CScanSequence12::CScanSequence12() = default;

CScanSequence12::~CScanSequence12() = default;

CStepTableComposite* CScanSequence12::NewComposite() { return new (std::nothrow) CStepTableComposite12; }

CStepTable* CScanSequence12::NewPreviewTable() { return new (std::nothrow) CStepTableScan11; }

// The imprinter settings stay as the profile made them.
void CScanSequence12::ScanAheadImprinter() {}

int CScanSequence12::RunStep(int code, int* progress) {
  // Width detection goes on to the length and the detected size is taken,
  // as on the contact glass.
  if (code == 0x101 || code == 0x102) return CScanSequence0::RunStep(code, progress);
  // The detection sets find the sheet's width at its start (0x507) and take
  // the detected size before reading (0x102): the width step is the one that
  // goes on to the length, else the size taken has none and the page runs
  // to the feeder's longest.
  int result = CScanSequence2::RunStep(code, progress);
  if (code == 0x507 && result == 0) result = DetectLength();
  return result;
}
