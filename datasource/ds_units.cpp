/*
 * Scales lengths between the units the profile stores and those of TWAIN, and packs doubles into
 * FIX32 and back. The scaling functions work in place on the caller's value, with inches as the
 * link between pixels and metric lengths. Resolution counts as dots per inch, and a zero one is
 * refused before a division, so a failed call leaves the value as it was.
 */
#include "ds_units.h"

bool dsConvertUnit(double* value, double resolution, TW_UINT16 twainUnit, int profileUnit) {
  switch (profileUnit) {
    case dsProfileInches:
      if (twainUnit == TWUN_CENTIMETERS) *value *= dsCentimetresPerInch;
      if (twainUnit == TWUN_PIXELS) *value *= resolution;
      return true;
    case dsProfileMillimetres:
      if (twainUnit == TWUN_INCHES) *value *= dsInchesPerMillimetre;
      if (twainUnit == TWUN_CENTIMETERS) *value *= dsCentimetresPerMillimetre;
      if (twainUnit == TWUN_PIXELS) *value *= resolution * dsInchesPerMillimetre;
      return true;
    case dsProfilePixels:
      if (twainUnit != TWUN_INCHES && twainUnit != TWUN_CENTIMETERS) return true;
      if (resolution == 0) return false;  // a damaged profile: nothing to divide by
      if (twainUnit == TWUN_INCHES) *value /= resolution;
      // 600 pixels at 400 dots per inch are 1.5 inches, hence 3.81 centimetres.
      if (twainUnit == TWUN_CENTIMETERS) *value = *value / resolution * dsCentimetresPerInch;
      return true;
    default:
      return true;
  }
}

bool dsConvertProfileUnit(double* value, double resolution, int fromUnit, int toUnit) {
  if (fromUnit == toUnit) return true;
  // Only lengths that start as pixels are divided by the resolution, so the test stands ahead of
  // the switch, before the value can change.
  if (fromUnit == dsProfilePixels && resolution == 0) return false;
  switch (toUnit) {
    case dsProfileInches:
      if (fromUnit == dsProfileMillimetres) *value *= dsInchesPerMillimetre;
      if (fromUnit == dsProfilePixels) *value /= resolution;
      return true;
    case dsProfileMillimetres:
      if (fromUnit == dsProfileInches) *value *= dsMillimetresPerInch;
      if (fromUnit == dsProfilePixels) *value = *value / resolution * dsMillimetresPerInch;
      return true;
    case dsProfilePixels:
      if (fromUnit == dsProfileInches) *value *= resolution;
      if (fromUnit == dsProfileMillimetres) *value *= resolution * dsInchesPerMillimetre;
      return true;
    default:
      return true;
  }
}

int dsToProfileUnit(double* value, TW_UINT16 twainUnit) {
  switch (twainUnit) {
    case TWUN_INCHES:
      return dsProfileInches;
    // The profile has no code for centimetres: 21.59 becomes 215.9 and is labelled millimetres.
    case TWUN_CENTIMETERS:
      *value *= 10;
      return dsProfileMillimetres;
    case TWUN_PIXELS:
      return dsProfilePixels;
    default:
      return -1;
  }
}

TW_FIX32 dsFix32FromDouble(double x) {
  TW_FIX32 f;
  if (!(x > -32768.0 && x < 32768.0)) x = x > 0 ? 32767.0 : -32768.0;  // out of range or not a number
  auto whole = static_cast<TW_INT32>(x);
  f.Whole = static_cast<TW_INT16>(whole);
  // For 8.5 the whole part is 8 and the remaining 0.5 becomes 32768; digits finer than 1/65536 are
  // cut off, not rounded.
  f.Frac = static_cast<TW_UINT16>(static_cast<TW_INT32>((x - whole) * 65536.0));
  return f;
}

double dsFix32ToDouble(TW_FIX32 f) { return f.Whole + f.Frac / 65536.0; }
