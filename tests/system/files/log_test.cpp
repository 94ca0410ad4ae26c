/*
 * Checks how the shell's log lines reach the application in two modes: through a ring of text that
 * both sides map, or as records of 258 bytes that wait in slots and go out by reverse calls. A
 * module called `reverse` writes numbered lines on demand, so the tests can tell whether lines
 * were lost or reordered. Many tests hold the receiver back or end the shell at a bad moment, and
 * their failure would be a hang. Forwarded lines are collected without a lock, so forwarding must
 * stop before `lines` is read.
 */
#include <cstring>
#include <future>
#include <mutex>

#include "port/apps/olmimsgd.h"
#include "tests/modules/reverse.h"
#include "tests/support/reverse_calls.h"
#include "tests/support/system_test.h"

namespace kandrel::test {
namespace {

using namespace std::string_literals;
using Mode = apps::LogOptions::Mode;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;

// No line of the shell's own has this level.
constexpr int kLevel = 5;

class Log : public SystemTest {
 protected:
  // Tests often call this first, so that the lines and threads that come with loading the module
  // precede the set-up under test.
  const apps::Module& chatter() {
    if (!chatter_) chatter_.emplace(open_module("reverse"));
    return *chatter_;
  }

  apps::Result log(const std::string& text, int count = 1, int level = kLevel) {
    return chatter().call(kReverseLog, level, text, count);
  }

  // Leaves the ring's address in `address`, or 0 when a ring already exists. The size includes the
  // write index, which fills the last four bytes.
  apps::Result init3(uint64_t size, uint32_t ion_flags = 1) {
    return shell().at(5).call(4, 0, ion_flags, 0x20, size, out(address));
  }

  // Blocks until the ring has new bytes and answers how many. It answers 0 when there is no ring
  // or when deinit() ends the wait. The 99 is there to show an output that was never written.
  uint64_t wait() {
    uint64_t bytes = 99;
    shell().at(5).call(5, out(bytes)).check();
    return bytes;
  }

  apps::Result deinit() { return shell().at(5).call(3); }

  void forward(Mode mode) {
    // The handler owns a share of the list, so the list lives as long as the handler does.
    const auto keep = [kept = lines](const LogLine& line) { kept->push_back(line); };
    ASSERT_EQ(shell().forward_log(keep, {.mode = mode, .ring_size = 2 << 20}), 0);
  }

  // The legacy mode with so many slots. The application takes no record until `let_records_pass`.
  void start_slots(uint32_t slots) {
    // Runs for each record: it reports that one has come, then blocks until let_records_pass().
    // After that no record is held. A future can be taken from a promise only once, so a test may
    // call start_slots() only once.
    const auto receive = [came = record_came,
                          passing = passing_.get_future().share()](std::span<const char>) {
      came->test_and_set();
      came->notify_all();
      passing.wait();
    };
    shell().offer("olmimsgd_apps", {{0, receive}});
    legacy_.emplace(shell().open("olmimsgd_olmi"));  // closing it would log
    uint32_t buffer = 0;
    // A record takes 258 bytes, so the buffer holds exactly `slots` of them.
    legacy_->call(0, 0, 1, 0, slots * 258, out(buffer)).check();
  }

  // May be called once per test, since a promise that is set twice throws.
  void let_records_pass() { passing_.set_value(); }

  // Once forwarding has stopped: whether "TAG 0" to "TAG count-1" have come, in that order.
  bool arrived(const std::string& tag, int count) const {
    int next = 0;
    for (const LogLine& line : *lines) {
      // `next` advances only on lines that hold the tag, because && skips the rest for others. If
      // "burst 0" is lost, "burst 1" is compared with "burst 0" and the answer is false. A tag
      // must not be the beginning of another one in use.
      if (line.text.find(tag) != std::string::npos &&
          !line.text.ends_with(tag + " " + std::to_string(next++)))
        return false;
    }
    return next == count;
  }

  uint64_t address = 0;
  std::shared_ptr<std::atomic_flag> record_came = std::make_shared<std::atomic_flag>();
  std::shared_ptr<std::vector<LogLine>> lines = std::make_shared<std::vector<LogLine>>();

 private:
  std::optional<apps::Module> chatter_, legacy_;
  std::promise<void> passing_;
};

TEST_F(Log, TheRingTakesTheChosenLevelsAndWraps) {
  chatter();
  EXPECT_EQ(wait(), 0U);
  ASSERT_EQ(init3(128), 0);
  auto* ring = reinterpret_cast<char*>(address);
  // Of the 128 bytes, 124 hold text and the last four hold the write index.
  auto& index = *reinterpret_cast<uint32_t*>(ring + 124);
  // None of the next three lines enters the ring: two have levels that it does not take, and the
  // third with its prefix exceeds 124 bytes.
  log("filtered", 1, 4);
  log("filtered", 1, 37);
  log(std::string(124, 'x'));
  log("line", 2);
  const std::string first = ring;
  const size_t length = first.size() + 1;
  EXPECT_THAT(first, EndsWith(": line 0"));
  // Both lines have the same length, since they differ only in their digit.
  EXPECT_EQ(wait(), 2 * length);
  EXPECT_EQ(index, 2 * length);

  // Modulo 124 this is position 120, so the next line puts four bytes at the end and the rest at
  // the start. The index is then stored wrapped: 120 + length - 124 = length - 4.
  index = 124 * 1000 + 120;
  log("line");
  EXPECT_EQ(std::string(ring + 120, 4) + ring, first);
  EXPECT_EQ(index, length - 4);

  // A second set-up succeeds but gives no new ring. The old one stays in use, and its unread line
  // is still counted.
  EXPECT_EQ(init3(4096), 0);
  EXPECT_EQ(address, 0U);
  EXPECT_EQ(wait(), length);
}

TEST_F(Log, ADeinitEndsTheWaitAndTheRingCanStartAgain) {
  // A size of 4 leaves room for the index alone, so no line fits and a wait before the deinit
  // would never return.
  for (const uint64_t size : {4096, 1023, 4}) {
    ASSERT_EQ(init3(size), 0);
    log("line");
    if (size > 4) wait();
    auto blocked = std::async(std::launch::async, [&] { return wait(); });
    // The timeout shows that the wait really blocks, so that it is the deinit that ends it.
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_EQ(deinit(), 0);
    EXPECT_EQ(blocked.get(), 0U);
    EXPECT_EQ(wait(), 0U);
    EXPECT_EQ(shell().memory().records(), 0U);
  }
}

TEST_F(Log, AnUnusableSetUpIsRefusedBeforeAnythingIsMapped) {
  const auto legacy = shell().open("olmimsgd_olmi");
  const ReverseCalls calls(shell());
  uint32_t narrow_address = 0;
  EXPECT_EQ(init3(3), 0x8000040e);
  // The low word alone is 0x1000, a good size, so a set-up that dropped the high word would accept
  // this.
  EXPECT_EQ(init3(0x100001000), 0x8000040e);
  EXPECT_EQ(init3(4096, 0), 0x8000040e);
  // One byte less than a record needs.
  EXPECT_EQ(legacy.call(0, 0, 1, 0, 257, out(narrow_address)), 0x8000040e);
  EXPECT_EQ(legacy.call(0, 0, 0, 0, 258, out(narrow_address)), 0x8000040e);
  EXPECT_TRUE(calls.to("apps_mem").empty());

  // Methods 0 and 2 map the buffers of the legacy mode and of the ring. An answer of std::nullopt,
  // below, gives them back to the real service.
  for (const uint32_t method : {0, 2}) calls.answer("apps_mem", method, 12);
  EXPECT_EQ(init3(4096), 0x8000043f);
  EXPECT_EQ(legacy.call(1), 0x8000043f);
  for (const uint32_t method : {0, 2}) calls.answer("apps_mem", method, std::nullopt);
  EXPECT_EQ(init3(4096), 0);
  EXPECT_EQ(legacy.call(0, 0, 1, 0, 258, out(narrow_address)), 0);
  EXPECT_EQ(shell().memory().records(), 2U);
}

// The application answers a map without an address, so there is nothing to give back; both modes can start
// afterwards.
TEST_F(Log, ABufferMappedAtNoAddressIsRefusedAndNotUnmapped) {
  const auto legacy = shell().open("olmimsgd_olmi");
  const ReverseCalls calls(shell());
  // Success with the outputs left as they are, so the address stays 0.
  for (const uint32_t method : {0, 2}) calls.answer("apps_mem", method, apps::Result(0));
  uint32_t narrow_address = 0;
  EXPECT_EQ(init3(4096), 0x8000043f);
  EXPECT_EQ(legacy.call(0, 0, 1, 0, 258, out(narrow_address)), 0x8000043f);
  std::vector<uint32_t> methods;
  for (const ReverseCalls::Call& call : calls.to("apps_mem")) methods.push_back(call.method);
  // The ring's map comes first, then the legacy one; an unmap would appear as a further method.
  EXPECT_THAT(methods, ElementsAre(2, 0)) << "no unmap of address 0";

  for (const uint32_t method : {0, 2}) calls.answer("apps_mem", method, std::nullopt);
  EXPECT_EQ(init3(4096), 0);
  EXPECT_EQ(legacy.call(0, 0, 1, 0, 258, out(narrow_address)), 0);
}

uint64_t u64_at(std::span<const uint8_t> bytes, size_t offset) {
  uint64_t value = 0;
  std::memcpy(&value, bytes.subspan(offset, sizeof value).data(), sizeof value);
  return value;
}

// The shell is a 32-bit process, so it refuses a ring at an address with a higher bit set, even where the low
// word names a mapping of its own, and gives the mapping back by the whole address.
TEST_F(Log, ARingAboveThirtyTwoBitsIsRefusedAndGivenBackByItsWholeAddress) {
  constexpr uint32_t kSize = 12288;  // no heap grows by this much
  // A real mapping of the same size. Its address serves as the low word of the second case, where
  // a shell that cut the address would find and use it.
  const apps::Mapped standing = shell().memory().map(shell().allocate(kSize));
  ASSERT_EQ(standing.result, 0);
  const struct {
    const char* what;
    uint64_t address;
  } cases[] = {
      {"no low word", 0x1'0000'0000},
      {"a low word that the shell has mapped", 0x1'0000'0000 | standing.address},
  };
  for (const auto& c : cases) {
    const ReverseCalls calls(shell());
    calls.answer_with("apps_mem", 2, [&](const apps::ReverseCall& call) -> std::optional<apps::Result> {
      // Answers only the map of this size; others go on to the real service. The size lies at byte
      // 24 of the request, and the address goes to byte 8 of the answer.
      if (u64_at(call.inputs.at(0), 24) != kSize) return std::nullopt;
      std::memcpy(call.outputs.at(0).subspan(8, 8).data(), &c.address, 8);
      return apps::Result(0);
    });
    calls.answer_with("apps_mem", 3, [&](const apps::ReverseCall& call) -> std::optional<apps::Result> {
      if (u64_at(call.inputs.at(0), 8) != kSize) return std::nullopt;
      return apps::Result(0);
    });
    EXPECT_EQ(init3(kSize), 0x8000043f) << c.what;
    std::vector<uint64_t> unmapped;
    for (const ReverseCalls::Call& call : calls.to("apps_mem")) {
      const std::vector<uint32_t> words = call.words();
      // The address takes the first two words, low word first, and the size follows. An unmap of
      // 0x1'0000'0000 thus begins with 0 and 1.
      if (call.method == 3 && words.at(2) == kSize) unmapped.push_back(uint64_t{words[1]} << 32 | words[0]);
    }
    EXPECT_THAT(unmapped, ElementsAre(c.address)) << c.what;
  }

  const ReverseCalls served_by_the_module(shell());
  EXPECT_EQ(shell().memory().unmap_at(standing.address), 0) << "the shell keeps no reference";
  EXPECT_EQ(init3(4096), 0);
}

TEST_F(Log, ABurstPassesThroughTheSlotsAsRecordsAndADeinitSendsItsNoticeOnce) {
  const ReverseCalls calls(shell());
  forward(Mode::kRecords);
  EXPECT_EQ(chatter().call(kReverseLogWithoutFile, 40), 0);
  EXPECT_EQ(log("burst", 200), 0);
  EXPECT_EQ(shell().stop_forwarding_log(), 0);
  EXPECT_TRUE(arrived("burst", 200));
  EXPECT_EQ(lines->back().text, "Logcat processing thread exiting");
  EXPECT_EQ(shell().memory().records(), 0U);

  const auto sent = calls.to("olmimsgd_apps");
  const auto found =
      std::find_if(sent.begin(), sent.end(), [](const auto& call) { return call.text(1, 16) == "burst 0"; });
  ASSERT_NE(found, sent.end());
  // Method 0 with two inputs and no output; the first input holds only the record's length.
  EXPECT_EQ(found->sc, 0x00020000U);
  EXPECT_THAT(found->words(), ElementsAre(258));
  // A record begins with its level, 5, as a little-endian word. An ordinary message starts at byte
  // 16, but the text of the closing notice starts at byte 10.
  EXPECT_EQ(found->inputs[1].substr(0, 6), "\5\0\0\0\x4d\0"s);
  EXPECT_EQ(found->text(1, 10) + found->text(1, 228), "RUBO0chatter.c");
  EXPECT_EQ(sent.back().text(1, 10), "Logcat processing thread exiting");

  // A second deinit is refused. Neither it nor the 40 lines after it may send another record.
  EXPECT_EQ(deinit(), 0x8000041d);
  EXPECT_EQ(log("late", 40), 0);
  EXPECT_EQ(calls.to("olmimsgd_apps").size(), sent.size());
}

TEST_F(Log, NobodyWaitsForASlotThatCannotComeFree) {
  chatter();
  // The module is already loaded, so the thread refused is the one that would send the records.
  // The 100 lines then fill slots that nobody empties, and logging must return all the same.
  refuse_next_thread();
  forward(Mode::kRecords);
  EXPECT_TRUE(logged("launch_logging_thread failed"));
  EXPECT_EQ(log("unsent", 100), 0);
  EXPECT_EQ(shell().stop_forwarding_log(), 0);
}

TEST_F(Log, TheThreadsThatSendRecordsMayLogThemselves) {
  chatter();
  forward(Mode::kRecords);
  // Sending a record is a reverse call through the listener, so with these lines switched on the
  // act of sending can itself ask for a slot.
  ASSERT_EQ(shell().set_logging(1 << 17, {"listener"}), 0);
  EXPECT_EQ(log("among", 20), 0);
  EXPECT_EQ(shell().stop_forwarding_log(), 0);
  EXPECT_TRUE(arrived("among", 20));
}

TEST_F(Log, ADeinitReleasesWhoeverWaitsForASlotAndSendsAHundredMoreRecords) {
  chatter();
  const ReverseCalls calls(shell());
  std::promise<void> has_dispatcher;
  auto stopped = std::async(std::launch::async, [&] {
    // Returns at once, as there is no ring. It only makes this thread's first call before the
    // slots fill up.
    wait();
    has_dispatcher.set_value();
    EXPECT_TRUE(wait_for_log("queued", 110)) << "the shell may take a few slots itself";
    return deinit();
  });
  has_dispatcher.get_future().wait();
  start_slots(120);
  // With 120 slots and a receiver that holds the first record, this blocks until the deinit
  // releases it. The records pass only after it has returned, so it cannot have been freed by an
  // emptied slot.
  EXPECT_EQ(log("queued", 200), 0);
  let_records_pass();
  EXPECT_EQ(stopped.get(), 0);
  EXPECT_EQ(calls.to("olmimsgd_apps").size(), 101U) << "with the notice";
}

// With one slot nearly every line waits for a reverse call, so one that is logged under such a lock hangs.
TEST_F(Log, NoLineIsLoggedUnderALockThatTheListenerNeeds) {
  start_slots(1);
  let_records_pass();
  ASSERT_EQ(shell().set_logging(0x7fffffff), 0);
  // Grows the heap, maps and unmaps buffers, handles a descriptor and fails to load a module, so
  // that many parts of the shell log while they work.
  const auto work = [&] {
    const auto module = open_module("reverse");
    EXPECT_EQ(module.call(kReverseGrowHeap, 16 << 20), 0);
    const apps::SharedBuffer buffer = shell().allocate(4096);
    const int fd = shell().memory().open_fd(buffer);
    EXPECT_EQ(shell().memory().map(fd).result, 0);
    EXPECT_EQ(shell().memory().unmap_at(shell().memory().map(buffer).address), 0);
    EXPECT_EQ(shell().memory().close_fd(fd), 0);
    EXPECT_THROW(shell().open("missing"), apps::Error);
  };
  // The array is destroyed in each round, which joins both threads. A deadlock therefore shows as
  // a test that never ends.
  for (int round = 0; round < 3; ++round)
    const std::jthread threads[] = {std::jthread(work), std::jthread(work)};
}

TEST_F(Log, APanicDoesNotWaitForASlot) {
  chatter();
  ASSERT_EQ(shell().set_panic_codes({0x80000448}), 0);
  start_slots(1);
  const std::jthread filler([&] { log("filler"); });
  // From here on the application holds the record, so the line of the panic cannot count on a slot
  // that comes free.
  record_came->wait(false);
  EXPECT_EQ(shell().at(1).call(3, 0, 0x1000, 0x1000), 0x8000040d) << "an unmap of nothing";
  EXPECT_EQ(ending().kind, apps::Ending::Kind::kCrashed);
  // Must come before the end of the test, where `filler` is joined and the receiver may still be
  // blocked.
  let_records_pass();
}

TEST(RingReader, SkipsWhatTheWriterHasOverwritten) {
  const auto ring = [](const std::string& text, uint8_t index) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    // The index is stored as a little-endian word behind the text, as in the shared ring.
    bytes.insert(bytes.end(), {index, 0, 0, 0});
    return bytes;
  };
  // "aaa", "bbb", "ccc" and "dd" were written into 12 bytes.
  const auto lapped = ring("dd\0\0bbb\0ccc\0"s, 3);
  // The four texts took 4 + 4 + 4 + 3 = 15 bytes, so the index is 15 - 12 = 3 and "aaa" is gone. A
  // reader that is told of 15 new bytes may take only the last 12.
  EXPECT_THAT(apps::RingReader(lapped).take(15), ElementsAre("bbb", "ccc", "dd"));
  apps::RingReader late(lapped);
  // Bytes 0 to 7 held "aaa" and "bbb", and only the second is still there.
  EXPECT_THAT(late.take(8), ElementsAre("bbb"));
  EXPECT_THAT(late.take_rest(), ElementsAre("ccc", "dd"));
}

TEST_F(Log, TheListenerDoesNotWaitForAnEndingThreadThatLogs) {
  chatter();
  forward(Mode::kRecords);
  ASSERT_EQ(shell().set_logging(1 << 17, {"uthread.cpp"}), 0);
  // Each round calls from a new thread that ends right after its 40 lines, while their records may
  // still be on the way.
  for (int round = 0; round < 10; ++round) std::jthread([&] { EXPECT_EQ(log("brief", 40), 0); }).join();
  EXPECT_EQ(shell().stop_forwarding_log(), 0);
}

// Runs the same tests for the ring and for the records. What differs between the modes is only the
// parameter given to forward_log().
class EitherLog : public Log, public ::testing::WithParamInterface<Mode> {
 protected:
  static std::string tag(size_t thread) { return "thread-" + std::to_string(thread); }

  std::vector<std::jthread> chatter_on_eight_threads(int count) {
    // Opened here because the first use fills `chatter_` without a lock; the eight threads then
    // find it set.
    chatter();
    std::vector<std::jthread> threads(8);
    for (size_t index = 0; index < threads.size(); ++index)
      threads[index] = std::jthread([=, this] { log(tag(index), count); });
    return threads;
  }

  // Ends the shell by `end` while lines still flow: it waits for 200 of up to 16000. Calls that
  // the end cuts off may fail, so their results are not checked. The threads are joined on return,
  // after the shell has ended, and ending() leaves the verdict on that end to the caller.
  template <typename End>
  apps::Ending end_amid_chatter(End end) {
    forward(GetParam());
    const auto threads = chatter_on_eight_threads(2000);
    EXPECT_TRUE(wait_for_log("thread-", 200));
    end();
    return ending();
  }
};
INSTANTIATE_TEST_SUITE_P(Mode, EitherLog, ::testing::Values(Mode::kRing, Mode::kRecords),
                         [](const auto& each) { return each.param == Mode::kRing ? "Ring" : "Records"; });

TEST_P(EitherLog, LinesOfEightThreadsArriveInOrderWhileTheHeapGrows) {
  forward(GetParam());
  auto threads = chatter_on_eight_threads(2000);
  for (int round = 0; round < 20; ++round) EXPECT_EQ(chatter().call(kReverseGrowHeap, 16 << 20), 0);
  // Joins the threads, so that every line has been logged before forwarding stops.
  threads.clear();
  EXPECT_EQ(shell().stop_forwarding_log(), 0);
  for (size_t thread = 0; thread < 8; ++thread) EXPECT_TRUE(arrived(tag(thread), 2000)) << thread;
}

TEST_P(EitherLog, AnExitEndsTheProcessAmidLogging) {
  EXPECT_TRUE(end_amid_chatter([&] { shell().request_exit(); }).clean());
}

TEST_P(EitherLog, SoDoesTheDeathOfTheApplication) {
  EXPECT_TRUE(end_amid_chatter([&] { shell().process().hang_up(); }).clean());
}

TEST_P(EitherLog, SoDoesACrash) {
  EXPECT_EQ(end_amid_chatter([&] { shell().request_crash(); }).kind, apps::Ending::Kind::kCrashed);
}

// Each run is a fresh shell, since the lines at risk are those that are still waiting when it exits.
TEST(LogAtExit, ARecordLoggedJustBeforeAStopArrives) {
  for (int run = 0; run < 30; ++run) {
    std::mutex mutex;
    std::vector<std::string> texts;
    // Declared after the mutex and the list that the handler refers to, so the shell is destroyed
    // before them.
    apps::Shell shell({.file_root = KANDREL_TEST_LIBRARIES});
    const auto keep = [&](const LogLine& line) {
      const std::lock_guard guard(mutex);
      texts.push_back(line.text);
    };
    ASSERT_EQ(shell.forward_log(keep, {.mode = Mode::kRecords}), 0);
    const apps::Module chatter = shell.open(module_uri("reverse"));
    ASSERT_EQ(chatter.call(kReverseLog, kLevel, "last", 1), 0);
    EXPECT_TRUE(shell.stop().clean()) << "run " << run;
    const std::lock_guard guard(mutex);
    EXPECT_THAT(texts, Contains("last 0")) << "run " << run;
  }
}

// The application still holds the first record when the shell is told to exit, and lets it go only once the
// shell has ended.
TEST_F(Log, AStopEndsCleanlyThoughTheApplicationTakesNoMoreRecords) {
  chatter();
  start_slots(31);
  EXPECT_EQ(log("held", 2), 0);
  record_came->wait(false);
  // Waits for the process itself to end before it frees the receiver. A stop that needed the held
  // record to be taken would thus never finish by itself.
  const std::jthread release([&] {
    shell().process().wait();
    let_records_pass();
  });
  EXPECT_TRUE(shell().stop().clean());
}

// The service that stops the shell is the receiver of a record, so that record is still being sent, and only
// the listener, which runs the service, could take it.
TEST_F(Log, AStopFromAServiceDoesNotWaitForTheRecordsOfItsOwnThread) {
  chatter();
  std::vector<std::string> texts;  // the listener's until `stopped` is ready
  apps::Ending ended;
  std::chrono::steady_clock::duration took{};
  std::promise<void> stopped;
  const auto receive = [&](std::span<const char> bytes) {
    msgd_log_record record{};
    // Copies no more than a record, and a shorter one leaves zeros behind it. The message may fill
    // its field without a NUL, hence strnlen().
    std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
    texts.emplace_back(record.message, strnlen(record.message, sizeof record.message));
    if (texts.back() != "stop 0") return;
    const auto start = std::chrono::steady_clock::now();
    // Runs inside the service, so the record "stop 0" has not been answered yet.
    ended = shell().stop();
    took = std::chrono::steady_clock::now() - start;
    stopped.set_value();
  };
  shell().offer("olmimsgd_apps", {{0, receive}});
  const apps::Module legacy = shell().open("olmimsgd_olmi");
  uint32_t buffer = 0;
  ASSERT_EQ(legacy.call(0, 0, 1, 0, 31 * 258, out(buffer)), 0);
  ASSERT_EQ(log("before", 3), 0);
  ASSERT_EQ(log("stop"), 0);
  // Setting the promise is the listener's last step, so `texts`, `ended` and `took` may be read
  // without a lock from here on.
  stopped.get_future().wait();

  EXPECT_TRUE(ended.clean()) << ended;
  // Waiting for the record would take the whole second that the shell's exit gives the records before it.
  EXPECT_LT(took, std::chrono::seconds(1));
  std::vector<std::string> before;
  // The shell may add lines of its own, so only the numbered ones are compared, and these must
  // arrive although they were logged just before the stop.
  std::copy_if(texts.begin(), texts.end(), std::back_inserter(before),
               [](const std::string& text) { return text.starts_with("before "); });
  EXPECT_THAT(before, ElementsAre("before 0", "before 1", "before 2"));
}

// The shell writes this line, as many others, with a line break at its end.
TEST_P(EitherLog, NoLineEndsInALineBreak) {
  forward(GetParam());
  EXPECT_NE(shell().open_handle(module_uri("missing")).outcome(), 0);
  EXPECT_EQ(shell().stop_forwarding_log(), 0);
  const std::vector<LogLine> forwarded = *lines, kept = shell().log();
  // Both the forwarded lines and the log that the application keeps must hold the message without
  // its line break.
  for (const auto* each : {&forwarded, &kept}) {
    std::vector<std::string> texts;
    for (const LogLine& line : *each) texts.push_back(line.text);
    EXPECT_THAT(texts,
                ::testing::Contains(::testing::HasSubstr("cannot open the file ./libmissing_skel.so")));
    EXPECT_THAT(texts, ::testing::Each(::testing::Not(EndsWith("\n"))));
  }
}

TEST_P(EitherLog, StopWaitsForTheHandlerThatRunsWhenTheShellEnds) {
  chatter();
  std::promise<void> entered;
  std::once_flag first;
  std::atomic<bool> returned = false;
  const auto linger = [&](const LogLine& line) {
    if (line.text.find("lingering") == std::string::npos) return;
    // Only the first matching line lingers; a second set_value() would throw.
    std::call_once(first, [&] {
      entered.set_value();
      // Keeps the handler running until the process has ended. `returned` is then true after
      // stop() only if stop() waited for the handler too.
      shell().process().wait();
      returned = true;
    });
  };
  ASSERT_EQ(shell().forward_log(linger, {.mode = GetParam()}), 0);
  // On a thread of its own, as the call may not return before the shell ends.
  auto logging = std::async(std::launch::async, [&] { return log("lingering"); });
  entered.get_future().wait();
  EXPECT_TRUE(shell().stop().clean());
  EXPECT_TRUE(returned);
  logging.wait();
}

TEST_F(Log, AListedCodeOfADroppedLineCrashesWithoutAHang) {
  chatter();
  ASSERT_EQ(init3(4096), 0);
  ASSERT_EQ(shell().set_panic_codes({0x80000410}), 0);
  // The ring does not take level 4, so the line is dropped, yet its code is on the list. The call
  // then ends with 0x8000040d, as a call does that the panic above cuts off.
  EXPECT_EQ(log("filtered", 1, 4), 0x8000040d);
  EXPECT_EQ(ending().kind, apps::Ending::Kind::kCrashed);
}

}  // namespace
}  // namespace kandrel::test
