// The plain feeder sequence (feed code 1): sheets from the feeder, one side
// each. It keeps the page pipeline of the flatbed sequence and adds the
// counter check, the feeder settings sent with the feeder enabled, the
// device's own imprinter text with its running counter, reading sets chosen
// by the image's place in the job, and previews fitted to the largest lengths.
#pragma once

#include "scan_sequence0.h"

#include <cstdint>

class CScanSequence1 : public CScanSequence0 {
 public:
  CScanSequence1();
  ~CScanSequence1() override;

  std::uint32_t EndSequence() override;
  std::uint32_t GetCounterSteps(int page, int side, int* steps) override;
  std::uint32_t BuildStepTable(int kind, int detectMode, int page, int side) override;
  int RunStep(int code, int* progress) override;
  void EndImage(int kind, int* page, int* side) override;
  std::uint32_t GetSideMotion(int side, LIB_SIDE_PARAM* out) override;

  virtual std::uint32_t FitPreviewLength(LIB_IMAGE* image, std::uint32_t received);
  virtual std::uint32_t MakeHardEndorserText();

  // 10 to the power of the counter width, fixed at the job's first counter
  // text (-1 until then). Widths of 10 and more, whose power leaves the
  // 32-bit range, count through every non-negative 32-bit value instead.
  std::int64_t m_nCounterModulus = -1;
  std::int32_t m_nCounterValue = -1;   // printed on the current image
  std::int32_t m_nCounterResult = -1;  // of the last delivered image

 protected:
  // Sends the job's feeder settings with the feeder enabled when they changed
  // since they were last sent.
  std::uint32_t SendFeederSettingsEnabled();
};
