// The mathematics of hosted libraries, which is the host's own.
#include <cmath>

#include "host/libc/export_groups.h"

namespace kandrel::host {

// For `double` and for `float`.
#define BOTH(function) EXPORT_AS(#function, ::function), EXPORT(function##f)

std::span<const port::Export> math_exports() {
  static const port::Export rows[] = {
      BOTH(acos),  BOTH(asin),   BOTH(atan),      BOTH(cos),      BOTH(sin),       BOTH(tan),    BOTH(acosh),
      BOTH(asinh), BOTH(atanh),  BOTH(cosh),      BOTH(sinh),     BOTH(tanh),      BOTH(exp),    BOTH(exp2),
      BOTH(expm1), BOTH(log),    BOTH(log10),     BOTH(log1p),    BOTH(log2),      BOTH(logb),   BOTH(cbrt),
      BOTH(sqrt),  BOTH(fabs),   BOTH(erf),       BOTH(erfc),     BOTH(lgamma),    BOTH(tgamma), BOTH(ceil),
      BOTH(floor), BOTH(trunc),  BOTH(round),     BOTH(rint),     BOTH(nearbyint), BOTH(atan2),  BOTH(pow),
      BOTH(hypot), BOTH(fmod),   BOTH(remainder), BOTH(copysign), BOTH(nextafter), BOTH(fdim),   BOTH(fmax),
      BOTH(fmin),  BOTH(fma),    BOTH(frexp),     BOTH(ldexp),    BOTH(scalbn),    BOTH(modf),   BOTH(remquo),
      BOTH(ilogb), BOTH(lround), BOTH(lrint),     BOTH(llround),  BOTH(llrint),    BOTH(nan),    BOTH(sincos),
  };
  return rows;
}

}  // namespace kandrel::host
