// The attempts of one allocation to make room in its heap. The entry point repeats its core call after each.
#pragma once

#include <cstdint>

#include "platform/kandrel_heap/heap_instance.h"

namespace kandrel::heap {

class GrowthAttempts {
 public:
  // `caller` names the entry point in messages, and `bytes` is what its core call needs.
  GrowthAttempts(mem_heap_instance_type& instance, const char* caller, uint64_t bytes)
      : instance_(instance), caller_(caller), bytes_(bytes) {}

  // Grows the heap, which may wait for the application processor. False when the allocation must give up.
  // A heap that still has no room after 255 of these stops the process, unless that is exiting anyway.
  [[nodiscard]] bool grow();

  // Lets the heap release the added section again once it is empty.
  void served();

 private:
  mem_heap_instance_type& instance_;
  const char* const caller_;
  const uint64_t bytes_;
  int calls_ = 0;
};

}  // namespace kandrel::heap
