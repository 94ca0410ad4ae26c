// What the shell holds, for a system test that looks for leaks. The one method of the probe "usage" answers
// it.
#pragma once

#include <cstdint>

namespace kandrel::test {

struct Usage {
  // Not equality: after a load, the probe's own included, spare workers retire and the listener lets go of
  // its last request in their own time.
  bool is_within(const Usage& earlier) const {
    return user_heap <= earlier.user_heap && rpc_heap <= earlier.rpc_heap &&
           stack_pool <= earlier.stack_pool && threads <= earlier.threads;
  }

  uint32_t user_heap = 0;  // bytes in use
  uint32_t rpc_heap = 0;
  uint32_t stack_pool = 0;
  uint32_t threads = 0;
};

}  // namespace kandrel::test
