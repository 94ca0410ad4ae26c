// Damage to a heap ends in a fatal line and an exception. A thread raises only one, so each case is a test.
#include "tests/support/exceptions.h"
#include "tests/support/log_capture.h"
#include "tests/unit/heap/test_heap.h"

namespace kandrel::test {
namespace {

using ::testing::MatchesRegex;

// Three small blocks in a row.
struct Scene {
  // The blocks are 32 bytes each and lie directly behind one another, so the 16 bytes after a's
  // own are the header of b.
  TestHeap heap;
  void* a = heap.malloc(16);
  void* b = heap.malloc(16);
  void* c = heap.malloc(16);

  void park(void* ptr) const {
    mem_objcache_create(heap, 1, 64);  // full after this block
    heap.free(ptr);
  }
};

struct Damage {
  const char* name;
  // A plain function pointer, so the actions capture nothing and get their heap from the scene.
  void (*act)(Scene&);
  const char* line;  // a pattern for what follows "Assertion "
};

// Lets the test framework show a case by its name instead of its raw bytes.
void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.name; }

constexpr char kFreeGuard[] =
    R"(!INTEGRITY_CHECK_ON_FREE_HEADER\(heap_ptr->magic_num_free, pblk\) failed\.heap heap_ptr is 0x\w+ and pblk is 0x\w+)";

// A parked block still carries the guard of a used one.
constexpr char kUsedGuard[] =
    R"(!INTEGRITY_CHECK_ON_USED_HEADER\(heap_ptr->magic_num_used, pblk\) failed\.heap heap_ptr is 0x\w+ and pblk is 0x\w+)";

const Damage kDamages[] = {
    {"DoubleFree",
     [](Scene& s) {
       // Both neighbours are in use, so b is not merged and its header still says that it is free.
       s.heap.free(s.b);
       s.heap.free(s.b);
     },
     R"(!theBlock->free_flag failed\. heap is 0x\w+ and theBlock is 0x\w+)"},
    {"DoubleFreeAfterAMerge",
     [](Scene& s) {
       // Here b is merged into a and stops being a block. What stands where its header was is no
       // longer one, and its size is what gives it away.
       s.heap.free(s.a);
       s.heap.free(s.b);
       s.heap.free(s.b);
     },
     R"(forw_offset >= sizeof\(freeBlockList\) failed.*)"},
    {"DoubleFreeOfACachedBlock",
     [](Scene& s) {
       s.park(s.b);
       s.heap.free(s.b);
     },
     "!theBlock->obj_flag failed.*"},
    {"ReallocOfACachedBlock",
     [](Scene& s) {
       s.park(s.b);
       s.heap.realloc(s.b, 100);
     },
     R"(!\(theBlock->obj_flag\) failed.*)"},
    {"ReallocOfAFreeBlock",
     [](Scene& s) {
       s.heap.free(s.b);
       s.heap.realloc(s.b, 100);
     },
     R"(!\(theBlock->free_flag\) failed\.heap heap_ptr is 0x\w+ and theBlock is 0x\w+)"},
    {"ChangedSize",
     [](Scene& s) {
       // The guard covers the size, so a changed size does not match it any more.
       header(s.b).forw_offset = 64;
       s.heap.free(s.b);
     },
     "!INTEGRITY_CHECK_ON_USED_HEADER.*"},
    {"SizeThatWraps",
     [](Scene& s) {
       // As an unsigned offset this wraps, and the next block would lie 32 bytes before this one.
       header(s.b).forw_offset = -32;
       s.heap.free(s.b);
     },
     "FRD_OFFSET_CHECK_SECTIONS.*"},
    {"OwnHeaderOverrun",
     [](Scene& s) {
       // Sixteen bytes belong to a, and the other sixteen are the header of b.
       std::memset(s.a, 0xFF, 32);
       s.heap.free(s.b);
     },
     R"(BOUNDARY_CHECK_SECTIONS\(theBlock.*)"},
    {"NextHeaderOverrun",
     [](Scene& s) {
       // With all bits set the next block claims to be free, so it is held against the guard of a
       // free block. Zeroes claim that it is in use, and the next case meets the other guard.
       std::memset(s.a, 0xFF, 32);
       s.heap.free(s.a);
     },
     "!INTEGRITY_CHECK_ON_FREE_HEADER.*"},
    {"NextHeaderCleared",
     [](Scene& s) {
       std::memset(s.a, 0, 32);
       s.heap.free(s.a);
     },
     "!INTEGRITY_CHECK_ON_USED_HEADER.*"},
    {"BlockOfAnotherHeap", [](Scene& s) { TestHeap().free(s.b); }, R"(BOUNDARY_CHECK_SECTIONS\(theBlock.*)"},
    {"FreeBlockOfAChangedSize",
     [](Scene& s) {
       s.heap.free(s.b);
       header(s.b).forw_offset = 64;
       s.heap.malloc(16);
     },
     kFreeGuard},
    {"FreeBlockOfAChangedSizeFoundByFirstFit",
     [](Scene&) {
       // 32784 + 32 + 32 bytes. No bin above that of the large block has anything in it, so the
       // request walks the bin itself, and the changed size of 32800 is large enough to be chosen.
       const TestHeap heap(32848);
       void* const large = heap.malloc(32768);
       heap.malloc(16);
       heap.free(large);
       header(large).forw_offset = 32800;
       heap.malloc(32768);
     },
     kFreeGuard},
    {"FreeBlockOfAChangedSizeBeforeOneThatLeavesItsBin",
     [](Scene&) {
       const TestHeap heap;
       // The fourth block keeps the third from merging with the rest of the heap. The first and
       // third then share a bin, with the third in front because it was freed last.
       void* const blocks[] = {heap.malloc(16), heap.malloc(16), heap.malloc(16), heap.malloc(16)};
       heap.free(blocks[0]);
       heap.free(blocks[2]);
       header(blocks[2]).forw_offset = 64;
       heap.free(blocks[1]);
     },
     kFreeGuard},
    {"FreeBlockOfAChangedSizeBeforeOneThatIsFreed",
     [](Scene& s) {
       s.heap.free(s.a);
       header(s.a).forw_offset = 64;
       s.heap.free(s.b);
     },
     R"(!INTEGRITY_CHECK_ON_FREE_HEADER\(heap_ptr->magic_num_free, pblk\) failed\. heap is 0x\w+ and pblk is 0x\w+)"},
    {"ParkedBlockOfAChangedSize",
     [](Scene& s) {
       s.park(s.b);
       header(s.b).forw_offset = 64;
       s.heap.malloc(16);
     },
     kUsedGuard},
    {"ParkedBlockOfAChangedSizeWhenTheCacheIsDeleted",
     [](Scene& s) {
       s.park(s.b);
       header(s.b).forw_offset = 64;
       mem_objcache_delete(s.heap);
     },
     kUsedGuard},
    {"LinkOutOfTheHeap",
     [](Scene& s) {
       // Static, so that the action can use it without a capture. Its address lies outside the
       // heap, and freeing a has to unlink b, which follows that link.
       static mem_block_header_type outside;
       s.heap.free(s.b);
       header(s.b).links.prevPtr = &outside;
       s.heap.free(s.a);
     },
     "BOUNDARY_CHECK_SECTIONS.* and temp->prevPtr is .*"},
    {"CountersDisagree",
     [](Scene& s) {
       // The walk counts the used bytes again and compares them with the running counter, which is
       // now one too high.
       ++s.heap->used_bytes;
       s.heap.totals();
     },
     "totals->used_bytes == heap_ptr->used_bytes.*"},
    {"WrongMagic",
     [](Scene& s) {
       s.heap->magic_num = 1;
       s.heap.malloc(1);
     },
     "heap_ptr->magic_num == .* and 0 is 0x0"},
    {"NoHeap", [](Scene&) { mem_free(nullptr, nullptr); }, R"(heap_ptr != NULL failed\.)"},
    {"NoHeapForABlock", [](Scene& s) { (void)mem_realloc(nullptr, s.a, 1); },
     R"(heap_ptr != NULL failed\.heap 0 is 0x0 and ptr is 0x\w+)"},
    {"RegionTooSmall", [](Scene&) { TestHeap(30); }, "heap_mem_size >= .*"},
    {"SectionTooSmall", [](Scene& s) { s.heap.add_section(31); }, R"(\(chunks.* and section_start is .*)"},
    {"TooManySections",
     [](Scene& s) {
       // The heap begins with one section of its own, and these come on top of it.
       for (int i = 0; i < 255; ++i) s.heap.add_section(32);
     },
     "heap_ptr->number_of_sections < MEM_HEAP_SECTIONS_MAX.*"},
    {"TooManyHeaps",
     [](Scene&) {
       // The scene has a heap already, and these give no slot back when they go.
       for (int i = 0; i < 31; ++i) TestHeap();
     },
     "magic_num_index < MAX_HEAP_INIT.*"},
};

// The one line that `act` logs before it raises the heap's exception.
std::string last_words(void (*act)(Scene&)) {
  // Declared before the scene, so that it also records what the scene's own set-up logs. The exact
  // count below then means that nothing but the last line was written.
  const LogCapture log(LogCapture::kNoRuntimeLevels);
  Scene scene;
  EXPECT_EQ(exception_of([&] { act(scene); }).code, 1U);
  EXPECT_EQ(log.lines().size(), 1U);
  const LogLine line = log.lines().at(0);
  EXPECT_EQ(line.level, 4);
  EXPECT_EQ(line.file, "wosk_heap");
  return line.message;
}

class HeapAssertion : public ::testing::TestWithParam<Damage> {};

TEST_P(HeapAssertion, IsLoggedAndRaised) {
  // The pattern has to match the entire message, which is why the shorter ones end in a wildcard.
  EXPECT_THAT(last_words(GetParam().act),
              MatchesRegex(std::string(R"(In task 0x\w+, Assertion )") + GetParam().line));
}

INSTANTIATE_TEST_SUITE_P(, HeapAssertion, ::testing::ValuesIn(kDamages));

TEST(CoreHeap, CannotBeTornDownWithBlocksInUse) {
  // Three blocks of 16 bytes asked for make 48. This message has no "Assertion" in it and so does
  // not fit the table.
  EXPECT_THAT(last_words([](Scene& s) { mem_deinit_heap(s.heap); }),
              MatchesRegex(R"(Heap 0x\w+ Deinit Unsuccessful, used bytes is 48)"));
}

}  // namespace
}  // namespace kandrel::test
