// Decimal texts and numbers as the profiles hold them, never through the C
// library's locale (a program's locale may write a decimal comma) and never
// with undefined behaviour.
//
// - dsParseDecimal reads what atof reads in the "C" locale from a leading
//   decimal number (blanks and a sign first, digits, a point, an exponent);
//   "inf", "nan", hexadecimal forms, numbers out of the double range and texts
//   without a number read as 0. The text may go on after the number.
// - dsParseInt reads what atol reads: blanks, a sign, decimal digits; a value
//   beyond the 32-bit range saturates at its end.
// - dsFormatFixed writes what "%.<decimals>f" writes in the "C" locale; a
//   value that is not finite is written as 0. A result that does not fit the
//   buffer leaves it empty, never cut. dsFormatDecimal is "%f" ("%lf").
#pragma once

#include <cstddef>

double dsParseDecimal(const char* text);
int dsParseInt(const char* text);
void dsFormatFixed(double value, int decimals, char* out, std::size_t size);
void dsFormatDecimal(double value, char* out, std::size_t size);
