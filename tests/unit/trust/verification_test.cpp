/*
 * Drives signature verification of libraries as a loader would: start with the file's headers and
 * hash segment, check segments through the context, then stop. Trusted roots and groups come from
 * simulated device properties that are read when the library initialises, so a test changes them
 * first and then calls restart. Further tests compare heap use, run decisions in parallel, and
 * break or delay the wait for the OEM configuration, which is loaded on a thread of its own.
 */
#include <gmock/gmock.h>

#include <future>
#include <thread>

#include "host/drivers/dispatch.h"
#include "host/drivers/driver.h"
#include "host/vuro/process_control.h"
#include "host/vuro/thread_control.h"
#include "platform/ZEB_utils/panic.h"
#include "platform/kandrel_dsp/rtld_init.h"
#include "platform/kandrel_heap/core_walk.h"
#include "platform/kandrel_heap/heap_instance.h"
#include "platform/kandrel_process/process_state.h"
#include "platform/par/par.h"
#include "platform/rtld/dl.h"
#include "platform/security/oem_config.h"
#include "platform/security/signature.h"
#include "platform/security/src/decision.h"
#include "tests/support/log_capture.h"
#include "tests/unit/trust/test_bytes.h"

namespace kandrel::test {
namespace {

constexpr uint32_t kBodyIndex = 2;

// One of the fixture files, and its verification.
struct Library {
  // The member name is declared before file, so it is ready when fixture reads it.
  explicit Library(const std::string& stem) : name(stem + ".so"), file(fixture(name)) {}
  // Runs after a refused start too, with a null context. A copied Library would stop the same
  // context twice, so construct each one in place.
  ~Library() { SigVerify_stop(context); }

  Bytes hash_segment() const {
    Bytes segment;
    (void)ParseELF_GetHash(file, segment);
    return segment;
  }

  int start() {
    // Only the first 4096 bytes are passed as headers; segment contents are checked later. The
    // test-signature variant passes the whole file instead.
    return SigVerify_start(name.c_str(), file.data(), 4096, hash_segment().data(), hash_segment().size(),
                           &context);
  }

  int start_as_test_signature() {
    return SigVerify_start_Ex({name.c_str(), file, hash_segment(), Purpose::kTestSignature}, &context);
  }

  // Needs a successful start, since the context is dereferenced. The view points into file, so
  // tests can damage a segment through it.
  MutableBytes segment(uint32_t index) {
    const auto header = context->program_headers.at(index).value();
    return MutableBytes(file).subspan(header.p_offset, header.p_filesz);
  }

  int check_whole(uint32_t index) {
    return SigVerify_verifyseg(context, index, segment(index).data(), segment(index).size());
  }

  int check_streamed(uint32_t index) {
    SigVerifyStreamHash state{};
    if (SigVerify_Streamhash_Init(context, index, &state) != 0) return -1;
    // One byte per call is the finest possible cut, so the state has to carry over between any two
    // bytes.
    for (const uint8_t& byte : segment(index)) EXPECT_EQ(SigVerify_Streamhash_Stream(&state, &byte, 1), 0);
    return SigVerify_Streamhash_Finalize(&state);
  }

  std::string name;
  Blob file;
  SigVerifyContext* context = nullptr;
};

// The device may be debugged, and so trusts the fixtures' root beside the built-in one.
class Verification : public testing::Test {
 protected:
  Verification() {
    host::process_settings().debuggable = true;
    security["root_1"] = fixture("root.hash");
  }
  ~Verification() override { pl_lib_deinit(_pl_sigverify); }

  // A change to the security properties takes effect only after this. The static hashes differ:
  // they are looked up at each start.
  static void restart() {
    pl_lib_deinit(_pl_sigverify);
    ASSERT_EQ(pl_lib_init(_pl_sigverify), 0);
  }

  // The property's path contains the library's file name, so the hashes vouch for that name only.
  static void vouch_for_unsigned(uint32_t segments, const Blob& table = fixture("unsigned.hashes")) {
    host::settings().properties["/statichashes/unsigned.so"] = {{"num_segments", segments}, {"hash", table}};
  }

  std::map<std::string, Property>& security = host::settings().properties["/security"];
  // The table holds one 32-byte SHA-256 digest per segment.
  const uint32_t unsigned_segments = fixture("unsigned.hashes").size() / 32;
};

TEST_F(Verification, AcceptsOnlyAValidSignatureUnderATrustedRoot) {
  restart();
  for (const char* name : {"good", "built_in_root", "sha1_table"})
    EXPECT_EQ(Library(name).start(), 0) << name;
  for (const char* name :
       {"other_root", "forged_ca", "no_certificates", "two_certificates", "type_1", "unsigned"}) {
    Library library(name);
    EXPECT_EQ(library.start(), -1) << name;
    // A refused start must hand out no context, or the caller would have one to release.
    EXPECT_EQ(library.context, nullptr) << name;
  }
}

TEST_F(Verification, TheDeviceChoosesItsRoots) {
  // Limits the fixtures' root to test signatures, so ordinary code under it is refused.
  security["root_1_testsig_only"] = 1U;
  restart();
  EXPECT_EQ(Library("good").start(), -1);
  EXPECT_EQ(Library("testsig").start_as_test_signature(), 0);

  security["root_1_testsig_only"] = 0x100U;  // only the low byte counts
  // 20 bytes are too short for a SHA-256 digest; such an entry must not keep root_1 from counting.
  security["root_0"] = Blob(20);
  security["no_default_root"] = 1U;
  vouch_for_unsigned(unsigned_segments);
  restart();
  EXPECT_EQ(Library("good").start(), 0);
  EXPECT_EQ(Library("built_in_root").start(), -1);

  // Without debugging, root_1 no longer counts, and no_default_root is still set, so no root is
  // left.
  host::process_settings().debuggable = false;
  restart();
  EXPECT_EQ(Library("good").start(), -1);
  EXPECT_EQ(Library("unsigned").start(), -1) << "without any root, not even static hashes count";
}

TEST_F(Verification, ARangeOfGroupsMustHoldOneOfTheDevice) {
  const auto plain = security;
  // The file's range is 12 to 15. An oem_id of 12 serves both purposes, while a codesig or testsig
  // key serves only its own. Numbered keys are read from 0 until one is missing: codesig 0 and 1
  // reach the 14, but testsig 0 and 2 stop at the gap, so its 14 is never seen.
  const struct {
    std::map<std::string, Property> keys;
    uint32_t oem_id;
    int as_code, as_test_signature;
  } cases[] = {
      {{}, 0, -1, -1},
      {{}, 12, 0, 0},
      {{{"tcg_codesig", 15U}}, 0, 0, -1},
      {{{"tcg_testsig", 13U}}, 0, -1, 0},
      {{{"tcg_0_codesig", 5U}, {"tcg_1_codesig", 14U}, {"tcg_0_testsig", 5U}, {"tcg_2_testsig", 14U}},
       0,
       0,
       -1},
      {{{"tcg_codesig", std::string("13")}}, 0, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    // insert does not overwrite existing keys, so the properties are put back before each case.
    security = plain;
    security.insert(c.keys.begin(), c.keys.end());
    host::settings().device.oem_id = c.oem_id;
    restart();
    EXPECT_EQ(Library("tcg_12_to_15").start(), c.as_code);
    EXPECT_EQ(Library("tcg_12_to_15").start_as_test_signature(), c.as_test_signature);
  }
}

TEST_F(Verification, ARefusalSaysWhichRootsWereTried) {
  // 4 + 28 bytes make a full 32-byte root. The log shows its first four bytes.
  security["root_2"] = hex("7e574007") + Blob(28);
  restart();
  const LogCapture log(LogCapture::kNoRuntimeLevels);
  EXPECT_EQ(Library("other_root").start(), -1);
  EXPECT_THAT(log.messages(), testing::IsSupersetOf({
                                  "  image root[2]: 7e,57,40,07 (Torvane test root)",
                                  ":error: signature does not match image root",
                                  "Debug Fuse Enabled -----------> Yes",
                                  "module: Module is signed -----> Yes",
                                  "module: Signature is valid ---> No",
                              }));
  // 9 is neither possible answer, so a call that wrote nothing would be noticed.
  uint8_t have = 9;
  EXPECT_EQ(SigVerify_HaveTestRoot(&have), 0);
  EXPECT_EQ(have, 1);
  security.erase("root_2");
  restart();
  SigVerify_HaveTestRoot(&have);
  EXPECT_EQ(have, 0);
}

TEST_F(Verification, SegmentsAreCheckedWholeOrStreamed) {
  restart();
  Library library("good");
  ASSERT_EQ(library.start(), 0);
  for (uint32_t index = 0; index <= kBodyIndex; ++index) {
    EXPECT_EQ(library.check_whole(index), 0) << index;
    EXPECT_EQ(library.check_streamed(index), 0) << index;
  }
  const MutableBytes body = library.segment(kBodyIndex);
  SigVerifyStreamHash state{};
  // A segment must be given at its full length; one byte less is refused, as is an index past the
  // program headers.
  EXPECT_EQ(SigVerify_verifyseg(library.context, kBodyIndex, body.data(), body.size() - 1), -1);
  EXPECT_EQ(SigVerify_verifyseg(library.context, 99, body.data(), body.size()), -1);
  EXPECT_EQ(SigVerify_Streamhash_Init(library.context, 99, &state), -1);
  // The flipped bit stays, so both ways of checking see the same damage.
  body.back() ^= 1;
  EXPECT_EQ(library.check_whole(kBodyIndex), -1);
  EXPECT_EQ(library.check_streamed(kBodyIndex), -1);

  Library old("sha1_table");
  ASSERT_EQ(old.start(), 0);
  EXPECT_EQ(old.check_whole(kBodyIndex), 0);
  // A SHA-1 table supports only the check of a whole segment, not the streamed one.
  EXPECT_EQ(old.check_streamed(kBodyIndex), -1);
}

TEST_F(Verification, AnUnsignedLibraryNeedsItsStaticHashesAndLeavesNothingBehind) {
  vouch_for_unsigned(unsigned_segments);
  restart();
  {
    Library library("unsigned");
    ASSERT_EQ(library.start(), 0);
    EXPECT_EQ(library.check_streamed(1), 0);
    library.segment(1).front() ^= 1;
    EXPECT_EQ(library.check_whole(1), -1) << "header 1 is a segment like any other";
  }
  ZEB_par_disable();  // so that no worker's stack counts
  const uint32_t used = mem_heap_used(&threadStackPool.core);
  ZEB_par_enable();

  // Each start of this object is refused, so it holds no context when the heap is compared at the
  // end.
  Library library("unsigned");
  Sha256Digest hash{};
  EXPECT_EQ(SigVerify_get_lib_hash(library.file.data(), 4096, nullptr, 0, hash, "unsigned.so"), 0);
  EXPECT_EQ(hash, sha256(fixture("unsigned.hashes")));
  EXPECT_EQ(SigVerify_get_lib_hash(library.file.data(), 4096, nullptr, 0, hash, "other.so"), -1);
  // The number of segments must match the file; one too many is refused at start, without a
  // restart in between.
  vouch_for_unsigned(unsigned_segments + 1);
  EXPECT_EQ(library.start(), -1);
  // The count is right, but 32 bytes hold only entry 0. The start does not notice; the check of
  // segment 1 finds no entry and refuses.
  vouch_for_unsigned(unsigned_segments, Blob(32));
  {
    Library cut_short("unsigned");
    ASSERT_EQ(cut_short.start(), 0);
    EXPECT_EQ(cut_short.check_whole(1), -1);
  }
  host::inject_fault({.device = "PLATFORM_ZOX_DRIVER", .method = 265, .times = 1, .after = 1});
  EXPECT_EQ(library.start(), -1);
  restart();
  EXPECT_EQ(mem_heap_used(&threadStackPool.core), used);
}

TEST_F(Verification, ReadingTheConfigurationLeavesNothingBehind) {
  // Each value has the wrong size or type for its key, which leads the reader through its
  // rejection paths.
  security["root_0"] = Blob(20);
  security["root_2"] = std::string("not a hash");
  security["tcg_codesig"] = std::string("13");
  security["no_default_root"] = Blob(4);
  const auto used = [] {
    ZEB_par_disable();  // so that no worker's stack counts
    const uint32_t bytes = mem_heap_used(&threadStackPool.core);
    ZEB_par_enable();
    return bytes;
  };
  restart();
  // Measured after a first restart with the same settings, so that only what a further round
  // leaves behind would show.
  const uint32_t before = used();
  restart();
  EXPECT_EQ(used(), before);
}

TEST_F(Verification, ATestSignatureFileIsCheckedWholeAtOnce) {
  restart();
  Library changed("good");
  // This byte lies just past the 4096 that an ordinary start is given, so only a check of the
  // contents can notice it.
  changed.file[4096] ^= 1;
  EXPECT_EQ(changed.start_as_test_signature(), -1);

  // The program headers are not yet verified when their ranges are used.
  Library wrapping("good");
  // The program headers follow the 52-byte ELF header, and p_offset is 4 bytes into an entry. With
  // 0xffffffff there, offset plus size wraps around in 32 bits and could seem to lie inside the
  // file.
  ASSERT_TRUE(write_at(wrapping.file, 52 + 4, uint32_t{0xffffffff}));
  EXPECT_EQ(wrapping.start_as_test_signature(), -1);
}

TEST_F(Verification, ConcurrentDecisionsKeepTheirOwnRoots) {
  restart();
  // The threads are joined when the vector is destroyed. The two names need different roots, so a
  // root shared between decisions would make one of them fail.
  std::vector<std::jthread> threads;
  for (const char* name : {"good", "built_in_root", "good", "built_in_root"}) {
    threads.emplace_back([name] {
      for (int i = 0; i < 25; ++i) EXPECT_EQ(Library(name).start(), 0);
    });
  }
}

TEST_F(Verification, ABrokenWaitForTheOemConfigurationRefusesTheLibrary) {
  restart();
  ASSERT_EQ(pl_lib_init(_pl_rtld), 0);
  // Replaced after the rtld library is up and before the configuration thread starts, so that
  // thread finds an open that fails.
  _rtld_vtbl.open = [](const char*, int) { return -1; };
  loader_lock();  // holds up the thread that loads the configuration
  ASSERT_EQ(pl_lib_init(_pl_oemconfig), 0);

  // The second round shows that a broken wait does not count as a finished one.
  for (int load = 0; load < 2; ++load) {
    ASSERT_TRUE(host::cancel_wait(vuro_thread_get_id()));
    EXPECT_EQ(Library("good").start(), -1) << load;
  }
  Library configuration("good");
  // The name alone exempts a library from the wait; the file is the same as before.
  configuration.name = "oemconfig.so";
  EXPECT_EQ(configuration.start(), 0) << "it does not wait for itself";
  EXPECT_TRUE(sigverify.pending);

  // The lock must go first, or the wait below would be for a thread that cannot move on.
  loader_unlock();
  EXPECT_EQ(await_oem_config(), 0);
}

// A broken wait would crash the process here, and a teardown that gave up would release what the thread uses.
TEST_F(Verification, TheTeardownWaitsForTheConfigurationThreadThroughACancellation) {
  restart();
  ASSERT_EQ(pl_lib_init(_pl_rtld), 0);
  _rtld_vtbl.open = [](const char*, int) { return -1; };
  mark_process_created();
  const uint32_t broken_wait = 0x80000563;
  ASSERT_EQ(olmi_current_process1_panic_err_codes(0, &broken_wait, 1), 0);
  // Taken before the configuration library starts, so its thread cannot finish early.
  loader_lock();
  ASSERT_EQ(pl_lib_init(_pl_oemconfig), 0);

  auto torn_down = std::async(std::launch::async, [] {
    // The cancellation is aimed at this thread's own wait, inside the teardown that follows.
    host::cancel_wait(vuro_thread_get_id());
    pl_lib_deinit(_pl_oemconfig);
    return host::find_thread("/kdrl/loadtcg").has_value();
  });
  // While the lock is held the teardown must still be waiting; returning within 50 ms would mean
  // it had given up.
  EXPECT_EQ(torn_down.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  loader_unlock();
  EXPECT_FALSE(torn_down.get()) << "the thread has ended first";
}

TEST_F(Verification, ADisabledPoolRefusesWithItsOwnCode) {
  restart();
  ZEB_par_disable();
  // The pool's own code comes through instead of -1, so a caller can tell a disabled pool from a
  // bad signature.
  EXPECT_EQ(Library("good").start(), int32_t(0x8000040d));
}

}  // namespace
}  // namespace kandrel::test
