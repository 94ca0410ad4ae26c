// Reallocation and aligned allocation.
#include "platform/kandrel_heap/src/call_stack.h"
#include "tests/unit/heap/test_heap.h"

namespace kandrel::test {
namespace {

TEST(Realloc, StaysInPlaceWhileItCan) {
  const TestHeap heap(512);
  void* const ptr = heap.malloc(240);
  void* const gap = heap.malloc(48);
  heap.malloc(1);
  heap.free(gap);
  std::memset(ptr, 0x5A, 240);

  const struct {
    uint32_t size;
    const char* layout;
  } steps[] = {
      {240, "U256 F64 U32 F160"}, {225, "U256 F64 U32 F160"}, {32, "U48 F272 U32 F160"},
      {288, "U304 F16 U32 F160"}, {304, "U320 U32 F160"},     {280, "U304 F16 U32 F160"},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(heap.realloc(ptr, step.size), ptr);
    EXPECT_EQ(heap.layout(), step.layout);
    EXPECT_EQ(heap->used_bytes, step.size + 1);
    EXPECT_TRUE(is_filled_with(ptr, 0x5A, 32));
  }
}

TEST(Realloc, MovesOrLeavesTheBlockAlone) {
  const TestHeap heap(512);
  void* const front = heap.malloc(400);
  void* const last = heap.realloc(nullptr, 80);
  heap.free(front);
  std::memset(last, 0x5A, 80);

  EXPECT_EQ(heap.realloc(last, 401), nullptr);
  EXPECT_EQ(heap.realloc(last, 0xFFFFFFF8), nullptr);
  EXPECT_EQ(heap.layout(), "F416 U96");

  EXPECT_EQ(heap.realloc(last, 81), front);
  EXPECT_TRUE(is_filled_with(front, 0x5A, 80));
  EXPECT_EQ(heap.realloc(front, 0), nullptr);
  EXPECT_EQ(heap.layout(), "F512");
}

TEST(Realloc, DoesNotCopyOverTheNewCallStackRecord) {
  const TestHeap heap;
  heap->call_stack_num = 7;
  void* const old = heap.malloc(16);
  heap.malloc(1);
  void* const moved = heap.realloc(old, 17);
  ASSERT_NE(moved, old);
  EXPECT_TRUE(heap::integrity_check_on_callstack_header(
      0xABCD, pointer_to<uintptr_t>(header(moved).owner.caller), 7));
}

TEST(Memalign, KeepsOnlyTheAlignedBlock) {
  const struct {
    uint32_t alignment;
    const char* layout;
  } cases[] = {
      {1, "F16 U128 F3952"},  {16, "F16 U128 F3952"},     {32, "F48 U128 F3920"},
      {64, "F48 U128 F3920"}, {1024, "F1008 U128 F2960"},
  };
  const TestHeap heap;
  heap->instance_num = 3;
  for (const auto& c : cases) {
    mem_objcache_create(heap, 4096, 1024);  // which must not get the pieces
    void* const ptr = mem_memalign(heap, c.alignment, 100);
    EXPECT_EQ(heap.layout(), c.layout) << c.alignment;
    EXPECT_EQ(heap->used_bytes, 100U);
    EXPECT_EQ(header(ptr).owner.instance, 3);
    mem_objcache_delete(heap);
    heap.free(ptr);
  }
}

TEST(Memalign, RefusesWhatItCannotServe) {
  const TestHeap heap;
  for (const auto& [alignment, size] :
       {std::pair{0U, 16U}, {48, 16}, {16, 0}, {2048, 16}, {0x80000000, 16}, {64, 0xFFFFFFC0}}) {
    EXPECT_EQ(mem_memalign(heap, alignment, size), nullptr) << alignment << " " << size;
  }
  EXPECT_EQ(heap.layout(), "F4096");
}

TEST(Memalign, LeavesAWholeSectionWholeAndItsPointerGoodForRealloc) {
  const TestHeap heap(32);
  heap.add_section(4096, kSectionWhole);
  void* const aligned = mem_memalign(heap, 1024, 100);
  EXPECT_EQ(address_of(aligned) % 4096, 1024U);
  EXPECT_EQ(heap.layout(), "F32 | U4096");
  EXPECT_EQ(heap->used_bytes, 4080U);
  std::memset(aligned, 0x5A, 3072);

  EXPECT_EQ(heap.realloc(aligned, 5000), nullptr);
  heap.add_section(8192);
  void* const moved = heap.realloc(aligned, 5000);
  EXPECT_TRUE(is_filled_with(moved, 0x5A, 3072));
  EXPECT_EQ(heap.layout(), "F32 | F4096 | U5024 F3168");

  heap.free(mem_memalign(heap, 1024, 1900));
  EXPECT_EQ(heap.layout(), "F32 | F4096 | U5024 F3168");
}

}  // namespace
}  // namespace kandrel::test
