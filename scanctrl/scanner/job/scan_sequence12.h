// The size-detecting page-file sequence (feed code 12): feed code 2 with the
// device's size detection in place of measuring each page after reading;
// the imprinter settings stay as the profile made them.
#pragma once

#include "scan_sequence2.h"

class CScanSequence12 : public CScanSequence2 {
 public:
  CScanSequence12();
  ~CScanSequence12() override;

  int RunStep(int code, int* progress) override;

 protected:
  CStepTableComposite* NewComposite() override;
  void ScanAheadImprinter() override;
  CStepTable* NewPreviewTable() override;
};
