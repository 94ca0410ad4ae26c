// Makes a heap run out of memory for a while. For unit tests, where no application is there to let it grow.
#pragma once

#include <cstddef>
#include <vector>

namespace kandrel::test {

class FullHeap {
 public:
  FullHeap(void* (*allocate)(size_t), void (*release)(void*)) : release_(release) {
    for (size_t size = 1 << 20; size > 0; size /= 2) {
      while (void* block = allocate(size)) blocks_.push_back(block);
    }
  }

  ~FullHeap() {
    for (void* block : blocks_) release_(block);
  }

  FullHeap(const FullHeap&) = delete;
  FullHeap& operator=(const FullHeap&) = delete;

 private:
  void (*release_)(void*);
  std::vector<void*> blocks_;
};

}  // namespace kandrel::test
