/*
 * Builds shared buffers item by item, has apply_shared_buffer unpack them into a LaunchItems, and
 * checks both the stored values and the log. A buffer is a count word followed by items, each with
 * a header word that holds the id in its top byte and the payload size in the 24 bits below. The
 * tests cover duplicates, odd alignment, truncated items, short payloads and a full heap. A bad
 * item is reported and skipped while the others still take effect. Stored pointers may lead into
 * the buffer, so it has to outlive the items read from it.
 */
#include "platform/kandrel_process/src/shared_buffer.h"

#include "platform/kandrel_process/exception_info.h"
#include "platform/kandrel_process/process_state.h"
#include "tests/support/exceptions.h"
#include "tests/support/full_heap.h"
#include "tests/support/log_capture.h"
#include "tests/support/shared_buffer.h"

namespace kandrel {
namespace {

using test::SharedBufferBuilder;
using testing::ElementsAre;

// `items` is kept between calls of apply within one test, so a second buffer adds to what the
// first one stored.
class SharedBuffer : public testing::Test {
 protected:
  void apply(const SharedBufferBuilder& buffer) { apply_shared_buffer(buffer.bytes, items); }

  std::vector<std::string> libraries() const {
    return {items.custom_libraries.names(), items.custom_libraries.names() + items.custom_libraries.count()};
  }

  test::LogCapture log;
  LaunchItems items;
};

TEST_F(SharedBuffer, StoresEveryItemAtAnyAlignmentAndTheFirstOfTwo) {
  SharedBufferBuilder buffer;
  // The text "ab" takes three bytes with its terminator, which moves the items behind it off a
  // word boundary. Id 0 comes twice and 1234 wins over 99. Empty names between semicolons are
  // dropped.
  buffer.text(1, "ab").words(0, {1234}).words(0, {99}).words(4, {3}).text(5, ";liba.so;;libb.so;");
  // The value 0x100 has a zero low byte, so the capability has to be judged by the whole word.
  // Item 8 goes last so that its address can be computed from the end of the buffer.
  buffer.words(6, {2}).words(7, {5}).words(9, {0x100}).words(8, {1, 2, 3, 4, 5, 6});
  apply(buffer);

  EXPECT_EQ(items.hlos_pid, 1234U);
  EXPECT_EQ(items.effective_domain_id, 3);
  EXPECT_THAT(libraries(), ElementsAre("liba.so", "libb.so"));
  EXPECT_EQ(items.hlos_session_id, 2U);
  EXPECT_EQ(items.clock_vote, 5U);
  EXPECT_TRUE(items.tstack_supported);
  // The configuration is not copied: the pointer leads to the last 24 bytes of the buffer, the six
  // words of item 8.
  EXPECT_EQ(items.heap_uaf_config, &buffer.bytes[buffer.bytes.size() - 24]);
  EXPECT_THAT(log.messages(), ElementsAre("kandrel_get_uprocess_shared_buffer: HLOS cpu pid 1234",
                                          "kandrel_get_uprocess_shared_buffer: HLOS effective domain id 3"));
}

// The first word is the item count. The header 0x07000004 means id 7 with 4 bytes, so 0x07000008
// followed by a single word is cut short. In the case with size 0x00ffffff, the item for id 7 is
// there but cannot be reached, because the item before it claims more than the buffer holds.
TEST_F(SharedBuffer, TreatsAnItemThatIsNotWhollyInsideAsAbsent) {
  const struct {
    const char* what;
    std::vector<uint32_t> words;
    uint32_t id = 7;
  } cases[] = {
      {"no buffer", {}},
      {"a count of 0", {0, 0x07000004, 4}},
      {"beyond the count", {1, 0x00000004, 1234, 0x07000004, 4}},
      {"payload cut short", {1, 0x07000008, 4}},
      {"header missing", {2, 0x00000004, 1234}},
      {"behind an item that runs past the end", {0xffffffff, 0x00ffffff, 0x07000004, 4}},
      {"an id above 9", {1, 0x0a000004, 4}, 10},
  };
  for (const auto& c : cases) {
    const Bytes bytes(reinterpret_cast<const uint8_t*>(c.words.data()), c.words.size() * 4);
    EXPECT_FALSE(process_attributes_shared_buffer_unpack(bytes, c.id)) << c.what;
  }
}

// Text sizes include the terminator, so "a" counts as 2 bytes and the empty text as 1. The fields
// keep their initial values, which for the clock vote is 0xffffffff.
TEST_F(SharedBuffer, SkipsShortItemsWithTheirSizeLine) {
  apply(SharedBufferBuilder().text(0, "a").text(7, "").words(8, {1, 2, 3, 4, 5}).text(9, "ab"));

  EXPECT_EQ(items.hlos_pid, 0U);
  EXPECT_EQ(items.clock_vote, 0xffffffff);
  EXPECT_EQ(items.heap_uaf_config, nullptr);
  EXPECT_FALSE(items.tstack_supported);
  const std::string error = "Error: kandrel_get_uprocess_shared_buffer: ";
  EXPECT_THAT(
      log.messages(3),
      ElementsAre(
          error + "HLOS cpu pid invalid size, minimum size needed 4, actual size in proc shared buf 2",
          error + "DSP clock vote invalid size, minimum size needed 4, actual size in proc shared buf 1",
          error + "WOSK UAF config parameters invalid size, minimum size needed 24, actual size in proc "
                  "shared buf 20",
          error + "HLOS TSTACK capability invalid size,  minimum size needed 4, actual size in proc shared "
                  "buf 3"));
}

TEST_F(SharedBuffer, StoresPanicCodesOnlyWhenTheirCountIsCovered) {
  mark_process_created();
  // The last word of the item says how many codes come before it. Here it claims 3 with just two
  // present, so the whole list is refused, although the item behind it would supply more bytes to
  // read.
  apply(SharedBufferBuilder().words(3, {0x80000401, 0x80000406, 3}).words(1, {0}));
  EXPECT_THAT(
      log.messages(3),
      ElementsAre("Error 0x8000040e: kandrel_get_uprocess_shared_buffer: failed to set panic error codes"));
  // This must return, since nothing from the refused list may have been stored.
  crash_on_err_code(OBU_CODE(0x80000401));

  // The one-byte item in front puts the codes at an odd address. The count of 2 now matches, and
  // the second code has to raise the exception.
  apply(SharedBufferBuilder().text(1, "").words(3, {0x80000402, 0x80000406, 2}));
  test::exception_of([] { crash_on_err_code(OBU_CODE(0x80000406)); });
  EXPECT_THAT(last_exception_info().reason, testing::HasSubstr("0x80000406"));
}

TEST_F(SharedBuffer, RefusesAPanicListOfMoreThanThirtyTwoCodes) {
  // The count of 33 agrees with the 33 codes, so the limit of 32 is the sole reason for the
  // refusal.
  std::vector<uint32_t> codes(33, 0x80000401);
  codes.push_back(33);
  apply(SharedBufferBuilder().words(3, codes));
  EXPECT_THAT(
      log.messages(3),
      ElementsAre(" olmi_current_process1_panic_err_codes : number of panic err codes : 33 crossed max "
                  "limit : 32\n",
                  "Error 0x8000040e: kandrel_get_uprocess_shared_buffer: failed to set panic error codes"));
}

// The list holds 25 names. The last five are dropped without an error line.
TEST_F(SharedBuffer, KeepsTheFirstTwentyLibraries) {
  std::string list;
  for (int i = 1; i <= 25; ++i) list += "lib" + std::to_string(i) + ";";
  apply(SharedBufferBuilder().text(5, list.c_str()));
  ASSERT_EQ(libraries().size(), 20U);
  EXPECT_EQ(libraries().back(), "lib20");
  EXPECT_THAT(log.messages(3), testing::IsEmpty());
}

TEST_F(SharedBuffer, MeasuresAnUnterminatedListNoFurtherThanTheBuffer) {
  // The four bytes have no terminator, so measuring runs on into the next header, which gives one
  // nonzero byte and then a zero. That makes a length of 5 against a size of 4, and the item is
  // refused.
  apply(SharedBufferBuilder().item(5, "a;bc", 4).words(1, {0}));
  EXPECT_THAT(libraries(), testing::IsEmpty());
  EXPECT_TRUE(
      log.contains("CUSTOM_DSP_SEARCH_PATH_LIBS id has invalid size, minimum size needed 5, actual size in "
                   "proc shared buf 4"));

  SharedBufferBuilder last;
  last.item(5, "a;bc", 4).append("more", 4);
  // Twelve bytes are the count, the header and the four characters, so measuring stops at the end
  // of the buffer and finds 4. The last name loses its final byte: "bc" comes out as "b".
  apply_shared_buffer(Bytes(last.bytes).first(12), items);
  EXPECT_THAT(libraries(), ElementsAre("a", "b"));
}

TEST_F(SharedBuffer, GoesOnWithoutMemoryForTheLibraries) {
  // The heap stays full until the test ends, so the copy of the library list fails, yet the item
  // after it must still be stored.
  const test::FullHeap full(rpc_malloc, rpc_free);
  apply(SharedBufferBuilder().text(5, "liba.so").words(6, {2}));
  EXPECT_TRUE(log.contains(
      "Error 0x80000402 : kandrel_get_uprocess_shared_buffer: Failed to parse custom dsp libs."));
  EXPECT_EQ(items.hlos_session_id, 2U);
}

}  // namespace
}  // namespace kandrel
