#include <bit>

#include "platform/base/mutex.h"
#include "tests/unit/rtos/threads.h"

namespace kandrel {
namespace {

TEST(Condition, ABroadcastReachesTheOneOfEightWhoseTurnItIs) {
  Mutex mutex;
  Condition changed;
  int turn = 0;
  on_eight_threads([&](int i) {
    for (int lap = 0; lap < 300; ++lap) {
      const std::lock_guard lock(mutex);
      while (turn % 8 != i) changed.wait(mutex);
      ++turn;
      changed.notify_all();
    }
  });
  EXPECT_EQ(turn, 2400);
}

TEST(Condition, NoSignalIsLostBetweenFourProducersAndFourConsumers) {
  Mutex mutex;
  Condition became[2];  // empty, full
  int full = 0;
  on_eight_threads([&](int i) {
    const int needed = i / 4;
    for (int item = 0; item < 1000; ++item) {
      const std::lock_guard lock(mutex);
      while (full != needed) became[needed].wait(mutex);
      full = 1 - needed;
      became[full].notify_one();
    }
  });
}

TEST(Condition, ATimeOutReturnsWithTheMutexHeld) {
  vuro_mutex_t mutex{};
  vuro_cond_t cond{};
  vuro_cond_signal(&cond);
  vuro_mutex_lock(&mutex);
  EXPECT_EQ(vuro_cond_wait_timed(&cond, &mutex, 1000), 47);
  EXPECT_EQ(vuro_mutex_unlock(&mutex), 0);
}

TEST(Semaphore, BoundsAQueueBetweenFourProducersAndFourConsumers) {
  vuro_sem_t room;
  vuro_sem_t items{};
  vuro_sem_init_count(&room, 3);
  std::atomic<int> queued = 0;
  on_eight_threads([&](int i) {
    const bool produces = i < 4;
    for (int item = 0; item < 2000; ++item) {
      EXPECT_EQ(vuro_sem_down(produces ? &room : &items), 0);
      const int length = produces ? ++queued : --queued;
      EXPECT_TRUE(length >= 0 && length <= 3) << length;
      EXPECT_EQ(vuro_sem_add(produces ? &items : &room, 1), 0);
    }
  });
  EXPECT_EQ(vuro_sem_get_count(&room), 3U);
  EXPECT_EQ(vuro_sem_get_count(&items), 0U);
}

TEST(Semaphore, StartsAtOneTimesOutAtZeroAndCannotOverflow) {
  vuro_sem_t sem;
  vuro_sem_init(&sem);
  EXPECT_EQ(vuro_sem_down_timed(&sem, 0), 0);
  EXPECT_EQ(vuro_sem_down_timed(&sem, 0), 47);
  EXPECT_GE(microseconds_for([&] { EXPECT_EQ(vuro_sem_down_timed(&sem, 5000), 47); }), 5000);
  EXPECT_EQ(vuro_sem_get_count(&sem), 0U);
  EXPECT_EQ(vuro_sem_add(&sem, 0x7FFFFFFF), 0);
  EXPECT_EQ(vuro_sem_add(&sem, 1), 22);
  EXPECT_EQ(vuro_sem_get_count(&sem), 0x7FFFFFFFU);
}

TEST(Signal, OneWaiterHearsEveryBitThatSevenThreadsSet) {
  vuro_signal_t requests{};
  vuro_signal_t answers[7] = {};
  const auto serve = [&] {
    for (int served = 0; served < 7 * 1000; ++served) {
      const int sender = std::countr_zero(vuro_signal_wait(&requests, 0x7F));
      vuro_signal_clear(&requests, 1U << sender);
      vuro_signal_set(&answers[sender], 0x80000000);
    }
  };
  on_eight_threads([&](int i) {
    if (i == 7) return serve();
    for (int request = 0; request < 1000; ++request) {
      vuro_signal_set(&requests, 1U << i);
      EXPECT_EQ(vuro_signal_wait(&answers[i], 0xFFFFFFFF), 0x80000000);
      vuro_signal_clear(&answers[i], 0x80000000);
    }
  });
  EXPECT_EQ(vuro_signal_get(&requests), 0U);
}

TEST(Signal, AWaitSeesOnlyItsMaskAndClearsNothing) {
  vuro_signal_t signal{};
  vuro_signal_set(&signal, 6);
  uint32_t bits = 99;
  const auto wait_for_bit_0 = [&] { EXPECT_EQ(vuro_signal_wait_timed(&signal, 1, &bits, 5000), 47); };
  EXPECT_GE(microseconds_for(wait_for_bit_0), 5000);
  EXPECT_EQ(bits, 0U);
  EXPECT_EQ(vuro_signal_wait_timed(&signal, 3, &bits, 0), 0);
  EXPECT_EQ(bits, 2U);
  EXPECT_EQ(vuro_signal_get(&signal), 6U);
}

}  // namespace
}  // namespace kandrel
