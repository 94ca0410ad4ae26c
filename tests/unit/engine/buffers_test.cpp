/*
 * Checks what the engine does with the memory of a call: cache maintenance for its buffers,
 * references on standing maps and fd maps, and the return of idle fds to the caller. Most tests
 * build a Shape, run it and compare the cache journal as texts in the order of the calls. Others
 * read the fd list that the engine wrote into the header. Maps added to `state` outlive a call, so
 * several tests run more than one call on them.
 */
#include <array>

#include "platform/kandrel_invoke/iregion_log.h"
#include "tests/support/full_heap.h"
#include "tests/unit/engine/engine_fixture.h"

namespace kandrel::test {
namespace {

class CallBuffers : public EngineTest {
 protected:
  // Adds a map as if the application had made it earlier. `remote` is its address there, by which
  // a buffer names it, and `address` is where the shell sees it.
  static_map& add_standing_map(uint64_t remote, uint32_t address, uint32_t size, uint32_t sid = 3) {
    // The list only links the map, so the ownership is given up here and passes to the process
    // state, which frees the map with its last reference.
    static_map& map = *make_rpc<static_map>().release();
    DspMapping mapping = mapping_at(address, size, sid);
    map.vaddr = mapping.vaddr;
    map.mem = std::move(mapping.mem);
    map.remote = AddressRange::of(remote, size);
    state->maps_f0.push_back(map);
    return map;
  }

  // The list has sixteen slots and starts directly behind the arguments in the header.
  std::vector<uint64_t> fd_list() const { return returned<uint64_t>(0, 16); }

  // Unused slots come back as 0, which differs from the 0xee fill of a list that was never
  // written.
  static std::vector<uint64_t> padded(std::vector<uint64_t> fds) {
    fds.resize(16);
    return fds;
  }
};

TEST_F(CallBuffers, GetTheCacheMaintenanceThatTheirEdgesNeed) {
  // Inputs are invalidated by whole pages: 0x10fff+2 touches two. Outputs are flushed exactly, and
  // then the 32-byte lines that they share with other data are invalidated: 0x10044+0x40 ends at
  // 0x10084, so the lines from 0x10040 to 0x100a0 go. From 1 MiB in total, here 0x80000+0x80000,
  // the whole stream is flushed instead.
  const struct {
    const char* what;
    Shape shape;
    std::vector<std::string> expected;
  } cases[] = {
      {"input across a page", {.in = {{0x10fff, 2}}}, {"inv 0x10000+0x2000"}},
      {"input up to a page's end", {.in = {{0x10fff, 1}}}, {"inv 0x10000+0x1000"}},
      {"aligned output", {.out = {{0x10040, 0x40}}}, {"flush 0x10040+0x40"}},
      {"unaligned output", {.out = {{0x10044, 0x40}}}, {"flush 0x10044+0x40", "inv 0x10040+0x60"}},
      {"unaligned end", {.out = {{0x10020, 0x41}}}, {"flush 0x10020+0x41", "inv 0x10060+0x20"}},
      {"empty buffers", {.in = {{0x10004, 0}}, .out = {{0x20004, 0}}}, {}},
      {"just below 1 MiB", {.in = {{0x100000, 0xff000}}}, {"inv 0x100000+0xff000"}},
      {"1 MiB in all", {.in = {{0x100000, 0x80000}}, .out = {{0x200000, 0x80000}}}, {"stream 3"}},
      {"listener",
       {.handle = 3, .in = {{0x10000, 0}, {0x20008, 64}}},
       {"inv 0x20008+0x40", "inv 0x20000+0x1000"}},
  };
  for (const auto& c : cases) EXPECT_EQ(cache_work(c.shape), c.expected) << c.what;
}

TEST_F(CallBuffers, AreMaintainedAfterTheModuleExceptForTheListenersInputs) {
  // The result is the number of cache calls made before the module ran: none for an ordinary
  // handle, one for the listener's input.
  module = [&](remote_arg*) { return static_cast<int32_t>(take_cache_calls(cache).size()); };
  EXPECT_EQ(run(Shape{.in = {{0x10000, 8}}}), 0U);
  cache.take();
  EXPECT_EQ(run(Shape{.handle = 3, .in = {{0x10000, 8}}}), 1U);
  // The listener's module reads its input after this maintenance, so a failure has to fail the
  // call.
  cache.fail_with(-1);
  EXPECT_EQ(run(Shape{.handle = 3, .in = {{0x10000, 8}}}), 0x80000542);
}

TEST_F(CallBuffers, OneInsideAnotherUsesItsRegion) {
  Message message({.in = {{0x10000, 0x3000}}, .out = {{0x11020, 0x20}}});
  // The output at 0x11020 lies within the input's three pages. Below, 0x20000 lies outside the one
  // page of the other buffer, and the call must fail.
  message.range(1).type = RangeType::kInsideRange;
  EXPECT_THAT(cache_work(message), ElementsAre("flush 0x11020+0x20", "inv 0x10000+0x3000"));

  Message outside({.in = {{0x10000, 8}, {0x20000, 8}}});
  outside.range(1).type = RangeType::kInsideRange;
  EXPECT_EQ(run(outside), 0x80000410);
}

TEST_F(CallBuffers, FailedMaintenanceFallsBackToMoreOfTheCache) {
  const LogCapture log;
  // Only the output's flush fails. The flush of its stream comes at the end, after the input has
  // had its normal turn.
  cache.fail_with(-1, [](const host::CacheCall& call) { return call.address == 0x20000; });
  Message message({.in = {{0x10000, 8}}, .out = {{0x20000, 32}}});
  EXPECT_THAT(cache_work(message), ElementsAre("flush 0x20000+0x20", "inv 0x10000+0x1000", "stream 3"));
  EXPECT_TRUE(log.contains("cache flush failed, cleaning entire cache for sid 3"));

  Message mismatched({.out = {{0x20000, 32}}});
  // The header now names stream 2 and the data stream 3, so flushing one stream would not do and
  // the whole cache is cleaned.
  mismatched.hdr.pa = uint64_t{2} << 56;
  EXPECT_THAT(cache_work(mismatched), ElementsAre("flush 0x20000+0x20", "all"));
  EXPECT_TRUE(log.contains("Mismatch in process SID used in header and data 2 3"));

  // Now the header's invalidation fails too, which is logged but does not change the result.
  cache.fail_with(-1);
  EXPECT_EQ(run(Shape{}), 0U);
  EXPECT_THAT(debug_ring_text(), HasSubstr("failed to invalidate header"));
}

TEST_F(CallBuffers, InAStandingMapUseItsObjectAndHoldItForTheCall) {
  static_map& map = add_standing_map(0x5000, 0x40000, 0x4000);
  module = [&](remote_arg*) {
    // One reference is the map's own, two come from the buffers and one from the static slot,
    // range 2. While they are held, a destroy must be refused.
    EXPECT_EQ(map.refs, 4U);
    EXPECT_EQ(static_cast<uint32_t>(kandrel_invoke_mmap_destroy(*state, 0x40000, 0x4000)), 0x80000448);
    return 0;
  };
  Message message({.in = {{0x40010, 8, 0x5000}}, .out = {{0x42000, 32, 0x5000}}, .static_slots = 1});
  message.lbuf.static_ranges = 1;
  message.range(2) = {.type = RangeType::kStaticMap, .remote_va = 0x5000, .buf_index = 0x7fffffff, .smap = 1};
  EXPECT_THAT(cache_work(message), testing::IsSupersetOf({"flush 0x42000+0x20", "inv 0x40000+0x1000"}));
  EXPECT_EQ(map.refs, 1U);

  // The module drops the map's own reference during the call. The call's reference keeps the map
  // until the end, when all of its 0x4000 bytes are flushed and it leaves the list.
  module = [&](remote_arg*) { return kandrel_invoke_mmap_release(*state, 0x40000, 0x4000); };
  EXPECT_EQ(cache_work(Shape{.in = {{0x40010, 8, 0x5000}}}).back(), "flush 0x40000+0x4000");
  EXPECT_TRUE(state->maps_f0.empty()) << "the call held the last reference";
}

TEST_F(CallBuffers, AWholeCacheFlushCoversTheStreamsOfStandingMapsToo) {
  // Stream 5 differs from the stream 3 of the other pages. The 1 MiB input causes the whole flush,
  // which must then reach both.
  add_standing_map(0x5000, 0x40000, 0x4000, 5);
  EXPECT_THAT(cache_work(Shape{.in = {{0x100000, 0x100000}}, .out = {{0x40000, 32, 0x5000}}}),
              ElementsAre("stream 3", "stream 5"));
}

TEST_F(CallBuffers, ALookupThatFindsNoMapLeavesNoPointerBehind) {
  const LogCapture log;
  Message message({.in = {{0x10000, 8}, {0x20000, 8}}});
  // Both ranges ask for a map although there is none. They must be maintained like ordinary
  // buffers, and only the one with a remote address is reported.
  message.range(0).smap = message.range(1).smap = 1;
  message.range(1).remote_va = 0x6000;
  EXPECT_THAT(cache_work(message), ElementsAre("inv 0x10000+0x1000", "inv 0x20000+0x1000"));
  EXPECT_THAT(log.messages(3), ElementsAre(HasSubstr("static-map for buf range 1 with remote VA 0x6000")));
}

TEST_F(CallBuffers, IdleFdsComeBackSixteenAtATime) {
  module = [](remote_arg* pra) { return pra[0].dma.fd * 1000 + static_cast<int32_t>(pra[1].dma.offset); };
  // 7 * 1000 + 64 shows that fd and offset reach the module. The third handle has no physical
  // address, which makes its record a pending one.
  EXPECT_EQ(run(Shape{.in_handles = {{7}, {8, 64}, {9, 0, 0}}}), 7064U);
  EXPECT_EQ(fd_list(), padded({7, 8})) << "a pending record is freed but not reported";
  EXPECT_TRUE(state->fd_maps.empty());

  module = [](remote_arg*) { return 0; };
  Shape twenty;
  // A call can carry at most 15 handles in each direction, so twenty are split into 15 inputs and
  // 5 outputs.
  for (uint32_t fd = 1; fd <= 20; ++fd) (fd <= 15 ? twenty.in_handles : twenty.out_handles).push_back({fd});
  run(twenty);
  EXPECT_THAT(fd_list(), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16));
  run(Shape{.handle = 2});
  EXPECT_EQ(fd_list(), padded({17, 18, 19, 20}));
  // With nothing left to report the engine does not write the list at all, and the fill of the
  // header remains.
  run(Shape{});
  EXPECT_THAT(fd_list(), testing::Each(0xeeeeeeeeeeeeeeee));
}

TEST_F(CallBuffers, ACallReleasesExactlyTheFdsThatItTook) {
  ASSERT_EQ(kandrel_invoke_static_map_fd_alloc(*state, 4, 0, 0x1000, {kStream3, 0x1000}, 3, false), 0);
  const fd_map& other = *state->fd_maps.front();
  // The module overwrites its own argument with fd 4. The release must go by what the call took,
  // so 7 comes back and 4 keeps its reference.
  module = [](remote_arg* pra) { return pra[0].dma.fd = 4, 0; };
  run(Shape{.in_handles = {{7}}});
  EXPECT_EQ(fd_list(), padded({7}));

  Message failing({.in = {{0x10000, 8}}, .in_handles = {{8}, {4}}});
  // The bad range makes the call fail, and the references taken for 8 and 4 must still be given
  // back: 8 becomes idle, while 4 returns to its one reference.
  failing.range(0).type = RangeType::kNone;
  EXPECT_EQ(run(failing), 0x80000410);
  EXPECT_EQ(fd_list(), padded({8}));
  EXPECT_EQ(other.refs, 1U);
}

TEST_F(CallBuffers, AMappedOutputHandleIsFlushedBeforeEveryAnswer) {
  ASSERT_EQ(kandrel_invoke_static_map_fd_alloc(*state, 4, 0, 0x200000, {kStream3, 0x200000}, 2, false), 0);
  state->fd_maps.front()->mapping = mapping_at(0x400000, 0x200000);
  EXPECT_THAT(cache_work(Shape{.in_handles = {{4}}}), IsEmpty());
  // The map stays after the first call, and the second must flush it again. Fd 5 has no mapping
  // here and adds nothing.
  for (int call = 0; call < 2; ++call) {
    EXPECT_THAT(cache_work(Shape{.out_handles = {{5}, {4}}}), ElementsAre("stream 3"));
  }
}

TEST_F(CallBuffers, AFullHeapFailsTheCall) {
  // The heap stays full until the test body ends, so TearDown has a usable one again.
  const FullHeap full(rpc_malloc, rpc_free);
  EXPECT_EQ(run(Shape{.in = {{0x10000, 8}}}), 0x80000605);
  EXPECT_EQ(module_calls, 0);
}

TEST_F(CallBuffers, TheMappingLogKeepsTheLatest64Regions) {
  ASSERT_EQ(kandrel_mem_iregion_log_alloc(), 0);
  run(Shape{.in = {{0x10000, 8}}});
  EXPECT_EQ(iregion_log->next, 0U);
  // Nothing is logged before this bit of the process mode is set, as the check above shows.
  set_process_mode(1 << 11);
  for (uint32_t page = 1; page <= 65; ++page) run(Shape{.in = {{page << 12, 8}}});
  // The 65th region wraps around to slot 0, so `next` is 65 - 64 = 1 and the slot holds page 65,
  // which is 0x41000.
  EXPECT_EQ(iregion_log->next, 1U);
  const iregion_log_entry& entry = iregion_log->entries[0];
  EXPECT_THAT((std::array{entry.sc, entry.handle, entry.tid, entry.pid}),
              ElementsAre(0x02010000, 11, 0x04000007, 5));
  EXPECT_EQ(entry.region.va.start, 0x41000U);
  kandrel_mem_iregion_log_free();
}

}  // namespace
}  // namespace kandrel::test
