#include "platform/mod_table/mod_table.h"

#include <kandrel/skeleton_table.h>

#include <future>
#include <latch>
#include <thread>

#include "host/vuro/console_control.h"
#include "platform/ZEB_utils/panic.h"
#include "platform/exports/platform_zox.h"
#include "platform/kandrel_heap/core_walk.h"
#include "platform/kandrel_heap/heap.h"
#include "platform/kandrel_heap/heap_instance.h"
#include "platform/kandrel_process/exception_info.h"
#include "platform/kandrel_process/process_state.h"
#include "platform/mod_table/src/open_modules.h"
#include "platform/pls/pls.h"
#include "tests/support/exceptions.h"
#include "tests/support/full_heap.h"
#include "tests/support/log_capture.h"

namespace kandrel {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr const char* kUri = "file:///libm.so?m_entry&_modver=1.0";
constexpr uint32_t kWork = 0x02000000;

std::vector<std::string> events;
std::function<int32_t(uint64_t)> work = [](uint64_t h) { return static_cast<int32_t>(h); };

int32_t open_session(const char* uri, uint64_t* h) {
  events.push_back(std::string("open ") + uri);
  *h = 0x500000042;
  return std::string_view(uri).ends_with("refuse") ? -7 : 0;
}

int32_t close_session(uint64_t h) {
  events.emplace_back(h == 0x500000042 ? "close" : "close of another handle");
  return 0;
}

int32_t do_work(uint64_t h) { return work(h); }

int32_t session_module(uint64_t h, uint32_t sc, remote_arg* pra) {
  static constexpr skel::Method kMethods[] = {skel::method<open_session, skel::InString, skel::OutHandle>,
                                              skel::method<close_session, skel::InHandle>,
                                              skel::method<do_work>};
  return skel::dispatch(kMethods, h, sc, pra);
}

template <int32_t kAnswer>
int32_t answering(uint32_t /*sc*/, remote_arg* /*pra*/) {
  return kAnswer;
}

template <char kMark>
Status note_method(uint32_t /*handle*/, uint32_t method) {
  events.push_back(kMark + std::to_string(method));
  return -1;
}

Status note_close(void* library) {
  events.emplace_back(library == nullptr ? "notice" : "notice of a library");
  return -1;
}

struct Opened {
  uint32_t result;
  int32_t handle = -1;
  int32_t failure = -1;
};

Opened try_open(const std::string& name) {
  Opened opened;
  opened.result = mod_table_open(name.c_str(), &opened.handle, nullptr, 0, &opened.failure);
  return opened;
}

int32_t open(const std::string& name) {
  const Opened opened = try_open(name);
  EXPECT_EQ(opened.result, 0U) << name;
  EXPECT_EQ(opened.failure, 0) << name;
  EXPECT_GT(static_cast<uint32_t>(opened.handle), 10U) << name;
  return opened.handle;
}

uint32_t invoke(int32_t handle) { return mod_table_invoke(handle, kWork, nullptr); }
uint32_t close(int32_t handle) { return mod_table_close(handle, nullptr, 0, nullptr); }

class ModTable : public testing::Test {
 protected:
  void SetUp() override {
    for (const PlatformLib library : {_pl_platform_zox, _pl_gpls, _pl_mod_table})
      ASSERT_EQ(pl_lib_init(library), 0);
    ASSERT_EQ(mod_table_register_static1(kUri, session_module), 0);
  }
};

TEST_F(ModTable, ServesAConstHandleByItsFirstRegistration) {
  const test::LogCapture log;
  ASSERT_EQ(mod_table_register_const_handle(0, "old", answering<1>), 0);
  ASSERT_EQ(mod_table_register_const_handle1(4, 44, "new", session_module), 0);
  EXPECT_EQ(static_cast<uint32_t>(mod_table_register_const_handle(4, "late", answering<2>)), 0x8000040d);
  EXPECT_THAT(log.messages(3),
              ElementsAre("Error 0x8000040d: static_mod_table_register_const_handle failed"));

  EXPECT_EQ(invoke(0), 1U);
  EXPECT_EQ(close(4), 0x80000600);
  EXPECT_EQ(invoke(4), 44U);
  EXPECT_EQ(invoke(2), 0x8000043e);
}

TEST_F(ModTable, LogsAFailedCallUnlessItIsTheListeners) {
  ASSERT_EQ(mod_table_register_const_handle(3, "listener", answering<9>), 0);
  ASSERT_EQ(mod_table_register_const_handle(5, "other", answering<9>), 0);
  const test::LogCapture log;
  for (const int32_t handle : {2, 3, 5}) invoke(handle);
  EXPECT_THAT(
      log.messages(3),
      ElementsAre("Error 0x8000043e: open_mod_table_handle_invoke failed for handle 0x2, sc 0x2000000",
                  "Error 0x9: open_mod_table_handle_invoke failed for handle 0x5, sc 0x2000000"));
}

TEST_F(ModTable, TakesAnOverrideBeforeALibraryAndAStaticModuleAfterIt) {
  ASSERT_EQ(mod_table_register_static("both", answering<1>), 0);
  ASSERT_EQ(mod_table_register_static_override("both", answering<2>), 0);
  ASSERT_EQ(mod_table_register_static("fallback", answering<3>), 0);
  test::LogCapture log;

  const int32_t first = open("both");
  const int32_t second = open("both");
  EXPECT_NE(first, second);
  EXPECT_EQ(close(first), 0U);
  EXPECT_EQ(invoke(first), 0x8000043e);
  EXPECT_EQ(close(first), 0x80000600);
  EXPECT_EQ(invoke(second), 2U);
  EXPECT_THAT(log.messages(2), IsEmpty()) << "no vote, and nothing unloaded";

  EXPECT_EQ(invoke(open("fallback")), 3U);
  EXPECT_TRUE(log.contains("calling dlopen for libfallback_skel.so"));
  EXPECT_THAT(log.messages(2), testing::IsSupersetOf({"Set loading vote for libfallback_skel.so",
                                                      "Reset loading vote for libfallback_skel.so"}));
}

TEST_F(ModTable, FindsAModuleByItsCanonicalUriAndOpensItWithTheCallers) {
  ASSERT_EQ(mod_table_register_static_override1("file:///o?e&_modver=1", session_module), 0);
  open("file://o?e&_=1");
  const int32_t handle = open("file://libm.so?m_entry&x=y&_modver=1.0");
  EXPECT_EQ(invoke(handle), 0x42U);

  const test::LogCapture log;
  int32_t unloaded = -1;
  EXPECT_EQ(mod_table_close(handle, nullptr, 0, &unloaded), 0);
  EXPECT_EQ(unloaded, 0);
  EXPECT_THAT(events,
              ElementsAre("open file://o?e&_=1", "open file://libm.so?m_entry&x=y&_modver=1.0", "close"));
  EXPECT_THAT(log.messages(2), Contains("open_mod_table_close: unloaded libm.so ,module "
                                        "file:///libm.so?m_entry&_modver=1.0 closed"));
}

TEST_F(ModTable, ReportsAFailedOpenAndLeavesNothingBehind) {
  const struct {
    const char* name;
    uint32_t result, failure;
  } cases[] = {
      {"absent", 0, 0x80000406},
      {"", 0, 0x80000406},
      {"file:///absent.so?entry&_modver=1.0", 0, 0x80000406},
      {"file:///libm.so?m_entry&_modver=1.0&refuse", 0, 0x80000406},
      {"file:///libm.so?m_entry", 0x80000404, 0},
      {"file:///libm.so", 0x80000401, 0},
  };
  close(open(kUri));
  events.clear();
  const uint32_t used = mem_heap_used(&rpcHeap);
  for (const auto& c : cases) {
    const Opened opened = try_open(c.name);
    EXPECT_EQ(opened.result, c.result) << c.name;
    EXPECT_EQ(static_cast<uint32_t>(opened.failure), c.failure) << c.name;
    EXPECT_EQ(opened.handle, 0) << c.name;
    EXPECT_EQ(mem_heap_used(&rpcHeap), used) << c.name;
  }
  EXPECT_EQ(events.size(), 1U) << "a refused open is not closed";
}

TEST_F(ModTable, PrintsNoMoreOfTheErrorBufferThanItsCapacity) {
  const test::LogCapture log;
  char text[] = "abcdef";
  int32_t word = -1;
  EXPECT_EQ(static_cast<uint32_t>(mod_table_close(20, text, 2, &word)), 0x80000410) << "no table yet";
  EXPECT_EQ(word, -1);
  mod_table_open("file://", &word, text, 3, nullptr);
  mod_table_close(20, text, -1, nullptr);
  mod_table_close(21, nullptr, 4, nullptr);
  EXPECT_THAT(log.messages(3), testing::IsSupersetOf({
                                   "Error 0x80000410: mod_table_close failed for handle 0x14 (ab)",
                                   "Error 0x80000401: mod_table_open failed for file:// (dlerr: abc)\n",
                                   "Error 0x80000600: mod_table_close failed for handle 0x14 ()",
                                   "Error 0x80000600: mod_table_close failed for handle 0x15 ()",
                               }));
}

TEST_F(ModTable, SurvivesAFullHeap) {
  close(open(kUri));
  ASSERT_EQ(mod_table_register_static_override1(kUri, session_module), 0);
  events.clear();
  RpcPtr<void> room_for_a_record(rpc_malloc(256));
  const test::FullHeap full(rpc_malloc, rpc_free);
  EXPECT_EQ(try_open(kUri).result, 0x80000605);
  EXPECT_EQ(static_cast<uint32_t>(mod_table_register_static("name", answering<0>)), 0x80000605);

  room_for_a_record.reset();
  const uint32_t used = mem_heap_used(&rpcHeap);
  const host::ConsoleCapture console;
  EXPECT_EQ(static_cast<uint32_t>(mod_table_register_const_handle(1, "name", answering<0>)), 0x80000402);
  EXPECT_EQ(invoke(1), 0x8000043e);
  EXPECT_NE(try_open(kUri).result, 0U);
  EXPECT_THAT(console.text(),
              testing::HasSubstr("open_mod_table_open_from_static malloc failed while adding"));
  EXPECT_THAT(events, ElementsAre(testing::StartsWith("open"), "close"));
  EXPECT_EQ(mem_heap_used(&rpcHeap), used);
}

TEST_F(ModTable, PassesTheFailedOverrideAttemptThroughThePanicCheck) {
  mark_process_created();
  const uint32_t code = 0x8000041d;
  ASSERT_EQ(olmi_current_process1_panic_err_codes(0, &code, 1), 0);
  test::exception_of([] { try_open(kUri); });
  EXPECT_THAT(events, IsEmpty());
}

// A thread that a panic code stops keeps the locks that it holds, so the panic check must come after them.
struct FullTable {
  const char* what;
  void (*add)();
  void (*prepare)() = [] {};
};

void PrintTo(const FullTable& table, std::ostream* out) { *out << table.what; }

class ModTableOnAFullHeap : public ModTable, public testing::WithParamInterface<FullTable> {};

// Whether `action` ends on a thread of its own. One that waits for a mutex that a stopped thread holds never
// does, and its thread is left behind.
bool ends(void (*action)()) {
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> end = ended->get_future();
  std::thread([action, ended] {
    action();
    ended->set_value();
  }).detach();
  return end.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

TEST_P(ModTableOnAFullHeap, ReleasesItsMutexesBeforeThePanicCheck) {
  close(open(kUri));
  GetParam().prepare();
  mark_process_created();
  const uint32_t code = 0x80000402;
  ASSERT_EQ(olmi_current_process1_panic_err_codes(0, &code, 1), 0);
  {
    RpcPtr<void> room_for_a_record(rpc_malloc(256));
    const test::FullHeap full(rpc_malloc, rpc_free);
    room_for_a_record.reset();
    test::exception_of(GetParam().add);
  }
  EXPECT_STREQ(last_exception_info().reason, "Crashing due to panic error code : 0x80000402");
  EXPECT_TRUE(ends([] {
    EXPECT_EQ(mod_table_register_static("after", answering<0>), 0);
    EXPECT_EQ(invoke(99), 0x8000043e);
  }));
}

const FullTable kFullTables[] = {
    {"Override", [] { mod_table_register_static_override("o", answering<0>); }},
    {"ConstHandle", [] { mod_table_register_const_handle(1, "c", answering<0>); }},
    {"Open", [] { try_open(kUri); }, [] { mod_table_register_static_override1(kUri, session_module); }},
};

INSTANTIATE_TEST_SUITE_P(, ModTableOnAFullHeap, testing::ValuesIn(kFullTables),
                         [](const auto& test) { return std::string(test.param.what); });

TEST_F(ModTable, StopsTheProcessWhenItsTableHasBeenOverwritten) {
  const int32_t handle = open(kUri);
  open_mod_table* table = nullptr;
  ASSERT_EQ(find_open_mod_table(table), 0);
  UT_hash_table& record = *table->find(handle)->hh.tbl;
  const UT_hash_table sound = record;
  record.num_buckets = 0;
  EXPECT_FALSE(table->open_mods.intact());
  (record = sound).buckets = nullptr;
  EXPECT_FALSE(table->open_mods.intact());
  (record = sound).tail = nullptr;

  const test::LogCapture log;
  EXPECT_EQ(test::exception_of([] { try_open(kUri); }).cause, 8U);
  EXPECT_THAT(
      log.messages(3),
      Contains("open_mod_table_open_from_static: Detected corruption in hash table, crashing the system"));
}

TEST_F(ModTable, NotifiesOfOpenedModulesOnly) {
  ASSERT_EQ(mod_table_register_const_handle(10, "const", answering<0>), 0);
  const int32_t handle = open(kUri);
  events.clear();
  work = [](uint64_t) { return events.emplace_back("work"), -1; };

  module_register_notify(nullptr, note_close, note_method<'>'>, note_method<'<'>);
  invoke(10);
  invoke(11);
  invoke(handle);
  module_register_notify(nullptr, note_close, nullptr, nullptr);
  invoke(handle);
  EXPECT_EQ(close(handle), 0U);
  EXPECT_THAT(events, ElementsAre(">2", "work", "<2", "work", "notice", "close"));
}

TEST_F(ModTable, LetsTheLastCallCompleteAClose) {
  module_register_notify(nullptr, note_close, nullptr, nullptr);
  const int32_t handle = open(kUri);
  events.clear();
  std::latch entered(1);
  std::latch may_return(1);
  work = [&, first = true](uint64_t) mutable {
    if (!std::exchange(first, false)) return 2;
    entered.count_down();
    may_return.wait();
    return 1;
  };
  auto running = std::async(std::launch::async, invoke, handle);
  entered.wait();

  const test::LogCapture log;
  EXPECT_EQ(close(handle), 0U);
  EXPECT_TRUE(log.contains("open_mod_table_close: Invokes pending:1 for uri:file:///libm.so"));
  EXPECT_EQ(close(handle), 0x80000600) << "the reference that is left is the running call's";
  EXPECT_EQ(invoke(handle), 2U);
  EXPECT_THAT(events, IsEmpty());

  may_return.count_down();
  EXPECT_EQ(running.get(), 1U);
  EXPECT_THAT(events, ElementsAre("close"));
  EXPECT_EQ(invoke(handle), 0x8000043e);
}

TEST_F(ModTable, KeepsItsBooksWhileCallsRaceWithOpensAndCloses) {
  ASSERT_EQ(mod_table_register_static_override("raced", answering<0>), 0);
  invoke(0);
  const uint32_t used = mem_heap_used(&rpcHeap);
  std::atomic<int32_t> latest = 0;
  std::vector<std::jthread> threads;
  while (threads.size() < 4) {
    threads.emplace_back([&] {
      for (int round = 0; round < 2000; ++round) {
        const int32_t own = open("raced");
        const uint32_t others = invoke(latest.exchange(own));
        ASSERT_TRUE(others == 0 || others == 0x8000043e);
        ASSERT_EQ(invoke(own), 0U);
        ASSERT_EQ(close(own), 0U);
      }
    });
  }
  threads.clear();
  EXPECT_EQ(mem_heap_used(&rpcHeap), used);
}

TEST_F(ModTable, ClosesWhatIsOpenAtTeardownAndCanStartAfresh) {
  const auto stop = [] {
    pl_lib_deinit(_pl_gpls);
    pl_lib_deinit(_pl_mod_table);
    return mem_heap_used(&rpcHeap);
  };
  close(open(kUri));
  const uint32_t used = stop();
  SetUp();
  module_register_notify(nullptr, note_close, nullptr, nullptr);
  ASSERT_EQ(mod_table_register_const_handle(1, "const", answering<0>), 0);
  ASSERT_EQ(mod_table_register_static_override("override", answering<0>), 0);
  for (const char* name : {kUri, "override", kUri}) open(name);
  events.clear();

  EXPECT_EQ(stop(), used);
  EXPECT_THAT(events, ElementsAre("close", "close"));
  EXPECT_EQ(invoke(1), 0x80000410);
}

}  // namespace
}  // namespace kandrel
