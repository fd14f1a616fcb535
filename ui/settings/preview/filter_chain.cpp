// The canvas's effect chains (see filter_chain.h).
#include "preview/filter_chain.h"

namespace {

// The image and a section name their chain's settings alike.
template <typename Settings>
ChainSettings ChainOf(const Settings& p, bool binaryFilterEnabled) {
  ChainSettings c;
  c.composition = p.composition;
  c.thresholdEnabled = p.thresholdEnabled != 0;
  c.threshold = p.threshold;
  c.binaryFilterEnabled = binaryFilterEnabled;
  c.filterKind = p.filterKind;
  c.inverse = p.inverseOn != 0;
  c.halftoneEnabled = p.ditherEnabled != 0;
  c.patternNumber = p.patternNumber;
  // The text is borrowed, not copied: the pointer holds only while the string in p lives
  // unchanged.
  c.patternText = p.patternText ? p.patternText->c_str() : nullptr;
  return c;
}

}  // namespace

ChainSettings ChainOfImage(const PreviewParams& p) { return ChainOf(p, p.binaryFilterEnabled != 0); }

// A section always passes the filter as enabled, so its filterKind alone decides.
ChainSettings ChainOfSection(const PreviewSection& s) { return ChainOf(s, true); }

void* RunFilterChain(TDIBEffects& e, const void* source, const ChainSettings& c, std::uint32_t run) {
  // Any other composition, such as 3 or -1, stays in colour and ignores the remaining settings.
  if (c.composition < 0 || c.composition > 2) return e.effectSharpen(source);
  void* grey = e.effectGray(source);
  if (!grey) return nullptr;
  if (c.composition == 0) {
    if (e.effectTHR(grey, c.thresholdEnabled, c.threshold, run)) {
      // Null means no new block was made, so the thresholded grey stays the result; otherwise the
      // old block must be freed before its pointer is replaced.
      if (void* filtered = e.effectBinFilter(grey, c.binaryFilterEnabled, c.filterKind, run)) {
        TDIBfuncs::FreeDib(grey);
        grey = filtered;
      }
    }
    if (c.inverse) e.effectInverse(grey);
  } else if (c.composition == 1) {
    if (c.halftoneEnabled) {
      if (c.patternNumber == 99) {
        // ft takes no inverse flag, so inversion is a second pass, skipped when ft fails; dither
        // inverts within its own comparison.
        if (e.ft(grey, run) && c.inverse) e.effectInverse(grey);
      } else {
        e.dither(grey, 1, c.patternText, c.inverse, run);
      }
    }
  } else if (c.inverse) {
    e.effectInverse(grey);
  }
  // The caller owns the block and releases it with FreeDib.
  return grey;
}
