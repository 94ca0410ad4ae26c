#include <gmock/gmock.h>
#include <kandrel/skeleton_table.h>

#include <cstring>

#include "platform/kandrel_heap/core_walk.h"
#include "platform/kandrel_heap/heap.h"
#include "platform/kandrel_heap/heap_instance.h"
#include "tests/support/full_heap.h"
#include "tests/unit/modules/local_call.h"

namespace kandrel {
namespace {

constexpr uint32_t kCollectorStacks = 8192;  // all that an idle stack pool holds

using namespace std::string_literals;
using test::LocalCall;
using test::packed;
using test::unwritten;

std::vector<std::string> seen;
int32_t answer = 0;

int32_t mixed(uint64_t h, uint16_t small, uint64_t large, const char* name, const void* words, uint32_t count,
              char* text, uint32_t capacity, uint8_t* byte, uint32_t* word) {
  seen = {
      packed(h, small, large, capacity, *byte, *word), name, {static_cast<const char*>(words), count * 4}};
  std::fill_n(text, capacity, 't');
  *byte = 7;
  *word = 9;
  return answer;
}

int32_t list(uint16_t mask, const skel_string* strings, uint32_t count) {
  seen = {packed(mask)};
  for (const skel_string& string : std::span(strings, count)) seen.emplace_back(string.text, string.length);
  return 0;
}

remote_arg* rewritten = nullptr;  // buffers that the caller changes while the method runs

int32_t named(const char* name, const skel_string* strings, uint32_t count) {
  for (const size_t index : {1, 3}) std::memset(rewritten[index].buf.pv, 'x', rewritten[index].buf.len);
  seen = {name};
  for (const skel_string& string : std::span(strings, count)) seen.emplace_back(string.text);
  return 0;
}

constexpr skel::Method kMethods[] = {
    skel::open_without_handle,
    skel::close_without_handle,
    skel::method<mixed, skel::In<uint16_t>, skel::In<uint64_t>, skel::InString, skel::InSequence<uint32_t>,
                 skel::OutSequence<char>, skel::Out<uint8_t>, skel::Out<uint32_t>>,
    skel::method<list, skel::In<uint16_t>, skel::InStrings>,
    skel::retired<skel::In<uint32_t>>,
    skel::ignored<>,
    skel::method<named, skel::InString, skel::InStrings>,
};

uint32_t serve(LocalCall& call) { return skel::dispatch(kMethods, 0x1122334455, call.sc, call.pra()); }

std::string mixed_scalars(uint32_t name_length, uint32_t count, uint32_t capacity) {
  return packed(uint16_t{5}) + "......" + packed(0x600000007ULL, name_length, count, capacity);
}

TEST(Skeleton, UnpacksEveryKindOfParameterAndWritesScalarsBackOnSuccess) {
  for (const auto& [result, scalars] : {std::pair(0, "\7###\11\0\0\0#"s), std::pair(-5, unwritten(9))}) {
    answer = result;
    LocalCall call(0x02030200, {mixed_scalars(3, 2, 2), "ab\0c"s, "123456789", unwritten(9), unwritten(3)});
    EXPECT_EQ(static_cast<int32_t>(serve(call)), result);
    EXPECT_THAT(seen, testing::ElementsAre(packed(0x1122334455ULL, uint16_t{5}, 0x600000007ULL, 2, '\0', 0),
                                           "ab", "12345678"));
    EXPECT_EQ(call.buffer(3), scalars);
    EXPECT_EQ(call.buffer(4), "tt#");
  }
}

TEST(Skeleton, RefusesAMismatchBeforeTheMethodRuns) {
  const std::string name = "ab\0"s;
  const std::string out = unwritten(8);
  const std::string sound = mixed_scalars(3, 1, 8);
  const struct {
    const char* what;
    uint32_t sc;
    std::vector<std::string> buffers;
  } cases[] = {
      {"an input less", 0x02020200, {sound, name, out, out}},
      {"an input more", 0x02040200, {sound, name, "1234", "", out, out}},
      {"an output more", 0x02030300, {sound, name, "1234", out, out, out}},
      {"an input handle", 0x02030210, {sound, name, "1234", out, out}},
      {"an output handle", 0x02030201, {sound, name, "1234", out, out}},
      {"short scalar inputs", 0x02030200, {sound.substr(0, 27), name, "1234", out, out}},
      {"short scalar outputs", 0x02030200, {sound, name, "1234", unwritten(7), out}},
      {"string of no length", 0x02030200, {mixed_scalars(0, 1, 8), name, "1234", out, out}},
      {"string past its buffer", 0x02030200, {mixed_scalars(4, 1, 8), name, "1234", out, out}},
      {"string without NUL", 0x02030200, {mixed_scalars(2, 1, 8), name, "1234", out, out}},
      {"half an element", 0x02030200, {mixed_scalars(3, 2, 8), name, "1234567", out, out}},
      {"count that wraps", 0x02030200, {mixed_scalars(3, 0x40000001, 8), name, "1234", out, out}},
      {"capacity past its buffer", 0x02030200, {mixed_scalars(3, 1, 9), name, "1234", out, out}},
      {"no lengths", 0x03010000, {packed(1, 0)}},
      {"lengths missing", 0x03040000, {packed(1, 2), packed(3), name, name}},
      {"strings missing", 0x03030000, {packed(1, 2), packed(3, 3), name}},
      {"a string to spare", 0x03050000, {packed(1, 2), packed(3, 3), name, name, name}},
      {"an output beside the strings", 0x03040100, {packed(1, 2), packed(3, 3), name, name, out}},
      {"second string empty", 0x03040000, {packed(1, 2), packed(3, 0), name, name}},
      {"retired, but malformed", 0x04010000, {"123"}},
      {"no parameters wanted", 0x05010000, {"1234"}},
      {"close with a buffer", 0x01010010, {"1234"}},
  };
  for (const auto& c : cases) {
    LocalCall call(c.sc, c.buffers, {1});
    EXPECT_EQ(serve(call), 0x8000040e) << c.what;
    EXPECT_THAT(seen, testing::IsEmpty()) << c.what;
    for (size_t i = 0; i < c.buffers.size(); ++i) EXPECT_EQ(call.buffer(i), c.buffers[i]) << c.what;
  }
  EXPECT_EQ(mem_heap_used(&threadStackPool.core), kCollectorStacks);
}

TEST(Skeleton, HandsOnASequenceOfStrings) {
  LocalCall two(0x03040000, {packed(31, 2), packed(2, 3), "a\0x"s, "bc\0"s});
  EXPECT_EQ(serve(two), 0U);
  EXPECT_THAT(seen, testing::ElementsAre("\37\0"s, "a\0"s, "bc\0"s));
  EXPECT_EQ(mem_heap_used(&threadStackPool.core), kCollectorStacks);

  const test::FullHeap full(__wrap_malloc, __wrap_free);
  EXPECT_EQ(serve(two), 0xffffffff);
  LocalCall none(0x03020000, {packed(1, 0), ""});
  EXPECT_EQ(serve(none), 0U);
  EXPECT_THAT(seen, testing::ElementsAre("\1\0"s));
}

TEST(Skeleton, HandsOnCopiesOfTheStringsThatTheCallerCannotChange) {
  LocalCall call(0x06040000, {packed(3, 1), "ab\0"s, packed(3), "cd\0"s});
  rewritten = call.pra();
  EXPECT_EQ(serve(call), 0U);
  EXPECT_THAT(seen, testing::ElementsAre("ab", "cd"));
  EXPECT_EQ(mem_heap_used(&threadStackPool.core), kCollectorStacks);

  const test::FullHeap full(__wrap_malloc, __wrap_free);
  LocalCall open(0x00020001, {packed(2), "u\0"s}, {~0ULL});
  EXPECT_EQ(serve(open), 0xffffffff) << "no room for a copy";
  EXPECT_EQ(open.pra()[2].h64, ~0ULL);
}

TEST(Skeleton, AnswersForMethodsThatHaveNoFunction) {
  LocalCall open(0x00020001, {packed(2), "u\0"s}, {~0ULL});
  EXPECT_EQ(serve(open), 0U);
  EXPECT_EQ(open.pra()[2].h64, 0U);
  LocalCall close(0x01000010, {}, {5});
  EXPECT_EQ(serve(close), 0U);
  LocalCall retired(0x04010000, {"1234"});
  EXPECT_EQ(serve(retired), 0x80000414);
  EXPECT_EQ(skel::dispatch(kMethods, 0, 0xe5000000, nullptr), 0) << "the top three bits are not the method's";
  EXPECT_EQ(static_cast<uint32_t>(skel::dispatch(kMethods, 0, 0x07000000, nullptr)), 0x80000414);
}

TEST(Skeleton, FillsTheVariablesOfTheCForm) {
  const auto method = [](uint32_t sc, remote_arg* pra) {
    uint32_t addend = 0;
    remote_dma_handle file{};
    uint64_t made = 1;
    const skel_param params[] = {SKEL_IN(addend), SKEL_IN_HANDLE(file), SKEL_OUT_HANDLE(made)};
    return SKEL_CALL(sc, pra, params, (made += file.fd * 100 + file.offset * 10 + addend, 0));
  };
  LocalCall call(0x00010011, {packed(3)}, {0x200000001, 0});
  EXPECT_EQ(static_cast<uint32_t>(method(0x00010010, call.pra())), 0x8000040e);
  EXPECT_EQ(method(call.sc, call.pra()), 0);
  EXPECT_EQ(call.pra()[2].h64, 123U);
}

}  // namespace
}  // namespace kandrel
