#include "tests/unit/heap/test_heap.h"

namespace kandrel::test {
namespace {

TEST(HeapSettings, QuarantineLimitsAreAppliedOneByOne) {
  const struct {
    const char* what;
    heap_uaf_config_type given;
    bool accepted;
    std::vector<uint32_t> limits;
  } cases[] = {
      {"nothing", {}, false, {0, 0, 0, 255, 32, 0}},
      {"the period wins", {1000, 64, 32, 5, 6, 7}, true, {1000, 64, 32, 5, 0, 7}},
      {"no period", {1000, 64, 32, 5, 6, 0}, false, {1000, 64, 32, 5, 6, 0}},
      {"crossed block sizes", {1000, 32, 64, 5, 6, 7}, false, {1000, 0, 0, 5, 0, 7}},
      {"largest alone", {1000, 32, 0, 5, 6, 7}, true, {1000, 32, 0, 5, 0, 7}},
      {"smallest alone", {1000, 0, 64, 5, 6, 7}, true, {1000, 0, 64, 5, 0, 7}},
  };
  for (const auto& c : cases) {
    const TestHeap heap;
    EXPECT_EQ(mem_heap_set_uaf_config(heap, &c.given) == 0, c.accepted) << c.what;
    EXPECT_EQ((std::vector{heap->uaf_qsizelim, heap->uaf_blkszmax, heap->uaf_blkszmin, heap->uaf_qlenlim,
                           heap->uaf_qtrilen, heap->uaf_qtritime}),
              c.limits)
        << c.what;
  }
  EXPECT_EQ(mem_heap_set_uaf_config(TestHeap(), nullptr), 1);
}

TEST(HeapSettings, ThresholdsHaveDefaultsAndRefuseZero) {
  const TestHeap heap;
  const mem_heap_callbacks_type none{};
  EXPECT_EQ(mem_heap_register_callbacks(heap, &none), 0);
  for (const mem_heap_thresholds_type refused : {mem_heap_thresholds_type{0, 5}, {5, 0}}) {
    EXPECT_EQ(mem_heap_set_thresholds(heap, &refused), 1);
  }
  EXPECT_EQ(heap->low_mem_threshold, 0x10000U);
  EXPECT_EQ(heap->release_threshold, 0x40000U);
}

TEST(HeapSettings, TheLockIsTheOwnersToReplaceOrRemove) {
  static std::string calls;
  const TestHeap heap;
  heap->lock_fn = [](mem_heap_type*) { calls += '('; };
  heap->unlock_fn = [](mem_heap_type*) { calls += ')'; };
  void* const ptr = heap.malloc(1);
  EXPECT_EQ(mem_heap_set_no_lock(heap), 1);
  heap.free(ptr);
  EXPECT_EQ(calls, "()");
}

}  // namespace
}  // namespace kandrel::test
