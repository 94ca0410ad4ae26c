// What no hosted library can reach: the quarantines of further heaps, and their end.
#include "platform/kandrel_heap/src/quarantine.h"

#include "platform/kandrel_heap/heap_instance.h"
#include "platform/kandrel_heap/src/heap_lock.h"
#include "tests/unit/heap/test_heap.h"

namespace kandrel::test {
namespace {

using heap::mem_enable_uaf;
using heap::Registration;

TEST(Quarantine, EightHeapsCanRegisterAndATearDownFreesTheBlocksAndTheSlot) {
  ASSERT_TRUE(heaps_ready(__func__));  // the shell's heaps must be the first
  const TestHeap heaps[9];
  EXPECT_EQ(mem_enable_uaf(heaps[0]), Registration::kRefused) << "without the flag";
  for (const TestHeap& each : heaps) mem_heap_enable_uaf(each, 1);
  for (int index = 0; index < 8; ++index) EXPECT_EQ(mem_enable_uaf(heaps[index]), Registration::kDone);
  EXPECT_EQ(mem_enable_uaf(heaps[0]), Registration::kDoneBefore);
  EXPECT_EQ(mem_enable_uaf(heaps[8]), Registration::kRefused);

  heaps[1].free(heaps[1].malloc(64));
  EXPECT_EQ(heaps[1].layout(), "U80 F4016");
  for (int index = 1; index < 8; ++index) mem_deinit_heap(heaps[index]);
  EXPECT_EQ(mem_enable_uaf(heaps[8]), Registration::kDone);
  EXPECT_EQ(heaps[8]->uaf_index, 3);
  mem_deinit_heap(heaps[0]);
  mem_deinit_heap(heaps[8]);
}

TEST(Quarantine, GivesUpItsOldestBlocksForRoom) {
  const TestHeap small;
  mem_heap_enable_uaf(small, 1);
  ASSERT_EQ(mem_enable_uaf(small), Registration::kDone);
  for (int round = 0; round < 4; ++round) small.free(small.malloc(1008));
  {
    const heap::HeapLock lock(*static_cast<mem_heap_type*>(small));
    EXPECT_TRUE(heap::uaf_remove_node_from_quarantine(small, 2000));
  }
  EXPECT_EQ(small.layout(), "F2048 U1024 U1024");
  mem_deinit_heap(small);
}

}  // namespace
}  // namespace kandrel::test
