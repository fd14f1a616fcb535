/*
 * Runs feeders that position the sheet themselves, with one class for one image per sheet and a
 * derived class for two. CScanSequence31 keeps the job's pre-feed value at Init and puts it back
 * into the feeder record whenever settings are sent. m_AdfSent mirrors the settings the device
 * last accepted, so both OperateScanner and SendFeederSettingsFeedMode must update it after a
 * successful send. CScanSequence34 replaces the counting, the table's side and one positioning
 * step, and inherits the rest. The twosided functions hold the two-image counting, which
 * CScanSequence3 uses as well.
 */
#include "scan_sequence31.h"

#include "step_tables31.h"

#include <sc_control.h>
#include <status_words.h>

#include <cstring>

// Page 1 front gives 0, page 1 back 1 and page 2 front 2. Any nonzero side counts as the back.
// Page 0 is accepted and gives -2 or -1; only negative arguments are refused.
std::uint32_t twosided::CounterSteps(int page, int side, int* steps) {
  if (steps == nullptr) return seqstatus::kMissing;
  if (page < 0 || side < 0) return seqstatus::kRefused;
  *steps = 2 * page + (side != 0 ? 1 : 0) - 2;
  return 0;
}

// Steps (1, 0) to (1, 1) and then to (2, 0). The page advances only after side 1.
void twosided::EndImage(int kind, int* page, int* side) {
  if (kind == 0 || page == nullptr || side == nullptr) return;
  if (*side == 1) {
    *page += 1;
    *side = 0;
  } else {
    *side = 1;
  }
}

CScanSequence31::CScanSequence31() = default;

CScanSequence31::~CScanSequence31() = default;

std::uint32_t CScanSequence31::Init(CIFLoader* loader, CLBLoader* library, CPFCControl* profile, SCN_PARAM* scan,
                                    LIB_PARAM* process) {
  const std::uint32_t rc = CScanSequence0::Init(loader, library, profile, scan, process);
  // The value is taken only after a successful Init, as the scan record is read through a pointer
  // that Init has to set.
  if (rc == 0) m_nKeptPreFeed = m_pScanParam->AdfMotion.nPreFeed;
  return rc;
}

std::uint32_t CScanSequence31::OperateScanner(int operation, int value, char* text) {
  if (m_pScanParam == nullptr || m_pLoader == nullptr) return seqstatus::kMissing;
  SCN_ADF_MOTION& adf = m_pScanParam->AdfMotion;
  switch (operation) {
    case 1:
    case 2: {
      if (m_pStepTable != nullptr) return seqstatus::kTableRunning;
      // Works on a copy so that the job's own pre-feed, wait mode and feed mode survive a manual
      // positioning.
      SCN_ADF_MOTION copy = adf;
      copy.nPreFeed = 0;
      copy.nWaitMode = 0;
      copy.nFeedMode = 1;
      const std::uint32_t rc = m_pLoader->SetADFMode(&copy);
      if (status::Code(rc) != 0) return status::Code(rc);
      // Records what the device now holds. Without this, the comparison in
      // SendFeederSettingsFeedMode could match older settings and skip a send that is needed.
      m_AdfSent = copy;
      return status::Code(m_pLoader->SetPaperPos(operation == 1 ? 1 : 0));
    }
    case 3:
      if (m_pStepTable != nullptr) return seqstatus::kTableRunning;
      // Any nonzero value becomes 1. Nothing is sent here; the kept copy must change too, or the
      // next send would restore the old pre-feed.
      adf.nPreFeed = value != 0 ? 1 : 0;
      m_nKeptPreFeed = adf.nPreFeed;
      return 0;
    default: return CScanSequence0::OperateScanner(operation, value, text);
  }
}

// One image per sheet, so the side is ignored: page 1 gives 0 steps, page 3 gives 2.
std::uint32_t CScanSequence31::GetCounterSteps(int page, int, int* steps) {
  if (steps == nullptr) return seqstatus::kMissing;
  if (page < 0) return seqstatus::kRefused;
  *steps = page - 1;
  return 0;
}

std::uint32_t CScanSequence31::BuildStepTable(int kind, int detectMode, int page, int side) {
  return BuildFeederTable<CStepTableScan31>(kind, detectMode, page, side, 0);
}

// Callers must have checked the loader and the scan record. After a failed send m_AdfSent keeps
// its old content, so the settings are not mistaken for delivered ones.
std::uint32_t CScanSequence31::SendFeederSettingsFeedMode(int feedMode) {
  SCN_ADF_MOTION& adf = m_pScanParam->AdfMotion;
  adf.nFeedMode = feedMode;
  adf.nPreFeed = m_nKeptPreFeed;
  if (std::memcmp(&adf, &m_AdfSent, sizeof adf) == 0) return 0;
  // Cleared after the comparison, so a record whose bEnable differs from the last sent copy causes
  // a new send.
  adf.bEnable = 0;
  const std::uint32_t rc = m_pLoader->SetADFMode(&adf);
  if (status::Code(rc) != 0) return rc;
  m_AdfSent = adf;
  return 0;
}

int CScanSequence31::RunStep(int code, int* progress) {
  switch (code) {
    case 0x001:
    case 0x002:
    case 0x005:
    case 0x007:
    case 0x009: break;
    default: return CScanSequence0::RunStep(code, progress);
  }
  if (m_pLoader == nullptr || m_pLibrary == nullptr || m_pScanParam == nullptr || m_pProcessParam == nullptr ||
      m_pStepTable == nullptr)
    return Fail(seqstatus::kMissing);
  std::uint32_t rc = 0;
  switch (code) {
    case 0x001: rc = m_bCountersInUse != 0 ? CheckCounters(m_nPage, m_nSide) : 0; break;
    case 0x002: rc = SendFeederSettingsFeedMode(0); break;
    case 0x009: rc = SendFeederSettingsFeedMode(1); break;
    // Step 0x005 asks for position 1 and step 0x007 for position 0.
    default: rc = m_pLoader->SetPaperPos(code == 0x005 ? 1 : 0); break;
  }
  int result = 0;
  // Only the two positioning steps may wait; a pending status from the counter check or the feeder
  // settings is a failure.
  if (status::Code(rc) == status::kPending && (code == 0x005 || code == 0x007))
    result = 1;  // the device is not ready: the step runs again
  else if (status::Code(rc) != 0)
    result = Fail(rc);
  if (progress != nullptr) *progress = m_pStepTable->Progress(code, result, 0, 0);
  return result;
}

void CScanSequence31::EndImage(int kind, int* page, int* side) {
  if (kind == 0 || page == nullptr || side == nullptr) return;
  *page += 1;
  *side = 0;
}

std::uint32_t CScanSequence31::GetSideMotion(int side, LIB_SIDE_PARAM* out) { return CopySwappedSideMotion(side, out); }

CScanSequence34::CScanSequence34() = default;

CScanSequence34::~CScanSequence34() = default;

std::uint32_t CScanSequence34::GetCounterSteps(int page, int side, int* steps) {
  return twosided::CounterSteps(page, side, steps);
}

// Passes the real side as the last argument, where the one-sided sequence passes 0.
std::uint32_t CScanSequence34::BuildStepTable(int kind, int detectMode, int page, int side) {
  return BuildFeederTable<CStepTableScan31>(kind, detectMode, page, side, side);
}

// Step 0x007 reports success without calling the device; the other codes, including positioning
// step 0x005, run as in CScanSequence31.
int CScanSequence34::RunStep(int code, int* progress) {
  if (code != 0x007) return CScanSequence31::RunStep(code, progress);
  // The back side is read where the front left the sheet.
  if (progress != nullptr && m_pStepTable != nullptr) *progress = m_pStepTable->Progress(code, 0, 0, 0);
  return 0;
}

void CScanSequence34::EndImage(int kind, int* page, int* side) { twosided::EndImage(kind, page, side); }
