// What the shell holds, for a system test that looks for leaks. The one method of the probe "usage" answers
// it.
#pragma once

#include <cstdint>

namespace kandrel::test {

struct Usage {
  bool operator==(const Usage&) const = default;

  uint32_t user_heap = 0;  // bytes in use
  uint32_t rpc_heap = 0;
  uint32_t stack_pool = 0;
  uint32_t threads = 0;
};

}  // namespace kandrel::test
