// Saturating arithmetic: a result that does not fit an int becomes the nearest one that does.
#pragma once

#include <algorithm>
#include <cstdint>

namespace kandrel {

constexpr int smath_Clamp(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

constexpr int smath_Add(int a, int b) { return smath_Clamp(int64_t{a} + b); }
constexpr int smath_Sub(int a, int b) { return smath_Clamp(int64_t{a} - b); }
constexpr int smath_Mul(int a, int b) { return smath_Clamp(int64_t{a} * b); }

}  // namespace kandrel
