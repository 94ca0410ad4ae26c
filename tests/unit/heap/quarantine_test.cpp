// What no hosted library can reach: the quarantines of further heaps, and their end.
#include "platform/kandrel_heap/src/quarantine.h"

#include "platform/kandrel_heap/heap_instance.h"
#include "platform/kandrel_heap/src/heap_lock.h"
#include "tests/support/log_capture.h"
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

void print_fatal(void* /*ctx*/, int level, const char* /*file*/, int /*line*/, const char* text,
                 const char* /*format*/, va_list /*args*/, uint32_t /*process*/, uint32_t /*thread*/) {
  if (level == ZEB_LOG_FATAL) std::fputs(text, stderr);
}

// The header lies outside the seal, so its damage cannot be reported as a changed block.
void release_a_block_with_a_damaged_header() {
  ASSERT_EQ(ZEB_debug_hook_add(print_fatal, nullptr, HookSlot::kApps), 0);
  const TestHeap heap;
  mem_heap_enable_uaf(heap, 1);
  ASSERT_EQ(mem_enable_uaf(heap), Registration::kDone);
  auto* const block = static_cast<uint8_t*>(heap.malloc(64));
  heap.free(block);
  (reinterpret_cast<mem_block_header_type*>(block) - 1)->guard ^= 0xffff;
  const heap::HeapLock lock(*static_cast<mem_heap_type*>(heap));
  heap::uaf_remove_node_from_quarantine(heap, 4096);
}

TEST(Quarantine, ADamagedHeaderEndsTheProcess) {
  EXPECT_EXIT(release_a_block_with_a_damaged_header(), testing::KilledBySignal(SIGABRT),
              "UAF_FATAL : \"err code \"x1: 0x7 ");
}

}  // namespace
}  // namespace kandrel::test
