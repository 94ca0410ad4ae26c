/*
 * Attaches a timeline to a ring in plain memory and checks what recording writes there. The ring
 * has four header words, with the enable flag, the index and the capacity in the first three, and
 * then entries of six words. Attaching validates the ring and remembers its capacity, and
 * recording depends on that having succeeded.
 */
#include "platform/kandrel_timeline/timeline.h"

#include <gmock/gmock.h>

#include "host/vuro/process_control.h"
#include "port/vuro.h"

namespace kandrel {
namespace {

class Timeline : public testing::Test {
 protected:
  Timeline() { host::process_settings().debuggable = true; }

  Status attach(size_t size = 16 + 4 * 24) {
    return kandrel_timeline_init(timeline, {reinterpret_cast<uint8_t*>(words.data()), size});
  }

  // The low half of each event is the fourth word of its entry, so the first is word 4 + 3 = 7 and
  // the others follow every six words.
  std::vector<uint32_t> events() const { return {words[7], words[13], words[19], words[25], words[31]}; }

  // Enabled, a stale index, four entries; and room for one more that must stay untouched.
  alignas(8) std::array<uint32_t, 4 + 5 * 6> words{7, 99, 4};
  kandrel_timeline timeline;
};

TEST_F(Timeline, WrapsAtTheCapacityThatItHadWhenAttached) {
  ASSERT_EQ(attach(), 0);
  EXPECT_EQ(words[0], 1U);
  // The recorder must go on with the capacity of 4 that it read when attaching, not with this
  // changed one. Events 5 and 6 then overwrite 1 and 2, while the index counts on to 6.
  words[2] = 0;
  const uint64_t before = vuro_sysclock_get_hw_ticks();
  for (uint32_t event = 1; event <= 6; ++event)
    kandrel_timeline_record(0x500000000 + event, 40 + event, &timeline);

  EXPECT_EQ(words[1], 6U);
  EXPECT_THAT(events(), testing::ElementsAre(5, 6, 3, 4, 0));
  EXPECT_EQ(words[6], 45U);
  const uint64_t ticks = uint64_t{words[5]} << 32 | words[4];
  EXPECT_TRUE(before <= ticks && ticks <= vuro_sysclock_get_hw_ticks());
}

TEST_F(Timeline, RecordsOnlyWhileEnabledAndAStopLeavesARecorderItsRing) {
  kandrel_timeline_record(1, 0, nullptr);
  kandrel_timeline_record(1, 0, &timeline);
  words[0] = 0;
  ASSERT_EQ(attach(), 0);
  kandrel_timeline_record(1, 0, &timeline);
  EXPECT_EQ(words[1], 0U);

  words[0] = 1;
  ASSERT_EQ(attach(), 0);
  kandrel_timeline_stop(timeline);
  kandrel_timeline_record(1, 0, &timeline);
  // A recorder that passed the enabled check before the stop may still write, so the ring must
  // remain reachable through the timeline.
  __kandrel_timeline_record(2, 0, timeline);
  EXPECT_THAT(events(), testing::ElementsAre(2, 0, 0, 0, 0));
}

TEST_F(Timeline, RefusesARingThatDoesNotFitAndAProcessThatMayNotBeDebugged) {
  const Status refused = OBU_CODE(0x80000414);
  EXPECT_EQ(attach(16 + 4 * 24 - 1), refused);
  EXPECT_EQ(attach(8), refused);
  // Five entries need 136 bytes, but 112 are given. For 0x20000000 entries the size is
  // 0x300000000, which would be 0 if computed in 32 bits.
  for (const uint32_t capacity : {0U, 5U, 0x20000000U}) {
    words[2] = capacity;
    EXPECT_EQ(attach(), refused) << capacity;
  }
  words[2] = 4;
  host::process_settings().debuggable = false;
  EXPECT_EQ(attach(), refused);

  // The stale index 99 shows that the refused attaches did not reset it either.
  kandrel_timeline_record(1, 0, &timeline);
  EXPECT_EQ(words[1], 99U);
}

}  // namespace
}  // namespace kandrel
