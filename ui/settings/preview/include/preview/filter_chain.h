// The effects the canvas runs on a view (or a section's part of it) for an
// image composition, in the canvas's order, from the image's settings or a
// section's.
#pragma once

#include "preview/dib_effects.h"
#include "settings/preview_params.h"

#include <cstdint>

struct ChainSettings {
  int composition = 0;
  bool thresholdEnabled = false;
  int threshold = 0;
  bool binaryFilterEnabled = false;
  int filterKind = kFilterNone;
  bool inverse = false;
  bool halftoneEnabled = false;
  int patternNumber = 0;
  const char* patternText = nullptr;  // owned by the preview parameters
};

// The image's chain, and a section's (whose binary filter is always on).
ChainSettings ChainOfImage(const PreviewParams& params);
ChainSettings ChainOfSection(const PreviewSection& section);

// 0, black and white: grey, threshold, when completed the binary filter,
// inversion; 1, halftone: grey, then error diffusion (pattern 99, inverted
// when completed) or the ordered dither; 2, grey: grey, inversion; any
// other, colour: sharpening. A new block (the source stays its owner's), or
// null when the grey or sharpened image cannot be made. Whether the run was
// overtaken is the engine's ticket against runTicket afterwards.
void* RunFilterChain(TDIBEffects& engine, const void* source, const ChainSettings& chain, std::uint32_t runTicket);
