/*
 * Runs whole-image authentication on the header, body, chain and signature cut out of fixture
 * libraries, and compares each outcome with a numeric result code. Before each test the shared
 * context is initialised, and the helper stores the current fuses in it before each call, so a
 * test steers the outcome by changing fuses, flags or region bytes and calling again. Where the
 * codes differ, they also show which check came first. Other tests count heap bytes, fill the
 * heaps or swap entries of the hash function table to reach the failure paths.
 */
#include "platform/security/secboot.h"

#include "platform/kandrel_heap/core_walk.h"
#include "platform/kandrel_heap/heap.h"
#include "platform/kandrel_heap/heap_instance.h"
#include "platform/security/hash_segment.h"
#include "platform/security/root_of_trust.h"
#include "tests/support/full_heap.h"
#include "tests/support/log_capture.h"
#include "tests/unit/trust/test_bytes.h"

namespace kandrel::test {
namespace {

constexpr std::array<uint32_t, 1> kDeviceTcgs = {13};

// The four regions of an image, each in a block of its own.
struct Regions {
  Blob header, body, chain, signature;
};

// The parsed parts refer to the local file, so they are copied out before it is destroyed.
// ASSERT_EQ needs a function that returns void; here a parse failure is recorded and the function
// carries on.
Regions regions_of(const std::string& name) {
  const Blob file = fixture(name + ".so");
  Bytes segment;
  SigVerifyContext parts;
  EXPECT_EQ(ParseELF_GetHash(file, segment), 0) << name;
  EXPECT_EQ(ParseELF(file, segment, parts), 0) << name;
  return {copy_of(parts.header), copy_of(parts.hash_table), copy_of(parts.chain), copy_of(parts.signature)};
}

Sha256Digest digest_in(const std::string& name) { return read_at<Sha256Digest>(fixture(name), 0).value(); }

class Secboot : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(code(pl_secboot_init(nullptr, &context)), 0); }

  int authenticate(const Regions& regions) {
    // Storing the fuses on each call lets a test edit them between two calls. The result is
    // dropped, so after a deinit the test sees the code of the authentication itself.
    if (store_fuses) pl_secboot_init_fuses(&context, fuses);
    const secboot_image_info image{regions.header, regions.body, regions.chain, regions.signature, 0,
                                   min_sw_version};
    return code(pl_secboot_authenticate(&context, 1, &image, &verified));
  }
  int authenticate(const std::string& name) { return authenticate(regions_of(name)); }

  // The bytes must be a view into the given regions, or the changes would not reach authenticate.
  // One bit flips per byte, at position i % 8: bit 0 in byte 0, bit 1 in byte 9. It is flipped
  // back before the next round, so exactly one bit differs each time, and the last call proves
  // that the restored image still passes.
  void expect_each_change_refused(Regions& regions, MutableBytes bytes, const char* what) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      const uint8_t bit = 1 << i % 8;
      bytes[i] ^= bit;
      ASSERT_NE(authenticate(regions), 0) << what << " byte " << i;
      bytes[i] ^= bit;
    }
    EXPECT_EQ(authenticate(regions), 0);
  }

  // Changes each byte of one certificate's signed part and of its signature.
  void expect_certificate_changes_refused(size_t index) {
    Regions regions = regions_of("good");
    MutableBytes rest = regions.chain;
    // Certificates lie one after another, each with a 4-byte header that GetCertLen does not
    // count. Index 0 is the attestation certificate, 1 the CA and 2 the root.
    for (size_t i = 0; i < index; ++i) rest = rest.subspan(4 + GetCertLen(rest));
    const MutableBytes contents = rest.subspan(4, GetCertLen(rest));
    // The signed part is the first element inside the certificate and has a 4-byte header of its
    // own. The signature is the last 256 bytes; the few bytes between the two are not changed
    // here.
    expect_each_change_refused(regions, contents.first(4 + GetCertLen(contents)), "signed part");
    expect_each_change_refused(regions, contents.last(256), "signature");
  }

  secboot_ctx context;
  secboot_fuse_info fuses{.root_hash = digest_in("root.hash"), .tcg_list = kDeviceTcgs};
  bool store_fuses = true;
  uint32_t min_sw_version = 0;
  secboot_verified_info verified;
};

TEST_F(Secboot, ReportsWhatItVerified) {
  const LogCapture log;
  const Regions regions = regions_of("version_5");
  ASSERT_EQ(authenticate(regions), 0);
  // The version sits in the upper 32 bits: 0x500000000 >> 32 is 5, the number that min_sw_version
  // is compared with in a later test.
  EXPECT_EQ(verified.sw_id, 0x500000000U);
  // The reported body is the caller's own memory and not a copy, so the regions must outlive its
  // use.
  EXPECT_EQ(verified.body.data(), regions.body.data());
  EXPECT_EQ(verified.digest_len, 32U);
  EXPECT_EQ(verified.digest, sha256(regions.header + regions.body));
  EXPECT_TRUE(log.contains("6) pl_secboot_authenticate pass"));

  // These regions are a temporary that is gone after the call, so only the length is read. 20
  // bytes is the size of a SHA-1 digest, against 32 for SHA-256 above.
  ASSERT_EQ(authenticate("no_identity"), 0);
  EXPECT_EQ(verified.digest_len, 20U);
}

TEST_F(Secboot, AcceptsWhatTheStockOpensslCommandMakes) {
  fuses.root_hash = digest_in("stock/root.hash");
  EXPECT_EQ(authenticate({text("header"), text("body"), fixture("stock/chain"), fixture("stock/signature")}),
            0);
  EXPECT_EQ(verified.debug, 2U);
}

TEST_F(Secboot, AcceptsTheBuildsKeysUnderTheBuiltInRoot) {
  fuses.root_hash = default_root_of_trust;
  // The policy spans the whole 32-bit range, which leaves the root to decide: the second file gets
  // 11, the code for a root whose hash differs.
  fuses.tcg_policy = {.enable = true, .low = 0, .high = UINT32_MAX};
  EXPECT_EQ(authenticate("built_in_root"), 0);
  EXPECT_EQ(authenticate("good"), 11);
}

TEST_F(Secboot, JudgesEachKindOfFileAndKeepsNoMemory) {
  // A code names the check that refused. The two bound_to files give 12, as bad padding in the
  // image signature does, while hw_id_7 gets past the signature and fails with 15 on the
  // comparison of identity fields.
  const std::pair<const char*, int> cases[] = {
      {"good", 0},
      {"sha1_image", 0},
      {"sha1_links", 0},
      {"exponent_3", 0},
      {"attestation_1024", 0},
      {"padded_chain", 0},
      {"debug_2", 0},
      {"tcg_12_to_15", 0},
      {"no_certificates", 2},
      {"attestation_exponent_5", 3},
      {"md5_link", 4},
      {"attestation_1056", 5},
      {"zeros_after_chain", 8},
      {"two_certificates", 9},
      {"ca_cannot_certify", 9},
      {"attestation_cannot_sign", 9},
      {"ca_1024", 10},
      {"ca_exponent_5", 10},
      {"forged_ca", 10},
      {"other_root", 11},
      {"bound_to_version_5", 12},
      {"bound_to_hw_id_7", 12},
      {"type_1", 13},
      {"hw_id_7", 15},
      {"debug_1", 16},
      {"debug_3", 16},
  };
  const auto heap_use = [] {
    return std::pair(mem_heap_used(&rpcHeap), mem_heap_used(&threadStackPool.core));
  };
  ASSERT_EQ(authenticate("good"), 0);  // the heaps set themselves up on first use
  const auto before = heap_use();
  for (const auto& [name, expected] : cases) EXPECT_EQ(authenticate(name), expected) << name;
  // The refusals leave at many different stages, so equal totals show that the early exits release
  // their memory too.
  EXPECT_EQ(heap_use(), before);
}

TEST_F(Secboot, RefusesWhenAHeapIsFull) {
  {
    const FullHeap full(rpc_malloc, rpc_free);
    // This is also the code for a failed HashInit. With the other heap full, the code is 10, the
    // same as for a certificate whose signature does not verify.
    EXPECT_EQ(authenticate("good"), 6);
  }
  {
    const FullHeap full(__wrap_malloc, __wrap_free);
    EXPECT_EQ(authenticate("good"), 10);
  }
  EXPECT_EQ(authenticate("good"), 0);
}

TEST_F(Secboot, TrustsARootByItsHashAlone) {
  const Regions regions = regions_of("other_root");
  Bytes root = regions.chain;
  // Skips the attestation and CA certificates. What remains runs to the end of the chain and is
  // hashed whole, so this works only for a file without padding after its root.
  for (int i = 0; i < 2; ++i) root = root.subspan(4 + GetCertLen(root));
  fuses.root_hash = sha256(root);
  EXPECT_EQ(authenticate(regions), 0);
}

TEST_F(Secboot, ComparesIdentityFieldsWithTheDevice) {
  min_sw_version = 5;
  EXPECT_EQ(authenticate("version_5"), 0);
  min_sw_version = 6;
  EXPECT_EQ(authenticate("version_5"), 14);
  min_sw_version = 0;

  // With the default fuses, debug_3 is refused with 16; a matching serial number is enough to let
  // it pass.
  fuses.serial = 0x1a2b;
  EXPECT_EQ(authenticate("debug_3"), 0);
  fuses.use_serial = true;
  // Without use_serial this file gives 15. It passes here although fuses.hw_id has not been set to
  // 7 yet.
  EXPECT_EQ(authenticate("hw_id_7"), 0);
  // The hardware id also enters the check of the image signature: without it, bound_to_hw_id_7
  // fails with 12.
  fuses.hw_id = 7;
  EXPECT_EQ(authenticate("bound_to_hw_id_7"), 0);
}

TEST_F(Secboot, FallsBackOnTheBlankHardwareFuses) {
  store_fuses = false;
  EXPECT_EQ(authenticate("good"), 9);

  store_fuses = true;
  // With root_only set, the hardware id and serial number below have no effect: good still passes,
  // and debug_3 gets 16 although the same serial number admits it in the test above.
  fuses.root_only = true;
  fuses.hw_id = 7;
  fuses.serial = 0x1a2b;
  EXPECT_EQ(authenticate("good"), 0);
  EXPECT_EQ(authenticate("debug_3"), 16);
}

TEST_F(Secboot, ReportsAForeignTcgBeforeAForeignRoot) {
  // 11 and 16 lie just outside 12 to 15. The assignment also drops the root hash, so the root
  // would fail as well; 9 instead of 11 shows that the groups are judged first.
  const std::array<uint32_t, 2> others = {11, 16};
  fuses = {.tcg_list = others};
  EXPECT_EQ(authenticate("tcg_12_to_15"), 9);
}

TEST_F(Secboot, RefusesEveryMalformedPadding) {
  // The exact variants must pass first, so that the refusals below can be put down to the padding
  // alone.
  EXPECT_EQ(authenticate("image_padding_exact"), 0);
  EXPECT_EQ(authenticate("link_padding_exact"), 0);
  for (const std::string kind : {"first_byte", "wrong_type", "hole", "early_separator", "byte_223", "short",
                                 "trailing", "other_digest_info"}) {
    EXPECT_EQ(authenticate("image_padding_" + kind), 12) << kind;
    EXPECT_EQ(authenticate("link_padding_" + kind), 10) << kind;
  }
}

TEST_F(Secboot, RefusesAnyChangedByteOfTheImage) {
  Regions regions = regions_of("good");
  expect_each_change_refused(regions, regions.header, "header");
  expect_each_change_refused(regions, regions.body, "table");
  expect_each_change_refused(regions, regions.signature, "signature");
}

TEST_F(Secboot, RefusesAnyChangedByteOfTheAttestationCertificate) { expect_certificate_changes_refused(0); }
TEST_F(Secboot, RefusesAnyChangedByteOfTheCaCertificate) { expect_certificate_changes_refused(1); }
TEST_F(Secboot, RefusesAnyChangedByteOfTheRootCertificate) { expect_certificate_changes_refused(2); }

TEST_F(Secboot, RefusesEveryTruncation) {
  const Regions whole = regions_of("good");
  for (const auto region : {&Regions::header, &Regions::body, &Regions::chain, &Regions::signature}) {
    // Starting again from the whole image keeps three regions intact while the fourth runs through
    // each length from 0 to one byte short.
    Regions cut = whole;
    for (size_t size = 0; size < (whole.*region).size(); ++size) {
      cut.*region = copy_of(Bytes(whole.*region).first(size));
      ASSERT_NE(authenticate(cut), 0) << size << " of " << (whole.*region).size();
    }
  }
}

TEST_F(Secboot, RefusesOversizedRegions) {
  Regions regions = regions_of("good");
  // 0xFF is accepted as filler after the root, and 8192 bytes is the longest chain allowed: one
  // byte more gives 2.
  regions.chain.resize(8192, 0xFF);
  EXPECT_EQ(authenticate(regions), 0);
  regions.chain.push_back(0xFF);
  EXPECT_EQ(authenticate(regions), 2);
  // The chain must be back at its limit, or the next refusal would say nothing about the
  // signature.
  regions.chain.pop_back();
  regions.signature = Blob(4) + regions.signature;
  EXPECT_EQ(authenticate(regions), 2);
}

TEST_F(Secboot, WorksOnlyBetweenInitAndDeinit) {
  secboot_ftbl engine;
  ASSERT_EQ(code(pl_secboot_get_ftbl(&engine)), 0);
  EXPECT_EQ(code(engine.deinit(&context)), 0);
  EXPECT_EQ(authenticate("good"), 2);
  EXPECT_EQ(code(engine.deinit(&context)), 18);
  EXPECT_EQ(code(engine.init(nullptr, nullptr)), 1);

  secboot_hash_ftbl table = PL_Byml;
  // A table with a missing entry is refused with the same code as one whose Init fails, and
  // neither leaves a usable context.
  table.HashAtomic = nullptr;
  EXPECT_EQ(code(engine.init(&table, &context)), 17);
  table = PL_Byml;
  table.Init = [] { return BymlResult::kNoMemory; };
  EXPECT_EQ(code(engine.init(&table, &context)), 17);
  EXPECT_EQ(authenticate("good"), 2);

  // After the swap, Init is the real DeInit, which succeeds, and DeInit is the failing lambda. So
  // init works and deinit reports 18, yet the context is closed all the same.
  std::swap(table.Init, table.DeInit);
  EXPECT_EQ(code(engine.init(&table, &context)), 0);
  EXPECT_EQ(authenticate("good"), 0);
  EXPECT_EQ(code(engine.deinit(&context)), 18);
  EXPECT_EQ(authenticate("good"), 2);
}

TEST_F(Secboot, ReleasesANullHandleAfterAFailedHashInit) {
  // Lambdas without captures convert to the plain function pointers of the table; a static
  // variable can be used in them without being captured.
  static std::vector<BymlHandle> released;
  secboot_hash_ftbl table = PL_Byml;
  table.HashInit = [](BymlHandle*, HashAlgorithm) { return BymlResult::kNoMemory; };
  table.HashDeInit = [](BymlHandle* handle) {
    released.push_back(*handle);
    return PL_BymlHashDeInit(handle);
  };
  ASSERT_EQ(code(pl_secboot_init(&table, &context)), 0);
  EXPECT_EQ(authenticate("good"), 6);
  // Exactly one release is expected, even though HashInit never set the handle, so a provider's
  // HashDeInit must cope with a null handle.
  EXPECT_THAT(released, testing::ElementsAre(nullptr));
}

}  // namespace
}  // namespace kandrel::test
