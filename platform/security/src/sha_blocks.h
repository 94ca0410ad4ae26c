// What SHA-1 and SHA-256 have in common: cutting a message into blocks, padding it, and writing the digest.
#pragma once

#include <algorithm>

#include "platform/security/sha.h"
#include "platform/security/src/big_endian.h"

namespace kandrel {

inline constexpr size_t kShaBlockWords = kShaBlockSize / sizeof(uint32_t);

inline uint32_t block_word(ShaBlock block, size_t index) {
  return load_big_endian(block.subspan(index * sizeof(uint32_t)).first<4>());
}

template <size_t kWords>
size_t buffered_bytes(const ShaContext<kWords>& context) {
  return context.bitcount / 8 % kShaBlockSize;
}

// Whole blocks are compressed where they lie.
template <auto Transform, size_t kWords>
void sha_absorb(ShaContext<kWords>& context, Bytes data) {
  const size_t used = buffered_bytes(context);
  context.bitcount += uint64_t{data.size()} * 8;
  if (used != 0) {
    const Bytes head = data.first(std::min(data.size(), kShaBlockSize - used));
    std::ranges::copy(head, context.buffer.begin() + used);
    if (used + head.size() < kShaBlockSize) return;
    Transform(context.state, context.buffer);
    data = data.subspan(head.size());
  }
  for (; data.size() >= kShaBlockSize; data = data.subspan(kShaBlockSize)) {
    Transform(context.state, data.first<kShaBlockSize>());
  }
  std::ranges::copy(data, context.buffer.begin());
}

template <auto Transform, size_t kWords>
void sha_pad(ShaContext<kWords>& context) {
  constexpr size_t kLengthSize = sizeof context.bitcount;
  const MutableBytes block = context.buffer;
  const MutableBytes tail = block.subspan(buffered_bytes(context));
  std::ranges::fill(tail, 0);
  tail.front() = 0x80;
  if (tail.size() <= kLengthSize) {
    Transform(context.state, context.buffer);
    context.buffer = {};
  }
  store_big_endian(block.last(kLengthSize), context.bitcount);
  Transform(context.state, context.buffer);
}

template <size_t kWords>
void sha_take_digest(ShaContext<kWords>& context, std::array<uint8_t, kWords * sizeof(uint32_t)>& digest) {
  for (size_t i = 0; i < kWords; ++i) {
    store_big_endian(MutableBytes(digest).subspan(i * sizeof(uint32_t), sizeof(uint32_t)), context.state[i]);
  }
  context = {};
}

}  // namespace kandrel
