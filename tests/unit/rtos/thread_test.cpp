#include <gmock/gmock.h>

#include <latch>
#include <set>
#include <vector>

#include "host/vuro/thread_control.h"
#include "tests/unit/rtos/threads.h"

namespace kandrel {
namespace {

void do_nothing(void* /*argument*/) {}

TEST(Thread, KeepsItsAttributesAndChangesItsPriority) {
  static char stack[4096];
  std::latch named(1);
  std::latch done(1);
  char own_name[8] = {};
  const TestThread thread(
      [&] {
        vuro_thread_get_name(own_name, sizeof own_name);
        named.count_down();
        done.wait();
      },
      {.name = "UAF MONITORING THREAD", .priority = 64, .stack = stack, .stack_size = 4096, .group = 11});
  named.wait();

  vuro_thread_attr_t attr{};
  uint32_t group = 0;
  EXPECT_EQ(vuro_thread_get_priority(thread.id()), 64);
  EXPECT_EQ(vuro_thread_set_priority(thread.id(), 255), 0);
  EXPECT_EQ(vuro_thread_set_priority(thread.id(), 256), 22);
  EXPECT_EQ(vuro_thread_attr_get(thread.id(), &attr), 0);
  EXPECT_EQ(vuro_thread_get_group_id(thread.id(), &group), 0);
  EXPECT_STREQ(attr.name, "UAF MONITORING ");
  EXPECT_STREQ(own_name, "UAF MON");
  EXPECT_EQ(attr.priority, 255);
  EXPECT_EQ(attr.bus_priority, 255);
  EXPECT_EQ(attr.timetest_id, 0xFFFE);
  EXPECT_EQ(attr.stack_address, stack);
  EXPECT_EQ(attr.stack_size, 4096U);
  EXPECT_EQ(group, 11U);
  EXPECT_EQ(host::find_thread("UAF MONITORING "), thread.id());
  EXPECT_EQ(vuro_process_get_thread_count(), 2);
  done.count_down();
}

TEST(Thread, IsJoinedOnceWithItsStatusAndThenForgotten) {
  const struct {
    void (*entry)(void*);
    int status;
  } cases[] = {
      {do_nothing, 0},
      {[](void*) { vuro_thread_exit(-7); }, -7},
      {[](void*) { vuro_thread_stop(); }, 0},
  };
  for (const auto& c : cases) {
    vuro_thread_t id = 0;
    int status = 99;
    vuro_thread_attr_t attr{};
    ASSERT_EQ(start_thread(id, {}, c.entry), 0);
    EXPECT_EQ(vuro_thread_join(id, &status), 0);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(vuro_thread_join(id, &status), 30);
    EXPECT_EQ(vuro_thread_attr_get(id, &attr), 30);
    EXPECT_LT(vuro_thread_get_priority(id), 0);
    EXPECT_EQ(vuro_process_get_thread_count(), 1);
  }
  EXPECT_EQ(vuro_thread_join(0, nullptr), 30);
  EXPECT_EQ(vuro_thread_join(vuro_thread_get_id(), nullptr), 22);
}

// More threads than the table holds at once, so that records are used again.
TEST(Thread, SeesItsOwnDistinctIdFromTheStart) {
  std::vector<vuro_thread_t> ids(8 * 160);
  on_eight_threads([&](int worker) {
    for (size_t i = worker; i < ids.size(); i += 8) {
      const auto check = [](void* id) { EXPECT_EQ(*static_cast<vuro_thread_t*>(id), vuro_thread_get_id()); };
      ASSERT_EQ(start_thread(ids[i], {}, check, &ids[i]), 0);
      ASSERT_EQ(vuro_thread_join(ids[i], nullptr), 0);
    }
  });
  const std::set distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), ids.size());
  EXPECT_FALSE(distinct.contains(0));
  EXPECT_EQ(vuro_process_get_thread_count(), 1);
}

TEST(Thread, IsForgottenByItselfWhenDetached) {
  vuro_thread_attr_t attr;
  vuro_thread_attr_init(&attr, nullptr);
  attr.detach_state = VURO_THREAD_DETACHED;
  vuro_thread_t id = 0;
  ASSERT_EQ(vuro_thread_create(&id, &attr, do_nothing, nullptr), 0);
  EXPECT_EQ(vuro_thread_join(id, nullptr), 30);
  while (vuro_thread_get_priority(id) >= 0) std::this_thread::yield();
}

TEST(Thread, IsForgottenWhetherItIsDetachedBeforeOrAfterItsEnd) {
  for (const bool after : {false, true}) {
    vuro_sem_t go;
    vuro_sem_init_count(&go, after ? 1 : 0);
    vuro_thread_t id = 0;
    ASSERT_EQ(start_thread(
                  id, {}, [](void* sem) { vuro_sem_down(static_cast<vuro_sem_t*>(sem)); }, &go),
              0);
    while (after && vuro_process_get_thread_count() > 1) std::this_thread::yield();
    EXPECT_EQ(vuro_thread_detach(id), 0);
    EXPECT_EQ(vuro_thread_detach(id), 30);
    EXPECT_EQ(vuro_thread_join(id, nullptr), 30);
    vuro_sem_add(&go, 1);
    while (vuro_thread_get_priority(id) >= 0) std::this_thread::yield();
  }
}

TEST(Thread, ARefusalLeavesNothingBehind) {
  vuro_thread_t id = 1234;
  EXPECT_EQ(start_thread(id, {.priority = 256}, do_nothing), 22);
  EXPECT_EQ(start_thread(id, {.group = 64}, do_nothing), 22);
  EXPECT_EQ(start_thread(id, {}, nullptr), 22);
  // Refused whether or not the host would reserve it.
  EXPECT_EQ(start_thread(id, {.stack_size = (256 << 20) + 1}, do_nothing), 2);
  EXPECT_EQ(start_thread(id, {.stack_size = 0xF0000000}, do_nothing), 2);
  EXPECT_EQ(start_thread(id, {.stack_size = 0xFFFFFFFF}, do_nothing), 2);

  host::refuse_next_thread(1);
  on_another_thread([] {});
  EXPECT_EQ(start_thread(id, {}, do_nothing), 2);
  on_another_thread([] {});
  EXPECT_EQ(id, 1234U);
  EXPECT_EQ(vuro_process_get_thread_count(), 1);
}

TEST(ThreadLocalKey, HoldsAValueForEachThreadAndDestroysItBeforeTheJoinEnds) {
  vuro_tls_key_t key = 0;
  ASSERT_EQ(vuro_tls_create_key(&key, [](void* count) { ++*static_cast<int*>(count); }), 0);
  int destroyed[8] = {};
  std::latch all_stored(8);
  on_eight_threads([&](int i) {
    EXPECT_EQ(vuro_tls_get_specific(key), nullptr);
    EXPECT_EQ(vuro_tls_set_specific(key, &destroyed[i]), 0);
    all_stored.arrive_and_wait();
    EXPECT_EQ(vuro_tls_get_specific(key), &destroyed[i]);
    if (i < 2) vuro_thread_exit(0);
  });
  EXPECT_THAT(destroyed, testing::Each(1));
}

TEST(ThreadLocalKey, LosesItsValuesWhenDeleted) {
  on_another_thread([] {
    vuro_tls_key_t key = 0;
    EXPECT_EQ(vuro_tls_set_specific(key, "never created"), 22);
    const auto must_not_run = [](void*) { ADD_FAILURE() << "destroyed the value of a deleted key"; };
    ASSERT_EQ(vuro_tls_create_key(&key, must_not_run), 0);
    EXPECT_EQ(vuro_tls_set_specific(key, "old"), 0);
    EXPECT_EQ(vuro_tls_delete_key(key), 0);
    EXPECT_EQ(vuro_tls_delete_key(key), 22);
    EXPECT_EQ(vuro_tls_set_specific(key, "late"), 22);

    int result = 0;
    while ((result = vuro_tls_create_key(&key, must_not_run)) == 0) {
      EXPECT_EQ(vuro_tls_get_specific(key), nullptr);
    }
    EXPECT_EQ(result, 2);
  });
}

}  // namespace
}  // namespace kandrel
