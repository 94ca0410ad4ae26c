#include "platform/std/src/conversion.h"

#include <algorithm>

#include "platform/std/smath.h"

namespace kandrel {

void place(const Conversion& conversion, const ConvertedText& text, BufBound* out) {
  const auto prefix_length = static_cast<int>(text.prefix.size());
  const auto body_length = static_cast<int>(text.body.size());
  int digits = std::max(text.min_digits, body_length);
  if (conversion.zero_pad) digits = std::max(digits, smath_Sub(conversion.width, prefix_length));
  const int total = smath_Add(prefix_length, digits);

  if (conversion.width > total) BufBound_Putnc(out, ' ', conversion.width - total);
  BufBound_Write(out, text.prefix.data(), prefix_length);
  BufBound_Putnc(out, '0', digits - body_length);
  BufBound_Write(out, text.body.data(), body_length);
  if (conversion.width < -total) BufBound_Putnc(out, ' ', smath_Sub(-total, conversion.width));
}

}  // namespace kandrel
