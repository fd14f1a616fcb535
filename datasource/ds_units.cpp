#include "ds_units.h"

void dsConvertUnit(double* value, double resolution, TW_UINT16 twainUnit, int profileUnit) {
  switch (profileUnit) {
    case 0:  // inches
      if (twainUnit == TWUN_CENTIMETERS) *value *= dsCentimetresPerInch;
      if (twainUnit == TWUN_PIXELS) *value *= resolution;
      break;
    case 1:  // millimetres
      if (twainUnit == TWUN_INCHES) *value *= dsInchesPerMillimetre;
      if (twainUnit == TWUN_CENTIMETERS) *value *= 0.1;
      if (twainUnit == TWUN_PIXELS) *value *= resolution * dsInchesPerMillimetre;
      break;
    case 2:                        // pixels
      if (resolution == 0) break;  // no resolution: the length stays as it is
      if (twainUnit == TWUN_INCHES) *value /= resolution;
      if (twainUnit == TWUN_CENTIMETERS) *value = *value / resolution * dsCentimetresPerInch;
      break;
    default:
      break;
  }
}
