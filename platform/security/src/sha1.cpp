#include <bit>

#include "platform/security/src/sha_blocks.h"

namespace kandrel {
namespace {

using State = std::array<uint32_t, 5>;

constexpr State kInitialState = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
constexpr std::array<uint32_t, 4> kStageConstants = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
constexpr size_t kRounds = 80;
constexpr size_t kRoundsPerStage = kRounds / kStageConstants.size();

uint32_t mix(size_t stage, uint32_t b, uint32_t c, uint32_t d) {
  if (stage == 0) return (b & c) ^ (~b & d);
  if (stage == 2) return (b & c) ^ (b & d) ^ (c & d);
  return b ^ c ^ d;
}

void pl_pbl_SHA1Transform(State& state, ShaBlock block) {
  std::array<uint32_t, kRounds> w;
  State working = state;
  for (size_t t = 0; t < kRounds; ++t) {
    w[t] =
        t < kShaBlockWords ? block_word(block, t) : std::rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    const size_t stage = t / kRoundsPerStage;
    const auto [a, b, c, d, e] = working;
    working = {std::rotl(a, 5) + mix(stage, b, c, d) + e + kStageConstants[stage] + w[t], a, std::rotl(b, 30),
               c, d};
  }
  for (size_t i = 0; i < state.size(); ++i) state[i] += working[i];
}

}  // namespace

void pl_pbl_SHA1Init(pbl_sha1_ctx& context) { context = {kInitialState, 0, {}}; }

void pl_pbl_SHA1Update(pbl_sha1_ctx& context, Bytes data) { sha_absorb<pl_pbl_SHA1Transform>(context, data); }

void pl_pbl_SHA1Final(Sha1Digest& digest, pbl_sha1_ctx& context) {
  sha_pad<pl_pbl_SHA1Transform>(context);
  sha_take_digest(context, digest);
}

Sha1Digest pl_pbl_SHA1Hash(Bytes data) {
  pbl_sha1_ctx context;
  Sha1Digest digest;
  pl_pbl_SHA1Init(context);
  pl_pbl_SHA1Update(context, data);
  pl_pbl_SHA1Final(digest, context);
  return digest;
}

}  // namespace kandrel
