/*
 * Checks SHA-1 and SHA-256 against published digests and against digests read from fixture files,
 * both in one call and as a stream cut at random places. The hash provider on top of them is then
 * driven through its handle: init, update, final or atomic, deinit. Those tests fix which buffers
 * it refuses and who releases a handle.
 */
#include <random>

#include "platform/security/hash_provider.h"
#include "tests/unit/trust/test_bytes.h"

namespace kandrel::test {
namespace {

const Blob kSha1OfAbc = hex("a9993e364706816aba3e25717850c26c9cd0d89d");
const Blob kSha256OfAbc = hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

TEST(Sha, GivesTheStandardsExampleDigests) {
  // The third message has 56 bytes: with the 0x80 byte and the 8-byte length it needs 65, so the
  // padding spills into a second block. The million letters fill exactly 15625 blocks of 64.
  const struct {
    Blob message, sha1, sha256;
  } cases[] = {
      {{},
       hex("da39a3ee5e6b4b0d3255bfef95601890afd80709"),
       hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")},
      {text("abc"), kSha1OfAbc, kSha256OfAbc},
      {text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       hex("84983e441c3bd26ebaae4aa1f95129e5e54670f1"),
       hex("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1")},
      {Blob(1000000, 'a'), hex("34aa973cd4c4daa4f61eeb2bdbad27316534016f"),
       hex("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(copy_of(pl_pbl_SHA1Hash(c.message)), c.sha1) << c.message.size();
    EXPECT_EQ(copy_of(sha256(c.message)), c.sha256) << c.message.size();
  }
}

TEST(Sha, AgreesWithLibcryptoForEveryLength) {
  const Blob message = fixture("message.bin"), sha1s = fixture("sha1.bin"), sha256s = fixture("sha256.bin");
  // The files hold one digest per prefix length, 0 to 300, so the digest for length n starts at n
  // * 20 or n * 32.
  for (size_t size = 0; size <= 300; ++size) {
    const Blob start = copy_of(Bytes(message).first(size));
    EXPECT_EQ(pl_pbl_SHA1Hash(start), read_at<Sha1Digest>(sha1s, size * 20)) << size;
    EXPECT_EQ(sha256(start), read_at<Sha256Digest>(sha256s, size * 32)) << size;
  }
}

TEST(Sha, AgreesWithLibcryptoHoweverAStreamIsCut) {
  const Blob message = fixture("message.bin");
  // The default seed is fixed, so the cuts are the same in each run.
  std::mt19937 random;
  for (const size_t longest : {2, 64, 65, 130, 500, 5000}) {
    pbl_sha1_ctx context1;
    J2_sha256_ctx context256;
    pl_pbl_SHA1Init(context1);
    PL_J2_SHA256_Init(context256);
    for (Bytes rest = message; !rest.empty();) {
      // The remainder runs from 0 to longest, so empty pieces occur too and must change nothing.
      const Bytes piece = rest.first(std::min<size_t>(rest.size(), random() % (longest + 1)));
      pl_pbl_SHA1Update(context1, piece);
      PL_J2_SHA256_Update(context256, piece);
      rest = rest.subspan(piece.size());
    }
    Sha1Digest digest1;
    Sha256Digest digest256;
    pl_pbl_SHA1Final(digest1, context1);
    PL_J2_SHA256_Final(&digest256, context256);
    // Entry 301 follows the 301 prefix digests and belongs to the whole message.
    EXPECT_EQ(digest1, read_at<Sha1Digest>(fixture("sha1.bin"), 301 * 20)) << longest;
    EXPECT_EQ(digest256, read_at<Sha256Digest>(fixture("sha256.bin"), 301 * 32)) << longest;
    // Once the digest is handed out, the state is wiped; without a digest pointer it stays, as the
    // next test shows.
    EXPECT_EQ(context256.state[0], 0U);
  }
}

TEST(Sha, LeavesTheResultInTheContextWithoutADigestPointer) {
  J2_sha256_ctx context;
  PL_J2_SHA256_Init(context);
  PL_J2_SHA256_Update(context, text("abc"));
  PL_J2_SHA256_Final(nullptr, context);
  EXPECT_EQ(context.state[0], 0xba7816bf);
}

TEST(HashProvider, WritesADigestOnlyWhereItFits) {
  const Blob abc = text("abc");
  const Bytes input = abc;
  // The filler makes stray writes visible: SHA-1 may change 20 bytes and must leave the other 12.
  Blob digest(32, 0xEE);
  const MutableBytes room = digest, little_room = room.first(20);

  BymlHandle handle = nullptr;
  ASSERT_EQ(code(PL_BymlHashInit(&handle, HashAlgorithm::kSha1)), 0);
  EXPECT_EQ(code(PL_BymlHashUpdate(handle, {&input, 1})), 0);
  EXPECT_EQ(code(PL_BymlHashFinal(handle, {&room, 1})), 0);
  EXPECT_EQ(digest, kSha1OfAbc + Blob(12, 0xEE));
  EXPECT_EQ(code(PL_BymlHashDeInit(&handle)), 0);

  ASSERT_EQ(code(PL_BymlHashInit(&handle, HashAlgorithm::kSha256)), 0);
  EXPECT_EQ(code(PL_BymlHashFinal(handle, {&little_room, 1})), 2);
  EXPECT_EQ(code(PL_BymlHashAtomic(handle, {&input, 1}, {&little_room, 1})), 2);
  // An update takes exactly one buffer, and not an empty one.
  EXPECT_EQ(code(PL_BymlHashUpdate(handle, std::array{input, input})), 2);
  EXPECT_EQ(code(PL_BymlHashUpdate(handle, std::array{input.first(0)})), 2);
  // The digest is that of abc alone, so the refused calls above fed nothing into it.
  EXPECT_EQ(code(PL_BymlHashAtomic(handle, {&input, 1}, {&room, 1})), 0);
  EXPECT_EQ(digest, kSha256OfAbc);
  EXPECT_EQ(code(PL_BymlHashDeInit(&handle)), 0);
}

TEST(HashProvider, ReleasesTheHandleOfAFailedInit) {
  const Blob abc = text("abc");
  BymlHandle handle = nullptr;
  EXPECT_EQ(code(PL_BymlHashDeInit(&handle)), 2);
  EXPECT_EQ(code(PL_BymlHashDeInit(nullptr)), 2);
  // An unknown algorithm is refused but still leaves a handle to release: the last call returns 0,
  // where a null handle gave 2.
  EXPECT_EQ(code(PL_BymlHashInit(&handle, HashAlgorithm{3})), 2);
  EXPECT_EQ(code(PL_BymlHashUpdate(handle, std::array{Bytes(abc)})), 2);
  EXPECT_EQ(code(PL_BymlHashDeInit(&handle)), 0);
}

}  // namespace
}  // namespace kandrel::test
