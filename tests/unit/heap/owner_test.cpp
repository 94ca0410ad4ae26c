// What a block tells of who allocated and freed it, and what each thread is charged.
#include <latch>
#include <thread>

#include "platform/base/thread.h"
#include "platform/kandrel_heap/heap.h"
#include "platform/kandrel_heap/heap_instance.h"
#include "platform/kandrel_heap/src/call_stack.h"
#include "platform/kandrel_heap/src/task_stats.h"
#include "tests/unit/heap/test_heap.h"

namespace kandrel::test {
namespace {

// A function that calls an entry point, and where it returned to the last time.
uintptr_t g_client_return;

template <auto EntryPoint, typename... Arguments>
[[gnu::noinline]] auto client(Arguments... arguments) {
  g_client_return = address_of(__builtin_return_address(0));
  return EntryPoint(arguments...);
}

mem_heap_type& user_heap() {
  heap_ptrs_type heaps{};
  get_heap_ptr(&heaps);
  return *heaps.user;
}

// Every way to a fresh or resized block of the user heap.
const struct {
  const char* name;
  void* (*allocate)();
} kWays[] = {
    {"malloc", [] { return client<userHeap_malloc>(40); }},
    {"calloc", [] { return client<userHeap_calloc>(5, 8); }},
    {"memalign", [] { return client<userHeap_memalign>(256, 40); }},
    {"posix_memalign",
     [] {
       void* ptr = nullptr;
       client<userHeap_posix_memalign>(&ptr, 256, 40);
       return ptr;
     }},
    {"realloc of null", [] { return client<userHeap_realloc>(nullptr, 40); }},
    {"realloc down", [] { return client<userHeap_realloc>(userHeap_malloc(400), 40); }},
    {"realloc up", [] { return client<userHeap_realloc>(userHeap_malloc(4000), 5000); }},
    {"realloc by a move",
     [] {
       void* ptr = userHeap_malloc(4000);
       userHeap_malloc(4000);
       return client<userHeap_realloc>(ptr, 5000);
     }},
};

// The frame above the client is the only one whose address a test can know exactly, so it anchors the others.
TEST(Owner, IsTheEntryPointsClientWhicheverWayTheBlockCame) {
  mem_heap_type& heap = user_heap();
  for (const auto& way : kWays) {
    heap.caller_level = 0;
    heap.call_stack_num = 4;
    void* const recorded = way.allocate();
    auto* const record = pointer_to<uintptr_t>(header(recorded).owner.caller);
    ASSERT_EQ(address_of(record + 5), header(recorded).end()) << way.name;
    EXPECT_EQ(record[3], g_client_return) << way.name;
    EXPECT_EQ(record[0], record[1] ^ record[2] ^ record[3] ^ record[4] ^ 0xABCD) << way.name;

    heap.call_stack_num = 0;
    EXPECT_EQ(header(way.allocate()).owner.caller, record[2]) << way.name;
    heap.caller_level = 3;
    EXPECT_EQ(header(way.allocate()).owner.caller, record[3]) << way.name;
  }
}

TEST(Owner, AFreedBlockNamesItsReleaserOneFrameHigher) {
  user_heap().caller_level = 2;
  void* const ptr = userHeap_malloc(40);
  client<userHeap_free>(ptr);
  EXPECT_EQ(heap::peek(static_cast<uintptr_t*>(ptr)), g_client_return);
}

TEST(Owner, TheRecordCountsAsUsedAndEndsWithTheStack) {
  const TestHeap heap;
  heap->call_stack_num = 4;
  heap.malloc(1);
  EXPECT_EQ(heap->used_bytes, 21U);
  EXPECT_EQ(heap.layout(), "U48 F4048");

  heap->call_stack_num = 100;
  auto* const record = pointer_to<uintptr_t>(header(heap.malloc(1)).owner.caller);
  EXPECT_EQ(record[100], 0U);
  EXPECT_TRUE(heap::integrity_check_on_callstack_header(0xABCD, record, 100));
  record[100] = 1;
  EXPECT_FALSE(heap::integrity_check_on_callstack_header(0xABCD, record, 100));
}

TEST(TaskStats, FollowABlockWhoeverFreesIt) {
  const TestHeap heap;
  const mem_task_record& mine = heap->task_stats[1];
  void* ptr = heap.malloc(100);
  void* const aligned = mem_memalign(heap, 32, 10);
  EXPECT_EQ(mine.held_bytes, 110U);
  ptr = heap.realloc(ptr, 1000);
  EXPECT_EQ(mine.peak_bytes, 1010U) << "a block that moves counts once";
  ptr = heap.realloc(ptr, 50);
  EXPECT_EQ(mine.held_bytes, 60U);
  ptr = heap.realloc(ptr, 64);
  EXPECT_EQ(mine.held_bytes, 74U) << "also when only the padding changes";

  mem_objcache_create(heap, 4096, 32);
  std::thread([&] {
    heap.free(ptr);
    heap.free(aligned);
  }).join();
  mem_objcache_delete(heap);
  EXPECT_EQ(mine.held_bytes, 0U);
  EXPECT_EQ(mine.thread_id, vuro_thread_get_id());
}

TEST(TaskStats, NameTheirThread) {
  static const TestHeap heap;
  vuro_thread_t thread = 0;
  ASSERT_EQ(start_thread(thread, {.name = "hungry"}, [](void*) { heap.malloc(7); }), 0);
  vuro_thread_join(thread, nullptr);
  const char* name = nullptr;
  ASSERT_EQ(static_cast<int>(heap::memheap_get_task_name(heap, thread, &name)), 0);
  EXPECT_STREQ(name, "hungry");
  EXPECT_EQ(static_cast<int>(heap::memheap_get_task_name(heap, 1024, &name)), 2);
}

TEST(TaskStats, RunOutAfter255Threads) {
  const TestHeap heap(16384);
  std::vector<void*> blocks(256);
  std::latch all_served(256);  // so that no thread id is used twice
  std::vector<std::jthread> threads;
  for (void*& block : blocks)
    threads.emplace_back([&] {
      block = heap.malloc(1);
      all_served.arrive_and_wait();
    });
  threads.clear();

  std::vector<int> indexes;
  for (void* block : blocks) indexes.push_back(header(block).owner.task_index);
  std::sort(indexes.begin(), indexes.end());
  for (int i = 0; i < 256; ++i) ASSERT_EQ(indexes[i], i);
  for (void* block : blocks) heap.free(block);
  EXPECT_EQ(heap->task_stats[0].held_bytes, 0U);
}

TEST(TaskStats, AFifthHeapKeepsNone) {
  user_heap();
  const TestHeap fourth;
  const TestHeap fifth;
  EXPECT_NE(fourth->task_stats, nullptr);
  const uint32_t before = threadStackPool.core.used_bytes;
  EXPECT_EQ(static_cast<int>(heap::memheap_collect_heap_statistics(fifth)), 4) << "it has no key";
  EXPECT_EQ(fifth->task_stats, nullptr);
  EXPECT_EQ(threadStackPool.core.used_bytes, before);
  EXPECT_EQ(header(fifth.malloc(1)).owner.task_index, 0);
}

}  // namespace
}  // namespace kandrel::test
