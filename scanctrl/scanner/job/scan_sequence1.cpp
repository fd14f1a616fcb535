/*
 * Runs the steps in which a feeder scan differs from a flatbed scan and passes the remaining step
 * codes on to CScanSequence0. BuildStepTable makes the table, RunStep executes one code per call,
 * and EndImage closes an image by moving on to the next page. The imprinter counter ties the
 * methods together: MakeHardEndorserText computes m_nCounterValue for the image being scanned,
 * EndImage copies it to m_nCounterResult, and EndSequence gives that result to the profile. A
 * number made for an image that was not delivered therefore does not reach the profile.
 */
#include "scan_sequence1.h"

#include "step_tables1.h"

#include <sc_control.h>
#include <status_words.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace {
constexpr std::uint32_t kCounterLeavesRange = 0x210E;

// The imprinter text field holds 31 characters and the terminator.
constexpr std::size_t kImprinterChars = sizeof(SCN_MOTION_ENDORSER_DATA::szText) - 1;
// A width whose power of ten still fits the 32-bit counter.
constexpr int kWidestPowerOfTen = 9;

void SetImprinterText(SCN_MOTION_ENDORSER& endorser, std::string text) {
  // A long template with a wide counter can make more than the field holds:
  // the text is cut to the field rather than written past it.
  if (text.size() > kImprinterChars) text.resize(kImprinterChars);
  // Clearing the whole field removes the tail of a longer earlier text and leaves a terminator
  // after at most 31 characters.
  std::memset(endorser.EndorserData.szText, 0, sizeof endorser.EndorserData.szText);
  std::memcpy(endorser.EndorserData.szText, text.data(), text.size());
  endorser.nDataSize = static_cast<std::int32_t>(text.size());
}
}  // namespace

CScanSequence1::CScanSequence1() = default;

CScanSequence1::~CScanSequence1() = default;

std::uint32_t CScanSequence1::EndSequence() {
  if (m_pProfile == nullptr || m_pScanParam == nullptr) return seqstatus::kMissing;
  return m_pProfile->SetHardEndCounterResult(m_nCounterResult);
}

// Page 1 gives 0 steps and page 4 gives 3; the side is ignored because a sheet yields one image
// here.
std::uint32_t CScanSequence1::GetCounterSteps(int page, int, int* steps) {
  if (steps == nullptr) return seqstatus::kMissing;
  if (page < 0) return seqstatus::kRefused;
  *steps = page - 1;
  return 0;
}

std::uint32_t CScanSequence1::GetSideMotion(int side, LIB_SIDE_PARAM* out) { return CopySwappedSideMotion(side, out); }

void CScanSequence1::EndImage(int kind, int* page, int* side) {
  // A size answer (kind 0) delivers no image, so page, side and counter result stay as they are.
  if (kind == 0 || page == nullptr || side == nullptr) return;
  *page += 1;
  *side = 0;
  m_nCounterResult = m_nCounterValue;
}

std::uint32_t CScanSequence1::BuildStepTable(int kind, int detectMode, int page, int side) {
  // The imprinter settings of the job stay as the profile made them.
  return BuildFeederTable<CStepTableScan1>(kind, detectMode, page, side, 0);
}

std::uint32_t CScanSequence1::SendFeederSettingsEnabled() {
  SCN_ADF_MOTION& adf = m_pScanParam->AdfMotion;
  // Compared before the two fields are set: the first image always sends.
  if (std::memcmp(&adf, &m_AdfSent, sizeof adf) == 0) return 0;
  adf.bEnable = 1;
  adf.nFeedMode = 0;
  const std::uint32_t rc = m_pLoader->SetADFMode(&adf);
  if (status::Code(rc) != 0) return rc;
  // Remembered only once the device has taken the settings. The copy includes the two fields set
  // above, so an unchanged job compares equal at the next image.
  m_AdfSent = adf;
  return 0;
}

// The first switch sorts out the codes handled here. A code added to the second switch alone would
// still go to CScanSequence0, and its case would not run.
int CScanSequence1::RunStep(int code, int* progress) {
  switch (code) {
    case 0x001:
    case 0x002:
    case 0x00A:
    case 0x101:
    case 0x103:
    case 0x104:
    case 0x108:
    case 0x208: break;
    default: return CScanSequence0::RunStep(code, progress);
  }
  if (m_pLoader == nullptr || m_pLibrary == nullptr || m_pScanParam == nullptr || m_pProcessParam == nullptr ||
      m_pStepTable == nullptr)
    return Fail(seqstatus::kMissing);
  int result = 0;
  // Set for the detection steps, whose methods already return a step result; the other steps
  // return a status word that is turned into 0 or Fail below.
  bool direct = false;
  std::uint32_t rc = 0;
  switch (code) {
    case 0x001: rc = m_bCountersInUse != 0 ? CheckCounters(m_nPage, m_nSide) : 0; break;
    case 0x002: rc = SendFeederSettingsEnabled(); break;
    case 0x00A: rc = MakeHardEndorserText(); break;
    case 0x101:
      direct = true;
      result = DetectWidth();
      break;
    case 0x103: rc = SetWindow(1); break;
    case 0x104:
      direct = true;
      result = DetectPaperSize();
      break;
    case 0x108:
      direct = true;
      result = DetectLength();
      break;
    case 0x208:
      // The length is fitted before the padding, because PadImageData is given the image whose
      // line count has just been set.
      rc = FitPreviewLength(&m_Image, m_dwReceived);
      if (rc == 0) rc = PadImageData(&m_Image, &m_dwReceived);
      break;
    default: break;
  }
  if (!direct) result = status::Code(rc) == 0 ? 0 : Fail(rc);
  if (progress != nullptr) *progress = m_pStepTable->Progress(code, result, 0, 0);
  return result;
}

// Chooses the preview length from the lines received. With a flatbed limit of 100 lines and a
// feeder limit of 300, 80 lines become 100, 200 keep the received size and 400 are cut to 300.
std::uint32_t CScanSequence1::FitPreviewLength(LIB_IMAGE* image, std::uint32_t received) {
  if (image == nullptr || m_pProfile == nullptr || m_pScanParam == nullptr || m_pProcessParam == nullptr)
    return seqstatus::kMissing;
  const int composition = m_pScanParam->Window.Image.nImageComposition;
  SCN_MAXWINDOW_SIZE flatbed{}, feeder{};
  std::uint32_t rc = m_pProfile->GetWindowInfo(0, composition, &flatbed);
  if (status::Code(rc) != 0) return status::Code(rc);
  rc = m_pProfile->GetWindowInfo(1, composition, &feeder);
  if (status::Code(rc) != 0) return status::Code(rc);
  // Keeps zero out of the division below and a negative line width out of the unsigned cast.
  if (image->nBytesPerLine < 1) return seqstatus::kNotWholeLines;
  const std::uint64_t lineBytes = static_cast<std::uint32_t>(image->nBytesPerLine);
  const std::uint64_t lines = received / lineBytes;
  const std::uint64_t l0 = flatbed.dwMaxLength, l1 = feeder.dwMaxLength;
  std::uint64_t size = 0;
  if (lines <= l0)
    size = l0 * lineBytes;
  else if (lines <= l1)
    size = received;
  else
    size = l1 * lineBytes;
  // Whole lines of a size the 32-bit block size can hold.
  const std::uint64_t most = std::numeric_limits<std::uint32_t>::max() / lineBytes * lineBytes;
  // With 10000 bytes per line the cap is 4294960000, the largest multiple of 10000 that fits 32
  // bits.
  const auto bytes = static_cast<std::uint32_t>(std::min(size, most));
  SetLinesFromBytes(image, bytes);
  SetLinesFromBytes(&m_pProcessParam->Image, bytes);
  return 0;
}

// Puts the running number in place of the first counter mark of the template in szText2. The
// result goes to szText, so the template stays whole for the next image.
std::uint32_t CScanSequence1::MakeHardEndorserText() {
  if (m_pScanParam == nullptr) return seqstatus::kMissing;
  SCN_MOTION& motion = m_pScanParam->Motion;
  SCN_MOTION_ENDORSER& endorser = motion.Endorser;
  SCN_MOTION_ENDORSER_DATA& data = endorser.EndorserData;
  if (endorser.bCounter == 0 || motion.nStamp == 0) return 0;

  const std::string tmpl(data.szText2, strnlen(data.szText2, sizeof data.szText2));
  const char mark = data.szCounterChar[0];
  const std::size_t at = mark == '\0' ? std::string::npos : tmpl.find(mark);
  if (at == std::string::npos) {
    // Without a mark there is no number to print; with the counter off, later calls return at the
    // check above.
    endorser.bCounter = 0;
    return 0;
  }
  const std::string prefix = tmpl.substr(0, at);
  const std::string suffix = tmpl.substr(at + 1);
  const int width = data.nCounterWidth;
  if (width < 1) {
    SetImprinterText(endorser, prefix + suffix);
    endorser.bCounter = 0;
    return 0;
  }

  // Set once and then kept: a width of 3 gives 1000, so the numbers run from 0 to 999.
  if (m_nCounterModulus == -1) {
    std::int64_t modulus = 1;
    if (width > kWidestPowerOfTen) {
      modulus = std::int64_t{1} << 31;
    } else {
      for (int i = 0; i < width; ++i) modulus *= 10;
    }
    m_nCounterModulus = modulus;
  }
  // The value -1 means that no number has been made yet. An offset of 5 and a step of 2 give 5, 7,
  // 9; the sum is made in 64 bits so that it cannot overflow.
  std::int64_t value = m_nCounterValue == -1 ? std::int64_t{data.nCounterOffset}
                                             : std::int64_t{m_nCounterValue} + data.nCounterStep;
  std::uint32_t range = 0;
  if (value >= m_nCounterModulus) {
    // A nonzero nCounterError reports the overrun, zero wraps it: with a modulus of 1000, 999 plus
    // 1 either fails or prints 0.
    if (data.nCounterError != 0)
      range = kCounterLeavesRange;
    else
      value -= m_nCounterModulus;
  } else if (value < 0) {
    if (data.nCounterError != 0)
      range = kCounterLeavesRange;
    else
      value += m_nCounterModulus;
  }
  // A step so large that one wrap cannot bring the value back into the
  // counter's 32 bits leaves the range as well.
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  if (value < lo || value > hi) range = kCounterLeavesRange;
  // Stored before the range is reported, so a call that fails here has moved the counter too.
  m_nCounterValue = static_cast<std::int32_t>(std::clamp(value, lo, hi));
  if (range != 0) return range;

  std::string counter;
  char number[32];
  if (data.nCounterPosition == 1) {
    // Left-aligned: the spaces fill up the field, so 7 with a width of 3 becomes 7 and two spaces.
    std::snprintf(number, sizeof number, "%" PRId32 "          ", m_nCounterValue);
    counter = number;
    counter.resize(std::min(counter.size(), static_cast<std::size_t>(width)));
  } else {
    std::snprintf(number, sizeof number, "%" PRId32, m_nCounterValue);
    const char fill = data.szFillChar[0];
    // Right-aligned: the surplus is cut from the front, so 7 with fill character 0 and a width of
    // 3 prints 007. Without a fill character the number stands unpadded.
    counter = (fill == '\0' ? std::string() : std::string(11, fill)) + number;
    if (counter.size() > static_cast<std::size_t>(width)) counter.erase(0, counter.size() - width);
  }
  SetImprinterText(endorser, prefix + counter + suffix);
  if (m_pLoader == nullptr) return seqstatus::kMissing;
  return m_pLoader->WriteHardEndorser(data.szText);
}
