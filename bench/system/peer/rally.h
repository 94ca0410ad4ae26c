// What the two sides of a bare futex round trip share.
#pragma once

#include "host/link/futex.h"

namespace kandrel::bench {

struct Rally {
  alignas(64) link::Doorbell there;
  link::Doorbell back;
};

}  // namespace kandrel::bench
