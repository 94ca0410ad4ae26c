// The root of trust that is built into the shell. The build generates its definition; see cmake/Trust.cmake.
#pragma once

#include "platform/security/sha.h"

namespace kandrel {

// The SHA-256 of the whole root certificate.
extern const Sha256Digest default_root_of_trust;

}  // namespace kandrel
