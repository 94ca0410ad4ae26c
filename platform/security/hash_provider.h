// The table through which the secure-boot engine hashes, and the built-in provider behind it. A handle serves
// one computation on one thread; its memory comes from the rpc heap.
#pragma once

#include "platform/security/sha.h"

namespace kandrel {

enum class HashAlgorithm : uint8_t { kNone = 0, kSha1 = 1, kSha256 = 2 };

constexpr size_t digest_size(HashAlgorithm algorithm) {
  return algorithm == HashAlgorithm::kSha256 ? kSha256Size : kSha1Size;
}

enum class BymlResult : uint8_t { kOk = 0, kNoMemory = 1, kBadArgument = 2 };

template <typename Byte>
using Byml_buffer = std::span<Byte>;
template <typename Byte>
using Byml_buffer_vector = std::span<const Byml_buffer<Byte>>;

using BymlInput = Byml_buffer_vector<const uint8_t>;  // exactly one buffer, not empty
using BymlOutput = Byml_buffer_vector<uint8_t>;       // the digest goes to the start of the first buffer
using BymlHandle = void*;

struct secboot_hash_ftbl {
  BymlResult (*Init)();
  BymlResult (*DeInit)();
  BymlResult (*HashInit)(BymlHandle* handle, HashAlgorithm algorithm);
  BymlResult (*HashDeInit)(BymlHandle* handle);
  BymlResult (*HashUpdate)(BymlHandle handle, BymlInput input);
  BymlResult (*HashFinal)(BymlHandle handle, BymlOutput output);
  BymlResult (*HashAtomic)(BymlHandle handle, BymlInput input, BymlOutput output);
};

BymlResult PL_BymlInit();
BymlResult PL_BymlDeInit();
// May store a handle even when it fails: start from a null one, and call HashDeInit in every case.
BymlResult PL_BymlHashInit(BymlHandle* handle, HashAlgorithm algorithm);
// Leaves the caller's variable as it is.
BymlResult PL_BymlHashDeInit(BymlHandle* handle);
BymlResult PL_BymlHashUpdate(BymlHandle handle, BymlInput input);
BymlResult PL_BymlHashFinal(BymlHandle handle, BymlOutput output);
BymlResult PL_BymlHashAtomic(BymlHandle handle, BymlInput input, BymlOutput output);

inline constexpr secboot_hash_ftbl PL_Byml = {PL_BymlInit,       PL_BymlDeInit,     PL_BymlHashInit,
                                              PL_BymlHashDeInit, PL_BymlHashUpdate, PL_BymlHashFinal,
                                              PL_BymlHashAtomic};

}  // namespace kandrel
