/*
 * Offers SHA-1 and SHA-256 behind an opaque handle. A handle is initialised for one algorithm, fed
 * by updates, read out by the final call and released by HashDeInit; the atomic call joins an
 * update and the final step. All state hangs from the handle, so the global init and deinit have
 * nothing to do. Calls on a handle that is not ready answer kBadArgument.
 */
#include "platform/security/hash_provider.h"

#include "platform/kandrel_heap/heap.h"

namespace kandrel {
namespace {

using enum BymlResult;

// `algorithm` tells which member of the union is in use.
struct Byml_hash_state {
  HashAlgorithm algorithm;
  union {
    pbl_sha1_ctx sha1;
    J2_sha256_ctx sha256;
  };
};

// A level of its own, so that a handle can exist even when there was no memory for its state.
struct Holder {
  RpcPtr<Byml_hash_state> state;
};

// Null unless HashInit succeeded for the handle.
Byml_hash_state* ready_state(BymlHandle handle) {
  if (handle == nullptr) return nullptr;
  Byml_hash_state* state = static_cast<Holder*>(handle)->state.get();
  return state != nullptr && state->algorithm != HashAlgorithm::kNone ? state : nullptr;
}

// Only the first output buffer counts. Callers test it before finishing the hash, so a buffer that
// is too small leaves the state untouched.
bool has_room(BymlOutput output, size_t size) {
  return !output.empty() && output.front().data() != nullptr && output.front().size() >= size;
}

template <typename Digest>
BymlResult deliver(const Digest& digest, BymlOutput output) {
  return write_at(output.front(), 0, digest) ? kOk : kBadArgument;
}

}  // namespace

BymlResult PL_BymlInit() { return kOk; }

BymlResult PL_BymlDeInit() { return kOk; }

// The handle is handed out before the state is allocated. If that allocation fails, or the
// algorithm is unknown, the caller still holds a handle to release with HashDeInit.
BymlResult PL_BymlHashInit(BymlHandle* handle, HashAlgorithm algorithm) {
  if (handle == nullptr) return kBadArgument;
  Holder* holder = make_rpc<Holder>().release();
  if (holder == nullptr) return kNoMemory;
  *handle = holder;
  holder->state = make_rpc<Byml_hash_state>();
  if (!holder->state) return kNoMemory;

  if (algorithm == HashAlgorithm::kSha1) {
    pl_pbl_SHA1Init(holder->state->sha1);
  } else if (algorithm == HashAlgorithm::kSha256) {
    PL_J2_SHA256_Init(holder->state->sha256);
  } else {
    return kBadArgument;
  }
  // Set last, since it is what makes the handle ready for the other calls.
  holder->state->algorithm = algorithm;
  return kOk;
}

BymlResult PL_BymlHashDeInit(BymlHandle* handle) {
  if (handle == nullptr || *handle == nullptr) return kBadArgument;
  // Takes ownership back, so the holder and its state are freed on return. The handle must not be
  // used afterwards.
  const RpcPtr<Holder> holder(static_cast<Holder*>(*handle));
  return kOk;
}

BymlResult PL_BymlHashUpdate(BymlHandle handle, BymlInput input) {
  Byml_hash_state* state = ready_state(handle);
  // Takes exactly one buffer, and an empty one is an error, not a step without effect.
  if (state == nullptr || input.size() != 1) return kBadArgument;
  const Bytes data = input.front();
  if (data.data() == nullptr || data.empty()) return kBadArgument;
  if (state->algorithm == HashAlgorithm::kSha1) {
    pl_pbl_SHA1Update(state->sha1, data);
  } else {
    PL_J2_SHA256_Update(state->sha256, data);
  }
  return kOk;
}

BymlResult PL_BymlHashFinal(BymlHandle handle, BymlOutput output) {
  Byml_hash_state* state = ready_state(handle);
  if (state == nullptr || !has_room(output, digest_size(state->algorithm))) return kBadArgument;
  if (state->algorithm == HashAlgorithm::kSha1) {
    Sha1Digest digest;
    pl_pbl_SHA1Final(digest, state->sha1);
    return deliver(digest, output);
  }
  Sha256Digest digest;
  PL_J2_SHA256_Final(&digest, state->sha256);
  return deliver(digest, output);
}

BymlResult PL_BymlHashAtomic(BymlHandle handle, BymlInput input, BymlOutput output) {
  Byml_hash_state* state = ready_state(handle);
  if (state == nullptr || !has_room(output, digest_size(state->algorithm))) return kBadArgument;
  // SHA-1 hashes the input alone, whereas SHA-256 goes on from what the handle has absorbed.
  if (state->algorithm == HashAlgorithm::kSha1) pl_pbl_SHA1Init(state->sha1);
  // A refused input ends the call before the final step, but SHA-1 has by then dropped whatever it
  // had absorbed.
  const BymlResult result = PL_BymlHashUpdate(handle, input);
  return result == kOk ? PL_BymlHashFinal(handle, output) : result;
}

}  // namespace kandrel
