// Text to double, without the C library and its locale. Reentrant.
#pragma once

namespace kandrel {

// Reads, after any blanks and tabs and an optional sign, a decimal number ("12.5e1"), a hexadecimal
// one ("0x1.8p1"), or "inf", "infinity" or "nan" in any case. 17 decimal digits are significant.
//
// There are no errors: too large a number gives infinity, too small a one or none at all gives 0.
// `end`, unless null, receives the first character that was not taken.
double std_scand(const char* text, const char** end);

}  // namespace kandrel
