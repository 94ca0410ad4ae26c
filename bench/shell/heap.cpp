// What a free and a malloc cost on the user heap: beside the C library's, and as the heap fills.
#include "platform/kandrel_heap/heap.h"

#include <cstdlib>
#include <future>
#include <vector>

#include "bench/row.h"
#include "host/vuro/process_control.h"

namespace kandrel::bench {
namespace {

constexpr int kPairsPerRun = 300'000;
constexpr uint32_t kProcessHeapSize = 64 << 20;  // holds the largest row without growth

// Replaces a random one of its live blocks by a new one of 16 to 527 bytes, again and again.
template <void* (*Allocate)(size_t), void (*Free)(void*)>
class Churn {
 public:
  explicit Churn(size_t live) : blocks_(live) {
    for (void*& block : blocks_) block = allocate();
  }
  ~Churn() {
    for (void* block : blocks_) Free(block);
  }

  double measure() {
    return nanoseconds_each(kPairsPerRun, [this] {
      void*& block = blocks_[random() % blocks_.size()];
      Free(block);
      block = allocate();
    });
  }

 private:
  // Cheap, so that it hides little of the difference.
  uint32_t random() { return (seed_ = seed_ * 1664525 + 1013904223) >> 8; }

  void* allocate() {
    void* const block = Allocate(16 + (random() >> 15));
    if (block == nullptr) std::abort();
    return block;
  }

  std::vector<void*> blocks_;
  uint32_t seed_ = 1;
};

// Sets the blocks up afresh for each run, since both sides of a row may use the same heap.
Measurement user_heap(size_t live) {
  host::process_settings().heap_size = kProcessHeapSize;
  return [live] { return Churn<userHeap_malloc, userHeap_free>(live).measure(); };
}

// With a second thread alive, since the C library takes no locks in a process of one.
Measurement c_library(size_t live) {
  return [live] {
    std::promise<void> done;
    const auto bystander = std::async(std::launch::async, [end = done.get_future()] { end.wait(); });
    const double cost = Churn<std::malloc, std::free>(live).measure();
    done.set_value();
    return cost;
  };
}

const Row kHeap("heap", [] { return Sides{user_heap(1'000), c_library(1'000)}; });
const Row kHeapScale("heap_scale", [] { return Sides{user_heap(100'000), user_heap(1'000)}; });

}  // namespace
}  // namespace kandrel::bench
