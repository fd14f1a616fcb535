// Lengths between the profile's units (0 inches, 1 millimetres, 2 pixels) and
// TWAIN's (TWUN_INCHES, TWUN_CENTIMETERS, TWUN_PIXELS). Every conversion of
// the data source goes through these functions.
#pragma once

#include <twain/twain.h>

constexpr double dsMillimetresPerInch = 25.4;
constexpr double dsCentimetresPerInch = 2.54;
constexpr double dsInchesPerMillimetre = 0.03937007874015748;
constexpr double dsInchesPerCentimetre = 0.3937007874015748;
constexpr double dsCentimetresPerMillimetre = 0.1;

// Profile unit codes.
constexpr int dsProfileInches = 0;
constexpr int dsProfileMillimetres = 1;
constexpr int dsProfilePixels = 2;

// Converts value in place from the profile unit to the TWAIN unit; pairs not
// listed leave it unchanged. False (value unchanged) when a length in pixels
// would be divided by a zero resolution.
bool dsConvertUnit(double* value, double resolution, TW_UINT16 twainUnit, int profileUnit);

// Converts value in place between two profile units (what the profile keeps
// when the application changes ICAP_UNITS). False (value unchanged) for a
// division by a zero resolution.
bool dsConvertProfileUnit(double* value, double resolution, int fromUnit, int toUnit);

// The profile unit a length in the TWAIN unit is written in (inches 0,
// centimetres as millimetres 1, pixels 2), -1 for another unit; value is
// scaled to it in place.
int dsToProfileUnit(double* value, TW_UINT16 twainUnit);

// FIX32: whole part the value truncated to 16 bits, fraction the rest in
// 1/65536; and back.
TW_FIX32 dsFix32FromDouble(double x);
double dsFix32ToDouble(TW_FIX32 f);
