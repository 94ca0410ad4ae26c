// Blocks, bins, the object cache and the walks, on one section.
#include "platform/kandrel_heap/src/bins.h"
#include "port/sanitizer.h"
#include "tests/support/log_capture.h"
#include "tests/unit/heap/test_heap.h"

namespace kandrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Free blocks of the given sizes, freed in that order and kept apart by used ones. Nothing else is free.
std::vector<void*> make_holes(const TestHeap& heap, const std::vector<uint32_t>& sizes) {
  std::vector<void*> holes;
  for (const uint32_t size : sizes) {
    // A block is its 16-byte header plus the caller's bytes, rounded up to a multiple of 16.
    // Asking for size - 16 therefore gives a block of exactly the size wanted.
    holes.push_back(heap.malloc(size - 16));
    heap.malloc(1);
  }
  // Takes the rest of the section in one block, so that later requests can be met from the holes
  // alone.
  heap.malloc(heap.totals().largest_free_bytes);
  // A bin hands out its newest block first, so this order decides which of two equal holes is
  // found first.
  for (void* hole : holes) heap.free(hole);
  return holes;
}

TEST(CoreHeap, UsesWhatIsLeftOfARegionBetweenMultiplesOf16) {
  const TestHeap heap(0x100, 8);
  // A region that starts 8 bytes past a page is used from 0x10 to 0x100. That is 0xF0 bytes, of
  // which the header of the one free block takes 16.
  EXPECT_EQ(address_of(heap->first_block) % 4096, 0x10U);
  const auto totals = heap.totals();
  EXPECT_EQ(totals.current_block_count, 1U);
  EXPECT_EQ(totals.free_bytes, 0xE0U);
  EXPECT_EQ(totals.total_physical_bytes, 0xF0U);

  mem_init_heap(heap, TestHeap::region(4096), 4096, nullptr);
  EXPECT_EQ(heap.layout(), "F240") << "a second set-up changes nothing";
  EXPECT_EQ(TestHeap(31).layout(), "F16");
}

TEST(CoreHeap, TearingDownFreesTheSlot) {
  const TestHeap heap;
  uint8_t* const region = TestHeap::region(64);
  // More rounds than there are slots for heaps, so set-up would fail on the way if tearing down
  // kept its slot.
  for (int round = 0; round < 40; ++round) {
    mem_deinit_heap(heap);
    EXPECT_EQ(heap->magic_num, 0U);
    std::memset(region, 0xEE, 64);  // the owner's again, also under the sanitizer
    mem_init_heap(heap, region, 64, nullptr);
  }
  EXPECT_EQ(heap->magic_num, 0xABCDDCBA);
  EXPECT_EQ(heap.layout(), "F64");
}

TEST(CoreHeap, StampsAHeaderThatDumpsCanRead) {
  const TestHeap heap;
  heap->instance_num = 9;
  void* const ptr = heap.malloc(1);
  // The header lies in the 16 bytes before the caller's pointer, which are eight halves. The first
  // is a guard made by xor from 0xABCD, the flags and the size, so a change to one of these alone
  // no longer matches.
  const auto* const halves = static_cast<uint16_t*>(ptr) - 8;
  // Section 0, first in it, 15 bytes of padding, 32 bytes in all.
  EXPECT_THAT(std::vector(halves, halves + 4), ElementsAre(0xABCD ^ 0x1F00 ^ 32, 0x1F00, 32, 0));
  EXPECT_EQ(halves[7], 9);
  EXPECT_EQ(mem_get_block_size(heap, ptr), 1U);
  EXPECT_EQ(mem_heap_used(heap), 1U);
  EXPECT_EQ(mem_heap_consumed(heap), 33U);
}

TEST(CoreHeap, MergesAFreedBlockWithBothNeighbours) {
  const TestHeap heap(512);
  void* const a = heap.malloc(16);  // 32 bytes: its releaser overwrites part of its footer
  void* const b = heap.malloc(40);
  void* const c = heap.malloc(100);
  void* const d = heap.malloc(1);
  heap.free(a);
  heap.free(c);
  // The rounded blocks are 32, 64, 128 and 32 bytes, which leaves 256 of the 512. Freeing the 64
  // between two free ones joins 32 + 64 + 128 into 224.
  EXPECT_EQ(heap.layout(), "F32 U64 F128 U32 F256");
  heap.free(b);
  EXPECT_EQ(heap.layout(), "F224 U32 F256");
  EXPECT_EQ(heap->total_blocks, 3U);

  // 192 + 16 is 208, so 16 of the 224 bytes remain as a block that is nothing but a header.
  // Freeing d must still find it: 16 + 32 + 256 is 304.
  EXPECT_EQ(heap.malloc(192), a);
  EXPECT_EQ(heap.layout(), "U208 F16 U32 F256");
  heap.free(d);
  EXPECT_EQ(heap.layout(), "U208 F304") << "a block of 16 bytes has no footer";
}

TEST(CoreHeap, DoesNotTakeACallersDataForAFooter) {
  const TestHeap heap(512);
  auto* const words = static_cast<uint32_t*>(heap.malloc(48));
  for (const uint32_t size : {0U, 16U, 32U, 64U, 80U, 0xFFFFFFF0U}) {
    void* const next = heap.malloc(16);
    std::fill_n(words, 12, 0xABCDDCBA);
    // The last 16 bytes of the used block are made to look like a footer with a size in it. A size
    // of 64 would lead from the next block exactly back to the header of this used one, so the
    // search backwards must not rely on these bytes.
    words[9] = size;
    heap.free(next);
    EXPECT_EQ(heap.layout(), "U64 F448") << size;
  }
}

TEST(CoreHeap, AnswersNullAndStaysAsItWas) {
  const TestHeap heap(256);
  const LogCapture log;
  // With its header, 240 bytes would fill the heap, so 241 is one too many. 0xFFFFFFE0 plus the
  // header is 0xFFFFFFF0 and still fits 32 bits; from 0xFFFFFFE1 on, adding the header and
  // rounding up wraps to a small number.
  for (const uint32_t size : {0U, 241U, 0xFFFFFFE0U, 0xFFFFFFE1U, 0xFFFFFFFFU}) {
    EXPECT_EQ(heap.malloc(size), nullptr) << size;
  }
  // The product is 0x100010000, which would shrink to 0x10000 in 32 bits.
  EXPECT_EQ(mem_calloc(heap, 0x10000, 0x10001), nullptr);
  EXPECT_THAT(log.messages(2),
              ElementsAre(" mem_calloc_debug() Integer overflow elt_count = 65536 elt_size =65537"));
  heap.free(nullptr);
  EXPECT_EQ(heap.layout(), "F256");
}

TEST(Bins, MapSizesExactlyBelow32KAndByClassAbove) {
  const struct {
    uint32_t size, bin, size_class;
  } cases[] = {
      {16, 1, 16},          {32752, 2047, 32752}, {32768, 2048, 32768}, {32784, 2048, 32768},
      {32800, 2049, 32800}, {34816, 2112, 34816}, {40000, 2184, 39936}, {0xFFFFFFF0, 3391, 0xFE007800},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(heap::memheap_find_bin(c.size), c.bin) << c.size;
    EXPECT_EQ(heap::size_class(c.bin), c.size_class) << c.size;
  }
}

TEST(Bins, ServeTheNewestOfTheSmallestBlocksThatFit) {
  const TestHeap heap(16384);
  const auto holes = make_holes(heap, {4096, 48, 96, 48, 32});
  // A request for 32 bytes needs a block of 48. The newer hole of that size goes first, then the
  // older one, then the hole of 96 is split; the hole of 32 is too small throughout.
  EXPECT_EQ(heap.malloc(32), holes[3]);
  EXPECT_EQ(heap.malloc(32), holes[1]);
  EXPECT_EQ(heap.malloc(32), holes[2]);
  EXPECT_EQ(heap.malloc(100), holes[0]) << "from a later group of bins";
}

TEST(Bins, WalkTheBinAroundARequestOnlyAsALastResort) {
  const TestHeap heap(256 << 10);
  const auto holes = make_holes(heap, {32784, 32768, 40000});
  // The answer is the lower bound of the bin, 39936, and not the 40000 bytes of the block in it.
  EXPECT_EQ(heap::findLargestBlockSize(*heap), 39936U);
  // Bin 2048 may hold blocks smaller than the 32784 needed, so a higher bin, where any block fits,
  // is tried first.
  EXPECT_EQ(heap.malloc(32784 - 16), holes[2]);
  EXPECT_EQ(heap.malloc(32800 - 16), nullptr);
  // No higher bin has a block left, so bin 2048 itself is walked. The block of 32768 was freed
  // later and stands at the head, but is 16 bytes short.
  EXPECT_EQ(heap.malloc(32784 - 16), holes[0]) << "passing over the smaller block at the head";
  EXPECT_EQ(heap.malloc(32784 - 16), nullptr);
  EXPECT_EQ(heap.malloc(32768 - 16), holes[1]);
  // Below 32768 a bin has a single size, so the remainder of 7216 is reported exactly.
  EXPECT_EQ(heap::findLargestBlockSize(*heap), 40000U - 32784);
}

TEST(ObjectCache, ParksSmallBlocksUpToItsLimitAndGivesThemBack) {
  const TestHeap heap(512);
  ASSERT_EQ(mem_objcache_create(heap, 64, 64), 0);
  void* const blocks[] = {heap.malloc(80), heap.malloc(32), heap.malloc(32), heap.malloc(32)};
  for (void* block : blocks) heap.free(block);
  // The limit is compared with what is held before a block is added: 0 and then 48 are below 64,
  // so two blocks are parked and 96 bytes are held. The third is freed for real and joins the 272
  // bytes behind it.
  EXPECT_EQ(heap.layout(), "F96 C48 C48 F320") << "too large, parked, parked across the limit, cache full";
  // Parked blocks still count as used, with the 32 bytes once asked for.
  EXPECT_EQ(heap->used_bytes, 64U);

  // The block parked last is handed out first. It now counts 17 bytes instead of 32, hence 49.
  EXPECT_EQ(heap.malloc(17), blocks[2]);
  EXPECT_EQ(heap->used_bytes, 49U);
  EXPECT_EQ(heap->objcache_held_bytes, 48U);

  EXPECT_EQ(mem_objcache_delete(heap), 0);
  // The remaining parked block is freed and joins the 96 bytes before it.
  EXPECT_EQ(heap.layout(), "F144 U48 F320");
  EXPECT_EQ(heap->objcache_held_bytes, 0U);
}

TEST(ObjectCache, IsSwitchedOnOnceAndWithinItsMaxima) {
  const TestHeap heap;
  EXPECT_EQ(mem_objcache_delete(heap), 1);
  EXPECT_EQ(mem_objcache_create(heap, 0x6400001, 1024), 1);
  EXPECT_EQ(mem_objcache_create(heap, 0x6400000, 1025), 1);
  // A maximum of 0 is accepted too and still counts as switched on, which is why the second
  // creation is refused.
  for (const auto& [total, block] : {std::pair{0, 64}, {4096, 0}, {0x6400000, 1024}}) {
    EXPECT_EQ(mem_objcache_create(heap, total, block), 0);
    EXPECT_EQ(mem_objcache_create(heap, 4096, 64), 1);
    heap.free(heap.malloc(1008));
    EXPECT_EQ(mem_objcache_delete(heap), 0) << total << " " << block;
    EXPECT_EQ(heap.layout(), "F4096");
  }
}

TEST(Walk, AddsUpAndListsTheBlocks) {
  const TestHeap heap(512);
  void* const first = heap.malloc(10);
  void* const gap = heap.malloc(100);
  void* const third = heap.malloc(20);
  heap.free(gap);

  const auto totals = heap.totals();
  const auto* const words = reinterpret_cast<const uint32_t*>(&totals);
  // The blocks are 32, 128, 48 and 304 bytes. Four headers make 64, the callers use 10 + 20, the
  // free ones offer 112 + 288, and 6 + 12 bytes are padding; these add up to 512. The peak of 130
  // includes the freed 100.
  EXPECT_THAT(std::vector(words, words + 10), ElementsAre(512, 4, 2, 64, 30, 400, 18, 288, 130, 100));

  uint32_t sizes[] = {7, 7, 7};
  mem_heap_get_freeblock_info(heap, 3, sizes);
  // Free sizes are given without the header, and a slot that no block fills is set to 0.
  EXPECT_THAT(sizes, UnorderedElementsAre(112, 288, 0));
  mem_heap_get_freeblock_info(heap, 1, sizes);
  EXPECT_EQ(sizes[0], 288U);

  mem_heap_alloc_info_type used[3];
  mem_heap_get_alloc_info(heap, 3, used);
  EXPECT_EQ(used[0].block, &header(first));
  EXPECT_EQ(used[1].size, 20U);
  EXPECT_EQ(used[1].caller, header(third).owner.caller);
  EXPECT_EQ(used[2].block, nullptr);

  // This search takes block sizes with the header, so the 128 bytes of the gap are one too few.
  EXPECT_EQ(mem_find_free_block(heap, 129)->forw_offset, 304U);
  EXPECT_EQ(mem_find_free_block(heap, 305), nullptr);
}

TEST(Walk, TheRoverLooksAtOneBlockFewerThanTheHeapHas) {
  const TestHeap heap(512);
  void* const first = heap.malloc(16);
  heap.malloc(200);
  heap.free(first);
  ASSERT_EQ(heap.malloc(16), first);
  EXPECT_EQ(heap.layout(), "U32 U224 F256");
  ASSERT_EQ(heap->next_block, &header(first));

  // The search starts at the rover, looks at the two used blocks and stops. The rover stays where
  // the search ended, so the same request then finds the last block at once.
  EXPECT_EQ(mem_find_free_block(heap, 100), nullptr) << "the free block comes last of three";
  EXPECT_EQ(mem_find_free_block(heap, 100)->forw_offset, 256U);
}

#ifdef KANDREL_ADDRESS_SANITIZER
TEST(Poison, CoversEveryByteThatWasFreedOrParked) {
  const TestHeap heap;
  // A request of 16 makes a block of 32, which is parked; one of 200 is above the limit and is
  // freed.
  mem_objcache_create(heap, 4096, 32);
  for (const uint32_t size : {16, 200}) {
    auto* const bytes = static_cast<uint8_t*>(heap.malloc(size));
    std::memset(bytes, 1, size);
    heap.free(bytes);
    for (uint32_t i = 0; i < size; ++i) ASSERT_TRUE(port::is_poisoned(bytes + i)) << i << " of " << size;
  }
}
#endif

}  // namespace
}  // namespace kandrel::test
