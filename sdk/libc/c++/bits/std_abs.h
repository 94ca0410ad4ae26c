// std::abs, which both <cstdlib> and <cmath> bring.
#pragma once

#include <stdlib.h>

namespace std {
using ::abs;
constexpr long abs(long x) { return x < 0 ? -x : x; }
constexpr long long abs(long long x) { return x < 0 ? -x : x; }
constexpr float abs(float x) { return __builtin_fabsf(x); }
constexpr double abs(double x) { return __builtin_fabs(x); }
}  // namespace std
