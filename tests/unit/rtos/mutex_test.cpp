#include "platform/base/mutex.h"

#include "tests/unit/rtos/threads.h"

namespace kandrel {
namespace {

template <typename M>
class EveryMutex : public testing::Test {
 protected:
  bool is_free() {
    bool free = false;
    on_another_thread([&] { free = std::unique_lock(mutex, std::try_to_lock).owns_lock(); });
    return free;
  }

  M mutex;
};
using MutexKinds = testing::Types<Mutex, RecursiveMutex, PiMutex>;
TYPED_TEST_SUITE(EveryMutex, MutexKinds);

// The waiters that time out must not swallow the wake-ups of those that wait without limit.
TYPED_TEST(EveryMutex, ExcludesEightThreadsOfWhichSomeKeepTimingOut) {
  int count = 0;
  on_eight_threads([&](int i) {
    for (int round = 0; round < 10'000; ++round) {
      if (i < 4) {
        this->mutex.lock();
      } else {
        while (this->mutex.lock_within(20) != 0) {
        }
      }
      const int seen = count;
      if (round % 128 == 0) std::this_thread::yield();
      count = seen + 1;
      this->mutex.unlock();
    }
  });
  EXPECT_EQ(count, 80'000);
}

TYPED_TEST(EveryMutex, IsReleasedOnlyByItsHolder) {
  this->mutex.lock();
  on_another_thread([&] { this->mutex.unlock(); });
  EXPECT_FALSE(this->is_free());
  this->mutex.unlock();
  EXPECT_TRUE(this->is_free());
}

TYPED_TEST(EveryMutex, ATimedLockLastsUntilItsTimeOutOrTheUnlock) {
  this->mutex.lock();
  on_another_thread(
      [&] { EXPECT_GE(microseconds_for([&] { EXPECT_EQ(this->mutex.lock_within(20'000), 47); }), 20'000); });
  const TestThread patient([&] { EXPECT_EQ(this->mutex.lock_within(UINT64_MAX - 1), 0); });
  patient.wait_until_asleep();
  this->mutex.unlock();
}

TYPED_TEST(EveryMutex, AResetTakesItFromItsHolderAndLetsEveryWaiterIn) {
  on_another_thread([&] { this->mutex.lock(); });
  const auto pass_through = [&] { const std::lock_guard lock(this->mutex); };
  const TestThread first(pass_through);
  const TestThread second(pass_through);
  first.wait_until_asleep();
  second.wait_until_asleep();
  this->mutex.reset();
}

using RecursiveLock = EveryMutex<RecursiveMutex>;

TEST_F(RecursiveLock, NeedsAnUnlockForEachLockSinceTheLastReset) {
  mutex.lock();
  mutex.lock();
  mutex.reset();

  mutex.lock();
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
  EXPECT_FALSE(is_free());
  mutex.unlock();
  EXPECT_TRUE(is_free());
  EXPECT_EQ(vuro_rmutex_unlock(mutex.native()), 1);
}

TEST(PlainLock, IsNotRecursive) {
  vuro_mutex_t mutex{};
  EXPECT_EQ(vuro_mutex_unlock(&mutex), 1);
  EXPECT_EQ(vuro_mutex_try_lock(&mutex), 0);
  EXPECT_EQ(vuro_mutex_try_lock(&mutex), 16);
  EXPECT_EQ(vuro_mutex_unlock(&mutex), 0);
}

}  // namespace
}  // namespace kandrel
