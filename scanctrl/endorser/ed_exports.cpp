// The endorser's exports: one control object per process, made by
// edInitEndorser and deleted by edDiscardEndorser.

#include "endc_control.h"

#include <status_words.h>

#include <new>

namespace {

constexpr END_STATUS kEndorser = static_cast<END_STATUS>(status::kModuleEndorser) << 16;

CENDCControl* g_pControl = nullptr;

}  // namespace

extern "C" {

END_STATUS WINAPI edInitEndorser() {
  auto* control = new (std::nothrow) CENDCControl;
  // Without a new object the earlier one, if any, stays in use.
  if (!control) return kEndorser | status::kNoMemory;
  // A second initialisation replaces the earlier object instead of leaking it.
  delete g_pControl;
  g_pControl = control;
  return g_pControl->InitEndorser();
}

END_STATUS WINAPI edRunEndorser(LIB_IMAGE* image, LIB_ENDORSER_DATA* data, LIB_ENDORSER_FONT* font) {
  if (!g_pControl) return kEndorser | status::kMissing;
  return g_pControl->RunEndorser(image, data, font);
}

END_STATUS WINAPI edDiscardEndorser() {
  if (g_pControl) {
    g_pControl->DiscardEndorser();
    delete g_pControl;
    g_pControl = nullptr;
  }
  return kEndorser;
}

END_STRING_PIXEL WINAPI edGetImagePixel(LIB_IMAGE* image, LIB_ENDORSER_DATA* data, LIB_ENDORSER_FONT* font) {
  if (!g_pControl) return END_STRING_PIXEL{0, 0};
  return g_pControl->GetImagePixel(image, data, font);
}

}  // extern "C"
