// The shell's printf. It needs no heap and no lock, so any thread may use it in any state.
//
// Every call writes at most `size` bytes, terminates the text when `size` is at least 1, and
// returns the length that the whole text has, whether or not it fitted.
//
// It differs from the C library's, and readers of logs rely on that:
//   - "%p" is eight upper-case digits without "0x", and a null "%s" prints nothing;
//   - "h" and "hh" do not narrow the value, and the "0" flag also pads strings and characters;
//   - an unknown conversion ("%n" is one) prints its letter and takes no argument;
//   - halves round away from zero, and the first digit of "%a" holds four bits (1.0 is 0x8p-3).
#pragma once

#include <cstdarg>

#include "platform/std/buf_bound.h"

namespace kandrel {

[[gnu::format(printf, 3, 4)]] int std_snprintf(char* buffer, int size, const char* format, ...);
[[gnu::format(printf, 3, 0)]] int std_vsnprintf(char* buffer, int size, const char* format, va_list args);

// To these two the floating-point conversions are unknown ones.
[[gnu::format(printf, 3, 4)]] int std_strlprintf(char* buffer, int size, const char* format, ...);
[[gnu::format(printf, 3, 0)]] int std_vstrlprintf(char* buffer, int size, const char* format, va_list args);

// Append to a writer what std_snprintf would produce, without a terminator.
[[gnu::format(printf, 2, 3)]] void BufBound_Printf(BufBound* out, const char* format, ...);
[[gnu::format(printf, 2, 0)]] void BufBound_VPrintf(BufBound* out, const char* format, va_list args);

// Takes a run of decimal digits (none gives 0). The value wraps at 32 bits.
int ScanDecimal(const char** cursor);

}  // namespace kandrel
