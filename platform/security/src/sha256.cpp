#include <bit>

#include "platform/security/src/sha_blocks.h"

namespace kandrel {
namespace {

using State = std::array<uint32_t, 8>;

constexpr State sha256_initial_hash_value = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                             0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

constexpr std::array<uint32_t, 64> K256 = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2};

// The XOR of x rotated right by each of the rising amounts. Nested, the rotations need one register, not one
// each.
constexpr uint32_t rotations(uint32_t x, int a, int b) { return std::rotr(std::rotr(x, b - a) ^ x, a); }
constexpr uint32_t rotations(uint32_t x, int a, int b, int c) {
  return std::rotr(rotations(x, b - a, c - a) ^ x, a);
}

constexpr uint32_t big_sigma0(uint32_t x) { return rotations(x, 2, 13, 22); }
constexpr uint32_t big_sigma1(uint32_t x) { return rotations(x, 6, 11, 25); }
constexpr uint32_t small_sigma0(uint32_t x) { return rotations(x, 7, 18) ^ (x >> 3); }
constexpr uint32_t small_sigma1(uint32_t x) { return rotations(x, 17, 19) ^ (x >> 10); }
constexpr uint32_t choose(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
constexpr uint32_t majority(uint32_t x, uint32_t y, uint32_t z) { return y ^ ((x ^ y) & (y ^ z)); }

// Every byte of every library passes through here. Unrolled, the rounds' constants become immediates and the
// shifting of the eight working words costs nothing.
void PL_SHA256_Transform(State& state, ShaBlock block) {
  std::array<uint32_t, K256.size()> w;
  auto [a, b, c, d, e, f, g, h] = state;
#pragma GCC unroll 64
  for (size_t t = 0; t < K256.size(); ++t) {
    w[t] = t < kShaBlockWords ? block_word(block, t)
                              : small_sigma1(w[t - 2]) + w[t - 7] + small_sigma0(w[t - 15]) + w[t - 16];
    const uint32_t t1 = h + big_sigma1(e) + choose(e, f, g) + K256[t] + w[t];
    const uint32_t t2 = big_sigma0(a) + majority(a, b, c);
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state = {state[0] + a, state[1] + b, state[2] + c, state[3] + d,
           state[4] + e, state[5] + f, state[6] + g, state[7] + h};
}

}  // namespace

void PL_J2_SHA256_Init(J2_sha256_ctx& context) { context = {sha256_initial_hash_value, 0, {}}; }

void PL_J2_SHA256_Update(J2_sha256_ctx& context, Bytes data) {
  sha_absorb<PL_SHA256_Transform>(context, data);
}

void PL_J2_SHA256_Final(Sha256Digest* digest, J2_sha256_ctx& context) {
  sha_pad<PL_SHA256_Transform>(context);
  if (digest != nullptr) sha_take_digest(context, *digest);
}

Sha256Digest sha256(Bytes data) {
  J2_sha256_ctx context;
  Sha256Digest digest;
  PL_J2_SHA256_Init(context);
  PL_J2_SHA256_Update(context, data);
  PL_J2_SHA256_Final(&digest, context);
  return digest;
}

}  // namespace kandrel
