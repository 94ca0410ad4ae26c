#include <functional>
#include <latch>
#include <thread>

#include "platform/kandrel_invoke/src/map_lists.h"
#include "tests/unit/maps/maps_fixture.h"

namespace kandrel::test {
namespace {

class FdMaps : public MapsTest {
 protected:
  static uintptr_t map(int fd, size_t length = 0x10000, long offset = 0, int prot = 3) {
    return address_of(ZEB_mmap2(nullptr, length, prot, 0, fd, offset));
  }
  static uint32_t unmap(uintptr_t address, size_t length = 0x10000) {
    return ZEB_munmap2(pointer_to(address), length);
  }

  // Each asks for one more hold on fd 7, and answers what it was told.
  struct Holder {
    const char* holder;
    std::function<uint32_t()> take;
  };
  static std::vector<Holder> holders_of_fd_7() {
    return {
        {"a packet", [] { return code(kandrel_packet_buffer_ref(7, 1, nullptr, nullptr, nullptr)); }},
        {"a queue", [] { return code(kandrel_buffer_ref(7, 1, nullptr, nullptr, nullptr)); }},
        {"a call",
         [] {
           return code(
               kandrel_invoke_static_map_fd_alloc(state(), 7, 0, 0x10000, {kPhysical, 0x10000}, 5, true));
         }},
        {"a user reference", [] { return code(ZEB_mmap_get(7, nullptr, nullptr)); }},
    };
  }

  // Fd 7, mapped by the application and by hosted code and held by a packet, as if packets had added every
  // reference but the record's own and the mapping's. Answers hosted code's address.
  uintptr_t map_at_the_top() {
    EXPECT_EQ(mem_map(7, 3), 0U);
    const uintptr_t address = map(7);
    EXPECT_EQ(kandrel_packet_buffer_ref(7, 1, nullptr, nullptr, nullptr), 0);
    fd_map& record = *state().fd_maps.front();
    record.refs = UINT32_MAX;
    record.buffer_refs = record.packet_refs = UINT32_MAX - 2;
    return address;
  }

  // Brings fd 7 down from the top to the holds of `map_at_the_top` alone, and lets go of them all.
  void let_go_from_the_top(uintptr_t address) {
    fd_map& record = *state().fd_maps.front();
    record.refs = 3;
    record.buffer_refs = record.packet_refs = 1;
    EXPECT_EQ(kandrel_packet_buffer_ref(7, -1, nullptr, nullptr, nullptr), 0);
    kandrel_packet_buffer_dropped(7);
    EXPECT_EQ(unmap(address), 0U);
    EXPECT_EQ(mem_unmap(7), 0U);
    EXPECT_TRUE(nothing_is_left());
  }

  // `refs`, `buffer_refs` and `packet_refs` of the oldest record.
  static std::array<uint32_t, 3> buffer_counts() {
    const fd_map& record = *state().fd_maps.front();
    return {record.refs, record.buffer_refs, record.packet_refs};
  }

  // `refs` and `map_count` of the oldest record.
  static std::array<uint32_t, 2> counts() {
    return {state().fd_maps.front()->refs, state().fd_maps.front()->map_count};
  }
};

TEST_F(FdMaps, OneThatIsMappedAtOnceCannotBeUnmappedWhileItIsHeld) {
  ASSERT_EQ(mem_map(7, 2), 0U);
  EXPECT_EQ(mem_map(7, 2), 0x8000041a);
  void* address = nullptr;
  uint64_t physical = 0;
  ASSERT_EQ(ZEB_mmap_get(7, &address, &physical), 0);
  EXPECT_EQ(address_of(address), 0x40000000U);
  EXPECT_EQ(physical, kPhysical);
  for (int attempt = 0; attempt < 2; ++attempt) EXPECT_EQ(mem_unmap(7), 0x80000485);
  EXPECT_EQ(ZEB_mmap_put(7), 0);
  EXPECT_EQ(mem_unmap(7), 0U);
  EXPECT_EQ(mem_unmap(7), 0x80000448);
  EXPECT_THAT(take_cache_calls(cache), ElementsAre("flush 0x40000000+0x10000"));

  EXPECT_EQ(mem_map(7, 2, 0, 0x1000), 0x80000465);
  EXPECT_TRUE(nothing_is_left());
}

TEST_F(FdMaps, ThePrivateKindsAreForPacketQueuesAlone) {
  ASSERT_EQ(mem_map(7, 0x11), 0U);
  ASSERT_EQ(mem_map(8, 0x12), 0U);
  for (const int fd : {7, 8}) {
    EXPECT_EQ(code(ZEB_mmap_get(fd, nullptr, nullptr)), 0x80000414);
    EXPECT_EQ(code(ZEB_mmap_put(fd)), 0x80000414);
  }
  std::array<uint32_t, 3> where{};
  const auto ref = [&](int fd, int change) {
    return code(kandrel_packet_buffer_ref(fd, change, &where[0], &where[1], &where[2]));
  };
  EXPECT_EQ(ref(8, 1), 0x80000448) << "not mapped";
  EXPECT_EQ(ref(9, 1), 0x80000448) << "not known";
  EXPECT_EQ(ref(7, 2), 0x80000485);
  EXPECT_THAT(where, ElementsAre(0x40000000, 0x10000, 3));
  EXPECT_EQ(ref(7, 1), 0U);
  EXPECT_EQ(mem_unmap(7), 0x80000485);
  EXPECT_EQ(ref(7, -1), 0U);
  kandrel_packet_buffer_dropped(7);  // the packet has gone through
  EXPECT_EQ(ref(7, -1), 0x8000040d);
  EXPECT_EQ(mem_unmap(7), 0U);
}

TEST_F(FdMaps, UsersShareOneMappingWhichEndsWithTheLast) {
  ASSERT_EQ(mem_map(7, 3, 0, 0x1000), 0U);
  void* address = &address;
  ASSERT_EQ(ZEB_mmap_get(7, &address, nullptr), 0);
  EXPECT_EQ(address, nullptr) << "a get makes no mapping";
  EXPECT_EQ(ZEB_mmap_put(7), 0);
  EXPECT_EQ(code(ZEB_mmap_put(7)), 0x80000485);

  EXPECT_EQ(map(7, 0xf000), 0x40001000U);
  EXPECT_EQ(map(7, 0x100, 0x2000), 0x40003000U);
  EXPECT_EQ(validated.size(), 1U);
  ZEB_mem_request_record info{.type = 7, .fd_info = {.fd = 7}};
  EXPECT_EQ(kandrel_get_fd_info(&info), 0);
  EXPECT_THAT((std::array<uint64_t, 5>{info.fd_info.physical, info.fd_info.address, info.fd_info.stream_id,
                                       info.fd_info.flags, info.fd_info.length}),
              ElementsAre(0x801000, 0x40001000, 3, 3, 0x10000));
  EXPECT_EQ(mem_unmap(7), 0x80000485);

  EXPECT_EQ(unmap(0x40003000, 0x100), 0U);
  EXPECT_THAT(released, IsEmpty());
  EXPECT_EQ(unmap(0x40001000, 0xf000), 0U);
  ASSERT_EQ(released.size(), 1U);
  EXPECT_EQ(released[0].dsp_va, 0x40000000U);
  EXPECT_THAT(take_cache_calls(cache), ElementsAre("flush 0x40000000+0x10000"));
  EXPECT_EQ(unmap(0x40001000, 0xf000), 0x80000448);
  EXPECT_EQ(mem_unmap(7), 0U);
  EXPECT_TRUE(nothing_is_left());
}

TEST_F(FdMaps, ARefusedMappingTakesNothing) {
  ASSERT_EQ(mem_map(7, 3), 0U);
  EXPECT_EQ(map(7, 0), UINTPTR_MAX);
  EXPECT_EQ(map(8), UINTPTR_MAX);
  EXPECT_EQ(map(7, 0x9000, 0x8000), UINTPTR_MAX);
  for (const int prot : {0, 0x20, 7}) EXPECT_EQ(map(7, 8, 0, prot), UINTPTR_MAX) << prot;
  EXPECT_EQ(ZEB_mmap2(&mapped, 8, 3, 0, 7, 0), ZEB_MAP_FAILED);
  for (const FdMapRequest& outside : {FdMapRequest{.fd = 7, .len = 8, .offset = -8},
                                      FdMapRequest{.fd = 7, .len = UINT64_MAX, .offset = 8}}) {
    EXPECT_EQ(code(kandrel_invoke_fd_mmap_create(state(), outside, &mapped)), 0x8000044c);
  }
  answer_mappings(-7, 0);
  EXPECT_EQ(map(7), UINTPTR_MAX);
  EXPECT_THAT(counts(), ElementsAre(1, 0));
}

TEST_F(FdMaps, TheProtectionWordChoosesTheCacheAttribute) {
  ASSERT_EQ(mem_map(7, 0x10), 0U);
  for (const auto [prot, mode] : {std::array{0x23, 6}, {0x43, 5}, {0x63, 7}, {0x1, 7}}) {
    EXPECT_EQ(unmap(map(7, 0x10000, 0, prot)), 0U);
    EXPECT_EQ(validated.back().mode, mode);
    EXPECT_EQ(validated.back().perm, prot & 0xf);
  }
}

TEST_F(FdMaps, ARepeatedUnmapTakesNoOtherHoldersReference) {
  ASSERT_EQ(mem_map(7, 3), 0U);
  const uintptr_t address = map(7);
  ASSERT_EQ(kandrel_buffer_ref(7, 1, nullptr, nullptr, nullptr), 0);
  const LogCapture log;
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(unmap(address), 0U);
    EXPECT_THAT(counts(), ElementsAre(2, 0));
  }
  EXPECT_TRUE(log.contains("is already unmapped"));
}

// Hosted code that maps and unmaps a queue's memory leaves the queue's hold as the last beside the record's
// own. The shell can still let go of it, and the record can then be freed; a packet's drop is still refused.
TEST_F(FdMaps, TheShellLetsGoOfAHoldThatIsTheLastBesideTheRecordsOwn) {
  ASSERT_EQ(mem_map(7, 3), 0U);
  const uintptr_t address = map(7);
  ASSERT_EQ(kandrel_buffer_ref(7, 1, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(unmap(address), 0U);
  ASSERT_THAT(counts(), ElementsAre(2, 0));
  EXPECT_EQ(code(kandrel_packet_buffer_ref(7, -1, nullptr, nullptr, nullptr)), 0x8000040d);
  EXPECT_EQ(mem_unmap(7), 0x80000485);
  EXPECT_EQ(kandrel_buffer_ref(7, -1, nullptr, nullptr, nullptr), 0);
  EXPECT_THAT(counts(), ElementsAre(1, 0));
  EXPECT_EQ(mem_unmap(7), 0U);
  EXPECT_TRUE(nothing_is_left());
}

// An application that only ever sends REF packets must not wrap the counts round to a record that nobody
// seems to hold, nor may any other holder take the last step.
TEST_F(FdMaps, NoHolderRaisesACountPastItsTop) {
  const uintptr_t address = map_at_the_top();

  const LogCapture log;
  std::vector<Holder> holders = holders_of_fd_7();
  holders.push_back({"a user mapping", [] {
                       uint64_t mapped_at = 0;
                       return code(
                           kandrel_invoke_fd_mmap_create(state(), {.fd = 7, .len = 0x10000}, &mapped_at));
                     }});
  for (const auto& c : holders) {
    EXPECT_EQ(c.take(), 0x80000485) << c.holder;
    EXPECT_THAT(buffer_counts(), ElementsAre(UINT32_MAX, UINT32_MAX - 2, UINT32_MAX - 2)) << c.holder;
    EXPECT_EQ(state().fd_maps.front()->map_count, 1U) << c.holder;
  }
  EXPECT_TRUE(log.contains("kandrel_buffer_ref: Too many references to buffer 7"));
  EXPECT_TRUE(log.contains("Error 0x80000485: kandrel_invoke_static_map_fd_find failed (fd 7, ref 1)"));

  EXPECT_EQ(kandrel_packet_buffer_ref(7, -1, nullptr, nullptr, nullptr), 0);
  kandrel_packet_buffer_dropped(7);  // its packet has gone through
  EXPECT_EQ(kandrel_packet_buffer_ref(7, 1, nullptr, nullptr, nullptr), 0) << "a step below the top";
  EXPECT_THAT(buffer_counts(), ElementsAre(UINT32_MAX, UINT32_MAX - 2, UINT32_MAX - 2));

  let_go_from_the_top(address);
}

// A drop that its packet may still undo keeps its place below the top, so that other holders cannot take it
// meanwhile and the undo cannot wrap the counts round.
TEST_F(FdMaps, ADropThatMayBeUndoneKeepsItsPlaceBelowTheTop) {
  const uintptr_t address = map_at_the_top();

  ASSERT_EQ(kandrel_packet_buffer_ref(7, -1, nullptr, nullptr, nullptr), 0);
  for (const auto& c : holders_of_fd_7()) {
    EXPECT_EQ(c.take(), 0x80000485) << c.holder;
    EXPECT_THAT(buffer_counts(), ElementsAre(UINT32_MAX - 1, UINT32_MAX - 3, UINT32_MAX - 3)) << c.holder;
  }
  EXPECT_EQ(kandrel_packet_buffer_undo(7, 1), 0);
  EXPECT_THAT(buffer_counts(), ElementsAre(UINT32_MAX, UINT32_MAX - 2, UINT32_MAX - 2));

  let_go_from_the_top(address);
}

TEST_F(FdMaps, AMappingThatThePlatformKeepsCanBeUnmappedLater) {
  ASSERT_EQ(mem_map(7, 3), 0U);
  const uintptr_t address = map(7);
  answer_mappings(0, -7);
  EXPECT_EQ(unmap(address), code(-7));
  EXPECT_THAT(counts(), ElementsAre(2, 1));
  answer_mappings(0, 0);
  EXPECT_EQ(unmap(address), 0U);
  EXPECT_THAT(counts(), ElementsAre(1, 0));
}

// Hosted code unmaps an fd that two calls hold, so its mapping stays; once both calls have let go, the record
// that the sweep after a call frees takes the platform's mapping with it.
TEST_F(FdMaps, ASweptRecordGivesItsMappingBack) {
  for (int call = 0; call < 2; ++call) {
    ASSERT_EQ(kandrel_invoke_static_map_fd_alloc(state(), 7, 0, 0x10000, {kPhysical, 0x10000}, 5, true), 0);
  }
  const uintptr_t address = map(7);
  ASSERT_EQ(unmap(address), 0U);
  EXPECT_THAT(released, IsEmpty()) << "the calls still hold it";
  for (int call = 0; call < 2; ++call) release_fd_reference(state(), 7);

  std::array<int32_t, 16> freed{};
  static_map_dmahandle_fd_list_free(state(), freed);
  EXPECT_EQ(freed[0], 7);
  ASSERT_EQ(released.size(), 1U);
  EXPECT_EQ(released[0].dsp_va, address);
  EXPECT_TRUE(nothing_is_left());
}

// Hosted code unmaps a buffer while a packet's reference on it is the last hold, and that packet then fails:
// undoing its reference ends the mapping, as the end of any other last hold would.
TEST_F(FdMaps, AFailedPacketsLastHoldEndsTheMapping) {
  ASSERT_EQ(kandrel_invoke_static_map_fd_alloc(state(), 7, 0, 0x10000, {kPhysical, 0x10000}, 5, true), 0);
  const uintptr_t address = map(7);
  ASSERT_EQ(kandrel_packet_buffer_ref(7, 1, nullptr, nullptr, nullptr), 0);
  release_fd_reference(state(), 7);
  ASSERT_EQ(unmap(address), 0U);
  EXPECT_THAT(released, IsEmpty()) << "the packet reads through it";

  ASSERT_EQ(kandrel_packet_buffer_undo(7, -1), 0);
  ASSERT_EQ(released.size(), 1U);
  EXPECT_EQ(released[0].dsp_va, address);
  std::array<int32_t, 16> freed{};
  static_map_dmahandle_fd_list_free(state(), freed);
  EXPECT_EQ(freed[0], 7);
  EXPECT_TRUE(nothing_is_left());
}

// A packet's DEREF takes the reference of another packet's REF, which was the last hold on a call's record
// that hosted code has unmapped, and then the REF's packet fails. The mapping stays while the DEREF may still
// be undone, and ends once the DEREF's packet has failed too, or gone through.
TEST_F(FdMaps, TwoFailedPacketsEndTheMappingOnceBothAreDone) {
  for (const bool deref_fails : {true, false}) {
    released.clear();
    ASSERT_EQ(kandrel_invoke_static_map_fd_alloc(state(), 7, 0, 0x10000, {kPhysical, 0x10000}, 5, true), 0);
    const uintptr_t address = map(7);
    ASSERT_EQ(kandrel_packet_buffer_ref(7, 1, nullptr, nullptr, nullptr), 0);
    release_fd_reference(state(), 7);
    ASSERT_EQ(unmap(address), 0U);
    ASSERT_EQ(kandrel_packet_buffer_ref(7, -1, nullptr, nullptr, nullptr), 0);

    EXPECT_EQ(kandrel_packet_buffer_undo(7, -1), 0) << deref_fails;
    EXPECT_THAT(released, IsEmpty()) << deref_fails;
    if (deref_fails) {
      EXPECT_EQ(kandrel_packet_buffer_undo(7, 1), 0);
    } else {
      kandrel_packet_buffer_dropped(7);
    }
    ASSERT_EQ(released.size(), 1U) << deref_fails;
    EXPECT_EQ(released[0].dsp_va, address);
    std::array<int32_t, 4> freed{};
    static_map_dmahandle_fd_list_free(state(), freed);
    EXPECT_THAT(freed, ElementsAre(7, 0, 0, 0)) << deref_fails;
    EXPECT_TRUE(nothing_is_left()) << deref_fails;
  }
}

// The platform may put a mapping elsewhere than where it was asked for; one that the shell cannot use goes
// back.
TEST_F(FdMaps, AMappingAtAnotherAddressIsGivenBack) {
  ASSERT_EQ(mem_map(7, 3), 0U);
  std::vector<uint64_t> given_back;
  host::set_journal([&](const JournalEntry& entry) {
    if (entry.device != "PLATFORM_ZOX_DRIVER" || (entry.method != 288 && entry.method != 293)) return;
    auto& record = *pointer_to<port::mapping_record>(entry.words[0]);
    if (entry.method == 288) record.granted = 0x60000000;
    if (entry.method == 293) given_back.push_back(record.dsp_va);
  });
  uint64_t address = 1;
  EXPECT_EQ(
      code(kandrel_invoke_fd_mmap_create(state(), {.fd = 7, .vaddr = 0x50000000, .len = 0x10000}, &address)),
      0x80000465);
  EXPECT_THAT(given_back, ElementsAre(0x60000000));
  EXPECT_THAT(counts(), ElementsAre(1, 0));
}

TEST_F(FdMaps, APendingRecordTakesOneAddressAndOutlivesItsUnmap) {
  ASSERT_EQ(mem_map(7, 0x10, 0, 0, packed(0ULL, 0x10000ULL)), 0U);
  EXPECT_EQ(state().fd_maps.front()->flags, 3U);
  ASSERT_EQ(mem_map(7, 2), 0U);
  EXPECT_EQ(mem_map(7, 3), 0x8000041a);
  EXPECT_EQ(mem_unmap(7), 0U);
  EXPECT_THAT(counts(), ElementsAre(1, 0));
  EXPECT_EQ(unmap(0x40000000), 0x80000448) << "the dead mapping matches nothing";

  ASSERT_EQ(mem_map(8, 3, 0, 0, packed(0ULL, 0x80000000ULL)), 0U);
  EXPECT_EQ(code(ZEB_mmap_get(8, nullptr, &mapped)), 0x8000044d) << "too long to ask for";
}

TEST_F(FdMaps, ARecordOfACallIsNotTheApplicationsToFree) {
  ASSERT_EQ(kandrel_invoke_static_map_fd_alloc(state(), 7, 0, 0x100001234, {kPhysical, 0x1000}, 5, true), 0);
  EXPECT_EQ(mem_unmap(7), 0x80000414);
  EXPECT_EQ(code(kandrel_invoke_static_map_fd_free(state(), 7)), 0x80000485);
  uint32_t length = 0;
  EXPECT_EQ(olmi_mmap_fd_getinfo(7, &length), 0);
  EXPECT_EQ(length, 0x1234U);
}

// Once nobody holds a call's record, the application may have its pages back, though the record waits for the
// next call to sweep it: hosted code that kept the fd's number must not map those pages again.
TEST_F(FdMaps, ARecordThatNobodyHoldsTakesNoNewUser) {
  ASSERT_EQ(kandrel_invoke_static_map_fd_alloc(state(), 7, 0, 0x10000, {kPhysical, 0x10000}, 5, true), 0);
  const uintptr_t address = map(7);
  ASSERT_NE(address, UINTPTR_MAX);
  release_fd_reference(state(), 7);  // the call has ended
  ASSERT_EQ(unmap(address), 0U);
  ASSERT_EQ(released.size(), 1U) << "the pages have gone back";

  EXPECT_EQ(map(7), UINTPTR_MAX);
  EXPECT_EQ(code(ZEB_mmap_get(7, nullptr, nullptr)), 0x80000448);
  EXPECT_EQ(validated.size(), 1U);
  std::array<int32_t, 4> freed{};
  static_map_dmahandle_fd_list_free(state(), freed);
  EXPECT_THAT(freed, ElementsAre(7, 0, 0, 0)) << "the sweep still frees it";
  EXPECT_TRUE(nothing_is_left());
}

// A packet's DEREF that was the last hold is undone when a later buffer of its packet fails. Until then the
// record is in use: a sweep that a call's end runs meanwhile must not free it, nor its mapping.
TEST_F(FdMaps, TheSweepLeavesARecordThatAFailingPacketIsChanging) {
  ASSERT_EQ(kandrel_invoke_static_map_fd_alloc(state(), 7, 0, 0x10000, {kPhysical, 0x10000}, 5, true), 0);
  const uintptr_t address = map(7);
  ASSERT_NE(address, UINTPTR_MAX);
  ASSERT_EQ(kandrel_packet_buffer_ref(7, 1, nullptr, nullptr, nullptr), 0);
  release_fd_reference(state(), 7);
  ASSERT_EQ(unmap(address), 0U);
  ASSERT_THAT(counts(), ElementsAre(1, 0)) << "only the packet's REF holds it";

  std::array<int32_t, 4> freed{};
  ASSERT_EQ(kandrel_packet_buffer_ref(7, -1, nullptr, nullptr, nullptr), 0);
  static_map_dmahandle_fd_list_free(state(), freed);
  EXPECT_THAT(freed, ElementsAre(0, 0, 0, 0));
  EXPECT_THAT(released, IsEmpty());
  EXPECT_EQ(kandrel_packet_buffer_undo(7, 1), 0);
  EXPECT_EQ(state().fd_count, 1U);
  EXPECT_THAT(counts(), ElementsAre(1, 0));

  ASSERT_EQ(kandrel_packet_buffer_ref(7, -1, nullptr, nullptr, nullptr), 0);
  kandrel_packet_buffer_dropped(7);
  EXPECT_EQ(released.size(), 1U) << "the DEREF has gone through";
  static_map_dmahandle_fd_list_free(state(), freed);
  EXPECT_THAT(freed, ElementsAre(7, 0, 0, 0));
  EXPECT_TRUE(nothing_is_left());
}

// The application maps an fd and a packet's REF holds it; a later packet drops that reference, and then fails
// on a buffer after it. Until the drop is undone it holds the record as the REF did: the application's close
// is refused, and the undo finds the record and its mapping. Once a DEREF has gone through, the close frees
// the record and gives its mapping back.
TEST_F(FdMaps, APacketsDropThatMayBeUndoneHoldsTheRecordAgainstTheApplicationsClose) {
  ASSERT_EQ(mem_map(7, 2), 0U);
  ASSERT_EQ(kandrel_packet_buffer_ref(7, 1, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(kandrel_packet_buffer_ref(7, -1, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(mem_unmap(7), 0x80000485) << "the undo may still come";
  EXPECT_THAT(released, IsEmpty());
  EXPECT_EQ(kandrel_packet_buffer_undo(7, 1), 0);
  EXPECT_THAT(counts(), ElementsAre(3, 1));
  EXPECT_EQ(mem_unmap(7), 0x80000485) << "the REF holds it again";

  ASSERT_EQ(kandrel_packet_buffer_ref(7, -1, nullptr, nullptr, nullptr), 0);
  kandrel_packet_buffer_dropped(7);
  EXPECT_EQ(mem_unmap(7), 0U);
  EXPECT_EQ(released.size(), 1U);
  EXPECT_TRUE(nothing_is_left());
}

// Packets on other queues change fd 7 between one packet's change and its undo. Whatever the order, each
// failed packet's change goes as if it had never been made, and what a packet kept stays: a DEREF that took
// the reference of a REF which is undone later, and is itself kept, leaves the reference taken.
TEST_F(FdMaps, EachFailedPacketsChangeIsUndoneWhateverOthersDidMeanwhile) {
  enum Step { kRef, kDeref, kUndoRef, kUndoDeref, kKeepDeref };
  const struct {
    const char* order;
    std::vector<Step> steps;
    std::array<uint32_t, 5> counts;  // refs, buffer_refs, packet_refs, map_count, drops_in_flight
  } rows[] = {
      {"REF undone, then DEREF undone", {kRef, kDeref, kUndoRef, kUndoDeref}, {2, 0, 0, 1, 0}},
      {"DEREF undone, then REF undone", {kRef, kDeref, kUndoDeref, kUndoRef}, {2, 0, 0, 1, 0}},
      {"REF undone, DEREF kept", {kRef, kDeref, kUndoRef, kKeepDeref}, {2, 0, 0, 1, 0}},
      {"DEREF kept, REF undone", {kRef, kDeref, kKeepDeref, kUndoRef}, {2, 0, 0, 1, 0}},
      {"DEREF undone, REF kept", {kRef, kDeref, kUndoDeref}, {3, 1, 1, 1, 0}},
      {"both REFs undone, then the DEREF",
       {kRef, kRef, kDeref, kUndoRef, kUndoRef, kUndoDeref},
       {2, 0, 0, 1, 0}},
      {"both REFs undone, the DEREF kept",
       {kRef, kRef, kDeref, kUndoRef, kUndoRef, kKeepDeref},
       {2, 0, 0, 1, 0}},
      {"a REF and the DEREF undone, a REF kept", {kRef, kRef, kDeref, kUndoRef, kUndoDeref}, {3, 1, 1, 1, 0}},
      {"a REF undone, the DEREF and a REF kept", {kRef, kRef, kDeref, kUndoRef, kKeepDeref}, {2, 0, 0, 1, 0}},
      {"a REF undone, a DEREF kept, then the other undone",
       {kRef, kRef, kDeref, kDeref, kUndoRef, kKeepDeref, kUndoDeref},
       {2, 0, 0, 1, 0}},
      {"a REF undone, a DEREF undone, then the other kept",
       {kRef, kRef, kDeref, kDeref, kUndoRef, kUndoDeref, kKeepDeref},
       {2, 0, 0, 1, 0}},
  };
  const auto take = [](Step step) -> uint32_t {
    switch (step) {
      case kRef:
        return code(kandrel_packet_buffer_ref(7, 1, nullptr, nullptr, nullptr));
      case kDeref:
        return code(kandrel_packet_buffer_ref(7, -1, nullptr, nullptr, nullptr));
      case kUndoRef:
        return code(kandrel_packet_buffer_undo(7, -1));
      case kUndoDeref:
        return code(kandrel_packet_buffer_undo(7, 1));
      case kKeepDeref:
        kandrel_packet_buffer_dropped(7);
        return 0;
    }
    return 1;
  };
  const auto now = [] {
    const fd_map& record = *state().fd_maps.front();
    return std::array{record.refs, record.buffer_refs, record.packet_refs, record.map_count,
                      record.drops_in_flight};
  };
  for (const auto& row : rows) {
    ASSERT_EQ(mem_map(7, 2), 0U) << row.order;
    for (size_t index = 0; index < row.steps.size(); ++index) {
      EXPECT_EQ(take(row.steps[index]), 0U) << row.order << ", step " << index;
    }
    EXPECT_EQ(now(), row.counts) << row.order;
    if (row.counts[2] != 0) {
      ASSERT_EQ(take(kDeref), 0U) << row.order;
      take(kKeepDeref);
    }
    EXPECT_EQ(mem_unmap(7), 0U) << row.order;
    EXPECT_TRUE(nothing_is_left()) << row.order;
  }
}

// A call's record that hosted code maps twice, and that a packet's REF holds too once the call has ended. A
// packet drops that reference and hosted code ends both mappings before the packet is through: the mapping
// stays, and the sweep leaves the record, until the packet has kept its drop or undone it. Then the usual
// rules end both.
TEST_F(FdMaps, APacketsDropThatMayBeUndoneHoldsTheMappingAgainstAnUnmapAndTheSweep) {
  const struct {
    const char* packet;
    bool fails;
  } rows[] = {{"goes through", false}, {"fails", true}};
  for (const auto& row : rows) {
    released.clear();
    ASSERT_EQ(kandrel_invoke_static_map_fd_alloc(state(), 7, 0, 0x10000, {kPhysical, 0x10000}, 5, true), 0);
    const uintptr_t address = map(7);
    ASSERT_NE(address, UINTPTR_MAX);
    ASSERT_EQ(map(7), address);
    ASSERT_EQ(kandrel_packet_buffer_ref(7, 1, nullptr, nullptr, nullptr), 0);
    release_fd_reference(state(), 7);

    ASSERT_EQ(kandrel_packet_buffer_ref(7, -1, nullptr, nullptr, nullptr), 0);
    for (int mapping = 0; mapping < 2; ++mapping) EXPECT_EQ(unmap(address), 0U) << row.packet;
    EXPECT_THAT(counts(), ElementsAre(0, 0)) << row.packet;
    EXPECT_THAT(released, IsEmpty()) << row.packet;
    std::array<int32_t, 4> freed{};
    static_map_dmahandle_fd_list_free(state(), freed);
    EXPECT_THAT(freed, ElementsAre(0, 0, 0, 0)) << row.packet;

    if (row.fails) {
      EXPECT_EQ(kandrel_packet_buffer_undo(7, 1), 0);
      EXPECT_THAT(counts(), ElementsAre(1, 0)) << "the REF holds it again";
      EXPECT_THAT(released, IsEmpty());
      ASSERT_EQ(kandrel_packet_buffer_ref(7, -1, nullptr, nullptr, nullptr), 0);
    }
    kandrel_packet_buffer_dropped(7);
    ASSERT_EQ(released.size(), 1U) << row.packet;
    EXPECT_EQ(released[0].dsp_va, address);
    static_map_dmahandle_fd_list_free(state(), freed);
    EXPECT_THAT(freed, ElementsAre(7, 0, 0, 0)) << row.packet;
    EXPECT_TRUE(nothing_is_left()) << row.packet;
  }
}

// A drop whose undo finds the mapping gone has been kept after all: the record that nobody holds then is
// swept like any other.
TEST_F(FdMaps, ARecordWhoseDropCouldNotBeUndoneIsSwept) {
  ASSERT_EQ(kandrel_invoke_static_map_fd_alloc(state(), 7, 0, 0x10000, {kPhysical, 0x10000}, 5, true), 0);
  ASSERT_EQ(unmap(map(7)), 0U);
  release_fd_reference(state(), 7);
  // Nothing ends a mapping under a drop that may be undone, so the drop is set here as one that came before
  // the mapping went.
  state().fd_maps.front()->drops_in_flight = 1;
  std::array<int32_t, 4> freed{};
  static_map_dmahandle_fd_list_free(state(), freed);
  ASSERT_THAT(freed, ElementsAre(0, 0, 0, 0)) << "the undo may still come";

  const LogCapture log;
  EXPECT_EQ(code(kandrel_packet_buffer_undo(7, 1)), 0x80000448);
  EXPECT_TRUE(log.contains("kandrel_buffer_ref: No mapping for buffer 7"));
  static_map_dmahandle_fd_list_free(state(), freed);
  EXPECT_THAT(freed, ElementsAre(7, 0, 0, 0));
  EXPECT_TRUE(nothing_is_left());
}

TEST_F(FdMaps, RacingUsersNeverHaveTwoMappingsOrADeadOne) {
  ASSERT_EQ(mem_map(7, 3), 0U);
  std::latch start(4);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        for (int round = 0; round < 40; ++round) {
          const uintptr_t address = map(7);
          uint32_t current = 0;
          ASSERT_EQ(kandrel_buffer_ref(7, 0, &current, nullptr, nullptr), 0);
          ASSERT_EQ(current, address);
          ASSERT_EQ(unmap(address), 0U);
        }
      });
    }
  }
  EXPECT_EQ(validated.size(), released.size());
  EXPECT_EQ(mem_unmap(7), 0U);
  EXPECT_TRUE(nothing_is_left());
}

TEST_F(FdMaps, DiagnosticPacketsNeedADispatcherThread) {
  ASSERT_EQ(mem_map(7, 3), 0U);
  set_process_mode(1 << 18);
  EXPECT_EQ(map(7), UINTPTR_MAX);
  EXPECT_EQ(code(ZEB_mmap_get(7, nullptr, nullptr)), 0x80000440);
  EXPECT_EQ(code(ZEB_mmap_put(7)), 0x80000440);
  EXPECT_THAT(counts(), ElementsAre(1, 0));

  gproc->thread0.tidV = vuro_thread_get_id();
  EXPECT_EQ(unmap(map(7)), 0U);
  EXPECT_EQ(mem_unmap(7), 0U);
  EXPECT_EQ(mem_map(8, 0x10), 0U);
  using Packet = std::array<uint32_t, 3>;
  EXPECT_THAT(packets,
              ElementsAre(Packet{7, 7, 0}, Packet{8, 0xffffffff, 0}, Packet{8, 7, 3}, Packet{7, 8, 0x10}));
}

}  // namespace
}  // namespace kandrel::test
