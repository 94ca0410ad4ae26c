// Compute-resource contexts, against the manager's stand-in.
#include <gmock/gmock.h>

#include <future>
#include <random>
#include <semaphore>
#include <thread>

#include "host/drivers/address_space.h"
#include "host/drivers/resource_control.h"
#include "host/vuro/thread_control.h"
#include "performance/tarsel/src/vtcm_layout.h"
#include "platform/base/bounds.h"
#include "platform/base/scope.h"
#include "platform/base/time.h"
#include "platform/kandrel_heap/core_walk.h"
#include "platform/kandrel_heap/heap_instance.h"
#include "platform/kandrel_process/process.h"
#include "platform/kandrel_process/process_state.h"
#include "tests/support/driver_journal.h"
#include "tests/support/log_capture.h"

namespace kandrel::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using Command = port::VtcmCommand;

constexpr char kManager[] = "/dev/vtcmmgr";
constexpr uint32_t kAll = 8 * kMiB;
// One minute in microseconds, for waits that are expected to end by an event and not by running
// out.
constexpr uint32_t kLong = 60'000'000;

// A context of the calling thread's, with its record and an optional backup buffer.
struct Client {
  // With `cached` set, open gives just an id and the memory comes with
  // compute_resource_acquire_cached. With 0, open delivers the memory itself.
  explicit Client(uint32_t size, uint8_t cached = 1) {
    compute_resource_attr_init_v2(&extended, 0x0300);
    compute_resource_attr_set_vtcm_param(&attr, size, 0);
    compute_resource_attr_set_cache_mode(&attr, cached);
    compute_resource_attr_set_rud_param(&attr, 1);
  }

  void keep_backup(uint32_t size) {
    // Rounding up to 256 uses at most 255 of the 512 spare bytes, so at least 257 bytes with the
    // fill value 0xee remain behind the buffer and show a copy that runs over.
    backup.assign(size + 512, 0xee);
    crm_attr_set_vtcm_backup(&attr, pointer_to(align_up(address_of(backup.data()), 256)), size);
  }

  uint32_t open(uint32_t priority = 100, uint32_t timeout = 0) {
    // The context takes its strength from the thread that opens it, and a smaller number is
    // stronger. The thread keeps this priority after the call, so a test that opens several
    // contexts sets it each time.
    vuro_thread_set_priority(vuro_thread_get_id(), priority);
    return id = compute_resource_acquire(&attr, timeout);
  }

  void hold(uint32_t priority = 100) {
    // A failed assertion leaves just this helper, and the calling test carries on.
    ASSERT_NE(open(priority), 0U);
    ASSERT_EQ(compute_resource_acquire_cached(id, 0), 0);
  }

  std::span<uint32_t> words() const {
    // The size is in bytes and is divided into words. Nothing checks here that the context holds
    // memory, so call it after a grant.
    return {static_cast<uint32_t*>(attr.granted_address), attr.granted_size / 4};
  }

  void fill(uint32_t seed, size_t step = 1) const {
    const auto all = words();
    // Each word depends on its position, so shows notices shifted data as well as foreign data.
    // Both need the same seed and step to agree.
    for (size_t index = 0; index < all.size(); index += step) all[index] = seed + index;
  }

  bool shows(uint32_t seed, size_t step = 1) const {
    const auto all = words();
    for (size_t index = 0; index < all.size(); index += step) {
      if (all[index] != seed + index) return false;
    }
    return true;
  }

  compute_resource_attr_extended extended{};
  // This refers to the object's own `extended`, and a copy of a Client would still refer to the
  // original's. Hand clients on by reference.
  compute_resource_attr& attr = extended.basic;
  std::vector<uint8_t> backup;
  uint32_t id = 0;
};

class Contexts : public testing::Test {
 protected:
  // The library must be up before a context is opened. BadCommands overrides this, because it
  // needs a process without threads at first.
  void SetUp() override { ASSERT_EQ(pl_lib_init(_pl_kandrel_uprocess), 0); }

  // Of the manager, without those of the open, and only since the last look.
  std::vector<uint32_t> methods(vuro_thread_t thread = vuro_thread_get_id()) {
    std::vector<uint32_t> seen;
    for (const JournalEntry& entry : journal.all()) {
      const bool opening = entry.method == 2 || entry.method == 276 || entry.method == 267;
      if (entry.device == kManager && entry.thread == thread && !opening) seen.push_back(entry.method);
    }
    // This drops the whole journal, including calls by other threads and to other devices. Look up
    // single calls with journal.calls before asking for the methods.
    journal.clear();
    return seen;
  }

  // Blocks until the manager has seen `count` such calls since the journal was last cleared. Tests
  // use it to know that another thread has got as far as its request.
  void await(uint32_t method, size_t count = 1) { journal.calls(kManager, method, count); }

  // Returns once the callback thread has served everything so far.
  static void drain_commands() {
    // The callback below captures nothing, as a plain function pointer requires, so the semaphore
    // has to be static.
    static std::binary_semaphore served{0};
    Client marker(0, 0);
    compute_resource_attr_set_release_callback(
        &marker.attr, [](uint32_t, void*) { return served.release(), 0; }, nullptr);
    // Commands are served one after another, so when this one reaches its callback, those sent
    // earlier are done. The marker asks for no memory and disturbs no other context.
    host::send_vtcm_command({Command::kRelease, marker.open()});
    served.acquire();
    compute_resource_release(marker.id);
  }

  // Holds the callback thread from the moment that it reaches this command until `open`.
  class Gate {
   public:
    // The marker's callback signals that it was reached and then blocks, and with it the thread
    // that serves commands. The callback keeps `this`, so a Gate must stay where it was built.
    Gate() {
      compute_resource_attr_set_release_callback(
          &marker_.attr,
          [](uint32_t, void* gate) {
            static_cast<Gate*>(gate)->reached_.release();
            static_cast<Gate*>(gate)->opened_.acquire();
            return 0;
          },
          this);
      marker_.open();
    }
    ~Gate() { compute_resource_release(marker_.id); }

    // Queues the command and returns at once. Use await to learn that the thread is held, and open
    // to let it go on. A gate that was reached but never opened would block every later command.
    void send() const { host::send_vtcm_command({Command::kRelease, marker_.id}); }
    void await() { reached_.acquire(); }
    void open() { opened_.release(); }

   private:
    Client marker_{0, 0};
    std::binary_semaphore reached_{0}, opened_{0};
  };

  // A stronger context waits for all VTCM until it has disturbed the others, and is released.
  void want_everything() {
    // Clears the journal so that the wait for 272 below cannot be satisfied by an older request.
    methods();
    Client strong(kAll);
    std::jthread waiter([&] {
      ASSERT_NE(strong.open(50), 0U);
      // The request never gets its memory: the release from the other thread ends it with 16.
      EXPECT_EQ(compute_resource_acquire_cached(strong.id, kLong), 16);
    });
    // Once 272 has been made, the manager has the request and has asked the weaker holders to
    // stop, so the context can be released. `strong` is declared before the thread and therefore
    // outlives it.
    await(272);
    EXPECT_EQ(compute_resource_release(strong.id), 0);
  }

  DriverJournal journal;
};

TEST(Attributes, StoreWhatIsValidAndNothingElse) {
  std::array<uint8_t, 161> bytes{};
  // The record starts with every byte 0xff, so whatever an initialisation leaves out, or a refused
  // setter writes, shows up in the comparison below.
  bytes.fill(0xff);
  compute_resource_attr_extended record;
  std::memcpy(&record, bytes.data(), sizeof record);
  compute_resource_attr* attr = &record.basic;
  ASSERT_EQ(compute_resource_attr_init(attr), 0);
  EXPECT_EQ(compute_resource_attr_set_app_type(attr, 256), -1);
  EXPECT_EQ(crm_attr_set_vtcm_backup(attr, pointer_to(0x1000), 0x1080), 1);
  EXPECT_EQ(crm_set_profiling2(0, attr, &bytes, 56, 1, 0), -1);
  EXPECT_EQ(static_cast<uint32_t>(crm_attr_set_ceng_handle(attr, 1)), 0x80000404);
  // The plain initialisation covers 64 bytes, all zero except for bytes 1 and 23. The rest of the
  // 160 bytes must still be 0xff, and none of the four refused setters may have left a trace.
  std::fill_n(bytes.begin(), 64, 0);
  bytes[1] = 2;
  bytes[23] = 1;
  EXPECT_EQ(std::memcmp(&record, bytes.data(), 160), 0);

  ASSERT_EQ(compute_resource_attr_init_v2(&record, 0x10300), 0);
  EXPECT_EQ(record.reserved[95], 0);
  EXPECT_EQ(crm_set_profiling2(0, attr, &bytes, 57, 1, 0), -1);
  // The size and count are multiplied: 24 * 5 = 120 bytes hold two records of 56, so the stored
  // count is 2. The selector 9 is stored as 1.
  EXPECT_EQ(crm_set_profiling2(0, attr, &bytes, 24, 5, 9), 0);
  EXPECT_EQ(attr->profiling_count, 2);
  EXPECT_EQ(attr->profiling_selector, 1);

  for (int result :
       {compute_resource_attr_init(nullptr), compute_resource_attr_init_v2(nullptr, 0),
        compute_resource_attr_set_serialize(nullptr, 1), compute_resource_attr_set_vtcm_param(nullptr, 1, 1),
        compute_resource_attr_set_vtcm_param_v2(nullptr, 1, 1, 1), crm_attr_set_vtcm_backup(nullptr, attr, 0),
        compute_resource_attr_set_release_callback(nullptr, nullptr, nullptr),
        compute_resource_attr_get_vtcm_ptr_v2(nullptr, nullptr, nullptr),
        crm_attr_set_ceng_handle(nullptr, 1), crm_attr_set_threads(nullptr, nullptr, 0),
        crm_query_capability(1, nullptr), compute_resource_attr_set_rud_param(nullptr, 1),
        compute_resource_attr_set_app_type(nullptr, 1), compute_resource_attr_set_cache_mode(nullptr, 1),
        crm_attr_set_vtcm_clear_on_release(nullptr, 1), crm_set_profiling2(0, nullptr, &bytes, 56, 1, 0),
        crm_set_profiling2(0, attr, nullptr, 56, 1, 0)}) {
    EXPECT_EQ(result, -1);
  }
  EXPECT_EQ(compute_resource_attr_get_vtcm_ptr(nullptr), nullptr);
}

// The third block runs from 0xff000 to 0x205000. It holds one 1 MiB page at 0x100000 and one 16
// KiB page at 0x200000, and the 0x1000 bytes left over at either end are not listed. In the second
// case the last 0x20000 bytes become an entry of their own, which leaves three pages of 0x10000.
TEST(Layout, ListsThePagesOfABlock) {
  const struct {
    uint32_t start, size;
    bool tail;
    std::vector<uint32_t> entries;
  } cases[] = {
      {0x10000, 0x50000, false, {0x10000, 5}},
      {0x10000, 0x50000, true, {0x10000, 3, 0x20000, 1}},
      {0xff000, 0x106000, false, {0x100000, 1, 0x4000, 1}},
      {0x1000, 0x800, false, {}},
  };
  for (const auto& c : cases) {
    compute_resource_vtcm_layout layout{};
    describe_vtcm_block(c.start, c.size, c.tail, layout);
    // The entries are read as a flat run of words, a page size and then a page count for each.
    const uint32_t* words = &layout.entries[0].page_size;
    EXPECT_EQ(std::vector(words, words + 2 * layout.entry_count), c.entries);
    EXPECT_EQ(layout.block_size, c.size);
  }
}

TEST_F(Contexts, AcquireMapsWritableMemoryAndReleaseLeavesNothing) {
  const size_t mappings = host::address_space().mapping_count();
  Client client(0, 0);
  // Asks for 0x30000 bytes, accepts 0x10000 as the least, and is granted the full size.
  compute_resource_attr_set_vtcm_param_v2(&client.attr, 0x30000, 0x10000, 0);
  ASSERT_NE(client.open(), 0U);
  // The address asked for is a multiple of 0x40000, the next power of two above the size of
  // 0x30000. This lookup has to come before methods clears the journal.
  EXPECT_EQ(journal.calls(kManager, 279).at(0).words[1] % 0x40000, 0U);
  EXPECT_THAT(methods(), ElementsAre(263, 279, 272));
  EXPECT_EQ(client.attr.cache_mode, 0);
  EXPECT_EQ(client.attr.granted_size, 0x30000U);
  client.fill(7);

  uint32_t block = 0, page = 0, count = 0;
  EXPECT_EQ(ZEB_query_avail_VTCM(&block, &page, &count), 0);
  // Of the 8 MiB, 0x30000 bytes are taken and 0x7d0000 remain, in which one page of 4 MiB still
  // fits.
  EXPECT_THAT((std::array{block, page, count}), ElementsAre(0x7d0000, 0x400000, 1));
  compute_resource_vtcm_layout total{}, free_block{};
  EXPECT_EQ(compute_resource_query_VTCM(0, &block, &total, nullptr, &free_block), 0);
  EXPECT_THAT((std::array{block, total.entries[0].page_count, free_block.entry_count}),
              ElementsAre(kAll, 2, 4));

  EXPECT_EQ(compute_resource_release(client.id), 0);
  // The id is stale from here on, and each kind of call has its own answer for that: 12, 20 and 6.
  EXPECT_EQ(compute_resource_release(client.id), 12);
  EXPECT_EQ(compute_resource_release_cached(client.id), 20);
  EXPECT_EQ(compute_resource_acquire_cached(client.id, 0), 6);
  EXPECT_EQ(host::address_space().mapping_count(), mappings);
  ASSERT_NE(client.open(), 0U);
  // The new holder must not see the pattern that was written before the release.
  EXPECT_THAT(client.words().first(0x100), testing::Each(0));
}

TEST_F(Contexts, AReleaseClearsTheMemoryUnlessTheRecordAsksToKeepIt) {
  // Keeping is tried again after a round that cleared, so a setting that stuck from the previous
  // record would be noticed.
  for (const uint32_t clear : {0U, 1U, 0U}) {
    Client first(0x10000, 0);
    ASSERT_EQ(crm_attr_set_vtcm_clear_on_release(&first.attr, clear), 0);
    ASSERT_NE(first.open(), 0U);
    first.fill(clear + 5);
    ASSERT_EQ(compute_resource_release(first.id), 0);

    Client second(0x10000, 0);
    ASSERT_NE(second.open(), 0U);
    // Nothing else is held, so the second context gets the block that the first gave back. The
    // seed is 5 or 6 depending on `clear`, and the pattern survives just when clearing was
    // switched off.
    EXPECT_EQ(second.shows(clear + 5), clear == 0) << "clear " << clear;
    if (clear != 0) {
      EXPECT_THAT(second.words(), testing::Each(0));
    }
    EXPECT_EQ(compute_resource_release(second.id), 0);
  }
  for (const int answer :
       {crm_cached_set_threads(1, nullptr, 0), crm_tid_preemption_lock(), crm_tid_preemption_unlock()}) {
    EXPECT_EQ(answer, 0);
  }
}

TEST_F(Contexts, AFailedAcquireLeavesNothing) {
  Client client(0x4000, 0);
  // A version above 0x0300 and a serialize value of 2 are refused before the manager is asked,
  // hence the empty list of methods.
  client.attr.version = 0x0301;
  EXPECT_EQ(client.open(), 0U);
  client.attr.version = 0x0100;
  client.attr.serialize = 2;
  EXPECT_EQ(client.open(), 0U);
  EXPECT_EQ(compute_resource_acquire(nullptr, 0), 0U);
  EXPECT_THAT(methods(), IsEmpty());

  client.attr.serialize = 0;
  const size_t mappings = host::address_space().mapping_count();
  // What has to be undone grows with the progress made. When 263 is refused there is no context to
  // give back. After 279 or 272 the context exists, and 266 returns it.
  const std::vector<uint32_t> expected[] = {{263, 284}, {263, 279, 266, 284}, {263, 279, 272, 284, 266, 284}};
  const uint32_t refused[] = {263, 279, 272};
  for (size_t index = 0; index < 3; ++index) {
    // The answer 9 is given once, for one method per round, so the calls that undo the work reach
    // the manager normally.
    host::inject_fault({kManager, refused[index], 9, 1});
    EXPECT_EQ(client.open(), 0U);
    EXPECT_EQ(methods(), expected[index]);
    EXPECT_EQ(client.attr.cache_mode, 0);
    EXPECT_TRUE(host::vtcm_manager_is_empty());
    EXPECT_EQ(host::address_space().mapping_count(), mappings);
  }
}

TEST_F(Contexts, CallsAnswerForAMissingManagerARefusalAndAnUnknownContext) {
  // Without a count the refusal to open the manager lasts until clear_faults, so each of the calls
  // meets it.
  host::inject_fault({kManager, 2});
  Client client(0x1000);
  uint32_t word = 1;
  EXPECT_THAT((std::array{ZEB_query_total_VTCM(&word, nullptr), ZEB_query_avail_VTCM(&word, &word, &word),
                          ZEB_enable_SRM_debug(1), compute_resource_check_release_request(1),
                          compute_resource_query_VTCM(0, nullptr, nullptr, nullptr, nullptr),
                          compute_resource_update_priority(1, 0), compute_resource_rud_unlock(1),
                          compute_resource_attr_set_release_callback(&client.attr, nullptr, nullptr)}),
              testing::Each(-1));
  // Both terms must be zero: the failed queries clear the word, and the failed acquire returns 0
  // as its id.
  EXPECT_EQ(word + client.open(), 0U);

  host::clear_faults();
  // Now the manager opens, but a query is refused and the callback thread cannot be started. The
  // answer for a refusal is -2 and differs from the -1 for a missing manager.
  host::inject_fault({kManager, 256, 9});
  host::refuse_next_thread();
  EXPECT_EQ(ZEB_query_total_VTCM(&word, &word), -2);
  EXPECT_EQ(compute_resource_attr_set_release_callback(&client.attr, nullptr, nullptr), -1);

  // The id is 0x10000 + 0x20000 = 0x30000, and no context here has it. The answers depend on the
  // call, and the coprocessor locks reply with 1.
  const uint32_t id = 0x10000 + 512 * 0x100;
  crm_rud_section section{};
  volatile uint32_t* busy = &word;
  crm_preempt_data data{};
  EXPECT_THAT((std::array{compute_resource_release(id), compute_resource_release_cached(id),
                          compute_resource_yield_cached(id, 0), crm_get_preempt_data(id, &data)}),
              ElementsAre(11, 11, 6, 2));
  EXPECT_THAT((std::array{compute_resource_rud_lock(id), compute_resource_rud_lock2(id, 0),
                          crm_rud_lock3(id, 0, &section, 0), crm_rud_unlock3(id, 0, &section),
                          crm_rud_lock4(id, &busy, 0), crm_rud_unlock4(id, busy),
                          crm_get_preempt_data(id, nullptr), crm_context_update_ceng_handle(0, 1)}),
              testing::Each(1));
}

TEST_F(Contexts, ARefusalIsPassedOnAndChangesNothing) {
  Client client(0x1000);
  client.hold();
  const uint32_t id = client.id;
  // Each method is refused once, so the same call works when it is repeated.
  const auto refuse_once = [](std::initializer_list<uint32_t> refused) {
    for (uint32_t method : refused) host::inject_fault({kManager, method, 9, 1});
  };
  refuse_once({257, 277});
  uint32_t word = 1;
  EXPECT_THAT((std::array{ZEB_query_avail_VTCM(&word, nullptr, nullptr), ZEB_enable_SRM_debug(1)}),
              testing::Each(-2));
  // The word was 1, so a refused query clears its output too.
  EXPECT_EQ(word, 0U);

  crm_rud_section section{};
  // The methods stand in the order of the ten calls below. The manager's 9 comes back unchanged
  // from each of them, and the context must still hold its memory afterwards, or the lock that
  // follows would fail.
  refuse_once({274, 275, 282, 312, 311, 273, 266, 299, 300, 285});
  EXPECT_THAT((std::array{compute_resource_query_VTCM(0, nullptr, nullptr, nullptr, nullptr),
                          compute_resource_check_release_request(id), compute_resource_update_priority(id, 0),
                          crm_context_update_ceng_handle(id, 1), compute_resource_yield_cached(id, 0),
                          compute_resource_release_cached(id), compute_resource_release(id),
                          compute_resource_rud_lock2(id, 0), compute_resource_rud_unlock2(id, 0),
                          crm_rud_lock3(id, 0, &section, 0)}),
              testing::Each(9));

  ASSERT_EQ(crm_rud_lock3(id, 0, &section, 0), 0);
  // A refused unlock leaves the section locked and `section` intact, so the calls with null
  // pointers can be tried in between and the second unlock succeeds.
  refuse_once({286});
  EXPECT_EQ(crm_rud_unlock3(id, 0, &section), 9);
  EXPECT_THAT((std::array{crm_rud_lock3(id, 0, nullptr, 0), crm_rud_unlock3(id, 0, nullptr),
                          crm_rud_lock4(id, nullptr, 0), crm_rud_unlock4(id, nullptr)}),
              testing::Each(1));
  EXPECT_EQ(crm_rud_unlock3(id, 0, &section), 0);

  EXPECT_EQ(compute_resource_rud_lock(id), 0);
  EXPECT_EQ(compute_resource_release(id), 0) << "the plain locks are only the manager's business";
}

TEST(DebugMode, EndsTheProcessAtAFailure) {
  // Set in the parent, so each forked child inherits the mode.
  set_process_mode(1U << 30);
  // The request for 16 MiB is twice what exists. In this mode the process ends with code 70 where
  // otherwise an id of 0 would come back.
  EXPECT_EXIT(Client(2 * kAll).open(), testing::ExitedWithCode(70), "");

  const auto set_callback_without_its_thread = [] {
    Client client(0);
    // Refusing the thread inside the function makes it happen in the child, where the callback is
    // set.
    host::refuse_next_thread();
    compute_resource_attr_set_release_callback(&client.attr, nullptr, nullptr);
  };
  EXPECT_EXIT(set_callback_without_its_thread(), testing::ExitedWithCode(70), "");
}

// A process with threads cannot be forked safely, so each child starts its own.
class BadCommands : public Contexts {
  void SetUp() override {}
};

TEST_F(BadCommands, EndTheProcessIfTheyAskForACopyAndAreDroppedOtherwise) {
  const auto serve = [](Command command, uint32_t id_offset) {
    ASSERT_EQ(pl_lib_init(_pl_kandrel_uprocess), 0);
    Client client(0x1000);
    client.hold();
    // The manager did not start this preemption itself, so its answer to 298 is replaced by 0.
    // Without that the preemption would not be accepted, and the copy command after it would meet
    // a context that is not being preempted.
    host::inject_fault({kManager, 298, 0});
    host::send_vtcm_command({Command::kPreempt, client.id, 0, {kLong}});
    // The size 0x1001 is one byte more than the block of 0x1000. That alone makes a restore
    // invalid even for the right context.
    host::send_vtcm_command(
        {command, client.id + id_offset, address_of(client.attr.granted_address), {0x1001}});
    drain_commands();
  };
  // Added to the first id this gives 0x10900, which is in range but belongs to no open context.
  constexpr uint32_t kToUnusedRecord = 0x900;
  EXPECT_EXIT(serve(Command::kBackUp, kToUnusedRecord), testing::ExitedWithCode(70), "");
  EXPECT_EXIT(serve(Command::kRestore, kToUnusedRecord), testing::ExitedWithCode(70), "");
  EXPECT_EXIT(serve(Command::kRestore, 0), testing::ExitedWithCode(70), "");

  // The parent starts its own threads only now, after the last child has been forked.
  ASSERT_EQ(pl_lib_init(_pl_kandrel_uprocess), 0);
  const LogCapture log(LogCapture::kNoRuntimeLevels);
  serve(Command{5}, 0);
  // The client of the call before is still open as 0x10000, so this one has 0x10100, and adding
  // 0x20000 gives the 0x30100 in the log.
  serve(Command::kRestore, 512 * 0x100);
  EXPECT_TRUE(log.contains("Invalid command 5 received for 0x10000 context"));
  EXPECT_TRUE(log.contains("Invalid context Id 0x30100 received on preemption helper"));
}

TEST_F(Contexts, ASecondThreadWaitsForTheWholeOpen) {
  Client client(0);
  std::future<int> second;
  // The hook runs inside the first thread's opening of the manager. It starts a second caller
  // there and checks that this one is still waiting 50 ms later, which shows that a half-finished
  // opening is not taken for a complete one.
  host::set_journal([&](const JournalEntry& entry) {
    if (entry.method != 276 || entry.device != kManager) return;
    second = std::async(std::launch::async, compute_resource_attr_set_release_callback, &client.attr, nullptr,
                        nullptr);
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  });
  // Any call that needs the manager will do: this is the one that triggers the opening and with it
  // the hook.
  EXPECT_EQ(ZEB_enable_SRM_debug(0), 0);
  EXPECT_EQ(second.get(), 0);
  // The hook refers to local variables, so it has to go before they do.
  host::set_journal(nullptr);
}

TEST_F(Contexts, AQueueThatCannotBeOpenedFailsTheRequest) {
  Client holder(kAll), waiter(0x1000);
  holder.hold();
  waiter.open();
  host::set_journal([](const JournalEntry& entry) {
    // Word 2 of the request is the address of the name of the queue. Changing its first letter
    // makes the name wrong, so the queue cannot be opened and the call ends with 15 instead of
    // waiting a minute.
    if (entry.method == 272) *pointer_to<char>(entry.words[2]) = '?';
  });
  EXPECT_EQ(compute_resource_acquire_cached(waiter.id, kLong), 15);
}

TEST_F(Contexts, AWaitFailsWhenItsQueueEnds) {
  Client holder(kAll), waiter(0x1000);
  holder.hold();
  waiter.open();
  // Forgets earlier requests, so that the other thread waits for the waiter's own 272.
  methods();
  // The release gets the context's mutex only once the waiter has opened its queue.
  const std::jthread other([&] { await(272), compute_resource_release(waiter.id); });
  EXPECT_EQ(compute_resource_acquire_cached(waiter.id, kLong), 16);
}

TEST_F(Contexts, ALockOfAPreemptedContextIsRetriedAtOnce) {
  Client weak(kAll), strong(0x1000, 0);
  weak.keep_backup(kAll);
  weak.hold(200);
  // The strong context takes its memory at once, which forces the weak one to be backed up. The
  // long time-out leaves room for that copy.
  ASSERT_NE(strong.open(50, kLong), 0U);
  methods();
  crm_rud_section section{};
  // The weak context's lock is answered with 23 because it is preempted. It then retries with 303,
  // where 22 asks for one more try, and the second 303 gets the real answer. After that the wait
  // runs out with 18.
  host::inject_fault({kManager, 303, 22, 1});
  EXPECT_EQ(crm_rud_lock3(weak.id, 0, &section, 1000), 18);
  EXPECT_EQ(journal.calls(kManager, 285).at(0).result, 23);
  EXPECT_THAT(methods(), ElementsAre(285, 303, 303, 264, 284))
      << "the first retry's answer asks for a second";
}

TEST_F(Contexts, AQueuedRequestTimesOutOrIsGranted) {
  Client holder(kAll), waiter(0x1000);
  holder.hold();
  waiter.open();
  methods();
  // A time-out of 99 is too short to be queued: the request carries no queue name, word 2 is 0,
  // and the refusal comes back as 3.
  EXPECT_EQ(compute_resource_acquire_cached(waiter.id, 99), 3);
  EXPECT_EQ(journal.calls(kManager, 272).at(0).words[2], 0U);
  EXPECT_THAT(methods(), ElementsAre(272, 284));

  const uint64_t start = now_us();
  EXPECT_EQ(compute_resource_acquire_cached(waiter.id, 10'000), 18);
  EXPECT_GE(now_us() - start, 10'000U);
  // Here the manager answered 5, the request was queued, and 264 withdraws it after the time-out.
  EXPECT_EQ(journal.calls(kManager, 272).at(0).result, 5);
  EXPECT_THAT(methods(), ElementsAre(272, 264, 284));

  // The holder gives its memory back only after the request is in the manager's hands, so the
  // grant has to arrive through the queue.
  std::thread lender([&] { await(272), compute_resource_release_cached(holder.id); });
  EXPECT_EQ(compute_resource_acquire_cached(waiter.id, kLong), 0);
  lender.join();
  EXPECT_THAT(methods(), ElementsAre(272, 265));

  std::thread rival([&] {
    EXPECT_EQ(compute_resource_acquire_cached(holder.id, kLong), 0);
    compute_resource_release_cached(holder.id);
  });
  // The rival has to be waiting before the yield, or there would be nobody to hand the memory to.
  await(272);
  // The yield gives the memory away, waits for the rival to finish and returns with the memory
  // again. methods shows just this thread's calls, so the rival's do not appear in the list.
  EXPECT_EQ(compute_resource_yield_cached(waiter.id, kLong), 0);
  rival.join();
  EXPECT_THAT(methods(), ElementsAre(311, 265));
}

TEST_F(Contexts, AWeakerHolderIsToldAndTheWaiterRetriesUntilAnotherAnswer) {
  // Static, because the callback captures nothing and can reach it just that way. It is atomic
  // since the callback runs on another thread.
  static std::atomic<uint32_t> told = 0;
  static bool hesitating = true;
  Client weak(kAll), strong(0x1000);
  compute_resource_attr_set_release_callback(
      &weak.attr,
      [](uint32_t id, void* hesitates) {
        told = id;
        return *static_cast<bool*>(hesitates) ? 0 : compute_resource_release_cached(id);
      },
      &hesitating);
  weak.hold(200);
  strong.open(50);
  methods();
  // The answer 22 means try again at once. It is given twice, so the third 303 reaches the
  // manager, and the request waits until its 1000 us are over.
  host::inject_fault({kManager, 303, 22, 2});
  EXPECT_EQ(compute_resource_acquire_cached(strong.id, 1000), 18);
  EXPECT_THAT(methods(), ElementsAre(272, 303, 303, 303, 264, 284));
  // The holder is told on the callback thread, so `told` may be read only after the commands have
  // been served.
  drain_commands();
  EXPECT_EQ(told, weak.id);
  EXPECT_EQ(compute_resource_check_release_request(weak.id), 0);

  // From now on the callback releases the memory itself, on the callback thread, and the waiter
  // gets its grant.
  hesitating = false;
  EXPECT_EQ(compute_resource_acquire_cached(strong.id, kLong), 0);
}

TEST_F(Contexts, APreemptedContextGetsItsMemoryBack) {
  // The listener is a plain function pointer without a context of the test's, so what it needs has
  // to be static.
  static DriverJournal* calls = &journal;
  static std::vector<std::array<size_t, 3>> events;  // with the 298s and 297s before each
  const auto listener = [](uint32_t event, void*, uint32_t, uint32_t) {
    events.push_back({event, calls->calls(kManager, 298).size(), calls->calls(kManager, 297).size()});
    return 0;
  };
  ASSERT_EQ(compute_res_register_preemption_cb(listener), 0);
  EXPECT_EQ(compute_res_register_preemption_cb(listener), 1);
  EXPECT_EQ(compute_res_deregister_preemption_cb(nullptr), 2);

  std::array<crm_profiling_record, 16> ring{};
  Client weak(kMiB), strong(kAll, 0);
  weak.keep_backup(kMiB);
  crm_set_profiling2(0, &weak.attr, ring.data(), 56, ring.size(), 0);
  weak.hold(200);
  weak.fill(1);
  ASSERT_NE(strong.open(50, kLong), 0U);
  strong.fill(2);
  // The weak context may still write to its old address, but the write must not reach the memory
  // that the strong one now owns.
  weak.fill(3);
  EXPECT_TRUE(strong.shows(2));
  drain_commands();
  // The context still counts as holding its memory although it is preempted, hence 10 and not a
  // new grant.
  EXPECT_EQ(compute_resource_acquire_cached(weak.id, 0), 10);

  EXPECT_EQ(compute_resource_release(strong.id), 0);
  drain_commands();
  // The contents from before the preemption are back, and the pattern with seed 3 is gone.
  EXPECT_TRUE(weak.shows(1));
  // Event 1 comes before the manager hears of the preemption, and event 2 after one call each of
  // 298 and 297.
  EXPECT_THAT(events, ElementsAre(ElementsAre(1, 0, 0), ElementsAre(2, 1, 1)));
  crm_preempt_data data{};
  EXPECT_EQ(crm_get_preempt_data(weak.id, &data), 0);
  EXPECT_EQ(data.count, 1U);
  EXPECT_GT(data.preempted_ticks, 0U);

  EXPECT_EQ(compute_resource_release(weak.id), 0);
  std::vector<uint32_t> recorded;
  for (const auto& record : ring) recorded.push_back(record.event);
  // Twelve of the sixteen records are used, so the ring has not wrapped and the order is the order
  // of events. The last two, 7 and 8, come from the release.
  EXPECT_THAT(recorded, ElementsAre(3, 4, 11, 12, 13, 14, 3, 4, 15, 16, 7, 8, 0, 0, 0, 0));
}

// Each holding of the weak context is asked to stop while the callback thread is held. The request of the
// first is served in the second, and its back-up waits behind the request of the second until the third.
TEST_F(Contexts, ABackUpOfAnEarlierHoldingIsNotTakenForTheNextOne) {
  const LogCapture log(LogCapture::kNoRuntimeLevels);
  Client weak(kMiB);
  weak.keep_backup(kMiB);
  weak.hold(200);
  // Ends one holding and starts the next under the same id, which is why a late command can be
  // mistaken for a current one.
  const auto hold_again = [&] {
    ASSERT_EQ(compute_resource_release_cached(weak.id), 0);
    ASSERT_EQ(compute_resource_acquire_cached(weak.id, 0), 0);
  };
  Gate first, second;
  first.send();
  // With the callback thread stuck in the first gate, the commands queue up in this order: the
  // request of the first holding, the second gate, the request of the second holding.
  first.await();
  want_everything();
  hold_again();
  second.send();
  want_everything();
  // The first request is now served while the second holding is in progress, and the thread stops
  // again at the second gate.
  first.open();
  second.await();
  hold_again();
  // Written in the third holding. What remains in the queue belongs to earlier ones and must
  // neither save nor overwrite this.
  weak.fill(7);
  second.open();
  drain_commands();

  EXPECT_TRUE(weak.shows(7));
  EXPECT_TRUE(log.contains("Deferred pre-emption ack from SRM says failure"));
  EXPECT_EQ(compute_resource_release(weak.id), 0);
}

TEST_F(Contexts, ACommandAfterTheReleaseLeavesTheRingAlone) {
  Client marker(0, 0), client(0, 0);
  // The marker takes the lower id and gives it back, so that drain_commands can use that one and
  // the client's id stays unused when the late command is served.
  marker.open();
  std::array<crm_profiling_record, 1> ring{};
  // With room for one record each event replaces the one before, so the record shows the latest.
  // It must stay at 8, the last event of the release.
  crm_set_profiling2(0, &client.attr, ring.data(), 56, 1, 0);
  compute_resource_release(client.open());
  compute_resource_release(marker.id);
  host::send_vtcm_command({Command::kPreempt, client.id});
  drain_commands();
  EXPECT_EQ(ring[0].event, 8U);
}

TEST_F(Contexts, ARingTooShortForOneRecordIsNeverWritten) {
  Client client(0, 0);
  crm_profiling_record ring{};
  // A record takes 56 bytes, so 55 hold none. The setter accepts this and stores a count of 0,
  // which the recording has to respect.
  ASSERT_EQ(crm_set_profiling2(0, &client.attr, &ring, 55, 1, 0), 0);
  EXPECT_EQ(compute_resource_release(client.open()), 0);
  EXPECT_EQ(ring.event, 0U);
}

TEST_F(Contexts, ABackupWithoutABufferMakesOneUntilTheRelease) {
  Client client(0x8000);
  client.hold();
  client.fill(5);
  // Measured after the memory was granted, so the difference below is due to the preemption alone.
  const size_t used = mem_heap_used(&threadStackPool.core);
  host::send_vtcm_command({Command::kPreempt, client.id, 0, {kLong}});
  await(297);
  EXPECT_TRUE(client.shows(5));
  // The buffer made for the copy comes from this pool and needs more than the 0x8000 bytes
  // themselves. It is kept after the contents are back and freed by the release.
  EXPECT_GT(mem_heap_used(&threadStackPool.core), used + 0x8000);
  EXPECT_EQ(compute_resource_release(client.id), 0);
  EXPECT_EQ(mem_heap_used(&threadStackPool.core), used);
}

TEST_F(Contexts, ACopyStaysInsideAShortBackupBuffer) {
  Client client(0x100);
  client.keep_backup(0x100);
  client.hold();
  EXPECT_EQ(client.attr.granted_size, 0x100U);
  // The commands below are not the manager's own, so its answers are replaced by 0 to let the
  // callback thread carry on with them.
  for (uint32_t method : {298, 288, 297}) host::inject_fault({kManager, method, 0});
  // Ordinary memory takes the place of the manager's source page. Its value 0x11 differs from the
  // 0xee of the backup buffer, which makes copies visible in both directions.
  std::vector<uint8_t> vtcm(0x1000, 0x11);
  const uintptr_t start = address_of(client.attr.granted_address), source = address_of(vtcm.data());
  host::send_vtcm_command({Command::kPreempt, client.id, 0, {kLong}});
  // The copy begins 0x80 bytes into a buffer of 0x100, so 0x80 of the 0x800 bytes fit. The next
  // one begins at 0x200, behind the buffer, and copies nothing.
  host::send_vtcm_command({Command::kBackUp, client.id, start + 0x80, {0x800}, {source}});
  host::send_vtcm_command({Command::kBackUp, client.id, start + 0x200, {0x100}, {source}});
  // Here 0xf00 + 0x101 = 0x1001 goes one byte beyond 0x1000. Three back-ups are sent, but 288
  // occurs only twice.
  host::send_vtcm_command({Command::kBackUp, client.id, start + 0xf00, {0x101}, {source}});
  host::send_vtcm_command({Command::kRestore, client.id, start + 0x200, {0x100}, {source}});
  // By the time of 297 the copies are over, so the buffers can be examined.
  await(297);
  EXPECT_THAT(methods(*host::find_thread("COMPUTE_RES_CAL")), ElementsAre(298, 288, 288, 289, 297));
  // The count covers the spare bytes around the buffer as well, so a copy that ran over would
  // raise it above 0x80.
  EXPECT_EQ(std::count(client.backup.begin(), client.backup.end(), 0x11), 0x80);
  EXPECT_THAT(vtcm, testing::Each(0x11));
}

TEST_F(Contexts, TheCoprocessorHasOneOwner) {
  Client first(0x1000), second(0x1000);
  crm_rud_section section{};
  first.open();
  // A context without its memory cannot lock the coprocessor and gets 1. Once it has the memory,
  // an unknown second argument is answered with 2.
  EXPECT_EQ(crm_rud_lock3(first.id, 0, &section, 0), 1);
  compute_resource_acquire_cached(first.id, 0);
  second.hold();
  EXPECT_EQ(crm_rud_lock3(first.id, 1, &section, 0), 2);
  EXPECT_EQ(compute_resource_rud_lock2(first.id, 7), 2);
  ASSERT_EQ(crm_rud_lock3(first.id, 0, &section, 0), 0);
  // While the section is held, neither kind of release is allowed.
  EXPECT_EQ(compute_resource_release(first.id), 21);
  EXPECT_EQ(compute_resource_release_cached(first.id), 21);

  volatile uint32_t* busy = nullptr;
  // The plain lock fails at once with 3, whereas the one with a time-out waits and ends with 18.
  EXPECT_EQ(compute_resource_rud_lock(second.id), 3);
  EXPECT_EQ(crm_rud_lock4(second.id, &busy, 1000), 18);
  const size_t mappings = host::address_space().mapping_count();
  EXPECT_EQ(crm_rud_unlock3(first.id, 0, &section), 0);
  EXPECT_EQ(section.mutex, nullptr);
  ASSERT_EQ(crm_rud_lock4(second.id, &busy, 0), 0);
  EXPECT_EQ(host::address_space().mapping_count(), mappings) << "the page comes from the pool";
  // The unlock wants exactly the address that the lock returned.
  EXPECT_EQ(crm_rud_unlock4(second.id, busy + 1), 1);
  EXPECT_EQ(crm_rud_unlock4(second.id, busy), 0);

  volatile uint32_t* other = nullptr;
  ASSERT_EQ(crm_rud_lock4(first.id, &other, 0), 0);
  *busy = 0x1234;
  // The two contexts see the same busy word through different addresses, so a value written
  // through the first is read through the second.
  EXPECT_NE(other, busy);
  EXPECT_EQ(*other, 0x1234U);
}

TEST_F(Contexts, APreemptionWaitsForTheBusyWordButNotForEver) {
  const LogCapture log(LogCapture::kNoRuntimeLevels);
  Client weak(0x1000), strong(0x1000);
  weak.keep_backup(0x1000);
  weak.hold(200);
  strong.hold(50);
  volatile uint32_t* busy = nullptr;
  ASSERT_EQ(crm_rud_lock4(weak.id, &busy, 0), 0);
  *busy = 1;
  // Word 5 of the lock's call tells the manager which page holds the busy word. The command has to
  // name that page for the preemption to watch the right word.
  const uint32_t frame = journal.calls(kManager, 285).at(0).words[5];
  host::send_vtcm_command({Command::kPreempt, weak.id, 0, {1000}, {frame}});
  // The word stays 1, so the preemption gives up after its 1000 us, logs that and completes all
  // the same.
  await(297);
  EXPECT_TRUE(log.contains("critical section failed (1000 us) on context 0x10000, tid"));

  crm_rud_section section{};
  auto locked = std::async(std::launch::async, [&] { return crm_rud_lock3(strong.id, 0, &section, kLong); });
  // The first 285 was the weak context's own lock, so the second shows that the strong one has
  // asked.
  await(285, 2);
  EXPECT_EQ(compute_resource_check_release_request(weak.id), 1);
  // The lock must not be granted while the busy word is still set by the other context. Clearing
  // it below is what lets the call return.
  EXPECT_EQ(locked.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  *busy = 0;
  EXPECT_EQ(locked.get(), 0);
  // Commands that are still queued may use the backup buffer, which is a local of this test.
  drain_commands();
}

TEST_F(Contexts, APreemptionGoesOnWhenTheSectionStaysTaken) {
  const LogCapture log(LogCapture::kNoRuntimeLevels);
  Client client(0x1000);
  client.hold();
  crm_rud_section section{};
  ASSERT_EQ(crm_rud_lock3(client.id, 0, &section, 0), 0);
  // The test keeps the section to itself for the whole preemption, so the callback thread cannot
  // take it within 1000 us and has to go on without it.
  section.lock(section.mutex);
  host::send_vtcm_command({Command::kPreempt, client.id, 0, {1000}});
  await(297);
  drain_commands();
  EXPECT_TRUE(log.contains("critical section failed (1000 us) on context 0x10000, result"));
  EXPECT_EQ(vuro_pimutex_try_lock(section.mutex), VURO_EBUSY) << "the restore must not open it";
  section.unlock(section.mutex);
}

TEST_F(Contexts, AReleaseOpensTheSectionThatAPreemptionClosed) {
  Client weak(kAll), strong(kAll, 0);
  weak.keep_backup(kAll);
  weak.hold(200);
  crm_rud_section section{};
  ASSERT_EQ(crm_rud_lock3(weak.id, 0, &section, 0), 0);
  // Kept apart because unlocking clears section.mutex, and the mutex is needed for the last check.
  vuro_pimutex_t* mutex = section.mutex;
  ASSERT_NE(strong.open(50, kLong), 0U);
  // The preemption holds the mutex to keep the weak context off the coprocessor until its memory
  // returns. That will not happen here, since the context is released first, so the release has to
  // open the mutex.
  EXPECT_EQ(vuro_pimutex_try_lock(mutex), VURO_EBUSY);
  EXPECT_EQ(crm_rud_unlock3(weak.id, 0, &section), 0);
  EXPECT_EQ(compute_resource_release_cached(weak.id), 0);
  EXPECT_EQ(vuro_pimutex_try_lock(mutex), VURO_OK);
}

TEST_F(Contexts, SerialisedContextsTakeTurns) {
  Client first(0, 0), second(0, 0);
  first.attr.serialize = second.attr.serialize = 1;
  ASSERT_NE(first.open(), 0U);
  // Neither context asks for memory, so the serialize flag is the only thing that can make the
  // second one wait.
  EXPECT_EQ(second.open(100, 1000), 0U);
  std::thread other([&] { compute_resource_release(first.id); });
  EXPECT_NE(second.open(100, kLong), 0U);
  other.join();
}

// Only two of the four blocks fit. The two weakest can be preempted, and short time-outs race with grants.
// Waiters are served by priority, so a weak one waits for as long as the stronger ones keep coming back: on a
// slow machine, longer than any time-out. A long wait may run out only while another thread still gets its
// turns; had they all ended, it would have had its own.
TEST_F(Contexts, FourThreadsNeverShareMemoryOrTheCoprocessor) {
  constexpr uint32_t kSize = 0x10000;
  // Switches the recording of calls off for the many thousands made below.
  host::set_journal(nullptr);
  // Takes everything but two blocks. Opened at priority 1, it is stronger than the four threads at
  // 50 to 80 and is not preempted by them.
  Client ballast(kAll - 2 * kSize, 0);
  ASSERT_NE(ballast.open(1), 0U);
  std::atomic<uint32_t> on_coprocessor = 0, preemptions = 0;
  std::atomic<uint32_t> turns = 0, running = 4;  // turns that threads have had
  const auto outwaited = [&](int result, uint32_t turns_before) {
    EXPECT_EQ(result, 18);
    EXPECT_TRUE(turns != turns_before && running > 1) << "a long wait ran out, and nobody else had a turn";
  };
  const auto work = [&](Client& client, uint32_t seed) {
    crm_rud_section section{};
    const uint32_t turns_before = turns;
    if (const int locked = crm_rud_lock3(client.id, 0, &section, kLong); locked != 0) {
      outwaited(locked, turns_before);
      return;
    }
    // The section is given up between the two stretches, which leaves a gap for a preemption. The
    // second stretch only reads, so it finds the pattern just if the contents were saved and
    // restored.
    for (int stretch = 0; stretch < 2; ++stretch) {
      section.lock(section.mutex);
      EXPECT_EQ(++on_coprocessor, 1U);
      // Every 256th word is enough to show foreign data: 64 of the 16384 words in a block.
      if (stretch == 0) client.fill(seed, 256);
      std::this_thread::yield();
      EXPECT_TRUE(client.shows(seed, 256));
      --on_coprocessor;
      section.unlock(section.mutex);
    }
    ASSERT_EQ(crm_rud_unlock3(client.id, 0, &section), 0);
    ++turns;
    crm_preempt_data data{};
    crm_get_preempt_data(client.id, &data);
    preemptions += data.count;
  };
  const auto run = [&](uint32_t rank) {
    // Declared first and so run last: a thread counts as running until its context has been
    // released.
    const ScopeExit ended([&] { --running; });
    Client client(kSize);
    // Ranks 2 and 3 are the weakest, with priorities 70 and 80, and the backup buffer is what
    // makes them preemptible.
    if (rank >= 2) client.keep_backup(kSize);
    std::minstd_rand random(rank + 1);
    // A failure stops every thread, and what it leaves open must not fail the test a second time.
    bool open = false;
    const ScopeExit release_at_end([&] {
      if (open) compute_resource_release(client.id);
    });
    for (uint32_t round = 0; round < 2000 && !HasFailure(); ++round) {
      // One context serves four rounds. It is opened in the first of them and released in the
      // last, so both repeated holding and reopening are covered.
      if (round % 4 == 0) {
        ASSERT_NE(client.open(50 + 10 * rank), 0U);
        open = true;
      }
      // About one wait in four is short, from 100 to 499 us, and may run out just as the grant
      // arrives.
      const uint32_t timeout = random() % 4 == 0 ? 100 + random() % 400 : kLong;
      const uint64_t start = now_us();
      const uint32_t turns_before = turns;
      if (const int result = compute_resource_acquire_cached(client.id, timeout); result == 0) {
        // The seeds do not overlap: the word index stays below 0x4000, the round below 2000 fits
        // the 12 bits from bit 16, and the rank sits above them.
        work(client, rank << 28 | round << 16);
        ASSERT_EQ(compute_resource_release_cached(client.id), 0);
      } else {
        ASSERT_EQ(result, 18);
        if (timeout == kLong) outwaited(result, turns_before);
        // Both times are rounded down to whole microseconds, so the difference can be one less
        // than the wait really took.
        ASSERT_GE(now_us() - start + 1, timeout);
      }
      if (round % 4 == 3) {
        // Cleared before the release, so that a failing release is not repeated on the way out.
        open = false;
        ASSERT_EQ(compute_resource_release(client.id), 0);
      }
    }
  };
  std::vector<std::jthread> threads;
  for (uint32_t rank = 0; rank < 4; ++rank) threads.emplace_back(run, rank);
  // Destroying the threads joins them, which has to happen before the ballast is released and the
  // manager is checked.
  threads.clear();
  // Without a single preemption the run would not have tested the saving and restoring at all.
  EXPECT_GT(preemptions, 0U);
  EXPECT_EQ(compute_resource_release(ballast.id), 0);
  EXPECT_TRUE(host::vtcm_manager_is_empty());
}

}  // namespace
}  // namespace kandrel::test
