// SHA-1 and SHA-256 (FIPS 180-4). A context belongs to its caller; nothing is shared or allocated. After
// Final has written a digest, the context is cleared and needs Init again.
#pragma once

#include <array>
#include <cstdint>

#include "platform/base/bounds.h"

namespace kandrel {

inline constexpr size_t kSha1Size = 20;
inline constexpr size_t kSha256Size = 32;
inline constexpr size_t kShaBlockSize = 64;

using Sha1Digest = std::array<uint8_t, kSha1Size>;
using Sha256Digest = std::array<uint8_t, kSha256Size>;
using ShaBlock = std::span<const uint8_t, kShaBlockSize>;

template <size_t kWords>
struct ShaContext {
  std::array<uint32_t, kWords> state;
  alignas(8) uint64_t bitcount;
  std::array<uint8_t, kShaBlockSize> buffer;  // the block that is not yet full
};

using pbl_sha1_ctx = ShaContext<5>;
using J2_sha256_ctx = ShaContext<8>;
// The loader allocates streamed-hash records, which embed one, by size.
static_assert(sizeof(J2_sha256_ctx) == 104);

void pl_pbl_SHA1Init(pbl_sha1_ctx& context);
void pl_pbl_SHA1Update(pbl_sha1_ctx& context, Bytes data);
void pl_pbl_SHA1Final(Sha1Digest& digest, pbl_sha1_ctx& context);
Sha1Digest pl_pbl_SHA1Hash(Bytes data);

void PL_J2_SHA256_Init(J2_sha256_ctx& context);
void PL_J2_SHA256_Update(J2_sha256_ctx& context, Bytes data);
// With a null digest, the result stays in the context's state.
void PL_J2_SHA256_Final(Sha256Digest* digest, J2_sha256_ctx& context);
Sha256Digest sha256(Bytes data);

}  // namespace kandrel
