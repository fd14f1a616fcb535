#include "step_table.h"

#include "lb_loader.h"

#include <status_words.h>

#include <cstring>
#include <new>

CStepTable::~CStepTable() {
  delete[] m_pSteps;
  delete[] m_pRows;
}

const STEP_RECORD* CStepTable::FindStep(int code) const {
  for (int i = 0; i < m_nSteps; ++i)
    if (m_pSteps[i].nCode == code) return &m_pSteps[i];
  return nullptr;
}

const STEP_TRANSITION* CStepTable::FindRow(int code) const {
  for (int i = 0; i < m_nRows; ++i)
    if (m_pRows[i].nCode == code) return &m_pRows[i];
  return nullptr;
}

std::uint32_t CStepTable::Build(CLBLoader* library, LIB_MOTION* motion, int a, int b, int c, int d) {
  if (library == nullptr || motion == nullptr) return steptable::kMissing;
  m_nCurrentCode = 0;
  m_nCurrentResult = 0;
  LIBC_SEQUENCE sequence{};
  const std::uint32_t rc = library->lbGetFastestSequence(motion, &sequence);
  if (status::Code(rc) != 0) {
    delete[] sequence.pSteps;
    return status::Code(rc);
  }
  const std::uint32_t answer = LoadTables(&sequence, a, b, c, d);
  delete[] sequence.pSteps;
  return answer;
}

void CStepTable::SetState(int code, int result) {
  m_nCurrentCode = code;
  m_nCurrentResult = result;
}

int CStepTable::GetCurrentStep() { return m_nCurrentCode; }

std::uint32_t CStepTable::NextStep(int* code) {
  if (code == nullptr) return steptable::kMissing;
  if (m_nCurrentResult == 1 || m_nCurrentResult == 2) {
    *code = m_nCurrentCode;
    return 0;
  }
  if (m_nCurrentCode == 0) {
    if (m_nSteps < 1) return steptable::kNoStep;
    *code = m_pSteps[0].nCode;
    return 0;
  }
  const STEP_RECORD* r = FindStep(m_nCurrentCode);
  if (r == nullptr) return steptable::kNoStep;
  if (m_nCurrentResult != r->nAdvanceResult) {
    *code = m_nCurrentCode;
    return 0;
  }
  const std::ptrdiff_t i = r - m_pSteps;
  *code = (i + 1 < m_nSteps) ? m_pSteps[i + 1].nCode : m_pSteps[0].nCode;
  return 0;
}

std::uint32_t CStepTable::GetStepKind(int code, int* kind) {
  if (kind == nullptr) return steptable::kMissing;
  const STEP_RECORD* r = FindStep(code);
  if (r == nullptr) return steptable::kNoStep;
  *kind = r->nKind;
  return 0;
}

std::uint32_t CStepTable::GetStepValue(int code, int* value) {
  if (value == nullptr) return steptable::kMissing;
  const STEP_RECORD* r = FindStep(code);
  if (r == nullptr) return steptable::kNoStep;
  *value = r->nValue;
  return 0;
}

std::uint32_t CStepTable::Transition(int code, int result, int* answer) {
  if (answer == nullptr) return steptable::kMissing;
  const STEP_TRANSITION* row = FindRow(code);
  if (row == nullptr) return steptable::kNoStep;
  for (int i = 0; i < row->nPairs; ++i) {
    if (row->pPairs[i].nResult == result) {
      *answer = row->pPairs[i].nAnswer;
      return 0;
    }
  }
  return steptable::kNoPair;
}

int CStepTable::Progress(int code, int result, std::uint32_t done, std::uint32_t total) {
  const STEP_RECORD* r = FindStep(code);
  if (r == nullptr) return -1;
  if (result == r->nAdvanceResult) return r->nProgressEnd;
  // 64-bit so that pages beyond 42 MB do not wrap the product.
  const std::uint64_t percent = total == 0 ? 0 : static_cast<std::uint64_t>(done) * 100u / total;
  const std::int64_t span = static_cast<std::int64_t>(r->nProgressEnd) - r->nProgressStart;
  return static_cast<int>(r->nProgressStart + span * static_cast<std::int64_t>(percent) / 100);
}

std::uint32_t CStepTable::LoadTables(LIBC_SEQUENCE* sequence, int, int, int, int) {
  if (sequence == nullptr) return steptable::kMissing;
  return steptable::kNoSet;
}

std::uint32_t CStepTable::LoadSet(const STEP_TABLE_SET& set, const LIBC_SEQUENCE* sequence) {
  if (set.nSteps < 0 || set.nRows < 0 || (set.nSteps > 0 && set.pSteps == nullptr) ||
      (set.nRows > 0 && set.pRows == nullptr))
    return steptable::kNoSet;
  auto* steps = new (std::nothrow) STEP_RECORD[set.nSteps > 0 ? set.nSteps : 1];
  if (steps == nullptr) return steptable::kNoMemory;
  auto* rows = new (std::nothrow) STEP_TRANSITION[set.nRows > 0 ? set.nRows : 1];
  if (rows == nullptr) {
    delete[] steps;
    return steptable::kNoMemory;
  }
  if (set.nSteps > 0) std::memcpy(steps, set.pSteps, sizeof(STEP_RECORD) * set.nSteps);
  if (set.nRows > 0) std::memcpy(rows, set.pRows, sizeof(STEP_TRANSITION) * set.nRows);
  delete[] m_pSteps;
  delete[] m_pRows;
  m_pSteps = steps;
  m_nSteps = set.nSteps;
  m_pRows = rows;
  m_nRows = set.nRows;
  ExpandProcessing(sequence);
  return 0;
}

namespace {
int SubStepCode(std::int32_t step) {
  switch (step) {
    case LIB_STEP_ROTATE: return 0x302;
    case LIB_STEP_SKEW: return 0x303;
    case LIB_STEP_ENDORSER: return 0x304;
    case LIB_STEP_COLOR_DEPTH: return 0x305;
    case LIB_STEP_COMPRESS: return 0x306;
    case LIB_STEP_DIB: return 0x307;
    case LIB_STEP_SAVE: return 0x308;
    default: return 0;
  }
}
}  // namespace

void CStepTable::ExpandProcessing(const LIBC_SEQUENCE* sequence) {
  const int pairs = (sequence != nullptr && sequence->pSteps != nullptr && sequence->nCount > 0) ? sequence->nCount : 0;
  int at = -1;
  for (int i = 0; i < m_nSteps; ++i)
    if (m_pSteps[i].nCode == steptable::kProcessing) {
      at = i;
      break;
    }
  if (at < 0) return;
  const int room = m_nSteps - 1 + pairs;
  auto* steps = new (std::nothrow) STEP_RECORD[room > 0 ? room : 1];
  if (steps == nullptr) return;
  // The records before the processing step (the processing record itself is
  // overwritten by the first sub-step, or dropped when there is none).
  std::memcpy(steps, m_pSteps, sizeof(STEP_RECORD) * at);
  const int S = m_pSteps[at].nProgressStart;
  const int E = m_pSteps[at].nProgressEnd;
  int written = 0;
  int previousEnd = at > 0 ? m_pSteps[at - 1].nProgressEnd : S - 1;
  for (int p = 0; p < pairs; ++p) {
    const int code = SubStepCode(sequence->pSteps[p].nStep);
    if (code == 0) continue;
    STEP_RECORD& r = steps[at + written];
    r.nCode = code;
    r.nAdvanceResult = 0;
    r.nKind = 3;
    r.nValue = sequence->pSteps[p].nValue;
    r.nProgressStart = previousEnd + 1;
    r.nProgressEnd = r.nProgressStart + (E - S) / pairs;
    if (r.nProgressEnd > E) r.nProgressEnd = E;
    previousEnd = r.nProgressEnd;
    ++written;
  }
  if (written > 0 && written == pairs && steps[at + written - 1].nProgressEnd == steps[at].nProgressStart)
    steps[at + written - 1].nProgressEnd = E;
  const int after = m_nSteps - at - 1;
  if (after > 0) std::memcpy(steps + at + written, m_pSteps + at + 1, sizeof(STEP_RECORD) * after);
  delete[] m_pSteps;
  m_pSteps = steps;
  m_nSteps = m_nSteps - 1 + written;
}
