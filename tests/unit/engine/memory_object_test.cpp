/*
 * Checks how a memory object collects flush and invalidate requests for mapped regions and turns
 * them into cache calls. A test maps regions with add(), records ranges with the set functions,
 * then calls sync(), which flushes, invalidates and returns what the cache journal saw since it
 * was last read. Requests within one region are joined into one range, which stays recorded after
 * a sync. When the ranges add up to 1 MiB, calls on a whole stream replace the calls on ranges,
 * and the records are dropped once that succeeds.
 */
#include "platform/kandrel_invoke/memory_object.h"

#include <thread>

#include "tests/support/log_capture.h"
#include "tests/unit/engine/cache_calls.h"

namespace kandrel::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class MemoryObjects : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kandrel_mem_create(3, mem), 0);
    kandrel_mem_dirty(*mem);
  }

  void add(uint64_t va, uint64_t size, uint8_t perm = 3, uint8_t cache_attr = 7, uint64_t sid = 3) {
    uint64_t mapped = 0;
    // The stream number travels in the top byte of the physical address.
    ASSERT_EQ(kandrel_mem_map_page(*mem, &mapped, perm, cache_attr, {sid << 56, size}, va), 0);
  }

  std::vector<std::string> sync() {
    EXPECT_EQ(kandrel_mem_sync_flush(*mem), 0);
    EXPECT_EQ(kandrel_mem_sync_inv(*mem), 0);
    return take_cache_calls(cache);
  }

  MemoryObject mem;
  host::CacheJournal cache;
};

TEST_F(MemoryObjects, ARegionCoversWholePagesAndOnlyTheCallersMapping) {
  uint64_t mapped = 0;
  ASSERT_EQ(kandrel_mem_map_page(*mem, &mapped, 3, 7, {0x801234, 0x2000}, 0x10000), 0);
  // The page offset 0x234 of the physical address is carried over to the mapped one. With it the
  // 0x2000 bytes end at 0x12234, so three pages are covered and 0x12fff is the last byte inside.
  EXPECT_EQ(mapped, 0x10234U);
  EXPECT_EQ(mem->regions.front()->pa.start, 0x801000U);
  EXPECT_EQ(kandrel_mem_set_inv(*mem, 0x12fff, 1), 0);
  // Two bytes cross the end of the region. UINT64_MAX makes the end wrap round to 0x12ffe, which
  // would look as if it were inside.
  for (const uint64_t size : {uint64_t{2}, UINT64_MAX}) {
    EXPECT_EQ(static_cast<uint32_t>(kandrel_mem_set_inv(*mem, 0x12fff, size)), 0x80000410);
  }
  EXPECT_EQ(static_cast<uint32_t>(kandrel_mem_map_page(*mem, &mapped, 3, 7, {0x801000, 1}, 0)), 0x80000414);
  EXPECT_EQ(mem->regions.size(), 1U);
}

TEST_F(MemoryObjects, EachRegionKeepsOneHullUntilItIsDestroyed) {
  add(0x1000, 0x4000);
  add(0x8000, 0x1000, 3, 0);
  add(0x9000, 0x1000, 3, 6);
  for (const uint64_t va : {0x3000, 0x1000, 0x8000, 0x9000})
    EXPECT_EQ(kandrel_mem_set_flush(*mem, va, 0x100), 0);
  EXPECT_EQ(kandrel_mem_set_inv(*mem, 0x9000, 0x100), 0);
  // The two records in the first region span 0x1000 to 0x30ff, hence 0x2100 bytes. The region with
  // attribute 6 accepts its records but causes no cache call. The second pass shows that a sync
  // does not use the records up.
  for (int pass = 0; pass < 2; ++pass)
    EXPECT_THAT(sync(), ElementsAre("flush 0x1000+0x2100", "flush 0x8000+0x100"));

  kandrel_mem_clean(*mem);
  EXPECT_EQ(kandrel_mem_inv_range(*mem, 0x1000, 64), 0);
  EXPECT_THAT(sync(), IsEmpty());
}

TEST_F(MemoryObjects, OneMebibyteTakesTheWholeCacheUntilThatSucceeds) {
  const LogCapture log;
  add(0x100000, 0x80000);
  add(0x200000, 0x80000, 3, 7, 0x12);
  kandrel_mem_set_flush(*mem, 0x100000, 0x80000);
  // 0x80000 + 0x7ffff is one byte short of 1 MiB, so the ranges are still handled one by one. The
  // next record adds that byte.
  kandrel_mem_set_inv(*mem, 0x200000, 0x7ffff);
  EXPECT_THAT(sync(), ElementsAre("flush 0x100000+0x80000", "inv 0x200000+0x7ffff"));

  kandrel_mem_set_inv(*mem, 0x27ffff, 1);
  StreamTable streams{};
  EXPECT_TRUE(kandrel_mem_needs_flush_all(*mem, streams));
  EXPECT_TRUE(log.contains("Invalid SID 18"));
  cache.fail_with(-1);
  EXPECT_EQ(static_cast<uint32_t>(kandrel_mem_sid_pool_flush_all(&streams)), 0x80000542);
  // Both calls are attempted although the cache is set to fail.
  EXPECT_THAT(take_cache_calls(cache), ElementsAre("all", "stream 3"));

  // A failed flush leaves the request pending. Once the cache works again, the next sync repeats
  // it, and the one after that finds nothing.
  EXPECT_EQ(static_cast<uint32_t>(kandrel_mem_sync_flush(*mem)), 0x80000542);
  cache.take();
  cache.fail_with(0);
  EXPECT_THAT(sync(), ElementsAre("stream 3"));
  EXPECT_THAT(sync(), IsEmpty());
}

TEST_F(MemoryObjects, AFlushThatCannotBeDoneIsReported) {
  const struct {
    const char* what;
    uint64_t va, size;
    uint8_t perm;
    uint32_t code;
  } cases[] = {
      {"empty range", 0x1000, 0, 3, 0x80000410},
      {"executable", 0x1000, 8, 7, 0x8000044e},
      {"no access", 0x1000, 8, 0, 0x8000044e},
      {"above 4 GB", 0x100001000, 8, 3, 0x80000483},
  };
  for (const auto& c : cases) {
    const LogCapture log;
    // A new object for each row, so that the failed record of the row before is not reported
    // again.
    SetUp();
    add(c.va, 0x1000, c.perm);
    // The result is not looked at here, because the error has to come out of the sync that
    // follows.
    kandrel_mem_set_flush(*mem, c.va, c.size);
    EXPECT_EQ(static_cast<uint32_t>(kandrel_mem_sync_flush(*mem)), c.code) << c.what;
    EXPECT_TRUE(log.contains("kandrel_map_flush failed for VA " + hex(c.va))) << c.what;
  }
  EXPECT_THAT(take_cache_calls(cache), IsEmpty());
}

TEST_F(MemoryObjects, ConcurrentRecordsAreNeverLost) {
  add(0x10000, 0x40000);
  {
    std::vector<std::jthread> threads;
    for (uint32_t first = 0; first < 4; ++first) {
      threads.emplace_back([&, first] {
        // The four threads take interleaved single bytes, so they keep widening the same range at
        // the same time. The threads are joined when the enclosing block ends, before the totals
        // are read.
        for (uint32_t i = first; i < 0x40000; i += 4) kandrel_mem_set_flush(*mem, 0x10000 + i, 1);
      });
    }
  }
  // No byte is recorded twice, so the sum of the records and the joined range both come to
  // 0x40000.
  EXPECT_EQ(mem->pending_flush_bytes, 0x40000U);
  EXPECT_THAT(sync(), ElementsAre("flush 0x10000+0x40000"));
}

}  // namespace
}  // namespace kandrel::test
