// The three heaps of the process: their set-up on first use, and the malloc families.
#include <vuro/alloc.h>

#include <latch>
#include <thread>

#include "host/vuro/process_control.h"
#include "platform/base/thread.h"
#include "platform/kandrel_heap/heap.h"
#include "platform/kandrel_heap/heap_instance.h"
#include "port/sanitizer.h"
#include "tests/support/log_capture.h"
#include "tests/unit/heap/test_heap.h"

namespace kandrel::test {
namespace {

using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

void on_eight_threads_at_once(const std::function<void(int)>& body) {
  // Holds the threads back until all eight are running, so that their first calls collide. It is
  // declared before the threads and outlives them, as they are joined at the end of the function.
  std::latch start(8);
  std::vector<std::jthread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      body(i);
    });
}

TEST(HeapSetUp, SplitsTheProcessHeapOnceHoweverManyAskFirst) {
  host::process_settings().heap_size = 3 << 20;
  on_eight_threads_at_once([](int) { EXPECT_NE(userHeap_malloc(10), nullptr); });
  heap_ptrs_type heaps{};
  get_heap_ptr(&heaps);

  // Eight blocks of 10 bytes, all from one heap. A second set-up would have put a new heap in the
  // place of some of them.
  EXPECT_EQ(heaps.user->used_bytes, 80U);
  // Of the 3 MiB, the rpc heap and the stack pool get 0x80000 each and the user heap gets the
  // remaining 0x200000.
  EXPECT_EQ(heaps.user->total_bytes, 0x200000U);
  EXPECT_EQ(address_of(heaps.rpc->first_block) - address_of(heaps.user->first_block), 0x200000U);
  EXPECT_EQ(address_of(heaps.stack_pool->first_block) - address_of(heaps.rpc->first_block), 0x80000U);
  EXPECT_EQ(heaps.stack_pool->total_bytes, 0x80000U);
  // The entire text is matched, so the line of the set-up was written once, whoever came first.
  EXPECT_THAT(debug_ring_text(),
              ::testing::MatchesRegex("mem_v2:[0-9]+:[0-9]+ UAF Detection enablement failed\n\n"));
}

TEST(HeapSetUp, FailsForEveryCallerUntilTheProcessHeapWillDo) {
  host::process_settings().heap_size = 0xFFFFF000;
  EXPECT_EQ(rpc_malloc(1), nullptr);
  EXPECT_THAT(debug_ring_text(),
              HasSubstr("Err 0x8000041d: mem_alloc_init failed (mem_heap_init 1) (tidV 0x"));
  EXPECT_THAT(
      debug_ring_text(),
      ContainsRegex(R"(Error -2147482595 :rpc_malloc: tidV 0x\w+ \(ASID 0x7\): INIT_HEAP failed, ret NULL)"));

  // 0x10001F is one byte below the smallest size that will do. Eight threads ask each time, and
  // none of them may get a block from a set-up that another saw fail.
  for (const uint32_t size : {0, 0x10001F}) {
    host::process_settings().heap_size = size;
    on_eight_threads_at_once([](int) { EXPECT_EQ(__wrap_malloc(1), nullptr); });
  }
  heap_ptrs_type heaps{};
  get_heap_ptr(&heaps);
  EXPECT_EQ(heaps.rpc, nullptr);
  EXPECT_THAT(debug_ring_text(),
              ContainsRegex("Error -2147482547 :get_heap_ptr: .* INIT_HEAP_NORETURN failed"));

  // The other two heaps take 0x100000, which leaves 32 bytes for the user heap: one header and the
  // 16 bytes asked for. That this works shows that the earlier failures are not remembered.
  host::process_settings().heap_size = 0x100020;
  EXPECT_NE(userHeap_malloc(16), nullptr);
}

TEST(HeapSetUp, CompletesAfterFourCoreHeapsOfOthers) {
  [[maybe_unused]] const TestHeap others[4];
  void* const block = userHeap_malloc(10);
  ASSERT_NE(block, nullptr);
  // A heap without statistics still hands out blocks, and their headers carry task index 0.
  EXPECT_EQ(uHeap.core.task_stats, nullptr) << "those four hold all statistics";
  EXPECT_EQ(header(block).owner.task_index, 0);
}

TEST(HeapSetUp, ACollectorIsWokenToEndAndJoined) {
  // Static, because the thread's function captures nothing. Being static also starts both off as
  // zero.
  static mem_heap_instance_type instance;
  static bool told_to_end = false;
  ASSERT_EQ(start_thread(instance.gc_thread, {},
                         [](void*) {
                           // The end flag has to be set before the semaphore is raised, or the
                           // collector would wake up and read false.
                           vuro_sem_down(&instance.gc_sem);
                           told_to_end = instance.gc_exit;
                         }),
            0);
  gc_thread_disable(&instance);
  // Reading this plain flag needs the thread to have been joined by the call above.
  EXPECT_TRUE(told_to_end);
  gc_thread_disable(&instance);
  // Raising the semaphore again would leave a count of 1, since nobody waits on it any more.
  EXPECT_EQ(vuro_sem_get_count(&instance.gc_sem), 0U) << "a second call does nothing";
}

TEST(EntryPoints, EachFamilyUsesItsOwnHeap) {
  const struct {
    mem_heap_type& heap;
    void* (*malloc)(size_t);
    void* (*calloc)(size_t, size_t);
    void* (*realloc)(void*, size_t);
    void* (*memalign)(size_t, size_t);
    void (*free)(void*);
  } families[] = {
      {uHeap.core, userHeap_malloc, userHeap_calloc, userHeap_realloc, userHeap_memalign, userHeap_free},
      {rpcHeap, rpc_malloc, rpc_calloc, rpc_realloc, rpc_memalign, rpc_free},
      {threadStackPool.core, __wrap_malloc, __wrap_calloc, __wrap_realloc, __wrap_memalign, __wrap_free},
      {threadStackPool.core, vuro_malloc, vuro_calloc, vuro_realloc, vuro_memalign, vuro_free},
      {threadStackPool.core, __wrap_malloc, rpc_stack_calloc, rpc_stack_realloc, __wrap_memalign,
       rpc_stack_free},
  };
  for (const auto& family : families) {
    family.free(nullptr);
    const uint32_t before = family.heap.used_bytes;
    void* const blocks[] = {family.malloc(1), family.realloc(family.calloc(2, 3), 20),
                            family.memalign(1, 300)};
    // Used bytes are those asked for: 1 + 20 + 300 is 321. The 6 bytes of the calloc are gone
    // after the realloc.
    EXPECT_EQ(family.heap.used_bytes, before + 321);
    for (void* block : blocks) family.free(block);
    EXPECT_EQ(family.heap.used_bytes, before);
  }
}

TEST(EntryPoints, RefuseWhatNoHeapCouldServeWithOneLine) {
  // Allocated before the log is captured, so the lines of the heap set-up are not counted. Static,
  // so that a row can use it without a capture.
  static void* const kept = std::memset(userHeap_malloc(8), 0x5A, 8);
  const struct {
    void* (*call)();
    const char* line;
  } cases[] = {
      {[] { return userHeap_malloc(0); }, "Warning userHeap_malloc: malloc for size 0 (tidV 0x"},
      {[] { return rpc_malloc(0x80000001); }, "Warning rpc_malloc: malloc for size -2147483647 (tidV"},
      {[] { return __wrap_calloc(0, 4); }, "Warning __wrap_calloc: calloc for num_elem 0, elem_size 4 (tidV"},
      {[] { return userHeap_realloc(kept, 0); }, "Warning userHeap_realloc: realloc for size 0 (tidV"},
      {[] { return rpc_memalign(0, 8); }, "Warning rpc_memalign: memalign for block size 0, size 8 (tidV"},
      {[] { return rpc_memalign(3, 8); }, "Warning rpc_memalign: memalign for block size 3, size 8 (tidV"},
      {[] { return userHeap_calloc(0x10000, 0x10000); }, " mem_calloc_debug() Integer overflow"},
      {[] { return userHeap_calloc(0x10000, 0xFFFF); },
       "userHeap_calloc: calloc for num_elem 65536, elem_size 65535 (tidV"},
      {[] { return userHeap_memalign(0x80000000, 16); },
       "userHeap_memalign: memalign for block size -2147483648, size 16 (tidV"},
  };
  LogCapture log;
  for (const auto& c : cases) {
    log.clear();
    EXPECT_EQ(c.call(), nullptr) << c.line;
    EXPECT_THAT(log.messages(), ElementsAre(StartsWith(c.line)));
  }
  // Just the first block remains: the realloc to size 0 was refused and did not free it or change
  // its bytes.
  EXPECT_EQ(uHeap.core.used_bytes, 8U);
  EXPECT_TRUE(is_filled_with(kept, 0x5A, 8));
}

TEST(EntryPoints, TheRpcHeapIsFullInSilence) {
  const LogCapture log;
  // This is the size of the entire heap, so with its header the block cannot fit.
  EXPECT_EQ(rpc_malloc(0x80000), nullptr);
  // Still a size that is tried without a warning; one byte more is refused with one.
  EXPECT_EQ(rpc_malloc(0x80000000), nullptr);
  EXPECT_THAT(log.messages(), IsEmpty());
}

TEST(EntryPoints, AHeapThatCannotGrowAnswersNullAndSaysWhy) {
  const LogCapture log;
  // With the section that the pool starts with this makes 255, and no further one is accepted. The
  // realloc of a null pointer is an allocation, larger than the pool, so it needs to grow.
  threadStackPool.sections_added = 254;
  EXPECT_EQ(rpc_stack_realloc(nullptr, 0x80000), nullptr);
  EXPECT_THAT(log.messages(),
              ElementsAre(StartsWith("rpc_stack_realloc: grow_heap failed with 0x8000042f (tidV 0x"),
                          StartsWith("rpc_stack_realloc: realloc failed for size 0x80000 (tidV 0x")));
}

TEST(EntryPoints, PosixMemalignHasItsOwnCodes) {
  int untouched = 0;
  void* block = &untouched;
  EXPECT_EQ(static_cast<uint32_t>(userHeap_posix_memalign(&block, 2, 64)), 0x8000040E);
  // An alignment that is too small is refused without touching the caller's pointer. The failures
  // with code 12 below set it to null.
  EXPECT_EQ(block, &untouched);
  // A size of 0, and an alignment that is a multiple of 8 but not a power of two.
  for (const auto& [alignment, size] : {std::pair{8, 0}, {24, 64}}) {
    block = &untouched;
    EXPECT_EQ(userHeap_posix_memalign(&block, alignment, size), 12);
    EXPECT_EQ(block, nullptr);
  }
  EXPECT_EQ(userHeap_posix_memalign(&block, 4096, 64), 0);
  EXPECT_TRUE(block != nullptr && address_of(block) % 4096 == 0);
}

#ifdef KANDREL_ADDRESS_SANITIZER
TEST(Poison, AUseAfterFreeOfARecordIsReported) {
  const auto use_after_free = [] {
    // The owner is a temporary and gives the record back at the end of this statement. The
    // volatile keeps the read from being dropped.
    const volatile int* const stale = make_rpc<int>(1).get();
    return *stale;
  };
  EXPECT_DEATH(use_after_free(), "use-after-poison");
}
#endif

}  // namespace
}  // namespace kandrel::test
