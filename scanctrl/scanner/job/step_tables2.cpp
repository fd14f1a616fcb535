#include "step_tables2.h"

#include "lb_loader.h"
#include "step_rows2.h"

#include <status_words.h>

#include <new>

namespace {

// Set 0: front pass, first page, no detection.
constexpr STEP_RECORD kSub0Steps[] = {
    STEP(0x002, 0), STEP(0x003, 0), STEP(0x004, 0), STEP(0x201, 2), STEP3(0x505, 2),
    STEP(0x207, 2), STEP(0x301, 3), STEP(0x300, 3), STEP(0x309, 5), STEP(0x500, 5),
};
constexpr STEP_TRANSITION kSub0Rows[] = {
    ROW(0x002, kNext), ROW(0x003, kNext), ROW(0x004, kNext), ROW(0x201, kNext), ROW(0x505, kRead),
    ROW(0x207, kNext), ROW(0x301, kNext), ALL_PROCESSING,    ROW(0x309, kNext), ROW(0x500, kDone),
};

// Set 1: later pages without a new window.
constexpr STEP_RECORD kSub1Steps[] = {
    STEP(0x1FF, 2), STEP(0x201, 2), STEP3(0x505, 2), STEP(0x207, 2),
    STEP(0x301, 3), STEP(0x300, 3), STEP(0x309, 5),  STEP(0x500, 5),
};
constexpr STEP_TRANSITION kSub1Rows[] = {
    ROW(0x1FF, kNext), ROW(0x201, kNext), ROW(0x505, kRead),  ROW(0x207, kNext),
    ROW(0x301, kNext), ALL_PROCESSING,    ROW(0x309, kNext), ROW(0x500, kDone),
};

// Set 2: front pass, first page, detection modes 1 and 2.
constexpr STEP_RECORD kSub2Steps[] = {
    STEP(0x002, 0), STEP(0x003, 0), STEP(0x109, 0), STEP(0x507, 0), STEP(0x1FF, 0),
    STEP(0x102, 0), STEP(0x201, 2), STEP3(0x505, 2), STEP(0x104, 2), STEP(0x209, 2),
    STEP(0x105, 2), STEP(0x301, 3), STEP(0x300, 3), STEP(0x309, 5), STEP(0x500, 5),
};
constexpr STEP_TRANSITION kSub2Rows[] = {
    ROW(0x002, kNext), ROW(0x003, kNext), ROW(0x109, kNext), ROW(0x507, kDetect), ROW(0x1FF, kNext),
    ROW(0x102, kNext), ROW(0x201, kNext), ROW(0x505, kRead), ROW(0x104, kNext),   ROW(0x209, kNext),
    ROW(0x105, kNext), ROW(0x301, kNext), ALL_PROCESSING,    ROW(0x309, kNext),   ROW(0x500, kDone),
};

// Set 3: front pass, second page, detection mode 1: the window sent again.
constexpr STEP_RECORD kSub3Steps[] = {
    STEP(0x103, 0), STEP(0x1FF, 2), STEP(0x201, 2), STEP3(0x505, 2), STEP(0x207, 2),
    STEP(0x301, 3), STEP(0x300, 3), STEP(0x309, 5), STEP(0x500, 5),
};
constexpr STEP_TRANSITION kSub3Rows[] = {
    ROW(0x103, kNext), ROW(0x1FF, kNext), ROW(0x201, kNext), ROW(0x505, kRead),  ROW(0x207, kNext),
    ROW(0x301, kNext), ALL_PROCESSING,    ROW(0x309, kNext), ROW(0x500, kDone),
};

// Set 4: later pages of detection mode 2, each measured again.
constexpr STEP_RECORD kSub4Steps[] = {
    STEP(0x109, 0), STEP(0x507, 0), STEP(0x1FF, 0), STEP(0x102, 0), STEP(0x201, 2), STEP3(0x505, 2), STEP(0x104, 2),
    STEP(0x209, 2), STEP(0x105, 2), STEP(0x301, 3), STEP(0x300, 3), STEP(0x309, 5), STEP(0x500, 5),
};
constexpr STEP_TRANSITION kSub4Rows[] = {
    ROW(0x109, kNext), ROW(0x507, kDetect), ROW(0x1FF, kNext), ROW(0x102, kNext), ROW(0x201, kNext),
    ROW(0x505, kRead), ROW(0x104, kNext),   ROW(0x209, kNext), ROW(0x105, kNext), ROW(0x301, kNext),
    ALL_PROCESSING,    ROW(0x309, kNext),   ROW(0x500, kDone),
};

// Set 5: back pass, first page, detection modes 0 and 1: the read waits for
// the turned-over stack; the wait mode is left after the processing.
constexpr STEP_RECORD kSub5Steps[] = {
    STEP(0x201, 2), STEP3(0x505, 2), STEP(0x207, 2), STEP(0x301, 3),
    STEP(0x300, 3), STEP(0x309, 5),  STEP(0x501, 5), STEP(0x500, 5),
};
constexpr STEP_TRANSITION kSub5Rows[] = {
    ROW(0x201, kNext), ROW(0x505, kReadWait), ROW(0x207, kNext), ROW(0x301, kNext),
    ALL_PROCESSING,    ROW(0x309, kNext),     ROW(0x501, kNext), ROW(0x500, kDone),
};

// Set 6: back pass, first page, detection mode 2: the width detection waits.
constexpr STEP_RECORD kSub6Steps[] = {
    STEP(0x109, 0), STEP(0x507, 0), STEP(0x501, 5), STEP(0x102, 0), STEP(0x201, 2), STEP3(0x505, 2), STEP(0x104, 2),
    STEP(0x209, 2), STEP(0x105, 2), STEP(0x301, 3), STEP(0x300, 3), STEP(0x309, 5), STEP(0x500, 5),
};
constexpr STEP_TRANSITION kSub6Rows[] = {
    ROW(0x109, kNext), ROW(0x507, kDetectWait), ROW(0x501, kNext), ROW(0x102, kNext), ROW(0x201, kNext),
    ROW(0x505, kRead), ROW(0x104, kNext),       ROW(0x209, kNext), ROW(0x105, kNext), ROW(0x301, kNext),
    ALL_PROCESSING,    ROW(0x309, kNext),       ROW(0x500, kDone),
};

// Set 7: after the back pass, page 1's size from its page file.
constexpr STEP_RECORD kSub7Steps[] = {STEP(0x506, 5)};
constexpr STEP_TRANSITION kSub7Rows[] = {ROW(0x506, kDone)};

constexpr STEP_TABLE_SET kSubSets[] = {
    SET(kSub0Steps, kSub0Rows), SET(kSub1Steps, kSub1Rows), SET(kSub2Steps, kSub2Rows), SET(kSub3Steps, kSub3Rows),
    SET(kSub4Steps, kSub4Rows), SET(kSub5Steps, kSub5Rows), SET(kSub6Steps, kSub6Rows), SET(kSub7Steps, kSub7Rows),
};
// By pass (front, back), detection mode (0, 1, 2) and phase (1 to 4).
constexpr int kSubIndex[2][3][4] = {
    {{0, 1, 1, -1}, {2, 3, 1, -1}, {2, 4, 4, -1}},
    {{5, 1, 1, 7}, {5, 1, 1, 7}, {6, 4, 4, 7}},
};

// The page-file sets: DIB, file, memory, a later page's size.
constexpr STEP_RECORD kDibSteps[] = {STEP(0x502, 3), STEP(0x300, 3), STEP(0x309, 4), STEP(0x402, 4)};
constexpr STEP_TRANSITION kDibRows[] = {ROW(0x502, kNext), ALL_PROCESSING, ROW(0x309, kNext), ROW(0x402, kDone)};
constexpr STEP_RECORD kFileSteps[] = {STEP(0x502, 3), STEP(0x300, 3), STEP(0x309, 4), STEP(0x500, 4)};
constexpr STEP_TRANSITION kFileRows[] = {ROW(0x502, kNext), ALL_PROCESSING, ROW(0x309, kNext), ROW(0x500, kDone)};
constexpr STEP_RECORD kMemorySteps[] = {STEP(0x502, 3), STEP(0x407, 3), STEP(0x300, 3), STEP(0x309, 4),
                                        STEP3(0x404, 4)};
constexpr STEP_TRANSITION kMemoryRows[] = {ROW(0x502, kNext), ROW(0x407, kNext), ALL_PROCESSING, ROW(0x309, kNext),
                                           ROW(0x404, kBlocks)};
constexpr STEP_RECORD kSizeSteps[] = {STEP(0x506, 5)};
constexpr STEP_TRANSITION kSizeRows[] = {ROW(0x506, kDone)};

constexpr STEP_TABLE_SET kPageFileSets[] = {
    SET(kDibSteps, kDibRows), SET(kFileSteps, kFileRows), SET(kMemorySteps, kMemoryRows), SET(kSizeSteps, kSizeRows)};
// By kind 0 to 4 (a preview has none).
constexpr int kPageFileIndex[5] = {3, -1, 0, 1, 2};

#undef ALL_PROCESSING
#undef STEP3
#undef STEP
#undef PREVIEW_PROCESSING
#undef SCAN_PROCESSING
#undef ROW
#undef SET

constexpr std::uint32_t kBadBackCount = 0x2150;

}  // namespace

const STEP_TABLE_SET& pagefiles::SubSet(int set) { return kSubSets[set]; }

// ---- Sub-table ---------------------------------------------------------------

std::uint32_t CStepTableSub::LoadPhaseTables(LIBC_SEQUENCE* sequence, int, int detectMode, int, int phase, int pass) {
  if (pass < 0 || pass > 1 || detectMode < 0 || detectMode > 2 || phase < 1 || phase > 4) return steptable::kNoSet;
  const int set = kSubIndex[pass][detectMode][phase - 1];
  if (set < 0) return steptable::kNoSet;
  return LoadSet(kSubSets[set], sequence);
}

std::uint32_t CStepTableSub::BuildPhase(CLBLoader* library, LIB_SIDE_PARAM* side, int kind, int detectMode, int page,
                                        int phase, int pass) {
  if (library == nullptr || side == nullptr) return steptable::kMissing;
  m_nCurrentCode = 0;
  m_nCurrentResult = 0;
  LIBC_SEQUENCE sequence{};
  const std::uint32_t rc = library->lbGetFastestSequence(&side->Motion, &sequence);
  if (status::Code(rc) != 0) {
    delete[] sequence.pSteps;
    return status::Code(rc);
  }
  const std::uint32_t answer = LoadPhaseTables(&sequence, kind, detectMode, page, phase, pass);
  delete[] sequence.pSteps;
  return status::Code(answer);
}

// ---- Composite table ---------------------------------------------------------

CStepTableComposite::~CStepTableComposite() { delete m_pSub; }

std::uint32_t CStepTableComposite::BuildComposite(CLBLoader* library, LIB_PARAM* param, int kind, int detectMode,
                                                  int page, int side, int* sheetCount, int* progress) {
  if (library == nullptr || param == nullptr || sheetCount == nullptr || progress == nullptr)
    return steptable::kMissing;
  m_nPhase = 1;
  m_nPass = 0;
  m_nKind = kind;
  m_nDetectMode = detectMode;
  m_nPage = page;
  m_nSide = side;
  m_pProgress = progress;
  m_pSheetCount = sheetCount;
  m_pLibrary = library;
  m_Param = *param;
  delete m_pSub;
  m_pSub = nullptr;
  m_nPagesDone = 0;
  m_nBackPages = 0;
  return 0;
}

void CStepTableComposite::GetPassInfo(int* pass, int* pagesDone, int* kind) const {
  if (pass != nullptr) *pass = m_nPass;
  if (pagesDone != nullptr) *pagesDone = m_nPagesDone;
  if (kind != nullptr) *kind = m_nKind;
}

std::uint32_t CStepTableComposite::NextStepWith(CStepTableSub* (*make)(), int* code) {
  if (code == nullptr) return steptable::kMissing;
  if (m_pSub == nullptr) {
    CStepTableSub* sub = make();
    if (sub == nullptr) return steptable::kNoMemory;
    LIB_SIDE_PARAM& side = m_nPass == 0 ? m_Param.Front : m_Param.Back;
    if (const std::uint32_t rc = sub->BuildPhase(m_pLibrary, &side, m_nKind, m_nDetectMode, m_nPage, m_nPhase,
                                                 m_nPass)) {
      delete sub;
      return rc;
    }
    m_pSub = sub;
  }
  return m_pSub->NextStep(code);
}

std::uint32_t CStepTableComposite::NextStep(int* code) {
  return NextStepWith([]() -> CStepTableSub* { return new (std::nothrow) CStepTableSub; }, code);
}

void CStepTableComposite::SetState(int code, int result) {
  if (m_pSub != nullptr) m_pSub->SetState(code, result);
}

int CStepTableComposite::GetCurrentStep() { return m_pSub != nullptr ? m_pSub->GetCurrentStep() : 0; }

std::uint32_t CStepTableComposite::GetStepKind(int code, int* kind) {
  return m_pSub != nullptr ? m_pSub->GetStepKind(code, kind) : steptable::kNoStep;
}

std::uint32_t CStepTableComposite::GetStepValue(int code, int* value) {
  return m_pSub != nullptr ? m_pSub->GetStepValue(code, value) : steptable::kNoStep;
}

std::uint32_t CStepTableComposite::Transition(int code, int result, int* answer) {
  if (answer == nullptr) return steptable::kMissing;
  constexpr auto again = static_cast<std::uint32_t>(-2);
  if (result == -2) {
    // The stack has run out in this pass.
    delete m_pSub;
    m_pSub = nullptr;
    if (m_nPass == 0) {
      if (m_nPhase == 1) return status::kNoPaper;
      if (m_nPhase == 2 || m_nPhase == 3) {
        m_nPass = 1;
        m_nPhase = 1;
        return again;
      }
    } else if (m_nPass == 1) {
      if (m_nPhase == 1 || m_nPhase == 4) return status::kNoPaper;
      if (m_nPhase == 2 || m_nPhase == 3) {
        if (m_nBackPages != *m_pSheetCount) return kBadBackCount;
        m_nPhase = 4;
        return again;
      }
    }
    return steptable::kNoPair;
  }
  if (m_pSub == nullptr) return steptable::kNoStep;
  int sub = 0;
  if (const std::uint32_t rc = m_pSub->Transition(code, result, &sub)) return rc;
  *answer = sub;
  if (sub != 0) return static_cast<std::uint32_t>(sub);
  // The sub-table's page is finished.
  delete m_pSub;
  m_pSub = nullptr;
  *answer = 0;
  if (m_nPass == 1 && m_nPhase == 4) return 0;
  if (m_nPass == 1) ++m_nBackPages;
  if (m_nPhase < 3) ++m_nPhase;
  return again;
}

int CStepTableComposite::Progress(int code, int result, std::uint32_t, std::uint32_t) {
  int p = m_pProgress != nullptr ? *m_pProgress : 0;
  const int sheets = m_pSheetCount != nullptr ? *m_pSheetCount : 0;
  if (result == -2) {
    if (m_nPass == 0) {
      if (m_nPhase == 1) {
        p = 0;
      } else if (m_nPhase == 2 || m_nPhase == 3) {
        p = 500;
        if (m_pSheetCount != nullptr) *m_pSheetCount = m_nPagesDone;
        m_nPagesDone = 0;
      }
    } else {
      if (m_nPhase == 1) {
        p = 500;
      } else if (m_nPhase == 2 || m_nPhase == 3) {
        if (m_nBackPages == sheets) p = 1000;
        m_nPagesDone = 0;
      } else if (m_nPhase == 4) {
        p = 0;
      }
    }
  } else if (m_pSub != nullptr) {
    int answer = -1;
    if (m_pSub->Transition(code, result, &answer) == 0 && answer == 0 && m_nPhase >= 1 && m_nPhase <= 3) {
      ++m_nPagesDone;
      if (m_nPass == 0)
        p = 3 * m_nPagesDone;
      else
        p = (sheets > 0 ? 500 / sheets : 0) * m_nPagesDone + 500;
    }
  }
  p = p < 0 ? 0 : p > 1000 ? 1000 : p;
  if (m_pProgress != nullptr) *m_pProgress = p;
  return p;
}

// ---- Page-file table ---------------------------------------------------------

std::uint32_t CStepTablePageFile::LoadTables(LIBC_SEQUENCE* sequence, int a, int, int, int) {
  if (a < 0 || a > 4) return steptable::kNoSet;
  const int set = kPageFileIndex[a];
  if (set < 0) return steptable::kNoSet;
  return LoadSet(kPageFileSets[set], sequence);
}

std::uint32_t CStepTablePageFile::BuildPageFile(CLBLoader* library, LIB_SIDE_PARAM* side, int kind, int detectMode,
                                                int page, int* sheetCount, int* progress) {
  if (side == nullptr) return steptable::kMissing;
  m_nKind = kind;
  m_nPage = page;
  m_pSheetCount = sheetCount;
  m_pProgress = progress;
  return Build(library, &side->Motion, kind, detectMode, page, 0);
}

int CStepTablePageFile::Progress(int code, int result, std::uint32_t, std::uint32_t) {
  int p = m_pProgress != nullptr ? *m_pProgress : 0;
  int answer = -1;
  if (result == -2) {
    p = 1000;
  } else if (CStepTable::Transition(code, result, &answer) == 0 && answer == 0 && m_nKind >= 2 && m_nKind <= 4) {
    const int sheets = m_pSheetCount != nullptr ? *m_pSheetCount : 0;
    if (sheets > 0) p = (1000 / (2 * sheets)) * m_nPage;
  }
  if (m_pProgress != nullptr) *m_pProgress = p;
  return p;
}
