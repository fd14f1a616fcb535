// The step tables of the page-file duplex sequences (feed codes 2 and 12).
// The composite table scans the whole stack ahead, fronts first and then the
// turned-over backs, as a machine of passes and phases that builds one
// sub-table for each page; the page-file table answers the later pages'
// sizes and every delivery from the page files.
#pragma once

#include "step_tables0.h"

#include <lib_records.h>
#include <pfc_records.h>

namespace pagefiles {
// Set 0 to 7 of the sub-tables of feed code 2, which feed code 12 shares.
const STEP_TABLE_SET& SubSet(int set);
}  // namespace pagefiles

class CStepTableSub : public CStepTable {
 public:
  ~CStepTableSub() override = default;
  // The set of (pass 0..1, detection mode 0..2, phase 1..4); kind and page
  // are not used.
  virtual std::uint32_t LoadPhaseTables(LIBC_SEQUENCE* sequence, int kind, int detectMode, int page, int phase,
                                        int pass);
  // The side's processing order and the set of the phase.
  std::uint32_t BuildPhase(CLBLoader* library, LIB_SIDE_PARAM* side, int kind, int detectMode, int page, int phase,
                           int pass);
};

class CStepTableComposite : public CStepTable {
 public:
  ~CStepTableComposite() override;

  void SetState(int code, int result) override;
  int GetCurrentStep() override;
  std::uint32_t NextStep(int* code) override;
  std::uint32_t GetStepKind(int code, int* kind) override;
  std::uint32_t GetStepValue(int code, int* value) override;
  // Gives its own answers (-2, 0x83A0, 0x2150, the final 0) as the status
  // word and leaves *answer at 0; the sub-table's other answers go to both.
  std::uint32_t Transition(int code, int result, int* answer) override;
  // Counts pages and sets the sheet count: runs once per step, before
  // Transition.
  int Progress(int code, int result, std::uint32_t done, std::uint32_t total) override;

  std::uint32_t BuildComposite(CLBLoader* library, LIB_PARAM* param, int kind, int detectMode, int page, int side,
                               int* sheetCount, int* progress);
  void GetPassInfo(int* pass, int* pagesDone, int* kind) const;

  int Phase() const { return m_nPhase; }
  int Pass() const { return m_nPass; }
  int BackPages() const { return m_nBackPages; }
  const CStepTableSub* Sub() const { return m_pSub; }

 protected:
  // NextStep with the sub-table of this kind made when none is held.
  std::uint32_t NextStepWith(CStepTableSub* (*make)(), int* code);

  int m_nPhase = 1;
  int m_nPass = 0;
  int m_nKind = 0;
  int m_nDetectMode = 0;
  int m_nPage = 1;
  int m_nSide = 0;
  int* m_pProgress = nullptr;
  CStepTableSub* m_pSub = nullptr;
  int m_nPagesDone = 0;
  int* m_pSheetCount = nullptr;
  CLBLoader* m_pLibrary = nullptr;
  LIB_PARAM m_Param{};
  int m_nBackPages = 0;
};

class CStepTablePageFile : public CStepTableDelivery {
 public:
  ~CStepTablePageFile() override = default;
  int Progress(int code, int result, std::uint32_t done, std::uint32_t total) override;
  // a: kind (0 a later page's size, 2 DIB, 3 file, 4 memory).
  std::uint32_t LoadTables(LIBC_SEQUENCE* sequence, int a, int b, int c, int d) override;
  std::uint32_t BuildPageFile(CLBLoader* library, LIB_SIDE_PARAM* side, int kind, int detectMode, int page,
                              int* sheetCount, int* progress);

 protected:
  int m_nKind = 0;
  int m_nPage = 1;
  int* m_pProgress = nullptr;
  int* m_pSheetCount = nullptr;
};

// Feed code 12: the sub-tables take the device's detected size.
class CStepTableSub12 : public CStepTableSub {
 public:
  ~CStepTableSub12() override = default;
  std::uint32_t LoadPhaseTables(LIBC_SEQUENCE* sequence, int kind, int detectMode, int page, int phase,
                                int pass) override;
};

class CStepTableComposite12 : public CStepTableComposite {
 public:
  ~CStepTableComposite12() override = default;
  std::uint32_t NextStep(int* code) override;
};
