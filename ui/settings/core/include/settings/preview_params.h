// What the preview needs of the current settings set, in the preview's own
// terms: positions and sizes in inches, flags as bytes (1 for yes), the
// gamma curve and dither matrix texts ready to use. One block for the whole
// program (SettingsContext::preview); TDialog2::SetPreviewParams derives it
// from the settings model, the preview writes back the rectangles and states
// the user edits with the mouse.
#pragma once

#include "settings/window_messages.h"

#include <memory>
#include <string>

constexpr int kPreviewRecords = 5;

// Filter kinds of the image and of a section: the last that applies wins.
enum PreviewFilter : int {
  kFilterNone = 0,
  kFilterEdgeExtraction = 1,
  kFilterBolding = 2,
  kFilterSmoothing = 4,
  kFilterRemoveSpeckle = 8  // sections only
};

// States of a section or an imprint; the preview uses further states of its
// own for sections.
enum PreviewRecordState : int { kRecordAbsent = 0, kRecordOff = 1, kRecordOn = 2 };

// What an imprint shows.
enum PreviewImprintKind : int { kImprintDate = 1, kImprintString = 2, kImprintCounter = 3 };

// A text of the block: null when absent.
using PreviewText = std::unique_ptr<std::string>;

struct PreviewSection {
  int state = kRecordAbsent;
  float x = 0, y = 0, width = 0, length = 0;  // inches
  int threshold = 0;
  int composition = 0;
  int patternNumber = 0;
  PreviewText patternText;
  unsigned char inverseOn = 0;
  int filterKind = kFilterNone;
  unsigned char xAvailable = 0, yAvailable = 0, widthAvailable = 0, lengthAvailable = 0;
  unsigned char compositionEnabled = 0, ditherEnabled = 0, thresholdEnabled = 0;
  unsigned char inverseEnabled = 0;
  unsigned char binaryFilterEnabled = 0;  // 1 for every section that exists
};

struct PreviewEndorser {
  int state = kRecordAbsent;
  float x = 0, y = 0;  // inches
  PreviewText text;
  PreviewText fontFace;
  int fontSize = 0;
  unsigned char red = 0, green = 0, blue = 0;
  int kind = 0;  // a PreviewImprintKind once a text was made
  unsigned char xAvailable = 0, yAvailable = 0;
  unsigned char textEnabled = 0;
  unsigned char fontEnabled = 0;
};

struct PreviewParams {
  // The image area (reading frame), inches.
  float frameX = 0, frameY = 0, frameWidth = 0, frameLength = 0;
  int brightness = 0, contrast = 0, threshold = 0;
  int composition = 0;
  int patternNumber = 0;
  PreviewText patternText;  // [DitherPattern] PatternData<nn>
  int gammaNumber = 0;
  PreviewText gammaText;  // [GammaIMG] CurveData<nn>
  unsigned char autoBinarizationOn = 0, inverseOn = 0;
  int filterKind = kFilterNone;
  unsigned char frameXAvailable = 0, frameYAvailable = 0, frameWidthAvailable = 0, frameLengthAvailable = 0;
  unsigned char brightnessEnabled = 0, contrastEnabled = 0, thresholdEnabled = 0, compositionEnabled = 0,
                ditherEnabled = 0, gammaEnabled = 0, autoBinarizationEnabled = 0, inverseEnabled = 0;
  unsigned char binaryFilterEnabled = 0;
  int currentSection = 0;
  PreviewSection sections[kPreviewRecords];
  int currentEndorser = 0;
  PreviewEndorser endorsers[kPreviewRecords];
  int orientation = kTurn0;            // one Orientation flag
  int availableOrientations = 0;       // bit set of Orientation flags; only ever added to
};

// Releases every text of the block (the main dialog at its end); the other
// fields stay.
void ReleasePreviewTexts(PreviewParams& params);

// The orientation flag a direction (0 to 7) sets; 0 for a direction that
// leaves the orientation as it was.
int OrientationOfDirection(int direction);
// The direction digit of a Direction value text for a feeder value: a text
// of several characters holds it at position 1 (flatbed), 2 (feeders 1 and
// 2) or 3 (feeder 3); '0' to '3' count, anything else, a text too short for
// the position and any other feeder give 0. A shorter text is read as a
// number.
int DirectionOfValue(const char* value, int feeder);
