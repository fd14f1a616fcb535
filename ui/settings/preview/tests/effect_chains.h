// The effects the canvas applies to a 24-bit view for each image
// composition, in its order, for the reference check and the benchmark.
#pragma once

#include "preview/dib_effects.h"
#include "settings/preview_params.h"

namespace ptest {

// A new block with the chain's result, or null (the canvas then keeps its
// previous picture).
inline void* RunChain(TDIBEffects& e, const void* view, const PreviewParams& p) {
  const std::uint32_t run = ++e.ticket;
  if (p.composition > 2) return e.effectSharpen(view);
  void* grey = e.effectGray(view);
  if (!grey) return nullptr;
  if (p.composition == 0) {
    if (e.effectTHR(grey, p.thresholdEnabled != 0, p.threshold, run)) {
      if (void* filtered = e.effectBinFilter(grey, p.binaryFilterEnabled != 0, p.filterKind, run)) {
        TDIBfuncs::FreeDib(grey);
        grey = filtered;
      }
    }
    if (p.inverseOn) e.effectInverse(grey);
  } else if (p.composition == 1) {
    if (p.ditherEnabled) {
      if (p.patternNumber == 99) {
        if (e.ft(grey, run) && p.inverseOn) e.effectInverse(grey);
      } else {
        e.dither(grey, 1, p.patternText ? p.patternText->c_str() : nullptr, p.inverseOn != 0, run);
      }
    }
  } else if (p.inverseOn) {
    e.effectInverse(grey);
  }
  return grey;
}

}  // namespace ptest
