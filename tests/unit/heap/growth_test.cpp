// Growth, the collectors and the page pool where no application is needed; tests/system/memory has the rest.
#include "platform/kandrel_heap/growth.h"

#include <gmock/gmock.h>

#include <future>
#include <utility>

#include "host/drivers/link.h"
#include "host/vuro/cache_control.h"
#include "host/vuro/thread_control.h"
#include "platform/kandrel_heap/collector.h"
#include "platform/kandrel_heap/heap.h"
#include "platform/kandrel_heap/page_pool.h"
#include "platform/kandrel_heap/src/page_records.h"
#include "platform/kandrel_process/process_state.h"
#include "tests/support/exceptions.h"
#include "tests/support/full_heap.h"
#include "tests/support/log_capture.h"

namespace kandrel::test {
namespace {

using testing::HasSubstr;

class HeapGrowth : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(heaps_ready("test")); }
};

// Runs an action once, from inside the next allocation of a heap, whichever thread makes it: through the
// heap's low-memory callback, which the allocation calls with the heap's lock held.
class InsideNextAllocation {
 public:
  InsideNextAllocation(mem_heap_type& heap, void (*action)())
      : heap_(heap), saved_{heap.low_mem_cb, heap.low_mem_threshold, heap.low_mem_cb_called} {
    action_ = action;
    heap.low_mem_cb = run;
    heap.low_mem_threshold = UINT32_MAX;
    heap.low_mem_cb_called = false;
  }
  ~InsideNextAllocation() {
    heap_.low_mem_cb = saved_.callback;
    heap_.low_mem_threshold = saved_.threshold;
    heap_.low_mem_cb_called = saved_.called;
  }
  InsideNextAllocation(const InsideNextAllocation&) = delete;
  InsideNextAllocation& operator=(const InsideNextAllocation&) = delete;

 private:
  static int run(mem_heap_type* /*heap*/) {
    if (void (*const action)() = std::exchange(action_, nullptr)) action();
    return 0;
  }

  static inline void (*action_)() = nullptr;
  mem_heap_type& heap_;
  const struct {
    mem_heap_low_mem_fn callback;
    uint32_t threshold;
    bool called;
  } saved_;
};

// An instance of the test's own, set up as far as its collector needs.
mem_heap_instance_type& ready_instance() {
  static mem_heap_instance_type instance;
  instance.mem_heap_init = HeapState::kReady;
  vuro_sem_init(&instance.gc_sem);
  return instance;
}

TEST_F(HeapGrowth, RegionsAreWholeMegabytesAndGrowWithTheTable) {
  const struct {
    uint32_t grow_size, sections, needed, megabytes;
  } cases[] = {{0, 0, 100 << 10, 1}, {0, 15, 1, 1},      {0, 16, 1, 2},       {0, 40, 100 << 10, 3},
               {0, 0, 0x580000, 6},  {8 << 20, 0, 1, 8}, {1 << 20, 40, 1, 1}, {0x280000, 40, 0, 3}};
  for (const auto& c : cases) {
    uHeap.grow_size_override = c.grow_size != 0;
    uHeap.grow_size = c.grow_size != 0 ? c.grow_size : 512 << 10;
    EXPECT_EQ(region_size(uHeap, c.sections, c.needed), c.megabytes << 20) << c.sections << ' ' << c.needed;
  }
}

// Without an application a mapping would answer 0x80000465.
TEST_F(HeapGrowth, ASecondGrowerWaitsInsteadOfMappingButNotForItself) {
  uHeap.grow_in_progress = vuro_thread_get_id();
  EXPECT_EQ(__grow_heap(&uHeap, 1, 0), OBU_CODE(0x80000402));
  auto second = std::async(std::launch::async, [] { return __grow_heap(&uHeap, 1, 0); });
  while (second.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
    uHeap.grow_cond.notify_all();
  EXPECT_EQ(second.get(), 0);
}

TEST_F(HeapGrowth, GivesUpAfter255GrowthsThatBringNoRoom) {
  mem_gc_thread_disable();
  EXPECT_EQ(userHeap_malloc(8 << 20), nullptr);
  EXPECT_THAT(debug_ring_text(), HasSubstr("userHeap_malloc: attempts to grow heap maxed out to 255"));
}

TEST_F(HeapGrowth, IsFatalWithoutACollectorInARunningProcess) {
  mem_gc_thread_disable();
  mark_process_created();
  EXPECT_EQ(exception_of([] { userHeap_malloc(8 << 20); }).cause & 0xff, 8U);
}

TEST_F(HeapGrowth, ACollectorStartsOnceAndStops) {
  const auto thread = host::find_thread("gc_thread_uheap");
  ASSERT_TRUE(thread && host::find_thread("gc_thread_stack"));
  EXPECT_EQ(mem_gc_thread_initialize(&uHeap, "again", mem_gc_thread_run), 0);
  EXPECT_EQ(uHeap.gc_thread, thread);
  EXPECT_EQ(mem_gc_thread_initialize(&heap::dl_heap, "early", mem_gc_thread_run), OBU_CODE(0x8000046b));
  mem_gc_thread_disable();
  EXPECT_FALSE(host::find_thread("gc_thread_uheap") || host::find_thread("gc_thread_stack"));
}

// The second start comes while the first allocates its collector's stack.
TEST_F(HeapGrowth, TwoStartsAtOnceStartOneCollector) {
  static mem_heap_instance_type& instance = ready_instance();
  {
    const InsideNextAllocation meanwhile(threadStackPool.core, [] {
      EXPECT_EQ(mem_gc_thread_initialize(&instance, "inner", mem_gc_thread_run), 0);
    });
    EXPECT_EQ(mem_gc_thread_initialize(&instance, "outer", mem_gc_thread_run), 0);
  }
  EXPECT_EQ(host::find_thread("inner"), instance.gc_thread);
  EXPECT_FALSE(host::find_thread("outer"));
  gc_thread_disable(&instance);
}

// The collector is stopped while the region's record is allocated.
TEST_F(HeapGrowth, AStopBeforeTheRegionIsQueuedIsFatalInARunningProcess) {
  static mem_heap_instance_type& instance = ready_instance();
  ASSERT_EQ(mem_gc_thread_initialize(&instance, "stopped", mem_gc_thread_run), 0);
  mark_process_created();
  const InsideNextAllocation meanwhile(rpcHeap, [] { gc_thread_disable(&instance); });
  EXPECT_EQ(exception_of([] { add_gc_node(&instance, 0x1000, 1 << 20, RegionKind::kHeap); }).cause & 0xff,
            8U);
  EXPECT_EQ(instance.gc_thread, 0U);
  EXPECT_TRUE(instance.gc_list.empty());
  EXPECT_EQ(instance.gc_bytes, 0U);
}

TEST_F(HeapGrowth, ReportsWhatCannotBeParkedOrUnmapped) {
  EXPECT_EQ(__kandrel_sys_munmap2(0x1000, 1 << 20, 0x1000), OBU_CODE(0x80000558));
  const FullHeap full(rpc_malloc, rpc_free);
  uHeap.sections_added = 1;
  shrink_heap(&uHeap.core, pointer_to(0x1000), 1 << 20);
  EXPECT_EQ(uHeap.sections_added, 0U);
  EXPECT_EQ(uHeap.gc_bytes, 0U);
  EXPECT_THAT(debug_ring_text(), HasSubstr("Error 0x80000402: shrink_heap failed"));
}

TEST_F(HeapGrowth, APagePoolThatCouldNotStartFailsEveryCallerAtOnce) {
  host::refuse_next_thread();
  EXPECT_EQ(kandrel_sys_mmap(nullptr, 4096), nullptr);
  EXPECT_THAT(debug_ring_text(), HasSubstr("Error 0x8000054b(0x2) : HEAP gc thread creation failed"));
  EXPECT_EQ(kandrel_sys_mmap(nullptr, 4096), nullptr);
  EXPECT_EQ(heap::__kandrel_sys_munmap(0x1000, 4096), 0);
  EXPECT_THAT(debug_ring_text(), testing::ContainsRegex("__kandrel_sys_munmap: .* INIT_DL failed"));
}

TEST_F(HeapGrowth, UnmappingAMegabyteMaintainsTheWholeCache) {
  const uintptr_t pages = address_of(host::shell_link().physical.bytes().data());
  host::CacheJournal journal;
  for (const uint32_t length : {0xfffff, 0x100000}) {
    EXPECT_EQ(heap::__kandrel_sys_munmap(pages, length), 0) << "the RTOS refuses, but no process is running";
  }
  auto calls = journal.take();
  std::erase_if(calls,
                [](const auto& call) { return call.op == VURO_CACHE_CLEAN_INVALIDATE; });  // the ring's
  EXPECT_THAT(calls, testing::ElementsAre(
                         host::CacheCall{.address = pages, .size = 0xfffff, .op = VURO_CACHE_INVALIDATE},
                         host::CacheCall{.op = VURO_CACHE_CLEAN_INVALIDATE_ALL}));
}

TEST(PageRange, OverlapsExactlyWhenAPageIsShared) {
  const heap::PageRange block{100, 4, 1};
  const struct {
    heap::PageRange mapping;
    bool overlaps;
  } cases[] = {{{104, 3, 1}, false}, {{97, 3, 1}, false},  {{103, 3, 1}, true},          {{98, 3, 1}, true},
               {{99, 6, 1}, true},   {{100, 4, 2}, false}, {{0xfffffffe, 200, 1}, false}};
  for (const auto& c : cases) EXPECT_EQ(block.overlaps(c.mapping), c.overlaps) << c.mapping.ppn;
}

}  // namespace
}  // namespace kandrel::test
