// The paper-positioning feeder sequences: feed code 31 reads one side of each
// sheet, feed code 34 both. Each positions the sheet itself in the detection
// sets (load position 1 before reading, 0 after it), sends the feeder
// settings with its kept pre-feed, and checks the software endorser counter
// before every image.
#pragma once

#include "scan_sequence0.h"

#include <cstdint>

// Counting two images per sheet: (1, front), (1, back), (2, front), ...
namespace twosided {
// The software endorser counter steps of an image: 2 x page + side - 2.
std::uint32_t CounterSteps(int page, int side, int* steps);
// The page and side words after a delivered image (not after a page scan).
void EndImage(int kind, int* page, int* side);
}  // namespace twosided

class CScanSequence31 : public CScanSequence0 {
 public:
  CScanSequence31();
  ~CScanSequence31() override;

  std::uint32_t Init(CIFLoader* loader, CLBLoader* library, CPFCControl* profile, SCN_PARAM* scan,
                     LIB_PARAM* process) override;
  std::uint32_t OperateScanner(int operation, int value, char* text) override;
  std::uint32_t GetCounterSteps(int page, int side, int* steps) override;
  std::uint32_t BuildStepTable(int kind, int detectMode, int page, int side) override;
  int RunStep(int code, int* progress) override;
  void EndImage(int kind, int* page, int* side) override;
  std::uint32_t GetSideMotion(int side, LIB_SIDE_PARAM* out) override;

  std::int32_t m_nKeptPreFeed = 0;  // the job's pre-feed, changed only by operation 3

 protected:
  // The job's feeder settings with the kept pre-feed and this feed mode, sent
  // with the feeder disabled when they differ from the copy last sent.
  std::uint32_t SendFeederSettingsFeedMode(int feedMode);
};

class CScanSequence34 : public CScanSequence31 {
 public:
  CScanSequence34();
  ~CScanSequence34() override;

  std::uint32_t GetCounterSteps(int page, int side, int* steps) override;
  std::uint32_t BuildStepTable(int kind, int detectMode, int page, int side) override;
  int RunStep(int code, int* progress) override;
  void EndImage(int kind, int* page, int* side) override;
};
