// Heaps that grow with the application's memory, and the collectors that give it back.
#include "tests/support/shared_buffer.h"
#include "tests/system/memory/fixture.h"

namespace kandrel::test {
namespace {

class Growth : public MemoryTest {
 protected:
  // A request that gets a section of these megabytes to itself.
  static uint32_t filling(uint32_t megabytes) { return megabytes * kMb - kMb / 4; }

  void recycle(uint32_t low, uint32_t high, uint32_t grow_size = 0) {
    ASSERT_EQ(probe().call(kProbeRecycle, low, high, grow_size), 0);
  }

  HeapSections sections() {
    HeapSections now;
    EXPECT_EQ(probe().call(kProbeSections, out(now)), 0);
    return now;
  }

  // Leaves regions of these megabytes parked, in this order.
  void park(const Words& sizes) {
    recycle(0, 100 * kMb);
    Words blocks;
    for (const uint32_t megabytes : sizes) blocks.push_back(allocate(filling(megabytes)));
    for (const uint32_t block : blocks) release(block);
    ASSERT_EQ(state().parked_regions, sizes.size());
  }
};

TEST_F(Growth, MapsOneSectionAndGivesTheSameRangeBack) {
  settings.journal = true;
  start();
  const uint32_t block = allocate(0x580000);
  ASSERT_NE(block, 0U);
  EXPECT_THAT(requests(2), ElementsAre(Words{0, 0xa0000000, 0x1000, 0, 0, 0, 0x600000, 0}));
  EXPECT_EQ(sections(), (HeapSections{253, 1}));
  Words record(12);
  std::memcpy(record.data(), driver_calls(kPlatform, 288, 1).back().inputs[0].data(), 48);
  EXPECT_THAT(record,
              ElementsAre(0xffffffff, 0, testing::_, 0x01000000, 0, 0, 0x600000, 0, 0x70003, 0x1000, 0, 0));

  release(block);
  EXPECT_EQ(sections(), (HeapSections{254, 0}));
  expect_nothing_left();
  EXPECT_THAT(requests(3), ElementsAre(Words{record[2], record[3], 0x600000, 0}));
}

TEST_F(Growth, TheStackPoolGrowsAndShrinksToo) {
  settings.shared_buffer = SharedBufferBuilder().words(9, {1}).bytes;  // stack memory may be marked
  start();
  const uint32_t block = allocate(3 * kMb, Heap::kStackPool);
  ASSERT_NE(block, 0U);
  EXPECT_EQ(state().stack_sections, 1U);
  release(block, Heap::kStackPool);
  expect_nothing_left();
  EXPECT_THAT(lengths_unmapped(), ElementsAre(4 * kMb));
  allocate(3 * kMb);
  EXPECT_THAT(requested(2, 2), ElementsAre(0x9000, 0x1000));
}

TEST_F(Growth, TheStackPoolMayBeTheFirstToUseAppsMem) {
  uint32_t block = 0;
  const auto first = open_probe("memory_probe");
  for (uint32_t size = 256 << 10; size >= 16; size /= 2) {
    for (int i = 0; i < 2; ++i) EXPECT_EQ(first.call(kProbeAllocate, Heap::kStackPool, size, out(block)), 0);
    EXPECT_NE(block, 0U);
  }
}

TEST_F(Growth, ARefusalAnswersNullAndLeavesNothing) {
  start();
  refused_method = 2;
  EXPECT_EQ(allocate(0x580000), 0U);
  EXPECT_THAT(requests(3), IsEmpty());

  refused_method = -1;
  inject_fault({.device = kPlatform, .method = 288, .times = 1});
  EXPECT_EQ(allocate(0x580000), 0U);
  EXPECT_THAT(lengths_unmapped(), ElementsAre(0x600000));
  EXPECT_EQ(allocate(300 * kMb), 0U) << "more than the application has";
  expect_nothing_left();
  EXPECT_NE(allocate(0x580000), 0U);
}

TEST_F(Growth, StopsAt254SectionsUntilOneGoes) {
  settings.physical_memory_size = 1024 * kMb;
  start();
  recycle(0, 0, kMb);
  Words blocks;
  while (const uint32_t block = allocate(filling(2))) blocks.push_back(block);
  EXPECT_EQ(blocks.size(), 254U);
  EXPECT_EQ(requests(2).size(), 254U);
  release(blocks.back());
  EXPECT_NE(allocate(filling(2)), 0U);
}

TEST_F(Growth, ReusesTheLargestParkedRegion) {
  start();
  park({2, 4, 4, 3});
  allocate(filling(2));
  EXPECT_EQ(requests(2).size(), 4U);
  EXPECT_EQ(state().parked_bytes, 9 * kMb);
  allocate(filling(5));
  EXPECT_EQ(requests(2).size(), 5U);
}

TEST_F(Growth, TheCollectorReleasesTheLargestOrElseTheOldest) {
  start();
  park({2, 4, 3, 5});
  recycle(0, 9 * kMb);
  EXPECT_EQ(state().parked_bytes, 9 * kMb);
  EXPECT_THAT(lengths_unmapped(), ElementsAre(5 * kMb));
  recycle(0, 0);
  expect_nothing_left();
  EXPECT_THAT(lengths_unmapped(), ElementsAre(5 * kMb, 2 * kMb, 4 * kMb, 3 * kMb));
}

TEST_F(Growth, TheCollectorMapsAheadOnceTheHeapHasGrown) {
  start();
  EXPECT_EQ(probe().call(kProbeRecycle, 2U, 1U, 0U), 1);
  recycle(4 * kMb, 8 * kMb, 5 * kMb / 2);
  EXPECT_EQ(state().parked_bytes, 0U);
  allocate(filling(4));
  EXPECT_EQ(state().parked_bytes, 6 * kMb);
  EXPECT_THAT(lengths_mapped(), ElementsAre(4 * kMb, 3 * kMb, 3 * kMb));
}

TEST_F(Growth, AFailedMappingAheadWaitsForTheNextWakeUp) {
  start();
  allocate(filling(4));
  refused_method = 2;
  recycle(kMb, kMb);
  EXPECT_EQ(state().parked_bytes, 0U);
  EXPECT_LE(requests(2).size(), 4U);
  refused_method = -1;
  EXPECT_EQ(state().parked_bytes, kMb);
}

TEST_F(Growth, TwoHundredRoundsLeaveNothing) {
  start();
  for (int round = 0; round < 200; ++round) {
    const uint32_t block = allocate(filling(8));
    ASSERT_NE(block, 0U);
    release(block);
    ASSERT_EQ(state().mappings, idle().mappings);
  }
  expect_nothing_left();
  EXPECT_EQ(lengths_unmapped(), Words(200, 8 * kMb));
}

TEST_F(Growth, ReverseCallsGrowthAndMapsRunSideBySide) {
  start();
  const auto call_back = [&](uint32_t word) { EXPECT_EQ(run(kMappingsEcho, word).words[0], word); };
  const auto grow = [&](Heap heap) {
    const uint32_t block = allocate(2 * kMb, heap);
    EXPECT_NE(block, 0U);
    release(block, heap);
  };
  const auto map = [&](uint32_t word) {
    const Answer buffer = run(kMappingsRequest, 8192, 1);
    ASSERT_EQ(buffer.result, 0);
    EXPECT_EQ(run(kMappingsSwap, buffer.words[1], word).words[0], 0U);
    EXPECT_EQ(shell().memory().buffer_of(buffer.words[0]).as<uint32_t>()[0], word);
    EXPECT_EQ(run(kMappingsRelease, buffer.words[0]).result, 0);
  };
  on_threads(14, [&](uint32_t thread) {
    for (uint32_t round = 0; round < 100; ++round) {
      if (thread < 8) call_back(thread << 16 | round);
      if (thread >= 8 && thread < 12) grow(Heap{thread % 2});
      if (thread >= 12) map(thread << 16 | round);
    }
  });
  EXPECT_EQ(shell().memory().records(), 0U);
  const MemoryState end = state();
  EXPECT_EQ(end.user_sections, 0U);
  EXPECT_EQ(end.parked_regions, 0U);
}

}  // namespace
}  // namespace kandrel::test
