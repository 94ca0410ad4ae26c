// The floating-point conversions of the printf engine: "a", "e", "f" and "g", in either case.
#pragma once

#include "platform/base/status.h"
#include "platform/std/src/conversion.h"

namespace kandrel {

// Writes nothing when it fails.
Status FormatFloat(Conversion conversion, double value, BufBound* out);

}  // namespace kandrel
