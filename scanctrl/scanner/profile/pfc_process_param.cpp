// The image-processing parameters of a job from the current mode file and
// the window the scan parameters kept.

#include "pfc_control.h"
#include "pfc_lists.h"

#include <status_words.h>
#include <win32.h>

#include <climits>
#include <cstring>

namespace {

PFC_PROCESS_STATE& state() { return PfcProcessState(); }

// Front and back rotation codes of a Direction value.
void rotation_codes(int direction, int* front, int* back) {
  switch (direction) {
    case 0:
    case 1:
    case 2:
    case 3: *front = *back = direction; break;
    case 5: *front = LIB_ROTATE_CW90, *back = LIB_ROTATE_CCW90; break;
    case 6: *front = LIB_ROTATE_CCW90, *back = LIB_ROTATE_CW90; break;
    case 7: *front = 0, *back = LIB_ROTATE_180; break;
    default: *front = *back = 0; break;
  }
}

}  // namespace

int CPFCControl::GetBitPerBixel(int composition) const {
  switch (composition) {
    case 0:
    case 1: return 1;
    case 2:
    case 3:
    case 4: return 8;
    case 5:
    case 7: return 24;
    default: return 0;
  }
}

void CPFCControl::ChangeDateString(std::string&) const {}

// Bytes per line and bytes of the image at a line boundary of 8 bits, cut to
// whole bytes, as the image calculator counts them, but in 64 bits: a page
// whose size no 32-bit field holds is refused with the area limits' code.
int CPFCControl::SetImageSize(LIB_IMAGE* image) {
  if (image->nPixelsPerLine < 0 || image->nLines < 0) return GetProfileError("AreaRestrictionIMG", 0);
  const std::uint64_t pixels = static_cast<std::uint64_t>(image->nPixelsPerLine);
  std::uint64_t line = 0;
  switch (image->nBitsPerPixel) {
    case 1: line = pixels / 8; break;
    case 8: line = pixels; break;
    case 24: line = pixels * 3; break;
    default: line = 0; break;
  }
  const std::uint64_t total = line * static_cast<std::uint64_t>(image->nLines);
  if (line > INT_MAX || total > UINT32_MAX) return GetProfileError("AreaRestrictionIMG", 0);
  image->nBytesPerLine = static_cast<std::int32_t>(line);
  image->dwDataSize = static_cast<std::uint32_t>(total);
  return 0;
}

int CPFCControl::CheckEntrustRotate(int* direction) {
  if (*direction <= 999) return 0;
  int adf = 0;
  if (int rc = state().ini.GetInt("Adf", "Current", &adf, m_strCurrentModeProfile.c_str()))
    return GetProfileError("Adf", rc);
  // One digit per feeder kind: hundreds the flatbed (0), tens the document
  // feeders (1, 2 and 4), units 3. A feeder value above 10 is its feeder
  // without pre-feeding, as the scan parameters read it; values no device
  // offers rotate nothing.
  const int feeder = adf > 10 ? adf - 10 : adf;
  const int r = *direction % 1000;
  switch (feeder) {
    case 0: *direction = r / 100; break;
    case 1:
    case 2:
    case 4: *direction = r / 10 % 10; break;
    case 3: *direction = r % 10; break;
    default: *direction = 0; break;
  }
  return 0;
}

int CPFCControl::SetLibraryParam(LIB_PARAM* param) {
  const SCN_WINDOW_IMAGE& w = m_ScnParam.Window.Image;
  const char* file = m_strCurrentModeProfile.c_str();
  CProfileIni& ini = state().ini;
  LIB_IMAGE& image = param->Image;
  image.nImageComposition = w.nImageComposition;
  image.nXResolution = w.nXResolution;
  image.nYResolution = w.nYResolution;
  image.nPixelsPerLine = w.lWidth;
  // Binary lines and the 1-bit planes of eight-colour lines hold whole bytes.
  const bool bitLines = w.nImageComposition == 0 || w.nImageComposition == 1 || w.nImageComposition == 3 ||
                        w.nImageComposition == 4;
  if (bitLines && w.lWidth > 0) image.nPixelsPerLine = w.lWidth / 8 * 8;
  image.nLines = w.lLength;
  image.dwCarried[2] = 0;
  image.dwCarried[3] = 1;
  image.nBitsPerPixel = GetBitPerBixel(w.nImageComposition);
  if (int rc = SetImageSize(&image)) return rc;

  int boundary = 0;
  if (int rc = ini.GetInt("AreaRestrictionIMG", "Boundary", &boundary, file))
    return GetProfileError("AreaRestrictionIMG", rc);
  image.nLineBoundary = boundary;

  LIB_MOTION* sides[] = {&param->Front.Motion, &param->Back.Motion};
  const int depth = w.nImageComposition == 5 ? 1 : 0;
  for (LIB_MOTION* m : sides) m->bColorDepth = m->nColorDepth = depth;

  int direction = 0;
  if (int rc = ini.GetInt("Direction", "Current", &direction, file)) return GetProfileError("Direction", rc);
  if (int rc = CheckEntrustRotate(&direction)) return rc;
  int front = 0, back = 0;
  rotation_codes(direction, &front, &back);
  param->Front.Motion.nRotation = front;
  param->Back.Motion.nRotation = back;
  for (LIB_MOTION* m : sides) m->bRotate = m->nRotation != 0 ? 1 : 0;

  int skew = 0;
  if (int rc = ini.GetInt("SkewCorrection", "Current", &skew, file)) return GetProfileError("SkewCorrection", rc);
  for (LIB_MOTION* m : sides) {
    m->bSkew = m->nSkew = skew != 0 ? 1 : 0;
    m->bEndorser = 0;
  }
  return 0;
}

int CPFCControl::SetEndorserParam(LIB_PARAM* param) {
  const char* file = m_strCurrentModeProfile.c_str();
  CProfileIni& ini = state().ini;
  char list[512];
  if (int rc = ini.GetString("EndorserNumberEND", "Available", list, sizeof list, file))
    return GetProfileError("EndorserNumberEND", rc);
  const std::vector<int> numbers = SeparatNumbers(list);
  // Five entries per side: a longer list or a number no entry has is damage.
  if (numbers.size() > LIB_ENDORSER_ENTRIES) return GetProfileError("EndorserNumberEND", 0);
  for (int n : numbers)
    if (n < 0 || n >= LIB_ENDORSER_ENTRIES) return GetProfileError("EndorserNumberEND", 0);

  for (std::size_t k = 0; k < numbers.size(); ++k) {
    const int n = numbers[k];
    LIB_ENDORSER_ENTRY& e = param->Front.Endorser[k];
    auto get_int = [&](const char* base, const char* key, std::int32_t* out) {
      std::string section = PfcNumberedSection(base, n);
      int value = 0;
      if (int rc = ini.GetInt(section.c_str(), key, &value, file)) return GetProfileError(section.c_str(), rc);
      *out = value;
      return 0;
    };
    auto get_text = [&](const char* base, const std::string& key, char* field, std::size_t fieldSize, int size) {
      std::string section = PfcNumberedSection(base, n);
      std::vector<char> text(static_cast<std::size_t>(size));
      if (int rc = ini.GetString(section.c_str(), key.c_str(), text.data(), size, file))
        return GetProfileError(section.c_str(), rc);
      w32::CopyToField(field, fieldSize, text.data());
      return 0;
    };

    std::int32_t offered = 0, on = 0, date = 0, color = 0;
    if (int rc = get_int("EndorserEnableEND", "Enable", &offered)) return rc;
    if (offered == 0) continue;  // the device does not offer this endorser
    if (int rc = get_int("EndorserEnableEND", "Current", &on)) return rc;
    if (on != 0) {
      e.bEnable = 1;
      param->Front.Motion.bEndorser = param->Back.Motion.bEndorser = 1;
    }
    if (int rc = get_int("SettingStatusEND", "Current", &e.nKind)) return rc;
    if (int rc = get_int("SettingDateEND", "Current", &date)) return rc;
    if (int rc = get_text("SettingDateEND", "InsideFormat" + std::to_string(date), e.szDateFormat,
                          sizeof e.szDateFormat, 257))
      return rc;
    if (int rc = get_text("SettingStringEND", "String", e.szString, sizeof e.szString, 257)) return rc;
    if (e.nKind == LIB_ENDORSE_COUNT_UP) {
      if (int rc = get_int("SettingCountUpEND", "CountUpOffset", &e.nCounterStart)) return rc;
      if (int rc = get_int("SettingCountUpEND", "CountUpStep", &e.nCounterStep)) return rc;
    } else if (e.nKind == LIB_ENDORSE_COUNT_DOWN) {
      if (int rc = get_int("SettingCountDownEND", "CountDownOffset", &e.nCounterStart)) return rc;
      if (int rc = get_int("SettingCountDownEND", "CountDownStep", &e.nCounterStep)) return rc;
    }
    e.Data.nWindowX = m_ScnParam.Window.Image.lXOffset;
    e.Data.nWindowY = m_ScnParam.Window.Image.lYOffset;
    if (int rc = GetLengthParam(PfcNumberedSection("XoffsetEND", n).c_str(), param->Image.nXResolution,
                                &e.Data.nImprintX))
      return rc;
    if (int rc = GetLengthParam(PfcNumberedSection("YoffsetEND", n).c_str(), param->Image.nYResolution,
                                &e.Data.nImprintY))
      return rc;
    if (int rc = get_text("FontEND", "FontType", e.Font.szFaceName, sizeof e.Font.szFaceName, 256)) return rc;
    if (int rc = get_int("FontEND", "FontSize", &e.Font.nPoints)) return rc;
    if (int rc = get_int("FontEND", "CurrentColor", &color)) return rc;
    char rgb[128];
    std::string font = PfcNumberedSection("FontEND", n);
    if (int rc = ini.GetString(font.c_str(), PfcNumberedKey("ItemPalette", color).c_str(), rgb, sizeof rgb, file))
      return GetProfileError(font.c_str(), rc);
    e.Font.red = static_cast<std::uint8_t>(GetSeparatString(rgb, 1));
    e.Font.green = static_cast<std::uint8_t>(GetSeparatString(rgb, 2));
    e.Font.blue = static_cast<std::uint8_t>(GetSeparatString(rgb, 3));
    param->Back.Endorser[k] = e;
  }
  return 0;
}

std::uint32_t CPFCControl::MakeProcessParam(LIB_PARAM* param) {
  if (param == nullptr) return pfc::Word(status::kMissing);
  std::memset(param, 0, sizeof *param);
  if (int rc = SetLibraryParam(param)) return pfc::Word(rc);
  if (int rc = SetEndorserParam(param)) return pfc::Word(rc);
  m_LibParam = *param;
  return pfc::kModule;
}
