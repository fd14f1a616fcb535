// Preview parameters, window and frame-memory limits, and the device
// imprinter's settings in the current mode file.

#include "pfc_control.h"

#include <status_words.h>
#include <win32.h>
#include <win32/profile.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

PFC_PROCESS_STATE& state() { return PfcProcessState(); }

constexpr const char kArea[] = "AreaRestrictionIMG";

}  // namespace

bool CPFCControl::MmPixels(std::uint32_t mm, std::uint32_t dpi, std::uint32_t* pixels) {
  // mm x 10 x dpi / 254 as the image calculator rounds it, without its
  // 32-bit wrap; the result must fit the signed window fields.
  const std::uint64_t v = static_cast<std::uint64_t>(mm) * 10u * dpi / 254u;
  if (v > INT_MAX) return false;
  *pixels = static_cast<std::uint32_t>(v);
  return true;
}

int CPFCControl::GetMaxWindowSize(int feeder, int composition, int position, std::uint32_t* width,
                                  std::uint32_t* length) {
  *width = *length = 0;
  const bool flatbed = feeder == 0 || feeder == 3;
  const bool grey = composition == 2;
  const char* keys[2] = {
      grey ? (flatbed ? "MaxGrayWidth" : "MaxGrayAdfWidth") : (flatbed ? "MaxBinaryWidth" : "MaxBinaryAdfWidth"),
      grey ? (flatbed ? "MaxGrayLength" : "MaxGrayAdfLength") : (flatbed ? "MaxBinaryLength" : "MaxBinaryAdfLength"),
  };
  std::uint32_t* out[2] = {width, length};
  for (int i = 0; i < 2; ++i) {
    char list[128];
    if (int rc = state().ini.GetString(kArea, keys[i], list, sizeof list, m_strCurrentModeProfile.c_str()))
      return GetProfileError(kArea, rc);
    // A list without a number at the position, or a negative size, is no
    // window size: the mode file is damaged.
    int mm = GetSeparatString(list, position);
    if (mm < 0) return GetProfileError(kArea, 0);
    *out[i] = static_cast<std::uint32_t>(mm);
  }
  return 0;
}

std::uint32_t CPFCControl::MakePreviewParam(SCN_PARAM* param, LIB_PARAM* lib) {
  if (param == nullptr || lib == nullptr) return pfc::Word(status::kMissing);
  SCN_WINDOW_IMAGE& w = param->Window.Image;
  param->Motion.nStamp = 0;  // the imprinter does not print on a preview
  std::uint32_t mmWidth = 0, mmLength = 0;
  if (int rc = GetMaxWindowSize(param->AdfMotion.nADFControl, w.nImageComposition, 2, &mmWidth, &mmLength))
    return pfc::Word(rc);
  std::uint32_t width = 0, length = 0;
  if (!MmPixels(mmWidth, 100, &width) || !MmPixels(mmLength, 100, &length))
    return pfc::Word(GetProfileError(kArea, 0));
  w.nXResolution = w.nYResolution = 100;
  w.lWidth = static_cast<std::int32_t>(width);
  w.lLength = static_cast<std::int32_t>(length);
  w.nBrightness = w.nThreshold = w.nContrast = 128;
  w.nImageComposition = 2;
  if (int rc = CutEvenPixel(&width, 2)) return pfc::Word(rc);
  w.lWidth = static_cast<std::int32_t>(width);
  w.bInvers = 0;
  w.bMirror = 0;
  w.nGamma = 3;
  w.nFilter = w.bEdgeExtraction = w.bBolding = w.bSmoothing = w.nNoiseRemoval = 0;
  w.nAutoSeparation = w.bAutoBinarization = w.nAutoBinarization = 0;
  std::int32_t& side = param->AdfMotion.nSide;
  side = (side == 3 || side == 4) ? 3 : 0;

  LIB_IMAGE& image = lib->Image;
  image.nImageComposition = 2;
  image.nBitsPerPixel = GetBitPerBixel(2);
  image.nXResolution = image.nYResolution = 100;
  image.nPixelsPerLine = w.lWidth;
  image.nLines = w.lLength;
  if (int rc = SetImageSize(&image)) return pfc::Word(rc);
  for (LIB_MOTION* m : {&lib->Front.Motion, &lib->Back.Motion})
    m->bColorDepth = m->bRotate = m->bSkew = m->bEndorser = m->bCompress = m->bDIB = m->bSave = 0;
  m_ScnParam = *param;
  return pfc::kModule;
}

std::uint32_t CPFCControl::GetWindowInfo(int feeder, int composition, SCN_MAXWINDOW_SIZE* out) {
  if (out == nullptr) return pfc::Word(status::kMissing);
  const SCN_WINDOW_IMAGE& w = m_ScnParam.Window.Image;
  SCN_MAXWINDOW_SIZE size{};
  auto resolution = [](std::int32_t dpi) { return dpi < 0 ? 0u : static_cast<std::uint32_t>(dpi); };
  size.dwXResolution = resolution(w.nXResolution);
  size.dwYResolution = resolution(w.nYResolution);
  size.dwBasicXResolution = resolution(m_ScnSpec.nBasic_X_Resolution);
  size.dwBasicYResolution = resolution(m_ScnSpec.nBasic_Y_Resolution);
  std::uint32_t mmWidth = 0, mmLength = 0;
  // The area's keys and the even-width rule of one state of the profiles,
  // each file looked at once.
  const w32::ProfileReadScope oneState;
  if (int rc = GetMaxWindowSize(feeder != 0 ? 1 : 0, composition, 2, &mmWidth, &mmLength)) return pfc::Word(rc);
  if (!MmPixels(mmWidth, size.dwXResolution, &size.dwMaxWidth) ||
      !MmPixels(mmLength, size.dwYResolution, &size.dwMaxLength) ||
      !MmPixels(mmWidth, size.dwBasicXResolution, &size.dwBasicMaxWidth) ||
      !MmPixels(mmLength, size.dwBasicYResolution, &size.dwBasicMaxLength))
    return pfc::Word(GetProfileError(kArea, 0));
  // Even widths follow the kept window's composition, not the argument.
  if (int rc = CutEvenPixel(&size.dwMaxWidth, w.nImageComposition)) return pfc::Word(rc);
  if (int rc = CutEvenPixel(&size.dwBasicMaxWidth, w.nImageComposition)) return pfc::Word(rc);
  *out = size;
  return pfc::kModule;
}

std::uint32_t CPFCControl::GetFrameMemoryInfo(SCN_FRAMEMEMORY_INFO* out) {
  if (out == nullptr) return pfc::Word(status::kMissing);
  const char* keys[] = {"FrameMemory", "FrameMemoryFrontBin", "FrameMemoryFrontGray", "FrameMemoryBackBin",
                        "FrameMemoryBackGray"};
  std::int32_t* fields[] = {&out->nFrameMemory, &out->nFrontBin, &out->nFrontGray, &out->nBackBin, &out->nBackGray};
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    int value = 0;
    if (int rc = state().ini.GetInt(kArea, keys[i], &value, m_strCurrentModeProfile.c_str()))
      return pfc::Word(GetProfileError(kArea, rc));
    *fields[i] = value;
  }
  return pfc::kModule;
}

std::uint32_t CPFCControl::GetHardEndorserAvailable(unsigned char** out) {
  if (out == nullptr) return pfc::Word(status::kMissing);
  *out = nullptr;
  char text[512];
  if (int rc = state().ini.GetString("RealEndorser", "AvailableStr", text, sizeof text, m_strCurrentModeProfile.c_str()))
    return pfc::Word(GetProfileError("RealEndorser", rc));
  const std::size_t size = std::strlen(text) + 1;
  auto* block = new (std::nothrow) unsigned char[size];
  if (block == nullptr) return pfc::Word(status::kNoMemory);
  std::memcpy(block, text, size);
  *out = block;
  return pfc::kModule;
}

std::uint32_t CPFCControl::SetHardEndCounterResult(std::int32_t value) {
  // The counter goes into the existing mode file only: a write to a missing
  // one would leave a stray file with nothing but this key.
  const char* file = m_strCurrentModeProfile.c_str();
  if (int rc = CheckFileExist(file)) return pfc::Word(rc);
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  if (int rc = state().ini.WriteChecked("RealEndorser", "CounterResult", text, file))
    return pfc::Word(GetProfileError("RealEndorser", rc));
  state().ini.Flush(file);
  return pfc::kModule;
}
