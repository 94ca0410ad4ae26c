#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "host/vuro/process_control.h"
#include "platform/kandrel_heap/heap.h"
#include "platform/kandrel_process/process_state.h"
#include "port/vuro.h"
#include "tests/support/full_heap.h"
#include "tests/support/log_capture.h"

namespace kandrel {
namespace {

using test::LogCapture;
using testing::ElementsAre;
using testing::FieldsAre;
using testing::IsEmpty;

constexpr uint32_t kLevel16 = 1 << 16;

class Logging : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pl_init(pl_list.first(1)), 0); }

  static uint32_t set_filters(const std::vector<const char*>& filters, uint32_t mask = kLevel16) {
    return ZEB_setRuntimeLoggingParams(mask, filters.data(), filters.size());
  }

  static bool delivers(const std::string& path, LogCapture& log) {
    log.clear();
    ZEB_debug_runtime(16, path.c_str(), 1, "line");
    return log.contains("line");
  }
};

TEST_F(Logging, PrefixesALineWithThreadProcessAndDomain) {
  host::process_settings().id = 0x1234;
  LogCapture log;
  const uint32_t thread = vuro_thread_get_id();
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:1234", thread);

  const struct {
    std::optional<uint32_t> mode;
    const char* tag;
  } cases[] = {
      {std::nullopt, ""},
      {0, "[DS]:"},
      {0x8, "[DU]:"},
      {0x20008, "[SU]:"},
  };
  for (const auto& c : cases) {
    if (c.mode) set_process_mode(*c.mode);
    log.clear();
    ZEB_debug_v2(3, "/a/b.cpp", 12, "value %d", 5);
    const std::string text = std::string(ids) + ": RUBO0:" + c.tag + " value 5";
    EXPECT_THAT(log.lines(), ElementsAre(FieldsAre(3, "/a/b.cpp", 12, text, "value 5", 0x1234, thread)));
  }
}

TEST_F(Logging, CutsALongLineAndTakesAFinishedMessageAsItIs) {
  const LogCapture log;
  ZEB_debug_legacy(2, "stdout", 1, "%400s", "x");
  ZEB_debug("100%s", 2, "f.c", 1);
  EXPECT_EQ(log.lines().at(0).text.size(), 255U);
  EXPECT_EQ(log.lines().at(1).message, "100%s");
}

TEST_F(Logging, RoutesByTheLevelAndGivesEachHookFreshArguments) {
  static std::string calls;
  const debug_hook hook = [](void* name, int level, const char*, int, const char*, const char* format,
                             va_list args, uint32_t, uint32_t) {
    calls += static_cast<const char*>(name) + std::to_string(level) + format + va_arg(args, const char*);
  };
  char names[][2] = {"a", "s", "d"};
  for (int slot = 0; slot < 3; ++slot) ASSERT_EQ(ZEB_debug_hook_add(hook, names[slot], HookSlot(slot)), 0);

  const struct {
    int level;
    const char* calls;
  } cases[] = {
      {3, "a3%s.s3%s.d3%s."},
      {0x10000012, "a18%s."},
      {0x20000003, "s3%s.d3%s."},
      {0x30000002, "a2%s.s2%s.d2%s."},
  };
  for (const auto& c : cases) {
    calls.clear();
    ZEB_debug_v2(c.level, "f.c", 1, "%s", ".");
    EXPECT_EQ(calls, c.calls);
  }

  EXPECT_EQ(uint32_t(ZEB_debug_hook_remove(hook, names[1], HookSlot::kApps)), 0x8000043f);
  EXPECT_EQ(ZEB_debug_hook_remove(hook, names[1], HookSlot::kSpare), 0);
  EXPECT_EQ(uint32_t(ZEB_debug_hook_remove(hook, names[1], HookSlot::kSpare)), 0x8000043f);
  EXPECT_EQ(ZEB_debug_hook_add(nullptr, nullptr, HookSlot::kDiag), 0);
  calls.clear();
  ZEB_debug_v2(0x30000003, "f.c", 1, "%s", ".");
  EXPECT_EQ(calls, "a3%s.");
}

TEST_F(Logging, DeliversARuntimeLineOnlyWhileItsLevelIsOn) {
  const LogCapture log(LogCapture::kNoRuntimeLevels);
  int evaluated = 0;
  TRACE_LOW("off %d", ++evaluated);
  ZEB_debug_runtime(16, "f.c", 1, "off");
  EXPECT_EQ(evaluated, 0);

  EXPECT_EQ(set_filters({}), 0U);
  for (const int level : {17, 48, 0x10000010}) ZEB_debug_runtime(level, "/a/b.cpp", 1, "level %x", level);
  ASSERT_THAT(log.messages(), ElementsAre("level 10000010"));
  EXPECT_EQ(log.lines()[0].file, "b.cpp");
}

TEST_F(Logging, FiltersRuntimeLinesByComponentOrFile) {
  LogCapture log;
  ASSERT_EQ(set_filters({"kandrel_invoke", "mod_table.c"}), 0U);
  const struct {
    const char* path;
    bool delivered;
  } cases[] = {
      {"./platform/kandrel_invoke/src/a.cpp", true},
      {"/x/platform/kandrel_invoke_extra/src/a.cpp", true},
      {"kandrel_invoke/a.c", true},
      {"./platform/mod_table/src/kandrel_invoke.cpp", false},
      {"./platform/kandrel/src/a.cpp", false},
      {"/anywhere/mod_table.cpp", true},
      {"/anywhere/s2g_server.cpp", true},
  };
  for (const auto& c : cases) EXPECT_EQ(delivers(c.path, log), c.delivered) << c.path;

  ZEB_debug_v2(3, "other.c", 1, "unfiltered");
  EXPECT_TRUE(log.contains("unfiltered"));
}

TEST_F(Logging, KeepsItsOwnCopyOfAHundredFiltersOfLimitedLength) {
  LogCapture log;
  std::vector<std::string> names{std::string(2000, 'x')};
  while (names.size() < 150) names.push_back("f" + std::to_string(names.size()) + ".c");
  std::vector<const char*> filters;
  for (const std::string& name : names) filters.push_back(name.c_str());
  ASSERT_EQ(set_filters(filters), 0U);
  for (std::string& name : names) name[0] = '?';

  EXPECT_TRUE(delivers("f99.c", log));
  EXPECT_FALSE(delivers("f100.c", log));
  EXPECT_TRUE(delivers(std::string(1023, 'x'), log));
  EXPECT_FALSE(delivers(std::string(1022, 'x'), log));
}

TEST_F(Logging, StoresTheMaskButKeepsTheFiltersWhenNoNewOnesCanBeMade) {
  LogCapture log;
  const auto expect_only_mask_changed = [&](uint32_t mask) {
    EXPECT_EQ(runtime_log_mask, mask);
    EXPECT_TRUE(delivers("old.c", log));
    EXPECT_FALSE(delivers("new.c", log));
  };
  ASSERT_EQ(set_filters({"old.c"}), 0U);

  EXPECT_EQ(ZEB_setRuntimeLoggingParams(0x10001, nullptr, 3), 0);
  expect_only_mask_changed(0x10001);
  EXPECT_EQ(set_filters({"new.c", nullptr}, 0x10002), 0x8000040e);
  expect_only_mask_changed(0x10002);

  // The heap's own runtime lines meet the filters in the middle of the call.
  const test::FullHeap full(__wrap_malloc, __wrap_free);
  EXPECT_EQ(set_filters({"new.c"}, 0xffffffff), 0x80000402);
  EXPECT_EQ(uint32_t(ZEB_debug_hook_add(nullptr, nullptr, HookSlot::kApps)), 0x80000402);
  expect_only_mask_changed(0xffffffff);
}

TEST_F(Logging, SwapsFiltersUnderThreadsThatLog) {
  const LogCapture log;
  ASSERT_EQ(set_filters({"kept.c"}), 0U);
  std::atomic<bool> done = false;
  std::thread logger([&] {
    for (int i = 0; i < 2000; ++i) {
      ZEB_debug_runtime(16, "kept.c", 1, "kept");
      ZEB_debug_runtime(16, "dropped.c", 1, "dropped");
    }
    done = true;
  });
  while (!done) set_filters({"a", "b.c", "kept.c"});
  logger.join();
  EXPECT_EQ(log.messages(), std::vector<std::string>(2000, "kept"));
}

TEST_F(Logging, NamesEveryThreadAlsoOnceTheCacheIsFull) {
  const LogCapture log;
  for (int i = 0; i < 300; ++i) {
    std::thread([] {
      for (int line = 0; line < 2; ++line) LOG_HIGH("%u", vuro_thread_get_id());
    }).join();
  }
  ASSERT_EQ(log.lines().size(), 600U);
  for (const auto& line : log.lines()) ASSERT_EQ(line.message, std::to_string(line.thread_id));
}

TEST_F(Logging, ForgetsHooksMaskAndFiltersWhenItStops) {
  const LogCapture before(LogCapture::kAllRuntimeLevels, HookSlot::kDiag);
  ASSERT_EQ(set_filters({"old.c"}), 0U);
  pl_lib_deinit(_pl_ZEB_utils);
  EXPECT_EQ(runtime_log_mask, 0U);

  LogCapture after;
  EXPECT_TRUE(delivers("new.c", after));
  EXPECT_THAT(before.messages(16), IsEmpty());
}

TEST(DebugPtrace, CutsTheRequestToSixteenBits) {
  host::process_settings().debuggable = true;
  EXPECT_EQ(ZEB_debug_ptrace(0x10000 + 500, 0, nullptr, nullptr), 0);
  EXPECT_NE(ZEB_debug_ptrace(501, 0, nullptr, nullptr), 0);
}

}  // namespace
}  // namespace kandrel
