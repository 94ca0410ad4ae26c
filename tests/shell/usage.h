// What the test shell holds, for a system test that looks for leaks. No hosted library could see it.
#pragma once

#include <kandrel/remote.h>

#include <cstdint>

namespace kandrel::test {

inline constexpr char kUsageModule[] = "usage";

struct Usage {
  bool operator==(const Usage&) const = default;

  uint32_t user_heap = 0;  // bytes in use
  uint32_t rpc_heap = 0;
  uint32_t stack_pool = 0;
  uint32_t threads = 0;
};

// Its one method has a Usage as its output.
int32_t usage_skel_invoke(uint32_t sc, remote_arg* pra);

}  // namespace kandrel::test
