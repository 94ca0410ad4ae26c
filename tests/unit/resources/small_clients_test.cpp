// Message queues, locks of a caller's own cache lines, and the system monitors.
#include <gmock/gmock.h>
#include <kandrel/cache_lock.h>
#include <kandrel/monitor.h>

#include <array>
#include <thread>

#include "host/drivers/resource_control.h"
#include "host/vuro/cache_control.h"
#include "host/vuro/mq_control.h"
#include "platform/base/bounds.h"
#include "platform/zox_portal/portal.h"
#include "tests/support/driver_journal.h"

namespace kandrel::test {
namespace {

using testing::Each;
using testing::ElementsAre;

class DriverClient : public testing::Test {
  void SetUp() override { ASSERT_EQ(pl_lib_init(_pl_u2g_client), 0); }
};
using CacheLock = DriverClient;
using Monitors = DriverClient;
using Counters = DriverClient;
using ComputeLoad = DriverClient;

TEST(MessageQueues, CarryEachSidesMessagesToTheOtherUntilTheyEnd) {
  vuro_mq_attr_t attr;
  vuro_mq_attr_init(&attr);
  attr.depth = 2;
  attr.recv_size = 4;
  vuro_mq_t creator = 0, client = 0;
  EXPECT_EQ(vuro_mq_open(&client, "q", 0xf), VURO_EINVALID);
  ASSERT_EQ(vuro_mq_create(&creator, "q", &attr), VURO_OK);
  EXPECT_EQ(vuro_mq_create(&creator, "q", &attr), VURO_EBUSY);
  ASSERT_EQ(vuro_mq_open(&client, "q", 0xf), VURO_OK);
  EXPECT_EQ(vuro_mq_send(client, "longer", 6), VURO_EINVALID);

  std::thread sender([&] {
    for (int number = 0; number < 100; ++number) EXPECT_EQ(vuro_mq_send(client, &number, 4), VURO_OK);
    std::array<uint8_t, 64> none{};
    EXPECT_EQ(vuro_mq_recv(client, none.data(), none.size(), nullptr), VURO_ECLOSED);
  });
  int number = -1;
  size_t length = 0;
  EXPECT_EQ(vuro_mq_recv(creator, &number, 3, &length), VURO_EINVALID);
  for (int expected = 0; expected < 100; ++expected) {
    EXPECT_EQ(vuro_mq_recv(creator, &number, 4, &length), VURO_OK);
    EXPECT_EQ(number, expected);
  }
  EXPECT_EQ(vuro_mq_recv_timed(creator, &number, 4, &length, 1000), VURO_ETIMEDOUT);
  EXPECT_EQ(vuro_mq_destroy(client), VURO_EDENIED);
  EXPECT_EQ(vuro_mq_destroy(creator), VURO_OK);
  sender.join();
  EXPECT_EQ(vuro_mq_send(client, &number, 4), VURO_ECLOSED);
}

// As a kernel's queue does: the buffer must hold the longest message, whatever the one that waits.
TEST(MessageQueues, RefuseABufferShorterThanTheirLongestMessageAtOnce) {
  vuro_mq_attr_t attr;
  vuro_mq_attr_init(&attr);
  attr.recv_size = 8;
  vuro_mq_t creator = 0, client = 0;
  ASSERT_EQ(vuro_mq_create(&creator, "eight", &attr), VURO_OK);
  ASSERT_EQ(vuro_mq_open(&client, "eight", 0xf), VURO_OK);
  std::array<uint8_t, 8> buffer{};
  size_t length = 0;
  EXPECT_EQ(vuro_mq_recv_timed(creator, buffer.data(), 7, &length, 1000), VURO_EINVALID) << "nothing waits";
  ASSERT_EQ(vuro_mq_send(client, "ab", 2), VURO_OK);
  EXPECT_EQ(vuro_mq_recv(creator, buffer.data(), 7, &length), VURO_EINVALID) << "what waits would fit";
  ASSERT_EQ(vuro_mq_recv_timed(creator, buffer.data(), 8, &length, 1000), VURO_OK)
      << "a refusal takes nothing";
  EXPECT_EQ(length, 2U);
  EXPECT_EQ(buffer[1], 'b');
  EXPECT_EQ(vuro_mq_close(client), VURO_OK);
  EXPECT_EQ(vuro_mq_destroy(creator), VURO_OK);
}

TEST_F(CacheLock, CoversEveryLineOfARangeAndUndoesAFailure) {
  host::CacheJournal cache;
  EXPECT_EQ(ZEB_cache_unlock(nullptr), 1);
  EXPECT_EQ(ZEB_cache_unlock(pointer_to(0x1000)), 1);
  EXPECT_EQ(ZEB_cache_lock_addr(pointer_to(0x1000), 786433), 1);
  EXPECT_EQ(ZEB_cache_unlock_addr(pointer_to(0x1000)), 2);
  ASSERT_EQ(ZEB_cache_lock_addr(pointer_to(0x1000 + 100), 100), 0);
  EXPECT_EQ(ZEB_query_total_cachelock(), 256);
  EXPECT_EQ(ZEB_cache_unlock_addr(pointer_to(0x1000 + 100)), 0);
  using Call = host::CacheCall;
  EXPECT_THAT(cache.take(),
              ElementsAre(Call{Call::Kind::kLock, 0x1000, 256}, Call{Call::Kind::kUnlock, 0x1000, 256}));

  cache.fail_with(22);
  EXPECT_EQ(ZEB_cache_lock_addr(pointer_to(0x1000), 1), 3);
  EXPECT_EQ(ZEB_query_total_cachelock(), 0);
  host::inject_fault({"/dev/cachelock", 261, 9});
  EXPECT_EQ(ZEB_cache_lock_addr(pointer_to(0x1000), 1), 9);
}

TEST_F(Monitors, AnswerForAMissingDriver) {
  for (const char* device :
       {"/dev/cachelock", "/tarsel/pmu", "/tarsel/etm", "/olmi/tarsel", "/tarsel/clock_limit"})
    host::inject_fault({device, 2});
  host::inject_fault({"/olmi/tarsel/avs", 2, 0});
  ZEB_pmu_group group{.event_count = 1};
  EXPECT_THAT(
      (std::array{ZEB_cache_lock_addr(&group, 1), ZEB_cache_unlock_addr(&group), ZEB_query_avail_cachelock(),
                  ZEB_query_total_cachelock(), __ZEB_register_pmu_group(&group),
                  __ZEB_deregister_pmu_group(0), __ZEB_register_pmu_event(3), __ZEB_user_etm_enable(),
                  tarsel_rm_set_qos(), tarsel_audio_register(1)}),
      Each(-1));
  EXPECT_EQ(ZEB_cache_lock(1, nullptr), nullptr);
  EXPECT_EQ(static_cast<uint32_t>(__ZEB_rud_clock_limit_set(1)), 0x80000401);
  EXPECT_EQ(HP_profile(1, 2), 0);
}

TEST_F(Monitors, PassTheirWordsOn) {
  const DriverJournal journal;
  uint32_t core = 0, rud = 0;
  EXPECT_THAT((std::array{HP_profile(1, 2), __ZEB_user_etm_enable(), __ZEB_user_etm_disable(),
                          __ZEB_core_clock_limit_set(5), __ZEB_rud_clock_limit_set(6),
                          __ZEB_core_clock_limit_query(&core), __ZEB_rud_clock_limit_query(&rud)}),
              Each(0));
  EXPECT_THAT((std::array{core, rud}), ElementsAre(5, 6));
  EXPECT_THAT(journal.calls("/olmi/tarsel/avs", 280).at(0).words, ElementsAre(1, 2));
  for (uint64_t window : {192000, 96000}) {
    const uint64_t before = vuro_sysclock_get_hw_ticks();
    EXPECT_EQ(tarsel_rm_set_qos(), 0);
    const auto words = journal.calls("/olmi/tarsel", 286).back().words;
    const uint64_t start = (words[0] | uint64_t{words[1]} << 32) - window;
    EXPECT_TRUE(start >= before && start <= vuro_sysclock_get_hw_ticks());
    tarsel_rm_set_qos_duration(5);
  }
}

TEST_F(Counters, AnEventKeepsItsCounterWhileItIsRegistered) {
  const DriverJournal journal;
  ZEB_pmu_group group{.event_count = 4, .events = {10, 11, 12, 13}};
  ASSERT_EQ(__ZEB_register_pmu_group(&group), 0);
  EXPECT_THAT((std::array{__ZEB_register_pmu_event(3), __ZEB_register_pmu_event(3)}), Each(0));
  EXPECT_EQ(__ZEB_register_pmu_group(&group), -4) << "three counters are left";
  host::count_pmu_event(3, 7);
  host::count_pmu_event(12, 9);
  EXPECT_EQ(__ZEB_read_pmu_event(3), 7U);
  EXPECT_EQ(__ZEB_read_pmu_group(&group), 0);
  EXPECT_THAT(group.values, ElementsAre(0, 0, 9, 0));

  EXPECT_EQ(__ZEB_deregister_pmu_event(3), 0);
  EXPECT_EQ(journal.calls("/tarsel/pmu", 258).size(), 0U);
  EXPECT_THAT((std::array{__ZEB_deregister_pmu_event(3), __ZEB_deregister_pmu_event(3)}), ElementsAre(0, -1));
  EXPECT_EQ(journal.calls("/tarsel/pmu", 257).size(), 3U);
  EXPECT_EQ(journal.calls("/tarsel/pmu", 258).size(), 1U);
  EXPECT_EQ(__ZEB_read_pmu_event(3), 0xDEADDEAD);
}

TEST_F(Counters, WhatLiesOutsideTheTablesIsRefused) {
  EXPECT_EQ(__ZEB_register_pmu_group(nullptr), -4);
  EXPECT_EQ(__ZEB_read_pmu_group(nullptr), -1);
  ZEB_pmu_group group{.context = 16, .event_count = 5};
  EXPECT_EQ(__ZEB_register_pmu_group(&group), -4);
  group.event_count = 1;
  EXPECT_EQ(__ZEB_read_pmu_group(&group), -1);
  EXPECT_EQ(__ZEB_deregister_pmu_group(-1), -1);

  bool bad_counter = false;
  host::set_journal([&](const JournalEntry& entry) {
    if (entry.method != 257) return;
    if (bad_counter) {
      pointer_to<uint8_t>(entry.words[0])[8] = 8;
    } else {
      *pointer_to<int32_t>(entry.words[1]) = 16;
    }
  });
  EXPECT_EQ(__ZEB_register_pmu_group(&group), -4);
  bad_counter = true;
  EXPECT_EQ(__ZEB_register_pmu_event(3), -1);
  host::set_journal(nullptr);
}

TEST_F(ComputeLoad, IsReportedWhileThereIsAClient) {
  tarsel_compute_load load;
  std::memset(&load, 0xff, sizeof load);
  EXPECT_EQ(tarsel_audio_query(&load), -3);
  EXPECT_THAT((std::array{tarsel_audio_register(1), tarsel_audio_register(1), tarsel_audio_register(0)}),
              Each(0));
  host::count_pmu_event(0x3, 1);
  host::count_pmu_event(0x3f, 0x80000000);
  host::count_pmu_event(0x46, 3);
  ASSERT_EQ(tarsel_audio_query(&load), 0);
  EXPECT_THAT((std::array<uint64_t, 5>{load.event_3, load.event_3f_scaled, load.event_46_scaled, load.zero[1],
                                       load.unwritten}),
              ElementsAre(1, 0x4000000000, 384, 0, 0xffffffff));
  EXPECT_TRUE(load.heap_free != 0 && load.heap_free <= load.heap_size);
  EXPECT_THAT((std::array{tarsel_audio_register(0), tarsel_audio_register(0)}), ElementsAre(0, -3));
}

}  // namespace
}  // namespace kandrel::test
