/*
 * Checks thin platform shims by what they return and what they leave in memory: atomics, a
 * critical section that its owner may enter again, the fatal assertion, and the default TEQ and
 * VTCM calls. The TEQ test shares two variables with the wrapped call below: the test sets the
 * answer first, and the call records the timeout it was given and returns that answer.
 */
#include <gmock/gmock.h>
#include <kandrel/vtcm.h>

#include <thread>

#include "host/vuro/console_control.h"
#include "platform/base/status.h"
#include "platform/std/atomic.h"
#include "platform/std/osal.h"
#include "tests/support/exceptions.h"

// Nothing in the shell calls it, so no header declares it.
extern "C" int resmgr_teq_lock_timeout(uint64_t timeout_us);

namespace kandrel {

namespace {
uint64_t teq_timeout_us = 0;
int teq_answer = 0;
}  // namespace

// The host has no TEQ, so this file stands in for Vuro's call, which the linker sends here.
extern "C" int __wrap_vuro_teq_try_lock(uint64_t timeout_us) {
  teq_timeout_us = timeout_us;
  return teq_answer;
}

namespace {

TEST(Atomic, AnswersTheOldOrTheNewValueAsEachCallPromises) {
  uint32_t word = 1;
  // The new value comes before the expected one. The word is 1, so expecting 2 stores nothing and
  // expecting 1 stores 5, and both calls answer the old value 1.
  EXPECT_EQ(atomic_CompareAndExchange(&word, 5, 2), 1U);
  EXPECT_EQ(atomic_CompareAndExchange(&word, 5, 1), 1U);
  // Equal to the compared value, the word stays 5; compared with 0 it differs, so -2 is added and
  // the answer is the new value 3.
  EXPECT_EQ(atomic_CompareOrAdd(&word, 5, 1), 5U);
  EXPECT_EQ(atomic_CompareOrAdd(&word, 0, -2), 3U);
  EXPECT_EQ(atomic_Exchange(&word, 0), 3U);
  EXPECT_EQ(atomic_Add(&word, -1), 0xffffffffU);

  uint32_t* head = nullptr;
  EXPECT_EQ(atomic_CompareAndExchangeUP(&head, &word, nullptr), nullptr);
  EXPECT_EQ(atomic_CompareAndExchangeUP(&head, nullptr, nullptr), &word);
}

TEST(Atomic, LosesNoUpdate) {
  uint32_t word = 0;
  const auto count = [&] {
    for (int i = 0; i < 500'000; ++i) {
      atomic_Add(&word, 1);
      // The count stops at 2,000,000 and so never equals 0xffffffff, which makes this call add as
      // well: 2 threads * 500,000 rounds * 2 additions.
      atomic_CompareOrAdd(&word, 0xffffffff, 1);
    }
  };
  std::thread other(count);
  count();
  other.join();
  EXPECT_EQ(word, 2'000'000U);
}

TEST(CriticalSection, IsHeldUntilItsOwnerHasLeftAsOftenAsItEntered) {
  osal_crit_sect_t section;
  const auto is_free = [&] {
    bool entered = false;
    // The probe needs a thread of its own, since the owner could enter again at any time.
    std::thread([&] {
      entered = vuro_rmutex_try_lock(&section) == VURO_OK;
      if (entered) osal_exit_crit_sect(&section);
    }).join();
    return entered;
  };
  osal_init_crit_sect(&section);
  osal_enter_crit_sect(&section);
  osal_enter_crit_sect(&section);
  osal_exit_crit_sect(&section);
  EXPECT_FALSE(is_free());
  osal_exit_crit_sect(&section);
  EXPECT_TRUE(is_free());
  osal_delete_crit_sect(&section);
}

TEST(FatalAssertion, PrintsItsPlaceAndRaisesAnException) {
  const host::ConsoleCapture console;
  const vuro_exception_record record = test::exception_of([] { FATAL_UNLESS(false, "uproc"); });
  EXPECT_EQ(record.cause & 0xff, 8U);
  EXPECT_EQ(record.code, 0U);
  EXPECT_THAT(console.text(), testing::ContainsRegex("shims_test.cpp:[0-9]+: Assertion uproc failed\n"));
}

TEST(Defaults, LockTheTeqThroughVuro) {
  const struct {
    uint64_t timeout_us;
    int answer;
  } cases[] = {{0, 47}, {5000, 0}};
  for (const auto& c : cases) {
    teq_answer = c.answer;
    EXPECT_EQ(resmgr_teq_lock_timeout(c.timeout_us), c.answer) << c.timeout_us;
    EXPECT_EQ(teq_timeout_us, c.timeout_us);
  }
}

TEST(Defaults, HandOutNoVtcm) {
  EXPECT_EQ(ZEB_request_async_VTCM(4096, 0, 100), nullptr);
  EXPECT_EQ(static_cast<uint32_t>(ZEB_release_VTCM(nullptr)), 0x80000414);
}

}  // namespace
}  // namespace kandrel
