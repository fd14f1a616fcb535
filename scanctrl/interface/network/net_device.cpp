/*
 * Carries out the operations of one network scanner: commands go through the session the
 * constructor creates, status and compression questions through an SNMP browser made for the call.
 * SetWindow, SetADFMode and GetInfomation keep what they were given or read, and later calls
 * depend on it: window and compression decide how GetImage reads, the feeder settings how
 * StopImage and GetPaperSize behave. Between pages m_lRemaining is -1, which makes GetImage start
 * a page before it takes the plain or the compressed path. A latched error is repeated by GetImage
 * until StopImage clears it.
 */
#include "net_device.h"

#include "net_log.h"

#include <byte_order.h>
#include <dev_model.h>
#include <global_block.h>
#include <paper_tables.h>
#include <status_words.h>
#include <win32/memory.h>
#include <win32/system.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr DWORD kNoMemory = 0x1020;
constexpr DWORD kMissing = 0x1000;
constexpr DWORD kNoLine = 0x2401;
constexpr DWORD kFailure = 0x2820;
constexpr DWORD kEndOfPage = status::kEndOfPage;
constexpr DWORD kEndOfData = status::kEndOfData;
constexpr DWORD kPending = status::kPending;
constexpr DWORD kCancelled = status::kCancelledAtDevice;
constexpr DWORD kBecomingReady = status::kBecomingReady;
constexpr DWORD kSequenceError = 0x82C0;
constexpr DWORD kOverSize = 0x88C0;
constexpr DWORD kNoSize = 0x88CF;
constexpr DWORD kStopRetries = 5;
constexpr DWORD kStopRetryWaitMs = 1000;
constexpr DWORD kWindowBlock = 328;
constexpr DWORD kTwoWindowBlock = 648;
constexpr DWORD kDescriptor = 320;
constexpr DWORD kTableRead = 258;
constexpr DWORD kImprintMax = 19;
constexpr const char* kLog = "NetworkCtlLog";

enum PaperWord { kSizeCode = 0, kWidth = 1, kLength = 2, kXOffset = 3 };

std::uint32_t be(const BYTE* p, int n) {
  std::uint32_t v = 0;
  CByteOrder::FromBigEndian(p, sizeof v, &v, n);
  return v;
}

DWORD Floor1024(DWORD n) { return n / 1024 * 1024; }

// Bits per pixel of one plane and the plane count of a composition.
void CompositionLayout(int composition, std::uint32_t* bits, std::uint32_t* planes, BYTE* white) {
  // White is 0 only for a single plane of 1 bit. A composition not listed is treated as one plane
  // of 8 bits.
  switch (composition) {
    case 0: case 1: *bits = 1; *planes = 1; *white = 0x00; break;
    case 3: case 4: *bits = 1; *planes = 3; *white = 0xFF; break;
    case 5: case 7: *bits = 8; *planes = 3; *white = 0xFF; break;
    default: *bits = 8; *planes = 1; *white = 0xFF; break;
  }
}

}  // namespace

// The identity fields get no terminator when the text fills them. A failed allocation leaves
// m_pSession null, which is why the methods below test it.
CNetDevice::CNetDevice(const char* address, const char* oem_id, const char* system_name, const char* version) {
  std::snprintf(m_szAddress, sizeof m_szAddress, "%s", address ? address : "");
  if (oem_id) std::memcpy(m_szOemId, oem_id, strnlen(oem_id, sizeof m_szOemId));
  if (system_name) std::memcpy(m_szSystemName, system_name, strnlen(system_name, sizeof m_szSystemName));
  if (version) std::memcpy(m_szVersion, version, strnlen(version, sizeof m_szVersion));
  m_pSession = new (std::nothrow) CNetSession(m_szAddress, kNetSenseRowCount, kNetSenseRows);
}

CNetDevice::~CNetDevice() {
  FreeCompressed();
  delete m_pDecompressor;
  delete m_pSession;
}

// Upper bound for the byte count a device may announce: twice the raw page plus a margin. A 1728 x
// 1000 page of 1 bit has 216 * 1000 raw bytes, so the bound is 432000 plus kNetPageMargin. The top
// limit keeps the count positive in the signed m_lRemaining, with room for the 512 bytes
// ReadCompressed adds.
DWORD CNetDevice::PageCap() const {
  std::uint32_t bits = 8, planes = 1;
  BYTE white = 0;
  CompositionLayout(m_Window.Image.nImageComposition, &bits, &planes, &white);
  const std::uint64_t w = static_cast<std::uint64_t>(std::max(0, m_Window.Image.lWidth));
  const std::uint64_t l = static_cast<std::uint64_t>(std::max(0, m_Window.Image.lLength));
  const std::uint64_t raw = (w * bits + 7) / 8 * planes * l;
  return static_cast<DWORD>(std::min<std::uint64_t>(2 * raw + kNetPageMargin, 0x7FFFFFFFu - 1024));
}

NET_OUTPUT_LAYOUT CNetDevice::OutputLayout() const {
  NET_OUTPUT_LAYOUT l{};
  CompositionLayout(m_Window.Image.nImageComposition, &l.bits, &l.planes, &l.white);
  l.pixels = static_cast<std::uint32_t>(std::max(0, m_Window.Image.lWidth));
  l.lines = static_cast<std::uint32_t>(std::max(0, m_Window.Image.lLength));
  return l;
}

// ---- Operations that are not virtual ----

DWORD CNetDevice::GetUnitStatus() {
  CSnmpBrowser browser;
  return browser.GetScanStatus(m_szAddress);
}

DWORD CNetDevice::ReserveUnit() {
  if (!m_pSession) return kNoMemory;
  DWORD rc = m_pSession->ReserveUnit();
  m_dwStopFlag = 0;
  if (rc == 0) {
    BYTE inquiry[36] = {};
    rc = m_pSession->Inquiry(0, 0, sizeof inquiry, inquiry);
    // Bytes 32 to 35 are the revision field of the standard inquiry data; four blanks there select
    // the 12-byte data status in StartPage.
    m_bShortBufferStatus = std::memcmp(inquiry + 32, "    ", 4) == 0 ? 1 : 0;
  }
  return rc;
}

DWORD CNetDevice::ReleaseUnit() { return m_pSession ? m_pSession->ReleaseUnit() : 0; }

DWORD CNetDevice::SetPaperPos(int position) {
  if (!m_pSession) return kNoMemory;
  return m_pSession->ObjectPosition(static_cast<BYTE>(position), 0);
}

DWORD CNetDevice::GetSenseData(SCN_IFC_LASTSENSE* sense) {
  if (!m_pSession) {
    if (sense) *sense = {};
    return 0;
  }
  return m_pSession->GetSenseData(sense);
}

// Sends one mode page: four header bytes of 0, the page code, the length 6 and six parameter
// bytes, the last two of them 0.
DWORD CNetDevice::SelectPage(BYTE page, BYTE b2, BYTE b3, BYTE b4, BYTE b5) {
  if (!m_pSession) return kNoMemory;
  const BYTE list[12] = {0, 0, 0, 0, page, 6, b2, b3, b4, b5, 0, 0};
  return m_pSession->ModeSelect(sizeof list, list);
}

DWORD CNetDevice::SetCommonPages(const SCN_MOTION* motion) {
  DWORD rc = SelectPage(0x03, 2, 0, 0, 1);  // unit 2 (pixels), divisor 1
  if (rc == 0) rc = SelectPage(0x20, static_cast<BYTE>(motion->bWhiteBalance & 0xFF));
  return rc;
}

// ---- Device information and settings ----

DWORD CNetDevice::GetInfomation(SCN_SPEC* spec, SCN_GAMMA* gamma, SCN_DITHER* dither) {
  if (!spec || !gamma || !dither) return kMissing;
  *spec = {};
  *gamma = {};
  *dither = {};
  std::memcpy(spec->szVenderID, m_szOemId, sizeof spec->szVenderID);
  std::memcpy(spec->szProductID, m_szSystemName, sizeof spec->szProductID);
  std::memcpy(spec->szProductRevisionLevel, m_szVersion, sizeof spec->szProductRevisionLevel);
  CSnmpBrowser browser;
  const DWORD rc = browser.GetDeviceInfo(m_szAddress, spec, gamma, dither, &m_Compression);
  // After a failure the stored spec is empty too, so SetParam sees no endorser and GetPaperSize
  // has no basic resolution to fall back on.
  if (rc != 0) *spec = {};
  m_Spec = *spec;
  return rc;
}

// The endorser page goes out only when the stored spec reports an endorser, so GetInfomation has
// to come first. The motion is kept even when the endorser step fails, but not when the common
// pages do.
DWORD CNetDevice::SetParam(SCN_MOTION* motion) {
  if (!motion) return kMissing;
  DWORD rc = SetCommonPages(motion);
  if (rc != 0) return rc;
  if (m_Spec.nEndorserUnit != 0) rc = SetEndorser(motion->nStamp, &motion->Endorser);
  m_Motion = *motion;
  return rc;
}

DWORD CNetDevice::SetEndorser(int stamp, SCN_MOTION_ENDORSER* endorser) {
  if (!endorser) return kMissing;
  DWORD rc = SelectPage(0x27, static_cast<BYTE>(stamp & 0xFF));
  if (rc != 0 || stamp != 1) return rc;
  // Text goes out only with stamp 1, its length held to 0..19: 25 sends 19 bytes, -3 sends
  // nothing.
  const DWORD n = static_cast<DWORD>(std::clamp(endorser->nDataSize, 0, static_cast<int>(kImprintMax)));
  if (n == 0) return 0;  // no text: nothing to send
  return m_pSession->Send(0x80, 0, n, reinterpret_cast<const BYTE*>(&endorser->EndorserData));
}

DWORD CNetDevice::SetADFMode(SCN_ADF_MOTION* adf) {
  if (!adf) return kMissing;
  std::uint32_t b2 = 0;
  // With the feeder on, side 0 or 2 gives 1 and another side 0x10; the feed mode goes to bit 7.
  // Control 1, side 1, feed mode 1 and pre-feed 1 give b2 = 0x90 and b3 = 0x04.
  if (adf->nADFControl != 0) b2 = (adf->nSide != 0 && adf->nSide != 2) ? 0x10 : 1;
  b2 |= static_cast<std::uint32_t>(adf->nFeedMode) << 7;
  const std::uint32_t b3 = static_cast<std::uint32_t>(adf->nPreFeed) << 2;
  DWORD rc = SelectPage(0x26, static_cast<BYTE>(b2), static_cast<BYTE>(b3));
  if (rc != 0) return rc;
  rc = ScanWaitMode(adf->nWaitMode);
  // Kept even when the wait mode fails, because the feeder page has been accepted by then;
  // StopImage and GetPaperSize read nADFControl from it.
  m_AdfMotion = *adf;
  return rc;
}

DWORD CNetDevice::ScanWaitMode(int mode) {
  const DWORD rc = SelectPage(0x2B, static_cast<BYTE>(mode & 0xFF));
  // The session follows the requested mode whatever the device answered; StopImage decides by this
  // flag.
  if (m_pSession) m_pSession->SetWaitMode(mode != 0);
  return rc;
}

DWORD CNetDevice::SetWindow(int side, SCN_WINDOW* window) {
  if (!window) return kMissing;
  if (!m_pSession) return kNoMemory;
  const bool two = side == 2;
  const DWORD size = two ? kTwoWindowBlock : kWindowBlock;
  CGlobalBlock block(size);
  if (!block) return kNoMemory;
  BYTE* p = block.Data();
  // The device's present window is read first, so descriptor bytes that nothing below sets keep
  // its values.
  if (DWORD rc = m_pSession->GetWindow(static_cast<BYTE>(side - 1), kWindowBlock, p)) return rc;
  std::memset(p, 0, 8);
  const DWORD length = size - 8;
  // The length field does not count the 8-byte header: 320 for one window, 640 for two.
  CByteOrder::ToBigEndian(&length, sizeof length, p + 6, 2);
  BYTE* d = p + 8;
  BuildWindowDescriptor(0, d, window);
  const std::uint32_t mirror = (static_cast<std::uint32_t>(window->Image.bMirror) << 7) | 3;
  CByteOrder::ToBigEndian(&mirror, sizeof mirror, d + 30, 2);
  CSnmpBrowser browser;
  // Needs the finished descriptor, as byte 25 selects the setting to ask for: kind 0 for the
  // values 0 and 1, else 1. The answer in m_Compression also decides which read path GetImage
  // takes.
  const int kind = (d[25] != 0 && d[25] != 1) ? 1 : 0;
  if (DWORD rc = browser.GetCompressionQuality(m_szAddress, kind, &m_Compression)) return rc;
  switch (m_Compression.current_type) {
    case 2: d[32] = 1; break;
    case 3: d[32] = 0x80; break;
    case 4: d[32] = 2; break;
    case 5: d[32] = 3; break;
    case 7: d[32] = 4; break;
    default: d[32] = 0; break;
  }
  if (m_Compression.current_type == 7)
    d[33] = m_Compression.current_quality == 2 ? 0 : m_Compression.current_quality == 3 ? 3 : 2;
  m_WindowIds[0] = 0;
  m_dwWindowCount = 1;
  if (two) {
    // Copied after the compression bytes are set, so the second window has the same settings and
    // differs only in its identifier.
    std::memcpy(p + 8 + kDescriptor, p + 8, kDescriptor);
    p[8 + kDescriptor] = 1;
    m_WindowIds[1] = 1;
    m_dwWindowCount = 2;
  }
  const DWORD rc = m_pSession->SetWindow(size, p);
  m_Window = *window;
  return rc;
}

// ---- Image transfer ----

void CNetDevice::FreeCompressed() {
  if (!m_hCompressed) return;
  GlobalUnlock(m_hCompressed);
  GlobalFree(m_hCompressed);
  m_hCompressed = 0;
  m_pCompressed = nullptr;
  m_dwCompressedSize = 0;
  m_pWritePos = nullptr;
}

// Drops the state of both read paths; with -1 the next GetImage scans again. The latch is left to
// StopImage.
void CNetDevice::EndPage() {
  m_lRemaining = -1;
  m_dwCarry = 0;
  FreeCompressed();
  delete m_pDecompressor;
  m_pDecompressor = nullptr;
}

// Scans the windows that SetWindow listed, then takes the byte count from offset 9 of the data
// status: four bytes in the 13-byte form, three in the 12-byte form, which can announce at most
// 16777215.
DWORD CNetDevice::StartPage() {
  const BYTE ids[2] = {m_WindowIds[0], m_WindowIds[1]};
  DWORD rc = m_pSession->Scan(static_cast<BYTE>(m_dwWindowCount), ids);
  if (rc != 0) return rc;
  m_dwCarry = 0;
  m_lRemaining = 0;
  BYTE status[13] = {};
  std::uint32_t announced = 0;
  if (m_bShortBufferStatus == 0) {
    rc = m_pSession->GetDataStatus(13, status);
    announced = be(status + 9, 4);
  } else {
    rc = m_pSession->GetDataStatus(12, status);
    announced = be(status + 9, 3);
  }
  if (rc != 0) return rc;
  // Never more than the window can make: refused before anything is allocated.
  if (announced > PageCap()) {
    NetLogPrintf(kLog, "TwainRecv", "\tImgSize = %u (over %u)", announced, PageCap());
    m_dwLatched = kFailure;
    return kFailure;
  }
  m_lRemaining = static_cast<std::int32_t>(announced);
  NetLogPrintf(kLog, "TwainRecv", "\tImgSize = %d", m_lRemaining);
  return 0;
}

DWORD CNetDevice::GetImage(DWORD wanted, BYTE* buffer, DWORD* received, DWORD bytes_per_line) {
  if (received) *received = 0;
  // Whole lines only: 1000 wanted at 216 a line gives 864. Less than one line, or a line size of
  // 0, is answered with 0x2401.
  const DWORD block = bytes_per_line ? wanted / bytes_per_line * bytes_per_line : 0;
  if (block == 0) return kNoLine;
  if (!buffer || !received) return kMissing;
  if (!m_pSession) return kNoMemory;
  if (m_dwLatched) return m_dwLatched;
  DWORD rc = 0;
  if (m_lRemaining == -1) rc = StartPage();
  if (rc == 0) {
    rc = m_Compression.current_type == 1 || m_Compression.current_type == 0
             ? ReadUncompressed(block, buffer, received)
             : ReadCompressed(block, buffer, received);
  }
  // The flag has to be set before StopImage, which then waits for the unit instead of leaving
  // through EndRsh. The caller still gets the cancel status, not StopImage's answer.
  if (rc == kCancelled) {
    m_dwStopFlag = kCancelled;
    StopImage();
  }
  return rc;
}

// Reads multiples of 1024, except at the end of the page, while the caller takes whole lines; the
// surplus waits in m_Carry. With blocks of 2592, the first call reads 3072 and carries 480, the
// second reads 3072 and carries 960, the third needs only 2048 and carries 416. The carry thus
// stays under 1024.
DWORD CNetDevice::ReadUncompressed(DWORD block, BYTE* buffer, DWORD* received) {
  DWORD n = 0;
  std::unique_ptr<CGlobalBlock> work;
  BYTE* data = nullptr;
  // No READ while the carry alone fills the block.
  if (m_dwCarry < block && m_lRemaining > 0) {
    DWORD r = Floor1024(block);
    if (r + m_dwCarry < block) r += 1024;
    r = std::min<DWORD>(r, static_cast<DWORD>(m_lRemaining));
    work = std::make_unique<CGlobalBlock>(r);
    if (!*work) return kNoMemory;
    data = work->Data();
    const DWORD rc = m_pSession->Read(0x00, 0, r, data, &n);
    if (rc != 0 && rc != kEndOfData) return rc;
    n = std::min(n, r);
    NetLogImage(data, static_cast<int>(n), 0);
    // The device's end of data ends the page, whatever it announced.
    m_lRemaining = rc == kEndOfData ? 0 : m_lRemaining - static_cast<std::int32_t>(n);
  }
  DWORD out = std::min(m_dwCarry, block);
  if (out) {
    std::memcpy(buffer, m_Carry, out);
    std::memmove(m_Carry, m_Carry + out, m_dwCarry - out);
  }
  m_dwCarry -= out;
  const DWORD k = std::min(block - out, n);
  if (k) std::memcpy(buffer + out, data, k);
  out += k;
  const DWORD rest = n - k;
  // A surplus that does not fit would lose image bytes, so the page fails and the failure is
  // latched.
  if (rest > kNetCarrySize - m_dwCarry) {
    *received = out;
    m_dwLatched = kFailure;
    return kFailure;
  }
  if (rest) std::memcpy(m_Carry + m_dwCarry, data + k, rest);
  m_dwCarry += rest;
  *received = out;
  // The page ends only when nothing is left to read and the carry is empty; the last bytes and the
  // end status come in the same call.
  if (m_dwCarry == 0) {
    NetLogPrintf(kLog, "Image", "\tImgSize = %d", m_lRemaining);
    if (m_lRemaining == 0) {
      m_lRemaining = -1;
      return kEndOfData;
    }
  }
  return 0;
}

// Works in two phases. While compressed bytes come in, a call answers kPending with nothing
// received; the call that completes them decodes at once and hands out the first pixels. With 3000
// bytes announced and blocks of 2592, the calls read 2048 and 952, and the second returns pixels.
// Later calls find a decompressor but no compressed block, and only copy.
DWORD CNetDevice::ReadCompressed(DWORD block, BYTE* buffer, DWORD* received) {
  const bool jpeg = m_Compression.current_type == 7;
  if (!m_hCompressed && !m_pDecompressor) {
    // Fax data land at offset 512, which leaves the room AddTiffHeader needs.
    const DWORD header = jpeg ? 0 : kTiffHeaderOffset;
    const DWORD size = static_cast<DWORD>(m_lRemaining) + header;
    m_hCompressed = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size ? size : 1);
    m_pCompressed = m_hCompressed ? static_cast<BYTE*>(GlobalLock(m_hCompressed)) : nullptr;
    if (!m_pCompressed) {
      if (m_hCompressed) GlobalFree(m_hCompressed);
      m_hCompressed = 0;
      m_dwLatched = kNoMemory;
      return kNoMemory;
    }
    m_dwCompressedSize = size;
    m_pWritePos = m_pCompressed + header;
    m_dwReceived = 0;
  }
  if (m_hCompressed) {
    const DWORD space = static_cast<DWORD>(m_pCompressed + m_dwCompressedSize - m_pWritePos);
    DWORD length = std::max<DWORD>(Floor1024(block), 1024);
    length = std::min({length, space, static_cast<DWORD>(std::max(0, m_lRemaining))});
    DWORD n = 0;
    DWORD rc = 0;
    if (length > 0) {
      rc = m_pSession->Read(0x00, 0, length, m_pWritePos, &n);
      n = std::min(n, length);
    }
    if (rc == 0 || rc == kEndOfData || rc == kEndOfPage) {
      m_pWritePos += n;
      m_dwReceived += n;
      m_lRemaining -= static_cast<std::int32_t>(n);
    }
    if (rc == 0) rc = kPending;
    // The data are complete by the device's status or by the count, whichever comes first. A
    // length of 0 means nothing is left to read, which also covers an announced size of 0.
    if (rc == kEndOfData || rc == kEndOfPage || (rc == kPending && m_lRemaining <= 0 && length > 0) ||
        length == 0) {
      rc = FinishCompressed();
    }
    if (rc != kPending) FreeCompressed();
    if (rc != 0) {
      if (rc != kPending) m_dwLatched = rc;
      return rc;
    }
  }
  if (!m_pDecompressor) return kFailure;
  DWORD handed = 0;
  const DWORD left = m_pDecompressor->CopyOut(buffer, block, &handed);
  *received = handed;
  if (TracesCopyOut())
    NetLogPrintf(kLog, "Image", "ReadSize = 0x%08x = %u, nRestDeCompress = 0x%08x = %u", handed, handed, left, left);
  // CopyOut has freed its page by now, and -1 makes the next call start another one.
  if (left == 0) {
    m_lRemaining = -1;
    delete m_pDecompressor;
    m_pDecompressor = nullptr;
    return kEndOfData;
  }
  return 0;
}

DWORD CNetDevice::FinishCompressed() {
  m_pDecompressor = new (std::nothrow) CDecompressor;
  if (!m_pDecompressor) return kNoMemory;
  NET_IMAGE_PARAM param{};
  param.compression = NetCompressionCode(m_Compression.current_type);
  param.data = m_pCompressed;
  param.size = m_dwReceived;
  const std::uint32_t width = static_cast<std::uint32_t>(std::max(0, m_Window.Image.lWidth));
  // Fax lines are described in whole bytes: 1725 pixels become 1720, or 215 bytes. OutputLayout
  // keeps 1725, or 216 bytes, so the last byte of a line is filled with white.
  param.width = param.compression == kNetCodeJpeg ? width : width / 8 * 8;
  param.length = static_cast<std::uint32_t>(std::max(0, m_Window.Image.lLength));
  param.bits = 1;
  param.x_resolution = static_cast<std::uint32_t>(m_Window.Image.nXResolution);
  param.y_resolution = static_cast<std::uint32_t>(m_Window.Image.nYResolution);
  const BYTE* start = m_pCompressed + (param.compression == kNetCodeJpeg ? 0 : kTiffHeaderOffset);
  NetLogImage(start, static_cast<int>(m_dwReceived), static_cast<int>(param.compression));
  const DWORD rc = m_pDecompressor->Decompress(m_hCompressed, &param, OutputLayout());
  // No decompressor may remain without pixels, since ReadCompressed takes one as the sign of a
  // decoded page.
  if (rc != 0) {
    delete m_pDecompressor;
    m_pDecompressor = nullptr;
  }
  return rc;
}

// Clears page and latch before looking for the session, so the next GetImage starts afresh in any
// case.
DWORD CNetDevice::StopImage() {
  EndPage();
  m_dwLatched = 0;
  if (!m_pSession) return kNoMemory;
  // In wait mode and without a device cancel, EndRsh takes the place of the ready test and the
  // feeder positioning below.
  if (m_pSession->WaitModeFlag() == 1 && m_dwStopFlag == 0) {
    m_pSession->EndRsh();
    return 0;
  }
  // Up to five more tries a second apart: a busy unit can hold the caller for about 5 seconds, and
  // sequence errors after that for 5 more.
  DWORD rc = m_pSession->TestUnitReady();
  for (DWORD i = 0; i < kStopRetries && rc == kBecomingReady; ++i) {
    Sleep(kStopRetryWaitMs);
    rc = m_pSession->TestUnitReady();
  }
  // A command sequence error need not ever end: as often as the device may
  // stay busy, then its answer stands.
  for (DWORD i = 0; i < kStopRetries && rc == kSequenceError; ++i) {
    Sleep(kStopRetryWaitMs);
    rc = m_pSession->TestUnitReady();
  }
  // With the feeder in use the caller gets the result of the positioning, and the ready status is
  // dropped.
  if (m_AdfMotion.nADFControl != 0) return m_pSession->ObjectPosition(0, 0);
  return rc;
}

// ---- Feeder status and paper size ----

DWORD CNetDevice::GetADFStatus(SCN_FEED_STATUS* status) {
  if (!status) return kMissing;
  if (!m_pSession) return kNoMemory;
  BYTE s = 0;
  DWORD n = 0;
  const DWORD rc = m_pSession->Read(0x86, 0, 1, &s, &n);
  if (rc != 0) {
    *status = {-1, -1, -1, -1, -1, -1};
    return rc;
  }
  // Bits 0, 3 and 5 are turned round, the others taken as they are: 0x12 gives lift 1, jam 1 and
  // both existence fields 1.
  status->nPaperExistance = (s & 0x01) ? 0 : 1;
  status->nAdfLiftUp = (s >> 1) & 1;
  status->nAdfCoverOpen = (s >> 2) & 1;
  status->nRegistExistance = (s & 0x08) ? 0 : 1;
  status->nPaperJam = (s >> 4) & 1;
  status->nDocOnContact = ReportsDocOnContact() ? ((s & 0x20) ? 0 : 1) : -1;
  m_FeedStatus = *status;
  return 0;
}

// Works on m_PaperBlock, which lasts between calls: selector 0 clears it and finds width and
// offset, 1 adds a length not yet known, 2 writes the result to size. They belong in that order,
// after SetWindow, whose resolutions turn table sizes into pixels.
DWORD CNetDevice::GetPaperSize(int selector, SCN_PAPER_SIZE* size) {
  if (!m_pSession) return kNoMemory;
  const DWORD xres = static_cast<DWORD>(m_Window.Image.nXResolution);
  const DWORD yres = static_cast<DWORD>(m_Window.Image.nYResolution);
  if (selector == 0) {
    std::memset(m_PaperBlock, 0, sizeof m_PaperBlock);
    BYTE d[18] = {};
    DWORD n = 0;
    if (DWORD rc = m_pSession->Read(0x81, 0, sizeof d, d, &n)) return rc;
    const auto table = paper::NetworkSizeCodeTable();
    if (be(d + 4, 4) != 0) {
      m_PaperBlock[kXOffset] = be(d, 4);
      m_PaperBlock[kWidth] = be(d + 4, 4);
      if (m_AdfMotion.nADFControl == 0 && xres != 0) {
        // Turns pixels into tenths of a millimetre: 2480 at 300 dpi gives 2099, one below the 2100
        // of A4, hence the tolerance. On a match the row's size replaces the measured width and
        // supplies the length.
        const std::int64_t w = std::int64_t{m_PaperBlock[kWidth]} * 254 / xres;
        for (std::size_t i = paper::kNetworkWidthMatchFirstRow; i < table.size(); ++i) {
          const PAPER_SIZE_ROW& row = table[i];
          if (row.dwWidth == 0) continue;  // a row of 0 x 0 gives no size
          if (std::int64_t{row.dwWidth} - paper::kWidthTolerance < w && w < std::int64_t{row.dwWidth} + paper::kWidthTolerance) {
            m_PaperBlock[kWidth] = paper::ToPixels(row.dwWidth, xres);
            m_PaperBlock[kLength] = paper::ToPixels(row.dwLength, yres);
            break;
          }
        }
      }
    } else {
      m_PaperBlock[kSizeCode] = d[8];
      const PAPER_SIZE_ROW* row = paper::FindSizeCode(table, d[8]);
      if (row && row->dwLength != 0) {
        m_PaperBlock[kWidth] = paper::ToPixels(row->dwWidth, xres);
        m_PaperBlock[kLength] = paper::ToPixels(row->dwLength, yres);
      }
    }
    if (CentresOnFeeder() && m_AdfMotion.nADFControl != 0) {
      // Centres the sheet in a width of 297.0 mm: at 300 dpi 3507 - 2480 = 1027 gives an offset of
      // 513. A wider sheet gives a negative offset, rounded down (-3 to -2), which selector 2
      // casts back to signed.
      const std::int64_t span = std::int64_t{xres} * 2970 / 254 - std::int64_t{m_PaperBlock[kWidth]};
      const std::int64_t half = span >= 0 ? span / 2 : -((-span + 1) / 2);
      m_PaperBlock[kXOffset] = static_cast<DWORD>(half);
    }
  } else if (selector == 1) {
    if (m_PaperBlock[kLength] == 0) {
      BYTE d[4] = {};
      DWORD n = 0;
      if (DWORD rc = m_pSession->Read(0x84, 0, sizeof d, d, &n)) return rc;
      m_PaperBlock[kLength] = be(d, 4);
    }
  } else if (selector == 2) {
    if (!size) return kMissing;
    const DWORD bx = xres ? xres : static_cast<DWORD>(m_Spec.nBasic_X_Resolution);
    const DWORD by = yres ? yres : static_cast<DWORD>(m_Spec.nBasic_Y_Resolution);
    m_PaperBlock[5] = bx;
    m_PaperBlock[6] = by;
    // Values that are not known leave the caller's fields as they were.
    if (m_PaperBlock[kWidth] != 0) {
      size->Width.Whole = static_cast<std::int32_t>(m_PaperBlock[kWidth]);
      size->XOffset.Whole = static_cast<std::int32_t>(m_PaperBlock[kXOffset]);
    }
    if (m_PaperBlock[kLength] != 0) size->Length.Whole = static_cast<std::int32_t>(m_PaperBlock[kLength]);
    size->nUnit = 2;
    size->nBasicXResolution = static_cast<std::int32_t>(bx);
    size->nBasicYResolution = static_cast<std::int32_t>(by);
    if (m_PaperBlock[kSizeCode] != 0) size->nASAPCode = static_cast<std::int32_t>(m_PaperBlock[kSizeCode]);
  }
  // The answer follows the size code alone. A measured width leaves the code 0, so it is answered
  // with kNoSize although the block holds the width.
  if (m_PaperBlock[kSizeCode] == 0x80) return kOverSize;
  if (m_PaperBlock[kSizeCode] == 0) return kNoSize;
  return 0;
}

// ---- Gamma tables and dither patterns ----

DWORD CNetDevice::GetDitherData(int id, SCN_DITHER_DATA* dither) {
  if (!dither) return kMissing;
  if (!m_pSession) return kNoMemory;
  BYTE d[kTableRead] = {};
  DWORD n = 0;
  const DWORD rc = m_pSession->Read(0x02, static_cast<std::uint16_t>(id), kTableRead, d, &n);
  dither->nRow = d[0];
  dither->nColumn = d[1];
  const DWORD size = DWORD{d[0]} * d[1];
  // Stays 0 when the pattern is empty or memory runs out; otherwise the caller gets a new block
  // and has to free it.
  dither->DitherData = 0;
  if (size != 0) {
    const HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    BYTE* p = h ? static_cast<BYTE*>(GlobalLock(h)) : nullptr;
    if (!p) {
      if (h) GlobalFree(h);
      return kNoMemory;
    }
    // The read holds 256 pattern bytes at most; the rest stay 0.
    std::memcpy(p, d + 2, std::min<DWORD>(size, kTableRead - 2));
    GlobalUnlock(h);
    dither->DitherData = h;
  }
  return rc;
}

DWORD CNetDevice::SetDitherData(int id, SCN_DITHER_DATA* dither) {
  if (!dither) return kMissing;
  const DWORD size = DWORD{dither->nRow} * dither->nColumn;
  // An empty pattern counts as done: nothing is sent, and no session is needed.
  if (size == 0) return 0;
  if (!m_pSession) return kNoMemory;
  const BYTE* p = dither->DitherData ? static_cast<const BYTE*>(GlobalLock(dither->DitherData)) : nullptr;
  if (!p) return kNoMemory;
  CGlobalBlock block(size + 2);
  DWORD rc = kNoMemory;
  if (block) {
    block.Data()[0] = dither->nRow;
    block.Data()[1] = dither->nColumn;
    // Bounded by the caller's block, which can be smaller than rows times columns.
    std::memcpy(block.Data() + 2, p, std::min<SIZE_T>(size, GlobalSize(dither->DitherData)));
    rc = m_pSession->Send(0x02, static_cast<std::uint16_t>(id), size + 2, block.Data());
  }
  GlobalUnlock(dither->DitherData);
  return rc;
}

DWORD CNetDevice::GetGammaData(int id, SCN_GAMMA_DATA* gamma) {
  if (!gamma) return kMissing;
  if (!m_pSession) return kNoMemory;
  BYTE d[kTableRead] = {};
  DWORD n = 0;
  const DWORD rc = m_pSession->Read(0x03, static_cast<std::uint16_t>(id), kTableRead, d, &n);
  gamma->nGammaID = d[0];
  gamma->GlayBit = d[1];
  gamma->GammaData = 0;
  // Unlike the dither pattern, the table has a fixed 256 bytes; with a GlayBit of 0 no block is
  // made.
  if (d[1] != 0) {
    const HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 256);
    BYTE* p = h ? static_cast<BYTE*>(GlobalLock(h)) : nullptr;
    if (!p) {
      if (h) GlobalFree(h);
      return kNoMemory;
    }
    std::memcpy(p, d + 2, 256);
    GlobalUnlock(h);
    gamma->GammaData = h;
  }
  return rc;
}

DWORD CNetDevice::SetGammaData(int id, SCN_GAMMA_DATA* gamma) {
  if (!gamma) return kMissing;
  if (gamma->GlayBit == 0) return 0;
  if (!m_pSession) return kNoMemory;
  const BYTE* p = gamma->GammaData ? static_cast<const BYTE*>(GlobalLock(gamma->GammaData)) : nullptr;
  if (!p) return kNoMemory;
  BYTE d[kTableRead] = {};
  d[0] = gamma->nGammaID;
  d[1] = gamma->GlayBit;
  // A shorter table is filled up with 0, because d starts out zeroed and 258 bytes are sent
  // regardless.
  std::memcpy(d + 2, p, std::min<SIZE_T>(256, GlobalSize(gamma->GammaData)));
  GlobalUnlock(gamma->GammaData);
  return m_pSession->Send(0x03, static_cast<std::uint16_t>(id), kTableRead, d);
}
