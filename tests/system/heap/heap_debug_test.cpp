// The heap's controls and debugging aids, as a hosted library and its author meet them.
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "tests/support/shared_buffer.h"
#include "tests/support/system_test.h"
#include "tests/support/temporary_folder.h"
#include "tests/system/heap/heap_user.h"

namespace kandrel::test {
namespace {

namespace fs = std::filesystem;
using testing::AllOf;
using testing::ContainsRegex;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;

constexpr uint32_t kMb = 1 << 20;
constexpr uint32_t kDetectUaf = 1 << 16;
// The two leak modes are the values 1 and 2 of one field that starts at bit 19. Setting both gives
// 3, a value of its own, which the shell refuses.
constexpr uint32_t kLeaksPerLibrary = 1 << 19;
constexpr uint32_t kLeaksPerProcess = 2 << 19;
// The level has the three bits 13 to 15: caller_level(3) is 0x6000, while a level of 8 would be
// 0x10000 and so set kDetectUaf instead.
constexpr uint32_t caller_level(uint32_t level) { return level << 13; }
constexpr uint32_t depth(uint32_t frames) { return frames << 21; }

// One block as the dump file holds it, 8 + 8 + 28 + 4 + 1 + 1 = 50 bytes. Without the packing the
// compiler would pad it to 56 and dump() would misread the file. A packed field can't be bound to
// a reference, so the tests write +record.size to hand the matchers a copy.
struct [[gnu::packed]] Record {
  uint64_t address;
  uint64_t size;
  uint32_t callers[7];
  uint32_t sequence;
  uint8_t section;
  uint8_t flags;
};

struct Dump {
  std::string text;  // before "Blockinfo:\n"
  std::vector<Record> records;

  std::vector<uint32_t> pointers() const {
    std::vector<uint32_t> all;
    // A record holds the address of the block's header; the pointer the library got lies 16 bytes
    // behind it.
    for (const Record& record : records) all.push_back(static_cast<uint32_t>(record.address) + 16);
    return all;
  }

  Record of(uint32_t pointer) const {
    for (const Record& record : records) {
      if (record.address + 16 == pointer) return record;
    }
    throw std::runtime_error("the block is not in the dump");
  }
};

// stats() fills this by position from words 1 to 5 of the returned record, so the order of the
// fields matters.
struct Stats {
  uint64_t free, used, sections_left, sections_added, grow_size;
};

class HeapDebug : public SystemTest {
 protected:
  using Words = std::array<uint64_t, 7>;  // a request or a query

  HeapDebug() { settings.file_root = root_.path(); }

  void TearDown() override {
    // The library has to be closed before the base class tears down, while the shell that holds it
    // is still there.
    foo.reset();
    SystemTest::TearDown();
  }

  // A copy of the test library, which the shell takes for one of its own.
  apps::Module open(const std::string& file) {
    // The copy fails if the file exists, so a test can open each name once. The distinct names let
    // the dumps tell the libraries apart.
    fs::copy_file(fs::path(KANDREL_TEST_LIBRARIES) / "libheap_user_skel.so", root() / file);
    return shell().open("file:///" + file + "?heap_user_skel_handle_invoke&_modver=1.0");
  }

  void start(uint32_t attributes = 0) {
    // The attributes are set before open() reaches for the shell. A test that changes other
    // settings does so before start(), too.
    settings.attributes = attributes;
    foo.emplace(open("libfoo_skel.so"));
  }

  // Size limit, largest and smallest block, length limit, trigger length, trigger period.
  void start_quarantine(const std::vector<uint32_t>& limits) {
    // The limits travel in the shared buffer, apart from the attributes; the quarantine itself
    // still needs kDetectUaf.
    settings.shared_buffer = SharedBufferBuilder().words(8, limits).bytes;
    start(kDetectUaf);
  }

  // Sends the three words and takes the two that run() in heap_user.c expects, whatever the method
  // uses of them. The next call may overwrite `answer`, so a test copies what it needs later.
  apps::Result run(HeapUserMethod method, uint32_t first = 0, uint32_t second = 0, uint32_t third = 0) {
    return foo->invoke(method, {in(std::array{first, second, third}), out(answer)});
  }

  // Returns the last of `count` blocks, none of which is freed. Afterwards answer[1] is the
  // address of the function that allocated them.
  uint32_t leak(uint32_t size, uint32_t count = 1) {
    EXPECT_EQ(run(kHeapLeak, size, count), 0);
    return answer[0];
  }

  // Leaves `answer` alone, so that the last result from foo stays valid, and touches no member, so
  // that several threads can call it at once.
  static apps::Result other(const apps::Module& library, HeapUserMethod method, uint32_t first,
                            uint32_t second) {
    std::array<uint32_t, 2> ignored{};
    return library.invoke(method, {in(std::array{first, second, 0U}), out(ignored)});
  }

  // The whole record comes back in `returned`: word 0 is the kind of request, and the results
  // start at word 1.
  apps::Result send(HeapUserMethod method, const Words& record) {
    return foo->invoke(method, {in(record), out(returned)});
  }

  Stats stats() {
    EXPECT_EQ(send(kHeapInfo, {1}), 0);
    return {returned[1], returned[2], returned[3], returned[4], returned[5]};
  }

  // For what another thread of the shell brings about.
  template <typename Condition>
  static bool comes_true(Condition holds) {
    // The heap does some of its work on another thread, so the condition is polled. After 30
    // seconds the result is false and the caller's own check reports the failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!holds()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

  // The names of the dump files, with "P" for the process id.
  std::map<std::string, fs::path> dump_files() const {
    std::map<std::string, fs::path> files;
    for (const fs::path& path : fs::directory_iterator(root_.path())) {
      // The folder also holds the copied libraries and, in some tests, subfolders.
      if (path.extension() != ".csv") continue;
      std::string name = path.filename();
      const size_t id = name.find("info_") + 5;
      // With process id 4711, wosk_leak_block_info_4711_marker_2.csv gets the key
      // wosk_leak_block_info_P_marker_2.csv, so tests can name a file without knowing the id.
      files[name.replace(id, name.find('_', id) - id, "P")] = path;
    }
    return files;
  }

  Dump dump(const std::string& name) const {
    // A name that isn't there makes at() throw, which fails the test.
    std::ifstream file(dump_files().at(name), std::ios::binary);
    const std::string all(std::istreambuf_iterator<char>(file), {});
    const size_t mark = all.find("Blockinfo:\n");
    Dump result = {all.substr(0, mark)};
    // A dump without the mark is text alone, and has no records.
    if (mark == std::string::npos) return result;
    // The mark is 11 characters long, and binary records follow it directly.
    const std::string_view bytes = std::string_view(all).substr(mark + 11);
    EXPECT_EQ(bytes.size() % 50, 0U);
    result.records.resize(bytes.size() / 50);
    std::copy_n(bytes.data(), result.records.size() * 50, reinterpret_cast<char*>(result.records.data()));
    return result;
  }

  // The shell crashes with a whole report, after a fatal line that matches.
  LogLine expect_crash(const char* pattern) {
    // Checks the ending first, then the report, and last looks for the first line of level 4 that
    // matches. Without one it records a failure and returns an empty line, so callers can still
    // compare its fields.
    EXPECT_EQ(ending().kind, apps::Ending::Kind::kCrashed);
    EXPECT_THAT(shell().crash_report(), HasSubstr("End of Crash Report"));
    for (const LogLine& line : shell().log()) {
      if (line.level == 4 && testing::Value(line.text, ContainsRegex(pattern))) return line;
    }
    ADD_FAILURE() << "no fatal line with " << pattern;
    return {};
  }

  void expect_heap_assertion() { EXPECT_EQ(expect_crash("In task 0x.*Assertion.*failed").file, "wosk_heap"); }

  // A recorded caller is a return address, which lies behind the start of the function. The
  // allocating function is small enough for 64 bytes to cover it.
  static auto inside(uint32_t function) { return AllOf(testing::Gt(function), testing::Lt(function + 64)); }

  const fs::path& root() const { return root_.path(); }

  std::optional<apps::Module> foo;
  std::array<uint32_t, 2> answer{};
  Words returned{};

 private:
  TemporaryFolder root_;
};

TEST_F(HeapDebug, TheFiguresFollowTheAllocations) {
  start();
  const Stats before = stats();
  EXPECT_EQ(before.sections_left, 254U);
  EXPECT_EQ(before.sections_added, 0U);
  EXPECT_EQ(before.grow_size, 0x80000U);
  leak(1);
  // The used figure counts the bytes asked for, without rounding: 1 here, then 100 more for the
  // aligned block.
  EXPECT_EQ(stats().used, before.used + 1);
  ASSERT_EQ(run(kHeapAlign, 64, 100), 0);
  EXPECT_EQ(answer[0] % 64, 0U);
  EXPECT_EQ(stats().used, before.used + 101);

  ASSERT_EQ(run(kHeapCycle, 50000, 1), 0);
  ASSERT_EQ(send(kHeapInfo, {2, 0x7777777700000000}), 0);
  // Kind 2 reports the peak: the 101 bytes still held plus the 50000 that were held for a moment.
  // Only the low half of the word is written, so the pattern in the high half must survive.
  EXPECT_EQ(returned[1], 0x7777777700000000 + before.used + 50101);
  foo.reset();
  shell().stop();
  EXPECT_THAT(dump_files(), IsEmpty());
}

TEST_F(HeapDebug, WrongRequestsAreRefused) {
  start();
  for (uint32_t call = 0; call < 3; ++call) EXPECT_EQ(run(kHeapPassNull, call), 0x8000040e) << call;
  EXPECT_EQ(send(kHeapInfo, {3}), 0x8000046c);
  // Request 8 takes a low and a high threshold. A low one above the high one (2 and 1) is refused,
  // and 0x2000000 is the largest high one accepted, since one byte more is an error.
  const struct {
    Words request;
    uint32_t answer;
  } cases[] = {
      {{0}, 0x80000414},
      {{9}, 0x80000414},
      {{2, 2}, 0x8000046c},
      {{2, 0x10001}, 1},  // the first instance, without the per-process mode
      {{8, 0, 0x2000001}, 0x8000040e},
      {{8, 2, 1}, 0x8000040e},
      {{8, 0, 0x2000000}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(send(kHeapRequest, c.request), c.answer) << c.request[0];
  EXPECT_EQ(run(kHeapThresholds, 0, 4096), 0);
}

TEST_F(HeapDebug, MappingRequestsReachTheProcess) {
  start();
  ASSERT_EQ(send(kHeapRequest, {5, 4096}), 0);
  // Copied because the next send() overwrites `returned`.
  const uint64_t address = returned[3];
  EXPECT_NE(address, 0U);
  EXPECT_EQ(send(kHeapRequest, {6, address, 4096}), 0);
}

TEST_F(HeapDebug, TheGrowthSizeAndTheRecycleThresholdsReplaceEachOther) {
  start();
  // Each row is smallest, largest and the expected size, which fits the default 0x80000 raised to
  // the smallest and then cut to the largest: 2 MB is cut to 1 MB, 0x80000 is cut to 256 KB, and
  // 0x80000 is raised to 1 MB.
  const uint32_t cases[][3] = {{2 * kMb, kMb, kMb}, {0, kMb / 4, kMb / 4}, {kMb, 4 * kMb, kMb}};
  for (const auto& [smallest, largest, size] : cases) {
    EXPECT_EQ(run(kHeapGrowSize, smallest, largest), 0);
    EXPECT_EQ(stats().grow_size, size);
    // Request 8 with both thresholds zero brings the default growth size back.
    EXPECT_EQ(send(kHeapRequest, {8}), 0);
    EXPECT_EQ(stats().grow_size, 0x80000U);
  }
}

TEST_F(HeapDebug, RegionsBelowTheHighThresholdAreKeptForReuse) {
  settings.process.heap_size = 2 * kMb;
  start();
  ASSERT_EQ(send(kHeapRequest, {8, 0, 8 * kMb}), 0);
  // Takes up so much of the starting heap that the next block of this size needs a new region, as
  // the first total shows.
  leak(0xF0000);
  const size_t idle = shell().shared_bytes_in_use();
  // Rounds to the nearest megabyte, since a region is a little larger than its block: 0x3E0000
  // bytes count as 4.
  const auto mapped = [&] { return (shell().shared_bytes_in_use() - idle + kMb / 2) / kMb; };

  std::vector<uint32_t> blocks;
  std::vector<size_t> totals;
  for (const uint32_t size : {0xF0000, 0x3E0000, 0x1F0000, 0x4E0000}) {
    blocks.push_back(leak(size));
    totals.push_back(mapped());
  }
  EXPECT_THAT(totals, ElementsAre(1, 5, 7, 12));
  for (const uint32_t block : blocks) ASSERT_EQ(run(kHeapFree, block), 0);
  // The regions of 1, 4 and 2 MB stay, 7 in all and under the threshold of 8. Keeping the one of 5
  // MB as well would make 12, so it goes back.
  ASSERT_TRUE(comes_true([&] { return mapped() == 7; })) << mapped();

  const Stats before = stats();
  leak(0x180000);
  const Stats after = stats();
  EXPECT_EQ(mapped(), 7U);
  // The 1.5 MB block doesn't fit the kept region of 1 MB and gets the one of 4 MB. Free and used
  // bytes together grow by that region less 32 bytes, while the mapped total stays at 7.
  EXPECT_EQ(after.free + after.used - before.free - before.used, 0x400000U - 32);
  EXPECT_EQ(after.sections_left, 253U);
}

TEST_F(HeapDebug, TheObjectCacheHoldsFreedBlocksUntilItIsDeleted) {
  start(depth(4));
  const uint64_t used = stats().used;
  EXPECT_EQ(run(kHeapDeleteCache), 1);
  // A largest block of 1024 bytes is the limit, and a second cache is refused while the first
  // exists.
  EXPECT_EQ(run(kHeapCreateCache, kMb, 1025), 1);
  EXPECT_EQ(run(kHeapCreateCache, kMb, 1024), 0);
  EXPECT_EQ(run(kHeapCreateCache, kMb, 1024), 1);
  const uint32_t block = leak(1);
  ASSERT_EQ(run(kHeapFree, block), 0);
  // The freed block still counts as used: 1 byte asked for and 20 for its call stack.
  EXPECT_EQ(stats().used, used + 21);

  // Where the block named its call-stack record, it now has a list link.
  ASSERT_EQ(send(kHeapRequest, {1}), 0);
  const std::string name = dump_files().begin()->first;
  EXPECT_THAT(name, ContainsRegex("^wosk_block_info_P_all_blocks_[0-9]+.csv$"));
  EXPECT_EQ(+dump(name).of(block).callers[1], 0U);

  EXPECT_EQ(run(kHeapDeleteCache), 0);
  EXPECT_EQ(stats().used, used);
}

TEST_F(HeapDebug, ASecondFreeIsAnAssertion) {
  start();
  const uint32_t block = leak(64);
  leak(64);
  ASSERT_EQ(run(kHeapFree, block), 0);
  EXPECT_NE(run(kHeapFree, block), 0);
  expect_heap_assertion();
}

TEST_F(HeapDebug, SoIsAFreeNextToADamagedHeader) {
  start(kLeaksPerProcess);  // whose dump must not hold the crash up
  const uint32_t block = leak(4096);
  // The blocks must be neighbours, 4096 bytes and a 16-byte header apart, or the fill below would
  // miss the second block's header.
  ASSERT_EQ(leak(4096), block + 4112);
  ASSERT_EQ(run(kHeapFill, block + 4096, 0xFF, 16), 0);
  EXPECT_NE(run(kHeapFree, block), 0);
  expect_heap_assertion();
}

TEST_F(HeapDebug, ALibrarysLeaksAreWrittenAtItsClose) {
  start(kLeaksPerLibrary | kDetectUaf);
  std::optional<apps::Module> bar = open("libbar_skel.so");
  ASSERT_EQ(other(*bar, kHeapCycle, 40, 1), 0);
  ASSERT_EQ(run(kHeapCycle, 200, 1), 0);  // a quarantine would keep it, but the leak mode rules that out
  const uint32_t block = leak(100);
  // The number at the end of the file name follows the order of closing, so foo gets 0 and bar
  // gets 1.
  foo.reset();
  bar.reset();

  const Dump leaks = dump("wosk_leak_block_info_P_libfoo_skel.so_0.csv");
  EXPECT_THAT(leaks.text, AllOf(ContainsRegex("^_rtld_anonymous : 0x[0-9a-f]+:0x[0-9a-f]+ \n"),
                                ContainsRegex("libbar_skel.so : 0x[0-9a-f]+:0x[0-9a-f]+ \n"),
                                ContainsRegex("\nkandrel_shell : [0-9a-f]+00000:[0-9a-f]+\n"),
                                EndsWith("\nnum_call_stack : 0 \n")));
  ASSERT_THAT(leaks.pointers(), ElementsAre(block));
  const Record record = leaks.records[0];
  EXPECT_EQ(+record.size, 100U);
  EXPECT_THAT(+record.callers[0], inside(answer[1]));
  // The low four bits match the padding: 100 bytes round up to 112, which leaves 12.
  EXPECT_EQ(record.flags & 0xF, 12);
  EXPECT_THAT(dump("wosk_leak_block_info_P_libbar_skel.so_1.csv").pointers(), IsEmpty());
}

TEST_F(HeapDebug, ALibraryInAFolderIsFoundToo) {
  fs::create_directory(root() / "sub");
  start(kLeaksPerLibrary | depth(4));
  leak(100);
  // The module is a temporary, so the library is closed by the end of this statement and its dump
  // is there for the next one. foo stays open, which leaves number 0 to bar.
  ASSERT_EQ(other(open("./sub/libbar_skel.so"), kHeapLeak, 7, 1), 0);
  const Dump leaks = dump("wosk_leak_block_info_P_libbar_skel.so_0.csv");
  ASSERT_EQ(leaks.records.size(), 1U);
  // The 7 bytes asked for and 20 for the call stack.
  EXPECT_EQ(+leaks.records[0].size, 27U);
}

TEST_F(HeapDebug, AMarkerSelectsTheLaterBlocksWhoseCallStackIsIntact) {
  start(depth(4));
  leak(10);
  // Without an argument, request 2 sets a marker and returns it in the high half of word 1. Here
  // that is marker 2; 0x20001 below asks for the dump of what came after it.
  ASSERT_EQ(send(kHeapRequest, {2}), 0);
  EXPECT_EQ(returned[1], 0x20000U);
  const uint32_t damaged = leak(12);
  // The call stack's 20 bytes start right behind the 12 of the block, so offsets 20 to 22 damage
  // the stack and not the block's own data.
  ASSERT_EQ(run(kHeapFill, damaged + 20, 0x55, 3), 0);
  const uint32_t last = leak(8, 2500);
  const uint32_t function = answer[1];

  ASSERT_EQ(send(kHeapRequest, {2, 0x20001}), 0);
  const Dump leaks = dump("wosk_leak_block_info_P_marker_2.csv");
  const std::vector<uint32_t> pointers = leaks.pointers();
  // Exactly the last 2500 blocks: the first lies before the marker, and the damaged one is left
  // out.
  EXPECT_EQ(pointers.size(), 2500U);
  EXPECT_EQ(std::set(pointers.begin(), pointers.end()).size(), 2500U);
  EXPECT_THAT(leaks.text, EndsWith("num_call_stack : 4 \n"));
  EXPECT_THAT(+leaks.of(last).callers[1], inside(function));
  // A depth of 4 fills callers 0 to 3 and leaves the next one zero.
  EXPECT_EQ(+leaks.of(last).callers[4], 0U);

  ASSERT_EQ(send(kHeapRequest, {1}), 0);
  const Dump all = dump(dump_files().begin()->first);
  // In the full dump the damaged block appears with the address of its call-stack record, 12 bytes
  // in, in place of a caller.
  EXPECT_EQ(+all.of(damaged).callers[0], damaged + 12);
  EXPECT_EQ(all.records.back().flags & 0x60, 0x60) << "the free rest of the heap";
}

TEST_F(HeapDebug, ACallerLevelNamesTheCallerOfTheFunctionThatAllocated) {
  start(caller_level(3));
  const uint32_t block = leak(100);
  const uint32_t function = answer[1];
  ASSERT_EQ(send(kHeapRequest, {1}), 0);
  const Dump all = dump(dump_files().begin()->first);
  std::smatch range;
  ASSERT_TRUE(std::regex_search(all.text, range, std::regex("libfoo_skel.so : 0x([0-9a-f]+):0x([0-9a-f]+)")));
  const uint32_t caller = all.of(block).callers[0];
  // The caller must lie in the library but outside the small function that called malloc, which
  // puts it in that function's caller.
  EXPECT_THAT(caller, AllOf(testing::Gt(std::stoul(range[1], nullptr, 16)),
                            testing::Lt(std::stoul(range[2], nullptr, 16)), testing::Not(inside(function))));
}

TEST_F(HeapDebug, AFinaliserCanAskForADumpWhileTheLoaderHoldsItsLock) {
  start();
  const uint32_t block = leak(100);
  ASSERT_EQ(run(kHeapDumpAtUnload), 0);
  // Closing the library runs its destructor, which asks for the dump. The map must still name the
  // library at that point.
  foo.reset();
  ASSERT_EQ(dump_files().size(), 1U);
  const Dump all = dump(dump_files().begin()->first);
  EXPECT_THAT(all.text, HasSubstr("libfoo_skel.so : "));
  EXPECT_EQ(+all.of(block).size, 100U);
}

TEST_F(HeapDebug, ADumpIsAppendedToItsFileOrGoesToTheSecondFolder) {
  start();
  const Words dump_marker = {2, 0x20001};
  ASSERT_EQ(send(kHeapRequest, dump_marker), 0);
  const fs::path file = dump_files().at("wosk_leak_block_info_P_marker_2.csv");
  const uintmax_t size = fs::file_size(file);
  ASSERT_EQ(send(kHeapRequest, dump_marker), 0);
  // Nothing is allocated between the two requests, so the second dump has the size of the first
  // and the file doubles.
  EXPECT_EQ(fs::file_size(file), 2 * size);

  fs::remove(file);
  // A folder in the file's place makes it impossible to open for writing. The request then fails
  // until the second folder exists.
  fs::create_directory(file);
  EXPECT_EQ(send(kHeapRequest, dump_marker), 1);
  const fs::path second_folder = root() / "data/vendor/wosk_debug";
  fs::create_directories(second_folder);
  ASSERT_EQ(send(kHeapRequest, dump_marker), 0);
  EXPECT_EQ(fs::file_size(second_folder / file.filename()), size);
}

TEST_F(HeapDebug, TheProcessesLeaksAreWrittenAtItsExit) {
  start(kLeaksPerProcess);
  const uint32_t block = leak(100);
  foo.reset();
  ASSERT_TRUE(shell().stop().clean());
  // The exit writes two files: this one has the map and no blocks, and the one without a number
  // has the leaked blocks.
  const Dump map = dump("wosk_leak_block_info_P_app_end_0.csv");
  EXPECT_THAT(map.text, AllOf(HasSubstr("libfoo_skel.so : "), EndsWith("num_call_stack : 0 \n")));
  EXPECT_THAT(map.pointers(), IsEmpty());
  EXPECT_THAT(+dump("wosk_leak_block_info_P_app_end.csv").of(block).callers[0], inside(answer[1]));
}

TEST_F(HeapDebug, OnlyALibraryThatIsOpenedAloneStartsTheProcessesLeakTracking) {
  settings.attributes = kLeaksPerProcess;
  {
    // With another module open first, the library is not alone and no tracking starts. Both are
    // closed at the end of the scope, before the check.
    const apps::Module built_in = shell().open("olmi_current_process");
    const apps::Module library = open("libfoo_skel.so");
  }
  EXPECT_THAT(dump_files(), IsEmpty());
  open("libbar_skel.so");
  EXPECT_THAT(dump_files(), testing::SizeIs(1));
}

TEST_F(HeapDebug, AWriteToAFreedBlockIsFound) {
  start(kDetectUaf);
  const uint32_t block = leak(64);
  const uint32_t function = answer[1];
  ASSERT_EQ(run(kHeapFill, block, 0, 64), 0);
  ASSERT_EQ(run(kHeapFree, block), 0);
  ASSERT_EQ(run(kHeapFill, block + 8, 1, 1), 0);
  // More freed blocks make the quarantine check its contents. The shell may die during this call,
  // so its result is not tested.
  run(kHeapCycle, 64, 32);
  expect_crash("Use after free detected!!");
  const Dump found = dump("wosk_uaf_block_info_P_app_end.csv");
  ASSERT_THAT(found.pointers(), ElementsAre(block));
  EXPECT_THAT(+found.records[0].callers[0], inside(function));
}

TEST_F(HeapDebug, ThePeriodFindsAWriteToTheTailOfAShrunkBlock) {
  // A trigger length of 16 is out of reach for the single block kept here, so only the period can
  // start the check.
  settings.shared_buffer = SharedBufferBuilder().words(8, {0, 0, 0, 0, 16, 1000}).bytes;
  start(kDetectUaf | depth(4));
  const uint32_t block = leak(1000);
  ASSERT_EQ(run(kHeapFill, block, 0, 1000), 0);
  ASSERT_EQ(run(kHeapResize, block, 12), 0);
  run(kHeapFill, block + 500, 1, 1);
  expect_crash("Use after free detected!!");
  // The shrunk block takes 12 bytes and 20 for its call stack, 32 in all. The tail's header
  // follows, and its pointer is 16 bytes further, at 48.
  EXPECT_THAT(dump("wosk_uaf_block_info_P_app_end.csv").pointers(), ElementsAre(block + 48));
}

TEST_F(HeapDebug, ABlockIsCheckedAtItsReleaseAndTheDumpNamesEveryOtherDamagedOne) {
  // At most three blocks are held and the trigger length of 1000 is never reached, so the third
  // block forces out the first, which is checked as it leaves.
  start_quarantine({0, 0, 3000, 3, 1000, 0});
  const uint32_t blocks[] = {leak(3000), leak(3000)};
  for (const uint32_t block : blocks) {
    ASSERT_EQ(run(kHeapFill, block, 0, 3000), 0);
    ASSERT_EQ(run(kHeapFree, block), 0);
    // The last byte of the block, so a check that stopped early would miss the write.
    ASSERT_EQ(run(kHeapFill, block + 2999, 1, 1), 0);
  }
  run(kHeapCycle, 3000, 1);
  expect_crash("Use after free detected!!");
  EXPECT_THAT(dump("wosk_uaf_block_info_P_app_end.csv").pointers(), ElementsAre(blocks[1], blocks[0]));
}

class SecondUse : public HeapDebug, public testing::WithParamInterface<HeapUserMethod> {};

TEST_P(SecondUse, OfAQuarantinedBlockIsAnAssertion) {
  start(kDetectUaf);
  const uint32_t block = leak(64);
  ASSERT_EQ(run(kHeapFree, block), 0);
  // These blocks join the quarantine behind the first one, which must not be handed out again. The
  // 16 below is the new size for the resize, and the free ignores it.
  ASSERT_EQ(run(kHeapCycle, 64, 3), 0);
  EXPECT_NE(run(GetParam(), block, 16), 0);
  expect_heap_assertion();
}
INSTANTIATE_TEST_SUITE_P(HeapDebug, SecondUse, testing::Values(kHeapFree, kHeapResize));

TEST_F(HeapDebug, ALeakModeOfThreeIsRefusedAndLeavesTheQuarantineOn) {
  start(kLeaksPerLibrary | kLeaksPerProcess | kDetectUaf);
  const uint64_t idle = stats().used;
  ASSERT_EQ(run(kHeapCycle, 64, 1), 0);
  // The freed block still counts as used, so the quarantine is at work although the leak mode was
  // refused.
  EXPECT_EQ(stats().used, idle + 64);
  leak(100);
  foo.reset();
  EXPECT_THAT(dump_files(), IsEmpty());
}

TEST_F(HeapDebug, TheQuarantineKeepsToItsLimits) {
  start_quarantine({10000, 4016, 1024, 4, 1000, 0});
  const uint64_t idle = stats().used;
  const auto kept = [&] { return stats().used - idle; };
  // The limits apply to the rounded size with its 16-byte header: 992 gives 1008, below 1024, and
  // 4001 gives 4032, above 4016. The sizes 1008 and 4000 used below give exactly 1024 and 4016.
  ASSERT_EQ(run(kHeapCycle, 992, 1), 0);
  ASSERT_EQ(run(kHeapCycle, 4001, 1), 0);
  EXPECT_EQ(kept(), 0U) << "too small and too large";

  ASSERT_EQ(run(kHeapCycle, 1008, 1), 0);
  ASSERT_EQ(run(kHeapCycle, 2000, 2), 0);
  EXPECT_EQ(kept(), 5008U);
  ASSERT_EQ(run(kHeapCycle, 4000, 1), 0);
  EXPECT_TRUE(comes_true([&] { return kept() == 8000; })) << "the fourth block frees the oldest";
  // With this block 12000 bytes would be held. Dropping the two of 2000 gets below the limit of
  // 10000, and one block more, the older 4000, leaves 4000.
  ASSERT_EQ(run(kHeapCycle, 4000, 1), 0);
  EXPECT_TRUE(comes_true([&] { return kept() == 4000; })) << "below the size limit, and one block more";
}

TEST_F(HeapDebug, TheQuarantineWorksBesideCallStacksAndTheObjectCache) {
  start(kDetectUaf | depth(4));
  const uint64_t idle = stats().used;
  ASSERT_EQ(run(kHeapCreateCache, kMb, 1024), 0);
  ASSERT_EQ(run(kHeapChurn, 5000), 0);
  ASSERT_EQ(run(kHeapDeleteCache), 0);
  ASSERT_EQ(run(kHeapChurn, 1000), 0);
  // At most 255 blocks may remain, each up to the 96 bytes that churn() asks for and 20 for its
  // call stack.
  EXPECT_TRUE(comes_true([&] { return stats().used <= idle + 255 * (96 + 20); }));
  EXPECT_THAT(dump_files(), IsEmpty());
}

TEST_F(HeapDebug, FourBusyThreadsRaiseNoFalseAlarm) {
  start(kDetectUaf);
  const uint64_t idle = stats().used;
  {
    // The threads join at the end of this scope, so the figures are read after the last call. Each
    // uses other(), because run() would have them all write to `answer`.
    std::vector<std::jthread> threads;
    for (uint32_t seed = 0; seed < 4; ++seed) {
      threads.emplace_back([&, seed] { EXPECT_EQ(other(*foo, kHeapChurn, 100'000, seed), 0); });
    }
  }
  EXPECT_TRUE(comes_true([&] { return stats().used <= idle + 255 * 96; }));
  EXPECT_THAT(dump_files(), IsEmpty());
}

}  // namespace
}  // namespace kandrel::test
