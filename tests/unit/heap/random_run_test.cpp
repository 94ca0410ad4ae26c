// Seeded runs of every operation, checked against a model: a map of the live blocks, each filled with a byte.
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "tests/unit/heap/test_heap.h"

namespace kandrel::test {
namespace {

constexpr int kOperations = 200'000;
constexpr size_t kLiveBlocks = 400;

// The ranges that all threads hold.
class Occupancy {
 public:
  bool claim(void* ptr, uint32_t size) {
    const std::lock_guard guard(mutex_);
    const uintptr_t start = address_of(ptr);
    const auto first_ending_later = start_by_end_.upper_bound(start);
    if (first_ending_later != start_by_end_.end() && first_ending_later->second < start + size) return false;
    start_by_end_[start + size] = start;
    return true;
  }

  void give_up(void* ptr, uint32_t size) {
    const std::lock_guard guard(mutex_);
    start_by_end_.erase(address_of(ptr) + size);
  }

 private:
  std::mutex mutex_;
  std::map<uintptr_t, uintptr_t> start_by_end_;
};

class Worker {
 public:
  Worker(const TestHeap& heap, Occupancy& occupancy, uint32_t seed)
      : heap_(heap), occupancy_(occupancy), random_(seed) {}

  void run(int operations, size_t live_blocks) {
    std::vector<Live> slots(live_blocks);
    for (int i = 0; i < operations && !::testing::Test::HasFailure(); ++i) {
      Live& slot = slots[below(slots.size())];
      if (slot.ptr == nullptr) {
        allocate(slot);
      } else if (below(2) == 0) {
        reallocate(slot);
      } else {
        release(slot);
      }
      if (i % 1000 == 0) heap_.totals();
    }
    for (Live& slot : slots) release(slot);
  }

 private:
  struct Live {
    void* ptr = nullptr;
    uint32_t size = 0;
    uint8_t fill = 0;
  };

  uint32_t below(uint32_t limit) { return random_() % limit; }
  uint32_t any_size() { return 1 + below(below(100) == 0 ? 70'000 : below(4) == 0 ? 1000 : 64); }

  void adopt(Live& slot, void* ptr, uint32_t size) {
    slot = {ptr, size, static_cast<uint8_t>(random_())};
    ASSERT_TRUE(occupancy_.claim(ptr, size));
    std::memset(ptr, slot.fill, size);
  }

  void allocate(Live& slot) {
    const uint32_t size = any_size();
    const uint32_t kind = below(4);
    const uint32_t alignment = kind == 0 ? 1U << below(13) : 16;
    void* const ptr = kind == 0   ? mem_memalign(heap_, alignment, size)
                      : kind == 1 ? mem_calloc(heap_, size, 1)
                                  : heap_.malloc(size);
    ASSERT_NE(ptr, nullptr);
    ASSERT_EQ(address_of(ptr) % alignment, 0U);
    ASSERT_TRUE(kind != 1 || is_filled_with(ptr, 0, size));
    adopt(slot, ptr, size);
  }

  void reallocate(Live& slot) {
    const uint32_t size = any_size();
    occupancy_.give_up(slot.ptr, slot.size);
    void* const ptr = heap_.realloc(slot.ptr, size);
    ASSERT_NE(ptr, nullptr);
    ASSERT_TRUE(is_filled_with(ptr, slot.fill, std::min(size, slot.size)));
    adopt(slot, ptr, size);
  }

  void release(Live& slot) {
    ASSERT_TRUE(is_filled_with(slot.ptr, slot.fill, slot.size));
    occupancy_.give_up(slot.ptr, slot.size);
    heap_.free(std::exchange(slot, {}).ptr);
  }

  const TestHeap& heap_;
  Occupancy& occupancy_;
  std::minstd_rand random_;
};

struct Conditions {
  const char* name;
  int threads;
  int call_stack_depth;
  bool object_cache;
};

void PrintTo(const Conditions& conditions, std::ostream* out) { *out << conditions.name; }

class RandomRun : public ::testing::TestWithParam<Conditions> {};

TEST_P(RandomRun, KeepsContentsApartAndEndsAsItBegan) {
  const auto [name, threads, call_stack_depth, object_cache] = GetParam();
  const TestHeap heap(64 << 10);
  heap.add_section(8192, kSectionWhole);
  heap.add_section(100'000);
  heap.add_section(4 << 20);
  heap->call_stack_num = call_stack_depth;
  if (object_cache) mem_objcache_create(heap, 8192, 256);
  const std::string before = heap.layout();

  Occupancy occupancy;
  std::vector<std::jthread> workers;
  for (int seed = 1; seed <= threads; ++seed) {
    workers.emplace_back([&, seed, share = threads] {
      Worker(heap, occupancy, seed).run(kOperations / share, kLiveBlocks / share);
    });
  }
  workers.clear();

  mem_objcache_delete(heap);
  EXPECT_EQ(heap.layout(), before);
  EXPECT_EQ(heap->used_bytes, 0U);
  for (const mem_section_type& section : heap->sections) {
    EXPECT_EQ(section.num_used, 0U);
    EXPECT_EQ(address_of(section.last_block), section.start_addr);
  }
}

INSTANTIATE_TEST_SUITE_P(, RandomRun,
                         ::testing::Values(Conditions{"OneThread", 1, 0, false},
                                           Conditions{"FourThreads", 4, 0, false},
                                           Conditions{"FourThreadsWithCacheAndCallStacks", 4, 5, true}));

}  // namespace
}  // namespace kandrel::test
