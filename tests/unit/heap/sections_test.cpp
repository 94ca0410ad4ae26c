// Sections, and the callbacks through which a heap's owner adds them and gets them back.
#include "tests/unit/heap/test_heap.h"

namespace kandrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

std::vector<std::pair<void*, uint32_t>> g_released;

// Its first section is full, and any free block of more than 1000 bytes lets emptied sections go.
class Sections : public ::testing::Test {
 protected:
  Sections() {
    g_released.clear();
    const mem_heap_callbacks_type callbacks = {.shrink_cb = [](mem_heap_type*, void* start, uint32_t size) {
      std::memset(start, 0xEE, size);
      g_released.emplace_back(start, size);
    }};
    const mem_heap_thresholds_type thresholds = {500, 1000};
    mem_heap_register_callbacks(heap, &callbacks);
    mem_heap_set_thresholds(heap, &thresholds);
  }

  const TestHeap heap{32};
  void* const first = heap.malloc(16);
};

TEST_F(Sections, GoBackOnceEmptyAndTheirSlotIsUsedAgain) {
  uint8_t* const start = TestHeap::region(0x1008) + 8;
  mem_heap_add_section(heap, start, 0x1000, 0);
  void* const in_one = heap.malloc(4000);
  heap.add_section(8192);
  heap.malloc(8000);
  heap.free(first);
  EXPECT_EQ(heap.layout(), "F32 | U4016 F64 | U8016 F176");

  heap.free(in_one);
  EXPECT_THAT(g_released, ElementsAre(Pair(start, 0xFF0)));
  EXPECT_EQ(heap.layout(), "F32 | U8016 F176");
  heap.add_section(40);
  EXPECT_EQ(heap.layout(), "F32 | F32 | U8016 F176");
}

TEST_F(Sections, AreNeverMergedAndStayWhileFreeBlocksAreSmall) {
  uint8_t* const start = TestHeap::region(1024);
  mem_heap_add_section(heap, start, 512, 0);
  mem_heap_add_section(heap, start + 512, 512, 0);
  void* const blocks[] = {heap.malloc(496), heap.malloc(496)};
  for (void* block : blocks) heap.free(block);
  EXPECT_EQ(heap.layout(), "U32 | F512 | F512");
}

TEST_F(Sections, FillAll254SlotsAndLeaveInOneRelease) {
  for (int i = 0; i < 254; ++i) heap.add_section(1024);
  EXPECT_EQ(heap.totals().current_block_count, 255U);
  heap.free(heap.malloc(100));
  EXPECT_EQ(g_released.size(), 254U);
  EXPECT_EQ(heap.layout(), "U32");
  EXPECT_EQ(mem_find_free_block(heap, 16), nullptr) << "the rover has left the released section";
}

TEST_F(Sections, WaitForTheAllocationThatAskedForThem) {
  heap.add_section(64);
  void* const other = heap.malloc(16);
  heap.add_section(4096, kSectionAwaited);
  heap.free(other);
  EXPECT_EQ(heap.layout(), "U32 | F4096");

  for (int i = 0; i < 2; ++i) wosk_heap_update_malloc_in_progress(heap, false);
  EXPECT_EQ(heap->malloc_in_progress, 0U);
  heap.add_section(64);
  heap.free(heap.malloc(16));
  EXPECT_EQ(heap.layout(), "U32");
}

TEST_F(Sections, AreHeldByCachedBlocks) {
  heap.add_section(4096);
  mem_objcache_create(heap, 4096, 64);
  void* const large = heap.malloc(100);
  heap.free(heap.malloc(16));
  heap.free(large);
  EXPECT_THAT(g_released, IsEmpty());
  mem_objcache_delete(heap);
  EXPECT_EQ(heap.layout(), "U32");
}

TEST_F(Sections, LowMemoryIsReportedOnceUntilOneIsAdded) {
  static int reports = 0;
  const mem_heap_callbacks_type callbacks = {.low_mem_cb = [](mem_heap_type*) { return ++reports; }};
  mem_heap_register_callbacks(heap, &callbacks);
  for (const int expected : {1, 2}) {
    heap.add_section(1024);
    heap.malloc(496);
    EXPECT_EQ(reports, expected - 1) << "512 bytes are left";
    heap.malloc(200);
    heap.malloc(200);
    EXPECT_EQ(reports, expected);
  }
}

TEST_F(Sections, TheGrowCallbackGetsOneChance) {
  static std::vector<std::string> events;
  const mem_heap_callbacks_type callbacks = {.grow_cb = [](mem_heap_type* full, uint32_t size) {
    events.push_back("grow " + std::to_string(size));
    mem_heap_add_section(full, TestHeap::region(256), 256, 0);
  }};
  mem_heap_register_callbacks(heap, &callbacks);
  mem_allocator_failed_hook = [](mem_heap_type*, uint32_t size) {
    events.push_back("failed " + std::to_string(size));
  };
  EXPECT_NE(heap.malloc(200), nullptr);
  EXPECT_EQ(heap.malloc(300), nullptr);
  EXPECT_THAT(events, ElementsAre("grow 200", "grow 300", "failed 300"));
}

}  // namespace
}  // namespace kandrel::test
