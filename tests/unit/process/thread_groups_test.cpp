/*
 * Checks the priority ranges of thread groups: which table of ceilings is chosen for a group
 * count, a mode and a flag, and which floor follows from that table. The last group repeats the
 * ceiling of the first.
 */
#include "platform/kandrel_process/src/thread_groups.h"

#include <gmock/gmock.h>

namespace kandrel {
namespace {

TEST(ThreadGroups, ChoosesTheTableByCountPrivilegeAndDomain) {
  const struct {
    uint32_t count, mode;
    bool system_unsigned;
    int first, second, last_ordinary;
  } cases[] = {
      {8, 0, true, 64, 87, 206},        {8, 0x40, false, 1, 32, 190}, {12, 0, false, 64, 79, 222},
      {12, 0x40, false, 1, 22, 211},    {12, 0x48, true, 1, 40, 160}, {12, 0, true, 32, 40, 160},
      {12, 0x20008, true, 32, 40, 160}, {12, 0x8, true, 64, 70, 190},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " groups, mode " << std::hex << c.mode);
    const Ceilings table = kandrel_get_tg_ceilings(c.count, c.mode, c.system_unsigned);
    // The size has to be right before the table is indexed from its end.
    ASSERT_EQ(table.size(), c.count);
    EXPECT_THAT((std::array<int, 4>{table[0], table[1], table[c.count - 2], table[c.count - 1]}),
                testing::ElementsAre(c.first, c.second, c.last_ordinary, c.first));
  }
}

TEST(ThreadGroups, AGroupEndsJustAboveTheNextAndTheLastMirrorsTheFirst) {
  std::vector<uint32_t> floors;
  for (uint32_t group = 0; group < 8; ++group) {
    // The table starts with 64 and 87, so group 0 ends at 86, one below the next ceiling. Group 7
    // shares group 0's ceiling and gets the same floor.
    floors.push_back(kandrel_thread_group_get_floor(group, kandrel_get_tg_ceilings(8, 0, false)));
  }
  EXPECT_THAT(floors, testing::ElementsAre(86, 110, 134, 158, 181, 205, 254, 86));
}

}  // namespace
}  // namespace kandrel
