// The device model classes' device information, gamma tables and dither
// patterns, scan window, image transfer, stop, feeder status and paper size.

#include "dev_model.h"

#include "byte_order.h"
#include "global_block.h"
#include "paper_tables.h"

#include <status_words.h>
#include <win32/memory.h>
#include <win32/system.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr int kTypeDither = 0x02;
constexpr int kTypeGamma = 0x03;
constexpr int kTypeImage = 0x00;
constexpr int kTypePaperSize = 0x81;
constexpr int kTypePaperLength = 0x84;
constexpr int kTypeFeederStatus = 0x86;
constexpr int kPageIdentity = 0xC0;
constexpr int kPageResolution = 0xF0;
constexpr DWORD kResolutionPageLength = 30;
// The two leading bytes plus 256 table bytes, so a 16 by 16 pattern is the largest square one a
// read can carry.
constexpr DWORD kDitherReadLength = 258;
constexpr int kGammaTables = 4;
constexpr int kDitherPatterns = 10;
constexpr DWORD kWindowBlock = 328;      // header and one window descriptor
// Eight header bytes and twice 320 descriptor bytes: 8 + 640 = 648.
constexpr DWORD kTwoWindowBlock = 648;   // header and two descriptors
constexpr DWORD kDescriptor = 320;
constexpr DWORD kSendLimit = 0xFFFFFF;   // the 3-byte transfer length of SEND
constexpr DWORD kStopRetries = 5;
constexpr DWORD kStopRetryWaitMs = 1000;

// Keeps the low eight bits only, so a setting outside 0 to 255 wraps: 256 is sent as 0 and -1 as
// 255.
BYTE low(std::uint32_t v) { return static_cast<BYTE>(v & 0xFF); }
std::uint32_t u(int v) { return static_cast<std::uint32_t>(v); }

void put(BYTE* at, std::uint32_t value, int n) { CByteOrder::ToBigEndian(&value, sizeof value, at, n); }

std::uint32_t get(const BYTE* at, int n) {
  std::uint32_t value = 0;
  CByteOrder::FromBigEndian(at, sizeof value, &value, n);
  return value;
}

int as_int(std::uint32_t v) { return static_cast<int>(v); }

// The halftone pattern and kind bytes of a dither setting: 99 is error
// diffusion (kind 3, pattern 1); a pattern of 0 is sent as 1.
BYTE halftone_pattern(int dither) { return dither == 99 ? 1 : dither == 0 ? 1 : low(u(dither)); }
BYTE halftone_kind(int dither) { return dither == 99 ? 3 : 2; }

// A movable, zero-initialised block holding n bytes copied from source (of
// which only available are real: the rest stay 0); 0 when it cannot be had.
HGLOBAL new_table(const BYTE* source, SIZE_T n, SIZE_T available) {
  // GMEM_ZEROINIT is what makes the tail beyond the available bytes read as 0; the copy below
  // never touches it.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, n);
  if (!h) return 0;
  auto* p = static_cast<BYTE*>(GlobalLock(h));
  if (!p) {
    GlobalFree(h);
    return 0;
  }
  if (available) std::memcpy(p, source, std::min(n, available));
  GlobalUnlock(h);
  return h;
}

}  // namespace

// ---- Device information, gamma tables and dither patterns ----

DWORD CDevModel::GammaReadLength() const { return ClassNumber() == 3 ? 258 : 1026; }

// The steps run in order and the first failure ends them. Gamma or dither tables read before the
// failure stay in the caller's records, and their blocks are the caller's to free. The records are
// cleared without freeing handles already in them, so earlier tables must be released before the
// call.
DWORD CDevModel::GetInfomation(SCN_SPEC* spec, SCN_GAMMA* gamma, SCN_DITHER* dither) {
  if (!spec || !gamma || !dither) return kDevMissing;
  std::memset(spec, 0, sizeof *spec);
  std::memset(gamma, 0, sizeof *gamma);
  std::memset(dither, 0, sizeof *dither);
  // The identity strings are fixed fields of the browse entry, copied whole.
  std::memcpy(spec->szVenderID, m_szVendorID, sizeof m_szVendorID);
  std::memcpy(spec->szProductID, m_szProductID, sizeof m_szProductID);
  std::memcpy(spec->szProductRevisionLevel, m_szRevision, sizeof m_szRevision);
  DWORD r = ReadIdentityPage(spec);
  if (r == 0) r = ReadResolutionPage(spec);
  if (r == 0) r = ReadGammaTables(gamma);
  if (r == 0) r = ReadDitherPatterns(dither);
  // Kept even after a failed step, so the copy may be only partly filled; GetPaperSize falls back
  // on its basic resolutions.
  m_Spec = *spec;
  return r;
}

// The page length follows the family because the longer pages carry more fields: the memory size
// at bytes 20 to 23 lies only within the 24 bytes of family 4. A failed INQUIRY returns before any
// field is written.
DWORD CDevModel::ReadIdentityPage(SCN_SPEC* spec) {
  const int family = ClassNumber();
  const DWORD length = family == 2 ? 20 : family == 4 ? 24 : 16;
  CGlobalBlock block(length);
  if (!block) return kDevNoMemory;
  if (DWORD r = m_pCommand->Inquiry(1, kPageIdentity, length, block.Data())) return r;
  const BYTE* p = block.Data();  // bytes the device did not send read as 0
  const bool ipu = p[6] & 0x01;
  switch (family) {
    case 2:
    case 4:
      // Families 2 and 4 report a feeder code that is translated rather than passed on: code 3
      // becomes 4, and code 1 becomes 0x11 in family 4 but stays 1 in family 2. Unknown codes
      // become 0.
      switch (p[4]) {
        case 1: spec->nAdfID = family == 4 ? 0x11 : 1; break;
        case 2: spec->nAdfID = 2; break;
        case 3: spec->nAdfID = 4; break;
        default: spec->nAdfID = 0; break;
      }
      spec->nIpuProcessing = 8;
      break;
    case 3:
      spec->nAdfID = p[4] == 1 ? 0x11 : p[4];
      spec->nIpuProcessing = ipu ? 15 : 12;
      break;
    default:
      spec->nAdfID = p[4];
      spec->nIpuProcessing = ipu ? 15 : family == 0 ? 0 : 12;
      break;
  }
  spec->nEndorserUnit = p[5];
  spec->nImageComposition = p[7];
  spec->nImageDataProcessing = as_int(get(p + 8, 2));
  // The mask clears bits 3 and 4 and also everything above bit 7, since the field was read from
  // two bytes: 0x01FF becomes 0xE7.
  if (family == 0 && !ipu) spec->nImageDataProcessing &= 0xE7;
  spec->nCompress = p[10];
  spec->bMarkerRecognition = p[11] != 0;
  spec->bSizeRecognition = p[12] != 0;
  spec->nMax_X_OutputPixel = as_int(get(p + 14, 2));
  if (family == 4) spec->nAvailableMemSize = as_int(get(p + 20, 4));
  return 0;
}

// Runs after ReadIdentityPage, which has already stored the memory size of family 4; that is why
// the family is left out of the choice below. Families 0, 1 and 3 get -1 and family 2 a fixed
// figure.
DWORD CDevModel::ReadResolutionPage(SCN_SPEC* spec) {
  CGlobalBlock block(kResolutionPageLength);
  if (!block) return kDevNoMemory;
  if (DWORD r = m_pCommand->Inquiry(1, kPageResolution, kResolutionPageLength, block.Data())) return r;
  const BYTE* p = block.Data();
  const int family = ClassNumber();
  spec->bTruID = 0;
  if (family == 2)
    spec->nAvailableMemSize = 0xFFFF0;
  else if (family != 4)
    spec->nAvailableMemSize = -1;
  // One byte holds both steps, X in the high four bits and Y in the low four: 0x21 gives 2 for X
  // and 1 for Y.
  spec->nResolutionXStep = p[9] >> 4;
  spec->nResolutionYStep = p[9] & 0x0F;
  spec->nBasic_X_Resolution = as_int(get(p + 5, 2));
  spec->nBasic_Y_Resolution = as_int(get(p + 7, 2));
  spec->nMax_X_Resolution = as_int(get(p + 10, 2));
  spec->nMax_Y_Resolution = as_int(get(p + 12, 2));
  spec->nMin_X_Resolution = as_int(get(p + 14, 2));
  spec->nMin_Y_Resolution = as_int(get(p + 16, 2));
  spec->lWindowWidth = as_int(get(p + 20, 4));
  spec->lWindowLength = as_int(get(p + 24, 4));
  return 0;
}

// The size of the table comes from its own leading bytes, is checked against the read length, and
// only then is a block allocated. The outputs first and second are written before that allocation,
// so a caller that passes fields of its record must reset them when this fails. On success the new
// block belongs to the caller.
DWORD CDevModel::ReadTable(int type, int qualifier, DWORD length, BYTE* first, BYTE* second, HGLOBAL* table,
                           bool* table_failed) {
  *table = 0;
  if (table_failed) *table_failed = false;
  CGlobalBlock block(length);
  if (!block) return kDevNoMemory;
  DWORD received = 0;
  DWORD r = m_pCommand->Read(type, qualifier, length, block.Data(), &received);
  if (r != 0 && r != status::kEndOfData) return r;  // a short answer is an answer
  // Caps the count so the copy below cannot run past the work block, whatever the transport
  // reports.
  received = std::min(received, length);
  const BYTE* p = block.Data();
  // A table the read cannot carry is not the device's table: nothing of it is taken.
  SIZE_T n = 0;
  if (type == kTypeGamma) {
    // The second byte is the number of grey bits, and the table has 2 to that power bytes. A read
    // of 1026 takes up to 10 bits (1024 bytes) and one of 258 up to 8 bits (256 bytes). The test
    // against 31 comes first so that the shift stays within the width of SIZE_T.
    if (p[1] >= 31 || (p[1] && (SIZE_T{1} << p[1]) > length - 2)) return m_pCommand->BadDataStatus();
    n = p[1] ? SIZE_T{1} << p[1] : 0;
  } else {
    // Rows times columns: 16 by 16 gives 256 and fits a read of 258, while 16 by 17 gives 272 and
    // is refused.
    n = static_cast<SIZE_T>(p[0]) * p[1];
    if (n > length - 2) return m_pCommand->BadDataStatus();
  }
  *first = p[0];
  *second = p[1];
  // An empty table is a success with a handle of 0, so callers must tell it from a failure by the
  // return code.
  if (n == 0) return 0;
  // Never beyond the bytes received: what the device did not send reads 0.
  *table = new_table(p + 2, n, received > 2 ? received - 2 : 0);
  if (*table) return 0;
  if (table_failed) *table_failed = true;
  return kDevNoMemory;
}

DWORD CDevModel::ReadGammaTables(SCN_GAMMA* gamma) {
  for (int id = 0; id < kGammaTables; ++id) {
    SCN_GAMMA_DATA& e = gamma->GammaData[id];
    HGLOBAL table = 0;
    DWORD r = ReadTable(kTypeGamma, id, GammaReadLength(), &e.nGammaID, &e.GlayBit, &table);
    if (r != 0) {
      // ReadTable may already have filled the id and bits when its allocation fails; the reset
      // keeps a half-filled entry out of the record. The count still covers only the entries
      // before this one.
      e = SCN_GAMMA_DATA{};
      return r;
    }
    e.GammaData = table;
    gamma->nGammaCount = id + 1;
  }
  return 0;
}

DWORD CDevModel::ReadDitherPatterns(SCN_DITHER* dither) {
  const int family = ClassNumber();
  if (family != 2 && family != 4) return 0;  // the other families report none at open
  for (int i = 0; i < kDitherPatterns; ++i) {
    SCN_DITHER_DATA& e = dither->DitherData[i];
    HGLOBAL table = 0;
    // The device numbers its patterns from 1 and the record from 0: entry 0 holds pattern 1 and
    // entry 9 pattern 10.
    DWORD r = ReadTable(kTypeDither, i + 1, kDitherReadLength, &e.nRow, &e.nColumn, &table);
    if (r != 0) {
      e = SCN_DITHER_DATA{};
      return r;
    }
    e.DitherData = table;
    dither->nDitherCount = i + 1;
  }
  return 0;
}

// Reads into locals first, so a failed read leaves the caller's record as it was; only a table
// block that could not be allocated clears it. A new handle replaces the old one without freeing
// it, so the caller must release the old block itself.
DWORD CDevModel::GetGammaData(int id, SCN_GAMMA_DATA* gamma) {
  if (!gamma) return kDevMissing;
  BYTE gamma_id = 0, bits = 0;
  HGLOBAL table = 0;
  bool table_failed = false;
  DWORD r = ReadTable(kTypeGamma, id, GammaReadLength(), &gamma_id, &bits, &table, &table_failed);
  if (table_failed) *gamma = SCN_GAMMA_DATA{};
  if (r != 0) return r;
  gamma->nGammaID = gamma_id;
  gamma->GlayBit = bits;
  if (table) gamma->GammaData = table;
  return 0;
}

DWORD CDevModel::GetDitherData(int id, SCN_DITHER_DATA* dither) {
  if (!dither) return kDevMissing;
  BYTE rows = 0, columns = 0;
  HGLOBAL table = 0;
  bool table_failed = false;
  DWORD r = ReadTable(kTypeDither, id, kDitherReadLength, &rows, &columns, &table, &table_failed);
  if (table_failed) *dither = SCN_DITHER_DATA{};
  if (r != 0) return r;
  dither->nRow = rows;
  dither->nColumn = columns;
  if (table) dither->DitherData = table;
  return 0;
}

DWORD CDevModel::SendTable(int type, int qualifier, BYTE first, BYTE second, SIZE_T size, HGLOBAL table) {
  // The limit allows for the two leading bytes, so size + 2 still fits the three-byte length; it
  // also keeps the addition and the cast to DWORD below from overflowing.
  if (size > kSendLimit - 2) return kDevMissing;  // no SEND can carry it
  const BYTE* source = nullptr;
  if (size > 0) {
    // The caller's block must hold the whole table.
    if (!table || GlobalSize(table) < size) return kDevMissing;
    source = static_cast<const BYTE*>(GlobalLock(table));
    if (!source) return kDevMissing;
  }
  CGlobalBlock block(size + 2);
  if (!block) {
    // Every path after the lock must unlock once, or the caller's block stays locked.
    if (source) GlobalUnlock(table);
    return kDevNoMemory;
  }
  BYTE* p = block.Data();
  p[0] = first;
  p[1] = second;
  // The source is null only for an empty table; then just the two leading bytes are sent.
  if (source) {
    std::memcpy(p + 2, source, size);
    GlobalUnlock(table);
  }
  return m_pCommand->Send(type, qualifier, static_cast<DWORD>(size + 2), p);
}

DWORD CDevModel::SetGammaData(int id, SCN_GAMMA_DATA* gamma) {
  if (!gamma) return kDevMissing;
  // Keeps the shift below defined on a 32-bit SIZE_T. The real ceiling comes from SendTable: 23
  // bits give 8388608 bytes and pass, 24 bits give 16777216 and exceed the SEND limit.
  if (gamma->GlayBit >= 32) return kDevMissing;
  const SIZE_T n = gamma->GlayBit ? SIZE_T{1} << gamma->GlayBit : 0;
  return SendTable(kTypeGamma, id, gamma->nGammaID, gamma->GlayBit, n, gamma->GammaData);
}

DWORD CDevModel::SetDitherData(int id, SCN_DITHER_DATA* dither) {
  if (!dither) return kDevMissing;
  const SIZE_T n = static_cast<SIZE_T>(dither->nRow) * dither->nColumn;
  return SendTable(kTypeDither, id, dither->nRow, dither->nColumn, n, dither->DitherData);
}

// ---- Scan window ----

void BuildWindowDescriptor(int family, BYTE* d, const SCN_WINDOW* window) {
  const SCN_WINDOW_IMAGE& w = window->Image;
  // Compositions 0 and 1 are sent with one bit per pixel, all others with eight. The choice also
  // decides where the bit order flag goes below.
  const bool bilevel = w.nImageComposition == 0 || w.nImageComposition == 1;
  d[0] = 0;
  put(d + 2, u(w.nXResolution), 2);
  put(d + 4, u(w.nYResolution), 2);
  put(d + 6, u(w.lXOffset), 4);
  put(d + 10, u(w.lYOffset), 4);
  put(d + 14, u(w.lWidth), 4);
  put(d + 18, u(w.lLength), 4);
  d[22] = low(u(w.nBrightness));
  d[23] = low(u(w.nThreshold));
  d[24] = low(u(w.nContrast));
  d[25] = low(u(w.nImageComposition));
  d[26] = bilevel ? 1 : 8;
  d[27] = halftone_kind(w.nDither);
  d[28] = halftone_pattern(w.nDither);
  d[29] = bilevel ? low((u(w.bOnBitOrder) << 7) | 3) : 3;
  put(d + 30, (u(w.bMirror) << 7) | 7, 2);
  // Filter 2 goes out as 3; other values go unchanged.
  const std::uint32_t filter = w.nFilter == 2 ? 3 : u(w.nFilter);
  // The bit order flag sits in bit 7 of byte 29 for bilevel images but here for the others. A grey
  // window with bit order 1, filter 2 and gamma 1 gives 0x80 | 0x30 | 0x01 = 0xB1.
  d[42] = bilevel ? low((filter << 4) | u(w.nGamma)) : low((u(w.bOnBitOrder) << 7) | (filter << 4) | u(w.nGamma));
  std::uint32_t noise = u(w.bSmoothing) << 6;
  // The level is stored less one, with bit 7 telling that removal is on: level 3 gives 0x82, or
  // 0xC2 with smoothing. Level 0 leaves bit 7 clear.
  if (w.nNoiseRemoval != 0) noise |= 0x80 | (u(w.nNoiseRemoval) - 1);
  if (family == 1 || family == 3) {
    if (w.bBolding) noise |= 0x10;
    // The edge bits include the bolding bit, so with both settings on the result is the same as
    // for edge extraction alone.
    if (w.bEdgeExtraction) noise |= 0x30;
  }
  d[45] = low(noise);
  // Families 2 and 4 skip these bytes, so in SetWindow they keep what the device reported.
  if (family == 0 || family == 1 || family == 3) {
    d[48] = low(u(w.nAutoSeparation));
    d[50] = low(u(w.nAutoBinarization));
  }
}

void CDevModel::BuildWindowDescriptor(BYTE* d, const SCN_WINDOW* window) const {
  ::BuildWindowDescriptor(ClassNumber(), d, window);
}

void CDevModel::BuildSectionDescriptors(BYTE* d, const SCN_WINDOW_SECTION* sections) const {
  const int family = ClassNumber();
  const int count = family == 0 ? 4 : (family == 1 || family == 3) ? 5 : 0;
  const bool extended = family == 1 || family == 3;
  for (int i = 0; i < count; ++i) {
    const SCN_WINDOW_SECTION& s = sections[i];
    // Sections start at byte 64 of the descriptor, 32 bytes each. The fifth runs from 192 to 223,
    // well inside the 320 bytes.
    BYTE* p = d + 64 + 32 * i;
    p[0] = low(u(s.bEnable));
    put(p + 2, u(s.lXOffset), 4);
    put(p + 6, u(s.lYOffset), 4);
    put(p + 10, u(s.lWidth), 4);
    put(p + 14, u(s.lLength), 4);
    // Bit 3 is set when the section is not inverted, the reverse of the record's field.
    std::uint32_t flags = (s.bInvers == 0 ? 0x08 : 0) | (u(s.bSmoothing) << 6) | (u(s.bRemoveSpeckle) << 7);
    if (extended) {
      if (s.bBolding) flags |= 0x10;
      if (s.bEdgeExtraction) flags |= 0x30;
    }
    p[18] = low(flags);
    // In families 1 and 3 a threshold of 0 is sent as 0x80; family 0 sends the 0 itself.
    p[20] = extended && s.nThreshold == 0 ? 0x80 : low(u(s.nThreshold));
    p[22] = low(u(s.nImageComposition));
    p[23] = halftone_pattern(s.nDither);
    p[24] = halftone_kind(s.nDither);
  }
}

// Reads the device's window, lays the caller's settings over it and sends the result back. Only
// family 0 with side 2 sends two windows; in every other case the side has no effect here.
DWORD CDevModel::SetWindow(int side, SCN_WINDOW* window) {
  if (!window) return kDevMissing;
  const bool two = ClassNumber() == 0 && side == 2;
  const DWORD size = two ? kTwoWindowBlock : kWindowBlock;
  CGlobalBlock block(size);
  if (!block) return kDevNoMemory;
  BYTE* p = block.Data();
  // The device's window first: every byte not set below keeps its value.
  if (DWORD r = m_pCommand->GetWindow(0, kWindowBlock, p)) return r;
  // The header that came with the device's answer is dropped and only its length rebuilt: 320 for
  // one descriptor, 640 for two.
  std::memset(p, 0, 8);
  put(p + 6, size - 8, 2);
  BuildWindowDescriptor(p + 8, window);
  BuildSectionDescriptors(p + 8, window->Section);
  if (two) {
    // The copy must come after both builders, so that the second window gets the same settings and
    // sections; only its window number differs. The read above filled just the first descriptor.
    std::memcpy(p + 8 + kDescriptor, p + 8, kDescriptor);
    p[8 + kDescriptor] = 1;
  }
  DWORD r = m_pCommand->SetWindow(size, p);
  // Kept even when the device refuses the window. GetPaperSize takes its resolutions and
  // composition from this copy.
  m_Window = *window;
  return r;
}

// ---- Image transfer and stop ----

DWORD CDevModel::GetBlockSize(DWORD wanted, DWORD bytes_per_line) const {
  if (bytes_per_line == 0) return 0;
  // Rounds down to whole lines: 1000 wanted at 300 a line gives 900. With a maximum transfer of
  // 700 the next line lowers that to 600, and with one below 300 to 0.
  DWORD block = wanted / bytes_per_line * bytes_per_line;
  const DWORD max = m_pCommand->MaxTransfer();
  if (block > max) block = max / bytes_per_line * bytes_per_line;
  return block;
}

DWORD CDevModel::GetImage(DWORD wanted, BYTE* buffer, DWORD* received, DWORD bytes_per_line) {
  if (received) *received = 0;
  const DWORD block = GetBlockSize(wanted, bytes_per_line);
  if (block == 0) return m_pCommand->NoLineStatus();
  if (!buffer) return kDevMissing;
  DWORD r = m_pCommand->Read(kTypeImage, 0, block, buffer, received);
  const int family = ClassNumber();
  // The result of the stop is dropped on purpose of the caller's view: the answer remains the
  // cancel status of the READ.
  if (r == status::kCancelledAtDevice && family != 1 && family != 3) StopImage();
  return r;
}

DWORD CDevModel::StopImage() {
  // A READ still posted belongs to the transfer that ends here.
  m_pCommand->AbandonPosted();
  DWORD r = m_pCommand->TestUnitReady();
  // A device still busy gets a few more tries a second apart; so does one
  // that reports a command sequence error, which need not ever end.
  for (DWORD i = 0; i < kStopRetries && r == status::kBecomingReady; ++i) {
    Sleep(kStopRetryWaitMs);
    r = m_pCommand->TestUnitReady();
  }
  for (DWORD i = 0; i < kStopRetries && r == 0x82C0; ++i) {
    Sleep(kStopRetryWaitMs);
    r = m_pCommand->TestUnitReady();
  }
  if (ClassNumber() == 0 && m_Motion.nStamp == 1) {
    // Cleared before the imprinter is switched off, so a second stop does not send the command
    // again, even if this one fails.
    m_Motion.nStamp = 0;
    DWORD off = SetEndorser(0, &m_Motion.Endorser);
    // The device's own status takes precedence; a failure to switch off is reported only when the
    // stop itself succeeded.
    if (r == 0) r = off;
  }
  return r;
}

// ---- Feeder status ----

DWORD CDevModel::GetADFStatus(SCN_FEED_STATUS* status) {
  if (!status) return kDevMissing;
  CGlobalBlock block(1);
  if (!block) return kDevNoMemory;
  DWORD received = 0;
  if (DWORD r = m_pCommand->Read(kTypeFeederStatus, 0, 1, block.Data(), &received)) return r;
  const BYTE s = block.Data()[0];
  auto bit = [s](int n) { return (s >> n) & 1; };
  // Bit 0 set means no paper, so the value is turned round for the record.
  status->nPaperExistance = bit(0) ? 0 : 1;
  switch (ClassNumber()) {
    case 0:
      // A value of -1 marks a state this family does not report, as opposed to 0 for a clear bit.
      status->nAdfLiftUp = -1;
      status->nAdfCoverOpen = bit(1);
      status->nRegistExistance = -1;
      status->nPaperJam = -1;
      break;
    case 1:
    case 3:
      status->nAdfLiftUp = bit(1);
      status->nAdfCoverOpen = bit(2);
      status->nRegistExistance = -1;
      status->nPaperJam = -1;
      break;
    // Families 2 and 4. The registration bit is inverted like the paper bit: a status of 0x0A
    // gives paper 1, lift 1, cover 0, registration 0 and jam 0.
    default:
      status->nAdfLiftUp = bit(1);
      status->nAdfCoverOpen = bit(2);
      status->nRegistExistance = bit(3) ? 0 : 1;
      status->nPaperJam = bit(4);
      break;
  }
  m_FeedStatus = *status;
  return 0;
}

// ---- Paper size ----

DWORD CDevModel::CheckPaperWidth(DWORD x_offset, DWORD width, int feeder_control, DWORD x_resolution) const {
  return paper::CheckPaperWidth(x_offset, width, feeder_control, x_resolution);
}

// The selectors work together through m_PaperBlock: 0 clears and fills it, 1 replaces the length,
// and 2 copies it out, so they must be called in that order. The resolutions are those of the last
// SetWindow, which has to come before the detection.
DWORD CDevModel::GetPaperSize(int selector, SCN_PAPER_SIZE* size) {
  const int family = ClassNumber();
  const DWORD xres = u(m_Window.Image.nXResolution), yres = u(m_Window.Image.nYResolution);
  const bool codes = family == 2 || family == 4;
  if (selector == 0) {
    // Cleared before the read, so a failed detection leaves no sizes of an earlier sheet behind.
    std::memset(m_PaperBlock, 0, sizeof m_PaperBlock);
    const DWORD length = codes ? m_pCommand->SizeCodeReadLength(family) : 8;
    CGlobalBlock block(length);
    if (!block) return kDevNoMemory;
    DWORD received = 0;
    if (DWORD r = m_pCommand->Read(kTypePaperSize, 0, length, block.Data(), &received)) return r;
    const BYTE* p = block.Data();
    if (codes) {
      DWORD width = 0, paper_length = 0;
      // The size code is byte 8 of the answer, so the read length must be at least nine. A code
      // that fails the lookup leaves the paper block at zero.
      if (DWORD r = paper::LookupSizeCode(p[8], xres, yres, &width, &paper_length)) return r;
      // Makes an odd width even by dropping one pixel, 1701 to 1700; family 4 keeps its width as
      // looked up.
      if (family == 2 && m_Window.Image.nImageComposition == 2 && (width & 1)) --width;  // grey lines of even width
      m_PaperBlock[kPaperXOffset] = 0;
      m_PaperBlock[kPaperWidth] = width;
      m_PaperBlock[kPaperLength] = paper_length;
      return 0;
    }
    DWORD x = get(p, 4), width = get(p + 4, 4), paper_length = 0;
    DWORD r = 0;
    // Only with a feeder control of 0 is the width passed through the table, which can change it
    // and supply a length. Otherwise the length stays 0 until selector 1 reads it.
    if (m_AdfMotion.nADFControl == 0) r = paper::MatchWidthTable(xres, yres, &width, &paper_length);
    m_PaperBlock[kPaperXOffset] = x;
    m_PaperBlock[kPaperWidth] = width;
    m_PaperBlock[kPaperLength] = paper_length;
    // The other families keep the measured offset and width even when the table match failed;
    // family 3 clears the whole block on any failure, the width check included.
    if (family != 3) return r;
    if (r == 0) r = CheckPaperWidth(x, width, m_AdfMotion.nADFControl, xres);
    if (r != 0) std::memset(m_PaperBlock, 0, sizeof m_PaperBlock);
    return r;
  }
  if (selector == 1) {
    if (codes || m_AdfMotion.nADFControl == 0) return 0;  // nothing to ask
    CGlobalBlock block(4);
    if (!block) return kDevNoMemory;
    DWORD received = 0;
    if (DWORD r = m_pCommand->Read(kTypePaperLength, 0, 4, block.Data(), &received)) return r;
    m_PaperBlock[kPaperLength] = get(block.Data(), 4);
    return 0;
  }
  if (selector != 2) return 0;
  if (!size) return kDevMissing;
  // A window resolution of 0, as before the first SetWindow, falls back on the basic resolution
  // read by GetInfomation.
  const DWORD basic_x = xres ? xres : u(m_Spec.nBasic_X_Resolution);
  const DWORD basic_y = yres ? yres : u(m_Spec.nBasic_Y_Resolution);
  m_PaperBlock[kPaperBasicX] = basic_x;
  m_PaperBlock[kPaperBasicY] = basic_y;
  // A width of 0 means nothing was detected; the caller's width and offset then keep their values,
  // and the length below is treated the same way.
  if (m_PaperBlock[kPaperWidth] != 0) {
    size->Width.Whole = as_int(m_PaperBlock[kPaperWidth]);
    size->XOffset.Whole = as_int(m_PaperBlock[kPaperXOffset]);
  }
  if (m_PaperBlock[kPaperLength] != 0) size->Length.Whole = as_int(m_PaperBlock[kPaperLength]);
  size->nUnit = 2;
  size->nBasicXResolution = as_int(basic_x);
  size->nBasicYResolution = as_int(basic_y);
  return 0;
}
