#include "platform/std/format.h"

#include <array>
#include <climits>
#include <cstdint>
#include <string_view>

#include "platform/std/src/conversion.h"
#include "platform/std/src/digits.h"
#include "platform/std/src/format_float.h"
#include "platform/std/strings.h"

namespace kandrel {
namespace {

constexpr int kPointerDigits = 8;
constexpr size_t kMaxIntegerDigits = 22;  // 64 bits in octal

using FloatFormatter = Status (*)(Conversion, double, BufBound*);

struct LengthModifier {
  std::string_view text;
  bool wide;
};

// The first match wins, so a doubled letter stands before the single one.
constexpr LengthModifier kLengthModifiers[] = {
    {"z", false}, {"hh", false}, {"h", false}, {"j", true}, {"L", true}, {"ll", true}, {"l", false},
};

// A private copy of an argument list; the caller's stays unconsumed.
class Arguments {
 public:
  explicit Arguments(va_list args) { va_copy(args_, args); }
  ~Arguments() { va_end(args_); }
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;

  template <typename T>
  T next() {
    return va_arg(args_, T);
  }

 private:
  va_list args_;
};

void take_flags(const char*& cursor, Conversion& conversion) {
  for (;; ++cursor) {
    switch (*cursor) {
      case '+':
        conversion.plus = true;
        break;
      case '-':
        conversion.left = true;
        break;
      case '#':
        conversion.alternate = true;
        break;
      case ' ':
        conversion.blank = true;
        break;
      case '0':
        conversion.zero_pad = true;
        break;
      default:
        return;
    }
  }
}

int take_count(const char*& cursor, Arguments& args) {
  if (*cursor != '*') return ScanDecimal(&cursor);
  ++cursor;
  return args.next<int>();
}

// Returns whether the argument has 64 bits.
bool take_length_modifier(const char*& cursor) {
  for (const auto& [text, wide] : kLengthModifiers) {
    if (*cursor == text.front() && (text.size() == 1 || cursor[1] == text.back())) {
      cursor += text.size();
      return wide;
    }
  }
  return false;
}

// Reads what follows a "%", and leaves the cursor on the conversion's letter.
Conversion take_conversion(const char*& cursor, Arguments& args) {
  Conversion conversion;
  take_flags(cursor, conversion);
  conversion.width = take_count(cursor, args);
  if (conversion.left && conversion.width > 0) conversion.width = -conversion.width;
  if (*cursor == '.') conversion.precision = take_count(++cursor, args);
  conversion.wide = take_length_modifier(cursor);
  conversion.letter = *cursor;
  return conversion;
}

struct Radix {
  unsigned base;
  const char* digits;
  std::string_view alternate_prefix;
};

constexpr Radix kRadixDecimal{kDecimal, kLowerDigits, ""};
constexpr Radix kRadixOctal{kOctal, kLowerDigits, "0"};
constexpr Radix kRadixLowerHex{kHexadecimal, kLowerDigits, "0x"};
constexpr Radix kRadixUpperHex{kHexadecimal, kUpperDigits, "0X"};

void put_integer(Conversion conversion, std::string_view prefix, uint64_t magnitude, const Radix& radix,
                 BufBound* out) {
  int min_digits = 1;
  if (conversion.has_precision()) {
    min_digits = conversion.precision;
    conversion.zero_pad = false;
  }
  if (prefix == kRadixOctal.alternate_prefix) --min_digits;  // that prefix is a digit itself

  std::array<char, kMaxIntegerDigits> digits;
  auto* first = digits.end();
  for (; magnitude != 0; magnitude /= radix.base) *--first = radix.digits[magnitude % radix.base];
  place(conversion, {prefix, {first, digits.end()}, min_digits}, out);
}

void put_signed(const Conversion& conversion, Arguments& args, BufBound* out) {
  const int64_t value = conversion.wide ? args.next<int64_t>() : args.next<int32_t>();
  const auto bits = static_cast<uint64_t>(value);
  put_integer(conversion, conversion.sign(value < 0), value < 0 ? -bits : bits, kRadixDecimal, out);
}

void put_unsigned(const Conversion& conversion, const Radix& radix, Arguments& args, BufBound* out) {
  const uint64_t value = conversion.wide ? args.next<uint64_t>() : args.next<uint32_t>();
  const bool prefixed = conversion.alternate && value != 0;
  put_integer(conversion, prefixed ? radix.alternate_prefix : "", value, radix, out);
}

void put_pointer(Conversion conversion, Arguments& args, BufBound* out) {
  if (!conversion.has_precision()) conversion.precision = kPointerDigits;
  put_unsigned(conversion, kRadixUpperHex, args, out);
}

void put_character(const Conversion& conversion, Arguments& args, BufBound* out) {
  const auto c = static_cast<char>(args.next<int>());
  place(conversion, {"", {&c, 1}}, out);
}

// With a precision the string need not be terminated, so nothing beyond that is read.
void put_string(const Conversion& conversion, Arguments& args, BufBound* out) {
  const char* text = args.next<const char*>();
  if (text == nullptr) text = "";
  const int limit = conversion.has_precision() ? conversion.precision : INT_MAX;
  int length = 0;
  while (length < limit && text[length] != '\0') ++length;
  place(conversion, {"", {text, text + length}}, out);
}

void put_conversion(const Conversion& conversion, Arguments& args, FloatFormatter format_float,
                    BufBound* out) {
  switch (conversion.letter) {
    case 'c':
      return put_character(conversion, args, out);
    case 's':
      return put_string(conversion, args, out);
    case 'd':
    case 'i':
      return put_signed(conversion, args, out);
    case 'u':
      return put_unsigned(conversion, kRadixDecimal, args, out);
    case 'o':
      return put_unsigned(conversion, kRadixOctal, args, out);
    case 'x':
      return put_unsigned(conversion, kRadixLowerHex, args, out);
    case 'X':
      return put_unsigned(conversion, kRadixUpperHex, args, out);
    case 'p':
      return put_pointer(conversion, args, out);
    default:
      break;
  }
  if (format_float != nullptr &&
      std::string_view("aAeEfFgG").find(conversion.letter) != std::string_view::npos) {
    (void)format_float(conversion, args.next<double>(), out);  // a failure leaves the field empty
  } else {
    BufBound_Putc(out, conversion.letter);
  }
}

void put_formatted(const char* cursor, va_list list, FloatFormatter format_float, BufBound* out) {
  if (cursor == nullptr) return;
  Arguments args(list);
  for (;; ++cursor) {
    const char* percent = std_strchrend(cursor, '%');
    BufBound_Write(out, cursor, static_cast<int>(percent - cursor));
    if (*percent == '\0') return;
    cursor = percent + 1;
    const Conversion conversion = take_conversion(cursor, args);
    if (conversion.letter == '\0') return;
    put_conversion(conversion, args, format_float, out);
  }
}

int format_text(char* buffer, int size, const char* format, va_list args, FloatFormatter format_float) {
  BufBound out;
  BufBound_Init(&out, buffer, size);
  put_formatted(format, args, format_float, &out);
  BufBound_ForceNullTerm(&out);
  return BufBound_Wrote(&out) - 1;
}

}  // namespace

int ScanDecimal(const char** cursor) {
  uint32_t value = 0;
  for (; is_decimal_digit(**cursor); ++*cursor) {
    value = value * kDecimal + static_cast<uint32_t>(**cursor - '0');
  }
  return static_cast<int>(value);
}

int std_vsnprintf(char* buffer, int size, const char* format, va_list args) {
  return format_text(buffer, size, format, args, FormatFloat);
}

int std_vstrlprintf(char* buffer, int size, const char* format, va_list args) {
  return format_text(buffer, size, format, args, nullptr);
}

void BufBound_VPrintf(BufBound* out, const char* format, va_list args) {
  put_formatted(format, args, FormatFloat, out);
}

int std_snprintf(char* buffer, int size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = std_vsnprintf(buffer, size, format, args);
  va_end(args);
  return length;
}

int std_strlprintf(char* buffer, int size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = std_vstrlprintf(buffer, size, format, args);
  va_end(args);
  return length;
}

void BufBound_Printf(BufBound* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  BufBound_VPrintf(out, format, args);
  va_end(args);
}

}  // namespace kandrel
