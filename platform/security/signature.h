// Signature verification, as the loader uses it: decide once whether a library may run, then check each of
// its segments against the hashes that the decision has vouched for.
//
// Several threads may verify at once. A decision runs as a job of the worker pool, and the first one for any
// library but the OEM configuration waits until that has been read. Unless it says otherwise, a call answers
// 0 to accept and -1 to refuse. Under test signing the context is null and everything is accepted.
#pragma once

#include <kandrel/signature.h>

#include "platform/platform_libs/platform_libs.h"
#include "platform/security/hash_segment.h"
#include "platform/security/sha.h"

namespace kandrel {

platform_lib_desc* _pl_sigverify();

// `segment` is the hash segment, or null for an unsigned library. It and `page` must stay unchanged until
// SigVerify_stop. May also answer the code with which the worker pool refused the job.
int SigVerify_start(const char* name, const void* page, uint32_t page_size, const void* segment,
                    uint32_t segment_size, SigVerifyContext** context);

// Takes null too.
int SigVerify_stop(SigVerifyContext* context);

// Checks the file bytes of program header `index`.
int SigVerify_verifyseg(const SigVerifyContext* context, uint32_t index, const void* data, uint32_t size);

// The same check for a segment that arrives in pieces, which needs a table of SHA-256 hashes.
struct SigVerifyStreamHash {
  const uint8_t* expected;
  uint32_t hash_length;
  uint32_t skip;
  J2_sha256_ctx sha;
};

int SigVerify_Streamhash_Init(const SigVerifyContext* context, uint32_t index, SigVerifyStreamHash* state);
int SigVerify_Streamhash_Stream(SigVerifyStreamHash* state, const void* data, uint32_t size);
int SigVerify_Streamhash_Finalize(SigVerifyStreamHash* state);

// The hash by which the OEM configuration names a library: that of its hash table. Checks no signature.
int SigVerify_get_lib_hash(const void* page, uint32_t page_size, const void* segment, uint32_t segment_size,
                           Sha256Digest& hash, const char* name);

}  // namespace kandrel
