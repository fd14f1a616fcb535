#include "sc_control.h"

#include "sc_job.h"

#include <win32.h>
#include <win32/text.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

int low(std::uint32_t word) { return static_cast<int>(word & 0xFFFFu); }

// A failure of the browse never reads as a count.
int browse_failure(std::uint32_t word) {
  return (word & 0xFFFFu) > 32 ? static_cast<int>(word & 0xFFFFu) : static_cast<int>(word);
}

bool same_text(const char* a, std::size_t an, const char* b, std::size_t bn) {
  return std::string_view(a, strnlen(a, an)) == std::string_view(b, strnlen(b, bn));
}

void free_tables(SCN_GAMMA& gamma, SCN_DITHER& dither) {
  for (auto& g : gamma.GammaData)
    if (g.GammaData != 0) {
      GlobalFree(g.GammaData);
      g.GammaData = 0;
    }
  for (auto& d : dither.DitherData)
    if (d.DitherData != 0) {
      GlobalFree(d.DitherData);
      d.DitherData = 0;
    }
}

}  // namespace

SC_PROCESS_STATE& ScProcessState() {
  static SC_PROCESS_STATE state;
  return state;
}

// Each job loads the image library and its kits and its end frees them; the
// controller's jobs take back what an earlier job freed (the close's eject
// after the scan, say), and its end unloads them.
CSCControl::CSCControl() { w32::HoldFreedLibraries(); }
CSCControl::~CSCControl() {
  DropJob(false);
  w32::ReleaseFreedLibraries();
}

void CSCControl::DropJob(bool keepBitOrder) {
  if (m_pJob == nullptr) return;
  if (keepBitOrder) m_bOnBitOrder = m_pJob->BitOrder();
  m_pJob->End();
  delete m_pJob;
  m_pJob = nullptr;
}

int CSCControl::Initialize() {
  std::uint32_t rc = m_Loader.Load();
  if (low(rc) != 0) return low(rc);
  DropJob(false);
  m_bOnBitOrder = 1;
  return 0;
}

int CSCControl::BrowseScanner(SC_SCANNER_RECORD* records) {
  if (records == nullptr) return 0x1000;
  SCN_INFO last{};
  std::uint32_t rc = m_Profile.GetRegistInfo(&last);
  bool haveLast = low(rc) == 0;
  if (!haveLast && low(rc) != pfc::kNotRegistered) return browse_failure(rc);

  SCN_INFO list[SCN_MAX_SCANNERS]{};
  int count = 0;
  rc = m_Loader.Browse(&count, list);
  bool cut = rc == 0xFFFFFFFFu;
  if (!cut && low(rc) != 0) return browse_failure(rc);

  if (haveLast && count >= 2) {
    for (int i = 0; i < count; ++i) {
      const SCN_INFO& e = list[i];
      // The stored vendor and product are the inside ids the device reported.
      if (e.nIOType == last.nIOType && e.nInterfaceID == last.nInterfaceID &&
          same_text(e.szInterfaceId, sizeof e.szInterfaceId, last.szInterfaceId, sizeof last.szInterfaceId) &&
          same_text(e.szInsideVenderID, sizeof e.szInsideVenderID, last.szVenderID, sizeof last.szVenderID) &&
          same_text(e.szInsideProductName, sizeof e.szInsideProductName, last.szProductName,
                    sizeof last.szProductName)) {
        if (i > 0) {
          SCN_INFO moved = list[i];
          std::memmove(&list[1], &list[0], sizeof(SCN_INFO) * static_cast<std::size_t>(i));
          list[0] = moved;
        }
        for (int k = 0; k < count; ++k) list[k].nBrowsID = k;
        m_Loader.SetList(count, list);
        break;
      }
    }
  }
  rc = m_Profile.SetScannerName(count, list);
  if (low(rc) != 0) return browse_failure(rc);
  for (int i = 0; i < count; ++i) {
    SC_SCANNER_RECORD& r = records[i];
    const SCN_INFO& e = list[i];
    w32::CopyToField(r.szVendor, sizeof r.szVendor, std::string_view(e.szVenderID, strnlen(e.szVenderID, sizeof e.szVenderID)));
    w32::CopyToField(r.szProduct, sizeof r.szProduct,
                     std::string_view(e.szProductName, strnlen(e.szProductName, sizeof e.szProductName)));
    r.nBrowseIndex = static_cast<std::uint32_t>(e.nBrowsID);
    w32::CopyToField(r.szVersion, sizeof r.szVersion,
                     std::string_view(e.szVersionInfo, strnlen(e.szVersionInfo, sizeof e.szVersionInfo)));
  }
  return cut ? -1 : count;
}

int CSCControl::DeviceOnLine(const SC_SCANNER_RECORD* record) {
  if (record == nullptr) return 0x1000;
  return low(m_Loader.GetUnitStatus(static_cast<int>(record->nBrowseIndex)));
}

int CSCControl::Open(const SC_SCANNER_RECORD* record, char* rootPath) {
  if (record == nullptr || rootPath == nullptr) return 0x1000;
  const int index = static_cast<int>(record->nBrowseIndex);
  std::uint32_t rc = m_Loader.OpenScanner(index);
  if (low(rc) != 0) return low(rc);
  SCN_SPEC spec{};
  SCN_GAMMA gamma{};
  SCN_DITHER dither{};
  rc = m_Loader.GetInfomation(index, &spec, &gamma, &dither);
  if (low(rc) == 0) {
    SCN_INFO entry{};
    rc = m_Loader.GetScannerInfo(index, &entry);
    if (low(rc) == 0) rc = m_Profile.MakeProfile(&entry, &spec, &gamma, &dither, rootPath);
  }
  if (low(rc) != 0) m_Loader.CloseScanner(index);
  free_tables(gamma, dither);
  return low(rc);
}

int CSCControl::SelectMode(const SC_SCANNER_RECORD* record, int mode) {
  if (record == nullptr) return 0x1000;
  return low(m_Profile.ChangeModeProfile(mode));
}

int CSCControl::AddMode(const SC_SCANNER_RECORD* record, char* name, char* icon, char* comment) {
  if (record == nullptr || name == nullptr || icon == nullptr) return 0x1000;
  return low(m_Profile.AddModeProfile(name, icon, comment));
}

int CSCControl::DeleteMode(const SC_SCANNER_RECORD* record, char* name) {
  if (record == nullptr) return 0x1000;
  return low(m_Profile.DelModeProfile(name));
}

int CSCControl::RenameMode(const SC_SCANNER_RECORD* record, char* oldName, char* newName, char* icon, char* comment) {
  if (record == nullptr || oldName == nullptr || newName == nullptr) return 0x1000;
  return low(m_Profile.RenameModeProfile(oldName, newName, icon, comment));
}

int CSCControl::SetScanArea(const SC_SCANNER_RECORD* record, char* name, const ScanFrame* frame) {
  if (record == nullptr || name == nullptr || frame == nullptr) return 0x1000;
  SCN_PAPER_SIZE size{};
  size.nASAPCode = 0;
  size.nUnit = static_cast<std::int32_t>(frame->nUnit);
  size.Width = {frame->nWidth, static_cast<std::int32_t>(frame->nWidthFrac)};
  size.Length = {frame->nLength, static_cast<std::int32_t>(frame->nLengthFrac)};
  size.XOffset = {frame->nXOffset, static_cast<std::int32_t>(frame->nXOffsetFrac)};
  size.YOffset = {frame->nYOffset, static_cast<std::int32_t>(frame->nYOffsetFrac)};
  return low(m_Profile.AddScanArea(name, &size));
}

int CSCControl::DeleteScanArea(const SC_SCANNER_RECORD* record, char* name) {
  if (record == nullptr || name == nullptr) return 0x1000;
  return low(m_Profile.DelScanArea(name));
}

int CSCControl::RenameScanArea(const SC_SCANNER_RECORD* record, char* oldName, char* newName) {
  if (record == nullptr || oldName == nullptr || newName == nullptr) return 0x1000;
  return low(m_Profile.RenameScanArea(oldName, newName));
}

int CSCControl::GetScannerData(const SC_SCANNER_RECORD* record, int kind, int subKind, void* buffer) {
  if (record == nullptr || buffer == nullptr) return 0x1000;
  const int index = static_cast<int>(record->nBrowseIndex);
  auto* words = static_cast<std::int32_t*>(buffer);
  switch (kind) {
    case 1: {
      SCN_FEED_STATUS s;
      std::memset(&s, 0xFF, sizeof s);
      // Unknown until the device tells: a read that fails says nothing of
      // the paper (0 would be "no paper", and end a batch that goes on).
      std::fill(words, words + 6, -1);
      std::uint32_t rc = m_Loader.GetADFStatus(index, &s);
      if (low(rc) != 0) return low(rc);
      words[0] = s.nPaperExistance;
      words[1] = s.nAdfLiftUp;
      words[2] = s.nAdfCoverOpen;
      words[4] = s.nPaperJam;
      auto inverted = [](std::int32_t v) { return v == -1 ? -1 : (v == 1 ? 0 : 1); };
      words[3] = inverted(s.nRegistExistance);
      words[5] = inverted(s.nDocOnContact);
      return 0;
    }
    case 2: {
      SCN_IFC_LASTSENSE s{};
      std::memset(buffer, 0, 8);
      std::uint32_t rc = m_Loader.GetSenseData(index, &s);
      if (low(rc) != 0) return low(rc);
      std::memcpy(buffer, &s.ErrorCode, 4);
      auto* bytes = static_cast<std::uint8_t*>(buffer);
      bytes[4] = s.SenseKey;
      bytes[5] = s.SenseCode;
      bytes[6] = s.SenseQualifier;
      return 0;
    }
    case 3: {
      SCN_DITHER_DATA d{};
      std::uint32_t rc = m_Loader.GetDitherData(index, words[0], &d);
      if (low(rc) != 0) return low(rc);
      words[1] = d.nRow;
      words[2] = d.nColumn;
      words[3] = (d.nRow == 0 || d.nColumn == 0) ? 0 : static_cast<std::int32_t>(d.DitherData);
      return 0;
    }
    case 4: {
      SCN_GAMMA_DATA g{};
      std::uint32_t rc = m_Loader.GetGammaData(index, words[0], &g);
      if (low(rc) != 0) return low(rc);
      words[1] = g.GlayBit;
      words[2] = g.GlayBit == 0 ? 0 : static_cast<std::int32_t>(g.GammaData);
      return 0;
    }
    case 257: return low(m_Loader.GetMaintenamceData(index, buffer));
    case 258:
      if (subKind >= 1 && subKind <= 4) return low(m_Loader.GetAutoBinarizationData(index, subKind, buffer));
      if (subKind == 257 || subKind == 258) return low(m_Loader.GetAutoSeparationData(index, subKind, buffer));
      return 0x1010;
    case 259: return low(m_Loader.GetSensorData(index, buffer));
    case 260: return low(m_Loader.GetServiceData(index, buffer));
    case 516: return low(m_Loader.GetSkewData(index, buffer));
    default: return 0x1010;
  }
}

int CSCControl::SetScannerData(const SC_SCANNER_RECORD* record, int kind, int subKind, void* buffer) {
  if (record == nullptr || buffer == nullptr) return 0x1000;
  const int index = static_cast<int>(record->nBrowseIndex);
  auto* words = static_cast<std::int32_t*>(buffer);
  switch (kind) {
    case 3: {
      std::uint8_t rows = static_cast<std::uint8_t>(words[1]);
      std::uint8_t columns = static_cast<std::uint8_t>(words[2]);
      bool both = rows != 0 && columns != 0;
      if (both && words[3] == 0) return 0x1000;
      SCN_DITHER_DATA d{};
      d.nRow = rows;
      d.nColumn = columns;
      if (both) d.DitherData = static_cast<SCN_HANDLE>(words[3]);
      return low(m_Loader.SetDitherData(index, words[0], &d));
    }
    case 4: {
      std::uint8_t bits = static_cast<std::uint8_t>(words[1]);
      if (bits != 0 && words[2] == 0) return 0x1000;
      SCN_GAMMA_DATA g{};
      g.nGammaID = static_cast<std::uint8_t>(words[0]);
      g.GlayBit = bits;
      if (bits != 0) g.GammaData = static_cast<SCN_HANDLE>(words[2]);
      return low(m_Loader.SetGammaData(index, words[0], &g));
    }
    case 257: return low(m_Loader.SetMaintenamceData(index, buffer));
    case 258:
      if (subKind == 4) return low(m_Loader.SetAutoBinarizationData(index, 4, buffer));
      if (subKind == 258) return low(m_Loader.SetAutoSeparationData(index, 258, buffer));
      return 0x1010;
    default: return 0x1010;
  }
}

int CSCControl::StartJob(const SC_SCANNER_RECORD* record) {
  if (record == nullptr) return 0x1000;
  if (m_pJob != nullptr) return 0x2105;
  SCN_INFO entry{};
  std::uint32_t rc = m_Loader.GetScannerInfo(static_cast<int>(record->nBrowseIndex), &entry);
  if (low(rc) != 0) return low(rc);
  m_pJob = new (std::nothrow) CSCJob;
  if (m_pJob == nullptr) return 0x1020;
  rc = m_pJob->Start(&entry, &m_Loader, &m_Profile, m_bOnBitOrder);
  if (rc != 0) {
    DropJob(false);
    return low(rc);
  }
  return 0;
}

int CSCControl::EndJob(const SC_SCANNER_RECORD* record) {
  if (record == nullptr) return 0x1000;
  DropJob(true);
  return 0;
}

namespace {

// Sequence answers: the progress values -1..-4 pass unchanged, status words
// as their low 16 bits.
int job_answer(std::uint32_t rc) {
  const auto signedAnswer = static_cast<std::int32_t>(rc);
  if (signedAnswer < 0 && signedAnswer >= -4) return signedAnswer;
  return low(rc);
}

}  // namespace

int CSCControl::GetImageSize(ScanFrame* frame, int* progress) {
  if (m_pJob == nullptr) return 0x2106;
  SCN_PAPER_SIZE size{};
  const std::uint32_t rc = m_pJob->GetImageSize(&size, progress);
  if (rc == 0) {
    *frame = ScanFrame{};
    frame->nUnit = static_cast<std::uint32_t>(size.nUnit);
    frame->nWidth = size.Width.Whole;
    frame->nLength = size.Length.Whole;
  }
  return job_answer(rc);
}

int CSCControl::DetectDocumentSize(ScanFrame* frame, int* progress) {
  if (m_pJob == nullptr) return 0x2106;
  SCN_PAPER_SIZE size{};
  const std::uint32_t rc = m_pJob->DetectDocumentSize(&size, progress);
  if (rc == 0) {
    frame->nPaperSize = size.nASAPCode;
    frame->nUnit = static_cast<std::uint32_t>(size.nUnit);
    frame->nXOffset = size.XOffset.Whole;
    frame->nXOffsetFrac = static_cast<std::uint32_t>(size.XOffset.Frac);
    frame->nYOffset = size.YOffset.Whole;
    frame->nYOffsetFrac = static_cast<std::uint32_t>(size.YOffset.Frac);
    frame->nWidth = size.Width.Whole;
    frame->nWidthFrac = static_cast<std::uint32_t>(size.Width.Frac);
    frame->nLength = size.Length.Whole;
    frame->nLengthFrac = static_cast<std::uint32_t>(size.Length.Frac);
  }
  return job_answer(rc);
}

int CSCControl::GetImageDIB(std::uint32_t block, HGLOBAL* dib, int* progress) {
  if (m_pJob == nullptr) return 0x2106;
  return job_answer(m_pJob->GetImageDIB(block, dib, progress));
}

int CSCControl::GetImageMemory(void* buffer, std::uint32_t size, int compression, std::uint32_t* written,
                               int* progress) {
  if (m_pJob == nullptr) return 0x2106;
  int library = 0;
  switch (compression) {
    case 1: library = 1; break;
    case 2: library = 2; break;
    case 3: library = 3; break;
    case 17: library = 4; break;
    default: library = 0; break;
  }
  return job_answer(m_pJob->GetImageMemory(buffer, size, library, written, progress));
}

int CSCControl::GetImageFile(char* path, int format, std::uint32_t block, int* progress) {
  if (format != 0 && format != 1) return 0x230C;
  if (m_pJob == nullptr) return 0x2106;
  return job_answer(m_pJob->GetImageFile(path, format, block, progress));
}

int CSCControl::GetImagePreview(std::uint32_t block, HGLOBAL* dib, int* progress) {
  if (m_pJob == nullptr) return 0x2106;
  return job_answer(m_pJob->GetImagePreview(block, dib, progress));
}

int CSCControl::StopImageTransfer() {
  if (m_pJob == nullptr) return 0x2106;
  return job_answer(m_pJob->StopImageTransfer());
}

int CSCControl::OperateScanner(int operation, int value, char* text) {
  if (m_pJob == nullptr) return 0x2106;
  return job_answer(m_pJob->OperateScanner(operation, value, text));
}

int CSCControl::GetPaletteData(SC_PALETTE* palette) {
  if (m_pJob == nullptr) return 0x2106;
  SCN_PALETTE source{};
  const std::uint32_t rc = m_pJob->GetPaletteData(&source);
  if (rc == 0) {
    *palette = SC_PALETTE{};
    palette->dwCount = source.dwCount;
    palette->dwKind = source.dwKind;
    for (int i = 0; i < 256; ++i) {
      palette->Entry[i].index = source.Entry[i].index;
      palette->Entry[i].red = source.Entry[i].red;
      palette->Entry[i].green = source.Entry[i].green;
      palette->Entry[i].blue = source.Entry[i].blue;
    }
  }
  return job_answer(rc);
}

int CSCControl::Close(const SC_SCANNER_RECORD* record) {
  if (record == nullptr) return 0x1000;
  const int index = static_cast<int>(record->nBrowseIndex);
  SCN_INFO entry{};
  std::uint32_t rc = m_Loader.GetScannerInfo(index, &entry);
  if (low(rc) != 0) return low(rc);
  rc = m_Loader.CloseScanner(index);
  if (low(rc) != 0) return low(rc);
  return low(m_Profile.SetRegistInfo(&entry));
}

int CSCControl::Discard() {
  DropJob(false);
  m_Loader.DiscardAll();
  return 0;
}
