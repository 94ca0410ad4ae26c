// The loader's page pool, with the RTOS pool, the driver and the application under it.
#include "tests/system/memory/fixture.h"

namespace kandrel::test {
namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kFailed = 0xffffffff;

class LoaderPages : public MemoryTest {
 protected:
  void SetUp() override {
    settings.journal = true;
    start();
  }

  uint32_t map(uint32_t length) { return ask(kProbeMapPages, length); }
  apps::Result unmap(uint32_t address, uint32_t length) {
    return probe().call(kProbeUnmapPages, address, length);
  }

  // Leaves a block of four pages with only its first one in use, by the mapping that it answers. A block that
  // is asked for next lies right above it.
  uint32_t leave_three_free_pages() {
    const uint32_t whole = map(4 * kPage);
    EXPECT_EQ(unmap(whole + kPage, 3 * kPage), 0);
    state();
    return whole;
  }
};

TEST_F(LoaderPages, ABlockIsLentUnroundedAndGoesBackInWholePages) {
  const uint32_t address = map(5000);
  EXPECT_THAT(requests(2), ElementsAre(Words{0, 0xa0000000, 0x1000, 0, 0, 0, 5000, 0}));
  const Words lent = queue_calls(0x106, 1).back().words;
  EXPECT_THAT(lent, ElementsAre(testing::_, testing::_, 0x01000000, 5000));
  EXPECT_EQ(run(kMappingsSwap, address + 8188, 1).words[0], 0U);
  EXPECT_EQ(ask(kProbeRunPage, address, 42), 42U);

  EXPECT_EQ(unmap(address, 5000), 0);
  expect_nothing_left();
  EXPECT_THAT(queue_calls(0x108, 1)[0].words, ElementsAre(lent[0], lent[1], lent[2], 8192));
  EXPECT_THAT(requests(3), ElementsAre(Words{lent[1], lent[2], 8192, 0}));
  EXPECT_NE(queue_calls(0x11c, 1).back().thread, queue_calls(0x11b, 1).back().thread)
      << "the collector unmaps";
  EXPECT_EQ(unmap(address, 5000), 0x80000558);
  EXPECT_EQ(ask(kProbeRunPage, map(5000), 43), 43U);
}

TEST_F(LoaderPages, ABlockStaysWhileItHasOtherMappingsAndItsPagesComeZeroed) {
  leave_three_free_pages();
  for (int round = 0; round < 2; ++round) {
    const uint32_t address = map(2 * kPage);
    EXPECT_EQ(run(kMappingsSwap, address, 7).words[0], 0U);
    EXPECT_EQ(unmap(address, 2 * kPage), 0);
    EXPECT_EQ(state().pool_bytes, idle().pool_bytes + 4 * kPage);
  }
  EXPECT_EQ(requests(2).size(), 1U);
  EXPECT_THAT(requests(3), IsEmpty());
}

TEST_F(LoaderPages, AMappingAcrossTwoBlocksIsUnmappedAtOnce) {
  leave_three_free_pages();
  const uint32_t across = map(5 * kPage);
  EXPECT_EQ(state().pool_blocks, idle().pool_blocks + 2);
  EXPECT_EQ(unmap(across, 5 * kPage), 0);
  EXPECT_THAT(lengths_unmapped(), ElementsAre(5 * kPage));
  EXPECT_EQ(state().pool_blocks, idle().pool_blocks + 1);
}

TEST_F(LoaderPages, ABlockThatTheRtosKeepsIsNotGivenBack) {
  leave_three_free_pages();
  const uint32_t across = map(5 * kPage);
  inject_fault({.device = kQueue, .method = 0x108, .times = 1});
  EXPECT_EQ(unmap(across, 5 * kPage), 0);
  EXPECT_THAT(requests(3), IsEmpty());
  EXPECT_EQ(unmap(map(5 * kPage), 5 * kPage), 0);
  EXPECT_EQ(requests(2).size(), 2U);
  EXPECT_THAT(lengths_unmapped(), ElementsAre(5 * kPage));
}

TEST_F(LoaderPages, NeighboursThatOnlyTouchShareNoRecords) {
  const std::array addresses = {map(2 * kPage), map(3 * kPage), map(2 * kPage)};
  EXPECT_EQ(unmap(addresses[0], 2 * kPage), 0);
  EXPECT_EQ(unmap(addresses[2], 2 * kPage), 0);
  EXPECT_EQ(state().pool_bytes, idle().pool_bytes + 3 * kPage);
  EXPECT_EQ(unmap(addresses[1], 3 * kPage), 0);
  expect_nothing_left();
}

TEST_F(LoaderPages, TwoLibrariesGiveBackEveryBlockThatTheyWereLent) {
  const size_t earlier_loans = queue_calls(0x106).size();
  const size_t earlier_returns = queue_calls(0x108).size();
  {
    const apps::Module first = open_module("buffers");
    const apps::Module second = open_module("reverse");
    EXPECT_EQ(state().pool_blocks, idle().pool_blocks + 2);
  }
  EXPECT_EQ(state().pool_bytes, idle().pool_bytes);

  // The low words of the physical addresses that the driver was told.
  const auto blocks = [&](uint32_t method, size_t earlier) {
    Words addresses;
    const auto calls = queue_calls(method, earlier + 2);
    for (const JournalEntry& call : std::span(calls).subspan(earlier)) addresses.push_back(call.words[1]);
    return addresses;
  };
  const Words lent = blocks(0x106, earlier_loans);
  EXPECT_EQ(requests(2).size(), lent.size());
  EXPECT_THAT(blocks(0x108, earlier_returns), testing::UnorderedElementsAreArray(lent));
  EXPECT_THAT(requested(3, 0), testing::UnorderedElementsAreArray(lent));
}

TEST_F(LoaderPages, AFailedGrowthLeavesNothing) {
  refused_method = 2;
  EXPECT_EQ(map(kPage), kFailed);
  EXPECT_THAT(requests(3), IsEmpty());
  refused_method = -1;
  inject_fault({.device = kQueue, .method = 0x106, .times = 1});
  EXPECT_EQ(map(kPage), kFailed);
  EXPECT_THAT(lengths_unmapped(), ElementsAre(kPage));
  expect_nothing_left();
}

TEST_F(LoaderPages, AnErrorOfTheHookIsNotTakenForAnAddress) {
  inject_fault({.device = kQueue, .method = 0x11b, .result = OBU_EBADARG, .times = 1});
  EXPECT_EQ(map(kPage), kFailed);
  inject_fault({.device = kQueue, .method = 0x11b, .result = 55, .times = 1});
  EXPECT_EQ(unmap(map(kPage), kPage), 0) << "the older hook is tried next";
  expect_nothing_left();
}

TEST_F(LoaderPages, ARefusalToTakeABlockBackIsFatal) {
  const uint32_t address = map(kPage);
  refused_method = 3;
  unmap(address, kPage);
  EXPECT_EQ(ending().kind, apps::Ending::Kind::kCrashed);
}

TEST_F(LoaderPages, ThreadsNeverGetTheSamePages) {
  on_threads(6, [&](uint32_t thread) {
    for (uint32_t round = 1; round <= 50; ++round) {
      const uint32_t length = (1 + (thread + round) % 5) * kPage;
      const uint32_t last_word = map(length) + length - 4;
      EXPECT_EQ(run(kMappingsSwap, last_word, thread << 16 | round).words[0], 0U);
      EXPECT_EQ(run(kMappingsSwap, last_word, 1).words[0], thread << 16 | round);
      EXPECT_EQ(unmap(last_word + 4 - length, length), 0);
    }
  });
  EXPECT_EQ(state().mappings, idle().mappings);
}

}  // namespace
}  // namespace kandrel::test
