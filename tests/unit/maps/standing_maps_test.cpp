#include "platform/kandrel_invoke/src/map_lists.h"
#include "tests/unit/maps/maps_fixture.h"

namespace kandrel::test {
namespace {

using StandingMaps = MapsTest;

TEST_F(StandingMaps, EachKindMapsAndUnmapsAsItsFlagsSay) {
  const struct {
    uint32_t flags;
    uint64_t address;
    uint32_t unmap;
  } cases[] = {
      {0, 0x40000000, 0},
      {6, 0x41000000, 0},
      {4, kPhysical, 0},
      {8, kPhysical, 0},
      {0x1000, kPhysical, 0},
      {0x5000, kPhysical, 0},
      {0x9000, kPhysical, 0},
      {0x4000, 0, 0x80000448},
      {0x6000, 0, 0x80000448},
      {0x2000, kPhysical, 0x80000448},
      {0x3000, kPhysical, 0x80000414},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mem_map(-1, c.flags), 0U) << c.flags;
    EXPECT_EQ(mapped, c.address) << c.flags;
    EXPECT_EQ(mem_unmap(-1, c.address), c.unmap) << c.flags;
    EXPECT_EQ(nothing_is_left(), c.flags != 0x2000 && c.flags != 0x3000) << c.flags;
  }
  EXPECT_THAT(take_cache_calls(cache), ElementsAre("flush 0x40000000+0x10000", "flush 0x41000000+0x10000"));
  EXPECT_EQ(mem_map(-1, 0x2000), 0x80000487);
}

TEST_F(StandingMaps, ARefusedOneLeavesNothing) {
  EXPECT_EQ(mem_map(-1, 0, 0x1001), 0x8000040e);
  EXPECT_EQ(mem_map(-1, 0, 0, 0x1000), 0x8000040e);
  for (const size_t bytes : {0, 15, 32}) EXPECT_EQ(mem_map(-1, 0, 0, 0, std::string(bytes, 1)), 0x8000040e);
  for (const uint32_t flags : {1, 5, 0x1100, 0x7000}) EXPECT_EQ(mem_map(-1, flags), 0x80000414) << flags;
  answer_mappings(-7, 0);
  EXPECT_EQ(mem_map(-1, 0), code(-7));
  EXPECT_TRUE(nothing_is_left());
}

TEST_F(StandingMaps, NeedAPlaceForTheAddressExceptInThe32BitMethod) {
  const std::string page = packed(kPhysical, uint64_t{0x10000});
  const auto* record = reinterpret_cast<const uint8_t*>(page.data());
  EXPECT_EQ(code(olmi_process_group_mem_map(1, -1, 0, 0, 0, record, 16, nullptr, nullptr, 0)), 0x8000040e);
  EXPECT_THAT(validated, IsEmpty());
  EXPECT_EQ(olmi_process_group_mmap(1, 0, 0, record, 16, nullptr), 0);
  EXPECT_EQ(mem_unmap(-1, 0x40000000), 0U);
  EXPECT_TRUE(nothing_is_left());
}

TEST_F(StandingMaps, AreNamedByTheirStartAndOutliveAnUnmapWhileReferenced) {
  ASSERT_EQ(mem_map(9, 0, 0x7f0000005000), 0U);
  EXPECT_EQ(state().maps_f0.front()->remote.start, 0x7f0000005000U);
  EXPECT_THAT(
      (std::array<uint64_t, 4>{validated[0].iova, validated[0].size, validated[0].perm, validated[0].mode}),
      ElementsAre(kPhysical, 0x10000, 3, 7));
  EXPECT_EQ(mem_unmap(9, 0x40001000, 0x1000), 0x80000448);
  EXPECT_EQ(mem_unmap(9, 0x40000000, 0x10001), 0x80000448);
  EXPECT_EQ(mem_unmap(9, 0x40000000, UINT64_MAX), 0x80000448);
  EXPECT_EQ(code(olmi_addref_mmap(0x40000000, 8, 4)), 0x80000448);

  EXPECT_EQ(olmi_addref_mmap(0x40000000, 8, 0), 0);
  EXPECT_EQ(mem_unmap(9, 0x40000000), 0x80000448);
  EXPECT_EQ(olmi_release_mmap(0x40000000, 8), 0);
  EXPECT_EQ(mem_unmap(9, 0x40000000, 8), 0U);
  EXPECT_TRUE(nothing_is_left());
}

// Hosted code that adds references to a map without end must not wrap its count round to a map that nobody
// seems to hold, and neither may the calls whose buffers lie in it.
TEST_F(StandingMaps, NoHolderRaisesTheCountPastItsTop) {
  ASSERT_EQ(mem_map(9, 0, 0x7f0000005000), 0U);
  static_map& map = *state().maps_f0.front();
  map.refs = UINT32_MAX - 1;  // as if hosted code had added all but one
  EXPECT_EQ(olmi_addref_mmap(0x40000000, 8, 0), 0) << "the last step";

  const LogCapture log;
  EXPECT_EQ(code(olmi_addref_mmap(0x40000000, 8, 0)), 0x80000485);
  EXPECT_EQ(acquire_static_map(state(), 0x7f0000005000), nullptr);
  EXPECT_EQ(map.refs, UINT32_MAX);
  EXPECT_TRUE(log.contains("kandrel_invoke_mmap_addref: Too many references to map 0x40000000"));
  EXPECT_TRUE(log.contains("Error 0x80000485: kandrel_invoke_mmap_addref failed"));
  EXPECT_TRUE(log.contains("Error 0x80000485: acquire_static_map: Too many references to map 0x40000000"));

  EXPECT_EQ(olmi_release_mmap(0x40000000, 8), 0);
  EXPECT_EQ(acquire_static_map(state(), 0x7f0000005000), &map) << "a step below the top";
  EXPECT_EQ(map.refs, UINT32_MAX);
  map.refs = 1;
  EXPECT_EQ(mem_unmap(9, 0x40000000, 8), 0U);
  EXPECT_TRUE(nothing_is_left());
}

TEST_F(StandingMaps, TheLastReleaseFreesAGlobalMapOfThe32BitMethod) {
  const LogCapture log;
  for (const uint64_t address : {0x10000, 0x20000}) {
    LocalCall call(0x02020100, {packed(1, 4, 0, 16), packed(address, 0x1000ULL), unwritten(4)});
    ASSERT_EQ(olmi_process_group_skel_invoke(call.sc, call.pra()), 0);
    EXPECT_EQ(call.buffer(2), packed(static_cast<uint32_t>(address)));
  }
  EXPECT_EQ(olmi_addref_mmap(0x20000, 0x1000, 4), 0);
  for (const uint32_t result : {0U, 0U, 0x80000448})
    EXPECT_EQ(code(olmi_release_mmap(0x20000, 0x1000)), result);
  EXPECT_TRUE(log.contains("kandrel_invoke_mmap_release MAP->end_vaddr 21000"));
  LocalCall unmap(0x03010000, {packed(1, 0x10000, 0x1000)});
  EXPECT_EQ(olmi_process_group_skel_invoke(unmap.sc, unmap.pra()), 0);
}

TEST_F(StandingMaps, TeardownFlushesWhatIsStillMappedAndTellsNobody) {
  for (const uint32_t flags : {0, 0x1000, 6, 2}) ASSERT_EQ(mem_map(7, flags), 0U);
  state().maps_f6.front()->vaddr.end += 0x1000;  // beyond its region
  kandrel_invoke_process_destroy(std::exchange(gproc->invoke_state, nullptr));
  EXPECT_THAT(take_cache_calls(cache),
              ElementsAre("flush 0x40000000+0x10000", "stream 3", "flush 0x42000000+0x10000"));
  EXPECT_THAT(released, IsEmpty());
  EXPECT_TRUE(nothing_is_left());
  EXPECT_EQ(code(ZEB_mmap_put(7)), 0x8000041d);
}

}  // namespace
}  // namespace kandrel::test
