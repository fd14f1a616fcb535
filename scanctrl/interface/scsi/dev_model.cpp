#include "dev_model.h"

#include "global_block.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr BYTE kPageUnits = 0x03;
constexpr BYTE kPageWhiteBalance = 0x20;
constexpr BYTE kPageFeeder = 0x26;
constexpr BYTE kPageImprinter = 0x27;
constexpr BYTE kPageWaitMode = 0x2B;
constexpr int kImprintTypeCode = 0x80;
constexpr int kImprintMax = 19;

BYTE low(int v) { return static_cast<BYTE>(v & 0xFF); }

// Feeder page byte 2 of families 0, 1 and 3: feeder off, front only, or both sides.
BYTE feeder_control(const SCN_ADF_MOTION& adf) {
  if (adf.nADFControl == 0) return 0;
  return (adf.nSide == 0 || adf.nSide == 2) ? 1 : 2;
}

// Feeder page byte 2 of families 2 and 4: a side code, and the feed-mode bit.
BYTE feeder_side_code(const SCN_ADF_MOTION& adf) {
  BYTE code = 0;
  if (adf.nADFControl != 0) {
    switch (adf.nSide) {
      case 0: code = 0x01; break;
      case 1: code = 0x10; break;
      case 2: code = 0x01; break;
      case 3: code = 0x04; break;
      case 4: code = 0x08; break;
      default: code = 0; break;
    }
  }
  return static_cast<BYTE>(code | low(adf.nFeedMode << 7));
}

}  // namespace

CDevModel::CDevModel(const DEV_IDENTITY& identity, std::unique_ptr<CDevCommand> command,
                     std::span<const SENSE_TABLE_ROW> table)
    : m_pCommand(std::move(command)) {
  std::memcpy(m_szVendorID, identity.szVendorID, sizeof m_szVendorID);
  std::memcpy(m_szProductID, identity.szProductID, sizeof m_szProductID);
  std::memcpy(m_szRevision, identity.szRevision, sizeof m_szRevision);
  m_pCommand->SetWaitMode(FALSE);
  m_pCommand->InstallSenseTable(table.data(), static_cast<int>(table.size()));
}

CDevModel::~CDevModel() = default;

DWORD CDevModel::GetSenseData(SCN_IFC_LASTSENSE* sense) { return m_pCommand->ReadLastSense(sense); }
DWORD CDevModel::OperateHardEndorser(int, char*) { return kDevUnsupported; }
DWORD CDevModel::SetHardEndorser(int) { return kDevUnsupported; }

DWORD CDevModel::ReserveUnit() { return m_pCommand->ReserveUnit(); }
DWORD CDevModel::ReleaseUnit() { return m_pCommand->ReleaseUnit(); }
DWORD CDevModel::SetPaperPos(int position) { return m_pCommand->ObjectPosition(position, 0); }
DWORD CDevModel::TestUnitReady() { return m_pCommand->TestUnitReady(); }
DWORD CDevModel::GetUnitStatus() { return m_pCommand->UnitStatus(); }

DWORD CDevModel::SelectPage(BYTE page, const BYTE (&bytes)[6]) {
  CGlobalBlock list(12);
  if (!list) return kDevNoMemory;
  BYTE* p = list.Data();
  p[4] = page;
  p[5] = 6;
  std::memcpy(p + 6, bytes, 6);
  return m_pCommand->ModeSelect(12, p);
}

DWORD CDevModel::SetCommonPages(const SCN_MOTION* motion) {
  const BYTE units[6] = {2, 0, 0x00, 0x01, 0, 0};  // unit 2, divisor 1
  if (DWORD r = SelectPage(kPageUnits, units)) return r;
  const BYTE balance[6] = {static_cast<BYTE>(low(motion->bWhiteBalance) == 0 ? 1 : 0), 0, 0, 0, 0, 0};
  return SelectPage(kPageWhiteBalance, balance);
}

DWORD CDevModel::SelectWaitModePage(int mode) {
  // Leaving the wait mode ends a posted command nobody collected first.
  if (mode == 0) m_pCommand->AbandonPosted();
  const BYTE page[6] = {low(mode), 0, 0, 0, 0, 0};
  DWORD r = SelectPage(kPageWaitMode, page);
  m_pCommand->SetWaitMode(mode != 0);
  return r;
}

DWORD CDevModel::SelectImprinter(int stamp) {
  const BYTE page[6] = {low(stamp), 0, 0, 0, 0, 0};
  return SelectPage(kPageImprinter, page);
}

DWORD CDevModel::SelectFeederPageWithWait(SCN_ADF_MOTION* adf) {
  if (adf->nWaitMode == 0) m_pCommand->AbandonPosted();
  const BYTE page[6] = {feeder_control(*adf), low((adf->nWaitMode << 1) | (adf->nPreFeed << 2)),
                        static_cast<BYTE>(adf->nWaitMode == 1 ? 10 : 0), 0, 0, 0};
  DWORD r = SelectPage(kPageFeeder, page);
  m_AdfMotion = *adf;  // kept whatever the device answered
  return r;
}

DWORD CDevModel::SetParamWithImprinter(SCN_MOTION* motion) {
  if (!motion) return kDevMissing;
  if (DWORD r = SetCommonPages(motion)) return r;
  DWORD r = 0;
  if (m_Spec.nEndorserUnit != 0) r = SetEndorser(motion->nStamp, &motion->Endorser);
  m_Motion = *motion;
  return r;
}

DWORD CDevModel::SelectImprint(int stamp, SCN_MOTION_ENDORSER* endorser) {
  if (!endorser) return kDevMissing;
  if (endorser->nDataSize == 0) stamp = 0;
  if (DWORD r = SelectImprinter(stamp)) return r;
  if (stamp == 0) return 0;
  return SendImprintText(endorser->EndorserData.szText, endorser->nDataSize);
}

DWORD CDevModel::SendImprintText(const char* text, int length) {
  const int n = std::clamp(length, 0, kImprintMax);
  CGlobalBlock block(kImprintMax);
  if (!block) return kDevNoMemory;
  if (n) std::memcpy(block.Data(), text, static_cast<std::size_t>(n));
  return m_pCommand->Send(kImprintTypeCode, 0, static_cast<DWORD>(n), block.Data());
}

// ---- Family 0 ----

CDevModel0::CDevModel0(const DEV_IDENTITY& identity, std::unique_ptr<CDevCommand> command)
    : CDevModel(identity, std::move(command), DevModelSenseTable(0)) {}

std::span<const SENSE_TABLE_ROW> CDevModel0::SenseTable() const { return DevModelSenseTable(0); }

DWORD CDevModel0::SetADFMode(SCN_ADF_MOTION* adf) {
  if (!adf) return kDevMissing;
  const BYTE page[6] = {feeder_control(*adf), low(adf->nPreFeed << 2), 0, 0, 0, 0};
  if (DWORD r = SelectPage(kPageFeeder, page)) return r;
  DWORD r = ScanWaitMode(adf->nWaitMode);
  m_AdfMotion = *adf;
  return r;
}

DWORD CDevModel0::ScanWaitMode(int mode) { return SelectWaitModePage(mode); }

DWORD CDevModel0::SetParam(SCN_MOTION* motion) { return SetParamWithImprinter(motion); }

DWORD CDevModel0::SetEndorser(int stamp, SCN_MOTION_ENDORSER* endorser) { return SelectImprint(stamp, endorser); }

DWORD CDevModel0::OperateHardEndorser(int kind, char* text) {
  if (m_Spec.nEndorserUnit == 0) return kDevUnsupported;
  if (kind != 32 && kind != 33) return kDevUnsupported;
  if (!text) return kDevMissing;
  if (kind == 33) {
    const int n = static_cast<int>(strnlen(text, kImprintMax));
    return SendImprintText(text, n);
  }
  CGlobalBlock block(kImprintMax);
  if (!block) return kDevNoMemory;
  DWORD received = 0;
  DWORD r = m_pCommand->Read(kImprintTypeCode, 0, kImprintMax, block.Data(), &received);
  if (r == 0) std::memcpy(text, block.Data(), std::min<DWORD>(received, kImprintMax));
  return r;
}

DWORD CDevModel0::SetHardEndorser(int kind) {
  if (m_Spec.nEndorserUnit == 0) return kDevUnsupported;
  int on;
  if (kind == 16)
    on = 1;
  else if (kind == 17)
    on = 0;
  else
    return kDevUnsupported;
  DWORD r = SelectImprinter(on);
  if (r == 0) m_Motion.nStamp = on;
  return r;
}

// ---- Families 1 and 3: the wait mode travels in the feeder page ----

CDevModel1::CDevModel1(const DEV_IDENTITY& identity, std::unique_ptr<CDevCommand> command)
    : CDevModel(identity, std::move(command), DevModelSenseTable(1)) {}

std::span<const SENSE_TABLE_ROW> CDevModel1::SenseTable() const { return DevModelSenseTable(1); }

DWORD CDevModel1::SetADFMode(SCN_ADF_MOTION* adf) {
  if (!adf) return kDevMissing;
  return SelectFeederPageWithWait(adf);
}

DWORD CDevModel1::ScanWaitMode(int mode) {
  SCN_ADF_MOTION copy = m_AdfMotion;
  copy.nWaitMode = mode;
  return SetADFMode(&copy);
}

DWORD CDevModel1::SetParam(SCN_MOTION* motion) {
  if (!motion) return kDevMissing;
  DWORD r = SetCommonPages(motion);
  m_Motion = *motion;
  return r;
}

CDevModel3::CDevModel3(const DEV_IDENTITY& identity, std::unique_ptr<CDevCommand> command)
    : CDevModel(identity, std::move(command), DevModelSenseTable(3)) {}

std::span<const SENSE_TABLE_ROW> CDevModel3::SenseTable() const { return DevModelSenseTable(3); }

DWORD CDevModel3::SetADFMode(SCN_ADF_MOTION* adf) {
  if (!adf) return kDevMissing;
  return SelectFeederPageWithWait(adf);
}

DWORD CDevModel3::ScanWaitMode(int mode) {
  SCN_ADF_MOTION copy = m_AdfMotion;
  copy.nWaitMode = mode;
  return SetADFMode(&copy);
}

DWORD CDevModel3::SetParam(SCN_MOTION* motion) {
  if (!motion) return kDevMissing;
  DWORD r = SetCommonPages(motion);
  m_Motion = *motion;
  return r;
}

// ---- Families 2 and 4 ----

CDevModel2::CDevModel2(const DEV_IDENTITY& identity, std::unique_ptr<CDevCommand> command)
    : CDevModel(identity, std::move(command), DevModelSenseTable(2)) {}

CDevModel2::CDevModel2(const DEV_IDENTITY& identity, std::unique_ptr<CDevCommand> command,
                       std::span<const SENSE_TABLE_ROW> table)
    : CDevModel(identity, std::move(command), table) {}

std::span<const SENSE_TABLE_ROW> CDevModel2::SenseTable() const { return DevModelSenseTable(2); }

DWORD CDevModel2::SetADFMode(SCN_ADF_MOTION* adf) {
  if (!adf) return kDevMissing;
  if (adf->nFeedMode == 1) adf->nPreFeed = 0;  // the caller's record reads 0 afterwards
  const BYTE page[6] = {feeder_side_code(*adf), low(adf->nPreFeed << 2), 0, 0, 0, 0};
  if (DWORD r = SelectPage(kPageFeeder, page)) return r;
  DWORD r = ScanWaitMode(adf->nWaitMode);
  m_AdfMotion = *adf;
  return r;
}

DWORD CDevModel2::ScanWaitMode(int mode) { return SelectWaitModePage(mode); }

DWORD CDevModel2::SetParam(SCN_MOTION* motion) { return SetParamWithImprinter(motion); }

DWORD CDevModel2::SetEndorser(int stamp, SCN_MOTION_ENDORSER* endorser) { return SelectImprint(stamp, endorser); }

CDevModel4::CDevModel4(const DEV_IDENTITY& identity, std::unique_ptr<CDevCommand> command)
    : CDevModel2(identity, std::move(command), DevModelSenseTable(4)) {}

std::span<const SENSE_TABLE_ROW> CDevModel4::SenseTable() const { return DevModelSenseTable(4); }

CDevModel* CreateDevModel(int class_number, const DEV_IDENTITY& identity, std::unique_ptr<CDevCommand> command) {
  if (!command) return nullptr;
  try {
    switch (class_number) {
      case 0: return new CDevModel0(identity, std::move(command));
      case 1: return new CDevModel1(identity, std::move(command));
      case 2: return new CDevModel2(identity, std::move(command));
      case 3: return new CDevModel3(identity, std::move(command));
      case 4: return new CDevModel4(identity, std::move(command));
      default: return nullptr;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
