#include <gmock/gmock.h>

#include <set>
#include <sstream>
#include <thread>

#include "host/vuro/cache_control.h"
#include "tests/support/log_capture.h"

namespace kandrel {
namespace {

using testing::ElementsAre;
using testing::MatchesRegex;

uint64_t microseconds() { return vuro_sysclock_get_hw_ticks() * 10 / 192; }

TEST(DebugRing, StampsALineAndCleansTheCacheOverIt) {
  gdbgbufix = 3 * 65536 + 100;
  host::CacheJournal journal;
  const uint64_t before = microseconds();
  ring_append("/a/b/file.cpp", 12, "value %d\n", 5);

  const std::string line = test::debug_ring_text().substr(100);
  ASSERT_THAT(line, MatchesRegex("file.cpp:12:[0-9]+ value 5\n"));
  EXPECT_THAT(std::stoull(line.substr(12)), testing::AllOf(testing::Ge(before), testing::Le(microseconds())));
  EXPECT_EQ(gdbgbufix, 3 * 65536 + 100 + line.size());
  EXPECT_THAT(journal.take(),
              ElementsAre(host::CacheCall{.address = reinterpret_cast<uintptr_t>(gdbgbuf + 100),
                                          .size = 65436,
                                          .op = VURO_CACHE_CLEAN_INVALIDATE}));
}

TEST(DebugRing, StartsOverWhenALineWouldPassTheEnd) {
  std::fill_n(gdbgbuf, 65536, '#');
  gdbgbufix = 65500;
  ring_append("f.cpp", 1, "%80s\n", "x");

  const uint32_t length = (gdbgbufix - 65500) / 2;
  const uint32_t offset = length - 36;
  EXPECT_EQ(gdbgbuflast, offset + length);
  EXPECT_EQ(test::debug_ring_text().substr(0, offset + 8), std::string(offset, '\n') + "f.cpp:1:");
  EXPECT_EQ(std::string(gdbgbuf + gdbgbuflast, gdbgbuf + 65536), std::string(65536 - gdbgbuflast, '#'));
}

TEST(DebugRing, CutsALineThatIsLongerThanItself) {
  ring_append("f.cpp", 1, "%70000s\n", "x");
  EXPECT_THAT(test::debug_ring_text(), testing::StartsWith("f.cpp:1:"));
}

TEST(DebugRing, KeepsEveryLineOfConcurrentWritersAcrossTheEnd) {
  gdbgbufix = 40'000;
  std::vector<std::thread> writers;
  for (int writer = 0; writer < 4; ++writer) {
    writers.emplace_back([writer] {
      for (int i = 0; i < 400; ++i) ring_append("f", 1, "<%d>\n", writer * 400 + i + 10'000'000);
    });
  }
  for (auto& writer : writers) writer.join();

  ASSERT_GT(gdbgbufix, 65536U);
  std::istringstream ring(std::string(gdbgbuf + 40'000, gdbgbuf + 65536) + "\n" +
                          std::string(gdbgbuf, 40'000));
  std::set<std::string> found;
  for (std::string line; std::getline(ring, line);) {
    if (line.starts_with("f:1:") && line.ends_with('>')) found.insert(line.substr(line.find('<')));
  }
  EXPECT_EQ(found.size(), 1600U);
}

TEST(DebugRing, AlsoLogsALineWhileItsLevelIsOn) {
  test::LogCapture log(test::LogCapture::kNoRuntimeLevels);
  LOG_RING_AND_APPS("first %d\n", 1);
  runtime_log_mask = 1 << 18;
  LOG_RING_AND_APPS("second %d\n", 2);
  EXPECT_THAT(test::debug_ring_text(), MatchesRegex(".* first 1\n.* second 2\n"));
  EXPECT_THAT(log.messages(18), ElementsAre("second 2\n"));
}

}  // namespace
}  // namespace kandrel
