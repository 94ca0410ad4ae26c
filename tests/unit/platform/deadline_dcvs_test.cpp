#include "performance/tarsel/deadline_dcvs.h"

#include "tests/unit/platform/fixture.h"

namespace kandrel::test {
namespace {

constexpr char kMonitor[] = "/tarsel/dd_dcvs";
constexpr Status kRefused = code(0x80000609);
constexpr uint32_t kAnHour = 3'600'000;

class DeadlineDcvs : public PlatformFixture {
 protected:
  // The words of a request, from its type to the down percentage.
  static Status request(const Words& words) {
    power_request_record record{};
    std::memcpy(&record, words.data(), words.size() * 4);
    return ZEB_power_set(pointer_to(0x1234), &record);
  }

  static Status enable(uint32_t deadline_ms, uint32_t up, uint32_t down) {
    return request({16, 0, 0, 0, 0, 1, 99, deadline_ms, up, down, 0xaaaa, 0xbbbb, 0});
  }

  static Status notify(uint32_t event) { return request({16, 0, 1, 0, 0, event}); }

  static Status activity(uint32_t duration_ms) {
    TRY(notify(0));
    TRY(ZEB_timer_sleep(duration_ms * 1000));
    return notify(1);
  }

  // Answers the context as the drivers know it.
  uint32_t vote() {
    EXPECT_EQ(request({7}), 0);
    return last(269).words[2];
  }

  std::vector<JournalEntry> ups() const { return journal.calls(kMonitor, 257); }
  std::vector<JournalEntry> downs() const { return journal.calls(kMonitor, 258); }
};

TEST_F(DeadlineDcvs, AsksForMoreClockAfterEnoughMissedDeadlines) {
  EXPECT_EQ(enable(10, 2, 100), kRefused);
  const uint32_t key = vote();
  ASSERT_EQ(enable(10, 2, 100), 0);

  EXPECT_EQ(activity(15), 0);
  EXPECT_THAT(ups(), IsEmpty());
  EXPECT_EQ(activity(15), 0);
  ASSERT_THAT(ups(), SizeIs(1));
  EXPECT_EQ(ups()[0].words.at(1), 20U);
  EXPECT_THAT(record_words(ups()[0], 0), ElementsAre(0, key, 7, 0xaaaa, 0xbbbb));

  EXPECT_EQ(activity(15), 0);
  EXPECT_THAT(ups(), SizeIs(1));
  EXPECT_THAT(downs(), IsEmpty());
}

TEST_F(DeadlineDcvs, AsksForLessAfterEnoughShortActivitiesSinceItLastRegistered) {
  const uint32_t key = vote();
  ASSERT_EQ(enable(kAnHour, 1, 2), 0);
  EXPECT_EQ(activity(0), 0);
  EXPECT_EQ(notify(0), 0);

  ASSERT_EQ(enable(kAnHour, 1, 2), 0);
  EXPECT_EQ(notify(1), kRefused);
  EXPECT_EQ(activity(0), 0);
  EXPECT_THAT(downs(), IsEmpty());
  for (int more = 0; more < 4; ++more) EXPECT_EQ(activity(0), 0);
  EXPECT_EQ(host::deadline_clock_steps(key), -2);
}

TEST_F(DeadlineDcvs, AnUpThresholdOfZeroAsksAtEveryStopUntilTheClientIsGone) {
  vote();
  ASSERT_EQ(enable(kAnHour, 0, 1), 0);
  EXPECT_EQ(activity(0), 0);
  host::inject_fault({kMonitor, 257, 5, 1});
  EXPECT_EQ(activity(0), kRefused);
  ASSERT_EQ(request({16}), 0);
  EXPECT_EQ(activity(0), 0);

  // The next context may well get the same address.
  const uint32_t used = heap_in_use();
  ASSERT_EQ(enable(kAnHour, 0, 1), 0);
  ASSERT_EQ(ZEB_power_destroy_client(pointer_to(0x1234)), 0);
  vote();
  EXPECT_EQ(heap_in_use(), used);
  EXPECT_EQ(activity(0), 0);
  EXPECT_THAT(ups(), SizeIs(2));
  EXPECT_THAT(downs(), IsEmpty());
}

TEST_F(DeadlineDcvs, EachClientCountsItsOwnDeadlines) {
  const auto as = [](uintptr_t client, const Words& words) {
    power_request_record record{};
    std::memcpy(&record, words.data(), words.size() * 4);
    return ZEB_power_set(pointer_to(client), &record);
  };
  const auto missed_deadline = [&](uintptr_t client) {
    EXPECT_EQ(as(client, {16, 0, 1, 0, 0, 0}), 0);
    EXPECT_EQ(ZEB_timer_sleep(15'000), 0);
    EXPECT_EQ(as(client, {16, 0, 1, 0, 0, 1}), 0);
  };
  constexpr uintptr_t kFirst = 0x1234, kSecond = 0x5678, kThird = 0x9abc;
  for (const uintptr_t client : {kFirst, kSecond, kThird}) {
    ASSERT_EQ(as(client, {7}), 0);
    ASSERT_EQ(as(client, {16, 0, 0, 0, 0, 1, 99, 10, 2, 100}), 0);
  }
  missed_deadline(kFirst);
  missed_deadline(kSecond);
  EXPECT_THAT(ups(), IsEmpty()) << "one miss each";
  ASSERT_EQ(as(kFirst, {16}), 0) << "the first to register, last in the list";
  missed_deadline(kSecond);
  ASSERT_THAT(ups(), SizeIs(1));
  EXPECT_EQ(as(kSecond, {16, 0, 1, 0, 0, 1}), kRefused) << "a stop without a start";
  EXPECT_EQ(as(kFirst, {16, 0, 1, 0, 0, 1}), 0) << "the client is gone";
  missed_deadline(kThird);
  EXPECT_THAT(ups(), SizeIs(1));
}

TEST_F(DeadlineDcvs, RefusesWhatItCannotDo) {
  vote();
  host::inject_fault({kMonitor, kOpen, -1, 1});
  EXPECT_EQ(enable(10, 2, 2), kRefused);
  ASSERT_EQ(enable(10, 2, 2), 0);
  EXPECT_EQ(request({16, 0, 2}), kRefused);
  EXPECT_EQ(request({16, 0, 0, 0, 0, 2}), kRefused);
  EXPECT_EQ(notify(2), kRefused);
  EXPECT_EQ(notify(1), kRefused);
  for (const char* line : {"tarselZoxHandle : -1 in tarsel_dd_dcvs_zox_init", "register failed -2147482623",
                           "Invalid register enable 2 request", "Invalid event type 2",
                           "No Activity is inprogress to STOP", "Activity notify failed -2147482610"}) {
    EXPECT_TRUE(log.contains(line)) << line;
  }
}

TEST(DeadlineArithmetic, DoesNotWrap) {
  const struct {
    uint64_t ticks;
    uint32_t deadline_ms, percent;
    bool missed, under_used;
  } cases[] = {
      {192000, 10, 65, false, false},         {192001, 10, 65, true, false},
      {124799, 10, 65, false, true},          {124800, 10, 65, false, false},
      {42'949'673, 10, 65, true, false},       // a hundred times this is 4 in 32 bits
      {19'200'000, 3500, 65, false, true},     // 65 times this deadline needs 33 bits
      {19'200'000, 223'697, 65, false, true},  // and so does this deadline itself
      {0x100000001, 10, 65, true, false},     {UINT64_MAX / 2, UINT32_MAX, UINT32_MAX, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(misses_deadline(c.ticks, c.deadline_ms), c.missed) << c.ticks << " of " << c.deadline_ms;
    EXPECT_EQ(under_uses_deadline(c.ticks, c.deadline_ms, c.percent), c.under_used)
        << c.ticks << " of " << c.deadline_ms;
  }
}

}  // namespace
}  // namespace kandrel::test
