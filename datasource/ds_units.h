// Lengths between the profile's units (0 inches, 1 millimetres, 2 pixels) and
// TWAIN's (TWUN_INCHES, TWUN_CENTIMETERS, TWUN_PIXELS).
#pragma once

#include <twain/twain.h>

constexpr double dsMillimetresPerInch = 25.4;
constexpr double dsCentimetresPerInch = 2.54;
constexpr double dsInchesPerMillimetre = 0.03937007874015748;
constexpr double dsInchesPerCentimetre = 0.3937007874015748;

// Converts value in place from the profile unit to the TWAIN unit; pairs not
// listed leave it unchanged.
void dsConvertUnit(double* value, double resolution, TW_UINT16 twainUnit, int profileUnit);
