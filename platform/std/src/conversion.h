// One "%" conversion of a format, and the rule by which its value is placed in the field.
#pragma once

#include <string_view>

#include "platform/std/buf_bound.h"

namespace kandrel {

struct Conversion {
  bool plus = false;
  bool left = false;
  bool alternate = false;
  bool blank = false;
  bool zero_pad = false;
  bool wide = false;   // the argument has 64 bits
  int width = 0;       // negative: left-justified
  int precision = -1;  // negative: none
  char letter = '\0';

  [[nodiscard]] bool has_precision() const { return precision >= 0; }

  [[nodiscard]] std::string_view sign(bool negative) const {
    if (negative) return "-";
    if (plus) return "+";
    return blank ? " " : "";
  }
};

// A converted value. Zeros that pad it go between its two parts.
struct ConvertedText {
  std::string_view prefix;  // sign and base
  std::string_view body;
  int min_digits = 0;
};

void place(const Conversion& conversion, const ConvertedText& text, BufBound* out);

}  // namespace kandrel
