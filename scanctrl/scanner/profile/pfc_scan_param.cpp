// The device records of a job from the current mode file.

#include "pfc_control.h"
#include "pfc_lists.h"

#include <status_words.h>
#include <win32.h>

#include <climits>
#include <cstring>

namespace {

PFC_PROCESS_STATE& state() { return PfcProcessState(); }

// A table row with the offset of the field it fills, so the layout of each
// table is checked against its record once, at compile time.
struct Placed {
  PFC_PFACCESS_TABLE row;
  std::size_t offset;
};

constexpr Placed read(const char* section, const char* key, std::int32_t kind, std::size_t offset,
                      std::size_t size) {
  const int id = PfcItemId(section);
  if (id < 0) throw "not a section name";  // a compile error: the tables are constant
  return {{id, key, kind, static_cast<std::int32_t>(size)}, offset};
}
constexpr Placed skip(std::size_t offset, std::size_t size) {
  return {{-1, "", PFC_ACCESS_INT, static_cast<std::int32_t>(size)}, offset};
}

#define FIELD(record, member) offsetof(record, member), sizeof(record{}.member)

// Every row names a known section (or none), fills the field the record has at
// the running sum of the sizes before it, and the rows cover the record.
template <std::size_t N>
constexpr bool Contiguous(const Placed (&rows)[N], std::size_t recordSize) {
  std::size_t at = 0;
  for (const Placed& p : rows) {
    if (p.offset != at) return false;
    if (p.row.nItemID == -1 && p.row.pszKey[0] != '\0') return false;
    if (p.row.nKind == PFC_ACCESS_TEXT ? p.row.nSize < 2 : p.row.nSize != 4) return false;
    at += static_cast<std::size_t>(p.row.nSize);
  }
  return at == recordSize;
}

template <std::size_t N>
constexpr std::array<PFC_PFACCESS_TABLE, N> Rows(const Placed (&rows)[N]) {
  std::array<PFC_PFACCESS_TABLE, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = rows[i].row;
  return out;
}

constexpr std::int32_t F = PFC_ACCESS_FLAG, I = PFC_ACCESS_INT, L = PFC_ACCESS_LONG, T = PFC_ACCESS_TEXT;

constexpr Placed kMotion[] = {
    read("InitiateScanner", "", F, FIELD(SCN_MOTION, bInitiateScanner)),
    read("WhiteBalance", "", F, FIELD(SCN_MOTION, bWhiteBalance)),
    read("DocumentPositionPAG", "", I, FIELD(SCN_MOTION, nDocumentPosition)),
    read("FrameSettingPAG", "", I, FIELD(SCN_MOTION, nFrameSetting)),
    read("UpperICH", "", I, FIELD(SCN_MOTION, PagePosition.nUpper)),
    read("LowerICH", "", I, FIELD(SCN_MOTION, PagePosition.nRight)),
    read("CenterLeftERW", "", I, FIELD(SCN_MOTION, PageFrame.nCenterLeft)),
    read("CenterRightERW", "", I, FIELD(SCN_MOTION, PageFrame.nCenterRight)),
    read("UpperERW", "", I, FIELD(SCN_MOTION, PageFrame.nUpper)),
    read("LeftERW", "", I, FIELD(SCN_MOTION, PageFrame.nLeft)),
    read("LowerERW", "", I, FIELD(SCN_MOTION, PageFrame.nLower)),
    read("RightERW", "", I, FIELD(SCN_MOTION, PageFrame.nRight)),
    skip(FIELD(SCN_MOTION, Endorser.nDataSize)),  // the text's length, set afterwards
    read("RealEndorser", "CounterFlag", I, FIELD(SCN_MOTION, Endorser.bCounter)),
    read("RealEndorser", "CurrentStr", T, FIELD(SCN_MOTION, Endorser.EndorserData.szText)),
    read("RealEndorser", "CurrentStr", T, FIELD(SCN_MOTION, Endorser.EndorserData.szText2)),
    read("RealEndorser", "CounterChar", T, FIELD(SCN_MOTION, Endorser.EndorserData.szCounterChar)),
    read("RealEndorser", "CounterPos", I, FIELD(SCN_MOTION, Endorser.EndorserData.nCounterPosition)),
    read("RealEndorser", "CounterWidth", I, FIELD(SCN_MOTION, Endorser.EndorserData.nCounterWidth)),
    read("RealEndorser", "CounterFill", T, FIELD(SCN_MOTION, Endorser.EndorserData.szFillChar)),
    read("RealEndorser", "CounterOffset", L, FIELD(SCN_MOTION, Endorser.EndorserData.nCounterOffset)),
    read("RealEndorser", "CounterStep", L, FIELD(SCN_MOTION, Endorser.EndorserData.nCounterStep)),
    read("RealEndorser", "CounterError", I, FIELD(SCN_MOTION, Endorser.EndorserData.nCounterError)),
    skip(FIELD(SCN_MOTION, Endorser.EndorserData.reserved)),
    read("RealEndorser", "CurrentEnd", I, FIELD(SCN_MOTION, nStamp)),
    skip(FIELD(SCN_MOTION, reserved)),
};
static_assert(std::size(kMotion) == PFC_MOTION_ROWS && Contiguous(kMotion, sizeof(SCN_MOTION)));

// Over the window's leading SCN_WINDOW_IMAGE.
constexpr Placed kWindow[] = {
    skip(FIELD(SCN_WINDOW, Image.nPaperSizeCode)),
    read("DocumentSize", "", I, FIELD(SCN_WINDOW, Image.nDetectMode)),  // mapped afterwards
    read("XresolutionIMG", "", I, FIELD(SCN_WINDOW, Image.nXResolution)),
    read("YresolutionIMG", "", I, FIELD(SCN_WINDOW, Image.nYResolution)),
    read("UnitIMG", "", I, FIELD(SCN_WINDOW, Image.nUnitMesure)),
    skip(FIELD(SCN_WINDOW, Image.lXOffset)),  // the rectangle, in pixels afterwards
    skip(FIELD(SCN_WINDOW, Image.lYOffset)),
    skip(FIELD(SCN_WINDOW, Image.lWidth)),
    skip(FIELD(SCN_WINDOW, Image.lLength)),
    skip(FIELD(SCN_WINDOW, Image.nBrightness)),  // the levels, mapped afterwards
    skip(FIELD(SCN_WINDOW, Image.nThreshold)),
    skip(FIELD(SCN_WINDOW, Image.nContrast)),
    read("ImageCompositionIMG", "", I, FIELD(SCN_WINDOW, Image.nImageComposition)),
    read("DitherPattern", "", I, FIELD(SCN_WINDOW, Image.nDither)),
    read("InverseIMG", "", F, FIELD(SCN_WINDOW, Image.bInvers)),
    skip(FIELD(SCN_WINDOW, Image.bOnBitOrder)),  // the scan job's
    read("Mirror", "", I, FIELD(SCN_WINDOW, Image.bMirror)),
    read("GammaIMG", "", I, FIELD(SCN_WINDOW, Image.nGamma)),
    read("Filter", "", I, FIELD(SCN_WINDOW, Image.nFilter)),
    read("EdgeExtraction", "", F, FIELD(SCN_WINDOW, Image.bEdgeExtraction)),
    read("Bolding", "", F, FIELD(SCN_WINDOW, Image.bBolding)),
    read("Smoothing", "", F, FIELD(SCN_WINDOW, Image.bSmoothing)),
    read("NoiseRemoval", "", I, FIELD(SCN_WINDOW, Image.nNoiseRemoval)),
    read("AutoSeparation", "", I, FIELD(SCN_WINDOW, Image.nAutoSeparation)),
    read("AutoBinarizationIMG", "", F, FIELD(SCN_WINDOW, Image.bAutoBinarization)),
    read("AutoBinarization", "", I, FIELD(SCN_WINDOW, Image.nAutoBinarization)),
};
static_assert(std::size(kWindow) == PFC_WINDOW_ROWS && Contiguous(kWindow, sizeof(SCN_WINDOW_IMAGE)));

constexpr Placed kAdf[] = {
    skip(FIELD(SCN_ADF_MOTION, bEnable)),
    skip(FIELD(SCN_ADF_MOTION, nDFType)),  // from the feeder value, afterwards
    read("Adf", "", I, FIELD(SCN_ADF_MOTION, nADFControl)),
    read("DoubleSide", "", I, FIELD(SCN_ADF_MOTION, nSide)),
    skip(FIELD(SCN_ADF_MOTION, nPreFeed)),  // afterwards
    read("InitiateScanner", "", I, FIELD(SCN_ADF_MOTION, nWaitMode)),
    skip(FIELD(SCN_ADF_MOTION, nFeedMode)),
    skip(FIELD(SCN_ADF_MOTION, nDetectType)),  // afterwards
};
static_assert(std::size(kAdf) == PFC_ADF_ROWS && Contiguous(kAdf, sizeof(SCN_ADF_MOTION)));

constexpr Placed kPage[] = {
    read("PageRangePAG", "", I, FIELD(SCN_PAGE_MOTION, nPageRange)),
    read("PageRangePAG", "StartPage", I, FIELD(SCN_PAGE_MOTION, nStartPage)),
    read("PageRangePAG", "EndPage", I, FIELD(SCN_PAGE_MOTION, nEndPage)),
    read("PageRangePAG", "PageNumber", I, FIELD(SCN_PAGE_MOTION, nPageNumber)),
    read("PageTypePAG", "", I, FIELD(SCN_PAGE_MOTION, nPageType)),
    read("BeginingSidePAG", "", I, FIELD(SCN_PAGE_MOTION, nBeginningSide)),
};
static_assert(std::size(kPage) == PFC_PAGE_ROWS && Contiguous(kPage, sizeof(SCN_PAGE_MOTION)));

#undef FIELD

constexpr std::uint32_t word(int code) { return pfc::Word(code); }

}  // namespace

const std::array<PFC_PFACCESS_TABLE, PFC_MOTION_ROWS> PFC_MOTION_ACCESS = Rows(kMotion);
const std::array<PFC_PFACCESS_TABLE, PFC_WINDOW_ROWS> PFC_WINDOW_ACCESS = Rows(kWindow);
const std::array<PFC_PFACCESS_TABLE, PFC_ADF_ROWS> PFC_ADF_ACCESS = Rows(kAdf);
const std::array<PFC_PFACCESS_TABLE, PFC_PAGE_ROWS> PFC_PAGE_ACCESS = Rows(kPage);

int CPFCControl::GetParam(char* record, const PFC_PFACCESS_TABLE* table, int rows) {
  if (record == nullptr || table == nullptr) return status::kMissing;
  if (CheckFileExist(m_strCurrentModeProfile.c_str()) != 0) return pfc::kNoFile;
  const char* file = m_strCurrentModeProfile.c_str();
  CProfileIni& ini = state().ini;
  std::size_t at = 0;
  for (int i = 0; i < rows; ++i) {
    const PFC_PFACCESS_TABLE& row = table[i];
    if (row.nItemID >= 0 && row.nItemID < PFC_ITEM_COUNT) {
      const char* section = PFC_ITEM_NAMES[row.nItemID];
      const char* key = *row.pszKey ? row.pszKey : "Current";
      if (row.nKind == PFC_ACCESS_TEXT) {
        char text[128];
        if (int rc = ini.GetString(section, key, text, sizeof text, file)) return GetProfileError(section, rc);
        w32::CopyToField(record + at, static_cast<std::size_t>(row.nSize), text);
      } else {
        int value = 0;
        if (int rc = ini.GetInt(section, key, &value, file)) return GetProfileError(section, rc);
        const std::int32_t v = value;
        std::memcpy(record + at, &v, sizeof v);
      }
    }
    at += static_cast<std::size_t>(row.nSize);
  }
  return 0;
}

int CPFCControl::GetLengthParam(const char* section, int dpi, std::int32_t* pixels) {
  const char* file = m_strCurrentModeProfile.c_str();
  CProfileIni& ini = state().ini;
  int unit = 0;
  if (int rc = ini.GetInt(section, "CurrentUnits", &unit, file)) return GetProfileError(section, rc);
  long long value = 0;
  if (unit == 0) {
    int hundredths = 0;  // inches, in hundredths
    if (int rc = ini.GetDouble(section, "Current", &hundredths, 100, file)) return GetProfileError(section, rc);
    value = static_cast<long long>(hundredths) * dpi / 100;
    if (hundredths < 0) value = -1;
  } else {
    int v = 0;
    if (int rc = ini.GetInt(section, "Current", &v, file)) return GetProfileError(section, rc);
    value = unit == 1 ? static_cast<long long>(v) * 10 * dpi / 254 : v;
    if (v < 0) value = -1;
  }
  // Negative lengths or resolutions and sizes no record field holds are
  // damage, not a window.
  if (value < 0 || dpi < 0 || value > INT_MAX) return GetProfileError(section, 0);
  *pixels = static_cast<std::int32_t>(value);
  return 0;
}

int CPFCControl::GetLevelParam(const char* section, std::int32_t* level) {
  const char* file = m_strCurrentModeProfile.c_str();
  CProfileIni& ini = state().ini;
  int phyMin = 0, phyMax = 0, logMin = 0, logMax = 0, current = 0;
  struct {
    const char* key;
    int* value;
  } reads[] = {{"PhyMinimum", &phyMin},
               {"PhyMaximum", &phyMax},
               {"LogMinimum", &logMin},
               {"LogMaximum", &logMax},
               {"Current", &current}};
  for (const auto& r : reads)
    if (int rc = ini.GetInt(section, r.key, r.value, file)) return GetProfileError(section, rc);
  // The user's range [LogMinimum, LogMaximum] maps linearly onto the device's
  // [PhyMinimum, PhyMaximum]; an empty user range has no such map.
  if (logMax == logMin) return GetProfileError(section, 0);
  const long long v = (static_cast<long long>(current) - logMin) * (static_cast<long long>(phyMax) - phyMin) /
                          (static_cast<long long>(logMax) - logMin) +
                      phyMin;
  if (v < INT_MIN || v > INT_MAX) return GetProfileError(section, 0);
  *level = static_cast<std::int32_t>(v);
  return 0;
}

int CPFCControl::CutEvenPixel(std::uint32_t* pixels, int composition) {
  if (pixels == nullptr) return status::kMissing;
  int mode = 0;
  if (int rc = state().ini.GetInt("AreaRestrictionIMG", "GrayCalculateMode", &mode, m_strCurrentModeProfile.c_str()))
    return GetProfileError("AreaRestrictionIMG", rc);
  if (mode == 1 && composition == 2 && (*pixels & 1u)) --*pixels;
  return 0;
}

int CPFCControl::GetWindowRectParam(SCN_WINDOW* window) {
  SCN_WINDOW_IMAGE& w = window->Image;
  if (int rc = GetLengthParam("XoffsetIMG", w.nXResolution, &w.lXOffset)) return rc;
  if (int rc = GetLengthParam("YoffsetIMG", w.nYResolution, &w.lYOffset)) return rc;
  if (int rc = GetLengthParam("WidthIMG", w.nXResolution, &w.lWidth)) return rc;
  std::uint32_t width = static_cast<std::uint32_t>(w.lWidth);
  if (int rc = CutEvenPixel(&width, w.nImageComposition)) return rc;
  w.lWidth = static_cast<std::int32_t>(width);
  return GetLengthParam("LengthIMG", w.nYResolution, &w.lLength);
}

int CPFCControl::GetWindowAtribParam(SCN_WINDOW* window) {
  SCN_WINDOW_IMAGE& w = window->Image;
  if (int rc = GetLevelParam("BrightnessIMG", &w.nBrightness)) return rc;
  if (int rc = GetLevelParam("ContrastIMG", &w.nContrast)) return rc;
  return GetLevelParam("ThresholdIMG", &w.nThreshold);
}

int CPFCControl::GetSectionNumbers(std::vector<int>& numbers) {
  char list[512];
  if (int rc = state().ini.GetString("SectionNumberSEC", "Available", list, sizeof list,
                                     m_strCurrentModeProfile.c_str()))
    return GetProfileError("SectionNumberSEC", rc);
  numbers = SeparatNumbers(list);
  // The window holds five sub-areas: more numbers, or a number no entry has,
  // is a damaged list.
  if (numbers.size() > 5) return GetProfileError("SectionNumberSEC", 0);
  for (int n : numbers)
    if (n < 0 || n > 4) return GetProfileError("SectionNumberSEC", 0);
  return 0;
}

// Each listed section fills the entry of its own number, so its attributes
// and its rectangle always land in one entry (for a list 0,1,2... the entry
// at its list position).
int CPFCControl::GetSectionParam(SCN_WINDOW_SECTION* entries) {
  if (CheckFileExist(m_strCurrentModeProfile.c_str()) != 0) return pfc::kNoFile;
  std::vector<int> numbers;
  if (int rc = GetSectionNumbers(numbers)) return rc;
  const char* file = m_strCurrentModeProfile.c_str();
  for (int n : numbers) {
    SCN_WINDOW_SECTION& e = entries[n];
    struct {
      const char* base;
      std::int32_t* field;
    } reads[] = {{"SectionEnableSEC", &e.bEnable},   {"UnitSEC", &e.nUnit},
                 {"EdgeExtractionSEC", &e.bEdgeExtraction}, {"BoldingSEC", &e.bBolding},
                 {"SmoothingSEC", &e.bSmoothing},    {"RemoveSpeckleSEC", &e.bRemoveSpeckle},
                 {"InverseSEC", &e.bInvers},         {"ImageCompositionSEC", &e.nImageComposition},
                 {"DitherSEC", &e.nDither}};
    for (const auto& r : reads) {
      std::string section = PfcNumberedSection(r.base, n);
      int value = 0;
      if (int rc = state().ini.GetInt(section.c_str(), "Current", &value, file))
        return GetProfileError(section.c_str(), rc);
      *r.field = value;
    }
    if (int rc = GetLevelParam(PfcNumberedSection("ThresholdSEC", n).c_str(), &e.nThreshold)) return rc;
  }
  return 0;
}

int CPFCControl::GetSectionRectParam(SCN_WINDOW* window) {
  std::vector<int> numbers;
  if (int rc = GetSectionNumbers(numbers)) return rc;
  const int x = window->Image.nXResolution;
  const int y = window->Image.nYResolution;
  for (int n : numbers) {
    SCN_WINDOW_SECTION& e = window->Section[n];
    if (int rc = GetLengthParam(PfcNumberedSection("XoffsetSEC", n).c_str(), x, &e.lXOffset)) return rc;
    if (int rc = GetLengthParam(PfcNumberedSection("YoffsetSEC", n).c_str(), y, &e.lYOffset)) return rc;
    if (int rc = GetLengthParam(PfcNumberedSection("WidthSEC", n).c_str(), x, &e.lWidth)) return rc;
    if (int rc = GetLengthParam(PfcNumberedSection("LengthSEC", n).c_str(), y, &e.lLength)) return rc;
  }
  return 0;
}

int CPFCControl::GetAdditionalAdfParam(SCN_ADF_MOTION* adf) {
  if (int rc = GetParam(reinterpret_cast<char*>(adf), PFC_ADF_ACCESS.data(), PFC_ADF_ROWS)) return rc;
  const int a = adf->nADFControl;
  const char* file = m_strCurrentModeProfile.c_str();
  int value = 0;
  if (int rc = state().ini.GetInt("Adf", PfcNumberedKey("DetectType", a).c_str(), &value, file))
    return GetProfileError("Adf", rc);
  adf->nDetectType = value;
  if (int rc = state().ini.GetInt("Adf", PfcNumberedKey("DFType", a).c_str(), &value, file))
    return GetProfileError("Adf", rc);
  adf->nDFType = value;
  // 11, 12, 14: the feeder of a - 10 without pre-feeding.
  if (a > 10) {
    adf->nADFControl = a - 10;
    adf->nPreFeed = 0;
  } else {
    adf->nPreFeed = 1;
  }
  return 0;
}

std::uint32_t CPFCControl::MakeScanParam(SCN_PARAM* param, SCN_PAGE_MOTION* page) {
  if (param == nullptr || page == nullptr) return word(status::kMissing);
  std::memset(param, 0, sizeof *param);
  std::memset(page, 0, sizeof *page);
  SCN_WINDOW& window = param->Window;
  if (int rc = GetParam(reinterpret_cast<char*>(&param->Motion), PFC_MOTION_ACCESS.data(), PFC_MOTION_ROWS))
    return word(rc);
  if (int rc = GetParam(reinterpret_cast<char*>(&window), PFC_WINDOW_ACCESS.data(), PFC_WINDOW_ROWS)) return word(rc);
  if (int rc = GetWindowRectParam(&window)) return word(rc);
  if (int rc = GetWindowAtribParam(&window)) return word(rc);
  int flag = 0;
  if (int rc = state().ini.GetInt("SectionFlag", "InsideMain", &flag, m_strCurrentModeProfile.c_str()))
    return word(GetProfileError("SectionFlag", rc));
  window.bSectionFlag = flag;
  if (int rc = GetSectionParam(window.Section)) return word(rc);
  if (int rc = GetSectionRectParam(&window)) return word(rc);
  if (int rc = GetAdditionalAdfParam(&param->AdfMotion)) return word(rc);
  SCN_MOTION_ENDORSER& endorser = param->Motion.Endorser;
  endorser.nDataSize =
      static_cast<std::int32_t>(strnlen(endorser.EndorserData.szText, sizeof endorser.EndorserData.szText));
  // 90 and 91 are the automatic size detection entries.
  const int size = window.Image.nDetectMode;
  window.Image.nDetectMode = size == 90 ? 1 : size == 91 ? 2 : 0;
  if (int rc = GetParam(reinterpret_cast<char*>(page), PFC_PAGE_ACCESS.data(), PFC_PAGE_ROWS)) return word(rc);
  m_ScnParam = *param;
  return pfc::kModule;
}
