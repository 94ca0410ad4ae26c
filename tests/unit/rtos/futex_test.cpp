#include <pthread.h>

#include <csignal>

#include "host/vuro/thread_control.h"
#include "tests/unit/rtos/threads.h"

namespace kandrel {
namespace {

// Wakes `count` waiters of a word one at a time, however late they arrive.
void wake_waiters(const uint32_t& word, int count) {
  while (count > 0) {
    const int woken = vuro_futex_wake(&word, 1);
    ASSERT_LE(woken, 1);
    count -= woken;
    std::this_thread::yield();
  }
}

TEST(Futex, PassesATokenRoundEightThreadsWithoutLosingAWake) {
  std::atomic<uint32_t> has_token[8] = {1};
  on_eight_threads([&](int i) {
    for (int lap = 0; lap < 1000; ++lap) {
      while (has_token[i].exchange(0) == 0) EXPECT_EQ(vuro_futex_wait(&has_token[i], 0), 0);
      has_token[(i + 1) % 8] = 1;
      vuro_futex_wake(&has_token[(i + 1) % 8], 1);
    }
  });
}

TEST(Futex, EndsOnlyOnAWakeOfItsOwnWord) {
  std::signal(SIGUSR1, [](int) {});
  uint32_t words[256] = {};
  std::atomic<pthread_t> host_thread{};
  const TestThread waiter([&] {
    host_thread = pthread_self();
    EXPECT_EQ(vuro_futex_wait(&words[0], 0), 0);
  });
  waiter.wait_until_asleep();

  pthread_kill(host_thread, SIGUSR1);
  host::cancel_wait(waiter.id());
  for (int i = 1; i < 256; ++i) EXPECT_EQ(vuro_futex_wake(&words[i], VURO_FUTEX_WAKE_ALL), 0);
  wake_waiters(words[0], 1);
}

TEST(Futex, WakesNoMoreWaitersThanAsked) {
  const uint32_t word = 0;
  std::deque<TestThread> waiters;
  for (int i = 0; i < 8; ++i) {
    waiters.emplace_back([&] { vuro_futex_wait(&word, 0); }).wait_until_asleep();
  }
  wake_waiters(word, 8);
}

TEST(Futex, ACancellationEndsOneWaitThatWouldSleep) {
  const uint32_t word = 0;
  EXPECT_TRUE(host::cancel_wait(vuro_thread_get_id()));
  EXPECT_EQ(vuro_futex_wait_cancellable(&word, 1), 0);
  EXPECT_EQ(vuro_futex_wait_cancellable(&word, 0), 46);
  EXPECT_EQ(vuro_futex_wake(&word, 1), 0);

  const TestThread waker([&] { wake_waiters(word, 1); });
  EXPECT_EQ(vuro_futex_wait_cancellable(&word, 0), 0);
  EXPECT_FALSE(host::cancel_wait(999));
}

// A waiter that a wake has counted must answer 0, even if it is being cancelled at that moment.
TEST(Futex, ACancellationNeverSwallowsAWake) {
  const uint32_t word = 0;
  std::atomic<vuro_thread_t> waiters[6] = {};
  std::atomic<int> waiters_left = 6;
  std::atomic<int> wakes_sent = 0;
  std::atomic<int> wakes_received = 0;
  const auto wait_until_often_cancelled = [&] {
    for (int cancellations = 0; cancellations < 300;) {
      const int result = vuro_futex_wait_cancellable(&word, 0);
      wakes_received += result == 0 ? 1 : 0;
      cancellations += result == 46 ? 1 : 0;
    }
    --waiters_left;
  };
  on_eight_threads([&](int i) {
    if (i < 6) {
      waiters[i] = vuro_thread_get_id();
      return wait_until_often_cancelled();
    }
    for (int turn = 0; waiters_left > 0; ++turn) {
      if (i == 6) wakes_sent += vuro_futex_wake(&word, 2);
      if (i == 7) host::cancel_wait(waiters[turn % 6]);
    }
  });
  EXPECT_EQ(wakes_received, wakes_sent);
}

}  // namespace
}  // namespace kandrel
