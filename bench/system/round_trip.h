// The baseline of the rows that cross between the processes.
#pragma once

#include "bench/row.h"

namespace kandrel::bench {

// A bare futex round trip between this process and a 32-bit one, both sleeping.
Measurement futex_round_trip();

}  // namespace kandrel::bench
