// The engine's view of the hardware fuses. This processor shows none to a user process: every value reads as
// zero, so an image is only ever authenticated against a root hash that the caller has stored.
#pragma once

#include "platform/security/secboot.h"

namespace kandrel {

// Takes the root hash from the stored record if that is `root_only`, and all else from the hardware.
SecbootResult pl_secboot_read_hw_fuses(secboot_ctx& context, uint32_t code_id, secboot_fuse_info& out);

}  // namespace kandrel
