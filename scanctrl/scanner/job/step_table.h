// A table-driven step sequence: step records, transition rows, the next step,
// the answer of a step's result and the progress value.
#pragma once

#include <lib_records.h>
#include <mfc/afx.h>

#include <cstdint>

class CLBLoader;

struct STEP_RECORD {
  std::int32_t nCode;
  std::int32_t nAdvanceResult;  // the result that moves on to the next record
  std::int32_t nKind;           // 3: the image library holds the page
  std::int32_t nProgressStart;  // thousandths
  std::int32_t nProgressEnd;
  std::int32_t nValue;
};

struct STEP_PAIR {
  std::int32_t nResult;
  std::int32_t nAnswer;
};

struct STEP_TRANSITION {
  std::int32_t nCode;
  std::int32_t nPairs;
  const STEP_PAIR* pPairs;  // constant data of the table class
};

struct STEP_TABLE_SET {
  std::int32_t nSteps;
  const STEP_RECORD* pSteps;
  std::int32_t nRows;
  const STEP_TRANSITION* pRows;
};

namespace steptable {
constexpr std::uint32_t kMissing = 0x1000;
constexpr std::uint32_t kNoMemory = 0x1020;
constexpr std::uint32_t kNoStep = 0x2103;
constexpr std::uint32_t kNoPair = 0x2104;
constexpr std::uint32_t kNoSet = 0x2109;
constexpr std::int32_t kProcessing = 0x300;
}  // namespace steptable

class CStepTable : public CObject {
 public:
  CStepTable() = default;
  CStepTable(const CStepTable&) = delete;
  CStepTable& operator=(const CStepTable&) = delete;
  ~CStepTable() override;

  virtual std::uint32_t Build(CLBLoader* library, LIB_MOTION* motion, int a, int b, int c, int d);
  virtual void SetState(int code, int result);
  virtual int GetCurrentStep();
  virtual std::uint32_t NextStep(int* code);
  virtual std::uint32_t GetStepKind(int code, int* kind);
  virtual std::uint32_t GetStepValue(int code, int* value);
  virtual std::uint32_t Transition(int code, int result, int* answer);
  virtual int Progress(int code, int result, std::uint32_t done, std::uint32_t total);
  virtual std::uint32_t LoadTables(LIBC_SEQUENCE* sequence, int a, int b, int c, int d);

  void ExpandProcessing(const LIBC_SEQUENCE* sequence);

  int StepCount() const { return m_nSteps; }
  const STEP_RECORD* Steps() const { return m_pSteps; }

 protected:
  // Copies a constant set into owned arrays and expands its processing step.
  std::uint32_t LoadSet(const STEP_TABLE_SET& set, const LIBC_SEQUENCE* sequence);
  const STEP_RECORD* FindStep(int code) const;
  const STEP_TRANSITION* FindRow(int code) const;

  int m_nCurrentCode = 0;
  int m_nCurrentResult = 0;
  int m_nSteps = 0;
  STEP_RECORD* m_pSteps = nullptr;
  int m_nRows = 0;
  STEP_TRANSITION* m_pRows = nullptr;
};
